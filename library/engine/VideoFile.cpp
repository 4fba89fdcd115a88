// The playback engine: opening, closing, the queries, and the back ends 0
// (ZEM reader) and 1 (movie handle). Back end 2 is in VideoFileStream.cpp.

#include "VideoFile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

#include "AvfPlay.h"
#include "CFileObj.h"
#include "CQrvFiler.h"
#include "EngineSettings.h"
#include "PlayerServices.h"
#include "Wave.h"
#include "winport.h"

// The engine the player's views and commands drive. Kept here, beside the
// engine, so that a program linking the views without the player's command
// code (Screnvo) does not take in that code's own globals with them.
IVideoFile* g_VideoFile = nullptr;

// The ZEM reader shares this object's frame pool and progress signal, so that it can wake a caller
// in WaitSoundDelivered. The stream rings are allocated here once and serve each stream opened
// later.
CVideoFile::CVideoFile()
{
    m_AviFile.SetFreeFrameQue(&m_FramePool);
    m_AviFile.SetProgressSignal(&m_Progress);
    m_StreamVideoRing.AllocBuf(kStreamVideoRingBytes);
    m_StreamAudioRing.AllocBuf(kStreamAudioRingBytes);
}

// Close joins the delivery threads; destroying a std::thread that is still joinable would end the
// program.
CVideoFile::~CVideoFile() { Close(); }

// One block is 2^(e + 1) sample frames: an exponent of 12 gives 2048 x 4 = 8192 frames, or 32768
// bytes for 16-bit stereo. The exponent must be at least 1 for the shift to be defined.
uint32_t CVideoFile::SoundBlockBytes(uint32_t rate, uint32_t bytesPerFrame)
{
    const int32_t e = CWave::GetFFTFrameSizeInPower(static_cast<int32_t>(rate));
    return (1u << (e - 1)) * 4u * bytesPerFrame;
}

int CVideoFile::Open(CFileObj* file) { return OpenAny(file, false); }

int CVideoFile::OpenInfo(CFileObj* file) { return OpenAny(file, true); }

// Accepts the two movie types that OpenAny can send to the stream back end when the file is
// remote.
bool CVideoFile::IsSupported(CFileObj* file)
{
    if (file == nullptr) return false;
    const int type = file->GetMovieType();
    return type == 1 || type == 2;
}

// m_File marks an open movie and is set last, on success only. A second Open without a Close is
// therefore refused before it touches the running movie's state.
int CVideoFile::OpenAny(CFileObj* file, bool info)
{
    if (file == nullptr || m_File) return -1;
    m_HasVideo = 0;
    m_HasAudio = 0;
    m_IsZEM = 0;
    m_PlayError = 0;
    m_EncoderAnswer = -1;
    m_MicroSecPerFrame = kDefaultMicroSecPerFrame;
    int result = -1;
    // The type counts for remote files only. Type 2 is streamed in every case, type 1 only when
    // the transfer settings ask for it; otherwise it goes through the same reader choice as a
    // local file.
    const int type = file->IsRemote() ? file->GetMovieType() : 0;
    if (file->IsRemote() && (type == 2 || (type == 1 && CurrentTransferSettings().m_TransZEM != 0))) {
        m_Kind = 2;
        result = OpenStream(file, info);
    } else if (CAviFileJava::IsZEMFile(file) != 0) {
        m_Kind = 0;
        const int32_t r = info ? m_AviFile.ReadOpenHeader(file) : m_AviFile.ReadOpen(file);
        if (r == CAviFileJava::kOpenOk) {
            const int32_t us = m_AviFile.GetMicroSecPerFrame();
            m_MicroSecPerFrame = us > 0 ? static_cast<uint32_t>(us) : kDefaultMicroSecPerFrame;
            if (const WAVEFORMATEX* wf = m_AviFile.GetAudioFormat()) {
                m_AudioFormat = std::make_unique<WAVEFORMATEX>(*wf);
                m_HasAudio = 1;
            }
            if (const BITMAPINFOHEADER* bih = m_AviFile.GetVideoFormat()) {
                m_VideoFormat = std::make_unique<BITMAPINFOHEADER>(*bih);
                m_HasVideo = 1;
            }
            m_IsZEM = 1;
            result = 0;
        } else {
            // Close() does nothing while m_File is empty, so a reader that failed to open has to
            // be closed here.
            m_AviFile.Close();
        }
    } else {
        m_Kind = 1;
        result = OpenHandle(file, info);
    }
    // Back end 0 gets no records here; its reader was given the pool itself. An information-only
    // open gets none either, and StartPlay then refuses back ends 1 and 2.
    if (result == 0 && m_Kind != 0 && !info) AddPoolRecords();
    if (result != 0) {
        m_AudioFormat.reset();
        m_VideoFormat.reset();
        return -1;
    }
    // The engine keeps its own copy, as the caller keeps the object it passed in.
    m_File = std::make_unique<CFileObj>(*file);
    return 0;
}

int CVideoFile::OpenHandle(CFileObj* file, bool /*info*/)
{
    const char* path = file->GetRealPath();
    // The value is used as seconds per frame, despite the call's name: 0.04 becomes 40000
    // microseconds. A result that truncates to 0 falls back to the default.
    const auto us = static_cast<uint32_t>(CZEMPlayerJNI::GetFrameRate(path) * 1000 * 1000);
    m_MicroSecPerFrame = us != 0 ? us : kDefaultMicroSecPerFrame;
    int32_t handle = -1;
    // The answer is a set of bits, 1 for pictures and 2 for sound, so 3 means both; anything below
    // 1 is a failed open.
    const int32_t flags = m_PlayerJNI.Open(path, &handle);
    if (flags < 1) return -1;
    m_Handle = handle;
    m_HasVideo = (flags & 1) != 0;
    m_HasAudio = (flags & 2) != 0;
    if (m_HasAudio) {
        auto wf = std::make_unique<WAVEFORMATEX>();
        uint32_t tag = 0;
        if (m_PlayerJNI.GetAudioFormat(handle, wf.get(), &tag) != 0) {
            wf->wFormatTag = static_cast<uint16_t>(tag);
            m_AudioFormat = std::move(wf);
        } else {
            // Sound without a readable format is dropped, so StartPlay starts no sound thread for
            // it.
            m_HasAudio = 0;
        }
    }
    // The picture format is asked for even without pictures, because IsAudioOnly recognises a
    // sound file by the code stored here.
    auto bih = std::make_unique<BITMAPINFOHEADER>();
    uint32_t fourcc = 0;
    if (m_PlayerJNI.GetVideoFormat(handle, bih.get(), &fourcc) != 0) {
        bih->biCompression = fourcc;
        m_VideoFormat = std::move(bih);
    }
    return 0;
}

// The records start without pixels; the thread that takes one from the pool gives it a picture.
// Two records limit how far the producer can run ahead of the draw side.
void CVideoFile::AddPoolRecords()
{
    for (int i = 0; i < 2; ++i) {
        auto* rec = new tagDrawFrame;
        rec->pool = &m_FramePool;
        m_FramePool.SetContent(rec);
    }
    m_Pooled = true;
}

// Frees what lies in the pool at this moment, without waiting. The producer threads must have
// ended and the draw side must have given its records back before this runs.
void CVideoFile::DrainPool()
{
    if (!m_Pooled) return;
    while (auto* rec = static_cast<tagDrawFrame*>(m_FramePool.GetContent(0))) {
        FreeDrawFramePixels(rec);
        delete rec;
    }
    m_Pooled = false;
}

// Waits for a free record in steps of 100 ms, so that a stop is noticed while the draw side holds
// both. Null means a stop or no memory.
tagDrawFrame* CVideoFile::TakeRecord(const std::atomic<uint32_t>& stop)
{
    tagDrawFrame* rec = nullptr;
    while (rec == nullptr) {
        if (stop.load() != 0) return nullptr;
        rec = static_cast<tagDrawFrame*>(m_FramePool.GetContent(100));
    }
    const int32_t w = GetWidth();
    const int32_t h = GetHeight() < 0 ? -GetHeight() : GetHeight();
    // A buffer is reused only if it is the record's own and of the movie's size; pixels borrowed
    // from a reader's record are released first. For 1920 x 1080 the new buffer has 1936 x 1096 =
    // 2121856 words.
    if (rec->cx != w || rec->cy != h || rec->pixels == nullptr || rec->record != nullptr) {
        FreeDrawFramePixels(rec);
        rec->pixels = new (std::nothrow) uint32_t[DrawFrameWords(w, h)];
        // After a failed allocation the size is 0 x 0 and the record returns to the pool, so it is
        // not lost and the next call tries again.
        rec->cx = rec->pixels ? w : 0;
        rec->cy = rec->pixels ? h : 0;
        if (rec->pixels == nullptr) {
            m_FramePool.SetContent(rec);
            return nullptr;
        }
    }
    return rec;
}

bool CVideoFile::HandOverSound(const uint8_t* data, int32_t bytes, const std::atomic<uint32_t>& stop)
{
    // A block the ring can never hold is no wait.
    if (bytes > m_SoundRing->GetFreeSize() + m_SoundRing->GetValidSize()) return false;
    // A full ring holds the sound thread back here; the 100 ms limit lets it look at the stop flag
    // between attempts.
    while (m_SoundRing->Write(data, bytes, 100) == 0) {
        if (stop.load() != 0) return false;
    }
    return true;
}

// The order matters: the threads are joined before the handle they use is closed, and m_File goes
// last because the stream back end still needs it to close the peer's movie.
void CVideoFile::Close()
{
    if (!m_File) return;
    StopPlay();
    switch (m_Kind) {
    case 1:
        // Read while the handle is still open, so that GetCurSec can go on answering with this
        // position after the close.
        m_KeptPos = m_PlayerJNI.GetCurSec(m_Handle);
        m_PlayerJNI.Close(m_Handle);
        m_Handle = -1;
        DrainPool();
        break;
    case 2:
        m_KeptPos = m_StreamPos.load();
        if (m_DctReady) m_PlayerJNI.EndDctDecode();
        m_DctReady = false;
        m_File->RemoteCloseMovie(static_cast<uint32_t>(m_Handle));
        m_Handle = -1;
        DrainPool();
        break;
    default: m_AviFile.Close(); break;
    }
    m_File.reset();
    m_AudioFormat.reset();
    m_VideoFormat.reset();
}

// Returns 1 when delivery has started and 0 when it is refused. Back end 0 runs its own delivery;
// the others get up to two threads here, one for pictures and one for sound.
int CVideoFile::StartPlay(CQue* drawQue, CRingBuf* soundRing)
{
    if (!m_File || drawQue == nullptr || soundRing == nullptr) return 0;
    if (m_Kind == 0) return m_AviFile.StartPlay(drawQue, soundRing);
    // A thread that ended by itself stays joinable until StopPlay joins it, so a finished run
    // needs a StopPlay before the next start.
    if (!m_Pooled || m_Threads[0].joinable() || m_Threads[1].joinable()) return 0;
    m_PlayError = 0;
    m_Yielded = false;
    // A start close to the end may rightly bring nothing; IsPlayingNothing uses this to leave such
    // a run out.
    m_StartedBeforeEnd = GetCurSec() < GetAllSec() - kNothingEndMarginSec;
    if (m_Kind == 1) {
        m_DrawQue = drawQue;
        m_SoundRing = soundRing;
        // The stop flag is cleared and the running flag raised before the thread exists. Raising
        // it afterwards could overwrite the 0 that a quickly ending thread has already stored.
        m_HandleStop = 0;
        m_VideoRunning = 1;
        // The reader must be playing before the sound thread starts, as that thread's loop ends
        // once IsPlaying answers 0.
        m_PlayerJNI.StartPlay(m_Handle);
        m_Threads[0] = std::thread(&CVideoFile::HandleVideoThread, this);
        if (m_HasAudio) {
            m_AudioRunning = 1;
            m_Threads[1] = std::thread(&CVideoFile::HandleAudioThread, this);
        }
        return 1;
    }
    // Puts the peer back at the position this side reports; SeekToKeyFrame moves the peer without
    // changing m_StreamPos.
    m_File->RemoteSeek(static_cast<uint32_t>(m_Handle), m_StreamPos.load());
    m_DrawQue = drawQue;
    m_SoundRing = soundRing;
    m_AudioStarved = 0;
    m_StreamVideoStop = 0;
    m_StreamAudioStop = 0;
    m_File->RemoteStartPlay(static_cast<uint32_t>(m_Handle), m_Speed.load());
    m_StreamClock = 0;
    // The stream's clock and sound end begin at the start position, so that IsSoundDelivered does
    // not judge by the previous run's end.
    m_StreamClockStart = Tick();
    m_StreamStartSec = m_StreamPos.load();
    m_StreamSoundEnd = m_StreamStartSec;
    if (m_HasVideo) {
        m_StreamVideoRunning = 1;
        m_Threads[0] = std::thread(&CVideoFile::StreamVideoReceiver, this);
    }
    if (m_HasAudio) {
        m_StreamAudioRunning = 1;
        m_Threads[1] = std::thread(&CVideoFile::StreamAudioReceiver, this);
    }
    return 1;
}

// The stop flags must be raised before this call, or the joins wait for the threads to end by
// themselves.
void CVideoFile::StopThreads()
{
    for (auto& t : m_Threads) {
        if (t.joinable()) t.join();
    }
}

void CVideoFile::StopPlay()
{
    if (!m_File) return;
    switch (m_Kind) {
    case 0: m_AviFile.StopPlay(); return;
    case 1:
        // The flag is raised before the wake-up and before the reader is stopped, so that a thread
        // woken by either finds it set and leaves its loop.
        m_HandleStop = 1;
        m_Progress.Notify();  // the sound thread may wait for its next block's time
        m_PlayerJNI.StopPlay(m_Handle);
        break;
    default:
        m_StreamVideoStop = 1;
        m_StreamAudioStop = 1;
        // The peer is told to stop only if receivers were started since the last join.
        if (m_Threads[0].joinable() || m_Threads[1].joinable()) m_File->RemoteStopPlay(static_cast<uint32_t>(m_Handle));
        break;
    }
    StopThreads();
}

void CVideoFile::SeekTo(double seconds)
{
    if (!m_File) return;
    if (m_Kind == 0) {
        m_AviFile.SeekTo(seconds);
    } else if (m_Kind == 1) {
        m_PlayerJNI.SeekTo(m_Handle, seconds);
    } else {
        m_File->RemoteSeek(static_cast<uint32_t>(m_Handle), seconds);
        // The new position is recorded at once, so GetCurSec reports it before anything has been
        // received.
        m_StreamPos = seconds;
    }
}

// Only the ZEM reader has a separate key frame seek. The movie handle makes its ordinary seek, and
// the stream moves the peer but leaves m_StreamPos, and with it GetCurSec, where it was.
void CVideoFile::SeekToKeyFrame(double seconds)
{
    if (!m_File) return;
    if (m_Kind == 0) {
        m_AviFile.SeekToKeyFrame(seconds);
    } else if (m_Kind == 1) {
        m_PlayerJNI.SeekTo(m_Handle, seconds);
    } else {
        m_File->RemoteSeek(static_cast<uint32_t>(m_Handle), seconds);
    }
}

// Once closed, back ends 1 and 2 answer with the position Close kept; the ZEM reader is asked
// directly, open or not.
double CVideoFile::GetCurSec()
{
    if (m_Kind == 0) return m_AviFile.GetCurSec();
    if (!m_File) return m_KeptPos;
    return m_Kind == 1 ? m_PlayerJNI.GetCurSec(m_Handle) : m_StreamPos.load();
}

double CVideoFile::GetPlayingSec() { return GetCurSec(); }

double CVideoFile::GetAllSec()
{
    if (!m_File) return 0;
    if (m_Kind == 0) return m_AviFile.GetAllSec();
    return m_Kind == 1 ? m_PlayerJNI.GetAllSec(m_Handle) : m_StreamLength;
}

int64_t CVideoFile::GetFileSize() { return m_File ? m_File->GetSize() : 0; }

bool CVideoFile::HasAudio()
{
    if (m_Kind == 0) return m_File && m_AviFile.GetAudioStreamNo() >= 0;
    return m_HasAudio != 0;
}

// The picture code "----" stands in the format when the movie handle has no pictures to show.
bool CVideoFile::IsAudioOnly()
{
    return m_File && m_Kind == 1 && m_VideoFormat && std::memcmp(&m_VideoFormat->biCompression, "----", 4) == 0;
}

int CVideoFile::GetAudioChannels()
{
    // The movie handle is asked directly, as HandleAudioThread does, so both go by the same
    // figure.
    if (m_File && m_Kind == 1) return m_PlayerJNI.GetAudioChannels(m_Handle);
    return m_AudioFormat ? m_AudioFormat->nChannels : 0;
}

int CVideoFile::GetAudioBits()
{
    if (m_File && m_Kind == 1) return m_PlayerJNI.GetAudioBits(m_Handle);
    return m_AudioFormat ? m_AudioFormat->wBitsPerSample : 0;
}

// The speed goes to each back end, whichever is open, so a value set before Open holds for the
// next movie too.
void CVideoFile::SetSpeed(double factor)
{
    m_AviFile.m_Speed = factor;
    m_Speed = factor;
    m_PlayerJNI.m_Speed = factor;
    g_AVFPlaySpeed = factor;
    m_Progress.Notify();  // a sound thread waiting for the clock goes by the new speed
}

bool CVideoFile::IsPlayError()
{
    if (m_Kind == 0) return m_AviFile.HasReadError() != 0;
    return m_PlayError.load() != 0;
}

// Each back end has its own sign that the sound is finished: the reader's chunk position, the end
// of the sound thread, or the received sound reaching the movie's length within a small slack. A
// stream without sound, decoder or known length counts as delivered, since there is nothing to
// wait for.
bool CVideoFile::IsSoundDelivered()
{
    if (m_Kind == 0) return m_AviFile.GetCurAudioChunk() >= m_AviFile.GetChunkCount();
    // The sound thread of back end 1 ends once it has handed over the last
    // block (or when there is no sound to hand over).
    if (m_Kind == 1) return m_AudioRunning.load() == 0;
    if (m_Kind == 2 && m_HasAudio && m_StreamAudioDecoderRunning.load() != 0 && m_StreamLength > 0)
        return m_StreamAudioEnded.load() != 0 || m_StreamSoundEnd.load() >= m_StreamLength - kSoundEndSlackSec;
    return true;
}

// True also on a play error, so a caller does not sit out the full time after one; false only when
// the time is up.
bool CVideoFile::WaitSoundDelivered(uint32_t ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // The ticket is taken before the test. A notification that arrives between the test and
        // the wait then still ends the wait.
        const uint64_t ticket = m_Progress.Ticket();
        if (IsSoundDelivered() || IsPlayError()) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        m_Progress.WaitAfter(ticket, static_cast<uint32_t>(left.count()));
    }
}

// True while a run that had something left to play has yielded neither picture nor sound. Back end
// 0 is left out because it does not set m_Yielded here.
bool CVideoFile::IsPlayingNothing() { return m_File && m_Kind != 0 && m_StartedBeforeEnd && !m_Yielded.load(); }

int CVideoFile::GetLevels(uint32_t* left, uint32_t* right)
{
    if (!m_File) return 0;
    if (m_Kind == 0) return m_AviFile.GetCurAudioLevel(left, right);
    if (m_Kind == 1) return m_PlayerJNI.GetCurAudioLevel(m_Handle, left, right);
    return m_File->RemoteGetLevels(static_cast<uint32_t>(m_Handle), left, right);
}

// The caller's buffer must hold a whole picture of the open movie. `flag` has a meaning for back
// end 0 only.
int CVideoFile::GetVideoFrame32(uint32_t* pixels, int flag)
{
    if (!m_File || pixels == nullptr) return 0;
    if (m_Kind == 0) return m_AviFile.GetVideoFrame32(pixels, flag);
    if (m_Kind == 1) return m_PlayerJNI.GetVideoFrame32(m_Handle, pixels) == 1 ? 1 : 0;
    if (m_Kind == 2) {
        m_File->RemoteGetImage(static_cast<uint32_t>(m_Handle), pixels, static_cast<uint32_t>(GetWidth()),
                               static_cast<uint32_t>(GetHeight()));
    }
    return 1;
}

// ---- back end 1 ----

void CVideoFile::HandleVideoThread()
{
    // The height is negative for a top-down picture, so its size is taken without the sign. Below,
    // the wait for a returned record paces this thread to the draw side.
    const int32_t w = GetWidth();
    const int32_t h = GetHeight() < 0 ? -GetHeight() : GetHeight();
    while (m_HandleStop.load() == 0) {
        auto* rec = static_cast<tagDrawFrame*>(m_FramePool.GetContent(100));
        if (rec == nullptr) continue;
        // The record the reader converted the picture into goes on itself
        // (a 4K picture is 33 MB to copy); the one this record carried goes
        // back to the reader's records for a later picture.
        FreeDrawFramePixels(rec);
        tagVideoQUE* q = m_PlayerJNI.TakeVideoRecord(m_Handle);
        if (q == nullptr) {
            // An empty record goes back to the pool before the loop ends, so that DrainPool finds
            // and frees it.
            m_FramePool.SetContent(rec);
            break;
        }
        // Counted in 64 bits with negative sides taken as 0, so that no picture size can overflow
        // the product or turn it negative.
        const int64_t bytes = int64_t(std::max(q->cx, 0)) * std::max(q->cy, 0) * 4;
        rec->time = q->time;
        if (q->cx == w && q->cy == h && bytes > 0 && videoque_detail::Room(q) >= static_cast<size_t>(bytes)) {
            rec->record = q;
            rec->pixels = reinterpret_cast<uint32_t*>(q->Pixels());
            rec->cx = w;
            rec->cy = h;
        } else {
            // A picture of another size than the movie's: copied into a
            // record of the movie's size, as far as it fits.
            rec->pixels = new (std::nothrow) uint32_t[DrawFrameWords(w, h)];
            // The padding decides what still fits: a 640 x 480 movie has 656 x 496 x 4 = 1301504
            // bytes, enough for a 640 x 488 picture (1249280) but not for 720 x 480 (1382400),
            // which ends the delivery.
            const bool fits = rec->pixels && bytes <= static_cast<int64_t>(DrawFrameWords(w, h)) * 4;
            if (fits) std::memcpy(rec->pixels, q->Pixels(), static_cast<size_t>(bytes));
            FreeVideoQue(q);
            rec->cx = rec->pixels ? w : 0;
            rec->cy = rec->pixels ? h : 0;
            if (!fits) {
                m_FramePool.SetContent(rec);
                break;
            }
        }
        m_Yielded = true;
        m_DrawQue->SetContent(rec);
    }
    SetPlayError();
    m_VideoRunning = 0;
}

void CVideoFile::HandleAudioThread()
{
    const uint32_t channels = static_cast<uint32_t>(m_PlayerJNI.GetAudioChannels(m_Handle));
    const uint32_t bits = static_cast<uint32_t>(m_PlayerJNI.GetAudioBits(m_Handle));
    const uint32_t rate = m_AudioFormat ? m_AudioFormat->nSamplesPerSec : 0;
    const uint32_t frameBytes = channels * bits / 8;
    // Without a usable format no block size can be worked out. The thread reports itself ended, so
    // that a caller waiting for the sound is released.
    if (frameBytes == 0 || rate == 0) {
        m_AudioRunning = 0;
        m_Progress.Notify();
        return;
    }
    const uint32_t block = SoundBlockBytes(rate, frameBytes);
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[block]);
    const uint32_t start = GetTickCount();
    double delivered = 0;
    // The sound stays kSoundLeadSec of playing time ahead of the clock *after*
    // the next block is fetched, not before: a block is 0.19 s at 44.1 kHz, so
    // a lead of 0.2 s counted before it left the output a few milliseconds
    // (less than one device period) each time it waited, and a late wake-up
    // or a slow step of the sound thread played as a gap.
    const double blockSec = static_cast<double>(block) / frameBytes / rate;
    while (buf && m_HandleStop.load() == 0 && m_PlayerJNI.IsPlaying(m_Handle) != 0) {
        // With a lead of 0.2 s, a block of 0.19 s and 1 s gone at speed 2, the limit is 1.2 x 2 +
        // 0.19 = 2.59 s of sound. If 2.7 s were delivered, the wait is 0.11 / 2 = 0.055 s.
        const double ahead = ((GetTickCount() - start) / 1000.0 + kSoundLeadSec) * m_Speed.load() + blockSec;
        if (delivered > ahead) {
            // Until the clock is due for the next block, or a stop.
            const uint64_t ticket = m_Progress.Ticket();
            // Looked at again after taking the ticket: a stop notified just before it would not
            // end the wait below.
            if (m_HandleStop.load() != 0) break;
            // The lower bound of 0.01 avoids a division by zero at speed 0, and rounding up keeps
            // a wait below one millisecond from becoming 0 and spinning.
            const double waitSec = (delivered - ahead) / std::max(m_Speed.load(), 0.01);
            m_Progress.WaitAfter(ticket, static_cast<uint32_t>(std::ceil(waitSec * 1000)));
            continue;
        }
        const int32_t got = m_PlayerJNI.GetAudio(m_Handle, buf.get(), static_cast<int32_t>(block));
        if (got < 0) {
            // After the whole sound was taken the wait for more is no
            // error: the pictures may still play on behind it (a machine
            // too slow for them).
            if (m_PlayerJNI.IsSoundEnded(m_Handle) == 0) SetPlayError();
            break;
        }
        if (got > 0) m_Yielded = true;
        if (!HandOverSound(buf.get(), got, m_HandleStop)) break;
        // Counted in seconds of the movie's sound, and only once the ring has taken the block.
        delivered += static_cast<double>(got) / frameBytes / rate;
    }
    // Cleared before the notification, so that a woken WaitSoundDelivered finds the sound
    // finished.
    m_AudioRunning = 0;
    m_Progress.Notify();
}

// ---- the file layer's services ----

namespace {

// Gives the file layer an engine of its own, apart from g_VideoFile, so that making a thumbnail
// does not need the playing movie's engine. Each Open needs a Close before the next one.
class ThumbEngine : public IThumbVideoEngine {
public:
    int Open(CFileObj* file) override { return m_Engine.Open(file); }
    int GetWidth() override { return m_Engine.GetWidth(); }
    int GetHeight() override { return m_Engine.GetHeight(); }
    double GetAllSec() override { return m_Engine.GetAllSec(); }
    void SeekTo(double seconds) override { m_Engine.SeekTo(seconds); }
    void SeekToKeyFrame(double seconds) override { m_Engine.SeekToKeyFrame(seconds); }
    int GetVideoFrame32(uint32_t* pixels, int produce) override { return m_Engine.GetVideoFrame32(pixels, produce); }
    void Close() override { m_Engine.Close(); }

private:
    CVideoFile m_Engine;
};

int IsZEMFileProbe(CFileObj* file) { return CAviFileJava::IsZEMFile(file); }
int IsSupportedProbe(const char* path) { return CZEMPlayerJNI::IsSupported(path); }

// The library offers a repaired copy of a recording whose writer never
// finished it: the headers say so without reading the index.
int NeedsRepairProbe(CFileObj* file)
{
    // A local reader leaves the engines alone. A file whose headers cannot be read counts as
    // needing no repair.
    CAviFileJava reader;
    const int abnormal = reader.ReadOpenHeader(file) == 0 ? reader.IsAbnormal() : 0;
    reader.Close();
    return abnormal;
}

}  // namespace

void RegisterPlayerEngineServices()
{
    // Static, because the file layer is given its address and uses it long after this function
    // returns. The one engine holds one open file at a time.
    static ThumbEngine engine;
    tagPlayerServices services;
    services.thumbEngine = &engine;
    services.isZEMFile = IsZEMFileProbe;
    services.isSupported = IsSupportedProbe;
    SetPlayerServices(services);
    CQrvFiler::SetRepairProbe(NeedsRepairProbe);
}
