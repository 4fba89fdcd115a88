// A library server and two clients in one process on loopback, over a
// library folder the test makes: file requests, the bounds a server holds
// peers to, the open-file slots, the remote sleep and the client's own
// safety (fences after time-outs, replies cut to the caller's buffer).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CFileObj.h"
#include "CQrvImage.h"
#include "CRemoteLibClient.h"
#include "CZEMServer.h"
#include "LinkFile.h"
#include "PeerPath.h"
#include "RemoteLibRequests.h"
#include "RingBuf.h"
#include "TestSupport.h"
#include "TextConv.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kLoopback = 0x0100007F;

// i * 131 alone would repeat every 256 bytes; adding i >> 9 shifts the run every 512, so bytes
// read from a wrong offset show up. With seed 1, byte 0 is 7 and byte 512 is 8. The whole pattern
// repeats after 131072 bytes, so offsets that a test must tell apart should not differ by a
// multiple of that.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return v;
}

void WriteFile(const fs::path& p, const std::vector<uint8_t>& data)
{
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::vector<uint8_t> ReadWhole(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Polls every 10 ms and tests the condition once more after the deadline, so a success during the
// last sleep still counts and a limit of 0 still tests once.
bool WaitFor(const std::function<bool()>& cond, uint32_t ms)
{
    const uint64_t end = GetTickCount64() + ms;
    while (GetTickCount64() < end) {
        if (cond()) return true;
        Sleep(10);
    }
    return cond();
}

// A folder of its own under the build's temporary folder, removed at the end.
struct TempDir {
    TempDir()
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/zem_remote_XXXXXX";
        path = mkdtemp(tmpl);
    }
    // remove_all deletes symbolic links without following them, which matters because one test
    // puts a link to this very folder inside the library.
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

// A server whose replies of one code can be held back or made longer than
// asked, as a slow or faulty peer would send them.
class TestServer : public CZEMServer {
public:
    // Shortens the time after a sleep during which logons are refused, so that a test can outlast
    // it.
    void SetSleepGuardMs(uint64_t ms) { m_SleepGuardMs = ms; }
    // Set delayMs first: Send reads it as soon as this code has matched.
    std::atomic<uint32_t> delayCode{0};
    std::atomic<uint32_t> delayMs{0};
    // Stays in force until it is changed, unlike the delay and hold codes, which Send clears.
    std::atomic<uint32_t> padCode{0};
    // The next reply of holdCode waits until Release (or 30 s); `holding`
    // says that it waits.
    std::atomic<uint32_t> holdCode{0};
    std::atomic<bool> holding{false};
    // The flag is set under the lock so that a waiter between its check and its sleep cannot miss
    // the wake-up. Nothing sets it back, so one server object can hold a reply only until its
    // first Release; later holds pass straight through.
    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(m_HoldLock);
            m_Released = true;
        }
        m_HoldCv.notify_all();
    }

protected:
    int32_t Send(uint32_t fromUser, const tagNetPlayerInfo& to, uint32_t type, uint32_t length,
                 const void* data) override
    {
        // The exchange clears the code on whatever reply is sent next, matching or not, so a test
        // arms it directly before the request whose answer is to be late.
        if (type == delayCode.exchange(0)) Sleep(delayMs);
        if (type != 0 && type == holdCode) {
            // Cleared before the wait, so that later replies of the same code are not held as
            // well.
            holdCode = 0;
            std::unique_lock<std::mutex> lock(m_HoldLock);
            holding = true;
            // The wait gives up m_HoldLock while it sleeps, which is what lets Release take it.
            // The time limit ends the hold even if a failed test never releases it.
            m_HoldCv.wait_for(lock, std::chrono::seconds(30), [this] { return m_Released; });
            holding = false;
        }
        if (type == padCode && data) {
            // The padded copy is sent with its own larger length, so the client receives a
            // well-formed reply that simply carries 4096 bytes more than it asked for.
            std::vector<uint8_t> longer(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
            longer.resize(length + 4096, 0xAB);
            return CZEMServer::Send(fromUser, to, type, static_cast<uint32_t>(longer.size()), longer.data());
        }
        return CZEMServer::Send(fromUser, to, type, length, data);
    }

private:
    std::mutex m_HoldLock;
    std::condition_variable m_HoldCv;
    bool m_Released = false;
};

// A movie layer with one 1920 x 1080 stream with sound, recording what the
// server asks of it.
class FakeMovies : public IZEMServerMovies {
public:
    double GetFrameRate(const char*) override { return 0.04; }
    int32_t OpenForStream(const char*, uint32_t* handle) override
    {
        *handle = 77;
        // Bits 0 and 1 together: the stream has both video and sound.
        return 3;
    }
    bool GetAudioFormat(uint32_t, uint8_t* format, uint32_t* value) override
    {
        std::memset(format, 0x11, 18);
        *value = 5;
        return true;
    }
    bool GetVideoFormat(uint32_t, uint8_t* header, uint32_t* fourcc) override
    {
        std::memset(header, 0, 40);
        // Height 0 means no scaling, so the movie's own 1920 x 1080 is reported. Otherwise the
        // width follows at 16:9, rounded down to a multiple of 4: 480 gives 853, then 852.
        const int32_t e = encodeHeight;
        const int32_t w = e ? e * 16 / 9 / 4 * 4 : 1920;
        const int32_t h = e ? e : 1080;
        // Width and height lie at offsets 4 and 8 of a BITMAPINFOHEADER; the other fields stay
        // zero.
        std::memcpy(header + 4, &w, 4);
        std::memcpy(header + 8, &h, 4);
        *fourcc = 0x31435A44;
        return true;
    }
    // Has a fourth decimal on purpose: the stream test expects 12.345 at the client, so it shows
    // that the time is cut to whole milliseconds and not rounded.
    double GetAllSec(uint32_t) override { return 12.3456; }
    double GetCurSec(uint32_t) override { return 1.5; }
    void GetAudioLevel(uint32_t, uint32_t* l, uint32_t* r) override
    {
        *l = 10;
        *r = 20;
    }
    void CloseStream(uint32_t) override {}
    void StartPlay(uint32_t, double s) override { speed = s; }
    void StopPlay(uint32_t) override {}
    void SeekTo(uint32_t, double s) override { seekSec = s; }
    // A new picture for each call. No pointer to it is kept here, so ownership goes to the caller.
    CQrvImage* CurrentFrame(uint32_t) override { return new CQrvImage(1920, 1080, 0xFF2040A0u); }
    void StartEncode(uint32_t, int32_t m, int32_t q, int32_t h, int32_t r) override
    {
        mode = m;
        quality = q;
        encodeHeight = h;
        rate = r;
    }
    bool GetAudio(uint32_t, uint32_t length, bool adpcm, std::vector<uint8_t>* out) override
    {
        // The coded form is shorter than the length asked for, 8 bytes plus a quarter of it; plain
        // sound has exactly that length.
        out->assign(adpcm ? length / 4 + 8 : length, 0x5A);
        return true;
    }
    bool GetEncodedVideo(uint32_t, std::vector<uint8_t>* out) override
    {
        // Time 40 ms, key flag 1, and a length word of 100 with bit 29 set. With the 104 bytes
        // added below, a packet has 116 bytes, the count the stream tests compare with.
        const uint32_t head[3] = {40, 1, 0x20000000u | 100};
        out->assign(reinterpret_cast<const uint8_t*>(head), reinterpret_cast<const uint8_t*>(head) + 12);
        out->resize(12 + 104, 0x33);
        return true;
    }
    // Atomic because the server may call this layer from its own threads while the test thread
    // reads the values.
    std::atomic<int32_t> mode{0}, quality{0}, encodeHeight{0}, rate{0};
    std::atomic<double> speed{0}, seekSec{0};
};

// Gives each test a running server on loopback, a fresh library folder and client `a` logged on.
// Client `b` stays idle until a test passes it to LogOn. `peer` is the server as the clients see
// it and goes into every request.
class RemoteLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("ZEM_NET_LOOPBACK_ONLY", "1", 1);
        lib = dir.path / "lib";
        fs::create_directories(lib / "sub");
        WriteFile(lib / "one.bin", Pattern(1 << 20, 1));
        WriteFile(lib / "small.txt", Pattern(1000, 2));
        WriteFile(dir.path / "outside.txt", Pattern(100, 3));
        // A sibling whose name begins with the library's.
        fs::create_directories(dir.path / "lib2");
        WriteFile(dir.path / "lib2" / "x", Pattern(10, 4));
        // Set before the start, so that the server has its movie layer from the first request on.
        server.SetMovies(&movies);
        ASSERT_EQ(server.Start("server", "ZEMPlayer", 0, lib.c_str()), 1);
        ASSERT_TRUE(server.IsRunning());
        LogOn(a);
    }
    void TearDown() override
    {
        // googletest runs TearDown even after a failed SetUp, and many tests never log `b` on, so
        // Logoff has to cope with a client that is not logged on. The clients leave while the
        // server still runs.
        a.Logoff();
        b.Logoff();
        server.Stop();
        unsetenv("ZEMPLAYER_SUSPEND_COMMAND");
    }
    // A failed ASSERT here leaves only this helper. When SetUp calls it, googletest then skips the
    // test body; a test that calls it itself carries on.
    void LogOn(CRemoteLibClient& c)
    {
        const uint32_t addr = kLoopback;
        ASSERT_EQ(c.Logon("ZEMPlayer", "ZEMPlayer", server.GetPort(), &addr, 1), 1);
        // A result of 1 from Logon does not mean that the server has answered; the sleep test gets
        // 1 from a server that refuses. The logon counts only once the server is found as a live
        // peer.
        ASSERT_TRUE(WaitFor([&] { return c.FindLivePeer(kLoopback, server.GetPort(), &peer); }, 5000));
    }
    std::string Local(const char* name) const { return (lib / name).string(); }

    // Declared first and so destroyed last: the folder is removed after the server and the clients
    // are gone.
    TempDir dir;
    fs::path lib;
    FakeMovies movies;
    TestServer server;
    CRemoteLibClient a;
    CRemoteLibClient b;
    tagNetPlayerInfo peer = {};
};

TEST_F(RemoteLibrary, ListsStatsAndReadsTheLibrary)
{
    CFileObj parent(&peer);
    CFileObj** list = nullptr;
    uint32_t count = 0;
    a.GetDir(peer, "\\", &parent, &list, &count);
    // Only what lies in lib counts: outside.txt and lib2 are its neighbours.
    ASSERT_EQ(count, 3u);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i) {
        names.push_back(list[i]->GetName());
        // The caller owns both the entries and the array that holds them.
        delete list[i];
    }
    delete[] list;
    // Sorted because the order of a listing is not part of what is tested.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"one.bin", "small.txt", "sub"}));

    // Both start with wrong values, so the checks fail if the call leaves them untouched.
    uint64_t size = 1;
    uint32_t isDir = 1;
    ASSERT_EQ(a.Stat(peer, "\\one.bin", &size, &isDir), 1);
    EXPECT_EQ(size, 1u << 20);
    EXPECT_EQ(isDir, 0u);
    ASSERT_EQ(a.Stat(peer, "\\sub", &size, &isDir), 1);
    EXPECT_EQ(isDir, 1u);

    const std::vector<uint8_t> want = ReadWhole(lib / "one.bin");
    int32_t h = -1;
    ASSERT_EQ(a.OpenRead(peer, "\\one.bin", &h), 1);
    // Sixteen spare bytes, with the file placed at offset 8, leave 8 guard bytes on either side;
    // the nearest one on each side is checked below.
    std::vector<uint8_t> got(want.size() + 16, 0xEE);
    EXPECT_EQ(a.ReadAt(peer, h, 0, got.data(), 8, static_cast<int32_t>(want.size()), 1),
              static_cast<int32_t>(want.size()));
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin() + 8));
    EXPECT_EQ(got[7], 0xEE);
    EXPECT_EQ(got[8 + want.size()], 0xEE);
    // Small reads come from the read-ahead blocks; a read at the end answers 0.
    uint8_t small[100];
    EXPECT_EQ(a.Read(peer, h, small, 0, 300000, 100), 100);
    EXPECT_EQ(std::memcmp(small, want.data() + 300000, 100), 0);
    std::vector<uint8_t> tail(4096);
    // Only 10 bytes remain from this offset, so the call returns 10 and not the 4096 asked for.
    EXPECT_EQ(a.ReadAt(peer, h, want.size() - 10, tail.data(), 0, 4096, 0), 10);
    EXPECT_EQ(a.ReadAt(peer, h, want.size(), tail.data(), 0, 4096, 0), 0);
    // A huge length answers what the file has.
    EXPECT_EQ(a.ReadAt(peer, h, want.size() - 4, tail.data(), 0, 4, 0), 4);
    uint8_t list3[36];
    const uint64_t offs[3] = {0, 5000, 900000};
    const uint32_t lens[3] = {10, 20, 30};
    // Each piece is 12 bytes: a 64-bit offset, then a 32-bit length.
    for (int i = 0; i < 3; ++i) {
        std::memcpy(list3 + 12 * i, &offs[i], 8);
        std::memcpy(list3 + 12 * i + 8, &lens[i], 4);
    }
    // The pieces ask for 60 bytes; only the total of 25 is read.
    uint8_t multi[64] = {};
    // The pieces land one after another: all 10 bytes of the first, 15 of the 20 of the second,
    // and none of the third.
    EXPECT_EQ(a.ReadMulti(peer, h, list3, 36, multi, 25), 25);
    EXPECT_EQ(std::memcmp(multi, want.data(), 10), 0);
    EXPECT_EQ(std::memcmp(multi + 10, want.data() + 5000, 15), 0);
    a.Close(peer, h);
    // A closed handle gives an error, not the 0 that marks the end of the file.
    EXPECT_EQ(a.Read(peer, h, small, 0, 0, 100), -1);
}

// The file layer's remote objects through the registered client: a file
// read whole and a copy written back byte for byte.
TEST_F(RemoteLibrary, RemoteFileObjectsReadAndWriteThroughTheClient)
{
    // From here on the CFileObj calls on remote paths go through this client.
    SetRemoteLibClient(&a);
    CFileObj root(&peer);
    CFileObj src(&root, "one.bin");
    const std::vector<uint8_t> want = ReadWhole(lib / "one.bin");
    ASSERT_TRUE(src.OpenRead());
    std::vector<uint8_t> got;
    std::vector<uint8_t> buf(100000);
    for (;;) {
        const int32_t n = src.Read(buf.data(), 0, static_cast<int32_t>(buf.size()));
        // 0 ends the loop as the end of the file; a negative count is an error and must not be
        // taken for it.
        ASSERT_GE(n, 0);
        if (n == 0) break;
        got.insert(got.end(), buf.begin(), buf.begin() + n);
    }
    src.Close();
    EXPECT_EQ(got, want);
    CFileObj sub(&root, "sub");
    CFileObj dst(&sub, "copy.bin");
    ASSERT_TRUE(dst.OpenWrite());
    // 1048576 bytes go out as three pieces of 300000 and a last one of 148576, so a short final
    // write is covered too.
    for (size_t at = 0; at < got.size(); at += 300000) {
        const auto n = static_cast<int32_t>(std::min<size_t>(300000, got.size() - at));
        ASSERT_EQ(dst.Write(got.data() + at, 0, n), n);
    }
    dst.Close();
    EXPECT_EQ(ReadWhole(lib / "sub" / "copy.bin"), want);
    // The registered pointer must not outlive `a`, which ends with the fixture.
    SetRemoteLibClient(nullptr);
}

TEST_F(RemoteLibrary, WritesRenamesAndRemoves)
{
    const std::vector<uint8_t> data = Pattern(300000, 9);
    int32_t h = -1;
    ASSERT_EQ(a.MkDir(peer, "\\new"), 1);
    ASSERT_EQ(a.OpenWrite(peer, "\\new\\w.bin", &h), 1);
    EXPECT_EQ(a.Write(peer, h, data.data(), 0, 200000), 200000);
    // The 200000 here is an offset into the buffer. The place in the file follows from the write
    // before, which Tell confirms with 300000.
    EXPECT_EQ(a.Write(peer, h, data.data(), 200000, 100000), 100000);
    EXPECT_EQ(a.Tell(peer, h), 300000);
    a.Close(peer, h);
    EXPECT_EQ(ReadWhole(lib / "new" / "w.bin"), data);
    EXPECT_EQ(a.Exists(peer, "\\new\\w.bin"), 1);
    // Two paths of different lengths; never onto an existing file.
    EXPECT_EQ(a.Rename(peer, "\\new\\w.bin", "\\new\\a-longer-name.bin"), 1);
    // Refused with 0; the next check makes sure that the source is still there under its name.
    EXPECT_EQ(a.Rename(peer, "\\new\\a-longer-name.bin", "\\small.txt"), 0);
    EXPECT_TRUE(fs::exists(lib / "new" / "a-longer-name.bin"));
    EXPECT_EQ(a.MakeLink(peer, "\\new\\a-longer-name.bin"), 1);
    EXPECT_TRUE(fs::exists(lib / "new" / "a-longer-name.bin.zelnk"));
    int32_t isLink = 0;
    int32_t linkSize = 0;
    char target[1024] = {};
    ASSERT_EQ(a.GetLinkInfo(peer, "\\new\\a-longer-name.bin.zelnk", &isLink, &linkSize, target), 1);
    EXPECT_EQ(isLink, 1);
    EXPECT_GT(linkSize, 0);
    EXPECT_NE(std::strstr(target, "a-longer-name.bin"), nullptr);
    EXPECT_EQ(a.Remove(peer, "\\new\\a-longer-name.bin.zelnk"), 1);
    EXPECT_EQ(a.Remove(peer, "\\new\\a-longer-name.bin"), 1);
    // The folder goes last, after the link and the file in it have been removed.
    EXPECT_EQ(a.Remove(peer, "\\new"), 1);
    EXPECT_FALSE(fs::exists(lib / "new"));
}

// Every path that leaves the library gets the answer of a missing file.
TEST_F(RemoteLibrary, PathsOutsideTheLibraryAreMissing)
{
    // Both links have harmless names inside the library, so the check of the form lets them pass;
    // only resolving them shows that they lead out.
    fs::create_symlink(dir.path / "outside.txt", lib / "out-link");
    fs::create_symlink(dir.path, lib / "out-dir");
    // "2\x" has no leading separator: appended directly to the library's path it would name
    // lib2/x, which exists beside it. The other entries try "..", ".", an empty component, a slash
    // inside a component, the two links and an empty path.
    const char* outside[] = {"\\..\\outside.txt",
                             "\\..\\..\\etc\\passwd",
                             "..\\outside.txt",
                             "2\\x",
                             "\\sub\\..\\..\\outside.txt",
                             "\\.\\small.txt",
                             "\\sub\\\\..",
                             "\\out-link",
                             "\\out-dir\\outside.txt",
                             "\\a/..\\..\\outside.txt",
                             ""};
    for (const char* p : outside) {
        SCOPED_TRACE(p);
        uint64_t size = 7;
        uint32_t isDir = 7;
        // The request itself succeeds; a missing file is told by size 0 and no folder flag, which
        // is why both start at 7.
        ASSERT_EQ(a.Stat(peer, p, &size, &isDir), 1);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(isDir, 0u);
        int32_t h = -1;
        EXPECT_EQ(a.OpenRead(peer, p, &h), 0);
        EXPECT_EQ(a.OpenWrite(peer, p, &h), 0);
        EXPECT_EQ(a.Remove(peer, p), 0);
        // Here the bad path is the target. The source must survive each refusal, as checked after
        // the loop.
        EXPECT_EQ(a.Rename(peer, "\\small.txt", p), 0);
        CFileObj parent(&peer);
        CFileObj** list = nullptr;
        uint32_t count = 9;
        a.GetDir(peer, p, &parent, &list, &count);
        EXPECT_EQ(count, 0u);
    }
    EXPECT_TRUE(fs::exists(dir.path / "outside.txt"));
    EXPECT_TRUE(fs::exists(lib / "small.txt"));
    // Links leading out are not listed.
    CFileObj parent(&peer);
    CFileObj** list = nullptr;
    uint32_t count = 0;
    a.GetDir(peer, "\\", &parent, &list, &count);
    // The folder now holds five entries, and the two links are left out.
    EXPECT_EQ(count, 3u);
    for (uint32_t i = 0; i < count; ++i) delete list[i];
    delete[] list;
}

TEST_F(RemoteLibrary, ALinkRecordAPeerWritesIsRemovedWhenClosed)
{
    const std::string record = Local("made.zelnk");
    // The local writer makes a genuine record outside the library, so the bytes the peer sends
    // below form a valid link to a file it must not reach.
    ASSERT_TRUE(WriteLinkFile((dir.path / "outside.txt").c_str(), (dir.path / "sample.zelnk").c_str()));
    const std::vector<uint8_t> bytes = ReadWhole(dir.path / "sample.zelnk");
    int32_t h = -1;
    ASSERT_EQ(a.OpenWrite(peer, "\\made.zelnk", &h), 1);
    EXPECT_EQ(a.Write(peer, h, bytes.data(), 0, static_cast<uint32_t>(bytes.size())),
              static_cast<int32_t>(bytes.size()));
    // While it is open for writing it is not followed (the target has 100 bytes).
    uint64_t size = 0;
    uint32_t isDir = 0;
    ASSERT_EQ(a.Stat(peer, "\\made.zelnk", &size, &isDir), 1);
    EXPECT_NE(size, 100u);
    a.Close(peer, h);
    EXPECT_FALSE(fs::exists(record));
    int32_t r = -1;
    EXPECT_EQ(a.OpenRead(peer, "\\made.zelnk", &r), 0);
    // A link the local user made keeps working.
    ASSERT_TRUE(WriteLinkFile(Local("one.bin").c_str(), Local("mine.zelnk").c_str()));
    ASSERT_EQ(a.Stat(peer, "\\mine.zelnk", &size, &isDir), 1);
    EXPECT_EQ(size, 1u << 20);
}

TEST_F(RemoteLibrary, TheSeventeenthOpenFileEvictsTheOldest)
{
    // One read below is meant to time out, so the wait is kept short.
    a.SetReplyWaitMs(700);
    int32_t handles[17];
    // The slots hold 16 files, so the last open pushes out handles[0].
    for (int i = 0; i < 17; ++i) ASSERT_EQ(a.OpenRead(peer, "\\small.txt", &handles[i]), 1) << i;
    uint8_t buf[2000];
    // The first one's server handle is gone: no answer, the wait runs out.
    EXPECT_EQ(a.ReadAt(peer, handles[0], 0, buf, 0, 1500, 0), -1);
    // The fence then keeps the next answers in step.
    EXPECT_EQ(a.ReadAt(peer, handles[16], 0, buf, 0, 1000, 0), 1000);
    EXPECT_EQ(std::memcmp(buf, ReadWhole(lib / "small.txt").data(), 1000), 0);
    // 990 of the 1000 bytes remain after offset 10. The answer also shows that the second-oldest
    // file kept its slot.
    EXPECT_EQ(a.ReadAt(peer, handles[1], 10, buf, 0, 1500, 0), 990);
}

TEST_F(RemoteLibrary, TwoClientsShareTheLibrary)
{
    // This also refills `peer`, so it has to come before the threads start, which only read it.
    LogOn(b);
    const std::vector<uint8_t> want = ReadWhole(lib / "one.bin");
    // Runs on a thread of its own and just returns on failure; the output then lacks correct data,
    // and the comparison after the joins reports it.
    auto reader = [&](CRemoteLibClient& c, std::vector<uint8_t>* out) {
        int32_t h = -1;
        if (c.OpenRead(peer, "\\one.bin", &h) != 1) return;
        out->resize(want.size());
        // 1 MiB is exactly 16 blocks of 65536, so a short block is an error even at the end.
        for (size_t at = 0; at < want.size(); at += 65536)
            if (c.ReadAt(peer, h, at, out->data(), static_cast<int32_t>(at), 65536, 1) != 65536) return;
        c.Close(peer, h);
    };
    std::vector<uint8_t> ga;
    std::vector<uint8_t> gb;
    std::thread ta(reader, std::ref(a), &ga);
    std::thread tb(reader, std::ref(b), &gb);
    ta.join();
    tb.join();
    EXPECT_EQ(ga, want);
    EXPECT_EQ(gb, want);
}

TEST_F(RemoteLibrary, SleepRunsTheStandInOnceAndRefusesLogonsForAWhile)
{
    const fs::path stub = dir.path / "suspend.sh";
    const fs::path mark = dir.path / "called";
    {
        // Appends one line per run, so the size of the file counts the calls. The stream is closed
        // before the script is run, because Linux refuses to execute a file that is still open for
        // writing.
        std::ofstream(stub) << "#!/bin/sh\necho x >> '" << mark.string() << "'\n";
    }
    fs::permissions(stub, fs::perms::owner_all);
    // Set while no server thread runs (the environment is not for sharing
    // between threads); cleared after the stop in TearDown.
    a.Logoff();
    server.Stop();
    setenv("ZEMPLAYER_SUSPEND_COMMAND", stub.c_str(), 1);
    ASSERT_EQ(server.Start("server", "ZEMPlayer", 0, lib.c_str()), 1);
    LogOn(a);
    // Long enough to see a refused logon, short enough to wait out.
    server.SetSleepGuardMs(1500);
    // A sleep needs a whole request and reply first: the answer to the
    // logon alone is not enough.
    uint64_t size = 0;
    uint32_t isDir = 0;
    ASSERT_EQ(a.Stat(peer, "\\one.bin", &size, &isDir), 1);
    EXPECT_EQ(a.RequestSleep(peer), 1);
    EXPECT_TRUE(WaitFor([&] { return fs::exists(mark); }, 5000));
    // The client must also notice that the server has let it go.
    EXPECT_TRUE(WaitFor([&] { return !a.FindLivePeer(kLoopback, server.GetPort(), nullptr); }, 5000));
    // Within the guard a logon is not answered; after it, it is.
    const uint32_t addr = kLoopback;
    ASSERT_EQ(b.Logon("ZEMPlayer", "ZEMPlayer", server.GetPort(), &addr, 1), 1);
    EXPECT_FALSE(b.FindLivePeer(kLoopback, server.GetPort(), nullptr));
    b.Logoff();
    bool answered = false;
    // Five tries of up to a second each reach well past the 1500 ms guard. Each failed try logs
    // off first, so the next one sends a new logon.
    for (int i = 0; i < 5 && !answered; ++i) {
        ASSERT_EQ(b.Logon("ZEMPlayer", "ZEMPlayer", server.GetPort(), &addr, 1), 1);
        answered = WaitFor([&] { return b.FindLivePeer(kLoopback, server.GetPort(), nullptr); }, 1000);
        if (!answered) b.Logoff();
    }
    EXPECT_TRUE(answered);
    EXPECT_EQ(ReadWhole(mark).size(), 2u);  // one call: "x\n"
}

TEST_F(RemoteLibrary, ALateReplyNeverAnswersTheNextRequest)
{
    // Shorter than the 900 ms delay below, so the first read gives up before its reply is sent.
    a.SetReplyWaitMs(500);
    const std::vector<uint8_t> want = ReadWhole(lib / "one.bin");
    int32_t h = -1;
    ASSERT_EQ(a.OpenRead(peer, "\\one.bin", &h), 1);
    std::vector<uint8_t> buf(2000);
    server.delayMs = 900;
    // A reply's code is the request's code plus 1.
    server.delayCode = NETREQ_READAT + 1;
    EXPECT_EQ(a.ReadAt(peer, h, 0, buf.data(), 0, 2000, 0), -1);
    // The late bytes of offset 0 arrive while this request waits; they are
    // dropped, and this request gets its own.
    a.SetReplyWaitMs(3000);
    // The pattern differs between the two offsets, 7 against 55 in the first byte, so a late reply
    // taken for this one would fail the comparison.
    ASSERT_EQ(a.ReadAt(peer, h, 500000, buf.data(), 0, 2000, 0), 2000);
    EXPECT_EQ(std::memcmp(buf.data(), want.data() + 500000, 2000), 0);
}

TEST_F(RemoteLibrary, RepliesLongerThanTheBufferAreCut)
{
    int32_t h = -1;
    ASSERT_EQ(a.OpenRead(peer, "\\one.bin", &h), 1);
    // The three kinds of read whose replies are copied straight into the caller's buffer.
    for (uint32_t code : {NETREQ_READAT + 1, NETREQ_READ + 1, NETREQ_READMULTI + 1}) {
        SCOPED_TRACE(code);
        server.padCode = code;
        // The 64 bytes after the first 3000 are guards: the padded reply carries 7096 bytes, and
        // none past 3000 may be stored.
        std::vector<uint8_t> buf(3000 + 64, 0xEE);
        int32_t got = 0;
        if (code == NETREQ_READAT + 1) got = a.ReadAt(peer, h, 0, buf.data(), 0, 3000, 0);
        if (code == NETREQ_READ + 1) got = a.Read(peer, h, buf.data(), 0, 0, 3000);
        if (code == NETREQ_READMULTI + 1) {
            // Offset 0 from the zero fill, with the length in the last four bytes.
            uint8_t piece[12] = {};
            const uint32_t len = 3000;
            std::memcpy(piece + 8, &len, 4);
            got = a.ReadMulti(peer, h, piece, 12, buf.data(), 3000);
        }
        EXPECT_EQ(got, 3000);
        EXPECT_TRUE(std::all_of(buf.begin() + 3000, buf.end(), [](uint8_t v) { return v == 0xEE; }));
    }
}

TEST_F(RemoteLibrary, StreamsThroughTheMovieLayer)
{
    WriteFile(lib / "movie.mp4", Pattern(5000, 5));
    uint32_t sh = 0;
    EXPECT_EQ(a.OpenStream(peer, "\\movie.mp4", &sh), 3);
    EXPECT_EQ(sh, 77u);
    // The access layer's period travels as it is: 40000 fine, 40 coarse.
    EXPECT_DOUBLE_EQ(a.GetFrameRate(peer, "\\movie.mp4"), 0.04);
    // The peer sends small codes and the server passes on the values they select: 2, 3, 2 reach
    // the movie layer as mode 7, quality 50, height 480 and rate 20.
    EXPECT_EQ(a.StartEncode(peer, sh, 2, 3, 2), 0);
    EXPECT_EQ(movies.mode, 7);
    EXPECT_EQ(movies.quality, 50);
    EXPECT_EQ(movies.encodeHeight, 480);
    EXPECT_EQ(movies.rate, 20);
    // Also puts the height back to 0, so the fake stream reports the movie's own size again.
    EXPECT_EQ(a.StartEncode(peer, sh, 1, 9, 0), 1);
    EXPECT_EQ(movies.mode, 6);
    EXPECT_EQ(movies.quality, 75);
    EXPECT_EQ(movies.encodeHeight, 0);
    EXPECT_EQ(movies.rate, 0);
    uint8_t header[40];
    uint32_t fourcc = 0;
    ASSERT_EQ(a.GetVideoFormat(peer, sh, header, &fourcc), 1);
    EXPECT_EQ(fourcc, 0x31435A44u);
    EXPECT_EQ(a.StartPlay(peer, sh, 1.0), 1);
    EXPECT_DOUBLE_EQ(movies.speed, 1.0);
    EXPECT_DOUBLE_EQ(a.GetAllSec(peer, sh), 12.345);
    a.SeekTo(peer, sh, 2.5);
    EXPECT_DOUBLE_EQ(movies.seekSec, 2.5);

    CRingBuf sound;
    sound.AllocBuf(1 << 16);
    // Eight bytes of header precede the 8200 bytes of sound; the first four hold the block number
    // read below.
    EXPECT_EQ(a.GetAudio(peer, sh, &sound, 8200, 0), 8 + 8200);
    std::vector<uint8_t> got(8 + 8200);
    ASSERT_EQ(sound.Read(got.data(), static_cast<int32_t>(got.size()), 0), static_cast<int32_t>(got.size()));
    uint32_t block = 99;
    std::memcpy(&block, got.data(), 4);
    EXPECT_EQ(block, 0u);  // counted from 0 after the start
    CRingBuf video;
    video.AllocBuf(1 << 16);
    EXPECT_EQ(a.GetEncodedVideo(peer, sh, &video, 1 << 16), 12 + 104);

    // Pictures are made at the stream's size and scaled; huge sides are refused.
    std::vector<uint32_t> px(16 * 16 + 8, 0xDEADBEEF);
    EXPECT_EQ(a.GetVideoFrame32(peer, sh, px.data(), 16, 16), 1);
    EXPECT_EQ(px[16 * 16], 0xDEADBEEFu);
    // Well above kMaxPictureSide, and far more than px could hold, so the refusal has to come
    // before anything is written.
    EXPECT_EQ(a.GetVideoFrame32(peer, sh, px.data(), 100000, 100000), -1);
    uint32_t l = 0;
    uint32_t r = 0;
    EXPECT_EQ(a.GetCurAudioLevel(peer, sh, &l, &r), 1);
    EXPECT_EQ(r, 20u);
}

// A stop of the play ends the picture read that waits for the peer at once:
// the read gives up before its reply comes, and that reply, when it comes,
// answers no later read.
TEST_F(RemoteLibrary, AStopEndsThePendingPictureReadBeforeItsReply)
{
    WriteFile(lib / "movie.mp4", Pattern(5000, 5));
    uint32_t sh = 0;
    ASSERT_EQ(a.OpenStream(peer, "\\movie.mp4", &sh), 3);
    ASSERT_EQ(a.StartPlay(peer, sh, 1.0), 1);
    // The read's own time-out lies beyond the wait for its end below.
    a.SetReplyWaitMs(40000);
    CRingBuf video;
    video.AllocBuf(1 << 16);
    // Armed only now, so that the read started below is the one whose reply is held.
    server.holdCode = NETREQ_GETVIDEO + 1;
    std::atomic<bool> returned{false};
    std::atomic<int32_t> got{0};
    std::thread reader([&] {
        got = a.GetEncodedVideo(peer, sh, &video, 1 << 16);
        returned = true;
    });
    ASSERT_TRUE(WaitFor([&] { return server.holding.load(); }, 20000)) << "the server holds the reply";
    // On its own thread because StopPlay may itself wait for the server; this thread must stay
    // free to check the read and call Release.
    std::thread stopper([&] { a.StopPlay(peer, sh); });
    EXPECT_TRUE(WaitFor([&] { return returned.load(); }, 20000)) << "the stop ends the read";
    // Still held: the read ended without its reply.
    EXPECT_TRUE(server.holding.load());
    // Comes before both joins, so that whatever still waits for the server can finish.
    server.Release();
    reader.join();
    stopper.join();
    EXPECT_EQ(got, -1);
    EXPECT_EQ(video.GetValidSize(), 0);
    // The held reply is dropped when it comes; the next read gets its own.
    ASSERT_EQ(a.StartPlay(peer, sh, 1.0), 1);
    EXPECT_EQ(a.GetEncodedVideo(peer, sh, &video, 1 << 16), 12 + 104);
    // 116 and not 232: the held packet never reached the ring.
    EXPECT_EQ(video.GetValidSize(), 12 + 104);
}

TEST(PeerPath, MapsOnlyPathsBelowTheLibrary)
{
    // In "\a\\" just one trailing separator is dropped, and the one left over makes an empty
    // component, so the path is refused although "\a\" is accepted.
    struct Case {
        const char* path;
        const char* local;  // NULL: refused
    } cases[] = {
        {"\\", "/lib"},
        {"\\a\\b.zem", "/lib/a/b.zem"},
        {"\\a\\", "/lib/a"},
        {"\\\xE3\x81\x82", "/lib/\xE3\x81\x82"},
        {"a", nullptr},
        {"2\\x", nullptr},
        {"", nullptr},
        {"\\..", nullptr},
        {"\\a\\..\\..\\x", nullptr},
        {"\\.\\x", nullptr},
        {"\\a\\\\b", nullptr},
        {"\\a/b", nullptr},
        {"\\a\\\\", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::vector<uint8_t> wide = Utf8ToUtf16LE(c.path);
        std::string local;
        // "/lib" need not exist, since this step works on the text alone.
        const bool ok = MapPeerPath("/lib", wide.data(), wide.size(), &local);
        EXPECT_EQ(ok, c.local != nullptr);
        if (ok && c.local) {
            EXPECT_EQ(local, c.local);
        }
    }
    // NUL inside a name, and an odd byte count.
    const uint8_t nul[] = {'\\', 0, 'a', 0, 0, 0, 'b', 0};
    std::string local;
    EXPECT_FALSE(MapPeerPath("/lib", nul, sizeof nul, &local));
    EXPECT_FALSE(MapPeerPath("/lib", nul, 3, &local));
}

TEST(ServerAccept, OwnSubnetsAndConfiguredAddresses)
{
    auto word = [](int a, int b, int c, int d) { return static_cast<uint32_t>(a | b << 8 | c << 16 | d << 24); };
    const std::vector<tagIfSubnet> ifs = {{word(192, 168, 1, 10), word(255, 255, 255, 0)},
                                          {word(10, 0, 0, 5), word(255, 0, 0, 0)},
                                          {word(127, 0, 0, 1), word(255, 0, 0, 0)}};
    const std::vector<tagAcceptList> rules = BuildServerAcceptList(ifs, {word(172, 16, 5, 9)});
    std::vector<std::pair<int32_t, std::string>> got;
    for (const tagAcceptList& r : rules) got.emplace_back(r.kind, r.text);
    EXPECT_EQ(got,
              (std::vector<std::pair<int32_t, std::string>>{{tagAcceptList::kAddressMask, "192.168.1.0/255.255.255.0"},
                                                            {tagAcceptList::kAddressMask, "10.0.0.0/255.0.0.0"},
                                                            {tagAcceptList::kAddressMask, "127.0.0.0/255.0.0.0"},
                                                            {tagAcceptList::kAddress, "172.16.5.9"}}));
}

TEST(MagicPacket, SixteenCopiesOfTheAddressReachTheListener)
{
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at 0, so the system picks a free one and getsockname tells which.
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
    // With a limit of 5 seconds a lost packet makes recv fail instead of hanging the test.
    timeval tv = {5, 0};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ASSERT_TRUE(SendMagicPacket("127.0.0.1", ntohs(addr.sin_port), 0x001122334455ULL));
    uint8_t got[200];
    // 6 bytes of 0xFF and 16 copies of the 6-byte address make 102.
    ASSERT_EQ(recv(sock, got, sizeof got, 0), 102);
    close(sock);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], 0xFF);
    for (int copy = 0; copy < 16; ++copy)
        EXPECT_EQ(std::vector<uint8_t>(got + 6 + 6 * copy, got + 12 + 6 * copy),
                  (std::vector<uint8_t>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
    // Names under .invalid are reserved and never resolve, so this takes the failing path on any
    // network.
    EXPECT_FALSE(SendMagicPacket("no.such.host.invalid", 9, 1));
    EXPECT_STREQ(NetAddrToStr(0x0A01A8C0), "192.168.1.10");
}

}  // namespace

namespace {

// The server and a peer client started and stopped 200 times, some of the
// times with the client logged on and asking: every thread of a run must
// have ended with the stop (the thread count comes back) and no stop may
// hang.
TEST_F(RemoteLibrary, StartStopCyclesEndEveryThread)
{
    // The client and server from SetUp are stopped first, so that the count below leaves out the
    // threads of a run.
    a.Logoff();
    server.Stop();
    const int before = zemtest::ProcessThreadCount();
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(server.Start("server", "ZEMPlayer", 0, lib.c_str()), 1);
        // Ten of the 200 rounds have a client log on and ask; the others stop a server that nobody
        // has used.
        if (i % 20 == 0) {
            LogOn(b);
            uint64_t size = 0;
            uint32_t isDir = 1;
            EXPECT_EQ(b.Stat(peer, "\\one.bin", &size, &isDir), 1);
            b.Logoff();
        }
        server.Stop();
    }
    // Polled, because a thread may still be counted for a moment after the stop.
    EXPECT_TRUE(zemtest::WaitUntil([&] { return zemtest::ProcessThreadCount() <= before; }, zemtest::kWaitLimit,
                                   "the threads of the runs have ended"));
    // Leaves a running server for TearDown to stop, as after the other tests, and shows that it
    // still starts after all the cycles.
    ASSERT_EQ(server.Start("server", "ZEMPlayer", 0, lib.c_str()), 1);
}

}  // namespace
