#pragma once
// screnvo::CSound: the sound-input monitor's output (the player's CSound is
// a different class). Interleaved 16-bit stereo PCM at 44100 Hz arrives in
// Write, is cut into 8192-byte blocks (2048 frames, the equalizer's FFT
// frame), goes through stereo widening, the ten-band equalizer and
// automatic gain, and ends either in an output device (a play ring that the
// device's callback empties) or in live sound channel 0 of the delivery
// server (the web output).
//
// Threads: Start, Stop and SelectOutDev on the main thread, Write on the
// capture thread; one lock serialises them. The equalizer settings come
// from a published record: the monitor keeps its own copy and takes the
// one published last at Start and at every block. The device callback
// takes no lock: it only touches the play ring (which locks itself) and a
// scratch buffer, both made before the device opens and freed after it
// closes.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RecMonSettings.h"
#include "Wave.h"

class CRingBuf;

namespace screnvo {

// One output device of the monitor's list.
struct tagAudioDevListItem {
    uint32_t deviceId;  // index in the driver's output list + 1; 0 is the default output
    char name[128];     // UTF-8, zero-terminated
};

// Where the monitor's blocks play: an output device by name, or in tests a
// seam that lets the test call the render function itself.
class CMonitorOutput {
public:
    using Render = void (*)(void* user, uint8_t* stream, int32_t bytes);
    virtual ~CMonitorOutput() = default;
    // Output device names in the driver's order (the list's ids are index + 1).
    virtual std::vector<std::string> DeviceNames() = 0;
    // Channels of device `index` of the driver's capture (`input`) or output
    // list; 0 when the driver cannot tell.
    virtual int32_t DeviceChannels(bool input, int32_t index) = 0;
    // Opens `name` (NULL: the default output) for interleaved 16-bit frames
    // and starts calling `render`; false when nothing could be opened.
    virtual bool Open(const char* name, int32_t channels, int32_t rate, Render render, void* user) = 0;
    // Returns once `render` is no longer running and will not be called again.
    virtual void Close() = 0;
};
// The audio layer's output (its driver choice and fallback).
std::unique_ptr<CMonitorOutput> MakeDeviceMonitorOutput();

class CSound {
public:
    static constexpr int32_t kInRingBytes = 192000;
    static constexpr int32_t kOutRingBytes = 176400;  // one second
    static constexpr int32_t kScratchBytes = 192000;
    static constexpr double kMaxGain = 10.0;
    // Receives the web output's blocks (44100 Hz, 2 channels, 16 bits).
    using WebSink = std::function<void(const uint8_t* pcm, int32_t bytes)>;

    // `output` null: the audio layer's devices. `webSink` null: delivery
    // channel 0 when a delivery server runs, else the block is dropped.
    // `settings` must outlive this object.
    explicit CSound(const RecMonSettingsSource& settings, std::unique_ptr<CMonitorOutput> output = nullptr,
                    WebSink webSink = nullptr);
    virtual ~CSound();
    CSound(const CSound&) = delete;
    CSound& operator=(const CSound&) = delete;

    // Stops, then makes the rings and effect states from the settings
    // published last (stereo and equalizer on/off are read only here) and, unless the
    // output is the web page, opens the selected device. A device that does
    // not open still leaves the output running (the monitor's state), but
    // Write then drops blocks at once.
    void Start(int32_t channels, int32_t rate, int32_t bits);
    void Stop();  // nothing when not running
    // Any length; data that does not fit the input ring within 100 ms is lost.
    void Write(const uint8_t* data, uint32_t length);

    // While stopped. toWeb non-zero: the delivery web page. Otherwise `item`
    // (copied) or NULL for the default output.
    void SelectOutDev(uint32_t toWeb, const tagAudioDevListItem* item);
    // The selected copy or NULL; owned by this object.
    const tagAudioDevListItem* GetCurOutDev() const { return m_SelDev.get(); }
    // The output devices that have at least one channel, in the driver's
    // order: a new array the caller frees with delete[]; the count is
    // returned.
    int32_t GetOutDevList(tagAudioDevListItem** list);
    // Channels of the capture (input non-zero) or output device with this
    // list id; 0 when they cannot be read (the default id 0 included).
    int32_t GetDeviceChannels(uint32_t input, uint32_t deviceId);

    bool IsRunning() const { return m_Running; }
    bool IsWebOutput() const { return m_WebOutput != 0; }
    bool DeviceOpen() const { return m_DeviceOpen; }
    double Gain() const { return m_Gain; }
    int32_t BlockLength() const { return m_BlockLen; }
    // The play ring (NULL while stopped); tests read what would be heard.
    CRingBuf* OutRing() { return m_OutRing.get(); }

    // The device callback's rule over the play ring: silence when it holds
    // fewer than `bytes` (the ring untouched); else whole blocks beyond two
    // are dropped, then `bytes` are played (8-bit source: bytes / 2 widened).
    static void RenderFromRing(CRingBuf& ring, uint8_t* stream, int32_t bytes, int32_t blockLen, bool eightBit,
                               uint8_t* scratch);
    // Automatic gain of one block of `count` samples: returns the new gain
    // and scales the samples (truncated toward zero). A silent block is
    // left alone and keeps `gain`.
    static double AutoGain(int16_t* samples, int32_t count, double gain);
    // The device name as it fits the list record: at most 127 bytes, cut
    // before a UTF-8 sequence that would not fit whole.
    static void CopyDeviceName(char (&dst)[128], const std::string& name);

private:
    static void Render(void* self, uint8_t* stream, int32_t bytes);
    void LoadBands();
    void Output(const uint8_t* block);

    std::unique_ptr<CMonitorOutput> m_Output;
    WebSink m_WebSink;

    uint32_t m_WebOutput = 0;
    // Guards m_WebOutput and every member below: Start, Stop, Write and
    // SelectOutDev hold it (the device callback reads the play ring's
    // members without it, between Open and Close). Nothing called under it
    // takes it again (Start calls Stop before taking it; the web sink and
    // the device layer never call back into the monitor).
    std::mutex m_Lock;
    // The monitor's copy of the published settings (Start and Write take
    // the newer one, if any, before they read it).
    CPublishedCopy<tagRecMonSettings> m_Settings;
    std::unique_ptr<CRingBuf> m_InRing;
    std::vector<int16_t> m_BlockA;
    std::vector<int16_t> m_BlockB;
    int32_t m_BlockLen = 0;
    tagEqualizerPara* m_Equalizer = nullptr;
    tagStereoPara* m_Stereo = nullptr;
    double m_Gain = kMaxGain;
    CWave m_Wave;
    std::unique_ptr<tagAudioDevListItem> m_SelDev;

    // What the device callback reads; made before the device opens.
    std::unique_ptr<CRingBuf> m_OutRing;
    std::vector<uint8_t> m_Scratch;
    bool m_EightBit = false;
    int32_t m_Channels = 2;
    int32_t m_Rate = 44100;
    bool m_Running = false;
    bool m_DeviceOpen = false;
    bool m_DropReported = false;  // the failed device was named on stderr
};

}  // namespace screnvo
