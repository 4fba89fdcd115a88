// The on-screen keyboard without a window: the key table, the key events of
// clicks, the hit test, the repeat rule, the labels and the keys posted
// around hiding and showing.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ScreenKeyTable.h"
#include "ScrenvoState.h"

using namespace screnvo;

namespace {

// One event as handed to the poster. The defaulted comparison lets whole sequences be checked at
// once, order included.
struct Posted {
    int code;
    bool down;
    uint32_t flags;
    bool operator==(const Posted&) const = default;
};

// Makes failed comparisons readable. The stream goes back to decimal at the end, because hex
// sticks and would otherwise change the code of the next event printed.
std::ostream& operator<<(std::ostream& os, const Posted& p)
{
    return os << "{" << p.code << (p.down ? " down " : " up ") << std::hex << "0x" << p.flags << std::dec << "}";
}

// Catches the posted key events in a vector instead of sending them on. The poster holds this, so
// TearDown takes it away before the state is shut down and the fixture is gone.
class ScreenKeysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ScrenvoStateInit();
        SetScreenKeyPoster([this](int code, bool down, uint32_t flags) { posted.push_back({code, down, flags}); });
    }
    void TearDown() override
    {
        SetScreenKeyPoster(nullptr);
        ScrenvoStateShutdown();
    }

    std::vector<Posted> posted;
};

// A click: 'L' left press and release, 'R' right press and release.
struct Click {
    char button;
    int key;
};

// Plays clicks 100 apart, starting at 1000 on each call. No repeat tick runs between a press and
// its release, so the events come from the clicks alone.
void Clicks(const std::vector<Click>& clicks)
{
    uint32_t now = 1000;
    for (const Click& c : clicks) {
        if (c.button == 'L') {
            ScreenKeyMouseDown(c.key, now);
            ScreenKeyMouseUp();
        } else {
            // A right click is this one call, with no release after it. What it does to a modifier
            // stays in State once the click is over.
            ScreenKeyRightMouseDown(c.key);
        }
        now += 100;
    }
}

// Positions in g_ScreenKeyTable, not key codes: key 41 posts code 0 and key 58 posts code 11.
constexpr int kA = 41, kB = 58, kOne = 13;

TEST_F(ScreenKeysTest, TableHoldsTheKeyboardsKeys)
{
    EXPECT_EQ(g_ScreenKeyTable[kA].code, 0u);
    EXPECT_STREQ(g_ScreenKeyTable[kA].label[2], "å");
    EXPECT_STREQ(g_ScreenKeyTable[30].label[2], "´\x1D");
    EXPECT_STREQ(g_ScreenKeyTable[34].label[2], "¨\x1D\x1D");
    EXPECT_STREQ(g_ScreenKeyTable[64].label[2], "`\x1D");
    EXPECT_STREQ(g_ScreenKeyTable[48].label[3], "\uF8FF");
    EXPECT_EQ(g_ScreenKeyTable[kScreenKeyReturn].code, 36u);
    int letters = 0;
    // Holds for each entry: a key has some width and ends within the keyboard, whose full width is
    // 100 units.
    for (const auto& k : g_ScreenKeyTable) {
        letters += k.letter;
        EXPECT_GT(k.w, 0);
        EXPECT_LE(k.x + k.w, 100);
    }
    EXPECT_EQ(letters, 26);
    // The seven modifier keys. Caps lock, 66, is not one of them: it posts a down and up pair at
    // each change, and a right click does not lock it.
    for (int k = 0; k < kScreenKeyCount; ++k)
        EXPECT_EQ(isAttriKey(k), k == 40 || k == 53 || k == 65 || k == 67 || k == 68 || k == 72 || k == 73) << k;
}

// The flags show the state after the change. Shift going down already carries its flag, and shift
// going up no longer does: {56, true, S}, then {56, false, 0}. State is 0 for up, 1 for down and 2
// for locked by a right click.
TEST_F(ScreenKeysTest, ClicksPostKeysWithTheFlagsOfTheModifiersDown)
{
    constexpr uint32_t S = kScreenFlagShift, C = kScreenFlagCapsLock;
    struct Case {
        const char* name;
        // With hold, a left click on a modifier leaves it down until something frees it. With
        // release as well, the next ordinary key does that: shift, then a, gives shift down, a
        // down, a up, shift up. A locked modifier outlasts such keys, and a left click on it frees
        // it.
        bool hold, release;
        std::vector<Click> clicks;
        std::vector<Posted> want;
        std::vector<std::pair<int, int>> states;  // key, state afterwards
    } cases[] = {
        {"plain a", false, false, {{'L', kA}}, {{0, true, 0}, {0, false, 0}}, {{kA, 0}}},
        {"toggled shift released after the key",
         true,
         true,
         {{'L', 53}, {'L', kA}},
         {{56, true, S}, {0, true, S}, {0, false, S}, {56, false, 0}},
         {{53, 0}}},
        {"toggled shift kept without release",
         true,
         false,
         {{'L', 53}, {'L', kA}, {'L', 53}},
         {{56, true, S}, {0, true, S}, {0, false, S}, {56, false, 0}},
         {{53, 0}}},
        {"shift follows the button without hold", false, true, {{'L', 53}}, {{56, true, S}, {56, false, 0}}, {{53, 0}}},
        {"locked shift survives release, a left click frees it",
         true,
         true,
         {{'R', 53}, {'L', kA}, {'L', kB}, {'L', 53}},
         {{56, true, S}, {0, true, S}, {0, false, S}, {11, true, S}, {11, false, S}, {56, false, 0}},
         {{53, 0}}},
        {"locked shift after a and b",
         true,
         true,
         {{'R', 65}, {'L', kA}, {'L', kB}},
         {{60, true, S}, {0, true, S}, {0, false, S}, {11, true, S}, {11, false, S}},
         {{65, 2}}},
        {"caps lock posts a pair at each change",
         false,
         true,
         {{'L', 66}, {'L', kA}, {'L', 66}},
         {{57, true, C}, {57, false, C}, {0, true, C}, {0, false, C}, {57, true, 0}, {57, false, 0}},
         {{66, 0}}},
        {"fn posts nothing and turns arrows into navigation keys",
         true,
         false,
         {{'L', 73}, {'L', 74}, {'L', 75}, {'L', 76}, {'L', 77}, {'L', 78}, {'L', 26}},
         {{115, true, kScreenFlagFn},
          {115, false, kScreenFlagFn},
          {116, true, kScreenFlagFn},
          {116, false, kScreenFlagFn},
          {121, true, kScreenFlagFn},
          {121, false, kScreenFlagFn},
          {119, true, kScreenFlagFn},
          {119, false, kScreenFlagFn},
          {76, true, kScreenFlagFn},
          {76, false, kScreenFlagFn},
          {117, true, kScreenFlagFn},
          {117, false, kScreenFlagFn}},
         {{73, 1}}},
        {"control carries its two bits",
         true,
         false,
         {{'L', 40}, {'L', kA}},
         {{59, true, kScreenFlagControl}, {0, true, kScreenFlagControl}, {0, false, kScreenFlagControl}},
         {{40, 1}}},
        {"right clicks on caps lock and between keys do nothing",
         false,
         false,
         {{'R', 66}, {'R', -1}, {'L', -1}},
         {},
         {{66, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetScreenKeyboardState();
        // Cleared after the reset, so that want is compared with the events of this case alone.
        posted.clear();
        // Both settings are written for each case, so none inherits them from the case before.
        g_Screnvo.Keyboard.Hold = c.hold;
        g_Screnvo.Keyboard.Release = c.release;
        Clicks(c.clicks);
        EXPECT_EQ(posted, c.want);
        for (auto [key, state] : c.states) EXPECT_EQ(g_Screnvo.ScreenKeys.State[key], state) << "key " << key;
        // Each left press in the cases had its release, so no key may be left waiting to repeat.
        EXPECT_EQ(g_Screnvo.ScreenKeys.RepeatKeyNo, -1);
    }
}

// Each key posts its own pair and also sets KanaMode, which the labels read. The events of both
// calls add up in posted, as it is not cleared in between.
TEST_F(ScreenKeysTest, KanaAndAlphanumericKeysSwitchKanaMode)
{
    Clicks({{'L', kScreenKeyKana}});
    EXPECT_EQ(g_Screnvo.ScreenKeys.KanaMode, 1);
    Clicks({{'L', kScreenKeyAlnum}});
    EXPECT_EQ(g_Screnvo.ScreenKeys.KanaMode, 0);
    EXPECT_EQ(posted, (std::vector<Posted>{{104, true, 0}, {104, false, 0}, {102, true, 0}, {102, false, 0}}));
}

TEST_F(ScreenKeysTest, HitTest)
{
    // Points in a view 1000 wide, where one table unit is 10. A point outside the keys gives -1,
    // and a point on a shared edge goes to the lower key number.
    struct Case {
        double x, y;
        int key;
    } cases[] = {
        {120, 210, kA},  // inside "a"
        {370, 30, 5},    // the top-left corner of "F5", edges included
        {90, 210, -1},   // between control and "a"
        {950, 200, 78},  // return's tall part, below the wide part
        {900, 150, 78},  // return's wide part
        {900, 200, -1},  // left of the tall part, below the wide part
        {880, 340, 75},  // the edge "↑" and "↓" share: the lower number
        {20, 40, 0},     // esc
        {500, 350, 70},  // space
        {995, 395, -1},  // below every key
        {-1, 100, -1},   // left of the view
    };
    for (const Case& c : cases) EXPECT_EQ(getKeyNo(c.x, c.y, 1000), c.key) << c.x << "," << c.y;
    // The same points scale with the width.
    EXPECT_EQ(getKeyNo(60, 105, 500), kA);
    // A view without width has no scale to work with, so no key is hit.
    EXPECT_EQ(getKeyNo(10, 10, 0), -1);
    // The height is 38 hundredths of the width in whole pixels: 801 gives 304.38 and so 304.
    EXPECT_EQ(ScreenKeyboardHeight(1000), 380);
    EXPECT_EQ(ScreenKeyboardHeight(801), 304);
}

// Pressed at 1000 and ticked each 50. The tick at 1500, exactly 500 later, still posts nothing.
// The first repeat comes at 1550 and the next at 1650, so every other tick is passed over.
TEST_F(ScreenKeysTest, HeldKeyRepeatsAfterHalfASecondOnEverySecondTick)
{
    struct Case {
        const char* name;
        bool repeatOn;
        int key;
        std::vector<uint32_t> repeatsAt;
    } cases[] = {
        {"a repeats", true, kA, {1550, 1650, 1750, 1850, 1950}},
        {"esc does not repeat", true, 0, {}},
        {"repeat switched off", false, kA, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each case a fresh start, so the repeat of one key cannot reach into the timing of
        // the next.
        ResetScreenKeyboardState();
        g_Screnvo.Keyboard.Repeat = c.repeatOn;
        posted.clear();
        ScreenKeyMouseDown(c.key, 1000);
        std::vector<uint32_t> at;
        for (uint32_t t = 1050; t <= 2000; t += 50) {
            // Measured after the press, which posts a down of its own, so growth here can only
            // come from the tick.
            const size_t before = posted.size();
            ScreenKeyRepeatTick(t);
            if (posted.size() == before) continue;
            at.push_back(t);
            const int code = int(g_ScreenKeyTable[c.key].code);
            // A repeat is an up followed by a down. The key thus ends each repeat down, and the
            // release of the button still has something to let go.
            EXPECT_EQ(std::vector<Posted>(posted.begin() + long(before), posted.end()),
                      (std::vector<Posted>{{code, false, 0}, {code, true, 0}}));
        }
        EXPECT_EQ(at, c.repeatsAt);
        ScreenKeyMouseUp();
        // Counted after the release has posted its up, so the tick at 2100 is judged alone.
        const size_t after = posted.size();
        ScreenKeyRepeatTick(2100);
        EXPECT_EQ(posted.size(), after) << "no repeat after the button is up";
    }
}

// Control and command bring back the plain label whatever else is down. Kana labels need both the
// kana mode and the kana setting, and option labels need the option key and the option setting.
// Caps lock works on letters only: "A", but still "1".
TEST_F(ScreenKeysTest, LabelsFollowTheModifiers)
{
    struct Case {
        const char* name;
        std::vector<int> down;  // keys set down
        int kanaMode;
        bool kana, option;
        int key;
        const char* label;
    } cases[] = {
        {"plain", {}, 0, false, false, kA, "a"},
        {"shift", {53}, 0, false, false, kA, "A"},
        {"caps shifts letters", {66}, 0, false, false, kA, "A"},
        {"caps leaves digits", {66}, 0, false, false, kOne, "1"},
        {"shift on a digit", {65}, 0, false, false, kOne, "!"},
        {"control shows plain", {53, 40}, 0, false, false, kA, "a"},
        {"kana mode without the setting", {}, 1, false, false, kA, "a"},
        {"kana mode", {}, 1, true, false, kA, "ち"},
        {"kana with shift", {53}, 1, true, false, 54, "っ"},
        {"kana with caps lock", {66}, 1, true, false, 15, "ぁ"},
        {"kana held back by command", {68}, 1, true, false, kA, "a"},
        {"option without the setting", {67}, 0, false, false, kA, "a"},
        {"option", {67}, 0, false, true, kA, "å"},
        {"option and shift", {67, 53}, 0, false, true, kA, "Å"},
        {"option with caps on a caps-option key", {67, 66}, 0, false, true, kA, "Å"},
        {"option with caps elsewhere", {67, 66}, 0, false, true, 45, "©"},
        {"option held back by control", {67, 40}, 0, false, true, kA, "a"},
        {"fn delete", {73}, 0, false, false, 26, "⌦"},
        {"fn left", {73}, 0, false, false, 74, "↖\uFE0E"},
        {"fn up", {73}, 0, false, false, 75, "⇞"},
        {"fn down", {73}, 0, false, false, 76, "⇟"},
        {"fn right", {73}, 0, false, false, 77, "↘\uFE0E"},
        {"fn return", {73}, 0, false, false, 78, "⌤"},
        {"return", {}, 0, false, false, 78, "↩\uFE0E"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetScreenKeyboardState();
        // Sets the keys down directly instead of clicking them. Any combination can be built this
        // way, whatever the hold and release settings are.
        for (int k : c.down) g_Screnvo.ScreenKeys.State[k] = 1;
        g_Screnvo.ScreenKeys.KanaMode = c.kanaMode;
        g_Screnvo.Keyboard.Kana = c.kana;
        g_Screnvo.Keyboard.Option = c.option;
        EXPECT_STREQ(ScreenKeyLabel(c.key), c.label);
    }
}

TEST_F(ScreenKeysTest, FontSizes)
{
    // A keyboard 1000 wide: keys of height 3, 5 and 6 hundredths.
    EXPECT_EQ(ScreenKeyFontSize(0, 30), 20);
    // Two thirds of the key's height, cut to a whole number: 50 gives 33.3 and so 33, as 30 gives
    // 20 above.
    EXPECT_EQ(ScreenKeyFontSize(kA, 50), 33);
    // The space key gets half its height instead: 30 from 60, where two thirds would be 40.
    EXPECT_EQ(ScreenKeyFontSize(70, 60), 30);
    EXPECT_EQ(ScreenKeyFontSize(kScreenKeyReturn, 40), 26);
    // 40 wide: nothing left to draw with.
    EXPECT_EQ(ScreenKeyFontSize(0, 1.2), 0);
}

// Hiding lets go of the keys on the system's side but leaves State alone, and showing uses State
// to press the same keys again.
TEST_F(ScreenKeysTest, HidingReleasesHeldKeysAndShowingPressesThemAgain)
{
    // Hold keeps control and fn down after their clicks; without it they would be up again before
    // the keyboard is hidden.
    g_Screnvo.Keyboard.Hold = true;
    Clicks({{'R', 53}, {'L', 66}, {'L', 40}, {'L', 73}});
    // Set directly, because a click would also release the key.
    g_Screnvo.ScreenKeys.State[kA] = 1;  // hidden while the button held "a"
    posted.clear();
    // The ordinary key goes up first, then control and shift, then caps lock with its usual pair.
    // Each event carries the full set of flags, the releases too. Fn shows only as a flag, since
    // it has no event of its own.
    ScreenKeysPostHidden();
    constexpr uint32_t all = kScreenFlagShift | kScreenFlagCapsLock | kScreenFlagControl | kScreenFlagFn;
    EXPECT_EQ(
        posted,
        (std::vector<Posted>{{0, false, all}, {59, false, all}, {56, false, all}, {57, true, all}, {57, false, all}}));
    // Still 2, so shift comes back locked and not merely down.
    EXPECT_EQ(g_Screnvo.ScreenKeys.State[53], 2);
    EXPECT_EQ(g_Screnvo.ScreenKeys.State[66], 1);
    posted.clear();
    // The order is turned round: modifiers and caps lock come first and "a" last, so that "a" goes
    // down with its modifiers already in place.
    ScreenKeysPostShown();
    EXPECT_EQ(
        posted,
        (std::vector<Posted>{{59, true, all}, {56, true, all}, {57, true, all}, {57, false, all}, {0, true, all}}));
}

}  // namespace
