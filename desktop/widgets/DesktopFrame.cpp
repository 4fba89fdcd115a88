/*
 * Converts window frames between Qt's coordinates and the stored ones by flipping y within the
 * main screen.
 */
#include "DesktopFrame.h"

#include <QGuiApplication>
#include <QScreen>

namespace screnvo {

QRect MainScreenGeometry()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect();
}

void QtToDesktopFrame(const QRect& frame, const QRect& mainScreen, int32_t& x, int32_t& y, int32_t& w, int32_t& h)
{
    x = frame.x() - mainScreen.x();
    // On a 1080-high screen at y 0, a 200-high frame at y 100 gives 1080 - 100 - 200 = 780.
    y = mainScreen.height() - (frame.y() - mainScreen.y()) - frame.height();
    w = frame.width();
    h = frame.height();
}

QRect DesktopFrameToQt(int32_t x, int32_t y, int32_t w, int32_t h, const QRect& mainScreen)
{
    return QRect(x + mainScreen.x(), mainScreen.y() + mainScreen.height() - y - h, w, h);
}

}  // namespace screnvo
