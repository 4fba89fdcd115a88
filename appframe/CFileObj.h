#pragma once
// CFileObj: one file or folder that lies either on the local disk or in the
// library of a network peer. The player, its file operations and the
// library browser open, list, read, write, rename, delete and thumbnail
// files only through it, so that a peer's file is handled like a local one.
//
// A local object delegates to a CLocalFile and, while open, a CLocalHandle.
// A remote object carries the peer's identity and a pseudo-path
//     <top folder>\<name>"<"<address: 8 hex digits>":"<port: 4 hex digits>[\peer\side\path]
// (hex upper case, most significant nibble first, of the address word as
// stored: 192.168.1.10 gives 0A01A8C0), and each operation is one call of
// the registered remote library client (RemoteLibClient.h). The first "<"
// marks a remote path; the peer-side path is what follows the 14
// characters from it, or "\" when nothing follows.
//
// An object belongs to one thread at a time. Remote calls block for at most
// the client's reply wait each. Functions returning text in buffers of
// their own keep them per thread: MakeRemotePath and the root makers
// alternate two buffers (a result stays valid across one further call).

#include <cstdint>
#include <memory>
#include <string>

#include "NetPeerRecords.h"

class CLocalFile;
class CLocalHandle;
class IRemoteLibClient;
class CQrvImage;
class CRingBuf;

class CFileObj {
public:
    CFileObj();
    // A pseudo-path (IsPseudoPath) makes a remote object (its size, folder
    // and link flags asked of the peer); any other path a local one over a
    // new CLocalFile with the link flag from it.
    explicit CFileObj(const char* path);
    // Copies what names the object; never its open handle or position.
    CFileObj(const CFileObj& other);
    CFileObj& operator=(const CFileObj&) = delete;
    // Root of a live peer's library.
    explicit CFileObj(const tagNetPlayerInfo* peer);
    // Root of a stored server (possibly offline); keeps a copy of the record.
    explicit CFileObj(const tagServerInfo* server);
    // Child from one entry of a remote listing.
    CFileObj(const CFileObj* parent, const tagRemoteDirItem* item);
    // Child by name: local, a CLocalFile of the parent's effective path and
    // the name; remote, size and folder flag asked of the peer. The link
    // flag ends 0 (a local link child still reads through to its target).
    CFileObj(const CFileObj* parent, const char* name);
    // Child by name without asking the peer; with removeExisting set, an
    // existing file of that name is removed first (before writing anew).
    CFileObj(const CFileObj* parent, const char* name, int removeExisting);
    ~CFileObj();

    // Library top folder; every remote pseudo-path begins with it.
    static void SetTopDir(const char* dir);
    static const char* GetTopDir();

    // ---- queries ----
    // False when the object could not be made (a path over 1023 bytes, or a
    // peer's entry name that would change the path); every operation on it
    // then fails.
    bool IsValid() const { return m_Valid; }
    const char* GetPath() const;
    const char* GetRealPath() const;  // effective path: the link target for a link
    const char* GetName() const;
    const char* GetLinkTargetName() const;
    const char* GetDisplayName() const;  // remote: the name up to its first "<"
    const char* GetServerAddressStr() const;
    uint32_t GetServerAddress() const;
    uint64_t GetServerMac() const;
    int GetProtocolVersion() const;
    bool IsRemote() const;
    bool IsServerRoot(bool* live) const;
    bool IsDir() const;
    bool IsFile() const;
    bool IsLink() const;
    int64_t GetSize() const;
    int64_t GetLinkFileSize() const;
    int64_t GetCopySize(const CFileObj* other) const;
    bool IsSameLocation(const CFileObj* other) const;
    // The effective path lies at or below the other's effective path, at a
    // separator boundary ("/a/bc" is not under "/a/b").
    bool IsUnder(const CFileObj* other) const;
    // 0 none, 1 ZEM or AVI file, 2 movie for the system's decoders.
    int GetMovieType();
    const tagNetPlayerInfo& GetPeer() const { return m_Peer; }

    // ---- file operations ----
    bool MkDir();
    void CreateLink();
    bool CreateLinkIn(const char* folder, const char* name);
    bool Remove();
    // Same side only; never replaces an existing destination and never
    // renames through a link to its target.
    bool Rename(const CFileObj* other);
    bool Exists();
    // *list: new[] array of new objects owned by the caller; NULL and 0 when
    // the folder cannot be read.
    void GetDirList(CFileObj*** list, uint32_t* count);
    bool OpenRead();
    bool OpenReadNoLink();
    bool OpenWrite();
    // Bytes read (local: 0 on failure; remote: -1). The position advances
    // only by the bytes transferred.
    int32_t Read(void* buffer, int32_t bufferOffset, int32_t length);
    int32_t ReadAt(uint64_t offset, void* buffer, int32_t bufferOffset, int32_t length, int readAhead);
    // list: 12-byte entries {u64 offset, u32 length}; the pieces land back
    // to back in the buffer. Returns their total, or 0 (local) / -1 (remote)
    // when a piece is short or the pieces do not fit in bufferSize.
    int32_t ReadMulti(const uint8_t* list, uint32_t listBytes, void* buffer, uint32_t bufferSize);
    bool Seek(int64_t offset);
    // The object's position: local, the handle's; remote, the position the
    // object counts (0 after an open, set by Seek and ReadAt, advanced by
    // Read and Write).
    int64_t Tell();
    int32_t Write(const void* buffer, int32_t bufferOffset, int32_t length);
    void Close();
    bool SleepServer();
    // Never NULL: a picture fitted into w x h, or an opaque black w x (h/2)
    // image when none can be made. ms < 0 asks for the default position.
    CQrvImage* MakeThumbnail(int w, int h, int ms);

    // ---- remote-only forms: skip the local test and send the request ----
    bool RemoteStat(uint64_t* size, uint32_t* isDir);
    bool RemoteGetLinkInfo(int32_t* isLink, int32_t* linkFileSize, char* target);
    CQrvImage* RemoteGetThumbnail(int w, int h, int ms);
    int RemoteGetMovieType();
    bool RemoteMkDir();
    bool RemoteMakeLink();
    bool RemoteRemove();
    bool RemoteRenameTo(const char* newPseudoPath);
    bool RemoteExists();
    void RemoteGetDirList(CFileObj*** list, uint32_t* count);
    bool RemoteOpenRead();
    bool RemoteOpenReadNoLink();
    bool RemoteOpenWrite();
    int32_t RemoteReadMulti(const uint8_t* list, uint32_t listBytes, void* buffer, uint32_t bufferSize);
    int32_t RemoteReadAt(uint64_t offset, void* buffer, int32_t bufferOffset, int32_t length, int readAhead);
    int32_t RemoteRead(void* buffer, int32_t bufferOffset, int32_t length);
    bool RemoteFileSeek(int64_t offset);
    int64_t RemoteTell();  // the peer's own position of the handle
    int32_t RemoteWrite(const void* buffer, int32_t bufferOffset, int32_t length);
    void RemoteClose();
    bool RemoteSleep();

    // ---- movie streams on the peer's player engine ----
    double RemoteGetFrameRate();
    int32_t RemoteOpenMovie(uint32_t* handle);
    int32_t RemoteStartEncoder(uint32_t handle, int32_t codec, int32_t size, int32_t rate);
    int RemoteGetAudioFormat(uint32_t handle, uint8_t* format18, uint32_t* value);
    int RemoteGetVideoFormat(uint32_t handle, uint8_t* format40, uint32_t* value);
    void RemoteStartPlay(uint32_t handle, double speed);
    int32_t RemoteReadAudio(uint32_t handle, CRingBuf* ring, uint32_t length, uint32_t flag);
    int32_t RemoteReadVideo(uint32_t handle, CRingBuf* ring, uint32_t length);
    double RemoteGetLength(uint32_t handle);
    double RemoteGetPos(uint32_t handle);
    void RemoteStopPlay(uint32_t handle);
    void RemoteCloseMovie(uint32_t handle);
    void RemoteSeek(uint32_t handle, double seconds);
    int RemoteGetImage(uint32_t handle, uint32_t* pixels, uint32_t w, uint32_t h);
    int RemoteGetLevels(uint32_t handle, uint32_t* left, uint32_t* right);

private:
    void InitRemoteRoot();
    void AskLinkInfo();
    bool SetRemotePath(const std::string& path);
    bool LocalOpen(const char* path, const char* mode);
    const char* PeerPath() const;  // peer-side path of the stored path
    // The client to ask for this object; NULL for local or unusable objects.
    IRemoteLibClient* RemoteClient() const;
    bool RemoteOpen(int (IRemoteLibClient::*open)(const tagNetPlayerInfo&, const char*, int32_t*));

    std::unique_ptr<CLocalFile> m_Local;     // non-NULL exactly when local
    std::unique_ptr<CLocalHandle> m_Handle;  // open local file
    tagNetPlayerInfo m_Peer{};
    std::string m_Path;        // remote pseudo-path
    std::string m_LinkTarget;  // remote link target
    std::string m_Name;        // remote name
    int64_t m_Size = 0;
    uint32_t m_DirFlag = 0;
    uint32_t m_LinkFlag = 0;
    int32_t m_LinkFileSize = 0;
    int32_t m_RemoteHandle = -1;
    int64_t m_Position = 0;
    std::unique_ptr<tagServerInfo> m_ServerRecord;
    bool m_Valid = true;
};

// ---- pseudo-path functions ----
// Whether a path names a remote object: it holds a "<" with a "\" before
// it (local file names may contain "<" themselves).
bool IsPseudoPath(const char* path);
// Peer-side path of a pseudo-path ("\" for a root); own buffers.
const char* MakeRemotePath(const CFileObj* file);
const char* MakeRemotePathOf(const char* pseudoPath);
// 8 / 4 upper-case hex digits; own buffers.
const char* UInt32ToHexStr(uint32_t value);
const char* UInt16ToHexStr(uint16_t value);
// Value of the first 8 / 4 characters (fewer when the text ends first); a
// character outside "0123456789ABCDEF" (lower case included) counts as 0.
uint32_t HexStrToUInt32(const char* text);
uint16_t HexStrToUInt16(const char* text);
// Peer identity named by a pseudo-path: every field zero except the address
// and port, the name "ZEMServer" (or a matching stored server record's name
// with its last-seen protocol letter), and the player id and protocol letter
// of a matching connected peer.
tagNetPlayerInfo ParsePeerFromPath(const char* pseudoPath);
// Root name of a peer: its name in UTF-8 + "<" + 8 + ":" + 4 hex digits.
// Characters that would change how the path parses ("<", "\", "/", control
// characters) are shown as "_".
std::string MakeRootName(const tagNetPlayerInfo& peer);
