#pragma once
// CSoundInput: sound from an input device written to a WAV or M4A file
// (recording) or only measured (monitoring, the recording dialog's level
// meter). Every block passes the same chain: at most two channels, an
// optional low-pass and rate conversion to the chosen format, the volume
// factor, the file writer, the level meter. One object per recording or
// monitoring run: select, start, stop, destroy.
//
// Threads: the owner selects, starts and stops; blocks arrive on the
// capture device's thread. The level fields and the write-failure flag are
// written there and read by the owner; the volume factor goes the other
// way. Stop closes the device before the writers, so no block is in flight
// while they close.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CAudioIn;
class CWave;
struct tagAVFWriteObj;
struct tagConvertPara;
struct tagFilterPara;

namespace zemplayer {

struct tagAudioInputDev {
    uint32_t id = 0;
    char name[128] = {};  // UTF-8, NUL-terminated
};

// Pseudo devices of the computer's own sound (all of it, or one
// application's).
constexpr uint32_t kInternalAudioAll = 0x80000000u;
constexpr uint32_t kInternalAudioApp = 0x80000001u;

class CSoundInput {
public:
    // Output kinds of Start.
    static constexpr int32_t kKindMonitor = -1;
    static constexpr int32_t kKindWav = 0;
    static constexpr int32_t kKindM4A = 1;

    CSoundInput();
    virtual ~CSoundInput();
    CSoundInput(const CSoundInput&) = delete;
    CSoundInput& operator=(const CSoundInput&) = delete;

    // The capture devices that have input channels (id = the device's
    // index in the driver's list, names cut to 127 bytes), then
    // "内部音声" (the computer's own sound) and "内部音声 (指定アプリのみ)"
    // (one application's) when a sound server answers.
    static std::vector<tagAudioInputDev> GetDeviceList();
    // Input channels of device `id`; 0 when unknown or none. Output
    // devices are not counted here (false gives 0).
    static int32_t CountChannels(bool input, uint32_t id);

    // 1 when the device can be read: its source format is taken.
    virtual int32_t SelectDevice(const tagAudioInputDev& dev);
    // kind below 0 monitors only (path unused), 1 writes M4A at `bitrate`,
    // else WAV of `bits` bits. 1 when the source runs; 0 when the file or
    // the device cannot be opened (no file is left then).
    int32_t Start(const char* path, int32_t kind, int32_t rate, int32_t channels, int32_t bits, int32_t bitrate,
                  double volume);
    // Closes the device, then finishes the file. 1 when everything written
    // reached the file (0 after a write or close failure).
    int32_t Stop();
    void SetVolume(double factor) { m_Volume.store(factor); }
    const tagAudioInputDev& GetDevice() const { return m_Device; }

    // A write of the file failed (full disk, file-size limit): the rest of
    // the run is not written, the owner ends it.
    bool WriteFailed() const { return m_WriteFailed.load(); }
    // Peak of the last block, percent 0..100 per channel.
    int32_t GetLevelL() const { return m_LevelL.load(); }
    int32_t GetLevelR() const { return m_LevelR.load(); }
    // Whether Start made a processor (a filter and a converter).
    bool HasProcessor() const { return m_Convert != nullptr; }
    bool HasFilter() const { return m_Filter != nullptr; }

    // ---- the chain, called by the source's thread ----
    // Interleaved float frames of the source format: samples outside -1..1
    // are clipped, then scaled by 32767 and truncated.
    void InputFloat(const float* samples, int32_t frames);
    // Blocks of 44100 Hz stereo 16-bit samples (internal audio).
    static void InternalAudioProc(void* owner, const uint8_t* block, int32_t bytes);
    // Volume factor on the written width: 16-bit clipped to -32767..32767,
    // 8-bit (b - 128) x f clipped to -127..127, + 128.
    void ApplyVolume(uint8_t* block, int32_t bytes) const;
    void MeasureLevel(const uint8_t* block, int32_t bytes);

    // The float sample as 16 bits: clipped to -1..1, x 32767, truncated.
    static int16_t FloatToPcm16(float sample);

protected:
    // The source format the chain reads (set by SelectDevice).
    void SetSourceFormat(double rate, int32_t channels);
    // Opens and closes the selected device; the chain is ready before
    // StartSource and untouched after StopSource.
    virtual bool StartSource();
    virtual void StopSource();

private:
    void Process16(int16_t* pcm, int32_t frames);
    void Write(uint8_t* block, int32_t bytes);
    void FreeWriters();

    // ---- in the record's order ----
    int32_t m_Channels = 2;  // written
    int32_t m_Bits = 16;     // written
    std::atomic<double> m_Volume{1.0};
    std::unique_ptr<CWave> m_WaveWriter;
    std::unique_ptr<CWave> m_Processor;  // owns the filter and the converter
    tagAVFWriteObj* m_M4A = nullptr;
    tagFilterPara* m_Filter = nullptr;
    tagConvertPara* m_Convert = nullptr;
    bool m_Ready = false;
    std::atomic<int32_t> m_LevelL{0};
    std::atomic<int32_t> m_LevelR{0};
    std::unique_ptr<CAudioIn> m_Input;
    bool m_Internal = false;  // the computer's own sound runs for this object
    tagAudioInputDev m_Device;
    double m_SrcRate = 44100.0;
    int32_t m_SrcChannels = 2;
    std::string m_Path;       // the WAV file
    double m_Rate = 44100.0;  // written

    std::atomic<bool> m_WriteFailed{false};
    std::atomic<bool> m_Running{false};
    std::vector<int16_t> m_Pcm;  // the block as 16 bits, two channels at most
    std::vector<uint8_t> m_Out;  // the converted block
};

// A new input for a recording or monitoring run; tests put their own
// source here (NULL restores CSoundInput).
std::unique_ptr<CSoundInput> NewSoundInput();
void SetSoundInputFactoryForTest(CSoundInput* (*make)());

// Makes a 44-byte-header WAV file whose writer could not finish it say
// what it holds: the RIFF and data sizes from the whole sample frames on
// disk. false when the file cannot be rewritten.
bool SealWavFile(const char* path, int32_t blockAlign);

// The recording settings the recording dialog edits and the recording
// command reads: kept for the program's life, never saved.
struct tagRecordSettings {
    std::vector<tagAudioInputDev> m_devlist;
    int32_t m_DevNo = 0;
    int32_t m_TypeNo = 1;  // 0 WAV, 1 M4A
    bool m_Stereo = true;
    int32_t m_Freq = 48000;
    int32_t m_Bits = 16;
    int32_t m_Bitrate = 192000;
    double m_VolumeRatio = 1.0;
};

}  // namespace zemplayer
