// The shared pitch shifter: a tone comes out at exactly ratio x its
// frequency and at its level, whatever the blocks; the reported delay is
// where an onset comes out; ratio 1 copies; what it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "PitchShift.h"
#include "TestSupport.h"

namespace {

constexpr int kRate = 44100;

// `frames` of a stereo tone (the right channel at 0.7 of the left), from
// frame `start` on; silence before.
std::vector<double> Tone(int64_t frames, double hz, double amp, int64_t start = 0)
{
    std::vector<double> s(static_cast<size_t>(frames * 2), 0.0);
    for (int64_t i = start; i < frames; ++i) {
        const double v = amp * std::sin(2 * M_PI * hz * static_cast<double>(i - start) / kRate);
        s[static_cast<size_t>(2 * i)] = v;
        s[static_cast<size_t>(2 * i + 1)] = 0.7 * v;
    }
    return s;
}

std::vector<double> Shift(CPitchShift& p, const std::vector<double>& in, int64_t block)
{
    std::vector<double> out(in.size());
    const int64_t frames = static_cast<int64_t>(in.size()) / 2;
    for (int64_t pos = 0; pos < frames; pos += block)
        p.Process(in.data() + 2 * pos, out.data() + 2 * pos, std::min(block, frames - pos));
    return out;
}

std::vector<double> Channel(const std::vector<double>& s, int c, int64_t first, int64_t count)
{
    std::vector<double> x;
    for (int64_t i = first; i < first + count; ++i) x.push_back(s[static_cast<size_t>(2 * i + c)]);
    return x;
}

double Rms(const std::vector<double>& x)
{
    double sum = 0;
    for (double v : x) sum += v * v;
    return std::sqrt(sum / static_cast<double>(x.size()));
}

// The ratios of a speed change kept in pitch (1 / speed) and of the audio
// change tool's semitone steps, on tones across the range.
TEST(PitchShift, ToneComesOutAtRatioTimesItsFrequencyAndLevel)
{
    const double ratios[] = {1 / 0.25, 1 / 0.5, 1 / 0.75, 1 / 1.25, 1 / 1.5,   1 / 2.0,
                             1 / 3.0,  1 / 4.0, 1 / 0.1,  1 / 8.0,  1.0833333, 0.9166667};
    const double tones[] = {150, 500, 1000, 3000};
    for (double r : ratios) {
        for (double hz : tones) {
            if (hz * r > 0.4 * kRate) continue;  // beyond what the rate can carry
            SCOPED_TRACE(testing::Message() << hz << " Hz x " << r);
            CPitchShift p(2, kRate, r);
            ASSERT_TRUE(p.Valid());
            const std::vector<double> out = Shift(p, Tone(kRate, hz, 8000), 4096);
            for (int c = 0; c < 2; ++c) {
                const std::vector<double> x = Channel(out, c, kRate / 4, 32768);
                EXPECT_NEAR(zemtest::Cents(zemtest::ToneHz(x, kRate, hz * r), hz * r), 0.0, 5.0);
                // The joins keep the phase: no dip in the level anywhere
                // (over whole periods of at least 2048 samples).
                const double period = kRate / (hz * r);
                const auto span = static_cast<int64_t>(std::lround(period * std::ceil(2048 / period)));
                for (int64_t at = 0; at + span <= 32768; at += span) {
                    const std::vector<double> part(x.begin() + at, x.begin() + at + span);
                    ASSERT_NEAR(Rms(part), (c ? 0.7 : 1.0) * 8000 / std::sqrt(2.0), 0.03 * 8000) << at;
                }
            }
        }
    }
}

// Over a long stream (the history is dropped from the front again and
// again) the tone stays whole: every stretch of whole periods at its level.
TEST(PitchShift, LongStreamsStayWhole)
{
    for (double r : {0.5, 1 / 1.5, 2.0, 4.0}) {
        SCOPED_TRACE(r);
        CPitchShift p(1, kRate, r);
        const double hz = 440;
        const int64_t frames = kRate * 8;
        std::vector<double> in(static_cast<size_t>(frames)), out(in.size());
        for (int64_t i = 0; i < frames; ++i) in[static_cast<size_t>(i)] = 8000 * std::sin(2 * M_PI * hz * i / kRate);
        for (int64_t pos = 0; pos < frames; pos += 4096)
            p.Process(in.data() + pos, out.data() + pos, std::min<int64_t>(4096, frames - pos));
        const auto span = static_cast<int64_t>(std::lround(kRate / (hz * r) * std::ceil(2048 * hz * r / kRate)));
        for (int64_t at = kRate / 4; at + span <= frames; at += span) {
            const std::vector<double> part(out.begin() + at, out.begin() + at + span);
            ASSERT_NEAR(Rms(part), 8000 / std::sqrt(2.0), 0.03 * 8000) << at;
        }
    }
}

TEST(PitchShift, OutputDoesNotDependOnTheBlocks)
{
    std::vector<double> in = Tone(20000, 440, 6000);
    uint32_t noise = 1;
    for (double& v : in) {
        noise = noise * 1664525u + 1013904223u;
        v += static_cast<double>(noise >> 20) - 2048;
    }
    for (double r : {0.5, 2.0}) {
        SCOPED_TRACE(r);
        CPitchShift a(2, kRate, r), b(2, kRate, r), c(2, kRate, r);
        const std::vector<double> whole = Shift(a, in, 4096);
        EXPECT_EQ(Shift(b, in, 1), whole);
        EXPECT_EQ(Shift(c, in, 777), whole);
    }
}

// A short burst comes out LatencyFrames() later (its energy's centre of
// gravity), give or take the range of starts tried (8 ms, times the ratio
// above 1) and 5 ms.
TEST(PitchShift, DelayIsWhereABurstComesOut)
{
    for (double r : {0.25, 0.5, 1 / 1.5, 1.25, 2.0, 4.0}) {
        for (int64_t start : {10000, 10217, 11111}) {
            SCOPED_TRACE(testing::Message() << r << " from " << start);
            const int64_t frames = 40000, len = kRate * 30 / 1000;
            std::vector<double> in(static_cast<size_t>(2 * frames), 0.0);
            for (int64_t i = 0; i < len; ++i) {
                const double v = (0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / len)) * 10000 *
                                 std::sin(2 * M_PI * 300 * static_cast<double>(i) / kRate);
                in[static_cast<size_t>(2 * (start + i))] = in[static_cast<size_t>(2 * (start + i) + 1)] = v;
            }
            CPitchShift p(2, kRate, r);
            const std::vector<double> out = Shift(p, in, 4096);
            auto centre = [](const std::vector<double>& s) {
                double moment = 0, energy = 0;
                for (size_t i = 0; i < s.size(); i += 2) {
                    moment += static_cast<double>(i / 2) * s[i] * s[i];
                    energy += s[i] * s[i];
                }
                return moment / energy;
            };
            const double slack = (0.008 * std::max(r, 1.0) + 0.005) * kRate;
            EXPECT_GT(p.LatencyFrames(), 0);
            EXPECT_NEAR(centre(out) - centre(in), p.LatencyFrames(), slack);
        }
    }
}

TEST(PitchShift, RatioOneCopiesAndNonsenseIsRefused)
{
    CPitchShift one(2, kRate, 1.0);
    ASSERT_TRUE(one.Valid());
    EXPECT_EQ(one.LatencyFrames(), 0);
    const std::vector<double> in = Tone(5000, 1000, 5000);
    EXPECT_EQ(Shift(one, in, 1000), in);
    for (double r : {0.0, -1.0, std::nan(""), HUGE_VAL}) EXPECT_FALSE(CPitchShift(2, kRate, r).Valid()) << r;
    EXPECT_FALSE(CPitchShift(0, kRate, 2.0).Valid());
    EXPECT_FALSE(CPitchShift(9, kRate, 2.0).Valid());
    EXPECT_FALSE(CPitchShift(2, 0, 2.0).Valid());
}

// The depths callers may check before making a shifter are exactly those
// ProcessPcm writes: a refused depth leaves the output untouched.
TEST(PitchShift, PcmDepthsTakenAreThoseProcessed)
{
    CPitchShift s(1, kRate, 1.0);
    ASSERT_TRUE(s.Valid());
    for (int bits : {0, 4, 8, 12, 16, 20, 24, 32, 64}) {
        SCOPED_TRACE(bits);
        const std::vector<uint8_t> in(64, 0x5a);
        std::vector<uint8_t> out(64, 0);
        s.ProcessPcm(in.data(), out.data(), 8, bits);
        const bool written = out[0] == 0x5a;
        EXPECT_EQ(CPitchShift::PcmBitsSupported(bits), written);
        EXPECT_EQ(written, bits == 8 || bits == 16 || bits == 24 || bits == 32);
    }
}

}  // namespace
