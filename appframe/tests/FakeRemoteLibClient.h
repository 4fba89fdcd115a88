#pragma once
// A stand-in for the remote library client that records every request
// (code, peer, path, payload as the wire would carry it) and answers from a
// small in-memory library of files and folders keyed by peer-side path.

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "NetPeerRecords.h"
#include "RemoteLibClient.h"

struct FakeRequest {
    uint32_t code;
    uint32_t addr;
    uint16_t port;
    uint32_t playerId;
    std::string path;
    std::vector<uint8_t> payload;
};

struct FakeEntry {
    std::string data;
    bool dir = false;
    bool link = false;
    int32_t linkFileSize = 0;
    std::string linkTarget;
};

// A peer's movie stream as a script: the stream calls answer from it when
// scripted is set (else with the fixed answers the file tests expect).
// Each queued reply is the bytes one NETREQ_GETVIDEO or NETREQ_GETAUDIO
// writes into the caller's ring; once a queue is used up the call answers
// endAnswer (-1: the peer no longer replies).
struct FakeStream {
    bool scripted = false;
    int32_t openFlags = 3;    // bit 0 pictures, bit 1 sound; below 1 refused
    double frameRate = 0.04;  // seconds per frame
    double length = 10.0;
    double pos = 0.0;
    uint8_t audioFormat[18] = {};
    uint32_t audioTag = 0;
    uint8_t videoFormat[40] = {};
    uint32_t fourcc = 0;
    std::deque<std::vector<uint8_t>> video;
    std::deque<std::vector<uint8_t>> audio;
    int32_t endAnswer = -1;
};

// The peer the tests' libraries live on: "Study" at 192.168.1.10, port
// 55655, with the library letter `letter`.
tagNetPlayerInfo StudyPeer(char letter = 'B', uint32_t playerId = 77);

class FakeRemoteLibClient : public IRemoteLibClient {
public:
    std::vector<FakeRequest> requests;
    std::map<std::string, FakeEntry> files;  // peer-side path -> entry
    std::vector<tagNetPlayerInfo> livePeers;
    bool connected = true;  // false: every request fails
    int32_t readMultiResult = 0;
    // The script; tests change it under streamLock while a stream runs.
    FakeStream stream;
    std::mutex streamLock;

    std::vector<uint32_t> Codes() const;
    void Clear() { requests.clear(); }

    bool FindLivePeer(uint32_t addr, uint16_t port, tagNetPlayerInfo* peer) override;
    int Stat(const tagNetPlayerInfo& peer, const char* path, uint64_t* size, uint32_t* isDir) override;
    int GetLinkInfo(const tagNetPlayerInfo& peer, const char* path, int32_t* isLink, int32_t* linkFileSize,
                    char* target) override;
    void GetDir(const tagNetPlayerInfo& peer, CFileObj* parent, const char* path, CFileObj*** list,
                uint32_t* count) override;
    int GetMovieType(const tagNetPlayerInfo& peer, const char* path) override;
    CQrvImage* GetThumbnail(const tagNetPlayerInfo& peer, const char* path, uint32_t w, uint32_t h,
                            int32_t ms) override;
    int Remove(const tagNetPlayerInfo& peer, const char* path) override;
    int Exists(const tagNetPlayerInfo& peer, const char* path) override;
    int MkDir(const tagNetPlayerInfo& peer, const char* path) override;
    int MakeLink(const tagNetPlayerInfo& peer, const char* path) override;
    int Rename(const tagNetPlayerInfo& peer, const char* oldPath, const char* newPath) override;
    int OpenRead(const tagNetPlayerInfo& peer, const char* path, int32_t* handle) override;
    int OpenReadNoLink(const tagNetPlayerInfo& peer, const char* path, int32_t* handle) override;
    int OpenWrite(const tagNetPlayerInfo& peer, const char* path, int32_t* handle) override;
    int32_t Read(const tagNetPlayerInfo& peer, int32_t handle, void* buffer, int32_t bufferOffset, uint64_t position,
                 int32_t length) override;
    int32_t ReadAt(const tagNetPlayerInfo& peer, int32_t handle, uint64_t offset, void* buffer, int32_t bufferOffset,
                   int32_t length, int readAhead) override;
    int32_t ReadMulti(const tagNetPlayerInfo& peer, int32_t handle, const uint8_t* list, uint32_t listBytes,
                      void* buffer, uint32_t bufferSize) override;
    int Seek(const tagNetPlayerInfo& peer, int32_t handle, int64_t offset) override;
    int64_t Tell(const tagNetPlayerInfo& peer, int32_t handle) override;
    int32_t Write(const tagNetPlayerInfo& peer, int32_t handle, const void* buffer, int32_t bufferOffset,
                  uint32_t length) override;
    void Close(const tagNetPlayerInfo& peer, int32_t handle) override;
    int RequestSleep(const tagNetPlayerInfo& peer) override;
    double GetFrameRate(const tagNetPlayerInfo& peer, const char* path) override;
    int32_t OpenStream(const tagNetPlayerInfo& peer, const char* path, uint32_t* handle) override;
    int32_t StartEncode(const tagNetPlayerInfo& peer, uint32_t handle, int32_t codec, int32_t size,
                        int32_t rate) override;
    int GetAudioFormat(const tagNetPlayerInfo& peer, uint32_t handle, uint8_t* format, uint32_t* value) override;
    int GetVideoFormat(const tagNetPlayerInfo& peer, uint32_t handle, uint8_t* format, uint32_t* value) override;
    int StartPlay(const tagNetPlayerInfo& peer, uint32_t handle, double speed) override;
    int32_t GetAudio(const tagNetPlayerInfo& peer, uint32_t handle, CRingBuf* ring, uint32_t length,
                     uint32_t flag) override;
    int32_t GetEncodedVideo(const tagNetPlayerInfo& peer, uint32_t handle, CRingBuf* ring, uint32_t length) override;
    double GetAllSec(const tagNetPlayerInfo& peer, uint32_t handle) override;
    double GetCurSec(const tagNetPlayerInfo& peer, uint32_t handle) override;
    void StopPlay(const tagNetPlayerInfo& peer, uint32_t handle) override;
    void CloseStream(const tagNetPlayerInfo& peer, uint32_t handle) override;
    void SeekTo(const tagNetPlayerInfo& peer, uint32_t handle, double seconds) override;
    int GetVideoFrame32(const tagNetPlayerInfo& peer, uint32_t handle, uint32_t* pixels, uint32_t w,
                        uint32_t h) override;
    int GetCurAudioLevel(const tagNetPlayerInfo& peer, uint32_t handle, uint32_t* left, uint32_t* right) override;

private:
    bool Record(uint32_t code, const tagNetPlayerInfo& peer, const std::string& path, std::vector<uint8_t> payload);
    const FakeEntry* Find(const std::string& path) const;
    int32_t ScriptedReply(std::deque<std::vector<uint8_t>>& replies, CRingBuf* ring);

    // The stream calls come from several threads at once.
    std::mutex m_RecordLock;
    std::map<int32_t, std::string> m_Handles;  // handle -> path
    std::map<int32_t, int64_t> m_PeerPos;      // the peer's own position per handle
    int32_t m_NextHandle = 0;
};

// Registers a fake client for the life of a test, and removes it after.
class ScopedFakeClient {
public:
    ScopedFakeClient() { SetRemoteLibClient(&client); }
    ~ScopedFakeClient() { SetRemoteLibClient(nullptr); }
    FakeRemoteLibClient client;
};
