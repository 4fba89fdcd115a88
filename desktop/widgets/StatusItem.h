#pragma once
// The status item on Linux: a tray icon (QSystemTrayIcon) whose context
// menu is the status menu, opened by a left click too. Without a tray host
// a small frameless status window at the top right of the main display
// takes its place, as wide as the item's length, showing the icon and the
// title and opening the same menu on a click. Main thread.

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

#include "StatusMenu.h"

class QSystemTrayIcon;
class QWidget;

namespace screnvo {

class StatusItem : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<void(int tag)> chosen;   // an item was chosen
        std::function<bool(int tag)> enabled;  // asked as a menu opens
    };
    explicit StatusItem(Hooks hooks, QObject* parent = nullptr);
    ~StatusItem() override;

    // Creates the item (the tray icon, or the status window without a tray
    // host; one stderr line says which) or refreshes its look.
    void setLook(const StatusItemLook& look, bool create);
    // A new menu from the model; the old one is deleted once its action has
    // returned.
    void setMenu(const std::vector<MenuItem>& items);
    void refresh();

    bool usesTray() const { return m_Tray != nullptr; }
    QMenu* menu() const { return m_Menu; }
    QWidget* statusWindow() const;
    // Opens the menu at the item (the tray icon's place or the window).
    void openMenu();

private:
    void fillMenu(QMenu* menu, const std::vector<MenuItem>& items);
    void enableItems(QMenu* menu);

    Hooks m_Hooks;
    QPointer<QMenu> m_Menu;
    QSystemTrayIcon* m_Tray = nullptr;
    std::unique_ptr<QWidget> m_Window;
    StatusItemLook m_Look;
};

}  // namespace screnvo
