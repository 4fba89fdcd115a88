// bench_remote: reading a library server's file through the remote library
// client, both in this process on loopback.
//
//   bench_remote [MB]    file size (default 1024)
//
// Prints the sequential rate of a remote CFileObj read in 1 MB pieces (with
// its read-ahead) and of plain READAT requests, and the rate of 4 KB reads
// at random offsets, each for the whole file or 5 s.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "BenchFiles.h"
#include "CFileObj.h"
#include "CRemoteLibClient.h"
#include "CZEMServer.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv)
{
    const uint64_t mb = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    setenv("ZEM_NET_LOOPBACK_ONLY", "1", 1);
    char tmpl[] = "/tmp/zem_bench_remote_XXXXXX";
    const std::filesystem::path lib = mkdtemp(tmpl);
    WriteBenchFile(lib / "big.bin", mb);
    CZEMServer server;
    CRemoteLibClient client;
    const uint32_t loopback = 0x0100007F;
    tagNetPlayerInfo peer = {};
    if (!server.Start("bench", "ZEMPlayer", 0, lib.c_str()) ||
        !client.Logon("ZEMPlayer", "ZEMPlayer", server.GetPort(), &loopback, 1) ||
        !client.FindLivePeer(loopback, server.GetPort(), &peer)) {
        std::fprintf(stderr, "bench_remote: the server or the client did not start\n");
        return 1;
    }
    SetRemoteLibClient(&client);
    std::vector<uint8_t> buf(1 << 20);
    const uint64_t total = mb << 20;

    CFileObj root(&peer);
    CFileObj file(&root, "big.bin");
    if (file.OpenRead()) {
        const auto t = Clock::now();
        uint64_t got = 0;
        for (int32_t n; got < total && Since(t) < 60.0 && (n = file.Read(buf.data(), 0, 1 << 20)) > 0;)
            got += static_cast<uint64_t>(n);
        const double s = Since(t);
        std::printf("remote CFileObj sequential 1 MB reads: %.1f MB/s (%.0f MB in %.2f s)\n", got / s / 1048576.0,
                    got / 1048576.0, s);
        file.Close();
    }
    int32_t h = -1;
    if (client.OpenRead(peer, "\\big.bin", &h)) {
        auto t = Clock::now();
        uint64_t got = 0;
        while (got < total && Since(t) < 60.0) {
            const int32_t n = client.ReadAt(peer, h, got, buf.data(), 0, 1 << 20, 1);
            if (n <= 0) break;
            got += static_cast<uint64_t>(n);
        }
        double s = Since(t);
        std::printf("READAT sequential 1 MB with read-ahead: %.1f MB/s\n", got / s / 1048576.0);
        std::mt19937_64 rng(1);
        uint64_t ops = 0;
        t = Clock::now();
        while (Since(t) < 5.0) {
            const uint64_t at = (rng() % (total / 4096)) * 4096;
            if (client.ReadAt(peer, h, at, buf.data(), 0, 4096, 0) != 4096) break;
            ++ops;
        }
        s = Since(t);
        std::printf("4 KB random reads: %.0f ops/s\n", ops / s);
        client.Close(peer, h);
    }
    SetRemoteLibClient(nullptr);
    client.Logoff();
    server.Stop();
    std::filesystem::remove_all(lib);
    return 0;
}
