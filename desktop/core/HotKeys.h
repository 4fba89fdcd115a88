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
// the interfaces of HotKeyCalls. A null one is a part not built yet: the
// function that needs it does what the interface's own body does.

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

// What the hot-key functions reach, grouped by what they reach. Each
// method's body is what a function does when that part is not built (a
// test overrides only what it drives): the display layer's calls, the
// recording state and menu of ControllerCalls.h and a steady clock where
// the program has its own, nothing otherwise. The controller's are
// ControllerHotKeyCalls.

// The main thread's queue, the dialogs shown and the clock.
class IHotKeyHost {
public:
    virtual ~IHotKeyHost() = default;
    // Queues fn on the main thread (the input thread's only way in). Not
    // built: the presses go nowhere.
    virtual void postToMainThread(std::function<void()> fn) { (void)fn; }
    // Dialogs shown now (g_DialogCount).
    virtual int dialogCount() { return 0; }
    // Whole seconds of a clock that only goes forward.
    virtual int64_t nowSeconds();
};

// Displays: the display under the pointer, the mode switch, the main
// display's top-left corner in root coordinates, the resolution shortcuts.
class IHotKeyDisplays {
public:
    virtual ~IHotKeyDisplays() = default;
    virtual int getCurrentDisplayNo();
    virtual int setDisplayModeNo(uint32_t displayid, int modeNo);
    virtual void mainDisplayOrigin(int32_t& x, int32_t& y);
    virtual void changeDisplayMode(const tagShortCutResDef* def) { (void)def; }
    virtual void delAllDisableDisplay() {}
};

// The controller: its status item, menu, settings, setup dialog, the
// recording and the scripts.
class IHotKeyController {
public:
    virtual ~IHotKeyController() = default;
    virtual void updateStatusItem() {}
    virtual void updateMenu();
    virtual void saveConfig() {}
    virtual void startSetupDialog() {}  // startDlgThread: DlgThread_Setup
    virtual bool isScreenRecording();
    virtual void screenRecStart() {}
    virtual void screenRecEnd();
    virtual void exeScript(int index) { (void)index; }
};

// The magnifier: opened, closed, a new ratio, the next saved position.
class IHotKeyMirror {
public:
    virtual ~IHotKeyMirror() = default;
    virtual void mirrorWindowStart() {}
    virtual void mirrorWindowEnd() {}
    virtual void mirrorUpdateDisplay() {}
    virtual void mirrorMoveToNext() {}
};

// The mouse effects and the middle-click emulation: the click monitor,
// the click overlay, its rings and timers.
class IHotKeyMouse {
public:
    virtual ~IHotKeyMouse() = default;
    virtual void setMouseClickMonitor(bool on) { (void)on; }
    virtual bool mouseWindowExists() { return false; }
    virtual void mouseWindowStart() {}
    virtual void startEffectTimer() {}
    virtual void setClick(int kind, int stat)
    {
        (void)kind;
        (void)stat;
    }
    virtual bool clickTimerRunning() { return false; }
    virtual void startClickTimer() {}
};

// The tools: the magnifier, the mouse effects, the recording monitor, the
// sound monitor, the camera, the on-screen keyboard, the clip viewer and
// the tool box.
class IHotKeyTools : public IHotKeyMirror, public IHotKeyMouse {
public:
    virtual void recVideoWindowStart() {}
    virtual void recVideoWindowEnd() {}
    virtual void audioMonStart() {}
    virtual void audioMonEnd() {}
    virtual void webCameraStart() {}
    virtual void webCameraEnd() {}
    virtual void screenkeyon() {}
    virtual void screenkeyoff() {}
    virtual bool clipViewerShow(bool on)
    {
        (void)on;
        return false;
    }
    virtual bool toolBoxShow(bool on)
    {
        (void)on;
        return false;
    }
};

// The key macros.
class IHotKeyMacros {
public:
    virtual ~IHotKeyMacros() = default;
    virtual bool isMacroRecording() { return false; }
    virtual bool isMacroPlaying() { return false; }
    virtual void endKeyRecord(int index, bool fromShortCut)
    {
        (void)index;
        (void)fromShortCut;
    }
    virtual void startKeyRecord(bool fromShortCut) { (void)fromShortCut; }
    virtual void endKeyMacro() {}
    virtual void startKeyMacro(int index) { (void)index; }
    // Raw key events (the key macros' recording), on the main thread.
    virtual void rawKey(const zem::input::InputEvent& e) { (void)e; }
};

// The parts the hot keys reach; a null one is a part not built (the
// interface's own bodies; null macros: raw keys are not even posted).
// Each must outlive the hot keys.
struct HotKeyCalls {
    IHotKeyHost* host = nullptr;
    IHotKeyDisplays* displays = nullptr;
    IHotKeyController* controller = nullptr;
    IHotKeyTools* tools = nullptr;
    IHotKeyMacros* macros = nullptr;
};

class CHotKeys {
public:
    // `input` must outlive this object.
    explicit CHotKeys(HotKeyCalls calls = {}, zem::input::IInputLayer& input = zem::input::Input());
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
    // The parts not given: their interfaces' own bodies.
    IHotKeyHost m_noHost;
    IHotKeyDisplays m_noDisplays;
    IHotKeyController m_noController;
    IHotKeyTools m_noTools;
    IHotKeyMacros m_noMacros;
    IHotKeyHost& m_host;
    IHotKeyDisplays& m_displays;
    IHotKeyController& m_controller;
    IHotKeyTools& m_tools;
    IHotKeyMacros& m_macros;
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
