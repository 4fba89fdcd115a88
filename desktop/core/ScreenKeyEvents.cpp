// The on-screen keyboard's behaviour without a window: hit test, labels,
// and the key events of clicks, repeats, hiding and showing.

#include <cmath>

#include "InputLayer.h"
#include "ScreenKeyTable.h"
#include "ScrenvoState.h"

namespace screnvo {

namespace {

// The static is created on first use and returned by reference, so SetScreenKeyPoster can assign
// to it. While it is empty, Post() goes to the input layer.
ScreenKeyPoster& Poster()
{
    static ScreenKeyPoster poster;
    return poster;
}

// True for both 1 and 2, so a locked key counts as down for flags, codes and labels.
bool Down(int key) { return g_Screnvo.ScreenKeys.State[key] > 0; }

bool Contains(const ScreenKeyRect& r, double px, double py)
{
    return px >= r.x && px <= r.x + r.w && py >= r.y && py <= r.y + r.h;
}

// Built from the key states at the moment of posting, so callers update State first: a shift press
// already carries the shift flag, its release no longer does. Control's word includes the fn bit,
// so control with shift gives 0x860000.
uint32_t FlagsOfDownKeys()
{
    uint32_t flags = 0;
    if (Down(kScreenKeyShiftL) || Down(kScreenKeyShiftR)) flags |= kScreenFlagShift;
    if (Down(kScreenKeyCapsLock)) flags |= kScreenFlagCapsLock;
    if (Down(kScreenKeyControl)) flags |= kScreenFlagControl;
    if (Down(kScreenKeyOption)) flags |= kScreenFlagOption;
    if (Down(kScreenKeyCommandL) || Down(kScreenKeyCommandR)) flags |= kScreenFlagCommand;
    if (Down(kScreenKeyFn)) flags |= kScreenFlagFn;
    return flags;
}

// The code a key posts: fn turns the arrows, return and delete into the
// navigation keys.
int CodeOf(int key)
{
    if (Down(kScreenKeyFn)) {
        switch (key) {
        case 74: return 115;                // Home
        case 75: return 116;                // Page Up
        case 76: return 121;                // Page Down
        case 77: return 119;                // End
        case kScreenKeyReturn: return 76;   // keypad Enter
        case kScreenKeyDelete: return 117;  // forward delete
        default: break;
        }
    }
    return int(g_ScreenKeyTable[key].code);
}

void Post(int code, bool down, uint32_t flags)
{
    if (Poster()) {
        Poster()(code, down, flags);
        return;
    }
    zem::input::Input().PostKey(code, down, flags);
}

// X's Caps Lock locks on a press, so each change of the key's state is one
// press and release: the server's lock follows the key.
void PostCapsToggle(uint32_t flags)
{
    const int code = int(g_ScreenKeyTable[kScreenKeyCapsLock].code);
    Post(code, true, flags);
    Post(code, false, flags);
}

void PostKeyOf(int key, bool down)
{
    const uint32_t flags = FlagsOfDownKeys();
    // fn has no X key: it only changes labels and codes.
    if (key == kScreenKeyFn) return;
    // `down` is not used for caps lock, because switching it on and switching it off both take one
    // full press and release.
    if (key == kScreenKeyCapsLock) {
        PostCapsToggle(flags);
        return;
    }
    Post(CodeOf(key), down, flags);
}

// Caps lock is not in kAttriKeys, so releaseAllAttrKey() leaves it alone; it is added here because
// hiding and showing must order it with the modifiers.
bool IsLockOrModifier(int key) { return key == kScreenKeyCapsLock || isAttriKey(key); }

// The modifiers in the order they are released.
constexpr int kAttriKeys[] = {kScreenKeyControl,  kScreenKeyShiftL, kScreenKeyShiftR, kScreenKeyCommandL,
                              kScreenKeyCommandR, kScreenKeyOption, kScreenKeyFn};

}  // namespace

// Changes the stored state only; no key-up is posted for keys that were down.
void ResetScreenKeyboardState() { g_Screnvo.ScreenKeys = tagScreenKeyState{}; }

void SetScreenKeyPoster(ScreenKeyPoster poster) { Poster() = std::move(poster); }

int getKeyNo(double x, double y, double width)
{
    // Written as a negation so that NaN is refused along with zero and negative widths, before the
    // divisions.
    if (!(width > 0)) return -1;
    // Key rectangles are measured from the top, as the view's y is.
    const double px = x * 100 / width;
    // y is divided by the width too, since both axes use hundredths of the width: in a view 500
    // wide, (250, 95) becomes (50, 19).
    const double py = y * 100 / width;
    for (int k = 0; k < kScreenKeyReturn; ++k) {
        const auto& d = g_ScreenKeyTable[k];
        if (Contains({d.x, d.y, d.w, d.h}, px, py)) return k;
    }
    // The return key has the last number and is not rectangular, so the loop stops before it and
    // its two parts are tested here.
    if (Contains(g_ScreenReturnRect1, px, py) || Contains(g_ScreenReturnRect2, px, py)) return kScreenKeyReturn;
    return -1;
}

int ScreenKeyboardHeight(int width) { return int(std::trunc(width * 0.38)); }

const char* ScreenKeyLabel(int key)
{
    if (key < 0 || key >= kScreenKeyCount) return "";
    // The fn labels come first and must stay in step with the key choices in CodeOf(), so that a
    // key shows what it posts.
    if (Down(kScreenKeyFn)) {
        switch (key) {
        case kScreenKeyDelete: return "⌦";
        case 74: return "↖\uFE0E";
        case 75: return "⇞";
        case 76: return "⇟";
        case 77: return "↘\uFE0E";
        case kScreenKeyReturn: return "⌤";
        default: break;
        }
    }
    const auto& d = g_ScreenKeyTable[key];
    const bool shift = Down(kScreenKeyShiftL) || Down(kScreenKeyShiftR);
    const bool caps = Down(kScreenKeyCapsLock);
    const bool control = Down(kScreenKeyControl);
    const bool option = Down(kScreenKeyOption);
    const bool command = Down(kScreenKeyCommandL) || Down(kScreenKeyCommandR);
    // Kana labels give way as soon as control, option or command is down, as the key then acts as
    // a shortcut.
    if (g_Screnvo.ScreenKeys.KanaMode && g_Screnvo.Keyboard.Kana && !control && !option && !command)
        return d.label[(shift || caps) ? 5 : 4];
    bool shifted = shift;
    // Control suppresses the option labels, and the label falls back to the plain one even with
    // shift down.
    if (option && g_Screnvo.Keyboard.Option && !control) {
        if (caps && d.capsOpt) shifted = true;
        return d.label[shifted ? 3 : 2];
    }
    // Caps lock adds to shift and does not cancel it: a letter with both shows label 1, while a
    // key that is not a letter shows label 0 with caps lock alone.
    if (caps && d.letter) shifted = true;
    return d.label[(shifted && !control) ? 1 : 0];
}

// Low keys get two thirds of the height and others half: at 30 pixels, 20 against 15. Apart from
// the return key, `key` indexes the table unchecked and must be a valid key number.
int ScreenKeyFontSize(int key, double rectHeight)
{
    if (key == kScreenKeyReturn || g_ScreenKeyTable[key].h <= 5) return int(std::trunc(rectHeight / 1.5));
    return int(std::trunc(rectHeight * 0.5));
}

bool isAttriKey(int key)
{
    for (int k : kAttriKeys)
        if (k == key) return true;
    return false;
}

// Hold keys toggle on a left click and ignore the button's release. Caps lock is one regardless of
// settings, the modifiers only while Keyboard.Hold is on.
bool isHoldKey(int key) { return key == kScreenKeyCapsLock || (g_Screnvo.Keyboard.Hold && isAttriKey(key)); }

// Does not touch State; callers set it beforehand so that flags and codes match. The kana mode
// switches on the press alone.
void exeKey(int key, bool down)
{
    if (key < 0 || key >= kScreenKeyCount) return;
    if (down && key == kScreenKeyAlnum) g_Screnvo.ScreenKeys.KanaMode = 0;
    if (down && key == kScreenKeyKana) g_Screnvo.ScreenKeys.KanaMode = 1;
    PostKeyOf(key, down);
}

void releaseAllAttrKey()
{
    for (int k : kAttriKeys) {
        if (g_Screnvo.ScreenKeys.State[k] != 1) continue;
        // Cleared before posting, so each key-up lacks its own flag but keeps those still down.
        // With control and left shift down, control goes up with the shift flag, then shift with
        // none.
        g_Screnvo.ScreenKeys.State[k] = 0;
        exeKey(k, false);
    }
}

bool ScreenKeyMouseDown(int key, uint32_t now)
{
    g_Screnvo.ScreenKeys.PressTick = now;
    g_Screnvo.ScreenKeys.RepeatTick = now;
    // Stored even for -1, so a press between keys leaves nothing to repeat.
    g_Screnvo.ScreenKeys.RepeatKeyNo = key;
    if (key < 0 || key >= kScreenKeyCount) return false;
    g_Screnvo.ScreenKeys.PressKeyNo = key;
    auto& state = g_Screnvo.ScreenKeys.State[key];
    if (isHoldKey(key)) {
        // Both 1 and 2 turn into 0, so a left click also releases a hold key that was locked with
        // the right button.
        state = state == 0 ? 1 : 0;
        exeKey(key, state != 0);
    } else {
        state = 1;
        exeKey(key, true);
    }
    return true;
}

bool ScreenKeyMouseUp()
{
    bool redraw = false;
    const int key = g_Screnvo.ScreenKeys.PressKeyNo;
    if (key >= 0 && key < kScreenKeyCount && !isHoldKey(key)) {
        g_Screnvo.ScreenKeys.State[key] = 0;
        exeKey(key, false);
        g_Screnvo.ScreenKeys.PressKeyNo = -1;
        // Comes after the typed key's own key-up, which therefore still carries the modifiers'
        // flags. Locked modifiers stay down.
        if (g_Screnvo.Keyboard.Release) releaseAllAttrKey();
        redraw = true;
    }
    g_Screnvo.ScreenKeys.RepeatKeyNo = -1;
    return redraw;
}

bool ScreenKeyRightMouseDown(int key)
{
    if (key < 0 || key >= kScreenKeyCount || key == kScreenKeyCapsLock) return false;
    // No key-up follows a right click: the key stays down until a left click or a reset changes
    // its state.
    g_Screnvo.ScreenKeys.State[key] = 2;
    exeKey(key, true);
    return true;
}

void ScreenKeyRepeatTick(uint32_t now)
{
    const int key = g_Screnvo.ScreenKeys.RepeatKeyNo;
    if (key < 0 || key >= kScreenKeyCount || !g_Screnvo.Keyboard.Repeat || !g_ScreenKeyTable[key].repeats) return;
    // Unsigned subtraction stays right when the tick counter wraps: pressed at 0xFFFFFF00 and now
    // 0x100 gives 512, enough for the first repeat.
    if (now - g_Screnvo.ScreenKeys.PressTick < 501) return;
    // The two ticks are equal until the first repeat, which therefore waits only for the initial
    // delay; later ones also need 51 ms since the previous repeat.
    if (g_Screnvo.ScreenKeys.RepeatTick != g_Screnvo.ScreenKeys.PressTick && now - g_Screnvo.ScreenKeys.RepeatTick < 51)
        return;
    exeKey(g_Screnvo.ScreenKeys.PressKeyNo, false);
    exeKey(g_Screnvo.ScreenKeys.PressKeyNo, true);
    g_Screnvo.ScreenKeys.RepeatTick = now;
}

// Ordinary keys go up while the modifiers they were typed with are still
// down, and come down again after them.
void ScreenKeysPostHidden()
{
    for (bool modifiers : {false, true})
        for (int k = 0; k < kScreenKeyCount; ++k)
            if (Down(k) && IsLockOrModifier(k) == modifiers) PostKeyOf(k, false);
}

void ScreenKeysPostShown()
{
    // Modifiers come first here so that ordinary keys go down under them again. PostKeyOf is used
    // instead of exeKey so that a held kana or alphanumeric key does not change KanaMode.
    for (bool modifiers : {true, false})
        for (int k = 0; k < kScreenKeyCount; ++k)
            if (Down(k) && IsLockOrModifier(k) == modifiers) PostKeyOf(k, true);
}

}  // namespace screnvo
