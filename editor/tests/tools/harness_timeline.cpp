/*
 * Drives the controller's edit list and playback from script words and answers in JSON.
 * RunTimelineVerb picks a controller call by the first word; seek, play, stop, step and timeline
 * then answer through State, which reads the list, the current item, the play state and the
 * position afresh. An open, add or del that fails still gives an event, with its result in ok or
 * rc; an empty string means the words were wrong.
 */
#include "harness_timeline.h"

#include <cstdio>
#include <cstdlib>

#include "AppDelegate.h"

using namespace zemcut;

namespace {

// Keeps six significant digits: 1234.5678 prints as 1234.57.
std::string Num(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%.6g", v);
    return buf;
}

std::string Quote(const std::string& s)
{
    std::string q = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') q += '\\';
        if (c == '\n') {
            q += "\\n";
            continue;
        }
        q += c;
    }
    return q + "\"";
}

std::string State(AppDelegate& app, const char* ev)
{
    int32_t cur = -1;
    const EditList list = app.editListSnapshot(&cur);
    std::string json = std::string("{\"ev\":\"") + ev + "\",\"count\":" + std::to_string(list.count()) +
                       ",\"current\":" + std::to_string(cur) + ",\"playStat\":" + std::to_string(app.m_PlayStat.load());
    // Without a control bar the pos key is left out.
    if (IControlBarModel* bar = app.controlBar()) json += ",\"pos\":" + Num(bar->getCurPos());
    json += ",\"items\":[";
    for (int32_t i = 0; i < list.count(); ++i) {
        if (i) json += ",";
        json += "{\"kind\":" + std::to_string(list[i].m_Kind) + ",\"start\":" + Num(list[i].m_StartSec) +
                ",\"end\":" + Num(list[i].m_EndSec) + ",\"path\":" + Quote(list[i].m_FilePath) + "}";
    }
    return json + "]}";
}

}  // namespace

std::string RunTimelineVerb(AppDelegate& app, const std::vector<std::string>& w)
{
    const std::string& verb = w[0];
    if ((verb == "open" || verb == "add") && w.size() == 2) {
        const bool ok = verb == "open" ? app.fileOpen(w[1].c_str()) : app.fileAdd(w[1].c_str());
        return "{\"ev\":\"" + verb + "\",\"path\":" + Quote(w[1]) + ",\"ok\":" + (ok ? "true" : "false") + "}";
    }
    if (verb == "del" && w.size() == 2) {
        const int32_t rc = app.delPlayList(std::atoi(w[1].c_str()));
        return "{\"ev\":\"del\",\"rc\":" + std::to_string(rc) + "}";
    }
    if (verb == "seek" && w.size() == 2) {
        const double t = std::strtod(w[1].c_str(), nullptr);
        app.exeSeek(t, false);
        // State takes pos from the control bar, so the bar is moved before the answer is built.
        if (IControlBarModel* bar = app.controlBar()) bar->setCurPos(t);
        return State(app, "seek");
    }
    if (verb == "play" && w.size() == 1) {
        app.playStart(false);
        // playStat is read right after the call, so it shows that moment and not how the play
        // ends.
        return State(app, "play");
    }
    if (verb == "stop" && w.size() == 1) {
        app.playStop(false);
        return State(app, "stop");
    }
    if (verb == "timeline" && w.size() == 1) return State(app, "timeline");
    if (verb == "step" && w.size() == 2) {
        // A word outside this list moves nothing and counts as a usage error.
        const std::string& s = w[1];
        if (s == "next-frame")
            app.goto_NextFrame();
        else if (s == "before-frame")
            app.goto_BeforeFrame();
        else if (s == "next-sec")
            app.goto_Next1Sec();
        else if (s == "before-sec")
            app.goto_Before1Sec();
        else if (s == "next-line")
            app.goto_NextLine();
        else if (s == "before-line")
            app.goto_BeforeLine();
        else
            return "";
        return State(app, "step");
    }
    return "";
}
