// The Resolution page's logic over synthetic displays: row states, the
// add checks, apply with answered questions, default and info.

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "MemoryDefaultsStore.h"
#include "ResolutionSetup.h"
#include "ScreenDisplays.h"
#include "ScrenvoState.h"
#include "displays_support.h"

using namespace screnvo;

namespace {

// Display 0 (no EDID) accepts new modes and has a HiDPI mode of 1440 x 900;
// display 1 (EDID 4c2d/1234) refuses them, as Xvfb does.
const char kDisplays[] =
    "screen-max 4096 4096\n"
    "output 21 DP-1 w=1280 h=800 primary=1\nmode 1280 800\nmode 1440 900 density=2\nmode 1024 768\n"
    "output 22 HDMI-1 x=1280 w=1280 h=720 newmodes=0 "
    "edid=00ffffffffffff004c2d3412785634120000000000000000\nmode 1280 720\n";

// A fresh page for one test. setup is declared last and so destroyed first, while the store and
// the recording members its callbacks write to still exist. It is null until Open() has run.
struct Page {
    MemoryDefaultsStore store;
    std::deque<int> answers;  // kAlertOk / kAlertCancel, in order; empty: Ok
    std::vector<ResolutionAlert> alerts;
    std::vector<std::string> calls;
    std::unique_ptr<ResolutionSetup> setup;

    Page()
    {
        // The displays go in before the tables are built, as the tables have to describe these
        // outputs. A test gets them without calling anything itself.
        UseSyntheticDisplays(kDisplays);
        RebuildDisplayTables();
    }
    ~Page() { ScrenvoStateShutdown(); }

    // Builds the page over the store as it is now, so a test that wants a saved list writes it
    // before this call. The callbacks hold this, which stays good because a Page can be neither
    // copied nor moved: it has a unique_ptr member and its own destructor.
    ResolutionSetup& Open()
    {
        ResolutionSetupCalls c;
        c.alert = [this](const ResolutionAlert& a) {
            alerts.push_back(a);
            // The alert is recorded before an answer is picked, so refused questions show up in
            // alerts too. With answers = {kAlertCancel}, the first question is cancelled and the
            // second gets Ok.
            if (answers.empty()) return kAlertOk;
            const int code = answers.front();
            answers.pop_front();
            return code;
        };
        // Does the real rebuild besides noting the call. Row states read after an apply therefore
        // reflect modes just added.
        c.rebuildDisplays = [this] {
            calls.push_back("rebuild");
            RebuildDisplayTables();
        };
        c.updateMenu = [this] { calls.push_back("updateMenu"); };
        c.raiseWindow = [this] { calls.push_back("raise"); };
        setup = std::make_unique<ResolutionSetup>(store, std::move(c));
        return *setup;
    }

    // The rows of the display now shown, as "1024 x 768 Active". Needs Open() first.
    std::vector<std::string> Statuses() const
    {
        std::vector<std::string> out;
        for (const auto& r : setup->rows()) out.push_back(r.resolution + " " + r.status);
        return out;
    }

    // The marker keeps a missing key apart from one stored with an empty text.
    std::string Stored(const char* key) const
    {
        std::string v;
        return store.getString(key, v) ? v : "<absent>";
    }
};

using Rows = std::vector<std::string>;

}  // namespace

TEST(ResolutionPage, RowsShowWhetherTheDisplayOffersTheirSize)
{
    Page p;
    std::string error;
    // 0, 0 are the numbers DP-1 is stored under because it has no EDID; they return in the key
    // Linux/CustomModes_0_0.
    ASSERT_TRUE(WriteCustomModes(p.store, 0, 0, "DP-1", {{2880, 1800}, {1024, 768}, {1600, 900}}, error));
    auto& s = p.Open();
    EXPECT_EQ(s.displayNames(), (std::vector<std::string>{"DP-1", "HDMI-1"}));
    // 1440 x 900 at density 2 covers 2880 x 1800 pixels, so the first row is active as HiDPI. 1024
    // x 768 is a plain mode, and no mode has 1600 x 900.
    EXPECT_EQ(p.Statuses(), (Rows{"2880 x 1800 Active (HiDPI)", "1024 x 768 Active", "1600 x 900 Not Active"}));
    s.OnButtonAdd(1440, 900);  // only a HiDPI mode of that size: accepted
    EXPECT_EQ(p.Statuses().back(), "1440 x 900 Not Save");
    EXPECT_TRUE(s.applyEnabled());
    // Adding a row does not select it, so there is nothing to delete until selectRow.
    EXPECT_FALSE(s.deleteEnabled());
    s.selectRow(1);
    EXPECT_TRUE(s.deleteEnabled());
    // Takes out the selected row, 1024 x 768. The others keep their order, and the added one is
    // still unsaved.
    s.OnButtonDel();
    EXPECT_EQ(p.Statuses(), (Rows{"2880 x 1800 Active (HiDPI)", "1600 x 900 Not Active", "1440 x 900 Not Save"}));
    // Display 1 has no stored list, and the selection made on display 0 does not carry over.
    s.OnButtonPush(1);
    EXPECT_TRUE(s.rows().empty());
    EXPECT_FALSE(s.deleteEnabled());
}

TEST(ResolutionPage, AddRefusesBadSizesDuplicatesAndAFullList)
{
    Page p;
    auto& s = p.Open();
    struct Case {
        int w, h;
        std::string alert;  // empty: added
    };
    const std::string dup = "指定された解像度は既に存在します\n\n(二重登録は出来ません)";
    // The cases share one page, so their order counts: the last 1000 x 700 is a duplicate only
    // because the case before it was added.
    const Case cases[] = {
        {0, 700, "正しい値を入力して下さい\n\n(現在の値\b: 0 x 700)"},
        {-5, 700, "正しい値を入力して下さい\n\n(現在の値\b: -5 x 700)"},
        {1000, -1, "正しい値を入力して下さい\n\n(現在の値\b: 1000 x -1)"},
        {5000, 700, "正しい値を入力して下さい\n\n(現在の値\b: 5000 x 700)"},  // above the screen's maximum
        {1024, 768, dup},                                                     // a mode of density 1.0
        {1000, 700, ""},
        {1000, 700, dup},  // already on the list
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        p.alerts.clear();
        s.OnButtonAdd(c.w, c.h);
        if (c.alert.empty()) {
            EXPECT_TRUE(p.alerts.empty());
        } else {
            // ASSERT rather than EXPECT, since the lines below index the first alert.
            ASSERT_EQ(p.alerts.size(), 1u);
            EXPECT_EQ(p.alerts[0].text, c.alert);
            EXPECT_EQ(p.alerts[0].informative, " ");
            EXPECT_TRUE(p.alerts[0].critical);
        }
    }
    EXPECT_EQ(s.rows().size(), 1u);
    // Adds kCustomModeMax - 1 sizes of different widths, 101 x 100 and up. With 1000 x 700 from
    // the cases above, the list is exactly full.
    for (int i = 1; i < kCustomModeMax; ++i) s.OnButtonAdd(100 + i, 100);
    ASSERT_EQ(s.m_CustomResolutionNum[0], kCustomModeMax);
    p.alerts.clear();
    // A new size within the 4096 x 4096 maximum, so a full list is the only ground for refusing
    // it.
    s.OnButtonAdd(3000, 2000);
    ASSERT_EQ(p.alerts.size(), 1u);
    EXPECT_EQ(p.alerts[0].text, "既に最大数を登録済みです\nこれ以上追加できません");
    EXPECT_EQ(s.m_CustomResolutionNum[0], kCustomModeMax);
}

TEST(ResolutionPage, ApplyAsksPerChangedDisplayAndACancelLeavesOnlyThatOnePending)
{
    Page p;
    auto& s = p.Open();
    s.OnButtonAdd(1000, 700);
    // Changing the display keeps the unsaved row of the one left, so both displays have a change
    // to apply.
    s.OnButtonPush(1);
    s.OnButtonAdd(1600, 900);
    // Questions come in display order: the cancel goes to DP-1, the Ok to HDMI-1.
    p.answers = {kAlertCancel, kAlertOk};
    s.OnButtonOk();
    ASSERT_EQ(p.alerts.size(), 2u);
    EXPECT_EQ(p.alerts[0].text, "DP-1の解像度設定を変更します\n\n(変更はすぐに有効になります)");
    EXPECT_EQ(p.alerts[0].buttons, 2);
    EXPECT_FALSE(p.alerts[0].critical);
    EXPECT_EQ(p.Stored("Linux/CustomModes_0_0"), "<absent>");
    // A display with an EDID is stored under its vendor and product, so its key differs from the
    // 0_0 of DP-1.
    EXPECT_EQ(p.Stored("Linux/CustomModes_4c2d_1234"), "1600x900");
    EXPECT_EQ(p.Stored("Linux/CustomModesName_4c2d_1234"), "HDMI-1");
    EXPECT_TRUE(s.applyEnabled());
    EXPECT_TRUE(s.pending(0));
    EXPECT_FALSE(s.pending(1));
    // Refused by the display: stored, not offered.
    EXPECT_EQ(p.Statuses(), Rows{"1600 x 900 Not Active"});
    // No rebuild and no menu update: DP-1 was cancelled and HDMI-1 took no new mode, so the tables
    // still fit.
    EXPECT_EQ(p.calls, (std::vector<std::string>{"raise"}));

    p.alerts.clear();
    p.calls.clear();
    // Only DP-1 is still pending, hence one question. The answers are used up, so it gets Ok.
    s.OnButtonOk();
    ASSERT_EQ(p.alerts.size(), 1u);
    EXPECT_EQ(p.Stored("Linux/CustomModes_0_0"), "1000x700");
    EXPECT_FALSE(s.applyEnabled());
    // The order matters here: the tables are rebuilt before the menu is updated.
    EXPECT_EQ(p.calls, (std::vector<std::string>{"rebuild", "updateMenu", "raise"}));
    EXPECT_EQ(s.display(), 1);  // the display shown stays
    s.OnButtonPush(0);
    EXPECT_EQ(p.Statuses(), Rows{"1000 x 700 Active"});
    // The mode is the display's now.
    bool offered = false;
    const auto outputs = zem::screen::Displays().ListOutputs();
    // Asks the display layer itself, so the check does not rest on the page's own row states.
    for (const auto& m : outputs[0].modes) offered |= m.width == 1000 && m.height == 700;
    EXPECT_TRUE(offered);
}

TEST(ResolutionPage, DefaultRemovesTheDisplaysModesAndList)
{
    Page p;
    auto& s = p.Open();
    // Nothing has been stored or added yet, so the page only tells the user so, with a single
    // button and no question.
    s.OnButtonDefault();
    ASSERT_EQ(p.alerts.size(), 1u);
    EXPECT_EQ(p.alerts[0].text, "変更を行う必要はありません\n\n(現在はデフォルト状態です)");
    EXPECT_EQ(p.alerts[0].buttons, 1);

    s.OnButtonAdd(1000, 700);
    s.OnButtonOk();
    ASSERT_EQ(p.Statuses(), Rows{"1000 x 700 Active"});
    p.alerts.clear();
    p.answers = {kAlertCancel};
    // Cancelled: the stored list stays. The next call finds no answer queued and so gets Ok.
    s.OnButtonDefault();
    EXPECT_EQ(p.alerts.back().text, "本ソフトのディスプレイ設定を削除します");
    EXPECT_EQ(p.Stored("Linux/CustomModes_0_0"), "1000x700");
    s.OnButtonDefault();
    EXPECT_EQ(p.Stored("Linux/CustomModes_0_0"), "<absent>");
    EXPECT_FALSE(p.store.has("Linux/CustomModesName_0_0"));
    EXPECT_TRUE(s.rows().empty());
    // Back to the three modes DP-1 has in kDisplays; 1000 x 700 is gone from the display as well
    // as from the store.
    EXPECT_EQ(zem::screen::Displays().ListOutputs()[0].modes.size(), 3u);

    p.alerts.clear();
    // Info describes the display shown, so HDMI-1 is picked for its vendor and product numbers.
    s.OnButtonPush(1);
    s.OnButtonInfo();
    ASSERT_EQ(p.alerts.size(), 1u);
    EXPECT_EQ(p.alerts[0].text, "ディスプレイ情報\n\nVendor:4c2d / Product:1234");
}
