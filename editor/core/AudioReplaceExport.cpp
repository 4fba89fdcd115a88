#include "AudioReplaceExport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppDelegate.h"
#include "AviFile.h"
#include "DialogThreads.h"
#include "EditorState.h"
#include "ExportEngine.h"
#include "ExportShaping.h"
#include "FileTree.h"
#include "LosslessCut.h"
#include "MenuActions.h"
#include "MixAudio.h"
#include "RingBuf.h"
#include "Wave.h"
#include "ZemExport.h"

namespace zemcut {

const char kReplaceProgress[] = "音声差替出力中";
const char kReplaceLevelProgress[] = "音量確認中";

namespace {

constexpr int32_t kVideoStream = 0;  // the ZEM writer's picture stream
uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The export's own mixer over the editor mixer's files; NULL without files.
std::unique_ptr<IMixAudio> MakeMixer(AppDelegate& app, const tagEditorConfig& settings)
{
    if (app.m_MakeEncodeMixer) return app.m_MakeEncodeMixer();
    return CopyEditorMixer(settings);
}

class Replace {
public:
    Replace(AppDelegate& app, const tagEditorConfig& settings, const char* outPath)
        : m_App(app), m_Settings(settings), m_OutPath(outPath)
    {
    }

    ~Replace()
    {
        if (m_Mixer) m_Mixer->StopMix();
        if (m_Equalizer) m_Wave.DelEqualizer(m_Equalizer);
    }

    void run()
    {
        setupSound();
        double s = 0.0, e = 0.0;
        int32_t sNo = 0, eNo = 0;
        m_App.encSub_MakeAreaData(&s, &e, &sNo, &m_StartOffset, &eNo, &m_EndOffset);
        const EditList list = m_App.editListSnapshot();
        m_Items.assign(list.data(), list.data() + list.count());
        if (sNo < 0 || eNo < sNo || eNo >= static_cast<int32_t>(m_Items.size())) return;
        m_StartNo = sNo;
        m_EndNo = eNo;
        m_AllSec = e - s;
        if (!openPicture()) return;
        if (!openWriter()) {
            m_Picture.endReencode(m_Clip);
            return;
        }
        startMixer(s);
        for (int32_t i = sNo; i <= eNo && !m_Failed && !m_App.m_StopReq; ++i)
            if (!copyClip(i)) break;
        finish();
    }

    const std::string& message() const { return m_Message; }
    // The output was opened (and closed again with what was written).
    bool written() const { return m_Opened; }

private:
    const tagPlayList& item(int32_t i) const { return m_Items[static_cast<size_t>(i)]; }

    void setupSound()
    {
        m_Rate = static_cast<int32_t>(m_Settings.m_ZemFreq);
        m_Channels = static_cast<int32_t>(m_Settings.m_ZemChannels);
        m_Bits = m_Settings.m_ZemAdpcm ? 16 : static_cast<int32_t>(m_Settings.m_ZemBits);
        const int64_t f = int64_t{1} << CWave::GetFFTFrameSizeInPower(m_Rate);
        m_BlockBytes = static_cast<int32_t>(int64_t{m_Bits} * m_Channels * f / 8) & ~3;
        if (m_Settings.m_EqualizerUse) {
            m_Equalizer = m_Wave.SetEqualizer(m_Channels, m_Rate, m_Bits, m_Settings.m_EqualizerDB[10]);
            if (m_Equalizer) AppDelegate::SetupOutputEqualizer(m_Settings, &m_Wave, m_Equalizer, true);
        }
    }

    bool openClip(int32_t i)
    {
        const tagPlayList& it = item(i);
        if (it.m_Kind == kItemZEM &&
            m_Clip.ReadOpen(it.m_FilePath, 0, 0, 0, it.m_ClipStartSec, it.m_ClipEndSec, 0) == CAviFile::kOpenOk &&
            m_Clip.GetVideoStreamNo() >= 0)
            return true;
        m_Clip.Close();
        m_Message = CutSourceMessage(it.m_FilePath);
        return false;
    }

    // Frame rate, size and codec of the start clip; its reader's encoder
    // stays set up across the later opens of the object.
    bool openPicture()
    {
        const char* path = item(m_StartNo).m_FilePath;
        std::unique_ptr<tagAviInfo> info(CAviFile::GetAviInfo(path));
        if (!info || Get32(info->avih) == 0 || !openClip(m_StartNo)) {
            m_Message = CutSourceMessage(path);
            return false;
        }
        m_Fps = 1000000.0 / Get32(info->avih);
        m_Width = std::abs(info->videoFormat.biWidth);
        m_Height = std::abs(info->videoFormat.biHeight);
        m_Codec = CutCodecOfFourCC(info->videoFormat.biCompression);
        m_Picture.startReencode(m_Clip, m_Width, m_Height, m_Codec, m_Settings.m_ZemQuality);
        m_Clip.Close();
        return true;
    }

    bool openWriter()
    {
        // Single-threaded: the writer's own encoder is not used.
        if (!m_Out.WriteOpenZEM(m_OutPath, m_Width, m_Height, m_Fps, m_Codec, m_Settings.m_ZemQuality, m_Rate,
                                m_Channels, m_Bits, m_Settings.m_ZemAdpcm, 0, 1)) {
            m_Message = kZemOpenFailed;
            return false;
        }
        m_Open = true;
        m_Opened = true;
        return true;
    }

    void startMixer(double start)
    {
        m_Ring.AllocBuf(kReplaceRingBytes);
        m_Mixer = MakeMixer(m_App, m_Settings);
        // What is written must not depend on how fast the mixer's readers run.
        if (m_Mixer) m_Mixer->SetWaitForReaders(true);
        const double end = m_Mixer ? m_Mixer->GetEndSec() : 0.0;
        // A mixer of no length gives silence: no reductions by it, no
        // repetition, no peak.
        if (!m_Mixer || !UsableMixPeriod(end)) {
            m_Mixer.reset();
            return;
        }
        m_MixSec = end;
        m_T0 = ReduceToPeriod(start, end);
        if (m_Settings.m_ZemNormalize) {
            switchProgress(kReplaceLevelProgress, kReplaceLevelColor);
            m_MaxLevel = m_App.GetMixAudioMaxLevel(m_Settings, 44100, 2, 16, start, start + std::min(m_AllSec, end));
        }
        switchProgress(kReplaceProgress, kReplaceProgressColor);
        m_Mixer->SetOutput(&m_Ring);
        m_Mixer->Seek(m_T0);
        m_Ring.Reset();
        m_Mixer->StartMix(m_Rate, m_Channels, m_Bits);
        m_MixLoop = static_cast<int32_t>(m_T0 / end);
    }

    void switchProgress(const char* name, uint32_t color)
    {
        const bool stop = m_App.m_StopReq;
        m_App.startProgressMode(name, color);
        if (stop) m_App.m_StopReq = true;
    }

    bool checkWrite(bool ok)
    {
        if (ok && !m_Out.HasWriteError()) return true;
        m_Failed = true;
        m_Message = kZemWriteFailed;
        return false;
    }

    // Output sample frames the sound should have reached by the pictures'
    // time so far.
    int64_t pictureFrames() const { return std::llround(m_ElapsedSec * m_Rate); }

    // Starts the mix over at the output sample `pos` (mix frames from the
    // reduced start): the sound's own clock decides, to the sample, not
    // the pictures' steps.
    void restartMixer(int64_t pos)
    {
        const double t = static_cast<double>(pos) / m_Rate;
        m_MixLoop = std::max(m_MixLoop + 1, static_cast<int32_t>(t / m_MixSec));
        m_Mixer->StopMix();
        m_Mixer->Seek(ReduceToPeriod(t, m_MixSec));
        m_Ring.Reset();
        m_Mixer->StartMix(-1, -1, -1);
    }

    // Up to a block of the mix (silence without one, or past a mix that
    // ended short of its length) toward `target` output sample frames, in
    // whole blocks to the writer: true when done or nothing to take yet,
    // false on a failed write.
    bool soundStep(int64_t target)
    {
        const int32_t fb = m_Channels * m_Bits / 8;
        m_Block.resize(static_cast<size_t>(m_BlockBytes));
        if (fb <= 0 || m_BlockBytes < fb) {
            m_SoundFrames = std::max(m_SoundFrames, target);
            return true;
        }
        int64_t frames = std::min<int64_t>((m_BlockBytes - m_Fill) / fb, target - m_SoundFrames);
        if (frames <= 0) return true;
        uint8_t* dst = m_Block.data() + m_Fill;
        const uint8_t silence = m_Bits == 8 ? 128 : 0;
        if (m_Mixer) {
            const int64_t pos = std::llround(m_T0 * m_Rate) + m_SoundFrames;
            const int64_t end = std::llround(static_cast<double>(m_MixLoop + 1) * m_MixSec * m_Rate);
            if (pos >= end) {
                restartMixer(pos);
                return true;
            }
            frames = std::min(frames, end - pos);
            const auto want = static_cast<int32_t>(frames * fb);
            if (m_Ring.GetValidSize() >= want) {
                if (m_Ring.Read(dst, want, 0) != want) return true;
            } else if (m_Mixer->GetCurSec() >= m_MixSec) {
                // The mix gave all it has: the rest of its length is silence.
                const int32_t got = std::max(m_Ring.Read(dst, m_Ring.GetValidSize() / fb * fb, 0), 0);
                std::fill(dst + got, dst + want, silence);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return true;
            }
        } else {
            std::fill(dst, dst + frames * fb, silence);
        }
        m_Fill += static_cast<int32_t>(frames * fb);
        m_SoundFrames += frames;
        if (m_Fill < m_BlockBytes) return true;
        m_Fill = 0;
        TreatSoundBlock(&m_Wave, m_Equalizer, m_Block.data(), m_BlockBytes, m_Bits, m_Settings.m_ZemNormalize,
                        m_Settings.m_ZemAutoVolume, m_MaxLevel, &m_Gain);
        return checkWrite(m_Out.WriteZEMAudio(m_Block.data(), m_BlockBytes) != 0);
    }

    // The sound after the last whole block, up to the pictures' end: treated
    // as a block padded with silence, written as far as it goes.
    void finishSound()
    {
        // Also after a stop: the sound written so far reaches the pictures
        // (a frame's worth at most is missing), unless the mixer has stalled.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!m_Failed && m_SoundFrames < pictureFrames() &&
               (!m_App.m_StopReq || std::chrono::steady_clock::now() < deadline))
            if (!soundStep(pictureFrames())) return;
        if (m_Failed || m_Fill <= 0 || !m_Open) return;
        std::fill(m_Block.begin() + m_Fill, m_Block.end(), m_Bits == 8 ? 128 : 0);
        TreatSoundBlock(&m_Wave, m_Equalizer, m_Block.data(), m_BlockBytes, m_Bits, m_Settings.m_ZemNormalize,
                        m_Settings.m_ZemAutoVolume, m_MaxLevel, &m_Gain);
        checkWrite(m_Out.WriteZEMAudio(m_Block.data(), m_Fill) != 0);
        m_Fill = 0;
    }

    bool copyClip(int32_t i)
    {
        if (!openClip(i)) return false;
        const int32_t vs = m_Clip.GetVideoStreamNo();
        double t = 0.0;
        const bool first = i == m_StartNo;
        int32_t vi = m_Clip.GetClipIndexPos(vs, first ? m_StartOffset : 0.0, 0, &t);
        if (vi < 0) vi = 0;
        const int32_t last = clipLastFrame(vs, i == m_EndNo);
        // The sound follows the pictures over the whole output (never
        // ahead of them, so it ends with them), not clip by clip.
        while (vi <= last && !m_Failed && !m_App.m_StopReq) {
            if (m_AllSec > 0.0) m_App.setProgress(static_cast<int32_t>(m_ElapsedSec * 100.0 / m_AllSec));
            if (m_SoundFrames < pictureFrames()) {
                if (!soundStep(pictureFrames())) break;
                continue;
            }
            const int32_t r = m_Picture.copy1(m_Clip, vs, vi, m_Out, kVideoStream);
            if (r == 0) break;
            if (!checkWrite(r > 0)) break;
            ++m_Frames;
            m_ElapsedSec = static_cast<double>(m_Frames) / m_Fps;
            ++vi;
        }
        m_Clip.Close();
        return !m_Failed;
    }

    // The last frame the clip gives (included): for the last clip the one
    // holding the end offset, else (or when none holds it) the window's last.
    int32_t clipLastFrame(int32_t vs, bool lastClip)
    {
        int32_t last = m_Clip.GetClipIndexNum(vs) - 1;
        const double end = m_Clip.m_EndSec;
        double t = 0.0;
        if (end >= 0.0) {
            // The frame the window's end cuts through belongs to the clip.
            const int32_t k = m_Clip.GetIndexPos(vs, end, 0, &t);
            if (k >= 0 && t < end - 1e-6) last = k;
        }
        if (lastClip && m_EndOffset < m_Clip.GetClipAllSec() - 1e-6) {
            const int32_t k = m_Clip.GetClipIndexPos(vs, m_EndOffset, 0, &t);
            if (k >= 0) last = std::min(last, k);
        }
        return last;
    }

    void finish()
    {
        finishSound();
        m_Picture.endReencode(m_Clip);
        if (m_Mixer) m_Mixer->StopMix();
        m_Mixer.reset();
        if (!m_Open) return;
        m_Open = false;
        if (m_Out.CloseZEM() != 0 && !m_Failed) {
            m_Failed = true;
            m_Message = kZemWriteFailed;
        }
    }

    AppDelegate& m_App;
    const tagEditorConfig& m_Settings;
    std::vector<tagPlayList> m_Items;
    int32_t m_StartNo = 0;
    int32_t m_EndNo = 0;
    double m_StartOffset = 0.0;
    double m_EndOffset = 0.0;
    double m_AllSec = 0.0;
    double m_ElapsedSec = 0.0;
    CAviFile m_Clip;
    CAviFile m_Out;
    bool m_Open = false;
    bool m_Opened = false;
    const char* m_OutPath = nullptr;
    bool m_Failed = false;
    std::string m_Message;
    tagCutPicture m_Picture;
    double m_Fps = 25.0;
    int32_t m_Width = 0;
    int32_t m_Height = 0;
    int32_t m_Codec = 0;
    int32_t m_Rate = 44100;
    int32_t m_Channels = 2;
    int32_t m_Bits = 16;
    int32_t m_BlockBytes = 0;
    CWave m_Wave;
    tagEqualizerPara* m_Equalizer = nullptr;
    CRingBuf m_Ring;
    std::unique_ptr<IMixAudio> m_Mixer;
    double m_MixSec = 0.0;
    double m_T0 = 0.0;
    int32_t m_MixLoop = 0;
    int64_t m_Frames = 0;       // pictures written
    int64_t m_SoundFrames = 0;  // output sample frames taken into blocks
    int32_t m_Fill = 0;         // bytes of the block being filled
    uint32_t m_MaxLevel = 0;
    double m_Gain = 1.0;
    std::vector<uint8_t> m_Block;
};

}  // namespace

std::string audioChangeOutputThreadFunc(AppDelegate& app, const tagEditorConfig& settings, const char* outPath,
                                        bool* written)
{
    Replace replace(app, settings, outPath);
    replace.run();
    if (written) *written = replace.written();
    return replace.message();
}

void AudioReplaceExport::install(MenuActions& menu)
{
    menu.registerAction(MenuItem::OutAudioChange, [this] { onOutAudioChange(); });
}

void AudioReplaceExport::onOutAudioChange()
{
    std::string path;
    if (AskNewZemPath(m_App, &path)) exeAudioChangeOutput(path.c_str());
}

int32_t AudioReplaceExport::exeAudioChangeOutput(const char* path)
{
    return StartCutThread(m_App, path, kReplaceProgress, kReplaceProgressColor, &audioChangeOutputThreadFunc,
                          kZemOpenFailed);
}

}  // namespace zemcut
