// The camera window's movies and stills: the movie start and the still save
// on the dialog thread, the record thread feeding the MP4 writer, and the
// status timer.
//
// The record thread keeps the sound track on the movie clock: silence is
// written while the clock runs more than two blocks ahead of the sound and
// no real sound waits, and sound that runs ahead of the clock is dropped.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "DlgMessage.h"
#include "FileTree.h"
#include "ImageHelpers.h"
#include "MainQueue.h"
#include "OutputFile.h"
#include "RecMp4Writer.h"
#include "ScreenRecControl.h"
#include "WebCamera.h"
#include "WebCameraLinks.h"
#include "winport.h"

namespace screnvo {

namespace {

constexpr int32_t kSoundBlock = 4096;
constexpr double kSoundBytesPerSec = 44100.0 * 2 * 2;
constexpr double kSoundBlockSec = kSoundBlock / kSoundBytesPerSec;

constexpr const char* kAskOverwrite = "ファイルは既に存在しています\n上書きしますか？";
constexpr const char* kCreateFailed = "ファイルの作成に失敗しました\n「出力ファイル」を変更して下さい";
constexpr const char* kWriteFailed = "出力ファイルへの書き込みに失敗しました\nムービー収録を終了しました";
constexpr const char* kMovieStart = "ムービー収録の開始";
constexpr const char* kMovieEnd = "ムービー収録の終了";

bool ModalDialogs()
{
    const auto& style = WebCamLinks().dialogStyle;
    return style && IsModalDialogStyle(style());
}

}  // namespace

std::string WebCamera::outputName(const char* extension) const
{
    std::string name(m_WebCam.path, strnlen(m_WebCam.path, sizeof m_WebCam.path));
    if (m_WebCam.pathdate) name += std::string("_") + GetDateTimeString();
    return name + extension;
}

bool WebCamera::prepareOutput(const std::string& name)
{
    if (FILE* f = std::fopen(name.c_str(), "rb")) {
        std::fclose(f);
        if (ShowMessageBox(m_MyWindow, kAskOverwrite, 18, ModalDialogs()) != 1) return false;
    }
    const auto& desktop = WebCamLinks().desktopFolder;
    if (!CreateOutputFile(name, desktop ? desktop() : std::string())) {
        MessageBox(m_MyWindow, kCreateFailed, 1);
        return false;
    }
    return true;
}

// ---- movie ----

void WebCamera::onMovie()
{
    m_WebCam.maxfps = WebCam_ClampMaxFps(outletFPS->text().toInt());
    outletFPS->setText(QString::number(m_WebCam.maxfps));
    onPathChange();
    if (m_RecordThreadBusy) {
        finishRecord();
    } else if (!m_MovieStarting) {
        MovieJob job;
        job.name = outputName(".mp4");
        job.width = m_VideoWidth;
        job.height = m_VideoHeight;
        job.rate = m_VideoFPS;
        if (m_WebCam.fps && m_WebCam.maxfps < job.rate) job.rate = m_WebCam.maxfps;
        job.audio = m_WebCam.audio != 0;
        m_MyWindow = this;
        m_MovieStarting = 1;
        startDlgThread([this, job] {
            WebCameraThread_Movie(job);
            m_MovieStarting = 0;
        });
    }
    updateEnable();
}

void WebCamera::WebCameraThread_Movie(const MovieJob& job)
{
    if (!prepareOutput(job.name)) return;
    DeleteFile(job.name.c_str());
    m_MovieWidth = job.width;
    m_MovieHeight = job.height;
    m_MovieAudio = job.audio;
    m_VideoObj = RecMP4_WriteOpen(job.name.c_str(), 1, uint32_t(job.width), uint32_t(job.height),
                                  uint32_t(m_VideoQuality), 0, 0, 1, 44100, 2, -1, job.rate);
    // A writer that cannot start still runs the movie's course: the status
    // timer sees the flag and ends it with a message.
    m_WriteFailed = RecMP4_StartEncode(m_VideoObj, 0) ? 0 : 1;
    m_VideoStartTick = m_TickClock();
    m_VideoFrameNum = 0;
    m_AudioWriteLen = 0;
    m_RecordThreadStopReq = 0;
    m_FramesQueued = 0;
    m_PeakWaiting = 0;
    m_PeakWaitingBytes = 0;
    m_RecordThreadBusy = 1;
    while (auto* item = static_cast<tagVideoQueItem*>(m_VideoQue.GetContent(0))) delete item;
    m_AudioRingBuf.Reset();
    // Joined by finishRecord (the destructor's too) before the writer closes.
    if (m_RecordThread.joinable()) m_RecordThread.join();
    m_RecordThread = std::thread([this] { WebCameraRecordThread(); });

    std::weak_ptr<WebCamera*> alive = m_Alive;
    PostToMainThread([alive] {
        auto self = alive.lock();
        if (!self) return;
        WebCamera* w = *self;
        if (!w->m_RecordThreadBusy) return;  // already ended
        w->outletMovie->setText(kMovieEnd);
        w->updateEnable();
        w->m_Timer_Record->start();
    });
}

void WebCamera::queueMovieFrame(std::vector<uint8_t>& frame, int32_t width, int32_t height)
{
    // The writer takes one size per file.
    if (width != m_MovieWidth || height != m_MovieHeight) return;
    if (m_VideoFrameNum == 0) {
        // The movie clock, for pictures, sound and status, starts here.
        m_VideoStartTick = m_TickClock();
        m_VideoFrameNum = 1;
        enqueueMovieFrame(std::move(frame), 0);
        return;
    }
    if (m_VideoQue.GetContentNum() > 1) return;  // a slow writer costs frames, never memory
    const int64_t time = int64_t(uint32_t(m_TickClock() - m_VideoStartTick.load()));
    enqueueMovieFrame(std::move(frame), time);
}

void WebCamera::enqueueMovieFrame(std::vector<uint8_t>&& frame, int64_t time)
{
    const int64_t bytes = int64_t(frame.size());
    m_VideoQue.SetContent(new tagVideoQueItem{std::move(frame), time});
    ++m_FramesQueued;
    // Only this thread adds frames, so the count cannot grow behind us.
    const int32_t waiting = m_VideoQue.GetContentNum();
    if (waiting > m_PeakWaiting) m_PeakWaiting = waiting;
    if (waiting * bytes > m_PeakWaitingBytes) m_PeakWaitingBytes = waiting * bytes;
}

void WebCamera::WebCameraRecordThread()
{
    m_InRecording = 1;
    std::vector<uint8_t> block(kSoundBlock);
    const std::vector<uint8_t> silence(kSoundBlock, 0);
    auto soundSec = [this] { return double(m_AudioWriteLen.load()) / kSoundBytesPerSec; };
    auto clockSec = [this] { return double(uint32_t(m_TickClock() - m_VideoStartTick.load())) / 1000.0; };
    auto writeSound = [&](const uint8_t* pcm) {
        if (!RecMP4_WriteAudio(m_VideoObj, pcm, kSoundBlock)) {
            m_WriteFailed = 1;
            return false;
        }
        m_AudioWriteLen += kSoundBlock;
        return true;
    };
    while (!m_RecordThreadStopReq) {
        bool didWork = false;
        if (m_MovieAudio && m_VideoFrameNum == 0) {
            // Sound before the first picture belongs to no movie time.
            m_AudioRingBuf.Reset();
        } else if (m_MovieAudio && !m_WriteFailed && RecMP4_WriteAudioReady(m_VideoObj)) {
            double a = soundSec();
            double c = clockSec();
            while (m_AudioRingBuf.GetValidSize() < kSoundBlock && c > a + 2 * kSoundBlockSec &&
                   !m_RecordThreadStopReq) {
                if (!writeSound(silence.data())) break;
                a = soundSec();
                c = clockSec();
            }
            while (!m_WriteFailed && m_AudioRingBuf.GetValidSize() >= kSoundBlock) {
                m_AudioRingBuf.Read(block.data(), kSoundBlock, INFINITE);
                didWork = true;
                if (c > a) {
                    if (!writeSound(block.data())) break;
                    a = soundSec();
                    c = clockSec();
                }
            }
        }
        if (m_VideoQue.GetContentNum() > 0 && RecMP4_WriteVideoReady(m_VideoObj)) {
            auto* item = static_cast<tagVideoQueItem*>(m_VideoQue.GetContent(INFINITE));
            if (item) {
                if (m_BeforeWriteVideo) m_BeforeWriteVideo();
                if (!m_WriteFailed && !RecMP4_WriteVideo(m_VideoObj, item->pixels.data(), item->time))
                    m_WriteFailed = 1;
                delete item;
                ++m_VideoFrameNum;
                didWork = true;
            }
        }
        if (!didWork) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Frames still waiting are lost: the movie ends at the last one written.
    while (auto* item = static_cast<tagVideoQueItem*>(m_VideoQue.GetContent(0))) delete item;
    m_InRecording = 0;
    m_RecordThreadBusy = 0;
}

void WebCamera::finishRecord()
{
    if (!m_RecordThreadBusy && !m_VideoObj) {
        if (m_RecordThread.joinable()) m_RecordThread.join();  // ended on its own
        return;
    }
    m_InRecording = 0;
    m_RecordThreadStopReq = 1;
    if (m_RecordThread.joinable()) m_RecordThread.join();
    RecMP4_WriteClose(m_VideoObj);
    m_VideoObj = nullptr;
    outletMovie->setText(kMovieStart);
    outletStillVideo->setFocus();
    m_Timer_Record->stop();
    outletStatus->setText("プレビュー中");
    updateEnable();
}

void WebCamera::onRecordTimer()
{
    if (m_WriteFailed && m_RecordThreadBusy) {
        // A full disk or a refused encoder: nothing more reaches the file.
        finishRecord();
        m_MyWindow = this;
        startDlgThread([this] { MessageBox(m_MyWindow, kWriteFailed, 1); });
        return;
    }
    const uint32_t elapsed = m_VideoFrameNum ? uint32_t(m_TickClock() - m_VideoStartTick.load()) : 0;
    char text[64];
    std::snprintf(text, sizeof text, "ムービー収録中 (%02u:%02u:%02u)", elapsed / 3600000, elapsed % 3600000 / 60000,
                  elapsed % 60000 / 1000);
    outletStatus->setText(QString::fromUtf8(text));
}

WebCamera::RecState WebCamera::recState() const
{
    RecState s;
    s.recording = m_InRecording != 0;
    s.busy = m_RecordThreadBusy != 0;
    s.starting = m_MovieStarting != 0;
    // Until the dialog thread takes the copied frame.
    s.stillPending = m_InStillImageReq != 0 || m_TimerFn == &WebCamera::onStillImageTimer;
    s.dialogThread = m_DlgThreads > 0;
    s.writeFailed = m_WriteFailed != 0;
    const int64_t n = m_VideoFrameNum.load();
    s.framesWritten = n > 0 ? n - 1 : 0;
    s.audioBytes = m_AudioWriteLen.load();
    s.elapsedMs = n ? uint32_t(m_TickClock() - m_VideoStartTick.load()) : 0;
    s.framesQueued = m_FramesQueued.load();
    s.peakWaiting = m_PeakWaiting.load();
    s.peakWaitingBytes = m_PeakWaitingBytes.load();
    return s;
}

// ---- still ----

void WebCamera::onStillVideo()
{
    if (m_InStillImageReq || m_RecordThreadBusy) return;
    onPathChange();
    m_InStillImageReq = 1;
    startTimer(&WebCamera::onStillImageTimer);
    updateEnable();
}

void WebCamera::onStillImageTimer()
{
    if (m_InStillImageReq) return;
    m_Timer->stop();
    m_TimerFn = nullptr;
    updateEnable();
    outletStillVideo->setFocus();
    m_MyWindow = this;
    const std::string name = outputName(".jpg");
    auto pixels = std::make_shared<std::vector<uint8_t>>(std::move(m_StillImageRawData));
    m_StillImageRawData.clear();
    const int32_t w = m_StillWidth;
    const int32_t h = m_StillHeight;
    startDlgThread([this, name, pixels, w, h] { WebCameraThread_Message(name, std::move(*pixels), w, h); });
}

void WebCamera::WebCameraThread_Message(const std::string& name, std::vector<uint8_t> pixels, int32_t width,
                                        int32_t height)
{
    // A still that is not written is discarded with the buffer.
    if (pixels.size() < size_t(width) * size_t(height) * 4 || !prepareOutput(name)) return;
    DeleteFile(name.c_str());
    if (!SaveSnapshotFile(name.c_str(), reinterpret_cast<const uint32_t*>(pixels.data()), width, height, 0))
        MessageBox(m_MyWindow, kCreateFailed, 1);
}

}  // namespace screnvo
