// Threads with an owner: start, stop request, join.

#include "Worker.h"

#include <iterator>
#include <system_error>
#include <utility>

#include "winport.h"

namespace zem {

CWorker::~CWorker()
{
    if (m_Thread.joinable() && m_Thread.get_id() == std::this_thread::get_id()) {
        // The function destroyed its own owner: it cannot join itself. It is
        // ending and touches nothing of the worker any more (only the shared
        // flag), so it is left to end alone.
        m_Thread.request_stop();
        m_Thread.detach();
        return;
    }
    Stop();
}

bool CWorker::Start(std::function<void(std::stop_token)> fn)
{
    if (m_Thread.joinable() || !fn) return false;
    if (ConsumeThreadStartFailureForTest()) return false;
    m_Ended->store(false);
    try {
        m_Thread = std::jthread([fn = std::move(fn), ended = m_Ended](std::stop_token stop) {
            fn(stop);
            ended->store(true);
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CWorker::RequestStop()
{
    {
        // Under the lock, so a WaitFor between its check and its sleep
        // cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(m_WakeLock);
        m_Thread.request_stop();
    }
    m_Wake.notify_all();
}

void CWorker::Join()
{
    if (!m_Thread.joinable() || m_Thread.get_id() == std::this_thread::get_id()) return;
    m_Thread.join();
}

void CWorker::Stop()
{
    RequestStop();
    Join();
}

void CWorker::Notify()
{
    {
        std::lock_guard<std::mutex> lock(m_WakeLock);
    }
    m_Wake.notify_all();
}

bool CWorkerSet::Start(std::function<void(std::stop_token)> fn)
{
    if (!fn) return false;
    if (ConsumeThreadStartFailureForTest()) return false;
    std::lock_guard<std::mutex> lock(m_Lock);
    ReapLocked();
    Entry& entry = m_Entries.emplace_back();
    try {
        entry.thread = std::jthread([fn = std::move(fn), &entry](std::stop_token stop) {
            fn(stop);
            entry.ended.store(true);
        });
    } catch (const std::system_error&) {
        m_Entries.pop_back();
        return false;
    }
    return true;
}

void CWorkerSet::ReapLocked()
{
    for (auto it = m_Entries.begin(); it != m_Entries.end();) {
        if (it->ended.load()) {
            it->thread.join();  // at most the last instructions of the thread are left
            it = m_Entries.erase(it);
        } else {
            ++it;
        }
    }
}

void CWorkerSet::RequestStopAll()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    for (Entry& entry : m_Entries) entry.thread.request_stop();
}

void CWorkerSet::JoinAll()
{
    // Joined outside the lock: an ending thread's function may start another
    // (or ask Count); entries started meanwhile are taken in the next round.
    // A thread of the set that calls this cannot wait for itself: its entry
    // stays, for a later join or the next start's reaping.
    std::list<Entry> self;
    for (;;) {
        std::list<Entry> taken;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            if (m_Entries.empty()) {
                m_Entries.splice(m_Entries.end(), self);
                return;
            }
            taken.splice(taken.end(), m_Entries);
        }
        for (auto it = taken.begin(); it != taken.end();) {
            auto next = std::next(it);
            if (it->thread.get_id() == std::this_thread::get_id()) {
                self.splice(self.end(), taken, it);
            } else if (it->thread.joinable()) {
                it->thread.join();
            }
            it = next;
        }
    }
}

void CWorkerSet::StopAll()
{
    RequestStopAll();
    JoinAll();
}

size_t CWorkerSet::Count()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    ReapLocked();
    return m_Entries.size();
}

}  // namespace zem
