#include "VideoView.h"

#include <GL/gl.h>

#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "BmpUtil.h"
#include "CFileObj.h"
#include "ControlView.h"
#include "FrameworkServices.h"
#include "IAppDelegate.h"
#include "IVideoFile.h"
#include "MainQueue.h"
#include "MyCGContext.h"
#include "PlayerConfig.h"
#include "StrUtil.h"
#include "ZEMPlayerJNI.h"

namespace {

constexpr int32_t kPicW = VideoView::kSoundPictureCX;
constexpr int32_t kPicH = VideoView::kSoundPictureCY;
constexpr uint32_t kSoundBackground = 0xFF000080;
constexpr int32_t kMaxTextWidth = 1350;  // pixels at triple size

size_t Words(int32_t cx, int32_t cy) { return static_cast<size_t>(cx) * static_cast<size_t>(cy); }

// Resizes a frame buffer only when the size changes.
void Reserve(std::unique_ptr<uint32_t[]>& buf, int32_t& bufCX, int32_t& bufCY, int32_t cx, int32_t cy)
{
    if (buf && bufCX == cx && bufCY == cy) return;
    buf = std::make_unique<uint32_t[]>(Words(cx, cy));
    bufCX = cx;
    bufCY = cy;
}

// Pixel (x, y) of the 640 x 360 work picture, y measured upwards from its
// bottom line.
uint32_t& PicAt(uint32_t* pic, int32_t x, int32_t y) { return pic[Words(kPicW, kPicH - 1 - y) + x]; }

void FillUp(uint32_t* pic, int32_t x0, int32_t y0, int32_t w, int32_t h, uint32_t color)
{
    for (int32_t y = y0; y < y0 + h; ++y) {
        if (y < 0 || y >= kPicH) continue;
        for (int32_t x = std::max(x0, 0); x < std::min(x0 + w, kPicW); ++x) PicAt(pic, x, y) = color;
    }
}

// Colour adjustment in row bands on the pixel library's worker pool: the
// adjustment is per pixel, so the bands give the same picture as one pass,
// and all four at 1080p fit a 30 fps frame. Code 230 of the pool's free
// command codes.
constexpr int32_t kCmdAdjustColor = 230;
constexpr int32_t kMinPooledRows = 64;

struct tagAdjustArgs {
    int32_t bOn, b, cOn, c, sOn, s, tOn, t;
};

void AdjustBand(tagYV12Cmd* cmd)
{
    const auto* a = static_cast<const tagAdjustArgs*>(cmd->table);
    uint32_t* rows = static_cast<uint32_t*>(cmd->dst) + Words(cmd->dstW, cmd->firstRow);
    CZEMPlayerJNI::AdjustColor(rows, cmd->dstW, cmd->lastRow - cmd->firstRow + 1, a->bOn, a->b, a->cOn, a->c, a->sOn,
                               a->s, a->tOn, a->t);
}

void AdjustColorBanded(uint32_t* pixels, int32_t cx, int32_t cy, const tagAdjustArgs& a)
{
    if (cy < kMinPooledRows) {
        CZEMPlayerJNI::AdjustColor(pixels, cx, cy, a.bOn, a.b, a.cOn, a.c, a.sOn, a.s, a.tOn, a.t);
        return;
    }
    CBmpUtil::YV12CommandRegister(kCmdAdjustColor, &AdjustBand);
    tagYV12Cmd args{};
    args.command = kCmdAdjustColor;
    args.dst = pixels;
    args.dstW = cx;
    args.dstH = cy;
    args.table = const_cast<tagAdjustArgs*>(&a);
    CBmpUtil::YV12RunBanded(args, cy);
}

bool HasOpenGL()
{
    QOpenGLContext probe;
    return probe.create();
}

}  // namespace

// The OpenGL surface of the view: one BGRA texture drawn as one quad into
// the viewport. It fills its VideoView and forwards input to it.
class VideoGLSurface : public QOpenGLWidget {
public:
    explicit VideoGLSurface(VideoView* view) : QOpenGLWidget(view), m_View(view)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    ~VideoGLSurface() override
    {
        if (!m_Ready) return;
        makeCurrent();
        glDeleteTextures(1, &m_Texture);
        doneCurrent();
    }

protected:
    void initializeGL() override
    {
        glEnable(GL_TEXTURE_2D);
        glGenTextures(1, &m_Texture);
        glBindTexture(GL_TEXTURE_2D, m_Texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        m_Ready = true;
    }

    void paintGL() override
    {
        const double dpr = devicePixelRatioF();
        const int32_t W = static_cast<int32_t>(width() * dpr);
        const int32_t H = static_cast<int32_t>(height() * dpr);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        std::lock_guard<std::recursive_mutex> lock(m_View->m_BufferMutex);
        const uint32_t* raw = m_View->m_RawData.get();
        if (!raw) {
            glViewport(0, 0, W, H);
            glClear(GL_COLOR_BUFFER_BIT);
            return;
        }
        const int32_t w = m_View->m_RawDataCX;
        const int32_t h = m_View->m_RawDataCY;
        const VideoView::Viewport vp = m_View->ApplyViewport(W, H);
        glViewport(0, 0, W, H);
        glClear(GL_COLOR_BUFFER_BIT);
        glViewport(vp.x, vp.y, vp.cx, vp.cy);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, w, h, 0, -1, 1);  // y runs downwards: the first row is at the top
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, m_Texture);
        if (m_View->TakeUpdateRawData() || w != m_TexW || h != m_TexH) {
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, raw);
            m_TexW = w;
            m_TexH = h;
        }
        glBegin(GL_QUADS);
        glTexCoord2f(0.0f, 0.0f);
        glVertex2f(0.0f, 0.0f);
        glTexCoord2f(0.0f, 1.0f);
        glVertex2f(0.0f, static_cast<float>(h));
        glTexCoord2f(1.0f, 1.0f);
        glVertex2f(static_cast<float>(w), static_cast<float>(h));
        glTexCoord2f(1.0f, 0.0f);
        glVertex2f(static_cast<float>(w), 0.0f);
        glEnd();
        glFlush();
    }

private:
    VideoView* m_View;
    GLuint m_Texture = 0;
    int32_t m_TexW = 0;
    int32_t m_TexH = 0;
    bool m_Ready = false;
};

VideoView::VideoView(QWidget* parent) : QWidget(parent)
{
    m_NoVideoEffectBuf = std::make_unique<uint32_t[]>(Words(kPicW, kPicH));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    if (HasOpenGL()) {
        m_GL = new VideoGLSurface(this);
        m_GL->setGeometry(rect());
    }
}

VideoView::~VideoView()
{
    // The surface reads the frame while it paints: it goes first.
    delete m_GL;
    m_GL = nullptr;
}

double VideoView::BackingRatio() const { return devicePixelRatioF(); }

// ---- frames ----

void VideoView::DrawRawData(const uint32_t* pixels, int32_t cx, int32_t cy, bool save)
{
    if (!pixels || cx <= 0 || cy <= 0) return;
    {
        std::lock_guard<std::recursive_mutex> lock(m_BufferMutex);
        if (save) {
            Reserve(m_LastRawData, m_LastRawDataCX, m_LastRawDataCY, cx, cy);
            if (m_LastRawData.get() != pixels) std::memcpy(m_LastRawData.get(), pixels, Words(cx, cy) * 4);
        }
        Reserve(m_RawData, m_RawDataCX, m_RawDataCY, cx, cy);
        std::memcpy(m_RawData.get(), pixels, Words(cx, cy) * 4);
        const tagPlayerConfig& cfg = g_PlayerConfig;
        if (cfg.m_BrightOn || cfg.m_ContrastOn || cfg.m_SaturationOn || cfg.m_TempOn) {
            const tagAdjustArgs adjust{static_cast<int32_t>(cfg.m_BrightOn),     cfg.m_Bright,
                                       static_cast<int32_t>(cfg.m_ContrastOn),   cfg.m_Contrast,
                                       static_cast<int32_t>(cfg.m_SaturationOn), cfg.m_Saturation,
                                       static_cast<int32_t>(cfg.m_TempOn),       cfg.m_Temp};
            AdjustColorBanded(m_RawData.get(), cx, cy, adjust);
        }
        if (g_VideoFile && g_VideoFile->IsAudioOnly() && cfg.m_AudioVideo) drawAudioVideo(m_RawData.get(), cx, cy);
        addControl(m_RawData.get(), cx, cy);
        addVolume(m_RawData.get(), cx, cy);
        m_UpdateRawData = true;
    }
    repaint();
}

bool VideoView::RedrawLastRawData()
{
    std::lock_guard<std::recursive_mutex> lock(m_BufferMutex);
    if (!m_LastRawData) return false;
    DrawRawData(m_LastRawData.get(), m_LastRawDataCX, m_LastRawDataCY, false);
    return true;
}

void VideoView::FreeRawData()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_BufferMutex);
        m_RawData.reset();
        m_LastRawData.reset();
        m_RawDataCX = m_RawDataCY = 0;
        m_LastRawDataCX = m_LastRawDataCY = 0;
        m_UpdateRawData = true;
    }
    repaint();
}

void VideoView::ClearRawData()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_BufferMutex);
        m_LastRawData.reset();
        m_LastRawDataCX = m_LastRawDataCY = 0;
        m_UpdateRawData = true;
    }
    repaint();
}

bool VideoView::TakeUpdateRawData()
{
    std::lock_guard<std::recursive_mutex> lock(m_BufferMutex);
    const bool update = m_UpdateRawData;
    m_UpdateRawData = false;
    return update;
}

void VideoView::repaint()
{
    PostToMainThread([view = QPointer<VideoView>(this)] {
        if (!view) return;
        view->update();
        if (view->m_GL) view->m_GL->update();
    });
}

void VideoView::addControl(uint32_t*, int32_t, int32_t) {}
void VideoView::addVolume(uint32_t*, int32_t, int32_t) {}

// ---- viewport and painting ----

VideoView::Viewport VideoView::ComputeViewport(int32_t w, int32_t h, int32_t viewW, int32_t viewH, int32_t ratio,
                                               int32_t aspect)
{
    Viewport vp;
    if (w <= 0 || h <= 0) return vp;
    if (aspect == 2)
        w = static_cast<int32_t>(h * 16.0 / 9.0);
    else if (aspect == 1)
        w = static_cast<int32_t>(h * 4.0 / 3.0);
    const float fx = static_cast<float>(viewW) / static_cast<float>(w);
    const float fy = static_cast<float>(viewH) / static_cast<float>(h);
    float sx = 1.0f;
    float sy = 1.0f;
    if (ratio == 0) {
        sx = sy = std::min(fx, fy);
    } else if (ratio == 1) {
        sx = fx;
        sy = fy;
    } else if (ratio == 2) {
        sx = sy = std::max(fx, fy);
    }
    vp.cx = static_cast<int32_t>(static_cast<float>(w) * sx);
    vp.cy = static_cast<int32_t>(static_cast<float>(h) * sy);
    vp.x = static_cast<int32_t>((viewW - vp.cx) * 0.5);
    vp.y = static_cast<int32_t>((viewH - vp.cy) * 0.5);
    return vp;
}

VideoView::Viewport VideoView::ApplyViewport(int32_t viewW, int32_t viewH)
{
    std::lock_guard<std::recursive_mutex> lock(m_BufferMutex);
    const Viewport vp = ComputeViewport(m_RawDataCX, m_RawDataCY, viewW, viewH, g_PlayerConfig.m_VideoRatio,
                                        g_PlayerConfig.m_VideoAspect);
    if (!(vp == m_CurViewPort)) {
        m_CurViewPort = vp;
        // The hidden pointer of full screen follows the picture: its
        // rectangle is set again with the cursor.
        unsetCursor();
    }
    return vp;
}

QImage VideoView::RenderImage(int32_t viewW, int32_t viewH)
{
    QImage out(viewW, viewH, QImage::Format_RGB32);
    out.fill(Qt::black);
    std::lock_guard<std::recursive_mutex> lock(m_BufferMutex);
    if (!m_RawData || viewW <= 0 || viewH <= 0) return out;
    const Viewport vp = ApplyViewport(viewW, viewH);
    // The texture ignores alpha (an RGB texture): so does this path.
    const QImage frame(reinterpret_cast<const uchar*>(m_RawData.get()), m_RawDataCX, m_RawDataCY, m_RawDataCX * 4,
                       QImage::Format_RGB32);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // Bottom-left origin of the viewport to Qt's top-left.
    p.drawImage(QRect(vp.x, viewH - vp.y - vp.cy, vp.cx, vp.cy), frame);
    m_UpdateRawData = false;
    return out;
}

void VideoView::paintEvent(QPaintEvent*)
{
    if (m_GL) return;  // the OpenGL child covers the view
    const double dpr = BackingRatio();
    const QImage image = RenderImage(static_cast<int32_t>(width() * dpr), static_cast<int32_t>(height() * dpr));
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QRectF(0, 0, width(), height()), image);
}

void VideoView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_GL) m_GL->setGeometry(rect());
}

// ---- the sound-only picture ----

void VideoView::SetAudioIcon(const uint32_t* pixels, int32_t cx, int32_t cy)
{
    std::lock_guard<std::recursive_mutex> lock(m_BufferMutex);
    m_AudioIcon.reset();
    m_AudioIconCX = m_AudioIconCY = 0;
    if (!pixels || cx <= 0 || cy <= 0) return;
    m_AudioIcon = std::make_unique<uint32_t[]>(Words(cx, cy));
    std::memcpy(m_AudioIcon.get(), pixels, Words(cx, cy) * 4);
    m_AudioIconCX = cx;
    m_AudioIconCY = cy;
}

bool VideoView::LoadAudioIcon()
{
    const std::string path = std::string(GetResourceFolder()) + "/PNG/audio.png";
    QImage image(QString::fromStdString(path));
    if (image.isNull()) return false;
    image = image.convertToFormat(QImage::Format_ARGB32)
                .scaled(image.width() / 4, image.height() / 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (image.isNull()) return false;
    std::unique_ptr<uint32_t[]> px = std::make_unique<uint32_t[]>(Words(image.width(), image.height()));
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(px.get() + Words(image.width(), y), image.constScanLine(y), Words(image.width(), 1) * 4);
    SetAudioIcon(px.get(), image.width(), image.height());
    return true;
}

std::unique_ptr<uint32_t[]> VideoView::MakeTextBitmap(const char* text, int32_t pointSize, int32_t* cx, int32_t* cy,
                                                      std::string* shownText)
{
    *cx = *cy = 0;
    const std::string given = text ? text : "";
    tagMyCGContextFont* font = CreateMyCGContextFont(3 * pointSize, false);
    std::unique_ptr<uint32_t[]> probeBits = std::make_unique<uint32_t[]>(Words(2700, 6 * pointSize));
    tagMyCGContextRef* probe = CreateMyCGContext(2700, 6 * pointSize, probeBits.get());
    SelectMyCGContextFont(probe, font);
    int w = 0;
    int h = 0;
    const auto measure = [&](const std::string& s) {
        GetMyCGContextTextSize(probe, s.c_str(), &w, &h);
        h = static_cast<int>(h * 1.1);
    };
    // The measurement sees at most 1023 bytes of the text.
    std::string shown = given.substr(0, 1023);
    measure(shown);
    std::string buf(given.size() + 2, '\0');
    for (int n = static_cast<int>(given.size()) - 2; w > kMaxTextWidth && n >= 0; --n) {
        StrSubCopyUTF8(given.c_str(), 0, n, buf.data());
        shown = std::string(buf.c_str()) + "...";
        measure(shown);
    }
    DeleteMyCGContext(probe);
    if (shownText) *shownText = shown;

    std::unique_ptr<uint32_t[]> result;
    if (w > 0 && h > 0) {
        std::unique_ptr<uint32_t[]> big = std::make_unique<uint32_t[]>(Words(w, h));
        tagMyCGContextRef* ctx = CreateMyCGContext(w, h, big.get());
        SelectMyCGContextFont(ctx, font);
        FillMyCGContextRect(ctx, 0, 0, w, h, kSoundBackground);
        SetMyCGContextTextColor(ctx, 0xFFFFFFFF);
        DrawMyCGContextText(ctx, 0, 6 * pointSize / 5, shown.c_str());
        DeleteMyCGContext(ctx);
        const int32_t sw = w / 3;
        const int32_t sh = h / 3;
        if (sw > 0 && sh > 0) {
            std::unique_ptr<uint32_t[]> small = std::make_unique<uint32_t[]>(Words(sw, sh));
            CBmpUtil::Raw_Stretch(big.get(), w, h, small.get(), sw, sh);
            // Bottom-up: the first row is the bottom line of the text.
            result = std::make_unique<uint32_t[]>(Words(sw, sh));
            for (int32_t y = 0; y < sh; ++y)
                std::memcpy(result.get() + Words(sw, y), small.get() + Words(sw, sh - 1 - y), Words(sw, 1) * 4);
            *cx = sw;
            *cy = sh;
        }
    }
    DeleteMyCGContextFont(font);
    return result;
}

void VideoView::DrawTitleBmp(uint32_t* pixels, int32_t cx, int32_t cy, bool reverse)
{
    const char* path = (g_AppDelegate && g_AppDelegate->m_FileObj) ? g_AppDelegate->m_FileObj->GetPath() : nullptr;
    const char* name = path ? path : "";
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    if (!m_TitleBmpRawData || std::strncmp(name, m_LastTitleStr, sizeof m_LastTitleStr - 1) != 0) {
        std::snprintf(m_LastTitleStr, sizeof m_LastTitleStr, "%s", name);
        m_TitleBmpRawData = MakeTextBitmap(m_LastTitleStr, 24, &m_TitleBmpCX, &m_TitleBmpCY);
    }
    if (!m_TitleBmpRawData) return;
    if (reverse)
        CBmpUtil::Raw_DrawMem32R(m_TitleBmpRawData.get(), m_TitleBmpCX, m_TitleBmpCY, 150, cy - 60, pixels, cx, cy);
    else
        CBmpUtil::Raw_DrawMem32(m_TitleBmpRawData.get(), m_TitleBmpCX, m_TitleBmpCY, 150, cy - 60, pixels, cx, cy);
}

void VideoView::DrawTimeBmp(uint32_t* pixels, int32_t cx, int32_t cy, bool reverse)
{
    ControlView* bar = m_ControlView;
    if (!bar && g_AppDelegate) bar = dynamic_cast<ControlView*>(g_AppDelegate->ControlView());
    char text[1024] = {};
    ControlView::FormatTimeText(bar ? bar->GetCurPos() : 0.0, bar ? bar->GetAllLen() : 0.0, text, sizeof text);
    if (!m_TimeBmpRawData || std::strcmp(text, m_LastTimeStr) != 0) {
        std::snprintf(m_LastTimeStr, sizeof m_LastTimeStr, "%s", text);
        m_TimeBmpRawData = MakeTextBitmap(m_LastTimeStr, 32, &m_TimeBmpCX, &m_TimeBmpCY);
    }
    if (!m_TimeBmpRawData) return;
    if (reverse)
        CBmpUtil::Raw_DrawMem32R(m_TimeBmpRawData.get(), m_TimeBmpCX, m_TimeBmpCY, 200, 250, pixels, cx, cy);
    else
        CBmpUtil::Raw_DrawMem32(m_TimeBmpRawData.get(), m_TimeBmpCX, m_TimeBmpCY, 200, 250, pixels, cx, cy);
}

void VideoView::DrawSpectrumPanel(uint32_t* pic, int32_t x0, int channel)
{
    constexpr int32_t y0 = 20;
    constexpr int32_t c = (250 - 10) / CSoundSpectrum::kBands;  // column width 7
    constexpr int32_t g = static_cast<int32_t>(0.2 * c);        // gap 1
    constexpr int32_t inner = g + CSoundSpectrum::kBands * c;
    FillUp(pic, x0, y0, inner + 10, 200, 0xFF000000);
    if (c - 2 * g > 0) {
        for (int i = 0; i < CSoundSpectrum::kBands; ++i) {
            const int32_t len = std::clamp(static_cast<int32_t>(m_Spectrum.Band(channel, i) * 190), 1, 190);
            FillUp(pic, x0 + g + 5 + i * c, y0 + 5, c - 2 * g, len, 0xFF00FF00);
        }
    }
    constexpr uint32_t frame = 0xFFC0C0C0;
    for (int32_t y : {y0, y0 + 1, y0 + 199, y0 + 200}) FillUp(pic, x0, y, inner + 12, 1, frame);
    for (int32_t x : {x0, x0 + 1, x0 + inner + 10, x0 + inner + 11}) FillUp(pic, x, y0, 1, 200, frame);
}

void VideoView::drawAudioVideo(uint32_t* pixels, int32_t cx, int32_t cy)
{
    const bool direct = cx == kPicW && cy == kPicH;
    uint32_t* pic = direct ? pixels : m_NoVideoEffectBuf.get();
    std::fill(pic, pic + Words(kPicW, kPicH), kSoundBackground);
    if (m_AudioIcon)
        CBmpUtil::Raw_DrawMem32(m_AudioIcon.get(), m_AudioIconCX, m_AudioIconCY, 10, 10, pic, kPicW, kPicH);
    DrawTitleBmp(pic, kPicW, kPicH, true);
    DrawTimeBmp(pic, kPicW, kPicH, true);
    if (m_Spectrum.HasBands()) {
        DrawSpectrumPanel(pic, 55, 0);
        DrawSpectrumPanel(pic, 345, 1);
    }
    if (!direct) CBmpUtil::Raw_Stretch(pic, kPicW, kPicH, pixels, cx, cy);
}

void VideoView::UpdateSpectrum(int32_t channels, const int16_t* pcm, int32_t bytes)
{
    m_Spectrum.Update(channels, pcm, bytes);
}
