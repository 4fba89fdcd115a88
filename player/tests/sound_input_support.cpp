/*
 * Stands in for a sound card by computing samples and pushing them into the input chain.
 * SelectDevice sets the source format, then StartSource either feeds a fixed number of frames
 * before returning or starts a thread that feeds blocks until StopSource. Both ways go through
 * Feed, where m_Fed carries the frame position from block to block so the signal continues
 * unbroken.
 */
#include "sound_input_support.h"

#include <chrono>
#include <cmath>
#include <cstring>

using namespace zemplayer;

TestSoundInput::TestSoundInput(double rate, int32_t channels, Signal signal)
    : m_Rate(rate), m_SrcCh(channels), m_Signal(std::move(signal))
{
}

// Stops here, while the StopSource override and m_Thread still exist; destroying a joinable
// std::thread ends the program.
TestSoundInput::~TestSoundInput() { Stop(); }

int32_t TestSoundInput::SelectDevice(const tagAudioInputDev& dev)
{
    (void)dev;
    if (m_FailSelect) return 0;
    SetSourceFormat(m_Rate, m_SrcCh);
    return 1;
}

void TestSoundInput::Feed(int64_t frames)
{
    m_Block.resize(static_cast<size_t>(frames) * m_SrcCh);
    const int64_t first = m_Fed.load();
    for (int64_t f = 0; f < frames; ++f)
        for (int32_t c = 0; c < m_SrcCh; ++c) m_Block[static_cast<size_t>(f * m_SrcCh + c)] = m_Signal(first + f, c);
    InputFloat(m_Block.data(), static_cast<int32_t>(frames));
    m_Fed += frames;
}

bool TestSoundInput::StartSource()
{
    if (m_FailStart) return false;
    if (m_TotalFrames > 0) {
        while (m_Fed.load() < m_TotalFrames) Feed(std::min<int64_t>(m_BlockFrames, m_TotalFrames - m_Fed.load()));
        return true;
    }
    m_Stop = false;
    m_Thread = std::thread([this] {
        while (!m_Stop.load()) {
            Feed(m_BlockFrames);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    return true;
}

void TestSoundInput::StopSource()
{
    m_Stop = true;
    if (m_Thread.joinable()) m_Thread.join();
}

TestSoundInput::Signal Sine(double hz, double rate, double amp)
{
    // Captures by value, since the returned function outlives the parameters.
    return [=](int64_t f, int32_t) {
        return static_cast<float>(amp * std::sin(2 * M_PI * hz * static_cast<double>(f) / rate));
    };
}
