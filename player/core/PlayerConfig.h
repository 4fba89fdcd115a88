#pragma once
// The player's two settings blocks, kept byte for byte as the files
// ".ZEMPlayer_Config.dat" (3552 bytes) and ".ZEMPlayer_NetConfig.dat"
// (672 bytes) in the home folder, the playback speed table, and the load
// and save rules of both files.
//
// The blocks are little-endian and packed to 4 bytes (a double may stand at
// an offset that is only a multiple of 4, as m_ResumeSec at 0xC5C does), so
// the structs are declared packed and every offset is checked below. Take
// no pointer or reference to a double member: read and assign it by value.
//
// Threads: the blocks are read and written in place by the controller, the
// dialogs and the views, as one program-wide record; loading happens at
// launch before any worker runs, saving at quit after the command thread
// was told to end. The sound run is the exception: it is written under
// the sound writers' lock and published (PlayerState.h).

#include <bit>
#include <cstddef>
#include <cstdint>

#include "SettingsFile.h"
#include "SoundSettings.h"

struct tagFrameworkSettings;

static_assert(std::endian::native == std::endian::little, "the settings files are the little-endian block itself");

namespace zemplayer {

#pragma pack(push, 4)
struct tagPlayerConfig {
    uint8_t m_Reserved000[8];
    uint32_t m_DlgColor;  // custom dialog colour 0xFFRRGGBB (dialog style 1)
    uint8_t m_NoAppNap;   // 1: ask for continuous background operation
    uint8_t m_Reserved00D[27];
    char m_ResumePath[1024];  // UTF-8; empty = nothing to resume
    char m_LibPath[1024];     // library top folder
    char m_LibReopenPath[1024];
    int32_t m_WindowFrame[4];  // x, y, width, height in points
    int32_t m_SpeedIndex;      // index into g_SpeedTable
    uint32_t m_PlayAll;
    int32_t m_PlayAllNo;  // 1-based number of the playing file among the folder's files
    uint32_t m_Individual;
    uint32_t m_Continue;
    uint32_t m_FullScreen;
    int32_t m_ReservedC50;
    uint32_t m_ControlOn;
    uint32_t m_ReservedC58;
    double m_ResumeSec;
    uint32_t m_ResumePlay;
    uint32_t m_AlwaysOnTop;
    uint8_t m_VolumeTelop;
    uint8_t m_WebAudio;  // bits 0-2 rate index, bit 6 mono, bit 7 ZE-ADPCM
    uint16_t m_WebPort;
    uint8_t m_WheelSeek;
    uint8_t m_ToolTip;
    uint8_t m_AudioVideo;
    uint8_t m_NoRotation;  // 0 stored rotation, 1 none, 2..4 force 90/180/270
    int32_t m_Startup;     // 1 = library view
    int32_t m_ResumeMode;  // 0 ask, 1 always, 2 never
    uint8_t m_ReservedC7C[12];
    int32_t m_CnvType;  // 0 ZEM-DCT+, 1 ZEM-DCT, 2 MP4
    int32_t m_CnvSize;  // index into the 6 output heights
    int32_t m_CnvRate;  // index into the 6 frame rates
    int32_t m_QualityDCTP;
    int32_t m_QualityDCT;
    int32_t m_ReservedC9C;
    int32_t m_QualityMP4;
    int32_t m_FilterType;
    int32_t m_FilterStrength;
    int32_t m_FilterEdge;
    int32_t m_ReservedCB0;
    uint32_t m_MP4HWEncode;
    uint8_t m_SeekPreviewLocal;  // mode + 1; mode bit 0 time text, bit 1 picture
    uint8_t m_SeekPreviewNet;
    uint8_t m_OverlayButton;  // 0 normal, 1 half size, 2 none
    uint8_t m_DlgStyle;       // 0..4; 4 = modal dialogs
    uint32_t m_ReservedCBC;
    uint32_t m_ReservedCC0;
    int32_t m_VideoRatio;
    int32_t m_VideoAspect;
    uint32_t m_BrightOn;
    int32_t m_Bright;
    uint32_t m_ContrastOn;
    int32_t m_Contrast;
    uint32_t m_SaturationOn;
    int32_t m_Saturation;
    uint32_t m_TempOn;
    int32_t m_Temp;
    // The sound run. Its writers go through ChangeSoundSettings
    // (PlayerState.h), which publishes it after each change; the sound
    // thread reads the published copy, refreshed at the start of every
    // sound block, so a change is heard at once, and never the run itself.
    tagSoundSettings m_Sound;
    uint32_t m_Magic;  // 0x12345678, written, never tested
};

struct tagNetConfig {
    uint32_t m_Port;       // UDP port of the peer protocol
    uint32_t m_Mount;      // use other computers' libraries
    uint32_t m_LibServer;  // serve this computer's library
    uint32_t m_AddrNum;    // entries used in m_Addr
    int32_t m_TransCode;
    int32_t m_TransSize;
    int32_t m_TransRate;
    uint32_t m_TransZEM;
    uint32_t m_Addr[128];  // IPv4 address words, first octet in the low byte
    char m_Community[64];
    char m_MyName[64];  // UTF-8
};
#pragma pack(pop)

static_assert(sizeof(tagPlayerConfig) == 3552, "player settings block is 3552 bytes");
static_assert(sizeof(tagNetConfig) == 672, "network settings block is 672 bytes");
static_assert(offsetof(tagPlayerConfig, m_DlgColor) == 0x008);
static_assert(offsetof(tagPlayerConfig, m_NoAppNap) == 0x00C);
static_assert(offsetof(tagPlayerConfig, m_ResumePath) == 0x028);
static_assert(offsetof(tagPlayerConfig, m_LibPath) == 0x428);
static_assert(offsetof(tagPlayerConfig, m_LibReopenPath) == 0x828);
static_assert(offsetof(tagPlayerConfig, m_WindowFrame) == 0xC28);
static_assert(offsetof(tagPlayerConfig, m_SpeedIndex) == 0xC38);
static_assert(offsetof(tagPlayerConfig, m_PlayAll) == 0xC3C);
static_assert(offsetof(tagPlayerConfig, m_PlayAllNo) == 0xC40);
static_assert(offsetof(tagPlayerConfig, m_Individual) == 0xC44);
static_assert(offsetof(tagPlayerConfig, m_Continue) == 0xC48);
static_assert(offsetof(tagPlayerConfig, m_FullScreen) == 0xC4C);
static_assert(offsetof(tagPlayerConfig, m_ReservedC50) == 0xC50);
static_assert(offsetof(tagPlayerConfig, m_ControlOn) == 0xC54);
static_assert(offsetof(tagPlayerConfig, m_ReservedC58) == 0xC58);
static_assert(offsetof(tagPlayerConfig, m_ResumeSec) == 0xC5C);
static_assert(offsetof(tagPlayerConfig, m_ResumePlay) == 0xC64);
static_assert(offsetof(tagPlayerConfig, m_AlwaysOnTop) == 0xC68);
static_assert(offsetof(tagPlayerConfig, m_VolumeTelop) == 0xC6C);
static_assert(offsetof(tagPlayerConfig, m_WebAudio) == 0xC6D);
static_assert(offsetof(tagPlayerConfig, m_WebPort) == 0xC6E);
static_assert(offsetof(tagPlayerConfig, m_WheelSeek) == 0xC70);
static_assert(offsetof(tagPlayerConfig, m_ToolTip) == 0xC71);
static_assert(offsetof(tagPlayerConfig, m_AudioVideo) == 0xC72);
static_assert(offsetof(tagPlayerConfig, m_NoRotation) == 0xC73);
static_assert(offsetof(tagPlayerConfig, m_Startup) == 0xC74);
static_assert(offsetof(tagPlayerConfig, m_ResumeMode) == 0xC78);
static_assert(offsetof(tagPlayerConfig, m_ReservedC7C) == 0xC7C);
static_assert(offsetof(tagPlayerConfig, m_CnvType) == 0xC88);
static_assert(offsetof(tagPlayerConfig, m_CnvSize) == 0xC8C);
static_assert(offsetof(tagPlayerConfig, m_CnvRate) == 0xC90);
static_assert(offsetof(tagPlayerConfig, m_QualityDCTP) == 0xC94);
static_assert(offsetof(tagPlayerConfig, m_QualityDCT) == 0xC98);
static_assert(offsetof(tagPlayerConfig, m_ReservedC9C) == 0xC9C);
static_assert(offsetof(tagPlayerConfig, m_QualityMP4) == 0xCA0);
static_assert(offsetof(tagPlayerConfig, m_FilterType) == 0xCA4);
static_assert(offsetof(tagPlayerConfig, m_FilterStrength) == 0xCA8);
static_assert(offsetof(tagPlayerConfig, m_FilterEdge) == 0xCAC);
static_assert(offsetof(tagPlayerConfig, m_ReservedCB0) == 0xCB0);
static_assert(offsetof(tagPlayerConfig, m_MP4HWEncode) == 0xCB4);
static_assert(offsetof(tagPlayerConfig, m_SeekPreviewLocal) == 0xCB8);
static_assert(offsetof(tagPlayerConfig, m_SeekPreviewNet) == 0xCB9);
static_assert(offsetof(tagPlayerConfig, m_OverlayButton) == 0xCBA);
static_assert(offsetof(tagPlayerConfig, m_DlgStyle) == 0xCBB);
static_assert(offsetof(tagPlayerConfig, m_ReservedCBC) == 0xCBC);
static_assert(offsetof(tagPlayerConfig, m_ReservedCC0) == 0xCC0);
static_assert(offsetof(tagPlayerConfig, m_VideoRatio) == 0xCC4);
static_assert(offsetof(tagPlayerConfig, m_VideoAspect) == 0xCC8);
static_assert(offsetof(tagPlayerConfig, m_BrightOn) == 0xCCC);
static_assert(offsetof(tagPlayerConfig, m_Bright) == 0xCD0);
static_assert(offsetof(tagPlayerConfig, m_ContrastOn) == 0xCD4);
static_assert(offsetof(tagPlayerConfig, m_Contrast) == 0xCD8);
static_assert(offsetof(tagPlayerConfig, m_SaturationOn) == 0xCDC);
static_assert(offsetof(tagPlayerConfig, m_Saturation) == 0xCE0);
static_assert(offsetof(tagPlayerConfig, m_TempOn) == 0xCE4);
static_assert(offsetof(tagPlayerConfig, m_Temp) == 0xCE8);
static_assert(offsetof(tagPlayerConfig, m_Sound) == 0xCEC);
static_assert(offsetof(tagPlayerConfig, m_Sound.m_EqualizerName) == 0xCF0);
static_assert(offsetof(tagPlayerConfig, m_Sound.m_EqualizerGain) == 0xD70);
static_assert(offsetof(tagPlayerConfig, m_Sound.m_AutoVolume) == 0xDC8);
static_assert(offsetof(tagPlayerConfig, m_Sound.m_VirtualStereo) == 0xDCC);
static_assert(offsetof(tagPlayerConfig, m_Sound.m_Volume) == 0xDD0);
static_assert(offsetof(tagPlayerConfig, m_Sound.m_Mute) == 0xDD8);
static_assert(offsetof(tagPlayerConfig, m_Magic) - offsetof(tagPlayerConfig, m_Sound) == sizeof(tagSoundSettings));
static_assert(offsetof(tagPlayerConfig, m_Magic) == 0xDDC);
static_assert(offsetof(tagNetConfig, m_Port) == 0x000);
static_assert(offsetof(tagNetConfig, m_Mount) == 0x004);
static_assert(offsetof(tagNetConfig, m_LibServer) == 0x008);
static_assert(offsetof(tagNetConfig, m_AddrNum) == 0x00C);
static_assert(offsetof(tagNetConfig, m_TransCode) == 0x010);
static_assert(offsetof(tagNetConfig, m_TransSize) == 0x014);
static_assert(offsetof(tagNetConfig, m_TransRate) == 0x018);
static_assert(offsetof(tagNetConfig, m_TransZEM) == 0x01C);
static_assert(offsetof(tagNetConfig, m_Addr) == 0x020);
static_assert(offsetof(tagNetConfig, m_Community) == 0x220);
static_assert(offsetof(tagNetConfig, m_MyName) == 0x260);

// The playback speeds; m_SpeedIndex indexes it, index 3 is normal speed.
constexpr int kSpeedCount = 14;
constexpr int kNormalSpeedIndex = 3;
extern const double g_SpeedTable[kSpeedCount];
// g_SpeedTable[index] with the index held inside the table, for callers
// whose index may come from a dialog, a peer or a browser.
double SpeedOfIndex(int index);

// Sizes of the tables that m_CnvSize and m_CnvRate index.
constexpr int kCnvSizeCount = 6;
constexpr int kCnvRateCount = 6;
constexpr int kMaxNetAddr = 128;

// ---- where the files live ----
// The folder of the settings files is the framework's (SettingsFile.h:
// SetPlayerHomeFolder, GetPlayerHomeFolder): the one set there, else $HOME,
// else the user's home folder from the password database. Set it before any
// load or save (tests and the harness do); NULL returns to the default.

// The main display's size in whole points, for the default window frame.
// The launch sets it from the primary screen before setDefaultConfig; while
// it is unknown (0 x 0) the default frame stands at 0, 0.
void SetMainDisplaySize(int width, int height);

// ---- defaults, loading and saving ----
// Fills both blocks with the defaults (the net block: every byte zero but
// the fields up to 0x023 and the two names) and empties the server table.
void setDefaultConfig();
// 0 when a whole block was read; -1 when the file is missing or short (a
// short file fills the leading bytes it has, the defaults stay after them).
// After a whole block a web port of 0 becomes 8080 with web audio 0x81.
// Whatever was read is then validated (ValidatePlayerConfig).
int loadConfig();
// 0 on success, -1 when the file cannot be replaced. The block is written
// to a temporary file beside the old one and renamed over it, so the old
// file stays whole when the write fails.
int saveConfig();
// 1 when the file could be opened, 0 otherwise; the block is taken over
// (and validated) only when all 672 bytes were read.
int loadNetConfig();
// 1 on success, 0 otherwise (same replacement as saveConfig).
int saveNetConfig();

// The launch's order: setDefaultConfig, loadConfig, loadNetConfig,
// loadServerInfo; then a local seek-preview byte of 0 sets both bytes to 4.
// The results of the three loads are returned through the pointers (any
// may be NULL).
void LoadPlayerSettings(int* configResult, int* netResult, int* serverResult);

// Settings come from files the user (or a crash) may have damaged, and are
// used as table indexes and counts. An index outside its table takes its
// default, m_AddrNum is held to 128, a double that is not finite takes its
// default (m_Volume is also held to 0.0 .. 1.0), and every text field ends
// with a NUL in its last byte. Run by the loads; dialogs need not call it.
void ValidatePlayerConfig(tagPlayerConfig* config);
void ValidateNetConfig(tagNetConfig* config);
// ValidatePlayerConfig's rules for the sound run alone (a band gain that is
// not finite takes 0, the volume is held as above, the equalizer's name
// ends with a NUL), for a writer that changes the run under the sound
// writers' lock on a thread of its own: it reads and writes nothing of the
// block beside the run, whose other fields the dialogs write on the main
// thread.
void ValidateSoundSettings(tagSoundSettings* sound);

// Sampling rate of the web-audio byte: rate index (bits 0-2) into
// 48000, 44100, 32000, 22050, 11025, 8000; indexes 6 and 7 mean 48000.
int WebAudioSampleRate(uint8_t webAudio);

// The framework's settings record (dialog style and colour, background
// activity, web port) from the block, and back: the launch fills the
// framework's record once, the quit copies it back before saving, so the
// version dialog's choices are kept.
void CopyConfigToFrameworkSettings(const tagPlayerConfig& config, tagFrameworkSettings* settings);
void CopyFrameworkSettingsToConfig(const tagFrameworkSettings& settings, tagPlayerConfig* config);

// Name of this computer as peers see it (m_MyName's default): the pretty
// host name of the machine-info file when it sets one, else the host name,
// as UTF-8 cut to 63 bytes at a character boundary. machineInfoPath NULL
// reads /etc/machine-info.
void GetComputerDisplayName(char out[64], const char* machineInfoPath = nullptr);

}  // namespace zemplayer
