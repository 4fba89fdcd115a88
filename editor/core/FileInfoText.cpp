/*
 * Turns what the editor knows of a file, and what the file itself says, into ready display
 * strings. MakeFileInfoTexts sets path, size and length first, then branches on fileType: a ZEM
 * header goes to ZemInfoTexts, a clip reader file to ClipReaderTexts, the rest to OtherTexts. A
 * file that cannot be read leads to placeholder or zero texts instead of an error. No state is
 * kept between calls.
 */
#include "FileInfoText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "AvfClipReader.h"
#include "AviFile.h"

namespace zemcut {

const char kFileInfoMissing[] = "----";

namespace {

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...)
{
    // Longer output is cut at 127 characters, so this suits numbers with a short unit and not
    // paths or other free text.
    char buf[128];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    return buf;
}

// The cast keeps a top byte of 128 or more from being shifted into the sign bit of an int. Reading
// byte by byte also works at unaligned addresses.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// These three are byte offsets into the avih record, to be read with Le32.
constexpr uint32_t kAvihMicroSecPerFrame = 0;
constexpr uint32_t kAvihWidth = 32;
constexpr uint32_t kAvihHeight = 36;
constexpr uint16_t kZeAdpcmTag = 0xFFFE;

void MissingVideo(tagFileInfoTexts* t)
{
    t->videoType = t->videoWidth = t->videoHeight = t->videoFPS = kFileInfoMissing;
}

void MissingAudio(tagFileInfoTexts* t) { t->audioType = t->audioFreq = t->audioCh = t->audioBits = kFileInfoMissing; }

struct AviInfoDelete {
    void operator()(tagAviInfo* p) const { delete p; }
};

struct ClipReaderClose {
    void operator()(tagAVFClipReadObj* h) const { AVF_ReadClose(h); }
};

void ClipReaderTexts(const tagFileInfoSource& s, tagFileInfoTexts* t)
{
    // The unique_ptr closes the reader on every return path and skips the deleter when the open
    // gave null. Both groups are set to missing first, so whichever query fails below leaves its
    // "----" in place.
    std::unique_ptr<tagAVFClipReadObj, ClipReaderClose> h(AVF_ReadOpen(s.path.c_str(), 0, 0, s.rotationMode));
    MissingVideo(t);
    MissingAudio(t);
    if (!h) return;
    uint32_t codec = 0, w = 0, hgt = 0;
    double fps = 0;
    if (AVF_GetVideoParam(h.get(), &codec, &w, &hgt, &fps) != -1) {
        t->videoType = "一般映像形式";
        t->videoWidth = Format("%d", static_cast<int>(w));
        t->videoHeight = Format("%d", static_cast<int>(hgt));
        t->videoFPS = Format("%.2fFPS", fps);
    }
    uint32_t rate = 0, ch = 0, bits = 0;
    // Asked separately from the picture, so a file with sound alone still shows its sound fields.
    // A bit depth of 0 is shown as 16.
    if (AVF_GetAudioParam_Native(h.get(), &rate, &ch, &bits) != -1) {
        t->audioType = "一般音声形式";
        t->audioFreq = Format("%dHz", static_cast<int>(rate));
        t->audioCh = Format("%dCh", static_cast<int>(ch));
        t->audioBits = Format("%dBit", bits ? static_cast<int>(bits) : 16);
    }
}

void OtherTexts(const tagFileInfoSource& s, tagFileInfoTexts* t)
{
    // rfind with position 0 can match only at the start, which makes this a prefix test that does
    // not search the rest of the path.
    t->videoType = s.path.rfind('<', 0) == 0 ? "トランジション形式" : "一般静止画形式";
    t->videoWidth = Format("%d", s.pictureCx);
    t->videoHeight = Format("%d", s.pictureCy);
    t->videoFPS = kFileInfoMissing;
    MissingAudio(t);
}

}  // namespace

std::string FileSizeText(const char* path)
{
    int64_t bytes = 0;
    const int fd = path ? ::open(path, O_RDONLY | O_CLOEXEC) : -1;
    if (fd >= 0) {
        // The size is taken from the open descriptor. A directory or device leaves bytes at 0, as
        // does a null path.
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) bytes = st.st_size;
        ::close(fd);
    }
    // The shift rounds down: 5,767,168 bytes (5.5 MiB) shows as 5MB, and a file under 1 MiB as
    // 0MB.
    return Format("%dMB", static_cast<int>(bytes >> 20));
}

std::string FileLengthText(double seconds)
{
    // Beyond this the hour count no longer fits the format's int.
    const double s = std::isfinite(seconds) && std::fabs(seconds) < 3.6e12 ? seconds : 0.0;
    // Each part is cut off, not rounded, and taken from the rest of the one before. 3725.5 s gives
    // h = 1, r = 125.5, m = 2 and sec = 5, shown as 01:02:05 followed by 3725.50.
    const int64_t h = static_cast<int64_t>(s / 3600);
    const double r = s - 3600.0 * static_cast<double>(h);
    const int m = static_cast<int>(r / 60);
    const int sec = static_cast<int>(r - 60.0 * m);
    return Format("%02lld:%02d:%02d (%.2f秒)", static_cast<long long>(h), m, sec, s);
}

std::string ZemCodecName(uint32_t fourcc)
{
    static const struct {
        const char* code;
        const char* name;
    } kNames[] = {{"ZEM0", "ZEM2-RGB"},  {"ZEM1", "ZEM2-YV12"}, {"ZEM2", "ZEM2-DCT"}, {"ZEM3", "ZEM2-DCT+"},
                  {"ZEM4", "ZEM3-RGB"},  {"ZEM5", "ZEM3-YV12"}, {"ZEM6", "ZEM3-DCT"}, {"ZEM7", "ZEM3-DCT+"},
                  {"ZEM8", "ZEM3-RGBA"}, {"3333", "ZEM1"}};
    char code[5];
    // The first character is in the lowest byte: 0x364D455A unpacks to 5A 45 4D 36, "ZEM6", which
    // the table shows as ZEM3-DCT.
    for (int i = 0; i < 4; ++i) code[i] = static_cast<char>(fourcc >> (8 * i));
    code[4] = 0;
    for (const auto& n : kNames)
        if (std::memcmp(code, n.code, 4) == 0) return n.name;
    // A NUL inside the code would cut the text short; show the four bytes.
    return std::string(code, 4);
}

void ZemInfoTexts(const tagAviInfo& info, tagFileInfoTexts* t)
{
    t->videoBitrateShown = false;
    if (info.videoStreamNo >= 0) {
        t->videoType = ZemCodecName(info.videoFormat.biCompression);
        t->videoWidth = Format("%d", static_cast<int32_t>(Le32(info.avih + kAvihWidth)));
        t->videoHeight = Format("%d", static_cast<int32_t>(Le32(info.avih + kAvihHeight)));
        // The header holds the time of one frame in microseconds, so 40000 shows as 25.00FPS.
        const uint32_t us = Le32(info.avih + kAvihMicroSecPerFrame);
        // A header without a frame time has no rate to show.
        t->videoFPS = us ? Format("%.2fFPS", 1000000.0 / us) : kFileInfoMissing;
    } else {
        MissingVideo(t);
    }
    if (info.audioStreamNo >= 0) {
        // The offsets used below follow the WAVEFORMATEX layout: tag at 0, channels at 2, sample
        // rate at 4, bytes per second at 8 and bits per sample at 14.
        const uint8_t* f = info.audioFormat;
        const bool adpcm = Le16(f) == kZeAdpcmTag;
        t->audioType = adpcm ? "ZE-ADPCM" : "PCM";
        t->audioFreq = Format("%dHz", static_cast<int32_t>(Le32(f + 4)));
        t->audioCh = Format("%dCh", Le16(f + 2));
        // ZE-ADPCM is shown as 4 bits whatever the header's own bit field says.
        t->audioBits = Format("%dBit", adpcm ? 4 : Le16(f + 14));
        // Widened before the multiplication so a large byte rate cannot overflow. 176,400 bytes
        // per second becomes 1411kbps, the fraction dropped.
        const int64_t kbps = static_cast<int64_t>(Le32(f + 8)) * 8 / 1000;
        t->audioBitrate = Format("%lldkbps", static_cast<long long>(kbps));
        t->audioBitrateShown = true;
    } else {
        MissingAudio(t);
        t->audioBitrateShown = false;
    }
}

bool ZemNeedsRepair(const tagAviInfo& info)
{
    return info.totalFrames == 0 || Le32(info.avih + zemriff::kAvihAbnormalOffset) == 1;
}

tagFileInfoTexts MakeFileInfoTexts(const tagFileInfoSource& s)
{
    tagFileInfoTexts t;
    t.path = s.path;
    t.size = FileSizeText(s.path.c_str());
    t.time = FileLengthText(s.fileSec);
    if (s.fileType == 1) {
        // A null result does not return here: control leaves the branch and OtherTexts fills the
        // fields from the caller's picture size.
        std::unique_ptr<tagAviInfo, AviInfoDelete> info(CAviFile::GetAviInfo(s.path.c_str(), s.rotationMode));
        if (info) {
            ZemInfoTexts(*info, &t);
            t.repairShown = ZemNeedsRepair(*info);
            return t;
        }
    } else if (s.fileType == 2) {
        ClipReaderTexts(s, &t);
        return t;
    }
    OtherTexts(s, &t);
    return t;
}

bool IsSameFile(const char* a, const char* b)
{
    if (!a || !b) return false;
    // Comparing the text first lets equal paths match even when no such file exists yet.
    if (std::strcmp(a, b) == 0) return true;
    struct stat sa {};
    struct stat sb {};
    // stat follows symbolic links, so a link and its target count as one file, as do two hard
    // links. If either path cannot be examined the answer is false.
    if (::stat(a, &sa) != 0 || ::stat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace zemcut
