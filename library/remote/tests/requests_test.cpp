// The server's request parsing driven directly (no sockets): every length a
// peer sends is bounded before anything is allocated, malformed requests
// get the answers of a missing file or none, handles that were never given
// out are not answered.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CQrvImage.h"
#include "LinkFile.h"
#include "RemoteLibRequests.h"
#include "RequestHarness.h"
#include "TextConv.h"

namespace fs = std::filesystem;

namespace {

// Copies each value's in-memory bytes one after another, four per value, so on a little-endian
// machine 0x64636261 turns into 61 62 63 64, the text "abcd". Every numeric payload in these tests
// is built this way.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> values)
{
    std::vector<uint8_t> out;
    for (uint32_t v : values) {
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        out.insert(out.end(), p, p + 4);
    }
    return out;
}

// Gives each test its own temporary folder with one 1024-byte kb.bin and a harness serving that
// folder, so handles and files left by one test cannot reach the next.
class Requests : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, not a literal pointer, because mkdtemp replaces the X's in place.
        char tmpl[] = "/tmp/zem_requests_XXXXXX";
        root = mkdtemp(tmpl);
        std::vector<char> kb(1024);
        // Each byte tells its offset modulo 256: 7 is odd, so the pattern repeats only after 256
        // bytes, and a read from a wrong place shows up.
        for (size_t i = 0; i < kb.size(); ++i) kb[i] = static_cast<char>(i * 7);
        // The unnamed stream closes at the end of this statement, so the file is complete before
        // the harness starts.
        std::ofstream(root / "kb.bin", std::ios::binary).write(kb.data(), 1024);
        server = std::make_unique<CRequestHarness>(root.c_str());
        ASSERT_TRUE(server->ready);
    }
    void TearDown() override
    {
        // The harness goes first, so nothing is serving the folder while it is removed.
        server.reset();
        fs::remove_all(root);
    }
    // Returns the handle from the single reply. UINT32_MAX stands both for a refused open and for
    // any number of replies other than one.
    uint32_t Open(const char* path)
    {
        const std::vector<uint8_t> p = Utf8ToUtf16LE(path);
        auto r = server->Ask(NETREQ_OPENREAD, p.data(), static_cast<uint32_t>(p.size()));
        return r.size() == 1 ? r[0].value : UINT32_MAX;
    }
    fs::path root;
    std::unique_ptr<CRequestHarness> server;
};

TEST_F(Requests, LengthsAreBoundedByTheFile)
{
    const uint32_t h = Open("\\kb.bin");
    // Handles start at 0, so 0 is a valid handle and cannot be used as a sign of failure.
    ASSERT_EQ(h, 0u);
    // The last word asks for 0x7FFFFFFF bytes, and the reply must shrink to the 1024 the file has.
    std::vector<uint8_t> readAt = Words({h, 0, 0, 0x7FFFFFFF});
    auto r = server->Ask(NETREQ_READAT, readAt.data(), 16);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type, NETREQ_READAT + 1);
    EXPECT_EQ(r[0].data.size(), 1024u);
    // At the end: V 0 without payload.
    std::vector<uint8_t> read = Words({h, 0xFFFFFFFF});
    // There is no seek in between: this read starts where the READAT left the handle, so the two
    // requests must stay in this order.
    r = server->Ask(NETREQ_READ, read.data(), 8);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(r[0].hasData);
    EXPECT_EQ(r[0].value, 0u);
    // Pieces beyond the total read only the total; no pieces: no answer.
    std::vector<uint8_t> multi = Words({h, 100, 0, 0, 80, 500, 0, 80});
    // After the handle and the total of 100 come pieces of three words, offset first and length
    // last: 80 bytes from 0, then 80 from 500. The first piece fits whole and leaves 20 for the
    // second, so reply byte 80 is file byte 500, which is 3500 modulo 256, or 172.
    r = server->Ask(NETREQ_READMULTI, multi.data(), static_cast<uint32_t>(multi.size()));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].data.size(), 100u);
    EXPECT_EQ(r[0].data[80], static_cast<uint8_t>(500 * 7));
    // Eight bytes hold just the handle and the total, with no piece after them.
    EXPECT_TRUE(server->Ask(NETREQ_READMULTI, multi.data(), 8).empty());
    // Handles never given out, and short heads, get no answer at all.
    for (uint32_t code : {NETREQ_READ, NETREQ_READAT, NETREQ_SEEK, NETREQ_WRITE, NETREQ_READMULTI}) {
        std::vector<uint8_t> other = Words({h + 5, 4, 0, 4, 0});
        EXPECT_TRUE(server->Ask(code, other.data(), static_cast<uint32_t>(other.size())).empty()) << code;
        // Three bytes are too few for even the handle word.
        EXPECT_TRUE(server->Ask(code, other.data(), 3).empty()) << code;
    }
    // CLOSE carries its handle as the last argument of Ask, not in the payload.
    EXPECT_TRUE(server->Ask(NETREQ_CLOSE, nullptr, 0, h + 5).empty());
    EXPECT_EQ(server->Ask(NETREQ_CLOSE, nullptr, 0, h).size(), 1u);
    // The same request was answered above while the handle was open; once closed, the handle
    // counts as never given out.
    EXPECT_TRUE(server->Ask(NETREQ_READ, read.data(), 8).empty());
}

TEST_F(Requests, WritesSucceedOnlyWhole)
{
    const std::vector<uint8_t> p = Utf8ToUtf16LE("\\w.bin");
    auto r = server->Ask(NETREQ_OPENWRITE, p.data(), static_cast<uint32_t>(p.size()));
    ASSERT_EQ(r.size(), 1u);
    const uint32_t h = r[0].value;
    // Handle, byte count, then the data: the two words lie in memory as "abcdefgh", exactly the 8
    // bytes announced.
    std::vector<uint8_t> write = Words({h, 8, 0x64636261, 0x68676665});
    r = server->Ask(NETREQ_WRITE, write.data(), static_cast<uint32_t>(write.size()));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].value, 0u);
    // A length the payload does not hold is a failed write.
    std::vector<uint8_t> lying = Words({h, 1000, 0x64636261});
    // Announces 1000 bytes and carries 4. Unlike a bad handle, this gets a reply, with UINT32_MAX
    // where the whole write gave 0.
    r = server->Ask(NETREQ_WRITE, lying.data(), static_cast<uint32_t>(lying.size()));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].value, UINT32_MAX);
    // The file is closed on the server before it is read back from disk.
    server->Ask(NETREQ_CLOSE, nullptr, 0, h);
    std::ifstream in(root / "w.bin", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Compares the first 8 bytes only, so the test says nothing about what the failed write may
    // have left after them.
    EXPECT_EQ(text.substr(0, 8), "abcdefgh");
}

TEST_F(Requests, PicturesAreBoundedAndFitted)
{
    // Sides outside 1..8192 are refused before anything is made.
    for (uint32_t side : {0u, 8193u, 100000u}) {
        std::vector<uint8_t> t = Utf8ToUtf16LE("\\kb.bin");
        // The path has no length of its own: it is whatever precedes these three words. Only the
        // first is out of range here, so one bad side is enough for a refusal.
        const std::vector<uint8_t> tail = Words({side, 16, 0});
        t.insert(t.end(), tail.begin(), tail.end());
        auto r = server->Ask(NETREQ_THUMBNAIL, t.data(), static_cast<uint32_t>(t.size()));
        ASSERT_EQ(r.size(), 1u);
        EXPECT_FALSE(r[0].hasData);
        std::vector<uint8_t> f = Words({1, side, side});
        r = server->Ask(NETREQ_GETFRAME, f.data(), 12);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_FALSE(r[0].hasData);
    }
    // Not a movie: the black w x h/2 picture, packed, with no length before the path.
    std::vector<uint8_t> t = Utf8ToUtf16LE("\\kb.bin");
    const std::vector<uint8_t> tail = Words({40, 30, 0xFFFFFFFF});
    t.insert(t.end(), tail.begin(), tail.end());
    auto r = server->Ask(NETREQ_THUMBNAIL, t.data(), static_cast<uint32_t>(t.size()));
    ASSERT_EQ(r.size(), 1u);
    int w = 0;
    int h = 0;
    // Also reads the sides out of the packed picture. It is an ASSERT because w and h mean nothing
    // if the check fails.
    ASSERT_TRUE(CQrvImage::IsValidPacked(r[0].data.data(), r[0].data.size(), &w, &h));
    EXPECT_EQ(w, 40);
    // The requested height of 30 is halved to 15, while the width stays 40.
    EXPECT_EQ(h, 15);
}

TEST_F(Requests, MalformedPathsAnswerLikeMissingFiles)
{
    // Three bytes are one UTF-16 unit and half of another, so this cannot be a whole path.
    const uint8_t odd[] = {'\\', 0, 'k'};
    // The expected reply for each request. The two opens fail with UINT32_MAX because 0 is a valid
    // handle; the other replies without data fail with 0.
    struct Case {
        uint32_t code;
        bool hasData;
        uint32_t value;
    } cases[] = {{NETREQ_OPENREAD, false, UINT32_MAX},
                 {NETREQ_OPENWRITE, false, UINT32_MAX},
                 {NETREQ_REMOVE, false, 0},
                 {NETREQ_EXISTS, false, 0},
                 {NETREQ_MKDIR, false, 0},
                 {NETREQ_MAKELINK, false, 0},
                 {NETREQ_STAT, true, 12},
                 {NETREQ_GETDIR, true, 4},
                 {NETREQ_LINKINFO, true, 4},
                 {NETREQ_MOVIETYPE, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        auto r = server->Ask(c.code, odd, sizeof odd);
        ASSERT_EQ(r.size(), 1u);
        // A reply's type is the request code plus one.
        EXPECT_EQ(r[0].type, c.code + 1);
        EXPECT_EQ(r[0].hasData, c.hasData);
        EXPECT_EQ(r[0].value, c.value);
        // Runs only where the reply has data, which must then be all zeros.
        for (uint8_t b : r[0].data) EXPECT_EQ(b, 0);
    }
    // RENAME lengths outside the payload.
    std::vector<uint8_t> rename = Words({0xFFFFFFF0, 4, 0x6B005C});
    auto r = server->Ask(NETREQ_RENAME, rename.data(), static_cast<uint32_t>(rename.size()));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].value, 0u);
    EXPECT_TRUE(fs::exists(root / "kb.bin"));
}

TEST_F(Requests, SoundRequestsAreBoundedAndAnsweredOnTheirUser)
{
    // No movie layer: no sound, V 0 from user 1 to the peer's user 1.
    std::vector<uint8_t> ga = Words({1, 0x7FFFFFFF, 1});
    auto r = server->Ask(NETREQ_GETAUDIO, ga.data(), 12);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].fromUser, 1u);
    EXPECT_EQ(r[0].toUser, 1u);
    EXPECT_FALSE(r[0].hasData);
    std::vector<uint8_t> gv = Words({1, 0x7FFFFFFF});
    r = server->Ask(NETREQ_GETVIDEO, gv.data(), 8);
    ASSERT_EQ(r.size(), 1u);
    // Video is answered from user 2, audio from user 1, and here "none" is UINT32_MAX.
    EXPECT_EQ(r[0].fromUser, 2u);
    EXPECT_EQ(r[0].value, UINT32_MAX);
    // The frame-rate pair: 800 first, then 513.
    const std::vector<uint8_t> p = Utf8ToUtf16LE("\\kb.bin");
    r = server->Ask(NETREQ_FRAMERATE, p.data(), static_cast<uint32_t>(p.size()));
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].type, NETREP_FRAMERATE_FINE);
    EXPECT_EQ(r[1].type, NETREQ_FRAMERATE + 1);
}

}  // namespace

// A folder strangers write into (a web server's upload folder inside the
// library): its link files lead nowhere, and cannot be moved to where they
// would.
TEST(StrangersLinks, AreNeverFollowedNorMovedOut)
{
    char tmpl[] = "/tmp/zem_links_XXXXXX";
    const fs::path base = mkdtemp(tmpl);
    const fs::path lib = base / "lib";
    fs::create_directories(lib / "uploads" / "deeper");
    std::ofstream(base / "secret.txt") << "outside the library";
    std::ofstream(lib / "mine.txt") << "the user's";
    ASSERT_TRUE(WriteLinkFile((base / "secret.txt").c_str(), (lib / "uploads" / "notes.zelnk").c_str()));
    ASSERT_TRUE(WriteLinkFile((base / "secret.txt").c_str(), (lib / "uploads" / "deeper" / "more.zelnk").c_str()));
    ASSERT_TRUE(WriteLinkFile((base / "secret.txt").c_str(), (lib / "users.zelnk").c_str()));  // the user's own
    tagZEMServerVariant variant;
    const std::string uploads = (lib / "uploads").string();
    // The folders come from a callback, which holds its own copy of the path.
    variant.writableFolders = [uploads] { return std::vector<std::string>{uploads}; };
    CRequestHarness server(lib.c_str(), variant);
    ASSERT_TRUE(server.ready);
    auto ask = [&](uint32_t code, const std::vector<uint8_t>& payload) {
        return server.Ask(code, payload.data(), static_cast<uint32_t>(payload.size()));
    };
    auto path = [](const char* p) { return Utf8ToUtf16LE(p); };
    // Returns the file's text, "(refused)" when the open fails, or "(none)" when the read gets no
    // single reply. Neither marker contains "outside", so the checks below accept a refusal as
    // well as the link file's own bytes.
    auto readAll = [&](const char* p) {
        auto r = ask(NETREQ_OPENREAD, path(p));
        if (r.size() != 1 || r[0].value == UINT32_MAX) return std::string("(refused)");
        auto got = ask(NETREQ_READ, Words({r[0].value, 4096}));
        return got.size() == 1 ? std::string(got[0].data.begin(), got[0].data.end()) : std::string("(none)");
    };
    const uintmax_t linkSize = fs::file_size(lib / "uploads" / "notes.zelnk");
    EXPECT_EQ(readAll("\\users.zelnk"), "outside the library");
    for (const char* p : {"\\uploads\\notes.zelnk", "\\uploads\\deeper\\more.zelnk"}) {
        EXPECT_EQ(readAll(p).find("outside"), std::string::npos) << p;
        auto st = ask(NETREQ_STAT, path(p));
        ASSERT_EQ(st.size(), 1u);
        uint64_t size = 0;
        // The first 8 bytes of the STAT data are the size. A followed link would give the 19 bytes
        // of secret.txt instead of the link file's size.
        std::memcpy(&size, st[0].data.data(), 8);
        EXPECT_EQ(size, linkSize) << p;
    }
    // Moving a stranger's link file, or a folder of them, out is refused;
    // the user's own files still move.
    std::vector<uint8_t> a = path("\\uploads\\notes.zelnk");
    std::vector<uint8_t> b = path("\\notes.zelnk");
    std::vector<uint8_t> rename = Words({static_cast<uint32_t>(a.size()), static_cast<uint32_t>(b.size())});
    rename.insert(rename.end(), a.begin(), a.end());
    rename.insert(rename.end(), b.begin(), b.end());
    auto r = ask(NETREQ_RENAME, rename);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].value, 0u);
    // Moving the parent folder, or the writable folder itself, would carry the links out just as
    // well, so both are refused with 0. The last pair moves a file in and must give 1.
    for (const auto& [from, to] : std::vector<std::pair<const char*, const char*>>{
             {"\\uploads\\deeper", "\\deeper"}, {"\\uploads", "\\elsewhere"}, {"\\mine.txt", "\\uploads\\mine.txt"}}) {
        a = path(from);
        b = path(to);
        rename = Words({static_cast<uint32_t>(a.size()), static_cast<uint32_t>(b.size())});
        rename.insert(rename.end(), a.begin(), a.end());
        rename.insert(rename.end(), b.begin(), b.end());
        r = ask(NETREQ_RENAME, rename);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].value, std::string(from) == "\\mine.txt" ? 1u : 0u) << from;
    }
    EXPECT_TRUE(fs::exists(lib / "uploads" / "deeper" / "more.zelnk"));
    fs::remove_all(base);
}

TEST_F(Requests, SleepOnlyForAConfirmedPeerAndNotAgainSoon)
{
    int sleeps = 0;
    tagZEMServerVariant variant;
    // Counts the calls instead of putting the machine to sleep. The counter is a local held by
    // reference, so no sleep may be requested after the test body ends.
    variant.systemSleep = [&sleeps] {
        ++sleeps;
        return 0;
    };
    // Replaces the harness from SetUp, which was made without this variant.
    server = std::make_unique<CRequestHarness>(root.c_str(), variant);
    // An unconfirmed peer gets neither an answer nor a sleep.
    server->confirmed = false;
    EXPECT_TRUE(server->Ask(NETREQ_SLEEP, nullptr, 0).empty());
    EXPECT_EQ(sleeps, 0);
    server->confirmed = true;
    auto r = server->Ask(NETREQ_SLEEP, nullptr, 0);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type, NETREQ_SLEEP + 1u);
    EXPECT_EQ(sleeps, 1);
    // Within a minute of the last one (the tick stands still while asleep).
    EXPECT_TRUE(server->Ask(NETREQ_SLEEP, nullptr, 0).empty());
    EXPECT_EQ(sleeps, 1);
    // With no waiting time the next request sleeps again, so the test need not wait a minute.
    server->SetSleepRepeatMs(0);
    EXPECT_EQ(server->Ask(NETREQ_SLEEP, nullptr, 0).size(), 1u);
    EXPECT_EQ(sleeps, 2);
}
