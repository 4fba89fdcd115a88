// Sample-by-sample processors: virtual stereo, volume and the modulated
// delay effect. All three carry their state in their record so a stream is
// processed block by block without seams.

#include "Wave.h"

#include "WaveSample.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using wavesample::Limit;
using wavesample::Load;
using wavesample::Store;
using wavesample::SupportedBits;

int64_t Clamp(int64_t v, int64_t lim) { return v > lim ? lim : (v < -lim ? -lim : v); }

// trunc(v) as an integer within [lo, hi]; NaN gives 0. Settings come from
// callers and may be anything, and a double outside the integer range must
// never reach a conversion.
int64_t TruncIn(double v, int64_t lo, int64_t hi)
{
    if (!(v == v)) return 0;
    if (v <= static_cast<double>(lo)) return lo;
    if (v >= static_cast<double>(hi)) return hi;
    return static_cast<int64_t>(v);
}

int64_t FramesOf(int32_t bytes, int bits, int32_t channels) { return bytes > 0 ? bytes / (bits / 8) / channels : 0; }

// Longest delay line of the effect: about 6 minutes at 44.1 kHz, 128 MiB a
// channel; longer settings are cut to it.
constexpr int64_t kMaxEffectLine = int64_t{1} << 24;
constexpr int32_t kOscEntries = 4096;

}  // namespace

// ---------------------------------------------------------------------------
// Virtual stereo

tagStereoPara* CWave::SetStereo(int32_t channels, int32_t rate, int32_t bits)
{
    if (rate <= 0 || (channels != 1 && channels != 2)) return nullptr;
    auto* p = new tagStereoPara();
    // Rates under 100 Hz would give an empty line; one entry keeps the
    // arithmetic defined.
    p->length = std::max(rate / 100, 1);
    p->delayLine = new int64_t[static_cast<size_t>(p->length)]();
    p->position = 0;
    p->rate = rate;
    p->channels = channels;
    p->bits = bits;
    p->spare = 0;
    return p;
}

int32_t CWave::Stereo(tagStereoPara* p, void* inV, void* outV, int32_t bytes)
{
    if (!p) return bytes;
    const int32_t ch = p->channels;
    const int64_t produced = ch == 1 ? int64_t{2} * bytes : bytes;
    const int32_t result = static_cast<int32_t>(std::min<int64_t>(produced, INT32_MAX));
    const int bits = p->bits;
    if (!inV || !outV || !SupportedBits(bits) || (ch != 1 && ch != 2)) return result;
    const uint8_t* in = static_cast<const uint8_t*>(inV);
    uint8_t* out = static_cast<uint8_t*>(outV);
    const int64_t lim = Limit(bits);
    const int64_t n = FramesOf(bytes, bits, ch);
    int64_t* line = p->delayLine;
    int32_t pos = p->position;
    for (int64_t i = 0; i < n; ++i) {
        SetProgress(static_cast<int32_t>(n), static_cast<int32_t>(i));
        const int64_t d = line[pos];
        int64_t left, right;
        // Integer halving truncates toward zero, which is also what halving
        // in double and truncating gives for 32-bit data.
        if (ch == 2) {
            const int64_t L = Load(in, bits, 2 * i);
            const int64_t R = Load(in, bits, 2 * i + 1);
            left = (d - L) / 2;
            right = -(R + d) / 2;
            line[pos] = L - R;
        } else {
            const int64_t x = Load(in, bits, i);
            left = (x + d) / 2;
            right = (x - d) / 2;
            line[pos] = x;
        }
        Store(out, bits, 2 * i, Clamp(left, lim));
        Store(out, bits, 2 * i + 1, Clamp(right, lim));
        if (++pos >= p->length) pos = 0;
    }
    p->position = pos;
    return result;
}

void CWave::DelStereo(tagStereoPara* p)
{
    if (!p) return;
    delete[] p->delayLine;
    delete p;
}

// ---------------------------------------------------------------------------
// Volume

namespace {

int32_t GainOf(int32_t percent) { return static_cast<int32_t>(TruncIn(percent / 100.0 * 256, INT32_MIN, INT32_MAX)); }

}  // namespace

tagVolumePara* CWave::SetVolume(int32_t channels, int32_t rate, int32_t bits, int32_t volumeLeft, int32_t volumeRight)
{
    if (rate <= 0 || (channels != 1 && channels != 2)) return nullptr;
    auto* p = new tagVolumePara();
    p->channels = channels;
    p->rate = rate;
    p->bits = bits;
    ChangeVolume(p, volumeLeft, volumeRight);
    return p;
}

void CWave::ChangeVolume(tagVolumePara* p, int32_t volumeLeft, int32_t volumeRight)
{
    if (!p) return;
    p->gain[0] = GainOf(volumeLeft);
    p->gain[1] = GainOf(volumeRight < 0 ? volumeLeft : volumeRight);
}

int32_t CWave::Volume(tagVolumePara* p, void* inV, void* outV, int32_t bytes)
{
    if (!p || !inV || !outV || !SupportedBits(p->bits) || (p->channels != 1 && p->channels != 2)) return bytes;
    const uint8_t* in = static_cast<const uint8_t*>(inV);
    uint8_t* out = static_cast<uint8_t*>(outV);
    const int bits = p->bits;
    const int32_t ch = p->channels;
    const int64_t lim = Limit(bits);
    const int64_t n = FramesOf(bytes, bits, ch);
    for (int64_t i = 0; i < n; ++i) {
        SetProgress(static_cast<int32_t>(n), static_cast<int32_t>(i));
        for (int32_t c = 0; c < ch; ++c) {
            const int64_t idx = i * ch + c;
            const int64_t x = Load(in, bits, idx);
            const int32_t g = p->gain[c];
            if (bits == 32)
                wavesample::StoreLimited(out, bits, idx, g * static_cast<double>(x) / 256);
            else
                Store(out, bits, idx, Clamp((x * g) >> 8, lim));  // the shift rounds down
        }
    }
    return bytes;
}

void CWave::DelVolume(tagVolumePara* p) { delete p; }

// ---------------------------------------------------------------------------
// Delay effect

tagEffectPara* CWave::SetEffect(int32_t channels, int32_t rate, int32_t bits, tagEffectSet* set)
{
    if (rate <= 0 || (channels != 1 && channels != 2) || !set) return nullptr;
    auto* p = new tagEffectPara();
    p->rate = rate;
    p->channels = channels;
    p->bits = bits;
    p->lineLength = 0;
    for (int t = 0; t < 2; ++t) {
        p->line[t] = nullptr;
        // A waveform above 3 leaves its table as it is: zero, no modulation.
        p->oscillator[t] = new double[kOscEntries]();
        if (set->depth[t] == 0) set->rate[t] = 0;
    }
    ChangeEffect(p, set);
    return p;
}

void CWave::ChangeEffect(tagEffectPara* p, tagEffectSet* set)
{
    if (!p || !set) return;
    const double rate = p->rate;

    const double span = 2 * (set->delay + set->extraDelay + set->depth[0] / 2 + set->depth[1] / 2) * rate / 1000;
    int64_t length = TruncIn(span, 0, kMaxEffectLine);
    if (length < 1) length = 1;
    p->lineLength = static_cast<int32_t>(length);
    for (int32_t c = 0; c < 2; ++c) {
        delete[] p->line[c];
        p->line[c] = c < p->channels ? new double[static_cast<size_t>(length)]() : nullptr;
    }

    // Whole samples of the millisecond settings (integer division by 1000).
    auto samplesOf = [&](double ms) {
        return static_cast<double>(TruncIn(rate * ms, INT64_MIN / 2, INT64_MAX / 2) / 1000);
    };
    p->baseDelay = samplesOf(set->delay);
    p->extraDelay = samplesOf(set->extraDelay);

    for (int t = 0; t < 2; ++t) {
        p->waveform[t] = static_cast<int32_t>(set->waveform[t]);
        p->depth[t] = samplesOf(set->depth[t]);
        if (set->rate[t] == 0) set->rate[t] = 0.0001;
        // A period under one sample (negative or very high rates) would let
        // the phase run away; one sample is the shortest cycle.
        const double period = std::trunc(std::min(rate / set->rate[t], 2147483647.0));
        p->period[t] = period >= 1 ? period : 1;
        p->phase[t] = 0;
    }

    p->feedback = set->feedback / 100;
    p->wet = set->mix / 100;
    p->dry = (100 - set->mix) / 100;
    p->writePosition = 0;

    for (int t = 0; t < 2; ++t) {
        double* tab = p->oscillator[t];
        const double D = p->depth[t];
        switch (p->waveform[t]) {
        case 0:
            for (int32_t i = 0; i < kOscEntries; ++i) tab[i] = D / 2 * std::cos(2 * m_PI * i / kOscEntries);
            break;
        case 1:
            for (int32_t j = 0; j < 1024; ++j) {
                tab[j] = std::trunc(j * D * 0.5 / 1024);
                tab[1024 + j] = std::trunc((1024 - j) * D * 0.5 / 1024);
                tab[2048 + j] = std::trunc(j * D * (-0.5) / 1024);
                tab[3072 + j] = std::trunc((1024 - j) * D * (-0.5) / 1024);
            }
            break;
        case 2:
            for (int32_t i = 0; i < kOscEntries; ++i) tab[i] = std::trunc((i / 4096.0 - 0.5) * D);
            break;
        case 3:
            for (int32_t i = 0; i < kOscEntries; ++i) tab[i] = std::trunc((0.5 - i / 4096.0) * D);
            break;
        default: break;
        }
    }
}

void CWave::IncEffectBuf(tagEffectPara* p)
{
    if (!p) return;
    if (++p->writePosition >= p->lineLength) p->writePosition = 0;
    for (int t = 0; t < 2; ++t) {
        if (p->depth[t] == 0) continue;
        if (++p->phase[t] >= p->period[t]) p->phase[t] = 0;
    }
}

int32_t CWave::Effect(tagEffectPara* p, void* inV, void* outV, int32_t bytes)
{
    if (!p || !inV || !outV || !SupportedBits(p->bits) || (p->channels != 1 && p->channels != 2) || p->lineLength < 1)
        return bytes;
    const uint8_t* in = static_cast<const uint8_t*>(inV);
    uint8_t* out = static_cast<uint8_t*>(outV);
    const int bits = p->bits;
    const int32_t ch = p->channels;
    const int64_t n = FramesOf(bytes, bits, ch);
    const double lineLength = p->lineLength;
    for (int64_t i = 0; i < n; ++i) {
        SetProgress(static_cast<int32_t>(n), static_cast<int32_t>(i));
        for (int32_t c = 0; c < ch; ++c) {
            double delay = c == 1 ? p->baseDelay + p->extraDelay : p->baseDelay;
            for (int t = 0; t < 2; ++t) {
                if (p->depth[t] == 0) continue;
                // phase x 4096 in double: in 32 bits it overflows after about
                // 12 s of a slow oscillator and reads outside the table.
                int64_t e = static_cast<int64_t>(p->phase[t] * 4096.0 / p->period[t]);
                e = std::clamp<int64_t>(e, 0, kOscEntries - 1);
                delay += p->oscillator[t][e];
            }
            if (!(delay > 0)) delay = 1.0;
            // Settings with a negative extra delay or depth may ask for more
            // than one line length back; the reduction keeps the read inside
            // the line and equals the single wrap whenever that suffices.
            double r = std::trunc(p->writePosition - delay);
            if (r < 0) r += lineLength;
            if (!(r >= 0 && r < lineLength)) {
                r = std::fmod(r, lineLength);
                if (r < 0) r += lineLength;
            }
            const int64_t read = TruncIn(r, 0, p->lineLength - 1);
            double* line = p->line[c];
            const int64_t idx = i * ch + c;
            const double x = Load(in, bits, idx);
            line[p->writePosition] = (line[read] * p->feedback + x) / (p->feedback + 1);
            // Not limited: the low bits of the depth are stored.
            const double y = x * p->dry + line[read] * p->wet;
            Store(out, bits, idx, TruncIn(y, INT64_MIN / 2, INT64_MAX / 2));
        }
        IncEffectBuf(p);
    }
    return bytes;
}

void CWave::DelEffect(tagEffectPara* p)
{
    if (!p) return;
    for (int t = 0; t < 2; ++t) {
        delete[] p->line[t];
        delete[] p->oscillator[t];
    }
    delete p;
}
