#pragma once
// CPitchShift: the pitch shifter of every program. It changes the pitch of
// a PCM stream by a ratio and keeps its length, so that a speed change by
// resampling followed by the inverse ratio (or the other way round) keeps
// the pitch exactly.
//
// Method: overlapping grains of the input read at `ratio` samples per
// output sample (band-limited interpolation), cross-faded with Hann
// windows at half overlap (the weights sum to 1). Each grain starts where
// its input best matches the input just before the point where the grain
// before it goes on (normalised cross-correlation over the channels' sum,
// refined between samples), near the position that keeps the output at a
// constant delay behind the input. Within a grain every frequency is
// multiplied by exactly `ratio`, and the joins keep the phase, so a tone
// comes out at ratio x its frequency to a small fraction of a cent.
//
// Output sample t depends on input samples before t only: the output does
// not depend on how the stream is cut into blocks, and LatencyFrames() is
// the delay of the sound behind the input (12 to 20 ms for ratios from 0.25
// to 1.5). A ratio of exactly 1 copies the input.
//
// Threads: one object per stream, used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <vector>

class CPitchShift {
public:
    // Valid() is false for channels outside 1..8, a rate not above 0 or a
    // ratio that is not a finite number above 0.
    CPitchShift(int32_t channels, int32_t rate, double ratio);

    bool Valid() const { return m_Valid; }
    double Ratio() const { return m_Ratio; }
    int32_t Channels() const { return m_Channels; }
    // The sound's nominal delay behind the input, in frames (0 at ratio 1):
    // where it lies at a moment varies by the range of starts tried (8 ms,
    // times the ratio above 1) around it.
    int32_t LatencyFrames() const;

    // `frames` interleaved frames of signed samples (any scale) into out,
    // which must not overlap in.
    void Process(const double* in, double* out, int64_t frames);
    // The same on packed PCM of 8 (unsigned), 16, 24 or 32 bits: results
    // are limited to the symmetric range of the depth and truncated.
    // Nothing is written for another depth. out may be in itself, but must
    // not overlap it otherwise.
    void ProcessPcm(const uint8_t* in, uint8_t* out, int64_t frames, int bits);
    // Whether ProcessPcm takes packed samples of `bits` bits (8, 16, 24, 32).
    static bool PcmBitsSupported(int bits);

private:
    // Input sample `abs` (absolute index) of the channels' sum or a channel.
    double& At(std::vector<double>& buf, int64_t abs) { return buf[static_cast<size_t>(abs - m_Base)]; }
    void Append(const double* in, int64_t frames);
    void Trim();
    // Where the grain starting at output m_NextGrain reads its first sample.
    double NextGrainStart();
    // The interpolation weights for reading at `pos` (2K values) into *w,
    // and the index of the first sample they apply to.
    int64_t Weights(double pos, const double** w) const;

    bool m_Valid = false;
    int32_t m_Channels = 0;
    double m_Ratio = 1.0;
    int32_t m_Hop = 0;             // H: output samples between grain starts; grains are 2H long
    int32_t m_Search = 0;          // S: half the range of start positions tried
    int32_t m_Match = 0;           // C: input samples compared at each join
    int32_t m_Half = 0;            // K: taps on each side of the interpolator
    int32_t m_Delay = 0;           // the centre of the start positions lies this far behind the output
    int32_t m_Phases = 0;          // rows of the kernel table
    std::vector<double> m_Kernel;  // (phases + 1) x 2K, each row summing to 1
    std::vector<double> m_Window;  // 2H values sin^2(pi j / 2H)

    std::vector<std::vector<double>> m_Hist;  // per channel, from absolute index m_Base
    std::vector<double> m_Sum;                // the channels' sum, same indexes
    int64_t m_Base = 0;
    int64_t m_In = 0;   // input frames taken
    int64_t m_Out = 0;  // output frames made
    int64_t m_NextGrain = 0;
    double m_Cur = 0.0;                     // read position of the current grain at its start
    double m_Prev = 0.0;                    // of the grain before it
    std::vector<double> m_PcmIn, m_PcmOut;  // ProcessPcm's samples as doubles
};
