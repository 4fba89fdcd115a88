#include "FakeEditorHost.h"

#include <algorithm>

void FakeEditorHost::SetWindowFrame(const tagWindowFrame& f)
{
    // A window keeps to its minimum size, as a real one does.
    frame = {f.x, f.y, std::max(f.cx, minCx), std::max(f.cy, minCy)};
}

void FakeEditorHost::SetMinimumSize(int cx, int cy)
{
    minCx = cx;
    minCy = cy;
    frame.cx = std::max(frame.cx, cx);
    frame.cy = std::max(frame.cy, cy);
}

void FakeEditorHost::ToggleFullScreen()
{
    fullScreen = !fullScreen;
    log.push_back(fullScreen ? "full-on" : "full-off");
}

void FakeEditorHost::ContentSize(int& cx, int& cy)
{
    tagWindowFrame f = WindowFrame();
    cx = f.cx;
    cy = f.cy;
}

void FakeEditorHost::PointerPosition(int& x, int& y)
{
    x = pointerX;
    y = pointerY;
}

tagWindowFrame FakeEditorHost::screenFrame() const
{
    const tagScreenRect& s = screens.at(0);
    return {s.x, s.y, s.cx, s.cy};
}
