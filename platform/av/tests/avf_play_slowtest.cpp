// Paced play in real time: a 4 s movie at 1x and 2x (6 s of waiting).

#include <gtest/gtest.h>

#include "avf_play_support.h"

using namespace avfplay;

namespace {

// Every one of the 100 pictures of a 4 s, 25 fps movie comes, none before
// its time on the play clock less 0.03 s (only this bound: a loaded machine
// may deliver late), while the sound is taken from the ring as it comes.
TEST(AvfPlaySlowTest, PacedPlayDeliversEveryPictureOnTime)
{
    if (Fixtures().empty()) GTEST_SKIP() << "ffmpeg is needed for the fixtures";
    for (const double speed : {1.0, 2.0}) {
        SCOPED_TRACE(speed);
        g_AVFPlaySpeed = speed;
        tagAVFReadObj* h = AVF_ReadOpenPlay(Fixture("clip.mp4").c_str());
        ASSERT_NE(h, nullptr) << AVF_GetLastError();
        Outputs out;
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(AVF_StartDecodePlay(h, &out.queue, &out.ring, 1, 0), 1);
        const Played p = Consume(h, &out.queue, &out.ring, 100, t0);
        AVF_ReadClose(h);
        ASSERT_EQ(p.times.size(), 100u);
        for (size_t i = 0; i < p.times.size(); ++i) ASSERT_NEAR(p.times[i], 0.04 * static_cast<double>(i), 1e-6);
        EXPECT_EQ(EarlyFrames(p, 0.0, speed), "");
        EXPECT_GE(p.pcm.size(), static_cast<size_t>(4 * 44100 * 4 * 0.999));
    }
    g_AVFPlaySpeed = 1.0;
}

}  // namespace
