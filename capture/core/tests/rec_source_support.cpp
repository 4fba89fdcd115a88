/*
 * Makes recorder input whose content can be checked afterwards, and collects the frames that come
 * out. The StripeSource thread paints its running count into a picture for ScreenRec_PutFrame and,
 * if asked, passes tone blocks to ScreenRec_PutSound, each on its own schedule within one loop.
 * FrameSink stores what it is handed, and ReadStripes turns packed pixels back into the number.
 * The thread uses the recording state until Stop has joined it, so the recording must stay open
 * until then.
 */
#include "rec_source_support.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>

#include "winport.h"

using namespace screnvo;

namespace rectest {

namespace {
constexpr int kBits = 16;
}

std::vector<uint8_t> StripePicture(int32_t width, int32_t height, uint32_t n, int32_t padBytes)
{
    const int32_t stride = width * 4 + padBytes;
    std::vector<uint8_t> px(static_cast<size_t>(stride) * height, 0x55);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // The highest bit is leftmost: at width 64 a stripe is 4 pixels wide, so x = 5 shows
            // bit 1. Only the low 16 bits of n are painted, so 65536 looks like 0.
            const int bit = x * kBits / width;
            const uint8_t v = (n >> (kBits - 1 - bit)) & 1 ? 235 : 20;
            uint8_t* p = &px[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4];
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    return px;
}

uint32_t ReadStripes(const uint8_t* pixels, int32_t width, int32_t height)
{
    uint32_t n = 0;
    const uint8_t* row = pixels + static_cast<size_t>(height / 2) * width * 4;
    for (int bit = 0; bit < kBits; ++bit) {
        // The centre of the stripe, away from edges that encoding may blur: at width 64, bit 1
        // covers x = 4 to 7 and is read at 6.
        const int32_t x = (2 * bit + 1) * width / (2 * kBits);
        n = (n << 1) | (row[static_cast<size_t>(x) * 4 + 1] > 128 ? 1u : 0u);
    }
    return n;
}

std::vector<uint8_t> Tone(int32_t frames)
{
    std::vector<uint8_t> pcm(static_cast<size_t>(frames) * 4);
    for (int32_t i = 0; i < frames; ++i) {
        const auto s = static_cast<int16_t>(std::lrint(6000 * std::sin(i * 2 * 3.141592653 * 440 / 44100)));
        std::memcpy(&pcm[static_cast<size_t>(i) * 4], &s, 2);
        std::memcpy(&pcm[static_cast<size_t>(i) * 4 + 2], &s, 2);
    }
    return pcm;
}

// m_Thread is declared last in the class, so the options and atomics are initialised before Run
// can read them.
StripeSource::StripeSource(tagScreenRecState* st, const Options& o) : m_St(st), m_O(o), m_Thread([this] { Run(); }) {}

StripeSource::~StripeSource() { Stop(); }

void StripeSource::Stop()
{
    m_Stop = true;
    if (m_Thread.joinable()) m_Thread.join();
}

void StripeSource::Run()
{
    using Clock = std::chrono::steady_clock;
    // A fixed seed gives the same jitter sequence in each run.
    std::mt19937 rng(7);
    const auto period = std::chrono::microseconds(static_cast<int64_t>(1e6 / m_O.rate));
    // 441 frames are 10 ms at 44100 Hz, matching the step of nextSound.
    const auto tone = Tone(441);
    auto next = Clock::now();
    auto nextSound = next + std::chrono::milliseconds(m_O.soundDelayMs);
    while (!m_Stop) {
        const auto now = Clock::now();
        if (m_O.sound && now >= nextSound) {
            // The tone's own start, however late this thread came to it:
            // a late block is caught up at once, as a capture that buffers
            // hands it on.
            if (m_FirstSoundTick.load() < 0)
                m_FirstSoundTick = GetTickCount() -
                                   static_cast<uint32_t>(
                                       std::chrono::duration_cast<std::chrono::milliseconds>(now - nextSound).count());
            ScreenRec_PutSound(m_St, tone.data(), static_cast<int32_t>(tone.size()));
            nextSound += std::chrono::milliseconds(10);
        }
        if (now >= next) {
            const uint32_t n = m_Sent.load();
            const auto pic = StripePicture(m_St->srcWidth, m_St->srcHeight, n);
            const uint32_t tick = GetTickCount();
            if (n == 0) m_FirstPictureTick = tick;
            ScreenRec_PutFrame(m_St, pic.data(), m_St->srcWidth * 4, tick, m_St->srcWidth, m_St->srcHeight);
            m_Sent = n + 1;
            // Counted from the planned time, not from now, so a late pass does not lower the rate;
            // overdue pictures follow one per pass.
            next += period;
            // Checking m_Stop here too lets Stop end a wait that firstTaken would never finish.
            if (n == 0 && m_O.firstTaken) {
                while (!m_Stop && !m_O.firstTaken()) std::this_thread::sleep_for(std::chrono::microseconds(200));
                // The recording's clock starts at the picture's capture
                // tick; what follows waits until it was taken.
                next = Clock::now() + period;
                nextSound = Clock::now() + std::chrono::milliseconds(m_O.soundDelayMs);
            }
            if (n == 0) next += std::chrono::milliseconds(m_O.phaseMs);
            if (m_O.jitterMs > 0) next += std::chrono::milliseconds(rng() % static_cast<uint32_t>(m_O.jitterMs));
            // With pauseEvery 3 the pause follows pictures 2 and 5, as numbering starts at 0.
            if (m_O.pauseEvery > 0 && (n + 1) % static_cast<uint32_t>(m_O.pauseEvery) == 0)
                next += std::chrono::milliseconds(m_O.pauseMs);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

int32_t StripeSource::SoundDelayMs() const
{
    const int64_t picture = m_FirstPictureTick.load(), sound = m_FirstSoundTick.load();
    if (picture < 0 || sound < 0) return -1;
    // Unsigned subtraction survives a wrap of the tick counter: picture 0xFFFFFFFE and sound 3
    // give 5.
    return static_cast<int32_t>(static_cast<uint32_t>(sound) - static_cast<uint32_t>(picture));
}

void FrameSink::drawBitmap(const uint8_t* pixels, int32_t width, int32_t height)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Frames.emplace_back(pixels, pixels + static_cast<size_t>(width) * height * 4);
    m_Changed.notify_all();
}

// Frames that arrived before the call count towards n. On a timeout the copy returned holds fewer
// than n, so callers must check its size.
std::vector<std::vector<uint8_t>> FrameSink::WaitFrames(size_t n, int32_t ms)
{
    std::unique_lock<std::mutex> lock(m_Lock);
    m_Changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_Frames.size() >= n; });
    return m_Frames;
}

size_t FrameSink::Count()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Frames.size();
}

}  // namespace rectest
