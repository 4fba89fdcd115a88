// The controller's progress mode and the load limit's pacing. The worker
// sets the fields on its own thread; the blink timer lives on the main
// thread, started and stopped there through queued calls, because a worker
// has no event loop to run a timer.

#include "ProgressMode.h"

#include <algorithm>
#include <cstdio>

#include "AppDelegate.h"
#include "CPublished.h"
#include "EditorState.h"
#include "MutexLock.h"

namespace zemcut {

int32_t ClampLoadLimit(int32_t limit) { return std::clamp(limit, 0, 9); }

tagPacingClock SystemPacingClock()
{
    return {[] { return GetTickCount(); }, [](uint32_t ms) { Sleep(ms); }};
}

uint32_t PaceWorker(std::atomic<uint32_t>& startTick, const std::function<int32_t()>& limit,
                    const std::atomic<bool>& stop, const tagPacingClock& clock)
{
    const int32_t l = ClampLoadLimit(limit());
    if (l < 1) {
        startTick = clock.tick();
        return 0;
    }
    const uint32_t work = kLoadWorkMs[l - 1];
    const uint32_t rest = kLoadSleepMs[l - 1];
    uint32_t slept = 0;
    uint32_t x = clock.tick() - startTick.load();
    while (x >= work) {
        clock.sleep(rest);
        slept += rest;
        startTick = clock.tick();
        x -= work;
        if (slept > 2999 || ClampLoadLimit(limit()) != l || stop.load()) break;
    }
    return slept;
}

void AppDelegate::startProgressMode(const char* name, uint32_t color)
{
    m_InOperation = 1;
    m_StopReq = false;
    {
        CMutexLock hold(m_Mutex);
        m_ProgressName = name ? name : "";
        std::snprintf(m_ProgressStr, sizeof(m_ProgressStr), "%s 0%%", m_ProgressName);
        m_LastProgress = -1;
        m_ProgressColor = color;
        m_ProgressStep = 0;
        m_ProgressBaseValid = false;
    }
    m_ProgressStartTick = m_PacingClock.tick();
    m_ProgressMode = true;
    if (m_ProgressObserver) m_ProgressObserver(name ? name : "");
    m_Host->PostToMain([this] { m_Host->StartProgressTimer(100, [this] { onTimer1(); }); });
}

void AppDelegate::onTimer1()
{
    // The text and bar are made at step 0 and hidden at step 9 only: steps
    // 1 to 8 would draw the same picture again.
    const int32_t step = m_ProgressStep.load();
    if (step == 0 || step == 9) dispCurFrame();
    setControlWndText();
    m_ProgressStep = (m_ProgressStep + 1) % 10;
}

void AppDelegate::setProgress(int32_t percent)
{
    // The load limit comes from the published settings, not from the
    // export's copy of them: the menu publishes its change, and this call's
    // own copy takes it at the next slice (it ends a pacing sleep). Several
    // parts of an export report at once, so the copy is the call's.
    CPublishedCopy<tagEditorConfig> settings(EditorState().m_PublishedConfig);
    PaceWorker(
        m_ProgressStartTick,
        [&settings] {
            settings.Refresh();
            return settings->m_LoadLimit;
        },
        m_StopReq, m_PacingClock);
    if (percent == m_LastProgress.load()) return;
    // The draw thread reads the text under m_Mutex: it never sees half of it.
    CMutexLock hold(m_Mutex);
    m_LastProgress = std::min(percent, 100);
    std::snprintf(m_ProgressStr, sizeof(m_ProgressStr), "%s %d%%", m_ProgressName, m_LastProgress.load());
}

void AppDelegate::endProgressMode()
{
    m_ProgressMode = false;
    m_InOperation = 0;
    {
        CMutexLock hold(m_Mutex);
        m_ProgressBaseValid = false;
        std::vector<uint32_t>().swap(m_ProgressBase);
    }
    m_Host->PostToMain([this] {
        m_Host->StopProgressTimer();
        dispCurFrame();
        setControlWndText();
    });
}

}  // namespace zemcut
