// The thread-start hook's counting, the exit signal as a thread's last act,
// and the queue's count read while other threads change the queue.

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "ExitSignal.h"
#include "Que.h"
#include "winport.h"

namespace {

// Posts its argument (a CQue) one token, so the test can count the threads
// that ran, each wait with a deadline.
void* PostToken(void* que)
{
    static int token;
    static_cast<CQue*>(que)->SetContent(&token);
    return nullptr;
}

TEST(ThreadStartHook, RefusesAfterTheGivenStartsAndOnlyInItsScope)
{
    CQue ran;
    struct Case {
        int count, afterStarts;
        std::vector<bool> started;  // of six starts in a row
    } cases[] = {
        {1, 0, {false, true, true, true, true, true}},
        {1, 2, {true, true, false, true, true, true}},
        {2, 3, {true, true, true, false, false, true}},
        {-1, 1, {true, false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " after " << c.afterStarts);
        int expected = 0;
        {
            CThreadStartRefusalForTest refusal(c.count, c.afterStarts);
            for (bool want : c.started) {
                EXPECT_EQ(AfxBeginThread(PostToken, &ran) != nullptr, want);
                expected += want ? 1 : 0;
            }
        }
        for (int i = 0; i < expected; ++i) ASSERT_NE(ran.GetContent(10000), nullptr) << "a started thread did not run";
        EXPECT_EQ(ran.GetContent(0), nullptr) << "a refused start ran its thread";
        // Out of the scope nothing is refused any more.
        ASSERT_NE(AfxBeginThread(PostToken, &ran), nullptr);
        ASSERT_NE(ran.GetContent(10000), nullptr);
    }
}

// An object whose thread sets the exit signal as its very last act, freed as
// soon as the wait returns: the sanitizer builds see any touch after that.
struct Owner {
    CExitSignal ended;
    int work = 0;
};

void* WorkThenSignal(void* arg)
{
    auto* o = static_cast<Owner*>(arg);
    o->work = 42;
    o->ended.Set();
    return nullptr;
}

TEST(ExitSignal, WaitReturnsAfterTheThreadsLastTouch)
{
    for (int round = 0; round < 200; ++round) {
        auto o = std::make_unique<Owner>();
        ASSERT_NE(AfxBeginThread(WorkThenSignal, o.get()), nullptr);
        o->ended.Wait();
        EXPECT_EQ(o->work, 42);
        // The same signal serves a second thread once cleared.
        o->ended.Clear();
        o->work = 0;
        ASSERT_NE(AfxBeginThread(WorkThenSignal, o.get()), nullptr);
        o->ended.Wait();
        EXPECT_EQ(o->work, 42);
    }
}

// The count is taken under the queue's lock: read while a producer and a
// consumer change the queue, it always lies between what is in flight.
TEST(QueCount, ReadWhileOthersPutAndTake)
{
    constexpr int kItems = 20000;
    CQue q;
    static int item;
    std::thread producer([&q] {
        for (int i = 0; i < kItems; ++i) q.SetContent(&item);
    });
    std::thread consumer([&q] {
        for (int i = 0; i < kItems; ++i) q.GetContent(static_cast<int32_t>(INFINITE));
    });
    int bad = 0;
    for (int i = 0; i < kItems; ++i) {
        const int32_t n = q.GetContentNum();
        if (n < 0 || n > CQue::kSlots - 1) ++bad;
    }
    producer.join();
    consumer.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(q.GetContentNum(), 0);
}

}  // namespace
