// The audio change tool's processing over sound files made here: presets,
// processor builders and their refusals, the gain of volumes and fades, the
// preview block and the WAV and M4A output, whose length ends with the
// source's sound and never depends on timing.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "AudioChange.h"
#include "AudioTestFiles.h"
#include "EditorState.h"
#include "ExportShaping.h"
#include "SoundCheck.h"
#include "TestSupport.h"
#include "avf_test_support.h"

using namespace zemcut;

namespace {

using soundcheck::Bytes;

WAVEFORMATEX Fmt(int ch, int rate, int bits) { return AudioChangeFormat(ch, rate, bits); }

// A 16-bit WAV of interleaved bytes.
bool WriteWavBytes(const std::string& path, int ch, int rate, const Bytes& pcm)
{
    CWave w;
    // Open and Write take non-const pointers, while path and pcm are const here, so both get a
    // copy.
    std::string p = path;
    if (w.SetFormat(ch, rate, 16) != 0 || w.Open(p.data(), 1) != 0) return false;
    Bytes copy = pcm;
    const bool ok = w.Write(copy.data(), static_cast<int32_t>(copy.size())) == static_cast<int32_t>(copy.size());
    // Close stands before ok in the condition, so the file is closed even after a short write.
    // With the operands swapped, a failed write would skip the explicit Close.
    return w.Close() == 0 && ok;
}

// The sample bytes of a 16-bit WAV written by CWave (44-byte header).
Bytes WavData(const std::string& path)
{
    Bytes all = avftest::ReadAll(path);
    // Without this check a file shorter than its header would put begin() + 44 past the end.
    if (all.size() < 44) return {};
    return Bytes(all.begin() + 44, all.end());
}

Bytes Noise16(int64_t frames, int ch, uint32_t seed)
{
    Bytes b(static_cast<size_t>(frames * ch * 2));
    uint32_t x = seed;
    for (size_t i = 0; i + 1 < b.size(); i += 2) {
        x = x * 1664525u + 1013904223u;
        const auto v = static_cast<int16_t>(static_cast<int32_t>(x >> 16) % 16000 - 8000);
        std::memcpy(&b[i], &v, 2);
    }
    return b;
}

// Writes into the configuration shared by the whole test program. AudioChangeRun saves it before a
// test and puts it back afterwards; a call from a plain TEST would leave its values to the tests
// after it.
void SetWavOutput(int rate, int ch, int bits)
{
    EditorState().m_Config.m_WavFreq = rate;
    EditorState().m_Config.m_WavChannels = ch;
    EditorState().m_Config.m_WavBits = bits;
}

// Runs an output to its own end (at most 60 s) and gives its result.
bool RunOutput(CAudioChange& ac, int kind, const std::string& out)
{
    if (ac.StartOutput(kind, out.c_str()) != CAudioChange::OutputStart::Started) return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The deadline turns a run that hangs into a test failure instead of a blocked test program.
    // The steady clock keeps it right when the system time is set.
    while (ac.OutputBusy() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Read before StopOutput: a run still busy at the deadline must count as not ended, even if
    // the stop then brings it to rest.
    const bool ended = !ac.OutputBusy();
    ac.StopOutput();
    return ended && !ac.OutputFailed();
}

// Level of amplitude a against b in decibels: half the amplitude is about -6, a hundredth is -40.
// A zero a gives minus infinity, which passes a "less than" check, so checks for low levels need
// another sign that there was output.
double Db(double a, double b) { return 20.0 * std::log10(a / b); }

TEST(AudioChangeSettings, PresetsWriteTheirRowsAndRefuseOtherItems)
{
    const int32_t pitch[] = {-200, -100, 0, 100, 200};
    for (int i = 0; i < 5; ++i) {
        // 7 is no preset value, so a call that returns true without writing shows up, also for
        // item 2, whose value is 0.
        int32_t v = 7;
        ASSERT_TRUE(AudioChangePitchPreset(i, &v));
        EXPECT_EQ(v, pitch[i]);
    }
    // Each row is high-pass, then low-pass. In the last row the high-pass frequency lies above the
    // low-pass one, which leaves out the band between them instead of keeping it.
    const int32_t filter[5][2] = {{1, 100000}, {100, 100000}, {1, 3000}, {100, 3000}, {3000, 100}};
    for (int i = 0; i < 5; ++i) {
        int32_t hi = 0, lo = 0;
        ASSERT_TRUE(AudioChangeFilterPreset(i, &hi, &lo));
        EXPECT_EQ(hi, filter[i][0]);
        EXPECT_EQ(lo, filter[i][1]);
    }
    const tagAudioChangeEffectPreset effect[5] = {{0, 0, 0, 0.1, 0, 0, 0},
                                                  {200, 0, 0, 0.1, 50, 50, 0},
                                                  {25, 5, 0, 0.1, 50, 50, 0},
                                                  {20, 0, 20, 0.5, 40, 0, 1},
                                                  {2.5, 0, 2.5, 0.2, 60, 50, 0}};
    for (int i = 0; i < 5; ++i) {
        tagAudioChangeEffectPreset p{};
        ASSERT_TRUE(AudioChangeEffectPreset(i, &p));
        // Compares the bits, not nearly equal values, so a preset has to hold exactly these
        // numbers. The index in the message tells which row differs.
        EXPECT_EQ(std::memcmp(&p, &effect[i], sizeof(p)), 0) << i;
    }
    // Start values that differ from what a preset would write: a refused item has to leave the
    // caller's variables as they were. The items tried are the ones just outside 0..4.
    int32_t v = 7, hi = 8, lo = 9;
    tagAudioChangeEffectPreset p{1, 2, 3, 4, 5, 6, 2};
    EXPECT_FALSE(AudioChangePitchPreset(5, &v));
    EXPECT_FALSE(AudioChangeFilterPreset(-1, &hi, &lo));
    EXPECT_FALSE(AudioChangeEffectPreset(5, &p));
    EXPECT_EQ(v, 7);
    EXPECT_EQ(hi, 8);
    EXPECT_EQ(p.wave, 2);
}

TEST(AudioChangeSettings, PitchProcessorFollowsPitchAndSpeed)
{
    // The expected ratio is 1 + pitch/1200 upwards but 1 + pitch/2400 downwards: 100 gives
    // 1.083333 and -100 gives 0.958333. With keep set it is divided by the speed, so pitch 100 at
    // speed 0.5 gives 2.166667. No processor is made for a ratio of 1 (nothing to change) or for
    // one at or below 0, as with -2400 and -3000.
    struct Case {
        int32_t pitch;
        double speed;
        char keep;
        double ratio;  // 0: no processor
    } cases[] = {
        {-100, 1.0, 0, 0.958333}, {100, 1.0, 1, 1.083333}, {-200, 1.0, 1, 0.916667}, {200, 1.0, 1, 1.166667},
        {0, 2.0, 1, 0.5},         {0, 2.0, 0, 0},          {0, 1.0, 1, 0},           {-2400, 1.0, 1, 0},
        {-3000, 1.0, 0, 0},       {100, 0.5, 1, 2.166667},
    };
    CEditWave wave;
    for (const Case& c : cases) {
        tagAudioChangeSettings s;
        s.m_PitchVal = c.pitch;
        s.m_SpeedRatio = c.speed;
        s.m_BoolSpeedPitch = c.keep;
        zemcut::tagPitchPara* p = AudioChangeMakePitchPara(wave, Fmt(2, 44100, 16), s);
        if (c.ratio == 0) {
            EXPECT_EQ(p, nullptr) << c.pitch << " " << c.speed;
        } else {
            ASSERT_NE(p, nullptr) << c.pitch << " " << c.speed;
            // The ratios in the table are rounded to six decimals, hence a tolerance of half a
            // unit in the sixth.
            EXPECT_NEAR(p->pitch, c.ratio, 5e-7) << c.pitch << " " << c.speed;
            // The caller owns the processor and hands it back to the wave object for release.
            wave.DelPitch(p);
        }
    }
}

TEST(AudioChangeSettings, SpeedRangeAndSpeedChangedLengths)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The accepted range is 0.1 to 100 with both ends included. NaN needs its own row because it
    // compares false with everything, so a check written as "below the minimum or above the
    // maximum" would let it through.
    struct Case {
        double speed;
        bool ok;
    } range[] = {{0, false},  {-1, false},  {0.09, false}, {0.1, true}, {1, true},
                 {100, true}, {150, false}, {nan, false},  {inf, false}};
    for (const Case& c : range) EXPECT_EQ(AudioChangeSpeedOk(c.speed), c.ok) << c.speed;

    EXPECT_EQ(AudioChangeSpeedInputBytes(16384, 1.0), 16384);
    EXPECT_EQ(AudioChangeSpeedInputBytes(16384, 0.5), 8192);
    EXPECT_EQ(AudioChangeSpeedInputBytes(16384, 1.5), 24576);
    // 16384 * 0.1 is 1638.4 bytes. The result must be whole 4-byte stereo frames, or left and
    // right would change places in the data that follows.
    EXPECT_EQ(AudioChangeSpeedInputBytes(16384, 0.1) % 4, 0);
    // At both ends of the range the speed-changed input fits a ring.
    EXPECT_GT(AudioChangeSpeedInputBytes(16384, 0.1), 0);
    // At speed 100 one block needs about 1,638,400 source bytes; the ring must hold that with
    // 200,000 bytes to spare.
    EXPECT_LT(AudioChangeSpeedInputBytes(16384, 100.0), CAudioChange::kRingBytes - 200000);

    // The speed change itself: 1.0 copies, 2.0 takes frame 2i, 0.5 puts the
    // mean (truncated toward zero) between frames.
    const std::vector<int16_t> in = {-7, 10, 2, -5, 100, 200, 300, 400};
    std::vector<int16_t> out(8);
    MakeSpeedChangeData(2, 1.0, in.data(), 16, out.data(), 16);
    EXPECT_EQ(out, in);
    // Four samples are two stereo frames, 8 bytes. At speed 2.0 they come from input frames 0 and
    // 2, that is (-7, 10) and (100, 200).
    std::vector<int16_t> half(4);
    MakeSpeedChangeData(2, 2.0, in.data(), 16, half.data(), 8);
    EXPECT_EQ(half, (std::vector<int16_t>{-7, 10, 100, 200}));
    // At speed 0.5 the second output frame lies halfway between (-7, 10) and (2, -5). The means
    // -2.5 and 2.5 become -2 and 2; rounding down would give -3 on the left.
    std::vector<int16_t> slow(4);
    MakeSpeedChangeData(2, 0.5, in.data(), 16, slow.data(), 8);
    EXPECT_EQ(slow, (std::vector<int16_t>{-7, 10, -2, 2}));
}

TEST(AudioChangeSettings, GainFollowsVolumesAndFades)
{
    // This fade rises from 20 to 100 percent over the first 5 s, so halfway, at 2.5 s, it stands
    // at 60. The volumes are left at their defaults, which the expected 100 after the fade shows
    // to be full level.
    tagAudioChangeGain in;
    in.fadeIn = true;
    in.fadeInLevel = 20;
    in.fadeInSec = 5;
    // A fade-out is measured back from the end: with 60 s of sound and 5 s of fade it starts at 55
    // s, is at 50 percent at 57.5 s and stays at 0 past the end.
    tagAudioChangeGain out;
    out.fadeOut = true;
    out.fadeOutLevel = 0;
    out.fadeOutSec = 5;
    tagAudioChangeGain vol;
    vol.volL = 50;
    vol.volR = 150;
    vol.fadeIn = true;
    vol.fadeInSec = 0;  // a fade of no length does nothing
    struct Case {
        const tagAudioChangeGain* g;
        double t, left, right;
    } cases[] = {
        {&in, 0, 20, 20},     {&in, 2.5, 60, 60}, {&in, 5, 100, 100}, {&in, 30, 100, 100}, {&out, 55, 100, 100},
        {&out, 57.5, 50, 50}, {&out, 60, 0, 0},   {&out, 61, 0, 0},   {&vol, 0, 50, 150},  {&vol, 59, 50, 150},
    };
    for (const Case& c : cases) {
        // -1 is no possible gain, so a side that is not written fails the check.
        double l = -1, r = -1;
        AudioChangeGainAt(*c.g, c.t, 60.0, &l, &r);
        EXPECT_NEAR(l, c.left, 1e-9) << c.t;
        EXPECT_NEAR(r, c.right, 1e-9) << c.t;
    }
}

TEST(AudioChangeSettings, FilterAndEffectBuildersFollowTheirItems)
{
    CWave wave;
    const WAVEFORMATEX f = Fmt(2, 44100, 16);
    tagAudioChangeSettings s;
    // Default settings select neither a filter nor an effect, and the builders answer that with
    // null, not with a processor that does nothing.
    EXPECT_EQ(AudioChangeMakeFilterPara(wave, f, s), nullptr);
    EXPECT_EQ(AudioChangeMakeEffectPara(wave, f, s), nullptr);
    for (int item = 1; item <= 4; ++item) {
        s.m_ComboFilter = item;
        // The builder reads the two frequencies from the settings, so choosing the item alone is
        // not enough; the preset has to be copied in as well.
        AudioChangeFilterPreset(item, &s.m_FilterHighPass, &s.m_FilterLowPass);
        tagFilterPara* p = AudioChangeMakeFilterPara(wave, f, s);
        ASSERT_NE(p, nullptr) << item;
        EXPECT_EQ(p->taps, 201);
        // Only the band-elimination item makes the two-part form.
        EXPECT_EQ(p->coefficients2 != nullptr, item == 4) << item;
        wave.DelFilter(p);
    }
    s.m_ComboEffect = 3;
    tagAudioChangeEffectPreset e{};
    AudioChangeEffectPreset(3, &e);
    s.m_EffectDelay = e.delay;
    s.m_EffectAmp = e.amp;
    s.m_EffectFreq = e.freq;
    s.m_EffectMix = e.mix;
    s.m_ComboEffectWave = e.wave;
    tagEffectPara* p = AudioChangeMakeEffectPara(wave, f, s);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->waveform[0], 1);
    // 20 ms at 44.1 samples a millisecond is 882 samples, allowed to be off by one for rounding.
    // The mix of 40 percent likewise arrives as the fraction 0.4 below.
    EXPECT_NEAR(p->depth[0], 20 * 44.1, 1.0);
    EXPECT_EQ(p->depth[1], 0.0);
    EXPECT_NEAR(p->wet, 0.4, 1e-9);
    wave.DelEffect(p);
}

// ---- runs over files ----

class AudioChangeRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saved before the first change, so that TearDown can restore it. The format set here,
        // 44.1 kHz stereo 16-bit, is what the tests' 4 bytes a frame and 44100 frames a second
        // rely on.
        m_Saved = EditorState().m_Config;
        SetWavOutput(44100, 2, 16);
        EditorState().m_Config.m_M4aFreq = 44100;
        EditorState().m_Config.m_M4aChannels = 2;
        EditorState().m_Config.m_M4aBitrate = 128000;
    }
    // Runs also when an ASSERT ends a test early, so changed settings do not reach the next test.
    void TearDown() override { EditorState().m_Config = m_Saved; }

    std::string Source(const std::string& name, int ch, int rate, const Bytes& pcm)
    {
        const std::string p = avftest::Scratch(name);
        // EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(WriteWavBytes(p, ch, rate, pcm));
        return p;
    }

    tagEditorConfig m_Saved{};
};

TEST_F(AudioChangeRun, IdentityOutputIsTheSourceAndTheSameEveryRun)
{
    // 441,000 frames are 107 blocks of 4,096 frames (16,384 bytes) and 2,728 more, so the output
    // has to deal with a partial last block.
    const Bytes src = Noise16(441000, 2, 3);  // 10 s
    CAudioChange ac;
    ASSERT_TRUE(ac.ReadSource(Source("ac_id.wav", 2, 44100, src).c_str()));
    EXPECT_NEAR(ac.AllSec(), 10.0, 0.01);
    const std::string out = avftest::Scratch("ac_id_out.wav");
    ASSERT_TRUE(RunOutput(ac, 0, out));
    // Every sample, the last 2,728 frames after the last whole block too.
    const Bytes got = WavData(out);
    EXPECT_EQ(got.size(), src.size());
    EXPECT_TRUE(got == src);

    // With processors that keep state (pitch, echo) two runs still agree.
    ac.m_Set.m_PitchVal = 100;
    ac.m_Set.m_ComboEffect = 1;
    ac.m_Set.m_EffectDelay = 200;
    ac.m_Set.m_EffectMix = 50;
    ac.m_Set.m_EffectFeedback = 50;
    const std::string a = avftest::Scratch("ac_run_a.wav"), b = avftest::Scratch("ac_run_b.wav");
    ASSERT_TRUE(RunOutput(ac, 0, a));
    // Same object, second run: it must start again from the beginning of the source and with empty
    // pitch and echo state, or the files would differ.
    ASSERT_TRUE(RunOutput(ac, 0, b));
    EXPECT_EQ(avftest::ReadAll(a), avftest::ReadAll(b));
}

TEST_F(AudioChangeRun, SpeedAndPitchMoveATone)
{
    const Bytes tone = soundcheck::Tone16(2, 44100 * 4, 1000, 44100, {8000, 8000});
    CAudioChange ac;
    ASSERT_TRUE(ac.ReadSource(Source("ac_tone.wav", 2, 44100, tone).c_str()));
    // Speed 2.0 halves the 4 s; with keep the tone stays at 1000 Hz, without it the tone rises to
    // 2000 Hz. Pitch 100 at speed 1.0 multiplies by 1 + 100/1200, giving 1083.33 Hz with the
    // length unchanged.
    struct Case {
        double speed;
        char keep;
        int32_t pitch;
        double hz, seconds;
    } cases[] = {{2.0, 1, 0, 1000, 2.0}, {2.0, 0, 0, 2000, 2.0}, {1.0, 1, 100, 1083.3333, 4.0}};
    for (const Case& c : cases) {
        // All three settings are written for each case, because the object keeps them from one run
        // to the next.
        ac.m_Set.m_SpeedRatio = c.speed;
        ac.m_Set.m_BoolSpeedPitch = c.keep;
        ac.m_Set.m_PitchVal = c.pitch;
        const std::string out = avftest::Scratch("ac_tone_out.wav");
        ASSERT_TRUE(RunOutput(ac, 0, out));
        const Bytes got = WavData(out);
        EXPECT_NEAR(got.size() / 4.0 / 44100, c.seconds, 0.4) << c.speed;
        // The tone is measured from frame 8192 on, away from the start, where a pitch processor is
        // still filling up.
        const auto x = soundcheck::Channel16(got, 2, 0, 8192, 32768);
        EXPECT_NEAR(zemtest::Cents(zemtest::ToneHz(x, 44100, c.hz), c.hz), 0.0, 5.0) << c.speed << " " << int(c.keep);
    }
}

// "Keep pitch" over a whole output: at each speed a tone comes out at its
// own pitch within 5 cents, and the file is as long as the speed makes the
// source, to the frame.
TEST_F(AudioChangeRun, KeepPitchAtEverySpeedAndTone)
{
    const double speeds[] = {0.5, 1.5, 2.0, 4.0};
    const double tones[] = {150, 500, 1000, 3000};
    for (double hz : tones) {
        const Bytes tone = soundcheck::Tone16(2, 44100 * 4, hz, 44100, {8000, 8000});
        CAudioChange ac;
        ASSERT_TRUE(ac.ReadSource(Source("ac_keep.wav", 2, 44100, tone).c_str()));
        for (double speed : speeds) {
            SCOPED_TRACE(testing::Message() << hz << " Hz at speed " << speed);
            ac.m_Set.m_SpeedRatio = speed;
            ac.m_Set.m_BoolSpeedPitch = 1;
            const std::string out = avftest::Scratch("ac_keep_out.wav");
            ASSERT_TRUE(RunOutput(ac, 0, out));
            const Bytes got = WavData(out);
            // For example, 176,400 source frames give 117,600 at speed 1.5 and 44,100 at speed
            // 4.0.
            EXPECT_EQ(static_cast<int64_t>(got.size() / 4), std::llround(44100 * 4 / speed));
            // Keeps the start of the window below from going negative. The shortest output, 44,100
            // frames at speed 4.0, still leaves 11,332 frames before it.
            ASSERT_GE(got.size(), 4u * 32768);
            // The last 32,768 frames of the right channel: a pitch that drifts, or a tail filled
            // with silence, would show here.
            const auto x = soundcheck::Channel16(got, 2, 1, static_cast<int64_t>(got.size() / 4 - 32768), 32768);
            EXPECT_NEAR(zemtest::Cents(zemtest::ToneHz(x, 44100, hz), hz), 0.0, 5.0);
        }
    }
}

TEST_F(AudioChangeRun, EchoLowPassAndFadeShapeTheOutput)
{
    // An impulse every second: the echo preset puts a copy 200 ms later.
    Bytes clicks(44100 * 3 * 4, 0);
    for (int s = 0; s < 3; ++s) {
        const int16_t v = 20000;
        // Frame 1000 of each second, 4 bytes a frame: the left sample first, the right one 2 bytes
        // later.
        std::memcpy(&clicks[(s * 44100 + 1000) * 4], &v, 2);
        std::memcpy(&clicks[(s * 44100 + 1000) * 4 + 2], &v, 2);
    }
    CAudioChange ac;
    ASSERT_TRUE(ac.ReadSource(Source("ac_click.wav", 2, 44100, clicks).c_str()));
    ac.m_Set.m_ComboEffect = 1;
    ac.m_Set.m_EffectDelay = 200;
    ac.m_Set.m_EffectMix = 50;
    ac.m_Set.m_EffectFeedback = 50;
    const std::string out = avftest::Scratch("ac_echo.wav");
    ASSERT_TRUE(RunOutput(ac, 0, out));
    const auto y = soundcheck::Channel16(WavData(out), 2, 0);
    // The search below reads up to index 30000 without a check of its own.
    ASSERT_GT(y.size(), 44100u);
    // The largest sound after the click (past its own few samples) is its copy.
    size_t best = 1100;
    for (size_t i = 1100; i < 30000; ++i)
        if (std::fabs(y[i]) > std::fabs(y[best])) best = i;
    EXPECT_NEAR((static_cast<double>(best) - 1000) / 44.1, 200.0, 1.0);

    // The low-pass preset lowers a 6 kHz tone by 30 dB or more.
    const Bytes tone6k = soundcheck::Tone16(2, 44100 * 2, 6000, 44100, {8000, 8000});
    CAudioChange lp;
    ASSERT_TRUE(lp.ReadSource(Source("ac_6k.wav", 2, 44100, tone6k).c_str()));
    lp.m_Set.m_ComboFilter = 2;
    AudioChangeFilterPreset(2, &lp.m_Set.m_FilterHighPass, &lp.m_Set.m_FilterLowPass);
    ASSERT_TRUE(RunOutput(lp, 0, avftest::Scratch("ac_6k_out.wav")));
    // Input and output are measured over the same window, which starts 4,096 frames in to leave
    // out the filter's start.
    const double before = soundcheck::Rms(soundcheck::Channel16(tone6k, 2, 0, 4096, 32768));
    const double after = soundcheck::Rms(soundcheck::Channel16(WavData(avftest::Scratch("ac_6k_out.wav")), 2, 0, 4096,
                                                               32768));
    EXPECT_LT(Db(after, before), -30.0);

    // A fade-in of 2 s from level 0 on a constant: the level follows the line.
    const Bytes flat = [] {
        Bytes b(44100 * 4 * 4);
        for (size_t i = 0; i < b.size(); i += 2) {
            const int16_t v = 16000;
            std::memcpy(&b[i], &v, 2);
        }
        return b;
    }();
    CAudioChange fade;
    ASSERT_TRUE(fade.ReadSource(Source("ac_flat.wav", 2, 44100, flat).c_str()));
    fade.m_Set.m_BoolFadeIn = 1;
    fade.m_Set.m_FadeInRatio = 0;
    fade.m_Set.m_FadeInSec = 2.0;
    ASSERT_TRUE(RunOutput(fade, 0, avftest::Scratch("ac_fade.wav")));
    const auto f = soundcheck::Channel16(WavData(avftest::Scratch("ac_fade.wav")), 2, 0);
    for (double t : {0.5, 1.0, 1.5, 3.0}) {
        // The line gives 4000 at 0.5 s, 8000 at 1.0 s and the full 16000 from 2.0 s on.
        const double expect = 16000 * std::min(1.0, t / 2.0);
        // The added 1 keeps the logarithm finite if a sample is 0; at 4000 it shifts the result by
        // about 0.002 dB.
        EXPECT_NEAR(Db(std::fabs(f[static_cast<size_t>(t * 44100)]) + 1, expect), 0.0, 1.0) << t;
    }
}

TEST_F(AudioChangeRun, AntiAliasFilterGuardsARateDrop)
{
    // 23 kHz at 48 kHz folds to 21.1 kHz at 44.1 kHz.
    const Bytes tone = soundcheck::Tone16(2, 48000 * 2, 23000, 48000, {16000, 16000});
    CAudioChange ac;
    ASSERT_TRUE(ac.ReadSource(Source("ac_48k.wav", 2, 48000, tone).c_str()));
    ASSERT_TRUE(RunOutput(ac, 0, avftest::Scratch("ac_48k_out.wav")));
    // 264,600 bytes are 1.5 s of the 2 s source. Without this an empty or cut-off file would pass
    // the check for a low level below.
    EXPECT_GT(WavData(avftest::Scratch("ac_48k_out.wav")).size(), 44100u * 4 * 3 / 2);
    const double out = soundcheck::Rms(soundcheck::Channel16(WavData(avftest::Scratch("ac_48k_out.wav")), 2, 0, 4096,
                                                             32768));
    // A sine of amplitude 16000 has an RMS of about 11,314, so the folded tone must stay under
    // about 113.
    EXPECT_LT(Db(out, 16000 / std::sqrt(2.0)), -40.0);

    // The preview converts without that filter: the fold-back is heard.
    ASSERT_TRUE(ac.StartPreview(0.0));
    Bytes block(16384);
    double l = 0, r = 0;
    // The decoder fills the ring on its own time, and until then GetSoundData reports level 0. 300
    // tries 10 ms apart wait about 3 s for the first block with sound.
    for (int i = 0; i < 300 && l == 0; ++i) {
        ac.GetSoundData(block.data(), 16384, &l, &r);
        if (l == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ac.StopPreview();
    const double preview = soundcheck::Rms(soundcheck::Channel16(block, 2, 0));
    EXPECT_GT(Db(preview, 16000 / std::sqrt(2.0)), -40.0);
}

TEST_F(AudioChangeRun, PreviewBlocksFollowTheSourceAndItsSpeed)
{
    const Bytes src = Noise16(44100 * 3, 2, 9);
    CAudioChange ac;
    ASSERT_TRUE(ac.ReadSource(Source("ac_pv.wav", 2, 44100, src).c_str()));
    Bytes block(16384);
    double l = 1, r = 1;
    // Nothing runs: silence, levels 0.
    block.assign(block.size(), 0x55);
    EXPECT_EQ(ac.GetSoundData(block.data(), 16384, &l, &r), 16384);
    EXPECT_EQ(block, Bytes(16384, 0));
    EXPECT_EQ(l, 0.0);

    // Takes blocks until one has sound, which is then left in block, l and r. This works because
    // the noise source has no silent block; a source with silence in it would have blocks skipped
    // here.
    auto next = [&](int tries) {
        for (int i = 0; i < tries; ++i) {
            ac.GetSoundData(block.data(), 16384, &l, &r);
            if (l > 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    ASSERT_TRUE(ac.StartPreview(1.0));
    ASSERT_TRUE(next(300));
    // 1.0 s is byte 176,400 of the source. The first block with sound has to start exactly there,
    // so neither the wait nor the silent blocks before it use up any source.
    EXPECT_TRUE(std::equal(block.begin(), block.end(), src.begin() + 44100 * 4));
    const Bytes& s = src;
    int32_t pl = 0, pr = 0;
    for (size_t i = 0; i < 16384; i += 4) {
        // Joins low and high byte to a signed 16-bit sample, then widens to 32 bits before abs,
        // since the size of -32768 does not fit into 16. The reported level is this peak divided
        // by 32767.
        pl = std::max(pl, std::abs(int32_t(int16_t(s[44100 * 4 + i] | s[44100 * 4 + i + 1] << 8))));
        pr = std::max(pr, std::abs(int32_t(int16_t(s[44100 * 4 + i + 2] | s[44100 * 4 + i + 3] << 8))));
    }
    EXPECT_NEAR(l, pl / 32767.0, 1e-9);
    EXPECT_NEAR(r, pr / 32767.0, 1e-9);
    ac.StopPreview();

    // Speed 0.5 takes 8,192 source bytes per 16,384-byte block.
    ac.m_Set.m_SpeedRatio = 0.5;
    ac.m_Set.m_BoolSpeedPitch = 0;
    ASSERT_TRUE(ac.StartPreview(0.0));
    ASSERT_TRUE(next(300));
    // Exactly one block's worth: the silent calls made while waiting must not be counted.
    EXPECT_EQ(ac.m_AllGotLen, 8192);
    ASSERT_TRUE(next(300));
    EXPECT_EQ(ac.m_AllGotLen, 16384);
    // The slider's restart: position and count start again there.
    ac.PauseDecode();
    ac.Seek(2.0);
    EXPECT_EQ(ac.m_AllGotLen, 0);
    EXPECT_DOUBLE_EQ(ac.m_EncodeCurSec.load(), 2.0);
    ac.StopPreview();

    // Speeds outside the range start nothing.
    for (double bad : {0.0, 150.0, std::numeric_limits<double>::quiet_NaN()}) {
        ac.m_Set.m_SpeedRatio = bad;
        EXPECT_FALSE(ac.StartPreview(0.0));
        // Refused when started, so there is no run to wait for or stop.
        EXPECT_EQ(ac.StartOutput(0, avftest::Scratch("ac_bad.wav").c_str()), CAudioChange::OutputStart::Failed);
        EXPECT_FALSE(ac.OutputBusy());
    }
}

TEST_F(AudioChangeRun, FailedOutputsEndMarked)
{
    CAudioChange ac;
    ASSERT_TRUE(ac.ReadSource(Source("ac_fail.wav", 2, 44100, Noise16(44100, 2, 5)).c_str()));
    EXPECT_FALSE(RunOutput(ac, 0, avftest::Scratch("no_such_folder/x.wav")));
    EXPECT_TRUE(ac.OutputFailed());
    EXPECT_FALSE(ac.OutputBusy());
    EXPECT_FALSE(RunOutput(ac, 1, avftest::Scratch("no_such_folder/x.m4a")));
    EXPECT_TRUE(ac.OutputFailed());
    // The object stays usable.
    EXPECT_TRUE(RunOutput(ac, 0, avftest::Scratch("ac_fail_ok.wav")));
}

TEST_F(AudioChangeRun, FileSizeLimitEndsTheOutputMarked)
{
    CAudioChange ac;
    ASSERT_TRUE(ac.ReadSource(Source("ac_limit.wav", 2, 44100, Noise16(44100 * 3, 2, 8)).c_str()));
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Writes beyond the limit fail with an error instead of a signal.
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // 16 KiB is far less than the 3 s source needs as WAV (529,200 bytes). Only the soft limit is
    // lowered, so the process may raise it again itself.
    small.rlim_cur = 16 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool wav = RunOutput(ac, 0, avftest::Scratch("ac_limit_out.wav"));
    // Kept in a variable because the M4A run below sets the mark anew. There is no assertion on
    // the outputs until the limit is restored: an ASSERT would return and leave it in force for
    // all later tests.
    const bool wavFailed = ac.OutputFailed();
    const bool m4a = RunOutput(ac, 1, avftest::Scratch("ac_limit_out.m4a"));
    const bool m4aFailed = ac.OutputFailed();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_FALSE(wav);
    EXPECT_TRUE(wavFailed);
    EXPECT_FALSE(ac.OutputBusy());
    EXPECT_FALSE(m4a);
    EXPECT_TRUE(m4aFailed);
}

TEST_F(AudioChangeRun, M4aOutputHasTheAskedStream)
{
    // Rate, channels and bit rate differ from the fixture's and from the stereo 44.1 kHz source,
    // so the values probed below can come only from these settings.
    EditorState().m_Config.m_M4aFreq = 48000;
    EditorState().m_Config.m_M4aChannels = 1;
    EditorState().m_Config.m_M4aBitrate = 96000;
    CAudioChange ac;
    ASSERT_TRUE(ac.ReadSource(
        Source("ac_m4a.wav", 2, 44100, soundcheck::Tone16(2, 44100 * 2, 440, 44100, {8000, 8000})).c_str()));
    const std::string out = avftest::Scratch("ac_out.m4a");
    ASSERT_TRUE(RunOutput(ac, 1, out));
    const avftest::Probe p = avftest::ProbeFile(out);
    ASSERT_EQ(p.streams.size(), 1u);
    const auto* a = p.First("audio");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->at("codec_name"), "aac");
    EXPECT_EQ(a->at("sample_rate"), "48000");
    EXPECT_EQ(a->at("channels"), "1");
    // An encoder meets a bit rate only roughly on 2 s of sound, hence the wide range.
    EXPECT_NEAR(std::stod(a->at("bit_rate")), 96000, 20000);
}

TEST_F(AudioChangeRun, MovieWithShortSoundEndsByItself)
{
    const std::string movie = avftest::Scratch("ac_short.mp4");
    // 6 s of picture with 3 s of sound; without -shortest ffmpeg keeps both lengths.
    ASSERT_TRUE(avftest::Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=32x24:r=25:d=6", "-f", "lavfi", "-i", "sine=f=440:d=3",
                                 "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-y", movie}));
    CAudioChange ac;
    ASSERT_TRUE(ac.ReadSource(movie.c_str()));
    // The source reports the length of the movie, not of its sound. An output that waited for 6 s
    // of sound would never end, and RunOutput would give up at its deadline.
    EXPECT_GT(ac.AllSec(), 5.5);
    const std::string out = avftest::Scratch("ac_short.wav");
    ASSERT_TRUE(RunOutput(ac, 0, out));
    const double sec = WavData(out).size() / 4.0 / 44100;
    EXPECT_GT(sec, 2.5);
    // Some room above 3 s, because AAC is stored in whole frames of 1,024 samples.
    EXPECT_LE(sec, 3.1);
}

}  // namespace

// Saving over the source, under its own name, through a link or through
// "..": refused before anything is touched; the source stays byte for byte
// and nothing is left beside it. Another name is written under a temporary
// name and renamed when complete.
TEST_F(AudioChangeRun, OutputOverItsSourceIsRefusedUntouched)
{
    // A directory of its own, so that the listing at the end can name everything in it.
    zemtest::TempDir dir;
    const std::string src = dir.Dir() + "/src.wav";
    ASSERT_TRUE(WriteWavBytes(src, 2, 44100, Noise16(30000, 2, 11)));
    const Bytes before = avftest::ReadAll(src);
    // The folder has to exist for "sub/../src.wav" to lead back to the source.
    ASSERT_EQ(::mkdir((dir.Dir() + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(src.c_str(), (dir.Dir() + "/link.wav").c_str()), 0);
    CAudioChange ac;
    ASSERT_TRUE(ac.ReadSource(src.c_str()));
    for (const std::string& out : {src, dir.Dir() + "/link.wav", dir.Dir() + "/sub/../src.wav"}) {
        EXPECT_EQ(ac.StartOutput(0, out.c_str()), CAudioChange::OutputStart::IsSource) << out;
        EXPECT_FALSE(ac.OutputBusy());
        // Stopping after a refused start must do no harm either; the source is compared only after
        // it.
        ac.StopOutput();
        EXPECT_EQ(avftest::ReadAll(src), before) << out;
    }
    // The source named through its link is the same file too.
    CAudioChange viaLink;
    ASSERT_TRUE(viaLink.ReadSource((dir.Dir() + "/link.wav").c_str()));
    // Kind 1 this time: the refusal goes by the file, not by the output format or the spelling of
    // the name.
    EXPECT_EQ(viaLink.StartOutput(1, src.c_str()), CAudioChange::OutputStart::IsSource);
    EXPECT_EQ(avftest::ReadAll(src), before);

    const std::string other = dir.Dir() + "/other.wav";
    ASSERT_TRUE(zemtest::WriteFileText(other, "an older file"));
    ASSERT_TRUE(RunOutput(ac, 0, other));
    // With default settings and the source's own format the sound passes through unchanged, so
    // equal data shows that the older file was replaced completely.
    EXPECT_EQ(WavData(other), WavData(src));
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.Dir())) names.push_back(e.path().filename());
    // directory_iterator gives no fixed order. The exact list also shows that no temporary file
    // remained.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"link.wav", "other.wav", "src.wav", "sub"}));
}

// A source at another rate: the converted sound reaches the file to its
// last frames, the piece after the last whole block included.
TEST_F(AudioChangeRun, RateChangedOutputKeepsItsLastPiece)
{
    // 49,234 frames become about 45,233.7 at 44.1 kHz: 11 blocks of 4,096 frames and some 177
    // more. Losing that last piece would miss the tolerance of 2 frames by far.
    constexpr int64_t kFrames = 48000 + 1234;
    CAudioChange ac;
    ASSERT_TRUE(ac.ReadSource(Source("ac_rate.wav", 1, 48000, Noise16(kFrames, 1, 21)).c_str()));
    const std::string out = avftest::Scratch("ac_rate_out.wav");
    ASSERT_TRUE(RunOutput(ac, 0, out));
    // The source is mono, but the output is stereo 16-bit as set by the fixture, hence 4 bytes a
    // frame.
    const double frames = static_cast<double>(WavData(out).size()) / 4.0;
    EXPECT_NEAR(frames, kFrames * 44100.0 / 48000.0, 2.0);
}
