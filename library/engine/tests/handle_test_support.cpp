/*
 * Makes the movies, sound files and clock that the player handle tests use, and runs a stress test
 * over the player's handles. Pictures and sound come from formulas in the frame number, while
 * other formats are built with ffmpeg; a fixture that cannot be had is an empty path, which
 * callers must check. The encoder's clock is replaced through values shared by the whole process,
 * so only one EncodeClock may be alive at a time. The stress run opens such files from four
 * threads on one player object.
 */
#include "handle_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <memory>

#include "AviFile.h"
#include "TestSupport.h"
#include "ZEMPlayerJNI.h"
#include "avf_play_support.h"
#include "avf_test_support.h"
#include "detail/SourceEncoder.h"
#include "winport.h"

namespace handletest {

// Each channel mixes the position with the frame number, so a test can compute the expected
// picture for any frame. At x 10, y 5, frame 2: red 40 + 6 = 46, green 20 + 10 = 30, blue 30 + 2 =
// 32. Values wrap at 256 and alpha is always full.
std::vector<uint32_t> ZemFrame(int32_t w, int32_t h, int32_t i)
{
    std::vector<uint32_t> f(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t r = static_cast<uint32_t>((x * 4 + i * 3) & 0xff);
            const uint32_t g = static_cast<uint32_t>((y * 4 + i * 5) & 0xff);
            const uint32_t b = static_cast<uint32_t>(((x + y) * 2 + i) & 0xff);
            f[static_cast<size_t>(y) * w + x] = 0xff000000u | r << 16 | g << 8 | b;
        }
    }
    return f;
}

bool WriteZem(const std::string& path, int32_t codec, int32_t w, int32_t h, double fps, int32_t frames, int32_t rate,
              int32_t channels, int32_t bits)
{
    CAviFile avi;
    if (!avi.WriteOpenZEM(path.c_str(), w, h, fps, codec, 80, rate, channels, bits, 0, 0, 1)) return false;
    // Sample frames of sound for one picture, rounded: 8000 / 25 = 320, which is 1280 bytes for 16
    // bit stereo. With a rate that does not divide evenly, sound and pictures differ slightly in
    // length. Rate 0 writes no sound.
    const int32_t perFrame = rate > 0 ? static_cast<int32_t>(std::lround(rate / fps)) : 0;
    std::vector<uint8_t> pcm(static_cast<size_t>(perFrame) * channels * (bits / 8));
    for (int32_t i = 0; i < frames; ++i) {
        auto f = ZemFrame(w, h, i);
        // Every 30th picture, from the first on, is asked for as a key frame.
        avi.WriteZEMVideo(f.data(), i % 30 == 0 ? 1 : 0);
        if (rate > 0) {
            for (size_t k = 0; k < pcm.size(); ++k) pcm[k] = static_cast<uint8_t>((k * 97 + i * 31) % 251);
            if (!avi.WriteZEMAudio(pcm.data(), static_cast<int32_t>(pcm.size()))) return false;
        }
    }
    return avi.CloseZEM() == 0;
}

namespace {
std::atomic<double> g_Scale{1.0};
std::atomic<uint32_t> g_Jump{0};
std::atomic<uint64_t> g_Start{0};

uint32_t FakeTick()
{
    // Real time since the clock was made, scaled, plus the jumps: at scale 8, 100 ms and a jump of
    // 500 give 1300.
    const uint64_t real = GetTickCount64() - g_Start.load();
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<double>(real) * g_Scale.load()) + g_Jump.load());
}
}  // namespace

EncodeClock::EncodeClock(double scale)
{
    // Scale, jump and start are set before FakeTick is installed, so the encoder cannot read a
    // time built from an earlier clock's values.
    g_Scale = scale;
    g_Jump = 0;
    g_Start = GetTickCount64();
    zemplayer::SetEncodeTickForTest(FakeTick);
}

EncodeClock::~EncodeClock() { zemplayer::SetEncodeTickForTest(nullptr); }

void EncodeClock::Jump(uint32_t ms) { g_Jump += ms; }

namespace {
bool MakeMedia(const std::string& dir)
{
    auto at = [&dir](const char* name) { return dir + "/" + name; };
    using avftest::Ffmpeg;
    // The chain stops at the first command that fails. Order matters for flat.mp4, which has to
    // exist before the rotated copy is made from it.
    return Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i",
                   "sine=frequency=440:sample_rate=48000", "-t", "2", "-c:v", "mjpeg", "-c:a", "pcm_s16le", "-ac", "2",
                   at("mjpeg.mov")}) &&
           Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "2", "-ac", "2", "-c:a",
                   "libmp3lame", at("tone.mp3")}) &&
           Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x96:rate=25", "-t", "2", "-c:v", "libx264", "-preset",
                   "ultrafast", "-pix_fmt", "yuv420p", at("flat.mp4")}) &&
           // The display matrix survives only a stream copy.
           Ffmpeg({"-i", at("flat.mp4"), "-c", "copy", "-metadata:s:v", "rotate=90", at("rot90.mp4")}) &&
           Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "1", "-af",
                   "aformat=channel_layouts=5.1", "-c:a", "aac", at("surround.m4a")});
}
}  // namespace

std::string MediaFixtures()
{
    // Built once per process on first use, and a static local is set up safely even with several
    // threads. An empty result, when ffmpeg is not found, is kept as well.
    static const std::string dir = [] {
        if (avftest::FindTool("ffmpeg").empty()) return std::string();
        return avftest::FixtureDir("player_handle_fixtures_2", MakeMedia);
    }();
    return dir;
}

std::string Media(const std::string& name)
{
    // The platform reader's fixtures and ours, by name.
    for (const char* own : {"mjpeg.mov", "tone.mp3", "rot90.mp4", "surround.m4a"}) {
        if (name == own) return MediaFixtures().empty() ? std::string() : MediaFixtures() + "/" + name;
    }
    return avfplay::Fixtures().empty() ? std::string() : avfplay::Fixture(name);
}

// Waits for one record and takes it out of the queue. The result is null if none came within the
// limit, so callers have to check it.
tagVideoQUE* TakeRecord(CQue* que)
{
    tagVideoQUE* rec = nullptr;
    zemtest::WaitUntil(
        [&] {
            if (que->GetContentNum() > 0) rec = static_cast<tagVideoQUE*>(que->GetContent(0));
            return rec != nullptr;
        },
        zemtest::kWaitLimit, "a record in the queue");
    return rec;
}

}  // namespace handletest

namespace handletest {

// Four threads open, query, play and close handles on one shared player until the time is up. Each
// keeps its own list of handles; a failed ASSERT here leaves only this function, not the calling
// test.
void RunHandleStorm(std::chrono::milliseconds length)
{
    zemtest::TempDir dir;
    // The second file is plain text under a movie name, so failed opens are mixed in with good
    // ones.
    std::vector<std::string> files = {dir / "storm.zem", dir / "text.mp4"};
    ASSERT_TRUE(WriteZem(files[0], 1, 32, 16, 25.0, 50, 8000, 2));
    ASSERT_TRUE(zemtest::WriteFileText(files[1], "no movie\n"));
    if (!MediaFixtures().empty()) {
        files.push_back(Media("clip.mp4"));
        files.push_back(Media("mono.m4a"));
    }
    CZEMPlayerJNI jni;
    jni.m_Speed = 8.0;
    const auto end = std::chrono::steady_clock::now() + length;
    std::atomic<int32_t> opened{0};
    auto body = [&](int seed) {
        std::deque<int32_t> mine;
        std::vector<uint32_t> pic(320 * 240);
        std::vector<uint8_t> pcm(1024);
        // The step of 7 shares no factor with the 2 or 4 files, so every thread goes round all of
        // them, and the different seeds start the threads at different files.
        for (uint32_t n = static_cast<uint32_t>(seed); std::chrono::steady_clock::now() < end; n += 7) {
            const std::string& path = files[n % files.size()];
            if (n % 5 == 0) {
                CZEMPlayerJNI::IsSupported(path.c_str());
                CZEMPlayerJNI::GetFrameRate(path.c_str());
            }
            int32_t h = -1;
            if ((n % 2 ? jni.OpenForStream(path.c_str(), &h) : jni.Open(path.c_str(), &h)) > 0) {
                ++opened;
                mine.push_back(h);
            }
            // Any handle, taken over or not: the calls must hold.
            for (int32_t k : mine) {
                BITMAPINFOHEADER v{};
                jni.GetVideoFormat(k, &v, nullptr);
                jni.GetAllSec(k);
                jni.GetCurSec(k);
                // The product is taken in 64 bits and the height without its sign, as it can be
                // negative in this header. Only pictures that fit the 320 x 240 buffer are
                // fetched; a header left at zero is passed over.
                if (v.biWidth > 0 && int64_t(v.biWidth) * std::abs(v.biHeight) <= int64_t(pic.size()))
                    jni.GetVideoFrame32(k, pic.data());
            }
            if (!mine.empty() && n % 3 == 0) {
                const int32_t k = mine.back();
                jni.StartPlay(k);
                jni.GetVideoFrame(k, pic.data(), static_cast<int64_t>(pic.size()) * 4);
                jni.GetAudio(k, pcm.data(), static_cast<int32_t>(pcm.size()));
                jni.StopPlay(k);
            }
            // Closes the oldest handle while play used the newest, so opening and closing overlap.
            // The list cannot grow much beyond six.
            if (mine.size() > 6 || (n % 4 == 0 && !mine.empty())) {
                jni.Close(mine.front());
                mine.pop_front();
            }
        }
        for (int32_t k : mine) jni.Close(k);
    };
    {
        std::vector<std::unique_ptr<zemtest::TestThread>> threads;
        for (int t = 0; t < 4; ++t) threads.push_back(std::make_unique<zemtest::TestThread>([&body, t] { body(t); }));
        // Joined inside this block, because the bodies use the player, the file list and the
        // counter by reference.
        for (auto& t : threads) t->Join(length + zemtest::kWaitLimit, "a storm thread");
    }
    // Guards against a run that passes only because hardly anything was opened.
    EXPECT_GT(opened.load(), 4);
}

}  // namespace handletest
