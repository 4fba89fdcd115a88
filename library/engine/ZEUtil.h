#pragma once
// CZEUtil: the movie source of a handle slot for ZEM (and AVI) files, read
// by path through CAviFile. Decoded frames go as tagVideoQUE records into
// the slot's frame queue and PCM into its ring; while a network frame
// encoder runs, frames go to the encoder and encoded packets come out in
// the frame queue instead (SourceEncoder.h).
//
// Threads: every operation may be called from any thread; one lock per
// object serialises them against each other and against the encode
// thread's give-up (it closes the source when no consumer took a packet
// for 10 s). CAviFile's play thread and the encode thread run beside them.

#include <cstdint>
#include <memory>
#include <mutex>

#include "AviFile.h"
#include "Que.h"
#include "RingBuf.h"
#include "detail/SourceEncoder.h"

class CZEUtil {
public:
    CZEUtil();
    ~CZEUtil();
    CZEUtil(const CZEUtil&) = delete;
    CZEUtil& operator=(const CZEUtil&) = delete;

    // 3 when the file at path is a ZEM file, else 0.
    static int32_t IsSupported(const char* path);
    // The frame period 1 / fps of the file; 0.0 when it cannot be opened.
    static double GetFrameRate(const char* path);

    // Opens for reading; the queue and ring are the slot's (not owned).
    // 0 = not a ZEM file, unreadable or without video; 1 = video; 3 = video
    // and sound. A source open before is closed first.
    int32_t Open(const char* path, CQue* frameQue, CRingBuf* pcmRing);
    // Stops playing and the encoder, frees the frame buffers, closes the file.
    void Close();
    // Empties the slot's ring and queue and starts the timed play thread
    // (paced by the speed): into the encoder while one exists, else into
    // the queue in RGB32.
    void StartPlay();
    void StopPlay();
    // Network frame encoder (mode, quality, output height, frames per second
    // limit, 0 = none). Its input is 4:2:0 unless the codec is an RGB one.
    // 1 when it runs, 0 when it could not be set up.
    int32_t StartEncode(int32_t mode, int32_t quality, int32_t outHeight, int32_t rateLimit);
    void StopEncode();

    // Seeks; a playing source is stopped and started again at the new time.
    void SeekTo(double seconds);
    double GetAllSec();
    double GetCurSec();
    // The picture at the current position as RGB32 (the encoder's output
    // size while an encoder exists); 1, or 0 when there is none. 0 while
    // playing: the play thread owns the decoder then.
    int32_t GetVideoFrame32(uint32_t* pixels);
    int32_t GetCurAudioLevel(uint32_t* left, uint32_t* right);
    int32_t IsEndOfFile();
    // 1 once the play thread has put the last of the sound into the ring.
    int32_t IsSoundEnded();

    // The key counter: 0 makes the next packet a key frame.
    void ResetKeyCounter() { m_Enc.ResetKeyCounter(); }
    bool HasEncoder();
    // The encoder's output size, or the source size.
    void GetOutputSize(int32_t* width, int32_t* height);
    uint32_t IsPlaying() const { return m_Playing.load(); }

    // Set by the owner before StartPlay; copied into the reader at start.
    double m_Speed = 1.0;
    // Formats noted at open (read after a successful open, before playing).
    // A ZE-ADPCM track is described as the 16-bit PCM it decodes to; the
    // tag stays the file's.
    WAVEFORMATEX m_AudioFormat{};
    BITMAPINFOHEADER m_VideoFormat{};
    uint32_t m_FileAudioTag = 0;
    uint32_t m_FourCC = 0;

private:
    template <class Source>
    friend bool zemplayer::TryGiveUpSource(void* self);
    void CloseLocked();
    void StopPlayLocked();
    void StartPlayLocked();

    // Guards every member below: each public operation holds it, and the
    // encode thread's give-up takes it with a try-lock (that thread holds
    // it nowhere else). Not recursive: under it the operations
    // call only the *Locked helpers, the file reader and the encoder, none of
    // which calls back into this source on the calling thread.
    std::mutex m_Lock;
    CAviFile m_Avi;
    bool m_Open = false;
    std::atomic<uint32_t> m_Playing{0};
    CQue* m_FrameQue = nullptr;
    CRingBuf* m_PcmRing = nullptr;
    double m_AllSec = 0;
    std::unique_ptr<uint32_t[]> m_FrameBuf;  // a picture for the encoder's scaling
    zemplayer::CSourceEncoder m_Enc;
};
