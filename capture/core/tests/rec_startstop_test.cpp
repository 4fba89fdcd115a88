// Start and stop in a row: the recorder opens a recording (ZEM with sound
// and an index rewrite running at the close, or MP4), takes a picture and
// some sound, writes a frame and closes, many times. Every round must end in
// its own deadline and leave no thread behind.

#include <gtest/gtest.h>

#include <string>

#include "ScreenRec.h"
#include "TestSupport.h"
#include "rec_source_support.h"
#include "winport.h"

using namespace screnvo;

namespace {

// A few seconds in the optimised build; not minutes under the sanitizers.
constexpr int kStartStopRounds = zemtest::UnderSanitizer() ? 50 : 200;
constexpr std::chrono::milliseconds kStartStopRoundLimit{30000};

class RecStartStop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ScreenRecLinks l;
        l.monitor = &m_Sink;
        ScreenRec_SetLinks(l);
    }
    void TearDown() override { ScreenRec_SetLinks({}); }

    rectest::FrameSink m_Sink;
    zemtest::TempDir m_Dir;
};

TEST_F(RecStartStop, RecordingOpensWritesAndCloses)
{
    constexpr int32_t kW = 64, kH = 48;
    const auto tone = rectest::Tone(441);
    const int done = zemtest::StartStopRounds(kStartStopRounds, kStartStopRoundLimit, "the recorder", [&](int round) {
        // Even rounds: ZEM with sound, closed while its index is rewritten;
        // odd rounds: MP4 without.
        const bool zem = round % 2 == 0;
        const std::string path = m_Dir.Path(zem ? "r.zem" : "r.mp4");
        tagScreenRecState* st = ScreenRec_Open(path.c_str(), kW, kH, kW, kH, 50, zem ? 1 : 0, zem ? 2 : -1, 0, 30);
        ASSERT_NE(st, nullptr);
        const auto picture = rectest::StripePicture(kW, kH, static_cast<uint32_t>(round + 1));
        ScreenRec_PutFrame(st, picture.data(), kW * 4, GetTickCount(), kW, kH);
        if (zem) ScreenRec_PutSound(st, tone.data(), static_cast<int32_t>(tone.size()));
        EXPECT_TRUE(zemtest::WaitUntil([st] { return st->writtenSlots.load() >= 1 || st->writeFailed.load(); },
                                       kStartStopRoundLimit, "a slot was written"));
        EXPECT_EQ(st->writeFailed.load(), 0);
        if (zem) ScreenRec_StartFlush();
        ScreenRec_Close(st);
    });
    EXPECT_EQ(done, kStartStopRounds);
}

}  // namespace
