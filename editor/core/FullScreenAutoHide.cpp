#include "FullScreenAutoHide.h"

namespace zemcut {

namespace {

bool Inside(int px, int py, const tagWindowFrame& f)
{
    return px >= f.x && py >= f.y && px < f.x + f.cx && py < f.y + f.cy;
}

}  // namespace

AutoHideAction AutoHideStep(tagAutoHideState& state, int px, int py, const tagWindowFrame& frame, uint32_t now,
                            bool barButtonHeld)
{
    const bool moved = px != state.pointX || py != state.pointY;
    if (state.controlHide) {
        if (!moved) return AutoHideAction::None;
        state.pointX = px;
        state.pointY = py;
        if (!Inside(px, py, frame)) return AutoHideAction::None;
        state.controlHide = false;
        // The movement that brings the bar back counts as the last one, so the
        // bar stays its full delay instead of vanishing at the next step.
        state.tick = now;
        return AutoHideAction::ShowBar;
    }
    const bool inside = Inside(px, py, frame);
    state.pointX = px;
    state.pointY = py;
    if (inside && moved) {
        state.tick = now;
        return AutoHideAction::None;
    }
    if (inside && py >= frame.y + frame.cy - kControlBarHeight) return AutoHideAction::FocusBar;
    if (static_cast<uint32_t>(now - state.tick) < kAutoHideDelayMs || barButtonHeld) return AutoHideAction::None;
    state.controlHide = true;
    return AutoHideAction::HideBar;
}

}  // namespace zemcut
