// The key-position tables, the modifier handling of posted keys and the
// grab rules, on the synthetic backend (no display server).

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "InputDetail.h"
#include "InputLayer.h"

using namespace zem::input;

namespace {

using Log = std::vector<std::string>;

TEST(InputKeys, PositionsMapToKeyNamesAndEvdevKeycodesBothWays)
{
    struct Row {
        int macCode;
        const char* name;
        // X keycodes under the evdev rules are the kernel's key codes plus 8: the A key is 30
        // there and 38 here.
        uint32_t keycode;
    };
    const Row rows[] = {
        {0, "AC01", 38},    {24, "AE12", 21},   {33, "AD11", 34},   {42, "BKSL", 51},   {93, "AE13", 132},
        {94, "AB11", 97},   {102, "MUHE", 102}, {104, "HKTG", 101}, {55, "LWIN", 133},  {54, "RWIN", 134},
        {56, "LFSH", 50},   {60, "RTSH", 62},   {58, "LALT", 64},   {59, "LCTL", 37},   {57, "CAPS", 66},
        {36, "RTRN", 36},   {76, "KPEN", 104},  {115, "HOME", 110}, {117, "DELE", 119}, {30, "AD12", 35},
        {116, "PGUP", 112}, {119, "END", 115},  {121, "PGDN", 117}, {122, "FK01", 67},  {111, "FK12", 96},
    };
    SyntheticInput in;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.macCode);
        // Stops the test at a missing name, before the null pointer reaches the lookups below.
        ASSERT_NE(KeyNameOfMacCode(r.macCode), nullptr);
        EXPECT_STREQ(KeyNameOfMacCode(r.macCode), r.name);
        EXPECT_EQ(MacCodeOfKeyName(r.name), r.macCode);
        EXPECT_EQ(EvdevKeycodeOfKeyName(r.name), r.keycode);
        EXPECT_EQ(in.MacCodeOfXKeycode(r.keycode), uint32_t(r.macCode));
    }
    // fn has no X key; an X key without a code comes back marked.
    EXPECT_EQ(KeyNameOfMacCode(kMacCodeFn), nullptr);
    EXPECT_FALSE(in.PostKey(kMacCodeFn, true, 0));
    // The keycode stays readable in the low bits beside the mark, so an unmapped key can still be
    // told from others.
    EXPECT_EQ(in.MacCodeOfXKeycode(200), kUnmappedKeyBit | 200u);
    // Every position has an evdev keycode and no two share one.
    std::set<uint32_t> seen;
    for (int code : MappedMacCodes()) {
        const uint32_t k = EvdevKeycodeOfKeyName(KeyNameOfMacCode(code));
        EXPECT_NE(k, 0u) << code;
        // insert reports false in `second` for a keycode already seen, which exposes two positions
        // sharing one.
        EXPECT_TRUE(seen.insert(k).second) << code;
    }
}

// Each row gives the exact order of the posted events: held modifiers that the flags do not name
// go up, missing ones go down, then comes the key, and the changes are undone in reverse. With
// both shifts held, 50 and 62 go up and 62 comes back before 50. Caps Lock is a toggle, so each
// change is a full press and release. A key that is itself a modifier is posted alone, whatever
// the flags say.
TEST(InputPostKey, ModifiersFollowTheFlagsAndAreRestored)
{
    struct Row {
        const char* what;
        int macCode;
        bool down;
        // 0x840000 is 0x40000 with the further bit 0x800000, which must not alter the result.
        uint32_t flags;
        std::vector<int> held;  // virtual codes held before
        bool caps;
        Log log;
    };
    // Keycodes: s 39, a 38, Shift_L 50, Shift_R 62, Control_L 37,
    // Alt_L 64, Super_L 133, Caps Lock 66.
    const Row rows[] = {
        {"plain key", 1, true, 0, {}, false, {"key 39 down"}},
        {"shift pressed for the key only", 0, true, kFlagShift, {}, false, {"key 50 down", "key 38 down", "key 50 up"}},
        {"held shift kept when asked for", 0, true, kFlagShift, {56}, false, {"key 38 down"}},
        {"command+s while shift is held",
         1,
         true,
         kFlagCommand,
         {56},
         false,
         {"key 50 up", "key 133 down", "key 39 down", "key 133 up", "key 50 down"}},
        {"both shift keys released and restored",
         1,
         false,
         0,
         {56, 60},
         false,
         {"key 50 up", "key 62 up", "key 39 up", "key 62 down", "key 50 down"}},
        {"control", 1, true, 0x40000, {}, false, {"key 37 down", "key 39 down", "key 37 up"}},
        {"control with other bits", 1, true, 0x840000, {}, false, {"key 37 down", "key 39 down", "key 37 up"}},
        {"option", 1, true, kFlagOption, {}, false, {"key 64 down", "key 39 down", "key 64 up"}},
        {"caps lock toggled on and back",
         0,
         true,
         kFlagCapsLock,
         {},
         false,
         {"key 66 down", "key 66 up", "key 38 down", "key 66 down", "key 66 up"}},
        {"caps lock already on", 0, true, kFlagCapsLock, {}, true, {"key 38 down"}},
        {"caps lock on but not asked for",
         0,
         true,
         0,
         {},
         true,
         {"key 66 down", "key 66 up", "key 38 down", "key 66 down", "key 66 up"}},
        {"a modifier key alone", 56, true, kFlagCommand | kFlagControl, {}, false, {"key 50 down"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // A new layer for each row, so that no held key, lock state or log line carries over to
        // the next.
        SyntheticInput in;
        for (int h : r.held) in.SetHeld(h, true);
        in.SetCapsLock(r.caps);
        ASSERT_TRUE(in.PostKey(r.macCode, r.down, r.flags));
        EXPECT_EQ(in.Log(), r.log);
    }
}

TEST(InputGrabs, FourLockVariantsRefusalsAndAutoRepeat)
{
    SyntheticInput in;
    std::vector<int> fired;
    // `fired` is checked without waiting, so the synthetic layer has to run the callback before
    // Inject returns.
    in.SetEventCallback([&](const InputEvent& e) { fired.push_back(e.id); });
    // Super (Mod4 64) + Shift (1) + V, with Lock (2) and Num Lock (Mod2 16).
    ASSERT_TRUE(in.GrabHotKey(23, 9, kMaskCommand | kMaskShift));
    // X compares the whole modifier state with a grab, so each lock combination needs its own: 64
    // + 1 = 65, with Lock 67, with Num Lock 81, with both 83. Key position 9 is keycode 55.
    EXPECT_EQ(in.Log(), (Log{"grab 23 55 65", "grab 23 55 67", "grab 23 55 81", "grab 23 55 83"}));
    in.ClearLog();
    ASSERT_TRUE(in.GrabHotKey(7, 1, kMaskControl | kMaskOption));
    // The modifier value is Control (4) plus Mod1 (8), which makes 12; this first variant has
    // neither lock bit.
    EXPECT_EQ(in.Log().front(), "grab 7 39 12");

    std::string why;
    // Plays another client that already holds the combination, so the grab must fail and give its
    // reason.
    in.HoldElsewhere(46, kMaskCommand | kMaskShift);
    EXPECT_FALSE(in.GrabHotKey(1, 46, kMaskCommand | kMaskShift, &why));
    EXPECT_NE(why.find("another program"), std::string::npos);
    in.RemoveKey(93);
    EXPECT_FALSE(in.GrabHotKey(2, 93, kMaskCommand, &why));
    EXPECT_NE(why.find("no key"), std::string::npos);
    // Neither refused id, 1 nor 2, is kept. The ids come in ascending order, though 23 was grabbed
    // before 7.
    EXPECT_EQ(in.GrabbedIds(), (std::vector<int>{7, 23}));

    // A press while held repeats: reported once until released.
    InputEvent press;
    press.id = 23;
    in.Inject(press);
    in.Inject(press);
    in.InjectHotKeyRelease(23);
    in.Inject(press);
    press.id = 99;  // not grabbed
    in.Inject(press);
    // The first press reports 23, the second is a repeat, the release re-arms the key and the
    // third press reports again; 99 adds nothing.
    EXPECT_EQ(fired, (std::vector<int>{23, 23}));
    in.UngrabHotKey(23);
    press.id = 23;
    in.Inject(press);
    EXPECT_EQ(fired.size(), 2u);
}

}  // namespace

TEST(InputText, WheelClicksAndKeysymsOfText)
{
    const struct {
        int32_t pixels;
        int clicks;
    } wheels[] = {{0, 0}, {1, 1}, {-19, 1}, {60, 2}, {-120, 3}, {40, 1}, {99, 2}};
    // The sign does not matter here. The rows fit steps of 40 pixels rounded to the nearest, with
    // at least one click for any movement: 60 is 1.5 steps and gives 2, 99 is just under 2.5 and
    // gives 2, and 1 still gives 1.
    for (const auto& w : wheels) EXPECT_EQ(zem::input::detail::ScrollClicks(w.pixels), w.clicks) << w.pixels;

    const struct {
        std::string text;
        std::vector<uint32_t> syms;
    } texts[] = {
        {"aZ ", {0x61, 0x5a, 0x20}},
        {"\xc3\xa9\xe3\x81\x82", {0xe9, 0x1003042}},
        {"a\nb\t", {0x61, 0xff0d, 0x62, 0xff09}},
        {"\xf0\x9f\x98\x80", {0x101f600}},
        // Broken sequences, overlong forms, surrogates and controls go.
        {"\xff\xe3\x81x\xc0\xaf\xed\xa0\x80\x01", {0x78}},
    };
    // Latin-1 characters are their own keysyms, and others are the code point plus 0x1000000:
    // U+3042 becomes 0x1003042. Newline and tab turn into the Return and Tab keysyms. In the last
    // row only the x survives, so decoding must pick up again right after a broken sequence.
    for (const auto& t : texts) EXPECT_EQ(zem::input::detail::KeysymsOfText(t.text), t.syms) << t.text;

    zem::input::SyntheticInput input;
    input.PostScroll(-120, 45);
    input.PostText("\xe3\x81\x82");
    // Wheel clicks are X buttons: -120 vertically is three clicks of button 5, and 45 horizontally
    // is one click of button 6. The sign picks the button, the size the count, and the vertical
    // part goes first.
    EXPECT_EQ(input.Log(), (std::vector<std::string>{"scroll 5 3", "scroll 6 1", "text 1003042"}));
}
