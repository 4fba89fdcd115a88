// Real-time factors of the sound processors at 48 kHz stereo 16-bit and the
// ZE-ADPCM codec's MB/s, each beside sox doing the nearest operation on the
// same signal in the same run. Never a test: figures only.
//
//   bench_sound [seconds of audio, default 30]

#include "Adpcm.h"
#include "Wave.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Times the sound processors and the ADPCM codec on a generated stereo signal and sets each figure
// beside a sox run. main writes the signal to WAV files for sox, while its own processors work on
// the same samples in memory. Processor results collect in a list of rows that is printed once all
// of them are done; the codec is measured last and printed directly. When sox is missing or fails,
// its time is -1, which the printing code tests before dividing by it. The temporary files are
// needed until the last sox run.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Returns the first executable match, or an empty string, which main takes to mean the tool is
// absent. For "/usr/bin:/bin" the first piece ends at 8 and the second starts at 9 and ends at 13,
// the length; start then becomes 14 and the loop stops.
std::string FindTool(const char* name)
{
    const char* path = getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        std::string cand = p.substr(start, end - start) + "/" + name;
        if (access(cand.c_str(), X_OK) == 0) return cand;
        start = end + 1;
    }
    return "";
}

// Runs argv quietly; the wall time in seconds, or -1 when it failed.
double TimeTool(const std::vector<std::string>& argv)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawn wants a null-terminated array of non-const pointers. They point into argv's
    // strings, which must stay unchanged during the call.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The clock starts before the spawn, so process start-up counts towards the tool's time.
    const auto t0 = Clock::now();
    pid_t pid;
    // posix_spawn does not search PATH, so args[0] has to be the full path that FindTool returned.
    const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double s = Seconds(t0);
    // A tool killed by a signal counts as failed, just like one with a non-zero exit code.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

// Music-like test signal: a few tones and some noise, about -6 dBFS.
std::vector<int16_t> Signal(int rate, int frames)
{
    std::vector<int16_t> s(static_cast<size_t>(frames) * 2);
    uint32_t x = 12345;
    for (int i = 0; i < frames; ++i) {
        // Unsigned overflow wraps by definition, and the start value is fixed, so the noise is the
        // same on each run.
        x = x * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / rate;
        // x >> 20 lies in 0 to 4095, so the noise lies in -2048 to 2047. The sum can reach at most
        // 6000 + 4000 + 2000 + 2048 = 14048, which fits in 16 bits without clipping.
        const double v = 6000 * std::sin(2 * M_PI * 220 * t) + 4000 * std::sin(2 * M_PI * 1375 * t) +
                         2000 * std::sin(2 * M_PI * 5100 * t) +
                         static_cast<double>(static_cast<int32_t>(x >> 20) - 2048);
        s[2 * i] = static_cast<int16_t>(v);
        // The right channel is inverted and quieter, so the two channels differ.
        s[2 * i + 1] = static_cast<int16_t>(-0.8 * v);
    }
    return s;
}

bool WriteWav(const std::string& path, int rate, const std::vector<int16_t>& s)
{
    CWave w;
    if (w.Open(const_cast<char*>(path.c_str()), 1) != 0) return false;
    w.SetFormat(2, rate, 16);
    // The length is in bytes, two per sample. The casts only satisfy the non-const parameters.
    w.Write(reinterpret_cast<uint8_t*>(const_cast<int16_t*>(s.data())), static_cast<int32_t>(s.size() * 2));
    return w.Close() == 0;
}

// An empty "ours" marks a row that holds a second sox figure only. A soxSeconds of zero or less
// means there is no sox result.
struct Row {
    const char* ours;
    double oursSeconds;
    const char* soxOp;
    double soxSeconds;
};

void Print(const Row& r, double audioSeconds)
{
    // For example, 30 s of audio processed in 0.1 s gives 300x. A ratio above 1 means this code
    // was faster than sox.
    const double rtf = audioSeconds / r.oursSeconds;
    if (r.soxSeconds > 0) {
        const double soxRtf = audioSeconds / r.soxSeconds;
        std::printf("%-34s %9.1fx   %-30s %9.1fx   ratio %.2f\n", r.ours, rtf, r.soxOp, soxRtf, rtf / soxRtf);
    } else {
        std::printf("%-34s %9.1fx   %-30s %10s\n", r.ours, rtf, r.soxOp, "n/a");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Text that is not a number reads as 0 and is raised to 1, so there is always some signal to
    // process.
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 30;
    const std::string sox = FindTool("sox");
    char dirTemplate[] = "/tmp/bench_soundXXXXXX";
    // mkdtemp fills in the X characters in place and returns the same array, so dirTemplate must
    // outlive dir.
    const char* dir = mkdtemp(dirTemplate);
    if (!dir) return 1;
    const std::string in48 = std::string(dir) + "/in48.wav";
    const std::string in44 = std::string(dir) + "/in44.wav";
    const std::string ima = std::string(dir) + "/ima.wav";

    const int frames48 = 48000 * seconds;
    const int frames44 = 44100 * seconds;
    const auto s48 = Signal(48000, frames48);
    const auto s44 = Signal(44100, frames44);
    WriteWav(in48, 48000, s48);
    WriteWav(in44, 44100, s44);
    auto soxTime = [&](std::vector<std::string> args) {
        // This has to be a double, because both returns of the lambda must have the same type.
        if (sox.empty()) return -1.0;
        args.insert(args.begin(), {sox, "-D", "-V0"});
        return TimeTool(args);
    };
    const std::vector<std::string> toNull = {"-t", "raw", "/dev/null"};
    // sox expects the input first, then the output with its format options, then the effect, so
    // the lists are joined in that order.
    auto soxOp = [&](const std::string& in, std::vector<std::string> effect) {
        std::vector<std::string> a = {in};
        a.insert(a.end(), toNull.begin(), toNull.end());
        a.insert(a.end(), effect.begin(), effect.end());
        return soxTime(a);
    };

    CWave w;
    std::vector<Row> rows;
    std::printf("sound processors on %d s of 16-bit stereo (real-time factor = audio seconds / wall seconds; sox times "
                "include its start-up and file I/O)\n",
                seconds);

    {  // resampling 44.1 -> 48 kHz in 100 ms blocks
        tagConvertPara* p = w.SetConvert(2, 44100, 16, 2, 48000, 16);
        // A block of 4410 frames at 44.1 kHz becomes about 4800 frames at 48 kHz, or 19200 bytes.
        // The buffer holds 35280, leaving room for blocks that come out longer.
        std::vector<uint8_t> out(4410 * 4 * 2);
        const auto* in = reinterpret_cast<const uint8_t*>(s44.data());
        const auto t0 = Clock::now();
        // A second holds exactly ten blocks of 4410 frames, so no tail is left over.
        for (int f = 0; f + 4410 <= frames44; f += 4410)
            w.Convert(p, const_cast<uint8_t*>(in + static_cast<size_t>(f) * 4), out.data(), 4410 * 4);
        // Values in braces are evaluated from left to right, so Seconds(t0) is read before sox
        // starts. Moving the sox call ahead of it would add sox's time to ours. The other rows
        // rely on this too.
        rows.push_back({"Convert 44.1->48 kHz", Seconds(t0), "rate -q 48000 (44.1 kHz in)",
                        soxOp(in44, {"rate", "-q", "48000"})});
        w.DelConvert(p);
        rows.push_back({"", 0, "rate 48000 (default quality)", soxOp(in44, {"rate", "48000"})});
    }
    auto filterRow = [&](const char* name, double f1, double f2, int N, const char* soxName,
                         std::vector<std::string> effect) {
        tagFilterPara* p = w.SetFilter(2, 48000, 16, f1, f2, N);
        // Filtering is done in place, so it works on a copy; s48 is needed unchanged by the later
        // measurements.
        std::vector<int16_t> buf(s48);
        const auto t0 = Clock::now();
        // off counts samples, not bytes: 8192 samples are 4096 stereo frames or 16384 bytes. With
        // 30 s there are 2880000 samples, so 351 full blocks are followed by one of 4608 samples,
        // passed as 9216 bytes.
        for (size_t off = 0; off < buf.size(); off += 8192)
            w.Filter(p, buf.data() + off, buf.data() + off,
                     static_cast<int32_t>(std::min<size_t>(8192, buf.size() - off) * 2));
        rows.push_back({name, Seconds(t0), soxName, soxOp(in48, effect)});
        w.DelFilter(p);
    };
    // N is 20 for 41 taps and 100 for 201, that is 2N + 1; sox is given the tap count itself.
    filterRow("Filter low-pass 41 taps", 12000, -1, 20, "sinc -n 41 -12000", {"sinc", "-n", "41", "-12000"});
    filterRow("Filter band-pass 201 taps", 24000, 100, 100, "sinc -n 201 100-24000",
              {"sinc", "-n", "201", "100-23999"});
    {  // pitch by 1 / 1.5 in 4096-frame blocks, as the player at speed 1.5
        tagPitchPara* p = w.SetPitch(2, 48000, 16, 1 / 1.5, 1.5);
        std::vector<int16_t> buf(s48);
        const auto t0 = Clock::now();
        for (size_t off = 0; off < buf.size(); off += 8192)
            w.Pitch(p, buf.data() + off, buf.data() + off,
                    static_cast<int32_t>(std::min<size_t>(8192, buf.size() - off) * 2));
        // sox takes cents: 1200 * log2(1 / 1.5) is about -702.
        rows.push_back({"Pitch ratio 1/1.5", Seconds(t0), "pitch -702", soxOp(in48, {"pitch", "-702"})});
        w.DelPitch(p);
    }
    {  // speed 1.5 in 16384-byte blocks
        std::vector<uint8_t> out(16384);
        auto* in = reinterpret_cast<uint8_t*>(const_cast<int16_t*>(s48.data()));
        const size_t bytes = s48.size() * 2;
        const auto t0 = Clock::now();
        // Each call is offered all the input left from off, not just one block, since speeding up
        // uses more input than it yields. A tail shorter than 16384 bytes is skipped.
        for (size_t off = 0; off + 16384 <= bytes; off += 16384)
            w.ChangeSpeed(16, 2, in + off, static_cast<int32_t>(bytes - off), 16384, 1.5f, nullptr, out.data());
        rows.push_back({"ChangeSpeed 1.5", Seconds(t0), "speed 1.5", soxOp(in48, {"speed", "1.5"})});
        rows.push_back({"", 0, "tempo 1.5 (speed, same pitch)", soxOp(in48, {"tempo", "1.5"})});
    }
    for (const auto& r : rows) {
        if (r.ours[0])
            Print(r, seconds);
        else if (r.soxSeconds > 0)
            std::printf("%-34s %10s   %-30s %9.1fx\n", "", "", r.soxOp, seconds / r.soxSeconds);
    }

    {  // ZE-ADPCM: 4096-frame blocks, MB/s of 16-bit PCM
        CAdpcm a;
        a.InitAdpcm();
        const auto* pcm = reinterpret_cast<const uint8_t*>(s48.data());
        const size_t bytes = s48.size() * 2;
        const size_t blocks = bytes / 16384;
        // Each 16384-byte PCM block gets a fixed slot of 4104 bytes, about a quarter of its size,
        // so the decoder finds block b at b * 4104.
        std::vector<uint8_t> coded(blocks * 4104);
        auto t0 = Clock::now();
        for (size_t b = 0; b < blocks; ++b) a.Encode(pcm + b * 16384, 16384, 2, coded.data() + b * 4104);
        const double enc = Seconds(t0);
        // Decoded blocks overwrite each other here, as only the time matters.
        std::vector<uint8_t> out(16384);
        t0 = Clock::now();
        for (size_t b = 0; b < blocks; ++b) a.Decode(coded.data() + b * 4104, 4104, 2, out.data());
        const double dec = Seconds(t0);
        // Counts whole blocks only, while soxMb below covers the whole signal: for 30 s, 5.75 MB
        // against 5.76 MB. Each rate is thus based on the data actually processed.
        const double mb = blocks * 16384 / 1e6;
        // Encoding must come first because the decode run reads the file it writes. If it fails,
        // the decode normally fails too, and both show as 0.0.
        const double soxEnc = soxTime({in48, "-t", "wav", "-e", "ima-adpcm", ima});
        const double soxDec = soxTime({ima, "-t", "raw", "-e", "signed", "-b", "16", "/dev/null"});
        const double soxMb = bytes / 1e6;
        std::printf("ZE-ADPCM encode %8.1f MB/s   sox IMA-ADPCM encode %8.1f MB/s   ratio %.2f\n", mb / enc,
                    soxEnc > 0 ? soxMb / soxEnc : 0.0, soxEnc > 0 ? (mb / enc) / (soxMb / soxEnc) : 0.0);
        std::printf("ZE-ADPCM decode %8.1f MB/s   sox IMA-ADPCM decode %8.1f MB/s   ratio %.2f\n", mb / dec,
                    soxDec > 0 ? soxMb / soxDec : 0.0, soxDec > 0 ? (mb / dec) / (soxMb / soxDec) : 0.0);
        std::printf("(sox figures include process start and file I/O; MB = 10^6 bytes of 16-bit PCM)\n");
    }
    // rmdir removes only an empty directory, so the files go first. Without sox there is no
    // ima.wav, and its unlink simply fails.
    unlink(in48.c_str());
    unlink(in44.c_str());
    unlink(ima.c_str());
    rmdir(dir);
    return 0;
}
