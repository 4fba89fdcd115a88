// The camera window with the synthetic camera, its telop, its level meter
// and its preview's fitting and delivery.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <cstring>

#include "CameraCapture.h"
#include "LevelMeterView.h"
#include "WebCamera.h"
#include "WebCameraLinks.h"
#include "WebCameraView.h"
#include "camera_test_support.h"

using namespace screnvo;

namespace {

using camtest::Pump;
using camtest::PumpUntil;

// Frames sent to the delivery channel, as the glue would get them.
struct GlueFake {
    // One call of the putFrame link. The pixels aren't kept, just whether the pointer was
    // non-null, so a cleared channel shows as frame == false.
    struct Put {
        int channel;
        bool frame;
        int width;
        int height;
    };
    // Kept in call order, so back() is the latest thing the channel was told.
    std::vector<Put> puts;
    bool delivery = false;
    int hidden = 0;
};

class WebCameraTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SCRENVO_TEST_CAMERA", "1", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        tagWebCamLinks& l = WebCamLinks();
        // Copied before the assignments below: l refers to the global links, and a later copy
        // would save the fakes instead.
        m_Saved = l;
        l.deliveryOn = [this] { return m_Glue.delivery; };
        l.setDeliveryOn = [this](bool on) { m_Glue.delivery = on; };
        l.putFrame = [this](int ch, const uint32_t* px, int w, int h) {
            m_Glue.puts.push_back({ch, px != nullptr, w, h});
        };
        l.cameraHidden = [this] { ++m_Glue.hidden; };
    }
    void TearDown() override
    {
        // Work still queued runs while the fakes are installed. The links are put back after that,
        // because the lambdas hold this fixture's address and must not outlive it.
        Pump(20);
        WebCamLinks() = m_Saved;
        unsetenv("SCRENVO_TEST_CAMERA");
    }

    // The value-initialised struct leaves every field not set here at zero. fpsLimit goes to the
    // fps switch, while the limit itself is fixed at 15 in maxfps.
    static tagWebCam Settings(const char* video, uint8_t fpsLimit = 0, uint8_t audio = 0)
    {
        tagWebCam wc{};
        std::snprintf(wc.curdevname, sizeof wc.curdevname, "----");
        std::snprintf(wc.curvideoname, sizeof wc.curvideoname, "%s", video);
        wc.maxfps = 15;
        wc.fps = fpsLimit;
        wc.audio = audio;
        wc.boostratio = 1;
        wc.volume = 100;
        return wc;
    }

    GlueFake m_Glue;
    tagWebCamLinks m_Saved;
};

// Titles in the box's own order, so comparing the result checks the order as well as the content.
std::vector<std::string> Items(QComboBox* box)
{
    std::vector<std::string> out;
    for (int i = 0; i < box->count(); ++i) out.push_back(box->itemText(i).toStdString());
    return out;
}

TEST_F(WebCameraTest, SyntheticCameraListsItsFormatsAndChoosesFromTheStoredTitle)
{
    struct Row {
        const char* env;
        const char* stored;
        const char* chosen;
    };
    // A stored title the camera offers is chosen again. With "gone", the choice falls to 1280 x
    // 720, which the list check below shows as the first item.
    const Row rows[] = {
        {"1", "640 x 480 30.0 FPS (YUYV)", "640 x 480 30.0 FPS (YUYV)"},
        {"1", "gone", "1280 x 720 30.0 FPS (YUYV)"},
        {"320x240@25", "gone", "320 x 240 25.0 FPS (YUYV)"},
    };
    for (const Row& row : rows) {
        setenv("SCRENVO_TEST_CAMERA", row.env, 1);
        WebCamera cam;
        cam.setM_WebCam(Settings(row.stored));
        ASSERT_TRUE(cam.show(true)) << row.env;
        if (std::string(row.env) == "1") {
            EXPECT_EQ(Items(cam.outletVideo),
                      (std::vector<std::string>{"1280 x 720 30.0 FPS (YUYV)", "640 x 480 30.0 FPS (YUYV)",
                                                "1920 x 1080 15.0 FPS (MJPG)"}));
        }
        EXPECT_EQ(cam.outletVideo->currentText().toStdString(), row.chosen);
        EXPECT_EQ(cam.outletDevice->currentText().toStdString(), zem::camera::kSyntheticCameraName);
        tagWebCam wc{};
        cam.getWebCam(wc);
        EXPECT_STREQ(wc.curvideoname, row.chosen);
        // Frames reach the preview on the main thread.
        EXPECT_TRUE(PumpUntil([&] { return cam.outletView->rawDataCX() > 0; })) << row.chosen;
        EXPECT_TRUE(cam.show(false));
        // Hiding may finish after show(false) has returned, so both the window's state and the
        // link's call are waited for.
        EXPECT_TRUE(PumpUntil([&] { return !cam.isVisible() && m_Glue.hidden > 0; }));
        // Without the reset, the next row's wait would already be met by this row's call.
        m_Glue.hidden = 0;
    }
}

TEST_F(WebCameraTest, NoCameraCannotShowAndHidingClearsChannelOne)
{
    unsetenv("SCRENVO_TEST_CAMERA");
    {
        WebCamera none;
        none.setM_WebCam(Settings("----"));
        // A machine with a camera of its own may well show the window, so the refusal is expected
        // just where the list is empty.
        if (zem::camera::ListCameras().empty()) {
            EXPECT_FALSE(none.show(true));
        }
    }
    setenv("SCRENVO_TEST_CAMERA", "1", 1);
    WebCamera cam;
    cam.setM_WebCam(Settings("----"));
    ASSERT_TRUE(cam.show(true));
    // Hiding from the minimised state has to leave the window neither visible nor minimised, which
    // is checked below.
    cam.showMinimized();
    Pump(20);
    // Dropped so that the checks on the last put can't be met by one made before the hide. That
    // last put has to be the clearing of channel 1, with no frame after it.
    m_Glue.puts.clear();
    ASSERT_TRUE(cam.show(false));
    EXPECT_TRUE(PumpUntil([&] { return m_Glue.hidden == 1; }));
    EXPECT_FALSE(cam.isVisible());
    EXPECT_FALSE(cam.isMinimized());
    ASSERT_FALSE(m_Glue.puts.empty());
    EXPECT_EQ(m_Glue.puts.back().channel, 1);
    EXPECT_FALSE(m_Glue.puts.back().frame);
    EXPECT_EQ(cam.outletView->rawData(), nullptr);
}

TEST_F(WebCameraTest, ThrottleAndFrameRateFieldOnATestClock)
{
    setenv("SCRENVO_TEST_CAMERA", "64x48@30", 1);
    WebCamera cam;
    cam.setM_WebCam(Settings("----", 1));
    ASSERT_TRUE(cam.show(true));
    // The camera's own frames would count in stats().taken too. The pause and the pump leave the
    // frames passed in by hand as the ones counted.
    zem::camera::PauseSyntheticCamera(true);
    Pump(50);
    // 256 ms before the 32-bit wrap: frame 7 comes at 0xFFFFFFE9, and frame 8, 266 ms after the
    // start, at 10.
    uint32_t now = 0xFFFFFF00u;  // wraps during the run
    cam.m_TickClock = [&now] { return now; };
    cam.onCheckFPS();  // throttle reset on the test clock
    std::vector<uint8_t> frame(64 * 48 * 4, 0x40);
    const auto before = cam.stats();
    for (int i = 0; i < 300; ++i) {
        now = 0xFFFFFF00u + uint32_t(i * 1000 / 30);
        cam.frameArrived(frame.data(), 64, 48);
    }
    // The last frame comes at 299 * 1000 / 30 = 9966 ms, which is 151 steps of 66 ms; with the
    // frame at 0 that makes 152. Taking every second frame would give 150.
    EXPECT_EQ(cam.stats().taken - before.taken, 152u);  // the 66 ms grid over 10 s
    for (const char* typed : {"0", "-5"}) {
        cam.outletFPS->setText(typed);
        cam.onFPSChange();
        EXPECT_EQ(cam.outletFPS->text(), "1") << typed;
    }
    // The pause is set through a free function and not on this window, so it is lifted here for
    // the tests that follow.
    zem::camera::PauseSyntheticCamera(false);
    cam.show(false);
}

TEST_F(WebCameraTest, TelopBurnsTheTestClocksTimeIntoTheBottomBand)
{
    // The telop shows a time of day, so the zone is fixed; tzset makes the C library read the new
    // value.
    setenv("TZ", "UTC", 1);
    tzset();
    struct Row {
        int width;
        int band;
    };
    // The band grows with the width: twice the width gives twice the rows. Both bands fit in the
    // 120 rows used here.
    for (const Row& row : {Row{640, 24}, Row{1280, 48}}) {
        const int h = 120;
        std::vector<uint8_t> frame(size_t(row.width) * h * 4);
        // Colours of 200 keep three cases apart: untouched pixels stay 200, the darkened
        // background falls to about 100, and the text rises above 240.
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = i % 4 == 3 ? 255 : 200;
        const auto original = frame;
        WebCamera::addDateTelop(frame.data(), row.width, h, row.width, 1797120000);
        const size_t bandStart = size_t(h - row.band) * row.width * 4;
        EXPECT_EQ(std::memcmp(frame.data(), original.data(), bandStart), 0) << "rows above unchanged";
        int white = 0;
        int half = 0;
        for (int y = h - row.band; y < h; ++y)
            for (int x = 0; x < row.width / 2; ++x) {
                const uint8_t* p = &frame[(size_t(y) * row.width + x) * 4];
                if (p[0] > 240 && p[1] > 240 && p[2] > 240) ++white;
                if (p[0] == 100 || p[0] == 101) ++half;
            }
        // Loose lower bounds, so the exact glyph shapes don't matter. For width 640 they are more
        // than 24 white and more than 288 halved pixels in the left half of the band.
        EXPECT_GT(white, row.band) << row.width;
        EXPECT_GT(half, row.band * row.band / 2) << row.width;
        // The band's left edge (x < F / 2) stays as it was.
        EXPECT_EQ(frame[bandStart], 200);
        // Another second gives another band, the same second the same one.
        auto again = original;
        WebCamera::addDateTelop(again.data(), row.width, h, row.width, 1797120000);
        EXPECT_EQ(again, frame);
        auto later = original;
        WebCamera::addDateTelop(later.data(), row.width, h, row.width, 1797120001);
        EXPECT_NE(later, frame);
    }
    // A frame lower than the band: the band is the whole frame.
    std::vector<uint8_t> low(size_t(640) * 10 * 4, 200);
    // Ten rows against a band of 24. Nothing is compared afterwards; the call just has to cope
    // with the short frame.
    WebCamera::addDateTelop(low.data(), 640, 10, 640, 0);
}

TEST_F(WebCameraTest, SoundReachesTheLevelMeterInBlocks)
{
    setenv("SCRENVO_TEST_CAMERA", "64x48@30", 1);
    WebCamera cam;
    cam.setM_WebCam(Settings("----", 0, 1));
    ASSERT_TRUE(cam.show(true));
    // Whatever the machine's inputs, the meter reads what writeAudio gets.
    cam.outletCheckAudio->setChecked(true);
    cam.onCheckAudio();
    std::vector<int16_t> pcm(kWebCamLevelBlockBytes / 2);
    for (size_t i = 0; i < pcm.size(); i += 2) {
        // Samples alternate left and right. One left sample in 50 is 16384 and the rest are 0, so
        // the expected 0.5 is a peak; an average would be near 0.01.
        pcm[i] = int16_t(i % 100 == 0 ? 16384 : 0);
        pcm[i + 1] = -32000;
    }
    Pump(50);
    cam.writeAudio(reinterpret_cast<const uint8_t*>(pcm.data()), kWebCamLevelBlockBytes);
    EXPECT_TRUE(PumpUntil([&] { return cam.outletLevel->levelL() > 0.4; }));
    EXPECT_NEAR(cam.outletLevel->levelL(), 16384 / 32767.0, 0.02);
    cam.outletCheckAudio->setChecked(false);
    cam.onCheckAudio();
    // Read without pumping: switching the sound off has to zero both levels before onCheckAudio
    // returns.
    EXPECT_EQ(cam.outletLevel->levelL(), 0.0);
    EXPECT_EQ(cam.outletLevel->levelR(), 0.0);
    // A level ring that is full refuses blocks instead of waiting.
    std::vector<uint8_t> big(100000, 0);
    for (int i = 0; i < 4; ++i) cam.writeAudio(big.data(), int32_t(big.size()));
    cam.show(false);
}

TEST(WebCameraViewFit, FitsWithBarsAndCentres)
{
    struct Row {
        int bw, bh, cx, cy;
        QRect expected;
    };
    // 1280 x 720 in 800 x 600 scales by 0.625 to 800 x 450, leaving bars of (600 - 450) / 2 = 75.
    // 480 x 640 scales by 0.9375 to 450 x 600, with 175 at each side. A zero dimension gives the
    // null rectangle.
    const Row rows[] = {
        {800, 600, 1280, 720, QRect(0, 75, 800, 450)},
        {800, 600, 480, 640, QRect(175, 0, 450, 600)},
        {640, 480, 640, 480, QRect(0, 0, 640, 480)},
        {100, 100, 0, 10, QRect()},
    };
    for (const Row& r : rows) EXPECT_EQ(WebCameraView::FitViewport(r.bw, r.bh, r.cx, r.cy), r.expected) << r.cx;
}

TEST_F(WebCameraTest, PreviewDeliversOneFrameAtATimeAndClearsWhenDeliveryIsOff)
{
    WebCameraView view;
    view.resize(400, 300);
    std::vector<uint32_t> px(32 * 18, 0xff336699u);
    m_Glue.delivery = false;
    for (int i = 0; i < 3; ++i) view.DrawRawData(px.data(), 32, 18);
    ASSERT_EQ(m_Glue.puts.size(), 3u);
    // With delivery off, each draw clears channel 1 instead of sending its frame.
    for (auto& p : m_Glue.puts) EXPECT_TRUE(p.channel == 1 && !p.frame);
    m_Glue.puts.clear();

    m_Glue.delivery = true;
    view.DrawRawData(px.data(), 32, 18);
    EXPECT_TRUE(WebCameraView::DeliveryPending());
    view.DrawRawData(px.data(), 32, 18);  // still pending: not delivered
    Pump(20);
    // Two draws, one put: the frame drawn while another was pending is dropped, not queued for
    // later.
    ASSERT_EQ(m_Glue.puts.size(), 1u);
    EXPECT_TRUE(m_Glue.puts[0].frame);
    EXPECT_EQ(m_Glue.puts[0].width, 32);
    EXPECT_FALSE(WebCameraView::DeliveryPending());
    view.DrawRawData(px.data(), 32, 18);
    Pump(20);
    EXPECT_EQ(m_Glue.puts.size(), 2u);

    // Emptying touches no channel and paints black.
    m_Glue.puts.clear();
    // Delivery is still on here, so the absence of a put comes from the null frame itself.
    view.DrawRawData(nullptr, 0, 0);
    EXPECT_TRUE(m_Glue.puts.empty());
    EXPECT_EQ(view.rawDataCX(), 0);
    QImage shot = view.grab().toImage();
    EXPECT_EQ(shot.pixelColor(200, 150), QColor(Qt::black));
}

TEST_F(WebCameraTest, PreviewPaintsTheFrameInItsViewport)
{
    WebCameraView view;
    view.resize(800, 600);
    std::vector<uint32_t> px(size_t(1280) * 720, 0xffff0000u);
    view.DrawRawData(px.data(), 1280, 720);
    // grab() paints the view without it being shown on screen.
    QImage shot = view.grab().toImage();
    EXPECT_EQ(view.curViewPort(), QRect(0, 75, 800, 450));
    // The picture covers rows 75 to 524, so y = 300 falls inside it, and y = 40 and y = 560 fall
    // in the bars above and below.
    EXPECT_EQ(shot.pixelColor(400, 300).red(), 255);
    EXPECT_EQ(shot.pixelColor(400, 40), QColor(Qt::black));
    EXPECT_EQ(shot.pixelColor(400, 560), QColor(Qt::black));
}

}  // namespace
