/*
 * Keeps the newest block of the player's sound in the web format and builds the bytes that answer
 * a page's request for it. PutSound encodes a block under the mutex and wakes the waiting
 * requests; Reply sleeps on the condition variable until the block number differs from the one the
 * page named, then copies the block out. SetAudioFormat changes the shared format and drops the
 * block under the same mutex, so a reply's flags match its data.
 */
#include "WebAudio.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "PlayerState.h"
#include "Sound.h"

namespace zemplayer {

namespace {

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
    // Text without digits, such as D=abc, still counts as a value and reads as 0.
    if (length == 0) return false;
    const std::string text(at, length);
    *value = std::strtoll(text.c_str(), nullptr, 10);
    return true;
}

// Block number 0 marks a reply without a block. The braces build the string from two chars, since
// a C string would end at the leading zero byte.
std::string TwoBytes(int flags) { return std::string{'\0', static_cast<char>(flags)}; }

}  // namespace

CWebAudio::CWebAudio() = default;

CWebAudio::~CWebAudio() = default;

int CWebAudio::RateIndexOf(uint8_t settings)
{
    const int index = settings & 7;
    return index < 6 ? index : 0;
}

int CWebAudio::RateOfIndex(int rateIndex) { return CWebAudioBlock::RateOfIndex(rateIndex); }

int CWebAudio::IndexOfRate(int rate)
{
    for (int i = 0; i < 6; i++) {
        if (RateOfIndex(i) == rate) return i;
    }
    return 0;
}

void CWebAudio::SetAudioParam(uint8_t settings)
{
    SetAudioFormat(RateOfIndex(RateIndexOf(settings)), (settings & 0x40) != 0 ? 1 : 2, (settings & 0x80) != 0);
}

void CWebAudio::SetAudioFormat(int rate, int channels, bool adpcm)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const int index = IndexOfRate(rate);
    PlayerState().m_WebAudioFormat.rateIndex = index;
    // The rate is taken back from the index, so a rate outside the table is stored as index 0 with
    // index 0's rate and the two agree.
    PlayerState().m_WebAudioFormat.rate = RateOfIndex(index);
    PlayerState().m_WebAudioFormat.channels = channels == 1 ? 1 : 2;
    PlayerState().m_WebAudioFormat.adpcm = adpcm ? 1 : 0;
    // The converters follow the source and web formats: made again for the
    // next block.
    m_Encoder.Reset();
}

void CWebAudio::SoundSink(void* user, const uint8_t* data, int32_t bytes, int32_t rate, int32_t channels, int32_t bits)
{
    static_cast<CWebAudio*>(user)->PutSound(data, bytes, rate, channels, bits);
}

bool CWebAudio::PutSound(const void* pcm, int32_t bytes, int32_t rate, int32_t channels, int32_t bits)
{
    if (pcm == nullptr || bytes < 0 || rate <= 0 || (channels != 1 && channels != 2) || (bits != 8 && bits != 16)) {
        return true;
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    const tagWebBlockFormat out{PlayerState().m_WebAudioFormat.rate, PlayerState().m_WebAudioFormat.channels,
                                PlayerState().m_WebAudioFormat.adpcm != 0};
    m_Encoder.Encode(pcm, bytes, rate, channels, bits, out);
    // Several requests may be waiting, and each checks the block number for itself.
    m_NewBlock.notify_all();
    return true;
}

std::string CWebAudio::Reply(const char* query)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (PlayerState().m_WebAudioRunning.load() == 0)
        return TwoBytes(PlayerState().m_WebAudioFormat.rateIndex | kFlagOff);
    int64_t threshold = 0;
    int64_t d = 0;
    if (QueryValue(query, &d)) {
        // D packs two numbers: 1290 = 5 x 256 + 10 means last block 10 and 5 percent, a threshold
        // of 1638. Negative or huge values are clamped to 0 or 100 percent.
        const int32_t last = static_cast<int32_t>(d & 255);
        const int64_t percent = std::clamp<int64_t>(d >> 8, 0, 100);
        threshold = percent * 32768 / 100;
        // The wait ends with the next block or the deadline; PutSound wakes
        // it, and the mutex is free meanwhile.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        // Compared for difference, not order, because the number goes from 255 back to 1.
        if (!m_NewBlock.wait_until(lock, deadline, [&] { return m_Encoder.GetBlockNo() != last; })) {
            return TwoBytes(PlayerState().m_WebAudioFormat.rateIndex);
        }
    }
    const int rateIndex = PlayerState().m_WebAudioFormat.rateIndex;
    const int32_t length = m_Encoder.Length();
    if (length == 0) return TwoBytes(rateIndex);
    int flags = rateIndex;
    if (PlayerState().m_WebAudioFormat.adpcm != 0) flags |= kFlagAdpcm;
    if (PlayerState().m_WebAudioFormat.channels == 1) flags |= kFlagMono;
    // The page's mono right level is the left one.
    const int32_t peakL = m_Encoder.PeakL();
    const int32_t peakR = PlayerState().m_WebAudioFormat.channels == 1 ? peakL : m_Encoder.PeakR();
    // Both peaks must be at or below the threshold; without D it is 0, so only a block with zero
    // peaks is silent.
    const bool silent = peakL <= threshold && peakR <= threshold;
    if (silent) flags |= kFlagSilent;
    std::string body(kHeaderBytes + (silent ? 0 : length), '\0');
    body[0] = static_cast<char>(m_Encoder.GetBlockNo());
    body[1] = static_cast<char>(flags);
    const int32_t peaks[2] = {peakL, peakR};
    // A peak of 32768 goes out as the bytes 0x00, 0x80, so the reader must take it as unsigned.
    for (int i = 0; i < 2; i++) {
        body[2 + i * 2] = static_cast<char>(peaks[i] & 0xFF);
        body[3 + i * 2] = static_cast<char>(peaks[i] >> 8);
    }
    if (!silent) std::memcpy(body.data() + kHeaderBytes, m_Encoder.Block(), static_cast<size_t>(length));
    return body;
}

}  // namespace zemplayer
