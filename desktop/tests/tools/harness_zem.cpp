// ZEM-server verbs of screnvo-harness: the server runs with the harness's
// settings (set ZEMServer_PortNo, ZEMServer_Name, ZEMServer_Community and
// WebServer_LibFolderPath first); a peer's sleep request runs the store's
// Linux/SuspendCommand as loaded (store-set it to a stub before the load:
// tests never sleep the machine).
//   zem-start     ZEMServer_Start; event with ok and port
//   zem-stop      ZEMServer_Stop
#include "harness_zem.h"

#include "FrameworkServices.h"
#include "ScrenvoDeliveryLinks.h"
#include "ScrenvoState.h"
#include "ScrenvoZEMServer.h"
#include "ServerGlue.h"

using namespace screnvo;

bool RunZEMVerb(const std::string& verb, const std::string& args, const std::function<void(const std::string&)>& emit,
                const std::function<std::string()>& suspendCommand, std::string& error)
{
    if (verb == "zem-start") {
        if (!args.empty()) {
            error = "zem-start takes no arguments";
            return true;
        }
        DeliveryLinks links = ScrenvoDeliveryLinks();
        links.resourceFolder = [] { return std::string(GetResourceFolder()); };
        links.suspendCommand = suspendCommand;
        DeliveryServer_SetLinks(links);
        DeliveryServer_LoadAudioImage();
        const bool ok = ZEMServer_Start();
        emit(std::string("{\"ev\":\"zem-start\",\"ok\":") + (ok ? "true" : "false") +
             ",\"port\":" + std::to_string(ok ? ZEMServer_Get().GetPort() : 0) + "}");
    } else if (verb == "zem-stop") {
        ZEMServer_Stop();
        emit("{\"ev\":\"zem-stop\"}");
    } else {
        return false;
    }
    return true;
}

void EndZEMVerbs() { ZEMServer_Stop(); }
