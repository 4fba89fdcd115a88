/*
 * Turns the edit into a line-based text list and rebuilds an edit from such a text. Saving formats
 * the list items and the chosen sections into one string, after the path and line-feed checks, and
 * writes the file only when that succeeded. Loading reads line by line into one shared buffer; the
 * first character of a line picks the handler, which pulls its own follow-up lines. The reader
 * acts on the edit through IMovieListTarget, which the controller implements under its timeline
 * lock. Writer and reader agree by position alone, so the order of values must change in both
 * together.
 */
#include "MovieListFile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "AppDelegate.h"
#include "AudioConv.h"
#include "DialogThreads.h"
#include "EditorState.h"
#include "MixAudioApi.h"
#include "RingBuf.h"
#include "TransitionEffects.h"

namespace zemcut {

const char kMovieListHeader100[] = "- ZE-ムービーカッター Movie List Ver1.00 -";
const char kMovieListHeader101[] = "- ZE-ムービーカッター Movie List Ver1.01 -";
const char kMovieListDefaultName[] = "新しいムービーリスト.mvl";
const char kListReadFailed[] = "読み込みに失敗しました";
const char kListWriteFailed[] = "書き込みに失敗しました";

namespace {

constexpr size_t kPathBytes = 1024;  // paths and names: at most 1023 bytes
constexpr size_t kLineBytes = 4096;  // lines: at most 4095 bytes
// The reader tests for the relative mode only. Another text in the mode line leaves its folder
// empty, and the paths are then taken as written.
const char kRelativeMode[] = "RelativePath";
const char kAbsoluteMode[] = "AbsolutePath";
const char kRelativeRefused[] = "以下のファイルで相対パスを使用できません。\n\n%s\n\n保存を中止します。";
const char kFileReadFailed[] = "以下のファイルの読み込みに失敗しました\n%s";

// Copies src into a path buffer; NULL when it does not fit.
const char* CopyPath(char* buf, const char* src)
{
    // n + 1 takes the terminator along: 1023 bytes fit, 1024 are refused rather than cut.
    const size_t n = std::strlen(src);
    if (n >= kPathBytes) return nullptr;
    std::memcpy(buf, src, n + 1);
    return buf;
}

}  // namespace

// ---------------------------------------------------------------- paths

const char* GetDir(const char* path)
{
    // The result lasts until the next GetDir call on the same thread. GetRelativePath and
    // GetAbsolutePath have buffers of their own, so a result of this one can be passed to them as
    // the folder.
    thread_local char buf[kPathBytes];
    if (!path || !*path) return nullptr;
    const char* slash = std::strrchr(path, '/');
    if (!slash) return nullptr;
    // The slash is kept, so folder and file name join without a separator: "/a/b.mvl" gives "/a/".
    const size_t n = static_cast<size_t>(slash - path) + 1;
    if (n >= kPathBytes) return nullptr;
    std::memcpy(buf, path, n);
    buf[n] = '\0';
    return buf;
}

// Strips the folder by comparing bytes, so the folder must end in a slash as GetDir's does;
// otherwise "/ab/x" would count as lying in "/a". With "/a/", the path "/a/b/c.mp4" gives
// "b/c.mp4". A path outside the folder gives NULL, and so does the folder itself, since nothing
// would remain.
const char* GetRelativePath(const char* folder, const char* path)
{
    thread_local char buf[kPathBytes];
    if (!path) return nullptr;
    // A text starting with '<' is read back as a transition line and is no path to shorten; it
    // goes through unchanged.
    if (!folder || !*folder || path[0] == '<') return CopyPath(buf, path);
    const size_t nf = std::strlen(folder);
    if (std::strlen(path) <= nf || std::strncmp(path, folder, nf) != 0) return nullptr;
    return CopyPath(buf, path + nf);
}

// Joins folder and path without looking whether the path is absolute already; lists with absolute
// paths rely on an empty folder here. The path must not be an earlier result of this function,
// because source and target of the copy would overlap.
const char* GetAbsolutePath(const char* folder, const char* path)
{
    thread_local char buf[kPathBytes];
    if (!path) return nullptr;
    const size_t nf = folder ? std::strlen(folder) : 0;
    const size_t np = std::strlen(path);
    // Together at most 1023 bytes, so that the terminator still fits.
    if (nf + np >= kPathBytes) return nullptr;
    if (nf) std::memcpy(buf, folder, nf);
    std::memcpy(buf + nf, path, np + 1);
    return buf;
}

// ---------------------------------------------------------------- writing

namespace {

// A path that the reader gives back as it was: its relative form exists and
// cannot be taken for a section, transition or value line.
bool HasRelativeForm(const char* folder, const char* path)
{
    if (path[0] == '<' || !*folder) return true;
    const char* rel = GetRelativePath(folder, path);
    return rel && !std::strchr("*<#>", rel[0]);
}

// to_chars writes '.' as the decimal point in every locale, which matters because the file must
// read the same everywhere.
void AppendNumber(std::string& out, double v, int decimals)
{
    // The largest double has 309 digits before the point; with sign, point and the six decimals
    // used at most here that makes 317 characters.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed, decimals);
    out.append(buf, r.ec == std::errc() ? r.ptr : buf);
}

void AppendNumber(std::string& out, int32_t v) { out += std::to_string(v); }

// Value lines: ">" and every value followed by ':'.
class ValueLine {
public:
    // The constructor starts the line and the destructor ends it. A temporary such as
    // ValueLine(out).i(1).d(0.5, 3) therefore writes ">1:0.500:" with its line feed by the
    // semicolon.
    explicit ValueLine(std::string& out) : m_Out(out) { m_Out += '>'; }
    // A named object ends its line only when its scope closes; text added to the string before
    // that would land inside the value line.
    ~ValueLine() { m_Out += '\n'; }
    // A copy would add a second line feed when destroyed, and the reader takes an empty line as
    // the end of the list.
    ValueLine(const ValueLine&) = delete;
    ValueLine& operator=(const ValueLine&) = delete;
    ValueLine& i(int32_t v) { return AppendNumber(m_Out, v), m_Out += ':', *this; }
    ValueLine& d(double v, int decimals) { return AppendNumber(m_Out, v, decimals), m_Out += ':', *this; }

private:
    std::string& m_Out;
};

bool HasLineFeed(const char* s) { return s && std::strchr(s, '\n'); }

// Every text the chosen sections would write, checked for a line feed.
bool AnyLineFeed(const tagMovieListContent& c, const tagSaveOption& o)
{
    // A line feed inside a name would split one entry into two lines and shift all that follows.
    // List items are checked whatever the options say, because they are written every time.
    for (int32_t i = 0; i < c.list->count(); ++i) {
        if (HasLineFeed((*c.list)[i].m_FilePath) || HasLineFeed((*c.list)[i].m_SubPath)) return true;
    }
    if (o.audio) {
        for (int32_t i = 0; i < c.mix->GetFileNum(); ++i) {
            if (HasLineFeed(c.mix->GetPath(i))) return true;
        }
    }
    if (o.video && c.telop->items) {
        for (int32_t i = 0; i < c.telop->num; ++i) {
            if (HasLineFeed(c.telop->items[i].path)) return true;
        }
    }
    if (o.zoom && c.zoom->items) {
        for (int32_t i = 0; i < c.zoom->num; ++i) {
            if (HasLineFeed(c.zoom->items[i].name)) return true;
        }
    }
    return false;
}

// The sound needs no mix section: no mixing and no file, or mixing one file
// from the start at full volume.
bool SimpleSound(const tagMovieListContent& c)
{
    const int32_t files = c.mix->GetFileNum();
    // With mixing off but files still loaded the answer is false, so that the files are kept in a
    // mix section with its switch at 0.
    if (!c.useMixing) return files == 0;
    // "*Sound" stores nothing but a path. One file at 0.0 s with volume 100 fits into it; the same
    // file at volume 80 would lose its volume and needs "*MixAudio".
    return files == 1 && c.mix->GetStartSec(0) == 0.0 && c.mix->GetVolume(0) == 100;
}

// The names and the order of the values are the format: ListReader::options picks each value by
// its position. A value put in the middle of a line would shift the later ones in lists already
// saved.
void AppendOptions(std::string& out, const tagEditorConfig& g)
{
    out += "*Aspect\n";
    ValueLine(out).i(g.m_AspectUse).d(g.m_AspectH, 6).d(g.m_AspectV, 6);
    out += "*Trimming\n";
    ValueLine(out).i(g.m_TrimmingUse).i(g.m_TrimmingX).i(g.m_TrimmingY).i(g.m_TrimmingCX).i(g.m_TrimmingCY);
    out += "*Video\n";
    ValueLine(out)
        .i(g.m_BrightUse)
        .i(g.m_Bright)
        .i(g.m_ContrastUse)
        .i(g.m_Contrast)
        .i(g.m_TempUse)
        .i(g.m_Temp)
        .i(g.m_SaturationUse)
        .i(g.m_Saturation)
        .i(g.m_ColorUse)
        .i(g.m_Color);
    out += "*NoiseFilter\n";
    ValueLine(out).i(g.m_NoiseUse).i(g.m_NoiseArea).i(g.m_NoiseStrength).i(g.m_NoiseEdge);
    out += "*Equalizer\n";
    {
        // The block ends the value line before the next section name is appended.
        ValueLine eq(out);
        eq.i(g.m_EqualizerUse);
        // The reader expects the gains at positions 1 to 11, behind the switch at 0.
        for (int32_t db : g.m_EqualizerDB) eq.i(db);
    }
    out += "*AudioDelay\n";
    ValueLine(out).i(g.m_AudioDelayUse).i(g.m_AudioDelayCut).d(g.m_AudioDelaySec, 6);
}

}  // namespace

// Returns the first path that cannot be written in relative form, or an empty string when there is
// none. Zoom entries have names instead of paths and are not asked.
std::string GetErrorRelativePath(const char* folder, const tagMovieListContent& c, const tagSaveOption& o)
{
    if (!folder) folder = "";
    for (int32_t i = 0; i < c.list->count(); ++i) {
        const tagPlayList& it = (*c.list)[i];
        if (!HasRelativeForm(folder, it.m_FilePath)) return it.m_FilePath;
        // An empty sub path is not written, so it needs no relative form.
        if (it.m_SubPath[0] && !HasRelativeForm(folder, it.m_SubPath)) return it.m_SubPath;
    }
    if (o.audio) {
        for (int32_t i = 0; i < c.mix->GetFileNum(); ++i) {
            const char* p = c.mix->GetPath(i);
            if (p && !HasRelativeForm(folder, p)) return p;
        }
    }
    if (o.video && c.telop->items) {
        for (int32_t i = 0; i < c.telop->num; ++i) {
            if (!HasRelativeForm(folder, c.telop->items[i].path)) return c.telop->items[i].path;
        }
    }
    return {};
}

std::string RelativeRefusedMessage(const char* path)
{
    char buf[kPathBytes];
    std::snprintf(buf, sizeof(buf), kRelativeRefused, path ? path : "");
    return buf;
}

// Both checks come before the first change of *text, so a refusal leaves the caller's string as it
// was. badPath is filled only for NoRelativeForm and may be NULL.
MovieListWrite FormatMovieList(const char* listPath, const tagMovieListContent& c, const tagSaveOption& o,
                               std::string* text, std::string* badPath)
{
    std::string folder;
    if (o.relative) {
        const char* dir = GetDir(listPath);
        folder = dir ? dir : "";
        std::string bad = GetErrorRelativePath(folder.c_str(), c, o);
        if (!bad.empty()) {
            if (badPath) *badPath = bad;
            return MovieListWrite::NoRelativeForm;
        }
    }
    if (AnyLineFeed(c, o)) return MovieListWrite::LineFeed;

    // Every path has a relative form here (checked above); an empty folder
    // keeps them as they are.
    auto form = [&folder](const char* path) -> std::string {
        const char* rel = GetRelativePath(folder.c_str(), path);
        // Returned as a string of its own, since GetRelativePath's buffer is overwritten by the
        // next path.
        return rel ? rel : path;
    };
    std::string& out = *text;
    out.clear();
    // With everything off the file holds the header and the items only.
    const bool allOff = !o.audio && !o.video && !o.zoom && !o.option && !o.relative;
    const bool simple = SimpleSound(c);
    // The older header has no mode line, so it serves absolute paths with a sound that "*Sound"
    // can hold. One file at 0 s with volume 100 and absolute paths gives 1.00; at volume 80 it
    // gives 1.01 and "AbsolutePath". The sound decides this even when o.audio is off, as long as
    // another option is on.
    if (allOff || (simple && !o.relative)) {
        out += kMovieListHeader100;
        out += '\n';
    } else {
        out += kMovieListHeader101;
        out += '\n';
        out += o.relative ? kRelativeMode : kAbsoluteMode;
        out += '\n';
    }
    for (int32_t i = 0; i < c.list->count(); ++i) {
        const tagPlayList& it = (*c.list)[i];
        out += form(it.m_FilePath) + '\n';
        // The sub path takes the line right after its item, which is where transition() looks for
        // the mask of the last transition type.
        if (it.m_SubPath[0]) out += form(it.m_SubPath) + '\n';
    }
    if (allOff) return MovieListWrite::Ok;

    if (o.audio) {
        IMixAudio& mix = *c.mix;
        if (simple) {
            // Without a file the line after "*Sound" stays empty, and sound() takes that empty
            // line as the order to switch the mixed sound off.
            const char* p = mix.GetFileNum() ? mix.GetPath(0) : nullptr;
            out += "*Sound\n" + (p ? form(p) : std::string()) + '\n';
        } else {
            // The switch and the file count take a line each. Every file then takes two, for
            // example "#/a/song.wav" and ">1.500:80:".
            out += "*MixAudio\n" + std::to_string(c.useMixing) + '\n' + std::to_string(mix.GetFileNum()) + '\n';
            for (int32_t i = 0; i < mix.GetFileNum(); ++i) {
                const char* p = mix.GetPath(i);
                out += '#' + form(p ? p : "") + '\n';
                ValueLine(out).d(mix.GetStartSec(i), 3).i(mix.GetVolume(i));
            }
        }
    }
    if (o.video) {
        // A missing array counts as no entries, whatever num says. The count goes first because
        // the reader allocates from it.
        const int32_t n = c.telop->items ? c.telop->num : 0;
        out += "*Telop\n" + std::to_string(n) + '\n';
        for (int32_t i = 0; i < n; ++i) {
            const tagTelopPicItem& t = c.telop->items[i];
            out += '#';
            out += t.path;
            out += '\n';
            ValueLine(out).i(t.kind).d(t.start, 3).d(t.end, 3).d(t.fadeIn, 3).d(t.fadeOut, 3).i(t.x).i(t.y);
        }
    }
    if (o.zoom) {
        const int32_t n = c.zoom->items ? c.zoom->num : 0;
        out += "*Zoom\n" + std::to_string(n) + '\n';
        for (int32_t i = 0; i < n; ++i) {
            const tagZoomAreaItem& z = c.zoom->items[i];
            out += '#';
            out += z.name;
            out += '\n';
            // Declared inside the loop, so the line is ended before the next entry's '#' is
            // written.
            ValueLine v(out);
            // Same order as fields[] in ListReader::zoom. Three decimals are kept: 1.23456 comes
            // back as 1.235.
            for (double x :
                 {z.start, z.end, z.in, z.out, z.ratioS, z.centerXS, z.centerYS, z.ratioE, z.centerXE, z.centerYE})
                v.d(x, 3);
        }
    }
    if (o.option) AppendOptions(out, *c.config);
    return MovieListWrite::Ok;
}

// ---------------------------------------------------------------- reading

namespace {

// Text has at least one byte, Empty is a bare line feed, End means nothing was left to read, and
// TooLong is a line over 4095 bytes that was skipped whole.
enum class Line { Text, Empty, End, TooLong };

// All handlers share m_Buf, and each next() overwrites it, so what is needed from a line must be
// used or copied before the following one is read. A handler that returns false ends the reading;
// what it or earlier ones gave to the target stays.
class ListReader {
public:
    ListReader(FILE* f, IMovieListTarget& t) : m_File(f), m_T(t)
    {
        // The bytes after the read position bound every count; a stream
        // without a size allows no more than a fixed number of entries.
        const long at = std::ftell(f);
        if (at >= 0 && std::fseek(f, 0, SEEK_END) == 0) {
            const long end = std::ftell(f);
            if (end >= at) m_Size = end;
            // Back to where the list begins; the seek to the end served only to learn the size.
            std::fseek(f, at, SEEK_SET);
        }
    }

    // 0: not a list, nothing changed; 1 read; -1 failed part-way.
    int run(const char* listPath);

private:
    Line next();
    // The next line, which must be there.
    bool need() { return next() == Line::Text; }
    bool needValue() { return need() && m_Buf[0] == '>'; }
    // Skips the '>', so position 0 is the first number of the line.
    const char* values() const { return m_Buf + 1; }
    long remaining() const;
    bool parseCount(int32_t* n);

    bool clip(const char* line);
    bool transition();
    bool section();
    bool sound();
    bool mixAudio();
    bool telop();
    bool zoom();
    // A "*Telop" or "*Zoom" list: the count, then "#" lines each followed by
    // its value line, handed to fill; new[] with *count items, or NULL.
    template <class Item, class Fill>
    Item* entries(int32_t* count, Fill fill);
    bool options(const char* name);
    void fileFailed(const char* path);

    // Borrowed: the caller opens and closes it.
    FILE* m_File;
    IMovieListTarget& m_T;
    // -1 when the stream has no size to ask for.
    long m_Size = -1;
    // Put before the paths of clips, masks and sounds; empty when the list holds absolute paths.
    std::string m_Folder;
    char m_Buf[kLineBytes] = {};
    size_t m_Len = 0;
};

Line ListReader::next()
{
    m_Len = 0;
    m_Buf[0] = '\0';
    int c = std::fgetc(m_File);
    // End is given only when no byte was left. A last line without a line feed still comes back as
    // Text.
    if (c == EOF) return Line::End;
    while (c != EOF && c != '\n') {
        // One byte is kept for the terminator. The rest of an overlong line is read away, so the
        // next call begins at the start of a line.
        if (m_Len + 1 >= kLineBytes) {
            while (c != EOF && c != '\n') c = std::fgetc(m_File);
            m_Len = 0;
            m_Buf[0] = '\0';
            return Line::TooLong;
        }
        m_Buf[m_Len++] = static_cast<char>(c);
        c = std::fgetc(m_File);
    }
    m_Buf[m_Len] = '\0';
    return m_Len ? Line::Text : Line::Empty;
}

long ListReader::remaining() const
{
    // Through parseCount this allows at most 262144 entries.
    if (m_Size < 0) return 1L << 20;
    const long at = std::ftell(m_File);
    // An unknown position leaves nothing, and then only a count of 0 passes.
    return at < 0 || at > m_Size ? 0 : m_Size - at;
}

// Text after the digits is accepted: "12abc" gives 12. No digits at all or a value outside 32 bits
// gives false and leaves *v alone.
bool ParseInt(const char* s, int32_t* v)
{
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an older ERANGE would be mistaken
    // for one of this call.
    errno = 0;
    const long x = std::strtol(s, &end, 10);
    if (end == s || errno == ERANGE || x < INT32_MIN || x > INT32_MAX) return false;
    *v = static_cast<int32_t>(x);
    return true;
}

// Limits the count before anything is allocated from it. With 40 bytes left behind the count line,
// 10 entries pass and 11 are refused.
bool ListReader::parseCount(int32_t* n)
{
    // Each entry takes two lines of at least two bytes.
    return need() && ParseInt(m_Buf, n) && *n >= 0 && *n <= remaining() / 4;
}

int ListReader::run(const char* listPath)
{
    // Header and mode first: a file that is not a list changes nothing.
    if (next() != Line::Text) return 0;
    const bool v101 = std::strcmp(m_Buf, kMovieListHeader101) == 0;
    if (!v101 && std::strcmp(m_Buf, kMovieListHeader100) != 0) return 0;
    if (v101) {
        // A missing mode line still counts as "not a list", because the edit has not been touched
        // yet.
        if (!need()) return 0;
        if (std::strcmp(m_Buf, kRelativeMode) == 0) {
            const char* dir = GetDir(listPath);
            m_Folder = dir ? dir : "";
        }
    }
    // From here on the old edit is gone, so a failure is -1 and no longer 0.
    m_T.clearForList();
    for (;;) {
        const Line l = next();
        if (l == Line::TooLong) return -1;
        // An empty line ends the list just as the end of the file does; lines after it are not
        // read.
        if (l != Line::Text) return 1;
        bool ok = true;
        if (m_Buf[0] == '*')
            ok = section();
        else if (m_Buf[0] == '<')
            ok = transition();
        else
            ok = clip(m_Buf);
        if (!ok) return -1;
    }
}

bool ListReader::clip(const char* line)
{
    char path[kPathBytes];
    if (std::strlen(line) >= kPathBytes) return false;
    const char* abs = GetAbsolutePath(m_Folder.c_str(), line);
    // Folder and line can each fit and still be too long together.
    if (!abs) return false;
    // fileAdd gets a copy on the stack, since abs points into a buffer that the next
    // GetAbsolutePath call reuses.
    std::memcpy(path, abs, std::strlen(abs) + 1);
    // A clip that does not open is reported by fileAdd; the list goes on.
    m_T.fileAdd(path);
    return true;
}

bool ListReader::transition()
{
    // Takes the line apart by its '-' and ':' marks. In "<T - 1.500 : abc >" the number starts at
    // the '1', and the type name "abc" starts two characters after the colon and ends at the next
    // space. Without a colon the type stays 0.
    double seconds = 0.0;
    int32_t type = 0;
    const char* line = m_Buf;
    const char* colon = std::strchr(line, ':');
    // The search for '-' stops at the colon, so a hyphen in the type name is not taken for the
    // start of a number.
    const char* stop = colon ? colon : line + m_Len;
    for (const char* p = line; p < stop; ++p) {
        if (*p != '-') continue;
        // The number starts two characters after the '-', all its decimals.
        if (p + 2 >= line + m_Len) return false;
        const auto r = std::from_chars(p + 2, line + m_Len, seconds);
        if (r.ec != std::errc()) return false;
    }
    if (colon) {
        if (colon + 2 >= line + m_Len) return false;
        const char* name = colon + 2;
        const char* space = std::strchr(name, ' ');
        if (!space) return false;
        const size_t n = static_cast<size_t>(space - name);
        const int32_t types = GetTransitionTypeNum();
        // A name starting with 'g' selects the last type without comparing the rest of it; that
        // type reads one more line, the path of its mask.
        if (name[0] == 'g') {
            type = types - 1;
        } else {
            type = -1;
            for (int32_t i = 0; i < types && type < 0; ++i) {
                const char* known = GetTransitionTypeName(i);
                if (known && std::strlen(known) == n && std::memcmp(known, name, n) == 0) type = i;
            }
            // An unknown type fails the list instead of falling back to another effect.
            if (type < 0) return false;
        }
    }
    // This also catches a line without any '-', where seconds is still 0.0.
    if (!std::isfinite(seconds) || seconds <= 0.0) return false;

    taginsPlayListParam param{};
    param.type = type;
    param.seconds = seconds;
    if (type == GetTransitionTypeNum() - 1) {
        if (!need() || m_Len >= kPathBytes) return false;
        const char* mask = GetAbsolutePath(m_Folder.c_str(), m_Buf);
        if (!mask) return false;
        std::memcpy(param.gifPath, mask, std::strlen(mask) + 1);
    }
    // The line after the transition, or after its mask, is the clip that follows it; it is added
    // here because the transition needs it in place first.
    if (!need()) return false;
    // The transition goes between the clip before it and the clip after it,
    // so only when both are in the list.
    const int32_t before = m_T.editListCount();
    if (!clip(m_Buf)) return false;
    // A clip that was not added shows only in the count. With 2 items before and 3 now, the
    // transition goes in after index 1; with 2 and still 2 it is dropped and the list goes on.
    if (before >= 1 && m_T.editListCount() == before + 1) {
        param.after = before - 1;
        m_T.insPlayList(&param);
    }
    return true;
}

bool ListReader::section()
{
    // Copied, because the handlers read further lines into m_Buf.
    const std::string name = m_Buf;
    if (name == "*Sound") return sound();
    if (name == "*MixAudio") return mixAudio();
    if (name == "*Telop") return telop();
    if (name == "*Zoom") return zoom();
    if (name == "*Aspect" || name == "*Trimming" || name == "*Video" || name == "*NoiseFilter" ||
        name == "*Equalizer" || name == "*AudioDelay")
        return options(name.c_str());
    // A section of a later version: its value lines come as items.
    return true;
}

// Names the file at fault. The callers then return false, so the general read failure message
// follows this one.
void ListReader::fileFailed(const char* path)
{
    char text[kPathBytes];
    std::snprintf(text, sizeof(text), kFileReadFailed, path);
    m_T.showMessage(text);
}

bool ListReader::sound()
{
    const Line l = next();
    if (l == Line::TooLong) return false;
    // An empty line or the end of the file means that no sound was saved.
    if (l != Line::Text) {
        m_T.SetMixSoundOff();
        return true;
    }
    if (m_Len >= kPathBytes) return false;
    const char* abs = GetAbsolutePath(m_Folder.c_str(), m_Buf);
    if (!abs) return false;
    char path[kPathBytes];
    std::memcpy(path, abs, std::strlen(abs) + 1);
    IMixAudio* mix = m_T.mixer();
    mix->DelAllFiles();
    if (!mix->AddFile(path, -1.0)) return false;
    // The file was added with -1.0 in place of a length, so its end is asked of the mixer
    // afterwards.
    const double end = mix->GetEndSec();
    // A file without sound gives no period to loop over: no mixed sound.
    if (!std::isfinite(end) || end <= 0.0) {
        m_T.SetMixSoundOff();
        return true;
    }
    m_T.attachMixerOutput();
    m_T.setAudio(m_Buf, end);
    double pos = m_T.curPos();
    if (!std::isfinite(pos) || pos < 0.0) pos = 0.0;
    // The sound repeats over its own length: at position 125 s a file of 60 s continues at 5 s.
    if (pos >= end) pos = std::fmod(pos, end);
    mix->Seek(pos);
    m_T.setUseMixingAudio(true);
    return true;
}

// The file count is not held against the remaining bytes, as nothing is allocated from it: too
// large a count fails at the first missing line, and a negative one runs no round.
bool ListReader::mixAudio()
{
    int32_t use = 0;
    int32_t n = 0;
    if (!need() || !ParseInt(m_Buf, &use)) return false;
    if (!need() || !ParseInt(m_Buf, &n)) return false;
    m_T.setUseMixingAudio(use != 0);
    IMixAudio* mix = m_T.mixer();
    mix->DelAllFiles();
    mix->Clear();
    for (int32_t e = 0; e < n; ++e) {
        if (!need()) return false;
        if (m_Buf[0] != '#') continue;  // uses up its entry
        // The '#' is not part of the path, hence the 1.
        if (m_Len - 1 >= kPathBytes) return false;
        const char* abs = GetAbsolutePath(m_Folder.c_str(), m_Buf + 1);
        if (!abs) return false;
        char path[kPathBytes];
        std::memcpy(path, abs, std::strlen(abs) + 1);
        if (!needValue()) return false;
        const double start = AppDelegate::getDoubleVal(values(), 0);
        const int32_t volume = AppDelegate::getIntVal(values(), 1);
        // The start places the file on the mix's time line and sets its end.
        if (!std::isfinite(start)) return false;
        // The length is measured before the file joins the mix, so an unreadable file is named to
        // the user and AddFile gets a known length.
        double seconds = 0.0;
        if (!m_T.measureAudio(path, &seconds)) {
            fileFailed(path);
            return false;
        }
        if (!mix->AddFile(path, seconds)) return false;
        const int32_t index = mix->GetFileNum() - 1;
        mix->SetStartSec(index, start);
        mix->SetVolume(index, volume);
    }
    // With the switch at 0 the files are loaded into the mixer, but its output is not attached and
    // no mixed sound is set.
    if (use) {
        m_T.attachMixerOutput();
        m_T.setAudio(kMixedSoundName, mix->GetEndSec());
    }
    return true;
}

// NULL means failure only: a count of 0 gives an empty array that is not NULL. On success the
// caller gets the bare array and passes it to the target; on failure unique_ptr frees it.
template <class Item, class Fill>
Item* ListReader::entries(int32_t* count, Fill fill)
{
    int32_t n = 0;
    if (!parseCount(&n)) return nullptr;
    std::unique_ptr<Item[]> items(new Item[static_cast<size_t>(n)]());
    // Lines that are not "#" lines are passed over without counting.
    for (int32_t filled = 0; filled < n;) {
        if (!need()) return nullptr;
        if (m_Buf[0] != '#') continue;
        // The name is copied out because needValue() replaces m_Buf with the value line, from
        // which fill then takes its numbers.
        char name[kPathBytes];
        if (!CopyPath(name, m_Buf + 1) || !needValue()) return nullptr;
        if (!fill(items[static_cast<size_t>(filled)], name)) return nullptr;
        ++filled;
    }
    *count = n;
    return items.release();
}

bool ListReader::telop()
{
    int32_t n = 0;
    tagTelopPicItem* items = entries<tagTelopPicItem>(&n, [this](tagTelopPicItem& t, const char* path) {
        if (!m_T.fileReadable(path)) {
            fileFailed(path);
            return false;
        }
        std::memcpy(t.path, path, std::strlen(path) + 1);
        // Positions 0 to 6 follow the order in which FormatMovieList writes them.
        t.kind = AppDelegate::getIntVal(values(), 0);
        t.start = AppDelegate::getDoubleVal(values(), 1);
        t.end = AppDelegate::getDoubleVal(values(), 2);
        t.fadeIn = AppDelegate::getDoubleVal(values(), 3);
        t.fadeOut = AppDelegate::getDoubleVal(values(), 4);
        t.x = AppDelegate::getIntVal(values(), 5);
        t.y = AppDelegate::getIntVal(values(), 6);
        return true;
    });
    if (!items) return false;
    m_T.updateTelopPic(n, items);
    return true;
}

bool ListReader::zoom()
{
    int32_t n = 0;
    tagZoomAreaItem* items = entries<tagZoomAreaItem>(&n, [this](tagZoomAreaItem& z, const char* name) {
        std::memcpy(z.name, name, std::strlen(name) + 1);
        // The order of the values in the file, start and end first, then the two ramps and the two
        // ratio and centre groups.
        double* fields[] = {&z.start,    &z.end,      &z.in,     &z.out,      &z.ratioS,
                            &z.centerXS, &z.centerYS, &z.ratioE, &z.centerXE, &z.centerYE};
        for (int k = 0; k < 10; ++k) *fields[k] = AppDelegate::getDoubleVal(values(), k);
        return true;
    });
    if (!items) return false;
    m_T.updateZoomArea(n, items);
    return true;
}

bool ListReader::options(const char* name)
{
    if (!needValue()) return false;
    tagEditorConfig& cfg = m_T.config();
    // Values are parsed into a copy, so the return statements below can refuse a section without
    // undoing anything.
    tagEditorConfig v = cfg;
    auto i = [this](int k) { return AppDelegate::getIntVal(values(), k); };
    auto d = [this](int k) { return AppDelegate::getDoubleVal(values(), k); };
    // Names of the fields whose repair makes the section fail. For sections that leave it empty,
    // the values are taken as read.
    std::vector<const char*> guarded;
    const std::string s = name;
    if (s == "*Aspect") {
        v.m_AspectUse = i(0);
        v.m_AspectH = d(1);
        v.m_AspectV = d(2);
        guarded = {"m_AspectUse", "m_AspectH", "m_AspectV"};
    } else if (s == "*Trimming") {
        v.m_TrimmingUse = i(0);
        v.m_TrimmingX = i(1);
        v.m_TrimmingY = i(2);
        v.m_TrimmingCX = i(3);
        v.m_TrimmingCY = i(4);
        guarded = {"m_TrimmingUse", "m_TrimmingX", "m_TrimmingY", "m_TrimmingCX", "m_TrimmingCY"};
    } else if (s == "*Video") {
        // Switch and value alternate in the same order as in AppendOptions.
        int32_t* f[] = {&v.m_BrightUse, &v.m_Bright,        &v.m_ContrastUse, &v.m_Contrast, &v.m_TempUse,
                        &v.m_Temp,      &v.m_SaturationUse, &v.m_Saturation,  &v.m_ColorUse, &v.m_Color};
        for (int k = 0; k < 10; ++k) *f[k] = i(k);
    } else if (s == "*NoiseFilter") {
        v.m_NoiseUse = i(0);
        v.m_NoiseArea = i(1);
        v.m_NoiseStrength = i(2);
        v.m_NoiseEdge = i(3);
    } else if (s == "*Equalizer") {
        v.m_EqualizerUse = i(0);
        for (int k = 0; k < 11; ++k) v.m_EqualizerDB[k] = i(k + 1);
    } else {
        v.m_AudioDelayUse = i(0);
        v.m_AudioDelayCut = i(1);
        v.m_AudioDelaySec = d(2);
        if (!std::isfinite(v.m_AudioDelaySec)) return false;
        guarded = {"m_AudioDelayUse", "m_AudioDelayCut", "m_AudioDelaySec"};
    }
    // Values the settings file's own repair would replace are later used as
    // divisors and frame sizes: the section is refused and the settings
    // keep what they had.
    if (!guarded.empty()) {
        // RepairConfig changes what it is given, so it works on a second copy and only the names
        // it returns are used. If it names m_AspectH while "*Aspect" is read, the section fails; a
        // field of another section is ignored, since its value did not come from these lines.
        tagEditorConfig probe = v;
        for (const std::string& field : RepairConfig(probe, 0, 0, {})) {
            for (const char* g : guarded) {
                if (field == g) return false;
            }
        }
    }
    // Each section's fields lie together in the settings block: only they
    // are taken.
    struct Range {
        const char* name;
        size_t begin;
        size_t end;
    };
    // Most ranges end where the next section's first field begins, so they rest on the field order
    // of tagEditorConfig: trimming, aspect, video, noise filter, equalizer, audio delay. Moving a
    // field there or adding one between sections changes what is copied here.
    static const Range kRanges[] = {
        {"*Aspect", offsetof(tagEditorConfig, m_AspectUse), offsetof(tagEditorConfig, m_BrightUse)},
        {"*Trimming", offsetof(tagEditorConfig, m_TrimmingUse), offsetof(tagEditorConfig, m_AspectUse)},
        {"*Video", offsetof(tagEditorConfig, m_BrightUse), offsetof(tagEditorConfig, m_NoiseUse)},
        {"*NoiseFilter", offsetof(tagEditorConfig, m_NoiseUse), offsetof(tagEditorConfig, m_EqualizerUse)},
        {"*Equalizer", offsetof(tagEditorConfig, m_EqualizerUse), offsetof(tagEditorConfig, m_AudioDelayUse)},
        {"*AudioDelay", offsetof(tagEditorConfig, m_AudioDelayUse),
         offsetof(tagEditorConfig, m_AudioDelaySec) + sizeof(double)},
    };
    for (const Range& r : kRanges) {
        if (s != r.name) continue;
        std::memcpy(reinterpret_cast<char*>(&cfg) + r.begin, reinterpret_cast<const char*>(&v) + r.begin,
                    r.end - r.begin);
        // Called after the copy, because it publishes or hands over what now stands in the
        // settings.
        m_T.configChanged(r.begin, r.end);
    }
    // Comes after configChanged, so that the new trimming values are published before the readers
    // are told to crop.
    if (s == "*Trimming") m_T.applyCrop();
    return true;
}

}  // namespace

bool ReadMovieList(FILE* file, const char* listPath, IMovieListTarget& target)
{
    ListReader reader(file, target);
    const int rc = reader.run(listPath ? listPath : "");
    // After a failure part-way the edit has changed too and must be put on show; with 0 it was
    // left alone and keeps its position.
    if (rc != 0) target.finishList();
    if (rc != 1) target.showMessage(kListReadFailed);
    return rc == 1;
}

bool ReadMovieListFile(const char* path, IMovieListTarget& target)
{
    // A list that is not a regular file (a FIFO would block the open for
    // good) is refused like one that cannot be read.
    std::unique_ptr<FILE, int (*)(FILE*)> f(IsRegularFile(path) ? std::fopen(path, "rb") : nullptr, std::fclose);
    if (!f) {
        target.showMessage(kListReadFailed);
        return false;
    }
    return ReadMovieList(f.get(), path, target);
}

// ---------------------------------------------------------------- controller

namespace {

// The controller as the reader's target; runs under its timeline lock.
class ControllerListTarget : public IMovieListTarget {
public:
    // The thread is determined once, here, so the object must be used on the thread that made it.
    ControllerListTarget(AppDelegate& app, const char* path)
        : m_App(app), m_Path(path ? path : ""), m_OnMain(app.onMainThread())
    {
    }
    void clearForList() override
    {
        // Playback stops before the items it plays are removed.
        m_App.playStop(false);
        m_App.clearPlayList();
    }
    bool fileAdd(const char* path) override { return m_App.fileAdd(path); }
    int32_t editListCount() override { return m_App.editListCount(); }
    int32_t insPlayList(const taginsPlayListParam* p) override { return m_App.insPlayList(p); }
    void SetMixSoundOff() override { m_App.SetMixSoundOff(); }
    void setAudio(const char* path, double seconds) override { m_App.setAudio(path, seconds); }
    void setUseMixingAudio(bool on) override { m_App.m_UseMixingAudio = on ? 1 : 0; }
    double curPos() override
    {
        IControlBarModel* bar = m_App.controlBar();
        // Without a control bar the sound starts from the beginning.
        return bar ? bar->getCurPos() : 0.0;
    }
    IMixAudio* mixer() override { return EditorState().m_MixAudio; }
    void attachMixerOutput() override { EditorState().m_MixAudio->SetOutput(EditorState().m_SoundRingBuf); }
    bool measureAudio(const char* path, double* seconds) override
    {
        if (!IsRegularFile(path)) return false;
        // Opened only to learn the length, then closed again; the mixer is given the path and the
        // length.
        CAudioConv conv;
        if (conv.Open(path, nullptr) != 1) return false;
        *seconds = conv.GetAllSec();
        conv.Close();
        return true;
    }
    bool fileReadable(const char* path) override
    {
        if (!IsRegularFile(path)) return false;
        std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path, "rb"), std::fclose);
        return static_cast<bool>(f);
    }
    void updateTelopPic(int32_t n, tagTelopPicItem* items) override { m_App.updateTelopPic(n, items); }
    void updateZoomArea(int32_t n, tagZoomAreaItem* items) override { m_App.updateZoomArea(n, items); }
    // On the main thread (the menu, the launch document) the sections go
    // into the settings record as any menu's change does. A list dropped on
    // the window is read on the command thread, which never touches the
    // record the menus and dialogs write: the sections go into a copy of the
    // published settings and are handed over, so the workers (the crop
    // below, the first frame) have them at once and the record takes them
    // on the main thread.
    tagEditorConfig& config() override
    {
        if (m_OnMain) {
            // A list dropped before and not yet taken comes first.
            TakeEditorConfigHandOver();
            return EditorState().m_Config;
        }
        // Made at the first option section and kept for the later ones, so each section adds to
        // those before it.
        if (!m_Work) m_Work = std::make_unique<tagEditorConfig>(*EditorState().m_PublishedConfig.Get());
        return *m_Work;
    }
    void configChanged(size_t begin, size_t end) override
    {
        if (m_OnMain) {
            PublishEditorConfig();
            return;
        }
        // Needs config() to have been called before, as that creates m_Work. Only the bytes of
        // this section are handed over, so other settings changed meanwhile in the menus are not
        // overwritten.
        HandOverEditorConfig(begin, end, *m_Work);
        // The posted function captures nothing, so it can run after this object is gone.
        if (IEditorHost* host = m_App.host()) host->PostToMain([] { TakeEditorConfigHandOver(); });
    }
    void applyCrop() override { m_App.applyCropToReaders(); }
    void showMessage(const char* text) override
    {
        // Posted: the reader holds the timeline lock, and a dropped list is
        // read on the command thread.
        IEditorHost* host = m_App.host();
        // Also where a launch from a terminal or a script sees it.
        std::fprintf(stderr, "ZEMCut: movie list %s: %s\n", m_Path.c_str(), text);
        // The text may lie in a caller's stack buffer, as in fileFailed, and the posted function
        // runs later, so it carries its own copy.
        std::string copy = text;
        host->PostToMain([host, copy] { host->ShowMessage(copy.c_str(), 0); });
    }
    void finishList() override
    {
        // The index held until now belongs to the old list; -1 names no item. The seek and the
        // display then show the start of the new one.
        m_App.m_PlayListNow = -1;
        m_App.exeSeek(0.0, false);
        m_App.dispCurFrame();
        m_App.setControlWndText();
    }

private:
    AppDelegate& m_App;
    std::string m_Path;
    const bool m_OnMain;
    std::unique_ptr<tagEditorConfig> m_Work;  // off the main thread: the settings the sections go into
};

}  // namespace

bool AppDelegate::listOpen(const char* path)
{
    if (m_OpenObserver) m_OpenObserver("listOpen", path);
    // Held for the whole reading. The mutex is recursive, so the controller entries called through
    // the target can take it again on this thread.
    std::lock_guard<std::recursive_mutex> lock(m_TimelineLock);
    ControllerListTarget target(*this, path);
    return ReadMovieListFile(path, target);
}

std::string AppDelegate::GetErrorRelativePath(const char* folder, const tagSaveOption& option)
{
    std::lock_guard<std::recursive_mutex> lock(m_TimelineLock);
    // The content holds pointers into the live edit, not copies, so it is valid only while the
    // lock is held.
    const tagMovieListContent content{&m_EditList, EditorState().m_MixAudio, m_UseMixingAudio, &m_TelopPic,
                                      &m_ZoomArea, &EditorState().m_Config};
    // The prefix is needed: inside the class the member of the same name hides the free function.
    return zemcut::GetErrorRelativePath(folder, content, option);
}

bool AppDelegate::onFileListOut1(const char* path)
{
    std::string text;
    std::string bad;
    MovieListWrite rc;
    {
        // A list dropped now is read on the command thread under this lock:
        // the snapshot is one state of the edit.
        std::lock_guard<std::recursive_mutex> lock(m_TimelineLock);
        const tagMovieListContent content{&m_EditList, EditorState().m_MixAudio, m_UseMixingAudio, &m_TelopPic,
                                          &m_ZoomArea, &EditorState().m_Config};
        rc = FormatMovieList(path, content, m_SaveOption, &text, &bad);
    }
    // The lock is released by now, so an open message or a slow disk does not hold up the threads
    // that need the timeline.
    if (rc == MovieListWrite::NoRelativeForm) {
        m_Host->ShowMessage(RelativeRefusedMessage(bad.c_str()).c_str(), 0);
        return false;
    }
    bool ok = rc == MovieListWrite::Ok;
    if (ok) {
        // Opening with "w" empties an existing file. It happens after formatting succeeded, so a
        // refused save leaves the old list on disk.
        FILE* f = std::fopen(path, "w");
        ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
        // Buffered bytes may reach the disk only at the close, so a full disk can show up here
        // after fwrite reported success.
        if (f && std::fclose(f) != 0) ok = false;
    }
    if (!ok) m_Host->ShowMessage(kListWriteFailed, 0);
    return ok;
}

}  // namespace zemcut
