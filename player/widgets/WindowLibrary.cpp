#include "WindowLibrary.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPointer>
#include <QThread>

#include "MainQueue.h"
#include "PlayerState.h"

namespace zemplayer {

namespace {

bool OnMainThread() { return QThread::currentThread() == qApp->thread(); }

// The frame kept by ExeClose for the next opening; none while empty.
QRect SavedFrame()
{
    const int* f = PlayerState().m_LibraryWindowFrame;
    return QRect(f[0], f[1], f[2], f[3]);
}

void SetSavedFrame(const QRect& frame)
{
    int* f = PlayerState().m_LibraryWindowFrame;
    f[0] = frame.x();
    f[1] = frame.y();
    f[2] = frame.width();
    f[3] = frame.height();
}

}  // namespace

WindowLibrary* WindowLibrary::Current() { return PlayerState().m_LibraryWindow; }
void WindowLibrary::ForgetSavedFrame() { SetSavedFrame(QRect()); }

WindowLibrary::WindowLibrary(QWidget* view, std::function<void(int, int)> layout)
    : QWidget(nullptr, Qt::Window), m_View(view), m_Layout(std::move(layout))
{
    setAttribute(Qt::WA_DeleteOnClose);
    PlayerState().m_LibraryWindow = this;
}

WindowLibrary::~WindowLibrary()
{
    qApp->removeEventFilter(this);
    if (PlayerState().m_LibraryWindow == this) PlayerState().m_LibraryWindow = nullptr;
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
    if (const QRect saved = SavedFrame(); !saved.isEmpty()) {
        setGeometry(saved);
        SetSavedFrame(QRect());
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
    SetSavedFrame(geometry());
    close();
}

void WindowLibrary::closeEvent(QCloseEvent* event)
{
    qApp->removeEventFilter(this);
    if (m_View && m_View->parentWidget() == this) {
        m_View->hide();
        m_View->setParent(m_ViewHome);
    }
    if (PlayerState().m_LibraryWindow == this) PlayerState().m_LibraryWindow = nullptr;
    event->accept();
}

void WindowLibrary::setTitle(const char* utf8) { setWindowTitle(QString::fromUtf8(utf8 ? utf8 : "")); }

void WindowLibrary::Invalidate()
{
    if (m_View) m_View->update();
}

}  // namespace zemplayer
