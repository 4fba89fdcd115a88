#pragma once
// Sound input over SDL2 capture devices, beside the output layer of
// AudioOut.h (it starts the same driver choice first). A device delivers
// interleaved 32-bit float frames at its own rate and channel count: SDL
// converts 16-bit sources, which the recorder's chain could not read.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct tagAudioInDevice {
    std::string name;
    int32_t channels = 0;  // 0 when the driver does not say
    int32_t rate = 0;      // 0 when the driver does not say
};

// The capture devices of the driver in use, in SDL's order.
std::vector<tagAudioInDevice> AudioInputDevices();
// The name of the system's default capture device; empty when the driver
// cannot tell (a caller following the default then keeps what it has).
std::string DefaultAudioInputName();

class CAudioIn {
public:
    // Runs on SDL's audio thread with `frames` frames of `channels` floats.
    using Callback = void (*)(void* user, const float* samples, int32_t frames);

    CAudioIn();
    ~CAudioIn();
    CAudioIn(const CAudioIn&) = delete;
    CAudioIn& operator=(const CAudioIn&) = delete;

    // Opens the named capture device (NULL: the default) for float frames of
    // the given layout and starts the callback. false when it cannot be
    // opened (SDL_GetError has the reason).
    bool Open(const char* name, int32_t channels, int32_t rate, Callback callback, void* user);
    // Stops the callback before it returns; harmless when not open.
    void Close();
    bool IsOpen() const { return m_Device != 0; }

    // The callback and its user at a fixed address for SDL.
    struct Target;

private:
    std::unique_ptr<Target> m_Target;
    uint32_t m_Device = 0;
    int32_t m_Channels = 0;
};
