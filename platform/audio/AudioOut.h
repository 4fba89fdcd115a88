#pragma once
// Sound output over SDL2 audio, shared by the player, the editor and the
// recorder: the choice of the audio driver, the list of output devices and
// one pull-style output device whose callback fills interleaved signed
// 16-bit native-endian PCM.
//
// Driver choice (once per process, on the first call of any function here):
// SDL_AUDIODRIVER when it is set (tests use "disk" with SDL_DISKAUDIOFILE, or
// "dummy"); otherwise SDL's own order, checked by opening its default output
// once. A machine without a sound card has an ALSA driver whose default
// output fails: the layer then takes PulseAudio when a server answers, else
// SDL's "dummy" driver (ideal timing, the sound goes nowhere), and says so
// once on stderr. A program never fails for lack of a device.
//
// Every function may be called from any thread except the output callback;
// the calls are serialised by one lock of the layer.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Name of the SDL audio driver in use ("pulseaudio", "alsa", "disk",
// "dummy", ...); starts the layer when needed. A static string, never NULL.
const char* AudioDriverName();
// true when the driver in use is not the first choice (SDL_AUDIODRIVER or
// SDL's own) because that one could not play.
bool AudioDriverFellBack();

// Names of the output devices of the driver in use, in SDL's order (a
// device's index in this list is what the callers number them by). Empty
// when the driver has none (the default output still plays).
std::vector<std::string> AudioOutputDeviceNames();
// Channel count of the output device at `index` of that list, as the driver
// reports it; 0 when it cannot be read (an index out of range, or a driver
// that lists its devices without their formats).
int32_t AudioOutputDeviceChannels(int32_t index);

// One open output device. Close (or the destructor) stops the callback
// before it returns; after that the callback is never called again.
class CAudioOut {
public:
    // Fills `bytes` bytes of interleaved S16 frames at `stream`; runs on SDL's
    // audio thread, must not allocate and should return within a slice.
    using Callback = void (*)(void* user, uint8_t* stream, int32_t bytes);

    enum OpenResult : int32_t {
        kOpenFailed = -1,   // nothing could be opened (not even SDL's dummy output)
        kOpenAsked = 0,     // playing on the device that was asked for
        kOpenFallback = 1,  // the asked device failed: playing on the default or a fallback driver
    };

    CAudioOut();
    ~CAudioOut();
    CAudioOut(const CAudioOut&) = delete;
    CAudioOut& operator=(const CAudioOut&) = delete;

    // Opens `deviceName` (NULL: the driver's default output) with the given
    // channel count (1 or 2) and rate, and starts the callback. An open output
    // is closed first. The callback gets exactly this format: SDL converts for
    // the device when it differs. `sliceFrames` (0: 1024) is the frames of one
    // callback slice; SDL is not allowed to change it, for owners whose
    // buffering is made for that size. `latencyMs` (0: the driver's own,
    // about two slices) asks a driver that buffers behind the callback (the
    // PulseAudio server) to keep that much queued: a callback that comes
    // late on a busy machine then costs no gap as long as what the server
    // holds lasts. Owners whose sound is fed ahead of the clock by at least
    // that much keep their timing (the server starts on the first data).
    OpenResult Open(const char* deviceName, int32_t channels, int32_t rate, Callback callback, void* user,
                    int32_t sliceFrames = 0, int32_t latencyMs = 0);
    // Harmless when not open. On PulseAudio it returns at once and SDL's
    // own close (up to a second) ends on a thread of its own.
    void Close();
    bool IsOpen() const { return m_Device != 0; }
    // Bytes of one callback slice (0 when not open).
    int32_t SliceBytes() const { return m_SliceBytes; }
    // Frames the device holds beyond the slice it asks for: what plays while
    // a callback is late or waits for its data before the sound has a gap
    // (0 when not open, and for drivers that hold only their slices).
    int32_t AheadFrames() const { return m_AheadFrames.load(); }
    // Underruns: slices the callback's owner could not fill in time (it says
    // so with CountUnderrun, from the callback), and slices the device asked
    // for too late: a device holds one slice while it asks for the next, so
    // a callback that comes more than two slices after the one before
    // (counted from that one's return, so that an owner's own wait is not
    // counted twice) means the device ran dry. A device that holds more
    // (AheadFrames above 0) runs dry only when that store does, which its
    // owner judges: the layer counts no late calls for it. The count runs
    // from the
    // construction on, across opens, so that a test can read it after a
    // play has closed its output.
    void CountUnderrun() { m_Underruns.fetch_add(1, std::memory_order_relaxed); }
    int64_t Underruns() const { return m_Underruns.load(std::memory_order_relaxed); }
    // Counts late calls at the next opens whatever the driver (SDL's disk
    // and dummy outputs have no clock and are otherwise never late): for
    // tests that pace the disk output with SDL_DISKAUDIODELAY.
    void CountLateCallsOfAnyDriver() { m_LateOnAnyDriver = true; }
    // Callbacks that have returned since the construction (slices handed
    // to the device), across opens.
    int64_t SlicesGiven() const { return m_Slices.load(); }
    // Waits until SlicesGiven() reaches `slices` and `ready` (checked after
    // each slice, on the waiting thread) holds, or the output is closed, or
    // `timeoutMs` passes. true when both hold.
    template <class Ready>
    bool WaitSlices(int64_t slices, uint32_t timeoutMs, Ready ready)
    {
        std::unique_lock<std::mutex> lock(m_SliceLock);
        return m_SliceDone.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] { return (m_Slices.load() >= slices && ready()) || m_Device == 0; }) &&
               m_Slices.load() >= slices && ready();
    }

private:
    struct Target;  // the callback and its user, at a fixed address for SDL
    static void RunSlice(void* target, uint8_t* stream, int bytes);
    std::unique_ptr<Target> m_Target;
    std::atomic<uint32_t> m_Device{0};  // SDL_AudioDeviceID; 0 = not open
    int32_t m_SliceBytes = 0;
    std::atomic<int32_t> m_AheadFrames{0};
    bool m_LateOnAnyDriver = false;
    std::atomic<int64_t> m_Underruns{0};
    std::atomic<int64_t> m_Slices{0};
    std::mutex m_SliceLock;  // pairs m_SliceDone with a slice's end
    std::condition_variable m_SliceDone;
};
