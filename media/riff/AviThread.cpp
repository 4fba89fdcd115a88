// Thread starts of the movie file family: one way in through CreateThread,
// and groups of threads that are waited for like joined ones.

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

bool StartThread(const char* what, ThreadStartFn start, void* arg)
{
    if (auto* observer = g_StartObserver.load()) observer(what);
    return CreateThread(nullptr, 0, start, arg, 0, nullptr) != nullptr;
}

bool ThreadGroup::Start(const char* what, std::function<void()> fn)
{
    auto* job = new (std::nothrow) Job{this, std::move(fn)};
    if (!job) return false;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        ++m_Running;
    }
    if (StartThread(what, Entry, job)) return true;
    delete job;
    std::lock_guard<std::mutex> lock(m_Lock);
    --m_Running;
    return false;
}

void ThreadGroup::WaitAll()
{
    std::unique_lock<std::mutex> lock(m_Lock);
    m_Ended.wait(lock, [this] { return m_Running == 0; });
}

void* ThreadGroup::Entry(void* param)
{
    std::unique_ptr<Job> job(static_cast<Job*>(param));
    job->fn();
    ThreadGroup* group = job->group;
    // The function and what it holds go on this thread, before the owner
    // can return from WaitAll; after the count drops the group is not
    // touched again (notified under the lock, so it outlives the call).
    job.reset();
    std::lock_guard<std::mutex> lock(group->m_Lock);
    if (--group->m_Running == 0) group->m_Ended.notify_all();
    return nullptr;
}

}  // namespace zemriff::detail
