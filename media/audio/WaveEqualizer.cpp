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
int32_t EqualizerPower(int32_t rate) { return std::max(CWave::GetFFTFrameSizeInPower(rate) - 2, 7); }

double* Zeros(int32_t n) { return new double[static_cast<size_t>(n)](); }

// Filters one windowed frame in place: window, forward transform, factors
// with bin 0 cleared, inverse transform, window again (real part only).
void FilterFrame(CWave& w, const tagEqualizerPara* p, double* re, double* im, double* fre, double* fim)
{
    const int32_t N = p->fftSize;
    const double* win = p->window;
    memset(im, 0, sizeof(double) * static_cast<size_t>(N));
    for (int32_t i = 0; i < N; ++i) re[i] *= win[i];
    w.fft(re, im, p->exponent, -1);
    const double* f = p->factors;
    for (int32_t i = 0; i < N; ++i) {
        fre[i] = re[i] * f[i];
        fim[i] = im[i] * f[i];
    }
    fre[0] = fim[0] = 0;
    w.fft(fre, fim, p->exponent, +1);
    for (int32_t i = 0; i < N; ++i) fre[i] *= win[i];
}

}  // namespace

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
        // Silent histories filter to silence under any factors.
        p->carry[c] = Zeros(N / 2);
        p->carryGeneration[c] = 0;
    }
    p->factorGeneration = 0;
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
    ++p->factorGeneration;
    return N / 2;
}

int32_t CWave::Equalizer_OverLap(tagEqualizerPara* p, int32_t c)
{
    const int32_t H = p->fftSize / 2;
    const size_t half = sizeof(double) * static_cast<size_t>(H);
    if (p->carryGeneration[c] == p->factorGeneration) {
        memcpy(p->filteredARe + H, p->carry[c], half);
    } else {
        memcpy(p->frameARe, p->older[c], half);
        memcpy(p->frameARe + H, p->newer[c], half);
        FilterFrame(*this, p, p->frameARe, p->frameAIm, p->filteredARe, p->filteredAIm);
    }
    memcpy(p->frameBRe, p->newer[c], half);
    memcpy(p->frameBRe + H, p->input, half);
    FilterFrame(*this, p, p->frameBRe, p->frameBIm, p->filteredBRe, p->filteredBIm);
    memcpy(p->carry[c], p->filteredBRe + H, half);
    p->carryGeneration[c] = p->factorGeneration;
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
        delete[] p->carry[c];
    }
    for (double* a : {p->frameARe, p->frameAIm, p->filteredARe, p->filteredAIm, p->frameBRe, p->frameBIm,
                      p->filteredBRe, p->filteredBIm, p->curve, p->factors, p->window})
        delete[] a;
    delete p;
}
