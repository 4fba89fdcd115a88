/*
 * Checks the edit list at two levels. The first tests call the probe, list, step, period and
 * caption functions directly and compare exact times. The later ones drive the application object
 * through the Timeline fixture, where the test body plays the window's thread: it runs the posted
 * blocks, ticks the clock by hand and reads the command queue. Seeks, play and the clock share the
 * bar's position and marks, the published settings and the current item, so each test sets those
 * first and stops the play before it ends. The media files are generated once and reused.
 */
#include "EditList.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "AppDelegate.h"
#include "AviFile.h"
#include "CommandThread.h"
#include "ControllerFixture.h"
#include "EditCmdItem.h"
#include "EditCmdQueueSupport.h"
#include "EditorState.h"
#include "FakeEditorHost.h"
#include "MixAudioApi.h"
#include "Que.h"
#include "RingBuf.h"
#include "ZemClipParam.h"
#include "avf_test_support.h"

using namespace zemcut;

namespace {

// NaN fails every ordered comparison, so a range check written only to reject what is too small or
// too large lets it through; the tables below feed it in for that reason.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A ZEM clip of `frames` frames of w x h at `usPerFrame`, each pixel the
// frame number; a 440 Hz tone when sound is asked for.
bool WriteZem(const std::string& path, int32_t frames, double usPerFrame, int32_t w = 8, int32_t h = 8,
              bool sound = false)
{
    CAviFile avi;
    const double fps = 1000000.0 / usPerFrame;
    const int32_t rate = sound ? 44100 : 0;
    if (!avi.WriteOpenZEM(path.c_str(), w, h, fps, 1, 80, rate, sound ? 2 : 0, sound ? 16 : 0, 0, 0, 1)) return false;
    std::vector<uint32_t> f(static_cast<size_t>(w) * h);
    // Samples for each frame, the fraction dropped: at 40000 us the rate is 25 fps, so 44100 / 25
    // = 1764. Without sound the rate is 0 and so is this count.
    const auto perFrame = static_cast<int32_t>(rate / fps);
    // Counts samples over the whole clip, not per frame, so that the sine goes on without a jump
    // from one frame's sound to the next.
    int64_t n = 0;
    for (int32_t i = 0; i < frames; ++i) {
        // Opaque alpha with the frame number in the low bits; the largest fixture has 300 frames,
        // so the number never reaches the alpha byte.
        std::fill(f.begin(), f.end(), 0xFF000000u | static_cast<uint32_t>(i));
        avi.WriteZEMVideo(f.data(), i % 25 == 0 ? 1 : 0);
        if (!sound) continue;
        std::vector<int16_t> pcm;
        for (int32_t s = 0; s < perFrame; ++s, ++n) {
            const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(n) / rate));
            pcm.push_back(v);
            pcm.push_back(v);
        }
        // The length is in bytes: 1764 stereo samples are 3528 values, or 7056 bytes.
        avi.WriteZEMAudio(reinterpret_cast<uint8_t*>(pcm.data()), static_cast<int32_t>(pcm.size() * 2));
    }
    return avi.CloseZEM() == 0;
}

// The chain stops at the first file that cannot be made. a.zem, b.zem and b.mp4 last 4 s each (100
// frames of 40 ms for the ZEM clips), which the timeline tests count on. ten.zem has picture only,
// tone.m4a sound only, empty.zem no frames at all, and mjpeg.avi is there to be refused.
bool MakeFixtures(const std::string& dir)
{
    return WriteZem(dir + "/ten.zem", 300, 33367.5) && WriteZem(dir + "/a.zem", 100, 40000.0, 8, 8, true) &&
           WriteZem(dir + "/b.zem", 100, 40000.0, 8, 8, true) && WriteZem(dir + "/wide.zem", 2, 40000.0, 640, 480) &&
           WriteZem(dir + "/empty.zem", 0, 40000.0) &&
           avftest::Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=32x24:r=25:d=1", "-c:v", "mjpeg", dir + "/mjpeg.avi"}) &&
           avftest::Ffmpeg({"-f", "lavfi", "-i", "sine=f=440:d=2", "-c:a", "aac", dir + "/tone.m4a"}) &&
           avftest::Ffmpeg({"-f", "lavfi", "-i", "testsrc=s=32x24:r=25:d=4", "-f", "lavfi", "-i", "sine=f=880:d=4",
                            "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", dir + "/b.mp4"});
}

std::string Fixture(const char* name)
{
    // The first call builds the folder and later calls in the same process reuse it;
    // initialisation of a local static is also safe when two threads get here together.
    static const std::string dir = avftest::FixtureDir("edit_list", MakeFixtures);
    return dir + "/" + name;
}

// Describes a transition to be put behind the item at index `after`. Fields not set here stay
// zero, and a gif path too long for its array is cut off by snprintf.
taginsPlayListParam Transition(int32_t after, double seconds, const char* gif = "")
{
    taginsPlayListParam p{};
    p.type = 0;
    std::snprintf(p.gifPath, sizeof(p.gifPath), "%s", gif);
    p.after = after;
    p.seconds = seconds;
    return p;
}

// Each item as {start, end, clip start}.
std::vector<std::vector<double>> Layout(const EditList& l)
{
    std::vector<std::vector<double>> v;
    for (int32_t i = 0; i < l.count(); ++i) v.push_back({l[i].m_StartSec, l[i].m_EndSec, l[i].m_ClipStartSec});
    return v;
}

}  // namespace

TEST(EditProbe, FilesBecomeItemsOrAreRefused)
{
    // One record serves all the probes, so a field that a probe failed to write would keep the
    // last file's value: the sound-only file must bring the width back to 0 after the 480 of the
    // clip before it.
    tagaddPlayListParam p{};
    ASSERT_TRUE(ProbeEditFile(Fixture("ten.zem").c_str(), 0, &p));
    EXPECT_EQ(p.kind, kItemZEM);
    // 300 frames of 33367.5 us make 10.01025 s; the probe reports the length in whole milliseconds
    // and, below, the frame period in whole microseconds.
    EXPECT_DOUBLE_EQ(p.fileSec, 10.010);
    EXPECT_DOUBLE_EQ(p.clipEnd, 10.010);
    EXPECT_DOUBLE_EQ(p.framePeriod, 0.033367);
    // The flags are bits: 1 for picture, 2 for sound. A silent clip gives 1, a sound-only file 2,
    // and a clip with both gives 3.
    EXPECT_EQ(p.flags, 1);

    ASSERT_TRUE(ProbeEditFile(Fixture("a.zem").c_str(), 0, &p));
    EXPECT_EQ(p.flags, 3);
    EXPECT_EQ(p.rate, 44100);
    EXPECT_EQ(p.channels, 2);
    EXPECT_EQ(p.bits, 16);

    // With 2 as the second argument the sides come back swapped, so the 640 x 480 clip is reported
    // as 480 x 640.
    ASSERT_TRUE(ProbeEditFile(Fixture("wide.zem").c_str(), 2, &p));
    EXPECT_EQ(p.width, 480);
    EXPECT_EQ(p.height, 640);

    ASSERT_TRUE(ProbeEditFile(Fixture("tone.m4a").c_str(), 0, &p));
    EXPECT_EQ(p.kind, kItemMovie);
    EXPECT_EQ(p.width, 0);
    EXPECT_EQ(p.height, 0);
    EXPECT_EQ(p.flags, 2);
    // Sound alone has no frame period of its own, so 1/30 s stands in and frame steps still have a
    // length.
    EXPECT_DOUBLE_EQ(p.framePeriod, 1.0 / 30);
    EXPECT_NEAR(p.fileSec, 2.0, 0.1);

    ASSERT_TRUE(ProbeEditFile(Fixture("b.mp4").c_str(), 0, &p));
    EXPECT_EQ(p.kind, kItemMovie);
    EXPECT_EQ(p.flags, 3);
    EXPECT_EQ(p.width, 32);
    EXPECT_DOUBLE_EQ(p.framePeriod, 0.04);

    // The refusals cover a format that is not handled, a clip without frames, a path of 1105
    // characters, a missing file and an empty path. Each must come back as false.
    const std::string longPath = "/tmp/" + std::string(1100, 'x');
    for (const std::string& refused :
         {Fixture("mjpeg.avi"), Fixture("empty.zem"), longPath, std::string("/nonexistent/clip.mp4"), std::string()}) {
        EXPECT_FALSE(ProbeEditFile(refused.c_str(), 0, &p)) << refused;
    }
}

TEST(EditListTable, TransitionsShrinkAndRestoreTheirNeighbours)
{
    EditList l;
    l.add(ZemClipParam(10));
    l.add(ZemClipParam(20));
    ASSERT_TRUE(l.insertTransition(Transition(0, 1.0)));
    using V = std::vector<std::vector<double>>;
    // The transition plays the last second of the first clip over the first second of the next.
    // The first clip therefore ends at 9 instead of 10, the second starts 1 s into its source and
    // lasts 19 s, and the total falls from 30 to 29.
    EXPECT_EQ(Layout(l), (V{{0, 9, 0}, {9, 10, 1}, {10, 29, 1}}));
    EXPECT_EQ(l[1].m_Kind, kItemTransition);
    EXPECT_STREQ(l[1].m_FilePath, "< トランジション - 1.000秒: クロスディゾルブ >");
    // The marks are the inner edges only; the start at 0 and the end at 29 are left out.
    EXPECT_EQ(l.blockMarks(), (std::vector<double>{9, 10}));
    // Removing the transition gives both neighbours their second back: the first ends at 10 again
    // and the second starts at 0 of its source.
    ASSERT_TRUE(l.remove(1));
    EXPECT_EQ(Layout(l), (V{{0, 10, 0}, {10, 30, 0}}));

    // The transition's length must stay below both neighbours' lengths.
    EXPECT_FALSE(l.insertTransition(Transition(0, 10.0)));
    for (double bad : {0.0, -1.0, kNaN, std::numeric_limits<double>::infinity()})
        EXPECT_FALSE(l.insertTransition(Transition(0, bad))) << bad;
    // Only between two movie items.
    EXPECT_FALSE(l.insertTransition(Transition(1, 1.0)));
    // An index before the list must be refused too, not used to look up a neighbour.
    EXPECT_FALSE(l.insertTransition(Transition(-1, 1.0)));
    ASSERT_TRUE(l.insertTransition(Transition(0, 9.9)));
    EXPECT_NEAR(l[0].m_EndSec, 0.1, 1e-9);
    // The first clip still has 0.1 s, so 0.05 would fit by length; the refusal comes from the
    // neighbour at index 1, which is now a transition.
    EXPECT_FALSE(l.insertTransition(Transition(0, 0.05))) << "next to a transition";
    EXPECT_FALSE(l.remove(7));

    // A second transition on a shortened clip keeps every item positive.
    EditList m;
    m.add(ZemClipParam(10));
    m.add(ZemClipParam(4));
    m.add(ZemClipParam(10));
    ASSERT_TRUE(m.insertTransition(Transition(0, 3.0)));
    // The list is now 7 s of A, the 3 s transition, 1 s of B and 10 s of C, so B sits at index 2.
    // A length of 1.0 would use B up entirely; 0.5 leaves it half a second.
    EXPECT_FALSE(m.insertTransition(Transition(2, 1.0))) << "clip B has 1 s left";
    ASSERT_TRUE(m.insertTransition(Transition(2, 0.5)));
    for (int32_t i = 0; i < m.count(); ++i) EXPECT_GT(m[i].m_EndSec - m[i].m_StartSec, 0) << i;
    // Each transition takes its length from both neighbours and adds it once as its own item, so
    // the total drops by that length just once: 24 - 3 - 0.5 = 20.5.
    EXPECT_DOUBLE_EQ(m.totalSec(), 24.0 - 3.0 - 0.5);
}

TEST(EditListTable, DeletingAMovieMovesTheRestEarlier)
{
    EditList l;
    l.add(ZemClipParam(10));
    l.add(ZemClipParam(5));
    l.add(ZemClipParam(20));
    ASSERT_TRUE(l.insertTransition(Transition(1, 1.0)));
    // Before this the items are 0-10, 10-14, the transition 14-15 and 15-34. Removing the second
    // takes out the 4 s it had left, not its full 5, and the later items move 4 s earlier. The
    // last clip keeps its start of 1 s, as the transition is still there.
    ASSERT_TRUE(l.remove(1));
    using V = std::vector<std::vector<double>>;
    EXPECT_EQ(Layout(l), (V{{0, 10, 0}, {10, 11, 1}, {11, 30, 1}}));
    // The transition left without a movie before it may no longer be removed
    // by a neighbour rule, but the item at its slot is still the transition.
    EXPECT_EQ(l[1].m_Kind, kItemTransition);
}

TEST(EditListTable, TargetItemAndSteps)
{
    EditList l;
    l.add(ZemClipParam(4));
    l.add(ZemClipParam(4));
    // An item owns its start but not its end, so 4.0 belongs to the second. Times at or past the
    // end go to the last item and NaN goes to the first; an empty list has no item and gives -1.
    struct Case {
        double t;
        int32_t item;
    } cases[] = {{0, 0}, {3.99, 0}, {4.0, 1}, {8.0, 1}, {100, 1}, {kNaN, 0}};
    for (const Case& c : cases) EXPECT_EQ(l.itemAt(c.t), c.item) << c.t;
    EXPECT_EQ(EditList().itemAt(1.0), -1);

    // One step: the current item, the position, the start and end marks (-1 when unset), the kind
    // of step and the expected target. Targets stay inside the list, so 7.6 plus a second gives
    // 8.0. Line steps stop at the nearest mark or item edge: from 7.0 with marks at 5 and 6, going
    // back lands on 6. From exactly 4.0, the second item's start, going back reaches 0 and does
    // not stay put.
    struct Step {
        int32_t cur;
        double p, s, e;
        EditStep step;
        double want;
    } steps[] = {
        {1, 7.6, -1, -1, EditStep::Next1Sec, 8.0},     {0, 0.5, -1, -1, EditStep::Before1Sec, 0.0},
        {0, 1.0, -1, -1, EditStep::NextFrame, 1.04},   {0, 0.0, -1, -1, EditStep::BeforeFrame, 0.0},
        {0, 1.0, 2.5, -1, EditStep::NextLine, 2.5},    {0, 1.0, -1, 3.0, EditStep::NextLine, 3.0},
        {0, 1.0, -1, -1, EditStep::NextLine, 4.0},     {1, 4.0, -1, -1, EditStep::NextLine, 8.0},
        {1, 4.0, -1, -1, EditStep::BeforeLine, 0.0},   {1, 6.0, -1, -1, EditStep::BeforeLine, 4.0},
        {1, 7.0, 5.0, 6.0, EditStep::BeforeLine, 6.0}, {0, 0.0, -1, -1, EditStep::BeforeLine, 0.0},
    };
    for (const Step& s : steps) {
        EXPECT_NEAR(EditStepTarget(l, s.cur, s.p, s.s, s.e, s.step), s.want, 1e-9)
            << static_cast<int>(s.step) << " from " << s.p;
    }
}

TEST(EditListTable, MixerPeriodReduction)
{
    // The result is what remains after whole periods are taken off: 25 with a period of 10 gives
    // 5, and 20 gives 0. A period that is zero, tiny or NaN gives 0, as does a NaN time, so no
    // caller gets an unusable position.
    struct Case {
        double u, period, want;
    } cases[] = {{25, 10, 5}, {20, 10, 0}, {9.5, 10, 9.5}, {25, 0, 0}, {25, 1e-300, 0}, {25, kNaN, 0}, {kNaN, 10, 0}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(ReduceToPeriod(c.u, c.period), c.want) << c.u << " " << c.period;
    EXPECT_FALSE(UsableMixPeriod(0.0));
    // A period above zero can still be too short to loop on; 5 ms is refused.
    EXPECT_FALSE(UsableMixPeriod(0.005));
    EXPECT_TRUE(UsableMixPeriod(10.0));
}

TEST(EditCaption, NameThenTheSettingsInOrder)
{
    tagEditorConfig c{};
    EXPECT_EQ(BuildEditCaption("/x/clip.zem", c, nullptr), "clip.zem");
    // The equalizer is set before trimming, yet trimming comes first in the text: the order is
    // fixed by the caption, not by the order of setting. The folder is dropped from the name.
    c.m_EqualizerUse = 1;
    c.m_TrimmingUse = 1;
    EXPECT_EQ(BuildEditCaption("/x/clip.zem", c, nullptr), "clip.zem [トリミング] [イコライザ]");
    c.m_ForceRotation = 3;
    EXPECT_EQ(BuildEditCaption("/x/clip.zem", c, nullptr), "clip.zem (回転:180度) [トリミング] [イコライザ]");
    tagEditorConfig all{};
    all.m_ForceRotation = 4;
    all.m_TrimmingUse = all.m_AspectUse = all.m_ColorUse = all.m_NoiseUse = all.m_EqualizerUse = 1;
    all.m_AudioDelayUse = 1;
    // The sound's name appears only when a path is given, and follows the rotation; the null
    // pointer in the calls above leaves it out.
    EXPECT_EQ(BuildEditCaption("a.mp4", all, "/m/song.wav"),
              "a.mp4 (回転:270度) [音声:song.wav] [トリミング] [アスペクト比調整] [映像調整] [ノイズフィルタ] "
              "[イコライザ] [音声オフセット]");
    // With a gif path the text names the mask file in place of the cross dissolve, and the length
    // is written with three decimals.
    EXPECT_EQ(TransitionDisplayText(0.5, 0, "/m/wipe.gif"), "< トランジション - 0.500秒: gifマスク - wipe.gif >");
}

// ---------------------------------------------------------------- controller

namespace {

class Timeline : public ControllerTest<TimelineBar> {
protected:
    // Commands the clock posted, in order (taken from the queue).
    static std::vector<int32_t> TakeCommands() { return TakeQueuedEditCmds(); }
    // Runs the posted blocks and ticks the clock until `done` or `seconds`.
    template <class F>
    bool TickUntil(F done, double seconds)
    {
        // The steady clock keeps the deadline right even if the system time is changed during the
        // test.
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            // Posted blocks run before the tick because starting and stopping the clock is itself
            // posted; a tick taken first would still see the old clock state.
            host.RunPosted();
            if (host.clockTick) host.clockTick();
            // The condition is looked at after a tick, so at least one tick comes before success.
            // Callers that pass a condition that is never true use this to tick for a fixed time.
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        return false;
    }
};

}  // namespace

TEST_F(Timeline, OpenAddRefuseAndTheBar)
{
    EXPECT_FALSE(app->fileOpen(Fixture("mjpeg.avi").c_str()));
    EXPECT_EQ(app->editListCount(), 0);
    // The refusal message is posted, not shown during the call, so it can be read only after this.
    host.RunPosted();
    ASSERT_EQ(host.Messages().size(), 1u);
    EXPECT_EQ(host.Messages()[0].first, "以下のファイルは本ソフトでは扱えません\n\n" + Fixture("mjpeg.avi"));

    ASSERT_TRUE(app->fileOpen(Fixture("a.zem").c_str()));
    EXPECT_EQ(app->editListCount(), 1);
    EXPECT_EQ(app->openReaderKind(), kItemZEM);
    EXPECT_EQ(bar.text, "a.zem");
    EXPECT_DOUBLE_EQ(bar.allLen, 4.0);
    EXPECT_TRUE(bar.blocks.empty());
    ASSERT_TRUE(app->fileAdd(Fixture("b.mp4").c_str()));
    EXPECT_FALSE(app->fileAdd(Fixture("empty.zem").c_str()));
    EXPECT_EQ(app->editListCount(), 2);
    // The mp4 has a compressed sound track whose length need not be exactly 4 s, hence the
    // tolerance wherever that file counts in a length.
    EXPECT_NEAR(bar.allLen, 8.0, 0.1);
    EXPECT_EQ(bar.blocks, std::vector<double>{4.0});
    EXPECT_EQ(host.Title(), "ZE-ムービーカッター");

    taginsPlayListParam t = Transition(0, 1.0);
    ASSERT_EQ(app->insPlayList(&t), 1);
    // The 4 s ZEM now ends at 3.0 and the transition fills 3.0 to 4.0, so both of its edges are
    // marks.
    EXPECT_EQ(bar.blocks, (std::vector<double>{3.0, 4.0}));
    t = Transition(0, 100.0);
    EXPECT_EQ(app->insPlayList(&t), 0);

    // Both values lie past what will be left after the delete, about 4 s. The position is pulled
    // back to the new end, while the start mark is unset, since a mark moved to the end would be a
    // choice the user never made.
    bar.marks[0] = 7.5;
    bar.curPos = 7.8;
    ASSERT_EQ(app->delPlayList(0), 1);  // the 4 s ZEM: the rest moves 3 s earlier
    EXPECT_EQ(app->editListCount(), 2);
    EXPECT_NEAR(bar.allLen, 4.0, 0.1);
    EXPECT_NEAR(bar.curPos, bar.allLen, 1e-9);
    EXPECT_LT(bar.marks[0], 0) << "a start mark beyond the end is cleared";
    ASSERT_EQ(app->delPlayList(1), 1);
    // By now one item, the transition, is left; -1 is accepted and removes it, which also leaves
    // no open reader.
    ASSERT_EQ(app->delPlayList(-1), 1);
    EXPECT_EQ(app->editListCount(), 0);
    EXPECT_EQ(app->openReaderKind(), 0);
    EXPECT_DOUBLE_EQ(bar.allLen, 0.0);
    EXPECT_EQ(app->delPlayList(0), 0);
}

TEST_F(Timeline, SeeksSelectItemsAndStepsStayInside)
{
    ASSERT_TRUE(app->fileOpen(Fixture("a.zem").c_str()));
    ASSERT_TRUE(app->fileAdd(Fixture("b.mp4").c_str()));
    // Read from the list and not written as 8.0, because the mp4's length is only near 4 s.
    const double total = app->editListSnapshot().totalSec();
    struct Case {
        double t;
        int32_t item, reader;
    } cases[] = {
        {4.0, 1, kItemMovie}, {3.9, 0, kItemZEM}, {8.0, 1, kItemMovie}, {100, 1, kItemMovie}, {kNaN, 0, kItemZEM}};
    for (const Case& c : cases) {
        app->exeSeek(c.t, false);
        // -2 is neither an index nor the usual "none", so an output that was not written shows up.
        int32_t cur = -2;
        app->editListSnapshot(&cur);
        EXPECT_EQ(cur, c.item) << c.t;
        // A seek opens the reader of the item it lands on, so the kind of reader changes each time
        // the edge at 4.0 is crossed.
        EXPECT_EQ(app->openReaderKind(), c.reader) << c.t;
    }
    bar.curPos = total - 0.4;
    app->goto_Next1Sec();
    EXPECT_DOUBLE_EQ(bar.curPos, total);
    bar.curPos = 1.0;
    bar.marks[0] = 2.5;
    app->goto_NextLine();
    EXPECT_DOUBLE_EQ(bar.curPos, 2.5);
    bar.marks[0] = -1;
    bar.curPos = 4.0;
    // The step depends on the current item as well as on the position, so both are put at the
    // second item's start.
    app->exeSeek(4.0, false);
    app->goto_BeforeLine();
    EXPECT_DOUBLE_EQ(bar.curPos, 0.0);
    bar.marks[1] = 3.0;
    app->goto_EndMark();
    EXPECT_DOUBLE_EQ(bar.curPos, 3.0);
    app->goto_StartMark();  // unset: nothing
    EXPECT_DOUBLE_EQ(bar.curPos, 3.0);
}

TEST_F(Timeline, PlayHandsOnAndStopsAtTheEnd)
{
    ASSERT_TRUE(app->fileOpen(Fixture("a.zem").c_str()));
    ASSERT_TRUE(app->fileAdd(Fixture("b.zem").c_str()));
    // One second before the edge between the two clips, so the hand-over comes soon and well
    // inside the 5 s limit.
    app->exeSeek(3.0, false);
    bar.curPos = 3.0;
    app->playStart(false);
    EXPECT_EQ(app->m_PlayStat.load(), 1);
    EXPECT_EQ(bar.playStat, 1);
    // The start of the clock is posted, so its 30 ms interval can be seen only after this.
    host.RunPosted();
    EXPECT_EQ(host.clockMs, 30);
    int32_t cur = -1;
    EXPECT_TRUE(TickUntil(
        [&] {
            app->editListSnapshot(&cur);
            return cur == 1;
        },
        5.0));
    EXPECT_EQ(app->m_PlayStat.load(), 1) << "the hand-over restarts the play";
    EXPECT_GE(bar.curPos, 4.0);
    // Seeks while playing, to half a second before the end of the 8 s list.
    app->exeSeek(7.5, false);
    EXPECT_TRUE(TickUntil([&] { return EditorState().m_CmdQue->GetContentNum() > 0; }, 5.0));
    // At the end the clock does not stop the play itself; it queues the toggle command. Nothing
    // runs the queue here, so the test stops the play by its own call.
    EXPECT_EQ(TakeCommands(), std::vector<int32_t>{kEditCmdPlayToggle});
    app->playStop(false);
    host.RunPosted();
    EXPECT_EQ(app->m_PlayStat.load(), 3);
    EXPECT_EQ(host.clockMs, 0);
    EXPECT_FALSE(EditorState().m_PreviewDrawRunning.load());
}

TEST_F(Timeline, LoopPlayGoesBackAtTheEndMarkOrTheEnd)
{
    ASSERT_TRUE(app->fileOpen(Fixture("a.zem").c_str()));
    // With looping on, the play turns back at the end mark, or at the end of the list when the
    // mark is unset. With looping off the mark has no effect: the third case starts at 3.7,
    // already past the mark at 3.0, and runs on to the end at 4.0.
    struct Case {
        int32_t loop;
        double endMark;
        double from;
        int32_t cmd;
    } cases[] = {{1, 3.0, 2.7, kEditCmdSeekStartMark},
                 {1, -1.0, 3.7, kEditCmdSeekStartMark},
                 {0, 3.0, 3.7, kEditCmdPlayToggle}};
    for (const Case& c : cases) {
        EditorState().m_Config.m_LoopPlay = c.loop;
        // The clock reads the published copy, so a change to the settings counts for it only after
        // this call.
        PublishEditorConfig();
        bar.marks[1] = c.endMark;
        app->exeSeek(c.from, false);
        app->playStart(false);
        EXPECT_TRUE(TickUntil([&] { return EditorState().m_CmdQue->GetContentNum() > 0; }, 3.0));
        // One command however many ticks pass before it runs.
        TickUntil([] { return false; }, 0.2);
        EXPECT_EQ(TakeCommands(), std::vector<int32_t>{c.cmd}) << c.loop << " " << c.endMark;
        if (c.endMark >= 0 && c.loop) {
            EXPECT_NEAR(bar.curPos, c.endMark, 0.2);
        }
        app->playStop(false);
    }
}

// The loop and meter switches are flipped on the window's thread while the
// playback clock ticks, with nothing else ordering the two threads: the
// clock reads only the published settings (the thread sanitizer pass finds
// no race), and the switches as last published decide at the end mark.
TEST_F(Timeline, SwitchesFlippedWhilePlayingReachTheClockWithoutARace)
{
    ASSERT_TRUE(app->fileOpen(Fixture("a.zem").c_str()));
    bar.marks[1] = 3.0;
    app->exeSeek(1.0, false);
    app->playStart(false);
    std::atomic<bool> ticking{true};
    std::thread menu([&] {
        tagEditorConfig& c = EditorState().m_Config;
        // The relaxed flag puts no order between the threads, which would otherwise hide a race
        // from the sanitizer. The count makes sure of 20 rounds even when the flag falls early.
        for (int n = 0; ticking.load(std::memory_order_relaxed) || n < 20; ++n) {
            c.m_LoopPlay = 0;
            c.m_VolumeTelop = n & 1;
            PublishEditorConfig();
            std::this_thread::yield();
        }
        // The last publish turns looping on, and the thread is joined about half a second into the
        // play, long before the mark at 3.0. The command at the mark must therefore be the loop's
        // seek, not the toggle.
        c.m_LoopPlay = 1;
        c.m_VolumeTelop = 0;
        PublishEditorConfig();
    });
    // Before the end mark: nothing to post whatever the switches.
    TickUntil([] { return false; }, 0.5);
    ticking.store(false, std::memory_order_relaxed);
    menu.join();
    EXPECT_TRUE(TakeCommands().empty());
    EXPECT_TRUE(TickUntil([&] { return EditorState().m_CmdQue->GetContentNum() > 0; }, 4.0));
    TickUntil([] { return false; }, 0.2);
    EXPECT_EQ(TakeCommands(), std::vector<int32_t>{kEditCmdSeekStartMark});
    app->playStop(false);
}

TEST_F(Timeline, AFileDeletedAfterAddingPlaysAsTime)
{
    // mkdtemp writes the folder's name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/zem-editlist-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string gone = std::string(dir) + "/gone.zem";
    ASSERT_TRUE(WriteZem(gone, 25, 40000.0));
    ASSERT_TRUE(app->fileOpen(Fixture("a.zem").c_str()));
    ASSERT_TRUE(app->fileAdd(gone.c_str()));
    ASSERT_TRUE(app->fileAdd(Fixture("b.zem").c_str()));
    // The file is removed after it was added, so the list already holds its length: 4-5 s is the
    // missing clip, and b.zem follows from 5 to 9.
    unlink(gone.c_str());
    rmdir(dir);
    app->exeSeek(4.5, false);
    EXPECT_EQ(app->openReaderKind(), 0);
    // No reader is open at this point; the level has to be readable all the same.
    app->getCurVolumeLevel();
    app->exeSeek(4.2, false);
    app->playStart(false);
    int32_t cur = -1;
    // The 0.8 s left of the missing clip must pass as plain time, after which the third item opens
    // normally.
    EXPECT_TRUE(TickUntil(
        [&] {
            app->editListSnapshot(&cur);
            return cur == 2;
        },
        3.0));
    EXPECT_EQ(app->openReaderKind(), kItemZEM);
    app->playStop(false);
}

TEST_F(Timeline, ManyPlayStopCyclesLeaveNoFrames)
{
    ASSERT_TRUE(app->fileOpen(Fixture("a.zem").c_str()));
    for (int i = 0; i < 100; ++i) {
        app->playStart(false);
        // Most rounds stop right after the start; every tenth waits 50 ms so that frames have time
        // to reach the queue. In both cases the stop must leave it empty.
        if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        app->playStop(false);
        ASSERT_EQ(EditorState().m_DrawQue->GetContentNum(), 0) << i;
    }
    // The posted blocks of all 100 rounds run only here, in order, and the last one is a stop, so
    // the clock ends at 0.
    host.RunPosted();
    EXPECT_EQ(host.clockMs, 0);
}

TEST_F(Timeline, ThreadsSeekingAndPlayingAtOnceTakeTurns)
{
    ASSERT_TRUE(app->fileOpen(Fixture("a.zem").c_str()));
    ASSERT_TRUE(app->fileAdd(Fixture("b.mp4").c_str()));
    std::atomic<bool> done{false};
    std::thread worker([&] {
        // The steps of 37 modulo 80 jump about between 0.0 and 7.9 s (0.0, 3.7, 7.4, 3.1 and so
        // on), so the seeks keep crossing the edge at 4.0 and changing readers while the other
        // thread steps and plays.
        for (int i = 0; i < 100; ++i) app->exeSeek((i * 37 % 80) / 10.0, false);
        done = true;
    });
    int toggles = 0;
    while (!done) {
        app->goto_NextFrame();
        if (++toggles % 20 == 0) {
            if (app->m_PlayStat == 1)
                app->playStop(false);
            else
                app->playStart(false);
        }
        // A refused add in the middle of this must leave the list alone, which the count of 2 at
        // the end confirms.
        if (toggles % 50 == 0) app->fileAdd("/nonexistent/refused.mp4");
        host.RunPosted();
        if (host.clockTick) host.clockTick();
    }
    worker.join();
    app->playStop(false);
    EXPECT_EQ(app->editListCount(), 2);
}

namespace {

// A mixer that keeps its calls: a fixed end, silence.
class FakeMixAudio : public IMixAudio {
public:
    explicit FakeMixAudio(double end) : m_End(end) {}
    int32_t SetOutput(CRingBuf*) override { return 1; }
    void StartMix(int32_t, int32_t, int32_t) override { calls.push_back("start"); }
    void Seek(double s) override
    {
        calls.push_back("seek");
        seeks.push_back(s);
    }
    void StopMix() override { calls.push_back("stop"); }
    int32_t GetFreq() override { return 44100; }
    int32_t GetCh() override { return 2; }
    int32_t GetBits() override { return 16; }
    double GetEndSec() override { return m_End; }
    double GetCurSec() override { return 0.0; }
    int32_t GetFileNum() override { return 1; }
    bool AddFile(const char*, double) override { return true; }
    void DelAllFiles() override {}
    void Clear() override {}

    // Start, seek and stop alone are recorded; the queries are not, so the expected sequences do
    // not depend on how often the mixer is asked for its format or end.
    std::vector<std::string> calls;
    std::vector<double> seeks;

private:
    double m_End;
};

// 525 frames of 40 ms are 21 s; together with the 4 s clip the list is 25 s long, two and a half
// periods of the 10 s mix.
bool MakeLongFixture(const std::string& dir) { return WriteZem(dir + "/long.zem", 525, 40000.0); }

}  // namespace

TEST_F(Timeline, ReplacementSoundLoopsEveryPeriod)
{
    const std::string longZem = avftest::FixtureDir("edit_list_long", MakeLongFixture) + "/long.zem";
    ASSERT_TRUE(app->fileOpen(Fixture("a.zem").c_str()));
    ASSERT_TRUE(app->fileAdd(longZem.c_str()));
    ASSERT_DOUBLE_EQ(app->editListSnapshot().totalSec(), 25.0);
    FakeMixAudio mix(10.0);
    EditorState().m_MixAudio = &mix;
    app->m_UseMixingAudio = 1;
    app->m_AudioSec = mix.GetEndSec();
    app->exeSeek(25.0, false);
    app->exeSeek(20.0, false);
    // The mixer gets the position within its own period: 25 becomes 5, and 20, an exact multiple,
    // becomes 0.
    EXPECT_EQ(mix.seeks, (std::vector<double>{5.0, 0.0}));

    mix.seeks.clear();
    bar.curPos = 9.5;
    app->exeSeek(9.5, false);
    app->playStart(false);
    // Only the calls are cleared, not the seeks, so the list of seeks below still begins with the
    // one made before the ticks.
    mix.calls.clear();
    for (double p : {9.9, 10.02, 10.5, 20.04}) {
        // Sets the position by hand instead of waiting. 9.9 is in the first period, 10.02 enters
        // the second and restarts the mix at 0.02, 10.5 stays in it and does nothing, and 20.04
        // enters the third at 0.04.
        bar.curPos = p;
        // The posted start of the clock has not been run here, so the host may have no clock
        // function yet; the timer method is then called directly.
        host.clockTick ? host.clockTick() : app->onTimer0();
    }
    EXPECT_EQ(mix.calls, (std::vector<std::string>{"stop", "seek", "start", "stop", "seek", "start"}));
    ASSERT_EQ(mix.seeks.size(), 3u);
    EXPECT_NEAR(mix.seeks[1], 0.02, 1e-9);
    EXPECT_NEAR(mix.seeks[2], 0.04, 1e-9);
    app->playStop(false);
    EXPECT_EQ(mix.calls.back(), "stop");

    // A mix too short to loop is no mix: the items' own sound plays.
    for (double end : {0.0, 1e-300}) {
        mix.calls.clear();
        // 1e-300 is above zero, so a check against zero alone would take it for a usable period.
        app->m_AudioSec = end;
        app->exeSeek(25.0, false);
        app->playStart(false);
        TickUntil([] { return false; }, 0.1);
        app->playStop(false);
        EXPECT_TRUE(mix.calls.empty()) << end;
    }
    app->m_UseMixingAudio = 0;
    // The mix is a local object, so the shared pointer must not go on pointing at it after the
    // test.
    EditorState().m_MixAudio = NoMixAudio();
}

namespace {
bool MakePicture(const std::string& dir)
{
    return avftest::Ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=4x4", "-frames:v", "1", dir + "/red.png"});
}
}  // namespace

TEST_F(Timeline, CompositionAndZoomListsAreInstalled)
{
    const std::string png = avftest::FixtureDir("edit_list_red", MakePicture) + "/red.png";
    // The expected size is 0 x 0 when nothing could be loaded. A ZEM clip gives a movie and a
    // first picture, a still image just the picture, while the mp4 and the missing file give
    // neither.
    struct Case {
        std::string path;
        int32_t kind, cx, cy;
        bool movie;
    } cases[] = {{Fixture("a.zem"), 1, 8, 8, true},
                 {png, 0, 4, 4, false},
                 {Fixture("b.mp4"), 1, 0, 0, false},
                 {"/nonexistent/pic.png", 0, 0, 0, false}};
    const int32_t n = 4;
    // The list takes over this array and releases it when it is replaced, so it must come from
    // new[] and is not deleted here.
    auto* items = new tagTelopPicItem[n]{};
    for (int32_t i = 0; i < n; ++i) {
        std::snprintf(items[i].path, sizeof(items[i].path), "%s", cases[i].path.c_str());
        items[i].kind = cases[i].kind;
        items[i].start = i;
        items[i].end = i + 1.5;
    }
    app->updateTelopPic(n, items);
    for (int32_t i = 0; i < n; ++i) {
        EXPECT_EQ(app->m_TelopPic.items[i].cx, cases[i].cx) << cases[i].path;
        EXPECT_EQ(app->m_TelopPic.items[i].cy, cases[i].cy) << cases[i].path;
        EXPECT_EQ(app->m_TelopPic.items[i].movie != nullptr, cases[i].movie) << cases[i].path;
        EXPECT_EQ(app->m_TelopPic.items[i].picture != nullptr, cases[i].cx > 0) << cases[i].path;
    }
    // The pixel is read as alpha, red, green, blue from the top byte down. Red and the two low
    // channels are checked with a margin, not for exact values.
    const uint32_t red = app->m_TelopPic.items[1].picture[0];
    EXPECT_EQ(red >> 24, 0xFFu);
    EXPECT_GT((red >> 16) & 0xFF, 0xF0u);
    EXPECT_LT(red & 0xFFFF, 0x1010u);
    // Replacing the list releases the old one (the sanitizer checks it).
    app->updateTelopPic(0, nullptr);
    EXPECT_EQ(app->m_TelopPic.num, 0);
    app->updateZoomArea(2, new tagZoomAreaItem[2]{});
    EXPECT_EQ(app->m_ZoomArea.num, 2);
}
