// Web audio: the blocks the sound thread hands over, turned into the web
// format (byte for byte against the media library's filter, converter and
// ZE-ADPCM coder), the "/wavdata.wav" replies (silence threshold, waiting,
// block numbering, the output off the web page) and the stream over
// loopback HTTP from a CSound playing to the web page.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "Adpcm.h"
#include "PlayerConfig.h"
#include "PlayerFakes.h"
#include "PlayerState.h"
#include "Sound.h"
#include "TestSupport.h"
#include "Wave.h"
#include "WebAudio.h"
#include "WebData.h"
#include "WebServer.h"
#include "http_client_support.h"
#include "player_test_support.h"

using namespace zemplayer;

namespace {

// Interleaved 16-bit PCM of a sine per channel (the right one at half level).
std::vector<uint8_t> Tone16(int frames, int rate, int channels, double hz, double level, int startFrame = 0)
{
    std::vector<uint8_t> pcm(static_cast<size_t>(frames * channels * 2));
    for (int i = 0; i < frames; i++) {
        for (int c = 0; c < channels; c++) {
            const double v = level / (c + 1) * std::sin(2 * M_PI * hz * (i + startFrame) / rate);
            const int16_t s = static_cast<int16_t>(std::lround(v * 32767));
            std::memcpy(&pcm[static_cast<size_t>((i * channels + c) * 2)], &s, 2);
        }
    }
    return pcm;
}

uint8_t Byte(const std::string& body, size_t i) { return static_cast<uint8_t>(body[i]); }
int Peak(const std::string& body, int which) { return Byte(body, 2 + which * 2) | Byte(body, 3 + which * 2) << 8; }
std::string Data(const std::string& body) { return body.substr(CWebAudio::kHeaderBytes); }
std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// The web format's path through the media library, composed by hand: a
// 41-tap low-pass at half the web rate when down-sampling, the converter to
// 16 bits, and one ZE-ADPCM coder carried over the blocks.
class ReferencePath {
public:
    ReferencePath(int srcRate, int srcChannels, int srcBits, int webRate, int webChannels, bool adpcm)
        : m_WebChannels(webChannels), m_Adpcm(adpcm)
    {
        if (webRate < srcRate) m_Filter = m_Wave.SetFilter(srcChannels, srcRate, srcBits, webRate / 2, -1.0, 20);
        m_Convert = m_Wave.SetConvert(srcChannels, srcRate, srcBits, webChannels, webRate, 16);
    }
    ~ReferencePath()
    {
        if (m_Filter) m_Wave.DelFilter(m_Filter);
        m_Wave.DelConvert(m_Convert);
    }
    // Returns the 16-bit PCM; `coded` gets the block as sent.
    std::vector<uint8_t> Run(std::vector<uint8_t> in, std::string* coded)
    {
        if (m_Filter) m_Wave.Filter(m_Filter, in.data(), in.data(), static_cast<int32_t>(in.size()));
        std::vector<uint8_t> out(in.size() * 8 + 64);
        out.resize(static_cast<size_t>(m_Wave.Convert(m_Convert, in.data(), out.data(),
                                                      static_cast<int32_t>(in.size()))));
        if (m_Adpcm) {
            std::vector<uint8_t> block(out.size() / 4 + 8);
            block.resize(static_cast<size_t>(m_Coder.Encode(out.data(), static_cast<int>(out.size()), m_WebChannels,
                                                            block.data())));
            *coded = Bytes(block);
        } else {
            *coded = Bytes(out);
        }
        return out;
    }

private:
    CWave m_Wave;
    CAdpcm m_Coder;
    tagFilterPara* m_Filter = nullptr;
    tagConvertPara* m_Convert = nullptr;
    int m_WebChannels;
    bool m_Adpcm;
};

int PeakOfChannel(const std::vector<uint8_t>& pcm, int channels, int channel)
{
    int peak = 0;
    for (size_t i = static_cast<size_t>(channel) * 2; i + 1 < pcm.size(); i += static_cast<size_t>(channels) * 2) {
        int16_t s;
        std::memcpy(&s, &pcm[i], 2);
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    }
    return peak;
}

class WebAudioBlocks : public testing::Test {
protected:
    void SetUp() override { PlayerState().m_WebAudioRunning = 1; }
    void TearDown() override { PlayerState().m_WebAudioRunning = 0; }
    void Put(const std::vector<uint8_t>& pcm, int rate, int channels, int bits)
    {
        ASSERT_TRUE(m_Audio.PutSound(pcm.data(), static_cast<int32_t>(pcm.size()), rate, channels, bits));
    }
    CWebAudio m_Audio;
};

TEST(WebAudioFormat, SettingsByteGivesRateChannelsAndCoding)
{
    struct Case {
        uint8_t settings;
        int rateIndex, rate, channels, adpcm;
    } cases[] = {
        {0x81, 1, 44100, 2, 1}, {0x43, 3, 22050, 1, 0}, {0x00, 0, 48000, 2, 0}, {0x05, 5, 8000, 2, 0},
        {0xC2, 2, 32000, 1, 1}, {0x06, 0, 48000, 2, 0}, {0x47, 0, 48000, 1, 0}, {0x84, 4, 11025, 2, 1},
    };
    CWebAudio audio;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        audio.SetAudioParam(c.settings);
        EXPECT_EQ(PlayerState().m_WebAudioFormat.rateIndex, c.rateIndex);
        EXPECT_EQ(PlayerState().m_WebAudioFormat.rate, c.rate);
        EXPECT_EQ(PlayerState().m_WebAudioFormat.channels, c.channels);
        EXPECT_EQ(PlayerState().m_WebAudioFormat.bits, 16);
        EXPECT_EQ(PlayerState().m_WebAudioFormat.adpcm, c.adpcm);
    }
}

TEST_F(WebAudioBlocks, SameFormatGoesOutAsItCameWithItsPeaks)
{
    m_Audio.SetAudioParam(0x01);  // 44100 Hz stereo PCM
    std::vector<uint8_t> pcm = Tone16(441, 44100, 2, 1000.0, 0.5);
    // The most negative sample counts as 32768.
    pcm[2] = 0x00;
    pcm[3] = 0x80;
    Put(pcm, 44100, 2, 16);
    const std::string body = m_Audio.Reply("D=0");
    ASSERT_EQ(body.size(), 6 + pcm.size());
    EXPECT_EQ(Byte(body, 0), 1);
    EXPECT_EQ(Byte(body, 1), 0x01);
    EXPECT_EQ(Peak(body, 0), PeakOfChannel(pcm, 2, 0));
    EXPECT_EQ(Peak(body, 1), 32768);
    EXPECT_EQ(Data(body), Bytes(pcm));
}

TEST_F(WebAudioBlocks, BlocksMatchTheMediaLibrarysPath)
{
    struct Case {
        const char* name;
        uint8_t settings;
        int srcRate, srcChannels;
        uint8_t flags;
    } cases[] = {
        {"48 kHz to 44.1 kHz ZE-ADPCM", 0x81, 48000, 2, 0x81},
        {"44.1 kHz stereo to 22.05 kHz mono PCM", 0x43, 44100, 2, 0x43},
        {"22.05 kHz mono up to 48 kHz stereo ZE-ADPCM", 0x80, 22050, 1, 0x80},
        {"44.1 kHz mono to 44.1 kHz stereo PCM", 0x01, 44100, 1, 0x01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWebAudio audio;
        audio.SetAudioParam(c.settings);
        const int webRate = CWebAudio::RateOfIndex(c.settings & 7);
        const int webChannels = (c.settings & 0x40) ? 1 : 2;
        ReferencePath reference(c.srcRate, c.srcChannels, 16, webRate, webChannels, (c.settings & 0x80) != 0);
        // Blocks of uneven length: the filter, the converter's position and
        // the coder's state carry from block to block.
        const int frames[] = {1024, 999, 1500, 1024};
        int at = 0;
        for (int n : frames) {
            const std::vector<uint8_t> pcm = Tone16(n, c.srcRate, c.srcChannels, 1000.0, 0.7, at);
            at += n;
            std::string coded;
            const std::vector<uint8_t> web = reference.Run(pcm, &coded);
            ASSERT_TRUE(audio.PutSound(pcm.data(), static_cast<int32_t>(pcm.size()), c.srcRate, c.srcChannels, 16));
            const std::string body = audio.Reply(nullptr);
            ASSERT_GT(body.size(), 6u);
            EXPECT_EQ(Byte(body, 1), c.flags);
            EXPECT_EQ(Peak(body, 0), PeakOfChannel(web, webChannels, 0));
            EXPECT_EQ(Peak(body, 1), PeakOfChannel(web, webChannels, webChannels - 1));
            if (webChannels == 1) {
                EXPECT_EQ(Peak(body, 0), Peak(body, 1));
            }
            if (c.settings & 0x80) {
                EXPECT_EQ(coded.size(), web.size() / 4 + 4 * static_cast<size_t>(webChannels));
            }
            EXPECT_EQ(Data(body), coded);
        }
    }
}

TEST_F(WebAudioBlocks, RepliesFollowTheQueryTheBlockAndTheOutput)
{
    m_Audio.SetAudioParam(0x03);  // 22050 Hz stereo PCM: rate index 3
    EXPECT_EQ(m_Audio.Reply(nullptr), std::string("\x00\x03", 2)) << "no block yet";
    const std::vector<uint8_t> loud = Tone16(220, 22050, 2, 1000.0, 0.6);
    Put(loud, 22050, 2, 16);
    const int left = PeakOfChannel(loud, 2, 0);
    const int right = PeakOfChannel(loud, 2, 1);
    ASSERT_GT(left, 16384);
    ASSERT_LT(left, 22937);
    ASSERT_LT(right, 16384);

    struct Case {
        const char* query;
        bool silent;
    } cases[] = {
        {nullptr, false},
        {"D=0", false},
        {"D=", false},  // no value: threshold 0, no wait
        {"X=1&D=2&Y=3", false},
        {"D=25600", true},           // 100 %: no peak is above 32768
        {"D=99999999999", true},     // a percent beyond 100 counts as 100
        {"D=-7", false},             // below 0 counts as 0
        {"D=12800", false},          // 50 %: threshold 16384, the left peak is above
        {"D=12800&D=25600", false},  // the first key counts
        {"D=17920", true},           // 70 %: 22937, neither peak above
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query ? c.query : "(none)");
        const std::string body = m_Audio.Reply(c.query);
        ASSERT_GE(body.size(), 6u);
        EXPECT_EQ(Byte(body, 0), 1);
        EXPECT_EQ(Byte(body, 1), c.silent ? 0x23 : 0x03);
        EXPECT_EQ(Peak(body, 0), left);
        EXPECT_EQ(Peak(body, 1), right);
        EXPECT_EQ(body.size(), c.silent ? 6u : 6u + loud.size());
    }

    // The sound off the web page: at once, whatever the query names.
    PlayerState().m_WebAudioRunning = 0;
    EXPECT_EQ(m_Audio.Reply("D=1"), std::string("\x00\x13", 2));
    PlayerState().m_WebAudioRunning = 1;
    // A change of the settings drops the block.
    m_Audio.SetAudioParam(0x81);
    EXPECT_EQ(m_Audio.Reply(nullptr), std::string("\x00\x01", 2));
}

TEST_F(WebAudioBlocks, ARequestNamingTheCurrentBlockWaitsForTheNext)
{
    m_Audio.SetAudioParam(0x01);
    const std::vector<uint8_t> pcm = Tone16(100, 44100, 2, 1000.0, 0.5);
    Put(pcm, 44100, 2, 16);
    // Nothing new comes: {0, rate index} after the wait.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_Audio.Reply("D=1"), std::string("\x00\x01", 2));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(CWebAudio::kWaitMs - 50));

    // A block that comes meanwhile (or before the wait began) answers it.
    auto waiting = std::async(std::launch::async, [&] { return m_Audio.Reply("D=1"); });
    Put(pcm, 44100, 2, 16);
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const std::string body = waiting.get();
    ASSERT_EQ(body.size(), 6 + pcm.size());
    EXPECT_EQ(Byte(body, 0), 2);
}

TEST_F(WebAudioBlocks, BlockNumbersRunFromOneTo255AndStartAgainAtOne)
{
    m_Audio.SetAudioParam(0x01);
    const std::vector<uint8_t> pcm = Tone16(8, 44100, 2, 1000.0, 0.5);
    for (int i = 1; i <= 300; i++) {
        Put(pcm, 44100, 2, 16);
        const int expected = (i - 1) % 255 + 1;
        ASSERT_EQ(Byte(m_Audio.Reply(nullptr), 0), expected) << "block " << i;
    }
    // A block shorter than one frame has no peaks.
    const uint8_t half[2] = {0xFF, 0x7F};
    ASSERT_TRUE(m_Audio.PutSound(half, 2, 44100, 2, 16));
    const std::string body = m_Audio.Reply(nullptr);
    EXPECT_EQ(Peak(body, 0), 0);
    EXPECT_EQ(Peak(body, 1), 0);
}

// At a quarter of the speed the sound thread hands over blocks of many
// seconds, and 8 kHz 8-bit mono up-sampled to 48 kHz stereo 16-bit grows
// 24 times: every byte of it reaches the page.
TEST_F(WebAudioBlocks, LongBlocksUpSampledReachThePageWhole)
{
    m_Audio.SetAudioParam(0x00);         // 48000 Hz stereo PCM
    const int frames = 16 * 196607 / 8;  // a slow block of the 8-bit mono source
    std::vector<uint8_t> pcm(static_cast<size_t>(frames));
    for (int i = 0; i < frames; i++) pcm[static_cast<size_t>(i)] = static_cast<uint8_t>(128 + 100 * std::sin(i * 0.3));
    for (int round = 0; round < 2; round++) {
        Put(pcm, 8000, 1, 8);
        const std::string body = m_Audio.Reply(nullptr);
        const size_t outFrames = (body.size() - 6) / 4;
        EXPECT_NEAR(static_cast<double>(outFrames), frames * 6.0, 6.0);
        EXPECT_EQ(Peak(body, 0), Peak(body, 1));
        EXPECT_GT(Peak(body, 0), 25000);
    }
}

// ---- over loopback HTTP --------------------------------------------------

class WebAudioHttp : public testing::Test {
protected:
    void SetUp() override
    {
        m_App.Install();
        ASSERT_EQ(LoadWebData(ZEM_PLAYER_BUILT_RESOURCES), kWebDataCount);
        PlayerState().m_WebRemoteOn = 0;
        PlayerState().m_WebAudioOn = 1;
        m_Web.SetAudioParam(0x81);
        ASSERT_TRUE(m_Web.Start(0, 16));
    }
    void TearDown() override
    {
        m_Web.Stop();
        PlayerState().m_WebAudioOn = 0;
        PlayerState().m_WebAudioRunning = 0;
    }
    std::string Get(const std::string& target)
    {
        httptest::CRawClient client(m_Web.GetPort());
        EXPECT_TRUE(client.Ok());
        client.Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        return client.ReadReply();
    }

    ScopedPlayerHome m_Home;
    CQue m_Que;
    FakeAppDelegate m_App{&m_Que};
    CWebServer m_Web{&m_App, &m_App.m_Engine, &m_Que, nullptr};
};

TEST_F(WebAudioHttp, TheSoundOutputOnTheWebPageStreamsItsBlocks)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    CSound sound;
    tagAudioDev web{kWebAudioDeviceId, {}};
    std::snprintf(web.m_Name, sizeof(web.m_Name), "%s", kWebAudioDeviceName);
    ASSERT_EQ(sound.SelectDevice(&web), 0);
    EXPECT_EQ(httptest::BodyOf(Get("/wavdata.wav?D=0")), std::string("\x00\x11", 2)) << "not open yet";

    ASSERT_EQ(sound.Open(2, 44100, 16), 1);
    const std::vector<uint8_t> pcm = Tone16(4410, 44100, 2, 1000.0, 0.5);
    sound.Write(pcm.data(), static_cast<int32_t>(pcm.size()));
    const std::string reply = Get("/wavdata.wav?D=0");
    EXPECT_EQ(httptest::StatusOf(reply), 200);
    EXPECT_EQ(httptest::HeaderOf(reply, "Content-Type"), "audio/x-wav");
    EXPECT_EQ(httptest::HeaderOf(reply, "Expires"), "");
    EXPECT_NE(httptest::HeaderOf(reply, "Last-Modified"), "");
    std::string body = httptest::BodyOf(reply);
    ASSERT_EQ(body.size(), 6 + pcm.size() / 4 + 8);
    EXPECT_EQ(Byte(body, 0), 1);
    EXPECT_EQ(Byte(body, 1), 0x81);
    // The coded block decodes to the tone it came from (ZE-ADPCM is lossy).
    CAdpcm decoder;
    std::vector<int16_t> decoded(pcm.size() / 2);
    ASSERT_EQ(decoder.Decode(body.data() + 6, static_cast<int>(body.size() - 6), 2, decoded.data()),
              static_cast<int>(pcm.size()));
    EXPECT_NEAR(decoded[2 * 100], 16384 * std::sin(2 * M_PI * 1000.0 * 100 / 44100), 2000);

    // A request naming the current block waits, then hears nothing new.
    EXPECT_EQ(httptest::BodyOf(Get("/wavdata.wav?D=1")), std::string("\x00\x01", 2));
    // Set back to a loudspeaker: the page hears that at once.
    sound.Close();
    EXPECT_EQ(httptest::BodyOf(Get("/wavdata.wav?D=1")), std::string("\x00\x11", 2));
    // Without web audio the path is unknown.
    PlayerState().m_WebAudioOn = 0;
    PlayerState().m_WebRemoteOn = 1;
    EXPECT_EQ(httptest::StatusOf(Get("/wavdata.wav")), 404);
    PlayerState().m_WebRemoteOn = 0;
}

}  // namespace

namespace {

// The listening page decodes the blocks the server sends exactly as the
// player's ZE-ADPCM decoder does, over loud and quiet passages (the step
// wraps and clamps as the coder's does).
TEST_F(WebAudioBlocks, ThePagesDecoderEqualsTheCoders)
{
    if (std::system("command -v node > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is missing";
    zemtest::TempDir dir;
    std::string blocks;
    std::vector<int16_t> expected;
    for (const uint8_t settings : {uint8_t{0x81}, uint8_t{0xC1}}) {
        m_Audio.SetAudioParam(settings);
        const int channels = (settings & 0x40) ? 1 : 2;
        for (int b = 0; b < 6; b++) {
            std::vector<uint8_t> pcm = Tone16(2000, 44100, 2, 300.0 * (b + 1), b % 2 ? 1.0 : 0.02, b * 2000);
            // A full-scale square burst drives the step to its limits.
            for (size_t i = 0; b == 3 && i < pcm.size(); i += 2) pcm[i + 1] = (i / 64) % 2 ? 0x80 : 0x7F;
            Put(pcm, 44100, 2, 16);
            const std::string body = m_Audio.Reply(nullptr);
            ASSERT_GT(body.size(), 6u);
            const std::string data = Data(body);
            const uint32_t header[2] = {static_cast<uint32_t>(channels), static_cast<uint32_t>(data.size())};
            blocks.append(reinterpret_cast<const char*>(header), sizeof header);
            blocks += data;
            CAdpcm decoder;
            std::vector<int16_t> samples((data.size() - 4 * static_cast<size_t>(channels)) * 2);
            decoder.Decode(data.data(), static_cast<int>(data.size()), channels, samples.data());
            expected.insert(expected.end(), samples.begin(), samples.end());
        }
    }
    {
        std::ofstream out(dir / "blocks.bin", std::ios::binary);
        out << blocks;
    }
    const std::string command = std::string("timeout 60 node '") + ZEM_PLAYER_TEST_TOOLS + "/page_zeadpcm.js' '" +
                                ZEM_PLAYER_BUILT_RESOURCES + "/WebData/index.html' '" + (dir / "blocks.bin") + "' '" +
                                (dir / "decoded.bin") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<uint8_t> decoded = zemtest::ReadFileBytes(dir / "decoded.bin");
    ASSERT_EQ(decoded.size(), expected.size() * 2);
    EXPECT_EQ(std::memcmp(decoded.data(), expected.data(), decoded.size()), 0);
}

}  // namespace
