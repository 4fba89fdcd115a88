#pragma once
// Mode switching by resolution shortcut, the resolution menu filter, the
// shortcut table's upkeep, switching single displays off and on (the
// disable list g_DisableDisplay), and the screen-change, sleep and wake
// handlers that keep the displays usable.
//
// CDisplayModes carries the controller's methods of the same names; the
// controller owns one and forwards to it. Main thread only. The calls into
// recording, the monitor, the magnifier and the menu go through `calls`,
// which defaults to the functions of ControllerCalls.h; tests replace them.

#include <functional>

#include "DisplayRecords.h"
#include "Shortcuts.h"

namespace screnvo {

struct DisplayModesCalls {
    std::function<bool()> isScreenRecording;
    std::function<void()> screenRecEnd;
    std::function<bool(const char*)> recMonSelectOutDevByName;
    std::function<int(const char*)> recMonStart;
    std::function<void()> recMonStop;
    std::function<void()> endVideoMonitor;
    std::function<void()> startVideoMonitor;
    std::function<void()> updateMenu;
    // Offers the stored custom modes to displays that appeared; true when
    // a mode was added (the tables are then rebuilt). Optional.
    std::function<bool()> applyCustomModes;
    // A one-shot timer on the main thread: start replaces any pending one,
    // cancel drops it. Without them the wake retry is not made.
    std::function<void(double seconds, std::function<void()> fire)> startTimer;
    std::function<void()> cancelTimer;

    // The functions of ControllerCalls.h, no timer.
    static DisplayModesCalls Defaults();
};

constexpr double kWakeRetrySeconds = 5.0;

class CDisplayModes {
public:
    explicit CDisplayModes(DisplayModesCalls calls = DisplayModesCalls::Defaults());

    // The resolution menu's filter: the HiDPI ranges for density above 1.5,
    // else the ordinary ones; bounds included; a refresh of 0 passes.
    bool isDispRes(const tagDisplayModeDesc* mode) const;
    // Switches the shortcut's display to its mode when the catalog offers
    // exactly that mode (all fields and the whole flags word).
    void ChangeDisplayMode(const tagShortCutResDef* shortcut);
    // Appends a copy (refused when the table is full); deletes the record
    // at index (ignored outside 0..count - 1).
    void addShortcutRes(const tagShortCutResDef* shortcut);
    void delShortcutRes(int index);

    // Switches a display off (taking it out of a mirror set first).
    void exeDisableDisplay(uint32_t displayid);
    // Lists catalog display d and switches it off. Ignored for an index
    // outside the catalog or a full list; the entry is dropped again when
    // the display cannot be switched off (the last picture).
    void addDisableDisplay(int catalogIndex);
    // Switches listed display i on again and drops it from the list.
    void delDisableDisplay(int listIndex);
    // Switches every listed display off again; the list stays.
    void DisableAllDisplay();
    // Empties the list and switches on every display it held and every
    // display this program switched off during the run.
    void delAllDisableDisplay();

    void screenChanged();
    void receiveSleepNote();
    void receiveWakeNote();
    void onWakeUpTimer();
    bool wakeRetryPending() const { return m_wakeUpTimer; }

private:
    DisplayModesCalls m_calls;
    bool m_wakeUpTimer = false;

    void Rebuild();
    bool StartRecMon();
};

}  // namespace screnvo
