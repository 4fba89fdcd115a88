#pragma once
// CAFUtil: the movie source of a handle slot for everything the system
// decoder reads (MP4, MOV, M4A, MP3, WAV, ...), through the player's
// platform reader (AvfPlay.h). Decoded frames go as tagVideoQUE records
// into the slot's frame queue and PCM into its ring; while a network frame
// encoder runs, frames go to the encoder and encoded packets come out in
// the frame queue instead (SourceEncoder.h). A file without pictures can be
// opened as a 640 x 360 movie showing the audio picture (OpenAudioOnly).
//
// Threads: every operation may be called from any thread; one lock per
// object serialises them against each other and against the encode
// thread's give-up. The reader's play thread and the encode thread run
// beside them.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "AviFile.h"  // BITMAPINFOHEADER, WAVEFORMATEX
#include "Que.h"
#include "RingBuf.h"
#include "detail/SourceEncoder.h"

struct tagAVFReadObj;

class CAFUtil {
public:
    // The still picture of a file without pictures.
    static constexpr int32_t kStillWidth = 640;
    static constexpr int32_t kStillHeight = 360;
    static constexpr double kStillFps = 29.97;

    CAFUtil();
    ~CAFUtil();
    CAFUtil(const CAFUtil&) = delete;
    CAFUtil& operator=(const CAFUtil&) = delete;

    // The audio picture (0xAARRGGBB words, rows top-down), copied; set once
    // at start-up, before any source opens. NULL or a zero size: the still
    // stays opaque black.
    static void SetAudioBitmap(const uint32_t* pixels, int32_t width, int32_t height);
    // The rotation of pictures read from now on: the player's m_NoRotation
    // (0 the movie's own, 1 none, 2..4 force 90, 180, 270 degrees).
    static void SetRotationSetting(int32_t noRotation);

    // 3 when the file has sound, else 1 when it has pictures, else 0 (also
    // when it cannot be opened).
    static int32_t IsSupported(const char* path);
    // The frame period 1 / fps of the picture track; 0.0 without one.
    static double GetFrameRate(const char* path);
    // Both answer from one probe of the file, kept while the file keeps its
    // size and change time. How many probes opened a file so far.
    static uint32_t ProbeOpens();

    // Opens; queue and ring are the slot's (not owned). pacing 1 delivers on
    // the clock, 0 as fast as taken; layout 1 = 4:2:0 frames, else RGB32.
    // 0 = not opened, 1 = pictures, 2 = sound only, 3 = both. A source open
    // before is closed first.
    int32_t Open(const char* path, CQue* frameQue, CRingBuf* pcmRing, int32_t pacing, int32_t layout);
    // The same with the reader's rotation value given (0 the movie's own,
    // 1 none, 2..4 force 90, 180, 270 degrees) instead of the setting above.
    int32_t Open(const char* path, CQue* frameQue, CRingBuf* pcmRing, int32_t pacing, int32_t layout, int32_t rotation);
    // Like Open, but the pictures are the still: 640 x 360 at 29.97 frames
    // per second, FourCC "----". 0, 1 (no sound) or 3.
    int32_t OpenAudioOnly(const char* path, CQue* frameQue, CRingBuf* pcmRing, int32_t pacing, int32_t layout);
    void Close();
    // Sets g_AVFPlaySpeed to m_Speed, empties the slot's ring and queue and
    // starts the play thread: into the encoder while one exists, else into
    // the queue.
    void StartPlay();
    // Stops; the next start goes on from the current time.
    void StopPlay();
    int32_t StartEncode(int32_t mode, int32_t quality, int32_t outHeight, int32_t rateLimit);
    void StopEncode();

    // Seeks; a playing source is stopped and started again at the new time.
    void SeekTo(double seconds);
    double GetAllSec();
    double GetCurSec();
    // The picture at the current time as RGB32 (the encoder's output size
    // while an encoder exists); 1, or 0 when there is none.
    int32_t GetVideoFrame32(uint32_t* pixels);
    int32_t GetCurAudioLevel(uint32_t* left, uint32_t* right);
    int32_t IsEndOfFile();
    // 1 once the play thread has put the last of the sound into the ring.
    int32_t IsSoundEnded();

    void ResetKeyCounter() { m_Enc.ResetKeyCounter(); }
    bool HasEncoder();
    void GetOutputSize(int32_t* width, int32_t* height);
    uint32_t IsPlaying() const { return m_Playing.load(); }

    // Set by the owner before StartPlay.
    double m_Speed = 1.0;
    // Noted at open: pictures of m_VideoFormat's size in 32 bits; sound as
    // 16-bit PCM at the reader's rate and (at most 2) channels.
    BITMAPINFOHEADER m_VideoFormat{};
    WAVEFORMATEX m_AudioFormat{};
    uint32_t m_FourCC = 0;  // 0 for movies, "----" for the still
    uint32_t m_FileAudioTag = 0;
    uint32_t m_SourceChannels = 0;  // the sound's own
    uint32_t m_SourceBits = 0;

private:
    template <class Source>
    friend bool zemplayer::TryGiveUpSource(void* self);
    // rotation < 0: the process-wide setting.
    int32_t OpenReader(const char* path, CQue* frameQue, CRingBuf* pcmRing, int32_t pacing, int32_t layout,
                       int32_t rotation);
    int32_t NoteAudio();
    void CloseLocked();
    void StopPlayLocked();
    void StartPlayLocked();

    // Guards every member below: each public operation holds it, and the
    // encode thread's give-up takes it with a try-lock (that thread holds
    // it nowhere else). Not recursive: under it the operations
    // call only the *Locked helpers, the reader and the encoder, none of
    // which calls back into this source on the calling thread.
    std::mutex m_Lock;
    tagAVFReadObj* m_Reader = nullptr;
    std::atomic<uint32_t> m_Playing{0};
    CQue* m_FrameQue = nullptr;
    CRingBuf* m_PcmRing = nullptr;
    int32_t m_Pacing = 1;
    int32_t m_Layout = 0;
    std::vector<uint32_t> m_Still;     // the still picture; empty for movies
    std::vector<uint32_t> m_FrameBuf;  // a picture for the encoder's scaling
    zemplayer::CSourceEncoder m_Enc;
};
