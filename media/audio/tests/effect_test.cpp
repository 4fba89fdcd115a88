/*
 * Checks the sample processors of CWave against values worked out in the tests: virtual stereo,
 * volume and the delay effect sample by sample, the equalizer and vocal cut by their progress
 * calls alone. A Set call builds a parameter record, the processor runs PCM bytes through it, and
 * the matching Del call ends it. Stereo and effect records carry earlier sound from one call to
 * the next, so the split tests build a new record for each way of cutting the input. Samples are
 * compared in the signed scale, where 8-bit silence is 0 although its byte is 128.
 */
#include "Wave.h"

#include "SoundTestUtil.h"
#include "effect_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

using namespace soundtest;
using namespace effecttest;

namespace {

// ---------------------------------------------------------------------------
// Virtual stereo

TEST(Stereo, StereoInputFirstLineThenSideSignal)
{
    CWave w;
    tagStereoPara* p = w.SetStereo(2, 44100, 16);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->length, 441);
    // 900 frames go past the end of the 441-entry line twice (at 441 and 882), so its wrap is
    // covered too.
    const Bytes in = Noise(900 * 4, 3);
    // The output gets its own buffer because the expected values below are computed from the
    // untouched input.
    Bytes out(in.size());
    EXPECT_EQ(w.Stereo(p, const_cast<uint8_t*>(in.data()), out.data(), static_cast<int32_t>(in.size())),
              static_cast<int32_t>(in.size()));
    for (int i = 0; i < 900; ++i) {
        const int L = Get(in, 16, 2 * i), R = Get(in, 16, 2 * i + 1);
        // d is the side signal L - R of the frame 441 frames back, or 0 while the line is still
        // filling. It can reach 65535, so with L = -32768 the left result is 98303 / 2 = 49151 and
        // has to be limited.
        const int d = i < 441 ? 0 : Get(in, 16, 2 * (i - 441)) - Get(in, 16, 2 * (i - 441) + 1);
        auto lim = [](int v) { return v > 32767 ? 32767 : (v < -32767 ? -32767 : v); };
        ASSERT_EQ(Get(out, 16, 2 * i), lim((d - L) / 2)) << i;
        ASSERT_EQ(Get(out, 16, 2 * i + 1), lim(-(R + d) / 2)) << i;
        // With nothing delayed yet, both channels are the input halved and inverted, truncated
        // toward zero: L = 3 gives -1.
        if (i < 441) {
            ASSERT_EQ(Get(out, 16, 2 * i), -L / 2);
            ASSERT_EQ(Get(out, 16, 2 * i + 1), -R / 2);
        }
    }
    w.DelStereo(p);
}

// One input channel becomes two, so 2000 bytes return 4000. The values fit (x + old) / 2 on the
// left and (x - old) / 2 on the right: 500 and 500 while old is 0, then 1000 and 0 from frame 441
// on.
TEST(Stereo, MonoConstantDoublesTheBytes)
{
    CWave w;
    tagStereoPara* p = w.SetStereo(1, 44100, 16);
    const Bytes in = Make(16, 1, 1000, [](int64_t, int) { return 1000; });
    Bytes out(in.size() * 2);
    EXPECT_EQ(w.Stereo(p, const_cast<uint8_t*>(in.data()), out.data(), 2000), 4000);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(Get(out, 16, 2 * i), i < 441 ? 500 : 1000) << i;
        ASSERT_EQ(Get(out, 16, 2 * i + 1), i < 441 ? 500 : 0) << i;
    }
    w.DelStereo(p);
}

// Limits of each depth: the 8-bit case of a full-scale swing, and 32-bit
// stereo whose side signal L - R does not fit in 32 bits.
TEST(Stereo, LimitsAndWideSideSignal)
{
    struct Row {
        // Worked for the 8-bit row: d = -128 - 127 = -255, left (-255 - 127) / 2 = -191 is limited
        // to -127, and right -(-128 - 255) / 2 = 191 to 127. In the first 32-bit row d =
        // 4294967294, which a 32-bit difference would lose, while its half, 2147483647, just fits.
        int bits;
        int64_t earlyL, earlyR, L, R;  // early frame at 0, current at 441
        int64_t outL, outR;            // in the signed scale
    } rows[] = {
        {8, -128, 127, 127, -128, -127, 127},  // bytes (0, 255) then (255, 0): bytes 1 and 255
        {16, 32767, -32768, 0, 0, 32767, -32767},
        {24, -8388608, 8388607, 1, 1, -8388607, 8388607},
        {32, 2147483647, -2147483647, 0, 0, 2147483647, -2147483647},
        {32, 2147483647, -2147483647, -2147483647, 2147483647, 2147483647, -2147483647},
        {32, 1, -2, 3, 4, (3 - 3) / 2, -(4 + 3) / 2},
    };
    CWave w;
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.bits << " bits, L " << r.L);
        tagStereoPara* p = w.SetStereo(2, 44100, r.bits);
        // 442 frames are the fewest that bring frame 0 back out of the line: it meets frame 441,
        // whose samples are 882 and 883. The frames between are silent.
        Bytes in = Make(r.bits, 2, 442, [&](int64_t i, int c) {
            if (i == 0) return c ? r.earlyR : r.earlyL;
            if (i == 441) return c ? r.R : r.L;
            return int64_t{0};
        });
        w.Stereo(p, in.data(), in.data(), static_cast<int32_t>(in.size()));  // in place
        EXPECT_EQ(Get(in, r.bits, 882), r.outL);
        EXPECT_EQ(Get(in, r.bits, 883), r.outR);
        w.DelStereo(p);
    }
    // The 8-bit row as bytes.
    tagStereoPara* p = w.SetStereo(2, 44100, 8);
    // 128 is silence for 8-bit sound; a fill of 0 would be full negative swing.
    Bytes b(884, 128);
    b[0] = 0;
    b[1] = 255;
    b[882] = 255;
    b[883] = 0;
    w.Stereo(p, b.data(), b.data(), 884);
    EXPECT_EQ(b[882], 1);
    EXPECT_EQ(b[883], 255);
    w.DelStereo(p);
}

// The delay line and its position must survive between calls, whatever the piece size. Cuts are
// counted in frames and scaled to bytes, so no piece is asked to end inside a frame.
TEST(Stereo, AnySplitGivesTheSameOutput)
{
    // The empty list runs first and gives the reference output. The others include a piece of 0
    // frames and one longer than the 1500-frame input.
    const std::vector<std::vector<size_t>> cuts = {{}, {1}, {2, 7, 0, 4096}, {333}, {6, 6, 1000}};
    CWave w;
    for (int ch : {1, 2})
        for (int bits : {8, 16, 24, 32}) {
            SCOPED_TRACE(testing::Message() << ch << "ch " << bits << " bits");
            const size_t frame = static_cast<size_t>(ch * bits / 8);
            const Bytes in = Noise(frame * 1500, static_cast<uint32_t>(ch * 100 + bits));
            Bytes first;
            for (const auto& cut : cuts) {
                std::vector<size_t> scaled;
                for (size_t c : cut) scaled.push_back(c * frame);
                // A record used again would still hold the tail of the previous run and change the
                // first frames.
                tagStereoPara* p = w.SetStereo(ch, 22050, bits);
                const size_t grow = ch == 1 ? 2 : 1;
                Bytes out = RunInPieces(in, scaled, grow, [&](void* a, void* o, int32_t n) {
                    EXPECT_EQ(w.Stereo(p, a, o, n), n * static_cast<int32_t>(grow));
                });
                w.DelStereo(p);
                if (first.empty())
                    first = out;
                else
                    EXPECT_EQ(out, first);
            }
        }
}

// ---------------------------------------------------------------------------
// Volume

TEST(Volume, GainsAndLimits)
{
    // A gain is percent x 256 / 100 truncated, so 33 gives 84, and a right value of -1 takes over
    // the left gain. Results are x * gain / 256: mono 1000 * 84 / 256 = 328. The 16-bit row
    // expects rounding down (-1.5 becomes -2), but the 32-bit row expects truncation toward zero:
    // -2000000001 * 128 / 256 = -1000000000.5 becomes -1000000000.
    struct Row {
        int channels, bits, left, right;
        int gain0, gain1;
        int64_t x[2];  // one frame in the signed scale
        int64_t out[2];
    } rows[] = {
        {2, 16, 50, -1, 128, 128, {-3, 3}, {-2, 1}},  // the shift rounds down
        {2, 16, 200, 100, 512, 256, {20000, 20000}, {32767, 20000}},
        {2, 16, 100, 100, 256, 256, {-32768, 32767}, {-32767, 32767}},
        {1, 16, 33, 300, 84, 768, {1000, 0}, {328, 0}},  // mono uses the left gain
        {2, 8, 150, 0, 384, 0, {-100, 100}, {-127, 0}},
        {2, 24, 300, 75, 768, 192, {8000000, -8000000}, {8388607, -6000000}},
        {2, 32, 200, 50, 512, 128, {2000000000, -2000000001}, {2147483647, -1000000000}},
        {2, 32, 100, 100, 256, 256, {-2147483647 - 1, 5}, {-2147483647, 5}},
    };
    CWave w;
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.bits << " bits " << r.left << "/" << r.right);
        tagVolumePara* p = w.SetVolume(r.channels, 44100, r.bits, r.left, r.right);
        // Both gains are filled in for mono as well, although the right one then has no effect on
        // the output.
        EXPECT_EQ(p->gain[0], r.gain0);
        EXPECT_EQ(p->gain[1], r.gain1);
        Bytes b = Make(r.bits, r.channels, 1, [&](int64_t, int c) { return r.x[c]; });
        EXPECT_EQ(w.Volume(p, b.data(), b.data(), static_cast<int32_t>(b.size())), static_cast<int32_t>(b.size()));
        for (int c = 0; c < r.channels; ++c) EXPECT_EQ(Get(b, r.bits, c), r.out[c]) << c;
        w.DelVolume(p);
    }
    // Deleting a null record must be accepted.
    w.DelVolume(nullptr);

    tagVolumePara* p = w.SetVolume(2, 44100, 16, 100, 100);
    // 10 percent is 25.6, kept as 25; any negative right value, not just -1, follows the left.
    w.ChangeVolume(p, 10, -5);
    EXPECT_EQ(p->gain[0], 25);
    EXPECT_EQ(p->gain[1], 25);
    w.ChangeVolume(p, 2147483647, 0);  // a huge percentage saturates the gain instead of overflowing
    EXPECT_EQ(p->gain[0], 2147483647);
    // -1 times the saturated gain is still about -8388608 after the division by 256, so the left
    // sample ends on the limit, while gain 0 silences the right.
    Bytes b = Make(16, 2, 1, [](int64_t, int) { return -1; });
    w.Volume(p, b.data(), b.data(), 4);
    EXPECT_EQ(Get(b, 16, 0), -32767);
    EXPECT_EQ(Get(b, 16, 1), 0);
    w.DelVolume(p);
}

// ---------------------------------------------------------------------------
// Delay effect

tagEffectSet PlainDelay(double ms, double mix)
{
    // Zeroing the rest leaves feedback, extra delay and both oscillator depths at 0, so the delay
    // time stays constant.
    tagEffectSet s{};
    s.delay = ms;
    s.mix = mix;
    return s;
}

TEST(Effect, PlainDelayAndMix)
{
    CWave w;
    for (double mix : {100.0, 50.0}) {
        SCOPED_TRACE(mix);
        tagEffectSet set = PlainDelay(10, mix);
        tagEffectPara* p = w.SetEffect(1, 48000, 16, &set);
        ASSERT_NE(p, nullptr);
        // 10 ms at 48000 Hz is 480 samples; the line is twice the longest delay.
        EXPECT_EQ(p->lineLength, 960);
        EXPECT_EQ(p->baseDelay, 480);
        const Bytes in = Noise(2 * 3000, 9);
        Bytes out(in.size());
        w.Effect(p, const_cast<uint8_t*>(in.data()), out.data(), static_cast<int32_t>(in.size()));
        for (int i = 0; i < 3000; ++i) {
            const double x = Get(in, 16, i);
            const double old = i >= 480 ? Get(in, 16, i - 480) : 0;
            // Dry and delayed parts are summed before one truncation toward zero. At mix 100 only
            // the sample from 480 back remains; at 50 each part counts half.
            ASSERT_EQ(Get(out, 16, i), static_cast<int>(x * (100 - mix) / 100 + old * mix / 100)) << i;
        }
        w.DelEffect(p);
    }
}

// SetEffect changes the caller's settings, so the rates are read back from set and not from the
// record.
TEST(Effect, SettingsWrittenBack)
{
    CWave w;
    tagEffectSet set = PlainDelay(5, 30);
    set.rate[0] = 2;  // depth 0: the rate is cleared, then replaced
    set.depth[1] = 3;
    set.rate[1] = 0;  // depth set, no rate: replaced
    tagEffectPara* p = w.SetEffect(2, 44100, 16, &set);
    EXPECT_EQ(set.rate[0], 0.0001);
    EXPECT_EQ(set.rate[1], 0.0001);
    // One cycle is 44100 / 0.0001 samples.
    EXPECT_EQ(p->period[1], 441000000);
    EXPECT_EQ(p->depth[1], 132);  // trunc(3 x 44100) / 1000
    // The length is twice the sum of delay, extra delay and half of each depth: 2 * 6.5 ms * 44.1
    // = 573.3, kept as 573.
    EXPECT_EQ(p->lineLength, static_cast<int>(2 * (5 + 0 + 0 + 1.5) * 44100 / 1000));
    w.DelEffect(p);
}

// The tables hold delay offsets in samples around 0, from -D/2 to D/2. Waveform 0 keeps the
// fraction (220.5), while the ramps and the triangle hold whole samples, so 110.25 at entry 512 is
// 110. An unknown waveform such as 7 reads 0.
TEST(Effect, OscillatorTables)
{
    CWave w;
    struct Row {
        uint32_t waveform;
        int entry;
        double value;  // depth 10 ms at 44,100 Hz: D = 441 samples
    } rows[] = {
        {0, 0, 220.5},   {0, 2048, -220.5}, {1, 0, 0},    {1, 1024, 220}, {1, 2048, 0},
        {1, 3072, -220}, {1, 512, 110},     {2, 0, -220}, {2, 2048, 0},   {2, 4095, 220},
        {3, 0, 220},     {3, 4095, -220},   {7, 1000, 0},
    };
    for (const auto& r : rows) {
        tagEffectSet set = PlainDelay(1, 100);
        set.waveform[0] = r.waveform;
        set.depth[0] = 10;
        set.rate[0] = 1;
        tagEffectPara* p = w.SetEffect(1, 44100, 16, &set);
        EXPECT_NEAR(p->oscillator[0][r.entry], r.value, 1e-6) << r.waveform << " @" << r.entry;
        w.DelEffect(p);
    }
}

// A slow oscillator: at 0.0001 Hz the cycle is 441,000,000 samples, and the
// table index phase x 4096 / period must not overflow after 12 s.
TEST(Effect, SlowOscillatorPastTwelveSeconds)
{
    CWave w;
    tagEffectSet set = PlainDelay(20, 100);
    set.waveform[0] = 2;  // rising ramp: delay grows from 441 samples
    set.depth[0] = 20;
    // A rate of 0 is replaced by 0.0001 Hz, which gives the period checked below.
    set.rate[0] = 0;
    tagEffectPara* p = w.SetEffect(1, 44100, 16, &set);
    ASSERT_EQ(p->period[0], 441000000);
    const int64_t frames = 44100 * 14;
    // Neighbouring samples differ by 7, so a delay wrong by a single sample shows in the output.
    const Bytes in = Make(16, 1, frames, [](int64_t i, int) { return (i * 7) % 20000; });
    Bytes out(in.size());
    // Blocks of one second, as a player would pass them.
    for (int64_t s = 0; s < frames; s += 44100)
        w.Effect(p, const_cast<uint8_t*>(in.data()) + 2 * s, out.data() + 2 * s, 2 * 44100);
    // 524288 * 4096 is exactly 2^31, the first product too large for a signed 32-bit integer;
    // 524287 is the last frame that fits.
    for (int64_t i : {int64_t{3000}, int64_t{524287}, int64_t{524288}, int64_t{600000}, frames - 1}) {
        const int64_t e = static_cast<int64_t>(static_cast<double>(i) * 4096 / 441000000);
        // 882 is both the 20 ms base delay and the 20 ms depth in samples. Frame 600000 has entry
        // 5, offset trunc(-439.9) = -439 and delay 443, so it must equal input frame 599557.
        const int64_t delay = 882 + static_cast<int64_t>(std::trunc((e / 4096.0 - 0.5) * 882));
        EXPECT_EQ(Get(out, 16, i), (i - delay) * 7 % 20000) << i;
    }
    // A phase set near the end of the cycle reads near the end of the table.
    p->phase[0] = 440000000;
    // The block is short enough for the table entry to stay at 4086 throughout, and long enough
    // that the delay of 1320 reaches back only into this ramp at frame 2999.
    const Bytes ramp = Make(16, 1, 3000, [](int64_t i, int) { return i; });
    Bytes o2(ramp.size());
    w.Effect(p, const_cast<uint8_t*>(ramp.data()), o2.data(), static_cast<int32_t>(ramp.size()));
    // Entry 4086 of the ramp: trunc((4086 / 4096 - 0.5) x 882) = 438.
    EXPECT_EQ(Get(o2, 16, 2999), 2999 - (882 + 438));
    w.DelEffect(p);
}

// Feedback and both oscillators are on, so the line contents, its position and the two phases all
// have to carry over between calls.
TEST(Effect, AnySplitGivesTheSameOutput)
{
    CWave w;
    tagEffectSet set{};
    set.delay = 7;
    set.extraDelay = 3;
    set.feedback = 30;
    set.mix = 40;
    set.waveform[0] = 0;
    set.depth[0] = 4;
    set.rate[0] = 3;
    set.waveform[1] = 1;
    set.depth[1] = 2;
    set.rate[1] = 0.5;
    const std::vector<std::vector<size_t>> cuts = {{}, {1}, {3, 0, 500, 17}, {4096}};
    for (int ch : {1, 2})
        for (int bits : {8, 16, 24, 32}) {
            SCOPED_TRACE(testing::Message() << ch << "ch " << bits << " bits");
            const size_t frame = static_cast<size_t>(ch * bits / 8);
            const Bytes in = Noise(frame * 2000, static_cast<uint32_t>(ch * 10 + bits));
            Bytes first;
            for (const auto& cut : cuts) {
                std::vector<size_t> scaled;
                for (size_t c : cut) scaled.push_back(c * frame);
                // Each run gets its own copy, since SetEffect may write into the settings it is
                // given.
                tagEffectSet s = set;
                tagEffectPara* p = w.SetEffect(ch, 32000, bits, &s);
                Bytes out = RunInPieces(in, scaled, 1, [&](void* a, void* o, int32_t n) { w.Effect(p, a, o, n); });
                w.DelEffect(p);
                if (first.empty())
                    first = out;
                else
                    EXPECT_EQ(out, first);
            }
        }
}

// Settings far outside the usual ones keep every access inside the record's
// buffers (the sanitizer build checks); any output values are accepted.
TEST(Effect, HostileSettingsStayInside)
{
    CWave w;
    // NaN compares false with both < and >, so a range check built from these alone lets it
    // through.
    const double nan = std::nan("");
    struct Row {
        double delay, extra, feedback, mix, depth0, rate0;
        uint32_t wave0;
    } rows[] = {
        {10, -50, 0, 100, 0, 0, 0},  {10, 0, 0, 100, -30, 5, 2}, {0, 0, 0, 100, 0, 0, 0},
        {-5, 0, 50, 150, 10, -3, 1}, {nan, 0, 0, 50, 5, 1, 0},   {1e12, 0, 0, 50, 0, 0, 0},
        {5, 0, -100, 50, 5, 1e9, 3}, {5, 0, 0, 50, 5, 1, 9},     {5, 5, 1e300, -1e300, 1e6, 1e-300, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.delay << " " << r.extra << " " << r.depth0);
        tagEffectSet set{};
        set.delay = r.delay;
        set.extraDelay = r.extra;
        set.feedback = r.feedback;
        set.mix = r.mix;
        set.depth[0] = r.depth0;
        set.rate[0] = r.rate0;
        set.waveform[0] = r.wave0;
        tagEffectPara* p = w.SetEffect(2, 44100, 16, &set);
        ASSERT_NE(p, nullptr);
        // The row with no delay at all still needs one entry, and 1e12 ms would ask for about
        // 8.8e13 samples, so the length is held between 1 and 2^24.
        EXPECT_GE(p->lineLength, 1);
        EXPECT_LE(p->lineLength, 1 << 24);
        Bytes in = Noise(4 * 3000, 5);
        w.Effect(p, in.data(), in.data(), static_cast<int32_t>(in.size()));
        w.DelEffect(p);
    }
}

// Every sample processor on blocks of 0 bytes, one frame, a partial frame and
// a negative size, through exactly sized buffers.
TEST(Effect, TinyBlocksAllProcessors)
{
    CWave w;
    for (int ch : {1, 2})
        for (int bits : {8, 16, 24, 32, 12}) {
            SCOPED_TRACE(testing::Message() << ch << "ch " << bits << " bits");
            const int frame = ch * std::max(bits / 8, 1);
            tagStereoPara* st = w.SetStereo(ch, 44100, bits);
            tagVolumePara* vo = w.SetVolume(ch, 44100, bits, 150, -1);
            // 0.01 ms is 0.44 of a sample, a delay shorter than one frame.
            tagEffectSet set = PlainDelay(0.01, 50);
            tagEffectPara* ef = w.SetEffect(ch, 44100, bits, &set);
            for (int bytes : {0, 1, frame, frame + 1, -4}) {
                // For sizes of 0 and below the vectors are empty and data() may be null, so the
                // processors must not touch the buffers.
                const size_t n = bytes > 0 ? static_cast<size_t>(bytes) : 0;
                Bytes in = Noise(n, 1);
                Bytes out(n * (ch == 1 ? 2 : 1));
                const int32_t grow = ch == 1 ? 2 : 1;
                // The return value follows the size passed in, not the frames handled: mono with
                // -4 gives -8.
                EXPECT_EQ(w.Stereo(st, in.data(), out.data(), bytes), bytes * grow);
                EXPECT_EQ(w.Volume(vo, in.data(), in.data(), bytes), bytes);
                EXPECT_EQ(w.Effect(ef, in.data(), in.data(), bytes), bytes);
            }
            w.DelStereo(st);
            w.DelVolume(vo);
            w.DelEffect(ef);
        }
    // The setters answer null for three channels, a rate of 0 and missing settings.
    EXPECT_EQ(w.SetStereo(3, 44100, 16), nullptr);
    EXPECT_EQ(w.SetVolume(2, 0, 16, 100, 100), nullptr);
    EXPECT_EQ(w.SetEffect(2, 44100, 16, nullptr), nullptr);
    // A rate under 100 Hz keeps a one-entry stereo line.
    tagStereoPara* st = w.SetStereo(2, 50, 16);
    // 50 / 100 is 0 in whole numbers, raised to 1.
    EXPECT_EQ(st->length, 1);
    Bytes b = Noise(400, 2);
    w.Stereo(st, b.data(), b.data(), 400);
    w.DelStereo(st);
}

// The callback receives only two numbers, so its calls are collected here; each run must clear the
// list first.
std::vector<std::pair<int32_t, int32_t>> g_progress;

void Record(int32_t total, int32_t done) { g_progress.emplace_back(total, done); }

// Progress: once per frame for the sample processors, once per half-block
// for the equalizer and once per analysis frame (from -N/2) for the vocal cut.
TEST(Effect, ProgressOfEveryProcessor)
{
    CWave w;
    w.m_ProgressCallBackFunc = Record;
    tagEffectSet set = PlainDelay(1, 50);
    tagStereoPara* st = w.SetStereo(2, 44100, 16);
    tagVolumePara* vo = w.SetVolume(2, 44100, 16, 100, -1);
    tagEffectPara* ef = w.SetEffect(2, 44100, 16, &set);
    tagEqualizerPara* eq = w.SetEqualizer(1, 44100, 16, 0);
    tagVocalcut* vc = w.SetVocalcut(2, 44100, 16, 0, 10, 0.1, 0, 22050, 0, 100, 0);
    // With silence and fixed settings only the number and position of the calls matter; the buffer
    // fits the longest run, 80000 bytes.
    Bytes b(20000 * 4);
    struct Row {
        // The first number is the frame total and the second the start of the step: 2200 mono
        // bytes are 1100 frames in steps of 512. Vocal cut steps by 8192 from -8192 and stops at
        // 16384, because 24576 is past its 20000 frames.
        const char* name;
        std::function<void()> run;
        std::vector<std::pair<int32_t, int32_t>> calls;
    } rows[] = {
        {"stereo", [&] { w.Stereo(st, b.data(), b.data(), 12); }, {{3, 0}, {3, 1}, {3, 2}}},
        {"volume", [&] { w.Volume(vo, b.data(), b.data(), 8); }, {{2, 0}, {2, 1}}},
        {"effect", [&] { w.Effect(ef, b.data(), b.data(), 8); }, {{2, 0}, {2, 1}}},
        {"equalizer", [&] { w.Equalizer(eq, b.data(), b.data(), 2200); }, {{1100, 0}, {1100, 512}, {1100, 1024}}},
        {"vocal cut",
         [&] { w.Vocalcut(vc, b.data(), b.data(), 80000); },
         {{20000, -8192}, {20000, 0}, {20000, 8192}, {20000, 16384}}},
    };
    for (const auto& r : rows) {
        g_progress.clear();
        r.run();
        EXPECT_EQ(g_progress, r.calls) << r.name;
    }
    w.DelStereo(st);
    w.DelVolume(vo);
    w.DelEffect(ef);
    w.DelEqualizer(eq);
    w.DelVocalcut(vc);
}

}  // namespace
