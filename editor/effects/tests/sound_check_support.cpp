/*
 * Makes 16-bit test tones, measures recorded sound, and runs a single test again in a process of
 * its own. Sound travels as raw bytes of interleaved samples: they are split into one channel of
 * doubles, which the level and pitch measurements take. For a separate process, the running
 * executable is started again with a filter for one test and a marker variable in its environment.
 * The test asks for that marker to know which side it is on, and the parent gets the child's exit
 * code.
 */
#include "SoundCheck.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Wave.h"

extern char** environ;

namespace soundcheck {

// `amp` needs one entry per channel, each within the int16 range. All channels share one phase.
Bytes Tone16(int channels, int64_t frames, double hz, int rate, const std::vector<double>& amp)
{
    Bytes b(static_cast<size_t>(frames * channels * 2));
    for (int64_t i = 0; i < frames; ++i) {
        const double s = std::sin(2 * M_PI * hz * static_cast<double>(i) / rate);
        for (int c = 0; c < channels; ++c) {
            const auto v = static_cast<int16_t>(std::lround(amp[static_cast<size_t>(c)] * s));
            memcpy(&b[static_cast<size_t>((i * channels + c) * 2)], &v, 2);
        }
    }
    return b;
}

std::vector<int16_t> Samples16(const Bytes& b)
{
    std::vector<int16_t> s(b.size() / 2);
    memcpy(s.data(), b.data(), s.size() * 2);
    return s;
}

// A negative count, or one past the end, means up to the last frame: of 100 frames, first 90 and
// count 20 give 10.
std::vector<double> Channel16(const Bytes& b, int channels, int c, int64_t first, int64_t count)
{
    const std::vector<int16_t> s = Samples16(b);
    const int64_t frames = static_cast<int64_t>(s.size()) / channels;
    if (count < 0 || first + count > frames) count = frames - first;
    std::vector<double> x;
    for (int64_t i = first; i < first + count; ++i) x.push_back(s[static_cast<size_t>(i * channels + c)]);
    return x;
}

double Rms(const std::vector<double>& x)
{
    double sum = 0;
    for (double v : x) sum += v * v;
    return x.empty() ? 0 : std::sqrt(sum / static_cast<double>(x.size()));
}

// Uses the largest power of two that fits, up to 65536 samples; x must hold at least 2. The answer
// is a multiple of rate / n.
double PeakHz(const std::vector<double>& x, int rate)
{
    int k = 1;
    while (k < 16 && (size_t{1} << (k + 1)) <= x.size()) ++k;
    const size_t n = size_t{1} << k;
    std::vector<double> re(n), im(n, 0.0);
    for (size_t i = 0; i < n; ++i) re[i] = x[i] * (0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / n));
    CWave wave;
    wave.fft(re.data(), im.data(), k, -1);
    size_t best = 1;
    // Bin 0 is the constant part, and the upper half mirrors the lower for real input.
    for (size_t i = 1; i < n / 2; ++i)
        if (std::hypot(re[i], im[i]) > std::hypot(re[best], im[best])) best = i;
    return static_cast<double>(best) * rate / static_cast<double>(n);
}

bool InChild()
{
    const char* v = getenv("ZEM_SOUND_CHILD");
    return v && strcmp(v, "1") == 0;
}

int RunThisTestInChild(const std::string& test, const std::vector<std::string>& env)
{
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // These two are not inherited: the child sees an SDL_AUDIODRIVER only if `env` names one.
        bool replaced = name == "ZEM_SOUND_CHILD" || name == "SDL_AUDIODRIVER";
        for (const std::string& extra : env) replaced = replaced || extra.substr(0, extra.find('=')) == name;
        if (!replaced) vars.push_back(entry);
    }
    vars.insert(vars.end(), env.begin(), env.end());
    vars.emplace_back("ZEM_SOUND_CHILD=1");
    // The pointers lead into the strings of `vars`, which must not change from here on.
    std::vector<char*> envp;
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=" + test;
    std::vector<char*> argv{self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    // A child ended by a signal gives -1, so a crash differs from any exit code.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace soundcheck
