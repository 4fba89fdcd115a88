#pragma once
// Window frames as the settings keep them (the lower-left corner, y
// upwards, desktop points from the main display's lower-left corner, as
// getDisplayNoFromPoint takes them) against Qt's frame geometry (the
// top-left corner, y downwards, global logical coordinates). Main thread.

#include <QRect>
#include <cstdint>

namespace screnvo {

// The main display's geometry in Qt's coordinates: the primary screen's
// (an empty rectangle without one).
QRect MainScreenGeometry();

// Qt frame -> stored frame, and back, for a main display at `mainScreen`.
void QtToDesktopFrame(const QRect& frame, const QRect& mainScreen, int32_t& x, int32_t& y, int32_t& w, int32_t& h);
QRect DesktopFrameToQt(int32_t x, int32_t y, int32_t w, int32_t h, const QRect& mainScreen);

}  // namespace screnvo
