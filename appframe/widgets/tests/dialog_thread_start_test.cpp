// A dialog thread the system refuses to start: the starter says so, runs
// nothing, and leaves neither the view nor the close button locked.

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "MyBaseView.h"
#include "MyModalDialog.h"
#include "SmallDialogs.h"
#include "winport.h"

namespace {

TEST(DialogThreadStart, RefusedThreadLeavesTheDialogUsable)
{
    auto dlg = std::make_shared<DlgAdrInput>();
    dlg->doDialog(nullptr, false);
    QDialog* w = dlg->m_MyWindow();
    auto* view = w->findChild<MyBaseView*>("baseView");
    ASSERT_NE(view, nullptr);
    const long holders = dlg.use_count();

    std::atomic<bool> ran{false};
    {
        CThreadStartRefusalForTest refusal(1);
        EXPECT_FALSE(dlg->startDlgThread(view, [&ran] { ran = true; }));
    }
    EXPECT_FALSE(view->m_DisableView());
    EXPECT_TRUE(dlg->closeButtonEnabled());
    EXPECT_EQ(dlg.use_count(), holders) << "the thread's record must not keep the dialog alive";
    QApplication::processEvents();  // anything wrongly queued for the main thread runs now
    EXPECT_FALSE(ran.load());

    // The dialog still ends by its button.
    dlg->m_TextInput->setText("typed");
    QTest::mouseClick(dlg->m_ButtonOk, Qt::LeftButton);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(dlg->m_StringEdit, QString("typed"));
    g_ModelessDlg.reset();
    EXPECT_EQ(g_DialogCount.load(), 0);
}

// Dialog threads end with their owner: each owner's end waits for every
// thread it started, also ones still blocked when it ends, and the ones that
// ended earlier are joined at the next start.
TEST(DialogThreadStart, OwnerEndJoinsEveryThreadItStarted)
{
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::atomic<int> ended{0};
        std::atomic<bool> release{false};
        {
            CDlgThreads owner;
            ASSERT_TRUE(owner.Start([&ended] { ++ended; }));
            ASSERT_TRUE(owner.Start(
                [&release] {
                    while (!release.load()) std::this_thread::yield();
                },
                [&ended] { ++ended; }));
            ASSERT_TRUE(owner.Start({}, [&ended] { ++ended; }));
            EXPECT_FALSE(owner.Start({}, {})) << "nothing to run starts nothing";
            release = true;
        }
        EXPECT_EQ(ended.load(), 3);
    }
    CDlgThreads owner;
    std::atomic<bool> ran{false};
    {
        CThreadStartRefusalForTest refusal(1);
        EXPECT_FALSE(owner.Start([&ran] { ran = true; }));
    }
    EXPECT_EQ(owner.Count(), 0u);
    ASSERT_TRUE(owner.Start([&ran] { ran = true; }));
    owner.JoinAll();
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(owner.Count(), 0u);
}

}  // namespace
