// Waits with a deadline, and test threads whose join has one.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "TestSupport.h"

namespace zemtest {

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit, const std::string& what,
               const std::function<void()>& between, const zemtest::SourcePlace& where)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // One last look: the condition may have come while the clock was read.
            if (done()) return true;
            ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
                << "timed out after " << limit.count() << " ms waiting until " << what;
            return false;
        }
        if (between) {
            between();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

bool PollUntilDone(const std::function<Poll()>& poll, std::chrono::milliseconds limit, const std::string& what,
                   const zemtest::SourcePlace& where)
{
    Poll last = Poll::Idle;
    return WaitUntil(
        [&] {
            last = poll();
            return last == Poll::Done;
        },
        limit, what,
        [&] {
            if (last == Poll::Idle) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        where);
}

void AbandonStuckTest(const std::string& what, const zemtest::SourcePlace& where)
{
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
        << what << " did not end; the process ends here, as nothing can stop it safely";
    std::fflush(stdout);
    std::fprintf(stderr, "%s:%u: %s did not end\n", where.file_name(), static_cast<unsigned>(where.line()),
                 what.c_str());
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

TestThread::TestThread(std::function<void()> body)
    : m_Thread([this, body = std::move(body)] {
          m_Tid = gettid();
          body();
          m_Ended = true;
      })
{
}

TestThread::~TestThread()
{
    if (m_Thread.joinable()) Join(kWaitLimit, "a test thread");
}

void TestThread::Join(std::chrono::milliseconds limit, const std::string& what, const zemtest::SourcePlace& where)
{
    if (!m_Thread.joinable()) return;
    if (!WaitUntil([this] { return Ended(); }, limit, what + " ends", {}, where)) AbandonStuckTest(what, where);
    m_Thread.join();
}

bool TestThread::BlockedOrEnded() const
{
    if (Ended()) return true;
    const pid_t tid = m_Tid.load();
    return tid != 0 && ThreadBlockedOrEnded(tid);  // 0: not started yet
}

bool ThreadBlockedOrEnded(pid_t tid)
{
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
    if (!f) return true;  // the thread has ended
    // The state letter follows the command name in parentheses, which may
    // itself hold spaces and parentheses: read after the last ')'.
    // One line. Read through the stream, not its buffer: a thread that ends
    // between the open and the read makes the read fail (ESRCH), which the
    // stream takes as the end of its input where the buffer would throw.
    std::string stat;
    std::getline(f, stat);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return true;  // gone while read
    const char state = stat[close + 2];
    return state == 'S' || state == 'D' || state == 'Z' || state == 'X';
}

std::vector<pid_t> ProcessThreadIds()
{
    std::vector<pid_t> ids;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec))
        ids.push_back(static_cast<pid_t>(std::atoi(entry.path().filename().c_str())));
    return ids;
}

bool NewThreadsBlockedOrEnded(const std::vector<pid_t>& before)
{
    for (pid_t tid : ProcessThreadIds()) {
        if (std::find(before.begin(), before.end(), tid) == before.end() && !ThreadBlockedOrEnded(tid)) return false;
    }
    return true;
}

int ProcessThreadCount()
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    }
    return -1;
}

int StartStopRounds(int rounds, std::chrono::milliseconds perRound, const std::string& what,
                    const std::function<void(int round)>& round, const zemtest::SourcePlace& where)
{
    // The first thread a process starts can bring a runtime's own helper
    // thread along for good (ThreadSanitizer starts its background thread
    // then); start and join one empty thread first so the count taken as the
    // base already holds it and the rounds are compared with their own start.
    std::thread([] {}).join();
    const int before = ProcessThreadCount();
    for (int i = 0; i < rounds; ++i) {
        const std::string name = what + " round " + std::to_string(i + 1);
        bool failed = false;
        {
            TestThread t([&] {
                round(i);
                failed = ::testing::Test::HasFailure();
            });
            t.Join(perRound, name, where);
        }
        if (failed) return i;
        if (!WaitUntil([before] { return ProcessThreadCount() <= before; }, perRound,
                       "the threads of " + name + " have ended (" + std::to_string(before) + " before)", {}, where))
            return i;
    }
    return rounds;
}

}  // namespace zemtest
