// FIR filters: the floating-point Hamming-windowed sinc in use on the sound
// paths, and its fixed-point low-pass twin on the integer sine table. Both
// keep a history ring per channel so that a stream filters block by block
// without seams.

#include "Wave.h"

#include "WaveSample.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using wavesample::Limit;
using wavesample::Load;

// A new filter record with 2N + 1 zero coefficients and two zero histories.
template <typename R, typename T>
R* NewRecord(int32_t channels, int32_t rate, int32_t bits, int32_t N)
{
    auto* p = new R();
    p->taps = 2 * N + 1;
    p->rate = rate;
    p->channels = channels;
    p->bits = bits;
    p->ringIndex = 0;
    const size_t n = static_cast<size_t>(p->taps);
    p->coefficients = new T[n]();
    p->history[0] = new T[n]();
    p->history[1] = new T[n]();
    return p;
}

// sum over k = 0 .. taps - 1 of coef[k] * ring[(newest - k) mod taps], in
// that order, without a modulo per tap.
template <typename C, typename H, typename S>
S RingSum(const C* coef, const H* ring, int32_t taps, int32_t newest)
{
    S sum = 0;
    for (int32_t k = 0; k <= newest; ++k) sum += static_cast<S>(coef[k]) * static_cast<S>(ring[newest - k]);
    for (int32_t k = newest + 1; k < taps; ++k)
        sum += static_cast<S>(coef[k]) * static_cast<S>(ring[newest - k + taps]);
    return sum;
}

double LimitTo(double y, int bits)
{
    const double lim = static_cast<double>(Limit(bits));
    return y > lim ? lim : (y < -lim ? -lim : y);
}

// Filter results are written as trunc(y) for signed depths and as
// trunc(y + 128) for 8-bit data.
void StoreFiltered(uint8_t* out, int bits, int64_t index, double y)
{
    if (bits == 8)
        out[index] = static_cast<uint8_t>(static_cast<int32_t>(y + 128));
    else
        wavesample::Store(out, bits, index, static_cast<int64_t>(y));
}

}  // namespace

void CWave::SetProgress(int32_t total, int32_t done)
{
    if (m_ProgressCallBackFunc) m_ProgressCallBackFunc(total, done);
}

tagFilterPara* CWave::SetFilter(int32_t channels, int32_t rate, int32_t bits, double f1, double f2, int32_t N)
{
    if (rate <= 0 || N < 1 || N > (1 << 20) || (channels != 1 && channels != 2)) return nullptr;
    const double pi = m_PI;
    auto* p = NewRecord<tagFilterPara, double>(channels, rate, bits, N);

    auto lowpass = [&](double f, int32_t m) {
        const double a = 2 * pi * f / rate;
        return m == 0 ? a / pi : std::sin(a * m) / (pi * m);
    };
    auto highpass = [&](double f, int32_t m) {
        const double a = pi - 2 * pi * f / rate;
        return m == 0 ? a / pi : ((m & 1) ? -1.0 : 1.0) * std::sin(a * m) / (pi * m);
    };
    auto bandpass = [&](int32_t m) {
        // With f1 above f2 the pass band comes out with its sign inverted;
        // the players' band-pass depends on exactly this form.
        const double a1 = 2 * pi * f1 / rate;
        const double a2 = 2 * pi * f2 / rate;
        return m == 0 ? (a2 - a1) / pi : 2 * std::cos(m * (a1 + a2) / 2) * std::sin(m * (a2 - a1) / 2) / (pi * m);
    };
    const bool bandStop = f2 > 0 && f1 > 0 && f1 < f2;
    if (bandStop) {
        const size_t n = static_cast<size_t>(p->taps);
        p->coefficients2 = new double[n]();
        p->history2[0] = new double[n]();
        p->history2[1] = new double[n]();
    }
    for (int32_t k = 0; k < p->taps; ++k) {
        const int32_t m = k - N;
        const double w = 0.54 + 0.46 * std::cos(pi * m / N);
        double h;
        if (f2 <= 0)
            h = lowpass(f1, m);
        else if (f1 <= 0)
            h = highpass(f2, m);
        else if (f1 >= f2)
            h = bandpass(m);
        else {
            h = lowpass(f1, m);
            p->coefficients2[k] = highpass(f2, m) * w;
        }
        p->coefficients[k] = h * w;
    }
    return p;
}

namespace {

// Convolves `frames` outputs from a linear history: lin[taps - 1 + f] is the
// sample of frame f, lin[taps - 1 + f - k] the one k frames older. Each sum
// runs over k = 0 .. taps - 1 in that order, as the ring form does, so the
// results are the same to the bit; four frames at a time keep four
// independent sums in flight.
void ConvolveLinear(const double* coef, int32_t taps, const double* lin, int64_t frames, double* y)
{
    int64_t f = 0;
    for (; f + 4 <= frames; f += 4) {
        const double* b = lin + taps - 1 + f;
        double a0 = 0, a1 = 0, a2 = 0, a3 = 0;
        for (int32_t k = 0; k < taps; ++k) {
            const double c = coef[k];
            a0 += c * b[-k];
            a1 += c * b[1 - k];
            a2 += c * b[2 - k];
            a3 += c * b[3 - k];
        }
        y[f] = a0;
        y[f + 1] = a1;
        y[f + 2] = a2;
        y[f + 3] = a3;
    }
    for (; f < frames; ++f) {
        const double* b = lin + taps - 1 + f;
        double a = 0;
        for (int32_t k = 0; k < taps; ++k) a += coef[k] * b[-k];
        y[f] = a;
    }
}

}  // namespace

int32_t CWave::Filter(tagFilterPara* p, void* inV, void* outV, int32_t bytes)
{
    if (!p || !inV || !outV || !wavesample::SupportedBits(p->bits) || bytes <= 0) return bytes;
    const uint8_t* in = static_cast<const uint8_t*>(inV);
    uint8_t* out = static_cast<uint8_t*>(outV);
    const int bits = p->bits;
    const int32_t channels = p->channels;
    const int64_t count = bytes / (bits / 8);
    const int32_t taps = p->taps;
    const int32_t r0 = p->ringIndex;
    const int64_t frames = (count + channels - 1) / channels;
    if (m_ProgressCallBackFunc)
        for (int64_t s = 0; s < count; s += channels) SetProgress(static_cast<int32_t>(count), static_cast<int32_t>(s));

    thread_local std::vector<double> lin, y, y2;
    for (int32_t c = 0; c < channels; ++c) {
        // Frames that hold a sample of this channel (a last, partial frame
        // may hold channel 0 only).
        const int64_t nf = count > c ? (count - c + channels - 1) / channels : 0;
        if (nf == 0) continue;
        double* ring = p->history[c];
        lin.resize(static_cast<size_t>(taps - 1 + nf));
        for (int32_t j = 0; j < taps - 1; ++j) {
            int64_t slot = (r0 - (taps - 1 - j)) % taps;
            if (slot < 0) slot += taps;
            lin[j] = ring[slot];
        }
        for (int64_t f = 0; f < nf; ++f) lin[taps - 1 + f] = Load(in, bits, f * channels + c);
        y.resize(static_cast<size_t>(nf));
        ConvolveLinear(p->coefficients, taps, lin.data(), nf, y.data());
        if (p->coefficients2) {
            // The second history always holds the same samples as the first.
            y2.resize(static_cast<size_t>(nf));
            ConvolveLinear(p->coefficients2, taps, lin.data(), nf, y2.data());
        }
        for (int64_t f = 0; f < nf; ++f) {
            double v = y[f];
            // Each half of the band-stop is limited, and so is their sum,
            // which could otherwise leave the range of the depth.
            if (p->coefficients2) v = LimitTo(v, bits) + LimitTo(y2[f], bits);
            StoreFiltered(out, bits, f * channels + c, LimitTo(v, bits));
        }
        // Keep the newest samples in the rings for the next block.
        for (int64_t f = nf > taps ? nf - taps : 0; f < nf; ++f) {
            const int64_t slot = (r0 + f) % taps;
            ring[slot] = lin[taps - 1 + f];
            if (p->history2[c]) p->history2[c][slot] = ring[slot];
        }
    }
    p->ringIndex = static_cast<int32_t>((r0 + frames) % taps);
    return bytes;
}

void CWave::DelFilter(tagFilterPara* p)
{
    if (!p) return;
    delete[] p->coefficients;
    delete[] p->coefficients2;
    for (int c = 0; c < 2; ++c) {
        delete[] p->history[c];
        delete[] p->history2[c];
    }
    delete p;
}

int32_t CWave::isin(int32_t x) { return m_ISin[((x % 256) + 256) % 256]; }

int32_t CWave::icos(int32_t x) { return isin(static_cast<int32_t>((int64_t{x} + 64) % 256)) * 46 / 100; }

tagLowpassPara* CWave::SetLowpass(int32_t channels, int32_t rate, int32_t bits, int32_t cutoffHz, int32_t N)
{
    if (rate <= 0 || N < 0 || N > (1 << 20) || (channels != 1 && channels != 2)) return nullptr;
    auto* p = NewRecord<tagLowpassPara, int32_t>(channels, rate, bits, N);
    // The cut-off as a step of the 256-entry sine table per sample.
    const int32_t a = static_cast<int32_t>((int64_t{cutoffHz} * 256) / rate);
    for (int32_t k = 0; k < p->taps; ++k) {
        const int32_t m = k - N;
        if (m == 0) {
            p->coefficients[k] = static_cast<int32_t>((int64_t{icos(0)} + 2212) * a / 128);
        } else {
            // Hamming window (icos + 2212, Q12) times sin(a m) / (pi m) in Q12.
            const int64_t num = (int64_t{icos((128 * m) / N)} + 2212) *
                                isin(static_cast<int32_t>((int64_t{a} * m) % 256));
            p->coefficients[k] = static_cast<int32_t>(num / (int64_t{12868} * m));
        }
    }
    return p;
}

int32_t CWave::Lowpass(tagLowpassPara* p, void* inV, void* outV, int32_t bytes)
{
    if (!p || !inV || !outV || (p->bits != 8 && p->bits != 16) || bytes <= 0) return bytes;
    const uint8_t* in = static_cast<const uint8_t*>(inV);
    uint8_t* out = static_cast<uint8_t*>(outV);
    const int bits = p->bits;
    const int64_t lim = Limit(bits);
    const int64_t count = bytes / (bits / 8);
    for (int64_t s = 0; s < count; s += p->channels) {
        SetProgress(static_cast<int32_t>(count), static_cast<int32_t>(s));
        const int32_t r = p->ringIndex;
        for (int32_t c = 0; c < p->channels && s + c < count; ++c) {
            p->history[c][r] = Load(in, bits, s + c);
            int64_t y = RingSum<int32_t, int32_t, int64_t>(p->coefficients, p->history[c], p->taps, r) / 4096;
            y = y > lim ? lim : (y < -lim ? -lim : y);
            wavesample::Store(out, bits, s + c, y);
        }
        p->ringIndex = r + 1 == p->taps ? 0 : r + 1;
    }
    return bytes;
}

void CWave::DelLowpass(tagLowpassPara* p)
{
    if (!p) return;
    delete[] p->coefficients;
    delete[] p->history[0];
    delete[] p->history[1];
    delete p;
}
