/*
 * Keeps a list of excluded folders for the app delegate and provides the entry points for copying,
 * moving and linking, which either return zero or an empty name, or show a failure message. The
 * list owns its entries, and lookups compare real paths.
 */
#include "FileRoutines.h"

#include <cstring>

#include "CFileObj.h"
#include "IAppDelegate.h"

namespace {
// Until the copy routines exist, each answers failure and changes nothing.
void NotYetFailed()
{
    if (g_AppDelegate) g_AppDelegate->ShowMessageBox("処理は失敗しました", 1);
}
}  // namespace

void IAppDelegate::clearExcludeCopyDir() { m_ExcludeCopyDir.clear(); }

bool IAppDelegate::isExcludeCopyDir(const CFileObj* file) const
{
    // The match is byte for byte on the whole path, so a subfolder of a listed folder does not
    // match.
    const char* path = file->GetRealPath();
    for (const auto& dir : m_ExcludeCopyDir)
        if (std::strcmp(dir->GetRealPath(), path) == 0) return true;
    return false;
}

void IAppDelegate::addToExcludeCopyDir(const CFileObj* file)
{
    // Storing a copy lets the caller free its own object afterwards.
    m_ExcludeCopyDir.push_back(std::make_unique<CFileObj>(*file));
}

uint32_t CountCopyFiles(CFileObj* const*, int) { return 0; }
double GetCopyTotalSize(CFileObj* const*, int, const CFileObj*) { return 0.0; }
const char* MakeCopyName(const CFileObj*, const CFileObj*) { return ""; }
int CopyFileData(CFileObj*, CFileObj*) { return 0; }
void CopyFiles(const char*, CFileObj* const*, int, CFileObj*, CFileData* const*, int, int) { NotYetFailed(); }
void MoveFiles(const char*, CFileObj* const*, int, CFileObj*, CFileData* const*, int, int) { NotYetFailed(); }
void MoveFilesToLibrary(CFileObj* const*, int, CFileObj*) { NotYetFailed(); }
void LinkFilesToLibrary(CFileObj* const*, int, CFileObj*) { NotYetFailed(); }
