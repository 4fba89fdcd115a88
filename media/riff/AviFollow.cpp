// Follow-up player of CAviFile: plays a ZEM file that may still be growing.
// A sound thread and a video thread keep time on their own clocks at the
// owner's speed, pause for index updates by a handshake, drop late frames by
// fixed rules and jump to key frames when far behind. Frames travel in two
// pooled records that the consumer gives back.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "AviFile.h"
#include "AviFileDetail.h"
#include "AviPlayDetail.h"
#include "AviThreadDetail.h"

using namespace zemplay;

int32_t CAviFile::FollowUpOpen(const char* path)
{
    FollowUpPlayStop();
    char saved[sizeof(m_FilePath)];
    std::memcpy(saved, m_FilePath, sizeof(saved));
    const int32_t useNull = m_UseNullFrameError;
    const int32_t r = ReadOpen(path, 0, 0, 0);
    std::memcpy(m_FilePath, saved, sizeof(saved));
    m_UseNullFrameError = useNull;
    if (!m_FileOpen) return r;
    m_FollowUpRes.ResetContent();
    for (tagFollowUpFrame& rec : m_FollowUpFrame) {
        std::free(rec.pixels);
        rec = tagFollowUpFrame{};
        rec.owner = &m_FollowUpRes;
        m_FollowUpRes.SetContent(&rec);
    }
    // Every frame comes out in one row order, whatever its codec.
    SetOutputMode(0);
    return r;
}

int32_t CAviFile::FollowUpPlayStart(CQue* frameQue, CRingBuf* pcmRing)
{
    if (!m_FileOpen || m_WriteOpen) return 0;
    FollowUpPlayStop();  // also joins threads that ended on their own
    m_PlayVideoQue = frameQue;
    m_PlayAudioRingBuf = pcmRing;
    m_FollowUpUpdateReq = 0;
    m_FollowUpUpdateAck1 = 0;
    m_FollowUpUpdateAck2 = 0;
    m_StopReq1 = 0;
    m_StopReq2 = 0;
    m_PlayError = 0;
    const int32_t idx = std::max(m_VideoPlayIndexNo.load(), 0);
    m_VideoTargetSec = static_cast<double>(idx) * m_MicroSecPerFrame / 1000000.0;
    // Two threads: busy counts them, each takes one off when it ends.
    m_ThreadBusy = 2;
    m_WorkerThread[0] = zemriff::detail::StartThread("follow-up sound", FollowUpSoundThreadEntry, this);
    if (!m_WorkerThread[0]) {
        m_ThreadBusy = 0;
    } else if ((m_WorkerThread[1] = zemriff::detail::StartThread("follow-up video", FollowUpVideoThreadEntry, this))) {
        return 1;
    } else {
        // The sound thread alone would play on: it is stopped again.
        --m_ThreadBusy;
        StopWorkerThreads();
    }
    m_PlayVideoQue = nullptr;
    m_PlayAudioRingBuf = nullptr;
    return 0;
}

void CAviFile::FollowUpPlayStop() { StopWorkerThreads(); }

void CAviFile::FollowUpClose()
{
    FollowUpPlayStop();
    m_FollowUpRes.ResetContent();
    for (tagFollowUpFrame& rec : m_FollowUpFrame) {
        std::free(rec.pixels);
        rec = tagFollowUpFrame{};
    }
    Close();
}

void CAviFile::FollowUpUpdateItems(tagAviItem* tree)
{
    std::unique_lock<std::mutex> lock(m_FollowUpLock);
    if (!m_ThreadBusy.load()) {
        lock.unlock();
        SetItems(tree);
        return;
    }
    m_FollowUpUpdateReq = 1;
    m_FollowUpWake.wait(lock, [this] {
        return !m_ThreadBusy.load() || (m_FollowUpUpdateAck1.load() && m_FollowUpUpdateAck2.load());
    });
    // Both threads wait in FollowUpHoldForUpdate (or have ended): neither
    // reads the tree now.
    SetItems(tree);
    m_FollowUpUpdateReq = 0;
    m_FollowUpWake.notify_all();
    // Both threads have gone on (and dropped their acknowledgement) before
    // another update may start.
    m_FollowUpWake.wait(lock, [this] {
        return !m_ThreadBusy.load() || !(m_FollowUpUpdateAck1.load() || m_FollowUpUpdateAck2.load());
    });
}

void CAviFile::FollowUpHoldForUpdate(std::atomic<uint32_t>& ack, const std::atomic<uint32_t>& stop)
{
    std::unique_lock<std::mutex> lock(m_FollowUpLock);
    ack = 1;
    m_FollowUpWake.notify_all();
    m_FollowUpWake.wait(lock, [&] { return !m_FollowUpUpdateReq.load() || stop.load(); });
    ack = 0;
    m_FollowUpWake.notify_all();
}

void CAviFile::FollowUpThreadEnded()
{
    std::lock_guard<std::mutex> lock(m_FollowUpLock);
    --m_ThreadBusy;
    m_FollowUpWake.notify_all();
}

int32_t CAviFile::GetNextBestKeyFrameNo(int32_t stream, int32_t index, int32_t target)
{
    int32_t best = -1;
    int64_t pos = 0;
    uint32_t word = 0;
    for (int64_t j = int64_t(index) + 1; j <= int64_t(index) + 9999 && j <= 0x7fffffff; ++j) {
        if (!GetDataIndex(stream, static_cast<int32_t>(j), &pos, &word)) return -1;
        if (!(word & 0x80000000u) && (word & 0x7fffffffu) != 0) {
            if (j - 1 >= target) return best;
            best = static_cast<int32_t>(j);
        }
    }
    return -1;
}

void* CAviFile::FollowUpSoundThreadEntry(void* param)
{
    auto* self = static_cast<CAviFile*>(param);
    self->FollowUpSoundThread();
    self->m_StopReq1 = 0;
    self->FollowUpThreadEnded();
    return nullptr;
}

void* CAviFile::FollowUpVideoThreadEntry(void* param)
{
    auto* self = static_cast<CAviFile*>(param);
    self->FollowUpVideoThread();
    self->m_StopReq2 = 0;
    self->FollowUpThreadEnded();
    return nullptr;
}

void CAviFile::FollowUpSoundThread()
{
    SoundSource src(*this);
    CRingBuf* ring = m_PlayAudioRingBuf;
    const bool sound = src.Valid() && m_AudioStrNo >= 0;
    int32_t count = sound ? GetIndexNum(m_AudioStrNo) : 0;
    uint64_t t0 = GetTickCount64();
    if (m_StopReq1.load()) return;
    // The start frame's time, truncated to milliseconds; taken from the
    // value FollowUpPlayStart set, as the video thread owns the index now.
    double base = std::trunc(m_VideoTargetSec.load() * 1000.0) / 1000.0;
    double speed = m_PlaySpeed.load();
    int64_t sent = 0;
    uint64_t prev = t0;
    std::vector<uint8_t> pcm;

    // The sound is fed at the pace of the clock, a pass a millisecond.
    for (; !m_StopReq1.load(); Sleep(1)) {
        if (m_FollowUpUpdateReq.load()) {
            FollowUpHoldForUpdate(m_FollowUpUpdateAck1, m_StopReq1);
            if (sound) count = GetIndexNum(m_AudioStrNo);
            continue;
        }
        const uint64_t now = GetTickCount64();
        const double newSpeed = m_PlaySpeed.load();
        if (newSpeed != speed) {
            speed = newSpeed;
            base = m_VideoTargetSec.load();
            t0 = now;
            sent = 0;
        }
        if (!sound || !ring) {
            prev = now;
            continue;
        }
        if (now - prev >= 5000) {
            // The machine stalled (or slept): start again from the picture.
            base = m_VideoTargetSec.load();
            sent = 0;
            t0 = now;
        }
        prev = now;
        const double play = static_cast<double>(now - t0) / 1000.0 * speed + base;
        const double bytesPerSec = static_cast<double>(src.Channels()) * src.Bits() * src.Rate() / 8.0;
        if (ring->GetValidSize() == 0) {
            const double queued = static_cast<double>(sent) / bytesPerSec + base;
            if (play + 0.2 <= queued) continue;
            if (std::fabs(play - queued) > 0.2) {
                // Fallen behind: go on from the chunk of the play time, and
                // count the time from here.
                sent = 0;
                m_AudioPlayIndexNo = GetIndexPos(m_AudioStrNo, std::max(play, 0.0), 0, nullptr);
                base = play;
                t0 = now;
            }
        }
        const int32_t idx = m_AudioPlayIndexNo;
        if (idx < 0 || idx >= count) continue;
        int64_t pos = 0;
        uint32_t word = 0;
        if (!GetDataIndex(m_AudioStrNo, idx, &pos, &word)) continue;
        const int64_t size = word & 0x7fffffffu;
        const int64_t room = ring->GetFreeSize();
        if (src.Adpcm() ? room <= 4 * size : room <= size) continue;
        if (!src.Read(idx, pcm)) {
            // Unreadable: flagged for the owner, and the sound goes on after it.
            m_PlayError = 1;
            m_AudioPlayIndexNo = std::min(idx + 1, count);
            continue;
        }
        if (!pcm.empty() && ring->Write(pcm.data(), static_cast<int32_t>(pcm.size()), src.Adpcm() ? 100 : 10)) {
            sent += static_cast<int64_t>(pcm.size());
            m_AudioPlayIndexNo = std::min(idx + 1, count);
        } else if (pcm.empty()) {
            m_AudioPlayIndexNo = std::min(idx + 1, count);
        }
    }
}

void CAviFile::FollowUpVideoThread()
{
    CQue* que = m_PlayVideoQue;
    int32_t count = GetIndexNum(m_VideoStrNo);
    if (m_StopReq2.load()) return;
    const int64_t us = m_MicroSecPerFrame > 0 ? m_MicroSecPerFrame : 1;
    double speed = m_PlaySpeed.load();
    FollowPos p;
    int32_t start = std::max(m_VideoPlayIndexNo.load(), 0);
    p.index = start;
    bool lastDropped = false;
    uint64_t t0 = GetTickCount64();
    uint64_t prev = t0;
    const auto bestKey = [this](int32_t index, int32_t target) {
        return GetNextBestKeyFrameNo(m_VideoStrNo, index, target);
    };

    while (!m_StopReq2.load()) {
        if (m_FollowUpUpdateReq.load()) {
            FollowUpHoldForUpdate(m_FollowUpUpdateAck2, m_StopReq2);
            count = GetIndexNum(m_VideoStrNo);
            continue;
        }
        const uint64_t now = GetTickCount64();
        const double newSpeed = m_PlaySpeed.load();
        const bool speedChanged = newSpeed != speed;
        if (speedChanged || now - prev > 5000) {
            speed = newSpeed;
            t0 = now;
            const double at = m_VideoTargetSec.load() * 1000000.0 / us;
            start = static_cast<int32_t>(std::clamp(at, 0.0, 2147483647.0));
            p.index = start;
            p.shown = 0;
            if (speedChanged) lastDropped = false;
        }
        prev = now;
        const int64_t elapsed = static_cast<int64_t>(static_cast<double>(now - t0) * speed) * 1000;
        int64_t due = p.shown * us;
        bool handled = false;
        if (p.index >= 0 && p.index < count && due <= elapsed) {
            handled = true;
            const int64_t f = elapsed / us;
            const int64_t target = f + start;
            const int64_t lag = target - p.index;
            bool drop = FollowUpDrop(lag, p.dropRun, lastDropped);
            tagFollowUpFrame* rec = nullptr;
            while (!rec && !m_StopReq2.load()) rec = static_cast<tagFollowUpFrame*>(m_FollowUpRes.GetContent(10));
            if (!rec) break;
            int32_t cx = 0, cy = 0;
            size_t bytes = 0;
            FrameRecordSize(&cx, &cy, &bytes);
            bool decoded = false;
            if (!rec->pixels || rec->cx != cx || rec->cy != cy) {
                std::free(rec->pixels);
                rec->pixels = static_cast<uint8_t*>(
                    std::malloc(std::max(bytes, static_cast<size_t>(cx + 16) * (cy + 16) * 4)));
                rec->cx = rec->pixels ? cx : 0;
                rec->cy = rec->pixels ? cy : 0;
            }
            m_VideoPlayIndexNo = p.index;  // the frame the decoder delivers
            if (rec->pixels) decoded = GetVideoFrame32(rec->pixels) != 0;
            if (drop) {
                m_FollowUpRes.SetContent(rec);
                ++p.dropRun;
            } else {
                if (decoded && que) {
                    rec->time = static_cast<double>(p.index) * us / 1000000.0;
                    que->SetContent(rec);
                } else {
                    m_FollowUpRes.SetContent(rec);
                }
                p.dropRun = 0;
            }
            m_VideoTargetSec = static_cast<double>(target) * us / 1000000.0;
            if (FollowUpAdvance(p, (f - p.shown) * us, target, count, bestKey)) drop = true;
            lastDropped = drop;
            due = p.shown * us;
        }
        // The pace of the frames (and of the file's growth): a fast play
        // rests 10 ms a pass, otherwise until the next is due.
        if (speed > 2.0) Sleep(10);
        const int64_t ms = (due - elapsed) / 1000;
        if (ms >= 2)
            Sleep(static_cast<uint32_t>(std::min<int64_t>(ms, 50)));
        else if (!handled)
            Sleep(1);  // nothing due (or the file has not grown yet)
    }
}
