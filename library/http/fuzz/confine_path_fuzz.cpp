// Fuzz target: confining a browser's decoded path below a served folder.
// The folder holds a sub-folder, a file, a link to its sub-folder and a
// link that leads out of it; the input is the path. A path accepted must be
// the folder plus its parts, and where it exists it must resolve inside
// the folder.

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "HttpRequestGuard.h"

namespace {

struct Root {
    Root()
    {
        char tmpl[] = "/tmp/zem_confine_fuzz_XXXXXX";
        path = mkdtemp(tmpl);
        mkdir((path + "/sub").c_str(), 0755);
        std::ofstream(path + "/sub/file.zem") << "x";
        symlink("sub", (path + "/in").c_str());
        symlink("/etc", (path + "/out").c_str());
        symlink("../..", (path + "/sub/up").c_str());
        char buf[PATH_MAX];
        real = realpath(path.c_str(), buf);
    }
    ~Root()
    {
        for (const char* name : {"/sub/up", "/sub/file.zem", "/in", "/out"}) unlink((path + name).c_str());
        rmdir((path + "/sub").c_str());
        rmdir(path.c_str());
    }
    std::string path;
    std::string real;
};

bool Inside(const std::string& real, const std::string& root)
{
    return real.compare(0, root.size(), root) == 0 && (real.size() == root.size() || real[root.size()] == '/');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Root root;
    const std::string path(reinterpret_cast<const char*>(data), size);
    std::string joined;
    if (!ConfinePathBelow(root.path.c_str(), path, &joined)) return 0;
    if (joined.compare(0, root.path.size(), root.path) != 0 || joined.find("/../") != std::string::npos ||
        joined.find('\0') != std::string::npos)
        __builtin_trap();
    char buf[PATH_MAX];
    if (realpath(joined.c_str(), buf) && !Inside(buf, root.real)) __builtin_trap();
    return 0;
}
