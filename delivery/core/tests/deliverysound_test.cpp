// Live sound channels over loopback: blocks in the web-audio format, the
// waiting replies, the silence flag, the remote channel's own format and
// inputs the encoder must refuse or size for.
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Adpcm.h"
#include "DeliveryServer.h"
#include "DeliveryState.h"
#include "ServerGlue.h"
#include "delivery_test_support.h"
#include "http_client_support.h"

using namespace screnvo;

using deliverytest::DeliveryServerTest;
using httptest::BodyOf;
using httptest::HeaderOf;
using httptest::StatusOf;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kBlock44 = 17640;  // 100 ms of 44.1 kHz stereo 16-bit

// `frames` frames of a sine on every channel, as little-endian PCM of the
// depth (8-bit unsigned, the others signed), starting at frame `first`.
std::vector<uint8_t> Sine(int rate, int channels, int bits, double hz, double amplitude, int frames, int first = 0)
{
    const int bytes = bits / 8;
    std::vector<uint8_t> out(static_cast<size_t>(frames) * channels * bytes);
    const double scale = std::ldexp(1.0, bits - 16);
    for (int f = 0; f < frames; f++) {
        const double v = amplitude * std::sin(2 * kPi * hz * (first + f) / rate) * scale;
        for (int c = 0; c < channels; c++) {
            int64_t s = std::llround(v);
            if (bits == 8) s += 128;
            uint8_t* p = out.data() + (static_cast<size_t>(f) * channels + c) * bytes;
            for (int b = 0; b < bytes; b++) p[b] = static_cast<uint8_t>(static_cast<uint64_t>(s) >> (8 * b));
        }
    }
    return out;
}

struct Block {
    int number = -1;
    int flags = -1;
    int left = 0;
    int right = 0;
    std::string data;
    size_t size = 0;
};

Block Parse(const std::string& body)
{
    Block b;
    b.size = body.size();
    if (body.size() < 2) return b;
    const auto u8 = [&body](size_t i) { return static_cast<int>(static_cast<uint8_t>(body[i])); };
    b.number = u8(0);
    b.flags = u8(1);
    if (body.size() >= 6) {
        b.left = u8(2) | u8(3) << 8;
        b.right = u8(4) | u8(5) << 8;
        b.data = body.substr(6);
    }
    return b;
}

std::vector<int16_t> Samples(const std::string& data)
{
    std::vector<int16_t> s(data.size() / 2);
    std::memcpy(s.data(), data.data(), s.size() * 2);
    return s;
}

// Power of one frequency in mono samples (Goertzel).
double PowerAt(const std::vector<int16_t>& s, double hz, double rate)
{
    const double k = 2 * std::cos(2 * kPi * hz / rate);
    double a = 0, b = 0;
    for (int16_t x : s) {
        const double n = x + k * a - b;
        b = a;
        a = n;
    }
    return a * a + b * b - k * a * b;
}

class SoundChannelTest : public DeliveryServerTest {
protected:
    // Starts a remote control with a capture that always starts; its id,
    // the key to its sound ("/remote.wav?U=ID").
    uint64_t StartRemote()
    {
        m_Setting.useremote = 1;
        m_Links.remoteCapStart = [] { return true; };
        DeliveryServer_SetLinks(m_Links);
        DeliveryServer_ApplySetting();  // as the settings dialog's OK
        const std::string json = BodyOf(Get("/remote?U=0&D=start:8225"));
        const size_t at = json.find("\"userid\"");
        if (at == std::string::npos) return 0;
        const size_t digits = json.find_first_of("0123456789", at);
        return digits == std::string::npos ? 0 : std::stoull(json.substr(digits));
    }
    void UseFormat(uint32_t rateIndex, bool mono, bool adpcm)
    {
        m_Setting.audiofreqtype = rateIndex;
        m_Setting.audiomono = mono ? 1 : 0;
        m_Setting.audioadpcm = adpcm ? 1 : 0;
    }
    Block Fetch(const std::string& target)
    {
        const std::string reply = Get(target);
        EXPECT_EQ(StatusOf(reply), 200) << target;
        EXPECT_EQ(HeaderOf(reply, "Content-Type"), "audio/x-wav");
        EXPECT_FALSE(HeaderOf(reply, "Last-Modified").empty());
        return Parse(BodyOf(reply));
    }
    // `blocks` blocks of a 44.1 kHz stereo sine to a source, one piece each.
    void Feed(int source, int blocks, double amplitude, double hz = 1000)
    {
        for (int i = 0; i < blocks; i++) {
            const std::vector<uint8_t> pcm = Sine(44100, 2, 16, hz, amplitude, kBlock44 / 4, m_Fed);
            m_Fed += kBlock44 / 4;
            DeliveryServer_PutSound(source, pcm.data(), static_cast<int>(pcm.size()), 44100, 2, 16);
        }
    }
    int m_Fed = 0;
};

}  // namespace

TEST_F(SoundChannelTest, StereoInputBecomesMonoBlocksAtTheWebRate)
{
    UseFormat(3, true, false);
    ASSERT_TRUE(StartServer());
    Feed(1, 5, 16000);
    const Block b = Fetch("/screenrec.wav");
    EXPECT_EQ(b.number, 6);  // 1 after the start, then one per 100 ms
    EXPECT_EQ(b.flags, 0x43);
    EXPECT_NEAR(static_cast<double>(b.data.size()), 4410.0, 8.0);  // 2,205 samples
    EXPECT_NEAR(b.left, 16000, 800);
    EXPECT_EQ(b.right, 0);
    const std::vector<int16_t> s = Samples(b.data);
    EXPECT_GT(PowerAt(s, 1000, 22050), 1000 * PowerAt(s, 3000, 22050));
    EXPECT_GT(PowerAt(s, 1000, 22050), 1000 * PowerAt(s, 250, 22050));
    // The other channels have no block yet.
    for (const char* path : {"/wavdata.wav", "/camera.wav"}) {
        const Block none = Fetch(path);
        EXPECT_EQ(none.size, 2u) << path;
        EXPECT_EQ(none.number, 0);
        EXPECT_EQ(none.flags, 0x13);
    }
}

TEST_F(SoundChannelTest, AdpcmBlocksDecodeToThePcmBlocks)
{
    std::string pcm[2];
    int flags[2] = {};
    for (int adpcm = 0; adpcm < 2; adpcm++) {
        UseFormat(3, true, adpcm == 1);
        ASSERT_TRUE(StartServer());
        m_Fed = 0;
        Feed(3, 1, 12000);
        const Block b = Fetch("/camera.wav");
        pcm[adpcm] = b.data;
        flags[adpcm] = b.flags;
        DeliveryServer_Stop();
    }
    EXPECT_EQ(flags[0], 0x43);
    EXPECT_EQ(flags[1], 0xC3);
    CAdpcm decoder;
    std::vector<int16_t> decoded((pcm[1].size() - 4) * 2 + 2);
    const int bytes = decoder.Decode(pcm[1].data(), static_cast<int>(pcm[1].size()), 1, decoded.data());
    const std::vector<int16_t> reference = Samples(pcm[0]);
    ASSERT_GT(bytes, 0);
    const size_t n = std::min(reference.size(), static_cast<size_t>(bytes) / 2);
    ASSERT_GT(n, reference.size() - 4);
    double signal = 0, noise = 0;
    for (size_t i = 0; i < n; i++) {
        signal += double(reference[i]) * reference[i];
        noise += double(reference[i] - decoded[i]) * (reference[i] - decoded[i]);
    }
    EXPECT_GE(10 * std::log10(signal / std::max(noise, 1.0)), 30.0);
}

TEST_F(SoundChannelTest, RequestsWaitForTheNextBlockAndMarkSilence)
{
    UseFormat(1, false, false);
    ASSERT_TRUE(StartServer());
    const auto server = DeliveryServer_Get();
    Feed(2, 4, 16000);
    ASSERT_EQ(server->GetSoundBlockNo(0), 5);
    const std::string query = "/wavdata.wav?D=" + std::to_string(5 + 256 * 3);

    // No new block within the wait: two bytes, "no new block".
    const auto start = std::chrono::steady_clock::now();
    Block b = Fetch(query);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
    EXPECT_EQ(b.size, 2u);
    EXPECT_EQ(b.number, 0);
    EXPECT_EQ(b.flags, 0x11);

    // Block 6 arrives during the wait: at or below 3 % (983) it is silent.
    struct Case {
        double amplitude;
        bool silent;
    };
    const Case cases[] = {{900, true}, {1200, false}};
    for (const Case& c : cases) {
        const int last = server->GetSoundBlockNo(0);
        auto reply = std::async(std::launch::async,
                                [&] { return Fetch("/wavdata.wav?D=" + std::to_string(last + 256 * 3)); });
        // The request is inside the server (its connection and its call
        // each hold the server) before the block comes.
        zemtest::WaitUntil([&] { return server->GetBusyRequests() >= 2; }, zemtest::kWaitLimit,
                           "the request waits for a block");
        Feed(2, 1, c.amplitude);
        b = reply.get();
        EXPECT_EQ(b.number, last + 1);
        EXPECT_EQ(b.flags, c.silent ? 0x21 : 0x01);
        EXPECT_EQ(b.size, c.silent ? 6u : 6u + kBlock44) << c.amplitude;
        EXPECT_LE(b.left, c.silent ? 983 : 32768);
    }
    // Without "D=" the newest block comes at once, threshold 0.
    b = Fetch("/wavdata.wav");
    EXPECT_EQ(b.flags, 0x01);
    EXPECT_EQ(b.size, 6u + kBlock44);
}

TEST_F(SoundChannelTest, DValuesThatAreNoNumberCountAsNone)
{
    UseFormat(1, false, false);
    ASSERT_TRUE(StartServer());
    Feed(2, 1, 500);
    // Read as 64-bit numbers these would have named a huge threshold
    // (silent) or waited; as no value they get the block at once.
    for (const char* d : {"", "?D=-1", "?D=25600x", "?D=99999999999999999999999", "?D=", "?D=+7", "?X=1"}) {
        const Block b = Fetch(std::string("/wavdata.wav") + d);
        EXPECT_EQ(b.number, 2) << d;
        EXPECT_EQ(b.flags, 0x01) << d;
        EXPECT_EQ(b.size, 6u + kBlock44) << d;
    }
    // A threshold beyond 24 bits keeps its 64-bit arithmetic: silent.
    const Block b = Fetch("/wavdata.wav?D=" + std::to_string((uint64_t{1} << 40) + 3));
    EXPECT_EQ(b.flags, 0x21);
}

TEST_F(SoundChannelTest, BlockNumbersRunFrom1To255AndAround)
{
    UseFormat(1, false, false);
    ASSERT_TRUE(StartServer());
    const auto server = DeliveryServer_Get();
    EXPECT_EQ(server->GetSoundBlockNo(1), 1);
    Feed(1, 254, 100);
    EXPECT_EQ(server->GetSoundBlockNo(1), 255);
    EXPECT_EQ(Fetch("/screenrec.wav").number, 255);
    Feed(1, 1, 100);
    EXPECT_EQ(server->GetSoundBlockNo(1), 1);
    EXPECT_EQ(Fetch("/screenrec.wav").number, 1);
}

TEST_F(SoundChannelTest, RemoteChannelCarriesTheCaptureFormat)
{
    UseFormat(3, false, false);
    ASSERT_TRUE(StartServer());
    const auto server = DeliveryServer_Get();
    const uint64_t id = StartRemote();
    ASSERT_NE(id, 0u);
    const std::string remote = "/remote.wav?U=" + std::to_string(id);
    struct Case {
        uint32_t channels;
        bool adpcm;
        int flags;
        size_t size;
    };
    const Case cases[] = {
        {1, true, 0xC1, 6 + 4410 / 2 + 4},
        {2, false, 0x01, 6 + kBlock44},
        {2, true, 0x81, 6 + kBlock44 / 4 + 8},
    };
    for (const Case& c : cases) {
        server->SetRemoteSoundFormat(c.channels, c.adpcm);
        Feed(4, 1, 16000);
        const Block b = Fetch(remote);
        EXPECT_EQ(b.flags, c.flags) << c.channels << c.adpcm;
        EXPECT_EQ(b.size, c.size) << c.channels << c.adpcm;
        if (c.channels == 1) {
            EXPECT_EQ(b.right, 0);
        }
    }
    // The capture's format changes while the channel runs: the blocks
    // follow it at once.
    server->SetRemoteSoundFormat(1, false);
    Feed(4, 1, 16000);
    EXPECT_EQ(Fetch(remote).size, 6u + kBlock44 / 2);
    // Its "no new block" reply after a wait carries the global rate index.
    const Block b = Fetch(remote + "&D=" + std::to_string(server->GetSoundBlockNo(3)));
    EXPECT_EQ(b.size, 2u);
    EXPECT_EQ(b.flags, 0x13);
}

TEST_F(SoundChannelTest, ApplyingSettingsEmptiesEveryChannel)
{
    UseFormat(1, false, false);
    ASSERT_TRUE(StartServer());
    const uint64_t id = StartRemote();
    ASSERT_NE(id, 0u);
    for (int source = 1; source <= 4; source++) Feed(source, 1, 8000);
    const std::string remote = "/remote.wav?U=" + std::to_string(id);
    const std::string paths[] = {"/wavdata.wav", "/screenrec.wav", "/camera.wav", remote};
    for (const std::string& path : paths) EXPECT_GT(Fetch(path).size, 6u) << path;
    UseFormat(5, true, true);
    DeliveryServer_ApplySetting();
    EXPECT_EQ(DeliveryState().webAudioFormat.rate, 8000u);
    for (const std::string& path : paths) {
        const Block b = Fetch(path);
        EXPECT_EQ(b.size, 2u) << path;
        EXPECT_EQ(b.flags, path == remote ? 0x11 : 0x15) << path;
    }
    // A stored rate index beyond the table counts as 48 kHz.
    UseFormat(7, false, false);
    DeliveryServer_ApplySetting();
    EXPECT_EQ(DeliveryState().webAudioFormat.rateIndex, 0u);
    EXPECT_EQ(DeliveryState().webAudioFormat.rate, 48000u);
}

TEST_F(SoundChannelTest, InputFormatsAreSizedForOrRefused)
{
    UseFormat(1, false, false);
    ASSERT_TRUE(StartServer());
    const auto server = DeliveryServer_Get();
    struct Case {
        int rate, channels, bits;
        bool block;
    };
    const Case cases[] = {
        {384000, 2, 32, true},  // 307,200 bytes a block: ten times the usual
        {48000, 1, 24, true},  {22050, 2, 8, true}, {44100, 6, 16, false},
        {44100, 2, 12, false}, {0, 2, 16, false},   {-44100, 2, 16, false},
    };
    for (const Case& c : cases) {
        const int before = server->GetSoundBlockNo(1);
        const int buffered = server->GetSoundBuffered(1);
        const int frames = c.rate > 0 ? c.rate / 5 : 1000;  // 200 ms
        const std::vector<uint8_t> pcm = c.bits % 8 == 0 && c.channels <= 2
                                             ? Sine(c.rate > 0 ? c.rate : 1, c.channels, c.bits, 1000, 16000, frames)
                                             : std::vector<uint8_t>(static_cast<size_t>(frames) * 12, 0x40);
        server->PutSound(1, pcm.data(), static_cast<int>(pcm.size()), c.rate, c.channels, c.bits);
        const int after = server->GetSoundBlockNo(1);
        EXPECT_EQ(after != before, c.block) << c.rate << "/" << c.channels << "/" << c.bits;
        if (c.block) {
            const Block b = Fetch("/screenrec.wav");
            EXPECT_NEAR(static_cast<double>(b.data.size()), 17640.0, 16.0) << c.rate;
            EXPECT_NEAR(b.left, 16000, 1000) << c.rate;
        }
        if (!c.block) {
            EXPECT_EQ(server->GetSoundBuffered(1), buffered) << c.rate;
        }
    }
}

TEST_F(SoundChannelTest, StoppedServerFillsTheRingWithoutOverwriting)
{
    UseFormat(1, false, false);
    ASSERT_TRUE(StartServer());
    const auto server = DeliveryServer_Get();
    DeliveryServer_Stop();
    const std::vector<uint8_t> second = Sine(44100, 2, 16, 440, 8000, 44100);
    int expected = 0;
    for (int i = 0; i < 17; i++) {
        EXPECT_FALSE(server->PutSound(0, second.data(), static_cast<int>(second.size()), 44100, 2, 16));
        // 16 s of ring hold 15 whole seconds; later seconds are dropped.
        if (expected + static_cast<int>(second.size()) < 2822400) expected += static_cast<int>(second.size());
        EXPECT_EQ(server->GetSoundBuffered(0), expected) << i;
    }
    EXPECT_EQ(server->GetSoundBlockNo(0), 1);
}
