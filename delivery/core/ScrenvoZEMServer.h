#pragma once
// Screnvo's ZEM server: the library server ZEMPlayer peers talk to
// (CZEMServer, shared with the player) with Screnvo's variant, over
// Screnvo's served movie handles. A ZEMPlayer sees the same answers as
// from another ZEMPlayer; only the program's side differs: activity is
// declared for every message of a peer, an encoded picture that could not
// be sent answers 0, unknown request codes are printed, and a peer's sleep
// request runs the suspend command of Screnvo's settings. A thumbnail asked
// at a negative time is made at 5.0 s as the file layer makes it (at the
// start of a movie no longer than that, which 5.0 s would leave black).
//
// The movie handles take the ZEM server's rotation flag at every stream
// open (the delivery server's virtual player takes its own), so the two
// servers never share a process-wide rotation mode.

#include <cstdint>
#include <functional>

#include "CZEMServer.h"
#include "ServerMovies.h"

namespace screnvo {

// Rotation flags of the two servers: 1 streamed movies keep their stored
// orientation, 0 they are turned as their track's transform says (90 and
// 270 degrees exchange width and height). Set from the settings and by the
// server dialogs' OK; read at every open. Any thread.
void ServedMovies_SetZEMRotation(int32_t flag);
int32_t ServedMovies_ZEMRotation();
void ServedMovies_SetDeliveryRotation(int32_t flag);
int32_t ServedMovies_DeliveryRotation();

// Screenvo's variant record of the shared server. `sleep` puts the computer
// to sleep (0 when started).
tagZEMServerVariant ScrenvoZEMServerVariant(std::function<int()> sleep);

class CScrenvoZEMServer : public CZEMServer {
public:
    // `sleep` as for the variant; empty runs the suspend command of the
    // delivery links (ZEMServer_SleepCommand).
    explicit CScrenvoZEMServer(std::function<int()> sleep = {});
    ~CScrenvoZEMServer() override;

private:
    CServerMovies m_Movies;
};

// The one ZEM server of the run, made at its first use and kept to the
// end; ZEMServer_Start and ZEMServer_Stop drive it.
CScrenvoZEMServer& ZEMServer_Get();
// Runs the suspend command of the delivery links ("systemctl suspend" when
// none is set) without waiting for it: 0 when started, -1 otherwise.
int ZEMServer_SleepCommand();

}  // namespace screnvo
