#pragma once
// Pieces of the decode, play and follow-up threads that the tests reach
// directly: the frame-advance rules (pure functions over a key-frame lookup)
// and the sound source and converter the decode thread runs per chunk.

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "Adpcm.h"
#include "Wave.h"

class CAviFile;
class CRingBuf;

namespace zemplay {

// Next key frame after an index (the reader's GetNextKeyFrameNo: the index
// itself when there is none within 9999 frames).
using NextKeyFn = std::function<int32_t(int32_t)>;

// Play thread, after a due frame: moves index and shown on. f = frames due
// by the clock, s0 = the index the thread started at. The no-key-frame-ahead
// flag keeps a file without key frames from searching again every frame.
struct PlayPos {
    int32_t index = 0;
    int64_t shown = 0;
    bool noKeyAhead = false;
};
void PlayAdvance(PlayPos& p, int64_t f, int32_t s0, int64_t usPerFrame, int32_t frameCount, const NextKeyFn& nextKey);

// Follow-up video thread: whether the frame at `lag` frames behind is dropped.
bool FollowUpDrop(int64_t lag, int32_t dropRun, bool lastDropped);

// Follow-up video thread, after a frame: the step to the next frame. lateUs =
// (f - shown) x period. bestKey(index, target) is GetNextBestKeyFrameNo. On a
// jump *jumped is set (the frame then counts as dropped) and sinceJump is 0.
struct FollowPos {
    int32_t index = 0;
    int64_t shown = 0;
    int32_t sinceJump = 1000;
    int32_t dropRun = 0;
};
bool FollowUpAdvance(FollowPos& p, int64_t lateUs, int64_t target, int32_t frameCount,
                     const std::function<int32_t(int32_t, int32_t)>& bestKey);

// The source format of a reader's sound stream and chunk reading: checked
// reads, ZE-ADPCM decoded to 16-bit PCM.
class SoundSource {
public:
    explicit SoundSource(CAviFile& file);
    bool Valid() const { return m_Valid; }
    int32_t Channels() const { return m_Channels; }
    int32_t Rate() const { return m_Rate; }
    int32_t Bits() const { return m_Bits; }
    int32_t FrameBytes() const { return m_Channels * m_Bits / 8; }
    bool Adpcm() const { return m_Adpcm; }
    // Source PCM of chunk `index` into pcm (resized to the bytes it holds).
    // false when the chunk is missing, absurdly large or cannot be read in
    // full: nothing of it is passed on.
    bool Read(int32_t index, std::vector<uint8_t>& pcm);

private:
    CAviFile& m_File;
    bool m_Valid = false;
    bool m_Adpcm = false;
    int32_t m_Channels = 0, m_Rate = 0, m_Bits = 0;
    std::vector<uint8_t> m_Chunk;
    CAdpcm m_Coder;
};

// Low-pass (when down-sampling) and format conversion, one record of each
// kept for the whole run so that the chunks join without seams.
class SoundConverter {
public:
    SoundConverter() = default;
    ~SoundConverter();
    SoundConverter(const SoundConverter&) = delete;
    SoundConverter& operator=(const SoundConverter&) = delete;
    // false when the conversion cannot be made (bad rate, channels or bits).
    bool Setup(int32_t srcCh, int32_t srcRate, int32_t srcBits, int32_t outCh, int32_t outRate, int32_t outBits);
    bool Passthrough() const { return !m_Convert; }
    // Converts one chunk of source PCM (changed in place by the filter).
    void Run(std::vector<uint8_t>& pcm, std::vector<uint8_t>& out);

private:
    CWave m_Wave;
    tagConvertPara* m_Convert = nullptr;
    tagFilterPara* m_Filter = nullptr;
    int32_t m_SrcFrame = 0, m_OutFrame = 0;
};

// Writes all bytes into the ring, in pieces that fit, waiting as long as it
// takes unless *stop turns non-zero (then false).
bool WriteRingAll(CRingBuf* ring, const uint8_t* data, size_t bytes, const std::atomic<uint32_t>& stop);

}  // namespace zemplay
