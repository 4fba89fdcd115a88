#pragma once
// One playback stream's sound on its way into the system-sound mix, placed
// on the capture's clock: a timeline of frames counted from the capture's
// start, on which the mix has gone as far as `mixed`.
//
// A block's last frame was captured at the latest as it came, so a stream
// that starts, or starts again after the mix went past it, has its block
// end where the clock stood at its arrival (never before what was mixed
// already); the blocks after it follow on without a gap. Where the server
// tells when a block was captured, that time places it instead, and a
// pause in the stream's sound (its capture jumps ahead) stays a pause. A block that would end
// beyond the clock shows that the stream was placed late (its first block
// came slowly, or its clock runs ahead of ours): the excess is taken back
// from what waits, so the stream keeps to the clock instead of keeping
// every delay it ever had.
//
// The mix goes as far as every live stream has sound, never past the clock
// and never more than a short wait behind it (CSystemAudioBound): sound is mixed
// the moment it comes, with no wait added before it, and a stream that has
// nothing by then is silent there. A stream that gave sound within the
// longer `hold` is waited for that long: its server may deliver late under
// load, and the sound it then brings is not silence put in nor sound left
// out, but lies where it was captured.
//
// Not locked: the capture's own thread pushes and mixes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>

class CSystemAudioQueue {
public:
    // `most`: the frames it may hold; beyond them the oldest are dropped.
    CSystemAudioQueue(int32_t channels, int64_t most) : m_Channels(channels), m_Most(most) {}

    // `frames` frames came with the clock at `now`; `data` NULL: a hole
    // of silence. `captured`: where the server says the block's first frame
    // was captured on the clock, or below 0 when it does not say.
    void Push(const float* data, int64_t frames, int64_t now, int64_t mixed, int64_t captured = -1)
    {
        if (frames <= 0) return;
        m_Arrived = now;
        const bool timed = captured >= 0;
        const int64_t start = timed ? std::min(captured, now - frames) : now - frames;
        // A pause only shows in the capture times; without them, a stream
        // the mix waited for goes on where it was.
        const bool paused = timed && m_Placed && m_Queue.empty() && start > m_End + m_Jitter;
        if (!m_Placed || paused || (m_Queue.empty() && m_End < mixed)) {
            m_End = std::max(mixed, start);
            m_Placed = true;
        }
        const auto count = static_cast<size_t>(frames) * static_cast<size_t>(m_Channels);
        if (data)
            m_Queue.insert(m_Queue.end(), data, data + count);
        else
            m_Queue.insert(m_Queue.end(), count, 0.0f);
        m_End += frames;
        if (m_End > now) {
            // Placed late: the frames that wait move back onto the clock.
            const int64_t back = std::min(m_End - now, Queued());
            Erase(back);
            m_End -= back;
            m_Dropped += back;
        }
        if (Queued() > m_Most) Erase(Queued() - m_Most);
    }

    // A stream that ended: it no longer holds the mix back, and what it
    // holds is mixed when it is due.
    void Release() { m_Released = true; }

    // How far the mix may go for this stream with the clock at `now`,
    // going at least to `least` whatever it holds, or to `now - hold`
    // while its last block came no longer than `hold` ago.
    int64_t Bound(int64_t now, int64_t least, int64_t hold = 0) const
    {
        if (m_Released) return now;
        if (!m_Placed) return least;
        const int64_t lowest = now - m_Arrived <= hold ? std::min(least, now - hold) : least;
        return std::clamp(m_End, lowest, now);
    }

    // How far apart the server's capture times of two blocks in a row may
    // lie from their count before it is a pause.
    void SetJitter(int64_t frames) { m_Jitter = frames; }

    // Adds what lies in [from, to) of the timeline to `mix` (which starts
    // at `from`) and lets it go; what lies before `from` is dropped.
    void MixInto(float* mix, int64_t from, int64_t to)
    {
        int64_t head = m_End - Queued();
        if (head < from) {
            const int64_t stale = std::min(from - head, Queued());
            Erase(stale);
            head += stale;
        }
        const int64_t n = std::min(m_End, to) - head;
        if (n <= 0) return;
        const auto count = static_cast<size_t>(n) * static_cast<size_t>(m_Channels);
        float* out = mix + static_cast<size_t>(head - from) * static_cast<size_t>(m_Channels);
        for (size_t i = 0; i < count; ++i) out[i] += m_Queue[i];
        m_Queue.erase(m_Queue.begin(), m_Queue.begin() + static_cast<std::ptrdiff_t>(count));
    }

    // Frames waiting.
    int64_t Queued() const { return static_cast<int64_t>(m_Queue.size()) / m_Channels; }
    bool Empty() const { return m_Queue.empty(); }
    // Frames taken back to keep the stream on the clock.
    int64_t Dropped() const { return m_Dropped; }

private:
    void Erase(int64_t frames)
    {
        m_Queue.erase(m_Queue.begin(), m_Queue.begin() + static_cast<std::ptrdiff_t>(frames * m_Channels));
    }

    std::deque<float> m_Queue;
    int32_t m_Channels;
    int64_t m_Most;
    int64_t m_End = 0;      // where the frame after the last one waiting lies
    int64_t m_Arrived = 0;  // the clock at the last block
    int64_t m_Jitter = 0;
    bool m_Placed = false;
    bool m_Released = false;
    int64_t m_Dropped = 0;
};

// How far the mix goes with the clock at `now`: as far as every live stream
// has sound, never past the clock, never more than `lag` behind it. The
// wait is counted on the mix's own ticks (`lastTick` is where the clock
// stood at the last one, `tick` their interval): after a stall of the
// whole process the streams' blocks of the stall are still to be read, and
// are not silence. With no stream at all the mix stays behind as well, so
// that a stream's first block still finds its place.
class CSystemAudioBound {
public:
    CSystemAudioBound(int64_t now, int64_t lastTick, int64_t tick, int64_t lag, int64_t hold = 0)
        : m_Now(now), m_Least(std::min(now, lastTick + tick) - lag), m_Hold(hold), m_End(now)
    {
    }
    void Add(const CSystemAudioQueue& q)
    {
        m_End = std::min(m_End, q.Bound(m_Now, m_Least, m_Hold));
        m_Any = true;
    }
    int64_t End() const { return m_Any ? m_End : m_Least; }

private:
    int64_t m_Now, m_Least, m_Hold, m_End;
    bool m_Any = false;
};
