/*
 * Turns the player's sound into numbered blocks that web clients poll for. PutSound filters and
 * converts each incoming block to the web format, measures its peaks, encodes it if asked and
 * stores it as the current block; Reply waits for a block the client does not have yet and sends
 * it behind a small header. One mutex guards the formats, converters and block, and a condition
 * variable wakes the waiting replies. Just the latest block is kept, so a slow client misses some.
 * Changing the format discards the converters and the block, and the next PutSound builds them
 * anew.
 */
#include "WebAudio.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "Sound.h"

tagWebAudioParam g_WebAudioFormat;

namespace {

// The position in this table is the rate index used in the settings byte and in the reply flags,
// so the order must not change.
constexpr int kRates[6] = {48000, 44100, 32000, 22050, 11025, 8000};
// The low-pass before down-sampling: 2N + 1 taps.
constexpr int kFilterN = 20;
constexpr const char* kQueryKey = "D=";
constexpr size_t kMaxValueChars = 127;

// The value of the first "D=" of the query as a 64-bit integer; false when
// there is none (no key, or nothing after it). Digits beyond 64 bits
// saturate.
bool QueryValue(const char* query, int64_t* value)
{
    if (query == nullptr) return false;
    const char* at = std::strstr(query, kQueryKey);
    if (at == nullptr) return false;
    at += std::strlen(kQueryKey);
    size_t length = 0;
    while (at[length] != '\0' && at[length] != '&' && length < kMaxValueChars) length++;
    if (length == 0) return false;
    const std::string text(at, length);
    *value = std::strtoll(text.c_str(), nullptr, 10);
    return true;
}

// Largest absolute 16-bit sample of one channel (every `stride`-th from
// `first`); |-32768| counts as 32768.
int32_t PeakOf(const int16_t* samples, int64_t count, int first, int stride)
{
    int32_t peak = 0;
    for (int64_t i = first; i < count; i += stride) peak = std::max(peak, std::abs(static_cast<int32_t>(samples[i])));
    return peak;
}

// A short reply without sound. Its first byte, 0, cannot be mistaken for a block number, as
// PutSound hands out 1 to 255.
std::string TwoBytes(int flags) { return std::string{'\0', static_cast<char>(flags)}; }

}  // namespace

CWebAudio::CWebAudio() = default;

CWebAudio::~CWebAudio() { DropConverters(); }

int CWebAudio::RateIndexOf(uint8_t settings)
{
    const int index = settings & 7;
    return index < 6 ? index : 0;
}

int CWebAudio::RateOfIndex(int rateIndex) { return kRates[rateIndex >= 0 && rateIndex < 6 ? rateIndex : 0]; }

int CWebAudio::IndexOfRate(int rate)
{
    for (int i = 0; i < 6; i++) {
        if (kRates[i] == rate) return i;
    }
    return 0;
}

// Bits 0 to 2 hold the rate index, 0x40 means mono and 0x80 ADPCM: 0xC1 gives 44100 Hz, mono,
// ADPCM.
void CWebAudio::SetAudioParam(uint8_t settings)
{
    SetAudioFormat(RateOfIndex(RateIndexOf(settings)), (settings & 0x40) != 0 ? 1 : 2, (settings & 0x80) != 0);
}

void CWebAudio::SetAudioFormat(int rate, int channels, bool adpcm)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const int index = IndexOfRate(rate);
    g_WebAudioFormat.rateIndex = index;
    g_WebAudioFormat.rate = kRates[index];
    g_WebAudioFormat.channels = channels == 1 ? 1 : 2;
    g_WebAudioFormat.adpcm = adpcm ? 1 : 0;
    // The converters follow the source and web formats: made again for the
    // next block.
    m_SrcRate = m_SrcChannels = m_SrcBits = 0;
    DropConverters();
    // With no block left, Reply sends the short form until the next PutSound, so old data never
    // goes out under the new format's flags.
    m_Block.reset();
    m_Length = 0;
}

void CWebAudio::DropConverters()
{
    if (m_Filter != nullptr) m_Wave.DelFilter(m_Filter);
    if (m_Convert != nullptr) m_Wave.DelConvert(m_Convert);
    m_Filter = nullptr;
    m_Convert = nullptr;
}

// Grows the buffer when needed and never shrinks it. Growing loses the contents and invalidates
// pointers from earlier calls, which is why filter and converter have a buffer each.
uint8_t* CWebAudio::Room(std::unique_ptr<uint8_t[]>* buffer, size_t* capacity, size_t bytes)
{
    if (bytes > *capacity) {
        buffer->reset(new uint8_t[bytes]);
        *capacity = bytes;
    }
    return buffer->get();
}

void CWebAudio::SoundSink(void* user, const uint8_t* data, int32_t bytes, int32_t rate, int32_t channels, int32_t bits)
{
    static_cast<CWebAudio*>(user)->PutSound(data, bytes, rate, channels, bits);
}

bool CWebAudio::PutSound(const void* pcm, int32_t bytes, int32_t rate, int32_t channels, int32_t bits)
{
    // Unusable input is dropped but still answered with true, and the current block stays.
    if (pcm == nullptr || bytes < 0 || rate <= 0 || (channels != 1 && channels != 2) || (bits != 8 && bits != 16)) {
        return true;
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (rate != m_SrcRate || channels != m_SrcChannels || bits != m_SrcBits) {
        DropConverters();
        m_SrcRate = rate;
        m_SrcChannels = channels;
        m_SrcBits = bits;
    }
    const int32_t webRate = g_WebAudioFormat.rate;
    const int32_t webChannels = g_WebAudioFormat.channels;
    const bool adpcm = g_WebAudioFormat.adpcm != 0;
    if (webRate != rate || webChannels != channels || bits != 16) {
        if (webRate < rate && m_Filter == nullptr) {
            // The cut-off is half the target rate, to keep higher tones from aliasing: 48000 to
            // 22050 Hz cuts at 11025 Hz. It must run before the conversion.
            m_Filter = m_Wave.SetFilter(channels, rate, bits, static_cast<double>(webRate / 2), -1.0, kFilterN);
        }
        if (m_Convert == nullptr) m_Convert = m_Wave.SetConvert(channels, rate, bits, webChannels, webRate, 16);
    }

    // Each step sizes its output from its input: the sound thread's blocks
    // have no upper bound of their own.
    uint8_t* data = static_cast<uint8_t*>(const_cast<void*>(pcm));
    int32_t length = bytes;
    if (m_Filter != nullptr) {
        uint8_t* out = Room(&m_FilterOut, &m_FilterCap, static_cast<size_t>(length));
        length = m_Wave.Filter(m_Filter, data, out, length);
        data = out;
    }
    if (m_Convert != nullptr) {
        const int64_t frames = length / ((bits / 8) * channels);
        // 960 frames from 48000 to 44100 Hz give 882, plus 2 spare, so 884 frames or 3536 bytes in
        // stereo. The 64-bit product keeps long blocks from overflowing.
        const int64_t outFrames = frames * webRate / rate + 2;
        uint8_t* out = Room(&m_ConvertOut, &m_ConvertCap, static_cast<size_t>(outFrames * webChannels * 2));
        length = m_Wave.Convert(m_Convert, data, out, length);
        data = out;
    }

    const int16_t* samples = reinterpret_cast<const int16_t*>(data);
    const int64_t sampleCount = length / 2;
    if (sampleCount < webChannels) {
        m_PeakL = m_PeakR = 0;
    } else if (webChannels == 1) {
        m_PeakL = m_PeakR = PeakOf(samples, sampleCount, 0, 1);
    } else {
        m_PeakL = PeakOf(samples, sampleCount, 0, 2);
        m_PeakR = PeakOf(samples, sampleCount, 1, 2);
    }

    // ADPCM takes a quarter of the 16-bit size plus 4 bytes per channel: 3528 stereo bytes become
    // 890.
    const int32_t blockLength = adpcm ? length / 4 + 4 * webChannels : length;
    if (blockLength != m_Length || m_Block == nullptr) m_Block.reset(new uint8_t[std::max(blockLength, 1)]);
    m_Length = blockLength;
    if (adpcm) {
        m_Encoder.Encode(data, length, webChannels, m_Block.get());
    } else {
        std::memcpy(m_Block.get(), data, static_cast<size_t>(length));
    }
    // Numbers run from 1 to 255 and then return to 1, skipping 0.
    const int32_t next = m_BlockNo.load() % 255 + 1;
    m_BlockNo = next;
    m_NewBlock.notify_all();
    return true;
}

std::string CWebAudio::Reply(const char* query)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (g_WebAudioRunning.load() == 0) return TwoBytes(g_WebAudioFormat.rateIndex | kFlagOff);
    int64_t threshold = 0;
    int64_t d = 0;
    if (QueryValue(query, &d)) {
        // The low eight bits are the last block the client got, the rest a silence threshold in
        // percent: D=1290 is 5 x 256 + 10, so block 10 and 5 %, a peak of 1638.
        const int32_t last = static_cast<int32_t>(d & 255);
        const int64_t percent = std::clamp<int64_t>(d >> 8, 0, 100);
        threshold = percent * 32768 / 100;
        // The wait ends with the next block or the deadline; PutSound wakes
        // it, and the mutex is free meanwhile.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        // Tested for difference, not order, because the numbers wrap. A client that is already
        // behind gets its answer without waiting.
        if (!m_NewBlock.wait_until(lock, deadline, [&] { return m_BlockNo.load() != last; })) {
            return TwoBytes(g_WebAudioFormat.rateIndex);
        }
    }
    // Read after the wait, since SetAudioFormat may have changed it while the mutex was free.
    const int rateIndex = g_WebAudioFormat.rateIndex;
    if (m_Length == 0) return TwoBytes(rateIndex);
    int flags = rateIndex;
    if (g_WebAudioFormat.adpcm != 0) flags |= kFlagAdpcm;
    if (g_WebAudioFormat.channels == 1) flags |= kFlagMono;
    // Both channels must stay within the threshold. Without a D value it is 0, so only a block of
    // pure zeros counts as silent and goes out as a header alone.
    const bool silent = m_PeakL <= threshold && m_PeakR <= threshold;
    if (silent) flags |= kFlagSilent;
    std::string body(kHeaderBytes + (silent ? 0 : m_Length), '\0');
    body[0] = static_cast<char>(m_BlockNo.load());
    body[1] = static_cast<char>(flags);
    const int32_t peaks[2] = {m_PeakL, m_PeakR};
    for (int i = 0; i < 2; i++) {
        // Low byte first. A peak of 32768 becomes 0x00 0x80, so the reader must take it as
        // unsigned.
        body[2 + i * 2] = static_cast<char>(peaks[i] & 0xFF);
        body[3 + i * 2] = static_cast<char>(peaks[i] >> 8);
    }
    if (!silent) std::memcpy(body.data() + kHeaderBytes, m_Block.get(), static_cast<size_t>(m_Length));
    return body;
}
