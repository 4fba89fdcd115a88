#pragma once
// Keyboard and pointer input for the desktop program: global hot keys
// (passive key grabs on the root window), button grabs, raw key, button and
// motion watching, and synthetic keys, moves and clicks.
//
// Keys are named by the program's virtual key codes, which are key
// positions: each code maps to an XKB key name (AC01 is the key right of
// Caps Lock) and through the server's key names to an X keycode, so a code
// means the same key on every layout; the character it types is the
// layout's. Modifier masks and event flag words are the program's own
// (constants below) and are mapped onto the server's modifier mapping.
//
// Backends: XCB (input_xcb.cpp: xcb, xcb-xtest, xcb-xinput, xcb-xkb) and a
// synthetic one for tests (input_synthetic.cpp) that records every call and
// replays scripted events. Calls are made on the main thread unless a
// comment says otherwise; events reach the callback on the layer's own
// input thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zem::input {

// Hot-key modifier masks.
constexpr uint32_t kMaskCommand = 0x100;
constexpr uint32_t kMaskShift = 0x200;
constexpr uint32_t kMaskOption = 0x800;
constexpr uint32_t kMaskControl = 0x1000;

// Event flag words (posted keys, recorded keys); other bits are ignored.
constexpr uint32_t kFlagCapsLock = 0x10000;
constexpr uint32_t kFlagShift = 0x20000;
constexpr uint32_t kFlagControl = 0x40000;
constexpr uint32_t kFlagOption = 0x80000;
constexpr uint32_t kFlagCommand = 0x100000;

// A key the program has no virtual code for is reported as this bit with
// the X keycode in the low bits.
constexpr uint32_t kUnmappedKeyBit = 0x8000;
// The fn key: a virtual code without any X key.
constexpr int kMacCodeFn = 63;

// ---- Key positions (pure tables, any thread) ----

// The XKB key name of a virtual key code, null for a code without a key
// (fn, unknown codes).
const char* KeyNameOfMacCode(int macCode);
// The virtual key code of an XKB key name, -1 when none.
int MacCodeOfKeyName(const std::string& name);
// The keycode of an XKB key name in the evdev numbering that Xvfb and Xorg
// use (AC01 = 38), 0 when the name is not in it. The synthetic backend's
// keyboard and the fallback of a server without XKB.
uint32_t EvdevKeycodeOfKeyName(const std::string& name);
// Every virtual key code that has a key name, ascending.
std::vector<int> MappedMacCodes();

// ---- Events ----

enum class InputEventKind {
    HotKey,      // a grabbed key combination was pressed (id set)
    RawKeyDown,  // raw events (keycode or button set)
    RawKeyUp,
    RawButtonDown,  // x, y: the pointer when the event was read
    RawButtonUp,
    RawMotion,   // x, y: the newest pointer position, root coordinates
    ButtonDown,  // a grabbed button (button, x, y set)
    ButtonUp,
};

struct InputEvent {
    InputEventKind kind = InputEventKind::HotKey;
    int id = 0;             // hot-key id
    uint32_t xKeycode = 0;  // raw keys
    uint32_t macCode = 0;   // raw keys: virtual code or kUnmappedKeyBit | keycode
    int button = 0;         // X button number (1 left, 2 middle, 3 right, ...)
    int32_t x = 0;          // root coordinates, pixels, y down
    int32_t y = 0;
    uint32_t modifierState = 0;  // the server's modifier state at the event
};

// Pointer buttons of PostMouseButton.
constexpr int kButtonLeft = 0;
constexpr int kButtonMiddle = 1;
constexpr int kButtonRight = 2;

class IInputLayer {
public:
    virtual ~IInputLayer() = default;

    // False when no display server could be reached; every other call then
    // answers false or does nothing.
    virtual bool Available() const = 0;

    // The receiver of events. It runs on the input thread and must only
    // queue (post to the main thread). Raw motion is coalesced: one event
    // with the newest position per batch. Null stops delivery.
    virtual void SetEventCallback(std::function<void(const InputEvent&)> callback) = 0;
    // Further receivers beside the callback, under the same rules (input
    // thread, queue only): every event goes to each. Answers a token above
    // 0 for RemoveEventListener; after it returns the listener is not
    // called again.
    virtual int AddEventListener(std::function<void(const InputEvent&)> listener) = 0;
    virtual void RemoveEventListener(int token) = 0;

    // Grabs the key combination on the root window with every combination
    // of Caps Lock and Num Lock added; presses arrive as HotKey events with
    // `id`. A press while the same combination is still held (auto-repeat)
    // is not reported. False when the code has no key on this server
    // (`*why` says so) or when another program holds the combination; no
    // grab is left behind then. A new grab with a used id replaces it.
    virtual bool GrabHotKey(int id, int macCode, uint32_t mask, std::string* why = nullptr) = 0;
    virtual void UngrabHotKey(int id) = 0;

    // Passive grab of an X button on the root window, any modifiers; false
    // when another program holds it.
    virtual bool GrabButton(int xButton) = 0;
    virtual void UngrabButton(int xButton) = 0;

    // Raw event watching; each caller switches its kinds on and off, a
    // kind stays on while any caller wants it.
    virtual void WatchRawKeys(bool on) = 0;
    virtual void WatchRawButtons(bool on) = 0;
    virtual void WatchRawMotion(bool on) = 0;

    // Posts one key event. For a modifier key only that key; for any other
    // key the modifiers are first brought to what `flags` names (Caps Lock
    // by toggling the lock), then the key, then the modifiers changed for
    // this event are put back. False when the code has no key here (fn).
    virtual bool PostKey(int macCode, bool down, uint32_t flags) = 0;
    // Root coordinates (origin at the root window's top left, y down).
    virtual bool PostMouseMove(int32_t x, int32_t y) = 0;
    // button: kButtonLeft, kButtonMiddle, kButtonRight.
    virtual bool PostMouseButton(int32_t x, int32_t y, int button, bool down) = 0;
    virtual bool PointerPosition(int32_t& x, int32_t& y) = 0;
    // Wheel turns in pixels: vertical > 0 scrolls up (X button 4), < 0 down
    // (5); horizontal > 0 left (6), < 0 right (7). One click per 40
    // pixels, rounded, at least one for a value not 0.
    virtual bool PostScroll(int32_t vertical, int32_t horizontal) = 0;
    // Types UTF-8 text: each character as a press and release of its
    // keysym, bound to a spare keycode (one without any keysym). Main
    // thread. The bindings stay after the call, since a busy program reads
    // a changed mapping only when it comes to the events; a spare keycode
    // is bound anew when it is the longest unused, and all are emptied
    // when the layer goes. False when nothing could be typed.
    virtual bool PostText(const std::string& utf8) = 0;

    // The virtual code of an X keycode, kUnmappedKeyBit | keycode without one.
    virtual uint32_t MacCodeOfXKeycode(uint32_t xKeycode) = 0;
};

// The X display `display` (null: DISPLAY). Never null; Available() is
// false without a server.
std::unique_ptr<IInputLayer> OpenXcbInput(const char* display = nullptr);

// ---- Synthetic backend ----

// What the synthetic backend was asked to do, in order, as text:
//   "grab ID KEYCODE MODS"  one per lock variant (MODS the X modifier bits)
//   "ungrab ID"   "button-grab B"   "button-ungrab B"
//   "key KEYCODE down|up"   "move X Y"   "button B down|up X Y"
//   "scroll XBUTTON CLICKS"   "text KEYSYM" (hexadecimal, per character)
class SyntheticInput final : public IInputLayer {
public:
    SyntheticInput();
    ~SyntheticInput() override;

    // A key combination another program holds: grabs of it fail.
    void HoldElsewhere(int macCode, uint32_t mask);
    // Takes a key off the keyboard (its code then has no keycode).
    void RemoveKey(int macCode);
    // Keys held down as if by the user (the modifiers PostKey restores).
    void SetHeld(int macCode, bool down);
    void SetCapsLock(bool on);
    void SetPointer(int32_t x, int32_t y);
    // A button another program holds: grabs of it fail.
    void HoldButtonElsewhere(int xButton, bool held = true);
    // Active button grabs, ascending.
    std::vector<int> GrabbedButtons() const;
    // Replays an event to the callback and the listeners on the calling
    // thread; a HotKey event goes through the same auto-repeat rule as the
    // XCB backend's.
    void Inject(const InputEvent& event);
    // A release of the hot key `id` (ends its held state).
    void InjectHotKeyRelease(int id);

    const std::vector<std::string>& Log() const { return m_log; }
    void ClearLog() { m_log.clear(); }
    // Active hot-key grabs: id -> (keycode, mask).
    std::vector<int> GrabbedIds() const;
    int RawWatchers(InputEventKind kind) const;

    bool Available() const override { return true; }
    void SetEventCallback(std::function<void(const InputEvent&)> callback) override;
    int AddEventListener(std::function<void(const InputEvent&)> listener) override;
    void RemoveEventListener(int token) override;
    bool GrabHotKey(int id, int macCode, uint32_t mask, std::string* why = nullptr) override;
    void UngrabHotKey(int id) override;
    bool GrabButton(int xButton) override;
    void UngrabButton(int xButton) override;
    void WatchRawKeys(bool on) override;
    void WatchRawButtons(bool on) override;
    void WatchRawMotion(bool on) override;
    bool PostKey(int macCode, bool down, uint32_t flags) override;
    bool PostMouseMove(int32_t x, int32_t y) override;
    bool PostMouseButton(int32_t x, int32_t y, int button, bool down) override;
    bool PointerPosition(int32_t& x, int32_t& y) override;
    bool PostScroll(int32_t vertical, int32_t horizontal) override;
    bool PostText(const std::string& utf8) override;
    uint32_t MacCodeOfXKeycode(uint32_t xKeycode) override;

private:
    struct State;
    std::unique_ptr<State> m_state;
    std::vector<std::string> m_log;
};

// The process-wide layer the desktop program uses: OpenXcbInput() on first
// use. ReplaceInput installs another (tests); null reopens on next use.
// Main thread.
IInputLayer& Input();
void ReplaceInput(std::unique_ptr<IInputLayer> layer);

}  // namespace zem::input
