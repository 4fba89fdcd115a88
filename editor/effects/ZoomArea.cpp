/*
 * Zooms a picture by cutting a time-dependent rectangle out of the frame and stretching it back
 * over the whole frame, and keeps, saves and loads the list of timed items that steer this. Once
 * InstallZoomStep has hooked it into the picture chain, a call runs through ExeZoom, which picks
 * the item under the app's lock, to ExeZoomItem, which takes its crop from ComputeZoomRect.
 * ZoomListAccess edits the list under a mutex, reallocating the array when its length changes. The
 * text file functions must write and parse the ten values of an item in the same order.
 */
#include "ZoomArea.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "AppDelegate.h"
#include "BmpUtil.h"
#include "CommandThread.h"
#include "EditList.h"
#include "ImageHelpers.h"
#include "MutexLock.h"
#include "PictureChain.h"
#include "StrUtil.h"

namespace zemcut {

const char kZoomListHeader[] = "- ZE-ムービーカッター Zoom List Ver1.00 -";
const char kZoomReadFailed[] = "読み込みに失敗しました";
const char kZoomWriteFailed[] = "書き込みに失敗しました";

// ReadZoomList compares this many bytes plus the NUL, so a changed text or source encoding that
// alters the byte length must stop the build.
static_assert(sizeof(kZoomListHeader) == kZoomListHeaderBytes + 1);

namespace {

constexpr uint32_t kBlack = 0xff000000u;

// trunc(v) when it is a finite number inside the 32-bit range.
bool TruncToInt32(double v, int32_t* out)
{
    // Written as a negated range test so that NaN fails too; casting a double outside the int32
    // range is undefined. The bounds are open by one because truncation goes toward zero:
    // 2147483647.9 still fits.
    if (!(v > static_cast<double>(INT32_MIN) - 1.0 && v < static_cast<double>(INT32_MAX) + 1.0)) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

}  // namespace

// Works out the crop in three phases: ease in from the full picture to the S values, move from S
// to E, ease out to the full picture. Example: 1920x1080, start 10, in 0.5, ratioS 2, centre
// 50/50, t 10.25 gives p 0.5, magnification 1.5 and the rectangle 320,180 of size 1280x720. On
// false, rect is untouched.
bool ComputeZoomRect(const tagZoomAreaItem& item, int32_t cx, int32_t cy, double t, tagZoomRect* rect)
{
    if (cx <= 0 || cy <= 0 || !rect) return false;
    const double d = t - item.start;
    double p = 0.0;
    double rA = 0.0, rB = 0.0, xA = 0.0, xB = 0.0, yA = 0.0, yB = 0.0;
    // Strict comparison: with an in of 0 and t at or after start this branch is skipped, so its
    // division never sees 0 there.
    if (item.in > d) {
        p = d / item.in;
        rA = 1.0, xA = 0.5, yA = 0.5;
        rB = item.ratioS, xB = item.centerXS / 100.0, yB = item.centerYS / 100.0;
    } else {
        // The time between easing in and easing out. If in and out together exceed the item's
        // length it is negative, and the middle phase is skipped.
        const double mid = (item.end - item.start) - item.in - item.out;
        const double d2 = d - item.in;
        if (mid > d2) {
            p = d2 / mid;
            rA = item.ratioS, xA = item.centerXS / 100.0, yA = item.centerYS / 100.0;
            rB = item.ratioE, xB = item.centerXE / 100.0, yB = item.centerYE / 100.0;
        } else {
            // An out of 0 makes p infinite or NaN, which carries into r and is refused by the
            // isfinite test below.
            p = (d2 - mid) / item.out;
            rA = item.ratioE, xA = item.centerXE / 100.0, yA = item.centerYE / 100.0;
            rB = 1.0, xB = 0.5, yB = 0.5;
        }
    }
    const double r = (rB - rA) * p + rA;
    const double ux = (xB - xA) * p + xA;
    const double uy = (yB - yA) * p + yA;
    if (!std::isfinite(r)) return false;
    // Both sizes are tested as doubles first: cx / r of a tiny magnification
    // is no integer at all.
    const double fw = std::trunc(cx / r);
    const double fh = std::trunc(cy / r);
    // NaN and negative sizes fail here as well. The upper limit also bounds the buffer that
    // ExeZoomItem allocates.
    if (!(fw >= 1.0 && fw <= kZoomMaxCrop && fh >= 1.0 && fh <= kZoomMaxCrop)) return false;
    const int32_t w = static_cast<int32_t>(fw);
    const int32_t h = static_cast<int32_t>(fh);
    int32_t x = 0, y = 0;
    if (!TruncToInt32(ux * cx, &x) || !TruncToInt32(uy * cy, &y)) return false;
    // The subtraction stays inside 32 bits: w/2 is at most 8192 and the
    // centre was checked against the limits with that much room below.
    const int64_t left = static_cast<int64_t>(x) - w / 2;
    const int64_t top = static_cast<int64_t>(y) - h / 2;
    if (left < INT32_MIN || top < INT32_MIN) return false;
    *rect = {static_cast<int32_t>(left), static_cast<int32_t>(top), w, h};
    return true;
}

// Zooms in place. When no rectangle can be computed or memory runs out, the frame stays as it was.
void ExeZoomItem(const tagZoomAreaItem& item, uint32_t* frame, int32_t cx, int32_t cy, double t)
{
    tagZoomRect rc;
    if (!frame || !ComputeZoomRect(item, cx, cy, t, &rc)) return;
    const size_t count = static_cast<size_t>(rc.w) * static_cast<size_t>(rc.h);
    // The crop needs its own buffer, since the stretch writes over the same frame the pixels come
    // from.
    std::unique_ptr<uint32_t[]> crop(new (std::nothrow) uint32_t[count]);
    if (!crop) return;
    // Columns of the crop that lie inside the frame: [i0, i1).
    const int64_t i0 = std::min<int64_t>(rc.w, std::max<int64_t>(0, -static_cast<int64_t>(rc.left)));
    // Example: a magnification of 0.5 on a 1920 wide frame gives w 3840 and left -960, so i0 is
    // 960 and i1 is 2880, with black on both sides. A crop wholly beside the frame gives i0 equal
    // to i1.
    const int64_t i1 = std::max<int64_t>(i0, std::min<int64_t>(rc.w, static_cast<int64_t>(cx) - rc.left));
    for (int32_t j = 0; j < rc.h; ++j) {
        uint32_t* dst = crop.get() + static_cast<size_t>(j) * rc.w;
        const int64_t sy = static_cast<int64_t>(rc.top) + j;
        if (sy < 0 || sy >= cy || i0 == i1) {
            std::fill(dst, dst + rc.w, kBlack);
            continue;
        }
        std::fill(dst, dst + i0, kBlack);
        std::memcpy(dst + i0, frame + sy * cx + rc.left + i0, static_cast<size_t>(i1 - i0) * 4);
        std::fill(dst + i1, dst + rc.w, kBlack);
    }
    CBmpUtil::Raw_Stretch(crop.get(), rc.w, rc.h, frame, cx, cy);
}

// Still rectangle for a magnification and a centre in percent. W 1920, ratio 2 and centerX 50 give
// cx 960 and x 480. Unlike ComputeZoomRect it accepts a size of 0, and the result is written only
// on success.
bool ComputeZoomTestRect(double ratio, double centerX, double centerY, int32_t W, int32_t H, tagZoomTestRect* rect)
{
    if (!rect || !(ratio > 0.0) || !std::isfinite(ratio)) return false;
    tagZoomTestRect rc;
    if (!TruncToInt32(W / ratio, &rc.cx) || !TruncToInt32(H / ratio, &rc.cy)) return false;
    if (!TruncToInt32(centerX * W / 100.0 - rc.cx / 2, &rc.x)) return false;
    if (!TruncToInt32(centerY * H / 100.0 - rc.cy / 2, &rc.y)) return false;
    *rect = rc;
    return true;
}

bool PostZoomTestRect(AppDelegate& app, int32_t zoomNo, double ratio, double centerX, double centerY,
                      tagZoomTestRect* shown)
{
    // Without a valid current item both sizes stay 0, which still yields a rectangle, an empty one
    // at 0,0, for a usable ratio.
    int32_t current = -1;
    const EditList items = app.editListSnapshot(&current);
    int32_t W = 0, H = 0;
    if (current >= 0 && current < items.count()) {
        W = items[current].m_Width;
        H = items[current].m_Height;
    }
    tagZoomTestRect rc;
    // A ratio of 0 (an unreadable field) or one that is no number gives no
    // rectangle at all rather than one outside the frame.
    if (!ComputeZoomTestRect(ratio, centerX, centerY, W, H, &rc)) {
        app.m_TelopAreaReq = false;
        return false;
    }
    // Size and number are stored before the request flag is raised; the position travels
    // separately with the command.
    app.m_TelopAreaCX = rc.cx;
    app.m_TelopAreaCY = rc.cy;
    app.m_ZoomTestNo = zoomNo;
    app.m_TelopAreaReq = true;
    // The array is handed over with the command; this function neither frees it nor keeps a
    // pointer to it.
    PostEditCmd(kEditCmdTelopArea, 0, new int32_t[2]{rc.x, rc.y});
    if (shown) *shown = rc;
    return true;
}

void SetZoomItemName(tagZoomAreaItem& item, const char* name)
{
    StrSubCopyUTF8(name ? name : "", 0, static_cast<int>(sizeof(item.name)) - 2, item.name);
}

// A new item magnifies twice around the picture centre, easing in and out over half a second each.
// count only numbers the name.
tagZoomAreaItem MakeZoomItem(int32_t count, double start, double end)
{
    tagZoomAreaItem item{};
    char name[256];
    std::snprintf(name, sizeof(name), "ズーム領域%d", count);
    SetZoomItemName(item, name);
    item.start = start;
    item.end = end;
    item.in = 0.5;
    item.out = 0.5;
    item.ratioS = 2.0;
    item.centerXS = 50.0;
    item.centerYS = 50.0;
    item.ratioE = 2.0;
    item.centerXE = 50.0;
    item.centerYE = 50.0;
    return item;
}

// ---------------------------------------------------------------- list file

void WriteZoomList(FILE* file, int32_t num, const tagZoomAreaItem* items)
{
    if (!file) return;
    if (!items) num = 0;
    std::fprintf(file, "%s\n%d\n", kZoomListHeader, num);
    for (int32_t i = 0; i < num; ++i) {
        const tagZoomAreaItem& it = items[i];
        // The name field may come from anywhere: never read past its end.
        std::fprintf(file, "#%.*s\n>", static_cast<int>(strnlen(it.name, sizeof(it.name))), it.name);
        // This order must match fields in ReadZoomList. Three decimals are kept, so a third of a
        // second comes back as 0.333.
        for (double v : {it.start, it.end, it.in, it.out, it.ratioS, it.centerXS, it.centerYS, it.ratioE, it.centerXE,
                         it.centerYE})
            std::fprintf(file, "%.3lf:", v);
        std::fputc('\n', file);
    }
}

bool SaveZoomListFile(const char* path, int32_t num, const tagZoomAreaItem* items)
{
    FILE* file = path ? std::fopen(path, "w") : nullptr;
    if (!file) return false;
    WriteZoomList(file, num, items);
    std::fclose(file);
    return true;
}

namespace {

// One line into buffer; false for a line of kZoomLineBytes bytes or more,
// an empty line or the end of the file.
bool ReadLine(FILE* file, char* buffer) { return ReadTextLine(file, buffer, kZoomLineBytes) > 0; }

// The bytes left after the current position; -1 when the file cannot tell.
int64_t BytesLeft(FILE* file)
{
    const long here = std::ftell(file);
    if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
    const long end = std::ftell(file);
    // The position must be put back, because ReadZoomList goes on reading the items from it.
    if (std::fseek(file, here, SEEK_SET) != 0 || end < here) return -1;
    return end - here;
}

}  // namespace

// Parses into a private array and sets the outputs only after the last item, so a failure leaves
// them untouched and frees everything. On success the caller owns the array and releases it with
// delete[]; a count of 0 gives a null array and true.
bool ReadZoomList(FILE* file, int32_t* num, tagZoomAreaItem** items)
{
    if (!file || !num || !items) return false;
    std::vector<char> line(kZoomLineBytes, '\0');
    if (!ReadLine(file, line.data())) return false;
    // The header with its NUL: a line with anything after it (a CR too) is refused.
    if (std::memcmp(line.data(), kZoomListHeader, kZoomListHeaderBytes + 1) != 0) return false;
    if (!ReadLine(file, line.data())) return false;
    // strtoll sets errno on overflow but never clears it, so an old ERANGE would refuse a good
    // count.
    errno = 0;
    char* end = nullptr;
    const long long count = std::strtoll(line.data(), &end, 10);
    if (end == line.data() || errno == ERANGE || count < 0 || count > INT32_MAX) return false;
    // Every item takes at least "#\n>\n": a count the rest of the file cannot
    // hold is refused before anything is allocated.
    const int64_t left = BytesLeft(file);
    // With 400 bytes left, at most 100 items are accepted.
    if (left >= 0 && count > left / 4) return false;
    if (left < 0 && count > 1000000) return false;

    std::unique_ptr<tagZoomAreaItem[]> list;
    if (count > 0) {
        list.reset(new (std::nothrow) tagZoomAreaItem[static_cast<size_t>(count)]());
        if (!list) return false;
    }
    // i advances only after a complete item. Other lines before a '#' line are skipped, but an
    // empty line or the end of the file fails the whole read.
    for (long long i = 0; i < count;) {
        if (!ReadLine(file, line.data())) return false;
        if (line[0] != '#') continue;
        tagZoomAreaItem& it = list[static_cast<size_t>(i)];
        SetZoomItemName(it, line.data() + 1);
        if (!ReadLine(file, line.data()) || line[0] != '>') return false;
        const char* v = line.data() + 1;
        double* const fields[] = {&it.start,    &it.end,      &it.in,     &it.out,      &it.ratioS,
                                  &it.centerXS, &it.centerYS, &it.ratioE, &it.centerXE, &it.centerYE};
        for (int k = 0; k < 10; ++k) *fields[k] = GetColonDouble(v, k);
        ++i;
    }
    *num = static_cast<int32_t>(count);
    *items = list.release();
    return true;
}

bool LoadZoomListFile(const char* path, int32_t* num, tagZoomAreaItem** items)
{
    // Binary mode makes differences of ftell real byte counts, which the check of the item count
    // relies on.
    FILE* file = IsRegularFile(path) ? std::fopen(path, "rb") : nullptr;
    if (!file) return false;
    const bool ok = ReadZoomList(file, num, items);
    std::fclose(file);
    return ok;
}

// ---------------------------------------------------------------- list access

int32_t ZoomListAccess::count() const
{
    // The other methods call this while already holding m_Mutex, so the mutex must let the same
    // thread lock it again.
    CMutexLock hold(m_Mutex);
    return m_List && m_List->items ? m_List->num : 0;
}

bool ZoomListAccess::get(int32_t i, tagZoomAreaItem* item) const
{
    CMutexLock hold(m_Mutex);
    if (!item || i < 0 || i >= count()) return false;
    *item = m_List->items[i];
    return true;
}

bool ZoomListAccess::store(int32_t i, const tagZoomAreaItem& item)
{
    CMutexLock hold(m_Mutex);
    if (i < 0 || i >= count()) return false;
    m_List->items[i] = item;
    return true;
}

// Returns the new count, or -1 with the list unchanged. Success frees the old array, so pointers
// into it must not be kept across the call.
int32_t ZoomListAccess::append(const tagZoomAreaItem& item)
{
    CMutexLock hold(m_Mutex);
    const int32_t n = count();
    if (!m_List || n == INT32_MAX) return -1;
    tagZoomAreaItem* grown = new (std::nothrow) tagZoomAreaItem[static_cast<size_t>(n) + 1];
    if (!grown) return -1;
    std::copy(m_List->items, m_List->items + n, grown);
    grown[n] = item;
    delete[] m_List->items;
    *m_List = {n + 1, grown};
    return n + 1;
}

bool ZoomListAccess::erase(int32_t i)
{
    CMutexLock hold(m_Mutex);
    const int32_t n = count();
    if (i < 0 || i >= n) return false;
    // Removing the last item goes through clear, so an empty list has a null array rather than one
    // of length 0.
    if (n == 1) {
        clear();
        return true;
    }
    tagZoomAreaItem* shrunk = new (std::nothrow) tagZoomAreaItem[static_cast<size_t>(n) - 1];
    if (!shrunk) return false;
    std::copy(m_List->items, m_List->items + i, shrunk);
    // Closes the gap: with n 4 and i 1, items 2 and 3 land at 1 and 2.
    std::copy(m_List->items + i + 1, m_List->items + n, shrunk + i);
    delete[] m_List->items;
    *m_List = {n - 1, shrunk};
    return true;
}

bool ZoomListAccess::swap(int32_t a, int32_t b)
{
    CMutexLock hold(m_Mutex);
    const int32_t n = count();
    if (a < 0 || a >= n || b < 0 || b >= n) return false;
    std::swap(m_List->items[a], m_List->items[b]);
    return true;
}

void ZoomListAccess::clear() { replace(0, nullptr); }

// Takes ownership of items in every case, even when it rejects them, so the caller must not free
// them. They must come from new[] and must not be the list's present array, which is deleted here.
void ZoomListAccess::replace(int32_t n, tagZoomAreaItem* items)
{
    if (n <= 0 || !items) {
        delete[] items;
        n = 0;
        items = nullptr;
    }
    CMutexLock hold(m_Mutex);
    if (!m_List) {
        delete[] items;
        return;
    }
    delete[] m_List->items;
    *m_List = {n, items};
}

// ---------------------------------------------------------------- chain step

void ExeZoom(AppDelegate& app, uint32_t* frame, int32_t cx, int32_t cy, int32_t zoomNo, double t)
{
    // Held through the whole stretch, since the item is passed by reference into the array;
    // replacing the array meanwhile would leave it dangling.
    CMutexLock hold(app.m_Mutex);
    const tagZoomArea& list = app.m_ZoomArea;
    if (!list.items || zoomNo < 0 || zoomNo >= list.num) return;
    ExeZoomItem(list.items[zoomNo], frame, cx, cy, t);
}

// Reads the present steps, changes ctx and zoom and writes them back, so other steps stay
// installed. The struct has a single ctx, and it is a bare pointer: app must outlive the step or
// be taken out with RemoveZoomStep first.
void InstallZoomStep(AppDelegate* app)
{
    tagPictureChainSteps steps = GetPictureChainSteps();
    steps.ctx = app;
    steps.zoom = [](void* ctx, uint32_t* frame, int32_t cx, int32_t cy, int32_t index, double t) {
        if (ctx) ExeZoom(*static_cast<AppDelegate*>(ctx), frame, cx, cy, index, t);
    };
    SetPictureChainSteps(steps);
}

void RemoveZoomStep(AppDelegate* app)
{
    tagPictureChainSteps steps = GetPictureChainSteps();
    // Another app has installed itself since, so its step must stay.
    if (steps.ctx != app) return;
    steps.zoom = nullptr;
    SetPictureChainSteps(steps);
}

}  // namespace zemcut
