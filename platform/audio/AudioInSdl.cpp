/*
 * Lists SDL's capture devices and runs one callback device per CAudioIn. SDL calls Trampoline with
 * raw bytes, which it turns into a frame count for the callback held in Target. Each entry point
 * first has the output layer start the audio driver, then takes the lock shared by all capture
 * calls.
 */
#include "AudioIn.h"

#include <SDL.h>

#include <mutex>

#include "AudioOut.h"

struct CAudioIn::Target {
    Callback callback = nullptr;
    void* user = nullptr;
    int32_t channels = 1;
};

namespace {

// SDL's capture calls are not safe against each other from several threads.
std::mutex& InputLock()
{
    static std::mutex lock;  // guards SDL's capture calls: device list, open, close
    return lock;
}

void SDLCALL Trampoline(void* user, Uint8* stream, int len)
{
    auto* t = static_cast<CAudioIn::Target*>(user);
    // With 2 channels a frame is 8 bytes, so 8192 bytes are passed on as 1024 frames.
    const int32_t frameBytes = static_cast<int32_t>(sizeof(float)) * t->channels;
    t->callback(t->user, reinterpret_cast<const float*>(stream), len / frameBytes);
}

}  // namespace

std::vector<tagAudioInDevice> AudioInputDevices()
{
    AudioDriverName();  // the driver choice of the output layer comes first
    std::lock_guard<std::mutex> guard(InputLock());
    std::vector<tagAudioInDevice> list;
    const int n = SDL_GetNumAudioDevices(1);
    for (int i = 0; i < n; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 1);
        // Nameless devices are left out, so a position in this list can differ from SDL's index.
        if (!name) continue;
        tagAudioInDevice dev;
        dev.name = name;
        SDL_AudioSpec spec{};
        if (SDL_GetAudioDeviceSpec(i, 1, &spec) == 0) {
            dev.channels = spec.channels;
            dev.rate = spec.freq;
        }
        list.push_back(dev);
    }
    return list;
}

std::string DefaultAudioInputName()
{
    AudioDriverName();
    std::lock_guard<std::mutex> guard(InputLock());
    char* name = nullptr;
    SDL_AudioSpec spec{};
    if (SDL_GetDefaultAudioInfo(&name, &spec, 1) != 0 || name == nullptr) return {};
    std::string out = name;
    // SDL allocated the name for the caller, so it is freed once copied.
    SDL_free(name);
    return out;
}

CAudioIn::CAudioIn() = default;
CAudioIn::~CAudioIn() { Close(); }

bool CAudioIn::Open(const char* name, int32_t channels, int32_t rate, Callback callback, void* user)
{
    // Must come before the guard below: Close takes the same lock, which is not recursive.
    // Rejected arguments therefore still close an open device.
    Close();
    if (!callback || channels < 1 || rate < 1) return false;
    AudioDriverName();
    std::lock_guard<std::mutex> guard(InputLock());
    m_Target = std::make_unique<Target>();
    m_Target->callback = callback;
    m_Target->user = user;
    m_Target->channels = channels;
    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_F32SYS;
    want.channels = static_cast<Uint8>(channels);
    want.samples = 1024;
    want.callback = Trampoline;
    want.userdata = m_Target.get();
    SDL_AudioSpec have{};
    // No allowed changes: SDL converts whatever the device gives to this.
    const SDL_AudioDeviceID dev = SDL_OpenAudioDevice(name, 1, &want, &have, 0);
    if (dev == 0) {
        m_Target.reset();
        return false;
    }
    m_Device = dev;
    m_Channels = channels;
    // SDL opens devices paused, so the callback starts only here, with the members already set.
    SDL_PauseAudioDevice(dev, 0);
    return true;
}

void CAudioIn::Close()
{
    if (m_Device == 0) return;
    std::lock_guard<std::mutex> guard(InputLock());
    // Waits for a running callback to end, so Target can be freed afterwards; the callback itself
    // must not call Close.
    SDL_CloseAudioDevice(m_Device);
    m_Device = 0;
    m_Target.reset();
}
