#pragma once
// Copying, moving and linking files and folder trees between library
// folders, the output folder and peers' folders. The routines run on the
// command thread, one operation at a time, report through the library
// view's wait status (PlayerState().m_AppDelegate->ThumbnailView()) and the operation state
// of PlayerState().m_AppDelegate, and ask their questions through the dialog framework.
//
// Lists are arrays of `count` file objects (not owned); `records` are the
// carried library entries (thumbnails and stored settings) merged into the
// destination's folder model at the end, or NULL.
//
// Within one side a link file stays a link file (its own bytes are copied);
// only across sides is its target's content copied, after a question. A
// local symbolic link to a folder is never entered: it counts as one file
// and is skipped as unsupported.

#include <cstdint>

class CFileData;
class CFileObj;

namespace zemplayer {

// The questions that need more than a message box; the widget library
// supplies them (the core has no widgets).
class IFileQuestions {
public:
    virtual ~IFileQuestions() = default;
    // The unsupported-file warning with a "no more warnings" check box;
    // true when the box came back ticked.
    virtual bool WarnWithCheck(const char* text) = 0;
    // The overwrite question with four answers: 0 yes, 1 no, 2 yes to all,
    // 3 no to all; anything else changes nothing.
    virtual int AskOverwriteAll(const char* text) = 0;
};
// Not owned; NULL (the default) asks through plain message boxes instead.
void SetFileQuestions(IFileQuestions* questions);
IFileQuestions* GetFileQuestions();

// A name that stays one entry of its folder: not empty, not "." or "..",
// no "/" or "\".
bool IsPlainFileName(const char* name);

uint32_t CountCopyFiles(CFileObj* const* list, int count);
double GetCopyTotalSize(CFileObj* const* list, int count, const CFileObj* dir);
// A free "name_コピーN.ext" (or "name_コピーN" without a '.') in dir for src,
// in a static buffer; NULL when none of the first 65536 numbers is free or
// the name would not fit 1023 bytes (names are refused, never cut).
const char* MakeCopyName(const CFileObj* dir, const CFileObj* src);
// 1 on success or when stopped, 0 on failure.
int CopyFileData(CFileObj* src, CFileObj* dst);
void CopyFiles(const char* title, CFileObj* const* list, int count, CFileObj* dir, CFileData* const* records,
               int recordCount, int depth);
void MoveFiles(const char* title, CFileObj* const* list, int count, CFileObj* dir, CFileData* const* records,
               int recordCount, int depth);
void MoveFilesToLibrary(CFileObj* const* list, int count, CFileObj* dir);
void LinkFilesToLibrary(CFileObj* const* list, int count, CFileObj* dir);

}  // namespace zemplayer
