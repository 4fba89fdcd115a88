#pragma once
// A settings record that one side changes and worker threads read whole.
//
// The writer (a dialog, a menu, the command thread) keeps changing its own
// object as before and calls Publish() after each change; a worker thread
// never reads that object, it takes Get(), the copy published last, which
// stays as it is for as long as the worker holds it. A worker that reads
// once per block can keep its own copy and take a new one only when
// Generation() moved on.
//
// Threads: Publish() from any thread (the writers of one value take turns
// among themselves, as they did on the object); Get() and Generation() from
// any thread. The lock is held only to swap or copy a pointer; the value
// last released is freed by whichever side lets go of it last.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

template <class T>
class CPublished {
public:
    CPublished() : m_Now(std::make_shared<const T>()) {}
    explicit CPublished(const T& first) : m_Now(std::make_shared<const T>(first)) {}
    CPublished(const CPublished&) = delete;
    CPublished& operator=(const CPublished&) = delete;

    // Copies `value` for the readers; the copy is made before the lock.
    void Publish(const T& value)
    {
        std::shared_ptr<const T> next = std::make_shared<const T>(value);
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Now.swap(next);
            m_Generation.fetch_add(1, std::memory_order_release);
        }
    }

    // The value published last (never null).
    std::shared_ptr<const T> Get() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Now;
    }

    // Counts the publications: a reader whose copy came with an older
    // count takes Get() again.
    uint64_t Generation() const { return m_Generation.load(std::memory_order_acquire); }

private:
    mutable std::mutex m_Lock;
    std::shared_ptr<const T> m_Now;  // guarded by m_Lock
    std::atomic<uint64_t> m_Generation{0};
};

// A worker's own copy of a published value, refreshed at the points the
// worker chooses (the start of a block): Refresh() takes the new copy only
// when one was published since the last, so a block costs one atomic load.
template <class T>
class CPublishedCopy {
public:
    explicit CPublishedCopy(const CPublished<T>& source) : m_Source(source) { Refresh(); }

    // The copy as of this call; true when it changed.
    bool Refresh()
    {
        const uint64_t now = m_Source.Generation();
        if (m_Value && now == m_Seen) return false;
        // The count is read before the value: a publication between the two
        // leaves the count behind the value, and the next Refresh takes it again.
        m_Seen = now;
        m_Value = m_Source.Get();
        return true;
    }

    const T& operator*() const { return *m_Value; }
    const T* operator->() const { return m_Value.get(); }

private:
    const CPublished<T>& m_Source;
    std::shared_ptr<const T> m_Value;
    uint64_t m_Seen = 0;
};
