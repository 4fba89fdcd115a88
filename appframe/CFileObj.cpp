/*
 * Presents a file or folder through one class, whether it lies on this machine or on a peer.
 * m_Local decides the route: when set, calls go to the CLocalFile and, once opened, to the
 * CLocalHandle; when null, they go to the registered remote client with m_Peer and the path as the
 * peer knows it. A remote object carries a pseudo-path of top folder, root name with address and
 * port, and the peer's own path, which the constructors parse or build. Open must come before
 * reads and writes, which keep m_Position up to date, and a remote handle needs an explicit Close.
 */
#include "CFileObj.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "CLocalFile.h"
#include "CLocalHandle.h"
#include "CQrvImage.h"
#include "FormatUtil.h"
#include "FsUtil.h"
#include "PlayerServices.h"
#include "RemoteLibClient.h"
#include "TextConv.h"
#include "ThumbStretch.h"

namespace {

constexpr size_t kRootSuffixChars = 14;  // "<" + 8 hex + ":" + 4 hex
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr int kMaxThumbSource = 16384;

std::mutex g_TopDirLock;  // g_TopDir
std::string g_TopDir;     // guarded by g_TopDirLock

// Serialises the one shared thumbnail engine.
std::mutex g_ThumbLock;

// Returns a copy made under the lock, so the caller can go on using it while another thread sets a
// new folder.
std::string TopDir()
{
    std::lock_guard<std::mutex> lock(g_TopDirLock);
    return g_TopDir;
}

// Two alternating result buffers per thread.
const char* Rotate(std::string (&bufs)[2], int& next, std::string value)
{
    // A returned pointer survives the next call on the same thread and is overwritten by the one
    // after that, so two results can be used in one expression but not three.
    std::string& slot = bufs[next];
    next ^= 1;
    slot = std::move(value);
    return slot.c_str();
}

std::string PeerSidePath(const char* pseudo)
{
    // Cuts everything up to the end of the root suffix: "top\PC<0A0B0C0D:1234\dir\a.avi" gives
    // "\dir\a.avi". The root itself, with nothing after the port, gives "\", as does a path
    // without "<".
    const char* lt = strchr(pseudo, '<');
    if (lt == nullptr || strlen(lt) <= kRootSuffixChars) return "\\";
    return lt + kRootSuffixChars;
}

std::string AfterLastSeparator(const std::string& s)
{
    size_t at = s.find_last_of("/\\");
    return at == std::string::npos ? s : s.substr(at + 1);
}

// strnlen stops at max, so a fixed-size field that is full and has no terminator is not read past
// its end.
std::string BoundedText(const char* text, size_t max) { return std::string(text, strnlen(text, max)); }

uint32_t HexValue(const char* text, int digits)
{
    uint32_t v = 0;
    // Only the upper-case digits that HexText writes have a value. Another character counts as 0
    // but still shifts, so "1F" gives 31 and "1G" gives 16; a short text simply ends early.
    for (int i = 0; i < digits && text[i] != '\0'; ++i) {
        const char* at = strchr(kHexDigits, text[i]);
        v = (v << 4) | static_cast<uint32_t>(at != nullptr ? at - kHexDigits : 0);
    }
    return v;
}

std::string HexText(uint32_t value, int digits)
{
    std::string s(static_cast<size_t>(digits), '0');
    // Fills from the right and leaves leading zeros: 0x1F90 with 8 digits is "00001F90". The fixed
    // width matters, because kRootSuffixChars and ParsePeerFromPath find the parts by position.
    for (int i = digits - 1; i >= 0; --i) {
        s[static_cast<size_t>(i)] = kHexDigits[value & 15];
        value >>= 4;
    }
    return s;
}

// An entry name from a peer must stay one path element.
bool IsPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

bool IsUnderPath(const std::string& path, const std::string& base)
{
    // A plain byte comparison, so case counts. A path equal to the base counts as under it.
    if (base.empty() || path.size() < base.size() || path.compare(0, base.size(), base) != 0) return false;
    if (path.size() == base.size()) return true;
    char last = base.back();
    // A base such as "/" already ends at an element border. Otherwise the next character must be a
    // separator, so that "/a/b" is under "/a" but "/ab" is not.
    if (last == '/' || last == '\\') return true;
    char next = path[base.size()];
    return next == '/' || next == '\\';
}

// Negative sizes become 0 and the height is halved: a request for 160 by 120 gives an opaque black
// image of 160 by 60.
CQrvImage* BlackThumbnail(int w, int h) { return new CQrvImage(w < 0 ? 0 : w, h < 0 ? 0 : h / 2, 0xFF000000u); }

}  // namespace

// ---------------------------------------------------------------------------
// Pseudo-path functions

const char* MakeRemotePathOf(const char* pseudoPath)
{
    thread_local std::string bufs[2];
    thread_local int next = 0;
    return Rotate(bufs, next, PeerSidePath(pseudoPath));
}

const char* MakeRemotePath(const CFileObj* file) { return MakeRemotePathOf(file->GetPath()); }

// Each of these functions has its own pair of buffers, so making a hex text does not disturb a
// path from MakeRemotePathOf.
const char* UInt32ToHexStr(uint32_t value)
{
    thread_local std::string bufs[2];
    thread_local int next = 0;
    return Rotate(bufs, next, HexText(value, 8));
}

const char* UInt16ToHexStr(uint16_t value)
{
    thread_local std::string bufs[2];
    thread_local int next = 0;
    return Rotate(bufs, next, HexText(value, 4));
}

uint32_t HexStrToUInt32(const char* text) { return HexValue(text, 8); }

uint16_t HexStrToUInt16(const char* text) { return static_cast<uint16_t>(HexValue(text, 4)); }

// Rebuilds the peer from the address and port in the path, then completes it from two sources: the
// stored server list gives the name and the protocol letter, the live peers give the player id.
// Without a "<" just the default name is set.
tagNetPlayerInfo ParsePeerFromPath(const char* pseudoPath)
{
    tagNetPlayerInfo peer{};
    snprintf(peer.name, sizeof(peer.name), "%s", "ZEMServer");
    const char* lt = strchr(pseudoPath, '<');
    if (lt == nullptr) return peer;
    std::string tail(lt + 1);
    peer.addr = HexStrToUInt32(tail.substr(0, 8).c_str());
    // In "0A0B0C0D:1234\dir" the address takes characters 0 to 7 and the port 9 to 12. substr
    // throws when it starts beyond the end, so a tail that is too short gives port 0 instead.
    peer.port = HexStrToUInt16(tail.size() > 9 ? tail.substr(9, 4).c_str() : "");
    tagServerInfo record{};
    char letter = 0;
    const IStoredServerList* stored = GetStoredServerList();
    if (stored != nullptr && stored->Find(peer.addr, peer.port, &record, &letter)) {
        memset(peer.name, 0, sizeof(peer.name));
        // Copying at most one byte less than the cleared field keeps a terminator even when the
        // stored name fills its record.
        memcpy(peer.name, record.name, strnlen(record.name, sizeof(peer.name) - 1));
        peer.text[0] = letter;
    }
    tagNetPlayerInfo live{};
    IRemoteLibClient* client = GetRemoteLibClient();
    if (client != nullptr && client->FindLivePeer(peer.addr, peer.port, &live)) {
        peer.playerId = live.playerId;
        // The letter from the stored list wins; the live one only fills a gap.
        if (peer.text[0] == 0) peer.text[0] = live.text[0];
    }
    return peer;
}

std::string MakeRootName(const tagNetPlayerInfo& peer)
{
    std::string name = ShiftJisToUtf8(BoundedText(peer.name, sizeof(peer.name)).c_str());
    // The parsers take the first "<" as the start of the address, so one inside the name would
    // break the root, and a separator would split it in two. This has to follow the conversion:
    // the second byte of a Shift-JIS character can equal a backslash, while no byte of a
    // multi-byte UTF-8 character can.
    for (char& c : name) {
        if (c == '<' || c == '\\' || c == '/' || static_cast<unsigned char>(c) < 0x20) c = '_';
    }
    return name + "<" + HexText(peer.addr, 8) + ":" + HexText(peer.port, 4);
}

// ---------------------------------------------------------------------------
// Construction

CFileObj::CFileObj() = default;

CFileObj::~CFileObj()
{
    // An open local handle closes with its object; a remote handle is the
    // caller's to close (Close), as the client may be gone at exit.
}

void CFileObj::SetTopDir(const char* dir)
{
    std::lock_guard<std::mutex> lock(g_TopDirLock);
    g_TopDir = BoundedText(dir, kMaxPathBytes);
}

const char* CFileObj::GetTopDir()
{
    thread_local std::string result;
    // The copy per thread keeps the pointer usable after the lock is released, until this thread
    // calls again.
    result = TopDir();
    return result.c_str();
}

bool CFileObj::SetRemotePath(const std::string& path)
{
    // A path that is too long makes the object unusable instead of being shortened, since a cut
    // path could name a different file.
    if (path.size() > kMaxPathBytes) {
        m_Valid = false;
        m_Path.clear();
        return false;
    }
    m_Path = path;
    return true;
}

bool IsPseudoPath(const char* path)
{
    // A remote path is the top folder, "\" and a root name with its "<". A
    // local file name may hold "<" too; it is local unless a "\" comes
    // before that "<", as in every pseudo-path.
    const char* lt = strchr(path, '<');
    return lt != nullptr && memchr(path, '\\', static_cast<size_t>(lt - path)) != nullptr;
}

// Takes a local path or a pseudo-path. A remote object asks its peer for size and type right here,
// so creating one can cost up to two client calls.
CFileObj::CFileObj(const char* path)
{
    if (!IsPseudoPath(path)) {
        m_Local = std::make_unique<CLocalFile>(path);
        m_Valid = m_Local->IsValid();
        m_LinkFlag = m_Local->IsLink() ? 1 : 0;
        return;
    }
    m_Peer = ParsePeerFromPath(path);
    m_Name = AfterLastSeparator(path);
    if (!SetRemotePath(path)) return;
    uint64_t size = 0;
    uint32_t dir = 0;
    bool statOk = RemoteStat(&size, &dir);
    // A failed query leaves a valid object of size 0 that counts as a file, so a path that does
    // not exist yet can still be created through it.
    m_Size = statOk ? static_cast<int64_t>(size) : 0;
    m_DirFlag = statOk ? dir : 0;
    m_LinkFlag = 0;
    m_LinkFileSize = 0;
    // 'B' is version 2 in GetProtocolVersion, and peers below that are not asked about links. A
    // known folder is not asked about either.
    if (m_Peer.text[0] >= 'B' && (!statOk || m_DirFlag == 0)) AskLinkInfo();
}

// Copies what identifies the file but neither an open handle nor the position, so closing the copy
// does not close the source's handle. A local file is looked up again from its path and may turn
// out invalid even if the source was valid.
CFileObj::CFileObj(const CFileObj& other) : m_Valid(other.m_Valid)
{
    if (other.m_Local) {
        m_Local = std::make_unique<CLocalFile>(other.m_Local->GetPath());
        m_Valid = other.m_Valid && m_Local->IsValid();
        m_LinkFlag = m_Local->IsLink() ? 1 : 0;
        m_LinkFileSize = static_cast<int32_t>(m_Local->GetOwnSize());
        return;
    }
    m_Peer = other.m_Peer;
    m_Name = other.m_Name;
    m_Path = other.m_Path;
    m_DirFlag = other.m_DirFlag;
    m_LinkFlag = other.m_LinkFlag;
    m_Size = other.m_Size;
    m_LinkTarget = other.m_LinkTarget;
    // For a file that is no link this holds just the low 32 bits of the size; GetLinkFileSize
    // reads m_Size in that case, so go through it for sizes.
    m_LinkFileSize = other.m_LinkFlag != 0 ? other.m_LinkFileSize : static_cast<int32_t>(other.m_Size);
    if (other.m_ServerRecord) m_ServerRecord = std::make_unique<tagServerInfo>(*other.m_ServerRecord);
}

// Needs m_Peer filled in first, since the root name is built from it. A root is a folder by
// definition, so the peer is not asked.
void CFileObj::InitRemoteRoot()
{
    m_Name = MakeRootName(m_Peer);
    SetRemotePath(TopDir() + "\\" + m_Name);
    m_Size = 0;
    m_DirFlag = 1;
    m_LinkFlag = 0;
}

CFileObj::CFileObj(const tagNetPlayerInfo* peer) : m_Peer(*peer) { InitRemoteRoot(); }

// Keeping the record marks this root as coming from the stored list: IsServerRoot then reports it
// as not live, SleepServer refuses it, and the address and MAC queries have something to return.
CFileObj::CFileObj(const tagServerInfo* server) : m_ServerRecord(std::make_unique<tagServerInfo>(*server))
{
    m_Peer.addr = server->addr;
    m_Peer.port = static_cast<uint16_t>(server->port);
    size_t len = strnlen(server->name, sizeof(server->name));
    if (len > 0) {
        memcpy(m_Peer.name, server->name, len < 31 ? len : 31);
    } else {
        // A record without a name is shown by its address.
        FormatIPAddress(server->addr, m_Peer.name, sizeof(m_Peer.name));
    }
    InitRemoteRoot();
}

// Builds an entry of a peer's listing. Size and folder flag come with the item, so no query is
// needed for them; peers from version 2 on still cost one link query for each entry.
CFileObj::CFileObj(const CFileObj* parent, const tagRemoteDirItem* item) : m_Peer(parent->m_Peer)
{
    m_Name = BoundedText(item->name, sizeof(item->name));
    // A name with a separator, or "..", would lead out of the parent folder, so such an entry
    // becomes invalid before a path is built from it.
    m_Valid = parent->m_Valid && !parent->m_Local && IsPlainName(m_Name);
    if (!m_Valid || !SetRemotePath(parent->m_Path + "\\" + m_Name)) {
        m_Valid = false;
        return;
    }
    m_Size = item->size;
    m_DirFlag = item->dirFlag;
    m_LinkFlag = 0;
    if (m_Peer.text[0] >= 'B') AskLinkInfo();
}

// Delegates with removeExisting 0, so nothing is deleted, and then looks the child up. If the peer
// does not find it, the object stays valid with the size and type it had.
CFileObj::CFileObj(const CFileObj* parent, const char* name) : CFileObj(parent, name, 0)
{
    if (m_Local || !m_Valid) return;
    uint64_t size = 0;
    uint32_t dir = 0;
    if (RemoteStat(&size, &dir)) {
        m_Size = static_cast<int64_t>(size);
        m_DirFlag = dir;
    }
}

// Names a child without asking a peer for its size or type. With removeExisting set, whatever
// bears that name is deleted first, and a failure to delete is not reported.
CFileObj::CFileObj(const CFileObj* parent, const char* name, int removeExisting)
{
    m_Valid = parent->m_Valid;
    if (parent->m_Local) {
        // The child is placed in the parent's real path, whereas a remote child is appended to the
        // parent's pseudo-path as it stands.
        m_Local = std::make_unique<CLocalFile>(parent->GetRealPath(), name);
        m_Valid = m_Valid && m_Local->IsValid();
        m_LinkFileSize = static_cast<int32_t>(m_Local->GetOwnSize());
        if (m_Valid && removeExisting != 0) m_Local->Remove();
        return;
    }
    m_Peer = parent->m_Peer;
    m_Name = name;
    m_Valid = m_Valid && IsPlainName(m_Name);
    if (!m_Valid || !SetRemotePath(parent->m_Path + "\\" + m_Name)) {
        m_Valid = false;
        return;
    }
    if (removeExisting != 0) RemoteRemove();
}

void CFileObj::AskLinkInfo()
{
    int32_t isLink = 0;
    int32_t linkSize = 0;
    // Room for 1024 bytes and a terminator, matching the bound used when the target is stored.
    char target[1025] = {};
    m_LinkFlag = 0;
    m_LinkFileSize = 0;
    // The flags were cleared above, so a failed query or any answer other than 1 leaves the object
    // as a plain file.
    if (!RemoteGetLinkInfo(&isLink, &linkSize, target) || isLink != 1) return;
    m_LinkFlag = 1;
    m_LinkFileSize = linkSize;
    m_LinkTarget = BoundedText(target, 1024);
}

// ---------------------------------------------------------------------------
// Queries

const char* CFileObj::GetPath() const { return m_Local ? m_Local->GetPath() : m_Path.c_str(); }

const char* CFileObj::GetRealPath() const
{
    if (m_Local) return m_Local->GetRealPath();
    return m_LinkFlag != 0 ? m_LinkTarget.c_str() : m_Path.c_str();
}

// The pointer lies in the rotating buffers of this thread; copy it if more than one further path
// is made before its use.
const char* CFileObj::PeerPath() const { return MakeRemotePathOf(m_Path.c_str()); }

const char* CFileObj::GetName() const { return m_Local ? m_Local->GetName() : m_Name.c_str(); }

const char* CFileObj::GetLinkTargetName() const
{
    if (m_Local) return m_Local->GetLinkTargetName();
    if (m_LinkTarget.empty()) return nullptr;
    size_t at = m_LinkTarget.find_last_of("/\\");
    // A target without a separator gives null, not the whole text as AfterLastSeparator would, so
    // callers must test for null.
    return at == std::string::npos ? nullptr : m_LinkTarget.c_str() + at + 1;
}

const char* CFileObj::GetDisplayName() const
{
    if (m_Local) return m_Local->GetName();
    thread_local std::string result;
    // "PC<0A0B0C0D:1234" is shown as "PC". Without a "<" find returns npos and substr keeps the
    // whole name.
    result = m_Name.substr(0, m_Name.find('<'));
    return result.c_str();
}

const char* CFileObj::GetServerAddressStr() const
{
    if (m_Local) return "127.0.0.1";
    thread_local char text[32];
    FormatIPAddress(m_Peer.addr, text, sizeof(text));
    return text;
}

// Only roots made from a stored record, and copies of them, have a value here; a live peer gives 0
// even though m_Peer holds its address.
uint32_t CFileObj::GetServerAddress() const { return m_ServerRecord ? m_ServerRecord->addr : 0; }

uint64_t CFileObj::GetServerMac() const { return m_ServerRecord ? m_ServerRecord->mac : 0; }

int CFileObj::GetProtocolVersion() const
{
    if (m_Local) return 3;
    // The letter counts from 'A' as 1, so 'C' is version 3, the same as a local file reports. 0
    // means the version is unknown.
    return m_Peer.text[0] != 0 ? m_Peer.text[0] - 64 : 0;
}

bool CFileObj::IsRemote() const { return !m_Local && m_Path.find('<') != std::string::npos; }

bool CFileObj::IsServerRoot(bool* live) const
{
    if (!IsRemote()) return false;
    const char* lt = strchr(m_Path.c_str(), '<');
    // IsRemote has made sure that there is a "<". More text than the address and port after it
    // means that the path goes on below the root.
    if (strlen(lt) > kRootSuffixChars) return false;
    // *live is written only when the result is true.
    if (live != nullptr) *live = !m_ServerRecord;
    return true;
}

bool CFileObj::IsDir() const { return m_Local ? m_Local->IsDir() : m_DirFlag != 0; }

bool CFileObj::IsFile() const { return m_Local ? m_Local->IsFile() : m_DirFlag == 0; }

bool CFileObj::IsLink() const { return m_LinkFlag != 0; }

int64_t CFileObj::GetSize() const { return m_Local ? m_Local->GetSize() : m_Size; }

int64_t CFileObj::GetLinkFileSize() const
{
    if (m_Local) return m_Local->GetOwnSize();
    return m_LinkFlag != 0 ? m_LinkFileSize : m_Size;
}

// Gives the size that counts when copying to the place of other: within one location the link
// file's own size, otherwise, or with a null other, the size from GetSize.
int64_t CFileObj::GetCopySize(const CFileObj* other) const
{
    if (other != nullptr && IsSameLocation(other)) return GetLinkFileSize();
    return GetSize();
}

bool CFileObj::IsSameLocation(const CFileObj* other) const
{
    // Two local files share a location whatever their folders are; a local and a remote one never
    // do.
    if (m_Local || other->m_Local) return m_Local && other->m_Local;
    return IsSamePeer(m_Peer, other->m_Peer);
}

// Compares real paths, so a remote link is judged by its target and not by the folder that holds
// it.
bool CFileObj::IsUnder(const CFileObj* other) const { return IsUnderPath(GetRealPath(), other->GetRealPath()); }

// Gives 1 for a file that isZEMFile accepts, 2 for one that isSupported accepts and 0 for neither.
// The order decides for a file that passes both tests: it is 1. A service that is not registered
// is skipped.
int CFileObj::GetMovieType()
{
    if (!m_Valid) return 0;
    if (!m_Local) return RemoteGetMovieType();
    tagPlayerServices services = GetPlayerServices();
    if (services.isZEMFile != nullptr) {
        // A separate object on the real path, so whatever the service does with its handle or
        // position leaves this object's alone.
        CFileObj probe;
        probe.m_Local = std::make_unique<CLocalFile>(GetRealPath());
        if (services.isZEMFile(&probe) != 0) return 1;
    }
    if (services.isSupported != nullptr && services.isSupported(GetRealPath()) != 0) return 2;
    return 0;
}

// ---------------------------------------------------------------------------
// File operations

bool CFileObj::MkDir()
{
    if (!m_Valid) return false;
    return m_Local ? m_Local->MkDir() : RemoteMkDir();
}

void CFileObj::CreateLink()
{
    if (!m_Valid) return;
    if (m_Local) {
        m_Local->CreateLink();
    } else {
        RemoteMakeLink();
    }
}

bool CFileObj::CreateLinkIn(const char* folder, const char* name)
{
    return m_Valid && m_Local && m_Local->CreateLinkIn(folder, name);
}

bool CFileObj::Remove()
{
    if (!m_Valid) return false;
    return m_Local ? m_Local->Remove() : RemoteRemove();
}

bool CFileObj::Rename(const CFileObj* other)
{
    // Being in the same location also guarantees that other->m_Local is set whenever m_Local is,
    // which the next line relies on.
    if (!m_Valid || !other->m_Valid || !IsSameLocation(other)) return false;
    if (m_Local) return m_Local->Rename(other->m_Local.get());
    return RemoteRenameTo(other->m_Path.c_str());
}

bool CFileObj::Exists()
{
    if (!m_Valid) return false;
    return m_Local ? m_Local->Exists() : RemoteExists();
}

// Hands over a new array of new objects that the caller must delete. A null list means that
// nothing could be read, while an empty local folder gives an array with a count of 0.
void CFileObj::GetDirList(CFileObj*** list, uint32_t* count)
{
    *list = nullptr;
    *count = 0;
    if (!m_Valid) return;
    if (!m_Local) {
        RemoteGetDirList(list, count);
        return;
    }
    CLocalFile** entries = nullptr;
    uint32_t n = 0;
    m_Local->GetDirList(&entries, &n);
    if (entries == nullptr) return;
    *list = new CFileObj*[n == 0 ? 1 : n];
    for (uint32_t i = 0; i < n; ++i) {
        // Local names may contain "<": build the object as local directly.
        auto* obj = new CFileObj();
        // The object takes over the entry, so only the array that held the pointers is deleted
        // after the loop.
        obj->m_Local.reset(entries[i]);
        obj->m_LinkFlag = entries[i]->IsLink() ? 1 : 0;
        (*list)[i] = obj;
    }
    delete[] entries;
    *count = n;
}

bool CFileObj::LocalOpen(const char* path, const char* mode)
{
    // The old handle closes before the new open is tried, so after a failure the object has no
    // open file and its position is 0.
    m_Handle.reset();
    m_Position = 0;
    auto handle = std::make_unique<CLocalHandle>(path, mode);
    if (!handle->IsOpen()) return false;
    m_Handle = std::move(handle);
    return true;
}

bool CFileObj::OpenRead()
{
    if (!m_Valid) return false;
    return m_Local ? LocalOpen(m_Local->GetRealPath(), "r") : RemoteOpenRead();
}

bool CFileObj::OpenReadNoLink()
{
    if (!m_Valid) return false;
    // Opens the object's own path where OpenRead takes the real one, so a link is read as the file
    // it is.
    return m_Local ? LocalOpen(m_Local->GetPath(), "r") : RemoteOpenReadNoLink();
}

bool CFileObj::OpenWrite()
{
    if (!m_Valid) return false;
    return m_Local ? LocalOpen(m_Local->GetRealPath(), "w") : RemoteOpenWrite();
}

// Failure differs by route: with no open file the local form returns 0, while the remote one
// returns -1 for a negative length or a missing client. Callers should treat anything below 1 as
// no data.
int32_t CFileObj::Read(void* buffer, int32_t bufferOffset, int32_t length)
{
    if (!m_Local) return RemoteRead(buffer, bufferOffset, length);
    if (!m_Handle || length < 0) return 0;
    int32_t n = m_Handle->Read(buffer, bufferOffset, static_cast<uint32_t>(length));
    m_Position += n;
    return n;
}

int32_t CFileObj::ReadAt(uint64_t offset, void* buffer, int32_t bufferOffset, int32_t length, int readAhead)
{
    if (!m_Local) return RemoteReadAt(offset, buffer, bufferOffset, length, readAhead);
    // A larger offset would turn negative in the cast to int64_t.
    if (!m_Handle || length < 0 || offset > static_cast<uint64_t>(INT64_MAX)) return 0;
    if (!m_Handle->Seek(static_cast<int64_t>(offset))) return 0;
    int32_t n = m_Handle->Read(buffer, bufferOffset, static_cast<uint32_t>(length));
    // The position follows this read, so a plain Read afterwards continues behind the piece, not
    // where the last Read stopped.
    m_Position = static_cast<int64_t>(offset) + n;
    return n;
}

namespace {

struct ReadPiece {
    uint64_t offset;
    uint32_t length;
};

// Parses the 12-byte entries; false when the pieces do not fit the buffer
// (or their total a 32-bit result).
bool ParseReadList(const uint8_t* list, uint32_t listBytes, uint32_t bufferSize, std::vector<ReadPiece>* pieces)
{
    uint64_t total = 0;
    // An entry is an 8-byte offset and a 4-byte length, both little-endian. Bytes left over are
    // ignored: 30 bytes hold two entries and 6 spare bytes.
    for (uint32_t at = 0; at + 12 <= listBytes; at += 12) {
        ReadPiece p{0, 0};
        for (int i = 7; i >= 0; --i) p.offset = (p.offset << 8) | list[at + i];
        for (int i = 3; i >= 0; --i) p.length = (p.length << 8) | list[at + 8 + i];
        total += p.length;
        // The sum is kept in 64 bits and tested after each entry. In 32 bits a length of 1
        // followed by 0xFFFFFFFF would wrap to 0 and pass.
        if (total > bufferSize || total > static_cast<uint64_t>(INT32_MAX) ||
            p.offset > static_cast<uint64_t>(INT64_MAX)) {
            return false;
        }
        pieces->push_back(p);
    }
    return true;
}

}  // namespace

// Reads pieces from several offsets and packs them one after another: lengths 100 and 50 land at
// buffer positions 0 and 100, and the result is 150. It is all or nothing: one failed seek or
// short piece gives 0, though the buffer may already be partly overwritten.
int32_t CFileObj::ReadMulti(const uint8_t* list, uint32_t listBytes, void* buffer, uint32_t bufferSize)
{
    if (!m_Local) return RemoteReadMulti(list, listBytes, buffer, bufferSize);
    std::vector<ReadPiece> pieces;
    if (!m_Handle || !ParseReadList(list, listBytes, bufferSize, &pieces) || pieces.empty()) return 0;
    int32_t total = 0;
    for (const ReadPiece& p : pieces) {
        if (!m_Handle->Seek(static_cast<int64_t>(p.offset))) return 0;
        int32_t n = p.length == 0 ? 0 : m_Handle->Read(buffer, total, p.length);
        if (n != static_cast<int32_t>(p.length)) return 0;
        total += n;
    }
    return total;
}

bool CFileObj::Seek(int64_t offset)
{
    if (!m_Local) return RemoteFileSeek(offset);
    if (!m_Handle || !m_Handle->Seek(offset)) return false;
    m_Position = offset;
    return true;
}

int64_t CFileObj::Tell()
{
    // The remote position is counted in this object, so the peer is not asked. A local object
    // without an open file gives -1.
    if (!m_Local) return m_Position;
    return m_Handle ? m_Handle->Tell() : -1;
}

int32_t CFileObj::Write(const void* buffer, int32_t bufferOffset, int32_t length)
{
    if (!m_Local) return RemoteWrite(buffer, bufferOffset, length);
    if (!m_Handle || length < 0) return 0;
    int32_t n = m_Handle->Write(buffer, bufferOffset, static_cast<uint32_t>(length));
    m_Position += n;
    return n;
}

void CFileObj::Close()
{
    if (m_Local) {
        m_Handle.reset();
    } else {
        RemoteClose();
    }
}

bool CFileObj::SleepServer()
{
    // Only a live peer can be asked to sleep; a local file or a root from the stored list is
    // refused.
    if (m_Local || m_ServerRecord) return false;
    return RemoteSleep();
}

// Returns a new image that the caller owns. Whatever goes wrong yields a black image instead of
// null, so callers need no test. A negative ms asks for the default position.
CQrvImage* CFileObj::MakeThumbnail(int w, int h, int ms)
{
    if (!m_Local) {
        CQrvImage* image = RemoteGetThumbnail(w, h, ms);
        return image != nullptr ? image : BlackThumbnail(w, h);
    }
    IThumbVideoEngine* engine = GetPlayerServices().thumbEngine;
    if (!m_Valid || engine == nullptr || w <= 0 || h <= 0) return BlackThumbnail(w, h);
    // The engine is shared by all objects, so the lock is held from Open until Close. Each exit
    // after a successful Open must close the engine, or it would stay open for the next caller.
    std::lock_guard<std::mutex> lock(g_ThumbLock);
    if (engine->Open(this) != 0) return BlackThumbnail(w, h);
    int width = engine->GetWidth();
    int height = engine->GetHeight();
    // A size of 0 would make the ratios below infinite, and the upper limit bounds the frame
    // buffer to 16400 by 16400 pixels with its margin of 16.
    if (width <= 0 || height <= 0 || width > kMaxThumbSource || height > kMaxThumbSource) {
        engine->Close();
        return BlackThumbnail(w, h);
    }
    std::vector<uint32_t> frame(static_cast<size_t>(width + 16) * static_cast<size_t>(height + 16));
    if (ms < 0) {
        // Takes a key frame at 5 seconds, or at the start if the film is not longer than that.
        engine->SeekToKeyFrame(engine->GetAllSec() > 5.0 ? 5.0 : 0.0);
    } else {
        engine->SeekTo(ms / 1000.0);
    }
    if (engine->GetVideoFrame32(frame.data(), 1) == 0) {
        engine->Close();
        return BlackThumbnail(w, h);
    }
    double rx = static_cast<double>(w) / width;
    double ry = static_cast<double>(h) / height;
    int outW = w;
    int outH = h;
    // The smaller ratio decides, so the picture keeps its shape inside w by h. A 640 by 320 film
    // in 160 by 120 has ratios 0.25 and 0.375, so the width stays 160 and the height becomes 80.
    if (ry > rx) {
        outH = static_cast<int>(std::trunc(height * rx));
    } else {
        outW = static_cast<int>(std::trunc(width * ry));
    }
    // Truncation can reach 0 for extreme shapes: 4000 by 1 into 100 by 100 gives a height of
    // 0.025, which must still be one row.
    if (outW < 1) outW = 1;
    if (outH < 1) outH = 1;
    std::vector<uint32_t> out(static_cast<size_t>(outW) * static_cast<size_t>(outH));
    ThumbStretch(frame.data(), width, height, out.data(), outW, outH);
    // Sets the alpha byte of each pixel, so the image is opaque whatever the engine left there.
    for (uint32_t& p : out) p |= 0xFF000000u;
    auto* image = new CQrvImage(outW, outH, out.data());
    engine->Close();
    return image;
}

// ---------------------------------------------------------------------------
// Remote-only forms

IRemoteLibClient* CFileObj::RemoteClient() const { return m_Valid && !m_Local ? GetRemoteLibClient() : nullptr; }

namespace {

// One client call for this object's peer, or `fail` when there is no client
// to ask (a local or unusable object, or no client registered).
template <typename R, typename... P, typename... A>
R Ask(IRemoteLibClient* client, const tagNetPlayerInfo& peer, std::type_identity_t<R> fail,
      R (IRemoteLibClient::*call)(const tagNetPlayerInfo&, P...), A&&... args)
{
    // R comes from the method alone, as type_identity keeps fail out of the deduction; that lets 0
    // or nullptr stand for another type. The arguments are evaluated before the call, so
    // PeerPath() runs even without a client.
    return client != nullptr ? (client->*call)(peer, std::forward<A>(args)...) : fail;
}

// The same for calls without a result.
template <typename... P, typename... A>
void Send(IRemoteLibClient* client, const tagNetPlayerInfo& peer,
          void (IRemoteLibClient::*call)(const tagNetPlayerInfo&, P...), A&&... args)
{
    if (client != nullptr) (client->*call)(peer, std::forward<A>(args)...);
}

}  // namespace

bool CFileObj::RemoteStat(uint64_t* size, uint32_t* isDir)
{
    return Ask(RemoteClient(), m_Peer, 0, &IRemoteLibClient::Stat, PeerPath(), size, isDir) != 0;
}

bool CFileObj::RemoteGetLinkInfo(int32_t* isLink, int32_t* linkFileSize, char* target)
{
    return Ask(RemoteClient(), m_Peer, 0, &IRemoteLibClient::GetLinkInfo, PeerPath(), isLink, linkFileSize, target) !=
           0;
}

CQrvImage* CFileObj::RemoteGetThumbnail(int w, int h, int ms)
{
    // A negative size would become a huge one in the unsigned casts. Null makes MakeThumbnail draw
    // the black image.
    if (w < 0 || h < 0) return nullptr;
    return Ask(RemoteClient(), m_Peer, nullptr, &IRemoteLibClient::GetThumbnail, PeerPath(), static_cast<uint32_t>(w),
               static_cast<uint32_t>(h), ms);
}

int CFileObj::RemoteGetMovieType()
{
    // Just the low four bits of the answer count, so 0x12 gives 2.
    return Ask(RemoteClient(), m_Peer, 0, &IRemoteLibClient::GetMovieType, PeerPath()) & 15;
}

bool CFileObj::RemoteMkDir() { return Ask(RemoteClient(), m_Peer, 0, &IRemoteLibClient::MkDir, PeerPath()) != 0; }

bool CFileObj::RemoteMakeLink() { return Ask(RemoteClient(), m_Peer, 0, &IRemoteLibClient::MakeLink, PeerPath()) != 0; }

bool CFileObj::RemoteRemove() { return Ask(RemoteClient(), m_Peer, 0, &IRemoteLibClient::Remove, PeerPath()) != 0; }

bool CFileObj::RemoteExists() { return Ask(RemoteClient(), m_Peer, 0, &IRemoteLibClient::Exists, PeerPath()) != 0; }

bool CFileObj::RemoteRenameTo(const char* newPseudoPath)
{
    IRemoteLibClient* client = RemoteClient();
    if (client == nullptr) return false;
    // Own copies, since the two path buffers of this thread may be reused while the client calls
    // below are running.
    std::string from = PeerPath();
    std::string to = MakeRemotePathOf(newPseudoPath);
    // Never replace: a destination that exists refuses the rename.
    if (client->Exists(m_Peer, to.c_str()) != 0) return false;
    return client->Rename(m_Peer, from.c_str(), to.c_str()) != 0;
}

void CFileObj::RemoteGetDirList(CFileObj*** list, uint32_t* count)
{
    *list = nullptr;
    *count = 0;
    // Passes this object along as well as the path; the output pair was cleared first, so it stays
    // empty when there is no client.
    Send(RemoteClient(), m_Peer, &IRemoteLibClient::GetDir, this, PeerPath(), list, count);
    // Keeps the pair consistent for callers that loop over count without testing the list.
    if (*list == nullptr) *count = 0;
}

bool CFileObj::RemoteOpen(int (IRemoteLibClient::*open)(const tagNetPlayerInfo&, const char*, int32_t*))
{
    // The open below overwrites m_RemoteHandle, so an earlier handle must be closed first or
    // nobody could close it any more.
    RemoteClose();
    m_Position = 0;
    return Ask(RemoteClient(), m_Peer, 0, open, PeerPath(), &m_RemoteHandle) != 0;
}

bool CFileObj::RemoteOpenRead() { return RemoteOpen(&IRemoteLibClient::OpenRead); }

bool CFileObj::RemoteOpenReadNoLink() { return RemoteOpen(&IRemoteLibClient::OpenReadNoLink); }

bool CFileObj::RemoteOpenWrite() { return RemoteOpen(&IRemoteLibClient::OpenWrite); }

int32_t CFileObj::RemoteReadMulti(const uint8_t* list, uint32_t listBytes, void* buffer, uint32_t bufferSize)
{
    std::vector<ReadPiece> pieces;
    // The list is parsed here just to check it against the buffer; the client receives the raw
    // bytes. A bad list gives -1, where the local form gives 0.
    if (RemoteClient() == nullptr || !ParseReadList(list, listBytes, bufferSize, &pieces)) return -1;
    if (pieces.empty()) return 0;
    return Ask(RemoteClient(), m_Peer, -1, &IRemoteLibClient::ReadMulti, m_RemoteHandle, list, listBytes, buffer,
               bufferSize);
}

int32_t CFileObj::RemoteReadAt(uint64_t offset, void* buffer, int32_t bufferOffset, int32_t length, int readAhead)
{
    if (length < 0) return -1;
    int32_t n = Ask(RemoteClient(), m_Peer, -1, &IRemoteLibClient::ReadAt, m_RemoteHandle, offset, buffer, bufferOffset,
                    length, readAhead);
    // A failed read keeps the old position. A read of 0 bytes still moves it to offset.
    if (n >= 0) m_Position = static_cast<int64_t>(offset) + n;
    return n;
}

int32_t CFileObj::RemoteRead(void* buffer, int32_t bufferOffset, int32_t length)
{
    if (length < 0) return -1;
    // The position travels with each request, so it must be right here: a read at 1000 that
    // returns 300 bytes makes the next one start at 1300.
    int32_t n = Ask(RemoteClient(), m_Peer, -1, &IRemoteLibClient::Read, m_RemoteHandle, buffer, bufferOffset,
                    static_cast<uint64_t>(m_Position), length);
    if (n > 0) m_Position += n;
    return n;
}

bool CFileObj::RemoteFileSeek(int64_t offset)
{
    // Refused before the position is touched, so a bad offset changes nothing.
    if (RemoteClient() == nullptr || offset < 0) return false;
    // Remote reads carry their own position, so the object's position moves
    // even when the peer misses the request.
    m_Position = offset;
    return Ask(RemoteClient(), m_Peer, 0, &IRemoteLibClient::Seek, m_RemoteHandle, offset) != 0;
}

// Asks for the position that belongs to the remote handle, whereas Tell gives the one counted in
// this object.
int64_t CFileObj::RemoteTell() { return Ask(RemoteClient(), m_Peer, -1, &IRemoteLibClient::Tell, m_RemoteHandle); }

int32_t CFileObj::RemoteWrite(const void* buffer, int32_t bufferOffset, int32_t length)
{
    if (length < 0) return -1;
    // Unlike a read, a write sends no offset, so its place depends on the handle's own position.
    // That is why RemoteFileSeek passes the seek on as well as setting m_Position.
    int32_t n = Ask(RemoteClient(), m_Peer, -1, &IRemoteLibClient::Write, m_RemoteHandle, buffer, bufferOffset,
                    static_cast<uint32_t>(length));
    if (n > 0) m_Position += n;
    return n;
}

void CFileObj::RemoteClose()
{
    // A negative handle means that none is open, so closing twice, or without an open, does
    // nothing.
    if (m_RemoteHandle < 0) return;
    // Closed also when the object became unusable after its open.
    IRemoteLibClient* client = GetRemoteLibClient();
    if (client != nullptr) client->Close(m_Peer, m_RemoteHandle);
    m_RemoteHandle = -1;
}

bool CFileObj::RemoteSleep() { return Ask(RemoteClient(), m_Peer, 0, &IRemoteLibClient::RequestSleep) != 0; }

// ---------------------------------------------------------------------------
// Movie streams

double CFileObj::RemoteGetFrameRate()
{
    return Ask(RemoteClient(), m_Peer, -1.0, &IRemoteLibClient::GetFrameRate, PeerPath());
}

// Opens a movie stream by path; the calls below go by the handle stored here. The caller keeps
// that handle and ends it with RemoteCloseMovie, since RemoteClose knows only m_RemoteHandle.
// Without a client the result is -1 and the handle is not written.
int32_t CFileObj::RemoteOpenMovie(uint32_t* handle)
{
    return Ask(RemoteClient(), m_Peer, -1, &IRemoteLibClient::OpenStream, PeerPath(), handle);
}

int32_t CFileObj::RemoteStartEncoder(uint32_t handle, int32_t codec, int32_t size, int32_t rate)
{
    return Ask(RemoteClient(), m_Peer, -1, &IRemoteLibClient::StartEncode, handle, codec, size, rate);
}

int CFileObj::RemoteGetAudioFormat(uint32_t handle, uint8_t* format18, uint32_t* value)
{
    return Ask(RemoteClient(), m_Peer, -1, &IRemoteLibClient::GetAudioFormat, handle, format18, value);
}

int CFileObj::RemoteGetVideoFormat(uint32_t handle, uint8_t* format40, uint32_t* value)
{
    return Ask(RemoteClient(), m_Peer, -1, &IRemoteLibClient::GetVideoFormat, handle, format40, value);
}

void CFileObj::RemoteStartPlay(uint32_t handle, double speed)
{
    // StartPlay returns a value, so it does not fit Send; the result is dropped and the caller
    // does not learn of a failure.
    Ask(RemoteClient(), m_Peer, 0, &IRemoteLibClient::StartPlay, handle, speed);
}

int32_t CFileObj::RemoteReadAudio(uint32_t handle, CRingBuf* ring, uint32_t length, uint32_t flag)
{
    return Ask(RemoteClient(), m_Peer, -1, &IRemoteLibClient::GetAudio, handle, ring, length, flag);
}

int32_t CFileObj::RemoteReadVideo(uint32_t handle, CRingBuf* ring, uint32_t length)
{
    return Ask(RemoteClient(), m_Peer, -1, &IRemoteLibClient::GetEncodedVideo, handle, ring, length);
}

double CFileObj::RemoteGetLength(uint32_t handle)
{
    // A missing client gives -1.0, which can be told from a length of 0.
    return Ask(RemoteClient(), m_Peer, -1.0, &IRemoteLibClient::GetAllSec, handle);
}

double CFileObj::RemoteGetPos(uint32_t handle)
{
    return Ask(RemoteClient(), m_Peer, -1.0, &IRemoteLibClient::GetCurSec, handle);
}

void CFileObj::RemoteStopPlay(uint32_t handle) { Send(RemoteClient(), m_Peer, &IRemoteLibClient::StopPlay, handle); }

void CFileObj::RemoteCloseMovie(uint32_t handle)
{
    Send(RemoteClient(), m_Peer, &IRemoteLibClient::CloseStream, handle);
}

void CFileObj::RemoteSeek(uint32_t handle, double seconds)
{
    // Moves the stream in seconds and leaves m_Position alone; byte offsets in the file go through
    // RemoteFileSeek.
    Send(RemoteClient(), m_Peer, &IRemoteLibClient::SeekTo, handle, seconds);
}

int CFileObj::RemoteGetImage(uint32_t handle, uint32_t* pixels, uint32_t w, uint32_t h)
{
    return Ask(RemoteClient(), m_Peer, -1, &IRemoteLibClient::GetVideoFrame32, handle, pixels, w, h);
}

int CFileObj::RemoteGetLevels(uint32_t handle, uint32_t* left, uint32_t* right)
{
    // Here a missing client gives 0, not -1, and leaves left and right unwritten, so callers
    // should set them beforehand.
    return Ask(RemoteClient(), m_Peer, 0, &IRemoteLibClient::GetCurAudioLevel, handle, left, right);
}
