/*
 * Saves the editor's current frame as an image file, reads the file back with QImage and checks
 * its size and pixels. Two generated clips, green on the left and magenta on the right, give a
 * known picture, so crop, aspect and filter settings can be judged by a few pixels. Tests put
 * settings into the shared EditorState config, and crop or aspect changes are published and
 * applied to the readers before saving. The later tests cover a missing source, an unwritable path
 * and saving through the output thread.
 */
#include "EditorState.h"
#include "StillExport.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cstdio>
#include <string>
#include <vector>

#include "ControllerFixture.h"
#include "DialogThreads.h"
#include "SplitColourZem.h"
#include "ZemClipParam.h"
#include "avf_test_support.h"

using namespace zemcut;

namespace {

const std::string& FixtureRoot()
{
    // A function-local static is set once, on first use, so later tests in the same run reuse the
    // directory.
    static const std::string dir = avftest::FixtureDir("still_export", [](const std::string& d) {
        // Green on the left half, magenta on the right.
        return WriteSplitColourZem(d + "/halves.zem", 640, 480, 0xFF00FF00u, 0xFFFF00FFu) &&
               WriteSplitColourZem(d + "/small.zem", 64, 48, 0xFF00FF00u, 0xFFFF00FFu);
    });
    return dir;
}

// The limits are loose so that JPEG loss still passes. 0xFF00FF00 has green 255 and red 0; white
// fails because its red is 255. Blue is ignored.
bool Greenish(uint32_t p) { return ((p >> 8) & 0xFF) > 160 && ((p >> 16) & 0xFF) < 96; }
bool Magentaish(uint32_t p) { return ((p >> 16) & 0xFF) > 160 && ((p >> 8) & 0xFF) < 96; }

class StillExportTest : public ControllerTest<> {
protected:
    void SetUp() override
    {
        ControllerTest<>::SetUp();
        MakeDefaultConfig(EditorState().m_Config, 1024, 768);
        // The test's name keeps the tests' files apart; the extension is added on saving.
        out = ::testing::TempDir() + "still_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void Open(const std::string& name) { ASSERT_TRUE(app->fileOpen((FixtureRoot() + "/" + name).c_str())); }
    // Deletes any earlier file first, so a stale picture can't stand in for a failed save. RGB32
    // makes pixels read back with alpha 0xFF. An unreadable file gives a null image of width 0,
    // which is why callers check the size before the pixels.
    QImage Save(int32_t format, const std::string& ext)
    {
        const std::string path = out + ext;
        std::remove(path.c_str());
        EXPECT_TRUE(SaveCurrentPicture(*app, path.c_str(), format));
        return QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32);
    }
    // What the preview path makes of the current frame, computed here.
    std::vector<uint32_t> Expected(int32_t& cx, int32_t& cy)
    {
        std::vector<uint32_t> f;
        EXPECT_TRUE(app->grabCurrentFrame(f, cx, cy));
        app->exeFilterWithTelop(EditorState().m_Config, f.data(), cx, cy, 3, bar.getCurPos());
        // Matches the opaque alpha that Save's RGB32 images return, so whole pixels can be
        // compared.
        for (uint32_t& p : f) p |= 0xFF000000u;
        return f;
    }
    std::string out;
};

TEST_F(StillExportTest, LosslessFormatsHoldTheChainsPicture)
{
    Open("halves.zem");
    EditorState().m_Config.m_BrightUse = 1;
    EditorState().m_Config.m_Bright = 20;
    int32_t cx = 0, cy = 0;
    const std::vector<uint32_t> want = Expected(cx, cy);
    ASSERT_EQ(cx, 640);
    // Format 7 lies outside the 0 to 2 used elsewhere here, and must still give an exact picture.
    for (const auto& [format, ext] : {std::pair{1, ".png"}, std::pair{2, ".bmp"}, std::pair{7, ".bmp"}}) {
        const QImage img = Save(format, ext);
        ASSERT_EQ(img.width(), 640) << ext;
        ASSERT_EQ(img.height(), 480) << ext;
        for (int32_t y = 0; y < cy; y += 7)
            for (int32_t x = 0; x < cx; x += 5)
                ASSERT_EQ(img.pixel(x, y), want[static_cast<size_t>(y) * cx + x]) << ext << " " << x << "," << y;
    }
    // JPEG is lossy, so only the colour is checked, at points well away from the edge at x = 320.
    const QImage jpg = Save(0, ".jpg");
    ASSERT_EQ(jpg.width(), 640);
    ASSERT_EQ(jpg.height(), 480);
    EXPECT_TRUE(Greenish(jpg.pixel(100, 240)));
    EXPECT_TRUE(Magentaish(jpg.pixel(540, 240)));
}

TEST_F(StillExportTest, SizeFollowsCropAndAspect)
{
    struct Case {
        int8_t trimming;
        int32_t trimCX, trimCY;
        int8_t aspect;
        double h, v;
        int32_t wantW, wantH;
    };
    // Height is kept and width follows from the aspect, rounded down: 480 * 16 / 9 = 853.3 gives
    // 853, and 240 * 16 / 9 = 426.7 gives 426.
    const Case cases[] = {
        {0, 0, 0, 1, 16.0, 9.0, 853, 480},      // forced 16:9
        {1, 320, 240, 0, 0.0, 0.0, 320, 240},   // the crop's size
        {1, 320, 240, 1, 16.0, 9.0, 426, 240},  // the crop, then the aspect
        {0, 0, 0, 1, 16.0, 0.0, 640, 480},      // no vertical term: unstretched
        {0, 0, 0, 1, -4.0, 3.0, 640, 480},      // a negative term: unstretched
        {0, 0, 0, 1, 1e9, 1.0, 640, 480},       // wider than any picture: unstretched
    };
    Open("halves.zem");
    for (const Case& c : cases) {
        EditorState().m_Config.m_TrimmingUse = c.trimming;
        EditorState().m_Config.m_TrimmingX = 100;
        EditorState().m_Config.m_TrimmingY = 100;
        EditorState().m_Config.m_TrimmingCX = c.trimCX;
        EditorState().m_Config.m_TrimmingCY = c.trimCY;
        EditorState().m_Config.m_AspectUse = c.aspect;
        EditorState().m_Config.m_AspectH = c.h;
        EditorState().m_Config.m_AspectV = c.v;
        // The crop differs between cases, so it is published and passed to the readers again
        // before each save.
        PublishEditorConfig();
        app->applyCropToReaders();
        const QImage img = Save(1, ".png");
        EXPECT_EQ(img.width(), c.wantW) << c.trimCX << " " << c.h << ":" << c.v;
        EXPECT_EQ(img.height(), c.wantH) << c.trimCX << " " << c.h << ":" << c.v;
    }
}

TEST_F(StillExportTest, CropBeyondTheFrameIsBlackOutside)
{
    Open("small.zem");
    EditorState().m_Config.m_TrimmingUse = 1;
    EditorState().m_Config.m_TrimmingX = 0;
    EditorState().m_Config.m_TrimmingY = 0;
    EditorState().m_Config.m_TrimmingCX = 100;
    EditorState().m_Config.m_TrimmingCY = 100;
    PublishEditorConfig();
    app->applyCropToReaders();
    const QImage img = Save(1, ".png");
    ASSERT_EQ(img.width(), 100);
    ASSERT_EQ(img.height(), 100);
    // The frame covers 64x48 of the 100x100 crop, with its colours meeting at x = 32. (90,90) is
    // past both edges and (10,80) only below the frame; both must be exactly black.
    EXPECT_TRUE(Greenish(img.pixel(10, 10)));
    EXPECT_TRUE(Magentaish(img.pixel(50, 10)));
    EXPECT_EQ(img.pixel(90, 90), 0xFF000000u);
    EXPECT_EQ(img.pixel(10, 80), 0xFF000000u);
}

TEST_F(StillExportTest, MissingFrameIsSavedWhite)
{
    // The source doesn't exist, so the saved size can only come from the clip's own 120x90.
    tagaddPlayListParam p = ZemClipParam(2.0, "/nonexistent/gone.zem");
    p.kind = kItemZEM;
    p.flags = 1;
    p.width = 120;
    p.height = 90;
    ASSERT_EQ(app->addPlayList(&p), 1);
    const QImage img = Save(2, ".bmp");
    ASSERT_EQ(img.width(), 120);
    ASSERT_EQ(img.height(), 90);
    for (int32_t y = 0; y < 90; y += 9)
        for (int32_t x = 0; x < 120; x += 11) ASSERT_EQ(img.pixel(x, y), 0xFFFFFFFFu);
}

TEST_F(StillExportTest, UnwritableFileIsReported)
{
    Open("small.zem");
    EXPECT_FALSE(SaveCurrentPicture(*app, "/nonexistent-dir/still.png", 1));
    // The size is asserted first because the next line indexes the list.
    ASSERT_EQ(host.Messages().size(), 1u);
    EXPECT_EQ(host.Messages()[0].first, "書き込みに失敗しました");
}

TEST_F(StillExportTest, OutputThreadSavesTheChosenFormat)
{
    DialogThreads threads(*app);
    InstallStillExport(threads);
    EXPECT_EQ(threads.outputChoices(DlgThreadId::OutPicture), 0b111u);
    Open("small.zem");
    const std::string path = out + ".png";
    std::remove(path.c_str());
    EditorState().m_OutputType = 1;
    ASSERT_TRUE(threads.startOutput(DlgThreadId::OutPicture, path.c_str()));
    // Read straight after startOutput returns, with no wait, so the file must be complete by then.
    QImage img(QString::fromStdString(path));
    EXPECT_EQ(img.width(), 64);
    EXPECT_EQ(img.height(), 48);
}

}  // namespace
