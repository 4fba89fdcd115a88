#include "CQrEncoder.h"

#include <cstdlib>
#include <cstring>

namespace {

// Error-correction codewords per block and number of blocks, by level
// (L, M, Q, H) and version (index 0 unused).
constexpr int8_t kEccPerBlock[4][41] = {
    {-1, 7,  10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28,
     28, 28, 30, 30, 26, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
     26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28},
    {-1, 13, 22, 18, 26, 18, 24, 18, 22, 20, 24, 28, 26, 24, 20, 30, 24, 28, 28, 26, 30,
     28, 30, 30, 30, 30, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
    {-1, 17, 28, 22, 16, 22, 28, 26, 26, 24, 28, 24, 28, 22, 24, 24, 30, 28, 28, 26, 28,
     30, 24, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30},
};
constexpr int8_t kBlocks[4][41] = {
    {-1, 1, 1, 1,  1,  1,  2,  2,  2,  2,  4,  4,  4,  4,  4,  6,  6,  6,  6,  7, 8,
     8,  9, 9, 10, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25},
    {-1, 1,  1,  1,  2,  2,  4,  4,  4,  5,  5,  5,  8,  9,  9,  10, 10, 11, 13, 14, 16,
     17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49},
    {-1, 1,  1,  2,  2,  4,  4,  6,  6,  8,  8,  8,  10, 12, 16, 12, 17, 16, 18, 21, 20,
     23, 23, 25, 27, 29, 34, 34, 35, 38, 40, 43, 45, 48, 51, 53, 56, 59, 62, 65, 68},
    {-1, 1,  1,  2,  4,  4,  4,  5,  6,  8,  8,  11, 11, 16, 16, 18, 16, 19, 21, 25, 25,
     25, 34, 30, 32, 35, 37, 40, 42, 45, 48, 51, 54, 57, 60, 63, 66, 70, 74, 77, 81},
};
// Alignment pattern centres (rows and columns alike), 0-terminated.
constexpr uint8_t kAlign[41][8] = {
    {},
    {},
    {6, 18},
    {6, 22},
    {6, 26},
    {6, 30},
    {6, 34},
    {6, 22, 38},
    {6, 24, 42},
    {6, 26, 46},
    {6, 28, 50},
    {6, 30, 54},
    {6, 32, 58},
    {6, 34, 62},
    {6, 26, 46, 66},
    {6, 26, 48, 70},
    {6, 26, 50, 74},
    {6, 30, 54, 78},
    {6, 30, 56, 82},
    {6, 30, 58, 86},
    {6, 34, 62, 90},
    {6, 28, 50, 72, 94},
    {6, 26, 50, 74, 98},
    {6, 30, 54, 78, 102},
    {6, 28, 54, 80, 106},
    {6, 32, 58, 84, 110},
    {6, 30, 58, 86, 114},
    {6, 34, 62, 90, 118},
    {6, 26, 50, 74, 98, 122},
    {6, 30, 54, 78, 102, 126},
    {6, 26, 52, 78, 104, 130},
    {6, 30, 56, 82, 108, 134},
    {6, 34, 60, 86, 112, 138},
    {6, 30, 58, 86, 114, 142},
    {6, 34, 62, 90, 118, 146},
    {6, 30, 54, 78, 102, 126, 150},
    {6, 24, 50, 76, 102, 128, 154},
    {6, 28, 54, 80, 106, 132, 158},
    {6, 32, 58, 84, 110, 136, 162},
    {6, 26, 54, 82, 110, 138, 166},
    {6, 30, 58, 86, 114, 142, 170},
};
// Character-count field widths by mode and version group.
constexpr int kCountBits[4][3] = {{10, 12, 14}, {9, 11, 13}, {8, 16, 16}, {8, 10, 12}};
constexpr int kGroupFirst[3] = {1, 10, 27};
constexpr int kGroupLast[3] = {9, 26, 40};
// The level's two bits in the format information.
constexpr int kLevelBits[4] = {1, 0, 3, 2};
constexpr int kFunction = 2;

int GroupOf(int version) { return version <= 9 ? 0 : version <= 26 ? 1 : 2; }

int AlnumValue(uint8_t c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    const char* signs = " $%*+-./:";
    const char* at = c != 0 ? std::strchr(signs, c) : nullptr;
    return at != nullptr ? 36 + static_cast<int>(at - signs) : -1;
}

// A Shift JIS double-byte character the Kanji mode takes.
bool IsKanjiPair(const uint8_t* p, int left)
{
    if (left < 2 || p[1] < 0x40) return false;
    const uint8_t a = p[0];
    if (!((a >= 0x81 && a <= 0x9F) || (a >= 0xE0 && a <= 0xEB))) return false;
    if (a == 0x9F && p[1] >= 0xFD) return false;
    if (a == 0xEB && p[1] >= 0xC0) return false;
    return true;
}

int ClassOf(const uint8_t* p, int left)
{
    if (IsKanjiPair(p, left)) return CQrEncoder::kModeKanji;
    if (*p >= '0' && *p <= '9') return CQrEncoder::kModeNumeric;
    if (AlnumValue(*p) >= 0) return CQrEncoder::kModeAlnum;
    return CQrEncoder::kModeByte;
}

// Bits of one segment of `bytes` input bytes, header included.
int SegmentBits(int mode, int bytes, int group)
{
    int data = 0;
    switch (mode) {
    case CQrEncoder::kModeNumeric: data = bytes / 3 * 10 + (bytes % 3 == 2 ? 7 : bytes % 3 == 1 ? 4 : 0); break;
    case CQrEncoder::kModeAlnum: data = bytes / 2 * 11 + bytes % 2 * 6; break;
    case CQrEncoder::kModeByte: data = bytes * 8; break;
    default: data = bytes / 2 * 13; break;
    }
    return 4 + kCountBits[mode][group] + data;
}

int ByteHeaderBits(int group) { return 4 + kCountBits[CQrEncoder::kModeByte][group]; }

// GF(256) with the polynomial 0x11D.
uint8_t GfMul(uint8_t x, uint8_t y)
{
    int z = 0;
    for (int i = 7; i >= 0; i--) {
        z = (z << 1) ^ ((z >> 7) * 0x11D);
        z ^= ((y >> i) & 1) * x;
    }
    return static_cast<uint8_t>(z);
}

// The Reed-Solomon codewords of one block.
void ReedSolomon(const uint8_t* data, int length, int degree, uint8_t* ecc)
{
    if (degree < 1 || degree > 30) return;
    uint8_t generator[32] = {};
    generator[degree - 1] = 1;
    uint8_t root = 1;
    for (int i = 0; i < degree; i++) {
        for (int j = 0; j < degree; j++) {
            generator[j] = GfMul(generator[j], root);
            if (j + 1 < degree) generator[j] ^= generator[j + 1];
        }
        root = GfMul(root, 0x02);
    }
    std::memset(ecc, 0, static_cast<size_t>(degree));
    for (int i = 0; i < length; i++) {
        const uint8_t factor = data[i] ^ ecc[0];
        std::memmove(ecc, ecc + 1, static_cast<size_t>(degree - 1));
        ecc[degree - 1] = 0;
        for (int j = 0; j < degree; j++) ecc[j] ^= GfMul(generator[j], factor);
    }
}

int TotalCodewords(int version)
{
    int modules = (16 * version + 128) * version + 64;
    if (version >= 2) {
        const int align = version / 7 + 2;
        modules -= (25 * align - 10) * align - 55;
        if (version >= 7) modules -= 36;
    }
    return modules / 8;
}

bool MaskBit(int mask, int x, int y)
{
    switch (mask) {
    case 0: return (x + y) % 2 == 0;
    case 1: return y % 2 == 0;
    case 2: return x % 3 == 0;
    case 3: return (x + y) % 3 == 0;
    case 4: return (x / 3 + y / 2) % 2 == 0;
    case 5: return x * y % 2 + x * y % 3 == 0;
    case 6: return (x * y % 2 + x * y % 3) % 2 == 0;
    default: return ((x + y) % 2 + x * y % 3) % 2 == 0;
    }
}

}  // namespace

CQrEncoder::CQrEncoder()
{
    std::memset(m_Matrix, 0, sizeof m_Matrix);
    std::memset(m_Data, 0, sizeof m_Data);
    std::memset(m_SegMode, 0, sizeof m_SegMode);
    std::memset(m_SegLength, 0, sizeof m_SegLength);
    std::memset(m_Codewords, 0, sizeof m_Codewords);
    std::memset(m_Work, 0, sizeof m_Work);
}

int CQrEncoder::DataCodewords(int version, int level)
{
    if (version < 1 || version > 40 || level < 0 || level > 3) return 0;
    return TotalCodewords(version) - kEccPerBlock[level][version] * kBlocks[level][version];
}

int CQrEncoder::Module(int column, int row) const
{
    if (column < 0 || row < 0 || column >= m_Size || row >= m_Size) return 0;
    return m_Matrix[column][row] & 1;
}

int CQrEncoder::EncodeData(int level, int version, bool autoExtend, int mask, const char* text, int length)
{
    m_Level = level >= 0 && level <= 3 ? level : kLevelM;
    m_Mask = mask >= 0 && mask <= 7 ? mask : -1;
    m_Size = 0;
    if (text == nullptr) return 0;
    if (length < 1) length = static_cast<int>(std::strlen(text));
    if (length == 0 || version < 0 || version > 40) return 0;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);

    int found = 0;
    for (int group = GroupOf(version == 0 ? 1 : version); group < 3 && found == 0; group++) {
        if (!EncodeSegments(bytes, length, group)) continue;
        for (int v = kGroupFirst[group]; v <= kGroupLast[group]; v++) {
            if (m_DataBits <= DataCodewords(v, m_Level) * 8) {
                found = v;
                break;
            }
        }
    }
    if (found == 0) return 0;
    if (version != 0) {
        if (found <= version) {
            found = version;
        } else if (!autoExtend) {
            return 0;
        }
    }
    m_Version = found;
    m_Size = found * 4 + 17;
    m_SegmentBits = m_DataBits;

    // Terminator, byte boundary, pad codewords.
    const int capacity = DataCodewords(m_Version, m_Level) * 8;
    PutBits(0, capacity - m_DataBits < 4 ? capacity - m_DataBits : 4);
    if (m_DataBits % 8 != 0) PutBits(0, 8 - m_DataBits % 8);
    for (uint8_t pad = 0xEC; m_DataBits < capacity; pad ^= 0xEC ^ 0x11) PutBits(pad, 8);

    MakeCodewords();
    std::memset(m_Matrix, 0, sizeof m_Matrix);
    PlaceFunctionPatterns();
    PlaceCodewords();
    if (m_Mask < 0) {
        int best = -1;
        for (int m = 0; m < 8; m++) {
            ApplyMask(m);
            PlaceFormat(m);
            const int score = Penalty();
            if (best < 0 || score < best) {
                best = score;
                m_Mask = m;
            }
            ApplyMask(m);  // XOR: undone
        }
    }
    ApplyMask(m_Mask);
    PlaceFormat(m_Mask);
    for (int x = 0; x < m_Size; x++) {
        for (int y = 0; y < m_Size; y++) m_Matrix[x][y] &= 1;
    }
    return 1;
}

// ---- data ------------------------------------------------------------------

void CQrEncoder::PutBits(uint32_t value, int bits)
{
    for (int i = bits - 1; i >= 0; i--) {
        if (m_DataBits >= kMaxDataBits) {
            m_DataBits = -1;
            return;
        }
        if (m_DataBits < 0) return;
        const uint8_t bit = static_cast<uint8_t>((value >> i) & 1);
        if (m_DataBits % 8 == 0) m_Data[m_DataBits / 8] = 0;
        m_Data[m_DataBits / 8] |= static_cast<uint8_t>(bit << (7 - m_DataBits % 8));
        m_DataBits++;
    }
}

void CQrEncoder::RemoveSegment(int index)
{
    for (int i = index; i + 1 < m_SegCount; i++) {
        m_SegMode[i] = m_SegMode[i + 1];
        m_SegLength[i] = m_SegLength[i + 1];
    }
    m_SegCount--;
}

void CQrEncoder::Segment(const uint8_t* text, int length, int group)
{
    m_SegCount = 0;
    for (int at = 0; at < length;) {
        const int mode = ClassOf(text + at, length - at);
        const int step = mode == kModeKanji ? 2 : 1;
        if (m_SegCount > 0 && m_SegMode[m_SegCount - 1] == mode) {
            m_SegLength[m_SegCount - 1] += step;
        } else {
            if (m_SegCount == kMaxDataCodewords) {
                m_SegCount = -1;  // more segments than the largest symbol holds
                return;
            }
            m_SegMode[m_SegCount] = static_cast<uint8_t>(mode);
            m_SegLength[m_SegCount++] = step;
        }
        at += step;
    }
    MergeNumericAlnum(group);
    MergeIntoBytes(group);
}

void CQrEncoder::MergeNumericAlnum(int group)
{
    for (int i = 0; i + 1 < m_SegCount;) {
        const int a = m_SegMode[i];
        const int b = m_SegMode[i + 1];
        if (!((a == kModeNumeric && b == kModeAlnum) || (a == kModeAlnum && b == kModeNumeric))) {
            i++;
            continue;
        }
        const int lenA = m_SegLength[i];
        const int lenB = m_SegLength[i + 1];
        const int separate = SegmentBits(a, lenA, group) + SegmentBits(b, lenB, group);
        const int merged = SegmentBits(kModeAlnum, lenA + lenB, group);
        if (separate <= merged) {
            i++;
            continue;
        }
        // Moving the first of the pair into an 8-bit segment before it, or
        // the second into one after it, against the merged pair beside
        // the unchanged 8-bit segment.
        bool intoPrev = false;
        bool intoNext = false;
        int prevCost = 0;
        int nextCost = 0;
        if (i > 0 && m_SegMode[i - 1] == kModeByte) {
            const int prev = m_SegLength[i - 1];
            prevCost = SegmentBits(b, lenB, group) + SegmentBits(kModeByte, prev + lenA, group);
            intoPrev = prevCost <= merged + SegmentBits(kModeByte, prev, group);
        }
        if (i + 2 < m_SegCount && m_SegMode[i + 2] == kModeByte) {
            const int next = m_SegLength[i + 2];
            nextCost = SegmentBits(a, lenA, group) + SegmentBits(kModeByte, next + lenB, group);
            intoNext = nextCost <= merged + SegmentBits(kModeByte, next, group);
        }
        if (intoPrev && intoNext) {
            if (prevCost < nextCost) {
                intoNext = false;
            } else {
                intoPrev = false;
            }
        }
        if (intoPrev) {
            m_SegLength[i - 1] += lenA;
            RemoveSegment(i);
        } else if (intoNext) {
            m_SegLength[i + 2] += lenB;
            RemoveSegment(i + 1);
        } else {
            m_SegMode[i] = kModeAlnum;
            m_SegLength[i] += lenB;
            RemoveSegment(i + 1);
            if (i + 1 < m_SegCount && m_SegMode[i + 1] == kModeAlnum) {
                m_SegLength[i] += m_SegLength[i + 1];
                RemoveSegment(i + 1);
            }
            if (i > 0 && m_SegMode[i - 1] == kModeAlnum) {
                m_SegLength[i - 1] += m_SegLength[i];
                RemoveSegment(i);
                i--;
            }
        }
    }
}

void CQrEncoder::MergeIntoBytes(int group)
{
    for (int i = 0; i + 1 < m_SegCount;) {
        const int lenA = m_SegLength[i];
        const int lenB = m_SegLength[i + 1];
        const int separate = SegmentBits(m_SegMode[i], lenA, group) + SegmentBits(m_SegMode[i + 1], lenB, group);
        const bool prevByte = i > 0 && m_SegMode[i - 1] == kModeByte;
        const bool nextByte = i + 2 < m_SegCount && m_SegMode[i + 2] == kModeByte;
        int joined = (lenA + lenB) * 8;
        if (!prevByte) joined += ByteHeaderBits(group);
        if (nextByte) joined -= ByteHeaderBits(group);
        if (joined >= separate) {
            i++;
            continue;
        }
        m_SegMode[i] = kModeByte;
        m_SegLength[i] += lenB;
        RemoveSegment(i + 1);
        if (nextByte) {
            m_SegLength[i] += m_SegLength[i + 1];
            RemoveSegment(i + 1);
        }
        if (prevByte) {
            m_SegLength[i - 1] += m_SegLength[i];
            RemoveSegment(i);
            i--;
        }
        if (i > 0) i--;
    }
}

bool CQrEncoder::EncodeSegments(const uint8_t* text, int length, int group)
{
    m_DataBits = 0;
    Segment(text, length, group);
    if (m_SegCount < 0) {
        m_SegCount = 0;
        m_DataBits = -1;
        return false;
    }
    static constexpr uint32_t kIndicator[4] = {1, 2, 4, 8};
    const uint8_t* p = text;
    for (int s = 0; s < m_SegCount && m_DataBits >= 0; s++) {
        const int mode = m_SegMode[s];
        const int n = m_SegLength[s];
        PutBits(kIndicator[mode], 4);
        PutBits(static_cast<uint32_t>(mode == kModeKanji ? n / 2 : n), kCountBits[mode][group]);
        switch (mode) {
        case kModeNumeric:
            for (int i = 0; i < n; i += 3) {
                const int digits = n - i < 3 ? n - i : 3;
                uint32_t v = 0;
                for (int k = 0; k < digits; k++) v = v * 10 + static_cast<uint32_t>(p[i + k] - '0');
                PutBits(v, digits * 3 + 1);
            }
            break;
        case kModeAlnum:
            for (int i = 0; i < n; i += 2) {
                if (i + 1 < n) {
                    PutBits(static_cast<uint32_t>(AlnumValue(p[i]) * 45 + AlnumValue(p[i + 1])), 11);
                } else {
                    PutBits(static_cast<uint32_t>(AlnumValue(p[i])), 6);
                }
            }
            break;
        case kModeByte:
            for (int i = 0; i < n; i++) PutBits(p[i], 8);
            break;
        default:
            for (int i = 0; i + 1 < n; i += 2) {
                uint32_t c = static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
                c -= c <= 0x9FFC ? 0x8140 : 0xC140;
                PutBits((c >> 8) * 0xC0 + (c & 0xFF), 13);
            }
            break;
        }
        p += n;
    }
    return m_DataBits >= 0;
}

// ---- codewords ---------------------------------------------------------------

void CQrEncoder::MakeCodewords()
{
    const int blocks = kBlocks[m_Level][m_Version];
    const int ecc = kEccPerBlock[m_Level][m_Version];
    const int total = TotalCodewords(m_Version);
    const int shortBlocks = blocks - total % blocks;
    const int shortData = total / blocks - ecc;
    m_CodewordCount = total;
    // Data codewords column by column over the blocks (the long blocks
    // have one more), then the error-correction codewords the same way.
    int start = 0;
    for (int b = 0; b < blocks; b++) {
        const int dataLength = shortData + (b < shortBlocks ? 0 : 1);
        ReedSolomon(m_Data + start, dataLength, ecc, m_Work);
        for (int i = 0; i < dataLength; i++) {
            const int column = i < shortData ? i * blocks + b : shortData * blocks + (b - shortBlocks);
            m_Codewords[column] = m_Data[start + i];
        }
        const int dataTotal = total - ecc * blocks;
        for (int i = 0; i < ecc; i++) m_Codewords[dataTotal + i * blocks + b] = m_Work[i];
        start += dataLength;
    }
}

// ---- the matrix --------------------------------------------------------------

void CQrEncoder::SetFunction(int column, int row, bool dark)
{
    m_Matrix[column][row] = static_cast<uint8_t>(kFunction | (dark ? 1 : 0));
}

void CQrEncoder::PlaceFunctionPatterns()
{
    const int size = m_Size;
    // Timing patterns.
    for (int i = 0; i < size; i++) {
        SetFunction(6, i, i % 2 == 0);
        SetFunction(i, 6, i % 2 == 0);
    }
    // Finder patterns with their separators.
    const int corners[3][2] = {{3, 3}, {size - 4, 3}, {3, size - 4}};
    for (const auto& c : corners) {
        for (int dy = -4; dy <= 4; dy++) {
            for (int dx = -4; dx <= 4; dx++) {
                const int x = c[0] + dx;
                const int y = c[1] + dy;
                if (x < 0 || y < 0 || x >= size || y >= size) continue;
                const int d = std::abs(dx) > std::abs(dy) ? std::abs(dx) : std::abs(dy);
                SetFunction(x, y, d != 2 && d != 4);
            }
        }
    }
    // Alignment patterns, except where they would cover a finder.
    const uint8_t* align = kAlign[m_Version];
    int count = 0;
    while (count < 8 && align[count] != 0) count++;
    for (int i = 0; i < count; i++) {
        for (int j = 0; j < count; j++) {
            if ((i == 0 && j == 0) || (i == 0 && j == count - 1) || (i == count - 1 && j == 0)) continue;
            for (int dy = -2; dy <= 2; dy++) {
                for (int dx = -2; dx <= 2; dx++) {
                    const int d = std::abs(dx) > std::abs(dy) ? std::abs(dx) : std::abs(dy);
                    SetFunction(align[i] + dx, align[j] + dy, d != 1);
                }
            }
        }
    }
    // Reserved for the format information (written with the mask).
    PlaceFormat(0);
    // Version information, BCH (18, 6).
    if (m_Version >= 7) {
        uint32_t rem = static_cast<uint32_t>(m_Version);
        for (int i = 0; i < 12; i++) rem = (rem << 1) ^ ((rem >> 11) * 0x1F25);
        const uint32_t bits = static_cast<uint32_t>(m_Version) << 12 | rem;
        for (int i = 0; i < 18; i++) {
            const bool dark = ((bits >> i) & 1) != 0;
            const int a = size - 11 + i % 3;
            const int b = i / 3;
            SetFunction(a, b, dark);
            SetFunction(b, a, dark);
        }
    }
}

void CQrEncoder::PlaceFormat(int mask)
{
    // BCH (15, 5) of the level and mask, masked with 101010000010010.
    const uint32_t data = static_cast<uint32_t>(kLevelBits[m_Level] << 3 | mask);
    uint32_t rem = data;
    for (int i = 0; i < 10; i++) rem = (rem << 1) ^ ((rem >> 9) * 0x537);
    const uint32_t bits = (data << 10 | rem) ^ 0x5412;
    auto bit = [bits](int i) { return ((bits >> i) & 1) != 0; };
    const int size = m_Size;
    // Beside the top-left finder.
    for (int i = 0; i <= 5; i++) SetFunction(8, i, bit(i));
    SetFunction(8, 7, bit(6));
    SetFunction(8, 8, bit(7));
    SetFunction(7, 8, bit(8));
    for (int i = 9; i < 15; i++) SetFunction(14 - i, 8, bit(i));
    // The copy beside the other two, and the dark module.
    for (int i = 0; i < 8; i++) SetFunction(size - 1 - i, 8, bit(i));
    for (int i = 8; i < 15; i++) SetFunction(8, size - 15 + i, bit(i));
    SetFunction(8, size - 8, true);
}

void CQrEncoder::PlaceCodewords()
{
    const int size = m_Size;
    const int totalBits = m_CodewordCount * 8;
    int i = 0;
    // Two-module-wide columns from the right, alternately upwards and
    // downwards, stepping over the vertical timing pattern.
    for (int right = size - 1; right >= 1; right -= 2) {
        if (right == 6) right = 5;
        const bool upward = ((right + 1) & 2) == 0;
        for (int vert = 0; vert < size; vert++) {
            const int y = upward ? size - 1 - vert : vert;
            for (int j = 0; j < 2; j++) {
                const int x = right - j;
                if ((m_Matrix[x][y] & kFunction) != 0) continue;
                bool dark = false;
                if (i < totalBits) dark = ((m_Codewords[i >> 3] >> (7 - (i & 7))) & 1) != 0;
                m_Matrix[x][y] = dark ? 1 : 0;
                i++;
            }
        }
    }
}

void CQrEncoder::ApplyMask(int mask)
{
    for (int x = 0; x < m_Size; x++) {
        for (int y = 0; y < m_Size; y++) {
            if ((m_Matrix[x][y] & kFunction) == 0 && MaskBit(mask, x, y)) m_Matrix[x][y] ^= 1;
        }
    }
}

int CQrEncoder::Penalty() const
{
    const int size = m_Size;
    int score = 0;
    int dark = 0;
    // Rows (pass 0) and columns (pass 1): runs and finder-like patterns.
    for (int pass = 0; pass < 2; pass++) {
        for (int a = 0; a < size; a++) {
            auto at = [&](int b) { return pass == 0 ? Module(b, a) : Module(a, b); };
            int run = 1;
            for (int b = 1; b <= size; b++) {
                if (b < size && at(b) == at(b - 1)) {
                    run++;
                    continue;
                }
                if (run >= 5) score += 3 + run - 5;
                run = 1;
            }
            static constexpr int kFinder[7] = {1, 0, 1, 1, 1, 0, 1};
            for (int b = 0; b + 7 <= size; b++) {
                bool match = true;
                for (int k = 0; k < 7 && match; k++) match = at(b + k) == kFinder[k];
                if (!match) continue;
                bool lightBefore = b >= 4;
                for (int k = 1; k <= 4 && lightBefore; k++) lightBefore = at(b - k) == 0;
                bool lightAfter = b + 11 <= size;
                for (int k = 7; k < 11 && lightAfter; k++) lightAfter = at(b + k) == 0;
                if (lightBefore || lightAfter) score += 40;
            }
        }
    }
    for (int x = 0; x < size; x++) {
        for (int y = 0; y < size; y++) {
            dark += Module(x, y);
            if (x + 1 < size && y + 1 < size) {
                const int c = Module(x, y);
                if (Module(x + 1, y) == c && Module(x, y + 1) == c && Module(x + 1, y + 1) == c) score += 3;
            }
        }
    }
    const int total = size * size;
    const int away = std::abs(dark * 100 - total * 50);  // percent x total
    score += away / (total * 5) * 10;
    return score;
}
