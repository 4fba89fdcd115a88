// Playback benchmark: the playback controller plays a 1080p H.264 clip
// (movie handles) at 0.5, 1 and 2 and a 1080p ZEM DCT+ clip (the ZEM
// reader) at 0.5, 1, 2 and 4, idle and beside `stress-ng --cpu N`, and
// prints the pictures shown and dropped and the silent output slices
// beside mpv playing the same clip to null outputs (its drop counts read
// by a small script at unload).
//
//   bench_playback [--seconds S] [--load N] [--zemconv PATH] [--keep DIR]
//
// S seconds per case (30), N stress-ng workers (2; 0 skips the loaded
// rows). The sound goes through SDL's disk driver into a file; a silent
// slice is a 10 ms stretch of digital silence between the first and the
// last sound of the 1 kHz tone the clips carry, i.e. an output callback
// that found nothing to play. Needs ffmpeg; the ZEM rows need zemconv, the
// mpv column mpv, the loaded rows stress-ng (all found on PATH).

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "CFileObj.h"
#include "HeadlessController.h"
#include "IVideoView.h"
#include "PlayerCommands.h"
#include "PlayerConfig.h"
#include "VideoFile.h"

using namespace zemplayer;

extern char** environ;

namespace {

constexpr int32_t kRate = 44100;

class CountingView final : public IVideoView {
public:
    void ClearRawData() override {}
    void repaint() override {}
    void DrawRawData(const uint32_t*, int32_t, int32_t, bool) override { ++m_Frames; }
    bool RedrawLastRawData() override { return false; }
    void FreeRawData() override {}
    void UpdateSpectrum(int32_t, const int16_t*, int32_t) override {}
    std::atomic<int64_t> m_Frames{0};
};

struct EngineHolder {
    CVideoFile m_OwnEngine;
};

// The headless controller; nothing polls the timers, the benchmark watches
// the engine itself.
class BenchPlayer final : private EngineHolder, public CHeadlessController {
public:
    BenchPlayer() : CHeadlessController(&m_OwnEngine, &m_Que, &m_View) {}
    ~BenchPlayer() override
    {
        close();
        DiscardQueuedCommands(&m_Que);
    }
    CVideoFile& PlayEngine() { return m_OwnEngine; }

    CountingView m_View;

private:
    CQue m_Que;
};

struct Result {
    int64_t shown = 0;
    int64_t dropped = 0;
    int64_t silentSlices = 0;
    double movieSec = 0;
    bool ok = false;
    bool error = false;  // the engine reported a playing error
};

bool Run(const std::vector<std::string>& args, bool quiet = true)
{
    std::string cmd;
    for (const std::string& a : args) cmd += "'" + a + "' ";
    if (quiet) cmd += ">/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Starts a program of ours in the background; its pid, or -1.
pid_t Spawn(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

void EndSpawned(pid_t pid)
{
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

int64_t SilentSlices(const std::string& raw)
{
    std::ifstream in(raw, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    const size_t frames = pcm.size() / 2;
    size_t first = frames;
    size_t last = 0;
    for (size_t i = 0; i < frames; ++i) {
        if (std::abs(pcm[2 * i]) > 200) {
            first = std::min(first, i);
            last = i;
        }
    }
    if (first >= last) return 0;
    constexpr size_t kSlice = kRate / 100;
    int64_t silent = 0;
    for (size_t at = first; at + kSlice <= last; at += kSlice) {
        bool zero = true;
        for (size_t i = at; i < at + kSlice && zero; ++i) zero = pcm[2 * i] == 0 && pcm[2 * i + 1] == 0;
        silent += zero ? 1 : 0;
    }
    return silent;
}

Result PlayOurs(const std::string& clip, double speed, double seconds, const std::string& raw)
{
    Result r;
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    BenchPlayer player;
    CFileObj file(clip.c_str());
    if (player.open(&file) != 0) return r;
    CVideoFile& engine = player.PlayEngine();
    engine.SetSpeed(speed);
    const double all = engine.GetAllSec();
    const double framePeriod = engine.GetMicroSecPerFrame() / 1e6;
    const auto start = std::chrono::steady_clock::now();
    player.play();
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds &&
           engine.GetCurSec() < all - 0.2 && !engine.IsPlayError())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    r.movieSec = engine.GetCurSec();
    r.error = engine.IsPlayError() && r.movieSec < all - 0.2;
    player.stop();
    r.shown = player.m_View.m_Frames;
    const auto expected = static_cast<int64_t>(std::floor(r.movieSec / framePeriod));
    r.dropped = std::max<int64_t>(0, expected - r.shown);
    r.silentSlices = SilentSlices(raw);
    r.ok = true;
    return r;
}

// mpv's drops (video output + decoder), or -1 when it did not run.
int64_t PlayMpv(const std::string& clip, double speed, double seconds, const std::string& dir)
{
    const std::string script = dir + "/drops.lua";
    {
        std::ofstream lua(script);
        lua << "mp.add_hook('on_unload', 50, function()\n"
               "  print('ZEMBENCH ' .. mp.get_property('frame-drop-count', '0') .. ' ' ..\n"
               "        mp.get_property('decoder-frame-drop-count', '0'))\n"
               "end)\n";
    }
    const std::string out = dir + "/mpv.log";
    char len[32];
    snprintf(len, sizeof len, "%.3f", seconds * speed);
    char sp[32];
    snprintf(sp, sizeof sp, "%g", speed);
    const std::string cmd = "mpv --no-config --vo=null --ao=null --msg-level=all=v --script='" + script +
                            "' --speed=" + sp + " --length=" + len + " '" + clip + "' >'" + out + "' 2>&1";
    if (std::system(cmd.c_str()) != 0) return -1;
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t at = line.find("ZEMBENCH ");
        if (at == std::string::npos) continue;
        long long vo = 0;
        long long dec = 0;
        if (sscanf(line.c_str() + at + 9, "%lld %lld", &vo, &dec) == 2) return vo + dec;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 30;
    int load = 2;
    std::string zemconv = "zemconv";
    std::string keep;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (a == "--load")
            load = std::atoi(argv[i + 1]);
        else if (a == "--zemconv")
            zemconv = argv[i + 1];
        else if (a == "--keep")
            keep = argv[i + 1];
    }
    setenv("SDL_AUDIODRIVER", "disk", 1);
    SetZemProgram(ZemProgram::ZEMPlayer);
    RegisterPlayerEngineServices();
    setDefaultConfig();

    const std::string dir = keep.empty() ? std::filesystem::temp_directory_path().string() + "/bench_playback_" +
                                               std::to_string(getpid())
                                         : keep;
    std::filesystem::create_directories(dir);
    const std::string h264 = dir + "/clip1080.mp4";
    const std::string zem = dir + "/clip1080.zem";
    // Long enough for the slowest case's seconds at 1.0 and above.
    char length[32];
    snprintf(length, sizeof length, "%.0f", seconds * 2);
    if (!std::filesystem::exists(h264) && !Run({"ffmpeg",
                                                "-nostdin",
                                                "-loglevel",
                                                "error",
                                                "-y",
                                                "-f",
                                                "lavfi",
                                                "-i",
                                                "testsrc2=size=1920x1080:rate=30",
                                                "-f",
                                                "lavfi",
                                                "-i",
                                                "sine=frequency=1000:sample_rate=44100",
                                                "-t",
                                                length,
                                                "-c:v",
                                                "libx264",
                                                "-preset",
                                                "veryfast",
                                                "-pix_fmt",
                                                "yuv420p",
                                                "-c:a",
                                                "aac",
                                                "-ac",
                                                "2",
                                                h264})) {
        fprintf(stderr, "bench_playback: ffmpeg cannot make the clip\n");
        return 1;
    }
    const bool haveZem = std::filesystem::exists(zem) ||
                         Run({zemconv, "-y", "-i", h264, "-vcodec", "ZEM3-DCT+", "-as", "4", zem});
    const bool haveMpv = Run({"mpv", "--version"});
    const bool haveStress = load > 0 && Run({"stress-ng", "--version"});

    struct Case {
        const char* name;
        std::string path;
        double speed;
    };
    std::vector<Case> cases;
    for (double s : {0.5, 1.0, 2.0}) cases.push_back({"H.264 1080p", h264, s});
    if (haveZem)
        for (double s : {0.5, 1.0, 2.0, 4.0}) cases.push_back({"ZEM DCT+ 1080p", zem, s});

    // The machine may be shared: its load average goes with the figures.
    std::string loadavg;
    std::getline(std::ifstream("/proc/loadavg"), loadavg);
    printf("# %u cores online; load average %s; %g s per case; load: stress-ng --cpu %d\n",
           static_cast<unsigned>(std::thread::hardware_concurrency()), loadavg.c_str(), seconds, load);
    printf("%-15s %5s %-6s %7s %7s %7s %8s %9s\n", "clip", "speed", "load", "shown", "dropped", "silent", "movie_s",
           "mpv_drop");
    // mpv has no reader for ZEM movies: its column is -1 on those rows.
    for (int loaded = 0; loaded <= (haveStress ? 1 : 0); ++loaded) {
        for (const Case& c : cases) {
            pid_t stress = -1;
            if (loaded) stress = Spawn({"stress-ng", "--cpu", std::to_string(load), "--quiet"});
            const Result r = PlayOurs(c.path, c.speed, seconds, dir + "/out.raw");
            const int64_t mpvDrops = haveMpv ? PlayMpv(c.path, c.speed, seconds, dir) : -1;
            EndSpawned(stress);
            printf("%-15s %5.2f %-6s %7lld %7lld %7lld %8.2f %9lld%s\n", c.name, c.speed, loaded ? "stress" : "idle",
                   static_cast<long long>(r.shown), static_cast<long long>(r.dropped),
                   static_cast<long long>(r.silentSlices), r.movieSec, static_cast<long long>(mpvDrops),
                   !r.ok     ? "  (did not open)"
                   : r.error ? "  (playing error)"
                             : "");
            fflush(stdout);
        }
    }
    if (keep.empty()) std::filesystem::remove_all(dir);
    return 0;
}
