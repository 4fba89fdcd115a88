/*
 * Provides Win32-shaped calls for files, mutexes, events, threads, clocks and memory on top of
 * POSIX and stdio. Files, mutexes, events and joinable threads are each wrapped in a
 * tagMyHandleObj, whose type steers WaitForSingleObject and CloseHandle; detached threads share
 * one static token instead. Handles are not reference-counted: the owner closes each one once,
 * after its last use on any thread. The current program is process-wide and affects file opening,
 * stack sizes and the worker cap, so it must be set before those are used. Thread starts first
 * pass a test hook that can refuse them.
 */
#include "winport.h"

#include "ThreadJoin.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

namespace {

// Created without initial values, so CreateEvent1 has to fill each field before it hands out the
// handle. After that manualreset stays as it is and needs no lock; signaled changes under mutex.
struct tagMyEventObj {
    pthread_mutex_t mutex;  // the signalled state, with cond
    pthread_cond_t cond;
    int32_t manualreset;
    int32_t signaled;
};

// A joinable thread: the start function and its argument until the thread
// takes them, and whether it has returned.
struct tagMyThreadObj {
    ThreadStartFn start = nullptr;
    void* arg = nullptr;
    // Meant for the join in CloseHandle. The new thread must not rely on it, as it may run before
    // pthread_create has stored it.
    pthread_t tid{};
    std::mutex lock;                  // guards `ended`
    std::condition_variable endedCv;  // notified when `ended` becomes true
    bool ended = false;
};

std::atomic<ZemProgram> g_ZemProgram{ZemProgram::ZEMConv};
// What a successful thread start returns: one static object, so the token is
// never NULL and CloseHandle can recognise it.
tagMyHandleObj g_ThreadStartedToken{};
// Added to both tick counts, so a shift moves them together.
std::atomic<uint64_t> g_TickOffset{0};

// The boot-time clock counts from start-up and keeps counting in suspend,
// like the host clock service the tick counts are defined on.
uint64_t MonotonicMs()
{
    timespec ts{};
    // The monotonic clock is the fallback; on Linux it stands still in suspend.
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) clock_gettime(CLOCK_MONOTONIC, &ts);
    // 12 s and 345678901 ns give 12345 ms. Seconds are widened first, so the product does not wrap
    // at 32 bits.
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Gives null for a null handle or one of another type, so the file calls below report failure
// instead of using a mutex or event as a stream.
FILE* FileOf(HANDLE h) { return (h && h->type == kHandleFile) ? static_cast<FILE*>(h->obj) : nullptr; }

}  // namespace

void SetZemProgram(ZemProgram program) { g_ZemProgram.store(program); }
ZemProgram GetZemProgram() { return g_ZemProgram.load(); }
int ZemWorkerCap() { return GetZemProgram() == ZemProgram::ZEMConv ? 8 : 16; }

// ---------------------------------------------------------------------------
// Files

HANDLE CreateFileW(const char* path, uint32_t access, uint32_t, void*, uint32_t disposition, uint32_t, void*)
{
    if (!path) return nullptr;
    // Access 0 reads and 1 writes; other values are refused before the file is touched.
    const char* mode = nullptr;
    if (access == 0) {
        mode = "rb";
    } else if (access == 1) {
        // "wb" empties the file as it opens. "r+b" keeps the contents but needs the file to exist,
        // so here a missing file gives null.
        mode = (GetZemProgram() == ZemProgram::Screnvo && disposition == 0) ? "r+b" : "wb";
    } else {
        return nullptr;
    }
    FILE* f = std::fopen(path, mode);
    if (!f) return nullptr;
    auto* h = new (std::nothrow) tagMyHandleObj{kHandleFile, f};
    // Without a handle nobody could close the stream later.
    if (!h) std::fclose(f);
    return h;
}

int32_t ReadFile(HANDLE h, void* buf, uint32_t n, uint32_t* done, void*)
{
    FILE* f = FileOf(h);
    size_t got = (f && buf) ? std::fread(buf, 1, n, f) : 0;
    if (done) *done = static_cast<uint32_t>(got);
    // Success means at least one byte: asking for 20 bytes of a 16-byte file gives 1 with *done =
    // 16, and the next read, at the end, gives 0. Callers must use *done for the length.
    return got > 0 ? 1 : 0;
}

int32_t WriteFile(HANDLE h, const void* buf, uint32_t n, uint32_t* done, void*)
{
    FILE* f = FileOf(h);
    size_t put = (f && buf) ? std::fwrite(buf, 1, n, f) : 0;
    if (done) *done = static_cast<uint32_t>(put);
    // A partial write also counts as success, so compare *done with n. The bytes may still sit in
    // the stdio buffer, and a disk error can appear as late as the flush or close.
    return put > 0 ? 1 : 0;
}

int32_t FlushFileBuffers(HANDLE h)
{
    FILE* f = FileOf(h);
    // Hands the buffer to the kernel; it does not force the data onto the disk.
    return f && std::fflush(f) == 0 ? 1 : 0;
}

int32_t SetFilePointerEx(HANDLE h, int64_t distance, int64_t* newpos, uint32_t method)
{
    FILE* f = FileOf(h);
    if (!f) return 0;
    // 0 counts from the start, 1 from the current position, other values from the end.
    int whence = method == 0 ? SEEK_SET : method == 1 ? SEEK_CUR : SEEK_END;
    if (fseeko(f, static_cast<off_t>(distance), whence) != 0) return 0;
    if (newpos) *newpos = static_cast<int64_t>(ftello(f));
    return 1;
}

int32_t SetFilePointer(HANDLE h, uint32_t distance, void*, uint32_t method)
{
    FILE* f = FileOf(h);
    if (f) fseeko(f, static_cast<off_t>(distance), method == 1 ? SEEK_CUR : SEEK_SET);
    // The result is 0 whether the move worked or not; use SetFilePointerEx where the outcome or
    // the new position matters.
    return 0;
}

int32_t GetFileSizeEx(HANDLE h, int64_t* size)
{
    FILE* f = FileOf(h);
    if (!f || !size) return 0;
    // The size is found by moving to the end, so the position is saved here and restored below.
    // Another thread must not use the same handle meanwhile.
    off_t here = ftello(f);
    fseeko(f, 0, SEEK_END);
    *size = static_cast<int64_t>(ftello(f));
    fseeko(f, here, SEEK_SET);
    // Also 0 after success: the answer is in *size, which stays unchanged for a handle that is not
    // a file.
    return 0;
}

int16_t GetFileTitle(const char* path, char* buf, uint16_t size)
{
    if (!path || !buf) return 0;
    const char* slash = std::strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    size_t len = std::strlen(name);
    // Size 0 must leave here, or size - 1 below would wrap to a huge length.
    if (len == 0 || size == 0) return 0;
    // "name.zem" has 8 characters: size 9 takes it whole and returns 8; size 8 keeps "name.ze" and
    // also returns 8.
    if (len > static_cast<size_t>(size) - 1) {
        std::memcpy(buf, name, size - 1u);
        buf[size - 1] = '\0';
        return static_cast<int16_t>(size);
    }
    std::memcpy(buf, name, len + 1);
    return static_cast<int16_t>(len);
}

// ---------------------------------------------------------------------------
// Mutexes

HANDLE CreateMutex(void*, int32_t, const char*)
{
    auto* m = new (std::nothrow) pthread_mutex_t;
    if (!m) return nullptr;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // The owning thread may lock again and must then release as many times. The new mutex is free,
    // whatever initial owner the caller asked for.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int rc = pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        delete m;
        return nullptr;
    }
    auto* h = new (std::nothrow) tagMyHandleObj{kHandleMutex, m};
    if (!h) {
        pthread_mutex_destroy(m);
        delete m;
    }
    return h;
}

int32_t ReleaseMutex(HANDLE h)
{
    // Must run on the thread that holds the lock; an unlock from another thread fails, and that
    // result is dropped.
    if (h && h->type == kHandleMutex) pthread_mutex_unlock(static_cast<pthread_mutex_t*>(h->obj));
    return 1;
}

int32_t WaitForSingleObject_Mutex(HANDLE h, uint32_t ms)
{
    auto* m = static_cast<pthread_mutex_t*>(h->obj);
    if (ms == INFINITE) return pthread_mutex_lock(m) == 0 ? WAIT_OBJECT_0 : WAIT_FAILED;
    // A finite wait polls: ms/10 attempts, 10 ms apart.
    uint32_t attempts = ms / 10;
    // 59 ms makes 5 attempts and 9 ms none, so short waits time out even on a free mutex. The
    // sleep also follows the last failed attempt, so the wait lasts about its full length.
    for (uint32_t i = 0; i < attempts; ++i) {
        if (pthread_mutex_trylock(m) == 0) return WAIT_OBJECT_0;
        Sleep(10);
    }
    return WAIT_TIMEOUT;
}

// ---------------------------------------------------------------------------
// Events

HANDLE CreateEvent1(void*, int32_t manualReset, int32_t initialState, const char*)
{
    auto* e = new (std::nothrow) tagMyEventObj;
    if (!e) return nullptr;
    // Each failure from here on undoes the steps before it, so no half-built event is left behind.
    if (pthread_mutex_init(&e->mutex, nullptr) != 0) {
        delete e;
        return nullptr;
    }
    // Deadlines are taken on the monotonic clock so that a change of the
    // wall clock can neither stretch nor cut a wait.
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    int rc = pthread_cond_init(&e->cond, &ca);
    pthread_condattr_destroy(&ca);
    if (rc != 0) {
        pthread_mutex_destroy(&e->mutex);
        delete e;
        return nullptr;
    }
    e->manualreset = manualReset;
    e->signaled = initialState ? 1 : 0;
    auto* h = new (std::nothrow) tagMyHandleObj{kHandleEvent, e};
    if (!h) {
        pthread_cond_destroy(&e->cond);
        pthread_mutex_destroy(&e->mutex);
        delete e;
    }
    return h;
}

int32_t SetEvent(HANDLE h)
{
    if (!h || h->type != kHandleEvent) return 0;
    auto* e = static_cast<tagMyEventObj*>(h->obj);
    if (pthread_mutex_lock(&e->mutex) != 0) return 0;
    // Set under the mutex, so a waiter that has just found the event unset is already waiting when
    // the signal comes. Without a waiter the flag stays set for the next one.
    e->signaled = 1;
    int rc = pthread_cond_signal(&e->cond);
    pthread_mutex_unlock(&e->mutex);
    return rc == 0 ? 1 : 0;
}

int32_t ResetEvent(HANDLE h)
{
    if (!h || h->type != kHandleEvent) return 0;
    auto* e = static_cast<tagMyEventObj*>(h->obj);
    if (pthread_mutex_lock(&e->mutex) != 0) return 0;
    e->signaled = 0;
    pthread_mutex_unlock(&e->mutex);
    return 1;
}

int32_t WaitForSingleObject_Event(HANDLE h, uint32_t ms)
{
    auto* e = static_cast<tagMyEventObj*>(h->obj);
    if (pthread_mutex_lock(&e->mutex) != 0) return WAIT_FAILED;
    // An event that is already set is taken without waiting, even with ms = 0.
    if (!e->signaled) {
        if (ms == INFINITE) {
            // The loop is needed because a wake-up may be spurious, or another waiter may have
            // taken the event first.
            while (!e->signaled) {
                if (pthread_cond_wait(&e->cond, &e->mutex) != 0) {
                    pthread_mutex_unlock(&e->mutex);
                    return WAIT_FAILED;
                }
            }
        } else {
            timespec deadline{};
            // The deadline is a fixed point in time, so repeated wake-ups do not lengthen the
            // wait.
            clock_gettime(CLOCK_MONOTONIC, &deadline);
            deadline.tv_sec += ms / 1000;
            deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
            // From 10.7 s, 1500 ms first gives 11 s and 1200000000 ns, carried over to 12.2 s.
            // pthread_cond_timedwait rejects a nanosecond part of a full second or more.
            if (deadline.tv_nsec >= 1000000000L) {
                deadline.tv_sec += 1;
                deadline.tv_nsec -= 1000000000L;
            }
            while (!e->signaled) {
                int rc = pthread_cond_timedwait(&e->cond, &e->mutex, &deadline);
                if (rc == ETIMEDOUT) {
                    // The event may have been set between the time-out and getting the mutex back;
                    // that still counts as success.
                    if (e->signaled) break;
                    pthread_mutex_unlock(&e->mutex);
                    return WAIT_TIMEOUT;
                }
                if (rc != 0) {
                    pthread_mutex_unlock(&e->mutex);
                    return WAIT_FAILED;
                }
            }
        }
    }
    // Cleared under the same lock that saw it set, so one set of an auto-reset event lets one wait
    // through.
    if (!e->manualreset) e->signaled = 0;
    pthread_mutex_unlock(&e->mutex);
    return WAIT_OBJECT_0;
}

int32_t WaitForSingleObject(HANDLE h, uint32_t ms)
{
    if (!h) return WAIT_FAILED;
    switch (h->type) {
    case kHandleMutex: return WaitForSingleObject_Mutex(h, ms);
    case kHandleEvent: return WaitForSingleObject_Event(h, ms);
    case kHandleThread: {
        auto* t = static_cast<tagMyThreadObj*>(h->obj);
        std::unique_lock<std::mutex> lock(t->lock);
        auto ended = [t] { return t->ended; };
        // Waiting does not join: the flag stays true, so later waits succeed as well, and
        // CloseHandle is still needed.
        if (ms == INFINITE) {
            t->endedCv.wait(lock, ended);
            return WAIT_OBJECT_0;
        }
        return t->endedCv.wait_for(lock, std::chrono::milliseconds(ms), ended) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
    default: return WAIT_OBJECT_0;
    }
}

int32_t CloseHandle(HANDLE h)
{
    // The token is a static object shared by all detached starts and must not reach the delete
    // below.
    if (!h || h == &g_ThreadStartedToken) return 1;
    switch (h->type) {
    case kHandleEvent: {
        auto* e = static_cast<tagMyEventObj*>(h->obj);
        // No thread may still wait on the event at this point.
        pthread_cond_destroy(&e->cond);
        pthread_mutex_destroy(&e->mutex);
        delete e;
        break;
    }
    case kHandleMutex: {
        auto* m = static_cast<pthread_mutex_t*>(h->obj);
        pthread_mutex_destroy(m);
        delete m;
        break;
    }
    case kHandleFile:
        if (h->obj) std::fclose(static_cast<FILE*>(h->obj));
        break;
    case kHandleThread: {
        auto* t = static_cast<tagMyThreadObj*>(h->obj);
        // Blocks until the thread is gone, which must come before the delete: the thread still
        // uses lock and endedCv after it has set ended. A thread must not close its own handle.
        pthread_join(t->tid, nullptr);
        delete t;
        break;
    }
    default: break;
    }
    delete h;
    return 1;
}

// ---------------------------------------------------------------------------
// Threads

namespace {
// The test hook's state; thread starts are rare enough for one lock.
std::mutex g_ForcedFailureLock;
// Refusals still to come; negative refuses without end, 0 switches the hook off.
int g_ThreadStartFailures = 0;   // guarded by g_ForcedFailureLock
int g_StartsBeforeFailures = 0;  // guarded by g_ForcedFailureLock
// Counts successful detached starts and does not go down when they end.
std::atomic<uint64_t> g_DetachedStarts{0};

void* JoinableThreadEntry(void* param)
{
    auto* t = static_cast<tagMyThreadObj*>(param);
    // The start function's result is dropped; a waiter learns that it returned, not what it
    // returned.
    t->start(t->arg);
    std::lock_guard<std::mutex> lock(t->lock);
    t->ended = true;
    t->endedCv.notify_all();
    return nullptr;
}

bool ConsumeForcedThreadFailure()
{
    std::lock_guard<std::mutex> lock(g_ForcedFailureLock);
    if (g_ThreadStartFailures == 0) return false;
    // With 2 failures after 3 starts, three calls pass, two are refused, and the sixth passes
    // again because the count is then 0.
    if (g_StartsBeforeFailures > 0) {
        --g_StartsBeforeFailures;
        return false;
    }
    if (g_ThreadStartFailures > 0) --g_ThreadStartFailures;
    return true;
}
}  // namespace

void SetThreadStartFailuresForTest(int count, int afterStarts)
{
    std::lock_guard<std::mutex> lock(g_ForcedFailureLock);
    g_ThreadStartFailures = count;
    g_StartsBeforeFailures = afterStarts > 0 ? afterStarts : 0;
}

CThreadStartRefusalForTest::CThreadStartRefusalForTest(int count, int afterStarts, unsigned watchdogSeconds)
{
    SetThreadStartFailuresForTest(count, afterStarts);
    // If the scope outlasts this time, SIGALRM ends the process unless it is handled, so a test
    // stuck on a refused thread does not hang. A process has one alarm, so a nested scope would
    // replace it.
    alarm(watchdogSeconds);
}

CThreadStartRefusalForTest::~CThreadStartRefusalForTest()
{
    alarm(0);
    SetThreadStartFailuresForTest(0);
}

void* CreateThread(void*, size_t, ThreadStartFn start, void* arg, uint32_t flags, uint32_t*)
{
    if (!start) return nullptr;
    // Checked after the null test, so a call without a start function uses up no refusal.
    if (ConsumeForcedThreadFailure()) return nullptr;
    const bool joinable = (flags & ZEM_THREAD_JOINABLE) != 0;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return nullptr;
    pthread_attr_setdetachstate(&attr, joinable ? PTHREAD_CREATE_JOINABLE : PTHREAD_CREATE_DETACHED);
    ZemProgram p = GetZemProgram();
    // The caller's stack size is not used: ZEMPlayer gets 32 MiB, ZEMCut 8 MiB, and the others
    // keep the system default.
    if (p == ZemProgram::ZEMPlayer) pthread_attr_setstacksize(&attr, 33554432);
    if (p == ZemProgram::ZEMCut) pthread_attr_setstacksize(&attr, 8388608);
    void* result = nullptr;
    if (!joinable) {
        pthread_t tid;
        if (pthread_create(&tid, &attr, start, arg) == 0) {
            result = &g_ThreadStartedToken;
            g_DetachedStarts.fetch_add(1);
        }
    } else {
        // Both objects exist before the thread starts, so running out of memory cannot leave a
        // thread running that nobody can join.
        auto* t = new (std::nothrow) tagMyThreadObj;
        auto* h = new (std::nothrow) tagMyHandleObj{kHandleThread, t};
        if (t && h) {
            t->start = start;
            t->arg = arg;
            if (pthread_create(&t->tid, &attr, JoinableThreadEntry, t) == 0) {
                // The caller now owns the handle and the thread object through it. Clearing the
                // two pointers turns the deletes below into no-ops; after a failed start they free
                // both.
                result = h;
                t = nullptr;
                h = nullptr;
            }
        }
        delete t;
        delete h;
    }
    pthread_attr_destroy(&attr);
    return result;
}

HANDLE CreateJoinableThread(ThreadStartFn start, void* arg)
{
    return static_cast<HANDLE>(CreateThread(nullptr, 0, start, arg, ZEM_THREAD_JOINABLE, nullptr));
}

// Lets a start made outside CreateThread obey the same hook; each call counts as one start.
bool ConsumeThreadStartFailureForTest() { return ConsumeForcedThreadFailure(); }

void JoinThreadLogged(HANDLE* thread, uint32_t warnMs, const char* who)
{
    if (!thread || !*thread) return;
    // The limit decides just whether a warning is printed; the close below then waits as long as
    // it takes.
    if (WaitForSingleObject(*thread, warnMs) == WAIT_TIMEOUT)
        std::fprintf(stderr, "%s: thread did not end within %u ms; waiting for it\n", who ? who : "thread", warnMs);
    CloseHandle(*thread);  // joins
    *thread = nullptr;
}

void JoinThreadHandlingEvents(HANDLE* thread, uint32_t sliceMs, uint32_t warnMs, const char* who,
                              const std::function<void()>& events)
{
    if (!thread || !*thread) return;
    const auto warnAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(warnMs);
    bool warned = false;
    // Each slice that passes without the thread ending runs the events once, so a thread that
    // waits for the main thread can go on. A shorter slice answers it sooner.
    while (WaitForSingleObject(*thread, sliceMs) == WAIT_TIMEOUT) {
        if (events) events();
        if (!warned && std::chrono::steady_clock::now() >= warnAt) {
            std::fprintf(stderr, "%s: thread did not end within %u ms; waiting for it\n", who ? who : "thread", warnMs);
            warned = true;
        }
    }
    // What the thread posted to the main thread as it ended still runs.
    if (events) events();
    CloseHandle(*thread);  // joins: the thread has ended
    *thread = nullptr;
}

uint64_t DetachedThreadStartsForTest() { return g_DetachedStarts.load(); }

void* AfxBeginThread(ThreadStartFn start, void* arg, int32_t)
{
    // The priority is not used. The thread is detached, so the result says whether it started and
    // cannot be used to join it.
    return CreateThread(nullptr, 0, start, arg, 0, nullptr);
}

int32_t SetThreadPriority(void*, int32_t) { return 1; }

void Sleep(uint32_t ms)
{
    // usleep rejects values of a second or more on some systems; nanosleep
    // takes any length and is resumed after a signal.
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep puts the remaining time back into ts, so a signal neither shortens the sleep nor
    // starts it over.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// ---------------------------------------------------------------------------
// Clocks

uint32_t GetTickCount() { return static_cast<uint32_t>(MonotonicMs() + g_TickOffset.load()); }
// The same sum as the 32-bit count, which keeps its low half: at 2^32 + 5 ms this gives 2^32 + 5
// and the other 5.
uint64_t GetTickCount64() { return MonotonicMs() + g_TickOffset.load(); }
uint32_t timeBeginPeriod(uint32_t) { return 0; }
uint32_t timeEndPeriod(uint32_t) { return 0; }
uint32_t timeGetTime() { return 0; }
void SetTickCountOffsetForTest(uint64_t offsetMs) { g_TickOffset.store(offsetMs); }

// ---------------------------------------------------------------------------
// Memory and system

void* _aligned_malloc(size_t size, size_t alignment)
{
    // posix_memalign needs a power of two that is a multiple of the pointer size; smaller requests
    // are raised, and other unsuitable values end in null.
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    void* p = nullptr;
    // Size 0 asks for one byte, so success gives a real pointer that can be freed.
    if (posix_memalign(&p, alignment, size ? size : 1) != 0) return nullptr;
    return p;
}

void _aligned_free(void* p) { std::free(p); }

void GetSystemInfo(SYSTEM_INFO* info)
{
    if (!info) return;
    // The processors this process may run on: a process held to a few
    // cores (taskset, a container's cpuset) sizes its worker pools to them,
    // not to every core of the machine.
    cpu_set_t set;
    CPU_ZERO(&set);
    // The call fails if the machine's mask is larger than cpu_set_t; the count of online
    // processors then stands in, and 1 if that is unknown too.
    long n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    if (n <= 0) n = sysconf(_SC_NPROCESSORS_ONLN);
    info->dwNumberOfProcessors = n > 0 ? static_cast<uint32_t>(n) : 1u;
}

// A socket is an ordinary file descriptor here, so the result is that of close: 0, or -1 with
// errno set.
int closesocket(int fd) { return close(fd); }
