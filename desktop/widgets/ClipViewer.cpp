#include "ClipViewer.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "ClipPng.h"
#include "DesktopFrame.h"
#include "DlgInputRatio.h"
#include "DlgMessage.h"
#include "FilePanels.h"
#include "ImageHelpers.h"
#include "MainQueue.h"
#include "MyModalDialog.h"
#include "ScrenvoState.h"
#include "ServerGlue.h"

namespace screnvo {

namespace {

constexpr int kClipChannel = 3;
constexpr int kPollMs = 100;

// The first local file of a drop; empty when it carries none.
QString DroppedFile(const QMimeData* mime)
{
    if (!mime || !mime->hasUrls()) return {};
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) return url.toLocalFile();
    return {};
}

void AcceptFileDrag(QDropEvent* e)
{
    if (!DroppedFile(e->mimeData()).isEmpty()) e->acceptProposedAction();
}

void DropFile(ClipViewer& viewer, QDropEvent* e)
{
    const QString path = DroppedFile(e->mimeData());
    if (path.isEmpty()) return;
    e->acceptProposedAction();
    viewer.setToClip(path);
    viewer.activateWindow();
}

const QString& PngFormat()
{
    static const QString png = QStringLiteral("image/png");
    return png;
}

// A picture as the viewer keeps it: ARGB32 colour words, rows exactly w
// words apart (as the stretch reads them); null when it cannot be.
QImage ViewerPicture(QImage image)
{
    image = std::move(image).convertToFormat(QImage::Format_ARGB32);
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return {};
    return image;
}

// PNG data as a picture: the common plain form straight into the viewer's
// colour words, any other through Qt's reader. A `spare` picture of the
// same size that nothing else holds takes the pixels: a new one would cost
// the first touch of every page of its memory, a third of the decode for a
// large picture.
QImage DecodePng(const QByteArray& png, QImage spare = {})
{
    QImage image;
    const ClipPngResult rc = DecodeClipPng(reinterpret_cast<const uint8_t*>(png.constData()), size_t(png.size()),
                                           [&image, &spare](int32_t w, int32_t h) -> uint32_t* {
                                               if (spare.size() == QSize(w, h) &&
                                                   spare.format() == QImage::Format_ARGB32 && spare.isDetached())
                                                   image = std::move(spare);
                                               else
                                                   image = QImage(w, h, QImage::Format_ARGB32);
                                               return image.isNull() ? nullptr
                                                                     : reinterpret_cast<uint32_t*>(image.bits());
                                           });
    if (rc == ClipPngResult::Decoded) return image;
    return QImage::fromData(png, "PNG");
}

// The clipboard's picture. PNG, the format X programs offer first, is
// fetched and decoded once; Qt's general image conversion fetches and
// converts again, which doubles the time for a large picture.
QImage ClipboardImage(const QMimeData& mime)
{
    if (mime.hasFormat(PngFormat())) {
        QImage image = DecodePng(mime.data(PngFormat()));
        if (!image.isNull()) return image;
    }
    return qvariant_cast<QImage>(mime.imageData());
}

const uint32_t* Words(const QImage& image) { return reinterpret_cast<const uint32_t*>(image.constBits()); }

void ShowViewerMessage(QWidget* window, const char* text)
{
    ShowMessageBox(window, text, 1, IsModalDialogStyle(g_Screnvo.Basic.WindowBkType));
}

}  // namespace

// ---- ClipPictureWorker ----

// What a picture decoded ahead was stretched for.
struct ClipDrawParams {
    int32_t mode = 0;
    float ratio = 1.0f;
    int32_t viewW = 0;
    int32_t viewH = 0;
    bool operator==(const ClipDrawParams&) const = default;
};

struct ClipDecoded {
    int64_t change = -1;
    QImage image;  // null: the data was no picture
    ClipDrawParams params;
    bool scaled = false;  // `shown` and `pixels` hold the stretched picture
    ClipShown shown;
    std::vector<uint32_t> pixels;
};

// One thread decoding the clipboard's PNG data and stretching the picture
// for the view. At most one request waits (a newer one replaces it) and one
// result is kept, so a clipboard changing quickly costs no more memory than
// two pictures.
class ClipPictureWorker {
public:
    // `arrived` runs on the worker thread after each result; it only
    // queues. Throws std::system_error when the thread cannot start.
    explicit ClipPictureWorker(std::function<void()> arrived) : m_Arrived(std::move(arrived))
    {
        m_Thread = std::thread([this] { run(); });
    }
    ~ClipPictureWorker()
    {
        {
            std::lock_guard<std::mutex> l(m_Lock);
            m_End = true;
        }
        m_Wake.notify_all();
        m_Done.notify_all();
        m_Thread.join();
    }

    void request(int64_t change, QByteArray png, const ClipDrawParams& params)
    {
        {
            std::lock_guard<std::mutex> l(m_Lock);
            m_Request = Request{change, std::move(png), params};
        }
        m_Wake.notify_all();
    }
    // `change` was asked for and its result is waiting, being made or not
    // yet started.
    bool has(int64_t change) const
    {
        std::lock_guard<std::mutex> l(m_Lock);
        return (m_Request && m_Request->change == change) || m_Busy == change ||
               (m_Result && m_Result->change == change);
    }
    // The result for `change`; with `wait`, waits while it is being made.
    // A result for an earlier change is thrown away: changes only grow.
    std::optional<ClipDecoded> take(int64_t change, bool wait)
    {
        std::unique_lock<std::mutex> l(m_Lock);
        if (wait)
            m_Done.wait(l, [&] { return m_End || (m_Busy != change && !(m_Request && m_Request->change == change)); });
        std::optional<ClipDecoded> out;
        if (m_Result && m_Result->change <= change) {
            if (m_Result->change == change) out = std::move(m_Result);
            m_Result.reset();
        }
        return out;
    }
    // A picture the viewer let go of, its memory for the next of its size.
    // Kept only when nothing else holds it.
    void recycle(QImage old)
    {
        if (old.isNull() || !old.isDetached()) return;
        std::lock_guard<std::mutex> l(m_Lock);
        m_Spare = std::move(old);
    }
    // Forgets every request and result (the window closed).
    void drop()
    {
        std::lock_guard<std::mutex> l(m_Lock);
        m_Request.reset();
        m_Result.reset();
        m_Spare = QImage();
        m_Busy = -1;
        m_Done.notify_all();
    }

private:
    struct Request {
        int64_t change;
        QByteArray png;
        ClipDrawParams params;
    };

    ClipDecoded Decode(const Request& r)
    {
        ClipDecoded d;
        d.change = r.change;
        d.params = r.params;
        QImage spare;
        {
            std::lock_guard<std::mutex> l(m_Lock);
            spare.swap(m_Spare);
        }
        QImage image = ViewerPicture(DecodePng(r.png, std::move(spare)));
        if (image.isNull()) return d;
        d.scaled = ClipScalePicture(Words(image), image.width(), image.height(), r.params.mode, r.params.ratio,
                                    r.params.viewW, r.params.viewH, d.shown, d.pixels);
        d.image = std::move(image);
        return d;
    }

    void run()
    {
        for (;;) {
            std::optional<Request> r;
            {
                std::unique_lock<std::mutex> l(m_Lock);
                m_Wake.wait(l, [this] { return m_End || m_Request; });
                if (m_End) return;
                r.swap(m_Request);
                m_Busy = r->change;
            }
            ClipDecoded d = Decode(*r);
            {
                std::lock_guard<std::mutex> l(m_Lock);
                // Dropped meanwhile: nobody wants it.
                if (m_Busy != r->change) continue;
                m_Busy = -1;
                m_Result = std::move(d);
            }
            m_Done.notify_all();
            m_Arrived();
        }
    }

    const std::function<void()> m_Arrived;
    mutable std::mutex m_Lock;       // guards the members below, not the thread
    std::condition_variable m_Wake;  // a request or the end
    std::condition_variable m_Done;  // a result (or a drop) came
    std::optional<Request> m_Request;
    int64_t m_Busy = -1;  // the change being decoded
    std::optional<ClipDecoded> m_Result;
    QImage m_Spare;  // see recycle()
    bool m_End = false;
    std::thread m_Thread;  // last: started once the members above exist
};

// ---- NSMyImageView ----

NSMyImageView::NSMyImageView(ClipViewer& viewer, const QImage& image)
    : QWidget(nullptr), m_Viewer(viewer), m_Picture(image)
{
    setAcceptDrops(true);
    setFixedSize(image.size());
}

void NSMyImageView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawImage(0, 0, m_Picture);
    ++m_Paints;
}

void NSMyImageView::dragEnterEvent(QDragEnterEvent* e) { AcceptFileDrag(e); }

void NSMyImageView::dragMoveEvent(QDragMoveEvent* e) { AcceptFileDrag(e); }

void NSMyImageView::dropEvent(QDropEvent* e) { DropFile(m_Viewer, e); }

// ---- ClipViewerView ----

ClipViewerView::ClipViewerView(ClipViewer& viewer, QWidget* parent) : QScrollArea(parent), m_Viewer(viewer)
{
    setFrameShape(QFrame::NoFrame);
    // A picture smaller than the view is centred.
    setAlignment(Qt::AlignCenter);
    setWidgetResizable(false);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

QMenu* ClipViewerView::makeMenu()
{
    auto* menu = new QMenu(QStringLiteral("Contextual Menu"), this);
    auto add = [&](const char* title, void (ClipViewerView::*fn)(), int checked) {
        QAction* a = menu->addAction(QString::fromUtf8(title));
        if (checked >= 0) {
            a->setCheckable(true);
            a->setChecked(checked != 0);
        }
        QObject::connect(a, &QAction::triggered, this, [this, fn] { (this->*fn)(); });
    };
    add("フルスクリーン", &ClipViewerView::onMenuFullScreen, m_Viewer.isFullScreen() ? 1 : 0);
    menu->addSeparator();
    if (m_Viewer.haveImage()) {
        add("画像ファイルに出力", &ClipViewerView::onMenuOutToFile, -1);
        menu->addSeparator();
        add("現在の表示を消去", &ClipViewerView::onMenuClear, -1);
        menu->addSeparator();
    }
    add("自動更新", &ClipViewerView::onMenuAutoUpdate, g_Screnvo.ClipViewer.AutoUpdate ? 1 : 0);
    menu->addSeparator();
    add("画像を配信", &ClipViewerView::onMenuDelivery, g_Screnvo.Basic.DeliveryClip ? 1 : 0);
    menu->addSeparator();
    const int32_t mode = ClipValidMode(g_Screnvo.ClipViewer.DispMode);
    add("ウインドウに合わせる", &ClipViewerView::onMenuFitWindow, mode == kClipFitWindow);
    add("幅に合わせる", &ClipViewerView::onMenuFitWidth, mode == kClipFitWidth);
    add("高さに合わせる", &ClipViewerView::onMenuFitHeight, mode == kClipFitHeight);
    add("等倍表示", &ClipViewerView::onMenuRealRatio, mode == kClipRealSize);
    add("表示倍率指定", &ClipViewerView::onMenuFitRatio, mode == kClipRatio);
    return menu;
}

void ClipViewerView::contextMenuEvent(QContextMenuEvent* e)
{
    QMenu* menu = makeMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
}

void ClipViewerView::onMenuFullScreen() { m_Viewer.toggleFullScreen(); }

void ClipViewerView::onMenuOutToFile() { m_Viewer.outToFile(); }

void ClipViewerView::onMenuClear() { m_Viewer.clearClip(); }

void ClipViewerView::onMenuAutoUpdate() { g_Screnvo.ClipViewer.AutoUpdate = g_Screnvo.ClipViewer.AutoUpdate ? 0 : 1; }

void ClipViewerView::onMenuDelivery()
{
    if (!g_Screnvo.Basic.DeliveryClip) {
        g_Screnvo.Basic.DeliveryClip = 1;
        m_Viewer.deliveryClip();
    } else {
        g_Screnvo.Basic.DeliveryClip = 0;
        m_Viewer.clearDelivery();
    }
}

void ClipViewerView::onMenuFitWindow() { m_Viewer.setDispMode(kClipFitWindow); }

void ClipViewerView::onMenuFitWidth() { m_Viewer.setDispMode(kClipFitWidth); }

void ClipViewerView::onMenuFitHeight() { m_Viewer.setDispMode(kClipFitHeight); }

void ClipViewerView::onMenuRealRatio() { m_Viewer.setDispMode(kClipRealSize); }

void ClipViewerView::onMenuDelClip() { m_Viewer.delClip(); }

void ClipViewerView::onMenuFitRatio()
{
    if (m_DialogRunning) return;
    m_DialogRunning = true;
    QPointer<ClipViewerView> self(this);
    QPointer<QWidget> window(&m_Viewer);
    const bool modal = IsModalDialogStyle(g_Screnvo.Basic.WindowBkType);
    const bool started = StartDlgThread([self, window, modal] {
        auto dlg = std::make_shared<DlgInputRatio>();
        const int64_t rc = dlg->doDialog(window.data(), modal);
        const float ratio = dlg->m_SelectedRatio;
        PostToMainThread([self, rc, ratio] {
            if (!self) return;
            self->m_DialogRunning = false;
            if (rc == 1) self->m_Viewer.setDispRatio(ratio);
            self->m_Viewer.raise();
        });
    });
    if (!started) m_DialogRunning = false;
}

void ClipViewerView::fitWindowToPicture()
{
    NSMyImageView* view = m_Viewer.imageView();
    if (!view) return;
    const int dw = viewport()->width() - view->width();
    const int dh = viewport()->height() - view->height();
    if (dw <= 0 && dh <= 0) return;
    m_Viewer.resize(m_Viewer.width() - std::max(dw, 0), m_Viewer.height() - std::max(dh, 0));
}

void ClipViewerView::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (ClipValidMode(g_Screnvo.ClipViewer.DispMode) == kClipFitWindow) fitWindowToPicture();
    e->accept();
}

void ClipViewerView::dragEnterEvent(QDragEnterEvent* e) { AcceptFileDrag(e); }

void ClipViewerView::dragMoveEvent(QDragMoveEvent* e) { AcceptFileDrag(e); }

void ClipViewerView::dropEvent(QDropEvent* e) { DropFile(m_Viewer, e); }

// ---- ClipViewer ----

ClipViewer::ClipViewer(ClipViewerLinks links) : QWidget(nullptr), m_Links(std::move(links))
{
    setWindowTitle(QStringLiteral("画像クリップビューア"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAcceptDrops(true);
    if (!m_Links.putFrame) m_Links.putFrame = DeliveryServer_PutFrame;
    m_ClipView = new ClipViewerView(*this, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_ClipView);
    resize(kClipViewerDefaultWidth, kClipViewerDefaultHeight);
    m_Timer.setInterval(kPollMs);
    QObject::connect(&m_Timer, &QTimer::timeout, this, [this] { onTimer(); });
    // The thread ends in the destructor, before this window goes; a call it
    // queued and the window did not run yet goes with the window.
    try {
        m_Worker = std::make_unique<ClipPictureWorker>([this] {
            QMetaObject::invokeMethod(
                this, [this] { onDecoded(); }, Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        m_Worker.reset();
    }
    if (QClipboard* clip = QGuiApplication::clipboard())
        QObject::connect(clip, &QClipboard::dataChanged, this, [this] {
            ++m_ChangeCount;
            // Out of Qt's clipboard event handling before fetching.
            if (m_Worker && !m_FetchQueued) {
                m_FetchQueued = true;
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        m_FetchQueued = false;
                        fetchAhead();
                    },
                    Qt::QueuedConnection);
            }
        });
}

// The worker's thread ends before the window it reports to.
ClipViewer::~ClipViewer() { m_Worker.reset(); }

NSMyImageView* ClipViewer::imageView() const { return dynamic_cast<NSMyImageView*>(m_ClipView->widget()); }

bool ClipViewer::show(bool on)
{
    if (!on) {
        if (isVisible()) close();
        return true;
    }
    if (!m_InitEnd) windowDidLoad();
    QWidget::show();
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
    g_Screnvo.Basic.ClipViewer = 1;
    if (m_Links.updateMenu) m_Links.updateMenu();
    m_Timer.start();
    updateClip();
    return true;
}

void ClipViewer::windowDidLoad()
{
    m_Image = QImage();
    m_DrawSize = QSize();
    m_LastChangeCount = -1;
    m_RawDataBuf.clear();
    if (g_Screnvo.Basic.ClipViewerW != 0) {
        setGeometry(DesktopFrameToQt(g_Screnvo.Basic.ClipViewerX, g_Screnvo.Basic.ClipViewerY,
                                     std::max<int32_t>(g_Screnvo.Basic.ClipViewerW, 1),
                                     std::max<int32_t>(g_Screnvo.Basic.ClipViewerH, 1), MainScreenGeometry()));
    } else {
        const QRect main = MainScreenGeometry();
        move(main.x() + (main.width() - width()) / 2, main.y() + (main.height() - height()) / 2);
        g_Screnvo.Basic.ClipViewerF = 0;
    }
    m_InitEnd = true;
}

void ClipViewer::storeFrame()
{
    QtToDesktopFrame(geometry(), MainScreenGeometry(), g_Screnvo.Basic.ClipViewerX, g_Screnvo.Basic.ClipViewerY,
                     g_Screnvo.Basic.ClipViewerW, g_Screnvo.Basic.ClipViewerH);
}

void ClipViewer::setClipViewerPos()
{
    if (g_Screnvo.Basic.ClipViewerF) return;
    storeFrame();
    if (m_Links.saveConfig) m_Links.saveConfig();
}

void ClipViewer::toggleFullScreen()
{
    if (!isFullScreen()) {
        setClipViewerPos();
        showFullScreen();
    } else {
        showNormal();
    }
}

void ClipViewer::windowWillClose()
{
    // A full-screen frame is not the one to come back to.
    if (!isFullScreen()) storeFrame();
    g_Screnvo.Basic.ClipViewer = 0;
    putFrame(nullptr, 0, 0);
    if (m_Links.updateMenu) m_Links.updateMenu();
    m_Timer.stop();
    if (m_Worker) m_Worker->drop();
}

void ClipViewer::closeEvent(QCloseEvent* e)
{
    if (m_ClipView->dialogRunning()) {
        e->ignore();
        return;
    }
    m_Closing = true;
    windowWillClose();
    e->accept();
    m_Closing = false;
}

void ClipViewer::changeEvent(QEvent* e)
{
    // Full screen is followed whichever way it changes, dialogs or not.
    if (e->type() == QEvent::WindowStateChange && !m_Closing && m_InitEnd)
        g_Screnvo.Basic.ClipViewerF = isFullScreen() ? 1 : 0;
    QWidget::changeEvent(e);
}

void ClipViewer::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    screenResize();
}

void ClipViewer::screenResize()
{
    if (ClipValidMode(g_Screnvo.ClipViewer.DispMode) == kClipRealSize) return;
    if (size() == m_DrawSize) return;
    m_DrawSize = size();
    drawClip();
}

void ClipViewer::onTimer()
{
    if (g_Screnvo.ClipViewer.AutoUpdate) readClip(false);
}

void ClipViewer::putFrame(const uint32_t* pixels, int w, int h) { m_Links.putFrame(kClipChannel, pixels, w, h); }

void ClipViewer::clearDelivery() { putFrame(nullptr, 0, 0); }

void ClipViewer::updateClip() { readClip(true); }

void ClipViewer::fetchAhead()
{
    if (!m_Worker || !m_Timer.isActive() || !g_Screnvo.ClipViewer.AutoUpdate || m_ChangeCount == m_LastChangeCount ||
        m_Worker->has(m_ChangeCount))
        return;
    QClipboard* clip = QGuiApplication::clipboard();
    // Our own picture is in memory already: nothing to transfer.
    if (!clip || clip->ownsClipboard()) return;
    const QMimeData* mime = clip->mimeData();
    if (!mime || !mime->hasImage() || !mime->hasFormat(PngFormat())) return;
    QByteArray png = mime->data(PngFormat());
    if (png.isEmpty()) return;
    const QSize view = m_ClipView->size();
    m_Worker->request(m_ChangeCount, std::move(png),
                      ClipDrawParams{g_Screnvo.ClipViewer.DispMode, g_Screnvo.ClipViewer.DispRatio, view.width(),
                                     view.height()});
}

void ClipViewer::readClip(bool wait)
{
    if (m_ChangeCount == m_LastChangeCount) return;
    m_LastChangeCount = m_ChangeCount;
    if (m_Worker && m_Worker->has(m_LastChangeCount)) {
        if (std::optional<ClipDecoded> d = m_Worker->take(m_LastChangeCount, wait)) showDecoded(*d);
        return;
    }
    readInPlace();
}

void ClipViewer::readInPlace()
{
    QClipboard* clip = QGuiApplication::clipboard();
    const QMimeData* mime = clip ? clip->mimeData() : nullptr;
    if (!mime || !mime->hasImage()) return;
    // A picture that cannot be decoded or converted leaves the shown one.
    QImage image = ViewerPicture(ClipboardImage(*mime));
    if (image.isNull()) return;
    setPicture(std::move(image));
    deliveryClip();
    drawClip();
}

void ClipViewer::onDecoded()
{
    // A picture the poll has not asked for yet waits for it.
    if (!m_Worker) return;
    if (std::optional<ClipDecoded> d = m_Worker->take(m_LastChangeCount, false)) showDecoded(*d);
}

void ClipViewer::showDecoded(ClipDecoded& d)
{
    if (d.image.isNull()) {
        // Not a PNG after all: the other formats, as a read in place tries
        // them, unless the clipboard has moved on (the poll reads that).
        if (d.change == m_ChangeCount) readInPlace();
        return;
    }
    ++m_DecodedAhead;
    setPicture(std::move(d.image));
    deliveryClip();
    if (!m_InitEnd) return;
    const QSize view = m_ClipView->size();
    if (d.scaled && d.params == ClipDrawParams{g_Screnvo.ClipViewer.DispMode, g_Screnvo.ClipViewer.DispRatio,
                                               view.width(), view.height()})
        showScaled(d.shown, d.pixels);
    else
        drawClip();
}

void ClipViewer::setPicture(QImage image)
{
    std::swap(m_Image, image);
    if (m_Worker) m_Worker->recycle(std::move(image));
}

void ClipViewer::deliveryClip()
{
    if (m_Image.isNull() || !g_Screnvo.Basic.DeliveryClip) return;
    int w = 0, h = 0;
    uint32_t* pixels = GetNSImageRGBA(m_Image, &w, &h);
    if (!pixels) return;
    putFrame(pixels, w, h);
    free(pixels);
}

void ClipViewer::drawClip()
{
    if (!m_InitEnd || m_Image.isNull()) return;
    const QSize view = m_ClipView->size();
    ClipShown shown;
    std::vector<uint32_t> pixels;
    // Without memory for the stretched picture the view stays as it was.
    if (!ClipScalePicture(Words(m_Image), m_Image.width(), m_Image.height(), g_Screnvo.ClipViewer.DispMode,
                          g_Screnvo.ClipViewer.DispRatio, view.width(), view.height(), shown, pixels))
        return;
    showScaled(shown, pixels);
}

void ClipViewer::showScaled(const ClipShown& shown, std::vector<uint32_t>& pixels)
{
    if (shown.w <= 0 || shown.h <= 0) {
        // Nothing to show at this size; the picture is kept for the next.
        delete m_ClipView->takeWidget();
        m_RawDataBuf.clear();
        return;
    }
    // The view's image reads the buffer, so the old view goes before the
    // old buffer.
    const QImage scaled(reinterpret_cast<const uchar*>(pixels.data()), shown.w, shown.h, shown.w * 4,
                        QImage::Format_ARGB32);
    setScrollBarH(shown.horizontalBar);
    setScrollBarV(shown.verticalBar);
    auto* imageView = new NSMyImageView(*this, scaled);
    m_ClipView->setWidget(imageView);
    m_RawDataBuf.swap(pixels);
}

void ClipViewer::setScrollBarH(bool on)
{
    m_ClipView->setHorizontalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void ClipViewer::setScrollBarV(bool on)
{
    m_ClipView->setVerticalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void ClipViewer::setDispMode(int32_t mode)
{
    g_Screnvo.ClipViewer.DispMode = mode;
    drawClip();
}

void ClipViewer::setDispRatio(float ratio)
{
    g_Screnvo.ClipViewer.DispMode = kClipRatio;
    g_Screnvo.ClipViewer.DispRatio = ratio;
    drawClip();
}

bool ClipViewer::haveClip() const
{
    QClipboard* clip = QGuiApplication::clipboard();
    const QMimeData* mime = clip ? clip->mimeData() : nullptr;
    return mime && mime->hasImage();
}

bool ClipViewer::setToClip(const QString& path)
{
    int w = 0, h = 0;
    uint32_t* pixels = LoadImageFileRGBA(path.toUtf8().constData(), &w, &h);
    if (!pixels) {
        ShowViewerMessage(this, "ドロップされたファイルは利用できません");
        return false;
    }
    if (QClipboard* clip = QGuiApplication::clipboard()) clip->clear();
    CopyImageToPasteboard(pixels, w, h);
    free(pixels);
    updateClip();
    return true;
}

void ClipViewer::delClip()
{
    if (QClipboard* clip = QGuiApplication::clipboard()) clip->clear();
    updateClip();
}

void ClipViewer::clearClip()
{
    if (g_Screnvo.Basic.DeliveryClip) putFrame(nullptr, 0, 0);
    setPicture(QImage());
    delete m_ClipView->takeWidget();
    m_RawDataBuf.clear();
    m_ClipView->viewport()->update();
}

void ClipViewer::outToFile()
{
    if (m_Image.isNull()) return;
    char path[512] = {};
    if (!SaveFilePanel("ScrenvoClip.png", path)) return;
    // The picture as it came, not the scaled one, with its alpha.
    if (!m_Image.save(QString::fromUtf8(path), "PNG")) ShowViewerMessage(this, "画像ファイルに出力できませんでした");
}

}  // namespace screnvo
