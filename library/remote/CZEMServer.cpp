/*
 * Serves one library folder to the logged-on users of remote peers. The request thread takes
 * events from m_RequestQue one by one, maps the peer's path into the library and answers with the
 * request's code plus one. Open files sit in a table of 16 slots under m_SlotMutex, and a peer
 * names them by handle number. Read-ahead pieces are sent by a stream thread with its own queue,
 * sound and encoded pictures by workers, so that neither holds up ordinary requests. Start settles
 * the library folder before the network runs; Stop ends the stream thread, the endpoint, the
 * request thread and the workers in that order before it frees the slots.
 */
#include "CZEMServer.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "CFileObj.h"
#include "CLocalFile.h"
#include "CLocalHandle.h"
#include "CQrvImage.h"
#include "LinkFile.h"
#include "PeerPath.h"
#include "RemoteLibRequests.h"
#include "RemoteWire.h"
#include "SuspendComputer.h"
#include "SysUtil.h"
#include "TextConv.h"
#include "ThumbStretch.h"

using namespace zemremote;

// The files of one slot. Shared with the stream thread while it reads
// through the secondary handle, so a slot freed meanwhile closes its files
// when that read ends.
struct CZEMServer::tagOpenFiles {
    // Serves the reads, writes, seeks and tells of the request thread, whose file position it
    // carries from one request to the next.
    std::unique_ptr<CLocalHandle> primary;
    // Opened for reading slots and left null for writing ones. It has a position of its own, so a
    // read-ahead does not move the place where the peer's next sequential read goes on.
    std::unique_ptr<CLocalHandle> secondary;
};

namespace {

// A cancel of a read-ahead waits at most this long for the stream thread to
// drop the handle's queued jobs.
constexpr uint32_t kCancelWaitMs = 2000;

// Takes the first octet from the low byte: 0x04030201 gives the octets 1, 2, 3 and 4 in that
// order.
std::string Dotted(uint32_t addr)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", addr & 0xFF, (addr >> 8) & 0xFF, (addr >> 16) & 0xFF, addr >> 24);
    return buf;
}

// Milliseconds of waking time: this clock stands still while the machine
// sleeps (the tick count goes on).
uint64_t AwakeMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Gives 0 for a missing path, a folder and a device as well as for an empty file, so callers test
// for a result above 0 to mean a regular file with content.
uint64_t FileSize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
}

// A file a peer wrote must not become a way out of the library: one that
// reads as a link file when its write handle closes is removed.
void DropWrittenLink(const std::string& path)
{
    char target[kLinkTargetBytes];
    // The target text is thrown away; what counts is whether the file can be read as a link file.
    if (ReadLinkFile(path.c_str(), target)) unlink(path.c_str());
}

}  // namespace

// Makes one address/mask rule for each distinct subnet of this machine and one plain address rule
// for each configured address. With both inputs empty the result is an empty list.
std::vector<tagAcceptList> BuildServerAcceptList(const std::vector<tagIfSubnet>& subnets,
                                                 const std::vector<uint32_t>& configured)
{
    std::vector<tagAcceptList> rules;
    for (const tagIfSubnet& s : subnets) {
        tagAcceptList r = {};
        r.kind = tagAcceptList::kAddressMask;
        std::snprintf(r.text, sizeof r.text, "%s/%s", Dotted(s.addr & s.mask).c_str(), Dotted(s.mask).c_str());
        if (std::none_of(rules.begin(), rules.end(),
                         [&](const tagAcceptList& o) { return !std::strcmp(o.text, r.text); }))
            rules.push_back(r);
    }
    for (uint32_t a : configured) {
        // A zero word stands for no address and gives no rule.
        if (a == 0) continue;
        tagAcceptList r = {};
        r.kind = tagAcceptList::kAddress;
        std::snprintf(r.text, sizeof r.text, "%s", Dotted(a).c_str());
        rules.push_back(r);
    }
    return rules;
}

// Lists the address and mask of each interface that has both in IPv4. A failing system call gives
// an empty list, which leaves just the configured addresses to be admitted.
std::vector<tagIfSubnet> ReadInterfaceSubnets()
{
    std::vector<tagIfSubnet> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface without an address has a null ifa_addr, and the casts below hold for
        // AF_INET entries alone.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_netmask) continue;
        const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        const auto* m = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask);
        out.push_back({a->sin_addr.s_addr, m->sin_addr.s_addr});
    }
    // The words were copied into the result above, so nothing points into the system's list when
    // it is freed.
    freeifaddrs(list);
    return out;
}

CZEMServer::CZEMServer() = default;

CZEMServer::CZEMServer(tagZEMServerVariant variant) : m_Variant(std::move(variant)) {}

CZEMServer::~CZEMServer()
{
    // The threads have to be joined before their std::thread members are destroyed, or the program
    // would terminate. Stop returns at once when the server is not running, so the queue is
    // emptied once more after it.
    Stop();
    while (auto* job = static_cast<tagReadAhead*>(m_StreamQue.GetContent(0))) delete job;
}

// Returns 1 when the server runs. A call while it already runs also returns 1 and ignores its
// arguments, so a new name, port or folder needs a Stop first.
int32_t CZEMServer::Start(const char* publicName, const char* community, uint16_t port, const char* libraryPath)
{
    if (m_Running) return 1;
    // A peer's write past the process's file size limit must fail as a
    // write (answered -1), not end the program with SIGXFSZ.
    signal(SIGXFSZ, SIG_IGN);
    m_Name = publicName ? publicName : "";
    m_Community = community ? community : "";
    m_PortWanted = port;
    // The folder comes first: requests can arrive as soon as the network runs, and the request
    // thread reads m_Root and m_RootReal without a lock. A folder that cannot be resolved leaves
    // no endpoint behind.
    if (!SetLibrary(libraryPath) || !StartNet()) return 0;
    m_Running = true;
    return 1;
}

// Keeps the folder in two forms: m_Root as given, to which peer paths are mapped, and m_RootReal
// with symbolic links resolved, against which mapped paths are checked. Trailing slashes go, so
// "/lib//" becomes "/lib" while "/" stays, because later code compares paths with m_Root as text.
// False for an empty path or one that does not resolve.
bool CZEMServer::SetLibrary(const char* libraryPath)
{
    m_Root = libraryPath ? libraryPath : "";
    while (m_Root.size() > 1 && m_Root.back() == '/') m_Root.pop_back();
    char real[PATH_MAX];
    if (m_Root.empty() || !realpath(m_Root.c_str(), real)) return false;
    m_RootReal = real;
    return true;
}

int32_t CZEMServer::StartNet()
{
    // The name and community are held in UTF-8 here and go to the network in Shift-JIS. Of the
    // users registered, 0 sends ordinary replies, 1 sound and read-ahead pieces, and 2 encoded
    // pictures.
    m_Net.SetUser(Utf8ToShiftJis(m_Name.c_str()).c_str(), "C", Utf8ToShiftJis(m_Community.c_str()).c_str(), 4);
    // The rules are worked out from the interfaces as they are at this moment; a subnet that
    // appears later is not in them.
    const std::vector<tagAcceptList> allow = BuildServerAcceptList(ReadInterfaceSubnets(), m_Configured);
    m_Net.SetAcceptList(-1, nullptr, true, static_cast<int32_t>(allow.size()), allow.data(), 0, nullptr);
    m_Net.SetConnectionTable(nullptr);
    if (m_Net.Start(m_PortWanted, &m_RequestQue, 0, 250, 3) != 1) {
        // The users registered above are taken back, so that the next attempt starts without them.
        m_Net.DeleteAllUsers();
        return 0;
    }
    // The threads start after the endpoint runs, so a failed start has none to join.
    m_RequestThread = std::thread(&CZEMServer::RequestThreadFunc, this);
    m_StreamThread = std::thread(&CZEMServer::StreamThreadFunc, this);
    return 1;
}

// Shuts down in an order where each step relies on the one before it. Does nothing when the server
// is not running, and may therefore be called twice.
void CZEMServer::Stop()
{
    if (!m_Running) return;
    // A null entry is the stream thread's end mark. Jobs queued ahead of it are still taken first.
    m_StreamQue.SetContent(nullptr);
    if (m_StreamThread.joinable()) m_StreamThread.join();
    m_Net.LogoffAll();
    m_Net.RemoveAllLogonPlayers();
    m_Net.Stop();  // its event 13 ends the request thread
    if (m_RequestThread.joinable()) m_RequestThread.join();
    // Workers are started by the request thread, which has ended by now, so no new one can appear
    // after this join. They use this object and must be finished before it goes.
    m_Workers.JoinAll();
    {
        // FreeSlot expects the lock to be held. Files still open for writing get the same link
        // file check here as when a peer closes them.
        std::lock_guard<std::mutex> lock(m_SlotMutex);
        for (tagSlot& s : m_Slots)
            if (s.used) FreeSlot(s);
    }
    while (auto* job = static_cast<tagReadAhead*>(m_StreamQue.GetContent(0))) delete job;
    // The request thread outlived the stream thread and could still queue read-ahead jobs, which
    // is why the queue is emptied here, after both have ended.
    m_StreamQue.ResetContent();
    while (auto* msg = static_cast<tagNetPlayMsg*>(m_RequestQue.GetContent(0))) FreeNetPlayMsg(msg);
    m_RequestQue.ResetContent();
    m_Running = false;
}

// Stores the hardware addresses of the interfaces that have an IPv4 address and returns how many.
// If interfaces 0 and 2 have one and interface 1 does not, the result is 2 and holds those of 0
// and 2. With max 0 nothing is written.
int32_t CZEMServer::GetMacAddress(uint64_t* macs, int32_t max)
{
    int32_t kept = 0;
    for (int n = 0; n < 16 && kept < max; ++n) {
        const uint64_t mac = GetInterfaceMac(n);
        // The first index without a hardware address ends the search, so indexes after it are not
        // looked at.
        if (mac == 0) break;
        if (GetInterfaceIPv4(n) != 0) macs[kept++] = mac;
    }
    return kept;
}

// The way out for the answers in this code. With null data the length argument travels as a plain
// value instead of a byte count.
int32_t CZEMServer::Send(uint32_t fromUser, const tagNetPlayerInfo& to, uint32_t type, uint32_t length,
                         const void* data)
{
    return m_Net.SendRequest(fromUser, to, type, length, data, true, 0);
}

bool CZEMServer::IsConfirmedPeer(const tagNetPlayerInfo& info)
{
    return m_Net.HasExchanged(info.addr, info.port, info.playerId);
}

bool CZEMServer::IsLogonPeer(const tagNetPlayerInfo& info)
{
    return m_Net.FindLogonPlayer(info.addr, info.port, info.playerId);
}

// Finds another user of the same peer by the sender's address and port. False when that user is
// not logged on, and the caller then decides whether to drop the answer or send it to the asking
// user.
bool CZEMServer::PeerUser(const tagNetPlayerInfo& info, uint32_t user, tagNetPlayerInfo* out)
{
    return m_Net.FindLogonPlayer(info.addr, info.port, user, out);
}

// Runs the work on a worker thread, or on the calling thread when none can be started.
void CZEMServer::RunWorker(std::function<void()> work)
{
    // The shared pointer keeps the work alive on this side too; had it been moved into the
    // worker's function, a refused start would leave nothing to run here.
    auto shared = std::make_shared<std::function<void()>>(std::move(work));
    // A start the system refuses does the work here: late, but done.
    if (!m_Workers.Start([shared](std::stop_token) { (*shared)(); })) (*shared)();
}

// Answers the sending user from user 0. Request and reply codes come in pairs, the reply being the
// request's code plus one.
void CZEMServer::Reply(const tagNetPlayMsg& msg, uint32_t length, const void* data)
{
    Send(0, msg.info, msg.code + 1, length, data);
}

// Handles events one at a time in the order they came. The client's fence after a time-out depends
// on this order, so ordinary requests must not be spread over several threads.
void CZEMServer::RequestThreadFunc()
{
    for (;;) {
        auto* msg = static_cast<tagNetPlayMsg*>(m_RequestQue.GetContent(-1));
        if (!msg) continue;
        // Read before the event is freed below. The stop event still passes through HandleMessage,
        // which ends the service activity.
        const bool stop = msg->code == zemnet::kEvStopped;
        HandleMessage(*msg);
        FreeNetPlayMsg(msg);
        if (stop) break;
    }
}

void CZEMServer::HandleMessage(const tagNetPlayMsg& msg)
{
    switch (msg.code) {
    case zemnet::kEvStopped:
        if (m_Variant.activityAtLogon) EndServiceActivity();
        return;
    case zemnet::kEvLogon: {
        // A logon that comes soon after a sleep gets no answer and does not wake the display. The
        // tick count runs on during sleep, so time spent asleep counts towards this delay, unlike
        // the one in DoSleep.
        const uint64_t last = m_LastSleepTick;
        if (m_SleptOnce && GetTickCount64() - last < m_SleepGuardMs) return;
        // Queued, not awaited: a peer that never acknowledges must not hold
        // up the requests and logons of the others.
        m_Net.PostAnswer(msg.info);
        if (m_Variant.activityAtLogon) {
            BeginServiceActivity();
            RequestDisplayWake();
        }
        return;
    }
    case zemnet::kEvLeft: return;  // the record is freed with the event
    default: break;
    }
    // Requests from anyone who is not logged on are dropped without a reply, as are codes below
    // the first request code.
    if (msg.code < NETREQ_GETDIR || !IsLogonPeer(msg.info)) return;
    if (m_Variant.onPeerMessage) m_Variant.onPeerMessage();
    const auto* data = static_cast<const uint8_t*>(msg.data);
    // For a message with data, value is the byte count; without data it is the argument itself.
    // The length passed on is then 0, and handlers that need the argument read msg.value.
    HandleRequest(msg, data, data ? msg.value : 0);
}

// Maps a peer's path to the entry itself, without following link files. It serves the requests
// that act on the entry, such as write, remove, rename and the listing. False when the message has
// no data, the path cannot be mapped or it leads out of the library.
bool CZEMServer::Stored(const uint8_t* data, uint32_t length, std::string* local)
{
    return data && MapPeerPath(m_Root, data, length, local) && IsBeneathLibrary(m_RootReal, *local);
}

// As Stored, but a link file is replaced by its target, for requests that want the content behind
// it.
bool CZEMServer::Followed(const uint8_t* data, uint32_t length, std::string* local)
{
    if (!Stored(data, length, local)) return false;
    // A link file a peer is still writing is never followed.
    if (IsOpenForWriting(*local)) return true;
    CLocalFile file(local->c_str());
    // A link file in a folder peers may write to is not followed: the peer then gets the bytes of
    // the link file itself.
    if (file.IsLink() && !InWritableFolder(*local)) *local = file.GetRealPath();
    return true;
}

// Tells whether the entry lies in a folder peers may write to. The parent folder is resolved and
// the last name appended as text, because the entry may not exist yet, as with the new name of a
// rename, and a symbolic link must be judged by where it stands.
bool CZEMServer::InWritableFolder(const std::string& local)
{
    if (!m_Variant.writableFolders) return false;
    const std::vector<std::string> folders = m_Variant.writableFolders();
    if (folders.empty()) return false;
    char real[PATH_MAX];
    const size_t slash = local.rfind('/');
    // A parent that cannot be resolved counts as writable, so that Followed leaves a link there
    // alone. For "/name" the slash is at 0, and the minimum length of 1 keeps "/" as the parent.
    if (slash == std::string::npos || !realpath(local.substr(0, std::max<size_t>(slash, 1)).c_str(), real)) return true;
    std::string path = real;
    if (path != "/") path += '/';
    path += local.substr(slash + 1);
    for (const std::string& f : folders) {
        char folderReal[PATH_MAX];
        // A configured folder that is empty or does not resolve matches nothing.
        if (!f.empty() && realpath(f.c_str(), folderReal) && IsAtOrBelow(folderReal, path.c_str())) return true;
    }
    return false;
}

// The reverse question of InWritableFolder: does a writable folder lie at or below this path? The
// arguments of IsAtOrBelow are swapped for it. A path that does not resolve holds none.
bool CZEMServer::HoldsWritableFolder(const std::string& local)
{
    if (!m_Variant.writableFolders) return false;
    char real[PATH_MAX];
    if (!realpath(local.c_str(), real)) return false;
    for (const std::string& f : m_Variant.writableFolders()) {
        char folderReal[PATH_MAX];
        if (!f.empty() && realpath(f.c_str(), folderReal) && IsAtOrBelow(real, folderReal)) return true;
    }
    return false;
}

// Call with m_SlotMutex held. Takes the first free slot, or frees the one unused for the longest
// time when all 16 are taken. Requests with the freed slot's handle then find nothing.
int32_t CZEMServer::TakeSlot()
{
    int32_t pick = -1;
    for (int32_t i = 0; i < 16; ++i)
        if (!m_Slots[i].used) {
            pick = i;
            break;
        }
    if (pick < 0) {
        pick = 0;
        // The strict comparison lets the lowest index win when ticks are equal.
        for (int32_t i = 1; i < 16; ++i)
            if (m_Slots[i].tick < m_Slots[pick].tick) pick = i;
        FreeSlot(m_Slots[pick]);
    }
    tagSlot& s = m_Slots[pick];
    s.used = true;
    s.handle = m_NextHandle;
    // Handles go out as int32_t with -1 for failure, so the sign bit is kept clear: after
    // 0x7FFFFFFF comes 0.
    m_NextHandle = (m_NextHandle + 1) & 0x7FFFFFFF;
    s.tick = GetTickCount64();
    return pick;
}

// Call with m_SlotMutex held. Finding a slot also renews its tick, which keeps it from being the
// next one given up. The pointer is good only under the lock, so callers copy the files pointer
// out before they use the file.
CZEMServer::tagSlot* CZEMServer::FindSlot(uint32_t handle)
{
    for (tagSlot& s : m_Slots)
        if (s.used && s.handle == handle) {
            s.tick = GetTickCount64();
            return &s;
        }
    return nullptr;
}

// Call with m_SlotMutex held. Closes the slot's files and marks it free.
void CZEMServer::FreeSlot(tagSlot& slot)
{
    // Both values are needed after the slot has been overwritten with an empty one.
    const bool writing = slot.writing;
    const std::string path = slot.path;
    // Closed by name because the stream thread may still share the files; the reset below would
    // then leave the primary handle open until that read ends.
    if (slot.files && slot.files->primary) slot.files->primary->Close();
    slot.files.reset();
    slot = tagSlot();
    // The check comes after the close, when the written bytes have reached the file and it can be
    // read back as a whole.
    if (writing) DropWrittenLink(path);
}

// Call with m_SlotMutex held. Paths are compared as text, in the form the slots were opened with.
void CZEMServer::CloseSlotsOf(const std::string& path, bool writingOnly)
{
    for (tagSlot& s : m_Slots)
        if (s.used && s.path == path && (!writingOnly || s.writing)) FreeSlot(s);
}

// Takes m_SlotMutex itself, so it must not be called by code that already holds it.
bool CZEMServer::IsOpenForWriting(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_SlotMutex);
    for (const tagSlot& s : m_Slots)
        if (s.used && s.writing && s.path == path) return true;
    return false;
}

// Opens the file and gives it a slot; -1 when the file cannot be opened. Slots closed to make way
// for it stay closed even then.
int32_t CZEMServer::OpenSlot(const std::string& path, bool writing)
{
    auto files = std::make_shared<tagOpenFiles>();
    std::lock_guard<std::mutex> lock(m_SlotMutex);
    // A writer closes all slots of the path, a reader only those that write it, so several readers
    // can have one file open together.
    CloseSlotsOf(path, !writing);
    // The files are opened before a slot is taken, so a failed open does not push out another
    // peer's file.
    files->primary = std::make_unique<CLocalHandle>(path.c_str(), writing ? "w" : "r");
    if (!files->primary->IsOpen()) return -1;
    if (!writing) {
        files->secondary = std::make_unique<CLocalHandle>(path.c_str(), "r");
        if (!files->secondary->IsOpen()) return -1;
    }
    tagSlot& s = m_Slots[TakeSlot()];
    s.files = std::move(files);
    s.path = path;
    s.writing = writing;
    return static_cast<int32_t>(s.handle);
}

// Carries out one request. Messages too short for their fields and handles without a slot are
// mostly dropped with no reply at all, while a well-formed request that fails is answered with its
// failure value.
void CZEMServer::HandleRequest(const tagNetPlayMsg& msg, const uint8_t* data, uint32_t length)
{
    std::string local;
    switch (msg.code) {
    case NETREQ_GETDIR: DoGetDir(msg, data, length); return;
    case NETREQ_OPENREAD:
    case NETREQ_OPENREADRAW:
    case NETREQ_OPENWRITE: {
        int32_t handle = -1;
        // Only the plain open follows link files; the raw open and the open for writing take the
        // entry itself.
        const bool ok = msg.code == NETREQ_OPENREAD ? Followed(data, length, &local) : Stored(data, length, &local);
        if (ok) {
            // Only regular files: a folder or a device is not something peers read.
            struct stat st;
            // A file opened for writing may be missing, since the open creates it; one opened for
            // reading must exist.
            const bool exists = stat(local.c_str(), &st) == 0;
            if (msg.code == NETREQ_OPENWRITE ? (!exists || S_ISREG(st.st_mode)) : (exists && S_ISREG(st.st_mode)))
                handle = OpenSlot(local, msg.code == NETREQ_OPENWRITE);
        }
        ReplyValue(msg, static_cast<uint32_t>(handle));
        return;
    }
    case NETREQ_READ: DoRead(msg, data, length, false); return;
    case NETREQ_READAT: DoRead(msg, data, length, true); return;
    case NETREQ_READMULTI: DoReadMulti(msg, data, length); return;
    case NETREQ_WRITE: DoWrite(msg, data, length); return;
    case NETREQ_SEEK: {
        // Four bytes of handle and eight of position.
        if (!data || length < 12) return;
        std::shared_ptr<tagOpenFiles> files;
        {
            std::lock_guard<std::mutex> lock(m_SlotMutex);
            tagSlot* s = FindSlot(GetU32(data));
            if (!s) return;
            files = s->files;
        }
        const uint64_t pos = GetU64(data + 4);
        // Positions above INT64_MAX are cut to it, as the cast would turn them negative. The reply
        // is 0 whatever the seek returns.
        files->primary->Seek(static_cast<int64_t>(std::min<uint64_t>(pos, INT64_MAX)));
        ReplyValue(msg, 0);
        return;
    }
    case NETREQ_TELL:
    case NETREQ_CLOSE: {
        // Both requests carry the handle as the plain value, so a message with data is malformed.
        if (data) return;
        std::shared_ptr<tagOpenFiles> files;
        {
            std::lock_guard<std::mutex> lock(m_SlotMutex);
            tagSlot* s = FindSlot(msg.value);
            if (!s) return;
            if (msg.code == NETREQ_CLOSE) {
                FreeSlot(*s);
                ReplyValue(msg, 0);
                return;
            }
            files = s->files;
        }
        std::vector<uint8_t> out;
        // A Tell that fails with a negative number is sent as position 0.
        PutU64(out, static_cast<uint64_t>(std::max<int64_t>(files->primary->Tell(), 0)));
        Reply(msg, 8, out.data());
        return;
    }
    case NETREQ_STAT: {
        std::vector<uint8_t> out;
        uint64_t size = 0;
        uint32_t dir = 0;
        struct stat st;
        // When this fails, size and folder flag both stay 0, the same answer as for an empty file.
        // A peer that must tell the two apart uses the existence request.
        if (Followed(data, length, &local) && stat(local.c_str(), &st) == 0) {
            dir = S_ISDIR(st.st_mode) ? 1 : 0;
            size = dir ? 0 : static_cast<uint64_t>(st.st_size);
        }
        PutU64(out, size);
        PutU32(out, dir);
        Reply(msg, 12, out.data());
        return;
    }
    case NETREQ_PREFETCH: DoPrefetch(msg, data, length); return;
    case NETREQ_REMOVE:
    case NETREQ_MKDIR:
    case NETREQ_EXISTS:
    case NETREQ_MAKELINK: {
        uint32_t result = 0;
        // The library folder itself cannot be removed, created or made into a link.
        if (Stored(data, length, &local) && local != m_Root) {
            CLocalFile file(local.c_str());
            if (msg.code == NETREQ_REMOVE) {
                {
                    // Slots of the file are closed first, readers included, so none goes on
                    // serving a removed file.
                    std::lock_guard<std::mutex> lock(m_SlotMutex);
                    CloseSlotsOf(local, false);
                }
                result = file.Remove() ? 1 : 0;
            } else if (msg.code == NETREQ_MKDIR) {
                result = file.MkDir() ? 1 : 0;
            } else if (msg.code == NETREQ_EXISTS) {
                result = file.Exists() ? 1 : 0;
            } else {
                result = file.Exists() && file.CreateLink() ? 1 : 0;
            }
        } else if (msg.code == NETREQ_EXISTS && local == m_Root) {
            // The library folder was kept out of the branch above, but an existence test for it
            // still succeeds.
            result = 1;
        }
        ReplyValue(msg, result);
        return;
    }
    case NETREQ_RENAME: {
        uint32_t result = 0;
        // The data holds the byte lengths of both paths, then the old path and the new one with
        // nothing between them.
        if (data && length >= 8) {
            const uint32_t a = GetU32(data);
            const uint32_t b = GetU32(data + 4);
            std::string to;
            // Checked by subtraction because a + b could wrap in 32 bits: 0xFFFFFFFF and 2 would
            // add up to 1. With a length of 30 there are 22 path bytes, so a = 12 leaves at most
            // 10 for b.
            if (a <= length - 8 && b <= length - 8 - a && Stored(data + 8, a, &local) && Stored(data + 8 + a, b, &to) &&
                local != m_Root && to != m_Root) {
                CLocalFile from(local.c_str());
                CLocalFile dest(to.c_str());
                // A stranger's link file (or a folder that may hold some)
                // stays where it cannot be followed.
                struct stat st;
                char target[kLinkTargetBytes];
                // Two cases are refused: a folder that is or contains a writable folder, wherever
                // it is to go, and a link file or folder leaving a writable folder for a place
                // that is not one. There Followed would begin to follow the link.
                const bool strangers = HoldsWritableFolder(local) ||
                                       (InWritableFolder(local) && !InWritableFolder(to) &&
                                        lstat(local.c_str(), &st) == 0 &&
                                        (S_ISDIR(st.st_mode) || ReadLinkFile(local.c_str(), target)));
                if (!strangers) {
                    {
                        std::lock_guard<std::mutex> lock(m_SlotMutex);
                        CloseSlotsOf(local, true);
                    }
                    result = from.Rename(&dest) ? 1 : 0;
                }
            }
        }
        ReplyValue(msg, result);
        return;
    }
    case NETREQ_LINKINFO: {
        std::vector<uint8_t> out;
        char target[kLinkTargetBytes];
        // Stored is used here because the question is about the link file, not its target.
        if (Stored(data, length, &local) && !IsOpenForWriting(local) && ReadLinkFile(local.c_str(), target)) {
            std::string t = target;
            std::replace(t.begin(), t.end(), '/', '\\');
            std::vector<uint8_t> wide = Utf8ToUtf16LE(t.c_str());
            PutU32(out, 1);
            // The size of the link file itself, not that of its target.
            PutU32(out, static_cast<uint32_t>(CLocalFile(local.c_str()).GetOwnSize()));
            out.insert(out.end(), wide.begin(), wide.end());
            // Two zero bytes make one UTF-16 terminator.
            out.push_back(0);
            out.push_back(0);
        } else {
            PutU32(out, 0);
        }
        Reply(msg, static_cast<uint32_t>(out.size()), out.data());
        return;
    }
    case NETREQ_MOVIETYPE: {
        uint32_t type = 0;
        // A missing, empty or irregular file is answered with type 0 without being examined.
        if (Followed(data, length, &local) && FileSize(local) > 0) type = CFileObj(local.c_str()).GetMovieType();
        ReplyValue(msg, type);
        return;
    }
    case NETREQ_THUMBNAIL: DoThumbnail(msg, data, length); return;
    case NETREQ_GETFRAME: DoGetFrame(msg, data, length); return;
    case NETREQ_GETMAC: {
        uint64_t mac = 0;
        // With room for one, this is the first interface that has an IPv4 address; mac stays 0
        // when there is none.
        GetMacAddress(&mac, 1);
        std::vector<uint8_t> out;
        PutU64(out, mac);
        Reply(msg, 8, out.data());
        return;
    }
    case NETREQ_SLEEP: DoSleep(msg); return;
    default: DoStream(msg, data, length); return;
    }
}

// Reads at the handle's own position, or at a given offset when `at` is set. The fields are handle
// and length (8 bytes), or handle, offset and length (16 bytes).
void CZEMServer::DoRead(const tagNetPlayMsg& msg, const uint8_t* data, uint32_t length, bool at)
{
    if (!data || length < (at ? 16u : 8u)) return;
    std::shared_ptr<tagOpenFiles> files;
    std::string path;
    {
        std::lock_guard<std::mutex> lock(m_SlotMutex);
        tagSlot* s = FindSlot(GetU32(data));
        if (!s) return;
        // The shared pointer keeps the files alive after the lock is released, so a slow disk read
        // does not keep the stream thread from the slot table.
        files = s->files;
        path = s->path;
    }
    CLocalHandle& h = *files->primary;
    uint64_t offset = 0;
    if (at) {
        offset = GetU64(data + 4);
        // An offset that cannot be reached becomes UINT64_MAX, which makes the remainder below 0
        // and the answer empty.
        if (offset > INT64_MAX || !h.Seek(static_cast<int64_t>(offset))) offset = UINT64_MAX;
    } else {
        offset = static_cast<uint64_t>(std::max<int64_t>(h.Tell(), 0));
    }
    // A huge length costs nothing: the answer is never more than the file has.
    const uint64_t size = FileSize(path);
    // The comparison keeps the unsigned difference from wrapping. For a file of 1000 bytes, offset
    // 900 and 4096 bytes asked, 100 are left and 100 are read; from offset 1000 on, nothing is.
    const uint64_t left = offset < size ? size - offset : 0;
    const uint32_t asked = GetU32(data + (at ? 12 : 4));
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>({asked, left, kMaxReadBytes, kMaxMessageBytes}));
    std::vector<uint8_t> buf(n);
    int32_t got = n ? h.Read(buf.data(), 0, n) : 0;
    if (got < 0) got = 0;
    // End of file and a failed read are answered alike, with the plain value 0 and no data.
    if (got == 0) {
        ReplyValue(msg, 0);
        return;
    }
    Reply(msg, static_cast<uint32_t>(got), buf.data());
}

// Reads several pieces through one handle and sends them joined in one reply. The data is handle
// and total, then 12 bytes for each piece: 8 of offset and 4 of length.
void CZEMServer::DoReadMulti(const tagNetPlayMsg& msg, const uint8_t* data, uint32_t length)
{
    if (!data || length < 20) return;
    std::shared_ptr<tagOpenFiles> files;
    {
        std::lock_guard<std::mutex> lock(m_SlotMutex);
        tagSlot* s = FindSlot(GetU32(data));
        if (!s) return;
        files = s->files;
    }
    const uint32_t total = std::min<uint32_t>({GetU32(data + 4), kMaxReadBytes, kMaxMessageBytes});
    // Bytes that do not fill a whole piece are ignored: a length of 35 gives 27 / 12 = 2 pieces.
    const uint32_t pieces = (length - 8) / 12;
    // Only what the pieces can fill is allocated, never the total blindly.
    uint64_t want = 0;
    // Summed in 64 bits, where the piece lengths cannot wrap to a small total.
    for (uint32_t i = 0; i < pieces; ++i) want += GetU32(data + 8 + 12 * i + 8);
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<uint64_t>(want, total)));
    uint32_t done = 0;
    for (uint32_t i = 0; i < pieces && done < buf.size(); ++i) {
        const uint8_t* p = data + 8 + 12 * i;
        const uint64_t off = GetU64(p);
        // The last piece is cut to the room left. Pieces of 100 and 50 bytes with a total of 120
        // give 100 and then 20.
        const uint32_t len = std::min<uint32_t>(GetU32(p + 8), static_cast<uint32_t>(buf.size()) - done);
        if (off > INT64_MAX || !files->primary->Seek(static_cast<int64_t>(off))) break;
        const int32_t got = len ? files->primary->Read(buf.data(), static_cast<int32_t>(done), len) : 0;
        if (got <= 0) break;
        done += static_cast<uint32_t>(got);
        // The pieces follow each other without marks. After a short one the next would lie where
        // the peer does not expect it, so the reply ends here.
        if (static_cast<uint32_t>(got) < len) break;
    }
    if (done == 0) {
        ReplyValue(msg, 0);
        return;
    }
    Reply(msg, done, buf.data());
}

void CZEMServer::DoWrite(const tagNetPlayMsg& msg, const uint8_t* data, uint32_t length)
{
    if (!data || length < 8) return;
    std::shared_ptr<tagOpenFiles> files;
    {
        std::lock_guard<std::mutex> lock(m_SlotMutex);
        tagSlot* s = FindSlot(GetU32(data));
        if (!s) return;
        files = s->files;
    }
    // Never more than the bytes that came with the message, whatever length it states.
    const uint32_t n = std::min(GetU32(data + 4), length - 8);
    // Only a complete write is success: a short one (a full disk) would
    // leave the peer believing a truncated copy complete.
    // The bytes are handed to the file before the answer, so that a write
    // the disk or a file size limit refuses is seen here.
    const int32_t wrote = n ? files->primary->Write(data + 8, 0, n) : 0;
    // A stated length larger than the data is a failure even though the bytes present were
    // written: 4096 stated with 4000 sent writes 4000 and answers UINT32_MAX. A write of zero
    // bytes succeeds without a flush.
    const bool ok = n == GetU32(data + 4) && wrote == static_cast<int32_t>(n) && (n == 0 || files->primary->Flush());
    ReplyValue(msg, ok ? 0 : UINT32_MAX);
}

void CZEMServer::DoGetDir(const tagNetPlayMsg& msg, const uint8_t* data, uint32_t length)
{
    std::vector<uint8_t> out;
    // Holds the place of the entry count, which is known only after the loop. A path that cannot
    // be mapped leaves it at 0, so the peer sees an empty folder.
    PutU32(out, 0);
    std::string local;
    if (Stored(data, length, &local)) {
        CLocalFile folder(local.c_str());
        CLocalFile** list = nullptr;
        uint32_t count = 0;
        folder.GetDirList(&list, &count);
        uint32_t kept = 0;
        for (uint32_t i = 0; i < count; ++i) {
            // Takes ownership at the top of the loop, so the entries skipped below are freed too.
            std::unique_ptr<CLocalFile> entry(list[i]);
            const char* name = entry->GetName();
            struct stat st;
            // Symbolic links leading out of the library are not shown to peers.
            if (!name || lstat(entry->GetPath(), &st) != 0) continue;
            if (S_ISLNK(st.st_mode) && !IsBeneathLibrary(m_RootReal, entry->GetPath())) continue;
            std::vector<uint8_t> wide = Utf8ToUtf16LE(name);
            // Each entry is the name's length in bytes, the name in UTF-16 without a terminator, 8
            // bytes of size and 4 of folder flag.
            PutU32(out, static_cast<uint32_t>(wide.size()));
            out.insert(out.end(), wide.begin(), wide.end());
            // A stranger's link file is shown as the file it is.
            const bool own = entry->IsLink() && InWritableFolder(entry->GetPath());
            const bool dir = !own && entry->IsDir();
            PutU64(out, dir ? 0 : static_cast<uint64_t>(own ? entry->GetOwnSize() : entry->GetSize()));
            PutU32(out, dir ? 1 : 0);
            ++kept;
        }
        // Only the array is left to free; its entries went in the loop.
        delete[] list;
        std::memcpy(out.data(), &kept, 4);
    }
    Reply(msg, static_cast<uint32_t>(out.size()), out.data());
}

// Packs the picture and sends it, taking ownership of the image. A null image is replaced by a
// plain one of the asked width and half the height, at least 1: for 160 by 120 it is 160 by 60.
void CZEMServer::ReplyPacked(const tagNetPlayMsg& msg, CQrvImage* image, uint32_t w, uint32_t h)
{
    std::unique_ptr<CQrvImage> own(image);
    if (!own)
        own = std::make_unique<CQrvImage>(static_cast<int>(w), static_cast<int>(std::max(1u, h / 2)), 0xFF000000u);
    own->Pack();
    const int n = own->GetPackedLength();
    if (n <= 0) {
        ReplyValue(msg, 0);
        return;
    }
    Reply(msg, static_cast<uint32_t>(n), own->GetPackedBytes());
}

void CZEMServer::DoThumbnail(const tagNetPlayMsg& msg, const uint8_t* data, uint32_t length)
{
    if (!data || length < 12) return;
    // Width, height and time come last, so the path is all that stands before these 12 bytes.
    const uint8_t* tail = data + length - 12;
    const uint32_t w = GetU32(tail);
    const uint32_t h = GetU32(tail + 4);
    const auto ms = static_cast<int32_t>(GetU32(tail + 8));
    // Sizes out of range are answered with 0. A file for which no thumbnail can be made gets the
    // plain picture of ReplyPacked instead.
    if (w < 1 || h < 1 || w > kMaxPictureSide || h > kMaxPictureSide) {
        ReplyValue(msg, 0);
        return;
    }
    std::string local;
    CQrvImage* image = nullptr;
    if (Followed(data, length - 12, &local) && FileSize(local) > 0)
        image = CFileObj(local.c_str()).MakeThumbnail(static_cast<int>(w), static_cast<int>(h), ms);
    ReplyPacked(msg, image, w, h);
}

void CZEMServer::DoGetFrame(const tagNetPlayMsg& msg, const uint8_t* data, uint32_t length)
{
    if (!data || length < 12) return;
    const uint32_t w = GetU32(data + 4);
    const uint32_t h = GetU32(data + 8);
    if (!m_Movies || w < 1 || h < 1 || w > kMaxPictureSide || h > kMaxPictureSide) {
        ReplyValue(msg, 0);
        return;
    }
    // The picture comes at the stream's own size; the peer's size is made by
    // scaling, never by handing its size to the decoder.
    std::unique_ptr<CQrvImage> frame(m_Movies->CurrentFrame(GetU32(data)));
    // No current picture is answered with the value 0 here, not with the plain picture that a
    // failed thumbnail gets.
    if (!frame || frame->GetWidth() < 1 || frame->GetHeight() < 1 || !frame->GetPixels()) {
        ReplyValue(msg, 0);
        return;
    }
    // The product is formed in size_t, and both sides were limited above.
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
    ThumbStretch(frame->GetPixels(), frame->GetWidth(), frame->GetHeight(), pixels.data(), static_cast<int32_t>(w),
                 static_cast<int32_t>(h));
    ReplyPacked(msg, new CQrvImage(static_cast<int>(w), static_cast<int>(h), pixels.data()), w, h);
}

// Answers the stream requests and whatever code HandleRequest does not know. Without m_Movies most
// of them are still answered, with zeros or their failure values, so the peer does not wait in
// vain.
void CZEMServer::DoStream(const tagNetPlayMsg& msg, const uint8_t* data, uint32_t length)
{
    std::string local;
    // The handle is either the first field of the data or the plain value. For the requests that
    // carry a path this number is just the start of the text and goes unused.
    const uint32_t handle = data ? (length >= 4 ? GetU32(data) : 0) : msg.value;
    switch (msg.code) {
    case NETREQ_FRAMERATE: {
        // The access layer's value (a frame period) travels as it is: peers
        // rely on it.
        const double rate = m_Movies && Followed(data, length, &local) ? m_Movies->GetFrameRate(local.c_str()) : 0.0;
        // The limit of 4000 keeps the fine value within 32 bits: 4000 times 1000000 is 4000000000.
        const double r = rate > 0.0 && rate < 4000.0 ? rate : 0.0;
        // The rate goes out twice, in millionths first and then in thousandths as the actual
        // reply, so the fine value has been sent before the reply that ends the peer's wait. 0.04
        // gives 40000 and 40.
        Send(0, msg.info, NETREP_FRAMERATE_FINE, static_cast<uint32_t>(r * 1000000.0), nullptr);
        uint32_t coarse = static_cast<uint32_t>(r * 1000.0);
        // A coarse 33 is sent as 0, which leaves the exact number to the fine value: 0.0333667
        // gives 33366 and 0.
        if (coarse == 33) coarse = 0;
        ReplyValue(msg, coarse);
        return;
    }
    case NETREQ_OPENSTREAM: {
        uint32_t h = 0;
        int32_t flags = -1;
        if (m_Movies && Followed(data, length, &local) && FileSize(local) > 0)
            flags = m_Movies->OpenForStream(local.c_str(), &h);
        std::vector<uint8_t> out;
        // On failure the flags are -1 and the handle is 0.
        PutU32(out, static_cast<uint32_t>(flags));
        PutU32(out, h);
        Reply(msg, 8, out.data());
        return;
    }
    case NETREQ_AUDIOFORMAT: {
        // Four bytes of value followed by 18 of format. Zero-filled, so the reply has its full
        // length even when there is no stream to ask.
        std::vector<uint8_t> out(22, 0);
        uint32_t value = 0;
        if (m_Movies) m_Movies->GetAudioFormat(handle, out.data() + 4, &value);
        std::memcpy(out.data(), &value, 4);
        Reply(msg, 22, out.data());
        return;
    }
    case NETREQ_VIDEOFORMAT: {
        std::vector<uint8_t> out(44, 0);
        uint32_t fourcc = 0;
        if (m_Movies) m_Movies->GetVideoFormat(handle, out.data() + 4, &fourcc);
        std::memcpy(out.data(), &fourcc, 4);
        Reply(msg, 44, out.data());
        return;
    }
    case NETREQ_STARTPLAY: {
        // The speed comes in hundredths, so 150 means 1.5. A missing speed, 0 and anything above
        // 64 are played at 1.0.
        const double speed = data && length >= 8 ? GetU32(data + 4) / 100.0 : 1.0;
        if (m_Movies) m_Movies->StartPlay(handle, speed > 0.0 && speed <= 64.0 ? speed : 1.0);
        // Sound replies are numbered from 0 again after each start. The counter belongs to the
        // server, not to one stream.
        m_AudioBlock = 0;
        ReplyValue(msg, 1);
        return;
    }
    case NETREQ_GETALLSEC:
    case NETREQ_GETCURSEC: {
        double sec = 0.0;
        if (m_Movies) sec = msg.code == NETREQ_GETALLSEC ? m_Movies->GetAllSec(handle) : m_Movies->GetCurSec(handle);
        // Seconds are sent as whole milliseconds, 12.5 as 12500. Below 4000000 seconds the result
        // fits in 32 bits; anything else is sent as 0.
        ReplyValue(msg, sec > 0.0 && sec < 4e6 ? static_cast<uint32_t>(sec * 1000.0) : 0);
        return;
    }
    case NETREQ_STOPPLAY:
        // A set pause before the stop, part of how this request is
        // answered: it waits for no other thread.
        Sleep(100);
        if (m_Movies) m_Movies->StopPlay(handle);
        ReplyValue(msg, 0);
        return;
    case NETREQ_SEEKTO:
        // The position comes in milliseconds: 90500 seeks to 90.5 seconds. The reply is 0 even
        // when the data is too short and no seek was made.
        if (m_Movies && data && length >= 8) m_Movies->SeekTo(handle, GetU32(data + 4) / 1000.0);
        ReplyValue(msg, 0);
        return;
    case NETREQ_CLOSESTREAM:
        if (m_Movies) m_Movies->CloseStream(handle);
        ReplyValue(msg, 0);
        return;
    case NETREQ_AUDIOLEVEL: {
        uint32_t l = 0;
        uint32_t r = 0;
        if (m_Movies) m_Movies->GetAudioLevel(handle, &l, &r);
        std::vector<uint8_t> out;
        PutU32(out, l);
        PutU32(out, r);
        Reply(msg, 8, out.data());
        return;
    }
    case NETREQ_STARTENCODE: {
        if (!data || length < 16) return;
        const auto codec = static_cast<int32_t>(GetU32(data + 4));
        const uint32_t size = GetU32(data + 8);
        const uint32_t rate = GetU32(data + 12);
        static const int32_t kHeights[] = {240, 360, 480, 720, 1080};
        // Codecs 0 and 2 select mode 7 and its quality setting, the others mode 6 with the other
        // one. The reply tells the peer which was chosen: 0 for mode 7, 1 for mode 6.
        const int32_t mode = codec == 0 || codec == 2 ? 7 : 6;
        // Size is an index from 1 to 5, so 3 gives 480. Outside that range the height is 0.
        const int32_t height = size >= 1 && size <= 5 ? kHeights[size - 1] : 0;
        // Rates 1 to 5 give 25, 20, 15, 10 and 5; others give 0.
        const int32_t fps = rate >= 1 && rate <= 5 ? 30 - 5 * static_cast<int32_t>(rate) : 0;
        if (m_Movies) m_Movies->StartEncode(handle, mode, mode == 7 ? m_QualityDCTP : m_QualityDCT, height, fps);
        ReplyValue(msg, mode == 7 ? 0 : 1);
        return;
    }
    case NETREQ_GETAUDIO:
    case NETREQ_GETVIDEO: {
        if (!data || length < (msg.code == NETREQ_GETAUDIO ? 12u : 8u)) return;
        const bool audio = msg.code == NETREQ_GETAUDIO;
        tagNetPlayerInfo to = {};
        // Sound goes to the peer's user 1 and pictures to its user 2. When that user is not logged
        // on there is no reply.
        if (!PeerUser(msg.info, audio ? 1 : 2, &to)) return;
        const uint32_t len = GetU32(data + 4);
        const bool adpcm = audio && GetU32(data + 8) != 0;
        const uint32_t code = msg.code + 1;
        // At most a play ring's worth of sound is asked of the access layer.
        if (audio && (len == 0 || len > (1u << 20))) {
            Send(1, to, code, 0, nullptr);
            return;
        }
        // Everything is captured by value, since the message and its data are freed as soon as the
        // request thread returns from here, possibly before the worker runs.
        RunWorker([this, to, handle, len, adpcm, audio, code] {
            std::vector<uint8_t> out;
            if (audio) {
                std::vector<uint8_t> pcm;
                if (!m_Movies || !m_Movies->GetAudio(handle, len, adpcm, &pcm) || pcm.empty()) {
                    Send(1, to, code, 0, nullptr);
                    return;
                }
                // A block number is used up only when there is sound to send, so empty answers
                // leave no gap in the numbering.
                PutU32(out, m_AudioBlock++);
                PutU32(out, adpcm ? 1 : 0);
                out.insert(out.end(), pcm.begin(), pcm.end());
                Send(1, to, code, static_cast<uint32_t>(out.size()), out.data());
                return;
            }
            // The reply is sized from the packet itself.
            if (!m_Movies || !m_Movies->GetEncodedVideo(handle, &out) || out.size() < 12 ||
                out.size() > kMaxMessageBytes) {
                // Covers a missing packet, one below 12 bytes and one too large for a message.
                Send(2, to, code, m_Variant.videoFailValue, nullptr);
                return;
            }
            Send(2, to, code, static_cast<uint32_t>(out.size()), out.data());
        });
        return;
    }
    default:  // replies and unknown codes
        if (m_Variant.printUnknownCodes) {
            std::puts("NETREQ_??????");
            std::fflush(stdout);
        }
        return;
    }
}

// Queues a read-ahead for the stream thread or, with length 0, cancels those queued for the
// handle. The data is handle, 8 bytes of offset and length. Neither case is answered; the pieces
// arrive as messages of their own.
void CZEMServer::DoPrefetch(const tagNetPlayMsg& msg, const uint8_t* data, uint32_t length)
{
    if (!data || length < 16) return;
    const uint32_t handle = GetU32(data);
    const uint32_t len = GetU32(data + 12);
    if (len == 0) {
        // Set before the flag, because the stream thread reads the handle once it has seen the
        // flag.
        m_CancelHandle = handle;
        m_CancelFlag = true;
        {
            std::unique_lock<std::mutex> lock(m_CancelMutex);
            // An empty queue also ends the wait: the stream thread may then be waiting for a job
            // and would not see the flag. While this waits, the request thread handles nothing
            // else.
            m_CancelDone.wait_for(lock, std::chrono::milliseconds(kCancelWaitMs),
                                  [this] { return !m_CancelFlag || m_StreamQue.GetContentNum() == 0; });
        }
        // Cleared here as well, for when the stream thread never saw it; otherwise the next job
        // queued would be taken for part of this cancel.
        m_CancelFlag = false;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_SlotMutex);
        // Saves queueing for a handle that is already gone. The job keeps just the number, and the
        // stream thread looks it up again when its turn comes.
        if (!FindSlot(handle)) return;
    }
    tagNetPlayerInfo to = {};
    if (!PeerUser(msg.info, 1, &to)) to = msg.info;
    // A piece is at most 0x40000 = 262144 bytes. The queue owns the job until the stream thread
    // takes it.
    m_StreamQue.SetContent(new tagReadAhead{handle, GetU64(data + 4), std::min<uint32_t>(len, 0x40000), to});
}

// Reads queued pieces through the secondary handle and sends them to the peer until it takes a
// null entry.
void CZEMServer::StreamThreadFunc()
{
    for (;;) {
        auto* job = static_cast<tagReadAhead*>(m_StreamQue.GetContent(-1));
        if (!job) break;
        std::unique_ptr<tagReadAhead> own(job);
        if (m_CancelFlag) {
            // One pass over what is queued: the cancelled handle's jobs go,
            // the rest go back in order.
            const uint32_t cancelled = m_CancelHandle;
            std::vector<tagReadAhead*> keep;
            // The job already in hand came before those still queued, so it heads the list of
            // those kept.
            if (own->handle != cancelled) keep.push_back(own.release());
            // The count is taken once, so jobs queued during this pass cannot prolong it.
            int32_t n = m_StreamQue.GetContentNum();
            bool ended = false;
            while (n-- > 0) {
                auto* next = static_cast<tagReadAhead*>(m_StreamQue.GetContent(0));
                if (!next) {
                    // A null in the queue may be Stop's end mark. It is put back behind the kept
                    // jobs, or Stop would wait for this thread forever.
                    ended = true;
                    break;
                }
                if (next->handle == cancelled)
                    delete next;
                else
                    keep.push_back(next);
            }
            for (tagReadAhead* k : keep) m_StreamQue.SetContent(k);
            if (ended) m_StreamQue.SetContent(nullptr);
            {
                std::lock_guard<std::mutex> lock(m_CancelMutex);
                // Changed under the mutex, so the waiting request thread cannot test the flag,
                // miss the notification and then sleep until its time-out.
                m_CancelFlag = false;
            }
            m_CancelDone.notify_all();
            continue;
        }
        std::shared_ptr<tagOpenFiles> files;
        {
            std::lock_guard<std::mutex> lock(m_SlotMutex);
            tagSlot* s = FindSlot(own->handle);
            // The slot may have been freed since the job was queued, and a writing slot has no
            // secondary handle. In both cases the job is dropped.
            if (!s || !s->files || !s->files->secondary) continue;
            files = s->files;
        }
        // Room for the 16 header bytes is left in front, and the file is read straight in behind
        // them.
        std::vector<uint8_t> buf(16 + own->length);
        int32_t got = 0;
        if (own->offset <= INT64_MAX && files->secondary->Seek(static_cast<int64_t>(own->offset)))
            got = files->secondary->Read(buf.data(), 16, own->length);
        // Let go before the send: if the slot was freed during the read, its files close now and
        // not after a slow delivery.
        files.reset();
        if (got <= 0) continue;
        // The header is handle, offset and the count actually read, which tells the peer where the
        // piece belongs.
        std::memcpy(buf.data(), &own->handle, 4);
        std::memcpy(buf.data() + 4, &own->offset, 8);
        std::memcpy(buf.data() + 12, &got, 4);
        Send(1, own->peer, NETREP_PREFETCH, 16 + static_cast<uint32_t>(got), buf.data());
    }
}

void CZEMServer::DoSleep(const tagNetPlayMsg& msg)
{
    // Only a peer that read and acknowledged our answer to its logon (so
    // not one that merely names an address) and then the reply to a request
    // of its own, and not again within a while
    // of waking time after the last sleep.
    if (!IsConfirmedPeer(msg.info)) return;
    if (m_SleptOnce && AwakeMs() - m_LastSleepAwakeMs < m_SleepRepeatMs) return;
    // The reply and the logoff go out first, as nothing can be sent once the machine sleeps.
    ReplyValue(msg, 0);
    m_Net.LogoffAll();
    m_LastSleepTick = GetTickCount64();
    // Stands still during the sleep, so the repeat limit above counts only time awake, however
    // long the machine slept.
    m_LastSleepAwakeMs = AwakeMs();
    m_SleptOnce = true;
    if (m_Variant.activityAtLogon) EndServiceActivity();
    // A variant that brings its own sleep function replaces the system one.
    if (m_Variant.systemSleep)
        m_Variant.systemSleep();
    else
        SuspendComputer();
}
