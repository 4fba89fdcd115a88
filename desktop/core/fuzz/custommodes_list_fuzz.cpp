// Random stored custom-mode lists: every pair read is a size X can show,
// at most 1024 of them, and writing them back reads the same list.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "CustomModes.h"

using namespace screnvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const CustomModeList list = ParseCustomModes(text);
    if (list.size() > size_t(kCustomModeMax)) abort();
    for (const CustomModeSize& s : list)
        if (s.width < 1 || s.height < 1 || s.width > kCustomModeSizeMax || s.height > kCustomModeSizeMax) abort();
    if (ParseCustomModes(FormatCustomModes(list)) != list) abort();
    return 0;
}
