// The chunk tree of a RIFF AVI file: building, searching, laying out,
// parsing from a file and the standard header tree of a new ZEM file.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "AviFile.h"
#include "AviFileDetail.h"
#include "RiffSource.h"

using namespace zemriff::detail;

namespace zemriff {

// The same rate bands as the FFT frame of the sound processors, which the
// sound encoder works on.
int32_t AdpcmBlockSamples(int32_t sampleRate)
{
    // Each bound doubles the block, from 128 samples up to 2000 Hz to 16384 above 128000 Hz. At
    // 44100 the first bound not below the rate is the sixth, 64000, so power has risen from 7 to
    // 12 and the result is 4096.
    static const int32_t kBounds[] = {2000, 4000, 8000, 16000, 32000, 64000, 128000};
    int32_t power = 7;
    for (int32_t bound : kBounds) {
        if (sampleRate <= bound) return 1 << power;
        ++power;
    }
    return 1 << 14;
}

}  // namespace zemriff

namespace {

// Loaded chunk data is allocated with at least this many bytes (zero-filled
// beyond the chunk) so that fixed-offset header fields of a short chunk read
// as zero instead of past the allocation.
constexpr uint32_t kMinDataAlloc = 64;
// Bounds the recursion of ParseItems: the children of the RIFF list are read at depth 1, and a
// list met at depth 32 ends the parse.
constexpr int32_t kMaxDepth = 32;
// Counted over the whole parse, not per list, so a file full of tiny chunks cannot grow the tree
// without end.
constexpr int64_t kMaxParsedItems = 16 * 1024 * 1024;

// The caller keeps the real length in the item's size; a size of 0 still yields a 64-byte block.
// The memory is released with free.
uint8_t* AllocData(uint32_t size)
{
    size_t n = size < kMinDataAlloc ? kMinDataAlloc : size;
    return static_cast<uint8_t*>(std::calloc(n, 1));
}

// A file handle read at positions (ParseFile's source).
class HandleSource : public zemriff::IByteSource {
public:
    // The handle is borrowed and stays open afterwards. A null handle leaves the size at 0 and
    // makes ReadAt fail.
    explicit HandleSource(HANDLE h) : m_File(h)
    {
        if (h) GetFileSizeEx(h, &m_Size);
    }
    int64_t Size() override { return m_Size; }
    // All or nothing: a short ReadFile is continued until n bytes have arrived, and reaching the
    // end of the file first returns false with the buffer partly filled.
    bool ReadAt(int64_t pos, void* buf, uint32_t n) override
    {
        if (!m_File || pos < 0 || !SetFilePointerEx(m_File, pos, nullptr, 0)) return false;
        auto* p = static_cast<uint8_t*>(buf);
        while (n > 0) {
            uint32_t done = 0;
            if (!ReadFile(m_File, p, n, &done) || done == 0) return false;
            p += done;
            n -= done;
        }
        return true;
    }

private:
    HANDLE m_File;
    int64_t m_Size = 0;
};

// State shared by all levels of one parse: pos is the absolute offset of the next unread byte, and
// items and moviLists count across the whole tree.
struct ParseCtx {
    zemriff::IByteSource& src;
    bool pastMovi;
    int64_t fileSize;
    int64_t pos;
    int64_t items;
    int64_t moviLists;
    bool badHeader;
};

bool ReadNext(ParseCtx& c, void* buf, uint32_t n)
{
    if (!c.src.ReadAt(c.pos, buf, n)) return false;
    c.pos += n;
    return true;
}

void Skip(ParseCtx& c, int64_t n)
{
    if (n > 0) c.pos += n;
}

// Only these chunks keep their bytes in memory. Others, such as frames and sound, become items
// with an id and a size but null data.
bool LoadsData(const char* id)
{
    static const char* const kLoaded[] = {"avih", "strh", "strf", "indx", "dmlh", "ix00", "ix01", "idx1"};
    for (const char* k : kLoaded)
        if (Is(id, k)) return true;
    return false;
}

// Reads children until the list's size is used up. Returning -1 ends the parse at all levels,
// while what was attached so far stays in the tree.
int32_t ParseItems(ParseCtx& c, tagAviItem* list, int32_t depth)
{
    int64_t remaining = static_cast<int64_t>(list->size) - 4;
    // The parent counts a movi list before descending into it, hence the 1 taken off here. Without
    // pastMovi, the test below therefore skips the contents of movi at once, and then whatever
    // follows it in each enclosing list.
    const int64_t moviBefore = c.moviLists - (Is(list->listType, "movi") ? 1 : 0);
    while (remaining > 0) {
        if (!c.pastMovi && c.moviLists > moviBefore) {
            Skip(c, (remaining + 1) & ~int64_t(1));
            return 0;
        }
        if (++c.items > kMaxParsedItems) return -1;
        char id[4];
        uint8_t word[4];
        if (!ReadNext(c, id, 4) || !ReadNext(c, word, 4)) return -1;
        const uint32_t size = Get32(word);
        if (Is(id, "LIST")) {
            char type[4];
            if (!ReadNext(c, type, 4)) return -1;
            // A list ends with its parent at the latest: one that claims more
            // would take its parent's siblings for its own children.
            const int64_t room = std::max<int64_t>(remaining - 8, 4);
            // With 100 bytes left in the parent and a claimed size of 500, room is 92 and the list
            // is cut to 92, which with its 8 header bytes fills the parent exactly.
            const uint32_t listSize = static_cast<int64_t>(size) > room ? static_cast<uint32_t>(room) : size;
            tagAviItem* item = CAviFile::MakeList("LIST", type, listSize);
            if (!item) return -1;
            // Attached before its children are read, so a branch that breaks off halfway is still
            // part of the tree.
            CAviFile::AddItem(list, item);
            if (Is(type, "movi")) ++c.moviLists;
            if (depth >= kMaxDepth) return -1;
            if (ParseItems(c, item, depth + 1) < 0) return -1;
            if (static_cast<int64_t>(listSize) + 8 >= remaining) return 0;
            remaining -= static_cast<int64_t>(listSize) + 8;
            continue;
        }
        // AviInfoFromTree copies exactly 56 bytes of these two headers. badHeader lets the caller
        // of ParseRiff tell this case from a parse that stopped for another reason.
        if ((Is(id, "avih") || Is(id, "strh")) && size != 56) {
            c.badHeader = true;
            return -1;
        }
        tagAviItem* item = CAviFile::MakeChunk(id, size, 0);
        if (!item) return -1;
        CAviFile::AddItem(list, item);
        // Chunks are padded to an even length in the file, but the size field does not count the
        // pad byte: a chunk of size 5 takes 6 bytes after its header.
        const int64_t padded = static_cast<int64_t>(size) + (size & 1);
        if (LoadsData(id)) {
            // Never allocate more than the file can hold.
            if (static_cast<int64_t>(size) > c.fileSize - c.pos) return -1;
            item->data = AllocData(size);
            if (!item->data) return -1;
            if (size > 0 && !ReadNext(c, item->data, size)) return -1;
            Skip(c, size & 1);
        } else {
            Skip(c, padded);
        }
        if (padded + 8 >= remaining) return 0;
        remaining -= padded + 8;
    }
    return 0;
}

// Deep copy that shares no memory with the source. When memory runs out below the top item, the
// copy comes back with null data or fewer children; null is returned only if the item itself
// cannot be allocated.
tagAviItem* CopyTree(const tagAviItem* src)
{
    tagAviItem* dst = static_cast<tagAviItem*>(std::calloc(1, sizeof(tagAviItem)));
    if (!dst) return nullptr;
    std::memcpy(dst->chunkId, src->chunkId, 4);
    std::memcpy(dst->listType, src->listType, 4);
    dst->size = src->size;
    dst->filePos = src->filePos;
    if (src->data) {
        dst->data = AllocData(src->size);
        if (dst->data) std::memcpy(dst->data, src->data, src->size);
    }
    if (src->childNum > 0) {
        dst->child = static_cast<tagAviItem**>(std::calloc(static_cast<size_t>(src->childAlloc), sizeof(tagAviItem*)));
        dst->childAlloc = dst->child ? src->childAlloc : 0;
        for (int32_t i = 0; dst->child && i < src->childNum; ++i) {
            tagAviItem* c = CopyTree(src->child[i]);
            if (!c) break;
            dst->child[dst->childNum++] = c;
        }
    }
    return dst;
}

// Walks depth first, parents before children. The counter is passed by reference, so matches are
// counted over the whole tree. RIFF and LIST items match by their list type, other items by their
// chunk id.
tagAviItem* SearchCounter(tagAviItem* item, const char* id, int32_t& counter)
{
    if (!item) return nullptr;
    const bool isList = Is(item->chunkId, "LIST") || Is(item->chunkId, "RIFF");
    if (isList ? Is(item->listType, id) : Is(item->chunkId, id)) {
        if (--counter == 0) return item;
    }
    for (int32_t i = 0; i < item->childNum; ++i) {
        tagAviItem* found = SearchCounter(item->child[i], id, counter);
        if (found) return found;
    }
    return nullptr;
}

void PrintLevel(const tagAviItem* item, int level)
{
    std::printf("%*s", level * 2, "");
    const char* c = item->chunkId;
    if (item->childNum > 0 || Is(c, "LIST") || Is(c, "RIFF")) {
        const char* t = item->listType;
        // The ids are four bytes without a terminating zero, so they are printed character by
        // character.
        std::printf("%lld %c%c%c%c %c%c%c%c %d\n", static_cast<long long>(item->filePos), c[0], c[1], c[2], c[3], t[0],
                    t[1], t[2], t[3], static_cast<int>(item->size));
        for (int32_t i = 0; i < item->childNum; ++i) PrintLevel(item->child[i], level + 1);
    } else {
        std::printf("%lld %c%c%c%c %d\n", static_cast<long long>(item->filePos), c[0], c[1], c[2], c[3],
                    static_cast<int>(item->size));
    }
}

}  // namespace

// The size of a list includes its four type bytes, which is why an empty list is made with size 4.
tagAviItem* CAviFile::MakeList(const char* chunkId, const char* listType, uint32_t size)
{
    auto* item = static_cast<tagAviItem*>(std::calloc(1, sizeof(tagAviItem)));
    if (!item) return nullptr;
    std::memcpy(item->chunkId, chunkId, 4);
    std::memcpy(item->listType, listType, 4);
    item->size = size;
    return item;
}

// With allocate 0 the size is recorded but data stays null; ParseItems attaches the bytes itself
// for the chunks it loads.
tagAviItem* CAviFile::MakeChunk(const char* chunkId, uint32_t size, int32_t allocate)
{
    auto* item = static_cast<tagAviItem*>(std::calloc(1, sizeof(tagAviItem)));
    if (!item) return nullptr;
    std::memcpy(item->chunkId, chunkId, 4);
    item->size = size;
    if (allocate) {
        item->data = AllocData(size);
        if (!item->data) {
            std::free(item);
            return nullptr;
        }
    }
    return item;
}

// The parent takes ownership of the child. If the array cannot grow, the child is freed, and no
// result reports it.
void CAviFile::AddItem(tagAviItem* parent, tagAviItem* child)
{
    if (!parent || !child) return;
    if (parent->childNum == parent->childAlloc) {
        // Exact slots up to 100 children, then steps of 1000, so that a long
        // movi list grows cheaply.
        int32_t n = parent->childNum;
        // The 101st child takes the array from 100 to 1000 slots, the 1001st to 2000.
        int32_t alloc = n < 100 ? n + 1 : (n == 100 ? 1000 : parent->childAlloc + 1000);
        auto* grown = static_cast<tagAviItem**>(std::realloc(parent->child, sizeof(tagAviItem*) * alloc));
        if (!grown) {
            DelItem(child);
            return;
        }
        parent->child = grown;
        parent->childAlloc = alloc;
    }
    parent->child[parent->childNum++] = child;
}

// Frees the whole branch but does not unhook it from its parent, so it is meant for a root or an
// item not yet attached.
void CAviFile::DelItem(tagAviItem* item)
{
    if (!item) return;
    for (int32_t i = 0; i < item->childNum; ++i) DelItem(item->child[i]);
    std::free(item->child);
    std::free(item->data);
    std::free(item);
}

// The mutex keeps SetItems and CloseReader from freeing the tree during the copy. The caller owns
// the result and releases it with DelItem.
tagAviItem* CAviFile::CopyItems()
{
    WaitForSingleObject(m_Mutex, INFINITE);
    tagAviItem* copy = m_ItemRoot ? CopyTree(m_ItemRoot) : nullptr;
    ReleaseMutex(m_Mutex);
    return copy;
}

// n counts from zero: for n = 1 the counter starts at 2, the first match lowers it to 1 and the
// second to 0, which is the one returned.
tagAviItem* CAviFile::SearchItem(tagAviItem* root, const char* id, int32_t n)
{
    if (n < 0) return nullptr;
    int32_t counter = n + 1;
    return SearchCounter(root, id, counter);
}

tagAviItem* CAviFile::SearchItem(const char* id, int32_t n) { return SearchItem(m_ItemRoot, id, n); }

// Sets the header offset of each item and works out list sizes from the bottom up. A list at 12
// has its first child at 24, after id, size and type; an avih of 56 bytes there takes 64, so the
// next child starts at 88. Sizes cover just the items in the tree, whatever the file claimed.
void CAviFile::SetListLenAndPos(tagAviItem* item, int64_t position)
{
    if (!item) return;
    item->filePos = position;
    if (item->childNum == 0) {
        item->size = 4;
        return;
    }
    int64_t pos = position + 12;
    int64_t total = 0;
    for (int32_t i = 0; i < item->childNum; ++i) {
        tagAviItem* c = item->child[i];
        int64_t advance;
        // A list without children takes the other branch and keeps its recorded size. A movi list
        // whose contents were skipped thus still occupies its full length.
        if (c->childNum > 0) {
            SetListLenAndPos(c, pos);
            advance = static_cast<int64_t>(c->size) + 8;
        } else {
            c->filePos = pos;
            advance = static_cast<int64_t>(c->size) + (c->size & 1) + 8;
        }
        pos += advance;
        total += advance;
    }
    item->size = static_cast<uint32_t>(total + 4);
}

tagAviItem* CAviFile::ParseFile(HANDLE file, int32_t parsePastMovi)
{
    HandleSource src(file);
    return zemriff::ParseRiff(src, parsePastMovi != 0, nullptr);
}

// Data that does not start with RIFF gives a root without children; a RIFF file of another type
// gives null. Otherwise the tree holds the RIFF list at offset 0. badHeader is written in that
// last case only.
tagAviItem* zemriff::ParseRiff(IByteSource& src, bool pastMovi, bool* badHeader)
{
    tagAviItem* root = CAviFile::MakeList("LIST", "ROOT", 4);
    if (!root) return nullptr;
    const int64_t fileSize = src.Size();
    char id[4];
    if (!src.ReadAt(0, id, 4) || !Is(id, "RIFF")) {
        CAviFile::SetListLenAndPos(root, -12);
        return root;
    }
    uint8_t head[8];
    if (!src.ReadAt(4, head, 8) || !Is(reinterpret_cast<char*>(head + 4), "AVI ")) {
        CAviFile::DelItem(root);
        return nullptr;
    }
    tagAviItem* riff = CAviFile::MakeList("RIFF", "AVI ", Get32(head));
    if (!riff) {
        CAviFile::DelItem(root);
        return nullptr;
    }
    ParseCtx c{src, pastMovi, fileSize, 12, 0, 0, false};
    // The result is not looked at: a truncated file yields the items read up to the break, and
    // callers must check for the ones they need.
    ParseItems(c, riff, 1);
    if (badHeader) *badHeader = c.badHeader;
    CAviFile::AddItem(root, riff);
    // ROOT does not exist in the file. Placing it at -12 puts its first child, the RIFF list, at
    // offset 0.
    CAviFile::SetListLenAndPos(root, -12);
    return root;
}

int32_t CAviFile::IsSameFCC(const void* a, const void* b) { return std::memcmp(a, b, 4) == 0 ? 1 : 0; }

int32_t CAviFile::IsSameGUID(const void* a, const void* b) { return std::memcmp(a, b, 16) == 0 ? 1 : 0; }

void CAviFile::PrintItems(tagAviItem* root)
{
    if (root) PrintLevel(root, 0);
    std::fflush(stdout);
}

// Works in a fixed order: build the tree, copy the template, lay it out, then fill in the fields.
// m_StreamNum and m_VideoStrNo must be set beforehand. The caller owns the returned tree.
tagAviItem* CAviFile::MakeStdHeaderItem(tagAviItem* tmpl, int32_t extensibleAudio)
{
    const bool two = m_StreamNum == 2;
    tagAviItem* root = MakeList("LIST", "ROOT", 4);
    tagAviItem* riff = MakeList("RIFF", "AVI ", 4);
    tagAviItem* hdrl = MakeList("LIST", "hdrl", 4);
    AddItem(root, riff);
    AddItem(riff, hdrl);
    AddItem(hdrl, MakeChunk("avih", 56, 1));
    for (int32_t s = 0; s < (two ? 2 : 1); ++s) {
        tagAviItem* strl = MakeList("LIST", "strl", 4);
        AddItem(strl, MakeChunk("strh", 56, 1));
        uint32_t strfSize = s == 1 ? (extensibleAudio ? 40u : 18u) : 40u;
        AddItem(strl, MakeChunk("strf", strfSize, 1));
        AddItem(strl, MakeChunk("indx", zemriff::kIndexChunkSize, 1));
        AddItem(hdrl, strl);
    }
    tagAviItem* odml = MakeList("LIST", "odml", 4);
    AddItem(odml, MakeChunk("dmlh", 248, 1));
    AddItem(hdrl, odml);
    tagAviItem* movi = MakeList("LIST", "movi", 4);
    AddItem(movi, MakeChunk("ix00", zemriff::kIndexChunkSize, 1));
    if (two) AddItem(movi, MakeChunk("ix01", zemriff::kIndexChunkSize, 1));
    AddItem(riff, movi);

    if (tmpl) {
        auto copy = [&](const char* id, int32_t n) {
            tagAviItem* from = SearchItem(tmpl, id, n);
            tagAviItem* to = SearchItem(root, id, n);
            if (!from || !to || !from->data) return;
            // A larger template chunk replaces the buffer and size, as when a 40-byte format meets
            // an 18-byte one. A smaller one leaves the rest of the target zero and its size
            // unchanged.
            if (from->size > to->size) {
                uint8_t* grown = AllocData(from->size);
                if (!grown) return;
                std::free(to->data);
                to->data = grown;
                to->size = from->size;
            }
            std::memcpy(to->data, from->data, from->size);
        };
        copy("avih", 0);
        copy("strh", 0);
        copy("strf", 0);
        if (two) {
            copy("strh", 1);
            copy("strf", 1);
        }
        copy("dmlh", 0);
    }
    // Comes after the copy, which can change chunk sizes, and before the index setup, which stores
    // the positions found here.
    SetListLenAndPos(root, -12);

    // Looked up after the template copy, since that may have replaced the data buffers.
    uint8_t* avih = SearchItem(root, "avih", 0)->data;
    Put32(avih + kAvihStreams, static_cast<uint32_t>(m_StreamNum));
    Put32(avih + kAvihSuggested, 0);
    Put32(avih + 8, 0);
    Put32(avih + kAvihFlags, 0x810);
    Put32(avih + kAvihTotalFrames, 0);
    Put32(avih + kAvihInitialFrames, 0);
    // Points into the returned tree and is valid only as long as that tree lives.
    m_DmlHeader = SearchItem(root, "dmlh", 0)->data;
    Put32(m_DmlHeader, 0);
    for (int32_t s = 0; s < (two ? 2 : 1); ++s) {
        Put32(SearchItem(root, "strh", s)->data + kStrhLength, 0);
        uint8_t* indx = SearchItem(root, "indx", s)->data;
        tagAviItem* ix = SearchItem(root, s == 0 ? "ix00" : "ix01", 0);
        // With video in stream 0 and sound in stream 1 the ids are 00db and 01wb.
        char cid[4] = {'0', s == 0 ? '0' : '1', s == m_VideoStrNo ? 'd' : 'w', 'b'};
        std::memset(indx, 0, zemriff::kIndexChunkSize);
        Put16(indx, 4);
        Put32(indx + 4, 1);
        std::memcpy(indx + 8, cid, 4);
        // The first super index entry, at byte 24, points at the standard index in movi; its size
        // includes that chunk's 8-byte header.
        Put64(indx + 24, static_cast<uint64_t>(ix->filePos));
        Put32(indx + 32, zemriff::kIndexChunkSize + 8);
        Put32(indx + 36, 0);
        std::memset(ix->data, 0, zemriff::kIndexChunkSize);
        Put16(ix->data, 2);
        ix->data[3] = 1;
        std::memcpy(ix->data + 8, cid, 4);
        // The base offset to which the entries of the standard index are relative, here the
        // position of the ix chunk itself.
        Put64(ix->data + 12, static_cast<uint64_t>(ix->filePos));
    }
    return root;
}

// ---------------------------------------------------------------------------
// FourCC predicates

int32_t CAviFile::IsZEM(uint32_t fcc)
{
    // The low three bytes hold the letters and the top byte the digit, so ZEM0 to ZEM8 are
    // accepted.
    return (fcc & 0x00ffffffu) == (FCC("ZEM0") & 0x00ffffffu) && (fcc >> 24) >= '0' && (fcc >> 24) <= '8';
}

int32_t CAviFile::IsZEMRGB(uint32_t fcc) { return fcc == FCC("ZEM0") || fcc == FCC("ZEM4"); }

int32_t CAviFile::IsZEMDCT(uint32_t fcc)
{
    return fcc == FCC("ZEM2") || fcc == FCC("ZEM3") || fcc == FCC("ZEM6") || fcc == FCC("ZEM7");
}

int32_t CAviFile::IsZEMDDCT(uint32_t fcc) { return fcc == FCC("ZEM3") || fcc == FCC("ZEM7"); }

// Anything but ZEM3, ZEM6 and ZEM7 gives 2, even a code that is not DCT at all; IsZEMDCT tells
// those apart.
int32_t CAviFile::GetZEMDCTCompType(uint32_t fcc)
{
    if (fcc == FCC("ZEM7")) return 7;
    if (fcc == FCC("ZEM6")) return 6;
    if (fcc == FCC("ZEM3")) return 3;
    return 2;
}

uint32_t CAviFile::ZEMCodecFourCC(int32_t codec)
{
    // The codec number is not always the digit in the name: 0 is ZEM1, 1 is ZEM0, 4 is ZEM5 and 5
    // is ZEM4.
    static const char* const kTable[] = {"ZEM1", "ZEM0", "ZEM2", "ZEM3", "ZEM5", "ZEM4", "ZEM6", "ZEM7", "ZEM8"};
    if (codec < 0 || codec > 8) return 0;
    return FCC(kTable[codec]);
}
