/*
 * Pins down the parts that encoder and decoder must agree on: quantiser tables, basis tables, bit
 * codes, plane coding, the vector section and the record header. Tables are compared with fixed
 * numbers, and codes are written and then read back with the matching reader. The plane coders are
 * compared bit by bit with plain reference coders built here from the same code-writing helpers.
 * Tests that need a codec make their own, and the random ones use fixed seeds, so a failure
 * repeats. Some steps inside a test depend on the state left by earlier ones, above all in the
 * slot test.
 */
#include "DctEnc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Runs MakeWriteBitData before handing the codec out, and gives each test a separate object, so
// tables scribbled on in one test cannot reach another.
std::unique_ptr<CDctEnc> MakeCodec()
{
    auto c = std::make_unique<CDctEnc>();
    c->MakeWriteBitData();
    return c;
}

// Widens to int so that the result compares directly with a vector<int> literal.
std::vector<int> Row(const short* t, int row) { return std::vector<int>(t + row * 8, t + row * 8 + 8); }

std::vector<int> Column(const short* t, int col)
{
    std::vector<int> v;
    for (int r = 0; r < 8; ++r) v.push_back(t[r * 8 + col]);
    return v;
}

TEST(DctQuality, Quality90FollowsTheDoublePrecisionRule)
{
    auto c = MakeCodec();
    c->SetQuality(90, 0);
    // Natural row 0 is column 0 of the printed table, scaled by 1.0 - 0.8.
    EXPECT_EQ(Row(c->m_QuantYNatural, 0), (std::vector<int>{3, 2, 2, 2, 3, 4, 9, 14}));
    // The 1 and the 7 show why double precision matters. In doubles 1.0 - 0.8 is slightly below
    // 0.2, so a base value of 10 gives just under 2 and truncates to 1, and 40 gives 7 instead of
    // 8. Float arithmetic or a literal 0.2 could change these entries, and with them the decoded
    // pictures.
    EXPECT_EQ(Column(c->m_QuantYNatural, 0), (std::vector<int>{3, 2, 1, 3, 4, 7, 10, 12}));
    // m_QuantY and m_QuantC hold the same steps in scan order; ZigZag[k][2] is the natural index
    // of scan position k.
    for (int k = 0; k < 64; ++k) {
        EXPECT_EQ(c->m_QuantY[k], c->m_QuantYNatural[CDctEnc::ZigZag[k][2]]);
        EXPECT_EQ(c->m_QuantC[k], c->m_QuantCNatural[CDctEnc::ZigZag[k][2]]);
    }
    EXPECT_EQ(c->m_QuantY[1], 2);  // scan position 1 = natural index 1
    EXPECT_EQ(c->m_QuantY[2], 2);  // natural index 8
}

TEST(DctQuality, TellingValues)
{
    struct Case {
        int quality;
        int flat;
        int lumaDc;      // type 0, natural index 0
        int chromaLast;  // type 0, natural index 63
    };
    // From 50 upward the numbers fit a scale of 2 - quality / 50 with truncation: 85 gives 0.3, so
    // 16 becomes 4 and 99 becomes 29. At 100 the scale is 0 and the entries are held at 1. At
    // quality 0 the types part: the flat table has 48 where type 0 has 255.
    const Case cases[] = {
        {0, 48, 255, 255}, {50, 16, 16, 99}, {75, 8, 8, 49}, {85, 4, 4, 29},
        {90, 3, 3, 19},    {95, 1, 1, 9},    {100, 1, 1, 1},
    };
    auto c = MakeCodec();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.quality);
        c->SetQuality(k.quality, 1);
        // In a flat table the order makes no difference, so the natural luma table and the
        // scan-order chroma table can share one loop.
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(c->m_QuantYNatural[i], k.flat);
            ASSERT_EQ(c->m_QuantC[i], k.flat);
        }
        c->SetQuality(k.quality, 0);
        EXPECT_EQ(c->m_QuantYNatural[0], k.lumaDc);
        EXPECT_EQ(c->m_QuantCNatural[63], k.chromaLast);
    }
    // Quality 50: the base tables, transposed. Natural index 1 is printed at row 1, column 0.
    c->SetQuality(50, 0);
    // Quality 50 scales by 1, so the entries equal the base values, and the swapped indices check
    // the transposition alone.
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            EXPECT_EQ(c->m_QuantYNatural[v * 8 + u], CDctEnc::m_quantumybase[u * 8 + v]);
            EXPECT_EQ(c->m_QuantCNatural[v * 8 + u], CDctEnc::m_quantumbbase[u * 8 + v]);
        }
    EXPECT_EQ(c->m_QuantYNatural[1], 12);
    // Damaged headers: qualities far outside 0..100 stay in range.
    c->SetQuality(-100000, 0);
    // The step stops at the largest short and does not wrap to a negative number. At the other end
    // it stops at 1, which matters because MakeForwardFactors divides by it.
    EXPECT_EQ(c->m_QuantYNatural[0], 32767);
    c->SetQuality(1000000, 1);
    EXPECT_EQ(c->m_QuantYNatural[0], 1);
}

TEST(DctQuality, TwoSlotMemory)
{
    auto c = MakeCodec();
    // A new codec already has the tables for quality 75, type 0, but both slots hold -1000,
    // outside the 0..100 range, so neither counts as filled for a normal quality.
    EXPECT_EQ(c->m_Quality, 75);
    EXPECT_EQ(c->m_QuantType, 0u);
    EXPECT_EQ(c->m_SlotQuality[0], -1000);
    EXPECT_EQ(c->m_SlotQuality[1], -1000);
    EXPECT_EQ(c->m_QuantYNatural[0], 8);

    // Each type has a slot of its own, so setting type 1 must leave the remembered quality of type
    // 0 in place.
    c->SetQuality(90, 0);
    c->SetQuality(80, 1);  // flat 6
    EXPECT_EQ(c->m_SlotQuality[0], 90);
    EXPECT_EQ(c->m_SlotQuality[1], 80);
    EXPECT_EQ(c->m_QuantY[5], 6);
    // Scribble on the current tables: a copy-back must restore the slot.
    c->m_QuantY[5] = 99;
    c->SetQuality(90, 0);
    EXPECT_EQ(c->m_QuantYNatural[0], 3);
    c->SetQuality(80, 1);
    // Reading 6 again shows that switching types and back brought the tables from the slot, and
    // that the 99 written into the current table never got into it.
    EXPECT_EQ(c->m_QuantY[5], 6);
    EXPECT_EQ(c->m_Quality, 80);
    EXPECT_EQ(c->m_QuantType, 1u);
    // Any non-zero type is type 1; the same quality and type change nothing.
    c->m_QuantY[5] = 77;
    c->SetQuality(80, 5);
    EXPECT_EQ(c->m_QuantY[5], 77);
    // SetUserQuality also moves the codec back to type 0, though type 1 was current just before.
    c->SetUserQuality(60);
    EXPECT_EQ(c->m_UserQuality, 60);
    EXPECT_EQ(c->m_Quality, 60);
    EXPECT_EQ(c->m_QuantType, 0u);

    float y[64], ch[64];
    c->MakeForwardFactors(y, ch);
    // The comparison is exact, so the product must be formed in float before the division; another
    // order of operations could round differently.
    EXPECT_EQ(y[0], 1.0f / (float(c->m_QuantYNatural[0]) * 1048576.0f));
}

TEST(DctTables, BasisAndBitCounts)
{
    auto c = MakeCodec();
    EXPECT_EQ(c->m_DctTbl[8], 16069);   // A[1][0]
    // The values fit cosines scaled by 16384 and truncated: cos(pi / 8) * 16384 is about 15136.8
    // and the entry is 15136. Rounding to nearest would give 15137.
    EXPECT_EQ(c->m_DctTbl[16], 15136);  // A[2][0]
    for (int x = 0; x < 8; ++x) EXPECT_EQ(c->m_DctTbl[x], 11585);
    // Rows 1 to 7 must sum to exactly 0 in integers, or a flat block would leak into the higher
    // coefficients.
    for (int u = 1; u < 8; ++u) {
        int sum = 0;
        for (int x = 0; x < 8; ++x) sum += c->m_DctTbl[u * 8 + x];
        EXPECT_EQ(sum, 0) << u;
    }
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k) {
            // The inverse tables are the forward ones with the roles swapped: m_IDctTbl is the
            // transpose and m_IDctTblT is the basis itself.
            EXPECT_EQ(c->m_DctTblT[r * 8 + k], c->m_DctTbl[k * 8 + r]);
            EXPECT_EQ(c->m_IDctTbl[r * 8 + k], c->m_DctTbl[k * 8 + r]);
            EXPECT_EQ(c->m_IDctTblT[r * 8 + k], c->m_DctTbl[r * 8 + k]);
        }
    EXPECT_EQ(c->m_Level128[15], 128);
    // A count is the number of binary digits of the magnitude, so it steps up at each power of
    // two: 1023 needs 10 and 1024 needs 11.
    const int counts[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {1023, 10}, {1024, 11}, {4095, 12}};
    for (auto& bc : counts) EXPECT_EQ(c->m_BitCount[bc[0]], bc[1]) << bc[0];
    // A codec number that is not a DCT one gives -1, as 4 does. The loop below checks that the two
    // conversions undo each other for the four modes.
    EXPECT_EQ(CDctEnc::DctModeOfCodec(7), 3);
    EXPECT_EQ(CDctEnc::DctModeOfCodec(3), 2);
    EXPECT_EQ(CDctEnc::DctModeOfCodec(6), 1);
    EXPECT_EQ(CDctEnc::DctModeOfCodec(4), -1);
    for (int m = 0; m < 4; ++m) EXPECT_EQ(CDctEnc::DctModeOfCodec(CDctEnc::CodecOfDctMode(uint32_t(m))), m);
    // Numbering in a 48 x 32 picture: 6 x 4 Y blocks, 3 x 2 macroblocks.
    EXPECT_EQ(CDctEnc::BlockIndex(2, 5, 48), 17);
    // Luma block row 3, column 5 halves to macroblock row 1, column 2, which is 1 * 3 + 2 = 5. A
    // chroma plane has one block per macroblock, so row 1, column 2 gives 5 without halving.
    EXPECT_EQ(CDctEnc::MacroblockOfBlock(0, 3, 5, 48), 5);
    EXPECT_EQ(CDctEnc::MacroblockOfBlock(1, 1, 2, 48), 5);
    // Halving goes toward zero for both signs. An arithmetic shift would turn -7 into -4 and move
    // the chroma prediction.
    EXPECT_EQ(CDctEnc::ChromaVector(-7), -3);
    EXPECT_EQ(CDctEnc::ChromaVector(7), 3);
    EXPECT_EQ(CDctEnc::ScanOrderOf(1, true), CDctEnc::ScanKeyRows);
    EXPECT_EQ(CDctEnc::ScanOrderOf(2, false), CDctEnc::ScanNotKeyRaster);
}

// Writes the codes of `values` (0 = one zero, through the family's run code),
// reads them back with the reader of that family.
TEST(DctValueCode, RoundTripsAndSaturation)
{
    auto c = MakeCodec();
    // Codes are written from the low bit up. The codes of -1 and 1 share the low three bits and
    // differ in bit 3, which is set for the positive value: 0b0001 and 0b1001.
    EXPECT_EQ(c->ValueCode(-1).code, 1);
    EXPECT_EQ(c->ValueCode(-1).length, 4);
    EXPECT_EQ(c->ValueCode(1).code, 9);
    EXPECT_EQ(c->ValueCode(1).length, 4);
    EXPECT_EQ(c->ValueCode(0).length, 3);
    EXPECT_EQ(c->ValueCode(2047).length, 16);
    EXPECT_EQ(c->ValueCode(-1024).length, 16);
    EXPECT_EQ(c->ValueCode(1023).length, 15);

    struct Case {
        int in;
        int out;
    };
    // Values beyond 2047 in either direction saturate, so 2048 comes back as 2047 and -3000 as
    // -2047. 40000 does not even fit a short, so the clamp has to work on the int.
    const Case cases[] = {{1, 1},       {-1, -1},       {2, 2},       {-2, -2},       {3, 3},         {-3, -3},
                          {1023, 1023}, {-1023, -1023}, {1024, 1024}, {-1024, -1024}, {2047, 2047},   {-2047, -2047},
                          {2048, 2047}, {-3000, -2047}, {4095, 2047}, {40000, 2047},  {-40000, -2047}};
    // Both families use the same codes for non-zero values, so one written stream must read back
    // alike through either reader.
    for (bool familyB : {false, true}) {
        Bytes buf(200, 0xEE);
        // Only the first byte is cleared. The others stay 0xEE, so the round trip fails if the
        // writer merges bits into later bytes without clearing them first.
        buf[0] = 0;
        int pos = 0;
        for (const Case& k : cases) {
            const tagWriteBitData& e = c->ValueCode(k.in);
            CDctEnc::WriteEncodeInfo(buf.data(), &pos, e.code, e.length);
        }
        const int bytes = (pos + 7) / 8;
        // The copy ends at the last written byte, so a reader that fetches beyond the stream
        // leaves the allocation and a memory checker can catch it.
        Bytes exact(buf.begin(), buf.begin() + bytes);
        int rp = 0;
        for (const Case& k : cases) {
            int run = -1;
            const int v = familyB ? CDctEnc::InputHiCompress(&rp, exact.data(), &run, bytes)
                                  : CDctEnc::Input(&rp, exact.data(), &run, bytes);
            EXPECT_EQ(v, k.out) << k.in;
        }
        // Equal positions mean the reader used up exactly the bits that were written, which the
        // next code in a stream relies on.
        EXPECT_EQ(rp, pos);
    }
    // The multiplying readers and the map.
    Bytes buf(8, 0);
    int pos = 0;
    CDctEnc::WriteEncodeInfo(buf.data(), &pos, c->ValueCode(-5).code, c->ValueCode(-5).length);
    int rp = 0, run = 0;
    unsigned char map = 0;
    EXPECT_EQ(CDctEnc::InputWithMul(&rp, buf.data(), &run, 7, 8), -35);
    // Rewinds to read the same code again: -5 times 7 gives -35 above, and times 3 gives -15 here.
    // A non-zero value also sets the map byte to 1.
    rp = 0;
    EXPECT_EQ(CDctEnc::InputHiCompressWithMapMul(&rp, buf.data(), &run, &map, 3, 8), -15);
    EXPECT_EQ(map, 1);
}

// Checks how FlushRun splits a zero run into codes at the edges of each length class, and that the
// readers recover the same number of zeros.
TEST(DctRunCodes, FamilyBoundaries)
{
    struct Case {
        bool familyB;
        int zeros;
        std::vector<int> codeLengths;  // codes as written
    };
    // A run longer than the largest class is split: family A's 1025 zeros are 1024 in 13 bits and
    // 1 in 7, so 20 bits, while family B fits them into one 23-bit code. Family B's 65537 need 23
    // + 3 bits.
    const Case cases[] = {
        {false, 1, {7}},    {false, 16, {7}},   {false, 17, {13}},   {false, 1024, {13}},    {false, 1025, {13, 7}},
        {true, 1, {3}},     {true, 2, {6}},     {true, 3, {7}},      {true, 16, {7}},        {true, 17, {17}},
        {true, 1024, {17}}, {true, 1025, {23}}, {true, 65536, {23}}, {true, 65537, {23, 3}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << (k.familyB ? "B " : "A ") << k.zeros);
        Bytes buf(16, 0);
        const int bits = CDctEnc::FlushRun(buf.data(), 0, k.zeros, k.familyB);
        int want = 0;
        for (int l : k.codeLengths) want += l;
        EXPECT_EQ(bits, want);
        // Read back: the runs add up to the zeros, one code per listed length.
        const int bytes = (bits + 7) / 8;
        int pos = 0, total = 0, codes = 0;
        while (pos < bits) {
            int run = -1;
            const int v = k.familyB ? CDctEnc::InputHiCompress(&pos, buf.data(), &run, bytes)
                                    : CDctEnc::Input(&pos, buf.data(), &run, bytes);
            ASSERT_EQ(v, 0);
            // The readers report the zeros that follow the first one, so a single zero comes back
            // as run 0 and one has to be added.
            total += run + 1;
            ++codes;
        }
        EXPECT_EQ(pos, bits);
        // Family B's two zeros are two one-zero codes.
        EXPECT_EQ(codes, k.familyB && k.zeros == 2 ? 2 : int(k.codeLengths.size()));
        EXPECT_EQ(total, k.zeros);
    }
    // Stream order: family A's 17 zeros are 0 0 1, then 16 in 10 bits.
    Bytes buf(8, 0);
    CDctEnc::WriteRunA(buf.data(), 0, 17);
    // The run is stored less one. The third prefix bit gives 0x04, and bit 4 of the value 16 lands
    // on stream bit 3 + 4 = 7, giving 0x80.
    EXPECT_EQ(buf[0], 0x84);  // bits 0 0 1 then 16 = 0b0000010000 from bit 3
    EXPECT_EQ(buf[1], 0x00);
}

// The non-key plane coder against the coder written coefficient by
// coefficient in scan order, for each variant: planes of one to more than
// two 64-block words per row, empty, sparse and dense blocks, runs over
// whole planes (past family B's 65,536) and differences to a previous frame
// that equals the new one in most places.
TEST(DctNotKeyPlane, MatchesTheCoefficientByCoefficientCoder)
{
    auto c = MakeCodec();
    struct Case {
        int width, height;
        int percentNonZero;
    };
    // A width of 512 is exactly 64 blocks per row, 520 is 65, 1032 is 129 and 1608 is 201, so full
    // and partly filled words are both met. The 1608 x 48 plane with no non-zero values is one run
    // of 77184 zeros, more than a single family B code can hold.
    const Case cases[] = {{8, 8, 50}, {512, 16, 2}, {520, 24, 5}, {1608, 16, 60}, {1608, 48, 0}, {1032, 8, 100}};
    std::mt19937 rng(77);
    for (uint32_t mode = 0; mode < 4; ++mode) {
        c->m_DctMode = int32_t(mode);
        // ZEM3 selects both the scan by rows and the run codes of family B. Without kModePlus the
        // coder writes differences to prev; with it, the coefficients themselves.
        const bool rows = mode & CDctEnc::kModeZem3;
        const bool diff = !(mode & CDctEnc::kModePlus);
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " " << k.width << "x" << k.height);
            const size_t n = size_t(k.width) * size_t(k.height);
            std::vector<short> coef(n), prev(n);
            for (size_t i = 0; i < n; ++i) {
                const bool on = int(rng() % 100) < k.percentNonZero;
                prev[i] = short(int(rng() % 7) - 3);
                // Values stay within 2000 either way, so no code saturates in this test, and
                // adding prev cannot overflow a short.
                const short v = on ? short(int(rng() % 4001) - 2000) : 0;
                // In difference mode an unselected place repeats prev, so it is the difference
                // that is 0 and not the coefficient.
                coef[i] = diff ? (on ? short(prev[i] + v) : prev[i]) : v;
            }
            // Reference: every coefficient in scan order, zeros counted into runs.
            Bytes want(n * 2 + 16, 0);
            int pos = 0;
            int64_t zeros = 0;
            auto put = [&](int v) {
                if (v == 0) {
                    ++zeros;
                    return;
                }
                // Pending zeros go out before the value that ends them. The count is not reset at
                // block or row ends, so one run may cross many blocks.
                if (zeros) pos += CDctEnc::FlushRun(want.data(), pos, zeros, rows);
                zeros = 0;
                CDctEnc::WriteEncodeInfo(want.data(), &pos, c->ValueCode(v).code, c->ValueCode(v).length);
            };
            const int blocks = k.width / 8;
            for (int br = 0; br < k.height / 8; ++br) {
                const size_t base = size_t(br) * size_t(blocks) * 64;
                auto at = [&](int b, int kk) {
                    // Coefficients lie block after block, 64 each in natural order, and ZigZag
                    // turns scan position kk into the place inside the block.
                    const size_t i = base + size_t(b) * 64 + size_t(CDctEnc::ZigZag[kk][2]);
                    return diff ? coef[i] - prev[i] : int(coef[i]);
                };
                if (rows) {
                    // Takes position kk from each block of the row before moving on to the next
                    // position, so zeros at the same position in neighbouring blocks join into
                    // long runs.
                    for (int kk = 0; kk < 64; ++kk)
                        for (int b = 0; b < blocks; ++b) put(at(b, kk));
                } else {
                    for (int b = 0; b < blocks; ++b)
                        for (int kk = 0; kk < 64; ++kk) put(at(b, kk));
                }
            }
            // Zeros at the end of the plane are written as well; the stream has no end mark that
            // would replace them.
            if (zeros) pos += CDctEnc::FlushRun(want.data(), pos, zeros, rows);

            Bytes got(n * 2 + 16, 0);
            const int bits = c->EncodeNotKeyBuf(coef.data(), prev.data(), k.width, k.height, got.data());
            ASSERT_EQ(bits, pos);
            // Rounds up to whole bytes, so the unused high bits of the last byte are compared too
            // and must match.
            const size_t bytes = size_t(pos + 7) / 8;
            EXPECT_TRUE(std::equal(got.begin(), got.begin() + std::ptrdiff_t(bytes), want.begin()));
        }
    }
}

// The key plane coder against the same coefficient-by-coefficient coder:
// per block the DC difference (predicted across block rows, saturated),
// then the other positions; ZEM2 ends each block row's run.
TEST(DctKeyPlane, MatchesTheCoefficientByCoefficientCoder)
{
    auto c = MakeCodec();
    // With no non-zero values, 1032 x 16 shows the row rule: ZEM2 writes 8256 zeros per block row,
    // as eight runs of 1024 and one of 64, while ZEM3 has one run of 16512 over the plane.
    const struct {
        int width, height;
        int percentNonZero;
    } cases[] = {{8, 8, 50}, {520, 24, 5}, {1608, 16, 60}, {1032, 16, 0}, {64, 40, 100}};
    std::mt19937 rng(91);
    for (uint32_t mode = 0; mode < 4; ++mode) {
        c->m_DctMode = int32_t(mode);
        const bool rows = mode & CDctEnc::kModeZem3;
        for (const auto& k : cases) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " " << k.width << "x" << k.height);
            const size_t n = size_t(k.width) * size_t(k.height);
            std::vector<short> coef(n);
            // Values reach 3000 either way, past the largest code, so both the DC differences and
            // the other coefficients saturate in places.
            for (auto& v : coef) v = int(rng() % 100) < k.percentNonZero ? short(int(rng() % 6001) - 3000) : 0;
            Bytes want(n * 2 + 16, 0);
            int pos = 0;
            int64_t zeros = 0;
            auto flush = [&] {
                if (zeros) pos += CDctEnc::FlushRun(want.data(), pos, zeros, rows);
                zeros = 0;
            };
            auto put = [&](int v) {
                if (v == 0) {
                    ++zeros;
                    return;
                }
                flush();
                CDctEnc::WriteEncodeInfo(want.data(), &pos, c->ValueCode(v).code, c->ValueCode(v).length);
            };
            const int blocks = k.width / 8;
            int dc = 0;
            auto dcDiff = [&](size_t at) {
                const int d = CDctEnc::ClampCodeValue(coef[at] - dc);
                // The predictor advances by the clamped difference, as a decoder's sum does, and
                // not to the true coefficient. With codes limited to 2047, two blocks with DC 3000
                // give 2047 and then 953, so the error is made up in the second block instead of
                // staying.
                dc += d;
                return d;
            };
            for (int br = 0; br < k.height / 8; ++br) {
                const size_t base = size_t(br) * size_t(blocks) * 64;
                auto at = [&](int b, int kk) { return base + size_t(b) * 64 + size_t(CDctEnc::ZigZag[kk][2]); };
                if (rows) {
                    // ZEM3 writes the DC differences of the whole block row first, so the
                    // predictor runs along the row before other positions are coded.
                    for (int b = 0; b < blocks; ++b) put(dcDiff(at(b, 0)));
                    for (int kk = 1; kk < 64; ++kk)
                        for (int b = 0; b < blocks; ++b) put(coef[at(b, kk)]);
                } else {
                    for (int b = 0; b < blocks; ++b) {
                        put(dcDiff(at(b, 0)));
                        // These values are passed on unclamped, and ValueCode does the saturating.
                        for (int kk = 1; kk < 64; ++kk) put(coef[at(b, kk)]);
                    }
                    flush();
                }
            }
            // Does something for ZEM3 only, since ZEM2 has already flushed at the end of its last
            // row.
            flush();

            Bytes got(n * 2 + 16, 0);
            const int bits = c->EncodeKeyBuf(coef.data(), k.width, k.height, got.data());
            ASSERT_EQ(bits, pos);
            const auto bytes = std::ptrdiff_t(pos + 7) / 8;
            EXPECT_TRUE(std::equal(got.begin(), got.begin() + bytes, want.begin()));
        }
    }
}

// Checks that vectors survive writing and reading, that the section has the expected byte length,
// and that damaged sections are refused.
TEST(DctVectorSection, RoundTripAndItsLength)
{
    auto c = MakeCodec();
    struct Case {
        std::vector<short> vx, vy;
    };
    std::mt19937 rng(5);
    std::vector<short> rx(300), ry(300);
    for (size_t i = 0; i < rx.size(); ++i) {
        // Two thirds of the x parts and three quarters of the y parts are 0, which mixes runs with
        // values in -18..18. About one entry in 50 becomes an intra mark, with y set to 0.
        rx[i] = (rng() % 3) ? 0 : short(int(rng() % 37) - 18);
        ry[i] = (rng() % 4) ? 0 : short(int(rng() % 37) - 18);
        if (rng() % 50 == 0) {
            rx[i] = CDctEnc::kIntraMark;
            ry[i] = 0;
        }
    }
    const Case cases[] = {
        {{0, 0}, {0, 0}},                    // two 6-bit runs: 12 bits
        {{1, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},  // 4 + 7 + 7 bits = 18
        {{-34, 18, -18}, {0, 5, -1}},
        {rx, ry},
        {std::vector<short>(65538, 0), std::vector<short>(65538, 0)},  // a full run waits for the next zero
    };
    for (const Case& k : cases) {
        const int count = int(k.vx.size());
        Bytes out(size_t(count) * 4 + 8, 0xEE);
        const int bytes = c->WriteVectorSection(out.data(), k.vx.data(), k.vy.data(), count);
        Bytes exact(out.begin(), out.begin() + bytes);
        // Filled with 99, which none of the cases contain, so an entry the reader skips cannot
        // pass for a correct one.
        std::vector<short> gx(size_t(count), 99), gy(size_t(count), 99);
        int used = 0;
        ASSERT_EQ(CDctEnc::ReadVectorSection(exact.data(), bytes, gx.data(), gy.data(), count, &used), 0);
        // The reader must report the whole section, its last byte included, because the
        // coefficient streams start right behind it.
        EXPECT_EQ(used, bytes);
        EXPECT_EQ(gx, k.vx);
        EXPECT_EQ(gy, k.vy);
    }
    // 12 bits: 2 bytes; 16 bits (a multiple of 8): 3 bytes, the last one 0.
    Bytes out(16, 0xEE);
    const short zx[2] = {0, 0};
    // The length is bits / 8 + 1 and not the bits rounded up, so a section that ends on a byte
    // boundary still gets one more byte.
    EXPECT_EQ(c->WriteVectorSection(out.data(), zx, zx, 2), 2);
    const short ax[2] = {1, 1}, ay[2] = {1, 1};  // four 4-bit codes
    EXPECT_EQ(c->WriteVectorSection(out.data(), ax, ay, 2), 3);
    EXPECT_EQ(out[2], 0);
    // 65538 zeros per sequence: 65536-run, the 3-bit zero, a 3-bit zero run.
    std::vector<short> zeros(65538, 0);
    Bytes big(64, 0xEE);
    // Each sequence takes 23 + 3 + 3 = 29 bits, so both take 58, and 58 / 8 + 1 makes 8 bytes.
    EXPECT_EQ(c->WriteVectorSection(big.data(), zeros.data(), zeros.data(), 65538), (2 * (23 + 3 + 3)) / 8 + 1);

    // A run past the end of a sequence, and a section cut short, are refused.
    Bytes bad(8, 0);
    CDctEnc::WriteRunB(bad.data(), 0, 5);
    short gx[4], gy[4];
    int used = 0;
    // A run of 5 zeros cannot fit a sequence of 4, and accepting it would write past gx.
    EXPECT_EQ(CDctEnc::ReadVectorSection(bad.data(), 8, gx, gy, 4, &used), -1);
    Bytes cut(1, 0x09);  // +1, then the stream ends
    EXPECT_EQ(CDctEnc::ReadVectorSection(cut.data(), 1, gx, gy, 4, &used), -1);
}

// Checks how the mode is carried in the signs of the stored sizes, and which headers the reader
// refuses.
TEST(DctRecord, HeaderSignsAndChecks)
{
    struct Case {
        int codec, w, h, wantW, wantH;
    };
    // A negative width marks DCT+ and a negative height marks ZEM3, so codec 7 has both negative
    // and codec 2 neither. Sizes are padded up to multiples of 16 first: 100 x 50 becomes 112 x
    // 64.
    const Case cases[] = {{7, 640, 480, -640, -480}, {2, 100, 50, 112, 64}, {3, 16, 16, -16, 16}, {6, 17, 1, 32, -16}};
    for (const Case& k : cases) {
        // 24 header bytes, then room for streams of 1, 2 and 3 bytes. The buffer is exactly full,
        // so declaring it one byte shorter must fail.
        unsigned char rec[24 + 6];
        const uint32_t mode = uint32_t(CDctEnc::DctModeOfCodec(k.codec));
        CDctEnc::WriteFrameHeader(rec, mode, CDctEnc::PadSize(k.w), CDctEnc::PadSize(k.h), 80, 1, 2, 3);
        int32_t w, h;
        std::memcpy(&w, rec, 4);
        std::memcpy(&h, rec + 4, 4);
        EXPECT_EQ(w, k.wantW);
        EXPECT_EQ(h, k.wantH);
        tagDCTFileHeader hdr;
        uint32_t m = 99;
        ASSERT_EQ(CDctEnc::ReadFrameHeader(rec, int(sizeof(rec)), &hdr, &m), 0);
        EXPECT_EQ(m, mode);
        EXPECT_EQ(hdr.Width, CDctEnc::PadSize(k.w));
        EXPECT_EQ(hdr.Height, CDctEnc::PadSize(k.h));
        EXPECT_EQ(hdr.Quality, 80);
        EXPECT_EQ(CDctEnc::ReadFrameHeader(rec, int(sizeof(rec)) - 1, &hdr, &m), -1);  // streams past the end
    }
    auto header = [](int32_t w, int32_t h, int32_t ly) {
        Bytes r(40, 0);
        std::memcpy(r.data(), &w, 4);
        std::memcpy(r.data() + 4, &h, 4);
        std::memcpy(r.data() + 12, &ly, 4);
        return r;
    };
    tagDCTFileHeader hdr;
    uint32_t m;
    // In turn: a zero width, a width that cannot be negated in 32 bits, one that is not a multiple
    // of 16, a negative stream length, a stream of 17 bytes where 40 - 24 = 16 remain, and a width
    // that is too large.
    const Bytes bad[] = {header(0, 16, 0),   header(INT32_MIN, 16, 0), header(20, 16, 0),
                         header(16, 16, -1), header(16, 16, 17),       header(32768, 16, 0)};
    for (const Bytes& b : bad) EXPECT_EQ(CDctEnc::ReadFrameHeader(b.data(), int(b.size()), &hdr, &m), -1);
    // The header itself is acceptable, but 23 bytes are one fewer than it occupies.
    EXPECT_EQ(CDctEnc::ReadFrameHeader(header(16, 16, 16).data(), 23, &hdr, &m), -1);
}

// Builds a record by hand and checks where the reader places the three streams, with and without a
// vector section in front.
TEST(DctRecord, ReaderFindsTheStreamsBehindTheVectorSection)
{
    auto c = MakeCodec();
    // A non-key "ZEM3-DCT+" record of 32 x 16: two macroblocks.
    const short vx[2] = {3, CDctEnc::kIntraMark}, vy[2] = {-2, 0};
    Bytes rec(24 + 16 + 5 + 3, 0);
    // The section is written first, because its length decides the record's total size.
    const int section = c->WriteVectorSection(rec.data() + 24, vx, vy, 2);
    const int streams[3] = {3, 1, 1};
    const int total = 24 + section + 5;
    // Trimmed to the exact size before the view is taken: the view's pointers lead into rec, and
    // resizing later could leave them dangling.
    rec.resize(size_t(total));
    CDctEnc::WriteFrameHeader(rec.data(), 3, 32, 16, 70, streams[0], streams[1], streams[2]);
    short gx[2], gy[2];
    tagDctRecordView view;
    ASSERT_EQ(CDctEnc::ReadFrameRecord(rec.data(), total, false, &view, gx, gy, 2), 0);
    EXPECT_EQ(view.mode, 3u);
    EXPECT_EQ(view.vectorBytes, section);
    EXPECT_EQ(view.stream[0], rec.data() + 24 + section);
    // The third stream starts 3 + 1 bytes after the first, behind the two streams before it.
    EXPECT_EQ(view.stream[2], rec.data() + 24 + section + 4);
    EXPECT_EQ(gx[1], CDctEnc::kIntraMark);
    EXPECT_EQ(gy[0], -2);
    // As a key frame the streams start at 24; too few vector slots or a
    // record one byte short is refused.
    ASSERT_EQ(CDctEnc::ReadFrameRecord(rec.data(), total, true, &view, nullptr, nullptr, 0), 0);
    // The same bytes read as a key frame have no vector section, so the streams start right after
    // the header. The record is then longer than needed, which is accepted.
    EXPECT_EQ(view.stream[0], rec.data() + 24);
    // The picture has two macroblocks, so arrays with one slot each must be refused, or the reader
    // would write past them.
    EXPECT_EQ(CDctEnc::ReadFrameRecord(rec.data(), total, false, &view, gx, gy, 1), -1);
    EXPECT_EQ(CDctEnc::ReadFrameRecord(rec.data(), total - 1, false, &view, gx, gy, 2), -1);
}

}  // namespace
