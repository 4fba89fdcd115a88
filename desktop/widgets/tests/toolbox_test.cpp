// The tool box window and the script dialogs offscreen: the window's list
// under its boxes, running rows, the system shortcut buttons and their
// questions, the frame it opens with and stores, the sleep box following
// the setting; the script list's add, edit, delete and sample paths with
// their dialogs driven as a user would.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DesktopFrame.h"
#include "DlgNameInput.h"
#include "DlgScriptSample.h"
#include "DlgScriptSetup.h"
#include "MyBaseView.h"
#include "ScrenvoState.h"
#include "ScriptSetup.h"
#include "ShortcutSetup.h"
#include "WindowToolBox.h"
#include "qapp_support.h"

using namespace screnvo;

namespace {

// Runs the event loop in slices of up to 10 ms until done() holds or ms have passed. A test can
// also pass a predicate that stays false to wait out a fixed time. done() is called many times, so
// a side effect in it, such as storing a found pointer, must bear repeating.
template <class Done>
bool Pump(Done done, int ms = 3000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asked once more after the loop, so a condition met by the last slice of events still counts
    // although the time is up.
    return done();
}

// Each test declares this first, so it is destroyed last, after the windows and dialogs that use
// the global state.
struct Globals {
    Globals()
    {
        // Widgets need a QApplication, so it is made before anything else.
        App();
        ScrenvoStateInit();
        initShortcut();
    }
    ~Globals()
    {
        // The modeless dialog goes while the state still exists; the shutdown comes after it.
        g_ModelessDlg.reset();
        ScrenvoStateShutdown();
    }
};

// Stands in for the program behind the tool box: each action becomes a line in calls, each
// question a line in asked. The links capture this, so a Recorder must outlive the window it
// serves and must not be moved; the tests declare it before the window.
struct Recorder {
    std::vector<std::string> calls;
    std::vector<std::string> asked;
    // What the next questions return: 1 accepts, 0 refuses.
    int answer = 1;
    bool sysOk = true;

    ToolBoxLinks Links()
    {
        ToolBoxLinks l;
        l.run.exeNormalHotkeyFunc = [this](int no) { calls.push_back("func " + std::to_string(no)); };
        l.run.exeShortCut = [this](uint32_t key, uint32_t mask) {
            calls.push_back("keys " + std::to_string(key) + " " + std::to_string(mask));
        };
        l.macroName = [](int k) { return "m" + std::to_string(k + 1); };
        l.ask = [this](const char* text, int) {
            asked.emplace_back(text);
            return answer;
        };
        l.updateMenu = [this] { calls.push_back("updateMenu"); };
        l.displaySleep = [this] { calls.push_back("displaySleep"); };
        l.sleepSwitch = [this](bool on) { calls.push_back(std::string("sleep ") + (on ? "on" : "off")); };
        // The fields are filled even when sysOk is false, so the cancel case shows that the return
        // value alone decides whether an entry is added.
        l.sysShortcutDialog = [this](std::string& name, uint32_t& key, uint32_t& mask) {
            name = "new one";
            key = 0;
            mask = 0x1100;
            return sysOk;
        };
        return l;
    }
};

// The row of the list that shows `text`, -1 when none does.
int RowOf(const WindowToolBox& w, const std::string& text)
{
    // The whole text must match; with equal rows the first index is returned.
    for (size_t i = 0; i < w.rows().size(); ++i)
        if (text == w.rows()[i].text) return int(i);
    return -1;
}

}  // namespace

TEST(WindowToolBox, ShowListsRunsAndCloses)
{
    Globals g;
    for (auto& def : g_Screnvo.Shortcut.Normal) def.enable = 0;
    // With all others off, this single entry accounts for the one row expected below, and its
    // index comes back as "func 27".
    g_Screnvo.Shortcut.Normal[27].enable = 1;
    Recorder r;
    WindowToolBox w(r.Links());
    EXPECT_TRUE(w.show(true));
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(g_Screnvo.Basic.ToolBox, 1);
    EXPECT_TRUE(w.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(w.windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_FALSE(w.m_CheckDisableAppNap->isVisible());
    ASSERT_EQ(w.m_ShortCutTableItemNum, 1);
    EXPECT_EQ(w.m_TableCommand->rowCount(), 1);

    // Nothing runs without a selection; the button and a double click run it.
    w.m_ButtonExe->click();
    // The one entry comes from show(true); the click without a selection added nothing.
    EXPECT_EQ(r.calls, (std::vector<std::string>{"updateMenu"}));
    w.selectRow(0);
    w.m_ButtonExe->click();
    // The signal is emitted directly, so no mouse position over an offscreen table is needed.
    emit w.m_TableCommand->cellDoubleClicked(0, 0);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"updateMenu", "func 27", "func 27"}));

    // A category box rebuilds the list.
    w.m_CheckBasic->click();
    // Entry 27 belongs to this box's category: unticking removes its row, ticking again brings it
    // back.
    EXPECT_EQ(w.m_ShortCutTableItemNum, 0);
    w.m_CheckBasic->click();
    EXPECT_EQ(w.m_ShortCutTableItemNum, 1);

    // Cleared so that the last call checked below can only come from the closing.
    r.calls.clear();
    EXPECT_TRUE(w.show(false));
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(g_Screnvo.Basic.ToolBox, 0);
    // Closing stores the window's frame, so the width is no longer zero.
    EXPECT_NE(g_Screnvo.Basic.ToolBoxW, 0);
    EXPECT_EQ(r.calls.back(), "updateMenu");
}

TEST(WindowToolBox, SystemShortcutsAddRunDelete)
{
    Globals g;
    // With no normal shortcuts listed, row numbers equal indexes into the System table, which the
    // row checks below rely on.
    for (auto& def : g_Screnvo.Shortcut.Normal) def.enable = 0;
    ASSERT_TRUE(addShortCutSystem("first", 1, 0));
    ASSERT_TRUE(addShortCutSystem("second", 2, 0));
    Recorder r;
    WindowToolBox w(r.Links());
    w.show(true);
    ASSERT_EQ(w.m_ShortCutTableItemNum, 2);
    EXPECT_FALSE(w.m_ButtonDel->isEnabled());

    // Adding goes through the main queue to the dialog.
    w.m_ButtonAdd->click();
    // The click only queues the dialog, so the new row shows up after events have been processed.
    ASSERT_TRUE(Pump([&] { return w.m_ShortCutTableItemNum == 3; }));
    const int added = RowOf(w, "new one : ⌃⌘A");
    // New entries go to the end: rows 0 and 1 were there before.
    ASSERT_EQ(added, 2);
    w.selectRow(added);
    w.m_ButtonExe->click();
    // 4352 is the mask 0x1100 from the dialog link in decimal; the key is 0.
    EXPECT_EQ(r.calls.back(), "keys 0 4352");

    // Cancel in the dialog adds nothing.
    r.sysOk = false;
    w.m_ButtonAdd->click();
    // Waits the full 200 ms, so a wrongly queued add would have had time to run before the count
    // is checked.
    Pump([] { return false; }, 200);
    EXPECT_EQ(g_Screnvo.Shortcut.SystemNum, 3);

    // Delete: enabled on a system row; a refused question keeps it; OK
    // moves the next one into its place.
    w.selectRow(0);
    EXPECT_TRUE(w.m_ButtonDel->isEnabled());
    r.answer = 0;
    w.m_ButtonDel->click();
    EXPECT_EQ(g_Screnvo.Shortcut.SystemNum, 3);
    r.answer = 1;
    w.m_ButtonDel->click();
    EXPECT_EQ(r.asked.back(), kToolBoxDelSystemAsk);
    EXPECT_EQ(g_Screnvo.Shortcut.SystemNum, 2);
    // The table was first, second, new one; removing index 0 leaves second, new one.
    EXPECT_STREQ(g_Screnvo.Shortcut.System[0].name, "second");
    EXPECT_EQ(w.m_ShortCutTableItemNum, 2);
    // The deletion leaves no system row selected, so a second click cannot delete the row that
    // moved up.
    EXPECT_FALSE(w.m_ButtonDel->isEnabled());

    // A full table refuses with one button and opens no dialog.
    while (g_Screnvo.Shortcut.SystemNum < kShortcutTableMax) ASSERT_TRUE(addShortCutSystem("x", 0, 0));
    r.asked.clear();
    w.m_ButtonAdd->click();
    Pump([] { return false; }, 100);
    // Comparing the whole list proves that exactly one question was asked.
    EXPECT_EQ(r.asked, (std::vector<std::string>{kShortcutListFull}));
    EXPECT_EQ(g_Screnvo.Shortcut.SystemNum, kShortcutTableMax);
}

TEST(WindowToolBox, FrameCentredOrStored)
{
    Globals g;
    Recorder r;
    const QRect screen = MainScreenGeometry();
    {
        WindowToolBox w(r.Links());
        w.show(true);
        const QRect f = w.geometry();
        // Two pixels of play, since QRect::center() works in whole numbers.
        EXPECT_NEAR(f.center().x(), screen.center().x(), 2);
        EXPECT_NEAR(f.center().y(), screen.center().y(), 2);
        w.show(false);
    }
    // The first window stored its own frame when it closed; these values replace it.
    g_Screnvo.Basic.ToolBoxX = 40;
    g_Screnvo.Basic.ToolBoxY = 50;
    g_Screnvo.Basic.ToolBoxW = 600;
    g_Screnvo.Basic.ToolBoxH = 450;
    WindowToolBox w(r.Links());
    w.show(true);
    // The stored numbers are desktop frame coordinates, so the expected rectangle goes through the
    // same conversion against the main screen.
    EXPECT_EQ(w.geometry(), DesktopFrameToQt(40, 50, 600, 450, screen));
    w.show(false);
    // Opening and closing without a move must give back the same four numbers, or the window would
    // drift a little each time.
    EXPECT_EQ(g_Screnvo.Basic.ToolBoxX, 40);
    EXPECT_EQ(g_Screnvo.Basic.ToolBoxY, 50);
    EXPECT_EQ(g_Screnvo.Basic.ToolBoxW, 600);
    EXPECT_EQ(g_Screnvo.Basic.ToolBoxH, 450);
}

TEST(WindowToolBox, ComputerSwitches)
{
    Globals g;
    Recorder r;
    WindowToolBox w(r.Links());
    w.show(true);
    // The display sleep runs only after OK.
    r.answer = 0;
    w.m_ButtonDisplaySleep->click();
    r.answer = 1;
    w.m_ButtonDisplaySleep->click();
    // Both clicks asked, the refused one too.
    EXPECT_EQ(r.asked, (std::vector<std::string>{kToolBoxDisplaySleepAsk, kToolBoxDisplaySleepAsk}));
    EXPECT_EQ(r.calls.back(), "displaySleep");

    // The sleep box asks for the other state of the setting; the box
    // follows the setting through updateDialog.
    w.m_CheckDisableSleep->click();
    // The recorder does not touch the setting. The click has ticked the box while SleepOff is
    // still off, so updateDialog has to untick it again.
    EXPECT_EQ(r.calls.back(), "sleep on");
    w.updateDialog();
    ASSERT_TRUE(Pump([&] { return !w.m_CheckDisableSleep->isChecked(); }));
    // Set by hand, because the recorded switch changes nothing.
    g_Screnvo.Basic.SleepOff = 1;
    w.updateDialog();
    ASSERT_TRUE(Pump([&] { return w.m_CheckDisableSleep->isChecked(); }));
    w.m_CheckDisableSleep->click();
    EXPECT_EQ(r.calls.back(), "sleep off");
}

namespace {

// The shown dialog window holding a control named `control`, else null.
QDialog* Shown(const char* control)
{
    // findChildren also descends into dialogs that are children of another, so a control counts
    // only if its own window is the dialog being looked at.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* d = qobject_cast<QDialog*>(top);
        if (!d || !d->isVisible()) continue;
        for (QWidget* w : d->findChildren<QWidget*>(QString::fromUtf8(control)))
            if (w->window() == d) return d;
    }
    return nullptr;
}

// Gives null for a null dialog, and also when the name exists but on another widget type.
template <class T>
T* In(QDialog* d, const char* name)
{
    return d ? d->findChild<T*>(QString::fromUtf8(name)) : nullptr;
}

// Opens the script list with its links recorded in calls. The links capture this, so an instance
// must stay where it was built. calls is declared before dlg and therefore outlives it.
struct ScriptDialog {
    std::vector<std::string> calls;
    std::shared_ptr<DlgScriptSetup> dlg;
    int answer = 1;

    ScriptDialog()
    {
        ShortcutSetupCalls c;
        c.uninstallHotkey = [this] { calls.push_back("uninstallHotkey"); };
        c.installHotkey = [this] { calls.push_back("installHotkey"); };
        dlg = std::make_shared<DlgScriptSetup>(c, [this] { calls.push_back("updateMenu"); });
        dlg->m_Ask = [this](const char* text, uint32_t) {
            calls.push_back(std::string("ask ") + text);
            return answer;
        };
        dlg->doModeless(nullptr);
    }
    ~ScriptDialog()
    {
        // A test may leave the dialog open; it is ended here while the members its links write to
        // still exist.
        if (dlg->isWindowLoaded()) dlg->OnOk();
    }
    // Waits for the name dialog, fills it and ends it.
    bool NameInput(const char* name, const char* text, bool ok)
    {
        // A null name or text leaves what the dialog proposes in that field.
        QDialog* d = nullptr;
        if (!Pump([&] { return (d = Shown("outletAddMenu")) != nullptr; })) return false;
        if (name) In<QLineEdit>(d, "outletInput")->setText(QString::fromUtf8(name));
        if (text) In<QLineEdit>(d, "outletScript")->setText(QString::fromUtf8(text));
        In<QPushButton>(d, ok ? "OK" : "Cancel")->click();
        // Succeeds only when the name dialog is gone and the list dialog's view is usable again,
        // so the next OnAdd or OnEdit starts from a settled state.
        return Pump([&] { return !dlg->m_MyBaseView->m_DisableView() && !Shown("outletAddMenu"); });
    }
    std::string Item(int i) const { return dlg->outletScript->itemText(i).toStdString(); }
};

}  // namespace

TEST(DlgScriptSetup, AddEditCancelAndLimits)
{
    Globals g;
    ScriptDialog s;
    EXPECT_FALSE(s.dlg->outletScript->isEnabled());
    EXPECT_FALSE(s.dlg->outletEdit->isEnabled());
    EXPECT_FALSE(s.dlg->outletDel->isEnabled());

    // Add with the proposed name.
    s.dlg->OnAdd();
    ASSERT_TRUE(s.NameInput(nullptr, "echo one", true));
    // The entry may be stored a little after the name dialog closes, hence the wait on the count.
    ASSERT_TRUE(Pump([&] { return g_Screnvo.Shortcut.ScriptNum == 1; }));
    EXPECT_TRUE(s.dlg->outletScript->isEnabled());
    EXPECT_TRUE(s.dlg->outletEdit->isEnabled());
    EXPECT_EQ(s.dlg->outletScript->currentText().toStdString(), "1: 新しいスクリプト");
    EXPECT_EQ(s.calls.back(), "updateMenu");

    // Add, then cancel: the list stays.
    s.dlg->OnAdd();
    ASSERT_TRUE(s.NameInput("never", "x", false));
    EXPECT_EQ(g_Screnvo.Shortcut.ScriptNum, 1);

    // Edit keeps the key, modifiers and enable flag.
    g_Screnvo.Shortcut.Script[0].def.keycode = 5;
    g_Screnvo.Shortcut.Script[0].def.modekey = 0x300;
    g_Screnvo.Shortcut.Script[0].def.enable = 1;
    s.dlg->OnEdit();
    ASSERT_TRUE(s.NameInput("edited", "echo two", true));
    ASSERT_TRUE(Pump([&] { return s.Item(0) == "1: edited"; }));
    EXPECT_STREQ(g_Screnvo.Shortcut.Script[0].text, "echo two");
    EXPECT_EQ(g_Screnvo.Shortcut.Script[0].def.keycode, 5);
    EXPECT_EQ(g_Screnvo.Shortcut.Script[0].def.modekey, 0x300u);
    EXPECT_EQ(g_Screnvo.Shortcut.Script[0].def.enable, 1);

    // A 100-byte Japanese name is stored as whole characters within 63 bytes.
    std::string name;
    while (name.size() < 100) name += "字";
    s.dlg->OnAdd();
    ASSERT_TRUE(s.NameInput(name.c_str(), "", true));
    ASSERT_TRUE(Pump([&] { return g_Screnvo.Shortcut.ScriptNum == 2; }));
    // The loop stops at 34 characters of 3 bytes, 102 bytes in all; 63 bytes hold the first 21 of
    // them.
    EXPECT_EQ(std::string(g_Screnvo.Shortcut.Script[1].def.name), name.substr(0, 63));

    // The 129th add is refused.
    while (g_Screnvo.Shortcut.ScriptNum < kShortcutTableMax) ASSERT_TRUE(AddScript("s", "true", false));
    s.calls.clear();
    s.dlg->OnAdd();
    ASSERT_TRUE(Pump([&] { return !s.calls.empty() && !s.dlg->m_MyBaseView->m_DisableView(); }));
    // The refusal is the only call: no name dialog result and no menu update follow.
    EXPECT_EQ(s.calls, (std::vector<std::string>{std::string("ask ") + kShortcutListFull}));
    EXPECT_EQ(g_Screnvo.Shortcut.ScriptNum, kShortcutTableMax);
}

TEST(DlgScriptSetup, DeleteMovesTheNextIntoPlaceAndReRegisters)
{
    Globals g;
    // Added before the dialog is built, so it opens with three rows.
    for (const char* n : {"a", "b", "c"}) ASSERT_TRUE(AddScript(n, "true", false));
    ScriptDialog s;
    s.dlg->outletScript->setCurrentIndex(1);
    s.answer = 0;
    s.dlg->OnDel();
    // Waits for the question as well as the view, since the view alone could still be enabled
    // before the question was asked.
    ASSERT_TRUE(Pump([&] { return !s.dlg->m_MyBaseView->m_DisableView() && !s.calls.empty(); }));
    EXPECT_EQ(g_Screnvo.Shortcut.ScriptNum, 3);
    s.calls.clear();
    s.answer = 1;
    s.dlg->OnDel();
    // The count drops before the last links have run, so the wait also covers all four calls.
    ASSERT_TRUE(Pump([&] { return g_Screnvo.Shortcut.ScriptNum == 2 && s.calls.size() == 4; }));
    EXPECT_EQ(s.calls, (std::vector<std::string>{std::string("ask ") + kScriptDelAsk, "uninstallHotkey",
                                                 "installHotkey", "updateMenu"}));
    // The selection stays at index 1, where c now stands; its label is numbered by position and
    // changes from 3 to 2.
    EXPECT_EQ(s.dlg->outletScript->currentIndex(), 1);
    EXPECT_EQ(s.dlg->outletScript->currentText().toStdString(), "2: c");
}

TEST(DlgNameInput, SampleFillsTheFields)
{
    Globals g;
    // The dialog is given pointers to these buffers and OnOk writes into them, so they are
    // declared before it and outlive it.
    char name[kScriptDlgBuf] = "mine";
    char text[kScriptDlgBuf] = "echo";
    auto dlg = std::make_shared<DlgNameInput>();
    dlg->m_ScriptNameBuf = name;
    dlg->m_ScriptTextBuf = text;
    dlg->m_NeedAdmin = true;
    dlg->m_ForEdit = true;
    dlg->doModeless(nullptr);
    EXPECT_EQ(dlg->m_MyWindow()->windowTitle().toStdString(), kScriptTitleEdit);
    EXPECT_TRUE(dlg->outletAdmin->isChecked());
    dlg->OnSample();
    QDialog* d = nullptr;
    ASSERT_TRUE(Pump([&] { return (d = Shown("outletSelect")) != nullptr; }));
    auto* select = In<QComboBox>(d, "outletSelect");
    ASSERT_EQ(select->count(), kScriptSampleCount);
    // Chosen by its visible text, so the test does not depend on the order of the samples.
    select->setCurrentIndex(select->findText(QStringLiteral("ディスプレイをスリープさせる")));
    In<QPushButton>(d, "OK")->click();
    ASSERT_TRUE(Pump([&] { return dlg->outletScript->text() == QStringLiteral("xset dpms force off"); }));
    EXPECT_EQ(dlg->outletInput->text(), QStringLiteral("ディスプレイをスリープさせる"));
    // The tick set through m_NeedAdmin is replaced by the sample's own choice, which OnOk then
    // carries back to the field.
    EXPECT_FALSE(dlg->outletAdmin->isChecked());
    dlg->OnOk();
    EXPECT_STREQ(text, "xset dpms force off");
    EXPECT_FALSE(dlg->m_NeedAdmin);
}
