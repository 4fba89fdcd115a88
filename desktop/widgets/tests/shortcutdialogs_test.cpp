// The shortcut settings and resolution dialogs, run modeless offscreen over
// a synthetic catalog and the synthetic input layer: the menu filter's
// fields, the display-mode picker, the new system shortcut, and the three
// sections of the shortcut dialog with their questions answered by the test.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DisplayModes.h"
#include "DlgResMenuSetup.h"
#include "DlgResolutionSel.h"
#include "DlgSetupShortcut.h"
#include "DlgSysShortcut.h"
#include "HotKeys.h"
#include "MemoryDefaultsStore.h"
#include "MyBaseView.h"
#include "ResolutionPage.h"
#include "ScrenvoState.h"
#include "catalog_support.h"
#include "qapp_support.h"

using namespace screnvo;

using zem::input::SyntheticInput;

namespace {

// Runs the event loop until `done` or two seconds passed.
template <class Done>
bool Pump(Done done)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asked once more after the loop, so a condition that came true in the last round still
    // counts. On a timeout the caller gets false instead of a hang. `done` runs many times and
    // should only look, not change anything.
    return done();
}

// Declared first in a test, or used as a base, so that its destructor runs after the test's later
// objects are gone. The application comes first, then the state, then the catalog laid over it.
struct Globals {
    Globals()
    {
        App();
        ScrenvoStateInit();
        UseSyntheticCatalog();
    }
    ~Globals()
    {
        // Lets go of the dialog the global may still hold while the state is up; after the
        // shutdown its destructor would run too late.
        g_ModelessDlg.reset();
        ScrenvoStateShutdown();
    }
};

// Two rounds on fresh dialogs: the first changes fields and cancels, the second changes them and
// presses OK. The settings are read directly from the global state after each, so a value stored
// too early would show up in the first round.
TEST(DlgResMenuSetup, FieldsStoreTheirNumbersOnlyOnOk)
{
    Globals g;
    // Set before the dialog is made, so the texts checked below can only come from the settings.
    // Field 0 is left alone and shows the 0 it started with.
    g_Screnvo.Basic.ResMenuWNH = 3000;
    g_Screnvo.Basic.ResMenuDepthSel = 1;
    auto dlg = std::make_shared<DlgResMenuSetup>();
    dlg->doModeless(nullptr);
    ASSERT_NE(dlg->m_MyWindow(), nullptr);
    EXPECT_EQ(dlg->m_Edit[1]->objectName(), QStringLiteral("m_EditWidthH"));
    EXPECT_EQ(dlg->m_Edit[1]->text(), QStringLiteral("3000"));
    EXPECT_EQ(dlg->m_Edit[0]->text(), QStringLiteral("0"));
    EXPECT_EQ(dlg->m_PopupColorDepth->currentIndex(), 1);
    EXPECT_EQ(dlg->m_PopupColorDepth->itemText(2), QStringLiteral("すべての色深度"));

    // Cancel stores nothing.
    dlg->m_Edit[1]->setText(QStringLiteral("10"));
    // Gives Cancel a bulk change to throw away as well as the typed one.
    dlg->onAllAllow();
    dlg->m_MyWindow()->findChild<QPushButton*>(QStringLiteral("Cancel"))->click();
    EXPECT_EQ(dlg->m_ModelessResult.load(), 0);
    EXPECT_EQ(g_Screnvo.Basic.ResMenuWNH, 3000);
    EXPECT_EQ(g_Screnvo.Basic.ResMenuDepthSel, 1);

    // Each row gives a field index, the text typed, the setting it ends in and the number expected
    // there. Numbers are held to 0..9999, so 12000 becomes 9999 and -5 becomes 0. Reading stops at
    // the first character that is not part of the number: "1280x" gives 1280 and "1 2" gives 1.
    // The empty upper height gives 9999.
    const struct {
        int field;
        const char* text;
        int32_t* setting;
        int want;
    } cases[] = {
        {1, "12000", &g_Screnvo.Basic.ResMenuWNH, 9999}, {0, "-5", &g_Screnvo.Basic.ResMenuWNL, 0},
        {2, "1280x", &g_Screnvo.Basic.ResMenuHNL, 1280}, {3, "", &g_Screnvo.Basic.ResMenuHNH, 9999},
        {4, "1 2", &g_Screnvo.Basic.ResMenuRNL, 1},      {11, "75", &g_Screnvo.Basic.ResMenuRDH, 75},
    };
    dlg = std::make_shared<DlgResMenuSetup>();
    dlg->doModeless(nullptr);
    for (const auto& c : cases) dlg->m_Edit[c.field]->setText(QString::fromUtf8(c.text));
    dlg->m_PopupColorDepth->setCurrentIndex(2);
    dlg->m_MyWindow()->findChild<QPushButton*>(QStringLiteral("OK"))->click();
    EXPECT_EQ(dlg->m_ModelessResult.load(), 1);
    // The typed text is printed on failure, since the loop would otherwise not tell which row went
    // wrong.
    for (const auto& c : cases) EXPECT_EQ(*c.setting, c.want) << '"' << c.text << '"';
    EXPECT_EQ(g_Screnvo.Basic.ResMenuDepthSel, 2);
}

TEST(DlgResMenuSetup, AllAllowPassesEveryModeAndCrossedBoundsPassNone)
{
    Globals g;
    CDisplayModes modes;
    const tagDisplayModeInfo& d = g_Screnvo.Displays.ModeInfo[0];
    // Counts the first display's modes that the stored filter lets through. It reads the settings
    // afresh at each call, so the same lambda serves before and after every OK.
    auto passing = [&] {
        int n = 0;
        for (int i = 0; i < d.modecount; ++i) n += modes.isDispRes(&d.modes[i].desc);
        return n;
    };
    for (const ResMenuField& f : g_ResMenuFields) *f.setting = 1500;  // every range is 1500..1500
    ASSERT_EQ(passing(), 0);

    auto dlg = std::make_shared<DlgResMenuSetup>();
    dlg->doModeless(nullptr);
    dlg->m_MyWindow()->findChild<QPushButton*>(QStringLiteral("onAllAllow"))->click();
    EXPECT_EQ(g_Screnvo.Basic.ResMenuWNL, 1500);  // not stored before OK
    // Calls the slot directly rather than through the button; only now do the opened ranges reach
    // the settings the filter reads.
    dlg->onOk();
    EXPECT_EQ(passing(), d.modecount);

    // A low width above the high one is kept as typed: no ordinary mode passes.
    dlg = std::make_shared<DlgResMenuSetup>();
    // The new dialog starts from the all-allowing values just stored, so the two widths typed next
    // are the only narrowing.
    dlg->doModeless(nullptr);
    // A width would have to be at least 2000 and at most 1000, which no number meets. The bounds
    // are neither swapped nor adjusted.
    dlg->m_Edit[0]->setText(QStringLiteral("2000"));
    dlg->m_Edit[1]->setText(QStringLiteral("1000"));
    dlg->onOk();
    EXPECT_EQ(g_Screnvo.Basic.ResMenuWNL, 2000);
    EXPECT_EQ(g_Screnvo.Basic.ResMenuWNH, 1000);
    // Fields 0 and 1 do not bound the HiDPI mode. It failed too while every setting was 1500, so
    // what does bound it was opened by the step before.
    EXPECT_EQ(passing(), 1);  // the HiDPI mode only
}

TEST(DlgResMenuSetup, ResolutionPageButtonRunsItAndRebuildsOnOk)
{
    Globals g;
    MemoryDefaultsStore store;
    std::vector<std::string> calls;
    // The page reaches the rest of the program through these calls. Three of them write to one
    // list, so their order can be compared as well as their number, while the filter is the real
    // one. They hold `calls` by reference, so it is declared before the page.
    ResolutionSetupCalls c;
    c.alert = [](const ResolutionAlert&) { return kAlertOk; };
    c.rebuildDisplays = [&] { calls.push_back("rebuild"); };
    c.updateMenu = [&] { calls.push_back("updateMenu"); };
    c.saveConfig = [&] { calls.push_back("saveConfig"); };
    c.runResMenuSetup = RunResMenuSetup;
    ResolutionPage page(store, std::move(c));
    EXPECT_FALSE(page.m_ButtonResMenu->isHidden());

    // The filter runs modal: the test answers it from the event loop.
    auto answer = [](const char* button, const char* width) {
        // Has to be armed before the button is clicked, because that click returns only when the
        // modal dialog has closed. The timer then fires inside the dialog's own event loop. The
        // two pointers are kept until then, which suits the string literals passed here.
        QTimer::singleShot(50, [button, width] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* edit = w->findChild<QLineEdit*>(QStringLiteral("m_EditWidthH")); edit && w->isVisible()) {
                    // The text goes in first, since the click ends the dialog. The window is found
                    // by its width field and must be visible, so a hidden leftover is not
                    // answered.
                    edit->setText(QString::fromUtf8(width));
                    w->findChild<QPushButton*>(QString::fromUtf8(button))->click();
                }
        });
    };
    g_Screnvo.Basic.ResMenuWNH = 5000;
    answer("Cancel", "800");
    page.m_ButtonResMenu->click();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(g_Screnvo.Basic.ResMenuWNH, 5000);
    answer("OK", "800");
    page.m_ButtonResMenu->click();
    // An exact comparison: the settings are saved before the displays are rebuilt, the menu comes
    // last, and the cancelled run has added nothing.
    EXPECT_EQ(calls, (std::vector<std::string>{"saveConfig", "rebuild", "updateMenu"}));
    EXPECT_EQ(g_Screnvo.Basic.ResMenuWNH, 800);
}

TEST(DlgResolutionSel, ListsEveryModeAndGivesMinusOneWithoutModes)
{
    Globals g;
    auto dlg = std::make_shared<DlgResolutionSel>();
    dlg->doModeless(nullptr);
    ASSERT_EQ(dlg->outletPopMonitor->count(), 2);
    EXPECT_EQ(dlg->outletPopMonitor->itemText(1), QStringLiteral("Empty"));
    // Every mode, alike texts included, in catalog order.
    ASSERT_EQ(dlg->outletPopResolution->count(), 4);
    // Modes 1 and 2 read the same, so only the index tells them apart. Choosing 2 below must give
    // back 2, which a search by text would turn into 1.
    EXPECT_EQ(dlg->outletPopResolution->itemText(1), dlg->outletPopResolution->itemText(2));
    EXPECT_EQ(dlg->outletPopResolution->itemText(0), QStringLiteral("1920 x 1080 60Hz 24Bit"));
    dlg->outletPopResolution->setCurrentIndex(2);
    dlg->onOk();
    EXPECT_EQ(dlg->m_SelectedMonitor, 0);
    EXPECT_EQ(dlg->m_SelectedResolution, 2);

    dlg = std::make_shared<DlgResolutionSel>();
    dlg->doModeless(nullptr);
    dlg->outletPopMonitor->setCurrentIndex(1);
    // Refills the resolution list for the chosen monitor. The second has no modes, so the list
    // that held four entries ends up empty.
    dlg->OnMonitorChange();
    EXPECT_EQ(dlg->outletPopResolution->count(), 0);
    dlg->onOk();
    EXPECT_EQ(dlg->m_SelectedMonitor, 1);
    // An empty pop-up has the index -1. OK still closes with it, so whoever uses the result must
    // check it before indexing the modes.
    EXPECT_EQ(dlg->m_SelectedResolution, -1);
}

TEST(DlgSysShortcut, GivesTheKeyTheMaskAndABoundedName)
{
    Globals g;
    char name[kSysShortcutNameBuf];
    auto dlg = std::make_shared<DlgSysShortcut>();
    // The dialog writes the name through this pointer, so the buffer must be there before OK, have
    // the full size and outlive the dialog's use of it.
    dlg->m_Name = name;
    dlg->doModeless(nullptr);
    EXPECT_EQ(dlg->m_TextName->text(), QStringLiteral("新しいシステムショートカット"));
    ASSERT_EQ(dlg->m_PopupShortcutKey->count(), 64);
    EXPECT_FALSE(dlg->m_CheckCtrl->isChecked());
    dlg->m_PopupShortcutKey->setCurrentIndex(dlg->m_PopupShortcutKey->findText(QStringLiteral("F5")));
    dlg->m_CheckCtrl->setChecked(true);
    dlg->m_CheckCmd->setChecked(true);
    // The character takes three bytes in UTF-8, so the loop stops at 667 characters, or 2001
    // bytes, well above what the buffer holds.
    QString longName;
    while (longName.toUtf8().size() < 2000) longName += QStringLiteral("鍵");
    dlg->m_TextName->setText(longName);
    dlg->m_MyWindow()->findChild<QPushButton*>(QStringLiteral("OK"))->click();
    EXPECT_EQ(dlg->m_ModelessResult.load(), 1);
    EXPECT_EQ(dlg->m_KeyCode, 96);
    EXPECT_EQ(dlg->m_ModeKey, 0x1100);
    const size_t n = strlen(name);
    EXPECT_LE(n, 1023u);
    EXPECT_EQ(n % 3, 0u);  // whole characters only
    // The kept part must be the beginning of the typed name: for n = 1023 that would be its first
    // 341 characters.
    EXPECT_EQ(QString::fromUtf8(name, int(n)), longName.left(int(n / 3)));

    dlg = std::make_shared<DlgSysShortcut>();
    dlg->m_Name = name;
    dlg->doModeless(nullptr);
    // The buffer still holds the long name from the first dialog, so an emptied field has to
    // overwrite it rather than leave it alone.
    dlg->m_TextName->setText(QString());
    dlg->m_CheckAlt->setChecked(true);
    dlg->m_CheckShift->setChecked(true);
    dlg->onOk();
    EXPECT_STREQ(name, "");
    // The mask is the sum of one bit per checked box. Option and Shift give 0xA00 here, Control
    // and Command gave 0x1100 above, and the two share no bit.
    EXPECT_EQ(dlg->m_ModeKey, 0xA00);
    // Zero is a real key code, so it cannot stand for "no key chosen".
    EXPECT_EQ(dlg->m_KeyCode, 0);  // "A"
}

// The shortcut dialog over the synthetic input layer; questions answered
// from `answers` (empty: OK), the picker from `picks`.
struct ShortcutDialog : Globals {
    SyntheticInput input;
    // Built on `input`, which therefore has to be declared before it.
    CHotKeys hot{HotKeyCalls{}, input};
    // Held by the two hooks below, which may run on a dialog's thread. The tests fill and read the
    // queues without it, so they should do so only between presses.
    std::mutex lock;
    std::deque<int> answers;
    std::vector<std::string> asked;
    std::deque<std::pair<int, int>> picks;  // (monitor, mode); (-2, -2) cancels
    std::shared_ptr<DlgSetupShortcut> dlg;

    ShortcutDialog()
    {
        tagShortCutScript s{};
        snprintf(s.def.name, sizeof s.def.name, "backup");
        s.def.modekey = zem::input::kMaskControl;
        s.def.keycode = 38;  // J
        s.def.enable = 1;
        addShortcutScript(&s);
        // The script and the default keys are grabbed before the dialog opens, so tests have a
        // starting set of grabs to compare with.
        hot.installHotkey();

        ShortcutSetupCalls c;
        c.installHotkey = [this] { hot.installHotkey(); };
        c.uninstallHotkey = [this] { hot.uninstallHotkey(); };
        // A temporary object is enough, because the shortcut table lives in the global state.
        c.addShortcutRes = [](const tagShortCutResDef* r) { CDisplayModes().addShortcutRes(r); };
        c.delShortcutRes = [](int i) { CDisplayModes().delShortcutRes(i); };
        dlg = std::make_shared<DlgSetupShortcut>(std::move(c));
        // Records each question and answers from the front of the queue: 1 agrees, 0 declines. An
        // empty queue agrees, so a test lists answers only up to the last one that matters.
        dlg->m_Ask = [this](const char* text, uint32_t) {
            std::lock_guard<std::mutex> hold(lock);
            asked.push_back(text);
            if (answers.empty()) return 1;
            const int a = answers.front();
            answers.pop_front();
            return a;
        };
        // Both outputs are written even for a cancelled pick, so the dialog must go by the return
        // value. A mode of -1 comes with true, as from a display without modes, and the dialog
        // itself has to turn it down.
        dlg->m_PickResolution = [this](QWidget*, int& monitor, int& mode) {
            std::lock_guard<std::mutex> hold(lock);
            auto [m, r] = picks.empty() ? std::pair<int, int>{0, 0} : picks.front();
            if (!picks.empty()) picks.pop_front();
            monitor = m;
            mode = r;
            return m != -2;
        };
        // Opened last, with both hooks in place, so that no real question or picker can appear and
        // wait for a user.
        dlg->doModeless(nullptr);
    }

    // Presses a button and waits for its dialog thread's follow-up.
    bool Press(const char* button, bool threaded = true)
    {
        // Read before the click, since the action may be finished before the wait begins. With
        // `threaded` the count must grow and the view be enabled again; a timeout gives false.
        // Without it the result is true at once and says nothing about the action.
        const int before = dlg->m_ActionsDone;
        dlg->m_MyWindow()->findChild<QPushButton*>(QString::fromUtf8(button))->click();
        return !threaded || Pump([&] { return dlg->m_ActionsDone > before && !dlg->m_MyBaseView->m_DisableView(); });
    }
    std::vector<int> Grabs() const { return input.GrabbedIds(); }
    bool Grabbed(int id) const
    {
        const auto g = Grabs();
        return std::find(g.begin(), g.end(), id) != g.end();
    }
    // The last grab line of hot key `id`, "" when none.
    std::string LastGrab(int id) const
    {
        std::string last;
        // Later lines replace earlier ones. The space after the number keeps id 2 from matching a
        // line for id 27.
        for (const auto& line : input.Log())
            if (line.rfind("grab " + std::to_string(id) + " ", 0) == 0) last = line;
        return last;
    }
    // Sets a section's key, the four modifier boxes and the enable box.
    static void SetKeys(QComboBox* key, const char* name, std::initializer_list<QCheckBox*> on,
                        std::initializer_list<QCheckBox*> off)
    {
        // A box in neither list keeps its state, so a test that needs an exact mask names all four
        // modifiers. An unknown key name gives index -1 and clears the pop-up.
        key->setCurrentIndex(key->findText(QString::fromUtf8(name)));
        for (QCheckBox* b : on) b->setChecked(true);
        for (QCheckBox* b : off) b->setChecked(false);
    }
};

TEST(DlgSetupShortcut, ViewListsEverySectionAndDisablesAnEmptyOne)
{
    ShortcutDialog d;
    DlgSetupShortcut& s = *d.dlg;
    ASSERT_EQ(s.m_PopShortcutNormal->count(), g_Screnvo.Shortcut.NormalNum);
    // An entry reads as its name, a colon and its modifier signs followed by the key.
    EXPECT_EQ(s.m_PopShortcutNormal->itemText(27).toStdString(), std::string(g_ShortcutDefault[27].name) + " : ⇧⌘K");
    EXPECT_EQ(s.m_PopShortcutScript->itemText(0), QStringLiteral("backup : ⌃J"));
    for (QComboBox* k : {s.m_PopShortcutNormalKey, s.m_PopShortcutResKey, s.m_PopShortcutScriptKey})
        ASSERT_EQ(k->count(), 64);
    EXPECT_EQ(s.m_PopShortcutNormalKey->itemText(63), QStringLiteral("SPC"));

    // The first entries are shown; the empty resolution section is off.
    EXPECT_EQ(s.m_PopShortcutNormal->currentIndex(), 0);
    EXPECT_TRUE(s.m_CheckShortcutNormalCmd->isChecked());
    EXPECT_TRUE(s.m_CheckShortcutNormalShift->isChecked());
    EXPECT_FALSE(s.m_CheckShortcutNormalCtrl->isChecked());
    EXPECT_TRUE(s.m_CheckShortcutNormalValid->isChecked());
    EXPECT_EQ(s.m_PopShortcutNormalKey->currentText(),
              QString::fromUtf8(getKeyCodeStr(g_Screnvo.Shortcut.Normal[0].keycode)));
    EXPECT_TRUE(s.m_CheckShortcutScriptCtrl->isChecked());
    EXPECT_TRUE(s.m_ButtonShortcutScriptUpdate->isEnabled());
    for (QWidget* w : std::initializer_list<QWidget*>{s.m_PopShortcutRes, s.m_PopShortcutResKey,
                                                      s.m_CheckShortcutResCtrl, s.m_CheckShortcutResValid,
                                                      s.m_ButtonShortcutResUpdate, s.m_ButtonShortcutResDel})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();

    // Choosing an entry shows it; a key the table lacks keeps the pop-up.
    g_Screnvo.Shortcut.Normal[3].keycode = 53;
    g_Screnvo.Shortcut.Normal[3].modekey = zem::input::kMaskOption;
    // Moved to a known place first, so that an index still at 5 shows the pop-up was left alone.
    // Changing the entry's index in code is enough to refresh the boxes.
    s.m_PopShortcutNormalKey->setCurrentIndex(5);
    s.m_PopShortcutNormal->setCurrentIndex(3);
    EXPECT_TRUE(s.m_CheckShortcutNormalOpt->isChecked());
    EXPECT_FALSE(s.m_CheckShortcutNormalCmd->isChecked());
    EXPECT_EQ(s.m_PopShortcutNormalKey->currentIndex(), 5);
}

TEST(DlgSetupShortcut, ApplyRefusesKeysInUseAndRegistersAcceptedOnes)
{
    ShortcutDialog d;
    DlgSetupShortcut& s = *d.dlg;
    // A full copy, compared byte by byte after the refusal and again after Cancel.
    const tagShorcutNormalDef before = g_Screnvo.Shortcut.Normal[27];
    s.m_PopShortcutNormal->setCurrentIndex(27);

    // The script's Control+J: refused with the message, nothing changes.
    ShortcutDialog::SetKeys(s.m_PopShortcutNormalKey, "J", {s.m_CheckShortcutNormalCtrl},
                            {s.m_CheckShortcutNormalOpt, s.m_CheckShortcutNormalShift, s.m_CheckShortcutNormalCmd});
    // Waits, because a refusal shows a message. The accepted updates further down ask nothing and
    // are complete when the click returns.
    ASSERT_TRUE(d.Press("OnShortcutUpdateNormal"));
    ASSERT_EQ(d.asked.size(), 1u);
    EXPECT_EQ(d.asked[0], kShortcutConflict);
    EXPECT_EQ(memcmp(&g_Screnvo.Shortcut.Normal[27], &before, sizeof before), 0);

    // With the script switched off the same keys are accepted and grabbed.
    s.m_CheckShortcutScriptValid->setChecked(false);
    d.input.ClearLog();
    ASSERT_TRUE(d.Press("OnShortcutUpdateScript", false));
    // A script's hot key id is the base plus its index, here 0. Switched off, it loses its grab at
    // once and its entry shows dashes instead of keys.
    EXPECT_FALSE(d.Grabbed(kHotKeyScriptBase));
    EXPECT_EQ(s.m_PopShortcutScript->itemText(0), QStringLiteral("backup : ---"));
    ShortcutDialog::SetKeys(s.m_PopShortcutNormalKey, "J", {s.m_CheckShortcutNormalCtrl},
                            {s.m_CheckShortcutNormalOpt, s.m_CheckShortcutNormalShift, s.m_CheckShortcutNormalCmd});
    ASSERT_TRUE(d.Press("OnShortcutUpdateNormal", false));
    EXPECT_EQ(d.asked.size(), 1u);
    EXPECT_EQ(g_Screnvo.Shortcut.Normal[27].keycode, 38);
    EXPECT_EQ(g_Screnvo.Shortcut.Normal[27].modekey, zem::input::kMaskControl);
    EXPECT_TRUE(d.Grabbed(27));
    // The entry's text has changed, yet the selection must stay on it.
    EXPECT_EQ(s.m_PopShortcutNormal->currentIndex(), 27);
    EXPECT_EQ(s.m_PopShortcutNormal->itemText(27).toStdString(), std::string(before.name) + " : ⌃J");

    // The entry's own unchanged, switched-on definition is accepted.
    ASSERT_TRUE(d.Press("OnShortcutUpdateNormal", false));
    EXPECT_EQ(d.asked.size(), 1u);

    // Cancel: function 27's old key grabbed again, the new one not.
    const std::string newGrab = d.LastGrab(27);
    s.onCancel();
    EXPECT_EQ(memcmp(&g_Screnvo.Shortcut.Normal[27], &before, sizeof before), 0);
    EXPECT_TRUE(d.Grabbed(27));
    EXPECT_NE(d.LastGrab(27), newGrab);
    // Cancel takes back every section, including updates already applied and registered.
    EXPECT_EQ(g_Screnvo.Shortcut.Script[0].def.enable, 1);
    EXPECT_TRUE(d.Grabbed(kHotKeyScriptBase));
}

TEST(DlgSetupShortcut, ResolutionShortcutsAreAddedOffAndRemoved)
{
    ShortcutDialog d;
    DlgSetupShortcut& s = *d.dlg;
    // Used up one by one by the four adds below: a normal mode, a display without modes, a
    // cancelled picker, and the mode whose density of 2 is checked later.
    d.picks = {{0, 1}, {1, -1}, {-2, -2}, {0, 3}};
    ASSERT_TRUE(d.Press("OnShortcutAddRes"));
    ASSERT_EQ(s.m_PopShortcutRes->count(), 1);
    // A new entry starts switched off and without a grab until it is given keys and updated.
    EXPECT_EQ(s.m_PopShortcutRes->itemText(0), QStringLiteral("Panel - 1280 x 720 60Hz 24Bit : ---"));
    EXPECT_TRUE(s.m_ButtonShortcutResDel->isEnabled());
    EXPECT_FALSE(d.Grabbed(kHotKeyResBase));
    // A display without modes, and a cancelled picker, add nothing.
    ASSERT_TRUE(d.Press("OnShortcutAddRes"));
    ASSERT_TRUE(d.Press("OnShortcutAddRes"));
    EXPECT_EQ(g_Screnvo.Shortcut.ResNum, 1);
    ASSERT_TRUE(d.Press("OnShortcutAddRes"));
    ASSERT_EQ(s.m_PopShortcutRes->count(), 2);
    EXPECT_EQ(s.m_PopShortcutRes->currentIndex(), 1);  // the new one, last
    EXPECT_EQ(g_Screnvo.Shortcut.Res[1].density, 2.0f);

    // A key and switched on: grabbed.
    ShortcutDialog::SetKeys(s.m_PopShortcutResKey, "1", {s.m_CheckShortcutResOpt, s.m_CheckShortcutResValid}, {});
    ASSERT_TRUE(d.Press("OnShortcutUpdateRes", false));
    EXPECT_TRUE(d.Grabbed(kHotKeyResBase + 1));

    // Removing the last selects the one before; a refused question keeps it.
    d.answers = {0};
    ASSERT_TRUE(d.Press("OnShortcutDelRes"));
    EXPECT_EQ(g_Screnvo.Shortcut.ResNum, 2);
    ASSERT_TRUE(d.Press("OnShortcutDelRes"));
    EXPECT_EQ(g_Screnvo.Shortcut.ResNum, 1);
    EXPECT_EQ(s.m_PopShortcutRes->currentIndex(), 0);
    EXPECT_FALSE(d.Grabbed(kHotKeyResBase + 1));
    ASSERT_TRUE(d.Press("OnShortcutDelRes"));
    EXPECT_EQ(s.m_PopShortcutRes->count(), 0);
    EXPECT_FALSE(s.m_ButtonShortcutResDel->isEnabled());
    EXPECT_FALSE(s.m_PopShortcutRes->isEnabled());
    // Three removals asked three times. The adds that came to nothing showed no message.
    EXPECT_EQ(d.asked, (std::vector<std::string>{kShortcutDelResAsk, kShortcutDelResAsk, kShortcutDelResAsk}));

    // Full table: the refusal, still 128.
    g_Screnvo.Shortcut.ResNum = kShortcutTableMax;
    // Raising the count alone makes the table full. The picker would offer a valid mode here, so
    // the refusal can only come from the limit.
    ASSERT_TRUE(d.Press("OnShortcutAddRes"));
    EXPECT_EQ(d.asked.back(), kShortcutListFull);
    EXPECT_EQ(g_Screnvo.Shortcut.ResNum, kShortcutTableMax);
}

TEST(DlgSetupShortcut, AllOffThenCancelBringsBackFlagsAndGrabs)
{
    ShortcutDialog d;
    DlgSetupShortcut& s = *d.dlg;
    const auto grabsBefore = d.Grabs();
    // Without this, two empty lists would compare equal below and prove nothing.
    ASSERT_FALSE(grabsBefore.empty());

    d.answers = {0};  // a cancelled question changes nothing
    d.Press("OnAllDisable", false);
    EXPECT_EQ(g_Screnvo.Shortcut.Normal[0].enable, 1);
    d.Press("OnAllDisable", false);
    EXPECT_EQ(d.asked.back(), kShortcutAllOffAsk);
    for (int i = 0; i < g_Screnvo.Shortcut.NormalNum; ++i) ASSERT_EQ(g_Screnvo.Shortcut.Normal[i].enable, 0) << i;
    EXPECT_EQ(g_Screnvo.Shortcut.Script[0].def.enable, 0);
    EXPECT_EQ(s.m_PopShortcutScript->itemText(0), QStringLiteral("backup : ---"));
    EXPECT_FALSE(s.m_CheckShortcutNormalValid->isChecked());
    EXPECT_EQ(d.Grabs(), grabsBefore);  // registered anew only at OK

    d.dlg->m_MyWindow()->findChild<QPushButton*>(QStringLiteral("Cancel"))->click();
    EXPECT_EQ(d.dlg->m_ModelessResult.load(), 0);
    // Cancel restores the flags saved when the dialog opened, all of them 1 here, so switching
    // everything off leaves no trace.
    for (int i = 0; i < g_Screnvo.Shortcut.NormalNum; ++i) EXPECT_EQ(g_Screnvo.Shortcut.Normal[i].enable, 1) << i;
    EXPECT_EQ(g_Screnvo.Shortcut.Script[0].def.enable, 1);
    EXPECT_EQ(d.Grabs(), grabsBefore);
}

TEST(DlgSetupShortcut, DefaultsAndOkRegisterTheTables)
{
    ShortcutDialog d;
    DlgSetupShortcut& s = *d.dlg;
    // Entry 4 is switched off first, so that the defaults have something to bring back. The
    // refused question must leave it off, the accepted one turns it on and grabs it.
    s.m_PopShortcutNormal->setCurrentIndex(4);
    s.m_CheckShortcutNormalValid->setChecked(false);
    ASSERT_TRUE(d.Press("OnShortcutUpdateNormal", false));
    EXPECT_FALSE(d.Grabbed(4));
    d.answers = {0};
    ASSERT_TRUE(d.Press("OnShortcutDefaultNormal"));
    EXPECT_EQ(g_Screnvo.Shortcut.Normal[4].enable, 0);
    ASSERT_TRUE(d.Press("OnShortcutDefaultNormal"));
    EXPECT_EQ(g_Screnvo.Shortcut.Normal[4].enable, 1);
    EXPECT_TRUE(d.Grabbed(4));
    // The defaults also move the selection from entry 4 back to the first.
    EXPECT_EQ(s.m_PopShortcutNormal->currentIndex(), 0);
    EXPECT_EQ(d.asked.back(), kShortcutDefaultAsk);

    s.m_PopShortcutNormal->setCurrentIndex(6);
    s.m_CheckShortcutNormalValid->setChecked(false);
    ASSERT_TRUE(d.Press("OnShortcutUpdateNormal", false));
    d.dlg->m_MyWindow()->findChild<QPushButton*>(QStringLiteral("OK"))->click();
    EXPECT_EQ(d.dlg->m_ModelessResult.load(), 1);
    EXPECT_EQ(g_Screnvo.Shortcut.Normal[6].enable, 0);  // kept
    // OK registers the tables as they now stand, and an entry switched off stays without a grab.
    EXPECT_FALSE(d.Grabbed(6));
}

}  // namespace
