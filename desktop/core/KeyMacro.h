#pragma once
// Key macros: up to twelve recorded sequences of key presses and releases,
// kept in "~/.Screnvo_Macro.dat" and played into the program in front.
//
// A system-wide recording listens to the input layer's raw key events on
// the root window (no focus, no grab). Raw events carry no modifier state,
// so the recorder keeps its own from the raw events of the modifier keys
// and stores it with every event as the event's flag word. Playback posts
// one event per tick of a 1 ms timer through the input layer, which brings
// the modifiers to the stored flags for each key.
//
// Everything here runs on the main thread; the raw events are posted there
// by whoever receives them from the input layer.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "InputLayer.h"

namespace screnvo {

constexpr int kKeyMacroCount = 12;          // macros the user keeps
constexpr int kKeyMacroBuffer = 12;         // KeyMacro entry of the recording
constexpr uint32_t kKeyMacroEvents = 1024;  // events per macro

// One macro: the same bytes in memory and in the file (little-endian).
struct tagKeyMacro {
    char name[128];      // UTF-8, NUL-terminated
    uint8_t keeptiming;  // 1: playback keeps the recorded times
    uint8_t reserved[3];
    uint32_t count;                     // events, 0..kKeyMacroEvents
    uint32_t time_ms[kKeyMacroEvents];  // from the start of the recording
    uint32_t keycode[kKeyMacroEvents];  // virtual key code, or kUnmappedKeyBit | X keycode
    uint32_t down[kKeyMacroEvents];     // 1 pressed, 0 released
    uint32_t flags[kKeyMacroEvents];    // modifier flags posted with the event
};
static_assert(sizeof(tagKeyMacro) == 16520, "the macro file's record size");
static_assert(offsetof(tagKeyMacro, keeptiming) == 128 && offsetof(tagKeyMacro, count) == 132 &&
                  offsetof(tagKeyMacro, time_ms) == 136 && offsetof(tagKeyMacro, keycode) == 4232 &&
                  offsetof(tagKeyMacro, down) == 8328 && offsetof(tagKeyMacro, flags) == 12424,
              "the macro file's field offsets");

// The macros live in the program's state (KeyMacro): entries 0..11 the
// macros, entry 12 the recording buffer.

// "<home folder>/.Screnvo_Macro.dat".
std::string KeyMacroFilePath();
// Every record to its default name ("マクロ 1" .. "マクロ13"), no timing, no
// events; then the whole records the file holds (up to twelve) over
// entries 0..11. A damaged record is made safe: its count is cut to
// kKeyMacroEvents and its name ends in its last byte at the latest.
void initKeyMacro(const std::string& path = KeyMacroFilePath());
// Entries 0..11 through a temporary file renamed over the old one. A
// failure leaves the old file (or whatever holds its name) untouched and
// is not reported.
void saveKeyMacro(const std::string& path = KeyMacroFilePath());

// What reached a recorder: a key pressed or released, or a modifier key
// changed (the "flags changed" path).
enum class MacroKeyEvent { Down, Up, FlagsChanged };

// Stores one event into `buf` as both recorders do: a press while there is
// room, a release only after a stored event and while there is room, a
// modifier change with its new state (keyFlags of the code flipped; codes
// 256 and above store 0). True when stored.
bool StoreMacroEvent(tagKeyMacro& buf, uint8_t (&keyFlags)[256], MacroKeyEvent kind, uint32_t code, uint32_t flags,
                     uint32_t timeMs);

// Copies the recording buffer's events (count and the four arrays) into
// `to`, whose name and timing flag stay; returns the count. Main thread.
uint32_t CopyMacroRecording(tagKeyMacro& to);

// The modifier state that raw key events do not carry, kept from the raw
// events of the modifier keys: the flag word (kFlagShift, ...) of the keys
// held now and of Caps Lock's lock.
class MacroModifierState {
public:
    // Modifiers taken as held by a key the recorder has not seen pressed
    // (the hot key that started the recording); a release of any key of
    // that modifier ends it.
    void assumeHeld(uint32_t flags);
    void clear();
    // A raw event of a modifier key (virtual codes 54..62).
    void update(uint32_t code, bool down);
    uint32_t flags() const;

private:
    uint32_t m_held = 0;     // bit (code - 54) per held modifier key
    uint32_t m_assumed = 0;  // flag bits held by unseen keys
    bool m_capsLocked = false;
};

struct KeyMacroCalls {
    std::function<uint32_t()> nowMs;  // a millisecond tick (GetTickCount)
    // A repeating timer of about 1 ms on the main thread (precise), started
    // and stopped by playback.
    std::function<void(std::function<void()> tick)> startTimer;
    std::function<void()> stopTimer;
    // The status item's title and the menu changed (setupStatusItem: NO,
    // updateMenu).
    std::function<void()> setupStatusItem;
    std::function<void()> updateMenu;
    // The modifier mask of the hot key that starts a recording (the hot-key
    // table's mask bits), taken as held when it starts from the hot key.
    std::function<uint32_t()> recordHotKeyMask;
    // The macro file; empty uses KeyMacroFilePath().
    std::string path;
};

// The controller's side of the macros: system-wide recording and playback.
class CKeyMacro {
public:
    // `input` must outlive this object.
    CKeyMacro(zem::input::IInputLayer& input, KeyMacroCalls calls);
    ~CKeyMacro();
    CKeyMacro(const CKeyMacro&) = delete;
    CKeyMacro& operator=(const CKeyMacro&) = delete;

    // Starts a system-wide recording into the buffer (not while a macro
    // plays). From a hot key, nothing is stored until its shift and
    // command keys are up.
    void startKeyRecord(bool fromShortCut);
    // Ends the recording; k 0..11 keeps it as macro k (from a hot key only
    // up to its last release), any other k drops it. Saves the file.
    void endKeyRecord(int k, bool fromShortCut);
    void startKeyMacro(int k);
    void endKeyMacro();
    // One playback step: at most one event.
    void onTimer();
    // A raw key event of the input layer, on the main thread; `tickMs`
    // (nowMs's clock) is when it arrived, else now.
    void onRawKey(const zem::input::InputEvent& e);
    void onRawKey(const zem::input::InputEvent& e, uint32_t tickMs);

    // The status menu's macro items: k stores the recording or plays macro
    // k; -1 (the start/stop item) drops a recording, stops a playback or
    // starts a recording.
    void menuMacro(int k);

    bool recording() const { return m_Recording; }
    bool playing() const { return m_Playing; }

private:
    uint32_t now() const;
    void statusChanged();

    zem::input::IInputLayer& m_Input;
    KeyMacroCalls m_Calls;
    // A system-wide recording runs; its handlers store events; a macro
    // plays.
    bool m_Recording = false;
    bool m_RecordArmed = false;
    bool m_Playing = false;
    int m_PlayMacro = 0;
    uint32_t m_PlayIndex = 0;
    uint32_t m_PlayStartTick = 0;
    uint32_t m_RecordStartTick = 0;
    bool m_TimerOn = false;
    bool m_WatchingRaw = false;
    uint8_t m_KeyFlags[256] = {};
    MacroModifierState m_Modifiers;
};

}  // namespace screnvo
