// The file information texts: codec and sound names, the length and size
// forms, a peer's path, a link's two paths, and a format record that is
// never changed by showing it.

#include <QLabel>
#include <gtest/gtest.h>

#include <cstring>

#include "AviFile.h"
#include "CFileObj.h"
#include "DlgFileInfo.h"
#include "LinkFile.h"
#include "PlayerServices.h"
#include "VideoFile.h"
#include "avifilejava_support.h"
#include "widgets_support.h"

using namespace zemplayer;

namespace {

// Copies four bytes in memory order, so on a little-endian machine the first character ends in the
// low byte, as a FourCC is kept in biCompression. The copy does not stop at a zero, so s must have
// four readable bytes, and codes with an embedded zero come through whole.
uint32_t FourCC(const char* s)
{
    uint32_t v = 0;
    std::memcpy(&v, s, 4);
    return v;
}

TEST(DlgFileInfoTexts, FieldsFollowTheRecords)
{
    BITMAPINFOHEADER zem = {};
    zem.biCompression = FourCC("ZEM6");
    zem.biWidth = 640;
    zem.biHeight = 480;
    WAVEFORMATEX adpcm = {};
    adpcm.wFormatTag = 0xFFFE;
    adpcm.nSamplesPerSec = 44100;
    adpcm.wBitsPerSample = 16;
    BITMAPINFOHEADER h264 = zem;
    h264.biCompression = FourCC("avc1");
    BITMAPINFOHEADER general = zem;
    general.biCompression = 0;
    BITMAPINFOHEADER damaged = zem;
    damaged.biCompression = FourCC("A\0\n\xff");
    WAVEFORMATEX pcm = adpcm;
    pcm.wFormatTag = 1;
    // The row using this record passes 4 as the source's own bit count but expects "24 Bit", so
    // for PCM the text has to come from the record.
    pcm.wBitsPerSample = 24;
    WAVEFORMATEX mf = adpcm;
    // 0x7234 is 0x6000 + 0x1234. The text shows the tag without that offset and adds "(MF)",
    // because 0x1234 has no name.
    mf.wFormatTag = 0x7234;
    WAVEFORMATEX mfAac = adpcm;
    // With 0x6000 taken off, this leaves 0x5001, which has a name, so the row expects plain "AAC"
    // with no mark.
    mfAac.wFormatTag = 0x6000 + 0x5001;
    WAVEFORMATEX mp3 = adpcm;
    mp3.wFormatTag = 85;
    WAVEFORMATEX odd = adpcm;
    odd.wFormatTag = 0x1234;

    // A row holds pointers to the format records above, so those records must outlive the loop.
    struct Row {
        const char* what;
        DlgFileInfo::Source s;
        const char* video;
        const char* width;
        const char* rate;
        const char* audio;
        const char* bits;
    };
    // The rate comes from the frame time in microseconds: 1000000 / 33366 gives 29.97 and 1000000
    // / 40000 gives 25.00. In the "damaged FourCC" row the source says 8 bits and the record 16,
    // and "8 Bit" is expected, the reverse of the PCM row. A null record turns all texts of its
    // half into dashes, four for video and three for sound.
    const Row rows[] = {
        {"ZEM with ZE-ADPCM",
         {"/m/a.zem", nullptr, 0, 0, &zem, 33366, &adpcm, 1, 16, 2},
         "ZEM3-DCT",
         "640",
         "29.97 FPS",
         "ZE-ADPCM",
         "4 Bit"},
        {"AVI with PCM",
         {"/m/a.avi", nullptr, 0, 0, &zem, 40000, &pcm, 1, 4, 2},
         "ZEM3-DCT",
         "640",
         "25.00 FPS",
         "PCM",
         "24 Bit"},
        {"system file, FourCC",
         {"/m/a.mp4", nullptr, 0, 0, &h264, 40000, &mp3, 2, 16, 2},
         "avc1",
         "640",
         "25.00 FPS",
         "MP3",
         "16 Bit"},
        {"general video",
         {"/m/a.mov", nullptr, 0, 0, &general, 40000, &mfAac, 2, 16, 2},
         "一般映像形式",
         "640",
         "25.00 FPS",
         "AAC",
         "16 Bit"},
        {"damaged FourCC",
         {"/m/b.avi", nullptr, 0, 0, &damaged, 40000, &odd, 2, 8, 1},
         "A???",
         "640",
         "25.00 FPS",
         "0x1234",
         "8 Bit"},
        {"MF mark, unknown tag",
         {"/m/c.m4a", nullptr, 0, 0, &general, 40000, &mf, 2, 16, 2},
         "一般映像形式",
         "640",
         "25.00 FPS",
         "0x1234 (MF)",
         "16 Bit"},
        {"sound only",
         {"/m/a.mp3", nullptr, 0, 0, nullptr, 0, &mp3, 2, 16, 2},
         "----",
         "----",
         "----",
         "MP3",
         "16 Bit"},
        {"no sound",
         {"/m/a.zem", nullptr, 0, 0, &zem, 33366, nullptr, 1, 0, 0},
         "ZEM3-DCT",
         "640",
         "29.97 FPS",
         "---",
         "---"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Kept so that a change to the caller's record shows up after both passes.
        const uint16_t tagBefore = row.s.audio != nullptr ? row.s.audio->wFormatTag : 0;
        // The second pass catches a conversion that edits the record in place: 0x7234 cut down to
        // 0x1234 would lose its "(MF)" the second time.
        for (int pass = 0; pass < 2; ++pass) {
            const auto t = DlgFileInfo::MakeTexts(row.s);
            EXPECT_EQ(t.video, row.video);
            EXPECT_EQ(t.width, row.width);
            EXPECT_EQ(t.height, row.s.video == nullptr ? "----" : "480");
            EXPECT_EQ(t.rate, row.rate);
            EXPECT_EQ(t.audio, row.audio);
            EXPECT_EQ(t.bits, row.bits);
            EXPECT_EQ(t.freq, row.s.audio == nullptr ? "---" : "44100 Hz");
            // The channel count is taken from the source. The records leave nChannels at 0, so
            // reading it from them would give "0 Ch".
            EXPECT_EQ(t.ch, row.s.audio == nullptr ? "---" : std::to_string(row.s.audioChannels) + " Ch");
        }
        if (row.s.audio != nullptr) {
            EXPECT_EQ(row.s.audio->wFormatTag, tagBefore);
        }
    }
}

TEST(DlgFileInfoTexts, PathSizeAndLength)
{
    // Sizes and times are cut, not rounded: 1048575 bytes is still 0MB, and 3725.9 s is 3725 = 1 h
    // 2 min 5 s. Hours do not wrap at a day, so 360000 s is 100:00:00. In a peer's path the part
    // from "<" up to the next backslash is dropped and backslashes become slashes; with no
    // separator after "<" the path stays as it is.
    const struct {
        const char* realPath;
        const char* link;
        int64_t size;
        double sec;
        const char* path;
        const char* linkPath;
        const char* sizeText;
        const char* time;
    } rows[] = {
        {"/m/a.zem", nullptr, 1048575, 3725.9, "/m/a.zem", "", "0MB", "01:02:05 (3725秒)"},
        {"/Lib\\Peer<0A01A8C0:D967\\Movies\\a.mp4", nullptr, 1048576, 59.99, "/Lib/Peer/Movies/a.mp4", "", "1MB",
         "00:00:59 (59秒)"},
        {"/Lib/x<no separator", nullptr, 5LL << 30, 0, "/Lib/x<no separator", "", "5120MB", "00:00:00 (0秒)"},
        {"/target/real.mp4", "/Lib/real.mp4.lnk", 0, 360000, "/Lib/real.mp4.lnk", "/target/real.mp4", "0MB",
         "100:00:00 (360000秒)"},
    };
    for (const auto& row : rows) {
        DlgFileInfo::Source s{row.realPath, row.link, row.size, row.sec, nullptr, 0, nullptr, 2, 0, 0};
        const auto t = DlgFileInfo::MakeTexts(s);
        EXPECT_EQ(t.path, row.path);
        // The link pointer alone decides whether the row shows. With a link, the main path is the
        // link file and the second path is its target.
        EXPECT_EQ(t.showLink, row.link != nullptr);
        EXPECT_EQ(t.linkPath, row.linkPath);
        EXPECT_EQ(t.size, row.sizeText);
        EXPECT_EQ(t.time, row.time);
    }
}

// The dialog over an open ZEM movie, as a plain file and through a link
// file: the link row shows only for the link, with the target beside it.
class DlgFileInfoDialog : public ::testing::Test {
protected:
    // Must run before a movie is opened, since the test works with the real engine.
    void SetUp() override { RegisterPlayerEngineServices(); }
    void TearDown() override
    {
        // An empty record takes the registered services away again, so they do not carry over into
        // later tests.
        SetPlayerServices(tagPlayerServices{});
        g_ModelessDlg.reset();
        widgets_test::SpinUntil([] { return g_DialogCount.load() == 0; }, "every dialog of the test is closed");
    }
    // A member, so the movie and link files exist until TearDown has seen the dialogs close.
    readertest::TempDir dir;
};

TEST_F(DlgFileInfoDialog, ShowsTheOpenMovieAndALinksTarget)
{
    readertest::MovieOptions opts;
    opts.frames = 6;
    opts.adpcm = 1;
    const std::string movie = dir.Path("m.avi");
    ASSERT_TRUE(readertest::WriteMovie(movie, opts));
    const std::string link = dir.Path("m.zelnk");
    ASSERT_TRUE(WriteLinkFile(movie.c_str(), link.c_str()));

    for (const std::string& path : {movie, link}) {
        SCOPED_TRACE(path);
        // The declaration order matters: the engine is given a pointer to file and the dialog one
        // to engine, and locals are destroyed in reverse.
        CFileObj file(path.c_str());
        CVideoFile engine;
        ASSERT_EQ(engine.OpenInfo(&file), 0);
        auto dlg = std::make_shared<DlgFileInfo>();
        dlg->setM_VideoFile(&engine);
        const bool isLink = file.IsLink();
        EXPECT_EQ(isLink, path == link);
        // For a link, GetPath gives the target, not the path the object was made with. Null leaves
        // the link row hidden.
        dlg->setM_LnkTargetPath(isLink ? file.GetPath() : nullptr);
        // The same dialog object is shown twice, so it must fill its fields again correctly after
        // having been closed.
        for (int pass = 0; pass < 2; ++pass) {
            // Set up before doDialog, which blocks until OK is clicked. The checks run inside that
            // call, so capturing locals by reference is fine.
            widgets_test::WhenShown("DlgFileInfo", [&](QWidget*) {
                EXPECT_EQ(dlg->m_TextPath->text().toStdString(), path);
                EXPECT_EQ(dlg->m_TextLinkPath->isVisible(), isLink);
                EXPECT_EQ(dlg->m_TextLink->isVisible(), isLink);
                if (isLink) {
                    EXPECT_EQ(dlg->m_TextLinkPath->text().toStdString(), movie);
                }
                EXPECT_TRUE(dlg->m_TextVideo->text().startsWith("ZEM")) << dlg->m_TextVideo->text().toStdString();
                EXPECT_EQ(dlg->m_TextAudio->text(), "ZE-ADPCM");
                EXPECT_EQ(dlg->m_TextBits->text(), "4 Bit");
                EXPECT_EQ(dlg->m_TextWidth->text(), "64");
                EXPECT_EQ(dlg->m_TextSize->text(), "0MB");
                dlg->m_ButtonOk->click();
            });
            EXPECT_EQ(dlg->doDialog(nullptr, true), 1);
        }
    }
}

}  // namespace
