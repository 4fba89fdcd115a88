// The window-recording verbs of screnvo-harness.

// Qt's keyword macros would swallow the verbs' `emit` parameter.
#define QT_NO_KEYWORDS

#include "harness_win.h"

#include <QColor>
#include <QPalette>
#include <QString>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>

#include "AppDelegate.h"
#include "ScreenWindows.h"
#include "WindowRec.h"

using namespace screnvo;

namespace {

// A JSON string; control characters as \u escapes (titles are hostile).
std::string Quote(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        // Plain char may be signed, so a UTF-8 byte such as 0xC3 could compare as negative, below
        // 0x20, and be escaped by mistake. As unsigned it is 195 and passes through unchanged.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", u);
            out += esc;
            continue;
        }
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

const char* TrueFalse(bool b) { return b ? "true" : "false"; }

// Pumps the event loop until the recording runs or five seconds have passed on the monotonic
// clock. The state is read again for the event, so a timeout still prints "rec-started", with ok
// false, and a script waiting for that event goes on.
void WaitStarted(AppDelegate& app, const std::function<void()>& pump,
                 const std::function<void(const std::string&)>& emit)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!app.isScreenRecording() && std::chrono::steady_clock::now() < end) pump();
    emit(std::string("{\"ev\":\"rec-started\",\"ok\":") + TrueFalse(app.isScreenRecording()) +
         ",\"path\":" + Quote(app.screenRec().outputPath()) + "}");
}

// The plain window `own-window` shows; it must go before the Qt application.
std::unique_ptr<QWidget> g_OwnWindow;

void OwnWindowVerb(std::istringstream& in, const std::function<void()>& pump,
                   const std::function<void(const std::string&)>& emit, std::string& error)
{
    // The first word is either "close" or X, so it is read as text and parsed as a number only
    // once "close" is ruled out.
    std::string first;
    in >> first;
    if (first == "close") {
        // Resetting an empty pointer does nothing, so closing with no window open prints the same
        // event.
        g_OwnWindow.reset();
        emit("{\"ev\":\"own-window\",\"shown\":false}");
        return;
    }
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    std::string colour;
    std::istringstream firstWord(first);
    bool rgbOk = false;
    uint rgb = 0;
    // The colour is parsed only when all five values were read; otherwise rgbOk stays false and
    // the check below refuses the verb. For example, "FF8000" becomes 0xFF8000, an orange.
    if (firstWord >> x && in >> y >> w >> h >> colour && colour.size() == 6)
        rgb = QString::fromStdString(colour).toUInt(&rgbOk, 16);
    if (!rgbOk || w < 1 || h < 1 || w > 16384 || h > 16384) {
        error = "own-window X Y W H RRGGBB | own-window close";
        return;
    }
    // A window left from an earlier call is destroyed by this assignment, so there is at most one.
    g_OwnWindow = std::make_unique<QWidget>(nullptr, Qt::Window);
    g_OwnWindow->setWindowTitle(QStringLiteral("own-window"));
    QPalette palette = g_OwnWindow->palette();
    palette.setColor(QPalette::Window, QColor::fromRgb(rgb));
    g_OwnWindow->setPalette(palette);
    // Makes Qt fill the window with the palette colour set above before any painting.
    g_OwnWindow->setAutoFillBackground(true);
    g_OwnWindow->setGeometry(x, y, w, h);
    g_OwnWindow->show();
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::seconds(5);
    // The native handle can be null before the window is created, so it is tested before the
    // exposure is asked for.
    auto exposed = [] { return g_OwnWindow->windowHandle() && g_OwnWindow->windowHandle()->isExposed(); };
    while (!exposed() && Clock::now() < end) pump();
    // The first paint follows the exposure.
    const auto painted = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < painted) pump();
    // Exposure is asked again after the paint delay, so "shown" tells the state at the time of the
    // event; it is false when the five seconds ran out.
    emit(std::string("{\"ev\":\"own-window\",\"shown\":") + TrueFalse(exposed()) +
         ",\"id\":" + std::to_string(g_OwnWindow->winId()) + "}");
}

}  // namespace

void EndWindowVerbs() { g_OwnWindow.reset(); }

// The return value tells whether the verb was handled, not whether it worked: bad arguments return
// true with `error` set, and a refused window returns true after an event with ok false. False
// lets the caller try the next group of verbs, so nothing may be emitted before it.
bool RunWindowVerb(AppDelegate* app, const std::string& verb, const std::string& args,
                   const std::function<void()>& pump, const std::function<void(const std::string&)>& emit,
                   std::string& error)
{
    if (!app) return false;
    WindowRec& win = app->windowRec();
    std::istringstream in(args);
    if (verb == "pick-window") {
        win.setMouseClickMonitorforWindowCapture(true);
        emit(std::string("{\"ev\":\"pick-window\",\"watching\":") + TrueFalse(win.isPicking()) + "}");
    } else if (verb == "pick-state") {
        std::ostringstream o;
        o << "{\"ev\":\"pick-state\",\"picking\":" << TrueFalse(win.isPicking())
          << ",\"soundOnly\":" << TrueFalse(win.windowSoundOnly());
        // Without a picked window the pointer is null and these fields are left out; the closing
        // brace is added afterwards in both cases.
        if (const tagMyWindowInfo* i = win.windowInfo())
            o << ",\"id\":" << i->windowId << ",\"name\":" << Quote(i->name) << ",\"display\":" << i->displayNo
              << ",\"x\":" << i->windowRect[0] << ",\"y\":" << i->windowRect[1] << ",\"w\":" << i->windowRect[2]
              << ",\"h\":" << i->windowRect[3];
        emit(o.str() + "}");
    } else if (verb == "windows") {
        std::ostringstream o;
        o << "{\"ev\":\"windows\",\"covered\":" << TrueFalse(zem::screen::Windows().ReadsCoveredWindows())
          << ",\"list\":[";
        bool firstOne = true;
        for (const zem::screen::ScreenWindow& w : zem::screen::Windows().List()) {
            o << (firstOne ? "" : ",") << "{\"id\":" << w.id << ",\"client\":" << w.client
              << ",\"name\":" << Quote(w.name) << ",\"pid\":" << w.pid << ",\"x\":" << w.x << ",\"y\":" << w.y
              << ",\"w\":" << w.width << ",\"h\":" << w.height << "}";
            firstOne = false;
        }
        emit(o.str() + "]}");
    } else if (verb == "rec-window") {
        uint32_t id = 0;
        std::string shift;
        if (!(in >> id)) {
            error = "rec-window ID [shift]";
            return true;
        }
        in >> shift;
        // A refused pick reports failure at once instead of waiting five seconds for a recording
        // that will not start. A missing second word leaves `shift` empty, which counts as Shift
        // not held.
        if (!win.pickWindow(id, shift == "shift")) {
            emit("{\"ev\":\"rec-started\",\"ok\":false,\"path\":\"\"}");
            return true;
        }
        WaitStarted(*app, pump, emit);
    } else if (verb == "rec-window-area") {
        uint32_t id = 0;
        double r[4];
        if (!(in >> id >> r[0] >> r[1] >> r[2] >> r[3])) {
            error = "rec-window-area ID X Y W H";
            return true;
        }
        // The window is selected first because the start call below is given only the rectangle,
        // as X, Y, W, H.
        if (!win.selectWindow(id)) {
            emit("{\"ev\":\"rec-started\",\"ok\":false,\"path\":\"\"}");
            return true;
        }
        win.screenRec_StartWindowAreaRec(r);
        WaitStarted(*app, pump, emit);
    } else if (verb == "own-window") {
        OwnWindowVerb(in, pump, emit, error);
    } else {
        return false;
    }
    return true;
}
