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

namespace {

const std::string& ConfigHome()
{
    static const std::string folder = [] {
        char tmpl[] = "/tmp/zem_userdirs_fuzz_XXXXXX";
        std::string f = mkdtemp(tmpl);
        setenv("XDG_CONFIG_HOME", f.c_str(), 1);
        setenv("HOME", "/home/fuzz", 1);
        return f;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = ConfigHome() + "/user-dirs.dirs";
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
