// The packed thumbnail image: its coder's tables, golden packed bytes, the
// decoder's checks on damaged forms and the size rules.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CQrvImage.h"
#include "QrvCoder.h"
#include "TestSupport.h"
#include "ThumbStretch.h"
#include "folder_test_support.h"

namespace {

// Packs and copies the bytes out, so a later Resize or Pack on the same image cannot change what a
// test already holds.
std::vector<uint8_t> PackedOf(CQrvImage& image)
{
    image.Pack();
    return std::vector<uint8_t>(image.GetPackedBytes(), image.GetPackedBytes() + image.GetPackedLength());
}

// Reads a little-endian word; at + 3 must lie inside b. The top byte is widened to uint32_t before
// its shift, because a byte of 0x80 or more shifted by 24 as a promoted int would run into the
// sign bit.
uint32_t Word(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) | static_cast<uint32_t>(b[at + 3]) << 24;
}

void SetWord(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Each golden file is checked against the coder and, when
// ZEM_WRITE_GOLDEN is set, written again from it.
std::vector<uint8_t> Golden(const std::string& name, const std::vector<uint8_t>& made)
{
    std::string path = std::string(ZEM_TEST_DATA_DIR) + "/" + name;
    // Writing comes before reading, so with the variable set the comparison is against the bytes
    // just made and passes; only a run without it checks the coder against the stored file.
    if (std::getenv("ZEM_WRITE_GOLDEN") != nullptr) zemtest::WriteFileBytes(path, made);
    return zemtest::ReadFileBytes(path);
}

}  // namespace

TEST(QrvTables, BasisQuantiserBitLengthsAndScanOrder)
{
    const tagQrvTables& t = QrvTables();
    // The values fit 512 * cos((2x + 1) * u * pi / 16), with 362 for the whole row u = 0, cut
    // toward zero rather than rounded: C[1][3] is 99.9 and gives 99, C[7][7] is -99.9 and gives
    // -99.
    struct Case {
        int u, x, value;
    } basis[] = {{0, 0, 362}, {0, 7, 362}, {1, 0, 502}, {1, 3, 99}, {2, 0, 473}, {4, 1, -362}, {7, 7, -99}};
    for (const Case& c : basis) EXPECT_EQ(t.basis[c.u][c.x], c.value) << "C[" << c.u << "][" << c.x << "]";
    // The three samples fit 3 + 2 * (row + column): 3 + 2 * 7 = 17 for [2][5] and 3 + 2 * 14 = 31
    // for the last.
    EXPECT_EQ(t.quant[0][0], 3);
    EXPECT_EQ(t.quant[7][7], 31);
    EXPECT_EQ(t.quant[2][5], 17);
    const int lengths[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {511, 9}, {512, 10}, {1023, 10}};
    for (const auto& l : lengths) EXPECT_EQ(t.bitLength[l[0]], l[1]) << l[0];
    // Each entry is row * 8 + column, walked along the diagonals: 1 is right of the DC, 8 below
    // it, then 16, 9, 2 climb back up.
    const int scan[] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24};
    for (int k = 0; k < 10; ++k) EXPECT_EQ(t.zigzag[k], scan[k]);
    EXPECT_EQ(t.zigzag[61], 55);
    EXPECT_EQ(t.zigzag[62], 62);
    EXPECT_EQ(t.zigzag[63], 63);
}

TEST(QrvPack, BlackBlockAndFlatGreyPlanesBitForBit)
{
    // Black: DC -341 as N = 9 and 341 - 256, then the 63 zeros as runs of 16,
    // 16, 16 and the 15 left at the plane's end (45 bits: 6 bytes).
    std::vector<uint8_t> black(64, 0);
    // Fields go in from the lowest bit up. 0x59 holds N = 9 in its low nibble and the low four
    // bits of 85 (0x55) above it; the other five bits open 0x05. A run is a zero nibble and then
    // its length less one, so the last byte, 0x1C, is 14 shifted past one zero bit.
    EXPECT_EQ(QrvPackPlane(black.data(), 8, 8), (std::vector<uint8_t>{0x59, 0x05, 0x1E, 0x1E, 0x1E, 0x1C}));
    // Mid grey: four runs of 16 end on a byte boundary, so the plane carries
    // one more, empty byte.
    std::vector<uint8_t> grey(64, 128);
    // Here a run of 16 is byte aligned and reads 0xF0. The size is bits / 8 + 1: 32 bits give 5
    // bytes, as 45 bits gave 6 above.
    EXPECT_EQ(QrvPackPlane(grey.data(), 8, 8), (std::vector<uint8_t>{0xF0, 0xF0, 0xF0, 0xF0, 0x00}));
    // A black block followed by a white one: the run of 15 is flushed before
    // the second DC (N = 9 again), not at the plane's end.
    std::vector<uint8_t> two(128, 0);
    // Rows are 16 samples wide, so offset 8 starts the right-hand block in each.
    for (int y = 0; y < 8; ++y) std::memset(two.data() + y * 16 + 8, 255, 8);
    std::vector<uint8_t> packed = QrvPackPlane(two.data(), 16, 8);
    ASSERT_GE(packed.size(), 6u);
    EXPECT_EQ(std::vector<uint8_t>(packed.begin(), packed.begin() + 5),
              (std::vector<uint8_t>{0x59, 0x05, 0x1E, 0x1E, 0x1E}));
    EXPECT_EQ(packed[5] & 0x1F, 0x1C);                        // the run of 15
    // The first block ends after 45 bits, so this N straddles two bytes: three low bits at the top
    // of byte 5, the fourth in bit 0 of byte 6. It also shows that the DC is stored as it is: a
    // difference from the black block, about 679, would need N = 10.
    EXPECT_EQ((packed[5] >> 5) | ((packed[6] & 1) << 3), 9);  // the white block's N
    std::vector<uint8_t> back(128);
    ASSERT_TRUE(QrvUnpackPlane(packed.data(), packed.size(), 16, 8, back.data()));
    EXPECT_LE(back[0], 2);
    EXPECT_GE(back[15], 253);
}

TEST(QrvPack, GoldenFormsAndWhatTheyDecodeTo)
{
    struct Case {
        const char* file;
        // w and h are the picture's size, pw and ph the same rounded up to whole blocks of 8: 130
        // becomes 136, 70 becomes 72.
        int w, h, pw, ph;
    } cases[] = {{"qrv_1x1.bin", 1, 1, 8, 8}, {"qrv_130x70.bin", 130, 70, 136, 72}, {"qrv_black8.bin", 8, 8, 8, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<uint32_t> pixels = GradientPixels(c.w, c.h);
        if (c.w == 8) pixels.assign(64, 0xFF000000u);
        CQrvImage image(c.w, c.h, pixels.data());
        std::vector<uint8_t> packed = PackedOf(image);
        EXPECT_EQ(packed, Golden(c.file, packed));
        const uint32_t header[5] = {0, static_cast<uint32_t>(c.w), static_cast<uint32_t>(c.h),
                                    static_cast<uint32_t>(c.pw), static_cast<uint32_t>(c.ph)};
        for (int i = 0; i < 5; ++i) EXPECT_EQ(Word(packed, 4 * i), header[i]) << "word " << i;
        // The header is eight words, 32 bytes; its last three are the plane lengths, which must
        // account for every byte that follows.
        EXPECT_EQ(packed.size(), 32 + Word(packed, 20) + Word(packed, 24) + Word(packed, 28));

        CQrvImage back(c.w, c.h, packed.data(), 0, static_cast<int>(packed.size()));
        ASSERT_EQ(back.GetWidth(), c.w);
        ASSERT_EQ(back.GetHeight(), c.h);
        const uint32_t* out = back.GetPixels();
        ASSERT_NE(out, nullptr);
        // Lossy but close, opaque, and each channel from its own plane.
        int worst = 0;
        for (size_t i = 0; i < pixels.size(); ++i) {
            EXPECT_EQ(out[i] >> 24, 0xFFu);
            for (int s = 0; s < 24; s += 8) {
                // Both channels are made signed before subtracting, since an unsigned difference
                // below zero would wrap.
                worst = std::max(worst, std::abs(static_cast<int>((out[i] >> s) & 255) -
                                                 static_cast<int>((pixels[i] >> s) & 255)));
            }
        }
        EXPECT_LE(worst, 12);
    }
}

TEST(QrvPack, PackingTwiceAndResizingKeepThePackedForm)
{
    std::vector<uint32_t> pixels = GradientPixels(40, 24);
    CQrvImage image(40, 24, pixels.data());
    std::vector<uint8_t> first = PackedOf(image);
    std::vector<uint8_t> second = PackedOf(image);
    EXPECT_EQ(first, second);
    image.Resize(20, 12);
    // Resize changes only the display size. Packing again must not encode the smaller picture, so
    // the bytes and the packed size stay at 40x24.
    EXPECT_EQ(PackedOf(image), first);
    EXPECT_EQ(image.GetPackedWidth(), 40);
    EXPECT_EQ(image.GetPackedHeight(), 24);
    EXPECT_EQ(image.GetWidth(), 20);
    // A copy records the source's display size as its packed size.
    CQrvImage copy(image);
    EXPECT_EQ(copy.GetPackedWidth(), 20);
    EXPECT_EQ(copy.GetPackedHeight(), 12);
}

TEST(QrvPack, PackedFormFittedIntoTheBoxDecodesByStretching)
{
    std::vector<uint32_t> pixels = GradientPixels(256, 144);
    CQrvImage source(256, 144, pixels.data());
    std::vector<uint8_t> packed = PackedOf(source);
    struct Case {
        // The smaller of the two ratios decides: for 64x18 the width allows 1/4 but the height
        // only 1/8, giving 32x18.
        int boxW, boxH, w, h;
    } cases[] = {{128, 128, 128, 72}, {64, 18, 32, 18}, {256, 144, 256, 144}};
    std::vector<uint32_t> full(256 * 144);
    ASSERT_EQ(source.DecodeTo(full.data(), full.size()), 1);
    for (const Case& c : cases) {
        CQrvImage image(c.boxW, c.boxH, packed.data(), 0, static_cast<int>(packed.size()));
        EXPECT_EQ(image.GetWidth(), c.w);
        EXPECT_EQ(image.GetHeight(), c.h);
        std::vector<uint32_t> expect(static_cast<size_t>(c.w) * c.h);
        // The expected pixels come from the full decode, so the match must be exact, not just
        // close.
        ThumbStretch(full.data(), 256, 144, expect.data(), c.w, c.h);
        const uint32_t* got = image.GetPixels();
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(std::vector<uint32_t>(got, got + expect.size()), expect) << c.boxW << "x" << c.boxH;
    }
}

TEST(QrvDecode, DamagedFormsDecodeToNothing)
{
    std::vector<uint32_t> pixels = GradientPixels(16, 16);
    CQrvImage source(16, 16, pixels.data());
    const std::vector<uint8_t> good = PackedOf(source);
    // Length of the first plane, used to cut the data halfway through it.
    const uint32_t l0 = Word(good, 20);
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
    } cases[] = {
        {"format word 1", [](std::vector<uint8_t>& b) { SetWord(b, 0, 1); }},
        {"width 0", [](std::vector<uint8_t>& b) { SetWord(b, 4, 0); }},
        {"width 9000",
         [](std::vector<uint8_t>& b) {
             // 9000 is a multiple of 8, so PW is set to match and the rounding rule still holds;
             // the size limit alone is left to refuse it. Height 8193 with 8200 works the same
             // way.
             SetWord(b, 4, 9000);
             SetWord(b, 12, 9000);
         }},
        {"PW not the rounded width", [](std::vector<uint8_t>& b) { SetWord(b, 12, 24); }},
        {"height 8193", [](std::vector<uint8_t>& b) { SetWord(b, 8, 8193), SetWord(b, 16, 8200); }},
        {"L0 past the end", [](std::vector<uint8_t>& b) { SetWord(b, 20, static_cast<uint32_t>(b.size())); }},
        {"lengths wrapping 32 bits", [](std::vector<uint8_t>& b) { SetWord(b, 24, 0xFFFFFFF0u); }},
        {"symbol of N = 11", [](std::vector<uint8_t>& b) { b[32] = static_cast<uint8_t>((b[32] & 0xF0) | 11); }},
        {"cut in the middle of a plane", [l0](std::vector<uint8_t>& b) { b.resize(32 + l0 / 2); }},
        {"shorter than the header", [](std::vector<uint8_t>& b) { b.resize(20); }},
    };
    for (const Case& c : cases) {
        // Each case damages a fresh copy, so faults do not add up.
        std::vector<uint8_t> bytes = good;
        c.damage(bytes);
        CQrvImage image(64, 64, bytes.data(), 0, static_cast<int>(bytes.size()));
        EXPECT_EQ(image.GetPixels(), nullptr) << c.what;
        std::vector<uint32_t> out(1 << 16, 0xDEADBEEFu);
        EXPECT_EQ(image.DecodeTo(out.data(), out.size()), 0) << c.what;
        EXPECT_EQ(out[0], 0xDEADBEEFu) << c.what;
    }
    // The undamaged form decodes, and a caller's buffer one pixel short gets
    // nothing.
    CQrvImage image(16, 16, good.data(), 0, static_cast<int>(good.size()));
    // One pixel more than the picture needs, as a guard to show a write past the end.
    std::vector<uint32_t> out(16 * 16 + 1, 0xDEADBEEFu);
    EXPECT_EQ(image.DecodeTo(out.data(), 16 * 16 - 1), 0);
    EXPECT_EQ(out[0], 0xDEADBEEFu);
    EXPECT_EQ(image.DecodeTo(out.data(), 16 * 16), 1);
    EXPECT_EQ(out[16 * 16], 0xDEADBEEFu);
    EXPECT_EQ(out[0] >> 24, 0xFFu);
}

TEST(QrvDecode, LoudestCoefficientsStayInRange)
{
    // Every coefficient at N = 10 with the largest magnitudes, signs in a
    // checkerboard: the inverse transform must neither overflow (checked by
    // the sanitizer build) nor leave 0..255.
    std::vector<uint8_t> plane(64 * 14 / 8 + 1, 0);
    size_t bit = 0;
    // Appends the low n bits of v, lowest first, in the packer's own bit order.
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i, ++bit) plane[bit / 8] |= static_cast<uint8_t>(((v >> i) & 1) << (bit % 8));
    };
    for (int k = 0; k < 64; ++k) {
        put(10, 4);
        // A field with its top bit set is the value itself; otherwise it stands for minus (field +
        // 512), so 0 means -512.
        put(k % 2 == 0 ? 1023 : 0, 10);  // +1023, then -512
    }
    // The fill of 7 is neither extreme, so a 0 or 255 found below was written by the decoder.
    std::vector<uint8_t> samples(64, 7);
    ASSERT_TRUE(QrvUnpackPlane(plane.data(), plane.size(), 8, 8, samples.data()));
    bool extremes = false;
    for (uint8_t s : samples) extremes = extremes || s == 0 || s == 255;
    EXPECT_TRUE(extremes);
}
