// Until the servers exist, nothing runs: a start reports failure, frames and
// sound find no server and are dropped, as they are while a server is off.
#include "ServerGlue.h"

int DeliveryServer_Start() { return 0; }
void DeliveryServer_ApplySetting() {}
void DeliveryServer_PutFrame(int, const uint32_t*, int, int) {}
void DeliveryServer_PutSound(int, const uint8_t*, int, int, int, int) {}
void DeliveryServer_Stop() {}
void DeliveryServer_LoadAudioImage() {}
bool ZEMServer_Start() { return false; }
void ZEMServer_Stop() {}
