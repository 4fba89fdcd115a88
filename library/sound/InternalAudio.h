#pragma once
// The computer's own sound as a recording source, and the conversion of
// captured float samples into the 16-bit blocks the recorders take.
//
// The capture itself is the platform's (CSystemAudioIn): the whole computer
// without this program's own sound, or the sound of the application that
// owns one window (the window's _NET_WM_PID against the playback streams'
// process ids), followed as its streams come and go. It delivers 48000 Hz
// stereo float frames; they reach the sink as 44100 Hz stereo 16-bit
// blocks after a low-pass at 22050 Hz.
//
// Threads: StartInternalAudio and StopInternalAudio on one thread (the
// recording's owner); the sink runs on the capture's thread in between.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CWave;
struct tagConvertPara;
struct tagFilterPara;

// Conversion state of one capture: float planes to interleaved 16 bits,
// volume and boost, low-pass and rate conversion.
struct tagAudioChangeSession {
    CWave* processor = nullptr;
    int32_t channels = 2;
    int32_t boost = 1;     // integer factor
    int32_t volume = 100;  // percent
    tagFilterPara* filter = nullptr;
    tagConvertPara* convert = nullptr;
    std::vector<int16_t> samples;
    std::vector<int16_t> filtered;
    std::vector<int16_t> converted;
    int32_t srcRate = 0;  // what the converter was made for
    int32_t dstRate = 0;
};

// A low-pass (N = 20, cut-off target x 0.5) when the source rate is higher,
// and a converter, when the rates differ.
tagAudioChangeSession* CaptureAudio_Create(int32_t channels, int32_t srcRate, int32_t dstRate, int32_t boost,
                                           int32_t volume);
void CaptureAudio_SetGain(tagAudioChangeSession* session, int32_t boost, int32_t volume);
// `bytes` is the byte length of one channel's float samples; `right` is
// NULL for one channel. Returns the block (owned by the session) and its
// length in `outBytes`: s = trunc(trunc(f x 32767) x volume / 100) x boost,
// each step clipped to -32767..32767 (samples beyond full scale would wrap).
const int16_t* CaptureAudio_Convert(tagAudioChangeSession* session, const float* left, const float* right,
                                    int32_t bytes, int32_t* outBytes);
void CaptureAudio_Delete(tagAudioChangeSession* session);

// The sink of the internal-audio capture: (owner, 16-bit samples, bytes).
using InternalAudioSink = void (*)(void* owner, const uint8_t* block, int32_t bytes);

// The window whose application's sound is recorded; 0 = the whole computer.
extern uint32_t g_RecordWindowID;

class CAudioIn;
class CSystemAudioIn;

// The names capture devices are chosen by: a device whose name an earlier
// device already has gets " #1" (then " #2" while that is taken too).
std::vector<std::string> CaptureDeviceDisplayNames(const std::vector<std::string>& names);
// The float sample as 16 bits: clipped to -1..1, x 32767, truncated (NaN
// gives silence). Drivers deliver samples beyond full scale; scaled as they
// are they would wrap around in 16 bits.
int16_t FloatToPcm16(float sample);
// Interleaved float frames of `channels` channels as 16-bit samples of the
// first two: s = trunc(trunc(f x volume x 32767 / 100) x boost), with f
// clipped to -1..1 and s to -32767..32767.
void ShortAudioData(const float* samples, int32_t channels, int32_t frames, int32_t volume, double boost,
                    std::vector<int16_t>* out);

// One capture of the computer's sound. With a target window, only the
// streams of the process that owns it; a window that is gone (or says no
// process) records silence.
class RecordEx {
public:
    static constexpr int32_t kSourceRate = 48000;
    static constexpr int32_t kSinkRate = 44100;

    RecordEx();
    ~RecordEx();
    RecordEx(const RecordEx&) = delete;
    RecordEx& operator=(const RecordEx&) = delete;

    // Without a device name: the computer's sound, `target` being the
    // window (0: the whole computer). With one: the capture device of that
    // display name (the last of equal names; the default device when none
    // has it), delivered as 44100 Hz stereo 16-bit like the rest. The
    // screen recorder takes devices so; the player records them through
    // CSoundInput. false when nothing can be captured.
    bool record(uint32_t target, const char* indevName, double boostRatio, int32_t volume, InternalAudioSink sink,
                void* owner);
    void stop();
    // The capture underneath (tests ask it what it follows).
    const CSystemAudioIn* capture() const { return m_Capture.get(); }
    const void* owner() const { return m_Owner; }

private:
    static void OnFloat(void* user, const float* samples, int32_t frames);
    static void OnDevice(void* user, const float* samples, int32_t frames);
    bool RecordDevice(const char* name);
    void FreeDeviceChain();

    std::unique_ptr<CSystemAudioIn> m_Capture;
    tagAudioChangeSession* m_Session = nullptr;
    // ---- the device path ----
    std::unique_ptr<CAudioIn> m_Device;
    int32_t m_DeviceRate = 0;  // what the device was opened with
    int32_t m_DeviceChannels = 0;
    int32_t m_AudSrcFreq = 0;
    int32_t m_AudSrcCh = 0;
    int32_t m_Freq = kSinkRate;
    int32_t m_Ch = 2;
    int32_t m_Volume = 100;
    double m_BoostRatio = 1.0;
    CWave* m_Processor = nullptr;
    tagConvertPara* m_convpara = nullptr;
    tagFilterPara* m_filterpara = nullptr;
    std::vector<int16_t> m_Short;
    std::vector<int16_t> m_AudioBuf1;  // filtered
    std::vector<int16_t> m_AudioBuf2;  // converted
    InternalAudioSink m_Sink = nullptr;
    void* m_Owner = nullptr;
    std::vector<float> m_Left;
    std::vector<float> m_Right;
};

// Whether a sound server answers: the internal-audio entries depend on it.
bool InternalAudioAvailable();
// Starts the capture of g_RecordWindowID into `sink`; false when nothing
// can be captured.
bool StartInternalAudio(void* owner, InternalAudioSink sink);
// Ends it and sets g_RecordWindowID back to 0. With an owner, only that
// owner's capture ends (a later start by another owner has replaced it).
void StopInternalAudio(const void* owner = nullptr);
// The running capture, or NULL.
RecordEx* RunningInternalAudio();
