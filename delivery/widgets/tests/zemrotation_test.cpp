// The ZEM server dialog's rotation box as a client sees it: after OK the
// next movie opened for streaming with a 90-degree turn keeps (box on) or
// turns (box off) its stored size.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <cstring>
#include <memory>
#include <string>

#include "DlgZEMSrvSetup.h"
#include "ScrenvoZEMServer.h"
#include "ServerMovies.h"
#include "SettingsRecords.h"
#include "avf_test_support.h"
#include "widgets_support.h"

using namespace screnvo;

namespace {

bool MakeMovie(const std::string& dir)
{
    using avftest::Ffmpeg;
    const std::string plain = dir + "/plain.mp4";
    // The display matrix survives only a stream copy.
    return Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x96:rate=25", "-t", "1", "-c:v", "libx264", "-preset",
                   "ultrafast", "-pix_fmt", "yuv420p", plain}) &&
           Ffmpeg({"-i", plain, "-c", "copy", "-metadata:s:v", "rotate=90", dir + "/rot90.mp4"});
}

// The picture width the served movie handles give the 90-degree movie.
int32_t StreamedWidth(const std::string& movie)
{
    CServerMovies movies([] { return ServedMovies_ZEMRotation(); });
    uint32_t h = 0;
    if (movies.OpenForStream(movie.c_str(), &h) != 1) return -1;
    uint8_t header[40] = {};
    uint32_t fourcc = 0;
    int32_t width = -1;
    if (movies.GetVideoFormat(h, header, &fourcc)) std::memcpy(&width, header + 4, 4);
    movies.CloseStream(h);
    return width;
}

TEST(ZEMSrvRotation, BoxDecidesTheNextStreamedMoviesTurn)
{
    if (avftest::FindTool("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is missing";
    const std::string dir = avftest::FixtureDir("screnvo_zemdlg_rot90_1", MakeMovie);
    ASSERT_FALSE(dir.empty());
    tagServerSetting s{};
    for (const bool keep : {true, false}) {
        auto dlg = std::make_shared<DlgZEMSrvSetup>();
        dlg->m_Setting = &s;
        widgets_test::WhenShown("DlgZEMSrvSetup", [dlg, keep](QWidget*) {
            dlg->outletCheckDisableRotate->setChecked(keep);
            dlg->outletOk->click();
        });
        ASSERT_EQ(dlg->doDialog(nullptr, true), 1);
        EXPECT_EQ(StreamedWidth(dir + "/rot90.mp4"), keep ? 160 : 96) << keep;
    }
    ServedMovies_SetZEMRotation(0);
    g_ModelessDlg.reset();
}

}  // namespace
