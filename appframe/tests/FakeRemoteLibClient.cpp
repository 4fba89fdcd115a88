/*
 * Answers the remote library calls from memory and keeps a log of them. A call builds its payload
 * with NetReqPayload and hands it to Record, which logs it and returns `connected`; where the call
 * has a result, a false there becomes its failure value, so a failed request still shows in
 * `requests`. File calls then look up or change `files`. Handle calls turn the handle back into a
 * path through m_Handles and look the entry up anew each time. Stream calls give fixed answers, or
 * those in `stream` when it is scripted; m_RecordLock guards the log alone, not the maps of files
 * and handles.
 */
#include "FakeRemoteLibClient.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "CFileObj.h"
#include "CQrvImage.h"
#include "RemoteLibRequests.h"
#include "RingBuf.h"

// The codes come out in the order Record stored them, repeats included. No lock is taken here, so
// no other thread may be making requests meanwhile.
std::vector<uint32_t> FakeRemoteLibClient::Codes() const
{
    std::vector<uint32_t> codes;
    for (const FakeRequest& r : requests) codes.push_back(r.code);
    return codes;
}

tagNetPlayerInfo StudyPeer(char letter, uint32_t playerId)
{
    tagNetPlayerInfo peer{};
    // The address is held with its first part in the lowest byte: C0, A8, 01, 0A read from the low
    // end is 192.168.1.10. Fields not set below stay zero from the braces above.
    peer.addr = 0x0A01A8C0;
    peer.port = 55655;
    peer.playerId = playerId;
    std::strcpy(peer.name, "Study");
    peer.text[0] = letter;
    return peer;
}

// Stream threads may call this at the same moment, so the append runs under the lock. The payload
// is taken by value and moved into the log, and the caller's own copy, if it passed one, stays
// intact.
bool FakeRemoteLibClient::Record(uint32_t code, const tagNetPlayerInfo& peer, const std::string& path,
                                 std::vector<uint8_t> payload)
{
    std::lock_guard<std::mutex> guard(m_RecordLock);
    requests.push_back({code, peer.addr, peer.port, peer.playerId, path, std::move(payload)});
    // The request is already stored by now, so tests can check what was asked of a peer that is
    // cut off.
    return connected;
}

// Keys must match exactly, backslashes and case included. The pointer leads into the map and stays
// good until that entry is erased; adding other entries does not move it.
const FakeEntry* FakeRemoteLibClient::Find(const std::string& path) const
{
    auto it = files.find(path);
    return it == files.end() ? nullptr : &it->second;
}

// Works from livePeers without a request: nothing is logged and `connected` has no say. Address
// and port must both match, the first match wins, and *peer is left alone when there is none.
bool FakeRemoteLibClient::FindLivePeer(uint32_t addr, uint16_t port, tagNetPlayerInfo* peer)
{
    for (const tagNetPlayerInfo& p : livePeers) {
        if (p.addr == addr && p.port == port) {
            *peer = p;
            return true;
        }
    }
    return false;
}

// A missing path and a lost connection both give 0, with the outputs untouched. A folder reports
// the length of its data, which is 0 unless a test filled it.
int FakeRemoteLibClient::Stat(const tagNetPlayerInfo& peer, const char* path, uint64_t* size, uint32_t* isDir)
{
    if (!Record(NETREQ_STAT, peer, path, NetReqPayload::Path(path))) return 0;
    const FakeEntry* e = Find(path);
    if (e == nullptr) return 0;
    *size = e->data.size();
    *isDir = e->dir ? 1 : 0;
    return 1;
}

// A path that is not in `files` is still a successful answer, with *isLink 0. The size and target
// are written for a link alone, so callers must test *isLink before reading them.
int FakeRemoteLibClient::GetLinkInfo(const tagNetPlayerInfo& peer, const char* path, int32_t* isLink,
                                     int32_t* linkFileSize, char* target)
{
    if (!Record(NETREQ_LINKINFO, peer, path, NetReqPayload::Path(path))) return 0;
    const FakeEntry* e = Find(path);
    *isLink = e != nullptr && e->link ? 1 : 0;
    if (*isLink == 1) {
        *linkFileSize = e->linkFileSize;
        // The caller's buffer must hold 1024 bytes; a longer target is cut to 1023 characters and
        // the NUL.
        snprintf(target, 1024, "%s", e->linkTarget.c_str());
    }
    return 1;
}

// Lists direct children by scanning all keys for the folder's prefix. On success the caller owns
// both the array and the objects in it, and an empty folder still gives an array with count 0; a
// null list means the request failed.
void FakeRemoteLibClient::GetDir(const tagNetPlayerInfo& peer, CFileObj* parent, const char* path, CFileObj*** list,
                                 uint32_t* count)
{
    *list = nullptr;
    *count = 0;
    if (!Record(NETREQ_GETDIR, peer, path, NetReqPayload::Path(path))) return;
    // The root already ends in its separator, so adding another would match nothing. "\m" becomes
    // "\m\", which keeps "\m2\a" out of the listing of "\m".
    std::string prefix = std::string(path) == "\\" ? "\\" : std::string(path) + "\\";
    std::vector<CFileObj*> children;
    for (const auto& [name, entry] : files) {
        // The length test drops a key equal to the prefix, such as the root's own entry, which
        // would otherwise become a child with a blank name.
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        std::string rest = name.substr(prefix.size());
        // Something deeper, such as "\m\x\y" under "\m\", leaves "x\y" and is skipped. The folder
        // x is listed when it has an entry of its own; it is not derived from the keys below it.
        if (rest.find('\\') != std::string::npos) continue;
        tagRemoteDirItem item{};
        snprintf(item.name, sizeof(item.name), "%s", rest.c_str());
        item.size = static_cast<int64_t>(entry.data.size());
        item.dirFlag = entry.dir ? 1 : 0;
        children.push_back(new CFileObj(parent, &item));
    }
    *list = new CFileObj*[children.size() + 1];
    // The array has one slot more than there are children. That slot is never set, so readers must
    // go by *count and not look for a null at the end.
    std::copy(children.begin(), children.end(), *list);
    *count = static_cast<uint32_t>(children.size());
}

// The path is not looked up, so an unknown file gets the same type as a known one. Masked to its
// low 4 bits, 0x31 gives type 1.
int FakeRemoteLibClient::GetMovieType(const tagNetPlayerInfo& peer, const char* path)
{
    if (!Record(NETREQ_MOVIETYPE, peer, path, NetReqPayload::Path(path))) return 0;
    return 0x31;  // high bits carry other flags; the type is the low 4 bits
}

// The picture has exactly the size asked for, with no fitting to proportions, and belongs to the
// caller. Null means that the request failed.
CQrvImage* FakeRemoteLibClient::GetThumbnail(const tagNetPlayerInfo& peer, const char* path, uint32_t w, uint32_t h,
                                             int32_t ms)
{
    if (!Record(NETREQ_THUMBNAIL, peer, path, NetReqPayload::Thumbnail(path, w, h, ms))) return nullptr;
    return new CQrvImage(static_cast<int>(w), static_cast<int>(h), 0xFF112233u);
}

// Erases this one key. Entries below a removed folder stay in `files` and can still be opened.
int FakeRemoteLibClient::Remove(const tagNetPlayerInfo& peer, const char* path)
{
    if (!Record(NETREQ_REMOVE, peer, path, NetReqPayload::Path(path))) return 0;
    return files.erase(path) > 0 ? 1 : 0;
}

int FakeRemoteLibClient::Exists(const tagNetPlayerInfo& peer, const char* path)
{
    if (!Record(NETREQ_EXISTS, peer, path, NetReqPayload::Path(path))) return 0;
    return Find(path) != nullptr ? 1 : 0;
}

// Indexing creates the entry if it is absent. An existing one keeps its data and turns into a
// folder, and parent folders are not added.
int FakeRemoteLibClient::MkDir(const tagNetPlayerInfo& peer, const char* path)
{
    if (!Record(NETREQ_MKDIR, peer, path, NetReqPayload::Path(path))) return 0;
    files[path].dir = true;
    return 1;
}

// Logs the request and nothing more: `files` gains no link, so a test that needs one must add the
// entry itself.
int FakeRemoteLibClient::MakeLink(const tagNetPlayerInfo& peer, const char* path)
{
    return Record(NETREQ_MAKELINK, peer, path, NetReqPayload::Path(path)) ? 1 : 0;
}

// The request is logged under the old path; the new one is in the payload. An entry already at the
// new path is overwritten, and children of a renamed folder keep their old keys.
int FakeRemoteLibClient::Rename(const tagNetPlayerInfo& peer, const char* oldPath, const char* newPath)
{
    if (!Record(NETREQ_RENAME, peer, oldPath, NetReqPayload::Rename(oldPath, newPath))) return 0;
    auto it = files.find(oldPath);
    if (it == files.end()) return 0;
    // Inserting into a map leaves `it` valid, so the entry can be copied first and the old key
    // erased afterwards.
    files[newPath] = it->second;
    files.erase(oldPath);
    return 1;
}

// Record stands first in the condition, so opening a missing file is logged too. Handles count up
// from 0 and are not reused, which makes 0 a valid handle.
int FakeRemoteLibClient::OpenRead(const tagNetPlayerInfo& peer, const char* path, int32_t* handle)
{
    if (!Record(NETREQ_OPENREAD, peer, path, NetReqPayload::Path(path)) || Find(path) == nullptr) return 0;
    *handle = m_NextHandle++;
    m_Handles[*handle] = path;
    return 1;
}

// Differs from OpenRead in the request code alone. Neither follows a link here: the handle stands
// for the entry at the given path.
int FakeRemoteLibClient::OpenReadNoLink(const tagNetPlayerInfo& peer, const char* path, int32_t* handle)
{
    if (!Record(NETREQ_OPENREADRAW, peer, path, NetReqPayload::Path(path)) || Find(path) == nullptr) return 0;
    *handle = m_NextHandle++;
    m_Handles[*handle] = path;
    return 1;
}

int FakeRemoteLibClient::OpenWrite(const tagNetPlayerInfo& peer, const char* path, int32_t* handle)
{
    if (!Record(NETREQ_OPENWRITE, peer, path, NetReqPayload::Path(path))) return 0;
    // Creates the entry if needed and empties an existing one at open, before any Write arrives.
    files[path].data.clear();
    *handle = m_NextHandle++;
    m_Handles[*handle] = path;
    return 1;
}

// Reads at the position given by the caller, not at the peer's own, then sets the peer's position
// to the end of what was read. With 10 bytes of data, position 8 and length 10 give 2 bytes and
// leave the peer at 10. The answer is 0 at or past the end, and -1 if the request fails or the
// entry has been removed since the open.
int32_t FakeRemoteLibClient::Read(const tagNetPlayerInfo& peer, int32_t handle, void* buffer, int32_t bufferOffset,
                                  uint64_t position, int32_t length)
{
    if (!Record(NETREQ_READ, peer, m_Handles[handle],
                NetReqPayload::ReadAt(static_cast<uint32_t>(handle), position, static_cast<uint32_t>(length)))) {
        return -1;
    }
    const FakeEntry* e = Find(m_Handles[handle]);
    if (e == nullptr) return -1;
    // This must come before the subtraction below, which is unsigned and would wrap to a huge
    // count for a position past the end.
    if (position >= e->data.size()) return 0;
    size_t n = std::min<size_t>(static_cast<size_t>(length), e->data.size() - position);
    memcpy(static_cast<uint8_t*>(buffer) + bufferOffset, e->data.data() + position, n);
    m_PeerPos[handle] = static_cast<int64_t>(position + n);
    return static_cast<int32_t>(n);
}

// Reads like Read but leaves m_PeerPos alone, so a later Tell does not see it.
int32_t FakeRemoteLibClient::ReadAt(const tagNetPlayerInfo& peer, int32_t handle, uint64_t offset, void* buffer,
                                    int32_t bufferOffset, int32_t length, int readAhead)
{
    std::vector<uint8_t> payload = NetReqPayload::ReadAt(static_cast<uint32_t>(handle), offset,
                                                         static_cast<uint32_t>(length));
    // The read-ahead flag travels as one extra byte after the fields that Read sends, which is how
    // tests tell the two payloads apart besides the code.
    payload.push_back(static_cast<uint8_t>(readAhead));
    if (!Record(NETREQ_READAT, peer, m_Handles[handle], payload)) return -1;
    const FakeEntry* e = Find(m_Handles[handle]);
    if (e == nullptr) return -1;
    if (offset >= e->data.size()) return 0;
    size_t n = std::min<size_t>(static_cast<size_t>(length), e->data.size() - offset);
    memcpy(static_cast<uint8_t*>(buffer) + bufferOffset, e->data.data() + offset, n);
    return static_cast<int32_t>(n);
}

// Writes nothing into the buffer; the answer is whatever the test put in readMultiResult. What can
// be checked is the request, with its piece list and buffer size.
int32_t FakeRemoteLibClient::ReadMulti(const tagNetPlayerInfo& peer, int32_t handle, const uint8_t* list,
                                       uint32_t listBytes, void*, uint32_t bufferSize)
{
    if (!Record(NETREQ_READMULTI, peer, m_Handles[handle],
                NetReqPayload::ReadMulti(static_cast<uint32_t>(handle), bufferSize, list, listBytes))) {
        return -1;
    }
    return readMultiResult;
}

// Stores the offset without comparing it to the file's length. Read and ReadAt take their own
// positions, so Tell is where the effect shows.
int FakeRemoteLibClient::Seek(const tagNetPlayerInfo& peer, int32_t handle, int64_t offset)
{
    if (!Record(NETREQ_SEEK, peer, m_Handles[handle],
                NetReqPayload::Seek(static_cast<uint32_t>(handle), static_cast<uint64_t>(offset)))) {
        return 0;
    }
    m_PeerPos[handle] = offset;
    return 1;
}

// Returns what the last Read or Seek on this handle left, or 0 if there was neither, since
// indexing creates a zero entry.
int64_t FakeRemoteLibClient::Tell(const tagNetPlayerInfo& peer, int32_t handle)
{
    if (!Record(NETREQ_TELL, peer, m_Handles[handle], NetReqPayload::Handle(static_cast<uint32_t>(handle)))) return -1;
    return m_PeerPos[handle];
}

int32_t FakeRemoteLibClient::Write(const tagNetPlayerInfo& peer, int32_t handle, const void* buffer,
                                   int32_t bufferOffset, uint32_t length)
{
    // The offset is applied before recording, so the logged payload starts at the first byte
    // really written.
    const auto* data = static_cast<const uint8_t*>(buffer) + bufferOffset;
    if (!Record(NETREQ_WRITE, peer, m_Handles[handle],
                NetReqPayload::Write(static_cast<uint32_t>(handle), data, length))) {
        return -1;
    }
    // Data goes to the end of the entry whatever the peer's position is, and that position does
    // not move. If the entry was removed meanwhile, indexing creates it again.
    files[m_Handles[handle]].data.append(reinterpret_cast<const char*>(data), length);
    return static_cast<int32_t>(length);
}

// The handle stays in m_Handles, so calls made after the close still find their path.
void FakeRemoteLibClient::Close(const tagNetPlayerInfo& peer, int32_t handle)
{
    Record(NETREQ_CLOSE, peer, m_Handles[handle], NetReqPayload::Handle(static_cast<uint32_t>(handle)));
}

int FakeRemoteLibClient::RequestSleep(const tagNetPlayerInfo& peer)
{
    return Record(NETREQ_SLEEP, peer, "", {}) ? 1 : 0;
}

double FakeRemoteLibClient::GetFrameRate(const tagNetPlayerInfo& peer, const char* path)
{
    if (!Record(NETREQ_FRAMERATE, peer, path, NetReqPayload::Path(path))) return -1.0;
    return stream.scripted ? stream.frameRate : 29.97;
}

// The path is not looked up. The handle is 7 even when the scripted flags refuse the stream, so
// the return value decides; the unscripted 3 sets both bits, pictures and sound.
int32_t FakeRemoteLibClient::OpenStream(const tagNetPlayerInfo& peer, const char* path, uint32_t* handle)
{
    if (!Record(NETREQ_OPENSTREAM, peer, path, NetReqPayload::Path(path))) return -1;
    *handle = 7;
    return stream.scripted ? stream.openFlags : 3;
}

int32_t FakeRemoteLibClient::StartEncode(const tagNetPlayerInfo& peer, uint32_t handle, int32_t codec, int32_t size,
                                         int32_t rate)
{
    return Record(NETREQ_STARTENCODE, peer, "", NetReqPayload::StartEncode(handle, codec, size, rate)) ? 1 : -1;
}

// The format buffer must hold 18 bytes. The value is the scripted tag, or else the count of bytes
// filled.
int FakeRemoteLibClient::GetAudioFormat(const tagNetPlayerInfo& peer, uint32_t handle, uint8_t* format, uint32_t* value)
{
    if (!Record(NETREQ_AUDIOFORMAT, peer, "", NetReqPayload::Handle(handle))) return -1;
    if (stream.scripted) {
        memcpy(format, stream.audioFormat, 18);
        *value = stream.audioTag;
        return 1;
    }
    memset(format, 0xA5, 18);
    *value = 18;
    return 1;
}

// As for audio, but with 40 bytes and another filler, so mixing up the two formats shows in the
// bytes.
int FakeRemoteLibClient::GetVideoFormat(const tagNetPlayerInfo& peer, uint32_t handle, uint8_t* format, uint32_t* value)
{
    if (!Record(NETREQ_VIDEOFORMAT, peer, "", NetReqPayload::Handle(handle))) return -1;
    if (stream.scripted) {
        memcpy(format, stream.videoFormat, 40);
        *value = stream.fourcc;
        return 1;
    }
    memset(format, 0x5A, 40);
    *value = 40;
    return 1;
}

// The library letter from the peer record goes into the payload, unlike in the other stream
// requests.
int FakeRemoteLibClient::StartPlay(const tagNetPlayerInfo& peer, uint32_t handle, double speed)
{
    return Record(NETREQ_STARTPLAY, peer, "", NetReqPayload::StartPlay(handle, speed, peer.text[0])) ? 1 : 0;
}

int32_t FakeRemoteLibClient::GetAudio(const tagNetPlayerInfo& peer, uint32_t handle, CRingBuf* ring, uint32_t length,
                                      uint32_t flag)
{
    if (!Record(NETREQ_GETAUDIO, peer, "", NetReqPayload::GetAudio(handle, length, flag))) return -1;
    // `scripted` is read without streamLock, so it must be set before the stream calls begin. A
    // scripted reply ignores the length asked for.
    if (stream.scripted) return ScriptedReply(stream.audio, ring);
    std::vector<uint8_t> data(length, 0x11);
    ring->Write(data.data(), static_cast<int32_t>(length), 5000);
    return static_cast<int32_t>(length);
}

int32_t FakeRemoteLibClient::GetEncodedVideo(const tagNetPlayerInfo& peer, uint32_t handle, CRingBuf* ring,
                                             uint32_t length)
{
    if (!Record(NETREQ_GETVIDEO, peer, "", NetReqPayload::GetEncodedVideo(handle, length))) return -1;
    if (stream.scripted) return ScriptedReply(stream.video, ring);
    std::vector<uint8_t> data(length, 0x22);
    ring->Write(data.data(), static_cast<int32_t>(length), 5000);
    return static_cast<int32_t>(length);
}

double FakeRemoteLibClient::GetAllSec(const tagNetPlayerInfo& peer, uint32_t handle)
{
    if (!Record(NETREQ_GETALLSEC, peer, "", NetReqPayload::Handle(handle))) return -1.0;
    return stream.scripted ? stream.length : 120.5;
}

double FakeRemoteLibClient::GetCurSec(const tagNetPlayerInfo& peer, uint32_t handle)
{
    if (!Record(NETREQ_GETCURSEC, peer, "", NetReqPayload::Handle(handle))) return -1.0;
    return stream.scripted ? stream.pos : 3.25;
}

void FakeRemoteLibClient::StopPlay(const tagNetPlayerInfo& peer, uint32_t handle)
{
    Record(NETREQ_STOPPLAY, peer, "", NetReqPayload::Handle(handle));
}

void FakeRemoteLibClient::CloseStream(const tagNetPlayerInfo& peer, uint32_t handle)
{
    Record(NETREQ_CLOSESTREAM, peer, "", NetReqPayload::Handle(handle));
}

// The scripted position does not follow the seek; GetCurSec keeps answering stream.pos until the
// test changes it.
void FakeRemoteLibClient::SeekTo(const tagNetPlayerInfo& peer, uint32_t handle, double seconds)
{
    Record(NETREQ_SEEKTO, peer, "", NetReqPayload::SeekTo(handle, seconds));
}

int FakeRemoteLibClient::GetVideoFrame32(const tagNetPlayerInfo& peer, uint32_t handle, uint32_t* pixels, uint32_t w,
                                         uint32_t h)
{
    if (!Record(NETREQ_GETFRAME, peer, "", NetReqPayload::Handle(handle))) return -1;
    // Widening before the multiplication keeps the count from wrapping at 32 bits. The frame is
    // opaque green, scripted or not.
    std::fill(pixels, pixels + static_cast<size_t>(w) * h, 0xFF00FF00u);
    return 1;
}

int FakeRemoteLibClient::GetCurAudioLevel(const tagNetPlayerInfo& peer, uint32_t handle, uint32_t* left,
                                          uint32_t* right)
{
    if (!Record(NETREQ_AUDIOLEVEL, peer, "", NetReqPayload::Handle(handle))) return 0;
    *left = 100;
    *right = 200;
    return 1;
}

// Hands over the oldest queued reply and returns its size, or endAnswer when the queue is used up.
int32_t FakeRemoteLibClient::ScriptedReply(std::deque<std::vector<uint8_t>>& replies, CRingBuf* ring)
{
    std::vector<uint8_t> reply;
    {
        // The lock covers the empty check and the removal together, so a test can add replies
        // meanwhile. It is released before the ring write, so the queue is not held up however
        // long that takes.
        std::lock_guard<std::mutex> guard(streamLock);
        if (replies.empty()) {
            // A peer with nothing yet answers at once; spare the caller's retries.
            if (stream.endAnswer == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return stream.endAnswer;
        }
        reply = std::move(replies.front());
        replies.pop_front();
    }
    // A queued reply of no bytes gives 0 and leaves the ring alone, which lets a script place a
    // pause between two replies.
    if (!reply.empty()) ring->Write(reply.data(), static_cast<int32_t>(reply.size()), 5000);
    return static_cast<int32_t>(reply.size());
}
