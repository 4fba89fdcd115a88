// The screen recorder: frame buffers, placement, the pacing of both
// recording threads, the writers and the index rewrite.

#include "ScreenRec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AviFile.h"
#include "BmpUtil.h"
#include "CaptureState.h"
#include "FileTree.h"
#include "Que.h"
#include "RecMp4Writer.h"
#include "RingBuf.h"
#include "ThreadJoin.h"
#include "Wave.h"
#include "winport.h"

namespace screnvo {

namespace {

// Eight seconds of sound: the capture reads ahead of a writer or encoder
// that stalls, so no captured sample is lost.
constexpr int32_t kSoundRingBytes = 176400 * 8;
// The track is corrected when it is more than this far off the clock.
constexpr int64_t kSoundToleranceUs = 10000;
// How long a block's arrival counts for where the sound lies: longer than
// the capture's bursts and a busy machine's late wake-ups, short enough that
// a loss is made up soon. The sound is written this far behind the capture,
// so that the blocks after it have come. The window is counted both in
// sound and in time from the arrival of the block that holds the sound
// placed: a capture thread held longer than the window hands in what it
// read late all at once, and the last block of that burst, late by
// nothing, tells that the sound before it was late rather than lost.
constexpr int64_t kSoundArrivalWindowUs = 300000;
// Frame buffers: enough for a quarter of a second of slots, so that the
// pictures of a stall of the writer (a held process, a slow encoder) wait
// for it instead of being lost, within 256 MB; never fewer than three. A
// writer held longer (a loaded machine) gets more as the pictures come, up
// to a second of slots within the same 256 MB.
constexpr double kFrameBufferSeconds = 0.25, kGrownFrameBufferSeconds = 1.0;
constexpr int32_t kMinFrameBuffers = 3, kMaxFrameBuffers = 16, kMaxGrownFrameBuffers = 64;
constexpr size_t kFrameBufferBytes = size_t{256} << 20;
constexpr int32_t kMp4SoundBlock = 4096;
// Pictures waiting for the MP4 writer's encoder: within 128 MB, from two
// (4K) to eight (1080p and below) at the start. An encoder that falls
// behind gets more as the pictures come, up to sixteen within the same
// 128 MB: x264 is slow on its first pictures (its threads and look-ahead
// fill), and at 1080p60 eight places were taken within the first second.
constexpr size_t kMp4QueueBytes = size_t{128} << 20;
constexpr size_t kMp4MinQueued = 2, kMp4MaxQueued = 8, kMp4MaxGrownQueued = 16;
// A running ZEM recording's index is rewritten this often.
constexpr uint32_t kZemRewriteMs = 3000;
// How long written frames and sound may wait in the writer's buffers before
// they go to the file: a recording killed between index rewrites keeps what
// was written up to this long before, for the repair to find.
constexpr uint32_t kZemPushMs = 250;

struct tagFrameBuf {
    uint32_t* pixels;  // output width x (output height + 1)
    uint32_t tick;
};

tagCaptureRecorder& Rec() { return CaptureState().m_Recorder; }

// A frame buffer of the recording's output size, opaque black.
tagFrameBuf* NewFrameBuf(const tagScreenRecState* st)
{
    const auto shown = static_cast<size_t>(st->outWidth) * st->outHeight;
    auto* f = new tagFrameBuf{new uint32_t[shown + static_cast<size_t>(st->outWidth)](), 0};
    // Opaque black: bytes 00 00 00 FF.
    std::fill(f->pixels, f->pixels + shown, 0xFF000000u);
    return f;
}

ScreenRecLinks Links()
{
    tagCaptureRecorder& rec = Rec();
    std::lock_guard<std::mutex> lock(rec.m_LinksLock);
    return rec.m_Links;
}

uint32_t Now() { return Rec().m_Clock ? Rec().m_Clock() : GetTickCount(); }

void CopyRows(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride, int32_t rowBytes, int32_t rows,
              bool opaque = false)
{
    for (int32_t y = 0; y < rows; ++y) {
        uint8_t* d = dst + static_cast<int64_t>(y) * dstStride;
        const uint8_t* s = src + static_cast<int64_t>(y) * srcStride;
        if (opaque)
            CBmpUtil::CopyOpaqueRGB32(s, d, static_cast<size_t>(rowBytes) / 4);
        else
            std::memcpy(d, s, static_cast<size_t>(rowBytes));
    }
}

// Places one picture into a frame buffer, as every frame of the recording
// lands in the same place; what it does not cover stays black. Only
// cols x rows pixels of the picture are read; with `opaque` their alpha is
// set to 255 on the way.
void PlacePicture(tagScreenRecState* st, tagFrameBuf* f, const uint8_t* src, int32_t stride, int32_t cols, int32_t rows,
                  bool opaque)
{
    const int32_t ow = st->outWidth, oh = st->outHeight, sw = st->srcWidth, sh = st->srcHeight;
    auto* frame = reinterpret_cast<uint8_t*>(f->pixels);
    const int32_t frameStride = ow * 4;
    if (!st->scaleInBuf) {
        CopyRows(frame, frameStride, src, stride, cols * 4, rows, opaque);
        return;
    }
    if (ow > sw && oh == sh) {
        CopyRows(frame + static_cast<int64_t>((ow - sw) / 2) * 4, frameStride, src, stride, cols * 4, rows, opaque);
        return;
    }
    if (oh > sh && ow == sw) {
        CopyRows(frame + static_cast<int64_t>((oh - sh) / 2) * frameStride, frameStride, src, stride, cols * 4, rows,
                 opaque);
        return;
    }
    // A picture smaller than the source size leaves the rest of the scale
    // input as the last picture had it.
    CopyRows(st->scaleInBuf, sw * 4, src, stride, cols * 4, rows, opaque);
    const double rx = static_cast<double>(ow) / sw;
    const double ry = static_cast<double>(oh) / sh;
    auto* in = reinterpret_cast<const uint32_t*>(st->scaleInBuf);
    auto* out = reinterpret_cast<uint32_t*>(st->scaleOutBuf);
    if (rx > ry) {
        const auto scaledW = std::clamp(static_cast<int32_t>(ry * sw), 1, ow);
        CBmpUtil::Raw_Stretch(in, sw, sh, out, scaledW, oh);
        CopyRows(frame + static_cast<int64_t>((ow - scaledW) / 2) * 4, frameStride, st->scaleOutBuf, scaledW * 4,
                 scaledW * 4, oh);
    } else {
        const auto scaledH = std::clamp(static_cast<int32_t>(rx * sh), 1, oh);
        CBmpUtil::Raw_Stretch(in, sw, sh, out, ow, scaledH);
        CopyRows(frame + static_cast<int64_t>((oh - scaledH) / 2) * frameStride, frameStride, st->scaleOutBuf,
                 frameStride, frameStride, scaledH);
    }
}

bool OnlyPreview(const ScreenRecLinks& links) { return links.onlyPreview && links.onlyPreview(); }

// One recording thread's writer: MP4 or ZEM.
class SlotWriter {
public:
    virtual ~SlotWriter() = default;
    virtual int32_t SoundBlockBytes() const = 0;
    virtual void WriteSound(const uint8_t* pcm, int32_t len) = 0;
    // The current frame for `slot`; `fresh` is false when it was written
    // before (no new picture came). A fresh picture belongs to `at` (the
    // slot it was captured in, lastSlot < at <= slot): after a gap the
    // slots before it repeat the previous picture.
    virtual void WriteFrame(const uint32_t* pixels, int64_t slot, int64_t lastSlot, bool fresh, int64_t at) = 0;
    virtual void Poll() {}
};

constexpr double kSoundBytesPerMs = 44100 * 4 / 1000.0;

// Keeps the sound on the movie's clock. The sound capture starts after the
// recording (its first block comes up to a few tenths of a second after the
// first picture), so the sound track gets silence for the time before its
// first sample; sound from before the first picture is left out. Before
// every block the track's position is checked against the capture time of
// the sound it takes next; more than the tolerance off, silence is put in
// (the capture lost sound or started late) or captured sound is left out
// (the track ran ahead), at the block's edge. Both recorders then see one
// continuous track on the pictures' clock.
class SoundClock {
public:
    // Before the first picture: the ring keeps only its latest half second.
    void KeepRecent(tagScreenRecState* st, std::vector<uint8_t>& block)
    {
        while (st->soundRing->GetValidSize() > static_cast<int32_t>(kSoundBytesPerMs * 500))
            m_Consumed += st->soundRing->Read(block.data(), static_cast<int32_t>(block.size()), 10);
    }
    // From the first picture (at firstTick) on: hands whole blocks to the
    // writer (only when write is set), the silence due first. A block is
    // placed once the arrival window's sound after it is in and the window's
    // time since its arrival has passed (a block that came late, alone or
    // with a burst, then moves nothing); at the end (`last`) whatever is in
    // goes out.
    void Feed(tagScreenRecState* st, SlotWriter& w, std::vector<uint8_t>& block, uint32_t firstTick, bool write,
              bool last = false)
    {
        if (!st->soundArrived.load()) return;
        const auto blockBytes = static_cast<int32_t>(block.size());
        const int64_t ahead = last ? 0 : UsToBytes(kSoundArrivalWindowUs);
        const int64_t limitMs = st->limitMs.load();
        for (;;) {
            // Past the time limit the track is complete (its last block may
            // end up to a block after the limit: the writers take whole
            // blocks); the sound that still comes is taken from the ring and
            // left out.
            if (limitMs > 0 && m_Written >= UsToBytes(limitMs * 1000)) {
                while (st->soundRing->GetValidSize() > 0) {
                    const int32_t n = st->soundRing->Read(block.data(), blockBytes, 10);
                    if (n <= 0) break;
                    m_Consumed += n;
                }
                return;
            }
            if (m_Silence == 0 && m_Skip == 0) {
                if (st->soundRing->GetValidSize() < blockBytes + ahead) return;
                if (!last && !Settled(st, m_Consumed)) return;
                Check(st, firstTick);
            }
            while (m_Skip > 0 && st->soundRing->GetValidSize() > 0) {
                const auto n = st->soundRing->Read(block.data(),
                                                   static_cast<int32_t>(std::min<int64_t>(m_Skip, blockBytes)), 10);
                if (n <= 0) break;
                m_Skip -= n;
                m_Consumed += n;
            }
            if (m_Skip > 0) return;
            const auto quiet = static_cast<int32_t>(std::min<int64_t>(m_Silence, blockBytes));
            std::fill(block.begin(), block.begin() + quiet, uint8_t{0});
            m_Silence -= quiet;
            const int32_t want = blockBytes - quiet;
            if (want > 0 && st->soundRing->GetValidSize() < want + ahead) return;
            if (want > 0) {
                if (st->soundRing->Read(block.data() + quiet, want, 10) != want) return;
                m_Consumed += want;
            }
            m_Written += blockBytes;
            if (write) w.WriteSound(block.data(), blockBytes);
        }
    }

private:
    static int64_t BytesToUs(int64_t bytes) { return bytes * 1000000 / (44100 * 4); }
    static int64_t UsToBytes(int64_t us) { return us * 441 / 10000 * 4; }

    // Compares the track's next position with the capture time of the
    // ring's next byte and schedules a correction.
    void Check(tagScreenRecState* st, uint32_t firstTick)
    {
        st->soundOriginUs = OriginAt(m_Consumed, st->soundOriginUs.load());
        const int64_t firstUs = static_cast<int64_t>(static_cast<int32_t>(firstTick - st->startTick)) * 1000;
        const int64_t capturedUs = st->soundOriginUs.load() + BytesToUs(m_Consumed) - firstUs;
        const int64_t offUs = capturedUs - BytesToUs(m_Written);
        const bool first = !m_Placed;
        m_Placed = true;
        if (!first && std::abs(offUs) <= kSoundToleranceUs) return;
        if (offUs > 0) {
            m_Silence = UsToBytes(offUs);
            if (!first) st->soundInserted += m_Silence;
        } else if (offUs < 0) {
            m_Skip = UsToBytes(-offUs);
            if (!first) st->soundSkipped += m_Skip;
        }
    }

    static int64_t SinceStartUs(const tagScreenRecState* st)
    {
        return static_cast<int64_t>(static_cast<int32_t>(Now() - st->startTick)) * 1000;
    }

    // Whether every block that can say where the sound at byte `pos` lies
    // has come: the window's time has passed since the block holding it.
    static bool Settled(const tagScreenRecState* st, int64_t pos)
    {
        const int64_t nowUs = SinceStartUs(st);
        std::lock_guard<std::mutex> lock(Rec().m_SoundArrivals.lock);
        for (const tagSoundMark& m : Rec().m_SoundArrivals.marks)
            if (m.end > pos) return nowUs - m.arrived >= kSoundArrivalWindowUs;
        return true;
    }

    // Where the sound at byte `pos` of the capture lies: the earliest
    // estimate of the blocks that hold it, hold the 300 ms of sound after
    // it, or came up to 300 ms after the block holding it. Sound read late
    // comes with later sound that was not (the estimates fall back), lost
    // sound moves every later estimate on.
    static int64_t OriginAt(int64_t pos, int64_t known)
    {
        std::lock_guard<std::mutex> lock(Rec().m_SoundArrivals.lock);
        auto& marks = Rec().m_SoundArrivals.marks;
        while (!marks.empty() && marks.front().end <= pos) marks.pop_front();
        if (marks.empty()) return known;
        int64_t origin = marks.front().origin;
        const int64_t until = pos + UsToBytes(kSoundArrivalWindowUs);
        const int64_t arrivedUntil = marks.front().arrived + kSoundArrivalWindowUs;
        for (const tagSoundMark& m : marks) {
            if (m.end > until && m.arrived > arrivedUntil) break;
            origin = std::min(origin, m.origin);
        }
        return origin;
    }

    int64_t m_Consumed = 0;  // bytes taken from the ring (written or left out)
    int64_t m_Written = 0;   // bytes of the track handed to the writer
    bool m_Placed = false;
    int64_t m_Silence = 0;  // bytes of silence due before the ring's sound
    int64_t m_Skip = 0;     // bytes of the ring still to leave out
};

// The pacing both threads share: one write per slot of 1000 / frame rate
// ms, counted from the first picture; the oldest waiting picture first.
void RunPacing(tagScreenRecState* st, SlotWriter& w, const ScreenRecLinks& links)
{
    const double interval = 1000.0 / st->frameRate;
    const int32_t blockBytes = w.SoundBlockBytes();
    std::vector<uint8_t> block(static_cast<size_t>(blockBytes));
    int64_t lastSlot = -1;
    uint32_t firstTick = 0;
    bool started = false;
    tagFrameBuf* current = nullptr;
    bool currentWritten = false;
    SoundClock sound;
    do {
        w.Poll();
        if (st->audio) {
            if (started)
                sound.Feed(st, w, block, firstTick, !st->onlyPreview);
            else
                sound.KeepRecent(st, block);
        }
        if (!started) {
            // Waits a millisecond at most for the first picture: the sound
            // above is kept on the same turn.
            auto* first = static_cast<tagFrameBuf*>(st->filledFrames->GetContent(1));
            if (!first) continue;
            // The slots count from (just before) the first picture's
            // capture, so pictures and sound share its clock (a picture that
            // waited, as while the writer opened, is still shown from its
            // capture on).
            firstTick = first->tick - kScreenRecSlotLeadMs;
            st->filledFrames->SetContentTop(first);
            started = true;
        }
        // A slot is written once it has passed, so that it can show the
        // picture captured during it; none after the time limit's last.
        auto slot = static_cast<int64_t>(static_cast<uint32_t>(Now() - firstTick) / interval) - 1;
        if (const int64_t limitMs = st->limitMs.load(); limitMs > 0)
            slot = std::min<int64_t>(slot, std::llround(static_cast<double>(limitMs) / interval) - 1);
        const bool windowCapture = st->windowCaptureActive.load() != 0;
        if (slot <= lastSlot) {
            // The slot clock's pace: a turn a millisecond, each also taking
            // the sound that came meanwhile.
            Sleep(1);
            if (!windowCapture) ++st->idleWaits;
            continue;
        }
        if (windowCapture) {
            // A window capture writes a slot only for a picture: waits a
            // millisecond at most for one, and leaves it for the take below.
            auto* next = static_cast<tagFrameBuf*>(st->filledFrames->GetContent(1));
            if (!next) continue;
            st->filledFrames->SetContentTop(next);
        } else {
            st->droppedSlots += static_cast<uint32_t>(slot - lastSlot - 1);
            ++st->writtenSlots;
        }
        // The slot shows the newest picture captured before its end: a
        // source faster than the frame rate (or a writer that fell behind)
        // leaves older pictures waiting, and writing those would show the
        // screen later than the sound of the same moment. A waiting picture
        // of an earlier slot than the next one still gets its own slot, so
        // a writer that was held catches up picture by picture.
        const auto slotEnd = static_cast<uint32_t>(static_cast<double>(slot + 1) * interval);
        const auto slotOf = [&](const tagFrameBuf* f) {
            const auto captured = static_cast<int32_t>(f->tick - firstTick);
            return captured < 0 ? int64_t{0} : static_cast<int64_t>(captured / interval);
        };
        const auto show = [&](tagFrameBuf* f) {
            if (current) st->freeFrames->SetContent(current);
            current = f;
            Rec().m_FirstTaken = true;
            currentWritten = false;
            if (links.monitor)
                links.monitor->drawBitmap(reinterpret_cast<const uint8_t*>(current->pixels), st->outWidth,
                                          st->outHeight);
        };
        tagFrameBuf* taken = nullptr;
        while (st->filledFrames->GetContentNum() > 0) {
            auto* next = static_cast<tagFrameBuf*>(st->filledFrames->GetContent(1));
            if (!next) break;
            // A picture captured after the slot's end waits for its own slot,
            // also when none came during this one (the slot repeats the last
            // picture): shown here it would come up to a slot before its
            // time. A window capture writes a slot only for a picture, and
            // takes it.
            if ((taken || (current && !windowCapture)) && static_cast<uint32_t>(next->tick - firstTick) >= slotEnd &&
                static_cast<int32_t>(next->tick - firstTick) >= 0) {
                st->filledFrames->SetContentTop(next);  // for a later slot
                break;
            }
            if (taken) {
                const int64_t at = slotOf(taken), following = slotOf(next);
                if (at > lastSlot && following > at && following <= slot) {
                    show(taken);
                    w.WriteFrame(current->pixels, following - 1, lastSlot, true, at);
                    currentWritten = true;
                    lastSlot = following - 1;
                    if (!windowCapture) {
                        // A slot counted as passed without a frame has one.
                        ++st->writtenSlots;
                        --st->droppedSlots;
                    }
                } else {
                    st->freeFrames->SetContent(taken);
                }
            }
            taken = next;
        }
        if (taken) show(taken);
        if (links.beforeWrite) links.beforeWrite(slot);
        if (current) {
            int64_t at = slot;
            if (!currentWritten) {
                const auto captured = static_cast<int32_t>(current->tick - firstTick);
                at = std::clamp<int64_t>(captured < 0 ? 0 : static_cast<int64_t>(captured / interval), lastSlot + 1,
                                         slot);
            }
            w.WriteFrame(current->pixels, slot, lastSlot, !currentWritten, at);
            currentWritten = true;
        }
        lastSlot = slot;
    } while (!st->stopRequest.load());
    if (st->audio && started) sound.Feed(st, w, block, firstTick, !st->onlyPreview, true);
    if (current) st->freeFrames->SetContent(current);
}

void OpenSizeFd(tagScreenRecState* st) { st->sizeFd = open(st->path, O_RDONLY | O_CLOEXEC); }

// The MP4 writer hands pictures and sound to an encoder thread of its own,
// so the pacing never waits for an encode: a picture is copied into one of
// a few spare buffers and the call returns. When every buffer still waits
// for the encoder, the slot's picture is left out and counted as a dropped
// slot. Sound is never left out; it travels in the same queue, so the file
// gets pictures and sound in the order the pacing wrote them. The encoder
// thread alone uses the file's handle, and the close waits until it has
// written everything queued.
class Mp4SlotWriter : public SlotWriter {
public:
    Mp4SlotWriter(tagScreenRecState* st, const ScreenRecLinks& links) : m_St(st), m_Links(links)
    {
        if (!m_St->mp4Writer) return;
        const auto frameBytes = static_cast<size_t>(m_St->outWidth) * m_St->outHeight * 4;
        const auto spare = std::clamp<size_t>(kMp4QueueBytes / frameBytes, kMp4MinQueued, kMp4MaxQueued);
        m_Most = std::clamp<size_t>(kMp4QueueBytes / frameBytes, kMp4MinQueued, kMp4MaxGrownQueued);
        m_Made = spare;
        for (size_t i = 0; i < spare; ++i) m_Spare.emplace_back(static_cast<size_t>(m_St->outWidth) * m_St->outHeight);
        m_Encoder = std::thread([this] { Encode(); });
    }
    ~Mp4SlotWriter() override { Finish(); }
    Mp4SlotWriter(const Mp4SlotWriter&) = delete;
    Mp4SlotWriter& operator=(const Mp4SlotWriter&) = delete;

    int32_t SoundBlockBytes() const override { return kMp4SoundBlock; }
    void WriteSound(const uint8_t* pcm, int32_t len) override
    {
        if (!m_Encoder.joinable() || len <= 0) return;
        Job job;
        job.sound.assign(pcm, pcm + len);
        Push(std::move(job));
    }
    void WriteFrame(const uint32_t* pixels, int64_t slot, int64_t, bool fresh, int64_t at) override
    {
        if (!m_Encoder.joinable() || m_St->onlyPreview) return;
        const int64_t stamp = fresh ? at : slot;
        Job job;
        job.picture = true;
        job.ms = static_cast<int64_t>(static_cast<double>(stamp) * (1000.0 / m_St->frameRate));
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            if (!m_Spare.empty()) {
                job.pixels = std::move(m_Spare.back());
                m_Spare.pop_back();
            } else if (m_Made < m_Most) {
                ++m_Made;  // one more place, made below outside the lock
            } else {
                // The encoder is behind by every spare buffer: the slot
                // goes without its picture.
                ++m_St->droppedSlots;
                if (m_St->windowCaptureActive.load() == 0 && m_St->writtenSlots.load() > 0) --m_St->writtenSlots;
                return;
            }
        }
        if (job.pixels.empty()) job.pixels.resize(static_cast<size_t>(m_St->outWidth) * m_St->outHeight);
        std::copy(pixels, pixels + job.pixels.size(), job.pixels.begin());
        Push(std::move(job));
    }
    // Waits until the encoder has written everything queued, and ends it.
    void Finish()
    {
        if (!m_Encoder.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Closing = true;
        }
        m_Wake.notify_all();
        m_Encoder.join();
    }

private:
    struct Job {
        bool picture = false;
        int64_t ms = 0;
        std::vector<uint32_t> pixels;
        std::vector<uint8_t> sound;
    };

    void Push(Job&& job)
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Jobs.push_back(std::move(job));
        }
        m_Wake.notify_one();
    }

    void Encode()
    {
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(m_Lock);
                m_Wake.wait(lock, [this] { return m_Closing || !m_Jobs.empty(); });
                if (m_Jobs.empty()) return;
                job = std::move(m_Jobs.front());
                m_Jobs.pop_front();
            }
            if (job.picture) {
                if (m_Links.beforeEncode) m_Links.beforeEncode();
                if (!RecMP4_WriteVideo(m_St->mp4Writer, job.pixels.data(), job.ms)) m_St->writeFailed = 1;
                std::lock_guard<std::mutex> lock(m_Lock);
                m_Spare.push_back(std::move(job.pixels));
            } else if (!RecMP4_WriteAudio(m_St->mp4Writer, job.sound.data(), static_cast<int32_t>(job.sound.size()))) {
                m_St->writeFailed = 1;
            }
            m_St->mp4Bytes = RecMP4_BytesWritten(m_St->mp4Writer);
        }
    }

    tagScreenRecState* m_St;
    const ScreenRecLinks& m_Links;
    std::mutex m_Lock;  // the jobs, the spare buffers and the closing flag below
    std::condition_variable m_Wake;
    std::deque<Job> m_Jobs;
    // Picture buffers free for the next copy; made so far, and at most.
    std::vector<std::vector<uint32_t>> m_Spare;
    size_t m_Made = 0;
    size_t m_Most = 0;
    bool m_Closing = false;
    std::thread m_Encoder;
};

bool StartRewrite(bool notify);

class ZemSlotWriter : public SlotWriter {
public:
    ZemSlotWriter(tagScreenRecState* st, CAviFile* avi, bool open)
        : m_St(st), m_Avi(avi), m_Open(open), m_KeyInterval(st->zemType == 3 || st->zemType == 7 ? 90 : 30),
          m_SoundBlock(4 << CWave::GetFFTFrameSizeInPower(44100))
    {
    }
    int32_t SoundBlockBytes() const override { return m_SoundBlock; }
    void WriteSound(const uint8_t* pcm, int32_t len) override
    {
        if (m_Open) m_Avi->WriteZEMAudio(pcm, len);
    }
    void WriteFrame(const uint32_t* pixels, int64_t slot, int64_t lastSlot, bool fresh, int64_t at) override
    {
        if (!m_Open || m_St->onlyPreview) return;
        if (!fresh) at = lastSlot + 1;
        // Frame n belongs to slot n: the slots before the picture's own
        // repeat the previous picture, the ones after it repeat it. A key
        // frame due before the picture's slot repeats the previous picture
        // whole (an empty frame cannot be a key frame); only before the
        // first picture does it take the picture early.
        if (m_Last.empty())
            for (int64_t i = lastSlot + 1; i < at; ++i)
                if ((m_St->framesWritten + (i - lastSlot - 1)) % m_KeyInterval == 0) {
                    at = i;
                    break;
                }
        for (int64_t i = lastSlot + 1; i < at; ++i) {
            const bool due = m_St->framesWritten % m_KeyInterval == 0;
            m_Avi->WriteZEMVideo(due ? m_Last.data() : nullptr, due ? 1 : 0);
            ++m_St->framesWritten;
        }
        const bool key = m_St->framesWritten % m_KeyInterval == 0;
        // A picture already written is repeated by an empty frame (the file
        // shows the previous picture again), except where a key frame is due:
        // a key frame sits on its own slot also among the slots a writer
        // that fell behind fills at once.
        m_Avi->WriteZEMVideo(fresh || key ? pixels : nullptr, key ? 1 : 0);
        ++m_St->framesWritten;
        if (fresh) m_Last.assign(pixels, pixels + static_cast<size_t>(m_St->outWidth) * m_St->outHeight);
        for (int64_t i = at + 1; i <= slot; ++i) {
            const bool due = m_St->framesWritten % m_KeyInterval == 0;
            m_Avi->WriteZEMVideo(due ? pixels : nullptr, due ? 1 : 0);
            ++m_St->framesWritten;
        }
    }
    void Poll() override
    {
        if (!m_Open) return;
        if (m_Avi->HasWriteError()) {
            if (!m_St->writeFailed.exchange(1)) KeepWhatIsOnDisk();
            return;
        }
        // The index is rewritten every few seconds, so that a recording cut
        // short by a crash or a power cut plays up to the last rewrite.
        const uint32_t now = Now();
        if (m_St->framesWritten.load() > 0 && now - m_LastRewrite >= kZemRewriteMs) {
            m_LastRewrite = now;
            m_LastPush = now;
            StartRewrite(false);
        } else if (now - m_LastPush >= kZemPushMs) {
            m_LastPush = now;
            PushToDisk();
        }
    }

private:
    // Hands what the writer's buffer holds to the file (a running rewrite
    // does so itself). Holding frames and sound off keeps the push apart
    // from a rewrite's own flush of the same buffers.
    void PushToDisk()
    {
        {
            tagRunningZem& zem = Rec().m_Zem;
            std::lock_guard<std::mutex> lock(zem.lock);
            if (zem.flushing) return;
        }
        m_Avi->WriteBlockStart();
        m_Avi->FlushWriteBufSafe();
        m_Avi->WriteBlockEnd();
    }
    // A write failed (a full disk): the index is rewritten at once to hold
    // every chunk that reached the disk and nothing beyond it, so the
    // frames since the last rewrite play too, whatever ends the recording.
    void KeepWhatIsOnDisk()
    {
        {
            // A running rewrite would write the index as it was.
            tagRunningZem& zem = Rec().m_Zem;
            std::unique_lock<std::mutex> lock(zem.lock);
            zem.changed.wait(lock, [&zem] { return !zem.flushing; });
        }
        m_Avi->WriteBlockStart();
        m_Avi->FlushAll();
        m_Avi->WaitFlushDiskWriteEnd();
        m_Avi->WriteBlockEnd();
        struct stat sb;
        const int32_t fd = m_St->sizeFd.load();
        if (fd < 0 || fstat(fd, &sb) != 0) return;
        m_Avi->DropChunksBeyond(sb.st_size);
        StartRewrite(false);
    }

    tagScreenRecState* m_St;
    CAviFile* m_Avi;
    bool m_Open;
    int32_t m_KeyInterval;
    int32_t m_SoundBlock;
    // The picture written last, for a key frame due before the next one.
    std::vector<uint32_t> m_Last;
    uint32_t m_LastRewrite = Now();
    uint32_t m_LastPush = Now();
};

void FreeFrames(CQue* q)
{
    while (q->GetContentNum() > 0) {
        auto* f = static_cast<tagFrameBuf*>(q->GetContent(0));
        if (!f) continue;
        delete[] f->pixels;
        delete f;
    }
}

}  // namespace

void ScreenRec_SetLinks(const ScreenRecLinks& links)
{
    std::lock_guard<std::mutex> lock(Rec().m_LinksLock);
    Rec().m_Links = links;
}

tagScreenRecState* ScreenRec_Open(const char* path, int32_t srcWidth, int32_t srcHeight, int32_t outWidth,
                                  int32_t outHeight, int32_t quality, uint8_t audio, int32_t zemType, uint8_t adpcm,
                                  double frameRate)
{
    if (!path || srcWidth < 1 || srcHeight < 1 || outWidth < 1 || outHeight < 1 || outWidth > 16384 ||
        outHeight > 16384 || srcWidth > 16384 || srcHeight > 16384 || !(frameRate >= 1) || frameRate > 1000)
        return nullptr;
    if (zemType < 0) {
        // H.264 in an MP4 takes even sizes only, and a drawn area or a
        // chosen output size is often odd: the movie leaves out the last
        // column or row. A source as large as the output stays so (no
        // scaling); only what both sizes cover of a picture is read.
        const bool same = srcWidth == outWidth && srcHeight == outHeight;
        outWidth = std::max(2, outWidth & ~1);
        outHeight = std::max(2, outHeight & ~1);
        if (same) {
            srcWidth = outWidth;
            srcHeight = outHeight;
        }
    }
    tagCaptureRecorder& rec = Rec();
    tagScreenRecState* st = &rec.m_State;
    snprintf(st->path, sizeof st->path, "%s", path);
    st->outWidth = outWidth;
    st->outHeight = outHeight;
    st->srcWidth = srcWidth;
    st->srcHeight = srcHeight;
    st->frameRate = frameRate;
    st->quality = quality;
    st->audio = audio;
    st->zemType = zemType;
    st->adpcm = adpcm;
    st->scaleInBuf = nullptr;
    st->scaleOutBuf = nullptr;
    if (srcWidth != outWidth || srcHeight != outHeight) {
        st->scaleInBuf = new uint8_t[static_cast<size_t>(srcWidth) * srcHeight * 4]();
        st->scaleOutBuf = new uint8_t[static_cast<size_t>(outWidth) * outHeight * 4]();
    }
    st->filledFrames = new CQue();
    st->freeFrames = new CQue();
    const size_t framePixels = static_cast<size_t>(outWidth) * (outHeight + 1);
    const auto frameBytes = framePixels * 4;
    const auto fitting = static_cast<int32_t>(kFrameBufferBytes / frameBytes);
    const int32_t buffers = std::max<int32_t>(
        kMinFrameBuffers, std::min<int32_t>({static_cast<int32_t>(std::ceil(frameRate * kFrameBufferSeconds)) + 1,
                                             kMaxFrameBuffers, fitting}));
    rec.m_FrameBuffersMax = std::max<int32_t>(
        buffers, std::min<int32_t>({static_cast<int32_t>(std::ceil(frameRate * kGrownFrameBufferSeconds)) + 1,
                                    kMaxGrownFrameBuffers, fitting}));
    rec.m_FrameBuffers = buffers;
    for (int i = 0; i < buffers; ++i) st->freeFrames->SetContent(NewFrameBuf(st));
    st->soundRing = new CRingBuf();
    st->soundRing->AllocBuf(kSoundRingBytes);
    st->stopRequest = 0;
    st->busy = 1;
    st->mp4Writer = nullptr;
    st->framesWritten = 0;
    st->limitMs = 0;
    {
        // The recording keeps to its end what the links say now: its
        // threads never call the controller for them.
        const ScreenRecLinks links = Links();
        rec.m_Clock = links.tick;
        st->onlyPreview = OnlyPreview(links) ? 1 : 0;
    }
    rec.m_FirstTaken = false;
    st->startTick = st->lastStatTick = Now();
    st->droppedSlots = 0;
    st->droppedAtLastStat = 0;
    st->bestFrameRate = 0;
    st->idleWaits = 0;
    st->writtenSlots = 0;
    st->worstFrameRate = st->averageFrameRate = st->currentFrameRate = frameRate;
    st->sizeFd = -1;
    st->mp4Bytes = 0;
    st->soundArrived = 0;
    st->soundOriginUs = 0;
    st->soundBytesIn = 0;
    st->soundInserted = 0;
    st->soundSkipped = 0;
    {
        std::lock_guard<std::mutex> lock(rec.m_SoundArrivals.lock);
        rec.m_SoundArrivals.marks.clear();
    }
    st->writeFailed = 0;
    rec.m_RecThread = CreateJoinableThread(zemType >= 0 ? ScreenRec_ZEMThread : ScreenRec_MP4Thread, st);
    if (!rec.m_RecThread) {
        st->busy = 0;
        ScreenRec_Close(st);
        return nullptr;
    }
    rec.m_StateUsed = true;
    return st;
}

const tagScreenRecState* ScreenRec_LastState() { return Rec().m_StateUsed ? &Rec().m_State : nullptr; }

namespace {

void PutFrame(tagScreenRecState* st, const void* pixels, int32_t stride, uint32_t tick, int32_t picWidth,
              int32_t picHeight, bool opaque)
{
    if (!st || !pixels) return;
    tagCaptureRecorder& rec = Rec();
    const int32_t cols = std::min({picWidth, st->srcWidth, stride / 4});
    const int32_t rows = std::min(picHeight, st->srcHeight);
    if (cols < 1 || rows < 1) return;
    auto* f = static_cast<tagFrameBuf*>(st->freeFrames->GetContent(0));
    // A writer held beyond the buffers made at the start: one more, while
    // the limit allows.
    for (int32_t made = rec.m_FrameBuffers.load(); !f && made < rec.m_FrameBuffersMax.load();)
        if (rec.m_FrameBuffers.compare_exchange_weak(made, made + 1)) f = NewFrameBuf(st);
    // Every buffer waits for a writer that is held (a stall of the
    // process, a slow encoder): the oldest waiting picture makes room, so
    // that the writer goes on from the screen as it is now, each picture on
    // the slot of its capture, instead of from the screen of the stall's
    // start with what came since lost. The first picture stays: the movie
    // starts with it. A picture less than a slot after the last one is
    // left out instead: the waiting ones then cover as many slots as they
    // can.
    if (!f) {
        const double sinceLast = static_cast<int32_t>(tick - rec.m_LastPutTick.load());
        if (!rec.m_FirstTaken.load() || sinceLast < 1000.0 / st->frameRate) return;
        f = static_cast<tagFrameBuf*>(st->filledFrames->GetContent(0));
    }
    if (!f) return;
    PlacePicture(st, f, static_cast<const uint8_t*>(pixels), stride, cols, rows, opaque);
    f->tick = tick;
    rec.m_LastPutTick = tick;
    st->filledFrames->SetContent(f);
}

}  // namespace

void ScreenRec_PutFrame(tagScreenRecState* st, const void* pixels, int32_t stride, uint32_t tick, int32_t picWidth,
                        int32_t picHeight)
{
    PutFrame(st, pixels, stride, tick, picWidth, picHeight, false);
}

void ScreenRec_PutRawFrame(tagScreenRecState* st, const void* pixels, int32_t stride, uint32_t tick, int32_t picWidth,
                           int32_t picHeight)
{
    PutFrame(st, pixels, stride, tick, picWidth, picHeight, true);
}

void ScreenRec_PutAreaFrame(tagScreenRecState* st, const void* pixels, int32_t stride, int32_t picWidth,
                            int32_t picHeight)
{
    if (!st || !pixels) return;
    if (st->cropRect[2] == 0) {
        ScreenRec_PutFrame(st, pixels, stride, Now(), picWidth, picHeight);
        return;
    }
    // The crop clamped to the picture: nothing outside it is read.
    const auto x0 = static_cast<int64_t>(st->cropRect[0]);
    const auto y0 = static_cast<int64_t>(st->cropRect[1]);
    const int64_t x1 = std::min<int64_t>(x0 + static_cast<int64_t>(st->cropRect[2]), std::min(picWidth, stride / 4));
    const int64_t y1 = std::min<int64_t>(y0 + static_cast<int64_t>(st->cropRect[3]), picHeight);
    const int64_t cx = std::max<int64_t>(x0, 0), cy = std::max<int64_t>(y0, 0);
    if (x1 <= cx || y1 <= cy) return;
    const auto w = static_cast<int32_t>(x1 - cx), h = static_cast<int32_t>(y1 - cy);
    std::vector<uint8_t> crop(static_cast<size_t>(w) * h * 4);
    CopyRows(crop.data(), w * 4, static_cast<const uint8_t*>(pixels) + cy * stride + cx * 4, stride, w * 4, h);
    ScreenRec_PutFrame(st, crop.data(), w * 4, Now(), w, h);
}

bool ScreenRec_PutSound(tagScreenRecState* st, const void* pcm, int32_t len)
{
    if (!st || !pcm || len <= 0) return false;
    const uint32_t now = Now();
    if (st->soundRing->Write(static_cast<const uint8_t*>(pcm), len, 10) != 1) return false;
    const int64_t bytesIn = st->soundBytesIn += len;
    // The block's last sample was taken at the latest as it came: the first
    // byte ever stored at the latest the track's length before. The
    // recording thread takes the earliest such estimate of the blocks that
    // came soon after the sound it writes: delays make an estimate later,
    // samples lost before the ring make every later one later.
    const int64_t nowUs = static_cast<int64_t>(static_cast<int32_t>(now - st->startTick)) * 1000;
    const int64_t originUs = nowUs - bytesIn * 1000000 / (44100 * 4);
    std::lock_guard<std::mutex> lock(Rec().m_SoundArrivals.lock);
    auto& marks = Rec().m_SoundArrivals.marks;
    if (marks.size() >= 8192) marks.pop_front();
    marks.push_back({bytesIn, originUs, nowUs});
    if (!st->soundArrived.load()) st->soundOriginUs = originUs;
    st->soundArrived = 1;
    return true;
}

void ScreenRec_Close(tagScreenRecState* st)
{
    if (!st) return;
    st->stopRequest = 1;
    // Closing a joinable thread's handle joins it.
    CloseHandle(Rec().m_RecThread);
    Rec().m_RecThread = nullptr;
    {
        // No rewrite starts once the recording thread has let the writer
        // go; the ones started are joined outside the lock they take.
        std::vector<HANDLE> rewrites;
        {
            std::lock_guard<std::mutex> lock(Rec().m_Zem.lock);
            rewrites.swap(Rec().m_Zem.rewriteThreads);
        }
        for (HANDLE& t : rewrites) JoinThreadLogged(&t, 10000, "index rewrite");
    }
    FreeFrames(st->filledFrames);
    FreeFrames(st->freeFrames);
    delete[] st->scaleInBuf;
    delete[] st->scaleOutBuf;
    st->scaleInBuf = st->scaleOutBuf = nullptr;
    const int32_t fd = st->sizeFd.exchange(-1);
    if (fd >= 0) close(fd);
    delete st->soundRing;
    delete st->filledFrames;
    delete st->freeFrames;
    st->soundRing = nullptr;
    st->filledFrames = st->freeFrames = nullptr;
}

void* ScreenRec_MP4Thread(void* state)
{
    auto* st = static_cast<tagScreenRecState*>(state);
    const ScreenRecLinks links = Links();
    if (!st->onlyPreview) {
        DeleteFile(st->path);
        st->mp4Writer = RecMP4_WriteOpen(st->path, 1, static_cast<uint32_t>(st->outWidth),
                                         static_cast<uint32_t>(st->outHeight), static_cast<uint32_t>(st->quality), 0, 0,
                                         st->audio, 44100, 2, -1, st->frameRate);
        // Every picture comes on a slot of the frame rate: the file says so
        // (a constant rate, as players and editors expect of a recording).
        RecMP4_KeepFrameRate(st->mp4Writer);
        if (!RecMP4_StartEncode(st->mp4Writer, 0)) st->writeFailed = 1;
        st->mp4Bytes = RecMP4_BytesWritten(st->mp4Writer);
        OpenSizeFd(st);
    }
    Mp4SlotWriter writer(st, links);
    RunPacing(st, writer, links);
    writer.Finish();
    if (st->mp4Writer) RecMP4_WriteClose(st->mp4Writer);
    st->mp4Writer = nullptr;
    st->busy = 0;
    return nullptr;
}

void* ScreenRec_ZEMThread(void* state)
{
    auto* st = static_cast<tagScreenRecState*>(state);
    tagRunningZem& zem = Rec().m_Zem;
    const ScreenRecLinks links = Links();
    auto avi = std::make_unique<CAviFile>();
    bool open = false;
    if (!st->onlyPreview) {
        {
            std::lock_guard<std::mutex> lock(zem.lock);
            zem.path = st->path;
        }
        DeleteFile(st->path);
        open = avi->WriteOpenZEM(st->path, st->outWidth, st->outHeight, st->frameRate, st->zemType, st->quality,
                                 st->audio ? 44100 : 0, 2, 16, st->adpcm, 4, 0) != 0;
        if (open) {
            std::lock_guard<std::mutex> lock(zem.lock);
            zem.writer = avi.get();
            zem.streams = st->audio ? 2 : 1;
        } else {
            st->writeFailed = 1;
        }
        OpenSizeFd(st);
    }
    ZemSlotWriter writer(st, avi.get(), open);
    RunPacing(st, writer, links);
    {
        // A running rewrite ends before the file is closed, so the two
        // header writers never write the same file at once.
        std::unique_lock<std::mutex> lock(zem.lock);
        zem.changed.wait(lock, [&zem] { return !zem.flushing; });
        zem.writer = nullptr;
        zem.path.clear();
    }
    if (open) avi->CloseZEM();
    avi.reset();
    st->busy = 0;
    return nullptr;
}

namespace {

// Starts an index rewrite unless one runs; false when none could start.
bool StartRewrite(bool notify)
{
    tagRunningZem& zem = Rec().m_Zem;
    std::lock_guard<std::mutex> lock(zem.lock);
    if (zem.flushing) {
        // The running rewrite ends the flushing state.
        zem.notify = zem.notify || notify;
        return true;
    }
    // A recording for the monitor only holds no writer.
    if (!zem.writer) return false;
    // Rewrites whose function has returned are joined here (the rest of
    // their end needs no lock), so a long recording does not gather them.
    std::erase_if(zem.rewriteThreads, [](HANDLE t) {
        if (WaitForSingleObject(t, 0) != WAIT_OBJECT_0) return false;
        CloseHandle(t);
        return true;
    });
    zem.rewriteThreads.reserve(zem.rewriteThreads.size() + 1);
    zem.flushing = true;
    zem.notify = notify;
    if (HANDLE t = CreateJoinableThread(ScreenRec_FlushThread, nullptr)) {
        zem.rewriteThreads.push_back(t);
        return true;
    }
    zem.flushing = false;
    return false;
}

}  // namespace

void ScreenRec_StartFlush()
{
    if (StartRewrite(true)) return;
    if (const ScreenRecLinks links = Links(); links.dataFlushEnd) links.dataFlushEnd();
}

void* ScreenRec_FlushThread(void*)
{
    tagRunningZem& zem = Rec().m_Zem;
    CAviFile* running = nullptr;
    std::string path;
    int32_t streams = 1;
    {
        std::lock_guard<std::mutex> lock(zem.lock);
        running = zem.writer;
        path = zem.path;
        streams = zem.streams;
    }
    // The recording thread keeps the writer until flushing is cleared.
    if (running) {
        running->WriteBlockStart();
        running->FlushAll();
        auto copy = std::make_unique<CAviFile>();
        const bool open = copy->WriteOpenForFlush(path.c_str(), streams) == 1;
        if (open) copy->SetItemsForFlush(running->CopyItems());
        running->WaitFlushDiskWriteEnd();
        running->WriteBlockEnd();
        if (open) copy->StartWriteHeader();
        // The copy's destruction joins its header writer, which closes it.
        copy.reset();
        if (const ScreenRecLinks links = Links(); open && links.indexRewritten) links.indexRewritten();
    }
    bool notify = false;
    {
        std::lock_guard<std::mutex> lock(zem.lock);
        zem.flushing = false;
        notify = zem.notify;
        zem.notify = false;
    }
    zem.changed.notify_all();
    if (const ScreenRecLinks links = Links(); notify && links.dataFlushEnd) links.dataFlushEnd();
    return nullptr;
}

void ScreenRec_SetTimeLimit(tagScreenRecState* st, int64_t ms)
{
    if (st) st->limitMs = std::max<int64_t>(0, ms);
}

int64_t ScreenRec_GetFileSize(tagScreenRecState* st)
{
    if (!st) return 0;
    const int32_t fd = st->sizeFd.load();
    struct stat sb;
    if (fd < 0 || fstat(fd, &sb) != 0) return 0;
    return std::max<int64_t>(sb.st_size, st->mp4Bytes.load());
}

const char* ScreenRec_FormatSize(int64_t bytes)
{
    thread_local char text[128];
    const double b = static_cast<double>(bytes);
    if (bytes > 999999999)
        snprintf(text, sizeof text, "%.1fGB", b / 1e9);
    else if (bytes > 999999)
        snprintf(text, sizeof text, "%.1fMB", b / 1e6);
    else
        snprintf(text, sizeof text, "%.1fkB", b / 1e3);
    return text;
}

}  // namespace screnvo
