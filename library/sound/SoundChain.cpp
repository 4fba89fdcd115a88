#include "SoundChain.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "PitchShift.h"

namespace {

// The equalizer's ten bands and their common width; the width is the
// single-precision value the equalizer law was tuned with.
constexpr double kEqualizerBandsHz[10] = {32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
constexpr double kEqualizerWidth = static_cast<double>(0.3f);
// The slow speeds' filter: edges at half the rate and 100 Hz, 100 taps on
// each side.
constexpr double kSlowFilterLowHz = 100.0;
constexpr int32_t kSlowFilterTaps = 100;

int16_t* Samples(uint8_t* buf) { return reinterpret_cast<int16_t*>(buf); }
const int16_t* Samples(const uint8_t* buf) { return reinterpret_cast<const int16_t*>(buf); }

// A mixed or faded value as the chain stores it: never below -32767, so
// that a later sign change cannot overflow.
int16_t RaiseFloor(int32_t v) { return static_cast<int16_t>(v < -32766 ? -32767 : v); }

}  // namespace

void MeasureVolumeLevel(int32_t bits, int32_t channels, const uint8_t* buf, int32_t bytes, int32_t* left,
                        int32_t* right)
{
    int32_t peak[2] = {0, 0};
    const int32_t ch = channels == 1 ? 1 : 2;
    if (buf != nullptr && bytes > 0) {
        if (bits == 8) {
            for (int32_t i = 0; i < bytes; ++i) {
                const int32_t v = std::abs(buf[i] * 256 - 32768);
                peak[i % ch] = std::max(peak[i % ch], v);
            }
        } else if (bits == 16) {
            const int16_t* s = Samples(buf);
            for (int32_t i = 0; i < bytes / 2; ++i) {
                const int32_t v = std::abs(static_cast<int32_t>(s[i]));
                peak[i % ch] = std::max(peak[i % ch], v);
            }
        }
    }
    if (ch == 1) peak[1] = peak[0];
    // A full-scale negative sample would give 100 too: (32768 x 100) >> 15.
    *left = std::min((peak[0] * 100) >> 15, 100);
    *right = std::min((peak[1] * 100) >> 15, 100);
}

CSoundChain::CSoundChain() = default;

CSoundChain::~CSoundChain()
{
    DeleteRecords();
    if (m_FilterPara1 != nullptr) m_Wave.DelFilter(m_FilterPara1);
}

void CSoundChain::MakeRecords(int32_t channels, int32_t rate, int32_t bits, const tagSoundSettings& config)
{
    DeleteRecords();
    m_AudioCh = channels;
    m_AudioFreq = rate;
    m_AudioBits = bits;
    m_StereoParam = m_Wave.SetStereo(1, rate, 16);
    m_EqualizerParam = m_Wave.SetEqualizer(2, rate, 16, static_cast<float>(config.m_EqualizerGain[10]));
    if (m_EqualizerParam != nullptr) SetupEqualizer(m_Wave, m_EqualizerParam, 1, config);
    m_PitchPara = m_Wave.SetPitch(2, rate, 16, 1.0, 1.0);
}

void CSoundChain::DeleteRecords()
{
    if (m_StereoParam != nullptr) m_Wave.DelStereo(m_StereoParam);
    if (m_EqualizerParam != nullptr) m_Wave.DelEqualizer(m_EqualizerParam);
    if (m_PitchPara != nullptr) m_Wave.DelPitch(m_PitchPara);
    if (m_FilterPara != nullptr) m_Wave.DelFilter(m_FilterPara);
    m_StereoParam = nullptr;
    m_EqualizerParam = nullptr;
    m_PitchPara = nullptr;
    m_FilterPara = nullptr;
}

void SetupEqualizer(CWave& wave, tagEqualizerPara* para, int init, const tagSoundSettings& config)
{
    if (para == nullptr) return;
    if (init == 0) {
        tagEqualizerPara* changed = wave.ChangeEqualizer(para, static_cast<float>(config.m_EqualizerGain[10]));
        if (changed != nullptr) para = changed;
    }
    for (int i = 0; i < 10; ++i)
        wave.AddEqualizerGain(para, kEqualizerBandsHz[i], kEqualizerWidth,
                              static_cast<float>(config.m_EqualizerGain[i]));
    wave.FinishEqualizerGain(para);
}

void CSoundChain::BeginBlocks()
{
    // Not cleared: every step writes what it hands on before it is read,
    // and a block touches only the pages it needs (a cleared 6 MB costs
    // 1,500 page faults before the first sound, which a busy machine
    // makes last a quarter of a second).
    m_Block = std::make_unique_for_overwrite<uint8_t[]>(kWorkBytes);
    m_Other = std::make_unique_for_overwrite<uint8_t[]>(kWorkBytes);
    m_PrevSpeed = -1.0;
}

void CSoundChain::EndBlocks()
{
    m_Block.reset();
    m_Other.reset();
}

int32_t CSoundChain::Process(int32_t n, double speed, const tagSoundSettings& config)
{
    if (!m_Block || n <= 0) return 0;
    n = std::min(n, kRingBytes);
    if (m_AudioBits == 8) {
        // Backwards, so that the wider samples never overwrite unread bytes.
        int16_t* out = Samples(m_Block.get());
        for (int32_t i = n - 1; i >= 0; --i) out[i] = static_cast<int16_t>(m_Block[i] * 256 - 32768);
        n *= 2;
    }
    const int32_t frameBytes = m_AudioCh == 1 ? 2 : 4;
    n -= n % frameBytes;

    n = ToStereo(n, config.m_VirtualStereo != 0);

    if (config.m_EqualizerOn != 0 && m_EqualizerParam != nullptr) {
        SetupEqualizer(m_Wave, m_EqualizerParam, 0, config);
        m_Wave.Equalizer(m_EqualizerParam, m_Block.get(), m_Block.get(), n);
    }
    if (config.m_AutoVolume != 0) AutoGain(n);

    n = ChangeSpeed(n, speed);
    m_PrevSpeed = speed;
    return Finish(n, config);
}

int32_t CSoundChain::FlushTail(double speed, const tagSoundSettings& config)
{
    if (!m_Block || m_PitchPara == nullptr || speed != m_PrevSpeed || speed == 1.0 || !(speed > 0.0)) return 0;
    // The shifter's delay and the range its grains may start in around it
    // (8 ms, times the ratio above 1), with a margin.
    const double ratio = m_PitchPara->ratio;
    const int64_t held = m_PitchPara->shifter->LatencyFrames() +
                         static_cast<int64_t>(m_AudioFreq * 0.012 * std::max(1.0, ratio));
    const auto frames = static_cast<int32_t>(std::min<int64_t>(held, kRingBytes / 4));
    const int32_t bytes = frames * 4;
    std::memset(m_Block.get(), 0, static_cast<size_t>(bytes));
    int32_t n = bytes;
    if (speed >= 0.75) {
        m_Wave.Pitch(m_PitchPara, m_Block.get(), m_Other.get(), n);
        int32_t unused = 0;
        m_Wave.ChangeSpeed(16, 2, m_Other.get(), kWorkBytes, n, static_cast<float>(speed), &unused, m_Block.get());
        const auto grown = static_cast<int32_t>(n * (1.0 / speed));
        n = grown - grown % 4;
    } else {
        // The drawn-out stream's next frames are silence: the shifter sees
        // them at its own rate, and the slow-speed filter after it.
        m_Wave.Pitch(m_PitchPara, m_Block.get(), m_Other.get(), n);
        if (m_FilterPara1 != nullptr) {
            m_Wave.Filter(m_FilterPara1, m_Other.get(), m_Block.get(), n);
        } else {
            std::swap(m_Block, m_Other);
        }
    }
    return Finish(n, config);
}

int32_t CSoundChain::Finish(int32_t n, const tagSoundSettings& config)
{
    MeasureVolumeLevel(16, 2, m_Block.get(), n, &m_LevelL, &m_LevelR);

    int16_t* s = Samples(m_Block.get());
    if (config.m_Mute != 0) {
        std::memset(m_Block.get(), 0, static_cast<size_t>((n + 1) & ~1));
    } else if (config.m_Volume != 1.0) {
        const double volume = config.m_Volume;
        for (int32_t i = 0; i < n / 2; ++i) s[i] = static_cast<int16_t>(s[i] * volume);
    }
    return n;
}

int32_t CSoundChain::ToStereo(int32_t n, bool virtualStereo)
{
    int16_t* s = Samples(m_Block.get());
    // Without its record the widening is skipped: the sound then plays as
    // with virtual stereo off.
    if (virtualStereo && m_StereoParam != nullptr) {
        if (m_AudioCh != 1) {
            for (int32_t i = 0; i < n / 4; ++i) s[i] = RaiseFloor((s[2 * i] + s[2 * i + 1]) / 2);
            n /= 2;
        }
        m_Wave.Stereo(m_StereoParam, m_Block.get(), m_Other.get(), n);
        std::swap(m_Block, m_Other);
        return n * 2;
    }
    if (m_AudioCh == 1) {
        for (int32_t i = n / 2 - 1; i >= 0; --i) {
            s[2 * i + 1] = s[i];
            s[2 * i] = s[i];
        }
        return n * 2;
    }
    return n;
}

void CSoundChain::AutoGain(int32_t n)
{
    int16_t* s = Samples(m_Block.get());
    int32_t peak = 0;
    for (int32_t i = 0; i < n / 2; ++i) peak = std::max(peak, std::abs(static_cast<int32_t>(s[i])));
    if (peak == 0) return;
    const double t = 32767.0 / peak;
    if (t > m_AudioAGCLevel)
        m_AudioAGCLevel = std::min({m_AudioAGCLevel * 1.1, kMaxAutoGain, t});
    else
        m_AudioAGCLevel = t;
    const double level = m_AudioAGCLevel;
    for (int32_t i = 0; i < n / 2; ++i) s[i] = static_cast<int16_t>(s[i] * level);
}

int32_t CSoundChain::ChangeSpeed(int32_t n, double speed)
{
    if (speed == 1.0 || !(speed > 0.0)) return n;
    // The record carries the stream from block to block: kept while the
    // speed stays (its ratio is stored as made, in single precision).
    const auto ratio = static_cast<float>(1.0 / speed);
    if (m_PitchPara != nullptr && m_PitchPara->ratio != static_cast<double>(ratio)) {
        m_Wave.DelPitch(m_PitchPara);
        m_PitchPara = nullptr;
    }
    const bool fresh = m_PitchPara == nullptr;
    if (fresh) m_PitchPara = m_Wave.SetPitch(2, m_AudioFreq, 16, ratio, static_cast<float>(speed));
    if (m_PitchPara == nullptr) return n;
    if (speed >= 0.75) {
        m_Wave.Pitch(m_PitchPara, m_Block.get(), m_Other.get(), n);
        int32_t unused = 0;
        m_Wave.ChangeSpeed(16, 2, m_Other.get(), kWorkBytes, n, static_cast<float>(speed), &unused, m_Block.get());
        const auto grown = static_cast<int32_t>(n * (1.0 / speed));
        return grown - grown % 4;
    }
    // Slower: the block is drawn out first, which lowers its pitch by the
    // speed and keeps all of its band, and the shifter raises it back. Its
    // reads at 1 / speed samples a step filter out the images that the
    // drawing out leaves above the sound's band.
    if (m_FilterPara1 == nullptr || m_PrevSpeed != speed) {
        if (m_FilterPara1 != nullptr) m_Wave.DelFilter(m_FilterPara1);
        m_FilterPara1 = m_Wave.SetFilter(2, m_AudioFreq, 16, m_AudioFreq / 2, kSlowFilterLowHz, kSlowFilterTaps);
        if (m_FilterPara1 != nullptr) ++m_FilterMade;
    }
    const int32_t grown = Stretch(n, speed);
    if (grown <= 0) return 0;
    if (fresh) LeadIn(grown / 4);
    m_Wave.Pitch(m_PitchPara, m_Other.get(), m_Block.get(), grown);
    if (m_FilterPara1 != nullptr) {
        m_Wave.Filter(m_FilterPara1, m_Block.get(), m_Other.get(), grown);
        std::swap(m_Block, m_Other);
    }
    return grown;
}

// Draws the block's frames out into m_Other by linear interpolation, one
// output frame every `speed` input frames, going on from where the block
// before left off (its last frame and the position between the two), so
// that every input frame is used once however the stream is cut: a block
// of n bytes gives n / speed bytes when 1 / speed is a whole number.
int32_t CSoundChain::Stretch(int32_t n, double speed)
{
    if (m_PrevSpeed != speed) {
        // The first frame lies one step after the frame before the block,
        // so that each block gives exactly n / speed bytes at 0.5 and 0.25.
        // A fresh stream fades in from silence.
        m_StretchPos = speed - 1.0;
        if (m_PrevSpeed >= 0.75 || m_PrevSpeed <= 0.0) m_LastFrame[0] = m_LastFrame[1] = 0;
    }
    const int32_t frames = n / 4;
    if (frames <= 0) return 0;
    const int16_t* in = Samples(m_Block.get());
    int16_t* out = Samples(m_Other.get());
    const int64_t capacity = kWorkBytes / 4;
    int64_t made = 0;
    double pos = m_StretchPos;
    while (pos <= frames - 1 && made < capacity) {
        const double fl = std::floor(pos);
        const auto i = static_cast<int32_t>(fl);
        const double f = pos - fl;
        for (int c = 0; c < 2; ++c) {
            const double a = i < 0 ? m_LastFrame[c] : in[2 * i + c];
            const double b = f == 0.0 ? a : in[2 * (i + 1) + c];
            out[2 * made + c] = static_cast<int16_t>(std::lround(a + f * (b - a)));
        }
        ++made;
        // Counted from the block's start, so that rounding never piles up.
        pos = m_StretchPos + static_cast<double>(made) * speed;
    }
    // Never before the kept frame, even where the buffer cut the block short.
    m_StretchPos = std::max(pos - frames, -1.0);
    m_LastFrame[0] = in[2 * (frames - 1)];
    m_LastFrame[1] = in[2 * (frames - 1) + 1];
    return static_cast<int32_t>(made * 4);
}

// A new shifter starts from silence: over its first frames its pieces find
// no sound to join to, and the sound would fade in with a dip some tens of
// milliseconds long. It is fed first with the drawn-out block's beginning
// backwards (mirrored about its first frame, so the two meet without a
// step) for twice its delay, and what it makes of that is dropped: the
// block's own sound then comes out whole from its first frame, behind the
// shifter's delay, and the block keeps its length.
void CSoundChain::LeadIn(int32_t frames)
{
    const int64_t latency = m_PitchPara->shifter->LatencyFrames();
    const auto lead = static_cast<int32_t>(std::min<int64_t>(2 * latency, kWorkBytes / 8));
    if (lead <= 0) return;
    const int16_t* src = Samples(m_Other.get());
    int16_t* in = Samples(m_Block.get());  // free: the block now lies drawn out in m_Other
    for (int32_t i = 0; i < lead; ++i) {
        const int32_t k = lead - i;
        for (int c = 0; c < 2; ++c) in[2 * i + c] = k < frames ? src[2 * k + c] : int16_t{0};
    }
    m_Wave.Pitch(m_PitchPara, m_Block.get(), m_Block.get() + static_cast<size_t>(lead) * 4, lead * 4);
}
