#include "CLocalHandle.h"

#include <climits>
#include <cstring>

CLocalHandle::CLocalHandle(const char* path, const char* mode)
{
    const char* r = strrchr(mode, 'r');
    const char* w = strrchr(mode, 'w');
    bool write = w != nullptr && (r == nullptr || w > r);
    m_Handle = CreateFileW(path, write ? 1 : 0);
    m_Open = m_Handle != nullptr ? 1 : 0;
}

CLocalHandle::~CLocalHandle() { Close(); }

int32_t CLocalHandle::Read(void* buffer, int32_t offset, uint32_t length)
{
    if (m_Handle == nullptr || offset < 0 || length > INT32_MAX) return 0;
    uint32_t done = 0;
    if (ReadFile(m_Handle, static_cast<uint8_t*>(buffer) + offset, length, &done) == 0) return 0;
    return static_cast<int32_t>(done);
}

int32_t CLocalHandle::Write(const void* buffer, int32_t offset, uint32_t length)
{
    if (m_Handle == nullptr || offset < 0 || length > INT32_MAX) return 0;
    uint32_t done = 0;
    if (WriteFile(m_Handle, static_cast<const uint8_t*>(buffer) + offset, length, &done) == 0) return 0;
    return static_cast<int32_t>(done);
}

bool CLocalHandle::Flush() { return m_Handle != nullptr && FlushFileBuffers(m_Handle) != 0; }

bool CLocalHandle::Seek(int64_t offset)
{
    return m_Handle != nullptr && offset >= 0 && SetFilePointerEx(m_Handle, offset, nullptr, 0) != 0;
}

int64_t CLocalHandle::Tell()
{
    int64_t pos = -1;
    if (m_Handle == nullptr || SetFilePointerEx(m_Handle, 0, &pos, 1) == 0) return -1;
    return pos;
}

void CLocalHandle::Close()
{
    if (m_Handle != nullptr) CloseHandle(m_Handle);
    m_Handle = nullptr;
    m_Open = 0;
}
