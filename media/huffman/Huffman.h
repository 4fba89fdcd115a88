#pragma once
// CHuffman: the byte Huffman coder of the ZEM frame payloads.
//
// A buffer of bytes is coded with a Huffman code built for that buffer. The
// code travels at the head of the coded bytes as one of two headers: a
// frequency table (the reader rebuilds the same tree from the counts) or a
// bit-length table (canonical codes). Every tie-break, slot order and field
// width below decides stored bits: files written here are read by the other
// programs of the suite.
//
// Bit streams are least significant bit first: stream bit k is bit k % 8 of
// byte k / 8. A code value holds the decision taken at the root in bit 0.
//
// Codes are at most kMaxCodeBits long, so one 32-bit access at a bit
// position's byte always holds a whole code. Writers keep 3 bytes of room
// after the last byte they write (32-bit stores clear the 3 following bytes).
//
// One object serves one thread at a time; the static bit I/O is reentrant.

#include <cstdint>
#include <memory>

struct CODEDATA {
    uint32_t code;   // code bits, the first one sent in bit 0
    uint8_t length;  // number of code bits; 0 for a byte value that does not occur
};

class CHuffman {
public:
    static constexpr int kMaxCodeBits = 25;
    static constexpr int kDecodeBits = 12;

    struct tagNode {
        int32_t count;
        int32_t parent;
        int32_t child[2];
        tagNode* next;  // following node of the search list
        int32_t index;
    };

    CHuffman();
    ~CHuffman();
    CHuffman(const CHuffman&) = delete;
    CHuffman& operator=(const CHuffman&) = delete;

    // ---- encoding ----

    // Counts the buffer, builds the tree and fills table[256]. canonical 0:
    // codes from the Huffman tree, the stream carries a frequency table
    // (WriteFreq8Bit); otherwise canonical codes from the tree's lengths, the
    // stream carries a bit-length table (WriteBitLenTable). Always true.
    // A distribution whose tree would be deeper than kMaxCodeBits is scaled
    // down further (counts halved, keeping every count above 0) until it
    // fits; ordinary trees are built exactly as the counts say.
    bool Init8BitEncode(const unsigned char* buf, int length, unsigned int canonical, CODEDATA* table);
    // The same from the byte counts of the buffer (CountBytes), for callers
    // that need the counts themselves: the buffer is read once.
    bool Init8BitEncodeFromCounts(const uint64_t counts[256], unsigned int canonical, CODEDATA* table);
    // counts[v] = number of bytes of value v in buf[0..length).
    static void CountBytes(const unsigned char* buf, uint64_t length, uint64_t counts[256]);
    // Frequency-table header of the current tree at *bitPos (a byte
    // boundary); advances *bitPos. Returns the body's length in bytes rounded
    // up (the two flag bits not counted). Writes at most kMaxFreqHeaderBytes
    // bytes (3 of them room for the 32-bit stores) from *bitPos / 8.
    int WriteFreq8Bit(unsigned char* out, int* bitPos);
    // Bit-length-table header of the current canonical code; advances
    // *bitPos. Returns 0. Writes at most kMaxBitLenHeaderBytes bytes.
    int WriteBitLenTable(unsigned char* out, int* bitPos);
    // Sum of the code lengths of the buffer's bytes / 8, rounded down.
    static int GetEncodeSize(const unsigned char* buf, int length, const CODEDATA* table);
    // Stores the symbol's code at bitPos with one 32-bit store (BitWriteFast);
    // returns the code length, by which the caller advances.
    static int WriteEncodeData24(unsigned char* out, int bitPos, int symbol, const CODEDATA* table);
    // Codes the whole buffer from *bitPos on (the byte at *bitPos / 8 keeps
    // its bits below the position, the bytes after it must be free);
    // advances *bitPos. Same bits as WriteEncodeData24 for each byte in turn.
    static void WriteEncodeData(unsigned char* out, int* bitPos, const unsigned char* buf, int length,
                                const CODEDATA* table);
    // Room a caller must give for a header, the coded bytes of `length`
    // bytes and the 3 spare bytes, counted from the header's byte.
    static int64_t MaxEncodedBytes(int64_t length);
    static constexpr int kMaxFreqHeaderBytes = 1 + 1024 + 3;
    static constexpr int kMaxBitLenHeaderBytes = 161 + 3;
    // Code of a leaf of the current tree: the value through code, the
    // length as result (0 for a byte value that does not occur).
    int GetEncodeData(int leaf, int* code);

    // ---- decoding ----
    // `in` holds inBytes readable bytes; bit positions count from `in`. No
    // byte at or past in + inBytes is read, so a stream may end exactly at
    // the end of its buffer. Corrupt input gives a failure, never an access
    // outside the buffers.

    // Reads a frequency-table header at *bitPos, rebuilds the tree and the
    // decode table; advances *bitPos past the header. 1 on success (all
    // counts 0 is a success that leaves no tree), 0 when the header is
    // truncated or leafSize is outside 1..256.
    int InitDecode(int leafSize, const unsigned char* in, int* bitPos, int inBytes);
    // Reads a bit-length-table header (leafSize must be 256) and builds the
    // canonical tree and the decode table. 1 on success, 0 on a truncated or
    // malformed header (a length index past the list of lengths).
    int InitDecodeFromBitLenTable(int leafSize, const unsigned char* in, int* bitPos, int inBytes);
    // Counted form: decodes exactly count bytes from bitPos into out[0..count).
    // 0 on success (*endBitPos, when given, is the position after the last
    // code), -1 when the stream ends early or meets a path the code does not
    // have. On failure the output bytes are unspecified.
    int GetDecodeData(const unsigned char* in, int bitPos, unsigned char* out, int count, int inBytes,
                      int* endBitPos = nullptr);
    // Two streams at once: stream k decodes count[k] bytes from bitPos[k]
    // into out[k]; the same bytes, end positions and result as a counted
    // call for each, faster on one thread than the two calls one after the
    // other.
    int GetDecodeData2(const unsigned char* in, const int bitPos[2], unsigned char* const out[2], const int count[2],
                       int inBytes, int endBitPos[2] = nullptr);
    // Step form: decodes the 1 to 4 symbols of one table lookup into
    // out[*outCount] on (4 bytes are stored there, so out needs 3 bytes of
    // room beyond the last symbol) and advances *bitPos and *outCount.
    // 0 on success, -1 as above (nothing advanced).
    int GetDecodeData(const unsigned char* in, int* bitPos, unsigned char* out, int* outCount, int inBytes);

    // ---- bit I/O ----
    // Low n bits of value, bit 0 first, one bit at a time. A bit landing on
    // bit 0 of a byte clears the rest of that byte first; no byte past the
    // last written bit is touched. Advances *bitPos by n.
    static void BitWrite(unsigned char* buf, int* bitPos, int value, int n);
    // One 32-bit little-endian store at byte bitPos / 8: the byte there OR
    // value << (bitPos % 8); the 3 following bytes are overwritten. The value
    // must fit in 32 - bitPos % 8 bits. Returns n; the caller advances.
    static int BitWriteFast(unsigned char* buf, int bitPos, uint32_t value, int n);
    // n bits, bit 0 first, into *result (0 when n < 1); advances *bitPos.
    // Reads only the bytes that hold the n bits.
    static void BitRead(const unsigned char* buf, int* bitPos, int* result, int n);

    // State, for tests and callers that inspect the code.
    int Root() const { return m_Root; }
    const int32_t* BitLenTable() const { return m_BitLenTable; }
    int LeafCount(int leaf) const { return m_Nodes[leaf].count; }

private:
    struct tagDecodeEntry {
        // bits 0-7 stream bits the symbols take, bits 8-15 n symbols (0-4);
        // n > 0: bits 16-23 length of the first symbol;
        // n = 0: bits 16-31 the internal node reached after 12 bits, or 0 when
        // the 12 bits leave the tree (a path no encoder writes). The bit count
        // comes first so that a lookup's shift needs no field extraction.
        uint32_t word;
        uint8_t symbols[4];
    };

    void ResetNodes(bool keepLeafCounts);
    int MakeTree();
    void InitSearchList();
    void AddList(tagNode* node);
    tagNode* DelListTop();
    int SearchLeast() const;
    void ShiftLeaf(int shift);
    bool IsLeaf(int node) const;
    int MakeNewTree();
    int MaxDepth() const;
    void FillEncodeTable(CODEDATA* table);
    void MakeDecodeTable();
    // One symbol by a walk from `node`, reading bits from bitPos on;
    // -1 when the walk leaves the tree or passes totalBits.
    int WalkFrom(int node, const unsigned char* in, int64_t* bitPos, int64_t totalBits) const;
    // Table lookups on K streams side by side (stream k from pos[k] into
    // out[k][done[k]] on) while every stream has more than 16 output bytes
    // left before count[k] and its 8-byte loads stay inside the buffer; a
    // code longer than kDecodeBits is walked. Advances pos and done; false
    // when a walk leaves the tree or a lookup meets a path the code lacks.
    template <int K>
    bool DecodeRuns(const unsigned char* in, int64_t inBytes, int64_t* pos, unsigned char* const* out, int* done,
                    const int* count) const;
    int DecodeOneSlow(const unsigned char* in, int64_t* bitPos, int64_t totalBits) const;

    tagNode* m_SearchListRoot;
    std::unique_ptr<tagNode[]> m_Nodes;  // 512 nodes: 0-255 leaves, 256-511 internal
    int32_t m_LeafSize;
    int32_t m_Root;
    int32_t m_NodeSize;
    std::unique_ptr<tagDecodeEntry[]> m_DecodeTable;  // 4096 entries
    std::unique_ptr<unsigned char[]> m_DecodeWork;    // unpacked packed-table body
    std::unique_ptr<unsigned char[]> m_WriteFreqWork1;
    std::unique_ptr<unsigned char[]> m_WriteFreqWork2;
    int32_t m_BitLenTable[256];
};
