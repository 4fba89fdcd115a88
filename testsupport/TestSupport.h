#pragma once
// Helpers shared by the tests of every family: outside tools run by argument
// vector, temporary folders, whole-file reads and writes, and waits that
// always end. No Qt; the widget tests add event processing through the
// `between` hook of WaitUntil.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zemtest {

// True in a build with the address or thread sanitizer, where timing checks
// mean nothing (the optimised build judges them).
constexpr bool UnderSanitizer()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// Where a helper was called from, for its failure message. (clang 14 with
// the system's C++ library has no zemtest::SourcePlace; the builtins work
// with both compilers.)
struct SourcePlace {
    const char* m_File;
    unsigned m_Line;
    static constexpr SourcePlace current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE())
    {
        return {file, line};
    }
    constexpr const char* file_name() const { return m_File; }
    constexpr unsigned line() const { return m_Line; }
};

// ---- Outside tools ----

// Full path of an executable found on PATH, or "" when it is not installed.
std::string FindTool(const std::string& name);

// The bound of one run of an outside tool or of the built programs: far
// above the longest conversion a test makes, even under the sanitizers, and
// below the test runner's own time-out.
constexpr std::chrono::milliseconds kToolLimit{300000};

// Runs argv (argv[0] a full path; no shell) with standard input from
// /dev/null and standard error discarded. Standard output replaces *out when
// out is given and is discarded otherwise. Returns the exit status, or -1
// when the program could not be started or did not exit normally. A program
// still running after `limit` is killed and the test fails, naming it.
int RunTool(const std::vector<std::string>& argv, std::string* out = nullptr,
            std::chrono::milliseconds limit = kToolLimit);

// ---- Temporary folders ----

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when
// the object goes; folders a test made unreadable are opened up first. Dir()
// is "" when the folder could not be made.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Dir() const { return m_Dir; }
    std::string Path(const std::string& name) const { return m_Dir + "/" + name; }
    std::string operator/(const std::string& name) const { return Path(name); }

private:
    std::string m_Dir;
};

// One folder per test process, made on first use and removed at exit, for
// tests that leave files to each other.
const std::string& ScratchDir();
std::string Scratch(const std::string& name);

// ---- Tones ----

// The frequency of the strongest tone in x (samples at `rate`) between 0.97
// and 1.03 times `guess` (+-51 cents; a tone outside gives a value near an
// end): the peak of its Hann-windowed spectrum, found to a small fraction of
// a cent for a window of a few hundred periods. 0 for fewer than 16 samples.
double ToneHz(const std::vector<double>& x, int rate, double guess);
// 1200 log2(hz / reference): how far hz lies from reference in cents.
double Cents(double hz, double reference);

// ---- Whole files ----

// The file's bytes; empty when it cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::string& path);
std::string ReadFileText(const std::string& path);
// Replaces the file with the bytes; false when it could not be written.
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
bool WriteFileText(const std::string& path, const std::string& text);
// true for any kind of entry, a dangling link included.
bool FileExists(const std::string& path);

// ---- Waits ----

// The bound of a wait for something a working run does in milliseconds:
// never reached by a correct run, even under the thread sanitizer on a
// loaded two-core machine (where a paced playback of a few seconds took a
// minute), and far below the test runner's own time-out.
constexpr std::chrono::milliseconds kWaitLimit{180000};

// Polls `done` until it holds or `limit` passes. Between polls it calls
// `between` (the widget tests process events there), or sleeps a
// millisecond. On time-out it records a test failure at the caller naming
// `what` ("timed out after 60000 ms waiting until <what>") and returns
// false. May be called on any thread.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit, const std::string& what,
               const std::function<void()>& between = {},
               const zemtest::SourcePlace& where = zemtest::SourcePlace::current());

// One poll of a consumer loop: nothing there, something taken, or finished.
enum class Poll { Idle, Progress, Done };

// Runs `poll` until it returns Done or `limit` passes, pausing a millisecond
// only after an Idle poll (a consumer that took something looks again at
// once). Fails and returns like WaitUntil.
bool PollUntilDone(const std::function<Poll()>& poll, std::chrono::milliseconds limit, const std::string& what,
                   const zemtest::SourcePlace& where = zemtest::SourcePlace::current());

// Records a failure naming `what` and ends the process at once. For a wait
// that cannot be abandoned: a thread that did not end may still use the
// test's objects, and a modal loop that did not end never returns, so the
// fault shows as a named failure instead of the test runner's time-out.
[[noreturn]] void AbandonStuckTest(const std::string& what,
                                   const zemtest::SourcePlace& where = zemtest::SourcePlace::current());

// A thread of a test. Joining has a deadline; when the thread has not ended
// by then, the process ends through AbandonStuckTest.
class TestThread {
public:
    explicit TestThread(std::function<void()> body);
    // Joins within kWaitLimit when Join was not called.
    ~TestThread();
    TestThread(const TestThread&) = delete;
    TestThread& operator=(const TestThread&) = delete;

    void Join(std::chrono::milliseconds limit, const std::string& what,
              const zemtest::SourcePlace& where = zemtest::SourcePlace::current());
    bool Ended() const { return m_Ended.load(); }
    // true once the thread has ended, or while it sleeps in the kernel
    // (blocked on a lock, a condition, an event or a sleep): the state to
    // wait for before showing that a call blocks, or before releasing it.
    bool BlockedOrEnded() const;

private:
    std::atomic<pid_t> m_Tid{0};
    std::atomic<bool> m_Ended{false};
    std::thread m_Thread;
};

// Threads of this process now (the kernel's count, detached threads
// included).
int ProcessThreadCount();
// Kernel ids of this process's threads now, in no order.
std::vector<pid_t> ProcessThreadIds();
// true once thread `tid` of this process has ended, or while it sleeps in
// the kernel.
bool ThreadBlockedOrEnded(pid_t tid);
// true when every thread started since `before` was taken has ended or
// sleeps: for threads the code under test starts and keeps to itself, the
// sign that they have come to rest (waiting for work, or idling).
bool NewThreadsBlockedOrEnded(const std::vector<pid_t>& before);

// Start/stop stress of a long-running piece: runs round(i) for each i below
// `rounds`, each on a thread of its own that must end within `perRound`
// (else the process ends naming the round: a stop that hangs cannot be
// abandoned safely), and after each round waits, within `perRound`, until
// the process has no more threads than before the first round: a thread the
// piece leaves running past its stop fails the round it was left in.
// Returns the number of rounds that passed; stops at the first that failed.
int StartStopRounds(int rounds, std::chrono::milliseconds perRound, const std::string& what,
                    const std::function<void(int round)>& round,
                    const zemtest::SourcePlace& where = zemtest::SourcePlace::current());

}  // namespace zemtest
