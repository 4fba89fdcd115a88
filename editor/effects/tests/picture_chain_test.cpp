// The picture chain: the five adjustments against hand-computed pixels, the
// brightness kernel's vector form against its scalar twin, the order of the
// chain's steps, when a YV12 frame is converted, the zoom walk and the two
// blends against a per-pixel transcription.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "CpuLevel.h"
#include "EditorState.h"
#include "PictureChain.h"

using namespace zemcut;

namespace {

using Filter = void (*)(uint32_t*, int32_t, int32_t, int32_t);

// Records what the item steps were asked to do.
struct StepLog {
    // One entry per call, in call order, so comparing the vector checks both which steps ran and
    // their sequence.
    std::vector<std::string> calls;
};

// The recorders leave the pixels alone, so any change in a frame comes from the chain itself.
void RecordZoom(void* ctx, uint32_t*, int32_t, int32_t, int32_t index, double)
{
    static_cast<StepLog*>(ctx)->calls.push_back("zoom " + std::to_string(index));
}
void RecordComposition(void* ctx, uint32_t*, int32_t, int32_t, double, bool reverse)
{
    static_cast<StepLog*>(ctx)->calls.push_back(reverse ? "compose bottom-up" : "compose top-down");
}
void RecordNoise(void* ctx, uint8_t*, int32_t, int32_t, bool yv12, int32_t, int32_t, int32_t)
{
    static_cast<StepLog*>(ctx)->calls.push_back(yv12 ? "noise yv12" : "noise rgb");
}

// Installs the recorders for one scope. `ctx` points to a log on the test's stack, so the
// destructor puts an empty set of steps back. Declare the log before the guard, so that it
// outlives it.
struct StepsGuard {
    explicit StepsGuard(StepLog* log)
    {
        tagPictureChainSteps s;
        s.zoom = RecordZoom;
        s.composition = RecordComposition;
        s.noise = RecordNoise;
        s.ctx = log;
        SetPictureChainSteps(s);
    }
    ~StepsGuard() { SetPictureChainSteps({}); }
};

// mt19937 gives the same sequence for a seed on every platform, so a failure can be repeated from
// its seed. Each byte is the low 8 bits of one draw.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

TEST(PictureChain, AdjustmentsMatchHandComputedPixels)
{
    // Input pixel: A 0x40, R 80, G 144, B 200 unless the row says otherwise.
    constexpr uint32_t kP = 0x405090C8u;
    struct Row {
        const char* name;
        Filter fn;
        int32_t value;
        uint32_t in;
        // Products are cut, not rounded: 80 x 78643 / 65536 is just under 96, so temperature 100
        // expects R = 95 (0x5F). G passes through temperature unchanged.
        uint32_t out;
    };
    // Brightness 50 is 50 x 255 / 100, cut to 127: 0x10 becomes 0x8F, 0x90 stops at 0xFF. It keeps
    // the alpha 0x40, while the other four filters set 0xFF. Contrast stretches about 128: at 100,
    // 80 gives 32 and 200 gives 272, held at 255. At -1, 144 moves by -0.16, which goes down to -1
    // and gives 143. The grey of saturation is 141, the whole part of (80 + 144 + 200) / 3, so 100
    // turns 80 into 19.
    const Row rows[] = {
        {"brightness 100 adds 255", exeFilter_Bright, 100, 0x40109005u, 0x40FFFFFFu},
        {"brightness 50 adds 127", exeFilter_Bright, 50, 0x40109005u, 0x408FFF84u},
        {"brightness 1 adds 2", exeFilter_Bright, 1, 0x40109005u, 0x40129207u},
        {"brightness -100 subtracts 255", exeFilter_Bright, -100, 0x40109005u, 0x40000000u},
        {"brightness 300 saturates", exeFilter_Bright, 300, 0x40109005u, 0x40FFFFFFu},
        {"brightness -300 saturates", exeFilter_Bright, -300, 0x40109005u, 0x40000000u},
        {"contrast -100 gives 128", exeFilter_Contrast, -100, kP, 0xFF808080u},
        {"contrast 100 gives 2c - 128 clamped", exeFilter_Contrast, 100, kP, 0xFF20A0FFu},
        {"contrast -1 shifts toward minus infinity", exeFilter_Contrast, -1, kP, 0xFF508FC7u},
        {"contrast 300 clamps", exeFilter_Contrast, 300, kP, 0xFF00C0FFu},
        {"saturation -100 gives the grey", exeFilter_Saturation, -100, kP, 0xFF8D8D8Du},
        {"saturation 100 gives 2c - g clamped", exeFilter_Saturation, 100, kP, 0xFF1393FFu},
        {"temperature 100: R x 78643/65536, B x 0.6", exeFilter_Temp, 100, kP, 0xFF5F9077u},
        {"temperature -100: R x 0.8, B x 1.4 clamped", exeFilter_Temp, -100, kP, 0xFF3F90FFu},
        {"temperature 300: negative B factor clamps", exeFilter_Temp, 300, kP, 0xFF7F9000u},
        {"colour 120 turns red to green", exeFilter_Color, 120, 0x00FF0000u, 0xFF00FF00u},
        {"colour 480 is a turn of 120", exeFilter_Color, 480, 0x00FF0000u, 0xFF00FF00u},
        {"colour -120 turns red to blue", exeFilter_Color, -120, 0x00FF0000u, 0xFF0000FFu},
    };
    for (const Row& r : rows) {
        // 5 x 3: the vector part and the scalar tail of brightness both see it.
        std::vector<uint32_t> f(15, r.in);
        r.fn(f.data(), 5, 3, r.value);
        for (uint32_t p : f) EXPECT_EQ(p, r.out) << r.name;
    }
    // Extreme values run without undefined behaviour and stay in range.
    for (Filter fn : {exeFilter_Bright, exeFilter_Contrast, exeFilter_Saturation, exeFilter_Temp, exeFilter_Color}) {
        // No result is compared here: getting through the calls is the check.
        for (int32_t v : {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()}) {
            std::vector<uint32_t> f(7, kP);
            fn(f.data(), 7, 1, v);
        }
    }
    // An empty frame is left alone.
    uint32_t one = kP;
    // A width of 0 and a negative height both count as empty. There is one real pixel behind the
    // pointer, so a stray write to it shows.
    exeFilter_Contrast(&one, 0, 5, 100);
    exeFilter_Bright(&one, 5, -1, 100);
    EXPECT_EQ(one, kP);
}

TEST(PictureChain, BrightnessVectorEqualsScalar)
{
    // The level is shared by the whole process, so it is remembered here and put back at the end.
    const SimdLevel detected = GetSimdLevel();
    for (SimdLevel level : {detected, SimdLevel::None}) {
        SetSimdLevelForTest(level);
        const uint32_t seed = 4711u + static_cast<uint32_t>(level);
        std::mt19937 rng(seed);
        // Lengths 1 to 37 cover runs shorter than a 16-byte group of four pixels, runs that fill
        // such groups exactly and every remainder: 37 is nine groups and one pixel.
        for (int32_t n = 1; n <= 37; ++n) {
            for (int offset = 0; offset < 4; ++offset) {
                // 0 must change no colour and 255 must drive every channel to its limit; the
                // others lie at and between those ends.
                for (uint32_t add : {0u, 1u, 127u, 254u, 255u}) {
                    for (bool up : {true, false}) {
                        // Starts off the 16-byte grid (offset in pixels), a
                        // poisoned tail after n pixels.
                        const std::vector<uint8_t> bytes = RandomBytes(static_cast<size_t>(n + 8) * 4,
                                                                       static_cast<uint32_t>(rng()));
                        // The offset is at most 3 pixels, so at least 5 random pixels remain after
                        // the run.
                        std::vector<uint32_t> raw(static_cast<size_t>(n + 8));
                        std::memcpy(raw.data(), bytes.data(), bytes.size());
                        std::vector<uint32_t> ref = raw;
                        uint32_t* a = raw.data() + offset;
                        uint32_t* b = ref.data() + offset;
                        BrightPixels(a, n, add, up);
                        BrightPixelsScalar(b, n, add, up);
                        // The whole buffers are compared, not just the n pixels, so a write before
                        // the offset or into the tail shows too.
                        ASSERT_EQ(raw, ref) << "seed " << seed << " n " << n << " offset " << offset << " add " << add
                                            << " up " << up << " level " << SimdLevelName(level);
                    }
                }
            }
        }
    }
    SetSimdLevelForTest(detected);
}

TEST(PictureChain, EverythingOffLeavesEveryTypeUnchanged)
{
    tagEditorConfig cfg{};
    tagPictureChainInput in;
    in.config = &cfg;
    const int32_t cx = 6, cy = 4;
    for (int32_t type : {0, 1, 3}) {
        // The buffer has four bytes per pixel for every type. A YV12 picture (type 1) needs only
        // 36 of these 96 bytes, and the rest must stay as it was as well.
        const std::vector<uint8_t> orig = RandomBytes(static_cast<size_t>(cx) * cy * 4, 9u + type);
        std::vector<uint8_t> f = orig;
        RunPictureChain(in, f.data(), cx, cy, type, 1.0);
        EXPECT_EQ(f, orig) << "type " << type;
    }
    // Unknown layouts pass unchanged even with adjustments on.
    cfg.m_BrightUse = 1;
    cfg.m_Bright = 50;
    const std::vector<uint8_t> orig = RandomBytes(static_cast<size_t>(cx) * cy * 4, 77u);
    std::vector<uint8_t> f = orig;
    RunPictureChain(in, f.data(), cx, cy, 2, 1.0);
    EXPECT_EQ(f, orig);
}

TEST(PictureChain, StepsRunInTheirOrderAndConvertYV12OnlyWhenNeeded)
{
    StepLog log;
    StepsGuard guard(&log);
    tagEditorConfig cfg{};
    tagPictureChainInput in;
    in.config = &cfg;
    tagTelopPicItem telop[1]{};
    tagTelopPic list{1, telop};

    // Brightness then contrast: 80 + 127 = 207, then 2 x 207 - 128 clamps to
    // 255 (contrast first would give 32 + 127 = 159).
    cfg.m_BrightUse = cfg.m_ContrastUse = 1;
    cfg.m_Bright = 50;
    cfg.m_Contrast = 100;
    std::vector<uint32_t> px(4, 0xFF505050u);
    RunPictureChain(in, px.data(), 2, 2, 3, 0.0);
    EXPECT_EQ(px[0], 0xFFFFFFFFu);
    // The composition step runs on every pass that gets past the early
    // return, told the row order; the noise filter comes last.
    cfg.m_NoiseUse = 1;
    in.telop = &list;
    RunPictureChain(in, px.data(), 2, 2, 0, 0.0);
    RunPictureChain(in, px.data(), 2, 2, 3, 0.0);
    // Type 0 is handled as bottom-up and type 3 as top-down. The first of the five entries comes
    // from the brightness and contrast pass above, which had no telop list and no noise filter.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"compose top-down", "compose bottom-up", "noise rgb",
                                                   "compose top-down", "noise rgb"}));

    // YV12 with only the noise filter: never converted.
    const int32_t cx = 8, cy = 4;
    // A full luma plane and two chroma planes of a quarter each: 32 + 8 + 8 = 48 bytes.
    const size_t yv12Bytes = static_cast<size_t>(cx) * cy * 3 / 2;
    cfg = {};
    cfg.m_NoiseUse = 1;
    in.telop = nullptr;
    log.calls.clear();
    // The counter keeps growing for the life of the process, so the test looks at its change, not
    // its value.
    const int64_t before = EditorState().m_PictureChainConversions.load();
    std::vector<uint8_t> yv12(yv12Bytes, 100);
    RunPictureChain(in, yv12.data(), cx, cy, 1, 0.0);
    EXPECT_EQ(EditorState().m_PictureChainConversions.load(), before);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"noise yv12"}));
    // With brightness it is converted once and comes back brighter.
    cfg.m_BrightUse = 1;
    cfg.m_Bright = 20;
    // The noise recorder changed nothing, so the luma is still 100 here. Brightness 20 adds 51 to
    // each RGB channel. Luma is only required to rise, which leaves room for rounding on the way
    // to RGB and back.
    RunPictureChain(in, yv12.data(), cx, cy, 1, 0.0);
    EXPECT_EQ(EditorState().m_PictureChainConversions.load(), before + 1);
    EXPECT_GT(yv12[0], 100);
}

TEST(PictureChain, ZoomWalk)
{
    StepLog log;
    StepsGuard guard(&log);
    tagEditorConfig cfg{};
    tagZoomAreaItem items[2]{};
    // The two spans overlap from 1.5 to 2.0, so a time of 1.5 falls in both, and 2.0 only in the
    // second.
    items[0].start = 1.0;
    items[0].end = 2.0;
    items[1].start = 1.5;
    items[1].end = 3.0;
    tagZoomArea zoom{2, items};
    tagPictureChainInput in;
    in.config = &cfg;
    in.zoom = &zoom;
    struct Row {
        double t;
        bool testReq;
        std::vector<std::string> calls;
    };
    const Row rows[] = {
        {1.0, false, {"zoom 0"}},            // applied at its start
        {2.0, false, {"zoom 1"}},            // not at its end
        {1.5, false, {"zoom 0", "zoom 1"}},  // overlapping: list order
        {1.5, true, {"zoom 0"}},             // the dialog shows item 1: 1 and after are left out
        {3.0, false, {}},
    };
    for (const Row& r : rows) {
        log.calls.clear();
        in.telopAreaReq = r.testReq;
        // This is set for every row but matters only together with telopAreaReq: the two rows at
        // 1.5 differ in that flag alone.
        in.zoomTestNo = 1;
        uint32_t px[4] = {};
        RunPictureChain(in, px, 2, 2, 3, r.t);
        // The composition step logs in these passes too, so only entries that begin with "zoom"
        // are kept.
        std::vector<std::string> zooms;
        for (const std::string& c : log.calls) {
            if (c.rfind("zoom", 0) == 0) zooms.push_back(c);
        }
        EXPECT_EQ(zooms, r.calls) << "t " << r.t << " test " << r.testReq;
    }
}

// The blend, transcribed pixel by pixel from its definition.
void BlendReference(std::vector<uint32_t>& frame, int32_t CX, int32_t CY, const std::vector<uint32_t>& src, int64_t x,
                    int64_t y, int32_t cx, int32_t cy, bool useAlpha, double f, bool bottomUp)
{
    // The loops visit every source pixel and test its target, with no clipping worked out
    // beforehand. Coordinates are 64-bit so that x + i and y + j stay exact for offsets at the
    // int32 limits.
    for (int64_t j = 0; j < cy; ++j) {
        // A bottom-up frame keeps the top row of the picture last in memory: with CY = 7, y = 2
        // and j = 0 the target is memory row 4.
        const int64_t ty = bottomUp ? CY - 1 - y - j : y + j;
        if (ty < 0 || ty >= CY) continue;
        for (int64_t i = 0; i < cx; ++i) {
            const int64_t tx = x + i;
            if (tx < 0 || tx >= CX) continue;
            const uint32_t s = src[static_cast<size_t>(j * cx + i)];
            uint32_t& d = frame[static_cast<size_t>(ty * CX + tx)];
            // The weight is cut to a whole number: 255 x 0.5 gives 127 and 128 x 0.5 gives 64.
            // Without useAlpha the source's own alpha plays no part.
            const uint32_t a = useAlpha ? static_cast<uint32_t>(static_cast<int64_t>((s >> 24) * f) & 0xFF)
                                        : static_cast<uint32_t>(static_cast<int64_t>(255.0 * f) & 0xFF);
            // The two shares are divided separately and each loses its fraction, so one joint
            // division would give other results: d = 1, s = 1 and a = 127 give 0 + 0 = 0, not 1.
            const uint32_t b = ((d & 0xFF) * (255 - a)) / 255 + ((s & 0xFF) * a) / 255;
            const uint32_t g = (((d >> 8) & 0xFF) * (255 - a)) / 255 + (((s >> 8) & 0xFF) * a) / 255;
            const uint32_t r = (((d >> 16) & 0xFF) * (255 - a)) / 255 + (((s >> 16) & 0xFF) * a) / 255;
            // The frame's alpha becomes 0xFF even where the weight is 0 and the colours stay the
            // same.
            d = 0xFF000000u | (r << 16) | (g << 8) | b;
        }
    }
}

TEST(PictureChain, BlendsMatchTheirDefinition)
{
    constexpr int32_t CX = 9, CY = 7, cx = 4, cy = 3;
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    struct Row {
        int32_t x, y;
        bool useAlpha;
        double f;
    };
    // The offsets cut each side in turn: x = -2 keeps source columns 2 and 3, x = 7 keeps columns
    // 0 and 1, y = -2 keeps the last source row, y = 5 the first two, and (-3, -2) a single pixel.
    // At the int32 limits nothing is drawn; there x + cx or y + cy in 32 bits would overflow at
    // the upper end.
    const Row rows[] = {
        {2, 2, true, 1.0},        {2, 2, true, 0.5},        {2, 2, false, 0.5},       {2, 2, false, 1.0},
        {-2, 1, true, 1.0},       {7, 1, true, 1.0},        {3, -2, true, 1.0},       {3, 5, true, 1.0},
        {-3, -2, true, 0.5},      {kMax - 1, 2, true, 1.0}, {2, kMax - 1, true, 1.0}, {kMin, kMin, true, 1.0},
        {kMax, kMax, false, 1.0},
    };
    std::vector<uint32_t> src(cx * cy);
    const uint32_t alphas[] = {0u, 128u, 255u};
    // Three alphas run against four columns, so the pattern shifts from row to row and each column
    // meets all three.
    for (size_t i = 0; i < src.size(); ++i) src[i] = (alphas[i % 3] << 24) | (0x3C7A11u * (i + 1) & 0xFFFFFFu);
    for (bool bottomUp : {false, true}) {
        for (const Row& r : rows) {
            std::vector<uint32_t> frame(CX * CY);
            // A blend always leaves alpha 0xFF, so 0x11 marks the pixels that must stay untouched.
            for (size_t i = 0; i < frame.size(); ++i) frame[i] = 0x11000000u | (0x0B1D2Fu * (i + 3) & 0xFFFFFFu);
            std::vector<uint32_t> want = frame;
            BlendReference(want, CX, CY, src, r.x, r.y, cx, cy, r.useAlpha, r.f, bottomUp);
            (bottomUp ? BlendPictureBottomUp : BlendPictureTopDown)(frame.data(), CX, CY, src.data(), r.x, r.y, cx, cy,
                                                                    r.useAlpha, r.f);
            EXPECT_EQ(frame, want) << "x " << r.x << " y " << r.y << " alpha " << r.useAlpha << " f " << r.f
                                   << " bottom-up " << bottomUp;
        }
    }
}

}  // namespace
