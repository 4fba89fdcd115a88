// The parts of a split ZEM export lie in the home folder until they are
// joined, so any program of the user's can replace them: the join must read
// each part's header layout and chunks only within the file, refuse a part
// it cannot read, and leave no output behind on a refusal. The input holds
// up to four parts, separated by "ZPRT".

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzMemoryFile.h"
#include "ZemPartJoin.h"

using namespace zemcut;

namespace {

// One output path for the whole run, in a folder of the process's own
// (plain arrays: the clean-up at exit runs after static strings are gone).
char g_Dir[] = "/tmp/zem_part_join_fuzz.XXXXXX";
char g_Out[sizeof(g_Dir) + 16];

const char* OutPath()
{
    if (g_Out[0] == 0) {
        if (!mkdtemp(g_Dir)) std::abort();
        std::snprintf(g_Out, sizeof(g_Out), "%s/joined.zem", g_Dir);
        std::atexit([] {
            std::remove(g_Out);
            rmdir(g_Dir);
        });
    }
    return g_Out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    static const uint8_t kSep[] = {'Z', 'P', 'R', 'T'};
    std::vector<std::unique_ptr<FuzzMemoryFile>> files;
    size_t start = 0;
    while (files.size() < 4) {
        size_t end = start;
        while (end + sizeof(kSep) <= size && std::memcmp(data + end, kSep, sizeof(kSep)) != 0) ++end;
        if (end + sizeof(kSep) > size) end = size;
        files.push_back(std::make_unique<FuzzMemoryFile>(data + start, end - start));
        if (!files.back()->IsOpen()) return 0;
        if (end == size) break;
        start = end + sizeof(kSep);
    }
    std::vector<const char*> parts;
    for (const auto& f : files) parts.push_back(f->Path().c_str());
    const char* out = OutPath();
    const int32_t r = concat_AVI(static_cast<int32_t>(parts.size()), parts.data(), out, 1.0);
    if (r != kZemJoinOk && access(out, F_OK) == 0) __builtin_trap();
    std::remove(out);
    return 0;
}
