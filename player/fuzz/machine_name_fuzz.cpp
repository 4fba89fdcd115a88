// Fuzz target: the computer's name as peers see it, read from a
// machine-info file (the input). The name must end within its 64-byte
// field whatever the file holds.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "PlayerConfig.h"

using namespace zemplayer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = memfd_create("machine-info", 0);
    if (fd < 0) return 0;
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    char name[64];
    std::memset(name, 0x7F, sizeof name);
    GetComputerDisplayName(name, path.c_str());
    close(fd);
    const size_t n = strnlen(name, sizeof name);
    if (n >= sizeof name) __builtin_trap();
    return 0;
}
