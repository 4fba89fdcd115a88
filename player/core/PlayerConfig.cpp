#include "PlayerConfig.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "EngineSettings.h"
#include "FrameworkServices.h"
#include "PlayerState.h"
#include "ServerInfo.h"
#include "SettingsFile.h"
#include "StrUtil.h"

namespace zemplayer {

const double g_SpeedTable[kSpeedCount] = {0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0, 4.0, 8.0, 16.0, 32.0};

namespace {

constexpr const char* kConfigFile = ".ZEMPlayer_Config.dat";
constexpr const char* kNetConfigFile = ".ZEMPlayer_NetConfig.dat";
constexpr uint16_t kDefaultWebPort = 8080;
constexpr uint8_t kDefaultWebAudio = 0x81;
constexpr uint8_t kDefaultSeekPreview = 4;

// Keeps an int field inside [0, count) or gives it the default.
void HoldIndex(int32_t* value, int count, int32_t fallback)
{
    if (*value < 0 || *value >= count) *value = fallback;
}

void HoldByte(uint8_t* value, uint8_t max, uint8_t fallback)
{
    if (*value > max) *value = fallback;
}

// Doubles are copied by value: the block is packed, so their members may not
// be aligned for a pointer.
double FiniteOr(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

template <size_t N>
void Terminate(char (&text)[N])
{
    text[N - 1] = '\0';
}

// The value of `key=` in a machine-info file, its shell quoting removed.
std::string MachineInfoValue(const char* path, const char* key)
{
    std::ifstream in(path);
    std::string line;
    std::string prefix(key);
    prefix += '=';
    while (std::getline(in, line)) {
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        std::string raw = line.substr(prefix.size());
        std::string value;
        char quote = 0;
        for (size_t i = 0; i < raw.size(); ++i) {
            char c = raw[i];
            if (quote == 0 && (c == '"' || c == '\'')) {
                quote = c;
            } else if (quote != 0 && c == quote) {
                quote = 0;
            } else if (c == '\\' && quote != '\'' && i + 1 < raw.size()) {
                value.push_back(raw[++i]);
            } else {
                value.push_back(c);
            }
        }
        return value;
    }
    return "";
}

// The playback engine reads the transfer settings of the network block
// through this source, anew at every movie it opens.
tagTransferSettings TransferOfNetConfig()
{
    tagTransferSettings transfer;
    transfer.m_TransCode = PlayerState().m_NetConfig.m_TransCode;
    transfer.m_TransSize = PlayerState().m_NetConfig.m_TransSize;
    transfer.m_TransRate = PlayerState().m_NetConfig.m_TransRate;
    transfer.m_TransZEM = PlayerState().m_NetConfig.m_TransZEM;
    return transfer;
}

// Registered while the program starts, before any thread or movie.
[[maybe_unused]] const bool g_TransferSourceSet = (SetTransferSettingsSource(TransferOfNetConfig), true);

}  // namespace

double SpeedOfIndex(int index)
{
    if (index < 0) index = 0;
    if (index >= kSpeedCount) index = kSpeedCount - 1;
    return g_SpeedTable[index];
}

void SetMainDisplaySize(int width, int height)
{
    PlayerState().m_DisplayWidth = width;
    PlayerState().m_DisplayHeight = height;
}

void GetComputerDisplayName(char out[64], const char* machineInfoPath)
{
    std::string name = MachineInfoValue(machineInfoPath ? machineInfoPath : "/etc/machine-info", "PRETTY_HOSTNAME");
    if (name.empty()) {
        char host[256] = {};
        if (gethostname(host, sizeof(host) - 1) == 0) name = host;
    }
    StrSubCopyUTF8(name.c_str(), 0, 62, out);
}

namespace {

// The player block's defaults (setDefaultConfig).
void SetDefaultPlayerConfig(tagPlayerConfig& c)
{
    memset(&c, 0, sizeof(c));
    c.m_WindowFrame[0] = PlayerState().m_DisplayWidth > 0 ? (PlayerState().m_DisplayWidth - 800) / 2 : 0;
    c.m_WindowFrame[1] = PlayerState().m_DisplayHeight > 0 ? (PlayerState().m_DisplayHeight - 600) / 2 : 0;
    c.m_WindowFrame[2] = 800;
    c.m_WindowFrame[3] = 600;
    c.m_SpeedIndex = kNormalSpeedIndex;
    c.m_ControlOn = 1;
    c.m_ReservedC58 = 1;
    c.m_WebAudio = kDefaultWebAudio;
    c.m_WebPort = kDefaultWebPort;
    c.m_QualityDCTP = 50;
    c.m_QualityDCT = 75;
    c.m_ReservedC9C = 90;
    c.m_QualityMP4 = 90;
    c.m_FilterStrength = 75;
    c.m_FilterEdge = 75;
    c.m_MP4HWEncode = 1;
    c.m_SeekPreviewLocal = kDefaultSeekPreview;
    c.m_SeekPreviewNet = kDefaultSeekPreview;
    c.m_ReservedCBC = 1;
    strcpy(c.m_Sound.m_EqualizerName, "Flat");
    c.m_Sound.m_Volume = 1.0;
    c.m_Magic = 0x12345678;
}

}  // namespace

void setDefaultConfig()
{
    // The whole block is written, the sound run with it: a write of the
    // run, published.
    ChangeSoundSettings([](tagPlayerConfig& c) { SetDefaultPlayerConfig(c); });

    // The rest of the net block keeps what it holds (zero from program
    // start); only these fields have defaults.
    tagNetConfig& n = PlayerState().m_NetConfig;
    n.m_Port = 55655;
    n.m_Mount = 0;
    n.m_LibServer = 0;
    n.m_AddrNum = 0;
    n.m_TransCode = 0;
    n.m_TransSize = 0;
    n.m_TransRate = 0;
    n.m_TransZEM = 0;
    n.m_Addr[0] = 0;
    memset(n.m_Community, 0, sizeof(n.m_Community));
    strcpy(n.m_Community, "ZEMPlayer");
    memset(n.m_MyName, 0, sizeof(n.m_MyName));
    GetComputerDisplayName(n.m_MyName);

    ServerInfo_Clear();
}

void ValidatePlayerConfig(tagPlayerConfig* c)
{
    HoldIndex(&c->m_SpeedIndex, kSpeedCount, kNormalSpeedIndex);
    HoldIndex(&c->m_CnvType, 3, 0);
    HoldIndex(&c->m_CnvSize, kCnvSizeCount, 0);
    HoldIndex(&c->m_CnvRate, kCnvRateCount, 0);
    HoldIndex(&c->m_ResumeMode, 3, 0);
    HoldByte(&c->m_NoRotation, 4, 0);
    HoldByte(&c->m_OverlayButton, 2, 0);
    HoldByte(&c->m_DlgStyle, 4, 0);
    // 0 is left to the launch's fix-up, which sets both bytes.
    HoldByte(&c->m_SeekPreviewLocal, 4, kDefaultSeekPreview);
    HoldByte(&c->m_SeekPreviewNet, 4, kDefaultSeekPreview);
    c->m_ResumeSec = FiniteOr(c->m_ResumeSec, 0.0);
    Terminate(c->m_ResumePath);
    Terminate(c->m_LibPath);
    Terminate(c->m_LibReopenPath);
    ValidateSoundSettings(&c->m_Sound);
}

void ValidateSoundSettings(tagSoundSettings* sound)
{
    for (int i = 0; i < 11; ++i) sound->m_EqualizerGain[i] = FiniteOr(sound->m_EqualizerGain[i], 0.0);
    double volume = FiniteOr(sound->m_Volume, 1.0);
    sound->m_Volume = volume < 0.0 ? 0.0 : (volume > 1.0 ? 1.0 : volume);
    Terminate(sound->m_EqualizerName);
}

void ValidateNetConfig(tagNetConfig* n)
{
    if (n->m_AddrNum > kMaxNetAddr) n->m_AddrNum = kMaxNetAddr;
    Terminate(n->m_Community);
    Terminate(n->m_MyName);
}

int loadConfig()
{
    // Read over a copy of the defaults, so that a short file leaves the
    // defaults after the bytes it has.
    tagPlayerConfig block;
    {
        const std::lock_guard<std::mutex> lock(PlayerState().m_SoundWriteLock);
        block = PlayerState().m_Config;
    }
    long got = player_detail::ReadFileStart(player_detail::SettingsFilePath(kConfigFile), &block, sizeof(block));
    if (got < 0) return -1;
    int result = -1;
    if (got == static_cast<long>(sizeof(block))) result = 0;
    // A port of 0 (an older file, whole or short) is no port to listen on.
    if (block.m_WebPort == 0) {
        block.m_WebPort = kDefaultWebPort;
        block.m_WebAudio = kDefaultWebAudio;
    }
    ValidatePlayerConfig(&block);
    ChangeSoundSettings([&block](tagPlayerConfig& config) { config = block; });
    return result;
}

int saveConfig()
{
    // Copied under the sound writers' lock: the web remote may still change
    // the sound run while the program quits.
    tagPlayerConfig block;
    {
        const std::lock_guard<std::mutex> lock(PlayerState().m_SoundWriteLock);
        block = PlayerState().m_Config;
    }
    return player_detail::ReplaceFile(player_detail::SettingsFilePath(kConfigFile), &block, sizeof(block)) ? 0 : -1;
}

int loadNetConfig()
{
    tagNetConfig block;
    long got = player_detail::ReadFileStart(player_detail::SettingsFilePath(kNetConfigFile), &block, sizeof(block));
    if (got < 0) return 0;
    if (got == static_cast<long>(sizeof(block))) {
        ValidateNetConfig(&block);
        PlayerState().m_NetConfig = block;
    }
    return 1;
}

int saveNetConfig()
{
    return player_detail::ReplaceFile(player_detail::SettingsFilePath(kNetConfigFile), &PlayerState().m_NetConfig,
                                      sizeof(PlayerState().m_NetConfig))
               ? 1
               : 0;
}

void LoadPlayerSettings(int* configResult, int* netResult, int* serverResult)
{
    setDefaultConfig();
    int c = loadConfig();
    int n = loadNetConfig();
    int s = loadServerInfo();
    if (PlayerState().m_Config.m_SeekPreviewLocal == 0) {
        PlayerState().m_Config.m_SeekPreviewLocal = kDefaultSeekPreview;
        PlayerState().m_Config.m_SeekPreviewNet = kDefaultSeekPreview;
    }
    if (configResult) *configResult = c;
    if (netResult) *netResult = n;
    if (serverResult) *serverResult = s;
}

int WebAudioSampleRate(uint8_t webAudio)
{
    static const int kRates[8] = {48000, 44100, 32000, 22050, 11025, 8000, 48000, 48000};
    return kRates[webAudio & 7];
}

void CopyConfigToFrameworkSettings(const tagPlayerConfig& config, tagFrameworkSettings* settings)
{
    settings->dialogStyle = config.m_DlgStyle;
    settings->customColor = config.m_DlgColor;
    settings->appNap = config.m_NoAppNap;
    settings->webPort = config.m_WebPort;
}

void CopyFrameworkSettingsToConfig(const tagFrameworkSettings& settings, tagPlayerConfig* config)
{
    config->m_DlgStyle = settings.dialogStyle;
    config->m_DlgColor = settings.customColor;
    config->m_NoAppNap = settings.appNap;
    config->m_WebPort = settings.webPort;
}

}  // namespace zemplayer
