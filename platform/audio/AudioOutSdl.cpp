// The audio layer over SDL2: driver choice with its fallback, device names,
// callback devices.

#include "AudioOut.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Process-wide state of SDL's audio subsystem; every member guarded by m_Lock.
struct DriverState {
    std::mutex m_Lock;  // guards the members below
    bool m_Started = false;
    bool m_FellBack = false;
    int m_OpenDevices = 0;        // a driver switch would close them: none may be open
    const char* m_Name = "none";  // SDL's static driver name, or a literal
    // The threads that finish PulseAudio closes (CAudioOut::Close), each
    // with the flag it sets as it ends: a later close joins those that have
    // ended, the exit the others.
    struct Closer {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    std::vector<Closer> m_Closers;

    ~DriverState()
    {
        for (Closer& closer : m_Closers) closer.thread.join();
    }
};

DriverState& State()
{
    static DriverState state;
    return state;
}

constexpr int kSliceFrames = 1024;
// libpulse's own setting of a stream's target latency (its buffer).
constexpr const char kPulseLatencyVar[] = "PULSE_LATENCY_MSEC";
// What the scheduler may add to a device's call before it counts as late.
constexpr std::chrono::milliseconds kLateMargin{30};

SDL_AudioSpec WantedSpec(int32_t channels, int32_t rate, int32_t sliceFrames = kSliceFrames)
{
    SDL_AudioSpec want;
    memset(&want, 0, sizeof(want));
    want.freq = rate;
    want.format = AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(channels);
    want.samples = static_cast<Uint16>(sliceFrames);
    return want;
}

// Opening the default output is the only honest test of a driver: ALSA
// starts on a machine without a sound card and fails only here.
bool DefaultOutputOpens()
{
    SDL_AudioSpec want = WantedSpec(2, 44100);
    SDL_AudioDeviceID probe = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (probe == 0) return false;
    SDL_CloseAudioDevice(probe);
    return true;
}

const char* CurrentDriverName()
{
    const char* name = SDL_GetCurrentAudioDriver();
    return name ? name : "";
}

// Switches to PulseAudio when a server answers (SDL's PulseAudio start
// connects to it), else to the dummy driver. `failed` is the driver that
// could not play, `why` SDL's reason.
bool FallBackLocked(DriverState& s, const std::string& failed, const std::string& why)
{
    SDL_AudioQuit();
    for (const char* next : {"pulseaudio", "dummy"}) {
        if (failed == next) continue;
        bool dummy = strcmp(next, "dummy") == 0;
        if (SDL_AudioInit(next) == 0 && (dummy || DefaultOutputOpens())) {
            s.m_Name = next;
            if (!s.m_FellBack) {
                fprintf(stderr, "audio: the %s driver cannot play (%s); playing through %s\n",
                        failed.empty() ? "default" : failed.c_str(), why.c_str(), next);
            }
            s.m_FellBack = true;
            return true;
        }
        SDL_AudioQuit();
    }
    s.m_Name = "none";
    return false;
}

void StartLocked(DriverState& s)
{
    if (s.m_Started) return;
    s.m_Started = true;
    const char* asked = getenv("SDL_AUDIODRIVER");
    bool named = asked != nullptr && *asked != '\0';
    // SDL_AudioInit(NULL) honours SDL_AUDIODRIVER, else tries SDL's own order.
    if (SDL_AudioInit(nullptr) == 0) {
        // A driver named by the user is taken as it is (probing "disk" would
        // already write its file); its failure shows at the first open.
        if (named || DefaultOutputOpens()) {
            s.m_Name = CurrentDriverName();
            return;
        }
        std::string failed = CurrentDriverName();
        FallBackLocked(s, failed, SDL_GetError());
        return;
    }
    FallBackLocked(s, named ? asked : "", SDL_GetError());
}

bool IsListedOutput(const char* name)
{
    int count = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < count; ++i) {
        const char* listed = SDL_GetAudioDeviceName(i, 0);
        if (listed != nullptr && strcmp(listed, name) == 0) return true;
    }
    return false;
}

// SDL's null and file outputs play nothing in real time: neither can run
// dry (the file output's delay only paces it).
bool HasClock(const char* driver) { return strcmp(driver, "dummy") != 0 && strcmp(driver, "disk") != 0; }

}  // namespace

const char* AudioDriverName()
{
    DriverState& s = State();
    std::lock_guard<std::mutex> guard(s.m_Lock);
    StartLocked(s);
    return s.m_Name;
}

bool AudioDriverFellBack()
{
    DriverState& s = State();
    std::lock_guard<std::mutex> guard(s.m_Lock);
    StartLocked(s);
    return s.m_FellBack;
}

std::vector<std::string> AudioOutputDeviceNames()
{
    DriverState& s = State();
    std::lock_guard<std::mutex> guard(s.m_Lock);
    StartLocked(s);
    std::vector<std::string> names;
    int count = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        names.emplace_back(name ? name : "");
    }
    return names;
}

int32_t AudioOutputDeviceChannels(int32_t index)
{
    DriverState& s = State();
    std::lock_guard<std::mutex> guard(s.m_Lock);
    StartLocked(s);
    SDL_AudioSpec spec;
    memset(&spec, 0, sizeof(spec));
    if (index < 0 || SDL_GetAudioDeviceSpec(index, 0, &spec) != 0) return 0;
    return spec.channels;
}

struct CAudioOut::Target {
    Callback m_Callback;
    void* m_User;
    CAudioOut* m_Out;
    // A late device: more than this between one slice's return and the next
    // call (two slices' play time and a little for the scheduler).
    std::chrono::steady_clock::duration m_LateAfter;
    // The device plays in real time, so that a late call is a gap.
    bool m_Clocked;
    // Return of the slice before; only the device thread touches it.
    std::chrono::steady_clock::time_point m_LastReturn{};
    bool m_HadSlice = false;
};

void CAudioOut::RunSlice(void* target, uint8_t* stream, int bytes)
{
    auto* t = static_cast<Target*>(target);
    const auto now = std::chrono::steady_clock::now();
    if (t->m_Clocked && t->m_HadSlice && now - t->m_LastReturn > t->m_LateAfter) t->m_Out->CountUnderrun();
    t->m_Callback(t->m_User, stream, bytes);
    t->m_LastReturn = std::chrono::steady_clock::now();
    t->m_HadSlice = true;
    {
        // Under the lock, so that a waiter between its check and its wait
        // cannot miss the notification.
        std::lock_guard<std::mutex> guard(t->m_Out->m_SliceLock);
        t->m_Out->m_Slices.fetch_add(1);
    }
    t->m_Out->m_SliceDone.notify_all();
}

CAudioOut::CAudioOut() = default;
CAudioOut::~CAudioOut() { Close(); }

CAudioOut::OpenResult CAudioOut::Open(const char* deviceName, int32_t channels, int32_t rate, Callback callback,
                                      void* user, int32_t sliceFrames, int32_t latencyMs)
{
    Close();
    if (channels < 1 || channels > 2 || rate < 1 || callback == nullptr) return kOpenFailed;
    if (sliceFrames == 0) sliceFrames = kSliceFrames;
    if (sliceFrames < 1 || sliceFrames > 32768) return kOpenFailed;
    DriverState& s = State();
    std::lock_guard<std::mutex> guard(s.m_Lock);
    StartLocked(s);
    const auto slice = std::chrono::microseconds(int64_t{sliceFrames} * 1000000 / rate);
    // SDL asks the PulseAudio server for a latency of one slice, which a
    // callback a slice late on a busy machine already overruns; the server
    // keeps what PULSE_LATENCY_MSEC asks for instead, read by libpulse when
    // the stream connects (inside SDL_OpenAudioDevice, under this layer's
    // lock). A value the user set stays.
    const bool pulse = strcmp(s.m_Name, "pulseaudio") == 0;
    const char* userLatency = getenv(kPulseLatencyVar);
    const bool askLatency = pulse && latencyMs > 0 && (userLatency == nullptr || *userLatency == '\0');
    if (askLatency) setenv(kPulseLatencyVar, std::to_string(latencyMs).c_str(), 1);
    int64_t aheadFrames = 0;
    if (pulse && latencyMs > 0) {
        const int64_t asked = askLatency ? latencyMs : atoi(userLatency);
        aheadFrames = std::max<int64_t>(0, asked * rate / 1000 - sliceFrames);
    }
    m_Target = std::make_unique<Target>(Target{callback, user, this, 2 * slice + kLateMargin, true, {}, false});
    SDL_AudioSpec want = WantedSpec(channels, rate, sliceFrames);
    want.callback = RunSlice;
    want.userdata = m_Target.get();
    SDL_AudioSpec have;
    OpenResult result = kOpenAsked;
    // No format changes allowed: SDL converts to what the device takes, so
    // the callback always sees the format it asked for.
    // Only a name of the driver's list is opened: some drivers take any
    // other name as an address of their own (the disk driver as a file name).
    SDL_AudioDeviceID dev = 0;
    if (deviceName == nullptr || IsListedOutput(deviceName)) {
        dev = SDL_OpenAudioDevice(deviceName, 0, &want, &have, 0);
    }
    if (dev == 0 && deviceName != nullptr) {
        result = kOpenFallback;
        dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    }
    if (dev == 0 && s.m_OpenDevices == 0 && FallBackLocked(s, s.m_Name, SDL_GetError())) {
        result = kOpenFallback;
        dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    }
    if (askLatency) unsetenv(kPulseLatencyVar);
    if (dev == 0) {
        m_Target.reset();
        return kOpenFailed;
    }
    // A fallback to another driver holds only its slices.
    m_AheadFrames = strcmp(s.m_Name, "pulseaudio") == 0 ? static_cast<int32_t>(aheadFrames) : 0;
    ++s.m_OpenDevices;
    // The device starts paused: its callback reads this from the unpause on.
    // A device that holds more than its slices is judged by its owner,
    // which knows how much it gave it (AheadFrames).
    m_Target->m_Clocked = (m_LateOnAnyDriver || HasClock(s.m_Name)) && m_AheadFrames.load() == 0;
    m_Device = dev;
    m_SliceBytes = static_cast<int32_t>(have.size);
    SDL_PauseAudioDevice(dev, 0);
    return result;
}

void CAudioOut::Close()
{
    if (m_Device == 0) return;
    DriverState& s = State();
    // Earlier closes that have ended, joined once the lock is let go.
    std::vector<std::thread> ended;
    std::unique_lock<std::mutex> guard(s.m_Lock);
    if (strcmp(s.m_Name, "pulseaudio") == 0) {
        // SDL's PulseAudio close joins the device's thread, which sleeps in
        // the server's poll until the server next asks for data: 0.6 to 0.9 s
        // with the latency the player asks for, on every pause, seek and
        // close. Paused, the device never calls the callback again (the
        // pause waits for a call in progress), so the rest of the close
        // runs on a thread of its own and the caller has its output back at
        // once. What the server still holds is dropped with the stream, as
        // before; an owner that wants its tail played waits for it first.
        const SDL_AudioDeviceID device = m_Device;
        SDL_PauseAudioDevice(device, 1);
        // Counted open until it is closed: a driver switch waits for it.
        for (auto it = s.m_Closers.begin(); it != s.m_Closers.end();) {
            if (it->ended->load()) {
                ended.push_back(std::move(it->thread));
                it = s.m_Closers.erase(it);
            } else {
                ++it;
            }
        }
        auto flag = std::make_shared<std::atomic<bool>>(false);
        s.m_Closers.push_back({std::thread([device, flag] {
                                   SDL_CloseAudioDevice(device);
                                   DriverState& state = State();
                                   std::lock_guard<std::mutex> closed(state.m_Lock);
                                   --state.m_OpenDevices;
                                   flag->store(true);
                               }),
                               flag});
    } else {
        // Returns once the callback has ended for good.
        SDL_CloseAudioDevice(m_Device);
        --s.m_OpenDevices;
    }
    {
        std::lock_guard<std::mutex> slices(m_SliceLock);
        m_Device = 0;
    }
    m_SliceDone.notify_all();
    m_SliceBytes = 0;
    m_AheadFrames = 0;
    m_Target.reset();
    guard.unlock();
    for (std::thread& closer : ended) closer.join();
}
