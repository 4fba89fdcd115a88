// FFT equalizer: fast convolution over sine-windowed frames of N samples
// with 50 % overlap. The window is applied before and after the filter, so
// the two frames that cover a half-block weight it by sin^2 and cos^2, which
// add to 1: a flat curve gives the input back, N/2 frames late.

#include "Wave.h"

#include "WaveSample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

namespace {

// 1024 points at 44.1 and 48 kHz: a quarter of the analysis frame of the
// pitch shifter, never below 128 (7 up to 8 kHz ... 12 above 128 kHz).
int32_t EqualizerPower(int32_t rate)
{
    return std::max(CWave::GetFFTFrameSizeInPower(rate) - 2, 7);
}

double* Zeros(int32_t n)
{
    return new double[static_cast<size_t>(n)]();
}

} // namespace

tagEqualizerPara* CWave::SetEqualizer(int32_t channels, int32_t rate, int32_t bits, double gainDb)
{
    if (rate <= 0 || (channels != 1 && channels != 2)) return nullptr;
    auto* p = new tagEqualizerPara();
    p->channels = channels;
    p->rate = rate;
    p->bits = bits;
    p->exponent = EqualizerPower(rate);
    p->fftSize = 1 << p->exponent;
    const int32_t N = p->fftSize;
    p->overallGain = std::pow(10.0, gainDb / 20);
    p->input = Zeros(N / 2);
    for (int c = 0; c < 2; ++c) {
        p->older[c] = Zeros(N / 2);
        p->newer[c] = Zeros(N / 2);
    }
    p->frameARe = Zeros(N);
    p->frameAIm = Zeros(N);
    p->filteredARe = Zeros(N);
    p->filteredAIm = Zeros(N);
    p->frameBRe = Zeros(N);
    p->frameBIm = Zeros(N);
    p->filteredBRe = Zeros(N);
    p->filteredBIm = Zeros(N);
    p->curve = Zeros(N);
    p->factors = Zeros(N);
    p->window = Zeros(N);
    for (int32_t i = 0; i < N; ++i) p->window[i] = std::sin(i * m_PI / N);
    return p;
}

tagEqualizerPara* CWave::ChangeEqualizer(tagEqualizerPara* p, double gainDb)
{
    if (!p) return p;
    p->overallGain = std::pow(10.0, gainDb / 20);
    memset(p->curve, 0, sizeof(double) * static_cast<size_t>(p->fftSize));
    return p;
}

void CWave::AddEqualizerGain(tagEqualizerPara* p, double centreHz, double width, double gainDb)
{
    if (!p || width == 0 || p->fftSize < 4) return;
    const int32_t N = p->fftSize;
    const double b = static_cast<double>(p->rate) / N;
    const double centre = std::log10(centreHz);
    // A cosine bump over log10 frequency: full gain at the centre, 0 dB at
    // `width` decades either side.
    for (int32_t j = 1; j < N / 2; ++j) {
        const double d = std::fabs(std::log10(j * b) - centre);
        const double x = d * (m_PI / 2) / width;
        if (x < m_PI / 2) p->curve[j] += gainDb * std::cos(x);
    }
}

int32_t CWave::FinishEqualizerGain(tagEqualizerPara* p)
{
    if (!p) return 0;
    const int32_t N = p->fftSize;
    // The 1/N scales the unscaled inverse transform.
    for (int32_t j = 0; j < N / 2; ++j) p->factors[j] = std::pow(10.0, p->curve[j] / 20) / N;
    for (int32_t j = 1; j < N / 2; ++j) p->factors[N - j] = p->factors[j];
    p->factors[N / 2] = 0;
    return N / 2;
}

int32_t CWave::Equalizer_OverLap(tagEqualizerPara* p, int32_t c)
{
    const int32_t N = p->fftSize;
    const int32_t H = N / 2;
    const size_t half = sizeof(double) * static_cast<size_t>(H);
    memcpy(p->frameARe, p->older[c], half);
    memcpy(p->frameARe + H, p->newer[c], half);
    memcpy(p->frameBRe, p->newer[c], half);
    memcpy(p->frameBRe + H, p->input, half);
    memset(p->frameAIm, 0, sizeof(double) * N);
    memset(p->frameBIm, 0, sizeof(double) * N);
    const double* w = p->window;
    for (int32_t i = 0; i < N; ++i) {
        p->frameARe[i] *= w[i];
        p->frameBRe[i] *= w[i];
    }
    fft(p->frameARe, p->frameAIm, p->exponent, -1);
    fft(p->frameBRe, p->frameBIm, p->exponent, -1);
    const double* f = p->factors;
    for (int32_t i = 0; i < N; ++i) {
        p->filteredARe[i] = p->frameARe[i] * f[i];
        p->filteredAIm[i] = p->frameAIm[i] * f[i];
        p->filteredBRe[i] = p->frameBRe[i] * f[i];
        p->filteredBIm[i] = p->frameBIm[i] * f[i];
    }
    p->filteredARe[0] = p->filteredAIm[0] = 0;
    p->filteredBRe[0] = p->filteredBIm[0] = 0;
    fft(p->filteredARe, p->filteredAIm, p->exponent, +1);
    fft(p->filteredBRe, p->filteredBIm, p->exponent, +1);
    for (int32_t i = 0; i < N; ++i) {
        p->filteredARe[i] *= w[i];
        p->filteredBRe[i] *= w[i];
    }
    // Older takes newer, newer takes the input, and the former older array
    // takes the next input.
    double* freed = p->older[c];
    p->older[c] = p->newer[c];
    p->newer[c] = p->input;
    p->input = freed;
    return 0;
}

int32_t CWave::Equalizer(tagEqualizerPara* p, void* inV, void* outV, int32_t bytes)
{
    if (!p || !inV || !outV || !wavesample::SupportedBits(p->bits) || (p->channels != 1 && p->channels != 2) ||
        bytes <= 0)
        return bytes;
    const uint8_t* in = static_cast<const uint8_t*>(inV);
    uint8_t* out = static_cast<uint8_t*>(outV);
    const int bits = p->bits;
    const int32_t ch = p->channels;
    const int64_t n = bytes / (bits / 8) / ch;
    const int32_t H = p->fftSize / 2;
    for (int64_t s = 0; s < n; s += H) {
        SetProgress(static_cast<int32_t>(n), static_cast<int32_t>(s));
        const int32_t count = static_cast<int32_t>(n - s < H ? n - s : H);
        for (int32_t c = 0; c < ch; ++c) {
            // The block is read before any of it is written, so `in` may be `out`.
            for (int32_t i = 0; i < H; ++i)
                p->input[i] = i < count ? wavesample::Load(in, bits, (s + i) * ch + c) * p->overallGain : 0.0;
            Equalizer_OverLap(p, c);
            for (int32_t i = 0; i < count; ++i)
                wavesample::StoreLimited(out, bits, (s + i) * ch + c, p->filteredARe[H + i] + p->filteredBRe[i]);
        }
    }
    return bytes;
}

void CWave::DelEqualizer(tagEqualizerPara* p)
{
    if (!p) return;
    delete[] p->input;
    for (int c = 0; c < 2; ++c) {
        delete[] p->older[c];
        delete[] p->newer[c];
    }
    for (double* a : {p->frameARe, p->frameAIm, p->filteredARe, p->filteredAIm, p->frameBRe, p->frameBIm,
                      p->filteredBRe, p->filteredBIm, p->curve, p->factors, p->window})
        delete[] a;
    delete p;
}
