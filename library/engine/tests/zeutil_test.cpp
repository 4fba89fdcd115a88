// CZEUtil: probes, opens, timed play into the slot's queue and ring, and the
// network frame encoder's packets (key frames, frame-rate limit, a consumer
// that goes away).

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "RingBuf.h"
#include "TestSupport.h"
#include "VideoQue.h"
#include "ZEMPlayerJNI.h"
#include "ZEUtil.h"
#include "handle_test_support.h"

using handletest::Fcc;
using handletest::Slot;
using handletest::TakeRecord;
using handletest::WriteZem;

namespace {

struct ProbeCase {
    const char* name;
    int32_t codec;  // -1: not a movie (the bytes below)
    double fps;
    int32_t rate;
    int32_t channels;
    const char* bytes;
    // Expected.
    int32_t supported;
    int32_t open;
    const char* fourcc;
};

TEST(ZEUtil, ProbesAndOpensByTheFileItself)
{
    const ProbeCase cases[] = {
        {"sound.zem", 1, 25.0, 44100, 2, nullptr, 3, 3, "ZEM0"},
        {"mono.zem", 5, 30.0, 22050, 1, nullptr, 3, 3, "ZEM4"},
        {"silent.zem", 0, 30.0, 0, 0, nullptr, 3, 1, "ZEM1"},
        {"text.zem", -1, 0, 0, 0, "not a movie at all\n", 0, 0, nullptr},
        {"cut.zem", -1, 0, 0, 0, "RIFF\x10\0\0\0AVI LIST", 0, 0, nullptr},
        {"missing.zem", -2, 0, 0, 0, nullptr, 0, 0, nullptr},
    };
    zemtest::TempDir dir;
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        if (c.codec >= 0) {
            ASSERT_TRUE(WriteZem(path, c.codec, 48, 32, c.fps, 20, c.rate, c.channels));
        } else if (c.codec == -1) {
            ASSERT_TRUE(zemtest::WriteFileText(path, c.bytes));
        }
        EXPECT_EQ(CZEUtil::IsSupported(path.c_str()), c.supported);
        Slot slot;
        CZEUtil src;
        EXPECT_EQ(src.Open(path.c_str(), &slot.que, &slot.ring), c.open);
        if (c.open == 0) {
            EXPECT_EQ(CZEUtil::GetFrameRate(path.c_str()), 0.0);
            EXPECT_EQ(src.GetAllSec(), 0.0);
            continue;
        }
        EXPECT_NEAR(CZEUtil::GetFrameRate(path.c_str()), 1.0 / c.fps, 1e-6);
        EXPECT_NEAR(src.GetAllSec(), 20 / c.fps, 0.002);
        EXPECT_EQ(src.m_FourCC, Fcc(c.fourcc));
        EXPECT_EQ(+src.m_VideoFormat.biWidth, 48);
        EXPECT_EQ(std::abs(src.m_VideoFormat.biHeight), 32);
        EXPECT_EQ(+src.m_AudioFormat.nChannels, c.channels);
        EXPECT_EQ(+src.m_AudioFormat.nSamplesPerSec, static_cast<uint32_t>(c.rate));
        EXPECT_EQ(+src.m_AudioFormat.wBitsPerSample, 16);
        EXPECT_EQ(src.m_FileAudioTag, c.rate ? 1u : 0u);
        std::vector<uint32_t> pic(48 * 32);
        EXPECT_EQ(src.GetVideoFrame32(pic.data()), 1);
    }
}

TEST(ZEUtil, PlaysPicturesAndSoundAndGoesOnWhereItStopped)
{
    zemtest::TempDir dir;
    const std::string path = dir / "a.zem";
    ASSERT_TRUE(WriteZem(path, 1, 32, 16, 25.0, 40, 8000, 2));
    Slot slot;
    CZEUtil src;
    ASSERT_EQ(src.Open(path.c_str(), &slot.que, &slot.ring), 3);
    src.m_Speed = 4.0;
    src.StartPlay();
    EXPECT_EQ(src.IsPlaying(), 1u);
    double last = -1;
    for (int i = 0; i < 10; ++i) {
        tagVideoQUE* f = TakeRecord(&slot.que);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(+f->cx, 32);
        EXPECT_EQ(+f->cy, 16);
        EXPECT_GT(+f->time, last);
        last = f->time;
        // "ZEM0" keeps the pictures as they were written.
        const auto want = handletest::ZemFrame(32, 16, static_cast<int32_t>(std::lround(f->time * 25.0)));
        const auto* got = reinterpret_cast<const uint32_t*>(f->Pixels());
        for (size_t k = 0; k < want.size(); ++k) ASSERT_EQ(got[k] & 0xffffff, want[k] & 0xffffff) << "pixel " << k;
        FreeVideoQue(f);
    }
    zemtest::WaitUntil([&] { return slot.ring.GetValidSize() >= 4 * 320; }, zemtest::kWaitLimit, "sound in the ring");
    src.StopPlay();
    EXPECT_EQ(src.IsPlaying(), 0u);
    const double at = src.GetCurSec();
    EXPECT_GE(at, last - 1e-9);
    // A new start empties the queue and the ring and goes on from there.
    src.StartPlay();
    tagVideoQUE* f = TakeRecord(&slot.que);
    ASSERT_NE(f, nullptr);
    EXPECT_GE(+f->time, at - 0.041);
    FreeVideoQue(f);
    src.StopPlay();
    src.Close();
    EXPECT_EQ(src.GetAllSec(), 0.0);
}

// Packets of the encode thread, taken as a consumer takes them.
struct Packet {
    uint32_t ms;
    uint32_t kind;
    uint32_t bytes;
};

Packet Read(const tagVideoQUE* p)
{
    Packet k{};
    std::memcpy(&k.ms, p->Pixels(), 4);
    std::memcpy(&k.kind, p->Pixels() + 4, 4);
    std::memcpy(&k.bytes, p->Pixels() + 8, 4);
    return k;
}

TEST(ZEUtil, PacketsStartWithAKeyFrameAndRepeatOneEvery30Frames)
{
    zemtest::TempDir dir;
    const std::string path = dir / "k.zem";
    // Long enough that frames the play thread drops under load never starve
    // the rounds below.
    ASSERT_TRUE(WriteZem(path, 0, 32, 16, 30.0, 300, 0));
    Slot slot;
    CZEUtil src;
    ASSERT_EQ(src.Open(path.c_str(), &slot.que, &slot.ring), 1);
    // "ZEM1" gives 4:2:0 frames, which only the DCT modes take.
    EXPECT_EQ(src.StartEncode(1, 80, 0, 0), 0);
    ASSERT_EQ(src.StartEncode(6, 80, 0, 0), 1);
    src.m_Speed = 4.0;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        src.StartPlay();
        int sinceKey = 0;
        for (int i = 0; i < 45; ++i) {
            tagVideoQUE* p = TakeRecord(&slot.que);
            ASSERT_NE(p, nullptr);
            const Packet k = Read(p);
            EXPECT_EQ(+p->size, static_cast<int32_t>(k.bytes + 12));
            EXPECT_EQ(k.ms, static_cast<uint32_t>(p->time * 1000.0));
            if (i == 0) {
                EXPECT_EQ(k.kind, 1u) << "the first packet";
            }
            sinceKey = k.kind == 1 ? 0 : sinceKey + 1;
            EXPECT_LT(sinceKey, 30) << "packet " << i;
            FreeVideoQue(p);
        }
        // A seek makes the next packet a key frame again.
        src.StopPlay();
        src.SeekTo(0.5);
        src.ResetKeyCounter();
    }
}

// A handle closes its encoding before its playback: the frames the play
// thread hands over in between are freed with the source (LeakSanitizer in
// the sanitizer build).
TEST(ZEUtil, FramesPlayedAfterTheEncodingStoppedAreFreed)
{
    zemtest::TempDir dir;
    const std::string path = dir / "s.zem";
    ASSERT_TRUE(WriteZem(path, 0, 32, 16, 30.0, 300, 0));
    Slot slot;
    {
        CZEUtil src;
        ASSERT_EQ(src.Open(path.c_str(), &slot.que, &slot.ring), 1);
        ASSERT_EQ(src.StartEncode(6, 80, 0, 0), 1);
        src.m_Speed = 4.0;
        src.StartPlay();
        tagVideoQUE* p = TakeRecord(&slot.que);
        ASSERT_NE(p, nullptr);
        FreeVideoQue(p);
        src.StopEncode();
        // The play thread fills the stopped encoder's input (three frames at
        // most) meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        src.Close();
    }
}

// The encoder gets the frames in the layout the codec decodes to: a DCT
// packet decodes to the picture written, which a frame handed over in the
// other layout would not.
TEST(ZEUtil, EncoderTakesRgbFramesOfRgbCodecsAnd420FramesOfTheOthers)
{
    zemtest::TempDir dir;
    for (const char* fourcc : {"ZEM4", "ZEM1", "ZEM0", "ZEM2"}) {
        SCOPED_TRACE(fourcc);
        const int32_t codec = fourcc[3] == '4' ? 5 : fourcc[3] == '1' ? 0 : fourcc[3] == '0' ? 1 : 2;
        const std::string path = dir / (std::string(fourcc) + ".zem");
        const int32_t w = 64, h = 48;
        ASSERT_TRUE(WriteZem(path, codec, w, h, 25.0, 5, 0));
        Slot slot;
        CZEUtil src;
        ASSERT_EQ(src.Open(path.c_str(), &slot.que, &slot.ring), 1);
        ASSERT_EQ(src.m_FourCC, Fcc(fourcc));
        // The raw RGB mode takes only RGB32 frames.
        const bool rgb = CAviFile::IsZEMRGB(src.m_FourCC) != 0;
        EXPECT_EQ(src.StartEncode(1, 95, 0, 0), rgb ? 1 : 0);
        ASSERT_EQ(src.StartEncode(6, 95, 0, 0), 1);
        src.StartPlay();
        tagVideoQUE* p = TakeRecord(&slot.que);
        ASSERT_NE(p, nullptr);
        const Packet k = Read(p);
        ASSERT_EQ(k.kind, 1u);
        CZEMPlayerJNI dec;
        ASSERT_EQ(dec.InitDctDecode(w, h), 0);
        std::vector<uint32_t> out(static_cast<size_t>(w) * h + 4096);
        ASSERT_EQ(dec.DecodeDctFrame(Fcc("ZEM6"), 1, p->Pixels() + 12, k.bytes, reinterpret_cast<uint8_t*>(out.data()),
                                     static_cast<uint32_t>(out.size() * 4)),
                  0);
        const auto want = handletest::ZemFrame(w, h, static_cast<int32_t>(std::lround(p->time * 25.0)));
        FreeVideoQue(p);
        src.StopPlay();
        // The decoder gives rows bottom-up.
        double err = 0;
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t a = out[static_cast<size_t>(h - 1 - y) * w + x],
                               b = want[static_cast<size_t>(y) * w + x];
                for (int sh = 0; sh < 24; sh += 8) err += std::abs(int((a >> sh) & 0xff) - int((b >> sh) & 0xff));
            }
        }
        EXPECT_LT(err / (w * h * 3), 8.0);
    }
}

TEST(ZEUtil, FrameRateLimitTakesEveryThirdFrameOfA30FpsMovie)
{
    zemtest::TempDir dir;
    const std::string path = dir / "r.zem";
    ASSERT_TRUE(WriteZem(path, 1, 16, 16, 30.0, 300, 0));
    Slot slot;
    CZEUtil src;
    ASSERT_EQ(src.Open(path.c_str(), &slot.que, &slot.ring), 1);
    // The encode thread's clock runs with the movie, at 4 times real time.
    handletest::EncodeClock clock(4.0);
    src.m_Speed = 4.0;
    ASSERT_EQ(src.StartEncode(1, 80, 0, 10), 1);
    src.StartPlay();
    int packets = 0;
    double last = 0;
    zemtest::PollUntilDone(
        [&] {
            if (slot.que.GetContentNum() > 0) {
                auto* p = static_cast<tagVideoQUE*>(slot.que.GetContent(0));
                last = p->time;
                ++packets;
                FreeVideoQue(p);
                return zemtest::Poll::Progress;
            }
            return src.IsEndOfFile() && slot.que.GetContentNum() == 0 && last >= 9.8 ? zemtest::Poll::Done
                                                                                     : zemtest::Poll::Idle;
        },
        zemtest::kWaitLimit, "the movie's end");
    src.StopPlay();
    EXPECT_NEAR(packets, 100, 2);
}

TEST(ZEUtil, TenSecondsWithoutAConsumerCloseTheSource)
{
    zemtest::TempDir dir;
    const std::string path = dir / "c.zem";
    ASSERT_TRUE(WriteZem(path, 1, 16, 16, 30.0, 300, 8000, 1));
    Slot slot;
    CZEUtil src;
    ASSERT_EQ(src.Open(path.c_str(), &slot.que, &slot.ring), 3);
    handletest::EncodeClock clock;
    ASSERT_EQ(src.StartEncode(1, 80, 0, 0), 1);
    src.StartPlay();
    tagVideoQUE* p = TakeRecord(&slot.que);
    ASSERT_NE(p, nullptr);
    FreeVideoQue(p);
    // The next packet waits for a consumer that never comes; the clock runs
    // fast from when it is queued.
    zemtest::WaitUntil([&] { return slot.que.GetContentNum() > 0; }, zemtest::kWaitLimit, "the second packet");
    uint32_t jumped = 0;
    zemtest::WaitUntil(
        [&] {
            if (!src.HasEncoder()) return true;
            clock.Jump(200);
            jumped += 200;
            return false;
        },
        zemtest::kWaitLimit, "the encoder stopped");
    EXPECT_GE(jumped, zemplayer::kEncodeConsumerLimitMs);
    EXPECT_EQ(src.GetAllSec(), 0.0) << "the source is closed";
    EXPECT_EQ(src.IsPlaying(), 0u);
}

}  // namespace
