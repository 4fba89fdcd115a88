#pragma once
// The on-screen keyboard's keys and its logic without a window: the 79 key
// records of a Japanese-layout (JIS) keyboard, the state of each key, the
// hit test, the label and font choice of the drawing, and the key events a
// click posts. The view (desktop/widgets/ViewScreenKey) draws from these and
// forwards its mouse and timer events here. Main thread only.
//
// Key rectangles are in hundredths of the keyboard's width, y from the top.
// Key states: 0 up, 1 down (pressed, or toggled on), 2 locked (right click);
// they and the mouse's progress live in the program's state (ScreenKeys).

#include <cstdint>
#include <functional>

namespace screnvo {

struct tagScreenKeyDef {
    uint32_t code;         // virtual key code posted for the key
    uint8_t repeats;       // 1: auto-repeats while the left button is held
    uint8_t letter;        // 1: caps lock shows the shifted label
    uint8_t capsOpt;       // 1: caps lock also selects the shifted option label
    float x, y, w, h;      // hundredths of the window width
    const char* label[6];  // plain, shift, option, option+shift, kana, kana+shift
};

constexpr int kScreenKeyCount = 79;
constexpr int kScreenKeyReturn = 78;

// Key numbers with a role of their own.
constexpr int kScreenKeyDelete = 26;
constexpr int kScreenKeyControl = 40;
constexpr int kScreenKeyShiftL = 53;
constexpr int kScreenKeyShiftR = 65;
constexpr int kScreenKeyCapsLock = 66;
constexpr int kScreenKeyOption = 67;
constexpr int kScreenKeyCommandL = 68;
constexpr int kScreenKeyAlnum = 69;
constexpr int kScreenKeyKana = 71;
constexpr int kScreenKeyCommandR = 72;
constexpr int kScreenKeyFn = 73;

// The event flag words of the keys that are down.
constexpr uint32_t kScreenFlagShift = 0x20000;
constexpr uint32_t kScreenFlagCapsLock = 0x10000;
constexpr uint32_t kScreenFlagControl = 0x840000;
constexpr uint32_t kScreenFlagOption = 0x80000;
constexpr uint32_t kScreenFlagCommand = 0x100000;
constexpr uint32_t kScreenFlagFn = 0x800000;

struct ScreenKeyRect {
    float x, y, w, h;
};

extern const tagScreenKeyDef g_ScreenKeyTable[kScreenKeyCount];
// The return key: the wide top part and the tall part (same right edge).
extern const ScreenKeyRect g_ScreenReturnRect1;
extern const ScreenKeyRect g_ScreenReturnRect2;

// What changes while the keyboard is used.
struct tagScreenKeyState {
    int32_t State[kScreenKeyCount] = {};  // per key: 0 up, 1 down, 2 locked
    int KanaMode = 0;                     // 1 after the kana key, 0 after the alphanumeric key
    int PressKeyNo = -1;                  // key last pressed with the left button, -1 none
    int RepeatKeyNo = -1;                 // key repeating while the left button is held, -1 none
    uint32_t PressTick = 0;               // GetTickCount of the last left press
    uint32_t RepeatTick = 0;              // GetTickCount of the last repeat
};

// Every key up, kana mode off, no key pressed (start of the program; tests).
void ResetScreenKeyboardState();

// Where key events go: (virtual code, down, flags). The default posts them
// to the X server through the input layer; tests record them. Null
// restores the default.
using ScreenKeyPoster = std::function<void(int code, bool down, uint32_t flags)>;
void SetScreenKeyPoster(ScreenKeyPoster poster);

// ---- Hit test and drawing choices ----

// The key under (x, y) in view coordinates (y down) of a view `width`
// wide; -1 between keys. On shared edges the lower key number wins.
int getKeyNo(double x, double y, double width);
// The content height that keeps the keyboard's proportions.
int ScreenKeyboardHeight(int width);
// The label the key shows for the states of the keys now (UTF-8; may
// carry control characters, which are not drawn).
const char* ScreenKeyLabel(int key);
// The font's pixel size for a key drawn `rectHeight` pixels high (the
// return key: its wide part's height); below 1 no label is drawn.
int ScreenKeyFontSize(int key, double rectHeight);

bool isAttriKey(int key);
bool isHoldKey(int key);

// ---- Events ----

// Posts the key event of `key` with the flags of the keys that are down.
void exeKey(int key, bool down);
// Every modifier that is down (not locked) goes up and posts its key-up.
void releaseAllAttrKey();

// The mouse on the keys; `key` from getKeyNo, `now` a GetTickCount value.
// Each answers true when the keys must be redrawn.
bool ScreenKeyMouseDown(int key, uint32_t now);
bool ScreenKeyMouseUp();
bool ScreenKeyRightMouseDown(int key);
// One tick of the 0.05 s timer: the repeat of a held key.
void ScreenKeyRepeatTick(uint32_t now);

// On X a key posted down stays down for the whole session, while the
// keyboard's states outlive its window: hiding posts the key-up of every key
// that is down or locked (caps lock: its lock off) and showing posts their
// key-downs again. The states do not change.
void ScreenKeysPostHidden();
void ScreenKeysPostShown();

}  // namespace screnvo
