/*
 * Turns key presses reported by the input layer into actions. A press reaches the event callback,
 * is queued through the host, and dispatch() then picks the built-in, resolution or script table
 * from the range its number falls in. Registration and release use the same numbers, with one bool
 * per slot recording what was really grabbed. The built-in functions read and change g_Screnvo
 * directly and reach the tools through the interfaces in HotKeyCalls. GlobalHotKey keeps a
 * separate process-wide switch, which dispatch() reads before it runs anything.
 */
#include "HotKeys.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "ControllerCalls.h"
#include "Displays.h"
#include "ScreenDisplays.h"
#include "ScrenvoState.h"

namespace screnvo {

namespace {

// The magnifier is open while its setting is on.
bool MirrorOpen() { return g_Screnvo.Basic.Mirror != 0; }

// One state for the whole process, not one per CHotKeys, so the static calls work without a
// CHotKeys object.
struct HotKeySwitch {
    std::mutex lock;  // the fields below
    bool disabled = false;
    // Set at the first refused grab and not cleared again, so the message appears once per run.
    bool refusalReported = false;
    std::function<bool(bool)> grabHook;
};

HotKeySwitch& Switch()
{
    static HotKeySwitch s;
    return s;
}

}  // namespace

// The clock's zero point is arbitrary, so only differences between two answers mean anything.
int64_t IHotKeyHost::nowSeconds()
{
    return int64_t(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// The qualified name reaches the free function. Unqualified, the call would find this member and
// recurse; the same holds for the forwarders below.
int IHotKeyDisplays::getCurrentDisplayNo() { return screnvo::getCurrentDisplayNo(); }

int IHotKeyDisplays::setDisplayModeNo(uint32_t displayid, int modeNo) { return SetDisplayModeNo(displayid, modeNo); }

// Answers (0, 0) when no output is both active and primary, so the caller can add the result
// without a check.
void IHotKeyDisplays::mainDisplayOrigin(int32_t& x, int32_t& y)
{
    x = y = 0;
    for (const auto& o : zem::screen::Displays().ListOutputs())
        if (o.active && o.primary) {
            x = o.x;
            y = o.y;
            return;
        }
}

void IHotKeyController::updateMenu() { screnvo::updateMenu(); }

bool IHotKeyController::isScreenRecording() { return screenRec_IsRecording(); }

void IHotKeyController::screenRecEnd() { screnvo::screenRec_End(); }

// Each reference binds to the given part or to this object's own m_no... member, so the functions
// never test for null. Those references may point into the object itself, which is why it cannot
// be copied.
CHotKeys::CHotKeys(HotKeyCalls calls, zem::input::IInputLayer& input)
    : m_calls(calls), m_host(calls.host ? *calls.host : m_noHost),
      m_displays(calls.displays ? *calls.displays : m_noDisplays),
      m_controller(calls.controller ? *calls.controller : m_noController),
      m_tools(calls.tools ? *calls.tools : m_noTools), m_macros(calls.macros ? *calls.macros : m_noMacros),
      m_input(input)
{
}

// The callback captures this, so it has to be removed before the members go. Grabs are released by
// uninstallHotkey(), not here.
CHotKeys::~CHotKeys() { m_input.SetEventCallback(nullptr); }

void CHotKeys::installHotkeyHandler()
{
    // A press already on its way when this object goes finds it gone.
    std::weak_ptr<bool> alive = m_alive;
    m_input.SetEventCallback([this, alive](const zem::input::InputEvent& e) {
        if (e.kind == zem::input::InputEventKind::RawKeyDown || e.kind == zem::input::InputEventKind::RawKeyUp) {
            // The test needs the pointer in m_calls: m_macros is bound even when no macros were
            // given.
            if (m_calls.macros)
                m_host.postToMainThread([this, e, alive] {
                    if (alive.lock()) m_macros.rawKey(e);
                });
            return;
        }
        if (e.kind != zem::input::InputEventKind::HotKey) return;
        const int id = e.id;
        // Only the number travels to the main thread. The alive check runs there, inside the
        // queued function, because the object may go between the posting and the call.
        m_host.postToMainThread([this, id, alive] {
            if (alive.lock()) dispatch(id);
        });
    });
}

// The set is filled only for missing keys, and insert() reports true once per key code, so two
// shortcuts on the same missing key give one line.
bool CHotKeys::grab(int id, const tagShorcutNormalDef& def)
{
    std::string why;
    if (m_input.GrabHotKey(id, def.keycode, def.modekey, &why)) return true;
    // A combination another program holds fails silently; a key this
    // keyboard lacks is worth one line.
    if (why.find("no key") != std::string::npos && m_reportedMissing.insert(def.keycode).second)
        fprintf(stderr, "Screnvo: hot key \"%s\" not registered: %s\n", def.name, why.c_str());
    return false;
}

// Call uninstallHotkey() before installing again: a refused second grab would overwrite a true
// reference with false, and the release would then skip that slot. The counts come from the
// settings and are clamped to the array sizes before they serve as loop bounds.
void CHotKeys::installHotkey()
{
    const int normal = std::clamp(g_Screnvo.Shortcut.NormalNum, 0, kShortcutNormalMax);
    for (int i = 0; i < normal; ++i)
        if (g_Screnvo.Shortcut.Normal[i].enable) m_hotKeyNormalRef[i] = grab(i, g_Screnvo.Shortcut.Normal[i]);
    const int res = std::clamp(g_Screnvo.Shortcut.ResNum, 0, kShortcutTableMax);
    // Resolution entry 3 is grabbed as 1003; dispatch() subtracts the base again to find the
    // entry.
    for (int i = 0; i < res; ++i)
        if (g_Screnvo.Shortcut.Res[i].def.enable)
            m_hotKeyResRef[i] = grab(kHotKeyResBase + i, g_Screnvo.Shortcut.Res[i].def);
    const int scripts = std::clamp(g_Screnvo.Shortcut.ScriptNum, 0, kShortcutTableMax);
    for (int i = 0; i < scripts; ++i)
        if (g_Screnvo.Shortcut.Script[i].def.enable)
            m_hotKeyScriptRef[i] = grab(kHotKeyScriptBase + i, g_Screnvo.Shortcut.Script[i].def);
}

void CHotKeys::uninstallHotkey()
{
    // Every reference, not only those below the counts: a table that shrank
    // since the grabs must not leave a grab behind.
    for (int i = 0; i < kShortcutNormalMax; ++i)
        if (m_hotKeyNormalRef[i]) m_input.UngrabHotKey(i);
    for (int i = 0; i < kShortcutTableMax; ++i) {
        if (m_hotKeyResRef[i]) m_input.UngrabHotKey(kHotKeyResBase + i);
        if (m_hotKeyScriptRef[i]) m_input.UngrabHotKey(kHotKeyScriptBase + i);
    }
    clearHotKeyRefs();
}

// uninstallHotkey() finds grabs only through these flags, so clearing them while grabs are held
// leaves it nothing to release.
void CHotKeys::clearHotKeyRefs()
{
    std::fill(std::begin(m_hotKeyNormalRef), std::end(m_hotKeyNormalRef), false);
    std::fill(std::begin(m_hotKeyResRef), std::end(m_hotKeyResRef), false);
    std::fill(std::begin(m_hotKeyScriptRef), std::end(m_hotKeyScriptRef), false);
}

// The hook captures this, so the store must not run it after this object has gone.
void CHotKeys::attachSettings(SettingsStore& settings)
{
    settings.setHotKeyClearHook([this] { uninstallHotkey(); });
}

// Splits the number by range: 7 runs built-in function 7, 1003 uses Res[3] and 2005 runs script 5.
// The counts are compared again here because a press waits in the queue and its table may have
// shrunk meanwhile. Built-in numbers need no such test, as the switch ignores those it does not
// know.
void CHotKeys::dispatch(int id)
{
    if (GlobalHotKey::disabled() || id < 0) return;
    if (id < kHotKeyResBase) {
        exeNormalHotkeyFunc(id, true);
    } else if (id < kHotKeyScriptBase) {
        const int i = id - kHotKeyResBase;
        if (i < g_Screnvo.Shortcut.ResNum) m_displays.changeDisplayMode(&g_Screnvo.Shortcut.Res[i]);
    } else {
        const int i = id - kHotKeyScriptBase;
        if (i < g_Screnvo.Shortcut.ScriptNum) m_controller.exeScript(i);
    }
}

bool CHotKeys::dialogShown() const { return m_host.dialogCount() != 0; }

// Applies the mode marked for the display under the pointer. A negative mark means none is set.
void CHotKeys::markResolution()
{
    const int d = m_displays.getCurrentDisplayNo();
    // The marks exist for 16 displays and act only for catalog entries.
    if (d < 0 || d >= kMarkDisplays || d >= g_Screnvo.Displays.ModeInfoNum) return;
    if (g_Screnvo.Basic.MarkResNo[d] < 0) return;
    const tagDisplayModeInfo& info = g_Screnvo.Displays.ModeInfo[d];
    // The slot now holds a different monitor from the one marked. Its mode numbers need not match,
    // so the mark is dropped instead of applied.
    if (g_Screnvo.Basic.MarkVendor[d] != info.vendor || g_Screnvo.Basic.MarkProduct[d] != info.model) {
        g_Screnvo.Basic.MarkResNo[d] = -1;
        return;
    }
    m_displays.setDisplayModeNo(info.displayid, g_Screnvo.Basic.MarkResNo[d]);
    m_controller.updateStatusItem();
    m_controller.saveConfig();
}

void CHotKeys::moveToMainCentre()
{
    const tagDisplayTableItem& main = g_Screnvo.Displays.Table[0];
    // With hidpi set, position and size are both halved, so half the width becomes width / 4. For
    // x 0 and width 2880 this gives 720; without hidpi, width 1920 gives 960. If the main
    // display's corner is at 1920, the first case posts x 2640.
    int32_t x = main.hidpi ? main.x / 2 + main.width / 4 : main.x + main.width / 2;
    int32_t y = main.hidpi ? main.y / 2 + main.height / 4 : main.y + main.height / 2;
    // The table holds the point relative to the main display's corner.
    int32_t originX = 0;
    int32_t originY = 0;
    m_displays.mainDisplayOrigin(originX, originY);
    m_input.PostMouseMove(x + originX, y + originY);
}

// fromShortCut matters only to function 10, which passes it on to the recorder. The other
// functions act the same from a key and from the tool box.
void CHotKeys::exeNormalHotkeyFunc(int no, bool fromShortCut)
{
    switch (no) {
    case 0: markResolution(); break;
    case 1: {
        const int64_t now = m_host.nowSeconds();
        // With MirrorF set, a toggle within two counted seconds of the last accepted one is
        // dropped. After one at 100, a press at 101 is ignored and one at 102 works. Dropped
        // presses do not move the stored time, so repeated pressing cannot extend the wait.
        if (g_Screnvo.Basic.MirrorF && now - g_Screnvo.Controller.MirrorToggleTime < 2) break;
        g_Screnvo.Controller.MirrorToggleTime = now;
        if (MirrorOpen())
            m_tools.mirrorWindowEnd();
        else
            m_tools.mirrorWindowStart();
        break;
    }
    case 2:
    case 3: {
        if (!MirrorOpen()) break;
        // A damaged settings file can hold any ratio: keep it inside the
        // table before stepping.
        const int r = std::clamp<int>(g_Screnvo.Mirror.Ratio, 0, kMirrorRatioMax);
        // Function 2 steps down and 3 steps up, stopping at the ends: 0 stays 0 and 11 stays 11. A
        // stored 40 is first clamped to 11, so stepping down gives 10.
        g_Screnvo.Mirror.Ratio = no == 2 ? std::max(r, 1) - 1 : std::min(r, kMirrorRatioMax - 1) + 1;
        m_tools.mirrorUpdateDisplay();
        m_controller.saveConfig();
        break;
    }
    case 4:
        if (MirrorOpen()) m_tools.mirrorMoveToNext();
        break;
    case 5:
        // Only leaves a request in the controller state; nothing is clipped at this point.
        if (MirrorOpen()) g_Screnvo.Controller.MirrorClipRequest = true;
        break;
    case 6:
        // The setting flips first, so the monitor, the saved settings and the menu all get the new
        // value.
        g_Screnvo.Basic.Effect = !g_Screnvo.Basic.Effect;
        m_tools.setMouseClickMonitor(g_Screnvo.Basic.Effect != 0);
        m_controller.saveConfig();
        m_controller.updateMenu();
        break;
    case 7:
        if (!g_Screnvo.Effect.On[3]) break;
        // The overlay and its timer must be running before the click is set. The 1 and the 0
        // follow at once, as one complete click.
        if (!m_tools.mouseWindowExists()) {
            m_tools.mouseWindowStart();
            m_tools.startEffectTimer();
        }
        m_tools.setClick(3, 1);
        m_tools.setClick(3, 0);
        break;
    case 8: moveToMainCentre(); break;
    case 9:
        // This function only starts the timer; pressing again while it runs does nothing.
        if (!m_tools.clickTimerRunning()) m_tools.startClickTimer();
        break;
    case 10:
        // One key steps through three states: recording ends, idle starts recording, playing
        // stops. The index -1 names no macro slot.
        if (m_macros.isMacroRecording())
            m_macros.endKeyRecord(-1, fromShortCut);
        else if (!m_macros.isMacroPlaying())
            m_macros.startKeyRecord(fromShortCut);
        else
            m_macros.endKeyMacro();
        break;
    case 23:
        // A shown dialog blocks ending as well as starting, here and in functions 25 and 26.
        if (dialogShown()) break;
        if (m_controller.isScreenRecording())
            m_controller.screenRecEnd();
        else
            m_controller.screenRecStart();
        break;
    case 24:
        if (g_Screnvo.Basic.RecVideoMon)
            m_tools.recVideoWindowEnd();
        else
            m_tools.recVideoWindowStart();
        break;
    case 25:
        if (dialogShown()) break;
        if (g_Screnvo.Basic.RecMon)
            m_tools.audioMonEnd();
        else
            m_tools.audioMonStart();
        break;
    case 26:
        if (dialogShown()) break;
        if (g_Screnvo.Basic.WebCamera)
            m_tools.webCameraEnd();
        else
            m_tools.webCameraStart();
        break;
    case 27:
        g_Screnvo.Basic.ScreenKey = !g_Screnvo.Basic.ScreenKey;
        if (g_Screnvo.Basic.ScreenKey)
            m_tools.screenkeyon();
        else
            m_tools.screenkeyoff();
        m_controller.saveConfig();
        m_controller.updateMenu();
        break;
    case 28:
        // Unlike functions 27 and 31, the setting is not flipped here: the call receives the
        // wanted state.
        m_tools.clipViewerShow(!g_Screnvo.Basic.ClipViewer);
        m_controller.saveConfig();
        break;
    case 29:
        if (!dialogShown()) m_controller.startSetupDialog();
        break;
    case 30: m_displays.delAllDisableDisplay(); break;
    case 31:
        g_Screnvo.Basic.ToolBox = !g_Screnvo.Basic.ToolBox;
        m_tools.toolBoxShow(g_Screnvo.Basic.ToolBox != 0);
        m_controller.saveConfig();
        m_controller.updateMenu();
        break;
    default:
        // Functions 11 to 22 map to macros 0 to 11. During a recording the key ends it and names
        // the slot to store it in. During playback it stops the current macro and starts macro k
        // from the beginning, even when k is the one playing.
        if (no >= 11 && no <= 22) {
            const int k = no - 11;
            if (m_macros.isMacroRecording()) {
                m_macros.endKeyRecord(k, true);
            } else {
                if (m_macros.isMacroPlaying()) m_macros.endKeyMacro();
                m_macros.startKeyMacro(k);
            }
        }
        break;
    }
}

void GlobalHotKey::disableAllHotKeys()
{
    HotKeySwitch& s = Switch();
    std::function<bool(bool)> hook;
    {
        // The hook is copied under the lock and called after it is released. A hook that asked
        // disabled() would otherwise block on the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(s.lock);
        s.disabled = true;
        hook = s.grabHook;
    }
    // Without a hook only our own dispatch stops. The disabled flag stays set even when the grab
    // is refused.
    if (hook && !hook(true)) {
        std::lock_guard<std::mutex> lock(s.lock);
        if (!s.refusalReported)
            fprintf(stderr, "Screnvo: the keyboard could not be grabbed; typed keys may reach other programs' "
                            "shortcuts\n");
        s.refusalReported = true;
    }
}

// Calls are not counted: one enable undoes any number of disables.
void GlobalHotKey::enableAllHotKeys()
{
    HotKeySwitch& s = Switch();
    std::function<bool(bool)> hook;
    {
        std::lock_guard<std::mutex> lock(s.lock);
        s.disabled = false;
        hook = s.grabHook;
    }
    if (hook) hook(false);
}

bool GlobalHotKey::disabled()
{
    HotKeySwitch& s = Switch();
    std::lock_guard<std::mutex> lock(s.lock);
    return s.disabled;
}

// Only stores the hook and calls neither the old nor the new one, so a grab taken through the old
// hook is not released by replacing it.
void GlobalHotKey::setKeyboardGrabHook(std::function<bool(bool grab)> hook)
{
    HotKeySwitch& s = Switch();
    std::lock_guard<std::mutex> lock(s.lock);
    s.grabHook = std::move(hook);
}

namespace {
int LayerButton(int button)
{
    if (button == 0) return zem::input::kButtonLeft;
    if (button == 2) return zem::input::kButtonRight;
    return zem::input::kButtonMiddle;
}
}  // namespace

// Goes to the global input layer, not to the one a CHotKeys was built with.
void PostMouseButtonDown(int x, int y, int button)
{
    zem::input::Input().PostMouseButton(x, y, LayerButton(button), true);
}

void PostMouseButtonUp(int x, int y, int button)
{
    zem::input::Input().PostMouseButton(x, y, LayerButton(button), false);
}

}  // namespace screnvo
