// Thread starts of the movie file family: one way in through CreateThread,
// and groups of threads that their owner joins.

#include <atomic>
#include <memory>
#include <new>
#include <utility>

#include "AviThreadDetail.h"

namespace zemriff::detail {

namespace {
std::atomic<void (*)(const char*)> g_StartObserver{nullptr};
}  // namespace

void SetThreadStartObserverForTest(void (*observer)(const char* what)) { g_StartObserver.store(observer); }

HANDLE StartThread(const char* what, ThreadStartFn start, void* arg)
{
    if (auto* observer = g_StartObserver.load()) observer(what);
    return CreateJoinableThread(start, arg);
}

void JoinThread(HANDLE* thread)
{
    if (!*thread) return;
    CloseHandle(*thread);  // joins
    *thread = nullptr;
}

bool ThreadGroup::Start(const char* what, std::function<void()> fn)
{
    auto* job = new (std::nothrow) std::function<void()>(std::move(fn));
    if (!job) return false;
    // Held until the handle is stored, so WaitAll cannot take the list between a thread's start
    // and its entry there.
    std::lock_guard<std::mutex> lock(m_Lock);
    try {
        // Room is made before the thread starts, so the push_back below cannot throw and leave a
        // running thread that nobody joins.
        m_Threads.reserve(m_Threads.size() + 1);
    } catch (const std::bad_alloc&) {
        delete job;
        return false;
    }
    HANDLE thread = StartThread(what, Entry, job);
    if (!thread) {
        delete job;
        return false;
    }
    m_Threads.push_back(thread);
    return true;
}

void ThreadGroup::WaitAll()
{
    // Threads are joined with the lock released, so one still running may call Start; the loop
    // then takes the newcomers too and ends only on finding the list empty.
    for (;;) {
        std::vector<HANDLE> threads;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            threads.swap(m_Threads);
        }
        if (threads.empty()) return;
        for (HANDLE& t : threads) JoinThread(&t);
    }
}

void* ThreadGroup::Entry(void* param)
{
    // Takes over the function Start allocated and frees it after the call; Start deletes it only
    // when no thread began.
    std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(param));
    (*fn)();
    return nullptr;
}

}  // namespace zemriff::detail
