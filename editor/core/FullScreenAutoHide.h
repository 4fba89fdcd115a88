#pragma once
// The control bar's auto-hide in system full screen, as one step of the
// 30 ms timer: a pure function of the pointer, the window frame, the time
// and the state it keeps, so it is tested without a screen.

#include <cstdint>

#include "EditorHost.h"

namespace zemcut {

struct tagAutoHideState {
    bool controlHide = false;  // the bar is hidden
    int pointX = 0;            // pointer at the last step (screen coordinates)
    int pointY = 0;
    uint32_t tick = 0;  // GetTickCount at the last movement inside the window
};

enum class AutoHideAction {
    None,
    ShowBar,   // show it, focus it, refresh the preview's cursor
    FocusBar,  // the pointer rests over the bar: the bar takes the keys
    HideBar,   // hide it, focus the preview, refresh its cursor
};

constexpr uint32_t kAutoHideDelayMs = 2000;
constexpr int kControlBarHeight = 64;

// One step. `frame` is the window (y from the top); `barButtonHeld` is the
// control bar's left button held down. Time differences wrap in 32 bits.
AutoHideAction AutoHideStep(tagAutoHideState& state, int px, int py, const tagWindowFrame& frame, uint32_t now,
                            bool barButtonHeld);

}  // namespace zemcut
