/*
 * Changes one video frame in place by a fixed order of steps: zoom, brightness, contrast,
 * saturation, temperature, colour, composition, noise. RunPictureChain chooses them from the
 * configuration and from what the zoom and composition lists hold. The five adjustments are
 * computed here on 32-bit pixels, while zoom, composition and noise are called through function
 * pointers kept in the shared editor state under a lock. A YV12 frame is converted to RGB32 once
 * for the pixel steps and back again before noise, which takes the frame in its own format.
 */
#include "PictureChain.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

#include "BmpUtil.h"
#include "CpuLevel.h"
#include "EditorState.h"
#include "MutexLock.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace zemcut {

namespace {

inline uint32_t Clamp255(int64_t v) { return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 255)); }

// trunc(v) as a 64-bit integer; values no integer of that width holds (and
// NaN) count as 0, so a hostile fade or factor never reaches undefined
// conversions.
inline int64_t TruncToInt64(double v)
{
    // Written as a negated range test so that NaN, which fails every comparison, also gives 0. The
    // limit lies a little below 2^63, about 9.22e18.
    if (!(v > -9.0e18 && v < 9.0e18)) return 0;
    return static_cast<int64_t>(v);
}

inline int64_t PixelCount(int32_t cx, int32_t cy)
{
    // Callers take 0 as "nothing to draw". One side is widened before the product, since 50,000 x
    // 50,000 no longer fits in 32 bits.
    if (cx <= 0 || cy <= 0) return 0;
    return static_cast<int64_t>(cx) * cy;
}

// A byte table per colour byte: every one of the three bytes is mapped
// through its table (B, G, R), alpha becomes 255. The tables hold the
// adjustment's formula for each of the 256 values, so the result is exact.
using ByteTable = std::array<uint8_t, 256>;

template <class F>
ByteTable MakeTable(F f)
{
    ByteTable t{};
    for (int64_t c = 0; c < 256; ++c) t[static_cast<size_t>(c)] = static_cast<uint8_t>(Clamp255(f(c)));
    return t;
}

void MapBytes(uint32_t* frame, int64_t n, const ByteTable& tb, const ByteTable& tg, const ByteTable& tr)
{
    {
        for (int64_t i = 0; i < n; ++i) {
            const uint32_t p = frame[i];
            frame[i] = 0xFF000000u | tb[p & 0xFF] | (static_cast<uint32_t>(tg[(p >> 8) & 0xFF]) << 8) |
                       (static_cast<uint32_t>(tr[(p >> 16) & 0xFF]) << 16);
        }
    }
}

void SayNotBuiltOnce(std::atomic<bool>& said, const char* step)
{
    // exchange gives the old value in one atomic step, so when several threads draw at once just
    // one of them prints.
    if (!said.exchange(true))
        std::fprintf(stderr, "ZEMCut: the %s step is not built yet; frames pass without it\n", step);
}

bool ZoomActive(const tagZoomArea* zoom, double t)
{
    // The caller holds the mutex that guards the list. The end is exclusive: with areas 1 to 2 and
    // 2 to 3, t = 2 belongs to the second alone.
    if (!zoom || !zoom->items) return false;
    for (int32_t i = 0; i < zoom->num; ++i) {
        if (zoom->items[i].start <= t && t < zoom->items[i].end) return true;
    }
    return false;
}

// Blends a cx by cy picture, its rows packed without padding and read from the first one down,
// into the frame at x, y. In both row orders y counts from the top of the shown picture; the
// template argument only decides which row in memory that is.
template <bool kBottomUp>
void Blend(uint32_t* frame, int32_t CX, int32_t CY, const uint32_t* src, int32_t x, int32_t y, int32_t cx, int32_t cy,
           bool useAlpha, double f)
{
    if (!frame || !src || CX <= 0 || CY <= 0 || cx <= 0 || cy <= 0) return;
    // Target rows and columns in 64 bits: positions from a list file may lie
    // near the 32-bit limits. Both row orders visit j with 0 <= y + j < CY.
    const int64_t i0 = std::max<int64_t>(0, -static_cast<int64_t>(x));
    // Only the part inside the frame is visited. With x = -10, cx = 50 and CX = 30, i runs from 10
    // to 39 and fills columns 0 to 29.
    const int64_t i1 = std::min<int64_t>(cx, static_cast<int64_t>(CX) - x);
    const int64_t j0 = std::max<int64_t>(0, -static_cast<int64_t>(y));
    const int64_t j1 = std::min<int64_t>(cy, static_cast<int64_t>(CY) - y);
    // The mask keeps the weight within 0 to 255, so 255 - a below cannot wrap. f = 0.5 gives 127.
    const uint32_t fixedA = static_cast<uint32_t>(TruncToInt64(255.0 * f) & 0xFF);
    for (int64_t j = j0; j < j1; ++j) {
        // A bottom-up frame stores its lowest row first: with CY = 100 and y = 10, the first
        // source row lands in memory row 89.
        const int64_t ty = kBottomUp ? static_cast<int64_t>(CY) - 1 - y - j : y + j;
        uint32_t* row = frame + ty * CX;
        const uint32_t* srow = src + j * cx;
        for (int64_t i = i0; i < i1; ++i) {
            const uint32_t s = srow[i];
            const uint32_t a = useAlpha ? static_cast<uint32_t>(TruncToInt64((s >> 24) * f) & 0xFF) : fixedA;
            uint32_t& d = row[x + i];
            uint32_t out = 0xFF000000u;
            for (int shift = 0; shift < 24; shift += 8) {
                const uint32_t dc = (d >> shift) & 0xFF;
                const uint32_t sc = (s >> shift) & 0xFF;
                // Each share is truncated by itself, so equal colours can lose one: 100 over 100
                // with a = 128 gives 49 + 50 = 99. The sum cannot pass 255, so nothing carries
                // into the next colour byte.
                out |= ((dc * (255 - a)) / 255 + (sc * a) / 255) << shift;
            }
            d = out;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------- brightness

void BrightPixelsScalar(uint32_t* pixels, int64_t count, uint32_t add, bool up)
{
    for (int64_t i = 0; i < count; ++i) {
        const uint32_t p = pixels[i];
        // Alpha passes through unchanged, as in the vector loops, whose alpha lanes add or
        // subtract zero.
        uint32_t out = p & 0xFF000000u;
        for (int shift = 0; shift < 24; shift += 8) {
            const int32_t c = static_cast<int32_t>((p >> shift) & 0xFF);
            const int32_t v = up ? std::min<int32_t>(c + static_cast<int32_t>(add), 255)
                                 : std::max<int32_t>(c - static_cast<int32_t>(add), 0);
            out |= static_cast<uint32_t>(v) << shift;
        }
        pixels[i] = out;
    }
}

void BrightPixels(uint32_t* pixels, int64_t count, uint32_t add, bool up)
{
    if (count <= 0) return;
    int64_t done = 0;
    // More than 255 would spill into the neighbouring bytes of the lane value below, and 255
    // already drives every colour byte to its limit. An add of 25 gives the lane 0x00191919.
    add = std::min<uint32_t>(add, 255);
    const uint32_t lane = add * 0x010101u;  // alpha lanes get zero
#if defined(__SSE2__)
    if (GetSimdLevel() != SimdLevel::None) {
        const __m128i k = _mm_set1_epi32(static_cast<int32_t>(lane));
        // Four pixels a turn with saturating byte arithmetic, which gives the same limits as the
        // scalar min and max. The unaligned load and store let the frame start at any pixel
        // address.
        for (; done + 4 <= count; done += 4) {
            auto* at = reinterpret_cast<__m128i*>(pixels + done);
            const __m128i v = _mm_loadu_si128(at);
            _mm_storeu_si128(at, up ? _mm_adds_epu8(v, k) : _mm_subs_epu8(v, k));
        }
    }
#elif defined(__ARM_NEON)
    if (GetSimdLevel() != SimdLevel::None) {
        const uint8x16_t k = vreinterpretq_u8_u32(vdupq_n_u32(lane));
        for (; done + 4 <= count; done += 4) {
            uint8_t* at = reinterpret_cast<uint8_t*>(pixels + done);
            const uint8x16_t v = vld1q_u8(at);
            vst1q_u8(at, up ? vqaddq_u8(v, k) : vqsubq_u8(v, k));
        }
    }
#else
    (void)lane;
#endif
    // Finishes what the vectors left: of 10 pixels the last 2, or all of them when no vector loop
    // ran.
    BrightPixelsScalar(pixels + done, count - done, add, up);
}

// ---------------------------------------------------------------- the five adjustments

void exeFilter_Bright(uint32_t* frame, int32_t cx, int32_t cy, int32_t value)
{
    const int64_t n = PixelCount(cx, cy);
    if (!frame || n == 0) return;
    // Percent to byte steps, truncated toward zero: 20 gives 51 and -20 gives -51. Widening first
    // keeps extreme values from overflowing, also when negated below.
    const int64_t a = static_cast<int64_t>(value) * 255 / 100;
    if (value >= 0)
        BrightPixels(frame, n, static_cast<uint32_t>(std::min<int64_t>(a, 255)), true);
    else
        BrightPixels(frame, n, static_cast<uint32_t>(std::min<int64_t>(-a, 255)), false);
}

void exeFilter_Contrast(uint32_t* frame, int32_t cx, int32_t cy, int32_t value)
{
    const int64_t n = PixelCount(cx, cy);
    if (!frame || n == 0) return;
    // The factor is in 1/256 units and 128 is the fixed point. A value of 50 gives k = 128, which
    // moves 200 to 236 and 100 to 86; -100 turns every byte into 128.
    const int64_t k = static_cast<int64_t>(value) * 256 / 100;
    const ByteTable t = MakeTable([k](int64_t c) { return c + (((c - 128) * k) >> 8); });
    MapBytes(frame, n, t, t, t);
}

void exeFilter_Saturation(uint32_t* frame, int32_t cx, int32_t cy, int32_t value)
{
    const int64_t n = PixelCount(cx, cy);
    if (!frame || n == 0) return;
    // The distance from grey is scaled in 1/256 units: value 0 gives 256 and changes nothing, -100
    // gives 0 and leaves pure grey. At 50, k is 384 and a byte of 140 beside a grey of 100 becomes
    // 160.
    const int64_t k = static_cast<int64_t>(value) * 256 / 100 + 256;
    // The grey of each sum of the three bytes, and the result of each pair
    // (grey, byte).
    std::array<uint8_t, 766> greyOf{};
    // 766 entries cover the sums 0 to 3 * 255. 21846 is 65536 / 3 rounded up, which makes the
    // shift an exact division by three; rounded down, the sum 765 would give 254 instead of 255.
    for (int64_t sum = 0; sum < 766; ++sum)
        greyOf[static_cast<size_t>(sum)] = static_cast<uint8_t>((sum * 21846) >> 16);
    std::vector<uint8_t> table(256 * 256);
    for (int64_t g = 0; g < 256; ++g) {
        for (int64_t c = 0; c < 256; ++c)
            table[static_cast<size_t>(g * 256 + c)] = static_cast<uint8_t>(Clamp255(g + (((c - g) * k) >> 8)));
    }
    {
        for (int64_t i = 0; i < n; ++i) {
            const uint32_t p = frame[i];
            const uint32_t b = p & 0xFF, gr = (p >> 8) & 0xFF, r = (p >> 16) & 0xFF;
            const uint8_t* row = &table[static_cast<size_t>(greyOf[b + gr + r]) * 256];
            frame[i] = 0xFF000000u | row[b] | (static_cast<uint32_t>(row[gr]) << 8) |
                       (static_cast<uint32_t>(row[r]) << 16);
        }
    }
}

void exeFilter_Temp(uint32_t* frame, int32_t cx, int32_t cy, int32_t value)
{
    const int64_t n = PixelCount(cx, cy);
    if (!frame || n == 0) return;
    const double v = value;
    // Factors in 1/65536 units; blue moves against red and twice as far, green stays. A value of
    // 100 scales red by 1.2 and blue by 0.6, so a byte of 200 becomes 239 in red and 119 in blue.
    const int64_t fR = TruncToInt64((v * 0.2 / 100 + 1.0) * 65536.0);
    const int64_t fB = TruncToInt64((1.0 - (v + v) * 0.2 / 100) * 65536.0);
    const ByteTable same = MakeTable([](int64_t c) { return c; });
    MapBytes(frame, n, MakeTable([fB](int64_t c) { return (c * fB) >> 16; }), same,
             MakeTable([fR](int64_t c) { return (c * fR) >> 16; }));
}

void exeFilter_Color(uint32_t* frame, int32_t cx, int32_t cy, int32_t value)
{
    const int64_t n = PixelCount(cx, cy);
    if (!frame || n == 0) return;
    // A turn by whole circles changes nothing; reducing it keeps a hand-edited
    // value of millions of degrees from spinning the hue loop per pixel.
    const int32_t degrees = value % 360;
    // The turn depends on the colour bytes only: neighbouring pixels of a
    // picture repeat colours, so the pass remembers recent answers.
    {
        constexpr uint32_t kSlots = 4096;
        // The fill value has its top byte set, so no 24-bit colour matches a slot that has not
        // been used yet.
        std::vector<uint32_t> key(kSlots, 0xFFFFFFFFu);
        std::vector<uint32_t> answer(kSlots);
        for (int64_t i = 0; i < n; ++i) {
            const uint32_t rgb = frame[i] & 0xFFFFFFu;
            // The product wraps in 32 bits and the shift keeps its top 12 bits, 0 to 4095. kSlots
            // and the shift must change together.
            const uint32_t slot = (rgb * 2654435761u) >> 20;
            // Two colours that share a slot replace each other, which costs another turn but never
            // gives a wrong answer, because the full colour is compared.
            if (key[slot] != rgb) {
                uint32_t turned = rgb;
                CBmpUtil::Raw_ChgHSVColor(degrees, &turned);
                key[slot] = rgb;
                answer[slot] = turned;
            }
            frame[i] = answer[slot];
        }
    }
}

// ---------------------------------------------------------------- blending

void BlendPictureTopDown(uint32_t* frame, int32_t CX, int32_t CY, const uint32_t* src, int32_t x, int32_t y, int32_t cx,
                         int32_t cy, bool useAlpha, double f)
{
    Blend<false>(frame, CX, CY, src, x, y, cx, cy, useAlpha, f);
}

void BlendPictureBottomUp(uint32_t* frame, int32_t CX, int32_t CY, const uint32_t* src, int32_t x, int32_t y,
                          int32_t cx, int32_t cy, bool useAlpha, double f)
{
    Blend<true>(frame, CX, CY, src, x, y, cx, cy, useAlpha, f);
}

// ---------------------------------------------------------------- the chain

void SetPictureChainSteps(const tagPictureChainSteps& steps)
{
    std::lock_guard<std::mutex> lock(EditorState().m_PictureStepsLock);
    EditorState().m_PictureSteps = steps;
}

// Gives a copy, so the caller can use the steps without holding the lock.
tagPictureChainSteps GetPictureChainSteps()
{
    std::lock_guard<std::mutex> lock(EditorState().m_PictureStepsLock);
    return EditorState().m_PictureSteps;
}

void RunPictureChain(const tagPictureChainInput& in, void* frame, int32_t cx, int32_t cy, int32_t type, double t)
{
    if (!frame || !in.config || PixelCount(cx, cy) == 0) return;
    if (type != kFrameRGB32BottomUp && type != kFrameYV12S && type != kFrameRGB32TopDown) return;
    const tagEditorConfig& cfg = *in.config;
    bool zoomActive = false;
    bool composition = false;
    {
        // Both lists change under the mutex while other threads draw.
        CMutexLock hold(in.mutex);
        zoomActive = ZoomActive(in.zoom, t);
        composition = in.telop && in.telop->num > 0;
    }
    const bool adjust = cfg.m_BrightUse || cfg.m_ContrastUse || cfg.m_SaturationUse || cfg.m_TempUse || cfg.m_ColorUse;
    if (!zoomActive && !adjust && !composition && !cfg.m_NoiseUse) return;

    // One copy serves the whole frame, so a change made meanwhile shows from a later call on.
    // Until this frame is done the old functions may still be called with the old ctx, which has
    // to stay valid that long.
    const tagPictureChainSteps steps = GetPictureChainSteps();
    std::vector<uint32_t> converted;
    uint32_t* w = static_cast<uint32_t*>(frame);
    // With noise alone the frame stays YV12, which spares it the way to RGB32 and back.
    if (type == kFrameYV12S && (adjust || zoomActive || composition)) {
        converted.resize(static_cast<size_t>(PixelCount(cx, cy)));
        CBmpUtil::YV12toRGB(static_cast<uint8_t*>(frame), converted.data(), cx, cy, cx, cy, 0);
        EditorState().m_PictureChainConversions.fetch_add(1);
        w = converted.data();
    }

    if (zoomActive) {
        if (steps.zoom) {
            // The lock was released since the first look, so count and items are read afresh. It
            // stays held while the step runs, so a step must not wait for a thread that needs this
            // mutex.
            CMutexLock hold(in.mutex);
            const int32_t num = in.zoom && in.zoom->items ? in.zoom->num : 0;
            for (int32_t i = 0; i < num; ++i) {
                // While an area is being tested, that area and those after it are left out;
                // earlier ones still apply. Overlapping areas run in list order, each on the
                // result of the one before.
                if (in.telopAreaReq && i == in.zoomTestNo) break;
                const tagZoomAreaItem& item = in.zoom->items[i];
                if (item.start <= t && t < item.end) steps.zoom(steps.ctx, w, cx, cy, i, t);
            }
        } else {
            SayNotBuiltOnce(EditorState().m_SaidNoZoom, "zoom");
        }
    }

    // The order affects the picture, because each adjustment starts from the limited bytes of the
    // one before: brightness 40 adds 102, so 200 is already cut to 255 when contrast sees it.
    if (cfg.m_BrightUse) exeFilter_Bright(w, cx, cy, cfg.m_Bright);
    if (cfg.m_ContrastUse) exeFilter_Contrast(w, cx, cy, cfg.m_Contrast);
    if (cfg.m_SaturationUse) exeFilter_Saturation(w, cx, cy, cfg.m_Saturation);
    if (cfg.m_TempUse) exeFilter_Temp(w, cx, cy, cfg.m_Temp);
    if (cfg.m_ColorUse) exeFilter_Color(w, cx, cy, cfg.m_Color);

    // A YV12 frame that was not converted has an empty composition list and
    // is no RGB32 picture: the step is not handed it.
    const bool rgb = type != kFrameYV12S || !converted.empty();
    // A step that is set gets RGB frames even when the list is empty; the notice appears only when
    // there are entries to draw. Entries force the conversion above, so a YV12 frame with entries
    // arrives here as RGB32.
    if (steps.composition && rgb)
        steps.composition(steps.ctx, w, cx, cy, t, type == kFrameRGB32BottomUp);
    else if (composition)
        SayNotBuiltOnce(EditorState().m_SaidNoComposition, "composition");

    // Has to follow the last RGB step and precede noise, which works on frame and not on the
    // converted copy. For RGB32 types w is the frame itself and nothing needs copying back.
    if (!converted.empty()) CBmpUtil::RGBtoYV12(converted.data(), cx, cy, static_cast<uint8_t*>(frame), 0);

    if (cfg.m_NoiseUse) {
        if (steps.noise)
            steps.noise(steps.ctx, static_cast<uint8_t*>(frame), cx, cy, type == kFrameYV12S, cfg.m_NoiseArea,
                        cfg.m_NoiseStrength, cfg.m_NoiseEdge);
        else
            SayNotBuiltOnce(EditorState().m_SaidNoNoise, "noise filter");
    }
}

}  // namespace zemcut
