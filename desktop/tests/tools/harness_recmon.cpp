// Sound-input monitor verbs: the controller's switch, the output chosen by
// name, and the output device list, each followed by the monitor's state.
#include "harness_recmon.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <iterator>

#include "AppDelegate.h"
#include "RecMon.h"
#include "ScrenvoState.h"

using namespace screnvo;

namespace {

// `extra` carries a verb's own fields and is taken by value, so the common fields are added to a
// copy. A key used in both ends up with the common value.
void EmitState(const char* ev, const std::function<void(const std::string&)>& out, QJsonObject extra = {})
{
    // Both pointers may be null: without a sound object "web" and "device" read false, and without
    // a current device "current" is an empty string.
    screnvo::CSound* s = RecMon_Sound();
    const tagAudioDevListItem* cur = RecMon_GetCurOutDev();
    extra.insert("ev", ev);
    extra.insert("on", g_Screnvo.Basic.RecMon != 0);
    extra.insert("chosen", RecMon_IsChosen());
    extra.insert("running", RecMon_IsRunning());
    extra.insert("input", RecMon_InputRunning());
    extra.insert("web", s && s->IsWebOutput());
    extra.insert("device", s && s->DeviceOpen());
    extra.insert("current", cur ? QString::fromUtf8(cur->name) : QString());
    extra.insert("stored", QString::fromUtf8(g_Screnvo.Basic.RecMonDevName));
    out(QJsonDocument(extra).toJson(QJsonDocument::Compact).toStdString());
}

}  // namespace

bool RunRecMonVerb(AppDelegate* app, const std::string& verb, const std::string& args,
                   const std::function<void(const std::string&)>& out, std::string& error)
{
    static const char* const kVerbs[] = {"recmon-start", "recmon-end", "recmon-select", "recmon-devices"};
    // Returning false leaves `error` alone and prints nothing, so the caller can offer the verb
    // elsewhere.
    if (!app || std::find(std::begin(kVerbs), std::end(kVerbs), verb) == std::end(kVerbs)) return false;
    if (verb == "recmon-start") {
        app->audioMonStart();
        EmitState("recmon-start", out);
    } else if (verb == "recmon-end") {
        app->audioMonEnd();
        EmitState("recmon-end", out);
    } else if (verb == "recmon-select") {
        // A missing name is refused before the stored setting is touched; the verb still counts as
        // handled, hence true. `error` is written only here and not cleared on success, so the
        // caller passes it in empty.
        if (args.empty()) {
            error = "recmon-select NAME";
            return true;
        }
        screnvo::CSound::CopyDeviceName(g_Screnvo.Basic.RecMonDevName, args);
        // As the dialog: store the name, then let the controller apply it.
        const bool found = RecMon_SelectOutDevByName(g_Screnvo.Basic.RecMonDevName);
        // Runs even when no device matched: the name stays stored, and "found" is what tells the
        // script that the lookup failed.
        app->RecMonChange();
        EmitState("recmon-select", out, {{"found", found}});
    } else {
        tagAudioDevListItem* list = nullptr;
        const int32_t n = RecMon_GetOutDevList(&list);
        QJsonArray names;
        // Each name is copied into a QString while the list still exists, because the list is
        // released right after the loop. A count of zero or less gives an empty "names" array.
        for (int32_t i = 0; i < n; ++i) names.append(QString::fromUtf8(list[i].name));
        RecMon_FreeOutDevList(list);
        EmitState("recmon-devices", out, {{"names", names}});
    }
    return true;
}
