#pragma once
// CEditWave: the editor's CWave. Every CWave of the editor is one of these,
// so the exports, the audio change tool and the playback share its pitch
// shifter, which differs from the one of the other programs: the sound is
// shifted at twice its rate (resampled up, shifted, filtered, resampled
// down), the target bin is rounded half up, and strong slow-downs use an
// overlapping engine whose FFTs run in pairs on two worker threads.
//
// Threads: one pitch record at a time per object once it has workers (their
// stop handshake is the object's m_FFTThreadStopReq). SetPitch, Pitch and
// DelPitch of one record run on one caller thread.

#include <atomic>
#include <cstdint>
#include <vector>

#include "Wave.h"
#include "winport.h"

class CQue;

namespace zemcut {

struct tagPitchParaEx;

// The editor's pitch record (SetPitch/Pitch/DelPitch of CEditWave).
struct tagPitchPara {
    int32_t oversampling;  // always 2
    int32_t channels;
    int32_t workRate;  // twice the sample rate
    int32_t bits;      // 8, 16, 24 or 32
    double pitch;      // 2.0 = one octave up
    int32_t fftSize;   // N = 2^exponent (simple engine)
    int32_t exponent;
    double* work[4];        // simple engine: real and imaginary input, real and imaginary accumulator
    tagPitchParaEx* ex;     // overlapping engine, else null
    tagConvertPara* up;     // channels, rate -> channels, 2 x rate
    tagConvertPara* down;   // and back
    tagFilterPara* filter;  // low-pass at half the PCM rate, run at the doubled rate
};

// The overlapping engine's state.
struct tagPitchParaEx {
    int32_t channels;
    int32_t workRate;
    int32_t bits;
    double pitch;
    int32_t fftSize;  // N
    int32_t exponent;
    int32_t* history[2];   // per channel the last 2N input samples, centred (8-bit as u - 128)
    int32_t* inputHop;     // N/2 per channel
    double* outputHop;     // N/2 (channel 0)
    double* secondOutput;  // N/2 (channel 1)
    double* frameARe;
    double* frameAIm;
    double* frameBRe;
    double* frameBIm;
    double* accARe;
    double* accAIm;
    double* accBRe;
    double* accBIm;
    CQue* queue[2];  // jobs of worker 0 and 1
    HANDLE done[2];  // set by a worker after each job
    // Each frame of a step but the newest was a frame of an earlier step
    // (the history moves by one hop), and what a frame becomes (windowed,
    // shifted and transformed back) depends on the frame alone: per
    // channel the results of the last step's frames are kept and only the
    // newest frame is transformed, the two channels' on the two workers.
    // Slots: mode 0 {A, B}; mode 1 {A, A', B', B}.
    double* frameResult[2][4];
    double* window;      // sin(pi k / N), N values
    double* halfWindow;  // sin(pi j / (N/2)), N/2 values
};

// One transform handed to a worker; lives on the caller's stack.
struct tagFFTJob {
    double* re;
    double* im;
    int32_t direction;  // -1 forward, +1 inverse
    int32_t window;     // 0 none, 1 sine window before the transform, 2 after it
};

}  // namespace zemcut

class CEditWave : public CWave {
public:
    CEditWave() = default;
    ~CEditWave() override = default;

    // Set while DelPitch ends a worker; the worker clears it as it ends.
    std::atomic<uint32_t> m_FFTThreadStopReq{0};

    // Null (no pitch processing) for a pitch or speed that is not finite and
    // above 0, channels other than 1 and 2, a rate not above 0 (or too large
    // to double), bits other than 8, 16, 24 and 32, or when a worker thread
    // cannot be started. speed > 0.5 picks the simple engine, else the
    // overlapping one with a larger FFT and two worker threads.
    zemcut::tagPitchPara* SetPitch(int32_t channels, int32_t rate, int32_t bits, double pitch, double speed);
    // One block of interleaved PCM; writes exactly `bytes` bytes into out and
    // returns `bytes` (0 for a null record or buffer). in and out must not
    // overlap.
    int32_t Pitch(zemcut::tagPitchPara* para, void* in, void* out, int32_t bytes);
    // Ends the workers (returns once both have) and frees the record.
    void DelPitch(zemcut::tagPitchPara* para);

    // Worker body; `arg` is its start record, which the worker frees.
    static void* FFTThreadFunc(void* arg);

private:
    zemcut::tagPitchParaEx* SetPitchEx(int32_t channels, int32_t workRate, int32_t bits, double pitch,
                                       int32_t exponent);
    void DelPitchEx(zemcut::tagPitchParaEx* ex);
    void PitchSimple(zemcut::tagPitchPara* para, const uint8_t* in, uint8_t* out, int64_t frames);
    void PitchEx(zemcut::tagPitchParaEx* ex, const uint8_t* in, uint8_t* out, int64_t frames);
    // One hop of every channel: the input hops are in `hops` (channel c at
    // c x N/2), the output hops come back in the output hop and the second
    // output (channel 1).
    void PitchExFrame(zemcut::tagPitchParaEx* ex, int32_t* const* hops, double* const* outs, int32_t mode);
    // The bins of a frame moved to k x pitch (and their mirrors) in acc.
    void ShiftFrame(zemcut::tagPitchParaEx* ex, const double* re, const double* im, double* accRe, double* accIm);
    // Transforms (re, im) of channel 0 on worker 0 and, when bRe is not
    // null, (bRe, bIm) of channel 1 on worker 1 at the same time.
    void fftPair(zemcut::tagPitchParaEx* ex, double* aRe, double* aIm, double* bRe, double* bIm, int32_t direction,
                 int32_t window);
    void fftWork(double* re, double* im, int32_t k, int32_t sign) const { fftWithTables(re, im, k, sign); }

    std::vector<uint8_t> m_PitchScratch[4];
};
