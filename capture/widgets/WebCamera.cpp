/*
 * Drives a camera window from device choice to picture, still, movie and level meter. setupDialog
 * fills the controls from the stored settings, opens the session and posts its start. Captured
 * frames are copied, posted to the main thread and passed through takeFrame, which throttles,
 * stamps and shares them out. Sound blocks enter at OnSound and reach writeAudio, which feeds a
 * meter ring and, during a movie, a movie ring. Changing the device or format, or hiding the
 * window, first stops the session and then finishes from a timer once m_Stopped is set.
 */
#include "WebCamera.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <cstring>
#include <ctime>
#include <thread>

#include "AudioIn.h"
#include "DlgMessage.h"
#include "FilePanels.h"
#include "InternalAudio.h"
#include "LevelMeterView.h"
#include "MainQueue.h"
#include "MyCGContext.h"
#include "MyModalDialog.h"
#include "WebCameraLinks.h"
#include "WebCameraView.h"
#include "winport.h"

namespace screnvo {

namespace {

// At the 44100 Hz, 2-channel, 16-bit format counted in writeAudio, a second is 176400 bytes, so
// each ring holds about 1.09 s.
constexpr int32_t kRingBytes = 192000;
// The position in this list is the combo index passed to WebCam_BoostFromItem and returned by
// WebCam_ItemFromBoost, so order and count must stay in step with those two.
constexpr const char* kBoostTitles[] = {"1.0倍", "2.0倍", "4.0倍", "8.0倍", "16.0倍"};

// Cuts a title that does not fit and still ends it with a null. Callers pass sizeof of the
// destination, which is right only while those fields are arrays.
void CopyTitle(char* dst, size_t size, const std::string& src) { std::snprintf(dst, size, "%s", src.c_str()); }

}  // namespace

WebCamera::WebCamera(QWidget* parent)
    : QWidget(parent, Qt::Window), m_TickClock(GetTickCount), m_WallClock([] { return int64_t(std::time(nullptr)); }),
      m_Alive(std::make_shared<WebCamera*>(this))
{
    setObjectName("WebCamera");
    setWindowTitle("カメラ");
    if (m_WebCam.maxfps < 1) m_WebCam.maxfps = 1;
    // Both rings exist before any capture can start, because OnSound may call writeAudio as soon
    // as recording runs.
    m_AudioRingBuf.AllocBuf(kRingBytes);
    m_AudioLevelRingBuf.AllocBuf(kRingBytes);
    // The meter reads whole blocks into this buffer, so it must never be smaller than
    // kWebCamLevelBlockBytes.
    m_DrawLevelWrk.assign(kRingBytes, 0);
    m_Record = std::make_unique<RecordEx>();

    // The controls (the nib): preview on the left, settings on the right.
    outletView = new WebCameraView(this);
    outletView->setMinimumSize(480, 270);
    outletDevice = new QComboBox(this);
    outletVideo = new QComboBox(this);
    outletCheckTelop = new QCheckBox("日時を表示", this);
    outletCheckFPS = new QCheckBox("最大フレームレート", this);
    outletFPS = new QLineEdit(this);
    outletFPS->setMaximumWidth(60);
    outletCheckAudio = new QCheckBox("音声", this);
    outletAudio = new QComboBox(this);
    outletBoost = new QComboBox(this);
    outletVolume = new QSlider(Qt::Horizontal, this);
    outletLevel = new LevelMeterView(this);
    outletLevel->setMinimumSize(40, 80);
    outletPath = new QLineEdit(this);
    outletCheckPath = new QCheckBox("ファイル名に日時を付加", this);
    outletRef = new QPushButton("参照...", this);
    outletStatus = new QLabel(this);
    outletStillVideo = new QPushButton("静止画", this);
    outletMovie = new QPushButton("ムービー収録の開始", this);
    outletDeliverySetup = new QCheckBox("配信する", this);

    // The lists show their whole titles.
    for (QComboBox* box : {outletDevice, outletVideo, outletAudio})
        box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    auto* side = new QGridLayout;
    // The row advances only with the last widget of a line: a plain row leaves the next widget on
    // the same line, row++ closes it.
    int row = 0;
    side->addWidget(new QLabel("カメラ", this), row, 0);
    side->addWidget(outletDevice, row++, 1, 1, 2);
    side->addWidget(new QLabel("フォーマット", this), row, 0);
    side->addWidget(outletVideo, row++, 1, 1, 2);
    side->addWidget(outletCheckTelop, row++, 0, 1, 3);
    side->addWidget(outletCheckFPS, row, 0, 1, 2);
    side->addWidget(outletFPS, row++, 2);
    side->addWidget(outletCheckAudio, row, 0);
    side->addWidget(outletAudio, row++, 1, 1, 2);
    side->addWidget(new QLabel("ブースト", this), row, 0);
    side->addWidget(outletBoost, row++, 1, 1, 2);
    side->addWidget(new QLabel("音量", this), row, 0);
    side->addWidget(outletVolume, row++, 1, 1, 2);
    side->addWidget(outletLevel, row++, 0, 1, 3);
    side->addWidget(outletPath, row, 0, 1, 2);
    side->addWidget(outletRef, row++, 2);
    side->addWidget(outletCheckPath, row++, 0, 1, 3);
    side->addWidget(outletDeliverySetup, row++, 0, 1, 3);
    side->addWidget(outletStillVideo, row, 0);
    side->addWidget(outletMovie, row++, 1, 1, 2);
    side->addWidget(outletStatus, row++, 0, 1, 3);
    // The row after the last control takes the spare height, which keeps the controls together at
    // the top when the window grows.
    side->setRowStretch(row, 1);
    auto* top = new QHBoxLayout(this);
    top->addWidget(outletView, 1);
    top->addLayout(side);

    // Wraps an action so that it does nothing while setupDialog fills the controls. This matters
    // most for the slider, whose valueChanged also fires on setValue; activated and clicked come
    // from the user alone.
    auto guard = [this](void (WebCamera::*fn)()) {
        return [this, fn] {
            if (!m_Filling) (this->*fn)();
        };
    };
    connect(outletDevice, &QComboBox::activated, this, guard(&WebCamera::onDeviceChange));
    connect(outletVideo, &QComboBox::activated, this, guard(&WebCamera::onVideoChange));
    connect(outletAudio, &QComboBox::activated, this, guard(&WebCamera::onAudioChange));
    connect(outletBoost, &QComboBox::activated, this, guard(&WebCamera::onBoostChange));
    connect(outletVolume, &QSlider::valueChanged, this, guard(&WebCamera::onVolume));
    connect(outletCheckTelop, &QCheckBox::clicked, this, guard(&WebCamera::onCheckTelop));
    connect(outletCheckFPS, &QCheckBox::clicked, this, guard(&WebCamera::onCheckFPS));
    connect(outletFPS, &QLineEdit::editingFinished, this, guard(&WebCamera::onFPSChange));
    connect(outletCheckAudio, &QCheckBox::clicked, this, guard(&WebCamera::onCheckAudio));
    connect(outletPath, &QLineEdit::editingFinished, this, guard(&WebCamera::onPathChange));
    connect(outletCheckPath, &QCheckBox::clicked, this, guard(&WebCamera::onCheckDate));
    connect(outletRef, &QPushButton::clicked, this, guard(&WebCamera::onPathRef));
    connect(outletDeliverySetup, &QCheckBox::clicked, this, guard(&WebCamera::onDeliverySetup));
    connect(outletMovie, &QPushButton::clicked, this, guard(&WebCamera::onMovie));
    connect(outletStillVideo, &QPushButton::clicked, this, guard(&WebCamera::onStillVideo));

    // One timer serves both delayed jobs, the hide and the restart after a stop; m_TimerFn says
    // which is pending.
    m_Timer = new QTimer(this);
    m_Timer->setInterval(10);
    connect(m_Timer, &QTimer::timeout, this, [this] {
        if (m_TimerFn) (this->*m_TimerFn)();
    });
    m_Timer_Record = new QTimer(this);
    m_Timer_Record->setInterval(500);
    connect(m_Timer_Record, &QTimer::timeout, this, [this] { onRecordTimer(); });
}

WebCamera::~WebCamera()
{
    // The movie is ended first, while the session, the rings and the window are all still there.
    finishRecord();
    // From here on, blocks still queued for the main thread fail to lock their weak reference and
    // return without touching the window.
    m_Alive.reset();
    // The capture callback holds a plain pointer to the window, so the session has to be stopped
    // before the members are destroyed.
    if (session) session->stop();
    m_Record->stop();
}

void WebCamera::setM_WebCam(const tagWebCam& wc)
{
    // Only the settings are stored. The controls keep showing the old values until setupDialog
    // fills them again.
    m_WebCam = wc;
    if (m_WebCam.maxfps < 1) m_WebCam.maxfps = 1;
}

WebCamera::Stats WebCamera::stats() const { return {m_Arrived, m_Taken, m_Dropped.load()}; }

// ---- session set-up ----

bool WebCamera::setupDialog()
{
    // With no camera the set-up ends before any control or setting is changed. Otherwise each
    // choice made below is written back to m_WebCam, so the change handlers can compare a new
    // title with what is really in use.
    m_Devices = zem::camera::ListCameras();
    if (m_Devices.empty()) return false;
    m_Filling = true;

    std::vector<std::string> names;
    for (const auto& d : m_Devices) names.push_back(d.name);
    // The index is used unchecked on both names and m_Devices, which relies on the chooser
    // returning a valid one for a list that is not empty.
    const int dev = WebCam_ChooseByTitle(names, m_WebCam.curdevname);
    outletDevice->clear();
    for (const auto& n : names) outletDevice->addItem(QString::fromStdString(n));
    outletDevice->setCurrentIndex(dev);
    CopyTitle(m_WebCam.curdevname, sizeof m_WebCam.curdevname, names[dev]);

    m_Formats = zem::camera::ListCameraFormats(m_Devices[dev]);
    std::vector<tagWebCamFormatChoice> choices;
    outletVideo->clear();
    for (const auto& f : m_Formats) {
        choices.push_back({WebCam_FormatTitle(f.width, f.height, f.maxRate(), f.pixelFormat), f.width, f.height});
        outletVideo->addItem(QString::fromStdString(choices.back().title));
    }
    // A negative result means no usable format. The remaining controls are still filled, and the
    // set-up gives up only after m_Filling has been cleared.
    const int fmt = WebCam_ChooseFormat(choices, m_WebCam.curvideoname);
    if (fmt >= 0) {
        m_VideoWidth = m_Formats[fmt].width;
        m_VideoHeight = m_Formats[fmt].height;
        m_VideoFPS = m_Formats[fmt].maxRate();
        outletVideo->setCurrentIndex(fmt);
        CopyTitle(m_WebCam.curvideoname, sizeof m_WebCam.curvideoname, choices[fmt].title);
    }

    outletCheckTelop->setChecked(m_WebCam.telop);
    outletCheckFPS->setChecked(m_WebCam.fps);
    outletDeliverySetup->setChecked(WebCamLinks().deliveryOn());
    outletFPS->setText(QString::number(m_WebCam.maxfps));

    m_AudioDevices.clear();
    for (const auto& d : AudioInputDevices()) m_AudioDevices.push_back(d.name);
    // Without any sound input the audio setting itself is switched off, so no capture is started
    // further on.
    if (m_AudioDevices.empty()) m_WebCam.audio = 0;
    outletCheckAudio->setChecked(m_WebCam.audio);
    std::vector<std::string> titles = WebCam_AudioInputTitles(m_AudioDevices);
    // The default input goes in front, so device titles begin at item 1.
    titles.insert(titles.begin(), kWebCamDefaultAudioInput);
    outletAudio->clear();
    for (const auto& t : titles) outletAudio->addItem(QString::fromStdString(t));
    // Item 0 only when no device title matches.
    int audio = 0;
    // With the titles default, T1, T2, a stored T2 gives item 2, and a stored title that is no
    // longer present gives item 0, whose title then replaces the stored one. Of equal titles the
    // last one wins.
    for (size_t i = 1; i < titles.size(); ++i)
        if (titles[i] == m_WebCam.curaudioname) audio = int(i);
    outletAudio->setCurrentIndex(audio);
    CopyTitle(m_WebCam.curaudioname, sizeof m_WebCam.curaudioname, titles[audio]);

    outletBoost->clear();
    for (const char* t : kBoostTitles) outletBoost->addItem(QString::fromUtf8(t));
    outletBoost->setCurrentIndex(WebCam_ItemFromBoost(m_WebCam.boostratio));
    outletVolume->setRange(0, 100);
    outletVolume->setValue(m_WebCam.volume);
    outletPath->setText(QString::fromUtf8(m_WebCam.path));
    outletCheckPath->setChecked(m_WebCam.pathdate);
    m_Filling = false;
    updateEnable();

    if (fmt < 0) return false;
    // A session left from an earlier set-up is stopped before its camera may be opened again.
    if (session) session->stop();
    session = zem::camera::OpenCamera(m_Devices[dev], m_Formats[fmt], m_VideoFPS);
    if (!session) return false;
    // The driver may have adjusted the size: frames, movies and stills have
    // the one it accepted.
    m_VideoWidth = session->width();
    m_VideoHeight = session->height();

    std::weak_ptr<WebCamera*> alive = m_Alive;
    // The start is queued rather than made here, so the caller finishes first. By the time the
    // block runs the window may be gone or stopSession may have dropped the session, hence both
    // checks.
    PostToMainThread([alive] {
        auto self = alive.lock();
        if (!self) return;
        WebCamera* w = *self;
        if (!w->session) return;
        // The frame count starts with the session, so the time spent on setting up does not count
        // towards the rate.
        w->resetThrottle();
        // The capture thread only copies and posts; a slow main thread costs
        // frames, never memory.
        w->session->start([w, alive](const uint8_t* px, int32_t cx, int32_t cy, uint64_t captureMs) {
            // Only this thread raises the count, so it cannot pass 2 between this test and the
            // increment. At 1920 x 1080 a frame is 8294400 bytes, which limits the waiting pixels
            // to about 16.6 MB.
            if (w->m_FramesWaiting.load() >= 2) {
                ++w->m_Dropped;
                return;
            }
            const size_t bytes = size_t(cx) * size_t(cy) * 4;
            // The pixels sit behind a shared pointer so the posted closure can be copied without
            // copying them; takeFrame then moves the vector out.
            auto frame = std::make_shared<std::vector<uint8_t>>(w->takeBuffer(bytes));
            std::memcpy(frame->data(), px, bytes);
            // Counted after the copy: the count's release/acquire pair is the
            // copy's hand-over to the main thread (and on to the record
            // thread) that a thread checker can see. Only this thread adds.
            ++w->m_FramesWaiting;
            PostToMainThread([alive, frame, cx, cy, captureMs] {
                auto self2 = alive.lock();
                if (!self2) return;
                // The count drops before the frame is handled, so the capture thread may queue
                // another one meanwhile. That is why three buffers can be in use at once.
                --(*self2)->m_FramesWaiting;
                (*self2)->takeFrame(std::move(*frame), cx, cy, captureMs);
            });
        });
        // Sound restarts here after a device or format change and on later shows, when the
        // one-time block in show is skipped. The ring is emptied first so that old sound does not
        // lead the new.
        if (w->m_WebCam.audio) {
            w->m_AudioRingBuf.Reset();
            w->startRecord();
        }
    });
    return true;
}

std::vector<uint8_t> WebCamera::takeBuffer(size_t bytes)
{
    // Hands out the buffer returned last, or an empty one when the pool has none. The contents are
    // stale, so the caller must overwrite all of it.
    std::vector<uint8_t> buffer;
    {
        std::lock_guard lock(m_PoolLock);
        if (!m_FramePool.empty()) {
            buffer = std::move(m_FramePool.back());
            m_FramePool.pop_back();
        }
    }
    // Done outside the lock, since it may allocate. A buffer that already has this size costs
    // nothing.
    buffer.resize(bytes);
    return buffer;
}

void WebCamera::recycleBuffer(std::vector<uint8_t> buffer)
{
    std::lock_guard lock(m_PoolLock);
    // Runs on the main thread while takeBuffer runs on the capture thread. A fourth buffer is not
    // kept and its memory is freed on return.
    if (m_FramePool.size() < 3) m_FramePool.push_back(std::move(buffer));
}

void WebCamera::stopSession()
{
    // Callers clear m_Stopped before this call, and the timer jobs wait for it to be set again.
    // Frames already posted are not withdrawn and can still reach takeFrame.
    if (session) session->stop();
    session.reset();
    // The stop notification of the session.
    m_Stopped = 1;
}

void WebCamera::startRecord()
{
    // Name, boost and volume are passed at the start, so m_WebCam must hold the new values before
    // this call. A running capture is stopped by the caller first.
    m_Record->record(0, m_WebCam.curaudioname, double(m_WebCam.boostratio), m_WebCam.volume, &WebCamera::OnSound, this);
}

void WebCamera::resetThrottle() { m_Throttle.reset(m_TickClock()); }

// ---- frames ----

void WebCamera::frameArrived(const uint8_t* bgra, int32_t width, int32_t height)
{
    // Goes around the waiting count and the pool, and passes 0 because there is no capture time.
    takeFrame(std::vector<uint8_t>(bgra, bgra + size_t(width) * size_t(height) * 4), width, height, 0);
}

void WebCamera::takeFrame(std::vector<uint8_t> frame, int32_t width, int32_t height, uint64_t captureMs)
{
    ++m_Arrived;
    // Worked out for each frame, so a changed limit applies from the next frame on.
    const double rate = CWebCamThrottle::EffectiveRate(m_VideoFPS, m_WebCam.fps, m_WebCam.maxfps);
    if (!m_Throttle.take(m_TickClock(), rate)) {
        // A skipped frame gives its buffer back too; otherwise the pool would run empty and each
        // new frame would need an allocation.
        recycleBuffer(std::move(frame));
        return;
    }
    ++m_Taken;
    // Stamped before anything reads the frame, so the still, the preview and the movie all carry
    // the same date and time.
    if (m_WebCam.telop) addDateTelop(frame.data(), width, height, m_VideoWidth, m_WallClock());
    if (m_InStillImageReq) {
        // The still keeps the frame's own size, whatever format was chosen.
        m_StillImageRawData.assign(frame.begin(), frame.end());
        m_StillWidth = width;
        m_StillHeight = height;
        m_InStillImageReq = 0;
    }
    // Set before drawing, as DrawRawData is given no time of its own.
    outletView->setFrameCaptureMs(captureMs);
    outletView->DrawRawData(reinterpret_cast<const uint32_t*>(frame.data()), width, height);
    // Comes after the other readers because the non-const reference lets the queue take the
    // pixels.
    if (m_InRecording) queueMovieFrame(frame, width, height);
    recycleBuffer(std::move(frame));
}

void WebCamera::addDateTelop(uint8_t* frame, int w, int h, int videoWidth, int64_t when)
{
    const int f = WebCam_TelopFontHeight(videoWidth);
    if (f < 1 || w < 1 || h < 1) return;
    // A frame of 1280 columns has F = 24 and a band of 48 rows. A frame lower than that gives all
    // its rows, so the band pointer below never falls before the frame.
    const int bandH = 2 * f < h ? 2 * f : h;
    uint8_t* band = frame + size_t(h - bandH) * size_t(w) * 4;
    // Drawn on a copy of the band, which then replaces the band.
    std::vector<uint8_t> copy(band, band + size_t(bandH) * size_t(w) * 4);
    {
        // The image uses the memory of the copy without owning it, so the copy has to outlive it.
        // The B, G, R, A bytes match this format on a little-endian machine.
        QImage img(copy.data(), w, bandH, w * 4, QImage::Format_ARGB32_Premultiplied);
        tagMyCGContextFont* font = CreateMyCGContextFont(f, true);
        const std::string text = WebCam_TelopText(when);
        int tw = 0;
        int th = 0;
        GetFontTextSize(font, text.c_str(), &tw, &th);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        // Rectangles and the baseline are measured from the band's
        // bottom-left corner; the painter counts from the top.
        const double rx = 0.5 * f;
        const double rh = th + 0.5 * f;
        p.fillRect(QRectF(rx, bandH - rh, tw + f, rh), QColor(0, 0, 0, 128));
        p.setFont(*font->font);
        p.setPen(Qt::white);
        p.drawText(QPointF(f, bandH - 0.5 * f), QString::fromStdString(text));
        // Painting ends before the font is deleted and before the band is copied back.
        p.end();
        DeleteMyCGContextFont(font);
    }
    std::memcpy(band, copy.data(), copy.size());
}

// ---- sound ----

void WebCamera::OnSound(void* owner, const uint8_t* block, int32_t bytes)
{
    auto* self = static_cast<WebCamera*>(owner);
    // When a route is set it gets the block in place of the window, and the meter and movie then
    // depend on the route calling writeAudio.
    if (const auto& route = WebCamLinks().cameraSound)
        route(block, bytes);
    else
        self->writeAudio(block, bytes);
}

void WebCamera::writeAudio(const uint8_t* buf, int32_t len)
{
    // A full level ring drops the new block: the capture thread never waits
    // and the meter never reads a torn block.
    m_AudioLevelRingBuf.Write(buf, len, 0);
    std::weak_ptr<WebCamera*> alive = m_Alive;
    // Widgets belong to the main thread, so the sound thread only asks for a redraw.
    PostToMainThread([alive] {
        if (auto self = alive.lock()) (*self)->drawLevelBlock();
    });
    if (m_InRecording) {
        // Sound is accepted only while the movie clock has caught up with what is written. With
        // 88200 bytes written, which is 0.5 s, a block at 0.4 s is skipped and one at 0.6 s is
        // taken.
        const double written = double(m_AudioWriteLen.load()) / (double(m_AudDstFreq) * m_AudDstCh * 2);
        const double clock = double(GetTickCount() - m_VideoStartTick.load()) / 1000.0;
        // A block that does not fit with room to spare is dropped whole, so the movie ring never
        // holds part of one.
        if (clock >= written && m_AudioRingBuf.GetFreeSize() > len) m_AudioRingBuf.Write(buf, len, 10);
    }
}

void WebCamera::drawLevelBlock()
{
    // A redraw posted before the sound was switched off may still run; it must not raise the meter
    // again.
    if (!m_WebCam.audio) {
        setLevels(0, 0);
        return;
    }
    m_DrawLevelLen = kWebCamLevelBlockBytes;
    // Only whole blocks are read. With two and a half waiting, two are drawn, the later one stays
    // on the meter, and the half waits for the next call.
    while (m_AudioLevelRingBuf.GetValidSize() >= m_DrawLevelLen) {
        m_AudioLevelRingBuf.Read(m_DrawLevelWrk.data(), m_DrawLevelLen, 0);
        drawLevel(m_DrawLevelWrk.data(), m_DrawLevelLen);
    }
}

void WebCamera::drawLevel(const uint8_t* block, int32_t len)
{
    double l = 0;
    double r = 0;
    WebCam_Levels(block, len, &l, &r);
    setLevels(l, r);
}

void WebCamera::setLevels(double left, double right) { outletLevel->setLevel(left, right); }

// ---- show and hide ----

bool WebCamera::show(bool visible)
{
    if (!visible) {
        if (m_InRecording) {
            MessageBox(this, "ウインドウを閉じる前にムービー収録を終了させて下さい", 0);
            return false;
        }
        // The window is still visible when this returns true; onHideTimer does the hiding over the
        // next ticks.
        m_Stopped = 0;
        stopSession();
        m_Record->stop();
        startTimer(&WebCamera::onHideTimer);
        return true;
    }
    const bool first = !m_InitEnd;
    if (first) {
        m_InitEnd = 1;
        outletLevel->initVar();
        setLevels(0, 0);
    }
    // While a stop is pending, setupDialog is not even called, so the lists and the session stay
    // untouched.
    if (!m_Stopped || !setupDialog()) return false;
    if (first) {
        // Sized and centred once the lists hold their titles.
        adjustSize();
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect s = screen->geometry();
            // A window of 800 x 500 on a 1920 x 1080 screen goes to 560, 290, plus the screen's
            // own offset on the desktop.
            move((s.width() - width()) / 2 + s.x(), (s.height() - height()) / 2 + s.y());
        }
    }
    // Runs once. The flag also keeps onBoostChange and onVolume from starting a capture before the
    // window has come this far.
    if (!m_InitEndAudio) {
        m_Record->stop();
        CopyTitle(m_WebCam.curaudioname, sizeof m_WebCam.curaudioname, outletAudio->currentText().toStdString());
        if (m_WebCam.audio) {
            m_AudioRingBuf.Reset();
            startRecord();
        }
        m_InitEndAudio = 1;
    }
    // Named in full because show(bool) hides the base class function.
    QWidget::show();
    outletStillVideo->setFocus();
    raise();
    activateWindow();
    return true;
}

void WebCamera::startTimer(void (WebCamera::*fn)())
{
    // A new job replaces the pending one, so hiding the window during a device change cancels the
    // set-up that was due.
    m_TimerFn = fn;
    m_Timer->start();
}

void WebCamera::onHideTimer()
{
    // Takes one step per tick: a minimized window is restored, a visible one is hidden, and only a
    // tick that finds it hidden goes on to the final part.
    if (!m_Stopped) return;
    if (isMinimized()) {
        showNormal();
        return;
    }
    if (isVisible()) {
        hide();
        return;
    }
    m_Timer->stop();
    m_TimerFn = nullptr;
    // Rate and path are read from the fields once more, for text whose editingFinished has not
    // been handled.
    m_WebCam.maxfps = WebCam_ClampMaxFps(outletFPS->text().toInt());
    outletFPS->setText(QString::number(m_WebCam.maxfps));
    CopyTitle(m_WebCam.path, sizeof m_WebCam.path, outletPath->text().toStdString());
    setLevels(0, 0);
    outletView->DrawRawData(nullptr, 0, 0);
    WebCamLinks().putFrame(1, nullptr, 0, 0);
    // Told last, when settings, meter and preview are in their final state.
    WebCamLinks().cameraHidden();
}

void WebCamera::closeEvent(QCloseEvent* event)
{
    // Closing is hiding through the controller's path; refused while a
    // movie is written.
    event->ignore();
    if (show(false)) return;
}

// Moving the focus makes an edited line field emit editingFinished, so a click on the empty area
// stores the text.
void WebCamera::mousePressEvent(QMouseEvent*) { outletStillVideo->setFocus(); }

void WebCamera::startDlgThread(std::function<void()> work)
{
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    setWindowFlag(Qt::WindowMinimizeButtonHint, false);
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    std::weak_ptr<WebCamera*> alive = m_Alive;
    // Counted before the start, because a short job can finish before StartDlgThread returns.
    ++m_DlgThreads;
    // The program's dialog-thread starter: its quit asks the thread to end
    // and joins it while this window still exists.
    const bool started = StartDlgThread(std::move(work), [this, alive] {
        // This uses the plain pointer, so the window must exist until the job is over. Widget work
        // goes through the queue with the weak reference instead.
        --m_DlgThreads;
        PostToMainThread([alive] {
            if (auto self = alive.lock()) (*self)->endDlgThread();
        });
    });
    if (!started) {
        // A refused start takes back the count and restores the window buttons here, in place of
        // the finish callback.
        --m_DlgThreads;
        endDlgThread();
    }
}

void WebCamera::endDlgThread()
{
    setWindowFlag(Qt::WindowCloseButtonHint, true);
    setWindowFlag(Qt::WindowMinimizeButtonHint, true);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    const QRect g = geometry();
    setGeometry(g.adjusted(0, 0, 0, 1));
    setGeometry(g);
    // Qt hides a window when its flags change, so it has to be shown again.
    QWidget::show();
    raise();
    activateWindow();
}

void WebCamera::updateEnable()
{
    outletCheckTelop->setEnabled(true);
    // A movie counts from its start on the dialog thread to its close.
    const bool recording = m_InRecording || m_RecordThreadBusy;
    const bool busy = m_InStillImageReq || recording;
    for (QWidget* w : std::initializer_list<QWidget*>{outletDevice, outletVideo, outletCheckFPS, outletCheckAudio,
                                                      outletPath, outletCheckPath, outletRef, outletStillVideo})
        w->setEnabled(!busy);
    if (busy) {
        outletFPS->setEnabled(false);
        outletAudio->setEnabled(false);
        // During a movie the button stays usable, since it is what ends the movie; with only a
        // still pending it is disabled. Boost and volume keep the state they had.
        outletMovie->setEnabled(recording);
        return;
    }
    outletMovie->setEnabled(true);
    // Each field follows its own check box once nothing is running.
    outletFPS->setEnabled(m_WebCam.fps);
    outletAudio->setEnabled(m_WebCam.audio);
    outletBoost->setEnabled(m_WebCam.audio);
    outletVolume->setEnabled(m_WebCam.audio);
}

// ---- actions ----

void WebCamera::onDeviceChange()
{
    const std::string title = outletDevice->currentText().toStdString();
    // Choosing the current camera again must not interrupt the picture.
    if (title == m_WebCam.curdevname) return;
    m_Stopped = 0;
    stopSession();
    CopyTitle(m_WebCam.curdevname, sizeof m_WebCam.curdevname, title);
    // The format title belongs to the previous camera, so the choice is left to
    // WebCam_ChooseFormat on the new list.
    m_WebCam.curvideoname[0] = '\0';
    startTimer(&WebCamera::onStopTimer);
}

void WebCamera::onVideoChange()
{
    const std::string title = outletVideo->currentText().toStdString();
    if (title == m_WebCam.curvideoname) return;
    m_Stopped = 0;
    stopSession();
    CopyTitle(m_WebCam.curvideoname, sizeof m_WebCam.curvideoname, title);
    startTimer(&WebCamera::onStopTimer);
}

void WebCamera::onStopTimer()
{
    if (!m_Stopped) return;
    m_Timer->stop();
    m_TimerFn = nullptr;
    // Stopped before the set-up, whose posted block starts the sound again when it is on.
    m_Record->stop();
    // A failed set-up leaves the window with an empty preview, no message.
    setupDialog();
    setLevels(0, 0);
    // A late frame of the old session may have been drawn since the stop. The new session starts
    // from a posted block, so none of its frames are wiped here.
    outletView->DrawRawData(nullptr, 0, 0);
}

void WebCamera::onAudioChange()
{
    const std::string title = outletAudio->currentText().toStdString();
    if (title == m_WebCam.curaudioname) return;
    m_Record->stop();
    CopyTitle(m_WebCam.curaudioname, sizeof m_WebCam.curaudioname, title);
    if (m_WebCam.audio) {
        // Emptied between stop and start, so sound from the previous input does not mix with the
        // new one.
        m_AudioRingBuf.Reset();
        startRecord();
    }
}

void WebCamera::onCheckAudio()
{
    m_WebCam.audio = outletCheckAudio->isChecked();
    if (!m_WebCam.audio) setLevels(0, 0);
    // Stopped in both cases: switching off needs it, and switching on must not start a second
    // capture.
    m_Record->stop();
    if (m_WebCam.audio) {
        m_AudioRingBuf.Reset();
        startRecord();
    }
    updateEnable();
}

void WebCamera::onBoostChange()
{
    m_WebCam.boostratio = WebCam_BoostFromItem(outletBoost->currentIndex());
    // The capture takes boost and volume when it starts: restart it.
    if (m_WebCam.audio && m_InitEndAudio) {
        m_Record->stop();
        startRecord();
    }
}

void WebCamera::onVolume()
{
    m_WebCam.volume = outletVolume->value();
    if (m_WebCam.audio && m_InitEndAudio) {
        m_Record->stop();
        startRecord();
    }
}

void WebCamera::onCheckTelop() { m_WebCam.telop = outletCheckTelop->isChecked(); }

void WebCamera::onCheckFPS()
{
    m_WebCam.fps = outletCheckFPS->isChecked();
    // Counting starts afresh, so frames counted under the old rate do not affect the new one.
    resetThrottle();
    updateEnable();
}

void WebCamera::onFPSChange()
{
    // Text that is no number gives 0, which the clamp brings into range; the field then shows the
    // value really used.
    m_WebCam.maxfps = WebCam_ClampMaxFps(outletFPS->text().toInt());
    outletFPS->setText(QString::number(m_WebCam.maxfps));
    resetThrottle();
}

void WebCamera::onCheckDate() { m_WebCam.pathdate = outletCheckPath->isChecked(); }

void WebCamera::onPathChange() { CopyTitle(m_WebCam.path, sizeof m_WebCam.path, outletPath->text().toStdString()); }

void WebCamera::onPathRef()
{
    char path[kPanelPathBytes] = {};
    // A cancelled panel leaves both the setting and the field as they were.
    if (!SaveFilePanel("ScrenvoCam", path)) return;
    CopyTitle(m_WebCam.path, sizeof m_WebCam.path, path);
    outletPath->setText(QString::fromUtf8(path));
}

void WebCamera::onDeliverySetup()
{
    tagWebCamLinks& links = WebCamLinks();
    // Flips the shared delivery state rather than reading the check box, which setupDialog sets
    // from that same state.
    links.setDeliveryOn(!links.deliveryOn());
}

}  // namespace screnvo
