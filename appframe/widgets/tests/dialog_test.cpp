/*
 * Runs the framework's dialogs modally and modelessly, from the main thread and from workers, and
 * checks the result of each run. The tests work the real controls: an action is registered before
 * a blocking run on the main thread, or a worker blocks in the run until the test's action ends
 * the dialog. Tests on the fixture must start and end with g_DialogCount at 0, so a dialog left
 * open fails the test that left it.
 */
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "MyBaseView.h"
#include "MyModalDialog.h"
#include "SmallDialogs.h"
#include "widgets_support.h"

using namespace widgets_test;

namespace {

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(g_DialogCount.load(), 0); }
    void TearDown() override
    {
        // The slot holds a shared reference to a modeless dialog, so it is emptied here rather
        // than carried into the next test.
        g_ModelessDlg.reset();
        SpinUntil([] { return g_DialogCount.load() == 0; }, "every dialog of the test is closed");
        EXPECT_EQ(g_DialogCount.load(), 0);
    }
};

TEST_F(DialogTest, ModalRunOnMainThreadReturnsTheButtonsCode)
{
    const int codes[4] = {0, 1, 2, 3};
    for (int i = 0; i < 4; ++i) {
        auto dlg = std::make_shared<DlgButton4>();
        dlg->m_StringText = "上書きしますか？";
        // Registered first, because doDialog does not return until the dialog ends and the click
        // has to come from inside that run.
        WhenShown("DlgButton4", [dlg, i](QWidget*) { dlg->m_Buttons[i]->click(); });
        EXPECT_EQ(dlg->doDialog(nullptr, true), codes[i]);
        EXPECT_FALSE(dlg->m_MyWindow()->isVisible());
    }
}

TEST_F(DialogTest, ModelessRunFromAWorkerReturnsTheButtonsCode)
{
    auto dlg = std::make_shared<DlgButton4>();
    // Although the dialog is modeless, the call blocks the worker until a button ends it. The
    // second function tells when the dialog is ready, the third then acts on it.
    int64_t r = RunOnWorker([dlg] { return dlg->doDialog(nullptr, false); },
                            [dlg] { return dlg->isWindowLoaded() && dlg->m_MyWindow()->isVisible(); },
                            [dlg] {
                                EXPECT_EQ(g_DialogCount.load(), 1);
                                // The handle exists only while the worker waits; after the run it
                                // must be null again.
                                EXPECT_NE(dlg->m_ModelessHandle.load(), nullptr);
                                dlg->m_Buttons[2]->click();
                            });
    EXPECT_EQ(r, 2);
    EXPECT_EQ(dlg->m_ModelessHandle.load(), nullptr);
}

TEST_F(DialogTest, ModalRunFromAWorkerReadsItsControls)
{
    auto dlg = std::make_shared<DlgButton2>();
    dlg->m_StringText = "確認";
    int64_t r = RunOnWorker([dlg] { return dlg->doDialog(nullptr, true); },
                            [dlg] { return dlg->isWindowLoaded() && dlg->m_MyWindow()->isVisible(); },
                            [dlg] {
                                // Ticked before the click, because OK is what takes the box's
                                // state into m_BoolCheck.
                                dlg->m_CheckButton->setChecked(true);
                                dlg->m_ButtonOk->click();
                            });
    EXPECT_EQ(r, 1);
    EXPECT_TRUE(dlg->m_BoolCheck);
}

// Closing the window (close button or Esc) goes through the dialog's own path.
TEST_F(DialogTest, ClosingTheWindowIsTheDialogsCancel)
{
    // Both ways of closing must give the same results: 1 from the four buttons, 0 from the check
    // box dialog.
    for (bool escape : {false, true}) {
        auto four = std::make_shared<DlgButton4>();
        WhenShown("DlgButton4", [escape](QWidget* w) {
            if (escape) {
                QTest::keyClick(w, Qt::Key_Escape);
            } else {
                w->close();
            }
        });
        EXPECT_EQ(four->doDialog(nullptr, true), 1) << "escape " << escape;

        auto two = std::make_shared<DlgButton2>();
        WhenShown("DlgButton2", [two, escape](QWidget* w) {
            // Ticked first, so that a close which took over the box's state would leave
            // m_BoolCheck true and fail the check below.
            two->m_CheckButton->setChecked(true);
            if (escape) {
                QTest::keyClick(w, Qt::Key_Escape);
            } else {
                w->close();
            }
        });
        EXPECT_EQ(two->doDialog(nullptr, true), 0);
        EXPECT_FALSE(two->m_BoolCheck);
    }
    // Modeless from a worker: the close also releases the waiting thread.
    auto four = std::make_shared<DlgButton4>();
    int64_t r = RunOnWorker([four] { return four->doDialog(nullptr, false); },
                            [four] { return four->isWindowLoaded() && four->m_MyWindow()->isVisible(); },
                            [four] { four->m_MyWindow()->close(); });
    EXPECT_EQ(r, 1);
}

TEST_F(DialogTest, ModelessRunOnTheMainThreadReturnsAtOnceAndEndsOnItsOwn)
{
    auto dlg = std::make_shared<DlgButton4>();
    // This 0 comes back while the dialog is still open, so it is not the yes button's 0. The real
    // answer arrives later in m_ModelessResult, here 3 from the last button.
    EXPECT_EQ(dlg->doDialog(nullptr, false), 0);
    EXPECT_EQ(dlg->m_ModelessHandle.load(), nullptr);
    EXPECT_TRUE(dlg->m_MyWindow()->isVisible());
    EXPECT_EQ(g_DialogCount.load(), 1);
    EXPECT_EQ(g_ModelessDlg, dlg);
    // A second modeless dialog does not take the slot.
    auto other = std::make_shared<DlgButton4>();
    other->doDialog(nullptr, false);
    EXPECT_EQ(g_ModelessDlg, dlg);
    // Both dialogs have to end before the count is 0 again, although only the first one held the
    // slot.
    other->m_Buttons[0]->click();
    dlg->m_Buttons[3]->click();
    EXPECT_FALSE(dlg->m_MyWindow()->isVisible());
    EXPECT_EQ(dlg->m_ModelessResult.load(), 3);
    EXPECT_EQ(g_DialogCount.load(), 0);
}

TEST_F(DialogTest, MainThreadOperationWithWait)
{
    auto dlg = std::make_shared<DlgButton4>();
    // On the main thread: at once, and no event is made.
    bool ran = false;
    dlg->exeMainThreadOperationWithWait([&] {
        ran = true;
        EXPECT_EQ(dlg->m_WaitHandle.load(), nullptr);
    });
    EXPECT_TRUE(ran);

    // From a worker: runs on the main thread before the call returns.
    std::atomic<bool> onMain{false};
    // There is nothing to click, so the run counts as ready at once and the action is empty.
    RunOnWorker(
        [&] {
            dlg->exeMainThreadOperationWithWait([&] { onMain = QThread::currentThread() == qApp->thread(); });
            return 0;
        },
        [] { return true; }, [] {});
    EXPECT_TRUE(onMain.load());

    // A late operation: the waiter gives up first, the operation runs later
    // and signals an event that must still exist.
    SetMainThreadWaitMsForTest(50);
    std::atomic<bool> lateRan{false};
    zemtest::TestThread worker([&] { dlg->exeMainThreadOperationWithWait([&] { lateRan = true; }); });
    worker.Join(zemtest::kWaitLimit, "the worker giving up its wait");  // the main thread processed no events meanwhile
    EXPECT_FALSE(lateRan.load());
    EXPECT_EQ(dlg->m_WaitHandle.load(), nullptr);
    // Events are processed again here, so the queued operation runs now, after its waiter has
    // gone. It writes to lateRan by reference, so the test must not return before it has run.
    SpinUntil([&] { return lateRan.load(); }, "the late operation runs");
    EXPECT_TRUE(lateRan.load());
    // The wait time is not tied to this dialog, so the 50 ms would otherwise carry over into later
    // tests.
    SetMainThreadWaitMsForTest(10000);
}

TEST_F(DialogTest, DialogThreadLocksTheViewUntilItEnds)
{
    auto dlg = std::make_shared<DlgAdrInput>();
    dlg->doDialog(nullptr, false);
    QDialog* w = dlg->m_MyWindow();
    auto* view = w->findChild<MyBaseView*>("baseView");
    ASSERT_NE(view, nullptr);
    const int height = w->height();

    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    // Taken before the dialog thread starts. That thread is detached and cannot be joined, so its
    // end is recognised by the count falling back to this value.
    const int threadsBefore = zemtest::ProcessThreadCount();
    dlg->startDlgThread(view, [&] {
        // Keeps the dialog thread alive, so the locked state can be examined for as long as the
        // checks need.
        zemtest::WaitUntil([&] { return release.load(); }, zemtest::kWaitLimit, "the test releases the dialog thread");
        finished = true;
    });
    EXPECT_TRUE(view->m_DisableView());
    EXPECT_FALSE(dlg->closeButtonEnabled());
    // Clicks on the locked view are ignored, and so is a close.
    dlg->m_TextInput->setText("edited");
    // If the click or the close got through, the dialog would end, and the visibility or the count
    // below would show it.
    QTest::mouseClick(dlg->m_ButtonOk, Qt::LeftButton);
    w->close();
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(g_DialogCount.load(), 1);
    release = true;
    SpinUntil([&] { return !view->m_DisableView(); }, "the view is unlocked when the dialog thread ends");
    // The detached dialog thread must be gone before the test's locals and
    // the process go.
    zemtest::WaitUntil([&] { return finished.load() && zemtest::ProcessThreadCount() <= threadsBefore; },
                       zemtest::kWaitLimit, "the dialog thread has ended");
    EXPECT_FALSE(view->m_DisableView());
    EXPECT_TRUE(dlg->closeButtonEnabled());
    EXPECT_EQ(w->height(), height);
    // The same click now works and copies the field, which shows that text set during the lock is
    // kept.
    QTest::mouseClick(dlg->m_ButtonOk, Qt::LeftButton);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(dlg->m_StringEdit, QString("edited"));
}

TEST_F(DialogTest, CentredOnTheParent)
{
    QWidget parent;
    parent.setGeometry(100, 120, 800, 600);
    parent.show();
    auto dlg = std::make_shared<DlgButton4>();
    WhenShown("DlgButton4", [dlg, &parent](QWidget* w) {
        QRect p = parent.frameGeometry();
        QRect d = w->frameGeometry();
        // For a parent frame at x 100 and 800 wide, a dialog 400 wide belongs at 100 + (800 - 400)
        // / 2 = 300. The tolerance of 1 allows for rounding when the difference is odd.
        EXPECT_NEAR(d.x(), p.x() + (p.width() - d.width()) / 2, 1);
        EXPECT_NEAR(d.y(), p.y() + (p.height() - d.height()) / 2, 1);
        dlg->m_Buttons[1]->click();
    });
    EXPECT_EQ(dlg->doDialog(&parent, true), 1);
}

TEST(DialogStyle, OnlyStyleFourIsModal)
{
    // The range goes one past 4, so a check for "4 or more" would fail too.
    for (int s = 0; s <= 5; ++s) EXPECT_EQ(IsModalDialogStyle(s), s == 4) << s;
}

}  // namespace
