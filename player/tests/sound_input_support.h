#pragma once
// A sound input whose "device" is a thread of the test: it delivers float
// frames of a chosen format, either all at once on Start or as blocks
// until Stop, so the whole chain runs without a sound card.

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "SoundInput.h"

using namespace zemplayer;

class TestSoundInput : public CSoundInput {
public:
    // Sample value of channel c of frame f (f counts from the start).
    using Signal = std::function<float(int64_t f, int32_t c)>;

    TestSoundInput(double rate, int32_t channels, Signal signal);
    ~TestSoundInput() override;

    int32_t SelectDevice(const tagAudioInputDev& dev) override;
    // Blocks of `blockFrames` until Stop (streaming), or `totalFrames` in
    // blocks during Start before it returns (0: streaming).
    int64_t m_TotalFrames = 0;
    int32_t m_BlockFrames = 960;
    bool m_FailStart = false;   // the device does not open
    bool m_FailSelect = false;  // the device cannot be selected
    std::atomic<int64_t> m_Fed{0};

protected:
    bool StartSource() override;
    void StopSource() override;

private:
    void Feed(int64_t frames);
    double m_Rate;
    int32_t m_SrcCh;
    Signal m_Signal;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
    std::vector<float> m_Block;
};

// A sine of `hz` at amplitude `amp` on every channel.
TestSoundInput::Signal Sine(double hz, double rate, double amp);
