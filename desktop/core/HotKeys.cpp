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

template <typename F, typename... A>
void CallIf(const F& f, A&&... args)
{
    if (f) f(std::forward<A>(args)...);
}

template <typename F>
bool AskIf(const F& f)
{
    return f && f();
}

// The magnifier is open while its setting is on.
bool MirrorOpen() { return g_Screnvo.Basic.Mirror != 0; }

struct HotKeySwitch {
    std::mutex lock;  // the fields below
    bool disabled = false;
    bool refusalReported = false;
    std::function<bool(bool)> grabHook;
};

HotKeySwitch& Switch()
{
    static HotKeySwitch s;
    return s;
}

}  // namespace

HotKeyCalls HotKeyCalls::Defaults()
{
    HotKeyCalls c;
    c.nowSeconds = [] {
        return int64_t(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    };
    c.getCurrentDisplayNo = [] { return screnvo::getCurrentDisplayNo(); };
    c.setDisplayModeNo = [](uint32_t id, int modeNo) { return SetDisplayModeNo(id, modeNo); };
    c.mainDisplayOrigin = [](int32_t& x, int32_t& y) {
        x = y = 0;
        for (const auto& o : zem::screen::Displays().ListOutputs())
            if (o.active && o.primary) {
                x = o.x;
                y = o.y;
                return;
            }
    };
    c.isScreenRecording = [] { return screenRec_IsRecording(); };
    c.screenRecEnd = [] { screenRec_End(); };
    c.updateMenu = [] { screnvo::updateMenu(); };
    return c;
}

CHotKeys::CHotKeys(HotKeyCalls calls, zem::input::IInputLayer& input) : m_calls(std::move(calls)), m_input(input) {}

CHotKeys::~CHotKeys() { m_input.SetEventCallback(nullptr); }

void CHotKeys::installHotkeyHandler()
{
    auto post = m_calls.postToMainThread;
    // A press already on its way when this object goes finds it gone.
    std::weak_ptr<bool> alive = m_alive;
    m_input.SetEventCallback([this, post, alive](const zem::input::InputEvent& e) {
        if (!post) return;
        if (e.kind == zem::input::InputEventKind::RawKeyDown || e.kind == zem::input::InputEventKind::RawKeyUp) {
            if (m_calls.rawKey)
                post([this, e, alive] {
                    if (alive.lock() && m_calls.rawKey) m_calls.rawKey(e);
                });
            return;
        }
        if (e.kind != zem::input::InputEventKind::HotKey) return;
        const int id = e.id;
        post([this, id, alive] {
            if (alive.lock()) dispatch(id);
        });
    });
}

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

void CHotKeys::installHotkey()
{
    const int normal = std::clamp(g_ShortcutNormalNum, 0, kShortcutNormalMax);
    for (int i = 0; i < normal; ++i)
        if (g_ShortcutNormal[i].enable) m_hotKeyNormalRef[i] = grab(i, g_ShortcutNormal[i]);
    const int res = std::clamp(g_ShortcutResNum, 0, kShortcutTableMax);
    for (int i = 0; i < res; ++i)
        if (g_ShortcutRes[i].def.enable) m_hotKeyResRef[i] = grab(kHotKeyResBase + i, g_ShortcutRes[i].def);
    const int scripts = std::clamp(g_ShortcutScriptNum, 0, kShortcutTableMax);
    for (int i = 0; i < scripts; ++i)
        if (g_ShortcutScript[i].def.enable) m_hotKeyScriptRef[i] = grab(kHotKeyScriptBase + i, g_ShortcutScript[i].def);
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

void CHotKeys::clearHotKeyRefs()
{
    std::fill(std::begin(m_hotKeyNormalRef), std::end(m_hotKeyNormalRef), false);
    std::fill(std::begin(m_hotKeyResRef), std::end(m_hotKeyResRef), false);
    std::fill(std::begin(m_hotKeyScriptRef), std::end(m_hotKeyScriptRef), false);
}

void CHotKeys::attachSettings(SettingsStore& settings)
{
    settings.setHotKeyClearHook([this] { uninstallHotkey(); });
}

void CHotKeys::dispatch(int id)
{
    if (GlobalHotKey::disabled() || id < 0) return;
    if (id < kHotKeyResBase) {
        exeNormalHotkeyFunc(id, true);
    } else if (id < kHotKeyScriptBase) {
        const int i = id - kHotKeyResBase;
        if (i < g_ShortcutResNum) CallIf(m_calls.changeDisplayMode, &g_ShortcutRes[i]);
    } else {
        const int i = id - kHotKeyScriptBase;
        if (i < g_ShortcutScriptNum) CallIf(m_calls.exeScript, i);
    }
}

bool CHotKeys::dialogShown() const { return m_calls.dialogCount && m_calls.dialogCount() != 0; }

void CHotKeys::markResolution()
{
    const int d = m_calls.getCurrentDisplayNo ? m_calls.getCurrentDisplayNo() : 0;
    // The marks exist for 16 displays and act only for catalog entries.
    if (d < 0 || d >= kMarkDisplays || d >= g_Screnvo.Displays.ModeInfoNum) return;
    if (g_Screnvo.Basic.MarkResNo[d] < 0) return;
    const tagDisplayModeInfo& info = g_Screnvo.Displays.ModeInfo[d];
    if (g_Screnvo.Basic.MarkVendor[d] != info.vendor || g_Screnvo.Basic.MarkProduct[d] != info.model) {
        g_Screnvo.Basic.MarkResNo[d] = -1;
        return;
    }
    CallIf(m_calls.setDisplayModeNo, info.displayid, g_Screnvo.Basic.MarkResNo[d]);
    CallIf(m_calls.updateStatusItem);
    CallIf(m_calls.saveConfig);
}

void CHotKeys::moveToMainCentre()
{
    const tagDisplayTableItem& main = g_Screnvo.Displays.Table[0];
    int32_t x = main.hidpi ? main.x / 2 + main.width / 4 : main.x + main.width / 2;
    int32_t y = main.hidpi ? main.y / 2 + main.height / 4 : main.y + main.height / 2;
    // The table holds the point relative to the main display's corner.
    int32_t originX = 0;
    int32_t originY = 0;
    CallIf(m_calls.mainDisplayOrigin, originX, originY);
    m_input.PostMouseMove(x + originX, y + originY);
}

void CHotKeys::exeNormalHotkeyFunc(int no, bool fromShortCut)
{
    const auto& c = m_calls;
    switch (no) {
    case 0: markResolution(); break;
    case 1: {
        const int64_t now = c.nowSeconds ? c.nowSeconds() : 0;
        if (g_Screnvo.Basic.MirrorF && now - g_Screnvo.Controller.MirrorToggleTime < 2) break;
        g_Screnvo.Controller.MirrorToggleTime = now;
        CallIf(MirrorOpen() ? c.mirrorWindowEnd : c.mirrorWindowStart);
        break;
    }
    case 2:
    case 3: {
        if (!MirrorOpen()) break;
        // A damaged settings file can hold any ratio: keep it inside the
        // table before stepping.
        const int r = std::clamp<int>(g_Screnvo.Mirror.Ratio, 0, kMirrorRatioMax);
        g_Screnvo.Mirror.Ratio = no == 2 ? std::max(r, 1) - 1 : std::min(r, kMirrorRatioMax - 1) + 1;
        CallIf(c.mirrorUpdateDisplay);
        CallIf(c.saveConfig);
        break;
    }
    case 4:
        if (MirrorOpen()) CallIf(c.mirrorMoveToNext);
        break;
    case 5:
        if (MirrorOpen()) g_Screnvo.Controller.MirrorClipRequest = true;
        break;
    case 6:
        g_Screnvo.Basic.Effect = !g_Screnvo.Basic.Effect;
        CallIf(c.setMouseClickMonitor, g_Screnvo.Basic.Effect != 0);
        CallIf(c.saveConfig);
        CallIf(c.updateMenu);
        break;
    case 7:
        if (!g_Screnvo.Effect.On[3]) break;
        if (!AskIf(c.mouseWindowExists)) {
            CallIf(c.mouseWindowStart);
            CallIf(c.startEffectTimer);
        }
        CallIf(c.setClick, 3, 1);
        CallIf(c.setClick, 3, 0);
        break;
    case 8: moveToMainCentre(); break;
    case 9:
        if (!AskIf(c.clickTimerRunning)) CallIf(c.startClickTimer);
        break;
    case 10:
        if (AskIf(c.isMacroRecording))
            CallIf(c.endKeyRecord, -1, fromShortCut);
        else if (!AskIf(c.isMacroPlaying))
            CallIf(c.startKeyRecord, fromShortCut);
        else
            CallIf(c.endKeyMacro);
        break;
    case 23:
        if (dialogShown()) break;
        CallIf(AskIf(c.isScreenRecording) ? c.screenRecEnd : c.screenRecStart);
        break;
    case 24: CallIf(g_Screnvo.Basic.RecVideoMon ? c.recVideoWindowEnd : c.recVideoWindowStart); break;
    case 25:
        if (!dialogShown()) CallIf(g_Screnvo.Basic.RecMon ? c.audioMonEnd : c.audioMonStart);
        break;
    case 26:
        if (!dialogShown()) CallIf(g_Screnvo.Basic.WebCamera ? c.webCameraEnd : c.webCameraStart);
        break;
    case 27:
        g_Screnvo.Basic.ScreenKey = !g_Screnvo.Basic.ScreenKey;
        CallIf(g_Screnvo.Basic.ScreenKey ? c.screenkeyon : c.screenkeyoff);
        CallIf(c.saveConfig);
        CallIf(c.updateMenu);
        break;
    case 28:
        CallIf(c.clipViewerShow, !g_Screnvo.Basic.ClipViewer);
        CallIf(c.saveConfig);
        break;
    case 29:
        if (!dialogShown()) CallIf(c.startSetupDialog);
        break;
    case 30: CallIf(c.delAllDisableDisplay); break;
    case 31:
        g_Screnvo.Basic.ToolBox = !g_Screnvo.Basic.ToolBox;
        CallIf(c.toolBoxShow, g_Screnvo.Basic.ToolBox != 0);
        CallIf(c.saveConfig);
        CallIf(c.updateMenu);
        break;
    default:
        if (no >= 11 && no <= 22) {
            const int k = no - 11;
            if (AskIf(c.isMacroRecording)) {
                CallIf(c.endKeyRecord, k, true);
            } else {
                if (AskIf(c.isMacroPlaying)) CallIf(c.endKeyMacro);
                CallIf(c.startKeyMacro, k);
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
        std::lock_guard<std::mutex> lock(s.lock);
        s.disabled = true;
        hook = s.grabHook;
    }
    if (hook && !hook(true)) {
        std::lock_guard<std::mutex> lock(s.lock);
        if (!s.refusalReported)
            fprintf(stderr, "Screnvo: the keyboard could not be grabbed; typed keys may reach other programs' "
                            "shortcuts\n");
        s.refusalReported = true;
    }
}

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

void PostMouseButtonDown(int x, int y, int button)
{
    zem::input::Input().PostMouseButton(x, y, LayerButton(button), true);
}

void PostMouseButtonUp(int x, int y, int button)
{
    zem::input::Input().PostMouseButton(x, y, LayerButton(button), false);
}

}  // namespace screnvo
