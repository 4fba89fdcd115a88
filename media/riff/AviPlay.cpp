// Decode and play threads of CAviFile: one background thread per reader that
// turns the movie into tagVideoQUE frames in a CQue and PCM in a CRingBuf.
//
// The decode thread delivers as fast as the consumer takes (converters and
// encoders); the play thread delivers on a 1 ms clock (timed playback).
// Both own m_VideoPlayIndexNo and m_AudioPlayIndexNo while they run.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "AviFile.h"
#include "AviFileDetail.h"
#include "AviPlayDetail.h"
#include "AviThreadDetail.h"
#include "VideoQue.h"

using namespace zemriff::detail;

namespace zemplay {

namespace {
// A chunk larger than this is taken as damage, not sound.
constexpr uint32_t kMaxSoundChunk = 64u << 20;
}  // namespace

namespace {
// The play thread's clock factor: a speed that is not a positive number
// plays in real time.
double PlaySpeedOf(double speed) { return std::isfinite(speed) && speed > 0 ? std::min(speed, 64.0) : 1.0; }
}  // namespace

void PlayAdvance(PlayPos& p, int64_t f, int32_t s0, int64_t usPerFrame, int32_t frameCount, const NextKeyFn& nextKey)
{
    const int64_t lag = f - p.shown;
    if (lag * usPerFrame < 200000) {
        ++p.index;
        ++p.shown;
    } else if (p.noKeyAhead) {
        p.index = static_cast<int32_t>(std::min<int64_t>(p.index + lag, frameCount));
        p.shown = f;
    } else {
        const int64_t target64 = f + s0;
        const int32_t target = static_cast<int32_t>(std::min<int64_t>(target64, 0x7ffffffe));
        const int32_t k = nextKey(target);
        if (k != target) {
            if (int64_t(k) - target >= lag) {
                ++p.index;
                ++p.shown;
            } else {
                p.shown += int64_t(k) - p.index;
                p.index = k;
            }
            p.noKeyAhead = false;
        } else {
            ++p.index;
            ++p.shown;
            p.noKeyAhead = true;
        }
    }
    if (p.index > frameCount) p.index = frameCount;
}

bool FollowUpDrop(int64_t lag, int32_t dropRun, bool lastDropped)
{
    return (lag >= 6 && dropRun < 2) || (lag >= 3 && lag < 6 && !lastDropped);
}

bool FollowUpAdvance(FollowPos& p, int64_t lateUs, int64_t target, int32_t frameCount,
                     const std::function<int32_t(int32_t, int32_t)>& bestKey)
{
    int64_t step = 1;
    bool jumped = false;
    int32_t k = -1;
    if (lateUs >= 200000 && p.sinceJump >= 15)
        k = bestKey(p.index, static_cast<int32_t>(std::clamp<int64_t>(target, -1, 0x7ffffffe)));
    if (k < 0) {
        ++p.index;
        ++p.sinceJump;
    } else {
        step = int64_t(k) - p.index;
        p.index = k;
        p.sinceJump = 0;
        p.dropRun = 10;
        jumped = true;
    }
    p.shown += step;
    if (p.index > frameCount) p.index = frameCount;
    return jumped;
}

SoundSource::SoundSource(CAviFile& file) : m_File(file)
{
    const uint8_t* fmt = file.m_WaveFormatEx;
    if (!fmt || file.m_AudioStrNo < 0 || file.m_WaveFormatExLen < 16) return;
    const uint16_t tag = Get16(fmt);
    m_Channels = Get16(fmt + 2);
    m_Rate = static_cast<int32_t>(std::min<uint32_t>(Get32(fmt + 4), 0x7fffffff));
    m_Bits = Get16(fmt + 14);
    m_Adpcm = tag == 0xFFFE && file.m_WaveFormatExLen >= 40 && CAviFile::IsSameGUID(fmt + 24, kZemAdpcmGuid);
    if (m_Adpcm || m_Bits == 4) m_Bits = 16;
    m_Valid = (m_Channels == 1 || m_Channels == 2) && m_Rate > 0 && m_Rate <= 768000 &&
              (m_Bits == 8 || m_Bits == 16 || m_Bits == 24 || m_Bits == 32);
}

bool SoundSource::Read(int32_t index, std::vector<uint8_t>& pcm)
{
    pcm.clear();
    int64_t pos = 0;
    uint32_t word = 0;
    if (!m_Valid || !m_File.GetDataIndex(m_File.m_AudioStrNo, index, &pos, &word)) return false;
    const uint32_t size = word & 0x7fffffffu;
    if (size > kMaxSoundChunk) return false;
    std::vector<uint8_t>& raw = m_Adpcm ? m_Chunk : pcm;
    raw.resize(size);
    if (size > 0 && !m_File.GetFileData(pos, size, raw.data())) {
        raw.clear();
        return false;
    }
    if (m_Adpcm) {
        const int64_t out = (static_cast<int64_t>(size) - 4 * m_Channels) * 4;
        if (out > 0) {
            pcm.resize(static_cast<size_t>(out));
            m_Coder.Decode(raw.data(), static_cast<int>(size), m_Channels, pcm.data());
        }
    }
    // Only whole sample frames go on.
    pcm.resize(pcm.size() - pcm.size() % static_cast<size_t>(FrameBytes()));
    return true;
}

SoundConverter::~SoundConverter()
{
    if (m_Filter) m_Wave.DelFilter(m_Filter);
    if (m_Convert) m_Wave.DelConvert(m_Convert);
}

bool SoundConverter::Setup(int32_t srcCh, int32_t srcRate, int32_t srcBits, int32_t outCh, int32_t outRate,
                           int32_t outBits)
{
    if (srcBits == 4) srcBits = 16;
    if (srcCh == outCh && srcRate == outRate && srcBits == outBits) return true;
    if ((outBits != 8 && outBits != 16 && outBits != 24 && outBits != 32) || outRate > 768000) return false;
    m_Convert = m_Wave.SetConvert(srcCh, srcRate, srcBits, outCh, outRate, outBits);
    if (!m_Convert) return false;
    if (outRate < srcRate) {
        m_Filter = m_Wave.SetFilter(srcCh, srcRate, srcBits, outRate * 0.5, -1.0, 20);
        if (!m_Filter) return false;
    }
    m_SrcFrame = srcCh * srcBits / 8;
    m_OutFrame = outCh * outBits / 8;
    return true;
}

void SoundConverter::Run(std::vector<uint8_t>& pcm, std::vector<uint8_t>& out)
{
    out.clear();
    if (!m_Convert) {
        out.swap(pcm);
        return;
    }
    if (pcm.empty()) return;
    if (m_Filter) m_Wave.Filter(m_Filter, pcm.data(), pcm.data(), static_cast<int32_t>(pcm.size()));
    // The converter writes floor((n - position) / step) + 2 frames at most;
    // the buffer is sized from the chunk, so no chunk can overflow it.
    const double frames = static_cast<double>(pcm.size() / static_cast<size_t>(m_SrcFrame));
    const double most = (frames + 2.0 + std::fabs(m_Convert->position)) / m_Convert->step + 4.0;
    out.resize(static_cast<size_t>(most) * static_cast<size_t>(m_OutFrame));
    const int32_t n = m_Wave.Convert(m_Convert, pcm.data(), out.data(), static_cast<int32_t>(pcm.size()));
    out.resize(static_cast<size_t>(std::max(n, 0)));
}

bool WriteRingAll(CRingBuf* ring, const uint8_t* data, size_t bytes, const std::atomic<uint32_t>& stop)
{
    while (bytes > 0) {
        if (stop.load()) return false;
        const int32_t free = ring->GetFreeSize();
        const int32_t capacity = free + ring->GetValidSize();
        if (capacity <= 0) return false;  // a ring without storage never takes anything
        size_t piece;
        int32_t timeout;
        if (free > 0) {
            piece = std::min<size_t>(bytes, static_cast<size_t>(free));
            timeout = 0;
        } else {
            // Full: wait for room for a part of the ring, never for more
            // than it can hold.
            piece = std::min<size_t>(bytes, static_cast<size_t>(std::max(capacity / 4, 1)));
            timeout = 10;
        }
        if (ring->Write(data, static_cast<int32_t>(piece), timeout)) {
            data += piece;
            bytes -= piece;
        }
    }
    return true;
}

}  // namespace zemplay

using namespace zemplay;

// ---------------------------------------------------------------------------
// Start and stop

int32_t CAviFile::StartPlay(CQue* frameQue, CRingBuf* pcmRing, int32_t timed, int32_t outputMode, int32_t outRate,
                            int32_t outCh, int32_t outBits, int32_t audioDelayOn, double audioDelaySec)
{
    if (!m_FileOpen || m_WriteOpen) return 0;
    // The clip form hands a running thread over to the new queue and ring;
    // otherwise there is one thread per object, and a running one is
    // stopped first.
    if (m_ClipForm && m_ThreadBusy.load()) {
        HandOver(frameQue, pcmRing);
        return 1;
    }
    if (m_ThreadBusy.load()) StopPlay();
    StopWorkerThreads();  // joins a thread that reached the end on its own
    SetOutputMode(outputMode);
    m_SetAudioDelay = audioDelayOn ? 1 : 0;
    m_AudioDelaySec = std::isfinite(audioDelaySec) ? audioDelaySec : 0.0;
    if (m_ClipForm) m_AudioDelaySec = SaneAudioDelay(audioDelaySec);
    m_DecodePause = 0;
    m_DecodePauseReq = 0;
    m_OutFreq = m_OutCh = m_OutBits = 0;
    if (m_StreamNum == 2 && m_AudioStrNo >= 0 && m_WaveFormatEx) {
        SoundSource src(*this);
        m_OutFreq = outRate < 0 ? src.Rate() : outRate;
        m_OutCh = outCh < 0 ? src.Channels() : outCh;
        m_OutBits = outBits < 0 ? src.Bits() : outBits;
    }
    m_PlayVideoQue = frameQue;
    m_PlayAudioRingBuf = pcmRing;
    m_StopReq = 0;
    m_DecodeEndOfFileVideo = 0;
    m_DecodeEndOfFileAudio = 0;
    m_ThreadBusy = 1;
    m_WorkerThread[0] = zemriff::detail::StartThread(timed ? "play" : "decode",
                                                     timed ? PlayThreadEntry : DecodeThreadEntry, this);
    if (m_WorkerThread[0]) return 1;
    // Nothing runs: a consumer that asks sees the end, not a wait.
    m_ThreadBusy = 0;
    m_PlayVideoQue = nullptr;
    m_PlayAudioRingBuf = nullptr;
    m_DecodeEndOfFileVideo = 1;
    m_DecodeEndOfFileAudio = 1;
    return 0;
}

void CAviFile::StopWorkerThreads()
{
    if (!m_WorkerThread[0] && !m_WorkerThread[1]) return;
    // Whichever kind runs (play or decode thread, or the follow-up player's
    // two) sees its own flag; a follow-up thread held for an update wakes.
    m_StopReq = 1;
    {
        std::lock_guard<std::mutex> lock(m_FollowUpLock);
        m_StopReq1 = 1;
        m_StopReq2 = 1;
    }
    m_FollowUpWake.notify_all();
    for (HANDLE& thread : m_WorkerThread) zemriff::detail::JoinThread(&thread);
    m_StopReq = 0;
    m_StopReq1 = 0;
    m_StopReq2 = 0;
}

void CAviFile::StopPlay()
{
    StopWorkerThreads();
    if (!m_FileOpen || m_WriteOpen) return;
    // The sound is placed at the time of the frame reached; the frame index
    // itself is kept, because that time is cut to milliseconds (it can fall
    // in the frame before) and a stop at the end has no frame at its time.
    const int32_t reached = m_VideoPlayIndexNo;
    SeekTo(GetCurSec());
    m_VideoPlayIndexNo = reached;
}

int32_t CAviFile::IsDecodeEndOfFile()
{
    return (!m_PlayVideoQue || m_DecodeEndOfFileVideo.load()) && (!m_PlayAudioRingBuf || m_DecodeEndOfFileAudio.load())
               ? 1
               : 0;
}

int64_t CAviFile::DecodeLeadInBytes(double d, double t, int32_t rate, int32_t channels, int32_t bits)
{
    if (!(d > 0) || !(t - d < 0) || rate <= 0 || channels <= 0 || bits <= 0) return 0;
    const int64_t ms = static_cast<int64_t>((d - t) * 1000.0);
    return ms * rate / 1000 * channels * (bits / 8);
}

int32_t CAviFile::ApplyAudioDelay()
{
    if (!m_SetAudioDelay || m_AudioStrNo < 0 || m_StreamNum != 2) return 0;
    const double d = m_AudioDelaySec;
    // t is clip time; the sound is placed in file time (s + ...).
    const double t = GetCurSec();
    const double s = m_StartSec;
    if (d > 0 && t - d < 0) {
        // After the lead-in the sound starts at the clip start.
        m_AudioPlayIndexNo = 0;
        m_AudioSeekOffset = 0;
        if (s > 0) {
            double start = 0;
            m_AudioPlayIndexNo = GetIndexPos(m_AudioStrNo, s, 0, &start);
            m_AudioSeekOffset = m_AudioPlayIndexNo >= 0 ? s - start : 0;
        }
        return static_cast<int32_t>(std::min((d - t) * 1000.0, 2.0e9));
    }
    if (t - d != t) {
        double start = 0;
        m_AudioPlayIndexNo = GetIndexPos(m_AudioStrNo, s + t - d, 0, &start);
        m_AudioSeekOffset = m_AudioPlayIndexNo >= 0 ? s + t - d - start : 0;
    }
    return 0;
}

void* CAviFile::DecodeThreadEntry(void* param)
{
    auto* self = static_cast<CAviFile*>(param);
    timeBeginPeriod(1);
    self->DecodeThread();
    timeEndPeriod(1);
    self->m_StopReq = 0;
    self->m_ThreadBusy = 0;  // last touch of the object
    return nullptr;
}

void* CAviFile::PlayThreadEntry(void* param)
{
    auto* self = static_cast<CAviFile*>(param);
    timeBeginPeriod(1);
    self->PlayThread();
    timeEndPeriod(1);
    self->m_StopReq = 0;
    self->m_ThreadBusy = 0;
    return nullptr;
}

void CAviFile::FrameRecordSize(int32_t* cx, int32_t* cy, size_t* bytes) const
{
    int32_t w = m_FrameWidth, h = m_FrameHeight;
    size_t need = static_cast<size_t>(w) * h * 4;
    if (m_ClipForm && (m_OutputMode == 0 || m_OutputMode == 3) && (m_Trimming || m_VideoRotation)) {
        // The rotated size, and a crop that is not capped at it.
        if (m_VideoRotation == 90 || m_VideoRotation == 270) std::swap(w, h);
        if (m_Trimming) {
            w = static_cast<int32_t>(int64_t(m_TrimmingEndPoint[0]) - m_TrimmingStartPoint[0] + 1);
            h = static_cast<int32_t>(int64_t(m_TrimmingEndPoint[1]) - m_TrimmingStartPoint[1] + 1);
        }
        *cx = w;
        *cy = h;
        *bytes = std::max<size_t>(static_cast<size_t>(w) * h * 4, 64);
        return;
    }
    if (m_Trimming) {
        const int64_t cw = std::min<int64_t>(int64_t(m_TrimmingEndPoint[0]) - m_TrimmingStartPoint[0] + 1, w);
        const int64_t ch = std::min<int64_t>(int64_t(m_TrimmingEndPoint[1]) - m_TrimmingStartPoint[1] + 1, h);
        w = static_cast<int32_t>(std::max<int64_t>(cw, 0));
        h = static_cast<int32_t>(std::max<int64_t>(ch, 0));
        // Planar crops round up to even sizes of at least 2 x 2.
        need = std::max<size_t>(static_cast<size_t>(std::max(w, 2) + 1) * (std::max(h, 2) + 1) * 4, 64);
    }
    *cx = w;
    *cy = h;
    *bytes = std::max<size_t>(need, 64);
}

// ---------------------------------------------------------------------------
// Decode thread

void CAviFile::DecodeThread()
{
    CRingBuf* ring = m_PlayAudioRingBuf;
    CQue* que = m_PlayVideoQue;
    SoundSource src(*this);
    SoundConverter conv;
    bool sound = ring && m_StreamNum == 2 && src.Valid() && m_OutFreq >= 1;
    if (sound && !conv.Setup(src.Channels(), src.Rate(), src.Bits(), m_OutCh, m_OutFreq, m_OutBits)) sound = false;
    // A ring that can get no sound is at its end from the start, and so is
    // the video of a sound-only run.
    if (ring && !sound) m_DecodeEndOfFileAudio = 1;
    if (m_OutputMode == 255) m_DecodeEndOfFileVideo = 1;
    const int64_t target = DecodeRingTarget(
        sound ? static_cast<int64_t>(double(src.Rate()) * src.Channels() * src.Bits() / 8 * 0.5) : 128);
    const int32_t outFrame = sound ? (conv.Passthrough() ? src.FrameBytes() : m_OutCh * m_OutBits / 8) : 0;
    const int32_t outBits = sound ? (conv.Passthrough() ? src.Bits() : m_OutBits) : 0;

    // Lead-in: the sound starts with silence in the output format for the
    // time it is held back, so that it stays in step with the pictures.
    int64_t leadIn = 0;
    if (sound) {
        const double t = GetCurSec();
        if (ApplyAudioDelay() > 0) {
            leadIn = DecodeLeadInBytes(m_AudioDelaySec, t, conv.Passthrough() ? src.Rate() : m_OutFreq,
                                       outFrame / std::max(outBits / 8, 1), outBits);
            leadIn -= leadIn % std::max(outFrame, 1);
        }
    }
    // The sound of a chunk before the current time is skipped, like the play
    // thread does, so that it starts at the time the video starts.
    int64_t skip = 0;
    if (sound && m_AudioSeekOffset > 0) {
        // The offset is a difference of two times: a hair below a whole
        // sample frame still means that frame.
        skip = static_cast<int64_t>(m_AudioSeekOffset * src.Rate() + 1e-6) * src.FrameBytes();
        m_AudioSeekOffset = 0;
    }

    std::vector<uint8_t> pcm, out;
    std::vector<uint8_t> silence;
    while (!m_StopReq.load()) {
        if (m_DecodePause.load()) {
            std::unique_lock<std::mutex> lock(m_FollowUpLock);
            if (m_DecodePauseReq.load()) {
                m_DecodePauseReq = 0;
                m_FollowUpWake.notify_all();
            }
            // Held until the pause ends, the stop request comes or a new
            // pause is asked for (all announced on m_FollowUpWake). The last
            // is a pause that ended and began again before this thread woke:
            // its request must still be acknowledged, or the caller waits
            // out its whole second.
            m_FollowUpWake.wait(lock, [this] {
                return !m_DecodePause.load() || m_StopReq.load() || m_DecodePauseReq.load();
            });
            continue;
        }
        // A hand-over changes them between passes.
        ring = m_PlayAudioRingBuf;
        que = m_PlayVideoQue;
        const double clipStart = m_StartSec;
        bool wrote = false;
        if (sound && ring && !m_DecodeEndOfFileAudio.load()) {
            if (leadIn > 0) {
                const size_t n = static_cast<size_t>(std::min<int64_t>(leadIn, 65536 - 65536 % outFrame));
                silence.assign(n, outBits == 8 ? 0x80 : 0);
                if (!WriteRingAll(ring, silence.data(), n, m_StopReq)) break;
                leadIn -= static_cast<int64_t>(n);
                wrote = true;
            } else {
                const int32_t idx = m_AudioPlayIndexNo;
                if (idx < 0 || idx >= m_AudioFrameNum) {
                    m_DecodeEndOfFileAudio = 1;
                } else if (ring->GetValidSize() < target) {
                    if (!src.Read(idx, pcm)) {
                        // An unreadable chunk ends the sound; nothing stale goes on.
                        m_DecodeEndOfFileAudio = 1;
                    } else {
                        if (skip > 0) {
                            const size_t cut = static_cast<size_t>(std::min<int64_t>(skip, pcm.size()));
                            pcm.erase(pcm.begin(), pcm.begin() + static_cast<ptrdiff_t>(cut));
                            skip = 0;
                        }
                        conv.Run(pcm, out);
                        if (!out.empty() && !WriteRingAll(ring, out.data(), out.size(), m_StopReq)) break;
                        m_AudioPlayIndexNo = idx + 1;
                        wrote = true;
                    }
                }
            }
        }
        if (m_OutputMode != 255 && que && !m_DecodeEndOfFileVideo.load()) {
            const int32_t idx = m_VideoPlayIndexNo;
            // A seek past the end leaves the index at -1: that is the end too.
            if (idx < 0 || idx >= m_VideoFrameNum) {
                m_DecodeEndOfFileVideo = 1;
            } else if (que->GetContentNum() <= 10) {
                int32_t cx = 0, cy = 0;
                size_t bytes = 0;
                FrameRecordSize(&cx, &cy, &bytes);
                tagVideoQUE* rec = AllocVideoQue(cx, cy, bytes);
                if (rec) {
                    const int32_t ok = GetVideoFrame32(rec->Pixels());
                    rec->size = ok ? cx * cy * 4 : 0;
                    rec->time = static_cast<double>(idx) * m_MicroSecPerFrame / 1000000.0 - clipStart;
                    que->SetContent(rec);
                    m_VideoPlayIndexNo = idx + 1;
                    continue;
                }
            }
        }
        // Ring and queue both full (or ended): their reader makes room at
        // the pace of playback; the pass over both is the decoder's pace.
        if (!wrote) Sleep(1);
    }
}

// ---------------------------------------------------------------------------
// Play thread

void CAviFile::PlayThread()
{
    CRingBuf* ring = m_PlayAudioRingBuf;
    CQue* que = m_PlayVideoQue;
    const uint32_t t0 = GetTickCount();
    SoundSource src(*this);
    const bool sound = ring && m_StreamNum == 2 && src.Valid();
    if (ring && !sound) m_DecodeEndOfFileAudio = 1;
    int64_t target = 1;
    if (sound)
        target = 2 * (int64_t(1) << CWave::GetFFTFrameSizeInPower(src.Rate())) * (src.Bits() * src.Channels() / 8);
    const int32_t leadInMs = sound ? ApplyAudioDelay() : 0;
    if (m_StopReq.load()) return;

    const int64_t us = m_MicroSecPerFrame > 0 ? m_MicroSecPerFrame : 1;
    PlayPos pos;
    const int32_t s0 = m_VideoPlayIndexNo;
    pos.index = s0;
    const NextKeyFn nextKey = [this](int32_t i) { return GetNextKeyFrameNo(m_VideoStrNo, i); };
    std::vector<uint8_t> pcm;
    size_t pendingAt = 0;  // bytes of pcm already in the ring

    while (!m_StopReq.load()) {
        // A hand-over changes them between passes.
        ring = m_PlayAudioRingBuf;
        que = m_PlayVideoQue;
        const double clipStart = m_StartSec;
        int64_t wait = 1000;
        const uint32_t since = GetTickCount() - t0;  // unsigned: the counter's wrap falls out
        if (sound && ring && since >= static_cast<uint32_t>(leadInMs)) {
            const int64_t fill = ring->GetValidSize();
            wait = fill * 200 / target;
            if (pendingAt < pcm.size()) {
                // What did not fit last time goes first.
                const size_t n = std::min<size_t>(pcm.size() - pendingAt, static_cast<size_t>(ring->GetFreeSize()));
                if (n > 0 && ring->Write(pcm.data() + pendingAt, static_cast<int32_t>(n), 10)) pendingAt += n;
            } else if (!m_DecodeEndOfFileAudio.load()) {
                const int32_t idx = m_AudioPlayIndexNo;
                if (idx < 0 || idx >= m_AudioFrameNum) {
                    m_DecodeEndOfFileAudio = 1;
                } else if (fill < target) {
                    if (!src.Read(idx, pcm)) {
                        pcm.clear();
                        m_DecodeEndOfFileAudio = 1;
                    } else {
                        pendingAt = 0;
                        if (m_AudioSeekOffset > 0) {
                            const int64_t skip = static_cast<int64_t>(m_AudioSeekOffset * src.Rate() * src.Channels() *
                                                                      src.Bits() / 8) &
                                                 ~int64_t(3);
                            pendingAt = static_cast<size_t>(std::clamp<int64_t>(skip, 0, pcm.size()));
                            m_AudioSeekOffset = 0;
                        }
                        const size_t n = std::min<size_t>(pcm.size() - pendingAt,
                                                          static_cast<size_t>(ring->GetFreeSize()));
                        if (n > 0 && ring->Write(pcm.data() + pendingAt, static_cast<int32_t>(n), 10)) pendingAt += n;
                        m_AudioPlayIndexNo = std::min(idx + 1, m_AudioFrameNum);
                    }
                }
            }
        }

        // The movie's clock runs at the play speed (m_PlaySpeed, 1 = real time).
        const double speed = PlaySpeedOf(m_PlaySpeed.load());
        const int64_t elapsed = static_cast<int64_t>(since * 1000.0 * speed);
        int64_t due = pos.shown * us;
        pos.index = m_VideoPlayIndexNo;
        if (pos.index < 0 || pos.index >= m_VideoFrameNum) {
            // The end, or a seek past it.
            m_DecodeEndOfFileVideo = 1;
        } else if (que && due <= elapsed) {
            if (que->GetContentNum() < 3) {
                int32_t cx = 0, cy = 0;
                size_t bytes = 0;
                FrameRecordSize(&cx, &cy, &bytes);
                tagVideoQUE* rec = AllocVideoQue(cx, cy, bytes);
                if (rec && GetVideoFrame32(rec->Pixels())) {
                    rec->size = cx * cy * 4;
                    rec->time = static_cast<double>(pos.index) * m_MicroSecPerFrame / 1000000.0 - clipStart;
                    que->SetContent(rec);
                } else if (rec) {
                    FreeVideoQue(rec);
                }
            }
            PlayAdvance(pos, elapsed / us, s0, us, m_VideoFrameNum, nextKey);
            m_VideoPlayIndexNo = pos.index;
            due = pos.shown * us;
        }

        int64_t untilDue = static_cast<int64_t>((due - elapsed) / 1000 / speed) + 1;
        // With no frame to wait for, only the sound sets the pace.
        if (!que || m_DecodeEndOfFileVideo.load()) untilDue = std::max<int64_t>(wait, 1);
        const int64_t v = std::min(wait, untilDue);
        // The pace of the frames: until the next is due, at most 100 ms.
        if (v > 100)
            Sleep(100);
        else if (v >= 1)
            Sleep(static_cast<uint32_t>(v));
    }
}
