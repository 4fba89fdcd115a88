#pragma once
// Pacing of a long operation's worker by the load limit: a worker that
// reports its progress sleeps for part of every second, so the machine
// stays responsive while an export runs. The controller's progress mode
// (startProgressMode / setProgress / endProgressMode, ProgressMode.cpp)
// uses it; the clock is a seam so tests drive the time.

#include <atomic>
#include <cstdint>
#include <functional>

namespace zemcut {

// Milliseconds of work, then of sleep, for load limits 1 to 9 (index L - 1):
// the worker gets 90 % ... 10 % of the wall-clock time.
constexpr uint32_t kLoadWorkMs[9] = {900, 800, 700, 600, 500, 400, 300, 200, 100};
constexpr uint32_t kLoadSleepMs[9] = {100, 200, 300, 400, 500, 600, 700, 800, 900};

// A damaged limit never indexes outside the tables: below 0 paces as 0 (no
// pacing), above 9 as 9.
int32_t ClampLoadLimit(int32_t limit);

// The clock of the pacing: tick in milliseconds (wraps at 2^32) and a
// sleep. Defaults to GetTickCount and Sleep.
struct tagPacingClock {
    std::function<uint32_t()> tick;
    std::function<void(uint32_t)> sleep;
};
tagPacingClock SystemPacingClock();

// One pacing step of a worker's progress report. `limit` is read anew after
// each sleep, so a limit changed from the menu (or `stop` set) ends the loop
// at the next slice. startTick is the start of the current work slice; it
// restarts after each sleep. Returns the milliseconds slept (at most one
// slice more than 2999).
uint32_t PaceWorker(std::atomic<uint32_t>& startTick, const std::function<int32_t()>& limit,
                    const std::atomic<bool>& stop, const tagPacingClock& clock);

}  // namespace zemcut
