#include "BmpDct.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "BmpDctKernels.h"
#include "dctkernel_support.h"

namespace {

std::vector<const tagDctKernelTable*> AllTables()
{
    std::vector<const tagDctKernelTable*> t{&DctKernelsScalar()};
    for (SimdLevel l : {SimdLevel::SSE41, SimdLevel::AVX2, SimdLevel::NEON})
        if (const tagDctKernelTable* k = DctKernelsFor(l)) t.push_back(k);
    return t;
}

float Quant20() { return 1.0f / 1048576.0f; }

// The golden blocks of the transforms, on every kernel table this machine has.
TEST(DctKernels, GoldenBlocks)
{
    const DctBasis b;
    for (const tagDctKernelTable* t : AllTables()) {
        SCOPED_TRACE(t->name);
        // Flat 228 minus 128: the vertical sum of coefficient 0 is
        // 838,754,000, all others 0; at 2^-20 the DC is 799.
        unsigned char flat[64];
        std::memset(flat, 228, sizeof(flat));
        float q[64];
        for (float& x : q) x = Quant20();
        short coef[64];
        t->Dct_Basic(flat, coef, 8, q, b.a, b.a, b.level);
        EXPECT_EQ(coef[0], 799);
        for (int i = 1; i < 64; ++i) ASSERT_EQ(coef[i], 0) << i;
        // Without the level shift the sum (2^31 - 8.7e6) still fits 32 bits.
        std::memset(flat, 255, sizeof(flat));
        t->Dct_DifKey(flat, coef, 8, q, b.a, b.a);
        EXPECT_EQ(coef[0], 2039);
        t->Dct_DifWithStaticQuantum(flat, coef, 8, Quant20(), b.a, b.a);
        EXPECT_EQ(coef[0], 2039);
        t->Dct_DifWithStaticQuantum16(flat, flat, coef, 8, Quant20(), b.a, b.a);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(coef[i], 0);

        // DC 800: 227 with the +128, 99 without; 801 gives 228.
        short dc[64] = {};
        unsigned char px[64];
        dc[0] = 800;
        t->IDctWithAdd(dc, px, 8, b.at, b.at);
        for (unsigned char p : px) ASSERT_EQ(p, 227);
        t->IDct_Frame(dc, px, 8, b.at, b.at);
        for (unsigned char p : px) ASSERT_EQ(p, 99);
        dc[0] = 801;
        t->IDctWithAdd(dc, px, 8, b.at, b.at);
        for (unsigned char p : px) ASSERT_EQ(p, 228);

        // All zero: 0, 128, and an exact copy of the reference.
        short zero[64] = {};
        t->IDct_Frame(zero, px, 8, b.at, b.at);
        for (unsigned char p : px) ASSERT_EQ(p, 0);
        t->IDctWithAdd(zero, px, 8, b.at, b.at);
        for (unsigned char p : px) ASSERT_EQ(p, 128);
        unsigned char ref[16 * 8];
        for (int i = 0; i < 128; ++i) ref[i] = uint8_t(i * 7);
        unsigned char out[12 * 8];
        // The encoder copies the reference for a zero block in place of this
        // inverse, whatever the multipliers.
        short anyMul[64];
        for (int i = 0; i < 64; ++i) anyMul[i] = short(i * 977 - 30000);
        for (const short* m : {static_cast<const short*>(nullptr), static_cast<const short*>(anyMul)}) {
            std::memset(out, 0xAB, sizeof(out));
            if (m)
                t->IDctWithOldAddWithMul(zero, m, out, 12, 16, b.at, b.at, ref);
            else
                t->IDctWithOldAdd(zero, out, 12, 16, b.at, b.at, ref);
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c) ASSERT_EQ(out[r * 12 + c], ref[r * 16 + c]);
        }

        // 300 x 300 wraps to 24464 in 16 bits before the transform.
        short big[64] = {}, mul[64], wrapped[64] = {};
        for (short& m : mul) m = 1;
        big[0] = 300;
        mul[0] = 300;
        wrapped[0] = short(24464);
        unsigned char a[64], c2[64];
        t->IDct_FrameWithMul(big, mul, a, 8, b.at, b.at);
        t->IDct_Frame(wrapped, c2, 8, b.at, b.at);
        EXPECT_EQ(std::memcmp(a, c2, 64), 0);
        EXPECT_EQ(a[0], 255);
    }
}

// A residual sum of exactly -2^20 adds nothing: w = -1 is raised to 0.
TEST(DctKernels, NegativeResidualIsRaisedByOne)
{
    const DctBasis b;
    // Identity-like matrices: H = 1024 * e0 row selector makes s >> 10 the
    // coefficient itself; V with 2^20 / value picks the sum exactly.
    short h[64] = {}, v[64] = {};
    for (int i = 0; i < 8; ++i) h[i * 8 + i] = 1024;
    for (int i = 0; i < 8; ++i) v[i * 8 + i] = 16384;
    short coef[64] = {};
    // T = c (+1 when negative); S = 16384 * T; w = S >> 20.
    coef[0] = -64;   // T = -64 + 1 = -63 -> S = -1032192 -> w = -1 -> +1 = 0
    coef[1] = -65;   // T = -64 -> S = -2^20 -> w = -1 -> 0
    coef[2] = -129;  // T = -128 -> S = -2^21 -> w = -2 -> -1
    unsigned char ref[64], out[64];
    std::memset(ref, 100, sizeof(ref));
    for (const tagDctKernelTable* t : AllTables()) {
        SCOPED_TRACE(t->name);
        t->IDctWithOldAdd(coef, out, 8, 8, h, v, ref);
        EXPECT_EQ(out[0], 100);
        EXPECT_EQ(out[1], 100);
        EXPECT_EQ(out[2], 99);
    }
    (void)b;
}

TEST(DctKernels, SaturationsAndBlockCopy)
{
    EXPECT_EQ(CBmpDct::SaturationShort(-32768), -32767);
    EXPECT_EQ(CBmpDct::SaturationShort(-40000), -32767);
    EXPECT_EQ(CBmpDct::SaturationShort(40000), 32767);
    EXPECT_EQ(CBmpDct::SaturationShort(-5), -5);
    EXPECT_EQ(CBmpDct::SaturationU8(-1), 0);
    EXPECT_EQ(CBmpDct::SaturationU8(300), 255);
    EXPECT_EQ(CBmpDct::SaturationU8(77), 77);
    std::vector<unsigned char> src(20 * 9), dst(20 * 9, 0xAB);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i);
    CBmpDct::MakeCopyOfBlock8(dst.data() + 1, src.data() + 1, 20);
    for (int r = 0; r < 9; ++r)
        for (int c = 0; c < 20; ++c) {
            const bool inside = r < 8 && c >= 1 && c < 9;
            EXPECT_EQ(dst[size_t(r * 20 + c)], inside ? src[size_t(r * 20 + c)] : 0xAB);
        }
}

TEST(DctKernels, EntriesForwardToTheActiveTable)
{
    const DctBasis b;
    unsigned char flat[64];
    std::memset(flat, 228, sizeof(flat));
    float q[64];
    for (float& x : q) x = Quant20();
    short coef[64];
    CBmpDct::Dct_Basic(flat, coef, 8, q, b.a, b.a, b.level);
    EXPECT_EQ(coef[0], 799);
    unsigned char px[64];
    CBmpDct::IDctWithAdd(coef, px, 8, b.at, b.at);
    EXPECT_EQ(px[0], 227);  // floor(227.86): the round trip of a flat 228 loses the fraction
}

TEST(DctKernels, VectorKernelsEqualScalar)
{
    bool any = false;
    for (SimdLevel l : {SimdLevel::SSE41, SimdLevel::AVX2, SimdLevel::NEON}) {
        const tagDctKernelTable* t = DctKernelsFor(l);
        if (!t) continue;
        any = true;
        const std::string err = CompareKernelTables(DctKernelsScalar(), *t, 20000, 1234);
        EXPECT_TRUE(err.empty()) << err;
    }
    if (!any) GTEST_SKIP() << "no vector kernels on this processor";
}

}  // namespace
