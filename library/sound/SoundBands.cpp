/*
 * Turns blocks of 16-bit sound into 32 magnitudes per side for display. Update analyses the block
 * it stored last time, then stores the new one. Analyse runs 256-frame transforms over a block,
 * keeps each bin's peak and publishes the doubled values as atomics, which Band reads without a
 * lock.
 */
#include "SoundBands.h"

#include <cmath>
#include <cstring>

#include "Wave.h"

CSoundSpectrum::CSoundSpectrum()
{
    for (auto& v : m_Left) v.store(0.0, std::memory_order_relaxed);
    for (auto& v : m_Right) v.store(0.0, std::memory_order_relaxed);
}

CSoundSpectrum::~CSoundSpectrum() = default;

double CSoundSpectrum::Band(int channel, int i) const
{
    // An index out of range gives 0; a channel other than 0 reads the right side.
    if (i < 0 || i >= kBands) return 0.0;
    const auto& bands = channel == 0 ? m_Left : m_Right;
    return bands[static_cast<size_t>(i)].load(std::memory_order_relaxed);
}

void CSoundSpectrum::Update(int32_t channels, const int16_t* pcm, int32_t bytes)
{
    if (!m_Wave) m_Wave = std::make_unique<CWave>();
    if (m_HavePrev) Analyse(m_PrevChannels, m_Prev.get(), m_PrevBytes);

    // The block is kept as it came; the next call analyses it, so the bars
    // follow the sound one block late (as the output buffer plays it).
    const int32_t keep = (pcm && bytes > 0) ? bytes : 0;
    if (keep > m_PrevCapacity) {
        // The capacity counts bytes but the array holds samples, so odd lengths round up: 5 bytes
        // take 3.
        m_Prev = std::make_unique<int16_t[]>(static_cast<size_t>(keep + 1) / 2);
        m_PrevCapacity = keep;
    }
    if (keep > 0) std::memcpy(m_Prev.get(), pcm, static_cast<size_t>(keep));
    m_PrevBytes = keep;
    m_PrevChannels = channels;
    m_HavePrev = true;
}

void CSoundSpectrum::Analyse(int32_t channels, const int16_t* pcm, int32_t bytes)
{
    m_HasBands.store(true, std::memory_order_release);
    if (channels < 1) return;
    // Whole windows only: 4096 stereo bytes give 4 runs, and a rest under 256 frames is left out.
    const int32_t runs = bytes / channels / (kFftSize * 2);
    for (int32_t c = 0; c < channels; ++c) {
        m_Mag.fill(0.0);
        for (int32_t run = 0; run < runs; ++run) {
            const int16_t* base = pcm + static_cast<size_t>(run) * kFftSize * static_cast<size_t>(channels) + c;
            for (int n = 0; n < kFftSize; ++n) {
                m_Re[static_cast<size_t>(n)] = base[static_cast<size_t>(n) * static_cast<size_t>(channels)] / 32768.0;
                m_Im[static_cast<size_t>(n)] = 0.0;
            }
            m_Wave->fft(m_Re.data(), m_Im.data(), 8, -1);
            for (size_t n = 0; n < kFftSize; ++n) {
                const double re = m_Re[n] / kFftSize;
                const double im = m_Im[n] / kFftSize;
                const double mag = std::sqrt(re * re + im * im);
                if (mag > m_Mag[n]) m_Mag[n] = mag;
            }
        }
        auto& bands = c == 0 ? m_Left : m_Right;
        // A real tone splits its amplitude between a bin and its mirror, hence the factor 2: a
        // sine of 0.5 centred on a bin shows 0.5.
        for (size_t i = 0; i < kBands; ++i) bands[i].store(2.0 * m_Mag[i], std::memory_order_relaxed);
    }
}
