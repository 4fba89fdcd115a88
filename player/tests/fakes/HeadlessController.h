#pragma once
// The playback controller without a window, for the tests, the harness and
// the benchmarks: recording fakes for the control bar and the library view,
// the video view the derived class gives, no title or library window, a
// message box that only logs, and timers that do nothing (a derived class
// runs them where it needs them).

#include "PlaybackController.h"
#include "PlayerFakes.h"

using namespace zemplayer;

class CHeadlessController : public CPlaybackController {
public:
    // `video` may be a member of the derived class (it is only stored
    // here); the derived class then calls close() in its destructor.
    CHeadlessController(CVideoFile* engine, CQue* que, IVideoView* video);

    IControlView* ControlView() override { return &m_Control; }
    IVideoView* VideoView() override { return m_Video; }
    IThumbnailView* ThumbnailView() override { return &m_Library; }
    void setTargetView(int view) override { m_TargetView = view; }
    void setMyTitle() override {}
    bool IsLibraryWindowOpen() override { return false; }
    void InvalidateLibraryWindow() override {}
    // Logs "app.ShowMessageBox(TEXT,FLAGS)" and answers 1.
    int ShowMessageBox(const char* text, uint32_t flags) override;

    CallLog m_Log;
    FakeControlView m_Control;
    FakeThumbnailView m_Library;

protected:
    void StartTimer(int, int32_t) override {}
    void StopTimer(int) override {}

private:
    IVideoView* m_Video;
};
