/*
 * Passes the web application's library calls on to the view and its folder model. The caller holds
 * the view's mutex across a whole group of calls. That matters because an index refers to the
 * entries the model lists at that moment, and a change of folder in between would give it another
 * meaning. Opening a folder goes through the view first, while the lookups ask the model directly.
 */
#include "ThumbnailViewWebLibrary.h"

#include "CFileData.h"
#include "CFileObj.h"
#include "CQrvFiler.h"
#include "ThumbnailView.h"

namespace zemplayer {

void ThumbnailViewWebLibrary::Lock() { m_View->Mutex().lock(); }
void ThumbnailViewWebLibrary::Unlock() { m_View->Mutex().unlock(); }

void ThumbnailViewWebLibrary::SetDir(const char* path)
{
    if (path == nullptr) return;
    // The temporary object lives just for this call. When the view cannot follow the path, the
    // model lists it directly.
    CFileObj folder(path);
    if (!m_View->syncToFolderPath(&folder)) m_View->Model()->SetDir(path);
}

int ThumbnailViewWebLibrary::GetCount() { return m_View->Model()->GetCount(); }
bool ThumbnailViewWebLibrary::IsFolderEntry(int index) { return m_View->Model()->IsFolderEntry(index) != 0; }
int ThumbnailViewWebLibrary::GetMovieType(int index) { return m_View->Model()->GetMovieType(index); }
int64_t ThumbnailViewWebLibrary::GetSuspendPos(int index) { return m_View->Model()->GetSuspendPos(index); }
const CFileObj* ThumbnailViewWebLibrary::GetFileObj(int index) { return m_View->Model()->GetFileObjAt(index); }

const char* ThumbnailViewWebLibrary::GetEntryName(int index)
{
    const CFileData* entry = m_View->Model()->GetEntry(index);
    // A missing entry gives an empty string, so the caller need not test for null. The name is not
    // copied here, so use it before unlocking.
    return entry != nullptr ? entry->m_Name : "";
}

std::string ThumbnailViewWebLibrary::GetCurDirPath()
{
    const CFileObj* dir = m_View->Model()->GetCurDir();
    return dir != nullptr ? dir->GetRealPath() : "";
}

int ThumbnailViewWebLibrary::FindEntry(const CFileObj* file) { return m_View->Model()->FindEntry(file); }
void ThumbnailViewWebLibrary::SyncToFilePath(const CFileObj* file) { m_View->syncToFilePath(file); }

void ThumbnailViewWebLibrary::SetCurObj(int index)
{
    m_View->setM_CurObj(index);
    m_View->repaint();
}

HANDLE ThumbnailViewWebLibrary::CmdWaitEvent() { return m_View->CmdWaitEvent(); }

}  // namespace zemplayer
