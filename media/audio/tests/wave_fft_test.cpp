/*
 * Checks the Fourier transform and its window functions, then the pitch and speed changers. The
 * transform works in place on separate real and imaginary arrays and keeps its sine and cosine
 * tables in the CWave for the last size used. The pitch tests build tones that fall exactly on a
 * bin and use the same transform to find where the tone went. Pitch needs a record from SetPitch,
 * released through the CWave that made it, while ChangeSpeed takes its settings with each call.
 */
#include "Wave.h"

#include "SoundTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace soundtest;

namespace {

TEST(Fft, FrameSizeAndPowers)
{
    // Each row is a sample rate and the expected exponent. The upper limit doubles with each
    // power: up to 2000 gives 7, up to 4000 gives 8, up to 64000 gives 12. 44100 lies between
    // 32000 and 64000 and so gets 12, a 4096-point frame; 2001 and 64001 probe just past a limit.
    const int rows[][2] = {{1, 7},      {2000, 7},   {2001, 8},   {4000, 8},   {8000, 9},    {16000, 10}, {32000, 11},
                           {44100, 12}, {48000, 12}, {64000, 12}, {64001, 13}, {128000, 13}, {192000, 14}};
    for (const auto& r : rows) EXPECT_EQ(CWave::GetFFTFrameSizeInPower(r[0]), r[1]) << r[0];
    EXPECT_EQ(CWave::ipow(2, 12), 4096);
    EXPECT_EQ(CWave::ipow(3, 1), 3);
    // An exponent below 1 gives back the base itself, so callers cannot rely on power 0 being 1.
    EXPECT_EQ(CWave::ipow(2, 0), 2);
    EXPECT_EQ(CWave::ipow(5, -3), 5);
    EXPECT_EQ(CWave::ipow(-3, 3), -27);
    EXPECT_EQ(CWave::ipow(2, 31), INT32_MIN);  // 32-bit multiplication
}

TEST(Fft, EightPointExampleAndRoundTrip)
{
    CWave w;
    const double x[8] = {1, 2, 0.5, -1, 0, 3, -2, 1};
    double re[8], im[8] = {};
    memcpy(re, x, sizeof re);
    w.fft(re, im, 3, -1);
    EXPECT_NEAR(re[1], 1.7071, 1e-4);
    EXPECT_NEAR(im[1], 0.3787, 1e-4);
    EXPECT_NEAR(re[0], 4.5, 1e-12);
    // Against the direct sum with the same sign convention, e^(+2 pi i j n / N).
    for (int j = 0; j < 8; ++j) {
        double sr = 0, si = 0;
        for (int n = 0; n < 8; ++n) {
            sr += x[n] * std::cos(2 * M_PI * j * n / 8);
            si += x[n] * std::sin(2 * M_PI * j * n / 8);
        }
        EXPECT_NEAR(re[j], sr, 1e-8) << j;
        EXPECT_NEAR(im[j], si, 1e-8) << j;
    }
    // The way back is not scaled: a round trip multiplies the input by the length, here 8, and the
    // caller has to divide.
    w.fft(re, im, 3, +1);
    for (int n = 0; n < 8; ++n) {
        EXPECT_NEAR(re[n], 8 * x[n], 1e-8);
        EXPECT_NEAR(im[n], 0, 1e-8);
    }
    EXPECT_EQ(w.m_LastPower, 3);
    // Stage 0 twiddles are the angles 0, d, 2d, 3d with d = 2 m_PI / 8.
    EXPECT_DOUBLE_EQ(w.m_SinBuf[1], std::sin(2 * 3.141592653 / 8));
    // Stage 0 of an 8-point transform uses 4 entries, 0 to 3, so the next stage starts at index 4
    // with angle 0.
    EXPECT_DOUBLE_EQ(w.m_CosBuf[4], 1.0);  // first entry of stage 1
    // Another size rebuilds the tables.
    std::vector<double> r2(1024, 0.0), i2(1024, 0.0);
    // An impulse at index 1 turns into e^(+2 pi i j / 1024). At j = 256 that is a quarter turn, 0
    // + 1i, and the sign of the imaginary part tells the direction convention.
    r2[1] = 1;
    w.fft(r2.data(), i2.data(), 10, -1);
    EXPECT_EQ(w.m_LastPower, 10);
    EXPECT_NEAR(r2[256], std::cos(2 * M_PI * 256 / 1024), 1e-8);
    EXPECT_NEAR(i2[256], 1.0, 1e-8);
}

TEST(Fft, WindowHelpers)
{
    CWave w;
    std::vector<double> ones(16, 1.0), a(16), b(16);
    EXPECT_EQ(w.Hamming(ones.data(), a.data(), 16), 16);
    // The ends are 0.54 - 0.46 = 0.08. The peak of 1 falls exactly on index 8, so the period is
    // the full 16 and not 15. As the window never reaches zero, HammingR can divide it out again;
    // Hanning and Sin start at 0, where the sample is lost.
    EXPECT_NEAR(a[0], 0.08, 1e-12);
    EXPECT_NEAR(a[8], 1.0, 1e-9);
    w.HammingR(a.data(), b.data(), 16);
    for (double v : b) EXPECT_NEAR(v, 1.0, 1e-12);
    w.Hanning(ones.data(), a.data(), 16);
    EXPECT_EQ(a[0], 0.0);
    EXPECT_NEAR(a[4], 0.5, 1e-9);
    w.Sin(ones.data(), a.data(), 16);
    EXPECT_EQ(a[0], 0.0);
    EXPECT_NEAR(a[8], 1.0, 1e-9);
}

// Holds the CWave because DelPitch is its member; the object has to outlive the record.
struct PitchDeleter {
    CWave* w;
    void operator()(tagPitchPara* p) const { w->DelPitch(p); }
};

// A frequency of b / N cycles per frame lands exactly on bin b of an N-point transform. Channel c
// is shifted by c radians, so stereo channels differ and a mix-up between them would show. The sum
// of dc and amp must fit in 16 bits, as the cast does not limit it.
std::vector<int16_t> Tone(int frames, int channels, double cyclesPerFrame, double amp, double dc = 0)
{
    std::vector<int16_t> s(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(
                std::lround(dc + amp * std::sin(2 * M_PI * cyclesPerFrame * i + c)));
    return s;
}

TEST(Pitch, RefusesWhatItCannotShift)
{
    CWave w;
    EXPECT_EQ(w.SetPitch(2, 0, 16, 1, 1), nullptr);
    EXPECT_EQ(w.SetPitch(3, 44100, 16, 1, 1), nullptr);
    EXPECT_EQ(w.SetPitch(2, 44100, 16, 0.0, 1), nullptr);
    // NaN compares false with everything, so a plain "ratio <= 0" check would let it through.
    EXPECT_EQ(w.SetPitch(2, 44100, 16, std::nan(""), 1), nullptr);
}

// Ratio 1.0 gives back every frame as it came, DC and all.
TEST(Pitch, UnitRatioKeepsTheFrame)
{
    CWave w;
    std::unique_ptr<tagPitchPara, PitchDeleter> p(w.SetPitch(2, 8000, 16, 1.0, 1.0), PitchDeleter{&w});
    // 8000 Hz maps to power 9, a 512-frame transform; the 100 extra frames make the length no
    // multiple of it, so the tail is tested as well.
    const int frames = 512 * 2 + 100;
    auto in = Tone(frames, 2, 37.0 / 512, 9000, 1500);
    std::vector<int16_t> out(in.size());
    EXPECT_EQ(w.Pitch(p.get(), in.data(), out.data(), static_cast<int32_t>(in.size() * 2)),
              static_cast<int32_t>(in.size() * 2));
    EXPECT_EQ(out, in);
}

// Looks at the first channel only. Bin 0 is left out so that a constant offset cannot win, and the
// upper half is skipped because it mirrors the lower one for real input. The caller must supply at
// least start + 2^k frames.
int PeakBin(CWave& w, const std::vector<int16_t>& s, int channels, int start, int k)
{
    const int n = 1 << k;
    std::vector<double> re(n), im(n, 0.0);
    for (int i = 0; i < n; ++i) re[i] = s[static_cast<size_t>(start + i) * channels];
    w.fft(re.data(), im.data(), k, -1);
    int peak = 1;
    for (int j = 1; j < n / 2; ++j)
        if (std::hypot(re[j], im[j]) > std::hypot(re[peak], im[peak])) peak = j;
    return peak;
}

// The record's shift is the shared one (its own tests measure it to the
// cent): an octave up moves a tone from bin 40 to bin 80, and what would
// land above half the rate is filtered away; stereo channels that are the
// same stay the same.
TEST(Pitch, OctaveUpMovesTheToneAndDropsTheTop)
{
    CWave w;
    std::unique_ptr<tagPitchPara, PitchDeleter> p(w.SetPitch(2, 16000, 16, 2.0, 1.0), PitchDeleter{&w});
    ASSERT_NE(p, nullptr);
    auto low = Tone(8192, 2, 40.0 / 1024, 8000);
    // Tone puts the second channel one radian ahead, so the first is copied over it to make both
    // equal.
    for (int i = 0; i < 8192; ++i) low[2 * i + 1] = low[2 * i];
    std::vector<int16_t> out(low.size());
    w.Pitch(p.get(), low.data(), out.data(), static_cast<int32_t>(low.size() * 2));
    EXPECT_EQ(PeakBin(w, out, 2, 4096, 10), 80);
    for (int i = 0; i < 8192; ++i) ASSERT_EQ(out[2 * i], out[2 * i + 1]) << i;

    std::unique_ptr<tagPitchPara, PitchDeleter> q(w.SetPitch(1, 16000, 16, 2.0, 1.0), PitchDeleter{&w});
    // Bin 360 doubled is 720, above the limit of 512 for 1024 points; unfiltered it would fold
    // back to bin 304. Only the second half is measured, which leaves out the start of the output.
    auto high = Tone(8192, 1, 360.0 / 1024, 8000);
    std::vector<int16_t> top(high.size());
    w.Pitch(q.get(), high.data(), top.data(), static_cast<int32_t>(high.size() * 2));
    for (int i = 4096; i < 8192; ++i) ASSERT_LE(std::abs(top[i]), 80) << i;  // 40 dB down
}

TEST(Pitch, EightBitAndUnsupportedDepths)
{
    CWave w;
    std::unique_ptr<tagPitchPara, PitchDeleter> p(w.SetPitch(1, 8000, 8, 1.0, 1.0), PitchDeleter{&w});
    Bytes silent(700, 128), out(700, 0);
    EXPECT_EQ(w.Pitch(p.get(), silent.data(), out.data(), 700), 700);
    EXPECT_EQ(out, silent);
    std::unique_ptr<tagPitchPara, PitchDeleter> q(w.SetPitch(1, 8000, 12, 1.0, 1.0), PitchDeleter{&w});
    // For an unsupported depth Pitch returns the full byte count yet leaves the output as it was,
    // so the return value does not tell whether anything was written.
    Bytes keep(64, 0x33);
    EXPECT_EQ(w.Pitch(q.get(), silent.data(), keep.data(), 64), 64);
    EXPECT_EQ(keep, Bytes(64, 0x33));
}

TEST(Speed, DoubleSpeedTakesEverySecondFrame)
{
    CWave w;
    std::vector<int16_t> in(1048576 / 2, 0);
    // Only the first 4096 stereo frames are filled, 16384 bytes; the rest of the large buffer is
    // zero. Reading on past them would give 0 where the repeated in[8190], 12570, is expected.
    for (int i = 0; i < 8192; ++i) in[i] = static_cast<int16_t>(i * 3 - 12000);
    std::vector<int16_t> out(8192 + 8, 0x5555);
    EXPECT_EQ(w.ChangeSpeed(16, 2, reinterpret_cast<uint8_t*>(in.data()), 1048576, 16384, 2.0f, nullptr,
                            reinterpret_cast<uint8_t*>(out.data())),
              0);
    for (int i = 0; i < 2048; ++i) {
        ASSERT_EQ(out[2 * i], in[4 * i]) << i;
        ASSERT_EQ(out[2 * i + 1], in[4 * i + 1]) << i;
    }
    // Frames past what the caller uses repeat the last frame inside the source.
    for (int i = 2048; i < 4096; ++i) ASSERT_EQ(out[2 * i], in[8190]) << i;
    EXPECT_EQ(out[8192], 0x5555) << "4096 frames, no more";
}

TEST(Speed, HalfSpeedInterpolates)
{
    CWave w;
    // Exactly the source bytes: any read past them is caught by the sanitizer build.
    std::vector<int16_t> in(8192);
    // Neighbouring samples differ by thousands, so an interpolation between the wrong pair cannot
    // pass by chance.
    for (int i = 0; i < 8192; ++i) in[i] = static_cast<int16_t>((i * 7919) % 60000 - 30000);
    std::vector<int16_t> out(16384 + 4, 0x5555);
    w.ChangeSpeed(16, 2, reinterpret_cast<uint8_t*>(in.data()), 16384, 16384, 0.5f, nullptr,
                  reinterpret_cast<uint8_t*>(out.data()));
    EXPECT_EQ(out[16384], 0x5555) << "32768 bytes, no more";
    // Output frame i is source frame i / 2, whose samples start at in[i] because stereo doubles
    // the index again. For i = 2, output frame 2 equals in[2] and in[3], and frame 3 lies midway
    // to in[4] and in[5], truncated toward zero.
    for (int i = 0; i + 2 < 4096; i += 2) {
        for (int c = 0; c < 2; ++c) {
            EXPECT_EQ(out[2 * i + c], in[i + c]);
            const int mid = static_cast<int>(0.5 * in[i + 2 + c] + 0.5 * in[i + c]);
            EXPECT_EQ(out[2 * (i + 1) + c], mid) << i;
        }
    }
    // 8-bit mono from an exact-size buffer.
    Bytes b8 = Noise(1001, 3);
    Bytes o8(2002 + 8, 0x77);
    w.ChangeSpeed(8, 1, b8.data(), 1001, 1001, 0.5f, nullptr, o8.data());
    EXPECT_EQ(o8[0], b8[0]);
    EXPECT_EQ(o8[2000], 0x77) << "1001 / 0.5 rounded down to 4 bytes";
    // Nonsense speeds write nothing.
    Bytes keep(16, 0x44);
    for (float s : {0.0f, -1.0f, NAN}) {
        w.ChangeSpeed(16, 2, b8.data(), 1001, 1000, s, nullptr, keep.data());
        EXPECT_EQ(keep, Bytes(16, 0x44));
    }
}

}  // namespace
