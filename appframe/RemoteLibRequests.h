#pragma once
// Request codes of the library protocol between the remote library client
// and a peer's library server, and the payloads whose layout the file layer
// relies on. Little-endian; texts travel as UTF-16LE.

#include <cstdint>
#include <vector>

enum NetRequest : uint32_t {
    NETREQ_GETDIR = 256,
    NETREQ_OPENREAD = 258,
    NETREQ_OPENWRITE = 260,
    NETREQ_READ = 262,
    NETREQ_WRITE = 264,
    NETREQ_SEEK = 266,
    NETREQ_TELL = 268,
    NETREQ_CLOSE = 270,
    NETREQ_STAT = 272,
    NETREQ_READAT = 288,
    NETREQ_REMOVE = 320,
    NETREQ_MKDIR = 336,
    NETREQ_EXISTS = 352,
    NETREQ_RENAME = 368,
    NETREQ_MOVIETYPE = 384,
    NETREQ_THUMBNAIL = 400,
    NETREQ_PREFETCH = 304,
    NETREQ_READMULTI = 416,
    NETREQ_FRAMERATE = 512,
    NETREQ_OPENSTREAM = 528,
    NETREQ_AUDIOFORMAT = 560,
    NETREQ_VIDEOFORMAT = 576,
    NETREQ_STARTPLAY = 592,
    NETREQ_GETAUDIO = 608,
    NETREQ_GETVIDEO = 624,
    NETREQ_GETALLSEC = 640,
    NETREQ_GETCURSEC = 656,
    NETREQ_STOPPLAY = 672,
    NETREQ_SEEKTO = 688,
    NETREQ_CLOSESTREAM = 704,
    NETREQ_GETFRAME = 720,
    NETREQ_AUDIOLEVEL = 736,
    NETREQ_STARTENCODE = 752,
    NETREQ_GETMAC = 768,
    NETREQ_SLEEP = 784,
    NETREQ_LINKINFO = 816,
    NETREQ_OPENREADRAW = 818,
    NETREQ_MAKELINK = 820,
};

// Messages that are not "request + 1" replies: the fine frame rate sent
// before NETREQ_FRAMERATE's reply, and read-ahead data (from user 1).
enum NetReply : uint32_t {
    NETREP_FRAMERATE_FINE = 800,
    NETREP_PREFETCH = NETREQ_PREFETCH + 1,
};

// Payload builders. Each returns the request's bytes after its code.
namespace NetReqPayload {
// A peer-side path alone, as UTF-16LE without a terminator.
std::vector<uint8_t> Path(const char* path);
// {u32 old bytes, u32 new bytes, old UTF-16, new UTF-16}.
std::vector<uint8_t> Rename(const char* oldPath, const char* newPath);
// {path, u32 w, u32 h, i32 ms}; the UTF-16 path has no length before it.
std::vector<uint8_t> Thumbnail(const char* path, uint32_t w, uint32_t h, int32_t ms);
std::vector<uint8_t> Seek(uint32_t handle, uint64_t offset);                     // {handle, u64 offset}
std::vector<uint8_t> ReadAt(uint32_t handle, uint64_t offset, uint32_t length);  // {handle, u64, u32}
// {handle, buffer size, list}
std::vector<uint8_t> ReadMulti(uint32_t handle, uint32_t bufferSize, const uint8_t* list, uint32_t listBytes);
std::vector<uint8_t> Write(uint32_t handle, const uint8_t* data, uint32_t length);  // {handle, length, data}
std::vector<uint8_t> StartEncode(uint32_t handle, int32_t codec, int32_t size, int32_t rate);
// {handle, speed x 100} to peers of protocol letter 'C' or later; the
// handle alone to older ones.
std::vector<uint8_t> StartPlay(uint32_t handle, double speed, char protocolLetter);
std::vector<uint8_t> GetAudio(uint32_t handle, uint32_t length, uint32_t flag);  // {handle, length, flag}
std::vector<uint8_t> GetEncodedVideo(uint32_t handle, uint32_t length);          // {handle, length}
std::vector<uint8_t> SeekTo(uint32_t handle, double seconds);                    // {handle, ms truncated}
std::vector<uint8_t> Handle(uint32_t handle);
}  // namespace NetReqPayload
