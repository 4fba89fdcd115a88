/*
 * Gives the rest of the program flat functions over the delivery server, so callers need no
 * service object. Most calls look up the current DeliveryService, the bound one or else the
 * standalone one, and forward to it. The rest of the code answers questions about the machine's
 * IPv4 addresses, resolves symbolic links, builds status texts from the links' status callback and
 * limits display wake requests. Functions returning char* use buffers of the calling thread, so a
 * result lasts until that thread calls the same function again.
 */
#include "ServerGlue.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "DeliveryService.h"
#include "DeliveryState.h"
#include "FormatUtil.h"
#include "ScrenvoZEMServer.h"
#include "SysUtil.h"
#include "VideoFile.h"

namespace screnvo {

namespace {

constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1, first part in the low byte
uint32_t WordOf(const in_addr& a)
{
    // s_addr is in network order: the first part lies in the lowest byte.
    uint32_t word;
    std::memcpy(&word, &a.s_addr, sizeof(word));
    return word;
}

// The host name in the calling thread's buffer (empty when unknown).
const char* HostName()
{
    thread_local char name[256];
    if (gethostname(name, sizeof(name) - 1) != 0) name[0] = '\0';
    // gethostname need not terminate a name it had to cut.
    name[sizeof(name) - 1] = '\0';
    return name;
}

// The machine's IPv4 addresses. The host name resolves to 127.0.1.1 or
// 127.0.0.1 through /etc/hosts on Debian, so the interfaces that are up are
// asked first; their lookup is the fallback.
std::vector<uint32_t> SystemAddresses()
{
    std::vector<uint32_t> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
            // Interfaces without an address have a null ifa_addr, so that test must come first.
            if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_UP) == 0) continue;
            found.push_back(WordOf(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr));
        }
        freeifaddrs(list);
        // An empty list is returned as it is; the host name is looked up only when getifaddrs
        // itself fails.
        return found;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* answer = nullptr;
    // With no socket type in the hints one address can come back several times; LocalAddresses
    // removes the repeats.
    if (getaddrinfo(HostName(), nullptr, &hints, &answer) != 0) return found;
    for (addrinfo* a = answer; a != nullptr; a = a->ai_next) {
        char text[INET_ADDRSTRLEN];
        const in_addr& in = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
        uint32_t word = 0;
        if (inet_ntop(AF_INET, &in, text, sizeof(text)) != nullptr && StrToIPAddr(text, &word)) found.push_back(word);
    }
    freeaddrinfo(answer);
    return found;
}

// The own addresses by the list's rules: at most 128 looked at, 127.0.0.1
// and repeats left out.
std::vector<uint32_t> LocalAddresses()
{
    const LocalAddressSource source = DeliveryState().addressSource.load();
    const std::vector<uint32_t> all = source != nullptr ? source() : SystemAddresses();
    std::vector<uint32_t> kept;
    for (size_t i = 0; i < all.size() && i < static_cast<size_t>(kLocalIPAddrMax); i++) {
        if (all[i] == kLoopback || std::find(kept.begin(), kept.end(), all[i]) != kept.end()) continue;
        kept.push_back(all[i]);
    }
    return kept;
}

// Without a status callback the texts are built from a default DeliveryStatus.
DeliveryStatus CurrentStatus()
{
    const DeliveryLinks links = DeliveryServer_GetLinks();
    return links.status != nullptr ? links.status() : DeliveryStatus{};
}

}  // namespace

void DeliveryService_Bind(std::shared_ptr<DeliveryService> service) { DeliveryState().bound.store(std::move(service)); }

// Clears the binding only while it is still the given service, so a late unbind cannot remove a
// successor.
void DeliveryService_Unbind(const DeliveryService* service)
{
    std::shared_ptr<DeliveryService> bound = DeliveryState().bound.load();
    while (bound != nullptr && bound.get() == service) {
        // A failed exchange, which the weak form may also report without cause, reloads bound, and
        // the loop condition then checks again whose service it is.
        if (DeliveryState().bound.compare_exchange_weak(bound, nullptr)) return;
    }
}

// The binding is loaded once, so it cannot change between the test and the return. The returned
// copy keeps the service alive to the end of the forwarding statement in the functions below.
std::shared_ptr<DeliveryService> DeliveryService_Current()
{
    std::shared_ptr<DeliveryService> bound = DeliveryState().bound.load();
    return bound != nullptr ? bound : DeliveryState().standalone;
}

void DeliveryServer_SetLinks(const DeliveryLinks& links) { DeliveryService_Current()->SetLinks(links); }
DeliveryLinks DeliveryServer_GetLinks() { return DeliveryService_Current()->GetLinks(); }
std::shared_ptr<CDeliveryServer> DeliveryServer_Get() { return DeliveryService_Current()->Get(); }
int DeliveryServer_Start() { return DeliveryService_Current()->Start(); }
void DeliveryServer_ApplySetting() { DeliveryService_Current()->ApplySetting(); }

void DeliveryServer_PutFrame(int channel, const uint32_t* pixels, int width, int height)
{
    DeliveryService_Current()->PutFrame(channel, pixels, width, height);
}

const uint32_t* PackCaptureRows(const uint8_t* base, int bytesPerRow, int width, int height)
{
    return DeliveryService_Current()->PackCaptureRows(base, bytesPerRow, width, height);
}

void DeliveryServer_PutCaptureFrame(const void* capture, const uint8_t* base, int bytesPerRow, uint32_t)
{
    DeliveryService_Current()->PutCaptureFrame(capture, base, bytesPerRow);
}

// Sources 1 and 2 swap places: 1 is channel 1 (/screenrec.wav) and 2 is channel 0 (/wavdata.wav),
// while 3 and 4 move down by one. CDeliveryServer::PutSound ignores the -1 of an unknown source.
int DeliveryServer_SoundChannel(int source)
{
    switch (source) {
    case 1: return 1;
    case 2: return 0;
    case 3: return 2;
    case 4: return 3;
    default: return -1;
    }
}

// Takes a source number, not a channel, and passes it on unmapped.
void DeliveryServer_PutSound(int source, const uint8_t* pcm, int bytes, int rate, int channels, int bits)
{
    DeliveryService_Current()->PutSound(source, pcm, bytes, rate, channels, bits);
}

void DeliveryServer_Stop() { DeliveryService_Current()->Stop(); }
void DeliveryServer_LoadAudioImage() { DeliveryService_Current()->LoadAudioImage(); }
DeliveryAudioImage DeliveryServer_GetAudioImage() { return DeliveryService_Current()->GetAudioImage(); }
bool ZEMServer_Start() { return DeliveryService_Current()->StartZEMServer(); }
// Unlike the start, the stop goes straight to the one ZEM server, whichever service is bound; if
// none was made yet, this call makes it.
void ZEMServer_Stop() { ZEMServer_Get().Stop(); }

// ---- addresses ----

int StrToIPAddr(const char* text, uint32_t* address) { return ParseIPv4Address(text, address) ? 1 : 0; }

int GetLocalIPAddrList(char (*list)[kLocalIPAddrChars])
{
    HostName();
    int count = 0;
    // The caller's list needs room for kLocalIPAddrMax rows, the most LocalAddresses can return.
    for (uint32_t word : LocalAddresses()) FormatIPAddress(word, list[count++], kLocalIPAddrChars);
    return count;
}

bool IsLocalIPAddr(uint32_t address)
{
    if (address == kLoopback) return false;
    const std::vector<uint32_t> own = LocalAddresses();
    return std::find(own.begin(), own.end(), address) != own.end();
}

void SetLocalAddressSource(LocalAddressSource source) { DeliveryState().addressSource.store(source); }

// Returns the real path only when the path's last part is itself a symbolic link. A plain file,
// even one reached through a linked folder, a missing path and a dangling link all give null.
char* ResolveAliasPath(const char* path)
{
    thread_local char resolved[1024];
    if (path == nullptr) return nullptr;
    struct stat st {};
    // stat would follow the link and report its target, so the link test needs lstat.
    if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return nullptr;
    char* real = realpath(path, nullptr);
    if (real == nullptr) return nullptr;
    // A target of 1024 bytes or more gives null rather than a cut path that could name something
    // else.
    const bool fits = std::strlen(real) < sizeof(resolved);
    if (fits) std::snprintf(resolved, sizeof(resolved), "%s", real);
    std::free(real);
    return fits ? resolved : nullptr;
}

// ---- status texts ----

char* GetScreenRecModeText()
{
    thread_local char text[1024];
    const DeliveryStatus st = CurrentStatus();
    // Without a controller the text names display 0; a negative number stands for a window.
    // Display 2 with an area set reads "対象: ディスプレイ2 [領域指定]".
    const int display = st.hasController ? st.displayNo : 0;
    int n = std::snprintf(text, sizeof(text), "対象:");
    if (display < 0) {
        n += std::snprintf(text + n, sizeof(text) - n, " ウインドウ");
    } else {
        n += std::snprintf(text + n, sizeof(text) - n, " ディスプレイ%d", display);
    }
    if (st.hasController && st.areaSet) std::snprintf(text + n, sizeof(text) - n, " [領域指定]");
    return text;
}

char* GetScreenRecStatText()
{
    thread_local char text[1024];
    const DeliveryStatus st = CurrentStatus();
    // The second and third pieces share one pair of brackets, so they must stay together: "待機中
    // (モニター:ON/配信:OFF)".
    std::snprintf(text, sizeof(text), "%s%s%s", st.recording ? "収録中" : "待機中",
                  st.recVideoMon ? " (モニター:ON" : " (モニター:OFF",
                  st.deliveryVideoMon ? "/配信:ON)" : "/配信:OFF)");
    return text;
}

char* GetCameraModeText()
{
    thread_local char text[1024];
    const DeliveryStatus st = CurrentStatus();
    // A long camera name is cut to fit the buffer.
    std::snprintf(text, sizeof(text), "対象: %s", st.hasCamera ? st.cameraName.c_str() : "");
    return text;
}

char* GetCameraStatText()
{
    thread_local char text[1024];
    const DeliveryStatus st = CurrentStatus();
    // Recording takes precedence over the other two states, and delivery shows as ON only while
    // webCamera is set too.
    const char* state = st.cameraRecording ? "収録中" : (!st.webCamera ? "未動作" : "プレビュー中");
    std::snprintf(text, sizeof(text), "%s%s", state, st.webCamera && st.deliveryWebCam ? " (配信ON)" : " (配信OFF)");
    return text;
}

void DeclareUserActivity()
{
    // Each wake request opens a connection to the display; the ZEM server
    // declares activity for every message of a peer.
    static std::atomic<int64_t> last{INT64_MIN / 2};
    // The steady clock keeps a change of the system time from blocking wake requests or letting
    // extra ones through.
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    int64_t before = last.load();
    // At most one request a second, counted over all threads. The start value INT64_MIN / 2 lets
    // the first call through, while INT64_MIN itself would overflow this subtraction.
    if (now - before < 1000) return;
    // Of several threads that pass the test together, only the one that stores its time sends the
    // request.
    if (!last.compare_exchange_strong(before, now)) return;
    RequestDisplayWake();
}

}  // namespace screnvo
