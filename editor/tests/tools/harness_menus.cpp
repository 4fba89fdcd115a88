/*
 * Carries out one parsed command at a time against the real menu bar and answers with JSON lines
 * through the emit callback. The constructor builds the menu actions on the harness's dialog
 * threads and hands them to the window, so the item verbs work through the bar's own QActions. The
 * flag verbs write straight into the app delegate, which lets a script set a state and then see
 * how the items validate under it.
 */
#include "harness_menus.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <cstdlib>

#include "AppDelegate.h"
#include "EditorMainWindow.h"
#include "EditorMenus.h"
#include "MenuActions.h"

using namespace zemcut;

namespace {

// The mask drops the alpha byte, so 0xFF123456 gives "123456", quotes included, ready to stand as
// a JSON value.
std::string Hex(QRgb c)
{
    char buf[16];
    std::snprintf(buf, sizeof(buf), "\"%06X\"", c & 0xFFFFFFu);
    return buf;
}

}  // namespace

HarnessMenus::HarnessMenus(AppDelegate& app, DialogThreads& threads, EditorMainWindow& window,
                           std::function<void(const std::string&)> emitLine,
                           std::function<std::string(const std::string&)> quote)
    : m_App(app), m_Window(window), m_Emit(std::move(emitLine)), m_Quote(std::move(quote)),
      m_Actions(std::make_unique<MenuActions>(app, &threads))
{
    // The window gets a bare pointer while m_Actions keeps ownership, so this object must outlive
    // any use the window makes of it.
    m_Window.setMenuActions(m_Actions.get());
}

// Defined here because the header only forward-declares MenuActions, and the unique_ptr needs the
// complete type to delete it.
HarnessMenus::~HarnessMenus() = default;

bool HarnessMenus::Run(const std::vector<std::string>& w)
{
    const std::string& verb = w[0];
    if (verb == "menu-state") {
        EditorMenus* menus = m_Window.menus();
        menus->validate(MenuGroup::Count);
        std::string json = "{\"ev\":\"menu-state\",\"items\":{";
        for (int i = 0; i < kMenuItemCount; ++i) {
            const tagMenuItemDef& d = MenuItemDef(static_cast<MenuItem>(i));
            const QAction* a = menus->action(d.id);
            json += std::string(i ? "," : "") + m_Quote(d.outlet) + ":[" + (a->isEnabled() ? "true" : "false") + "," +
                    (a->isChecked() ? "true" : "false") + "]";
        }
        m_Emit(json + "}}");
        return true;
    }
    if (verb == "menu") {
        MenuItem id{};
        if (w.size() != 2 || !FindMenuItem(w[1], &id)) return false;
        // Through the bar's own action, as a click would.
        m_Window.menus()->validate(MenuItemDef(id).menu);
        QAction* a = m_Window.menus()->action(id);
        // Read before the trigger, since running the item may change its own enabled state; a
        // disabled item is still a handled verb, answered with ran false.
        const bool enabled = a->isEnabled();
        if (enabled) a->trigger();
        m_Emit("{\"ev\":\"menu\",\"name\":" + m_Quote(w[1]) + ",\"ran\":" + (enabled ? "true" : "false") + "}");
        return true;
    }
    if (verb == "operation") {
        if (w.size() != 2) return false;
        m_App.m_InOperation = static_cast<uint32_t>(std::atoi(w[1].c_str()));
        return true;
    }
    if (verb == "modeless") {
        if (w.size() != 2) return false;
        m_App.m_ModelessDlgExist = std::atoi(w[1].c_str()) != 0;
        return true;
    }
    if (verb == "unlink") {
        if (w.size() != 2) return false;
        std::remove(w[1].c_str());
        return true;
    }
    if (verb == "clipboard-mark") {
        QImage mark(1, 1, QImage::Format_ARGB32);
        // Both colour samples of the clipboard verb read this pixel back as "123456", so a copy
        // that never replaced the marker can be told from a real one.
        mark.fill(QColor(0x12, 0x34, 0x56));
        QGuiApplication::clipboard()->setImage(mark);
        return true;
    }
    if (verb == "clipboard") {
        const QImage img = QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_ARGB32);
        // A null image, as when the clipboard holds no picture, skips the scan, counts as not
        // opaque and gives null for both colours.
        bool opaque = !img.isNull();
        for (int y = 0; y < img.height() && opaque; ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qAlpha(img.pixel(x, y)) != 255) {
                    opaque = false;
                    break;
                }
        // The samples lie on the middle row, an eighth in from either side: a 640 x 360 image is
        // read at x 80 and x 560, y 180.
        const int cy = img.height() / 2;
        m_Emit("{\"ev\":\"clipboard\",\"w\":" + std::to_string(img.width()) + ",\"h\":" + std::to_string(img.height()) +
               ",\"opaque\":" + (opaque ? "true" : "false") +
               ",\"left\":" + (img.isNull() ? "null" : Hex(img.pixel(img.width() / 8, cy))) +
               ",\"right\":" + (img.isNull() ? "null" : Hex(img.pixel(img.width() * 7 / 8, cy))) + "}");
        return true;
    }
    return false;
}
