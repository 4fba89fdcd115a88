#pragma once
// The web remote's side of the library view: the web application lists and
// opens library folders through the view's own folder model, under the
// view's mutex, so the view shows the folder the browser went to with its
// header levels in step.
//
// Threads: the web server's connection threads; every call but Lock and
// Unlock is made between them.

#include "WebServer.h"

namespace zemplayer {

class ThumbnailView;

class ThumbnailViewWebLibrary final : public IWebLibrary {
public:
    explicit ThumbnailViewWebLibrary(ThumbnailView* view) : m_View(view) {}

    void Lock() override;
    void Unlock() override;
    // A folder below the library top is shown as the view shows it (levels
    // and layout); any other is only listed.
    void SetDir(const char* path) override;
    int GetCount() override;
    bool IsFolderEntry(int index) override;
    int GetMovieType(int index) override;
    int64_t GetSuspendPos(int index) override;
    const CFileObj* GetFileObj(int index) override;
    const char* GetEntryName(int index) override;
    std::string GetCurDirPath() override;
    int FindEntry(const CFileObj* file) override;
    void SyncToFilePath(const CFileObj* file) override;
    void SetCurObj(int index) override;
    HANDLE CmdWaitEvent() override;

private:
    ThumbnailView* m_View;
};

}  // namespace zemplayer
