#pragma once
// Copying, moving and linking files and folder trees between library
// folders, the output folder and peers' folders. The routines run on the
// command thread, one operation at a time, report through the library
// view's wait status (g_AppDelegate->ThumbnailView()) and the operation state
// of g_AppDelegate, and ask their questions through the dialog framework.
//
// Lists are arrays of `count` file objects (not owned); `records` are the
// carried library entries (thumbnails and stored settings) merged into the
// destination's folder model at the end, or NULL.

#include <cstdint>

class CFileData;
class CFileObj;

uint32_t CountCopyFiles(CFileObj* const* list, int count);
double GetCopyTotalSize(CFileObj* const* list, int count, const CFileObj* dir);
// A free "name_コピーN.ext" in dir for src; a static buffer.
const char* MakeCopyName(const CFileObj* dir, const CFileObj* src);
// 1 on success or when stopped, 0 on failure.
int CopyFileData(CFileObj* src, CFileObj* dst);
void CopyFiles(const char* title, CFileObj* const* list, int count, CFileObj* dir, CFileData* const* records,
               int recordCount, int depth);
void MoveFiles(const char* title, CFileObj* const* list, int count, CFileObj* dir, CFileData* const* records,
               int recordCount, int depth);
void MoveFilesToLibrary(CFileObj* const* list, int count, CFileObj* dir);
void LinkFilesToLibrary(CFileObj* const* list, int count, CFileObj* dir);
