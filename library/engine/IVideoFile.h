#pragma once
// The playback engine (CVideoFile) as the command thread sees it. The
// program's engine g_VideoFile implements it; the tests and the harness use
// a recording fake.

#include <cstdint>

class CFileObj;

class IVideoFile {
public:
    virtual ~IVideoFile() = default;
    // 0, or -1 when no back end can open the file; the caller keeps `file`.
    virtual int Open(CFileObj* file) = 0;
    // The back end the last Open chose: 0 ZEM or AVI reader, 1 movie handle
    // (system decoder), 2 network stream.
    virtual int GetBackEnd() = 0;
    // Back end 1 with a sound-only file.
    virtual bool IsAudioOnly() = 0;
    virtual void SetSpeed(double factor) = 0;
    virtual void SeekTo(double seconds) = 0;
    virtual double GetCurSec() = 0;
    // The position the running delivery has reached.
    virtual double GetPlayingSec() = 0;
    virtual double GetAllSec() = 0;
    // Frame duration of the open movie.
    virtual int32_t GetMicroSecPerFrame() = 0;
    // The sound level at the current position, 0 to 100 per channel; 0 when
    // nothing was measured (the volume meter while stopped).
    virtual int GetLevels(uint32_t* left, uint32_t* right)
    {
        (void)left;
        (void)right;
        return 0;
    }
};

// The main window's engine (not owned); set before the command thread starts.
extern IVideoFile* g_VideoFile;
