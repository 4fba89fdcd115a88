#pragma once
// What every export does to each frame and each sound block before it is
// written: the picture chain and the two scaling steps of a frame (forced
// aspect, then fitting into the output size with black bands), the speed
// change of sound, the equalizer and volume treatment of a block (volume
// normalisation and automatic level) and the peak level measurements that
// normalisation needs.
//
// The pieces hold only what they need of an export's environment, so an
// export thread keeps one ExportFrameShaper and one tagSoundShaper in its
// environment and calls them per frame and per block; AppDelegate forwards
// its named methods here.
//
// Threads: everything runs on the calling export thread. One shaper per
// thread; the shaper's buffers and tables are its own.
//
// Sound is signed 16-bit little-endian PCM or unsigned 8-bit PCM centred at
// 128, interleaved by channel. Levels are on the 16-bit scale: a peak is the
// largest sample magnitude 0..32768; an 8-bit peak is the largest distance
// from 128 multiplied by 256.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "BmpUtil.h"
#include "VideoQue.h"

class CWave;
struct tagEqualizerPara;

namespace zemcut {

class IMixAudio;

// Runs the picture chain in place on a frame of layout `type` (0 RGB32
// bottom row first, 1 YV12S, 3 RGB32 top row first) at timeline second
// `sec`; normally AppDelegate::exeFilterWithTelop.
using PictureChainFn = std::function<void(void* frame, int32_t cx, int32_t cy, int32_t type, double sec)>;

// The decoder's 4:2:0 as it came (BT.601 studio range, chroma interleaved
// as NV12): a layout for exports that change nothing in the picture, so
// it reaches the encoder without a pass through RGB. The picture chain
// takes no such frame, and it is neither scaled nor fitted.
constexpr int32_t kFrameYV12A = 5;

// What the frame shaping takes of the export's environment.
struct tagFrameShapeSetup {
    int32_t outMode = 0;     // frame layout of the readers: 0 and 3 RGB32, 1 YV12S, 5 YV12A
    bool aspectUse = false;  // forced aspect in use
    int32_t aspectCX = 0;    // picture size after the aspect step
    int32_t aspectCY = 0;
    int32_t outCX = 0;  // output picture size
    int32_t outCY = 0;
    double startSec = 0.0;  // the part's start on the timeline (the chain's time base)
};

// Shapes the frames of one export thread. The two picture buffers are made
// at the first frame that needs them after resetItem() and kept for the
// item (the readers of one item give one size); the shrink tables are kept
// while the sizes they were made for repeat.
class ExportFrameShaper {
public:
    ExportFrameShaper() = default;
    explicit ExportFrameShaper(const tagFrameShapeSetup& setup) : m_Setup(setup) {}
    ~ExportFrameShaper();
    ExportFrameShaper(const ExportFrameShaper&) = delete;
    ExportFrameShaper& operator=(const ExportFrameShaper&) = delete;

    // Replaces the setup and frees buffers and tables (start of an export).
    void setup(const tagFrameShapeSetup& setup);
    const tagFrameShapeSetup& setup() const { return m_Setup; }
    // End of an item: frees aspectBuf and sizeBuf (the next item may differ).
    void resetItem();

    // Shapes one frame: the picture chain in place at startSec + the
    // record's time, the aspect step, then the fit step. Returns the picture
    // to write (the record's pixels or one of the shaper's buffers, valid
    // until the next call or resetItem) and sets the record's cx and cy to
    // its size; the record's time is left alone. NULL, record untouched,
    // for a frame without a picture (size 0, a side below 1, or fewer pixel
    // bytes than its size needs) or a setup whose output or aspect size has
    // a side below 1 or more pixels than the ZEM writer takes (2^27).
    uint8_t* shape(tagVideoQUE* frame, const PictureChainFn& chain);
    uint8_t* outPic() const { return m_OutPic; }

    // The buffers as they stand (tests): empty until made.
    const std::vector<uint8_t>& aspectBuf() const { return m_AspectBuf; }
    const std::vector<uint8_t>& sizeBuf() const { return m_SizeBuf; }

private:
    uint8_t* aspectStep(uint8_t* pic, int32_t& w, int32_t& h);
    uint8_t* fitStep(uint8_t* pic, int32_t w, int32_t h);
    void freeTables();

    tagFrameShapeSetup m_Setup;
    uint8_t* m_OutPic = nullptr;
    std::vector<uint8_t> m_AspectBuf;
    std::vector<uint8_t> m_SizeBuf;
    std::vector<uint8_t> m_ScaledBuf;  // the fitted picture before it is placed
    tagShrinkDat* m_AspectShrink = nullptr;
    tagShrinkDat* m_SizeShrink = nullptr;
    tagShrinkDatYV12* m_AspectShrinkYV12 = nullptr;
    tagShrinkDatYV12* m_SizeShrinkYV12 = nullptr;
};

// Bytes of one picture of w x h in layout `mode` (YV12S: luma plus two
// quarter planes; else 4 per pixel); 0 for a side below 1.
int64_t ShapedPictureBytes(int32_t mode, int32_t w, int32_t h);

// ---- speed change ----
// Resamples interleaved 16-bit sound for a speed change (greater than 1 =
// faster): output frame j is taken at input position x = j x speed, between
// frames a = trunc(x) and b = a + 1 (both capped at the last input frame)
// with weights g = a - x + 1 and 1 - g, truncated toward zero. Fills
// outBytes / 2 / channels frames; nothing when that is 0, when the input
// holds no whole frame, or for channels below 1 or a speed that is not a
// positive number.
void MakeSpeedChangeData(int32_t channels, double speed, const int16_t* in, int32_t inBytes, int16_t* out,
                         int32_t outBytes);
// The same on unsigned 8-bit samples (8-bit exports with a speed change).
void MakeSpeedChangeData8(int32_t channels, double speed, const uint8_t* in, int32_t inBytes, uint8_t* out,
                          int32_t outBytes);
// Output size for inBytes at `speed`: inBytes / speed truncated, rounded
// down to a multiple of 4 (whole 16-bit stereo frames); 0 for a speed that
// is not a positive number.
int32_t SpeedChangeOutBytes(int32_t inBytes, double speed);

// ---- level ----
// Peak of a buffer on the 16-bit scale; 0 for fewer than 2 bytes. bits 16:
// bytes / 2 samples (-32768 counts as 32768); any other value: 8-bit.
uint32_t getAudioMaxLevel(const uint8_t* buf, int32_t bytes, int32_t bits);

// Volume of one buffer in place, normalisation first:
// - normalize and maxLevel >= 1: every sample x 32767 / maxLevel;
// - agc: with p = the buffer's peak (nothing when 0) and t = 32767 / p, the
//   gain becomes min(gain x 1.1, 10.0, t) when t > gain, else t; every
//   sample x gain. *gain is the running gain of the export (start 1.0).
// Products are truncated toward zero and limited to the sample range
// (-32768..32767, 8-bit 0..255): a peak measured on other sound than the
// block's (speed change, pitch) cannot make loud samples wrap around.
void changeAudioLevel(uint32_t normalize, uint32_t agc, int32_t bits, uint8_t* buf, int32_t bytes, int32_t maxLevel,
                      double* gain);

// Equalizer (when set, with `wave`) over `bytes` of `block`, then
// changeAudioLevel with the modes, bits, maxLevel (the range's peak, 0 when
// not measured) and the running gain.
void TreatSoundBlock(CWave* wave, tagEqualizerPara* equalizer, uint8_t* block, int32_t bytes, int32_t bits,
                     uint32_t normalize, uint32_t autoLevel, uint32_t maxLevel, double* gain);

// The sound block of one export thread: filled by the export loop, treated
// and emptied by makeOutAudioForEncode. The equalizer, when set, belongs
// to `wave` (CWave::SetEqualizer); the owner frees both.
struct tagSoundShaper {
    CWave* wave = nullptr;
    tagEqualizerPara* equalizer = nullptr;  // NULL: no equalizer
    std::vector<uint8_t> blockBuf;          // blockBytes bytes
    int32_t blockBytes = 0;
    int32_t blockFill = 0;
    int32_t bits = 16;  // output sample size
    uint32_t normalize = 0;
    uint32_t autoLevel = 0;
    double agcLevel = 1.0;
};
// Equalizer (when set) over the block, then changeAudioLevel with the
// shaper's modes, bits, maxLevel (the range's peak, 0 when not measured) and
// its running gain; blockFill becomes 0. A shaper whose blockBuf is smaller
// than blockBytes is only emptied.
void makeOutAudioForEncode(tagSoundShaper* s, uint32_t maxLevel);

// ---- peak of the mixed sound over a range ----
struct tagMixLevelEnv {
    // A new mixer with a private copy of the edit list's mixer files; NULL
    // when there is none. Its output ring is set by the measurement.
    std::function<std::unique_ptr<IMixAudio>()> makeMixer;
    // Sets the output equalizer's curve on a new equalizer of `wave`; empty
    // when the equalizer is off.
    std::function<void(CWave* wave, tagEqualizerPara* eq)> setupEqualizer;
    // Told the percentage done; may be empty.
    std::function<void(int32_t percent)> progress;
    // Polled between blocks; a set flag ends the measurement with the peak so far.
    const std::atomic<bool>* stopReq = nullptr;
    // A mixer that gives no block for this long ends the measurement (it
    // would otherwise wait for ever).
    int32_t stallMs = 10000;
};
// The largest sample magnitude of the mixed sound between startSec and
// endSec as the export will hear it (equalizer included). The mix repeats
// with its period L, so at most one period is measured: min(L, endSec -
// startSec) seconds from startSec reduced into the period. 0 without a
// mixer or a usable period.
uint32_t GetMixAudioMaxLevel(const tagMixLevelEnv& env, int32_t rate, int32_t channels, int32_t bits, double startSec,
                             double endSec);

}  // namespace zemcut
