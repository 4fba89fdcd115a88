#pragma once
// The mouse tools of the controller: click rings drawn around the pointer
// in a click-through overlay, the extra mouse buttons typed as key strokes,
// the emulated middle click and the reversed wheel.
//
// On X the system-wide click and move monitors are the input layer's raw
// button and motion events on the root window (copies: the click still
// reaches the window under the pointer). The fourth and higher buttons are
// passive grabs on the root, so the program under the pointer never sees
// them while they are typed as keys. The wheel cannot be rewritten by an
// X client: reversal is the driver's natural-scrolling property on every
// mouse that has it, and the wheel speed is not built.
//
// Everything here runs on the main thread; the input layer's events are
// posted there. No Qt: the overlay and the timers are reached through
// MouseEffectsCalls.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zem::input {
class IInputLayer;
class IPointerDevices;
struct InputEvent;
}  // namespace zem::input

namespace screnvo {

// Ring kinds, the index of every per-kind array: the left, right and
// middle buttons and the shortcut effect.
constexpr int kEffectLeft = 0;
constexpr int kEffectRight = 1;
constexpr int kEffectCentre = 2;
constexpr int kEffectShortcut = 3;
constexpr int kEffectKinds = 4;

struct EffectColor {
    float red;
    float green;
    float blue;
};
constexpr int kEffectColorRows = 8;
constexpr int kEffectSpeedRows = 5;
constexpr int kEffectSizeRows = 5;
// Black, red, yellow, magenta, green, cyan, blue, white.
extern const EffectColor kEffectColorTable[kEffectColorRows];
// The redraw count at which a ring ends (m_SpeedCount), slowest first.
extern const int32_t kEffectSpeedCount[kEffectSpeedRows];
// The final ring diameter as a share of the overlay's side (m_SizeRadius).
extern const double kEffectSizeRadius[kEffectSizeRows];

// The table rows the settings choose for a kind. A row outside its table
// (a damaged settings file) reads as the kind's default row.
int EffectColorRow(int kind);
int EffectSpeedRow(int kind);
int EffectSizeRow(int kind);

// The overlay's side while a button is held and while a ring grows.
constexpr int kOverlayHeldSide = 20;
constexpr int kOverlayRingSide = 400;
constexpr int kRingLineWidth = 10;
constexpr int kFrameTimerMs = 16;
constexpr int kEffectTimerMs = 10;
constexpr int kClickTimerMs = 500;

// One ellipse to stroke, in the view's coordinates.
struct RingStroke {
    int kind;
    double x;
    double y;
    double width;
    double height;
    EffectColor color;
    float alpha;
    double lineWidth;
};

// What the rings ask of their view.
struct ClickRingsCalls {
    // Resizes the overlay to side x side about its centre (each coordinate
    // truncated) and displays it at once.
    std::function<void(int side)> setFrameSide;
    // Starts (true) or stops the repeating frame timer, whose ticks call
    // onTimer().
    std::function<void(bool run)> frameTimer;
    // Marks the view for redrawing.
    std::function<void()> needsDisplay;
};

// The state of the overlay's view (TransparentView): per kind whether the
// button is held, the ring's redraw count and whether it is busy.
class CClickRings {
public:
    explicit CClickRings(ClickRingsCalls calls);

    // A press (pressed true) or release of kind 0..3; a press while the
    // kind is held is taken as a release. Other kinds are ignored.
    void setClick(int kind, bool pressed);
    void startTimer(int kind);
    void stopTimer(int kind);
    bool isBusy() const;
    void onTimer();
    // One redraw of a W x H view: advances each released ring by one and
    // answers what to stroke, kinds in order (advance, then strokes).
    std::vector<RingStroke> draw(double width, double height);
    // The two halves of draw, for a view that must know the next strokes
    // before it paints them (a window cut to their shape).
    void advance();
    std::vector<RingStroke> strokes(double width, double height) const;
    bool frameTimerRunning() const { return m_TimerRunning; }

    uint8_t m_OnStat[kEffectKinds] = {};
    int32_t m_ClickCount[kEffectKinds] = {};
    uint8_t m_Busy[kEffectKinds] = {};

private:
    ClickRingsCalls m_Calls;
    bool m_TimerRunning = false;
};

// The overlay window as the controller holds it.
class IMouseOverlay {
public:
    virtual ~IMouseOverlay() = default;
    virtual CClickRings& rings() = 0;
    // Moves the overlay so that its centre is at (x, y), root coordinates.
    virtual void moveCentreTo(int32_t x, int32_t y) = 0;
};

struct MouseEffectsCalls {
    // Queues fn on the main thread; any thread.
    std::function<void(std::function<void()>)> postToMainThread;
    // Dialogs shown now (g_DialogCount).
    std::function<int()> dialogCount;
    // Creates the overlay centred at (x, y) in front of every window.
    std::function<std::unique_ptr<IMouseOverlay>(int32_t x, int32_t y)> openOverlay;
    // Whether (x, y) lies on one of the program's own windows, the overlay
    // left out.
    std::function<bool(int32_t x, int32_t y)> overOwnWindow;
    // A repeating timer on the main thread; answers an id above 0.
    std::function<int(int periodMs, std::function<void()> tick)> startTimer;
    std::function<void(int id)> stopTimer;
};

// X buttons: 8 is the fourth button; 9 to 15 the fifth and higher.
constexpr int kFirstMappedButton = 8;
constexpr int kLastMappedButton = 15;

class CMouseEffects {
public:
    // `input` and `devices` (null: no wheel reversal) must outlive this
    // object.
    CMouseEffects(MouseEffectsCalls calls, zem::input::IInputLayer& input, zem::input::IPointerDevices* devices);
    // Puts the reversed devices back, frees the buttons and the watching.
    ~CMouseEffects();
    CMouseEffects(const CMouseEffects&) = delete;
    CMouseEffects& operator=(const CMouseEffects&) = delete;

    // Click watching on (the effects are on) or off.
    void setMouseClickMonitor(bool on);
    void setMouseMoveMonitor(bool on);
    bool clickMonitorOn() const { return m_ClickMonitor; }
    // One click of each kind; `down` for a press. globalMouseOther acts
    // for the middle button (X button 2) only.
    void globalMouseLeft(bool down);
    void globalMouseRight(bool down);
    void globalMouseOther(int xButton, bool down);
    // Moves the overlay to the pointer.
    void globalMouseMove(int32_t x, int32_t y);

    void mouseWindowStart();
    void mouseWindowEnd();
    IMouseOverlay* mouseWindow() { return m_MouseWindow.get(); }
    void startEffectTimer();
    void stopEffectTimer();
    void onEffectTimer();
    bool effectTimerRunning() const { return m_EffectTimer != 0; }
    // The shortcut effect (the hot-key function): a ring at once.
    void showShortcutEffect();

    // The emulated middle click, 0.5 s after the start; a start while one
    // waits does nothing.
    void startClickTimer();
    void stopClickTimer();
    void onClickTimer();
    bool clickTimerRunning() const { return m_ClickTimer != 0; }

    // Applies Basic_UseMouseButton and Basic_ReverseWheel, each on its own
    // (launch and after the preferences).
    void evaluate();
    // Grabs buttons 8..15 (all or none); false when another program holds
    // one of them, which leaves the mouse unchanged.
    bool setButtonMapping(bool on);
    bool buttonMappingOn() const { return m_ButtonsGrabbed; }
    // Natural scrolling on every mouse that has it (never on a device with
    // finger scrolling), each one's value remembered and put back when off.
    void setReverseWheel(bool on);
    // "on", "off" or "not available" (no device has the property).
    std::string wheelState();

    // An input-layer event on the main thread (the listener posts here).
    void onInputEvent(const zem::input::InputEvent& e);

private:
    void globalMouse(int kind, bool down);

    MouseEffectsCalls m_Calls;
    zem::input::IInputLayer& m_Input;
    zem::input::IPointerDevices* m_Devices;
    int m_Listener = 0;
    std::shared_ptr<bool> m_Alive = std::make_shared<bool>(true);
    // Newest raw pointer position not yet handled (coalesced moves).
    std::shared_ptr<std::atomic<int64_t>> m_PendingMove = std::make_shared<std::atomic<int64_t>>(-1);

    bool m_ClickMonitor = false;
    bool m_MoveMonitor = false;
    std::unique_ptr<IMouseOverlay> m_MouseWindow;  // g_MouseWindow
    int m_EffectTimer = 0;                         // m_100mSecTimer
    int m_ClickTimer = 0;
    bool m_ButtonsGrabbed = false;
    // Devices whose natural scrolling we turned on -> their earlier value.
    std::map<int, bool> m_Reversed;
};

}  // namespace screnvo
