// Fuzz target: the desktop folder from the user's user-dirs.dirs (the
// input), as the settings defaults take it. The folder found is always an
// absolute path without a trailing "/", and a value read for a key never
// holds the line break that ends it.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "DesktopFolder.h"

using namespace screnvo;

namespace {

// XDG_CONFIG_HOME of the target's own, removed when the run ends.
struct ConfigHome {
    ConfigHome()
    {
        char tmpl[] = "/tmp/zem_userdirs_fuzz_XXXXXX";
        path = mkdtemp(tmpl);
        setenv("XDG_CONFIG_HOME", path.c_str(), 1);
        setenv("HOME", "/home/fuzz", 1);
    }
    ~ConfigHome()
    {
        std::remove((path + "/user-dirs.dirs").c_str());
        rmdir(path.c_str());
    }
    std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const ConfigHome home;
    const std::string path = home.path + "/user-dirs.dirs";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    const std::string desktop = DesktopFolder();
    if (desktop.empty() || desktop[0] != '/' || (desktop.size() > 1 && desktop.back() == '/')) __builtin_trap();
    std::string value;
    if (ReadAssignment(path, "XDG_MUSIC_DIR", "/home/fuzz", value) && value.find('\n') != std::string::npos)
        __builtin_trap();
    return 0;
}
