// The tool box's list and its posting, and the script dialogs' table edits:
// which entries are listed under which boxes, the row texts and their cut,
// running a row of each kind (a stale one included), the key stroke of a
// system shortcut on the synthetic input layer, the system and script
// tables' limits, and the sample scripts.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ScrenvoState.h"
#include "ScriptSetup.h"
#include "ToolBox.h"
#include "UserScripts.h"

using namespace screnvo;

using zem::input::kMaskCommand;
using zem::input::kMaskControl;
using zem::input::kMaskOption;
using zem::input::kMaskShift;
using zem::input::SyntheticInput;

namespace {

struct Tables {
    Tables()
    {
        ScrenvoStateInit();
        initShortcut();
        // Every built-in function off but the ones a test switches on.
        for (auto& def : g_Screnvo.Shortcut.Normal) def.enable = 0;
    }
    ~Tables() { ScrenvoStateShutdown(); }
};

std::string MacroName(int k) { return "マクロ" + std::string(k < 9 ? " " : "") + std::to_string(k + 1); }

void AddScriptEntry(const char* name, uint32_t mask, int32_t key, uint8_t enable, uint8_t admin)
{
    ASSERT_TRUE(AddScript(name, "true", admin != 0));
    tagShortCutScript& s = g_Screnvo.Shortcut.Script[g_Screnvo.Shortcut.ScriptNum - 1];
    s.def.modekey = mask;
    s.def.keycode = key;
    s.def.enable = enable;
}

// Every UTF-8 sequence in `text` is complete.
bool WholeCharacters(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        if (len == 0 || i + len > text.size()) return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

std::vector<std::string> Texts(const std::vector<tagShortcutTableItem>& rows)
{
    std::vector<std::string> out;
    for (const auto& r : rows) out.emplace_back(r.text);
    return out;
}

std::vector<int> Kinds(const std::vector<tagShortcutTableItem>& rows)
{
    std::vector<int> out;
    for (const auto& r : rows) out.push_back(r.kind);
    return out;
}

// One of each kind: built-in function 5 on and 6 off, one resolution
// shortcut, an enabled and a disabled script, two system shortcuts.
void FillOneOfEach()
{
    g_Screnvo.Shortcut.Normal[5].enable = 1;
    g_Screnvo.Shortcut.ResNum = 1;
    g_Screnvo.Shortcut.Res[0] = {};
    g_Screnvo.Shortcut.Res[0].def.enable = 1;
    AddScriptEntry("on", kMaskCommand, 1, 1, 0);
    AddScriptEntry("off", kMaskCommand, 2, 0, 0);
    ASSERT_TRUE(addShortCutSystem("sys A", 0, kMaskControl));
    ASSERT_TRUE(addShortCutSystem("sys B", 1, 0));
}

}  // namespace

TEST(ToolBoxList, BoxesChooseTheKindsInOrder)
{
    Tables t;
    FillOneOfEach();
    struct Case {
        ToolBoxKinds kinds;
        std::vector<int> want;
    };
    const Case cases[] = {
        {{false, false, false, false}, {}},
        {{true, false, false, false}, {kToolBoxBuiltIn}},
        {{false, true, false, false}, {kToolBoxRes}},
        {{false, false, true, false}, {kToolBoxScript}},
        {{false, false, false, true}, {kToolBoxSystem, kToolBoxSystem}},
        {{true, true, true, true}, {kToolBoxBuiltIn, kToolBoxRes, kToolBoxScript, kToolBoxSystem, kToolBoxSystem}},
    };
    for (const Case& c : cases) EXPECT_EQ(Kinds(MakeShortcutTable(c.kinds, MacroName)), c.want);
    const auto all = MakeShortcutTable({}, MacroName);
    // Rows point at their entries: function 5, script 0 (script 1 is off),
    // both system shortcuts.
    std::vector<int> index;
    for (const auto& r : all) index.push_back(r.index);
    EXPECT_EQ(index, (std::vector<int>{5, 0, 0, 0, 1}));
}

TEST(ToolBoxList, RowTexts)
{
    Tables t;
    // Function 13 plays the third macro; its default key is shift+command F3.
    g_Screnvo.Shortcut.Normal[13].enable = 1;
    g_Screnvo.Shortcut.Normal[0].enable = 1;
    g_Screnvo.Shortcut.Normal[0].modekey = kMaskControl | kMaskOption | kMaskShift | kMaskCommand;
    AddScriptEntry("root job", kMaskOption, 0, 1, 1);
    AddScriptEntry("user job", kMaskControl, 1, 1, 0);
    ASSERT_TRUE(addShortCutSystem("コピー", 8, kMaskCommand));
    ASSERT_TRUE(addShortCutSystem("no key", 0x7777, kMaskShift));
    const std::string fn0 = std::string(g_Screnvo.Shortcut.Normal[0].name) + " : ⌃⌥⇧⌘" +
                            getKeyCodeStr(g_Screnvo.Shortcut.Normal[0].keycode);
    EXPECT_EQ(Texts(MakeShortcutTable({}, MacroName)),
              (std::vector<std::string>{fn0, "キーボードマクロ - マクロ 3 : ⇧⌘F3", "root job (管理者権限) : ⌥A",
                                        "user job : ⌃S", "コピー : ⌘C", "no key : ⇧"}));
}

TEST(ToolBoxList, LongNamesAreCutOnACharacter)
{
    Tables t;
    std::string name;
    while (name.size() < 300) name += "あ";  // three bytes each
    ASSERT_TRUE(addShortCutSystem(name.c_str(), 0, 0));
    // The stored name itself holds at most 127 bytes.
    EXPECT_EQ(strlen(g_Screnvo.Shortcut.System[0].name), 126u);
    g_Screnvo.Shortcut.Normal[13].enable = 1;
    const auto rows = MakeShortcutTable({true, false, false, true}, [&](int) { return name; });
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& r : rows) {
        const std::string text = r.text;
        EXPECT_LE(text.size(), kToolBoxRowTextMax);
        EXPECT_GT(text.size(), kToolBoxRowTextMax - 3);
        EXPECT_TRUE(WholeCharacters(text)) << text;
    }
}

TEST(ToolBoxRun, EachKindReachesItsCall)
{
    Tables t;
    FillOneOfEach();
    std::vector<std::string> calls;
    ToolBoxRunCalls c;
    c.exeNormalHotkeyFunc = [&](int no) { calls.push_back("func " + std::to_string(no)); };
    c.changeDisplayMode = [&](const tagShortCutResDef* r) {
        calls.push_back("mode " + std::to_string(r - g_Screnvo.Shortcut.Res));
    };
    c.exeScript = [&](const tagShortCutScript* s) { calls.push_back(std::string("script ") + s->def.name); };
    c.exeShortCut = [&](uint32_t key, uint32_t mask) {
        calls.push_back("keys " + std::to_string(key) + " " + std::to_string(mask));
    };
    for (const auto& row : MakeShortcutTable({}, MacroName)) EXPECT_TRUE(RunShortcutRow(row, c));
    EXPECT_EQ(calls, (std::vector<std::string>{"func 5", "mode 0", "script on", "keys 0 4096", "keys 1 0"}));

    // A row whose entry went away since the list was built runs nothing.
    const auto rows = MakeShortcutTable({false, false, false, true}, MacroName);
    ASSERT_TRUE(delShortCutSystem(1));
    calls.clear();
    EXPECT_FALSE(RunShortcutRow(rows[1], c));
    EXPECT_TRUE(calls.empty());
}

TEST(ToolBoxPost, ModifierFlags)
{
    struct Case {
        uint32_t mask, flags;
    };
    const Case cases[] = {
        {0, 0},
        {kMaskCommand, 0x100000},
        {kMaskOption, 0x80000},
        {kMaskShift, 0x20000},
        {kMaskControl, 0x840000},
        {kMaskControl | kMaskCommand, 0x940000},
    };
    for (const Case& c : cases) EXPECT_EQ(SystemShortcutFlags(c.mask), c.flags) << c.mask;
}

TEST(ToolBoxPost, KeyDownWithModifiersThenPlainKeyUp)
{
    SyntheticInput input;
    ASSERT_TRUE(exeShortCut(input, 0, kMaskControl | kMaskCommand));
    const auto& log = input.Log();
    // Key code 0 (the A key): the two modifiers go down for the key-down and
    // up again before the key-up, which is posted without them.
    ASSERT_EQ(log.size(), 6u);
    const std::string keyDown = log[2], keyUp = log[5];
    EXPECT_EQ(keyDown.substr(keyDown.size() - 5), " down");
    EXPECT_EQ(keyUp, keyDown.substr(0, keyDown.size() - 5) + " up");
    for (int i : {0, 1}) EXPECT_EQ(log[size_t(i)].substr(log[size_t(i)].size() - 5), " down") << log[size_t(i)];
    for (int i : {3, 4}) EXPECT_EQ(log[size_t(i)].substr(log[size_t(i)].size() - 3), " up") << log[size_t(i)];
}

TEST(SystemShortcuts, AddDeleteAndLimit)
{
    Tables t;
    for (int i = 0; i < kShortcutTableMax; ++i)
        ASSERT_TRUE(addShortCutSystem(("s" + std::to_string(i)).c_str(), uint32_t(i), 0));
    // The 129th is refused and changes nothing.
    EXPECT_FALSE(addShortCutSystem("one more", 1, 0));
    EXPECT_EQ(g_Screnvo.Shortcut.SystemNum, kShortcutTableMax);
    EXPECT_STREQ(g_Screnvo.Shortcut.System[kShortcutTableMax - 1].name, "s127");

    // Deleting moves the next one into the gap.
    ASSERT_TRUE(delShortCutSystem(1));
    EXPECT_EQ(g_Screnvo.Shortcut.SystemNum, kShortcutTableMax - 1);
    EXPECT_STREQ(g_Screnvo.Shortcut.System[1].name, "s2");
    EXPECT_EQ(g_Screnvo.Shortcut.System[1].keycode, 2u);
    // The last one goes without a successor; a stale index is ignored.
    ASSERT_TRUE(delShortCutSystem(g_Screnvo.Shortcut.SystemNum - 1));
    EXPECT_STREQ(g_Screnvo.Shortcut.System[g_Screnvo.Shortcut.SystemNum - 1].name, "s126");
    for (int bad : {-1, g_Screnvo.Shortcut.SystemNum, 500}) EXPECT_FALSE(delShortCutSystem(bad));
    EXPECT_EQ(g_Screnvo.Shortcut.SystemNum, kShortcutTableMax - 2);
}

TEST(ScriptTable, AddEditLimitsAndCuts)
{
    Tables t;
    EXPECT_TRUE(ScriptMenuItems().empty());
    ASSERT_TRUE(AddScript(kScriptNewName, "", false));
    EXPECT_EQ(ScriptMenuItems(), (std::vector<std::string>{"1: 新しいスクリプト"}));
    // A new script is off and has no key.
    EXPECT_EQ(g_Screnvo.Shortcut.Script[0].def.enable, 0);
    EXPECT_EQ(g_Screnvo.Shortcut.Script[0].def.modekey, 0u);
    EXPECT_EQ(g_Screnvo.Shortcut.Script[0].def.keycode, 0);

    // Editing keeps key, modifiers and the enable flag.
    g_Screnvo.Shortcut.Script[0].def.modekey = kMaskCommand | kMaskShift;
    g_Screnvo.Shortcut.Script[0].def.keycode = 12;
    g_Screnvo.Shortcut.Script[0].def.enable = 1;
    ASSERT_TRUE(EditScript(0, "renamed", "echo hi", true));
    EXPECT_STREQ(g_Screnvo.Shortcut.Script[0].def.name, "renamed");
    EXPECT_STREQ(g_Screnvo.Shortcut.Script[0].text, "echo hi");
    EXPECT_EQ(g_Screnvo.Shortcut.Script[0].admin, 1);
    EXPECT_EQ(g_Screnvo.Shortcut.Script[0].def.modekey, kMaskCommand | kMaskShift);
    EXPECT_EQ(g_Screnvo.Shortcut.Script[0].def.keycode, 12);
    EXPECT_EQ(g_Screnvo.Shortcut.Script[0].def.enable, 1);
    EXPECT_FALSE(EditScript(1, "x", "y", false));

    // A 100-byte Japanese name keeps whole characters within 63 bytes; a
    // long command within 1023.
    std::string name, text;
    while (name.size() < 100) name += "日";
    while (text.size() < 2000) text += "é";
    ASSERT_TRUE(AddScript(name.c_str(), text.c_str(), false));
    EXPECT_EQ(std::string(g_Screnvo.Shortcut.Script[1].def.name), name.substr(0, 63));
    EXPECT_EQ(strlen(g_Screnvo.Shortcut.Script[1].text), 1022u);

    while (g_Screnvo.Shortcut.ScriptNum < kShortcutTableMax) ASSERT_TRUE(AddScript("s", "true", false));
    EXPECT_FALSE(AddScript("129th", "true", false));
    EXPECT_EQ(g_Screnvo.Shortcut.ScriptNum, kShortcutTableMax);
}

TEST(ScriptTable, SelectionAfterDelete)
{
    struct Case {
        int index, count, want;
    };
    const Case cases[] = {{1, 2, 1}, {2, 2, 1}, {0, 0, -1}, {0, 1, 0}, {5, 3, 2}};
    for (const Case& c : cases) EXPECT_EQ(SelectionAfterDelete(c.index, c.count), c.want);
}

TEST(ScriptTable, SamplesAreLinuxCommandsWithoutAdministrator)
{
    EXPECT_STREQ(g_ScriptSampleTable[3].name, "ディスプレイをスリープさせる");
    EXPECT_STREQ(g_ScriptSampleTable[3].text, "xset dpms force off");
    for (const auto& s : g_ScriptSampleTable) {
        EXPECT_EQ(s.admin, 0) << s.name;
        // Every sample fits the stored fields whole.
        EXPECT_LE(strlen(s.name), kScriptNameMax) << s.name;
        EXPECT_LE(strlen(s.text), kScriptTextMax) << s.name;
        EXPECT_EQ(std::string(s.text).find("open -a"), std::string::npos);
    }
}
