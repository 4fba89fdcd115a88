/*
 * Turns files into timeline items and keeps the arithmetic that lays them end to end.
 * ProbeEditFile fills a parameter record through one of two readers, and EditList::add places the
 * resulting item at the current end. Inserting a transition shortens both neighbours by its
 * length, removing it gives that length back, and relayFrom then closes up the times of what
 * follows. Other functions find items and step targets, word the captions, and open or release the
 * readers and buffers of a composition list. Nothing here takes a lock, so a list shared between
 * threads must be guarded by its owner.
 */
#include "EditList.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "AvfClipReader.h"
#include "AviFile.h"
#include "ImageHelpers.h"
#include "TransitionEffects.h"
#include "winport.h"

namespace zemcut {

namespace {

// The top byte is widened to unsigned before its shift, since a byte of 0x80 or more moved up by
// 24 would reach the sign bit of an int. Bytes 44 AC 00 00 give 0xAC44, that is 44100.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Offsets in the main header, the stream header and WAVEFORMATEX.
constexpr int kAvihMicroSec = 0;
constexpr int kAvihStreams = 24;
constexpr int kAvihWidth = 32;
constexpr int kAvihHeight = 36;
constexpr int kStrhHandler = 4;
constexpr int kWfxChannels = 2;
constexpr int kWfxRate = 4;
constexpr int kWfxBits = 14;

// Packs the first character lowest, the same order Le32 reads, so the two results compare
// directly: "ZEM0" gives 0x304D455A. The casts to uint8_t keep a negative char from spreading its
// sign over the higher bytes.
constexpr uint32_t FourCC(const char* s)
{
    return static_cast<uint8_t>(s[0]) | (static_cast<uint8_t>(s[1]) << 8) | (static_cast<uint8_t>(s[2]) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24);
}

std::string FileTitle(const char* path)
{
    char buf[1024] = {};
    GetFileTitle(path ? path : "", buf, sizeof(buf));
    return buf;
}

// Fills out only when the video handler is one of the three accepted values; the header record is
// deleted on both outcomes.
bool ProbeZEM(const char* path, int32_t rotationMode, tagaddPlayListParam* out)
{
    tagAviInfo* info = CAviFile::GetAviInfo(path, rotationMode);
    if (!info) return false;
    const uint32_t handler = Le32(info->videoStrh + kStrhHandler);
    bool ok = handler == FourCC("ZEM0") || handler == FourCC("ZEM4") || handler == 0x33333333u;
    if (ok) {
        // The length is frames times period, cut to whole milliseconds: 300 frames of 33367
        // microseconds make 10010.1 ms, stored as 10.010 s.
        const uint32_t usPerFrame = Le32(info->avih + kAvihMicroSec);
        // Whole milliseconds, truncated.
        const double ms = std::trunc(static_cast<double>(info->totalFrames) * usPerFrame / 1000.0);
        out->kind = kItemZEM;
        out->clipStart = 0.0;
        out->fileSec = ms / 1000.0;
        out->clipEnd = out->fileSec;
        out->framePeriod = usPerFrame / 1000000.0;
        out->width = static_cast<int32_t>(Le32(info->avih + kAvihWidth));
        out->height = static_cast<int32_t>(Le32(info->avih + kAvihHeight));
        out->codec = static_cast<int32_t>(info->videoFormat.biCompression);
        out->rate = static_cast<int32_t>(Le32(info->audioFormat + kWfxRate));
        out->channels = Le16(info->audioFormat + kWfxChannels);
        out->bits = Le16(info->audioFormat + kWfxBits);
        // Exactly two streams count as video plus sound (3); with another count the item is taken
        // as video only (1).
        out->flags = Le32(info->avih + kAvihStreams) == 2 ? 3 : 1;
    }
    delete info;
    return ok;
}

// Opens the clip reader just long enough to ask for length and formats. A missing video or sound
// track is no failure: its bit in flags stays clear and its fields become 0.
bool ProbeMovie(const char* path, int32_t rotationMode, tagaddPlayListParam* out)
{
    tagAVFClipReadObj* r = AVF_ReadOpen(path, -1.0, -1.0, rotationMode);
    if (!r) return false;
    out->kind = kItemMovie;
    out->clipStart = 0.0;
    out->fileSec = AVF_GetAllSec(r);
    out->clipEnd = out->fileSec;
    uint32_t codec = 0, w = 0, h = 0, rate = 0, ch = 0, bits = 0;
    double fps = 30.0;
    out->flags = 0;
    if (AVF_GetVideoParam(r, &codec, &w, &h, &fps) == 0) {
        out->flags |= 1;
    } else {
        // Values a failed call may have left behind are discarded. The 30 fps stand for a file
        // without video, so stepping through a sound moves by 1/30 s.
        codec = w = h = 0;
        fps = 30.0;
    }
    if (AVF_GetAudioParam(r, &rate, &ch, &bits) == 0) {
        out->flags |= 2;
    } else {
        rate = ch = bits = 0;
    }
    out->codec = static_cast<int32_t>(codec);
    out->width = static_cast<int32_t>(w);
    out->height = static_cast<int32_t>(h);
    out->rate = static_cast<int32_t>(rate);
    out->channels = static_cast<int32_t>(ch);
    out->bits = static_cast<int32_t>(bits);
    // A frame rate of 0 gives an infinite period here, which the finite check in ProbeEditFile
    // then refuses.
    out->framePeriod = 1.0 / fps;
    AVF_ReadClose(r);
    return true;
}

}  // namespace

bool IsRegularFile(const char* path)
{
    struct stat st;
    return path && *path && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool ProbeEditFile(const char* path, int32_t rotationMode, tagaddPlayListParam* out)
{
    // A path of up to 1023 bytes fits an item with its terminator; longer ones are refused here
    // because add would cut them silently.
    if (!path || !*path || std::strlen(path) >= static_cast<size_t>(kPlayListPathSize)) return false;
    if (!IsRegularFile(path)) return false;
    *out = {};
    // Only the pointer is stored, so the caller's string must live until EditList::add has copied
    // it.
    out->path = path;
    // The choice is final: an AVI that ProbeZEM turns down is not offered to the clip reader.
    const bool ok = CAviFile::IsAviFile(path) ? ProbeZEM(path, rotationMode, out) : ProbeMovie(path, rotationMode, out);
    // An item of no length or without a finite period would break the
    // timeline and the stepping.
    return ok && std::isfinite(out->fileSec) && out->fileSec > 0.0 && std::isfinite(out->framePeriod) &&
           out->framePeriod > 0.0;
}

std::string RefusedFileMessage(const char* path)
{
    return std::string("以下のファイルは本ソフトでは扱えません\n\n") + (path ? path : "");
}

std::string TransitionDisplayText(double seconds, int32_t type, const char* gifPath)
{
    char buf[kPlayListPathSize];
    // A mask takes precedence over the type, whose name is then not looked up.
    if (gifPath && *gifPath) {
        std::snprintf(buf, sizeof(buf), "< トランジション - %.3lf秒: gifマスク - %s >", seconds,
                      FileTitle(gifPath).c_str());
    } else {
        const char* name = GetTransitionTypeName(type);
        std::snprintf(buf, sizeof(buf), "< トランジション - %.3lf秒: %s >", seconds, name ? name : "");
    }
    return buf;
}

std::string BuildEditCaption(const char* path, const tagEditorConfig& c, const char* mixingAudioPath)
{
    static const char* const kRotation[] = {"", " (回転:0度)", " (回転:90度)", " (回転:180度)", " (回転:270度)"};
    std::string s = FileTitle(path);
    // Modes 1 to 4 index the table directly, so mode 3 adds the 180 degree text; mode 0 and values
    // outside the table add nothing.
    if (c.m_ForceRotation >= 1 && c.m_ForceRotation <= 4) s += kRotation[c.m_ForceRotation];
    if (mixingAudioPath) s += " [音声:" + FileTitle(mixingAudioPath) + "]";
    if (c.m_TrimmingUse) s += " [トリミング]";
    if (c.m_AspectUse) s += " [アスペクト比調整]";
    // Five settings share one tag, which appears once however many of them are on.
    if (c.m_BrightUse || c.m_ContrastUse || c.m_TempUse || c.m_SaturationUse || c.m_ColorUse) s += " [映像調整]";
    if (c.m_NoiseUse) s += " [ノイズフィルタ]";
    if (c.m_EqualizerUse) s += " [イコライザ]";
    if (c.m_AudioDelayUse) s += " [音声オフセット]";
    return s;
}

// Overwrites the run-time fields without releasing them, so it must run once on a newly installed
// list. An item that cannot be opened stays in the list with NULL pointers and size 0, which keeps
// the count and the indices valid.
void OpenTelopPicItems(tagTelopPicItem* items, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) {
        tagTelopPicItem& it = items[i];
        // The path arrives as a raw array, so it is terminated before being used as a string.
        it.path[sizeof(it.path) - 1] = '\0';
        it.cx = it.cy = 0;
        it.picture = nullptr;
        it.movie = nullptr;
        // A FIFO named in a list would hold the picture loader or the probe.
        if (!IsRegularFile(it.path)) continue;
        if (it.kind != 0) {
            if (!CAviFile::IsZEMFile(it.path)) continue;
            auto* movie = new CAviFile;
            if (movie->ReadOpen(it.path, 0, 0, 0, -1.0, -1.0, 0) != CAviFile::kOpenOk) {
                movie->Close();
                delete movie;
                continue;
            }
            // The decoder writes frames of the reader's own size: a main
            // header that claims another would overrun the buffer.
            const int32_t cx = movie->m_FrameWidth;
            const int32_t cy = movie->m_FrameHeight;
            if (cx <= 0 || cy <= 0 || cx > 16384 || cy > 16384) {
                movie->Close();
                delete movie;
                continue;
            }
            it.movie = movie;
            it.cx = cx;
            it.cy = cy;
            // The trailing parentheses zero the buffer, so it holds defined pixels before the
            // first frame is decoded.
            it.picture = new uint32_t[static_cast<size_t>(cx) * static_cast<size_t>(cy)]();
        } else {
            int w = 0, h = 0;
            uint32_t* pixels = LoadImageFileRGBA(it.path, &w, &h);
            if (!pixels) continue;
            // Kept in a new[] buffer like a movie's, so one release fits both.
            const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
            it.picture = new uint32_t[count];
            std::memcpy(it.picture, pixels, count * sizeof(uint32_t));
            std::free(pixels);
            it.cx = w;
            it.cy = h;
        }
    }
}

// The pointers are set to NULL after release, so a second call on the same item finds nothing to
// free. The size fields keep their values.
void CloseTelopPicItem(tagTelopPicItem& it)
{
    if (it.movie) {
        it.movie->Close();
        delete it.movie;
        it.movie = nullptr;
    }
    // Pictures from the image loader and movie buffers are both new[].
    delete[] it.picture;
    it.picture = nullptr;
}

// Releases what the items own before the array itself; NULL with 0 passes through without effect.
void FreeTelopPicItems(tagTelopPicItem* items, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) CloseTelopPicItem(items[i]);
    delete[] items;
}

void EditList::add(const tagaddPlayListParam& p)
{
    tagPlayList it{};
    std::snprintf(it.m_FilePath, sizeof(it.m_FilePath), "%s", p.path ? p.path : "");
    it.m_Kind = p.kind;
    it.m_TransitionType = -1;
    it.m_VideoCodec = p.codec;
    it.m_AudioRate = p.rate;
    it.m_AudioCh = p.channels;
    it.m_AudioBits = p.bits;
    it.m_StreamFlags = p.flags;
    it.m_FramePeriod = p.framePeriod;
    it.m_Width = p.width;
    it.m_Height = p.height;
    it.m_ClipStartSec = p.clipStart;
    it.m_ClipEndSec = p.clipEnd;
    it.m_FileSec = p.fileSec;
    // Must be read before push_back, while the total is still the end of the previous item. With a
    // total of 10, a clip from 2 to 5 lands on 10 to 13.
    it.m_StartSec = totalSec();
    it.m_EndSec = it.m_StartSec + p.clipEnd - p.clipStart;
    m_Items.push_back(it);
}

// The timeline gets shorter by the transition's length. With items at 0 to 10 and 10 to 20 and a
// duration of 2, the first becomes 0 to 8, the transition 8 to 10 and the second 10 to 18. All
// checks come before the first change, so a refusal leaves the list as it was.
bool EditList::insertTransition(const taginsPlayListParam& p)
{
    const int32_t n = count();
    if (p.after < 0 || p.after + 1 >= n) return false;
    const tagPlayList& a = m_Items[static_cast<size_t>(p.after)];
    const tagPlayList& b = m_Items[static_cast<size_t>(p.after) + 1];
    if (a.m_Kind == kItemTransition || b.m_Kind == kItemTransition) return false;
    const double d = p.seconds;
    // The lengths compared are the present timeline lengths, already reduced by an earlier
    // transition. Equality is refused too, so each neighbour keeps some time of its own.
    if (!std::isfinite(d) || d <= 0.0 || d >= a.m_EndSec - a.m_StartSec || d >= b.m_EndSec - b.m_StartSec) return false;

    tagPlayList t{};
    std::snprintf(t.m_FilePath, sizeof(t.m_FilePath), "%s", TransitionDisplayText(d, p.type, p.gifPath).c_str());
    // The precision stops the copy after 1023 bytes even if the mask path has no terminator.
    std::snprintf(t.m_SubPath, sizeof(t.m_SubPath), "%.*s", kPlayListPathSize - 1, p.gifPath);
    t.m_Kind = kItemTransition;
    t.m_TransitionType = p.type;
    t.m_StreamFlags = a.m_StreamFlags;
    t.m_FramePeriod = a.m_FramePeriod;
    t.m_Width = m_Items[0].m_Width;
    t.m_Height = m_Items[0].m_Height;
    // remove reads the duration back from m_FileSec to restore the neighbours.
    t.m_ClipStartSec = t.m_ClipEndSec = t.m_FileSec = d;

    const auto ai = static_cast<size_t>(p.after);
    m_Items[ai].m_ClipEndSec -= d;
    m_Items[ai].m_EndSec -= d;
    m_Items[ai + 1].m_ClipStartSec = d;
    m_Items[ai + 1].m_EndSec -= d;
    t.m_StartSec = m_Items[ai].m_EndSec;
    t.m_EndSec = t.m_StartSec + d;
    // The insertion may move the whole array, so the references a and b must not be used from here
    // on.
    m_Items.insert(m_Items.begin() + static_cast<std::ptrdiff_t>(ai + 1), t);
    relayFrom(ai + 2);
    return true;
}

// Removing a transition hands its duration back to both neighbours: 0 to 8, 8 to 10 and 10 to 18
// become 0 to 10 and 10 to 20. Removing a movie item moves everything behind it earlier by its
// length.
bool EditList::remove(int32_t index)
{
    if (index < 0 || index >= count()) return false;
    const auto i = static_cast<size_t>(index);
    const tagPlayList& it = m_Items[i];
    if (it.m_Kind == kItemTransition) {
        if (i == 0 || i + 1 >= m_Items.size()) return false;
        // Copied out of the item, because the reference no longer names it after the erase.
        const double d = it.m_FileSec;
        m_Items[i - 1].m_ClipEndSec += d;
        m_Items[i - 1].m_EndSec += d;
        m_Items[i + 1].m_ClipStartSec = 0.0;
        m_Items[i + 1].m_EndSec += d;
        m_Items.erase(m_Items.begin() + static_cast<std::ptrdiff_t>(i));
        relayFrom(i);
    } else {
        const double len = it.m_EndSec - it.m_StartSec;
        m_Items.erase(m_Items.begin() + static_cast<std::ptrdiff_t>(i));
        for (size_t k = i; k < m_Items.size(); ++k) {
            m_Items[k].m_StartSec -= len;
            m_Items[k].m_EndSec -= len;
        }
    }
    return true;
}

// Keeps each item's length and takes its start from the end of the one before, so it has to run
// front to back. Item 0 has no predecessor and is left alone; a first index past the end does
// nothing.
void EditList::relayFrom(size_t first)
{
    for (size_t k = std::max<size_t>(first, 1); k < m_Items.size(); ++k) {
        const double len = m_Items[k].m_EndSec - m_Items[k].m_StartSec;
        m_Items[k].m_StartSec = m_Items[k - 1].m_EndSec;
        m_Items[k].m_EndSec = m_Items[k].m_StartSec + len;
    }
}

std::vector<double> EditList::blockMarks() const
{
    std::vector<double> marks;
    // Written as k + 1 < size because size - 1 would wrap round on an empty list. Items ending at
    // 8, 10 and 18 give the marks 8 and 10.
    for (size_t k = 0; k + 1 < m_Items.size(); ++k) marks.push_back(m_Items[k].m_EndSec);
    return marks;
}

// The end of an item is exclusive, so a shared boundary belongs to the later item: with 0 to 8 and
// 8 to 10, t = 8 gives item 1. A negative t matches nothing and yields the last item, so callers
// clamp it first.
int32_t EditList::itemAt(double t) const
{
    if (m_Items.empty()) return -1;
    if (std::isnan(t)) t = 0.0;
    for (size_t k = 0; k < m_Items.size(); ++k) {
        if (m_Items[k].m_StartSec <= t && t < m_Items[k].m_EndSec) return static_cast<int32_t>(k);
    }
    return count() - 1;
}

// Computes a target without moving anything. Frame and second steps are held within 0 and the
// total; line steps stop at the nearest of item edge, start mark and end mark.
double EditStepTarget(const EditList& list, int32_t cur, double p, double s, double e, EditStep step)
{
    if (list.empty()) return 0.0;
    // The list is not empty here, so itemAt returns a usable index.
    if (cur < 0 || cur >= list.count()) cur = list.itemAt(p);
    const tagPlayList& it = list[cur];
    const double total = list.totalSec();
    double t = p;
    switch (step) {
    case EditStep::NextFrame: t = std::min(p + it.m_FramePeriod, total); break;
    case EditStep::BeforeFrame: t = std::max(p - it.m_FramePeriod, 0.0); break;
    case EditStep::Next1Sec: t = std::min(p + 1.0, total); break;
    case EditStep::Before1Sec: t = std::max(p - 1.0, 0.0); break;
    case EditStep::NextLine:
        t = it.m_EndSec;
        // Standing exactly on the edge, the step goes on to the next item's end; otherwise it
        // would stay in place.
        if (p == t && cur + 1 < list.count()) t = list[cur + 1].m_EndSec;
        // Each mark replaces the target only if it lies strictly between p and the target so far,
        // so the nearer one wins in either order. From p = 3 with an item end of 8 and marks at 6
        // and 5, t goes 8, 6, 5.
        if (s >= 0 && p < s && s < t) t = s;
        if (e >= 0 && p < e && e < t) t = e;
        break;
    case EditStep::BeforeLine:
        t = it.m_StartSec;
        if (p == t && cur > 0) t = list[cur - 1].m_StartSec;
        // The same narrowing backwards: from p = 7 with an item start of 0 and marks at 5 and 6, t
        // goes 0, 5, 6.
        if (s >= 0 && t < s && s < p) t = s;
        if (e >= 0 && t < e && e < p) t = e;
        break;
    }
    return t;
}

// With a period of 10, u = 25 gives 5 and u = 20 gives 0. An unusable period or position gives 0
// instead of a division by zero or NaN.
double ReduceToPeriod(double u, double period)
{
    if (!UsableMixPeriod(period) || !std::isfinite(u) || u < 0.0) return 0.0;
    return u - std::trunc(u / period) * period;
}

// Also turns down the -1.0 that stands for no replacement sound.
bool UsableMixPeriod(double period) { return std::isfinite(period) && period >= 0.01; }

}  // namespace zemcut
