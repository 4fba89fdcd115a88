// CAFUtil: the still picture of a file without pictures, play and stop into
// the slot's queue and ring, and the frames its network encoder gets.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "AFUtil.h"
#include "RingBuf.h"
#include "TestSupport.h"
#include "VideoQue.h"
#include "ZEMPlayerJNI.h"
#include "handle_test_support.h"

using handletest::Fcc;
using handletest::Media;
using handletest::Slot;
using handletest::TakeRecord;

namespace {

// The type and frame-rate questions asked while a movie opens share one
// probe of the file: a second question about the same file opens nothing,
// and a file replaced under the same name (another size or change time) is
// probed again and answered for its new contents.
TEST(AFUtil, TypeAndFrameRateShareOneProbePerFile)
{
    if (handletest::MediaFixtures().empty()) GTEST_SKIP() << "ffmpeg is missing";
    zemtest::TempDir dir;
    const std::string path = dir / "movie.mp4";
    const std::vector<uint8_t> clip = zemtest::ReadFileBytes(Media("clip.mp4"));
    const std::vector<uint8_t> mono = zemtest::ReadFileBytes(Media("mono.m4a"));
    ASSERT_FALSE(clip.empty());
    ASSERT_FALSE(mono.empty());
    ASSERT_NE(clip.size(), mono.size());
    struct Row {
        const std::vector<uint8_t>* contents;
        int32_t supported;
        double period;
    };
    for (const Row& row : {Row{&clip, 3, 0.04}, Row{&mono, 3, 0.0}}) {
        ASSERT_TRUE(zemtest::WriteFileBytes(path, *row.contents));
        const uint32_t before = CAFUtil::ProbeOpens();
        EXPECT_EQ(CAFUtil::IsSupported(path.c_str()), row.supported);
        EXPECT_NEAR(CAFUtil::GetFrameRate(path.c_str()), row.period, 1e-9);
        EXPECT_EQ(CAFUtil::IsSupported(path.c_str()), row.supported);
        EXPECT_NEAR(CZEMPlayerJNI::GetFrameRate(path.c_str()), row.period, 1e-9);
        EXPECT_EQ(CAFUtil::ProbeOpens() - before, 1u) << "one probe for the questions about one file";
    }
    // A file that is not there is no result to keep.
    const uint32_t before = CAFUtil::ProbeOpens();
    EXPECT_EQ(CAFUtil::IsSupported((dir / "gone.mp4").c_str()), 0);
    EXPECT_EQ(CAFUtil::GetFrameRate((dir / "gone.mp4").c_str()), 0.0);
    EXPECT_EQ(CAFUtil::ProbeOpens() - before, 2u);
}

// Restores the process-wide audio picture after a test.
struct AudioBitmapReset {
    ~AudioBitmapReset() { CAFUtil::SetAudioBitmap(nullptr, 0, 0); }
};

struct StillRow {
    const char* what;
    int32_t w;  // 0 = no audio picture
    int32_t h;
};

// The audio picture is fitted over the whole still, whatever its size;
// without one the still is opaque black.
TEST(AFUtil, StillShowsTheAudioPictureFittedTo640x360)
{
    if (handletest::MediaFixtures().empty()) GTEST_SKIP() << "ffmpeg is missing";
    AudioBitmapReset reset;
    const StillRow rows[] = {{"none", 0, 0}, {"640x360", 640, 360}, {"320x180", 320, 180}, {"1280x720", 1280, 720}};
    for (const StillRow& r : rows) {
        SCOPED_TRACE(r.what);
        // Left half red, right half green, opaque.
        std::vector<uint32_t> pic(static_cast<size_t>(r.w) * r.h);
        for (int32_t y = 0; y < r.h; ++y)
            for (int32_t x = 0; x < r.w; ++x)
                pic[static_cast<size_t>(y) * r.w + x] = x < r.w / 2 ? 0xFFFF0000u : 0xFF00FF00u;
        CAFUtil::SetAudioBitmap(r.w ? pic.data() : nullptr, r.w, r.h);
        Slot slot;
        CAFUtil src;
        ASSERT_EQ(src.OpenAudioOnly(Media("tone.mp3").c_str(), &slot.que, &slot.ring, 1, 0), 3);
        EXPECT_EQ(src.m_FourCC, 0x2D2D2D2Du);
        std::vector<uint32_t> still(640 * 360);
        ASSERT_EQ(src.GetVideoFrame32(still.data()), 1);
        // Interpolation may leave a colour a few steps below full.
        for (const auto& [x, y] : {std::pair{5, 5}, std::pair{630, 350}, std::pair{100, 300}, std::pair{600, 20}}) {
            const uint32_t want = r.w == 0 ? 0xFF000000u : x < 320 ? 0xFFFF0000u : 0xFF00FF00u;
            const uint32_t got = still[static_cast<size_t>(y) * 640 + x];
            for (int sh = 0; sh < 32; sh += 8)
                EXPECT_NEAR(int(got >> sh & 0xff), int(want >> sh & 0xff), 4) << x << "," << y << " byte " << sh / 8;
        }
        // A file with pictures of its own has no still.
        EXPECT_EQ(src.OpenAudioOnly(Media("clip.mp4").c_str(), &slot.que, &slot.ring, 1, 0), 0);
    }
}

TEST(AFUtil, PlaysAndGoesOnWhereItStopped)
{
    if (handletest::MediaFixtures().empty()) GTEST_SKIP() << "ffmpeg is missing";
    Slot slot;
    CAFUtil src;
    ASSERT_EQ(src.Open(Media("clip.mp4").c_str(), &slot.que, &slot.ring, 1, 0), 3);
    EXPECT_EQ(+src.m_AudioFormat.nSamplesPerSec, 44100u);
    EXPECT_EQ(+src.m_AudioFormat.nBlockAlign, 4);
    src.m_Speed = 4.0;
    src.StartPlay();
    double last = -1;
    for (int i = 0; i < 20; ++i) {
        tagVideoQUE* f = TakeRecord(&slot.que);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(+f->cx, 320);
        EXPECT_EQ(+f->cy, 240);
        // A late picture is dropped on a busy machine (at 4x a few
        // milliseconds are a picture's worth): the rest are the file's in
        // order, from the first.
        if (last < 0) {
            EXPECT_NEAR(+f->time, 0.0, 1e-6);
        } else {
            EXPECT_GT(+f->time, last + 0.02);
            EXPECT_NEAR(f->time / 0.04, std::round(f->time / 0.04), 1e-4);
        }
        last = f->time;
        FreeVideoQue(f);
    }
    src.StopPlay();
    EXPECT_FALSE(src.IsEndOfFile());
    src.StartPlay();
    tagVideoQUE* f = TakeRecord(&slot.que);
    ASSERT_NE(f, nullptr);
    // It goes on at the picture it had queued last.
    EXPECT_GE(+f->time, last);
    EXPECT_LE(+f->time, last + 0.2);
    FreeVideoQue(f);
    src.StopPlay();
}

// The encoder gets the source's own layout: 4:2:0 frames only the DCT modes
// take, and a DCT packet decodes to the picture upright.
TEST(AFUtil, EncoderTakesTheSourcesLayoutUpright)
{
    if (handletest::MediaFixtures().empty()) GTEST_SKIP() << "ffmpeg is missing";
    for (int32_t layout : {0, 1}) {
        SCOPED_TRACE(layout);
        Slot slot;
        CAFUtil src;
        ASSERT_EQ(src.Open(Media("clip.mp4").c_str(), &slot.que, &slot.ring, 1, layout), 3);
        const int32_t w = 320, h = 240;
        std::vector<uint32_t> want(static_cast<size_t>(w) * h);
        ASSERT_EQ(src.GetVideoFrame32(want.data()), 1);
        EXPECT_EQ(src.StartEncode(1, 90, 0, 0), layout == 1 ? 0 : 1);
        ASSERT_EQ(src.StartEncode(6, 95, 0, 0), 1);
        src.StartPlay();
        tagVideoQUE* p = TakeRecord(&slot.que);
        ASSERT_NE(p, nullptr);
        uint32_t kind = 0, bytes = 0;
        std::memcpy(&kind, p->Pixels() + 4, 4);
        std::memcpy(&bytes, p->Pixels() + 8, 4);
        EXPECT_EQ(kind, 1u);
        EXPECT_EQ(+p->time, 0.0);
        CZEMPlayerJNI dec;
        ASSERT_EQ(dec.InitDctDecode(w, h), 0);
        std::vector<uint32_t> out(static_cast<size_t>(w) * h + 4096);
        ASSERT_EQ(dec.DecodeDctFrame(0x364D455Au /* "ZEM6" */, 1, p->Pixels() + 12, bytes,
                                     reinterpret_cast<uint8_t*>(out.data()), static_cast<uint32_t>(out.size() * 4)),
                  0);
        FreeVideoQue(p);
        src.StopPlay();
        // The decoder gives rows bottom-up: compare both ways up.
        double upright = 0, flipped = 0;
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t b = want[static_cast<size_t>(y) * w + x];
                const uint32_t a = out[static_cast<size_t>(h - 1 - y) * w + x];
                const uint32_t c = out[static_cast<size_t>(y) * w + x];
                for (int sh = 0; sh < 24; sh += 8) {
                    upright += std::abs(int((a >> sh) & 0xff) - int((b >> sh) & 0xff));
                    flipped += std::abs(int((c >> sh) & 0xff) - int((b >> sh) & 0xff));
                }
            }
        }
        EXPECT_LT(upright / (w * h * 3), 12.0);
        EXPECT_LT(upright * 2, flipped);
    }
}

}  // namespace
