/*
 * Runs one conversion at a time on a thread of its own: the Start calls store the settings and
 * create the thread, JobThreadFunc picks the job by kind, and progress, abort and result pass
 * between the two sides through atomics. A DCT or MP4 job pulls decoded frames and PCM from a
 * JobSource, sends them through FrameFitter, the noise filter and AudioPath, and writes pictures
 * into evenly spaced output slots. Settings may change only while no job runs, because the job
 * thread reads them without a lock. A negative result deletes the output file.
 */
#include "ZEMEncode.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "AFUtil.h"
#include "AviFile.h"
#include "BmpUtil.h"
#include "MP4Util.h"
#include "PlayerState.h"
#include "Que.h"
#include "RingBuf.h"
#include "SysUtil.h"
#include "VideoQue.h"
#include "Wave.h"
#include "detail/JobDetail.h"
#include "winport.h"

namespace zemplayer {

namespace {

// At 44100 Hz, 16-bit stereo (176400 bytes a second) this holds a little under 6 seconds of sound.
constexpr int32_t kPcmRingBytes = 1048576;
// Polls without data after which a source that has reported its end is
// finished with.
constexpr int32_t kIdlePollLimit = 2000;

// A longer path is cut to 1023 characters and still terminated; a null pointer becomes an empty
// path.
void CopyPath(char (&dst)[1024], const char* src) { std::snprintf(dst, sizeof dst, "%s", src ? src : ""); }

// One sound block is a power-of-two number of sample frames chosen by the rate. If the power were
// 10, 16-bit stereo would give 1024 * 2 * 16 / 8 = 4096 bytes.
int32_t BlockBytes(int32_t rate, int32_t channels, int32_t bits)
{
    return (1 << CWave::GetFFTFrameSizeInPower(rate)) * channels * bits / 8;
}

// The movie a DCT or MP4 job reads: a ZEM file through CAviFile's decode
// thread, anything else through the system decoder, both without pacing
// into the job's own queue and ring.
struct JobSource {
    // The queue and ring are declared before the decoders that fill them, so they are destroyed
    // after them.
    CQue que;
    CRingBuf ring;
    std::unique_ptr<CAviFile> avi;
    std::unique_ptr<CAFUtil> af;
    int32_t width = 0;
    int32_t height = 0;
    double length = 0;
    double fps = 0;
    bool audio = false;
    int32_t rate = 0;
    int32_t channels = 0;
    int32_t bits = 0;

    JobSource() { ring.AllocBuf(kPcmRingBytes); }
    ~JobSource() { Close(); }

    // 1 opened and started, 0 not.
    int32_t Open(const char* path, bool yv12)
    {
        if (CAviFile::IsZEMFile(path)) return OpenZEM(path, yv12);
        if (!CAFUtil::IsSupported(path)) return 0;
        return OpenAF(path, yv12);
    }

    int32_t OpenZEM(const char* path, bool yv12)
    {
        avi = std::make_unique<CAviFile>();
        // The same mode goes to ReadOpen and StartPlay, so the pictures arrive in the layout
        // RunConvert chose: 1 for YV12, 3 for RGB.
        const int32_t mode = yv12 ? 1 : 3;
        if (avi->ReadOpen(path, 1 << 20, 2, mode) != CAviFile::kOpenOk) {
            avi.reset();
            return 0;
        }
        // Done before GetAllSec, so that the length which bounds the whole job is read with the
        // trimming already reset.
        avi->ResetTrimming();
        avi->SetUseNullFrameError(1);
        width = avi->m_FrameWidth;
        height = avi->m_FrameHeight;
        length = avi->GetAllSec();
        fps = avi->GetFrameRate();
        if (avi->GetAudioStreamNo() >= 0) {
            WAVEFORMATEX wf{};
            if (zemjob::ReadAudioFormat(*avi, &wf)) {
                channels = wf.nChannels;
                rate = static_cast<int32_t>(wf.nSamplesPerSec);
                // ZE-ADPCM comes out of the decode thread as 16-bit PCM.
                bits = wf.wFormatTag == 1 ? wf.wBitsPerSample : 16;
                audio = rate > 0 && (channels == 1 || channels == 2) && (bits == 8 || bits == 16);
            }
        }
        // Without usable sound the ring is withheld and the format is passed as -1; the job then
        // runs on pictures alone. On failure avi stays set, and the destructor closes it.
        if (!avi->StartPlay(&que, audio ? &ring : nullptr, 0, mode, audio ? rate : -1, audio ? channels : -1,
                            audio ? bits : -1, 0, 0.0))
            return 0;
        return 1;
    }

    int32_t OpenAF(const char* path, bool yv12)
    {
        af = std::make_unique<CAFUtil>();
        int32_t r = af->Open(path, &que, &ring, 0, yv12 ? 1 : 0);
        // A result of exactly 2 means sound without pictures, so the file is opened again in the
        // audio-only way. RunConvert still needs a positive picture size afterwards, since it
        // refuses a source without one.
        if (r == 2) r = af->OpenAudioOnly(path, &que, &ring, 0, yv12 ? 1 : 0);
        if (r <= 0) {
            af.reset();
            return 0;
        }
        width = af->m_VideoFormat.biWidth;
        // A bitmap header marks a top-down picture by a negative height; only the size matters
        // here.
        height = std::abs(af->m_VideoFormat.biHeight);
        length = af->GetAllSec();
        const double period = CAFUtil::GetFrameRate(path);
        // GetFrameRate returns seconds per frame here, so it is inverted: 0.04 becomes 25 fps. A
        // value of 0 or less leaves fps at 0, and RunConvert then falls back to 30 unless the
        // caller asked for a rate.
        fps = af->m_FourCC ? CAFUtil::kStillFps : (period > 0 ? 1.0 / period : 0);
        if (r & 2) {
            audio = true;
            rate = static_cast<int32_t>(af->m_AudioFormat.nSamplesPerSec);
            channels = af->m_AudioFormat.nChannels;
            bits = 16;
            audio = rate > 0 && (channels == 1 || channels == 2);
        }
        af->StartPlay();
        return 1;
    }

    // The system decoder reports pictures and sound separately and both must have ended. With
    // nothing open the source counts as ended.
    bool Ended()
    {
        if (avi) return avi->IsDecodeEndOfFile() != 0;
        if (af) return af->IsEndOfFile() && af->IsSoundEnded();
        return true;
    }

    // The decoders are stopped first so that nothing refills the queue while it is emptied. The
    // queue holds raw pointers, so records left over after an abort or failure have to be freed
    // here. A second call, such as the destructor's after RunConvert's own, finds no decoder and
    // an empty queue.
    void Close()
    {
        if (avi) avi->StopPlay();
        if (af) af->StopPlay();
        while (auto* q = static_cast<tagVideoQUE*>(que.GetContent(0))) FreeVideoQue(q);
        if (avi) avi->Close();
        if (af) af->Close();
        avi.reset();
        af.reset();
    }
};

struct VideoQueDeleter {
    void operator()(tagVideoQUE* q) const { FreeVideoQue(q); }
};
using VideoQuePtr = std::unique_ptr<tagVideoQUE, VideoQueDeleter>;

// Source PCM to the output format: a low-pass first when the source rate
// is above the output rate, then the conversion.
class AudioPath {
public:
    AudioPath(int32_t srcCh, int32_t srcRate, int32_t srcBits, int32_t ch, int32_t rate, int32_t bits)
        : m_SrcCh(srcCh), m_SrcRate(srcRate), m_SrcBits(srcBits), m_Ch(ch), m_Rate(rate), m_Bits(bits)
    {
        // The cutoff is half the output rate, the highest frequency that rate can carry: going
        // from 48000 to 44100 Hz filters at 22050 Hz. Without this step higher tones would fold
        // back as audible false ones.
        if (srcRate > rate) m_Filter = m_Wave.SetFilter(srcCh, srcRate, srcBits, rate / 2.0, 0, 20);
        m_Convert = m_Wave.SetConvert(srcCh, srcRate, srcBits, ch, rate, bits);
    }
    ~AudioPath()
    {
        if (m_Filter) m_Wave.DelFilter(m_Filter);
        if (m_Convert) m_Wave.DelConvert(m_Convert);
    }
    bool Ok() const { return m_Convert != nullptr; }
    // Appends the converted block to pending.
    void Push(uint8_t* pcm, int32_t bytes, std::vector<uint8_t>* pending)
    {
        // Filters in place, so the caller's buffer is changed.
        if (m_Filter) m_Wave.Filter(m_Filter, pcm, pcm, bytes);
        const int64_t frames = bytes / (m_SrcCh * m_SrcBits / 8);
        // The 16 extra frames leave room for a converter that returns slightly more than the
        // rounded-down ratio. For 4096 bytes of 16-bit stereo from 44100 to 48000 Hz: 1024 frames
        // become 1114, plus 16 is 1130.
        const int64_t outFrames = frames * m_Rate / m_SrcRate + 16;
        m_Out.resize(static_cast<size_t>(outFrames * m_Ch * m_Bits / 8));
        const int32_t n = m_Wave.Convert(m_Convert, pcm, m_Out.data(), bytes);
        // Only the bytes Convert reports are kept, not the spare room; a negative count appends
        // nothing.
        pending->insert(pending->end(), m_Out.begin(), m_Out.begin() + std::max(n, 0));
    }

private:
    CWave m_Wave;
    tagFilterPara* m_Filter = nullptr;
    tagConvertPara* m_Convert = nullptr;
    std::vector<uint8_t> m_Out;
    int32_t m_SrcCh, m_SrcRate, m_SrcBits, m_Ch, m_Rate, m_Bits;
};

// The picture of a source frame at the output size: scaled keeping its
// aspect, centred on black.
class FrameFitter {
public:
    FrameFitter(bool yv12, int32_t outW, int32_t outH) : m_Yv12(yv12), m_OutW(outW), m_OutH(outH)
    {
        m_Out.resize(FrameBytes(outW, outH));
    }
    // Four bytes a pixel is the RGB32 size. The buffers use it for YV12 too, which needs only one
    // and a half.
    static size_t FrameBytes(int32_t w, int32_t h) { return static_cast<size_t>(w) * h * 4; }
    uint8_t* Data() { return m_Out.data(); }
    // nullptr when the source frame's size is unusable.
    uint8_t* Fit(const uint8_t* src, int32_t sw, int32_t sh)
    {
        if (sw <= 0 || sh <= 0) return nullptr;
        if (sw == m_OutW && sh == m_OutH) {
            std::memcpy(m_Out.data(), src, m_Yv12 ? Yv12Bytes(sw, sh) : FrameBytes(sw, sh));
            return m_Out.data();
        }
        // The smaller ratio makes both sides fit. A 1280x720 source in 640x480 gets min(0.5,
        // 0.667) = 0.5, so it is drawn at 640x360 with y = 60 and black bars above and below.
        const double scale = std::min(static_cast<double>(m_OutW) / sw, static_cast<double>(m_OutH) / sh);
        const int32_t minSide = m_Yv12 ? 2 : 1;
        // Sides are rounded down to even numbers, as YV12 stores colour at half size. A very thin
        // source could round to 0, so a minimum side is kept, and the output size then caps it.
        int32_t dw = std::max(static_cast<int32_t>(sw * scale) & ~1, minSide);
        int32_t dh = std::max(static_cast<int32_t>(sh * scale) & ~1, minSide);
        dw = std::min(dw, m_OutW);
        dh = std::min(dh, m_OutH);
        m_Scaled.resize(FrameBytes(dw, dh));
        if (m_Yv12)
            CBmpUtil::StretchYV12(src, sw, sh, m_Scaled.data(), dw, dh);
        else
            CBmpUtil::StretchRGB32(src, sw, sh, m_Scaled.data(), dw, dh);
        const int32_t x = (m_OutW - dw) / 2, y = (m_OutH - dh) / 2;
        if (m_Yv12) {
            CBmpUtil::DrawMemYV12(m_Scaled.data(), dw, dh, x, y, m_Out.data(), m_OutW, m_OutH);
        } else {
            // The buffer still holds the previous picture, which would show in the bars if this
            // one is smaller.
            std::memset(m_Out.data(), 0, FrameBytes(m_OutW, m_OutH));
            for (int32_t row = 0; row < dh; ++row)
                std::memcpy(m_Out.data() + (static_cast<size_t>(y + row) * m_OutW + x) * 4,
                            m_Scaled.data() + static_cast<size_t>(row) * dw * 4, static_cast<size_t>(dw) * 4);
        }
        return m_Out.data();
    }
    static size_t Yv12Bytes(int32_t w, int32_t h)
    {
        // A full-size brightness plane plus two colour planes of half width and half height:
        // 640x480 takes 307200 + 2 * 76800 = 460800 bytes.
        return static_cast<size_t>(w) * h + 2 * static_cast<size_t>(w / 2) * (h / 2);
    }

private:
    bool m_Yv12;
    int32_t m_OutW, m_OutH;
    std::vector<uint8_t> m_Out;
    std::vector<uint8_t> m_Scaled;
};

}  // namespace

void CZEMEncode::SetSourceStallForTest(int32_t ms) { PlayerState().m_SourceStallMs.store(ms); }
// Zero or less restores the normal 30 seconds. The limit is read at each idle poll, so a change
// also reaches a running job, while the source stall is read once at the job's start.
void CZEMEncode::SetStallLimitForTest(int32_t ms) { PlayerState().m_StallLimitMs.store(ms > 0 ? ms : 30000); }

CZEMEncode::CZEMEncode() = default;

// The job thread works on this object's members, so it must have ended before they are destroyed.
CZEMEncode::~CZEMEncode()
{
    Abort();
    JoinJobThread();
}

// Blocks until the thread returns. Clearing the handle makes a repeated call do nothing.
void CZEMEncode::JoinJobThread()
{
    if (!m_Thread) return;
    CloseHandle(m_Thread);  // joins
    m_Thread = nullptr;
}

void CZEMEncode::SetFilterParams(int32_t type, int32_t strength, int32_t edge)
{
    m_FilterType = type >= 0 && type <= CNoiseFilter::kMaxRadius ? type : 0;
    m_FilterStrength = strength;
    m_FilterEdge = edge;
    m_Filter.SetParams(m_FilterType, strength, edge);
}

void CZEMEncode::NoiseFilterRGB32(uint8_t* pixels, int32_t width, int32_t height)
{
    m_Filter.FilterRGB32(pixels, width, height);
}

void CZEMEncode::NoiseFilterPlane(uint8_t* plane, int32_t width, int32_t height)
{
    m_Filter.FilterPlane(plane, width, height);
}

int32_t CZEMEncode::GetProgress() const
{
    if (!m_Running.load()) return -1;
    // The last frame's time can lie beyond the reported length, which would push the figure over
    // 100.
    return std::min(m_Progress.load(), 100);
}

// Waits for the job to notice the flag, so on return its thread is gone and its output has been
// kept or deleted.
void CZEMEncode::Abort()
{
    if (m_Running.load()) m_Abort.store(1);
    JoinJobThread();
}

int32_t CZEMEncode::StartRepair(const char* src, const char* out) { return Start(Kind::Repair, src, out); }

int32_t CZEMEncode::StartDCT(const char* src, const char* out, int32_t codec, int32_t interval, int32_t quality,
                             int32_t height, double fps)
{
    // Checked before the settings are touched, because a running job is still reading them; Start
    // checks again for the calls that store nothing.
    if (m_Running.load()) return 0;
    m_Codec = codec;
    m_KeyInterval = interval;
    m_Quality = std::clamp(quality, 0, 100);
    m_Height = std::max(height, 0);
    // A period of 0 stands for the source's own rate, as a height of 0 stands for its own size. 25
    // fps is stored as 0.04.
    m_FramePeriod = fps > 0 ? 1.0 / fps : 0;
    return Start(Kind::DCT, src, out);
}

int32_t CZEMEncode::StartMP4(const char* src, const char* out, int32_t quality, int32_t height, double fps)
{
    if (m_Running.load()) return 0;
    m_MP4Quality = std::clamp(quality, 0, 100);
    m_Height = std::max(height, 0);
    m_FramePeriod = fps > 0 ? 1.0 / fps : 0;
    return Start(Kind::MP4, src, out);
}

int32_t CZEMEncode::StartRange(const char* src, const char* out, double start, double end)
{
    if (m_Running.load()) return 0;
    m_StartSec = start;
    m_EndSec = end;
    return Start(Kind::Range, src, out);
}

int32_t CZEMEncode::Start(Kind kind, const char* src, const char* out)
{
    if (m_Running.load()) return 0;
    m_Kind = kind;
    CopyPath(m_SrcPath, src);
    CopyPath(m_OutPath, out);
    m_Progress.store(0);
    m_Abort.store(0);
    m_Result.store(kResultRunning);
    // The previous job's thread has ended (m_Running 0): join what is left of it.
    JoinJobThread();
    // Set before the thread exists: a very short job could otherwise clear the flag first and
    // leave it stuck at 1 afterwards.
    m_Running.store(1);
    m_Thread = CreateJoinableThread(&JobThreadFunc, this);
    if (!m_Thread) {
        m_Result.store(kFailThread);
        m_Running.store(0);
        return 0;
    }
    return 1;
}

void* CZEMEncode::JobThreadFunc(void* arg)
{
    auto* self = static_cast<CZEMEncode*>(arg);
    int32_t result = kFailSource;
    switch (self->m_Kind) {
    case Kind::Repair: result = self->RunRepair(); break;
    case Kind::DCT:
        // Below normal: the machine stays usable while a long conversion runs.
        SetCurrentThreadPriority(0.3);
        result = self->RunConvert(false);
        break;
    case Kind::MP4: result = self->RunConvert(true); break;
    case Kind::Range: result = self->RunRange(); break;
    }
    // Removed while the job still counts as running, so a following job that writes to the same
    // path cannot lose its file.
    if (result < 0) unlink(self->m_OutPath);
    // Stored before m_Running drops, so whoever sees the job ended also finds its final result.
    self->m_Result.store(result);
    // The owner joins this thread before it deletes the object.
    self->m_Running.store(0);
    return nullptr;
}

void* CZEMEncode::RepairThreadFunc(void* arg) { return JobThreadFunc(arg); }

int32_t CZEMEncode::RunRepair()
{
    CAviFile avi;
    const int32_t r = avi.MakeRemakeData(m_SrcPath, m_OutPath, &m_Abort, &m_Progress);
    // Tested first, so that a repair cut short by the user is not reported as a failed one.
    if (AbortRequested()) return kResultAborted;
    return r == 1 ? kResultDone : kFailRepair;
}

// Opens source and writer, then moves frames and sound across in one loop that keeps both streams
// close in time, and finally pads the shorter one. Output frame k belongs at k * period: source
// frames are dropped or repeated to fill those slots, which also converts the frame rate.
int32_t CZEMEncode::RunConvert(bool mp4)
{
    const bool yv12 = mp4 || CAviFile::EncoderSupportYV12Input(m_Codec);
    JobSource src;
    if (!src.Open(m_SrcPath, yv12) || src.width <= 0 || src.height <= 0) return kFailSource;
    const double length = src.length;
    double period = m_FramePeriod;
    if (period <= 0) period = src.fps > 0 ? 1.0 / src.fps : 1.0 / 30;
    const double fps = 1.0 / period;

    int32_t outW = src.width, outH = src.height;
    if (m_Height > 0) {
        outH = m_Height;
        // Widened to 64 bits so the product cannot overflow. Height 480 from 1920x1080 gives 853,
        // made even as 852.
        outW = static_cast<int32_t>(static_cast<int64_t>(outH) * src.width / src.height) & ~1;
    }
    if (mp4 || yv12) {
        outW &= ~1;
        outH &= ~1;
    }
    if (outW <= 0 || outH <= 0) return kFailOutput;

    const int32_t outRate = mp4 ? m_MP4Audio.rate : m_DctAudio.rate;
    const int32_t outCh = mp4 ? m_MP4Audio.channels : m_DctAudio.channels;
    const int32_t outBits = mp4 ? m_MP4Audio.bits : m_DctAudio.bits;
    const int32_t outBlock = BlockBytes(outRate, outCh, outBits);
    std::unique_ptr<AudioPath> audio;
    if (src.audio) {
        audio = std::make_unique<AudioPath>(src.channels, src.rate, src.bits, outCh, outRate, outBits);
        if (!audio->Ok()) return kFailSource;
    }

    CAviFile zem;
    CMP4Util mp4w;
    int32_t opened;
    if (mp4)
        opened = audio ? mp4w.WriteOpenWithAudio(m_OutPath, m_MP4Quality, outW, outH, outRate, outCh, outBlock, fps)
                       : mp4w.WriteOpen(m_OutPath, m_MP4Quality, outW, outH, fps);
    else
        // RGB pictures come upright; the RGB contents are stored bottom-up,
        // so the writer turns them (input mode 4).
        opened = zem.WriteOpenZEM(m_OutPath, outW, outH, fps, m_Codec, m_Quality, audio ? outRate : 0,
                                  audio ? outCh : 0, audio ? outBits : 0, audio ? m_DctAudio.adpcm : 0, yv12 ? 1 : 4,
                                  0);
    if (!opened) return kFailOutput;

    FrameFitter fitter(yv12, outW, outH);
    std::vector<uint8_t> held;  // MP4: the last picture written
    bool writeFailed = false;
    int32_t keyCounter = 0;
    int64_t slot = 0;
    // A thousandth of a frame, 0.04 ms at 25 fps, absorbs rounding when times are compared.
    const double eps = period * 1e-3;
    auto slotTime = [&](int64_t k) { return static_cast<double>(k) * period; };
    // MP4 has the held picture encoded again, while ZEM takes an empty frame. Repeats use up a
    // slot but do not count towards the key frame interval.
    auto writeRepeat = [&]() {
        if (mp4) {
            if (!held.empty() && !mp4w.WriteVideo(held.data())) writeFailed = true;
        } else {
            zem.WriteZEMVideo(nullptr, 0);
            if (zem.HasWriteError()) writeFailed = true;
        }
        ++slot;
    };
    auto writePicture = [&](uint8_t* pic) {
        if (mp4) {
            if (!mp4w.WriteVideo(pic)) writeFailed = true;
            held.assign(pic, pic + FrameFitter::Yv12Bytes(outW, outH));
        } else {
            // An interval below 1 makes every frame a key frame.
            const int32_t key = m_KeyInterval < 1 || keyCounter % m_KeyInterval == 0 ? 1 : 0;
            const int32_t made = zem.WriteZEMVideo(pic, key);
            // A key frame the encoder made unasked restarts the interval. With an interval of 30,
            // one at picture 10 moves the next forced key to picture 40.
            if (!key && made == 1) keyCounter = 0;
            ++keyCounter;
            if (zem.HasWriteError()) writeFailed = true;
        }
        ++slot;
    };

    const int32_t srcBlock = audio ? BlockBytes(src.rate, src.channels, src.bits) : 0;
    const double srcBlockSec = audio ? static_cast<double>(srcBlock) / (src.rate * src.channels * src.bits / 8) : 0;
    const double srcPeriod = src.fps > 0 ? 1.0 / src.fps : period;
    std::vector<uint8_t> pcm(static_cast<size_t>(std::max(srcBlock, 1)));
    std::vector<uint8_t> pending;
    // Converted blocks seldom match the writer's block size, so the remainder waits for the next
    // call: 10000 pending bytes with blocks of 4096 write two and keep 1808.
    auto flushAudio = [&]() {
        size_t at = 0;
        while (pending.size() - at >= static_cast<size_t>(outBlock)) {
            if (mp4) {
                if (!mp4w.WriteAudio(pending.data() + at)) writeFailed = true;
            } else {
                zem.WriteZEMAudio(pending.data() + at, outBlock);
                if (zem.HasWriteError()) writeFailed = true;
            }
            at += static_cast<size_t>(outBlock);
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(at));
    };

    // Both clocks count source time in seconds: videoTime is the latest frame time seen, audioTime
    // the sound taken from the ring.
    double videoTime = 0;
    double audioTime = 0;
    bool haveFrame = false;
    int32_t idlePolls = 0;
    int32_t polls = 0;
    const uint32_t startTick = GetTickCount();
    uint32_t lastDataTick = startTick;
    const int32_t stallTestMs = PlayerState().m_SourceStallMs.load();
    int32_t result = kResultDone;

    for (;;) {
        if (length > 0) m_Progress.store(static_cast<int32_t>(videoTime * 100 / length));
        if (AbortRequested()) {
            result = kResultAborted;
            break;
        }
        if (writeFailed) {
            result = kFailWrite;
            break;
        }
        // Sound is done when another whole source block would reach the end of the movie; the job
        // ends normally once the picture slots are full as well.
        const bool audioDone = !audio || audioTime + srcBlockSec >= length;
        if (audioDone && slotTime(slot) >= length - eps) break;
        const bool stalled = stallTestMs > 0 && GetTickCount() - startTick < static_cast<uint32_t>(stallTestMs);
        // The end flag first: once it is set, the counts read after it are final.
        const bool ended = !stalled && src.Ended();
        const int32_t queued = stalled ? 0 : src.que.GetContentNum();
        const int32_t buffered = stalled || !audio ? 0 : src.ring.GetValidSize();
        if (ended && queued == 0 && buffered < std::max(srcBlock, 1)) break;

        bool progressed = false;
        ++polls;
        // A frame is taken only when the sound has caught up with the pictures or has no full
        // block ready, which keeps the two interleaved in the output.
        if (!stalled && videoTime + period <= length + eps &&
            (!audio || audioTime >= videoTime || buffered < srcBlock)) {
            VideoQuePtr rec(static_cast<tagVideoQUE*>(src.que.GetContent(1)));
            if (rec) {
                progressed = true;
                const double t = rec->time;
                if (rec->size <= 0) {
                    // A repeat of the held picture: only its time moves on.
                    if (haveFrame) videoTime = std::max(videoTime, t);
                } else if (t < length - eps && !(mp4 ? t + period < slotTime(slot) : t + eps < slotTime(slot))) {
                    // ZEM takes a frame only if it is not earlier than the next slot; MP4 accepts
                    // one up to a period early. With slots of 0.04 s and slot 10 next (0.40), a
                    // frame at 0.38 is skipped for ZEM but written for MP4.
                    uint8_t* pic = fitter.Fit(rec->Pixels(), rec->cx, rec->cy);
                    if (pic) {
                        if (yv12)
                            NoiseFilterPlane(pic, outW, outH);
                        else
                            NoiseFilterRGB32(pic, outW, outH);
                        // Slots before this frame's time repeat the held picture.
                        while (haveFrame && slotTime(slot) + eps < t && slotTime(slot) < length - eps) writeRepeat();
                        // With 0.04 s slots and slot 3 next, a frame at 0.20 comes after repeats
                        // in slots 3 and 4 and takes slot 5 itself. The first picture has nothing
                        // to repeat, so it takes slot 0 whatever its time.
                        writePicture(pic);
                        haveFrame = true;
                    }
                    videoTime = std::max(videoTime, t);
                } else {
                    // A skipped frame still moves the clock on; otherwise the sound would wait for
                    // pictures that are never written.
                    videoTime = std::max(videoTime, t);
                }
            }
        }
        // Sound normally waits while it is ahead. After more than 100 polls without progress and
        // with an empty picture queue it may go on, so a gap in the pictures cannot block a full
        // ring.
        const bool audioAhead = audioTime > videoTime;
        if (!stalled && audio && !audioDone && buffered >= srcBlock &&
            (!audioAhead || (polls > 100 && src.que.GetContentNum() == 0))) {
            if (src.ring.Read(pcm.data(), srcBlock, 0) == srcBlock) {
                progressed = true;
                audio->Push(pcm.data(), srcBlock, &pending);
                audioTime += srcBlockSec;
                flushAudio();
            }
        }
        if (progressed) {
            idlePolls = 0;
            polls = 0;
            lastDataTick = GetTickCount();
            continue;
        }
        Sleep(1);
        ++idlePolls;
        // A busy machine may starve the source for seconds: only a source
        // that has reported its end is finished by the idle limit, and one
        // that stays silent for the stall limit fails the job.
        if (idlePolls >= kIdlePollLimit && ended && queued == 0) break;
        // Unsigned subtraction stays correct when the tick counter wraps round to 0.
        if (GetTickCount() - lastDataTick >= static_cast<uint32_t>(PlayerState().m_StallLimitMs.load())) {
            result = kFailStalled;
            break;
        }
    }

    // Only a completed job is padded; an aborted or failed one goes straight to closing.
    if (result == kResultDone) {
        // The last picture holds to the end of the movie.
        while (haveFrame && slotTime(slot) < std::min(length, videoTime + srcPeriod) - eps && !writeFailed)
            writeRepeat();
        // 8-bit PCM is unsigned with its midpoint at 128, so zeros would be a loud offset there;
        // 16-bit silence is 0.
        if (audio) {
            // Silence while the pictures run longer than the sound.
            std::vector<uint8_t> silence(static_cast<size_t>(srcBlock), src.bits == 8 ? 128 : 0);
            // Whole blocks are added, so the sound may end slightly late: from 9.95 s to pictures
            // ending at 10.00 s, blocks of 0.0232 s take three and end near 10.02 s. The picture
            // loop below then fills any slot this opens.
            while (audioTime < slotTime(slot) - eps && !writeFailed) {
                audio->Push(silence.data(), srcBlock, &pending);
                audioTime += srcBlockSec;
                flushAudio();
            }
        }
        // Pictures while the sound runs longer.
        while (haveFrame && slotTime(slot) < audioTime - eps && !writeFailed) writeRepeat();
        // The main loop's check is over by now, so write errors during the padding are picked up
        // here.
        if (writeFailed) result = kFailWrite;
    }
    src.Close();
    // The writer is closed on every outcome, but a closing error replaces only a success, so the
    // first cause of a failure is kept.
    const int32_t closed = mp4 ? (mp4w.WriteClose() ? 0 : -1) : zem.CloseZEM();
    if (result == kResultDone && closed != 0) result = kFailWrite;
    // A source that opened but gave neither a picture nor a sound track has produced nothing worth
    // keeping.
    if (result == kResultDone && !haveFrame && !audio) result = kFailSource;
    return result;
}

}  // namespace zemplayer
