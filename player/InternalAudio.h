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

class CSystemAudioIn;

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

    // `target` is the window (0: the whole computer). A device name is not
    // taken by the player's build: false then, as without a sound server.
    bool record(uint32_t target, const char* indevName, double boostRatio, int32_t volume, InternalAudioSink sink,
                void* owner);
    void stop();
    // The capture underneath (tests ask it what it follows).
    const CSystemAudioIn* capture() const { return m_Capture.get(); }

private:
    static void OnFloat(void* user, const float* samples, int32_t frames);

    std::unique_ptr<CSystemAudioIn> m_Capture;
    tagAudioChangeSession* m_Session = nullptr;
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
// Ends it and sets g_RecordWindowID back to 0.
void StopInternalAudio();
// The running capture, or NULL.
RecordEx* RunningInternalAudio();
