#pragma once
// Win32-style portability layer over POSIX.
//
// The media library and every program are written against these free
// functions with the names and argument orders of the Windows API. Files,
// mutexes, events and joinable threads are reached through one opaque handle
// type; threads started without ZEM_THREAD_JOINABLE are detached and have no
// handle.
//
// Time-outs are milliseconds. Only INFINITE (0x7fffffff) means "no limit";
// every other value, 0xFFFFFFFF included, is a finite limit.
// Waits return WAIT_OBJECT_0 (0), WAIT_TIMEOUT (258) or WAIT_FAILED (-1).
// Every function may be called from any thread.

#include <cstddef>
#include <cstdint>

struct tagMyHandleObj {
    int32_t type;  // 1 = file, 2 = mutex, 3 = event, 4 = joinable thread
    void* obj;     // FILE*, recursive pthread mutex, tagMyEventObj* or tagMyThreadObj*
};
using HANDLE = tagMyHandleObj*;

struct SYSTEM_INFO {
    uint32_t dwNumberOfProcessors;
};

constexpr uint32_t INFINITE = 0x7fffffff;
constexpr int32_t WAIT_OBJECT_0 = 0;
constexpr int32_t WAIT_TIMEOUT = 258;
constexpr int32_t WAIT_FAILED = -1;

constexpr int32_t kHandleFile = 1;
constexpr int32_t kHandleMutex = 2;
constexpr int32_t kHandleEvent = 3;
constexpr int32_t kHandleThread = 4;

// ---------------------------------------------------------------------------
// Which program of the suite this process is. Set once in main() before any
// thread starts; behaviours that differ by program (thread stack size, the
// reopen mode of CreateFileW, worker caps) ask it instead of deciding anew.
// Defaults to ZEMConv, which is also what tests get unless they set it.
enum class ZemProgram { ZEMConv, ZEMPlayer, Screnvo, ZEMCut };
void SetZemProgram(ZemProgram program);
ZemProgram GetZemProgram();
// Cap on the worker threads of the encoding and pixel pools:
// 8 in ZEMConv, 16 in the window programs.
int ZemWorkerCap();

// ---------------------------------------------------------------------------
// Files: stdio streams. `path` is a UTF-8 file-system path.
// access 0: open existing for reading ("rb"); 1: create or truncate ("wb").
// In Screnvo, with access 1 a creation disposition of 0 reopens an existing
// file for reading and writing without truncating it ("r+").
// Returns NULL when the file cannot be opened (nothing stays allocated).
HANDLE CreateFileW(const char* path, uint32_t access, uint32_t share = 2, void* security = nullptr,
                   uint32_t disposition = 2, uint32_t flags = 0, void* tmpl = nullptr);
// 1 when at least one byte moved, 0 otherwise (end of file and error alike).
int32_t ReadFile(HANDLE h, void* buf, uint32_t n, uint32_t* done, void* overlapped = nullptr);
int32_t WriteFile(HANDLE h, const void* buf, uint32_t n, uint32_t* done, void* overlapped = nullptr);
// Hands what the handle holds back to the file; 1 when all of it got there
// (a full disk or a file size limit shows here, not at the buffered write).
int32_t FlushFileBuffers(HANDLE h);
// method 0 from the start, 1 from the current position, else from the end.
// 1 on success (new position in *newpos when given), 0 on failure.
int32_t SetFilePointerEx(HANDLE h, int64_t distance, int64_t* newpos, uint32_t method);
// Unsigned distance (cannot move backwards); method 1 from current, 0 from
// the start. `high` is ignored. Returns 0.
int32_t SetFilePointer(HANDLE h, uint32_t distance, void* high, uint32_t method);
// Stores the file length; the position is kept. Returns 0.
int32_t GetFileSizeEx(HANDLE h, int64_t* size);
// Copies the part after the last '/' into buf (size-1 characters at most).
// Returns size when truncated, else the number of characters copied; 0 (buf
// untouched) for an empty name.
int16_t GetFileTitle(const char* path, char* buf, uint16_t size);

// Mutexes: recursive; lock with WaitForSingleObject.
HANDLE CreateMutex(void* security = nullptr, int32_t initialOwner = 0, const char* name = nullptr);
int32_t ReleaseMutex(HANDLE h);

// Events. The suite only creates auto-reset events that start clear:
// CreateEvent1(NULL, 0, 0, NULL). NULL when set-up fails.
HANDLE CreateEvent1(void* security, int32_t manualReset, int32_t initialState, const char* name);
int32_t SetEvent(HANDLE h);    // wakes one waiter; 1, or 0 on failure
int32_t ResetEvent(HANDLE h);  // 1, or 0 on failure

// Mutex: INFINITE blocks; otherwise ms/10 try-lock attempts 10 ms apart, so
// a time-out below 10 ms returns WAIT_TIMEOUT without trying.
// Event: waits toward a deadline on a monotonic clock; 0 ms is a test that
// consumes a set auto-reset event. A joinable thread: waits toward a deadline
// for its start function to return (0 ms asks whether it has). A file handle
// returns 0 at once.
int32_t WaitForSingleObject(HANDLE h, uint32_t ms);
int32_t WaitForSingleObject_Mutex(HANDLE h, uint32_t ms);
int32_t WaitForSingleObject_Event(HANDLE h, uint32_t ms);

// NULL returns 1. No thread may be waiting on an object that is closed.
// Closing a joinable thread's handle waits for the thread's end (joins it).
int32_t CloseHandle(HANDLE h);

// Threads. The stack size argument is ignored: ZEMPlayer gives every thread
// 32 MB, ZEMCut 8 MB (8,388,608 bytes), ZEMConv and Screnvo the default stack.
// Returns NULL when the thread could not be started (no start function, or
// the system refused: thread or memory limits); `arg` is then untouched and
// still the caller's to free.
// Without ZEM_THREAD_JOINABLE in `flags` the thread is detached: the non-NULL
// return only says "started", it is no handle to wait on, and CloseHandle
// accepts it as a no-op. With the flag the return is a HANDLE (cast it) that
// WaitForSingleObject waits on for the thread's end and that CloseHandle
// joins; the caller must close it once, from another thread.
using ThreadStartFn = void* (*)(void*);
constexpr uint32_t ZEM_THREAD_JOINABLE = 0x40000000u;
void* CreateThread(void* security, size_t stackSize, ThreadStartFn start, void* arg, uint32_t flags,
                   uint32_t* threadId);
// CreateThread with ZEM_THREAD_JOINABLE, typed: NULL when not started.
HANDLE CreateJoinableThread(ThreadStartFn start, void* arg);
void* AfxBeginThread(ThreadStartFn start, void* arg, int32_t priority = 0);

// Test hook: after `afterStarts` more starts succeed, the next `count`
// thread starts fail as if the system refused them (-1: every start fails
// until the hook is set to 0 again). Lets tests show that each caller
// reports the failure instead of waiting for a thread that never runs,
// also when it fails part-way through starting a pool.
void SetThreadStartFailuresForTest(int count, int afterStarts = 0);
// Whether the hook fails this start (and counts it): for thread starters
// that do not go through CreateThread (the media library's workers).
bool ConsumeThreadStartFailureForTest();
// The hook for one scope: armed by the constructor, cleared by the
// destructor, so a failed assertion cannot leave it armed for later tests.
// A refusal must never turn into a hang, so the scope also arms an alarm
// that ends the process (SIGALRM) if it lasts `watchdogSeconds`: a wait
// for a thread that never ran shows at once, not as a test-runner time-out.
class CThreadStartRefusalForTest {
public:
    explicit CThreadStartRefusalForTest(int count, int afterStarts = 0, unsigned watchdogSeconds = 120);
    ~CThreadStartRefusalForTest();
    CThreadStartRefusalForTest(const CThreadStartRefusalForTest&) = delete;
    CThreadStartRefusalForTest& operator=(const CThreadStartRefusalForTest&) = delete;
};
int32_t SetThreadPriority(void* thread, int32_t priority);
void Sleep(uint32_t ms);

// Milliseconds since boot (monotonic). GetTickCount wraps at 2^32.
uint32_t GetTickCount();
uint64_t GetTickCount64();
uint32_t timeBeginPeriod(uint32_t);
uint32_t timeEndPeriod(uint32_t);
uint32_t timeGetTime();  // always 0: there is no multimedia timer

void* _aligned_malloc(size_t size, size_t alignment);
void _aligned_free(void* p);
void GetSystemInfo(SYSTEM_INFO* info);
int closesocket(int fd);

// Test hook: the tick count the wrap arithmetic sees is offset by this many
// milliseconds (0 in normal use), so the 32-bit wrap can be shown in tests.
void SetTickCountOffsetForTest(uint64_t offsetMs);
