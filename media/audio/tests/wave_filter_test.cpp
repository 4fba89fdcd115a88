/*
 * Checks CWave's two FIR filters, the floating-point one (SetFilter, Filter) and the fixed-point
 * low-pass (SetLowpass, Lowpass), on impulses, steps, tones and noise. Each test builds a
 * parameter block from a CWave, pushes interleaved samples through it and deletes it through the
 * same CWave. The parameter block carries the filter's history from call to call, so a test that
 * needs a fresh start makes a new one. Expected values follow from the filter length 2N + 1, the
 * delay of N frames and the symmetry of the coefficients.
 */
#include "Wave.h"

#include "SoundTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace soundtest;

namespace {

// Takes the samples by value, so the caller's vector stays unfiltered and can still be compared
// with the result. Filter counts bytes, hence size times 2.
std::vector<int16_t> Run16(CWave& w, tagFilterPara* p, std::vector<int16_t> in)
{
    w.Filter(p, in.data(), in.data(), static_cast<int32_t>(in.size() * 2));  // in place
    return in;
}

TEST(Filter, LowpassImpulseResponse)
{
    CWave w;
    tagFilterPara* p = w.SetFilter(1, 44100, 16, 11025, -1, 20);
    ASSERT_NE(p, nullptr);
    // N = 20 gives 20 taps on each side of the centre: 2 x 20 + 1 = 41.
    EXPECT_EQ(p->taps, 41);
    // The centre tap of a low-pass is twice the cutoff over the rate: 2 x 11025 / 44100 = 0.5. An
    // impulse of 1000 therefore peaks at 500.
    EXPECT_NEAR(p->coefficients[20], 0.5, 1e-12);
    std::vector<int16_t> in(64, 0);
    in[0] = 1000;
    auto out = Run16(w, p, in);
    EXPECT_EQ(out[20], 500);  // the centre tap, N frames late
    // Symmetric taps delay every frequency by the same N frames, which the lag in the band-pass
    // test relies on.
    for (int k = 1; k <= 20; ++k) EXPECT_EQ(out[20 - k], out[20 + k]) << k;
    // The impulse has left the 41-tap window by frame 41, so nothing may linger in the history.
    for (int k = 41; k < 64; ++k) EXPECT_EQ(out[k], 0);
    // Even taps away from the centre sit on zeros of the half-band sinc.
    EXPECT_EQ(out[22], 0);
    // An ideal half-band sinc has 1/pi, about 0.318, beside its centre, so roughly 318 here; 400
    // is only a loose ceiling.
    EXPECT_LT(out[21], 0 + 400);
    w.DelFilter(p);
}

// A stream filtered in pieces equals the stream filtered at once, for each
// form and depth; the run passes through the histories only.
TEST(Filter, BlocksJoinWithoutSeams)
{
    // A cutoff of -1 means that edge is absent. With both given, their order picks the form: f1
    // above f2 passes the band between them, f1 below f2 removes it.
    struct Row {
        int channels, bits;
        double f1, f2;
        int N;
    } rows[] = {
        {2, 16, 11025, -1, 20},    // low-pass
        {1, 24, -1, 3000, 16},     // high-pass
        {2, 16, 22050, 100, 100},  // band-pass
        {2, 32, 1000, 5000, 8},    // band-stop
        {1, 8, 4000, -1, 10},
    };
    CWave w;
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.channels << "ch " << r.bits << " bits " << r.f1 << "/" << r.f2);
        // Bytes per frame, for example 2 x 16 / 8 = 4, or 3 for 24-bit mono. Blocks are cut at
        // multiples of this so that no sample is split.
        const int frame = r.channels * r.bits / 8;
        const Bytes in = Noise(static_cast<size_t>(frame) * 700, r.bits + r.channels);
        tagFilterPara* whole = w.SetFilter(r.channels, 44100, r.bits, r.f1, r.f2, r.N);
        // Two blocks with equal settings, because each has its own history; reusing the first
        // would start the second run with the tail of the first.
        tagFilterPara* parts = w.SetFilter(r.channels, 44100, r.bits, r.f1, r.f2, r.N);
        Bytes a(in.size()), b(in.size());
        EXPECT_EQ(w.Filter(whole, const_cast<uint8_t*>(in.data()), a.data(), static_cast<int32_t>(in.size())),
                  static_cast<int32_t>(in.size()));
        size_t off = 0;
        // The pieces add up to the 700 frames. The first, a single frame, is shorter than any
        // history here, so the history has to be built up over more than one call.
        for (size_t n : {size_t(1), size_t(299), size_t(400)}) {
            const size_t bytes = n * frame;
            w.Filter(parts, const_cast<uint8_t*>(in.data()) + off, b.data() + off, static_cast<int32_t>(bytes));
            off += bytes;
        }
        EXPECT_EQ(a, b);
        w.DelFilter(whole);
        w.DelFilter(parts);
    }
}

// Against the definition of the filter, y[f] = sum over k of c[k] x[f - k]
// with silence before the stream, summed in tap order: equal to the bit,
// across block boundaries, for each channel of interleaved data.
TEST(Filter, MatchesDirectConvolution)
{
    CWave w;
    for (int channels : {1, 2}) {
        tagFilterPara* p = w.SetFilter(channels, 48000, 32, 9000, -1, 12);
        const int frames = 300;
        const Bytes in = Noise(static_cast<size_t>(frames) * channels * 4, 77);
        Bytes out(in.size());
        size_t off = 0;
        // 7 + 50 + 243 = 300 frames. The filter has 25 taps and looks back 24 frames, so the first
        // block is shorter than the history.
        for (size_t n : {size_t(7), size_t(50), size_t(243)}) {
            const size_t bytes = n * channels * 4;
            w.Filter(p, const_cast<uint8_t*>(in.data()) + off, out.data() + off, static_cast<int32_t>(bytes));
            off += bytes;
        }
        // Reads one sample of a channel; frame 3, channel 1 of stereo lies at byte (3 x 2 + 1) x 4
        // = 28. Copying avoids an unaligned or aliased int32_t access to the byte buffer.
        auto sample = [&](const Bytes& b, int f, int c) {
            int32_t v;
            memcpy(&v, b.data() + (static_cast<size_t>(f) * channels + c) * 4, 4);
            return v;
        };
        for (int f = 0; f < frames; ++f)
            for (int c = 0; c < channels; ++c) {
                double y = 0;
                for (int k = 0; k < p->taps; ++k) y += p->coefficients[k] * (f - k >= 0 ? sample(in, f - k, c) : 0);
                // Limits before the cast, since converting an out-of-range double to int32_t is
                // undefined. The cast then drops the fraction towards zero.
                y = std::max(-2147483647.0, std::min(2147483647.0, y));
                ASSERT_EQ(sample(out, f, c), static_cast<int32_t>(y)) << "frame " << f << " channel " << c;
            }
        w.DelFilter(p);
    }
}

TEST(Filter, LimitsAndSilence)
{
    CWave w;
    // 8-bit silence stays silence.
    tagFilterPara* p8 = w.SetFilter(2, 44100, 8, 5000, -1, 20);
    // Unsigned 8-bit audio has its zero level at 128. The history has to start at that level too,
    // or the first 40 output frames would differ from 128.
    Bytes silent(400, 128);
    Bytes out(400);
    w.Filter(p8, silent.data(), out.data(), 400);
    EXPECT_EQ(out, silent);
    w.DelFilter(p8);

    // A full-scale step overshoots (Gibbs) and is limited to 32767, never
    // 32768 or a wrapped value; the band-stop sum is limited too.
    for (double f2 : {-1.0, 9000.0}) {
        tagFilterPara* p = w.SetFilter(1, 44100, 16, 5000, f2, 20);
        std::vector<int16_t> step(200, -32768);
        for (int i = 100; i < 200; ++i) step[i] = 32767;
        auto y = Run16(w, p, step);
        int16_t hi = -32768, lo = 32767;
        for (int16_t v : y) {
            hi = std::max(hi, v);
            lo = std::min(lo, v);
        }
        EXPECT_EQ(hi, 32767) << f2;
        // The limits are symmetric, so an input of -32768 comes out no lower than -32767.
        EXPECT_EQ(lo, -32767) << f2;
        w.DelFilter(p);
    }
}

// Normalised, so gain cancels out: 1 means the same shape, -1 the same shape inverted. The caller
// keeps from + lag and to - 1 + lag inside b, and the range must not be all zeros, which would
// give 0 / 0.
double Correlation(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int lag, int from, int to)
{
    double ab = 0, aa = 0, bb = 0;
    for (int i = from; i < to; ++i) {
        ab += double(a[i]) * b[i + lag];
        aa += double(a[i]) * a[i];
        bb += double(b[i + lag]) * b[i + lag];
    }
    return ab / std::sqrt(aa * bb);
}

TEST(Filter, PlayersBandPassInvertsTheSignal)
{
    CWave w;
    tagFilterPara* p = w.SetFilter(2, 44100, 16, 22050, 100, 100);
    EXPECT_EQ(p->taps, 201);
    EXPECT_LT(p->coefficients[100], 0.0);
    std::vector<int16_t> in(2 * 4000);
    for (int i = 0; i < 4000; ++i)
        in[2 * i] = in[2 * i + 1] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 1000 * i / 44100.0));
    auto out = Run16(w, p, in);
    std::vector<int16_t> l(4000), ol(4000);
    for (int i = 0; i < 4000; ++i) {
        l[i] = in[2 * i];
        ol[i] = out[2 * i];
    }
    // The lag of 100 is the delay of the 201 taps. Starting at 200 skips the frames where the
    // history still holds silence, and 3800 + 100 stays below the 4000 frames available.
    EXPECT_LT(Correlation(l, ol, 100, 200, 3800), -0.999);
    w.DelFilter(p);
}

TEST(Filter, BandStopRemovesTheBand)
{
    CWave w;
    // Gives the gain for one tone: output RMS over the RMS of a sine of amplitude 10000, about
    // 7071. The first 1000 samples are left out so that the start of the 121-tap filter does not
    // count.
    auto level = [&](double hz) {
        tagFilterPara* p = w.SetFilter(1, 44100, 16, 1000, 6000, 60);
        std::vector<int16_t> in(6000);
        for (int i = 0; i < 6000; ++i) in[i] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * hz * i / 44100.0));
        auto out = Run16(w, p, in);
        w.DelFilter(p);
        double e = 0;
        for (int i = 1000; i < 6000; ++i) e += double(out[i]) * out[i];
        return std::sqrt(e / 5000) / (10000 / std::sqrt(2.0));
    };
    EXPECT_NEAR(level(200), 1.0, 0.05);
    EXPECT_LT(level(3000), 0.05);
    EXPECT_NEAR(level(12000), 1.0, 0.05);
}

TEST(Filter, FixedPointLowpass)
{
    // The angle runs in 256 steps per turn and wraps both ways: 256 + 64 is a quarter turn, where
    // isin peaks at 4096. icos has a different scale, with a peak of 1884.
    EXPECT_EQ(CWave::icos(0), 1884);
    EXPECT_EQ(CWave::isin(-1), -100);
    EXPECT_EQ(CWave::isin(256 + 64), 4096);
    EXPECT_EQ(CWave::icos(-64), 0);
    EXPECT_EQ(CWave::icos(64), 0);
    EXPECT_EQ(CWave::icos(128), -1884);

    CWave w;
    tagLowpassPara* p = w.SetLowpass(1, 44100, 16, 11025, 20);
    ASSERT_NE(p, nullptr);
    // Coefficients are fixed point with 4096 for 1.0, so the centre tap of 0.5 is 2048.
    EXPECT_EQ(p->coefficients[20], 2048);
    for (int k = 1; k <= 20; ++k) EXPECT_EQ(p->coefficients[20 - k], p->coefficients[20 + k]);
    std::vector<int16_t> in(64, 0);
    in[0] = 4096;
    std::vector<int16_t> out(64);
    EXPECT_EQ(w.Lowpass(p, in.data(), out.data(), 128), 128);
    for (int k = 0; k < 41; ++k) EXPECT_EQ(out[k], p->coefficients[k]) << k;  // 4096 x c / 4096
    w.DelLowpass(p);

    // 8-bit in pieces equals one call, and silence stays silence.
    tagLowpassPara* a = w.SetLowpass(2, 22050, 8, 3000, 12);
    tagLowpassPara* b = w.SetLowpass(2, 22050, 8, 3000, 12);
    Bytes noise = Noise(600, 9), oa(600), ob(600);
    w.Lowpass(a, noise.data(), oa.data(), 600);
    // 222 and 378 bytes are 111 and 189 whole stereo frames.
    w.Lowpass(b, noise.data(), ob.data(), 222);
    w.Lowpass(b, noise.data() + 222, ob.data() + 222, 378);
    EXPECT_EQ(oa, ob);
    Bytes silent(100, 128), os(100);
    tagLowpassPara* c = w.SetLowpass(1, 22050, 8, 3000, 12);
    w.Lowpass(c, silent.data(), os.data(), 100);
    EXPECT_EQ(os, silent);
    // Other depths write nothing and still return the byte count.
    tagLowpassPara* d24 = w.SetLowpass(1, 22050, 24, 3000, 12);
    Bytes keep(30, 0x11);
    EXPECT_EQ(w.Lowpass(d24, noise.data(), keep.data(), 30), 30);
    EXPECT_EQ(keep, Bytes(30, 0x11));
    for (auto* q : {a, b, c, d24}) w.DelLowpass(q);
}

TEST(Filter, ProgressAndRefusals)
{
    // Static, so that the lambda can reach it without a capture. It outlives the test body, hence
    // the clear before use.
    static std::vector<std::pair<int, int>> calls;
    calls.clear();
    CWave w;
    w.m_ProgressCallBackFunc = [](int32_t total, int32_t done) { calls.emplace_back(total, done); };
    tagFilterPara* p = w.SetFilter(2, 44100, 16, 5000, -1, 4);
    int16_t buf[8] = {};
    w.Filter(p, buf, buf, 16);
    // Progress counts samples over both channels: 16 bytes are 8 samples, reported once per frame
    // with the number already done. No call reports 8 of 8.
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{8, 0}, {8, 2}, {8, 4}, {8, 6}}));
    w.DelFilter(p);

    EXPECT_EQ(w.SetFilter(2, 0, 16, 5000, -1, 20), nullptr);
    EXPECT_EQ(w.SetFilter(2, 44100, 16, 5000, -1, 0), nullptr);  // a window over 0 taps is 0 / 0
    EXPECT_EQ(w.SetFilter(3, 44100, 16, 5000, -1, 20), nullptr);
    EXPECT_EQ(w.SetLowpass(1, 0, 16, 5000, 20), nullptr);
    EXPECT_EQ(w.SetLowpass(0, 44100, 16, 5000, 20), nullptr);
    // An unsupported depth leaves the output alone.
    tagFilterPara* q = w.SetFilter(1, 44100, 12, 5000, -1, 4);
    Bytes keep(16, 0x22);
    // The byte count comes back even though nothing was written, so the return value does not tell
    // a caller that the depth is unsupported.
    EXPECT_EQ(w.Filter(q, keep.data(), keep.data(), 16), 16);
    EXPECT_EQ(keep, Bytes(16, 0x22));
    w.DelFilter(q);
    w.DelFilter(nullptr);
    w.DelLowpass(nullptr);
}

}  // namespace
