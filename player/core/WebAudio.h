#pragma once
// CWebAudio: the player's sound for the listening page. While the output
// device is the web page, the sound thread hands every block it would play
// to PutSound; the newest block, turned into the web format (16-bit PCM at
// the web rate and channel count, optionally ZE-ADPCM), is what the page gets
// from GET "/wavdata.wav". There is no queue: a block the page did not fetch
// in time is replaced by the next one, so a slow page never holds up the
// sound thread.
//
// Block reply layout (little-endian): u8 block number (1 to 255), u8 flags
// (bits 0-3 rate index, 0x20 silent: no data follows, 0x40 mono, 0x80
// ZE-ADPCM), u16 left peak, u16 right peak (0 to 32768), then the data.
// Two-byte replies {0, rate index} say that no newer block came in time (or
// there is none); {0, rate index | 0x10} that the sound is not on the web page.
//
// Threads: PutSound on the sound thread, SetAudioParam on a settings thread,
// Reply on the HTTP connection threads, several at once; the audio mutex
// guards the block, the source format, the coder state and the converters.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "WebAudioBlock.h"

namespace zemplayer {

// The web format, process-wide: written by the settings and the controller,
// read without the audio mutex by the replies.
struct tagWebAudioParam {
    std::atomic<int32_t> rateIndex{1};
    std::atomic<int32_t> rate{44100};
    std::atomic<int32_t> channels{2};
    std::atomic<int32_t> bits{16};
    std::atomic<int32_t> adpcm{1};
};

class CWebAudio {
public:
    static constexpr uint8_t kFlagOff = 0x10;
    static constexpr uint8_t kFlagSilent = 0x20;
    static constexpr uint8_t kFlagMono = 0x40;
    static constexpr uint8_t kFlagAdpcm = 0x80;
    static constexpr int kHeaderBytes = 6;
    // How long a request naming the current block waits for the next one.
    static constexpr int kWaitMs = 500;

    CWebAudio();
    ~CWebAudio();
    CWebAudio(const CWebAudio&) = delete;
    CWebAudio& operator=(const CWebAudio&) = delete;

    // The rate index of a settings byte (bits 0-2; 6 and 7 count as 0) and
    // its rate.
    static int RateIndexOf(uint8_t settings);
    static int RateOfIndex(int rateIndex);
    // The index of a table rate; 0 (48 kHz) for a rate outside the table.
    static int IndexOfRate(int rate);

    // Takes the web format of a settings byte (rate index in bits 0-2, mono
    // on bit 6, ZE-ADPCM on bit 7), drops the current block and makes the
    // converters again for the next block.
    void SetAudioParam(uint8_t settings);
    // The same from the parts (rate from the table; channels 1 or 2).
    void SetAudioFormat(int rate, int channels, bool adpcm);

    // Stores one block of interleaved PCM (8-bit unsigned or 16-bit signed,
    // 1 or 2 channels) as the newest. Returns true.
    bool PutSound(const void* pcm, int32_t bytes, int32_t rate, int32_t channels, int32_t bits);
    // The web sound sink of CSound (SetWebSoundSink); `user` is the CWebAudio.
    static void SoundSink(void* user, const uint8_t* data, int32_t bytes, int32_t rate, int32_t channels, int32_t bits);

    // The body of the reply to a "/wavdata.wav" request with this query
    // (NULL = none). D=<last block number + 256 x silence threshold percent>
    // makes the request wait for a block newer than `last`.
    std::string Reply(const char* query);

    // The number of the newest block (0 before the first).
    int GetBlockNo() const { return m_Encoder.GetBlockNo(); }

private:
    // Guards m_Encoder, and PlayerState().m_WebAudioFormat where SetAudioFormat writes it
    // and PutSound and Reply read it; m_NewBlock waits on it.
    std::mutex m_Mutex;
    std::condition_variable m_NewBlock;
    // The block, its peaks, number, coder and converters.
    CWebAudioBlock m_Encoder;
};

}  // namespace zemplayer
