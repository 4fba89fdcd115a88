/*
 * Wraps Linux system calls in small functions that keep little state. The interface getters each
 * take a fresh getifaddrs snapshot, reduce it to a list sorted by index and pick entry n, so the
 * numbering can shift between two calls when interfaces come or go. Thread priority is mapped onto
 * the nice value of the calling thread. The background and service tokens are two flags under one
 * mutex, and display requests are handed on to DisplayPowerForce.
 */
#include "SysUtil.h"

#include "DisplayPower.h"

#include <csignal>
#include <ifaddrs.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex g_ActivityLock;      // the two held flags below
bool g_BackgroundHeld = false;  // guarded by g_ActivityLock
bool g_ServiceHeld = false;     // guarded by g_ActivityLock

struct Interface {
    int index;
    std::string name;
    uint64_t mac;
    uint32_t ipv4;
};

// Interfaces with an Ethernet link-level address, in index order, with the
// last IPv4 address listed for each.
std::vector<Interface> EthernetInterfaces()
{
    std::vector<Interface> found;
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) return found;
    // Frees the list on each way out, also when push_back throws; raw stays usable for both loops
    // below.
    std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> list(raw, freeifaddrs);
    for (ifaddrs* a = raw; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET) continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        if (ll->sll_hatype != ARPHRD_ETHER || ll->sll_halen != 6) continue;
        uint64_t mac = 0;
        // Bytes 02 00 00 00 00 01 become 0x020000000001.
        for (int i = 0; i < 6; ++i) mac = (mac << 8) | ll->sll_addr[i];
        found.push_back({ll->sll_ifindex, a->ifa_name, mac, 0});
    }
    // getifaddrs lists one entry per address, so IPv4 entries are matched by name in a second
    // pass, once the Ethernet interfaces are all known.
    for (ifaddrs* a = raw; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
        for (Interface& i : found) {
            if (i.name == a->ifa_name) {
                // s_addr is in network order: first octet in the low byte
                // on a little-endian machine, as the address word wants.
                uint32_t be = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
                i.ipv4 = (be >> 24) | ((be >> 8) & 0xFF00) | ((be << 8) & 0xFF0000) | (be << 24);
            }
        }
    }
    std::sort(found.begin(), found.end(), [](const Interface& a, const Interface& b) { return a.index < b.index; });
    return found;
}

// Leaves *out untouched when it returns false, so callers read it only on success.
bool InterfaceAt(int n, Interface* out)
{
    if (n < 0) return false;
    std::vector<Interface> all = EthernetInterfaces();
    if (static_cast<size_t>(n) >= all.size()) return false;
    *out = all[static_cast<size_t>(n)];
    return true;
}

// Linux keeps a nice value per thread, so giving setpriority and getpriority this id affects the
// caller alone.
pid_t ThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

}  // namespace

void BeginBackgroundActivity()
{
    std::lock_guard<std::mutex> lock(g_ActivityLock);
    g_BackgroundHeld = true;
}

void EndBackgroundActivity()
{
    std::lock_guard<std::mutex> lock(g_ActivityLock);
    g_BackgroundHeld = false;
}

void BeginServiceActivity()
{
    std::lock_guard<std::mutex> lock(g_ActivityLock);
    g_ServiceHeld = true;
}

void EndServiceActivity()
{
    std::lock_guard<std::mutex> lock(g_ActivityLock);
    g_ServiceHeld = false;
}

bool IsBackgroundActivityHeld()
{
    std::lock_guard<std::mutex> lock(g_ActivityLock);
    return g_BackgroundHeld;
}

bool IsServiceActivityHeld()
{
    std::lock_guard<std::mutex> lock(g_ActivityLock);
    return g_ServiceHeld;
}

uint32_t GetInterfaceIPv4(int n)
{
    Interface i;
    return InterfaceAt(n, &i) ? i.ipv4 : 0;
}

uint64_t GetInterfaceMac(int n)
{
    Interface i;
    return InterfaceAt(n, &i) ? i.mac : 0;
}

const char* GetInterfaceName(int n)
{
    // Per-thread storage keeps the returned pointer valid until the next call on the same thread.
    thread_local std::string name;
    Interface i;
    name = InterfaceAt(n, &i) ? i.name : "";
    return name.c_str();
}

// Priority 0.5 is nice 0; the range maps linearly onto nice 19..-20.
bool SetCurrentThreadPriority(double p)
{
    // std::clamp would let NaN through, and lround has no defined result for it.
    if (std::isnan(p)) return false;
    p = std::clamp(p, 0.0, 1.0);
    // 0.25 gives 9.75 and so nice 10. The ends round to 20 and -20; the clamp below brings 20 back
    // to 19.
    int nice = static_cast<int>(std::lround((0.5 - p) * 39.0));
    nice = std::clamp(nice, -20, 19);
    return setpriority(PRIO_PROCESS, static_cast<id_t>(ThreadId()), nice) == 0;
}

double GetCurrentThreadPriority()
{
    // -1 is also a valid nice value, so errno must be cleared first to tell it from a failure.
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(ThreadId()));
    if (nice == -1 && errno != 0) return 0.5;
    // Nice -20 gives about 1.013, hence the clamp. Nice 19 gives about 0.013, so a priority set to
    // 0.0 does not read back exactly.
    return std::clamp(0.5 - nice / 39.0, 0.0, 1.0);
}

bool RequestDisplayIdle() { return DisplayPowerForce(false); }

bool RequestDisplayWake() { return DisplayPowerForce(true); }

ChildSpawnAttr::ChildSpawnAttr()
{
    posix_spawnattr_init(&m_Attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&m_Attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Ignored signals stay ignored across exec, so these are reset to their default action
    // explicitly.
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGXFSZ}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&m_Attr, &defaults);
    // posix_spawn applies the mask and the default set only when these flags are present.
    posix_spawnattr_setflags(&m_Attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

ChildSpawnAttr::~ChildSpawnAttr() { posix_spawnattr_destroy(&m_Attr); }
