/*
 * Checks the Win32-shaped calls that winport.h offers on Linux, above all the return values and
 * limits a caller has to know, such as a mutex wait under 10 ms that makes no attempt. Where a
 * second thread is needed, its result is read after a join or after an event it sets. The current
 * program, the tick offset and the forced start failures are process-wide, so a test that changes
 * one puts it back before it ends; otherwise later tests would run under it.
 */
#include "winport.h"

#include "ThreadJoin.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "TestSupport.h"

namespace {

using zemtest::kWaitLimit;
using zemtest::TestThread;
using zemtest::WaitUntil;

using Clock = std::chrono::steady_clock;

long ElapsedMs(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// An auto-reset event that starts unset, closed at the end of the scope. Declare it before the
// threads that use it, so that it is destroyed after them.
struct EventHandle {
    HANDLE h = CreateEvent1(nullptr, 0, 0, nullptr);
    ~EventHandle() { CloseHandle(h); }
};
// A mutex that starts free. Each lock taken in a test must be released before the scope ends,
// since the destructor destroys the mutex.
struct MutexHandle {
    HANDLE h = CreateMutex(nullptr, 0, nullptr);
    ~MutexHandle() { CloseHandle(h); }
};

TEST(Event, ZeroWaitIsATestThatConsumesASetEvent)
{
    EventHandle e;
    EXPECT_EQ(WaitForSingleObject(e.h, 0), WAIT_TIMEOUT);
    EXPECT_EQ(SetEvent(e.h), 1);
    // The first successful wait clears the event, so the same wait right after it times out.
    EXPECT_EQ(WaitForSingleObject(e.h, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e.h, 0), WAIT_TIMEOUT);
}

TEST(Event, SetWithoutWaiterLetsExactlyOneWaitThrough)
{
    EventHandle e;
    SetEvent(e.h);
    auto t0 = Clock::now();
    // The set is remembered although nobody was waiting, so this returns long before its second is
    // up; the next wait finds nothing left and runs its full 50 ms.
    EXPECT_EQ(WaitForSingleObject(e.h, 1000), WAIT_OBJECT_0);
    EXPECT_LT(ElapsedMs(t0), 500);
    t0 = Clock::now();
    EXPECT_EQ(WaitForSingleObject(e.h, 50), WAIT_TIMEOUT);
    long ms = ElapsedMs(t0);
    EXPECT_GE(ms, 45);
    EXPECT_LT(ms, 1000);
}

TEST(Event, WakesAWaiterOnAnotherThread)
{
    EventHandle e;
    // -2 stands for a wait that has not returned yet.
    std::atomic<int> result{-2};
    TestThread waiter([&] { result = WaitForSingleObject(e.h, INFINITE); });
    ASSERT_TRUE(WaitUntil([&] { return waiter.BlockedOrEnded(); }, kWaitLimit, "the waiter blocks on the event"));
    EXPECT_EQ(result.load(), -2);
    SetEvent(e.h);
    waiter.Join(kWaitLimit, "the waiter woken by SetEvent");
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);
}

TEST(Event, ResetWhileWaitingKeepsTheWaiterWaiting)
{
    EventHandle e;
    std::atomic<int> result{-2};
    // Long enough that the reset lands while the waiter still waits.
    TestThread waiter([&] { result = WaitForSingleObject(e.h, 1000); });
    ASSERT_TRUE(WaitUntil([&] { return waiter.BlockedOrEnded(); }, kWaitLimit, "the waiter blocks on the event"));
    // Clearing an event that is already unset wakes nobody, so the waiter runs to its own
    // time-out.
    ResetEvent(e.h);
    waiter.Join(kWaitLimit, "the waiter");
    EXPECT_EQ(result.load(), WAIT_TIMEOUT);
}

TEST(Event, AllOnesIsAFiniteTimeOut)
{
    // 0xFFFFFFFF is not "no limit": only 0x7fffffff is. A set event returns at once.
    EventHandle e;
    SetEvent(e.h);
    EXPECT_EQ(WaitForSingleObject(e.h, 0xFFFFFFFFu), WAIT_OBJECT_0);
}

TEST(Event, ManualResetStaysSet)
{
    // Manual reset and initially set: waits pass without using the event up, until ResetEvent
    // clears it.
    HANDLE e = CreateEvent1(nullptr, 1, 1, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    ResetEvent(e);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    CloseHandle(e);
}

TEST(Mutex, TimeOutBelowTenMsMakesNoAttempt)
{
    MutexHandle m;
    // The mutex is free, yet 5 ms gives 5 / 10 = 0 attempts and so a time-out; 10 ms gives one
    // attempt, which succeeds.
    EXPECT_EQ(WaitForSingleObject(m.h, 5), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(m.h, 10), WAIT_OBJECT_0);
    ReleaseMutex(m.h);
}

TEST(Mutex, RecursiveOnOneThreadBlocksAnother)
{
    MutexHandle m;
    ASSERT_EQ(WaitForSingleObject(m.h, INFINITE), WAIT_OBJECT_0);
    // The owner may lock again, which makes the depth 2, so two releases are needed before another
    // thread gets in.
    ASSERT_EQ(WaitForSingleObject(m.h, 10), WAIT_OBJECT_0);
    std::atomic<int> other{-2};
    // A plain long is enough: the thread writes it before it ends and the test reads it after the
    // join.
    long otherMs = 0;
    TestThread t([&] {
        auto t0 = Clock::now();
        // 50 ms means five attempts 10 ms apart, all failing while this thread holds the mutex.
        other = WaitForSingleObject(m.h, 50);
        otherMs = ElapsedMs(t0);
    });
    t.Join(kWaitLimit, "the other thread's timed wait");
    EXPECT_EQ(other.load(), WAIT_TIMEOUT);
    EXPECT_GE(otherMs, 40);
    ReleaseMutex(m.h);
    // Still held once by this thread.
    TestThread t2([&] { other = WaitForSingleObject(m.h, 30); });
    t2.Join(kWaitLimit, "the other thread's timed wait");
    EXPECT_EQ(other.load(), WAIT_TIMEOUT);
    ReleaseMutex(m.h);
    TestThread t3([&] {
        other = WaitForSingleObject(m.h, 30);
        // The release has to happen on the thread that took the lock.
        if (other == WAIT_OBJECT_0) ReleaseMutex(m.h);
    });
    t3.Join(kWaitLimit, "the other thread's timed wait");
    EXPECT_EQ(other.load(), WAIT_OBJECT_0);
}

TEST(Handles, CloseNullAndFileWaits)
{
    EXPECT_EQ(CloseHandle(nullptr), 1);
    std::string path = ::testing::TempDir() + "winport_wait.bin";
    HANDLE f = CreateFileW(path.c_str(), 1, 2, nullptr, 2, 0, nullptr);
    ASSERT_NE(f, nullptr);
    // A file handle has nothing to wait for, so a wait on it succeeds at once.
    EXPECT_EQ(WaitForSingleObject(f, 0), WAIT_OBJECT_0);
    CloseHandle(f);
    std::remove(path.c_str());
}

TEST(Files, ReadWriteSeekAndSize)
{
    std::string path = ::testing::TempDir() + "winport_file.bin";
    HANDLE f = CreateFileW(path.c_str(), 1, 2, nullptr, 2, 0, nullptr);
    ASSERT_NE(f, nullptr);
    // The array also holds a terminating zero, which the write of 16 leaves out.
    const char data[] = "0123456789ABCDEF";
    uint32_t done = 0;
    EXPECT_EQ(WriteFile(f, data, 16, &done, nullptr), 1);
    EXPECT_EQ(done, 16u);
    // Closing flushes the buffered bytes, so the next open sees all 16.
    CloseHandle(f);

    // Access 7 is neither read (0) nor write (1) and is refused before the file is opened, so its
    // contents survive; opening for reading does not create a missing file.
    EXPECT_EQ(CreateFileW(path.c_str(), 7, 2, nullptr, 2, 0, nullptr), nullptr);
    EXPECT_EQ(CreateFileW((path + ".missing").c_str(), 0, 2, nullptr, 2, 0, nullptr), nullptr);

    f = CreateFileW(path.c_str(), 0, 2, nullptr, 2, 0, nullptr);
    ASSERT_NE(f, nullptr);
    // SetFilePointer gives 0 even when it moved; reading '6' next proves the move.
    EXPECT_EQ(SetFilePointer(f, 6, nullptr, 1), 0);
    char c = 0;
    EXPECT_EQ(ReadFile(f, &c, 1, &done, nullptr), 1);
    EXPECT_EQ(c, '6');
    int64_t pos = -1;
    EXPECT_EQ(SetFilePointerEx(f, 0, &pos, 2), 1);
    EXPECT_EQ(pos, 16);
    // At the end of the file a read reports 0, not success with no bytes.
    EXPECT_EQ(ReadFile(f, &c, 1, &done, nullptr), 0);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(SetFilePointerEx(f, 3, &pos, 0), 1);
    int64_t size = 0;
    GetFileSizeEx(f, &size);
    EXPECT_EQ(size, 16);
    EXPECT_EQ(SetFilePointerEx(f, 0, &pos, 1), 1);
    EXPECT_EQ(pos, 3);  // GetFileSizeEx kept the position
    // A position before the start of the file is refused.
    EXPECT_EQ(SetFilePointerEx(f, -100, &pos, 0), 0);
    CloseHandle(f);
    std::remove(path.c_str());
}

TEST(Files, ScrenvoReopensWithoutTruncating)
{
    std::string path = ::testing::TempDir() + "winport_reopen.bin";
    HANDLE f = CreateFileW(path.c_str(), 1);
    uint32_t done = 0;
    WriteFile(f, "abcdef", 6, &done);
    CloseHandle(f);

    // The open mode is picked inside CreateFileW from the program current at that moment, so the
    // setting can go back right after the call.
    SetZemProgram(ZemProgram::Screnvo);
    f = CreateFileW(path.c_str(), 1, 2, nullptr, 0, 0, nullptr);
    SetZemProgram(ZemProgram::ZEMConv);
    ASSERT_NE(f, nullptr);
    int64_t size = 0;
    GetFileSizeEx(f, &size);
    EXPECT_EQ(size, 6);
    SetFilePointerEx(f, 2, nullptr, 0);
    WriteFile(f, "X", 1, &done);
    CloseHandle(f);

    // Other programs ignore the disposition and truncate.
    f = CreateFileW(path.c_str(), 1, 2, nullptr, 0, 0, nullptr);
    GetFileSizeEx(f, &size);
    EXPECT_EQ(size, 0);
    CloseHandle(f);
    std::remove(path.c_str());
}

TEST(Files, GetFileTitle)
{
    struct Case {
        const char* path;
        uint16_t size;
        int16_t result;
        const char* text;
    };
    // A name that does not fit is cut to size - 1 characters and the result is size. With
    // "name.zem", sizes 8 and 9 both give 8, the first for a cut name and the second for a whole
    // one, so the result alone does not tell them apart. A path without a name after its last
    // slash gives 0.
    const Case cases[] = {
        {"/a/b/name.zem", 5, 5, "name"},
        {"/a/b/name.zem", 64, 8, "name.zem"},
        {"/a/b/name.zem", 9, 8, "name.zem"},
        {"/a/b/name.zem", 8, 8, "name.ze"},
        {"plain", 64, 5, "plain"},
        {"/a/b/", 64, 0, "untouched"},
        {"", 64, 0, "untouched"},
    };
    for (const Case& c : cases) {
        // The filling shows that a result of 0 leaves the buffer unwritten.
        char buf[64] = "untouched";
        EXPECT_EQ(GetFileTitle(c.path, buf, c.size), c.result) << c.path << " " << c.size;
        EXPECT_STREQ(buf, c.text) << c.path << " " << c.size;
    }
}

TEST(Clock, TickCountsAndWrap)
{
    uint64_t a = GetTickCount64();
    Sleep(20);  // the interval measured, not a wait for a result
    uint64_t b = GetTickCount64();
    EXPECT_GE(b - a, 19u);
    EXPECT_LT(b - a, 2000u);
    // timeGetTime is a fixed 0 here, not a clock.
    EXPECT_EQ(timeGetTime(), 0u);
    // Move the clock just short of 2^32 ms: the 32-bit count wraps to 0 while
    // the 64-bit one keeps counting.
    uint64_t now = GetTickCount64();
    // Puts the count 10 ms before a multiple of 2^32: with now = 5000 the offset is 2^32 - 5010,
    // so the count reads 2^32 - 10.
    uint64_t offset = (uint64_t{1} << 32) - (now % (uint64_t{1} << 32)) - 10;
    SetTickCountOffsetForTest(offset);
    uint32_t before = GetTickCount();
    EXPECT_TRUE(WaitUntil([] { return GetTickCount64() > (uint64_t{1} << 32); }, kWaitLimit,
                          "the 64-bit count passes 2^32 ms"));
    uint32_t after = GetTickCount();
    uint64_t wide = GetTickCount64();
    // The samples are taken, so the offset can go before the checks.
    SetTickCountOffsetForTest(0);
    // 0xFFFFFF00 is 256 ms short of the wrap.
    EXPECT_GT(before, 0xFFFFFF00u);
    EXPECT_LT(after, 1000u);
    EXPECT_GT(wide, uint64_t{1} << 32);
}

// A detached thread cannot be joined, so the event is how the test learns that it ran.
void* BumpAndSignal(void* arg)
{
    auto* e = static_cast<HANDLE>(arg);
    SetEvent(e);
    return nullptr;
}

TEST(Threads, DetachedThreadsRunWithEachProgramsStack)
{
    for (ZemProgram p : {ZemProgram::ZEMConv, ZemProgram::ZEMPlayer, ZemProgram::Screnvo, ZemProgram::ZEMCut}) {
        SetZemProgram(p);
        EventHandle e;
        // The stack size of 12345 has no effect; the current program decides the stack.
        void* t = CreateThread(nullptr, 12345, BumpAndSignal, e.h, 0, nullptr);
        EXPECT_NE(t, nullptr);
        EXPECT_EQ(WaitForSingleObject(e.h, 5000), WAIT_OBJECT_0);
        // A detached start returns a shared token, and closing it is accepted and frees nothing,
        // so the next round can get the same one.
        EXPECT_EQ(CloseHandle(static_cast<HANDLE>(t)), 1);
        EXPECT_NE(AfxBeginThread(BumpAndSignal, e.h, 2), nullptr);
        EXPECT_EQ(WaitForSingleObject(e.h, 5000), WAIT_OBJECT_0);
    }
    SetZemProgram(ZemProgram::ZEMConv);
    EXPECT_EQ(ZemWorkerCap(), 8);
    SetZemProgram(ZemProgram::ZEMCut);
    EXPECT_EQ(ZemWorkerCap(), 16);
    SetZemProgram(ZemProgram::ZEMConv);
}

TEST(Threads, StartFailuresAreReported)
{
    EventHandle e;
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, e.h, 0, nullptr), nullptr);
    // Both ways to start a thread draw on one count: CreateThread uses up the first failure and
    // AfxBeginThread the second.
    SetThreadStartFailuresForTest(2);
    EXPECT_EQ(CreateThread(nullptr, 0, BumpAndSignal, e.h, 0, nullptr), nullptr);
    EXPECT_EQ(AfxBeginThread(BumpAndSignal, e.h), nullptr);
    EXPECT_EQ(WaitForSingleObject(e.h, 0), WAIT_TIMEOUT) << "a refused start must not run the thread";
    EXPECT_NE(AfxBeginThread(BumpAndSignal, e.h), nullptr) << "the hook fails only as many starts as it was told";
    EXPECT_EQ(WaitForSingleObject(e.h, 5000), WAIT_OBJECT_0);
    // A negative count is not used up; starts fail until it is set to 0.
    SetThreadStartFailuresForTest(-1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(AfxBeginThread(BumpAndSignal, e.h), nullptr);
    SetThreadStartFailuresForTest(0);
    EXPECT_EQ(WaitForSingleObject(e.h, 0), WAIT_TIMEOUT);
}

// The main thread's join of a thread that waits for it: the thread asks for
// something only the main thread's events do (as a message it shows), and
// ends; what it posts as it ends is still handled once it has.
TEST(Threads, JoinHandlingEventsServesTheThreadItWaitsFor)
{
    struct Shared {
        EventHandle asked, answered;
        std::atomic<bool> posted{false};
    } shared;
    HANDLE t = CreateJoinableThread(
        [](void* arg) -> void* {
            auto* s = static_cast<Shared*>(arg);
            SetEvent(s->asked.h);
            // The limit lets the thread end, with posted still false, if its question is never
            // answered.
            if (WaitForSingleObject(s->answered.h, 20000) != WAIT_OBJECT_0) return nullptr;
            s->posted = true;
            return nullptr;
        },
        &shared);
    ASSERT_NE(t, nullptr);
    int rounds = 0;
    bool answered = false, sawPosted = false;
    JoinThreadHandlingEvents(&t, 2, 20000, "test", [&] {
        ++rounds;
        // The zero wait only looks whether the thread has asked, so the events never block the
        // join.
        if (!answered && WaitForSingleObject(shared.asked.h, 0) == WAIT_OBJECT_0) {
            SetEvent(shared.answered.h);
            answered = true;
        }
        sawPosted = shared.posted.load();
    });
    EXPECT_EQ(t, nullptr);
    EXPECT_TRUE(answered) << "the thread's question was never handled";
    EXPECT_TRUE(sawPosted) << "the events were not handled once more after the thread's end";
    // The thread cannot end before one round has answered it, and one more round follows its end.
    EXPECT_GE(rounds, 2);
    const int before = rounds;
    JoinThreadHandlingEvents(&t, 2, 20000, "test", [&] { ++rounds; });  // no thread: nothing runs
    JoinThreadHandlingEvents(nullptr, 2, 20000, "test", {});
    EXPECT_EQ(rounds, before);
}

TEST(System, AlignedMemoryAndProcessors)
{
    // The size of a pointer is the smallest alignment posix_memalign accepts.
    for (size_t align : {sizeof(void*), size_t{16}, size_t{32}, size_t{64}, size_t{4096}}) {
        void* p = _aligned_malloc(1000, align);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u);
        _aligned_free(p);
    }
    SYSTEM_INFO si{};
    GetSystemInfo(&si);
    EXPECT_GE(si.dwNumberOfProcessors, 1u);
    // The priority call reports success even without a thread.
    EXPECT_EQ(SetThreadPriority(nullptr, 5), 1);
}

// Worker pools sized by GetSystemInfo follow the processors the process may
// run on: held to one core, it counts one.
TEST(System, ProcessorsFollowAffinity)
{
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    SYSTEM_INFO si{};
    GetSystemInfo(&si);
    EXPECT_EQ(si.dwNumberOfProcessors, static_cast<uint32_t>(CPU_COUNT(&all)));
    // The search ends because the set of a running process holds at least one core.
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    // A thread of its own, so that the test's own thread keeps its cores.
    std::thread([&] {
        // Pid 0 means the calling thread, so GetSystemInfo has to be asked from this same thread
        // to see the single core.
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        SYSTEM_INFO held{};
        GetSystemInfo(&held);
        EXPECT_EQ(held.dwNumberOfProcessors, 1u);
    }).join();
}

}  // namespace
