#pragma once
// Thread starts of the movie file family. Every thread here starts through
// CreateThread, so a start the system refuses (thread or memory limits) is a
// return value, never an exception, and the test hook
// SetThreadStartFailuresForTest reaches each of them.

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "winport.h"

namespace zemriff::detail {

// Starts start(arg) on a new thread that the caller owns: it must hand the
// returned handle to JoinThread once, from another thread, before anything
// the thread uses is freed. `what` names the thread for the start observer.
// NULL when the thread did not start; arg is then untouched.
HANDLE StartThread(const char* what, ThreadStartFn start, void* arg);
// Waits for the end of a thread StartThread returned and sets *thread to
// NULL. A NULL *thread returns at once.
void JoinThread(HANDLE* thread);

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
    // Joins every thread started so far (not from a thread of the group).
    void WaitAll();

private:
    static void* Entry(void* param);

    std::mutex m_Lock;              // guards m_Threads
    std::vector<HANDLE> m_Threads;  // started and not yet joined
};

}  // namespace zemriff::detail
