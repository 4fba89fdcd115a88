// The preview path: what reaches the preview's buffer from the draw thread
// and from the idle fetch, and the overlays drawn over it.
#include "PreviewRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppDelegate.h"
#include "AviFile.h"
#include "ControllerFixture.h"
#include "EditCmdItem.h"
#include "EditorSound.h"
#include "EditorState.h"
#include "FakeEditorHost.h"
#include "MutexLock.h"
#include "Que.h"
#include "RingBuf.h"
#include "VideoQue.h"
#include "VolumeMeter.h"
#include "avf_test_support.h"

using namespace zemcut;

namespace {

// w x h frames, pixel (x, y) of frame i being pixel(x, y, i).
template <typename Pixel>
bool WriteZem(const std::string& path, int32_t w, int32_t h, int32_t frames, Pixel pixel)
{
    CAviFile avi;
    if (!avi.WriteOpenZEM(path.c_str(), w, h, 25.0, 1, 80, 0, 0, 0, 0, 0, 1)) return false;
    std::vector<uint32_t> f(static_cast<size_t>(w) * h);
    for (int32_t i = 0; i < frames; ++i) {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) f[static_cast<size_t>(y) * w + x] = 0xFF000000u | pixel(x, y, i);
        avi.WriteZEMVideo(f.data(), i % 25 == 0 ? 1 : 0);
    }
    return avi.CloseZEM() == 0;
}

std::string Fixture(const char* name)
{
    static const std::string dir = avftest::FixtureDir("preview_render_v2", [](const std::string& d) {
        // numbered.zem: 64 x 48, every pixel the frame number. ramp.zem:
        // 320 x 240 of a colour ramp shifted by the frame number, so that a
        // darkening or a stale frame changes every pixel.
        return WriteZem(d + "/numbered.zem", 64, 48, 75, [](int32_t, int32_t, int32_t i) { return uint32_t(i); }) &&
               WriteZem(d + "/ramp.zem", 320, 240, 50,
                        [](int32_t x, int32_t y, int32_t i) {
                            return uint32_t(((x + i) & 0xFF) << 16 | (y & 0xFF) << 8 | 0x80);
                        }) &&
               avftest::Ffmpeg({"-f", "lavfi", "-i", "sine=f=440:d=2", "-c:a", "aac", d + "/tone.m4a"});
    });
    return dir + "/" + name;
}

class Preview : public ControllerTest<> {
protected:
    // The frame the preview holds now.
    std::vector<uint32_t> Shown(int32_t* cx = nullptr, int32_t* cy = nullptr)
    {
        PreviewBuffer* b = app->previewBuffer();
        b->lockBuffer();
        std::vector<uint32_t> v;
        if (b->m_RawData) v.assign(b->m_RawData.get(), b->m_RawData.get() + size_t(b->m_RawDataCX) * b->m_RawDataCY);
        if (cx) *cx = b->m_RawDataCX;
        if (cy) *cy = b->m_RawDataCY;
        b->unlockBuffer();
        return v;
    }
    // A redraw of the present moment from the plain frame through the whole
    // preview path: steps 0 to 8 show the text and bar of the cycle's step 0
    // (made anew here from that step's percent), step 9 none. The shown
    // buffer and the strings are put back afterwards.
    std::vector<uint32_t> FullRedraw(const std::vector<uint32_t>& plain, int32_t cx, int32_t cy, int32_t step,
                                     int32_t percent)
    {
        CMutexLock hold(app->m_Mutex);
        const std::vector<uint32_t> before = Shown();
        const std::string text = app->m_ProgressStr;
        const int32_t keepPercent = app->m_LastProgress.load();
        const int32_t keepStep = app->m_ProgressStep.load();
        std::snprintf(app->m_ProgressStr, sizeof(app->m_ProgressStr), "出力中 %d%%", std::max(percent, 0));
        app->m_LastProgress = percent;
        app->m_ProgressStep = step == 9 ? 9 : 0;
        app->drawRawData(plain.data(), cx, cy);
        const std::vector<uint32_t> drawn = Shown();

        std::snprintf(app->m_ProgressStr, sizeof(app->m_ProgressStr), "%s", text.c_str());
        app->m_LastProgress = keepPercent;
        app->m_ProgressStep = keepStep;
        PreviewBuffer* b = app->previewBuffer();
        b->lockBuffer();
        std::copy(before.begin(), before.end(), b->m_RawData.get());
        b->unlockBuffer();
        return drawn;
    }
    void Draw(std::vector<uint32_t> f, int32_t cx, int32_t cy)
    {
        WaitForSingleObject(app->m_Mutex, INFINITE);
        app->drawRawData(f.data(), cx, cy);
        ReleaseMutex(app->m_Mutex);
    }
};

tagVideoQUE* Record(int32_t cx, int32_t cy, uint32_t colour, bool decoded)
{
    const size_t bytes = size_t(cx) * cy * 4;
    tagVideoQUE* q = AllocVideoQue(cx, cy, bytes);
    std::vector<uint32_t> px(size_t(cx) * cy, colour);
    std::memcpy(q->Pixels(), px.data(), bytes);
    q->size = decoded ? static_cast<int32_t>(bytes) : 0;
    return q;
}

}  // namespace

TEST_F(Preview, DrawThreadShowsDecodedFramesAndKeepsThePictureOnAFailedOne)
{
    EditorState().m_PreviewDrawRunning = true;
    EditorState().m_DrawQue->SetContent(Record(4, 3, 0xFFAABBCCu, true));
    EditorState().m_DrawQue->SetContent(Record(4, 3, 0xFFFFFFFFu, false));
    EditorState().m_DrawQue->SetContent(nullptr);
    std::thread(AppDelegate::PreviewDrawThreadProc, app.get()).join();
    EXPECT_FALSE(EditorState().m_PreviewDrawRunning.load());
    int32_t cx = 0, cy = 0;
    EXPECT_EQ(Shown(&cx, &cy), std::vector<uint32_t>(12, 0xFFAABBCCu));
    EXPECT_EQ(cx, 4);
    EXPECT_EQ(cy, 3);
}

TEST_F(Preview, PlayedFramesReachThePreviewThroughOneBuffer)
{
    ASSERT_TRUE(app->fileOpen(Fixture("numbered.zem").c_str()));
    int32_t cx = 0, cy = 0;
    std::vector<uint32_t> f = Shown(&cx, &cy);
    ASSERT_EQ(cx, 64);
    ASSERT_EQ(cy, 48);
    EXPECT_EQ(f[0], 0xFF000000u) << "the idle fetch shows frame 0";
    app->playStart(true);
    uint32_t last = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until && last < 20) {
        host.RunPosted();
        f = Shown();
        if (!f.empty()) last = f[0] & 0xFFFFFF;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    app->playStop(true);
    EXPECT_GE(last, 20u) << "played frames carry their numbers to the preview";
    EXPECT_EQ(app->previewBuffer()->m_Allocations, 1);
}

TEST_F(Preview, SoundOnlyItemShowsItsNameOnBlack)
{
    ASSERT_TRUE(app->fileOpen(Fixture("tone.m4a").c_str()));
    int32_t cx = 0, cy = 0;
    const std::vector<uint32_t> f = Shown(&cx, &cy);
    ASSERT_EQ(cx, 640);
    ASSERT_EQ(cy, 480);
    int lit = 0;
    for (int32_t y = 0; y < cy; ++y) {
        for (int32_t x = 0; x < cx; ++x) {
            if ((f[size_t(y) * cx + x] & 0xFFFFFF) == 0) continue;
            ++lit;
            EXPECT_TRUE(x >= 640 / 3 && x < 2 * 640 / 3 && y >= 480 / 3 && y < 2 * 480 / 3) << x << "," << y;
        }
    }
    EXPECT_GT(lit, 20);
    // An empty list leaves no frame.
    app->clearPlayList();
    EXPECT_TRUE(Shown().empty());
}

// The picture and volume switches are written while the draw thread draws,
// as the window's thread does (plain stores, then the publication), for as
// long as the drawing goes on: the drawing reads only the preview's copy of
// the published settings (the thread sanitizer pass finds no race), and the
// next frame after the writes shows the last of them.
TEST_F(Preview, DialogWritesWhileDrawingAreSeenInTheNextFrameWithoutARace)
{
    constexpr int32_t cx = 320, cy = 240;
    const std::vector<uint32_t> grey(size_t(cx) * cy, 0xFF404040u);
    app->sound()->m_LastVolumeL = 50;
    app->sound()->m_LastVolumeR = 100;
    std::atomic<bool> drawing{true};
    std::atomic<int> frames{0};
    std::thread drawer([&] {
        while (drawing.load()) {
            Draw(grey, cx, cy);
            ++frames;
        }
    });
    tagEditorConfig& c = EditorState().m_Config;
    for (int n = 0; frames.load() < 20 || n < 50; ++n) {
        c.m_VolumeTelop = n & 1;
        c.m_BrightUse = 1;
        c.m_Bright = n % 50 - 25;
        c.m_SimpleProgress = n & 1;
        PublishEditorConfig();
        std::this_thread::yield();
    }
    drawing = false;
    drawer.join();

    // The meter on, the adjustment off: the plain frame with the meter.
    c.m_VolumeTelop = 1;
    c.m_BrightUse = 0;
    c.m_Bright = 0;
    PublishEditorConfig();
    Draw(grey, cx, cy);
    std::vector<uint32_t> want = grey;
    AddVolumeMeter(want.data(), cx, cy, 50, 100);
    EXPECT_TRUE(Shown() == want) << "the meter's frame";
    c.m_VolumeTelop = 0;
    PublishEditorConfig();
    Draw(grey, cx, cy);
    EXPECT_TRUE(Shown() == grey) << "the plain frame";
}

// A change written but not yet published is not seen: the preview draws
// from its copy, and the writer's publication is what moves it on.
TEST_F(Preview, OnlyPublishedSettingsReachTheDrawing)
{
    constexpr int32_t cx = 320, cy = 240;
    const std::vector<uint32_t> grey(size_t(cx) * cy, 0xFF404040u);
    app->sound()->m_LastVolumeL = 50;
    app->sound()->m_LastVolumeR = 100;
    std::vector<uint32_t> meter = grey;
    AddVolumeMeter(meter.data(), cx, cy, 50, 100);
    EditorState().m_Config.m_VolumeTelop = 1;
    Draw(grey, cx, cy);
    EXPECT_TRUE(Shown() == grey);
    PublishEditorConfig();
    Draw(grey, cx, cy);
    EXPECT_TRUE(Shown() == meter);
}

TEST_F(Preview, VolumeOverlaySitsInTheBottomLeftCorner)
{
    constexpr int32_t cx = 1280, cy = 720;
    EditorState().m_Config.m_VolumeTelop = 1;
    PublishEditorConfig();
    app->sound()->m_LastVolumeL = 50;
    app->sound()->m_LastVolumeR = 100;
    Draw(std::vector<uint32_t>(size_t(cx) * cy, 0xFF404040u), cx, cy);
    const std::vector<uint32_t> f = Shown();
    auto at = [&](int32_t x, int32_t y) { return f[size_t(y) * cx + x]; };
    // 64 x 180 from column 2 and up to 2 rows above the bottom edge.
    const int32_t bottom = cy - 3, top = cy - 2 - 180;
    EXPECT_NE(at(2, bottom), 0xFF404040u);
    EXPECT_NE(at(65, top), 0xFF404040u);
    for (auto [x, y] : {std::pair{1, bottom}, std::pair{66, bottom}, std::pair{2, top - 1}, std::pair{2, cy - 2}})
        EXPECT_EQ(at(x, y), 0xFF404040u) << x << "," << y;

    // The meter itself: first row its bottom; 50 % and 100 %.
    std::vector<uint32_t> m(64 * 180);
    DrawVolumeMeterBitmap(m.data(), 64, 180, 50, 100, 160);
    const int32_t e = 178, g = e / 2, yel = 30 * e / 100, bw = (64 - 4) / 2 - 1, rx = (64 - 4) / 2 + 3;
    auto px = [&](int32_t x, int32_t row) { return m[size_t(row) * 64 + x]; };
    EXPECT_EQ(px(0, 0), 0xA0FFFFFFu) << "white outline";
    EXPECT_EQ(px(2, 1), 0xA000FF00u);
    EXPECT_EQ(px(2 + bw - 1, g), 0xA000FF00u) << "left bar green to its middle";
    EXPECT_EQ(px(2, g + 1), 0x80000000u) << "black above";
    EXPECT_EQ(px(rx, 1), 0xA000FF00u);
    EXPECT_EQ(px(rx, g + 1), 0xA0FFFF00u);
    EXPECT_EQ(px(rx, e), 0xA0FF0000u) << "right bar red to the top";
    for (uint32_t p : m) EXPECT_TRUE(p == 0x80000000u || (p >> 24) == 160u);
    (void)yel;
}

TEST_F(Preview, ProgressOverlaysBlink)
{
    constexpr int32_t cx = 400, cy = 300;
    const std::vector<uint32_t> grey(size_t(cx) * cy, 0xFFC0C0C0u);
    std::snprintf(app->m_ProgressStr, sizeof(app->m_ProgressStr), "%s", "出力中 50%");
    app->m_ProgressMode = true;
    app->m_LastProgress = 50;
    struct Row {
        bool simple;
        int32_t step;
        uint32_t corner;   // pixel (3, 3): inside the simple bar
        bool centreDrawn;  // anything beyond the darkening in the middle column
    };
    const Row rows[] = {
        {true, 0, 0, false},
        {true, 9, 0xFFC0C0C0u, false},
        // No item with video: the frame is darkened by 100 (to black).
        {false, 0, 0xFF000000u, true},
        {false, 9, 0xFF000000u, false},
    };
    for (const Row& r : rows) {
        EditorState().m_Config.m_SimpleProgress = r.simple;
        PublishEditorConfig();
        app->m_ProgressStep = r.step;
        Draw(grey, cx, cy);
        const std::vector<uint32_t> f = Shown();
        if (r.corner) {
            EXPECT_EQ(f[3 * cx + 3], r.corner) << r.simple << " step " << r.step;
        } else {
            EXPECT_NE(f[3 * cx + 3], 0xFFC0C0C0u) << "the bar";
        }
        bool drawn = false;
        for (int32_t y = 0; y < cy; ++y) drawn |= f[size_t(y) * cx + cx / 2] != 0xFF000000u;
        if (!r.simple) {
            EXPECT_EQ(drawn, r.centreDrawn) << "step " << r.step;
        }
    }
}

// Whatever the export's progress display keeps between its blink steps,
// each step shows exactly what a full redraw of the same moment shows.
TEST_F(Preview, ProgressDisplayEqualsAFullRedrawAtEveryStep)
{
    ASSERT_TRUE(app->fileOpen(Fixture("ramp.zem").c_str()));
    auto plainAt = [&](double sec) {
        app->exeSeek(sec, true);
        host.RunPosted();
        app->dispCurFrame();
        return Shown();
    };
    const std::vector<uint32_t> later = plainAt(1.2);
    const std::vector<uint32_t> plain = plainAt(0.8);
    ASSERT_EQ(plain.size(), size_t(320) * 240);
    ASSERT_NE(plain, later);

    for (bool simple : {false, true}) {
        SCOPED_TRACE(simple ? "simple" : "full");
        EditorState().m_Config.m_SimpleProgress = simple;
        EditorState().m_Config.m_LoadLimit = 0;
        PublishEditorConfig();
        app->startProgressMode("出力中", 0xFF3399FF);
        host.RunPosted();
        ASSERT_TRUE(host.progressTick);
        // Reports arrive at any step; the text and bar follow them at the
        // next full blink cycle, the frame stays darkened throughout.
        const int32_t percentAtTick[] = {0,  0,  5,  5,  5,  5,  5,  5,  5,  5,  12, 12, 37, 37, 37,
                                         37, 37, 37, 37, 37, 64, 64, 64, 99, 99, 99, 99, 99, 99, 100};
        std::vector<uint32_t> previous;
        int32_t changes = 0;
        for (int32_t i = 0; i < static_cast<int32_t>(std::size(percentAtTick)); ++i) {
            if (percentAtTick[i] > 0) app->setProgress(percentAtTick[i]);
            // The step the tick draws; the last one at 0 is what the text shows.
            const int32_t step = app->m_ProgressStep.load();
            host.progressTick();
            const std::vector<uint32_t> shown = Shown();
            if (!previous.empty() && shown != previous) ++changes;
            previous = shown;
            // A full redraw shows the text and bar of the cycle's last step 0.
            const int32_t atZero = percentAtTick[i - step];
            const std::vector<uint32_t> expected = FullRedraw(plain, 320, 240, step, atZero > 0 ? atZero : -1);
            ASSERT_EQ(shown.size(), expected.size()) << "tick " << i;
            EXPECT_TRUE(shown == expected) << "tick " << i << " step " << step;
            // The progress display never shows the plain frame in full mode.
            if (!simple) {
                EXPECT_NE(shown, plain) << "tick " << i;
            }
        }
        EXPECT_GE(changes, 5) << "the blink and the percents show";

        // Another position while the display runs: the next cycle shows
        // that frame, not the one the display started with.
        app->exeSeek(1.2, true);
        host.RunPosted();
        while (app->m_ProgressStep.load() != 0) host.progressTick();
        host.progressTick();
        EXPECT_TRUE(Shown() == FullRedraw(later, 320, 240, 0, 100)) << "the new position";
        app->endProgressMode();
        host.RunPosted();
        EXPECT_EQ(Shown(), later) << "the plain frame once the export ends";
        app->exeSeek(0.8, true);
        host.RunPosted();
        app->dispCurFrame();
    }
}

TEST(PreviewPictures, ProgressBarTextAndShadow)
{
    struct Row {
        int32_t percent;
        uint32_t inside;
    };
    for (const Row& r : {Row{0, 0x80000000u}, Row{100, 0xA0123456u}, Row{250, 0xA0123456u}}) {
        std::vector<uint32_t> bar(20 * 6);
        makeGraphRawData(20, 6, r.percent, 160, 0x123456u, bar.data());
        EXPECT_EQ(bar[0], 0xA0FFFFFFu);
        EXPECT_EQ(bar[19], 0xA0FFFFFFu) << "the border survives any percent";
        EXPECT_EQ(bar[5 * 20 + 19], 0xA0FFFFFFu);
        EXPECT_EQ(bar[2 * 20 + 18], r.inside) << r.percent;
        EXPECT_EQ(bar[2 * 20 + 1], r.inside) << r.percent;
    }
    int32_t dx = 0, dy = 0;
    TextShadowOffset(24, &dx, &dy);
    EXPECT_EQ(dx, 2);
    EXPECT_EQ(dy, 2);
    int32_t w = 0, h = 0;
    std::unique_ptr<uint32_t[]> pic(makeTextRawData("ABC", 24, &w, &h));
    ASSERT_TRUE(pic);
    EXPECT_GT(w, 20);
    EXPECT_GT(h, 20);
    // Too wide at full size: a smaller font is taken.
    const char* text = "とても長い進捗の文字列 1234567890";
    std::unique_ptr<uint32_t[]> full(makeTextRawData(text, 300 / 15, &w, &h));
    ASSERT_TRUE(full);
    int32_t font = 0;
    std::unique_ptr<uint32_t[]> fitted(makeFittedTextRawData(text, w, 300, &w, &h, &font));
    ASSERT_TRUE(fitted);
    EXPECT_LT(font, 20);
    EXPECT_GT(font, 0);
}

TEST_F(Preview, RepaintsWhileAWorkerSeeksAndPlays)
{
    // The controller's mutex, then the buffer's lock: a reader of the buffer
    // on this thread and a worker that seeks, plays and stops never wait for
    // each other in the other order.
    ASSERT_TRUE(app->fileOpen(Fixture("numbered.zem").c_str()));
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 20; ++i) {
            app->exeSeek(0.1 * (i % 25), true);
            app->playStart(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            app->playStop(true);
        }
        done = true;
    });
    int reads = 0;
    while (!done) {
        host.RunPosted();
        PreviewBuffer* b = app->previewBuffer();
        b->lockBuffer();
        if (b->m_RawData) reads += b->m_RawData[0] != 0 ? 1 : 0;
        b->unlockBuffer();
        std::this_thread::yield();
    }
    worker.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(app->previewBuffer()->m_Allocations, 1);
}
