/*
 * Fills in, checks, loads and saves the fixed-size settings record, and separately cuts
 * colon-terminated fields out of text. ReadConfigFile judges a file by its length alone, so a
 * loaded record still has to go through RepairConfig before its values serve as indexes or
 * divisors, and a failed read calls for MakeDefaultConfig. RepairConfig builds a default record
 * for the same screen size and copies single values or whole frames from it. The colon readers
 * touch no settings; they share one buffer per thread.
 */
#include "EditorConfig.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zemcut {

namespace {

// Bounds the window frames as well as the trimming size. With kMaxTrimOrigin the furthest trimming
// corner is 16383 + 16384 = 32767.
constexpr int kMaxFrameSide = 16384;
constexpr int kMaxTrimOrigin = 16383;
constexpr int kMaxEqualizerDB = 18;  // the equalizer dialog's range
constexpr size_t kFieldBuffer = 1024;

// Gathers the names of replaced values in the order the checks run; RepairConfig returns that
// list.
struct Repairs {
    std::vector<std::string> names;

    // By value: the packed block gives several fields no natural alignment.
    template <typename T>
    T Hold(T value, long long lo, long long hi, T fallback, const char* name)
    {
        // Widening first lets 8-bit, 16-bit and 32-bit fields share one signed comparison. A
        // stored m_ZemSplitNum of 0 fails the range 1..16, is noted by name and becomes the
        // default 2.
        long long v = value;
        if (v >= lo && v <= hi) return value;
        names.emplace_back(name);
        return fallback;
    }

    double Positive(double value, double fallback, const char* name)
    {
        // NaN, infinity, zero and negative numbers all take the fallback; infinity would pass the
        // second test alone.
        if (std::isfinite(value) && value > 0.0) return value;
        names.emplace_back(name);
        return fallback;
    }
};

// Intersects the frame with each screen; an overlap of one pixel is enough. An empty screen list
// gives false, which sends both saved frames back to their defaults.
bool OnSomeScreen(int x, int y, int cx, int cy, const std::vector<tagScreenRect>& screens)
{
    for (const tagScreenRect& s : screens) {
        long long l = std::max<long long>(x, s.x);
        long long t = std::max<long long>(y, s.y);
        // The sums are made in 64 bits because a damaged file can hold an x near the int limit,
        // where x + cx would overflow.
        long long r = std::min<long long>(static_cast<long long>(x) + cx, static_cast<long long>(s.x) + s.cx);
        long long b = std::min<long long>(static_cast<long long>(y) + cy, static_cast<long long>(s.y) + s.cy);
        // Strict comparison, so edges that merely touch do not count: on a 1920-wide screen at 0,
        // x = 1920 gives l = r = 1920 and fails, while x = 1919 passes.
        if (l < r && t < b) return true;
    }
    return false;
}

bool FrameUsable(int x, int y, int cx, int cy, int minW, int minH, const std::vector<tagScreenRect>& screens)
{
    if (cx < minW || cy < minH || cx < 1 || cy < 1) return false;
    if (cx > kMaxFrameSide || cy > kMaxFrameSide) return false;
    return OnSomeScreen(x, y, cx, cy, screens);
}

}  // namespace

void MakeDefaultConfig(tagEditorConfig& cfg, int screenW, int screenH)
{
    // The first 4 bytes are skipped here and filled by m_Version next, so no byte of the record
    // stays uninitialised. Fields not named below keep zero.
    std::memset(reinterpret_cast<uint8_t*>(&cfg) + 4, 0, sizeof(cfg) - 4);
    cfg.m_Version = 1;
    // Both sides must qualify: 1920 x 1080 gives 800 x 600 at (560, 240), but 1280 x 720 falls
    // short in height and gives 640 x 480 at (320, 120).
    const bool large = screenW > 1023 && screenH > 767;
    cfg.m_WindowCX = large ? 800 : 640;
    cfg.m_WindowCY = large ? 600 : 480;
    // C++ division truncates toward zero, as the layout asks.
    cfg.m_WindowX = (screenW - cfg.m_WindowCX) / 2;
    cfg.m_WindowY = (screenH - cfg.m_WindowCY) / 2;
    cfg.m_FullWindowCX = 320;
    cfg.m_FullWindowCY = 240;
    cfg.m_FullWindowX = (screenW - 320) / 2;
    cfg.m_FullWindowY = (screenH - 240) / 2;
    cfg.m_TrimmingCX = 320;
    cfg.m_TrimmingCY = 240;
    cfg.m_AspectH = 4.0;
    cfg.m_AspectV = 3.0;
    cfg.m_NoiseStrength = 75;
    cfg.m_NoiseEdge = 75;
    cfg.m_ZemCompress = 6;
    cfg.m_ZemQuality = 90;
    cfg.m_ZemKeyInterval = 30;
    cfg.m_ZemFreq = 44100;
    cfg.m_ZemChannels = 2;
    cfg.m_ZemBits = 16;
    cfg.m_ZemWidth = 320;
    cfg.m_ZemHeight = 240;
    cfg.m_ZemFps = 15.0;
    cfg.m_ZemSplitNum = 2;
    cfg.m_Mp4Quality = 90;
    cfg.m_Mp4Bitrate = 2000;
    cfg.m_Mp4Freq = 48000;
    cfg.m_Mp4Channels = 2;
    cfg.m_Mp4AudioBitrate = 192000;
    cfg.m_Mp4Width = 320;
    cfg.m_Mp4Height = 240;
    cfg.m_Mp4Fps = 15.0;
    cfg.m_WavFreq = 44100;
    cfg.m_WavChannels = 2;
    cfg.m_WavBits = 16;
    cfg.m_M4aFreq = 48000;
    cfg.m_M4aChannels = 2;
    cfg.m_M4aBitrate = 192000;
    cfg.m_CustomColor = 0x00FFFFFF;
    cfg.m_Magic = 0x12345678;
}

std::vector<std::string> RepairConfig(tagEditorConfig& cfg, int screenW, int screenH,
                                      const std::vector<tagScreenRect>& screens)
{
    tagEditorConfig def;
    // Made for the current screen, so a frame replaced below is centred on it.
    MakeDefaultConfig(def, screenW, screenH);
    Repairs r;
    cfg.m_LoadLimit = r.Hold(cfg.m_LoadLimit, 0, 9, def.m_LoadLimit, "m_LoadLimit");
    cfg.m_ZemSplitNum = r.Hold(cfg.m_ZemSplitNum, 1, 16, def.m_ZemSplitNum, "m_ZemSplitNum");
    cfg.m_SeekPreview = r.Hold(cfg.m_SeekPreview, 0, 3, def.m_SeekPreview, "m_SeekPreview");
    cfg.m_WindowStyle = r.Hold(cfg.m_WindowStyle, 0, 4, def.m_WindowStyle, "m_WindowStyle");
    cfg.m_ForceRotation = r.Hold(cfg.m_ForceRotation, 0, 4, def.m_ForceRotation, "m_ForceRotation");
    cfg.m_ZemCompress = r.Hold(cfg.m_ZemCompress, 0, 7, def.m_ZemCompress, "m_ZemCompress");
    cfg.m_AspectH = r.Positive(cfg.m_AspectH, def.m_AspectH, "m_AspectH");
    cfg.m_AspectV = r.Positive(cfg.m_AspectV, def.m_AspectV, "m_AspectV");
    // Left + width and top + height stay below 2^15, so no corner sum overflows.
    cfg.m_TrimmingX = r.Hold(cfg.m_TrimmingX, 0, kMaxTrimOrigin, def.m_TrimmingX, "m_TrimmingX");
    cfg.m_TrimmingY = r.Hold(cfg.m_TrimmingY, 0, kMaxTrimOrigin, def.m_TrimmingY, "m_TrimmingY");
    cfg.m_TrimmingCX = r.Hold(cfg.m_TrimmingCX, 1, kMaxFrameSide, def.m_TrimmingCX, "m_TrimmingCX");
    cfg.m_TrimmingCY = r.Hold(cfg.m_TrimmingCY, 1, kMaxFrameSide, def.m_TrimmingCY, "m_TrimmingCY");
    // Indexed in step with m_EqualizerDB; the array, this table and the loop bound must keep the
    // same length.
    static const char* const kBands[11] = {"m_EqualizerDB[0]", "m_EqualizerDB[1]", "m_EqualizerDB[2]",
                                           "m_EqualizerDB[3]", "m_EqualizerDB[4]", "m_EqualizerDB[5]",
                                           "m_EqualizerDB[6]", "m_EqualizerDB[7]", "m_EqualizerDB[8]",
                                           "m_EqualizerDB[9]", "m_EqualizerDB[10]"};
    for (int i = 0; i < 11; ++i) {
        int32_t gain = cfg.m_EqualizerDB[i];
        // The fallback is spelled int32_t because Hold deduces one type from both the value and
        // the fallback.
        cfg.m_EqualizerDB[i] = r.Hold(gain, -kMaxEqualizerDB, kMaxEqualizerDB, int32_t{0}, kBands[i]);
    }
    cfg.m_ZemFps = r.Positive(cfg.m_ZemFps, def.m_ZemFps, "m_ZemFps");
    cfg.m_Mp4Fps = r.Positive(cfg.m_Mp4Fps, def.m_Mp4Fps, "m_Mp4Fps");
    // The four numbers stand or fall together, since a saved position with a default size could
    // land off screen. One name reports the whole group.
    if (!FrameUsable(cfg.m_WindowX, cfg.m_WindowY, cfg.m_WindowCX, cfg.m_WindowCY, kNormalMinWidth, kNormalMinHeight,
                     screens)) {
        cfg.m_WindowX = def.m_WindowX;
        cfg.m_WindowY = def.m_WindowY;
        cfg.m_WindowCX = def.m_WindowCX;
        cfg.m_WindowCY = def.m_WindowCY;
        r.names.emplace_back("m_Window");
    }
    if (!FrameUsable(cfg.m_FullWindowX, cfg.m_FullWindowY, cfg.m_FullWindowCX, cfg.m_FullWindowCY, 1, 1, screens)) {
        cfg.m_FullWindowX = def.m_FullWindowX;
        cfg.m_FullWindowY = def.m_FullWindowY;
        cfg.m_FullWindowCX = def.m_FullWindowCX;
        cfg.m_FullWindowCY = def.m_FullWindowCY;
        r.names.emplace_back("m_FullWindow");
    }
    return r.names;
}

std::string ConfigFilePath(const char* home)
{
    if (!home) return {};
    char path[1024];
    int n = std::snprintf(path, sizeof(path), "%s/.ZEMCut_Config.dat", home);
    // snprintf returns the length it needed, so 1024 or more means the path was cut. The suffix
    // takes 19 characters, which leaves room for a home of up to 1004.
    if (n < 0 || n >= static_cast<int>(sizeof(path))) return {};
    return path;
}

int ReadConfigFile(const std::string& path, tagEditorConfig& cfg)
{
    if (path.empty()) return -1;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    auto* out = reinterpret_cast<char*>(&cfg);
    size_t got = 0;
    // read may deliver less than asked, so the loop goes on from where it stopped, for example 300
    // bytes and then 398. An interrupted call is repeated; end of file or another error ends the
    // loop with got short.
    while (got < sizeof(cfg)) {
        ssize_t n = read(fd, out + got, sizeof(cfg) - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    return got == sizeof(cfg) ? 0 : -1;
}

int WriteConfigFile(const std::string& path, const tagEditorConfig& cfg)
{
    if (path.empty()) return -1;
    // A unique name beside the target: rename is atomic within one folder,
    // so the old file stays whole until the new one is complete on disk.
    std::string tmp = path + ".XXXXXX";
    // mkostemp replaces the X characters inside tmp itself, so later calls use the real name.
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    FILE* fp = fdopen(fd, "wb");
    // Until fdopen succeeds the descriptor is still ours to close; afterwards fclose closes it
    // along with the stream.
    if (!fp) {
        close(fd);
        unlink(tmp.c_str());
        return -1;
    }
    // The order matters: fflush hands the stdio buffer to the kernel, and only then can fsync push
    // it to disk. The first failure skips the remaining steps.
    bool ok = std::fwrite(&cfg, sizeof(cfg), 1, fp) == 1 && std::fflush(fp) == 0 && fsync(fd) == 0;
    // fclose stands on the left so that it runs even when ok is already false; swapped, a failed
    // write would leak the stream.
    ok = std::fclose(fp) == 0 && ok;
    ok = ok && rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) unlink(tmp.c_str());
    return ok ? 0 : -1;
}

char* GetColonField(const char* text, int position)
{
    // Each thread its own buffer: the list readers run on the main thread and
    // on the command thread at once.
    thread_local char buffer[kFieldBuffer];
    // Cleared before any test, so every early return gives "" and not the previous call's text.
    // For the same reason text must not point into this buffer.
    buffer[0] = '\0';
    if (!text || position < 0) return buffer;
    const char* start = text;
    int index = 0;
    // Each colon closes the field that began at start. In "12:abc:x" position 1 gives "abc";
    // position 2 runs to the end without meeting a colon and leaves the buffer empty.
    for (const char* p = text; *p; ++p) {
        if (*p != ':') continue;
        if (index == position) {
            size_t len = static_cast<size_t>(p - start);
            // Too long for the buffer: refused rather than cut, so a cut path
            // is never taken for the real one.
            if (len >= kFieldBuffer) return buffer;
            std::memcpy(buffer, start, len);
            buffer[len] = '\0';
            return buffer;
        }
        ++index;
        start = p + 1;
    }
    return buffer;
}

int GetColonInt(const char* text, int position)
{
    // This call overwrites the thread's buffer, so a pointer kept from an earlier GetColonField
    // then shows this field.
    const char* field = GetColonField(text, position);
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(field, &end, 10);
    // Trailing text is accepted: "12abc" gives 12. "3000000000" fits 64 bits but not 32 and gives
    // 0, which a caller cannot tell from a stored zero.
    if (end == field || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return 0;
    return static_cast<int>(v);
}

double GetColonDouble(const char* text, int position)
{
    const char* field = GetColonField(text, position);
    char* end = nullptr;
    // The decimal separator follows the C locale's LC_NUMERIC setting. An oversized number such as
    // "1e999" comes back as infinity.
    double v = std::strtod(field, &end);
    return end == field ? 0.0 : v;
}

}  // namespace zemcut
