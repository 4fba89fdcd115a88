/*
 * Turns the asynchronous messages of m_Net into blocking calls for a server's files, thumbnails
 * and movie streams. Most calls check the logon, pack a payload and, holding m_RequestMutex, go
 * through Request and Transact, which sleep until the receive thread has filled the one slot
 * m_General. Audio and video reads wait in slots of their own, so other requests can pass them. A
 * read-ahead thread sends prefetch requests whose replies the receive thread puts into the cache
 * of the open file, where Read and ReadAt look first. Logon must come before any request, and
 * Logoff invalidates the open handles.
 */
#include "CRemoteLibClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CFileObj.h"
#include "CQrvImage.h"
#include "RemoteLibRequests.h"
#include "RemoteWire.h"
#include "RingBuf.h"
#include "TextConv.h"

using namespace zemremote;

namespace {

// Size of a cache block and also of one prefetch piece. The two belong together: Store drops data
// longer than a block, so larger pieces would be fetched for nothing.
constexpr int32_t kBlockBytes = 0x40000;
// How far the read-ahead runs past a ReadAt: 0x200000 is eight blocks of 0x40000.
constexpr uint64_t kWindowAfterPiece = 0x200000;
// The window for small reads is shorter than a block, so after a jump just one piece is queued.
constexpr uint64_t kWindowSmall = 4096;
constexpr int32_t kSmallRead = 1024;
// A move of the read-ahead waits at most this long for the pieces queued
// before it to be dropped.
constexpr uint32_t kReadAheadDrainMs = 2000;
constexpr int32_t kMaxPeers = 256;

// Null means that errors go to stderr.
void (*g_Report)(const char*) = nullptr;

// Packs the values in the given order, 4 bytes each, as the payload of requests made of plain
// words.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> values)
{
    std::vector<uint8_t> out;
    for (uint32_t v : values) PutU32(out, v);
    return out;
}

}  // namespace

const char kMagicPacketError[] = "マジックパケットの送信中にエラーが発生しました";

void SetRemoteErrorReporter(void (*report)(const char* text)) { g_Report = report; }

// Blocks of one open remote file, oldest first in `order`.
struct CRemoteLibClient::tagCache {
    // A start of -1 marks an empty block. The buffer is allocated when the block is first filled
    // and kept when it is emptied.
    struct tagBlock {
        int64_t start = -1;
        int32_t length = 0;
        std::vector<uint8_t> buf;
    };
    // `order` holds each block index exactly once, and the code below keeps it so: an index is
    // erased and appended again, but not dropped or doubled.
    explicit tagCache(int32_t count) : blocks(count)
    {
        for (int32_t i = 0; i < count; ++i) order.push_back(i);
    }
    // Bytes of [offset, offset + length) found, copied to dest when given.
    bool Lookup(uint64_t offset, uint8_t* dest, int32_t length)
    {
        // The range may run over several blocks. With blocks at 0 and 0x40000, a lookup of 0x200
        // bytes at 0x3FF00 takes 0x100 bytes from the first, then 0x100 from the second. A length
        // of 0 counts as found.
        std::lock_guard<std::mutex> lock(mutex);
        int32_t done = 0;
        while (done < length) {
            const uint64_t at = offset + static_cast<uint64_t>(done);
            const tagBlock* hit = nullptr;
            for (const tagBlock& b : blocks)
                if (b.start >= 0 && at >= static_cast<uint64_t>(b.start) &&
                    at < static_cast<uint64_t>(b.start) + static_cast<uint64_t>(b.length)) {
                    hit = &b;
                    break;
                }
            // A gap makes the whole lookup fail, though dest may already hold the bytes before it.
            // Callers therefore read the full range again and do not use the part.
            if (!hit) return false;
            const auto skip = static_cast<int32_t>(at - static_cast<uint64_t>(hit->start));
            const int32_t n = std::min(length - done, hit->length - skip);
            // With a null dest this only tests whether the range is cached, as the read-ahead
            // does.
            if (dest) std::memcpy(dest + done, hit->buf.data() + skip, static_cast<size_t>(n));
            done += n;
        }
        return true;
    }
    void Store(uint64_t offset, const uint8_t* data, int32_t length)
    {
        // Data that does not fit a block is dropped, never written past it.
        if (length <= 0 || length > kBlockBytes || offset > INT64_MAX) return;
        std::lock_guard<std::mutex> lock(mutex);
        const auto start = static_cast<int64_t>(offset);
        // Empties the blocks that overlap the new data, so that no offset has both an old and a
        // new copy. k stays where it is after a move, because the erase has shifted the next index
        // into its place; a moved block is not hit again since its start is now -1.
        for (size_t k = 0; k < order.size();) {
            tagBlock& b = blocks[order[k]];
            if (b.start >= 0 && b.start < start + length && start < b.start + b.length) {
                b.start = -1;
                const int32_t i = order[k];
                order.erase(order.begin() + static_cast<long>(k));
                order.push_back(i);
                continue;
            }
            ++k;
        }
        // Takes the first empty block in the order, and when there is none, position 0, the block
        // filled longest ago. Lookups do not change the order, so age counts from the store, not
        // from the last use.
        size_t pick = 0;
        for (size_t k = 0; k < order.size(); ++k)
            if (blocks[order[k]].start < 0) {
                pick = k;
                break;
            }
        const int32_t i = order[pick];
        order.erase(order.begin() + static_cast<long>(pick));
        order.push_back(i);
        tagBlock& b = blocks[i];
        // Always the full block size, so only the first use of a block allocates.
        b.buf.resize(kBlockBytes);
        std::memcpy(b.buf.data(), data, static_cast<size_t>(length));
        b.start = start;
        b.length = length;
    }
    std::mutex mutex;  // the blocks and their order
    std::vector<tagBlock> blocks;
    std::vector<int32_t> order;
};

CRemoteLibClient::CRemoteLibClient() = default;

// Logoff joins both threads; destroying a std::thread that is still joinable would end the
// process.
CRemoteLibClient::~CRemoteLibClient() { Logoff(); }

int32_t CRemoteLibClient::Send(uint32_t fromUser, const tagNetPlayerInfo& to, uint32_t type, uint32_t length,
                               const void* data)
{
    // Asks for an acknowledged send. Callers compare the result with 1 for success.
    return m_Net.SendRequest(fromUser, to, type, length, data, true, 0);
}

// Needs both this object's own logon and a live player 0 at that address and port, so calls to a
// server that has left fail at once instead of waiting for a timeout.
bool CRemoteLibClient::IsServerLogon(const tagNetPlayerInfo& server)
{
    return m_Logon && m_Net.FindLogonPlayer(server.addr, server.port, 0);
}

// ---- logon ----

int32_t CRemoteLibClient::Logon(const char* userName, const char* community, uint16_t port, const uint32_t* addrs,
                                int32_t count)
{
    // A second Logon first ends the first one: assigning to a std::thread that is still joinable
    // would end the process.
    if (m_Logon) Logoff();
    {
        std::lock_guard<std::mutex> lock(m_PeerMutex);
        m_Peers.clear();
    }
    m_ServerPort = port;
    // The names are put into the network client in Shift_JIS, while the callers pass UTF-8; null
    // counts as empty.
    const std::string sjisCommunity = Utf8ToShiftJis(community ? community : "");
    m_Net.SetUser(Utf8ToShiftJis(userName ? userName : "").c_str(), "", sjisCommunity.c_str(), 4);
    // A member rather than a local, since the network client is given its address and Logon
    // returns while the client runs on.
    m_Table = tagConnectionTable();
    std::snprintf(m_Table.community, sizeof m_Table.community, "%s", sjisCommunity.c_str());
    for (int32_t i = 0; i < count; ++i) {
        tagConnectionEntry e = {};
        const uint32_t a = addrs[i];
        // The first number is in the lowest byte, so 0x0100007F becomes the host text 127.0.0.1.
        std::snprintf(e.host, sizeof e.host, "%u.%u.%u.%u", a & 0xFF, (a >> 8) & 0xFF, (a >> 16) & 0xFF, a >> 24);
        e.port = port;
        m_Table.entries.push_back(e);
    }
    m_Net.SetConnectionTable(&m_Table);
    // Own port 0, resend after 250 ms, three resends. Failure returns before a thread exists, so
    // there is nothing to undo.
    if (m_Net.Start(0, &m_Events, 0, 250, 3) != 1) return 0;
    m_ReadAheadCancel = false;
    m_RecvThread = std::thread(&CRemoteLibClient::RecvThreadFunc, this);
    m_ReadAheadThread = std::thread(&CRemoteLibClient::ReadAheadThreadFunc, this);
    m_Logon = true;
    // Up to 2 s for the servers' answers (each server's players come as
    // one refresh of the peer list).
    std::unique_lock<std::mutex> lock(m_PeerMutex);
    // Waits until four players per server are listed; for two servers that is eight entries. The
    // result of the wait is not used: 1 means that the client runs, not that a server has
    // answered. A count of 0 does not wait.
    m_PeersChanged.wait_for(lock, std::chrono::seconds(2),
                            [&] { return static_cast<int32_t>(m_Peers.size()) >= 4 * count; });
    return 1;
}

void CRemoteLibClient::Logoff()
{
    // Neither thread runs, so there is nothing to end; this is the way out for the destructor
    // after an earlier Logoff.
    if (!m_RecvThread.joinable() && !m_ReadAheadThread.joinable()) {
        m_Logon = false;
        return;
    }
    // Cleared first, so that calls made from now on are refused by IsServerLogon while the rest is
    // taken down.
    m_Logon = false;
    m_Net.LogoffAll();
    m_Net.RemoveAllLogonPlayers();
    m_Net.Stop();  // its event 13 ends the receive thread
    if (m_RecvThread.joinable()) m_RecvThread.join();
    // The null entry ends the read-ahead thread, which is joined before the leftover pieces are
    // deleted, so that both sides do not take from the queue at once.
    m_ReadAheadQue.SetContent(nullptr);
    if (m_ReadAheadThread.joinable()) m_ReadAheadThread.join();
    while (auto* p = static_cast<tagPrefetch*>(m_ReadAheadQue.GetContent(0))) delete p;
    m_ReadAheadQue.ResetContent();
    {
        std::lock_guard<std::mutex> lock(m_HandleMutex);
        // Frees the caches and the entries. The server gets no close request for them here.
        for (tagHandleEntry& e : m_Handles) e = tagHandleEntry();
    }
    std::lock_guard<std::mutex> lock(m_PeerMutex);
    m_Peers.clear();
}

// Copies at most max entries but returns the full number, so a result above max tells the caller
// that its array was too small.
int32_t CRemoteLibClient::GetPeers(tagNetPlayerInfo* out, int32_t max)
{
    std::lock_guard<std::mutex> lock(m_PeerMutex);
    const auto n = static_cast<int32_t>(m_Peers.size());
    for (int32_t i = 0; i < n && i < max; ++i) out[i] = m_Peers[static_cast<size_t>(i)];
    return n;
}

// Searches for player 0, the entry that stands for the server itself; the other players of the
// same address are skipped. `peer` may be null when only the answer counts.
bool CRemoteLibClient::FindLivePeer(uint32_t addr, uint16_t port, tagNetPlayerInfo* peer)
{
    std::lock_guard<std::mutex> lock(m_PeerMutex);
    for (const tagNetPlayerInfo& p : m_Peers)
        if (p.addr == addr && p.port == port && p.playerId == 0) {
            if (peer) *peer = p;
            return true;
        }
    return false;
}

void CRemoteLibClient::RefreshPeers()
{
    std::vector<tagNetPlayerInfo> all(kMaxPeers);
    // Fetched without m_PeerMutex and swapped in whole below, so readers see either the old or the
    // new list and the two locks do not nest. Entries beyond kMaxPeers are cut.
    const int32_t n = m_Net.GetLogonPlayers(all.data(), kMaxPeers);
    all.resize(static_cast<size_t>(std::min(n, kMaxPeers)));
    {
        std::lock_guard<std::mutex> lock(m_PeerMutex);
        m_Peers = std::move(all);
    }
    m_PeersChanged.notify_all();
}

// ---- receive side ----

void CRemoteLibClient::RecvThreadFunc()
{
    for (;;) {
        auto* msg = static_cast<tagNetPlayMsg*>(m_Events.GetContent(-1));
        // A null entry does not end this thread, unlike the read-ahead thread; only the stop event
        // does.
        if (!msg) continue;
        // Must be read before the message is freed.
        const bool stop = msg->code == zemnet::kEvStopped;
        HandleEvent(*msg);
        FreeNetPlayMsg(msg);
        if (stop) break;
    }
}

// The caller holds m_ReplyMutex. With data, msg.value is the byte length; without, it is the
// answer itself, and hasData keeps the two apart. The bytes are copied because the receive thread
// frees the message afterwards.
void CRemoteLibClient::DeliverInto(tagPending& pending, const tagNetPlayMsg& msg)
{
    pending.done = true;
    pending.value = msg.value;
    pending.hasData = msg.data != nullptr;
    pending.data.clear();
    if (msg.data) {
        const auto* p = static_cast<const uint8_t*>(msg.data);
        pending.data.assign(p, p + msg.value);
    }
    // The general, audio and video waiters share this condition variable, so waking just one could
    // pick the wrong one.
    m_ReplyCv.notify_all();
}

// Runs on the receive thread and sorts messages by code: logon changes, prefetched data, then
// replies. A reply carries the code of its request plus 1.
void CRemoteLibClient::HandleEvent(const tagNetPlayMsg& msg)
{
    switch (msg.code) {
    case zemnet::kEvAnswered:
    case zemnet::kEvLeft:
        RefreshPeers();
        // The callback runs on the receive thread with no lock of this class held here. It must
        // not make a blocking request, because the reply could only be delivered by the thread
        // that is waiting for it.
        if (msg.info.playerId == 0 && m_PeerChange) m_PeerChange();
        return;
    case NETREP_PREFETCH: StorePrefetch(msg); return;
    default: break;
    }
    // Lower codes are not replies to requests of this class.
    if (msg.code < NETREQ_GETDIR) return;
    std::lock_guard<std::mutex> lock(m_ReplyMutex);
    // An extra message beside the normal reply. It leaves the slot waiting and only fills in
    // m_FineRate, and only while the slot belongs to a frame rate request.
    if (msg.code == NETREP_FRAMERATE_FINE) {
        if (m_General.code == NETREQ_FRAMERATE + 1 && !msg.data) m_FineRate = msg.value;
        return;
    }
    // A reply is taken only while its request waits for it.
    // The server answers in order: the first replies to come belong to the
    // reads that a stop ended.
    if (msg.code == NETREQ_GETAUDIO + 1) {
        // Say a stop ended one audio read and a new one is waiting: m_AudioOwed is 1, so the first
        // reply is dropped and the count falls to 0, and the second reply goes to the new read.
        // Without the count the new read would get the old data.
        if (m_AudioOwed > 0) {
            --m_AudioOwed;
        } else if (m_Audio.code == msg.code && !m_Audio.done) {
            DeliverInto(m_Audio, msg);
        }
        return;
    }
    // The same rule as for audio, with a count of its own, since the two kinds of reply can arrive
    // interleaved.
    if (msg.code == NETREQ_GETVIDEO + 1) {
        if (m_VideoOwed > 0) {
            --m_VideoOwed;
        } else if (m_Video.code == msg.code && !m_Video.done) {
            DeliverInto(m_Video, msg);
        }
        return;
    }
    // The slot's code is 0 when nobody waits, which drops late replies, and the test of `done`
    // keeps a second reply from overwriting one that has not been picked up yet.
    if (msg.toUser == 0 && m_General.code == msg.code && !m_General.done) DeliverInto(m_General, msg);
}

// The message starts with 16 bytes: handle (4), file offset (8) and byte count (4); the data
// follows. Anything shorter is ignored.
void CRemoteLibClient::StorePrefetch(const tagNetPlayMsg& msg)
{
    if (!msg.data || msg.value < 16) return;
    const auto* p = static_cast<const uint8_t*>(msg.data);
    const uint32_t remote = GetU32(p);
    const uint64_t offset = GetU64(p + 4);
    // The stated count is limited to what arrived: a message of 116 bytes gives at most 100,
    // whatever its count says.
    const uint32_t count = std::min(GetU32(p + 12), msg.value - 16);
    {
        std::lock_guard<std::mutex> lock(m_HandleMutex);
        // Matched by the full address: two servers may give out the same handle.
        for (tagHandleEntry& e : m_Handles)
            if (e.addr != 0 && e.addr == msg.info.addr && e.port == msg.info.port && e.remote == remote && e.cache) {
                e.cache->Store(offset, p + 16, static_cast<int32_t>(count));
                break;
            }
    }
    // Wakes small reads waiting in Read. Each of them looks into its own cache again, so waking
    // them for another file does no harm.
    m_CacheStored.notify_all();
}

// ---- requests ----

CRemoteLibClient::tagReply CRemoteLibClient::Transact(const tagNetPlayerInfo& server, uint32_t code,
                                                      const std::vector<uint8_t>* payload, uint32_t value,
                                                      uint32_t waitMs)
{
    // Callers hold m_RequestMutex, because there is only one m_General slot. `ok` stays false
    // unless a reply arrives within waitMs.
    tagReply out;
    tagNetPlayerInfo to = server;
    // Requests go to player 0, the server itself, whichever of its players the caller passed in.
    to.playerId = 0;
    {
        // The slot is set up before sending, since the receive thread may have the reply before
        // Send returns, and would drop it if no slot were waiting.
        std::lock_guard<std::mutex> lock(m_ReplyMutex);
        m_General = tagPending();
        m_General.code = code + 1;
        m_FineRate = 0;
    }
    // With a payload the length field holds its size; without one the same field carries the bare
    // value.
    const bool sent = payload ? Send(0, to, code, static_cast<uint32_t>(payload->size()), payload->data()) == 1
                              : Send(0, to, code, value, nullptr) == 1;
    std::unique_lock<std::mutex> lock(m_ReplyMutex);
    if (sent) m_ReplyCv.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return m_General.done; });
    if (m_General.done) {
        out.ok = true;
        out.value = m_General.value;
        out.hasData = m_General.hasData;
        out.data = std::move(m_General.data);
    } else {
        // After a failed send or a timeout a reply may still turn up. The next Request has to
        // clear that up first and needs to know which code could be late.
        m_FenceOwed = true;
        m_LastTimedOut = code;
    }
    // Empties the slot in both cases, so that a late reply finds no taker.
    m_General = tagPending();
    return out;
}

CRemoteLibClient::tagReply CRemoteLibClient::Request(const tagNetPlayerInfo& server, uint32_t code,
                                                     const std::vector<uint8_t>* payload, uint32_t value,
                                                     uint32_t waitMs)
{
    // A late reply of a request that gave up must not answer this one: the
    // server answers in order, so once a fence is answered nothing older
    // can still come. A fence is never of the code whose reply may be late.
    for (int tries = 0; tries < 3; ++tries) {
        bool owed = false;
        uint32_t last = 0;
        {
            std::lock_guard<std::mutex> lock(m_ReplyMutex);
            owed = m_FenceOwed;
            last = m_LastTimedOut;
            // Cleared before the fence goes out; Transact sets it again if the fence itself gets
            // no answer, and the next round then tries once more.
            m_FenceOwed = false;
        }
        if (!owed) break;
        const std::vector<uint8_t> root = NetReqPayload::Path("\\");
        // The fence asks for the root folder with EXISTS, or with STAT when the late reply may be
        // one of EXISTS. If that STAT times out as well, the next round uses EXISTS again. Three
        // rounds without an answer take up to three times m_ReplyWaitMs.
        Transact(server, last == NETREQ_EXISTS ? NETREQ_STAT : NETREQ_EXISTS, &root, 0, m_ReplyWaitMs);
    }
    {
        std::lock_guard<std::mutex> lock(m_ReplyMutex);
        // The old reply may still be on its way, so the new request is not sent at all. The flag
        // stays set, and the next call starts with a fence again.
        if (m_FenceOwed) return tagReply();
    }
    return Transact(server, code, payload, value, waitMs);
}

CRemoteLibClient::tagReply CRemoteLibClient::PathRequest(const tagNetPlayerInfo& server, uint32_t code,
                                                         const char* path)
{
    // A null path or a missing logon gives a reply with ok false, without any traffic.
    if (!path || !IsServerLogon(server)) return tagReply();
    const std::vector<uint8_t> payload = NetReqPayload::Path(path);
    std::lock_guard<std::mutex> lock(m_RequestMutex);
    return Request(server, code, &payload, 0, m_ReplyWaitMs);
}

int CRemoteLibClient::PathFlag(const tagNetPlayerInfo& server, uint32_t code, const char* path)
{
    const tagReply r = PathRequest(server, code, path);
    // Success needs a bare value other than 0. A reply with data does not count, because its value
    // would be a length.
    return r.ok && !r.hasData && r.value != 0 ? 1 : 0;
}

int CRemoteLibClient::Stat(const tagNetPlayerInfo& peer, const char* path, uint64_t* size, uint32_t* isDir)
{
    const tagReply r = PathRequest(peer, NETREQ_STAT, path);
    // The reply holds the size in 8 bytes and the directory flag in 4; both outputs may be null.
    if (!r.ok || r.data.size() < 12) return 0;
    if (size) *size = GetU64(r.data.data());
    if (isDir) *isDir = GetU32(r.data.data() + 8);
    return 1;
}

int CRemoteLibClient::GetLinkInfo(const tagNetPlayerInfo& peer, const char* path, int32_t* isLink,
                                  int32_t* linkFileSize, char* target)
{
    const tagReply r = PathRequest(peer, NETREQ_LINKINFO, path);
    if (!r.ok || r.data.size() < 4) return 0;
    const uint32_t link = GetU32(r.data.data());
    if (isLink) *isLink = link ? 1 : 0;
    // Only for a link with enough data are linkFileSize and target written. For other files the
    // call still returns 1 and leaves both as they were.
    if (link && r.data.size() >= 8) {
        if (linkFileSize) *linkFileSize = static_cast<int32_t>(GetU32(r.data.data() + 4));
        std::string t = Utf16LEToUtf8(r.data.data() + 8, r.data.size() - 8);
        t = t.substr(0, t.find('\0'));
        // The target buffer must have room for 1024 bytes.
        if (target) CopyUtf8Cut(target, 1024, t);
    }
    return 1;
}

// Same as the overload below with the arguments in another order.
void CRemoteLibClient::GetDir(const tagNetPlayerInfo& peer, CFileObj* parent, const char* path, CFileObj*** list,
                              uint32_t* count)
{
    GetDir(peer, path, parent, list, count);
}

void CRemoteLibClient::GetDir(const tagNetPlayerInfo& server, const char* path, CFileObj* parent, CFileObj*** list,
                              uint32_t* count)
{
    *list = nullptr;
    *count = 0;
    // The outputs are already null and 0 here, so a failed request and an empty folder look the
    // same to the caller.
    const tagReply r = PathRequest(server, NETREQ_GETDIR, path);
    if (!r.ok || r.data.size() < 4) return;
    const uint8_t* p = r.data.data();
    const size_t n = r.data.size();
    const uint32_t entries = GetU32(p);
    std::vector<CFileObj*> made;
    size_t at = 4;
    // The server's count is only an upper limit: the loop also ends when the data does, and the
    // entries read so far are kept.
    for (uint32_t i = 0; i < entries && at + 4 <= n; ++i) {
        const uint32_t len = GetU32(p + at);
        // An entry is a name length (4), the UTF-16 name, the size (8) and the flag (4). The first
        // test keeps the subtraction in the second from wrapping around. With 30 bytes after the
        // length field and a name of 20, only 10 remain for the 12 fixed bytes, and reading stops.
        if (len > n - at - 4 || n - at - 4 - len < 12) break;
        auto item = std::make_unique<tagRemoteDirItem>();
        CopyUtf8Cut(item->name, sizeof item->name, Utf16LEToUtf8(p + at + 4, len));
        at += 4 + len;
        item->size = static_cast<int64_t>(GetU64(p + at));
        item->dirFlag = GetU32(p + at + 8);
        at += 12;
        made.push_back(new CFileObj(parent, item.get()));
    }
    // The array and the objects in it are handed over to the caller; no pointer to them is kept
    // here.
    if (made.empty()) return;
    *list = new CFileObj*[made.size()];
    std::copy(made.begin(), made.end(), *list);
    *count = static_cast<uint32_t>(made.size());
}

int CRemoteLibClient::GetMovieType(const tagNetPlayerInfo& peer, const char* path)
{
    const tagReply r = PathRequest(peer, NETREQ_MOVIETYPE, path);
    // A failed request gives 0, the same as a server that answers 0.
    return r.ok && !r.hasData ? static_cast<int>(r.value) : 0;
}

CQrvImage* CRemoteLibClient::GetThumbnail(const tagNetPlayerInfo& peer, const char* path, uint32_t w, uint32_t h,
                                          int32_t ms)
{
    if (!path || !IsServerLogon(peer)) return nullptr;
    const std::vector<uint8_t> payload = NetReqPayload::Thumbnail(path, w, h, ms);
    tagReply r;
    {
        // The lock covers only the request, so decoding the picture does not hold up other calls.
        std::lock_guard<std::mutex> lock(m_RequestMutex);
        r = Request(peer, NETREQ_THUMBNAIL, &payload, 0, m_ReplyWaitMs);
    }
    // The packed data comes from the network and is checked before the image constructor gets to
    // unpack it.
    if (!r.ok || r.data.empty() || !CQrvImage::IsValidPacked(r.data.data(), r.data.size(), nullptr, nullptr))
        return nullptr;
    // m_ThumbW and m_ThumbH, when set, replace the size of the image made here; the server has
    // still been asked for w by h.
    const int bw = m_ThumbW > 0 ? m_ThumbW : static_cast<int>(w);
    const int bh = m_ThumbH > 0 ? m_ThumbH : static_cast<int>(h);
    // The caller owns the new image.
    return new CQrvImage(bw, bh, r.data.data(), 0, static_cast<int>(r.data.size()));
}

int CRemoteLibClient::Remove(const tagNetPlayerInfo& peer, const char* path)
{
    return PathFlag(peer, NETREQ_REMOVE, path);
}

int CRemoteLibClient::Exists(const tagNetPlayerInfo& peer, const char* path)
{
    return PathFlag(peer, NETREQ_EXISTS, path);
}

int CRemoteLibClient::MkDir(const tagNetPlayerInfo& peer, const char* path)
{
    return PathFlag(peer, NETREQ_MKDIR, path);
}

int CRemoteLibClient::MakeLink(const tagNetPlayerInfo& peer, const char* path)
{
    return PathFlag(peer, NETREQ_MAKELINK, path);
}

int CRemoteLibClient::Rename(const tagNetPlayerInfo& peer, const char* oldPath, const char* newPath)
{
    if (!oldPath || !newPath || !IsServerLogon(peer)) return 0;
    // Two paths go in one payload, so this cannot use PathFlag, which takes a single one.
    const std::vector<uint8_t> payload = NetReqPayload::Rename(oldPath, newPath);
    std::lock_guard<std::mutex> lock(m_RequestMutex);
    const tagReply r = Request(peer, NETREQ_RENAME, &payload, 0, m_ReplyWaitMs);
    return r.ok && r.value != 0 ? 1 : 0;
}

// ---- open files ----

int32_t CRemoteLibClient::Open(const tagNetPlayerInfo& server, uint32_t code, const char* path, int32_t* handle)
{
    const tagReply r = PathRequest(server, code, path);
    // The reply value is the server's handle; read as a signed number, a negative one means that
    // the open failed.
    if (!r.ok || r.hasData || static_cast<int32_t>(r.value) < 0) return 0;
    {
        std::lock_guard<std::mutex> raLock(m_ReadAheadMutex);
        // -1 lies below any file position, so the next MoveReadAhead starts afresh instead of
        // going on from where another file's read-ahead stood.
        m_ReadAheadPos = -1;
    }
    std::lock_guard<std::mutex> lock(m_HandleMutex);
    for (int32_t i = 0; i < 128; ++i) {
        tagHandleEntry& e = m_Handles[i];
        // An address of 0 marks a free entry. The caller's handle is the index here, and the
        // server's own handle is kept in `remote`.
        if (e.addr != 0) continue;
        e.addr = server.addr;
        e.port = server.port;
        e.remote = r.value;
        // 17 blocks of 0x40000 bytes are 4.25 MB and 20 are 5 MB, but the memory is taken only as
        // blocks are filled.
        e.cache = std::make_unique<tagCache>(code == NETREQ_OPENWRITE ? 20 : 17);
        if (handle) *handle = i;
        return 1;
    }
    return 0;
}

int CRemoteLibClient::OpenRead(const tagNetPlayerInfo& peer, const char* path, int32_t* handle)
{
    return Open(peer, NETREQ_OPENREAD, path, handle);
}

int CRemoteLibClient::OpenReadNoLink(const tagNetPlayerInfo& peer, const char* path, int32_t* handle)
{
    return Open(peer, NETREQ_OPENREADRAW, path, handle);
}

int CRemoteLibClient::OpenWrite(const tagNetPlayerInfo& peer, const char* path, int32_t* handle)
{
    return Open(peer, NETREQ_OPENWRITE, path, handle);
}

bool CRemoteLibClient::Entry(const tagNetPlayerInfo& server, int32_t index, uint32_t* remote)
{
    // The range is tested before the array is touched; CacheLookup and MoveReadAhead rely on it
    // and do not test the index again.
    if (index < 0 || index >= 128 || !IsServerLogon(server)) return false;
    std::lock_guard<std::mutex> lock(m_HandleMutex);
    const tagHandleEntry& e = m_Handles[index];
    // A handle is good only together with the server it was opened on; the same index used with
    // another address or port is refused.
    if (e.addr == 0 || e.addr != server.addr || e.port != server.port) return false;
    *remote = e.remote;
    return true;
}

bool CRemoteLibClient::CacheLookup(int32_t index, uint64_t offset, uint8_t* dest, int32_t length)
{
    // m_HandleMutex is held through the lookup so that Close cannot free the cache meanwhile. The
    // cache's own mutex is taken inside it, in the same order as in StorePrefetch.
    std::lock_guard<std::mutex> lock(m_HandleMutex);
    tagHandleEntry& e = m_Handles[index];
    return e.cache && e.cache->Lookup(offset, dest, length);
}

// One READ (offset NULL) or READAT; longer reads go as several requests so
// no answer exceeds what the server gives for one. Bytes copied, -1 when the
// first request fails.
int32_t CRemoteLibClient::ReadRequest(const tagNetPlayerInfo& server, uint32_t remote, const uint64_t* offset,
                                      uint8_t* dest, int32_t length)
{
    int32_t done = 0;
    // Held over all pieces. Without an offset the server reads on from its own file position, and
    // another read or seek between two pieces would move it.
    std::lock_guard<std::mutex> lock(m_RequestMutex);
    while (done < length) {
        const auto piece = static_cast<uint32_t>(std::min<int64_t>(length - done, kMaxReadBytes));
        const std::vector<uint8_t> payload = offset
                                                 ? NetReqPayload::ReadAt(remote, *offset + static_cast<uint64_t>(done),
                                                                         piece)
                                                 : Words({remote, piece});
        const tagReply r = Request(server, offset ? NETREQ_READAT : NETREQ_READ, &payload, 0, m_ReplyWaitMs);
        // A failure after the first piece still returns what has been copied, so the caller sees a
        // short read.
        if (!r.ok) return done > 0 ? done : -1;
        // Limited to the size asked for, so a longer answer cannot run past dest. An answer
        // without data counts as 0 bytes.
        const auto got = static_cast<int32_t>(std::min<size_t>(r.hasData ? r.data.size() : 0, piece));
        if (got > 0) std::memcpy(dest + done, r.data.data(), static_cast<size_t>(got));
        done += got;
        // Fewer bytes than asked for means that there is no more to get, so no further piece is
        // requested.
        if (got < static_cast<int32_t>(piece)) break;
    }
    return done;
}

int32_t CRemoteLibClient::ReadAt(const tagNetPlayerInfo& peer, int32_t handle, uint64_t offset, void* buffer,
                                 int32_t bufferOffset, int32_t length, int readAhead)
{
    uint32_t remote = 0;
    if (!buffer || length < 0 || bufferOffset < 0 || !Entry(peer, handle, &remote)) return -1;
    auto* dest = static_cast<uint8_t*>(buffer) + bufferOffset;
    int32_t got = length;
    // A partly cached range is requested whole and written over whatever the lookup copied.
    if (!CacheLookup(handle, offset, dest, length)) got = ReadRequest(peer, remote, &offset, dest, length);
    // The read-ahead starts behind the range just read, and follows cache hits as well, so the
    // window keeps moving while reads are served locally.
    if (readAhead && got >= 0) MoveReadAhead(peer, handle, offset + static_cast<uint64_t>(length), kWindowAfterPiece);
    return got;
}

int32_t CRemoteLibClient::Read(const tagNetPlayerInfo& peer, int32_t handle, void* buffer, int32_t bufferOffset,
                               uint64_t position, int32_t length)
{
    uint32_t remote = 0;
    if (!buffer || length < 0 || bufferOffset < 0 || !Entry(peer, handle, &remote)) return -1;
    auto* dest = static_cast<uint8_t*>(buffer) + bufferOffset;
    // `position` is used for the cache and the read-ahead. A long read that misses goes out below
    // without an offset and is served from the server's own file position.
    if (CacheLookup(handle, position, dest, length)) {
        if (length < kSmallRead) MoveReadAhead(peer, handle, position + static_cast<uint64_t>(length), kWindowSmall);
        return length;
    }
    if (length < kSmallRead) {
        // Small reads (headers, indexes) wait for the read-ahead instead of
        // costing a request each.
        MoveReadAhead(peer, handle, position, kWindowSmall);
        std::unique_lock<std::mutex> lock(m_HandleMutex);
        // Waiting releases m_HandleMutex, which the receive thread needs to store the piece. The
        // test calls the cache directly, because CacheLookup would lock that mutex a second time.
        const bool stored = m_CacheStored.wait_for(lock, std::chrono::milliseconds(m_ReplyWaitMs.load()), [&] {
            tagHandleEntry& e = m_Handles[handle];
            return e.cache && e.cache->Lookup(position, dest, length);
        });
        return stored ? length : -1;
    }
    return ReadRequest(peer, remote, nullptr, dest, length);
}

void CRemoteLibClient::MoveReadAhead(const tagNetPlayerInfo& server, int32_t index, uint64_t pos, uint64_t window)
{
    tagNetPlayerInfo to = {};
    // Prefetches go to player 1 of the server and are also sent as user 1, apart from the requests
    // of user 0. Without such a player there is no read-ahead.
    if (!m_Net.FindLogonPlayer(server.addr, server.port, 1, &to)) return;
    uint32_t remote = 0;
    {
        // Released again before m_ReadAheadMutex is taken. CacheLookup below takes the two in the
        // order read-ahead, then handles; nesting them the other way round here could deadlock.
        std::lock_guard<std::mutex> lock(m_HandleMutex);
        remote = m_Handles[index].remote;
    }
    // Readers on several threads move the one read-ahead position.
    std::lock_guard<std::mutex> raLock(m_ReadAheadMutex);
    // Tests the single byte at pos, which is enough to tell whether the reader is inside fetched
    // data.
    const bool cached = CacheLookup(index, pos, nullptr, 1);
    const auto p = static_cast<int64_t>(pos);
    const auto w = static_cast<int64_t>(window);
    // The data here is cached and the pieces asked for already reach past the window, so nothing
    // is to be done.
    if (cached && m_ReadAheadPos > p + w) return;
    // The reader has jumped. With p = 0x800000 and a window of 0x200000, a read-ahead position
    // below 0x800000 or above 0xA00000 is of no use and is set back to p.
    if (m_ReadAheadPos > p + w || m_ReadAheadPos < p) {
        m_ReadAheadPos = p;
        m_ReadAheadCancel = true;
        {
            // The thread drops what is queued; a piece being sent finishes.
            std::unique_lock<std::mutex> taken(m_ReadAheadTakenMutex);
            m_ReadAheadTaken.wait_for(taken, std::chrono::milliseconds(kReadAheadDrainMs),
                                      [this] { return m_ReadAheadQue.GetContentNum() == 0; });
        }
        // Lowered only after the wait and before new pieces are queued, or the thread would drop
        // those too.
        m_ReadAheadCancel = false;
        m_ReadAheadQue.SetContent(new tagPrefetch{to, remote, pos, 0});
    }
    // From p = 0 the large window gives offsets 0, 0x40000 and so on up to 0x200000, nine pieces,
    // which fit into the 17 blocks of a file opened for reading. On later calls only the pieces
    // that have newly come into the window are added.
    while (m_ReadAheadPos <= p + w) {
        const auto at = static_cast<uint64_t>(m_ReadAheadPos);
        // A block already cached in full is not asked for again, but the position still moves past
        // it.
        if (!CacheLookup(index, at, nullptr, kBlockBytes))
            m_ReadAheadQue.SetContent(new tagPrefetch{to, remote, at, static_cast<uint32_t>(kBlockBytes)});
        m_ReadAheadPos += kBlockBytes;
    }
}

void CRemoteLibClient::ReadAheadThreadFunc()
{
    for (;;) {
        auto* p = static_cast<tagPrefetch*>(m_ReadAheadQue.GetContent(-1));
        {
            // Locking and unlocking looks idle but closes a gap: MoveReadAhead tests the queue
            // under this mutex, so the notification cannot fall between its test and its sleep and
            // be lost.
            std::lock_guard<std::mutex> taken(m_ReadAheadTakenMutex);
        }
        m_ReadAheadTaken.notify_all();
        // Tested after the notification, so that a waiting MoveReadAhead is woken by the final
        // null entry as well.
        if (!p) break;
        std::unique_ptr<tagPrefetch> own(p);
        // While a jump is being made the pieces are taken and deleted unsent, which is how the
        // queue empties.
        if (m_ReadAheadCancel) continue;
        const std::vector<uint8_t> payload = NetReqPayload::ReadAt(own->remote, own->offset, own->length);
        // Nobody waits for the reply here; it comes back as NETREP_PREFETCH and goes into the
        // cache through StorePrefetch.
        Send(1, own->to, NETREQ_PREFETCH, static_cast<uint32_t>(payload.size()), payload.data());
    }
}

int32_t CRemoteLibClient::ReadMulti(const tagNetPlayerInfo& peer, int32_t handle, const uint8_t* list,
                                    uint32_t listBytes, void* buffer, uint32_t bufferSize)
{
    uint32_t remote = 0;
    // A list shorter than 12 bytes is refused without asking the server.
    if (!list || !buffer || listBytes < 12 || !Entry(peer, handle, &remote)) return -1;
    const std::vector<uint8_t> payload = NetReqPayload::ReadMulti(remote, bufferSize, list, listBytes);
    std::lock_guard<std::mutex> lock(m_RequestMutex);
    const tagReply r = Request(peer, NETREQ_READMULTI, &payload, 0, m_ReplyWaitMs);
    if (!r.ok) return -1;
    // At most bufferSize bytes are copied, even if the server sends more; the return value is the
    // number copied.
    const size_t n = std::min<size_t>(r.hasData ? r.data.size() : 0, bufferSize);
    if (n) std::memcpy(buffer, r.data.data(), n);
    return static_cast<int32_t>(n);
}

int CRemoteLibClient::Seek(const tagNetPlayerInfo& peer, int32_t handle, int64_t offset)
{
    uint32_t remote = 0;
    if (offset < 0 || !Entry(peer, handle, &remote)) return 0;
    const std::vector<uint8_t> payload = NetReqPayload::Seek(remote, static_cast<uint64_t>(offset));
    std::lock_guard<std::mutex> lock(m_RequestMutex);
    // 1 means that the server answered; the value of its reply is not looked at.
    return Request(peer, NETREQ_SEEK, &payload, 0, m_ReplyWaitMs).ok ? 1 : 0;
}

int64_t CRemoteLibClient::Tell(const tagNetPlayerInfo& peer, int32_t handle)
{
    uint32_t remote = 0;
    if (!Entry(peer, handle, &remote)) return -1;
    std::lock_guard<std::mutex> lock(m_RequestMutex);
    const tagReply r = Request(peer, NETREQ_TELL, nullptr, remote, m_ReplyWaitMs);
    if (!r.ok || r.data.size() < 8) return -1;
    // The mask clears the sign bit, so a negative result can only be the -1 of a failure.
    return static_cast<int64_t>(GetU64(r.data.data()) & INT64_MAX);
}

int32_t CRemoteLibClient::Write(const tagNetPlayerInfo& peer, int32_t handle, const void* buffer, int32_t bufferOffset,
                                uint32_t length)
{
    uint32_t remote = 0;
    // Unlike a read, a write is not split: more than kMaxReadBytes is refused as a whole.
    if (!buffer || bufferOffset < 0 || length > kMaxReadBytes || !Entry(peer, handle, &remote)) return -1;
    const std::vector<uint8_t> payload = NetReqPayload::Write(remote,
                                                              static_cast<const uint8_t*>(buffer) + bufferOffset,
                                                              length);
    std::lock_guard<std::mutex> lock(m_RequestMutex);
    const tagReply r = Request(peer, NETREQ_WRITE, &payload, 0, m_ReplyWaitMs);
    // Here a bare 0 is success, the opposite of PathFlag. The result is the full length or -1;
    // there are no partial writes.
    return r.ok && !r.hasData && r.value == 0 ? static_cast<int32_t>(length) : -1;
}

void CRemoteLibClient::Close(const tagNetPlayerInfo& peer, int32_t handle)
{
    uint32_t remote = 0;
    if (!Entry(peer, handle, &remote)) return;
    tagReply r;
    {
        std::lock_guard<std::mutex> lock(m_RequestMutex);
        r = Request(peer, NETREQ_CLOSE, nullptr, remote, m_ReplyWaitMs);
    }
    // Without an answer the entry stays, so the caller can try the close again with the same
    // handle.
    if (!r.ok) return;
    std::lock_guard<std::mutex> lock(m_HandleMutex);
    m_Handles[handle] = tagHandleEntry();
}

int CRemoteLibClient::RequestSleep(const tagNetPlayerInfo& peer)
{
    if (!IsServerLogon(peer)) return 0;
    std::lock_guard<std::mutex> lock(m_RequestMutex);
    return Request(peer, NETREQ_SLEEP, nullptr, 0, m_ReplyWaitMs).ok ? 1 : 0;
}

uint64_t CRemoteLibClient::GetMacAddress(const tagNetPlayerInfo& server)
{
    if (!IsServerLogon(server)) return 0;
    std::lock_guard<std::mutex> lock(m_RequestMutex);
    const tagReply r = Request(server, NETREQ_GETMAC, nullptr, 0, m_ReplyWaitMs);
    // The low 48 bits are the address; 0 stands for failure.
    return r.ok && r.data.size() >= 8 ? GetU64(r.data.data()) & 0xFFFFFFFFFFFFULL : 0;
}

// ---- movie streams ----

double CRemoteLibClient::GetFrameRate(const tagNetPlayerInfo& peer, const char* path)
{
    if (!path || !IsServerLogon(peer)) return -1.0;
    const std::vector<uint8_t> payload = NetReqPayload::Path(path);
    std::lock_guard<std::mutex> lock(m_RequestMutex);
    const tagReply r = Request(peer, NETREQ_FRAMERATE, &payload, 0, m_ReplyWaitMs);
    if (!r.ok) return -1.0;
    uint32_t fine = 0;
    {
        // Read while m_RequestMutex is still held, because the next Transact sets m_FineRate back
        // to 0. A fine value of 23976024 gives 23.976024, while a coarse 23976 alone gives 23.976.
        std::lock_guard<std::mutex> replyLock(m_ReplyMutex);
        fine = m_FineRate;
    }
    // The fine value (x 1000000) when the server sent one, else the coarse.
    return fine >= 1 ? fine / 1000000.0 : r.value / 1000.0;
}

int32_t CRemoteLibClient::OpenStream(const tagNetPlayerInfo& peer, const char* path, uint32_t* handle)
{
    const tagReply r = PathRequest(peer, NETREQ_OPENSTREAM, path);
    // The reply holds the result word first and the stream handle second; the result is returned
    // and the handle goes out through the pointer.
    if (!r.ok || r.data.size() < 8) return -1;
    if (handle) *handle = GetU32(r.data.data() + 4);
    return static_cast<int32_t>(GetU32(r.data.data()));
}

int32_t CRemoteLibClient::StartEncode(const tagNetPlayerInfo& peer, uint32_t handle, int32_t codec, int32_t size,
                                      int32_t rate)
{
    if (!IsServerLogon(peer)) return -1;
    const std::vector<uint8_t> payload = NetReqPayload::StartEncode(handle, codec, size, rate);
    std::lock_guard<std::mutex> lock(m_RequestMutex);
    const tagReply r = Request(peer, NETREQ_STARTENCODE, &payload, 0, m_ReplyWaitMs);
    return r.ok ? static_cast<int32_t>(r.value) : -1;
}

int CRemoteLibClient::GetAudioFormat(const tagNetPlayerInfo& peer, uint32_t handle, uint8_t* format, uint32_t* value)
{
    if (!IsServerLogon(peer)) return -1;
    std::lock_guard<std::mutex> lock(m_RequestMutex);
    const tagReply r = Request(peer, NETREQ_AUDIOFORMAT, nullptr, handle, m_ReplyWaitMs);
    // 4 bytes of value and 18 of format; `format` must have room for those 18.
    if (!r.ok || r.data.size() < 22) return -1;
    if (value) *value = GetU32(r.data.data());
    if (format) std::memcpy(format, r.data.data() + 4, 18);
    return 1;
}

int CRemoteLibClient::GetVideoFormat(const tagNetPlayerInfo& peer, uint32_t handle, uint8_t* format, uint32_t* value)
{
    if (!IsServerLogon(peer)) return -1;
    std::lock_guard<std::mutex> lock(m_RequestMutex);
    const tagReply r = Request(peer, NETREQ_VIDEOFORMAT, nullptr, handle, m_ReplyWaitMs);
    // As for audio, but with 40 bytes of format after the value.
    if (!r.ok || r.data.size() < 44) return -1;
    if (value) *value = GetU32(r.data.data());
    if (format) std::memcpy(format, r.data.data() + 4, 40);
    return 1;
}

int CRemoteLibClient::StartPlay(const tagNetPlayerInfo& peer, uint32_t handle, double speed)
{
    if (!IsServerLogon(peer)) return -1;
    // The peer's text goes into the choice of payload, so a complete entry as GetPeers returns it
    // is needed here, not just address and port.
    const std::vector<uint8_t> payload = NetReqPayload::StartPlay(handle, speed, peer.text[0]);
    std::lock_guard<std::mutex> lock(m_RequestMutex);
    // Older servers take the handle in the value field, without payload.
    const tagReply r = payload.size() > 4 ? Request(peer, NETREQ_STARTPLAY, &payload, 0, m_ReplyWaitMs)
                                          : Request(peer, NETREQ_STARTPLAY, nullptr, handle, m_ReplyWaitMs);
    return r.ok ? 1 : -1;
}

CRemoteLibClient::tagPending CRemoteLibClient::StreamRead(const tagNetPlayerInfo& peer, tagPending& slot,
                                                          uint32_t& owed, uint32_t code,
                                                          const std::vector<uint8_t>& payload)
{
    {
        // As in Transact, the slot must wait before the request goes out. The caller holds the
        // mutex of its stream kind, so the slot has only one user.
        std::lock_guard<std::mutex> lock(m_ReplyMutex);
        slot = tagPending();
        slot.code = code + 1;
    }
    bool sent = false;
    {
        // Sent under the request mutex, waited for outside it, so the other
        // requests go on while the server gathers the data: a stop above all,
        // which the server's answer to this read may otherwise wait for.
        std::lock_guard<std::mutex> lock(m_RequestMutex);
        tagNetPlayerInfo to = peer;
        to.playerId = 0;
        sent = Send(0, to, code, static_cast<uint32_t>(payload.size()), payload.data()) == 1;
    }
    tagPending got;
    std::unique_lock<std::mutex> lock(m_ReplyMutex);
    if (sent) {
        m_ReplyCv.wait_for(lock, std::chrono::milliseconds(m_ReplyWaitMs.load()),
                           [&] { return slot.done || slot.stopped; });
        // The read was ended by a stop before its reply came. That reply is still expected and is
        // counted, so that HandleEvent can drop it instead of giving it to the next read.
        if (!slot.done && slot.stopped) ++owed;
    }
    got = std::move(slot);
    // Back to code 0, so that a later StopPlay does not mark a read that is already over.
    slot = tagPending();
    return got;
}

int32_t CRemoteLibClient::GetAudio(const tagNetPlayerInfo& peer, uint32_t handle, CRingBuf* ring, uint32_t length,
                                   uint32_t flag)
{
    if (!ring || !IsServerLogon(peer)) return -1;
    // Held through the wait and the write into the ring, so that two callers cannot put their
    // pieces in out of order.
    std::lock_guard<std::mutex> audioLock(m_AudioMutex);
    const tagPending got = StreamRead(peer, m_Audio, m_AudioOwed, NETREQ_GETAUDIO,
                                      NetReqPayload::GetAudio(handle, length, flag));
    // Covers a failed send, a timeout and a stop alike.
    if (!got.done) return -1;
    // A reply without data is a status of the server's and is passed on as it is.
    if (!got.hasData) return static_cast<int32_t>(got.value);
    // The result is an int32_t, so larger data cannot be reported; an empty reply counts as 0
    // bytes here.
    if (got.data.empty() || got.data.size() > INT32_MAX) return 0;
    ring->Write(got.data.data(), static_cast<int32_t>(got.data.size()), 5000);
    return static_cast<int32_t>(got.data.size());
}

int32_t CRemoteLibClient::GetEncodedVideo(const tagNetPlayerInfo& peer, uint32_t handle, CRingBuf* ring,
                                          uint32_t length)
{
    if (!ring || !IsServerLogon(peer)) return -1;
    std::lock_guard<std::mutex> videoLock(m_VideoMutex);
    const tagPending got = StreamRead(peer, m_Video, m_VideoOwed, NETREQ_GETVIDEO,
                                      NetReqPayload::GetEncodedVideo(handle, length));
    if (!got.done) return -1;
    if (!got.hasData) return static_cast<int32_t>(got.value);
    // In contrast to GetAudio, an empty reply is an error here and not a length of 0.
    if (got.data.empty() || got.data.size() > INT32_MAX) return -1;
    ring->Write(got.data.data(), static_cast<int32_t>(got.data.size()), 5000);
    return static_cast<int32_t>(got.data.size());
}

double CRemoteLibClient::GetAllSec(const tagNetPlayerInfo& peer, uint32_t handle)
{
    if (!IsServerLogon(peer)) return -1.0;
    std::lock_guard<std::mutex> lock(m_RequestMutex);
    const tagReply r = Request(peer, NETREQ_GETALLSEC, nullptr, handle, m_ReplyWaitMs);
    // The server counts in thousandths: 90500 becomes 90.5 seconds.
    return r.ok ? r.value / 1000.0 : -1.0;
}

double CRemoteLibClient::GetCurSec(const tagNetPlayerInfo& peer, uint32_t handle)
{
    if (!IsServerLogon(peer)) return -1.0;
    std::lock_guard<std::mutex> lock(m_RequestMutex);
    const tagReply r = Request(peer, NETREQ_GETCURSEC, nullptr, handle, m_ReplyWaitMs);
    return r.ok ? r.value / 1000.0 : -1.0;
}

void CRemoteLibClient::StopPlay(const tagNetPlayerInfo& peer, uint32_t handle)
{
    if (!IsServerLogon(peer)) return;
    {
        // The play's pending reads end now: their replies would come only
        // after the server has gathered the data, which the stop ends anyway.
        std::lock_guard<std::mutex> lock(m_ReplyMutex);
        // The slots do not record a stream handle, so pending reads are ended whichever stream
        // they belong to. A slot with code 0 has no reader and is left alone.
        for (tagPending* slot : {&m_Audio, &m_Video}) {
            if (slot->code != 0 && !slot->done) slot->stopped = true;
        }
    }
    // Wakes the readers before the request is made, so they return without waiting for the
    // server's answer to the stop.
    m_ReplyCv.notify_all();
    std::lock_guard<std::mutex> lock(m_RequestMutex);
    Request(peer, NETREQ_STOPPLAY, nullptr, handle, m_ReplyWaitMs);
}

void CRemoteLibClient::CloseStream(const tagNetPlayerInfo& peer, uint32_t handle)
{
    if (!IsServerLogon(peer)) return;
    std::lock_guard<std::mutex> lock(m_RequestMutex);
    Request(peer, NETREQ_CLOSESTREAM, nullptr, handle, m_ReplyWaitMs);
}

void CRemoteLibClient::SeekTo(const tagNetPlayerInfo& peer, uint32_t handle, double seconds)
{
    if (!IsServerLogon(peer)) return;
    const std::vector<uint8_t> payload = NetReqPayload::SeekTo(handle, seconds);
    std::lock_guard<std::mutex> lock(m_RequestMutex);
    // A seek gets five times the usual wait; its result is not reported to the caller.
    Request(peer, NETREQ_SEEKTO, &payload, 0, 5 * m_ReplyWaitMs);
}

int CRemoteLibClient::GetVideoFrame32(const tagNetPlayerInfo& peer, uint32_t handle, uint32_t* pixels, uint32_t w,
                                      uint32_t h)
{
    if (!pixels || !IsServerLogon(peer)) return -1;
    const std::vector<uint8_t> payload = Words({handle, w, h});
    tagReply r;
    {
        std::lock_guard<std::mutex> lock(m_RequestMutex);
        r = Request(peer, NETREQ_GETFRAME, &payload, 0, m_ReplyWaitMs);
    }
    int pw = 0;
    int ph = 0;
    // The size is read from the packed data itself, since the server may send a picture other than
    // w by h.
    if (!r.ok || r.data.empty() || !CQrvImage::IsValidPacked(r.data.data(), r.data.size(), &pw, &ph)) return -1;
    // A picture larger than the caller's buffer is refused, never written past it.
    if (static_cast<uint64_t>(pw) * static_cast<uint64_t>(ph) > static_cast<uint64_t>(w) * h) return -1;
    CQrvImage image(pw, ph, r.data.data(), 0, static_cast<int>(r.data.size()));
    const unsigned int* src = image.GetPixels();
    // The constructor returns no result, so a failed unpacking is recognised by missing pixels or
    // a size other than the one announced.
    if (!src || image.GetWidth() != pw || image.GetHeight() != ph) return -1;
    // Rows lie one after the other at the picture's own width of pw pixels, 4 bytes each.
    std::memcpy(pixels, src, static_cast<size_t>(pw) * static_cast<size_t>(ph) * 4);
    return 1;
}

int CRemoteLibClient::GetCurAudioLevel(const tagNetPlayerInfo& peer, uint32_t handle, uint32_t* left, uint32_t* right)
{
    if (!IsServerLogon(peer)) return 0;
    std::lock_guard<std::mutex> lock(m_RequestMutex);
    const tagReply r = Request(peer, NETREQ_AUDIOLEVEL, nullptr, handle, m_ReplyWaitMs);
    // Two words, left then right; either pointer may be null.
    if (!r.ok || r.data.size() < 8) return 0;
    if (left) *left = GetU32(r.data.data());
    if (right) *right = GetU32(r.data.data() + 4);
    return 1;
}

// ---- wake-on-LAN and names ----

void BuildMagicPacket(uint64_t mac, uint8_t out[102])
{
    // Six bytes of 0xFF and 16 copies of the 6-byte address make 6 + 96 = 102 bytes. The address
    // goes out highest byte first: for 0x0102030405AA the shifts 40, 32 and so on down to 0 give
    // 01 02 03 04 05 AA.
    std::memset(out, 0xFF, 6);
    for (int copy = 0; copy < 16; ++copy)
        for (int i = 0; i < 6; ++i) out[6 + copy * 6 + i] = static_cast<uint8_t>(mac >> (8 * (5 - i)));
}

bool SendMagicPacket(const char* host, uint16_t port, uint64_t mac)
{
    uint8_t packet[102];
    BuildMagicPacket(mac, packet);
    uint32_t addr = 0;
    bool ok = host && ResolveHostIPv4(host, &addr);
    // Each step runs only if the ones before succeeded; the descriptor stays -1 otherwise, so the
    // close below is skipped.
    const int sock = ok ? socket(AF_INET, SOCK_DGRAM, 0) : -1;
    ok = ok && sock >= 0;
    // The system refuses to send to the broadcast address unless the socket has this option. All
    // bits are set, so byte order does not matter in the comparison.
    if (ok && addr == 0xFFFFFFFFu) {
        const int on = 1;
        ok = setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
    }
    if (ok) {
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = addr;
        // True means that the whole datagram was handed to the network, not that a machine woke
        // up; there is no reply to a magic packet.
        ok = sendto(sock, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
             static_cast<ssize_t>(sizeof packet);
    }
    if (sock >= 0) close(sock);
    if (!ok) {
        if (g_Report)
            g_Report(kMagicPacketError);
        else
            std::fprintf(stderr, "%s\n", kMagicPacketError);
    }
    return ok;
}

const char* NetAddrToStr(uint32_t addr)
{
    // One buffer per thread, overwritten by the next call on that thread. A caller that needs two
    // addresses at once, such as in one printf, has to copy the first.
    static thread_local char buf[1024];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", addr & 0xFF, (addr >> 8) & 0xFF, (addr >> 16) & 0xFF, addr >> 24);
    return buf;
}
