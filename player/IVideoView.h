#pragma once
// The video view (VideoView) as the command thread sees it.

class IVideoView {
public:
    virtual ~IVideoView() = default;
    // Drops the last picture.
    virtual void ClearRawData() = 0;
    // Asks for a redraw (posted to the main thread; never waits for it).
    virtual void repaint() = 0;
};
