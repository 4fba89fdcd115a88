// Start and stop in a row: the playback engine opens a small ZEM movie with
// sound, plays until its first pictures come, stops and closes, many times.
// Every round must end in its own deadline and leave no thread behind (the
// reader's decode and sound threads included).

#include <gtest/gtest.h>

#include <string>

#include "CFileObj.h"
#include "PlayerServices.h"
#include "RingBuf.h"
#include "TestSupport.h"
#include "VideoFile.h"
#include "avifilejava_support.h"
#include "detail/SourceEncoder.h"

namespace {

// A few seconds in the optimised build; not minutes under the sanitizers.
constexpr int kStartStopRounds = zemtest::UnderSanitizer() ? 50 : 200;
constexpr std::chrono::milliseconds kStartStopRoundLimit{30000};

class EngineStartStop : public ::testing::Test {
protected:
    void SetUp() override { RegisterPlayerEngineServices(); }
    void TearDown() override { SetPlayerServices(tagPlayerServices{}); }
    readertest::TempDir m_Dir;
};

TEST_F(EngineStartStop, ZemMoviePlaysAndStops)
{
    readertest::MovieOptions opts;
    opts.frames = 60;
    opts.adpcm = 1;
    const std::string path = m_Dir.Path("m.avi");
    ASSERT_TRUE(readertest::WriteMovie(path, opts));
    const int done = zemtest::StartStopRounds(
        kStartStopRounds, kStartStopRoundLimit, "the playback engine", [&path](int) {
            CFileObj file(path.c_str());
            CVideoFile engine;
            ASSERT_EQ(engine.Open(&file), 0);
            CQue draw;
            CRingBuf ring;
            ring.AllocBuf(1 << 20);
            ASSERT_EQ(engine.StartPlay(&draw, &ring), 1);
            int frames = 0;
            EXPECT_TRUE(zemtest::WaitUntil(
                [&] {
                    if (auto* rec = static_cast<tagDrawFrame*>(draw.GetContent(10))) {
                        ++frames;
                        rec->pool->SetContent(rec);
                    }
                    return frames >= 2;
                },
                kStartStopRoundLimit, "two pictures came"));
            engine.StopPlay();
            // What the stop left in the queue goes back to its pool.
            while (draw.GetContentNum() > 0) {
                auto* rec = static_cast<tagDrawFrame*>(draw.GetContent(0));
                if (rec) rec->pool->SetContent(rec);
            }
            engine.Close();
            EXPECT_FALSE(engine.IsOpen());
        });
    EXPECT_EQ(done, kStartStopRounds);
}

// The network frame encoder of a served movie: started, paused and resumed
// (as playing stops and starts), and stopped.
TEST(SourceEncoderStartStop, StartsPausesResumesAndStops)
{
    CQue out;
    zemplayer::CSourceEncoder enc(nullptr, [](void*) { return false; });
    const int done = zemtest::StartStopRounds(kStartStopRounds, kStartStopRoundLimit, "the frame encoder", [&](int) {
        ASSERT_TRUE(enc.Start(64, 48, 1, 80, 0, 0, zemplayer::CSourceEncoder::Input::RGB32, &out));
        EXPECT_EQ(enc.IsRunning(), 1u);
        enc.Pause();
        EXPECT_EQ(enc.IsRunning(), 0u);
        enc.Resume();
        EXPECT_EQ(enc.IsRunning(), 1u);
        enc.Stop();
        EXPECT_FALSE(enc.Exists());
    });
    EXPECT_EQ(done, kStartStopRounds);
}

}  // namespace
