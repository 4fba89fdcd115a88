#pragma once
// Global hot keys: registering the three shortcut tables with the input
// layer, dispatching a pressed hot key on the main thread, and the 32
// built-in functions (the tool box calls them too).
//
// Identifiers: built-in function i is i, resolution shortcut i is 1000 + i,
// script shortcut i is 2000 + i. The controller owns one CHotKeys and
// forwards its methods of the same names; everything here runs on the main
// thread except the input layer's callback, which only posts.
//
// The functions reach the tools and the other parts of the program through
// HotKeyCalls. An empty call is a part not built yet: the function that
// needs it does nothing (the null tool's behaviour).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>

#include "InputLayer.h"
#include "Settings.h"
#include "Shortcuts.h"

namespace screnvo {

constexpr int kHotKeyResBase = 1000;
constexpr int kHotKeyScriptBase = 2000;
constexpr int kMirrorRatioMax = 11;  // the magnifier's 12 ratios, 0..11

struct HotKeyCalls {
    // Queues fn on the main thread (the input thread's only way in).
    std::function<void(std::function<void()>)> postToMainThread;
    // Dialogs shown now (g_DialogCount).
    std::function<int()> dialogCount;
    // Whole seconds of a clock that only goes forward.
    std::function<int64_t()> nowSeconds;

    // Displays. The display under the pointer; the mode switch; the main
    // display's top-left corner in root coordinates.
    std::function<int()> getCurrentDisplayNo;
    std::function<int(uint32_t displayid, int modeNo)> setDisplayModeNo;
    std::function<void(int32_t& x, int32_t& y)> mainDisplayOrigin;
    std::function<void(const tagShortCutResDef*)> changeDisplayMode;
    std::function<void()> delAllDisableDisplay;

    // The controller.
    std::function<void()> updateStatusItem;
    std::function<void()> updateMenu;
    std::function<void()> saveConfig;
    std::function<void()> startSetupDialog;  // startDlgThread: DlgThread_Setup

    // The magnifier.
    std::function<void()> mirrorWindowStart;
    std::function<void()> mirrorWindowEnd;
    std::function<void()> mirrorUpdateDisplay;
    std::function<void()> mirrorMoveToNext;

    // Mouse effects and the middle-click emulation.
    std::function<void(bool)> setMouseClickMonitor;
    std::function<bool()> mouseWindowExists;
    std::function<void()> mouseWindowStart;
    std::function<void()> startEffectTimer;
    std::function<void(int kind, int stat)> setClick;
    std::function<bool()> clickTimerRunning;
    std::function<void()> startClickTimer;

    // Key macros.
    std::function<bool()> isMacroRecording;
    std::function<bool()> isMacroPlaying;
    std::function<void(int index, bool fromShortCut)> endKeyRecord;
    std::function<void(bool fromShortCut)> startKeyRecord;
    std::function<void()> endKeyMacro;
    std::function<void(int index)> startKeyMacro;
    // Raw key events (the key macros' recording), on the main thread.
    std::function<void(const zem::input::InputEvent&)> rawKey;

    // Recording and the tools.
    std::function<bool()> isScreenRecording;
    std::function<void()> screenRecStart;
    std::function<void()> screenRecEnd;
    std::function<void()> recVideoWindowStart;
    std::function<void()> recVideoWindowEnd;
    std::function<void()> audioMonStart;
    std::function<void()> audioMonEnd;
    std::function<void()> webCameraStart;
    std::function<void()> webCameraEnd;
    std::function<void()> screenkeyon;
    std::function<void()> screenkeyoff;
    std::function<bool(bool)> clipViewerShow;
    std::function<bool(bool)> toolBoxShow;
    std::function<void(int index)> exeScript;

    // The display calls of Displays.h, the recording state and menu of
    // ControllerCalls.h, a steady clock, the main display from the display
    // layer; everything else empty.
    static HotKeyCalls Defaults();
};

class CHotKeys {
public:
    // `input` must outlive this object.
    explicit CHotKeys(HotKeyCalls calls = HotKeyCalls::Defaults(),
                      zem::input::IInputLayer& input = zem::input::Input());
    ~CHotKeys();
    CHotKeys(const CHotKeys&) = delete;
    CHotKeys& operator=(const CHotKeys&) = delete;

    // Hands the input layer's hot-key presses to dispatch on the main
    // thread (through postToMainThread).
    void installHotkeyHandler();
    // Registers every enabled entry below each table's count (normal,
    // resolution, script); an entry the layer refuses has no reference.
    void installHotkey();
    // Unregisters every registered entry and clears its reference.
    void uninstallHotkey();
    // Forgets every reference without unregistering.
    void clearHotKeyRefs();
    // Reading the settings replaces the tables: the store releases every
    // registration first (uninstallHotkey), so no grab outlives its entry.
    void attachSettings(SettingsStore& settings);

    // What a pressed hot key runs; an id whose entry no longer exists does
    // nothing, and nothing runs while GlobalHotKey has the keys disabled.
    void dispatch(int id);
    // Runs built-in function `no`; any other number does nothing.
    void exeNormalHotkeyFunc(int no, bool fromShortCut);
    const HotKeyCalls& calls() const { return m_calls; }

    // Registered entries (the references).
    bool m_hotKeyNormalRef[kShortcutNormalMax] = {};
    bool m_hotKeyResRef[kShortcutTableMax] = {};
    bool m_hotKeyScriptRef[kShortcutTableMax] = {};

private:
    bool grab(int id, const tagShorcutNormalDef& def);
    void markResolution();
    void moveToMainCentre();
    bool dialogShown() const;

    HotKeyCalls m_calls;
    zem::input::IInputLayer& m_input;
    // Key codes already reported as missing on this keyboard.
    std::set<int32_t> m_reportedMissing;
    // Held while this object lives (main thread); posted presses check it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Turns hot keys off while the user types a key into one of our windows
// (a macro key, a mouse button's key): our own dispatch stops, and the
// window holds an active keyboard grab through the hook its dialog sets,
// so no program's passive grab (the desktop's included) fires. Main thread.
class GlobalHotKey {
public:
    static void disableAllHotKeys();
    static void enableAllHotKeys();
    static bool disabled();
    // grab(true) grabs the keyboard for the typing window, grab(false)
    // releases it; answers false when the server refuses the grab. Null
    // removes the hook.
    static void setKeyboardGrabHook(std::function<bool(bool grab)> hook);
};

// One mouse event at (x, y), root coordinates: button 0 left, 2 right, any
// other value the middle button.
void PostMouseButtonDown(int x, int y, int button);
void PostMouseButtonUp(int x, int y, int button);

}  // namespace screnvo
