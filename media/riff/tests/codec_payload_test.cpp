// Frame payload forms of the ZEM codecs: run-length words, stored and
// Huffman forms, key-frame deltas, codec table; damaged payloads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "AviCodecDetail.h"
#include "AviFile.h"
#include "AviFileDetail.h"
#include "CpuLevel.h"

using namespace zemriff::codec;
using zemriff::detail::FCC;
using zemriff::detail::Get32;
using zemriff::detail::Put32;

namespace {

std::vector<uint8_t> Words(const std::vector<uint32_t>& w)
{
    std::vector<uint8_t> b(w.size() * 4);
    for (size_t i = 0; i < w.size(); ++i) Put32(b.data() + 4 * i, w[i]);
    return b;
}

std::vector<uint32_t> RunLength(const std::vector<uint32_t>& in)
{
    auto b = Words(in);
    std::vector<uint8_t> out(8 * in.size() + 8);
    const uint32_t n = CAviFile::ZEMRunLengthCode(b.data(), static_cast<uint32_t>(in.size()), out.data());
    std::vector<uint32_t> w(n);
    for (uint32_t i = 0; i < n; ++i) w[i] = Get32(out.data() + 4 * i);
    return w;
}

std::vector<uint32_t> Expand(const std::vector<uint32_t>& in, uint32_t cap, int64_t* got)
{
    auto b = Words(in);
    std::vector<uint8_t> out(4 * static_cast<size_t>(cap) + 4);
    *got = CAviFile::ZEMRunLengthExpand(b.data(), static_cast<uint32_t>(in.size()), out.data(), cap);
    std::vector<uint32_t> w;
    for (int64_t i = 0; i < *got; ++i) w.push_back(Get32(out.data() + 4 * i));
    return w;
}

TEST(CodecRunLength, CodesAndExpandsTable)
{
    struct Case {
        std::vector<uint32_t> in;
        std::vector<uint32_t> coded;
    };
    const Case cases[] = {
        {{5, 5, 5, 0x77AB0000, 7}, {0x77000003, 5, 0x77000001, 0x77AB0000, 7}},
        {{}, {}},
        {{1}, {1}},
        {{0, 0}, {0x77000002, 0}},
        {{1, 2, 2, 3}, {1, 0x77000002, 2, 3}},
        {{0x77000000, 0x77000000}, {0x77000002, 0x77000000}},
        {{0x76FFFFFF, 0x78000000}, {0x76FFFFFF, 0x78000000}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RunLength(c.in), c.coded);
        int64_t got = 0;
        EXPECT_EQ(Expand(c.coded, static_cast<uint32_t>(c.in.size()), &got), c.in);
        EXPECT_EQ(got, static_cast<int64_t>(c.in.size()));
    }
}

TEST(CodecRunLength, LongRunsSplitIntoConsecutivePairs)
{
    const uint32_t n = 0xFFFFFF + 5;
    std::vector<uint32_t> in(n, 9);
    const auto coded = RunLength(in);
    ASSERT_EQ(coded, (std::vector<uint32_t>{0x77FFFFFF, 9, 0x77000005, 9}));
    int64_t got = 0;
    EXPECT_EQ(Expand(coded, n, &got), in);
}

TEST(CodecRunLength, ExpansionStopsAtItsBuffer)
{
    const struct {
        std::vector<uint32_t> coded;
        uint32_t cap;
        int64_t result;
    } cases[] = {
        {{0x77000005, 1}, 4, -1},    // run past the buffer
        {{1, 2, 3}, 2, -1},          // copied words past the buffer
        {{0x77000003}, 8, -1},       // count without its word
        {{0x77000000, 4, 1}, 1, 1},  // a zero count writes nothing
        {{0x77FFFFFF, 0}, 0x10, -1},
    };
    for (const auto& c : cases) {
        int64_t got = 0;
        Expand(c.coded, c.cap, &got);
        EXPECT_EQ(got, c.result);
    }
}

// Words in the shapes a difference frame has: runs (of 0 and of other
// values, a few very long), lone words, words with the run mark's top
// byte, plain stretches of words unlike their neighbours, and short runs
// among short plain stretches (a noisy picture).
std::vector<uint32_t> MixedWords(size_t n, std::mt19937& rng)
{
    std::vector<uint32_t> w;
    while (w.size() < n) {
        const uint32_t len = 1 + rng() % 40;
        switch (rng() % 5) {
        case 0: {
            // Now and then a run longer than a decoder's buffer of groups.
            const uint32_t run = rng() % 16 ? len : 1000 + rng() % 2000;
            w.insert(w.end(), run, rng() % 3 ? 0u : static_cast<uint32_t>(rng()));
            break;
        }
        case 1: w.push_back(0x77000000u | (rng() & 0xFFFFFFu)); break;
        case 2:
            for (uint32_t k = 0; k < len; ++k) w.push_back(static_cast<uint32_t>(rng()) & 0x76FFFFFFu);
            break;
        case 3: w.insert(w.end(), 1 + rng() % 3, static_cast<uint32_t>(rng())); break;
        default: w.push_back(static_cast<uint32_t>(rng() % 4)); break;
        }
    }
    w.resize(n);
    return w;
}

// The vector scans of the run-length words against the portable loops: the
// same coded words, and the same expanded (added, taken off) bytes and result for
// targets of every length (a last group of 1 to 4 bytes, one too short to
// hold the words), at every alignment of runs and plain stretches. Words
// that do not fit leave an added-to target as it was.
TEST(CodecRunLength, VectorScansMatchPortableLoops)
{
    const SimdLevel detected = GetSimdLevel();
    std::mt19937 rng(11);
    for (int trial = 0; trial < 300; ++trial) {
        const size_t n = trial < 80 ? static_cast<size_t>(trial) : 1 + rng() % 4000;
        const auto in = MixedWords(n, rng);
        SetSimdLevelForTest(SimdLevel::None);
        const auto coded = RunLength(in);
        SetSimdLevelForTest(detected);
        ASSERT_EQ(RunLength(in), coded) << "words " << n;
        const auto codedBytes = Words(coded);
        const auto inBytes = Words(in);
        std::vector<uint8_t> before(4 * n + 8);
        for (auto& b : before) b = static_cast<uint8_t>(rng());
        for (const RunOp op : {RunOp::Expand, RunOp::Add, RunOp::Sub}) {
            for (size_t bytes : {4 * n, 4 * n - 1, 4 * n - 3, 4 * n - 4}) {
                if (bytes > 4 * n) continue;  // n == 0
                int64_t result[2];
                std::vector<uint8_t> target[2];
                for (int vector = 0; vector < 2; ++vector) {
                    SetSimdLevelForTest(vector ? detected : SimdLevel::None);
                    target[vector].assign(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(bytes + 8));
                    result[vector] = ApplyRunLength(codedBytes.data(), static_cast<uint32_t>(coded.size()),
                                                    target[vector].data(), bytes, op);
                }
                SetSimdLevelForTest(detected);
                const char* name = op == RunOp::Add ? "add" : op == RunOp::Sub ? "sub" : "expand";
                EXPECT_EQ(result[1], result[0]) << name << ", words " << n << ", bytes " << bytes;
                EXPECT_EQ(target[1], target[0]) << name << ", words " << n << ", bytes " << bytes;
                std::vector<uint8_t> want(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(bytes + 8));
                if (bytes + 4 > 4 * n) {
                    EXPECT_EQ(result[0], static_cast<int64_t>(n));
                    for (size_t i = 0; i < bytes; ++i)
                        want[i] = static_cast<uint8_t>(op == RunOp::Add   ? want[i] + inBytes[i]
                                                       : op == RunOp::Sub ? want[i] - inBytes[i]
                                                                          : inBytes[i]);
                    EXPECT_TRUE(std::equal(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(bytes),
                                           target[0].begin()))
                        << name << ", words " << n << ", bytes " << bytes;
                } else {
                    EXPECT_EQ(result[0], -1);
                    if (op != RunOp::Expand) {
                        EXPECT_EQ(target[0], want) << "words " << n << ", bytes " << bytes;
                    }
                }
            }
        }
    }
}

// An add split over a pool against the add on the caller: the same bytes
// and result for every pool size, at both SIMD levels, over mixed words,
// long chains of run-mark-like words (where a split may land on a run's
// word), targets with a short last group, and damaged words (too many
// groups, a last run without its word) that must leave the target alone.
TEST(CodecRunLength, AddSplitOverPoolMatchesOneThread)
{
    const SimdLevel detected = GetSimdLevel();
    std::mt19937 rng(23);
    struct Case {
        const char* name;
        std::vector<uint32_t> coded;
        size_t bytes;
    };
    std::vector<Case> cases;
    for (const size_t n : {size_t{70000}, size_t{200003}}) {
        const auto mixed = RunLength(MixedWords(n, rng));
        cases.push_back({"mixed", mixed, 4 * n});
        cases.push_back({"mixed, short last group", mixed, 4 * n - 3});
        cases.push_back({"mixed, too many groups", mixed, 4 * n - 4});
        auto dangling = mixed;
        dangling.push_back(kRunMark | 1);
        cases.push_back({"mixed, run without its word", dangling, 4 * n + 4});
        // Distinct words with the run mark's top byte travel as pairs whose
        // both words look like marks; odd stretches shift the pairing.
        std::vector<uint32_t> marks;
        while (marks.size() < n) {
            const uint32_t len = 1 + rng() % 9000;
            for (uint32_t k = 0; k < len && marks.size() < n; ++k)
                marks.push_back(kRunMark | (static_cast<uint32_t>(marks.size()) & kMaxRun));
            if (marks.size() < n) marks.push_back(static_cast<uint32_t>(rng()) & 0x76FFFFFFu);
        }
        cases.push_back({"run-mark words", RunLength(marks), 4 * n});
    }
    for (const auto& c : cases) {
        const auto codedBytes = Words(c.coded);
        std::vector<uint8_t> before(c.bytes + 8);
        for (auto& b : before) b = static_cast<uint8_t>(rng());
        for (const SimdLevel level : {SimdLevel::None, detected}) {
            SetSimdLevelForTest(level);
            std::vector<uint8_t> want = before;
            const int64_t wantResult = ApplyRunLength(codedBytes.data(), static_cast<uint32_t>(c.coded.size()),
                                                      want.data(), c.bytes, RunOp::Add);
            for (const int32_t threads : {2, 3, 8}) {
                JobPool pool(threads);
                ASSERT_EQ(pool.Size(), threads);
                std::vector<uint8_t> got = before;
                const int64_t result = ApplyRunLength(codedBytes.data(), static_cast<uint32_t>(c.coded.size()),
                                                      got.data(), c.bytes, RunOp::Add, &pool);
                EXPECT_EQ(result, wantResult) << c.name << ", " << threads << " threads";
                EXPECT_TRUE(got == want) << c.name << ", " << threads << " threads";
                if (result < 0) {
                    EXPECT_TRUE(got == before) << c.name << ", " << threads << " threads";
                }
            }
        }
        SetSimdLevelForTest(detected);
    }
}

// The words of a difference made inside the run-length pass against the
// words of the difference made first, at both levels: differences with
// runs, run marks and noise over random previous frames, every length up
// to 80 words and longer ones, each buffer read to its last word only.
TEST(CodecRunLength, DifferenceCodedInOnePass)
{
    const SimdLevel detected = GetSimdLevel();
    std::mt19937 rng(17);
    for (int trial = 0; trial < 200; ++trial) {
        const size_t n = trial < 80 ? static_cast<size_t>(trial) : 1 + rng() % 4000;
        const auto diff = Words(MixedWords(n, rng));
        std::vector<uint8_t> prev(4 * n), cur(4 * n);
        for (size_t i = 0; i < 4 * n; ++i) {
            prev[i] = static_cast<uint8_t>(rng());
            cur[i] = static_cast<uint8_t>(prev[i] + diff[i]);
        }
        for (const bool vector : {false, true}) {
            SetSimdLevelForTest(vector ? detected : SimdLevel::None);
            std::vector<uint8_t> want(8 * n + 8), got(8 * n + 8);
            const uint32_t wantWords = CAviFile::ZEMRunLengthCode(diff.data(), static_cast<uint32_t>(n), want.data());
            const uint32_t gotWords = RunLengthCodeDifference(cur.data(), prev.data(), static_cast<uint32_t>(n),
                                                              got.data());
            EXPECT_EQ(gotWords, wantWords) << "words " << n << (vector ? " vector" : "");
            EXPECT_EQ(got, want) << "words " << n << (vector ? " vector" : "");
        }
        SetSimdLevelForTest(detected);
    }
}

// A picture-like content: smooth ramps with some noise.
std::vector<uint8_t> Content(size_t n, uint32_t seed, int noise)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> c(n);
    for (size_t i = 0; i < n; ++i) c[i] = static_cast<uint8_t>((i / 7) % 40 + (noise ? rng() % noise : 0));
    return c;
}

TEST(CodecPayload, FormsRoundTripTable)
{
    struct Case {
        size_t n;
        int noise;
        bool freq;
        uint32_t flags;
        uint32_t parts;  // expected form
    };
    const Case cases[] = {
        {10000, 4, true, 0x60000000, 8},   // compressible, frequency table
        {10001, 4, false, 0x20000000, 8},  // odd size, bit-length table
        {10000, 256, false, 0, 0},         // noise does not compress: stored
        {10, 0, true, 0x40000000, 0},      // tiny content: stored
        {0, 0, false, 0x20000000, 0},     {7, 0, false, 0, 0},
        {1000, 1, false, 0, 8},  // a small content still worth coding
    };
    CHuffman huff;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        const auto content = Content(c.n, 1, c.noise);
        std::vector<uint8_t> out(PayloadCapacity(c.n));
        const uint32_t size = BuildPayload(huff, content.data(), static_cast<uint32_t>(c.n), c.flags, c.freq,
                                           out.data());
        ASSERT_LE(size, out.size());
        // Built from the counts of its estimate: the same bytes.
        uint64_t counts[256];
        const uint32_t est = EstimatePayload(huff, content.data(), static_cast<uint32_t>(c.n), c.freq, counts);
        EXPECT_EQ(est, c.parts ? size : UINT32_MAX);
        std::vector<uint8_t> fromCounts(out.size());
        ASSERT_EQ(BuildPayload(huff, content.data(), static_cast<uint32_t>(c.n), c.flags, c.freq, fromCounts.data(),
                               false, 8, true, counts),
                  size);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + size, fromCounts.begin()));
        EXPECT_EQ(size % 2 == 0 || Get32(out.data()) == 0, true);
        EXPECT_EQ(Get32(out.data()), c.parts);
        const uint32_t word = Get32(out.data() + 4);
        EXPECT_EQ(word & 0x60000000u, c.flags);
        const uint32_t length = word & kLengthMask;
        if (c.parts == 0) {
            EXPECT_EQ(size, c.n + 8);
            EXPECT_EQ(length, c.n);
        } else {
            EXPECT_TRUE(word & kHuffmanBit);
            EXPECT_LT(size, c.n + 8);
            EXPECT_EQ(size, 8 + length + 32 + ((8 + length) & 1));
            if ((8 + length) & 1) {
                EXPECT_EQ(out[size - 1], 0);
            }
            // Part starts count from payload bit 0 and grow.
            uint32_t prev = 96;
            for (int k = 0; k < 8; ++k) {
                const uint32_t s = Get32(out.data() + 8 + length + 4 * k);
                EXPECT_GE(s, prev);
                prev = s;
            }
        }
        std::vector<uint8_t> back(c.n + 1);
        EXPECT_EQ(CAviFile::DecodeZEMPayload(out.data(), size, back.data(), static_cast<uint32_t>(c.n), c.freq),
                  static_cast<int64_t>(c.n));
        EXPECT_TRUE(std::equal(content.begin(), content.end(), back.begin()));
        // Parallel decoding by parts gives the same bytes.
        for (int threads : {2, 4, 8}) {
            JobPool pool(threads);
            std::vector<uint8_t> par(c.n + 1);
            EXPECT_EQ(DecodePayload(out.data(), size, par.data(), static_cast<uint32_t>(c.n), c.freq, huff, &pool),
                      static_cast<int64_t>(c.n));
            EXPECT_TRUE(std::equal(content.begin(), content.end(), par.begin()));
        }
    }
}

TEST(CodecPayload, OnePartAndPartlessHuffmanReadAsOneStream)
{
    CHuffman huff;
    const auto content = Content(5000, 2, 3);
    std::vector<uint8_t> out(PayloadCapacity(content.size()));
    const uint32_t size = BuildPayload(huff, content.data(), 5000, 0, false, out.data());
    ASSERT_EQ(Get32(out.data()), 8u);
    for (uint32_t parts : {0u, 1u}) {
        auto p = out;
        Put32(p.data(), parts);
        std::vector<uint8_t> back(5000);
        EXPECT_EQ(CAviFile::DecodeZEMPayload(p.data(), size - 32, back.data(), 5000, 0), 5000);
        EXPECT_EQ(back, content);
    }
}

TEST(CodecPayload, DamagedPayloadsFail)
{
    CHuffman huff;
    const auto content = Content(4000, 3, 3);
    std::vector<uint8_t> good(PayloadCapacity(content.size()));
    const uint32_t size = BuildPayload(huff, content.data(), 4000, 0, false, good.data());
    ASSERT_EQ(Get32(good.data()), 8u);
    const uint32_t length = Get32(good.data() + 4) & kLengthMask;
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&, uint32_t&, uint32_t&)> damage;
    };
    const Case cases[] = {
        {"short", [](auto&, uint32_t& s, uint32_t&) { s = 7; }},
        {"length past payload", [](auto& p, uint32_t&, uint32_t&) { Put32(p.data() + 4, Get32(p.data() + 4) + 100); }},
        {"raw length past buffer", [](auto&, uint32_t&, uint32_t& cap) { cap = 3999; }},
        {"parts 3", [](auto& p, uint32_t&, uint32_t&) { Put32(p.data(), 3); }},
        {"part table cut", [](auto&, uint32_t& s, uint32_t&) { s -= 8; }},
        {"part start past codes",
         [length](auto& p, uint32_t&, uint32_t&) { Put32(p.data() + 8 + length + 12, 0x7fffffff); }},
        {"part starts backwards", [length](auto& p, uint32_t&, uint32_t&) { Put32(p.data() + 8 + length + 16, 100); }},
        {"codes cut", [](auto& p, uint32_t&, uint32_t&) { Put32(p.data() + 4, 0x80000000u | 40); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = good;
        uint32_t s = size, cap = 4000;
        c.damage(p, s, cap);
        std::vector<uint8_t> back(4000);
        EXPECT_EQ(CAviFile::DecodeZEMPayload(p.data(), s, back.data(), cap, 0), -1);
        JobPool pool(8);
        EXPECT_EQ(DecodePayload(p.data(), s, back.data(), cap, false, huff, &pool), -1);
    }
    // A last part that starts at the end of the codes passes the table's
    // checks; only that part's own decode, on a worker, runs out of bits.
    // One stream never reads the table, so only the split decode fails.
    {
        auto p = good;
        Put32(p.data() + 8 + length + 28, 64 + 8 * length);
        std::vector<uint8_t> back(4000);
        JobPool pool(8);
        EXPECT_EQ(DecodePayload(p.data(), size, back.data(), 4000, false, huff, &pool), -1);
    }
    // Stored form longer than the buffer.
    std::vector<uint8_t> stored(16 + 100);
    Put32(stored.data() + 4, 100);
    std::vector<uint8_t> back(50);
    EXPECT_EQ(CAviFile::DecodeZEMPayload(stored.data(), 108, back.data(), 50, 0), -1);
}

// Key deltas made and undone by the vector loops and by the portable ones,
// over sizes around the 16-byte steps.
TEST(CodecPayload, KeyDeltasUndo)
{
    const SimdLevel start = GetSimdLevel();
    for (size_t group : {3u, 6u}) {
        for (size_t n : {0u, 1u, 5u, 6u, 7u, 18u, 19u, 21u, 22u, 23u, 38u, 600u, 601u, 4099u}) {
            SCOPED_TRACE(testing::Message() << "group " << group << " n " << n);
            const auto c = Content(n, 9, 200);
            std::vector<uint8_t> d(n), portable(n);
            SetSimdLevelForTest(SimdLevel::None);
            if (n) MakeKeyDeltas(c.data(), portable.data(), n, group);
            SetSimdLevelForTest(start);
            if (n) MakeKeyDeltas(c.data(), d.data(), n, group);
            EXPECT_EQ(d, portable);
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ(d[i], i < group ? c[i] : static_cast<uint8_t>(c[i] - c[i - group])) << i;
            UndoKeyDeltas(d.data(), n, group);
            EXPECT_EQ(d, c);
            SetSimdLevelForTest(SimdLevel::None);
            UndoKeyDeltas(portable.data(), n, group);
            SetSimdLevelForTest(start);
            EXPECT_EQ(portable, c);
        }
    }
}

// The pool's pieces and carries against the one-thread running sums, at
// both vector levels, for sizes on both sides of the smallest piece and
// tails off the 48-byte steps of the carry loop.
TEST(CodecPayload, KeyDeltasUndoOnPoolMatchesOneThread)
{
    const SimdLevel start = GetSimdLevel();
    const size_t piece = 64 * 1024;
    for (const int32_t threads : {1, 2, 4, 8}) {
        JobPool pool(threads);
        ASSERT_EQ(pool.Size(), threads);
        for (const size_t group : {3u, 6u}) {
            for (const size_t n : {2 * piece - 1, 2 * piece + 47, 4 * piece + 5, 8 * piece + 1001}) {
                for (const SimdLevel level : {start, SimdLevel::None}) {
                    SCOPED_TRACE(testing::Message() << "threads " << threads << " group " << group << " n " << n
                                                    << " level " << static_cast<int>(level));
                    SetSimdLevelForTest(level);
                    auto want = Content(n, static_cast<uint32_t>(n), 256);
                    auto got = want;
                    UndoKeyDeltas(want.data(), n, group);
                    UndoKeyDeltasOnPool(pool, got.data(), n, group);
                    SetSimdLevelForTest(start);
                    ASSERT_EQ(got, want);
                }
            }
        }
    }
}

// A difference frame added (or taken off) in pieces on the pool against
// the one-thread pass and the expand and add/sub the decoder did before: runs that cross the pieces' starts,
// a run of 0 over several pieces, words that end early (the rest is 0),
// and words that do not fit (refused, the reference untouched), at both
// vector levels and odd reference sizes.
TEST(CodecPayload, DifferenceOnPoolMatchesOneThread)
{
    auto apply = [](JobPool* pool, const uint8_t* words, uint32_t count, uint8_t* ref, size_t refBytes, bool add) {
        return ApplyRunLength(words, count, ref, refBytes, add ? RunOp::Add : RunOp::Sub, pool) >= 0;
    };
    const SimdLevel start = GetSimdLevel();
    const size_t groups = 8 * 64 * 1024 + 3;
    // Content: noise, a long flat stretch, a zero stretch across pieces.
    std::vector<uint8_t> diff(4 * groups);
    std::mt19937 rng(5);
    for (size_t i = 0; i < diff.size(); ++i) {
        const size_t g = i / 4;
        diff[i] = g % 100000 < 30000 ? static_cast<uint8_t>(rng() % 3) : g < 300000 ? 0 : static_cast<uint8_t>(g % 7);
    }
    std::vector<uint8_t> words(RunLengthCapacity(diff.size()));
    const uint32_t n = CAviFile::ZEMRunLengthCode(diff.data(), static_cast<uint32_t>(groups), words.data());
    struct Case {
        const char* name;
        uint32_t words;
        size_t refBytes;
        bool fits;
    };
    const Case cases[] = {
        {"whole", n, 4 * groups, true},          {"odd size", n, 4 * groups - 3, true},
        {"ends early", n / 2, 4 * groups, true}, {"no words", 0, 4 * groups - 1, true},
        {"overrun", n, 4 * groups - 40, false},  {"run lacks its word", n + 1, 4 * groups, false},
    };
    Put32(words.data() + 4 * static_cast<size_t>(n), 0x77000005u);  // the run word of the last case
    for (const int32_t threads : {0, 2, 4, 8}) {
        JobPool pool(threads);
        for (const Case& c : cases) {
            for (const bool add : {true, false}) {
                for (const SimdLevel level : {start, SimdLevel::None}) {
                    SCOPED_TRACE(testing::Message() << c.name << " threads " << threads << " add " << add << " level "
                                                    << static_cast<int>(level));
                    SetSimdLevelForTest(level);
                    const auto ref = Content(c.refBytes, 3, 256);
                    auto want = ref, got = ref;
                    const bool wantOk = apply(nullptr, words.data(), c.words, want.data(), c.refBytes, add);
                    const bool gotOk = apply(threads ? &pool : nullptr, words.data(), c.words, got.data(), c.refBytes,
                                             add);
                    SetSimdLevelForTest(start);
                    ASSERT_EQ(wantOk, c.fits);
                    ASSERT_EQ(gotOk, c.fits);
                    ASSERT_EQ(got, want);
                    if (!c.fits) {
                        ASSERT_EQ(got, ref);
                    }
                }
            }
        }
    }
    // Runs only, after one plain word: the shares of the words start on a
    // run's value, so each piece starts one word further on.
    std::vector<uint8_t> runs(4 * (2 * groups - 1));
    Put32(runs.data(), 0x01020304u);
    for (size_t g = 1; g < groups; ++g) {
        Put32(runs.data() + 4 * (2 * g - 1), 0x77000001u);
        Put32(runs.data() + 4 * (2 * g), static_cast<uint32_t>(g * 2654435761u));
    }
    for (const int32_t threads : {2, 8}) {
        JobPool pool(threads);
        auto want = Content(4 * groups, 6, 256), got = want;
        const auto count = static_cast<uint32_t>(runs.size() / 4);
        ASSERT_TRUE(apply(nullptr, runs.data(), count, want.data(), want.size(), true));
        ASSERT_TRUE(apply(&pool, runs.data(), count, got.data(), got.size(), true));
        EXPECT_EQ(got, want) << threads;
    }
    // The one-thread form is the expand and the add the decoder did before.
    std::vector<uint8_t> expanded(4 * groups + 4);
    ASSERT_EQ(CAviFile::ZEMRunLengthExpand(words.data(), n, expanded.data(), static_cast<uint32_t>(groups)),
              static_cast<int64_t>(groups));
    JobPool pool(8);
    for (const bool add : {true, false}) {
        auto ref = Content(4 * groups, 4, 256), want = ref;
        for (size_t i = 0; i < want.size(); ++i)
            want[i] = static_cast<uint8_t>(add ? want[i] + expanded[i] : want[i] - expanded[i]);
        ASSERT_TRUE(apply(&pool, words.data(), n, ref.data(), ref.size(), add));
        EXPECT_EQ(ref, want) << add;
    }
}

TEST(CodecTable, FourCCsAndPredicates)
{
    const char* fcc[] = {"ZEM1", "ZEM0", "ZEM2", "ZEM3", "ZEM5", "ZEM4", "ZEM6", "ZEM7", "ZEM8"};
    for (int c = 0; c <= 8; ++c) {
        EXPECT_EQ(CAviFile::ZEMCodecFourCC(c), FCC(fcc[c]));
        EXPECT_EQ(CodecOfFourCC(FCC(fcc[c])), c);
        EXPECT_EQ(UsesFreqTable(c), c == 0 || c == 1);
        EXPECT_EQ(CAviFile::EncoderSupportYV12Input(c), c != 1 && c != 5 && c != 8 ? 1 : 0);
    }
    EXPECT_EQ(CAviFile::EncoderSupportYV12Input(-1), 0);
    EXPECT_EQ(CAviFile::EncoderSupportYV12Input(9), 0);
    // Odd sizes: the packed YV12 content covers the half blocks too.
    EXPECT_EQ(CAviFile::ZEMContentSize(0, 5, 3), 5 * 3 + 2 * 3 * 2);
    EXPECT_EQ(CAviFile::ZEMContentSize(4, 4, 2), 12);
    EXPECT_EQ(CAviFile::ZEMContentSize(5, 5, 3), 45);
    EXPECT_EQ(CAviFile::ZEMContentSize(8, 5, 3), 60);
    EXPECT_EQ(CAviFile::ZEMContentSize(2, 5, 3), 0);
}

// Buffers on both sides of the large-block bound: GetZeroed clears (fresh
// and reused), Get keeps what a smaller request wrote, a large block is
// aligned to the large-page size, and a vector through BlockAllocator keeps
// its bytes when it grows across the bound.
TEST(CodecBlocks, BuffersAroundTheLargeBlockBound)
{
    const size_t sizes[] = {
        1, 4095, kLargeBlockBytes - 1, kLargeBlockBytes, kLargeBlockBytes + 1, 3 * kLargeBlockBytes + 5};
    for (const size_t n : sizes) {
        SCOPED_TRACE(n);
        Bytes b;
        uint8_t* p = b.GetZeroed(n);
        EXPECT_EQ(std::count(p, p + n, uint8_t{0}), static_cast<std::ptrdiff_t>(n));
        if (n >= kLargeBlockBytes) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kLargeBlockBytes, 0u);
        }
        std::memset(p, 0xA5, n);
        EXPECT_EQ(b.Get(n / 2 + 1), p);  // no larger: the same block, bytes kept
        EXPECT_EQ(p[n / 2], 0xA5);
        p = b.GetZeroed(n);
        EXPECT_EQ(std::count(p, p + n, uint8_t{0}), static_cast<std::ptrdiff_t>(n));
        p = b.Get(n + kLargeBlockBytes);
        std::memset(p, 0x5A, n + kLargeBlockBytes);
        EXPECT_EQ(b.n, n + kLargeBlockBytes);

        std::vector<uint8_t, BlockAllocator<uint8_t>> v(n, uint8_t{7});
        v.resize(n + kLargeBlockBytes, uint8_t{9});
        EXPECT_EQ(std::count(v.begin(), v.end(), uint8_t{7}), static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(v[n], 9);
        EXPECT_EQ(v.back(), 9);
    }
}

}  // namespace
