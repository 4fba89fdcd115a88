#pragma once
// Helpers of the sound output and pitch shifter tests: tones, the spectrum
// peak of a channel, and running one test of this binary in a child process
// with its own environment (the audio driver is chosen once per process).

#include <cstdint>
#include <string>
#include <vector>

namespace soundcheck {

using Bytes = std::vector<uint8_t>;

// 16-bit interleaved frames; channel c of frame i = amp[c] x sin(2 pi hz i / rate), rounded.
Bytes Tone16(int channels, int64_t frames, double hz, int rate, const std::vector<double>& amp);
std::vector<int16_t> Samples16(const Bytes& b);

// Frequency of the largest spectrum bin of one channel over `frames`
// samples from `first` (a power-of-two FFT of up to 65,536 points, Hann
// window): resolution rate / points.
double PeakHz(const std::vector<double>& x, int rate);
std::vector<double> Channel16(const Bytes& b, int channels, int c, int64_t first = 0, int64_t count = -1);
double Rms(const std::vector<double>& x);

// Runs this test binary with --gtest_filter=`test` and the environment plus
// `env` ("NAME=VALUE" each) and ZEM_SOUND_CHILD=1; returns its exit status
// (-1 when it could not run or did not end normally).
int RunThisTestInChild(const std::string& test, const std::vector<std::string>& env);
// True inside such a child.
bool InChild();

}  // namespace soundcheck
