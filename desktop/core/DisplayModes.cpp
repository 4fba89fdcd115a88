/*
 * Changes display modes and switches displays off and on through the display server, and keeps the
 * disable list and the shortcut table in g_Screnvo in step. The screen-change, sleep and wake
 * handlers build on these steps: they first settle which displays are on, then call Rebuild, then
 * refresh the menu through the injected calls. The order matters because Rebuild reads the outputs
 * as they are at that moment. Wake may also leave a timer pending, which ends in onWakeUpTimer.
 */
#include "DisplayModes.h"

#include <algorithm>
#include <cstring>

#include "ControllerCalls.h"
#include "Displays.h"
#include "RecMon.h"
#include "ScreenDisplays.h"
#include "ScrenvoState.h"

namespace screnvo {

namespace {

// Bounds are compared as unsigned. A negative low bound becomes a huge number that practically
// nothing reaches, and a negative high bound sets practically no limit.
bool InRange(uint32_t value, int32_t low, int32_t high) { return value >= uint32_t(low) && value <= uint32_t(high); }

// Calling an empty std::function throws, so a hook left unset is skipped here.
void Call(const std::function<void()>& f)
{
    if (f) f();
}

}  // namespace

// applyCustomModes and the two timer calls stay empty: an owner that wants custom modes offered on
// a screen change, or the wake retry, must set them itself.
DisplayModesCalls DisplayModesCalls::Defaults()
{
    DisplayModesCalls c;
    c.isScreenRecording = screnvo::screenRec_IsRecording;
    c.screenRecEnd = screnvo::screenRec_End;
    c.recMonSelectOutDevByName = screnvo::RecMon_SelectOutDevByName;
    c.recMonStart = static_cast<int (*)(const char*)>(screnvo::RecMon_Start);
    // Sleep ends the monitor's input with its output; the setting stays.
    c.recMonStop = [] {
        screnvo::RecMon_Stop();
        RecMon_StopInput();
    };
    c.endVideoMonitor = screnvo::endVideoMonitor;
    c.startVideoMonitor = screnvo::startVideoMonitor;
    c.updateMenu = screnvo::updateMenu;
    return c;
}

CDisplayModes::CDisplayModes(DisplayModesCalls calls) : m_calls(std::move(calls)) {}

bool CDisplayModes::isDispRes(const tagDisplayModeDesc* mode) const
{
    // The density picks the set of ranges: 2.0 is tested against the D fields, 1.0 against the N
    // fields.
    const bool hidpi = mode->density > 1.5f;
    const int32_t wl = hidpi ? g_Screnvo.Basic.ResMenuWDL : g_Screnvo.Basic.ResMenuWNL;
    const int32_t wh = hidpi ? g_Screnvo.Basic.ResMenuWDH : g_Screnvo.Basic.ResMenuWNH;
    const int32_t hl = hidpi ? g_Screnvo.Basic.ResMenuHDL : g_Screnvo.Basic.ResMenuHNL;
    const int32_t hh = hidpi ? g_Screnvo.Basic.ResMenuHDH : g_Screnvo.Basic.ResMenuHNH;
    const int32_t rl = hidpi ? g_Screnvo.Basic.ResMenuRDL : g_Screnvo.Basic.ResMenuRNL;
    const int32_t rh = hidpi ? g_Screnvo.Basic.ResMenuRDH : g_Screnvo.Basic.ResMenuRNH;
    return InRange(mode->width, wl, wh) && InRange(mode->height, hl, hh) &&
           (mode->freq == 0 || InRange(mode->freq, rl, rh));
}

void CDisplayModes::ChangeDisplayMode(const tagShortCutResDef* s)
{
    for (int d = 0; d < std::min(g_Screnvo.Displays.ModeInfoNum, kDisplayMax); ++d) {
        const tagDisplayModeInfo& info = g_Screnvo.Displays.ModeInfo[d];
        if (info.vendor != s->vendorid || info.model != s->productid) continue;
        for (int i = 0; i < info.modecount; ++i) {
            const tagDisplayModeDesc& m = info.modes[i].desc;
            if (m.width == s->width && m.height == s->height && m.freq == s->freq && m.depth == s->depth &&
                m.density == s->density && m.flags == s->flags) {
                // The number passed on is the mode's index in the server's list, kept in the
                // record, not the position i. Sorting moves the records, so catalog entry 0 may
                // well hold mode 12.
                SetDisplayModeNo(info.displayid, int(m.mode));
                return;
            }
        }
        return;  // only the first display of that vendor and model
    }
}

void CDisplayModes::addShortcutRes(const tagShortCutResDef* shortcut)
{
    if (g_Screnvo.Shortcut.ResNum < 0 || g_Screnvo.Shortcut.ResNum >= kShortcutTableMax) return;
    g_Screnvo.Shortcut.Res[g_Screnvo.Shortcut.ResNum++] = *shortcut;
}

void CDisplayModes::delShortcutRes(int index)
{
    if (index < 0 || index >= g_Screnvo.Shortcut.ResNum) return;
    // Closes the gap by moving later records down one, which keeps their order. The old last slot
    // keeps its contents but lies beyond the count.
    for (int i = index; i < g_Screnvo.Shortcut.ResNum - 1; ++i)
        g_Screnvo.Shortcut.Res[i] = g_Screnvo.Shortcut.Res[i + 1];
    --g_Screnvo.Shortcut.ResNum;
}

void CDisplayModes::exeDisableDisplay(uint32_t displayid) { zem::screen::Displays().SetEnabled(displayid, false); }

void CDisplayModes::addDisableDisplay(int catalogIndex)
{
    if (catalogIndex < 0 || catalogIndex >= std::min(g_Screnvo.Displays.ModeInfoNum, kDisplayMax) ||
        g_Screnvo.Displays.DisabledNum < 0 || g_Screnvo.Displays.DisabledNum >= kDisplayMax)
        return;
    const tagDisplayModeInfo& info = g_Screnvo.Displays.ModeInfo[catalogIndex];
    tagDisableDisplayItem& item = g_Screnvo.Displays.Disabled[g_Screnvo.Displays.DisabledNum];
    item.displayid = info.displayid;
    memcpy(item.name, info.name, sizeof(item.name));
    item.name[kDisplayNameBytes - 1] = 0;
    // The entry is filled in the first free slot but counts only once the server has accepted the
    // switch, so a refused display never appears in the list.
    if (zem::screen::Displays().SetEnabled(info.displayid, false) == 0)
        ++g_Screnvo.Displays.DisabledNum;
    else
        memset(&item, 0, sizeof(item));
}

void CDisplayModes::delDisableDisplay(int listIndex)
{
    if (listIndex < 0 || listIndex >= g_Screnvo.Displays.DisabledNum) return;
    // The id must be copied before the shift, which overwrites this slot. Deleting entry 1 of 3
    // moves entry 2 into its place.
    const uint32_t id = g_Screnvo.Displays.Disabled[listIndex].displayid;
    for (int i = listIndex; i < g_Screnvo.Displays.DisabledNum - 1; ++i)
        g_Screnvo.Displays.Disabled[i] = g_Screnvo.Displays.Disabled[i + 1];
    --g_Screnvo.Displays.DisabledNum;
    zem::screen::Displays().SetEnabled(id, true);
}

void CDisplayModes::DisableAllDisplay()
{
    for (int i = 0; i < g_Screnvo.Displays.DisabledNum; ++i)
        exeDisableDisplay(g_Screnvo.Displays.Disabled[i].displayid);
}

void CDisplayModes::delAllDisableDisplay()
{
    const int count = std::clamp(g_Screnvo.Displays.DisabledNum, 0, kDisplayMax);
    // The list is emptied before the displays come on, while the saved count still reaches the old
    // entries, which are not cleared. The second loop then catches displays switched off by
    // exeDisableDisplay without ever being listed.
    g_Screnvo.Displays.DisabledNum = 0;
    auto& displays = zem::screen::Displays();
    for (int i = 0; i < count; ++i) displays.SetEnabled(g_Screnvo.Displays.Disabled[i].displayid, true);
    // Only what this program switched off: see platform/screen/README.md.
    for (uint32_t id : displays.SwitchedOffByUs()) displays.SetEnabled(id, true);
}

void CDisplayModes::Rebuild()
{
    GetDisplayInfo();
    makeDisplayInfo();
}

void CDisplayModes::screenChanged()
{
    // Listed displays go off again before the rebuild, so that the tables do not count them as
    // active.
    DisableAllDisplay();
    Rebuild();
    // The second rebuild brings the just added modes into the catalog.
    if (m_calls.applyCustomModes && m_calls.applyCustomModes()) Rebuild();
    // haveRealDisplay reads the catalog, so it must follow a rebuild. Without a real display the
    // user would have no picture, so everything switched off comes back on and the list is given
    // up.
    if (!haveRealDisplay()) {
        delAllDisableDisplay();
        Rebuild();
    }
    Call(m_calls.updateMenu);
    if (g_Screnvo.Basic.Mirror) {
        Call(m_calls.endVideoMonitor);
        Call(m_calls.startVideoMonitor);
    }
}

void CDisplayModes::receiveSleepNote()
{
    if (m_calls.isScreenRecording && m_calls.isScreenRecording()) Call(m_calls.screenRecEnd);
    // Basic.RecMon itself stays set, and receiveWakeNote relies on it to start the monitor again.
    if (g_Screnvo.Basic.RecMon) Call(m_calls.recMonStop);
    delAllDisableDisplay();
}

// True means the output device was selected. The result of starting the input is not looked at.
bool CDisplayModes::StartRecMon()
{
    if (!m_calls.recMonSelectOutDevByName || !m_calls.recMonSelectOutDevByName(g_Screnvo.Basic.RecMonDevName))
        return false;
    if (m_calls.recMonStart) m_calls.recMonStart(g_Screnvo.Basic.RecMonInDevName);
    return true;
}

void CDisplayModes::receiveWakeNote()
{
    if (g_Screnvo.Basic.RecMon) {
        // A device may not be back yet right after waking, so a failed selection is tried once
        // more after kWakeRetrySeconds. The callback holds this, so the object must outlive a
        // pending timer.
        if (!StartRecMon() && m_calls.startTimer) {
            m_wakeUpTimer = true;
            m_calls.startTimer(kWakeRetrySeconds, [this] { onWakeUpTimer(); });
        }
        Call(m_calls.updateMenu);
    }
    // Displays must be on before Rebuild, or they would be absent from the fresh tables.
    delAllDisableDisplay();
    Rebuild();
    Call(m_calls.updateMenu);
}

void CDisplayModes::onWakeUpTimer()
{
    Call(m_calls.cancelTimer);
    m_wakeUpTimer = false;
    // The setting may have been turned off during the wait. If it is still on and the selection
    // fails again, it is cleared, and no further retry is started.
    if (!g_Screnvo.Basic.RecMon) return;
    if (!StartRecMon()) g_Screnvo.Basic.RecMon = 0;
    Call(m_calls.updateMenu);
}

}  // namespace screnvo
