// A library server and two clients in one process on loopback, over a
// library folder the test makes: file requests, the bounds a server holds
// peers to, the open-file slots, the remote sleep and the client's own
// safety (fences after time-outs, replies cut to the caller's buffer).

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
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
#include "TextConv.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kLoopback = 0x0100007F;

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
        char tmpl[] = "/tmp/zem_remote_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

class TestServer : public CZEMServer {
public:
    void SetSleepGuardMs(uint64_t ms) { m_SleepGuardMs = ms; }
};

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
        ASSERT_EQ(server.Start("server", "ZEMPlayer", 0, lib.c_str()), 1);
        ASSERT_TRUE(server.IsRunning());
        LogOn(a);
    }
    void TearDown() override
    {
        a.Logoff();
        b.Logoff();
        server.Stop();
    }
    void LogOn(CRemoteLibClient& c)
    {
        const uint32_t addr = kLoopback;
        ASSERT_EQ(c.Logon("ZEMPlayer", "ZEMPlayer", server.GetPort(), &addr, 1), 1);
        ASSERT_TRUE(WaitFor([&] { return c.FindLivePeer(kLoopback, server.GetPort(), &peer); }, 5000));
    }
    std::string Local(const char* name) const { return (lib / name).string(); }

    TempDir dir;
    fs::path lib;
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
    ASSERT_EQ(count, 3u);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i) {
        names.push_back(list[i]->GetName());
        delete list[i];
    }
    delete[] list;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"one.bin", "small.txt", "sub"}));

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
    EXPECT_EQ(a.ReadAt(peer, h, want.size() - 10, tail.data(), 0, 4096, 0), 10);
    EXPECT_EQ(a.ReadAt(peer, h, want.size(), tail.data(), 0, 4096, 0), 0);
    // A huge length answers what the file has.
    EXPECT_EQ(a.ReadAt(peer, h, want.size() - 4, tail.data(), 0, 4, 0), 4);
    uint8_t list3[36];
    const uint64_t offs[3] = {0, 5000, 900000};
    const uint32_t lens[3] = {10, 20, 30};
    for (int i = 0; i < 3; ++i) {
        std::memcpy(list3 + 12 * i, &offs[i], 8);
        std::memcpy(list3 + 12 * i + 8, &lens[i], 4);
    }
    // The pieces ask for 60 bytes; only the total of 25 is read.
    uint8_t multi[64] = {};
    EXPECT_EQ(a.ReadMulti(peer, h, list3, 36, multi, 25), 25);
    EXPECT_EQ(std::memcmp(multi, want.data(), 10), 0);
    EXPECT_EQ(std::memcmp(multi + 10, want.data() + 5000, 15), 0);
    a.Close(peer, h);
    EXPECT_EQ(a.Read(peer, h, small, 0, 0, 100), -1);
}

TEST_F(RemoteLibrary, WritesRenamesAndRemoves)
{
    const std::vector<uint8_t> data = Pattern(300000, 9);
    int32_t h = -1;
    ASSERT_EQ(a.MkDir(peer, "\\new"), 1);
    ASSERT_EQ(a.OpenWrite(peer, "\\new\\w.bin", &h), 1);
    EXPECT_EQ(a.Write(peer, h, data.data(), 0, 200000), 200000);
    EXPECT_EQ(a.Write(peer, h, data.data(), 200000, 100000), 100000);
    EXPECT_EQ(a.Tell(peer, h), 300000);
    a.Close(peer, h);
    EXPECT_EQ(ReadWhole(lib / "new" / "w.bin"), data);
    EXPECT_EQ(a.Exists(peer, "\\new\\w.bin"), 1);
    // Two paths of different lengths; never onto an existing file.
    EXPECT_EQ(a.Rename(peer, "\\new\\w.bin", "\\new\\a-longer-name.bin"), 1);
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
    EXPECT_EQ(a.Remove(peer, "\\new"), 1);
    EXPECT_FALSE(fs::exists(lib / "new"));
}

// Every path that leaves the library gets the answer of a missing file.
TEST_F(RemoteLibrary, PathsOutsideTheLibraryAreMissing)
{
    fs::create_symlink(dir.path / "outside.txt", lib / "out-link");
    fs::create_symlink(dir.path, lib / "out-dir");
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
        ASSERT_EQ(a.Stat(peer, p, &size, &isDir), 1);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(isDir, 0u);
        int32_t h = -1;
        EXPECT_EQ(a.OpenRead(peer, p, &h), 0);
        EXPECT_EQ(a.OpenWrite(peer, p, &h), 0);
        EXPECT_EQ(a.Remove(peer, p), 0);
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
    EXPECT_EQ(count, 3u);
    for (uint32_t i = 0; i < count; ++i) delete list[i];
    delete[] list;
}

TEST_F(RemoteLibrary, ALinkRecordAPeerWritesIsRemovedWhenClosed)
{
    const std::string record = Local("made.zelnk");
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
    a.SetReplyWaitMs(700);
    int32_t handles[17];
    for (int i = 0; i < 17; ++i) ASSERT_EQ(a.OpenRead(peer, "\\small.txt", &handles[i]), 1) << i;
    uint8_t buf[2000];
    // The first one's server handle is gone: no answer, the wait runs out.
    EXPECT_EQ(a.ReadAt(peer, handles[0], 0, buf, 0, 1500, 0), -1);
    // The fence then keeps the next answers in step.
    EXPECT_EQ(a.ReadAt(peer, handles[16], 0, buf, 0, 1000, 0), 1000);
    EXPECT_EQ(std::memcmp(buf, ReadWhole(lib / "small.txt").data(), 1000), 0);
    EXPECT_EQ(a.ReadAt(peer, handles[1], 10, buf, 0, 1500, 0), 990);
}

TEST_F(RemoteLibrary, TwoClientsShareTheLibrary)
{
    LogOn(b);
    const std::vector<uint8_t> want = ReadWhole(lib / "one.bin");
    auto reader = [&](CRemoteLibClient& c, std::vector<uint8_t>* out) {
        int32_t h = -1;
        if (c.OpenRead(peer, "\\one.bin", &h) != 1) return;
        out->resize(want.size());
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
        std::ofstream(stub) << "#!/bin/sh\necho x >> '" << mark.string() << "'\n";
    }
    fs::permissions(stub, fs::perms::owner_all);
    setenv("ZEMPLAYER_SUSPEND_COMMAND", stub.c_str(), 1);
    server.SetSleepGuardMs(1500);
    EXPECT_EQ(a.RequestSleep(peer), 1);
    EXPECT_TRUE(WaitFor([&] { return fs::exists(mark); }, 5000));
    EXPECT_TRUE(WaitFor([&] { return !a.FindLivePeer(kLoopback, server.GetPort(), nullptr); }, 5000));
    unsetenv("ZEMPLAYER_SUSPEND_COMMAND");
    // Within the guard a logon is not answered; after it, it is.
    const uint32_t addr = kLoopback;
    ASSERT_EQ(b.Logon("ZEMPlayer", "ZEMPlayer", server.GetPort(), &addr, 1), 1);
    EXPECT_FALSE(b.FindLivePeer(kLoopback, server.GetPort(), nullptr));
    b.Logoff();
    bool answered = false;
    for (int i = 0; i < 5 && !answered; ++i) {
        ASSERT_EQ(b.Logon("ZEMPlayer", "ZEMPlayer", server.GetPort(), &addr, 1), 1);
        answered = WaitFor([&] { return b.FindLivePeer(kLoopback, server.GetPort(), nullptr); }, 1000);
        if (!answered) b.Logoff();
    }
    EXPECT_TRUE(answered);
    EXPECT_EQ(ReadWhole(mark).size(), 2u);  // one call: "x\n"
}

}  // namespace
