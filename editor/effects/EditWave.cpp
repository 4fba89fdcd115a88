// The editor's pitch shifter: bins moved to k x pitch (rounded half up) at
// twice the sample rate, by frames of N (simple engine) or by overlapping
// sine-windowed frames whose FFTs two workers compute in pairs.

#include "EditWave.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Que.h"
#include "WaveSample.h"

using zemcut::tagFFTJob;
using zemcut::tagPitchParaEx;

namespace {

// Start record of a worker, freed by the worker.
struct FFTThreadStart {
    CEditWave* wave;
    int32_t index;
    tagPitchParaEx* ex;
};

double* NewDoubles(int32_t n) { return new double[static_cast<size_t>(n)](); }

// Target bin of bin k: k x pitch rounded half up.
inline int64_t TargetBin(int32_t k, double pitch) { return static_cast<int64_t>(std::floor(k * pitch + 0.5)); }

// Exponent of the simple engine's FFT, of the PCM's own rate.
int32_t PitchExponent(int32_t rate, double speed)
{
    return CWave::GetFFTFrameSizeInPower(rate) - (speed >= 2.0 ? 1 : 0);
}

}  // namespace

zemcut::tagPitchPara* CEditWave::SetPitch(int32_t channels, int32_t rate, int32_t bits, double pitch, double speed)
{
    if (!std::isfinite(pitch) || !(pitch > 0) || !std::isfinite(speed) || !(speed > 0)) return nullptr;
    if ((channels != 1 && channels != 2) || rate <= 0 || rate > std::numeric_limits<int32_t>::max() / 2) return nullptr;
    if (!wavesample::SupportedBits(bits)) return nullptr;

    auto* p = new zemcut::tagPitchPara();
    p->oversampling = 2;
    p->channels = channels;
    p->workRate = 2 * rate;
    p->bits = bits;
    p->pitch = pitch;
    int32_t exponent = PitchExponent(rate, speed);
    if (speed > 0.5) {
        p->exponent = exponent;
        p->fftSize = 1 << exponent;
        for (double*& w : p->work) w = NewDoubles(p->fftSize);
    } else {
        exponent += 1;
        if (speed <= 0.25) exponent += 1;
        if (speed <= 0.125) exponent += 1;
        p->exponent = exponent;
        p->fftSize = 1 << exponent;
        p->ex = SetPitchEx(channels, p->workRate, bits, pitch, exponent);
        if (!p->ex) {
            delete p;
            return nullptr;
        }
    }
    p->up = SetConvert(channels, rate, bits, channels, 2 * rate, bits);
    p->down = SetConvert(channels, 2 * rate, bits, channels, rate, bits);
    // Designed for the PCM's own rate, with its cut-off at half that rate,
    // and run on the doubled-rate signal.
    p->filter = SetFilter(channels, rate, bits, rate / 2, -1.0, 20);
    return p;
}

tagPitchParaEx* CEditWave::SetPitchEx(int32_t channels, int32_t workRate, int32_t bits, double pitch, int32_t exponent)
{
    auto* ex = new tagPitchParaEx();
    ex->channels = channels;
    ex->workRate = workRate;
    ex->bits = bits;
    ex->pitch = pitch;
    ex->exponent = exponent;
    const int32_t N = 1 << exponent;
    ex->fftSize = N;
    // Every sample enters the history centred, so silence is 0 at every
    // depth (8-bit included: 128 here would be a step of half the range).
    for (int32_t*& h : ex->history) h = new int32_t[static_cast<size_t>(2 * N)]();
    ex->inputHop = new int32_t[static_cast<size_t>(N)]();  // a hop of each channel
    ex->outputHop = NewDoubles(N / 2);
    ex->secondOutput = NewDoubles(N / 2);
    for (double** a : {&ex->frameARe, &ex->frameAIm, &ex->frameBRe, &ex->frameBIm, &ex->accARe, &ex->accAIm,
                       &ex->accBRe, &ex->accBIm})
        *a = NewDoubles(N);
    for (auto& slots : ex->frameResult)
        for (double*& r : slots) r = NewDoubles(N);
    ex->window = NewDoubles(N);
    ex->halfWindow = NewDoubles(N / 2);
    const double step = m_PI / N;
    for (int32_t k = 0; k < N; ++k) ex->window[k] = std::sin(step * k);
    for (int32_t j = 0; j < N / 2; ++j) ex->halfWindow[j] = std::sin(m_PI * j / (N / 2));
    for (int i = 0; i < 2; ++i) {
        ex->queue[i] = new CQue;
        ex->done[i] = CreateEvent1(nullptr, 0, 0, nullptr);
    }
    m_FFTThreadStopReq = 0;
    int started = 0;
    if (ex->done[0] && ex->done[1]) {
        for (; started < 2; ++started) {
            auto* start = new FFTThreadStart{this, started, ex};
            if (!AfxBeginThread(FFTThreadFunc, start)) {
                delete start;
                break;
            }
        }
    }
    if (started == 2) return ex;
    // A worker that did not start: end the one that did, free the rest.
    if (started == 1) {
        m_FFTThreadStopReq = 1;
        ex->queue[0]->SetContent(nullptr);
        while (m_FFTThreadStopReq.load() != 0) Sleep(10);
    }
    ex->queue[0]->ResetContent();
    ex->queue[1]->ResetContent();
    DelPitchEx(ex);
    return nullptr;
}

void* CEditWave::FFTThreadFunc(void* arg)
{
    auto* start = static_cast<FFTThreadStart*>(arg);
    CEditWave* wave = start->wave;
    tagPitchParaEx* ex = start->ex;
    const int32_t index = start->index;
    delete start;
    CQue* queue = ex->queue[index];
    HANDLE done = ex->done[index];
    const int32_t N = ex->fftSize;
    const double* window = ex->window;
    for (;;) {
        auto* job = static_cast<tagFFTJob*>(queue->GetContent(INFINITE));
        if (!job) break;
        if (job->window == 1)
            for (int32_t k = 0; k < N; ++k) job->re[k] *= window[k];
        wave->fftWork(job->re, job->im, ex->exponent, job->direction);
        if (job->window == 2)
            for (int32_t k = 0; k < N; ++k) job->re[k] *= window[k];
        SetEvent(done);
    }
    // Nothing of the record is touched after this: DelPitch frees it once it
    // sees the flag clear.
    wave->m_FFTThreadStopReq = 0;
    return nullptr;
}

void CEditWave::fftPair(tagPitchParaEx* ex, double* aRe, double* aIm, double* bRe, double* bIm, int32_t direction,
                        int32_t window)
{
    const int workers = bRe ? 2 : 1;
    for (int i = 0; i < workers; ++i) ResetEvent(ex->done[i]);
    // The workers only read the tables: build them before they start.
    MakeSinBuf(ex->exponent);
    tagFFTJob jobs[2] = {{aRe, aIm, direction, window}, {bRe, bIm, direction, window}};
    for (int i = 0; i < workers; ++i) ex->queue[i]->SetContent(&jobs[i]);
    for (int i = 0; i < workers; ++i) WaitForSingleObject(ex->done[i], INFINITE);
}

void CEditWave::ShiftFrame(tagPitchParaEx* ex, const double* re, const double* im, double* accRe, double* accIm)
{
    const int32_t N = ex->fftSize;
    const size_t bytes = sizeof(double) * static_cast<size_t>(N);
    memset(accRe, 0, bytes);
    memset(accIm, 0, bytes);
    for (int32_t k = 1; k < N / 2; ++k) {
        const int64_t t = TargetBin(k, ex->pitch);
        // Bin 0 has no mirror inside the frame (N - 0 is past its end).
        if (t < 1 || t >= N / 2) continue;
        for (const int64_t pos : {t, N - t}) {
            accRe[pos] += re[k];
            accIm[pos] += im[k];
        }
    }
}

void CEditWave::PitchExFrame(tagPitchParaEx* ex, int32_t* const* hops, double* const* outs, int32_t mode)
{
    const int32_t N = ex->fftSize;
    const int32_t half = N / 2;
    const int32_t hop = mode == 1 ? N / 4 : N / 2;
    const int32_t ch = ex->channels;
    int32_t o = 0;
    if (mode == 1) o = ex->pitch <= 3.0 ? half : static_cast<int32_t>(half - half / ex->pitch);

    // The newest frame, history[N .. 2N), of each channel after the hop.
    double* re[2] = {ex->frameARe, ex->frameBRe};
    double* im[2] = {ex->frameAIm, ex->frameBIm};
    double* accRe[2] = {ex->accARe, ex->accBRe};
    double* accIm[2] = {ex->accAIm, ex->accBIm};
    for (int32_t c = 0; c < ch; ++c) {
        int32_t* h = ex->history[c];
        memmove(h, h + hop, sizeof(int32_t) * static_cast<size_t>(2 * N - hop));
        memcpy(h + 2 * N - hop, hops[c], sizeof(int32_t) * static_cast<size_t>(hop));
        for (int32_t i = 0; i < N; ++i) re[c][i] = h[N + i];
        memset(im[c], 0, sizeof(double) * static_cast<size_t>(N));
    }
    const bool stereo = ch == 2;
    fftPair(ex, re[0], im[0], stereo ? re[1] : nullptr, im[1], -1, mode == 1 ? 1 : 0);
    for (int32_t c = 0; c < ch; ++c) ShiftFrame(ex, re[c], im[c], accRe[c], accIm[c]);
    fftPair(ex, accRe[0], accIm[0], stereo ? accRe[1] : nullptr, accIm[1], +1, mode == 1 ? 0 : 2);

    for (int32_t c = 0; c < ch; ++c) {
        double** slot = ex->frameResult[c];
        double* out = outs[c];
        if (mode == 0) {
            // Slots {A, B}: this step's A is the last step's B.
            std::swap(slot[0], slot[1]);
            memcpy(slot[1], accRe[c], sizeof(double) * static_cast<size_t>(N));
            const double* A = slot[0];
            const double* B = slot[1];
            for (int32_t j = 0; j < half; ++j) out[j] = (A[o + j] + B[j]) / N;
            continue;
        }
        // Slots {A, A', B', B}: the history moved by N/4, so this step's A
        // is the last B', A' the last A, B' the last B; B is new.
        double* freed = slot[1];
        slot[1] = slot[0];
        slot[0] = slot[2];
        slot[2] = slot[3];
        slot[3] = freed;
        memcpy(slot[3], accRe[c], sizeof(double) * static_cast<size_t>(N));
        const double* A = slot[0];
        const double* Ap = slot[1];
        const double* Bp = slot[2];
        const double* B = slot[3];
        const double* w = ex->halfWindow;
        for (int32_t j = 0; j < half; ++j) {
            out[j] = (A[o + j] + B[j]) / N;
            if (o != 0) out[j] *= w[j];
        }
        for (int32_t j = 0; j < N / 4; ++j) {
            double second = (Ap[o + N / 4 + j] + Bp[N / 4 + j]) / N;
            if (o != 0) second *= w[N / 4 + j];
            out[j] += second;
        }
    }
}

void CEditWave::PitchEx(tagPitchParaEx* ex, const uint8_t* in, uint8_t* out, int64_t frames)
{
    const int32_t mode = ex->pitch >= 2.0 ? 1 : 0;
    const int32_t N = ex->fftSize;
    const int32_t hop = mode == 1 ? N / 4 : N / 2;
    const int32_t ch = ex->channels;
    const int bits = ex->bits;
    int32_t* hops[2] = {ex->inputHop, ex->inputHop + N / 2};
    double* outs[2] = {ex->outputHop, ex->secondOutput};
    for (int64_t pos = 0; pos < frames; pos += hop) {
        for (int32_t c = 0; c < ch; ++c)
            for (int32_t j = 0; j < hop; ++j)
                hops[c][j] = pos + j < frames ? wavesample::Load(in, bits, (pos + j) * ch + c) : 0;
        PitchExFrame(ex, hops, outs, mode);
        for (int32_t c = 0; c < ch; ++c)
            for (int32_t j = 0; j < hop && pos + j < frames; ++j)
                wavesample::StoreLimited(out, bits, (pos + j) * ch + c, outs[c][j]);
    }
}

void CEditWave::PitchSimple(zemcut::tagPitchPara* p, const uint8_t* in, uint8_t* out, int64_t frames)
{
    const int32_t N = p->fftSize;
    const int32_t ch = p->channels;
    const int bits = p->bits;
    double* re = p->work[0];
    double* im = p->work[1];
    double* accRe = p->work[2];
    double* accIm = p->work[3];
    const size_t arrayBytes = sizeof(double) * static_cast<size_t>(N);
    const double scale = 2.0 / N;
    for (int64_t f0 = 0; f0 < frames; f0 += N) {
        for (int32_t c = 0; c < ch; ++c) {
            SetProgress(static_cast<int32_t>(std::min<int64_t>(frames, INT32_MAX)), static_cast<int32_t>(f0));
            for (int32_t i = 0; i < N; ++i)
                re[i] = f0 + i < frames ? wavesample::Load(in, bits, (f0 + i) * ch + c) : 0.0;
            memset(im, 0, arrayBytes);
            fft(re, im, p->exponent, -1);
            memset(accRe, 0, arrayBytes);
            memset(accIm, 0, arrayBytes);
            for (int32_t k = 1; k < N / 2; ++k) {
                const int64_t t = TargetBin(k, p->pitch);
                if (t >= N / 2) continue;
                accRe[t] += re[k];
                accIm[t] += im[k];
            }
            accRe[0] = accIm[0] = 0;
            accRe[N / 2] = accIm[N / 2] = 0;
            fft(accRe, accIm, p->exponent, +1);
            for (int32_t i = 0; i < N && f0 + i < frames; ++i)
                wavesample::StoreLimited(out, bits, (f0 + i) * ch + c, accRe[i] * scale);
        }
    }
}

int32_t CEditWave::Pitch(zemcut::tagPitchPara* p, void* inV, void* outV, int32_t bytes)
{
    if (!p || !inV || !outV || bytes <= 0) return 0;
    const int32_t frameBytes = p->channels * (p->bits / 8);
    const int64_t frames = bytes / frameBytes;
    // Room for what the converters can give beyond the exact doubling and
    // halving: their fractional position yields a frame or two more.
    const size_t upCap = static_cast<size_t>((2 * frames + 4) * frameBytes);
    const size_t downCap = static_cast<size_t>((frames + 4) * frameBytes);
    for (int i = 0; i < 3; ++i)
        if (m_PitchScratch[i].size() < upCap) m_PitchScratch[i].resize(upCap);
    if (m_PitchScratch[3].size() < downCap) m_PitchScratch[3].resize(downCap);
    uint8_t* up = m_PitchScratch[0].data();
    uint8_t* shifted = m_PitchScratch[1].data();
    uint8_t* filtered = m_PitchScratch[2].data();
    uint8_t* down = m_PitchScratch[3].data();

    int32_t downBytes = 0;
    if (frames > 0) {
        const int32_t upBytes = Convert(p->up, inV, up, static_cast<int32_t>(frames * frameBytes));
        const int64_t upFrames = upBytes / frameBytes;
        if (p->ex)
            PitchEx(p->ex, up, shifted, upFrames);
        else
            PitchSimple(p, up, shifted, upFrames);
        Filter(p->filter, shifted, filtered, upBytes);
        if (upBytes > 0) downBytes = Convert(p->down, filtered, down, upBytes);
    }
    // Exactly `bytes` out: the down converter's carried position can give a
    // frame more (dropped) or less (the last one repeated).
    auto* out = static_cast<uint8_t*>(outV);
    const int32_t copied = std::min(downBytes - downBytes % frameBytes, bytes - bytes % frameBytes);
    memcpy(out, down, static_cast<size_t>(copied));
    int32_t pos = copied;
    if (copied >= frameBytes) {
        for (; pos + frameBytes <= bytes; pos += frameBytes) memcpy(out + pos, out + copied - frameBytes, frameBytes);
    }
    memset(out + pos, p->bits == 8 ? 128 : 0, static_cast<size_t>(bytes - pos));
    return bytes;
}

void CEditWave::DelPitchEx(tagPitchParaEx* ex)
{
    delete[] ex->history[0];
    delete[] ex->history[1];
    delete[] ex->inputHop;
    delete[] ex->outputHop;
    delete[] ex->secondOutput;
    for (double* a :
         {ex->frameARe, ex->frameAIm, ex->frameBRe, ex->frameBIm, ex->accARe, ex->accAIm, ex->accBRe, ex->accBIm})
        delete[] a;
    for (auto& slots : ex->frameResult)
        for (double* r : slots) delete[] r;
    delete[] ex->window;
    delete[] ex->halfWindow;
    for (int i = 0; i < 2; ++i) {
        CloseHandle(ex->done[i]);
        delete ex->queue[i];
    }
    delete ex;
}

void CEditWave::DelPitch(zemcut::tagPitchPara* p)
{
    if (!p) return;
    DelConvert(p->up);
    DelConvert(p->down);
    DelFilter(p->filter);
    if (p->ex) {
        // One worker at a time: the flag is the handshake of both.
        for (int i = 0; i < 2; ++i) {
            m_FFTThreadStopReq = 1;
            p->ex->queue[i]->SetContent(nullptr);
            while (m_FFTThreadStopReq.load() != 0) Sleep(10);
        }
        DelPitchEx(p->ex);
    } else {
        for (double* w : p->work) delete[] w;
    }
    delete p;
}
