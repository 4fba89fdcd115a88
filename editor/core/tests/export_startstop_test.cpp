// Start and stop in a row: the editor's ZEM export of a short clip, in two
// parts, runs to its end in one round and is stopped at once in the next,
// many times. Every round must end in its own deadline and leave no thread
// behind once the export says it is idle.

#include <gtest/gtest.h>

#include <string>

#include "ControllerFixture.h"
#include "EditList.h"
#include "EditorConfig.h"
#include "EditorState.h"
#include "SplitColourZem.h"
#include "TestSupport.h"

using namespace zemcut;

namespace {

// A few seconds in the optimised build; not minutes under the sanitizers.
constexpr int kStartStopRounds = zemtest::UnderSanitizer() ? 50 : 200;
constexpr std::chrono::milliseconds kStartStopRoundLimit{30000};

class ExportStartStop : public ControllerTest<> {
protected:
    zemtest::TempDir m_Dir;
};

TEST_F(ExportStartStop, ZemExportRunsOrStopsAndLeavesNothingRunning)
{
    const std::string clip = m_Dir / "clip.zem";
    ASSERT_TRUE(WriteSplitColourZem(clip, 32, 16, 0xFF0000FFu, 0xFF00FF00u));
    tagaddPlayListParam p{};
    ASSERT_TRUE(ProbeEditFile(clip.c_str(), 1, &p));
    ASSERT_EQ(app->addPlayList(&p), 1);
    std::snprintf(app->m_WorkDir, sizeof(app->m_WorkDir), "%s", m_Dir.Dir().c_str());
    EditorState().m_Config.m_LoadLimit = 0;
    EditorState().m_Config.m_TrimmingUse = 0;
    EditorState().m_Config.m_AspectUse = 0;
    EditorState().m_Config.m_EqualizerUse = 0;
    EditorState().m_Config.m_ZemCompress = 1;
    EditorState().m_Config.m_ZemQuality = 90;
    EditorState().m_Config.m_ZemKeyInterval = 10;
    EditorState().m_Config.m_ZemSizeUse = 0;
    EditorState().m_Config.m_ZemFpsUse = 0;
    EditorState().m_Config.m_ZemNormalize = 0;
    EditorState().m_Config.m_ZemSplitEncode = 1;
    EditorState().m_Config.m_ZemSplitNum = 2;
    const std::string out = m_Dir / "out.zem";
    const int done = zemtest::StartStopRounds(kStartStopRounds, kStartStopRoundLimit, "the ZEM export", [&](int round) {
        ASSERT_EQ(app->exeMovieEncode(0, out.c_str()), 1);
        if (round % 2 == 1) app->m_StopReq = true;
        EXPECT_TRUE(zemtest::WaitUntil([&] { return !app->m_InOperation; }, kStartStopRoundLimit, "the export ended"));
        app->m_StopReq = false;
    });
    EXPECT_EQ(done, kStartStopRounds);
    host.RunPosted();
    EXPECT_TRUE(host.Messages().empty());
}

}  // namespace
