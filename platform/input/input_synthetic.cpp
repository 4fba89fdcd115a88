// The synthetic input layer: an evdev keyboard with the modifiers where
// Xvfb has them (Alt on Mod1, Num Lock on Mod2, Super on Mod4), grabs and
// posted events written to a log, events replayed by the test.

#include <cstdio>
#include <map>
#include <set>

#include "InputDetail.h"
#include "InputLayer.h"

namespace zem::input {

using namespace detail;

// All the layer's mutable state. Callers speak in Mac key codes; held, grabs and elsewhere store X
// keycodes, translated through keys on the way in. Nothing here takes a lock, and events are
// delivered on the stack of whoever calls Inject.
struct SyntheticInput::State {
    KeyTable keys;
    ModifierMap mods;
    std::set<uint32_t> held;
    bool capsOn = false;
    int32_t pointerX = 0;
    int32_t pointerY = 0;
    std::function<void(const InputEvent&)> callback;
    std::map<int, std::pair<uint32_t, uint16_t>> grabs;  // id -> keycode, X modifiers
    std::set<std::pair<uint32_t, uint16_t>> elsewhere;
    // Ids whose press was delivered and not yet released. Inject uses it to swallow repeats.
    std::set<int> heldHotKeys;
    std::set<int> buttons;
    std::set<int> buttonsElsewhere;
    std::map<int, std::function<void(const InputEvent&)>> listeners;
    int nextListener = 1;
    // Counts, not flags, so several watchers can overlap and one leaving does not switch off the
    // others.
    int rawKeys = 0;
    int rawButtons = 0;
    int rawMotion = 0;
};

SyntheticInput::SyntheticInput() : m_state(std::make_unique<State>())
{
    State& s = *m_state;
    // Has to come first: the modifier keycodes below are read out of this table.
    s.keys.FillFromEvdev();
    // The three arrays run in parallel, in the order Shift, Control, Alt, Super. Bit 2 is skipped
    // because X uses it for Lock.
    const uint16_t bits[kModifierCount] = {1, 4, 8, 64};
    const int press[kModifierCount] = {56, 59, 58, 55};
    const int other[kModifierCount] = {60, 62, 61, 54};
    for (int m = 0; m < kModifierCount; ++m) {
        s.mods.bit[m] = bits[m];
        s.mods.pressKeycode[m] = s.keys.macToX[press[m]];
        // Both the left and right key count as members, while a synthesized press uses just the
        // one in pressKeycode.
        s.mods.members[m] = {s.keys.macToX[press[m]], s.keys.macToX[other[m]]};
    }
    s.mods.numLockBit = 16;
    s.mods.capsKeycode = s.keys.macToX[57];
}

// Defined here because State must be a complete type where the unique_ptr destroys it.
SyntheticInput::~SyntheticInput() = default;

void SyntheticInput::HoldElsewhere(int macCode, uint32_t mask)
{
    if (macCode < 0 || macCode >= 128) return;
    // Translated exactly as in GrabHotKey, so the pairs compare equal there. A grab already taken
    // is not affected.
    m_state->elsewhere.insert({m_state->keys.macToX[macCode], XModifiersOfMask(mask, m_state->mods)});
}

// Zero means the keyboard lacks the key: a later GrabHotKey fails and SetHeld does nothing.
// Existing grabs keep the keycode they stored.
void SyntheticInput::RemoveKey(int macCode)
{
    if (macCode >= 0 && macCode < 128) m_state->keys.macToX[macCode] = 0;
}

// Changes what the next PostKey plans from, without logging or delivering anything.
void SyntheticInput::SetHeld(int macCode, bool down)
{
    if (macCode < 0 || macCode >= 128 || !m_state->keys.macToX[macCode]) return;
    if (down)
        m_state->held.insert(m_state->keys.macToX[macCode]);
    else
        m_state->held.erase(m_state->keys.macToX[macCode]);
}

void SyntheticInput::SetCapsLock(bool on) { m_state->capsOn = on; }

void SyntheticInput::SetPointer(int32_t x, int32_t y)
{
    m_state->pointerX = x;
    m_state->pointerY = y;
}

// Only hot keys are filtered; other kinds go through whatever is grabbed or watched. With id 3
// grabbed, two injections deliver one event, and a third gets through only after
// InjectHotKeyRelease(3).
void SyntheticInput::Inject(const InputEvent& event)
{
    if (event.kind == InputEventKind::HotKey) {
        if (!m_state->grabs.count(event.id)) return;
        if (!m_state->heldHotKeys.insert(event.id).second) return;
    }
    if (m_state->callback) m_state->callback(event);
    // A copy: a listener may remove itself.
    const auto listeners = m_state->listeners;
    // Because of the copy, a listener removed by an earlier one still receives this event.
    for (const auto& [token, listener] : listeners) listener(event);
}

void SyntheticInput::HoldButtonElsewhere(int xButton, bool held)
{
    if (held)
        m_state->buttonsElsewhere.insert(xButton);
    else
        m_state->buttonsElsewhere.erase(xButton);
}

std::vector<int> SyntheticInput::GrabbedButtons() const
{
    return std::vector<int>(m_state->buttons.begin(), m_state->buttons.end());
}

// Only rearms the id; receivers get no release event.
void SyntheticInput::InjectHotKeyRelease(int id) { m_state->heldHotKeys.erase(id); }

std::vector<int> SyntheticInput::GrabbedIds() const
{
    std::vector<int> ids;
    for (const auto& [id, grab] : m_state->grabs) ids.push_back(id);
    return ids;
}

// Down and up share one count, as they are watched together.
int SyntheticInput::RawWatchers(InputEventKind kind) const
{
    switch (kind) {
    case InputEventKind::RawKeyDown:
    case InputEventKind::RawKeyUp: return m_state->rawKeys;
    case InputEventKind::RawButtonDown:
    case InputEventKind::RawButtonUp: return m_state->rawButtons;
    case InputEventKind::RawMotion: return m_state->rawMotion;
    default: return 0;
    }
}

void SyntheticInput::SetEventCallback(std::function<void(const InputEvent&)> callback)
{
    m_state->callback = std::move(callback);
}

bool SyntheticInput::GrabHotKey(int id, int macCode, uint32_t mask, std::string* why)
{
    // Comes before the checks, so a failed attempt also leaves the id without its earlier grab.
    UngrabHotKey(id);
    const uint32_t keycode = macCode >= 0 && macCode < 128 ? m_state->keys.macToX[macCode] : 0;
    if (!keycode) {
        if (why) *why = "no key for code " + std::to_string(macCode);
        return false;
    }
    const uint16_t mods = XModifiersOfMask(mask, m_state->mods);
    if (m_state->elsewhere.count({keycode, mods})) {
        if (why) *why = "held by another program";
        return false;
    }
    // One log line per lock variant, while the grab itself is stored once with the plain
    // modifiers.
    for (uint16_t v : LockVariants(mods, m_state->mods))
        m_log.push_back("grab " + std::to_string(id) + " " + std::to_string(keycode) + " " + std::to_string(v));
    m_state->grabs[id] = {keycode, mods};
    return true;
}

void SyntheticInput::UngrabHotKey(int id)
{
    if (m_state->grabs.erase(id)) m_log.push_back("ungrab " + std::to_string(id));
    // Otherwise a new grab under the same id would have its first press taken for a repeat.
    m_state->heldHotKeys.erase(id);
}

int SyntheticInput::AddEventListener(std::function<void(const InputEvent&)> listener)
{
    // Tokens are not reused, so removing an old one cannot hit a newer listener.
    const int token = m_state->nextListener++;
    m_state->listeners[token] = std::move(listener);
    return token;
}

void SyntheticInput::RemoveEventListener(int token) { m_state->listeners.erase(token); }

// Grabbing a button twice succeeds and logs twice, but one UngrabButton releases it.
bool SyntheticInput::GrabButton(int xButton)
{
    if (m_state->buttonsElsewhere.count(xButton)) return false;
    m_state->buttons.insert(xButton);
    m_log.push_back("button-grab " + std::to_string(xButton));
    return true;
}

void SyntheticInput::UngrabButton(int xButton)
{
    if (m_state->buttons.erase(xButton)) m_log.push_back("button-ungrab " + std::to_string(xButton));
}

// Stops at zero: an extra off is ignored, and two ons followed by one off leave 1.
void SyntheticInput::WatchRawKeys(bool on) { m_state->rawKeys += on ? 1 : (m_state->rawKeys > 0 ? -1 : 0); }
void SyntheticInput::WatchRawButtons(bool on) { m_state->rawButtons += on ? 1 : (m_state->rawButtons > 0 ? -1 : 0); }
void SyntheticInput::WatchRawMotion(bool on) { m_state->rawMotion += on ? 1 : (m_state->rawMotion > 0 ? -1 : 0); }

bool SyntheticInput::PostKey(int macCode, bool down, uint32_t flags)
{
    const uint32_t keycode = PostedKeycode(macCode, m_state->keys);
    if (!keycode) return false;
    State& s = *m_state;
    // Each step is applied to held and capsOn as it is logged, so the next PostKey plans from the
    // keyboard this one left.
    for (const KeyStep& step :
         PlanPostKey(keycode, down, flags, IsModifierMacCode(macCode), s.mods, s.held, s.capsOn)) {
        m_log.push_back("key " + std::to_string(step.keycode) + (step.down ? " down" : " up"));
        if (step.down)
            s.held.insert(step.keycode);
        else
            s.held.erase(step.keycode);
        // Caps Lock toggles on the press alone, so a full press and release flips it once.
        if (step.keycode == s.mods.capsKeycode && step.down) s.capsOn = !s.capsOn;
    }
    return true;
}

bool SyntheticInput::PostMouseMove(int32_t x, int32_t y)
{
    SetPointer(x, y);
    m_log.push_back("move " + std::to_string(x) + " " + std::to_string(y));
    return true;
}

bool SyntheticInput::PostMouseButton(int32_t x, int32_t y, int button, bool down)
{
    SetPointer(x, y);
    // The button number is logged as passed in, not as an X button.
    m_log.push_back("button " + std::to_string(button) + (down ? " down " : " up ") + std::to_string(x) + " " +
                    std::to_string(y));
    return true;
}

bool SyntheticInput::PointerPosition(int32_t& x, int32_t& y)
{
    x = m_state->pointerX;
    y = m_state->pointerY;
    return true;
}

bool SyntheticInput::PostScroll(int32_t vertical, int32_t horizontal)
{
    // The sign picks the X wheel button and ScrollClicks gives the count. A zero axis logs
    // nothing, yet the call still succeeds.
    if (vertical != 0)
        m_log.push_back("scroll " + std::to_string(vertical > 0 ? 4 : 5) + " " +
                        std::to_string(detail::ScrollClicks(vertical)));
    if (horizontal != 0)
        m_log.push_back("scroll " + std::to_string(horizontal > 0 ? 6 : 7) + " " +
                        std::to_string(detail::ScrollClicks(horizontal)));
    return true;
}

bool SyntheticInput::PostText(const std::string& utf8)
{
    const std::vector<uint32_t> syms = detail::KeysymsOfText(utf8);
    for (uint32_t sym : syms) {
        // Room enough: a 32-bit value takes at most 8 hex digits plus the terminator. Keysym 0x41
        // is logged as "text 41".
        char hex[16];
        std::snprintf(hex, sizeof(hex), "%x", sym);
        m_log.push_back(std::string("text ") + hex);
    }
    // Text that yields no keysyms counts as a failure.
    return !syms.empty();
}

uint32_t SyntheticInput::MacCodeOfXKeycode(uint32_t xKeycode) { return m_state->keys.MacOf(xKeycode); }

}  // namespace zem::input
