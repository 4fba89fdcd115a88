#pragma once
// CSound: the editor's sound output. 8- or 16-bit PCM from a source ring
// (the clip readers, the transition reader or the mixer fill it) runs
// through an effect thread (mono to stereo or pseudo stereo, the ten-band
// equalizer, automatic gain, the level meter, volume) into a short play
// ring, which the output device's callback empties. The controller owns one
// for playback; the mixer and audio change dialogs own one each for their
// previews and mark it for external use, which bypasses the effects.
//
// Threads: Start, Stop and the destructor on the owner's thread; the effect
// thread and the device's callback thread meet in the rings (which lock
// themselves) and in the atomic fields. Owners write m_Volume and read the
// levels at any time. The effect thread reads the settings (pseudo stereo,
// equalizer, automatic gain) from its own copy of the published ones
// (EditorState.h), taken anew at each block when a change was published.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Wave.h"
#include "winport.h"

class CRingBuf;

namespace zemcut {

struct tagEditorConfig;

// Where CSound's stream goes: the default output device, or in tests a seam
// that lets the test call the render callback itself.
class CSoundOutput {
public:
    // Fills `bytes` bytes of interleaved signed 16-bit native-endian frames.
    using Render = void (*)(void* user, uint8_t* stream, int32_t bytes);
    virtual ~CSoundOutput() = default;
    // Starts calling `render` for a stream of `channels` at `rate`; false
    // when no output could be opened.
    virtual bool Open(int32_t channels, int32_t rate, Render render, void* user) = 0;
    // Returns once `render` is no longer running and will not be called again.
    virtual void Close() = 0;
};

// The default output of the audio layer (its driver choice and fallback),
// with a callback slice of kSoundDeviceFrames frames.
std::unique_ptr<CSoundOutput> MakeDefaultSoundOutput();
// The play ring holds 33 ms and a block: a device slice must fit in it, and
// 512 frames of any rate and depth the editor plays do.
constexpr int32_t kSoundDeviceFrames = 512;

class CSound {
public:
    // `output` null: the default output device, opened at each Start.
    explicit CSound(std::unique_ptr<CSoundOutput> output = nullptr);
    // Closes the output (ending its callbacks into this object); does not
    // stop the effect thread: the owner calls Stop first.
    virtual ~CSound();
    CSound(const CSound&) = delete;
    CSound& operator=(const CSound&) = delete;

    // Stops a running output, then plays `source` (owned by the caller,
    // which must outlive the playing) through the effects. blockLen below 1
    // takes the block of the equalizer's FFT frame (16,384 bytes at 44.1 or
    // 48 kHz, 16 bits, stereo). A failing step leaves the output silent;
    // nothing is reported.
    void Start(int32_t ch, int32_t freq, int32_t bits, CRingBuf* source, int32_t blockLen);
    // Nothing unless playing. Wakes an effect thread blocked on the source
    // with a silent block, waits for it to end, closes the output.
    void Stop();

    // The output's callback: copies (8-bit: widens) play ring bytes into the
    // interleaved frames at `stream`; silence when the ring stays short.
    static void RenderCallback(void* self, uint8_t* stream, int32_t bytes);

    // Largest magnitude of the block on the 16-bit scale (-32768 counts as
    // 32768; 8-bit |u - 128| x 256); 0 for fewer than 2 bytes.
    static int32_t GetPeak(const uint8_t* block, int32_t bytes, int32_t bits);

    // Bytes of the play ring (0 when not playing).
    int32_t PlayRingBytes() const { return m_PlayRingBytes; }

    // ---- fields the owners use ------------------------------------------------
    std::atomic<uint32_t> m_ExternalUse{0};  // 1: no pseudo stereo, equalizer or automatic gain
    std::atomic<uint32_t> m_SoundInPlay{0};
    std::atomic<uint32_t> m_ByteData{0};  // 1: the source has 8 bits per sample
    // Owned by the owner, set before Start: mono widening state of the
    // source rate and bits, and the two-channel equalizer.
    tagStereoPara* m_StereoParam = nullptr;
    tagEqualizerPara* m_EqualizerParam = nullptr;
    int32_t m_AudioCh = 2;                  // channels of the source (1 or 2), set before Start
    int32_t m_AudioBits = 16;               // 8 or 16, set before Start
    std::atomic<double> m_Volume{1.0};      // 0..1; not clamped by the output
    double m_AudioAGCLevel = 1.0;           // effect thread's; kept across Stop and Start
    std::atomic<int32_t> m_LastVolumeL{0};  // percent of the last block
    std::atomic<int32_t> m_LastVolumeR{0};
    int32_t m_BlockLen = 0;              // bytes of one (stereo) processing block
    CRingBuf* m_SoundRingBuf = nullptr;  // the source, the caller's
    std::atomic<uint32_t> m_SoundEffectThreadStopReq{0};
    std::atomic<uint32_t> m_SoundEffectThreadBusy{0};
    HANDLE m_EffectThread = nullptr;  // the effect thread, Start to Stop

private:
    static void* EffectThreadProc(void* self);
    void EffectLoop();
    // One stereo block into m_BlockBuf; false on a stop request.
    bool ReadBlock(bool pseudo);
    // The equalizer's curve from the effect thread's copy of the settings.
    void SetupOutputEqualizer(const tagEditorConfig& settings);
    void AutoGain();
    void MeasureLevel();
    void ApplyVolume();
    void Render(uint8_t* stream, int32_t bytes);
    // false when the play ring stays short (or nothing plays): silence then.
    bool WaitForPlayData(CRingBuf* ring, int32_t need);

    std::unique_ptr<CRingBuf> m_SoundRingBuf1;  // play ring, from Start to Stop
    std::vector<uint8_t> m_RendererWrk;         // the callback's work (192,000 bytes)
    std::vector<uint8_t> m_BlockBuf;            // one block
    std::vector<uint8_t> m_Scratch;             // one block for the effect thread's reads
    std::vector<uint8_t> m_Silence;             // the block Stop writes into the source
    int32_t m_PlayRingBytes = 0;
    std::unique_ptr<CSoundOutput> m_OutputUnit;
    CWave m_Wave;  // runs the stereo and equalizer records
};

}  // namespace zemcut
