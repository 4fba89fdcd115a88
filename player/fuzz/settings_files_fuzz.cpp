// Fuzz target: the player's settings files as a crash or the user may have
// left them. Input: u16 length of the settings file, u16 length of the
// network settings file, the two files' bytes, then the server list file
// (each cut to what is left). They are written to a home folder of the
// target's own and read as at launch; every text field read must end
// within its field.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "PlayerConfig.h"
#include "PlayerState.h"

using namespace zemplayer;

namespace {

constexpr const char* kFiles[] = {".ZEMPlayer_Config.dat", ".ZEMPlayer_NetConfig.dat", ".ZEMPlayer_ServerInfo.dat"};

// The target's own home folder, removed when the run ends.
struct HomeFolder {
    HomeFolder()
    {
        char tmpl[] = "/tmp/zem_settings_fuzz_XXXXXX";
        path = mkdtemp(tmpl);
        SetPlayerHomeFolder(path.c_str());
    }
    ~HomeFolder()
    {
        for (const char* name : kFiles) std::remove((path + "/" + name).c_str());
        rmdir(path.c_str());
    }
    std::string path;
};

const std::string& Home()
{
    static const HomeFolder home;
    return home.path;
}

void Put(const char* name, const uint8_t* data, size_t size)
{
    const std::string path = Home() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

template <size_t N>
void MustEnd(const char (&field)[N])
{
    if (strnlen(field, N) >= N) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    size_t a = data[0] | static_cast<size_t>(data[1]) << 8;
    size_t b = data[2] | static_cast<size_t>(data[3]) << 8;
    data += 4;
    size -= 4;
    a = std::min(a, size);
    b = std::min(b, size - a);
    Put(kFiles[0], data, a);
    Put(kFiles[1], data + a, b);
    Put(kFiles[2], data + a + b, size - a - b);
    int configResult = 0;
    int netResult = 0;
    int serverResult = 0;
    LoadPlayerSettings(&configResult, &netResult, &serverResult);
    MustEnd(PlayerState().m_Config.m_ResumePath);
    MustEnd(PlayerState().m_Config.m_LibPath);
    MustEnd(PlayerState().m_Config.m_LibReopenPath);
    MustEnd(PlayerState().m_Config.m_Sound.m_EqualizerName);
    MustEnd(PlayerState().m_NetConfig.m_Community);
    MustEnd(PlayerState().m_NetConfig.m_MyName);
    if (!(PlayerState().m_Config.m_Sound.m_Volume >= 0.0 && PlayerState().m_Config.m_Sound.m_Volume <= 1.0))
        __builtin_trap();
    return 0;
}
