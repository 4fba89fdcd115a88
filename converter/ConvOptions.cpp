/*
 * Turns the command line into a settings record and runs the one driver that fits it. Words are
 * looked up in an option table; plain switches are stored on the spot, while options with a value
 * go through a check before they are stored. Parsing stops at the first refusal, and settings
 * stored up to then stay in the record. The exit status travels apart from the return value,
 * because a request for help also stops the run but is a success. Without an output path the
 * inputs are listed instead of converted.
 */
#include "ConvOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AvfMovie.h"
#include "ConvDrivers.h"
#include "ConvState.h"

namespace zemconv {

namespace {

// The exit status for refused options and failed drivers alike.
constexpr int32_t kFail = 255;

// Prints one message line and gives the failing exit status.
int32_t Refuse(const char* message, int32_t* status)
{
    // The 0 returned below is what ReadConvOptions hands back to stop. Callers with another result
    // type use the comma operator, as in "return Refuse(...), false".
    std::printf("%s\n", message);
    *status = kFail;
    return 0;
}

// Version to NoRotation stand alone and are handled in ReadConvOptions. Input to Loop take the
// next word as their value and are handled in TakeValue.
enum class Opt {
    Version,
    Formats,
    Help,
    Verbose,
    Overwrite,
    NoAudio,
    NoRotation,
    Input,
    Map,
    VCodec,
    Size,
    Aspect,
    Rate,
    Start,
    Duration,
    Quality,
    KeyInt,
    Freq,
    Channels,
    Bits,
    BitRate,
    ABitRate,
    Loop,
};

struct OptDef {
    const char* name;
    Opt opt;
    bool hasValue;
};

// A new value option needs a row here and a case in TakeValue, whose default accepts the word
// without storing anything.
constexpr OptDef kOptions[] = {
    {"-version", Opt::Version, false}, {"-formats", Opt::Formats, false}, {"-h", Opt::Help, false},
    {"-v", Opt::Verbose, false},       {"-y", Opt::Overwrite, false},     {"-an", Opt::NoAudio, false},
    {"-rn", Opt::NoRotation, false},   {"-i", Opt::Input, true},          {"-map", Opt::Map, true},
    {"-vcodec", Opt::VCodec, true},    {"-s", Opt::Size, true},           {"-aspect", Opt::Aspect, true},
    {"-r", Opt::Rate, true},           {"-ss", Opt::Start, true},         {"-t", Opt::Duration, true},
    {"-vq", Opt::Quality, true},       {"-vk", Opt::KeyInt, true},        {"-ar", Opt::Freq, true},
    {"-ac", Opt::Channels, true},      {"-as", Opt::Bits, true},          {"-b", Opt::BitRate, true},
    {"-ab", Opt::ABitRate, true},      {"-loop", Opt::Loop, true},
};

// Null means the word is no option; the caller then takes it as the output path if it is the last
// word.
const OptDef* FindOption(const char* word)
{
    for (const OptDef& d : kOptions) {
        if (IsSameStr(word, d.name)) return &d;
    }
    return nullptr;
}

// Splits text at the first of the separators; both halves must convert.
bool ScanPair(const char* text, const char* separators, int32_t* a, int32_t* b)
{
    // "640x480" splits into 640 and 480. When the right half fails, *a may already be set, so
    // callers pass locals and store them only on success.
    const char* sep = std::strpbrk(text, separators);
    if (!sep) return false;
    const std::string left(text, static_cast<size_t>(sep - text));
    return ScanInt(left.c_str(), a) && ScanInt(sep + 1, b);
}

// One value option: checks it and stores it. false after printing the
// option's message.
bool TakeValue(Opt opt, const char* name, const char* value, tagConvParam* p, int32_t* status)
{
    const std::string illegal = std::string("Illegal ") + name + " value";
    auto bad = [&]() { return Refuse(illegal.c_str(), status), false; };
    int32_t i = 0, j = 0;
    double d = 0;
    switch (opt) {
    case Opt::Input:
        // A length equal to kConvPathLen is refused too, which leaves room for the terminating
        // zero in the strcpy below.
        if (std::strlen(value) >= kConvPathLen) return Refuse("Too long input path", status), false;
        if (p->innum >= kConvMaxInputs) return Refuse("Too many input file", status), false;
        std::strcpy(p->inpath[p->innum++], value);
        return true;
    case Opt::Map:
        // The value is input:stream, with inputs counted from 0. "1:0" adds input 1 to the picture
        // map, "2:1" adds input 2 to the sound map. Repeated options append in command-line order.
        if (!GetMapValue(value, &i, &j) || i < 0 || (j != 0 && j != 1)) return bad();
        if (j == 0) {
            if (p->vmapnum >= kConvMaxMaps) return Refuse("Too many -map value", status), false;
            p->vmap[p->vmapnum++] = i;
        } else {
            if (p->amapnum >= kConvMaxMaps) return Refuse("Too many -map value", status), false;
            p->amap[p->amapnum++] = i;
        }
        return true;
    case Opt::VCodec:
        if ((i = GetVideoCodecNo(value)) < 0) return bad();
        p->vcodec = i;
        return true;
    // Negative parts pass here, and ConvOutputSize reads them as no size given. The upper limit is
    // also applied there, not during parsing.
    case Opt::Size:
        // A size of 0 has no picture to make.
        if (!GetVideoSize(value, &i, &j) || i == 0 || j == 0) return bad();
        p->width = i;
        p->height = j;
        return true;
    case Opt::Aspect:
        if (!GetAspectRatio(value, &d)) return bad();
        p->aspect = d;
        return true;
    case Opt::Rate:
        if (!ScanDouble(value, &d) || !(d > 0)) return bad();
        p->fps = d;
        return true;
    case Opt::Start:
    case Opt::Duration:
        // 0 is a valid time, but a negative one is refused because a negative startsec or
        // durationsec means the option was not given.
        if (!ScanDouble(value, &d) || !(d >= 0)) return bad();
        (opt == Opt::Start ? p->startsec : p->durationsec) = d;
        return true;
    case Opt::Quality:
        if (!ScanInt(value, &i) || i < 0 || i > 100) return bad();
        p->quality = i;
        return true;
    case Opt::KeyInt:
        if (!ScanInt(value, &i) || i < 1) return bad();
        p->keyint = i;
        return true;
    case Opt::Freq:
        // A fixed list of rates; other numbers are refused rather than rounded to the nearest one.
        if (!ScanInt(value, &i) || (i != 8000 && i != 11025 && i != 22050 && i != 44100 && i != 48000)) return bad();
        p->freq = i;
        return true;
    case Opt::Channels:
        if (!ScanInt(value, &i) || (i != 1 && i != 2)) return bad();
        p->channels = i;
        return true;
    case Opt::Bits:
        if (!ScanInt(value, &i) || (i != 4 && i != 8 && i != 16)) return bad();
        p->bits = i;
        return true;
    case Opt::BitRate:
    case Opt::ABitRate:
        if (!GetBitRate(value, &i)) return bad();
        (opt == Opt::BitRate ? p->bitrate : p->abitrate) = i;
        return true;
    case Opt::Loop:
        if (!ScanInt(value, &i) || i < 0) return bad();
        p->loop = i;
        return true;
    default: return true;
    }
}

}  // namespace

// Reads a decimal number into a wider type and then checks the range, so 2147483648 is refused
// instead of wrapping. On failure *value is left alone.
bool ScanInt(const char* text, int32_t* value)
{
    char* end = nullptr;
    // strtoll sets errno on overflow but doesn't clear it on success, so an old ERANGE would make
    // a good number fail.
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (end == text || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    *value = static_cast<int32_t>(v);
    return true;
}

bool ScanDouble(const char* text, double* value)
{
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // The finite test refuses the words "inf" and "nan", which strtod accepts, and numbers too
    // large for a double such as 1e999.
    if (end == text || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

bool GetVideoSize(const char* text, int32_t* width, int32_t* height) { return ScanPair(text, "xX", width, height); }

bool GetAspectRatio(const char* text, double* aspect)
{
    int32_t w = 0, h = 0;
    // The zero test guards the division below; "4:3" gives 1.333.
    if (!ScanPair(text, ":", &w, &h) || h == 0) return false;
    *aspect = static_cast<double>(w) / static_cast<double>(h);
    return true;
}

bool GetMapValue(const char* text, int32_t* file, int32_t* stream) { return ScanPair(text, ":", file, stream); }

// "128k" gives 128000 and "2M" gives 2000000. A lone "k" leaves an empty number, which ScanInt
// refuses.
bool GetBitRate(const char* text, int32_t* rate)
{
    std::string number(text);
    int64_t scale = 1;
    // back() must not be called on an empty string.
    if (!number.empty()) {
        const char last = number.back();
        if (last == 'k' || last == 'K') scale = 1000;
        if (last == 'm' || last == 'M') scale = 1000000;
        if (scale != 1) number.pop_back();
    }
    int32_t n = 0;
    if (!ScanInt(number.c_str(), &n)) return false;
    // Multiplied in 64 bits, so that "3000m" comes out as 3000000000 and is refused by the range
    // test instead of overflowing.
    const int64_t product = static_cast<int64_t>(n) * scale;
    if (product <= 0 || product > INT32_MAX) return false;
    *rate = static_cast<int32_t>(product);
    return true;
}

// Returns 1 when the run should go on. 0 means stop with *status: 0 after a help, version or
// format display, kFail after a refusal.
int32_t ReadConvOptions(int argc, const char* const* argv, tagConvParam* p, int32_t* status)
{
    *status = 0;
    if (argc <= 1) {
        DisplayHelp();
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        const OptDef* def = FindOption(word);
        if (!def) {
            // An unknown word is allowed only in last place, where it is the output path.
            if (i != argc - 1) {
                std::printf("Unknown Option %s Detected (-h for Help)\n", word);
                *status = kFail;
                return 0;
            }
            if (std::strlen(word) >= kConvPathLen) return Refuse("Too long output path", status);
            std::strcpy(p->outpath, word);
            continue;
        }
        switch (def->opt) {
        // These three end the parsing at once, so words after them are not checked.
        case Opt::Version: DisplayVersion(); return 0;
        case Opt::Formats: DisplayFormats(); return 0;
        case Opt::Help: DisplayHelp(); return 0;
        // The verbose switch goes to the shared ConvState(), not to the settings record. The
        // continue here moves on to the next word of the command line.
        case Opt::Verbose: ConvState().verbose = 1; continue;
        case Opt::Overwrite: p->overwrite = 1; continue;
        case Opt::NoAudio: p->noaudio = 1; continue;
        case Opt::NoRotation: p->norotation = 1; continue;
        default: break;
        }
        // A value option as the last word has nothing to take.
        if (i + 1 >= argc) return Refuse("Illegal Options", status);
        const char* value = argv[++i];
        // -i is left out because TakeValue has its own message for a path that is too long.
        if (def->opt != Opt::Input && std::strlen(value) >= kConvPathLen)
            return Refuse((std::string("Too long ") + def->name + " value").c_str(), status);
        if (!TakeValue(def->opt, def->name, value, p, status)) return 0;
    }
    return 1;
}

int32_t RunZemConv(int argc, const char* const* argv, tagConvParam* p)
{
    // Comes before parsing, because -i and -map append at the counts they find in the record.
    InitConvParam(p);
    int32_t status = 0;
    if (!ReadConvOptions(argc, argv, p, &status)) return status;
    // The platform reader takes its rotation mode from a process-wide setting
    // read when a movie opens. This is the one place the converter sets it:
    // after the options, before any input is opened, and from the options of
    // this run only, so parsing itself leaves the platform layer alone.
    g_RotationMode = p->norotation ? 1 : 0;
    if (p->innum == 0) return Refuse("No Input File Specified", &status), status;
    if (p->outpath[0] == 0) {
        // An input that cannot be listed is a failure like any other.
        const int32_t listed = DisplayFileInfo(p->innum, p->inpath);
        std::fflush(stdout);
        return listed ? 0 : kFail;
    }
    const int32_t type = GetFileTypeFromExt(p->outpath);
    // Stays a failure unless a driver reports 0.
    int32_t r = -1;
    switch (type) {
    case kOutWav: r = OutputSound(p, 0); break;
    case kOutM4a: r = OutputSound(p, 1); break;
    case kOutJpg: r = SnapShot(p, 1); break;
    case kOutPng: r = SnapShot(p, 0); break;
    case kOutGif: r = OutputGif(p); break;
    case kOutZem:
    case kOutAvi:
    case kOutMp4:
    case kOutMov:
        // This codec number selects the copy only for a ZEM output; with the other movie
        // extensions it is passed on to Convert.
        if (type == kOutZem && p->vcodec == 253) {
            r = ZEMCopy(p);
        } else {
            // A negative codec means -vcodec was not given, as TakeValue stores no negative one.
            // The default then depends on the output type.
            if (p->vcodec < 0) p->vcodec = type == kOutMp4 || type == kOutMov ? 255 : 7;
            r = Convert(p);
        }
        break;
    default: return Refuse("Unknown Output File Extention", &status), status;
    }
    std::fflush(stdout);
    return r == 0 ? 0 : kFail;
}

}  // namespace zemconv
