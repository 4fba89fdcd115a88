/*
 * Runs one UDP endpoint that keeps a list of logged-on peers, sends them messages in fragments
 * with acknowledgement and resend, and hands what arrives to an owner queue as events. Callers put
 * items on m_SendQue; the send thread cuts them into packets in the peer's table and sends those
 * as the peer's window allows. The receive thread checks datagrams, admits or removes peers,
 * applies acknowledgements and reassembles messages. Both threads share the peers under
 * m_PeerMutex, and code that needs m_LogonMutex as well takes m_LogonMutex first. Users and the
 * connection table are set before Start, which sends the first logons; Stop clears the users
 * again.
 */
#include "CNetClient.h"

#include "HttpRequestGuard.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

using namespace zemnet;

namespace {

constexpr uint32_t kLoopbackAddr = 0x0100007F;  // 127.0.0.1 as an address word
constexpr uint32_t kBroadcastAddr = 0xFFFFFFFF;
constexpr int kRecvBufferBytes = 0x80000;
constexpr int kSendBufferBytes = 0x40000;
// A logon names one first user plus its further users, so this bound keeps a single logon within
// kUserSlots records.
constexpr uint32_t kMaxFurtherUsers = kUserSlots - 1;
constexpr size_t kMaxRules = 1024;
// How long Stop waits for a thread to end on its own before telling it to.
constexpr int kThreadWaitMs = 2000;
// A blocked SendRequest wakes this often to see whether its peer is still listed.
constexpr uint32_t kSendWaitStepMs = 1000;

// Peer slots and serial numbers are shared by every endpoint of the process.
struct SlotTable {
    std::mutex mutex;  // the fields below
    std::array<bool, kPeerSlots> used = {};
    // Where the next search begins, so a slot just released is not handed out again at once.
    uint32_t next = 0;
    // Grows with each slot taken, so a lower serial means an earlier logon; the eviction code
    // relies on that order.
    uint32_t serial = 0;
    uint32_t userSerial = 0;
};
SlotTable& Slots()
{
    static SlotTable table;
    return table;
}
// Searches round the table from the slot after the last one taken: once slot 4 is handed out the
// search starts at 5, even if 4 has been released. Returns false with both outputs untouched when
// no slot is free.
bool TakeSlot(uint32_t* slot, uint32_t* serial)
{
    SlotTable& t = Slots();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (uint32_t i = 0; i < kPeerSlots; ++i) {
        uint32_t s = (t.next + i) % kPeerSlots;
        if (!t.used[s]) {
            t.used[s] = true;
            t.next = (s + 1) % kPeerSlots;
            *slot = s;
            *serial = ++t.serial;
            return true;
        }
    }
    return false;
}
void ReleaseSlot(uint32_t slot)
{
    SlotTable& t = Slots();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (slot < kPeerSlots) t.used[slot] = false;
}
// The count is a snapshot: another endpoint of the process may take slots right after it, so
// AddLogonPlayers still tests the result of TakeSlot.
uint32_t FreeSlots()
{
    SlotTable& t = Slots();
    std::lock_guard<std::mutex> lock(t.mutex);
    return static_cast<uint32_t>(std::count(t.used.begin(), t.used.end(), false));
}
uint32_t NextUserSerial()
{
    SlotTable& t = Slots();
    std::lock_guard<std::mutex> lock(t.mutex);
    return ++t.userSerial;
}

// While the receive path holds the endpoint's locks, the events and send
// items it makes wait here and are handed on after the locks are released:
// a full owner queue or send queue must block nobody who holds a lock the
// queue's reader needs.
struct Deferred {
    std::vector<tagNetPlayMsg*> events;
    std::vector<tagNetSendItem*> items;
};
// Set while this thread is inside DispatchDatagram and null otherwise; PostEvent and PostItem test
// it to choose between waiting here and handing on directly.
thread_local Deferred* t_Deferred = nullptr;

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// Copies a text into a fixed field, cut so that it always ends in a NUL.
template <size_t N>
void CopyText(char (&dst)[N], const char* src, size_t srcSize = N)
{
    // Clearing the whole field first leaves no old bytes behind the text, which matters for
    // structures that are sent as raw bytes. A null source therefore gives an empty text, and a
    // 64-byte field takes at most 63 characters.
    std::memset(dst, 0, N);
    if (src) std::memcpy(dst, src, strnlen(src, std::min(srcSize, N - 1)));
}

// Texts from the wire end within their field: cut at the field's last byte.
template <size_t N>
void Terminate(char (&field)[N])
{
    field[N - 1] = 0;
}

// Rounds up: kFragmentBytes bytes make one fragment, one byte more makes two. An empty payload
// still needs one fragment to carry its header, and the 64-bit sum keeps lengths near the 32-bit
// limit from wrapping to a small count.
uint32_t FragmentCount(uint32_t length)
{
    return length == 0 ? 1 : static_cast<uint32_t>((uint64_t{length} + kFragmentBytes - 1) / kFragmentBytes);
}

// The two arguments differ in byte order: the address is passed as stored on the wire, the port as
// a plain host number.
sockaddr_in MakeAddr(uint32_t addr, uint16_t port)
{
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = addr;  // the address word is in network order already
    sa.sin_port = htons(port);
    return sa;
}

// The first octet sits in the low byte of the address word: 0x0100007F & 0xFF is 0x7F, which is
// 127. The whole 127.x.x.x range passes, not just 127.0.0.1.
bool IsLoopback(uint32_t addr) { return (addr & 0xFF) == 127; }

// Every IPv4 address of the machine's interfaces, at most 32.
std::vector<uint32_t> GetOwnIPv4List()
{
    std::vector<uint32_t> list;
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return list;
    // An interface without an address has a null ifa_addr, so the pointer is tested before its
    // family is read.
    for (ifaddrs* a = all; a && list.size() < 32; a = a->ifa_next)
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET)
            list.push_back(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
    freeifaddrs(all);
    return list;
}

// Returns a bound socket, or -1 with nothing left open. The buffer size is a request: the socket
// is used even if the system grants less.
int OpenUdp(int bufferOption, int bufferBytes, uint32_t bindAddr, uint16_t port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    setsockopt(fd, SOL_SOCKET, bufferOption, &bufferBytes, sizeof bufferBytes);
    sockaddr_in sa = MakeAddr(bindAddr, port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Needed because a socket bound to port 0 gets its number from the system. Returns 0 on failure, a
// value that DispatchDatagram does not accept as the endpoint's own send port.
uint16_t BoundPort(int fd)
{
    sockaddr_in sa = {};
    socklen_t len = sizeof sa;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

}  // namespace

CNetClient::CNetClient() : m_Users(kUserSlots)
{
    // Read once, so an address the machine gains later is not recognised as its own by this
    // object.
    m_OwnAddrs = GetOwnIPv4List();
    const char* loopbackOnly = std::getenv("ZEM_NET_LOOPBACK_ONLY");
    // Just the first character counts: "1" and "10" both confine the endpoint to loopback.
    m_LoopbackOnly = loopbackOnly && loopbackOnly[0] == '1';
    m_Self.m_Addr = kLoopbackAddr;
    // SendPacket builds header and payload in this buffer without a size test, so it must hold at
    // least kHeaderBytes plus kFragmentBytes.
    m_SendBuf.resize(kMaxDatagramBytes);
}

CNetClient::~CNetClient()
{
    // Joins both threads first, so nobody else reads the queue while it is emptied below. A
    // running endpoint posts kEvStopped here, so the owner queue has to outlive it.
    Stop();
    // Messages that never reached the send thread are freed here.
    while (m_SendQue.GetContentNum() > 0) {
        // The value 1 is the stop mark that Stop queues, not a pointer, and must not be deleted.
        void* item = m_SendQue.GetContent(0);
        if (item && item != reinterpret_cast<void*>(1)) delete static_cast<tagNetSendItem*>(item);
    }
}

// Replaces the whole user table. All users share the community, but name and role go to user 0
// alone, the one whose data a logon carries.
void CNetClient::SetUser(const char* name, const char* role, const char* community, int32_t users)
{
    std::lock_guard<std::recursive_mutex> lock(m_LogonMutex);
    // A count of 0 or less still gives one user, and a larger one than the table holds is cut to
    // kUserSlots.
    users = std::clamp(users, 1, static_cast<int32_t>(kUserSlots));
    for (auto& u : m_Users) u = tagNetClientUser();
    for (int32_t i = 0; i < users; ++i) {
        tagNetClientUser& u = m_Users[i];
        if (i == 0) {
            CopyText(u.name, name);
            CopyText(u.role, role);
        }
        CopyText(u.community, community);
        u.created = Now();
        u.serial = NextUserSerial();
        u.used = true;
    }
    m_UserCount = users;
    // Taken while m_LogonMutex is held, the same order as in DispatchDatagram; the reverse order
    // could deadlock with the receive thread.
    std::lock_guard<std::mutex> peers(m_PeerMutex);
    CopyText(m_Self.m_Name, name);
}

// Sets the tests that CheckLogon applies to later logons; peers already listed stay. A negative
// userLimit means no limit and a null entryText switches the text test off. The rules are copied,
// at most kMaxRules per list, and a null list counts as empty.
void CNetClient::SetAcceptList(int32_t userLimit, const char* entryText, bool allowDenyOn, int32_t allowNum,
                               const tagAcceptList* allow, int32_t denyNum, const tagAcceptList* deny)
{
    std::lock_guard<std::recursive_mutex> lock(m_LogonMutex);
    m_UserLimit = userLimit;
    m_HasEntryText = entryText != nullptr;
    CopyText(m_EntryText, entryText);
    m_AllowDenyOn = allowDenyOn;
    m_Allow.assign(allow, allow + std::clamp<size_t>(allow ? allowNum : 0, 0, kMaxRules));
    m_Deny.assign(deny, deny + std::clamp<size_t>(deny ? denyNum : 0, 0, kMaxRules));
}

void CNetClient::SetConnectionTable(const tagConnectionTable* table)
{
    std::lock_guard<std::recursive_mutex> lock(m_LogonMutex);
    // The pointer is kept, not a copy, so the table must stay valid for as long as LogonAll may
    // read it.
    m_Connection = table;
}

// Returns 1 once both threads run, and 0 when the endpoint already runs or a socket cannot be
// opened. Port 0 means the first free port of the client range. A failed start leaves both sockets
// at -1, so it can be tried again.
int32_t CNetClient::Start(uint16_t port, CQue* owner, int32_t /*reserved*/, uint32_t resendMs, uint32_t maxResends)
{
    if (m_Running) return 0;
    {
        std::lock_guard<std::mutex> lock(m_PeerMutex);
        m_HaveFirstAnswer = false;
        m_ResendMs = resendMs;
        m_MaxResends = maxResends;
        m_Owner = owner;
    }
    // Peers still listed leave through PostEvent, which is why the owner is set before this call.
    RemoveAllLogonPlayers();
    // Confined to loopback, the endpoint neither listens on nor sends to
    // anything else (tests and programs started with their network off).
    const uint32_t bindAddr = m_LoopbackOnly ? kLoopbackAddr : htonl(INADDR_ANY);
    if (port != 0) {
        m_RecvSock = OpenUdp(SO_RCVBUF, kRecvBufferBytes, bindAddr, port);
    } else {
        // The loop ends at the first port that binds. Its counter is wider than a port number, so
        // it would also end if the range reached up to 65535.
        for (uint32_t p = kFirstClientPort; p <= kLastClientPort && m_RecvSock < 0; ++p)
            m_RecvSock = OpenUdp(SO_RCVBUF, kRecvBufferBytes, bindAddr, static_cast<uint16_t>(p));
    }
    if (m_RecvSock < 0) return 0;
    // Sending uses a second socket on a port the system picks. DispatchDatagram knows the
    // endpoint's own datagrams by that source port.
    m_SendSock = OpenUdp(SO_SNDBUF, kSendBufferBytes, bindAddr, 0);
    if (m_SendSock < 0) {
        close(m_RecvSock);
        m_RecvSock = -1;
        return 0;
    }
    // The receive thread also ends on its own stop datagram; the time-out
    // only bounds the wait when that datagram is lost.
    timeval tv = {0, 100 * 1000};
    setsockopt(m_RecvSock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Both ports must be known before the threads start: m_Port goes into the packet headers, and
    // m_SendPort decides which datagrams count as the endpoint's own.
    m_Port = BoundPort(m_RecvSock);
    m_SendPort = BoundPort(m_SendSock);
    {
        std::lock_guard<std::mutex> lock(m_PeerMutex);
        m_Self.m_Addr = kLoopbackAddr;
        m_Self.m_Port = m_Port;
        m_Self.m_UserIndex = 0;
    }
    // Set before the thread exists, since its loop would end at once if it found the flag clear.
    m_RecvRunning = true;
    m_RecvEnded = false;
    m_RecvThread = std::thread([this] {
        RecvThreadFunc();
        MarkEnded(&m_RecvEnded);
    });
    m_Running = true;
    PostEvent(kEvStarted, m_Self, 0, 0, nullptr);
    // Must be set before LogonAll, because PostItem deletes what it is given while this flag is
    // clear.
    m_SendRunning = true;
    m_SendEnded = false;
    m_SendThread = std::thread([this] {
        SendThreadFunc();
        MarkEnded(&m_SendEnded);
    });
    LogonAll();
    return 1;
}

// The flag changes under the lock, so a waiter that has just tested it cannot fall asleep and miss
// the wake-up.
void CNetClient::MarkEnded(bool* ended)
{
    {
        std::lock_guard<std::mutex> lock(m_EndLock);
        *ended = true;
    }
    m_EndCv.notify_all();
}

// Returns when the thread has ended, when its running flag is seen clear, or after kThreadWaitMs.
// The caller is not told which, because it clears the flag and joins in each case.
void CNetClient::WaitEndOrDeadline(const std::atomic<bool>& running, const bool* ended)
{
    std::unique_lock<std::mutex> lock(m_EndLock);
    m_EndCv.wait_for(lock, std::chrono::milliseconds(kThreadWaitMs), [&] { return *ended || !running.load(); });
}

// Order matters throughout. The logoffs need the send thread, the stop mark queues up behind them,
// and the stop datagram needs the send socket. Peers are freed once neither thread can touch them,
// and the sockets are closed last.
void CNetClient::Stop()
{
    if (!m_Running) return;
    LogoffAll();
    m_SendQue.SetContent(reinterpret_cast<void*>(1));
    WaitEndOrDeadline(m_SendRunning, &m_SendEnded);
    m_SendRunning = false;  // ends the thread at its next step if it was late
    if (m_SendThread.joinable()) m_SendThread.join();
    // Sent straight from the calling thread to the endpoint's own port, to wake the receive thread
    // out of recvfrom.
    SendLocal(kTypeStop, 0);
    WaitEndOrDeadline(m_RecvRunning, &m_RecvEnded);
    m_RecvRunning = false;
    if (m_RecvThread.joinable()) m_RecvThread.join();
    {
        std::lock_guard<std::mutex> lock(m_PeerMutex);
        // Peers are freed directly here, without the kEvLeft events that RemoveLogonPlayer posts.
        for (auto& node : m_Peers) {
            ReleaseSlot(node.slot);
            delete node.peer;
        }
        m_Peers.clear();
        // m_Self is a member and lives on to the next Start, so its packets and half message are
        // dropped by hand.
        m_Self.FailAll();
        m_Self.m_MsgBuf.Reset();
    }
    DeleteAllUsers();
    close(m_RecvSock);
    close(m_SendSock);
    m_RecvSock = -1;
    m_SendSock = -1;
    m_Running = false;
    PostEvent(kEvStopped, m_Self, 0, 0, nullptr);
}

// Describes this endpoint by user 0 and the number of users beyond it. LogonAll and MakeAnswer
// call it with m_LogonMutex already held, which works because that mutex is recursive.
void CNetClient::FillLogonData(tagNetLogonData* data, const char* community)
{
    std::lock_guard<std::recursive_mutex> lock(m_LogonMutex);
    *data = tagNetLogonData();
    data->kind = m_Users[0].kind;
    data->status = m_Users[0].status;
    data->port = m_Port;
    // Three users give 2 further ones; with no users set the maximum keeps the result at 0 instead
    // of letting -1 become a huge unsigned number.
    data->furtherUsers = static_cast<uint32_t>(std::max(m_UserCount, 1) - 1);
    CopyText(data->community, community);
    CopyText(data->name, m_Users[0].name);
    CopyText(data->role, m_Users[0].role);
}

// Queues one logon for each table entry whose host resolves, and skips the rest. Nothing waits for
// a reply: a host that answers shows up later through OnAnswer.
void CNetClient::LogonAll()
{
    std::lock_guard<std::recursive_mutex> lock(m_LogonMutex);
    if (!m_Connection) return;
    for (const tagConnectionEntry& entry : m_Connection->entries) {
        // One byte longer than the table's field, so the text ends in a NUL even when the host
        // name fills the field completely.
        char host[sizeof entry.host + 1] = {};
        std::memcpy(host, entry.host, sizeof entry.host);
        uint32_t addr = 0;
        if (std::strcmp(host, "255.255.255.255") == 0)
            addr = kBroadcastAddr;
        else if (!ResolveHostIPv4(host, &addr))
            continue;
        tagNetLogonData data;
        FillLogonData(&data, m_Connection->community);
        CopyText(data.entryText, entry.text);
        tagNetPlayerInfo dest = {};
        dest.addr = addr;
        dest.port = static_cast<uint16_t>(entry.port);
        auto* item = new tagNetSendItem();
        item->dest = dest;
        item->type = kTypeLogon;
        item->length = sizeof data;
        item->hasPayload = true;
        item->payload.assign(reinterpret_cast<uint8_t*>(&data), reinterpret_cast<uint8_t*>(&data) + sizeof data);
        PostItem(item);
    }
}

// Logs off from peers by their user 0 alone, because OnLogoff on the other side then removes all
// users of this address and port. If the mutex cannot be had in time, nothing is sent.
void CNetClient::LogoffAll()
{
    std::vector<tagNetPlayerInfo> infos;
    {
        // At most 1000 ms for the peer mutex, tried every 10 ms (a plain try
        // loop: sanitizers follow it, unlike a timed lock).
        std::unique_lock<std::mutex> lock(m_PeerMutex, std::defer_lock);
        for (int i = 0; i < 100 && !lock.try_lock(); ++i) Sleep(10);
        if (!lock.owns_lock()) return;
        // Copies are taken because the mutex must be free during SendRequest: the send thread
        // needs it to deliver the very message that call waits for.
        for (auto& node : m_Peers) infos.push_back(node.peer->ToInfo());
    }
    for (const auto& info : infos)
        if (info.playerId == 0) SendRequest(0, info, kTypeLogoff, 0, nullptr, true, 0);
}

// RemoveLogonPlayer erases the node it is given, so the loop starts again at the front until the
// list is empty.
void CNetClient::RemoveAllLogonPlayers()
{
    std::lock_guard<std::mutex> lock(m_PeerMutex);
    while (!m_Peers.empty()) RemoveLogonPlayer(m_Peers.begin());
}

// Sends a logoff in this user's name to each peer record of the same community, then clears the
// user. The logoffs are posted without waiting, and the two mutexes are held one after the other,
// not together.
void CNetClient::DeleteUser(int32_t index)
{
    if (index < 0 || index >= static_cast<int32_t>(kUserSlots)) return;
    std::vector<tagNetPlayerInfo> infos;
    char community[64];
    {
        std::lock_guard<std::recursive_mutex> lock(m_LogonMutex);
        if (!m_Users[index].used) return;
        std::memcpy(community, m_Users[index].community, sizeof community);
    }
    {
        std::lock_guard<std::mutex> lock(m_PeerMutex);
        for (auto& node : m_Peers)
            if (std::strncmp(node.peer->m_Community, community, sizeof node.peer->m_Community) == 0)
                infos.push_back(node.peer->ToInfo());
    }
    for (const auto& info : infos) {
        auto* item = new tagNetSendItem();
        item->dest = info;
        item->type = kTypeLogoff;
        // The receiver looks the record up by this index: a logoff from index 0 ends the whole
        // peer there, another index just that user.
        item->fromUser = static_cast<uint32_t>(index);
        PostItem(item);
    }
    std::lock_guard<std::recursive_mutex> lock(m_LogonMutex);
    m_Users[index] = tagNetClientUser();
}

void CNetClient::DeleteAllUsers()
{
    std::lock_guard<std::recursive_mutex> lock(m_LogonMutex);
    for (auto& u : m_Users) u = tagNetClientUser();
    m_UserCount = 0;
}

// One host can run several endpoints, each with several users, so a record is known by address,
// port and user index together. The caller holds m_PeerMutex.
CNetClient::PeerList::iterator CNetClient::FindPeer(uint32_t addr, uint16_t port, uint32_t userIndex)
{
    return std::find_if(m_Peers.begin(), m_Peers.end(), [&](const tagLogonPlayer& n) {
        return n.peer->m_Addr == addr && n.peer->m_Port == port && n.peer->m_UserIndex == userIndex;
    });
}

bool CNetClient::FindLogonPlayer(uint32_t addr, uint16_t port, uint32_t userIndex, tagNetPlayerInfo* info)
{
    std::lock_guard<std::mutex> lock(m_PeerMutex);
    auto it = FindPeer(addr, port, userIndex);
    if (it == m_Peers.end()) return false;
    if (info) {
        *info = it->peer->ToInfo();
        // The serial belongs to the list node, not to the peer object, and is therefore filled in
        // after ToInfo.
        info->value5 = it->serial;
    }
    return true;
}

// Returns the number of all records, not of those copied: with 5 records and max 3 it fills 3 and
// returns 5. A null array just asks for the count.
int32_t CNetClient::GetLogonPlayers(tagNetPlayerInfo* infos, int32_t max)
{
    std::lock_guard<std::mutex> lock(m_PeerMutex);
    int32_t n = 0;
    for (auto& node : m_Peers) {
        if (infos && n < max) {
            infos[n] = node.peer->ToInfo();
            infos[n].value5 = node.serial;
        }
        ++n;
    }
    return n;
}

bool CNetClient::GetFirstAnswer(tagNetPlayerInfo* info)
{
    std::lock_guard<std::mutex> lock(m_PeerMutex);
    if (m_HaveFirstAnswer && info) *info = m_FirstAnswer;
    return m_HaveFirstAnswer;
}

// The largest window among the peers, and 1 when there are none.
uint32_t CNetClient::GetWindow()
{
    std::lock_guard<std::mutex> lock(m_PeerMutex);
    uint32_t window = 1;
    for (auto& node : m_Peers) window = std::max(window, node.peer->m_Window);
    return window;
}

// Fills in this endpoint's logon data, but with the peer's own community echoed back so that it
// matches there. Returns false when the communities differ and the kind of user 0 here is below 2.
bool CNetClient::MakeAnswer(const tagNetPlayerInfo& peer, tagNetLogonData* data)
{
    char community[sizeof peer.text2 + 1] = {};
    std::memcpy(community, peer.text2, sizeof peer.text2);
    std::lock_guard<std::recursive_mutex> lock(m_LogonMutex);
    // The peer's kind does not waive the community: every kind is tested.
    if (m_Users[0].kind < 2 && std::strncmp(community, m_Users[0].community, sizeof peer.text2) != 0) return false;
    FillLogonData(data, community);
    return true;
}

// Blocks until the peer acknowledges the answer or it fails, so it must not be called with
// m_PeerMutex held; PostAnswer queues the same data and returns at once.
int32_t CNetClient::SendAnswer(const tagNetPlayerInfo& peer)
{
    tagNetLogonData data;
    if (!MakeAnswer(peer, &data)) return 0;
    return SendRequest(0, peer, kTypeAnswer, sizeof data, &data, true, 0);
}

void CNetClient::PostAnswer(const tagNetPlayerInfo& peer)
{
    tagNetLogonData data;
    if (peer.addr == 0 || !m_SendRunning || !MakeAnswer(peer, &data)) return;
    auto* item = new tagNetSendItem();
    item->dest = peer;
    item->type = kTypeAnswer;
    item->length = sizeof data;
    item->ack = true;
    item->hasPayload = true;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&data);
    item->payload.assign(bytes, bytes + sizeof data);  // key 0: the identity
    PostItem(item);
}

bool CNetClient::IsAnswerAcknowledged(uint32_t addr, uint16_t port, uint32_t userIndex)
{
    std::lock_guard<std::mutex> lock(m_PeerMutex);
    auto it = FindPeer(addr, port, userIndex);
    return it != m_Peers.end() && it->peer->m_AnswerAcked;
}

// NoteAck sets m_ReplyAcked just for acknowledgements that come after the answer's own, so both
// flags together mean a second message got through as well.
bool CNetClient::HasExchanged(uint32_t addr, uint16_t port, uint32_t userIndex)
{
    std::lock_guard<std::mutex> lock(m_PeerMutex);
    auto it = FindPeer(addr, port, userIndex);
    return it != m_Peers.end() && it->peer->m_AnswerAcked && it->peer->m_ReplyAcked;
}

// Takes over the item in each case: it is set aside, deleted when the send thread is not running,
// or queued. Items set aside pass through here again once the locks are free.
void CNetClient::PostItem(tagNetSendItem* item)
{
    if (t_Deferred) {
        t_Deferred->items.push_back(item);
        return;
    }
    if (!m_SendRunning) {
        delete item;
        return;
    }
    m_SendQue.SetContent(item);
}

// Queues a message and blocks until it completes. Returns 1 on success and 0 on failure, and 1
// without sending when the address is 0. The send thread needs m_PeerMutex to finish the message,
// so a caller holding that mutex would wait in vain.
int32_t CNetClient::SendRequest(uint32_t fromUser, const tagNetPlayerInfo& dest, uint32_t type, uint32_t length,
                                const void* data, bool ack, uint32_t key)
{
    if (dest.addr == 0) return 1;
    if (!m_SendRunning) return 0;
    auto* item = new tagNetSendItem();
    item->dest = dest;
    item->type = type & kWordTypeMask;
    item->fromUser = fromUser;
    item->length = length;
    item->ack = ack;
    item->key = key & 3;
    if (data) {
        item->hasPayload = true;
        // The payload is translated byte by byte with the table of the key, into a copy the item
        // owns; the receiver undoes it with the inverse table for the key bits in the header.
        const uint8_t* table = NetSubstTable(item->key);
        const auto* bytes = static_cast<const uint8_t*>(data);
        item->payload.resize(length);
        for (uint32_t i = 0; i < length; ++i) item->payload[i] = table[bytes[i]];
    }
    // Shared by caller and item, because the caller may give up while the item is still queued;
    // whichever lets go last frees it.
    auto done = std::make_shared<tagSendDone>();
    item->done = done;
    // From here on the send thread owns the item and may free it, so the code below uses done
    // alone.
    m_SendQue.SetContent(item);
    std::unique_lock<std::mutex> lock(done->mutex);
    while (!done->cv.wait_for(lock, std::chrono::milliseconds(kSendWaitStepMs), [&] { return done->done; })) {
        // Released because FindLogonPlayer takes m_PeerMutex, and the send thread completes
        // messages with that mutex held. Holding both here would risk a deadlock.
        lock.unlock();
        bool present = FindLogonPlayer(dest.addr, dest.port, dest.playerId) && m_SendRunning;
        lock.lock();
        // Tested again because the message may have completed while the lock was released; a real
        // result wins over giving up.
        if (!present && !done->done) return 0;
    }
    return done->result == 1 ? 1 : 0;
}

// Sends a bare header to this endpoint's own port from the calling thread, past the queue and the
// peer tables, with no acknowledgement or resend.
int32_t CNetClient::SendLocal(uint32_t type, uint32_t value)
{
    tagNetPacketHeader h = {};
    std::memcpy(h.magic, kMagicBytes, 4);
    h.seq = ++m_Seq;
    // Skips 0 when the counter wraps: after 0xFFFFFFFF the next number is 1.
    if (h.seq == 0) h.seq = ++m_Seq;
    h.port = m_Port;
    h.word = static_cast<uint16_t>(type & kWordTypeMask);
    h.value = value;
    return SendDatagram(&h, sizeof h, kLoopbackAddr, m_Port) ? 1 : 0;
}

// Address 0 means this endpoint itself. True says that the system took the whole datagram, not
// that it arrived.
bool CNetClient::SendDatagram(const void* data, size_t length, uint32_t addr, uint16_t port)
{
    if (m_SendSock < 0) return false;
    if (addr == 0) {
        addr = kLoopbackAddr;
        port = m_Port;
    }
    if (m_LoopbackOnly && !IsLoopback(addr)) return false;
    const bool broadcast = addr == kBroadcastAddr;
    int on = 1;
    int off = 0;
    // The system refuses a send to the broadcast address without this option. It is on for this
    // one datagram and switched off again after it.
    if (broadcast) setsockopt(m_SendSock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in sa = MakeAddr(addr, port);
    ssize_t sent = sendto(m_SendSock, data, length, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (broadcast) setsockopt(m_SendSock, SOL_SOCKET, SO_BROADCAST, &off, sizeof off);
    return sent == static_cast<ssize_t>(length);
}

// Gives the packet a new sequence number on each send, resends included, so the caller must copy
// header.seq into its table entry or the acknowledgement will find no match. The callers hold
// m_PeerMutex, which also protects m_SendBuf.
bool CNetClient::SendPacket(tagNetPacket& packet, bool ack)
{
    uint32_t seq;
    if (packet.item->type == kTypeAnswer) {
        // Unguessable: its acknowledgement proves that the peer reads at
        // the address it claims (a running counter could be acknowledged
        // blind).
        seq = static_cast<uint32_t>(HttpRandomId());
        if (seq == 0) seq = 1;
    } else {
        seq = ++m_Seq;
        if (seq == 0) seq = ++m_Seq;
    }
    packet.header.seq = seq;
    packet.header.word = static_cast<uint16_t>(ack ? packet.header.word | kWordAck : packet.header.word & ~kWordAck);
    // The receiver rejects a datagram in which this field is not 0.
    packet.header.zero = 0;
    std::memcpy(m_SendBuf.data(), &packet.header, kHeaderBytes);
    if (packet.payloadLength)
        std::memcpy(m_SendBuf.data() + kHeaderBytes, packet.item->payload.data() + packet.payloadOffset,
                    packet.payloadLength);
    // CheckResends measures the time-out from this tick.
    packet.lastSendTick = GetTickCount64();
    return SendDatagram(m_SendBuf.data(), kHeaderBytes + packet.payloadLength, packet.item->dest.addr,
                        packet.item->dest.port);
}

// Swaps the two user indexes and puts the received sequence number in value. It goes to the port
// named in the header, not to the datagram's source port, because a peer sends from a different
// socket than it listens on.
void CNetClient::SendAck(const tagNetPacketHeader& received, uint32_t srcAddr)
{
    tagNetPacketHeader h = {};
    std::memcpy(h.magic, kMagicBytes, 4);
    h.fromUser = received.toUser;
    h.toUser = received.fromUser;
    h.port = m_Port;
    h.word = kTypeAck;
    h.value = received.seq;
    SendDatagram(&h, sizeof h, srcAddr, received.port);
}

// Cuts a message into packets and appends them to the peer's table without sending. On false the
// item has already been completed and needs nothing more. The caller holds m_PeerMutex.
bool CNetClient::QueueMessage(CPlayerNet* peer, const std::shared_ptr<tagNetSendItem>& item)
{
    peer->Compact();
    const uint32_t queued = peer->QueuedCount();
    const uint32_t count = item->hasPayload ? FragmentCount(item->length) : 1;
    if (queued >= kQueueDropLimit) {
        // At the limit a message that wants no acknowledgement is dropped and still reported as
        // sent, while one that wants it is reported as failed.
        item->Complete(!item->ack);
        return false;
    }
    // A message that cannot fit the free entries would never complete.
    if (count > kPacketTableEntries - queued) {
        item->Complete(false);
        return false;
    }
    const uint32_t msgNo = ++m_MsgNo;
    // Counts the fragments still open; the message completes when this reaches 0.
    item->unacked = count;
    for (uint32_t i = 0; i < count; ++i) {
        auto packet = std::make_unique<tagNetPacket>();
        tagNetPacketHeader& h = packet->header;
        std::memcpy(h.magic, kMagicBytes, 4);
        h.fromUser = item->fromUser;
        h.toUser = item->dest.playerId;
        h.msgNo = msgNo;
        h.port = m_Port;
        if (!item->hasPayload) {
            h.word = static_cast<uint16_t>(item->type);
            // Without a payload the length field is free to carry a plain value, which the
            // receiver gets as the event's value.
            h.value = item->length;
        } else if (i == 0) {
            h.word = static_cast<uint16_t>(item->type | kWordPayload | item->key << kWordKeyShift);
            h.value = item->length;
        } else {
            h.word = static_cast<uint16_t>(kTypeContinuation | kWordPayload | item->key << kWordKeyShift);
            // Index in the low half, count in the high half: fragment 2 of 5 gives 0x00050002. The
            // first fragment carries the total length instead.
            h.value = i | count << 16;
        }
        if (item->hasPayload) {
            packet->payloadOffset = i * kFragmentBytes;
            // The last fragment takes what is left over; an empty payload gives one packet of
            // length 0.
            packet->payloadLength = std::min(item->length - packet->payloadOffset, kFragmentBytes);
        }
        packet->fragmentIndex = i;
        packet->item = item;
        tagXferBuf entry;
        entry.packet = std::move(packet);
        // An entry goes from 0, not sent, to 1, waiting for its acknowledgement, to 2, finished.
        entry.state = 0;
        peer->m_Table.push_back(std::move(entry));
    }
    // From now on EvictUnconfirmedPeer may choose this peer, until it acknowledges the answer.
    if (item->type == kTypeAnswer) peer->m_AnswerSent = true;
    if (item->hasPayload) peer->m_ResendCount = 0;
    return true;
}

// Sends from the table in order and stops after one packet that needs an acknowledgement, so that
// SendPass can give the next peer a turn. Packets that need none are finished as soon as they are
// sent, and the loop goes on.
void CNetClient::SendPackets(CPlayerNet* peer)
{
    while (peer->HasUnsent()) {
        tagXferBuf& e = peer->m_Table[peer->m_NextToSend++];
        e.state = 1;
        ++peer->m_Outstanding;
        const bool ack = e.packet->item->ack;
        SendPacket(*e.packet, ack);
        // The number was drawn inside SendPacket; NoteAck and ApplyAck look the entry up by it.
        e.seq = e.packet->header.seq;
        if (ack) break;
        e.state = 2;
        --peer->m_Outstanding;
        if (--e.packet->item->unacked == 0) e.packet->item->Complete(true);
    }
}

void CNetClient::HandleItem(tagNetSendItem* raw)
{
    // Takes ownership first, so each return below frees the item unless packets in a table still
    // share it.
    std::shared_ptr<tagNetSendItem> item(raw);
    std::lock_guard<std::mutex> lock(m_PeerMutex);
    if (item->kind == 1) {
        HandleAckNotice(*item);
        return;
    }
    auto it = FindPeer(item->dest.addr, item->dest.port, item->dest.playerId);
    CPlayerNet* peer = it != m_Peers.end() ? it->peer : nullptr;
    if (!peer) {
        const uint32_t addr = item->dest.addr;
        if (addr != 0 && addr != kLoopbackAddr && item->type != kTypeLogon && item->type != kTypeLogoff)
            return;  // its sender gives up: the peer is not logged on
        // m_Self is not in the peer list, so an acknowledgement could not be matched to it and
        // SendPass would not serve it. The message is therefore sent once, right here.
        item->ack = false;
        peer = &m_Self;
    }
    if (!QueueMessage(peer, item)) return;
    // Messages that need an acknowledgement wait for SendPass, which respects the window.
    if (!item->ack) SendPackets(peer);
}

// Records what an acknowledgement proves about the peer. It must run before ApplyAck, which moves
// the entry to state 2, where it no longer matches here.
void CNetClient::NoteAck(CPlayerNet* peer, uint32_t seq)
{
    for (const auto& e : peer->m_Table) {
        if (e.state != 1 || e.seq != seq) continue;
        if (e.packet->item->type == kTypeAnswer) {
            // A peer that sent too many acknowledgements matching nothing could have been
            // guessing, so a later match no longer confirms it.
            if (peer->m_StrayAcks <= kMaxStrayAcks) peer->m_AnswerAcked = true;
        } else if (peer->m_AnswerAcked) {
            peer->m_ReplyAcked = true;
        }
        return;
    }
    if (peer->m_AnswerSent && !peer->m_AnswerAcked) ++peer->m_StrayAcks;
}

// The notice carries the acknowledged number in its length field. DispatchDatagram has normally
// applied it already; the entry is then in state 2 or gone, and this call changes nothing.
void CNetClient::HandleAckNotice(const tagNetSendItem& notice)
{
    auto it = FindPeer(notice.dest.addr, notice.dest.port, notice.dest.playerId);
    if (it == m_Peers.end()) return;
    ApplyAck(it->peer, notice.length);
}

// Finishes the one packet that waits under this number; an unknown or repeated number has no
// effect. The caller holds m_PeerMutex.
void CNetClient::ApplyAck(CPlayerNet* peer, uint32_t seq)
{
    for (auto& e : peer->m_Table) {
        if (e.state != 1 || e.seq != seq) continue;
        e.state = 2;
        --peer->m_Outstanding;
        // The window grows by one for every 100 acknowledgements, up to kMaxWindow, and a shrink
        // in CheckResends starts the count again from 0.
        if (++peer->m_AckCount % 100 == 0) {
            peer->m_Window = std::min(peer->m_Window + 1, kMaxWindow);
            peer->m_ResendToggle = false;
        }
        peer->m_ResendCount = 0;
        if (--e.packet->item->unacked == 0) e.packet->item->Complete(true);
        // With nothing unsent or outstanding the table starts afresh. Clearing destroys the entry
        // the loop stands on, so the return must follow at once.
        if (!peer->HasUnsent() && peer->m_Outstanding == 0) {
            peer->m_Table.clear();
            peer->m_NextToSend = 0;
        }
        return;
    }
}

// Gives the peers turns of one acknowledged packet until no window has room or a new item is
// waiting in the queue. The caller holds m_PeerMutex.
void CNetClient::SendPass()
{
    for (;;) {
        if (m_Peers.empty() || m_SendQue.GetContentNum() > 0) return;
        std::vector<CPlayerNet*> order;
        order.reserve(m_Peers.size());
        for (auto& node : m_Peers) order.push_back(node.peer);
        // The start moves on with each round of the send thread, so the same peer is not always
        // first: with 3 peers and a start of 1 the order is 1, 2, 0.
        const size_t start = m_StartIndex % order.size();
        bool any = false;
        for (size_t i = 0; i < order.size(); ++i) {
            CPlayerNet* p = order[(start + i) % order.size()];
            if (p->HasUnsent() && p->m_Outstanding < p->m_Window) {
                SendPackets(p);
                any = true;
            }
        }
        if (!any) return;
    }
}

// Resends at most one packet per peer and call: the first in the table that still waits, once it
// is m_ResendMs old. Any acknowledgement sets the peer's count back, so giving up takes
// m_MaxResends resends in a row without one.
void CNetClient::CheckResends()
{
    const uint64_t now = GetTickCount64();
    for (auto& node : m_Peers) {
        CPlayerNet* peer = node.peer;
        if (peer->m_Outstanding == 0) continue;
        auto first = std::find_if(peer->m_Table.begin(), peer->m_Table.end(),
                                  [](const tagXferBuf& e) { return e.state == 1; });
        if (first == peer->m_Table.end() || now - first->packet->lastSendTick < m_ResendMs) continue;
        if (peer->m_ResendCount >= m_MaxResends) {
            // Given up: its senders fail; the peer stays logged on.
            peer->FailAll();
            continue;
        }
        ++peer->m_ResendCount;
        SendPacket(*first->packet, true);
        first->seq = first->packet->header.seq;
        // The window shrinks on every second resend: the first turns the flag on, the next turns
        // it off and takes a window of 4 down to 3. It does not fall below 1.
        peer->m_ResendToggle = !peer->m_ResendToggle;
        if (!peer->m_ResendToggle) {
            peer->m_Window = std::max<uint32_t>(peer->m_Window - 1, 1);
            peer->m_AckCount = 0;
        }
    }
}

// Each round sends what the windows allow, waits for one item, then looks after resends and stale
// half messages. The mutex is free during the wait, so the receive thread can work meanwhile.
void CNetClient::SendThreadFunc()
{
    while (m_SendRunning) {
        {
            std::lock_guard<std::mutex> lock(m_PeerMutex);
            SendPass();
        }
        void* item = m_SendQue.GetContent(10);
        {
            std::lock_guard<std::mutex> lock(m_PeerMutex);
            CheckResends();
            ExpireReassembly(GetTickCount64());
            m_StartIndex = m_Peers.empty() ? 0 : (m_StartIndex + 1) % m_Peers.size();
        }
        if (item == reinterpret_cast<void*>(1)) break;
        // Called outside the locked block because HandleItem takes m_PeerMutex itself.
        if (item) HandleItem(static_cast<tagNetSendItem*>(item));
    }
    // Tells PostItem and SendRequest that nobody reads the queue any more.
    m_SendRunning = false;
}

void CNetClient::RecvThreadFunc()
{
    std::vector<uint8_t> buf(kMaxDatagramBytes);
    while (m_RecvRunning) {
        sockaddr_in sa = {};
        socklen_t len = sizeof sa;
        ssize_t n = recvfrom(m_RecvSock, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&sa), &len);
        // Covers time-outs and errors too: recvfrom then returns -1, and the cast keeps the
        // comparison signed. The loop goes back to test m_RecvRunning.
        if (n < static_cast<ssize_t>(kHeaderBytes)) continue;
        HandleDatagram(buf.data(), static_cast<size_t>(n), sa.sin_addr.s_addr, ntohs(sa.sin_port));
    }
}

bool CNetClient::IsOwnAddress(uint32_t addr) const
{
    return addr == kLoopbackAddr || std::find(m_OwnAddrs.begin(), m_OwnAddrs.end(), addr) != m_OwnAddrs.end();
}

void CNetClient::HandleDatagram(const uint8_t* data, size_t length, uint32_t srcAddr, uint16_t srcPort)
{
    Deferred deferred;
    t_Deferred = &deferred;
    DispatchDatagram(data, length, srcAddr, srcPort);
    // Must be reset before the items are posted, or PostItem would append them to the very list
    // being walked.
    t_Deferred = nullptr;
    for (tagNetPlayMsg* msg : deferred.events) {
        std::lock_guard<std::mutex> lock(m_EventMutex);
        if (m_Owner)
            m_Owner->SetContent(msg);
        else
            FreeNetPlayMsg(msg);
    }
    for (tagNetSendItem* item : deferred.items) PostItem(item);
}

// Checks a datagram, finds its sender and passes it to the handler for its type. Both mutexes are
// held to the end, and the handlers called here rely on that.
void CNetClient::DispatchDatagram(const uint8_t* data, size_t length, uint32_t srcAddr, uint16_t srcPort)
{
    if (length < kHeaderBytes || length > kMaxDatagramBytes) return;
    tagNetPacketHeader h;
    std::memcpy(&h, data, sizeof h);
    if (std::memcmp(h.magic, kMagicBytes, 4) != 0 || h.zero != 0) {
        PostEvent(kEvBadDatagram, m_Self, 0, srcAddr, nullptr);
        return;
    }
    const uint8_t* payload = data + kHeaderBytes;
    const auto payloadLength = static_cast<uint32_t>(length - kHeaderBytes);
    const uint32_t type = h.word & kWordTypeMask;

    std::lock_guard<std::recursive_mutex> logonLock(m_LogonMutex);
    std::lock_guard<std::mutex> lock(m_PeerMutex);
    // The port comes from the header, where a peer names its listening port; the source port is
    // just that of its send socket.
    auto it = FindPeer(srcAddr, h.port, h.fromUser);
    CPlayerNet* peer = it != m_Peers.end() ? it->peer : nullptr;
    // True for datagrams from this endpoint's own send socket, which are the ones allowed to stop
    // the receive thread or raise a local notice.
    const bool own = !peer && IsOwnAddress(srcAddr) && srcPort == m_SendPort && m_SendPort != 0;
    // A sender that is not listed may just log on, answer or log off; other types are reported and
    // dropped before they are acknowledged.
    if (!peer && !own && (type < kTypeLogon || type > kTypeLogoff)) {
        PostEvent(kEvStranger, m_Self, 0, srcAddr, nullptr);
        return;
    }
    ExpireReassembly(GetTickCount64());
    if (peer) {
        peer->m_LastHeardTick = GetTickCount64();
        peer->m_LastSeenTime = Now();
    }
    // Sent before the content is looked at, so an acknowledgement means that the datagram arrived,
    // not that it was accepted.
    if (h.word & kWordAck) SendAck(h, srcAddr);

    tagNetLogonData logon;
    switch (type) {
    case kTypeLogon:
        // A broadcast logon can come back to its sender, which must not register itself as a peer.
        if (!own && ReadLogon(h, payload, payloadLength, srcAddr, &logon)) OnLogon(logon, srcAddr);
        break;
    case kTypeAnswer:
        if (ReadLogon(h, payload, payloadLength, srcAddr, &logon)) OnAnswer(logon, srcAddr);
        break;
    case kTypeLogoff: OnLogoff(h, srcAddr); break;
    case kTypeAck: {
        // Taken here, in the order the datagrams came: a logoff that follows
        // the acknowledgement at once would otherwise fail the acknowledged
        // message before the send thread reads the notice. The notice still
        // wakes the send thread for what the acknowledgement lets through.
        if (peer) {
            if (!peer->m_AnswerAcked || !peer->m_ReplyAcked) NoteAck(peer, h.value);
            ApplyAck(peer, h.value);
        }
        auto* notice = new tagNetSendItem();
        notice->kind = 1;
        notice->dest.addr = srcAddr;
        notice->dest.port = h.port;
        notice->dest.playerId = h.fromUser;
        notice->length = h.value;
        PostItem(notice);
        break;
    }
    case kTypeKeepAlive: break;
    case kTypeEvent:
        if (peer) {
            // Takes the low 16 bits as the new status but keeps bit 0x40 once it is set: 0x41 with
            // a value of 0x02 becomes 0x42. PostEvent reads that bit.
            peer->m_Status = static_cast<uint16_t>((peer->m_Status & 0x40) | (h.value & 0xFFFF));
            PostEvent(kEvPeerEvent, *peer, h.toUser, h.value, nullptr);
        }
        break;
    case kTypeStop:
        if (own) m_RecvRunning = false;
        break;
    case kTypeLocalNotice:
        if (own) PostEvent(kEvLocalNotice, m_Self, 0, 0, nullptr);
        break;
    default: OnMessage(peer ? peer : &m_Self, h, payload, payloadLength); break;
    }
}

// Decodes and checks a logon or answer before anything is stored. The size must match exactly,
// both in the datagram and in the header's value. On false the output may be partly filled.
bool CNetClient::ReadLogon(const tagNetPacketHeader& header, const uint8_t* payload, uint32_t length, uint32_t srcAddr,
                           tagNetLogonData* logon)
{
    if (!(header.word & kWordPayload) || length != sizeof(tagNetLogonData) || header.value != length) return false;
    const uint8_t* inverse = NetSubstInverse(header.word >> kWordKeyShift);
    auto* out = reinterpret_cast<uint8_t*>(logon);
    for (uint32_t i = 0; i < length; ++i) out[i] = inverse[payload[i]];
    // Every conforming sender leaves the override 0; one naming another host
    // would let a stranger register peers, and draw answers, for that host.
    if (logon->addrOverride != 0 && logon->addrOverride != srcAddr) return false;
    if (logon->furtherUsers > kMaxFurtherUsers) return false;
    // Keeps firstUser + i in AddLogonPlayers from wrapping: with 2 further users a first index of
    // 0xFFFFFFFE is refused, with 1 it passes.
    if (logon->firstUser > UINT32_MAX - logon->furtherUsers) return false;
    Terminate(logon->community);
    Terminate(logon->name);
    Terminate(logon->entryText);
    Terminate(logon->role);
    return true;
}

bool CNetClient::PassesCommunityTest(const tagNetLogonData& logon)
{
    // A logon's own kind never waives the test: any peer could claim it.
    if (m_Users[0].kind == 2 || m_Users[0].kind == 3) return true;
    return std::strncmp(logon.community, m_Users[0].community, sizeof logon.community) == 0;
}

// The user limit counts peer records, so a peer with three users uses up three. With the lists on,
// a logon needs at least one matching allow rule and no matching deny rule; an empty allow list
// therefore refuses everybody.
bool CNetClient::CheckLogon(const tagNetLogonData& logon, uint32_t addr)
{
    if (m_UserLimit >= 0 && m_Peers.size() >= static_cast<size_t>(m_UserLimit)) return false;
    if (m_HasEntryText && std::strncmp(logon.entryText, m_EntryText, sizeof m_EntryText) != 0) return false;
    if (!m_AllowDenyOn) return true;
    auto matches = [&](const tagAcceptList& r) { return MatchAcceptRule(r, addr, logon); };
    if (std::none_of(m_Allow.begin(), m_Allow.end(), matches)) return false;
    return std::none_of(m_Deny.begin(), m_Deny.end(), matches);
}

// A logon of another community is dropped without a word, while one that fails CheckLogon is
// reported to the owner. Returns the record of the first user, or end() when the peer was refused
// or got no slot.
CNetClient::PeerList::iterator CNetClient::AdmitPeer(const tagNetLogonData& logon, uint32_t addr)
{
    if (!PassesCommunityTest(logon)) return m_Peers.end();
    if (!CheckLogon(logon, addr)) {
        auto* copy = static_cast<tagNetLogonData*>(std::malloc(sizeof logon));
        if (copy) {
            *copy = logon;
            // Puts the sender's address into the copy, so the owner can see who was refused.
            copy->addrOverride = addr;
        }
        PostEvent(kEvRefused, m_Self, 0, sizeof logon, copy);
        return m_Peers.end();
    }
    return AddLogonPlayers(logon, addr);
}

// A repeated logon adds no second record but raises the event again with the slot it already has.
// No answer is sent from here.
void CNetClient::OnLogon(const tagNetLogonData& logon, uint32_t addr)
{
    auto known = FindPeer(addr, logon.port, logon.firstUser);
    if (known != m_Peers.end()) {
        PostEvent(kEvLogon, *known->peer, 0, known->slot, nullptr);
        return;
    }
    auto first = AdmitPeer(logon, addr);
    if (first == m_Peers.end()) return;
    // A logon with this status bit is admitted and reported, but a logoff is posted back to its
    // sender.
    if (logon.status & 0x20) {
        auto* item = new tagNetSendItem();
        item->dest = first->peer->ToInfo();
        item->type = kTypeLogoff;
        PostItem(item);
    }
    PostEvent(kEvLogon, *first->peer, 0, first->slot, nullptr);
}

// An answer from a peer already listed is ignored. Otherwise it passes the same tests as a logon,
// and the first one admitted since Start is kept for GetFirstAnswer.
void CNetClient::OnAnswer(const tagNetLogonData& logon, uint32_t addr)
{
    if (FindPeer(addr, logon.port, logon.firstUser) != m_Peers.end()) return;
    auto first = AdmitPeer(logon, addr);
    if (first == m_Peers.end()) return;
    if (!m_HaveFirstAnswer) {
        m_HaveFirstAnswer = true;
        m_FirstAnswer = first->peer->ToInfo();
    }
    PostEvent(kEvAnswered, *first->peer, 0, first->slot, nullptr);
}

CNetClient::PeerList::iterator CNetClient::AddLogonPlayers(const tagNetLogonData& logon, uint32_t addr)
{
    const uint32_t users = logon.furtherUsers + 1;
    // Makes room by removing unconfirmed peers first, then those of an address over its share,
    // then idle ones, until the slots suffice or nobody gives way. Slots held by other endpoints
    // cannot be freed here.
    while (FreeSlots() < users && (EvictUnconfirmedPeer() || EvictOverSharePeer(addr) || EvictIdlePeer())) {
    }
    auto first = m_Peers.end();
    const int64_t now = Now();
    const uint64_t tick = GetTickCount64();
    for (uint32_t i = 0; i < users; ++i) {
        tagLogonPlayer node = {};
        // If the slots run out midway the users added so far stay; if not even the first got one,
        // end() is returned.
        if (!TakeSlot(&node.slot, &node.serial)) break;
        auto* p = new CPlayerNet();
        CopyText(p->m_Name, logon.name);
        CopyText(p->m_Text, logon.role);
        CopyText(p->m_Community, logon.community);
        p->m_Addr = addr;
        p->m_Port = logon.port;
        p->m_UserIndex = logon.firstUser + i;
        p->m_KindWord = logon.kind;
        p->m_Status = logon.status;
        p->m_LogonTime = now;
        p->m_LastSeenTime = now;
        p->m_LastHeardTick = tick;
        node.peer = p;
        m_Peers.push_front(node);
        // Later users go in front of this one, but the result keeps naming the record of
        // firstUser.
        if (i == 0) first = m_Peers.begin();
    }
    return first;
}

// Works by group because a datagram refreshes just the record of the user it came from: a peer
// with one active user is not idle. Refuses when even the quietest group was heard from within
// m_IdleLimitMs.
bool CNetClient::EvictIdlePeer()
{
    // The peer (address and port) whose newest datagram is the oldest; of
    // peers heard from last in the same tick, the one that logged on first.
    const uint64_t now = GetTickCount64();
    struct Group {
        uint32_t addr;
        uint16_t port;
        uint64_t newest;
        uint32_t firstSerial;
    };
    std::vector<Group> groups;
    for (auto& node : m_Peers) {
        const CPlayerNet* p = node.peer;
        auto g = std::find_if(groups.begin(), groups.end(),
                              [&](const Group& x) { return x.addr == p->m_Addr && x.port == p->m_Port; });
        if (g == groups.end()) {
            groups.push_back({p->m_Addr, p->m_Port, p->m_LastHeardTick, node.serial});
        } else {
            g->newest = std::max(g->newest, p->m_LastHeardTick);
            g->firstSerial = std::min(g->firstSerial, node.serial);
        }
    }
    auto oldest = std::min_element(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        return a.newest != b.newest ? a.newest < b.newest : a.firstSerial < b.firstSerial;
    });
    if (oldest == groups.end() || now - oldest->newest < m_IdleLimitMs) return false;
    RemovePeerGroup(oldest->addr, oldest->port);
    return true;
}

bool CNetClient::EvictUnconfirmedPeer()
{
    // The peer (address and port) that logged on first among those that
    // were answered and never acknowledged the answer: a forged logon reads
    // nothing, so it is the first to give way, whatever its address holds.
    const tagLogonPlayer* oldest = nullptr;
    for (auto& node : m_Peers) {
        const CPlayerNet* p = node.peer;
        if (!p->m_AnswerSent || p->m_AnswerAcked) continue;
        // An answer goes to a single user index, so one acknowledged record vouches for all
        // records of the same address and port.
        const bool groupConfirmed = std::any_of(m_Peers.begin(), m_Peers.end(), [&](const tagLogonPlayer& n) {
            return n.peer->m_Addr == p->m_Addr && n.peer->m_Port == p->m_Port && n.peer->m_AnswerAcked;
        });
        if (!groupConfirmed && (oldest == nullptr || node.serial < oldest->serial)) oldest = &node;
    }
    if (oldest == nullptr) return false;
    RemovePeerGroup(oldest->peer->m_Addr, oldest->peer->m_Port);
    return true;
}

bool CNetClient::EvictOverSharePeer(uint32_t newcomerAddr)
{
    // The address (other than the newcomer's) that holds the most records,
    // when that is beyond its share, gives up its longest silent peer.
    std::vector<std::pair<uint32_t, uint32_t>> counts;  // address, records
    for (auto& node : m_Peers) {
        const uint32_t a = node.peer->m_Addr;
        if (a == newcomerAddr) continue;
        auto c = std::find_if(counts.begin(), counts.end(), [&](const auto& x) { return x.first == a; });
        if (c == counts.end())
            counts.emplace_back(a, 1);
        else
            ++c->second;
    }
    auto most = std::max_element(counts.begin(), counts.end(),
                                 [](const auto& x, const auto& y) { return x.second < y.second; });
    // An address holding exactly its share is left alone. Just one address and port is removed per
    // call, and AddLogonPlayers calls again if that was not enough.
    if (most == counts.end() || most->second <= kPeerSlotsPerAddress) return false;
    const CPlayerNet* victim = nullptr;
    for (auto& node : m_Peers)
        if (node.peer->m_Addr == most->first && (!victim || node.peer->m_LastHeardTick < victim->m_LastHeardTick))
            victim = node.peer;
    RemovePeerGroup(victim->m_Addr, victim->m_Port);
    return true;
}

// The address and port are passed by value because the record they were read from is itself
// removed in this loop.
void CNetClient::RemovePeerGroup(uint32_t addr, uint16_t port)
{
    for (auto it = m_Peers.begin(); it != m_Peers.end();) {
        // Taken before the removal, which erases the current node.
        auto next = std::next(it);
        if (it->peer->m_Addr == addr && it->peer->m_Port == port) RemoveLogonPlayer(it);
        it = next;
    }
}

// Takes a peer off the list, frees its slot, fails its pending messages so that waiting senders
// return, and reports kEvLeft. The caller holds m_PeerMutex.
void CNetClient::RemoveLogonPlayer(PeerList::iterator it)
{
    tagLogonPlayer node = *it;
    m_Peers.erase(it);
    ReleaseSlot(node.slot);
    node.peer->FailAll();
    node.peer->m_MsgBuf.Reset();
    auto* data = static_cast<tagNetLeftPeer*>(std::malloc(sizeof(tagNetLeftPeer)));
    if (!data) {
        delete node.peer;
        return;
    }
    // The peer object now belongs to the event, so it stays usable for whoever reads the message;
    // without memory for the event it is deleted above.
    data->peer = node.peer;
    data->slot = static_cast<int32_t>(node.slot);
    PostEvent(kEvLeft, *node.peer, 0, 16, data);
}

void CNetClient::OnLogoff(const tagNetPacketHeader& header, uint32_t addr)
{
    auto it = FindPeer(addr, header.port, header.fromUser);
    if (it == m_Peers.end()) return;
    if (it->peer->m_UserIndex == 0)
        RemovePeerGroup(addr, header.port);
    else
        RemoveLogonPlayer(it);
}

// Turns a peer's message into an event. A message without payload goes out at once with its value,
// one with payload when its last fragment is in.
void CNetClient::OnMessage(CPlayerNet* peer, const tagNetPacketHeader& header, const uint8_t* payload, uint32_t length)
{
    // Compares with the last number alone, so it catches the same datagram delivered twice in a
    // row.
    if (header.seq == peer->m_LastSeq) {
        auto* copy = static_cast<tagNetPlayerInfo*>(std::malloc(sizeof(tagNetPlayerInfo)));
        if (copy) *copy = peer->ToInfo();
        PostEvent(kEvDuplicate, m_Self, 0, sizeof(tagNetPlayerInfo), copy);
        return;
    }
    peer->m_LastSeq = header.seq;
    if (!(header.word & kWordPayload)) {
        const uint32_t type = header.word & kWordTypeMask;
        // A peer must not be able to raise the codes the endpoint uses for its own events, since
        // the owner could not tell them apart.
        if (!IsEndpointEventCode(type)) PostEvent(type, *peer, header.toUser, header.value, nullptr);
        return;
    }
    if (!MakeReassemblyRoom(peer, header, length)) return;
    if (peer->m_MsgBuf.Put(header, payload, length, GetTickCount64()) != CNetMsgBuf::Result::Complete) return;
    uint32_t type = 0;
    uint32_t total = 0;
    uint32_t toUser = 0;
    uint8_t* message = peer->m_MsgBuf.TakeMessage(&type, &total, &toUser);
    if (!message) return;
    // Tested after reassembly because continuation fragments do not carry the message's type. The
    // buffer is freed here as no event takes it over.
    if (IsEndpointEventCode(type)) {
        std::free(message);
        return;
    }
    PostEvent(type, *peer, toUser, total, message);
}

// Makes sure a fragment fits the byte limits per address and per process, resetting the oldest
// half messages until it does. False means that the fragment must be dropped.
bool CNetClient::MakeReassemblyRoom(CPlayerNet* peer, const tagNetPacketHeader& header, uint32_t length)
{
    const uint64_t cost = CNetMsgBuf::FragmentCost(length);
    // A new message number replaces the slot's message: its bytes go.
    if (peer->m_MsgBuf.Busy() && peer->m_MsgBuf.MsgNo() != header.msgNo) peer->m_MsgBuf.Reset();
    for (;;) {
        uint64_t sameAddr = 0;
        CPlayerNet* oldestSame = nullptr;
        CPlayerNet* oldestAny = nullptr;
        // Adds up the bytes held for the sender's address and finds the oldest half message, both
        // for that address and overall. Peers that hold nothing are passed over, so each reset
        // below frees something and the loop ends.
        auto consider = [&](CPlayerNet* p) {
            const CNetMsgBuf& b = p->m_MsgBuf;
            if (b.Bytes() == 0) return;
            auto older = [&](const CPlayerNet* o) { return !o || b.StartTick() < o->m_MsgBuf.StartTick(); };
            if (p->m_Addr == peer->m_Addr) {
                sameAddr += b.Bytes();
                if (older(oldestSame)) oldestSame = p;
            }
            if (older(oldestAny)) oldestAny = p;
        };
        consider(&m_Self);
        for (auto& node : m_Peers) consider(node.peer);
        const bool overAddr = sameAddr + cost > kReassemblyBytesPerAddress;
        const bool overProcess = CNetMsgBuf::HeldInProcess() + cost > kReassemblyBytesPerProcess;
        if (!overAddr && !overProcess) return true;
        // The oldest half message gives way; when that is the one this
        // fragment belongs to, the fragment goes with it.
        CPlayerNet* victim = overAddr ? oldestSame : oldestAny;
        // Nothing is left to give up here: other endpoints hold the bytes, or the fragment alone
        // is over the limit.
        if (!victim) return false;
        victim->m_MsgBuf.Reset();
        if (victim == peer) return false;
    }
}

// Called from both threads with m_PeerMutex held, but sweeps at most every 250 ms: after a sweep
// at tick 1000 a call at 1200 returns at once and one at 1250 sweeps.
void CNetClient::ExpireReassembly(uint64_t now)
{
    if (now - m_LastExpiryTick < 250 && now >= m_LastExpiryTick) return;
    m_LastExpiryTick = now;
    auto expire = [&](CPlayerNet* p) {
        if (p->m_MsgBuf.Busy() && now - p->m_MsgBuf.LastTick() >= kReassemblyLifetimeMs) p->m_MsgBuf.Reset();
    };
    expire(&m_Self);
    for (auto& node : m_Peers) expire(node.peer);
}

// Takes over data, which is passed on with the message or freed with it. During the receive path
// the message is set aside, otherwise it goes straight to the owner queue.
void CNetClient::PostEvent(uint32_t code, const CPlayer& peer, uint32_t toUser, uint32_t value, void* data)
{
    auto* msg = new tagNetPlayMsg();
    msg->code = code;
    msg->info = peer.ToInfo();
    msg->toUser = toUser;
    msg->value = value;
    msg->time = Now();
    msg->data = data;
    // Status bit 0x40 silences a peer except for its leaving and its status changes. Silenced
    // messages are freed at once instead of being set aside.
    const bool quiet = (peer.m_Status & 0x40) && code != kEvLeft && code != kEvPeerEvent;
    if (t_Deferred && !quiet) {
        t_Deferred->events.push_back(msg);
        return;
    }
    std::lock_guard<std::mutex> lock(m_EventMutex);
    if (!m_Owner || quiet) {
        FreeNetPlayMsg(msg);
        return;
    }
    m_Owner->SetContent(msg);
}
