#pragma once
// What both backends share: the modifier plan of a posted key and the
// mapping of hot-key masks onto X modifier bits. Not part of the layer's
// interface.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zem::input::detail {

// The four modifiers in the order of their flag and mask bits.
enum Modifier { kShift = 0, kControl, kOption, kCommand, kModifierCount };

// How the server carries the modifiers: for each, the X modifier bit, the
// keycode to press for it and every keycode that counts as it held.
struct ModifierMap {
    uint16_t bit[kModifierCount] = {};
    uint32_t pressKeycode[kModifierCount] = {};
    std::vector<uint32_t> members[kModifierCount];
    uint16_t numLockBit = 0;
    uint32_t capsKeycode = 0;
};

struct KeyStep {
    uint32_t keycode;
    bool down;
};

// The key events that post `keycode` with the modifiers of `flags`, given
// the keys held now and the Caps Lock state; a modifier key (`isModifier`)
// is posted alone. Modifiers changed for the event are put back after it.
std::vector<KeyStep> PlanPostKey(uint32_t keycode, bool down, uint32_t flags, bool isModifier, const ModifierMap& map,
                                 const std::set<uint32_t>& held, bool capsOn);

// The X modifier bits of a hot-key mask.
uint16_t XModifiersOfMask(uint32_t mask, const ModifierMap& map);
// The four lock variants of X modifiers: plain, + Lock, + NumLock, both.
std::vector<uint16_t> LockVariants(uint16_t mods, const ModifierMap& map);
// True for the virtual codes of modifier keys (command, shift, caps lock,
// option, control on either side, fn).
bool IsModifierMacCode(int macCode);

// Keycode tables of one server: name -> keycode in both directions.
struct KeyTable {
    uint32_t macToX[128] = {};     // 0: no key
    std::vector<uint16_t> xToMac;  // indexed by keycode; 0xFFFF: none
    void FillFromEvdev();
    void Set(int macCode, uint32_t xKeycode);
    uint32_t MacOf(uint32_t xKeycode) const;
};

// The X keycode a posted code names: its key in `keys`, or the X keycode
// itself for a code the program has none for (kUnmappedKeyBit | keycode,
// as raw events report such keys); 0 when there is no key.
uint32_t PostedKeycode(int macCode, const KeyTable& keys);

// Wheel clicks of a pixel amount: round(|pixels| / 40), at least 1 for a
// value not 0.
int ScrollClicks(int32_t pixels);
// The keysyms of UTF-8 text, one per character (Latin-1 as itself,
// newline as Return, tab as Tab, others as Unicode keysyms); broken
// sequences and control characters are left out.
std::vector<uint32_t> KeysymsOfText(const std::string& utf8);

// A reply of the X server, freed with free().
template <typename T>
using Reply = std::unique_ptr<T, decltype(&free)>;

template <typename T>
Reply<T> Own(T* p)
{
    return Reply<T>(p, &free);
}

}  // namespace zem::input::detail
