#pragma once
// Thread starts of the movie file family. Every thread here starts through
// CreateThread, so a start the system refuses (thread or memory limits) is a
// return value, never an exception, and the test hook
// SetThreadStartFailuresForTest reaches each of them.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "winport.h"

namespace zemriff::detail {

// Starts start(arg) on a new detached thread. `what` names the thread for
// the start observer. false when the thread did not start; arg is then
// untouched.
bool StartThread(const char* what, ThreadStartFn start, void* arg);

// Test hook: observer(what) runs just before each start of this family, so
// that a test can make one particular start fail (the second thread of a
// pair, the third of a group) by arming SetThreadStartFailuresForTest there.
// NULL, the default, observes nothing.
void SetThreadStartObserverForTest(void (*observer)(const char* what));

// Threads that each run one function and are waited for like joined
// threads. A refused start is a false return, never an exception.
class ThreadGroup {
public:
    ThreadGroup() = default;
    // Waits for every function still running.
    ~ThreadGroup() { WaitAll(); }
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // Runs fn on a new thread. false when it could not be started (fn is
    // then never run).
    bool Start(const char* what, std::function<void()> fn);
    // Returns once every function started so far has returned.
    void WaitAll();

private:
    struct Job {
        ThreadGroup* group;
        std::function<void()> fn;
    };
    static void* Entry(void* param);

    std::mutex m_Lock;
    std::condition_variable m_Ended;
    int32_t m_Running = 0;  // started and not yet returned (m_Lock)
};

}  // namespace zemriff::detail
