#pragma once
// ZEMCut's settings block: one packed 698-byte record, kept byte for byte as
// ".ZEMCut_Config.dat" in the home folder, read at launch and written back
// at quit. The program's record is the settings of its state object
// (EditorState.h), read and written in place by its writers (the main
// thread, the dialogs), who publish it after each change; worker threads
// read the published copy, and an export works from a copy of its own.
//
// The record is little-endian and packed to 1 byte: several 32-bit fields
// and doubles stand at odd offsets. Read and assign members by value; never
// take a pointer or reference to one.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zemcut {

static_assert(std::endian::native == std::endian::little, "the settings file is the little-endian block itself");

#pragma pack(push, 1)
struct tagEditorConfig {
    uint32_t m_Version;  // 1
    uint8_t m_Reserved004[36];
    int32_t m_LoopPlay;
    int32_t m_DropAdd;
    int32_t m_WheelSec;
    int32_t m_TimeSec;
    int32_t m_NoEnlarge;
    int32_t m_SimpleProgress;
    int32_t m_AutoVolume;
    int32_t m_PseudoStereo;
    int32_t m_VolumeTelop;
    int32_t m_FullScreen;  // the window was in system full screen at quit
    // Normal presentation's frame: screen coordinates, y from the top, the
    // window's own geometry without the window manager's decoration.
    int32_t m_WindowX;
    int32_t m_WindowY;
    int32_t m_WindowCX;
    int32_t m_WindowCY;
    uint8_t m_Reserved060[4];
    // Simple display's frame, same coordinates.
    int32_t m_FullWindowX;
    int32_t m_FullWindowY;
    int32_t m_FullWindowCX;
    int32_t m_FullWindowCY;
    uint32_t m_BackColor;  // 0x00RRGGBB
    int32_t m_LoadLimit;   // 0..9, indexes the pacing tables
    int32_t m_TrimmingUse;
    int32_t m_TrimmingX;
    int32_t m_TrimmingY;
    int32_t m_TrimmingCX;
    int32_t m_TrimmingCY;
    int32_t m_AspectUse;
    double m_AspectH;
    double m_AspectV;
    int32_t m_BrightUse;
    int32_t m_ContrastUse;
    int32_t m_TempUse;
    int32_t m_SaturationUse;
    int32_t m_ColorUse;
    int32_t m_Bright;
    int32_t m_Contrast;
    int32_t m_Temp;
    int32_t m_Saturation;
    int32_t m_Color;
    int32_t m_NoiseUse;
    int32_t m_NoiseArea;
    int32_t m_NoiseStrength;
    int32_t m_NoiseEdge;
    int32_t m_EqualizerUse;
    int32_t m_EqualizerDB[11];  // dB: ten bands from 31 Hz to 16 kHz, then the overall boost
    int32_t m_AudioDelayUse;
    int32_t m_AudioDelayCut;
    double m_AudioDelaySec;
    uint16_t m_ZemCompress;  // codec 0..7
    uint16_t m_ZemQuality;
    uint32_t m_ZemKeyInterval;
    uint32_t m_ZemFreq;
    uint32_t m_ZemChannels;
    uint16_t m_ZemBits;
    uint16_t m_ZemAdpcm;
    int32_t m_ZemSizeUse;
    int32_t m_ZemWidth;
    int32_t m_ZemHeight;
    int32_t m_ZemFpsUse;
    double m_ZemFps;
    int32_t m_ZemNormalize;
    int32_t m_ZemAutoVolume;
    uint8_t m_ZemSplitEncode;
    uint8_t m_ZemSplitNum;  // 1..16 parallel parts
    uint8_t m_Reserved152[4];
    int32_t m_Mp4Quality;
    int32_t m_Mp4Bitrate;  // kbit/s
    int32_t m_Mp4BitrateUse;
    int32_t m_Mp4Freq;
    int32_t m_Mp4Channels;
    int32_t m_Mp4AudioBitrate;  // bit/s
    int32_t m_Mp4Normalize;
    int32_t m_Mp4AutoVolume;
    int32_t m_Mp4SizeUse;
    int32_t m_Mp4Width;
    int32_t m_Mp4Height;
    int32_t m_Mp4FpsUse;
    double m_Mp4Fps;
    int32_t m_WavFreq;
    int32_t m_WavChannels;
    int32_t m_WavBits;
    int32_t m_WavNormalize;
    int32_t m_WavAutoVolume;
    int32_t m_M4aFreq;
    int32_t m_M4aChannels;
    int32_t m_M4aBitrate;
    int32_t m_M4aNormalize;
    int32_t m_M4aAutoVolume;
    uint8_t m_SeekPreview;   // 0..3
    uint8_t m_WindowStyle;   // dialog style 0..4
    uint32_t m_CustomColor;  // 0xAARRGGBB, with dialog style 1
    uint8_t m_NoAppNap;
    int32_t m_Mp4SoftEncode;
    int32_t m_ForceRotation;  // 0 file's own, 1..4 forced 0/90/180/270 degrees
    uint8_t m_Reserved1C5[241];
    uint32_t m_Magic;  // 0x12345678, written, never tested
};
#pragma pack(pop)

static_assert(sizeof(tagEditorConfig) == 698, "the settings block is 698 bytes");
static_assert(offsetof(tagEditorConfig, m_Version) == 0x000);
static_assert(offsetof(tagEditorConfig, m_Reserved004) == 0x004);
static_assert(offsetof(tagEditorConfig, m_LoopPlay) == 0x028);
static_assert(offsetof(tagEditorConfig, m_DropAdd) == 0x02c);
static_assert(offsetof(tagEditorConfig, m_WheelSec) == 0x030);
static_assert(offsetof(tagEditorConfig, m_TimeSec) == 0x034);
static_assert(offsetof(tagEditorConfig, m_NoEnlarge) == 0x038);
static_assert(offsetof(tagEditorConfig, m_SimpleProgress) == 0x03c);
static_assert(offsetof(tagEditorConfig, m_AutoVolume) == 0x040);
static_assert(offsetof(tagEditorConfig, m_PseudoStereo) == 0x044);
static_assert(offsetof(tagEditorConfig, m_VolumeTelop) == 0x048);
static_assert(offsetof(tagEditorConfig, m_FullScreen) == 0x04c);
static_assert(offsetof(tagEditorConfig, m_WindowX) == 0x050);
static_assert(offsetof(tagEditorConfig, m_WindowY) == 0x054);
static_assert(offsetof(tagEditorConfig, m_WindowCX) == 0x058);
static_assert(offsetof(tagEditorConfig, m_WindowCY) == 0x05c);
static_assert(offsetof(tagEditorConfig, m_Reserved060) == 0x060);
static_assert(offsetof(tagEditorConfig, m_FullWindowX) == 0x064);
static_assert(offsetof(tagEditorConfig, m_FullWindowY) == 0x068);
static_assert(offsetof(tagEditorConfig, m_FullWindowCX) == 0x06c);
static_assert(offsetof(tagEditorConfig, m_FullWindowCY) == 0x070);
static_assert(offsetof(tagEditorConfig, m_BackColor) == 0x074);
static_assert(offsetof(tagEditorConfig, m_LoadLimit) == 0x078);
static_assert(offsetof(tagEditorConfig, m_TrimmingUse) == 0x07c);
static_assert(offsetof(tagEditorConfig, m_TrimmingX) == 0x080);
static_assert(offsetof(tagEditorConfig, m_TrimmingY) == 0x084);
static_assert(offsetof(tagEditorConfig, m_TrimmingCX) == 0x088);
static_assert(offsetof(tagEditorConfig, m_TrimmingCY) == 0x08c);
static_assert(offsetof(tagEditorConfig, m_AspectUse) == 0x090);
static_assert(offsetof(tagEditorConfig, m_AspectH) == 0x094);
static_assert(offsetof(tagEditorConfig, m_AspectV) == 0x09c);
static_assert(offsetof(tagEditorConfig, m_BrightUse) == 0x0a4);
static_assert(offsetof(tagEditorConfig, m_ContrastUse) == 0x0a8);
static_assert(offsetof(tagEditorConfig, m_TempUse) == 0x0ac);
static_assert(offsetof(tagEditorConfig, m_SaturationUse) == 0x0b0);
static_assert(offsetof(tagEditorConfig, m_ColorUse) == 0x0b4);
static_assert(offsetof(tagEditorConfig, m_Bright) == 0x0b8);
static_assert(offsetof(tagEditorConfig, m_Contrast) == 0x0bc);
static_assert(offsetof(tagEditorConfig, m_Temp) == 0x0c0);
static_assert(offsetof(tagEditorConfig, m_Saturation) == 0x0c4);
static_assert(offsetof(tagEditorConfig, m_Color) == 0x0c8);
static_assert(offsetof(tagEditorConfig, m_NoiseUse) == 0x0cc);
static_assert(offsetof(tagEditorConfig, m_NoiseArea) == 0x0d0);
static_assert(offsetof(tagEditorConfig, m_NoiseStrength) == 0x0d4);
static_assert(offsetof(tagEditorConfig, m_NoiseEdge) == 0x0d8);
static_assert(offsetof(tagEditorConfig, m_EqualizerUse) == 0x0dc);
static_assert(offsetof(tagEditorConfig, m_EqualizerDB) == 0x0e0);
static_assert(offsetof(tagEditorConfig, m_AudioDelayUse) == 0x10c);
static_assert(offsetof(tagEditorConfig, m_AudioDelayCut) == 0x110);
static_assert(offsetof(tagEditorConfig, m_AudioDelaySec) == 0x114);
static_assert(offsetof(tagEditorConfig, m_ZemCompress) == 0x11c);
static_assert(offsetof(tagEditorConfig, m_ZemQuality) == 0x11e);
static_assert(offsetof(tagEditorConfig, m_ZemKeyInterval) == 0x120);
static_assert(offsetof(tagEditorConfig, m_ZemFreq) == 0x124);
static_assert(offsetof(tagEditorConfig, m_ZemChannels) == 0x128);
static_assert(offsetof(tagEditorConfig, m_ZemBits) == 0x12c);
static_assert(offsetof(tagEditorConfig, m_ZemAdpcm) == 0x12e);
static_assert(offsetof(tagEditorConfig, m_ZemSizeUse) == 0x130);
static_assert(offsetof(tagEditorConfig, m_ZemWidth) == 0x134);
static_assert(offsetof(tagEditorConfig, m_ZemHeight) == 0x138);
static_assert(offsetof(tagEditorConfig, m_ZemFpsUse) == 0x13c);
static_assert(offsetof(tagEditorConfig, m_ZemFps) == 0x140);
static_assert(offsetof(tagEditorConfig, m_ZemNormalize) == 0x148);
static_assert(offsetof(tagEditorConfig, m_ZemAutoVolume) == 0x14c);
static_assert(offsetof(tagEditorConfig, m_ZemSplitEncode) == 0x150);
static_assert(offsetof(tagEditorConfig, m_ZemSplitNum) == 0x151);
static_assert(offsetof(tagEditorConfig, m_Reserved152) == 0x152);
static_assert(offsetof(tagEditorConfig, m_Mp4Quality) == 0x156);
static_assert(offsetof(tagEditorConfig, m_Mp4Bitrate) == 0x15a);
static_assert(offsetof(tagEditorConfig, m_Mp4BitrateUse) == 0x15e);
static_assert(offsetof(tagEditorConfig, m_Mp4Freq) == 0x162);
static_assert(offsetof(tagEditorConfig, m_Mp4Channels) == 0x166);
static_assert(offsetof(tagEditorConfig, m_Mp4AudioBitrate) == 0x16a);
static_assert(offsetof(tagEditorConfig, m_Mp4Normalize) == 0x16e);
static_assert(offsetof(tagEditorConfig, m_Mp4AutoVolume) == 0x172);
static_assert(offsetof(tagEditorConfig, m_Mp4SizeUse) == 0x176);
static_assert(offsetof(tagEditorConfig, m_Mp4Width) == 0x17a);
static_assert(offsetof(tagEditorConfig, m_Mp4Height) == 0x17e);
static_assert(offsetof(tagEditorConfig, m_Mp4FpsUse) == 0x182);
static_assert(offsetof(tagEditorConfig, m_Mp4Fps) == 0x186);
static_assert(offsetof(tagEditorConfig, m_WavFreq) == 0x18e);
static_assert(offsetof(tagEditorConfig, m_WavChannels) == 0x192);
static_assert(offsetof(tagEditorConfig, m_WavBits) == 0x196);
static_assert(offsetof(tagEditorConfig, m_WavNormalize) == 0x19a);
static_assert(offsetof(tagEditorConfig, m_WavAutoVolume) == 0x19e);
static_assert(offsetof(tagEditorConfig, m_M4aFreq) == 0x1a2);
static_assert(offsetof(tagEditorConfig, m_M4aChannels) == 0x1a6);
static_assert(offsetof(tagEditorConfig, m_M4aBitrate) == 0x1aa);
static_assert(offsetof(tagEditorConfig, m_M4aNormalize) == 0x1ae);
static_assert(offsetof(tagEditorConfig, m_M4aAutoVolume) == 0x1b2);
static_assert(offsetof(tagEditorConfig, m_SeekPreview) == 0x1b6);
static_assert(offsetof(tagEditorConfig, m_WindowStyle) == 0x1b7);
static_assert(offsetof(tagEditorConfig, m_CustomColor) == 0x1b8);
static_assert(offsetof(tagEditorConfig, m_NoAppNap) == 0x1bc);
static_assert(offsetof(tagEditorConfig, m_Mp4SoftEncode) == 0x1bd);
static_assert(offsetof(tagEditorConfig, m_ForceRotation) == 0x1c1);
static_assert(offsetof(tagEditorConfig, m_Reserved1C5) == 0x1c5);
static_assert(offsetof(tagEditorConfig, m_Magic) == 0x2b6);

// Minimum size of the window in the normal presentation (the control bar's
// 450 x 64); the simple display has none.
constexpr int kNormalMinWidth = 450;
constexpr int kNormalMinHeight = 64;

struct tagScreenRect {
    int x;
    int y;
    int cx;
    int cy;
};

// The defaults of a primary display of W x H (device-independent pixels,
// truncated): every byte from offset 4 zeroed, then the table's values.
void MakeDefaultConfig(tagEditorConfig& cfg, int screenW, int screenH);

// Puts every field that later code uses as an index, a divisor or a range
// back to its default when a damaged file left it outside its set; a window
// frame below its minimum, above 16384 or on no screen takes its default
// frame. Valid fields and reserved bytes are never touched. Returns the
// names of the repaired fields (for one stderr line each).
std::vector<std::string> RepairConfig(tagEditorConfig& cfg, int screenW, int screenH,
                                      const std::vector<tagScreenRect>& screens);

// "<home>/.ZEMCut_Config.dat"; empty when home is missing or the path would
// pass 1023 characters.
std::string ConfigFilePath(const char* home);

// One read of 698 bytes into cfg: 0 when a whole record came, -1 otherwise
// (cfg may then hold part of the file; the caller sets the defaults). A
// longer file gives its first 698 bytes.
int ReadConfigFile(const std::string& path, tagEditorConfig& cfg);

// Writes the record to a fresh temporary file in the same folder, flushes it
// and renames it over path, so a crash or a full disk keeps the old file
// whole. 0 on success; -1 with the old file untouched and no temporary file
// left behind.
int WriteConfigFile(const std::string& path, const tagEditorConfig& cfg);

// Colon-terminated fields of the list files, numbered from 0; characters
// after the last ':' never form a field. The text is in a 1024-byte buffer of
// the calling thread, overwritten by its next call. An empty text, a missing
// field or a field of more than 1023 characters gives "".
char* GetColonField(const char* text, int position);
// That field read as "%d"; 0 when it does not begin with a number or the
// number lies outside the 32-bit range.
int GetColonInt(const char* text, int position);
// That field read as "%lf"; 0.0 when it does not begin with a number.
double GetColonDouble(const char* text, int position);

}  // namespace zemcut
