/*
 * Holds a copy of the open movie and the path of its folder under one lock, and keeps the wait and
 * stop marks in atomics outside that lock.
 */
#include "LibraryStandIn.h"

#include "winport.h"

LibraryStandIn::LibraryStandIn() : m_CmdWaitEvent(CreateEvent1(nullptr, 0, 0, nullptr)) {}

LibraryStandIn::~LibraryStandIn()
{
    if (m_CmdWaitEvent != nullptr) CloseHandle(m_CmdWaitEvent);
}

void LibraryStandIn::setM_OpenObj(const CFileObj* file)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_OpenObj.reset(file != nullptr ? new CFileObj(*file) : nullptr);
}

const CFileObj* LibraryStandIn::GetOpenObj()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Points at the stored copy, which the next setM_OpenObj frees; OpenPath returns a string of
    // its own.
    return m_OpenObj.get();
}

std::string LibraryStandIn::OpenPath()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_OpenObj ? m_OpenObj->GetPath() : "";
}

void LibraryStandIn::syncToFilePath(const CFileObj* file)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_CurDir.clear();
    if (file == nullptr) return;
    std::string path = file->GetPath();
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) m_CurDir = path.substr(0, slash);
}

const char* LibraryStandIn::GetCurDirName()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // A file directly under / leaves m_CurDir empty, which reads as null here, the same as no
    // file.
    return m_CurDir.empty() ? nullptr : m_CurDir.c_str();
}

void LibraryStandIn::setWait(bool on, const char*, bool init)
{
    m_WaitStat = on;
    if (init)
        m_StopReq = false;
}
