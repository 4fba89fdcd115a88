#pragma once
// The wheel over the control bar or the preview, as a step of the command
// thread (main thread). One notch is 1.0 of vertical delta, negative toward
// the user, which steps forward; a sideways scroll has none and posts
// nothing.

#include <QWheelEvent>

#include "CommandThread.h"
#include "EditCommandTargets.h"

namespace zemcut {

inline double WheelDeltaY(const QWheelEvent& event) { return event.angleDelta().y() / 120.0; }

// True when a step was posted (PostWheelEditCmd says when).
inline bool PostWheelEvent(IEditCommandTarget& target, const QWheelEvent& event)
{
    return PostWheelEditCmd(target, WheelDeltaY(event));
}

}  // namespace zemcut
