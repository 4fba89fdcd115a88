// The sound-input monitor's output: automatic gain, the play ring's
// callback rule, the effects on fixed blocks (through the web output into a
// recording sink, no device) and the RecMon_ states.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "EqualizerPreset.h"
#include "MonitorSound.h"
#include "RecMon.h"
#include "RingBuf.h"

using namespace screnvo;

namespace {

using screnvo::CSound;

constexpr int32_t kBlock = 8192;

// The controller's Equalizer_ values and their published copy, written
// as the dialog writes them: fields first, then Publish().
struct Settings {
    int32_t sel = 0;
    int16_t db[11] = {};
    int32_t autoVol = 0;
    int32_t stereo = 0;
    RecMonSettingsSource published;
    void Publish()
    {
        tagRecMonSettings v;
        v.sel = sel;
        memcpy(v.db, db, sizeof db);
        v.autoVol = autoVol;
        v.stereo = stereo;
        published.Publish(v);
    }
    const RecMonSettingsSource& view()
    {
        Publish();
        return published;
    }
};

// Starts a monitor on the second device for stereo 44.1 kHz 16-bit input.
void StartStereo(CSound& sound)
{
    sound.SelectOutDev(1, nullptr);
    sound.Start(2, 44100, 16);
}

// A device layer the test drives: fixed names, opens as told, and records
// what was opened.
struct FakeOutput : CMonitorOutput {
    std::vector<std::string> names{"Speakers", "USB Audio"};
    std::vector<int32_t> channels{2, 2};  // output channels by index; missing: unreadable (0)
    bool opens = true;
    std::vector<std::string>* opened = nullptr;
    int* closes = nullptr;
    std::vector<std::string> DeviceNames() override { return names; }
    int32_t DeviceChannels(bool input, int32_t index) override
    {
        return !input && index >= 0 && size_t(index) < channels.size() ? channels[size_t(index)] : 0;
    }
    bool Open(const char* name, int32_t, int32_t, Render, void*) override
    {
        if (opened) opened->push_back(name ? name : "(default)");
        return opens;
    }
    void Close() override
    {
        if (closes) ++*closes;
    }
};

// A device whose callback runs on a thread of its own, as a real one does.
struct ThreadedOutput : CMonitorOutput {
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<int>* renders = nullptr;
    std::vector<std::string> DeviceNames() override { return {}; }
    int32_t DeviceChannels(bool, int32_t) override { return 0; }
    bool Open(const char*, int32_t, int32_t, Render render, void* user) override
    {
        stop = false;
        thread = std::thread([this, render, user] {
            std::vector<uint8_t> slice(2048);
            while (!stop) {
                render(user, slice.data(), int32_t(slice.size()));
                if (renders) ++*renders;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        return true;
    }
    void Close() override
    {
        stop = true;
        if (thread.joinable()) thread.join();
    }
};

struct Sink {
    std::vector<std::vector<int16_t>> blocks;
    CSound::WebSink fn()
    {
        return [this](const uint8_t* pcm, int32_t bytes) {
            std::vector<int16_t> b(size_t(bytes / 2));
            memcpy(b.data(), pcm, size_t(bytes));
            blocks.push_back(std::move(b));
        };
    }
};

std::vector<int16_t> Sine(double hz, double amplitude, int32_t frames, int32_t startFrame = 0)
{
    std::vector<int16_t> s(size_t(frames) * 2);
    for (int32_t i = 0; i < frames; ++i) {
        const double v = amplitude * std::sin(2 * std::numbers::pi * hz * (startFrame + i) / 44100.0);
        s[2 * size_t(i)] = s[2 * size_t(i) + 1] = int16_t(v);
    }
    return s;
}

std::vector<int16_t> Constant(int16_t value, int32_t samples) { return std::vector<int16_t>(size_t(samples), value); }

double Rms(const std::vector<int16_t>& s)
{
    double sum = 0;
    for (int16_t v : s) sum += double(v) * v;
    return std::sqrt(sum / double(s.size()));
}

void Put(CSound& sound, const std::vector<int16_t>& s)
{
    sound.Write(reinterpret_cast<const uint8_t*>(s.data()), uint32_t(s.size() * 2));
}

TEST(MonitorAutoGain, FollowsThePeakOfEachBlock)
{
    // One run through the rows: each starts from the gain the last left.
    struct Row {
        const char* what;
        std::vector<int16_t> block;
        double gain;     // after the block
        int16_t sample;  // the first sample after scaling
    };
    const Row rows[] = {
        {"peak 1000 after Start: the ceiling", Constant(1000, 64), 10.0, 10000},
        {"peak 16000: falls at once", Constant(16000, 64), 32767.0 / 16000, 32767},
        {"silence: unchanged, gain kept", Constant(0, 64), 32767.0 / 16000, 0},
        {"peak 1000 again: rises 10 %", Constant(1000, 64), 32767.0 / 16000 * 1.1, 2252},
        {"full negative scale stays in range", Constant(-32768, 64), 32767.0 / 32768, -32767},
    };
    double gain = CSound::kMaxGain;
    for (const Row& r : rows) {
        std::vector<int16_t> b = r.block;
        gain = CSound::AutoGain(b.data(), int32_t(b.size()), gain);
        EXPECT_DOUBLE_EQ(gain, r.gain) << r.what;
        EXPECT_EQ(b[0], r.sample) << r.what;
    }
    // A peak that is one sample among quiet ones limits the whole block.
    std::vector<int16_t> mixed = Constant(100, 8);
    mixed[3] = -32768;
    CSound::AutoGain(mixed.data(), int32_t(mixed.size()), 10.0);
    EXPECT_EQ(mixed[3], -32767);
    EXPECT_EQ(mixed[0], 99);
}

TEST(MonitorRender, KeepsAtMostTwoBlocksAndPlaysInOrder)
{
    std::vector<uint8_t> scratch(CSound::kScratchBytes);
    std::vector<uint8_t> bytes(40000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + i / 256);

    struct Row {
        const char* what;
        int32_t held;
        int32_t request;
        int32_t left;        // after the call
        int32_t playedFrom;  // offset into `bytes` of what was played; -1 silence
    };
    const Row rows[] = {
        // 40,000 -> 31,808 -> 23,616 -> 15,424 (not more than 16,384), then 4096 played.
        {"over two blocks: whole blocks dropped", 40000, 4096, 15424 - 4096, 3 * kBlock},
        {"exactly what is asked", 4096, 4096, 0, 0},
        {"more asked than held: silence", 1000, 4096, 1000, -1},
    };
    for (const Row& r : rows) {
        CRingBuf ring;
        ring.AllocBuf(CSound::kOutRingBytes);
        ASSERT_EQ(ring.Write(bytes.data(), r.held, 0), 1);
        std::vector<uint8_t> out(size_t(r.request), 0xAA);
        CSound::RenderFromRing(ring, out.data(), r.request, kBlock, false, scratch.data());
        EXPECT_EQ(ring.GetValidSize(), r.left) << r.what;
        if (r.playedFrom < 0)
            EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0)) << r.what;
        else
            EXPECT_EQ(0, memcmp(out.data(), bytes.data() + r.playedFrom, out.size())) << r.what;
    }

    // Under-run, then the held bytes come out in order once there are enough.
    CRingBuf ring;
    ring.AllocBuf(CSound::kOutRingBytes);
    ring.Write(bytes.data(), 3000, 0);
    std::vector<uint8_t> out(4096);
    CSound::RenderFromRing(ring, out.data(), 4096, kBlock, false, scratch.data());
    EXPECT_EQ(ring.GetValidSize(), 3000);
    ring.Write(bytes.data() + 3000, 2000, 0);
    CSound::RenderFromRing(ring, out.data(), 4096, kBlock, false, scratch.data());
    EXPECT_EQ(0, memcmp(out.data(), bytes.data(), 4096));
    EXPECT_EQ(ring.GetValidSize(), 904);

    // An 8-bit source: half the request, widened.
    CRingBuf ring8;
    ring8.AllocBuf(CSound::kOutRingBytes);
    const uint8_t u8[4] = {0, 128, 255, 1};
    ring8.Write(u8, 4, 0);
    ring8.Write(bytes.data(), 8, 0);  // enough held for an 8-byte request
    std::vector<int16_t> wide(4);
    CSound::RenderFromRing(ring8, reinterpret_cast<uint8_t*>(wide.data()), 8, kBlock, true, scratch.data());
    EXPECT_EQ(wide, (std::vector<int16_t>{-32768, 0, 32512, -32512}));
}

TEST(MonitorSound, EqualizerBandChangeActsOnTheNextBlock)
{
    constexpr int kBlocks = 6;
    constexpr int32_t kFrames = kBlock / 4;
    auto run = [&](bool raise) {
        Settings s;
        s.sel = 1;
        Sink sink;
        CSound sound(s.view(), std::make_unique<FakeOutput>(), sink.fn());
        StartStereo(sound);
        for (int b = 0; b < kBlocks; ++b) {
            Put(sound, Sine(1000, 4000, kFrames, b * kFrames));
            if (b == 0 && raise) {
                s.db[5] = 60;  // Equalizer_DB1k: +6 dB
                s.Publish();
            }
        }
        sound.Stop();
        return sink.blocks;
    };
    const auto flat = run(false);
    const auto raised = run(true);
    ASSERT_EQ(flat.size(), size_t(kBlocks));
    ASSERT_EQ(raised.size(), size_t(kBlocks));
    EXPECT_EQ(flat[0], raised[0]);
    // Past the equalizer's own overlap the level is 6 dB up.
    for (int b = 3; b < kBlocks; ++b) {
        const double db = 20 * std::log10(Rms(raised[size_t(b)]) / Rms(flat[size_t(b)]));
        EXPECT_NEAR(db, 6.0, 0.5) << "block " << b;
    }
}

TEST(MonitorSound, OnOffSwitchesActOnlyAfterTheNextStart)
{
    struct Row {
        const char* what;
        void (*change)(Settings&);
    };
    const Row rows[] = {
        {"equalizer on with a band at +12 dB", [](Settings& s) { s.sel = 1, s.db[5] = 120; }},
        {"stereo widening on", [](Settings& s) { s.stereo = 1; }},
    };
    for (const Row& r : rows) {
        Settings s;
        Sink sink;
        CSound sound(s.view(), std::make_unique<FakeOutput>(), sink.fn());
        StartStereo(sound);
        const auto tone = Sine(1000, 4000, kBlock / 4);
        std::vector<int16_t> left = tone;
        for (size_t i = 0; i < left.size(); i += 2) left[i + 1] = 0;  // differs between the sides
        Put(sound, left);
        r.change(s);
        s.Publish();
        Put(sound, left);
        ASSERT_EQ(sink.blocks.size(), 2u) << r.what;
        EXPECT_EQ(sink.blocks[1], left) << r.what << ": changed while running";
        sound.Start(2, 44100, 16);
        for (int i = 0; i < 4; ++i) Put(sound, left);
        EXPECT_NE(sink.blocks.back(), left) << r.what << ": after the restart";
    }
}

TEST(MonitorSound, DeviceThatDoesNotOpenDropsBlocksAndSaysSoOnce)
{
    Settings s;
    auto out = std::make_unique<FakeOutput>();
    out->opens = false;
    std::vector<std::string> opened;
    out->opened = &opened;
    CSound sound(s.view(), std::move(out));
    tagAudioDevListItem item{2, "USB Audio"};
    sound.SelectOutDev(0, &item);
    sound.Start(2, 44100, 16);
    EXPECT_TRUE(sound.IsRunning());
    EXPECT_FALSE(sound.DeviceOpen());
    EXPECT_EQ(opened, std::vector<std::string>{"USB Audio"});
    testing::internal::CaptureStderr();
    const auto block = Sine(440, 1000, kBlock / 4);
    for (int i = 0; i < 40; ++i) Put(sound, block);  // far more than the play ring holds
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(sound.OutRing()->GetValidSize(), 0);
    EXPECT_NE(err.find("USB Audio"), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
}

TEST(MonitorSound, DeviceBlocksReachThePlayRing)
{
    Settings s;
    std::vector<std::string> opened;
    auto out = std::make_unique<FakeOutput>();
    out->opened = &opened;
    CSound sound(s.view(), std::move(out));
    sound.SelectOutDev(0, nullptr);
    sound.Start(2, 44100, 16);
    const auto block = Sine(440, 1000, kBlock / 4);
    Put(sound, std::vector<int16_t>(block.begin(), block.begin() + 1000));
    EXPECT_EQ(sound.OutRing()->GetValidSize(), 0);  // not a whole block yet
    Put(sound, std::vector<int16_t>(block.begin() + 1000, block.end()));
    EXPECT_EQ(sound.OutRing()->GetValidSize(), kBlock);
    EXPECT_EQ(opened, std::vector<std::string>{"(default)"});
}

TEST(MonitorSound, DeviceNamesFitTheRecord)
{
    struct Row {
        std::string name;
        size_t kept;
    };
    const std::string kana = "あ";  // three bytes
    const Row rows[] = {
        {"Speakers", 8},
        {std::string(127, 'a'), 127},
        {std::string(200, 'a'), 127},
        {std::string(126, 'a') + kana, 126},  // the character would not fit whole
        {std::string(124, 'a') + kana + "b", 127},
    };
    for (const Row& r : rows) {
        char dst[128];
        CSound::CopyDeviceName(dst, r.name);
        EXPECT_EQ(strlen(dst), r.kept) << r.name;
        EXPECT_EQ(std::string(dst), r.name.substr(0, r.kept));
    }
}

TEST(MonitorSound, OutputListHoldsTheDevicesThatHaveChannels)
{
    // A device with no output channels (or none the driver can read) cannot
    // play the monitor; the ids stay the driver's places, so the channel
    // query of a listed id finds the same device.
    Settings s;
    auto out = std::make_unique<FakeOutput>();
    out->names = {"Speakers", "HDMI", "USB Audio", "Line Out", "Gone"};
    out->channels = {2, 0, 1, -1};  // "Gone" has no readable format
    CSound sound(s.view(), std::move(out));
    tagAudioDevListItem* list = nullptr;
    const int32_t n = sound.GetOutDevList(&list);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(list[0].name, "Speakers");
    EXPECT_EQ(list[0].deviceId, 1u);
    EXPECT_STREQ(list[1].name, "USB Audio");
    EXPECT_EQ(list[1].deviceId, 3u);
    EXPECT_EQ(sound.GetDeviceChannels(0, list[1].deviceId), 1);
    delete[] list;
    struct Row {
        uint32_t input;
        uint32_t id;
        int32_t channels;
    };
    const Row rows[] = {{0, 0, 0}, {0, 2, 0}, {0, 4, 0}, {0, 6, 0}, {0, 0xFFFFFFFFu, 0}, {1, 1, 0}};
    for (const Row& r : rows) EXPECT_EQ(sound.GetDeviceChannels(r.input, r.id), r.channels) << r.input << " " << r.id;
    EXPECT_EQ(sound.GetOutDevList(nullptr), 2);
}

// The RecMon_ layer over a monitor made by the test.
class RecMonLayer : public testing::Test {
protected:
    void SetUp() override
    {
        auto out = std::make_unique<FakeOutput>();
        out->names.push_back("HDMI");  // no output channels
        out->opened = &m_Opened;
        out->closes = &m_Closes;
        auto sound = std::make_unique<CSound>(m_Settings.view(), std::move(out), m_Sink.fn());
        m_Sound = sound.get();
        RecMon_Install(std::move(sound));
    }
    void TearDown() override { RecMon_Destroy(); }
    void PutBlock()
    {
        const auto b = Sine(440, 1000, kBlock / 4);
        RecMon_PutSound(b.data(), uint32_t(b.size() * 2));
    }

    Settings m_Settings;
    Sink m_Sink;
    std::vector<std::string> m_Opened;
    int m_Closes = 0;
    CSound* m_Sound = nullptr;
};

TEST_F(RecMonLayer, NothingRunsBeforeAnOutputIsChosen)
{
    PutBlock();
    RecMon_Start();
    PutBlock();
    EXPECT_FALSE(RecMon_IsRunning());
    EXPECT_FALSE(m_Sound->IsRunning());
    EXPECT_TRUE(m_Opened.empty());
    EXPECT_TRUE(m_Sink.blocks.empty());
}

TEST_F(RecMonLayer, WebOutputWhileRunningRestartsWithoutADevice)
{
    ASSERT_TRUE(RecMon_SelectOutDevByName(kRecMonDefaultOutput));
    RecMon_Start();
    ASSERT_TRUE(m_Sound->DeviceOpen());
    ASSERT_TRUE(RecMon_SelectOutDevByName(kRecMonWebOutput));
    EXPECT_EQ(m_Closes, 1);
    EXPECT_TRUE(RecMon_IsRunning());
    EXPECT_TRUE(m_Sound->IsWebOutput());
    EXPECT_FALSE(m_Sound->DeviceOpen());
    EXPECT_EQ(m_Opened.size(), 1u);
    PutBlock();
    PutBlock();
    EXPECT_EQ(m_Sink.blocks.size(), 2u);
    EXPECT_EQ(m_Sound->OutRing()->GetValidSize(), 0);
}

TEST_F(RecMonLayer, SelectionByName)
{
    struct Row {
        const char* name;
        bool found;
        const char* device;  // selected afterwards; NULL: none
    };
    const Row rows[] = {
        {"USB Audio", true, "USB Audio"},      {"usb audio", false, "USB Audio"},  // exact bytes only; nothing changes
        {"USB Audio ", false, "USB Audio"},    {"", false, "USB Audio"},
        {"HDMI", false, "USB Audio"},  // listed by the driver, but it cannot play
        {kRecMonDefaultOutput, true, nullptr}, {"Speakers", true, "Speakers"},
    };
    RecMon_Start();  // nothing chosen yet: no effect
    for (const Row& r : rows) {
        EXPECT_EQ(RecMon_SelectOutDevByName(r.name), r.found) << r.name;
        const tagAudioDevListItem* cur = RecMon_GetCurOutDev();
        if (r.device) {
            ASSERT_NE(cur, nullptr) << r.name;
            EXPECT_STREQ(cur->name, r.device);
        } else {
            EXPECT_EQ(cur, nullptr) << r.name;
        }
    }
    RecMon_Start();
    EXPECT_EQ(m_Opened.back(), "Speakers");

    // NULL stops and leaves nothing chosen: Start does nothing then.
    RecMon_SelectOutDev(nullptr);
    EXPECT_FALSE(RecMon_IsRunning());
    EXPECT_FALSE(RecMon_IsChosen());
    RecMon_Start();
    EXPECT_FALSE(RecMon_IsRunning());
}

TEST(MonitorSound, CaptureThreadDeviceThreadAndRestartsMeet)
{
    // Blocks from a capture thread while the main thread restarts and
    // re-selects the output and the device thread renders.
    Settings s;
    s.sel = 1;
    s.stereo = 1;
    s.autoVol = 1;
    std::atomic<int> renders{0};
    auto out = std::make_unique<ThreadedOutput>();
    out->renders = &renders;
    RecMon_Install(std::make_unique<CSound>(s.view(), std::move(out), [](const uint8_t*, int32_t) {}));
    ASSERT_TRUE(RecMon_SelectOutDevByName(kRecMonDefaultOutput));
    RecMon_Start();
    std::atomic<bool> done{false};
    std::thread capture([&done] {
        const auto piece = Sine(440, 3000, 441);
        while (!done) {
            RecMon_PutSound(piece.data(), uint32_t(piece.size() * 2));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        RecMon_SelectOutDevByName(i % 2 ? kRecMonWebOutput : kRecMonDefaultOutput);
        if (i % 5 == 0) {
            RecMon_Stop();
            RecMon_Start();
        }
    }
    done = true;
    capture.join();
    RecMon_Destroy();
    EXPECT_GT(renders.load(), 0);
}

TEST(MonitorSound, SlidersMovedWhileTheCaptureThreadPlaysAreHeardWithoutARace)
{
    // The dialog's thread moves the bands and the automatic gain while the
    // capture thread hands in blocks, as a user does with the monitor
    // running: the sound thread only ever reads its own copy, and once the
    // last change is published the next blocks play by it.
    constexpr int32_t kFrames = kBlock / 4;
    Settings flatSettings;
    flatSettings.sel = 1;
    Sink flatSink;
    CSound flat(flatSettings.view(), std::make_unique<FakeOutput>(), flatSink.fn());
    StartStereo(flat);

    Settings s;
    s.sel = 1;
    Sink sink;
    CSound sound(s.view(), std::make_unique<FakeOutput>(), sink.fn());
    StartStereo(sound);
    std::atomic<int> frame{0};
    std::atomic<bool> done{false};
    std::thread capture([&] {
        while (!done) {
            Put(sound, Sine(1000, 4000, kFrames, frame * kFrames));
            ++frame;
        }
    });
    // At least a few dozen blocks meet the changes.
    for (int i = 0; i < 200 || frame < 40; ++i) {
        for (int b = 0; b < 11; ++b) s.db[b] = int16_t((i * 7 + b * 13) % 361 - 180);
        s.autoVol = i % 2;
        s.Publish();
        std::this_thread::yield();
    }
    // The last change: 1 kHz up 6 dB, everything else flat.
    memset(s.db, 0, sizeof s.db);
    s.db[5] = 60;
    s.autoVol = 0;
    s.Publish();
    done = true;
    capture.join();

    // The flat monitor and this one from the same frame on: past the
    // equalizer's own overlap the level is 6 dB up.
    const size_t before = sink.blocks.size();
    for (int b = 0; b < 6; ++b) {
        Put(flat, Sine(1000, 4000, kFrames, (frame + b) * kFrames));
        Put(sound, Sine(1000, 4000, kFrames, (frame + b) * kFrames));
    }
    ASSERT_EQ(sink.blocks.size(), before + 6);
    for (size_t b = 3; b < 6; ++b) {
        const double db = 20 * std::log10(Rms(sink.blocks[before + b]) / Rms(flatSink.blocks[b]));
        EXPECT_NEAR(db, 6.0, 0.5) << "block " << b;
    }
}

TEST(EqualizerPresets, TheMonitorsTableEndsWithCustom)
{
    const auto presets = BuiltinEqualizerPresets();
    ASSERT_EQ(presets.size(), 23u);
    EXPECT_STREQ(presets[0].name, "Flat");
    EXPECT_STREQ(presets[3].name, "Bass Reducer");
    EXPECT_STREQ(presets[22].name, "カスタム");
    for (const auto& p : presets) {
        for (double g : p.gain) EXPECT_LE(std::abs(g), 18.0) << p.name;  // within the sliders' range
        EXPECT_EQ(p.gain[10], 0.0) << p.name;
    }
}

}  // namespace
