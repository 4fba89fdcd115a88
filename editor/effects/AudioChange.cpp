/*
 * Plays or writes one sound file with volume, fades, speed, pitch, effect and filter applied.
 * Sound goes from the reader into m_RingBufForOrgData in the source's format, gets its volume
 * there, is converted if needed into m_RingBuf, and then passes the speed change and
 * RunProcessors. The preview is pulled through that path by GetSoundData, while the output runs it
 * in a thread of its own and ends in an OutputSink. Both use the same reader, rings, work buffers
 * and processors, so StartOutput ends a preview first. ReadSource has to come before either, as it
 * supplies the path and the length that the fade-out counts back from.
 */
#include "AudioChange.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "AvfMovie.h"
#include "EditorState.h"
#include "ExportShaping.h"
#include "FileTree.h"
#include "winport.h"

namespace zemcut {

namespace {

constexpr int32_t kFilterHalfLength = 100;  // 201 taps
// The low-pass before a rate drop: 129 taps, so that sound just above the
// new half rate is 40 dB down and does not fold back into the hearing range.
constexpr int32_t kAntiAliasHalfLength = 64;
// The fades' gain is made for pieces of this many source frames, so that
// it follows the fade's line within a fraction of a decibel.
constexpr int32_t kVolumePieceFrames = 512;
constexpr uint32_t kRingReadWaitMs = 100;
// How often a wait for the reader's sound looks whether the reader ended.
constexpr uint32_t kReaderLookMs = 10;

// Turned into a ratio by AudioChangePitchRatio: 200 gives 1 + 200/1200 = 1.167, and -200 gives 1 -
// 100/1200 = 0.917.
const int32_t kPitchPresets[5] = {-200, -100, 0, 100, 200};
// Each pair is the high-pass value, then the low-pass value, in the order AudioChangeFilterPreset
// hands them out.
const int32_t kFilterPresets[5][2] = {{1, 100000}, {100, 100000}, {1, 3000}, {100, 3000}, {3000, 100}};
const tagAudioChangeEffectPreset kEffectPresets[5] = {
    {0, 0, 0, 0.1, 0, 0, 0},    {200, 0, 0, 0.1, 50, 50, 0},   {25, 5, 0, 0.1, 50, 50, 0},
    {20, 0, 20, 0.5, 40, 0, 1}, {2.5, 0, 2.5, 0.2, 60, 50, 0},
};

// Bytes of one sample over all channels: 4 for 16-bit stereo, 1 for 8-bit mono. An empty format
// gives 0, which ReadSource and OutputLoop take as unusable before anything divides by it.
int32_t FrameBytes(const WAVEFORMATEX& f) { return f.nChannels * f.wBitsPerSample / 8; }

}  // namespace

// Plain PCM (tag 1) with the derived fields worked out: 2 channels, 44100 Hz and 16 bits give a
// block of 4 bytes and 176400 bytes per second.
WAVEFORMATEX AudioChangeFormat(int32_t channels, int32_t rate, int32_t bits)
{
    WAVEFORMATEX f{};
    f.wFormatTag = 1;
    f.nChannels = static_cast<uint16_t>(channels);
    f.nSamplesPerSec = static_cast<uint32_t>(rate);
    f.wBitsPerSample = static_cast<uint16_t>(bits);
    f.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
    f.nAvgBytesPerSec = static_cast<uint32_t>(rate) * f.nBlockAlign;
    return f;
}

namespace {

// Compares only the three values that decide whether samples must be converted; the tag and the
// derived fields are left out.
bool SameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b)
{
    return a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec && a.wBitsPerSample == b.wBitsPerSample;
}

// 2 x 2^k(rate) source frames: what the output moves from the reader's ring
// at a time.
int32_t SourceChunkBytes(const WAVEFORMATEX& f)
{
    // With a power of 11 and 4-byte frames this is 2 x 2048 x 4 = 16384 bytes.
    return 2 * CWave::ipow(2, CWave::GetFFTFrameSizeInPower(static_cast<int32_t>(f.nSamplesPerSec))) * FrameBytes(f);
}

// The speed change of the running format: 16-bit samples, or the 8-bit form
// for 8-bit WAV output.
void SpeedChange(int32_t bits, int32_t channels, double speed, const uint8_t* in, int32_t inBytes, uint8_t* out,
                 int32_t outBytes)
{
    if (bits == 8) {
        MakeSpeedChangeData8(channels, speed, in, inBytes, out, outBytes);
    } else {
        MakeSpeedChangeData(channels, speed, reinterpret_cast<const int16_t*>(in), inBytes,
                            reinterpret_cast<int16_t*>(out), outBytes);
    }
}

// Where the output goes: a WAV file, or an M4A file through the MPEG-4
// writer. Each call reports whether the bytes reached the file.
class OutputSink {
public:
    // Kind 0 is WAV, anything else M4A. A failure here is only recorded, so the caller has to look
    // at ok() before writing.
    OutputSink(int32_t kind, const char* path, const WAVEFORMATEX& f, int32_t bitrate) : m_Kind(kind)
    {
        if (kind == 0) {
            m_Ok = m_Wav.SetFormat(f.nChannels, static_cast<int32_t>(f.nSamplesPerSec), f.wBitsPerSample) == 0 &&
                   m_Wav.Open(const_cast<char*>(path), 1) == 0;
        } else {
            // Whatever has this name is removed first, so that the writer starts on a free path.
            DeleteFile(path);
            m_M4a = AVF_WriteOpen(path, 0, 0, 0, 0, 0, 0, 1, static_cast<int32_t>(f.nSamplesPerSec), f.nChannels,
                                  bitrate, 0.0);
            m_Ok = AVF_StartEncode(m_M4a, 0) != 0;
        }
    }
    // Closes the file on the early returns of OutputLoop as well, where close() is not called by
    // hand.
    ~OutputSink() { close(); }
    // A copy would close the same m_M4a a second time.
    OutputSink(const OutputSink&) = delete;
    OutputSink& operator=(const OutputSink&) = delete;

    bool ok() const { return m_Ok; }
    bool write(uint8_t* data, int32_t bytes)
    {
        // A failure sticks: after one short write the later ones are refused without touching the
        // file, and close() still reports false.
        if (!m_Ok) return false;
        m_Ok = m_Kind == 0 ? m_Wav.Write(data, bytes) == bytes : AVF_WriteAudio(m_M4a, data, bytes) == 1;
        return m_Ok;
    }
    // false when the file could not be finished.
    bool close()
    {
        // The second call, normally the destructor's, only repeats the first result.
        if (m_Closed) return m_Ok;
        m_Closed = true;
        if (m_Kind == 0) {
            if (m_Wav.Close() != 0) m_Ok = false;
        } else if (m_M4a) {
            if (AVF_WriteClose(m_M4a) != 1) m_Ok = false;
            m_M4a = nullptr;
        }
        return m_Ok;
    }

private:
    int32_t m_Kind;
    bool m_Ok = false;
    bool m_Closed = false;
    CWave m_Wav;
    tagAVFWriteObj* m_M4a = nullptr;
};

}  // namespace

// An item outside 0..4 returns false and leaves the caller's value as it was; the two preset
// functions below do the same.
bool AudioChangePitchPreset(int32_t item, int32_t* value)
{
    if (item < 0 || item >= 5) return false;
    *value = kPitchPresets[item];
    return true;
}

bool AudioChangeFilterPreset(int32_t item, int32_t* highPass, int32_t* lowPass)
{
    if (item < 0 || item >= 5) return false;
    *highPass = kFilterPresets[item][0];
    *lowPass = kFilterPresets[item][1];
    return true;
}

bool AudioChangeEffectPreset(int32_t item, tagAudioChangeEffectPreset* preset)
{
    if (item < 0 || item >= 5) return false;
    *preset = kEffectPresets[item];
    return true;
}

// Both bounds are allowed. A NaN fails both comparisons and so is refused too.
bool AudioChangeSpeedOk(double speed) { return speed >= 0.1 && speed <= 100.0; }

// How many input bytes the speed change needs to fill `block` output bytes. The result is cut to a
// multiple of 4, which is a whole number of frames for 8 or 16 bits in mono or stereo. A block of
// 4096 needs 6144 bytes at speed 1.5; at 1.1 it is 4505.6, cut to 4505 and then to 4504.
int32_t AudioChangeSpeedInputBytes(int32_t block, double speed)
{
    if (speed == 1.0) return block;
    return static_cast<int32_t>(std::trunc(speed * block)) / 4 * 4;
}

// With m_BoolSpeedPitch set, 1 / speed undoes the pitch change that the speed change brings.
// Values below 0 are halved so that both directions end on an octave: 1200 gives 2.0 and -1200
// gives 1 - 600/1200 = 0.5.
double AudioChangePitchRatio(const tagAudioChangeSettings& s)
{
    double r = s.m_BoolSpeedPitch ? 1.0 / s.m_SpeedRatio : 1.0;
    double p = s.m_PitchVal;
    if (p < 0) p /= 2.0;
    return r * (1.0 + p / 1200.0);
}

tagAudioChangeGain AudioChangeGainOf(const tagAudioChangeSettings& s)
{
    tagAudioChangeGain g;
    g.volL = s.m_IntVolL;
    g.volR = s.m_IntVolR;
    g.fadeIn = s.m_BoolFadeIn != 0;
    g.fadeInLevel = s.m_FadeInRatio;
    g.fadeInSec = s.m_FadeInSec;
    g.fadeOut = s.m_BoolFadeOut != 0;
    g.fadeOutLevel = s.m_FadeOutRatio;
    g.fadeOutSec = s.m_FadeOutSec;
    return g;
}

// Gains in percent at time t. The two fades multiply, so where they overlap in a short sound both
// take effect. A fade of zero length is skipped, which also keeps the divisions below valid.
void AudioChangeGainAt(const tagAudioChangeGain& g, double t, double allSec, double* gainL, double* gainR)
{
    double l = g.volL, r = g.volR;
    // Rises in a line from the fade's level to full: level 20 over 4 seconds at t = 1 gives (0.25
    // x 80 + 20) / 100 = 0.4.
    if (g.fadeIn && g.fadeInSec > 0 && t < g.fadeInSec) {
        const double k = (t / g.fadeInSec * (100.0 - g.fadeInLevel) + g.fadeInLevel) / 100.0;
        l *= k;
        r *= k;
    }
    // Falls in a line to the fade's level at allSec: level 0 over the last 4 of 10 seconds at t =
    // 9 gives (0 + 1 x 100 / 4) / 100 = 0.25. Past allSec the line goes on downwards and can turn
    // negative, which the bound at the end catches.
    if (g.fadeOut && g.fadeOutSec > 0 && t > allSec - g.fadeOutSec) {
        const double k = (g.fadeOutLevel + (allSec - t) * (100.0 - g.fadeOutLevel) / g.fadeOutSec) / 100.0;
        l *= k;
        r *= k;
    }
    // A negative right volume would mean "as the left" to the processor.
    *gainL = std::max(0.0, l);
    *gainR = std::max(0.0, r);
}

// A side left at -1 is not in use. Modes other than 1 to 4 give nullptr, which RunProcessors takes
// as "no filter". The result belongs to the caller and is released with DelFilter.
tagFilterPara* AudioChangeMakeFilterPara(CWave& wave, const WAVEFORMATEX& fmt, const tagAudioChangeSettings& s)
{
    double low = -1.0, high = -1.0;
    switch (s.m_ComboFilter) {
    case 1: high = s.m_FilterHighPass; break;
    case 2: low = s.m_FilterLowPass; break;
    case 3:
    case 4:
        low = s.m_FilterLowPass;
        high = s.m_FilterHighPass;
        break;
    default: return nullptr;
    }
    return wave.SetFilter(fmt.nChannels, static_cast<int32_t>(fmt.nSamplesPerSec), fmt.wBitsPerSample, low, high,
                          kFilterHalfLength);
}

tagEffectPara* AudioChangeMakeEffectPara(CWave& wave, const WAVEFORMATEX& fmt, const tagAudioChangeSettings& s)
{
    if (s.m_ComboEffect == 0) return nullptr;
    tagEffectSet set{};
    set.delay = s.m_EffectDelay;
    set.extraDelay = s.m_EffectDelayR;
    set.feedback = s.m_EffectFeedback;
    set.mix = s.m_EffectMix;
    // Bounded while still signed; a negative choice would become a huge index after the cast.
    set.waveform[0] = static_cast<uint32_t>(std::clamp(s.m_ComboEffectWave, 0, 3));
    set.depth[0] = s.m_EffectAmp;
    set.rate[0] = s.m_EffectFreq;
    set.depth[1] = 0.0;  // the second modulator is off
    return wave.SetEffect(fmt.nChannels, static_cast<int32_t>(fmt.nSamplesPerSec), fmt.wBitsPerSample, &set);
}

zemcut::tagPitchPara* AudioChangeMakePitchPara(CEditWave& wave, const WAVEFORMATEX& fmt,
                                               const tagAudioChangeSettings& s)
{
    const double r = AudioChangePitchRatio(s);
    // A ratio of 0 or less would move the bins to negative places.
    if (r == 1.0 || !std::isfinite(r) || !(r > 0.0)) return nullptr;
    return wave.SetPitch(fmt.nChannels, static_cast<int32_t>(fmt.nSamplesPerSec), fmt.wBitsPerSample, r,
                         s.m_SpeedRatio);
}

// ---- CAudioChange ----

CAudioChange::CAudioChange()
{
    // The work buffers are as large as the rings, so whatever one read can take from a ring has
    // room in them.
    m_RingBufForOrgData.AllocBuf(kRingBytes);
    m_RingBuf.AllocBuf(kRingBytes);
    for (auto* b : {&m_SoundOutBuf, &m_SoundWrkBuf, &m_SrcWrk, &m_DstWrk}) b->assign(kRingBytes, 0);
}

CAudioChange::~CAudioChange()
{
    // The thread has to be joined before the members it uses go away; destroying a std::thread
    // that is still joinable ends the program.
    StopOutput();
    StopPreview();
}

bool CAudioChange::ReadSource(const char* path)
{
    // Kept with its closing zero, so that data() can be passed on as a C string. An empty m_Path
    // means that no source was given yet.
    m_Path.assign(path, path + std::strlen(path) + 1);
    m_AllSec = 0.0;
    m_SrcFormat = WAVEFORMATEX{};
    // Opened without a ring, just to learn the length and the format; StartPreview and OutputLoop
    // open it again with one.
    if (!m_AudioConv.Open(path, nullptr)) return false;
    m_AllSec = m_AudioConv.GetAllSec();
    m_AudioConv.GetWaveFormat(&m_SrcFormat);
    m_AudioConv.Close();
    return FrameBytes(m_SrcFormat) > 0 && m_SrcFormat.nSamplesPerSec > 0;
}

// The pointers are cleared so that a second call does nothing and RunProcessors skips what is
// gone. The reader side must no longer be converting or processing when this runs.
void CAudioChange::FreeProcessors()
{
    if (m_PitchPara) m_Wave.DelPitch(m_PitchPara);
    if (m_EffectPara) m_Wave.DelEffect(m_EffectPara);
    if (m_FilterPara) m_Wave.DelFilter(m_FilterPara);
    if (m_ConvertPara) m_Wave.DelConvert(m_ConvertPara);
    m_PitchPara = nullptr;
    m_EffectPara = nullptr;
    m_FilterPara = nullptr;
    m_ConvertPara = nullptr;
}

// Works in place on sound still in the source's format, before any conversion. `t` is the time of
// the first byte, and each piece takes the gain at its own start: at 48000 Hz a step of 512 frames
// is about 10.7 ms.
void CAudioChange::ApplyVolume(const tagAudioChangeGain& g, double t, uint8_t* data, int32_t bytes)
{
    const int32_t frame = FrameBytes(m_SrcFormat);
    const double rate = m_SrcFormat.nSamplesPerSec;
    if (frame <= 0 || rate <= 0) return;
    tagVolumePara* v = m_Wave.SetVolume(m_SrcFormat.nChannels, static_cast<int32_t>(rate), m_SrcFormat.wBitsPerSample,
                                        100, 100);
    if (!v) return;
    const int32_t piece = kVolumePieceFrames * frame;
    for (int32_t at = 0; at < bytes; at += piece) {
        double gl = 0, gr = 0;
        AudioChangeGainAt(g, t + static_cast<double>(at / frame) / rate, m_AllSec, &gl, &gr);
        // The processor takes whole percents, so a gain of 40.9 is applied as 40.
        m_Wave.ChangeVolume(v, static_cast<int32_t>(std::trunc(gl)), static_cast<int32_t>(std::trunc(gr)));
        m_Wave.Volume(v, data + at, data + at, std::min(piece, bytes - at));
    }
    m_Wave.DelVolume(v);
}

// Changes the block in place: pitch, then effect, then filter. The block must be in the running
// format the processors were made for and fit in m_SoundWrkBuf.
void CAudioChange::RunProcessors(uint8_t* data, int32_t bytes)
{
    if (m_PitchPara) {
        // The pitch shifter needs an output apart from its input.
        m_Wave.Pitch(m_PitchPara, data, m_SoundWrkBuf.data(), bytes);
        std::memcpy(data, m_SoundWrkBuf.data(), static_cast<size_t>(bytes));
    }
    if (m_EffectPara) m_Wave.Effect(m_EffectPara, data, data, bytes);
    if (m_FilterPara) m_Wave.Filter(m_FilterPara, data, data, bytes);
}

bool CAudioChange::ReaderAtEnd() { return m_AudioConv.IsDecodeEnd(); }

// Makes the end of the output from what is left in m_RingBuf, when that is too little for a block.
// Leaves a full block of `lo` bytes in m_DstWrk but returns how many of them are sound, 0 when
// nothing was left.
int32_t CAudioChange::LastPiece(const WAVEFORMATEX& out, int32_t lo)
{
    const int32_t frame = FrameBytes(out);
    const int32_t rest = m_RingBuf.GetValidSize() / frame * frame;
    if (rest <= 0) return 0;
    const double speed = m_Set.m_SpeedRatio;
    int32_t made = rest;
    if (speed != 1.0) {
        m_RingBuf.Read(m_SrcWrk.data(), rest, 0);
        // As many frames as the speed change makes of the piece: those whose
        // place i x speed falls inside it.
        const int32_t frames = rest / frame;
        // The loops correct a division that rounded to the wrong side. For 1000 frames at speed
        // 1.5 the start is ceil(666.7) = 667; frame 666 sits at place 999, inside the piece, and
        // frame 667 would sit at 1000.5, outside, so 667 stays.
        auto k = static_cast<int64_t>(std::ceil(frames / speed));
        while (k > 0 && static_cast<double>(k - 1) * speed >= frames) --k;
        while (static_cast<double>(k) * speed < frames) ++k;
        made = static_cast<int32_t>(std::min<int64_t>(k * frame, lo));
        SpeedChange(out.wBitsPerSample, out.nChannels, speed, m_SrcWrk.data(), rest, m_DstWrk.data(), made);
    } else {
        m_RingBuf.Read(m_DstWrk.data(), rest, 0);
    }
    // The processors work on whole blocks: the piece is made as one, over
    // silence after its end.
    std::memset(m_DstWrk.data() + made, out.wBitsPerSample == 8 ? 128 : 0, static_cast<size_t>(lo - made));
    // The silence behind the piece is 128 for 8-bit sound because those samples are unsigned. The
    // caller writes only `made` bytes, so the padding stays out of the file.
    RunProcessors(m_DstWrk.data(), lo);
    return made;
}

// ---- preview ----

bool CAudioChange::StartPreview(double sec)
{
    if (!AudioChangeSpeedOk(m_Set.m_SpeedRatio) || m_Path.empty()) return false;
    // Has to come before the pointers below are set again, or the processors of an earlier preview
    // would be lost without being freed.
    StopPreview();
    m_WaveFormatEx = AudioChangeFormat(kPreviewChannels, kPreviewRate, kPreviewBits);
    if (!m_AudioConv.Open(m_Path.data(), &m_RingBufForOrgData)) return false;
    m_AudioConv.GetWaveFormat(&m_SrcFormat);
    if (!SameFormat(m_SrcFormat, m_WaveFormatEx)) {
        m_ConvertPara = m_Wave.SetConvert(m_SrcFormat.nChannels, static_cast<int32_t>(m_SrcFormat.nSamplesPerSec),
                                          m_SrcFormat.wBitsPerSample, kPreviewChannels, kPreviewRate, kPreviewBits);
        if (!m_ConvertPara) {
            // m_PreviewOn is still false here, so StopPreview would do nothing; the reader must be
            // closed on the spot.
            m_AudioConv.Close();
            return false;
        }
    }
    // Made for the preview format, not the source's, because they run after the conversion.
    m_FilterPara = AudioChangeMakeFilterPara(m_Wave, m_WaveFormatEx, m_Set);
    m_EffectPara = AudioChangeMakeEffectPara(m_Wave, m_WaveFormatEx, m_Set);
    m_PitchPara = AudioChangeMakePitchPara(m_Wave, m_WaveFormatEx, m_Set);
    m_AudioConv.Seek(sec);
    m_EncodeStartSec = sec;
    m_EncodeCurSec = sec;
    m_AllGotLen = 0;
    // Both rings are emptied before decoding starts; doing it afterwards could throw away the
    // first new sound.
    m_RingBufForOrgData.Reset();
    m_RingBuf.Reset();
    // What the dialog plays follows the settings as they are (heard while
    // it is open), not the copy the last output kept.
    m_AudioConv.SetAudioDelay(std::nullopt);
    m_AudioConv.StartDecode(1, -1, -1, -1, m_Set.m_SpeedRatio);
    m_PreviewOn = true;
    return true;
}

// Fills `buf` for the player and returns the length filled, not the amount of real sound: when too
// little is ready the whole buffer is silence. The levels are peaks of the finished sound, and
// stay 0 for silence.
int32_t CAudioChange::GetSoundData(uint8_t* buf, int32_t len, double* levelL, double* levelR)
{
    *levelL = *levelR = 0.0;
    // At most half a ring, and whole 4-byte frames of 16-bit stereo: 10003 becomes 10000.
    len = std::clamp(len, 0, kRingBytes / 2) / 4 * 4;
    if (!m_PreviewOn || len <= 0) {
        std::memset(buf, 0, static_cast<size_t>(std::max(len, 0)));
        return std::max(len, 0);
    }
    const double speed = m_Set.m_SpeedRatio;
    const int32_t lin = AudioChangeSpeedInputBytes(len, speed);
    const double srcBytesPerSec = static_cast<double>(m_SrcFormat.nSamplesPerSec) * FrameBytes(m_SrcFormat);
    // The time comes from the source bytes taken since the start or the last seek. With 48000 Hz
    // and 4-byte frames, 96000 bytes after a start at 10 seconds give 10.5.
    const double t = m_EncodeStartSec + static_cast<double>(m_AllGotLen) / srcBytesPerSec;
    m_EncodeCurSec = t;

    if (m_RingBuf.GetValidSize() < lin) {
        if (!m_ConvertPara) {
            // Without a conversion the piece is taken whole or not at all, so a half-filled source
            // ring is left for a later call.
            if (m_RingBufForOrgData.GetValidSize() >= lin) {
                const int32_t n = m_RingBufForOrgData.Read(m_SoundOutBuf.data(), lin, 0);
                m_AllGotLen += n;
                ApplyVolume(m_PreviewGain, t, m_SoundOutBuf.data(), n);
                m_RingBuf.Write(m_SoundOutBuf.data(), n, 0);
            }
        } else {
            // The converter is fed whole chunks, as many as it takes to have `lin` bytes ready.
            // What is made beyond that waits in m_RingBuf for the next call.
            const int32_t chunk = SourceChunkBytes(m_SrcFormat);
            while (m_RingBufForOrgData.GetValidSize() >= chunk && m_RingBuf.GetValidSize() < lin) {
                const int32_t n = m_RingBufForOrgData.Read(m_SoundOutBuf.data(), chunk, 0);
                m_AllGotLen += n;
                ApplyVolume(m_PreviewGain, t, m_SoundOutBuf.data(), n);
                const int32_t m = m_Wave.Convert(m_ConvertPara, m_SoundOutBuf.data(), m_SoundWrkBuf.data(), n);
                if (m > 0) m_RingBuf.Write(m_SoundWrkBuf.data(), m, 0);
            }
        }
    }
    // Nothing is taken from m_RingBuf here, so the sound already converted is heard once the
    // reader has caught up.
    if (m_RingBuf.GetValidSize() < lin) {
        std::memset(buf, 0, static_cast<size_t>(len));
        return len;
    }
    if (speed != 1.0) {
        m_RingBuf.Read(m_SrcWrk.data(), lin, kRingReadWaitMs);
        SpeedChange(kPreviewBits, kPreviewChannels, speed, m_SrcWrk.data(), lin, buf, len);
    } else {
        m_RingBuf.Read(buf, len, kRingReadWaitMs);
    }
    RunProcessors(buf, len);

    const auto* s = reinterpret_cast<const int16_t*>(buf);
    int32_t peakL = 0, peakR = 0;
    // Steps over left and right pairs. A sample of -32768 gives a level of 32768 / 32767, a hair
    // above 1.
    for (int32_t i = 0; i + 1 < len / 2; i += 2) {
        peakL = std::max(peakL, std::abs(static_cast<int32_t>(s[i])));
        peakR = std::max(peakR, std::abs(static_cast<int32_t>(s[i + 1])));
    }
    *levelL = peakL / 32767.0;
    *levelR = peakR / 32767.0;
    return len;
}

// The preview itself stays on, with its processors and the sound still in the rings.
void CAudioChange::PauseDecode() { m_AudioConv.StopDecode(); }

void CAudioChange::Seek(double sec)
{
    if (!m_PreviewOn) return;
    m_EncodeCurSec = sec;
    m_EncodeStartSec = sec;
    // GetSoundData adds the time of the bytes taken to m_EncodeStartSec, so the count must restart
    // together with it.
    m_AllGotLen = 0;
    // The reader is stopped before its place and its ring are changed, since it writes to that
    // ring while decoding.
    m_AudioConv.StopDecode();
    m_AudioConv.Seek(sec);
    m_RingBufForOrgData.Reset();
    m_AudioConv.StartDecode(1, -1, -1, -1, m_Set.m_SpeedRatio);
}

// True when GetSoundData with this `len` could give nothing but silence from now on: the reader
// has ended and neither ring holds enough for one more step. The source ring is measured against a
// whole chunk when there is a converter, because smaller amounts are not taken from it.
bool CAudioChange::PreviewDrained(int32_t len)
{
    if (!m_PreviewOn) return true;
    const int32_t lin = AudioChangeSpeedInputBytes(len, m_Set.m_SpeedRatio);
    const int32_t need = m_ConvertPara ? SourceChunkBytes(m_SrcFormat) : lin;
    return ReaderAtEnd() && m_RingBufForOrgData.GetValidSize() < need && m_RingBuf.GetValidSize() < lin;
}

void CAudioChange::StopPreview()
{
    // Without a preview the reader and the processors are left alone, as a running output uses the
    // same ones.
    if (!m_PreviewOn) return;
    m_AudioConv.StopDecode();
    m_AudioConv.Close();
    FreeProcessors();
    m_PreviewOn = false;
}

// ---- output ----

CAudioChange::OutputStart CAudioChange::StartOutput(int32_t kind, const char* path)
{
    // Checked before anything is stopped, so a refused call leaves a running preview or output as
    // it is.
    if (!AudioChangeSpeedOk(m_Set.m_SpeedRatio) || m_Path.empty() || !path || std::strlen(path) >= 1024)
        return OutputStart::Failed;
    StopOutput();
    StopPreview();
    // The source is read while the output is written: never the same file.
    switch (m_Output.begin({std::string(m_Path.data())}, path)) {
    case ExportOutput::Start::IsInput: return OutputStart::IsSource;
    case ExportOutput::Start::NotWritable: m_OutputFailed = 1; return OutputStart::Failed;
    case ExportOutput::Start::Ok: break;
    }
    m_EncodeStartSec = 0.0;
    m_EncodeCurSec = 0.0;
    m_RingBufForOrgData.Reset();
    m_RingBuf.Reset();
    m_OutputThreadStopReq = 0;
    m_OutputFailed = 0;
    // Set before the thread exists. A very short output could otherwise clear the flag first, and
    // a 1 stored afterwards would stay for good.
    m_OutputThreadBusy = 1;
    try {
        // The output goes on with the sound settings as they are now.
        m_OutputThread = std::thread([this, kind, settings = EditorState().m_Config] { OutputBody(kind, settings); });
    } catch (...) {
        // std::thread throws when no thread can be started; the busy flag and the output just
        // begun are then taken back.
        m_OutputThreadBusy = 0;
        m_Output.discard();
        return OutputStart::Failed;
    }
    return OutputStart::Started;
}

void CAudioChange::StopOutput()
{
    // The loop looks at this once per pass, so the join waits for the block in work and for the
    // file to be closed. The join is needed after a finished output too: giving a new thread to a
    // joinable std::thread ends the program.
    m_OutputThreadStopReq = 1;
    if (m_OutputThread.joinable()) m_OutputThread.join();
    m_OutputThreadStopReq = 0;
}

void CAudioChange::OutputBody(int32_t kind, const tagEditorConfig& settings)
{
    // A stopped output keeps what it wrote, properly closed; a failed one
    // leaves the output's name as it was.
    if (!OutputLoop(kind, settings) || !m_Output.commit()) m_OutputFailed = 1;
    m_Output.discard();
    // OutputLoop leaves the reader and the processors to these lines, whichever way it returned.
    m_AudioConv.StopDecode();
    m_AudioConv.Close();
    FreeProcessors();
    // Cleared last, so that whoever sees 0 finds the reader closed, the processors freed and
    // m_OutputFailed settled.
    m_OutputThreadBusy = 0;
}

// Runs in the output thread. Returns true at the end of the source and also after a stop request,
// false when the formats, the reader, the converter or the file fail. Only the sink and the
// low-pass are its own to release.
bool CAudioChange::OutputLoop(int32_t kind, const tagEditorConfig& settings)
{
    const bool wav = kind == 0;
    m_WaveFormatEx = wav ? AudioChangeFormat(settings.m_WavChannels, settings.m_WavFreq, settings.m_WavBits)
                         : AudioChangeFormat(settings.m_M4aChannels, settings.m_M4aFreq, 16);
    const WAVEFORMATEX& out = m_WaveFormatEx;
    const int32_t outBits = out.wBitsPerSample;
    if (out.nChannels < 1 || out.nChannels > 2 || out.nSamplesPerSec == 0 || (outBits != 8 && outBits != 16))
        return false;
    const double speed = m_Set.m_SpeedRatio;
    // One block of output is `lo` bytes, and `lin` is what the speed change needs to make it. With
    // a power of 11, 4-byte frames and speed 2 these are 8192 and 16384.
    const int32_t lo = CWave::ipow(2, CWave::GetFFTFrameSizeInPower(static_cast<int32_t>(out.nSamplesPerSec))) *
                       FrameBytes(out);
    const int32_t lin = AudioChangeSpeedInputBytes(lo, speed);

    m_PitchPara = AudioChangeMakePitchPara(m_Wave, out, m_Set);
    m_EffectPara = AudioChangeMakeEffectPara(m_Wave, out, m_Set);
    m_FilterPara = AudioChangeMakeFilterPara(m_Wave, out, m_Set);

    if (!m_AudioConv.Open(m_Path.data(), &m_RingBufForOrgData)) return false;
    m_AudioConv.GetWaveFormat(&m_SrcFormat);
    const int32_t srcFrame = FrameBytes(m_SrcFormat);
    if (srcFrame <= 0 || m_SrcFormat.nSamplesPerSec == 0) return false;
    const int32_t chunk = SourceChunkBytes(m_SrcFormat);
    const double srcBytesPerSec = static_cast<double>(m_SrcFormat.nSamplesPerSec) * srcFrame;
    // Settings read from a file may hold a rate whose speed-changed input
    // would not fit the rings: no block could ever be made.
    if (static_cast<int64_t>(lin) + 4 * chunk >= kRingBytes) return false;

    // Writes under the working name; the output's real name is touched only by the commit in
    // OutputBody.
    OutputSink sink(kind, m_Output.workPath().c_str(), out, settings.m_M4aBitrate);
    if (!sink.ok()) return false;

    tagFilterPara* antiAlias = nullptr;
    if (!SameFormat(m_SrcFormat, out)) {
        // Needed only when the rate drops. It runs on the source's format, ahead of the
        // conversion, and cuts at half the new rate: 22050 for an output of 44100 Hz.
        if (m_SrcFormat.nSamplesPerSec > out.nSamplesPerSec)
            antiAlias = m_Wave.SetFilter(m_SrcFormat.nChannels, static_cast<int32_t>(m_SrcFormat.nSamplesPerSec),
                                         m_SrcFormat.wBitsPerSample, static_cast<int32_t>(out.nSamplesPerSec) / 2, -1.0,
                                         kAntiAliasHalfLength);
        m_ConvertPara = m_Wave.SetConvert(m_SrcFormat.nChannels, static_cast<int32_t>(m_SrcFormat.nSamplesPerSec),
                                          m_SrcFormat.wBitsPerSample, out.nChannels,
                                          static_cast<int32_t>(out.nSamplesPerSec), outBits);
        if (!m_ConvertPara) {
            // This filter is not among the members that FreeProcessors releases, so it has to be
            // freed on this way out.
            if (antiAlias) m_Wave.DelFilter(antiAlias);
            return false;
        }
    }

    m_AudioConv.Seek(m_EncodeStartSec);
    m_RingBuf.Reset();
    m_RingBufForOrgData.Reset();
    m_AudioConv.SetAudioDelay(AudioDelayOf(settings));
    m_AudioConv.StartDecode(1, -1, -1, -1, -1.0);
    const tagAudioChangeGain gain = AudioChangeGainOf(m_Set);
    int64_t got = 0;
    bool ok = true;
    while (!m_OutputThreadStopReq.load()) {
        const double t = m_EncodeStartSec + static_cast<double>(got) / srcBytesPerSec;
        m_EncodeCurSec = t;
        // Finished blocks leave before more source is taken. m_RingBuf thus holds less than `lin`
        // bytes whenever a new chunk is added, which keeps it from filling up.
        if (m_RingBuf.GetValidSize() >= lin) {
            if (speed != 1.0) {
                m_RingBuf.Read(m_SrcWrk.data(), lin, kRingReadWaitMs);
                SpeedChange(outBits, out.nChannels, speed, m_SrcWrk.data(), lin, m_DstWrk.data(), lo);
            } else {
                // At speed 1 `lin` equals `lo`, so the check above already covers this read.
                m_RingBuf.Read(m_DstWrk.data(), lo, 0);
            }
            RunProcessors(m_DstWrk.data(), lo);
            if (!sink.write(m_DstWrk.data(), lo)) {
                ok = false;
                break;
            }
            continue;
        }
        // Once the reader has ended, what is left of its ring (less than a
        // chunk) goes on as the last piece; then the source is done.
        const bool ended = ReaderAtEnd();
        // Read after `ended`, and the order matters: with the fill taken first, the reader could
        // store its last sound and end in between, and an outdated 0 would close the output
        // without that sound.
        int32_t n = m_RingBufForOrgData.GetValidSize();
        if (n < chunk && !ended) {
            // Woken by the reader's writes; the slice bounds the wait for a
            // reader that ends without writing again.
            m_RingBufForOrgData.WaitUntil([chunk](int32_t stored) { return stored >= chunk; }, kReaderLookMs);
            continue;
        }
        n = std::min(n, chunk) / srcFrame * srcFrame;
        if (n <= 0) {
            // The source is done: less than one block is left.
            const int32_t last = LastPiece(out, lo);
            // Nothing left over counts as success; otherwise the result is that of the last write.
            ok = last == 0 || sink.write(m_DstWrk.data(), last);
            break;
        }
        n = m_RingBufForOrgData.Read(m_SrcWrk.data(), n, 0);
        ApplyVolume(gain, t, m_SrcWrk.data(), n);
        if (m_ConvertPara) {
            int32_t m = 0;
            if (antiAlias) {
                // The work buffers swap roles here: the filtered sound goes to m_DstWrk and the
                // converted sound back into m_SrcWrk, so neither step writes over its own input.
                m_Wave.Filter(antiAlias, m_SrcWrk.data(), m_DstWrk.data(), n);
                m = m_Wave.Convert(m_ConvertPara, m_DstWrk.data(), m_SrcWrk.data(), n);
                if (m > 0) m_RingBuf.Write(m_SrcWrk.data(), m, 0);
            } else {
                m = m_Wave.Convert(m_ConvertPara, m_SrcWrk.data(), m_DstWrk.data(), n);
                if (m > 0) m_RingBuf.Write(m_DstWrk.data(), m, 0);
            }
        } else {
            m_RingBuf.Write(m_SrcWrk.data(), n, 0);
        }
        // Counts source bytes, before conversion and speed change, because the fades are placed on
        // the source's time.
        got += n;
    }
    if (antiAlias) m_Wave.DelFilter(antiAlias);
    // A file that cannot be finished makes the whole output fail, so OutputBody does not commit
    // it.
    if (!sink.close()) ok = false;
    return ok;
}

}  // namespace zemcut
