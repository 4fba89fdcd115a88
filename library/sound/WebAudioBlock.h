#pragma once
// CWebAudioBlock: one stream of PCM turned into web-audio blocks, shared by
// the player's listening page and Screnvo's live sound channels. Each call
// of Encode takes one piece of interleaved PCM and makes it the newest
// block: low-pass filtered when the web rate is lower, converted to the web
// rate and channel count at 16 bits, its two peaks measured, and optionally
// ZE-ADPCM coded. The filter and converter follow the input and web formats
// and are made again when either changes.
//
// Not locked: the owner serialises Encode, Reset and the readers of the
// block. The block number alone is atomic, so a waiting reply may watch it
// without the owner's lock.

#include <atomic>
#include <cstdint>
#include <memory>

#include "Adpcm.h"
#include "Wave.h"

// The web side of a block: rate, channels (1 or 2) at 16 bits, ZE-ADPCM.
struct tagWebBlockFormat {
    int32_t rate = 44100;
    int32_t channels = 2;
    bool adpcm = false;
};

class CWebAudioBlock {
public:
    CWebAudioBlock() = default;
    ~CWebAudioBlock();
    CWebAudioBlock(const CWebAudioBlock&) = delete;
    CWebAudioBlock& operator=(const CWebAudioBlock&) = delete;

    // The web rates by index: 0 48000, 1 44100, 2 32000, 3 22050, 4 11025,
    // 5 8000; an index outside 0..5 counts as 0.
    static int32_t RateOfIndex(int32_t rateIndex);

    // Whether an input format can be encoded: rate above 0, 1 or 2
    // channels, 8, 16, 24 or 32 bits.
    static bool Accepts(int32_t rate, int32_t channels, int32_t bits);

    // Encodes `bytes` bytes of PCM as the newest block and advances the
    // block number (1 to 255, 255 going to 1). False, with nothing changed,
    // for a format Accepts refuses or an output channel count other than 1
    // and 2. Work buffers grow to what the piece and the two formats need.
    bool Encode(const void* pcm, int32_t bytes, int32_t rate, int32_t channels, int32_t bits,
                const tagWebBlockFormat& out);

    // Drops the block (length 0), the filter, the converter and the input
    // format; the block number and the coder state stay.
    void Reset();
    // The coder's state back to its start.
    void ResetCoder() { m_Coder.InitAdpcm(); }

    const uint8_t* Block() const { return m_Block.get(); }
    int32_t Length() const { return m_Length; }
    // Peaks of the block's 16-bit samples (0 to 32768); mono: the right one
    // is 0.
    int32_t PeakL() const { return m_PeakL; }
    int32_t PeakR() const { return m_PeakR; }
    int32_t GetBlockNo() const { return m_BlockNo.load(); }
    void SetBlockNo(int32_t number) { m_BlockNo = number; }
    bool HasFilter() const { return m_Filter != nullptr; }
    bool HasConverter() const { return m_Convert != nullptr; }

private:
    void DropConverters();
    static uint8_t* Room(std::unique_ptr<uint8_t[]>* buffer, size_t* capacity, size_t bytes);

    CWave m_Wave;
    CAdpcm m_Coder;
    tagFilterPara* m_Filter = nullptr;
    tagConvertPara* m_Convert = nullptr;
    int32_t m_InRate = 0;
    int32_t m_InChannels = 0;
    int32_t m_InBits = 0;
    tagWebBlockFormat m_Out{0, 0, false};
    std::unique_ptr<uint8_t[]> m_Block;
    size_t m_BlockCap = 0;
    int32_t m_Length = 0;
    int32_t m_PeakL = 0;
    int32_t m_PeakR = 0;
    std::atomic<int32_t> m_BlockNo{0};
    std::unique_ptr<uint8_t[]> m_FilterOut;
    size_t m_FilterCap = 0;
    std::unique_ptr<uint8_t[]> m_ConvertOut;
    size_t m_ConvertCap = 0;
};
