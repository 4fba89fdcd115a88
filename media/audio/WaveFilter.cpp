// FIR filters: the floating-point Hamming-windowed sinc in use on the sound
// paths, and its fixed-point low-pass twin on the integer sine table. Both
// keep a history ring per channel so that a stream filters block by block
// without seams.

#include "Wave.h"

#include "WaveSample.h"

#include <cmath>
#include <cstring>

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
    if (bits == 8) out[index] = static_cast<uint8_t>(static_cast<int32_t>(y + 128));
    else wavesample::Store(out, bits, index, static_cast<int64_t>(y));
}

} // namespace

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
        if (f2 <= 0) h = lowpass(f1, m);
        else if (f1 <= 0) h = highpass(f2, m);
        else if (f1 >= f2) h = bandpass(m);
        else {
            h = lowpass(f1, m);
            p->coefficients2[k] = highpass(f2, m) * w;
        }
        p->coefficients[k] = h * w;
    }
    return p;
}

int32_t CWave::Filter(tagFilterPara* p, void* inV, void* outV, int32_t bytes)
{
    if (!p || !inV || !outV || !wavesample::SupportedBits(p->bits) || bytes <= 0) return bytes;
    const uint8_t* in = static_cast<const uint8_t*>(inV);
    uint8_t* out = static_cast<uint8_t*>(outV);
    const int bits = p->bits;
    const int32_t channels = p->channels;
    const int64_t count = bytes / (bits / 8);
    const int32_t taps = p->taps;
    for (int64_t s = 0; s < count; s += channels) {
        SetProgress(static_cast<int32_t>(count), static_cast<int32_t>(s));
        const int32_t r = p->ringIndex;
        for (int32_t c = 0; c < channels && s + c < count; ++c) {
            const double x = Load(in, bits, s + c);
            p->history[c][r] = x;
            double y = RingSum<double, double, double>(p->coefficients, p->history[c], taps, r);
            if (p->coefficients2) {
                p->history2[c][r] = x;
                const double y2 = RingSum<double, double, double>(p->coefficients2, p->history2[c], taps, r);
                // Each half is limited, and so is their sum, which could
                // otherwise leave the range of the depth.
                y = LimitTo(y, bits) + LimitTo(y2, bits);
            }
            StoreFiltered(out, bits, s + c, LimitTo(y, bits));
        }
        p->ringIndex = r + 1 == taps ? 0 : r + 1;
    }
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

int32_t CWave::isin(int32_t x)
{
    return m_ISin[((x % 256) + 256) % 256];
}

int32_t CWave::icos(int32_t x)
{
    return isin(static_cast<int32_t>((int64_t{x} + 64) % 256)) * 46 / 100;
}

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
            const int64_t num = (int64_t{icos((128 * m) / N)} + 2212) * isin(static_cast<int32_t>((int64_t{a} * m) % 256));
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
