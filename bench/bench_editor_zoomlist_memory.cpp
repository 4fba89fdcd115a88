// Peak memory of ZEMCut's zoom list reader. A damaged or hostile ".zezl"
// file may claim 1,000,000,000 items in a few bytes: the reader must refuse
// it before it allocates anything. Each case loads its file in a child
// process of its own, with the peak resident size reset just before the
// load (/proc/self/clear_refs), and reports how far the peak rose above the
// size before the load, and the time taken. A real list of 1,000 items is
// shown beside it, and an empty list for the reader's own floor. A
// measuring program, never a test.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ZoomArea.h"

using namespace zemcut;

namespace {

// A field of /proc/self/status in kB ("VmHWM", "VmRSS"); -1 when missing.
long StatusKb(const char* field)
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
            kb = std::strtol(line + n + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return kb;
}

bool ResetPeak()
{
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

void Measure(const char* name, const std::string& path)
{
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        const bool reset = ResetPeak();
        const long before = StatusKb("VmRSS");
        int32_t num = 0;
        tagZoomAreaItem* items = nullptr;
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = LoadZoomListFile(path.c_str(), &num, &items);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        const long peak = StatusKb("VmHWM");
        std::printf("%-40s %-8s items %-6d peak rise %6ld kB%s  %.3f ms\n", name, ok ? "loaded" : "refused",
                    ok ? num : 0, peak - before, reset ? "" : " (peak not reset)", ms);
        delete[] items;
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) std::printf("%-40s could not run\n", name);
}

}  // namespace

int main()
{
    char dir[] = "/tmp/zoomlist-memory.XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string refused = std::string(dir) + "/huge-count.zezl";
    const std::string real = std::string(dir) + "/thousand.zezl";
    const std::string empty = std::string(dir) + "/empty.zezl";
    if (!SaveZoomListFile(empty.c_str(), 0, nullptr)) return 1;

    // A real list first: its item lines serve the hostile file too.
    std::vector<tagZoomAreaItem> list;
    for (int i = 0; i < 1000; ++i) list.push_back(MakeZoomItem(i, i * 2.0, i * 2.0 + 1.0));
    if (!SaveZoomListFile(real.c_str(), static_cast<int32_t>(list.size()), list.data())) return 1;
    if (FILE* f = std::fopen(refused.c_str(), "w")) {
        std::fprintf(f, "%s\n1000000000\n", kZoomListHeader);
        std::vector<tagZoomAreaItem> one(1, list.front());
        FILE* tmp = std::tmpfile();
        if (tmp) {
            WriteZoomList(tmp, 1, one.data());
            std::rewind(tmp);
            char line[4096];
            int n = 0;
            while (std::fgets(line, sizeof line, tmp))
                if (n++ >= 2) std::fputs(line, f);  // the item lines, past header and count
            std::fclose(tmp);
        }
        std::fclose(f);
    }

    std::printf("zoom list loads, each in a child process\n");
    Measure("count 0 (the reader's own floor)", empty);
    Measure("count 1,000,000,000 in a small file", refused);
    Measure("1,000 items", real);
    std::remove(refused.c_str());
    std::remove(real.c_str());
    std::remove(empty.c_str());
    rmdir(dir);
    return 0;
}
