// The server settings dialogs that the harness's `dialog` verb opens, over
// the controller's server settings and address lists. A URL the delivery
// dialog would open in the browser is printed as an "open-url" event
// instead; the URL dialog's end adds its open box and URL.

#include "harness_server.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <memory>

#include "AppDelegate.h"
#include "DlgIPAllowSetup.h"
#include "DlgServerStart.h"
#include "DlgSetupServer.h"
#include "DlgZEMSrvSetup.h"
#include "ScrenvoDeliveryLinks.h"
#include "ScrenvoState.h"
#include "harness_dialogs.h"

using namespace screnvo;

namespace {

bool ModalStyle() { return IsModalDialogStyle(g_Screnvo.Basic.WindowBkType); }

// The controller's links when it runs, else those of the settings globals.
DeliveryLinks ServerLinks()
{
    DeliveryLinks links = DeliveryServer_GetLinks();
    return links.settings != nullptr ? links : ScrenvoDeliveryLinks();
}

}  // namespace

void AddServerDialogClasses(const std::function<int(const char*, int)>& messageBox)
{
    HarnessDialogClass setup;
    setup.make = [messageBox] {
        auto d = std::make_shared<DlgSetupServer>();
        d->m_Setting = ServerLinks().settings;
        d->m_UseModalSubDialogs = ModalStyle();
        if (g_Screnvo.Controller.App) d->m_OsMajorVersion = g_Screnvo.Controller.App->osMajorVersion();
        d->m_MessageBox = [messageBox](const char* text, uint32_t flags) { return messageBox(text, int(flags & 0xF)); };
        d->m_OpenURL = [](const char* url) {
            QJsonObject o{{"ev", "open-url"}, {"url", QString::fromUtf8(url)}};
            std::printf("%s\n", QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
            std::fflush(stdout);
        };
        return d;
    };
    AddHarnessDialog("DlgSetupServer", std::move(setup));

    HarnessDialogClass start;
    start.make = [] {
        auto d = std::make_shared<DlgServerStart>();
        d->m_Setting = ServerLinks().settings;
        d->m_UseModalSubDialogs = ModalStyle();
        return d;
    };
    start.endFields = [](MyModalDialog& d, QJsonObject& o) {
        const auto& s = static_cast<const DlgServerStart&>(d);
        o["check"] = s.m_CheckURL;
        o["url"] = QString::fromUtf8(s.m_SelectedURL != nullptr ? s.m_SelectedURL : "");
    };
    AddHarnessDialog("DlgServerStart", std::move(start));

    HarnessDialogClass lists;
    lists.make = [] {
        auto d = std::make_shared<DlgIPAllowSetup>();
        d->m_Links = ServerLinks();
        return d;
    };
    AddHarnessDialog("DlgIPAllowSetup", std::move(lists));

    HarnessDialogClass zem;
    zem.make = [] {
        auto d = std::make_shared<DlgZEMSrvSetup>();
        d->m_Setting = ServerLinks().settings;
        return d;
    };
    AddHarnessDialog("DlgZEMSrvSetup", std::move(zem));
}
