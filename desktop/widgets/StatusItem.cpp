/*
 * Puts the program's status entry on screen and lets its menu be opened, passing each chosen tag
 * to the owner's hooks. setLook makes either a tray icon or a substitute window, and later calls
 * only update the one that exists. setMenu builds a fresh QMenu from the item list, and it may run
 * before or after setLook, because both attach the menu to the tray when they can. Whether an
 * entry is enabled is not stored: it is asked each time a menu is about to show.
 */
#include "StatusItem.h"

#include <QAction>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWidget>
#include <cstdio>

#include "FrameworkServices.h"

namespace screnvo {

namespace {

constexpr int kWindowHeight = 22;

QIcon StatusIcon(const std::string& name)
{
    const QString base = QString::fromUtf8(GetResourceFolder()) + QStringLiteral("/") + QString::fromStdString(name);
    QIcon icon;
    icon.addFile(base + QStringLiteral(".png"), QSize(22, 22));
    icon.addFile(base + QStringLiteral("@2x.png"), QSize(44, 44));
    return icon;
}

// The status window standing in for a missing tray.
class StatusWindow : public QWidget {
public:
    explicit StatusWindow(std::function<void()> clicked)
        : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool), m_Clicked(std::move(clicked))
    {
        setObjectName(QStringLiteral("ScrenvoStatusWindow"));
        setWindowTitle(QStringLiteral("Screnvo"));
        setAttribute(Qt::WA_ShowWithoutActivating);
    }
    void setLook(const QIcon& icon, const StatusItemLook& look)
    {
        m_Icon = icon;
        m_Title = QString::fromStdString(look.title);
        m_Fixed = look.fixedPitch;
        setToolTip(m_Title);
        // At the top right of the main display.
        QScreen* screen = QGuiApplication::primaryScreen();
        const QRect area = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
        // QRect::right() is the last column inside the rectangle, hence the + 1. On a display 1920
        // wide starting at 0, a length of 100 puts the window at x = 1919 + 1 - 100 = 1820.
        setGeometry(area.right() + 1 - look.length, area.top(), look.length, kWindowHeight);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().window());
        m_Icon.paint(&p, QRect(5, 0, 22, 22));
        if (!m_Title.isEmpty()) {
            if (m_Fixed) p.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
            // The icon ends at x = 27 (5 + 22), so the text begins three pixels after it.
            p.drawText(rect().adjusted(30, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, m_Title);
        }
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton || e->button() == Qt::RightButton) m_Clicked();
    }

private:
    std::function<void()> m_Clicked;
    QIcon m_Icon;
    QString m_Title;
    bool m_Fixed = false;
};

}  // namespace

StatusItem::StatusItem(Hooks hooks, QObject* parent) : QObject(parent), m_Hooks(std::move(hooks)) {}

// The menu has no parent widget, so it is deleted here. The QPointer is null if the menu is
// already gone, and deleting null does nothing.
StatusItem::~StatusItem() { delete m_Menu; }

QWidget* StatusItem::statusWindow() const { return m_Window.get(); }

void StatusItem::setLook(const StatusItemLook& look, bool create)
{
    m_Look = look;
    const QIcon icon = StatusIcon(look.icon);
    // Creation happens once: with an item already there, `create` changes nothing, and without one
    // a call with `create` false shows nothing.
    if (create && !m_Tray && !m_Window) {
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            m_Tray = new QSystemTrayIcon(this);
            connect(m_Tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
                // The context menu opens itself on a right click.
                if (r == QSystemTrayIcon::Trigger) openMenu();
            });
            fprintf(stderr, "Screnvo: status item in the system tray\n");
        } else {
            m_Window = std::make_unique<StatusWindow>([this] { openMenu(); });
            fprintf(stderr, "Screnvo: no system tray; status window at the top right of the main display\n");
        }
    }
    if (m_Tray) {
        m_Tray->setIcon(icon);
        m_Tray->setToolTip(QString::fromStdString(look.title));
        if (m_Menu) m_Tray->setContextMenu(m_Menu);
        m_Tray->show();
    } else if (m_Window) {
        // The cast holds because m_Window is only ever filled with a StatusWindow, just above.
        static_cast<StatusWindow*>(m_Window.get())->setLook(icon, look);
        m_Window->show();
    }
}

void StatusItem::refresh()
{
    if (m_Tray) {
        // Hiding comes first because show() on something already visible has no effect.
        m_Tray->hide();
        m_Tray->show();
    } else if (m_Window) {
        m_Window->hide();
        m_Window->show();
    }
}

void StatusItem::fillMenu(QMenu* menu, const std::vector<MenuItem>& items)
{
    for (const MenuItem& item : items) {
        // Separators are tested first, so their tag is not looked at. After that a negative tag
        // marks a submenu, and zero or more is a command.
        if (item.separator) {
            menu->addSeparator();
        } else if (item.tag < 0) {
            QMenu* sub = menu->addMenu(QString::fromStdString(item.title));
            fillMenu(sub, item.submenu);
        } else {
            QAction* a = menu->addAction(QString::fromStdString(item.title));
            a->setData(item.tag);
            // An unmarked item is not made checkable, so it carries no check box.
            a->setCheckable(item.checked);
            a->setChecked(item.checked);
            const int tag = item.tag;
            connect(a, &QAction::triggered, this, [this, tag] {
                if (m_Hooks.chosen) m_Hooks.chosen(tag);
            });
        }
    }
    // The recursion gives every submenu this connection too, so each level asks about its own
    // entries when it opens.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { enableItems(menu); });
}

void StatusItem::enableItems(QMenu* menu)
{
    for (QAction* a : menu->actions()) {
        // These entries carry no tag. Their empty data would read as 0 and ask the hook about the
        // wrong command.
        if (a->isSeparator() || a->menu()) continue;
        a->setEnabled(!m_Hooks.enabled || m_Hooks.enabled(a->data().toInt()));
    }
}

void StatusItem::setMenu(const std::vector<MenuItem>& items)
{
    // The old menu may be the one whose action is running now.
    if (m_Menu) m_Menu->deleteLater();
    m_Menu = new QMenu();
    m_Menu->setObjectName(QStringLiteral("ScrenvoStatusMenu"));
    fillMenu(m_Menu, items);
    if (m_Tray) m_Tray->setContextMenu(m_Menu);
}

void StatusItem::openMenu()
{
    if (!m_Menu) return;
    QPoint at;
    if (m_Tray && m_Tray->geometry().isValid())
        at = m_Tray->geometry().bottomLeft();
    else if (m_Window)
        at = m_Window->geometry().bottomLeft();
    else
        at = QCursor::pos();
    // popup() returns at once, unlike exec(). The choice arrives later through the triggered
    // connections made in fillMenu.
    m_Menu->popup(at);
}

}  // namespace screnvo
