// The sound input's chain: sample conversion, channel reduction, low-pass
// and rate conversion, volume, the WAV and M4A writers and the level meter,
// fed by a test source; and SDL's disk driver as a real capture device.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "AudioIn.h"
#include "TestSupport.h"
#include "Wave.h"
#include "avf_test_support.h"
#include "sound_input_support.h"

namespace {

using zemtest::TempDir;

struct WavData {
    int32_t channels = 0, rate = 0, bits = 0;
    std::vector<int32_t> samples;  // 8-bit as b - 128
};

WavData ReadWav(const std::string& path)
{
    WavData w;
    CWave wave;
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
    int crossings = 0;
    int64_t first = -1, last = -1;
    const int64_t frames = static_cast<int64_t>(w.samples.size()) / w.channels;
    for (int64_t f = 1; f < frames; ++f) {
        const int32_t a = w.samples[static_cast<size_t>((f - 1) * w.channels + channel)];
        const int32_t b = w.samples[static_cast<size_t>(f * w.channels + channel)];
        if (a < 0 && b >= 0) {
            if (first < 0) first = f;
            last = f;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    return (crossings - 1) * static_cast<double>(w.rate) / static_cast<double>(last - first);
}

TEST(SoundInputSamples, FloatsAreClippedBeforeScaling)
{
    const struct {
        float in;
        int16_t out;
    } rows[] = {{1.0f, 32767},   {-1.0f, -32767}, {1.5f, 32767},  {-1.5f, -32767},  {0.5f, 16383},
                {-0.5f, -16383}, {0.0f, 0},       {1e30f, 32767}, {-1e30f, -32767}, {NAN, 0}};
    for (const auto& r : rows) EXPECT_EQ(CSoundInput::FloatToPcm16(r.in), r.out) << r.in;
}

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
    EXPECT_NEAR(peak, 64, 4) << "half scale in 8 bits";
}

TEST_F(SoundInputTest, SameFormatSixteenBitIsWrittenUnprocessed)
{
    // Six channels: only the first two reach the file.
    auto signal = [](int64_t f, int32_t c) { return c == 0 ? 0.25f : c == 1 ? -0.5f : (f % 2 ? 1.0f : -1.0f); };
    TestSoundInput in(44100, 6, signal);
    in.m_TotalFrames = 4410;
    const std::string path = m_Dir / "six.wav";
    ASSERT_EQ(in.SelectDevice(m_Dev), 1);
    ASSERT_EQ(in.Start(path.c_str(), CSoundInput::kKindWav, 44100, 2, 16, 0, 1.0), 1);
    EXPECT_FALSE(in.HasProcessor());
    ASSERT_EQ(in.Stop(), 1);
    const WavData w = ReadWav(path);
    ASSERT_EQ(w.channels, 2);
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
    in.m_TotalFrames = 48000 * 4;
    const std::string path = m_Dir / "tone.m4a";
    ASSERT_EQ(in.SelectDevice(m_Dev), 1);
    ASSERT_EQ(in.Start(path.c_str(), CSoundInput::kKindM4A, 44100, 2, 16, 96000, 1.0), 1);
    ASSERT_EQ(in.Stop(), 1);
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
    ASSERT_EQ(in.Start(nullptr, CSoundInput::kKindMonitor, 44100, 2, 16, 128000, 1.0), 1);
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
    EXPECT_GT(mono.GetLevelL(), 45);
    EXPECT_LT(mono.GetLevelL(), 51);
    mono.Stop();
}

TEST_F(SoundInputTest, UnwritableFileOrDeadDeviceLeavesNothing)
{
    TestSoundInput noFolder(44100, 2, Sine(440, 44100, 0.5));
    ASSERT_EQ(noFolder.SelectDevice(m_Dev), 1);
    EXPECT_EQ(noFolder.Start((m_Dir / "missing/x.wav").c_str(), CSoundInput::kKindWav, 44100, 2, 16, 0, 1.0), 0);

    for (int32_t kind : {CSoundInput::kKindWav, CSoundInput::kKindM4A}) {
        TestSoundInput dead(44100, 2, Sine(440, 44100, 0.5));
        dead.m_FailStart = true;
        const std::string path = m_Dir / ("dead" + std::to_string(kind));
        ASSERT_EQ(dead.SelectDevice(m_Dev), 1);
        EXPECT_EQ(dead.Start(path.c_str(), kind, 44100, 2, 16, 96000, 1.0), 0);
        EXPECT_FALSE(zemtest::FileExists(path)) << kind;
    }
}

// SDL's disk driver reads the capture "device" from a file of raw frames
// in the format asked for: 48 kHz stereo floats here.
TEST_F(SoundInputTest, DiskDriverCaptureRecordsTheTone)
{
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    if (!driver || std::string(driver) != "disk") GTEST_SKIP() << "needs SDL_AUDIODRIVER=disk";
    std::vector<float> raw(48000 * 2 * 3);
    for (size_t f = 0; f < raw.size() / 2; ++f)
        raw[2 * f] = raw[2 * f + 1] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000.0 * f / 48000.0));
    const std::string in = m_Dir / "in.raw";
    ASSERT_TRUE(zemtest::WriteFileBytes(in, std::vector<uint8_t>(reinterpret_cast<uint8_t*>(raw.data()),
                                                                 reinterpret_cast<uint8_t*>(raw.data()) +
                                                                     raw.size() * sizeof(float))));
    setenv("SDL_DISKAUDIOFILEIN", in.c_str(), 1);
    setenv("SDL_DISKAUDIOFILE", (m_Dir / "out.raw").c_str(), 1);

    const std::vector<tagAudioInputDev> devices = CSoundInput::GetDeviceList();
    ASSERT_FALSE(devices.empty());
    CSoundInput input;
    ASSERT_EQ(input.SelectDevice(devices[0]), 1);
    const std::string path = m_Dir / "disk.wav";
    ASSERT_EQ(input.Start(path.c_str(), CSoundInput::kKindWav, 22050, 1, 8, 0, 1.0), 1);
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

// A sound server of the test's own with one null sink: what is played into
// it is what its monitor (the computer's own sound) delivers.
class PulseServer {
public:
    explicit PulseServer(const std::string& dir) : m_Dir(dir)
    {
        setenv("PULSE_RUNTIME_PATH", (dir + "/run").c_str(), 1);
        setenv("PULSE_STATE_PATH", (dir + "/state").c_str(), 1);
        setenv("HOME", dir.c_str(), 1);
        m_Socket = dir + "/native";
        const int rc = zemtest::RunTool({"/usr/bin/pulseaudio", "-D", "-n", "--exit-idle-time=-1", "--disallow-exit",
                                         "--use-pid-file=yes", "--load=module-null-sink sink_name=zt",
                                         "--load=module-native-protocol-unix auth-anonymous=1 socket=" + m_Socket});
        m_Up = rc == 0;
        setenv("PULSE_SERVER", ("unix:" + m_Socket).c_str(), 1);
    }
    ~PulseServer()
    {
        zemtest::RunTool({"/usr/bin/pulseaudio", "--kill"});
        // The daemon goes before its folder does.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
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

bool HasInternalEntry()
{
    for (const auto& d : CSoundInput::GetDeviceList())
        if (d.id == kInternalAudioAll) return true;
    return false;
}

TEST_F(SoundInputTest, InternalAudioRecordsWhatIsPlayedIntoTheSink)
{
    if (access("/usr/bin/pulseaudio", X_OK) != 0 || access("/usr/bin/paplay", X_OK) != 0)
        GTEST_SKIP() << "no PulseAudio";
    setenv("PULSE_SERVER", ("unix:" + (m_Dir / "none")).c_str(), 1);
    EXPECT_FALSE(HasInternalEntry()) << "no server, no internal entry";

    PulseServer server(m_Dir.Dir());
    ASSERT_TRUE(server.Up());
    ASSERT_TRUE(HasInternalEntry());
    // Two seconds of a 1 kHz tone.
    const std::string tone = m_Dir / "tone.wav";
    {
        CWave w;
        std::string p = tone;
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
    EXPECT_EQ(zemtest::RunTool({"/usr/bin/paplay", "--server=unix:" + server.Socket(), tone}), 0);
    ASSERT_EQ(input.Stop(), 1);
    const WavData w = ReadWav(path);
    EXPECT_EQ(w.rate, 44100);
    EXPECT_EQ(w.channels, 2);
    ASSERT_GT(w.samples.size(), 44100u);
    int32_t peak = 0;
    for (int32_t s : w.samples) peak = std::max(peak, std::abs(s));
    EXPECT_GT(peak, 8000) << "the tone was captured";
    EXPECT_NEAR(ZeroCrossingHz(w, 0), 1000.0, 50.0);
}

}  // namespace
