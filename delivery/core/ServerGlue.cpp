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
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "AFUtil.h"
#include "BmpUtil.h"
#include "DeliveryServer.h"
#include "FormatUtil.h"
#include "ImageEncode.h"
#include "PlayerServices.h"
#include "ScrenvoZEMServer.h"
#include "SettingsRecords.h"
#include "SysUtil.h"
#include "VideoFile.h"

namespace screnvo {

tagWebAudioFormat g_WebAudioFormat;

namespace {

std::mutex g_LinksMutex;  // g_Links
DeliveryLinks g_Links;

// Serialises creating, configuring and deleting the server against each
// other; frames take only g_FrameMutex, so a slow start or stop does not
// hold back the capture threads.
std::mutex g_LifeMutex;
std::mutex g_FrameMutex;  // a change of the running server against a frame put to it
// The running server. The sound path takes none of the locks above, only
// this pointer's own for the moment of a copy: a caller that copied it
// before a Stop finishes on a live object.
class ServerPointer {
public:
    std::shared_ptr<CDeliveryServer> load() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Server;
    }
    void store(std::shared_ptr<CDeliveryServer> server) { exchange(std::move(server)); }
    std::shared_ptr<CDeliveryServer> exchange(std::shared_ptr<CDeliveryServer> server)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Server.swap(server);
        return server;
    }

private:
    mutable std::mutex m_Mutex;  // m_Server
    std::shared_ptr<CDeliveryServer> m_Server;
};
ServerPointer g_DeliveryServer;
// Stopped servers with a request still inside them (a question waiting for
// the user), kept until it ends. Under g_LifeMutex.
std::vector<std::shared_ptr<CDeliveryServer>> g_Retired;

void Retire(std::shared_ptr<CDeliveryServer> server)
{
    std::erase_if(g_Retired, [](const auto& s) { return s->GetBusyRequests() == 0; });
    if (server != nullptr && server->GetBusyRequests() > 0) g_Retired.push_back(std::move(server));
}

// The remote capture's packing buffer (one producer).
std::mutex g_PackMutex;
std::vector<uint32_t> g_PackBuffer;
int g_PackWidth = 0;
int g_PackHeight = 0;

std::mutex g_AudioImageMutex;  // the audio picture and its quarter below
std::vector<uint32_t> g_AudioPixels;
std::vector<uint32_t> g_AudioQuarter;
DeliveryAudioImage g_AudioImage;

std::atomic<LocalAddressSource> g_AddressSource{nullptr};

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
            if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_UP) == 0) continue;
            found.push_back(WordOf(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr));
        }
        freeifaddrs(list);
        return found;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* answer = nullptr;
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
    const LocalAddressSource source = g_AddressSource.load();
    const std::vector<uint32_t> all = source != nullptr ? source() : SystemAddresses();
    std::vector<uint32_t> kept;
    for (size_t i = 0; i < all.size() && i < static_cast<size_t>(kLocalIPAddrMax); i++) {
        if (all[i] == kLoopback || std::find(kept.begin(), kept.end(), all[i]) != kept.end()) continue;
        kept.push_back(all[i]);
    }
    return kept;
}

DeliveryStatus CurrentStatus()
{
    const DeliveryLinks links = DeliveryServer_GetLinks();
    return links.status != nullptr ? links.status() : DeliveryStatus{};
}

}  // namespace

void DeliveryServer_SetLinks(const DeliveryLinks& links)
{
    std::lock_guard<std::mutex> lock(g_LinksMutex);
    g_Links = links;
}

DeliveryLinks DeliveryServer_GetLinks()
{
    std::lock_guard<std::mutex> lock(g_LinksMutex);
    return g_Links;
}

std::shared_ptr<CDeliveryServer> DeliveryServer_Get() { return g_DeliveryServer.load(); }

int DeliveryServer_Start()
{
    std::lock_guard<std::mutex> life(g_LifeMutex);
    Retire(nullptr);
    const DeliveryLinks links = DeliveryServer_GetLinks();
    if (links.settings == nullptr) return 0;
    // The web player opens movies through the file layer's registered
    // services, which the ZEM server alone registered before; services a
    // caller registered already (its own probes) stay.
    if (!GetPlayerServices().isSupported) RegisterPlayerEngineServices();
    std::shared_ptr<CDeliveryServer> server;
    std::string webData;
    {
        std::lock_guard<std::mutex> lock(g_FrameMutex);
        if (g_DeliveryServer.load() != nullptr) return 0;
        server = std::make_shared<CDeliveryServer>(links);
        server->SetConfig(*links.settings);
        g_DeliveryServer.store(server);
        const std::string resources = links.resourceFolder != nullptr ? links.resourceFolder() : "";
        webData = (resources + "/WebData").substr(0, 1023);
    }
    const tagServerSetting& s = *links.settings;
    if (server->Start(webData.c_str(), s.usewebfolder != 0, s.webfolderpath, s.portno, 65536) == 1) return 1;
    // A failed start leaves no server behind, so the next start can run.
    {
        std::lock_guard<std::mutex> lock(g_FrameMutex);
        g_DeliveryServer.store(nullptr);
    }
    server->Stop();
    Retire(std::move(server));
    return 0;
}

void DeliveryServer_ApplySetting()
{
    std::lock_guard<std::mutex> life(g_LifeMutex);
    std::lock_guard<std::mutex> lock(g_FrameMutex);
    const std::shared_ptr<CDeliveryServer> server = g_DeliveryServer.load();
    const DeliveryLinks links = DeliveryServer_GetLinks();
    if (server == nullptr || links.settings == nullptr) return;
    server->SetConfig(*links.settings);
    server->ApplyAudioConfig();
    server->UpdatePaths();
}

void DeliveryServer_PutFrame(int channel, const uint32_t* pixels, int width, int height)
{
    std::lock_guard<std::mutex> lock(g_FrameMutex);
    const std::shared_ptr<CDeliveryServer> server = g_DeliveryServer.load();
    if (server != nullptr) server->PutFrame(channel, pixels, width, height);
}

const uint32_t* PackCaptureRows(const uint8_t* base, int bytesPerRow, int width, int height)
{
    if (base == nullptr || width <= 0 || height <= 0 || bytesPerRow < width * 4) return nullptr;
    if (bytesPerRow == width * 4) return reinterpret_cast<const uint32_t*>(base);
    if (width != g_PackWidth || height != g_PackHeight) {
        g_PackBuffer.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
        g_PackWidth = width;
        g_PackHeight = height;
    }
    for (int y = 0; y < height; y++) {
        std::memcpy(g_PackBuffer.data() + static_cast<size_t>(y) * static_cast<size_t>(width),
                    base + static_cast<size_t>(y) * static_cast<size_t>(bytesPerRow), static_cast<size_t>(width) * 4);
    }
    return g_PackBuffer.data();
}

void DeliveryServer_PutCaptureFrame(const void* capture, const uint8_t* base, int bytesPerRow, uint32_t)
{
    if (capture == nullptr) return;
    uint32_t size[2];
    std::memcpy(size, static_cast<const uint8_t*>(capture) + 4, sizeof(size));
    if (size[0] > INT_MAX / 4 || size[1] > INT_MAX) return;
    const int width = static_cast<int>(size[0]);
    const int height = static_cast<int>(size[1]);
    std::lock_guard<std::mutex> lock(g_PackMutex);
    const uint32_t* pixels = PackCaptureRows(base, bytesPerRow, width, height);
    if (pixels != nullptr) DeliveryServer_PutFrame(4, pixels, width, height);
}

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

void DeliveryServer_PutSound(int source, const uint8_t* pcm, int bytes, int rate, int channels, int bits)
{
    const int channel = DeliveryServer_SoundChannel(source);
    if (channel < 0) return;
    const std::shared_ptr<CDeliveryServer> server = g_DeliveryServer.load();
    if (server != nullptr) server->PutSound(channel, pcm, bytes, rate, channels, bits);
}

void DeliveryServer_Stop()
{
    std::lock_guard<std::mutex> life(g_LifeMutex);
    std::shared_ptr<CDeliveryServer> server;
    {
        std::lock_guard<std::mutex> lock(g_FrameMutex);
        server = g_DeliveryServer.exchange(nullptr);
    }
    if (server != nullptr) server->Stop();
    Retire(std::move(server));
}

void DeliveryServer_LoadAudioImage()
{
    const DeliveryLinks links = DeliveryServer_GetLinks();
    if (links.resourceFolder == nullptr) return;
    std::vector<uint32_t> pixels;
    int width = 0;
    int height = 0;
    if (!DecodePngFile(links.resourceFolder() + "/audio.png", &pixels, &width, &height)) return;
    const int qw = width / 4;
    const int qh = height / 4;
    std::vector<uint32_t> quarter(static_cast<size_t>(qw) * static_cast<size_t>(qh));
    if (qw > 0 && qh > 0) CBmpUtil::Raw_Stretch(pixels.data(), width, height, quarter.data(), qw, qh);
    std::lock_guard<std::mutex> lock(g_AudioImageMutex);
    g_AudioPixels.swap(pixels);
    g_AudioQuarter.swap(quarter);
    g_AudioImage = {g_AudioPixels.data(), width, height, qw > 0 && qh > 0 ? g_AudioQuarter.data() : nullptr, qw, qh};
}

DeliveryAudioImage DeliveryServer_GetAudioImage()
{
    std::lock_guard<std::mutex> lock(g_AudioImageMutex);
    return g_AudioImage;
}

bool ZEMServer_Start()
{
    const DeliveryLinks links = DeliveryServer_GetLinks();
    if (links.settings == nullptr) return false;
    const tagServerSetting& ss = *links.settings;
    // The stored flag, in case no dialog has set it since the settings were read.
    ServedMovies_SetZEMRotation(ss.disablerotate);
    // The sound-only still shows the picture loaded at launch.
    const DeliveryAudioImage image = DeliveryServer_GetAudioImage();
    if (image.pixels != nullptr) CAFUtil::SetAudioBitmap(image.pixels, image.width, image.height);
    const std::string name(ss.zemservername, strnlen(ss.zemservername, sizeof ss.zemservername));
    const std::string community(ss.zemservercommunity, strnlen(ss.zemservercommunity, sizeof ss.zemservercommunity));
    const std::string folder(ss.libfolderpath, strnlen(ss.libfolderpath, sizeof ss.libfolderpath));
    const int32_t port = ss.zemserverportno;
    if (port < 0 || port > 65535) return false;
    return ZEMServer_Get().Start(name.c_str(), community.c_str(), static_cast<uint16_t>(port), folder.c_str()) != 0;
}

void ZEMServer_Stop() { ZEMServer_Get().Stop(); }

// ---- addresses ----

int StrToIPAddr(const char* text, uint32_t* address) { return ParseIPv4Address(text, address) ? 1 : 0; }

int GetLocalIPAddrList(char (*list)[kLocalIPAddrChars])
{
    HostName();
    int count = 0;
    for (uint32_t word : LocalAddresses()) FormatIPAddress(word, list[count++], kLocalIPAddrChars);
    return count;
}

bool IsLocalIPAddr(uint32_t address)
{
    if (address == kLoopback) return false;
    const std::vector<uint32_t> own = LocalAddresses();
    return std::find(own.begin(), own.end(), address) != own.end();
}

void SetLocalAddressSource(LocalAddressSource source) { g_AddressSource.store(source); }

char* ResolveAliasPath(const char* path)
{
    thread_local char resolved[1024];
    if (path == nullptr) return nullptr;
    struct stat st {};
    if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return nullptr;
    char* real = realpath(path, nullptr);
    if (real == nullptr) return nullptr;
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
    std::snprintf(text, sizeof(text), "%s%s%s", st.recording ? "収録中" : "待機中",
                  st.recVideoMon ? " (モニター:ON" : " (モニター:OFF",
                  st.deliveryVideoMon ? "/配信:ON)" : "/配信:OFF)");
    return text;
}

char* GetCameraModeText()
{
    thread_local char text[1024];
    const DeliveryStatus st = CurrentStatus();
    std::snprintf(text, sizeof(text), "対象: %s", st.hasCamera ? st.cameraName.c_str() : "");
    return text;
}

char* GetCameraStatText()
{
    thread_local char text[1024];
    const DeliveryStatus st = CurrentStatus();
    const char* state = st.cameraRecording ? "収録中" : (!st.webCamera ? "未動作" : "プレビュー中");
    std::snprintf(text, sizeof(text), "%s%s", state, st.webCamera && st.deliveryWebCam ? " (配信ON)" : " (配信OFF)");
    return text;
}

void DeclareUserActivity()
{
    // Each wake request opens a connection to the display; the ZEM server
    // declares activity for every message of a peer.
    static std::atomic<int64_t> last{INT64_MIN / 2};
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    int64_t before = last.load();
    if (now - before < 1000) return;
    if (!last.compare_exchange_strong(before, now)) return;
    RequestDisplayWake();
}

}  // namespace screnvo
