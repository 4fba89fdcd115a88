#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "CHttpServer.h"
#include "DeliveryServer.h"
#include "PlayerServices.h"
#include "ServerGlue.h"
#include "delivery_server_support.h"
#include "delivery_test_support.h"
#include "http_client_support.h"

using namespace screnvo;

using deliverytest::DeliveryServerTest;
using httptest::BodyOf;
using httptest::HeaderOf;
using httptest::StatusOf;

namespace {

int IsMp4(const char* path) { return std::strstr(path, ".mp4") != nullptr ? 1 : 0; }

// Movies are known by their name here, as the player's probes would.
class ScopedMovieProbe {
public:
    ScopedMovieProbe()
    {
        tagPlayerServices services;
        services.isSupported = IsMp4;
        SetPlayerServices(services);
    }
    ~ScopedMovieProbe() { SetPlayerServices(tagPlayerServices{}); }
};

std::string HttpDateOfFile(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return "";
    char text[64];
    FormatHttpDate(st.st_mtime, text);
    return text;
}

std::string HostName()
{
    char name[256] = {};
    gethostname(name, sizeof(name) - 1);
    return name;
}

}  // namespace

TEST_F(DeliveryServerTest, ServesWebDataAndUserFilesInsideTheirFolders)
{
    ASSERT_TRUE(StartServer());
    const std::string index = zemtest::ReadFileText(m_WebData + "/index.html");
    struct Case {
        const char* target;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"/", 200, index},
        {"/index.html", 200, index},
        {"/missing.html", 404, ""},
        {"/out/secret.txt", 403, ""},     // a link out of WebData
        {"/../WebData2/x", 403, ""},      // a sibling sharing the folder's name as prefix
        {"/%2e%2e/WebData2/x", 404, ""},  // WebData paths are not decoded
        {"/user/..%2F..%2Fetc%2Fpasswd", 403, ""},
        {"/user/..%2Foutside%2Fsecret.txt", 403, ""},
        {"/user/a+b.txt", 200, "spaced name"},
        {"/user/a%20b.txt", 200, "spaced name"},
        {"/user/plain.txt", 200, "plain"},
        {"/user/", 404, ""},  // the folder itself is no file
        {"/remote", 404, ""},
        {"/virtualimg5.jpg", 404, ""},  // channels end at 4
        {"/virtualimg4.jpg", 404, ""},  // the remote screen has no open route
        {"/virtualimg4.png", 404, ""},
        {"/user/sub%2Fplain.txt", 403, ""},  // the user folder is served flat
    };
    for (const Case& c : cases) {
        const std::string reply = Get(c.target);
        EXPECT_EQ(StatusOf(reply), c.status) << c.target;
        if (c.status == 200) {
            EXPECT_EQ(BodyOf(reply), c.body) << c.target;
            EXPECT_TRUE(HeaderOf(reply, "Expires").empty()) << c.target;
        }
        if (c.status == 403) {
            EXPECT_NE(reply.find("Forbidden Access"), std::string::npos) << c.target;
        }
    }
    // User files (uploads may be among them) run no script from here;
    // the pages of WebData are the server's own.
    const std::string user = Get("/user/plain.txt");
    EXPECT_EQ(HeaderOf(user, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(HeaderOf(user, "Content-Security-Policy"), "sandbox");
    EXPECT_EQ(HeaderOf(Get("/index.html"), "Content-Security-Policy"), "");
    // Files carry their own modification time.
    EXPECT_EQ(HeaderOf(Get("/"), "Last-Modified"), HttpDateOfFile(m_WebData + "/index.html"));
}

TEST_F(DeliveryServerTest, FoldersSwitchedOffFallBackToWebData)
{
    m_Setting.usewebfolder = 0;
    m_Setting.usezemwebserver = 0;
    std::filesystem::create_directories(m_WebData + "/user");
    ASSERT_TRUE(zemtest::WriteFileText(m_WebData + "/user/plain.txt", "webdata copy"));
    ASSERT_TRUE(StartServer());
    EXPECT_EQ(BodyOf(Get("/user/plain.txt")), "webdata copy");
    EXPECT_EQ(StatusOf(Get("/user/x")), 404);
    EXPECT_EQ(StatusOf(Get("/vplayer")), 404);
    EXPECT_EQ(StatusOf(Get("/makeuser.json?D=/movies/a.mp4")), 404);
    ASSERT_TRUE(zemtest::WriteFileText(m_WebData + "/vplayer", "a plain WebData file"));
    EXPECT_EQ(BodyOf(Get("/vplayer")), "a plain WebData file");

    // Applying the settings turns the user folder on while running.
    m_Setting.usewebfolder = 1;
    DeliveryServer_ApplySetting();
    EXPECT_EQ(BodyOf(Get("/user/plain.txt")), "plain");
}

TEST_F(DeliveryServerTest, LargeFilesStreamAndRangesSelect)
{
    const std::string big = httptest::TestPattern(20 * 1024 * 1024);
    ASSERT_TRUE(zemtest::WriteFileText(m_WebData + "/big.bin", big));
    ASSERT_TRUE(StartServer());
    const std::string whole = Get("/big.bin");
    EXPECT_EQ(StatusOf(whole), 200);
    EXPECT_TRUE(BodyOf(whole) == big);

    struct Case {
        const char* file;
        const char* range;
        int status;
        int64_t from;
        int64_t length;
    };
    const Case cases[] = {
        {"/big.bin", "bytes=100-199", 206, 100, 100},
        {"/big.bin", "bytes=20971000-", 206, 20971000, 20 * 1024 * 1024 - 20971000},
        {"/big.bin", "bytes=0-", 206, 0, 20 * 1024 * 1024},          // above the read limit: streamed
        {"/big.bin", "bytes=20971000-99999999", 206, 20971000, -1},  // the end clamped
        {"/index.html", "bytes=10-99999999", 206, 10, -1},           // the end is clamped
        {"/index.html", "bytes=99999999-", 416, 0, 0},               // nothing selected
        {"/index.html", "bytes=20-10", 416, 0, 0},                   // reversed
        {"/index.html", "bytes=-0", 416, 0, 0},                      // the last zero bytes
        {"/big.bin", "bytes=-00,5-9", 416, 0, 0},                    // the same, first of two
    };
    const std::string index = zemtest::ReadFileText(m_WebData + "/index.html");
    for (const Case& c : cases) {
        const std::string reply = Get(c.file, std::string("Range: ") + c.range + "\r\n");
        EXPECT_EQ(StatusOf(reply), c.status) << c.file << " " << c.range;
        const std::string& served = std::string(c.file) == "/big.bin" ? big : index;
        const std::string total = "/" + std::to_string(served.size());
        if (c.status == 416) {
            // The answer names the length the client may ask within.
            EXPECT_EQ(HeaderOf(reply, "Content-Range"), "bytes *" + total) << c.range;
            continue;
        }
        // The range stated is the one sent: never beyond the last byte.
        const int64_t last = c.length < 0 ? static_cast<int64_t>(served.size()) - 1 : c.from + c.length - 1;
        EXPECT_EQ(HeaderOf(reply, "Content-Range"),
                  "bytes " + std::to_string(c.from) + "-" + std::to_string(last) + total)
            << c.range;
        const std::string& source = std::string(c.file) == "/big.bin" ? big : index;
        const size_t length = c.length < 0 ? source.size() - static_cast<size_t>(c.from)
                                           : static_cast<size_t>(c.length);
        EXPECT_TRUE(BodyOf(reply) == source.substr(static_cast<size_t>(c.from), length)) << c.file << " " << c.range;
    }
}

TEST_F(DeliveryServerTest, RequestsMustNameThisMachine)
{
    ASSERT_TRUE(StartServer());
    const std::string port = std::to_string(Port());
    for (const char* target : {"/", "/remote"}) {
        EXPECT_EQ(StatusOf(Get(target, "Host: evil.example\r\n")), 403) << target;
        EXPECT_EQ(StatusOf(Get(target, "Origin: http://evil.example\r\n")), 403) << target;
    }
    char own[kLocalIPAddrMax][kLocalIPAddrChars];
    std::vector<std::string> hosts = {"localhost", HostName(), "127.0.0.1"};
    if (GetLocalIPAddrList(own) > 0) hosts.emplace_back(own[0]);
    for (const std::string& host : hosts) {
        for (const std::string& value : {host, host + ":" + port}) {
            EXPECT_EQ(StatusOf(Get("/", "Host: " + value + "\r\n")), 200) << value;
            EXPECT_EQ(StatusOf(Get("/", "Host: " + value + "\r\nOrigin: http://" + value + "\r\n")), 200) << value;
        }
    }
}

TEST_F(DeliveryServerTest, UploadsAnswerOneZeroByteWhileOn)
{
    ASSERT_TRUE(StartServer());
    const std::string body = httptest::MultipartBody("up.txt", "uploaded");
    auto post = [&] {
        httptest::CRawClient client(Port());
        client.Send(httptest::UploadHead("/upload", body.size()) + body);
        return client.ReadReply();
    };
    const std::string reply = post();
    EXPECT_EQ(StatusOf(reply), 200);
    EXPECT_EQ(BodyOf(reply), std::string(1, '\0'));
    EXPECT_FALSE(HeaderOf(reply, "Expires").empty());
    EXPECT_EQ(zemtest::ReadFileText(m_Temp / "upload/up.txt"), "uploaded");

    // Switched off, the core takes no upload at all.
    ASSERT_TRUE(std::filesystem::remove(m_Temp / "upload/up.txt"));
    m_Setting.useuploader = 0;
    DeliveryServer_ApplySetting();
    EXPECT_NE(StatusOf(post()), 200);
    EXPECT_FALSE(zemtest::FileExists(m_Temp / "upload/up.txt"));

    // An upload folder of its own that nobody made yet (the default is one),
    // in a folder that does not exist either (a fresh account's Desktop),
    // is made with its parents, itself private to the user, when uploads go
    // on.
    const std::string fresh = m_Temp / "no desktop yet/fresh uploads";
    std::snprintf(m_Setting.uploaderpath, sizeof(m_Setting.uploaderpath), "%s", fresh.c_str());
    m_Setting.useuploader = 1;
    DeliveryServer_ApplySetting();
    EXPECT_EQ(StatusOf(post()), 200);
    EXPECT_EQ(zemtest::ReadFileText(fresh + "/up.txt"), "uploaded");
    struct stat info {};
    ASSERT_EQ(stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(DeliveryServerTest, SettingsWrittenWhileBrowsersPostReachTheServerWhenApplied)
{
    // The settings dialog writes the record on its own thread while
    // browsers post: the server's threads read their copy, which the
    // settings' application renews (the dialog's OK), never the record.
    ASSERT_TRUE(StartServer());
    const std::string body = httptest::MultipartBody("up.txt", "uploaded");
    auto post = [&] {
        httptest::CRawClient client(Port());
        client.Send(httptest::UploadHead("/upload", body.size()) + body);
        return StatusOf(client.ReadReply());
    };
    std::atomic<bool> done{false};
    std::thread dialog([&] {
        for (uint8_t i = 0; !done; ++i) {
            m_Setting.useuploader = i & 1;
            m_Setting.usezemwebserver = i & 1;
            m_Setting.zemwebserverquality = 50 + i % 50;
            std::this_thread::yield();
        }
        m_Setting.useuploader = 0;
    });
    for (int i = 0; i < 8; ++i) EXPECT_EQ(post(), 200) << "post " << i;
    done = true;
    dialog.join();
    EXPECT_EQ(post(), 200);  // written, not applied yet
    DeliveryServer_ApplySetting();
    EXPECT_NE(post(), 200);
}

// ---- the address check ----

namespace {
std::vector<uint32_t> OwnAddressIs127_0_0_2() { return {0x0100007F, 0x0200007F}; }
std::vector<uint32_t> NoOwnAddress() { return {}; }
}  // namespace

// The lists and the mode are read while the server is stopped: the
// connection threads write and read them.
TEST_F(DeliveryServerTest, AddressCheckAsksOnceAndKeepsTheAnswer)
{
    SetLocalAddressSource(NoOwnAddress);
    m_Setting.ipcheck = 1;
    m_Answer = 1;
    ASSERT_TRUE(StartServer());
    EXPECT_EQ(StatusOf(Get("/")), 200);
    EXPECT_EQ(StatusOf(Get("/")), 200);
    ASSERT_EQ(Questions().size(), 1u);
    EXPECT_EQ(Questions()[0], "127.0.0.1 からの接続要求があります。\n接続しますか？");
    DeliveryServer_Stop();
    ASSERT_EQ(m_AllowNum, 1);
    EXPECT_EQ(m_Allow[0], 16777343u);

    // No: refused now and later, without a reply.
    m_Answer = 0;
    ASSERT_TRUE(StartServer());
    EXPECT_EQ(Get("/", "", "127.0.0.3"), "");
    EXPECT_EQ(Get("/", "", "127.0.0.3"), "");
    EXPECT_EQ(StatusOf(Get("/")), 200);
    EXPECT_EQ(Questions().size(), 2u);
    DeliveryServer_Stop();
    ASSERT_EQ(m_DenyNum, 1);
    EXPECT_EQ(m_Deny[0], 0x0300007Fu);
}

TEST_F(DeliveryServerTest, AddressCheckModesAndFullLists)
{
    SetLocalAddressSource(NoOwnAddress);
    m_Setting.ipcheck = 1;
    struct Case {
        int32_t mode;
        int32_t listed;  // entries in each list before
        const char* peer;
        bool served;
    };
    const Case cases[] = {
        {1, 0, "127.0.0.4", true},
        {2, 0, "127.0.0.5", false},
        {1, 256, "127.0.0.6", true},  // full lists take no entry; the decision stands
        {2, 256, "127.0.0.7", false},
    };
    for (const Case& c : cases) {
        m_Mode = c.mode;
        m_AllowNum = c.listed;
        m_DenyNum = c.listed;
        ASSERT_TRUE(StartServer());
        EXPECT_EQ(StatusOf(Get("/", "", c.peer)), c.served ? 200 : 0) << c.peer;
        DeliveryServer_Stop();
        const int32_t added = c.listed < 256 ? 1 : 0;
        EXPECT_EQ(m_AllowNum, c.listed + (c.served ? added : 0)) << c.peer;
        EXPECT_EQ(m_DenyNum, c.listed + (c.served ? 0 : added)) << c.peer;
    }
    EXPECT_TRUE(Questions().empty());
}

TEST_F(DeliveryServerTest, OwnAddressPassesEvenWhenDenied)
{
    SetLocalAddressSource(OwnAddressIs127_0_0_2);
    m_Setting.ipcheck = 1;
    m_Mode = 2;
    m_Deny[0] = 0x0200007F;
    m_Deny[1] = 0x0100007F;
    m_DenyNum = 2;
    ASSERT_TRUE(StartServer());
    EXPECT_EQ(StatusOf(Get("/", "", "127.0.0.2")), 200);
    // The loopback address goes through the lists.
    EXPECT_EQ(Get("/"), "");
}

// ---- web users ----

TEST_F(DeliveryServerTest, UsersAreMadeInsideTheLibraryOnly)
{
    ScopedMovieProbe probe;
    ASSERT_TRUE(StartServer());
    const std::regex shape("\\{\n\"UserID\" : \"[0-9a-f]{16}\"\n\\}\n");
    for (const char* target : {"/makeuser.json?D=/movies/a.mp4", "/makeuser.json?D=/movies/c%20%22q%3Cscript%3E.mp4",
                               "/makeuser.json?D=/movies/not%20there.mp4"}) {
        const std::string reply = Get(target);
        EXPECT_EQ(StatusOf(reply), 200) << target;
        EXPECT_TRUE(std::regex_match(BodyOf(reply), shape)) << BodyOf(reply);
        EXPECT_FALSE(HeaderOf(reply, "Expires").empty());
    }
    for (const char* target :
         {"/makeuser.json?D=/../../etc/hostname", "/makeuser.json?D=/out/a.mp4", "/makeuser.json?D=/out/secret.txt",
          "/makeuser.json?D=%2F..%2F..%2Fetc%2Fhostname", "/makeuser.json", "/makeuser.json?X=1"}) {
        EXPECT_EQ(StatusOf(Get(target)), 404) << target;
    }
    EXPECT_FALSE(std::filesystem::exists(m_Temp / "outside/.ZEMPlayerFolderInfo.dat"));
    EXPECT_EQ(DeliveryServer_Get()->GetUserCount(), 3);
    // Ids are random 64-bit values: no two alike, none to be found by
    // counting from another (they were seconds of the clock).
    std::set<std::string> ids;
    for (int i = 0; i < 8; i++) {
        const std::string body = BodyOf(Get("/makeuser.json?D=/movies/a.mp4"));
        ids.insert(body.substr(body.find(": \"") + 3, 16));
    }
    EXPECT_EQ(ids.size(), 8u);
    int highBits = 0;
    for (const std::string& id : ids) highBits += id.compare(0, 8, "00000000") != 0 ? 1 : 0;
    EXPECT_GE(highBits, 7);
}

TEST_F(DeliveryServerTest, SeventeenthUserEvictsTheLeastRecentlyPolled)
{
    ScopedMovieProbe probe;
    ASSERT_TRUE(StartServer());
    auto server = DeliveryServer_Get();
    std::vector<uint64_t> ids;
    for (int i = 0; i < 16; i++) ids.push_back(server->CreateUser((m_Library + "/movies/a.mp4").c_str()));
    for (size_t i = 0; i < ids.size(); i++) {
        EXPECT_EQ(std::count(ids.begin(), ids.end(), ids[i]), 1);
        char query[48];
        std::snprintf(query, sizeof(query), "U=%llx", static_cast<unsigned long long>(ids[i]));
        auto user = server->FindUser(query);
        ASSERT_NE(user, nullptr);
        EXPECT_EQ(user->slot, static_cast<int>(i));
        EXPECT_EQ(user->fileNo, 1);
        EXPECT_EQ(user->fileCount, 3);
        user->lastAccess = i == 5 ? 10u : 1000u + static_cast<uint32_t>(i);
    }
    char query[48];
    std::snprintf(query, sizeof(query), "U=%llx", static_cast<unsigned long long>(ids[5]));
    auto held = server->FindUser(query);
    const uint64_t newest = server->CreateUser((m_Library + "/movies/b.mp4").c_str());
    EXPECT_EQ(server->GetUserCount(), 16);
    EXPECT_EQ(held->slot, 5);  // a holder keeps the evicted record alive
    // The evicted user's slot and (now unused) id go to the new one.
    std::snprintf(query, sizeof(query), "x=1&U=%016llx&D=2", static_cast<unsigned long long>(newest));
    auto made = server->FindUser(query);
    ASSERT_NE(made, nullptr);
    EXPECT_NE(made, held);
    EXPECT_EQ(made->slot, 5);
    EXPECT_EQ(made->fileNo, 2);
    EXPECT_EQ(std::string(made->path), m_Library + "/movies/b.mp4");
    for (const char* bad : {"U=zz", "", "U=", "D=1", "U=0", "U=123456789abcdef0123"})
        EXPECT_EQ(server->FindUser(bad), nullptr) << bad;

    server->DeleteUser(newest);
    EXPECT_EQ(server->GetUserCount(), 15);
}

TEST(DeliveryQueryValue, FindsTheKeyAnywhereAndCuts)
{
    struct Case {
        const char* query;
        const char* key;
        bool all;
        size_t size;
        bool found;
        const char* value;
    };
    const Case cases[] = {
        {"U=12ab&D=/x", "U=", false, 64, true, "12ab"},
        {"a=1&D=/x&y", "D=", false, 64, true, "/x"},
        {"a=1&D=/x&y", "D=", true, 64, true, "/x&y"},
        {"XU=7", "U=", false, 64, true, "7"},  // not only after '&'
        {"U=123456", "U=", false, 4, true, "123"},
        {"D", "D=", false, 64, false, ""},
        {"", "D=", true, 64, false, ""},
    };
    for (const Case& c : cases) {
        char value[64] = {};
        const bool found = c.all ? CDeliveryServer::GetQueryValueAll(c.query, c.key, value, c.size)
                                 : CDeliveryServer::GetQueryValue(c.query, c.key, value, c.size);
        EXPECT_EQ(found, c.found) << c.query;
        if (c.found) {
            EXPECT_STREQ(value, c.value) << c.query;
        }
    }
}

TEST_F(DeliveryServerTest, AQuestionOutlastingStopFindsItsServer)
{
    SetLocalAddressSource(NoOwnAddress);
    m_Setting.ipcheck = 1;
    std::atomic<bool> asked{false};
    std::atomic<bool> release{false};
    m_Links.messageBox = [&](const char*, int) {
        asked = true;
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return 1;
    };
    DeliveryServer_SetLinks(m_Links);
    ASSERT_TRUE(StartServer());
    std::weak_ptr<CDeliveryServer> first = DeliveryServer_Get();
    std::thread client([this] { Get("/"); });
    ASSERT_TRUE(zemtest::WaitUntil([&] { return asked.load(); }, std::chrono::seconds(10), "the question"));
    DeliveryServer_Stop();
    EXPECT_FALSE(first.expired());  // kept while the question is open
    release = true;
    client.join();
    ASSERT_TRUE(zemtest::WaitUntil(
        [&] {
            std::shared_ptr<CDeliveryServer> server = first.lock();
            return server != nullptr && server->GetBusyRequests() == 0;
        },
        std::chrono::seconds(10), "the request's end"));
    // The next start lets it go.
    ASSERT_TRUE(StartServer());
    EXPECT_TRUE(first.expired());
}

// A connection from an unknown address waits for the user's answer only as
// long as it may wait for its first byte: then it is closed and its slot
// free, while the question stays open; the answer given later is kept, and
// the address's next connection is served without a question.
TEST_F(DeliveryServerTest, AnUnansweredAddressQuestionClosesTheConnectionAndStays)
{
    SetLocalAddressSource(NoOwnAddress);
    m_Setting.ipcheck = 1;
    std::atomic<int> questions{0};
    std::atomic<bool> release{false};
    m_Links.messageBox = [&](const char*, int) {
        questions++;
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return 1;
    };
    DeliveryServer_SetLinks(m_Links);
    ASSERT_TRUE(StartServer());
    const auto begun = std::chrono::steady_clock::now();
    httptest::CRawClient waiting(Port(), "127.0.0.9");
    ASSERT_TRUE(waiting.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(zemtest::WaitUntil([&] { return questions.load() == 1; }, zemtest::kWaitLimit, "the question"));
    EXPECT_TRUE(waiting.WaitClosed(std::chrono::seconds(20)));
    const auto waited = std::chrono::steady_clock::now() - begun;
    EXPECT_GE(waited, std::chrono::milliseconds(CDeliveryServer::kQuestionWaitMs - 500));
    EXPECT_TRUE(zemtest::WaitUntil([] { return DeliveryServer_Get()->GetConnectionCount() == 0; }, zemtest::kWaitLimit,
                                   "the waiting connection's slot is free"));
    const auto allowed = [this] {
        int n = 0;
        DeliveryServer_WithAddressLists([&] { n = m_AllowNum; });
        return n;
    };
    EXPECT_EQ(allowed(), 0);
    release = true;
    EXPECT_TRUE(zemtest::WaitUntil([&] { return allowed() == 1; }, zemtest::kWaitLimit, "the answer is kept"));
    EXPECT_EQ(StatusOf(Get("/", "", "127.0.0.9")), 200);
    EXPECT_EQ(questions.load(), 1);
}

// While the user thinks about a connection question, the address lists stay
// free for the settings dialog's write-back; a second connection from the
// same address waits for that answer instead of asking again.
TEST_F(DeliveryServerTest, AddressQuestionLeavesTheListsFree)
{
    SetLocalAddressSource(NoOwnAddress);
    m_Setting.ipcheck = 1;
    std::mutex gate;
    std::condition_variable cv;
    bool asked = false;
    bool answer = false;
    int questions = 0;
    m_Links.messageBox = [&](const char*, int) {
        std::unique_lock<std::mutex> lock(gate);
        ++questions;
        asked = true;
        cv.notify_all();
        cv.wait(lock, [&] { return answer; });
        return 1;
    };
    DeliveryServer_SetLinks(m_Links);
    ASSERT_TRUE(StartServer());
    std::string first, second;
    std::thread a([&] { first = Get("/", "", "127.0.0.8"); });
    {
        std::unique_lock<std::mutex> lock(gate);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return asked; }));
    }
    std::thread b([&] { second = Get("/", "", "127.0.0.8"); });
    // Would wait for the answer if the question held the lists.
    std::atomic<bool> written{false};
    std::thread writer([&] {
        DeliveryServer_WithAddressLists([&] { m_DenyNum = 0; });
        written = true;
    });
    EXPECT_TRUE(zemtest::WaitUntil([&] { return written.load(); }, zemtest::kWaitLimit, "the lists are written"));
    {
        std::lock_guard<std::mutex> lock(gate);
        answer = true;
    }
    cv.notify_all();
    writer.join();
    a.join();
    b.join();
    EXPECT_EQ(StatusOf(first), 200);
    EXPECT_EQ(StatusOf(second), 200);
    EXPECT_EQ(questions, 1);
    DeliveryServer_Stop();
    EXPECT_EQ(m_AllowNum, 1);
}
