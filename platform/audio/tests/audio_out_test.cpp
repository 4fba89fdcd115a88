// The audio layer: which driver it takes (a fresh process per case: the
// choice is made once per process), and a callback device whose slices
// reach SDL's disk driver in order and stop at Close.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AudioOut.h"
#include "TestSupport.h"

namespace {

// Fills each slice with a running 16-bit counter, so the played stream
// shows any lost, repeated or reordered slice.
struct Counter {
    std::atomic<int32_t> m_Slices{0};
    uint16_t m_Next = 1;  // only the device thread touches it; 0 is SDL's silence
};

void CountingCallback(void* user, uint8_t* stream, int32_t bytes)
{
    auto* c = static_cast<Counter*>(user);
    for (int32_t i = 0; i + 1 < bytes; i += 2) {
        memcpy(stream + i, &c->m_Next, 2);
        ++c->m_Next;
    }
    ++c->m_Slices;
}

void UseDiskDriver(const std::string& file)
{
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);  // no real-time pacing: slices as fast as the callback gives them
}

struct DriverCase {
    const char* m_What;
    const char* m_AskedDriver;  // SDL_AUDIODRIVER; NULL = unset
    const char* m_Expected;
    bool m_FellBack;
};

// Runs in a fresh process: sets the environment, starts the layer, plays
// ten slices, and exits 0 when everything is as the case expects.
[[noreturn]] void ChooseAndPlay(const DriverCase& c, const std::string& dir)
{
    // No sound card and no sound server, whatever this machine has: an empty
    // ALSA configuration has no "default" PCM, and no PulseAudio or PipeWire
    // server answers at these addresses.
    std::string emptyConf = dir + "/empty-alsa.conf";
    zemtest::WriteFileText(emptyConf, "");
    setenv("ALSA_CONFIG_PATH", emptyConf.c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + dir + "/no-pulse").c_str(), 1);
    setenv("PIPEWIRE_REMOTE", (dir + "/no-pipewire").c_str(), 1);
    setenv("SDL_DISKAUDIOFILE", (dir + "/out.raw").c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
    if (c.m_AskedDriver == nullptr) {
        unsetenv("SDL_AUDIODRIVER");
    } else {
        setenv("SDL_AUDIODRIVER", c.m_AskedDriver, 1);
    }
    if (std::string(AudioDriverName()) != c.m_Expected || AudioDriverFellBack() != c.m_FellBack) {
        fprintf(stderr, "driver %s, fell back %d\n", AudioDriverName(), AudioDriverFellBack());
        _exit(1);
    }
    Counter counter;
    CAudioOut out;
    if (out.Open(nullptr, 2, 44100, CountingCallback, &counter) != CAudioOut::kOpenAsked) _exit(2);
    bool played = zemtest::WaitUntil([&] { return counter.m_Slices >= 10; }, zemtest::kWaitLimit, "ten slices");
    out.Close();
    _exit(played ? 0 : 3);
}

TEST(AudioDriver, TakesTheAskedDriverOrFallsBackToOneThatPlays)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const DriverCase cases[] = {
        // SDL's own order reaches ALSA, which starts but cannot open its default.
        {"no driver asked, no device, no server", nullptr, "dummy", true},
        {"an unknown driver", "no-such-driver", "dummy", true},
        {"the disk driver", "disk", "disk", false},
        {"the dummy driver", "dummy", "dummy", false},
    };
    for (const DriverCase& c : cases) {
        SCOPED_TRACE(c.m_What);
        zemtest::TempDir dir;
        // The fallback is said once on stderr, naming the driver taken.
        EXPECT_EXIT(ChooseAndPlay(c, dir.Dir()), testing::ExitedWithCode(0),
                    c.m_FellBack ? "cannot play .*; playing through dummy" : "");
    }
}

class AudioOutDisk : public testing::Test {
protected:
    void SetUp() override { UseDiskDriver(m_Dir / "out.raw"); }
    zemtest::TempDir m_Dir;
};

TEST_F(AudioOutDisk, SlicesReachTheDeviceInOrderAndStopAtClose)
{
    ASSERT_STREQ(AudioDriverName(), "disk");
    struct Row {
        const char* m_Device;
        CAudioOut::OpenResult m_Expected;
    };
    // A device the driver does not have plays on the default output.
    const Row rows[] = {{nullptr, CAudioOut::kOpenAsked}, {"no such device", CAudioOut::kOpenFallback}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.m_Device ? row.m_Device : "default");
        Counter counter;
        CAudioOut out;
        ASSERT_EQ(out.Open(row.m_Device, 2, 44100, CountingCallback, &counter), row.m_Expected);
        EXPECT_TRUE(out.IsOpen());
        EXPECT_EQ(out.SliceBytes(), 1024 * 2 * 2);
        zemtest::WaitUntil([&] { return counter.m_Slices >= 20; }, zemtest::kWaitLimit, "twenty slices");
        out.Close();
        out.Close();
        int32_t slices = counter.m_Slices;
        EXPECT_FALSE(out.IsOpen());

        // SDL plays silence until the device is started: skip it.
        std::vector<uint8_t> file = zemtest::ReadFileBytes(m_Dir / "out.raw");
        size_t start = 0;
        while (start < file.size() && file[start] == 0) ++start;
        ASSERT_EQ(start % 4096, 0u);
        ASSERT_EQ(file.size() - start, static_cast<size_t>(slices) * 4096);
        for (size_t i = 0; i < (file.size() - start) / 2; ++i) {
            uint16_t v;
            memcpy(&v, file.data() + start + 2 * i, 2);
            ASSERT_EQ(v, static_cast<uint16_t>(i + 1)) << "sample " << i;
        }
        EXPECT_EQ(counter.m_Slices, slices) << "the callback ran after Close";
    }
}

constexpr auto kWaitMs = static_cast<uint32_t>(zemtest::kWaitLimit.count());

// A device that asks for its slices late has run dry: the output counts it
// as an underrun, whatever the callback's owner did. The disk driver waits
// SDL_DISKAUDIODELAY ms before asking for each slice (a slice of 1024
// frames at 44.1 kHz lasts 23 ms), which stands for a late device here;
// the disk output is otherwise never late (it has no clock), however the
// machine schedules it.
TEST_F(AudioOutDisk, ALateDeviceCountsUnderrunsAndWaitSlicesFollowsItsSlices)
{
    struct Row {
        const char* m_DelayMs;
        bool m_Late;
    };
    const Row rows[] = {{"0", false}, {"120", true}};
    {
        // Without the test's request: a late disk output is no gap.
        setenv("SDL_DISKAUDIODELAY", "120", 1);
        Counter counter;
        CAudioOut out;
        const int64_t before = out.Underruns();
        ASSERT_EQ(out.Open(nullptr, 2, 44100, CountingCallback, &counter), CAudioOut::kOpenAsked);
        EXPECT_TRUE(out.WaitSlices(out.SlicesGiven() + 4, kWaitMs, [] { return true; }));
        out.Close();
        EXPECT_EQ(out.Underruns(), before);
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.m_DelayMs);
        setenv("SDL_DISKAUDIODELAY", row.m_DelayMs, 1);
        Counter counter;
        CAudioOut out;
        out.CountLateCallsOfAnyDriver();
        const int64_t before = out.Underruns();
        ASSERT_EQ(out.Open(nullptr, 2, 44100, CountingCallback, &counter), CAudioOut::kOpenAsked);
        const int64_t given = out.SlicesGiven();
        // Waits for the device's own slices, with the owner's condition.
        EXPECT_TRUE(out.WaitSlices(given + 4, kWaitMs, [&] { return counter.m_Slices >= 4; }));
        EXPECT_GE(out.SlicesGiven(), given + 4);
        out.Close();
        // A closed output ends a wait at once, unmet.
        EXPECT_FALSE(out.WaitSlices(out.SlicesGiven() + 1, kWaitMs, [] { return true; }));
        if (row.m_Late) {
            EXPECT_GE(out.Underruns(), before + 2);
        } else {
            EXPECT_EQ(out.Underruns(), before);
        }
    }
}

TEST_F(AudioOutDisk, ChannelCountsAreReadOnlyForListedDevices)
{
    const std::vector<std::string> names = AudioOutputDeviceNames();
    ASSERT_FALSE(names.empty());
    // SDL lists the disk driver's one output without a format: no channels
    // can be read for it, as for an index outside the list.
    const int32_t indices[] = {-1, 0, static_cast<int32_t>(names.size())};
    for (int32_t index : indices) EXPECT_EQ(AudioOutputDeviceChannels(index), 0) << index;
}

TEST_F(AudioOutDisk, RefusesFormatsItCannotGive)
{
    Counter counter;
    CAudioOut out;
    const int32_t badChannels[] = {0, 3, -1};
    for (int32_t channels : badChannels) {
        EXPECT_EQ(out.Open(nullptr, channels, 44100, CountingCallback, &counter), CAudioOut::kOpenFailed) << channels;
    }
    EXPECT_EQ(out.Open(nullptr, 2, 0, CountingCallback, &counter), CAudioOut::kOpenFailed);
    EXPECT_EQ(out.Open(nullptr, 2, 44100, nullptr, nullptr), CAudioOut::kOpenFailed);
    EXPECT_FALSE(out.IsOpen());
    EXPECT_EQ(counter.m_Slices, 0);
}

}  // namespace
