#pragma once
// Recording fakes of the command thread's two targets: every call becomes a
// line of the log ("exeSeek 3.5 0", "setMute 1", ...). Play, stop and the
// bar keep the little state the command table reads. The log may be
// written by the command thread while the test reads it: one lock.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "EditCommandTargets.h"

using namespace zemcut;

class CallLog {
public:
    void Add(std::string line)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Lines.push_back(std::move(line));
        m_Changed.notify_all();
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Lines;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Lines.clear();
    }
    // Waits until the log holds n lines (at most 5 s); false on time-out.
    bool WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_Lines.size() >= n; });
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<std::string> m_Lines;
};

inline std::string Num(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%g", v);
    return buf;
}

class FakeControlBar : public IControlBarModel {
public:
    explicit FakeControlBar(CallLog& log) : m_Log(log) {}
    double getSeekPos() override { return seekPos; }
    double getCurPos() override { return curPos; }
    double getVolume() override { return volume; }
    int32_t getMute() override { return mute; }
    void setMute(int32_t m) override
    {
        mute = m;
        m_Log.Add("setMute " + std::to_string(m));
    }
    double getMark(int32_t which) override { return which ? endMark : startMark; }
    void setMark(int32_t which, double s) override
    {
        (which ? endMark : startMark) = s;
        m_Log.Add("setMark " + std::to_string(which) + " " + Num(s));
    }

    // Back to a fresh bar: no marks, full volume, not muted, at 0.
    void Reset()
    {
        seekPos = curPos = 0.0;
        volume = 1.0;
        mute = 0;
        startMark = endMark = -1.0;
    }

    double seekPos = 0.0;
    double curPos = 0.0;
    double volume = 1.0;
    int32_t mute = 0;
    double startMark = -1.0;
    double endMark = -1.0;

private:
    CallLog& m_Log;
};

class FakeCommandTarget : public IEditCommandTarget {
public:
    FakeCommandTarget(IEditorHost* host, IControlBarModel* bar, CallLog& log) : m_Host(host), m_Bar(bar), m_Log(log) {}

    void playStart(bool ex) override
    {
        m_Log.Add("playStart " + std::to_string(ex));
        m_PlayStat = 1;
    }
    void playStop(bool ex) override
    {
        m_Log.Add("playStop " + std::to_string(ex));
        m_PlayStat = 3;
    }
    void exeSeek(double s, bool ex) override { m_Log.Add("exeSeek " + Num(s) + " " + std::to_string(ex)); }
    void dispCurFrame() override { m_Log.Add("dispCurFrame"); }
    void goto_NextFrame() override { Step("goto_NextFrame"); }
    void goto_BeforeFrame() override { Step("goto_BeforeFrame"); }
    void goto_Next1Sec() override { Step("goto_Next1Sec"); }
    void goto_Before1Sec() override { Step("goto_Before1Sec"); }
    void goto_NextLine() override { Step("goto_NextLine"); }
    void goto_BeforeLine() override { Step("goto_BeforeLine"); }
    int32_t editListCount() override { return items; }
    bool fileOpen(const char* p) override { return Open("fileOpen", p); }
    bool fileAdd(const char* p) override { return Open("fileAdd", p); }
    bool listOpen(const char* p) override { return Open("listOpen", p); }
    void setM_TelopAreaX(int32_t x) override { m_Log.Add("setM_TelopAreaX " + std::to_string(x)); }
    void setM_TelopAreaY(int32_t y) override { m_Log.Add("setM_TelopAreaY " + std::to_string(y)); }
    void setSoundVolume(double v) override { m_Log.Add("setSoundVolume " + Num(v)); }
    void enterSimpleDisplay() override { m_Log.Add("enterSimpleDisplay"); }
    void leaveSimpleDisplay() override { m_Log.Add("leaveSimpleDisplay"); }
    void fullScreen() override { m_Log.Add("fullScreen"); }
    void toggleFullScreenKeepingLevel() override { m_Log.Add("toggleFullScreenKeepingLevel"); }
    void redrawControlBar() override { m_Log.Add("redrawControlBar"); }
    IEditorHost* host() const override { return m_Host; }
    IControlBarModel* controlBar() override { return m_Bar; }

    int32_t items = 1;
    // Runs inside each step and document call before it is logged (a test
    // may block the thread there, or look at the state).
    std::function<void(const std::string& call)> onCall;

private:
    void Step(const char* name)
    {
        if (onCall) onCall(name);
        m_Log.Add(name);
    }
    bool Open(const char* name, const char* path)
    {
        if (onCall) onCall(name);
        m_Log.Add(std::string(name) + " " + path);
        return true;
    }

    IEditorHost* m_Host;
    IControlBarModel* m_Bar;
    CallLog& m_Log;
};
