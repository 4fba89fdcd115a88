#include "Huffman.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the bit streams use little-endian word access");

namespace {

constexpr int kNodeCount = 512;
constexpr int kTableSize = 1 << CHuffman::kDecodeBits;
constexpr int kDecodeWorkBytes = 2048;
// Bit positions are ints: bytes past the first 256 MB of a buffer cannot be
// addressed and are not read.
inline int AddressableBytes(int inBytes) { return inBytes > INT32_MAX / 8 ? INT32_MAX / 8 : inBytes; }

inline uint32_t Load32(const unsigned char* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void Store32(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }

// The 32 bits from bit position pos on, bits past the end of the buffer read
// as 0.
inline uint32_t PeekSafe(const unsigned char* in, int64_t inBytes, int64_t pos)
{
    int64_t byte = pos >> 3;
    uint32_t w = 0;
    if (byte + 4 <= inBytes) {
        w = Load32(in + byte);
    } else {
        for (int i = 0; i < 4 && byte + i < inBytes; ++i) w |= uint32_t(in[byte + i]) << (8 * i);
    }
    return w >> (pos & 7);
}

// n (0..25) bits at *pos, checked against the end of the input.
inline bool ReadChecked(const unsigned char* in, int64_t inBytes, int64_t* pos, int n, uint32_t* value)
{
    if (*pos + n > inBytes * 8) return false;
    *value = n ? PeekSafe(in, inBytes, *pos) & ((1u << n) - 1) : 0;
    *pos += n;
    return true;
}

// Bits of a count in the variable form of the frequency table: the position
// of its highest set bit (0 for 0 and 1).
inline int CountTopBit(int count)
{
    int k = 0;
    for (int b = 15; b >= 0; --b) {
        if (count & (1 << b)) {
            k = b;
            break;
        }
    }
    return k;
}

}  // namespace

CHuffman::CHuffman()
    : m_SearchListRoot(nullptr), m_Nodes(new tagNode[kNodeCount]), m_LeafSize(256), m_Root(-1), m_NodeSize(256),
      m_DecodeTable(new tagDecodeEntry[kTableSize]), m_DecodeWork(new unsigned char[kDecodeWorkBytes + 3]),
      m_WriteFreqWork1(new unsigned char[512 + 3]), m_WriteFreqWork2(new unsigned char[1024 + 3])
{
    ResetNodes(false);
    std::memset(m_DecodeTable.get(), 0, sizeof(tagDecodeEntry) * kTableSize);
    std::memset(m_BitLenTable, 0, sizeof(m_BitLenTable));
}

CHuffman::~CHuffman() = default;

// ---------------------------------------------------------------------------
// Tree building

void CHuffman::ResetNodes(bool keepLeafCounts)
{
    for (int i = 0; i < kNodeCount; ++i) {
        tagNode& n = m_Nodes[i];
        if (!keepLeafCounts || i >= m_LeafSize) n.count = 0;
        n.parent = -1;
        n.child[0] = -1;
        n.child[1] = -1;
        n.next = nullptr;
        n.index = i;
    }
    m_NodeSize = m_LeafSize;
    m_SearchListRoot = nullptr;
}

bool CHuffman::IsLeaf(int node) const { return m_Nodes[node].child[0] == -1 && m_Nodes[node].child[1] == -1; }

void CHuffman::AddList(tagNode* node)
{
    // After every node whose count is less than or equal: equal counts keep
    // their insertion order, which the stored codes depend on.
    if (!m_SearchListRoot || m_SearchListRoot->count > node->count) {
        node->next = m_SearchListRoot;
        m_SearchListRoot = node;
        return;
    }
    tagNode* at = m_SearchListRoot;
    while (at->next && at->next->count <= node->count) at = at->next;
    node->next = at->next;
    at->next = node;
}

CHuffman::tagNode* CHuffman::DelListTop()
{
    if (m_SearchListRoot) m_SearchListRoot = m_SearchListRoot->next;
    return m_SearchListRoot;
}

void CHuffman::InitSearchList()
{
    m_SearchListRoot = nullptr;
    for (int i = 0; i < m_LeafSize; ++i) {
        if (m_Nodes[i].count > 0) {
            m_Nodes[i].index = i;
            AddList(&m_Nodes[i]);
        }
    }
}

int CHuffman::SearchLeast() const
{
    int best = -1;
    for (int i = 0; i < m_NodeSize; ++i) {
        const tagNode& n = m_Nodes[i];
        if (n.count > 0 && n.parent == -1 && (best < 0 || n.count < m_Nodes[best].count)) best = i;
    }
    return best;
}

void CHuffman::ShiftLeaf(int shift)
{
    const int mask = (1 << shift) - 1;
    for (int i = 0; i < m_LeafSize; ++i) {
        int c = m_Nodes[i].count;
        m_Nodes[i].count = (c >> shift) | ((c & mask) ? 1 : 0);
    }
}

int CHuffman::MakeTree()
{
    InitSearchList();
    m_Root = -1;
    if (!m_SearchListRoot) return -1;
    for (;;) {
        tagNode* a = m_SearchListRoot;
        DelListTop();
        const int n = m_NodeSize;
        tagNode& nn = m_Nodes[n];
        nn.parent = -1;
        nn.child[0] = -1;
        nn.child[1] = a->index;
        nn.index = n;
        a->parent = n;
        if (!m_SearchListRoot) {
            if (!IsLeaf(a->index)) {
                m_Root = a->index;
            } else {
                // One byte value only: its code is the single bit 1.
                m_Root = n;
                ++m_NodeSize;
            }
            return m_Root;
        }
        tagNode* b = m_SearchListRoot;
        DelListTop();
        nn.child[0] = b->index;
        nn.count = a->count + b->count;
        b->parent = n;
        AddList(&nn);
        ++m_NodeSize;
    }
}

int CHuffman::MaxDepth() const
{
    int deepest = 0;
    for (int i = 0; i < m_LeafSize; ++i) {
        int depth = 0;
        for (int node = i; node != m_Root && m_Nodes[node].parent >= 0; node = m_Nodes[node].parent) ++depth;
        deepest = std::max(deepest, depth);
    }
    return deepest;
}

int CHuffman::MakeNewTree()
{
    for (int i = 0; i < kNodeCount; ++i) {
        m_Nodes[i].parent = -1;
        m_Nodes[i].child[0] = -1;
        m_Nodes[i].child[1] = -1;
        m_Nodes[i].index = i;
    }
    int placed = 0;
    std::vector<int> byLength[32];
    for (int s = 0; s < 256; ++s) {
        const int len = m_BitLenTable[s];
        if (len <= 0 || len > 31)
            ++placed;
        else
            byLength[len].push_back(s);
    }
    if (placed == 256) {
        m_Root = -1;
        return -1;
    }
    m_Root = 256;
    int nextNew = kNodeCount - 1;
    std::vector<int> open{256};
    std::vector<int> next;
    for (int depth = 1; depth <= 31; ++depth) {
        // Slots: the last open node first, its child 0 then child 1.
        size_t sym = 0;
        const std::vector<int>& symbols = byLength[depth];
        next.clear();
        for (int o = int(open.size()) - 1; o >= 0; --o) {
            const int node = open[o];
            for (int c = 0; c < 2; ++c) {
                if (sym < symbols.size()) {
                    const int leaf = symbols[sym++];
                    m_Nodes[node].child[c] = leaf;
                    m_Nodes[leaf].parent = node;
                    if (++placed == 256) return m_Root;
                    continue;
                }
                if (nextNew <= 256) return m_Root;  // the 255 spare nodes are used up
                const int inner = nextNew--;
                m_Nodes[node].child[c] = inner;
                m_Nodes[inner].parent = node;
                next.push_back(inner);
            }
        }
        // Symbols beyond the level's slots (a table that is no prefix code)
        // stay without a code.
        open.swap(next);
        if (open.empty()) break;
    }
    return m_Root;
}

int CHuffman::GetEncodeData(int leaf, int* code)
{
    uint32_t value = 0;
    int length = 0;
    if (leaf >= 0 && leaf < m_LeafSize && m_Root >= 0) {
        int node = leaf;
        while (node != m_Root) {
            const int parent = m_Nodes[node].parent;
            if (parent < 0) {
                value = 0;
                length = 0;
                break;
            }
            value = (value << 1) | (m_Nodes[parent].child[1] == node ? 1u : 0u);
            ++length;
            node = parent;
        }
    }
    *code = int(value);
    return length;
}

void CHuffman::FillEncodeTable(CODEDATA* table)
{
    for (int i = 0; i < 256; ++i) {
        int code = 0;
        const int len = i < m_LeafSize ? GetEncodeData(i, &code) : 0;
        table[i].code = uint32_t(code);
        table[i].length = uint8_t(len);
    }
}

void CHuffman::CountBytes(const unsigned char* buf, uint64_t length, uint64_t counts[256])
{
    // Four interleaved tables, so that runs of one value do not serialise
    // on one counter.
    uint32_t h[4][256] = {};
    std::fill(counts, counts + 256, uint64_t{0});
    uint64_t i = 0;
    while (i < length) {
        // Flush before a counter could wrap.
        const uint64_t end = std::min<uint64_t>(length, i + 0x3FFFFFFCu);
        for (; i + 4 <= end; i += 4) {
            ++h[0][buf[i]];
            ++h[1][buf[i + 1]];
            ++h[2][buf[i + 2]];
            ++h[3][buf[i + 3]];
        }
        for (; i < end; ++i) ++h[0][buf[i]];
        for (int v = 0; v < 256; ++v) {
            counts[v] += uint64_t{h[0][v]} + h[1][v] + h[2][v] + h[3][v];
            h[0][v] = h[1][v] = h[2][v] = h[3][v] = 0;
        }
    }
}

bool CHuffman::Init8BitEncode(const unsigned char* buf, int length, unsigned int canonical, CODEDATA* table)
{
    uint64_t counts[256];
    CountBytes(buf, length > 0 ? static_cast<uint64_t>(length) : 0, counts);
    return Init8BitEncodeFromCounts(counts, canonical, table);
}

bool CHuffman::Init8BitEncodeFromCounts(const uint64_t counts[256], unsigned int canonical, CODEDATA* table)
{
    m_LeafSize = 256;
    ResetNodes(false);
    // A buffer's length is an int, so every count fits a node's counter.
    for (int i = 0; i < 256; ++i) m_Nodes[i].count = static_cast<int32_t>(std::min<uint64_t>(counts[i], INT32_MAX));

    int maxCount = 0;
    for (int i = 0; i < m_LeafSize; ++i) maxCount = std::max(maxCount, m_Nodes[i].count);
    if (maxCount > 65535) {
        int shift = 1;
        while ((maxCount >> shift) > 65535) ++shift;
        ShiftLeaf(shift);
    }
    MakeTree();
    // A tree deeper than a 32-bit access can carry: scale further. The reader
    // rebuilds the tree from the stored (scaled) counts, so the stream stays
    // readable by every reader, and trees of ordinary data are untouched.
    while (m_Root >= 0 && MaxDepth() > kMaxCodeBits) {
        ShiftLeaf(1);
        ResetNodes(true);
        MakeTree();
    }

    if (canonical) {
        for (int i = 0; i < 256; ++i) {
            int depth = 0;
            if (m_Nodes[i].parent >= 0) {
                for (int node = i; node != m_Root && m_Nodes[node].parent >= 0; node = m_Nodes[node].parent) ++depth;
            }
            m_BitLenTable[i] = depth;
        }
        MakeNewTree();
    }
    FillEncodeTable(table);
    return true;
}

// ---------------------------------------------------------------------------
// Headers

int CHuffman::WriteFreq8Bit(unsigned char* out, int* bitPos)
{
    int varBits = 0;
    for (int i = 0; i < m_LeafSize; ++i) varBits += 4 + CountTopBit(m_Nodes[i].count) + 1;
    const bool fixed = varBits / 8 + 1 >= 2 * m_LeafSize;
    const int plainBits = fixed ? 16 * m_LeafSize : varBits;
    const int plainBytes = (plainBits + 7) / 8;

    unsigned char* plain = m_WriteFreqWork1.get();
    std::memset(plain, 0, size_t(plainBytes) + 3);
    int p = 0;
    for (int i = 0; i < m_LeafSize; ++i) {
        const int c = m_Nodes[i].count;
        if (fixed) {
            p += BitWriteFast(plain, p, uint32_t(c), 16);
        } else {
            const int k = CountTopBit(c);
            p += BitWriteFast(plain, p, uint32_t(k), 4);
            p += BitWriteFast(plain, p, uint32_t(c), k + 1);
        }
    }

    unsigned char* packed = m_WriteFreqWork2.get();
    int packedBytes = 0;
    for (int i = 0; i < plainBytes;) {
        const unsigned char b = plain[i];
        if (b == 0) {
            int z = 0;
            while (i < plainBytes && plain[i] == 0) {
                ++z;
                ++i;
                if (z == 255) {
                    packed[packedBytes++] = 0xFF;
                    packed[packedBytes++] = 0xFF;
                    z = 0;
                }
            }
            if (z == 1) {
                packed[packedBytes++] = 0x00;
            } else if (z >= 2) {
                packed[packedBytes++] = 0xFF;
                packed[packedBytes++] = uint8_t(z);
            }
        } else if (b == 0xFF) {
            packed[packedBytes++] = 0xFF;
            packed[packedBytes++] = 0x00;
            ++i;
        } else {
            packed[packedBytes++] = b;
            ++i;
        }
    }
    const bool usePacked = packedBytes * 8 < plainBits;

    int pos = *bitPos;
    out[pos >> 3] = 0;
    pos += BitWriteFast(out, pos, (fixed ? 0u : 1u) | (usePacked ? 2u : 0u), 2);
    const unsigned char* body = usePacked ? packed : plain;
    const int bodyBits = usePacked ? packedBytes * 8 : plainBits;
    const int bodyBytes = (bodyBits + 7) / 8;
    // Whole bytes: the padding bits of a plain body's last byte are 0 and
    // are covered by the next code's store.
    for (int i = 0; i < bodyBytes; ++i) BitWriteFast(out, pos + 8 * i, body[i], 8);
    *bitPos = pos + bodyBits;
    return bodyBytes;
}

int CHuffman::WriteBitLenTable(unsigned char* out, int* bitPos)
{
    bool present[32] = {};
    for (int i = 0; i < 256; ++i) present[std::clamp(m_BitLenTable[i], 0, 31)] = true;
    int values[32];
    int n = 0;
    for (int v = 0; v < 32; ++v)
        if (present[v]) values[n++] = v;
    const int maxLen = values[n - 1];
    const bool indexed = n <= 7;
    const int w = maxLen < 16 ? 4 : 5;

    int pos = *bitPos;
    out[pos >> 3] = 0;
    pos += BitWriteFast(out, pos, (indexed ? 1u : 0u) | (w == 5 ? 2u : 0u), 2);
    if (indexed) {
        int indexOf[32] = {};
        pos += BitWriteFast(out, pos, uint32_t(n - 1), 3);
        for (int i = 0; i < n; ++i) {
            indexOf[values[i]] = i;
            pos += BitWriteFast(out, pos, uint32_t(values[i]), w);
        }
        for (int s = 0; s < 256; ++s) pos += BitWriteFast(out, pos, uint32_t(indexOf[m_BitLenTable[s]]), 3);
    } else {
        for (int s = 0; s < 256; ++s) pos += BitWriteFast(out, pos, uint32_t(m_BitLenTable[s]), w);
    }
    *bitPos = pos;
    return 0;
}

int CHuffman::InitDecode(int leafSize, const unsigned char* in, int* bitPos, int inBytes)
{
    if (leafSize < 1 || leafSize > 256 || !in || inBytes < 0 || *bitPos < 0) return 0;
    inBytes = AddressableBytes(inBytes);
    m_LeafSize = leafSize;
    m_NodeSize = leafSize;
    int64_t pos = *bitPos;
    uint32_t flags = 0;
    if (!ReadChecked(in, inBytes, &pos, 2, &flags)) return 0;
    const bool variable = flags & 1;
    const bool packed = flags & 2;

    int counts[256] = {};
    int got = 0;
    if (!packed) {
        for (; got < leafSize; ++got) {
            uint32_t v = 0;
            if (variable) {
                uint32_t k = 0;
                if (!ReadChecked(in, inBytes, &pos, 4, &k) || !ReadChecked(in, inBytes, &pos, int(k) + 1, &v)) return 0;
            } else if (!ReadChecked(in, inBytes, &pos, 16, &v)) {
                return 0;
            }
            counts[got] = int(v);
        }
    } else {
        unsigned char* work = m_DecodeWork.get();
        int workBytes = 0;
        int64_t q = 0;  // bit position of the next count in the unpacked body
        while (got < leafSize) {
            uint32_t b = 0;
            if (!ReadChecked(in, inBytes, &pos, 8, &b)) return 0;
            int zeros = -1;
            if (b == 0xFF) {
                uint32_t run = 0;
                if (!ReadChecked(in, inBytes, &pos, 8, &run)) return 0;
                if (run) zeros = int(run);
            }
            const int add = zeros > 0 ? zeros : 1;
            if (workBytes + add > kDecodeWorkBytes) return 0;
            if (zeros > 0)
                std::memset(work + workBytes, 0, size_t(zeros));
            else
                work[workBytes] = uint8_t(b);
            workBytes += add;
            const int64_t avail = int64_t(workBytes) * 8;
            while (got < leafSize) {
                int64_t t = q;
                uint32_t v = 0;
                if (variable) {
                    uint32_t k = 0;
                    if (!ReadChecked(work, workBytes, &t, 4, &k) || !ReadChecked(work, workBytes, &t, int(k) + 1, &v))
                        break;
                } else if (t + 16 > avail || !ReadChecked(work, workBytes, &t, 16, &v)) {
                    break;
                }
                counts[got++] = int(v);
                q = t;
            }
        }
    }
    if (pos > INT32_MAX) return 0;
    *bitPos = int(pos);

    ResetNodes(false);
    for (int i = 0; i < leafSize; ++i) m_Nodes[i].count = counts[i];
    MakeTree();
    if (m_Root >= 0) MakeDecodeTable();
    return 1;
}

int CHuffman::InitDecodeFromBitLenTable(int leafSize, const unsigned char* in, int* bitPos, int inBytes)
{
    if (leafSize != 256 || !in || inBytes < 0 || *bitPos < 0) return 0;
    inBytes = AddressableBytes(inBytes);
    m_LeafSize = leafSize;
    m_NodeSize = leafSize;
    int64_t pos = *bitPos;
    uint32_t flags = 0;
    if (!ReadChecked(in, inBytes, &pos, 2, &flags)) return 0;
    const bool indexed = flags & 1;
    const int w = (flags & 2) ? 5 : 4;
    int lengths[256];
    if (indexed) {
        uint32_t n1 = 0;
        if (!ReadChecked(in, inBytes, &pos, 3, &n1)) return 0;
        const int n = int(n1) + 1;
        uint32_t values[8];
        for (int i = 0; i < n; ++i)
            if (!ReadChecked(in, inBytes, &pos, w, &values[i])) return 0;
        for (int s = 0; s < 256; ++s) {
            uint32_t idx = 0;
            if (!ReadChecked(in, inBytes, &pos, 3, &idx) || int(idx) >= n) return 0;
            lengths[s] = int(values[idx]);
        }
    } else {
        for (int s = 0; s < 256; ++s) {
            uint32_t v = 0;
            if (!ReadChecked(in, inBytes, &pos, w, &v)) return 0;
            lengths[s] = int(v);
        }
    }
    if (pos > INT32_MAX) return 0;
    *bitPos = int(pos);
    std::memcpy(m_BitLenTable, lengths, sizeof(lengths));
    MakeNewTree();
    if (m_Root >= 0) MakeDecodeTable();
    return 1;
}

// ---------------------------------------------------------------------------
// Decoding

void CHuffman::MakeDecodeTable()
{
    // First the one code each 12-bit window starts with, by one pass over
    // the tree's top 12 levels: a leaf at depth d owns every window whose
    // low d bits are its path. kind: 0 the path leaves the tree, 1 a leaf
    // (symbol, length), 2 the internal node reached after 12 bits.
    struct First {
        uint16_t value;  // symbol or node
        uint8_t length;
        uint8_t kind;
    };
    std::array<First, kTableSize> first{};
    struct Visit {
        int node;
        int depth;
        uint32_t path;
    };
    std::array<Visit, 2 * kDecodeBits> stack{};
    int top = 0;
    stack[top++] = {m_Root, 0, 0};
    while (top > 0) {
        const Visit at = stack[--top];
        for (int c = 0; c < 2; ++c) {
            const int child = m_Nodes[at.node].child[c];
            const int d = at.depth + 1;
            const uint32_t path = at.path | uint32_t(c) << at.depth;
            First f{};
            if (child >= 0 && IsLeaf(child)) {
                if (child < m_LeafSize) f = {uint16_t(child), uint8_t(d), 1};
            } else if (child >= 0 && d < kDecodeBits) {
                stack[top++] = {child, d, path};
                continue;
            } else if (child >= 0) {
                f = {uint16_t(child), 0, 2};
            }
            for (uint32_t e = path; e < uint32_t(kTableSize); e += 1u << d) first[e] = f;
        }
    }
    // Then each window: as many whole codes (up to 4) as end inside it, the
    // code after `used` bits being the one its window shifted down starts
    // with, when that code ends inside the 12 real bits.
    for (int e = 0; e < kTableSize; ++e) {
        tagDecodeEntry& entry = m_DecodeTable[e];
        std::memset(entry.symbols, 0, 4);
        const First f = first[e];
        if (f.kind != 1) {
            entry.word = f.kind == 2 ? uint32_t(f.value) << 16 : 0u;
            continue;
        }
        int n = 0;
        int used = 0;
        while (n < 4) {
            const First g = first[e >> used];
            if (g.kind != 1 || used + g.length > kDecodeBits) break;
            entry.symbols[n++] = uint8_t(g.value);
            used += g.length;
        }
        entry.word = uint32_t(used) | uint32_t(n) << 8 | uint32_t(f.length) << 16;
    }
}

int CHuffman::WalkFrom(int node, const unsigned char* in, int64_t* bitPos, int64_t totalBits) const
{
    int64_t p = *bitPos;
    for (int steps = 0; steps < kNodeCount; ++steps) {
        if (p >= totalBits) return -1;
        const int child = m_Nodes[node].child[(in[p >> 3] >> (p & 7)) & 1];
        ++p;
        if (child < 0) return -1;
        node = child;
        if (IsLeaf(node)) {
            if (node >= m_LeafSize) return -1;
            *bitPos = p;
            return node;
        }
    }
    return -1;
}

int CHuffman::DecodeOneSlow(const unsigned char* in, int64_t* bitPos, int64_t totalBits) const
{
    const int64_t p = *bitPos;
    if (p >= totalBits) return -1;
    const tagDecodeEntry& e = m_DecodeTable[PeekSafe(in, totalBits / 8, p) & (kTableSize - 1)];
    if (e.word & 255) {
        const int len = (e.word >> 16) & 255;
        if (p + len > totalBits) return -1;
        *bitPos = p + len;
        return e.symbols[0];
    }
    const int node = int(e.word >> 16);
    if (!node || p + kDecodeBits > totalBits) return -1;
    int64_t q = p + kDecodeBits;
    const int sym = WalkFrom(node, in, &q, totalBits);
    if (sym < 0) return -1;
    *bitPos = q;
    return sym;
}

namespace {

// Bit buffer refilled without a branch: the refill's 8-byte load is at
// `next`, which the refill before it set, so the load does not wait for
// the lookups that decide how many bits they take. Every bit of `bits` at
// or above `count` is either the stream's own bit there or 0, so OR-ing in
// a load that overlaps bits already held keeps them.
struct BitCursor {
    const unsigned char* next;
    uint64_t bits;
    uint32_t count;  // bits of `bits` counted as held: 56..63 after a refill

    // At bit position pos of in; reads 8 bytes at byte pos / 8.
    void Start(const unsigned char* in, int64_t pos)
    {
        std::memcpy(&bits, in + (pos >> 3), 8);
        bits >>= pos & 7;
        next = in + (pos >> 3) + 7;
        count = 56 - uint32_t(pos & 7);
    }
    // Reads 8 bytes at next; afterwards all 64 bits of `bits` are stream bits.
    void Refill()
    {
        uint64_t w;
        std::memcpy(&w, next, 8);
        bits |= w << count;
        next += (63 - count) >> 3;
        count |= 56;
    }
    void Drop(uint32_t n)
    {
        bits >>= n;
        count -= n;
    }
    int64_t Pos(const unsigned char* in) const { return (next - in) * 8 - count; }
};

}  // namespace

template <int K>
bool CHuffman::DecodeRuns(const unsigned char* in, int64_t inBytes, int64_t* pos, unsigned char* const* out, int* done,
                          const int* count) const
{
    const tagDecodeEntry* table = m_DecodeTable.get();
    const int64_t totalBits = inBytes * 8;
    // Local copies: the stores into the output could otherwise alias them
    // and be reloaded after every lookup.
    unsigned char* dst[K];
    int n[K], stop[K];
    for (int k = 0; k < K; ++k) {
        if (count[k] - done[k] <= 16 || (pos[k] >> 3) + 8 > inBytes) return true;
        dst[k] = out[k];
        n[k] = done[k];
        stop[k] = count[k] - 16;
    }
    const unsigned char* lastLoad = in + inBytes - 8;
    BitCursor c[K];
    for (int k = 0; k < K; ++k) c[k].Start(in, pos[k]);
    // One lookup: false for a code longer than 12 bits, which is walked.
    // The shift takes the entry's low byte as is (a bit count below 64).
    auto lookup = [table](BitCursor& cur, unsigned char* to, int& at) {
        const tagDecodeEntry& e = table[cur.bits & (kTableSize - 1)];
        const uint32_t word = e.word;
        if (!(word & 255)) return false;
        std::memcpy(to + at, e.symbols, 4);
        at += int((word >> 8) & 255);
        cur.bits >>= word & 63;
        cur.count -= word & 255;
        return true;
    };
    bool ok = true;
    for (;;) {
        bool room = true;
        for (int k = 0; k < K; ++k) room = room && n[k] < stop[k] && c[k].next <= lastLoad;
        if (!room) break;
        // Four lookups take at most 48 of the 64 bits a refill leaves, and
        // store at most 16 bytes. The streams' chains of lookups are
        // independent, so they run side by side.
        bool walk[K];
        for (int k = 0; k < K; ++k) {
            c[k].Refill();
            walk[k] = !(lookup(c[k], dst[k], n[k]) && lookup(c[k], dst[k], n[k]) && lookup(c[k], dst[k], n[k]) &&
                        lookup(c[k], dst[k], n[k]));
        }
        int k = 0;
        for (; k < K; ++k) {
            if (!walk[k]) continue;
            // The 12 bits were loaded, so they lie inside the buffer.
            const int node = int(table[c[k].bits & (kTableSize - 1)].word >> 16);
            int64_t p = c[k].Pos(in) + kDecodeBits;
            const int sym = node ? WalkFrom(node, in, &p, totalBits) : -1;
            if (sym < 0) {
                ok = false;
                break;
            }
            dst[k][n[k]++] = uint8_t(sym);
            if (n[k] >= stop[k] || (p >> 3) + 8 > inBytes) {
                for (int j = 0; j < K; ++j) pos[j] = j == k ? p : c[j].Pos(in);
                break;
            }
            c[k].Start(in, p);
        }
        if (k < K) {
            for (int j = 0; j < K; ++j) done[j] = n[j];
            return ok;
        }
    }
    for (int k = 0; k < K; ++k) {
        pos[k] = c[k].Pos(in);
        done[k] = n[k];
    }
    return true;
}

int CHuffman::GetDecodeData(const unsigned char* in, int bitPos, unsigned char* out, int count, int inBytes,
                            int* endBitPos)
{
    if (count < 0 || inBytes < 0 || bitPos < 0) return -1;
    inBytes = AddressableBytes(inBytes);
    if (int64_t(bitPos) > int64_t(inBytes) * 8) return -1;
    if (count > 0 && (m_Root < 0 || !in)) return -1;
    const int64_t totalBits = int64_t(inBytes) * 8;
    int64_t p = bitPos;
    int done = 0;
    const tagDecodeEntry* table = m_DecodeTable.get();
    if (!DecodeRuns<1>(in, inBytes, &p, &out, &done, &count)) return -1;
    // Whole 32-bit loads while they stay inside the buffer and an entry's
    // 4 stored bytes stay inside the output.
    while (count - done > 4 && (p >> 3) + 4 <= inBytes) {
        const uint32_t w = Load32(in + (p >> 3)) >> (p & 7);
        const tagDecodeEntry& e = table[w & (kTableSize - 1)];
        const uint32_t bits = e.word & 255;
        if (bits) {
            std::memcpy(out + done, e.symbols, 4);
            done += int((e.word >> 8) & 255);
            p += bits;
            continue;
        }
        const int node = int(e.word >> 16);
        if (!node) return -1;
        p += kDecodeBits;
        const int sym = WalkFrom(node, in, &p, totalBits);
        if (sym < 0) return -1;
        out[done++] = uint8_t(sym);
    }
    while (done < count) {
        const int sym = DecodeOneSlow(in, &p, totalBits);
        if (sym < 0) return -1;
        out[done++] = uint8_t(sym);
    }
    if (endBitPos) *endBitPos = int(p);
    return 0;
}

int CHuffman::GetDecodeData2(const unsigned char* in, const int bitPos[2], unsigned char* const out[2],
                             const int count[2], int inBytes, int endBitPos[2])
{
    int64_t p[2] = {bitPos[0], bitPos[1]};
    int done[2] = {0, 0};
    const int bytes = AddressableBytes(inBytes);
    const bool valid = inBytes >= 0 && in && m_Root >= 0 && bitPos[0] >= 0 && bitPos[1] >= 0 && count[0] >= 0 &&
                       count[1] >= 0 && p[0] <= int64_t(bytes) * 8 && p[1] <= int64_t(bytes) * 8;
    if (valid && !DecodeRuns<2>(in, bytes, p, out, done, count)) return -1;
    for (int k = 0; k < 2; ++k) {
        int end = 0;
        if (GetDecodeData(in, int(p[k]), out[k] + done[k], count[k] - done[k], inBytes, &end) != 0) return -1;
        if (endBitPos) endBitPos[k] = end;
    }
    return 0;
}

int CHuffman::GetDecodeData(const unsigned char* in, int* bitPos, unsigned char* out, int* outCount, int inBytes)
{
    if (inBytes < 0 || *bitPos < 0 || m_Root < 0 || !in) return -1;
    inBytes = AddressableBytes(inBytes);
    const int64_t totalBits = int64_t(inBytes) * 8;
    int64_t p = *bitPos;
    if ((p >> 3) + 4 <= inBytes) {
        const uint32_t w = Load32(in + (p >> 3)) >> (p & 7);
        const tagDecodeEntry& e = m_DecodeTable[w & (kTableSize - 1)];
        const uint32_t bits = e.word & 255;
        if (bits) {
            std::memcpy(out + *outCount, e.symbols, 4);
            *outCount += int((e.word >> 8) & 255);
            *bitPos = int(p + bits);
            return 0;
        }
    }
    const int sym = DecodeOneSlow(in, &p, totalBits);
    if (sym < 0) return -1;
    out[*outCount] = uint8_t(sym);
    *outCount += 1;
    *bitPos = int(p);
    return 0;
}

// ---------------------------------------------------------------------------
// Encoding helpers and bit I/O

int CHuffman::GetEncodeSize(const unsigned char* buf, int length, const CODEDATA* table)
{
    if (length <= 0) return 0;
    int64_t bits = 0;
    for (int i = 0; i < length; ++i) bits += table[buf[i]].length;
    return int(bits / 8);
}

int CHuffman::WriteEncodeData24(unsigned char* out, int bitPos, int symbol, const CODEDATA* table)
{
    return BitWriteFast(out, bitPos, table[symbol & 255].code, table[symbol & 255].length);
}

namespace {

inline void Store64(unsigned char* p, uint64_t v) { std::memcpy(p, &v, 8); }

// Codes buf[0, end) `group` at a time into acc (accBits bits wide, at most
// 7 between groups): the group's codes fit the 57 bits above, so they go in
// together, then one 8-byte store and the whole bytes leave acc, without a
// branch on the code lengths. The store reaches 7 bytes past the last whole
// byte; the caller leaves enough codes after `end` to cover them. Returns
// the next symbol to code.
template <int group>
int WriteGroups(unsigned char*& dst, uint64_t& acc, int& accBits, const unsigned char* buf, int end,
                const CODEDATA* table)
{
    int i = 0;
    for (; i + group <= end; i += group) {
        for (int k = 0; k < group; ++k) {
            const CODEDATA& c = table[buf[i + k]];
            acc |= uint64_t(c.code) << accBits;
            accBits += c.length;
        }
        Store64(dst, acc);
        dst += accBits >> 3;
        acc >>= accBits & ~7;
        accBits &= 7;
    }
    return i;
}

}  // namespace

void CHuffman::WriteEncodeData(unsigned char* out, int* bitPos, const unsigned char* buf, int length,
                               const CODEDATA* table)
{
    const int start = *bitPos;
    unsigned char* const first = out + (start >> 3);
    unsigned char* dst = first;
    int accBits = start & 7;
    uint64_t acc = dst[0] & ((1u << accBits) - 1);
    int i = 0;
    // Every code is at least one bit, so 64 codes still to come fill the 8
    // bytes a group's store reaches: the stores stay inside the coded bytes.
    constexpr int kStoreCover = 64;
    if (length > kStoreCover + 8) {
        int maxLen = 1;
        for (int s = 0; s < 256; ++s) maxLen = std::max<int>(maxLen, table[s].length);
        const int stop = length - kStoreCover;
        // As many codes of the longest length as fit 57 bits.
        switch (std::clamp(57 / maxLen, 2, 8)) {
        case 2: i = WriteGroups<2>(dst, acc, accBits, buf, stop, table); break;
        case 3: i = WriteGroups<3>(dst, acc, accBits, buf, stop, table); break;
        case 4:
        case 5: i = WriteGroups<4>(dst, acc, accBits, buf, stop, table); break;
        default: i = WriteGroups<6>(dst, acc, accBits, buf, stop, table); break;
        }
    }
    for (; i < length; ++i) {
        const CODEDATA& c = table[buf[i]];
        acc |= uint64_t(c.code) << accBits;
        accBits += c.length;
        if (accBits >= 32) {
            Store32(dst, uint32_t(acc));
            dst += 4;
            acc >>= 32;
            accBits -= 32;
        }
    }
    // Leave the bytes after the last code clear, as BitWriteFast would.
    Store32(dst, uint32_t(acc));
    unsigned char* last = dst + (accBits >> 3);
    last[1] = 0;
    last[2] = 0;
    last[3] = 0;
    *bitPos = int(start + ((dst - first) * 8 - (start & 7)) + accBits);
}

int64_t CHuffman::MaxEncodedBytes(int64_t length)
{
    const int64_t headerBits = 2 + 16 * 256;
    return (headerBits + length * kMaxCodeBits + 7) / 8 + 4;
}

void CHuffman::BitWrite(unsigned char* buf, int* bitPos, int value, int n)
{
    int pos = *bitPos;
    for (int i = 0; i < n; ++i, ++pos) {
        unsigned char& byte = buf[pos >> 3];
        const int bit = pos & 7;
        if (bit == 0) byte = 0;
        if ((uint32_t(value) >> i) & 1)
            byte |= uint8_t(1u << bit);
        else
            byte &= uint8_t(~(1u << bit));
    }
    *bitPos = pos;
}

int CHuffman::BitWriteFast(unsigned char* buf, int bitPos, uint32_t value, int n)
{
    unsigned char* p = buf + (bitPos >> 3);
    Store32(p, uint32_t(p[0]) | (value << (bitPos & 7)));
    return n;
}

void CHuffman::BitRead(const unsigned char* buf, int* bitPos, int* result, int n)
{
    int pos = *bitPos;
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++pos) v |= uint32_t((buf[pos >> 3] >> (pos & 7)) & 1) << i;
    *result = n < 1 ? 0 : int(v);
    *bitPos = pos;
}
