// The function enable dialog: the box's title and state per function, the
// box reported on OK only, and the set-up button running the function's
// settings dialog on a dialog thread whose OK is applied at once (and so
// survives a Cancel of this dialog), and the monitor dialog's changes
// reaching the copy the monitor's sound thread plays by.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QThread>
#include <memory>
#include <vector>

#include "../../../appframe/widgets/tests/widgets_support.h"
#include "DlgFuncEnable.h"
#include "MyBaseView.h"
#include "ScrenvoState.h"
#include "qapp_support.h"

using namespace screnvo;

using widgets_test::SpinUntil;

namespace {

// The tests open DlgFuncEnable, find its controls by object name and click them as a user would.
// Settings dialogs run on a thread of their own, so the tests turn the event loop until
// m_SetupsDone has counted the run and the dialog is unlocked. Globals brackets each case: it sets
// up the shared state, and at the end drops the open dialog, takes out the set-up functions and
// only then shuts the state down.
struct Globals {
    Globals()
    {
        App();
        ScrenvoStateInit();
    }
    ~Globals()
    {
        g_ModelessDlg.reset();
        for (int f = 0; f < kFuncCount; ++f) SetFuncSetupDialog(f, nullptr);
        ScrenvoStateShutdown();
    }
};

TEST(DlgFuncEnable, BoxTitleAndStatePerFunction)
{
    // The pointers lead into g_Screnvo, which outlives each Globals; the values behind them are
    // set anew for every run. 7 and -1 stand for numbers without a function.
    const struct {
        int funcNo;
        uint8_t* setting;
        const char* title;
    } cases[] = {
        {0, &g_Screnvo.Basic.RecMon, "「サウンド入力モニター」を有効化"},
        {1, &g_Screnvo.Basic.Shortcut, "「ショートカット」を有効化"},
        {2, &g_Screnvo.Basic.ZEMServer, "「ZEMサーバー」を有効化"},
        {3, &g_Screnvo.Basic.DeliveryServer, "「配信Webサーバー」を有効化"},
        {7, nullptr, "有効化"},
        {-1, nullptr, "有効化"},
    };
    for (const auto& c : cases) {
        for (int on : {0, 1}) {
            SCOPED_TRACE(c.title);
            Globals g;
            // Written after Globals has initialised the state and before the dialog is opened,
            // which reads it for the box.
            if (c.setting) *c.setting = uint8_t(on);
            auto dlg = std::make_shared<DlgFuncEnable>();
            // The number has to be set before doModeless, as the title and the state of the box
            // depend on it.
            dlg->m_FuncNo = c.funcNo;
            dlg->doModeless(nullptr);
            ASSERT_NE(dlg->m_CheckEnable, nullptr);
            EXPECT_EQ(dlg->m_CheckEnable->text(), QString::fromUtf8(c.title));
            // Without a setting the box stays unchecked in both rounds.
            EXPECT_EQ(dlg->m_CheckEnable->isChecked(), c.setting && on);
            EXPECT_FALSE(dlg->m_ImgView->pixmap().isNull());
            dlg->cancelEnd();
        }
    }
}

TEST(DlgFuncEnable, ReportsTheBoxOnOkOnly)
{
    // The box is clicked from off to on in both cases, so the button alone makes the difference.
    const struct {
        const char* button;
        int result;
        bool checked;
    } cases[] = {{"OK", 1, true}, {"Cancel", 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        Globals g;
        g_Screnvo.Basic.Shortcut = 0;
        bool checked = false;
        // RunFuncEnableDialog returns only when the dialog has ended, so it is called on a worker.
        // The second function tells when the window is there, the third clicks in it. checked is
        // read only after the call has returned.
        const int result = widgets_test::RunOnWorker(
            [&] { return RunFuncEnableDialog(kFuncShortcut, checked); },
            [] { return widgets_test::VisibleWindow(QStringLiteral("DlgFuncEnable")) != nullptr; },
            [&] {
                QWidget* w = widgets_test::VisibleWindow(QStringLiteral("DlgFuncEnable"));
                w->findChild<QCheckBox*>(QStringLiteral("m_CheckEnable"))->click();
                w->findChild<QPushButton*>(QString::fromUtf8(c.button))->click();
            });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(checked, c.checked);
        EXPECT_EQ(g_Screnvo.Basic.Shortcut, 0);  // the controller applies it, not the dialog
    }
}

TEST(DlgFuncEnable, SetupButtonAppliesItsDialogsOkAtOnce)
{
    const struct {
        const char* name;
        int funcNo;
        int setupResult;
        std::vector<int> applied;
    } cases[] = {
        {"delivery settings OK", kFuncDeliveryServer, 1, {kFuncDeliveryServer}},
        {"delivery settings cancelled", kFuncDeliveryServer, 0, {}},
        {"ZEM server settings OK", kFuncZEMServer, 1, {kFuncZEMServer}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Globals g;
        g_Screnvo.Server.Setting.portno = 8080;
        bool ranOnDialogThread = false;
        // Takes the place of the real settings dialog for this function: it changes the port and
        // returns the case's result, 1 for OK or 0 for Cancel. Globals removes it again.
        SetFuncSetupDialog(c.funcNo, [&] {
            ranOnDialogThread = QThread::currentThread() != QCoreApplication::instance()->thread();
            g_Screnvo.Server.Setting.portno = 9090;  // the settings dialog edits in place
            return c.setupResult;
        });
        auto dlg = std::make_shared<DlgFuncEnable>();
        dlg->m_FuncNo = c.funcNo;
        std::vector<int> applied;
        // Notes each function number reported after a set-up. A cancelled set-up must leave the
        // list empty.
        dlg->m_AfterSetup = [&](int funcNo) { applied.push_back(funcNo); };
        dlg->doModeless(nullptr);
        dlg->m_MyWindow()->findChild<QPushButton*>(QStringLiteral("onSetup"))->click();
        // Two waits: the thread has to be counted as ended, and the dialog unlocked again, before
        // Cancel can be clicked.
        ASSERT_TRUE(SpinUntil([&] { return dlg->m_SetupsDone.load() == 1; }, "the set-up thread ends"));
        SpinUntil([&] { return dlg->m_MyBaseView->isEnabled(); }, "the dialog unlocks");
        EXPECT_TRUE(ranOnDialogThread);
        EXPECT_EQ(applied, c.applied);
        dlg->m_MyWindow()->findChild<QPushButton*>(QStringLiteral("Cancel"))->click();
        // 9090 in every case, even the cancelled one: this dialog's Cancel does not touch what a
        // settings dialog has changed in place.
        EXPECT_EQ(g_Screnvo.Server.Setting.portno, 9090u);
    }
}

TEST(DlgFuncEnable, MonitorDialogChangesReachTheSoundThreadsCopyAtOnce)
{
    Globals g;
    g_Screnvo.Equalizer.Sel = 23;  // the custom bands
    g_Screnvo.Equalizer.DB[3] = 10;
    // The sound thread's copy is filled from published values, so the 10 must be published before
    // the copy below is made.
    PublishEqualizer();
    // What the monitor's sound thread holds, refreshed as it does at a block.
    CPublishedCopy<tagRecMonSettings> copy(g_Screnvo.EqualizerPublished);
    ASSERT_EQ(copy->db[3], 10);

    // Filled while the monitor dialog is open and checked after it has closed, because its Cancel
    // puts the old values back.
    struct Seen {
        bool sliderRefreshed = false;
        int16_t slider = 0;
        int32_t sel = 0;
        int32_t autoVol = 0;
    } seen;
    // Set up before the button is clicked, so that it is ready when the dialog appears.
    widgets_test::WhenShown(QStringLiteral("DlgRecMon"), [&](QWidget* w) {
        const QList<QSlider*> sliders = w->findChildren<QSlider*>();
        // A failed ASSERT leaves only this lambda, with the dialog still open. Slider 3 belongs to
        // DB[3].
        ASSERT_EQ(sliders.size(), 11);
        sliders[3]->setValue(-25);  // by hand: heard from the next block, no restart
        // Refresh returns true when something newer was published, which shows that moving the
        // slider publishes by itself, without OK.
        seen.sliderRefreshed = copy.Refresh();
        seen.slider = copy->db[3];
        seen.sel = copy->sel;
        w->findChildren<QCheckBox*>().at(0)->click();  // automatic gain
        copy.Refresh();
        seen.autoVol = copy->autoVol;
        // Clicked last, after the values were read, and found by its label.
        for (QPushButton* b : w->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("キャンセル")) b->click();
    });
    auto dlg = std::make_shared<DlgFuncEnable>();
    dlg->m_FuncNo = kFuncRecMon;
    dlg->doModeless(nullptr);
    dlg->m_MyWindow()->findChild<QPushButton*>(QStringLiteral("onSetup"))->click();
    ASSERT_TRUE(SpinUntil([&] { return dlg->m_SetupsDone.load() == 1; }, "the set-up thread ends"));
    SpinUntil([&] { return dlg->m_MyBaseView->isEnabled(); }, "the dialog unlocks");
    dlg->m_MyWindow()->findChild<QPushButton*>(QStringLiteral("Cancel"))->click();

    EXPECT_TRUE(seen.sliderRefreshed);
    EXPECT_EQ(seen.slider, -25);
    EXPECT_EQ(seen.sel, 23);
    EXPECT_EQ(seen.autoVol, 1);
    // The monitor dialog's Cancel put the opening values back, published.
    EXPECT_TRUE(copy.Refresh());
    // Back from -25 to 10, in the published copy as well as in the settings; otherwise the sound
    // would keep the cancelled values.
    EXPECT_EQ(copy->db[3], 10);
    EXPECT_EQ(copy->autoVol, 0);
    EXPECT_EQ(g_Screnvo.Equalizer.DB[3], 10);
}

}  // namespace
