#pragma once
// WebCamera: the camera window. Shows the chosen camera and capture format
// live, limited to a frame rate when asked, with the date and time burnt in
// when asked, meters the chosen sound input, and hands picture and sound on
// to the delivery server through its preview (picture channel 1) and the
// sound routing (source 3). Movies and stills are the recording part's.
//
// Threads: everything runs on the main thread except the camera's capture
// thread, which only copies a frame and posts it (dropping one while two
// still wait), and writeAudio, which runs on the sound capture's thread and
// touches only the two rings.

#include <QWidget>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CameraCapture.h"
#include "Que.h"
#include "RingBuf.h"
#include "Tools.h"
#include "WebCameraRules.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTimer;
class RecordEx;
struct tagRecMP4WriteObj;

namespace screnvo {

class LevelMeterView;
class WebCameraView;

class WebCamera : public QWidget, public IWebCamera {
public:
    explicit WebCamera(QWidget* parent = nullptr);
    ~WebCamera() override;

    // ---- IWebCamera ----
    void getWebCam(tagWebCam& out) const override { out = m_WebCam; }
    void setM_WebCam(const tagWebCam& wc) override;
    // true: shows the window and starts the capture; false when there is no
    // camera, it cannot be opened, or a stop is still awaited. false: stops
    // and hides (false while a movie is written).
    bool show(bool visible) override;
    // Ends a running movie (stops the record thread, closes the file);
    // nothing when none runs. Main thread.
    void finishRecord() override;

    // Router source 3: a block of 44100 Hz stereo 16-bit sound. Any thread.
    void writeAudio(const uint8_t* buf, int32_t len);
    // The router's call.
    void writeAudio(const void* buf, uint32_t len) override
    {
        writeAudio(static_cast<const uint8_t*>(buf), int32_t(std::min<uint32_t>(len, INT32_MAX)));
    }

    // The window's dialog-thread pattern (file dialogs of the recording part).
    void startDlgThread(std::function<void()> work);
    void endDlgThread();
    void updateEnable();

    // The telop: the date and time of `when` in a bottom band of 2F rows of
    // a w x h B, G, R, A frame, F = trunc(videoWidth x 24 / 1280).
    static void addDateTelop(uint8_t* frame, int w, int h, int videoWidth, int64_t when);

    // Clocks the window reads (tests replace them): GetTickCount and the
    // wall clock in seconds.
    std::function<uint32_t()> m_TickClock;
    std::function<int64_t()> m_WallClock;

    // ---- what tests and the harness look at ----
    struct Stats {
        uint64_t arrived = 0;  // frames that reached the main thread
        uint64_t taken = 0;    // frames past the throttle
        uint64_t dropped = 0;  // frames dropped on the capture thread
    };
    Stats stats() const;
    bool stopped() const { return m_Stopped; }
    // One frame as the capture thread would post it (tests).
    void frameArrived(const uint8_t* bgra, int32_t width, int32_t height);

    QComboBox* outletDevice = nullptr;
    QComboBox* outletVideo = nullptr;
    WebCameraView* outletView = nullptr;
    QCheckBox* outletCheckTelop = nullptr;
    QCheckBox* outletCheckFPS = nullptr;
    QLineEdit* outletFPS = nullptr;
    QCheckBox* outletCheckAudio = nullptr;
    QComboBox* outletAudio = nullptr;
    QComboBox* outletBoost = nullptr;
    QSlider* outletVolume = nullptr;
    LevelMeterView* outletLevel = nullptr;
    QLineEdit* outletPath = nullptr;
    QCheckBox* outletCheckPath = nullptr;
    QPushButton* outletRef = nullptr;
    QLabel* outletStatus = nullptr;
    QPushButton* outletStillVideo = nullptr;
    QPushButton* outletMovie = nullptr;
    QCheckBox* outletDeliverySetup = nullptr;

    // ---- actions ----
    void onDeviceChange();
    void onVideoChange();
    void onAudioChange();
    void onCheckAudio();
    void onBoostChange();
    void onVolume();
    void onCheckTelop();
    void onCheckFPS();
    void onFPSChange();
    void onCheckDate();
    void onPathChange();
    void onPathRef();
    void onDeliverySetup();
    // The movie button: starts a movie through the dialog thread, or ends
    // the running one.
    void onMovie();
    // The still button: the next taken frame is saved as a JPEG file.
    void onStillVideo();

    // What the harness and tests read of the recording.
    struct RecState {
        bool recording = false;
        bool busy = false;          // the record thread runs
        bool starting = false;      // the movie start runs on the dialog thread
        bool stillPending = false;  // asked for, not yet handed to the dialog thread
        bool dialogThread = false;  // a movie start or still save still runs
        bool writeFailed = false;
        int64_t framesWritten = 0;
        int64_t audioBytes = 0;
        uint32_t elapsedMs = 0;
        int64_t framesQueued = 0;  // frames handed to the movie queue
        int32_t peakWaiting = 0;   // most frames ever waiting in the queue
        int64_t peakWaitingBytes = 0;
    };
    RecState recState() const;
    // Runs on the record thread before each frame goes to the writer (tests
    // make the writer slow with it). Set before the movie starts.
    std::function<void()> m_BeforeWriteVideo;

    uint8_t m_InStillImageReq = 0;
    // Set by the record thread while frames and sound go to the movie; read
    // by the sound thread and the delivery server's camera status.
    std::atomic<uint8_t> m_InRecording{0};
    int32_t m_VideoQuality = 90;  // the movie quality of the recording part

protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool setupDialog();
    void stopSession();
    void startRecord();
    void resetThrottle();
    void onStopTimer();
    void onHideTimer();
    void startTimer(void (WebCamera::*fn)());
    void drawLevelBlock();
    void drawLevel(const uint8_t* block, int32_t len);
    void setLevels(double left, double right);
    void takeFrame(std::vector<uint8_t> frame, int32_t width, int32_t height, uint64_t captureMs);
    static void OnSound(void* owner, const uint8_t* block, int32_t bytes);

    // ---- recording ----
    // A movie's settings, taken on the main thread when the button is pressed.
    struct MovieJob {
        std::string name;
        int32_t width = 0;
        int32_t height = 0;
        double rate = 0;
        bool audio = false;
    };
    std::string outputName(const char* extension) const;
    // Asks before replacing `name` and checks that it can be created (the
    // default folder is made when missing); false when nothing may start.
    bool prepareOutput(const std::string& name);
    void WebCameraThread_Movie(const MovieJob& job);
    void WebCameraThread_Message(const std::string& name, std::vector<uint8_t> pixels, int32_t width, int32_t height);
    void WebCameraRecordThread();
    void onRecordTimer();
    void onStillImageTimer();
    void queueMovieFrame(std::vector<uint8_t>& frame, int32_t width, int32_t height);
    void enqueueMovieFrame(std::vector<uint8_t>&& frame, int64_t time);

    tagWebCam m_WebCam{};
    uint8_t m_InitEnd = 0;
    uint8_t m_InitEndAudio = 0;
    uint8_t m_Stopped = 1;
    std::vector<zem::camera::tagCameraDevice> m_Devices;
    std::vector<zem::camera::tagCameraFormat> m_Formats;
    std::vector<std::string> m_AudioDevices;
    int32_t m_VideoWidth = 0;
    int32_t m_VideoHeight = 0;
    double m_VideoFPS = 0;
    CWebCamThrottle m_Throttle;  // m_GotFrameNum, m_SessionStartMSec
    int32_t m_AudDstFreq = 44100;
    int32_t m_AudDstCh = 2;
    CRingBuf m_AudioRingBuf;
    CRingBuf m_AudioLevelRingBuf;
    std::vector<uint8_t> m_DrawLevelWrk;
    int32_t m_DrawLevelLen = 0;
    std::unique_ptr<RecordEx> m_Record;
    QTimer* m_Timer = nullptr;
    void (WebCamera::*m_TimerFn)() = nullptr;
    std::unique_ptr<zem::camera::ICameraCapture> session;
    // Read by writeAudio on the sound thread; set by the recording part.
    std::atomic<uint32_t> m_VideoStartTick{0};
    std::atomic<int64_t> m_AudioWriteLen{0};
    // Frames posted by the capture thread and not yet taken by the main one.
    std::atomic<int> m_FramesWaiting{0};
    std::atomic<uint64_t> m_Dropped{0};
    // Frame buffers handed back by the main thread for the capture thread
    // to fill again (at most the two that can wait, plus one being taken).
    std::vector<uint8_t> takeBuffer(size_t bytes);
    void recycleBuffer(std::vector<uint8_t> buffer);
    std::mutex m_PoolLock;                          // guards m_FramePool (takeBuffer, recycleBuffer)
    std::vector<std::vector<uint8_t>> m_FramePool;  // m_PoolLock
    uint64_t m_Arrived = 0;
    uint64_t m_Taken = 0;
    // Posted blocks hold a weak reference: a window gone means nothing to do.
    std::shared_ptr<WebCamera*> m_Alive;
    bool m_Filling = false;  // the set-up fills the controls: no actions

    // Frame item on m_VideoQue: the record thread writes and deletes it.
    struct tagVideoQueItem {
        std::vector<uint8_t> pixels;
        int64_t time = 0;  // ms on the movie clock
    };
    tagRecMP4WriteObj* m_VideoObj = nullptr;  // the record thread's until it ends
    CQue m_VideoQue;
    int32_t m_MovieWidth = 0;  // the one frame size the open movie takes
    int32_t m_MovieHeight = 0;
    bool m_MovieAudio = false;
    std::atomic<int64_t> m_VideoFrameNum{0};
    // What the queue has held in this movie (main thread writes).
    std::atomic<int64_t> m_FramesQueued{0};
    std::atomic<int32_t> m_PeakWaiting{0};
    std::atomic<int64_t> m_PeakWaitingBytes{0};
    std::atomic<uint8_t> m_RecordThreadBusy{0};
    std::atomic<uint8_t> m_RecordThreadStopReq{0};
    std::thread m_RecordThread;  // the movie writer: started by the record start, joined by finishRecord
    std::atomic<uint8_t> m_MovieStarting{0};
    // A refused write; the status timer ends the movie and says so.
    std::atomic<uint8_t> m_WriteFailed{0};
    QTimer* m_Timer_Record = nullptr;
    std::vector<uint8_t> m_StillImageRawData;
    int32_t m_StillWidth = 0;  // the copied frame's own size
    int32_t m_StillHeight = 0;
    QWidget* m_MyWindow = nullptr;
    // Dialog threads running; the window must outlive them.
    std::atomic<int> m_DlgThreads{0};
};

}  // namespace screnvo
