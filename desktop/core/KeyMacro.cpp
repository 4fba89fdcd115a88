// Key macros: the macro file, the two recorders' storing rule, system-wide
// recording from raw key events and timed playback.

#include "KeyMacro.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "DesktopFolder.h"
#include "ScrenvoState.h"
#include "SettingsFile.h"
#include "winport.h"

namespace screnvo {

namespace {

using zem::input::InputEvent;
using zem::input::InputEventKind;

// Virtual codes of the modifier keys: right command 54, command, shift,
// caps lock, option, control, right shift, right option, right control 62.
constexpr uint32_t kFirstModifierCode = 54;
constexpr uint32_t kLastModifierCode = 62;
constexpr uint32_t kCapsLockCode = 57;
// Indexed by code minus 54: code 56 reads entry 2, shift, and code 62 reads entry 8, control. Left
// and right keys share one flag, so a flag alone does not tell which side is down.
constexpr uint32_t kFlagOfModifierCode[] = {
    zem::input::kFlagCommand,  zem::input::kFlagCommand, zem::input::kFlagShift,
    zem::input::kFlagCapsLock, zem::input::kFlagOption,  zem::input::kFlagControl,
    zem::input::kFlagShift,    zem::input::kFlagOption,  zem::input::kFlagControl,
};
// A flags-changed event arms a recording only with both of these up.
constexpr uint32_t kArmBlockingFlags = zem::input::kFlagShift | zem::input::kFlagCommand;

bool IsRecordedModifier(uint32_t code) { return code >= kFirstModifierCode && code <= kLastModifierCode; }

// Translates the masks used for grabbing into event flags; other bits in the mask are dropped.
uint32_t FlagsOfHotKeyMask(uint32_t mask)
{
    uint32_t f = 0;
    if (mask & zem::input::kMaskCommand) f |= zem::input::kFlagCommand;
    if (mask & zem::input::kMaskShift) f |= zem::input::kFlagShift;
    if (mask & zem::input::kMaskOption) f |= zem::input::kFlagOption;
    if (mask & zem::input::kMaskControl) f |= zem::input::kFlagControl;
    return f;
}

// A record read from a file may hold anything: bound what the program
// indexes with, end the name and zero the reserved bytes.
void MakeRecordSafe(tagKeyMacro& m)
{
    m.count = std::min(m.count, kKeyMacroEvents);
    m.name[sizeof m.name - 1] = '\0';
    memset(m.reserved, 0, sizeof m.reserved);
}

}  // namespace

std::string KeyMacroFilePath() { return HomeFolder() + "/.Screnvo_Macro.dat"; }

void initKeyMacro(const std::string& path)
{
    // Covers one record more than the file holds; that extra one is neither loaded nor saved.
    // Names count from 1, so record 0 is given number 1.
    for (int i = 0; i < kKeyMacroCount + 1; ++i) {
        tagKeyMacro& m = g_Screnvo.KeyMacro[i];
        memset(&m, 0, sizeof m);
        snprintf(m.name, sizeof m.name, "マクロ%2d", i + 1);
    }
    // Only whole records are taken: a short file leaves the rest, and a
    // cut record, at their defaults.
    static tagKeyMacro file[kKeyMacroCount];
    const long got = player_detail::ReadFileStart(path, file, sizeof file);
    if (got <= 0) return;
    // Integer division drops a cut record: two and a half records give 2. The read is limited to
    // the size of the array, so the result cannot exceed kKeyMacroCount.
    const long whole = got / static_cast<long>(sizeof(tagKeyMacro));
    for (long i = 0; i < whole; ++i) {
        g_Screnvo.KeyMacro[i] = file[i];
        MakeRecordSafe(g_Screnvo.KeyMacro[i]);
    }
}

// The records are written as raw memory, so the layout of tagKeyMacro is the file format: changing
// a field's size or order makes existing files read wrongly.
void saveKeyMacro(const std::string& path)
{
    for (int i = 0; i < kKeyMacroCount; ++i)
        memset(g_Screnvo.KeyMacro[i].reserved, 0, sizeof g_Screnvo.KeyMacro[i].reserved);
    player_detail::ReplaceFile(path, g_Screnvo.KeyMacro, sizeof(tagKeyMacro) * kKeyMacroCount);
}

// Appends one event at index count and answers false, storing nothing, when the buffer is full or
// a release comes first.
bool StoreMacroEvent(tagKeyMacro& buf, uint8_t (&keyFlags)[256], MacroKeyEvent kind, uint32_t code, uint32_t flags,
                     uint32_t timeMs)
{
    const uint32_t n = buf.count;
    uint32_t down = 1;
    switch (kind) {
    case MacroKeyEvent::Down:
        if (n >= kKeyMacroEvents) return false;
        break;
    case MacroKeyEvent::Up:
        // A release before any press belongs to a key pressed before the
        // recording began.
        if (n < 1 || n >= kKeyMacroEvents) return false;
        down = 0;
        break;
    case MacroKeyEvent::FlagsChanged:
        if (n >= kKeyMacroEvents) return false;
        if (code < 256) {
            // A flags change is not given a direction, so it is worked out by toggling: the first
            // event for code 56 stores down 1, the second 0. The caller must therefore zero
            // keyFlags when a recording starts. Codes of 256 and above have no toggle and are
            // stored as releases.
            keyFlags[code] = keyFlags[code] ? 0 : 1;
            down = keyFlags[code];
        } else {
            down = 0;
        }
        break;
    }
    buf.keycode[n] = code & 0xffff;
    buf.flags[n] = flags;
    buf.down[n] = down;
    buf.time_ms[n] = timeMs;
    buf.count = n + 1;
    return true;
}

// ---- Modifier state ----

void MacroModifierState::assumeHeld(uint32_t flags) { m_assumed |= flags & ~zem::input::kFlagCapsLock; }

// The caps lock state is kept, since the lock outlasts a single recording.
void MacroModifierState::clear()
{
    m_held = 0;
    m_assumed = 0;
}

// Each modifier has its own bit, code minus 54, so releasing left shift leaves a held right shift
// in force.
void MacroModifierState::update(uint32_t code, bool down)
{
    if (!IsRecordedModifier(code)) return;
    const uint32_t bit = 1u << (code - kFirstModifierCode);
    if (code == kCapsLockCode) {
        // The lock flips on each press.
        if (down && !(m_held & bit)) m_capsLocked = !m_capsLocked;
    }
    if (down) {
        m_held |= bit;
    } else {
        m_held &= ~bit;
        // An assumed flag has no side, so the release of either key of the pair ends it.
        m_assumed &= ~kFlagOfModifierCode[code - kFirstModifierCode];
    }
}

// Joins the assumed flags with those of the keys seen going down. Caps lock reports whether the
// lock is on, not whether its key is held.
uint32_t MacroModifierState::flags() const
{
    uint32_t f = m_assumed;
    for (uint32_t c = kFirstModifierCode; c <= kLastModifierCode; ++c)
        if (c != kCapsLockCode && (m_held & (1u << (c - kFirstModifierCode))))
            f |= kFlagOfModifierCode[c - kFirstModifierCode];
    if (m_capsLocked) f |= zem::input::kFlagCapsLock;
    return f;
}

// ---- Recording and playback ----

CKeyMacro::CKeyMacro(zem::input::IInputLayer& input, KeyMacroCalls calls) : m_Input(input), m_Calls(std::move(calls)) {}

// The timer's function captures this, so the timer must stop before the object goes.
CKeyMacro::~CKeyMacro()
{
    if (m_WatchingRaw) m_Input.WatchRawKeys(false);
    if (m_TimerOn && m_Calls.stopTimer) m_Calls.stopTimer();
}

uint32_t CKeyMacro::now() const { return m_Calls.nowMs ? m_Calls.nowMs() : GetTickCount(); }

void CKeyMacro::statusChanged()
{
    if (m_Calls.setupStatusItem) m_Calls.setupStatusItem();
    if (m_Calls.updateMenu) m_Calls.updateMenu();
}

// Refused during playback; during a recording it empties the buffer and starts afresh. Started
// from the menu it records at once, while from a hot key it waits until shift and command are up,
// so the starting combination stays out of the macro.
void CKeyMacro::startKeyRecord(bool fromShortCut)
{
    if (m_Playing) return;
    // X11 asks no permission to watch raw input: the program is trusted.
    m_RecordArmed = !fromShortCut;
    g_Screnvo.KeyMacro[kKeyMacroBuffer].count = 0;
    memset(m_KeyFlags, 0, sizeof m_KeyFlags);
    m_Modifiers.clear();
    if (fromShortCut) {
        const uint32_t mask = m_Calls.recordHotKeyMask ? m_Calls.recordHotKeyMask()
                                                       : zem::input::kMaskCommand | zem::input::kMaskShift;
        // The hot key's modifiers went down before watching began, so no press was seen for them.
        // Without this, the flags would look clear and the recording would arm too early.
        m_Modifiers.assumeHeld(FlagsOfHotKeyMask(mask));
    }
    if (!m_WatchingRaw) m_Input.WatchRawKeys(true);
    m_WatchingRaw = true;
    m_RecordStartTick = now();
    m_Recording = true;
    statusChanged();
}

void CKeyMacro::onRawKey(const InputEvent& e) { onRawKey(e, now()); }

void CKeyMacro::onRawKey(const InputEvent& e, uint32_t tickMs)
{
    if (!m_Recording) return;
    if (e.kind != InputEventKind::RawKeyDown && e.kind != InputEventKind::RawKeyUp) return;
    const bool down = e.kind == InputEventKind::RawKeyDown;
    const uint32_t code = e.macCode & 0xffff;
    // Unsigned subtraction survives a wrap of the tick counter: start 4294967290 and tick 10 give
    // 16 ms.
    const uint32_t t = tickMs - m_RecordStartTick;
    tagKeyMacro& buf = g_Screnvo.KeyMacro[kKeyMacroBuffer];
    if (IsRecordedModifier(code)) {
        // The modifier state is updated even before arming, because arming depends on it.
        m_Modifiers.update(code, down);
        const uint32_t flags = m_Modifiers.flags();
        if (!m_RecordArmed) {
            // After command and shift, releasing command still leaves shift set; releasing shift
            // arms the recording. That last release is itself not stored.
            if ((flags & kArmBlockingFlags) == 0) m_RecordArmed = true;
            return;
        }
        StoreMacroEvent(buf, m_KeyFlags, MacroKeyEvent::FlagsChanged, code, flags, t);
        return;
    }
    if (!m_RecordArmed) return;
    StoreMacroEvent(buf, m_KeyFlags, down ? MacroKeyEvent::Down : MacroKeyEvent::Up, code, m_Modifiers.flags(), t);
}

// Only the events and their count are copied; the target keeps its name and its keeptiming
// setting.
uint32_t CopyMacroRecording(tagKeyMacro& to)
{
    const tagKeyMacro& buf = g_Screnvo.KeyMacro[kKeyMacroBuffer];
    const uint32_t n = std::min(buf.count, kKeyMacroEvents);
    to.count = n;
    std::copy_n(buf.time_ms, n, to.time_ms);
    std::copy_n(buf.keycode, n, to.keycode);
    std::copy_n(buf.down, n, to.down);
    std::copy_n(buf.flags, n, to.flags);
    return n;
}

void CKeyMacro::endKeyRecord(int k, bool fromShortCut)
{
    // As unsigned, -1 becomes a huge number and fails the test, so the recording ends without
    // being stored in a slot. The file is saved either way.
    if (static_cast<unsigned>(k) < static_cast<unsigned>(kKeyMacroCount)) {
        tagKeyMacro& m = g_Screnvo.KeyMacro[k];
        const uint32_t n = CopyMacroRecording(m);
        if (fromShortCut) {
            // The ending hot key's presses trail the last release.
            uint32_t keep = 0;
            // Keeps everything up to the last release. Down values 1, 0, 1, 0, 1, 1 give keep 4,
            // dropping the two trailing presses; a recording without a release becomes empty.
            for (uint32_t i = 0; i < n; ++i)
                if (m.down[i] == 0) keep = i + 1;
            m.count = keep;
        }
    }
    if (m_WatchingRaw) m_Input.WatchRawKeys(false);
    m_WatchingRaw = false;
    saveKeyMacro(m_Calls.path.empty() ? KeyMacroFilePath() : m_Calls.path);
    m_Recording = false;
    statusChanged();
}

void CKeyMacro::startKeyMacro(int k)
{
    if (static_cast<unsigned>(k) >= static_cast<unsigned>(kKeyMacroCount)) return;
    m_PlayMacro = k;
    m_PlayIndex = 0;
    m_PlayStartTick = now();
    m_Playing = true;
    // A timer left from a macro still playing is stopped first, so only one drives onTimer().
    if (m_TimerOn && m_Calls.stopTimer) m_Calls.stopTimer();
    m_TimerOn = static_cast<bool>(m_Calls.startTimer);
    if (m_TimerOn) m_Calls.startTimer([this] { onTimer(); });
    statusChanged();
}

// Posts at most one event per tick. The end is noticed on the tick after the last event, so an
// empty macro stops on its first tick.
void CKeyMacro::onTimer()
{
    if (!m_Playing) return;
    const tagKeyMacro& m = g_Screnvo.KeyMacro[m_PlayMacro];
    if (m_PlayIndex >= std::min(m.count, kKeyMacroEvents)) {
        endKeyMacro();
        return;
    }
    const uint32_t i = m_PlayIndex;
    // With keeptiming an event due at 250 ms is held at 240 and goes out on the first tick at or
    // after 250. Without it, the timer's period alone sets the pace.
    if (m.keeptiming && now() - m_PlayStartTick < m.time_ms[i]) return;
    m_Input.PostKey(static_cast<int>(m.keycode[i] & 0xffff), m.down[i] != 0, m.flags[i]);
    ++m_PlayIndex;
}

// onTimer() calls this too, so stopTimer must work from inside the timer's own function. m_Playing
// is cleared first, which makes a late tick harmless.
void CKeyMacro::endKeyMacro()
{
    m_Playing = false;
    if (m_TimerOn && m_Calls.stopTimer) m_Calls.stopTimer();
    m_TimerOn = false;
    statusChanged();
}

// A negative k starts or stops whatever is going on. Otherwise k is where a running recording is
// stored or, when none runs, the macro to play. Endings from here pass false, so trailing presses
// are kept.
void CKeyMacro::menuMacro(int k)
{
    if (k < 0) {
        if (m_Recording)
            endKeyRecord(-1, false);
        else if (m_Playing)
            endKeyMacro();
        else
            startKeyRecord(false);
        return;
    }
    if (m_Recording) {
        endKeyRecord(k, false);
        return;
    }
    if (m_Playing) endKeyMacro();
    startKeyMacro(k);
}

}  // namespace screnvo
