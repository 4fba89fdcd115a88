// The player's additions to the platform reader and writer (AvfPlay.h),
// kept on the reader handle as its extension.

#include "AvfPlay.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "AvfInternal.h"
#include "BmpUtil.h"
#include "ExitSignal.h"
#include "Que.h"
#include "RingBuf.h"
#include "ThreadJoin.h"
#include "VideoQue.h"
#include "Wave.h"
#include "winport.h"

std::atomic<double> g_AVFPlaySpeed{1.0};

namespace {

// Extra time each picture takes to decode (tests: a machine too slow for the
// movie).
std::atomic<int32_t> g_PictureDelayMs{0};

constexpr int32_t kAudioBufferBytes = 192000;
constexpr int32_t kFramesQueued = 3;
// Pictures the paced play thread decodes ahead of its clock.
constexpr size_t kPicturesAhead = 3;
// Sample frames a level is taken over (an AAC frame).
constexpr int32_t kLevelFrames = 1024;
// A picture goes out this long before its time on the play clock.
constexpr double kEarlySec = 0.03;
// A picture this far behind the play clock (in media time) is late; late
// pictures are dropped, except every kShowLateEvery-th one, so that a
// machine too slow for the movie still shows it moving.
constexpr double kLateSec = 0.06;
constexpr int32_t kShowLateEvery = 4;
// Longest time after a start in which late pictures are still all queued
// while the picture decoder fills its threads (a start from a key frame
// long before the start time takes a while).
constexpr auto kCatchUp = std::chrono::milliseconds(500);
// Sound decoded ahead of its reader, in playing time: more than a device's
// period plus the longest step of the decoder on a busy machine, so that a
// late wake-up of this thread or a picture slow to decode never starves the
// output. (About two FFT frames, 0.19 s, left it short of its next block.)
constexpr double kSoundAheadSec = 1.0;
// The sound thread's waits on the ring give way to a stop within this.
constexpr int32_t kSoundWaitSliceMs = 20;
// Longest wait for room in the caller's ring before a piece of sound is
// dropped; the wait gives way to a stop at once.
constexpr auto kRingWait = std::chrono::milliseconds(100000);

struct CropRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// Opaque black outside the rectangle, which is clipped to the picture.
void ApplyCrop(uint32_t* px, int32_t w, int32_t h, const CropRect& c)
{
    constexpr uint32_t kBlack = 0xFF000000u;
    const int32_t l = std::clamp(c.left, 0, w);
    const int32_t r = std::clamp(c.right + 1, l, w);  // exclusive
    const int32_t t = std::clamp(c.top, 0, h);
    const int32_t b = std::clamp(c.bottom + 1, t, h);
    for (int32_t y = 0; y < h; ++y) {
        uint32_t* row = px + static_cast<int64_t>(y) * w;
        if (y < t || y >= b) {
            std::fill(row, row + w, kBlack);
            continue;
        }
        std::fill(row, row + l, kBlack);
        std::fill(row + r, row + w, kBlack);
    }
}

int64_t Yv12Bytes(int32_t w, int32_t h)
{
    return static_cast<int64_t>(w) * h + 2 * static_cast<int64_t>(w / 2) * (h / 2);
}

// The play thread's records are freed by their consumers, so none can be
// reused; with the allocator's defaults each 8 MB record of a 1080p RGB32
// picture comes as fresh pages (mapped, or trimmed off and faulted in again)
// and faulting them in costs more than decoding and converting the picture.
// Memory freed in the process is kept for the next records instead: records
// up to 32 MB come from the heap, and up to 64 MB of free heap stays mapped.
// Process-wide, set once by the first play; the converter never plays.
void KeepRecordMemory()
{
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
    });
}

void FreeQueuedRecords(CQue* q)
{
    while (q->GetContentNum() > 0) {
        void* item = q->GetContent(0);
        if (!item) break;
        FreeVideoQue(static_cast<tagVideoQUE*>(item));
    }
}

class PlayReader final : public avf::ReaderExtension {
public:
    explicit PlayReader(tagAVFReadObj* h) : m_Reader(h)
    {
        uint32_t w = 0;
        uint32_t hh = 0;
        m_HasVideo = AVF_GetVideoParam(h, nullptr, &w, &hh, &m_Fps) == 0;
        m_Width = static_cast<int32_t>(w);
        m_Height = static_cast<int32_t>(hh);
        uint32_t rate = 0;
        uint32_t channels = 0;
        m_HasAudio = AVF_GetAudioParam(h, &rate, &channels, nullptr) == 0;
        m_Rate = static_cast<int32_t>(rate);
        m_Channels = static_cast<int32_t>(channels);
        m_Duration = AVF_GetAllSec(h);
    }
    ~PlayReader() override
    {
        std::lock_guard<std::mutex> play(m_PlayLock);
        StopLocked(false);
        std::lock_guard<std::mutex> lock(m_Lock);
        CloseGrab();
    }
    PlayReader(const PlayReader&) = delete;
    PlayReader& operator=(const PlayReader&) = delete;

    int32_t SetOutSize(int32_t w, int32_t h, double fps);
    int32_t SetOutBuffer(const uint32_t* pixels);
    void SetCrop(bool on, const CropRect& r)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_CropOn = on;
        m_Crop = r;
    }
    bool ShowsPictures() const { return m_HasVideo || m_StillOn.load(); }
    bool SoundEnded() const { return m_SoundEnded.load(); }

    int32_t Start(CQue* queue, CRingBuf* ring, bool pacing, bool yv12);
    void Stop()
    {
        std::lock_guard<std::mutex> play(m_PlayLock);
        StopLocked(true);
    }
    // skip (may be empty): whether the decoded picture at a media time is
    // dropped unconverted; -2 for such a picture (its time in *time).
    int32_t ReadNextVideo(uint8_t* pixels, double* time, const std::function<bool(double)>& skip = {});
    int32_t GetVideoFrame(uint32_t* pixels);
    int32_t GetAudioLevel(int32_t* left, int32_t* right);

private:
    // With m_PlayLock held. rewind: the next start goes on from the current
    // time.
    void StopLocked(bool rewind);
    static void* ThreadMain(void* self);
    static void* SoundThreadMain(void* self);
    // Pictures on the play clock, and sound into the ring: two threads, so
    // that a picture slow to decode never holds the sound up.
    void Run();
    void RunSound();
    double ClockSec(std::chrono::steady_clock::time_point start) const;
    bool WriteRing(const uint8_t* data, int32_t len);

    tagAVFReadObj* const m_Reader;
    // Fixed at open.
    bool m_HasVideo = false;
    bool m_HasAudio = false;
    int32_t m_Rate = 0;
    int32_t m_Channels = 0;
    double m_Duration = 0;

    // The reader lock: guards the members below up to the thread's, and the
    // reader's decoders while the play thread reads a picture. Not
    // recursive: nothing called under it (the reader's functions, which
    // never call back into this extension) takes it again, and StopLocked,
    // which takes it, is never called with it held.
    std::mutex m_Lock;
    int32_t m_Width = 0;  // the pictures' size and rate (the still's once set)
    int32_t m_Height = 0;
    double m_Fps = 0;
    std::vector<uint32_t> m_Still;  // empty for movies
    std::atomic<bool> m_StillOn{false};
    bool m_CropOn = false;
    CropRect m_Crop;
    std::vector<uint32_t> m_Cache;  // the last picture AVF_GetVideoFrame decoded
    double m_CacheSec = -1;         // its current video time; < 0 none
    // AVF_GetVideoFrame's reader of its own, kept while nothing plays: the
    // next picture (a paused seek, a step) decodes on from where it stands,
    // or from the key frame a seek finds, without opening the file and its
    // decoder again; NULL none.
    tagAVFReadObj* m_Grab = nullptr;
    void CloseGrab()
    {
        if (m_Grab) AVF_ReadClose(m_Grab);
        m_Grab = nullptr;
    }
    // The stopped play thread's picture decoder becomes the grab's: a new
    // one (its threads, a pool of pictures and tables allocated and cleared
    // afresh) made the first paused seek after a stop cost two or three
    // times the later ones. Under m_Lock, the play thread gone.
    void KeepPictureDecoder()
    {
        if (!m_HasVideo || m_StillOn.load()) return;
        CloseGrab();
        tagAVFReadObj* grab = avf::CloneReader(m_Reader);
        // Nothing opened (no sound rate, no picture mode): the play
        // thread's picture track comes instead.
        if (!avf::OpenDecoders(grab, 0, 1, 16, 255) || !avf::MovePictureTrack(m_Reader, grab)) {
            AVF_ReadClose(grab);
            return;
        }
        m_Grab = grab;
        m_CacheSec = -1;
    }
    std::vector<uint8_t> m_Yv12a;  // the decoder's 4:2:0 before repacking

    // Start and stop are serialized by m_PlayLock; what they set up is fixed
    // while the thread runs, and the thread alone uses it then.
    std::mutex m_PlayLock;
    bool m_Started = false;
    std::atomic<bool> m_Running{false};
    std::atomic<bool> m_StopReq{false};
    // Set once the last sound of the source is in the ring (or there is
    // none): a reader of the ring may then take what is left, however short.
    std::atomic<bool> m_SoundEnded{false};
    CExitSignal m_Ended;
    CExitSignal m_SoundDone;
    bool m_SoundThread = false;  // a sound thread runs beside the picture thread
    // The threads themselves, joined by the stop after their last touch.
    HANDLE m_PlayHandle = nullptr;
    HANDLE m_SoundHandle = nullptr;
    CQue* m_Queue = nullptr;
    CRingBuf* m_Ring = nullptr;
    bool m_Pacing = false;
    bool m_Yv12 = false;
};

PlayReader* Play(tagAVFReadObj* h) { return dynamic_cast<PlayReader*>(avf::GetExtension(h)); }

int32_t PlayReader::SetOutSize(int32_t w, int32_t h, double fps)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_HasVideo || m_Running.load() || w < 2 || h < 2 || w > 16384 || h > 16384 || !(fps > 0) || fps > 1000)
        return -1;
    m_Width = w;
    m_Height = h;
    m_Fps = fps;
    m_Still.clear();
    m_StillOn.store(false);
    m_CacheSec = -1;
    return 0;
}

int32_t PlayReader::SetOutBuffer(const uint32_t* pixels)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_HasVideo || m_Running.load() || !pixels || m_Width <= 0 || m_Height <= 0) return -1;
    m_Still.assign(pixels, pixels + static_cast<int64_t>(m_Width) * m_Height);
    m_StillOn.store(true);
    return 0;
}

double PlayReader::ClockSec(std::chrono::steady_clock::time_point start) const
{
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return std::floor(ms * g_AVFPlaySpeed.load()) / 1000.0;
}

bool PlayReader::WriteRing(const uint8_t* data, int32_t len)
{
    const auto deadline = std::chrono::steady_clock::now() + kRingWait;
    while (!m_StopReq.load()) {
        if (m_Ring->Write(data, len, 10)) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
    }
    return false;
}

int32_t PlayReader::Start(CQue* queue, CRingBuf* ring, bool pacing, bool yv12)
{
    std::lock_guard<std::mutex> play(m_PlayLock);
    StopLocked(true);
    KeepRecordMemory();
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        const bool decodePictures = queue && m_HasVideo;
        // The play thread's decoders take the processors: no second set
        // waits beside them.
        CloseGrab();
        avf::OpenDecoders(m_Reader, ring && m_HasAudio ? m_Rate : 0, std::max(m_Channels, 1), 16,
                          decodePictures ? (yv12 ? 3 : 0) : 255);
        m_Queue = queue;
        m_Ring = ring;
        m_Pacing = pacing;
        m_Yv12 = yv12;
    }
    m_StopReq.store(false);
    m_SoundEnded.store(false);
    m_Ended.Clear();
    m_SoundDone.Clear();
    m_Running.store(true);
    m_SoundThread = ring && m_HasAudio;
    if (m_SoundThread && !(m_SoundHandle = CreateJoinableThread(&PlayReader::SoundThreadMain, this)))
        m_SoundThread = false;
    if ((ring && m_HasAudio && !m_SoundThread) ||
        !(m_PlayHandle = CreateJoinableThread(&PlayReader::ThreadMain, this))) {
        if (m_SoundThread) {
            m_StopReq.store(true);
            m_SoundDone.Wait();
            JoinThreadLogged(&m_SoundHandle, 5000, "movie sound");
            m_SoundThread = false;
        }
        m_Running.store(false);
        std::lock_guard<std::mutex> lock(m_Lock);
        avf::CloseDecoders(m_Reader);
        m_Queue = nullptr;
        m_Ring = nullptr;
        avf::SetLastError("cannot start the play thread");
        return 0;
    }
    m_Started = true;
    return 1;
}

void PlayReader::StopLocked(bool rewind)
{
    if (!m_Started) return;
    m_StopReq.store(true);
    m_Ended.Wait();
    if (m_SoundThread) m_SoundDone.Wait();
    JoinThreadLogged(&m_PlayHandle, 5000, "movie pictures");
    JoinThreadLogged(&m_SoundHandle, 5000, "movie sound");
    m_SoundThread = false;
    m_Started = false;
    m_Running.store(false);
    m_SoundEnded.store(false);
    std::lock_guard<std::mutex> lock(m_Lock);
    KeepPictureDecoder();
    avf::CloseDecoders(m_Reader);
    if (m_Queue) FreeQueuedRecords(m_Queue);
    // Records kept for the next pictures: a stopped player holds none.
    TrimVideoQueCache();
    m_Queue = nullptr;
    m_Ring = nullptr;
    if (rewind) AVF_ReadSeek(m_Reader, ShowsPictures() ? AVF_GetCurVideoSec(m_Reader) : AVF_GetCurAudioSec(m_Reader));
}

void* PlayReader::ThreadMain(void* self)
{
    static_cast<PlayReader*>(self)->Run();
    return nullptr;
}

void* PlayReader::SoundThreadMain(void* self)
{
    static_cast<PlayReader*>(self)->RunSound();
    return nullptr;
}

// The sound decoder and the picture decoder keep state of their own in the
// reader (tracks, converters), so this thread decodes sound while the other
// one decodes a picture.
void PlayReader::RunSound()
{
    tagAVFReadObj* h = m_Reader;
    const int32_t frameBytes = std::max(m_Channels, 1) * 2;
    const double bytesPerSec = static_cast<double>(m_Rate) * frameBytes;
    std::vector<uint8_t> audio(kAudioBufferBytes);
    while (!m_StopReq.load()) {
        // kSoundAheadSec of playing time decoded ahead (more at the fast
        // speeds), as far as the ring holds it.
        const double lead = kSoundAheadSec * std::max(1.0, g_AVFPlaySpeed.load()) * bytesPerSec;
        const int32_t ahead = std::max(frameBytes, static_cast<int32_t>(std::min(lead, 1e9)));
        const int32_t valid = m_Ring->GetValidSize();
        const int32_t free = m_Ring->GetFreeSize();
        const int32_t cap = std::min(kAudioBufferBytes, free - free % frameBytes);
        if (valid >= ahead || cap <= 0) {
            // Woken by the reader's next take; the slice bounds how late a
            // stop or a new speed is seen.
            const int32_t room = valid + free;
            m_Ring->WaitValid([&](int32_t v) { return v < ahead && room - v >= frameBytes; }, kSoundWaitSliceMs);
            continue;
        }
        double t = 0;
        const int32_t n = avf::DecodeSound(h, audio.data(), cap, &t);
        if (n < 0) {
            // The end of the track (or sound that cannot be decoded on).
            avf::SetAudioSec(h, m_Duration);
            m_SoundEnded.store(true);
            break;
        }
        if (n > 0 && WriteRing(audio.data(), n)) avf::SetAudioSec(h, t);
    }
    m_SoundDone.Set();  // last touch: Stop may go on at once
}

void PlayReader::Run()
{
    tagAVFReadObj* h = m_Reader;
    if (!m_SoundThread) m_SoundEnded.store(true);
    bool picturesLeft = m_Queue && ShowsPictures();
    int32_t w = 0;
    int32_t hh = 0;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        w = m_Width;
        hh = m_Height;
    }
    // A 4:2:0 record gets the room of its layout only (the freed records
    // of that size are reused for the next ones).
    const auto recordBytes = static_cast<size_t>(m_Yv12 ? Yv12Bytes(w, hh) : static_cast<int64_t>(w) * hh * 4);
    const double startSec = AVF_GetCurVideoSec(h);
    const auto startTick = std::chrono::steady_clock::now();
    // Pictures decoded ahead of the clock, oldest first: a picture that
    // takes longer than its time on screen to decode (a busy machine, a
    // large key frame) is made up for by those decoded before it.
    std::deque<tagVideoQUE*> ahead;
    const size_t aheadMax = m_Pacing ? kPicturesAhead : 1;
    int32_t lateCount = 0;  // late pictures since the last one shown late
    // Until a picture has come on time once (the decoder has filled its
    // threads after the start), late pictures are queued to catch up.
    bool caughtUp = false;
    bool shownOne = false;  // the picture at the start time is never dropped

    auto queueRecord = [&](tagVideoQUE* rec) {
        const double t = rec->time;  // once queued, the record is the consumer's
        m_Queue->SetContent(rec);
        avf::SetVideoSec(h, t);
    };

    while (!m_StopReq.load() && (picturesLeft || !ahead.empty())) {
        bool worked = false;
        if (!ahead.empty() && m_Queue->GetContentNum() < kFramesQueued &&
            (!m_Pacing || ClockSec(startTick) + kEarlySec > ahead.front()->time - startSec)) {
            queueRecord(ahead.front());
            ahead.pop_front();
            worked = true;
        }
        if (picturesLeft && ahead.size() < aheadMax) {
            if (const int32_t delay = g_PictureDelayMs.load(); delay > 0) Sleep(static_cast<uint32_t>(delay));
            tagVideoQUE* rec = AllocVideoQue(w, hh, recordBytes);
            // Decided once the picture is decoded and before it is
            // converted: a late picture's conversion would only make the
            // next one later still.
            auto drop = [&](double t) {
                const double rel = t - startSec;
                const double now = m_Pacing ? ClockSec(startTick) : 0;
                // Late counts in real time: at a high speed a few
                // milliseconds are many pictures' worth.
                const double lateSec = kLateSec * std::max(1.0, g_AVFPlaySpeed.load());
                const bool late = now > rel + lateSec;
                caughtUp = caughtUp || !late || (shownOne && std::chrono::steady_clock::now() - startTick > kCatchUp);
                // Late on a machine too slow for the movie: dropped (the
                // time stays the last picture's, so a new start shows the
                // picture after it).
                if (m_Pacing && caughtUp && late && ++lateCount < kShowLateEvery) return true;
                shownOne = true;
                if (lateCount >= kShowLateEvery) lateCount = 0;
                return false;
            };
            double t = 0;
            const int32_t n = rec ? ReadNextVideo(rec->Pixels(), &t, drop) : -1;
            if (n < 0) {
                FreeVideoQue(rec);
                if (n == -1) picturesLeft = false;
            } else {
                rec->size = n;
                rec->time = t;
                ahead.push_back(rec);
            }
            worked = true;
        }
        // An idle pass sleeps in both modes: a free-running thread whose
        // queue is full would otherwise spin on a core.
        if (!worked) Sleep(1);
    }
    // The end of the pictures once the last one is queued.
    if (!picturesLeft && ahead.empty()) avf::SetVideoSec(h, m_Duration);
    for (tagVideoQUE* rec : ahead) FreeVideoQue(rec);
    m_Ended.Set();  // last touch: Stop may go on at once
}

int32_t PlayReader::ReadNextVideo(uint8_t* pixels, double* time, const std::function<bool(double)>& skip)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const int32_t w = m_Width;
    const int32_t h = m_Height;
    if (m_StillOn.load()) {
        const double t = AVF_GetCurVideoSec(m_Reader) + 1.0 / m_Fps;
        // The still lasts as long as the sound.
        if (t > m_Duration + 1e-9) return -1;
        *time = t;
        if (skip && skip(t)) return -2;
        if (m_Yv12) {
            CBmpUtil::RGBtoYV12(m_Still.data(), w, h, pixels, 0);
            return static_cast<int32_t>(Yv12Bytes(w, h));
        }
        std::memcpy(pixels, m_Still.data(), m_Still.size() * 4);
        return w * h * 4;
    }
    if (!m_HasVideo) return -1;
    if (m_Yv12) {
        m_Yv12a.resize(static_cast<size_t>(AvfFrameBytes(3, w, h)));
        const int32_t got = avf::DecodePicture(m_Reader, m_Yv12a.data(), time, skip);
        if (got == 0) return -1;
        if (got == 2) return -2;
        const int64_t lumaBytes = static_cast<int64_t>(w) * h;
        uint8_t* cb = pixels + lumaBytes;
        uint8_t* cr = cb + static_cast<int64_t>(w / 2) * (h / 2);
        CBmpUtil::YV12AtoYV12(m_Yv12a.data(), pixels, cb, cr, w, h, w, h, 0);
        return static_cast<int32_t>(Yv12Bytes(w, h));
    }
    const int32_t got = avf::DecodePicture(m_Reader, pixels, time, skip);
    if (got == 0) return -1;
    if (got == 2) return -2;
    if (m_CropOn) ApplyCrop(reinterpret_cast<uint32_t*>(pixels), w, h, m_Crop);
    return w * h * 4;
}

int32_t PlayReader::GetVideoFrame(uint32_t* pixels)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const size_t count = static_cast<size_t>(m_Width) * m_Height;
    if (m_StillOn.load()) {
        std::memcpy(pixels, m_Still.data(), count * 4);
        return 1;
    }
    if (!m_HasVideo) return 0;
    const double now = AVF_GetCurVideoSec(m_Reader);
    if (m_CacheSec < 0 || m_CacheSec != now) {
        // A reader of its own: the playing one is not disturbed.
        m_CacheSec = -1;
        m_Cache.resize(count);
        if (!m_Grab) {
            m_Grab = avf::CloneReader(m_Reader);
            AVF_ReadSeek(m_Grab, now);
            if (!avf::OpenDecoders(m_Grab, 0, 1, 16, 0)) {
                CloseGrab();
                return 0;
            }
        }
        // Only the pictures that lead to this one are decoded.
        double end = 0;
        const bool ok = avf::DecodePictureAt(m_Grab, now, reinterpret_cast<uint8_t*>(m_Cache.data()), &end) != 0;
        // Beside a play thread single pictures are rare: their decoder is
        // not kept.
        if (!ok || m_Running.load()) CloseGrab();
        if (!ok) return 0;
        m_CacheSec = now;
    }
    std::memcpy(pixels, m_Cache.data(), count * 4);
    if (m_CropOn) ApplyCrop(pixels, m_Width, m_Height, m_Crop);
    return 1;
}

int32_t PlayReader::GetAudioLevel(int32_t* left, int32_t* right)
{
    if (left) *left = 0;
    if (right) *right = 0;
    if (!m_HasAudio) return 0;
    tagAVFReadObj* grab = avf::CloneReader(m_Reader);
    AVF_ReadSeek(grab, AVF_GetCurSec(m_Reader));
    // At least one codec frame's worth of samples: the first piece after
    // the time may be a sliver of a frame.
    const int32_t channels = std::clamp(m_Channels, 1, 2);
    const int32_t want = kLevelFrames * channels * 2;
    std::vector<uint8_t> buf(kAudioBufferBytes);
    int32_t n = 0;
    if (avf::OpenDecoders(grab, m_Rate, channels, 16, 255)) {
        double t = 0;
        while (n < want) {
            const int32_t got = avf::DecodeSound(grab, buf.data() + n, kAudioBufferBytes - n, &t);
            if (got <= 0) break;
            n += got;
        }
    }
    AVF_ReadClose(grab);
    int32_t peak[2] = {0, 0};
    for (int32_t i = 0; i + 1 < n; i += 2) {
        int16_t s = 0;
        std::memcpy(&s, &buf[static_cast<size_t>(i)], 2);
        const int32_t level = (std::abs(static_cast<int32_t>(s)) * 100) >> 15;
        int32_t& p = peak[(i / 2) % channels];
        p = std::max(p, level);
    }
    if (channels == 1) peak[1] = peak[0];
    if (left) *left = peak[0];
    if (right) *right = peak[1];
    return 1;
}

}  // namespace

namespace {
tagAVFReadObj* WithPlayer(tagAVFReadObj* h)
{
    if (!h) return nullptr;
    avf::SetExtension(h, std::make_unique<PlayReader>(h));
    return h;
}
}  // namespace

tagAVFReadObj* AVF_ReadOpenPlay(const char* path) { return WithPlayer(AVF_ReadOpen(path)); }

tagAVFReadObj* AVF_ReadOpenPlay(const char* path, int32_t rotationMode)
{
    return WithPlayer(AVF_ReadOpen(path, rotationMode));
}

int32_t AVF_SetOutSize(tagAVFReadObj* h, int32_t width, int32_t height, double fps)
{
    PlayReader* p = Play(h);
    return p ? p->SetOutSize(width, height, fps) : -1;
}

int32_t AVF_SetOutBuffer(tagAVFReadObj* h, const uint32_t* pixels)
{
    PlayReader* p = Play(h);
    return p ? p->SetOutBuffer(pixels) : -1;
}

void AVF_SetCropRect(tagAVFReadObj* h, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    if (PlayReader* p = Play(h)) p->SetCrop(true, CropRect{left, top, right, bottom});
}

void AVF_ClearCropRect(tagAVFReadObj* h)
{
    if (PlayReader* p = Play(h)) p->SetCrop(false, CropRect{});
}

double AVF_GetCurVideoSec(tagAVFReadObj* h)
{
    double sec = 0;
    AVF_GetDecodeStat(h, nullptr, nullptr, &sec, nullptr);
    return sec;
}

int32_t AVF_IsSoundEnded(tagAVFReadObj* h)
{
    PlayReader* p = Play(h);
    return !p || p->SoundEnded() ? 1 : 0;
}

double AVF_GetCurAudioSec(tagAVFReadObj* h)
{
    double sec = 0;
    AVF_GetDecodeStat(h, nullptr, nullptr, nullptr, &sec);
    return sec;
}

double AVF_GetCurSec(tagAVFReadObj* h)
{
    const PlayReader* p = Play(h);
    const bool pictures = p ? p->ShowsPictures() : AVF_GetVideoParam(h, nullptr, nullptr, nullptr, nullptr) == 0;
    return pictures ? AVF_GetCurVideoSec(h) : AVF_GetCurAudioSec(h);
}

int32_t AVF_StartDecodePlay(tagAVFReadObj* h, CQue* queue, CRingBuf* ring, int32_t pacing, int32_t yv12)
{
    PlayReader* p = Play(h);
    if (!p) {
        avf::SetLastError("not a reader opened for playing");
        return 0;
    }
    return p->Start(queue, ring, pacing != 0, yv12 == 1);
}

void AVF_SetPictureDelayForTest(int32_t ms) { g_PictureDelayMs.store(std::max(ms, 0)); }

void AVF_StopPlay(tagAVFReadObj* h)
{
    if (PlayReader* p = Play(h)) p->Stop();
}

int32_t AVFP_ReadNextVideo(tagAVFReadObj* h, uint8_t* pixels, double* time)
{
    PlayReader* p = Play(h);
    if (!p || !pixels || !time) return -1;
    return p->ReadNextVideo(pixels, time);
}

int32_t AVF_GetVideoFrame(tagAVFReadObj* h, uint32_t* pixels)
{
    PlayReader* p = Play(h);
    return p && pixels ? p->GetVideoFrame(pixels) : 0;
}

int32_t AVF_GetCurAudioLevel(tagAVFReadObj* h, int32_t* left, int32_t* right)
{
    PlayReader* p = Play(h);
    return p ? p->GetAudioLevel(left, right) : 0;
}

tagAVFWriteObj* AVF_WriteOpenPlay(const char* path, uint8_t video, int32_t width, int32_t height, int32_t quality,
                                  int32_t bitrate, int32_t keyint, uint8_t audio, int32_t rate, int32_t channels,
                                  int32_t abitrate, double fps, const AvfPlayWriteSettings& settings)
{
    tagAVFWriteObj* w = avf::WriteOpen(path, video, width, height, quality, bitrate, keyint, audio, rate, channels,
                                       abitrate, fps, settings.hwEncode != 0);
    const char* note = avf::WriterEncoderNote(w);
    if (*note) {
        if (settings.log)
            settings.log(settings.logContext, note);
        else
            std::fprintf(stderr, "%s\n", note);
    }
    return w;
}

const char* AVF_GetVideoEncoderName(tagAVFWriteObj* h) { return avf::WriterEncoderName(h); }
