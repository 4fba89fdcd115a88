#pragma once
// One playback stream's sound on its way into the system-sound mix. Its
// blocks arrive unaligned and in bursts, so the stream joins the mix once
// `prime` samples wait, and waits so again after running dry; what it
// holds beyond `most` is dropped from the front. The waiting adds delay
// that the bursts no longer need once they are over: when the least the
// queue held after a mix stays above `keep` for a whole window of ticks,
// the excess is dropped, so the stream comes back to the clock instead of
// keeping every delay it ever had.
//
// Not locked: the capture's own thread pushes and mixes.

#include <algorithm>
#include <cstddef>
#include <deque>

class CSystemAudioQueue {
public:
    // Sizes in samples (frames x channels).
    CSystemAudioQueue(size_t prime, size_t most, size_t keep, int windowTicks)
        : m_Prime(prime), m_Most(most), m_Keep(keep), m_WindowTicks(windowTicks)
    {
    }

    // `data` NULL: a hole of `count` samples of silence.
    void Push(const float* data, size_t count)
    {
        if (data)
            m_Queue.insert(m_Queue.end(), data, data + count);
        else
            m_Queue.insert(m_Queue.end(), count, 0.0f);
        if (m_Queue.size() > m_Most)
            m_Queue.erase(m_Queue.begin(), m_Queue.begin() + static_cast<std::ptrdiff_t>(m_Queue.size() - m_Most));
    }

    // A stream that ended: what it holds is mixed as soon as it is due.
    void Release() { m_Primed = true; }

    // Adds up to `samples` of the queue to `mix`.
    void MixInto(float* mix, size_t samples)
    {
        if (!m_Primed && m_Queue.size() >= m_Prime) m_Primed = true;
        if (!m_Primed) return;
        const size_t n = std::min(samples, m_Queue.size());
        for (size_t i = 0; i < n; ++i) mix[i] += m_Queue[i];
        m_Queue.erase(m_Queue.begin(), m_Queue.begin() + static_cast<std::ptrdiff_t>(n));
        if (m_Queue.empty()) {
            // Ran dry: it waits for a full queue again (the window starts anew).
            m_Primed = false;
            m_Floor = 0;
            m_Ticks = 0;
            return;
        }
        m_Floor = m_Ticks == 0 ? m_Queue.size() : std::min(m_Floor, m_Queue.size());
        if (++m_Ticks < m_WindowTicks) return;
        if (m_Floor > m_Keep) {
            const size_t drop = m_Floor - m_Keep;
            m_Queue.erase(m_Queue.begin(), m_Queue.begin() + static_cast<std::ptrdiff_t>(drop));
            m_Dropped += drop;
        }
        m_Ticks = 0;
    }

    size_t Queued() const { return m_Queue.size(); }
    bool Empty() const { return m_Queue.empty(); }
    // Samples dropped to take a delay back.
    size_t Dropped() const { return m_Dropped; }

private:
    std::deque<float> m_Queue;
    size_t m_Prime, m_Most, m_Keep;
    int m_WindowTicks;
    bool m_Primed = false;
    size_t m_Floor = 0;
    int m_Ticks = 0;
    size_t m_Dropped = 0;
};
