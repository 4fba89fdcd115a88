/*
 * Shapes the pictures and sound blocks of an export. A picture runs through the filter chain at
 * its source size, then the aspect step, then the fit step, which centres it in the output with
 * bands; the shaper's buffers and scaler tables are kept from frame to frame. A sound block is
 * equalized, normalized against a peak measured beforehand over the range, then levelled with a
 * gain that carries over between blocks. The peak of mixed sound comes from playing the range
 * through a separate mixer. The AppDelegate members at the end supply settings, progress and the
 * stop flag, or just forward.
 */
#include "ExportShaping.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "AppDelegate.h"
#include "AudioExport.h"
#include "EditList.h"
#include "EditorConfig.h"
#include "EditorState.h"
#include "ExportEngine.h"
#include "MixAudio.h"
#include "MixAudioApi.h"
#include "PictureChain.h"
#include "RingBuf.h"
#include "Wave.h"
#include "winport.h"

namespace zemcut {

namespace {

// Half of this also caps the size of a measured block, so the mixer can write on while one block
// waits to be read.
constexpr int32_t kMixRingBytes = 192000;
// The mixer is restarted this long before the end of its period, so a block
// never straddles the wrap.
constexpr double kMixWrapLead = 0.2;

// Truncates toward zero and clamps while still in double, because casting an out-of-range double
// to an integer is undefined. For 16 bits, 40000.7 gives 32767 and -3.9 gives -3.
template <typename T, int64_t Lo, int64_t Hi>
T Limit(double v)
{
    const double t = std::trunc(v);
    if (t <= static_cast<double>(Lo)) return static_cast<T>(Lo);
    if (t >= static_cast<double>(Hi)) return static_cast<T>(Hi);
    return static_cast<T>(static_cast<int64_t>(t));
}

int16_t ScaleSample16(int16_t s, double f) { return Limit<int16_t, -32768, 32767>(s * f); }
// 8-bit samples are unsigned around 128, so the scaling works on the distance from it: 200 at k
// 1.5 is 72 * 1.5 + 128 = 236, and 28 falls to -22, clamped to 0.
uint8_t NormalizeSample8(uint8_t b, double k) { return Limit<uint8_t, 0, 255>(std::trunc((b - 128) * k) + 128.0); }

// The limits are tested before 128 is added back, so the sum stays within a byte: -127 gives 1,
// anything lower gives 0.
uint8_t AgcSample8(uint8_t b, double gain)
{
    const double v = std::trunc((b - 128) * gain);
    if (v >= 127.0) return 255;
    if (v < -127.0) return 0;
    return static_cast<uint8_t>(static_cast<int32_t>(v) + 128);
}

// Copies through memcpy since a byte buffer need not be aligned for int16_t. An odd last byte
// stays unchanged.
template <typename F>
void ForEachSample16(uint8_t* buf, int32_t bytes, F&& f)
{
    for (int32_t i = 0; i + 1 < bytes; i += 2) {
        int16_t s;
        std::memcpy(&s, buf + i, 2);
        s = f(s);
        std::memcpy(buf + i, &s, 2);
    }
}

// Resamples by linear interpolation: output frame j is read at input position j * speed.
// Incomplete frames at either end of the buffers are ignored, and unusable arguments leave `out`
// unwritten.
template <typename T>
void SpeedChange(int32_t channels, double speed, const T* in, int32_t inBytes, T* out, int32_t outBytes)
{
    if (channels < 1 || !(speed > 0.0) || !std::isfinite(speed) || !in || !out) return;
    const int64_t frameBytes = static_cast<int64_t>(sizeof(T)) * channels;
    const int64_t n = inBytes / frameBytes;
    const int64_t m = outBytes / frameBytes;
    if (m < 1 || n < 1) return;
    for (int64_t j = 0; j < m; ++j) {
        const double x = static_cast<double>(j) * speed;
        const double i = std::floor(x);
        // Both neighbours are held at the last input frame, so an output longer than the input
        // covers repeats that frame instead of reading past the end.
        const int64_t a = i >= static_cast<double>(n) ? n - 1 : static_cast<int64_t>(i);
        const int64_t b = i + 1.0 >= static_cast<double>(n) ? n - 1 : static_cast<int64_t>(i) + 1;
        // Weight of frame a; frame b gets the rest. At speed 1.5, j = 1 lies at 1.5, so frames 1
        // and 2 count half each.
        const double g = static_cast<double>(a) - x + 1.0;
        for (int32_t c = 0; c < channels; ++c) {
            const double v = in[a * channels + c] * g + in[b * channels + c] * (1.0 - g);
            out[j * channels + c] = static_cast<T>(static_cast<int64_t>(v));
        }
    }
}

bool FitsSize(int32_t w, int32_t h) { return w >= 1 && h >= 1; }

// The largest picture the ZEM writer takes; a setup beyond it is refused
// rather than allocated.
bool UsablePicture(int32_t w, int32_t h) { return FitsSize(w, h) && static_cast<int64_t>(w) * h <= (int64_t(1) << 27); }

}  // namespace

// ---------------------------------------------------------------- frames

int64_t ShapedPictureBytes(int32_t mode, int32_t w, int32_t h)
{
    // 0 marks an unusable size, which shape() refuses.
    if (!FitsSize(w, h)) return 0;
    const int64_t px = static_cast<int64_t>(w) * h;
    // Each chroma plane rounds its sides down: 5 x 3 needs 15 + 2 * (2 * 1) = 19 bytes.
    if (mode == kFrameYV12S || mode == kFrameYV12A) return px + 2 * (static_cast<int64_t>(w / 2) * (h / 2));
    return px * 4;
}

ExportFrameShaper::~ExportFrameShaper() { freeTables(); }

// Buffers and tables were made for the former sizes, so both go when the setup changes.
void ExportFrameShaper::setup(const tagFrameShapeSetup& setup)
{
    m_Setup = setup;
    resetItem();
    freeTables();
}

// The steps size m_AspectBuf and m_SizeBuf only when they are empty, so emptying them here is what
// lets a new output size take effect. m_OutPic may point into one of them and is cleared along
// with them.
void ExportFrameShaper::resetItem()
{
    m_AspectBuf = {};
    m_SizeBuf = {};
    m_ScaledBuf = {};
    m_OutPic = nullptr;
}

// Reached from setup and from the destructor; the pointers are cleared so that no table is freed
// twice.
void ExportFrameShaper::freeTables()
{
    CBmpUtil::Raw_DelShrinkDat(m_AspectShrink);
    CBmpUtil::Raw_DelShrinkDat(m_SizeShrink);
    CBmpUtil::Raw_DelShrinkDatYV12(m_AspectShrinkYV12);
    CBmpUtil::Raw_DelShrinkDatYV12(m_SizeShrinkYV12);
    m_AspectShrink = nullptr;
    m_SizeShrink = nullptr;
    m_AspectShrinkYV12 = nullptr;
    m_SizeShrinkYV12 = nullptr;
}

// Returns a pointer either into the frame's own pixels or into one of the shaper's buffers, so the
// picture lasts only until the frame is freed or the next picture is shaped. NULL means that the
// setup, the frame's size or its layout cannot be used.
uint8_t* ExportFrameShaper::shape(tagVideoQUE* frame, const PictureChainFn& chain)
{
    if (!frame || !UsablePicture(m_Setup.outCX, m_Setup.outCY)) return nullptr;
    // An aspect size below 1 merely turns the step off, while one that is too large refuses the
    // frame.
    const bool aspect = m_Setup.aspectUse && FitsSize(m_Setup.aspectCX, m_Setup.aspectCY);
    if (aspect && !UsablePicture(m_Setup.aspectCX, m_Setup.aspectCY)) return nullptr;
    int32_t w = frame->cx;
    int32_t h = frame->cy;
    const int64_t need = ShapedPictureBytes(m_Setup.outMode, w, h);
    // The steps below read a full picture of w x h, so a record holding fewer bytes must not reach
    // them.
    if (need == 0 || frame->size < need) return nullptr;

    uint8_t* pic = frame->Pixels();
    if (m_Setup.outMode == kFrameYV12A) {
        // Only chosen when nothing is to be done to the picture; one of
        // another size cannot be fitted in this layout.
        if (aspect || w != m_Setup.outCX || h != m_Setup.outCY) return nullptr;
        m_OutPic = pic;
        return pic;
    }
    // The chain works in place on the source-size picture, before any scaling, and gets the time
    // counted from the part's start plus startSec.
    if (chain) chain(pic, w, h, m_Setup.outMode, m_Setup.startSec + frame->time);
    if (aspect) pic = aspectStep(pic, w, h);
    // aspectStep has updated w and h, so a picture it already brought to the output size skips the
    // second scaling.
    if (w != m_Setup.outCX || h != m_Setup.outCY) {
        pic = fitStep(pic, w, h);
        w = m_Setup.outCX;
        h = m_Setup.outCY;
    }
    // The record now describes the returned picture, which need not be the record's own pixels.
    frame->cx = w;
    frame->cy = h;
    m_OutPic = pic;
    return pic;
}

// Scales to exactly aspectCX x aspectCY, whatever the proportions, and reports the new size
// through w and h.
uint8_t* ExportFrameShaper::aspectStep(uint8_t* pic, int32_t& w, int32_t& h)
{
    const int32_t ax = m_Setup.aspectCX;
    const int32_t ay = m_Setup.aspectCY;
    // Four bytes per pixel suffice for RGB32 and more than cover YV12. The size depends on the
    // setup alone, so one allocation serves frames of different source sizes.
    if (m_AspectBuf.empty()) m_AspectBuf.resize(static_cast<size_t>(ax) * ay * 4);
    uint8_t* dst = m_AspectBuf.data();
    // A reduction by less than half keeps the quality of the two-tap table.
    const bool narrower = ax >= w / 2 && ax < w;
    if (m_Setup.outMode == kFrameYV12S) {
        // When no table can be set up, the plain stretch takes over.
        if (narrower && CBmpUtil::Raw_SetShrinkDatYV12(w, h, ax, ay, &m_AspectShrinkYV12))
            CBmpUtil::Raw_ShrinkYV12(pic, dst, m_AspectShrinkYV12);
        else
            CBmpUtil::StretchYV12(pic, w, h, dst, ax, ay);
    } else {
        auto* src = reinterpret_cast<const uint32_t*>(pic);
        auto* out = reinterpret_cast<uint32_t*>(dst);
        // The horizontal forms keep the source's rows: an item of another
        // height than the first (whose height set aspectCY) is resampled in
        // both directions so it stays inside the buffer.
        if (h != ay)
            CBmpUtil::Raw_Stretch(src, w, h, out, ax, ay);
        else if (narrower && CBmpUtil::Raw_SetShrinkDat(w, h, ax, ay, &m_AspectShrink))
            CBmpUtil::Raw_ShrinkX(src, out, m_AspectShrink);
        else
            CBmpUtil::Raw_StretchX(src, w, h, out, ax, ay);
    }
    w = ax;
    h = ay;
    return dst;
}

// Scales with the proportions kept and centres the result in an output-size buffer.
uint8_t* ExportFrameShaper::fitStep(uint8_t* pic, int32_t w, int32_t h)
{
    const int32_t ox = m_Setup.outCX;
    const int32_t oy = m_Setup.outCY;
    // The limiting side is taken exactly (a truncated w x (ox / w) may come
    // out one short); the other is scaled by the same factor and truncated.
    int32_t sw;
    int32_t sh;
    // Compares ox / w with oy / h by cross-multiplying in 64 bits, free of rounding. For 1920 x
    // 800 into 1280 x 720, 1024000 <= 1382400, so the width limits: sw = 1280, sh = 533.
    if (static_cast<int64_t>(ox) * h <= static_cast<int64_t>(oy) * w) {
        sw = ox;
        sh = static_cast<int32_t>(static_cast<double>(h) * ox / w);
    } else {
        sh = oy;
        sw = static_cast<int32_t>(static_cast<double>(w) * oy / h);
    }
    // A very flat or narrow source can truncate to 0: 4000 x 1 into 1280 x 720 gives sh = 0,
    // raised to 1.
    sw = std::clamp(sw, 1, ox);
    sh = std::clamp(sh, 1, oy);

    if (m_SizeBuf.empty()) m_SizeBuf.resize(static_cast<size_t>(ox) * oy * 4);
    // Resized on each call, unlike m_SizeBuf, because the scaled size follows the source's
    // proportions.
    m_ScaledBuf.resize(static_cast<size_t>(sw) * sh * 4);
    // The shrink table is used only when both sides get smaller, and neither to less than half;
    // 1920 x 800 to 1280 x 533 qualifies.
    const bool shrink = sw < w && sh < h && int64_t(sw) * 2 >= w && int64_t(sh) * 2 >= h;
    uint8_t* scaled = m_ScaledBuf.data();
    // An odd remainder goes to the right and bottom: with 533 of 720 rows, 93 lie above and 94
    // below.
    const int32_t x = (ox - sw) / 2;
    const int32_t y = (oy - sh) / 2;
    if (m_Setup.outMode == kFrameYV12S) {
        if (shrink && CBmpUtil::Raw_SetShrinkDatYV12(w, h, sw, sh, &m_SizeShrinkYV12))
            CBmpUtil::Raw_ShrinkYV12(pic, scaled, m_SizeShrinkYV12);
        else
            CBmpUtil::StretchYV12(pic, w, h, scaled, sw, sh);
        // Bands in the codec's black (Y 16, chroma 128): zero bytes would
        // decode as green.
        CBmpUtil::DrawMemYV12(scaled, sw, sh, x, y, m_SizeBuf.data(), ox, oy);
    } else {
        auto* src = reinterpret_cast<const uint32_t*>(pic);
        auto* out = reinterpret_cast<uint32_t*>(scaled);
        if (shrink && CBmpUtil::Raw_SetShrinkDat(w, h, sw, sh, &m_SizeShrink))
            CBmpUtil::Raw_Shrink(src, out, m_SizeShrink);
        else
            CBmpUtil::Raw_Stretch(src, w, h, out, sw, sh);
        // Clears the whole buffer to zero bytes, then places the picture.
        CBmpUtil::Raw_DrawMem24(out, sw, sh, x, y, reinterpret_cast<uint32_t*>(m_SizeBuf.data()), ox, oy);
    }
    return m_SizeBuf.data();
}

// ---------------------------------------------------------------- sound

void MakeSpeedChangeData(int32_t channels, double speed, const int16_t* in, int32_t inBytes, int16_t* out,
                         int32_t outBytes)
{
    SpeedChange(channels, speed, in, inBytes, out, outBytes);
}

void MakeSpeedChangeData8(int32_t channels, double speed, const uint8_t* in, int32_t inBytes, uint8_t* out,
                          int32_t outBytes)
{
    SpeedChange(channels, speed, in, inBytes, out, outBytes);
}

// Rounds down to a multiple of 4, a whole frame of 16-bit stereo: 4096 bytes at speed 1.5 give
// 2730, then 2728. A very short read can therefore give 0.
int32_t SpeedChangeOutBytes(int32_t inBytes, double speed)
{
    if (!(speed > 0.0) || !std::isfinite(speed) || inBytes < 1) return 0;
    const double n = std::trunc(inBytes / speed);
    // Capped before the cast, at the largest multiple of 4 an int32_t holds.
    if (n >= 2147483644.0) return 2147483644;
    return static_cast<int32_t>(n) & ~3;
}

uint32_t getAudioMaxLevel(const uint8_t* buf, int32_t bytes, int32_t bits)
{
    if (!buf || bytes < 2) return 0;
    uint32_t peak = 0;
    if (bits == 16) {
        for (int32_t i = 0; i + 1 < bytes; i += 2) {
            int16_t s;
            std::memcpy(&s, buf + i, 2);
            // Widened before abs, since -32768 has no positive 16-bit counterpart; the peak can
            // thus be 32768.
            peak = std::max(peak, static_cast<uint32_t>(std::abs(static_cast<int32_t>(s))));
        }
        return peak;
    }
    for (int32_t i = 0; i < bytes; ++i)
        peak = std::max(peak, static_cast<uint32_t>(std::abs(static_cast<int32_t>(buf[i]) - 128)));
    // Brings 8-bit peaks to the 16-bit scale, so callers compare and divide by 32767 alike for
    // both depths.
    return peak * 256;
}

// Normalizing uses one fixed factor for the whole range; the automatic level then measures the
// already normalized block. `gain` belongs to the caller, carries over from block to block and
// must start above 0, since it rises by multiplication.
void changeAudioLevel(uint32_t normalize, uint32_t agc, int32_t bits, uint8_t* buf, int32_t bytes, int32_t maxLevel,
                      double* gain)
{
    if (!buf || bytes < 1) return;
    const bool wide = bits == 16;
    // A maxLevel of 0 means silence or no measured peak; skipping it also avoids the division by
    // zero.
    if (normalize && maxLevel >= 1) {
        const double k = 32767.0 / maxLevel;
        // s x 32767 / maxLevel rather than s x k: the same value, but the
        // peak sample itself comes out exactly 32767 (k is rounded, and
        // maxLevel x k can fall a hair below, which truncates to 32766).
        const double level = maxLevel;
        if (wide)
            ForEachSample16(buf, bytes,
                            [level](int16_t s) { return Limit<int16_t, -32768, 32767>(s * 32767.0 / level); });
        else
            for (int32_t i = 0; i < bytes; ++i) buf[i] = NormalizeSample8(buf[i], k);
    }
    if (!agc || !gain) return;
    const uint32_t p = getAudioMaxLevel(buf, bytes, bits);
    // A silent block leaves the gain as it was.
    if (p == 0) return;
    const double t = 32767.0 / p;
    // t would bring this block's peak to full scale. The gain rises by at most a tenth per block,
    // up to 10, but falls to t at once so that a loud block does not clip. From 1.0, a peak of
    // 8192 (t about 4) gives 1.1; a following peak of 30000 gives about 1.092 immediately.
    const double g = t > *gain ? std::min({*gain * 1.1, 10.0, t}) : t;
    *gain = g;
    if (wide)
        ForEachSample16(buf, bytes, [g](int16_t s) { return ScaleSample16(s, g); });
    else
        for (int32_t i = 0; i < bytes; ++i) buf[i] = AgcSample8(buf[i], g);
}

void TreatSoundBlock(CWave* wave, tagEqualizerPara* equalizer, uint8_t* block, int32_t bytes, int32_t bits,
                     uint32_t normalize, uint32_t autoLevel, uint32_t maxLevel, double* gain)
{
    if (!block || bytes <= 0) return;
    // Equalizing comes first because the mixer's peak is also measured after the equalizer; the
    // other order would normalize against a level the block no longer has.
    if (equalizer && wave) wave->Equalizer(equalizer, block, block, bytes);
    // Held within int32_t: a wrapped negative level would switch the normalizing off.
    const int32_t level = static_cast<int32_t>(std::min<uint32_t>(maxLevel, INT32_MAX));
    changeAudioLevel(normalize, autoLevel, bits, block, bytes, level, gain);
}

void makeOutAudioForEncode(tagSoundShaper* s, uint32_t maxLevel)
{
    if (!s) return;
    const int32_t bytes = s->blockBytes;
    // Treats the whole block in place, however far it was filled; a block size beyond the buffer
    // is skipped, yet the fill count below still starts over.
    if (bytes > 0 && static_cast<size_t>(bytes) <= s->blockBuf.size())
        TreatSoundBlock(s->wave, s->equalizer, s->blockBuf.data(), bytes, s->bits, s->normalize, s->autoLevel, maxLevel,
                        &s->agcLevel);
    s->blockFill = 0;
}

// ---------------------------------------------------------------- mixed sound

uint32_t GetMixAudioMaxLevel(const tagMixLevelEnv& env, int32_t rate, int32_t channels, int32_t bits, double startSec,
                             double endSec)
{
    // Unusable arguments, no mixer and an unusable period all return 0, which changeAudioLevel
    // takes as "do not normalize".
    if (!env.makeMixer || rate < 1 || channels < 1 || (bits != 8 && bits != 16) || !std::isfinite(startSec) ||
        !std::isfinite(endSec))
        return 0;
    std::unique_ptr<IMixAudio> mix = env.makeMixer();
    if (!mix) return 0;
    // The peak must be the one the export will hear, whatever the load.
    mix->SetWaitForReaders(true);
    const double period = mix->GetEndSec();
    if (!UsableMixPeriod(period)) return 0;

    const int32_t frames = 1 << CWave::GetFFTFrameSizeInPower(rate);
    const double blockSec = static_cast<double>(frames) / rate;
    // Comes to the bytes of one FFT frame: 4096 frames of 16-bit stereo would be 16384.
    const int64_t raw = static_cast<int64_t>(static_cast<double>(bits) * channels * rate * blockSec / 8.0);
    const int32_t blockBytes = static_cast<int32_t>(std::min<int64_t>(raw, kMixRingBytes / 2)) & ~3;
    if (blockBytes < 4) return 0;

    CWave wave;
    tagEqualizerPara* eq = nullptr;
    if (env.setupEqualizer) {
        eq = wave.SetEqualizer(channels, rate, bits, 0.0);
        if (eq) env.setupEqualizer(&wave, eq);
    }
    CRingBuf ring;
    ring.AllocBuf(kMixRingBytes);
    mix->SetOutput(&ring);

    // A period shorter than the lead restarts at its own end instead.
    const double limit = period > kMixWrapLead ? period - kMixWrapLead : period;
    // `base` is the timeline second at which the mixer's current pass began, so time minus base is
    // the position to seek. With a period of 60 and a start of 130, the floor gives 60, the loop
    // raises it to 120, and the mixer starts at 10.
    double base = 0.0;
    if (startSec > limit) base = std::floor((startSec - limit) / period) * period;
    while (startSec - base > limit) base += period;
    mix->Seek(startSec - base);
    mix->StartMix(rate, channels, bits);

    // The mix repeats after one period, so measuring longer finds nothing new. An end before the
    // start gives a negative span, and the loop ends before reading.
    const double span = std::min(period, endSec - startSec);
    std::vector<uint8_t> block(static_cast<size_t>(blockBytes));
    double pos = 0.0;
    uint32_t peak = 0;
    uint64_t lastBlock = GetTickCount64();
    for (;;) {
        if (env.progress && span > 0.0) env.progress(static_cast<int32_t>(std::min(pos, span) * 100.0 / span));
        // A stop request returns the peak of the part measured so far.
        if (env.stopReq && env.stopReq->load()) break;
        // The mixer runs ahead of the reading: blocks beyond the span are
        // outside the range and would keep the loop going for ever.
        if (pos >= span) break;
        if (pos + startSec - base > limit) {
            // Only base moves on; pos keeps counting from startSec. The mixer is stopped before
            // the ring is emptied, so that no sound of the old pass gets in behind the reset.
            base += period;
            mix->StopMix();
            mix->Seek(pos + startSec - base);
            ring.Reset();
            mix->StartMix(-1, -1, -1);
        }
        // Only whole blocks are taken, as the equalizer works on the block size chosen above.
        if (ring.GetValidSize() >= blockBytes) {
            ring.Read(block.data(), blockBytes, 0);
            if (eq) wave.Equalizer(eq, block.data(), block.data(), blockBytes);
            pos += blockSec;
            peak = std::max(peak, getAudioMaxLevel(block.data(), blockBytes, bits));
            lastBlock = GetTickCount64();
            continue;
        }
        // The wait is counted from the last block received, not from the start, so a slow but
        // steady mixer is not cut off. A negative stallMs counts as 0 instead of turning into a
        // huge unsigned limit.
        if (GetTickCount64() - lastBlock > static_cast<uint64_t>(std::max(env.stallMs, 0))) {
            std::fprintf(stderr, "ZEMCut: the mixer gave no sound for %d ms; the level is measured so far\n",
                         env.stallMs);
            break;
        }
        Sleep(1);
    }
    // Must come before returning: the ring is a local declared after `mix`, so it is destroyed
    // first, while the mixer was given its address.
    mix->StopMix();
    if (eq) wave.DelEqualizer(eq);
    return peak;
}

// ---------------------------------------------------------------- controller

uint8_t* AppDelegate::makeOutFrameForEncode(tagVideoQUE* frame, ExportFrameShaper* shaper,
                                            const tagEditorConfig& settings)
{
    if (!shaper) return nullptr;
    // shape() calls the chain before it returns, so capturing `settings` by reference is sound
    // here.
    return shaper->shape(frame, [this, &settings](void* pic, int32_t cx, int32_t cy, int32_t type, double sec) {
        exeFilterWithTelop(settings, pic, cx, cy, type, sec);
    });
}

uint32_t AppDelegate::GetMixAudioMaxLevel(const tagEditorConfig& settings, int32_t rate, int32_t channels, int32_t bits,
                                          double startSec, double endSec)
{
    tagMixLevelEnv env;
    // Without mixer files no mixer is made, and the measured level is 0.
    env.makeMixer = [&settings]() -> std::unique_ptr<IMixAudio> {
        if (EditorState().m_MixAudio->GetFileNum() < 1) return nullptr;
        return CopyEditorMixer(settings);
    };
    // With the equalizer off the callback stays empty, and the peak is measured on the unequalized
    // mix.
    if (settings.m_EqualizerUse)
        env.setupEqualizer = [&settings](CWave* wave, tagEqualizerPara* eq) {
            SetupOutputEqualizer(settings, wave, eq, false);
        };
    env.progress = [this](int32_t percent) { m_LastProgress = percent; };
    env.stopReq = &m_StopReq;
    return zemcut::GetMixAudioMaxLevel(env, rate, channels, bits, startSec, endSec);
}

uint32_t AppDelegate::allAudioMaxLevel(const tagEditorConfig& settings, double startSec, double endSec, bool ownSound)
{
    // ownSound asks for the peak of the edit list's own sound even while the mixer is in use. Both
    // ways measure in the same format.
    if (mixing() && !ownSound) return GetMixAudioMaxLevel(settings, 44100, 2, 16, startSec, endSec);
    return AudioExport(*this, settings).measurePeak(startSec, endSec, tagAudioDef{44100, 2, 16});
}

void AppDelegate::makeOutAudioForEncode(tagSoundShaper* shaper, uint32_t maxLevel)
{
    // The namespace must be named: inside the member the bare name finds the member itself, which
    // would call itself without end. The same holds for the forwarders below.
    zemcut::makeOutAudioForEncode(shaper, maxLevel);
}

void AppDelegate::MakeSpeedChangeData(int32_t channels, double speed, const int16_t* in, int32_t inBytes, int16_t* out,
                                      int32_t outBytes)
{
    zemcut::MakeSpeedChangeData(channels, speed, in, inBytes, out, outBytes);
}

void AppDelegate::changeAudioLevel(uint32_t normalize, uint32_t agc, int32_t bits, uint8_t* buf, int32_t bytes,
                                   int32_t maxLevel, double* gain)
{
    zemcut::changeAudioLevel(normalize, agc, bits, buf, bytes, maxLevel, gain);
}

uint32_t AppDelegate::getAudioMaxLevel(const uint8_t* buf, int32_t bytes, int32_t bits)
{
    return zemcut::getAudioMaxLevel(buf, bytes, bits);
}

}  // namespace zemcut
