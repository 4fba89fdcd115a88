#pragma once
// CVideoFile: the player's playback engine. One object opens one movie,
// reports its formats and length, seeks, and while playing delivers
// pictures as tagDrawFrame records into a draw queue and PCM into a sound
// ring. Three back ends hide behind it:
//   0  the ZEM reader CAviFileJava (ZEM and AVI files, local or a peer's),
//   1  a movie handle of CZEMPlayerJNI (any other local movie or sound file),
//   2  a peer's network stream through the remote calls of CFileObj.
//
// Threads: the owner's (open, seek, start, stop, close) and the back end's
// delivery threads (two for back end 1, four for back end 2) which end on
// flags the stopper sets. The frame pool, the draw queue and the rings lock
// themselves; the engine holds no lock of its own.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "Adpcm.h"
#include "AviFileJava.h"
#include "ChangeSignal.h"
#include "DrawFrame.h"
#include "IVideoFile.h"
#include "Que.h"
#include "RingBuf.h"
#include "ZEMPlayerJNI.h"

class CFileObj;

class CVideoFile : public IVideoFile {
public:
    static constexpr int32_t kStreamVideoRingBytes = 0x300000;
    static constexpr int32_t kStreamAudioRingBytes = 882000;
    static constexpr uint32_t kDefaultMicroSecPerFrame = 33366;

    CVideoFile();
    ~CVideoFile() override;
    CVideoFile(const CVideoFile&) = delete;
    CVideoFile& operator=(const CVideoFile&) = delete;

    // 0, or -1 when no back end can open the file (nothing is kept then).
    int Open(CFileObj* file) override;
    // Formats, lengths and flags only: no decoder, no stream encoder, no
    // picture records; a ZEM file reads only its headers.
    int OpenInfo(CFileObj* file);
    void Close();
    // The object's movie type is 1 (ZEM or AVI) or 2 (system decoder).
    static bool IsSupported(CFileObj* file);

    // Starts delivery into both; 1 (back end 0: the reader's result).
    int StartPlay(CQue* drawQue, CRingBuf* soundRing);
    // Stops delivery and waits for the threads.
    void StopPlay();
    void SeekTo(double seconds) override;
    void SeekToKeyFrame(double seconds);
    double GetCurSec() override;
    double GetPlayingSec() override;
    double GetAllSec() override;
    int64_t GetFileSize();
    bool HasAudio();
    bool IsAudioOnly() override;
    int GetAudioChannels();
    int GetAudioBits();
    void SetSpeed(double factor) override;
    // The speed SetSpeed last set (the sound thread samples it per block).
    double GetSpeed() const { return m_Speed.load(); }
    bool IsPlayError();
    // The running delivery has handed the movie's sound over to its very
    // end (always true where the back end cannot tell).
    bool IsSoundDelivered();
    // Waits until IsSoundDelivered or IsPlayError holds (true), or ms pass
    // (false). The back ends' threads announce each step towards either, so
    // the wait ends as soon as the last sound is handed over.
    bool WaitSoundDelivered(uint32_t ms);
    // The running delivery began before the end and has yielded neither a
    // picture nor sound (back ends 1 and 2): a movie that opens but plays
    // nothing (a damaged sample table).
    bool IsPlayingNothing();
    int GetLevels(uint32_t* left, uint32_t* right) override;
    // The current picture as 32-bit pixels: 0 when the file's reader (back
    // ends 0 and 1) wrote none; a peer's picture (back end 2) counts as had.
    int GetVideoFrame32(uint32_t* pixels, int flag);

    int GetBackEnd() override { return static_cast<int>(m_Kind); }
    int32_t GetMicroSecPerFrame() override { return static_cast<int32_t>(m_MicroSecPerFrame); }
    bool IsOpen() const { return m_File != nullptr; }
    // The open file's object (owned by the engine; NULL when closed).
    CFileObj* GetFileObj() const { return m_File.get(); }
    bool HasVideo() const { return m_HasVideo != 0; }
    // Copies of the formats (NULL when none): the format tag holds the value
    // the back end reported with it, the compression field the FourCC.
    const WAVEFORMATEX* GetAudioFormat() const { return m_AudioFormat.get(); }
    const BITMAPINFOHEADER* GetVideoFormat() const { return m_VideoFormat.get(); }
    int32_t GetWidth() const { return m_VideoFormat ? m_VideoFormat->biWidth : 0; }
    int32_t GetHeight() const { return m_VideoFormat ? m_VideoFormat->biHeight : 0; }
    // Back end 2: what the peer's encoder start answered (-1 after OpenInfo).
    int32_t GetEncoderAnswer() const { return m_EncoderAnswer; }

    // The tick clock of back end 2's picture pacing (GetTickCount by
    // default); NULL restores it. Process-wide; set only while nothing plays.
    static void SetTickSourceForTest(uint32_t (*tick)());
    // The sound block size in bytes for a rate and bytes per sample frame.
    static uint32_t SoundBlockBytes(uint32_t rate, uint32_t bytesPerFrame);

private:
    int OpenAny(CFileObj* file, bool info);
    int OpenStream(CFileObj* file, bool info);
    int OpenHandle(CFileObj* file, bool info);
    void AddPoolRecords();
    void DrainPool();
    // A free record sized for the picture; NULL when stop is set first.
    tagDrawFrame* TakeRecord(const std::atomic<uint32_t>& stop);
    void StopThreads();
    // Puts a block of sound into the engine's sound ring, waiting as long as
    // the sound thread is late to empty it; false only when stop is set
    // first. A block given up after a time-out would be a hole in the sound.
    bool HandOverSound(const uint8_t* data, int32_t bytes, const std::atomic<uint32_t>& stop);

    // back end 1
    void HandleVideoThread();
    void HandleAudioThread();
    // back end 2
    void StreamVideoReceiver();
    void StreamVideoDecoder();
    // The pictures ran out: the end of the movie, or a broken stream.
    void FinishStreamPictures();
    // A stream's pictures have reached the movie's length.
    bool PicturesEnded() const;
    // A stream's sound that reaches this close to the length has ended.
    static constexpr double kSoundEndSlackSec = 0.05;
    // How far the sound is fed ahead of the clock, in playing time (the
    // block fetched next comes on top of it): the ZEM reader's lead.
    static constexpr double kSoundLeadSec = CAviFileJava::kSoundLeadSec;
    // A play begun this close to the end may rightly yield nothing.
    static constexpr double kNothingEndMarginSec = 0.5;
    void StreamAudioReceiver();
    void StreamAudioDecoder();
    static uint32_t Tick();
    // Milliseconds of real time the stream's clock has run (never negative).
    double StreamElapsedMs() const;
    // The sound began to play at streamSec (seconds since the stream's
    // start) now: the clock moves so that it reads streamSec.
    void RestartStreamClockAt(double streamSec);

    // Announces the steps WaitSoundDelivered and the sound thread of back
    // end 1 wait for: sound handed over, its end, a play error, a new speed,
    // a stop. Declared first: the reader's threads announce on it.
    CChangeSignal m_Progress;
    // The pool outlives the reader, whose destructor drains it.
    CQue m_FramePool;
    CAviFileJava m_AviFile;
    CZEMPlayerJNI m_PlayerJNI;
    double m_StreamLength = 0;
    std::atomic<double> m_StreamPos{0};
    std::atomic<double> m_StreamClock{0};
    // Tick at which the stream's clock stood at 0: the request, moved to the
    // moment the player took the first sound block when the sound began
    // later than the pictures.
    std::atomic<uint32_t> m_StreamClockStart{0};
    double m_StreamStartSec = 0;  // the position the running stream began at
    // Movie time at which the sound handed to the player so far ends.
    std::atomic<double> m_StreamSoundEnd{0};
    double m_KeptPos = 0;
    uint32_t m_HasVideo = 0;
    uint32_t m_HasAudio = 0;
    uint32_t m_IsZEM = 0;
    std::unique_ptr<WAVEFORMATEX> m_AudioFormat;
    std::unique_ptr<BITMAPINFOHEADER> m_VideoFormat;
    std::atomic<double> m_Speed{1.0};
    std::unique_ptr<CFileObj> m_File;
    uint32_t m_Kind = 0;
    int32_t m_EncoderAnswer = -1;
    // Whether the peer's encoder was asked for ZE-ADPCM sound when the
    // stream opened: the sound threads read and decode in that coding for
    // the stream's whole life, whatever the settings say later.
    bool m_AdpcmTransfer = false;
    int32_t m_Handle = -1;
    uint32_t m_MicroSecPerFrame = kDefaultMicroSecPerFrame;
    bool m_DctReady = false;
    bool m_Pooled = false;
    CAdpcm m_Adpcm;
    std::atomic<uint32_t> m_PlayError{0};
    void SetPlayError()
    {
        m_PlayError = 1;
        m_Progress.Notify();
    }
    std::atomic<bool> m_Yielded{false};  // back ends 1, 2: a picture or sound delivered
    bool m_StartedBeforeEnd = false;
    CQue* m_DrawQue = nullptr;
    CRingBuf* m_SoundRing = nullptr;
    std::atomic<uint32_t> m_VideoRunning{0};
    std::atomic<uint32_t> m_AudioRunning{0};
    std::atomic<uint32_t> m_StreamVideoRunning{0};
    std::atomic<uint32_t> m_StreamAudioRunning{0};
    std::atomic<uint32_t> m_StreamVideoStop{0};
    std::atomic<uint32_t> m_StreamAudioStop{0};
    CRingBuf m_StreamVideoRing;
    CRingBuf m_StreamAudioRing;
    std::atomic<uint32_t> m_StreamDecoderRunning{0};
    std::atomic<uint32_t> m_AudioStarved{0};
    // The peer has nothing more for the stream: the pictures' receiver got
    // no more records, or the sound's last request came back empty. An
    // ended sound is no reason to hold the pictures back.
    std::atomic<uint32_t> m_StreamVideoEnded{0};
    std::atomic<uint32_t> m_StreamAudioEnded{0};
    std::atomic<uint32_t> m_StreamAudioDecoderRunning{0};
    // Back end 1 has no stop request of its own in the handle layer's
    // protocol; this one also frees a thread that waits for a free record.
    std::atomic<uint32_t> m_HandleStop{0};
    std::thread m_Threads[2];
};

// Registers the engine's services with the file layer: a CVideoFile of its
// own for thumbnails, the two movie probes, and the ZEM reader's check of
// unfinished recordings for the folder model. Called by the launch and the
// harness before any file object asks for its movie type.
void RegisterPlayerEngineServices();
