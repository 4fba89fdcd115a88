// Random bytes through the mixer list reader: it must never read or write
// outside its buffers, and a list it accepts holds only what the file named.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "MixAudioApi.h"
#include "MixList.h"

using namespace zemcut;

namespace {

// A mixer that only records its list, so no file is opened.
class RecordingMix : public CNoMixAudio {
public:
    int32_t GetFileNum() override { return static_cast<int32_t>(paths.size()); }
    bool AddFile(const char* path, double) override
    {
        if (std::strlen(path) >= 1024) return false;
        paths.emplace_back(path);
        return true;
    }
    void DelAllFiles() override { paths.clear(); }
    void Clear() override { paths.clear(); }
    std::vector<std::string> paths;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!f) return 0;
    RecordingMix mix;
    mix.paths.emplace_back("kept");
    std::string failed;
    // Paths starting with 'x' stand for files that cannot be opened.
    const MixListRead r = ReadMixList(f, mix, &failed, [](const char* p) { return p[0] == 'x' ? -1.0 : 1.0; });
    std::fclose(f);
    if (r == MixListRead::Refused && (mix.paths.size() != 1 || mix.paths[0] != "kept")) __builtin_trap();
    // Every entry takes at least "#\n>\n" of the file.
    if (r != MixListRead::Refused && mix.paths.size() * 4 > size) __builtin_trap();
    if (r == MixListRead::MissingFile && (failed.empty() || failed[0] != 'x')) __builtin_trap();
    return 0;
}
