// The area overlay's controller.

#include "DesktopWindow.h"

#include <QApplication>
#include <QThread>

#include "DesktopWindowView.h"
#include "MainQueue.h"

namespace screnvo {

QRect OverlayFrame(const tagDisplayTableItem& entry, int32_t mainHeight)
{
    int32_t w = entry.width;
    int32_t h = entry.height;
    if (entry.hidpi) {
        w /= 2;
        h /= 2;
    }
    // The table keeps the lower-left corner with y upwards from the main
    // display's bottom; X counts from the top.
    return QRect(entry.x, mainHeight - entry.y - h, w, h);
}

DesktopWindow::DesktopWindow(DesktopWindowLinks links) : m_Links(std::move(links)) {}

DesktopWindow::~DesktopWindow()
{
    // The window belongs to the main thread; a controller dropped elsewhere
    // has closed it already (killWindow).
    delete m_Window.data();
}

DesktopWindowView* DesktopWindow::m_DesktopWindowView() const
{
    return m_Window ? m_Window->findChild<DesktopWindowView*>() : nullptr;
}

void DesktopWindow::createWindow(int32_t displayNo)
{
    killWindow1();
    m_DisplayNo = displayNo;
    tagDisplayTableItem entry{};
    if (m_Links.displayEntry && !m_Links.displayEntry(displayNo, entry)) entry = tagDisplayTableItem{};
    const int32_t mainHeight = m_Links.mainDisplayHeight ? m_Links.mainDisplayHeight() : 0;
    const QRect frame = OverlayFrame(entry, mainHeight);

    m_Translucent = m_Links.translucent && m_Links.translucent();
    auto* w = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                       Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint |
                                       Qt::WindowTransparentForInput);
    w->setObjectName(QStringLiteral("DesktopWindow"));
    w->setWindowTitle(QStringLiteral("DesktopWindow"));
    w->setAttribute(Qt::WA_ShowWithoutActivating);
    w->setAttribute(Qt::WA_DeleteOnClose);
    if (m_Translucent) {
        w->setAttribute(Qt::WA_TranslucentBackground);
        w->setAttribute(Qt::WA_NoSystemBackground);
    }
    auto* view = new DesktopWindowView(w);
    view->windowSoundOnly = m_Links.windowSoundOnly;
    view->onConfirm = [this] {
        if (m_Links.desktopWindow) m_Links.desktopWindow();
    };
    if (!m_Translucent && m_Links.stillPicture) {
        // The picture in root pixels: a HiDPI entry holds twice the points.
        const QRect root(frame.x(), frame.y(), entry.width, entry.height);
        view->setBackdrop(m_Links.stillPicture(root));
    }
    w->setGeometry(frame);
    view->setGeometry(0, 0, frame.width(), frame.height());
    m_Window = w;
    m_Level = kOverlayLevelAbove;
    w->show();
    w->raise();
    view->initStat();
}

void DesktopWindow::setSubArea(const double rect[4])
{
    m_Sub = QRectF(rect[0], rect[1], rect[2], rect[3]);
    m_SubWidth = m_Sub.width();
    if (DesktopWindowView* view = m_DesktopWindowView()) view->setSubRect(m_Sub);
    if (m_Window) {
        // Among ordinary windows, raised once over the window it marks, so
        // the dialogs above it stay reachable.
        m_Window->setWindowFlag(Qt::WindowStaysOnTopHint, false);
        m_Window->show();
        m_Window->raise();
    }
    m_Level = kOverlayLevelNormal;
}

void DesktopWindow::getSubRect(double rect[4]) const
{
    rect[0] = m_Sub.x();
    rect[1] = m_Sub.y();
    rect[2] = m_Sub.width();
    rect[3] = m_Sub.height();
}

void DesktopWindow::setRect(const double rect[4])
{
    if (DesktopWindowView* view = m_DesktopWindowView())
        view->setSelectRect(QRectF(rect[0], rect[1], rect[2], rect[3]));
}

void DesktopWindow::getSelectRect(double rect[4]) const
{
    QRectF r;
    // The window and its view belong to the main thread; a dialog thread
    // asks there.
    const auto read = [this, &r] {
        if (const DesktopWindowView* view = m_DesktopWindowView()) r = view->getSelectRect();
    };
    if (QThread::currentThread() == qApp->thread())
        read();
    else
        RunOnMainThreadAndWait(read);
    rect[0] = r.x();
    rect[1] = r.y();
    rect[2] = r.width();
    rect[3] = r.height();
}

void DesktopWindow::startSelect()
{
    if (DesktopWindowView* view = m_DesktopWindowView()) view->startSelect();
}

void DesktopWindow::startConfirm(const std::string& name)
{
    if (DesktopWindowView* view = m_DesktopWindowView()) view->startConfirm(name.c_str());
}

void DesktopWindow::killWindow()
{
    if (QThread::currentThread() == qApp->thread()) {
        killWindow1();
        return;
    }
    RunOnMainThreadAndWait([this] { killWindow1(); });
}

void DesktopWindow::killWindow1()
{
    if (m_Window) {
        m_Window->close();
        // Gone at once, not at the next event-loop turn: the caller waits
        // for the overlay to leave the screen.
        delete m_Window.data();
    }
    m_Sub = QRectF();
    m_SubWidth = 0;
    m_MyWindow = nullptr;
}

}  // namespace screnvo
