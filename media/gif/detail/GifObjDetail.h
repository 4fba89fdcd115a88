#pragma once
// Internals shared by the CGifObj sources.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "BmpUtil.h"
#include "GifObj.h"
#include "winport.h"

namespace gifdetail {

// The LZW encoder's child table: a power of two above twice the 4,096
// entries, so that probes stay short. No entry has prefix 4095 (its child
// would be code 4096), so all ones marks an empty slot.
constexpr int32_t kChildSlotBits = 13;
constexpr size_t kChildSlots = size_t(1) << kChildSlotBits;
constexpr uint32_t kNoChild = 0xFFFFFFFFu;

// Squared distance of the red, green and blue bytes of two colours.
inline int32_t ColorDist(uint32_t a, uint32_t b)
{
    int32_t d0 = int32_t(a & 0xFF) - int32_t(b & 0xFF);
    int32_t d1 = int32_t((a >> 8) & 0xFF) - int32_t((b >> 8) & 0xFF);
    int32_t d2 = int32_t((a >> 16) & 0xFF) - int32_t((b >> 16) & 0xFF);
    return d0 * d0 + d1 * d1 + d2 * d2;
}

// Red and blue swapped: RGBA <-> BGRA.
inline uint32_t SwapRB(uint32_t c) { return CBmpUtil::GetInternalColor(c); }

// Interlaced row order: every 8th row from 0, every 8th from 4, every 4th
// from 2, every 2nd from 1. Stored row k is display row InterlaceRow(k).
// toDisplay: `src` holds stored rows, `dst` gets display rows; else the
// other way round.
inline void InterlaceRows(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, bool toDisplay)
{
    static const int32_t start[4] = {0, 4, 2, 1};
    static const int32_t step[4] = {8, 8, 4, 2};
    size_t w = size_t(width);
    size_t stored = 0;
    for (int32_t pass = 0; pass < 4; pass++) {
        for (int32_t y = start[pass]; y < height; y += step[pass], stored++) {
            const uint8_t* from = toDisplay ? src + stored * w : src + size_t(y) * w;
            uint8_t* to = toDisplay ? dst + size_t(y) * w : dst + stored * w;
            std::copy(from, from + w, to);
        }
    }
}

// State shared by the workers of one split run. `remaining` is guarded by
// `mutex`; the worker that brings it to 0 sets `done`.
struct SplitJob {
    HANDLE mutex = nullptr;
    HANDLE done = nullptr;
    int32_t remaining = 0;
};

template <typename Fn>
struct SplitPart {
    SplitJob* job;
    Fn* fn;
    int64_t begin;
    int64_t end;
};

template <typename Fn>
void* SplitWorker(void* arg)
{
    auto* part = static_cast<SplitPart<Fn>*>(arg);
    (*part->fn)(part->begin, part->end);
    SplitJob* job = part->job;
    // The event is set while the counter mutex is held, so the caller, which
    // takes that mutex once after its wait, knows no worker still touches the
    // event when it closes it.
    WaitForSingleObject(job->mutex, INFINITE);
    if (--job->remaining == 0) {
        SetEvent(job->done);
    }
    ReleaseMutex(job->mutex);
    return nullptr;
}

// Worker count: processor count, at most 32, and 1 when a share would be
// below one item.
inline int32_t SplitThreads(int64_t count)
{
    SYSTEM_INFO si{};
    GetSystemInfo(&si);
    int32_t n = int32_t(std::clamp<uint32_t>(si.dwNumberOfProcessors, 1, 32));
    if (count / n < 1) {
        n = 1;
    }
    return n;
}

// Runs fn(begin, end) over [0, count) in consecutive shares, the last one
// also taking the remainder. A share whose thread the system will not start
// runs on the calling thread (the shares are independent, so the result is
// the same). Returns the number of threads that ran shares.
template <typename Fn>
int32_t RunSplit(int64_t count, Fn fn)
{
    if (count <= 0) {
        return 0;
    }
    int32_t n = SplitThreads(count);
    SplitJob job;
    job.mutex = CreateMutex(nullptr, 0, nullptr);
    job.done = CreateEvent1(nullptr, 0, 0, nullptr);
    if (n == 1 || !job.mutex || !job.done) {
        CloseHandle(job.mutex);
        CloseHandle(job.done);
        fn(int64_t(0), count);
        return 1;
    }
    int64_t share = count / n;
    SplitPart<Fn> parts[32];
    job.remaining = n;
    for (int32_t i = 0; i < n; i++) {
        parts[i] = {&job, &fn, share * i, i == n - 1 ? count : share * (i + 1)};
    }
    int32_t started = 0;
    // Joined before the job and its parts go (they live on this stack).
    HANDLE threads[32] = {};
    for (int32_t i = 0; i < n; i++) {
        threads[i] = CreateJoinableThread(&SplitWorker<Fn>, &parts[i]);
        if (threads[i]) {
            started++;
        } else {
            SplitWorker<Fn>(&parts[i]);
        }
    }
    WaitForSingleObject(job.done, INFINITE);
    for (HANDLE t : threads) CloseHandle(t);  // joins; NULL is a no-op
    CloseHandle(job.mutex);
    CloseHandle(job.done);
    return started < n ? started + 1 : n;
}

}  // namespace gifdetail

// Inline: the encoder probes once per index.
inline uint32_t* CGifObj::ChildSlot(int32_t prefix, uint8_t value)
{
    using gifdetail::kChildSlots;
    if (!m_childTable) {
        m_childTable.reset(new uint32_t[kChildSlots]);
        std::fill(m_childTable.get(), m_childTable.get() + kChildSlots, gifdetail::kNoChild);
    }
    const uint32_t key = uint32_t(prefix) << 8 | value;
    size_t at = (key * 0x9E3779B1u) >> (32 - gifdetail::kChildSlotBits);
    // Fewer entries than slots: an empty slot is always reached.
    while (m_childTable[at] != gifdetail::kNoChild && m_childTable[at] >> 12 != key) {
        at = (at + 1) & (kChildSlots - 1);
    }
    return &m_childTable[at];
}
