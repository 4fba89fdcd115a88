// Reading GIF files: blocks, loop rules, the LZW decoder, damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "GifObj.h"
#include "gif_support.h"

using giftest::BuildGif;
using giftest::Frame;
using giftest::PackCodes;

namespace {

std::vector<uint8_t> Decode(const std::vector<uint8_t>& data, int m, size_t outSize, uint8_t fill = 0xEE)
{
    CGifObj gif;
    std::vector<uint8_t> out(outSize, fill);
    gif.DecodeBuf(data.data(), int64_t(data.size()), m, out.data(), int64_t(out.size()));
    return out;
}

Frame Solid(int w, int h, uint8_t v)
{
    Frame f;
    f.width = w;
    f.height = h;
    f.index.assign(size_t(w * h), v);
    return f;
}

}  // namespace

// Each row: a code stream with minimum code size 2 and the indexes it must
// give. Untouched output keeps 0xEE.
TEST(GifLzw, DecoderCases)
{
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> codes;
        std::vector<uint8_t> expect;
    };
    const int C = 4, E = 5;  // clear and end codes of m = 2
    std::vector<Case> cases = {
        {"roots", {{C, 3}, {1, 3}, {2, 3}, {3, 3}, {E, 3}}, {1, 2, 3, 0xEE, 0xEE, 0xEE}},
        // Code 6 is the next free code: previous string (1) plus its first byte.
        {"kwkwk", {{C, 3}, {1, 3}, {6, 3}, {E, 3}}, {1, 1, 1, 0xEE, 0xEE, 0xEE}},
        // Entry 6 = "1 2", entry 7 = "2 1"; code 8 is new: "1 2" + "1".
        {"known entry and kwkwk", {{C, 3}, {1, 3}, {2, 3}, {6, 3}, {8, 4}, {E, 4}}, {1, 2, 1, 2, 1, 2}},  // 7th dropped
        // Above the next code: adds nothing, decoding goes on.
        {"invalid code", {{C, 3}, {1, 3}, {7, 3}, {2, 3}, {E, 3}}, {1, 2, 0xEE, 0xEE, 0xEE, 0xEE}},
        // The next code right after a clear has no previous string.
        {"kwkwk after clear", {{C, 3}, {6, 3}, {1, 3}, {E, 3}}, {1, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        {"kwkwk at start without clear", {{6, 3}, {3, 3}, {E, 3}}, {3, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        // The stream stops at the end code.
        {"end code", {{C, 3}, {2, 3}, {E, 3}, {1, 3}}, {2, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        // Code size 3 -> 4 once entry 7 is added (next code reaches 8).
        {"code size grows", {{C, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 4}, {E, 4}}, {0, 1, 2, 3, 0xEE, 0xEE}},
        // More output than the frame holds is dropped.
        {"overflow", {{C, 3}, {1, 3}, {6, 3}, {7, 3}, {8, 4}, {E, 4}}, {1, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Decode(PackCodes(c.codes), 2, 6), c.expect) << c.what;
    }
}

TEST(GifLzw, MinimumCodeSize12IsRefusedAndOddSizesDecode)
{
    CGifObj gif;
    std::vector<uint8_t> out(4, 0xEE);
    std::vector<uint8_t> data = PackCodes({{4096, 13}, {5, 13}});
    EXPECT_EQ(gif.DecodeBuf(data.data(), int64_t(data.size()), 12, out.data(), 4), -1);
    EXPECT_EQ(out, std::vector<uint8_t>(4, 0xEE));
    // m = 1 (codes start at 2 bits) and m = 11 decode.
    EXPECT_EQ(Decode(PackCodes({{2, 2}, {1, 2}, {0, 3}, {3, 3}}), 1, 3), (std::vector<uint8_t>{1, 0, 0xEE}));
    EXPECT_EQ(Decode(PackCodes({{2048, 12}, {2047, 12}, {17, 12}, {2049, 12}}), 11, 3),
              (std::vector<uint8_t>{255, 17, 0xEE}));
    // m = 0: a single root.
    EXPECT_EQ(Decode(PackCodes({{1, 1}, {0, 1}, {0, 2}, {2, 3}}), 0, 3), (std::vector<uint8_t>{0, 0, 0xEE}));
}

// A 12-bit stream that keeps sending codes after the dictionary is full.
TEST(GifLzw, FullDictionaryWithoutClear)
{
    std::vector<std::pair<int, int>> codes{{256, 9}};
    int next = 258;
    int bits = 9;
    std::vector<uint8_t> expect;
    bool first = true;
    for (int i = 0; i < 5000; i++) {
        uint8_t v = uint8_t(i * 7);
        codes.push_back({v, bits});
        expect.push_back(v);
        if (!first && next < 4096) {
            next++;
        }
        first = false;
        if (next >= (1 << bits) && bits < 12) {
            bits++;
        }
    }
    // Then an entry made while the dictionary filled: code 4095 = roots of
    // codes 3837 and 3838 of the stream.
    codes.push_back({4095, 12});
    expect.push_back(uint8_t(3837 * 7));
    expect.push_back(uint8_t(3838 * 7));
    codes.push_back({257, 12});
    EXPECT_EQ(Decode(PackCodes(codes), 8, expect.size()), expect);
}

TEST(GifRead, InterlacedTenRows)
{
    Frame f = Solid(1, 10, 0);
    for (int y = 0; y < 10; y++) {
        f.index[size_t(y)] = uint8_t(y);
    }
    f.interlace = true;
    std::vector<uint32_t> pal(16);
    for (int i = 0; i < 16; i++) {
        pal[size_t(i)] = uint32_t(i * 0x101010);
    }
    auto bytes = BuildGif(1, 10, pal, {f});
    // The builder stores rows 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
    CGifObj gif;
    ASSERT_EQ(gif.LoadMemory(bytes.data(), bytes.size()), 0);
    ASSERT_EQ(gif.GetImageNum(), 1);
    ASSERT_TRUE(gif.DecodeImage(0));
    EXPECT_EQ(gif.GetImageObj(0)->index, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(GifRead, LoopCountRules)
{
    auto withApp = [](const char* id, std::vector<uint8_t> sub) {
        std::vector<uint8_t> b = BuildGif(1, 1, {0, 0xFFFFFF}, {Solid(1, 1, 1)});
        b.pop_back();  // trailer
        b.push_back(0x21);
        b.push_back(0xFF);
        b.push_back(11);
        b.insert(b.end(), id, id + 11);
        b.insert(b.end(), sub.begin(), sub.end());
        b.push_back(0);
        b.push_back(0x3B);
        return b;
    };
    struct Case {
        std::vector<uint8_t> file;
        int loop;
    } cases[] = {
        {BuildGif(1, 1, {0, 0xFFFFFF}, {Solid(1, 1, 1)}), 1},
        {withApp("NETSCAPE2.0", {3, 1, 0, 0}), 0},
        {withApp("NETSCAPE2.0", {3, 1, 3, 0}), 4},
        {withApp("NETSCAPE2.0", {3, 1, 0xFF, 0xFF}), 0},
        {withApp("NETSCAPE2.0", {}), 0},
        {withApp("ANIMEXTS1.0", {3, 1, 3, 0}), 0},
        {withApp("NETSCAPE2.0", {3, 2, 3, 0}), 0},
        {withApp("NETSCAPE2.0", {4, 1, 3, 0, 0}), 0},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        CGifObj gif;
        ASSERT_EQ(gif.LoadMemory(cases[i].file.data(), cases[i].file.size()), 0);
        EXPECT_EQ(gif.m_loopCount, cases[i].loop) << "case " << i;
        EXPECT_EQ(gif.GetImageNum(), 1) << "case " << i;
    }
}

TEST(GifRead, BlocksAndFrameFields)
{
    Frame a = Solid(2, 2, 1);
    a.index = {1, 2, 1, 1};
    a.disposal = 3;
    a.delay = 7;
    a.transparent = 2;
    Frame b = Solid(2, 2, 0);
    b.gce = false;  // the graphic control of a does not carry over
    Frame c = Solid(1, 1, 1);
    c.local = {0x112233, 0x445566};
    std::vector<uint8_t> bytes = BuildGif(4, 3, {0xFF0000, 0x00FF00, 0x0000FF, 0}, {a, b, c});
    // A graphic control after the last image, and a comment.
    bytes.pop_back();
    const uint8_t tail[] = {0x21, 0xF9, 4, 0x09, 50, 0, 1, 0, 0x21, 0xFE, 2, 'h', 'i', 1, '!', 0, 0x3B};
    bytes.insert(bytes.end(), tail, tail + sizeof(tail));
    CGifObj gif;
    ASSERT_EQ(gif.LoadMemory(bytes.data(), bytes.size()), 0);
    ASSERT_EQ(gif.GetImageNum(), 3);
    EXPECT_EQ(gif.m_comment, "hi!");
    EXPECT_EQ(gif.m_screenWidth, 4);
    EXPECT_EQ(gif.m_screenHeight, 3);
    tagImageObj* f0 = gif.GetImageObj(0);
    EXPECT_EQ(f0->disposal, 12);
    EXPECT_EQ(f0->delay, 7);
    EXPECT_EQ(f0->transparent, 2);
    tagImageObj* f1 = gif.GetImageObj(1);
    EXPECT_EQ(f1->disposal, 0);
    EXPECT_EQ(f1->delay, 0);
    EXPECT_EQ(f1->transparent, -1);
    // Frame 1 uses the global table, frame 2 its own (RGBA order).
    std::vector<uint32_t> raw = gif.GetRawImage(1);
    EXPECT_EQ(raw, std::vector<uint32_t>(4, 0xFF0000FFu));
    EXPECT_EQ(gif.GetRawImage(2), std::vector<uint32_t>{0xFF665544u});
    // The transparent index gives 0 in a raw image.
    EXPECT_EQ(gif.GetRawImage(0), (std::vector<uint32_t>{0xFF00FF00u, 0, 0xFF00FF00u, 0xFF00FF00u}));
    EXPECT_EQ(gif.GetLastWorkerCount() >= 1, true);
    // SetRawImageWithAlpha keeps the caller's alpha bytes.
    std::vector<uint32_t> px = {0x12000000u, 0, 0xFF000000u, 0x7F123456u};
    gif.SetRawImageWithAlpha(0, px.data());
    EXPECT_EQ(px, (std::vector<uint32_t>{0x1200FF00u, 0x00FF0000u, 0xFF00FF00u, 0x7F00FF00u}));
    // A 1 x 1 frame is converted on one thread; a frame with a full share
    // for every processor is shared out.
    gif.GetRawImage(2);
    EXPECT_EQ(gif.GetLastWorkerCount(), 1);
    SYSTEM_INFO si{};
    GetSystemInfo(&si);
    const int32_t procs = std::clamp(int32_t(si.dwNumberOfProcessors), 1, 32);
    tagImageObj* big = gif.AddImageObj();
    big->width = 2048;
    big->height = procs;
    big->index.assign(size_t(big->width) * size_t(procs), 1);
    big->decoded = true;
    EXPECT_EQ(gif.GetRawImage(gif.GetImageNum() - 1), std::vector<uint32_t>(big->index.size(), 0xFF00FF00u));
    EXPECT_EQ(gif.GetLastWorkerCount(), procs);
}

TEST(GifRead, Gif87aWithoutExtensions)
{
    std::vector<Frame> frames = {Solid(2, 1, 1), Solid(1, 1, 0)};
    for (Frame& f : frames) {
        f.gce = false;
    }
    std::vector<uint8_t> bytes = BuildGif(2, 1, {0, 0xFFFFFF}, frames);
    bytes[4] = '7';
    CGifObj gif;
    ASSERT_EQ(gif.LoadMemory(bytes.data(), bytes.size()), 0);
    ASSERT_EQ(gif.GetImageNum(), 2);
    EXPECT_EQ(gif.m_loopCount, 1);
    EXPECT_EQ(gif.GetImageObj(0)->delay, 0);
    EXPECT_EQ(gif.GetImageObj(1)->delay, 0);
}

// Damaged files: every complete image is kept, nothing is read or written
// outside the buffers, the result is still 0.
TEST(GifRead, DamagedFiles)
{
    std::vector<uint32_t> pal = {0x000000, 0xFFFFFF};
    std::vector<uint8_t> good = BuildGif(3, 2, pal, {Solid(3, 2, 1), Solid(2, 2, 0)});
    std::vector<uint8_t> noTrailer(good.begin(), good.end() - 1);
    std::vector<uint8_t> badIntro = noTrailer;
    badIntro.push_back(0x99);
    // The second frame cut inside its descriptor.
    size_t secondDesc = 0;
    for (size_t i = good.size() - 1; i > 13; i--) {
        if (good[i] == 0x2C && good[i + 9] == 0 && good[i + 10] == 8) {
            secondDesc = i;
            break;
        }
    }
    ASSERT_GT(secondDesc, 0u);
    std::vector<uint8_t> cutDesc(good.begin(), good.begin() + long(secondDesc) + 5);
    std::vector<uint8_t> cutData(good.begin(), good.begin() + long(secondDesc) + 13);
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        int images;
        const char* endLine;
    } cases[] = {
        {"no trailer", noTrailer, 2, "!! Abnormal End !! -->All Image Num = 2\n"},
        {"bad introducer", badIntro, 2, "\n!! Abnormal End !!\n -->All Image Num = 2\n"},
        {"cut descriptor", cutDesc, 1, "!! Abnormal End !! -->All Image Num = 1\n"},
        {"cut image data", cutData, 2, "!! Abnormal End !! -->All Image Num = 2\n"},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 8), 0,
         "!! Abnormal End !! -->All Image Num = 0\n"},
        {"empty", {}, 0, "!! Abnormal End !! -->All Image Num = 0\n"},
    };
    for (const Case& c : cases) {
        CGifObj gif;
        gif.SetTrace(1);
        ASSERT_EQ(gif.LoadMemory(c.file.data(), c.file.size()), 0) << c.what;
        EXPECT_EQ(gif.GetImageNum(), c.images) << c.what;
        const std::string& t = gif.GetTraceText();
        std::string end = c.endLine;
        ASSERT_GE(t.size(), end.size()) << c.what;
        EXPECT_EQ(t.substr(t.size() - end.size()), end) << c.what;
        for (int i = 0; i < gif.GetImageNum(); i++) {
            EXPECT_EQ(gif.MakeDrawPage(i, 0, nullptr, nullptr), 0) << c.what;
        }
    }
    // The first frame of the cut-data file is intact.
    CGifObj gif;
    gif.LoadMemory(cutData.data(), cutData.size());
    EXPECT_EQ(gif.GetRawImage(0), std::vector<uint32_t>(6, 0xFFFFFFFFu));
}

// Colour indexes beyond the table give entry 0; no table at all gives a
// grey ramp; a minimum code size of 12 refuses the frame.
TEST(GifRead, MendedFrames)
{
    Frame f = Solid(3, 1, 0);
    f.index = {1, 5, 200};
    std::vector<uint8_t> bytes = BuildGif(3, 1, {0x102030, 0x405060}, {f});
    CGifObj gif;
    ASSERT_EQ(gif.LoadMemory(bytes.data(), bytes.size()), 0);
    // Table of 2 entries (bits 1): 5 and 200 are beyond it.
    EXPECT_EQ(gif.GetRawImage(0), (std::vector<uint32_t>{0xFF605040u, 0xFF302010u, 0xFF302010u}));

    CGifObj none;
    bytes = BuildGif(3, 1, {}, {f});
    ASSERT_EQ(none.LoadMemory(bytes.data(), bytes.size()), 0);
    EXPECT_EQ(none.GetRawImage(0), (std::vector<uint32_t>{0xFF010101u, 0xFF050505u, 0xFFC8C8C8u}));

    // Minimum code size byte patched to 12.
    bytes = BuildGif(3, 1, {0, 0xFFFFFF}, {Solid(3, 1, 1)});
    for (size_t i = 13 + 6; i < bytes.size(); i++) {
        if (bytes[i] == 8 && bytes[i - 1] == 0 && bytes[i - 10] == 0x2C) {
            bytes[i] = 12;
        }
    }
    CGifObj refused;
    ASSERT_EQ(refused.LoadMemory(bytes.data(), bytes.size()), 0);
    ASSERT_EQ(refused.GetImageNum(), 1);
    EXPECT_EQ(refused.GetImageObj(0)->lzwMinCodeSize, 12);
    EXPECT_TRUE(refused.GetRawImage(0).empty());
    int32_t alpha = -1;
    std::vector<uint32_t> page(3, 0x12345678u);
    EXPECT_EQ(refused.MakeDrawPage(0, 0, page.data(), &alpha), 0);
    EXPECT_EQ(page, std::vector<uint32_t>(3, 0u));
    EXPECT_EQ(alpha, 1);
}

// 65535 x 65535 frames and screens: 64-bit sizes and a cap, no huge
// allocation from a tiny file.
TEST(GifRead, HugeSizesAreRefused)
{
    Frame f;
    f.width = 65535;
    f.height = 65535;
    f.index = {1, 1, 1};  // a short stream
    std::vector<uint8_t> bytes = BuildGif(65535, 65535, {0, 0xFFFFFF}, {f});
    CGifObj gif;
    ASSERT_EQ(gif.LoadMemory(bytes.data(), bytes.size()), 0);
    ASSERT_EQ(gif.GetImageNum(), 1);
    EXPECT_FALSE(gif.DecodeImage(0));
    EXPECT_TRUE(gif.GetRawImage(0).empty());
    EXPECT_EQ(gif.MakeDrawPage(0, 0, nullptr, nullptr), -1);
    // Written again, the frame keeps its size and gets an empty code stream.
    std::string path = giftest::Scratch("huge.gif");
    ASSERT_EQ(gif.SaveFile(path.c_str()), 0);
    EXPECT_LT(giftest::ReadFileBytes(path).size(), 100u);
    CGifObj back;
    ASSERT_EQ(back.LoadFile(path.c_str()), 0);
    ASSERT_EQ(back.GetImageNum(), 1);
    EXPECT_EQ(back.GetImageObj(0)->width, 65535);
    EXPECT_EQ(back.GetImageObj(0)->height, 65535);
}

TEST(GifRead, FilesAndSignature)
{
    std::string path = giftest::Scratch("sig.gif");
    std::vector<uint8_t> bytes = BuildGif(1, 1, {0, 0xFFFFFF}, {Solid(1, 1, 1)});
    ASSERT_TRUE(giftest::WriteFileBytes(path, bytes));
    EXPECT_TRUE(CGifObj::IsGif(path.c_str()));
    CGifObj gif;
    EXPECT_EQ(gif.LoadFile(path.c_str()), 0);
    EXPECT_EQ(gif.GetImageNum(), 1);
    EXPECT_EQ(gif.LoadFile(giftest::Scratch("missing.gif").c_str()), -1);
    EXPECT_FALSE(CGifObj::IsGif(giftest::Scratch("missing.gif").c_str()));
    std::string other = giftest::Scratch("other.bin");
    ASSERT_TRUE(giftest::WriteFileBytes(other, {'G', 'I'}));
    EXPECT_FALSE(CGifObj::IsGif(other.c_str()));
    ASSERT_TRUE(giftest::WriteFileBytes(other, {'G', 'I', 'F', '0'}));
    EXPECT_TRUE(CGifObj::IsGif(other.c_str()));
    EXPECT_EQ(CGifObj::GetPower(0), 1);
    EXPECT_EQ(CGifObj::GetPower(-3), 1);
    EXPECT_EQ(CGifObj::GetPower(8), 256);
}

// Inputs the fuzz target found faults with: every frame and page is made.
TEST(GifRead, FuzzRegressions)
{
    for (const char* name : {"fuzz-empty-saved-rect.gif"}) {
        std::string path = std::string(ZEM_TEST_DATA_DIR) + "/" + name;
        CGifObj gif;
        ASSERT_EQ(gif.LoadFile(path.c_str()), 0) << name;
        ASSERT_GT(gif.GetImageNum(), 0) << name;
        for (int i = 0; i < gif.GetImageNum(); i++) {
            gif.GetRawImage(i);
            EXPECT_EQ(gif.MakeDrawPage(i, 0x11223344u, nullptr, nullptr), 0) << name << " page " << i;
        }
        gif.MakeDrawPage(0, 0, nullptr, nullptr);
    }
}
