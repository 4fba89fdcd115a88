/*
 * Lays still pictures and movies over a frame for their stretch of the timeline, and keeps the
 * list of those items in memory and on disk. Frames arrive through the step InstallTelopPicStep
 * registers, which locks the controller's list and blends the items covering that second. The list
 * readers fill only stored fields, so items must be opened before replace() installs them. Adding
 * or removing an item builds a new array, swaps it in under the mutex and frees the old one
 * afterwards. Item copies share raw pointers, so just one array may own a reader or buffer.
 */
#include "TelopPic.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "AppDelegate.h"
#include "AviFile.h"
#include "EditList.h"
#include "EditorConfig.h"
#include "ImageHelpers.h"
#include "MutexLock.h"
#include "PictureChain.h"
#include "StrUtil.h"

namespace zemcut {

const char kTelopListHeader[] = "- ZE-ムービーカッター Video Composition List Ver1.00 -";
const char kTelopOldMagic[] = "ZEMEDIT_TELOP_PIC";
const char kTelopReadFailed[] = "読み込みに失敗しました";
const char kTelopWriteFailed[] = "書き込みに失敗しました";
const char kTelopDefaultFileName[] = "新しい映像合成設定.zeol";
const char kTelopNotUsable[] = "指定ファイルは合成用には利用できません";
const char kTelopAskDeleteAll[] = "全ての合成映像設定を削除します";
const char kTelopMissingFile[] = "以下のファイルの読み込みに失敗しました\n%s";
const char kTelopNoAccess[] = "ファイルにアクセスできません\n(パス: %s)";

// The two lengths count differently: the text header's 62 bytes leave out the NUL, the old magic's
// 18 include it. The comparisons in ReadTelopPicList rely on this.
static_assert(sizeof(kTelopListHeader) == kTelopListHeaderBytes + 1);
static_assert(sizeof(kTelopOldMagic) == kTelopOldMagicBytes);

// ---------------------------------------------------------------- composition

double TelopFade(const tagTelopPicItem& item, double t)
{
    // With start 10, end 20, fadeIn 2 and fadeOut 4, t = 11 gives 1 / 2 = 0.5 and t = 18 gives 2 /
    // 4 = 0.5. Where the two fades overlap, the factors multiply. Inside the item's time a and b
    // are not negative, so a fade of 0 fails its test and is never divided by.
    const double a = t - item.start;
    const double b = item.end - t;
    const double fi = a < item.fadeIn ? a / item.fadeIn : 1.0;
    return b < item.fadeOut ? (b / item.fadeOut) * fi : fi;
}

namespace {

void ComposeMovie(tagTelopPicItem& it, uint32_t* frame, int32_t CX, int32_t CY, double t, double f, bool reverse)
{
    CAviFile& movie = *it.movie;
    // Mode 0 is the bottom-row-first RGB32 layout that the placement below counts on.
    movie.SetOutputMode(0);
    // The movie plays from its own beginning when the item starts: at t = 12 an item starting at
    // 10 shows second 2.
    movie.SeekTo(t - it.start);
    // A frame that does not decode leaves the last one in the buffer.
    movie.GetVideoFrame32(reinterpret_cast<uint8_t*>(it.picture));
    // Only this codec's frames have their alpha bytes used. For others, or without a header, the
    // weight comes from the fade factor alone.
    const bool alpha = movie.m_BitmapInfoHeader &&
                       movie.m_BitmapInfoHeader->biCompression == CAviFile::ZEMCodecFourCC(8);
    // The movie's frame is stored bottom row first, so it is placed from the
    // other end: y' = CY - cy - 1 - y. x and y come from a list file and
    // may lie anywhere in 32 bits.
    const int64_t y1 = static_cast<int64_t>(CY) - it.cy - 1 - it.y;
    // The sum is done in 64 bits so that an extreme y cannot wrap round to a visible row; a result
    // the blend functions cannot take as int32_t drops the item for this frame.
    if (y1 < INT32_MIN || y1 > INT32_MAX) return;
    const int32_t yy = static_cast<int32_t>(y1);
    // The functions are chosen the other way round from stills because the source rows are upside
    // down too. With CY = 100, cy = 20 and y = 10, yy is 69: on a top-down frame source row 0
    // lands on row 100 - 1 - 69 = 30 and row 19 on row 11.
    if (reverse)
        BlendPictureTopDown(frame, CX, CY, it.picture, it.x, yy, it.cx, it.cy, alpha, f);
    else
        BlendPictureBottomUp(frame, CX, CY, it.picture, it.x, yy, it.cx, it.cy, alpha, f);
}

}  // namespace

// The list is const, but its movie items are not left untouched: composing seeks their readers and
// overwrites their frame buffers. That is why the caller's lock must cover the whole call.
void ComposeTelopPic(const tagTelopPic& list, uint32_t* frame, int32_t CX, int32_t CY, double t, bool reverse)
{
    if (!frame || !list.items || CX <= 0 || CY <= 0) return;
    // Later items are blended over earlier ones, so the list order decides which picture covers
    // which.
    for (int32_t i = 0; i < list.num; ++i) {
        tagTelopPicItem& it = list.items[i];
        // Both ends are inclusive. The time test is written as a negated "inside", so a NaN time
        // skips the item too.
        if (!(it.start <= t && t <= it.end) || !it.picture || it.cx <= 0 || it.cy <= 0) continue;
        const double f = TelopFade(it, t);
        if (it.kind == 0) {
            if (reverse)
                BlendPictureBottomUp(frame, CX, CY, it.picture, it.x, it.y, it.cx, it.cy, true, f);
            else
                BlendPictureTopDown(frame, CX, CY, it.picture, it.x, it.y, it.cx, it.cy, true, f);
        } else if (it.movie) {
            ComposeMovie(it, frame, CX, CY, t, f, reverse);
        }
    }
}

void addTelopPic(AppDelegate& app, uint32_t* frame, int32_t CX, int32_t CY, double t, bool reverse)
{
    // The mutex is recursive, so a preview thread that already holds it can pass through here.
    CMutexLock hold(app.m_Mutex);
    ComposeTelopPic(app.m_TelopPic, frame, CX, CY, t, reverse);
}

// Reads the whole set of steps, changes its part and writes the set back, which keeps zoom and
// noise steps registered earlier. The set has one ctx for all of its steps.
void InstallTelopPicStep(AppDelegate* app)
{
    tagPictureChainSteps steps = GetPictureChainSteps();
    steps.ctx = app;
    // A lambda without captures converts to the plain function pointer the chain stores; the
    // controller therefore has to travel through ctx.
    steps.composition = [](void* ctx, uint32_t* frame, int32_t cx, int32_t cy, double t, bool reverse) {
        if (ctx) addTelopPic(*static_cast<AppDelegate*>(ctx), frame, cx, cy, t, reverse);
    };
    SetPictureChainSteps(steps);
}

void RemoveTelopPicStep(AppDelegate* app)
{
    tagPictureChainSteps steps = GetPictureChainSteps();
    // Another controller has registered since, so its step must stay.
    if (steps.ctx != app) return;
    steps.composition = nullptr;
    SetPictureChainSteps(steps);
}

// ---------------------------------------------------------------- items

void SetTelopItemPath(tagTelopPicItem& item, const char* path)
{
    // StrSubCopyUTF8 copies bytes 0..1022 inclusive at most: 1023 bytes and the NUL.
    StrSubCopyUTF8(path ? path : "", 0, static_cast<int>(sizeof(item.path)) - 2, item.path);
}

// A path of "/a/b.png" gives "b.png", while "b.png" without a slash gives ".png". strnlen keeps
// the read inside the field even when no NUL ends it.
std::string TelopItemName(const tagTelopPicItem& item)
{
    const std::string path(item.path, strnlen(item.path, sizeof(item.path)));
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) return path.substr(slash + 1);
    return path.size() > 1 ? path.substr(1) : std::string();
}

std::string TelopMissingFileText(const char* path)
{
    char text[4096];
    std::snprintf(text, sizeof(text), kTelopMissingFile, path ? path : "");
    return text;
}

// Tries the file as a still first and as a movie only when no picture came back; the kind set
// before each OpenTelopPicItems call selects the attempt. On success the caller receives the
// picture or reader and must pass it on, for example to append(), or release it.
bool MakeTelopItem(const char* path, tagTelopPicItem* item, double* length)
{
    // A path that is too long is refused here, not cut as SetTelopItemPath does, since a cut path
    // would name another file.
    if (!path || !item || std::strlen(path) >= sizeof(item->path)) return false;
    tagTelopPicItem it{};
    std::memcpy(it.path, path, std::strlen(path) + 1);
    it.kind = 0;
    OpenTelopPicItems(&it, 1);
    double len = kTelopMaxSec;
    if (!it.picture) {
        it.kind = 1;
        OpenTelopPicItems(&it, 1);
        // A ZEM file that passes the probe but does not open is no item.
        if (!it.movie) return false;
        len = it.movie->GetClipAllSec();
    }
    *item = it;
    if (length) *length = len;
    return true;
}

// With marks 10 and 30, a 5 second movie runs 10 to 15 and a still, whose length is 99999, runs 10
// to 30. Without both marks, a still added at 7 would end at 100006 and is limited to 99999.
void TelopItemTimes(double mark0, double mark1, double curPos, double length, double* start, double* end)
{
    double s = 0.0, e = 0.0;
    if (mark0 >= 0.0 && mark1 >= 0.0) {
        s = mark0;
        e = length < mark1 - mark0 ? mark0 + length : mark1;
    } else {
        s = curPos;
        e = curPos + length;
    }
    *start = std::min(s, kTelopMaxSec);
    *end = std::min(e, kTelopMaxSec);
}

// ---------------------------------------------------------------- list file

void WriteTelopPicList(FILE* file, int32_t num, const tagTelopPicItem* items)
{
    if (!file) return;
    // A missing array still produces a valid file: the header and a count of 0.
    if (!items || num < 0) num = 0;
    std::fprintf(file, "%s\n%d\n", kTelopListHeader, num);
    for (int32_t i = 0; i < num; ++i) {
        const tagTelopPicItem& it = items[i];
        std::fprintf(file, "#%.*s\n", static_cast<int>(strnlen(it.path, sizeof(it.path))), it.path);
        // The field order is the index order ReadTextList uses, so both must change together.
        // Times are rounded to milliseconds. An item reads for example
        // ">0:10.000:15.000:0.500:0.500:20:30:".
        std::fprintf(file, ">%d:%.3lf:%.3lf:%.3lf:%.3lf:%d:%d:\n", it.kind, it.start, it.end, it.fadeIn, it.fadeOut,
                     it.x, it.y);
    }
}

bool SaveTelopPicListFile(const char* path, int32_t num, const tagTelopPicItem* items)
{
    // Mode "w" empties an existing file as soon as it is opened.
    FILE* file = path ? std::fopen(path, "w") : nullptr;
    if (!file) return false;
    WriteTelopPicList(file, num, items);
    std::fclose(file);
    return true;
}

namespace {

// The buffer must hold kTelopLineBytes; a result of zero or less counts as no line.
bool ReadLine(FILE* file, char* buffer) { return ReadTextLine(file, buffer, kTelopLineBytes) > 0; }

// The file's length in bytes; -1 when it cannot tell. The position is kept.
int64_t FileLength(FILE* file)
{
    const long here = std::ftell(file);
    if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
    const long length = std::ftell(file);
    if (std::fseek(file, here, SEEK_SET) != 0) return -1;
    return length;
}

// Refuses a count the rest of the file cannot hold (each item needs at
// least `itemBytes`), before anything is allocated.
bool CountFits(long long count, int64_t left, int64_t itemBytes)
{
    // With 4000 bytes left and 1064 per item, at most 3 items pass. When the length is unknown, a
    // fixed limit of one million stands in.
    if (count < 0 || count > INT32_MAX) return false;
    if (left >= 0) return count <= left / itemBytes;
    return count <= 1000000;
}

// Returns null both for an empty list and when memory runs out, so callers test count > 0 as well.
// The trailing () value-initialises the items, leaving no field undefined.
std::unique_ptr<tagTelopPicItem[]> NewItems(long long count)
{
    if (count <= 0) return {};
    return std::unique_ptr<tagTelopPicItem[]>(new (std::nothrow) tagTelopPicItem[static_cast<size_t>(count)]());
}

// Starts just after the header line and reuses the caller's line buffer for every further line.
// The outputs are set only once all items have been read.
bool ReadTextList(FILE* file, char* line, int32_t* num, std::unique_ptr<tagTelopPicItem[]>* out,
                  const TelopMissingFn& missing)
{
    if (!ReadLine(file, line)) return false;
    errno = 0;
    char* end = nullptr;
    const long long count = std::strtoll(line, &end, 10);
    // The first test catches a line without a number, the second a number too large for long long.
    // Text after the digits is ignored.
    if (end == line || errno == ERANGE) return false;
    const int64_t length = FileLength(file);
    const long here = std::ftell(file);
    // The 4 bytes are the least an item takes: "#", ">" and their two line ends.
    if (!CountFits(count, length >= 0 && here >= 0 ? length - here : -1, 4)) return false;
    std::unique_ptr<tagTelopPicItem[]> list = NewItems(count);
    if (count > 0 && !list) return false;
    // i advances only after a complete item, so skipped lines do not count and a file that ends
    // early fails.
    for (long long i = 0; i < count;) {
        if (!ReadLine(file, line)) return false;
        if (line[0] != '#') continue;
        tagTelopPicItem& it = list[static_cast<size_t>(i)];
        SetTelopItemPath(it, line + 1);
        // Other lines may stand before a "#" line, but the ">" line has to follow it directly.
        if (!ReadLine(file, line) || line[0] != '>') return false;
        // The file is opened only to learn whether it can be read, and closed at once. A failure
        // is reported but does not stop the list, and a later bad line can still fail the read
        // after such reports.
        if (FILE* probe = IsRegularFile(it.path) ? std::fopen(it.path, "rb") : nullptr)
            std::fclose(probe);
        else if (missing)
            missing(it.path);
        const char* v = line + 1;
        it.kind = GetColonInt(v, 0);
        it.start = GetColonDouble(v, 1);
        it.end = GetColonDouble(v, 2);
        it.fadeIn = GetColonDouble(v, 3);
        it.fadeOut = GetColonDouble(v, 4);
        it.x = GetColonInt(v, 5);
        it.y = GetColonInt(v, 6);
        ++i;
    }
    *num = static_cast<int32_t>(count);
    *out = std::move(list);
    return true;
}

// Puts the value together byte by byte, so neither the host's byte order nor alignment matters: 01
// 02 00 00 gives 513. The casts to uint32_t keep the top byte from being shifted into a signed
// int's sign bit.
int32_t Le32At(const uint8_t* p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

double LeDoubleAt(const uint8_t* p)
{
    uint64_t bits = 0;
    // Runs from the last byte to the first because the most significant byte is stored last.
    for (int k = 7; k >= 0; --k) bits = bits << 8 | p[k];
    return std::bit_cast<double>(bits);
}

bool ReadOldList(FILE* file, int32_t* num, std::unique_ptr<tagTelopPicItem[]>* out)
{
    // The first-line read has already consumed an unknown part of the binary data, so reading
    // starts over from the beginning.
    if (std::fseek(file, 0, SEEK_SET) != 0) return false;
    uint8_t head[kTelopOldMagicBytes + 4];
    if (std::fread(head, 1, sizeof(head), file) != sizeof(head)) return false;
    if (std::memcmp(head, kTelopOldMagic, kTelopOldMagicBytes) != 0) return false;
    const int32_t count = Le32At(head + kTelopOldMagicBytes);
    const int64_t length = FileLength(file);
    // After the 22 byte head, a file of 2150 bytes has room for (2150 - 22) / 1064 = 2 records.
    if (!CountFits(count, length >= 0 ? length - static_cast<int64_t>(sizeof(head)) : -1, kTelopOldRecordBytes))
        return false;
    std::unique_ptr<tagTelopPicItem[]> list = NewItems(count);
    if (count > 0 && !list) return false;
    uint8_t rec[kTelopOldRecordBytes];
    for (int32_t i = 0; i < count; ++i) {
        if (std::fread(rec, 1, sizeof(rec), file) != sizeof(rec)) return false;
        tagTelopPicItem& it = list[static_cast<size_t>(i)];
        std::memcpy(it.path, rec, sizeof(it.path));
        // A record's path need not end inside its field.
        it.path[sizeof(it.path) - 1] = '\0';
        // Fields sit at fixed offsets behind the 1024 byte path. Bytes 1036 to 1039 and 1056 to
        // 1063 of a record are not used.
        it.kind = Le32At(rec + 1024);
        it.x = Le32At(rec + 1028);
        it.y = Le32At(rec + 1032);
        it.start = LeDoubleAt(rec + 1040);
        it.end = LeDoubleAt(rec + 1048);
        // Zero fades make TelopFade return 1 for the item's whole time.
        it.fadeIn = 0.0;
        it.fadeOut = 0.0;
    }
    *num = count;
    *out = std::move(list);
    return true;
}

}  // namespace

bool ReadTelopPicList(FILE* file, int32_t* num, tagTelopPicItem** items, bool* oldFormat, const TelopMissingFn& missing)
{
    if (!file || !num || !items) return false;
    std::vector<char> line(kTelopLineBytes, '\0');
    // An old binary list's first line is read the same way: it is taken
    // only when an LF or the end comes within its first 4096 bytes.
    if (!ReadLine(file, line.data())) return false;
    int32_t n = 0;
    std::unique_ptr<tagTelopPicItem[]> list;
    bool old = false;
    // Comparing the NUL as well demands that the line is exactly the header; longer text after it
    // is refused.
    if (std::memcmp(line.data(), kTelopListHeader, kTelopListHeaderBytes + 1) == 0) {
        if (!ReadTextList(file, line.data(), &n, &list, missing)) return false;
    } else if (std::memcmp(line.data(), kTelopOldMagic, kTelopOldMagicBytes) == 0) {
        if (!ReadOldList(file, &n, &list)) return false;
        old = true;
    } else {
        return false;
    }
    *num = n;
    *items = list.release();
    if (oldFormat) *oldFormat = old;
    return true;
}

bool LoadTelopPicListFile(const char* path, int32_t* num, tagTelopPicItem** items, bool* oldFormat,
                          const TelopMissingFn& missing)
{
    // Binary mode keeps the bytes of an old list unchanged; the form is not known until the first
    // line is read.
    FILE* file = IsRegularFile(path) ? std::fopen(path, "rb") : nullptr;
    if (!file) return false;
    const bool ok = ReadTelopPicList(file, num, items, oldFormat, missing);
    std::fclose(file);
    return ok;
}

// ---------------------------------------------------------------- list access

int32_t TelopListAccess::count() const
{
    // The other methods call count() while holding the mutex, which works because it is recursive.
    CMutexLock hold(m_Mutex);
    return m_List && m_List->items ? m_List->num : 0;
}

bool TelopListAccess::get(int32_t i, tagTelopPicItem* item) const
{
    CMutexLock hold(m_Mutex);
    if (!item || i < 0 || i >= count()) return false;
    *item = m_List->items[i];
    return true;
}

bool TelopListAccess::storeFields(int32_t i, double start, double end, double fadeIn, double fadeOut, int32_t x,
                                  int32_t y)
{
    // All six fields change under one lock, so no frame is composed from a mix of old and new
    // values.
    CMutexLock hold(m_Mutex);
    if (i < 0 || i >= count()) return false;
    tagTelopPicItem& it = m_List->items[i];
    it.start = start;
    it.end = end;
    it.fadeIn = fadeIn;
    it.fadeOut = fadeOut;
    it.x = x;
    it.y = y;
    return true;
}

int32_t TelopListAccess::append(const tagTelopPicItem& item)
{
    tagTelopPicItem* old = nullptr;
    int32_t added = -1;
    {
        CMutexLock hold(m_Mutex);
        const int32_t n = count();
        // The limit keeps n + 1 within int32_t. Allocation comes before any change, so a failure
        // leaves the list as it was.
        tagTelopPicItem* grown = m_List && n < INT32_MAX ? new (std::nothrow)
                                                               tagTelopPicItem[static_cast<size_t>(n) + 1]
                                                         : nullptr;
        if (grown) {
            // Copies the items with their pointers, so the readers and buffers now belong to the
            // new array. The old array must then be freed with delete[] alone; FreeTelopPicItems
            // would release what the list still uses.
            std::copy(m_List->items, m_List->items + n, grown);
            grown[n] = item;
            old = m_List->items;
            *m_List = {n + 1, grown};
            added = n + 1;
        }
    }
    if (added < 0) {
        // The item was handed over, so it is released even on failure; closing needs a copy
        // because the parameter is const.
        tagTelopPicItem copy = item;
        CloseTelopPicItem(copy);
    }
    delete[] old;
    return added;
}

bool TelopListAccess::erase(int32_t i)
{
    tagTelopPicItem gone{};
    tagTelopPicItem* old = nullptr;
    {
        CMutexLock hold(m_Mutex);
        const int32_t n = count();
        if (i < 0 || i >= n) return false;
        // Removing the last item leaves a null array, which count() reports as 0.
        tagTelopPicItem* shrunk = nullptr;
        if (n > 1) {
            shrunk = new (std::nothrow) tagTelopPicItem[static_cast<size_t>(n) - 1];
            if (!shrunk) return false;
            // With n = 4 and i = 1, item 0 is copied first, then items 2 and 3 go to places 1 and
            // 2.
            std::copy(m_List->items, m_List->items + i, shrunk);
            std::copy(m_List->items + i + 1, m_List->items + n, shrunk + i);
        }
        // Keeps the removed item's pointers, which are in no array once the old one is deleted.
        gone = m_List->items[i];
        old = m_List->items;
        *m_List = {n - 1, shrunk};
    }
    // Out of the list under the mutex: no composition reaches it any more.
    CloseTelopPicItem(gone);
    delete[] old;
    return true;
}

// Exchanges whole items, which also changes which of the two is drawn on top.
bool TelopListAccess::swap(int32_t a, int32_t b)
{
    CMutexLock hold(m_Mutex);
    const int32_t n = count();
    if (a < 0 || a >= n || b < 0 || b >= n) return false;
    std::swap(m_List->items[a], m_List->items[b]);
    return true;
}

void TelopListAccess::clear() { replace(0, nullptr); }

// Takes ownership of items in every case. The exchange under the mutex is short; the old items are
// released after it.
void TelopListAccess::replace(int32_t n, tagTelopPicItem* items)
{
    if (n <= 0 || !items) {
        // An array passed with a count of 0 or less is still freed, and the list becomes empty.
        FreeTelopPicItems(items, std::max(n, 0));
        n = 0;
        items = nullptr;
    }
    tagTelopPic old{0, nullptr};
    {
        CMutexLock hold(m_Mutex);
        if (m_List) {
            old = *m_List;
            *m_List = {n, items};
        } else {
            // Without a list to install into, the new array takes the place of the old one and is
            // released below.
            old = {n, items};
        }
    }
    FreeTelopPicItems(old.items, old.items ? old.num : 0);
}

}  // namespace zemcut
