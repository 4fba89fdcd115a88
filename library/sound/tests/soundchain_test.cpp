// The sound thread's per-block chain, fed blocks directly: format widening,
// automatic gain, the speed change's sizes and filter reuse, the level
// meter under mute, the largest block the ring can deliver, refused
// records, and the equalizer's effect against its law.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "SoundChain.h"
#include "SoundSettings.h"
#include "TestSupport.h"
#include "Wave.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The playback speeds the player offers, up to 4, and one between its slow
// steps.
constexpr double kSpeeds[] = {0.25, 0.5, 0.6, 0.75, 1.0, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0, 4.0};

tagSoundSettings PlainConfig()
{
    tagSoundSettings config;
    std::memset(&config, 0, sizeof config);
    config.m_Volume = 1.0;
    return config;
}

class SoundChainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CWave::FixSeedForTest(true, 1234);
        config = PlainConfig();
    }
    void TearDown() override
    {
        chain.EndBlocks();
        CWave::FixSeedForTest(false, 0);
    }
    void Start(int32_t channels, int32_t rate, int32_t bits)
    {
        chain.MakeRecords(channels, rate, bits, config);
        chain.BeginBlocks();
    }
    // Runs one block of 16-bit samples; returns the output samples.
    std::vector<int16_t> Run(const std::vector<int16_t>& in, double speed)
    {
        const auto bytes = static_cast<int32_t>(in.size() * 2);
        std::memcpy(chain.Input(), in.data(), static_cast<size_t>(bytes));
        const int32_t n = chain.Process(bytes, speed, config);
        std::vector<int16_t> out(static_cast<size_t>(n / 2));
        std::memcpy(out.data(), chain.Output(), out.size() * 2);
        return out;
    }
    static std::vector<int16_t> Sine(int32_t frames, int32_t channels, double hz, int32_t rate, double amplitude)
    {
        std::vector<int16_t> s(static_cast<size_t>(frames * channels));
        for (int32_t i = 0; i < frames; ++i)
            for (int32_t c = 0; c < channels; ++c)
                s[static_cast<size_t>(i * channels + c)] = static_cast<int16_t>(
                    std::lround(amplitude * std::sin(2 * kPi * hz * i / rate)));
        return s;
    }

    CSoundChain chain;
    tagSoundSettings config;
};

TEST_F(SoundChainTest, MonoEightBitBecomesEqualStereoWithoutVirtualStereo)
{
    Start(1, 8000, 8);
    const uint8_t bytes[] = {0, 1, 127, 128, 129, 255, 64, 200};
    std::memcpy(chain.Input(), bytes, sizeof bytes);
    const int32_t n = chain.Process(sizeof bytes, 1.0, config);
    ASSERT_EQ(n, static_cast<int32_t>(sizeof bytes) * 4);
    const auto* s = reinterpret_cast<const int16_t*>(chain.Output());
    for (size_t i = 0; i < sizeof bytes; ++i) {
        const int expected = bytes[i] * 256 - 32768;
        EXPECT_EQ(s[2 * i], expected) << i;
        EXPECT_EQ(s[2 * i + 1], expected) << i;
    }
}

// Each row: the factor before the block, the block's peak, the factor after.
TEST_F(SoundChainTest, AutomaticGainRisesSlowlyFallsAtOnceAndIgnoresSilence)
{
    struct Row {
        double before;
        int16_t peak;
        double after;
    };
    const Row rows[] = {
        {1.0, 3276, 1.1},               // rise capped at 10 %
        {9.5, 3276, 10.0},              // and at 10.0
        {10.0, 3276, 10.0},             // already at the cap
        {10.0, 32767, 1.0},             // full scale: at once to 1.0
        {5.0, 16384, 32767.0 / 16384},  // fall to what the peak allows
        {2.0, 0, 2.0},                  // silence leaves it
    };
    config.m_AutoVolume = 1;
    Start(2, 8000, 16);
    for (const Row& row : rows) {
        chain.m_AudioAGCLevel = row.before;
        std::vector<int16_t> in = {row.peak, static_cast<int16_t>(-row.peak / 2), 100, -7};
        if (row.peak == 0) in.assign(in.size(), 0);
        const std::vector<int16_t> out = Run(in, 1.0);
        EXPECT_DOUBLE_EQ(chain.m_AudioAGCLevel, row.after) << row.before << " " << row.peak;
        ASSERT_EQ(out.size(), in.size());
        for (size_t i = 0; i < in.size(); ++i)
            EXPECT_EQ(out[i], static_cast<int16_t>(in[i] * row.after)) << row.before << " sample " << i;
    }
}

TEST_F(SoundChainTest, SpeedChangesTheBlockSize)
{
    struct Row {
        double speed;
        int32_t inBytes;
        int32_t outBytes;
    };
    const Row rows[] = {
        {1.0, 4004, 4004},   {0.5, 4004, 8008},
        {0.25, 4004, 16016}, {2.0, 4004, 2000},   // 2002 rounded down to a multiple of 4
        {4.0, 4000, 1000},   {0.75, 4000, 5332},  // trunc(5333.3) down to a multiple of 4
    };
    Start(2, 44100, 16);
    for (const Row& row : rows) {
        const std::vector<int16_t> in = Sine(row.inBytes / 4, 2, 1000, 44100, 8000);
        EXPECT_EQ(Run(in, row.speed).size() * 2, static_cast<size_t>(row.outBytes)) << row.speed;
    }
}

// Every speed of kSpeeds whose result the rate can carry keeps a tone's
// pitch within 5 cents, over a run of blocks as the sound thread hands them
// on, and makes the length the speed asks for. Below 0.75 the blocks also
// join without a click (no step between samples beyond the tone's own
// steepest), and the tone starts at once: no 10 ms of the output below half
// its level.
TEST_F(SoundChainTest, SpeedKeepsThePitch)
{
    const double tones[] = {150, 500, 1000, 3000};
    for (const double speed : kSpeeds) {
        for (const double hz : tones) {
            if (speed > 4.0 || hz * speed > 0.4 * 44100) continue;
            SCOPED_TRACE(testing::Message() << hz << " Hz at speed " << speed);
            CSoundChain one;
            one.MakeRecords(2, 44100, 16, config);
            one.BeginBlocks();
            // Enough source for 1.5 s of output, in blocks of 4096 frames.
            const auto frames = static_cast<int32_t>(std::ceil(1.5 * 44100 * speed / 4096) * 4096);
            const std::vector<int16_t> in = Sine(frames, 2, hz, 44100, 8000);
            std::vector<double> left;
            for (int32_t at = 0; at < frames; at += 4096) {
                std::memcpy(one.Input(), in.data() + 2 * at, 4096 * 4);
                const int32_t n = one.Process(4096 * 4, speed, config);
                const auto* s = reinterpret_cast<const int16_t*>(one.Output());
                for (int32_t i = 0; i < n / 4; ++i) left.push_back(s[2 * i]);
            }
            one.EndBlocks();
            EXPECT_NEAR(static_cast<double>(left.size()), frames / speed, frames / speed * 0.002 + 4096);
            ASSERT_GE(left.size(), 44100u);
            const std::vector<double> x(left.end() - 32768, left.end());
            EXPECT_NEAR(zemtest::Cents(zemtest::ToneHz(x, 44100, hz), hz), 0.0, 5.0);
            if (speed >= 0.75) continue;
            double step = 0.0;
            for (size_t i = 4410; i + 1 < left.size(); ++i) step = std::max(step, std::fabs(left[i + 1] - left[i]));
            EXPECT_LT(step, 1.25 * 8000 * 2 * kPi * hz / 44100);
            const double level = *std::max_element(x.begin(), x.end());
            for (size_t at = 0; at + 441 <= left.size(); at += 441) {
                const auto [lo, hi] = std::minmax_element(left.begin() + at, left.begin() + at + 441);
                ASSERT_GT(std::max(-*lo, *hi), 0.5 * level) << "10 ms at " << at;
            }
        }
    }
}

// At the sound's end the pitch shifter still holds its delay's worth of the
// last block: FlushTail gives it out. The tone's last 5000 frames are
// louder, so that the output shows where the source's end came out: the
// loud part lasts as long as the speed makes it (to a few milliseconds), at its pitch, the whole output within one
// block of the length the speed asks for, and silence after it.
TEST_F(SoundChainTest, FlushTailGivesOutTheLastOfTheSoundWhole)
{
    const double speeds[] = {0.5, 1.5, 2.0};
    const double hz = 1000;
    const int32_t frames = 10 * 4096 + 1000;  // the last block a short one
    const int32_t loudFrames = 5000;
    for (const double speed : speeds) {
        SCOPED_TRACE(testing::Message() << "speed " << speed);
        CSoundChain one;
        one.MakeRecords(2, 44100, 16, config);
        one.BeginBlocks();
        std::vector<int16_t> in = Sine(frames, 2, hz, 44100, 6000);
        for (size_t i = static_cast<size_t>(frames - loudFrames) * 2; i < in.size(); ++i)
            in[i] = static_cast<int16_t>(in[i] * 8 / 3);
        std::vector<double> left;
        auto take = [&](int32_t n) {
            const auto* s = reinterpret_cast<const int16_t*>(one.Output());
            for (int32_t i = 0; i < n / 4; ++i) left.push_back(s[2 * i]);
        };
        for (int32_t at = 0; at < frames; at += 4096) {
            const int32_t block = std::min(4096, frames - at);
            std::memcpy(one.Input(), in.data() + 2 * at, static_cast<size_t>(block) * 4);
            take(one.Process(block * 4, speed, config));
        }
        take(one.FlushTail(speed, config));
        one.EndBlocks();
        EXPECT_NEAR(static_cast<double>(left.size()), frames / speed, 4096 / speed);
        // The loud part from its first to its last sample above 12000.
        auto loud = [](double v) { return std::fabs(v) > 12000; };
        const auto first = std::find_if(left.begin(), left.end(), loud) - left.begin();
        const auto last = left.rend() - std::find_if(left.rbegin(), left.rend(), loud);
        // The grains' cross-fades blur the loud part's edges by up to 6 ms
        // of the shifter's own time (twice as long at half speed).
        EXPECT_NEAR(static_cast<double>(last - first), loudFrames / speed, 0.006 * 44100 * std::max(1.0, 1.0 / speed));
        ASSERT_GE(last, 8192);
        const std::vector<double> x(left.begin() + last - 8192, left.begin() + last);
        EXPECT_NEAR(zemtest::Cents(zemtest::ToneHz(x, 44100, hz), hz), 0.0, 5.0);
        // After the tone, nothing but its fading.
        for (auto at = static_cast<size_t>(last) + 441; at < left.size(); ++at)
            ASSERT_LT(std::fabs(left[at]), 400) << at;
    }
}

TEST_F(SoundChainTest, SlowFilterIsKeptWhileTheSpeedStaysAndRemadeOnAChange)
{
    Start(2, 44100, 16);
    const std::vector<int16_t> in = Sine(1024, 2, 1000, 44100, 8000);
    Run(in, 0.5);
    const tagFilterPara* first = chain.m_FilterPara1;
    ASSERT_NE(first, nullptr);
    Run(in, 0.5);
    EXPECT_EQ(chain.m_FilterMade, 1);
    EXPECT_EQ(chain.m_FilterPara1, first);
    Run(in, 0.25);
    EXPECT_EQ(chain.m_FilterMade, 2);
    Run(in, 1.0);
    Run(in, 0.25);  // a block at another speed came between
    EXPECT_EQ(chain.m_FilterMade, 3);
}

TEST_F(SoundChainTest, LevelMeterReadsTheSoundBeforeMuteAndVolume)
{
    Start(2, 8000, 16);
    const std::vector<int16_t> in = {16384, -8192, -16384, 3276};
    for (const uint32_t mute : {0u, 1u}) {
        config.m_Mute = mute;
        config.m_Volume = 0.5;
        const std::vector<int16_t> out = Run(in, 1.0);
        EXPECT_EQ(chain.LevelLeft(), 50) << mute;
        EXPECT_EQ(chain.LevelRight(), 25) << mute;
        for (size_t i = 0; i < in.size(); ++i)
            EXPECT_EQ(out[i], mute ? 0 : static_cast<int16_t>(in[i] * 0.5)) << mute << " sample " << i;
    }
}

// The largest block the ring delivers grows 16-fold (8 to 16 bits, mono to
// stereo, four times at 0.25): the work buffers hold it.
TEST_F(SoundChainTest, LargestEightBitMonoBlockAtQuarterSpeedFits)
{
    for (const uint32_t virtualStereo : {0u, 1u}) {
        config.m_VirtualStereo = virtualStereo;
        Start(1, 44100, 8);
        constexpr int32_t kBlock = CSoundChain::kRingBytes - 1;
        for (int32_t i = 0; i < kBlock; ++i) chain.Input()[i] = static_cast<uint8_t>(128 + 60 * std::sin(i * 0.07));
        EXPECT_EQ(chain.Process(kBlock, 0.25, config), 16 * kBlock) << virtualStereo;
        chain.EndBlocks();
    }
}

// A rate of 0: every processor refuses its record, and the blocks pass with
// only the format widened.
TEST_F(SoundChainTest, RefusedRecordsLeaveTheBlocksUnprocessed)
{
    config.m_VirtualStereo = 1;
    config.m_EqualizerOn = 1;
    Start(2, 0, 16);
    EXPECT_EQ(chain.m_StereoParam, nullptr);
    EXPECT_EQ(chain.m_EqualizerParam, nullptr);
    EXPECT_EQ(chain.m_PitchPara, nullptr);
    const std::vector<int16_t> in = {1000, -1000, 2000, -2000, 3000, -3000, 4000, -4000};
    for (const double speed : {1.0, 2.0, 0.75, 0.5, 0.25}) EXPECT_EQ(Run(in, speed), in) << speed;
    EXPECT_EQ(chain.m_FilterPara1, nullptr);
}

// "Bass Booster": the 64 Hz tone rises against the 4 kHz tone by what the
// equalizer law gives (each band adds gain x cos(x) dB, x the distance in
// decades x (pi / 2) / width, within a quarter period). At 32,768 Hz both
// tones sit on FFT bins.
TEST_F(SoundChainTest, BassBoosterRaisesLowAgainstHighAsTheLawSays)
{
    const double gains[11] = {4.5, 4, 3, 1.5, 1, 0, 0, 0, 0, 0, 0};
    const double bands[10] = {32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
    auto law = [&](double hz) {
        double db = 0;
        for (int i = 0; i < 10; ++i) {
            const double x = std::fabs(std::log10(hz) - std::log10(bands[i])) * (kPi / 2) / static_cast<float>(0.3);
            if (x < kPi / 2) db += static_cast<float>(gains[i]) * std::cos(x);
        }
        return db;
    };
    constexpr int32_t kRate = 32768;
    auto levelDb = [&](double hz, bool on) {
        config = PlainConfig();
        config.m_EqualizerOn = on ? 1 : 0;
        std::memcpy(config.m_EqualizerGain, gains, sizeof gains);
        CSoundChain eq;
        eq.MakeRecords(2, kRate, 16, config);
        eq.BeginBlocks();
        const std::vector<int16_t> in = Sine(kRate, 2, hz, kRate, 6000);
        std::memcpy(eq.Input(), in.data(), in.size() * 2);
        const int32_t n = eq.Process(static_cast<int32_t>(in.size() * 2), 1.0, config);
        const auto* s = reinterpret_cast<const int16_t*>(eq.Output());
        double sum = 0;
        const int32_t from = n / 4;  // past the equalizer's delay
        for (int32_t i = from; i < n / 2; ++i) sum += static_cast<double>(s[i]) * s[i];
        return 10 * std::log10(sum / (n / 2 - from));
    };
    const double rise = (levelDb(64, true) - levelDb(64, false)) - (levelDb(4000, true) - levelDb(4000, false));
    EXPECT_NEAR(rise, law(64) - law(4000), 0.5);
    EXPECT_GT(rise, 3.5);
}

TEST(MeasureVolumeLevel, ScalesThePeakOfEachChannel)
{
    struct Row {
        int32_t bits;
        int32_t channels;
        std::vector<uint8_t> bytes;
        int32_t left;
        int32_t right;
    };
    auto pcm16 = [](std::vector<int16_t> s) {
        std::vector<uint8_t> b(s.size() * 2);
        std::memcpy(b.data(), s.data(), b.size());
        return b;
    };
    const Row rows[] = {
        {16, 2, pcm16({32767, 0, -32768, 327}), 100, 0},
        {16, 2, pcm16({3276, -16384}), 9, 50},
        {16, 1, pcm16({0, -16384}), 50, 50},
        {8, 1, {128, 0}, 100, 100},
        {8, 2, {128, 192}, 0, 50},
        {16, 2, {}, 0, 0},
    };
    for (const Row& row : rows) {
        int32_t left = -1;
        int32_t right = -1;
        MeasureVolumeLevel(row.bits, row.channels, row.bytes.data(), static_cast<int32_t>(row.bytes.size()), &left,
                           &right);
        EXPECT_EQ(left, row.left) << row.bits << "/" << row.channels;
        EXPECT_EQ(right, row.right) << row.bits << "/" << row.channels;
    }
}

}  // namespace
