/*
 * Drives a control bar from text commands and reports what it then holds. Pointer commands build a
 * Qt mouse event, deliver it synchronously and answer with the drag and preview state; the other
 * commands call a setter and answer with the position and length read back from the bar. Unknown
 * commands and wrong word counts fall through to an empty string.
 */
#include "harness_bar.h"

#include <QApplication>
#include <QMouseEvent>
#include <cstdlib>

#include "ControlView.h"
#include "TransparentWindow.h"

using namespace zemcut;

namespace {

// A left-button event at (x, y) points in the bar, sent as the window
// system would.
void SendMouse(ControlView& bar, QEvent::Type type, double x, double y)
{
    const QPointF local(x, y);
    // A move is caused by no button, so Qt expects NoButton here; a press or release names the
    // button that changed.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
    QMouseEvent e(type, local, bar.mapToGlobal(local), button, held, Qt::NoModifier);
    // sendEvent returns after the bar has handled the event, so the state read next already shows
    // its effect. It takes no ownership, which lets the event live on the stack.
    QApplication::sendEvent(&bar, &e);
}

std::string Num(double v) { return std::to_string(v); }

// What the pointer changed: the drag mode, slider, volume and the preview.
std::string PointerState(ControlView& bar, const std::string& what)
{
    // The command word goes in unescaped, which holds as long as callers pass only the fixed words
    // they have matched.
    std::string ev = "{\"ev\":\"bar\",\"what\":\"" + what + "\",\"mode\":" + std::to_string(bar.m_CurMode_()) +
                     ",\"highlight\":" + std::to_string(bar.m_HighLightParts_()) +
                     ",\"seekPos\":" + Num(bar.getSeekPos()) + ",\"volume\":" + Num(bar.getVolume()) + ",\"preview\":";
    if (const TransparentWindow* wnd = bar.seekPreviewWindow()) {
        const QRect g = wnd->geometry();
        ev += "[" + std::to_string(g.x()) + "," + std::to_string(g.y()) + "," + std::to_string(g.width()) + "," +
              std::to_string(g.height()) + "]";
    } else {
        ev += "null";
    }
    return ev + "}";
}

}  // namespace

std::string RunBarVerb(ControlView& bar, const std::vector<std::string>& w)
{
    if (w.size() == 2 && w[1] == "state") return PointerState(bar, "state");
    if (w.size() < 3) return {};
    const std::string& what = w[1];
    if ((what == "press" || what == "move" || what == "release") && w.size() == 4) {
        const QEvent::Type type = what == "press"  ? QEvent::MouseButtonPress
                                  : what == "move" ? QEvent::MouseMove
                                                   : QEvent::MouseButtonRelease;
        SendMouse(bar, type, std::atof(w[2].c_str()), std::atof(w[3].c_str()));
        return PointerState(bar, what);
    }
    // The last word is the number: "bar mark 1 2.5" has index 1 in w[2] and 2.5 here. atof gives 0
    // for text that is no number, so such input sets 0 and is not refused.
    const double value = std::atof(w.back().c_str());
    if (what == "len" && w.size() == 3) {
        bar.setAllLen(value);
    } else if (what == "pos" && w.size() == 3) {
        bar.setCurPos(value);
    } else if (what == "mark" && w.size() == 4) {
        bar.setMark(std::atoi(w[2].c_str()), value);
    } else if (what == "play" && w.size() == 3) {
        bar.setPlayStat(static_cast<int32_t>(value));
    } else if (what == "mute" && w.size() == 3) {
        bar.setMute(static_cast<int32_t>(value));
    } else if (what == "text") {
        std::string text = w[2];
        // The command line arrives split into words, so the text is joined again with one space
        // between them.
        for (size_t i = 3; i < w.size(); ++i) text += " " + w[i];
        bar.setText(text.c_str());
    } else {
        return {};
    }
    return "{\"ev\":\"bar\",\"what\":\"" + what + "\",\"curPos\":" + std::to_string(bar.getCurPos()) +
           ",\"len\":" + std::to_string(bar.getAllLen()) + "}";
}
