// The QR encoder: the segments it chooses and their bit counts, the version
// that holds them, failures, the automatic mask against penalties computed
// here, and (with libqrencode installed) every module against libqrencode's
// symbol of the same version, level, segments and mask.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "CQrEncoder.h"

#ifdef ZEM_HAVE_QRENCODE
#include <qrencode.h>
#endif

namespace {

const std::string kAddress = "http://192.168.1.2:8080/rc";
// "日本語" and "テスト" in Shift JIS.
const std::string kNihongo = "\x93\xFA\x96\x7B\x8C\xEA";
// The second bytes here are 0x65, 0x58 and 0x67, which alone are the letters e, X and g. The
// encoder must therefore walk the text pair by pair to see Kanji.
const std::string kTesuto = "\x83\x65\x83\x58\x83\x67";

// One run of text in a single mode. The length counts bytes, not characters: six Kanji make {K,
// 12}.
struct Seg {
    int mode;
    int length;
    bool operator==(const Seg& o) const { return mode == o.mode && length == o.length; }
};
// Show and the libqrencode test index their tables by these values, so they must stay 0 to 3 in
// the order numeric, alphanumeric, byte, Kanji.
constexpr int N = CQrEncoder::kModeNumeric;
constexpr int A = CQrEncoder::kModeAlnum;
constexpr int B = CQrEncoder::kModeByte;
constexpr int K = CQrEncoder::kModeKanji;

std::vector<Seg> SegmentsOf(const CQrEncoder& qr)
{
    std::vector<Seg> segs;
    for (int i = 0; i < qr.GetSegmentCount(); i++) segs.push_back({qr.GetSegmentMode(i), qr.GetSegmentLength(i)});
    return segs;
}

// Comparing this text instead of the vectors makes a failure readable; the page address gives "B4
// A20 B2 ".
std::string Show(const std::vector<Seg>& segs)
{
    std::string s;
    for (const Seg& g : segs) s += "NABK"[g.mode] + std::to_string(g.length) + " ";
    return s;
}

// Mode choice follows total cost, as two cases show. Three Kanji between "ab" and "cd" would cost
// 28 + 51 + 28 = 107 bits as separate segments but 92 as ten bytes, so they join. Twelve Kanji
// cost 28 + 168 + 28 = 224 bits apart and 236 as bytes, so they stay apart.
TEST(QrEncoder, SegmentsBitsAndVersion)
{
    struct Case {
        const char* what;
        std::string text;
        int level;
        std::vector<Seg> segs;
        // The sum over the segments of a 4-bit mode, a count field and the data. In these small
        // versions the count takes 10 bits for numeric, 9 for alphanumeric and 8 for byte and
        // Kanji. Ten digits need 3 * 10 + 4 = 34 data bits, twenty alphanumeric characters 10 * 11
        // = 110, and six Kanji 6 * 13 = 78. The page address comes to 44 + 123 + 28 = 195.
        int bits;  // -1: not checked
        // The smallest version whose data codewords hold the bits. The long Kanji case needs 224
        // bits, exactly the 28 codewords of version 2 at level M, so a full symbol must still be
        // accepted.
        int version;
    } cases[] = {
        {"page address", kAddress, CQrEncoder::kLevelM, {{B, 4}, {A, 20}, {B, 2}}, 195, 2},
        {"ten digits", "0123456789", CQrEncoder::kLevelM, {{N, 10}}, 4 + 10 + 34, 1},
        {"upper-case letters and signs", "HELLO WORLD $%*+-./:", CQrEncoder::kLevelQ, {{A, 20}}, 4 + 9 + 110, 2},
        {"long digit run kept numeric beside letters",
         "ABC1234567890123",
         CQrEncoder::kLevelL,
         {{A, 3}, {N, 13}},
         -1,
         1},
        {"short digit run taken into the letters", "AB12CD", CQrEncoder::kLevelL, {{A, 6}}, 4 + 9 + 33, 1},
        {"Shift JIS Kanji", kNihongo + kTesuto, CQrEncoder::kLevelL, {{K, 12}}, 4 + 8 + 78, 1},
        {"a long Kanji run between bytes",
         "ab" + kNihongo + kTesuto + kNihongo + kTesuto + "cd",
         CQrEncoder::kLevelM,
         {{B, 2}, {K, 24}, {B, 2}},
         28 + 12 + 156 + 28,
         2},
        {"a short Kanji run joins the bytes around it",
         "ab" + kNihongo + "cd",
         CQrEncoder::kLevelM,
         {{B, 10}},
         4 + 8 + 80,
         1},
        {"lead 0x9F with 0xFD and 0xEB with 0xC0 are bytes",
         "\x9F\xFD\xEB\xC0",
         CQrEncoder::kLevelM,
         {{B, 4}},
         4 + 8 + 32,
         1},
        {"lead 0xEB with 0xBF is Kanji", "\xEB\xBF", CQrEncoder::kLevelM, {{K, 2}}, 4 + 8 + 13, 1},
        {"a lead byte at the end is a byte", "a\x93", CQrEncoder::kLevelM, {{B, 2}}, 4 + 8 + 16, 1},
        {"lower-case with a digit", "abc1def", CQrEncoder::kLevelM, {{B, 7}}, 4 + 8 + 56, 1},
    };
    // One encoder serves all the cases, so a call must not leave segments behind for the next one.
    CQrEncoder qr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(qr.EncodeData(c.level, 0, true, -1, c.text.data(), static_cast<int>(c.text.size())), 1);
        EXPECT_EQ(Show(SegmentsOf(qr)), Show(c.segs));
        if (c.bits >= 0) {
            EXPECT_EQ(qr.GetDataBits(), c.bits);
        }
        EXPECT_EQ(qr.GetVersion(), c.version);
        EXPECT_EQ(qr.GetSize(), c.version * 4 + 17);
    }
}

TEST(QrEncoder, DataCapacities)
{
    // The capacities the versions are chosen by (the standard's table).
    EXPECT_EQ(CQrEncoder::DataCodewords(1, CQrEncoder::kLevelM), 16);
    EXPECT_EQ(CQrEncoder::DataCodewords(2, CQrEncoder::kLevelM), 28);
    // These 2956 codewords are 23648 bits, the limit that the capacity checks in the next test run
    // up against.
    EXPECT_EQ(CQrEncoder::DataCodewords(40, CQrEncoder::kLevelL), 2956);
    EXPECT_EQ(CQrEncoder::DataCodewords(40, CQrEncoder::kLevelH), 1276);
    EXPECT_EQ(CQrEncoder::DataCodewords(10, CQrEncoder::kLevelQ), 154);
}

TEST(QrEncoder, VersionsAskedForAndFailures)
{
    CQrEncoder qr;
    const std::string digits10 = "0123456789";
    // A larger version than needed is used as asked.
    ASSERT_EQ(qr.EncodeData(CQrEncoder::kLevelM, 7, false, -1, digits10.c_str(), 0), 1);
    EXPECT_EQ(qr.GetVersion(), 7);
    // A smaller one only with auto-extend.
    EXPECT_EQ(qr.EncodeData(CQrEncoder::kLevelM, 1, false, -1, kAddress.c_str(), 0), 0);
    // The address needs 195 bits and version 1 at level M holds 16 * 8 = 128, so the encoder moves
    // up to version 2.
    ASSERT_EQ(qr.EncodeData(CQrEncoder::kLevelM, 1, true, -1, kAddress.c_str(), 0), 1);
    EXPECT_EQ(qr.GetVersion(), 2);
    // Length below 1: up to the NUL; a length counts embedded bytes.
    ASSERT_EQ(qr.EncodeData(CQrEncoder::kLevelM, 0, true, -1, "abc\0def", 7), 1);
    EXPECT_EQ(Show(SegmentsOf(qr)), Show({{B, 7}}));
    // Empty text, and data beyond the level's or any capacity.
    EXPECT_EQ(qr.EncodeData(CQrEncoder::kLevelM, 0, true, -1, "", 0), 0);
    EXPECT_EQ(qr.EncodeData(CQrEncoder::kLevelM, 0, true, -1, nullptr, 0), 0);
    const std::string bytes2953(2953, 'a');  // 8-bit capacity of 40-L
    ASSERT_EQ(qr.EncodeData(CQrEncoder::kLevelL, 0, true, -1, bytes2953.data(), 2953), 1);
    EXPECT_EQ(qr.GetVersion(), 40);
    // In version 40 a byte segment has a 16-bit count, so 2953 bytes take 4 + 16 + 23624 = 23644
    // of 23648 bits. One more byte needs 23652 and no version is left to extend to.
    EXPECT_EQ(qr.EncodeData(CQrEncoder::kLevelL, 0, true, -1, (bytes2953 + "a").data(), 2954), 0);
    EXPECT_EQ(qr.EncodeData(CQrEncoder::kLevelH, 0, true, -1, bytes2953.data(), 2953), 0);
    // Alternating classes make many segments; far beyond any capacity.
    std::string mixed;
    // Even steps add a Kanji and odd steps a letter, 30000 bytes in all. Their data alone needs at
    // least 10000 * (13 + 8) = 210000 bits.
    for (int i = 0; i < 20000; i++) mixed += i % 2 ? "a" : "\x93\xFA";
    EXPECT_EQ(qr.EncodeData(CQrEncoder::kLevelL, 0, true, -1, mixed.data(), static_cast<int>(mixed.size())), 0);
}

// ---- the mask penalty, computed here from the finished symbol ------------

std::vector<std::string> Lines(const CQrEncoder& qr, bool columns)
{
    std::vector<std::string> lines;
    for (int a = 0; a < qr.GetSize(); a++) {
        std::string line;
        for (int b = 0; b < qr.GetSize(); b++) line += (columns ? qr.Module(a, b) : qr.Module(b, a)) ? '1' : '0';
        lines.push_back(line);
    }
    return lines;
}

// Adds up the four penalty rules: long runs, finder-like patterns, 2x2 blocks of one colour and
// the share of dark modules. Runs and patterns are scored along rows and again along columns; the
// other two need just one pass over the rows.
int PenaltyOf(const CQrEncoder& qr)
{
    int score = 0;
    for (bool columns : {false, true}) {
        for (const std::string& line : Lines(qr, columns)) {
            for (size_t i = 0; i < line.size();) {
                size_t j = line.find_first_not_of(line[i], i);
                if (j == std::string::npos) j = line.size();
                // A run of five costs 3 and each further module 1, so a run of seven costs 5.
                if (j - i >= 5) score += 3 + static_cast<int>(j - i - 5);
                i = j;
            }
            // The search resumes one module further on, so overlapping patterns are found too.
            // Four light modules must lie inside the symbol on at least one side, and having them
            // on both sides still costs 40 once.
            for (size_t at = line.find("1011101"); at != std::string::npos; at = line.find("1011101", at + 1)) {
                const bool before = at >= 4 && line.compare(at - 4, 4, "0000") == 0;
                const bool after = at + 11 <= line.size() && line.compare(at + 7, 4, "0000") == 0;
                if (before || after) score += 40;
            }
        }
    }
    const std::vector<std::string> rows = Lines(qr, false);
    int dark = 0;
    for (size_t r = 0; r < rows.size(); r++) {
        dark += static_cast<int>(std::count(rows[r].begin(), rows[r].end(), '1'));
        // Blocks may overlap: a 3x3 area of one colour holds four of them and costs 12. The bounds
        // stop one short of the last row and column.
        for (size_t c = 0; r + 1 < rows.size() && c + 1 < rows.size(); c++) {
            const char v = rows[r][c];
            if (rows[r][c + 1] == v && rows[r + 1][c] == v && rows[r + 1][c + 1] == v) score += 3;
        }
    }
    const double percent = 100.0 * dark / (rows.size() * rows.size());
    // The cast drops the fraction, so only full steps of 5 percent count: 43 percent dark is 1.4
    // steps away from half and costs 10.
    score += 10 * static_cast<int>(std::abs(percent - 50.0) / 5.0);
    return score;
}

TEST(QrEncoder, AutomaticMaskHasTheLowestPenalty)
{
    const std::string texts[] = {kAddress, "0123456789", "HELLO WORLD", kNihongo + "abc", std::string(300, 'x')};
    CQrEncoder qr;
    for (const std::string& text : texts) {
        for (int level = 0; level < 4; level++) {
            SCOPED_TRACE(text.substr(0, 20) + " level " + std::to_string(level));
            ASSERT_EQ(qr.EncodeData(level, 0, true, -1, text.data(), static_cast<int>(text.size())), 1);
            const int chosen = qr.GetMask();
            const int version = qr.GetVersion();
            int best = -1;
            int bestScore = 0;
            for (int mask = 0; mask < 8; mask++) {
                // Each mask is forced at the version the automatic call chose, without
                // auto-extend, so that all eight scores belong to symbols of the same size and
                // data.
                ASSERT_EQ(qr.EncodeData(level, version, false, mask, text.data(), static_cast<int>(text.size())), 1);
                EXPECT_EQ(qr.GetMask(), mask);
                const int score = PenaltyOf(qr);
                // The strict comparison keeps the lower mask number on a tie, and the encoder has
                // to settle ties the same way to pass.
                if (best < 0 || score < bestScore) {
                    best = mask;
                    bestScore = score;
                }
            }
            EXPECT_EQ(chosen, best);
        }
    }
}

#ifdef ZEM_HAVE_QRENCODE

// The mask libqrencode chose, from the first copy of its format information.
int MaskOf(const QRcode* code)
{
    const int w = code->width;
    // The data is stored row by row, and the lowest bit of each byte tells whether the module is
    // dark.
    auto dark = [&](int column, int row) { return (code->data[row * w + column] & 1) != 0; };
    int bits = 0;
    auto put = [&](int i, bool on) { bits |= (on ? 1 : 0) << i; };
    // The fifteen bits run down column 8 and then leftwards along row 8. Row 6 and column 6 are
    // skipped because the timing patterns lie there, which is why bits 6 to 8 are placed one by
    // one.
    for (int i = 0; i <= 5; i++) put(i, dark(8, i));
    put(6, dark(8, 7));
    put(7, dark(8, 8));
    put(8, dark(7, 8));
    for (int i = 9; i < 15; i++) put(i, dark(14 - i, 8));
    // The XOR undoes the fixed pattern the QR standard lays over the format bits. Above the ten
    // check bits come three mask bits and then two level bits, which the final AND removes.
    return ((bits ^ 0x5412) >> 10) & 7;
}

// The first encoding supplies the version and segments, libqrencode builds a symbol from them and
// picks a mask, and a second encoding with that mask is compared with it module by module.
TEST(QrEncoder, ModulesEqualLibqrencodesForTheSameSegmentsAndMask)
{
    std::string digits(700, '0');
    // Gives a repeatable, varied run of digits that starts 0, 7, 4, 2.
    for (size_t i = 0; i < digits.size(); i++) digits[i] = static_cast<char>('0' + (i * 7 + i / 3) % 10);
    std::string mixed;
    for (int i = 0; i < 40; i++) mixed += "Zem-" + std::to_string(i * 37) + kNihongo + "/path?q=" + std::to_string(i);
    struct Case {
        std::string text;
        // The count fields grow wider at versions 10 and 27, so asking for 7, 10, 27 and 40
        // reaches all three widths. Auto-extend may raise the version at the higher levels.
        int version;  // 0 smallest
    } cases[] = {
        {kAddress, 0},
        {"0123456789", 0},
        {"HELLO WORLD", 0},
        {kNihongo + kTesuto, 0},
        {"ab" + kNihongo + "12345678cd", 0},
        {kAddress, 7},
        {digits, 0},
        {digits, 10},
        {mixed, 0},
        {mixed, 27},
        {std::string(1200, 'q'), 40},
    };
    // Both tables are indexed by the encoder's own level and mode numbers, so their order must
    // match its constants.
    const QRecLevel levels[4] = {QR_ECLEVEL_L, QR_ECLEVEL_M, QR_ECLEVEL_Q, QR_ECLEVEL_H};
    const QRencodeMode modes[4] = {QR_MODE_NUM, QR_MODE_AN, QR_MODE_8, QR_MODE_KANJI};
    CQrEncoder qr;
    for (const Case& c : cases) {
        for (int level = 0; level < 4; level++) {
            SCOPED_TRACE(c.text.substr(0, 16) + " v" + std::to_string(c.version) + " level " + std::to_string(level));
            if (qr.EncodeData(level, c.version, true, -1, c.text.data(), static_cast<int>(c.text.size())) != 1) {
                continue;  // beyond this level's capacity
            }
            QRinput* input = QRinput_new2(qr.GetVersion(), levels[level]);
            ASSERT_NE(input, nullptr);
            // Byte offset of the next segment in the text. Segments cover the text in order
            // without gaps, and their lengths are in bytes for Kanji too.
            size_t at = 0;
            for (const Seg& s : SegmentsOf(qr)) {
                ASSERT_EQ(QRinput_append(input, modes[s.mode], s.length,
                                         reinterpret_cast<const unsigned char*>(c.text.data() + at)),
                          0);
                at += static_cast<size_t>(s.length);
            }
            QRcode* code = QRcode_encodeInput(input);
            QRinput_free(input);
            ASSERT_NE(code, nullptr);
            ASSERT_EQ(code->version, qr.GetVersion());
            const int mask = MaskOf(code);
            ASSERT_EQ(qr.EncodeData(level, code->version, false, mask, c.text.data(), static_cast<int>(c.text.size())),
                      1);
            ASSERT_EQ(code->width, qr.GetSize());
            // Differences are counted and reported once per symbol, since version 40 alone has 177
            // * 177 modules.
            int differ = 0;
            for (int row = 0; row < code->width; row++) {
                for (int column = 0; column < code->width; column++) {
                    differ += (code->data[row * code->width + column] & 1) != qr.Module(column, row);
                }
            }
            EXPECT_EQ(differ, 0) << "version " << code->version << " mask " << mask;
            QRcode_free(code);
        }
    }
}

#endif

}  // namespace
