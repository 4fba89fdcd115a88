// What an export does to each frame and sound block before writing it: the
// scaling and letterboxing of frames, the speed change, the volume treatment
// and the peak measurements.
#include "ExportShaping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AppDelegate.h"
#include "AviFile.h"
#include "ControllerFixture.h"
#include "EditorState.h"
#include "MixAudio.h"
#include "MixAudioApi.h"
#include "PictureChain.h"
#include "RingBuf.h"
#include "Wave.h"

using namespace zemcut;

namespace {

// MakeFrame takes its block from calloc, so the owning pointer has to give it back with free; the
// default delete of unique_ptr would not match that allocation.
struct FrameDeleter {
    void operator()(tagVideoQUE* f) const { std::free(f); }
};
using FramePtr = std::unique_ptr<tagVideoQUE, FrameDeleter>;

// A frame record of w x h in the given layout holding `fill` in every RGB32
// pixel, or the planes (Y, Cb, Cr) for YV12S.
FramePtr MakeFrame(int32_t mode, int32_t w, int32_t h, uint32_t rgb, uint8_t y = 0, uint8_t cb = 0, uint8_t cr = 0)
{
    // Header and pixels share one zeroed allocation, sized by the same ShapedPictureBytes the
    // shaping code offers, so a frame's stated size agrees with its layout until a test changes a
    // field on purpose.
    const int64_t bytes = ShapedPictureBytes(mode, w, h);
    auto* f = static_cast<tagVideoQUE*>(std::calloc(1, tagVideoQUE::kHeaderBytes + static_cast<size_t>(bytes)));
    f->cx = w;
    f->cy = h;
    f->size = static_cast<int32_t>(bytes);
    // A fixed time other than zero lets a test see whether the shaper adds the item's start to it:
    // with startSec 10.0 the picture chain must be told 10.5.
    f->time = 0.5;
    uint8_t* p = f->Pixels();
    // The planes lie one after another without padding: w x h bytes of luma, then two chroma
    // planes of a quarter of that. For 960 x 540 these are 518400, 129600 and 129600 bytes.
    if (mode == kFrameYV12S) {
        const size_t luma = static_cast<size_t>(w) * h;
        const size_t chroma = static_cast<size_t>(w / 2) * (h / 2);
        std::memset(p, y, luma);
        std::memset(p + luma, cb, chroma);
        std::memset(p + luma + chroma, cr, chroma);
    } else {
        auto* px = reinterpret_cast<uint32_t*>(p);
        std::fill(px, px + static_cast<size_t>(w) * h, rgb);
    }
    return FramePtr(f);
}

// A setup writing `mode` frames of w x h without a forced aspect.
tagFrameShapeSetup OutputSetup(int32_t mode, int32_t w, int32_t h)
{
    // Fields not set here keep the defaults of tagFrameShapeSetup; tests that need a start time or
    // an aspect size set them on the returned copy.
    tagFrameShapeSetup setup;
    setup.outMode = mode;
    setup.outCX = w;
    setup.outCY = h;
    return setup;
}

// Compares the four bytes of a pixel one at a time, so a difference in one channel cannot hide in
// another. With tol 2, 0xFF3366CC matches 0xFF3568CA but not 0xFF3666CC. The top byte counts too,
// unless the caller masks it off.
bool Near(uint32_t a, uint32_t b, int tol)
{
    for (int s = 0; s < 32; s += 8)
        if (std::abs(static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF)) > tol) return false;
    return true;
}

// One source size, one output size and the rectangle the picture must fill when it keeps its
// proportions; what lies outside the rectangle is band. The RGB and the YV12 test share the table.
struct FitCase {
    int32_t srcW, srcH, outW, outH;
    int32_t x, y, w, h;  // where the picture lands
};

// The tighter side sets the scale, sizes are rounded down and the rest is halved. 1080 x 1920 into
// 640 x 480 takes the full height, 480 x 1080 / 1920 = 270 columns, and starts at (640 - 270) / 2
// = 185. For 641 x 481 the width is 639.67, cut to 639, and the single spare column leaves x at 0.
// For 2 x 1000 the width would be 0.96, which is raised to 1.
const FitCase kFitCases[] = {
    {1920, 1080, 640, 480, 0, 60, 640, 360},   // shrink by a third, bands above and below
    {320, 240, 640, 480, 0, 0, 640, 480},      // resampled up, no band
    {960, 720, 640, 480, 0, 0, 640, 480},      // shrink by the table (two thirds)
    {641, 481, 640, 480, 0, 0, 639, 480},      // one pixel too large: height decides
    {1080, 1920, 640, 480, 185, 0, 270, 480},  // portrait: bands left and right
    {2, 1000, 640, 480, 319, 0, 1, 480},       // a sliver keeps at least one column
};

}  // namespace

// Runs the table for both row orders. Two frames go through one shaper, so the second shows that
// the output buffer is reused and that a frame's own time is left alone.
TEST(ExportFrameShaper, FitsRgbFramesCentredWithZeroBands)
{
    constexpr uint32_t kColour = 0xFF3366CC;
    for (const int32_t mode : {kFrameRGB32TopDown, kFrameRGB32BottomUp}) {
        for (const FitCase& c : kFitCases) {
            SCOPED_TRACE(std::to_string(c.srcW) + "x" + std::to_string(c.srcH) + " mode " + std::to_string(mode));
            tagFrameShapeSetup setup = OutputSetup(mode, c.outW, c.outH);
            setup.startSec = 10.0;
            ExportFrameShaper shaper(setup);
            std::vector<double> chainTimes;
            // The chain must see the source size, not the output size, which proves that it runs
            // before the scaling. Its time is on the edit's clock, the item's start plus the
            // frame's time.
            PictureChainFn chain = [&](void*, int32_t cx, int32_t cy, int32_t type, double sec) {
                EXPECT_EQ(cx, c.srcW);
                EXPECT_EQ(cy, c.srcH);
                EXPECT_EQ(type, mode);
                chainTimes.push_back(sec);
            };
            const uint8_t* firstBuf = nullptr;
            for (int frameNo = 0; frameNo < 2; ++frameNo) {
                FramePtr f = MakeFrame(mode, c.srcW, c.srcH, kColour);
                const auto* out = reinterpret_cast<const uint32_t*>(shaper.shape(f.get(), chain));
                ASSERT_NE(out, nullptr);
                // The shaper rewrites the size in the frame record to that of the picture it
                // returns, so a caller must not use f->cx and f->cy afterwards as the source size.
                EXPECT_EQ(f->cx, c.outW);
                EXPECT_EQ(f->cy, c.outH);
                EXPECT_DOUBLE_EQ(f->time, 0.5);
                if (frameNo == 0) firstBuf = reinterpret_cast<const uint8_t*>(out);
                EXPECT_EQ(reinterpret_cast<const uint8_t*>(out), firstBuf) << "one buffer per item";
                int bad = 0;
                for (int32_t yy = 0; yy < c.outH; ++yy) {
                    for (int32_t xx = 0; xx < c.outW; ++xx) {
                        const bool inside = xx >= c.x && xx < c.x + c.w && yy >= c.y && yy < c.y + c.h;
                        const uint32_t v = out[static_cast<size_t>(yy) * c.outW + xx];
                        // Resampling may round a flat colour by a step or two, so the picture has
                        // a tolerance of 2; the bands are not computed from any pixel and must be
                        // exactly zero, top byte included.
                        if (inside ? !Near(v, kColour, 2) : v != 0) ++bad;
                    }
                }
                EXPECT_EQ(bad, 0);
            }
            EXPECT_EQ(chainTimes, (std::vector<double>{10.5, 10.5}));
        }
    }
}

TEST(ExportFrameShaper, FitsYV12FramesWithBlackBands)
{
    for (const FitCase& c : kFitCases) {
        // Chroma has one sample for two columns and two rows, so an odd edge cannot be placed
        // exactly. The cases with width 639, x 185 and x 319 drop out and the first three remain.
        if (c.x % 2 || c.y % 2 || c.w % 2 || c.h % 2) continue;  // 4:2:0 places on even positions
        SCOPED_TRACE(std::to_string(c.srcW) + "x" + std::to_string(c.srcH));
        tagFrameShapeSetup setup = OutputSetup(kFrameYV12S, c.outW, c.outH);
        ExportFrameShaper shaper(setup);
        FramePtr f = MakeFrame(kFrameYV12S, c.srcW, c.srcH, 0, 200, 60, 190);
        const uint8_t* out = shaper.shape(f.get(), nullptr);
        ASSERT_NE(out, nullptr);
        // The returned planes are packed like those of the input, but with the output's size: for
        // 640 x 480 Cb starts at byte 307200 and Cr at 384000.
        const uint8_t* cbPlane = out + static_cast<size_t>(c.outW) * c.outH;
        const uint8_t* crPlane = cbPlane + static_cast<size_t>(c.outW / 2) * (c.outH / 2);
        int bad = 0;
        for (int32_t yy = 0; yy < c.outH; ++yy) {
            for (int32_t xx = 0; xx < c.outW; ++xx) {
                const bool inside = xx >= c.x && xx < c.x + c.w && yy >= c.y && yy < c.y + c.h;
                const int v = out[static_cast<size_t>(yy) * c.outW + xx];
                // Black in this layout is luma 16 with chroma 128, not zero as in the RGB frames,
                // so bands filled with zeros would fail here.
                if (inside ? std::abs(v - 200) > 1 : v != 16) ++bad;
                // Four luma positions share one chroma sample; looking at it only where both
                // coordinates are even counts it once.
                if (xx % 2 || yy % 2) continue;
                const size_t ci = static_cast<size_t>(yy / 2) * (c.outW / 2) + xx / 2;
                if (inside ? std::abs(cbPlane[ci] - 60) > 1 || std::abs(crPlane[ci] - 190) > 1
                           : cbPlane[ci] != 128 || crPlane[ci] != 128)
                    ++bad;
            }
        }
        EXPECT_EQ(bad, 0);
    }
}

TEST(ExportFrameShaper, YV12BandsDecodeAsBlack)
{
    // The letterboxed 4:2:0 frame through the 4:2:0 codec and back: the
    // bands are black, not green.
    tagFrameShapeSetup setup = OutputSetup(kFrameYV12S, 640, 480);
    ExportFrameShaper shaper(setup);
    FramePtr f = MakeFrame(kFrameYV12S, 960, 540, 0, 180, 128, 128);
    const uint8_t* pic = shaper.shape(f.get(), nullptr);
    ASSERT_NE(pic, nullptr);

    // mkdtemp replaces the XXXXXX inside the string itself, so dir holds the real folder name only
    // after the call below.
    std::string dir = ::testing::TempDir() + "shapeyv12.XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string path = dir + "/letterbox.zem";
    {
        // The writer has a scope of its own so that it is closed and destroyed before the reader
        // opens the same file.
        CAviFile writer;
        ASSERT_TRUE(writer.WriteOpenZEM(path.c_str(), 640, 480, 30.0, 0, 80, 0, 0, 0, 0, 1, 1));
        writer.WriteZEMVideo(pic, 1);
        ASSERT_EQ(writer.CloseZEM(), 0);
    }
    CAviFile reader;
    ASSERT_EQ(reader.ReadOpen(path.c_str(), 0, 0, 3), CAviFile::kOpenOk);
    std::vector<uint32_t> rgb(640 * 480);
    ASSERT_EQ(reader.GetVideoFrame32(reinterpret_cast<uint8_t*>(rgb.data())), 1);
    reader.Close();
    std::remove(path.c_str());
    rmdir(dir.c_str());
    int bad = 0;
    for (int32_t y = 0; y < 480; ++y) {
        const bool band = y < 60 || y >= 420;
        for (int32_t x = 0; x < 640; x += 7) {
            // The mask drops the top byte, so Near compares just the three colour bytes and the
            // decoder's fourth byte has no influence.
            const uint32_t v = rgb[static_cast<size_t>(y) * 640 + x] & 0xFFFFFF;
            // The bands may differ from black by 2 per channel. Picture pixels are tested the
            // other way round: one within 40 of black counts as bad, so a frame that decoded to
            // black throughout could not pass. Stepping by 7 columns samples the rows instead of
            // reading each pixel.
            if (band ? !Near(v, 0, 2) : Near(v, 0, 40)) ++bad;
        }
    }
    EXPECT_EQ(bad, 0);
}

// With a forced aspect there can be two steps: the frame is first brought to the aspect size, then
// fitted to the output. The test checks which buffers were used as well as the picture.
TEST(ExportFrameShaper, AspectStepThenFit)
{
    // Left half red, right half blue: after a horizontal change the first
    // and last quarters keep their colours.
    struct AspectCase {
        int32_t srcW, srcH, aspectW, aspectH, outW, outH;
    };
    const AspectCase cases[] = {
        {720, 480, 640, 480, 640, 480},   // narrower by less than half: shrink table
        {640, 480, 853, 480, 853, 480},   // wider: resampled
        {1920, 480, 640, 480, 640, 480},  // narrower by more than half: resampled
        {320, 240, 640, 480, 640, 480},   // a later item of another height
        {720, 480, 640, 480, 320, 240},   // then fitted to a smaller output
    };
    constexpr uint32_t kRed = 0xFFFF0000;
    constexpr uint32_t kBlue = 0xFF0000FF;
    for (const AspectCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.srcW) + "x" + std::to_string(c.srcH) + " -> " + std::to_string(c.aspectW));
        tagFrameShapeSetup setup = OutputSetup(kFrameRGB32TopDown, c.outW, c.outH);
        setup.aspectUse = true;
        setup.aspectCX = c.aspectW;
        setup.aspectCY = c.aspectH;
        ExportFrameShaper shaper(setup);
        FramePtr f = MakeFrame(kFrameRGB32TopDown, c.srcW, c.srcH, kRed);
        auto* px = reinterpret_cast<uint32_t*>(f->Pixels());
        // Each row is red up to srcW / 2 and blue from there to its end, so the seam sits in the
        // middle and stays there through a horizontal change of any ratio.
        for (int32_t yy = 0; yy < c.srcH; ++yy)
            std::fill(px + static_cast<size_t>(yy) * c.srcW + c.srcW / 2, px + static_cast<size_t>(yy + 1) * c.srcW,
                      kBlue);
        const auto* out = reinterpret_cast<const uint32_t*>(shaper.shape(f.get(), nullptr));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(f->cx, c.outW);
        EXPECT_EQ(f->cy, c.outH);
        EXPECT_FALSE(shaper.aspectBuf().empty());
        // The second buffer is needed only if the aspect size differs from the output. The first
        // four cases end after the aspect step; the last goes from 640 x 480 to 320 x 240 and must
        // fill it.
        EXPECT_EQ(shaper.sizeBuf().empty(), c.outW == c.aspectW && c.outH == c.aspectH);
        // Top, middle and bottom rows are read at a quarter and three quarters of the width, far
        // from the seam, where the resampler mixes both colours. For an output 853 wide these are
        // columns 213 and 639.
        for (int32_t yy : {0, c.outH / 2, c.outH - 1}) {
            const uint32_t* row = out + static_cast<size_t>(yy) * c.outW;
            EXPECT_TRUE(Near(row[c.outW / 4], kRed, 1)) << std::hex << row[c.outW / 4];
            EXPECT_TRUE(Near(row[c.outW * 3 / 4], kBlue, 1)) << std::hex << row[c.outW * 3 / 4];
        }
    }
}

// Covers the life of the shaper's buffers and the input it turns down. A refusal is a null result,
// and for the frames refused here the record's width stays as it was.
TEST(ExportFrameShaper, BuffersLastOneItemAndBadFramesAreRefused)
{
    tagFrameShapeSetup setup = OutputSetup(kFrameRGB32TopDown, 64, 48);
    ExportFrameShaper shaper(setup);
    FramePtr same = MakeFrame(kFrameRGB32TopDown, 64, 48, 0xFF102030);
    // No copy is made at equal size: the result points into the frame itself, so it is valid only
    // as long as the frame is.
    EXPECT_EQ(shaper.shape(same.get(), nullptr), same->Pixels()) << "a frame of the output size is written as it is";
    EXPECT_TRUE(shaper.sizeBuf().empty());

    FramePtr big = MakeFrame(kFrameRGB32TopDown, 128, 96, 0xFF102030);
    ASSERT_NE(shaper.shape(big.get(), nullptr), nullptr);
    EXPECT_FALSE(shaper.sizeBuf().empty());
    // Ending an item releases the scaling buffer, so the next item starts without one and a
    // pointer returned earlier must no longer be used.
    shaper.resetItem();
    EXPECT_TRUE(shaper.sizeBuf().empty());

    FramePtr undecoded = MakeFrame(kFrameRGB32TopDown, 128, 96, 0);
    undecoded->size = 0;
    // With cy 97 the record claims 128 x 97 x 4 = 49664 bytes while its size says 49152. The
    // shaper has to compare the two before reading, or the last row would come from beyond the
    // allocation.
    FramePtr shortFrame = MakeFrame(kFrameRGB32TopDown, 128, 96, 0);
    shortFrame->cy = 97;  // says more rows than it holds
    FramePtr empty = MakeFrame(kFrameRGB32TopDown, 128, 96, 0);
    empty->cx = 0;
    for (tagVideoQUE* f : {undecoded.get(), shortFrame.get(), empty.get()}) {
        const int32_t cx = f->cx;
        EXPECT_EQ(shaper.shape(f, nullptr), nullptr);
        EXPECT_EQ(f->cx, cx);
    }
    EXPECT_EQ(shaper.shape(nullptr, nullptr), nullptr);

    // Zero, negative and oversized outputs. 65536 x 65536 at four bytes a pixel is 2^34 bytes,
    // which a 32-bit size cannot hold; big is a good frame, so the refusal comes from the setup.
    for (auto [ow, oh] : {std::pair{0, 48}, std::pair{64, -1}, std::pair{65536, 65536}}) {
        setup.outCX = ow;
        setup.outCY = oh;
        shaper.setup(setup);
        EXPECT_EQ(shaper.shape(big.get(), nullptr), nullptr) << ow << " x " << oh;
    }
    // The output size is made valid again first, so that the aspect size alone can be the reason
    // for the refusal.
    setup.outCX = 64;
    setup.outCY = 48;
    setup.aspectUse = true;
    setup.aspectCX = 1 << 20;
    setup.aspectCY = 1 << 20;
    shaper.setup(setup);
    EXPECT_EQ(shaper.shape(big.get(), nullptr), nullptr) << "an aspect size beyond any picture";
}

// Output frame j is taken at input position j x speed, and a position between two frames is
// interpolated linearly from both. The channels are treated separately, which the opposite signs
// of the ramp would reveal if they were mixed.
TEST(SpeedChange, InterpolatesBetweenNeighbours)
{
    // 4096 stereo frames: left i, right -i.
    std::vector<int16_t> ramp(4096 * 2);
    for (int i = 0; i < 4096; ++i) {
        ramp[2 * i] = static_cast<int16_t>(i);
        ramp[2 * i + 1] = static_cast<int16_t>(-i);
    }
    const int32_t inBytes = static_cast<int32_t>(ramp.size() * 2);
    // 4096 frames at double speed give 2048 frames of 4 bytes. The positions are whole numbers
    // here, so each output sample is an input sample unchanged.
    ASSERT_EQ(SpeedChangeOutBytes(inBytes, 2.0), 2048 * 4);
    std::vector<int16_t> out(2048 * 2);
    MakeSpeedChangeData(2, 2.0, ramp.data(), inBytes, out.data(), 2048 * 4);
    for (int j = 0; j < 2048; ++j) {
        ASSERT_EQ(out[2 * j], 2 * j);
        ASSERT_EQ(out[2 * j + 1], -2 * j);
    }

    struct Case {
        int32_t channels;
        double speed;
        std::vector<int16_t> in;
        std::vector<int16_t> out;  // expected; its size is the output size
    };
    // At speed 1.5 the three outputs sit at positions 0, 1.5 and 3. Position 1.5 lies between -3
    // and -6, which gives -4.5 and then -4. At speed 0.5 the eighth output sits at 3.5, with no
    // frame after it, so 30 comes again.
    const Case cases[] = {
        {1, 1.5, {0, 10, 20, 30}, {0, 15, 30}},                     // between frames, weights 1/2
        {1, 1.5, {0, -3, -6, -9}, {0, -4, -9}},                     // truncated toward zero
        {1, 0.5, {0, 10, 20, 30}, {0, 5, 10, 15, 20, 25, 30, 30}},  // slower: the last frame repeats
        {2, 3.0, {1, -1, 2, -2}, {1, -1, 2, -2}},                   // past the end: the last frame
        {1, 1.0, {}, {7, 7}},                                       // no input: output left alone
        {1, 0.0, {1, 2}, {7, 7}},                                   // no speed: output left alone
        {1, std::nan(""), {1, 2}, {7, 7}},
        {0, 1.0, {1, 2}, {7, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("speed " + std::to_string(c.speed) + " frames " + std::to_string(c.in.size()));
        // The buffer is filled with 7 beforehand, so a call that must write nothing can be told
        // from one that writes zeros.
        std::vector<int16_t> got(c.out.size(), 7);
        MakeSpeedChangeData(c.channels, c.speed, c.in.data(), static_cast<int32_t>(c.in.size() * 2), got.data(),
                            static_cast<int32_t>(got.size() * 2));
        EXPECT_EQ(got, c.out);
    }

    // Unsigned 8-bit samples follow the same rule: position 1.5 lies between 138 and 148 and gives
    // 143.
    const std::vector<uint8_t> in8 = {128, 138, 148, 158};
    std::vector<uint8_t> out8(3);
    MakeSpeedChangeData8(1, 1.5, in8.data(), 4, out8.data(), 3);
    EXPECT_EQ(out8, (std::vector<uint8_t>{128, 143, 158}));

    EXPECT_EQ(SpeedChangeOutBytes(1000, 0.5), 2000);
    // The byte count is cut down so that no part of a frame is left: 1003 bytes give 1000. A speed
    // that is not positive gives 0.
    EXPECT_EQ(SpeedChangeOutBytes(1003, 1.0), 1000);
    EXPECT_EQ(SpeedChangeOutBytes(1000, -1.0), 0);
}

TEST(AudioLevel, PeakOfBuffer)
{
    // The peak is unsigned and wider than a sample because the distance of -32768 from zero,
    // 32768, does not fit in 16 bits. For 8 bits it is the distance from 128 times 256, so both
    // depths share one scale: 130 gives 2 x 256 = 512.
    struct Case {
        int32_t bits;
        std::vector<uint8_t> bytes;
        uint32_t peak;
    };
    const Case cases[] = {
        {16, {}, 0},
        {16, {0x00}, 0},            // fewer than 2 bytes
        {16, {0x00, 0x80}, 32768},  // -32768
        {16, {0xFF, 0x7F, 0x10, 0x00}, 32767},
        {16, {0x10, 0x00, 0x00, 0x80, 0x01}, 32768},  // a trailing odd byte is no sample
        {16, {0x00, 0xC0, 0x00, 0x20}, 16384},
        {8, {128, 128}, 0},
        {8, {128, 130}, 512},
        {8, {0, 200}, 32768},
        {8, {255, 128}, 127 * 256},
    };
    for (const Case& c : cases)
        EXPECT_EQ(getAudioMaxLevel(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), c.bits), c.peak)
            << c.bits << " bits, " << c.bytes.size() << " bytes";
}

TEST(AudioLevel, AutomaticLevelRisesByTenPercentAndFallsAtOnce)
{
    // A block with its peak first, a sample of half that size and opposite sign, and a small one
    // further on, so that the gain can be checked on three sizes at once.
    auto block = [](int16_t peak) {
        std::vector<int16_t> b(4096 * 2, 0);
        b[0] = peak;
        b[1] = static_cast<int16_t>(-peak / 2);
        b[7] = 100;
        return b;
    };
    // The caller keeps the gain between blocks and passes its address; each call starts from what
    // the one before left there.
    double gain = 1.0;
    std::vector<double> gains;
    std::vector<int16_t> last;
    for (int i = 0; i < 10; ++i) {
        std::vector<int16_t> b = block(16384);
        changeAudioLevel(0, 1, 16, reinterpret_cast<uint8_t*>(b.data()), static_cast<int32_t>(b.size() * 2), 0, &gain);
        gains.push_back(gain);
        last = b;
        if (i == 0) {
            EXPECT_EQ(b[0], 18022);  // 16384 x 1.1 truncated
            EXPECT_EQ(b[1], -9011);
            EXPECT_EQ(b[7], 110);
        }
    }
    // The target is the gain that takes the peak to full scale. Seven rises reach 1.1^7 = 1.9487;
    // the eighth would be 2.1436 and is held at 1.99994, where the gain then stays.
    const double t = 32767.0 / 16384.0;  // 1.99994
    double expect = 1.0;
    for (size_t i = 0; i < gains.size(); ++i) {
        expect = std::min(expect * 1.1, t);
        EXPECT_NEAR(gains[i], expect, 1e-12) << "block " << i;
    }
    EXPECT_DOUBLE_EQ(gains.back(), t);
    EXPECT_EQ(last[0], 32767);

    // A louder block takes the gain down at once; a quiet one lets it rise
    // no further than 10.
    gain = 5.0;
    std::vector<int16_t> loud = block(32767);
    changeAudioLevel(0, 1, 16, reinterpret_cast<uint8_t*>(loud.data()), static_cast<int32_t>(loud.size() * 2), 0,
                     &gain);
    EXPECT_DOUBLE_EQ(gain, 1.0);
    // 9.5 x 1.1 = 10.45 is cut to 10, although a peak of 100 would allow a gain of 327.67.
    gain = 9.5;
    std::vector<int16_t> quiet = block(100);
    changeAudioLevel(0, 1, 16, reinterpret_cast<uint8_t*>(quiet.data()), static_cast<int32_t>(quiet.size() * 2), 0,
                     &gain);
    EXPECT_DOUBLE_EQ(gain, 10.0);
    EXPECT_EQ(quiet[0], 1000);
    // Silence changes neither the block nor the gain.
    std::vector<int16_t> silent(64, 0);
    changeAudioLevel(0, 1, 16, reinterpret_cast<uint8_t*>(silent.data()), 128, 0, &gain);
    EXPECT_DOUBLE_EQ(gain, 10.0);

    // 8 bits: the gain on the distance from 128, with the ends held.
    std::vector<uint8_t> b8 = {128, 192, 64, 129, 0};  // peak 128 x 256
    gain = 1.0;
    changeAudioLevel(0, 1, 8, b8.data(), static_cast<int32_t>(b8.size()), 0, &gain);
    EXPECT_NEAR(gain, 32767.0 / 32768.0, 1e-12);
    EXPECT_EQ(b8, (std::vector<uint8_t>{128, 191, 65, 128, 1}));
    std::vector<uint8_t> c8 = {128, 160, 96};  // peak 32 x 256: t = 3.99988
    gain = 3.8;
    changeAudioLevel(0, 1, 8, c8.data(), 3, 0, &gain);
    EXPECT_NEAR(gain, 32767.0 / 8192.0, 1e-12);
    EXPECT_EQ(c8, (std::vector<uint8_t>{128, 255, 1}));  // -127.99 truncates to -127
}

// Here the factor is 32767 / maxLevel, taken from a measurement of the whole sound and not from
// the block, so a block louder than measured has to be clamped. The running gain belongs to the
// automatic level and must stay at 1.
TEST(AudioLevel, NormalisationScalesToFullScaleWithoutWrapping)
{
    struct Case {
        int32_t maxLevel;
        std::vector<int16_t> in;
        std::vector<int16_t> out;
    };
    const Case cases[] = {
        {8192, {1000, -1000, 8192, -8192, 0}, {3999, -3999, 32767, -32767, 0}},  // x 3.99988
        {8192, {9000, -9000, 32767, -32768}, {32767, -32768, 32767, -32768}},    // louder than measured: held
        {0, {1000, -1000}, {1000, -1000}},                                       // nothing measured
        {32768, {32767, -32768}, {32766, -32767}},
        // The measured peak itself lands on full scale, also where
        // maxLevel x (32767 / maxLevel) falls a hair below 32767.
        {49, {49, -49, 48}, {32767, -32767, 32098}},
        {4001, {4001, -4001}, {32767, -32767}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("maxLevel " + std::to_string(c.maxLevel));
        std::vector<int16_t> b = c.in;
        double gain = 1.0;
        changeAudioLevel(1, 0, 16, reinterpret_cast<uint8_t*>(b.data()), static_cast<int32_t>(b.size() * 2), c.maxLevel,
                         &gain);
        EXPECT_EQ(b, c.out);
        EXPECT_DOUBLE_EQ(gain, 1.0);
    }
    // 168 is 40 above the centre: 79.998 is cut to 79 and gives 207. 250 and 0 would land outside
    // the byte's range and are held at 255 and 0.
    std::vector<uint8_t> b8 = {168, 88, 250, 0, 128};
    double gain = 1.0;
    changeAudioLevel(1, 0, 8, b8.data(), 5, 16384, &gain);  // k = 1.99994
    EXPECT_EQ(b8, (std::vector<uint8_t>{207, 49, 255, 0, 128}));

    // Both modes: normalisation first, then the automatic level on its result.
    std::vector<int16_t> both = {4096, -2048};
    gain = 1.0;
    changeAudioLevel(1, 1, 16, reinterpret_cast<uint8_t*>(both.data()), 4, 8192, &gain);
    EXPECT_DOUBLE_EQ(gain, 1.1);
    EXPECT_EQ(both[0], 18021);  // 16383 x 1.1
}

TEST(AudioLevel, SoundBlockTreatment)
{
    tagSoundShaper s;
    s.blockBytes = 8;
    s.blockBuf = {0x00, 0x10, 0x00, 0xF0, 0x01, 0x00, 0x00, 0x00};  // 4096, -4096, 1, 0
    s.blockFill = 8;
    s.normalize = 1;
    // The factor is 32767 / 4096 = 7.99976, so the sample 1 becomes 7. The fill count drops to 0,
    // which makes the block ready to be filled again.
    makeOutAudioForEncode(&s, 4096);
    int16_t v[4];
    std::memcpy(v, s.blockBuf.data(), 8);
    EXPECT_EQ(v[0], 32767);
    EXPECT_EQ(v[1], -32767);
    EXPECT_EQ(v[2], 7);
    EXPECT_EQ(s.blockFill, 0);

    // The equalizer runs before the level: one whose curve was never
    // finished gives silence, which no level change alters.
    CWave wave;
    s.wave = &wave;
    s.equalizer = wave.SetEqualizer(2, 44100, 16, 0.0);
    ASSERT_NE(s.equalizer, nullptr);
    s.blockBytes = 4096 * 4;
    // Bytes of 0x40 make samples of 0x4040, far from silence, so a peak of 0 afterwards can only
    // come from the equalizer. Were the level run first, the gain would also have moved from 1.0.
    s.blockBuf.assign(static_cast<size_t>(s.blockBytes), 0x40);
    s.autoLevel = 1;
    s.agcLevel = 1.0;
    makeOutAudioForEncode(&s, 4096);
    EXPECT_EQ(getAudioMaxLevel(s.blockBuf.data(), s.blockBytes, 16), 0u);
    EXPECT_DOUBLE_EQ(s.agcLevel, 1.0);
    // The equalizer came from wave and is returned to it; the pointer in s is cleared because s
    // goes through the treatment once more below.
    wave.DelEqualizer(s.equalizer);
    s.equalizer = nullptr;

    // A block buffer smaller than its stated size is only emptied.
    s.blockBytes = 64;
    // Normalisation and automatic level are still switched on, so unchanged bytes show that the
    // short buffer was left out of the treatment altogether.
    s.blockBuf.assign(8, 0x40);
    s.blockFill = 8;
    makeOutAudioForEncode(&s, 4096);
    EXPECT_EQ(s.blockBuf, std::vector<uint8_t>(8, 0x40));
    EXPECT_EQ(s.blockFill, 0);
}

namespace {

// A mixer of `period` seconds whose sound at mix time t is a square wave of
// amplitude 1000 + 100 x floor(t) (silence before 0), written into the ring
// by a thread between StartMix and StopMix.
struct MixerCalls {
    std::vector<double> seeks;
    int starts = 0;
};

// The amplitude tells the mix time, so a measured peak shows which seconds were read: 1400 means
// second 4 was reached and second 5 was not. The position does not wrap at the period; whoever
// reads the ring has to seek back to the start.
class LevelStepMixer : public IMixAudio {
public:
    explicit LevelStepMixer(double period, bool silent = false, MixerCalls* calls = nullptr)
        : m_Period(period), m_Silent(silent), m_Calls(calls ? calls : &m_OwnCalls)
    {
    }
    ~LevelStepMixer() override { StopMix(); }
    int32_t SetOutput(CRingBuf* ring) override
    {
        m_Ring = ring;
        return 1;
    }
    void StartMix(int32_t rate, int32_t, int32_t) override
    {
        // A start while the thread exists does nothing and is not counted, so starts goes up only
        // after a StopMix or on first use.
        if (m_Thread.joinable()) return;
        ++m_Calls->starts;
        if (rate > 0) {
            EXPECT_EQ(rate, 44100);
        }
        // Cleared before the thread is created; a flag left over from the last StopMix would end
        // run() at once.
        m_Stop = false;
        m_Thread = std::thread([this] { run(); });
    }
    // Belongs between StopMix and StartMix: run() stores its own next position after a written
    // block and would replace one set in the meantime.
    void Seek(double s) override
    {
        m_Calls->seeks.push_back(s);
        m_Pos = s;
    }
    void StopMix() override
    {
        // The flag must be set before the join, or run() would not leave its loop. After the join
        // the thread is no longer joinable, so a second StopMix, such as the destructor's, is
        // harmless.
        m_Stop = true;
        if (m_Thread.joinable()) m_Thread.join();
    }
    int32_t GetFreq() override { return 44100; }
    int32_t GetCh() override { return 2; }
    int32_t GetBits() override { return 16; }
    double GetEndSec() override { return m_Period; }
    double GetCurSec() override { return m_Pos; }
    int32_t GetFileNum() override { return 1; }
    bool AddFile(const char*, double) override { return true; }
    void DelAllFiles() override {}
    void Clear() override {}

private:
    void run()
    {
        constexpr int kFrames = 1024;
        std::vector<int16_t> chunk(kFrames * 2);
        while (!m_Stop) {
            // The silent mixer keeps its thread alive but writes nothing, which is how the stall
            // test gets a mixer that starts normally and delivers no sound.
            if (m_Silent) {
                Sleep(1);
                continue;
            }
            const double t = m_Pos;
            const int16_t a = t < 0.0 ? 0 : static_cast<int16_t>(1000 + 100 * static_cast<int>(std::floor(t)));
            // i / 2 is the frame number, so both channels of a frame are equal and the sign
            // changes from frame to frame. At t = 2.5 the samples swing between -1200 and 1200.
            for (int i = 0; i < kFrames * 2; ++i) chunk[i] = (i / 2) % 2 ? a : static_cast<int16_t>(-a);
            // The position advances by 1024 / 44100, about 23 ms, only when the ring took the
            // block; with a full ring the same block is offered again and no mix time is lost.
            if (m_Ring->Write(reinterpret_cast<uint8_t*>(chunk.data()), kFrames * 4, 10)) m_Pos = t + kFrames / 44100.0;
        }
    }

    double m_Period;
    bool m_Silent;
    MixerCalls m_OwnCalls;
    MixerCalls* m_Calls;
    CRingBuf* m_Ring = nullptr;
    std::atomic<bool> m_Stop{false};
    std::atomic<double> m_Pos{0.0};
    std::thread m_Thread;
};

}  // namespace

TEST(MixAudioLevel, MeasuresOnePeriodFromTheReducedStart)
{
    struct Case {
        double start, end;
        uint32_t peak;
        size_t seeks;  // the first seek and one per wrap
    };
    // 12.5 to 13.2 becomes 2.5 to 3.2 in the 10 s period, so second 3 sets the peak of 1300. From
    // 9.7 the range reads second 9 first, giving 1900, and then goes on from the start, which
    // takes the second seek.
    const Case cases[] = {
        {2.0, 4.5, 1400, 1},   {12.5, 13.2, 1300, 1},  // reduced into the period: 2.5 .. 3.2
        {0.0, 100.0, 1900, 2},                         // a whole period; the last 0.2 s before the wrap are skipped
        {9.7, 12.0, 1900, 2},                          // starts near the end: wraps once
        {5.0, 5.0, 0, 1},                              // empty range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " .. " + std::to_string(c.end));
        MixerCalls calls;
        std::vector<int32_t> progress;
        tagMixLevelEnv env;
        env.makeMixer = [&]() -> std::unique_ptr<IMixAudio> {
            return std::make_unique<LevelStepMixer>(10.0, false, &calls);
        };
        env.progress = [&](int32_t p) { progress.push_back(p); };
        EXPECT_EQ(GetMixAudioMaxLevel(env, 44100, 2, 16, c.start, c.end), c.peak);
        EXPECT_EQ(calls.seeks.size(), c.seeks);
        // Since a start with a running thread is not counted, equal counts prove that the mixer
        // was stopped before it was started again after a wrap.
        EXPECT_EQ(calls.starts, static_cast<int>(c.seeks));
        if (c.end > c.start) {
            ASSERT_FALSE(progress.empty());
            EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
            EXPECT_GE(progress.back(), 99);
        }
    }
}

// Each way of getting no measurement has to end with 0 and not hang: no factory, a factory that
// gives nothing, a period that is not positive or not a number, a stop request and a stalled
// mixer.
TEST(MixAudioLevel, EndsWithoutMixerOnStopAndOnStall)
{
    tagMixLevelEnv env;
    EXPECT_EQ(GetMixAudioMaxLevel(env, 44100, 2, 16, 0.0, 10.0), 0u) << "no mixer";
    env.makeMixer = []() -> std::unique_ptr<IMixAudio> { return nullptr; };
    EXPECT_EQ(GetMixAudioMaxLevel(env, 44100, 2, 16, 0.0, 10.0), 0u);
    for (double period : {0.0, -1.0, std::nan("")}) {
        env.makeMixer = [period]() -> std::unique_ptr<IMixAudio> { return std::make_unique<LevelStepMixer>(period); };
        EXPECT_EQ(GetMixAudioMaxLevel(env, 44100, 2, 16, 0.0, 10.0), 0u) << "period " << period;
    }

    std::atomic<bool> stop{true};
    env.makeMixer = []() -> std::unique_ptr<IMixAudio> { return std::make_unique<LevelStepMixer>(600.0); };
    env.stopReq = &stop;
    EXPECT_EQ(GetMixAudioMaxLevel(env, 44100, 2, 16, 0.0, 600.0), 0u);

    // The stop request is withdrawn first; otherwise the call would return 0 for that reason and
    // the stall limit of 50 ms would not be tested.
    stop = false;
    env.makeMixer = []() -> std::unique_ptr<IMixAudio> { return std::make_unique<LevelStepMixer>(60.0, true); };
    env.stallMs = 50;
    EXPECT_EQ(GetMixAudioMaxLevel(env, 44100, 2, 16, 0.0, 60.0), 0u) << "a mixer that never writes";
}

namespace {

// A constant-sample stereo WAV of `seconds` in dir; its path.
std::string ConstWav(const std::string& dir, const char* name, int16_t sample, double seconds)
{
    std::string path = dir + "/" + name;
    CWave wav;
    // Frames times two channels: 6 s are 264600 frames or 1058400 bytes, and the write must report
    // exactly that number.
    std::vector<int16_t> pcm(static_cast<size_t>(seconds * 44100) * 2, sample);
    const auto bytes = static_cast<int32_t>(pcm.size() * 2);
    const bool ok = wav.Open(path.data(), 1) == 0 && wav.SetFormat(2, 44100, 16) == 0 &&
                    wav.Write(reinterpret_cast<uint8_t*>(pcm.data()), bytes) == bytes;
    // Close stands first in the condition so that the file is closed even if an earlier step
    // failed. An empty path tells the caller of a failure.
    return wav.Close() == 0 && ok ? path : std::string();
}

using ControllerMixLevel = ControllerTest<>;

}  // namespace

TEST_F(ControllerMixLevel, PeakOfTheEditListsMixer)
{
    std::string dir = ::testing::TempDir() + "mixlevel.XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string a = ConstWav(dir, "a.wav", 1000, 6.0);
    const std::string b = ConstWav(dir, "b.wav", 234, 3.0);
    ASSERT_FALSE(a.empty() || b.empty());

    EXPECT_EQ(app->allAudioMaxLevel(EditorState().m_Config, 0.0, 5.0), 0u) << "no mixing and an empty list: no sound";
    auto* mix = dynamic_cast<CMixAudio*>(EditorState().m_MixAudio);
    ASSERT_NE(mix, nullptr);
    EXPECT_EQ(app->GetMixAudioMaxLevel(EditorState().m_Config, 44100, 2, 16, 0.0, 5.0), 0u) << "an empty mixer";
    ASSERT_TRUE(mix->AddFile(a.c_str(), -1.0));
    ASSERT_TRUE(mix->AddFile(b.c_str(), -1.0));
    // Index 1 is b, the second file added. Moved to 2 s it overlaps a, and the peak there is the
    // sum 1000 + 234 = 1234; elsewhere a sounds alone with 1000.
    mix->SetStartSec(1, 2.0);
    app->m_UseMixingAudio = 1;
    app->m_AudioSec = mix->GetEndSec();

    struct Case {
        double start, end;
        uint32_t peak;
    };
    // b sounds from 2 to 5 s; the period is 6 s.
    for (const Case& c : {Case{0.0, 1.5, 1000}, Case{2.5, 4.0, 1234}, Case{14.5, 15.5, 1234}, Case{6.0, 7.5, 1000}}) {
        EXPECT_EQ(app->allAudioMaxLevel(EditorState().m_Config, c.start, c.end), c.peak) << c.start << " .. " << c.end;
    }
    EXPECT_EQ(mix->GetFileNum(), 2) << "the edit list's mixer keeps its files";

    // A stop request already set ends the measurement with 0, although the same range holds sound;
    // it is cleared again so that it does not outlast this check.
    app->m_StopReq = true;
    EXPECT_EQ(app->GetMixAudioMaxLevel(EditorState().m_Config, 44100, 2, 16, 0.0, 6.0), 0u);
    app->m_StopReq = false;
    std::system(("rm -rf '" + dir + "'").c_str());
}
