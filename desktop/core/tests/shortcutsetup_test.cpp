// The shortcut settings logic over the synthetic input layer: the conflict
// test, applying, defaults, adding and removing resolution shortcuts,
// switching everything off and Cancel, with the grabs they leave; the item
// texts, the filter fields' numbers and the UTF-8 cuts.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "HotKeys.h"
#include "KeyCodeTables.h"
#include "ScrenvoState.h"
#include "ShortcutSetup.h"
#include "catalog_support.h"

using namespace screnvo;

using zem::input::kMaskCommand;
using zem::input::kMaskControl;
using zem::input::kMaskOption;
using zem::input::kMaskShift;
using zem::input::SyntheticInput;

namespace {

// The name stays empty, which lets the tests see whether applying a definition overwrites the name
// in the table.
tagShorcutNormalDef Def(uint32_t mask, int32_t key, uint8_t enable)
{
    tagShorcutNormalDef d{};
    d.modekey = mask;
    d.keycode = key;
    d.enable = enable;
    return d;
}

tagShortCutScript Script(const char* name, uint32_t mask, int32_t key, uint8_t enable, uint8_t admin = 0)
{
    tagShortCutScript s{};
    // snprintf cuts a name that is too long and always ends it with a zero byte.
    snprintf(s.def.name, sizeof s.def.name, "%s", name);
    s.def.modekey = mask;
    s.def.keycode = key;
    s.def.enable = enable;
    s.admin = admin;
    return s;
}

// Connects the shortcut tables in g_Screnvo, the hot keys and a synthetic input that logs grabs,
// so a test can compare what the tables say with what is really grabbed.
class ShortcutSetupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ScrenvoStateInit();
        UseSyntheticCatalog();
        // Script 0 holds Control+J, script 1 (off) Control+K.
        g_Screnvo.Shortcut.Script[0] = Script("a", kMaskControl, 38, 1);
        g_Screnvo.Shortcut.Script[1] = Script("b", kMaskControl, 40, 0, 1);
        g_Screnvo.Shortcut.ScriptNum = 2;
        // The hot keys are installed from the tables, so this comes after the scripts are filled
        // in; otherwise the first grabs would not include script 0.
        hot.installHotkey();
    }
    void TearDown() override { ScrenvoStateShutdown(); }

    // The functions CShortcutSetup works through. They hold this fixture's pointer, so a setup
    // made from them must not outlive the test.
    ShortcutSetupCalls Calls()
    {
        ShortcutSetupCalls c;
        c.installHotkey = [this] { hot.installHotkey(); };
        c.uninstallHotkey = [this] { hot.uninstallHotkey(); };
        // Appends without looking at the table size, so the limit has to be kept by addRes before
        // it makes this call.
        c.addShortcutRes = [](const tagShortCutResDef* s) { g_Screnvo.Shortcut.Res[g_Screnvo.Shortcut.ResNum++] = *s; };
        c.delShortcutRes = [](int i) {
            // Moves the later entries down by one, which keeps their order. After deleting entry 0
            // of two, the former entry 1 is at 0.
            for (int k = i; k < g_Screnvo.Shortcut.ResNum - 1; ++k)
                g_Screnvo.Shortcut.Res[k] = g_Screnvo.Shortcut.Res[k + 1];
            --g_Screnvo.Shortcut.ResNum;
        };
        return c;
    }

    std::vector<int> Grabs() const { return input.GrabbedIds(); }
    // The last grab line of hot key `id` ("grab ID KEYCODE MODS"), "" when none.
    std::string LastGrab(int id) const
    {
        std::string last;
        for (const auto& line : input.Log())
            if (line.rfind("grab " + std::to_string(id) + " ", 0) == 0) last = line;
        return last;
    }

    // Declared before the hot keys because they are built on it; it is also destroyed after them.
    SyntheticInput input;
    CHotKeys hot{HotKeyCalls{}, input};
};

TEST_F(ShortcutSetupTest, ConflictTestFollowsItsOrder)
{
    const uint32_t superShift = kMaskCommand | kMaskShift;
    struct Case {
        const char* what;
        int kind;
        int pos;
        tagShorcutNormalDef def;
        bool ok;
    } cases[] = {
        {"a built-in given a switched-on script's keys", kShortcutKindNormal, 27, Def(kMaskControl, 38, 1), false},
        {"the same keys as a switched-off script", kShortcutKindNormal, 27, Def(kMaskControl, 40, 1), true},
        {"another built-in's default keys", kShortcutKindNormal, 27, Def(superShift, 29, 1), false},
        {"an entry's own unchanged definition", kShortcutKindNormal, 27, g_Screnvo.Shortcut.Normal[27], true},
        {"the script's own keys", kShortcutKindScript, 0, Def(kMaskControl, 38, 1), true},
        {"switching off keys in use", kShortcutKindNormal, 27, Def(kMaskControl, 38, 0), true},
        {"keys nobody uses", kShortcutKindScript, 1, Def(kMaskOption, 40, 1), true},
        {"keys in use by a script, for an off script", kShortcutKindScript, 1, Def(kMaskControl, 38, 1), false},
        {"same key, other modifiers", kShortcutKindNormal, 27, Def(kMaskControl | kMaskShift, 38, 1), true},
    };
    // A clash needs the same key code and the same modifiers on another entry that is switched on.
    // Key 38 with Control is refused because of script 0, but with Shift added it is free, and
    // Control with 40 is free because script 1 is off.
    for (const Case& c : cases) EXPECT_EQ(isUpdateOk(c.kind, c.pos, c.def), c.ok) << c.what;

    // An entry switched off is not "itself on": its old keys still clash
    // with another switched-on entry.
    g_Screnvo.Shortcut.Normal[3] = g_Screnvo.Shortcut.Normal[4];
    // Entries 3 and 4 now have the same keys, and entry 3 is off. Switching it on with keys it
    // already has must still be refused, as entry 4 is using them.
    g_Screnvo.Shortcut.Normal[3].enable = 0;
    EXPECT_FALSE(isUpdateOk(kShortcutKindNormal, 3,
                            Def(g_Screnvo.Shortcut.Normal[4].modekey, g_Screnvo.Shortcut.Normal[4].keycode, 1)));
}

TEST_F(ShortcutSetupTest, ApplyRegistersAtOnceAndRefusalChangesNothing)
{
    CShortcutSetup setup(Calls());
    setup.begin();
    // A copy and not a reference, as it is compared with the table entry after the entry may have
    // changed.
    const tagShorcutNormalDef before = g_Screnvo.Shortcut.Normal[27];

    EXPECT_FALSE(setup.apply(kShortcutKindNormal, 27, Def(kMaskControl, 38, 1)));
    // The whole record is compared, so a refused change may not leave even one field behind.
    EXPECT_EQ(memcmp(&g_Screnvo.Shortcut.Normal[27], &before, sizeof before), 0);

    // With the log emptied, a grab line for 27 can come from the next apply alone and not from the
    // installation in SetUp.
    input.ClearLog();
    ASSERT_TRUE(setup.apply(kShortcutKindNormal, 27, Def(kMaskControl, 40, 1)));
    EXPECT_EQ(g_Screnvo.Shortcut.Normal[27].keycode, 40);
    EXPECT_EQ(g_Screnvo.Shortcut.Normal[27].modekey, kMaskControl);
    EXPECT_STREQ(g_Screnvo.Shortcut.Normal[27].name, before.name);  // only the keys change
    bool grabbedNew = false;
    for (const auto& line : input.Log()) grabbedNew |= line.rfind("grab 27 ", 0) == 0;
    EXPECT_TRUE(grabbedNew);

    // Switching off removes the grab; an entry outside the table is refused.
    ASSERT_TRUE(setup.apply(kShortcutKindNormal, 27, Def(kMaskControl, 40, 0)));
    auto grabs = Grabs();
    EXPECT_EQ(std::count(grabs.begin(), grabs.end(), 27), 0);
    // There are no resolution shortcuts and two scripts, so 0 and 2 are the first numbers past
    // each table. The definitions are switched off and could not clash, which leaves the number as
    // the reason for refusal.
    EXPECT_FALSE(setup.apply(kShortcutKindRes, 0, Def(0, 1, 0)));
    EXPECT_FALSE(setup.apply(kShortcutKindScript, 2, Def(0, 1, 0)));
}

TEST_F(ShortcutSetupTest, CancelBringsBackTablesAndGrabs)
{
    const auto grabsBefore = Grabs();
    // The list of grabbed numbers does not tell which key a number holds, so the log line with key
    // code and modifiers is kept as well.
    const std::string grab27 = LastGrab(27);
    ASSERT_FALSE(grab27.empty());
    const tagShorcutNormalDef function27 = g_Screnvo.Shortcut.Normal[27];
    CShortcutSetup setup(Calls());
    setup.begin();
    // The three changes that follow cover an added entry, a changed resolution shortcut and a
    // changed built-in one, so Cancel has to undo both a longer table and edited entries.
    ASSERT_EQ(setup.addRes(0, 1), CShortcutSetup::AddResult::Added);
    ASSERT_TRUE(setup.apply(kShortcutKindRes, 0, Def(kMaskOption, 2, 1)));
    ASSERT_TRUE(setup.apply(kShortcutKindNormal, 27, Def(kMaskControl, 40, 1)));
    EXPECT_NE(LastGrab(27), grab27);
    setup.allDisable();
    for (int i = 0; i < g_Screnvo.Shortcut.NormalNum; ++i) EXPECT_EQ(g_Screnvo.Shortcut.Normal[i].enable, 0) << i;
    EXPECT_EQ(g_Screnvo.Shortcut.Res[0].def.enable, 0);
    EXPECT_EQ(g_Screnvo.Shortcut.Script[0].def.enable, 0);
    EXPECT_GT(Grabs().size(), 0u);  // switched off only in the tables until OK

    setup.endCancel();
    // The entry added since begin is gone, so the count is restored together with the entries.
    EXPECT_EQ(g_Screnvo.Shortcut.ResNum, 0);
    EXPECT_EQ(memcmp(&g_Screnvo.Shortcut.Normal[27], &function27, sizeof function27), 0);
    for (int i = 0; i < g_Screnvo.Shortcut.NormalNum; ++i) EXPECT_EQ(g_Screnvo.Shortcut.Normal[i].enable, 1) << i;
    EXPECT_EQ(g_Screnvo.Shortcut.Script[0].def.enable, 1);
    // The lists are compared whole, so no grab from the edited tables may remain and none of the
    // earlier ones may be missing.
    EXPECT_EQ(Grabs(), grabsBefore);
    EXPECT_EQ(LastGrab(27), grab27);  // the old key again, not the new one

    // OK after switching everything off: nothing stays grabbed.
    setup.begin();
    // The same object is used for a second round after Cancel, which works because begin starts it
    // afresh.
    setup.allDisable();
    setup.endOk();
    EXPECT_TRUE(Grabs().empty());
}

TEST_F(ShortcutSetupTest, DefaultsRestoreTheBuiltInKeys)
{
    CShortcutSetup setup(Calls());
    setup.begin();
    // Both the keys and the on state of entry 5 are changed, so the defaults have to bring back
    // more than the keys.
    ASSERT_TRUE(setup.apply(kShortcutKindNormal, 5, Def(kMaskOption, 1, 0)));
    setup.setDefaults();
    EXPECT_EQ(memcmp(&g_Screnvo.Shortcut.Normal[5], &g_ShortcutDefault[5], sizeof g_Screnvo.Shortcut.Normal[5]), 0);
    auto grabs = Grabs();
    // The key is grabbed again right after setDefaults, without waiting for OK.
    EXPECT_EQ(std::count(grabs.begin(), grabs.end(), 5), 1);
}

TEST_F(ShortcutSetupTest, ResolutionShortcutsAreAddedOffAndRemovedWithTheRightSelection)
{
    CShortcutSetup setup(Calls());
    setup.begin();
    ASSERT_EQ(setup.addRes(0, 1), CShortcutSetup::AddResult::Added);
    // A reference to the table's first slot, so it also shows later changes to that slot.
    const tagShortCutResDef& r = g_Screnvo.Shortcut.Res[0];
    EXPECT_STREQ(r.def.name, "Panel 1280 x 720 60Hz 24Bit");
    EXPECT_EQ(r.vendorid, 0x10);
    EXPECT_EQ(r.productid, 0x20);
    EXPECT_EQ(r.width, 1280u);
    EXPECT_EQ(r.height, 720u);
    EXPECT_EQ(r.freq, 60);
    EXPECT_EQ(r.flags, kDisplayModeUsable);
    // A new shortcut starts switched off and without keys, so it cannot clash with anything, and
    // it is not grabbed until keys are applied to it.
    EXPECT_EQ(r.def.enable, 0);
    EXPECT_EQ(r.def.keycode, 0);
    EXPECT_EQ(r.def.modekey, 0u);
    // The item text is not simply the stored name: it puts a dash between the display and the
    // mode, and "---" where a switched-off entry would show its keys.
    EXPECT_EQ(MakeShortcutItemText(kShortcutKindRes, 0), "Panel - 1280 x 720 60Hz 24Bit : ---");
    auto grabs = Grabs();
    // kHotKeyResBase is the hot key number of resolution entry 0.
    EXPECT_EQ(std::count(grabs.begin(), grabs.end(), kHotKeyResBase), 0);
    ASSERT_TRUE(setup.apply(kShortcutKindRes, 0, Def(kMaskOption, 2, 1)));
    grabs = Grabs();
    EXPECT_EQ(std::count(grabs.begin(), grabs.end(), kHotKeyResBase), 1);

    // No mode: a display without modes (-1) or an index past its modes.
    const std::pair<int, int> noMode[] = {{1, -1}, {1, 0}, {0, 4}, {2, 0}, {-1, 0}};
    // The displays 2 and -1 lie outside the catalog and must give the same answer as a missing
    // mode, with nothing added to the table.
    for (auto [d, m] : noMode) EXPECT_EQ(setup.addRes(d, m), CShortcutSetup::AddResult::NoMode) << d << " " << m;
    EXPECT_EQ(g_Screnvo.Shortcut.ResNum, 1);

    // The widths in the table are now 1280, 1920 and 1280.
    ASSERT_EQ(setup.addRes(0, 0), CShortcutSetup::AddResult::Added);
    ASSERT_EQ(setup.addRes(0, 1), CShortcutSetup::AddResult::Added);
    // delRes returns the entry to select next. Removing number 2 selects 1; removing 0 then moves
    // the 1920 entry down to 0, which stays selected.
    EXPECT_EQ(setup.delRes(2), 1);  // the last: the one before it
    EXPECT_EQ(setup.delRes(0), 0);  // the same place
    EXPECT_EQ(g_Screnvo.Shortcut.ResNum, 1);
    EXPECT_EQ(g_Screnvo.Shortcut.Res[0].width, 1920u);
    // -1 means that there is no entry left to select.
    EXPECT_EQ(setup.delRes(0), -1);  // the only one: nothing left
    EXPECT_EQ(g_Screnvo.Shortcut.ResNum, 0);

    // The table holds 128; the next add is refused.
    for (int i = 0; i < kShortcutTableMax; ++i) ASSERT_EQ(setup.addRes(0, 0), CShortcutSetup::AddResult::Added);
    // The callback would write past the table here, so the refusal must come before it is called.
    EXPECT_EQ(setup.addRes(0, 0), CShortcutSetup::AddResult::Full);
    EXPECT_EQ(g_Screnvo.Shortcut.ResNum, kShortcutTableMax);
}

TEST_F(ShortcutSetupTest, ItemTextsShowNamesModifiersAndKeys)
{
    g_Screnvo.Shortcut.Normal[0] = Def(kMaskControl | kMaskOption | kMaskShift | kMaskCommand, 96, 1);
    // Set after Def, which returns a record with an empty name and would wipe it.
    snprintf(g_Screnvo.Shortcut.Normal[0].name, sizeof g_Screnvo.Shortcut.Normal[0].name, "録画開始");
    g_Screnvo.Shortcut.Normal[1] = Def(kMaskShift, 53, 1);  // a code without a name
    snprintf(g_Screnvo.Shortcut.Normal[1].name, sizeof g_Screnvo.Shortcut.Normal[1].name, "x");
    // A name of 63 bytes of three-byte characters and a key: cut at 127.
    std::string longName;
    while (longName.size() + 3 <= 63) longName += "あ";
    // The name is 21 characters of three bytes, 63 bytes in all, so the name field is tested with
    // a long text that must not lose a part of a character.
    g_Screnvo.Shortcut.Script[2] = Script(longName.c_str(), kMaskShift, 49, 1, 1);
    g_Screnvo.Shortcut.ScriptNum = 3;

    // The texts are made while this array is built, so the tables must be complete before it.
    // Numbers past the end of a table, script 3 and resolution 0, give an empty text.
    const std::pair<std::string, std::string> cases[] = {
        {MakeShortcutItemText(kShortcutKindNormal, 0), "録画開始 : ⌃⌥⇧⌘F5"},
        {MakeShortcutItemText(kShortcutKindNormal, 1), "x : ⇧"},
        {MakeShortcutItemText(kShortcutKindScript, 0), "a : ⌃J"},
        {MakeShortcutItemText(kShortcutKindScript, 1), "b (管理者権限) : ---"},
        {MakeShortcutItemText(kShortcutKindScript, 2), longName + " (管理者権限) : ⇧SPC"},
        {MakeShortcutItemText(kShortcutKindScript, 3), ""},
        {MakeShortcutItemText(kShortcutKindRes, 0), ""},
    };
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
    // The parts add up to 90 bytes: 63 for the name, 18 for the administrator note, 3 for the
    // colon with its spaces, 3 for the Shift sign and 3 for SPC.
    EXPECT_LE(MakeShortcutItemText(kShortcutKindScript, 2).size(), kShortcutItemMax);

    // Built-in items keep the functions' own names, macro functions too.
    SetToDefaultShortCutNormal();
    // The defaults were put back first because entries 0 and 1 were overwritten above. Searching
    // at position 0 alone checks how the text starts, whatever keys follow.
    for (int i = 0; i < g_Screnvo.Shortcut.NormalNum; ++i)
        EXPECT_EQ(MakeShortcutItemText(kShortcutKindNormal, i).rfind(std::string(g_ShortcutDefault[i].name) + " : ", 0),
                  0u)
            << i;

    EXPECT_EQ(KeyNameIndexOfCode(96), 51);
    // Code 53 has no name in the table, which is why the item above shows its modifier and nothing
    // after it.
    EXPECT_EQ(KeyNameIndexOfCode(53), -1);
    // The two calls divide the four switches between them, and their results share no bit, so two
    // switches exchanged across the pairs would show.
    EXPECT_EQ(ShortcutMask(true, false, false, true), 0x1100u);
    EXPECT_EQ(ShortcutMask(false, true, true, false), 0xA00u);
}

TEST(ShortcutFields, FilterFieldsReadOneNumberInRange)
{
    // Leading spaces and a sign are accepted and reading stops at the first other character:
    // "1280x" gives 1280 and "1 2" gives 1. Without digits the default is used. The 20-digit
    // number gives the default 0 and not the upper limit 9999, so values that are too large are
    // not clamped. "0" and "-0" with the default 9999 give 0, so a zero is not mistaken for an
    // empty field.
    const struct {
        const char* text;
        int def;
        int want;
    } cases[] = {
        {"12000", 9999, 9999},
        {"-5", 0, 0},
        {"1280x", 0, 1280},
        {"", 9999, 9999},
        {"1 2", 0, 1},
        {"  640", 0, 640},
        {"+7", 9999, 7},
        {"x12", 0, 0},
        {"9999", 0, 9999},
        {"0", 9999, 0},
        {"99999999999999999999", 0, 0},
        {"-0", 9999, 0},
    };
    // The quotes make an empty text and leading spaces visible in a failure message.
    for (const auto& c : cases) EXPECT_EQ(getIntValue(c.text, c.def), c.want) << '"' << c.text << '"';

    // Low fields default to 0, high ones to 9999, each on its own setting.
    for (int i = 0; i < kResMenuFieldCount; ++i) {
        // The fields alternate, the low one at an even index and the high one at the odd index
        // after it, and a new field must keep that order.
        EXPECT_EQ(g_ResMenuFields[i].defaultVal, i % 2 ? 9999 : 0) << g_ResMenuFields[i].outlet;
        // Comparing with the earlier fields covers each pair once. Two fields on the same setting
        // would overwrite each other's number.
        for (int j = 0; j < i; ++j) EXPECT_NE(g_ResMenuFields[i].setting, g_ResMenuFields[j].setting);
    }
}

TEST(ShortcutFields, Utf8CutsEndOnAWholeCharacter)
{
    std::string name;
    while (name.size() < 2000) name += "名";  // three bytes each
    char buf[kSysShortcutNameBuf];
    // Filled with a byte other than zero, so the end that strlen finds is the one the copy wrote
    // and not a leftover.
    memset(buf, 'x', sizeof buf);
    CopyUtf8Cut(buf, sizeof buf, name.c_str());
    const size_t n = strlen(buf);
    EXPECT_LE(n, 1023u);
    // The characters take three bytes each, so a length that does not divide by three would mean
    // that one was split.
    EXPECT_EQ(n % 3, 0u);
    EXPECT_EQ(std::string(buf), name.substr(0, n));

    // Four bytes leave room for three and the closing zero. "abcd" loses its last letter. In "abé"
    // the last character takes two bytes, and cutting at three would split it, so it is dropped
    // whole and "ab" remains.
    const std::pair<const char*, const char*> small[] = {{"", ""}, {"abc", "abc"}, {"abcd", "abc"}, {"abé", "ab"}};
    for (auto [in, want] : small) {
        char four[4];
        CopyUtf8Cut(four, sizeof four, in);
        EXPECT_STREQ(four, want) << in;
    }
}

}  // namespace
