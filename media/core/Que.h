#pragma once
// CQue: the blocking queue of pointers through which threads hand each other
// work, frames and commands. A fixed ring of 4096 slots (4095 usable) under a
// recursive mutex. The queue stores pointers only: an item belongs to the
// producer until a consumer takes it, and the consumer frees it.
// By convention a NULL item means "stop"; a get cannot tell a NULL item from
// a time-out, so consumers that stop on NULL wait without limit.

#include <cstdint>

#include "ChangeSignal.h"
#include "winport.h"

class CQue {
public:
    static constexpr int32_t kSlots = 4096;

    CQue();
    virtual ~CQue();  // items still queued are not freed
    CQue(const CQue&) = delete;
    CQue& operator=(const CQue&) = delete;

    // Number of queued items, counted under the queue's lock (it may change
    // as soon as the call returns).
    int32_t GetContentNum();
    // Appends at the tail; blocks while 4095 items are queued. Returns 1.
    int32_t SetContent(void* item);
    // Puts the item at the head, so it is taken first. Returns 1.
    int32_t SetContentTop(void* item);
    // Oldest item, or NULL when `timeout` ms pass with the queue empty.
    void* GetContent(int32_t timeout);
    // Takes the oldest item without waiting: true with *item set (a NULL
    // stop item too) when one was queued, false when there was none or the
    // queue is in locked mode (whose UnLock it does not wait for). Unlike
    // GetContent(0), a stop item is told apart from an empty queue.
    bool TryGetContent(void** item);
    // Like GetContent, then puts the queue in locked mode for good: every
    // later get waits for one UnLock() before it takes an item.
    void* GetAndLock(int32_t timeout);
    int32_t UnLock();
    // Drops every queued item (not freed) and wakes a producer waiting for room.
    void ResetContent();
    // Removes the first queued occurrence of item. Returns 0.
    int32_t DelContent(void* item);

private:
    int32_t CountLocked() const;
    void WaitForRoomLocked();
    bool WaitChanged(uint64_t ticket, uint32_t& remaining);
    void* Take(int32_t timeout, bool lock);
    void* PopLocked();

    // Made by the constructor, closed by the destructor; thread-safe objects.
    tagMyHandleObj* m_Mutex;        // guards every field below it
    tagMyHandleObj* m_Event;        // set after every put and every take
    CChangeSignal m_Change;         // what waiting producers and consumers wait on (own lock)
    tagMyHandleObj* m_UnLockEvent;  // set by UnLock
    // Guarded by m_Mutex.
    int32_t m_WritePos;
    int32_t m_ReadPos;
    uint32_t m_InLock;
    void* m_Content[kSlots];
};
