// Timing program: CopyFileData (1 MB blocks through the file layer, progress
// per block) on a 1 GB file, beside `dd bs=1M` (the same method) and `cp`
// on the same disk, in MB/s, best of three runs each. The source stays in
// the page cache for all three alike; nothing is synced. Never a test.
//
//   bench_filecopy [megabytes] [folder]     (defaults 1024, /tmp/bench_filecopy)
//
// Target: CopyFileData at least 90 % of dd's rate.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CFileObj.h"
#include "FileRoutines.h"
#include "PlayerFakes.h"

using namespace zemplayer;

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double Best(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

}  // namespace

int main(int argc, char** argv)
{
    const long mb = argc > 1 ? std::atol(argv[1]) : 1024;
    const std::string folder = argc > 2 ? argv[2] : "/tmp/bench_filecopy";
    mkdir(folder.c_str(), 0755);
    const std::string src = folder + "/source.bin";
    const std::string dst = folder + "/copy.bin";
    {
        std::vector<unsigned char> block(1 << 20);
        FILE* f = std::fopen(src.c_str(), "wb");
        if (f == nullptr) return 1;
        for (long i = 0; i < mb; ++i) {
            for (size_t k = 0; k < block.size(); ++k) block[k] = static_cast<unsigned char>(k * 31 + i);
            std::fwrite(block.data(), 1, block.size(), f);
        }
        std::fclose(f);
    }
    // The recording fakes: CopyFileData reports only a progress value per
    // block to them.
    FakeAppDelegate app(nullptr);
    app.Install();
    std::vector<double> ours;
    std::vector<double> dd;
    std::vector<double> cp;
    for (int run = 0; run < 3; ++run) {
        std::remove(dst.c_str());
        CFileObj from(src.c_str());
        CFileObj to(dst.c_str());
        app.m_CopyFileAllSize = static_cast<double>(mb) * 1048576.0;
        app.m_CopyFileCurSize = 0;
        double t = Now();
        if (CopyFileData(&from, &to) != 1) return 1;
        ours.push_back(Now() - t);

        std::remove(dst.c_str());
        t = Now();
        if (std::system(("dd if='" + src + "' of='" + dst + "' bs=1M status=none").c_str()) != 0) return 1;
        dd.push_back(Now() - t);

        std::remove(dst.c_str());
        t = Now();
        if (std::system(("cp '" + src + "' '" + dst + "'").c_str()) != 0) return 1;
        cp.push_back(Now() - t);
    }
    std::remove(dst.c_str());
    std::remove(src.c_str());
    const double size = static_cast<double>(mb);
    std::printf("%-14s %10s\n", "method", "MB/s");
    std::printf("%-14s %10.0f\n", "CopyFileData", size / Best(ours));
    std::printf("%-14s %10.0f\n", "dd bs=1M", size / Best(dd));
    std::printf("%-14s %10.0f\n", "cp", size / Best(cp));
    std::printf("CopyFileData / dd: %.0f %%  (progress ended at %d)\n", 100.0 * Best(dd) / Best(ours),
                app.m_Library.m_Progress);
    return 0;
}
