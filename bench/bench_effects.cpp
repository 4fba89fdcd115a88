// Real-time factors (audio seconds / wall seconds) of the sound effects at
// 44.1 kHz stereo 16-bit, each beside sox doing the nearest operation on the
// same signal in the same run. Never a test: figures only.
//
//   bench_effects [seconds of audio, default 60]

#include "SoundTestUtil.h"
#include "Wave.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 44100;
constexpr int kBlockFrames = 4096;  // a player's sound block

// Wall time since t0. The effects run in this process and sox as a separate tool, so one wall
// clock can time both.
double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Best of two runs, in seconds.
double Best(const std::function<void()>& run)
{
    // Larger than any real run time, so the first run replaces it. The lower time counts because
    // other work on the machine only adds to a run: 0.52 s and 0.47 s give 0.47.
    double best = 1e300;
    for (int k = 0; k < 2; ++k) {
        const auto t0 = Clock::now();
        run();
        best = std::min(best, Seconds(t0));
    }
    return best;
}

// A stereo mix with a centred voice-like part and sides that differ.
std::vector<int16_t> Music(int64_t frames)
{
    // Two samples per frame, left then right. The parts add up to at most 5000 + 3000 + 1000 =
    // 9000, so the casts to int16_t cannot overflow.
    std::vector<int16_t> s(static_cast<size_t>(frames * 2));
    // State of a xorshift generator. It must not be zero, since zero would stay zero, and the
    // fixed start gives the same signal on each run.
    uint32_t x = 12345;
    for (int64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // A 220 Hz tone whose phase swings by 2 radians five times a second, which moves the pitch
        // by about 10 Hz either way.
        const double voice = 5000 * std::sin(2 * M_PI * 220 * t + 2 * std::sin(2 * M_PI * 5 * t));
        const double noise = static_cast<double>(x % 2001) - 1000;
        s[static_cast<size_t>(2 * i)] = static_cast<int16_t>(voice + 3000 * std::sin(2 * M_PI * 660 * t) + noise);
        // The voice is the same as on the left, the tone differs and the noise has the opposite
        // sign. Left minus right therefore cancels the voice and leaves the two tones and twice
        // the noise.
        s[static_cast<size_t>(2 * i + 1)] = static_cast<int16_t>(voice + 3000 * std::sin(2 * M_PI * 990 * t) - noise);
    }
    return s;
}

// Runs `run(in, out, bytes)` over the signal in player-sized blocks.
void Blocks(std::vector<int16_t>& sig, std::vector<int16_t>& out, const std::function<void(void*, void*, int32_t)>& run,
            int outPerIn = 1)
{
    // Counted in samples, not frames: 4096 stereo frames are 8192 samples.
    const size_t block = kBlockFrames * 2;
    for (size_t pos = 0; pos < sig.size(); pos += block) {
        const size_t n = std::min(block, sig.size() - pos);
        // The length is passed in bytes, two per sample. A full block is 16384 bytes; the last one
        // may be shorter: 60 s are 2,646,000 frames, which end in a block of 4080 frames or 16320
        // bytes.
        run(sig.data() + pos, out.data() + pos * static_cast<size_t>(outPerIn), static_cast<int32_t>(n * 2));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Text that is no number makes atoi return 0, which is raised to 1 second.
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 60;
    const int64_t frames = int64_t{seconds} * kRate;
    std::vector<int16_t> sig = Music(frames);
    std::vector<int16_t> out(sig.size() * 2);
    const double audio = static_cast<double>(seconds);

    soundtest::TempDir dir;
    const std::string in = dir.Path("in.wav"), res = dir.Path("out.wav");
    {
        CWave w;
        w.SetFormat(2, kRate, 16);
        if (w.Open(const_cast<char*>(in.c_str()), 1) == 0) {
            w.Write(reinterpret_cast<uint8_t*>(sig.data()), static_cast<int32_t>(sig.size() * 2));
            w.Close();
        }
    }
    const std::string sox = soundtest::FindTool("sox");
    auto soxRun = [&](std::vector<std::string> effect) {
        // Without sox the time is -1, which row() shows as "n/a"; the effects are still measured.
        if (sox.empty()) return -1.0;
        std::vector<std::string> a = {sox, "-D", "-V0", in, res};
        // The effect and its arguments go last, because sox expects them after the output file.
        a.insert(a.end(), effect.begin(), effect.end());
        return Best([&] { soundtest::RunTool(a); });
    };
    auto row = [&](const char* ours, double t, const char* soxName, double soxT) {
        // Factors are audio time over run time. With 60 s of audio, t = 0.5 gives 120x and soxT =
        // 1.5 gives 40x, so the ratio is 3.00; above 1 the effect here is the faster one.
        const double rtf = audio / t;
        if (soxT > 0)
            std::printf("%-36s %9.1fx   %-34s %9.1fx   ratio %.2f\n", ours, rtf, soxName, audio / soxT,
                        rtf / (audio / soxT));
        else
            std::printf("%-36s %9.1fx   %-34s %10s\n", ours, rtf, soxName, "n/a");
    };
    std::printf("sound effects on %d s of 44.1 kHz 16-bit stereo, blocks of %d frames (real-time factor = audio "
                "seconds / wall seconds, best of 2; sox times include its start-up and file I/O)\n",
                seconds, kBlockFrames);

    CWave w;
    {
        const double bands[10] = {32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
        const double gains[10] = {6, 4, 2, 0, -2, -4, -2, 0, 3, 6};
        // Setting up the bands and deleting the parameters are inside the timed body, so each of
        // the two runs starts from a new set.
        const double t = Best([&] {
            tagEqualizerPara* p = w.SetEqualizer(2, kRate, 16, 0.0);
            w.ChangeEqualizer(p, 0.0);
            for (int b = 0; b < 10; ++b) w.AddEqualizerGain(p, bands[b], 0.3, gains[b]);
            w.FinishEqualizerGain(p);
            Blocks(sig, out, [&](void* a, void* o, int32_t n) { w.Equalizer(p, a, o, n); });
            w.DelEqualizer(p);
        });
        // One sox equalizer per band, chained in a single command with the same centres and gains.
        // All values are whole numbers, so the casts to int lose nothing.
        std::vector<std::string> eq;
        for (int b = 0; b < 10; ++b)
            eq.insert(eq.end(), {"equalizer", std::to_string(static_cast<int>(bands[b])), "1.4o",
                                 std::to_string(static_cast<int>(gains[b]))});
        row("Equalizer, 10 bands", t, "10 x equalizer (1.4 octaves)", soxRun(eq));
    }
    {
        const double t = Best([&] {
            tagEffectSet set{};
            set.delay = 20;
            set.extraDelay = 5;
            set.feedback = 20;
            set.mix = 50;
            set.waveform[0] = 0;
            set.depth[0] = 4;
            set.rate[0] = 0.5;
            set.waveform[1] = 1;
            set.depth[1] = 2;
            set.rate[1] = 3;
            tagEffectPara* p = w.SetEffect(2, kRate, 16, &set);
            Blocks(sig, out, [&](void* a, void* o, int32_t n) { w.Effect(p, a, o, n); });
            w.DelEffect(p);
        });
        row("Effect, two oscillators", t, "chorus 0.7 0.9 55 0.4 0.25 2 -t",
            soxRun({"chorus", "0.7", "0.9", "55", "0.4", "0.25", "2", "-t"}));
        // A second sox figure for the same effect, printed on a line of its own without a ratio.
        const double flanger = soxRun({"flanger"});
        if (flanger > 0) std::printf("%-36s %10s   %-34s %9.1fx\n", "", "", "flanger (defaults)", audio / flanger);
    }
    {
        const double t = Best([&] {
            tagVocalcut* p = w.SetVocalcut(2, kRate, 16, 0, 10, 0.1, 100, 8000, 0, 100, 0);
            // One call takes the complete signal, where the other effects get it block by block.
            w.Vocalcut(p, sig.data(), out.data(), static_cast<int32_t>(sig.size() * 2));
            w.DelVocalcut(p);
        });
        row("Vocal cut, whole recording", t, "oops (L-R to both channels)", soxRun({"oops"}));
    }
    {
        const double t = Best([&] {
            tagStereoPara* p = w.SetStereo(2, kRate, 16);
            Blocks(sig, out, [&](void* a, void* o, int32_t n) { w.Stereo(p, a, o, n); });
            w.DelStereo(p);
        });
        row("Virtual stereo", t, "remix 1v0.5,2v-0.5 ...", soxRun({"remix", "1v0.5,2v-0.5", "1v-0.5,2v0.5"}));
    }
    {
        const double t = Best([&] {
            tagVolumePara* p = w.SetVolume(2, kRate, 16, 70, 90);
            Blocks(sig, out, [&](void* a, void* o, int32_t n) { w.Volume(p, a, o, n); });
            w.DelVolume(p);
        });
        row("Volume", t, "vol 0.8", soxRun({"vol", "0.8"}));
    }
    return 0;
}
