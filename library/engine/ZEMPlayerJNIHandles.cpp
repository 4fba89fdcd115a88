// The movie handle part of CZEMPlayerJNI: the slot table, the opens in the
// player's and the servers' order, and the reader calls of a slot.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "AFUtil.h"
#include "Adpcm.h"
#include "RingBuf.h"
#include "VideoQue.h"
#include "Worker.h"
#include "ZEMPlayerJNI.h"
#include "ZEUtil.h"

using zemplayer::FreeQueuedFrames;

namespace {
// Wait bounds of the reader calls, in ms.
constexpr uint32_t kReaderWaitMs = 2000;
// A frame reader whose source still plays and has pictures to come waits
// past kReaderWaitMs (many decoders starting at once, a first picture late
// in its movie), up to this bound for a source that hangs.
constexpr uint32_t kReaderStallMs = 30000;
constexpr uint32_t kReaderProbeMs = 50;
// A source at its end whose queue stays empty this long has delivered its
// last picture (the encoder's last packet included): the packet reader of a
// peer's stream says so then, not after kReaderWaitMs, so the stream ends
// with its movie. (The local frame reader keeps the longer wait: the engine
// takes its end as an error unless the picture got near the length.)
constexpr uint32_t kEndGraceMs = 400;
constexpr int32_t kAudioReadTimeoutMs = 1000;
// A sound reader's waits for a whole block see a stop or the end within this.
constexpr uint32_t kAudioWaitSliceMs = 20;

// The ZE-ADPCM states, one per slot index, shared by every object of the
// class (a peer's stream keeps its index while it plays); each under its own
// lock, as two objects may use the same index at once.
CAdpcm g_SlotAdpcm[CZEMPlayerJNI::kHandleSlots];
std::mutex g_SlotAdpcmMutex[CZEMPlayerJNI::kHandleSlots];  // guards g_SlotAdpcm[i], one lock each

constexpr int32_t kTypeAF = 1;
constexpr int32_t kTypeZE = 3;

// Counts a reader thread in for the length of a call.
class BusyMark {
public:
    explicit BusyMark(zem::CWaitFlag& count) : m_Count(count) { m_Count.Add(1); }
    ~BusyMark() { m_Count.Add(-1); }
    BusyMark(const BusyMark&) = delete;
    BusyMark& operator=(const BusyMark&) = delete;

private:
    zem::CWaitFlag& m_Count;
};
}  // namespace

// The objects of one slot. Made by the allocation; kept alive by every call
// that uses them, so a release only drops the table's reference.
struct CZEMPlayerJNI::tagHandleSlot {
    CQue que;
    CRingBuf ring;
    CZEUtil ze;
    CAFUtil af;
    std::atomic<int32_t> type{0};
    std::atomic<uint32_t> running{0};
    // Reader calls inside (GetVideoFrame, GetAudio); a stop waits for them.
    zem::CWaitFlag videoBusy;
    zem::CWaitFlag audioBusy;
    std::atomic<int32_t> opening{0};  // an open or allocation is not done with it yet

    tagHandleSlot() { ring.AllocBuf(CZEMPlayerJNI::kPcmRingBytes); }
    ~tagHandleSlot() { FreeQueuedFrames(&que); }
    // Taken over only when no thread waits on it and nothing plays.
    bool Idle() const { return !running.load() && !videoBusy.load() && !audioBusy.load() && !opening.load(); }
    // Once running is 0 a reader leaves at its next step. One that takes
    // longer is reported and still waited for: the slot's players close next.
    void WaitReadersOut()
    {
        const std::chrono::milliseconds limit{5000};
        bool out = videoBusy.WaitClear(limit) && audioBusy.WaitClear(limit);
        if (out) return;
        std::fprintf(stderr, "ZEMPlayer: a movie reader is slow to leave its stopped movie\n");
        while (!out) out = videoBusy.WaitClear(limit) && audioBusy.WaitClear(limit);
    }
    bool IsZE() const { return type.load() == kTypeZE; }
    // The source's play thread runs and has not delivered its last picture.
    bool PicturesToCome()
    {
        if (IsZE()) return ze.IsPlaying() && !ze.IsEndOfFile();
        return af.IsPlaying() && !af.IsEndOfFile();
    }
    tagVideoQUE* NextRecord(bool quickEnd);
};

std::shared_ptr<CZEMPlayerJNI::tagHandleSlot> CZEMPlayerJNI::UseSlot(int32_t handle, int32_t* index, int32_t* type)
{
    std::lock_guard<std::mutex> lock(m_HandleMutex);
    for (int32_t i = 0; i < kHandleSlots; ++i) {
        if (m_HandleTbl[i].used && m_HandleTbl[i].handle == static_cast<uint32_t>(handle)) {
            if (index) *index = i;
            if (type) *type = m_HandleTbl[i].type;
            return m_Slots[i];
        }
    }
    return nullptr;
}

void CZEMPlayerJNI::ReleaseSlot(int32_t index, const std::shared_ptr<tagHandleSlot>& slot)
{
    std::shared_ptr<tagHandleSlot> dropped;
    {
        std::lock_guard<std::mutex> lock(m_HandleMutex);
        if (index < 0 || m_Slots[index] != slot) return;  // released or taken over already
        dropped = std::move(m_Slots[index]);
        m_HandleTbl[index] = tagHandleTbl{};
    }
    // The objects go with the last user, outside the table lock.
    dropped.reset();
}

int32_t CZEMPlayerJNI::AllocHandle()
{
    std::shared_ptr<tagHandleSlot> slot;
    int32_t index = -1;
    const int32_t handle = AllocSlot(&slot, &index);
    if (slot) slot->opening.store(0);
    return handle;
}

int32_t CZEMPlayerJNI::AllocSlot(std::shared_ptr<tagHandleSlot>* slot, int32_t* index)
{
    std::shared_ptr<tagHandleSlot> fresh = std::make_shared<tagHandleSlot>();
    fresh->opening.store(1);
    std::shared_ptr<tagHandleSlot> dropped;
    int32_t handle = -1;
    {
        std::lock_guard<std::mutex> lock(m_HandleMutex);
        int32_t pick = -1;
        for (int32_t i = 0; i < kHandleSlots && pick < 0; ++i) {
            if (!m_HandleTbl[i].used) pick = i;
        }
        if (pick < 0) {
            // The oldest idle slot; a slot a thread still plays or reads is kept.
            for (int32_t i = 0; i < kHandleSlots; ++i) {
                if (!m_Slots[i]->Idle()) continue;
                if (pick < 0 || static_cast<int32_t>(m_HandleTbl[i].allocTick - m_HandleTbl[pick].allocTick) < 0)
                    pick = i;
            }
        }
        if (pick < 0) return -1;
        dropped = std::move(m_Slots[pick]);
        m_Slots[pick] = fresh;
        m_HandleTbl[pick].used = 1;
        // -1 is the failure value, never a handle.
        if (m_HandleCounter == 0xFFFFFFFFu) ++m_HandleCounter;
        m_HandleTbl[pick].handle = m_HandleCounter++;
        m_HandleTbl[pick].allocTick = GetTickCount();
        m_HandleTbl[pick].type = 0;
        handle = static_cast<int32_t>(m_HandleTbl[pick].handle);
        *slot = fresh;
        *index = pick;
    }
    // An idle slot taken over: its objects go here, outside the lock.
    dropped.reset();
    return handle;
}

int32_t CZEMPlayerJNI::FindHandle(int32_t handle)
{
    int32_t index = -1;
    UseSlot(handle, &index);
    return index;
}

void CZEMPlayerJNI::FreeHandle(int32_t handle)
{
    int32_t index = -1;
    std::shared_ptr<tagHandleSlot> slot = UseSlot(handle, &index);
    if (slot) ReleaseSlot(index, slot);
}

int32_t CZEMPlayerJNI::IsSupported(const char* path)
{
    if (CZEUtil::IsSupported(path)) return 1;
    return CAFUtil::IsSupported(path) ? 1 : 0;
}

double CZEMPlayerJNI::GetFrameRate(const char* path)
{
    const double period = CZEUtil::GetFrameRate(path);
    return period != 0.0 ? period : CAFUtil::GetFrameRate(path);
}

// Allocates a slot, runs the open order on its objects (result and type),
// and releases the slot when nothing opened.
template <class Fn>
int32_t CZEMPlayerJNI::OpenWith(const char* path, int32_t* handle, Fn order)
{
    std::shared_ptr<tagHandleSlot> slot;
    int32_t index = -1;
    const int32_t h = AllocSlot(&slot, &index);
    if (handle) *handle = h;
    if (!slot) return -1;
    int32_t type = 0;
    const int32_t result = order(*slot, path, &type);
    slot->opening.store(0);
    if (result <= 0) {
        ReleaseSlot(index, slot);
        return -1;
    }
    slot->type.store(type);
    {
        std::lock_guard<std::mutex> lock(m_HandleMutex);
        if (m_Slots[index] == slot) m_HandleTbl[index].type = type;
    }
    return result;
}

namespace {
// The three results, in the Part's order of preference: the system decoder
// with both, else the ZEM reader, else the system decoder. The source not
// taken is closed.
int32_t Decide(CZEUtil& ze, int32_t z, CAFUtil& af, int32_t a, int32_t* type)
{
    if (a == 3) {
        ze.Close();
        *type = kTypeAF;
        return 3;
    }
    if (z != 0) {
        af.Close();
        *type = kTypeZE;
        return z;
    }
    *type = kTypeAF;
    return a;
}
}  // namespace

int32_t CZEMPlayerJNI::Open(const char* path, int32_t* handle, int32_t rotation)
{
    return OpenWith(path, handle, [rotation](tagHandleSlot& s, const char* p, int32_t* type) {
        const int32_t z = s.ze.Open(p, &s.que, &s.ring);
        if (z == 3) {
            *type = kTypeZE;
            return 3;
        }
        int32_t a = s.af.Open(p, &s.que, &s.ring, 1, 0, rotation);
        if (!(z & 1) && !(a & 1)) a = s.af.OpenAudioOnly(p, &s.que, &s.ring, 1, 0);
        return Decide(s.ze, z, s.af, a, type);
    });
}

int32_t CZEMPlayerJNI::OpenForStream(const char* path, int32_t* handle, int32_t rotation)
{
    return OpenWith(path, handle, [rotation](tagHandleSlot& s, const char* p, int32_t* type) {
        int32_t a = s.af.Open(p, &s.que, &s.ring, 1, 1, rotation);
        if (a == 3) {
            *type = kTypeAF;
            return 3;
        }
        const int32_t z = s.ze.Open(p, &s.que, &s.ring);
        if (!(z & 1) && !(a & 1)) a = s.af.OpenAudioOnly(p, &s.que, &s.ring, 1, 1);
        return Decide(s.ze, z, s.af, a, type);
    });
}

int32_t CZEMPlayerJNI::GetAudioFormat(int32_t handle, WAVEFORMATEX* format, uint32_t* fileTag)
{
    std::shared_ptr<tagHandleSlot> s = UseSlot(handle);
    if (!s) return 0;
    if (format) *format = s->IsZE() ? s->ze.m_AudioFormat : s->af.m_AudioFormat;
    if (fileTag) *fileTag = s->IsZE() ? s->ze.m_FileAudioTag : 0;
    return 1;
}

int32_t CZEMPlayerJNI::GetAudioBits(int32_t handle)
{
    std::shared_ptr<tagHandleSlot> s = UseSlot(handle);
    if (!s) return 0;
    return s->IsZE() ? s->ze.m_AudioFormat.wBitsPerSample : static_cast<int32_t>(s->af.m_SourceBits);
}

int32_t CZEMPlayerJNI::GetAudioChannels(int32_t handle)
{
    std::shared_ptr<tagHandleSlot> s = UseSlot(handle);
    if (!s) return 0;
    return s->IsZE() ? s->ze.m_AudioFormat.nChannels : static_cast<int32_t>(s->af.m_SourceChannels);
}

int32_t CZEMPlayerJNI::GetVideoFormat(int32_t handle, BITMAPINFOHEADER* format, uint32_t* fourcc)
{
    std::shared_ptr<tagHandleSlot> s = UseSlot(handle);
    if (!s) return 0;
    BITMAPINFOHEADER f = s->IsZE() ? s->ze.m_VideoFormat : s->af.m_VideoFormat;
    int32_t w = 0, h = 0;
    if (s->IsZE()) {
        s->ze.GetOutputSize(&w, &h);
    } else {
        s->af.GetOutputSize(&w, &h);
    }
    f.biWidth = w;
    f.biHeight = h;
    if (format) *format = f;
    if (fourcc) *fourcc = s->IsZE() ? s->ze.m_FourCC : s->af.m_FourCC;
    return 1;
}

double CZEMPlayerJNI::GetAllSec(int32_t handle)
{
    std::shared_ptr<tagHandleSlot> s = UseSlot(handle);
    if (!s) return 0.0;
    return s->IsZE() ? s->ze.GetAllSec() : s->af.GetAllSec();
}

double CZEMPlayerJNI::GetCurSec(int32_t handle)
{
    std::shared_ptr<tagHandleSlot> s = UseSlot(handle);
    if (!s) return 0.0;
    return s->IsZE() ? s->ze.GetCurSec() : s->af.GetCurSec();
}

void CZEMPlayerJNI::SeekTo(int32_t handle, double seconds)
{
    std::shared_ptr<tagHandleSlot> s = UseSlot(handle);
    if (!s) return;
    if (s->IsZE()) {
        s->ze.SeekTo(seconds);
        s->ze.ResetKeyCounter();
    } else {
        s->af.SeekTo(seconds);
        s->af.ResetKeyCounter();
    }
}

int32_t CZEMPlayerJNI::GetVideoFrame32(int32_t handle, uint32_t* pixels)
{
    std::shared_ptr<tagHandleSlot> s = UseSlot(handle);
    if (!s) return 0;
    return s->IsZE() ? s->ze.GetVideoFrame32(pixels) : s->af.GetVideoFrame32(pixels);
}

int32_t CZEMPlayerJNI::GetCurAudioLevel(int32_t handle, uint32_t* left, uint32_t* right)
{
    std::shared_ptr<tagHandleSlot> s = UseSlot(handle);
    if (!s) return 0;
    return s->IsZE() ? s->ze.GetCurAudioLevel(left, right) : s->af.GetCurAudioLevel(left, right);
}

void CZEMPlayerJNI::StartPlay(int32_t handle)
{
    int32_t index = -1;
    std::shared_ptr<tagHandleSlot> s = UseSlot(handle, &index);
    if (!s) return;
    s->ring.Reset();
    {
        std::lock_guard<std::mutex> lock(g_SlotAdpcmMutex[index]);
        g_SlotAdpcm[index].InitAdpcm();
    }
    FreeQueuedFrames(&s->que);
    s->running.store(1);
    if (s->IsZE()) {
        s->ze.m_Speed = m_Speed.load();
        s->ze.ResetKeyCounter();
        s->ze.StartPlay();
    } else {
        s->af.m_Speed = m_Speed.load();
        s->af.ResetKeyCounter();
        s->af.StartPlay();
    }
}

uint32_t CZEMPlayerJNI::IsPlaying(int32_t handle)
{
    std::shared_ptr<tagHandleSlot> s = UseSlot(handle);
    return s ? s->running.load() : 0;
}

int32_t CZEMPlayerJNI::IsSoundEnded(int32_t handle)
{
    std::shared_ptr<tagHandleSlot> s = UseSlot(handle);
    if (!s) return 0;
    return (s->IsZE() ? s->ze.IsSoundEnded() : s->af.IsSoundEnded()) != 0 ? 1 : 0;
}

void CZEMPlayerJNI::StopPlay(int32_t handle)
{
    std::shared_ptr<tagHandleSlot> s = UseSlot(handle);
    if (!s) return;
    s->running.store(0);
    s->WaitReadersOut();
    if (s->IsZE()) {
        s->ze.StopPlay();
    } else {
        s->af.StopPlay();
    }
}

void CZEMPlayerJNI::Close(int32_t handle)
{
    int32_t index = -1;
    std::shared_ptr<tagHandleSlot> s = UseSlot(handle, &index);
    if (!s) return;
    s->running.store(0);
    s->WaitReadersOut();
    s->ze.StopEncode();
    s->ze.Close();
    s->af.StopEncode();
    s->af.Close();
    ReleaseSlot(index, s);
    StopHuffmanThreads();
}

// Waits (1 ms polls) for a record while the slot runs: kReaderWaitMs, and
// on while the source has pictures to come (asked every kReaderProbeMs), up
// to kReaderStallMs. A source at its end or stopped ends the wait as before;
// with quickEnd, a source seen at its end for kEndGraceMs ends it at once.
tagVideoQUE* CZEMPlayerJNI::tagHandleSlot::NextRecord(bool quickEnd)
{
    const uint32_t start = GetTickCount();
    uint32_t probed = start;
    uint32_t endSeen = 0;  // when the source was first seen at its end, 0 not yet
    while (running.load()) {
        if (que.GetContentNum() > 0) {
            if (auto* rec = static_cast<tagVideoQUE*>(que.GetContent(0))) return rec;
        }
        const uint32_t now = GetTickCount();
        if (!quickEnd || PicturesToCome()) {
            endSeen = 0;
        } else if (endSeen == 0) {
            endSeen = now | 1;
        } else if (now - endSeen >= kEndGraceMs) {
            break;
        }
        if (now - start >= kReaderWaitMs && now - probed >= kReaderProbeMs) {
            if (now - start >= kReaderStallMs || !PicturesToCome()) break;
            probed = now;
        }
        Sleep(1);
    }
    return nullptr;
}

tagVideoQUE* CZEMPlayerJNI::TakeVideoRecord(int32_t handle)
{
    std::shared_ptr<tagHandleSlot> s = UseSlot(handle);
    if (!s) return nullptr;
    BusyMark busy(s->videoBusy);
    return s->NextRecord(false);
}

int32_t CZEMPlayerJNI::GetVideoFrame(int32_t handle, uint32_t* pixels, int64_t bufferBytes, double* time)
{
    tagVideoQUE* rec = TakeVideoRecord(handle);
    if (!rec) return -1;
    const int64_t bytes = int64_t(std::max(rec->cx, 0)) * std::max(rec->cy, 0) * 4;
    int32_t result = -1;
    if (pixels && bytes <= bufferBytes) {
        std::memcpy(pixels, rec->Pixels(), static_cast<size_t>(bytes));
        result = 1;
    }
    if (time) *time = rec->time;
    FreeVideoQue(rec);
    return result;
}

int32_t CZEMPlayerJNI::GetAudio(int32_t handle, uint8_t* buffer, int32_t bytes)
{
    std::shared_ptr<tagHandleSlot> s = UseSlot(handle);
    if (!s || !buffer || bytes <= 0 || bytes >= kPcmRingBytes) return -1;
    BusyMark busy(s->audioBusy);
    const uint32_t start = GetTickCount();
    while (s->running.load()) {
        // The end flag first: once it is set, nothing more comes into the
        // ring, so what it holds then is the whole rest of the sound.
        const bool ended = (s->IsZE() ? s->ze.IsSoundEnded() : s->af.IsSoundEnded()) != 0;
        const int32_t have = s->ring.GetValidSize();
        if (have >= bytes) {
            return s->ring.Read(buffer, bytes, kAudioReadTimeoutMs) == bytes ? bytes : -1;
        }
        // The last block of the sound is shorter than asked: it goes out as
        // it is rather than being lost at the end of every movie.
        if (ended && have > 0) {
            return s->ring.Read(buffer, have, kAudioReadTimeoutMs) == have ? have : -1;
        }
        // The whole sound has been taken: the end is answered at once. A
        // peer's stream asks past its movie's end, and its stop request
        // waits behind that answer.
        if (ended) break;
        const uint32_t spent = GetTickCount() - start;
        if (spent >= kReaderWaitMs) break;
        // Woken as soon as the block is whole: a reader that came early
        // loses no time. The end of the sound and a stop change nothing in
        // the ring; the slice bounds how late they are seen.
        const auto slice = static_cast<int32_t>(std::min(kAudioWaitSliceMs, kReaderWaitMs - spent));
        s->ring.WaitValid([bytes](int32_t valid) { return valid >= bytes; }, slice);
    }
    return -1;
}

int32_t CZEMPlayerJNI::StartEncode(int32_t handle, int32_t mode, int32_t quality, int32_t outHeight, int32_t rateLimit)
{
    std::shared_ptr<tagHandleSlot> s = UseSlot(handle);
    if (!s) return 0;
    return s->IsZE() ? s->ze.StartEncode(mode, quality, outHeight, rateLimit)
                     : s->af.StartEncode(mode, quality, outHeight, rateLimit);
}

int32_t CZEMPlayerJNI::GetEncodedVideo(int32_t handle, uint8_t* buffer, int32_t bufferBytes)
{
    std::shared_ptr<tagHandleSlot> s = UseSlot(handle);
    if (!s) return -1;
    BusyMark busy(s->videoBusy);
    tagVideoQUE* rec = s->NextRecord(true);
    if (!rec) return -1;
    int32_t result = -1;
    if (buffer && rec->size >= 12 && rec->size <= bufferBytes) {
        std::memcpy(buffer, rec->Pixels(), static_cast<size_t>(rec->size));
        result = 1;
    } else if (s->IsZE()) {
        // The packet is dropped: the next one is a key frame, so the peer's
        // decoder does not go on from a frame it never got.
        s->ze.ResetKeyCounter();
    } else {
        s->af.ResetKeyCounter();
    }
    FreeVideoQue(rec);
    return result;
}

int32_t CZEMPlayerJNI::EncodeAudioADPCM(int32_t handle, const uint8_t* pcm, int32_t bytes, uint8_t* out, int32_t offset)
{
    int32_t index = -1;
    std::shared_ptr<tagHandleSlot> s = UseSlot(handle, &index);
    if (!s || !pcm || !out || bytes <= 0 || offset < 0) return 0;
    const int32_t bits = s->IsZE() ? s->ze.m_AudioFormat.wBitsPerSample : s->af.m_AudioFormat.wBitsPerSample;
    std::vector<int16_t> wide;
    const void* src = pcm;
    int32_t srcBytes = bytes;
    if (bits == 8) {
        wide.resize(static_cast<size_t>(bytes));
        for (int32_t i = 0; i < bytes; ++i) wide[static_cast<size_t>(i)] = static_cast<int16_t>((pcm[i] - 128) * 256);
        src = wide.data();
        srcBytes = bytes * 2;
    }
    std::lock_guard<std::mutex> lock(g_SlotAdpcmMutex[index]);
    return g_SlotAdpcm[index].Encode(src, srcBytes, 2, out + offset);
}
