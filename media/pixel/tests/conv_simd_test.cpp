// Vector kernels against the scalar kernels, bit for bit, on random and
// edge-valued rows of every small width, at unaligned starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "BmpUtil.h"
#include "PixelKernels.h"
#include "pixel_support.h"

namespace {

// Collects the distinct kernel tables to test. KernelsForLevel can give null for a level, and two
// levels can share a table, so nulls are dropped and a table already listed is not added twice. An
// empty result makes the tests skip.
std::vector<const pixk::Kernels*> VectorTables()
{
    std::vector<const pixk::Kernels*> out;
    for (SimdLevel l : {SimdLevel::SSE2, SimdLevel::SSE41, SimdLevel::AVX2, SimdLevel::NEON}) {
        const pixk::Kernels* k = pixk::KernelsForLevel(l);
        if (k && std::find(out.begin(), out.end(), k) == out.end()) out.push_back(k);
    }
    return out;
}

std::vector<uint8_t> Source(size_t n, uint32_t seed)
{
    // The lowest seed bit picks the generator. RowKernelsMatchScalar builds pairs * 100 + off * 10
    // + seed, so its seeds 0 and 2 give random bytes, 1 and 3 edge values.
    return (seed & 1) ? pixtest::EdgeBytes(n, seed) : pixtest::RandomBytes(n, seed);
}

TEST(ConvSimd, RowKernelsMatchScalar)
{
    const auto& s = pixk::ScalarKernels();
    const auto tables = VectorTables();
    if (tables.empty()) GTEST_SKIP() << "no vector forms in this build";
    for (const pixk::Kernels* v : tables) {
        // Rows run from 2 to 74 pixels, which covers rows too short to fill a vector as well as
        // long ones that leave a tail.
        for (int pairs = 1; pairs <= 37; ++pairs) {
            for (int off = 0; off < 3; ++off) {
                for (uint32_t seed = 0; seed < 4; ++seed) {
                    const uint32_t sd = uint32_t(pairs * 100 + off * 10) + seed;
                    SCOPED_TRACE(testing::Message()
                                 << v->name << " pairs " << pairs << " offset " << off << " seed " << sd);
                    const int n = 2 * pairs;
                    // Two RGB32 rows of n pixels take n * 8 bytes, the largest use of this data;
                    // the other reads below start within it and share its bytes.
                    auto in = Source(size_t(n) * 8 + 64, sd);
                    // RGB32 rows at an unaligned start.
                    std::vector<uint32_t> top(size_t(n) + 4), bot(size_t(n) + 4);
                    std::memcpy(top.data() + off, in.data(), size_t(n) * 4);
                    std::memcpy(bot.data() + off, in.data() + n * 4, size_t(n) * 4);
                    for (int32_t role : {0, 2}) {
                        // Both buffers start with the same 0xCD bytes and are compared whole, so a
                        // byte that only one table writes past the rows shows up too.
                        std::vector<uint8_t> a(size_t(n) * 3 + 16, 0xCD), b(a);
                        // The four outputs lie end to end: two rows of n bytes, then two of pairs
                        // bytes. With pairs 3 they start at 0, 6, 12 and 15, and bytes 18 to 33
                        // are spare.
                        v->e1Pair(top.data() + off, bot.data() + off, pairs, a.data(), a.data() + n, a.data() + 2 * n,
                                  a.data() + 2 * n + pairs, role);
                        s.e1Pair(top.data() + off, bot.data() + off, pairs, b.data(), b.data() + n, b.data() + 2 * n,
                                 b.data() + 2 * n + pairs, role);
                        ASSERT_EQ(a, b) << "E1 role " << role;
                    }
                    for (int32_t role : {0, 2}) {
                        std::vector<uint8_t> a(size_t(pairs) * 6 + 8, 0xCD), b(a);
                        // Output starts at byte 1 to be unaligned, which leaves byte 0 and the
                        // last 7 bytes to catch stray writes.
                        v->e1Packed(top.data() + off, bot.data() + off, pairs, a.data() + 1, role);
                        s.e1Packed(top.data() + off, bot.data() + off, pairs, b.data() + 1, role);
                        ASSERT_EQ(a, b) << "E1 packed role " << role;
                        std::vector<uint32_t> c(size_t(n) * 2 + 2, 0xCDCDCDCD), d(c);
                        v->dPacked(in.data() + off, pairs, c.data(), c.data() + n, role, 0);
                        s.dPacked(in.data() + off, pairs, d.data(), d.data() + n, role, 0);
                        ASSERT_EQ(c, d) << "D packed role " << role;
                    }
                    // Reads the same bytes as planes. With pairs 3 and off 1 the two rows begin at
                    // 1 and 7, cb at 13 and cr at 16.
                    const uint8_t* y0 = in.data() + off;
                    const uint8_t* y1 = y0 + n;
                    const uint8_t* cb = y1 + n;
                    const uint8_t* cr = cb + pairs;
                    // At n - 1 the last chroma sample serves a single pixel, which an even width
                    // never reaches. The second output row still starts at n.
                    for (int len : {n, n - 1}) {
                        for (int32_t role : {0, 2}) {
                            std::vector<uint32_t> a(size_t(n) * 2 + 4, 0xCDCDCDCD), b(a);
                            v->dPair(y0, y1, cb, cr, len, a.data(), a.data() + n, role, 255);
                            s.dPair(y0, y1, cb, cr, len, b.data(), b.data() + n, role, 255);
                            ASSERT_EQ(a, b) << "D role " << role << " len " << len;
                        }
                    }
                    std::vector<uint8_t> a(size_t(n) * 3 + 16, 0xCD), b(a);
                    v->e2Pair(y0, y1, cb, cr, pairs, a.data(), a.data() + n, a.data() + 2 * n,
                              a.data() + 2 * n + pairs);
                    s.e2Pair(y0, y1, cb, cr, pairs, b.data(), b.data() + n, b.data() + 2 * n, b.data() + 2 * n + pairs);
                    ASSERT_EQ(a, b) << "E2";
                    {
                        std::vector<uint8_t> uvA(size_t(n) * 2 + 8, 0xCD), uvB(uvA);
                        // n is even, so n + 3 is an odd count. The assert that follows also
                        // matters to the join, which writes over these buffers and needs them
                        // equal beforehand.
                        v->uvSplit(y0, n + 3, uvA.data(), uvA.data() + n + 3);
                        s.uvSplit(y0, n + 3, uvB.data(), uvB.data() + n + 3);
                        ASSERT_EQ(uvA, uvB) << "uv split";
                        v->uvJoin(y0, y1, n + 1, uvA.data() + 1);
                        s.uvJoin(y0, y1, n + 1, uvB.data() + 1);
                        ASSERT_EQ(uvA, uvB) << "uv join";
                    }
                    std::vector<uint8_t> d1(size_t(n) * 2, 0xCD), d2(d1), d3(d1), d4(d1);
                    // The length is odd and one short of the buffers, so their last byte must stay
                    // 0xCD in both or differ. The read from cb runs on past its plane into later
                    // input bytes.
                    v->sub(y0, cb, d1.data(), n * 2 - 1);
                    s.sub(y0, cb, d2.data(), n * 2 - 1);
                    v->add(y0, cb, d3.data(), n * 2 - 1);
                    s.add(y0, cb, d4.data(), n * 2 - 1);
                    ASSERT_EQ(d1, d2);
                    ASSERT_EQ(d3, d4);
                    // Opaque copy, to another buffer and in place, at an odd
                    // length so the tail runs too.
                    std::vector<uint32_t> px((size_t(n) * 2 + 3) / 4 + 1), o1(px.size(), 0xCDCDCDCD), o2(o1);
                    std::memcpy(px.data(), y0, px.size() * 4 - 4);
                    const int32_t count = int32_t(px.size()) - 1;
                    v->opaque(px.data(), o1.data(), count);
                    s.opaque(px.data(), o2.data(), count);
                    ASSERT_EQ(o1, o2) << "opaque";
                    // Agreement with the scalar table would not show an error both share, so the
                    // last pixel is also checked against its source.
                    ASSERT_EQ(o1[size_t(count) - 1], px[size_t(count) - 1] | 0xFF000000u);
                    ASSERT_EQ(o1.back(), 0xCDCDCDCDu);
                    // This overwrites px, so it must follow the checks that read the source. The
                    // comparison leaves out the last word, which is 0 in px but 0xCDCDCDCD in o2.
                    v->opaque(px.data(), px.data(), count);
                    ASSERT_TRUE(std::equal(px.begin(), px.end() - 1, o2.begin())) << "opaque in place";
                }
            }
        }
    }
}

// Whole frames through the public operations with each table in force.
TEST(ConvSimd, FramesMatchScalar)
{
    const auto tables = VectorTables();
    if (tables.empty()) GTEST_SKIP() << "no vector forms in this build";
    struct Size {
        int w, h;
    } sizes[] = {{2, 2}, {17, 9}, {64, 36}, {130, 31}};
    for (const auto& sz : sizes) {
        const int w = sz.w, h = sz.h;
        auto rgb = pixtest::RandomRGB32(w, h, uint32_t(w * h));
        auto planes = pixtest::EdgeBytes(size_t(w * h * 2), uint32_t(w + h));
        // Runs five conversions under one table into one buffer, at 0, 2, 4, 8 and 10 times w * h
        // bytes. Bytes between the outputs keep 0xCD and are compared as well.
        auto run = [&](SimdLevel level) {
            pixk::SelectKernelsForTest(level);
            std::vector<uint8_t> out(size_t(w * h) * 16, 0xCD);
            uint8_t* p = out.data();
            CBmpUtil::Raw_RGBtoYV12(rgb.data(), w, h, p, 1);
            p += w * h * 2;
            CBmpUtil::RGBtoYV12A(rgb.data(), w, h, p, 0);
            p += w * h * 2;
            CBmpUtil::YV12toRGB(planes.data(), reinterpret_cast<uint32_t*>(p), w, h, w, h, 1);
            p += w * h * 4;
            CBmpUtil::YV12AtoYV12(planes.data(), p, p + w * h, p + w * h + w * h / 4, w, h, w, h, 1);
            p += w * h * 2;
            // Chroma planes round down to w / 2 by h / 2: at 17x9 each has 8 * 4 = 32 bytes, the
            // first at 153 and the second at 185.
            CBmpUtil::YV12toYV12A(planes.data(), planes.data() + w * h, planes.data() + w * h + (w / 2) * (h / 2), p, w,
                                  h, w, h, 0);
            return out;
        };
        const auto scalar = run(SimdLevel::None);
        for (SimdLevel l : {SimdLevel::SSE2, SimdLevel::AVX2, SimdLevel::NEON}) {
            if (!pixk::KernelsForLevel(l)) continue;
            EXPECT_EQ(run(l), scalar) << w << "x" << h << " " << SimdLevelName(l);
        }
        // The forced table outlives run, so the one for the detected level is put back; otherwise
        // later tests would use the last one forced here.
        pixk::SelectKernelsForTest(GetSimdLevel());
    }
}

}  // namespace
