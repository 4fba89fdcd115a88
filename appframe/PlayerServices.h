#pragma once
// What the file access layer needs of the player's engine: one shared
// engine to make thumbnails of local movies, and the two movie probes
// behind CFileObj::GetMovieType. The player implements these and registers
// them at start-up with SetPlayerServices; with none registered local
// thumbnails are the black placeholder and local movie types are 0.

#include <cstdint>

class CFileObj;

// The engine used only for thumbnails of local movies, one at a time (the
// file layer serialises its use).
class IThumbVideoEngine {
public:
    virtual ~IThumbVideoEngine() = default;
    // 0 when the object was opened for playback, non-zero otherwise.
    virtual int Open(CFileObj* file) = 0;
    // Picture size of the open movie (its video format record).
    virtual int GetWidth() = 0;
    virtual int GetHeight() = 0;
    virtual double GetAllSec() = 0;
    virtual void SeekTo(double seconds) = 0;
    // Like SeekTo, but a ZEM movie is placed on the key frame at or before
    // the time.
    virtual void SeekToKeyFrame(double seconds) = 0;
    // With produce 1, decodes the current frame as width x height 32-bit
    // pixels into the buffer; non-zero on success.
    virtual int GetVideoFrame32(uint32_t* pixels, int produce) = 0;
    virtual void Close() = 0;
};

struct tagPlayerServices {
    IThumbVideoEngine* thumbEngine = nullptr;  // not owned
    // Non-zero when the object's file is a ZEM movie (read from its start).
    int (*isZEMFile)(CFileObj* file) = nullptr;
    // Non-zero when the system's decoders can open the movie at the path.
    int (*isSupported)(const char* path) = nullptr;
};

// Registers the player's services (copied); set once at start-up.
void SetPlayerServices(const tagPlayerServices& services);
tagPlayerServices GetPlayerServices();
