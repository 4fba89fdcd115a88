// The control bar's pointer, drag polls and seek preview, driven by
// synthetic Qt mouse events on an offscreen bar 800 points wide; the
// commands are read back from the command queue.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "AppDelegate.h"
#include "AviFile.h"
#include "CommandThread.h"
#include "ControlView.h"
#include "EditCmdQueueSupport.h"
#include "EditorState.h"
#include "EditorTestHome.h"
#include "FakeEditorHost.h"
#include "MovieImageGrabber.h"
#include "MyCGContext.h"
#include "TransitionReader.h"
#include "TransparentWindow.h"

using namespace zemcut;

namespace {

// A 25 fps ZEM clip of `frames` 64 x 48 frames: the lower half of frame i
// grey 4i, the upper half black, so the number and the picture's way up
// both show (the writer takes frames bottom row first).
bool WriteNumberedZem(const std::string& path, int32_t frames)
{
    constexpr int32_t w = 64, h = 48;
    CAviFile avi;
    if (!avi.WriteOpenZEM(path.c_str(), w, h, 25.0, 1, 100, 0, 0, 0, 0, 0, 1)) return false;
    std::vector<uint32_t> f(static_cast<size_t>(w) * h);
    for (int32_t i = 0; i < frames; ++i) {
        const uint32_t g = static_cast<uint32_t>(4 * i) & 0xFF;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                f[static_cast<size_t>(y) * w + x] = y < h / 2 ? 0xFF000000u | g << 16 | g << 8 | g : 0xFF000000u;
        avi.WriteZEMVideo(f.data(), i % 25 == 0 ? 1 : 0);
    }
    return avi.CloseZEM() == 0;
}

// One second of silent 16-bit mono PCM.
bool WriteWav(const std::string& path)
{
    std::ofstream out(path, std::ios::binary);
    const uint32_t rate = 8000, bytes = rate * 2;
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    std::vector<char> zero(bytes, 0);
    out.write(zero.data(), bytes);
    return static_cast<bool>(out);
}

// A 64 x 48 H.264 clip of an ffmpeg source; false when ffmpeg cannot make it.
bool MakeMp4(const std::string& path, const std::string& source)
{
    const std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i " + source +
                            " -c:v libx264 -g 25 -pix_fmt yuv420p '" + path + "' </dev/null";
    return std::system(cmd.c_str()) == 0;
}

// The picture of a grabber made at `sec` for an item of `kind`; NULL (and a
// failure) when there is none.
std::unique_ptr<uint32_t[]> GrabberPicture(AppDelegate& app, double sec, int32_t kind, int32_t* w, int32_t* h)
{
    tagGetMovieImageObj* obj = app.makeGetMovieImageObj(sec);
    EXPECT_NE(obj, nullptr);
    if (!obj) return nullptr;
    EXPECT_EQ(obj->m_Kind, kind);
    std::unique_ptr<uint32_t[]> pic(app.getMovieImage(obj, sec, w, h));
    app.deleteGetMovieImageObj(obj);
    EXPECT_NE(pic, nullptr);
    return pic;
}

class BarInput : public EditorTestHome {
protected:
    // A main window 800 x 400 points at (100, 100) with the bar, 64 points
    // high, along its bottom; length 100 s, position 50 s.
    void Make(double r)
    {
        app = std::make_unique<AppDelegate>(&host);
        app->m_HiDpiRatio = r;
        app->m_InitEnd = true;
        top = std::make_unique<QWidget>();
        top->setGeometry(100, 100, 800, 400);
        bar = new ControlView(top.get());
        bar->setController(app.get());
        bar->setGeometry(0, 336, 800, 64);
        bar->m_TickSource = [this] { return now; };
        ASSERT_TRUE(bar->prepareBitmap());
        bar->setAllLen(100.0);
        bar->setCurPos(50.0);
        bar->makeBitmap();
        DiscardEditCmds(EditorState().m_CmdQue);
    }
    void TearDown() override
    {
        top.reset();
        app.reset();
        DiscardEditCmds(EditorState().m_CmdQue);
        EditorTestHome::TearDown();
    }
    void Send(QEvent::Type type, double x, double y, Qt::MouseButton button = Qt::LeftButton,
              Qt::MouseButtons held = Qt::NoButton)
    {
        const QPointF local(x, y);
        QMouseEvent e(type, local, bar->mapToGlobal(local), button, held, Qt::NoModifier);
        QApplication::sendEvent(bar, &e);
    }
    void Press(double x, double y) { Send(QEvent::MouseButtonPress, x, y, Qt::LeftButton, Qt::LeftButton); }
    void Release(double x, double y) { Send(QEvent::MouseButtonRelease, x, y, Qt::LeftButton, Qt::NoButton); }
    void Move(double x, double y, Qt::MouseButtons held = Qt::NoButton)
    {
        Send(QEvent::MouseMove, x, y, Qt::NoButton, held);
    }
    static std::vector<int32_t> Commands() { return TakeQueuedEditCmds(); }
    // Positions in points: the knob at 50 s, the volume track's middle,
    // the buttons.
    static constexpr double kKnobX = 432, kTrackY = 26, kVolMidX = 765, kVolY = 50;
    static constexpr double kPlayX = 30, kPlayY = 40, kNextX = 100, kNextY = 50, kStartX = 130, kStartY = 48;

    FakeEditorHost host;
    std::unique_ptr<AppDelegate> app;
    std::unique_ptr<QWidget> top;
    ControlView* bar = nullptr;
    uint32_t now = 1000;
};

using Cmds = std::vector<int32_t>;

}  // namespace

TEST_F(BarInput, EventTableAtBothRatios)
{
    for (double r : {1.0, 2.0}) {
        SCOPED_TRACE(r);
        Make(r);
        // Seek drag: press posts at once, the first tick once more, a tick
        // without movement nothing, a moved one again; the release seeks.
        Press(kKnobX, kTrackY);
        EXPECT_EQ(Commands(), Cmds{kEditCmdSliderGrab});
        EXPECT_EQ(bar->m_CurMode_(), 1);
        ASSERT_NE(bar->timer(0), nullptr);
        Move(600, kTrackY, Qt::LeftButton);
        EXPECT_EQ(Commands(), Cmds{});
        const double t = (600 * r - 70 * r) * 100.0 / (720 * r);
        EXPECT_NEAR(bar->getSeekPos(), t, 1e-9);
        bar->setCurPos(10.0);  // playback meanwhile: the knob stays at the pointer
        EXPECT_NEAR(bar->getCurPos(), t, 1e-9);
        bar->onTimer0();
        bar->onTimer0();
        EXPECT_EQ(Commands(), Cmds{kEditCmdSliderGrab});
        Move(-50, kTrackY, Qt::LeftButton);  // clamped to the start
        EXPECT_EQ(bar->getSeekPos(), 0.0);
        bar->onTimer0();
        Release(-50, kTrackY);
        EXPECT_EQ(Commands(), (Cmds{kEditCmdSliderGrab, kEditCmdSliderRelease}));
        EXPECT_EQ(bar->timer(0), nullptr);
        EXPECT_EQ(bar->m_CurMode_(), 0);

        // Volume: a press at the track's middle, a drag, the release.
        Press(kVolMidX, kVolY);
        EXPECT_DOUBLE_EQ(bar->getVolume(), 0.5);
        EXPECT_NE(bar->timer(1), nullptr);
        Move(kVolMidX + 10, kVolY, Qt::LeftButton);
        EXPECT_NEAR(bar->getVolume(), 0.7, 1e-9);
        bar->onTimer1();
        Move(2000, kVolY, Qt::LeftButton);
        EXPECT_EQ(bar->getVolume(), 1.0);
        Release(2000, kVolY);
        EXPECT_EQ(Commands(), (Cmds{kEditCmdVolume, kEditCmdVolume, kEditCmdVolume}));
        EXPECT_EQ(bar->timer(1), nullptr);

        // The part under the release decides; the speaker toggles the mute.
        Press(kPlayX, kPlayY);
        Release(kNextX, kNextY);
        Press(kPlayX, kPlayY);
        Release(kPlayX, kPlayY);
        Press(kNextX, kNextY);
        Release(200, 5);  // over nothing
        EXPECT_EQ(Commands(), (Cmds{kEditCmdNextLine, kEditCmdPlayToggle}));

        // A start mark that cannot be set (end mark before the position).
        bar->setCurPos(50.0);
        bar->setMark(1, 10.0);
        Press(kStartX, kStartY);
        Release(kStartX, kStartY);
        EXPECT_EQ(Commands(), Cmds{});
        bar->setMark(1, -1.0);

        // Other buttons press nothing but move the highlight.
        Send(QEvent::MouseButtonPress, kPlayX, kPlayY, Qt::RightButton, Qt::RightButton);
        Move(kNextX, kNextY, Qt::RightButton);
        EXPECT_EQ(bar->m_HighLightParts_(), ControlView::PARTS_NEXTBUTTON);
        Send(QEvent::MouseButtonRelease, kNextX, kNextY, Qt::RightButton, Qt::NoButton);
        EXPECT_EQ(Commands(), Cmds{});

        // A modeless dialog: the bar takes nothing.
        app->m_ModelessDlgExist = true;
        Move(kPlayX, kPlayY);
        EXPECT_EQ(bar->m_HighLightParts_(), ControlView::PARTS_NEXTBUTTON);
        Press(kKnobX, kTrackY);
        Release(kKnobX, kTrackY);
        EXPECT_EQ(bar->m_CurMode_(), 0);
        EXPECT_EQ(Commands(), Cmds{});
        app->m_ModelessDlgExist = false;

        // Without a length nothing is usable.
        bar->setAllLen(0.0);
        Press(kPlayX, kPlayY);
        Release(kPlayX, kPlayY);
        EXPECT_EQ(Commands(), Cmds{});
        TearDown();
        SetUp();
    }
}

TEST_F(BarInput, SeekPreviewFollowsTheRestingPointer)
{
    EditorState().m_Config.m_SeekPreview = 1;
    Make(1.0);
    Move(300, kTrackY);
    now += 150;
    bar->onTimer2();
    EXPECT_EQ(bar->seekPreviewWindow(), nullptr);
    now += 100;
    bar->onTimer2();
    ASSERT_NE(bar->seekPreviewWindow(), nullptr);
    EXPECT_EQ(bar->m_SeekPreviewDrawCount, 1);
    // Lower edge 40 points above the main window's, centred on the pointer.
    EXPECT_EQ(bar->seekPreviewWindow()->geometry(), QRect(100 + 300 - 80, 500 - 40 - 90, 160, 90));

    // Moves between two ticks redraw once, a tick without a new time not.
    Move(310, kTrackY);
    Move(320, kTrackY);
    bar->onTimer2();
    bar->onTimer2();
    EXPECT_EQ(bar->m_SeekPreviewDrawCount, 2);
    EXPECT_EQ(bar->seekPreviewWindow()->x(), 100 + 320 - 80);

    // Off the track: closed at the next tick.
    Move(kPlayX, kPlayY);
    EXPECT_NE(bar->seekPreviewWindow(), nullptr);
    bar->onTimer2();
    EXPECT_EQ(bar->seekPreviewWindow(), nullptr);
    EXPECT_EQ(bar->m_SeekPreviewCurPos_(), -1.0);

    // A press closes it too.
    Move(300, kTrackY);
    now += 300;
    bar->onTimer2();
    ASSERT_NE(bar->seekPreviewWindow(), nullptr);
    Press(300, kTrackY);
    bar->onTimer2();
    EXPECT_EQ(bar->seekPreviewWindow(), nullptr);
    Release(300, kTrackY);
}

TEST_F(BarInput, TimeOnlyPreviewBitmapAndSizes)
{
    for (double r : {1.0, 2.0}) {
        SCOPED_TRACE(r);
        Make(r);
        EditorState().m_Config.m_SeekPreview = 1;
        bar->CreateSeekPreviewWnd(3725.0, 400, bar->SLIDER_Y_());
        TransparentWindow* wnd = bar->seekPreviewWindow();
        ASSERT_NE(wnd, nullptr);
        tagMyCGContextRef* ctx = wnd->getMemCtx();
        ASSERT_EQ(ctx->width, static_cast<int>(160 * r));
        ASSERT_EQ(ctx->height, static_cast<int>(90 * r));
        EXPECT_EQ(wnd->geometry(), QRect(100 + 400 - 80, 500 - 40 - 90, 160, 90));
        if (r == 1.0) {
            // The time box's last row is 85 (ty = 90 - 90 / 22 = 86); the
            // rest is transparent.
            const QImage& img = *ctx->image;
            int last = -1, first = -1;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    if (qAlpha(img.pixel(x, y)) != 0) {
                        if (first < 0) first = y;
                        last = y;
                    }
            EXPECT_EQ(last, 85);
            EXPECT_GT(first, 60);
            EXPECT_EQ(qAlpha(img.pixel(2, 2)), 0);
        }
        bar->DestroySeekPreviewWnd();
        EXPECT_EQ(bar->seekPreviewWindow(), nullptr);
        TearDown();
        SetUp();
    }
}

TEST_F(BarInput, PicturesFromTheGrabber)
{
    for (double r : {1.0, 2.0}) {
        SCOPED_TRACE(r);
        // Two 4 s clips, then 1 s of sound only.
        const std::string zem = (home / "num.zem").string();
        const std::string zem2 = (home / "num2.zem").string();
        const std::string wav = (home / "tone.wav").string();
        ASSERT_TRUE(WriteNumberedZem(zem, 100));
        ASSERT_TRUE(WriteNumberedZem(zem2, 100));
        ASSERT_TRUE(WriteWav(wav));
        Make(r);
        ASSERT_TRUE(app->fileOpen(zem.c_str()));
        ASSERT_TRUE(app->fileAdd(zem2.c_str()));
        ASSERT_TRUE(app->fileAdd(wav.c_str()));
        bar->setAllLen(9.0);

        // The grabber's picture at 2.0 s: frame 50, upright as the
        // playback's reader shows it, opaque.
        tagGetMovieImageObj* obj = app->makeGetMovieImageObj(2.0);
        ASSERT_NE(obj, nullptr);
        int32_t w = 0, h = 0;
        std::unique_ptr<uint32_t[]> pic(app->getMovieImage(obj, 2.0, &w, &h));
        ASSERT_NE(pic, nullptr);
        ASSERT_EQ(w, 64);
        ASSERT_EQ(h, 48);
        EXPECT_LT(static_cast<int>(pic[10 * 64 + 32] & 0xFF), 8);
        EXPECT_NEAR(static_cast<int>(pic[40 * 64 + 32] & 0xFF), 200, 8);
        // The same picture the playback's reader shows there.
        app->exeSeek(2.0, true);
        std::vector<uint32_t> shown;
        int32_t sw = 0, sh = 0;
        ASSERT_TRUE(app->grabCurrentFrame(shown, sw, sh));
        ASSERT_EQ(shown.size(), static_cast<size_t>(w) * h);
        for (int i = 0; i < w * h; ++i) ASSERT_EQ(pic[i] & 0xFFFFFF, shown[i] & 0xFFFFFF) << i;
        for (int i = 0; i < w * h; ++i) ASSERT_EQ(pic[i] >> 24, 0xFFu);
        EXPECT_EQ(app->getMovieImage(obj, 4.5, &w, &h), nullptr);  // another item
        app->deleteGetMovieImageObj(obj);
        EXPECT_EQ(app->makeGetMovieImageObj(8.5), nullptr);  // sound only
        EXPECT_EQ(app->makeGetMovieImageObj(9.5), nullptr);  // past the end

        // Picture only: a window over the ZEM item, framed picture, lower
        // edge 46 / 44 points up; none over the sound-only item.
        EditorState().m_Config.m_SeekPreview = 2;
        bar->CreateSeekPreviewWnd(2.0, 400, bar->SLIDER_Y_());
        ASSERT_NE(bar->seekPreviewWindow(), nullptr);
        const int lift = r == 1.0 ? 46 : 44;
        EXPECT_EQ(bar->seekPreviewWindow()->geometry(), QRect(100 + 400 - 78, 500 - lift - 90, 160, 90));
        const QImage& img = *bar->seekPreviewWindow()->getMemCtx()->image;
        EXPECT_EQ(qAlpha(img.pixel(img.width() / 2, img.height() / 2)), 255);
        const uint32_t opens = MovieImageReaderOpenCount();
        bar->DrawSeekPreviewWnd(2.5, 410, bar->SLIDER_Y_());
        EXPECT_EQ(MovieImageReaderOpenCount(), opens);  // same item, same reader
        bar->DrawSeekPreviewWnd(4.5, 420, bar->SLIDER_Y_());
        bar->DrawSeekPreviewWnd(4.6, 430, bar->SLIDER_Y_());
        EXPECT_EQ(MovieImageReaderOpenCount(), opens + 1);  // crossing: replaced once
        EXPECT_EQ(bar->seekPreviewWindow()->x(), 100 + 430 - 78);
        bar->DrawSeekPreviewWnd(8.5, 440, bar->SLIDER_Y_());  // no picture: left as it was
        EXPECT_EQ(bar->seekPreviewWindow()->x(), 100 + 430 - 78);
        EXPECT_EQ(bar->m_SeekPreviewDrawCount, 4);
        bar->DestroySeekPreviewWnd();
        bar->CreateSeekPreviewWnd(8.5, 400, bar->SLIDER_Y_());
        EXPECT_EQ(bar->seekPreviewWindow(), nullptr);
        EditorState().m_Config.m_SeekPreview = 3;
        bar->CreateSeekPreviewWnd(8.5, 400, bar->SLIDER_Y_());
        ASSERT_NE(bar->seekPreviewWindow(), nullptr);
        EXPECT_EQ(bar->seekPreviewWindow()->geometry().bottom() + 1, 500 - 40);
        bar->DestroySeekPreviewWnd();

        // The clip's file gone since it was added: no picture, no crash.
        const std::string moved = zem + ".moved";
        std::filesystem::rename(zem, moved);
        EditorState().m_Config.m_SeekPreview = 2;
        bar->CreateSeekPreviewWnd(2.0, 400, bar->SLIDER_Y_());
        EXPECT_EQ(bar->seekPreviewWindow(), nullptr);
        EditorState().m_Config.m_SeekPreview = 3;
        bar->CreateSeekPreviewWnd(2.0, 400, bar->SLIDER_Y_());
        ASSERT_NE(bar->seekPreviewWindow(), nullptr);
        EXPECT_EQ(bar->seekPreviewWindow()->geometry().bottom() + 1, 500 - 40);
        bar->DestroySeekPreviewWnd();
        std::filesystem::rename(moved, zem);
        TearDown();
        SetUp();
    }
}

TEST_F(BarInput, PreviewOpenedAndClosedManyTimes)
{
    EditorState().m_Config.m_SeekPreview = 3;
    Make(2.0);
    for (int i = 0; i < 1000; ++i) {
        bar->CreateSeekPreviewWnd(i * 0.1, 100 + i % 500, bar->SLIDER_Y_());
        ASSERT_NE(bar->seekPreviewWindow(), nullptr);
        bar->DestroySeekPreviewWnd();
    }
    TransparentWindow wnd;
    wnd.setSize(160, 90, 2.0);
    EXPECT_EQ(wnd.getMemCtx()->width, 320);
    EXPECT_EQ(wnd.getMemCtx()->height, 180);
}

TEST_F(BarInput, MovieItemPictureIsThePlaybacksFrame)
{
    const std::string mp4 = (home / "clip.mp4").string();
    if (!MakeMp4(mp4, "testsrc=s=64x48:r=25:d=3")) GTEST_SKIP() << "ffmpeg cannot make the clip";
    Make(1.0);
    ASSERT_TRUE(app->fileOpen(mp4.c_str()));
    int32_t w = 0, h = 0;
    const std::unique_ptr<uint32_t[]> pic = GrabberPicture(*app, 1.5, kItemMovie, &w, &h);
    ASSERT_NE(pic, nullptr);
    app->exeSeek(1.5, true);
    std::vector<uint32_t> shown;
    int32_t sw = 0, sh = 0;
    ASSERT_TRUE(app->grabCurrentFrame(shown, sw, sh));
    ASSERT_EQ(sw, w);
    ASSERT_EQ(sh, h);
    for (int i = 0; i < w * h; ++i) {
        ASSERT_EQ(pic[i] >> 24, 0xFFu);
        ASSERT_EQ(pic[i] & 0xFFFFFF, shown[i] & 0xFFFFFF) << i;
    }
}

TEST_F(BarInput, TransitionPictureIsTheDissolveFrame)
{
    // A two-tone numbered ZEM clip, then a flat-coloured MP4 clip, with a
    // 1 s dissolve between them: A [0, 3], T [3, 4], B [4, 7].
    const std::string zem = (home / "num.zem").string();
    const std::string mp4 = (home / "flat.mp4").string();
    ASSERT_TRUE(WriteNumberedZem(zem, 100));
    if (!MakeMp4(mp4, "color=c=0x3060c0:s=64x48:r=25:d=4")) GTEST_SKIP() << "ffmpeg cannot make the clip";
    Make(1.0);
    ASSERT_TRUE(app->fileOpen(zem.c_str()));
    ASSERT_TRUE(app->fileAdd(mp4.c_str()));
    app->exeSeek(0.0, true);
    taginsPlayListParam dissolve{};
    dissolve.type = 0;
    dissolve.after = 0;
    dissolve.seconds = 1.0;
    ASSERT_EQ(app->insPlayList(&dissolve), 1);
    bar->setAllLen(7.0);

    // What the transition reader itself gives half way through.
    tagVFObj* vf = VF_ReadOpen(0, zem.c_str(), mp4.c_str(), -1, -1, -1, 64, 48, "", 1.0, 1.0, 1.0);
    ASSERT_NE(vf, nullptr);
    std::vector<uint32_t> want(64 * 48, 0);
    VF_ReadSeek(vf, 0.5);
    ASSERT_EQ(VF_GetVideo(vf, want.data()), 1);
    VF_ReadClose(vf);
    // A blend: neither clip's own colour in either half.
    for (int y : {12, 36}) {
        const uint32_t p = want[y * 64 + 32];
        EXPECT_GT(std::abs(static_cast<int>(p & 0xFF) - 0xC0), 20) << y;
        EXPECT_GT(std::abs(static_cast<int>(p >> 16 & 0xFF) - 0x30), 10) << y;
    }

    int32_t w = 0, h = 0;
    const std::unique_ptr<uint32_t[]> pic = GrabberPicture(*app, 3.5, kItemTransition, &w, &h);
    ASSERT_NE(pic, nullptr);
    ASSERT_EQ(w, 64);
    ASSERT_EQ(h, 48);
    for (int i = 0; i < w * h; ++i) {
        ASSERT_EQ(pic[i] >> 24, 0xFFu) << i;
        ASSERT_EQ(pic[i] & 0xFFFFFF, want[i] & 0xFFFFFF) << i;
    }

    // The window shows it scaled (114 x 86 in a 160 x 90 bitmap), upright:
    // its upper and lower parts carry the picture's upper and lower halves.
    EditorState().m_Config.m_SeekPreview = 2;
    bar->CreateSeekPreviewWnd(3.5, 400, bar->SLIDER_Y_());
    ASSERT_NE(bar->seekPreviewWindow(), nullptr);
    const QImage& img = *bar->seekPreviewWindow()->getMemCtx()->image;
    for (auto [wy, py] : {std::pair{27, 12}, std::pair{63, 36}}) {
        const QRgb shown = img.pixel(80, wy);
        const uint32_t p = want[py * 64 + 32];
        EXPECT_NEAR(qRed(shown), static_cast<int>(p >> 16 & 0xFF), 3) << wy;
        EXPECT_NEAR(qGreen(shown), static_cast<int>(p >> 8 & 0xFF), 3) << wy;
        EXPECT_NEAR(qBlue(shown), static_cast<int>(p & 0xFF), 3) << wy;
    }
    bar->DestroySeekPreviewWnd();
}
