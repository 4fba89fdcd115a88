// A dialog thread the system refuses to start: the starter says so, runs
// nothing, and leaves neither the view nor the close button locked.

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "FilePanels.h"
#include "MainQueue.h"
#include "MyBaseView.h"
#include "MyModalDialog.h"
#include "SmallDialogs.h"
#include "TestSupport.h"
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

// The program's end while dialog threads wait on the main thread or on
// something of their own: each is asked to finish, its waits on the main
// thread are served, and it is joined, within the deadline. A plain join
// would wait for ever, so a watchdog names the hang.
TEST(DialogThreadStart, ProgramEndEndsDialogThreadsThatWaitOnTheMainThread)
{
    struct Case {
        const char* name;
        // Starts the thread; returns the check run after the end.
        std::function<std::function<void()>()> start;
    };
    const Case cases[] = {
        {"a dialog shown from the thread is open, and its last step waits on the main thread",
         [] {
             auto dlg = std::make_shared<DlgAdrInput>();
             dlg->doDialog(nullptr, false);
             auto* view = dlg->m_MyWindow()->findChild<MyBaseView*>("baseView");
             auto inner = std::make_shared<DlgAdrInput>();
             auto innerResult = std::make_shared<std::atomic<int64_t>>(-5);
             EXPECT_TRUE(dlg->startDlgThread(view,
                                             [inner, innerResult] { *innerResult = inner->doDialog(nullptr, false); }));
             zemtest::WaitUntil([inner] { return inner->m_MyWindow() && inner->m_MyWindow()->isVisible(); },
                                zemtest::kWaitLimit, "the thread's dialog is on screen",
                                [] { QApplication::processEvents(); });
             return std::function<void()>([dlg, view, inner, innerResult] {
                 EXPECT_EQ(innerResult->load(), 0) << "the thread's dialog is cancelled";
                 EXPECT_FALSE(inner->m_MyWindow()->isVisible());
                 EXPECT_TRUE(dlg->closeButtonEnabled()) << "the thread's last step ran on the main thread";
                 EXPECT_FALSE(view->m_DisableView());
                 dlg->cancelEnd();
                 g_ModelessDlg.reset();
             });
         }},
        {"the thread waits for a call on the main thread",
         [] {
             auto ran = std::make_shared<std::atomic<bool>>(false);
             EXPECT_TRUE(StartDlgThread([ran] { RunOnMainThreadAndWait([ran] { *ran = true; }); }));
             return std::function<void()>([ran] { EXPECT_TRUE(ran->load()); });
         }},
        {"the thread waits for an event of its own, set when it is asked to end",
         [] {
             std::shared_ptr<tagMyHandleObj> ev(CreateEvent1(nullptr, 0, 0, nullptr), CloseHandle);
             EXPECT_TRUE(StartDlgThread([ev] { WaitForSingleObject(ev.get(), 0x7fffffff); }, {},
                                        [ev] { SetEvent(ev.get()); }));
             return std::function<void()>([] {});
         }},
        {"a file panel asked for while the program ends is cancelled",
         [] {
             auto chosen = std::make_shared<std::atomic<int>>(-1);
             EXPECT_TRUE(StartDlgThread([chosen] {
                 char folder[4096] = {};
                 RunOnMainThreadAndWait([&] { *chosen = OpenFolderPanel("folder", "choose", folder); });
             }));
             return std::function<void()>([chosen] { EXPECT_EQ(chosen->load(), 0); });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::function<void()> check = c.start();
        std::atomic<bool> ended{false};
        zemtest::TestThread watchdog([&ended] {
            if (!zemtest::WaitUntil([&ended] { return ended.load(); }, zemtest::kWaitLimit, "the program's end"))
                zemtest::AbandonStuckTest("the program's end waits for ever for a dialog thread");
        });
        const size_t left = ProgramDlgThreads().EndAll(static_cast<uint32_t>(zemtest::kWaitLimit.count()), "test");
        ended = true;
        watchdog.Join(zemtest::kWaitLimit, "the watchdog");
        EXPECT_EQ(left, 0u);
        EXPECT_EQ(ProgramDlgThreads().Count(), 0u);
        EXPECT_FALSE(CDlgThreads::Ending());
        QApplication::processEvents();
        check();
    }
    EXPECT_EQ(g_DialogCount.load(), 0);
}

// A thread that waits on something the end cannot cancel is left after the
// deadline (the end does not hang), and is not joined afterwards.
TEST(DialogThreadStart, ProgramEndLeavesAThreadThatDoesNotEndWithinTheDeadline)
{
    struct Blocker {
        std::shared_ptr<tagMyHandleObj> release{CreateEvent1(nullptr, 0, 0, nullptr), CloseHandle};
        std::atomic<bool> ended{false};
    };
    auto b = std::make_shared<Blocker>();
    CDlgThreads owner;
    ASSERT_TRUE(owner.Start([b] {
        WaitForSingleObject(b->release.get(), 0x7fffffff);
        b->ended = true;
    }));
    EXPECT_EQ(owner.EndAll(50, "test"), 1u);
    EXPECT_EQ(owner.Count(), 0u) << "a left thread is no longer the owner's";
    owner.JoinAll();  // returns at once: nothing is joined
    EXPECT_FALSE(b->ended.load());
    SetEvent(b->release.get());
    zemtest::WaitUntil([b] { return b->ended.load(); }, zemtest::kWaitLimit, "the left thread ends");
}

}  // namespace
