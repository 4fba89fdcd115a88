// Magnifier verbs of screnvo-harness:
//   mirror open|close|next     opens, closes, moves to the next saved position
//   mirror ratio N             Mirror_Ratio N (0..11), as the ratio hot keys
//   mirror clip                asks for a clipboard copy of the next picture
//   mirror deliver on|off      the context menu's delivery switch
//   mirror winpos              the context menu's "ウインドウ設定" (the
//                              position dialog, driven by the dlg- verbs)
//   mirror-wait N [MS]         runs the event loop until N pictures were
//                              drawn since the opening (at most MS, default
//                              5000), then prints the state
//   mirror-row                 "mirror-row": a screenshot of the view's
//                              middle row from the X server, as the lengths
//                              of its light and dark runs (the first run
//                              and the last cut by the edges)
//   mirror-state               "mirror-state": open, frame (stored
//                              convention), full screen, area origin, ratio,
//                              pictures drawn, the view's root rectangle
//                              (vx, vy, vw, vh), whether the title is
//                              shown instead of the picture, whether the
//                              position dialog is open, and the drawn
//                              picture's display number
// Every call of the delivery server's picture channel from the magnifier
// prints "put-frame" (channel, width, height, whether pixels came) before
// it reaches the server.

#include "harness_mirror.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "AppDelegate.h"
#include "MirrorCore.h"
#include "MirrorView.h"
#include "MirrorWindow.h"
#include "MyOpenGLView.h"
#include "ScrenvoState.h"
#include "ServerGlue.h"

using namespace screnvo;

namespace {

std::unique_ptr<CMirrorController>& Mirror()
{
    static std::unique_ptr<CMirrorController> mirror;
    return mirror;
}

std::unique_ptr<IAppMirror>& AppMirror()
{
    static std::unique_ptr<IAppMirror> part;
    return part;
}

void EmitState(const std::function<void(const std::string&)>& report)
{
    CMirrorController* m = Mirror().get();
    auto* win = m ? dynamic_cast<MirrorWindow*>(m->window()) : nullptr;
    std::ostringstream out;
    out << "{\"ev\":\"mirror-state\",\"open\":" << (g_Screnvo.Basic.Mirror ? "true" : "false");
    if (win) {
        int32_t x, y, w, h;
        win->frame(x, y, w, h);
        const QPoint at = win->glView()->mapToGlobal(QPoint(0, 0));
        out << ",\"x\":" << x << ",\"y\":" << y << ",\"w\":" << w << ",\"h\":" << h
            << ",\"fullscreen\":" << (win->isFullScreen() ? "true" : "false") << ",\"vx\":" << at.x()
            << ",\"vy\":" << at.y() << ",\"vw\":" << win->glView()->width() << ",\"vh\":" << win->glView()->height()
            << ",\"title\":" << (win->controlView()->titleText()->isVisibleTo(win) ? "true" : "false")
            << ",\"dialog\":" << (win->controlView()->dialogOpen() ? "true" : "false");
    }
    out << ",\"areaLeft\":" << g_Screnvo.Controller.MirrorAreaLeft.load()
        << ",\"areaTop\":" << g_Screnvo.Controller.MirrorAreaTop.load()
        << ",\"ratio\":" << CMirrorController::getCurMagRatio() << ",\"pictures\":" << (m ? m->picturesPut() : 0)
        << ",\"basicF\":" << int(g_Screnvo.Basic.MirrorF);
    if (auto pic = m ? m->picture() : nullptr) out << ",\"display\":" << pic->display;
    out << "}";
    report(out.str());
}

void EmitRow(const std::function<void(const std::string&)>& report)
{
    CMirrorController* m = Mirror().get();
    auto* win = m ? dynamic_cast<MirrorWindow*>(m->window()) : nullptr;
    QScreen* screen = QGuiApplication::primaryScreen();
    std::ostringstream out;
    out << "{\"ev\":\"mirror-row\",\"runs\":[";
    if (win && screen) {
        const QPoint at = win->glView()->mapToGlobal(QPoint(0, 0));
        const int w = win->glView()->width();
        const QImage row = screen->grabWindow(0, at.x(), at.y() + win->glView()->height() / 2, w, 1).toImage();
        int run = 0;
        bool light = false;
        bool first = true;
        for (int x = 0; x < row.width(); ++x) {
            const bool l = qGray(row.pixel(x, 0)) >= 128;
            if (x > 0 && l != light) {
                out << (first ? "" : ",") << run;
                first = false;
                run = 0;
            }
            light = l;
            ++run;
        }
        if (run) out << (first ? "" : ",") << run;
    }
    out << "]}";
    report(out.str());
}

}  // namespace

void AddHarnessMirrorCalls(AppCalls& calls, std::function<void()> saveConfig, std::function<void()> updateMenu,
                           std::function<void(const std::string&)> report)
{
    auto putFrame = [report](int channel, const uint32_t* pixels, int w, int h) {
        report("{\"ev\":\"put-frame\",\"channel\":" + std::to_string(channel) + ",\"w\":" + std::to_string(w) +
               ",\"h\":" + std::to_string(h) + ",\"pixels\":" + (pixels ? "true" : "false") + "}");
        DeliveryServer_PutFrame(channel, pixels, w, h);
    };
    Mirror() = MakeMirrorController(std::move(saveConfig), std::move(updateMenu), putFrame);
    AppMirror() = MakeAppMirror(*Mirror());
    calls.mirror = AppMirror().get();
}

void EndMirrorVerbs()
{
    AppMirror().reset();
    Mirror().reset();
}

bool RunMirrorVerb(const std::string& verb, const std::string& args,
                   const std::function<void(const std::string&)>& report, std::string& error)
{
    if (verb != "mirror" && verb != "mirror-state" && verb != "mirror-wait" && verb != "mirror-row") return false;
    CMirrorController* m = Mirror().get();
    if (!m) {
        error = "no magnifier: launch first";
        return true;
    }
    std::istringstream in(args);
    std::string what;
    in >> what;
    if (verb == "mirror-state") {
        EmitState(report);
    } else if (verb == "mirror-row") {
        EmitRow(report);
    } else if (verb == "mirror-wait") {
        const uint64_t want = std::strtoull(what.c_str(), nullptr, 10);
        long ms = 5000;
        in >> ms;
        QElapsedTimer t;
        t.start();
        while (m->picturesPut() < want && t.elapsed() < std::clamp(ms, 0L, 60000L))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EmitState(report);
    } else if (what == "open") {
        m->mirrorWindowStart();
    } else if (what == "close") {
        m->mirrorWindowEnd();
    } else if (what == "next") {
        m->mirrorMoveToNext();
    } else if (what == "ratio") {
        int n = -1;
        if (!(in >> n) || n < 0 || n > kMirrorRatioCount - 1) {
            error = "mirror ratio N: N from 0 to 11";
            return true;
        }
        g_Screnvo.Mirror.Ratio = n;
        m->updateDisplay();
    } else if (what == "clip") {
        g_Screnvo.Controller.MirrorClipRequest = true;
    } else if (what == "winpos") {
        auto* win = dynamic_cast<MirrorWindow*>(m->window());
        if (!win) {
            error = "mirror winpos: the magnifier is not open";
            return true;
        }
        win->onMenuWindowPos();
    } else if (what == "deliver") {
        std::string on;
        in >> on;
        if (on != "on" && on != "off") {
            error = "mirror deliver on|off";
            return true;
        }
        if ((g_Screnvo.Basic.DeliveryMirror != 0) != (on == "on")) m->onMenuDeliverySetup();
    } else {
        error = "mirror open|close|next|ratio N|clip|deliver on|off|winpos";
    }
    return true;
}
