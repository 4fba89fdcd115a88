/*
 * Paints a dialog's background from the framework settings, read again at each paint, and can shut
 * its widgets off from the mouse. While disabled, the view filters the events of the whole
 * application and swallows mouse events meant for itself or its descendants; keyboard events still
 * pass.
 */
#include "MyBaseView.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>

#include "FrameworkServices.h"

MyBaseView::MyBaseView(QWidget* parent) : QWidget(parent) {}

MyBaseView::~MyBaseView()
{
    if (m_Disabled && qApp) qApp->removeEventFilter(this);
}

void MyBaseView::setM_DisableView(bool disable)
{
    // Acting only on a change keeps filter installs and removals paired.
    if (disable == m_Disabled) return;
    m_Disabled = disable;
    // An application-wide filter sees every mouse event before any widget,
    // including the ones sent straight to a control.
    if (disable)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

bool MyBaseView::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_Disabled) return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel: {
        auto* w = qobject_cast<QWidget*>(watched);
        // isAncestorOf is false for the view itself and for widgets in other windows.
        if (w && (w == this || isAncestorOf(w))) return true;
        return false;
    }
    default: return false;
    }
}

void MyBaseView::paintEvent(QPaintEvent*)
{
    const tagFrameworkSettings& s = FrameworkSettings();
    QPainter p(this);
    switch (s.dialogStyle) {
    case 1: {
        // Packed as 0xRRGGBB with the top byte ignored: 0xFF102030 fills with 16, 32, 48.
        uint32_t c = s.customColor;
        p.fillRect(rect(), QColor(static_cast<int>((c >> 16) & 255), static_cast<int>((c >> 8) & 255),
                                  static_cast<int>(c & 255), 255));
        break;
    }
    case 0:
    case 2:  // no translucent window material here: drawn as the default
    case 3: p.fillRect(rect(), palette().color(QPalette::Window)); break;
    default: break;
    }
}
