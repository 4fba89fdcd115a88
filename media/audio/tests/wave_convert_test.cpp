/*
 * Checks depth, channel and rate conversion by passing small blocks through a CWave and comparing
 * the bytes, the frame count and the carried position. A test gets a conversion record from
 * SetConvert, packs integers into little-endian samples, runs them through ConvertBlock and
 * unpacks the result. The record carries a fractional read position, counted in source frames from
 * the start of the coming block, so successive calls on one record depend on each other and an
 * independent case needs a record of its own.
 */
#include "Wave.h"

#include "SoundTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

using namespace soundtest;

namespace {

// DelConvert is a member of CWave, so the deleter keeps a pointer to that object, which must
// outlive the record; the tests get this order by declaring the CWave first. unique_ptr skips the
// deleter for a null pointer, so a refused SetConvert needs no special handling.
struct ParaDeleter {
    CWave* w;
    void operator()(tagConvertPara* p) const { w->DelConvert(p); }
};
using Para = std::unique_ptr<tagConvertPara, ParaDeleter>;

Para MakePara(CWave& w, int sc, int sr, int sb, int dc, int dr, int db)
{
    return Para(w.SetConvert(sc, sr, sb, dc, dr, db), ParaDeleter{&w});
}

// Writes the low bytes first, and negative values come out in two's complement: -301 at 16 bits
// becomes D3 FE. 8-bit samples are unsigned with silence at 128, so callers pass 0 to 255 for
// them.
Bytes Pack(int bits, const std::vector<int64_t>& values)
{
    Bytes b(values.size() * bits / 8);
    for (size_t i = 0; i < values.size(); ++i)
        for (int k = 0; k < bits / 8; ++k) b[i * bits / 8 + k] = static_cast<uint8_t>(values[i] >> (8 * k));
    return b;
}

// The index counts samples, not bytes. Depths above 8 bits are sign-extended by hand: FF FF FF at
// 24 bits reads as 16777215, and subtracting 2^24 gives -1. 8-bit samples stay 0 to 255.
int64_t Unpack(int bits, const uint8_t* p, size_t i)
{
    int64_t v = 0;
    for (int k = 0; k < bits / 8; ++k) v |= static_cast<int64_t>(p[i * bits / 8 + k]) << (8 * k);
    if (bits > 8 && (v >> (bits - 1)) & 1) v -= int64_t{1} << bits;
    return v;
}

// Converts one block, checking that nothing past the room Convert asks of
// its caller (floor((n - position) / step) + 2 frames) is touched.
Bytes ConvertBlock(CWave& w, tagConvertPara* p, const Bytes& in)
{
    const int64_t n = static_cast<int64_t>(in.size()) / ((p->srcBits / 8) * p->srcChannels);
    // 100 frames at step 0.5 from position 0 give 200 + 2 = 202 frames of room. A position far
    // past a short block can make the sum negative, hence the clamp to zero before the cast to an
    // unsigned size below.
    const int64_t maxFrames = static_cast<int64_t>(std::floor((n - p->position) / p->step)) + 2;
    const size_t frameBytes = static_cast<size_t>(p->dstChannels == 1 ? 1 : 2) * (p->dstBits / 8);
    Bytes out(static_cast<size_t>(std::max<int64_t>(maxFrames, 0)) * frameBytes + 16, 0xA5);
    const int32_t got = w.Convert(p, const_cast<uint8_t*>(in.data()), out.data(), static_cast<int32_t>(in.size()));
    EXPECT_LE(static_cast<size_t>(got), out.size() - 16);
    // Starts at the returned length and not at the 16 guard bytes, so room that was offered but
    // not reported as used must be untouched too.
    for (size_t i = static_cast<size_t>(got); i < out.size(); ++i) EXPECT_EQ(out[i], 0xA5) << "wrote past the output";
    out.resize(static_cast<size_t>(got));
    return out;
}

// One frame through each path at step 1: the formulas for every
// combination of channel mapping and depth change that has its own rule.
TEST(Convert, SampleFormulas)
{
    // The inputs are picked so that a near-miss formula gives another number. 300 and -301 average
    // to -0.5, which truncates to 0 and becomes 128; rounding down would end at 127. Stereo 8-bit
    // {0, 1} is -128 and -127 once signed, averages to -127 and becomes 1, while averaging the raw
    // bytes would give 0. Two samples of 2000000000 add up to more than 32 bits can hold; their
    // average over 65536 is 30517, and over 2^24 it is 119, plus 128 makes 247.
    struct Row {
        const char* name;
        int sc, sb, dc, db;
        std::vector<int64_t> in;   // one source frame (8-bit as bytes)
        std::vector<int64_t> out;  // one target frame (8-bit as bytes)
    } rows[] = {
        {"stereo16 to mono8 rounds toward zero", 2, 16, 1, 8, {300, -301}, {128}},
        {"stereo16 to mono8 most negative", 2, 16, 1, 8, {-32768, -32768}, {0}},
        {"stereo32 to mono16", 2, 32, 1, 16, {2000000000, 2000000000}, {30517}},
        {"stereo32 to mono8 in double", 2, 32, 1, 8, {2000000000, 2000000000}, {247}},
        {"mono8 0 to 16", 1, 8, 1, 16, {0}, {-32768}},
        {"mono8 0 to 32", 1, 8, 1, 32, {0}, {INT32_MIN}},
        {"mono8 to stereo24", 1, 8, 2, 24, {255}, {127 << 16, 127 << 16}},
        {"mono32 to 8", 1, 32, 1, 8, {INT32_MIN}, {0}},
        {"mono24 -1 to 16 shifts down", 1, 24, 1, 16, {-1}, {-1}},
        {"mono16 to 24", 1, 16, 1, 24, {0x1234}, {0x123400}},
        {"stereo24 to mono24 average", 2, 24, 1, 24, {-8388608, 8388607}, {0}},
        {"stereo8 to mono8", 2, 8, 1, 8, {0, 1}, {1}},
        {"stereo16 to stereo8", 2, 16, 2, 8, {-32768, 32767}, {0, 255}},
        {"stereo16 to mono32", 2, 16, 1, 32, {-3, 0}, {-1 * 65536}},
        {"stereo8 to stereo32", 2, 8, 2, 32, {255, 0}, {127LL << 24, -128LL << 24}},
    };
    CWave w;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto p = MakePara(w, r.sc, 44100, r.sb, r.dc, 44100, r.db);
        ASSERT_TRUE(p);
        Bytes out = ConvertBlock(w, p.get(), Pack(r.sb, r.in));
        ASSERT_EQ(out.size(), r.out.size() * r.db / 8);
        for (size_t i = 0; i < r.out.size(); ++i) EXPECT_EQ(Unpack(r.db, out.data(), i), r.out[i]) << i;
        // One output frame at step 1 moves the position to 1, and the one source frame consumed
        // brings it back to 0.
        EXPECT_EQ(p->position, 0.0);
    }
}

TEST(Convert, MonoEightBitToStereoInterpolatesTheUnsignedBytes)
{
    CWave w;
    const Bytes in = {100, 101};
    // Midway between 100 and 101: 100.5 truncated on the bytes gives 100; the
    // signed path (-28, -27) gives -27 + 128 = 101.
    auto stereo = MakePara(w, 1, 22050, 8, 2, 44100, 8);
    // The four output frames read positions 0, 0.5, 1 and 1.5; the last one has no following byte
    // to blend with and repeats 101.
    EXPECT_EQ(ConvertBlock(w, stereo.get(), in), (Bytes{100, 100, 100, 100, 101, 101, 101, 101}));
    auto mono = MakePara(w, 1, 22050, 8, 1, 44100, 8);
    EXPECT_EQ(ConvertBlock(w, mono.get(), in), (Bytes{100, 101, 101, 101}));
}

TEST(Convert, SameRateIsACopy)
{
    CWave w;
    auto p = MakePara(w, 2, 44100, 16, 2, 44100, 16);
    const Bytes in = Noise(4000, 1);
    // One record serves all three rounds, so a position that drifted from 0 would spoil a later
    // copy.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ConvertBlock(w, p.get(), in), in);
        EXPECT_EQ(p->position, 0.0);
    }
}

// Output frames per block and the carried position.
TEST(Convert, BlockSizesWithTheCarriedPosition)
{
    // At step 2 a block of 101 frames is read at 0, 2, up to 100, which makes 51 frames; the next
    // position, 102, is carried over as 1. The second block is then read at 1, 3, up to 99, which
    // makes 50, and 101 is carried over as 0.
    struct Row {
        int srcRate, dstRate, blockFrames;
        std::vector<int> frames;  // output frames of successive blocks
        std::vector<double> position;
    } rows[] = {
        {22050, 44100, 100, {200, 200, 200}, {0.0, 0.0, 0.0}},
        {44100, 22050, 101, {51, 50, 51, 50}, {1.0, 0.0, 1.0, 0.0}},
        // The position accumulates by repeated addition and ends just below
        // 4410 in the first block, so one extra frame comes out there.
        {44100, 48000, 4410, {4801, 4800, 4800, 4800}, {0.91875, 0.91875, 0.91875, 0.91875}},
    };
    CWave w;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.dstRate);
        auto p = MakePara(w, 1, r.srcRate, 16, 1, r.dstRate, 16);
        const Bytes in = Noise(static_cast<size_t>(r.blockFrames) * 2, 7);
        for (size_t b = 0; b < r.frames.size(); ++b) {
            EXPECT_EQ(ConvertBlock(w, p.get(), in).size() / 2, static_cast<size_t>(r.frames[b])) << "block " << b;
            EXPECT_NEAR(p->position, r.position[b], 1e-6) << "block " << b;
        }
    }
}

TEST(Convert, NoInterpolationAcrossTheBlockEnd)
{
    CWave w;
    auto p = MakePara(w, 1, 22050, 16, 1, 44100, 16);
    std::vector<int64_t> v(100);
    for (int i = 0; i < 100; ++i) v[i] = i * 100 - 3333;
    const Bytes out = ConvertBlock(w, p.get(), Pack(16, v));
    ASSERT_EQ(out.size(), 400u);
    // Outputs 198 and 199 sit at source positions 99 and 99.5. Frame 100 would belong to the next
    // block, so the second one repeats v[99] instead of blending.
    EXPECT_EQ(Unpack(16, out.data(), 198), v[99]);
    EXPECT_EQ(Unpack(16, out.data(), 199), v[99]);
    EXPECT_EQ(Unpack(16, out.data(), 1), (v[0] + v[1]) / 2);  // -3283 truncated toward zero
}

TEST(Convert, ShortBlocksAndRefusals)
{
    CWave w;
    // A block shorter than one step is consumed without output.
    auto down = MakePara(w, 1, 48000, 16, 1, 8000, 16);  // step 6
    // Four frames at step 6 yield only the frame at position 0, and 6 - 4 leaves 2. The next block
    // holds a single frame, which lies before position 2, so nothing comes out and 1 is still to
    // be skipped.
    EXPECT_EQ(ConvertBlock(w, down.get(), Noise(8, 1)).size(), 2u);
    EXPECT_DOUBLE_EQ(down->position, 2.0);
    EXPECT_EQ(ConvertBlock(w, down.get(), Noise(2, 1)).size(), 0u);
    EXPECT_DOUBLE_EQ(down->position, 1.0);

    // SetConvert hands out a record even for a 12-bit depth; it is Convert that refuses, by
    // returning 0 bytes.
    auto p = MakePara(w, 2, 44100, 16, 2, 48000, 12);
    uint8_t in[64] = {}, out[256];
    EXPECT_EQ(w.Convert(p.get(), in, out, 64), 0);
    EXPECT_EQ(p->position, 0.0) << "an unsupported target depth leaves the record";
    auto q = MakePara(w, 2, 44100, 12, 2, 48000, 16);
    EXPECT_EQ(w.Convert(q.get(), in, out, 64), 0);
    EXPECT_EQ(w.Convert(nullptr, in, out, 64), 0);

    // Rates that would never advance, or channel counts the conversion
    // cannot lay out, are refused.
    EXPECT_EQ(w.SetConvert(2, 0, 16, 2, 48000, 16), nullptr);
    EXPECT_EQ(w.SetConvert(2, 44100, 16, 2, 0, 16), nullptr);
    EXPECT_EQ(w.SetConvert(2, -44100, 16, 2, 48000, 16), nullptr);
    EXPECT_EQ(w.SetConvert(0, 44100, 16, 2, 48000, 16), nullptr);
    EXPECT_EQ(w.SetConvert(2, 44100, 16, 3, 48000, 16), nullptr);
    w.DelConvert(nullptr);
}

// Resampling 44.1 kHz to 48 kHz in uneven blocks keeps a 1 kHz tone at
// 1 kHz, within one FFT bin.
TEST(Convert, ToneStaysInItsBin)
{
    CWave w;
    auto p = MakePara(w, 2, 44100, 16, 2, 48000, 16);
    const int frames = 44100;
    std::vector<int64_t> v(frames * 2);
    for (int i = 0; i < frames; ++i)
        v[2 * i] = v[2 * i + 1] = std::lround(20000 * std::sin(2 * M_PI * 1000 * i / 44100.0));
    const Bytes in = Pack(16, v);
    Bytes out;
    size_t off = 0;
    // Each size is a multiple of the 4-byte stereo frame, so no cut splits a frame, and the uneven
    // lengths make the carried position matter at every seam.
    const size_t blocks[] = {4410 * 4, 1000 * 4, 777 * 4};
    for (int b = 0; off < in.size(); ++b) {
        const size_t n = std::min(blocks[b % 3], in.size() - off);
        Bytes piece(in.begin() + off, in.begin() + off + n);
        Bytes o = ConvertBlock(w, p.get(), piece);
        out.insert(out.end(), o.begin(), o.end());
        off += n;
    }
    EXPECT_NEAR(static_cast<double>(out.size() / 4), 48000.0, 2.0);
    const int k = 12, N = 1 << k;
    std::vector<double> re(N), im(N, 0.0);
    // Takes the left channel only, since both were filled alike, and starts 5000 frames in, so the
    // window spans several block seams.
    for (int i = 0; i < N; ++i) re[i] = static_cast<double>(Unpack(16, out.data(), 2 * (i + 5000)));
    w.fft(re.data(), im.data(), k, -1);
    int peak = 1;
    for (int j = 1; j < N / 2; ++j)
        if (std::hypot(re[j], im[j]) > std::hypot(re[peak], im[peak])) peak = j;
    // 1000 * 4096 / 48000 = 85.33, so bin 84.33 to 86.33 passes. Samples passed through without
    // resampling would peak near bin 93 and fail.
    const double expectBin = 1000.0 * N / 48000.0;
    EXPECT_LE(std::fabs(peak - expectBin), 1.0) << "peak bin " << peak << " = " << peak * 48000.0 / N << " Hz";
}

}  // namespace
