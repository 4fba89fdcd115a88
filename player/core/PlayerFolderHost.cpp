#include "PlayerFolderHost.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "CFileData.h"
#include "CFileObj.h"
#include "IVideoFile.h"
#include "PlayerConfig.h"
#include "ServerInfo.h"
#include "StrUtil.h"

namespace zemplayer {

namespace {

int32_t TruncScaled(double value, double scale)
{
    double v = std::trunc(value * scale);
    if (!(v == v)) return 0;  // not a number
    return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

}  // namespace

CPlayerFolderHost::CPlayerFolderHost(IVideoFile* engine) : m_Engine(engine) {}

CPlayerFolderHost::~CPlayerFolderHost() = default;

void CPlayerFolderHost::AddServerEntries(std::vector<CFileObj*>& entries)
{
    if (g_NetConfig.m_Mount == 0) return;
    int servers = ServerInfo_Num();
    for (int i = 0; i < servers; ++i) {
        tagNetPlayerInfo peer{};
        tagServerInfo record{};
        if (ServerInfo_FindPeer(i, &peer)) {
            entries.push_back(new CFileObj(&peer));
        } else if (ServerInfo_Get(i, &record, nullptr)) {
            entries.push_back(new CFileObj(&record));
        }
    }
    ServerInfo_SyncWithPeers();
}

void CPlayerFolderHost::StorePlayParam(CFileData& rec, const tagPlayerConfig& cfg)
{
    static_assert(sizeof(rec.m_PictureSettings) ==
                  offsetof(tagPlayerConfig, m_Sound) - offsetof(tagPlayerConfig, m_ReservedCC0));
    std::memcpy(rec.m_PictureSettings, &cfg.m_ReservedCC0, sizeof(rec.m_PictureSettings));
    rec.m_EqualizerOn = static_cast<int32_t>(cfg.m_Sound.m_EqualizerOn);
    char name[sizeof(cfg.m_Sound.m_EqualizerName)];
    StrCopyN(name, cfg.m_Sound.m_EqualizerName, sizeof(name));
    StrCopyN(rec.m_EqualizerPreset, name, sizeof(rec.m_EqualizerPreset));
    for (int k = 0; k < 11; ++k) rec.m_EqualizerGains[k] = TruncScaled(cfg.m_Sound.m_EqualizerGain[k], 1000.0);
    rec.m_FurtherSettings[0] = static_cast<int32_t>(cfg.m_Sound.m_AutoVolume);
    rec.m_FurtherSettings[1] = static_cast<int32_t>(cfg.m_Sound.m_VirtualStereo);
    rec.m_FurtherSettings[2] = TruncScaled(cfg.m_Sound.m_Volume, 100.0);
    rec.m_FurtherSettings[3] = static_cast<int32_t>(cfg.m_Sound.m_Mute);
}

void CPlayerFolderHost::LoadPlayParam(const CFileData& rec, tagPlayerConfig& config)
{
    const int32_t* v = rec.m_PictureSettings;
    auto sw = [](int32_t x) { return x != 0 ? 1u : 0u; };
    config.m_ReservedCC0 = static_cast<uint32_t>(v[0]);
    // Ratio and aspect values past the dialog's items draw as "one pixel per
    // pixel" and "as the frame is"; they are kept to one such value, so that
    // the web remote's 4-bit fields hold them.
    config.m_VideoRatio = v[1] >= 0 && v[1] <= 3 ? v[1] : 3;
    config.m_VideoAspect = v[2] >= 0 && v[2] <= 2 ? v[2] : 0;
    config.m_BrightOn = sw(v[3]);
    config.m_Bright = std::clamp(v[4], -100, 100);
    config.m_ContrastOn = sw(v[5]);
    config.m_Contrast = std::clamp(v[6], -100, 100);
    config.m_SaturationOn = sw(v[7]);
    config.m_Saturation = std::clamp(v[8], -100, 100);
    config.m_TempOn = sw(v[9]);
    config.m_Temp = std::clamp(v[10], -100, 100);
    config.m_Sound.m_EqualizerOn = sw(rec.m_EqualizerOn);
    StrSubCopyUTF8(rec.m_EqualizerPreset, 0, static_cast<int>(sizeof(config.m_Sound.m_EqualizerName)) - 2,
                   config.m_Sound.m_EqualizerName);
    for (int k = 0; k < 11; ++k) config.m_Sound.m_EqualizerGain[k] = std::clamp(rec.m_EqualizerGains[k] / 1000.0, -18.0, 18.0);
    config.m_Sound.m_AutoVolume = sw(rec.m_FurtherSettings[0]);
    config.m_Sound.m_VirtualStereo = sw(rec.m_FurtherSettings[1]);
    config.m_Sound.m_Volume = std::clamp(rec.m_FurtherSettings[2] / 100.0, 0.0, 1.0);
    config.m_Sound.m_Mute = sw(rec.m_FurtherSettings[3]);
}

}  // namespace zemplayer
