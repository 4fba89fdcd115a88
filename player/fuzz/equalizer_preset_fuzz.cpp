// Fuzz target: the equalizer's preset files (the user's list and exported
// ".zemeq" files). The input is the file. A list that loads is saved and
// loaded again and must come back with the same names, each of which fits
// the settings field when copied into it.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "EqualizerPreset.h"

namespace {

// A file of the input's bytes, read through its /proc/self/fd name.
struct InputFile {
    InputFile(const uint8_t* data, size_t size) : fd(memfd_create("input", 0))
    {
        if (fd >= 0 && size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    ~InputFile() { close(fd); }
    int fd;
    std::string path;
};

// A folder for the saved copy, removed when the run ends.
struct SaveFolder {
    SaveFolder()
    {
        char tmpl[] = "/tmp/zem_eq_fuzz_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~SaveFolder() { rmdir(path.c_str()); }
    std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InputFile in(data, size);
    std::vector<tagEqualizerPreset> list;
    if (!LoadEqualizerPresets(in.path.c_str(), &list)) return 0;
    if (list.empty()) __builtin_trap();
    for (const tagEqualizerPreset& p : list) {
        if (strnlen(p.name, sizeof p.name) >= sizeof p.name || p.name[0] == 0) __builtin_trap();
        char field[kEqualizerNameMax + 1];
        std::memset(field, 0x7F, sizeof field);
        CopyEqualizerName(field, sizeof field, p.name);
        if (strnlen(field, sizeof field) >= sizeof field) __builtin_trap();
    }
    static const SaveFolder folder;
    const std::string saved = folder.path + "/list.zemeq";
    if (!SaveEqualizerPresets(saved.c_str(), list)) return 0;
    std::vector<tagEqualizerPreset> again;
    if (!LoadEqualizerPresets(saved.c_str(), &again) || again.size() != list.size()) __builtin_trap();
    for (size_t i = 0; i < list.size(); ++i)
        if (std::strcmp(list[i].name, again[i].name) != 0) __builtin_trap();
    std::remove(saved.c_str());
    return 0;
}
