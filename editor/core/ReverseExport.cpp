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
#include "EditorState.h"
#include "ExportEngine.h"
#include "ExportOutput.h"
#include "ExportShaping.h"
#include "FileTree.h"
#include "FrameTime.h"
#include "Wave.h"
#include "ZemExport.h"

namespace zemcut {

const char kReverseProgressMp4[] = "逆再生出力中 (MP4)";
const char kReverseProgressZem[] = "逆再生出力中 (ZEM)";
const char kReverseReadFailed[] = "以下のファイルの読み込みに失敗しました\n%s";

namespace {

constexpr uint32_t kProgressColor = 0xFFFFFF00u;
constexpr int32_t kSoundFlag = 2;  // m_StreamFlags: the item has sound
// A sound chunk larger than this is a damaged index entry, not sound.
constexpr uint32_t kMaxChunkBytes = 64u << 20;

// The MPEG-4 side of the reverse export: 32-bit top-down pictures of the
// output size, 16-bit sound. Any refused write or a file that cannot be
// finished is remembered in m_Failed.
class ReverseMp4Writer : public ExportWriter {
public:
    ReverseMp4Writer(const tagEditorConfig& settings, std::string path, bool sound)
        : m_Settings(settings), m_Path(std::move(path)), m_Sound(sound)
    {
    }
    ~ReverseMp4Writer() override
    {
        if (m_Obj) AVF_WriteClose(m_Obj);
    }
    bool open(tagEncodeEnv& env) override
    {
        // 4:2:0 pictures have even sides.
        env.outCX &= ~1;
        env.outCY &= ~1;
        const int32_t bitrate = m_Settings.m_Mp4BitrateUse ? m_Settings.m_Mp4Bitrate * 1000 : 0;
        m_Obj = AVF_WriteOpen(m_Path.c_str(), 1, env.outCX, env.outCY, m_Settings.m_Mp4Quality, bitrate, 0,
                              m_Sound ? 1 : 0, m_Sound ? env.audioDef.rate : 0, m_Sound ? env.audioDef.channels : 0,
                              m_Sound ? m_Settings.m_Mp4AudioBitrate : 0, env.fps);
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
    const tagEditorConfig& m_Settings;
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
    // Sample frames in a stored chunk of `size` bytes (a ZE-ADPCM block:
    // 4 header bytes a channel, then two codes a byte).
    int64_t frames(uint32_t size) const
    {
        if (adpcm) {
            const int64_t codes = static_cast<int64_t>(size) - 4 * channels;
            return codes > 0 ? codes * 2 / channels : 0;
        }
        const int32_t fb = frameBytes();
        return fb > 0 ? size / fb : 0;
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

// One stored sound chunk of a clip's range: its index and the number of
// the file's first sample frame in it.
struct SoundChunk {
    int32_t index = 0;
    int64_t first = 0;
};

// One export's working state. Everything is placed on one clock, the edit
// list's time from the range's end backwards ("list time" below): output
// frame k shows at k x speed / rate, output sample n at n x speed / rate.
class ReverseRun {
public:
    enum class End { Done, Stopped, WriteFailed, ReadFailed };

    ReverseRun(AppDelegate& app, tagEncodeEnv& env, ExportWriter& writer, double speed, double rangeLen, bool sound)
        : m_App(app), m_Env(env), m_Writer(writer), m_Speed(speed), m_RangeLen(rangeLen), m_Sound(sound)
    {
        m_OutFrame.assign(static_cast<size_t>(env.outCX) * env.outCY, 0xFF000000u);
        m_Env.blockBuf.assign(static_cast<size_t>(std::max(env.blockBytes, 0)), 0);
        m_Env.blockFill = 0;
    }

    // One item of the range, its clip time [startPos, endPos) (in its clip
    // window) played backwards. It takes the list time from where the items
    // before it ended to endPos - startPos later; its sound is exactly the
    // samples of that span, padded with silence where the clip has less.
    End clip(const tagPlayList& item, double startPos, double endPos)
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
        // The reader's own rule for a clip start (no number or below 0: 0).
        const double clipStart = std::isfinite(item.m_ClipStartSec) && item.m_ClipStartSec > 0.0 ? item.m_ClipStartSec
                                                                                                 : 0.0;
        startPos = std::max(startPos, 0.0);
        endPos = std::max(endPos, startPos);
        const double from = m_ListPos;
        const double to = from + (endPos - startPos);

        // Pictures: the file's frames from the one on screen at the start
        // to the last one of the window.
        const int64_t vFirst = std::max<int64_t>(FrameAtTime(clipStart + startPos, fps), 0);
        const int64_t vLast = static_cast<int64_t>(clip.GetClipIndexNum(vs)) - 1;
        const int64_t frameEnd = OutputFramesBefore(to);
        int64_t shown = kNoFrame;  // the file frame the last output frame of this clip showed

        // Sound: the file's sample frames of the span, last to first.
        // An output format without whole sample frames takes no sound.
        const bool sound = m_Sound && OutFrameBytes() > 0 && m_Env.audioDef.rate > 0;
        ClipSound s = sound ? ReadClipSound(clip) : ClipSound{};
        int64_t sFrom = 0, sTo = 0;
        std::vector<SoundChunk> chunks;
        if (s.stream >= 0) {
            const double rate = s.format.rate;
            sFrom = std::llround((clipStart + startPos) * rate);
            sTo = std::llround((clipStart + endPos) * rate);
            const int32_t aNum = clip.GetIndexNum(s.stream);
            int64_t first = 0;
            for (int32_t i = 0; i < aNum && first < sTo; ++i) {
                int64_t pos = 0;
                uint32_t word = 0;
                if (!clip.GetDataIndex(s.stream, i, &pos, &word)) break;
                const int64_t next = first + s.frames(word & 0x7FFFFFFFu);
                if (next > sFrom) chunks.push_back({i, first});
                first = next;
            }
            prepareSound(s);
        }
        const int64_t soundEnd = sound ? OutputSamplesBefore(to) : m_SoundOut;
        m_ClipSoundEnd = soundEnd;
        m_SpeedIn = m_SpeedOut = 0;
        StartPitchItem(&m_Env);

        End end = End::Done;
        while (m_FrameNo < frameEnd || m_SoundOut < soundEnd) {
            const double videoAt = OutputFrameTime(m_FrameNo);
            const double soundAt = OutputSampleTime(m_SoundOut);
            if (m_App.encSub_Progress(0, std::min(videoAt, soundAt), m_RangeLen)) {
                end = End::Stopped;
                break;
            }
            if (m_SoundOut < soundEnd && (m_FrameNo >= frameEnd || soundAt <= videoAt)) {
                bool ok = true;
                if (!chunks.empty()) {
                    const SoundChunk c = chunks.back();
                    chunks.pop_back();
                    // An unreadable chunk ends the clip's sound: silence
                    // stands for the rest.
                    if (!soundStep(clip, s, c, sFrom, sTo, &ok)) chunks.clear();
                } else {
                    ok = putSilence(soundEnd - m_SoundOut);
                }
                if (!ok) {
                    end = End::WriteFailed;
                    break;
                }
            } else {
                // The picture on screen at this output frame's time,
                // counted back from the span's end in clip time. An output
                // frame longer than the clip's (a faster speed) takes the
                // one at its middle, a tie going to the one at its start:
                // a picture change then lands on the output frame nearest
                // to its time, as its sound does, within half a frame.
                const double span = m_Speed / m_Env.fps;
                const double lead = span > 1.0 / fps + 1e-9 ? 0.5 * span - 2.0 * kFrameTimeSlackSec : 0.0;
                const double at = clipStart + endPos - (videoAt + lead - from);
                const int64_t f = std::clamp(FramesBeforeTime(at, fps) - 1, vFirst, std::max(vLast, vFirst));
                const int64_t want = vLast >= vFirst ? f : kNoFrame - 1;  // no frame: black
                if (!pictureStep(clip, want, shown, (static_cast<double>(want) + 0.5) / fps - clipStart, stretch, cw,
                                 ch)) {
                    end = End::WriteFailed;
                    break;
                }
                shown = want;
            }
        }
        releaseSound();
        clip.Close();
        if (end == End::Done) m_ListPos = to;
        return end;
    }

    bool writeFailed() const { return m_WriteFailed; }

    // The range's sound after its last whole block belongs to it too:
    // written as far as it goes.
    bool finishSound()
    {
        if (!flushPitch()) return false;
        const int32_t fill = m_Env.blockFill;
        if (fill <= 0 || fill >= m_Env.blockBytes) return true;
        m_Env.blockFill = 0;
        if (m_Writer.writeBlock(m_Env, m_Env.blockBuf.data(), fill)) return true;
        m_WriteFailed = true;
        return false;
    }

private:
    static constexpr int64_t kNoFrame = -1;

    // Output frames whose time lies before list time t.
    int64_t OutputFramesBefore(double t) const { return FramesBeforeTime(t, m_Env.fps / m_Speed); }
    double OutputFrameTime(int64_t k) const { return static_cast<double>(k) * m_Speed / m_Env.fps; }
    // Output sample frames before list time t.
    int64_t OutputSamplesBefore(double t) const { return std::llround(t * m_Env.audioDef.rate / m_Speed); }
    double OutputSampleTime(int64_t n) const
    {
        return m_Env.audioDef.rate > 0 ? static_cast<double>(n) * m_Speed / m_Env.audioDef.rate : 0.0;
    }
    int32_t OutFrameBytes() const { return m_Env.audioDef.channels * m_Env.audioDef.bits / 8; }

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

    // Output frame m_FrameNo shows file frame `want` (below kNoFrame:
    // black): a frame of its own when it differs from the one shown before
    // (`shown`), else a filler.
    bool pictureStep(CAviFile& clip, int64_t want, int64_t shown, double seekTo, bool stretch, int32_t cw, int32_t ch)
    {
        bool ok = true;
        if (want == shown && m_Written) {
            ok = m_Writer.writeFiller(m_Env, m_FrameNo);
        } else {
            if (want < kNoFrame) {
                std::fill(m_OutFrame.begin(), m_OutFrame.end(), 0xFF000000u);
            } else {
                clip.SeekTo(seekTo);
                uint32_t* target = stretch ? m_ClipFrame.data() : m_OutFrame.data();
                if (clip.GetVideoFrame32(reinterpret_cast<uint8_t*>(target)) && stretch)
                    CBmpUtil::Raw_Stretch(target, cw, ch, m_OutFrame.data(), m_Env.outCX, m_Env.outCY);
            }
            ok = m_Writer.writeFrame(m_Env, m_FrameNo, m_OutFrame.data(), nullptr);
            m_Written = true;
        }
        if (!ok) {
            m_WriteFailed = true;
            return false;
        }
        ++m_FrameNo;
        return true;
    }

    // Reads chunk `c`, keeps its sample frames inside [sFrom, sTo),
    // reverses, converts and appends them. false when the chunk cannot be
    // read; *ok false when a write failed.
    bool soundStep(CAviFile& clip, const ClipSound& s, const SoundChunk& c, int64_t sFrom, int64_t sTo, bool* ok)
    {
        int64_t pos = 0;
        uint32_t word = 0;
        if (!clip.GetDataIndex(s.stream, c.index, &pos, &word)) return false;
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
        // The part of the chunk inside the span.
        const int64_t have = n / fb;
        const int64_t lo = std::clamp<int64_t>(sFrom - c.first, 0, have);
        const int64_t hi = std::clamp<int64_t>(sTo - c.first, lo, have);
        data += lo * fb;
        n = static_cast<int32_t>((hi - lo) * fb);
        ReverseSampleFrames(data, n, s.format.channels, s.format.bits);
        if (m_Filter) m_Wave.Filter(m_Filter, data, data, n);
        if (m_Convert && n > 0) {
            const int32_t dfb = OutFrameBytes();
            const int64_t frames = static_cast<int64_t>(n / fb) * m_Env.audioDef.rate / s.format.rate + 4;
            m_Conv.resize(static_cast<size_t>(frames * dfb));
            n = m_Wave.Convert(m_Convert, data, m_Conv.data(), n);
            data = m_Conv.data();
        }
        *ok = putSound(data, n);
        return true;
    }

    // Sound of the output format at the clip's speed into the blocks, never
    // past the clip's share. The frames out are counted over the clip, not
    // a chunk, so that its sound does not drift against its pictures.
    bool putSound(const uint8_t* data, int32_t n)
    {
        const int32_t fb = OutFrameBytes();
        if (n < fb || fb <= 0) return true;
        if (m_Speed != 1.0) {
            m_SpeedIn += n / fb;
            const auto total = static_cast<int64_t>(std::floor(static_cast<double>(m_SpeedIn) / m_Speed));
            const int64_t m = total - m_SpeedOut;
            if (m < 1) return true;
            m_SpeedOut = total;
            m_Speed2.resize(static_cast<size_t>(m * fb));
            ExportEngine::speedChange(&m_Env, m_Speed, data, n, m_Speed2.data(), static_cast<int32_t>(m * fb));
            data = m_Speed2.data();
            n = static_cast<int32_t>(m * fb);
        }
        return append(data, n);
    }

    // Silence of `frames` output sample frames (at the output's speed).
    bool putSilence(int64_t frames)
    {
        const int32_t fb = OutFrameBytes();
        if (fb <= 0 || frames <= 0) return true;
        const int64_t take = std::min<int64_t>(frames, std::max(m_Env.blockBytes / fb, 1));
        m_Quiet.assign(static_cast<size_t>(take * fb), m_Env.audioDef.bits == 8 ? 0x80 : 0);
        return append(m_Quiet.data(), static_cast<int32_t>(m_Quiet.size()));
    }

    bool append(const uint8_t* data, int32_t bytes)
    {
        const int32_t fb = OutFrameBytes();
        if (fb <= 0) return true;
        const int64_t room = (m_ClipSoundEnd - m_SoundOut) * fb;
        bytes = static_cast<int32_t>(std::min<int64_t>(bytes - bytes % fb, std::max<int64_t>(room, 0)));
        if (bytes <= 0) return true;
        m_SoundOut += bytes / fb;
        const bool ok = AppendPitchedBlocks(&m_Env, data, bytes, [this] { return writeBlock(); });
        if (!ok) m_WriteFailed = true;
        return ok;
    }

    // The shifter's held sound belongs to the range's end.
    bool flushPitch()
    {
        const bool ok = FlushPitchItem(&m_Env, [this] { return writeBlock(); });
        if (!ok) m_WriteFailed = true;
        return ok;
    }

    bool writeBlock() { return m_Writer.writeBlock(m_Env, m_Env.blockBuf.data(), m_Env.blockBytes); }

    AppDelegate& m_App;
    tagEncodeEnv& m_Env;
    ExportWriter& m_Writer;
    double m_Speed;
    double m_RangeLen;
    bool m_Sound;                // the output has sound
    double m_ListPos = 0.0;      // list time where the next clip begins
    int64_t m_FrameNo = 0;       // output frames written
    int64_t m_SoundOut = 0;      // output sample frames given to the blocks
    int64_t m_ClipSoundEnd = 0;  // m_SoundOut at the current clip's end
    int64_t m_SpeedIn = 0;       // the clip's sample frames before the speed change
    int64_t m_SpeedOut = 0;      // and after it
    bool m_Written = false;      // a picture has been written (a filler repeats it)
    bool m_WriteFailed = false;
    std::vector<uint32_t> m_OutFrame;
    std::vector<uint32_t> m_ClipFrame;
    std::vector<uint8_t> m_Chunk, m_Pcm, m_Conv, m_Speed2, m_Quiet;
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
    // The export goes on with the settings as they are now.
    m_Thread = std::thread([this, settings = EditorState().m_Config] {
        OutReverseThreadFunc(settings);
        m_Running = false;
    });
    return 1;
}

void ReverseExport::OutReverseThreadFunc(const tagEditorConfig& settings)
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
    const bool fpsUse = mp4 ? settings.m_Mp4FpsUse != 0 : settings.m_ZemFpsUse != 0;
    const double fpsSet = mp4 ? settings.m_Mp4Fps : settings.m_ZemFps;
    if (fpsUse && fpsSet > 0.0 && std::isfinite(fpsSet)) fps = fpsSet;

    bool sound = false;
    for (int32_t i = std::max(sNo, 0); i <= eNo && i < n; ++i) sound = sound || (list[i].m_StreamFlags & kSoundFlag);

    tagEncodeEnv env;
    env.outCX = width;
    env.outCY = height;
    env.fps = fps;
    env.inMode = 4;
    env.outMode = 3;
    env.audioDef = mp4 ? tagAudioDef{settings.m_Mp4Freq, settings.m_Mp4Channels, 16}
                       : tagAudioDef{static_cast<int32_t>(settings.m_ZemFreq),
                                     static_cast<int32_t>(settings.m_ZemChannels),
                                     static_cast<int32_t>(settings.m_ZemBits)};
    env.blockBytes = EncodeBlockBytes(env.audioDef);

    std::unique_ptr<ExportWriter> writer;
    ReverseMp4Writer* mp4Writer = nullptr;
    ZemExportWriter* zemWriter = nullptr;
    if (mp4) {
        auto w = std::make_unique<ReverseMp4Writer>(settings, m_Path, sound);
        mp4Writer = w.get();
        writer = std::move(w);
    } else {
        tagZemWriterSetup setup;
        setup.path = m_Path;
        setup.codec = settings.m_ZemCompress;
        setup.quality = settings.m_ZemQuality;
        setup.keyInterval = settings.m_ZemKeyInterval;
        setup.sound = sound;
        setup.adpcm = settings.m_ZemAdpcm;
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
        ReverseRun run(app, env, *writer, speed, eSec - sSec, sound);
        ReverseRun::End end = ReverseRun::End::Done;
        for (int32_t i = eNo; i >= sNo && end == ReverseRun::End::Done; --i) {
            // The item's share of the range, as the other exports take it.
            double offset = sOff;
            const double share = EncodeItemShare(list.data(), i, sNo, eNo, sSec, eSec, &offset);
            end = run.clip(list[i], offset, offset + share);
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

}  // namespace zemcut
