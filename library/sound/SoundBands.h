#pragma once
// CSoundSpectrum: the two-channel spectrum the video view shows for
// sound-only files. The sound thread hands it every block it plays; the
// bands lag one block behind the sound. Qt-free.
//
// Threads: Update on the sound thread only; Band and HasBands from any
// thread without a lock (each value is one atomic double).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

class CWave;

// The spectrum of the sound thread's blocks, one block behind the sound.
// Qt-free; one object per view.
class CSoundSpectrum {
public:
    static constexpr int kBands = 32;
    static constexpr int kFftSize = 256;

    CSoundSpectrum();
    ~CSoundSpectrum();
    CSoundSpectrum(const CSoundSpectrum&) = delete;
    CSoundSpectrum& operator=(const CSoundSpectrum&) = delete;

    // Keeps this block and analyses the previous one (sound thread).
    void Update(int32_t channels, const int16_t* pcm, int32_t bytes);
    // false until the second block has been analysed.
    bool HasBands() const { return m_HasBands.load(std::memory_order_acquire); }
    // Band i of channel 0 (left) or 1 (right); any thread.
    double Band(int channel, int i) const;

private:
    void Analyse(int32_t channels, const int16_t* pcm, int32_t bytes);

    std::unique_ptr<CWave> m_Wave;
    std::unique_ptr<int16_t[]> m_Prev;  // the previous block
    int32_t m_PrevBytes = 0;
    int32_t m_PrevCapacity = 0;
    int32_t m_PrevChannels = 0;
    bool m_HavePrev = false;
    std::array<double, kFftSize> m_Re{};
    std::array<double, kFftSize> m_Im{};
    std::array<double, kFftSize> m_Mag{};
    std::array<std::atomic<double>, kBands> m_Left{};
    std::array<std::atomic<double>, kBands> m_Right{};
    std::atomic<bool> m_HasBands{false};
};
