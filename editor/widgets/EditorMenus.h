#pragma once
// The main window's menu bar, built from the menu table of MenuActions:
// one QMenu per menu and one QAction per item in the table's order. Before
// a menu opens every item's enabled state and check mark come from
// validateMenuItem, and the state's m_MenuTracking is on while a menu is open.

#include <QObject>
#include <array>

#include "MenuActions.h"

class QAction;
class QMenu;
class QMenuBar;

namespace zemcut {

class EditorMenus : public QObject {
public:
    // Fills `bar`; `actions` outlives the menus. Main thread.
    EditorMenus(QMenuBar* bar, MenuActions* actions);

    QAction* action(MenuItem id) const { return m_Actions[static_cast<size_t>(id)]; }
    QMenu* menu(MenuGroup group) const { return m_Menus[static_cast<size_t>(group)]; }
    // The items of one menu (or of all with Count) as validateMenuItem says.
    void validate(MenuGroup group);
    MenuActions* actions() const { return m_MenuActions; }

private:
    MenuActions* m_MenuActions;
    std::array<QAction*, kMenuItemCount> m_Actions{};
    std::array<QMenu*, static_cast<size_t>(MenuGroup::Count)> m_Menus{};
};

}  // namespace zemcut
