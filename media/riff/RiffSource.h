#pragma once
// The RIFF walk and the index arithmetic of a movie, over any source of
// bytes. CAviFile reads through a file handle; the player's reader reads
// every byte through its file layer (a peer's file is a remote request per
// read). Both build their chunk tree and find their chunks with these, so a
// file opens and plays alike through either.

#include <cstdint>
#include <memory>
#include <vector>

struct tagAviItem;
struct tagAviInfo;

namespace zemriff {

// Positioned reads of one movie file. Implementations serialize their own
// reads when several threads share one source.
class IByteSource {
public:
    virtual ~IByteSource() = default;
    // Bytes in the file; a read at or beyond it fails.
    virtual int64_t Size() = 0;
    // true when all n bytes at pos were read into buf.
    virtual bool ReadAt(int64_t pos, void* buf, uint32_t n) = 0;
};

// The chunk tree of a RIFF AVI source, as CAviFile::ParseFile describes:
// an empty root without "RIFF" at 0, NULL when the form type is not "AVI ",
// and without pastMovi the walk stops at the first movi list. badHeader
// (when given) tells whether an "avih" or "strh" was not 56 bytes long: the
// walk ends there, leaving the tree before it.
tagAviItem* ParseRiff(IByteSource& src, bool pastMovi, bool* badHeader);
// The header record of a parsed tree, as CAviFile::GetAviInfo returns it;
// NULL unless it has "avih", 1 or 2 streams and their headers.
tagAviInfo* AviInfoFromTree(tagAviItem* tree);

// The size rule for a ZEM picture: buffers are sized from these fields, so
// both readers refuse the same absurd sizes. width and height as stored.
bool ZemFrameSizeAccepted(int64_t width, int64_t height, uint32_t strfSize);

// One piece of a super index: a standard index chunk's position and length.
struct IndexPiece {
    uint64_t pos;
    uint32_t len;
};
// The pieces an "indx" chunk lists (nEntriesInUse capped by what the chunk
// holds). false when a piece cannot be a standard index chunk (too short,
// absurdly long or beyond the 63-bit file range); such a piece is listed
// with length 0, so the numbering of the later ones holds.
bool SuperIndexPieces(const uint8_t* indx, uint32_t indxSize, std::vector<IndexPiece>* pieces);

// The standard index chunks of one stream ("ix00"/"ix01", each with its
// 8-byte chunk header), and the entry lookup over them.
class StdIndexTable {
public:
    void Clear();
    // Takes over one chunk of len bytes (len 0: a piece that could not be
    // had, with no entries). nEntriesInUse is capped by what the chunk holds.
    void Add(std::unique_ptr<uint8_t[]> chunk, uint32_t len);
    size_t Chunks() const { return m_Chunks.size(); }
    int64_t Entries() const { return m_Total; }
    // Data position (qwBaseOffset + dwOffset) and size word (bit 31 = not a
    // key frame) of entry `index`; false beyond the last entry.
    bool Lookup(int64_t index, int64_t* position, uint32_t* sizeWord) const;

private:
    struct Chunk {
        std::unique_ptr<uint8_t[]> buf;
        uint32_t entries;
        uint64_t base;
    };
    std::vector<Chunk> m_Chunks;
    std::vector<int64_t> m_First;  // entries before each chunk
    int64_t m_Total = 0;
};

// The entries of one stream in an "idx1" chunk (16 bytes each; stream s's
// ids begin with '0' and the stream digit) and their lookup.
class Idx1Table {
public:
    void Build(const tagAviItem* idx1, int32_t stream);
    void Clear() { m_Map.clear(); }
    int64_t Entries() const { return static_cast<int64_t>(m_Map.size()); }
    // base: Idx1Base. Stream 0 entries without the key-frame flag (16) get
    // bit 31; the other stream's are always key.
    bool Lookup(int64_t index, int64_t base, int64_t* position, uint32_t* sizeWord) const;

private:
    const uint8_t* m_Data = nullptr;
    int32_t m_Stream = 0;
    std::vector<uint32_t> m_Map;
};
// What idx1 offsets count from (the chunk data then lies at base +
// offset): absolute (8) when the movi list's position lies below the first
// entry's offset, else relative to the list (position + 16).
int64_t Idx1Base(const tagAviItem* idx1, int64_t moviPos);

}  // namespace zemriff
