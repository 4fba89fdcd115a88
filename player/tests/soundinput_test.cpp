// The sound input's chain: sample conversion, channel reduction, low-pass
// and rate conversion, volume, the WAV and M4A writers and the level meter,
// fed by a test source; and SDL's disk driver as a real capture device.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AudioIn.h"
#include "InternalAudio.h"
#include "SystemAudioIn.h"
#include "TestSupport.h"
#include "Wave.h"
#include "avf_test_support.h"
#include "sound_input_support.h"

#ifdef ZEM_TONE_CLIENT
#include <pulse/simple.h>

#include "WindowList.h"
#include "xvfb_server.h"
#endif

using namespace zemplayer;

namespace {

using zemtest::TempDir;

// Samples stay interleaved as in the file. Centring the 8-bit ones on zero lets the same peak and
// zero-crossing checks serve both widths. The all-zero state with no samples is also what a failed
// read returns.
struct WavData {
    int32_t channels = 0, rate = 0, bits = 0;
    std::vector<int32_t> samples;  // 8-bit as b - 128
};

// Reads the whole file block by block until no more data comes. A file that can't be opened gives
// zero channels and no samples, so callers check the sample count or format before they draw
// conclusions from the contents.
WavData ReadWav(const std::string& path)
{
    WavData w;
    CWave wave;
    // Open is given a writable character buffer, so it gets a copy and not the caller's const
    // string.
    std::string p = path;
    if (wave.Open(p.data(), 0) != 0) return w;
    int64_t length = 0;
    wave.GetFormat(&w.channels, &w.rate, &w.bits, &length);
    std::vector<uint8_t> bytes(1 << 16);
    for (;;) {
        const int32_t n = wave.GetData(bytes.data(), static_cast<int32_t>(bytes.size()));
        if (n <= 0) break;
        if (w.bits == 8) {
            for (int32_t i = 0; i < n; ++i) w.samples.push_back(static_cast<int32_t>(bytes[i]) - 128);
        } else {
            // Two bytes make one sample in native byte order; a lone last byte of a block is
            // dropped. The memcpy avoids reading an int16_t through a byte pointer.
            for (int32_t i = 0; i + 1 < n; i += 2) {
                int16_t s;
                std::memcpy(&s, &bytes[i], 2);
                w.samples.push_back(s);
            }
        }
    }
    wave.Close();
    return w;
}

// Frequency of a channel from its rising zero crossings.
double ZeroCrossingHz(const WavData& w, int32_t channel)
{
    // The channel count must not be zero, since it divides here. The sample values may come from a
    // file or straight from a conversion; only the channels, rate and samples are used.
    int crossings = 0;
    int64_t first = -1, last = -1;
    const int64_t frames = static_cast<int64_t>(w.samples.size()) / w.channels;
    for (int64_t f = 1; f < frames; ++f) {
        const int32_t a = w.samples[static_cast<size_t>((f - 1) * w.channels + channel)];
        const int32_t b = w.samples[static_cast<size_t>(f * w.channels + channel)];
        // The step must go from below zero to zero or above, so a sample of exactly 0 between -5
        // and 5 counts once, at the zero, and a stretch of silence adds nothing.
        if (a < 0 && b >= 0) {
            if (first < 0) first = f;
            last = f;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    // N crossings enclose N - 1 periods. A 1000 Hz tone at 44100 Hz crosses every 44.1 frames, so
    // 1000 crossings span about 44056 frames, and 999 x 44100 / 44056 gives 1000. Measuring from
    // first to last crossing keeps silence before and after the tone out of the result.
    return (crossings - 1) * static_cast<double>(w.rate) / static_cast<double>(last - first);
}

TEST(SoundInputSamples, FloatsAreClippedBeforeScaling)
{
    // Scaling is by 32767 with truncation toward zero: 0.5 gives 16383.5 and so 16383. Both signs
    // share one limit, so -32768 never appears. The 1e30 rows would overflow the integer
    // conversion if the clip came after the scaling, and NAN has to be caught apart because it
    // compares false with everything.
    const struct {
        float in;
        int16_t out;
    } rows[] = {{1.0f, 32767},   {-1.0f, -32767}, {1.5f, 32767},  {-1.5f, -32767},  {0.5f, 16383},
                {-0.5f, -16383}, {0.0f, 0},       {1e30f, 32767}, {-1e30f, -32767}, {NAN, 0}};
    for (const auto& r : rows) EXPECT_EQ(CSoundInput::FloatToPcm16(r.in), r.out) << r.in;
}

TEST(CaptureAudioConversion, FloatPlanesBecomeClippedInterleavedSamples)
{
    // Here boost is a whole factor applied to the 16-bit value after the volume. With boost 2,
    // 0.75 becomes 24575, doubled to 49150, and is clipped to 32767.
    const struct {
        const char* what;
        int32_t boost, volume;
        float left, right;
        int16_t outL, outR;
    } rows[] = {
        {"full scale", 1, 100, 1.0f, -1.0f, 32767, -32767},
        {"beyond full scale", 1, 100, 1.5f, -1.5f, 32767, -32767},
        {"half volume", 1, 50, 0.5f, -0.5f, 8191, -8191},  // trunc(16383 x 50 / 100)
        {"boost clips", 2, 100, 0.75f, -0.75f, 32767, -32767},
        {"boost of a quiet sample", 3, 100, 0.1f, -0.1f, 9828, -9828},  // trunc(0.1 x 32767) x 3
        {"not a number", 1, 100, NAN, 0.0f, 0, 0},
    };
    for (const auto& r : rows) {
        tagAudioChangeSession* s = CaptureAudio_Create(2, 44100, 44100, r.boost, r.volume);
        EXPECT_EQ(s->convert, nullptr) << "same rate, no converter";
        // Three frames with silence in the middle, so that a sample landing in the wrong frame or
        // channel shows up.
        const float left[3] = {r.left, 0.0f, r.left};
        const float right[3] = {r.right, 0.0f, r.right};
        int32_t bytes = 0;
        // The size passed is that of one plane in bytes, not of both together: three floats, 12
        // bytes.
        const int16_t* out = CaptureAudio_Convert(s, left, right, sizeof left, &bytes);
        // Three frames of two 16-bit samples are 12 bytes as well. In the output, index 2 is the
        // left sample of the middle frame and index 4 the left sample of the last.
        ASSERT_EQ(bytes, 12) << r.what;
        EXPECT_EQ(out[0], r.outL) << r.what;
        EXPECT_EQ(out[1], r.outR) << r.what;
        EXPECT_EQ(out[2], 0) << r.what;
        EXPECT_EQ(out[4], r.outL) << r.what;
        CaptureAudio_Delete(s);
    }
    // One channel: the samples in order.
    tagAudioChangeSession* mono = CaptureAudio_Create(1, 48000, 48000, 1, 100);
    const float m[2] = {0.25f, -0.25f};
    int32_t bytes = 0;
    // With one channel the right plane is not needed and may be null. Two floats become two 16-bit
    // samples, hence 4 bytes.
    const int16_t* out = CaptureAudio_Convert(mono, m, nullptr, sizeof m, &bytes);
    ASSERT_EQ(bytes, 4);
    EXPECT_EQ(out[0], 8191);
    EXPECT_EQ(out[1], -8191);
    CaptureAudio_Delete(mono);
}

TEST(CaptureAudioConversion, CapturedRateReachesTheSinkAsCdRateStereo)
{
    // The tone below is computed for 48000 Hz, so the source rate constant has to be that value;
    // with another one the measured frequency would shift by the ratio of the two.
    tagAudioChangeSession* s = CaptureAudio_Create(2, RecordEx::kSourceRate, RecordEx::kSinkRate, 1, 100);
    EXPECT_NE(s->filter, nullptr) << "a low-pass before the lower rate";
    EXPECT_NE(s->convert, nullptr);
    // One second of a 1 kHz tone in 20 ms blocks (and one large block,
    // which only grows the buffers).
    std::vector<int32_t> got;
    std::vector<float> l, r;
    int64_t f = 0;
    // Five blocks of 960 frames and one of 43200 add up to 48000, one second. The frame counter
    // runs on across the blocks, so the tone has no phase jump at a join and the crossings stay
    // evenly spaced.
    for (int32_t frames : {960, 960, 960, 960, 960, 43200}) {
        l.resize(static_cast<size_t>(frames));
        r.resize(static_cast<size_t>(frames));
        for (int32_t i = 0; i < frames; ++i, ++f) {
            l[static_cast<size_t>(i)] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000.0 * f / 48000.0));
            // The right channel is the left one inverted, so a mix of the two would cancel to
            // silence and fail the checks.
            r[static_cast<size_t>(i)] = -l[static_cast<size_t>(i)];
        }
        int32_t bytes = 0;
        const int16_t* out = CaptureAudio_Convert(s, l.data(), r.data(), frames * 4, &bytes);
        ASSERT_GT(bytes, 0);
        ASSERT_EQ(bytes % 4, 0);
        // The samples are copied out before the next conversion and before the session is deleted,
        // so the test does not depend on how long the returned buffer stays valid.
        got.insert(got.end(), out, out + bytes / 2);
    }
    CaptureAudio_Delete(s);
    WavData w;
    w.channels = 2;
    w.rate = 44100;
    w.samples = got;
    // The size counts single samples, so half of it is frames. The margin of 50 covers frames lost
    // or delayed at the edges by filtering and rate conversion.
    EXPECT_NEAR(static_cast<double>(got.size()) / 2, 44100.0, 50.0);
    EXPECT_NEAR(ZeroCrossingHz(w, 0), 1000.0, 5.0);
    EXPECT_NEAR(ZeroCrossingHz(w, 1), 1000.0, 5.0);
    int32_t peak = 0;
    // The first 1000 frames, 2000 interleaved samples, are left out because the filter and the
    // converter are still starting up there. After that half scale should read about 0.5 x 32767 =
    // 16383.
    for (size_t i = 2000; i < got.size(); ++i) peak = std::max(peak, std::abs(got[i]));
    EXPECT_NEAR(peak, 16383, 400) << "the pass band keeps its level";

    // A higher target rate: twice the frames, no low-pass.
    tagAudioChangeSession* up = CaptureAudio_Create(2, 22050, 44100, 1, 100);
    EXPECT_EQ(up->filter, nullptr);
    // 2205 frames at 22050 Hz last a tenth of a second, which is 4410 frames at 44100 Hz. The same
    // plane serves as left and right, and four output bytes make one stereo frame.
    const std::vector<float> flat(2205, 0.25f);
    int32_t upBytes = 0;
    ASSERT_NE(CaptureAudio_Convert(up, flat.data(), flat.data(), 2205 * 4, &upBytes), nullptr);
    EXPECT_NEAR(upBytes / 4, 4410, 8);
    CaptureAudio_Delete(up);
}

TEST(CaptureDevicePath, DisplayNamesAndShortSamples)
{
    // A name already borne by an earlier device gets the first free number. In the second list the
    // last "A" finds "A" taken and "A #1" taken as a real name, so it becomes "A #2".
    const struct {
        std::vector<std::string> names, shown;
    } lists[] = {
        {{"Mic", "USB", "Mic"}, {"Mic", "USB", "Mic #1"}},
        {{"A", "A #1", "A"}, {"A", "A #1", "A #2"}},
        // Only earlier devices' own names count, so a third "Mic" is
        // "Mic #1" too; the last of equal names is the one recorded.
        {{"Mic", "Mic", "Mic"}, {"Mic", "Mic #1", "Mic #1"}},
        {{}, {}},
    };
    for (const auto& l : lists) EXPECT_EQ(CaptureDeviceDisplayNames(l.names), l.shown);

    // Volume is applied to the float before truncation and boost to the integer after it, in
    // contrast to the plane conversion, which truncates first. For -0.25 at volume 50: -4095.875
    // becomes -4095, times 1.5 is -6142.5, stored as -6142.
    const struct {
        const char* what;
        int32_t channels, volume;
        double boost;
        std::vector<float> in;
        std::vector<int16_t> out;
    } rows[] = {
        {"full scale", 2, 100, 1.0, {1.0f, -1.0f}, {32767, -32767}},
        {"beyond full scale", 2, 100, 1.0, {1.5f, -1.5f}, {32767, -32767}},
        {"volume then boost", 1, 50, 1.5, {0.5f, -0.25f}, {12286, -6142}},  // trunc(8191.75) x 1.5
        {"boost clips", 1, 100, 4.0, {0.5f}, {32767}},
        {"first two of four channels", 4, 100, 1.0, {0.5f, -0.5f, 1.0f, 1.0f}, {16383, -16383}},
        {"not a number", 1, 100, 1.0, {NAN}, {0}},
    };
    for (const auto& r : rows) {
        std::vector<int16_t> out;
        // The frame count is the value count divided by the channels: four values in four channels
        // are one frame, of which two samples come out.
        ShortAudioData(r.in.data(), r.channels, static_cast<int32_t>(r.in.size()) / r.channels, r.volume, r.boost,
                       &out);
        EXPECT_EQ(out, r.out) << r.what;
    }
}

// GoogleTest builds a new fixture for each test, so every test has its own folder and a
// zero-initialised device entry, which the test source accepts in place of a real device.
class SoundInputTest : public ::testing::Test {
protected:
    TempDir m_Dir;
    tagAudioInputDev m_Dev{};
};

TEST_F(SoundInputTest, ReducedRateMonoEightBitKeepsTheTone)
{
    TestSoundInput in(48000, 2, Sine(1000, 48000, 0.5));
    in.m_TotalFrames = 48000;  // one second
    const std::string path = m_Dir / "tone.wav";
    ASSERT_EQ(in.SelectDevice(m_Dev), 1);
    // The arguments after the kind are rate, channels, bits, bit rate and loudness factor. The bit
    // rate is 0 for WAV, and a factor of 1.0 leaves the level alone.
    ASSERT_EQ(in.Start(path.c_str(), CSoundInput::kKindWav, 22050, 1, 8, 0, 1.0), 1);
    EXPECT_TRUE(in.HasProcessor());
    EXPECT_TRUE(in.HasFilter()) << "a lower rate is low-passed first";
    ASSERT_EQ(in.Stop(), 1);
    const WavData w = ReadWav(path);
    EXPECT_EQ(w.rate, 22050);
    EXPECT_EQ(w.channels, 1);
    EXPECT_EQ(w.bits, 8);
    EXPECT_NEAR(static_cast<double>(w.samples.size()), 22050.0, 60.0);
    EXPECT_NEAR(ZeroCrossingHz(w, 0), 1000.0, 5.0);
    int32_t peak = 0;
    for (int32_t s : w.samples) peak = std::max(peak, std::abs(s));
    // An amplitude of 0.5 is 0.5 x 128 = 64 steps from the centre. The margin of 4 allows for
    // filter ripple and 8-bit rounding.
    EXPECT_NEAR(peak, 64, 4) << "half scale in 8 bits";
}

TEST_F(SoundInputTest, SameFormatSixteenBitIsWrittenUnprocessed)
{
    // Six channels: only the first two reach the file.
    auto signal = [](int64_t f, int32_t c) { return c == 0 ? 0.25f : c == 1 ? -0.5f : (f % 2 ? 1.0f : -1.0f); };
    // The four extra channels alternate between plus and minus full scale, so any share of them in
    // the output would break the exact comparison below.
    TestSoundInput in(44100, 6, signal);
    in.m_TotalFrames = 4410;
    const std::string path = m_Dir / "six.wav";
    ASSERT_EQ(in.SelectDevice(m_Dev), 1);
    ASSERT_EQ(in.Start(path.c_str(), CSoundInput::kKindWav, 44100, 2, 16, 0, 1.0), 1);
    // Rate, width and output channels need no conversion; taking two channels out of six does not
    // count as processing.
    EXPECT_FALSE(in.HasProcessor());
    ASSERT_EQ(in.Stop(), 1);
    const WavData w = ReadWav(path);
    ASSERT_EQ(w.channels, 2);
    // With no converter in the chain nothing is held back or rounded, so the number of frames must
    // match exactly, without a margin.
    ASSERT_EQ(w.samples.size(), 4410u * 2);
    for (size_t i = 0; i < w.samples.size(); i += 2) {
        ASSERT_EQ(w.samples[i], 8191) << i;  // trunc(0.25 x 32767)
        ASSERT_EQ(w.samples[i + 1], -16383) << i;
    }
}

TEST_F(SoundInputTest, LoudFactorClipsSymmetrically)
{
    const struct {
        int32_t bits;
        int32_t limit;
    } rows[] = {{16, 32767}, {8, 127}};
    // An amplitude of 0.9 times 100 is far beyond full scale, so nearly every sample is clipped
    // and both limits are reached within the 88 periods played. In 8 bits the limits of 127 and
    // -127 are the bytes 255 and 1; byte 0 must not occur.
    for (const auto& row : rows) {
        TestSoundInput in(44100, 1, Sine(440, 44100, 0.9));
        in.m_TotalFrames = 8820;
        const std::string path = m_Dir / ("loud" + std::to_string(row.bits) + ".wav");
        ASSERT_EQ(in.SelectDevice(m_Dev), 1);
        ASSERT_EQ(in.Start(path.c_str(), CSoundInput::kKindWav, 44100, 1, row.bits, 0, 100.0), 1);
        ASSERT_EQ(in.Stop(), 1);
        const WavData w = ReadWav(path);
        ASSERT_FALSE(w.samples.empty());
        int32_t lo = 0, hi = 0;
        for (int32_t s : w.samples) {
            lo = std::min(lo, s);
            hi = std::max(hi, s);
        }
        EXPECT_EQ(hi, row.limit) << row.bits;
        EXPECT_EQ(lo, -row.limit) << row.bits << ": never the most negative code";
    }
}

TEST_F(SoundInputTest, M4AHasTheAskedFormatAndBitRate)
{
    TestSoundInput in(48000, 2, Sine(1000, 48000, 0.5));
    // Four seconds make the encoder's start and end weigh little in the average bit rate, which is
    // still only compared within 15000.
    in.m_TotalFrames = 48000 * 4;
    const std::string path = m_Dir / "tone.m4a";
    ASSERT_EQ(in.SelectDevice(m_Dev), 1);
    ASSERT_EQ(in.Start(path.c_str(), CSoundInput::kKindM4A, 44100, 2, 16, 96000, 1.0), 1);
    ASSERT_EQ(in.Stop(), 1);
    // The file is probed only after Stop, since an M4A file's index is normally completed when it
    // is closed.
    const avftest::Probe probe = avftest::ProbeFile(path);
    const auto* audio = probe.First("audio");
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->at("codec_name"), "aac");
    EXPECT_EQ(audio->at("sample_rate"), "44100");
    EXPECT_EQ(audio->at("channels"), "2");
    EXPECT_NEAR(std::stod(audio->at("bit_rate")), 96000.0, 15000.0);
}

TEST_F(SoundInputTest, LevelsFollowTheWrittenWidthAndChannels)
{
    // Monitoring writes 16-bit stereo: left from even samples, right from odd.
    TestSoundInput in(44100, 2, [](int64_t, int32_t c) { return c == 0 ? 0.5f : -1.0f; });
    in.m_TotalFrames = 441;
    ASSERT_EQ(in.SelectDevice(m_Dev), 1);
    // Monitoring writes no file, so the path may be null. The levels are read straight after Start
    // without a wait, which relies on the source having delivered its frames by then.
    ASSERT_EQ(in.Start(nullptr, CSoundInput::kKindMonitor, 44100, 2, 16, 128000, 1.0), 1);
    // The multiplication comes before the shift: 1638300 >> 15 is 49, and full scale gives 3276700
    // >> 15 = 99, so the meter does not reach 100 at 16 bits. The right channel is negative, which
    // shows that the level uses the absolute value.
    EXPECT_EQ(in.GetLevelL(), 16383 * 100 >> 15);
    EXPECT_EQ(in.GetLevelR(), 32767 * 100 >> 15);
    in.Stop();

    TestSoundInput mono(44100, 1, [](int64_t, int32_t) { return 0.5f; });
    mono.m_TotalFrames = 441;
    const std::string path = m_Dir / "mono8.wav";
    ASSERT_EQ(mono.SelectDevice(m_Dev), 1);
    ASSERT_EQ(mono.Start(path.c_str(), CSoundInput::kKindWav, 44100, 1, 8, 0, 1.0), 1);
    const WavData unused = ReadWav(path);
    (void)unused;
    // 8-bit: |b - 128| x 100 / 128, the same on both sides.
    EXPECT_EQ(mono.GetLevelL(), mono.GetLevelR());
    // Half scale lies 63 or 64 steps from the centre, depending on rounding, which gives 49 or 50;
    // the open range from 45 to 51 takes both.
    EXPECT_GT(mono.GetLevelL(), 45);
    EXPECT_LT(mono.GetLevelL(), 51);
    mono.Stop();
}

TEST_F(SoundInputTest, UnwritableFileOrDeadDeviceLeavesNothing)
{
    TestSoundInput noFolder(44100, 2, Sine(440, 44100, 0.5));
    // Selecting a device succeeds even though the target folder does not exist; the failure
    // belongs to Start, which returns 0.
    ASSERT_EQ(noFolder.SelectDevice(m_Dev), 1);
    EXPECT_EQ(noFolder.Start((m_Dir / "missing/x.wav").c_str(), CSoundInput::kKindWav, 44100, 2, 16, 0, 1.0), 0);

    for (int32_t kind : {CSoundInput::kKindWav, CSoundInput::kKindM4A}) {
        TestSoundInput dead(44100, 2, Sine(440, 44100, 0.5));
        // The device fails only when started. Both writers are tried, because neither may leave a
        // file behind from a recording that never began.
        dead.m_FailStart = true;
        const std::string path = m_Dir / ("dead" + std::to_string(kind));
        ASSERT_EQ(dead.SelectDevice(m_Dev), 1);
        EXPECT_EQ(dead.Start(path.c_str(), kind, 44100, 2, 16, 96000, 1.0), 0);
        EXPECT_FALSE(zemtest::FileExists(path)) << kind;
    }
}

// SDL's disk driver reads the capture "device" from a file of raw frames
// in the format asked for: 48 kHz stereo floats here.
// Three seconds of a 1 kHz tone at half scale for SDL's disk capture.
bool FeedDiskCapture(const TempDir& dir, int32_t rate, int32_t channels)
{
    std::vector<float> raw(static_cast<size_t>(rate) * channels * 3);
    for (size_t f = 0; f < raw.size() / channels; ++f)
        for (int32_t c = 0; c < channels; ++c)
            raw[f * channels + c] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000.0 * f / rate));
    const std::string in = dir / "in.raw";
    const auto* bytes = reinterpret_cast<const uint8_t*>(raw.data());
    if (!zemtest::WriteFileBytes(in, std::vector<uint8_t>(bytes, bytes + raw.size() * sizeof(float)))) return false;
    // The driver looks these variables up when it opens a device, so they must be set before that.
    // An existing value is overwritten, so a second call feeds its own file, and the playback side
    // is kept inside the temporary folder.
    setenv("SDL_DISKAUDIOFILEIN", in.c_str(), 1);
    setenv("SDL_DISKAUDIOFILE", (dir / "out.raw").c_str(), 1);
    return true;
}

TEST_F(SoundInputTest, DiskDriverCaptureRecordsTheTone)
{
    // SDL takes its driver from this variable, so the test runs only where the environment chose
    // the disk driver beforehand and is skipped elsewhere.
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    if (!driver || std::string(driver) != "disk") GTEST_SKIP() << "needs SDL_AUDIODRIVER=disk";
    ASSERT_TRUE(FeedDiskCapture(m_Dir, 48000, 2));

    const std::vector<tagAudioInputDev> devices = CSoundInput::GetDeviceList();
    ASSERT_FALSE(devices.empty());
    CSoundInput input;
    ASSERT_EQ(input.SelectDevice(devices[0]), 1);
    const std::string path = m_Dir / "disk.wav";
    ASSERT_EQ(input.Start(path.c_str(), CSoundInput::kKindWav, 22050, 1, 8, 0, 1.0), 1);
    // Passing the deadline does not fail by itself: the loop just ends, and the sample count check
    // after Stop reports a recording that is too short. The size waited for is a 44-byte WAV
    // header plus 11025 one-byte samples.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    struct stat st {};
    // Half a second of 8-bit mono at 22050 Hz reached the file.
    while ((stat(path.c_str(), &st) != 0 || st.st_size < 44 + 11025) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(input.Stop(), 1);
    const WavData w = ReadWav(path);
    EXPECT_EQ(w.rate, 22050);
    EXPECT_EQ(w.channels, 1);
    EXPECT_EQ(w.bits, 8);
    ASSERT_GE(w.samples.size(), 11025u);
    EXPECT_NEAR(ZeroCrossingHz(w, 0), 1000.0, 10.0);
}

// Collects what the capture delivers. The callback may come on another thread while the test polls
// the size, so both sides hold the lock when they touch the samples.
struct SinkBlocks {
    std::mutex lock;
    std::vector<int16_t> samples;
    // A plain function pointer cannot carry an object, so the sink travels as the opaque owner
    // pointer and is cast back here. The size is in bytes, two for each sample.
    static void Take(void* owner, const uint8_t* block, int32_t bytes)
    {
        auto* self = static_cast<SinkBlocks*>(owner);
        std::lock_guard<std::mutex> guard(self->lock);
        const auto* s = reinterpret_cast<const int16_t*>(block);
        self->samples.insert(self->samples.end(), s, s + bytes / 2);
    }
};

TEST_F(SoundInputTest, DeviceByNameReachesTheSinkAsCdRateStereo)
{
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    if (!driver || std::string(driver) != "disk") GTEST_SKIP() << "needs SDL_AUDIODRIVER=disk";
    // A 1 kHz tone in the layout the device is opened with.
    const std::vector<tagAudioInDevice> devices = AudioInputDevices();
    ASSERT_FALSE(devices.empty());
    // A device that reports no rate or channel count is given the source rate and two channels.
    // The file holds bare floats without a header, so a layout other than the one used for opening
    // would change the pitch of the tone.
    const int32_t rate = devices[0].rate > 0 ? devices[0].rate : RecordEx::kSourceRate;
    const int32_t channels = devices[0].channels > 0 ? devices[0].channels : 2;
    ASSERT_TRUE(FeedDiskCapture(m_Dir, rate, channels));

    // By its display name, and by a name no device has (the default).
    for (const std::string& name : {CaptureDeviceDisplayNames({devices[0].name})[0], std::string("no such device")}) {
        // The sink is declared before the recorder and is therefore destroyed after it, also when
        // an assertion leaves the loop early, so the recorder never holds a pointer to a dead
        // sink.
        SinkBlocks sink;
        RecordEx rec;
        ASSERT_TRUE(rec.record(0, name.c_str(), 1.0, 100, &SinkBlocks::Take, &sink)) << name;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            {
                // The lock covers only the check and is released before the sleep; otherwise the
                // callback would be blocked for most of the time. 44100 interleaved stereo samples
                // are half a second of sound.
                std::lock_guard<std::mutex> guard(sink.lock);
                if (sink.samples.size() >= 44100u || std::chrono::steady_clock::now() > deadline) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Stopping comes first because the samples are read below without the lock, which is right
        // only when no more blocks arrive.
        rec.stop();
        WavData w;
        w.channels = 2;
        w.rate = 44100;
        w.samples.assign(sink.samples.begin(), sink.samples.end());
        ASSERT_GE(w.samples.size(), 44100u) << name;
        EXPECT_NEAR(ZeroCrossingHz(w, 0), 1000.0, 10.0) << name;
        EXPECT_NEAR(ZeroCrossingHz(w, 1), 1000.0, 10.0) << name;
    }
}

// A sound server of the test's own with one null sink: what is played into
// it is what its monitor (the computer's own sound) delivers.
class PulseServer {
public:
    explicit PulseServer(const std::string& dir) : m_Dir(dir)
    {
        // The runtime, state and home folders are set before the daemon starts, so it inherits
        // them and keeps its files inside the test's folder, apart from a sound server the user
        // may be running.
        setenv("PULSE_RUNTIME_PATH", (dir + "/run").c_str(), 1);
        setenv("PULSE_STATE_PATH", (dir + "/state").c_str(), 1);
        setenv("HOME", dir.c_str(), 1);
        m_Socket = dir + "/native";
        // The default script is skipped, so only the null sink and the socket are loaded. The idle
        // time of -1 keeps the daemon alive with no clients, and with -D the command returns once
        // startup is done, so its exit code tells whether the server is up.
        const int rc = zemtest::RunTool({"/usr/bin/pulseaudio", "-D", "-n", "--exit-idle-time=-1", "--disallow-exit",
                                         "--use-pid-file=yes", "--load=module-null-sink sink_name=zt",
                                         "--load=module-native-protocol-unix auth-anonymous=1 socket=" + m_Socket});
        m_Up = rc == 0;
        // Clients in this process and in the child processes started later find the server through
        // this variable.
        setenv("PULSE_SERVER", ("unix:" + m_Socket).c_str(), 1);
    }
    ~PulseServer()
    {
        zemtest::RunTool({"/usr/bin/pulseaudio", "--kill"});
        // The daemon goes before its folder does.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The kill command only signals the daemon, and the vanished pid file shows that it has
        // ended. After ten seconds the wait is given up so that a stuck daemon cannot hang the
        // tests.
        while (zemtest::FileExists(m_Dir + "/run/pid") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        unsetenv("PULSE_SERVER");
    }
    bool Up() const { return m_Up; }
    const std::string& Socket() const { return m_Socket; }

private:
    std::string m_Dir;
    std::string m_Socket;
    bool m_Up = false;
};

int InternalEntries()
{
    int n = 0;
    // The whole comparison yields 0 or 1 and is added to the count, so each entry for the
    // computer's own sound counts once and real devices count nothing.
    for (const auto& d : CSoundInput::GetDeviceList()) n += d.id == kInternalAudioAll || d.id == kInternalAudioApp;
    return n;
}

TEST_F(SoundInputTest, InternalAudioRecordsWhatIsPlayedIntoTheSink)
{
    if (access("/usr/bin/pulseaudio", X_OK) != 0 || access("/usr/bin/paplay", X_OK) != 0)
        GTEST_SKIP() << "no PulseAudio";
    // Points at a socket nobody listens on, so a sound server already running on the machine is
    // not found. The server object below then replaces the value.
    setenv("PULSE_SERVER", ("unix:" + (m_Dir / "none")).c_str(), 1);
    EXPECT_EQ(InternalEntries(), 0) << "no server, no internal entries";

    PulseServer server(m_Dir.Dir());
    ASSERT_TRUE(server.Up());
    ASSERT_EQ(InternalEntries(), 2);
    // Two seconds of a 1 kHz tone.
    const std::string tone = m_Dir / "tone.wav";
    {
        CWave w;
        std::string p = tone;
        // The format is set before the file is opened for writing. The inner scope ends with
        // Close, so the file is complete before the player reads it.
        ASSERT_EQ(w.SetFormat(2, 48000, 16), 0);
        ASSERT_EQ(w.Open(p.data(), 1), 0);
        std::vector<int16_t> pcm(48000 * 2 * 2);
        for (size_t f = 0; f < pcm.size() / 2; ++f)
            pcm[2 * f] = pcm[2 * f + 1] = static_cast<int16_t>(16000 * std::sin(2 * M_PI * 1000.0 * f / 48000.0));
        ASSERT_EQ(w.Write(reinterpret_cast<uint8_t*>(pcm.data()), static_cast<int32_t>(pcm.size() * 2)),
                  static_cast<int32_t>(pcm.size() * 2));
        ASSERT_EQ(w.Close(), 0);
    }
    tagAudioInputDev dev;
    dev.id = kInternalAudioAll;
    CSoundInput input;
    ASSERT_EQ(input.SelectDevice(dev), 1);
    const std::string path = m_Dir / "internal.wav";
    ASSERT_EQ(input.Start(path.c_str(), CSoundInput::kKindWav, 44100, 2, 16, 0, 1.0), 1);
    // Recording is already running when playback begins, and the tool's exit code is available
    // only after it has finished the tone, so no further wait is needed before Stop.
    EXPECT_EQ(zemtest::RunTool({"/usr/bin/paplay", "--server=unix:" + server.Socket(), tone}), 0);
    ASSERT_EQ(input.Stop(), 1);
    const WavData w = ReadWav(path);
    EXPECT_EQ(w.rate, 44100);
    EXPECT_EQ(w.channels, 2);
    // More than half a second of stereo is enough of the two seconds played, and the peak needs
    // only half of the 16000 written. Both leave room for delays at the start.
    ASSERT_GT(w.samples.size(), 44100u);
    int32_t peak = 0;
    for (int32_t s : w.samples) peak = std::max(peak, std::abs(s));
    EXPECT_GT(peak, 8000) << "the tone was captured";
    EXPECT_NEAR(ZeroCrossingHz(w, 0), 1000.0, 50.0);
}

#ifdef ZEM_TONE_CLIENT
// Amplitude of one frequency in a channel: the upper quartile over 100 ms
// windows of a single DFT bin, so that neither a glitch of a loaded machine
// (a phase jump) nor a late start counts against the whole recording.
double ToneAmplitude(const WavData& w, int32_t channel, double hz)
{
    const int64_t frames = static_cast<int64_t>(w.samples.size()) / w.channels;
    // A window of a tenth of a second holds a whole number of periods of any multiple of 10 Hz, 44
    // for 440 Hz and 100 for 1000 Hz, so one test tone adds next to nothing to the measurement of
    // another. A last partial window is dropped.
    const int64_t window = w.rate / 10;
    std::vector<double> amps;
    for (int64_t start = 0; start + window <= frames; start += window) {
        double re = 0, im = 0;
        for (int64_t f = start; f < start + window; ++f) {
            const double v = w.samples[static_cast<size_t>(f * w.channels + channel)];
            re += v * std::cos(2 * M_PI * hz * f / w.rate);
            im += v * std::sin(2 * M_PI * hz * f / w.rate);
        }
        // A sine of amplitude A sums to A x N / 2 over N frames, so doubling and dividing by the
        // window gives A back in sample units.
        amps.push_back(2 * std::hypot(re, im) / static_cast<double>(window));
    }
    if (amps.empty()) return 0;
    // Thirty windows give index 22, with the 22 weakest below it. The index stays within range for
    // any non-empty list, and nth_element puts the right value there without a full sort.
    const size_t q = amps.size() * 3 / 4;
    std::nth_element(amps.begin(), amps.begin() + static_cast<ptrdiff_t>(q), amps.end());
    return amps[q];
}

// An application of its own process: a window (under $DISPLAY) and a tone.
class ToneClient {
public:
    // The child's standard output is a pipe, and its first line is its window number. Reading it
    // makes the constructor wait until the child has got that far. If the pipe fails, the process
    // id stays -1 and the window 0.
    ToneClient(int hz, int delayMs, int lengthMs)
    {
        int fds[2];
        if (pipe(fds) != 0) return;
        m_Pid = fork();
        if (m_Pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            const std::string a = std::to_string(hz), b = std::to_string(delayMs), c = std::to_string(lengthMs);
            execl(ZEM_TONE_CLIENT, ZEM_TONE_CLIENT, a.c_str(), b.c_str(), c.c_str(), static_cast<char*>(nullptr));
            // Reached only when the program could not be started. _exit leaves without running the
            // exit handlers or flushing the buffers copied from the test process.
            _exit(127);
        }
        // The parent's write end must be closed, or the read below would not see the end of the
        // pipe when the child dies without printing a line.
        close(fds[1]);
        char line[32] = {};
        size_t got = 0;
        // Reads single bytes up to the newline, the end of the pipe, an error or 31 characters,
        // which keeps the last byte as the terminator. An empty line converts to window 0.
        while (got < sizeof line - 1) {
            const ssize_t n = read(fds[0], line + got, 1);
            if (n <= 0 || line[got] == '\n') break;
            ++got;
        }
        close(fds[0]);
        m_Window = static_cast<uint32_t>(std::strtoul(line, nullptr, 10));
    }
    ~ToneClient()
    {
        // The guard matters because kill with -1 would signal every process the user may signal.
        // Waiting afterwards collects the child, so no zombie remains.
        if (m_Pid <= 0) return;
        kill(m_Pid, SIGTERM);
        waitpid(m_Pid, nullptr, 0);
    }
    uint32_t Window() const { return m_Window; }

private:
    pid_t m_Pid = -1;
    uint32_t m_Window = 0;
};

// A tone this process plays itself, as the player's own output would.
class OwnTone {
public:
    explicit OwnTone(double hz)
    {
        m_Thread = std::thread([this, hz] {
            pa_sample_spec spec{};
            spec.format = PA_SAMPLE_S16NE;
            spec.rate = 48000;
            spec.channels = 2;
            // No server is named, so the one in PULSE_SERVER is used. The stream belongs to this
            // very process, which is what the capture has to recognise. If the connection fails
            // the thread just ends and can still be joined.
            pa_simple* pa = pa_simple_new(nullptr, "own tone", PA_STREAM_PLAYBACK, nullptr, "tone", &spec, nullptr,
                                          nullptr, nullptr);
            if (!pa) return;
            std::vector<int16_t> block(2 * 960);
            for (int64_t f0 = 0; !m_Stop.load(); f0 += 960) {
                for (int64_t i = 0; i < 960; ++i)
                    block[2 * i] = block[2 * i + 1] = static_cast<int16_t>(16000 * std::sin(2 * M_PI * hz * (f0 + i) /
                                                                                            48000.0));
                // The write blocks while the server's buffer is full, which paces the loop without
                // a sleep. It also means that a stop request is noticed only after the current 20
                // ms block has been taken.
                if (pa_simple_write(pa, block.data(), block.size() * 2, nullptr) < 0) break;
            }
            pa_simple_free(pa);
        });
    }
    ~OwnTone()
    {
        // The flag must be set before the join, or the thread would play on and the join would not
        // return.
        m_Stop = true;
        m_Thread.join();
    }

private:
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

// Records `seconds` of a pseudo device as 44100 Hz stereo 16-bit WAV.
WavData RecordInternal(const std::string& path, uint32_t device, int32_t seconds, int32_t* streams)
{
    tagAudioInputDev dev;
    dev.id = device;
    CSoundInput input;
    // A failed selection, start or stop gives an empty recording, which the callers' size checks
    // catch. The stream count is left untouched if the recording never started.
    if (input.SelectDevice(dev) != 1) return {};
    if (input.Start(path.c_str(), CSoundInput::kKindWav, 44100, 2, 16, 0, 1.0) != 1) return {};
    // The stream count is taken half a second before the end, while the capture still exists, as
    // it is gone after Stop. A count of -1 means no running capture, in contrast to 0, a capture
    // that follows no stream.
    std::this_thread::sleep_for(std::chrono::milliseconds(seconds * 1000 - 500));
    const RecordEx* rec = RunningInternalAudio();
    *streams = rec && rec->capture() ? rec->capture()->StreamCount() : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (input.Stop() != 1) return {};
    return ReadWav(path);
}

TEST_F(SoundInputTest, InternalAudioLeavesOutThisProgramsOwnSound)
{
    if (access("/usr/bin/pulseaudio", X_OK) != 0) GTEST_SKIP() << "no PulseAudio";
    PulseServer server(m_Dir.Dir());
    ASSERT_TRUE(server.Up());
    // Without a display the client gets no window; this test tells the applications apart only by
    // process.
    unsetenv("DISPLAY");
    // The tone starts at once and lasts nine seconds, which covers the settling time of 2.5
    // seconds and the three seconds recorded.
    ToneClient other(1000, 0, 9000);
    OwnTone own(440);
    // A null sink takes up its players' short latency at its next wake-up,
    // up to two seconds later; until then it renders in large blocks.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    int32_t streams = 0;
    const WavData w = RecordInternal(m_Dir / "all.wav", kInternalAudioAll, 3, &streams);
    ASSERT_GT(w.samples.size(), 2u * 44100 * 2);
    EXPECT_EQ(streams, 1) << "the other application's stream alone is followed";
    // Both tones are measured in the same recording, so the ratio below does not depend on the
    // overall level: our own tone must be under a hundredth of the other, 40 dB down.
    const double heard = ToneAmplitude(w, 0, 1000), ours = ToneAmplitude(w, 0, 440);
    EXPECT_GT(heard, 8000) << "the other application is recorded";
    EXPECT_LT(ours, heard / 100) << "our own tone is left out";
    EXPECT_EQ(g_RecordWindowID, 0u);

    // A second run takes the capture over; the first one's end leaves it.
    tagAudioInputDev dev;
    dev.id = kInternalAudioAll;
    CSoundInput first, second;
    ASSERT_EQ(first.SelectDevice(dev), 1);
    ASSERT_EQ(second.SelectDevice(dev), 1);
    ASSERT_EQ(first.Start(nullptr, CSoundInput::kKindMonitor, 44100, 2, 16, 128000, 1.0), 1);
    ASSERT_EQ(second.Start(nullptr, CSoundInput::kKindMonitor, 44100, 2, 16, 128000, 1.0), 1);
    first.Stop();
    ASSERT_NE(RunningInternalAudio(), nullptr);
    // The capture remembers which input started it last. Stopping the first input finds another
    // owner and must leave the capture running; only the second one's Stop ends it.
    EXPECT_EQ(RunningInternalAudio()->owner(), &second);
    second.Stop();
    EXPECT_EQ(RunningInternalAudio(), nullptr);
}

TEST_F(SoundInputTest, OneApplicationAloneIsRecordedAlsoWhenItStartsLate)
{
    if (access("/usr/bin/pulseaudio", X_OK) != 0 || access("/usr/bin/Xvfb", X_OK) != 0)
        GTEST_SKIP() << "no PulseAudio or Xvfb";
    PulseServer server(m_Dir.Dir());
    ASSERT_TRUE(server.Up());
    zemtest::Xvfb x;
    ASSERT_FALSE(x.Display().empty());
    // Set before the clients are started, so they inherit it and open their windows on the same
    // display that the window list reads.
    setenv("DISPLAY", x.Display().c_str(), 1);
    {
        const auto names = [] {
            std::vector<std::string> out;
            for (const auto& e : CSoundInput::GetDeviceList()) out.emplace_back(e.name);
            return out;
        }();
        // Checked first because the index of the second last name would wrap around on a shorter
        // list. The two internal entries come after all real devices.
        ASSERT_GE(names.size(), 2u);
        EXPECT_EQ(names[names.size() - 2], "内部音声");
        EXPECT_EQ(names.back(), "内部音声 (指定アプリのみ)");
    }
    // The chosen application begins its tone after the recording began;
    // the other plays all along.
    ToneClient chosen(700, 3500, 5000);
    ToneClient other(1300, 0, 9000);
    ASSERT_NE(chosen.Window(), 0u);
    ASSERT_NE(other.Window(), 0u);
    uint32_t window = 0;
    for (const auto& e : MakeWindowList())
        if (std::string(e.name) == "tone 700 Hz") window = e.window;
    ASSERT_EQ(window, chosen.Window()) << "the window list offers the application's window";

    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the null sink settles

    // The choice has to be made before the recording starts. It is used up by that recording, so
    // the next one below sets it anew.
    g_RecordWindowID = window;
    int32_t streams = 0;
    const WavData w = RecordInternal(m_Dir / "app.wav", kInternalAudioApp, 4, &streams);
    EXPECT_EQ(g_RecordWindowID, 0u) << "the choice ends with the capture";
    ASSERT_GT(w.samples.size(), 3u * 44100 * 2);
    EXPECT_EQ(streams, 1);
    const double chosenLevel = ToneAmplitude(w, 1, 700), otherLevel = ToneAmplitude(w, 1, 1300);
    EXPECT_GT(chosenLevel, 8000) << "the chosen application is recorded";
    EXPECT_LT(otherLevel, chosenLevel / 100) << "the other one is not";

    // A window that is gone (no process known) records silence.
    g_RecordWindowID = 0x7fffffff;
    const WavData none = RecordInternal(m_Dir / "gone.wav", kInternalAudioApp, 1, &streams);
    // Zero and not -1: the capture runs but has no stream to follow.
    EXPECT_EQ(streams, 0);
    // Silence is still written as samples, so the file must not be empty. The check also protects
    // the next step, as the iterators found in an empty range must not be read.
    ASSERT_FALSE(none.samples.empty());
    const auto [low, high] = std::minmax_element(none.samples.begin(), none.samples.end());
    EXPECT_EQ(*low, 0);
    EXPECT_EQ(*high, 0);
    // The virtual display ends with this test, so the variable must not lead later code to it.
    unsetenv("DISPLAY");
}
#endif

}  // namespace
