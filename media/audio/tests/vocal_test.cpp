#include "Wave.h"

#include "SoundTestUtil.h"
#include "effect_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace soundtest;
using namespace effecttest;

namespace {

// A voice-like mix: three tones and a little noise, without DC.
int64_t Mix(int64_t i, int rate, double scale)
{
    const double t = static_cast<double>(i) / rate;
    const double v = 6000 * std::sin(2 * M_PI * 220 * t) + 3000 * std::sin(2 * M_PI * 1330 * t + 1) +
                     1500 * std::sin(2 * M_PI * 4400 * t + 2) + static_cast<double>((i * 2654435761u) % 201) - 100;
    return static_cast<int64_t>(v * scale);
}

tagVocalcut* Standard(CWave& w, int rate, int bits, int centreLevel, int sideLevel)
{
    return w.SetVocalcut(2, rate, bits, 0, 10, 0.1, 0, 22050, centreLevel, sideLevel, 0);
}

TEST(Vocalcut, FrameSizeByRate)
{
    const int rows[][2] = {{2000, 512}, {2001, 1024}, {8000, 2048}, {44100, 16384}, {48000, 16384}, {96000, 32768}};
    CWave w;
    for (const auto& r : rows) {
        tagVocalcut* p = Standard(w, r[0], 16, 0, 100);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->fftSize, r[1]) << r[0];
        w.DelVocalcut(p);
    }
    EXPECT_EQ(w.SetVocalcut(1, 44100, 16, 0, 10, 0.1, 0, 22050, 0, 100, 0), nullptr);
    EXPECT_EQ(w.SetVocalcut(2, 0, 16, 0, 10, 0.1, 0, 22050, 0, 100, 0), nullptr);
}

// Identical channels are all centre: every bin with energy is marked and cut.
TEST(Vocalcut, IdenticalChannelsGiveSilence)
{
    CWave w;
    for (int bits : {8, 16, 24, 32}) {
        SCOPED_TRACE(bits);
        const double scale = bits == 8 ? 1.0 / 256 : std::pow(2.0, bits - 16);
        const int64_t frames = 40000;
        Bytes b = Make(bits, 2, frames, [&](int64_t i, int) { return Mix(i, 44100, scale); });
        tagVocalcut* p = Standard(w, 44100, bits, 0, 100);
        EXPECT_EQ(w.Vocalcut(p, b.data(), b.data(), static_cast<int32_t>(b.size())), static_cast<int32_t>(b.size()));
        int64_t worst = 0;
        for (int64_t i = 0; i < frames * 2; ++i) worst = std::max<int64_t>(worst, std::llabs(Get(b, bits, i)));
        EXPECT_LE(worst, 1);
        w.DelVocalcut(p);
    }
}

// Low tones only: their steps from sample to sample stay under the
// smoothing threshold of peak / 20.
int64_t Low(int64_t i, int rate)
{
    const double t = static_cast<double>(i) / rate;
    return std::lround(6000 * std::sin(2 * M_PI * 110 * t) + 3000 * std::sin(2 * M_PI * 190 * t + 1) +
                       1500 * std::sin(2 * M_PI * 290 * t + 2)) +
           static_cast<int64_t>((i * 2654435761u) % 21) - 10;
}

// With no bin cut the output is the input, except that the DC bin of each
// windowed frame comes out doubled and its Nyquist bin is dropped: the
// output is checked against that reference (times the level) within 2 LSB.
// Rows: centre kept at 100 % on identical channels; a silent right channel
// (never centre) at side levels 100 and 50.
TEST(Vocalcut, KeptBinsAndSideLevel)
{
    struct Row {
        int centreLevel, sideLevel;
        bool rightSilent;
        double leftGain, rightGain;
    } rows[] = {
        {100, 100, false, 1.0, 1.0}, {100, 0, false, 1.0, 1.0},  // every bin with energy is marked: side level unused
        {0, 100, true, 1.0, 0.0},    {0, 50, true, 0.5, 0.0},   {30, 50, true, 0.5, 0.0},
    };
    CWave w;
    const int64_t frames = 50000;
    const int N = 16384;
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.centreLevel << "/" << r.sideLevel << (r.rightSilent ? " mono-left" : ""));
        const Bytes in = Make(16, 2, frames, [&](int64_t i, int c) { return c && r.rightSilent ? 0 : Low(i, 44100); });
        Bytes out(in.size());
        tagVocalcut* p = Standard(w, 44100, 16, r.centreLevel, r.sideLevel);
        w.Vocalcut(p, const_cast<uint8_t*>(in.data()), out.data(), static_cast<int32_t>(in.size()));
        for (int c = 0; c < 2; ++c) {
            const std::vector<double> y = OverlapModel(Channel(in, 16, 2, c), N, -N / 2, 1, 0, frames);
            const double g = c ? r.rightGain : r.leftGain;
            double worst = 0, worstPlain = 0;
            for (int64_t i = 0; i < frames; ++i) {
                const double o = Get(out, 16, 2 * i + c);
                worst = std::max(worst, std::fabs(o - g * y[static_cast<size_t>(i)]));
                worstPlain = std::max(worstPlain, std::fabs(o - g * Get(in, 16, 2 * i + c)));
            }
            EXPECT_LE(worst, 2) << c;
            EXPECT_LE(worstPlain, 40) << c;  // the doubled DC of low tones
        }
        w.DelVocalcut(p);
    }
}

// A jump of at least peak / 20 at a frame boundary becomes a linear ramp
// over L = 44 frames at 44.1 kHz; the joins inside a steady tone stay.
TEST(Vocalcut, JumpAtBoundaryBecomesRamp)
{
    CWave w;
    const int64_t frames = 40000;
    const int64_t t = 8192;  // the first boundary at N = 16384
    const Bytes in = Make(16, 2, frames, [&](int64_t i, int c) -> int64_t {
        if (c == 1 || i < t) return 0;
        return std::lround(10000 * std::cos(2 * M_PI * 300 * static_cast<double>(i - t) / 44100));
    });
    Bytes out(in.size());
    tagVocalcut* p = Standard(w, 44100, 16, 0, 100);
    w.Vocalcut(p, const_cast<uint8_t*>(in.data()), out.data(), static_cast<int32_t>(in.size()));
    const int64_t L = 44;
    const int a = Get(out, 16, 2 * (t - 1));
    EXPECT_LE(std::abs(a), 40);
    for (int64_t m = 0; m < L; ++m) {
        const double xm = Get(in, 16, 2 * (t + m));
        const double ramp = ((L - 1 - m) * a + (m + 1) * xm) / L;
        ASSERT_NEAR(Get(out, 16, 2 * (t + m)), ramp, 4) << m;
    }
    // The ramp ends where the tone is back: frame t + L and the steady
    // boundaries 16384 and 24576 follow the input.
    for (int64_t i : {t + L, t + L + 1, int64_t{16383}, int64_t{16384}, int64_t{16400}, int64_t{24576}})
        EXPECT_NEAR(Get(out, 16, 2 * i), Get(in, 16, 2 * i), 4) << i;
    w.DelVocalcut(p);
}

// In place equals a separate output; calls are independent passes; tiny and
// unsupported inputs stay inside their buffers.
TEST(Vocalcut, InPlaceRepeatAndTinyInputs)
{
    CWave w;
    const Bytes in = Make(16, 2, 30000, [](int64_t i, int c) { return Mix(i, 32000, c ? 0.7 : 1.0) + (c ? 50 : 0); });
    tagVocalcut* p = w.SetVocalcut(2, 32000, 16, 20, 15, 0.3, 100, 8000, 0, 80, 7);
    Bytes out(in.size());
    w.Vocalcut(p, const_cast<uint8_t*>(in.data()), out.data(), static_cast<int32_t>(in.size()));
    Bytes again(in.size());
    w.Vocalcut(p, const_cast<uint8_t*>(in.data()), again.data(), static_cast<int32_t>(in.size()));
    EXPECT_EQ(again, out);
    Bytes inPlace = in;
    w.Vocalcut(p, inPlace.data(), inPlace.data(), static_cast<int32_t>(inPlace.size()));
    EXPECT_EQ(inPlace, out);
    w.DelVocalcut(p);

    for (int bits : {8, 16, 24, 32, 12}) {
        SCOPED_TRACE(bits);
        tagVocalcut* q = Standard(w, 44100, bits, 0, 100);
        const int frame = 2 * std::max(bits / 8, 1);
        for (int bytes : {0, 1, frame, frame + 1, 3 * frame, -2}) {
            Bytes b(bytes > 0 ? static_cast<size_t>(bytes) : 0, 0x33);
            EXPECT_EQ(w.Vocalcut(q, b.data(), b.data(), bytes), bytes);
            if (bits == 12) {
                for (uint8_t v : b) EXPECT_EQ(v, 0);  // the silence of the first step stays
            }
        }
        w.DelVocalcut(q);
    }
    w.DelVocalcut(nullptr);
}

// The call reseeds rand() with the processing seed and draws nothing.
TEST(Vocalcut, ReseedsWithoutDrawing)
{
    CWave w;
    CWave::FixSeedForTest(true, 1234);
    tagVocalcut* p = Standard(w, 8000, 16, 0, 100);
    Bytes b = Noise(4000, 4);
    w.Vocalcut(p, b.data(), b.data(), 4000);
    const int drawn = rand();
    srand(1234);
    EXPECT_EQ(drawn, rand());
    CWave::FixSeedForTest(false, 0);
    w.DelVocalcut(p);
}

}  // namespace
