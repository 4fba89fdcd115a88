// Radix-2 FFT with twiddle tables cached in the object, window helpers, the
// pitch shifter records (CPitchShift) and the linear-interpolation speed
// changer.

#include "Wave.h"

#include "PitchShift.h"
#include "WaveSample.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

// Keeps the tables of one size only: a call with another k frees both arrays and rebuilds them, so
// alternating sizes pays for the sines each time. The stages lie end to end and fill n - 1
// entries, for k = 3 that is 4 + 2 + 1 = 7.
void CWave::MakeSinBuf(int32_t k)
{
    if (k == m_LastPower && m_SinBuf) return;
    delete[] m_SinBuf;
    delete[] m_CosBuf;
    const int64_t n = int64_t{1} << k;
    m_SinBuf = new double[static_cast<size_t>(n * k)];
    m_CosBuf = new double[static_cast<size_t>(n * k)];
    m_LastPower = k;
    // Stage s holds n / 2^(s+1) twiddles; the angle advances by repeated
    // addition, as the stored results of the equalizer and pitch depend on.
    int64_t t = 0;
    for (int32_t s = 0; s < k; ++s) {
        const int64_t count = n >> (s + 1);
        const double d = static_cast<double>(int64_t{1} << s) * 2 * m_PI / static_cast<double>(n);
        double angle = 0;
        for (int64_t j = 0; j < count; ++j) {
            m_SinBuf[t] = std::sin(angle);
            m_CosBuf[t] = std::cos(angle);
            ++t;
            angle += d;
        }
    }
}

// Not const, because it may rebuild the cached tables. A k outside 1 to 24 or a null array leaves
// the data as it was, with no error reported.
void CWave::fft(double* re, double* im, int32_t k, int32_t sign)
{
    if (k < 1 || k > 24 || !re || !im) return;
    MakeSinBuf(k);
    fftWithTables(re, im, k, sign);
}

// Needs a preceding MakeSinBuf with the same k; otherwise it returns with the data untouched.
// Neither direction scales, so a forward and an inverse pass multiply the data by n, which callers
// divide out.
void CWave::fftWithTables(double* re, double* im, int32_t k, int32_t sign) const
{
    if (k < 1 || k != m_LastPower || !m_SinBuf || !re || !im) return;
    const int64_t n = int64_t{1} << k;
    int64_t t = 0;
    for (int64_t span = n; span >= 2; span >>= 1) {
        const int64_t half = span / 2;
        // t runs on across the stages in the order MakeSinBuf stored them, so entry j of a stage
        // is the angle 2 pi j / span.
        for (int64_t j = 0; j < half; ++j, ++t) {
            const double c = m_CosBuf[t];
            const double s = m_SinBuf[t] * sign;
            for (int64_t i = j; i < n; i += span) {
                const double ar = re[i], ai = im[i];
                const double br = re[i + half], bi = im[i + half];
                re[i] = ar + br;
                im[i] = ai + bi;
                const double dr = ar - br, di = ai - bi;
                re[i + half] = c * dr + s * di;
                im[i + half] = c * di - s * dr;
            }
        }
    }
    // The butterflies leave the results in bit-reversed order. j counts in reversed bits beside i,
    // and i < j swaps each pair once: for n = 8 these are 1 with 4 and 3 with 6. The loop must
    // stop before i = n - 1, where j has all bits set and the carry loop below would never end.
    int64_t j = 0;
    for (int64_t i = 0; i < n - 1; ++i) {
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
        int64_t m = n / 2;
        while (j >= m) {
            j -= m;
            m /= 2;
        }
        j += m;
    }
}

// Returns the exponent, not the size: 44100 gives 12, a frame of 4096. The equalizer and the vocal
// cut derive their own frames from it, so a changed step resizes those too.
int32_t CWave::GetFFTFrameSizeInPower(int32_t rate)
{
    if (rate <= 2000) return 7;
    if (rate <= 4000) return 8;
    if (rate <= 8000) return 9;
    if (rate <= 16000) return 10;
    if (rate <= 32000) return 11;
    if (rate <= 64000) return 12;
    if (rate <= 128000) return 13;
    return 14;
}

int32_t CWave::ipow(int32_t base, int32_t exp)
{
    if (exp < 2) return base;
    uint32_t r = static_cast<uint32_t>(base);
    // Unsigned arithmetic makes the wrap defined: ipow(10, 10) gives 1410065408.
    for (int32_t i = 1; i < exp; ++i) r *= static_cast<uint32_t>(base);  // 32-bit wrap, as multiplied
    return static_cast<int32_t>(r);
}

int32_t CWave::Sin(double* in, double* out, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) out[i] = in[i] * std::sin(i * m_PI / n);
    return n;
}

int32_t CWave::Hanning(double* in, double* out, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) out[i] = in[i] * (0.5 - 0.5 * std::cos(2 * m_PI * i / n));
    return n;
}

int32_t CWave::Hamming(double* in, double* out, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) out[i] = in[i] * (0.54 - 0.46 * std::cos(2 * m_PI * i / n));
    return n;
}

// Undoes Hamming for the same n. The divisor is smallest at i = 0, where it is 0.08, so it never
// reaches zero.
int32_t CWave::HammingR(double* in, double* out, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) out[i] = in[i] / (0.54 - 0.46 * std::cos(2 * m_PI * i / n));
    return n;
}

// ---------------------------------------------------------------------------
// Pitch shift

tagPitchPara* CWave::SetPitch(int32_t channels, int32_t rate, int32_t bits, double ratio, double)
{
    if (rate <= 0 || (channels != 1 && channels != 2)) return nullptr;
    auto* shifter = new CPitchShift(channels, rate, ratio);
    if (!shifter->Valid()) {
        delete shifter;
        return nullptr;
    }
    // The record takes ownership of the shifter, and DelPitch frees both.
    return new tagPitchPara{channels, rate, bits, ratio, shifter};
}

int32_t CWave::Pitch(tagPitchPara* p, void* inV, void* outV, int32_t bytes)
{
    if (!p || !inV || !outV || !wavesample::SupportedBits(p->bits) || bytes <= 0) return bytes;
    // Division drops a trailing partial frame: 10 bytes of 16-bit stereo give 2 frames.
    const int64_t frames = bytes / (p->bits / 8) / p->channels;
    p->shifter->ProcessPcm(static_cast<const uint8_t*>(inV), static_cast<uint8_t*>(outV), frames, p->bits);
    return bytes;
}

void CWave::DelPitch(tagPitchPara* p)
{
    if (!p) return;
    delete p->shifter;
    delete p;
}

// ---------------------------------------------------------------------------
// Speed change

int32_t CWave::ChangeSpeed(int32_t bits, int32_t channels, uint8_t* in, int32_t inCapacity, int32_t sourceBytes,
                           float speed, int32_t*, uint8_t* out)
{
    // Written this way round, the speed test also rejects NaN.
    if (!in || !out || !(speed > 0.0f) || channels < 1 || (bits != 8 && bits != 16)) return 0;
    const int64_t frameBytes = int64_t{channels} * (bits / 8);
    // Keeps inCapacity - 4 in the 16-bit branch from going negative.
    if (inCapacity < 4 || inCapacity < frameBytes) return 0;
    int64_t L = sourceBytes;
    // Only slowing down lengthens the output: 1000 bytes at 0.75 give 1333, cut to 1332. At other
    // speeds L stays sourceBytes, and out needs room for L bytes either way.
    if (speed < 1.0f) {
        const float grown = static_cast<float>(sourceBytes) / speed;
        L = grown >= 2147483647.0f ? 2147483647 : static_cast<int64_t>(grown);
        L -= L % 4;
    }
    const int64_t frames = L / frameBytes;
    if (frames < 1) return 0;
    for (int64_t i = 0; i < frames; ++i) {
        // At speed 0.75, output frame 3 falls at 2.25 and mixes 0.75 of input frame 2 with 0.25 of
        // frame 3.
        const float pos = static_cast<float>(i) * speed;
        const int64_t q = static_cast<int64_t>(pos);
        const float frac = pos - static_cast<float>(q);
        const double w = 1.0 - frac;
        int64_t a = frameBytes * q;
        int64_t b = frameBytes * (q + 1);
        if (a >= L) a = L - frameBytes;
        if (b >= L) b = L - frameBytes;
        for (int32_t c = 0; c < channels; ++c) {
            if (bits == 8) {
                // L may exceed the input when slowing down, so inCapacity bounds the reads
                // separately.
                const int64_t ia = std::min<int64_t>(a + c, inCapacity - 1);
                const int64_t ib = std::min<int64_t>(b + c, inCapacity - 1);
                int64_t y = static_cast<int64_t>(static_cast<double>(frac * static_cast<float>(in[ib] - 128)) +
                                                 (in[ia] - 128) * w);
                // The limits are symmetric, so a stored byte lies between 1 and 255.
                y = y > 127 ? 127 : (y < -127 ? -127 : y);
                out[i * channels + c] = static_cast<uint8_t>(y + 128);
            } else {
                const int64_t ia = std::min<int64_t>(a + 2 * c, inCapacity - 4);
                const int64_t ib = std::min<int64_t>(b + 2 * c, inCapacity - 2);
                const int32_t sa = wavesample::Load(in + ia, 16, 0);
                const int32_t sb = wavesample::Load(in + ib, 16, 0);
                int64_t y = static_cast<int64_t>(static_cast<double>(frac * static_cast<float>(sb)) + sa * w);
                y = y > 32767 ? 32767 : (y < -32767 ? -32767 : y);
                wavesample::Store(out, 16, i * channels + c, y);
            }
        }
    }
    return 0;
}
