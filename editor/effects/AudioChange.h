#pragma once
// The audio change tool's sound processing, without a window: the settings
// record the dialog fills, the presets of its popups, the processor
// builders, the gain of the volumes and fades, and CAudioChange, which
// runs the chain
//   source reader -> volume and fades (source format) -> conversion ->
//   speed change -> pitch -> effect -> filter -> destination
// one preview block at a time (GetSoundData, on the caller's thread) or over
// the whole source into a WAV or M4A file (its own output thread).
//
// The output thread writes exactly what the chain makes of the whole
// source, its last piece shorter than a block included, and then ends by
// itself, so two runs over one input give the same bytes. It never writes
// over the source: the file is made under a temporary name beside the
// output and renamed over it when complete.
//
// Threads: one owner thread (the dialog's main thread) calls everything but
// the output body; the output thread and the reader's decode thread meet it
// in the rings (which lock themselves) and in the atomic fields. Preview and
// output never run at once.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "AudioConv.h"
#include "EditWave.h"
#include "ExportOutput.h"
#include "RingBuf.h"

namespace zemcut {

struct tagEditorConfig;

// The dialog's settings, copied from its controls before each run.
struct tagAudioChangeSettings {
    int32_t m_IntVolL = 100;  // percent
    int32_t m_IntVolR = 100;
    char m_BoolFadeIn = 0;
    int32_t m_FadeInRatio = 0;  // level at the start, percent
    double m_FadeInSec = 5.0;
    char m_BoolFadeOut = 0;
    int32_t m_FadeOutRatio = 0;  // level at the end, percent
    double m_FadeOutSec = 5.0;
    int32_t m_ComboFilter = 0;  // 0 none, 1 high-pass, 2 low-pass, 3 band-pass, 4 band-elimination
    int32_t m_FilterLowPass = 100000;
    int32_t m_FilterHighPass = 1;
    double m_SpeedRatio = 1.0;      // 2.0 plays twice as fast
    char m_BoolSpeedPitch = 1;      // keep the pitch when the speed changes
    int32_t m_ComboPitch = 2;       // presets 0..4, 5 free value
    int32_t m_PitchVal = 0;         // hundredths of a semitone
    int32_t m_ComboEffect = 0;      // 0 none, 1 echo, 2 reverb, 3 chorus, 4 flanger, 5 free values
    double m_EffectDelay = 0.0;     // ms
    double m_EffectDelayR = 0.0;    // ms, added to the right channel
    double m_EffectAmp = 0.0;       // modulation depth, ms
    double m_EffectFreq = 0.1;      // modulation rate, Hz
    int32_t m_ComboEffectWave = 0;  // 0 sine, 1 triangle, 2 sawtooth, 3 reverse sawtooth
    double m_EffectMix = 0.0;       // percent
    double m_EffectFeedback = 0.0;  // percent
};

// PCM format record of a run.
WAVEFORMATEX AudioChangeFormat(int32_t channels, int32_t rate, int32_t bits);

// ---- popup presets ----
// The pitch value of presets 0..4; false (value untouched) for other items.
bool AudioChangePitchPreset(int32_t item, int32_t* value);
// The cut-offs of filter items 0..4; false for other items.
bool AudioChangeFilterPreset(int32_t item, int32_t* highPass, int32_t* lowPass);
struct tagAudioChangeEffectPreset {
    double delay, delayR, amp, freq, mix, feedback;
    int32_t wave;
};
// The fields of effect items 0..4; false for other items (item 5 keeps them).
bool AudioChangeEffectPreset(int32_t item, tagAudioChangeEffectPreset* preset);

// ---- checks, sizes and gain ----
// Preview and output start only with a speed from 0.1 to 100: within it
// every speed-changed length fits the rings; a speed that is not a number
// is outside.
bool AudioChangeSpeedOk(double speed);
// Input bytes for `block` output bytes at `speed`: the block at 1.0, else
// trunc(speed x block) made a multiple of 4 toward zero.
int32_t AudioChangeSpeedInputBytes(int32_t block, double speed);
// The pitch ratio of the settings: 1 / speed when the pitch is kept (else
// 1), times 1 + p / 1200 with negative values p halved.
double AudioChangePitchRatio(const tagAudioChangeSettings& s);

// What the gain is made of. The preview fills it from the fields (levels
// as real numbers), the output from the settings record.
struct tagAudioChangeGain {
    double volL = 100.0, volR = 100.0;
    bool fadeIn = false;
    double fadeInLevel = 0.0, fadeInSec = 5.0;
    bool fadeOut = false;
    double fadeOutLevel = 0.0, fadeOutSec = 5.0;
};
tagAudioChangeGain AudioChangeGainOf(const tagAudioChangeSettings& s);
// Gains in percent at source second t of a source of allSec seconds. A fade
// of 0 seconds or less does nothing, and no gain falls below 0.
void AudioChangeGainAt(const tagAudioChangeGain& g, double t, double allSec, double* gainL, double* gainR);

// ---- processor builders (for the running format) ----
// NULL for filter item 0 or a format CWave refuses.
tagFilterPara* AudioChangeMakeFilterPara(CWave& wave, const WAVEFORMATEX& fmt, const tagAudioChangeSettings& s);
// NULL for effect item 0.
tagEffectPara* AudioChangeMakeEffectPara(CWave& wave, const WAVEFORMATEX& fmt, const tagAudioChangeSettings& s);
// NULL when the ratio is exactly 1 or is not a finite number above 0.
zemcut::tagPitchPara* AudioChangeMakePitchPara(CEditWave& wave, const WAVEFORMATEX& fmt,
                                               const tagAudioChangeSettings& s);

class CAudioChange {
public:
    static constexpr int32_t kRingBytes = 1920000;
    static constexpr int32_t kPreviewRate = 44100;
    static constexpr int32_t kPreviewChannels = 2;
    static constexpr int32_t kPreviewBits = 16;

    CAudioChange();
    // Stops an output and a preview that still run.
    ~CAudioChange();
    CAudioChange(const CAudioChange&) = delete;
    CAudioChange& operator=(const CAudioChange&) = delete;

    // Opens the source once for its length and format; false when the
    // reader cannot take it (the length is then 0).
    bool ReadSource(const char* path);
    double AllSec() const { return m_AllSec; }
    const WAVEFORMATEX& SourceFormat() const { return m_SrcFormat; }

    // ---- preview (owner thread) ----
    // Builds the processors for 2 channels, 44,100 Hz, 16 bits from m_Set,
    // opens the reader at `sec` and starts decoding. false (nothing runs)
    // when the speed is outside its range or the source cannot be opened.
    bool StartPreview(double sec);
    // One preview block of `len` bytes into buf: processed sound, or
    // silence with levels 0 when the source has not delivered enough. The
    // gain comes from m_PreviewGain. Levels are the largest left and right
    // magnitudes / 32767. Returns len.
    int32_t GetSoundData(uint8_t* buf, int32_t len, double* levelL, double* levelR);
    // The slider is held: decoding stops; Seek restarts it at `sec`.
    void PauseDecode();
    void Seek(double sec);
    // Stops the reader, closes it and frees the processors.
    void StopPreview();
    // True once the reader has delivered the whole source and less than one
    // block of it is left (a sound shorter than the file ends here).
    bool PreviewDrained(int32_t len);

    // ---- output ----
    enum class OutputStart { Started, Failed, IsSource };
    // Starts the output thread for kind 0 (WAV: the WAV settings) or 1 (M4A:
    // the M4A settings, 16 bits) into path. IsSource, with nothing touched,
    // when path names the source (through any link or ".."); Failed when the
    // speed is outside its range, the path does not fit, no file can be made
    // beside it or the thread cannot start. A finished or stopped output
    // replaces the file at path; a failed one leaves it as it was.
    OutputStart StartOutput(int32_t kind, const char* path);
    // The thread has ended (done, failed or stopped).
    bool OutputBusy() const { return m_OutputThreadBusy.load() != 0; }
    // True after an output whose file could not be made or written.
    bool OutputFailed() const { return m_OutputFailed.load() != 0; }
    // Asks the thread to end, waits for it, closes the reader.
    void StopOutput();

    tagAudioChangeSettings m_Set;
    tagAudioChangeGain m_PreviewGain;
    std::atomic<double> m_EncodeStartSec{0.0};
    std::atomic<double> m_EncodeCurSec{0.0};
    int64_t m_AllGotLen = 0;  // source bytes taken since m_EncodeStartSec (preview)

private:
    void OutputBody(int32_t kind, const tagEditorConfig& settings);
    bool OutputLoop(int32_t kind, const tagEditorConfig& settings);
    void FreeProcessors();
    // Volume at source second t over `bytes` of source sound in place.
    void ApplyVolume(const tagAudioChangeGain& g, double t, uint8_t* data, int32_t bytes);
    // Pitch, effect and filter in place over `bytes` of the running format.
    void RunProcessors(uint8_t* data, int32_t bytes);
    bool ReaderAtEnd();
    // Makes the output of what is left in m_RingBuf (less than one block's
    // input) in m_DstWrk; its length in bytes (0: nothing was left).
    int32_t LastPiece(const WAVEFORMATEX& out, int32_t lo);

    CAudioConv m_AudioConv;
    CRingBuf m_RingBufForOrgData;
    CRingBuf m_RingBuf;
    CEditWave m_Wave;
    std::vector<uint8_t> m_SoundOutBuf, m_SoundWrkBuf, m_SrcWrk, m_DstWrk;
    std::vector<char> m_Path;
    ExportOutput m_Output;
    double m_AllSec = 0.0;
    WAVEFORMATEX m_SrcFormat{};
    WAVEFORMATEX m_WaveFormatEx{};  // running format
    tagConvertPara* m_ConvertPara = nullptr;
    tagFilterPara* m_FilterPara = nullptr;
    tagEffectPara* m_EffectPara = nullptr;
    zemcut::tagPitchPara* m_PitchPara = nullptr;
    bool m_PreviewOn = false;

    std::thread m_OutputThread;
    std::atomic<uint32_t> m_OutputThreadBusy{0};
    std::atomic<uint32_t> m_OutputThreadStopReq{0};
    std::atomic<uint32_t> m_OutputFailed{0};
};

}  // namespace zemcut
