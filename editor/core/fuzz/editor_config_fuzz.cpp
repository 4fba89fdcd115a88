// Random settings blocks through the repair, and random text through the
// three colon-field readers of the list files.
#include <cstdint>
#include <cstring>
#include <string>

#include "EditorConfig.h"

using namespace zemcut;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    const int position = data[1] % 40 - 1;
    data += 2;
    size -= 2;
    if (mode & 1) {
        std::string text(reinterpret_cast<const char*>(data), size);
        GetColonField(text.c_str(), position);
        GetColonInt(text.c_str(), position);
        GetColonDouble(text.c_str(), position);
        return 0;
    }
    tagEditorConfig cfg;
    std::memset(&cfg, 0, sizeof(cfg));
    std::memcpy(&cfg, data, size < sizeof(cfg) ? size : sizeof(cfg));
    const int w = static_cast<int16_t>(position * 97);
    const int h = static_cast<int16_t>(mode * 31);
    RepairConfig(cfg, w, h, {{0, 0, w, h}, {-w, 0, 640, 480}});
    // A repaired block stays inside every set a later reader relies on.
    if (cfg.m_LoadLimit < 0 || cfg.m_LoadLimit > 9 || cfg.m_ZemSplitNum < 1 || cfg.m_ZemSplitNum > 16 ||
        cfg.m_TrimmingX + cfg.m_TrimmingCX > 32767 || !(cfg.m_AspectV > 0.0))
        __builtin_trap();
    return 0;
}
