#include "BmpUtil.h"

#include <atomic>
#include <mutex>

#include "PixelPoolMode.h"
#include "ThreadJoin.h"

CBmpUtil::~CBmpUtil() = default;

// ---------------------------------------------------------------------------
// Conversion worker pool
//
// Lock order and guards: m_ThreadMutex (recursive) guards m_yv12threadstarted,
// m_threadnum, the records and the use of the queues by a job; Start and End
// take it, so a job never posts to a pool that is being stopped. The queues
// and records are made once and never freed: detached workers may still wait
// on a queue when the process ends. The command table is atomic: a band
// routine may be registered from any thread.
//
// A worker the system will not start is left out: the pool runs with the
// workers that did start, and with none the bands run on the job's own
// thread. The bands stay those of the full pool (m_threadnum keeps the size
// asked for), so the results do not change: the scalers' accumulated
// positions depend on where a band starts, not on which thread runs it.

int32_t CBmpUtil::m_yv12threadstarted = 0;
int32_t CBmpUtil::m_threadnum = 0;
HANDLE CBmpUtil::m_ThreadMutex = nullptr;
CQue* CBmpUtil::m_freethreadque = nullptr;
CQue* CBmpUtil::m_cmdque[kYV12MaxWorkers] = {};
tagYV12Cmd CBmpUtil::m_yv12cmd[kYV12MaxWorkers] = {};

namespace {

std::once_flag g_PoolOnce;
std::atomic<YV12CmdFn> g_CmdFn[CBmpUtil::kYV12CommandCodes];
std::atomic<int32_t> g_TestWorkers{0};
// The test limit of the jobs run on the calling thread; negative: each
// kind's default.
std::atomic<int64_t> g_CallerLimit{-1};

// Holders of pixpool::AllOnCallerHold: while above 0 every job runs on its caller.
std::atomic<int32_t> g_AllOnCaller{0};

bool BelowCallerLimit(int64_t n, int64_t byDefault)
{
    if (g_AllOnCaller.load(std::memory_order_relaxed) > 0) return true;
    const int64_t forced = g_CallerLimit.load(std::memory_order_relaxed);
    return n < (forced < 0 ? byDefault : forced);
}
// The auto-reset event of the barrier and stop records, made once; only the
// holder of m_ThreadMutex uses it.
HANDLE g_AnswerEvent = nullptr;
// Workers that started, 0..m_threadnum; guarded by m_ThreadMutex.
int32_t g_Running = 0;
// Worker i's thread, joined when the pool stops; guarded by m_ThreadMutex.
HANDLE g_Worker[CBmpUtil::kYV12MaxWorkers] = {};

void MakePoolObjects()
{
    std::call_once(g_PoolOnce, [] {
        CBmpUtil::m_ThreadMutex = CreateMutex(nullptr, 0, nullptr);
        CBmpUtil::m_freethreadque = new CQue;
        for (auto& q : CBmpUtil::m_cmdque) q = new CQue;
        g_AnswerEvent = CreateEvent1(nullptr, 0, 0, nullptr);
    });
}

// The band routine registered for a code; NULL for none.
YV12CmdFn CommandFn(int32_t code)
{
    return (code >= 0 && code < CBmpUtil::kYV12CommandCodes) ? g_CmdFn[code].load(std::memory_order_acquire) : nullptr;
}

int32_t PoolSize()
{
    int32_t forced = g_TestWorkers.load();
    if (forced > 0) return forced > CBmpUtil::kYV12MaxWorkers ? CBmpUtil::kYV12MaxWorkers : forced;
    SYSTEM_INFO si{};
    GetSystemInfo(&si);
    int32_t n = static_cast<int32_t>(si.dwNumberOfProcessors);
    int32_t cap = ZemWorkerCap();
    if (cap > CBmpUtil::kYV12MaxWorkers) cap = CBmpUtil::kYV12MaxWorkers;
    if (n > cap) n = cap;
    return n < 1 ? 1 : n;
}

// Posts a caller-held record with `code` to every worker and waits until all
// have answered: the barrier (255) or the stop (256). The records go out to
// all workers first and share one count of answers still due; the worker
// that gives the last answer sets the event, so the caller sleeps once
// however many workers there are. Each worker runs its queue in order, so
// its answer still means every band it was given is done.
void SignalEachWorker(int32_t code)
{
    tagYV12Cmd rec[CBmpUtil::kYV12MaxWorkers] = {};
    const int32_t n = g_Running;
    if (n <= 0) return;
    std::atomic<int32_t> due{n};
    ResetEvent(g_AnswerEvent);
    for (int32_t i = 0; i < n; ++i) {
        rec[i].command = code;
        rec[i].event = g_AnswerEvent;
        rec[i].workerIndex = i;
        rec[i].table = &due;
        CBmpUtil::m_cmdque[i]->SetContent(&rec[i]);
    }
    WaitForSingleObject(g_AnswerEvent, INFINITE);
}

// A worker's answer to a barrier or stop record. The record belongs to the
// caller, who may return as soon as the event is set: nothing of it is
// touched afterwards.
void Answer(tagYV12Cmd* cmd)
{
    auto* due = static_cast<std::atomic<int32_t>*>(cmd->table);
    HANDLE ev = cmd->event;
    if (due && due->fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (ev) SetEvent(ev);
}

}  // namespace

void CBmpUtil::YV12CommandRegister(int32_t code, YV12CmdFn fn)
{
    if (code < 0 || code >= kYV12CommandCodes) return;
    g_CmdFn[code].store(fn, std::memory_order_release);
}

void CBmpUtil::YV12CommandThread_Start()
{
    MakePoolObjects();
    WaitForSingleObject(m_ThreadMutex, INFINITE);
    if (!m_yv12threadstarted) {
        m_threadnum = PoolSize();
        g_Running = 0;
        m_freethreadque->ResetContent();
        // A record becomes free only once its worker runs; the first refusal
        // ends the start, so the workers are always 0..g_Running-1.
        while (g_Running < m_threadnum &&
               (g_Worker[g_Running] = CreateJoinableThread(&CBmpUtil::YV12CommandThread, m_cmdque[g_Running]))) {
            const int32_t i = g_Running++;
            m_yv12cmd[i] = tagYV12Cmd{};
            m_yv12cmd[i].ownerQue = m_freethreadque;
            m_yv12cmd[i].workerIndex = i;
            m_freethreadque->SetContent(&m_yv12cmd[i]);
        }
        // With no worker the pool stays stopped and the next job tries again.
        m_yv12threadstarted = g_Running > 0 ? 1 : 0;
    }
    ReleaseMutex(m_ThreadMutex);
}

void* CBmpUtil::YV12CommandThread(void* queue)
{
    auto* que = static_cast<CQue*>(queue);
    for (;;) {
        auto* cmd = static_cast<tagYV12Cmd*>(que->GetContent(static_cast<int32_t>(INFINITE)));
        if (!cmd) return nullptr;
        const int32_t code = cmd->command;
        if (code == YV12CommandBarrier) {
            Answer(cmd);
            continue;
        }
        YV12CmdFn fn = CommandFn(code);
        if (code != YV12CommandStop && cmd->ownerQue) {
            // A band: run it, or skip a code nobody registered rather than
            // stopping the worker under a job that would then never finish.
            if (fn) fn(cmd);
            cmd->ownerQue->SetContent(cmd);
            continue;
        }
        Answer(cmd);
        return nullptr;
    }
}

void CBmpUtil::YV12CommandThread_End()
{
    MakePoolObjects();
    WaitForSingleObject(m_ThreadMutex, INFINITE);
    if (m_yv12threadstarted) SignalEachWorker(YV12CommandStop);
    // Every worker has answered its stop and is returning: joined, so none
    // is still ending when the next start hands out its queue again.
    for (int32_t i = 0; i < g_Running; ++i) JoinThreadLogged(&g_Worker[i], 5000, "YV12 worker");
    g_Running = 0;
    m_yv12threadstarted = 0;
    ReleaseMutex(m_ThreadMutex);
}

void CBmpUtil::YV12CommandThread_SetWorkersForTest(int32_t workers)
{
    YV12CommandThread_End();
    g_TestWorkers.store(workers < 0 ? 0 : workers);
}

bool CBmpUtil::YV12ConvertsOnCaller(int64_t pixels) { return BelowCallerLimit(pixels, kYV12CallerPixels); }

bool CBmpUtil::YV12ScalesOnCaller(int64_t largerFramePixels)
{
    return BelowCallerLimit(largerFramePixels, kYV12ScaleCallerPixels);
}

bool CBmpUtil::YV12ShrinksOnCaller(int64_t destinationPixels)
{
    return BelowCallerLimit(destinationPixels, kYV12ShrinkCallerPixels);
}

bool CBmpUtil::YV12AddsOnCaller(int64_t bytes) { return BelowCallerLimit(bytes, kYV12AddSubCallerBytes); }

void pixpool::AllOnCallerHold() { g_AllOnCaller.fetch_add(1); }

void pixpool::AllOnCallerRelease() { g_AllOnCaller.fetch_sub(1); }

void CBmpUtil::YV12SetCallerPixelsForTest(int64_t pixels)
{
    g_CallerLimit.store(pixels < 0 ? -1 : pixels, std::memory_order_relaxed);
}

void CBmpUtil::YV12JobBegin()
{
    MakePoolObjects();
    WaitForSingleObject(m_ThreadMutex, INFINITE);
    // Under the lock, so a stop between the start and the lock cannot leave
    // this job posting to workers that have ended.
    YV12CommandThread_Start();
}

void CBmpUtil::YV12JobPost(const tagYV12Cmd& args, int32_t firstRow, int32_t lastRow)
{
    if (g_Running <= 0) {
        // No worker could be started: the band runs here.
        YV12RunBandHere(args, firstRow, lastRow);
        return;
    }
    auto* rec = static_cast<tagYV12Cmd*>(m_freethreadque->GetContent(static_cast<int32_t>(INFINITE)));
    CQue* owner = rec->ownerQue;
    HANDLE ev = rec->event;
    int32_t index = rec->workerIndex;
    *rec = args;
    rec->ownerQue = owner;
    rec->event = ev;
    rec->workerIndex = index;
    rec->firstRow = firstRow;
    rec->lastRow = lastRow;
    m_cmdque[index]->SetContent(rec);
}

void CBmpUtil::YV12JobEnd()
{
    SignalEachWorker(YV12CommandBarrier);
    ReleaseMutex(m_ThreadMutex);
}

void CBmpUtil::YV12RunBandHere(const tagYV12Cmd& args, int32_t firstRow, int32_t lastRow)
{
    tagYV12Cmd band = args;
    band.firstRow = firstRow;
    band.lastRow = lastRow;
    if (YV12CmdFn fn = CommandFn(band.command)) fn(&band);
}

int32_t CBmpUtil::YV12PoolWorkers()
{
    MakePoolObjects();
    WaitForSingleObject(m_ThreadMutex, INFINITE);
    const int32_t n = m_yv12threadstarted ? m_threadnum : PoolSize();
    ReleaseMutex(m_ThreadMutex);
    return n;
}

int32_t CBmpUtil::YV12BandRows(int32_t rows, int32_t workers)
{
    int32_t n = workers > 0 ? workers : m_threadnum > 0 ? m_threadnum : 1;
    int32_t b = (rows / n) & ~1;
    return b < 2 ? 2 : b;
}

void CBmpUtil::YV12RunBanded(const tagYV12Cmd& args, int32_t rows)
{
    YV12JobBegin();
    const int32_t b = YV12BandRows(rows);
    for (int64_t first = 0; first < rows; first += b) {
        int64_t last = first + b - 1;
        if (last > rows - 1) last = rows - 1;
        YV12JobPost(args, static_cast<int32_t>(first), static_cast<int32_t>(last));
    }
    YV12JobEnd();
}
