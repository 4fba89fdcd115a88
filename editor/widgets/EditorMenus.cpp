/*
 * Creates the menus first and then the items, so that each item finds its menu by the group in its
 * table row. Opening a menu refreshes that group, and a triggered action runs through MenuActions
 * and refreshes its group again. The constructor ends with a pass over all groups, so the states
 * are set before any menu opens.
 */
#include "EditorMenus.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "EditorState.h"

namespace zemcut {

EditorMenus::EditorMenus(QMenuBar* bar, MenuActions* actions) : QObject(bar), m_MenuActions(actions)
{
    for (int g = 0; g < static_cast<int>(MenuGroup::Count); ++g) {
        QMenu* m = bar->addMenu(QString::fromUtf8(MenuGroupTitle(static_cast<MenuGroup>(g))));
        m_Menus[static_cast<size_t>(g)] = m;
        const auto group = static_cast<MenuGroup>(g);
        connect(m, &QMenu::aboutToShow, this, [this, group] {
            // Set before validate, so validateMenuItem already runs with the flag on.
            EditorState().m_MenuTracking = true;
            validate(group);
        });
        connect(m, &QMenu::aboutToHide, this, [] { EditorState().m_MenuTracking = false; });
    }
    for (int i = 0; i < kMenuItemCount; ++i) {
        const tagMenuItemDef& d = MenuItemDef(static_cast<MenuItem>(i));
        QMenu* m = m_Menus[static_cast<size_t>(d.menu)];
        // A separator asked for by a menu's first item is dropped, as nothing stands above it.
        if (d.separatorBefore && !m->isEmpty()) m->addSeparator();
        QAction* a = m->addAction(QString::fromUtf8(d.title));
        a->setObjectName(QString::fromUtf8(d.outlet));
        a->setCheckable(d.checkable);
        // The check marks follow the settings, not the click.
        const MenuItem id = d.id;
        connect(a, &QAction::triggered, this, [this, id] {
            m_MenuActions->perform(id);
            validate(MenuItemDef(id).menu);
        });
        // Kept under the item's enum value, the index that action() and validate() use.
        m_Actions[static_cast<size_t>(i)] = a;
    }
    validate(MenuGroup::Count);
}

void EditorMenus::validate(MenuGroup group)
{
    for (int i = 0; i < kMenuItemCount; ++i) {
        const auto id = static_cast<MenuItem>(i);
        if (group != MenuGroup::Count && MenuItemDef(id).menu != group) continue;
        const tagMenuItemState st = m_MenuActions->validateMenuItem(id);
        QAction* a = m_Actions[static_cast<size_t>(i)];
        a->setEnabled(st.enabled);
        if (a->isCheckable()) a->setChecked(st.checked);
    }
}

}  // namespace zemcut
