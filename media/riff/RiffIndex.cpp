// Index arithmetic shared by CAviFile and the player's reader: the super
// index pieces, the standard index lookup, the idx1 map and its offset base.

#include <algorithm>
#include <cstring>

#include "AviFile.h"
#include "AviFileDetail.h"
#include "RiffSource.h"

using namespace zemriff::detail;

namespace zemriff {

namespace {

// Turns an entry number of one stream into a file position and a size word, from either kind of
// AVI index. SuperIndexPieces lists the standard index chunks to fetch; StdIndexTable takes their
// bytes in order through Add and then answers Lookup. Idx1Table instead filters the one idx1 chunk
// by stream, and its Lookup needs the base that Idx1Base derives.
constexpr int32_t kMaxZemSide = 16384;
constexpr int64_t kMaxZemPixels = int64_t(1) << 27;
// A standard-index chunk holds at most this many bytes (the writer makes
// 32800); larger claims are refused rather than allocated.
constexpr uint32_t kMaxStdIndexLen = 64u * 1024 * 1024;

}  // namespace

bool ZemFrameSizeAccepted(int64_t width, int64_t height, uint32_t strfSize)
{
    // The side limits alone would allow 2^28 pixels, so the area is checked too: 16384 x 8192 is
    // exactly 2^27 and passes, 16384 x 16384 does not.
    return strfSize >= 40 && width > 0 && height > 0 && width <= kMaxZemSide && height <= kMaxZemSide &&
           width * height <= kMaxZemPixels;
}

bool SuperIndexPieces(const uint8_t* indx, uint32_t indxSize, std::vector<IndexPiece>* pieces)
{
    pieces->clear();
    // An absent or too short chunk counts as valid with no pieces.
    if (!indx || indxSize < kIndexHeader) return true;
    const uint32_t capacity = (indxSize - kIndexHeader) / 16;
    const uint32_t used = std::min(Get32(indx + 4), capacity);
    bool valid = true;
    for (uint32_t k = 0; k < used; ++k) {
        const uint8_t* e = indx + kIndexHeader + 16 * static_cast<size_t>(k);
        IndexPiece p{Get64(e), Get32(e + 8)};
        if (p.len < 8 + kIndexHeader || p.len > kMaxStdIndexLen || p.pos > static_cast<uint64_t>(INT64_MAX)) {
            valid = false;
            p.len = 0;
        }
        pieces->push_back(p);
    }
    return valid;
}

void StdIndexTable::Clear()
{
    m_Chunks.clear();
    m_First.clear();
    m_Total = 0;
}

void StdIndexTable::Add(std::unique_ptr<uint8_t[]> chunk, uint32_t len)
{
    Chunk c{std::move(chunk), 0, 0};
    if (!c.buf || len < 8 + kIndexHeader) {
        // The empty chunk is still appended below, so m_First and m_Chunks stay parallel.
        c.buf.reset();
    } else {
        const uint8_t* d = c.buf.get() + 8;
        c.entries = std::min(Get32(d + 4), (len - 8 - kIndexHeader) / 8);
        c.base = Get64(d + 12);
    }
    m_First.push_back(m_Total);
    m_Total += c.entries;
    m_Chunks.push_back(std::move(c));
}

bool StdIndexTable::Lookup(int64_t index, int64_t* position, uint32_t* sizeWord) const
{
    if (index < 0 || index >= m_Total || m_First.empty()) return false;
    // The last chunk starting at or before index. With 3, 0 and 2 entries m_First is {0, 3, 3}:
    // index 2 gives chunk 0, index 3 gives chunk 2.
    size_t k = static_cast<size_t>(std::upper_bound(m_First.begin(), m_First.end(), index) - m_First.begin()) - 1;
    // Skip empty chunks that share the same first entry.
    while (k < m_First.size() && index - m_First[k] >= m_Chunks[k].entries) ++k;
    if (k >= m_First.size()) return false;
    const Chunk& c = m_Chunks[k];
    const uint8_t* e = c.buf.get() + 8 + kIndexHeader + 8 * static_cast<size_t>(index - m_First[k]);
    *position = static_cast<int64_t>(c.base + Get32(e));
    *sizeWord = Get32(e + 4);
    return true;
}

void Idx1Table::Build(const tagAviItem* idx1, int32_t stream)
{
    m_Map.clear();
    // Only the pointer is kept, so the item's data must outlive the lookups.
    m_Data = idx1 ? idx1->data : nullptr;
    m_Stream = stream;
    if (!m_Data) return;
    const uint32_t entries = idx1->size / 16;
    const char second = stream == 0 ? '0' : '1';
    for (uint32_t n = 0; n < entries; ++n) {
        const uint8_t* e = m_Data + 16 * static_cast<size_t>(n);
        if (e[0] == '0' && e[1] == second) m_Map.push_back(n);
    }
}

bool Idx1Table::Lookup(int64_t index, int64_t base, int64_t* position, uint32_t* sizeWord) const
{
    if (index < 0 || index >= Entries()) return false;
    const uint8_t* e = m_Data + 16 * static_cast<size_t>(m_Map[static_cast<size_t>(index)]);
    *position = base + static_cast<int64_t>(Get32(e + 8));
    uint32_t len = Get32(e + 12);
    // idx1 flags key frames, while the size word flags the others, hence the inversion.
    if (m_Stream == 0 && !(Get32(e + 4) & 0x10)) len |= 0x80000000u;
    *sizeWord = len;
    return true;
}

int64_t Idx1Base(const tagAviItem* idx1, int64_t moviPos)
{
    const uint32_t entries = idx1 && idx1->data ? idx1->size / 16 : 0;
    // Only the first entry decides, whichever its stream. With moviPos 2048, a first offset of
    // 2060 gives base 8; an offset of 4 gives 2064, so its data lies at 2068.
    const bool absolute = entries == 0 || moviPos < 0 || moviPos < static_cast<int64_t>(Get32(idx1->data + 8));
    return absolute ? 8 : moviPos + 16;
}

}  // namespace zemriff
