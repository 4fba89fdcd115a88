/*
 * Exercises CFileObj on the local disk: links, path tests, positioned reads, listings, renames,
 * thumbnails and movie types. Tests that need real files lay them out in a TempDir of their own.
 * Thumbnails and movie types go through engines and probes registered with SetPlayerServices, and
 * scaling through SetThumbStretch. These registrations are shared by the whole process, so each
 * test or fixture that sets them clears them again, or later tests would run with its fakes.
 */
#include "CFileObj.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "BmpUtil.h"
#include "CQrvImage.h"
#include "LinkFile.h"
#include "PlayerServices.h"
#include "TestSupport.h"
#include "ThumbStretch.h"

namespace {

using zemtest::FileExists;
using zemtest::ReadFileText;
using zemtest::TempDir;
using zemtest::WriteFileText;

// Packs pieces the way ReadMulti takes them: 12 bytes each, an 8-byte offset and then a 4-byte
// length, lowest byte first. {2, 3} becomes 02, seven zeros, 03, three zeros.
std::vector<uint8_t> ReadList(std::initializer_list<std::pair<uint64_t, uint32_t>> pieces)
{
    std::vector<uint8_t> list;
    for (const auto& [offset, length] : pieces) {
        for (int i = 0; i < 8; ++i) list.push_back(static_cast<uint8_t>(offset >> (8 * i)));
        for (int i = 0; i < 4; ++i) list.push_back(static_cast<uint8_t>(length >> (8 * i)));
    }
    return list;
}

TEST(LocalFileObj, LinksChildrenAndSizes)
{
    TempDir dir;
    ASSERT_TRUE(WriteFileText(dir / "movie.zem", std::string(1000, 'm')));
    ASSERT_TRUE(WriteLinkFile((dir / "movie.zem").c_str(), (dir / "m.zelnk").c_str()));
    // The link file's size depends on the length of its target path: a path of 30 characters gives
    // 28 + 30 + 1 = 59 bytes.
    const int64_t linkSize = 28 + static_cast<int64_t>((dir / "movie.zem").size()) + 1;

    // One object answers for both files: GetSize gives the 1000 bytes of the target,
    // GetLinkFileSize the size of the link file.
    CFileObj link((dir / "m.zelnk").c_str());
    EXPECT_FALSE(link.IsRemote());
    EXPECT_TRUE(link.IsLink());
    EXPECT_EQ(std::string(link.GetRealPath()), dir / "movie.zem");
    EXPECT_EQ(link.GetSize(), 1000);
    EXPECT_EQ(link.GetLinkFileSize(), linkSize);
    EXPECT_EQ(link.GetProtocolVersion(), 3);
    EXPECT_STREQ(link.GetServerAddressStr(), "127.0.0.1");
    CFileObj folder(dir.Dir().c_str());
    EXPECT_EQ(link.GetCopySize(&folder), linkSize);  // copied within the disk: the link file
    // Without a destination the size is the target's, as if the content itself were copied.
    EXPECT_EQ(link.GetCopySize(nullptr), 1000);
    tagNetPlayerInfo peer{};
    // A nonzero address is all this record has. The object built from it serves for comparing
    // locations, and no request is sent to a peer.
    peer.addr = 1;
    CFileObj remoteRoot(&peer);
    EXPECT_EQ(link.GetCopySize(&remoteRoot), 1000);  // to a peer: the target's bytes
    EXPECT_FALSE(link.IsSameLocation(&remoteRoot));
    EXPECT_FALSE(remoteRoot.IsSameLocation(&link));

    // A child by name that names a link reads through but is not a link.
    CFileObj child(&folder, "m.zelnk");
    EXPECT_FALSE(child.IsLink());
    EXPECT_EQ(std::string(child.GetRealPath()), dir / "movie.zem");
    // GetPath keeps the link's own name while GetRealPath gives its target, so the two differ
    // here.
    EXPECT_EQ(std::string(child.GetPath()), dir / "m.zelnk");

    // A copy must carry over both the link state and the resolved target.
    CFileObj copy(link);
    EXPECT_TRUE(copy.IsLink());
    EXPECT_EQ(std::string(copy.GetRealPath()), dir / "movie.zem");

    // A child made for writing removes what was there.
    ASSERT_TRUE(WriteFileText(dir / "old.txt", "old"));
    // The third argument alone causes the removal, at construction; no OpenWrite is needed.
    CFileObj replaced(&folder, "old.txt", 1);
    EXPECT_FALSE(FileExists(dir / "old.txt"));
    EXPECT_FALSE(replaced.Exists());
}

// A path counts as under itself, and a trailing separator on the base makes no difference. "/a/bc"
// begins with the text "/a/b", but the next character is no separator, so it is not under it. A
// blank base contains nothing.
TEST(LocalFileObj, IsUnderAtASeparatorBoundary)
{
    struct Case {
        const char* path;
        const char* base;
        bool under;
    } cases[] = {
        {"/a/b/c", "/a/b", true}, {"/a/bc", "/a/b", false}, {"/a/b", "/a/b", true}, {"/a/b/c", "/a/b/", true},
        {"/a/b", "/", true},      {"/a", "", false},        {"/a", "/a/b", false},
    };
    for (const Case& c : cases) {
        CFileObj path(c.path);
        CFileObj base(c.base);
        EXPECT_EQ(path.IsUnder(&base), c.under) << c.path << " under " << c.base;
    }
    // Below the top folder a peer's path uses backslashes, so the boundary test must accept those
    // too. The peer part holds address and port in hex: D967 is 55655. The sibling "m2" shares the
    // text "m" and must be refused.
    CFileObj::SetTopDir("/lib");
    CFileObj remote("/lib\\S<0A01A8C0:D967\\m\\a.zem");
    CFileObj remoteBase("/lib\\S<0A01A8C0:D967\\m");
    CFileObj remoteSibling("/lib\\S<0A01A8C0:D967\\m2");
    EXPECT_TRUE(remote.IsUnder(&remoteBase));
    EXPECT_FALSE(remoteSibling.IsUnder(&remoteBase));
}

TEST(LocalFileObj, ReadWriteAndPositions)
{
    TempDir dir;
    CFileObj file((dir / "data.bin").c_str());
    ASSERT_TRUE(file.OpenWrite());
    // The offset 2 skips the two dots in the source buffer, so the file holds just the ten digits.
    EXPECT_EQ(file.Write("..0123456789", 2, 10), 10);
    file.Close();
    EXPECT_EQ(file.GetSize(), 10);
    // With the file closed there is no position, which is told apart from position 0 by -1.
    EXPECT_EQ(file.Tell(), -1);
    ASSERT_TRUE(file.OpenRead());
    EXPECT_EQ(file.Tell(), 0);
    char buf[16] = {};
    // The second argument is an offset into the buffer, not the file: the bytes land from buf[1]
    // on.
    EXPECT_EQ(file.Read(buf, 1, 4), 4);
    EXPECT_EQ(std::string(buf + 1, 4), "0123");
    // Two bytes remain from position 8 of 10, so a request for 10 is cut to 2. A local ReadAt also
    // moves the file position, which is why Tell then gives 10.
    EXPECT_EQ(file.ReadAt(8, buf, 0, 10, 0), 2);
    EXPECT_EQ(std::string(buf, 2), "89");
    EXPECT_EQ(file.Tell(), 10);
    EXPECT_TRUE(file.Seek(3));
    EXPECT_EQ(file.Tell(), 3);
    // A negative length reads nothing and gives 0.
    EXPECT_EQ(file.Read(buf, 0, -1), 0);
    file.Close();
    CFileObj missing((dir / "missing").c_str());
    EXPECT_FALSE(missing.OpenRead());
    // Reading after a failed open gives 0 as well, so a caller cannot tell it from the end of the
    // file by this value.
    EXPECT_EQ(missing.Read(buf, 0, 4), 0);
}

// ReadMulti is all or nothing: the pieces are packed back to back, and one that cannot be read in
// full makes the result 0. In the second case 14 + 4 passes the 16 bytes of the file. In the
// third, 10 + 10 exceeds the buffer. In the last, 0xFFFFFFF0 + 0x20 wraps to 16 in 32 bits, which
// would seem to fit, so the sum needs a wider type.
TEST(LocalFileObj, ReadMultiPiecesAndChecks)
{
    TempDir dir;
    ASSERT_TRUE(WriteFileText(dir / "data.bin", "abcdefghijklmnop"));
    CFileObj file((dir / "data.bin").c_str());
    ASSERT_TRUE(file.OpenRead());
    struct Case {
        const char* what;
        std::vector<uint8_t> list;
        uint32_t bufferSize;
        int32_t result;
        std::string bytes;
    } cases[] = {
        {"two pieces back to back", ReadList({{2, 3}, {10, 4}}), 16, 7, "cdeklmn"},
        {"short second piece", ReadList({{2, 3}, {14, 4}}), 16, 0, ""},
        {"pieces larger than the buffer", ReadList({{0, 10}, {0, 10}}), 16, 0, ""},
        {"exactly the buffer", ReadList({{0, 8}, {8, 8}}), 16, 16, "abcdefghijklmnop"},
        {"list shorter than one entry", std::vector<uint8_t>(11, 0), 16, 0, ""},
        {"lengths overflowing 32 bits", ReadList({{0, 0xFFFFFFF0u}, {0, 0x20}}), 16, 0, ""},
    };
    for (const Case& c : cases) {
        // Eight marked bytes follow the part that ReadMulti is told about, so a write just past
        // its end changes a mark instead of foreign memory.
        std::vector<uint8_t> buffer(c.bufferSize + 8, 0xEE);
        int32_t got = file.ReadMulti(c.list.data(), static_cast<uint32_t>(c.list.size()), buffer.data(), c.bufferSize);
        EXPECT_EQ(got, c.result) << c.what;
        // When the result is 0 the buffer's content is left unchecked, since some pieces may
        // already have been read into it.
        if (c.result > 0) {
            EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + c.result), c.bytes) << c.what;
        }
        EXPECT_EQ(buffer[c.bufferSize], 0xEE) << c.what;  // never past the buffer
    }
}

TEST(LocalFileObj, ListingRenameRemoveAndOddNames)
{
    TempDir dir;
    ASSERT_TRUE(WriteFileText(dir / "a<b.zem", "x"));  // "<" is an ordinary character on the disk
    ASSERT_TRUE(WriteFileText(dir / "c.zem", "y"));
    CFileObj folder(dir.Dir().c_str());
    CFileObj** list = nullptr;
    uint32_t count = 0;
    folder.GetDirList(&list, &count);
    // The rest relies on exactly these two entries, so a wrong count ends the test here.
    ASSERT_EQ(count, 2u);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_FALSE(list[i]->IsRemote());
        EXPECT_TRUE(list[i]->Exists());
        names.push_back(list[i]->GetName());
        // The caller owns the objects and the array, and frees each object before the array that
        // holds the pointers.
        delete list[i];
    }
    delete[] list;
    // A folder's listing has no fixed order, so names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a<b.zem", "c.zem"}));

    CFileObj c((dir / "c.zem").c_str());
    CFileObj d((dir / "d.zem").c_str());
    CFileObj taken((dir / "a<b.zem").c_str());
    tagNetPlayerInfo peer{};
    peer.addr = 5;
    CFileObj remote(&peer);
    // A local file cannot be renamed onto a peer. The refusal must also leave the source in place,
    // as the next line checks.
    EXPECT_FALSE(c.Rename(&remote));
    EXPECT_TRUE(FileExists(dir / "c.zem"));
    EXPECT_TRUE(c.Rename(&d));
    EXPECT_FALSE(d.Exists() && c.Exists());
    CFileObj moved((dir / "d.zem").c_str());
    // Renaming onto an existing file is refused, not treated as a replacement, and the source
    // keeps its content.
    EXPECT_FALSE(moved.Rename(&taken));
    EXPECT_EQ(ReadFileText(dir / "d.zem"), "y");
    EXPECT_TRUE(moved.Remove());
    EXPECT_FALSE(moved.Exists());

    CFileObj sub((dir / "sub").c_str());
    EXPECT_TRUE(sub.MkDir());
    EXPECT_TRUE(sub.IsDir());
    CFileObj target((dir / "a<b.zem").c_str());
    // The name is given without an ending; the link appears as alias.zelnk in the folder.
    EXPECT_TRUE(target.CreateLinkIn(sub.GetPath(), "alias"));
    CFileObj alias((dir / "sub/alias.zelnk").c_str());
    EXPECT_TRUE(alias.IsLink());

    // A path this long makes the object invalid, yet it can still be called: the calls below fail
    // instead of working on a shortened path.
    std::string longPath = dir / std::string(1100, 'x');
    CFileObj tooLong(longPath.c_str());
    EXPECT_FALSE(tooLong.IsValid());
    EXPECT_FALSE(tooLong.Exists());
    EXPECT_FALSE(tooLong.OpenWrite());
}

// A movie engine for thumbnails: a width x height picture whose pixel
// (x, y) is x + 256 * y, with alpha 0.
class FakeEngine : public IThumbVideoEngine {
public:
    int width = 64;
    int height = 32;
    bool opens = true;
    bool decodes = true;
    double length = 10.0;
    std::vector<std::string> calls;

    int Open(CFileObj*) override
    {
        calls.push_back("open");
        // Open reports success with 0, the reverse of GetVideoFrame32, where 1 means a picture was
        // made.
        return opens ? 0 : 1;
    }
    int GetWidth() override { return width; }
    int GetHeight() override { return height; }
    double GetAllSec() override { return length; }
    void SeekTo(double s) override { calls.push_back("seek " + std::to_string(s)); }
    void SeekToKeyFrame(double s) override { calls.push_back("key " + std::to_string(s)); }
    // The pixels are written even when `decodes` is false, so a black thumbnail must come from the
    // caller heeding the result and not from an untouched buffer. Zero alpha likewise means that
    // an opaque result is the caller's work.
    int GetVideoFrame32(uint32_t* pixels, int) override
    {
        for (int y = 0; y < height; ++y) {
            // Each pixel names its place: (3, 2) gives 3 + 512 = 0x203. The masks keep x and y in
            // a byte each, so alpha stays 0.
            for (int x = 0; x < width; ++x) pixels[y * width + x] = static_cast<uint32_t>((x & 255) + 256 * (y & 255));
        }
        return decodes ? 1 : 0;
    }
    void Close() override { calls.push_back("close"); }
};

// Registers the engine by address, so TearDown must clear the services before the member is
// destroyed.
class LocalThumbnail : public ::testing::Test {
protected:
    void SetUp() override
    {
        tagPlayerServices services;
        services.thumbEngine = &engine;
        SetPlayerServices(services);
    }
    void TearDown() override
    {
        SetPlayerServices(tagPlayerServices{});
        SetThumbStretch(nullptr);
    }
    FakeEngine engine;
    TempDir dir;
};

TEST_F(LocalThumbnail, FitsThePictureAndMakesItOpaque)
{
    // The file is never created: the fake engine ignores the object it is asked to open.
    CFileObj file((dir / "m.zem").c_str());
    struct Case {
        int srcW, srcH, w, h, ms;
        int outW, outH;
        const char* seek;
        double length;
    } cases[] = {
        {64, 32, 160, 120, -1, 160, 80, "key 5.000000", 10.0},
        {64, 32, 160, 120, -1, 160, 80, "key 0.000000", 4.0},
        {32, 64, 160, 120, 2500, 60, 120, "seek 2.500000", 10.0},
        {100, 100, 90, 90, 0, 90, 90, "seek 0.000000", 10.0},
    };
    for (const Case& c : cases) {
        engine.width = c.srcW;
        engine.height = c.srcH;
        engine.length = c.length;
        engine.calls.clear();
        std::unique_ptr<CQrvImage> image(file.MakeThumbnail(c.w, c.h, c.ms));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->GetWidth(), c.outW);
        EXPECT_EQ(image->GetHeight(), c.outH);
        // Comparing the full list also proves that there was one seek and that the engine was
        // closed last.
        EXPECT_EQ(engine.calls, (std::vector<std::string>{"open", c.seek, "close"}));
        const uint32_t* px = image->GetPixels();
        EXPECT_TRUE(std::all_of(px, px + c.outW * c.outH, [](uint32_t p) { return (p >> 24) == 0xFF; }));
    }
}

// No stretch is registered here, so the result must equal CBmpUtil::Raw_Stretch pixel for pixel.
// The odd sizes make the scaling uneven, which would expose another choice of source pixels.
TEST_F(LocalThumbnail, PixelsAreThePixelLibrarysStretchOfTheFrame)
{
    engine.width = 37;
    engine.height = 23;
    CFileObj file((dir / "m.zem").c_str());
    std::unique_ptr<CQrvImage> image(file.MakeThumbnail(20, 20, 0));
    ASSERT_EQ(image->GetWidth(), 20);
    ASSERT_EQ(image->GetHeight(), 12);  // trunc(23 * 20 / 37)
    std::vector<uint32_t> frame(37 * 23);
    engine.GetVideoFrame32(frame.data(), 1);
    std::vector<uint32_t> expect(20 * 12);
    CBmpUtil::Raw_Stretch(frame.data(), 37, 23, expect.data(), 20, 12);
    // Alpha is set after scaling, as the frame goes into the stretch with alpha 0.
    for (uint32_t& p : expect) p |= 0xFF000000u;
    EXPECT_EQ(std::vector<uint32_t>(image->GetPixels(), image->GetPixels() + 240), expect);
}

TEST_F(LocalThumbnail, ScalesThroughTheRegisteredStretch)
{
    // A static can be used in the lambda without a capture, which keeps the lambda convertible to
    // a plain function pointer.
    static int calls = 0;
    SetThumbStretch([](const uint32_t*, int32_t sw, int32_t sh, uint32_t* dst, int32_t dw, int32_t dh) {
        ++calls;
        EXPECT_EQ(sw, 64);
        EXPECT_EQ(sh, 32);
        std::fill(dst, dst + dw * dh, 0x00123456u);
    });
    CFileObj file((dir / "m.zem").c_str());
    std::unique_ptr<CQrvImage> image(file.MakeThumbnail(32, 32, 0));
    EXPECT_EQ(calls, 1);
    // The stretch wrote alpha 0, so the 0xFF on top was added afterwards.
    EXPECT_EQ(image->GetPixels()[0], 0xFF123456u);
}

// Each failure gives a black, opaque picture as wide as asked and half as high: 91 / 2 is cut to
// 45. The engine's 64 x 32 would have fitted as 160 x 80, so this size does not come from the
// movie.
TEST_F(LocalThumbnail, NeverNullWhenNoPictureCanBeMade)
{
    CFileObj file((dir / "m.zem").c_str());
    auto expectBlack = [&](const char* what) {
        std::unique_ptr<CQrvImage> image(file.MakeThumbnail(160, 91, -1));
        ASSERT_NE(image, nullptr) << what;
        EXPECT_EQ(image->GetWidth(), 160) << what;
        EXPECT_EQ(image->GetHeight(), 45) << what;
        EXPECT_EQ(image->GetPixels()[0], 0xFF000000u) << what;
    };
    engine.opens = false;
    expectBlack("does not open");
    engine.opens = true;
    engine.decodes = false;
    // Clearing the list makes the last entry belong to this attempt: an engine that opened must be
    // closed even though decoding failed.
    engine.calls.clear();
    expectBlack("does not decode");
    EXPECT_EQ(engine.calls.back(), "close");
    engine.decodes = true;
    // With a width of 0 there are no proportions to fit, so this takes the same way out although
    // opening and decoding would succeed.
    engine.width = 0;
    expectBlack("no picture size");
    SetPlayerServices(tagPlayerServices{});
    expectBlack("no engine");
}

// A file accepted by the first probe is type 1, one accepted by the second is type 2, and one that
// neither accepts is 0. Both probes here judge by name, so the content written does not matter.
TEST(LocalFileObj, MovieTypeFromThePlayersProbes)
{
    TempDir dir;
    ASSERT_TRUE(WriteFileText(dir / "a.zem", "RIFF"));
    ASSERT_TRUE(WriteFileText(dir / "b.mp4", "ftyp"));
    ASSERT_TRUE(WriteLinkFile((dir / "a.zem").c_str(), (dir / "l.zelnk").c_str()));
    tagPlayerServices services;
    services.isZEMFile = [](CFileObj* f) { return std::string(f->GetName()) == "a.zem" ? 1 : 0; };
    services.isSupported = [](const char* path) { return std::string(path).ends_with(".mp4") ? 1 : 0; };
    SetPlayerServices(services);
    EXPECT_EQ(CFileObj((dir / "a.zem").c_str()).GetMovieType(), 1);
    // The first probe compares the name with "a.zem", so the object it receives must stand for the
    // target and not for l.zelnk.
    EXPECT_EQ(CFileObj((dir / "l.zelnk").c_str()).GetMovieType(), 1);  // through the link
    EXPECT_EQ(CFileObj((dir / "b.mp4").c_str()).GetMovieType(), 2);
    EXPECT_EQ(CFileObj((dir / "c.txt").c_str()).GetMovieType(), 0);
    // With the probes gone the same file gives 0, so missing services are no error.
    SetPlayerServices(tagPlayerServices{});
    EXPECT_EQ(CFileObj((dir / "a.zem").c_str()).GetMovieType(), 0);
}

}  // namespace
