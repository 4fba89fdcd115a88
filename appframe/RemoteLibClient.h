#pragma once
// The remote library client as the file access layer sees it: every remote
// operation of CFileObj becomes one call here. The peer network (library
// side) implements it over its transport and registers the process-wide
// instance with SetRemoteLibClient; with none registered every remote
// operation fails like an unreachable peer.
//
// Contract for implementations: every call takes the peer identity first;
// a peer-side path is UTF-8 with "\" separators beginning with "\" (sent as
// UTF-16LE). A call fails at once when the peer is not connected, and fails
// when no reply arrives within the reply wait (10000 ms by default). Calls
// run one at a time under the client's lock, from any thread. The request
// code of each call is given beside it (RemoteLibRequests.h).

#include <cstdint>

#include "NetPeerRecords.h"

class CFileObj;
class CQrvImage;
class CRingBuf;

class IRemoteLibClient {
public:
    virtual ~IRemoteLibClient() = default;

    // The connected peer at this address and port, when there is one: the
    // file layer takes its player id and protocol letter from it when it
    // parses a remote path.
    virtual bool FindLivePeer(uint32_t addr, uint16_t port, tagNetPlayerInfo* peer) = 0;

    // 272: 1 and both values when the peer answers with a non-negative
    // status, 0 otherwise.
    virtual int Stat(const tagNetPlayerInfo& peer, const char* path, uint64_t* size, uint32_t* isDir) = 0;
    // 816: 1 when answered with *isLink; when it is 1 also the link file's
    // own size and the target (1024 bytes, UTF-8); 0 and nothing filled on
    // failure.
    virtual int GetLinkInfo(const tagNetPlayerInfo& peer, const char* path, int32_t* isLink, int32_t* linkFileSize,
                            char* target) = 0;
    // 256: a new array (new[]) of new CFileObj made with the listing-entry
    // constructor from the parent; NULL and 0 on failure.
    virtual void GetDir(const tagNetPlayerInfo& peer, CFileObj* parent, const char* path, CFileObj*** list,
                        uint32_t* count) = 0;
    // 384: the reply value (low 4 bits: 0 none, 1 ZEM or AVI, 2 movie for the
    // system decoder); 0 on failure.
    virtual int GetMovieType(const tagNetPlayerInfo& peer, const char* path) = 0;
    // 400 {path, w, h, ms}: a new image, NULL on failure.
    virtual CQrvImage* GetThumbnail(const tagNetPlayerInfo& peer, const char* path, uint32_t w, uint32_t h,
                                    int32_t ms) = 0;
    // 320, 352, 336, 820: 1 when the reply value is not 0, else 0.
    virtual int Remove(const tagNetPlayerInfo& peer, const char* path) = 0;
    virtual int Exists(const tagNetPlayerInfo& peer, const char* path) = 0;
    virtual int MkDir(const tagNetPlayerInfo& peer, const char* path) = 0;
    virtual int MakeLink(const tagNetPlayerInfo& peer, const char* path) = 0;
    // 368: 1 when the reply value is not 0.
    virtual int Rename(const tagNetPlayerInfo& peer, const char* oldPath, const char* newPath) = 0;
    // 258 (link files followed), 818 (not followed), 260: 1 and the client's
    // handle index in *handle on success, 0 on failure.
    virtual int OpenRead(const tagNetPlayerInfo& peer, const char* path, int32_t* handle) = 0;
    virtual int OpenReadNoLink(const tagNetPlayerInfo& peer, const char* path, int32_t* handle) = 0;
    virtual int OpenWrite(const tagNetPlayerInfo& peer, const char* path, int32_t* handle) = 0;
    // 262: length bytes at the caller's position (from the block cache or
    // the peer); bytes delivered, -1 on failure.
    virtual int32_t Read(const tagNetPlayerInfo& peer, int32_t handle, void* buffer, int32_t bufferOffset,
                         uint64_t position, int32_t length) = 0;
    // 288: like Read; readAhead asks for 2 MB more to be fetched after it.
    virtual int32_t ReadAt(const tagNetPlayerInfo& peer, int32_t handle, uint64_t offset, void* buffer,
                           int32_t bufferOffset, int32_t length, int readAhead) = 0;
    // 416 {handle, buffer size, list}: bytes delivered, -1 on failure.
    virtual int32_t ReadMulti(const tagNetPlayerInfo& peer, int32_t handle, const uint8_t* list, uint32_t listBytes,
                              void* buffer, uint32_t bufferSize) = 0;
    virtual int Seek(const tagNetPlayerInfo& peer, int32_t handle, int64_t offset) = 0;  // 266: 1 when answered
    virtual int64_t Tell(const tagNetPlayerInfo& peer, int32_t handle) = 0;  // 268: peer's position, -1 on failure
    // 264: the length when the peer accepted it, -1 otherwise.
    virtual int32_t Write(const tagNetPlayerInfo& peer, int32_t handle, const void* buffer, int32_t bufferOffset,
                          uint32_t length) = 0;
    virtual void Close(const tagNetPlayerInfo& peer, int32_t handle) = 0;  // 270
    virtual int RequestSleep(const tagNetPlayerInfo& peer) = 0;            // 784: 1 when answered

    // Movie streams of the peer's player engine.
    virtual double GetFrameRate(const tagNetPlayerInfo& peer, const char* path) = 0;  // 512, -1.0 on failure
    // 528: stream flags (bit 0 video, bit 1 audio) and the peer's movie
    // handle; -1 on failure.
    virtual int32_t OpenStream(const tagNetPlayerInfo& peer, const char* path, uint32_t* handle) = 0;
    virtual int32_t StartEncode(const tagNetPlayerInfo& peer, uint32_t handle, int32_t codec, int32_t size,
                                int32_t rate) = 0;  // 752
    // 560 / 576: 1 with the 18-byte audio or 40-byte video format and a
    // 32-bit value; -1 on failure.
    virtual int GetAudioFormat(const tagNetPlayerInfo& peer, uint32_t handle, uint8_t* format, uint32_t* value) = 0;
    virtual int GetVideoFormat(const tagNetPlayerInfo& peer, uint32_t handle, uint8_t* format, uint32_t* value) = 0;
    virtual int StartPlay(const tagNetPlayerInfo& peer, uint32_t handle, double speed) = 0;  // 592
    // 608 / 624: the reply's data written into the ring (5000 ms wait for
    // room); the reply's byte count, -1 when no reply arrives.
    virtual int32_t GetAudio(const tagNetPlayerInfo& peer, uint32_t handle, CRingBuf* ring, uint32_t length,
                             uint32_t flag) = 0;
    virtual int32_t GetEncodedVideo(const tagNetPlayerInfo& peer, uint32_t handle, CRingBuf* ring, uint32_t length) = 0;
    virtual double GetAllSec(const tagNetPlayerInfo& peer, uint32_t handle) = 0;             // 640, -1.0 on failure
    virtual double GetCurSec(const tagNetPlayerInfo& peer, uint32_t handle) = 0;             // 656, -1.0 on failure
    virtual void StopPlay(const tagNetPlayerInfo& peer, uint32_t handle) = 0;                // 672
    virtual void CloseStream(const tagNetPlayerInfo& peer, uint32_t handle) = 0;             // 704
    virtual void SeekTo(const tagNetPlayerInfo& peer, uint32_t handle, double seconds) = 0;  // 688 {handle, ms}
    // 720: 1 on success, -1 on failure.
    virtual int GetVideoFrame32(const tagNetPlayerInfo& peer, uint32_t handle, uint32_t* pixels, uint32_t w,
                                uint32_t h) = 0;
    // 736: 1 with both levels, 0 on failure.
    virtual int GetCurAudioLevel(const tagNetPlayerInfo& peer, uint32_t handle, uint32_t* left, uint32_t* right) = 0;
};

// The process-wide client (not owned; NULL for none). Set once at start-up
// before any remote object is made.
void SetRemoteLibClient(IRemoteLibClient* client);
IRemoteLibClient* GetRemoteLibClient();
