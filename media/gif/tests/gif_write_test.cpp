// Writing GIF89a files and the LZW encoder.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "GifObj.h"
#include "gif_support.h"

namespace {

// Encodes and decodes with the same object at minimum code size 8. The result always has the
// length of the input, so a caller compares contents to find a short decode.
std::vector<uint8_t> RoundTrip(const std::vector<uint8_t>& index, std::vector<uint8_t>* code = nullptr)
{
    CGifObj gif;
    std::vector<uint8_t> data;
    gif.Encode(index.data(), int64_t(index.size()), data, 8);
    // The 0xEE fill makes pixels the decoder never wrote stand out, instead of passing for index
    // 0.
    std::vector<uint8_t> back(index.size(), 0xEE);
    gif.DecodeBuf(data.data(), int64_t(data.size()), 8, back.data(), int64_t(back.size()));
    if (code) {
        *code = data;
    }
    return back;
}

// Reads the code sizes of a stream written with m = 8 the way a decoder
// does, returning (code, bits) pairs.
std::vector<std::pair<int, int>> CodesOf(const std::vector<uint8_t>& data)
{
    std::vector<std::pair<int, int>> codes;
    // 256 is the clear code and 257 the end code, so 258 is the first free entry and codes start 9
    // bits wide.
    int bits = 9, next = 258;
    bool prev = false;
    int64_t pos = 0;
    auto get = [&](int n) {
        int v = 0;
        for (int i = 0; i < n; i++, pos++) {
            v |= ((data[size_t(pos >> 3)] >> (pos & 7)) & 1) << i;
        }
        return v;
    };
    // Stops when less than a whole code is left, so a stream without an end code cannot run past
    // the buffer.
    while (pos + bits <= int64_t(data.size()) * 8) {
        int c = get(bits);
        codes.push_back({c, bits});
        if (c == 257) {
            break;
        }
        if (c == 256) {
            bits = 9;
            next = 258;
            prev = false;
            continue;
        }
        // The first code after a clear has no predecessor and adds no entry. The count stops at
        // 4096, the limit of 12-bit codes.
        if (prev && next < 4096) {
            next++;
        }
        prev = true;
        // The 255th code after a clear brings next to 512, so the 256th is the first one read in
        // 10 bits.
        if (next >= (1 << bits) && bits < 12) {
            bits++;
        }
    }
    return codes;
}

// Adds a frame whose indexes are supplied directly, hence the decoded flag. Position, delay,
// disposal and transparency are left for the caller to set through the returned pointer before
// saving.
tagImageObj* AddFrame(CGifObj& gif, int w, int h, const std::vector<uint8_t>& index)
{
    tagImageObj* img = gif.AddImageObj();
    img->width = w;
    img->height = h;
    img->index = index;
    img->decoded = true;
    return img;
}

}  // namespace

TEST(GifEncode, OnePixelOfIndex5)
{
    std::vector<uint8_t> code;
    EXPECT_EQ(RoundTrip({5}, &code), std::vector<uint8_t>{5});
    // The codes 256, 5 and 257 at 9 bits each combine to 0x04040B00, stored low byte first. The 27
    // bits need four bytes.
    EXPECT_EQ(code, (std::vector<uint8_t>{0x00, 0x0B, 0x04, 0x04}));
    // An empty frame: clear and end.
    CGifObj gif;
    std::vector<uint8_t> empty;
    // Clear and end take 18 bits, so the returned byte count is 3.
    EXPECT_EQ(gif.Encode(nullptr, 0, empty, 8), 3);
}

TEST(GifEncode, RoundTripsAndCodeSizes)
{
    std::mt19937 rng(12345);
    struct Case {
        const char* what;
        std::vector<uint8_t> index;
    };
    std::vector<Case> cases;
    cases.push_back({"4096 equal", std::vector<uint8_t>(4096, 9)});
    std::vector<uint8_t> noise(200000);
    for (uint8_t& v : noise) {
        v = uint8_t(rng());
    }
    cases.push_back({"random bytes (dictionary overflow)", noise});
    std::vector<uint8_t> few(300000);
    for (uint8_t& v : few) {
        v = uint8_t(rng() % 3);
    }
    cases.push_back({"three values (long strings)", few});
    std::vector<uint8_t> ramp(70000);
    for (size_t i = 0; i < ramp.size(); i++) {
        // Runs of seven equal values that wrap round to 0 after 256 x 7 = 1,792 indexes.
        ramp[i] = uint8_t(i / 7);
    }
    cases.push_back({"ramp", ramp});
    for (const Case& c : cases) {
        std::vector<uint8_t> code;
        ASSERT_EQ(RoundTrip(c.index, &code), c.index) << c.what;
        auto codes = CodesOf(code);
        ASSERT_FALSE(codes.empty());
        EXPECT_EQ(codes.front().first, 256) << c.what;
        EXPECT_EQ(codes.back().first, 257) << c.what;
    }
    // 4,096 equal indexes: 9-bit codes only, each string one longer.
    std::vector<uint8_t> code;
    RoundTrip(cases[0].index, &code);
    auto codes = CodesOf(code);
    // String lengths 1 to 90 sum to 4,095, one more code covers the last index, and clear and end
    // bring the total to 93.
    EXPECT_LT(codes.size(), 95u);
    for (auto [c, bits] : codes) {
        EXPECT_EQ(bits, 9);
    }
    // Random bytes fill the dictionary: a clear in 12 bits, then 9 again.
    RoundTrip(cases[1].index, &code);
    codes = CodesOf(code);
    size_t clearAt = 0;
    // Starts at 1 to pass over the opening clear, which lets clearAt = 0 stand for "not found".
    for (size_t i = 1; i < codes.size(); i++) {
        if (codes[i].first == 256) {
            clearAt = i;
            break;
        }
    }
    ASSERT_GT(clearAt, 0u);
    EXPECT_EQ(codes[clearAt].second, 12);
    EXPECT_EQ(codes[clearAt + 1].second, 9);
    // 256 roots, 3,838 entries (258..4095), then the 3,839th code fills
    // nothing and the clear follows.
    EXPECT_EQ(clearAt, 1u + 3839u);
}

// The encoder's bytes against LZW written out from its rules: greedy
// longest match, a new entry per emitted code, the code size growing when
// the next entry reaches it, and a 12-bit clear once the dictionary is full.
// Any lookup structure must give exactly these bytes.
TEST(GifEncode, BytesFollowTheLzwRules)
{
    auto reference = [](const std::vector<uint8_t>& in, int m) {
        std::vector<uint8_t> out;
        uint64_t pos = 0;
        // Appends bits lowest first and adds a zero byte whenever the position enters a new one,
        // so the unused bits of the last byte stay 0.
        auto put = [&](int value, int bits) {
            for (int i = 0; i < bits; i++, pos++) {
                if (pos / 8 >= out.size()) {
                    out.push_back(0);
                }
                out[size_t(pos / 8)] |= uint8_t(((value >> i) & 1) << (pos % 8));
            }
        };
        const int clear = 1 << m;
        // Maps a string's code and the byte that follows it to the code of the longer string.
        // Single bytes are their own codes and need no entry.
        std::map<std::pair<int, int>, int> dict;
        int next = clear + 2;
        int bits = m + 1;
        put(clear, bits);
        if (!in.empty()) {
            // Only the low m bits of an index count. That is how the noise and ramp inputs can
            // also be run at sizes smaller than their values need.
            int cur = in[0] & (clear - 1);
            for (size_t i = 1; i < in.size(); i++) {
                const int b = in[i] & (clear - 1);
                auto hit = dict.find({cur, b});
                if (hit != dict.end()) {
                    cur = hit->second;
                    continue;
                }
                put(cur, bits);
                // Tested after the code is out and before an entry is added. When next is 4096
                // there is no number left for the new string, so the clear takes its place and the
                // string is dropped.
                if (next == 1 << bits && bits == 12) {
                    put(clear, 12);
                    dict.clear();
                    next = clear + 2;
                    bits = m + 1;
                } else {
                    // The code just written kept the old width; only the following ones are wider.
                    // With m = 1, next starts at 4 = 1 << 2, so the width goes from 2 to 3 bits
                    // right after the first data code.
                    if (next == 1 << bits) {
                        bits++;
                    }
                    dict[{cur, b}] = next++;
                }
                // The byte that broke the match starts the next string, after a clear as well, so
                // no input is lost.
                cur = b;
            }
            // The loop writes a string only when a later byte fails to extend it, so the last one
            // is still pending here.
            put(cur, bits);
        }
        put(clear + 1, bits);
        return out;
    };
    std::mt19937 rng(777);
    std::vector<uint8_t> noise(60000), few(90000), ramp(20000);
    for (uint8_t& v : noise) {
        v = uint8_t(rng());
    }
    for (uint8_t& v : few) {
        // Mostly 1, with 0 to 3 mixed in: long matches, and values that fit m = 2 without masking.
        v = uint8_t(rng() % 3 ? 1 : rng() % 4);
    }
    for (size_t i = 0; i < ramp.size(); i++) {
        ramp[i] = uint8_t(i / 9);
    }
    const struct {
        const std::vector<uint8_t>* index;
        std::vector<int> sizes;
    } cases[] = {{&noise, {8, 4, 1}}, {&few, {8, 2}}, {&ramp, {8, 3}}};
    CGifObj gif;  // one object throughout: each call starts a fresh dictionary
    for (const auto& c : cases) {
        for (int m : c.sizes) {
            std::vector<uint8_t> code;
            gif.Encode(c.index->data(), int64_t(c.index->size()), code, m);
            ASSERT_EQ(code, reference(*c.index, m)) << "m " << m << ", " << c.index->size() << " indexes";
        }
    }
    std::vector<uint8_t> code;
    gif.Encode(nullptr, 0, code, 5);
    EXPECT_EQ(code, reference({}, 5));
}

TEST(GifEncode, SetBitAndInterlace)
{
    uint8_t buf[3] = {0xFF, 0x00, 0xFF};
    // The buffer starts with set bits around the target, so the checks cover clearing bits as well
    // as setting them. Byte 0 keeps its low nibble F and takes the value's low nibble 5, byte 1
    // gets the remaining six bits, 0x2A, and byte 2 must stay untouched.
    CGifObj::SetBit(buf, 4, 0x2A5, 10);  // bits 4..13
    EXPECT_EQ(buf[0], 0x5F);
    EXPECT_EQ(buf[1], 0x2A);
    EXPECT_EQ(buf[2], 0xFF);
    std::vector<uint8_t> rows(10);
    for (int i = 0; i < 10; i++) {
        rows[size_t(i)] = uint8_t(i);
    }
    // With ten rows the passes take rows 0 and 8, then 4, then 2 and 6, then the odd rows. Each
    // row is one pixel wide and holds its own number, so the output reads as the row order.
    EXPECT_EQ(CGifObj::EncodeInterlace(rows.data(), 1, 10), (std::vector<uint8_t>{0, 8, 4, 2, 6, 1, 3, 5, 7, 9}));
}

// Byte layout: loop blocks, graphic controls, descriptor fields, sub-blocks.
TEST(GifWrite, Layout)
{
    // The file stores one less than the object's count, and saving leaves that reduced value in
    // the object: 4 is written as 3 and stays 3. A count of 0 is written as it is, while 1 and -1
    // write no block.
    struct Case {
        int loop;
        int written;    // -1: no loop block
        int loopAfter;  // the object's loop count afterwards
    } cases[] = {{0, 0, 0}, {1, -1, 1}, {4, 3, 3}, {2, 1, 1}, {-1, -1, -1}};
    for (const Case& c : cases) {
        CGifObj gif;
        gif.ClearAll();
        gif.m_screenWidth = 1;
        gif.m_screenHeight = 1;
        gif.m_loopCount = c.loop;
        gif.MakeDefaultColorTbl(-1, 1, 0);
        AddFrame(gif, 1, 1, {1});
        std::string path = giftest::Scratch("loop.gif");
        ASSERT_EQ(gif.SaveFile(path.c_str()), 0);
        EXPECT_EQ(gif.m_loopCount, c.loopAfter);
        std::vector<uint8_t> b = giftest::ReadFileBytes(path);
        ASSERT_GT(b.size(), 19u);
        // header, screen 1x1, packed 0x80 | 0 << 4 | 0, global table of 2
        EXPECT_EQ(std::string(b.begin(), b.begin() + 6), "GIF89a");
        EXPECT_EQ(b[10], 0x80);
        // 6 bytes of signature, 7 of screen descriptor and two 3-byte colours come before the
        // first block.
        size_t at = 13 + 6;
        if (c.written >= 0) {
            std::vector<uint8_t> app = {
                0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, uint8_t(c.written), 0, 0};
            ASSERT_EQ(std::vector<uint8_t>(b.begin() + long(at), b.begin() + long(at + app.size())), app);
            at += app.size();
        }
        // No graphic control: no transparency, delay 0.
        EXPECT_EQ(b[at], 0x2C);
        EXPECT_EQ(b.back(), 0x3B);
        CGifObj back;
        ASSERT_EQ(back.LoadFile(path.c_str()), 0);
        // Reading adds the one back, so a stored 3 loads as 4. A stored 0 stays 0, and a file with
        // no loop block loads as 1.
        EXPECT_EQ(back.m_loopCount, c.written < 0 ? 1 : c.written == 0 ? 0 : c.written + 1);
    }

    CGifObj gif;
    gif.m_screenWidth = 300;
    gif.m_screenHeight = 1;
    gif.m_backgroundIndex = 3;
    gif.m_comment = std::string(300, 'c');
    tagImageObj* img = AddFrame(gif, 2, 1, {1, 2});
    img->left = 7;
    img->top = 9;
    img->delay = 25;
    // The object holds disposal already shifted to its place in the packed byte: 8 is method 2 <<
    // 2. With the transparency flag it gives the 0x09 expected below, whereas giftest::Frame takes
    // the plain method number.
    img->disposal = 8;
    img->transparent = 2;
    gif.MakeDefaultColorTbl(0, 4, 0);
    std::string path = giftest::Scratch("layout.gif");
    ASSERT_EQ(gif.SaveFile(path.c_str()), 0);
    std::vector<uint8_t> b = giftest::ReadFileBytes(path);
    EXPECT_EQ(b[10], 0x00);  // no global table
    EXPECT_EQ(b[11], 3);
    // comment: 255 + 45 in two sub-blocks
    ASSERT_EQ(b[13], 0x21);
    EXPECT_EQ(b[14], 0xFE);
    EXPECT_EQ(b[15], 255);
    // The second length byte follows the first one and its 255 data bytes; 46 further on, past 45
    // data bytes, is the terminator.
    EXPECT_EQ(b[15 + 256], 45);
    EXPECT_EQ(b[15 + 256 + 46], 0);
    size_t at = 15 + 256 + 47;
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + long(at), b.begin() + long(at + 8)),
              (std::vector<uint8_t>{0x21, 0xF9, 4, 0x09, 25, 0, 2, 0}));
    at += 8;
    // Position and size are 16-bit, low byte first. In 0x83, 0x80 announces a local table and the
    // 3 means 2^(3 + 1) = 16 colours.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + long(at), b.begin() + long(at + 10)),
              (std::vector<uint8_t>{0x2C, 7, 0, 9, 0, 2, 0, 1, 0, 0x83}));
    EXPECT_EQ(b[at + 10 + 48], 8);  // minimum code size after 16 x 3 bytes
}

TEST(GifWrite, DataSubBlocks)
{
    // Sizes of the comment's sub-blocks for comment lengths around 255.
    struct Case {
        size_t length;
        std::vector<uint8_t> lengths;
    } cases[] = {{255, {255, 0}}, {256, {255, 1, 0}}, {1, {1, 0}}, {510, {255, 255, 0}}};
    for (const Case& c : cases) {
        CGifObj gif;
        gif.m_comment = std::string(c.length, 'x');
        std::string path = giftest::Scratch("sub.gif");
        ASSERT_EQ(gif.SaveFile(path.c_str()), 0);
        std::vector<uint8_t> b = giftest::ReadFileBytes(path);
        std::vector<uint8_t> lengths;
        // 13 header bytes with no global table, then 0x21 and 0xFE, put the first length byte at
        // offset 15.
        size_t at = 15;
        for (;;) {
            ASSERT_LT(at, b.size());
            lengths.push_back(b[at]);
            if (b[at] == 0) {
                break;
            }
            // Steps over the length byte and its data. The bound check at the top of the loop
            // makes a missing terminator fail the test instead of reading past the file.
            at += b[at] + 1u;
        }
        EXPECT_EQ(lengths, c.lengths) << c.length;
        // The object has no frames, so the trailer comes right after the comment's terminator.
        EXPECT_EQ(b[at + 1], 0x3B);
        CGifObj back;
        back.LoadFile(path.c_str());
        EXPECT_EQ(back.m_comment, gif.m_comment);
    }
    CGifObj gif;
    EXPECT_EQ(gif.SaveFile("/nonexistent-dir/x.gif"), -1);
    // Save_ImageObj needs a file opened by Save_Header, and none is open here.
    EXPECT_EQ(gif.Save_ImageObj(), -1);
}

// Streamed writing as the converter does it, checked by gifsicle and
// ImageMagick and read back by the reader: frames, interlace, transparency.
TEST(GifWrite, StreamCheckedByTools)
{
    // 23 rows do not divide by 8, so the interlace passes end unevenly.
    const int W = 37, H = 23;
    std::mt19937 rng(7);
    CGifObj gif;
    gif.ClearAll();
    gif.m_screenWidth = W;
    gif.m_screenHeight = H;
    gif.m_loopCount = 3;
    gif.MakeDefaultColorTbl(-1, 8, 0);
    std::string path = giftest::Scratch("stream.gif");
    // The order matters: header first, then add, save and clear for each frame, then close.
    // Clearing keeps a single frame in the object at a time, which is why the indexes are also
    // copied to `written`.
    ASSERT_EQ(gif.Save_Header(path.c_str()), 0);
    std::vector<std::vector<uint8_t>> written;
    for (int f = 0; f < 3; f++) {
        std::vector<uint8_t> index(size_t(W * H));
        for (uint8_t& v : index) {
            v = uint8_t(rng() % 216);
        }
        tagImageObj* img = AddFrame(gif, W, H, index);
        img->delay = 4;
        img->disposal = 8;
        // Only the middle frame is interlaced. The reader must return its rows in display order,
        // since they are compared with the same untouched copy.
        img->interlace = f == 1;
        written.push_back(index);
        ASSERT_EQ(gif.Save_ImageObj(), 0);
        gif.ClearImageObj();
    }
    ASSERT_EQ(gif.Save_Close(), 0);

    CGifObj back;
    ASSERT_EQ(back.LoadFile(path.c_str()), 0);
    ASSERT_EQ(back.GetImageNum(), 3);
    EXPECT_EQ(back.m_loopCount, 3);
    for (int f = 0; f < 3; f++) {
        ASSERT_TRUE(back.DecodeImage(f));
        EXPECT_EQ(back.GetImageObj(f)->index, written[size_t(f)]) << f;
        EXPECT_EQ(back.GetImageObj(f)->disposal, 8);
        EXPECT_EQ(back.GetImageObj(f)->delay, 4);
    }

    std::string gifsicle = giftest::FindTool("gifsicle");
    // Without gifsicle only this block is left out. It reports the stored loop value, 2, where the
    // reader gives back 3.
    if (!gifsicle.empty()) {
        std::string info;
        ASSERT_EQ(giftest::RunTool({gifsicle, "--info", path}, &info), 0);
        EXPECT_NE(info.find("3 images"), std::string::npos) << info;
        EXPECT_NE(info.find("loop count 2"), std::string::npos) << info;
        EXPECT_NE(info.find("interlaced"), std::string::npos) << info;
    }
    std::vector<std::vector<uint8_t>> im;
    // Comes last because a skip ends the test; the reader and gifsicle checks have already run by
    // then.
    if (!giftest::CoalesceRgba(path, W, H, &im)) {
        GTEST_SKIP() << "ImageMagick convert is not available";
    }
    ASSERT_EQ(im.size(), 3u);
    for (int f = 0; f < 3; f++) {
        for (int i = 0; i < W * H; i++) {
            // Each frame covers the whole canvas, so the coalesced picture must equal the frame's
            // own colours. Table entries hold red in the low byte and alpha in the top one, the
            // order in which the four bytes are joined below.
            uint32_t c = gif.m_global.rgba[written[size_t(f)][size_t(i)]];
            const uint8_t* p = &im[size_t(f)][size_t(i) * 4];
            ASSERT_EQ(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24, c)
                << "frame " << f << " pixel " << i;
        }
    }
}

// A frame read from a file is decoded before it is written again.
TEST(GifWrite, LoadedFramesAreRewritten)
{
    std::string src = std::string(ZEM_TEST_DATA_DIR) + "/dump.gif";
    CGifObj gif;
    ASSERT_EQ(gif.LoadFile(src.c_str()), 0);
    std::string path = giftest::Scratch("rewrite.gif");
    ASSERT_EQ(gif.SaveFile(path.c_str()), 0);
    CGifObj a, b;
    ASSERT_EQ(a.LoadFile(src.c_str()), 0);
    ASSERT_EQ(b.LoadFile(path.c_str()), 0);
    ASSERT_EQ(b.GetImageNum(), 2);
    EXPECT_EQ(b.m_comment, "Hello");
    for (int i = 0; i < 2; i++) {
        // MakeDrawPage is given no buffer length, so six pixels must cover a page of dump.gif.
        // Comparing drawn pixels checks indexes and colour tables together.
        std::vector<uint32_t> pa(6), pb(6);
        a.MakeDrawPage(i, 0, pa.data(), nullptr);
        b.MakeDrawPage(i, 0, pb.data(), nullptr);
        EXPECT_EQ(pa, pb) << i;
    }
}
