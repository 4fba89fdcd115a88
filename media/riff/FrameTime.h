#pragma once
// Frame times. Which picture is on screen at a time, for pictures at a
// constant rate:
// picture k covers [k / rate, (k + 1) / rate). The container's seek, the
// converter's picture clock and re-timing, and through the seek every
// still, place pictures by these two functions, so that every reader shows
// the same picture at the same time.
//
// A time up to kFrameTimeSlackSec before a picture's start counts as that
// start: k / rate computed in floating point, a time converted from
// another time base or a sum of frame times can land a hair before the
// boundary it means. The slack is far below any frame time or any time a
// user types (milliseconds), so a time 1 ms before a boundary still shows
// the picture before it. The platform reader drops pictures that end at or
// before the asked time plus the same microsecond.
#include <cmath>
#include <cstdint>

constexpr double kFrameTimeSlackSec = 1e-6;

// Index of the picture on screen at `seconds` (negative before 0); rate > 0.
inline int64_t FrameAtTime(double seconds, double rate)
{
    const double k = std::floor((seconds + kFrameTimeSlackSec) * rate);
    if (!(k > -9e15)) return static_cast<int64_t>(-9e15);
    return k < 9e15 ? static_cast<int64_t>(k) : static_cast<int64_t>(9e15);
}

// How many pictures (from picture 0) come on screen before `seconds`: those
// whose start, slack included, lies before it. The count of output frames
// due before a picture that starts at `seconds`; rate > 0.
inline int64_t FramesBeforeTime(double seconds, double rate)
{
    const double n = std::ceil((seconds - kFrameTimeSlackSec) * rate);
    if (!(n > 0)) return 0;
    return n < 9e15 ? static_cast<int64_t>(n) : static_cast<int64_t>(9e15);
}

// Rates a ZEM file can state: the frame time in whole microseconds (the
// main header, at least 1) and in 100 ns units (the stream header's scale,
// 32 bits, so at most about 429 s).
inline bool ZemFrameRateFits(double fps)
{
    return fps > 0 && std::isfinite(fps) && 1000000.0 / fps >= 1.0 && 10000000.0 / fps <= 4294967295.0;
}
