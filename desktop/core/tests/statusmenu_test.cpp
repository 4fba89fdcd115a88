// The status menu built from the settings and displays, the mode titles,
// the recording-time text and the status item's look.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScrenvoState.h"
#include "StatusMenu.h"
#include "displays_support.h"

using namespace screnvo;

namespace {

// One line per item: "title #tag", "---", "title >" with the submenu's
// lines indented by two spaces; "[x]" marks a check.
void Flatten(const std::vector<MenuItem>& items, const std::string& indent, std::vector<std::string>& out)
{
    for (const MenuItem& m : items) {
        if (m.separator)
            out.push_back(indent + "---");
        else if (!m.submenu.empty() || m.tag < 0) {
            // An item with a negative tag is shown as a submenu even when it has nothing in it, so
            // an empty submenu is visible in the lines and not mistaken for a command.
            out.push_back(indent + m.title + " >");
            // Goes through the submenu before the next item, so the lines keep the order in which
            // the menu is read.
            Flatten(m.submenu, indent + "  ", out);
        } else
            out.push_back(indent + m.title + " #" + std::to_string(m.tag) + (m.checked ? " [x]" : ""));
    }
}

std::vector<std::string> Lines(const std::vector<MenuItem>& items)
{
    std::vector<std::string> out;
    Flatten(items, "", out);
    return out;
}

// Gives one submenu's lines without their indent. The index counts separators too, and at() throws
// when it is past the end instead of reading beyond the items.
std::vector<std::string> Sub(const std::vector<MenuItem>& items, size_t index)
{
    std::vector<std::string> out;
    Flatten(items.at(index).submenu, "", out);
    return out;
}

}  // namespace

TEST(StatusMenu, WholeMenuWithoutDisplays)
{
    UseSyntheticDisplays("");
    // The display text given above reaches g_Screnvo.Displays through this call, so it has to come
    // before makeMenu.
    RebuildDisplayTables();
    // These two settings account for the check marks on the recording monitor and the ZEM server;
    // no other item is checked.
    g_Screnvo.Basic.RecVideoMon = 1;
    g_Screnvo.Basic.ZEMServer = 1;
    // Without displays the menu begins with a separator, which puts the macros at index 1, the
    // scripts at 3 and the recording at 5; the next test relies on these places. The macro tags
    // count up from 220000, one for each of the twelve.
    const std::vector<std::string> want = {
        "---",
        "キーボードマクロ >",
        "  実行 - マクロ 1 #220000",
        "  実行 - マクロ 2 #220001",
        "  実行 - マクロ 3 #220002",
        "  実行 - マクロ 4 #220003",
        "  実行 - マクロ 5 #220004",
        "  実行 - マクロ 6 #220005",
        "  実行 - マクロ 7 #220006",
        "  実行 - マクロ 8 #220007",
        "  実行 - マクロ 9 #220008",
        "  実行 - マクロ 10 #220009",
        "  実行 - マクロ 11 #220010",
        "  実行 - マクロ 12 #220011",
        "  ---",
        "  登録の開始 #210002",
        "---",
        "スクリプト >",
        "  ---",
        "  スクリプトの管理... #210008",
        "---",
        "画面収録 >",
        "  画面収録を開始... #230000",
        "  ---",
        "  画面収録モニター #230002 [x]",
        "---",
        "環境設定... #210000",
        "---",
        "サウンド入力モニター... #230001",
        "ショートカット... #210004",
        "ZEMサーバー... #250006 [x]",
        "配信Webサーバー... #250004",
        "---",
        "ツールボックス #250007",
        "---",
        "拡大鏡 #210001",
        "エフェクト #210003",
        "スクリーンキーボード #210005",
        "カメラ #240000",
        "画像クリップビューア #250003",
        "---",
        "バージョン情報... #210006",
        "---",
        "終了 #210007",
    };
    // A null filter is allowed and leaves out no mode.
    EXPECT_EQ(Lines(makeMenu(MenuState{}, nullptr)), want);
}

TEST(StatusMenu, MacroScriptAndRecordingStates)
{
    UseSyntheticDisplays("");
    RebuildDisplayTables();
    // Two scripts are listed before the separator, tagged from 260000 upwards in table order.
    g_Screnvo.Shortcut.ScriptNum = 2;
    snprintf(g_Screnvo.Shortcut.Script[0].def.name, sizeof g_Screnvo.Shortcut.Script[0].def.name, "一つ目");
    snprintf(g_Screnvo.Shortcut.Script[1].def.name, sizeof g_Screnvo.Shortcut.Script[1].def.name, "two");
    struct Case {
        const char* name;
        MenuState state;
        std::string firstMacro;
        std::string startStop;
        std::vector<std::string> recording;
    };
    MenuState recZem;
    recZem.recording = true;
    recZem.recMode.zemout = 1;
    // Copied from the recording state with ZEM output, so the preview flag is the one difference
    // and must be what removes the data flush item.
    MenuState recPreview = recZem;
    recPreview.recMode.onlypreview = 1;
    MenuState macroRec;
    macroRec.macroRecording = true;
    macroRec.macroPlaying = true;  // recording wins
    MenuState macroPlay;
    macroPlay.macroPlaying = true;
    // The macro flags change the first and last lines of the macro submenu, and the recording
    // flags change the start of the recording submenu. Each row states both, so a flag that
    // affected the wrong submenu would fail.
    const Case cases[] = {
        {"idle", {}, "実行 - マクロ 1 #220000", "登録の開始 #210002", {"画面収録を開始... #230000"}},
        {"macro recording", macroRec, "登録 - マクロ 1 #220000", "登録の中止 #210002", {"画面収録を開始... #230000"}},
        {"macro playing", macroPlay, "実行 - マクロ 1 #220000", "実行の中止 #210002", {"画面収録を開始... #230000"}},
        {"zem recording",
         recZem,
         "実行 - マクロ 1 #220000",
         "登録の開始 #210002",
         {"画面収録を終了 #230000", "データフラッシュ #230004"}},
        {"preview only", recPreview, "実行 - マクロ 1 #220000", "登録の開始 #210002", {"画面収録を終了 #230000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto menu = makeMenu(c.state, nullptr);
        const auto macros = Sub(menu, 1);
        // The first line shows whether choosing a macro would play it or record into it; the last
        // is the item that starts or stops.
        EXPECT_EQ(macros.front(), c.firstMacro);
        EXPECT_EQ(macros.back(), c.startStop);
        EXPECT_EQ(Sub(menu, 3),
                  (std::vector<std::string>{"一つ目 #260000", "two #260001", "---", "スクリプトの管理... #210008"}));
        auto rec = c.recording;
        // The separator and the monitor item follow in each state, so the rows list just what
        // comes before them.
        rec.push_back("---");
        rec.push_back("画面収録モニター #230002");
        EXPECT_EQ(Sub(menu, 5), rec);
    }
}

TEST(StatusMenu, DisplaySubmenus)
{
    // The first display covers the cases of a mode title: two depths of one size, an interlaced
    // mode without a refresh rate, and a mode with density 2, shown as HiDPI. The second display
    // has a single mode with default values.
    const char kTwo[] =
        "output 1 A primary=1 w=1920 h=1080 cur=1 edid=00ffffffffffff0010ac0100\n"
        " mode 1920 1080 hz=60 depth=8\n mode 1920 1080 hz=60 depth=4\n mode 1280 720 hz=0 depth=4 i=1\n"
        " mode 1280 720 hz=60 depth=4 density=2\n"
        "output 2 B x=1920 w=1280 h=720\n mode 1280 720\n";
    UseSyntheticDisplays(kTwo);
    RebuildDisplayTables();
    ASSERT_EQ(g_Screnvo.Displays.ModeInfoNum, 2);
    // Vendor and model are read from the rebuilt table, so the marks below match whatever the
    // display data was turned into.
    const int vendor = g_Screnvo.Displays.ModeInfo[0].vendor;
    const int model = g_Screnvo.Displays.ModeInfo[0].model;
    // Finds a mode's number by its size, depth and density, so the expected tags do not depend on
    // the order in which the table keeps the modes. The densities 1 and 2 are exact as floats, so
    // == is fine here.
    auto modeNo = [](int w, uint32_t depth, float density) {
        for (int i = 0; i < g_Screnvo.Displays.ModeInfo[0].modecount; ++i) {
            const auto& m = g_Screnvo.Displays.ModeInfo[0].modes[i].desc;
            if (int(m.width) == w && m.depth == depth && m.density == density) return int(m.mode);
        }
        return -1;
    };
    const int m30 = modeNo(1920, 8, 1.0f);
    const int m24 = modeNo(1920, 4, 1.0f);
    const int mi = modeNo(1280, 4, 1.0f);
    const int mhi = modeNo(1280, 4, 2.0f);
    // A mode that was not found would be -1, the same value as no mark, and would make the rows
    // below meaningless.
    ASSERT_TRUE(m30 >= 0 && m24 >= 0 && mi >= 0 && mhi >= 0);
    const int cur = g_Screnvo.Displays.ModeInfo[0].curmode;
    // The second display gets no mark, so its line is expected without "<<<".
    g_Screnvo.Basic.MarkResNo[1] = -1;

    struct Case {
        const char* name;
        int depthSel;
        int markVendor;  // the mark belongs to this display when equal
        std::vector<std::string> modes;
    };
    auto t = [&](const char* title, int no) {
        return std::string(title) + " #" + std::to_string(no) + (no == cur ? " [x]" : "");
    };
    // Selection 2 keeps both depths and names them in the titles. Selection 0 keeps the smallest,
    // 4, and so loses the 30-bit line; selection 1 keeps the largest, 8, which a single mode has.
    // Neither of these names the depth.
    const Case cases[] = {
        {"every depth, marked",
         2,
         vendor,
         {t("1920 x 1080 60Hz 30Bit <<<", m30), t("1920 x 1080 60Hz 24Bit", m24), t("1280 x 720i 24Bit", mi),
          t("1280 x 720 60Hz 24Bit (HiDPI)", mhi)}},
        {"smallest depth, mark of another model",
         0,
         vendor + 1,
         {t("1920 x 1080 60Hz", m24), t("1280 x 720i", mi), t("1280 x 720 60Hz (HiDPI)", mhi)}},
        {"largest depth", 1, vendor, {t("1920 x 1080 60Hz <<<", m30)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_Screnvo.Basic.ResMenuDepthSel = c.depthSel;
        // The mark is set again in each round because building the menu can clear it.
        g_Screnvo.Basic.MarkResNo[0] = m30;
        g_Screnvo.Basic.MarkVendor[0] = c.markVendor;
        g_Screnvo.Basic.MarkProduct[0] = model;
        const auto menu = makeMenu(MenuState{}, nullptr);
        // makeMenu changes the settings as well as reading them: a mark whose vendor is not this
        // display's is set to -1, and then no line shows "<<<".
        EXPECT_EQ(g_Screnvo.Basic.MarkResNo[0], c.markVendor == vendor ? m30 : -1);
        // With two displays the switch-off item and a separator come first, so the modes start at
        // index 2.
        std::vector<std::string> want = {"一時的に無効化する #9998", "---"};
        want.insert(want.end(), c.modes.begin(), c.modes.end());
        want.push_back("---");
        want.push_back("現在の解像度にマークを付ける #9999");
        EXPECT_EQ(Sub(menu, 0), want);
        // The second display's mode tags start at 10000, clear of the first display's numbers and
        // its 9998 and 9999. Its one mode stays in the menu with every selection, even the largest
        // depth, so the depth is chosen for each display by itself.
        EXPECT_EQ(Sub(menu, 1).at(2), "1280 x 720 60Hz" + std::string(c.depthSel == 2 ? " 24Bit" : "") + " #10000 [x]");
    }

    // A filter that refuses a mode leaves it out.
    g_Screnvo.Basic.ResMenuDepthSel = 2;
    // The filter returns true for a mode to keep. The limit of 1.5 lies between the densities in
    // use, 1 and 2, so it removes the HiDPI mode alone.
    const auto filtered = makeMenu(MenuState{}, [](const tagDisplayModeDesc* m) { return m->density <= 1.5f; });
    for (const auto& line : Sub(filtered, 0)) EXPECT_EQ(line.find("HiDPI"), std::string::npos) << line;

    // One display: no switch-off item and no separator above the modes;
    // a switched-off display gets its own submenu after the catalog.
    UseSyntheticDisplays("output 1 A primary=1 w=1280 h=720\n mode 1280 720\n");
    RebuildDisplayTables();
    g_Screnvo.Basic.MarkResNo[0] = -1;
    // Written directly into the table after the rebuild, as the display text describes just the
    // one active display.
    g_Screnvo.Displays.DisabledNum = 1;
    snprintf(g_Screnvo.Displays.Disabled[0].name, sizeof g_Screnvo.Displays.Disabled[0].name, "Side");
    const auto one = makeMenu(MenuState{}, nullptr);
    EXPECT_EQ(Sub(one, 0).front(), "1280 x 720 60Hz #0 [x]");
    EXPECT_EQ(one.at(1).title, "Side (無効化中)");
    EXPECT_EQ(Sub(one, 1), std::vector<std::string>{"無効化を解除する #200000"});
    // The separator that opens the rest of the menu comes after the switched-off displays, not
    // between them and the active ones.
    EXPECT_TRUE(one.at(2).separator);
}

TEST(StatusMenu, RecordingTimeText)
{
    // Sizes use steps of 1000. The unit is chosen before rounding, so 999999 bytes are 999.999 kB
    // and print as 1000.0kB, while one byte more gives 1.0MB. Part seconds are dropped: 3659999 ms
    // shows 01:00:59. Hours may take more than two digits.
    const struct {
        int64_t ms;
        int64_t bytes;
        const char* want;
    } cases[] = {
        {65000, 12300000, "収録中:00:01:05[12.3MB]"},
        {0, 999999, "収録中:00:00:00[1000.0kB]"},
        {3600000 + 59999, 1000000, "収録中:01:00:59[1.0MB]"},
        {100LL * 3600000, 1000000000, "収録中:100:00:00[1.0GB]"},
    };
    for (const auto& c : cases) EXPECT_EQ(getDiffTimeStr(c.ms, c.bytes), c.want) << c.ms;
}

TEST(StatusMenu, StatusItemLook)
{
    StatusItemState rec;
    rec.recording = true;
    rec.iconblink = true;
    rec.icontext = true;
    // 600 ms into the second is the second half, where the icon blinks; the text still shows 1
    // minute 5 seconds.
    rec.elapsedMs = 65600;
    rec.fileSize = 12300000;
    struct Case {
        const char* name;
        StatusItemState s;
        const char* icon;
        int length;
        std::string title;
    };
    // Works on a copy of the recording state, so each row starts from the same values and names
    // just what it changes.
    auto with = [&](auto change) {
        StatusItemState s = rec;
        change(s);
        return s;
    };
    // The order of precedence is macro recording, macro playing, window picking and then the
    // recording time, as the rows with two flags show. 65499 ms is 499 ms into its second and so
    // still the plain icon, one step before the blink. Flushing keeps the icon plain even in the
    // second half. The width goes with the text: 32 for the icon alone, 222 with the recording
    // time.
    const Case cases[] = {
        {"idle", {}, "statusicon", 32, ""},
        {"second half-second blinks", rec, "statusicon1", 222, "収録中:00:01:05[12.3MB]"},
        {"first half-second", with([](auto& s) { s.elapsedMs = 65499; }), "statusicon", 222, "収録中:00:01:05[12.3MB]"},
        {"flushing stays plain", with([](auto& s) { s.flushing = true; }), "statusicon", 222,
         "収録中:00:01:05[12.3MB]"},
        {"no blink, no text", with([](auto& s) { s.iconblink = s.icontext = false; }), "statusicon", 32, ""},
        {"window picking", with([](auto& s) { s.pickingWindow = true; }), "statusicon1", 132, "ウインドウ指定中"},
        {"macro playing wins", with([](auto& s) { s.pickingWindow = s.macroPlaying = true; }), "statusicon1", 112,
         "マクロ実行中"},
        {"macro recording wins", with([](auto& s) { s.macroPlaying = s.macroRecording = true; }), "statusicon1", 112,
         "マクロ登録中"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StatusItemLook look = MakeStatusItemLook(c.s);
        EXPECT_EQ(look.icon, c.icon);
        EXPECT_EQ(look.length, c.length);
        EXPECT_EQ(look.title, c.title);
    }
}
