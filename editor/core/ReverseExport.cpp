#include "ReverseExport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Adpcm.h"
#include "AppDelegate.h"
#include "AvfMovie.h"
#include "AviFile.h"
#include "BmpUtil.h"
#include "DialogThreads.h"
#include "EditorConfig.h"
#include "EditorGlobals.h"
#include "ExportEngine.h"
#include "ExportOutput.h"
#include "ExportShaping.h"
#include "FileTree.h"
#include "Wave.h"
#include "ZemExport.h"

const char kReverseProgressMp4[] = "逆再生出力中 (MP4)";
const char kReverseProgressZem[] = "逆再生出力中 (ZEM)";
const char kReverseReadFailed[] = "以下のファイルの読み込みに失敗しました\n%s";

namespace {

constexpr uint32_t kProgressColor = 0xFFFFFF00u;
constexpr int32_t kSoundFlag = 2;  // m_StreamFlags: the item has sound
// A sound chunk larger than this is a damaged index entry, not sound.
constexpr uint32_t kMaxChunkBytes = 64u << 20;
// Times closer than this are the same time (frame and chunk boundaries
// computed two ways).
constexpr double kTimeEps = 1e-6;

// The MPEG-4 side of the reverse export: 32-bit top-down pictures of the
// output size, 16-bit sound. Any refused write or a file that cannot be
// finished is remembered in m_Failed.
class ReverseMp4Writer : public ExportWriter {
public:
    ReverseMp4Writer(std::string path, bool sound) : m_Path(std::move(path)), m_Sound(sound) {}
    ~ReverseMp4Writer() override
    {
        if (m_Obj) AVF_WriteClose(m_Obj);
    }
    bool open(tagEncodeEnv& env) override
    {
        // 4:2:0 pictures have even sides.
        env.outCX &= ~1;
        env.outCY &= ~1;
        const int32_t bitrate = g_Config.m_Mp4BitrateUse ? g_Config.m_Mp4Bitrate * 1000 : 0;
        m_Obj = AVF_WriteOpen(m_Path.c_str(), 1, env.outCX, env.outCY, g_Config.m_Mp4Quality, bitrate, 0,
                              m_Sound ? 1 : 0, m_Sound ? env.audioDef.rate : 0, m_Sound ? env.audioDef.channels : 0,
                              m_Sound ? g_Config.m_Mp4AudioBitrate : 0, env.fps);
        if (m_Obj && AVF_StartEncode(m_Obj, 4) == 1) return true;
        // The handle of a writer that could not start removes its file.
        AVF_WriteClose(m_Obj);
        m_Obj = nullptr;
        return false;
    }
    bool writeFrame(tagEncodeEnv&, int64_t, const void* picture, const tagVideoQUE*) override
    {
        if (picture) m_Picture = picture;
        if (!m_Failed && AVF_WriteVideo(m_Obj, picture) != 1) m_Failed = true;
        return !m_Failed;
    }
    // The same picture again.
    bool writeFiller(tagEncodeEnv& env, int64_t frameNo) override
    {
        return writeFrame(env, frameNo, m_Picture, nullptr);
    }
    // The picture a filler repeats: the last one written.
    const void* m_Picture = nullptr;
    bool writeBlock(tagEncodeEnv&, const uint8_t* data, int32_t bytes) override
    {
        if (!m_Sound) return !m_Failed;
        if (!m_Failed && AVF_WriteAudio(m_Obj, data, bytes) != 1) m_Failed = true;
        return !m_Failed;
    }
    void close(tagEncodeEnv&) override
    {
        if (!m_Obj) return;
        if (AVF_WriteClose(m_Obj) != 1) m_Failed = true;
        m_Obj = nullptr;
    }
    bool failed() const { return m_Failed; }

private:
    std::string m_Path;
    bool m_Sound;
    tagAVFWriteObj* m_Obj = nullptr;
    bool m_Failed = false;
};

// A clip's sound stream as the export reads it.
struct ClipSound {
    int32_t stream = -1;  // -1: nothing to read
    bool adpcm = false;
    int32_t channels = 0;          // of the stored chunks
    tagReverseSoundFormat format;  // after ADPCM decoding
    int32_t frameBytes() const { return format.channels * format.bits / 8; }
    // Seconds of sound in a stored chunk of `size` bytes.
    double seconds(uint32_t size) const
    {
        const double bps = static_cast<double>(frameBytes()) * format.rate;
        if (bps <= 0.0) return 0.0;
        if (!adpcm) return size / bps;
        const int64_t pcm = (static_cast<int64_t>(size) - 4 * channels) * 4;
        return pcm > 0 ? pcm / bps : 0.0;
    }
};

ClipSound ReadClipSound(CAviFile& clip)
{
    ClipSound s;
    const int32_t stream = clip.GetAudioStreamNo();
    if (stream < 0) return s;
    std::unique_ptr<uint8_t, decltype(&std::free)> fmt(clip.GetAudioFormat(), &std::free);
    if (!fmt) return s;
    const uint8_t* f = fmt.get();
    const auto u16 = [f](int at) { return static_cast<int32_t>(f[at] | (f[at + 1] << 8)); };
    const int32_t tag = u16(0);
    const int32_t channels = u16(2);
    const int32_t rate = static_cast<int32_t>(f[4] | (f[5] << 8) | (f[6] << 16) | (static_cast<uint32_t>(f[7]) << 24));
    const int32_t bits = u16(14);
    if ((channels != 1 && channels != 2) || rate <= 0 || rate > 1000000) return s;
    if (tag == 0xFFFE && std::memcmp(f + 24, kZemAdpcmGuid, 16) == 0) {
        s.adpcm = true;
        s.format = {rate, channels, 16};
    } else if (tag == 1 && (bits == 8 || bits == 16)) {
        s.format = {rate, channels, bits};
    } else {
        return s;
    }
    s.channels = channels;
    s.stream = stream;
    return s;
}

// Frame step of a clip: the frames to read, last to first.
struct FrameSpan {
    int32_t first = -1;
    int32_t last = -2;
};

// One export's working state.
class ReverseRun {
public:
    enum class End { Done, Stopped, WriteFailed, ReadFailed };

    ReverseRun(AppDelegate& app, tagEncodeEnv& env, ExportWriter& writer, double speed, double rangeLen)
        : m_App(app), m_Env(env), m_Writer(writer), m_Speed(speed), m_RangeLen(rangeLen)
    {
        m_OutFrame.assign(static_cast<size_t>(env.outCX) * env.outCY, 0xFF000000u);
        m_Env.blockBuf.assign(static_cast<size_t>(std::max(env.blockBytes, 0)), 0);
        m_Env.blockFill = 0;
    }

    // One item of the range: the end item from its end offset, the start
    // item down to its start offset, every other item whole (positions in
    // clip time, in its clip window).
    End clip(const tagPlayList& item, bool endItem, bool startItem, double sOffset, double eOffset, bool sound)
    {
        CAviFile clip;
        if (item.m_Kind != kItemZEM) return End::ReadFailed;
        if (clip.ReadOpen(item.m_FilePath, 0, 0, 3, item.m_ClipStartSec, item.m_ClipEndSec, 0) != CAviFile::kOpenOk)
            return End::ReadFailed;
        std::unique_ptr<tagAviInfo> info(CAviFile::GetAviInfo(item.m_FilePath));
        const int32_t vs = clip.GetVideoStreamNo();
        const double fps = clip.GetFrameRate();
        if (!info || vs < 0 || !(fps > 0.0) || !std::isfinite(fps)) return End::ReadFailed;
        const int32_t cw = std::abs(info->videoFormat.biWidth);
        const int32_t ch = std::abs(info->videoFormat.biHeight);
        if (cw < 1 || ch < 1) return End::ReadFailed;
        const bool stretch = cw != m_Env.outCX || ch != m_Env.outCY;
        m_ClipFrame.resize(stretch ? static_cast<size_t>(cw) * ch : 0);
        const double period = 1.0 / fps;
        const double clipStart = std::max(item.m_ClipStartSec, 0.0);
        const double endPos = endItem ? eOffset : clip.GetClipAllSec();
        const double startPos = startItem ? sOffset : 0.0;

        // Frames: from the one holding the start to the last one that
        // starts before the end, inside the window.
        FrameSpan v;
        const int32_t vNum = clip.GetClipIndexNum(vs);
        v.first = clip.GetClipIndexPos(vs, std::max(startPos, 0.0), 0, nullptr);
        v.last = vNum - 1;
        if (endItem) {
            double t = 0.0;
            const int32_t at = clip.GetClipIndexPos(vs, endPos, 0, &t);
            if (at >= 0) v.last = std::min(v.last, t >= endPos - kTimeEps ? at - 1 : at);
        }
        bool videoDone = v.first < 0 || v.last < v.first;
        int32_t vIdx = v.last;

        // Sound chunks: from the one holding the start to the one holding
        // the end, whole.
        ClipSound s = sound ? ReadClipSound(clip) : ClipSound{};
        int32_t aFirst = -1, aLast = -2;
        if (s.stream >= 0) {
            // Whole chunks from the one holding the start to the one
            // holding the end, placed by the sound format (file time).
            const double endFile = clipStart + endPos;
            const double startFile = clipStart + std::max(startPos, 0.0);
            const int32_t aNum = clip.GetIndexNum(s.stream);
            double t = 0.0;
            for (int32_t i = 0; i < aNum; ++i) {
                int64_t pos = 0;
                uint32_t word = 0;
                if (!clip.GetDataIndex(s.stream, i, &pos, &word)) break;
                const double next = t + s.seconds(word & 0x7FFFFFFFu);
                if (aFirst < 0 && next > startFile + kTimeEps) aFirst = i;
                if (aFirst >= 0 && t < endFile - kTimeEps) aLast = i;
                if (t >= endFile - kTimeEps) break;
                t = next;
            }
            prepareSound(s);
        }
        bool soundDone = aFirst < 0 || aLast < aFirst;
        int32_t aIdx = aLast;
        StartPitchItem(&m_Env);

        double soundPos = endPos;
        double videoPos = endPos;
        End end = End::Done;
        while (!(videoDone && soundDone)) {
            if (m_App.encSub_Progress(0, m_OutTime, m_RangeLen)) {
                end = End::Stopped;
                break;
            }
            if (!soundDone && (videoDone || soundPos >= videoPos)) {
                double seconds = 0.0;
                if (!soundStep(clip, s, aIdx, &seconds)) {
                    end = m_WriteFailed ? End::WriteFailed : End::Done;
                    if (m_WriteFailed) break;
                    soundDone = true;  // an unreadable chunk ends the clip's sound
                    continue;
                }
                soundPos -= seconds;
                soundDone = --aIdx < aFirst;
            } else {
                clip.SeekTo((vIdx + 0.5) * period - clipStart);
                uint32_t* target = stretch ? m_ClipFrame.data() : m_OutFrame.data();
                if (clip.GetVideoFrame32(reinterpret_cast<uint8_t*>(target)) && stretch)
                    CBmpUtil::Raw_Stretch(target, cw, ch, m_OutFrame.data(), m_Env.outCX, m_Env.outCY);
                if (!placeFrame(period)) {
                    end = End::WriteFailed;
                    break;
                }
                videoPos -= period;
                videoDone = --vIdx < v.first;
            }
        }
        if (end == End::Done && !flushPitch()) end = End::WriteFailed;
        releaseSound();
        clip.Close();
        return end;
    }

    bool writeFailed() const { return m_WriteFailed; }

private:
    void prepareSound(const ClipSound& s)
    {
        encSub_MakeWaveConvPara(&m_Wave, s.format, m_Env.audioDef, &m_Filter, &m_Convert);
    }
    void releaseSound()
    {
        if (m_Filter) m_Wave.DelFilter(m_Filter);
        if (m_Convert) m_Wave.DelConvert(m_Convert);
        m_Filter = nullptr;
        m_Convert = nullptr;
    }

    // Reads chunk `idx`, reverses it, converts and appends it to the block.
    // false when the chunk cannot be read (m_WriteFailed clear) or a write
    // failed.
    bool soundStep(CAviFile& clip, const ClipSound& s, int32_t idx, double* seconds)
    {
        int64_t pos = 0;
        uint32_t word = 0;
        if (!clip.GetDataIndex(s.stream, idx, &pos, &word)) return false;
        const uint32_t size = word & 0x7FFFFFFFu;
        if (size > kMaxChunkBytes) return false;
        m_Chunk.resize(size);
        if (size > 0 && !clip.GetFileData(pos, size, m_Chunk.data())) return false;
        uint8_t* data = m_Chunk.data();
        int32_t n = static_cast<int32_t>(size);
        if (s.adpcm) {
            const int64_t pcm = (static_cast<int64_t>(size) - 4 * s.channels) * 4;
            m_Pcm.resize(static_cast<size_t>(std::max<int64_t>(pcm, 0)));
            n = pcm > 0 ? std::max(m_Adpcm.Decode(m_Chunk.data(), n, s.channels, m_Pcm.data()), 0) : 0;
            data = m_Pcm.data();
        }
        const int32_t fb = s.frameBytes();
        n -= n % fb;
        *seconds = static_cast<double>(n) / (static_cast<double>(fb) * s.format.rate);
        ReverseSampleFrames(data, n, s.format.channels, s.format.bits);
        if (m_Filter) m_Wave.Filter(m_Filter, data, data, n);
        if (m_Convert && n > 0) {
            const int32_t dfb = m_Env.audioDef.channels * m_Env.audioDef.bits / 8;
            const int64_t frames = static_cast<int64_t>(n / fb) * m_Env.audioDef.rate / s.format.rate + 4;
            m_Conv.resize(static_cast<size_t>(frames * dfb));
            n = m_Wave.Convert(m_Convert, data, m_Conv.data(), n);
            data = m_Conv.data();
        }
        if (m_Speed != 1.0) {
            const int32_t m = SpeedChangeOutBytes(n, m_Speed);
            if (m < 4) return true;
            m_Speed2.resize(static_cast<size_t>(m));
            m_App.MakeSpeedChangeData(&m_Env, m_Speed, data, n, m_Speed2.data(), m);
            data = m_Speed2.data();
            n = m;
        }
        return append(data, n);
    }

    bool append(const uint8_t* data, int32_t bytes)
    {
        const bool ok = AppendPitchedBlocks(&m_Env, data, bytes, [this] { return writeBlock(); });
        if (!ok) m_WriteFailed = true;
        return ok;
    }

    // The shifter's held sound belongs to the clip's end.
    bool flushPitch()
    {
        const bool ok = FlushPitchItem(&m_Env, [this] { return writeBlock(); });
        if (!ok) m_WriteFailed = true;
        return ok;
    }

    bool writeBlock() { return m_Writer.writeBlock(m_Env, m_Env.blockBuf.data(), m_Env.blockBytes); }

public:
    // The range's sound after its last whole block belongs to it too:
    // written as far as it goes.
    bool finishSound()
    {
        const int32_t fill = m_Env.blockFill;
        if (fill <= 0 || fill >= m_Env.blockBytes) return true;
        m_Env.blockFill = 0;
        if (m_Writer.writeBlock(m_Env, m_Env.blockBuf.data(), fill)) return true;
        m_WriteFailed = true;
        return false;
    }

private:
    // The decoded frame covers [t, t + period) of the output time: every
    // point of the output grid (k x speed / rate) in that span shows it,
    // the first as the frame, the rest as fillers.
    bool placeFrame(double period)
    {
        const double step = m_Speed / m_Env.fps;
        bool first = true;
        while (static_cast<double>(m_FrameNo) * step < m_OutTime + period - kTimeEps) {
            const bool ok = first ? m_Writer.writeFrame(m_Env, m_FrameNo, m_OutFrame.data(), nullptr)
                                  : m_Writer.writeFiller(m_Env, m_FrameNo);
            if (!ok) {
                m_WriteFailed = true;
                return false;
            }
            first = false;
            ++m_FrameNo;
        }
        m_OutTime += period;
        return true;
    }

    AppDelegate& m_App;
    tagEncodeEnv& m_Env;
    ExportWriter& m_Writer;
    double m_Speed;
    double m_RangeLen;
    double m_OutTime = 0.0;
    int64_t m_FrameNo = 0;
    bool m_WriteFailed = false;
    std::vector<uint32_t> m_OutFrame;
    std::vector<uint32_t> m_ClipFrame;
    std::vector<uint8_t> m_Chunk, m_Pcm, m_Conv, m_Speed2;
    CAdpcm m_Adpcm;
    CWave m_Wave;
    tagFilterPara* m_Filter = nullptr;
    tagConvertPara* m_Convert = nullptr;
};

}  // namespace

void ReverseSampleFrames(uint8_t* data, int32_t bytes, int32_t channels, int32_t bits)
{
    const int32_t fb = channels * bits / 8;
    if (!data || fb <= 0 || bytes < 2 * fb) return;
    const int32_t frames = bytes / fb;
    uint8_t tmp[8];
    for (int32_t i = 0, j = frames - 1; i < j; ++i, --j) {
        uint8_t* a = data + static_cast<size_t>(i) * fb;
        uint8_t* b = data + static_cast<size_t>(j) * fb;
        if (fb <= 8) {
            std::memcpy(tmp, a, static_cast<size_t>(fb));
            std::memcpy(a, b, static_cast<size_t>(fb));
            std::memcpy(b, tmp, static_cast<size_t>(fb));
        } else {
            std::swap_ranges(a, a + fb, b);
        }
    }
}

void encSub_MakeWaveConvPara(CWave* wave, const tagReverseSoundFormat& src, const tagAudioDef& dst,
                             tagFilterPara** fPara, tagConvertPara** cPara)
{
    wave->SetProgress(0, 0);
    if (*cPara) wave->DelConvert(*cPara);
    *fPara = nullptr;
    *cPara = nullptr;
    if (src.rate == dst.rate && src.channels == dst.channels && src.bits == dst.bits) return;
    if (src.rate > dst.rate) *fPara = wave->SetFilter(src.channels, src.rate, src.bits, dst.rate / 2, -1.0, 20);
    *cPara = wave->SetConvert(src.channels, src.rate, src.bits, dst.channels, dst.rate, dst.bits);
}

ReverseExport::~ReverseExport()
{
    // A thread that has ended no longer needs the controller.
    if (m_Running) m_App.m_StopReq = true;
    join();
}

void ReverseExport::join()
{
    if (m_Thread.joinable()) m_Thread.join();
}

int32_t ReverseExport::exeOutReverse(int32_t type, const char* path)
{
    AppDelegate& app = m_App;
    if (path == nullptr || path[0] == '\0' || std::strlen(path) >= sizeof(app.m_OutputPath)) return 0;
    if (app.m_InOperation) return 0;
    join();
    m_Output = std::make_unique<ExportOutput>();
    if (!m_Output->begin(app, path, kZemOpenFailed)) return 1;
    std::strcpy(app.m_OutputPath, path);
    m_Path = m_Output->workPath();
    m_EncodeType = (type & 0x7F) == 1 ? 1 : 0;
    app.m_EncodeThreadNum = 1;
    tagEncodeParam& slot = app.m_EncodeParam[0];
    slot.progress = 0;
    slot.maxLevel = 0;
    slot.running = 1;
    app.startProgressMode(m_EncodeType == 1 ? kReverseProgressMp4 : kReverseProgressZem, kProgressColor);
    app.setProgress(0);
    m_Running = true;
    m_Thread = std::thread([this] {
        OutReverseThreadFunc();
        m_Running = false;
    });
    return 1;
}

void ReverseExport::OutReverseThreadFunc()
{
    AppDelegate& app = m_App;
    const bool mp4 = m_EncodeType == 1;
    double sSec = 0.0, eSec = 0.0, sOff = 0.0, eOff = 0.0;
    int32_t sNo = 0, eNo = 0;
    app.encSub_MakeAreaData(&sSec, &eSec, &sNo, &sOff, &eNo, &eOff);
    const EditList list = app.editListSnapshot();
    const int32_t n = list.count();
    app.m_FirstTargetNo = sNo;

    // Picture size and rate of the range's first clip.
    int32_t width = 0, height = 0;
    double fps = 0.0;
    if (sNo >= 0 && sNo < n && eNo >= sNo && eNo < n && list[sNo].m_Kind == kItemZEM) {
        CAviFile first;
        const tagPlayList& it = list[sNo];
        std::unique_ptr<tagAviInfo> info(CAviFile::GetAviInfo(it.m_FilePath));
        if (info &&
            first.ReadOpen(it.m_FilePath, 0, 0, 3, it.m_ClipStartSec, it.m_ClipEndSec, 0) == CAviFile::kOpenOk) {
            width = std::abs(info->videoFormat.biWidth);
            height = std::abs(info->videoFormat.biHeight);
            fps = first.GetFrameRate();
        }
    }
    const bool fpsUse = mp4 ? g_Config.m_Mp4FpsUse != 0 : g_Config.m_ZemFpsUse != 0;
    const double fpsSet = mp4 ? g_Config.m_Mp4Fps : g_Config.m_ZemFps;
    if (fpsUse && fpsSet > 0.0 && std::isfinite(fpsSet)) fps = fpsSet;

    bool sound = false;
    for (int32_t i = std::max(sNo, 0); i <= eNo && i < n; ++i) sound = sound || (list[i].m_StreamFlags & kSoundFlag);

    tagEncodeEnv env;
    env.outCX = width;
    env.outCY = height;
    env.fps = fps;
    env.inMode = 4;
    env.outMode = 3;
    env.audioDef = mp4 ? tagAudioDef{g_Config.m_Mp4Freq, g_Config.m_Mp4Channels, 16}
                       : tagAudioDef{static_cast<int32_t>(g_Config.m_ZemFreq),
                                     static_cast<int32_t>(g_Config.m_ZemChannels),
                                     static_cast<int32_t>(g_Config.m_ZemBits)};
    env.blockBytes = EncodeBlockBytes(env.audioDef);

    std::unique_ptr<ExportWriter> writer;
    ReverseMp4Writer* mp4Writer = nullptr;
    ZemExportWriter* zemWriter = nullptr;
    if (mp4) {
        auto w = std::make_unique<ReverseMp4Writer>(m_Path, sound);
        mp4Writer = w.get();
        writer = std::move(w);
    } else {
        tagZemWriterSetup setup;
        setup.path = m_Path;
        setup.codec = g_Config.m_ZemCompress;
        setup.quality = g_Config.m_ZemQuality;
        setup.keyInterval = g_Config.m_ZemKeyInterval;
        setup.sound = sound;
        setup.adpcm = g_Config.m_ZemAdpcm;
        setup.inMode = 4;
        auto w = std::make_unique<ZemExportWriter>(setup);
        zemWriter = w.get();
        writer = std::move(w);
    }
    const bool opened = width > 0 && height > 0 && fps > 0.0 && std::isfinite(fps) && writer->open(env);
    if (!opened) {
        app.host()->ShowMessage(kZemOpenFailed, kOneButtonMessage);
        m_Output->discard();
        app.m_EncodeParam[0].running = 0;
        app.endProgressMode();
        return;
    }

    double speed = 1.0;
    if (app.m_EncodeSpeedChange && app.m_EncodeSpeed > 0.0 && std::isfinite(app.m_EncodeSpeed.load()))
        speed = app.m_EncodeSpeed;
    if (app.m_EncodeSpeedChange && app.m_EncodeSpeedPitch)
        env.pitch = env.wave.SetPitch(env.audioDef.channels, env.audioDef.rate, env.audioDef.bits, 1.0 / speed, speed);

    std::string unreadable;
    bool writeFailed = false;
    {
        ReverseRun run(app, env, *writer, speed, eSec - sSec);
        ReverseRun::End end = ReverseRun::End::Done;
        for (int32_t i = eNo; i >= sNo && end == ReverseRun::End::Done; --i) {
            end = run.clip(list[i], i == eNo, i == sNo, sOff, eOff, sound);
            if (end == ReverseRun::End::ReadFailed) unreadable = list[i].m_FilePath;
        }
        if (end == ReverseRun::End::Done) run.finishSound();
        writeFailed = run.writeFailed();
    }
    // What was written is closed properly, whatever ended the export.
    writer->close(env);
    writeFailed = writeFailed || (mp4Writer && mp4Writer->failed()) || (zemWriter && zemWriter->writeFailed());
    if (env.pitch) env.wave.DelPitch(env.pitch);
    env.pitch = nullptr;

    // A stopped export keeps what it wrote, properly closed; one that
    // failed (or could not read a clip) leaves the output's name as it was.
    if (writeFailed) {
        app.host()->ShowMessage(kZemWriteFailed, kOneButtonMessage);
    } else if (!unreadable.empty()) {
        m_Output->keepUnlessReplacing();
        std::vector<char> text(sizeof(kReverseReadFailed) + unreadable.size());
        std::snprintf(text.data(), text.size(), kReverseReadFailed, unreadable.c_str());
        app.host()->ShowMessage(text.data(), kOneButtonMessage);
    } else if (!m_Output->commit()) {
        app.host()->ShowMessage(kZemWriteFailed, kOneButtonMessage);
    }
    m_Output->discard();
    app.m_EncodeParam[0].running = 0;
    app.endProgressMode();
}

void ReverseExport::install(DialogThreads* threads)
{
    if (!threads) return;
    threads->outReverse = {[this](int32_t type, const char* path) { exeOutReverse(type, path); }, 0b11u};
}
