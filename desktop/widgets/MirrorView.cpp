/*
 * Shows either the magnified picture or the title text, both laid over the whole widget, and swaps
 * them as the pointer enters and leaves. While setDialogOpen holds the dialog flag, that swap
 * stops and a newly made context menu has its items disabled; otherwise they run the callbacks in
 * MirrorMenuActions.
 */
#include "MirrorView.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>

#include "MyOpenGLView.h"
#include "ScrenvoState.h"

namespace screnvo {

MirrorView::MirrorView(MyOpenGLView* glView, MirrorMenuActions actions, QWidget* parent)
    : QWidget(parent), m_GLViewPtr(glView), m_TitleTextPtr(new QLabel(QStringLiteral("拡大鏡"), this)),
      m_Actions(std::move(actions))
{
    // Makes this widget the owner of the picture view, which Qt then deletes along with its other
    // children.
    m_GLViewPtr->setParent(this);
    m_TitleTextPtr->setAlignment(Qt::AlignCenter);
    m_TitleTextPtr->hide();
    setAutoFillBackground(true);
}

void MirrorView::resizeEvent(QResizeEvent*)
{
    m_GLViewPtr->setGeometry(rect());
    m_TitleTextPtr->setGeometry(rect());
}

void MirrorView::showTitle(bool on)
{
    if (m_DialogOpen) return;
    m_GLViewPtr->setVisible(!on);
    m_TitleTextPtr->setVisible(on);
    update();
}

void MirrorView::enterEvent(QEnterEvent*) { showTitle(true); }

void MirrorView::leaveEvent(QEvent*) { showTitle(false); }

void MirrorView::setDialogOpen(bool open)
{
    m_DialogOpen = open;
    // Opening leaves the current view as it is; closing goes back to the picture even with the
    // pointer over the window, until it next enters.
    if (!open) {
        m_GLViewPtr->show();
        m_TitleTextPtr->hide();
        update();
    }
}

QMenu* MirrorView::makeMenu()
{
    auto* menu = new QMenu(QStringLiteral("Contextual Menu"), this);
    // A negative checked makes a plain item; 0 or 1 makes a checkable one in that state.
    auto add = [&](const char* title, const std::function<void()>& fn, int checked) {
        QAction* a = menu->addAction(QString::fromUtf8(title));
        if (checked >= 0) {
            a->setCheckable(true);
            a->setChecked(checked != 0);
        }
        a->setEnabled(bool(fn) && !m_DialogOpen);
        if (fn) QObject::connect(a, &QAction::triggered, this, [fn] { fn(); });
    };
    add("フルスクリーン", m_Actions.fullScreen, g_Screnvo.Basic.MirrorF);
    menu->addSeparator();
    add("最小化", m_Actions.minimize, -1);
    menu->addSeparator();
    add("ウインドウ設定", m_Actions.windowPos, -1);
    menu->addSeparator();
    add("映像を配信", m_Actions.delivery, g_Screnvo.Basic.DeliveryMirror ? 1 : 0);
    menu->addSeparator();
    add("閉じる", m_Actions.close, -1);
    return menu;
}

void MirrorView::contextMenuEvent(QContextMenuEvent* e)
{
    QMenu* menu = makeMenu();
    // popup returns at once, so the menu has to delete itself on closing; otherwise each right
    // click would leave another child on this view.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
}

}  // namespace screnvo
