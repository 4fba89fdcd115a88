// The flat functions through which the controller, the capture sources and
// the tool windows reach Screnvo's two servers (the delivery web server and
// the ZEM server). Callers never touch the server objects themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "DeliveryLinks.h"

namespace screnvo {

class CDeliveryServer;
class DeliveryService;

// The service the functions below forward to: the one the controller
// bound, else the service of a run without a controller. Any thread; a
// caller's copy keeps it alive to the end of its call.
std::shared_ptr<DeliveryService> DeliveryService_Current();
// The controller binds its service at launch, before any part that feeds
// the server starts, and unbinds it (when it is still the bound one) after
// its last stop.
void DeliveryService_Bind(std::shared_ptr<DeliveryService> service);
void DeliveryService_Unbind(const DeliveryService* service);

// Delivery web server. None of them shows a message: the caller does.
int DeliveryServer_Start();
void DeliveryServer_ApplySetting();
// Channel 0 recording monitor, 1 camera, 2 magnifier, 3 clip viewer,
// 4 remote capture. Pixels are 32-bit, width x height, rows top first and
// exactly width x 4 bytes apart; NULL clears the channel. The server copies.
void DeliveryServer_PutFrame(int channel, const uint32_t* pixels, int width, int height);
// Sound sources 1 screen recording, 2 sound-input monitor, 3 camera,
// 4 remote capture; anything else is ignored.
void DeliveryServer_PutSound(int source, const uint8_t* pcm, int bytes, int rate, int channels, int bits);
void DeliveryServer_Stop();
void DeliveryServer_LoadAudioImage();
// Frame sink of the remote capture: `capture` is its state record, whose
// second and third 32-bit fields are the frame's width and height; rows are
// bytesPerRow apart from base. Goes to channel 4.
void DeliveryServer_PutCaptureFrame(const void* capture, const uint8_t* base, int bytesPerRow, uint32_t tick);
// Rows bytesPerRow apart as rows width x 4 apart: base itself when they
// are so already, else a buffer reused while the size stays (one caller at
// a time). NULL for a bad size.
const uint32_t* PackCaptureRows(const uint8_t* base, int bytesPerRow, int width, int height);
// The live sound channel of a sound source; -1 for none.
int DeliveryServer_SoundChannel(int source);
// The web-audio output format, set at start and when settings are applied.
struct tagWebAudioFormat {
    uint32_t rateIndex = 0;
    uint32_t rate = 48000;
    uint32_t channels = 2;
    uint32_t bits = 16;
    bool adpcm = false;
};
// In Screnvo's namespace: the player's web server keeps a format of its own
// under the same name, and a program linking both must see two objects.
// Screnvo's is DeliveryState().webAudioFormat (DeliveryState.h).
// The running server (NULL when none); a holder keeps it alive through a
// Stop. Any thread.
std::shared_ptr<CDeliveryServer> DeliveryServer_Get();
// The sound-only picture loaded by DeliveryServer_LoadAudioImage: full size
// and a quarter of each dimension (NULL pixels until loaded).
struct DeliveryAudioImage {
    const uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    const uint32_t* quarter = nullptr;
    int quarterWidth = 0;
    int quarterHeight = 0;
};
DeliveryAudioImage DeliveryServer_GetAudioImage();

// ZEM server for ZEMPlayer peers.
bool ZEMServer_Start();
void ZEMServer_Stop();

// ---- Addresses (first part of a dotted address in the low byte) ----
// 1 and *address (when not NULL) for exactly four parts of 0..255 read as
// "%d", never 127.0.0.1 or an IPv6 text; else 0.
int StrToIPAddr(const char* text, uint32_t* address);
// This machine's IPv4 addresses as dotted texts in 80-byte entries (room for
// kLocalIPAddrMax), 127.0.0.1 and repeats left out; the count.
constexpr int kLocalIPAddrMax = 128;
constexpr int kLocalIPAddrChars = 80;
int GetLocalIPAddrList(char (*list)[kLocalIPAddrChars]);
bool IsLocalIPAddr(uint32_t address);
// Runs fn while no connection check reads or appends to the address lists
// of DeliveryLinks (a copy back is never half seen). Any thread; fn must
// not wait for the user.
void DeliveryServer_WithAddressLists(const std::function<void()>& fn);
// Tests: the addresses the system reports (NULL: the machine's own, from
// the interfaces that are up, falling back to the host name's lookup).
using LocalAddressSource = std::vector<uint32_t> (*)();
void SetLocalAddressSource(LocalAddressSource source);

// The target of a symbolic link (Linux has no alias files) in a buffer of
// the calling thread; NULL for anything else or an unresolvable link.
char* ResolveAliasPath(const char* path);

// Status texts of the delivery pages (UTF-8, a buffer of the calling
// thread each).
char* GetScreenRecModeText();
char* GetScreenRecStatText();
char* GetCameraModeText();
char* GetCameraStatText();

// Keeps the display awake while a peer uses the server; at most one wake
// request a second reaches the display.
void DeclareUserActivity();

}  // namespace screnvo
