// bench_zemserver: Screnvo's ZEM server beside the player's library server,
// both in this process on loopback, read and streamed by the player's
// remote library client.
//
//   bench_zemserver [MB [SECONDS]]   file size (default 1024), stream length (default 60)
//
// Prints for each server the rate of sequential 1 MB READAT requests (with
// read-ahead) over the whole file, and for a 720p30 H.264 + AAC movie
// streamed at speed 1.0 for SECONDS: the encoded pictures and sound blocks
// received and the sound blocks missed (asked but not answered with sound).
// Needs ffmpeg for the movie (made once in a temporary folder).

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BenchFiles.h"
#include "CRemoteLibClient.h"
#include "CZEMServer.h"
#include "RingBuf.h"
#include "ScrenvoZEMServer.h"
#include "ServerMovies.h"

using namespace screnvo;

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Figures {
    double readMBs = 0;
    int32_t pictures = 0;
    int32_t blocks = 0;
    int32_t missed = 0;
};

// 100 ms of 44,100 Hz stereo 16-bit sound.
constexpr uint32_t kBlockBytes = 17640;

void Stream(CRemoteLibClient& client, const tagNetPlayerInfo& peer, double seconds, Figures* f)
{
    uint32_t sh = 0;
    if (client.OpenStream(peer, "\\movie.mp4", &sh) != 3) {
        std::fprintf(stderr, "bench_zemserver: the movie did not open for streaming\n");
        return;
    }
    client.StartEncode(peer, sh, 2, 4, 0);  // DCT+, 720 lines, the source's rate
    client.StartPlay(peer, sh, 1.0);
    std::atomic<bool> done{false};
    std::thread audio([&] {
        CRingBuf ring;
        ring.AllocBuf(1 << 20);
        std::vector<uint8_t> sink(1 << 20);
        while (!done) {
            if (client.GetAudio(peer, sh, &ring, kBlockBytes, 0) > 8)
                ++f->blocks;
            else if (!done)
                ++f->missed;
            ring.Read(sink.data(), ring.GetValidSize(), 0);
        }
    });
    CRingBuf video;
    video.AllocBuf(8 << 20);
    std::vector<uint8_t> sink(8 << 20);
    const auto t = Clock::now();
    while (Since(t) < seconds) {
        if (client.GetEncodedVideo(peer, sh, &video, 4 << 20) > 0) ++f->pictures;
        video.Read(sink.data(), video.GetValidSize(), 0);
    }
    done = true;
    audio.join();
    client.CloseStream(peer, sh);
}

Figures Run(CZEMServer& server, const std::filesystem::path& lib, uint64_t total, double seconds)
{
    Figures f;
    CRemoteLibClient client;
    const uint32_t loopback = 0x0100007F;
    tagNetPlayerInfo peer = {};
    if (!server.Start("bench", "ZEMPlayer", 0, lib.c_str()) ||
        !client.Logon("ZEMPlayer", "ZEMPlayer", server.GetPort(), &loopback, 1)) {
        std::fprintf(stderr, "bench_zemserver: the server or the client did not start\n");
        return f;
    }
    for (int i = 0; i < 500 && !client.FindLivePeer(loopback, server.GetPort(), &peer); ++i) usleep(10000);
    std::vector<uint8_t> buf(1 << 20);
    int32_t h = -1;
    if (client.OpenRead(peer, "\\big.bin", &h)) {
        const auto t = Clock::now();
        uint64_t got = 0;
        while (got < total) {
            const int32_t n = client.ReadAt(peer, h, got, buf.data(), 0, 1 << 20, 1);
            if (n <= 0) break;
            got += static_cast<uint64_t>(n);
        }
        f.readMBs = got / Since(t) / 1048576.0;
        client.Close(peer, h);
    }
    if (seconds > 0) Stream(client, peer, seconds, &f);
    client.Logoff();
    server.Stop();
    return f;
}

void Print(const char* name, const Figures& f)
{
    std::printf("%-22s READAT sequential 1 MB: %7.1f MB/s; stream: %d pictures, %d sound blocks, %d missed\n", name,
                f.readMBs, f.pictures, f.blocks, f.missed);
}

}  // namespace

int main(int argc, char** argv)
{
    const uint64_t mb = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const double seconds = argc > 2 ? std::strtod(argv[2], nullptr) : 60.0;
    setenv("ZEM_NET_LOOPBACK_ONLY", "1", 1);
    char tmpl[] = "/tmp/zem_bench_zemserver_XXXXXX";
    const std::filesystem::path lib = mkdtemp(tmpl);
    WriteBenchFile(lib / "big.bin", mb);
    // The movie (fixed arguments, no shell input from outside).
    const std::string movie = (lib / "movie.mp4").string();
    const std::string make = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=1280x720:rate=30 -f lavfi -i "
                             "sine=frequency=1000:sample_rate=44100 -t " +
                             std::to_string(static_cast<int>(seconds) + 10) +
                             " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2 '" + movie + "'";
    const double streamFor = std::system(make.c_str()) == 0 ? seconds : 0.0;
    if (streamFor == 0.0) std::fprintf(stderr, "bench_zemserver: no movie (ffmpeg missing?): reads only\n");

    CServerMovies playerMovies;
    CZEMServer player;
    player.SetMovies(&playerMovies);
    const Figures p = Run(player, lib, mb << 20, streamFor);
    CScrenvoZEMServer screnvo([] { return 0; });
    const Figures s = Run(screnvo, lib, mb << 20, streamFor);
    Print("player's server", p);
    Print("Screnvo's ZEM server", s);
    if (p.readMBs > 0) std::printf("Screnvo / player read rate: %.0f %%\n", 100.0 * s.readMBs / p.readMBs);
    std::filesystem::remove_all(lib);
    return 0;
}
