// The area-selection verbs of screnvo-harness.

#include "harness_area.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>
#include <QWindow>

#include "AppDelegate.h"
#include "AreaList.h"
#include "ControllerAreas.h"
#include "DesktopWindowView.h"

using namespace screnvo;

namespace {

QJsonArray RectJson(const QRectF& r) { return {r.x(), r.y(), r.width(), r.height()}; }

std::string Line(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(); }

// Only "ev" and "open": false are sent when there is no app, no overlay window, or an overlay that
// is not a DesktopWindow. A hidden overlay also says false but carries the other fields, so a
// reader must test for a key before using it.
QJsonObject OverlayState(AppDelegate* app)
{
    QJsonObject o{{"ev", "overlay-state"}, {"open", false}};
    // dynamic_cast passes null through, so the one null test below covers both a missing overlay
    // and one of another type.
    auto* overlay = app ? dynamic_cast<DesktopWindow*>(app->screenRec().overlay()) : nullptr;
    if (overlay == nullptr || overlay->window() == nullptr) return o;
    const DesktopWindowView* view = overlay->m_DesktopWindowView();
    o["open"] = overlay->window()->isVisible();
    o["display"] = overlay->displayNo();
    o["level"] = overlay->level();
    o["translucent"] = overlay->translucent();
    o["frame"] = RectJson(overlay->window()->geometry());
    o["xid"] = QString::number(overlay->window()->winId());
    // winId() above makes the native window if there was none, so the handle is asked for after
    // it. "exposed" is left out when there is still no handle.
    if (const QWindow* handle = overlay->window()->windowHandle()) o["exposed"] = handle->isExposed();
    if (view != nullptr) {
        o["select"] = RectJson(view->m_SelectRect());
        o["sub"] = RectJson(view->m_SubRect());
        o["inSelect"] = view->m_InSelect();
        o["mode"] = view->m_InSelectMode();
    }
    return o;
}

QJsonObject Areas()
{
    tagAreaList* list = AreaList_Read();
    QJsonArray items;
    for (int i = 0; i < list->count; ++i) {
        const tagAreaListItem& it = list->item[i];
        items.append(QJsonObject{
            {"name", QString::fromUtf8(it.name)}, {"x", it.x}, {"y", it.y}, {"w", it.width}, {"h", it.height}});
    }
    QJsonObject o{{"ev", "areas"}, {"count", list->count}, {"items", items}};
    // The items hold their own copies of the names (fromUtf8 copies), so the list can be freed
    // before the object is returned.
    AreaList_Free(list);
    return o;
}

}  // namespace

// The result tells whether the verb belongs here, not whether it worked: "areas x" returns true
// with `error` set and nothing sent to `out`.
bool RunAreaVerb(AppDelegate* app, const std::string& verb, const std::string& args,
                 const std::function<void(const std::string&)>& out, std::string& error)
{
    if (verb != "overlay-state" && verb != "areas") return false;
    if (!args.empty()) {
        error = verb + " takes no arguments";
        return true;
    }
    out(Line(verb == "areas" ? Areas() : OverlayState(app)));
    return true;
}
