#pragma once
// The computer's own sound as a capture source: the monitor of the sound
// server's default sink (PulseAudio, or PipeWire's PulseAudio service),
// read as 48000 Hz stereo float frames on a thread of its own. The player's
// own output goes to that sink too, so it is part of what is captured.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

class CInternalAudio {
public:
    static constexpr int32_t kRate = 48000;
    static constexpr int32_t kChannels = 2;
    using Callback = void (*)(void* user, const float* samples, int32_t frames);

    CInternalAudio();
    ~CInternalAudio();
    CInternalAudio(const CInternalAudio&) = delete;
    CInternalAudio& operator=(const CInternalAudio&) = delete;

    // Whether a sound server answers (the internal-audio entries depend on it).
    static bool ServerAnswers();
    // Connects and starts the reading thread; false without a server.
    bool Start(Callback callback, void* user);
    void Stop();

private:
    struct Stream;
    std::unique_ptr<Stream> m_Stream;
    std::thread m_Thread;
    std::atomic<bool> m_Stop{false};
};
