// Click rings, extra buttons as keys, the emulated middle click and the
// reversed wheel.

#include "MouseEffects.h"

#include "InputLayer.h"
#include "PointerDevices.h"
#include "ScrenvoState.h"

namespace screnvo {

namespace {

// The settings' defaults per kind (L, R, C, S): blue, red, green and
// yellow rings; S fastest to read as a quick flash, larger.
constexpr int kDefaultColor[kEffectKinds] = {1, 6, 4, 2};
// These are rows of kEffectSpeedCount, not counts: row 2 ends a ring at 20 redraws, row 0 at 60.
constexpr int kDefaultSpeed[kEffectKinds] = {2, 2, 2, 0};
// Rows of kEffectSizeRadius: row 2 is 0.2 of the overlay's side, row 4 is 0.6.
constexpr int kDefaultSize[kEffectKinds] = {2, 2, 2, 4};

int RowOr(int32_t row, int rows, int fallback) { return row >= 0 && row < rows ? row : fallback; }

bool ValidKind(int kind) { return kind >= 0 && kind < kEffectKinds; }

// Coalesced pointer positions: x in the high half, y in the low.
int64_t PackPoint(int32_t x, int32_t y) { return (int64_t(uint32_t(x)) << 32) | uint32_t(y); }

}  // namespace

// The default rows 1, 6, 4 and 2 give red for left, blue for right, green for middle and yellow
// for the shortcut.
const EffectColor kEffectColorTable[kEffectColorRows] = {
    {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 0, 1}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}, {1, 1, 1},
};
const int32_t kEffectSpeedCount[kEffectSpeedRows] = {60, 30, 20, 15, 10};
// On the 400-wide ring overlay, 0.2 ends at a diameter of 80 and 0.6 at 240.
const double kEffectSizeRadius[kEffectSizeRows] = {0.1, 0.15, 0.2, 0.3, 0.6};

// Only the stored row is checked here. The kind indexes the arrays directly and must be 0 to 3.
int EffectColorRow(int kind) { return RowOr(g_Screnvo.Effect.Color[kind], kEffectColorRows, kDefaultColor[kind]); }
int EffectSpeedRow(int kind) { return RowOr(g_Screnvo.Effect.Speed[kind], kEffectSpeedRows, kDefaultSpeed[kind]); }
int EffectSizeRow(int kind) { return RowOr(g_Screnvo.Effect.Size[kind], kEffectSizeRows, kDefaultSize[kind]); }

// ---- The rings ----

CClickRings::CClickRings(ClickRingsCalls calls) : m_Calls(std::move(calls)) {}

// A press sets the count to 1, which stays there while the button is held. A release only clears
// the held mark; the frame timer started by the press then carries the ring to its end. A release
// without a press leaves the count at 0, so nothing is drawn.
void CClickRings::setClick(int kind, bool pressed)
{
    if (!ValidKind(kind)) return;
    if (pressed && !m_OnStat[kind]) {
        m_OnStat[kind] = 1;
        m_ClickCount[kind] = 1;
        // The held mark and count are set before the resize, because the resize displays at once
        // and must already show the dot.
        if (m_Calls.setFrameSide) m_Calls.setFrameSide(kOverlayHeldSide);
        startTimer(kind);
        return;
    }
    // A release, or a second press whose release was lost: the ring grows
    // from the count it has (none when there was no press).
    if (m_Calls.setFrameSide) m_Calls.setFrameSide(kOverlayRingSide);
    // Cleared after the resize, so the display it causes still counts the kind as held and does
    // not advance the ring.
    m_OnStat[kind] = 0;
}

void CClickRings::startTimer(int kind)
{
    // The kinds share one frame timer; the busy marks record which of them still need it.
    m_Busy[kind] = 1;
    if (m_TimerRunning) return;
    m_TimerRunning = true;
    if (m_Calls.frameTimer) m_Calls.frameTimer(true);
}

void CClickRings::stopTimer(int kind)
{
    m_Busy[kind] = 0;
    // Another kind may still be held or growing, so the timer stops only with the last busy one.
    if (isBusy() || !m_TimerRunning) return;
    m_TimerRunning = false;
    if (m_Calls.frameTimer) m_Calls.frameTimer(false);
}

bool CClickRings::isBusy() const
{
    for (uint8_t b : m_Busy)
        if (b) return true;
    return false;
}

void CClickRings::onTimer()
{
    // A tick changes no count. Rings advance in draw, so their length is measured in redraws, not
    // in ticks.
    if (m_Calls.needsDisplay) m_Calls.needsDisplay();
}

std::vector<RingStroke> CClickRings::draw(double width, double height)
{
    advance();
    return strokes(width, height);
}

void CClickRings::advance()
{
    for (int kind = 0; kind < kEffectKinds; ++kind) {
        const int32_t c = m_ClickCount[kind];
        if (c == 0 || m_OnStat[kind]) continue;
        m_ClickCount[kind] = c + 1;
        // Tests the count before the increment, so the full count is still drawn. With 20, the
        // redraws after a release show 2 to 20; the next one resets to 0, strokes nothing for this
        // kind and lets the timer stop.
        if (c >= kEffectSpeedCount[EffectSpeedRow(kind)]) {
            m_ClickCount[kind] = 0;
            stopTimer(kind);
        }
    }
}

std::vector<RingStroke> CClickRings::strokes(double width, double height) const
{
    std::vector<RingStroke> out;
    for (int kind = 0; kind < kEffectKinds; ++kind) {
        const int32_t k = m_ClickCount[kind];
        if (k == 0) continue;
        const EffectColor color = kEffectColorTable[EffectColorRow(kind)];
        // Count 1 is the held dot. A 10-wide line on a 10-wide circle covers a disc 20 across,
        // which just fills the held overlay.
        if (k == 1) {
            out.push_back({kind, (width - 10) / 2, (height - 10) / 2, 10, 10, color, 1.0f, kRingLineWidth});
            continue;
        }
        // Single precision, as the ring's growth and fade were tuned.
        const int32_t n = kEffectSpeedCount[EffectSpeedRow(kind)];
        const float size = static_cast<float>(kEffectSizeRadius[EffectSizeRow(kind)]);
        // Growth and fade are both linear in the count. At k = 10 of n = 20, size 0.2 and a
        // 400-wide view, s is 0.1, so the ring is 40 wide at x = 180 with alpha 0.5. At k = n it
        // has full size and alpha 0.
        const float s = static_cast<float>(k) / static_cast<float>(n) * size;
        const float alpha = static_cast<float>(n - k) / static_cast<float>(n);
        const double w = s * width;
        const double h = s * height;
        out.push_back({kind, (width - w) / 2, (height - h) / 2, w, h, color, alpha, kRingLineWidth});
    }
    return out;
}

// ---- The controller's mouse tools ----

CMouseEffects::CMouseEffects(MouseEffectsCalls calls, zem::input::IInputLayer& input,
                             zem::input::IPointerDevices* devices)
    : m_Calls(std::move(calls)), m_Input(input), m_Devices(devices)
{
    using zem::input::InputEventKind;
    // The listener works on its own copies of these three. It hands `this` on to the posted
    // functions, which use it only after `alive` locks, so a function still queued when the object
    // is gone does nothing.
    auto post = m_Calls.postToMainThread;
    std::weak_ptr<bool> alive = m_Alive;
    auto pending = m_PendingMove;
    m_Listener = m_Input.AddEventListener([this, post, alive, pending](const zem::input::InputEvent& e) {
        if (!post) return;
        switch (e.kind) {
        case InputEventKind::RawMotion:
            // Only the newest position matters: one move waits at a time.
            if (pending->exchange(PackPoint(e.x, e.y)) != -1) return;
            // The value -1 means no move is waiting. Three motions before the main thread gets
            // here cause one post and one move, to the third position.
            post([this, alive, pending] {
                if (!alive.lock()) return;
                const int64_t p = pending->exchange(-1);
                // Going through uint32_t cuts out each half, and the cast to int32_t brings back
                // the sign, so a y of -5 survives the packing.
                if (p != -1) globalMouseMove(int32_t(uint32_t(p >> 32)), int32_t(uint32_t(p)));
            });
            return;
        case InputEventKind::RawButtonDown:
        case InputEventKind::RawButtonUp:
        case InputEventKind::ButtonDown:
        case InputEventKind::ButtonUp:
            // Buttons are not coalesced like motion, since a lost press or release would break the
            // pairing that setClick relies on. The event is copied because it is handled later.
            post([this, alive, e] {
                if (alive.lock()) onInputEvent(e);
            });
            return;
        default: return;
        }
    });
}

CMouseEffects::~CMouseEffects()
{
    // The listener goes first, so no new event is posted while the rest is taken down. The later
    // steps still call the input layer and the devices, which is why both must outlive this
    // object.
    m_Input.RemoveEventListener(m_Listener);
    *m_Alive = false;
    stopClickTimer();
    if (m_EffectTimer) stopEffectTimer();
    mouseWindowEnd();
    setMouseClickMonitor(false);
    setButtonMapping(false);
    setReverseWheel(false);
}

void CMouseEffects::setMouseClickMonitor(bool on)
{
    // The input layer is told only about changes, so repeated calls with the same value do not
    // stack up watches.
    if (on == m_ClickMonitor) return;
    m_ClickMonitor = on;
    m_Input.WatchRawButtons(on);
}

void CMouseEffects::setMouseMoveMonitor(bool on)
{
    if (on == m_MoveMonitor) return;
    m_MoveMonitor = on;
    m_Input.WatchRawMotion(on);
}

void CMouseEffects::globalMouse(int kind, bool down)
{
    if (!g_Screnvo.Basic.Effect || !g_Screnvo.Effect.On[kind]) return;
    if (m_Calls.dialogCount && m_Calls.dialogCount() != 0) return;
    // The overlay exists only around a click. The first event opens it and starts the effect
    // timer, which closes it again when no ring is busy.
    if (!m_MouseWindow) {
        mouseWindowStart();
        startEffectTimer();
    }
    if (m_MouseWindow) m_MouseWindow->rings().setClick(kind, down);
}

void CMouseEffects::globalMouseLeft(bool down) { globalMouse(kEffectLeft, down); }
void CMouseEffects::globalMouseRight(bool down) { globalMouse(kEffectRight, down); }

void CMouseEffects::globalMouseOther(int xButton, bool down)
{
    if (xButton == 2) globalMouse(kEffectCentre, down);
}

void CMouseEffects::globalMouseMove(int32_t x, int32_t y)
{
    // Moves still queued after the overlay has closed are ignored.
    if (m_MouseWindow) m_MouseWindow->moveCentreTo(x, y);
}

void CMouseEffects::mouseWindowStart()
{
    if (m_MouseWindow || !m_Calls.openOverlay) return;
    int32_t x = 0;
    int32_t y = 0;
    m_Input.PointerPosition(x, y);
    m_MouseWindow = m_Calls.openOverlay(x, y);
}

void CMouseEffects::mouseWindowEnd() { m_MouseWindow.reset(); }

void CMouseEffects::startEffectTimer()
{
    // Motion is watched only while the overlay needs to follow the pointer; stopEffectTimer ends
    // the watch.
    setMouseMoveMonitor(true);
    if (m_EffectTimer || !m_Calls.startTimer) return;
    m_EffectTimer = m_Calls.startTimer(kEffectTimerMs, [this] { onEffectTimer(); });
}

void CMouseEffects::stopEffectTimer()
{
    if (m_EffectTimer && m_Calls.stopTimer) m_Calls.stopTimer(m_EffectTimer);
    m_EffectTimer = 0;
    setMouseMoveMonitor(false);
}

void CMouseEffects::onEffectTimer()
{
    // A held button keeps its kind busy, so the overlay stays until the release and the ring's
    // end.
    if (m_MouseWindow && m_MouseWindow->rings().isBusy()) return;
    mouseWindowEnd();
    // This stops the timer from within its own tick, which the stopTimer call has to allow.
    stopEffectTimer();
}

void CMouseEffects::showShortcutEffect()
{
    // Only the shortcut's own switch counts here; Basic.Effect and open dialogs, which globalMouse
    // checks, do not.
    if (!g_Screnvo.Effect.On[kEffectShortcut]) return;
    if (!m_MouseWindow) {
        mouseWindowStart();
        startEffectTimer();
    }
    if (!m_MouseWindow) return;
    // Press and release in a row leave the count at 1 with the kind no longer held, so the ring
    // grows from the next redraw without waiting for a key to come up.
    m_MouseWindow->rings().setClick(kEffectShortcut, true);
    m_MouseWindow->rings().setClick(kEffectShortcut, false);
}

void CMouseEffects::startClickTimer()
{
    if (m_ClickTimer || !m_Calls.startTimer) return;
    m_ClickTimer = m_Calls.startTimer(kClickTimerMs, [this] { onClickTimer(); });
}

void CMouseEffects::stopClickTimer()
{
    if (m_ClickTimer && m_Calls.stopTimer) m_Calls.stopTimer(m_ClickTimer);
    m_ClickTimer = 0;
}

void CMouseEffects::onClickTimer()
{
    // Root coordinates: the click lands where the pointer is, on any
    // display, without a display's height to turn y over.
    int32_t x = 0;
    int32_t y = 0;
    if (m_Input.PointerPosition(x, y)) m_Input.PostMouseButton(x, y, zem::input::kButtonMiddle, true);
    // The position is read again, so the release lands where the pointer is by then.
    if (m_Input.PointerPosition(x, y)) m_Input.PostMouseButton(x, y, zem::input::kButtonMiddle, false);
    // The timer repeats, so stopping it here is what makes the click happen once. It also clears
    // the id, which lets startClickTimer work again.
    stopClickTimer();
}

void CMouseEffects::evaluate()
{
    setButtonMapping(g_Screnvo.Basic.UseMouseButton != 0);
    setReverseWheel(g_Screnvo.Basic.ReverseWheel != 0);
}

// Grabs the whole range or nothing. If button 10 is refused, 8 and 9 are released and
// m_ButtonsGrabbed stays false, so the next evaluate tries again.
bool CMouseEffects::setButtonMapping(bool on)
{
    if (!on) {
        if (m_ButtonsGrabbed)
            for (int b = kFirstMappedButton; b <= kLastMappedButton; ++b) m_Input.UngrabButton(b);
        m_ButtonsGrabbed = false;
        return true;
    }
    if (m_ButtonsGrabbed) return true;
    for (int b = kFirstMappedButton; b <= kLastMappedButton; ++b) {
        if (m_Input.GrabButton(b)) continue;
        // Another program holds it: leave the mouse as it was.
        for (int u = kFirstMappedButton; u < b; ++u) m_Input.UngrabButton(u);
        return false;
    }
    m_ButtonsGrabbed = true;
    return true;
}

void CMouseEffects::setReverseWheel(bool on)
{
    if (!m_Devices) return;
    if (!on) {
        // Each device gets its own earlier value back, so a mouse that already scrolled naturally
        // keeps doing so.
        for (const auto& [id, before] : m_Reversed) m_Devices->SetNaturalScroll(id, before);
        m_Reversed.clear();
        return;
    }
    // The devices are listed on each call, so a mouse plugged in later is picked up the next time
    // this runs with true.
    for (const zem::input::PointerDevice& d : m_Devices->List()) {
        // Touchpads keep their own setting; a device already reversed by
        // us keeps the value it had before.
        if (!d.hasNaturalScroll || d.fingerScrolling || m_Reversed.count(d.id)) continue;
        // Recorded only when the change succeeded, so turning off touches no device that was left
        // alone. The value kept is the one listed before the change.
        if (m_Devices->SetNaturalScroll(d.id, true)) m_Reversed[d.id] = d.naturalScroll;
    }
}

std::string CMouseEffects::wheelState()
{
    // This reports what was done, not the setting: with the setting on but no device changed, the
    // answer is "off" or "not available".
    if (!m_Reversed.empty()) return "on";
    if (m_Devices)
        for (const zem::input::PointerDevice& d : m_Devices->List())
            if (d.hasNaturalScroll && !d.fingerScrolling) return "off";
    return "not available";
}

void CMouseEffects::onInputEvent(const zem::input::InputEvent& e)
{
    using zem::input::InputEventKind;
    switch (e.kind) {
    case InputEventKind::RawButtonDown:
    case InputEventKind::RawButtonUp: {
        // Events posted before the monitor was switched off can still arrive, and they are dropped
        // here.
        if (!m_ClickMonitor) return;
        const bool down = e.kind == InputEventKind::RawButtonDown;
        // Only releases are watched on our own windows: a press there draws
        // nothing, and its release finds no ring to end.
        if (down && m_Calls.overOwnWindow && m_Calls.overOwnWindow(e.x, e.y)) return;
        if (e.button == 1)
            globalMouseLeft(down);
        else if (e.button == 3)
            globalMouseRight(down);
        else
            globalMouseOther(e.button, down);  // the wheel's 4..7 and extra buttons end there
        return;
    }
    case InputEventKind::ButtonDown:
    case InputEventKind::ButtonUp: {
        // A queued event may also arrive after the grabs were released, and must not type a key
        // then.
        if (!m_ButtonsGrabbed || e.button < kFirstMappedButton || e.button > kLastMappedButton) return;
        // Button 8 uses the Button4 settings; 9 to 15 all share the Button5 settings.
        const bool fourth = e.button == kFirstMappedButton;
        const int code = (fourth ? g_Screnvo.Basic.Button4Keycode : g_Screnvo.Basic.Button5Keycode) & 0xFFFF;
        const uint32_t flags = static_cast<uint32_t>(fourth ? g_Screnvo.Basic.Button4Flags
                                                            : g_Screnvo.Basic.Button5Flags);
        // Press and release are passed on separately, so the key stays down as long as the mouse
        // button does.
        m_Input.PostKey(code, e.kind == InputEventKind::ButtonDown, flags);
        return;
    }
    default: return;
    }
}

}  // namespace screnvo
