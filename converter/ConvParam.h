#pragma once
// ZEMConv's settings record and the helpers every driver shares: names of
// codecs and output types, message output, size and progress texts.
#include <cstdint>

#include "StrUtil.h"  // IsSameStr

namespace zemconv {

constexpr int32_t kConvMaxInputs = 128;
constexpr int32_t kConvMaxMaps = 128;
constexpr int32_t kConvPathLen = 1024;

// One instance, filled by the option parser and read by every driver. A
// negative number means "not given".
struct tagConvParam {
    int32_t innum;
    char inpath[kConvMaxInputs][kConvPathLen];
    int32_t amapnum;
    int32_t vmapnum;
    int32_t amap[kConvMaxMaps];  // inputs given with stream 1 in -map
    int32_t vmap[kConvMaxMaps];  // inputs given with stream 0 in -map
    char outpath[kConvPathLen];
    uint8_t overwrite;
    uint8_t noaudio;
    uint8_t norotation;  // -rn: pictures are read as stored, never turned upright
    int32_t width;
    int32_t height;
    double aspect;  // width / height
    double fps;
    int32_t vcodec;
    int32_t quality;
    int32_t keyint;
    double startsec;
    double durationsec;
    int32_t freq;
    int32_t channels;
    int32_t bits;
    int32_t bitrate;   // bits per second
    int32_t abitrate;  // bits per second
    int32_t loop;
};

// Every field at its "not given" value.
void InitConvParam(tagConvParam* param);

// Output types by extension.
enum : int32_t {
    kOutZem = 0,
    kOutAvi = 1,
    kOutMp4 = 2,
    kOutMov = 3,
    kOutWav = 4,
    kOutM4a = 5,
    kOutJpg = 6,
    kOutPng = 7,
    kOutGif = 8,
};

// Codec number of a name ("ZEM3-DCT+" 7, "H264" 255, "copy" 253, any case),
// -1 for an unknown name.
int32_t GetVideoCodecNo(const char* name);
// Writes the codec's name ("GIF" 254, "General" 255, "Unknown" others);
// 1, or 0 for "Unknown". buffer holds at least 16 bytes.
int32_t GetVideoCodecStr(int32_t codec, char* buffer);
bool IsZEM(int32_t codec);
bool IsZEMRGB(int32_t codec);
// Type of the text after the last '.' of the whole path, -1 when none fits.
int32_t GetFileTypeFromExt(const char* path);
// Decimal size text ("999Byte", "1.00kB", "1.50MB", "2TB"); buffer >= 32 bytes.
void GetSizeStr(int64_t bytes, char* buffer);
// "%02d:%02d:%02d %d %%\n" of elapsed seconds and a percentage; buffer >= 64.
void SetProgressStr(int64_t seconds, int32_t percent, char* buffer);

// Driver messages: formatted (texts over 1023 bytes cut) and printed.
// OutputStr prints only in verbose mode.
void OutputStr(const char* format, ...) __attribute__((format(printf, 1, 2)));
void OutputErrStr(const char* format, ...) __attribute__((format(printf, 1, 2)));

void DisplayVersion();
void DisplayFormats();
void DisplayHelp();
// Properties of each input in turn; stops at the first that cannot be
// opened (" Open Error") and returns 0 then, else 1.
int32_t DisplayFileInfo(int32_t count, char (*paths)[kConvPathLen]);

// Bytes of the file, -1 when it cannot be opened.
int64_t GetFileSize(const char* path);

}  // namespace zemconv
