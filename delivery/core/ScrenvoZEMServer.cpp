#include "ScrenvoZEMServer.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "DeliveryLinks.h"
#include "DeliveryState.h"
#include "ServerGlue.h"
#include "SettingsRecords.h"
#include "SuspendComputer.h"
#include "VideoFile.h"

namespace screnvo {

void ServedMovies_SetZEMRotation(int32_t flag) { DeliveryState().zemRotation = flag ? 1 : 0; }
int32_t ServedMovies_ZEMRotation() { return DeliveryState().zemRotation; }
void ServedMovies_SetDeliveryRotation(int32_t flag) { DeliveryState().deliveryRotation = flag ? 1 : 0; }
int32_t ServedMovies_DeliveryRotation() { return DeliveryState().deliveryRotation; }

tagZEMServerVariant ScrenvoZEMServerVariant(std::function<int()> sleep)
{
    tagZEMServerVariant v;
    v.onPeerMessage = DeclareUserActivity;
    v.activityAtLogon = false;
    v.videoFailValue = 0;
    v.printUnknownCodes = true;
    v.systemSleep = sleep ? std::move(sleep) : std::function<int()>(ZEMServer_SleepCommand);
    // Browsers write into the delivery server's upload folder, which may lie
    // inside the library (also while uploads are off: earlier ones stay).
    v.writableFolders = [] {
        std::vector<std::string> folders;
        std::string upload = DeliveryState().UploadFolder();
        if (!upload.empty()) folders.push_back(std::move(upload));
        return folders;
    };
    return v;
}

CScrenvoZEMServer::CScrenvoZEMServer(std::function<int()> sleep)
    : CZEMServer(ScrenvoZEMServerVariant(std::move(sleep))), m_Movies([] { return ServedMovies_ZEMRotation(); })
{
    // Movie types and thumbnails of the library come from the file layer's
    // registered services: the player engine's probes and thumbnail engine.
    RegisterPlayerEngineServices();
    SetMovies(&m_Movies);
}

// The workers use the movie handles: they end before the handles go.
CScrenvoZEMServer::~CScrenvoZEMServer() { Stop(); }

CScrenvoZEMServer& ZEMServer_Get()
{
    // Never destroyed: a peer's worker may still be finishing at exit.
    static CScrenvoZEMServer* server = new CScrenvoZEMServer();
    return *server;
}

int ZEMServer_SleepCommand()
{
    const DeliveryLinks links = DeliveryServer_GetLinks();
    const std::string command = links.suspendCommand ? links.suspendCommand() : "systemctl suspend";
    if (SuspendComputer(command.c_str())) return 0;
    std::fprintf(stderr, "Screnvo: the sleep command \"%s\" could not be started\n", command.c_str());
    return -1;
}

}  // namespace screnvo
