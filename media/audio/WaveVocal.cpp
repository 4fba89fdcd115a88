// Vocal cut: a spectral centre-channel processor for stereo recordings.
// Bins whose two channels are about equally loud and in phase are marked;
// marks decay from frame to frame, marked bins are cut (or kept) and the
// harmonics of cut bins above 2 kHz follow them. A last pass smooths steps
// at the frame boundaries. A whole recording is one call.

#include "Wave.h"

#include "WaveSample.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

using wavesample::Limit;
using wavesample::Load;

bool Overlap(const void* a, const void* b, size_t bytes)
{
    const auto x = reinterpret_cast<uintptr_t>(a);
    const auto y = reinterpret_cast<uintptr_t>(b);
    return x < y + bytes && y < x + bytes;
}

}  // namespace

tagVocalcut* CWave::SetVocalcut(int32_t channels, int32_t rate, int32_t bits, int32_t centreRatio, int32_t tolerance,
                                double phaseLimit, int32_t lowHz, int32_t highHz, int32_t centreLevel,
                                int32_t sideLevel, uint32_t last)
{
    if (rate <= 0 || channels != 2) return nullptr;
    auto* p = new tagVocalcut();
    p->channels = channels;
    p->rate = rate;
    p->bits = bits;
    p->centreRatio = centreRatio;
    p->tolerance = tolerance;
    p->phaseLimit = phaseLimit;
    p->lowHz = lowHz;
    p->highHz = highHz;
    p->centreLevel = centreLevel;
    p->sideLevel = sideLevel;
    p->last = last;
    // Four times the frame of the pitch shifter: fine bins separate a voice
    // from the instruments around it.
    p->exponent = GetFFTFrameSizeInPower(rate) + 2;
    p->fftSize = 1 << p->exponent;
    const size_t n = static_cast<size_t>(p->fftSize);
    for (double** a : {&p->leftRe, &p->rightRe, &p->leftIm, &p->rightIm, &p->resultLeftRe, &p->resultRightRe,
                       &p->resultLeftIm, &p->resultRightIm, &p->window})
        *a = new double[n]();
    for (size_t i = 0; i < n; ++i) p->window[i] = std::sin(static_cast<double>(i) * m_PI / p->fftSize);
    p->marks = new int32_t[n]();
    return p;
}

int32_t CWave::Vocalcut(tagVocalcut* p, void* inV, void* outV, int32_t bytes)
{
    srand(SeedForProcessing());
    if (!p || !inV || !outV || bytes <= 0) return bytes;
    const int bits = p->bits;
    const int32_t N = p->fftSize;
    const int32_t H = N / 2;
    const double b = static_cast<double>(p->rate) / N;
    memset(p->marks, 0, sizeof(int32_t) * static_cast<size_t>(N));

    const size_t total = static_cast<size_t>(bytes);
    std::vector<uint8_t> copy;
    const uint8_t* in = static_cast<const uint8_t*>(inV);
    uint8_t* out = static_cast<uint8_t*>(outV);
    if (Overlap(in, out, total)) {
        copy.assign(in, in + total);
        in = copy.data();
    }
    memset(out, bits == 8 ? 0x80 : 0, total);
    if (!wavesample::SupportedBits(bits)) return bytes;
    const int64_t n = bytes / (bits / 8) / 2;
    double peak = 0;  // signed: the largest value written, not the largest magnitude

    double* re[2] = {p->leftRe, p->rightRe};
    double* im[2] = {p->leftIm, p->rightIm};
    double* res[2] = {p->resultLeftRe, p->resultRightRe};
    double* resIm[2] = {p->resultLeftIm, p->resultRightIm};
    const double lo1 = (p->centreRatio - static_cast<double>(p->tolerance)) / 100;
    const double hi1 = (p->centreRatio + static_cast<double>(p->tolerance)) / 100;
    const double phaseLimit = p->phaseLimit;
    const double phaseOuter = phaseLimit + m_PI / 16;
    const size_t frameBytes = sizeof(double) * static_cast<size_t>(N);

    for (int64_t s = -H; s < n; s += H) {
        SetProgress(static_cast<int32_t>(n), static_cast<int32_t>(s));
        const int64_t iBegin = std::max<int64_t>(0, -s);
        const int64_t iEnd = std::min<int64_t>(N, n - s);
        for (int c = 0; c < 2; ++c) {
            memset(re[c], 0, frameBytes);
            memset(im[c], 0, frameBytes);
            for (int64_t i = iBegin; i < iEnd; ++i) re[c][i] = Load(in, bits, (s + i) * 2 + c) * p->window[i];
            fft(re[c], im[c], p->exponent, -1);
            memset(res[c], 0, frameBytes);
            memset(resIm[c], 0, frameBytes);
        }

        // Marks: 2 for a centre bin, 0 for a near miss, else one lower than
        // in the frame before.
        for (int32_t j = 0; j < H; ++j) {
            int32_t& mark = p->marks[j];
            if (mark > 0) --mark;
            const double f = j * b;
            if (f < p->lowHz || f > p->highHz) continue;
            const double magL = std::sqrt(re[0][j] * re[0][j] + im[0][j] * im[0][j]);
            const double magR = std::sqrt(re[1][j] * re[1][j] + im[1][j] * im[1][j]);
            const double q = (magL - magR) / (magL + magR);  // NaN for an empty bin: no rule matches
            // Real part first and no wrapping, so a difference near 2 pi
            // counts as a large one.
            const double ph = std::fabs(std::atan2(re[0][j], im[0][j]) - std::atan2(re[1][j], im[1][j]));
            auto within = [&](double widen) { return q >= lo1 - widen && q <= hi1 + widen; };
            if (ph < phaseLimit && within(0))
                mark = 2;
            else if (ph < phaseLimit && within(0.1))
                mark = 0;
            else if (ph >= phaseLimit && ph < phaseOuter && within(0.2))
                mark = 0;
        }

        for (int32_t j = 0; j < H; ++j) {
            const int32_t mark = p->marks[j];
            for (int c = 0; c < 2; ++c) {
                if (mark < 1) {
                    res[c][j] = re[c][j] * p->sideLevel / 100;
                    resIm[c][j] = im[c][j] * p->sideLevel / 100;
                } else if (p->centreLevel == 0) {
                    res[c][j] = re[c][j] * (1 - mark * 0.5);
                    resIm[c][j] = im[c][j] * (1 - mark * 0.5);
                } else {
                    res[c][j] = re[c][j] * p->centreLevel / 100 * mark * 0.5;
                    resIm[c][j] = im[c][j] * p->centreLevel / 100 * mark * 0.5;
                }
            }
        }

        if (p->centreLevel == 0 && N > 3) {
            // Harmonics of a cut bin take the same share of their own input.
            // As built, the 3rd and 5th are compared in hertz with half the
            // frame size, so they follow only at high rates.
            auto follow = [&](int32_t j, double hz) {
                const double h = std::trunc(hz / b);
                if (!(h >= 0 && h < N)) return;
                const int32_t hi = static_cast<int32_t>(h);
                for (int c = 0; c < 2; ++c) {
                    if (re[c][j] != 0) res[c][hi] = re[c][hi] * res[c][j] / re[c][j];
                    if (im[c][j] != 0) resIm[c][hi] = im[c][hi] * resIm[c][j] / im[c][j];
                }
            };
            for (int32_t j = 0; j < N / 4; ++j) {
                const double f = j * b;
                if (f < 2000) continue;
                follow(j, f + f);
                if (3 * f < H) follow(j, 3 * f);
                if (5 * f < H) follow(j, 5 * f);
            }
        }

        for (int c = 0; c < 2; ++c) {
            fft(res[c], resIm[c], p->exponent, +1);
            // Only the bins below N/2 are filled, so the real part is half
            // the signal: 2 / N restores it (bin 0 comes out doubled).
            for (int64_t i = iBegin; i < iEnd; ++i) {
                const int64_t idx = (s + i) * 2 + c;
                const double y = res[c][i] * p->window[i] * 2 / N + Load(out, bits, idx);
                peak = std::max(peak, wavesample::StoreLimited(out, bits, idx, y));
            }
        }
    }

    // Smoothing: a jump of peak / 20 or more at a frame boundary becomes a
    // ramp over about 1 ms.
    const int64_t twoMs = static_cast<int64_t>(0.002 * p->rate);
    const int64_t L = twoMs < 2 ? 1 : twoMs / 2;
    const double threshold = peak / 20;
    const int64_t lim = Limit(bits);
    // At rates where a ramp reaches the next boundary, ramps read the output
    // as it was before this pass.
    std::vector<uint8_t> before;
    const uint8_t* src = out;
    if (L > H) {
        before.assign(out, out + n * 2 * (bits / 8));
        src = before.data();
    }
    for (int64_t t = H; t < n; t += H) {
        for (int c = 0; c < 2; ++c) {
            const int64_t a = Load(src, bits, (t - 1) * 2 + c);
            const int64_t w = Load(src, bits, t * 2 + c);
            if (static_cast<double>(std::llabs(w - a)) < threshold) continue;
            for (int64_t m = 0; m < L && t + m < n; ++m) {
                const int64_t idx = (t + m) * 2 + c;
                const int64_t x = Load(src, bits, idx);
                int64_t v = ((L - 1 - m) * a + (m + 1) * x) / L;
                v = v > lim ? lim : (v < -lim ? -lim : v);
                wavesample::Store(out, bits, idx, v);
            }
        }
    }
    return bytes;
}

void CWave::DelVocalcut(tagVocalcut* p)
{
    if (!p) return;
    for (double* a : {p->leftRe, p->rightRe, p->leftIm, p->rightIm, p->resultLeftRe, p->resultRightRe, p->resultLeftIm,
                      p->resultRightIm, p->window})
        delete[] a;
    delete[] p->marks;
    delete p;
}
