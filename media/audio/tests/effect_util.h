#pragma once
// Helpers of the effect, equalizer and vocal cut tests: tones, sample access
// and a runner that feeds a processor a stream in pieces.

#include "Wave.h"

#include "SoundTestUtil.h"
#include "WaveSample.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace effecttest {

using soundtest::Bytes;

inline int32_t Get(const Bytes& b, int bits, int64_t index) { return wavesample::Load(b.data(), bits, index); }

inline void Put(Bytes& b, int bits, int64_t index, int64_t v) { wavesample::Store(b.data(), bits, index, v); }

// `frames` frames of `channels` channels; sample (i, c) = f(i, c).
inline Bytes Make(int bits, int channels, int64_t frames, const std::function<int64_t(int64_t, int)>& f)
{
    Bytes b(static_cast<size_t>(frames * channels * (bits / 8)));
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) Put(b, bits, i * channels + c, f(i, c));
    return b;
}

inline Bytes Tone(int bits, int channels, int64_t frames, double hz, int rate, double amplitude)
{
    return Make(bits, channels, frames, [&](int64_t i, int) {
        return static_cast<int64_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate)));
    });
}

// Runs `run(in, out, bytes)` over the stream in blocks whose sizes in bytes
// come from `cuts` in turn (repeated), each block through its own exactly
// sized heap buffers so that the sanitizer sees any access outside them.
inline Bytes RunInPieces(const Bytes& in, const std::vector<size_t>& cuts, size_t outPerIn,
                         const std::function<void(void*, void*, int32_t)>& run)
{
    Bytes out;
    size_t pos = 0;
    size_t k = 0;
    while (pos < in.size()) {
        size_t len = cuts.empty() ? in.size() : cuts[k++ % cuts.size()];
        if (len > in.size() - pos) len = in.size() - pos;
        std::vector<uint8_t> a(in.begin() + static_cast<std::ptrdiff_t>(pos),
                               in.begin() + static_cast<std::ptrdiff_t>(pos + len));
        std::vector<uint8_t> o(len * outPerIn);
        run(a.empty() ? nullptr : a.data(), o.empty() ? nullptr : o.data(), static_cast<int32_t>(len));
        out.insert(out.end(), o.begin(), o.end());
        pos += len;
        if (cuts.empty()) break;
    }
    return out;
}

// Amplitude of the hz component of samples [from, to) of one channel, by a
// least-squares fit of a sine and a cosine.
inline double Amplitude(const Bytes& b, int bits, int channels, int c, int64_t from, int64_t to, double hz, int rate)
{
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (int64_t i = from; i < to; ++i) {
        const double t = 2 * M_PI * hz * static_cast<double>(i) / rate;
        const double s = std::sin(t), co = std::cos(t), y = Get(b, bits, i * channels + c);
        ss += s * s;
        cc += co * co;
        sc += s * co;
        ys += y * s;
        yc += y * co;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double bb = (yc * ss - ys * sc) / det;
    return std::sqrt(a * a + bb * bb);
}

// Sum of overlapping frames of N samples starting at `first`, first + N/2,
// ... below `to`, each windowed twice by sin(k pi / N), with the frame's DC
// bin scaled by 1 + dcExtra and its Nyquist bin dropped: the reference of
// the overlap-add processors when they pass every other bin unchanged.
// Returns y[m] for m in [from, to); x is zero outside [0, x.size()).
inline std::vector<double> OverlapModel(const std::vector<double>& x, int N, int64_t first, double dcExtra,
                                        int64_t from, int64_t to)
{
    std::vector<double> y(static_cast<size_t>(to - from), 0.0);
    std::vector<double> w(static_cast<size_t>(N));
    for (int k = 0; k < N; ++k) w[static_cast<size_t>(k)] = std::sin(k * 3.141592653 / N);
    auto at = [&](int64_t m) { return m >= 0 && m < static_cast<int64_t>(x.size()) ? x[static_cast<size_t>(m)] : 0.0; };
    for (int64_t F = first; F < to; F += N / 2) {
        double dc = 0, nyquist = 0;
        for (int k = 0; k < N; ++k) {
            const double v = at(F + k) * w[static_cast<size_t>(k)];
            dc += v;
            nyquist += (k & 1) ? -v : v;
        }
        for (int k = 0; k < N; ++k) {
            const int64_t m = F + k;
            if (m < from || m >= to) continue;
            const double wk = w[static_cast<size_t>(k)];
            const double leak = (dcExtra * dc - ((k & 1) ? -nyquist : nyquist)) / N;
            y[static_cast<size_t>(m - from)] += wk * (at(m) * wk + leak);
        }
    }
    return y;
}

inline std::vector<double> Channel(const Bytes& b, int bits, int channels, int c)
{
    std::vector<double> x(b.size() / static_cast<size_t>(channels * (bits / 8)));
    for (size_t i = 0; i < x.size(); ++i) x[i] = Get(b, bits, static_cast<int64_t>(i) * channels + c);
    return x;
}

}  // namespace effecttest
