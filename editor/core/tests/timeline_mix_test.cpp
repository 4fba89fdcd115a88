// Timeline playback with the real mixer behind the state's m_MixAudio: two WAV files
// mixed in place of the edit list's sound reach the playback ring, a seek
// moves the mix, and a stop leaves the mixer and its readers stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppDelegate.h"
#include "AtomicControlBar.h"
#include "AudioConv.h"
#include "AviFile.h"
#include "CommandThread.h"
#include "ControllerFixture.h"
#include "EditCommandTargets.h"
#include "EditorState.h"
#include "FakeEditorHost.h"
#include "MixAudio.h"
#include "RingBuf.h"
#include "Wave.h"
#include "avf_test_support.h"

using namespace zemcut;

namespace {

bool WriteConst(const std::string& path, int16_t value, double seconds)
{
    CWave w;
    std::string p = path;
    if (w.Open(p.data(), 1) != 0 || w.SetFormat(2, 44100, 16) != 0) return false;
    std::vector<int16_t> pcm(static_cast<size_t>(seconds * 44100) * 2, value);
    const auto n = static_cast<int32_t>(pcm.size() * 2);
    const bool ok = w.Write(reinterpret_cast<uint8_t*>(pcm.data()), n) == n;
    return w.Close() == 0 && ok;
}

bool MakeFiles(const std::string& dir)
{
    CAviFile avi;
    if (!avi.WriteOpenZEM((dir + "/clip.zem").c_str(), 8, 8, 25.0, 1, 80, 0, 0, 0, 0, 0, 1)) return false;
    std::vector<uint32_t> f(64, 0xFF202020u);
    for (int i = 0; i < 250; ++i) avi.WriteZEMVideo(f.data(), i % 25 == 0 ? 1 : 0);
    return avi.CloseZEM() == 0 && WriteConst(dir + "/a.wav", 1000, 6.0) && WriteConst(dir + "/b.wav", 234, 4.0);
}

std::string File(const char* name)
{
    static const std::string dir = avftest::FixtureDir("timeline_mix", MakeFiles);
    return dir + "/" + name;
}

using TimelineMix = ControllerTest<AtomicControlBar>;

TEST_F(TimelineMix, PlaybackMixesTheListIntoTheSoundRing)
{
    ASSERT_TRUE(app->fileOpen(File("clip.zem").c_str()));

    auto* mix = dynamic_cast<CMixAudio*>(EditorState().m_MixAudio);
    ASSERT_NE(mix, nullptr);
    ASSERT_TRUE(mix->AddFile(File("a.wav").c_str(), -1.0));
    ASSERT_TRUE(mix->AddFile(File("b.wav").c_str(), -1.0));
    mix->SetStartSec(1, 1.0);
    mix->SetOutput(EditorState().m_SoundRingBuf);
    ASSERT_DOUBLE_EQ(mix->GetEndSec(), 6.0);
    app->m_UseMixingAudio = 1;
    app->m_AudioSec = mix->GetEndSec();

    // Started at 2 s, both files sound: 1000 + 234 in every sample.
    app->exeSeek(2.0, false);
    EXPECT_DOUBLE_EQ(mix->GetCurSec(), 2.0);
    bar.curPos = 2.0;
    app->playStart(false);
    EXPECT_TRUE(mix->IsMixing());
    // A reader slow to start leaves its first block silent (the mixer
    // waits a second at most), so the sum is looked for within a few blocks.
    std::vector<int16_t> block(4096);
    bool summed = false;
    for (int i = 0; i < 1000 && !summed; ++i) {
        const int32_t got = EditorState().m_SoundRingBuf->Read(reinterpret_cast<uint8_t*>(block.data()), 8192, 10);
        summed = got == 8192 && std::count(block.begin(), block.end(), 1234) == 4096;
    }
    EXPECT_TRUE(summed);
    // The mixer moves its position just after the block is in the ring.
    for (int i = 0; i < 100 && mix->GetCurSec() <= 2.0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(mix->GetCurSec(), 2.0);

    app->playStop(false);
    EXPECT_FALSE(mix->IsMixing());
    for (int32_t i = 0; i < 2; ++i) EXPECT_FALSE(mix->GetEntry(i)->m_AudioConv->IsDecoding()) << i;
    // A seek past the mix's length starts it again from the same point of its period.
    app->exeSeek(8.5, false);
    EXPECT_DOUBLE_EQ(mix->GetCurSec(), 2.5);

    app->m_UseMixingAudio = 0;
    mix->Clear();
}

}  // namespace
