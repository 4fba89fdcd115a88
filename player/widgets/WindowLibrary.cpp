#include "WindowLibrary.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPointer>
#include <QThread>

#include "MainQueue.h"

namespace zemplayer {

namespace {

WindowLibrary* g_WindowLibrary = nullptr;
// The frame kept by ExeClose for the next opening; none while empty.
QRect g_SavedFrame;

bool OnMainThread() { return QThread::currentThread() == qApp->thread(); }

}  // namespace

WindowLibrary* WindowLibrary::Current() { return g_WindowLibrary; }
void WindowLibrary::ForgetSavedFrame() { g_SavedFrame = QRect(); }

WindowLibrary::WindowLibrary(QWidget* view, std::function<void(int, int)> layout)
    : QWidget(nullptr, Qt::Window), m_View(view), m_Layout(std::move(layout))
{
    setAttribute(Qt::WA_DeleteOnClose);
    g_WindowLibrary = this;
}

WindowLibrary::~WindowLibrary()
{
    qApp->removeEventFilter(this);
    if (g_WindowLibrary == this) g_WindowLibrary = nullptr;
}

void WindowLibrary::show(QWidget* parent)
{
    if (!OnMainThread()) {
        QPointer<WindowLibrary> self(this);
        QPointer<QWidget> p(parent);
        PostToMainThread([self, p] {
            if (self) self->show(p);
        });
        return;
    }
    m_ParentWindow = parent;
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (m_View) m_ViewHome = m_View->parentWidget();
    QWidget::show();
    if (!g_SavedFrame.isEmpty()) {
        setGeometry(g_SavedFrame);
        g_SavedFrame = QRect();
    } else if (parent) {
        // Its frame just under the main window's frame, as wide as it. The
        // window manager frames the new window only later, so a move() now
        // would place its content there: the main window's margins stand in
        // for its own (both get the same decoration).
        const QRect f = parent->frameGeometry();
        const QRect g = parent->geometry();
        setGeometry(g.x(), f.y() + f.height() + (g.y() - f.y()), g.width(), kFirstHeight);
    }
    Relayout();
    if (m_View) {
        m_View->show();
        m_View->setFocus();
    }
    // Any window resized: the view is laid out again.
    qApp->installEventFilter(this);
}

void WindowLibrary::Relayout()
{
    if (!m_View) return;
    if (m_View->parentWidget() != this) m_View->setParent(this);
    m_View->setGeometry(0, 0, width(), height());
    if (m_Layout) m_Layout(width(), height());
}

bool WindowLibrary::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())
        Relayout();
    return QWidget::eventFilter(watched, event);
}

void WindowLibrary::ExeClose()
{
    if (!OnMainThread()) {
        QPointer<WindowLibrary> self(this);
        PostToMainThread([self] {
            if (self) self->ExeClose();
        });
        return;
    }
    g_SavedFrame = geometry();
    close();
}

void WindowLibrary::closeEvent(QCloseEvent* event)
{
    qApp->removeEventFilter(this);
    if (m_View && m_View->parentWidget() == this) {
        m_View->hide();
        m_View->setParent(m_ViewHome);
    }
    if (g_WindowLibrary == this) g_WindowLibrary = nullptr;
    event->accept();
}

void WindowLibrary::setTitle(const char* utf8) { setWindowTitle(QString::fromUtf8(utf8 ? utf8 : "")); }

void WindowLibrary::Invalidate()
{
    if (m_View) m_View->update();
}

}  // namespace zemplayer
