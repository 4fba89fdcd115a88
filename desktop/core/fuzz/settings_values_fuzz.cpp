// Random stored values under the settings' keys (and a few others), read
// by initConfig, written back and read again: no crash and no undefined
// behaviour whatever the store holds.
//
// Input: records of [key selector][kind][length][bytes]; the selector picks
// one of the settings' keys (or a nearby invented one), the kind whether
// the bytes are set as an integer, a double or a text.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "MemoryDefaultsStore.h"
#include "ScrenvoState.h"
#include "Settings.h"

using namespace screnvo;

namespace {

const std::vector<std::string>& Keys()
{
    static const std::vector<std::string> keys = [] {
        MemoryDefaultsStore store;
        SettingsStore settings(store);
        std::vector<std::string> out;
        for (const SettingsStore::KeyInfo& k : settings.keys()) out.push_back(k.key);
        for (const char* extra : {"Shortcut_NormalNum", "Shortcut_NormaExtlNum", "Basic_UseMouseButton", "Mirror_V8",
                                  "Shortcut_ScriptName128", "WebServer_AllowIPAddr256", "CacheDataAgressively"}) {
            out.push_back(extra);
        }
        return out;
    }();
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16) return 0;
    const std::vector<std::string>& keys = Keys();
    MemoryDefaultsStore store;
    size_t at = 0;
    while (at + 4 <= size) {
        const std::string& key = keys[(data[at] | (data[at + 1] << 8)) % keys.size()];
        const uint8_t kind = data[at + 2];
        const size_t length = std::min<size_t>(data[at + 3], size - at - 4);
        at += 4;
        const std::string bytes(reinterpret_cast<const char*>(data) + at, length);
        at += length;
        switch (kind % 4) {
        case 0: {
            int64_t v = 0;
            memcpy(&v, bytes.data(), std::min(bytes.size(), sizeof(v)));
            store.setInt(key, v);
            break;
        }
        case 1: {
            double v = 0;
            memcpy(&v, bytes.data(), std::min(bytes.size(), sizeof(v)));
            store.setDouble(key, v);
            break;
        }
        case 2: store.setString(key, bytes); break;
        default: store.remove(key); break;
        }
    }
    ScrenvoStateInit();
    g_Screnvo.Displays.ModeInfoNum = size > 0 ? data[0] % (kMarkDisplays + 1) : 0;
    SettingsStore settings(store);
    settings.initConfig();
    settings.dump();
    settings.saveConfig();
    // And what was written reads again.
    ScrenvoStateInit();
    SettingsStore again(store);
    again.initConfig();
    again.dump();
    return 0;
}
