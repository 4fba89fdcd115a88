#pragma once
// CSound: the player's one sound output. The sound thread writes PCM; an
// SDL audio callback device plays it, or, when the chosen output is the web
// page (the pseudo device -1000), every block goes to the web application's
// sound sink instead.
//
// The output device, the play ring and the callback are process-wide: a
// program has one CSound (the controller's m_Sound); a second object would
// share them.
//
// Threads: Write runs on the sound thread; Open, Close, SelectDevice and
// GetDeviceList on the command thread or the main thread, never at the same
// time as each other. Write and the device's callback meet only in the play
// ring; Close ends a Write that waits for room.

#include <atomic>
#include <cstdint>
#include <memory>

namespace zemplayer {

// An output device: `m_Id` is its index in the driver's list + 1, or
// kWebAudioDeviceId; `m_Name` is UTF-8, cut to 127 bytes at a character
// boundary.
struct tagAudioDev {
    uint32_t m_Id;
    char m_Name[128];
};

// The web page as an output device: the sound goes to the browsers.
constexpr uint32_t kWebAudioDeviceId = 0xFFFFFC18;  // -1000
extern const char kWebAudioDeviceName[];            // "配信Webページ"

// 1 while the output is open on the web page, else 0; read by the web
// application. Cleared at start, by Close and by an Open on another device.

// Where Write sends the blocks while the web page is the output (the web
// server's sound input). It runs on the sound thread and gets the open
// output's rate, channel count and bits; the data is valid during the call
// only. NULL (the default): the blocks are dropped. May be set or cleared at
// any time; a call in progress ends before a change returns.
using WebSoundSink = void (*)(void* user, const uint8_t* data, int32_t bytes, int32_t rate, int32_t channels,
                              int32_t bits);
void SetWebSoundSink(WebSoundSink sink, void* user);

class CSound {
public:
    // Chooses the audio driver when the program has not yet done so.
    CSound();
    virtual ~CSound();
    CSound(const CSound&) = delete;
    CSound& operator=(const CSound&) = delete;

    // Opens the output for interleaved PCM of 1 or 2 channels, 8 (unsigned)
    // or 16 (signed, native order) bits and a rate of 1 to 192,000 Hz; an
    // open output is closed first. Returns 1, or 0 for a format outside
    // those (the output stays closed). A device that cannot play leaves the
    // output silent (Write still paces as the default output would):
    // nothing is reported.
    int32_t Open(int32_t channels, int32_t rate, int32_t bits);
    // Stops the output and drops what was not played; harmless when closed.
    void Close();
    // Queues `bytes` bytes for playing, waiting in 10 ms steps while the
    // play ring is full (this paces the sound thread); a block larger than
    // the ring goes in pieces. On the web page: hands the block to the web
    // sink at once. Does nothing while the output is closed, and returns
    // early when Close is called meanwhile.
    void Write(const uint8_t* data, int32_t bytes);
    // The sound has ended (a movie's end): the device plays what is queued,
    // a last piece shorter than its slice filled up with silence, and then
    // silence, none of which counts as a gap (a silence while sound is still
    // queued does). The next Write ends this.
    void PlayOut();
    // The sound has ended: plays out what is queued (as PlayOut) and waits
    // until the device has played it, its own buffers included, so that a
    // Close after it loses nothing. true when it has; false after
    // `timeoutMs` more than the play time of what is queued and of the
    // device's slices, or when the output closes first. At once for the
    // web page.
    bool WaitPlayed(uint32_t timeoutMs);
    // Frames of one slice of the device for the SDL driver `driver` at
    // `rate`: short for every driver, since what the device holds plays
    // behind the pictures.
    static int32_t SliceFrames(const char* driver, int32_t rate);
    // Bytes written and not yet taken by the device.
    int32_t GetQueuedBytes();
    // Milliseconds of sound the open device holds beyond its slices (a
    // sound server's buffer, which closing the output discards); 0 for a
    // device that holds only its slices.
    static int32_t DeviceAheadMs();
    // Slices of the output that came too late since the program started
    // (gaps in the sound; the count is process-wide, as the output is).
    static int64_t GetUnderruns();
    // The device has run dry since the last Write: what is still queued
    // would now play after a silence.
    static bool StarvedSinceWrite();

    // A new array (free it with delete[]) of the driver's output devices
    // followed by the web page; returns the entry count (devices + 1).
    int32_t GetDeviceList(tagAudioDev** list);
    // Chooses the output: an entry of GetDeviceList, or NULL for the
    // system's default output. The web flag takes effect at the next Open;
    // an open output moves to the new device at once (closed and reopened,
    // keeping what was queued). Returns 0, or -1 when the device is not in
    // the driver's list or could not be opened (the default output plays
    // instead).
    int32_t SelectDevice(const tagAudioDev* entry);
    // The chosen entry, NULL for the default output. Valid until the next
    // SelectDevice.
    const tagAudioDev* GetCurDevice() const { return m_OutputDev.get(); }

private:
    std::unique_ptr<tagAudioDev> m_OutputDev;  // copy of the chosen entry; NULL = default
    uint32_t m_WebAudio = 0;                   // the chosen entry is the web page
    int32_t m_OutFreq = 0;
    int32_t m_OutCh = 0;
    int32_t m_OutBits = 0;
};

}  // namespace zemplayer
