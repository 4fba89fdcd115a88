// Remote control: difference pictures of the main display and the
// browser's input.
#include "DeliveryRemote.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "CHttpServer.h"
#include "DeliveryServer.h"
#include "HttpRequestGuard.h"
#include "ImageEncode.h"
#include "InputLayer.h"
#include "JsonText.h"
#include "ServerGlue.h"
#include "SettingsRecords.h"
#include "winport.h"

namespace screnvo {

namespace {

// ---- Mosaic shapes, computed once ----
std::array<RemoteMosaicShape, 65> BuildShapes()
{
    // Finds, for each count n from 1 to 64, the grid of at most 8 by 8 that wastes the fewest
    // places. An exact product ends the search: 9 passes 5x2 with one place spare and settles on
    // 3x3. For 11 no product fits, and 6x2, 4x3, 3x4 and 2x6 all spare one, so 6x2, the widest,
    // stays.
    std::array<RemoteMosaicShape, 65> shapes{};
    for (int n = 1; n <= 64; n++) {
        if (n <= 8) {
            shapes[n] = {n, 1};
            continue;
        }
        int bestSpare = 65;
        RemoteMosaicShape best{8, 8};
        bool exact = false;
        for (int c = 8; c >= 1 && !exact; c--) {
            // These values stay when even eight rows of c columns hold fewer than n cells. They
            // cannot win: c = 8 comes first and spares at most 7.
            int spare = 64;
            int rows = 8;
            for (int r = 1; r <= 8; r++) {
                if (c * r == n) {
                    best = {c, r};
                    exact = true;
                    break;
                }
                if (c * r > n) {
                    spare = c * r - n;
                    rows = r;
                    break;
                }
            }
            // Counting down, a strict comparison keeps the larger c on a tie.
            if (!exact && spare < bestSpare) {
                bestSpare = spare;
                best = {c, rows};
            }
        }
        shapes[n] = best;
    }
    return shapes;
}

const std::array<RemoteMosaicShape, 65>& Shapes()
{
    // A function-local static is built on the first call, and C++ makes that initialization safe
    // between threads. Afterwards the table is only read, so it needs no lock.
    static const std::array<RemoteMosaicShape, 65> shapes = BuildShapes();
    return shapes;
}

// Writes the low 16 bits in little-endian order, so 1920 (0x0780) becomes 80 07. The vector must
// already reach at + 1, because operator[] does not grow it.
void PutU16(std::vector<uint8_t>* out, size_t at, int value)
{
    (*out)[at] = static_cast<uint8_t>(value & 0xFF);
    (*out)[at + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

// Rounds up to a multiple of 64 and leaves exact multiples alone: 1920 stays 1920, while 1080
// gives 1143 / 64 = 17, so 1088. Meant for values of zero or more.
int RoundUp64(int v) { return (v + 63) / 64 * 64; }

// ---- Key table ----
struct KeyRow {
    // Zero is a real code here (the "a" key), so it cannot stand for "not found"; RemoteKeyLookup
    // reports that through its return value.
    int code;
    // The names are kept percent-encoded and are decoded when compared. The position matters: a
    // match in column 1 or 3 means the key must be posted with shift.
    const char* names[4];  // name, shifted, kana, kana shifted ("" none)
};

// Key positions of a JIS keyboard; the names as the page sends them.
const KeyRow kKeys[] = {
    {53, {"Escape", "", "", ""}},
    {122, {"F1", "", "", ""}},
    {120, {"F2", "", "", ""}},
    {99, {"F3", "", "", ""}},
    {118, {"F4", "", "", ""}},
    {96, {"F5", "", "", ""}},
    {97, {"F6", "", "", ""}},
    {98, {"F7", "", "", ""}},
    {100, {"F8", "", "", ""}},
    {101, {"F9", "", "", ""}},
    {109, {"F10", "", "", ""}},
    {103, {"F11", "", "", ""}},
    {111, {"F12", "", "", ""}},
    {18, {"1", "!", "%E3%81%AC", ""}},
    {19, {"2", "%22", "%E3%81%B5", ""}},
    {20, {"3", "%23", "%E3%81%82", "%E3%81%81"}},
    {21, {"4", "$", "%E3%81%86", "%E3%81%85"}},
    {23, {"5", "%25", "%E3%81%88", "%E3%81%87"}},
    {22, {"6", "%26", "%E3%81%8A", "%E3%81%89"}},
    {26, {"7", "%27", "%E3%82%84", "%E3%82%83"}},
    {28, {"8", "(", "%E3%82%86", "%E3%82%85"}},
    {25, {"9", ")", "%E3%82%88", "%E3%82%87"}},
    {29, {"0", "", "%E3%82%8F", "%E3%82%92"}},
    {27, {"", "=", "%E3%81%BB", ""}},
    {24, {"^", "~", "%E3%81%B8", ""}},
    {93, {"\\", "|", "%E3%83%BC", ""}},
    {93, {"%C2%A5", "|", "%E3%83%BC", ""}},
    {51, {"Backspace", "", "", ""}},
    {48, {"Tab", "", "", ""}},
    {12, {"q", "Q", "%E3%81%9F", ""}},
    {13, {"w", "W", "%E3%81%A6", ""}},
    {14, {"e", "E", "%E3%81%84", "%E3%81%83"}},
    {15, {"r", "R", "%E3%81%99", ""}},
    {17, {"t", "T", "%E3%81%8B", ""}},
    {16, {"y", "Y", "%E3%82%93", ""}},
    {32, {"u", "U", "%E3%81%AA", ""}},
    {34, {"i", "I", "%E3%81%AB", ""}},
    {31, {"o", "O", "%E3%82%89", ""}},
    {35, {"p", "P", "%E3%81%9B", ""}},
    {33, {"@", "`", "%E3%82%9B", ""}},
    {30, {"[", "{", "%E3%82%9C", "%E3%82%9C"}},
    {36, {"Enter", "", "", ""}},
    {59, {"Control", "", "", ""}},
    {0, {"a", "A", "%E3%81%A1", ""}},
    {1, {"s", "S", "%E3%81%A8", ""}},
    {2, {"d", "D", "%E3%81%97", ""}},
    {3, {"f", "F", "%E3%81%AF", ""}},
    {5, {"g", "G", "%E3%81%8D", ""}},
    {4, {"h", "H", "%E3%81%8F", ""}},
    {38, {"j", "J", "%E3%81%BE", ""}},
    {40, {"k", "K", "%E3%81%AE", ""}},
    {37, {"l", "L", "%E3%82%8A", ""}},
    {41, {";", "+", "%E3%82%8C", ""}},
    {39, {":", "*", "%E3%81%91", ""}},
    {42, {"]", "}", "%E3%82%80", "%E3%80%8D"}},
    {56, {"Shift", "", "", ""}},
    {6, {"z", "Z", "%E3%81%A4", "%E3%81%A3"}},
    {7, {"x", "X", "%E3%81%95", ""}},
    {8, {"c", "C", "%E3%81%9D", ""}},
    {9, {"v", "V", "%E3%81%B2", ""}},
    {11, {"b", "B", "%E3%81%93", ""}},
    {45, {"n", "N", "%E3%81%BF", ""}},
    {46, {"m", "M", "%E3%82%82", ""}},
    {43, {",", "%3C", "%E3%81%AD", "%E3%80%81"}},
    {47, {".", "%3E", "%E3%82%8B", "%E3%80%82"}},
    {44, {"/", "?", "%E3%82%81", "%E3%83%BB"}},
    {94, {"_", "_", "%E3%82%8D", ""}},
    {117, {"Delete", "", "", ""}},
    {115, {"Home", "", "", ""}},
    {119, {"End", "", "", ""}},
    {116, {"PageUp", "", "", ""}},
    {121, {"PageDown", "", "", ""}},
    {123, {"ArrowLeft", "", "", ""}},
    {126, {"ArrowUp", "", "", ""}},
    {124, {"ArrowRight", "", "", ""}},
    {125, {"ArrowDown", "", "", ""}},
    {58, {"Alt", "", "", ""}},
    {55, {"Meta", "", "", ""}},
    {49, {"%20", "", "", ""}},
    {102, {"Eisu", "", "", ""}},
    {102, {"NonConvert", "", "", ""}},
    {104, {"KanjiMode", "", "", ""}},
    {104, {"Hiragana", "", "", ""}},
};

// %xx decoded, '+' kept: "+" is a key of its own.
std::string Decoded(const std::string& text) { return HttpUrlDecode(text.c_str()); }

// "%d" forms: every number must read and nothing may follow.
bool ReadInts(const char* text, int count, int* values)
{
    // Reads exactly count numbers separated by single commas, so "10,-5" is good for count 2 but
    // "10" and "10,5,3" are not. On failure the values read so far have already been stored, so
    // callers use the array only after true.
    const char* p = text;
    for (int i = 0; i < count; i++) {
        if (i > 0) {
            if (*p != ',') return false;
            p++;
        }
        char* end = nullptr;
        // strtol sets errno on overflow but does not clear it on success, so a value left from an
        // earlier call would be taken for a failure. The INT32 comparison is needed as well,
        // because long may have 64 bits.
        errno = 0;
        const long v = std::strtol(p, &end, 10);
        if (end == p || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
        values[i] = static_cast<int>(v);
        p = end;
    }
    return *p == '\0';
}

// The control's id as the page sends it back: decimal, up to 64 bits.
bool ReadId(const char* query, const char* key, uint64_t* value)
{
    // The largest 64-bit number has 20 digits, so 32 characters are enough. The digit check comes
    // before strtoull because that function accepts a leading blank or sign and would turn "-1"
    // into a huge valid number.
    char text[32];
    if (!CDeliveryServer::GetQueryValue(query, key, text, sizeof(text)) || text[0] == '\0') return false;
    for (const char* p = text; *p != '\0'; p++) {
        if (*p < '0' || *p > '9') return false;
    }
    errno = 0;
    const unsigned long long v = std::strtoull(text, nullptr, 10);
    if (errno == ERANGE) return false;
    *value = static_cast<uint64_t>(v);
    return true;
}

// Same reading as ReadId, but limited to 32 bits. A missing, empty or non-decimal value returns
// false and leaves *value alone, so the caller must supply its own default.
bool ReadU32(const char* query, const char* key, uint32_t* value)
{
    char text[32];
    if (!CDeliveryServer::GetQueryValue(query, key, text, sizeof(text)) || text[0] == '\0') return false;
    for (const char* p = text; *p != '\0'; p++) {
        if (*p < '0' || *p > '9') return false;
    }
    const unsigned long long v = std::strtoull(text, nullptr, 10);
    // No errno check is needed: on overflow strtoull returns the largest unsigned long long, which
    // this comparison refuses too.
    if (v > 0xFFFFFFFFull) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

constexpr uint32_t kFlagControlPosted = 0x840000;

}  // namespace

const char kRemoteCapStartFailed[] =
    "リモート操作用画面キャプチャーの開始処理に失敗しました\nリモート操作は中止されました";

RemoteMosaicShape GetMosaicShape(int n)
{
    // Zero cells also give an empty shape, and a column count of 0 would break the divisions in
    // MakeReply. That is why MakeReply asks for at least 1.
    if (n < 1 || n > 64) return {0, 0};
    return Shapes()[static_cast<size_t>(n)];
}

// ---- CRemoteCapCoder ----

void CRemoteCapCoder::Reset()
{
    // An empty m_Prev is the mark for "no size known": Compare and MakeReply then return false,
    // and UseSize allocates again even if the size is the same as before.
    m_Prev.clear();
    m_Prev.shrink_to_fit();
    m_Width = m_Height = m_CellW = m_CellH = 0;
    m_Cells.fill(0);
    m_PendingCells.fill(0);
    m_Pending = false;
}

void CRemoteCapCoder::UseSize(int width, int height)
{
    // An unchanged size must keep the previous picture, since it is what the next Compare measures
    // against. A new size starts from zeros, so every pixel that is not zero then counts as
    // changed.
    if (width == m_Width && height == m_Height && !m_Prev.empty()) return;
    m_Prev.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    m_Width = width;
    m_Height = height;
    // The rounding makes the cells cover the whole picture. With a grid of 8, 1920x1080 gives
    // cells of 240x136, and eight rows of 136 reach 1088, so the last row of cells runs 8 lines
    // past the picture.
    m_CellW = RoundUp64(width) / kGrid;
    m_CellH = RoundUp64(height) / kGrid;
}

// Finds the changed pixels of one cell, widens the bounding box that all cells of this comparison
// share, and marks the cell both as changed now and as pending. The frame must have the size last
// given to UseSize.
void CRemoteCapCoder::CompareCell(const uint32_t* frame, int column, int row, bool* changed)
{
    const int x0 = column * m_CellW;
    const int y0 = row * m_CellH;
    // Cells at the right and bottom edge are cut to the picture. In a very narrow picture a cell
    // may lie wholly outside, leaving x1 <= x0; the test in the loop must catch this before the
    // width goes into memcmp as an unsigned size.
    const int x1 = std::min(x0 + m_CellW, m_Width);
    const int y1 = std::min(y0 + m_CellH, m_Height);
    bool any = false;
    for (int y = y0; y < y1; y++) {
        const size_t base = static_cast<size_t>(y) * static_cast<size_t>(m_Width);
        const uint32_t* a = m_Prev.data() + base;
        const uint32_t* b = frame + base;
        if (x1 <= x0 || std::memcmp(a + x0, b + x0, static_cast<size_t>(x1 - x0) * 4) == 0) continue;
        // Neither scan has a bound: memcmp has just shown that this row differs within the cell,
        // so both must stop at a differing pixel. Box edges are inclusive.
        int first = x0;
        while (a[first] == b[first]) first++;
        int last = x1 - 1;
        while (a[last] == b[last]) last--;
        m_X0 = std::min(m_X0, first);
        m_X1 = std::max(m_X1, last);
        m_Y0 = std::min(m_Y0, y);
        m_Y1 = std::max(m_Y1, y);
        any = true;
    }
    const size_t cell = static_cast<size_t>(row * kGrid + column);
    m_Cells[cell] = any ? 1 : 0;
    if (any) {
        // m_Cells describes this comparison alone, while m_PendingCells gathers changes over
        // several comparisons until a Refine or Full reply takes them.
        m_PendingCells[cell] = 1;
        m_Pending = true;
        *changed = true;
    }
}

bool CRemoteCapCoder::Compare(const uint32_t* frame, bool full)
{
    // Without a UseSize call since the last Reset there is nothing to compare with.
    if (m_Prev.empty()) return false;
    bool changed = false;
    if (full) {
        // A full request skips the comparison and marks the whole picture. Pending cells are left
        // alone here, as MakeReply clears them for the Full kind.
        m_X0 = 0;
        m_Y0 = 0;
        m_X1 = m_Width - 1;
        m_Y1 = m_Height - 1;
        m_Cells.fill(1);
        changed = true;
    } else {
        // The box starts inside out so that the first differing pixel sets all four edges through
        // min and max. If nothing differs it stays inside out, so it must not be used as a
        // rectangle after a false return.
        m_X0 = m_Width;
        m_Y0 = m_Height;
        m_X1 = 0;
        m_Y1 = 0;
        for (int r = 0; r < kGrid; r++) {
            for (int c = 0; c < kGrid; c++) CompareCell(frame, c, r, &changed);
        }
    }
    // MakeReply cuts its pixels out of m_Prev, not out of the frame, so the copy must be made
    // before the reply. If nothing changed both are equal already.
    if (changed) std::memcpy(m_Prev.data(), frame, m_Prev.size() * 4);
    return changed;
}

// Encodes what the last Compare left in m_Prev, m_Cells and the box. Full sends the whole picture,
// Refine packs the pending cells, and Changed picks the smaller of packed cells and bounding
// rectangle.
bool CRemoteCapCoder::MakeReply(Kind kind, std::vector<uint8_t>* out)
{
    if (m_Prev.empty()) return false;
    bool tile = false;
    double quality = -1.0;
    if (kind == Kind::Full) {
        // A full picture covers every cell, so nothing is left to refine afterwards.
        m_PendingCells.fill(0);
        m_Pending = false;
        m_X0 = 0;
        m_Y0 = 0;
        m_X1 = m_Width - 1;
        m_Y1 = m_Height - 1;
    } else if (kind == Kind::Refine) {
        // The pending cells are taken over and cleared in one go, so each gathered change is
        // refined once. With none pending, the count below is 0 and no reply is made.
        m_Cells = m_PendingCells;
        m_PendingCells.fill(0);
        m_Pending = false;
        tile = true;
    } else {
        quality = kMovingQuality;
    }
    const int n = static_cast<int>(std::count(m_Cells.begin(), m_Cells.end(), uint8_t{1}));
    if (tile && n == 0) return false;
    const RemoteMosaicShape shape = GetMosaicShape(std::max(n, 1));
    // Computed in 64 bits, as the products of cell sizes and grid sizes are compared as pixel
    // counts before any narrowing to int.
    const int64_t mosaicW = static_cast<int64_t>(m_CellW) * shape.columns;
    const int64_t mosaicH = static_cast<int64_t>(m_CellH) * shape.rows;
    if (kind == Kind::Changed) {
        // Two changed 240x136 cells in opposite corners of a 1920x1080 picture pack into 480x136,
        // 65280 pixels, against a box that may near two million, so tiles win. A 20x20 change has
        // a box of 400 pixels against 32640 for its cell, so the rectangle wins.
        const int64_t boxPixels = static_cast<int64_t>(m_X1 - m_X0 + 1) * (m_Y1 - m_Y0 + 1);
        tile = n > 0 && mosaicW * mosaicH < boxPixels;
    }
    int w;
    int h;
    if (tile) {
        w = static_cast<int>(mosaicW);
        h = static_cast<int>(mosaicH);
        // Empty places are opaque black.
        m_Work.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0xFF000000u);
        // k counts only the marked cells. The k-th marked cell in row order goes to place k of the
        // mosaic, also in row order, so the cell flags in the header are enough to put every tile
        // back.
        int k = 0;
        for (int cell = 0; cell < kCells; cell++) {
            if (m_Cells[static_cast<size_t>(cell)] == 0) continue;
            const int sx0 = (cell % kGrid) * m_CellW;
            const int sy0 = (cell / kGrid) * m_CellH;
            const int dx0 = (k % shape.columns) * m_CellW;
            const int dy0 = (k / shape.columns) * m_CellH;
            k++;
            for (int y = 0; y < m_CellH; y++) {
                // Rows and columns past the frame repeat its last ones.
                const int sy = std::min(sy0 + y, m_Height - 1);
                const uint32_t* src = m_Prev.data() + static_cast<size_t>(sy) * static_cast<size_t>(m_Width);
                uint32_t* dst = m_Work.data() + static_cast<size_t>(dy0 + y) * static_cast<size_t>(w) + dx0;
                // The number of pixels of this row that really lie in the picture. It is 0 for a
                // cell starting past the right edge, and then sx0 must not be used to read from
                // src.
                const int inside = std::clamp(m_Width - sx0, 0, m_CellW);
                if (inside > 0) std::memcpy(dst, src + sx0, static_cast<size_t>(inside) * 4);
                for (int x = inside; x < m_CellW; x++) dst[x] = src[m_Width - 1];
            }
        }
    } else {
        w = m_X1 - m_X0 + 1;
        h = m_Y1 - m_Y0 + 1;
        // Guards against a box that is still inside out because no difference was found.
        if (w < 1 || h < 1) return false;
        m_Work.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
        for (int y = 0; y < h; y++) {
            std::memcpy(m_Work.data() + static_cast<size_t>(y) * static_cast<size_t>(w),
                        m_Prev.data() + static_cast<size_t>(m_Y0 + y) * static_cast<size_t>(m_Width) + m_X0,
                        static_cast<size_t>(w) * 4);
        }
    }
    uint8_t* jpeg = nullptr;
    uint32_t length = 0;
    // On failure *out keeps what it held. On success the jpeg buffer belongs to this method, which
    // frees it with delete[] after copying it behind the header.
    if (EncodeJpegToMemory(m_Work.data(), w, h, &jpeg, &length, quality) != 1) return false;
    const size_t header = tile ? kTileHeader : kRectHeader;
    out->assign(header + length, 0);
    PutU16(out, 0, tile ? 0 : 1);
    PutU16(out, 2, m_Width);
    PutU16(out, 4, m_Height);
    if (tile) {
        // Tile header, after the kind 0 and the picture size: cell size, mosaic columns and rows,
        // then one byte per cell from offset 14. kTileHeader must cover all of these, or the JPEG
        // data would overwrite the flags.
        PutU16(out, 6, m_CellW);
        PutU16(out, 8, m_CellH);
        PutU16(out, 10, shape.columns);
        PutU16(out, 12, shape.rows);
        std::copy(m_Cells.begin(), m_Cells.end(), out->begin() + 14);
    } else {
        // Rectangle header, after the kind 1 and the picture size: left, right, top, bottom. Right
        // and bottom are inclusive, so the width is right - left + 1.
        PutU16(out, 6, m_X0);
        PutU16(out, 8, m_X1);
        PutU16(out, 10, m_Y0);
        PutU16(out, 12, m_Y1);
    }
    std::memcpy(out->data() + header, jpeg, length);
    delete[] jpeg;
    return true;
}

// ---- Keys ----

bool RemoteKeyLookup(const std::string& name, bool exBind, int* code, bool* shifted)
{
    // Both sides are decoded, so the page may send a name encoded or plain. The first match in
    // table order wins: "_" stands in columns 0 and 1 of its row and is therefore reported
    // unshifted. "!" gives code 18 with shift, or without it while exBind is on. The outputs are
    // set only on true.
    const std::string wanted = Decoded(name);
    if (wanted.empty()) return false;
    for (const KeyRow& row : kKeys) {
        for (int col = 0; col < 4; col++) {
            if (row.names[col][0] == '\0' || Decoded(row.names[col]) != wanted) continue;
            *code = row.code;
            *shifted = !exBind && (col == 1 || col == 3);
            return true;
        }
    }
    return false;
}

std::vector<std::string> RemoteKeyNames()
{
    // Names come decoded and in table order. A name that stands twice in the table, such as "_",
    // is listed twice.
    std::vector<std::string> names;
    for (const KeyRow& row : kKeys) {
        for (const char* n : row.names) {
            if (n[0] != '\0') names.push_back(Decoded(n));
        }
    }
    return names;
}

// ---- CRemoteControl ----

CRemoteControl::CRemoteControl(CDeliveryServer& server, const DeliveryLinks& links) : m_Server(server), m_Links(links)
{
    // Builds the shape table now, so that no picture request has to do it.
    Shapes();
}

CRemoteControl::~CRemoteControl()
{
    // The watchdog thread uses this object and must be joined before anything is destroyed. Blocks
    // already posted to the main thread cannot be recalled; they hold their own share of m_Alive
    // and do nothing once it reads false.
    StopWatchdog();
    *m_Alive = false;
}

bool CRemoteControl::UseRemote() const { return m_Links.settings != nullptr && m_Server.UseRemote(); }

std::string CRemoteControl::Json(bool withId) const
{
    CJsonText json;
    json.AddInt("remoteenable", UseRemote() ? 1 : 0);
    json.AddInt("optionval", m_Links.settings != nullptr ? m_Server.RemoteOption() : 0);
    // A string of digits: the page keeps all 64 bits (a JavaScript number
    // would round them).
    char id[24];
    // Id 0 means that no control is held, so a caller that must not learn the id gets the same "0"
    // as when nothing runs.
    std::snprintf(id, sizeof(id), "%llu", static_cast<unsigned long long>(withId ? m_RemoteId.load() : 0));
    json.Add("userid", id);
    return json.Finish();
}

// Runs the block on the main thread and waits up to kMainWaitMs. False can mean that the block is
// merely late and still runs afterwards, so it must not refer to the caller's stack. Do not call
// it with m_Mutex held: StartBlock and EndBlock take that mutex on the main thread and would wait
// until the time runs out.
bool CRemoteControl::RunOnMain(std::function<void()> block)
{
    if (m_Links.postToMain == nullptr) return false;
    struct Done {
        std::mutex mutex;  // set
        std::condition_variable cv;
        bool set = false;
    };
    // Shared between the waiter and the block, because the block may finish after the waiter has
    // given up and returned.
    auto done = std::make_shared<Done>();
    m_Links.postToMain([block = std::move(block), done] {
        block();
        {
            std::lock_guard<std::mutex> lock(done->mutex);
            done->set = true;
        }
        done->cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(done->mutex);
    // The predicate covers a block that finished before the wait began, as well as spurious
    // wakeups.
    return done->cv.wait_for(lock, std::chrono::milliseconds(kMainWaitMs), [&] { return done->set; });
}

void CRemoteControl::PostInput(std::function<void(zem::input::IInputLayer&)> action)
{
    if (m_Links.postToMain == nullptr || m_Links.input == nullptr) return;
    // The getter is copied so that the posted block needs nothing from this object. The layer
    // itself is looked up on the main thread, when the action runs, and the action is dropped if
    // no layer is available.
    auto input = m_Links.input;
    m_Links.postToMain([input, action = std::move(action)] {
        zem::input::IInputLayer* layer = input();
        if (layer != nullptr && layer->Available()) action(*layer);
    });
}

RemoteMainDisplay CRemoteControl::DisplayBox() const
{
    RemoteMainDisplay d;
    if (m_Links.mainDisplay != nullptr) d = m_Links.mainDisplay();
    // On a hidpi display the size is halved, 2880x1800 to 1440x900, while the origin x and y are
    // taken as they are. Mouse positions are kept in this halved space.
    if (d.hidpi) {
        d.width /= 2;
        d.height /= 2;
    }
    return d;
}

void CRemoteControl::ToDisplay(int32_t* x, int32_t* y) const
{
    RemoteMainDisplay d;
    if (m_Links.mainDisplay != nullptr) d = m_Links.mainDisplay();
    // The page sends positions in the picture it sees, which has full pixels only if m_Pixel is
    // set. Then x = 2000 on a 2880 wide hidpi display becomes 1000; otherwise the position already
    // fits DisplayBox. The clamp's upper bound is kept at 0 or more, so a display of size 0 cannot
    // turn its limits round.
    if (d.hidpi && m_Pixel.load()) {
        *x /= 2;
        *y /= 2;
    }
    const RemoteMainDisplay box = DisplayBox();
    *x = std::clamp(*x, 0, std::max(box.width - 1, 0));
    *y = std::clamp(*y, 0, std::max(box.height - 1, 0));
}

int CRemoteControl::ExpectedSize(int* width, int* height) const
{
    RemoteMainDisplay d;
    if (m_Links.mainDisplay != nullptr) d = m_Links.mainDisplay();
    // Gives the size a capture of the present main display should have, and returns the display's
    // id. CapFrame compares both with what the running capture was started with.
    const bool pixel = m_Pixel.load();
    *width = d.hidpi && !pixel ? d.width / 2 : d.width;
    *height = d.hidpi && !pixel ? d.height / 2 : d.height;
    return static_cast<int>(d.id);
}

void CRemoteControl::MouseMove(int32_t x, int32_t y)
{
    const RemoteMainDisplay box = DisplayBox();
    const int32_t oldX = box.x + m_Mouse.x;
    const int32_t oldY = box.y + m_Mouse.y;
    // A press held back by MouseButton is posted before the move, at the old position, so that a
    // drag starts where the button went down and not where the pointer went next.
    for (int b = 0; b < 3; b++) {
        if (m_Mouse.heldBack[b] == 0) continue;
        DeclareUserActivity();
        PostInput([oldX, oldY, b](zem::input::IInputLayer& in) { in.PostMouseButton(oldX, oldY, b, true); });
        m_Mouse.pressed[b] = 1;
        m_Mouse.heldBack[b] = 0;
    }
    // A drag on X is a move with the button held.
    const int32_t nx = box.x + x;
    const int32_t ny = box.y + y;
    PostInput([nx, ny](zem::input::IInputLayer& in) { in.PostMouseMove(nx, ny); });
    // Kept relative to the display, without its origin. Command holds m_Mutex around this method
    // and MouseButton, which guards m_Mouse.
    m_Mouse.x = x;
    m_Mouse.y = y;
}

void CRemoteControl::MouseButton(int button, bool down)
{
    if (button < 0 || button > 2) return;
    const RemoteMainDisplay box = DisplayBox();
    const int32_t x = box.x + m_Mouse.x;
    const int32_t y = box.y + m_Mouse.y;
    const uint32_t now = static_cast<uint32_t>(m_Server.NowMs());
    const auto b = static_cast<size_t>(button);
    if (down) {
        // A press within 499 ms of the last release may belong to a double click and is held back
        // until the release or a move. After a release at 1000, a press at 1300 waits and one at
        // 1600 is posted at once. The unsigned 32-bit subtraction stays right when the clock value
        // wraps.
        if (now - m_Mouse.lastRelease[b] > 499) {
            DeclareUserActivity();
            PostInput([x, y, button](zem::input::IInputLayer& in) { in.PostMouseButton(x, y, button, true); });
            m_Mouse.pressed[b] = 1;
        } else {
            m_Mouse.heldBack[b] = 1;
        }
        return;
    }
    if (m_Mouse.heldBack[b] != 0) {
        // A plain click, or the second click of a double click: on X both
        // are a press and a release posted now, within the toolkit's
        // double-click interval of the first.
        DeclareUserActivity();
        PostInput([x, y, button](zem::input::IInputLayer& in) {
            in.PostMouseButton(x, y, button, true);
            in.PostMouseButton(x, y, button, false);
        });
    } else {
        PostInput([x, y, button](zem::input::IInputLayer& in) { in.PostMouseButton(x, y, button, false); });
    }
    m_Mouse.pressed[b] = 0;
    m_Mouse.heldBack[b] = 0;
    m_Mouse.lastRelease[b] = now;
}

void CRemoteControl::Key(const std::string& name, bool down)
{
    // Not a key but a switch. While it is on, names no longer imply shift and only the Shift latch
    // does, so turning it on also clears a Shift left latched.
    if (name == "ExBindKey") {
        m_Latches.exBind = down ? 1 : 0;
        if (down) m_Latches.shift = 0;
        return;
    }
    int code = 0;
    bool shifted = false;
    if (!RemoteKeyLookup(name, m_Latches.exBind != 0, &code, &shifted)) return;
    // The latches change before the flags are built, so pressing Shift already carries the shift
    // flag and releasing it no longer does.
    const uint32_t state = down ? 1 : 0;
    if (code == 55) m_Latches.command = state;
    if (code == 56) m_Latches.shift = state;
    if (code == 58) m_Latches.option = state;
    if (code == 59) m_Latches.control = state;
    uint32_t flags = 0;
    // The name alone can ask for shift: "!" is posted as key 18 with the shift flag even if no
    // Shift press came before it.
    if (shifted || m_Latches.shift != 0) flags |= zem::input::kFlagShift;
    if (m_Latches.control != 0) flags |= kFlagControlPosted;
    if (m_Latches.option != 0) flags |= zem::input::kFlagOption;
    if (m_Latches.command != 0) flags |= zem::input::kFlagCommand;
    DeclareUserActivity();
    PostInput([code, down, flags](zem::input::IInputLayer& in) { in.PostKey(code, down, flags); });
}

// Carries out one command of the page and returns the HTTP status, with the JSON state in *body
// for 200. "getinfo" and "start:" work without holding the control; everything else needs its
// current id.
int CRemoteControl::Command(const char* query, std::string* body)
{
    uint64_t u = 0;
    // Every command needs a decimal U, even "getinfo" and "start:", which do not compare it with
    // the current id.
    if (!ReadId(query, "U=", &u)) return 404;
    char command[4096];
    if (!CDeliveryServer::GetQueryValue(query, "D=", command, sizeof(command))) command[0] = '\0';
    const std::string d = command;
    // A command shorter than the prefix simply compares unequal; position 0 is valid even for an
    // empty string.
    const auto prefix = [&d](const char* p) { return d.compare(0, std::strlen(p), p) == 0; };
    const bool enabled = UseRemote();
    bool started = false;
    if (prefix("getinfo")) {
        // Only the reply.
    } else if (prefix("start:")) {
        int option = 0;
        // With remote control off nothing starts: any page that passes the
        // address check could otherwise type on this machine.
        if (enabled && ReadInts(command + 6, 1, &option)) {
            if (m_Links.settings != nullptr) m_Server.StoreRemoteOption(option);
            static const double kRates[] = {60, 30, 15, 10};
            // The option packs four fields of four bits: 12-15 frame rate, 8-11 pixel mode, 4-7
            // sound, 0-3 ADPCM, where 0 means on. So 0x1110 gives 30 frames, full pixels, one
            // channel and ADPCM; 0 gives 60 frames, no full pixels, two channels and ADPCM.
            const uint32_t rateIndex = (static_cast<uint32_t>(option) >> 12) & 15;
            const uint32_t sound = (static_cast<uint32_t>(option) >> 4) & 15;
            // The capture record is the main thread's: the start block
            // writes these into it before the capture starts.
            tagRemoteCapParam p;
            p.frameRate = rateIndex < 4 ? kRates[rateIndex] : 5;
            p.pixel = ((option >> 8) & 15) != 0 ? 1 : 0;
            p.soundChannels = sound == 0 ? 2 : sound == 1 ? 1 : 0;
            p.adpcm = (option & 15) == 0 ? 1 : 0;
            if (m_Links.remoteCapParam != nullptr) {
                m_Pixel = p.pixel != 0;
                m_Server.SetRemoteSoundFormat(p.soundChannels, p.adpcm != 0);
            }
            m_Server.DropRemoteSound();
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                // Everything remembered about the former control goes, except the exBind switch.
                // The new id replaces the old one, so a page still using the old id gets 409 from
                // here on.
                m_Coder.Reset();
                const uint32_t exBind = m_Latches.exBind;
                m_Mouse = Mouse{};
                m_Latches = Latches{};
                m_Latches.exBind = exBind;
                // A value the frame counter is not expected to have, so the first picture counts
                // as new.
                m_LastSent = 0xFFFFFFFFu;
                m_LastAccess = m_Server.NowMs();
                m_RemoteId = HttpRandomId();
            }
            // A screen of an earlier control is not this one's.
            m_Server.ClearRemoteFrame();
            // Called after the lock is released, since StartBlock takes m_Mutex on the main thread
            // while this thread waits for it.
            StartCapture(p);
            started = true;
        }
    } else {
        if (m_RemoteId.load() == 0 || u != m_RemoteId.load()) {
            *body = "Bad Request";
            return 409;
        }
        // Checked ahead of the setting, so the holder can still end the control after remote
        // control was switched off. EndBlock clears the id, and the reply then carries "0".
        if (prefix("end")) {
            EndCapture();
        } else if (enabled) {
            // Held over the whole command so that two requests cannot mix their changes to the
            // mouse state and the latches. The numbers added to command below are the prefix
            // lengths.
            std::lock_guard<std::mutex> lock(m_Mutex);
            int v[3];
            if (prefix("mousemove:")) {
                if (ReadInts(command + 10, 2, v)) {
                    ToDisplay(&v[0], &v[1]);
                    MouseMove(v[0], v[1]);
                }
            } else if (prefix("mousedown:") || prefix("mouseup:")) {
                const bool down = prefix("mousedown:");
                if (ReadInts(command + (down ? 10 : 8), 3, v)) {
                    ToDisplay(&v[1], &v[2]);
                    // A button event elsewhere moves the pointer first. For a release this also
                    // posts a press that was held back, at its old position, so press, move and
                    // release arrive as a drag.
                    if (v[1] != m_Mouse.x || v[2] != m_Mouse.y) MouseMove(v[1], v[2]);
                    MouseButton(v[0], down);
                }
            } else if (prefix("wheel:") || prefix("hwheel:")) {
                const bool h = prefix("hwheel:");
                if (ReadInts(command + (h ? 7 : 6), 1, v)) {
                    // The page's sign is turned round: "wheel:120" posts -120 as the first
                    // argument of PostScroll, "hwheel:120" posts it as the second.
                    const auto value = static_cast<int16_t>(-v[0]);
                    PostInput([value, h](zem::input::IInputLayer& in) { in.PostScroll(h ? 0 : value, h ? value : 0); });
                }
            } else if (prefix("text:")) {
                char all[4096];
                if (!CDeliveryServer::GetQueryValueAll(query, "D=", all, sizeof(all))) all[0] = '\0';
                // The minimum keeps the pointer inside the buffer if the value came back empty.
                std::string text = all + std::min<size_t>(5, std::strlen(all));
                // Must come before the decoding, which leaves '+' alone: "a+b%2Bc" becomes "a
                // b+c". The other way round, the encoded plus would turn into a blank too.
                std::replace(text.begin(), text.end(), '+', ' ');
                // The input layer types only the valid UTF-8 characters.
                text = Decoded(text);
                if (!text.empty()) {
                    DeclareUserActivity();
                    PostInput([text](zem::input::IInputLayer& in) { in.PostText(text); });
                }
            } else if (prefix("keydown:")) {
                Key(d.substr(8), true);
            } else if (prefix("keyup:")) {
                Key(d.substr(6), false);
            }
        }
    }
    // The id goes to the client that started the control and to the one
    // that already holds it, never to anyone asking.
    const uint64_t id = m_RemoteId.load();
    *body = Json(id != 0 && (started || u == id));
    return 200;
}

bool CRemoteControl::StartBlock(const tagRemoteCapParam* asked)
{
    // Runs on the main thread, the only one to touch the capture record. A restart from CapFrame
    // passes null and keeps the settings of the last start.
    if (asked != nullptr && m_Links.remoteCapParam != nullptr) {
        tagRemoteCapParam& p = *m_Links.remoteCapParam;
        p.frameRate = asked->frameRate;
        p.pixel = asked->pixel;
        p.soundChannels = asked->soundChannels;
        p.adpcm = asked->adpcm;
    }
    const bool started = m_Links.remoteCapStart != nullptr && m_Links.remoteCapStart();
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Capturing = started;
    if (started && m_Links.remoteCapParam != nullptr) {
        // What the capture was really started with; CapFrame restarts it when the main display no
        // longer matches.
        m_CapDisplay = m_Links.remoteCapParam->displayId;
        m_CapWidth = static_cast<int>(m_Links.remoteCapParam->width);
        m_CapHeight = static_cast<int>(m_Links.remoteCapParam->height);
    }
    // Cleared even after a failed start, so that the watchdog keeps running and ends the control
    // once the page falls silent.
    m_Stopped = 0;
    return started;
}

void CRemoteControl::EndBlock()
{
    // The capture is stopped before m_Mutex is taken and before the last frame is cleared, so a
    // picture delivered up to the stop does not stay behind. Runs on the main thread.
    if (m_Links.remoteCapEnd != nullptr) m_Links.remoteCapEnd();
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Capturing = false;
        m_RemoteId = 0;
        m_Stopped = 1;
    }
    m_Server.ClearRemoteFrame();
    m_Server.DropRemoteSound();
}

bool CRemoteControl::StartCapture(const tagRemoteCapParam& asked)
{
    // The old watchdog is joined first, so it cannot take the gap before the new start for
    // idleness. StartWatchdog also relies on this: assigning to a std::thread that is still
    // joinable ends the program.
    StopWatchdog();
    // Shared, because the block may set it after RunOnMain has given up waiting. A start that only
    // took too long shows no message, as answered is then false.
    auto ok = std::make_shared<std::atomic<bool>>(false);
    const bool answered = RunOnMain([this, ok, alive = m_Alive, asked] {
        if (*alive) *ok = StartBlock(&asked);
    });
    // The failure is told after the lock and the waiting thread are free.
    if (answered && !ok->load() && m_Links.postToMain != nullptr && m_Links.messageBox != nullptr) {
        auto box = m_Links.messageBox;
        m_Links.postToMain([box] { box(kRemoteCapStartFailed, 0); });
    }
    // The idle time counts from the reply: a slow start must not end the
    // control before the page could ask for its first picture.
    m_LastAccess = m_Server.NowMs();
    StartWatchdog();
    return ok->load();
}

void CRemoteControl::EndCapture()
{
    RunOnMain([this, alive = m_Alive] {
        if (*alive) EndBlock();
    });
    {
        // Passing through the mutex means the watchdog is not in the middle of its checks when it
        // is woken. A missed wakeup would only cost the rest of its 100 ms wait.
        std::lock_guard<std::mutex> lock(m_WatchMutex);
    }
    m_WatchWake.notify_all();
}

void CRemoteControl::StartWatchdog()
{
    // Each thread gets its own number and leaves as soon as the current one differs, so a later
    // start or stop cannot be mistaken for its own.
    const uint64_t generation = ++m_WatchGeneration;
    std::lock_guard<std::mutex> lock(m_WatchMutex);
    m_Watchdog = std::thread([this, generation] { Watch(generation); });
}

void CRemoteControl::StopWatchdog()
{
    std::thread old;
    {
        std::lock_guard<std::mutex> lock(m_WatchMutex);
        m_WatchGeneration++;
        // The thread is moved out under the lock and joined outside it, since Watch needs the same
        // mutex to wake up and leave. Of two callers at once, only one gets the thread to join.
        old = std::move(m_Watchdog);
    }
    m_WatchWake.notify_all();
    if (old.joinable()) old.join();
}

void CRemoteControl::Watch(uint64_t generation)
{
    std::unique_lock<std::mutex> lock(m_WatchMutex);
    while (m_WatchGeneration.load() == generation) {
        // Wakes every 100 ms or on a notice; either way the state is checked anew, so spurious
        // wakeups do no harm.
        m_WatchWake.wait_for(lock, std::chrono::milliseconds(100));
        if (m_WatchGeneration.load() != generation || m_Stopped.load() != 0) return;
        // The setting switched off ends the control as idleness does. The
        // settings record is the settings dialog's, written on the main
        // thread: the switch is read there, never on this thread.
        if (m_Links.postToMain != nullptr) {
            m_Links.postToMain([this, alive = m_Alive, generation] {
                // The state is checked again here because the block may run much later, when this
                // control has ended or another has begun.
                if (*alive && m_WatchGeneration.load() == generation && m_Stopped.load() == 0 && !UseRemote()) {
                    EndBlock();
                }
            });
        }
        // The stamp before the clock: a picture request may stamp its
        // access at any moment, and a stamp taken after this thread read
        // the clock lies ahead of it. Such a stamp is no idleness; an
        // unsigned difference would make it a huge one.
        const uint64_t last = m_LastAccess.load();
        const uint64_t now = m_Server.NowMs();
        // Idle means that no picture request is being answered and the last one ended at least
        // kIdleStopMs ago. Input commands do not stamp m_LastAccess, so only picture requests keep
        // a control alive.
        if (m_Serving.load() == 0 && now >= last && now - last >= static_cast<uint64_t>(kIdleStopMs)) {
            lock.unlock();
            // Posted, not awaited: a stop joining this thread may wait on
            // the main thread.
            if (m_Links.postToMain != nullptr) {
                m_Links.postToMain([this, alive = m_Alive] {
                    if (*alive) EndBlock();
                });
            }
            return;
        }
    }
}

void CRemoteControl::Shutdown()
{
    // First, so that no watchdog posts a stop of its own while the state below is taken down.
    StopWatchdog();
    bool capturing;
    {
        // Taken, so that a second shutdown (the server's destructor after
        // its stop) ends no capture twice.
        std::lock_guard<std::mutex> lock(m_Mutex);
        capturing = m_Capturing;
        m_Capturing = false;
    }
    // An id without a running capture, as after a failed start, also needs the end. On a second
    // call both are cleared and the block is skipped.
    if (m_RemoteId.load() != 0 || capturing) {
        m_RemoteId = 0;
        m_Stopped = 1;
        // The capture's stop goes to the main thread without this object.
        if (m_Links.postToMain != nullptr && m_Links.remoteCapEnd != nullptr) m_Links.postToMain(m_Links.remoteCapEnd);
    }
    m_Server.ClearRemoteFrame();
    m_Server.DropRemoteSound();
}

int CRemoteControl::CheckHolder(const char* query) const
{
    uint64_t u = 0;
    // Holding the control is checked before the setting: a wrong or old id gets 409, and the
    // rightful holder gets 404 once the setting is off. 0 means go on.
    if (!ReadId(query, "U=", &u) || m_RemoteId.load() == 0 || u != m_RemoteId.load()) return 409;
    if (!UseRemote()) return 404;
    return 0;
}

// Answers a picture request: restart the capture if the display changed, wait a while if there is
// no newer frame, then send the full picture, the changed part, or a refinement of what was sent
// before.
int CRemoteControl::CapFrame(const char* query, std::vector<uint8_t>* body)
{
    uint32_t full = 0;
    if (!ReadU32(query, "D=", &full)) full = 0;
    if (const int refused = CheckHolder(query); refused != 0) return refused;
    // A request being answered is no idleness: a slow one (a restart
    // waiting on a busy main thread) must not let the watchdog end the
    // control under the page that is waiting for it.
    struct Serving {
        CRemoteControl& self;
        explicit Serving(CRemoteControl& s) : self(s) { self.m_Serving++; }
        ~Serving()
        {
            // Stamped before the count drops, so that idleness is measured from the end of the
            // answer and not from its start.
            self.m_LastAccess = self.m_Server.NowMs();
            self.m_Serving--;
        }
    } serving(*this);
    int width;
    int height;
    const uint32_t display = static_cast<uint32_t>(ExpectedSize(&width, &height));
    bool restart;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Only a running capture is restarted. The lock ends with this block, as StartBlock takes
        // the same mutex on the main thread.
        restart = m_Capturing && (width != m_CapWidth || height != m_CapHeight || display != m_CapDisplay);
    }
    if (restart) {
        RunOnMain([this, alive = m_Alive] {
            if (*alive) StartBlock();
        });
    }
    m_LastAccess = m_Server.NowMs();
    uint32_t frameW = 0;
    uint32_t frameH = 0;
    uint32_t counter = 0;
    // The shared pointer keeps these pixels alive while the capture may already be delivering
    // newer ones.
    std::shared_ptr<const std::vector<uint32_t>> frame = m_Server.GetRemoteFrame(&frameW, &frameH, &counter);
    if (frame == nullptr) return 404;
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Coder.UseSize(static_cast<int>(frameW), static_cast<int>(frameH));
    bool fresh = counter != m_LastSent;
    if (!fresh && full == 0) {
        // Released for the wait, as Command needs this mutex for every mouse and key event. The
        // frame is then fetched again, and may be gone if the control ended meanwhile.
        lock.unlock();
        m_Server.WaitRemoteFrame(0);  // a frame already taken must not end the wait
        m_Server.WaitRemoteFrame(kFrameWaitMs);
        frame = m_Server.GetRemoteFrame(&frameW, &frameH, &counter);
        lock.lock();
        if (frame == nullptr) return 404;
        fresh = counter != m_LastSent;
        // No new picture, but cells still pending: the screen was quiet for the whole wait, so
        // kind stays Refine and those cells are sent again. With neither, there is nothing to
        // send.
        if (!fresh && !m_Coder.Pending()) return 404;
        if (fresh) m_Coder.UseSize(static_cast<int>(frameW), static_cast<int>(frameH));
    }
    m_LastSent = counter;
    CRemoteCapCoder::Kind kind = CRemoteCapCoder::Kind::Refine;
    if (full != 0 || fresh) {
        if (m_Coder.Compare(frame->data(), full != 0)) {
            m_LastChange = m_Server.NowMs();
            kind = full != 0 ? CRemoteCapCoder::Kind::Full : CRemoteCapCoder::Kind::Changed;
        } else {
            // The X capture delivers a picture every interval, changed or
            // not: an unchanged one counts as stillness, and once the screen
            // held still for the wait the pending cells are refined.
            if (!m_Coder.Pending()) return 404;
            const uint64_t still = m_Server.NowMs() - m_LastChange;
            if (still < static_cast<uint64_t>(kFrameWaitMs)) {
                // Sleeps only for what is left of the wait, with input free to go on. Another
                // request may take the pending cells meanwhile; MakeReply then finds none and the
                // answer is 404.
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<uint64_t>(kFrameWaitMs) - still));
                lock.lock();
            }
        }
    }
    return m_Coder.MakeReply(kind, body) ? 200 : 404;
}

int64_t CDeliveryServer::RouteRemote(tagHttpRequest* request, const std::string& path)
{
    // -1 tells the caller that the path is not one of these two.
    if (path != "/remote" && path != "/remotecap.bin") return -1;
    // A missing query counts as an empty one. It has no U, which "/remote" answers with 404 and
    // "/remotecap.bin" with 409.
    const char* query = request->m_Query != nullptr ? request->m_Query : "";
    int status;
    if (path == "/remote") {
        std::string text;
        status = m_Remote->Command(query, &text);
        if (status == 200) return ReplyJson(request, text);
        request->m_Status = status;
        request->m_StatusText = status == 409 ? "Bad Request" : "Not Found";
        if (status == 409) return SetHttpReplyBody(request, text.data(), text.size());
        return 0;
    }
    std::vector<uint8_t> bytes;
    status = m_Remote->CapFrame(query, &bytes);
    if (status != 200) {
        request->m_Status = status;
        request->m_StatusText = status == 409 ? "Bad Request" : "Not Found";
        // 11 is the length of the text without its terminating zero. A 404 is sent without a body.
        if (status == 409) return SetHttpReplyBody(request, "Bad Request", 11);
        return 0;
    }
    request->m_Status = 200;
    request->m_StatusText = "OK";
    *request->m_ModifiedTime = std::time(nullptr);
    *request->m_ExpiresTime = -1;
    return SetHttpReplyBody(request, bytes.data(), bytes.size());
}

}  // namespace screnvo
