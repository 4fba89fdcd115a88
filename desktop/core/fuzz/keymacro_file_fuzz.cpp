// Any bytes as the macro file: read, every macro played to its end on the
// synthetic input layer and the file saved again, with no read or write
// outside the records and no undefined behaviour. The input is repeated
// to the file's full size when it is short of it, so counts, names and
// events of every record come from it.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "KeyMacro.h"
#include "ScrenvoState.h"

using namespace screnvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string dir = [] {
        char tmpl[] = "/tmp/keymacro_fuzz.XXXXXX";
        const char* made = mkdtemp(tmpl);
        return std::string(made ? made : "/tmp");
    }();
    const std::string path = dir + "/.Screnvo_Macro.dat";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    // Short inputs as they are; a size byte picks how much of the full file
    // to make from a repeated input.
    const size_t full = sizeof(tagKeyMacro) * kKeyMacroCount;
    const size_t want = size > 0 ? std::min(full, size * (size_t{data[0]} + 1) * 64) : 0;
    for (size_t written = 0; written < want && size > 0;) {
        const size_t n = std::min(size, want - written);
        fwrite(data, 1, n, f);
        written += n;
    }
    fclose(f);

    initKeyMacro(path);
    zem::input::SyntheticInput input;
    {
        KeyMacroCalls calls;
        calls.path = path;
        uint32_t clock = 0;
        calls.nowMs = [&clock] { return clock; };
        CKeyMacro macros(input, calls);
        for (int k = 0; k < kKeyMacroCount; ++k) {
            g_Screnvo.KeyMacro[k].keeptiming = 0;
            macros.startKeyMacro(k);
            for (uint32_t i = 0; i <= kKeyMacroEvents + 1 && macros.playing(); ++i) macros.onTimer();
            input.ClearLog();
        }
        saveKeyMacro(path);
    }
    unlink(path.c_str());
    return 0;
}
