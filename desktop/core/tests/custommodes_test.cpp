// The stored custom-mode lists and their offering to synthetic displays.

#include <gtest/gtest.h>

#include <string>

#include "CustomModes.h"
#include "DisplayModes.h"
#include "MemoryDefaultsStore.h"
#include "ScreenDisplays.h"
#include "ScrenvoState.h"
#include "displays_support.h"

using namespace screnvo;

namespace {

std::string Text(const CustomModeList& list) { return FormatCustomModes(list); }

// A key that is missing reads as "<absent>", so a failed comparison tells it apart from a key
// stored with empty text.
std::string Stored(const MemoryDefaultsStore& store, const std::string& key)
{
    std::string v;
    return store.getString(key, v) ? v : "<absent>";
}

// Two displays of one model without EDID and one with EDID (vendor 0x4c2d,
// model 0x1234); the second refuses new modes.
const char kThreeDisplays[] = "output 11 DP-1 w=1280 h=720 primary=1\nmode 1280 720\nmode 1024 768\n"
                              "output 12 DP-2 x=1280 w=1280 h=720 newmodes=0\nmode 1280 720\n"
                              "output 13 HDMI-1 x=2560 w=1280 h=720 "
                              "edid=00ffffffffffff004c2d3412785634120000000000000000\nmode 1280 720\n";

// Positions in the catalog shift when displays come and go, so the tests look a display up by its
// id. -1 means the catalog does not hold it.
int CatalogIndex(uint32_t id)
{
    for (int i = 0; i < g_Screnvo.Displays.ModeInfoNum; ++i)
        if (g_Screnvo.Displays.ModeInfo[i].displayid == id) return i;
    return -1;
}

// Answers from the catalog, not from the live displays, so a changed mode list shows up here after
// RebuildDisplayTables(). A display missing from the catalog counts as not offering the mode; the
// density asked for is 1.0.
bool Offers(uint32_t id, int w, int h)
{
    const int i = CatalogIndex(id);
    return i >= 0 && CatalogOffers(g_Screnvo.Displays.ModeInfo[i], w, h, 1.0f);
}

}  // namespace

TEST(CustomModesStore, ReadsOnlyValidPairsInOrderCappedAt1024)
{
    std::string many;
    // Widths run from 100 to 2099 and all are in range, so nothing but the cap can shorten this
    // list.
    for (int i = 0; i < 2000; ++i) many += (i ? "," : "") + std::to_string(100 + i) + "x50";
    struct Case {
        const char* stored;
        std::string want;
    };
    // Rejected pieces are skipped without ending the parse: a missing number, a zero, a sign,
    // trailing letters, an exponent or an empty piece. Spaces around a pair are dropped. 32767 is
    // the largest side taken; 32768 is refused.
    const Case cases[] = {
        {"1600x900,1000x700", "1600x900,1000x700"},
        {"2560x,x,0x5,99999x1,1600x900", "1600x900"},
        {"-5x3, 800x600 ,32767x32767,32768x1,12x34y,1e3x5,", "800x600,32767x32767"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Text(ParseCustomModes(c.stored)), c.want) << c.stored;
    const CustomModeList capped = ParseCustomModes(many);
    ASSERT_EQ(capped.size(), size_t(kCustomModeMax));
    // The cap keeps the head of the text: entry i has width 100 + i, so the last one kept has
    // width 100 + kCustomModeMax - 1.
    EXPECT_EQ(capped.back(), (CustomModeSize{100 + kCustomModeMax - 1, 50}));
}

TEST(CustomModesStore, ListsRoundTripPerDisplayAndAnEmptyListRemovesBothKeys)
{
    MemoryDefaultsStore store;
    std::string error;
    const CustomModeList a{{1600, 900}, {1000, 700}, {1280, 800}};
    const CustomModeList b{{2560, 1440}};
    ASSERT_TRUE(WriteCustomModes(store, 0x4c2d, 0x1234, "Desk", a, error));
    // Vendor 0 and model 0 stand for displays without EDID. They share one list, kept apart from
    // the list of 4c2d_1234.
    ASSERT_TRUE(WriteCustomModes(store, 0, 0, "DP-1", b, error));
    EXPECT_EQ(CustomModesKey(0x4c2d, 0x1234), "Linux/CustomModes_4c2d_1234");
    EXPECT_EQ(Stored(store, "Linux/CustomModes_4c2d_1234"), "1600x900,1000x700,1280x800");
    EXPECT_EQ(Stored(store, "Linux/CustomModesName_4c2d_1234"), "Desk");
    EXPECT_EQ(ReadCustomModes(store, 0x4c2d, 0x1234), a);
    EXPECT_EQ(ReadCustomModes(store, 0, 0), b);

    // The name follows the list.
    ASSERT_TRUE(WriteCustomModes(store, 0, 0, "DP-2", {{800, 600}}, error));
    EXPECT_EQ(Stored(store, "Linux/CustomModesName_0_0"), "DP-2");

    // Writing an empty list is how a list is deleted: the list and its name go together, and the
    // entry of the other model is left alone.
    ASSERT_TRUE(WriteCustomModes(store, 0x4c2d, 0x1234, "Desk", {}, error));
    EXPECT_FALSE(store.has("Linux/CustomModes_4c2d_1234"));
    EXPECT_FALSE(store.has("Linux/CustomModesName_4c2d_1234"));
    EXPECT_TRUE(store.has("Linux/CustomModes_0_0"));

    // A store that cannot save makes the write fail, and the store's own message reaches the
    // caller through `error`.
    store.setSyncError("Screnvo.conf: read-only");
    EXPECT_FALSE(WriteCustomModes(store, 0, 0, "DP-2", b, error));
    EXPECT_EQ(error, "Screnvo.conf: read-only");
}

TEST(CustomModesStore, OverrideQueriesAnswerFromTheStoredList)
{
    MemoryDefaultsStore store;
    std::string error;
    // Vendor and model are all the queries get to find the list; the other fields stay zero.
    tagDisplayModeInfo d{};
    d.vendor = 0x10ac;
    d.model = 0xa0c4;
    EXPECT_FALSE(checkPListExist(store, &d));
    ASSERT_TRUE(WriteCustomModes(store, d.vendor, d.model, "X", {{2880, 1800}, {1000, 700}}, error));
    EXPECT_TRUE(checkPListExist(store, &d));
    EXPECT_TRUE(checkMyPListCustom(store, &d));
    EXPECT_TRUE(checkMyPListExist(store, &d));
    // These two stay false even with a list stored, unlike the three queries above.
    EXPECT_FALSE(checkPListOriginalExist(&d));
    EXPECT_FALSE(checkHiDPI());
    // Starting at -1 shows that the call sets both counts itself.
    int scaleNum = -1, customNum = -1;
    // Two ints for each mode: width at 2 * i, height at 2 * i + 1. For the second mode, 1000x700,
    // that gives index 2 for the width and index 3 for the height. Both arrays receive the same
    // stored list.
    int scale[kCustomModeMax * 2], custom[kCustomModeMax * 2];
    getPListResolution(store, d.vendor, d.model, &scaleNum, scale, &customNum, custom);
    ASSERT_EQ(scaleNum, 2);
    ASSERT_EQ(customNum, 2);
    EXPECT_EQ(custom[0], 2880);
    EXPECT_EQ(custom[3], 700);
    EXPECT_EQ(scale[2], 1000);
    // For a model without a list the counts of the earlier call must be overwritten with 0, or the
    // caller would read old entries.
    getPListResolution(store, 1, 2, &scaleNum, scale, &customNum, custom);
    EXPECT_EQ(scaleNum + customNum, 0);
}

TEST(CustomModesApply, OffersStoredListsToEveryDisplayOfTheModelOnceAndOnlyToNewDisplaysLater)
{
    UseSyntheticDisplays(kThreeDisplays);
    RebuildDisplayTables();
    MemoryDefaultsStore store;
    std::string error;
    // This list belongs to outputs 11 and 12 alike, as neither has an EDID; 13 has a list of its
    // own. 1024x768 is in it although 11 has that mode already, to show that it is not added
    // twice.
    ASSERT_TRUE(WriteCustomModes(store, 0, 0, "DP-1", {{1000, 700}, {1024, 768}, {1001, 701}}, error));
    ASSERT_TRUE(WriteCustomModes(store, 0x4c2d, 0x1234, "HDMI", {{1600, 900}}, error));

    // True means that at least one mode was added, so the tables are out of date and have to be
    // rebuilt before Offers() is asked.
    EXPECT_TRUE(ApplyStoredCustomModes(store, false));
    RebuildDisplayTables();
    EXPECT_TRUE(Offers(11, 1000, 700));
    EXPECT_TRUE(Offers(11, 1001, 701));
    EXPECT_FALSE(Offers(12, 1000, 700));  // refused: not offered, no failure
    EXPECT_TRUE(Offers(13, 1600, 900));
    EXPECT_FALSE(Offers(13, 1000, 700));
    // 1024 x 768 was offered already: only the two new ones were added.
    EXPECT_EQ(zem::screen::Displays().ListOutputs()[0].modes.size(), 4u);

    // Nothing left to send the second time.
    EXPECT_FALSE(ApplyStoredCustomModes(store, false));

    // Taken away by another tool: a screen change does not bring it back,
    // a new launch does.
    ASSERT_EQ(zem::screen::Displays().RemoveCustomMode(11, 1000, 700), 0);
    RebuildDisplayTables();
    // With `true`, displays that were served before are passed over. Output 11 was recorded by the
    // first call, so its removed mode stays away.
    EXPECT_FALSE(ApplyStoredCustomModes(store, true));
    RebuildDisplayTables();
    EXPECT_FALSE(Offers(11, 1000, 700));
    // Clearing the count forgets which displays were served, which is the state after a launch;
    // the same call then adds the mode again.
    g_Screnvo.Displays.CustomModesAppliedNum = 0;
    EXPECT_TRUE(ApplyStoredCustomModes(store, true));
    RebuildDisplayTables();
    EXPECT_TRUE(Offers(11, 1000, 700));

    // Removing takes only ours.
    EXPECT_TRUE(RemoveCustomModes(g_Screnvo.Displays.ModeInfo[CatalogIndex(11)], {{1000, 700}, {1024, 768}}));
    RebuildDisplayTables();
    EXPECT_FALSE(Offers(11, 1000, 700));
    // 1024x768 was in the list to remove, but the display had it from the start, so it stays.
    EXPECT_TRUE(Offers(11, 1024, 768));
    ScrenvoStateShutdown();
}

TEST(CustomModesApply, AScreenChangeOffersTheListToADisplayThatAppeared)
{
    // Output 42 is off at first and so misses the first offering. Without EDID it shares the 0/0
    // list with output 41.
    UseSyntheticDisplays("output 41 DP-1 w=1280 h=720 primary=1\nmode 1280 720\n"
                         "output 42 DP-2 x=1280 w=1280 h=720 active=0\nmode 1280 720\n");
    RebuildDisplayTables();
    MemoryDefaultsStore store;
    std::string error;
    ASSERT_TRUE(WriteCustomModes(store, 0, 0, "DP-1", {{1000, 700}}, error));
    ASSERT_TRUE(ApplyStoredCustomModes(store, false));
    DisplayModesCalls calls;
    int applied = 0;
    // The handler calls this during a screen change, with `true` so that displays served earlier
    // are left alone. The result tells it whether modes were added.
    calls.applyCustomModes = [&] {
        ++applied;
        return ApplyStoredCustomModes(store, true);
    };
    CDisplayModes modes(calls);
    zem::screen::Displays().SetChangeCallback([&] { modes.screenChanged(); }, nullptr);
    // Enabling the output fires the change callback, which runs screenChanged(): that finds 42
    // unserved, adds 1000x700 and rebuilds the tables.
    ASSERT_TRUE(zem::screen::SyntheticExternalEnable(zem::screen::Displays(), 42, true));
    // One enable leads to one call, although the handler itself changes a mode list while it runs.
    EXPECT_EQ(applied, 1);
    // The tables were rebuilt after the mode was added.
    EXPECT_TRUE(Offers(42, 1000, 700));
    EXPECT_TRUE(Offers(41, 1000, 700));
    // The callback refers to the local `modes`, while the displays belong to the whole process, so
    // it is taken out before `modes` is destroyed.
    zem::screen::Displays().SetChangeCallback(nullptr, nullptr);
    ScrenvoStateShutdown();
}
