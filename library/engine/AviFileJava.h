#pragma once
// CAviFileJava: the player's reader of ZEM movies. Every byte goes through a
// CFileObj, so a movie in a peer's library plays exactly like a local one
// (each read is one remote request there). It loads only the header lists
// and the index chunks, reads each frame with one positioned read under
// the file mutex, keeps one frame read ahead, and plays with two threads
// (video paced on the tick clock, audio into a sound ring).
//
// Threads: the owner's (open, seek, single pictures, start and stop), the
// video thread, the audio thread and the short read-ahead threads. Only the
// video thread (or the owner while stopped) touches the decoder, the frame
// buffer and the work buffer; the read-ahead thread writes only the second
// buffer and the prefetch fields, handed over by joining the thread. Every
// thread is joined by the call that ends it (StopPlay, the next read-ahead
// or the close), so none outlives the object.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Adpcm.h"
#include "AviFile.h"
#include "ChangeSignal.h"
#include "DrawFrame.h"
#include "RiffSource.h"
#include "ZEMPlayerJNI.h"
#include "winport.h"

class CFileObj;
class CQue;
class CRingBuf;

class CAviFileJava {
public:
    CAviFileJava();
    ~CAviFileJava();
    CAviFileJava(const CAviFileJava&) = delete;
    CAviFileJava& operator=(const CAviFileJava&) = delete;

    // How far the sound is fed ahead of the picture's clock, in playing
    // time, by this reader and by the movie handles' back end alike. The
    // output plays what it is given in order, so the lead costs the picture
    // no offset; it is what covers a feeding thread, or the sound thread,
    // that a busy desktop (a build beside: many short processes, disk and
    // memory traffic) keeps from running. The sound server starts a stream
    // only once it holds its 0.2 s, which the lead pays first: with 0.45 s
    // a stall of a little over 0.2 s was a gap (the MP4 at speed 2, load
    // 45 on 8 cores). A second, as a player that decodes ahead on a thread
    // of its own keeps.
    static constexpr double kSoundLeadSec = 1.0;

    // Open codes.
    static constexpr int32_t kOpenOk = 0;
    static constexpr int32_t kOpenNoFile = -1;
    static constexpr int32_t kOpenBadFile = -2;  // no RIFF AVI, bad avih/strh size, no index
    static constexpr int32_t kOpenNoAvih = -3;
    static constexpr int32_t kOpenBadVideo = -5;  // a ZEM picture size the container refuses
    static constexpr int32_t kOpenBadIndex = -6;  // index chunks unreadable or beyond the file

    // Header record as CAviFile::GetAviInfo fills it; NULL unless the file
    // is a RIFF AVI with 1 or 2 streams and their headers. Caller deletes.
    static tagAviInfo* GetAviInfo(CFileObj* file);
    // 1 when the file's video FourCC is one of "ZEM0" to "ZEM8".
    static int32_t IsZEMFile(CFileObj* file);

    // The free-frame queue, set by the owner before opening; ReadOpen puts
    // two empty records into it, Close drains and frees them.
    void SetFreeFrameQue(CQue* que) { m_FreeQue = que; }

    // Full open for playback (a copy of file is made and opened); closes
    // what was open first. kOpen* codes.
    int32_t ReadOpen(CFileObj* file);
    // Headers only: stream numbers, formats, frame period, damaged flag.
    int32_t ReadOpenHeader(CFileObj* file);
    void Close();

    // 1 when the length is 0 s or the writer's unfinished-file mark is set.
    int32_t IsAbnormal();
    double GetAllSec();
    // The current frame's time truncated to whole milliseconds.
    double GetCurSec();
    void SeekTo(double seconds);
    void SeekToKeyFrame(double seconds);
    // Decodes the current frame into pixels ((width + 16) x (height + 16)
    // words); output 0 advances the decoder without a picture (pixels may
    // serve it as scratch). 1 with a new picture, 0 without (an empty frame
    // in sequence, or a failure, which sets the read error).
    int32_t GetVideoFrame32(uint32_t* pixels, int32_t output);
    // Starts the video and audio threads; 1 when both run.
    int32_t StartPlay(CQue* drawQue, CRingBuf* soundRing);
    // Stops both threads and places the position on the current frame.
    void StopPlay();
    // Peak levels of the current audio chunk in percent; 1, or 0 when the
    // chunk cannot be had.
    int32_t GetCurAudioLevel(uint32_t* left, uint32_t* right);

    // ---- read-only state for the engine and tests ----
    int32_t GetWidth() const { return m_Bih ? m_Bih->biWidth : 0; }
    int32_t GetHeight() const { return m_Bih ? m_Bih->biHeight : 0; }
    uint32_t GetFourCC() const { return m_Bih ? m_Bih->biCompression : 0; }
    // The picture format as in the file; NULL without pictures.
    const BITMAPINFOHEADER* GetVideoFormat() const { return m_Bih; }
    int32_t GetFrameCount() const { return m_FrameNum[0]; }
    int32_t GetChunkCount() const { return m_FrameNum[1]; }
    int32_t GetCurFrame() const { return m_CurFrame; }
    int32_t GetCurAudioChunk() const { return m_CurAudioChunk; }
    int32_t GetMicroSecPerFrame() const { return m_MicroSecPerFrame; }
    int32_t GetVideoStreamNo() const { return m_VideoStream; }
    int32_t GetAudioStreamNo() const { return m_AudioStream; }
    // The audio format as delivered (ZE-ADPCM reported as 16-bit); NULL
    // without audio.
    const WAVEFORMATEX* GetAudioFormat() const { return reinterpret_cast<const WAVEFORMATEX*>(m_AudioFormat.get()); }
    uint32_t IsOpenDML() const { return m_OpenDML; }
    uint32_t HasReadError() const { return m_ReadError.load(); }
    // Notified when the sound delivered moves on or a read error comes (the
    // engine waits on it for the end of the sound); NULL for none. Set while
    // nothing plays.
    void SetProgressSignal(CChangeSignal* signal) { m_Progress = signal; }
    std::atomic<double> m_Speed{1.0};

    // ---- pacing, replaceable for tests ----
    // The tick clock both threads read (GetTickCount by default); NULL
    // restores it. Process-wide; set only while no reader plays.
    static void SetTickSourceForTest(uint32_t (*tick)());
    // State of the video thread between passes.
    struct VideoRun {
        uint32_t startTick = 0;
        uint32_t lastTick = 0;
        int32_t startFrame = 0;
        int32_t advanced = 0;
        int32_t sinceJump = 1000;
        int32_t skips = 0;
        int32_t skipFlag = 0;
        double speed = 1.0;
    };
    // What one pass did (tests read it).
    struct VideoPassResult {
        int32_t frame = -1;  // the frame decoded, -1 none
        bool shown = false;
        bool jumped = false;
        uint32_t sleepMs = 0;
    };
    // The start of a run at the current frame, as the video thread begins.
    VideoRun BeginVideoRun();
    // One pass of the video thread at the clock's now; the thread sleeps
    // the returned time between passes.
    VideoPassResult VideoPass(VideoRun& run);
    // The latest key frame after index and not after target; -1 when the
    // scan meets the end of the index or 9999 frames without a key frame
    // beyond target.
    int32_t GetNextBestKeyFrameNo(int32_t index, int32_t target);

private:
    struct Buf {
        std::unique_ptr<uint8_t[]> p;
        uint32_t n = 0;
        bool Alloc(uint64_t bytes);
    };
    class FileSource;

    int32_t Open(CFileObj* file, bool headerOnly);
    int32_t ParseFile(bool pastMovi);
    int32_t LoadStdIndexes(int32_t stream);
    int32_t SetupBuffers();
    void ReleaseAll();
    int32_t GetIndexNum(int32_t stream);
    int32_t GetDataIndex(int32_t stream, int32_t index, int64_t* position, uint32_t* sizeWord);
    int32_t GetFileData(int64_t position, uint32_t size, uint8_t* buffer);
    int32_t GetIndexPos(int32_t stream, double seconds, int32_t keyMode, double* startSec);
    void SeekCommon(double seconds, int32_t keyMode);
    // Reads frame n into the frame buffer (or takes it from the read-ahead);
    // false sets the read error.
    bool FetchFrame(int32_t n, uint32_t* sizeWord, bool* fromPrefetch);
    bool ReadFrame(int32_t n, Buf& into, uint32_t* sizeWord);
    int32_t DecodeData(const uint8_t* data, uint32_t len, int32_t key, uint32_t* pixels, int32_t output);
    void StartPrefetch(int32_t n);
    void WaitPrefetch();
    static void* PrefetchEntry(void* param);
    // A free record resized to the picture; NULL when stopFlag (if given)
    // is set while waiting, or without a free-frame queue.
    tagDrawFrame* TakeFreeRecord(const std::atomic<uint32_t>* stopFlag);
    void DrainQue(CQue* que);
    static void* VideoEntry(void* param);
    static void* AudioEntry(void* param);
    void VideoThreadFunc();
    void AudioThreadFunc();
    static uint32_t Tick();

    HANDLE m_FileMutex = nullptr;
    CZEMPlayerJNI m_Decoder;
    CAdpcm m_Adpcm;  // the audio thread's; GetCurAudioLevel's while stopped
    std::unique_ptr<CFileObj> m_File;
    std::unique_ptr<FileSource> m_Source;
    // Written by the playing threads, read by the owner's GetCurSec.
    std::atomic<int32_t> m_CurFrame{0};
    std::atomic<int32_t> m_CurAudioChunk{0};
    double m_PlayStartSec = 0;  // where StartPlay began, for the audio thread
    uint32_t m_Open = 0;
    int32_t m_FrameNum[2] = {0, 0};
    int32_t m_IndexNum[2] = {-1, -1};
    zemriff::StdIndexTable m_StdIndex[2];
    zemriff::Idx1Table m_Idx1Table[2];
    const uint8_t* m_SuperIndex[2] = {nullptr, nullptr};
    tagAviItem* m_Root = nullptr;
    std::unique_ptr<uint8_t[]> m_AudioFormat;  // at least 40 bytes
    BITMAPINFOHEADER* m_Bih = nullptr;         // in the tree
    int32_t m_MicroSecPerFrame = 0;
    int32_t m_VideoStream = -1;
    int32_t m_AudioStream = -1;
    std::atomic<uint32_t> m_ReadError{0};
    CChangeSignal* m_Progress = nullptr;
    void SetReadError()
    {
        m_ReadError.store(1);
        if (m_Progress) m_Progress->Notify();
    }
    std::atomic<double> m_CurTime{0.0};
    uint32_t m_Damaged = 0;
    uint32_t m_OpenDML = 0;
    tagAviItem* m_Idx1 = nullptr;
    tagAviItem* m_Movi = nullptr;
    int64_t m_Idx1Base = 8;
    int32_t m_StreamCount = 0;
    CQue* m_FreeQue = nullptr;
    std::atomic<uint32_t> m_AudioStop{0};
    std::atomic<uint32_t> m_VideoStop{0};
    uint32_t m_Playing = 0;
    // The play threads (joinable; NULL when not running), joined by StopPlay.
    HANDLE m_AudioThread = nullptr;
    HANDLE m_VideoThread = nullptr;
    int32_t m_LastDecoded = -1;
    // The picture a jump decoded (a paused seek replays its key frame's
    // group), kept while no other frame is decoded: the same picture asked
    // for again (the seek's start and its end name one time) is not
    // replayed. m_StillNo is its frame, -1 when none.
    std::vector<uint32_t> m_StillPixels;
    int32_t m_StillNo = -1;
    uint32_t m_PrefetchOn = 0;
    // The read-ahead thread (joinable; NULL when none): started and joined
    // by the video thread, or by the owner while stopped.
    HANDLE m_PrefetchThread = nullptr;
    int32_t m_PrefetchTarget = -1;
    int32_t m_Prefetched = -1;
    Buf m_FrameBuf;
    Buf m_SecondBuf;
    Buf m_WorkBuf;
    CQue* m_DrawQue = nullptr;
    CRingBuf* m_SoundRing = nullptr;
    uint32_t m_PrefetchSize = 0;
    bool m_Dct = false;
    bool m_DctInit = false;
    tagDrawFrame* m_Records[2] = {nullptr, nullptr};
};
