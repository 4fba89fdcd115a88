// The helpers every test leans on: a wait that runs out fails the test and
// names what it waited for, a thread is seen blocked, a stuck thread or tool
// is not waited for without end, and temporary folders go with their content.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>

#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;

// Drives the wait, thread, tool and folder helpers, largely through the cases where they must
// fail. EXPECT_NONFATAL_FAILURE catches a failure the helper records, so the expected one does not
// fail the test itself. A stuck thread ends the whole process and is therefore checked in a death
// test's child. The tests share no state.
TEST(TestSupportWait, TimeOutFailsNamingWhatWasAwaited)
{
    EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(zemtest::WaitUntil([] { return false; }, 20ms, "the sky falls")),
                            "waiting until the sky falls");
    int polls = 0;
    EXPECT_TRUE(zemtest::WaitUntil([&] { return ++polls == 3; }, zemtest::kWaitLimit, "the third poll"));
    EXPECT_EQ(polls, 3);
    // A consumer that keeps taking is polled again at once; only idle polls pause.
    int taken = 0;
    EXPECT_TRUE(zemtest::PollUntilDone([&] { return ++taken < 1000 ? zemtest::Poll::Progress : zemtest::Poll::Done; },
                                       zemtest::kWaitLimit, "a thousand items"));
    // An exact count shows that nothing is polled again after Done.
    EXPECT_EQ(taken, 1000);
}

TEST(TestSupportWait, BlockedThreadIsSeenAndJoined)
{
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    zemtest::TestThread waiter([&] {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return go; });
    });
    ASSERT_TRUE(zemtest::WaitUntil([&] { return waiter.BlockedOrEnded(); }, zemtest::kWaitLimit, "the waiter blocks"));
    // The wait above is also satisfied by a thread that has ended, so this tells the two apart.
    EXPECT_FALSE(waiter.Ended());
    {
        // Setting go under the mutex means the waiter cannot test it, miss the change and then
        // sleep through the notify.
        std::lock_guard<std::mutex> lock(m);
        go = true;
    }
    cv.notify_all();
    waiter.Join(zemtest::kWaitLimit, "the released waiter");
    EXPECT_TRUE(waiter.Ended());
}

TEST(TestSupportWaitDeathTest, StuckThreadEndsTheProcessWithItsName)
{
    // This style runs the test binary afresh for the child instead of continuing from a bare fork,
    // which matters once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::mutex m;
            std::condition_variable cv;
            zemtest::TestThread stuck([&] {
                std::unique_lock<std::mutex> lock(m);
                // The predicate never holds, so Join runs out after 20 ms and exits the process
                // without running destructors on the mutex and condition variable still in use.
                cv.wait(lock, [] { return false; });
            });
            stuck.Join(20ms, "the stuck worker");
        },
        testing::ExitedWithCode(EXIT_FAILURE), "the stuck worker did not end");
}

TEST(TestSupportTools, ExitStatusOutputAndAKilledHang)
{
    const std::string sh = zemtest::FindTool("sh");
    ASSERT_FALSE(sh.empty());
    std::string out = "old";
    EXPECT_EQ(zemtest::RunTool({sh, "-c", "echo hi; echo lost >&2; exit 3"}, &out), 3);
    // Shows that the old text is replaced, not appended to, and that standard error is not
    // captured.
    EXPECT_EQ(out, "hi\n");
    EXPECT_EQ(zemtest::RunTool({"/nonexistent/tool"}), -1);
    EXPECT_EQ(zemtest::FindTool("no-such-tool-anywhere"), "");
    // With exec, sleep takes over the shell's process, so the kill hits it directly and leaves no
    // orphan.
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(zemtest::RunTool({sh, "-c", "exec sleep 600"}, nullptr, 100ms), -1),
                            "did not exit within 100 ms");
}

TEST(TestSupportFiles, TempDirGoesWithWhatATestLeftIn)
{
    std::string kept;
    {
        zemtest::TempDir dir;
        ASSERT_FALSE(dir.Dir().empty());
        kept = dir.Dir();
        ASSERT_EQ(mkdir(dir.Path("locked").c_str(), 0700), 0);
        EXPECT_TRUE(zemtest::WriteFileText(dir / "locked/a.txt", "text"));
        EXPECT_TRUE(zemtest::WriteFileBytes(dir.Path("b.bin"), {0, 255, 7}));
        EXPECT_EQ(zemtest::ReadFileText(dir / "locked/a.txt"), "text");
        EXPECT_EQ(zemtest::ReadFileBytes(dir.Path("b.bin")), (std::vector<uint8_t>{0, 255, 7}));
        EXPECT_TRUE(zemtest::ReadFileBytes(dir.Path("missing")).empty());
        // Done last, since mode 0 keeps an ordinary user from reaching a.txt. Removal then has to
        // cope with a folder it cannot list as it stands.
        ASSERT_EQ(chmod(dir.Path("locked").c_str(), 0), 0);
    }
    EXPECT_FALSE(zemtest::FileExists(kept));
}

}  // namespace
