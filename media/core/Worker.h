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
// - a CWorker whose own function destroys the worker (an object that ends
//   itself from its thread): a thread cannot join itself, so ~CWorker asks
//   it to stop and leaves it; the function is returning and uses only the
//   shared end flag from then on.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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

// A value another thread waits to see cleared (a running operation's
// number, a busy state). Reads like an atomic; every store wakes the
// waiters, so a stop is a request plus a wait with a deadline, not a poll.
class CWaitFlag {
public:
    CWaitFlag& operator=(uint32_t value)
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Value.store(value);
        }
        m_Changed.notify_all();
        return *this;
    }
    // Adds `delta` (a count of threads inside something); returns the new value.
    uint32_t Add(int32_t delta)
    {
        uint32_t now;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            now = m_Value.fetch_add(static_cast<uint32_t>(delta)) + static_cast<uint32_t>(delta);
        }
        if (now == 0) m_Changed.notify_all();
        return now;
    }
    operator uint32_t() const { return m_Value.load(); }
    uint32_t load() const { return m_Value.load(); }
    // Waits until the value is 0 or `limit` passes; true when it is 0.
    bool WaitClear(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        return m_Changed.wait_for(lock, limit, [this] { return m_Value.load() == 0; });
    }

private:
    std::atomic<uint32_t> m_Value{0};
    std::mutex m_Lock;  // guards no data: a store between a waiter's check and its sleep cannot be missed
    std::condition_variable m_Changed;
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
