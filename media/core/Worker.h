#pragma once
// Threads with an owner. A CWorker runs one function on a std::jthread; its
// owner stops it (a stop request that also wakes the thread's waits) and
// joins it, at the latest in the destructor. Declare the worker after the
// members its function uses, so that it is destroyed, and the thread joined,
// before they are. CWorkerSet does the same for many short threads (one per
// connection), joining each finished one at the next start.
//
// Threads left to end on their own, on purpose (each holds shared ownership
// of everything it uses, or nothing of its starter's):
// - the HTTP server's connection threads (CHttpServer.cpp): one may sit in
//   its owner's callback past Stop (a question to the user); it holds the
//   server's shared state, and the owner keeps itself alive while a request
//   is inside (CDeliveryServer's busy count). Stop waits for the others.
// - the suspend command's reaper (SuspendComputer.cpp): holds only the
//   child's id, and the machine may sleep before the child ends.
// - the mirror window's screen reader (MirrorCapture.cpp): holds the
//   shared capture state only; a screen read the display server stalls
//   must not hang the window's close, so stop waits a moment and goes.
// - the desktop tools' script runs (UserScripts.cpp): each holds the
//   runner's shared state and waits for its child process, which may run
//   for as long as the user's script; quit waits a moment (waitIdle).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace zem {

class CWorker {
public:
    CWorker() = default;
    // Stops and joins the thread.
    ~CWorker();
    CWorker(const CWorker&) = delete;
    CWorker& operator=(const CWorker&) = delete;

    // Runs fn(stop) on a new thread. false when a thread of this worker is
    // still to be joined or the system refused the start (fn never runs).
    bool Start(std::function<void(std::stop_token)> fn);
    // Asks the function to return and wakes its WaitFor/SleepFor.
    void RequestStop();
    // Waits for the function's end. On the worker's own thread it returns at
    // once (the thread cannot wait for itself; its owner joins it later).
    void Join();
    // RequestStop and Join.
    void Stop();
    // Started and not yet joined.
    bool Joinable() const { return m_Thread.joinable(); }
    // The function has returned (the thread may still need a Join).
    bool Ended() const { return m_Ended->load(); }
    bool StopRequested() const { return m_Thread.get_stop_token().stop_requested(); }

    // Wakes a WaitFor of the thread after the owner changed what its
    // condition reads (change it under Lock(), or the wake-up may be missed).
    void Notify();
    std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(m_WakeLock); }

    // On the worker's thread: waits until done() holds, a stop is requested
    // or `limit` passes. Returns done(). done() is called under Lock().
    template <class Done>
    bool WaitFor(std::stop_token stop, std::chrono::milliseconds limit, Done done)
    {
        std::unique_lock<std::mutex> lock(m_WakeLock);
        return m_Wake.wait_for(lock, stop, limit, done);
    }
    // A pause that ends early at a stop request. false when stopped.
    bool SleepFor(std::stop_token stop, std::chrono::milliseconds limit)
    {
        WaitFor(stop, limit, [] { return false; });
        return !stop.stop_requested();
    }

private:
    std::mutex m_WakeLock;  // guards nothing of its own: pairs with m_Wake for the owner's conditions
    std::condition_variable_any m_Wake;
    // Shared with the thread, so that it can be set after the worker is gone
    // in the one case the thread is left to end alone (see ~CWorker).
    std::shared_ptr<std::atomic<bool>> m_Ended = std::make_shared<std::atomic<bool>>(false);
    std::jthread m_Thread;
};

// Many threads of one owner, each running one function to its end.
class CWorkerSet {
public:
    CWorkerSet() = default;
    ~CWorkerSet() { StopAll(); }
    CWorkerSet(const CWorkerSet&) = delete;
    CWorkerSet& operator=(const CWorkerSet&) = delete;

    // Joins the threads that have ended, then runs fn(stop) on a new thread.
    // false when the system refused the start (fn never runs).
    bool Start(std::function<void(std::stop_token)> fn);
    // Asks every thread to stop (their functions see it in their token).
    void RequestStopAll();
    // RequestStopAll, then joins them all.
    void StopAll();
    // Joins every thread without asking them to stop.
    void JoinAll();  // (a thread of the set calling it is not waited for)
    // Threads started and not yet joined.
    size_t Count();

private:
    struct Entry {
        std::atomic<bool> ended{false};
        std::jthread thread;
    };
    void ReapLocked();

    std::mutex m_Lock;           // guards m_Entries
    std::list<Entry> m_Entries;  // std::list: an entry's address stays while its thread runs
};

}  // namespace zem
