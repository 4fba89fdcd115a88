// Recording-monitor verbs of screnvo-harness, over the launched controller:
//   monitor-open        the controller's recVideoWindowStart, then
//                       "monitor-state"
//   monitor-close       recVideoWindowEnd, then "monitor-state"
//   monitor-menu        "monitor-item" per context-menu item: title
//                       (empty for a separator), action, checked
//   monitor-click ACTION  a context-menu action: fullscreen, delivery,
//                       statistics, rec-start, rec-end, flush, close;
//                       then "monitor-state"
//   monitor-dblclick    the double click, then "monitor-state"
//   monitor-title       "monitor-title" with the window title
//   monitor-state [MS]  after running the event loop MS ms (default 0):
//                       visible, fullScreen, window (x, y, w, h; Qt's
//                       global coordinates), outer (the same with the
//                       window manager's frame), screen (the primary
//                       screen), windowId, the settings
//                       (mon, full, stored frame, delivery), frames (that
//                       reached the view), uploads, frame (w, h), viewport,
//                       retina, shown (the stripe number read from a grab
//                       of the view, -1 without a frame)
//   monitor-grab FILE   the view's picture as PNG: "monitor-grab" with ok

#include "harness_recmon_window.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <algorithm>
#include <map>
#include <memory>

#include "ControllerRecVideo.h"
#include "RecVideoView.h"
#include "RecVideoWindow.h"
#include "rec_source_support.h"

using namespace screnvo;

namespace {

struct Monitor {
    AppDelegate* app = nullptr;
    std::unique_ptr<RecVideoWindow> window;
};

Monitor& State()
{
    static Monitor m;
    return m;
}

std::string Line(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(); }

QJsonArray Rect(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

const std::map<std::string, RecVideoAction>& Actions()
{
    static const std::map<std::string, RecVideoAction> actions{{"fullscreen", RecVideoAction::FullScreen},
                                                               {"delivery", RecVideoAction::Delivery},
                                                               {"statistics", RecVideoAction::Statistics},
                                                               {"rec-start", RecVideoAction::RecStart},
                                                               {"rec-end", RecVideoAction::RecEnd},
                                                               {"flush", RecVideoAction::RecFlush},
                                                               {"close", RecVideoAction::Close}};
    return actions;
}

std::string ActionName(RecVideoAction a)
{
    for (const auto& [name, action] : Actions())
        if (action == a) return name;
    return "";
}

// The stripe number of the picture in the view, read from its grab inside
// the viewport; -1 without a frame.
int ShownNumber(RecVideoView& view)
{
    if (view.rawDataCX() < 1) return -1;
    const QImage grab = view.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QRect vp = view.curViewPort();
    // The viewport counts y from the bottom of the backing store.
    const QRect area(vp.x(), grab.height() - vp.y() - vp.height(), vp.width(), vp.height());
    const QImage inside = grab.copy(area.intersected(grab.rect()));
    if (inside.isNull()) return -1;
    return int(rectest::ReadStripes(inside.constBits(), inside.width(), inside.height()));
}

void EmitState(Monitor& m, const std::function<void(const std::string&)>& out)
{
    RecVideoWindow& w = *m.window;
    RecVideoView& v = *w.view();
    out(Line({{"ev", "monitor-state"},
              {"visible", w.isVisible()},
              {"fullScreen", w.isFullScreen()},
              {"window", Rect(w.geometry())},
              {"outer", Rect(w.frameGeometry())},
              {"screen", Rect(QGuiApplication::primaryScreen()->geometry())},
              {"windowId", QString::number(w.isVisible() ? qulonglong(w.winId()) : 0)},
              {"mon", g_Screnvo.Basic.RecVideoMon},
              {"full", g_Screnvo.Basic.RecVideoF},
              {"stored", QJsonArray{g_Screnvo.Basic.RecVideoX, g_Screnvo.Basic.RecVideoY, g_Screnvo.Basic.RecVideoW,
                                    g_Screnvo.Basic.RecVideoH}},
              {"delivery", g_Screnvo.Basic.DeliveryVideoMon},
              {"frames", qint64(v.framesIn())},
              {"uploads", qint64(v.uploads())},
              {"frame", QJsonArray{v.rawDataCX(), v.rawDataCY()}},
              {"viewport", Rect(v.curViewPort())},
              {"retina", v.isRetina()},
              {"dpr", v.devicePixelRatioF()},
              {"shown", ShownNumber(v)},
              {"title", w.windowTitle()}}));
}

void Pump(int ms)
{
    QElapsedTimer t;
    t.start();
    do QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    while (t.elapsed() < ms);
}

}  // namespace

void AttachRecMonitor(AppDelegate& app, IScrenvoHost& host)
{
    Monitor& m = State();
    m.app = &app;
    m.window = std::make_unique<RecVideoWindow>(ControllerRecVideoLinks(app, host));
    app.setRecVideoWindow(m.window.get());
}

void EndRecMonitorVerbs()
{
    Monitor& m = State();
    if (m.app) m.app->setRecVideoWindow(nullptr);
    m.app = nullptr;
}

void FreeRecMonitor() { State().window.reset(); }

bool RunRecMonitorVerb(const std::string& verb, const std::string& args,
                       const std::function<void(const std::string&)>& out, std::string& error)
{
    if (verb.rfind("monitor-", 0) != 0) return false;
    Monitor& m = State();
    if (!m.window) return false;
    RecVideoWindow& w = *m.window;
    if (verb == "monitor-open") {
        w.recVideoWindowStart();
        Pump(50);
    } else if (verb == "monitor-close") {
        w.recVideoWindowEnd();
        Pump(50);
    } else if (verb == "monitor-menu") {
        for (const RecVideoMenuItem& item : w.menuItems())
            out(Line({{"ev", "monitor-item"},
                      {"title", QString::fromStdString(item.title)},
                      {"action", QString::fromStdString(ActionName(item.action))},
                      {"checked", item.checked}}));
        return true;
    } else if (verb == "monitor-click") {
        const auto it = Actions().find(args);
        if (it == Actions().end()) {
            error = "unknown action: " + args;
            return true;
        }
        w.runAction(it->second);
        Pump(100);
    } else if (verb == "monitor-dblclick") {
        w.fitToPicture();
        Pump(100);
    } else if (verb == "monitor-title") {
        out(Line({{"ev", "monitor-title"}, {"title", w.windowTitle()}}));
        return true;
    } else if (verb == "monitor-state") {
        Pump(std::clamp(atoi(args.c_str()), 0, 60000));
    } else if (verb == "monitor-grab" && !args.empty()) {
        const bool ok = w.view()->grab().save(QString::fromStdString(args), "PNG");
        out(Line({{"ev", "monitor-grab"}, {"file", QString::fromStdString(args)}, {"ok", ok}}));
        return true;
    } else {
        error = "unknown monitor verb or missing argument";
        return true;
    }
    EmitState(m, out);
    return true;
}
