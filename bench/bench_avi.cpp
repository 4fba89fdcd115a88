// Timings of the movie file container:
//  - sustained write rate of the ZEM writer (1 MB video chunks and sound
//    chunks through the two write buffers and the disk-write thread), next to
//    plain buffered fwrite of the same bytes to the same disk;
//  - open time of a two-hour 30 fps recording with ZE-ADPCM sound (216,000
//    frames, 77,520 sound blocks), next to ffprobe reading the same file's
//    headers when ffprobe is installed.
// Usage: bench_avi [folder] (default: the temporary folder).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "AviFile.h"

// POSIX leaves this declaration to the program; it passes our environment on to the spawned
// ffprobe.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Asks the kernel to let go of the file's cached pages, where length 0 means up to the end of the
// file. A file that cannot be opened is skipped.
void DropFile(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f) {
        posix_fadvise(fileno(f), 0, 0, POSIX_FADV_DONTNEED);
        std::fclose(f);
    }
}

// Seconds from open to close for `frames` pairs of a video and a sound chunk, or -1 when the open
// or the close fails.
double WriteZem(const std::string& path, int frames, const std::vector<uint8_t>& video,
                const std::vector<uint8_t>& sound, double* bytes)
{
    CAviFile w;
    auto t0 = Clock::now();
    if (w.WriteOpenZEMContainer(path.c_str(), 1920, 1080, 30.0, 8, 48000, 2, 16, 0) != 1) return -1;
    for (int i = 0; i < frames; ++i) {
        // Stream 0 is video, with the key flag on every 30th frame starting at 0; stream 1 is
        // sound, flagged on each chunk.
        w.WriteStream(0, i % 30 == 0, static_cast<uint32_t>(video.size()), video.data());
        w.WriteStream(1, 1, static_cast<uint32_t>(sound.size()), sound.data());
    }
    // Closing is timed as well, because chunks can still be waiting in the write buffers when the
    // loop ends.
    int rc = w.Close();
    auto t1 = Clock::now();
    *bytes = static_cast<double>(frames) * static_cast<double>(video.size() + sound.size());
    return rc == 0 ? Seconds(t0, t1) : -1;
}

// The same chunks in the same order with no container around them. fclose is inside the timed
// span, so the last of the stdio buffer is written out before the clock stops.
double WritePlain(const std::string& path, int frames, const std::vector<uint8_t>& video,
                  const std::vector<uint8_t>& sound)
{
    auto t0 = Clock::now();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return -1;
    for (int i = 0; i < frames; ++i) {
        std::fwrite(video.data(), 1, video.size(), f);
        std::fwrite(sound.data(), 1, sound.size(), f);
    }
    std::fclose(f);
    return Seconds(t0, Clock::now());
}

double RunProbe(const std::string& path)
{
    const char* candidates[] = {"/usr/bin/ffprobe", "/usr/local/bin/ffprobe"};
    const char* probe = nullptr;
    // The loop does not stop at a match, so the copy in /usr/local/bin wins when both exist.
    for (const char* c : candidates)
        if (access(c, X_OK) == 0) probe = c;
    if (!probe) return -1;
    std::vector<std::string> args = {probe, "-v", "quiet", "-show_streams", path};
    std::vector<char*> argv;
    // These pointers lead into the strings of `args`, which must stay unchanged until the spawn.
    // The list needs the closing null pointer pushed below.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Sends the child's standard output to /dev/null, so its stream listing does not mix with the
    // timings.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    auto t0 = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, probe, &fa, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    // Waits for the child to end, so the time spans its whole run, process start included.
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&fa);
    return Seconds(t0, Clock::now());
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string dir = argc > 1 ? argv[1] : "/tmp";
    const std::string zem = dir + "/bench_avi_write.zem";
    const std::string raw = dir + "/bench_avi_write.raw";

    // Sustained write: 1 GB of 1 MB frames with 1/30 s of 48 kHz stereo each.
    std::vector<uint8_t> video(1 << 20), sound(6400);
    for (size_t i = 0; i < video.size(); ++i) video[i] = static_cast<uint8_t>(i * 131);
    const int frames = 1000;
    double bytes = 0;
    // 1e9 stands for no successful run yet. Failed runs return -1 and are kept out of the minimum
    // by the checks below.
    double bestZem = 1e9, bestRaw = 1e9;
    for (int run = 0; run < 5; ++run) {
        // The two writers take turns, so a slow spell of the disk is less likely to hit just one
        // of them. Each file is deleted before the next is written, so the disk needs room for
        // only one.
        double z = WriteZem(zem, frames, video, sound, &bytes);
        DropFile(zem);
        std::remove(zem.c_str());
        double p = WritePlain(raw, frames, video, sound);
        DropFile(raw);
        std::remove(raw.c_str());
        if (z > 0) bestZem = std::min(bestZem, z);
        if (p > 0) bestRaw = std::min(bestRaw, p);
    }
    // Counts chunk data only, without the container's own bytes: 1000 * (1048576 + 6400) bytes is
    // about 1006 MB.
    const double mb = bytes / (1024.0 * 1024.0);
    std::printf("write: %.0f MB of chunks: ZEM writer %.0f MB/s, plain fwrite %.0f MB/s, ratio %.2f\n", mb,
                mb / bestZem, mb / bestRaw, bestRaw / bestZem);

    // Open time of a two-hour 30 fps recording with ZE-ADPCM sound.
    const std::string longFile = dir + "/bench_avi_2h.zem";
    {
        CAviFile w;
        if (w.WriteOpenZEMContainer(longFile.c_str(), 1920, 1080, 30.0, 6, 44100, 2, 16, 1) != 1) return 1;
        const int videoFrames = 2 * 3600 * 30;
        // A block holds 4096 samples, and the fraction is cut off: 7200 * 44100 / 4096 gives
        // 77,519.
        const int blocks = static_cast<int>(2.0 * 3600 * 44100 / 4096);
        std::vector<uint8_t> frame(64), block(4104);
        int b = 0;
        for (int i = 0; i < videoFrames; ++i) {
            w.WriteStream(0, i % 300 == 0, static_cast<uint32_t>(frame.size()), frame.data());
            // Writes each sound block once its start, b * 4096 / 44100 s, lies before the end of
            // frame i, (i + 1) / 30 s. Cross-multiplying keeps this in whole numbers, and 64 bits
            // are needed as the products pass 9 billion. Block 0 follows frame 0; block 1 waits
            // for frame 2, where 122,880 < 132,300.
            while (b < blocks && static_cast<int64_t>(b) * 4096 * 30 < static_cast<int64_t>(i + 1) * 44100) {
                w.WriteStream(1, 1, static_cast<uint32_t>(block.size()), block.data());
                ++b;
            }
        }
        // The file must be closed before the timed opens below can read it back.
        if (w.Close() != 0) return 1;
    }
    std::vector<double> times;
    int chunks = 0;
    for (int run = 0; run < 20; ++run) {
        CAviFile r;
        auto t0 = Clock::now();
        int rc = r.ReadOpen(longFile.c_str(), 65536, 4, 0);
        // The clock is read right after the open returns; the new reader of each round is
        // destroyed outside the timed span.
        times.push_back(Seconds(t0, Clock::now()));
        if (rc != 0) return 1;
        chunks = r.GetIndexNum(0) + r.GetIndexNum(1);
    }
    // Sorted for the median: of 20 times, index 10 is used, the upper of the two middle ones.
    std::sort(times.begin(), times.end());
    // Stays at 1e9 when ffprobe is absent or cannot be started, and the comparison is then left
    // out of the line.
    double probe = 1e9;
    for (int run = 0; run < 5; ++run) {
        double p = RunProbe(longFile);
        if (p > 0) probe = std::min(probe, p);
    }
    std::printf("open: two-hour 30 fps file (%d chunks): ReadOpen median %.2f ms", chunks,
                times[times.size() / 2] * 1e3);
    if (probe < 1e9)
        std::printf(", ffprobe -show_streams %.2f ms, ratio %.1f", probe * 1e3, probe / times[times.size() / 2]);
    std::printf("\n");
    std::remove(longFile.c_str());
    return 0;
}
