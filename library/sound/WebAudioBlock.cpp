/*
 * Turns each piece of PCM into one 16-bit block in up to four steps: low-pass filter, format
 * conversion, peak measurement, then ADPCM coding or a plain copy. One data pointer and length run
 * through the steps, and a filter or conversion that is not needed leaves both as they are. The
 * filter and converter live on from call to call while the formats stay the same; the work buffers
 * grow but do not shrink.
 */
#include "WebAudioBlock.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kRates[6] = {48000, 44100, 32000, 22050, 11025, 8000};
// The low-pass before down-sampling: 2N + 1 taps.
constexpr int32_t kFilterN = 20;

// Largest absolute 16-bit sample of one channel (every `stride`-th from
// `first`); |-32768| counts as 32768.
int32_t PeakOf(const int16_t* samples, int64_t count, int first, int stride)
{
    int32_t peak = 0;
    for (int64_t i = first; i < count; i += stride) peak = std::max(peak, std::abs(static_cast<int32_t>(samples[i])));
    return peak;
}

}  // namespace

CWebAudioBlock::~CWebAudioBlock() { DropConverters(); }

int32_t CWebAudioBlock::RateOfIndex(int32_t rateIndex)
{
    return kRates[rateIndex >= 0 && rateIndex < 6 ? rateIndex : 0];
}

bool CWebAudioBlock::Accepts(int32_t rate, int32_t channels, int32_t bits)
{
    return rate > 0 && (channels == 1 || channels == 2) && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
}

void CWebAudioBlock::DropConverters()
{
    if (m_Filter != nullptr) m_Wave.DelFilter(m_Filter);
    if (m_Convert != nullptr) m_Wave.DelConvert(m_Convert);
    m_Filter = nullptr;
    m_Convert = nullptr;
}

void CWebAudioBlock::Reset()
{
    DropConverters();
    m_InRate = m_InChannels = m_InBits = 0;
    m_Out = {0, 0, false};
    m_Length = 0;
    m_PeakL = m_PeakR = 0;
}

uint8_t* CWebAudioBlock::Room(std::unique_ptr<uint8_t[]>* buffer, size_t* capacity, size_t bytes)
{
    // At least one byte, so an empty piece still gets a real buffer. Growing replaces the buffer
    // without copying its contents, so a pointer taken earlier, such as from Block(), is then
    // stale.
    bytes = std::max<size_t>(bytes, 1);
    if (bytes > *capacity) {
        buffer->reset(new uint8_t[bytes]);
        *capacity = bytes;
    }
    return buffer->get();
}

bool CWebAudioBlock::Encode(const void* pcm, int32_t bytes, int32_t rate, int32_t channels, int32_t bits,
                            const tagWebBlockFormat& out)
{
    if (pcm == nullptr || bytes < 0 || !Accepts(rate, channels, bits)) return false;
    if ((out.channels != 1 && out.channels != 2) || out.rate <= 0) return false;
    // A converter made for another web format would go on writing that
    // one's rate and channel count under the new flags.
    if (rate != m_InRate || channels != m_InChannels || bits != m_InBits || out.rate != m_Out.rate ||
        out.channels != m_Out.channels) {
        // The ADPCM flag is not compared: coding comes after both converters and reads the flag
        // from `out`, so switching it needs no new ones.
        DropConverters();
        m_InRate = rate;
        m_InChannels = channels;
        m_InBits = bits;
        m_Out = out;
    }
    if (out.rate != rate || out.channels != channels || bits != 16) {
        if (out.rate < rate && m_Filter == nullptr) {
            // Cuts at half the web rate, 11025 Hz for 22050, because anything higher would fold
            // back into the audible range once the rate drops. It therefore runs on the input
            // format, before the converter.
            m_Filter = m_Wave.SetFilter(channels, rate, bits, static_cast<double>(out.rate / 2), -1.0, kFilterN);
        }
        if (m_Convert == nullptr) m_Convert = m_Wave.SetConvert(channels, rate, bits, out.channels, out.rate, 16);
        if (m_Convert == nullptr) return false;
    }

    // Each step sizes its output from its input and the two formats: a
    // piece has no upper bound of its own (a slow-speed block is many
    // seconds of sound, a 384 kHz 32-bit input ten times the usual bytes).
    const uint8_t* data = static_cast<const uint8_t*>(pcm);
    int32_t length = bytes;
    if (m_Filter != nullptr) {
        uint8_t* filtered = Room(&m_FilterOut, &m_FilterCap, static_cast<size_t>(length));
        length = m_Wave.Filter(m_Filter, const_cast<uint8_t*>(data), filtered, length);
        data = filtered;
    }
    if (m_Convert != nullptr) {
        const int64_t frames = length / ((bits / 8) * channels);
        // 1024 frames from 48000 to 22050 give 470 after truncation, so 472 with the two spare
        // ones, or 1888 bytes in stereo. The 64-bit product keeps long pieces from overflowing.
        const int64_t outFrames = frames * out.rate / rate + 2;
        uint8_t* converted = Room(&m_ConvertOut, &m_ConvertCap, static_cast<size_t>(outFrames * out.channels * 2));
        length = m_Wave.Convert(m_Convert, const_cast<uint8_t*>(data), converted, length);
        data = converted;
    }

    const int16_t* samples = reinterpret_cast<const int16_t*>(data);
    const int64_t sampleCount = length / 2;
    if (sampleCount < out.channels) {
        m_PeakL = m_PeakR = 0;
    } else if (out.channels == 1) {
        m_PeakL = PeakOf(samples, sampleCount, 0, 1);
        m_PeakR = 0;
    } else {
        m_PeakL = PeakOf(samples, sampleCount, 0, 2);
        m_PeakR = PeakOf(samples, sampleCount, 1, 2);
    }

    // ADPCM takes a quarter of the 16-bit bytes plus 4 a channel: 4096 stereo bytes need 1032.
    const int32_t blockLength = out.adpcm ? length / 4 + 4 * out.channels : length;
    uint8_t* block = Room(&m_Block, &m_BlockCap, static_cast<size_t>(blockLength));
    if (out.adpcm) {
        m_Length = m_Coder.Encode(data, length, out.channels, block);
    } else {
        std::memcpy(block, data, static_cast<size_t>(length));
        m_Length = length;
    }
    // Stored last, once block, length and peaks are in place. 254 goes to 255 and 255 to 1, so
    // Encode never yields the initial 0. Load and store are separate steps, which relies on the
    // owner serialising the calls.
    m_BlockNo = m_BlockNo.load() % 255 + 1;
    return true;
}
