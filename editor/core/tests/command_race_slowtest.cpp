// The command thread under load: a thousand commands posted from four
// threads against the real controller while the commands themselves start
// and stop playback (with the mixer in place of the clips' sound), seek and
// set marks. Run under ThreadSanitizer too; the records must all be run or
// freed and the edit list left as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppDelegate.h"
#include "AtomicControlBar.h"
#include "AviFile.h"
#include "CommandThread.h"
#include "ControllerFixture.h"
#include "EditCommandTargets.h"
#include "EditorState.h"
#include "FakeEditorHost.h"
#include "MixAudio.h"
#include "Que.h"
#include "RingBuf.h"
#include "Wave.h"
#include "avf_test_support.h"

using namespace zemcut;

namespace {

bool MakeFiles(const std::string& dir)
{
    CAviFile avi;
    if (!avi.WriteOpenZEM((dir + "/clip.zem").c_str(), 8, 8, 25.0, 1, 80, 0, 0, 0, 0, 0, 1)) return false;
    std::vector<uint32_t> f(64, 0xFF202020u);
    for (int i = 0; i < 100; ++i) avi.WriteZEMVideo(f.data(), i % 25 == 0 ? 1 : 0);
    if (avi.CloseZEM() != 0) return false;
    CWave w;
    std::string p = dir + "/tone.wav";
    if (w.Open(p.data(), 1) != 0 || w.SetFormat(2, 44100, 16) != 0) return false;
    std::vector<int16_t> pcm(44100 * 2 * 3, 500);
    w.Write(reinterpret_cast<uint8_t*>(pcm.data()), static_cast<int32_t>(pcm.size() * 2));
    return w.Close() == 0;
}

std::string File(const char* name)
{
    static const std::string dir = avftest::FixtureDir("command_race", MakeFiles);
    return dir + "/" + name;
}

using CommandRace = ControllerTest<AtomicControlBar>;

TEST_F(CommandRace, ThousandCommandsFromFourThreads)
{
    ASSERT_TRUE(app->fileOpen(File("clip.zem").c_str()));
    auto* mix = dynamic_cast<CMixAudio*>(EditorState().m_MixAudio);
    ASSERT_NE(mix, nullptr);
    ASSERT_TRUE(mix->AddFile(File("tone.wav").c_str(), -1.0));
    mix->SetOutput(EditorState().m_SoundRingBuf);
    app->m_UseMixingAudio = 1;
    app->m_AudioSec = mix->GetEndSec();

    std::thread commands([&] { CommandThreadProc(EditorState().m_CmdQue, *app); });
    const int32_t kinds[] = {kEditCmdPlayToggle,    kEditCmdSliderGrab, kEditCmdSliderRelease, kEditCmdVolume,
                             kEditCmdNextLine,      kEditCmdBeforeLine, kEditCmdStartMark,     kEditCmdEndMark,
                             kEditCmdSeekStartMark, kEditCmdRedrawBar};
    std::vector<std::thread> posters;
    std::atomic<int> posting{4};
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < 250; ++i) {
                if (i % 25 == 0) bar.curPos = (t * 250 + i) % 40 / 10.0;
                PostEditCmd(kinds[(i + t) % 10]);
            }
            --posting;
        });
    }
    // The main thread runs what the controller posts to it meanwhile, until
    // the queue is drained; then the NULL ends the command thread.
    while (posting > 0 || EditorState().m_CmdQue->GetContentNum() > 0) {
        host.RunPosted();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (auto& p : posters) p.join();
    EditorState().m_CmdQue->SetContent(nullptr);
    while (EditorState().m_CmdQue->GetContentNum() > 0) {
        host.RunPosted();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    commands.join();
    host.RunPosted();
    EXPECT_EQ(EditorState().m_CmdQue->GetContentNum(), 0);
    EXPECT_EQ(app->editListCount(), 1);

    app->playStop(false);
    EXPECT_FALSE(mix->IsMixing());
    app->m_UseMixingAudio = 0;
    mix->Clear();
}

}  // namespace
