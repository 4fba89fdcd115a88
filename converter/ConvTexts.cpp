/*
 * Turns codec names and file extensions into numbers, sizes and times into text, prepares an empty
 * settings record and prints the program's messages. Two constant tables drive the lookups by
 * linear search, and a name that is not in them gives -1. The settings record has to be
 * initialised before options are written into it, since -1 marks what was not given. Both message
 * functions share one formatting helper, and the verbose flag in the run's state decides whether
 * progress lines appear.
 */
#include <cctype>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ConvParam.h"
#include "ConvState.h"

namespace zemconv {

namespace {

// Entries 0 to 7 serve both directions; 253 and 255 are reached only by name, because
// GetVideoCodecStr searches the table for 0 to 7 alone.
struct CodecName {
    const char* name;
    int32_t codec;
};

// Looked up in this order; printed back by codec number.
constexpr CodecName kCodecNames[] = {
    {"ZEM2-YV12", 0}, {"ZEM3-YV12", 4}, {"ZEM2-RGB", 1},  {"ZEM3-RGB", 5}, {"ZEM2-DCT", 2},
    {"ZEM3-DCT", 6},  {"ZEM2-DCT+", 3}, {"ZEM3-DCT+", 7}, {"H264", 255},   {"copy", 253},
};

struct ExtType {
    const char* ext;
    int32_t type;
};

constexpr ExtType kExtTypes[] = {
    {"zem", kOutZem}, {"avi", kOutAvi}, {"mp4", kOutMp4}, {"mov", kOutMov}, {"wav", kOutWav},
    {"m4a", kOutM4a}, {"jpg", kOutJpg}, {"png", kOutPng}, {"gif", kOutGif},
};

// Text beyond 1023 characters is cut off. The result goes out through "%s" so that a percent sign
// in a path, for instance, is not read as a format again.
void PrintWorkStr(const char* format, va_list args)
{
    char line[1024];
    std::vsnprintf(line, sizeof(line), format, args);
    std::printf("%s", line);
}

void PutLines(const char* const* lines, size_t count)
{
    for (size_t i = 0; i < count; ++i) std::printf("%s\n", lines[i]);
}

}  // namespace

// Zero is a real value for some settings, such as -vq 0 or -loop 0, so those that need an "absent"
// mark get -1. The memset must come first, or it would wipe these marks.
void InitConvParam(tagConvParam* p)
{
    std::memset(p, 0, sizeof(*p));
    p->width = -1;
    p->height = -1;
    p->aspect = -1.0;
    p->fps = -1.0;
    p->vcodec = -1;
    p->quality = -1;
    p->keyint = -1;
    p->startsec = -1.0;
    p->durationsec = -1.0;
    p->freq = -1;
    p->channels = -1;
    p->bits = -1;
    p->bitrate = -1;
    p->abitrate = -1;
    p->loop = -1;
}

int32_t GetVideoCodecNo(const char* name)
{
    for (const CodecName& c : kCodecNames) {
        if (IsSameStr(name, c.name)) return c.codec;
    }
    return -1;
}

// Returns 1 when the number has a text and 0 with "Unknown" otherwise, so buffer is filled either
// way. 255 reads as "General", not as the table's "H264"; 8 and 253 give "Unknown".
int32_t GetVideoCodecStr(int32_t codec, char* buffer)
{
    if (codec >= 0 && codec <= 7) {
        for (const CodecName& c : kCodecNames) {
            if (c.codec == codec) {
                std::strcpy(buffer, c.name);
                return 1;
            }
        }
    }
    if (codec == 254) {
        std::strcpy(buffer, "GIF");
        return 1;
    }
    if (codec == 255) {
        std::strcpy(buffer, "General");
        return 1;
    }
    std::strcpy(buffer, "Unknown");
    return 0;
}

// 8 counts as a ZEM codec here although the name table has no entry for it.
bool IsZEM(int32_t codec) { return codec >= 0 && codec < 9; }
bool IsZEMRGB(int32_t codec) { return codec == 1 || codec == 5 || codec == 8; }

int32_t GetFileTypeFromExt(const char* path)
{
    // The last '.' of the whole path: a dot in a folder name counts when the
    // file name has none.
    const char* dot = path ? std::strrchr(path, '.') : nullptr;
    if (!dot) return -1;
    for (const ExtType& e : kExtTypes) {
        // For "dir.v2/noext" this compares "v2/noext" with the table, and the search ends in -1.
        if (IsSameStr(dot + 1, e.ext)) return e.type;
    }
    return -1;
}

// The unit is chosen before rounding, so 999999 gives "1000.00kB" and not "1.00MB". From 10^12 up
// the division is by integers: 2500000000000 gives "2TB". The sign is kept, as only the
// comparisons use the absolute value.
void GetSizeStr(int64_t n, char* buffer)
{
    const int64_t a = n < 0 ? -n : n;
    if (a <= 999)
        std::sprintf(buffer, "%dByte", static_cast<int32_t>(n));
    else if (a <= 999999)
        std::sprintf(buffer, "%.2fkB", static_cast<double>(n) / 1000.0);
    else if (a <= 999999999)
        std::sprintf(buffer, "%.2fMB", static_cast<double>(n) / 1000000.0);
    else if (a <= INT64_C(999999999999))
        std::sprintf(buffer, "%.2fGB", static_cast<double>(n) / 1e9);
    else
        std::sprintf(buffer, "%" PRId64 "TB", n / INT64_C(1000000000000));
}

// 3725 seconds at 40 percent give "01:02:05 40 %" and a newline; hours are not wrapped at 24.
void SetProgressStr(int64_t seconds, int32_t percent, char* buffer)
{
    std::sprintf(buffer, "%02d:%02d:%02d %d %%\n", static_cast<int32_t>(seconds / 3600),
                 static_cast<int32_t>(seconds / 60 % 60), static_cast<int32_t>(seconds % 60), percent);
}

void OutputStr(const char* format, ...)
{
    if (!ConvState().verbose) return;
    va_list args;
    va_start(args, format);
    PrintWorkStr(format, args);
    va_end(args);
}

// Prints whatever the verbose flag says, and to stdout like OutputStr; conv_cli_test compares the
// refusals on that stream.
void OutputErrStr(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    PrintWorkStr(format, args);
    va_end(args);
}

void DisplayVersion() { std::printf("ZEM Converter for Mac Ver1.1.5\n"); }

void DisplayFormats()
{
    static const char* const kLines[] = {
        "-----------------------------",
        " Supported Format and Codecs ",
        "-----------------------------",
        // An .avi name gives a ZEM file too; a stream copy writes .zem only.
        "Velmora Movie Output (*.zem / *.avi)",
        " ZEM2-YV12 / ZEM2-RGB / ZEM2-DCT / ZEM2-DCT+",
        " ZEM3-YV12 / ZEM3-RGB / ZEM3-DCT / ZEM3-DCT+",
        " copy (*.zem)",
        "MPEG4 Output (*.mp4 / *.mov)",
        " H264 / AAC",
        "Animation GIF Output (*.gif)",
        " GIF",
        "Audio Output (*.m4a / *.wav)",
        " AAC / PCM",
        "Image Output (*.jpg / *.png)",
        " JPEG / PNG",
        "Input (-i)",
        " ZEM / AVI (ZEM codecs), GIF",
        " MP4 / MOV / M4A / WAV and other files FFmpeg decodes",
    };
    PutLines(kLines, sizeof(kLines) / sizeof(kLines[0]));
}

// conv_cli_test expects 53 lines and checks some by position, so a new option line shifts its
// indices.
void DisplayHelp()
{
    static const char* const kLines[] = {
        "---------------------------------------------------",
        " ZEMConverter                                      ",
        "---------------------------------------------------",
        "- Usage -",
        "ZEMConv OPTIONS [OutputFile]",
        "",
        "OPTIONS:",
        "-version",
        " Display Version",
        "-formats",
        " Display Supported Formats and Codec",
        "-h",
        " Display Help",
        "-v",
        " Enable Verbose Mode",
        "-y",
        " Enable Over Write",
        "-an",
        " No Audio Output",
        "-rn",
        " No Video Rotation",
        "-i InputFile (e.g. -i \"/home/user/infile.zem\")",
        " Specify Input File (If No OutputFile, Display Information.)",
        "-map OutputMap (e.g. -map 0:0)",
        " Specify Output StreamNo of InputFile (FileNo:StreamNo)",
        "-vcodec Codec (e.g. -vcodec ZEM3-DCT+)",
        " Specify Output Video Codec",
        "-s Size (e.g. -s 640x480)",
        " Specify Output Video Size (Horizontal x Vertical)",
        "-aspect Ratio (e.g. -aspect 16:9)",
        " Specify Output Video Aspect Ratio (Horizontal : Vertical)",
        "-r FPS (e.g. -r 10.0)",
        " Specify Output Video FPS",
        "-ss Sec (e.g. -ss 60.0)",
        " Specify Output Start Sec",
        "-t Sec (e.g. -t 10.0)",
        " Specify Output Duration Sec",
        "-vq Quality (e.g. -vq 90)",
        " Specify Output Video Quality (0 to 100)",
        "-vk KeyFrameRatio (e.g. -vk 30)",
        " Specify Output Video KeyFrame/AllFrame Ratio (for ZEM)",
        "-ar Freq (e.g. -ar 44100)",
        " Specify Output Audio Frequency (8000/11025/22050/44100/48000)",
        "-ac NumberOfChannels (e.q. -ac 1)",
        " Specify Output Audio Channels (1/2)",
        "-as Bit (e.q. -as 4)",
        " Specify Output Audio Bit Size (for ZEM:4/8/16 WAV:8/16)",
        "-b VideoBitrate (e.g. -b 4M)",
        " Specify Output Video Bitrate (for H.264)",
        "-ab AudioBitrate (e.g. -ab 192k)",
        " Specify Output Audio Bitrate (for AAC)",
        "-loop GIFLoopNum (e.g. -loop 0)",
        " Specify Animation GIF Loop Num (Default 0:Infinite loop)",
    };
    PutLines(kLines, sizeof(kLines) / sizeof(kLines[0]));
}

}  // namespace zemconv
