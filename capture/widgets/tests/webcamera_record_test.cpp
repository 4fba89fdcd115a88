// The camera window's movies and stills with the synthetic camera: the
// sound track kept on the movie clock, the overwrite question, the missing
// folder, and stills of the frame's own size.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <sys/resource.h>

#include "../../../appframe/widgets/tests/widgets_support.h"
#include "CameraCapture.h"
#include "ScreenRecControl.h"
#include "WebCamera.h"
#include "WebCameraLinks.h"
#include "avf_test_support.h"
#include "camera_test_support.h"

using namespace screnvo;

using avftest::FrameTimes;
using avftest::Probe;
using avftest::ProbeFile;
using widgets_test::VisibleWindow;

namespace {

using camtest::Pump;
using camtest::PumpUntil;

double Number(const std::map<std::string, std::string>* stream, const char* key)
{
    if (!stream) return -1;
    auto it = stream->find(key);
    return it == stream->end() ? -1 : std::atof(it->second.c_str());
}

class WebCameraRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SCRENVO_TEST_CAMERA", "1", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        m_Saved = WebCamLinks();
        tagWebCamLinks& l = WebCamLinks();
        l.deliveryOn = [] { return false; };
        l.setDeliveryOn = [](bool) {};
        l.putFrame = [](int, const uint32_t*, int, int) {};
        l.cameraHidden = [] {};
        l.cameraSound = nullptr;
        l.dialogStyle = [] { return 4; };  // modal, as the test answers them
        l.desktopFolder = [this] { return m_Dir + "/Desktop"; };
        m_Dir = std::filesystem::temp_directory_path() / ("zem-camrec-" + std::to_string(getpid()));
        std::filesystem::remove_all(m_Dir);
        std::filesystem::create_directories(m_Dir);
    }
    void TearDown() override
    {
        Pump(20);
        WebCamLinks() = m_Saved;
        std::filesystem::remove_all(m_Dir);
        unsetenv("SCRENVO_TEST_CAMERA");
    }

    // A shown camera window writing to `base`.
    std::unique_ptr<WebCamera> Open(const std::string& base, const char* video = "1280 x 720 30.0 FPS (YUYV)")
    {
        auto cam = std::make_unique<WebCamera>();
        tagWebCam wc{};
        std::snprintf(wc.curdevname, sizeof wc.curdevname, "----");
        std::snprintf(wc.curvideoname, sizeof wc.curvideoname, "%s", video);
        std::snprintf(wc.path, sizeof wc.path, "%s", base.c_str());
        wc.maxfps = 15;
        wc.boostratio = 1;
        wc.volume = 100;
        cam->setM_WebCam(wc);
        EXPECT_TRUE(cam->show(true));
        EXPECT_TRUE(PumpUntil([&] { return cam->stats().taken > 0; }));
        return cam;
    }

    // Arms a press of `button` in the next message box; its text lands in
    // `text` (the box may be modal on this thread).
    static void Answer(const char* button, std::shared_ptr<QString> text)
    {
        widgets_test::WhenShown("DlgMessage", [button, text](QWidget* box) {
            for (QLabel* l : box->findChildren<QLabel*>())
                if (!l->text().isEmpty()) *text = l->text();
            box->findChild<QPushButton*>(button)->click();
        });
    }
    static std::string Text(const std::shared_ptr<QString>& text)
    {
        PumpUntil([&] { return !text->isEmpty(); });
        return text->toStdString();
    }

    std::string m_Dir;
    tagWebCamLinks m_Saved;
};

TEST_F(WebCameraRecordTest, MovieKeepsTheSoundTrackOnTheClockAndEndsAtTheLastFrame)
{
    struct Row {
        bool sound;
        int audioStreams;
        int firstFrameAfterMs;  // the camera sends nothing this long after the start
    };
    // Sound on with nothing arriving from the input is written as silence;
    // sound off leaves the track empty, and the muxer drops it. A late first
    // frame starts the movie clock for pictures, sound and status.
    for (const Row row : {Row{true, 1, 0}, Row{false, 0, 0}, Row{true, 1, 1500}}) {
        const std::string base = m_Dir + "/movie" + std::to_string(row.sound) + std::to_string(row.firstFrameAfterMs);
        // No sound input reaches the window: only the clock drives the track.
        // Set before the sound thread starts, which reads it.
        WebCamLinks().cameraSound = [](const uint8_t*, int32_t) {};
        auto cam = Open(base);
        cam->outletCheckAudio->setChecked(row.sound);
        cam->onCheckAudio();
        if (row.firstFrameAfterMs) {
            zem::camera::PauseSyntheticCamera(true);
            Pump(100);
        }
        cam->onMovie();
        if (row.firstFrameAfterMs) {
            ASSERT_TRUE(PumpUntil([&] { return cam->recState().busy; }));
            Pump(row.firstFrameAfterMs);
            EXPECT_EQ(cam->recState().audioBytes, 0);
            zem::camera::PauseSyntheticCamera(false);
        }
        // A loaded machine encodes slowly: the wait is for frames, not time.
        ASSERT_TRUE(PumpUntil([&] { return cam->recState().framesWritten > 3; }, 20000)) << row.sound;
        EXPECT_EQ(cam->outletMovie->text().toStdString(), "ムービー収録の終了");
        EXPECT_FALSE(cam->outletStillVideo->isEnabled());
        Pump(2000);
        ASSERT_TRUE(PumpUntil([&] { return cam->recState().framesWritten > 12; }, 20000));
        EXPECT_TRUE(cam->outletStatus->text().startsWith("ムービー収録中 (00:00:0"));
        // Refused while the movie runs.
        auto refused = std::make_shared<QString>();
        Answer("buttonOk", refused);
        EXPECT_FALSE(cam->show(false));
        EXPECT_EQ(Text(refused), "ウインドウを閉じる前にムービー収録を終了させて下さい");
        const auto state = cam->recState();
        cam->onMovie();
        EXPECT_FALSE(cam->recState().busy);
        EXPECT_EQ(cam->outletMovie->text().toStdString(), "ムービー収録の開始");
        EXPECT_EQ(cam->outletStatus->text().toStdString(), "プレビュー中");

        const std::string file = base + ".mp4";
        const Probe p = ProbeFile(file);
        ASSERT_EQ(p.Count("video"), 1) << file;
        EXPECT_EQ(p.Count("audio"), row.audioStreams);
        const auto* v = p.First("video");
        EXPECT_EQ(v->at("codec_name"), "h264");
        EXPECT_EQ(v->at("width"), "1280");
        EXPECT_EQ(v->at("height"), "720");
        const double video = Number(v, "duration");
        const std::vector<double> times = FrameTimes(file, "video");
        ASSERT_GT(times.size(), 10u);
        // The file ends at the last frame written, never after the stop; how
        // far that frame lags the stop depends on the encoder's pace.
        EXPECT_NEAR(video, times.back(), 0.002);
        EXPECT_LE(video, state.elapsedMs / 1000.0 + 0.05);
        if (row.audioStreams) {
            const auto* a = p.First("audio");
            EXPECT_EQ(a->at("codec_name"), "aac");
            EXPECT_EQ(a->at("sample_rate"), "44100");
            EXPECT_EQ(a->at("channels"), "2");
            EXPECT_NEAR(Number(a, "duration"), video, 0.05);
        }
        EXPECT_DOUBLE_EQ(times.front(), 0.0);
        for (size_t i = 1; i < times.size(); ++i) EXPECT_GT(times[i], times[i - 1]) << i;
    }
}

TEST_F(WebCameraRecordTest, ASlowWriterCostsFramesNeverMemory)
{
    // ZEM_CAM_SLOW_WRITER_SECONDS lengthens the run (60 for the full check).
    const char* env = std::getenv("ZEM_CAM_SLOW_WRITER_SECONDS");
    const int seconds = env ? std::max(1, std::atoi(env)) : 3;
    const std::string base = m_Dir + "/slow";
    auto cam = Open(base, "640 x 480 30.0 FPS (YUYV)");
    std::atomic<int> writes{0};
    cam->m_BeforeWriteVideo = [&] {
        ++writes;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    };
    cam->onMovie();
    ASSERT_TRUE(PumpUntil([&] { return cam->recState().framesWritten > 0; }, 20000));
    const uint64_t takenAtStart = cam->stats().taken;
    Pump(seconds * 1000);
    const auto state = cam->recState();
    const uint64_t taken = cam->stats().taken - takenAtStart;
    // The queue filled and stayed at its two frames; the rest were dropped
    // at capture rather than held.
    EXPECT_EQ(state.peakWaiting, 2);
    EXPECT_EQ(state.peakWaitingBytes, 2 * 640 * 480 * 4);
    EXPECT_LT(uint64_t(state.framesQueued), taken);
    EXPECT_LE(state.framesQueued - state.framesWritten, 3);
    cam->onMovie();
    ASSERT_FALSE(cam->recState().busy);
    cam->m_BeforeWriteVideo = nullptr;
    const int written = writes.load();
    // Frames still waiting at the end were dropped: the file ends at the
    // last frame the writer took.
    const std::string file = base + ".mp4";
    const std::vector<double> times = FrameTimes(file, "video");
    EXPECT_EQ(int(times.size()), written);
    const Probe p = ProbeFile(file);
    ASSERT_EQ(p.Count("video"), 1);
    ASSERT_FALSE(times.empty());
    EXPECT_NEAR(Number(p.First("video"), "duration"), times.back(), 0.002);
}

TEST_F(WebCameraRecordTest, MovieHasTheSizeTheCameraAccepted)
{
    // Set to 1280 x 720, the camera answers with 1280 x 718.
    setenv("SCRENVO_TEST_CAMERA", "1280x720@30>1280x718", 1);
    const std::string base = m_Dir + "/adjusted";
    auto cam = Open(base, "1280 x 720 30.0 FPS (YUYV)");
    cam->onMovie();
    ASSERT_TRUE(PumpUntil([&] { return cam->recState().framesWritten > 3; }, 20000));
    cam->onMovie();
    const Probe p = ProbeFile(base + ".mp4");
    ASSERT_EQ(p.Count("video"), 1);
    EXPECT_EQ(p.First("video")->at("width"), "1280");
    EXPECT_EQ(p.First("video")->at("height"), "718");
}

TEST_F(WebCameraRecordTest, ExistingFileIsKeptWhenDeclinedAndAMissingFolderStartsNothing)
{
    const std::string base = m_Dir + "/kept";
    {
        std::FILE* f = std::fopen((base + ".mp4").c_str(), "wb");
        std::fputs("keep me", f);
        std::fclose(f);
    }
    auto cam = Open(base);
    struct Row {
        std::string path;  // the path field
        const char* button;
        const char* text;
    };
    const Row rows[] = {
        {base, "buttonCancel", "ファイルは既に存在しています\n上書きしますか？"},
        {m_Dir + "/missing/cam", "buttonOk", "ファイルの作成に失敗しました\n「出力ファイル」を変更して下さい"},
    };
    for (const Row& row : rows) {
        cam->outletPath->setText(QString::fromStdString(row.path));
        auto text = std::make_shared<QString>();
        Answer(row.button, text);
        cam->onMovie();
        EXPECT_EQ(Text(text), row.text);
        ASSERT_TRUE(PumpUntil([&] { return !cam->recState().starting; }));
        // Nothing started.
        EXPECT_FALSE(cam->recState().busy);
        EXPECT_EQ(cam->outletMovie->text().toStdString(), "ムービー収録の開始");
    }
    EXPECT_EQ(std::filesystem::file_size(base + ".mp4"), 7u);
    EXPECT_FALSE(std::filesystem::exists(m_Dir + "/missing"));

    // The default desktop folder is made when missing.
    cam->outletPath->setText(QString::fromStdString(m_Dir + "/Desktop/ScrenvoCam"));
    cam->onStillVideo();
    EXPECT_TRUE(PumpUntil([&] { return !cam->recState().stillPending && !cam->recState().dialogThread; }));
    EXPECT_GT(QImage(QString::fromStdString(m_Dir + "/Desktop/ScrenvoCam.jpg")).width(), 0);
}

TEST_F(WebCameraRecordTest, TwoDatedStillsInOneSecondShareTheNameAndAskBeforeReplacing)
{
    std::tm when{};
    when.tm_year = 2024 - 1900;
    when.tm_mon = 0;
    when.tm_mday = 31;
    when.tm_hour = 23;
    when.tm_min = 59;
    when.tm_sec = 59;
    SetRecDateClock([when] { return when; });
    struct Row {
        const char* button;
        bool replaced;
    };
    for (const Row row : {Row{"buttonCancel", false}, Row{"buttonOk", true}}) {
        const std::string dir = m_Dir + "/dated" + row.button;
        std::filesystem::create_directories(dir);
        auto cam = Open(dir + "/cam");
        cam->outletCheckPath->setChecked(true);
        cam->onCheckDate();
        const std::string name = dir + "/cam_20240131_235959.jpg";
        auto done = [&] { return !cam->recState().stillPending && !cam->recState().dialogThread; };
        cam->onStillVideo();
        ASSERT_TRUE(PumpUntil(done, 10000));
        ASSERT_GT(QImage(QString::fromStdString(name)).width(), 0);
        // Marks the first still so that a replacement shows.
        std::filesystem::resize_file(name, std::filesystem::file_size(name) + 1);
        const auto firstSize = std::filesystem::file_size(name);

        auto text = std::make_shared<QString>();
        Answer(row.button, text);
        cam->onStillVideo();
        EXPECT_EQ(Text(text), "ファイルは既に存在しています\n上書きしますか？") << row.button;
        ASSERT_TRUE(PumpUntil(done, 10000));
        EXPECT_EQ(std::filesystem::file_size(name) != firstSize, row.replaced) << row.button;
        EXPECT_GT(QImage(QString::fromStdString(name)).width(), 0);
        // The one dated name, nothing numbered beside it.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
    }
    SetRecDateClock({});
}

TEST_F(WebCameraRecordTest, ARefusedWriteEndsTheMovieWithAMessage)
{
    // A full disk: files of this process stop growing at 64 KB.
    struct FileSizeLimit {
        rlimit saved{};
        FileSizeLimit()
        {
            getrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit small = saved;
            small.rlim_cur = 64 * 1024;
            setrlimit(RLIMIT_FSIZE, &small);
        }
        ~FileSizeLimit()
        {
            setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, SIG_DFL);
        }
    };
    auto cam = Open(m_Dir + "/full");
    auto text = std::make_shared<QString>();
    {
        FileSizeLimit limit;
        cam->onMovie();
        // The recording reaches the limit in a few seconds; a busy sanitizer
        // build has taken over twenty.
        ASSERT_TRUE(PumpUntil([&] { return cam->recState().writeFailed; }, 60000));
        QElapsedTimer sinceRefusal;
        sinceRefusal.start();
        Answer("buttonOk", text);
        EXPECT_TRUE(PumpUntil([&] { return !cam->recState().busy; }));
        EXPECT_LT(sinceRefusal.elapsed(), 1000);
    }
    EXPECT_EQ(Text(text), "出力ファイルへの書き込みに失敗しました\nムービー収録を終了しました");
    EXPECT_EQ(cam->outletMovie->text().toStdString(), "ムービー収録の開始");
    EXPECT_EQ(cam->outletStatus->text().toStdString(), "プレビュー中");
    PumpUntil([] { return VisibleWindow("DlgMessage") == nullptr; });
    EXPECT_TRUE(cam->show(false));
}

TEST_F(WebCameraRecordTest, StillIsAJpegOfTheFramesOwnSize)
{
    struct Row {
        const char* video;
        int width;  // of the frames the camera delivers
        int height;
        bool paused;  // no frames until the still was asked for
    };
    // The second camera delivers 2 rows fewer than the format it was set to,
    // as a driver that adjusts the format may.
    const Row rows[] = {
        {"640 x 480 30.0 FPS (YUYV)", 640, 480, false},
        {"1280 x 720 30.0 FPS (YUYV)", 1280, 718, true},
    };
    for (const Row& row : rows) {
        const std::string base = m_Dir + "/still" + std::to_string(row.height);
        auto cam = Open(base, row.video);
        zem::camera::PauseSyntheticCamera(row.paused);
        // Frames already on their way when the camera paused arrive first; a
        // busy machine can hold them back a while.
        Pump(row.paused ? 600 : 100);
        cam->onStillVideo();
        EXPECT_FALSE(cam->outletMovie->isEnabled());
        std::vector<uint8_t> frame(size_t(row.width) * row.height * 4);
        for (size_t i = 0; i < frame.size(); i += 4) {
            frame[i] = 40;       // B
            frame[i + 1] = 120;  // G
            frame[i + 2] = 200;  // R
            frame[i + 3] = 255;
        }
        if (row.paused) {
            // Nothing comes: the request stays open and the controls disabled.
            Pump(300);
            EXPECT_FALSE(std::filesystem::exists(base + ".jpg"));
            EXPECT_FALSE(cam->outletMovie->isEnabled());
            EXPECT_TRUE(cam->recState().stillPending);
            EXPECT_TRUE(PumpUntil([&] {
                if (cam->recState().stillPending) cam->frameArrived(frame.data(), row.width, row.height);
                return !cam->recState().stillPending;
            }));
        }
        const bool saved = PumpUntil([&] { return !cam->recState().stillPending && !cam->recState().dialogThread; },
                                     10000);
        zem::camera::PauseSyntheticCamera(false);
        ASSERT_TRUE(saved) << row.video;
        EXPECT_TRUE(PumpUntil([&] { return cam->outletMovie->isEnabled(); }));
        const QImage still(QString::fromStdString(base + ".jpg"));
        EXPECT_EQ(still.width(), row.width) << row.video;
        EXPECT_EQ(still.height(), row.height) << row.video;
        if (row.paused) {
            const QColor c = still.pixelColor(row.width / 2, row.height / 2);
            EXPECT_NEAR(c.red(), 200, 8);
            EXPECT_NEAR(c.green(), 120, 8);
            EXPECT_NEAR(c.blue(), 40, 8);
        }
    }
}

}  // namespace
