#pragma once
// What the library server asks of the program's movie access layer: the
// movie streams. The player fills it from its engine; a server without one
// answers the stream requests as it answers them for a file it cannot open.
// Movie types and thumbnails come from the file layer's registered player
// services (PlayerServices.h), as for local files.

#include <cstdint>
#include <vector>

class CQrvImage;

class IZEMServerMovies {
public:
    virtual ~IZEMServerMovies() = default;

    // The frame period in seconds (as the access layer reports it), <= 0 on failure.
    virtual double GetFrameRate(const char* path) = 0;
    // Stream flags (bit 0 video, bit 1 audio) or -1, and the stream handle.
    virtual int32_t OpenForStream(const char* path, uint32_t* handle) = 0;
    // The 18-byte WAVEFORMATEX and the value beside it; false when unknown.
    virtual bool GetAudioFormat(uint32_t handle, uint8_t* format, uint32_t* value) = 0;
    // The 40-byte BITMAPINFOHEADER of what is sent and its FourCC.
    virtual bool GetVideoFormat(uint32_t handle, uint8_t* header, uint32_t* fourcc) = 0;
    virtual double GetAllSec(uint32_t handle) = 0;
    virtual double GetCurSec(uint32_t handle) = 0;
    virtual void GetAudioLevel(uint32_t handle, uint32_t* left, uint32_t* right) = 0;
    virtual void CloseStream(uint32_t handle) = 0;
    virtual void StartPlay(uint32_t handle, double speed) = 0;
    virtual void StopPlay(uint32_t handle) = 0;
    virtual void SeekTo(uint32_t handle, double seconds) = 0;
    // The current picture at the size the stream delivers it (the movie's,
    // or the encoder's output); NULL when there is none.
    virtual CQrvImage* CurrentFrame(uint32_t handle) = 0;
    virtual void StartEncode(uint32_t handle, int32_t mode, int32_t quality, int32_t height, int32_t rate) = 0;
    // `length` bytes of PCM (waits up to 2000 ms), ADPCM-coded when asked;
    // false when no sound could be read.
    virtual bool GetAudio(uint32_t handle, uint32_t length, bool adpcm, std::vector<uint8_t>* out) = 0;
    // The next encoded packet as {u32 ms; u32 key flag; u32 chunk length;
    // chunk} (waits up to 2000 ms); false when none came.
    virtual bool GetEncodedVideo(uint32_t handle, std::vector<uint8_t>* out) = 0;
};
