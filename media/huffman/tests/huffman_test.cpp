#include "Huffman.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <queue>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Code of a table entry as its bits in sending order, e.g. "110".
std::string Bits(const CODEDATA& c)
{
    std::string s;
    for (int i = 0; i < c.length; ++i) s += ((c.code >> i) & 1) ? '1' : '0';
    return s;
}

Bytes FromCounts(const std::vector<int>& counts)
{
    Bytes b;
    for (size_t v = 0; v < counts.size(); ++v) b.insert(b.end(), size_t(counts[v]), uint8_t(v));
    return b;
}

struct Coded {
    Bytes stream;  // exactly as long as the coded bytes: no slack after the end
    int headerEnd = 0;
    int end = 0;
    int maxLen = 0;
};

// Header at startBit, then the codes; the buffer is cut right after the last
// byte holding a bit, so the decoder must not read past it.
Coded Encode(const Bytes& data, bool canonical, int startBit = 0)
{
    CHuffman h;
    CODEDATA table[256];
    h.Init8BitEncode(data.data(), int(data.size()), canonical ? 1 : 0, table);
    Coded c;
    for (const CODEDATA& e : table) c.maxLen = std::max<int>(c.maxLen, e.length);
    Bytes buf(size_t(CHuffman::MaxEncodedBytes(int64_t(data.size())) + startBit / 8 + 8), 0xCD);
    int pos = startBit;
    if (canonical)
        h.WriteBitLenTable(buf.data(), &pos);
    else
        h.WriteFreq8Bit(buf.data(), &pos);
    c.headerEnd = pos;
    CHuffman::WriteEncodeData(buf.data(), &pos, data.data(), int(data.size()), table);
    c.end = pos;
    buf.resize(size_t((pos + 7) / 8));
    c.stream = buf;
    return c;
}

// 0 and the decoded bytes, or -1.
int Decode(const Coded& c, bool canonical, size_t count, Bytes* out, int startBit = 0)
{
    CHuffman h;
    int pos = startBit;
    const int ok = canonical ? h.InitDecodeFromBitLenTable(256, c.stream.data(), &pos, int(c.stream.size()))
                             : h.InitDecode(256, c.stream.data(), &pos, int(c.stream.size()));
    if (!ok) return -1;
    EXPECT_EQ(pos, c.headerEnd);
    out->assign(count, 0);
    int end = -1;
    const int r = h.GetDecodeData(c.stream.data(), pos, out->data(), int(count), int(c.stream.size()), &end);
    if (r == 0) {
        EXPECT_EQ(end, c.end);
    }
    return r;
}

// Depth of the deepest leaf of an unconstrained Huffman tree (any tie order).
int HeapDepth(const std::vector<int>& counts)
{
    using Item = std::pair<int64_t, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> q;
    for (int c : counts)
        if (c > 0) q.push({c, 0});
    while (q.size() > 1) {
        Item a = q.top();
        q.pop();
        Item b = q.top();
        q.pop();
        q.push({a.first + b.first, std::max(a.second, b.second) + 1});
    }
    return q.empty() ? 0 : q.top().second;
}

TEST(Huffman, AbracadabraCodesInBothHeaderForms)
{
    const std::string word = "abracadabra";
    const Bytes data(word.begin(), word.end());
    CHuffman h;
    CODEDATA t[256];
    h.Init8BitEncode(data.data(), int(data.size()), 0, t);
    EXPECT_EQ(Bits(t[uint8_t('a')]), "1");
    EXPECT_EQ(Bits(t[uint8_t('b')]), "001");
    EXPECT_EQ(Bits(t[uint8_t('c')]), "011");
    EXPECT_EQ(Bits(t[uint8_t('d')]), "010");
    EXPECT_EQ(Bits(t[uint8_t('r')]), "000");
    EXPECT_EQ(t[uint8_t('x')].length, 0);

    h.Init8BitEncode(data.data(), int(data.size()), 1, t);
    EXPECT_EQ(Bits(t[uint8_t('a')]), "0");
    EXPECT_EQ(Bits(t[uint8_t('b')]), "110");
    EXPECT_EQ(Bits(t[uint8_t('c')]), "111");
    EXPECT_EQ(Bits(t[uint8_t('d')]), "100");
    EXPECT_EQ(Bits(t[uint8_t('r')]), "101");
    unsigned char hdr[CHuffman::kMaxBitLenHeaderBytes] = {};
    int pos = 0;
    EXPECT_EQ(h.WriteBitLenTable(hdr, &pos), 0);
    EXPECT_EQ(pos, 785);
    // Indexed form, 4-bit fields, three lengths 0, 1, 3.
    int v = 0, p = 0;
    CHuffman::BitRead(hdr, &p, &v, 2);
    EXPECT_EQ(v, 1);
    CHuffman::BitRead(hdr, &p, &v, 3);
    EXPECT_EQ(v, 2);
    for (int want : {0, 1, 3}) {
        CHuffman::BitRead(hdr, &p, &v, 4);
        EXPECT_EQ(v, want);
    }

    for (bool canonical : {false, true}) {
        Coded c = Encode(data, canonical);
        Bytes out;
        ASSERT_EQ(Decode(c, canonical, data.size(), &out), 0);
        EXPECT_EQ(out, data);
    }
}

TEST(Huffman, CanonicalSlotOrderForFourEqualLengths)
{
    const Bytes data = {10, 20, 30, 40, 10, 20, 30, 40};
    CHuffman h;
    CODEDATA t[256];
    h.Init8BitEncode(data.data(), int(data.size()), 1, t);
    EXPECT_EQ(Bits(t[10]), "10");
    EXPECT_EQ(Bits(t[20]), "11");
    EXPECT_EQ(Bits(t[30]), "00");
    EXPECT_EQ(Bits(t[40]), "01");
}

TEST(Huffman, SingleByteValue)
{
    const Bytes data(37, 0x5A);
    CHuffman h;
    CODEDATA t[256];
    h.Init8BitEncode(data.data(), int(data.size()), 0, t);
    EXPECT_EQ(Bits(t[0x5A]), "1");
    h.Init8BitEncode(data.data(), int(data.size()), 1, t);
    EXPECT_EQ(Bits(t[0x5A]), "0");
    for (bool canonical : {false, true}) {
        Coded c = Encode(data, canonical);
        Bytes out;
        ASSERT_EQ(Decode(c, canonical, data.size(), &out), 0);
        EXPECT_EQ(out, data);
    }
}

TEST(Huffman, EmptyBufferHasNoCodes)
{
    CHuffman h;
    CODEDATA t[256];
    EXPECT_TRUE(h.Init8BitEncode(nullptr, 0, 0, t));
    EXPECT_EQ(h.Root(), -1);
    for (const CODEDATA& e : t) EXPECT_EQ(e.length, 0);
    EXPECT_EQ(CHuffman::GetEncodeSize(nullptr, 0, t), 0);
    // An all-zero header is accepted; decoding any byte from it is not.
    Coded c = Encode({}, false);
    Bytes out;
    EXPECT_EQ(Decode(c, false, 0, &out), 0);
    EXPECT_EQ(Decode(c, false, 1, &out), -1);
}

TEST(Huffman, ScalingKeepsCountsAboveZero)
{
    // Largest count 200,000: shift 2, with the low bits folded into bit 0.
    const Bytes data = FromCounts({200000, 4, 5, 8, 9});
    CHuffman h;
    CODEDATA t[256];
    h.Init8BitEncode(data.data(), int(data.size()), 0, t);
    EXPECT_EQ(h.LeafCount(0), 50000);
    EXPECT_EQ(h.LeafCount(1), 1);
    EXPECT_EQ(h.LeafCount(2), 1);
    EXPECT_EQ(h.LeafCount(3), 2);
    EXPECT_EQ(h.LeafCount(4), 3);
}

TEST(Huffman, WordCountingOfOddLengthsCountsTheLastByte)
{
    Bytes data(0x40001, 0);
    std::mt19937 rng(7);
    for (auto& b : data) b = uint8_t(rng() % 200);
    data.back() = 250;  // occurs nowhere else
    CHuffman h;
    CODEDATA t[256];
    h.Init8BitEncode(data.data(), int(data.size()), 0, t);
    EXPECT_EQ(h.LeafCount(250), 1);
    EXPECT_GT(t[250].length, 0);
    for (bool canonical : {false, true}) {
        Coded c = Encode(data, canonical);
        Bytes out;
        ASSERT_EQ(Decode(c, canonical, data.size(), &out), 0);
        EXPECT_EQ(out, data);
    }
}

// The counts the code is built from: every byte once, whatever the length's
// remainder by the four interleaved counters, in runs and in noise.
TEST(Huffman, CountBytesCountsEveryByte)
{
    std::mt19937 rng(11);
    for (const size_t n : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{5}, size_t{7}, size_t{0x40003}}) {
        for (const bool runs : {false, true}) {
            Bytes data(n);
            for (size_t i = 0; i < n; ++i) data[i] = runs ? uint8_t(i / 1000 % 3 * 100) : uint8_t(rng());
            uint64_t want[256] = {};
            for (const uint8_t b : data) ++want[b];
            uint64_t got[256];
            std::fill(got, got + 256, uint64_t{99});
            CHuffman::CountBytes(data.data(), data.size(), got);
            EXPECT_TRUE(std::equal(got, got + 256, want)) << n << (runs ? " runs" : " noise");
        }
    }
}

struct HeaderCase {
    const char* name;
    std::vector<int> counts;
    bool canonical;
    int flags;       // the two flag bits of the header
    int headerBits;  // 0: not checked
};

TEST(Huffman, HeaderFormsAndTheirThresholds)
{
    auto powers = [](int n) {  // 1, 1, 2, 4, ... : lengths n-1, n-1, n-2, ... 1
        std::vector<int> c{1};
        for (int i = 0; i < n - 1; ++i) c.push_back(1 << i);
        return c;
    };
    const HeaderCase cases[] = {
        // Frequency table: counts near 65,535 for every value need 20 bits
        // each in the variable form, so the fixed 16-bit form is used.
        {"fixed 16-bit counts", std::vector<int>(256, 33000), false, 0, 2 + 4096},
        {"variable counts", {3, 0, 9, 1, 1}, false, 1 | 2, 0},
        // Fixed form whose zero counts pack: flag A 0, flag B 1.
        {"fixed counts, packed",
         [] {
             std::vector<int> c(256, 0);
             std::fill(c.begin(), c.begin() + 200, 33000);
             return c;
         }(),
         false, 2, 0},
        // Bit-length table: 7 distinct lengths (0 included) indexed, 8 direct;
        // a longest code of 15 bits 4-bit fields, 16 bits 5-bit fields.
        {"7 lengths indexed", powers(7), true, 1, 2 + 3 + 7 * 4 + 768},
        {"8 lengths direct", powers(8), true, 0, 2 + 256 * 4},
        {"15-bit codes, 4-bit fields", powers(16), true, 0, 2 + 256 * 4},
        {"16-bit codes, 5-bit fields", powers(17), true, 2, 2 + 256 * 5},
    };
    for (const HeaderCase& hc : cases) {
        SCOPED_TRACE(hc.name);
        const Bytes data = FromCounts(hc.counts);
        Coded c = Encode(data, hc.canonical);
        EXPECT_EQ(c.stream[0] & 3, hc.flags);
        if (hc.headerBits) {
            EXPECT_EQ(c.headerEnd, hc.headerBits);
        }
        Bytes out;
        ASSERT_EQ(Decode(c, hc.canonical, data.size(), &out), 0);
        EXPECT_EQ(out, data);
    }
}

TEST(Huffman, HeaderReadBackFromBit32EndsWhereTheWriterEnded)
{
    const std::string text = "a header written after a 32-bit field, then the coded bytes";
    const Bytes data(text.begin(), text.end());
    for (bool canonical : {false, true}) {
        Coded c = Encode(data, canonical, 32);
        Bytes out;
        ASSERT_EQ(Decode(c, canonical, data.size(), &out, 32), 0);  // checks the header's end
        EXPECT_EQ(out, data);
    }
}

TEST(Huffman, ShortCountsWriteExactlyCountBytes)
{
    const std::string text = "zyzzyva";
    const Bytes data(text.begin(), text.end());
    Coded c = Encode(data, false);
    for (int count = 1; count <= 4; ++count) {
        CHuffman h;
        int pos = 0;
        ASSERT_EQ(h.InitDecode(256, c.stream.data(), &pos, int(c.stream.size())), 1);
        Bytes out(8, 0xEE);
        ASSERT_EQ(h.GetDecodeData(c.stream.data(), pos, out.data(), count, int(c.stream.size())), 0);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], i < count ? data[i] : 0xEE) << count << " " << i;
    }
}

TEST(Huffman, StepFormDecodesTheWholeStream)
{
    const Bytes data = FromCounts({1, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 3});
    std::vector<unsigned char> shuffled = data;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
    Coded c = Encode(shuffled, true);
    ASSERT_GT(c.maxLen, 12);
    CHuffman h;
    int pos = 0;
    ASSERT_EQ(h.InitDecodeFromBitLenTable(256, c.stream.data(), &pos, int(c.stream.size())), 1);
    Bytes out(shuffled.size() + 3);
    int n = 0;
    while (n < int(shuffled.size()))
        ASSERT_EQ(h.GetDecodeData(c.stream.data(), &pos, out.data(), &n, int(c.stream.size())), 0);
    EXPECT_EQ(n, int(shuffled.size()));
    out.resize(shuffled.size());
    EXPECT_EQ(out, shuffled);
    EXPECT_EQ(pos, c.end);
}

TEST(Huffman, OverLongTreesAreScaledToFit)
{
    // Fibonacci counts 1, 1, 2, ... 46368 and fourteen of 60696: the plain
    // Huffman tree of these counts is 26 deep.
    std::vector<int> counts{1, 1};
    while (counts.size() < 24) counts.push_back(counts[counts.size() - 1] + counts[counts.size() - 2]);
    counts.insert(counts.end(), 14, 60696);
    ASSERT_GT(HeapDepth(counts), CHuffman::kMaxCodeBits);
    Bytes data = FromCounts(counts);
    std::shuffle(data.begin(), data.end(), std::mt19937(11));
    data.push_back(0);  // odd length above 0x3ffff
    for (bool canonical : {false, true}) {
        SCOPED_TRACE(canonical);
        Coded c = Encode(data, canonical);
        EXPECT_LE(c.maxLen, CHuffman::kMaxCodeBits);
        EXPECT_GT(c.maxLen, 12);
        Bytes out;
        ASSERT_EQ(Decode(c, canonical, data.size(), &out), 0);
        EXPECT_EQ(out, data);
    }
    // A tree that fits (the first 24 Fibonacci counts: 23 deep) keeps its counts.
    counts.resize(24);
    const Bytes fits = FromCounts(counts);
    CHuffman h;
    CODEDATA t[256];
    h.Init8BitEncode(fits.data(), int(fits.size()), 0, t);
    EXPECT_EQ(t[0].length, 23);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(h.LeafCount(i), counts[size_t(i)]);
}

TEST(Huffman, RandomRoundTrips)
{
    std::mt19937 rng(20261212);
    const int lengths[] = {1, 2, 3, 4, 5, 7, 13, 100, 4095, 4097, 65537, 0x40003};
    int cases = 0;
    for (int len : lengths) {
        for (int dist = 0; dist < 5; ++dist) {
            Bytes data(static_cast<size_t>(len));
            std::geometric_distribution<int> geo(dist == 1 ? 0.05 : 0.5);
            std::uniform_int_distribution<int> few(0, 3);
            for (auto& b : data) {
                switch (dist) {
                case 0: b = uint8_t(rng()); break;
                case 1:
                case 2: b = uint8_t(std::min(geo(rng), 255)); break;
                case 3: b = uint8_t(few(rng) * 85); break;
                default: b = uint8_t(rng() % 7 == 0 ? rng() : 128); break;
                }
            }
            for (bool canonical : {false, true}) {
                SCOPED_TRACE(testing::Message() << "len " << len << " dist " << dist << " canonical " << canonical);
                const int start = 8 * int(rng() % 5);
                Coded c = Encode(data, canonical, start);
                Bytes out;
                ASSERT_EQ(Decode(c, canonical, data.size(), &out, start), 0);
                ASSERT_EQ(out, data);
                ++cases;
            }
        }
    }
    EXPECT_EQ(cases, 120);
}

// Counts 1, 1, 2, 4, ... of n byte values: the longest code is n - 1 bits.
std::vector<int> Doubling(int n)
{
    std::vector<int> counts{1};
    for (int v = 1; v < n; ++v) counts.push_back(1 << (v - 1));
    return counts;
}

// The whole-buffer writer (codes grouped into 8-byte stores by the longest
// code) against the codes' bits laid down one at a time: distributions for
// every group size, lengths around the grouped stretch's edges, start bits
// over bits below them that must be kept, and the 3 clear bytes after.
TEST(Huffman, WholeBufferWriterMatchesBitByBit)
{
    std::vector<int> fibonacci{1, 1};
    while (fibonacci.size() < 24)
        fibonacci.push_back(fibonacci[fibonacci.size() - 1] + fibonacci[fibonacci.size() - 2]);
    const struct {
        const char* name;
        std::vector<int> counts;
        int maxLen;
    } dists[] = {
        {"one symbol", {0, 0, 7}, 1},      {"all 256", std::vector<int>(256, 3), 8},
        {"doubling 14", Doubling(14), 13}, {"doubling 17", Doubling(17), 16},
        {"fibonacci", fibonacci, 23},
    };
    std::mt19937 rng(5);
    for (const auto& d : dists) {
        Bytes pool = FromCounts(d.counts);
        CHuffman h;
        CODEDATA t[256];
        h.Init8BitEncode(pool.data(), int(pool.size()), 1, t);
        int maxLen = 0;
        for (const CODEDATA& e : t) maxLen = std::max<int>(maxLen, e.length);
        ASSERT_EQ(maxLen, d.maxLen) << d.name;
        Bytes present;
        for (int v = 0; v < 256; ++v)
            if (t[v].length) present.push_back(uint8_t(v));
        for (const int n : {0, 1, 7, 64, 72, 73, 74, 79, 80, 200, 1001, 4099}) {
            // As counted, or every present value alike: streaks of the
            // longest codes.
            const bool alike = n % 2 == 1 || n > 1000;
            Bytes data(static_cast<size_t>(n));
            for (auto& b : data) b = alike ? present[rng() % present.size()] : pool[rng() % pool.size()];
            for (const int start : {0, 3, 8, 13}) {
                SCOPED_TRACE(testing::Message() << d.name << " n " << n << " start " << start);
                const size_t room = size_t(CHuffman::MaxEncodedBytes(n)) + 8;
                Bytes want(room, 0xA5);
                want[size_t(start / 8)] &= uint8_t((1u << (start % 8)) - 1);
                int end = start;
                for (const unsigned char b : data) {
                    for (int k = 0; k < t[b].length; ++k, ++end) {
                        unsigned char& byte = want[size_t(end / 8)];
                        if (end % 8 == 0) byte = 0;
                        byte = uint8_t(byte | ((t[b].code >> k) & 1) << (end % 8));
                    }
                }
                const size_t used = size_t((end + 7) / 8);
                // The last 32-bit store clears the bytes after the last
                // code up to 3 past the byte it starts at.
                std::fill(want.begin() + std::ptrdiff_t(used), want.begin() + end / 8 + 4, 0);
                Bytes got(room, 0xA5);
                int pos = start;
                CHuffman::WriteEncodeData(got.data(), &pos, data.data(), n, t);
                ASSERT_EQ(pos, end);
                ASSERT_EQ(got, want);  // nothing past them touched
            }
        }
    }
}

// Two streams decoded side by side against one counted call each: the
// same bytes, end positions and failures, over distributions with one code,
// 256 codes, skewed codes and codes past the 12-bit table (walks), with
// stream lengths on both sides of the 16-byte block limit, and cut short.
TEST(Huffman, TwoStreamsSideBySideMatchOneAtATime)
{
    std::vector<int> fibonacci{1, 1};
    while (fibonacci.size() < 24)
        fibonacci.push_back(fibonacci[fibonacci.size() - 1] + fibonacci[fibonacci.size() - 2]);
    const std::vector<int> dists[] = {{0, 9}, std::vector<int>(256, 2), Doubling(9), fibonacci};
    const std::pair<int, int> lengths[] = {{0, 5}, {16, 17}, {17, 40}, {1000, 20}, {4099, 4100}, {30000, 3}};
    std::mt19937 rng(9);
    for (size_t d = 0; d < std::size(dists); ++d) {
        Bytes present;
        for (size_t v = 0; v < dists[d].size(); ++v)
            if (dists[d][v]) present.push_back(uint8_t(v));
        for (const auto& [na, nb] : lengths) {
            Bytes a(static_cast<size_t>(na)), b(static_cast<size_t>(nb));
            Bytes pool = FromCounts(dists[d]);
            for (auto& x : a) x = pool[rng() % pool.size()];
            for (auto& x : b) x = present[rng() % present.size()];  // long codes often
            Bytes both = a;
            both.insert(both.end(), b.begin(), b.end());
            both.insert(both.end(), pool.begin(), pool.end());  // every value gets a code
            CHuffman enc;
            CODEDATA t[256];
            enc.Init8BitEncode(both.data(), int(both.size()), 0, t);
            Bytes stream(size_t(CHuffman::MaxEncodedBytes(int64_t(both.size()))), 0);
            int pos = 0;
            enc.WriteFreq8Bit(stream.data(), &pos);
            const int header = pos;
            CHuffman::WriteEncodeData(stream.data(), &pos, a.data(), na, t);
            const int startB = pos;
            CHuffman::WriteEncodeData(stream.data(), &pos, b.data(), nb, t);
            const int full = (pos + 7) / 8;
            for (const int inBytes : {full, std::max(full - 1, (header + 7) / 8)}) {
                SCOPED_TRACE(testing::Message()
                             << "dist " << d << " lengths " << na << " " << nb << " bytes " << inBytes);
                CHuffman h;
                int p = 0;
                ASSERT_EQ(h.InitDecode(256, stream.data(), &p, inBytes), 1);
                ASSERT_EQ(p, header);
                Bytes oneA(a.size() + 4), oneB(b.size() + 4), twoA(a.size() + 4), twoB(b.size() + 4);
                int endA = -1, endB = -1;
                const int ra = h.GetDecodeData(stream.data(), header, oneA.data(), na, inBytes, &endA);
                const int rb = h.GetDecodeData(stream.data(), startB, oneB.data(), nb, inBytes, &endB);
                const int starts[2] = {header, startB};
                unsigned char* const outs[2] = {twoA.data(), twoB.data()};
                const int counts[2] = {na, nb};
                int ends[2] = {-1, -1};
                const int r = h.GetDecodeData2(stream.data(), starts, outs, counts, inBytes, ends);
                ASSERT_EQ(r, ra == 0 && rb == 0 ? 0 : -1);
                if (inBytes == full) {
                    ASSERT_EQ(r, 0);
                }
                if (r != 0) continue;
                EXPECT_EQ(ends[0], endA);
                EXPECT_EQ(ends[1], endB);
                EXPECT_EQ(ends[1], pos);
                EXPECT_TRUE(std::equal(a.begin(), a.end(), twoA.begin()));
                EXPECT_TRUE(std::equal(b.begin(), b.end(), twoB.begin()));
            }
        }
    }
}

// The writer's codes matched bit by bit, one symbol at a time: 0 with the
// bytes and the end position, or -1 when the bits run out or no code of at
// most kMaxCodeBits bits matches.
int ReferenceDecode(const CODEDATA table[256], const Bytes& in, int start, int count, Bytes* out, int* end)
{
    std::vector<std::pair<std::pair<int, uint32_t>, int>> codes;
    for (int s = 0; s < 256; ++s)
        if (table[s].length) codes.push_back({{table[s].length, table[s].code}, s});
    std::sort(codes.begin(), codes.end());
    const int64_t total = int64_t(in.size()) * 8;
    int64_t p = start;
    out->clear();
    for (int i = 0; i < count; ++i) {
        uint32_t code = 0;
        int symbol = -1;
        for (int len = 1; symbol < 0; ++len) {
            if (len > CHuffman::kMaxCodeBits || p >= total) return -1;
            code |= uint32_t((in[size_t(p >> 3)] >> (p & 7)) & 1) << (len - 1);
            ++p;
            const auto it = std::lower_bound(codes.begin(), codes.end(), std::make_pair(std::make_pair(len, code), 0));
            if (it != codes.end() && it->first == std::make_pair(len, code)) symbol = it->second;
        }
        out->push_back(uint8_t(symbol));
    }
    *end = int(p);
    return 0;
}

// The table decoder (up to four codes a lookup, a bit buffer refilled four
// lookups at a time, walks past 12 bits) against the one-code reference:
// the same result, bytes and end position for every code-length
// distribution from one 1-bit code to 23-bit codes, both header forms,
// lengths on both sides of the bulk loop's limits, and streams that are cut
// short or have bits flipped (a flip in a one-code stream leaves the tree).
TEST(Huffman, TableDecodeMatchesOneCodeAtATime)
{
    std::vector<int> fibonacci{1, 1};
    while (fibonacci.size() < 24)
        fibonacci.push_back(fibonacci[fibonacci.size() - 1] + fibonacci[fibonacci.size() - 2]);
    std::vector<int> geometric;
    for (int v = 0; v < 40; ++v) geometric.push_back(1 + (100000 >> (v / 2)));
    const std::vector<int> dists[] = {{0, 0, 5},    {7, 9},       std::vector<int>(256, 3),
                                      geometric,    Doubling(12), Doubling(13),
                                      Doubling(14), Doubling(17), fibonacci};
    const int lengths[] = {1, 16, 17, 40, 1000, 20000};
    std::mt19937 rng(77);
    int compared = 0, failed = 0;
    for (size_t d = 0; d < std::size(dists); ++d) {
        const Bytes pool = FromCounts(dists[d]);
        for (const int len : lengths) {
            for (const bool canonical : {false, true}) {
                // Every value of the distribution gets its code; the
                // counted stream is a random draw of `len` of them.
                Bytes data(static_cast<size_t>(len));
                for (auto& x : data) x = pool[rng() % pool.size()];
                Bytes all = data;
                all.insert(all.end(), pool.begin(), pool.end());
                CHuffman enc;
                CODEDATA t[256];
                enc.Init8BitEncode(all.data(), int(all.size()), canonical ? 1 : 0, t);
                Bytes buf(size_t(CHuffman::MaxEncodedBytes(int64_t(all.size())) + 8), 0);
                int pos = 0;
                if (canonical)
                    enc.WriteBitLenTable(buf.data(), &pos);
                else
                    enc.WriteFreq8Bit(buf.data(), &pos);
                const int header = pos;
                CHuffman::WriteEncodeData(buf.data(), &pos, data.data(), len, t);
                buf.resize(size_t((pos + 7) / 8));
                CHuffman dec;
                int hp = 0;
                ASSERT_EQ(canonical ? dec.InitDecodeFromBitLenTable(256, buf.data(), &hp, int(buf.size()))
                                    : dec.InitDecode(256, buf.data(), &hp, int(buf.size())),
                          1);
                ASSERT_EQ(hp, header);
                const int bodyBytes = int(buf.size()) - header / 8;
                for (int damage = 0; damage < 6; ++damage) {
                    // 0 intact, 1-2 cut short, 3-5 bits flipped.
                    Bytes in = buf;
                    if (damage == 1 || damage == 2)
                        in.resize(size_t(header / 8 + int(rng() % uint32_t(std::max(bodyBytes, 1)))));
                    for (int f = 0; damage >= 3 && f < 2 * damage - 5; ++f) {
                        const int64_t bit = header + int64_t(rng() % uint32_t(std::max(pos - header, 1)));
                        in[size_t(bit >> 3)] = uint8_t(in[size_t(bit >> 3)] ^ (1u << (bit & 7)));
                    }
                    SCOPED_TRACE(testing::Message() << "dist " << d << " len " << len << " canonical " << canonical
                                                    << " damage " << damage);
                    Bytes want;
                    int wantEnd = -1;
                    const int wantR = ReferenceDecode(t, in, header, len, &want, &wantEnd);
                    Bytes got(static_cast<size_t>(len));
                    int gotEnd = -1;
                    const int gotR = dec.GetDecodeData(in.data(), header, got.data(), len, int(in.size()), &gotEnd);
                    ASSERT_EQ(gotR, wantR);
                    if (damage == 0) {
                        ASSERT_EQ(gotR, 0);
                    }
                    ++compared;
                    if (gotR != 0) {
                        ++failed;
                        continue;
                    }
                    EXPECT_EQ(got, want);
                    EXPECT_EQ(gotEnd, wantEnd);
                }
            }
        }
    }
    EXPECT_EQ(compared, int(std::size(dists)) * int(std::size(lengths)) * 2 * 6);
    EXPECT_GT(failed, 0);
}

TEST(Huffman, GetEncodeSizeAndBitIo)
{
    const Bytes data = {1, 1, 1, 2};
    CHuffman h;
    CODEDATA t[256];
    h.Init8BitEncode(data.data(), 4, 0, t);
    EXPECT_EQ(CHuffman::GetEncodeSize(data.data(), 4, t), 0);  // 4 bits
    EXPECT_EQ(CHuffman::GetEncodeSize(data.data(), -1, t), 0);

    // BitWrite touches nothing past its last bit and keeps the bits below it.
    unsigned char buf[4] = {0x05, 0xAA, 0xAA, 0xAA};
    int pos = 3;
    CHuffman::BitWrite(buf, &pos, 0x1F, 7);  // bits 3..9
    EXPECT_EQ(pos, 10);
    EXPECT_EQ(buf[0], 0xFD);
    EXPECT_EQ(buf[1], 0x00);  // entered at bit 0: cleared first
    EXPECT_EQ(buf[2], 0xAA);
    int v = 0;
    pos = 3;
    CHuffman::BitRead(buf, &pos, &v, 7);
    EXPECT_EQ(v, 0x1F);
    CHuffman::BitRead(buf, &pos, &v, 0);
    EXPECT_EQ(v, 0);

    // BitWriteFast: one store of 4 bytes, clearing the 3 after the first.
    unsigned char fast[6] = {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(CHuffman::BitWriteFast(fast, 4, 0x3, 2), 2);
    EXPECT_EQ(fast[0], 0x31);
    EXPECT_EQ(fast[1], 0);
    EXPECT_EQ(fast[3], 0);
    EXPECT_EQ(fast[4], 0xFF);
}

TEST(Huffman, CorruptInputIsRefused)
{
    const std::string text = "corrupt headers and streams are refused without reading past the buffer";
    const Bytes data(text.begin(), text.end());
    for (bool canonical : {false, true}) {
        SCOPED_TRACE(canonical);
        Coded c = Encode(data, canonical);
        // Every truncation: the header or the stream fails, never reads past.
        for (size_t cut = 0; cut < c.stream.size(); ++cut) {
            Bytes part(c.stream.begin(), c.stream.begin() + long(cut));
            CHuffman h;
            int pos = 0;
            const int ok = canonical ? h.InitDecodeFromBitLenTable(256, part.data(), &pos, int(cut))
                                     : h.InitDecode(256, part.data(), &pos, int(cut));
            if (!ok) continue;
            Bytes out(data.size());
            EXPECT_EQ(h.GetDecodeData(part.data(), pos, out.data(), int(out.size()), int(cut)), -1) << cut;
        }
    }
    // An index past the list of lengths; a leaf count the coder does not have.
    unsigned char bad[200] = {};
    bad[0] = 1;     // indexed, 4-bit fields, one length (n - 1 = 0), the length 0
    bad[1] = 0x02;  // index of symbol 0 (bits 9..11) = 1
    int pos = 0;
    CHuffman h;
    EXPECT_EQ(h.InitDecodeFromBitLenTable(256, bad, &pos, 200), 0);
    pos = 0;
    EXPECT_EQ(h.InitDecode(300, bad, &pos, 200), 0);
    // An incomplete canonical code: lengths 1 for one symbol only, then a
    // stream of 1 bits, a path the code does not have.
    unsigned char one[CHuffman::kMaxBitLenHeaderBytes + 4] = {};
    pos = 0;
    CHuffman::BitWrite(one, &pos, 0, 1);  // direct form
    CHuffman::BitWrite(one, &pos, 0, 1);  // 4-bit fields
    for (int s = 0; s < 256; ++s) CHuffman::BitWrite(one, &pos, s == 7 ? 1 : 0, 4);
    const int start = pos;
    CHuffman::BitWrite(one, &pos, 0xF, 4);
    int hp = 0;
    ASSERT_EQ(h.InitDecodeFromBitLenTable(256, one, &hp, int(sizeof(one))), 1);
    EXPECT_EQ(hp, start);
    unsigned char out[8];
    EXPECT_EQ(h.GetDecodeData(one, hp, out, 3, int(sizeof(one))), -1);
}

}  // namespace
