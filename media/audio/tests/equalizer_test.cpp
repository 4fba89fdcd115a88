#include "Wave.h"

#include "SoundTestUtil.h"
#include "effect_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace soundtest;
using namespace effecttest;

namespace {

Bytes RunEq(CWave& w, tagEqualizerPara* p, Bytes b)
{
    EXPECT_EQ(w.Equalizer(p, b.data(), b.data(), static_cast<int32_t>(b.size())), static_cast<int32_t>(b.size()));
    return b;
}

TEST(Equalizer, FrameSizeByRate)
{
    const int rows[][2] = {{8000, 128},   {8001, 256},   {16000, 256},  {22050, 512},
                           {44100, 1024}, {48000, 1024}, {96000, 2048}, {192000, 4096}};
    CWave w;
    for (const auto& r : rows) {
        tagEqualizerPara* p = w.SetEqualizer(2, r[0], 16, 0.0);
        EXPECT_EQ(p->fftSize, r[1]) << r[0];
        EXPECT_EQ(w.FinishEqualizerGain(p), r[1] / 2);
        w.DelEqualizer(p);
    }
    EXPECT_EQ(w.SetEqualizer(3, 44100, 16, 0), nullptr);
    EXPECT_EQ(w.SetEqualizer(2, 0, 16, 0), nullptr);
}

// The curve: cosine bumps over log10 frequency that add up. At 64 kHz the
// bins are 62.5 Hz apart, so 1000 Hz and 2000 Hz are bins 16 and 32.
TEST(Equalizer, CurveOfBumps)
{
    CWave w;
    tagEqualizerPara* p = w.SetEqualizer(1, 64000, 16, 0.0);
    w.AddEqualizerGain(p, 1000, 0.3, 6);
    w.AddEqualizerGain(p, 1000, 0.3, 6);
    w.AddEqualizerGain(p, 500, 0.0, 20);  // width 0: nothing
    struct Row {
        int bin;
        double db;
    } rows[] = {
        {16, 12.0}, {32, 0.0},  // 0.301 decades away: outside the bump
        {8, 0.0},   {23, 12 * std::cos(std::log10(1437.5 / 1000) * (3.141592653 / 2) / 0.3)},
        {100, 0.0},
    };
    for (const auto& r : rows) EXPECT_NEAR(p->curve[r.bin], r.db, 1e-9) << r.bin;
    EXPECT_EQ(w.FinishEqualizerGain(p), 512);
    EXPECT_NEAR(p->factors[16], std::pow(10.0, 12.0 / 20) / 1024, 1e-12);
    EXPECT_EQ(p->factors[1024 - 16], p->factors[16]);
    EXPECT_EQ(p->factors[512], 0.0);
    EXPECT_NEAR(p->factors[0], 1.0 / 1024, 1e-15);
    EXPECT_EQ(w.ChangeEqualizer(p, 3.0), p);
    for (int j = 0; j < 1024; ++j) ASSERT_EQ(p->curve[j], 0.0) << j;
    EXPECT_NEAR(p->overallGain, std::pow(10.0, 3.0 / 20), 1e-12);
    w.DelEqualizer(p);
}

// A flat curve reproduces the input N/2 frames late, less the DC and
// Nyquist bins of each windowed frame; the first N/2 frames are the response
// to silence (only that leak). Rows of tones: the output against that
// reference within 2 LSB (of 16 bits, in the scale of the depth) at every
// frame; and, for a tone whose windowed frames have no DC (a whole number of
// cycles per frame, in sine phase at the frame starts), against the input
// itself once the first N frames have passed.
TEST(Equalizer, FlatCurveDelaysByHalfFrame)
{
    struct Row {
        int rate, bits, channels;
        double hz, amplitude;
        bool plain;  // compare with the delayed input itself
    } rows[] = {
        {44100, 16, 2, 1000, 20000, false},
        {44100, 16, 1, 440, 30000, false},
        {48000, 16, 2, 5000, 32000, false},
        {44100, 24, 2, 1000, 5e6, false},
        {44100, 8, 1, 1000, 100, false},
        {44100, 32, 2, 3000, 1e9, false},
        {8000, 16, 1, 700, 20000, false},
        {44100, 16, 2, 24 * 44100 / 1024.0, 20000, true},
        {48000, 16, 1, 100 * 48000 / 1024.0, 32000, true},
    };
    CWave w;
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.rate << " Hz " << r.bits << " bits, tone " << r.hz);
        tagEqualizerPara* p = w.SetEqualizer(r.channels, r.rate, r.bits, 0.0);
        EXPECT_EQ(w.FinishEqualizerGain(p), p->fftSize / 2);
        const int N = p->fftSize;
        const int H = N / 2;
        const int64_t frames = 6 * N;
        const Bytes in = Tone(r.bits, r.channels, frames, r.hz, r.rate, r.amplitude);
        const Bytes out = RunEq(w, p, in);
        const double tol = r.bits == 8 ? 2 : 2.0 * std::pow(2.0, r.bits - 16);
        for (int c = 0; c < r.channels; ++c) {
            const std::vector<double> y = OverlapModel(Channel(in, r.bits, r.channels, c), N, -2 * H, -1, -H,
                                                       frames - H);
            double worst = 0, worstPlain = 0;
            for (int64_t i = 0; i < frames; ++i) {
                const double o = Get(out, r.bits, i * r.channels + c);
                worst = std::max(worst, std::fabs(o - y[static_cast<size_t>(i)]));
                if (i >= N) worstPlain = std::max(worstPlain, std::fabs(o - Get(in, r.bits, (i - H) * r.channels + c)));
            }
            EXPECT_LE(worst, tol) << c;
            if (r.plain) {
                EXPECT_LE(worstPlain, tol) << c;
            }
        }
        w.DelEqualizer(p);
    }
}

// A +12 dB bump at 1 kHz of width 0.3 against the cosine law, for tones
// within a quarter decade of the centre.
TEST(Equalizer, BumpFollowsTheCosineLaw)
{
    CWave w;
    const int rate = 44100;
    tagEqualizerPara* p = w.SetEqualizer(1, rate, 16, 0.0);
    w.AddEqualizerGain(p, 1000, 0.3, 12);
    w.FinishEqualizerGain(p);
    const int N = p->fftSize;
    const double amplitude = 4000;
    for (double hz : {562.0, 700.0, 840.0, 1000.0, 1189.0, 1414.0, 1600.0, 1778.0}) {
        SCOPED_TRACE(hz);
        tagEqualizerPara* q = w.SetEqualizer(1, rate, 16, 0.0);
        w.AddEqualizerGain(q, 1000, 0.3, 12);
        w.FinishEqualizerGain(q);
        const int64_t frames = 20 * N;
        const Bytes out = RunEq(w, q, Tone(16, 1, frames + N / 2, hz, rate, amplitude));
        // Output frame i is the response to input frame i - N/2.
        Bytes shifted(out.begin() + N, out.end());
        const double gainDb = 20 * std::log10(Amplitude(shifted, 16, 1, 0, N, frames, hz, rate) / amplitude);
        const double x = std::fabs(std::log10(hz / 1000)) * (M_PI / 2) / 0.3;
        const double expected = x < M_PI / 2 ? 12 * std::cos(x) : 0.0;
        EXPECT_NEAR(gainDb, expected, 0.5);
        if (hz == 1000.0) {
            EXPECT_NEAR(gainDb, 12.0, 0.5);
        }
        if (hz == 1414.0) {
            EXPECT_NEAR(gainDb, 8.5, 0.5);
        }
        w.DelEqualizer(q);
    }
    w.DelEqualizer(p);
}

// Blocks split at multiples of N/2 frames give the output of one block; a
// curve set before the stream and an overall gain of -3 dB.
TEST(Equalizer, SplitAtHalfFramesJoinsWithoutSeams)
{
    CWave w;
    for (int bits : {8, 16, 24, 32})
        for (int ch : {1, 2}) {
            SCOPED_TRACE(testing::Message() << ch << "ch " << bits << " bits");
            const size_t half = 512 * static_cast<size_t>(ch * bits / 8);
            const Bytes in = Noise(half * 9 + 4 * static_cast<size_t>(ch * bits / 8), static_cast<uint32_t>(bits + ch));
            Bytes first;
            for (const std::vector<size_t>& cut :
                 {std::vector<size_t>{}, {half}, {2 * half, 0, half}, {3 * half, half * 4}}) {
                tagEqualizerPara* p = w.SetEqualizer(ch, 44100, bits, -3.0);
                w.AddEqualizerGain(p, 250, 0.3, 6);
                w.AddEqualizerGain(p, 8000, 0.3, -9);
                w.FinishEqualizerGain(p);
                Bytes out = RunInPieces(in, cut, 1,
                                        [&](void* a, void* o, int32_t n) { EXPECT_EQ(w.Equalizer(p, a, o, n), n); });
                w.DelEqualizer(p);
                if (first.empty())
                    first = out;
                else
                    EXPECT_EQ(out, first);
            }
        }
}

// Frame A of a step is carried over from frame B of the step before while
// the factors stay; a run that recomputes it at every step (a fresh
// FinishEqualizerGain before each half-block) gives the same bytes, also
// across a curve change in mid-stream.
TEST(Equalizer, CarriedFrameEqualsRecomputed)
{
    CWave w;
    const int H = 512;
    const Bytes in = Noise(4 * H * 12, 21);
    auto setCurve = [&](tagEqualizerPara* p, bool second) {
        w.ChangeEqualizer(p, second ? -2.0 : 1.0);
        w.AddEqualizerGain(p, second ? 3000 : 100, 0.3, second ? 9 : -7);
        w.FinishEqualizerGain(p);
    };
    tagEqualizerPara* carried = w.SetEqualizer(2, 44100, 16, 1.0);
    tagEqualizerPara* fresh = w.SetEqualizer(2, 44100, 16, 1.0);
    setCurve(carried, false);
    setCurve(fresh, false);
    Bytes a = in, b = in;
    const int32_t split = 4 * H * 5;
    w.Equalizer(carried, a.data(), a.data(), split);
    setCurve(carried, true);
    w.Equalizer(carried, a.data() + split, a.data() + split, static_cast<int32_t>(in.size()) - split);
    for (int32_t pos = 0; pos < static_cast<int32_t>(in.size()); pos += 4 * H) {
        if (pos == split) setCurve(fresh, true);
        w.FinishEqualizerGain(fresh);
        w.Equalizer(fresh, b.data() + pos, b.data() + pos, 4 * H);
    }
    EXPECT_EQ(a, b);
    w.DelEqualizer(carried);
    w.DelEqualizer(fresh);
}

TEST(Equalizer, OverallGainSaturatesAndOrderOfSettings)
{
    CWave w;
    tagEqualizerPara* p = w.SetEqualizer(2, 44100, 16, 6.0);
    EXPECT_NEAR(p->overallGain, 1.9953, 1e-4);
    // Before FinishEqualizerGain the factors are zero: silence, not garbage.
    const Bytes tone = Tone(16, 2, 8192, 1000, 44100, 32767);
    Bytes out = RunEq(w, p, tone);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
    w.FinishEqualizerGain(p);
    out = RunEq(w, p, tone);
    int lo = 0, hi = 0;
    for (int64_t i = 2048; i < 8192 * 2; ++i) {
        lo = std::min(lo, Get(out, 16, i));
        hi = std::max(hi, Get(out, 16, i));
    }
    EXPECT_EQ(hi, 32767);
    EXPECT_EQ(lo, -32767);
    w.DelEqualizer(p);
}

// Blocks of 0 bytes, one frame, a partial frame; unsupported depths write
// nothing. Exactly sized buffers for the sanitizer.
TEST(Equalizer, TinyBlocks)
{
    CWave w;
    for (int ch : {1, 2})
        for (int bits : {8, 16, 24, 32, 12}) {
            SCOPED_TRACE(testing::Message() << ch << "ch " << bits << " bits");
            tagEqualizerPara* p = w.SetEqualizer(ch, 44100, bits, 0.0);
            w.FinishEqualizerGain(p);
            const int frame = ch * std::max(bits / 8, 1);
            for (int bytes : {0, 1, frame, frame + 1, -8}) {
                Bytes b(bytes > 0 ? static_cast<size_t>(bytes) : 0, 0x55);
                const Bytes before = b;
                EXPECT_EQ(w.Equalizer(p, b.data(), b.data(), bytes), bytes);
                if (bits == 12) {
                    EXPECT_EQ(b, before);
                }
            }
            w.DelEqualizer(p);
        }
    w.DelEqualizer(nullptr);
}

}  // namespace
