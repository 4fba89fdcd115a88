#pragma once
// What the computer plays, as a capture source: the sound server's
// (PulseAudio, or PipeWire's PulseAudio service) playback streams, read as
// 48000 Hz stereo float frames.
//
// Every playback stream is recorded through a monitor stream of its own
// (the server's per-stream monitor), so a capture can leave streams out or
// take only some: the whole computer without this process's own streams,
// or the streams of one process alone. Streams that start, move to another
// sink or end during a capture are followed. Their blocks arrive unaligned:
// each is placed on a clock of ours by its arrival and mixed as soon as
// every stream has sound up to it (at most 40 ms behind the clock; a
// stream that has nothing by then counts as silence), so the sound handed
// on was captured just before it is handed on.
//
// A server that cannot record single streams leaves the whole computer to
// the default sink's monitor: this process's own sound is then part of it.
//
// Threads: Start and Stop on the owner's thread; the callback runs on the
// capture's own thread until Stop returns.

#include <cstdint>
#include <memory>

class CSystemAudioIn {
public:
    static constexpr int32_t kRate = 48000;
    static constexpr int32_t kChannels = 2;
    using Callback = void (*)(void* user, const float* samples, int32_t frames);

    enum class Scope {
        Computer,  // every playback stream but this process's own
        Process,   // the streams of one process
    };

    CSystemAudioIn();
    ~CSystemAudioIn();
    CSystemAudioIn(const CSystemAudioIn&) = delete;
    CSystemAudioIn& operator=(const CSystemAudioIn&) = delete;

    // Whether a sound server answers (no server is started for the asking).
    static bool ServerAnswers();

    // Connects and starts delivering blocks, silence included: a process
    // that plays nothing yet (or no longer exists) is recorded as silence.
    // `pid` names the process for Scope::Process. false without a server.
    bool Start(Scope scope, uint32_t pid, Callback callback, void* user);
    void Stop();

    // How many playback streams are being recorded now.
    int32_t StreamCount() const;
    // The whole computer comes from the default sink's monitor (the server
    // refused single-stream recording).
    bool WholeMonitor() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_Impl;
};
