// The window-recording verbs of screnvo-harness.

#include "harness_win.h"

#include <chrono>
#include <cstdio>
#include <sstream>

#include "AppDelegate.h"
#include "ScreenWindows.h"
#include "WindowRec.h"

namespace {

// A JSON string; control characters as \u escapes (titles are hostile).
std::string Quote(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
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

void WaitStarted(AppDelegate& app, const std::function<void()>& pump,
                 const std::function<void(const std::string&)>& emit)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!app.isScreenRecording() && std::chrono::steady_clock::now() < end) pump();
    emit(std::string("{\"ev\":\"rec-started\",\"ok\":") + TrueFalse(app.isScreenRecording()) +
         ",\"path\":" + Quote(app.screenRec().outputPath()) + "}");
}

}  // namespace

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
        if (!win.selectWindow(id)) {
            emit("{\"ev\":\"rec-started\",\"ok\":false,\"path\":\"\"}");
            return true;
        }
        win.screenRec_StartWindowAreaRec(r);
        WaitStarted(*app, pump, emit);
    } else {
        return false;
    }
    return true;
}
