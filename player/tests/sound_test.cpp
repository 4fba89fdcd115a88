// CSound through SDL's disk driver, which writes what the device plays to a
// file without real-time pacing (SDL_DISKAUDIODELAY=0); the tests read it
// back. The device plays whole slices of 1024 frames and a slice of silence
// after an underrun, so the file is a run of slices: the sound written is
// the non-silent slices in order, and a block's last partial slice stays in
// the ring until more comes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AvfPlay.h"
#include "CFileObj.h"
#include "DrawFrame.h"
#include "PlayerState.h"
#include "Que.h"
#include "RingBuf.h"
#include "Sound.h"
#include "TestSupport.h"
#include "VideoFile.h"

using namespace zemplayer;

extern char** environ;

namespace {

constexpr int32_t kSliceFrames = 1024;

std::vector<uint8_t> Sine16(double seconds, int32_t rate, int32_t channels, double freq)
{
    size_t frames = static_cast<size_t>(seconds * rate);
    std::vector<uint8_t> out(frames * channels * 2);
    for (size_t i = 0; i < frames; ++i) {
        // The phase offset keeps every sample non-zero at the block start.
        auto v = static_cast<int16_t>(std::lround(12000.0 * std::sin(2.0 * M_PI * freq * i / rate + 0.5)));
        for (int32_t c = 0; c < channels; ++c) memcpy(&out[(i * channels + c) * 2], &v, 2);
    }
    return out;
}

// Bytes of one slice as the device plays it (16-bit), and as it takes it
// from the ring (in the written format).
int32_t PlayedSliceBytes(int32_t channels) { return kSliceFrames * channels * 2; }
int32_t TakenSliceBytes(int32_t channels, int32_t bits) { return kSliceFrames * channels * bits / 8; }

// The output file cut into slices: the non-silent ones joined, and how many
// silent slices came between two non-silent ones.
struct Played {
    std::vector<uint8_t> m_Sound;
    int m_SilentGaps = 0;
};

Played ReadPlayed(const std::string& path, int32_t sliceBytes)
{
    std::vector<uint8_t> file = zemtest::ReadFileBytes(path);
    EXPECT_EQ(file.size() % sliceBytes, 0u) << path;
    Played played;
    bool silentAfterSound = false;
    for (size_t at = 0; at + sliceBytes <= file.size(); at += sliceBytes) {
        const uint8_t* slice = file.data() + at;
        bool silent = std::all_of(slice, slice + sliceBytes, [](uint8_t b) { return b == 0; });
        if (silent) {
            silentAfterSound = !played.m_Sound.empty();
            continue;
        }
        if (silentAfterSound) ++played.m_SilentGaps;
        silentAfterSound = false;
        played.m_Sound.insert(played.m_Sound.end(), slice, slice + sliceBytes);
    }
    return played;
}

// Bytes the web sink got, block by block.
struct WebBlocks {
    std::mutex m_Lock;
    std::vector<std::vector<uint8_t>> m_Blocks;
    int32_t m_Rate = 0;
    int32_t m_Channels = 0;
    int32_t m_Bits = 0;
    static void Sink(void* user, const uint8_t* data, int32_t bytes, int32_t rate, int32_t channels, int32_t bits)
    {
        auto* self = static_cast<WebBlocks*>(user);
        std::lock_guard<std::mutex> guard(self->m_Lock);
        self->m_Blocks.emplace_back(data, data + bytes);
        self->m_Rate = rate;
        self->m_Channels = channels;
        self->m_Bits = bits;
    }
};

// SDL's disk driver, chosen before the first CSound chooses the driver.
struct DiskDriver {
    explicit DiskDriver(const zemtest::TempDir& dir)
    {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", (dir / "out.raw").c_str(), 1);
        setenv("SDL_DISKAUDIODELAY", "0", 1);
    }
};

class SoundDisk : public testing::Test {
protected:
    void TearDown() override { SetWebSoundSink(nullptr, nullptr); }

    // The next device opened writes to this file of the test's folder.
    void PlayInto(const std::string& name) { setenv("SDL_DISKAUDIOFILE", (m_Dir / name).c_str(), 1); }

    // Waits until the device has taken all but a last partial slice, then
    // closes: SDL writes a slice it took before its device closes.
    void DrainAndClose(int32_t channels, int32_t bits)
    {
        int32_t slice = TakenSliceBytes(channels, bits);
        zemtest::WaitUntil([&] { return m_Sound.GetQueuedBytes() < slice; }, zemtest::kWaitLimit,
                           "the device took the written sound");
        m_Sound.Close();
    }

    const tagAudioDev* Entry(uint32_t id)
    {
        delete[] m_List;
        m_List = nullptr;
        int32_t n = m_Sound.GetDeviceList(&m_List);
        for (int32_t i = 0; i < n; ++i) {
            if (m_List[i].m_Id == id) return &m_List[i];
        }
        return nullptr;
    }
    ~SoundDisk() override { delete[] m_List; }

    zemtest::TempDir m_Dir;
    DiskDriver m_Driver{m_Dir};
    CSound m_Sound;
    tagAudioDev* m_List = nullptr;
};

// Runs sox's frequency listing of the left channel of a raw 44.1 kHz 16-bit
// stereo file (stat reads interleaved samples as one stream, which would
// halve the frequencies; the listing goes to standard error) and returns the frequency of the largest summed
// magnitude; -1 when sox is missing or fails.
double SoxPeakFrequency(const std::string& raw, const std::string& listing)
{
    std::string sox = zemtest::FindTool("sox");
    if (sox.empty()) return -1;
    std::vector<std::string> args = {sox,  "-t", "raw", "-r", "44100", "-e", "signed", "-b",   "16",
                                     "-c", "2",  raw,   "-n", "remix", "1",  "stat",   "-freq"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, listing.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, sox.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    std::map<double, double> sum;
    std::istringstream in(zemtest::ReadFileText(listing));
    std::string line;
    while (std::getline(in, line)) {
        double f = 0;
        double m = 0;
        char rest = 0;
        if (sscanf(line.c_str(), "%lf %lf %c", &f, &m, &rest) == 2) sum[f] += m;
    }
    double peak = -1;
    double best = -1;
    for (auto [f, m] : sum) {
        if (m > best) {
            best = m;
            peak = f;
        }
    }
    return peak;
}

TEST_F(SoundDisk, TenSecondsOfSineArriveWholeAndPeakAtOneKilohertz)
{
    const std::vector<uint8_t> sine = Sine16(10.0, 44100, 2, 1000.0);
    ASSERT_EQ(sine.size(), 1764000u);
    const int64_t underruns = CSound::GetUnderruns();
    ASSERT_EQ(m_Sound.Open(2, 44100, 16), 1);
    // As the sound thread writes: blocks of a tenth of a second.
    for (size_t at = 0; at < sine.size(); at += 17640) m_Sound.Write(sine.data() + at, 17640);
    DrainAndClose(2, 16);
    // Waiting for the first block and for the end is no gap.
    EXPECT_EQ(CSound::GetUnderruns(), underruns);

    Played played = ReadPlayed(m_Dir / "out.raw", PlayedSliceBytes(2));
    EXPECT_EQ(played.m_SilentGaps, 0);
    // All but the last partial slice, in order.
    ASSERT_EQ(played.m_Sound.size(), sine.size() / 4096 * 4096);
    EXPECT_TRUE(std::equal(played.m_Sound.begin(), played.m_Sound.end(), sine.begin()));

    double peak = SoxPeakFrequency(m_Dir / "out.raw", m_Dir / "freq.txt");
    if (peak < 0) GTEST_SKIP() << "sox is not installed";
    EXPECT_NEAR(peak, 1000.0, 11.0);  // one bin of sox's listing
}

TEST_F(SoundDisk, EveryFormatPlaysAsSigned16BitFrames)
{
    struct Row {
        int32_t m_Channels;
        int32_t m_Bits;
    };
    // 8-bit bytes become (b x 256) XOR 0x8000: 128 is silence.
    const std::pair<uint8_t, int16_t> eightBit[] = {{0, -32768}, {1, -32512}, {127, -256},
                                                    {128, 0},    {129, 256},  {255, 32512}};
    const Row rows[] = {{2, 16}, {1, 16}, {2, 8}, {1, 8}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.m_Channels) + " channels, " + std::to_string(row.m_Bits) + " bits");
        std::string file = "out-" + std::to_string(row.m_Channels) + "-" + std::to_string(row.m_Bits) + ".raw";
        PlayInto(file);
        // Four slices taken from the ring, every sample of it known.
        const int32_t bytes = 4 * TakenSliceBytes(row.m_Channels, row.m_Bits);
        std::vector<uint8_t> written(bytes);
        std::vector<int16_t> expected;
        if (row.m_Bits == 8) {
            for (int32_t i = 0; i < bytes; ++i) {
                const auto& [in, out] = eightBit[(i * 5 + i / 7) % 6];
                written[i] = in;
                expected.push_back(out);
            }
        } else {
            for (int32_t i = 0; i < bytes / 2; ++i) {
                auto v = static_cast<int16_t>(i * 37 - 16000);
                memcpy(&written[2 * i], &v, 2);
                expected.push_back(v);
            }
        }
        ASSERT_EQ(m_Sound.Open(row.m_Channels, 44100, row.m_Bits), 1);
        m_Sound.Write(written.data(), bytes);
        DrainAndClose(row.m_Channels, row.m_Bits);

        Played played = ReadPlayed(m_Dir / file, PlayedSliceBytes(row.m_Channels));
        ASSERT_EQ(played.m_Sound.size(), expected.size() * 2);
        for (size_t i = 0; i < expected.size(); ++i) {
            int16_t v;
            memcpy(&v, &played.m_Sound[2 * i], 2);
            ASSERT_EQ(v, expected[i]) << "sample " << i;
        }
    }
}

// A pause in the writes, the pause itself the input. Half the sound, then
// a pause longer than the device waits for data: a gap the output counts as
// its fault, played as silence. A first piece of two slices (the sound
// chain's first output at speed 2), then a pause longer than it plays (the
// chain making its next block on a slow machine): the device waits for a
// few slices before its first, so the pause is no gap and nothing is
// counted. Either way what waited in the ring plays after the pause: every
// sample, in order.
TEST_F(SoundDisk, APauseInTheWritesIsAGapOnlyOnceTheSoundHasBegun)
{
    struct Case {
        const char* name;
        size_t first;  // bytes before the pause
        int pauseMs;
        bool gap;
    };
    const std::vector<uint8_t> sine = Sine16(1.0, 44100, 2, 1000.0);
    const size_t whole = sine.size() / 4096 * 4096;
    for (const Case& c : {Case{"a gap in the middle", sine.size() / 2, 700, true},
                          Case{"a short first piece", 2 * static_cast<size_t>(PlayedSliceBytes(2)), 100, false}}) {
        SCOPED_TRACE(c.name);
        const int64_t underruns = CSound::GetUnderruns();
        ASSERT_EQ(m_Sound.Open(2, 44100, 16), 1);
        m_Sound.Write(sine.data(), static_cast<int32_t>(c.first));
        std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
        m_Sound.Write(sine.data() + c.first, static_cast<int32_t>(sine.size() - c.first));
        DrainAndClose(2, 16);
        Played played = ReadPlayed(m_Dir / "out.raw", PlayedSliceBytes(2));
        if (c.gap) {
            EXPECT_GE(CSound::GetUnderruns(), underruns + 1);
            EXPECT_GE(played.m_SilentGaps, 1);
        } else if (!zemtest::UnderSanitizer()) {
            // A 100 ms pause is covered by the output's lead only where the
            // device thread wakes in time: the optimised build judges it.
            EXPECT_EQ(CSound::GetUnderruns(), underruns);
            EXPECT_EQ(played.m_SilentGaps, 0);
        }
        ASSERT_EQ(played.m_Sound.size(), whole);
        EXPECT_TRUE(std::equal(played.m_Sound.begin(), played.m_Sound.end(), sine.begin()));
    }
}

// An MP4 through the engine into the output as the player's sound thread
// hands it on, the output taking it in real time (the disk driver waits a
// slice's length before each slice), with pictures too slow for the movie
// (each takes 0.1 s more to decode) and the sound thread held up once for
// 0.2 s as on a busy machine: the 3 s of sound play whole, without a gap,
// and the output counts no underrun.
TEST_F(SoundDisk, AnMp4PlaysWithoutAGapBesideSlowPicturesAndAStalledSoundThread)
{
    const std::string clip = m_Dir / "clip.mp4";
    const std::string make =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=96x64:rate=25 -f lavfi -i "
        "sine=frequency=1000:sample_rate=44100 -t 3 -c:v libx264 -pix_fmt yuv420p -c:a aac -ac 2 " +
        clip + " 2>/dev/null";
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "ffmpeg cannot make the clip";
    constexpr int64_t kBytesPerSec = 44100 * 4;
    struct Restore {
        ~Restore()
        {
            AVF_SetPictureDelayForTest(0);
            setenv("SDL_DISKAUDIODELAY", "0", 1);
        }
    } restore;
    setenv("SDL_DISKAUDIODELAY", "23", 1);  // 1024 frames at 44.1 kHz
    AVF_SetPictureDelayForTest(100);
    CFileObj file(clip.c_str());
    CVideoFile engine;
    ASSERT_EQ(engine.Open(&file), 0);
    engine.SetSpeed(1.0);
    CQue draw;
    CRingBuf ring;
    ring.AllocBuf(192000);
    const int64_t underruns = CSound::GetUnderruns();
    ASSERT_EQ(m_Sound.Open(2, 44100, 16), 1);
    ASSERT_EQ(engine.StartPlay(&draw, &ring), 1);
    std::vector<uint8_t> block(17640);
    int64_t handed = 0;
    bool stalled = false;
    bool whole = false;
    const auto end = std::chrono::steady_clock::now() + zemtest::kWaitLimit;
    while (!whole && std::chrono::steady_clock::now() < end) {
        while (auto* rec = static_cast<tagDrawFrame*>(draw.GetContent(0))) rec->pool->SetContent(rec);
        // Asked before the ring is read: what the ring holds then is the rest.
        const bool delivered = engine.IsSoundDelivered();
        const int32_t got = ring.Read(block.data(), static_cast<int32_t>(block.size()), 10);
        if (got > 0) m_Sound.Write(block.data(), got);
        handed += got;
        whole = delivered && got == 0;
        if (!stalled && handed >= kBytesPerSec) {
            // The input: a sound thread that does not run for a while.
            stalled = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    // The end of the sound, before the engine's stop takes its time.
    if (whole) m_Sound.PlayOut();
    engine.StopPlay();
    while (auto* rec = static_cast<tagDrawFrame*>(draw.GetContent(0))) rec->pool->SetContent(rec);
    engine.Close();
    ASSERT_TRUE(whole) << "the engine's sound did not end";
    EXPECT_TRUE(m_Sound.WaitPlayed(static_cast<uint32_t>(zemtest::kWaitLimit.count())));
    m_Sound.Close();
    EXPECT_EQ(CSound::GetUnderruns(), underruns);
    // Every block, within one AAC frame (the reader leaves out the
    // encoder's padding); the last partial slice plays padded.
    EXPECT_NEAR(static_cast<double>(handed), 3.0 * kBytesPerSec, 4096.0);
    Played played = ReadPlayed(m_Dir / "out.raw", PlayedSliceBytes(2));
    EXPECT_EQ(played.m_SilentGaps, 0);
    EXPECT_NEAR(static_cast<double>(played.m_Sound.size()), static_cast<double>(handed),
                static_cast<double>(PlayedSliceBytes(2)));
}

// A movie's end: the last piece, shorter than a slice, plays with silence
// after it, and the silence while the player stops is no gap.
TEST_F(SoundDisk, PlayOutPlaysTheLastPartialSliceAndCountsNoGapAfterIt)
{
    const std::vector<uint8_t> sine = Sine16(0.5, 44100, 2, 1000.0);
    const size_t slice = static_cast<size_t>(PlayedSliceBytes(2));
    ASSERT_NE(sine.size() % slice, 0u);
    const int64_t underruns = CSound::GetUnderruns();
    ASSERT_EQ(m_Sound.Open(2, 44100, 16), 1);
    m_Sound.Write(sine.data(), static_cast<int32_t>(sine.size()));
    m_Sound.PlayOut();
    zemtest::WaitUntil([&] { return m_Sound.GetQueuedBytes() == 0; }, zemtest::kWaitLimit,
                       "the device took the last piece");
    // The input: a player slow to stop, longer than the device waits for data.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    m_Sound.Close();
    EXPECT_EQ(CSound::GetUnderruns(), underruns);

    Played played = ReadPlayed(m_Dir / "out.raw", static_cast<int32_t>(slice));
    EXPECT_EQ(played.m_SilentGaps, 0);
    ASSERT_EQ(played.m_Sound.size(), (sine.size() / slice + 1) * slice);
    EXPECT_TRUE(std::equal(sine.begin(), sine.end(), played.m_Sound.begin()));
    EXPECT_TRUE(std::all_of(played.m_Sound.begin() + static_cast<std::ptrdiff_t>(sine.size()), played.m_Sound.end(),
                            [](uint8_t b) { return b == 0; }));
}

// The end of the sound as stop plays it: WaitPlayed returns once the device
// has played everything, a last partial slice included, so that closing at
// once loses nothing; a wait cut short by Close says so.
TEST_F(SoundDisk, WaitPlayedReturnsOnceTheEndHasPlayedSoACloseLosesNothing)
{
    const std::vector<uint8_t> sine = Sine16(0.3, 44100, 2, 1000.0);
    const size_t slice = static_cast<size_t>(PlayedSliceBytes(2));
    ASSERT_NE(sine.size() % slice, 0u);
    const int64_t underruns = CSound::GetUnderruns();
    ASSERT_EQ(m_Sound.Open(2, 44100, 16), 1);
    m_Sound.Write(sine.data(), static_cast<int32_t>(sine.size()));
    EXPECT_TRUE(m_Sound.WaitPlayed(static_cast<uint32_t>(zemtest::kWaitLimit.count())));
    m_Sound.Close();
    EXPECT_EQ(CSound::GetUnderruns(), underruns);
    Played played = ReadPlayed(m_Dir / "out.raw", static_cast<int32_t>(slice));
    EXPECT_EQ(played.m_SilentGaps, 0);
    ASSERT_GE(played.m_Sound.size(), sine.size());
    EXPECT_TRUE(std::equal(sine.begin(), sine.end(), played.m_Sound.begin()));
    // Closed: nothing to wait for.
    EXPECT_TRUE(m_Sound.WaitPlayed(0));
}

// A device with a clock gets slices that outlast a late run of its thread
// (a quarter of a second, whole 1024-frame steps); SDL's file and null
// outputs keep 1024 frames.
// What a device holds plays behind the pictures (they run on the wall
// clock): every driver gets a short slice, whatever its rate.
TEST(SoundSlices, EveryDeviceGetsAShortSlice)
{
    struct Row {
        const char* m_Driver;
        int32_t m_Rate;
        int32_t m_Frames;
    };
    const Row rows[] = {
        {"pulseaudio", 44100, 1024},  {"alsa", 48000, 1024}, {"pulseaudio", 8000, 1024},
        {"pulseaudio", 192000, 1024}, {"disk", 44100, 1024}, {"dummy", 48000, 1024},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(CSound::SliceFrames(row.m_Driver, row.m_Rate), row.m_Frames) << row.m_Driver << " " << row.m_Rate;
    }
}

TEST_F(SoundDisk, ABlockLargerThanThePlayRingComesOutWhole)
{
    // 3 MB of frames that are never silent: three times the ring.
    std::vector<uint8_t> block(3 * 1024 * 1024);
    for (size_t i = 0; i < block.size() / 2; ++i) {
        auto v = static_cast<int16_t>(1 + i % 30011);
        memcpy(&block[2 * i], &v, 2);
    }
    ASSERT_EQ(m_Sound.Open(2, 44100, 16), 1);
    zemtest::TestThread writer([&] { m_Sound.Write(block.data(), static_cast<int32_t>(block.size())); });
    writer.Join(zemtest::kWaitLimit, "a 3 MB Write");
    DrainAndClose(2, 16);

    Played played = ReadPlayed(m_Dir / "out.raw", PlayedSliceBytes(2));
    EXPECT_EQ(played.m_SilentGaps, 0);
    ASSERT_EQ(played.m_Sound.size(), block.size());
    EXPECT_TRUE(played.m_Sound == block);
}

TEST_F(SoundDisk, CloseEndsAWriteThatWaitsForRoom)
{
    unsetenv("SDL_DISKAUDIODELAY");  // real time: 3 MB takes about 18 s to play
    std::vector<uint8_t> block(3 * 1024 * 1024, 1);
    ASSERT_EQ(m_Sound.Open(2, 44100, 16), 1);
    zemtest::TestThread writer([&] { m_Sound.Write(block.data(), static_cast<int32_t>(block.size())); });
    zemtest::WaitUntil([&] { return m_Sound.GetQueuedBytes() > 0x80000 && writer.BlockedOrEnded(); },
                       zemtest::kWaitLimit, "the writer waits for room");
    EXPECT_FALSE(writer.Ended());
    m_Sound.Close();
    writer.Join(std::chrono::seconds(5), "Write after Close");
    EXPECT_EQ(m_Sound.GetQueuedBytes(), 0);
    m_Sound.Close();  // twice: harmless
}

TEST_F(SoundDisk, TheWebPageGetsEveryBlockAndTheDeviceNone)
{
    WebBlocks web;
    SetWebSoundSink(WebBlocks::Sink, &web);
    const std::vector<uint8_t> sine = Sine16(0.5, 22050, 1, 440.0);
    const size_t block = 4410;

    // The list ends with the web page; the driver's devices come first.
    tagAudioDev* list = nullptr;
    int32_t n = m_Sound.GetDeviceList(&list);
    ASSERT_GE(n, 1);
    EXPECT_EQ(list[n - 1].m_Id, 4294966296u);
    EXPECT_STREQ(list[n - 1].m_Name, "配信Webページ");
    for (int32_t i = 0; i + 1 < n; ++i) EXPECT_EQ(list[i].m_Id, static_cast<uint32_t>(i + 1));
    ASSERT_EQ(m_Sound.SelectDevice(&list[n - 1]), 0);
    delete[] list;
    ASSERT_NE(m_Sound.GetCurDevice(), nullptr);
    EXPECT_EQ(m_Sound.GetCurDevice()->m_Id, kWebAudioDeviceId);
    EXPECT_EQ(PlayerState().m_WebAudioRunning, 0u) << "set by Open, not by the choice";

    ASSERT_EQ(m_Sound.Open(1, 22050, 16), 1);
    EXPECT_EQ(PlayerState().m_WebAudioRunning, 1u);
    for (size_t at = 0; at < sine.size(); at += block) {
        m_Sound.Write(sine.data() + at, static_cast<int32_t>(std::min(block, sine.size() - at)));
    }
    EXPECT_EQ(m_Sound.GetQueuedBytes(), 0);
    m_Sound.Close();
    EXPECT_EQ(PlayerState().m_WebAudioRunning, 0u);
    m_Sound.Close();
    EXPECT_EQ(PlayerState().m_WebAudioRunning, 0u);
    {
        std::lock_guard<std::mutex> guard(web.m_Lock);
        std::vector<uint8_t> joined;
        for (const auto& b : web.m_Blocks) joined.insert(joined.end(), b.begin(), b.end());
        EXPECT_EQ(web.m_Blocks.size(), (sine.size() + block - 1) / block);
        EXPECT_TRUE(joined == sine);
        EXPECT_EQ(web.m_Rate, 22050);
        EXPECT_EQ(web.m_Channels, 1);
        EXPECT_EQ(web.m_Bits, 16);
    }
    EXPECT_TRUE(ReadPlayed(m_Dir / "out.raw", PlayedSliceBytes(1)).m_Sound.empty()) << "sound reached the device";

    // Back to the default output: the device plays and the web page gets nothing.
    ASSERT_EQ(m_Sound.SelectDevice(nullptr), 0);
    EXPECT_EQ(m_Sound.GetCurDevice(), nullptr);
    size_t webBlocks = web.m_Blocks.size();
    ASSERT_EQ(m_Sound.Open(1, 22050, 16), 1);
    EXPECT_EQ(PlayerState().m_WebAudioRunning, 0u);
    m_Sound.Write(sine.data(), static_cast<int32_t>(sine.size()));
    DrainAndClose(1, 16);
    EXPECT_EQ(ReadPlayed(m_Dir / "out.raw", PlayedSliceBytes(1)).m_Sound.size(), sine.size() / 2048 * 2048);
    std::lock_guard<std::mutex> guard(web.m_Lock);
    EXPECT_EQ(web.m_Blocks.size(), webBlocks);
}

TEST_F(SoundDisk, ADeviceChangeMovesAnOpenOutputAndKeepsWhatWasQueued)
{
    const std::vector<uint8_t> sine = Sine16(2.0, 44100, 2, 1000.0);
    const size_t half = sine.size() / 2;
    ASSERT_EQ(m_Sound.Open(2, 44100, 16), 1);
    m_Sound.Write(sine.data(), static_cast<int32_t>(half));
    // The disk driver has one device; the reopened output writes the next file.
    PlayInto("moved.raw");
    const tagAudioDev* device = Entry(1);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(m_Sound.SelectDevice(device), 0);
    EXPECT_EQ(m_Sound.GetCurDevice()->m_Id, 1u);
    m_Sound.Write(sine.data() + half, static_cast<int32_t>(sine.size() - half));
    DrainAndClose(2, 16);

    Played first = ReadPlayed(m_Dir / "out.raw", PlayedSliceBytes(2));
    Played moved = ReadPlayed(m_Dir / "moved.raw", PlayedSliceBytes(2));
    std::vector<uint8_t> joined = first.m_Sound;
    joined.insert(joined.end(), moved.m_Sound.begin(), moved.m_Sound.end());
    EXPECT_FALSE(moved.m_Sound.empty());
    ASSERT_EQ(joined.size(), sine.size() / 4096 * 4096);
    EXPECT_TRUE(std::equal(joined.begin(), joined.end(), sine.begin()));

    // A device the driver does not have: refused, and the default plays.
    tagAudioDev stale = {7, "no such device"};
    EXPECT_EQ(m_Sound.SelectDevice(&stale), -1);
    PlayInto("default.raw");
    ASSERT_EQ(m_Sound.Open(2, 44100, 16), 1);
    m_Sound.Write(sine.data(), 8192);
    DrainAndClose(2, 16);
    EXPECT_EQ(ReadPlayed(m_Dir / "default.raw", PlayedSliceBytes(2)).m_Sound.size(), 8192u);
}

TEST_F(SoundDisk, RefusesFormatsItCannotPlay)
{
    struct Row {
        int32_t m_Channels;
        int32_t m_Rate;
        int32_t m_Bits;
    };
    const Row rows[] = {{0, 44100, 16}, {3, 44100, 16}, {2, 0, 16}, {2, 192001, 16}, {2, 44100, 12}, {2, 44100, 0}};
    uint8_t data[64] = {1};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.m_Channels) + "/" + std::to_string(r.m_Rate) + "/" + std::to_string(r.m_Bits));
        EXPECT_EQ(m_Sound.Open(r.m_Channels, r.m_Rate, r.m_Bits), 0);
        m_Sound.Write(data, sizeof(data));  // closed: dropped at once
        EXPECT_EQ(m_Sound.GetQueuedBytes(), 0);
        m_Sound.Close();
    }
}

}  // namespace
