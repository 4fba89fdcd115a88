// The player's web application over loopback: which paths each mode serves,
// the Host check, the JSON replies and what they post to the command thread
// (the real command loop on recording fakes), and the library paths a
// browser may not leave the library with.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CFileObj.h"
#include "CHttpServer.h"
#include "CPublished.h"
#include "HttpRequestGuard.h"
#include "PlayerCommands.h"
#include "PlayerConfig.h"
#include "PlayerFakes.h"
#include "PlayerState.h"
#include "WebData.h"
#include "WebServer.h"
#include "http_abuse_support.h"
#include "http_client_support.h"
#include "player_test_support.h"

using namespace zemplayer;

namespace {

using httptest::BodyOf;
using httptest::CRawClient;
using httptest::StatusOf;

// The library view's folder model over a list of entries of one real folder.
class FakeWebLibrary final : public IWebLibrary {
public:
    struct Entry {
        std::string name;
        bool folder = false;
        int movieType = 1;
        int64_t suspendMs = -1;
    };
    explicit FakeWebLibrary(FakeThumbnailView* view) : m_View(view) {}
    void Lock() override { m_Mutex.lock(); }
    void Unlock() override { m_Mutex.unlock(); }
    void SetDir(const char* path) override
    {
        m_Dir = path;
        m_SetDirs.push_back(path);
        m_Objects.clear();
        for (const Entry& e : m_Entries)
            m_Objects.emplace_back(std::make_unique<CFileObj>((m_Dir + "/" + e.name).c_str()));
    }
    int GetCount() override { return static_cast<int>(m_Objects.size()); }
    bool IsFolderEntry(int i) override { return m_Entries[static_cast<size_t>(i)].folder; }
    int GetMovieType(int i) override { return m_Entries[static_cast<size_t>(i)].movieType; }
    int64_t GetSuspendPos(int i) override { return m_Entries[static_cast<size_t>(i)].suspendMs; }
    const CFileObj* GetFileObj(int i) override { return m_Objects[static_cast<size_t>(i)].get(); }
    const char* GetEntryName(int i) override { return m_Entries[static_cast<size_t>(i)].name.c_str(); }
    std::string GetCurDirPath() override { return m_Dir; }
    int FindEntry(const CFileObj* file) override
    {
        for (size_t i = 0; i < m_Objects.size(); i++) {
            if (std::strcmp(m_Objects[i]->GetRealPath(), file->GetRealPath()) == 0) return static_cast<int>(i);
        }
        return -1;
    }
    void SyncToFilePath(const CFileObj* file) override
    {
        std::string path = file->GetRealPath();
        SetDir(path.substr(0, path.rfind('/')).c_str());
    }
    void SetCurObj(int index) override { m_CurObj = index; }
    HANDLE CmdWaitEvent() override { return m_View->CmdWaitEvent(); }

    std::vector<Entry> m_Entries;
    std::vector<std::string> m_SetDirs;
    std::string m_Dir;
    int m_CurObj = -2;

private:
    FakeThumbnailView* m_View;
    std::recursive_mutex m_Mutex;
    std::vector<std::unique_ptr<CFileObj>> m_Objects;
};

void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The value of one member of a reply ("" and false when absent), unescaped
// only as far as the tests need.
bool Member(const std::string& json, const std::string& key, std::string* value)
{
    const std::string open = "\"" + key + "\" : \"";
    size_t at = json.find(open);
    if (at == std::string::npos) return false;
    value->clear();
    for (size_t i = at + open.size(); i < json.size() && json[i] != '"'; i++) {
        if (json[i] == '\\' && i + 1 < json.size()) i++;
        value->push_back(json[i]);
    }
    return true;
}

std::string Member(const std::string& json, const std::string& key)
{
    std::string value;
    return Member(json, key, &value) ? value : "<absent>";
}

class WebServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_App.Install();
        ASSERT_EQ(LoadWebData(ZEM_PLAYER_BUILT_RESOURCES), kWebDataCount);
        ASSERT_EQ(mkdir(m_Lib.Path("sub").c_str(), 0755), 0);
        WriteFile(m_Lib.Path("sub/a.zem"), "zem");
        std::snprintf(PlayerState().m_Config.m_LibPath, sizeof(PlayerState().m_Config.m_LibPath), "%s",
                      m_Lib.Dir().c_str());
        m_App.m_Engine.m_OpenOnlyExisting = true;
        PlayerState().m_WebRemoteOn = 1;
        PlayerState().m_WebAudioOn = 0;
        ASSERT_TRUE(m_Web.Start(0, 16));
    }
    void TearDown() override
    {
        m_Web.Stop();
        PlayerState().m_WebRemoteOn = 0;
        PlayerState().m_WebAudioOn = 0;
    }

    std::string Get(const std::string& target, const std::string& headers = "Host: 127.0.0.1\r\n")
    {
        CRawClient client(m_Web.GetPort());
        EXPECT_TRUE(client.Ok());
        client.Send("GET " + target + " HTTP/1.1\r\n" + headers + "\r\n");
        return client.ReadReply();
    }
    std::string Json(const std::string& target)
    {
        std::string reply = Get(target);
        EXPECT_EQ(StatusOf(reply), 200) << target;
        return BodyOf(reply);
    }
    void OpenSubFile() { ASSERT_EQ(Member(Json("/changefile.json?D=%2Fsub%2Fa.zem"), "Stat"), "Ok"); }

    ScopedPlayerHome m_Home;
    TempDir m_Lib;
    CQue m_Que;
    FakeAppDelegate m_App{&m_Que};
    CommandThreadRunner m_Runner{&m_Que};
    FakeWebLibrary m_Library{&m_App.m_Library};
    CWebServer m_Web{&m_App, &m_App.m_Engine, &m_Que, &m_Library};
};

std::string WebFile(int index)
{
    int length = 0;
    const uint8_t* data = GetWebData(index, &length);
    return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
}

TEST_F(WebServerTest, EachModeServesItsOwnPaths)
{
    struct Case {
        uint32_t remote, audio;
        const char* path;
        int status;
        int file;  // WebData index of the body; -1 none
    };
    const Case cases[] = {
        {0, 0, "/favicon.ico", 404, -1},
        {0, 0, "/rc", 404, -1},
        {0, 1, "/rc", 404, -1},
        {0, 1, "/", 200, 0},
        {0, 1, "/index.html", 200, 0},
        {0, 1, "/favicon.ico", 200, 2},
        {0, 1, "/vcontroller.json", 404, -1},
        {1, 0, "/", 404, -1},
        {1, 0, "/rc", 200, 7},
        {1, 0, "/libfolder", 200, 8},
        {1, 0, "/option", 200, 9},
        {1, 0, "/control.css", 200, 10},
        {1, 0, "/favicon.ico", 200, 2},
        {1, 0, "/silent.m4a", 200, 5},
        {1, 0, "/nope", 404, -1},
        {1, 0, "/RC", 404, -1},
        {1, 1, "/", 200, 0},
        {1, 1, "/rc", 200, 7},
        {0, 1, "/wavdata.wav", 200, -1},
        {1, 0, "/wavdata.wav", 404, -1},
    };
    for (const Case& c : cases) {
        PlayerState().m_WebRemoteOn = c.remote;
        PlayerState().m_WebAudioOn = c.audio;
        std::string reply = Get(c.path);
        SCOPED_TRACE(std::string(c.path) + " remote " + std::to_string(c.remote) + " audio " + std::to_string(c.audio));
        EXPECT_EQ(StatusOf(reply), c.status);
        if (c.file >= 0) {
            EXPECT_EQ(BodyOf(reply), WebFile(c.file));
        }
    }
    // The remote page goes out as a page, without an expiry.
    PlayerState().m_WebRemoteOn = 1;
    std::string reply = Get("/rc");
    EXPECT_EQ(httptest::HeaderOf(reply, "Content-Type"), "text/html");
    EXPECT_EQ(httptest::HeaderOf(reply, "Expires"), "");
}

TEST_F(WebServerTest, AudioPathGoesToWebAudio)
{
    // The sound output is not on the web page: the two-byte answer that says so.
    PlayerState().m_WebAudioOn = 1;
    const std::string body = BodyOf(Get("/wavdata.wav?D=0"));
    ASSERT_EQ(body.size(), 2u);
    EXPECT_EQ(body[0], 0);
    EXPECT_EQ(body[1] & 0x10, 0x10);
    PlayerState().m_WebAudioOn = 0;
    EXPECT_EQ(StatusOf(Get("/wavdata.wav")), 404);
}

TEST_F(WebServerTest, RequestsNamingAnotherMachineAreForbidden)
{
    EXPECT_EQ(StatusOf(Get("/vcontroller.json", "Host: evil.example\r\n")), 403);
    EXPECT_EQ(StatusOf(Get("/vcontroller.json", "Host: 127.0.0.1\r\nOrigin: http://evil.example\r\n")), 403);
    EXPECT_EQ(StatusOf(Get("/favicon.ico", "")), 403);
    EXPECT_EQ(StatusOf(Get("/vcontroller.json", "Host: localhost\r\nOrigin: http://localhost\r\n")), 200);
    // Commands made by another site's page (a picture, a link) are refused;
    // the remote's own pages (same origin, or typed in) pass.
    struct Case {
        const char* headers;
        int status;
    } commands[] = {
        {"Host: 127.0.0.1\r\nSec-Fetch-Site: cross-site\r\n", 403},
        {"Host: 127.0.0.1\r\nReferer: http://evil.example/page.html\r\n", 403},
        {"Host: 127.0.0.1\r\nReferer: http://127.0.0.1:1/page.html\r\n", 403},
        {"Host: 127.0.0.1\r\nSec-Fetch-Site: same-origin\r\nReferer: http://127.0.0.1/rc\r\n", 200},
        {"Host: 127.0.0.1\r\nSec-Fetch-Site: none\r\n", 200},
    };
    for (const Case& c : commands) {
        for (const char* target : {"/setoption.json?D=0", "/vcontrol?D=stop", "/changefile.json?D=%2Fsub%2Fa.zem"}) {
            const int status = StatusOf(Get(target, c.headers));
            if (c.status == 403) {
                EXPECT_EQ(status, 403) << target << " " << c.headers;
            } else {
                EXPECT_NE(status, 403) << target << " " << c.headers;
            }
        }
    }
    // Reading is no command: a listing may be linked from anywhere that
    // passes the Host check.
    EXPECT_EQ(StatusOf(Get("/vcontroller.json", "Host: 127.0.0.1\r\nSec-Fetch-Site: cross-site\r\n")), 200);
}

TEST_F(WebServerTest, ListingNamesTheFolderLevelsAndEntryTypes)
{
    m_Library.m_Entries = {{"Live", true, 0, -1}, {"a.zem", false, 1, 5000}, {"b.mp4", false, 2, -1}};
    ASSERT_EQ(mkdir(m_Lib.Path("Music").c_str(), 0755), 0);
    std::string json = Json("/zemplayer.json?D=D=%2FMusic");
    EXPECT_EQ(m_Library.m_SetDirs.back(), m_Lib.Path("Music"));
    EXPECT_EQ(Member(json, "CategoryPathNum"), "2");
    EXPECT_EQ(Member(json, "CategoryPath_Name"), "ライブラリ;Music");
    EXPECT_EQ(Member(json, "MyServerName"), PlayerState().m_NetConfig.m_MyName);
    EXPECT_EQ(Member(json, "FileListNum"), "3");
    EXPECT_EQ(Member(json, "FileList_Type"), "100;17;2");
    EXPECT_EQ(Member(json, "FileList_Name"), "Live;a.zem;b.mp4");

    // Without the inner key the listing is the library's top.
    json = Json("/zemplayer.json?D=/Music");
    EXPECT_EQ(m_Library.m_SetDirs.back(), m_Lib.Dir());
    EXPECT_EQ(Member(json, "CategoryPathNum"), "1");
    EXPECT_EQ(Member(json, "CategoryPath_Name"), "ライブラリ");

    // The open file with a suspend position is 1 + 16 + 32.
    OpenSubFile();
    m_Library.m_Entries = {{"a.zem", false, 1, 5000}};
    EXPECT_EQ(Member(Json("/zemplayer.json?D=D=%2Fsub"), "FileList_Type"), "49");
}

// The settings dialog's OK clears the library folder, then copies the new
// one, under the names' lock: a listing that comes meanwhile waits for the
// whole folder and confines and lists with it, never with a cleared one.
TEST_F(WebServerTest, AListingWaitsForTheLibraryFolderBeingWritten)
{
    m_Library.m_Entries = {{"a.zem", false, 1, -1}};
    TempDir other;
    std::future<std::string> reply;
    {
        std::lock_guard<std::mutex> names(PlayerState().m_SharedNamesLock);
        std::memset(PlayerState().m_Config.m_LibPath, 0, sizeof PlayerState().m_Config.m_LibPath);
        reply = std::async(std::launch::async, [this] { return Json("/zemplayer.json"); });
        EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
            << "the listing waits for the folder being written";
        std::snprintf(PlayerState().m_Config.m_LibPath, sizeof PlayerState().m_Config.m_LibPath, "%s",
                      other.Dir().c_str());
    }
    const std::string json = reply.get();
    ASSERT_FALSE(m_Library.m_SetDirs.empty());
    EXPECT_EQ(m_Library.m_SetDirs.back(), other.Dir());
    EXPECT_EQ(Member(json, "FileList_Name"), "a.zem");
}

TEST_F(WebServerTest, ListingEscapesNamesAndHoldsLargeFolders)
{
    m_Library.m_Entries = {{"q\"uote", false, 2, -1}, {"back\\slash", false, 2, -1}, {"<script>x", false, 2, -1}};
    std::string json = Json("/zemplayer.json");
    EXPECT_NE(json.find("q\\\"uote;back\\\\slash;\\u003cscript\\u003ex"), std::string::npos) << json;
    EXPECT_EQ(json.find("<script>"), std::string::npos);

    m_Library.m_Entries.clear();
    for (int i = 0; i < 5000; i++)
        m_Library.m_Entries.push_back({"movie-number-" + std::to_string(i) + ".mp4", false, 2, -1});
    json = Json("/zemplayer.json");
    EXPECT_EQ(Member(json, "FileListNum"), "5000");
    const std::string names = Member(json, "FileList_Name");
    EXPECT_EQ(std::count(names.begin(), names.end(), ';'), 4999);
    EXPECT_NE(names.find("movie-number-4999.mp4"), std::string::npos);
}

TEST_F(WebServerTest, LibraryPathsMayNotLeaveTheLibrary)
{
    TempDir outside;
    WriteFile(outside.Path("x.zem"), "zem");
    ASSERT_EQ(symlink(outside.Dir().c_str(), m_Lib.Path("out").c_str()), 0);
    ASSERT_EQ(symlink(outside.Path("x.zem").c_str(), m_Lib.Path("x.zem").c_str()), 0);
    // Joined to the library, a name of this length makes 1024 bytes: too
    // long to open, and not cut to a shorter name that might exist.
    const std::string longName(1024 - m_Lib.Dir().size() - 1, 'a');
    ASSERT_LT(std::string("/changefile.json?D=/").size() + longName.size(), 1024u);
    const char* refused[] = {
        "/zemplayer.json?D=D=%2F..%2F..%2Fetc",
        "/zemplayer.json?D=D=%2Fout",
        "/zemplayer.json?D=D=%2Fsub%5C..",
        "/changefile.json?D=%2F..%2F..%2Fetc%2Fhosts",
        "/changefile.json?D=%2Fx.zem",
        "/changefile.json?D=%2Fsub%00a.zem",
        "/changefile.json",
        "/setoption.json",
    };
    for (const char* target : refused) EXPECT_EQ(StatusOf(Get(target)), 404) << target;
    EXPECT_EQ(StatusOf(Get("/changefile.json?D=/" + longName)), 404);
    // Nor are their names listed; a link that stays inside the library is.
    ASSERT_EQ(symlink(m_Lib.Path("sub").c_str(), m_Lib.Path("in").c_str()), 0);
    m_Library.m_Entries = {{"out", true, 0, -1}, {"x.zem", false, 1, -1}, {"in", true, 0, -1}, {"sub", true, 0, -1}};
    const std::string json = Json("/zemplayer.json");
    EXPECT_EQ(Member(json, "FileListNum"), "2");
    EXPECT_EQ(Member(json, "FileList_Name"), "in;sub");
    m_Library.m_SetDirs.clear();
    EXPECT_TRUE(m_Library.m_SetDirs.empty());
    EXPECT_EQ(m_App.m_Log.Count("app.open"), 0);
}

// The web remote under hostile clients on loopback: one address filling
// the slots with silence, half requests, a re-pointed host name, another
// site's commands, traversal in every encoding, oversized heads. A client
// elsewhere is served within a second meanwhile, the silence ends at the
// request limit, nothing was opened or changed, and memory stayed bounded.
TEST_F(WebServerTest, HostileClientsLeaveTheRemoteServingWithinBounds)
{
    TempDir outside;
    const std::string kept = "bytes kept outside";
    WriteFile(outside.Path("secret.zem"), kept);
    const unsigned port = m_Web.GetPort();
    const long rssBefore = httptest::ResidentKb();
    const auto begun = std::chrono::steady_clock::now();
    auto idle = httptest::OpenIdleConnections(port, "127.0.0.2", 16);
    auto half = httptest::OpenHalfRequests(port, "127.0.0.3", 4);
    // The silent address holds its share, half of the 16 slots, and the
    // half requests 4: four are left to this client. Each request below
    // waits until the server has let go of the one before (its connection
    // thread sees the close), however late that thread runs on a busy
    // machine; a fifth held slot would turn the next request away unread.
    constexpr uint32_t hostile = 8 + 4;
    ASSERT_TRUE(zemtest::WaitUntil([&] { return m_Web.GetConnectionCount() == hostile; }, zemtest::kWaitLimit,
                                   "the server holds the hostile connections"));
    const auto Get = [this](const std::string& target, const std::string& headers = "Host: 127.0.0.1\r\n") {
        std::string reply = WebServerTest::Get(target, headers);
        zemtest::WaitUntil([&] { return m_Web.GetConnectionCount() <= hostile; }, zemtest::kWaitLimit,
                           "the server lets go of the request's connection");
        return reply;
    };

    const std::string rebound = httptest::ThisHostName() + ".attacker.example";
    for (const char* target : {"/rc", "/vcontroller.json", "/vcontrol?D=play"}) {
        EXPECT_EQ(StatusOf(Get(target, "Host: " + rebound + "\r\nOrigin: http://" + rebound + "\r\n")), 403) << target;
    }
    for (const char* target : {"/vcontrol?D=play", "/setoption.json?D=0", "/changefile.json?D=%2Fsub%2Fa.zem"}) {
        EXPECT_EQ(StatusOf(Get(target, "Host: 127.0.0.1\r\nSec-Fetch-Site: cross-site\r\n")), 403) << target;
        EXPECT_EQ(StatusOf(Get(target, "Host: 127.0.0.1\r\nReferer: http://evil.example/\r\n")), 403) << target;
    }
    const std::string secret = outside.Path("secret.zem").substr(1);
    for (const char* prefix : {"/zemplayer.json?D=D=/", "/changefile.json?D=/", "/"}) {
        for (const std::string& target : httptest::TraversalTargets(prefix, secret)) {
            EXPECT_EQ(BodyOf(Get(target)).find(kept), std::string::npos) << target;
        }
    }
    for (const std::string& head : httptest::OversizedHeads()) {
        CRawClient client(port);
        client.Send(head);
        const int status = StatusOf(client.ReadReply());
        EXPECT_TRUE(status == 400 || status == 404 || status == 0) << status;
    }
    zemtest::WaitUntil([&] { return m_Web.GetConnectionCount() <= hostile; }, zemtest::kWaitLimit,
                       "the server lets go of the oversized heads' connections");
    const auto took = httptest::QuickestServe(port, "/vcontroller.json", 200, [] { return true; });
    EXPECT_GE(took.count(), 0);
    EXPECT_LT(took, std::chrono::milliseconds(1000));
    // Nothing was opened: no path led out of the library to the file.
    EXPECT_EQ(m_App.m_FileObj, nullptr);
    EXPECT_EQ(m_App.m_Log.Count("app.open(" + outside.Dir()), 0);

    for (auto* group : {&idle, &half}) {
        for (auto& client : *group) {
            EXPECT_TRUE(client->WaitClosed(std::chrono::duration_cast<std::chrono::milliseconds>(
                begun + std::chrono::seconds(30) - std::chrono::steady_clock::now())));
        }
    }
    EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(9500));
    EXPECT_LT(httptest::TimeToServe(port, "/vcontroller.json", 200), std::chrono::milliseconds(1000));
    const long rssAfter = httptest::ResidentKb();
    EXPECT_LT(rssAfter - rssBefore, 32 * 1024) << rssBefore << " KiB before, " << rssAfter << " after";
}

// Two addresses hold every slot with silent connections, each reopened as
// soon as it is closed: a client from a third address is served within a
// second at every try, since the oldest silent connection gives way to it.
TEST_F(WebServerTest, SilentAddressesHoldingTheTableLeaveAThirdServed)
{
    const unsigned port = m_Web.GetPort();
    httptest::CSilentHolders holders(port, {"127.0.0.2", "127.0.0.3"}, 8);
    // Each client served made the oldest silent connection give way, and
    // its holder opened it again: before the next try the table is full of
    // silent connections once more (the served one's slot may be held a
    // moment after its reply, so the count alone does not say so).
    for (int i = 0; i < 8; i++) {
        ASSERT_TRUE(zemtest::WaitUntil([&] { return m_Web.GetConnectionCount() == 16 && holders.Reopened() >= i; },
                                       zemtest::kWaitLimit, "the silent addresses hold every slot"))
            << i << " tries, " << holders.Reopened() << " reopened";
        const auto took = httptest::TimeToServe(port, "/vcontroller.json", 200);
        EXPECT_GE(took.count(), 0) << i;
        EXPECT_LT(took, std::chrono::milliseconds(1000)) << i;
    }
    EXPECT_TRUE(zemtest::WaitUntil([&] { return holders.Reopened() >= 8; }, zemtest::kWaitLimit,
                                   "every try made a silent connection give way"))
        << holders.Reopened();
}

// The options page writes the sound settings on a connection's thread and
// publishes them: the sound thread's copy has them, and the page reads
// them back from what was published.
TEST_F(WebServerTest, OptionsPublishTheSoundSettingsForTheSoundThread)
{
    CPublishedCopy<tagSoundSettings> soundThread(PlayerState().m_PublishedSound);
    // Normal speed, volume 0.5, automatic volume and virtual stereo on.
    const uint32_t word = (3u << 20) | (5u << 16) | (1u << 4) | 1u;
    EXPECT_EQ(Json("/setoption.json?D=" + std::to_string(word)), "{\nstat: 1\n}\n");
    ASSERT_TRUE(soundThread.Refresh());
    EXPECT_EQ(Field(soundThread->m_Volume), 0.5);
    EXPECT_EQ(soundThread->m_AutoVolume, 1u);
    EXPECT_EQ(soundThread->m_VirtualStereo, 1u);
    EXPECT_EQ(Member(Json("/getoption.json"), "optionval"), std::to_string(word));
}

TEST_F(WebServerTest, OptionsRoundTripAndHoldTheSpeedRange)
{
    EXPECT_EQ(Json("/setoption.json?D=3211264"), "{\nstat: 1\n}\n");
    EXPECT_EQ(PlayerState().m_Config.m_SpeedIndex, 3);
    EXPECT_DOUBLE_EQ(Field(PlayerState().m_Config.m_Sound.m_Volume), 0.1);
    EXPECT_EQ(PlayerState().m_Config.m_VideoRatio, 0);
    EXPECT_EQ(PlayerState().m_Config.m_VideoAspect, 0);
    EXPECT_EQ(PlayerState().m_Config.m_Sound.m_AutoVolume, 0u);
    EXPECT_EQ(PlayerState().m_Config.m_Sound.m_VirtualStereo, 0u);
    EXPECT_DOUBLE_EQ(m_App.m_Control.m_Volume, 0.1);
    EXPECT_EQ(Member(Json("/getoption.json"), "optionval"), "3211264");

    // A system-decoded movie plays at most the eighth speed; a playing one
    // is re-seeked where it is, so the speed applies at once.
    OpenSubFile();
    m_App.m_Engine.m_BackEnd = 1;
    m_App.m_Engine.m_PlayingSec = 7.5;
    m_App.m_DrawThreadBusy = true;
    Json("/setoption.json?D=" + std::to_string(12 << 20));
    m_App.m_DrawThreadBusy = false;
    EXPECT_EQ(PlayerState().m_Config.m_SpeedIndex, 7);
    EXPECT_DOUBLE_EQ(m_App.m_Engine.m_Speed, 2.0);
    // The restart is the command thread's (its seekto), never the HTTP
    // thread's beside it.
    EXPECT_EQ(m_App.m_Log.Count("app.seekto(7.5)"), 1);
    EXPECT_EQ(m_App.m_Log.Count("app.ExeSeek"), 0);
    m_App.m_Engine.m_AudioOnly = true;
    Json("/setoption.json?D=" + std::to_string(12 << 20));
    EXPECT_EQ(PlayerState().m_Config.m_SpeedIndex, 12);
}

// The keys change the speed on the command thread while a page polls the
// options: every reply holds a speed of the table (and the thread
// sanitizer sees the two threads take turns).
TEST_F(WebServerTest, OptionsAreReadWhileTheKeysChangeTheSpeed)
{
    std::atomic<bool> done{false};
    std::thread keys([&] {
        for (int i = 0; !done.load(); i++) {
            PostCmd(&m_Que, (i / 4) % 2 == 0 ? CMD_SPEED_UP : CMD_SPEED_DOWN);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int i = 0; i < 40; i++) {
        const uint32_t word = static_cast<uint32_t>(std::stoul("0" + Member(Json("/getoption.json"), "optionval")));
        EXPECT_LT(static_cast<int>(word >> 20), kSpeedCount) << i;
    }
    done = true;
    keys.join();
}

// The setup dialogs' OKs write their fields on the main thread (the library
// folder under the names' lock, the rest under none) while a page sets the
// options on a connection's thread: the page's write holds the sound run it
// wrote in its ranges and reads or writes none of the dialogs' fields (the
// thread sanitizer sees the two threads keep apart).
TEST_F(WebServerTest, OptionsLeaveTheFieldsTheSetupDialogsWrite)
{
    const std::string lib = m_Lib.Dir();
    SetupDialogsWriting dialogs(lib);
    CPublishedCopy<tagSoundSettings> soundThread(PlayerState().m_PublishedSound);
    for (int i = 0; i < 40; i++) {
        // Volumes up to 1.5 in the word; virtual stereo and automatic volume
        // take what the page sends.
        const uint32_t word = (3u << 20) | (static_cast<uint32_t>(i % 16) << 16) | ((i % 2u) << 4) | (i % 3u);
        EXPECT_EQ(Json("/setoption.json?D=" + std::to_string(word)), "{\nstat: 1\n}\n") << i;
        ASSERT_TRUE(soundThread.Refresh()) << i;
        EXPECT_EQ(Field(soundThread->m_Volume), std::min(1.0, (i % 16) / 10.0)) << i;
        EXPECT_EQ(soundThread->m_VirtualStereo, i % 3u) << i;
    }
    const int last = dialogs.Stop();
    const tagPlayerConfig& c = PlayerState().m_Config;
    EXPECT_EQ(c.m_ResumeMode, last % 3);
    EXPECT_EQ(c.m_CnvRate, last % kCnvRateCount);
    EXPECT_STREQ(c.m_LibPath, lib.c_str());
}

TEST_F(WebServerTest, ControllerStateFollowsTheOpenFile)
{
    std::string json = Json("/vcontroller.json");
    EXPECT_EQ(Member(json, "fileopen"), "0");
    EXPECT_EQ(Member(json, "allsec"), "<absent>");
    EXPECT_NE(json.find("\"folder\" : \"/\"\n}"), std::string::npos) << json;

    m_Library.m_Entries = {{"a.zem", false, 1, -1}};
    OpenSubFile();
    EXPECT_EQ(m_Library.m_CurObj, 0);
    json = Json("/vcontroller.json");
    EXPECT_EQ(Member(json, "fileopen"), "1");
    EXPECT_EQ(Member(json, "file"), "a.zem");
    EXPECT_EQ(Member(json, "islibrary"), "1");
    EXPECT_EQ(Member(json, "folder"), "/sub");
    EXPECT_EQ(Member(json, "shortfolder"), "sub");
    EXPECT_EQ(Member(json, "allsec"), "60.000000");
    EXPECT_EQ(Member(json, "libFolder"), "/sub");

    // A file that cannot be opened is reported, not taken for a success.
    WriteFile(m_Lib.Path("sub/gone.zem"), "");
    unlink(m_Lib.Path("sub/gone.zem").c_str());
    EXPECT_EQ(Member(Json("/changefile.json?D=%2Fsub%2Fgone.zem"), "Stat"), "Ng");
}

TEST_F(WebServerTest, ControlWordsPostTheirCommands)
{
    EXPECT_EQ(StatusOf(Get("/vcontrol?D=play")), 404);  // nothing open: no state
    OpenSubFile();
    struct Case {
        const char* value;
        const char* logged;  // log entry the command leaves; "" none
    };
    const Case cases[] = {
        {"playx", "app.play"},
        {"pause", "app.stop"},
        {"top0", "app.ExeSeek(0)"},
        {"end0", "app.ExeSeek(60)"},
        {"seekto:12.5", "app.ExeSeek(12.5)"},
        {"seekto:inf", "app.ExeSeek(60)"},
        {"seekto:1e308", "app.ExeSeek(60)"},
        {"seekto:-5", "app.ExeSeek(0)"},
    };
    for (const Case& c : cases) {
        m_App.m_Log.Clear();
        std::string json = Json(std::string("/vcontrol?D=") + c.value);
        EXPECT_EQ(m_App.m_Log.Count(c.logged), 1) << c.value;
        EXPECT_EQ(Member(json, "file"), "a.zem") << c.value;
    }
    EXPECT_EQ(Member(Json("/vcontrol?D=seekto:12.5"), "cursec"), "12.500000");
    // Words outside the table, and seekto without a number, post nothing.
    for (const char* value : {"stop", "seekto:", "seekto:nan", ""}) {
        m_App.m_Log.Clear();
        EXPECT_EQ(Member(Json(std::string("/vcontrol?D=") + value), "folder"), "/sub") << value;
        EXPECT_TRUE(m_App.m_Log.Entries().empty()) << value;
    }
}

TEST_F(WebServerTest, SuspendStoresIntoTheOpenFilesOwnEntry)
{
    m_Library.m_Entries = {{"other.zem", false, 1, -1}, {"a.zem", false, 1, -1}};
    OpenSubFile();
    ASSERT_EQ(mkdir(m_Lib.Path("elsewhere").c_str(), 0755), 0);
    Json("/zemplayer.json?D=D=%2Felsewhere");
    m_Library.m_CurObj = 0;
    m_App.m_Log.Clear();
    EXPECT_EQ(StatusOf(Get("/vcontrol?D=suspend")), 404);  // closed by the suspend
    EXPECT_EQ(m_Library.m_Dir, m_Lib.Path("sub"));
    EXPECT_EQ(m_App.m_Log.Count("filer.SetSuspendPos(1,"), 1);
    EXPECT_EQ(m_App.m_Log.Count("filer.SetSuspendPos(0,"), 0);
}

}  // namespace

namespace {

// The remote pages: every link and image they name is served in remote
// mode, and no text from the player reaches the page as markup.
TEST_F(WebServerTest, RemotePagesLinkOnlyServedPathsAndInsertTextAsText)
{
    // index.html: the listening page of web audio.
    PlayerState().m_WebAudioOn = 1;
    const int pages[] = {0, 7, 8, 9};  // index.html, vcontroller.html, vdirectory.html, voption.html
    for (int page : pages) {
        const std::string html = WebFile(page);
        SCOPED_TRACE(g_WebDataNames[page]);
        for (const char* sink : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write", "eval("}) {
            EXPECT_EQ(html.find(sink), std::string::npos) << sink;
        }
        int links = 0;
        for (const char* attribute : {"href=\"", "src=\""}) {
            for (size_t at = html.find(attribute); at != std::string::npos; at = html.find(attribute, at + 1)) {
                const size_t begin = at + std::strlen(attribute);
                const std::string target = html.substr(begin, html.find('"', begin) - begin);
                EXPECT_EQ(StatusOf(Get(target)), 200) << target;
                links++;
            }
        }
        EXPECT_GE(links, 4);
    }
}

}  // namespace
