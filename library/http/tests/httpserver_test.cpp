// The server over loopback sockets: reply layout, methods, limits, slots and
// the idle limit. Each test starts its own server on a free port.

#include "http_server_support.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

using namespace httptest;
using namespace std::chrono_literals;

namespace {

std::string Get(const std::string& target, const std::string& method = "GET", const std::string& extra = "")
{
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.Started()); }
    CTestServer server;
};

TEST_F(HttpServerTest, ReplyHeadersComeInOrderWithAndWithoutExpires)
{
    struct Case {
        const char* target;
        const char* names;
        const char* type;
    } cases[] = {
        {"/index.html", "Date,Server,Last-Modified,Content-Type,Cache-Control,Content-Length", "text/html"},
        {"/expires", "Date,Server,Last-Modified,Expires,Content-Type,Cache-Control,Content-Length", "text/html"},
        {"/typed", "Date,Server,Last-Modified,Content-Type,Cache-Control,Content-Length", "application/x-test"},
        {"/a.wav", "Date,Server,Last-Modified,Content-Type,Cache-Control,Content-Length", "audio/x-wav"},
    };
    CRawClient client(server.Port());
    ASSERT_TRUE(client.Ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        ASSERT_TRUE(client.Send(Get(c.target)));
        std::string reply = client.ReadReply();
        EXPECT_EQ(reply.substr(0, reply.find("\r\n")), "HTTP/1.1 200 OK");
        EXPECT_EQ(HeaderNames(reply), c.names);
        EXPECT_EQ(HeaderOf(reply, "Server"), "ZemTest/1.0");
        EXPECT_EQ(HeaderOf(reply, "Content-Type"), c.type);
        EXPECT_EQ(HeaderOf(reply, "Cache-Control"), "no-store");
        EXPECT_EQ(BodyOf(reply), std::string("body of ") + c.target);
        EXPECT_EQ(HeaderOf(reply, "Content-Length"), std::to_string(BodyOf(reply).size()));
        if (std::string(c.target) == "/expires") {
            EXPECT_EQ(HeaderOf(reply, "Last-Modified"), "Thu, 01 Jan 1970 00:00:00 GMT");
            EXPECT_EQ(HeaderOf(reply, "Expires"), "Fri, 02 Jan 1970 00:00:00 GMT");
        }
        EXPECT_EQ(HeaderOf(reply, "Date").size(), 29u);
    }
}

// One row per request on a fresh connection: the status line, the body and
// whether the server then ends the connection.
TEST_F(HttpServerTest, MethodsStatusesAndWhenTheConnectionEnds)
{
    struct Case {
        std::string request;
        bool head;
        const char* statusLine;
        const char* body;
        bool closes;
    } cases[] = {
        {Get("/x.html"), false, "HTTP/1.1 200 OK", "body of /x.html", false},
        {Get("/x.html", "get"), false, "HTTP/1.1 200 OK", "body of /x.html", false},
        {Get("/x.html", "HEAD"), true, "HTTP/1.1 200 OK", "", false},
        {Get("/x.html", "PUT"), false, "HTTP/1.1 400 Bad Request", "", false},
        {Get("/empty"), false, "HTTP/1.1 404 Not Found", "", true},
        {Get("/empty", "HEAD"), true, "HTTP/1.1 404 Not Found", "", false},
        {Get("/status/403"), false, "HTTP/1.1 403 Test Status", "", true},
        {Get("/status/401"), false, "HTTP/1.1 401 Test Status", "", true},
        {"POST /post HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", false, "HTTP/1.1 200 OK", "hello", false},
        {"POST /other HTTP/1.1\r\ncontent-length: 2\r\n\r\nab", false, "HTTP/1.1 404 Not Found", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        CRawClient client(server.Port());
        ASSERT_TRUE(client.Ok());
        ASSERT_TRUE(client.Send(c.request));
        std::string reply = client.ReadReply(c.head);
        EXPECT_EQ(reply.substr(0, reply.find("\r\n")), c.statusLine);
        EXPECT_EQ(BodyOf(reply), c.body);
        if (std::string(c.statusLine).find(" 200 ") == std::string::npos) {
            EXPECT_EQ(HeaderNames(reply), StatusOf(reply) == 401
                                              ? "WWW-Authenticate,Date,Server,Cache-Control,Content-Length"
                                              : "Date,Server,Cache-Control,Content-Length");
            EXPECT_EQ(HeaderOf(reply, "Content-Length"), "0");
            if (StatusOf(reply) == 401) {
                EXPECT_EQ(HeaderOf(reply, "WWW-Authenticate"), "Basic realm=\"zem\"");
            }
        }
        if (c.head) {
            EXPECT_EQ(HeaderOf(reply, "Content-Length"), StatusOf(reply) == 200 ? "15" : "0");
        }
        // A connection that stays open serves the next request.
        if (c.closes) {
            EXPECT_TRUE(client.WaitClosed(zemtest::kWaitLimit));
        } else {
            ASSERT_TRUE(client.Send(Get("/next")));
            EXPECT_EQ(BodyOf(client.ReadReply()), "body of /next");
        }
    }
}

TEST_F(HttpServerTest, PostWithQueryIsNotAnsweredAndTheConnectionGoesOn)
{
    CRawClient client(server.Port());
    ASSERT_TRUE(client.Ok());
    // Both requests in one send: the only reply is the second one's.
    ASSERT_TRUE(client.Send("POST /post?y=1 HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc" + Get("/after")));
    std::string reply = client.ReadReply();
    EXPECT_EQ(BodyOf(reply), "body of /after");
    EXPECT_EQ(server.Requests(), 1);

    // Unanswered, it starts no idle limit on a fresh connection.
    CRawClient fresh(server.Port());
    ASSERT_TRUE(fresh.Send("POST /post?y=1 HTTP/1.1\r\n\r\n"));
    EXPECT_FALSE(fresh.WaitClosed(2500ms));
    EXPECT_EQ(server.Requests(), 1);
}

// What the callback is handed: path and query split at the first '?', bytes
// above 0x7F as they came, credentials, Host, Origin, If-Modified-Since.
TEST_F(HttpServerTest, TheCallbackSeesTheRequestAsSent)
{
    struct Case {
        std::string target;
        std::string extra;
        SeenRequest want;
    } cases[] = {
        {"/a/b.json?D=1?x&y", "", {1, "/a/b.json", "D=1?x&y", "", "", "127.0.0.1", "", 0, 0}},
        {"/\xE3\x83\xA9\xFF.html", "", {1, "/\xE3\x83\xA9\xFF.html", "", "", "", "127.0.0.1", "", 0, 0}},
        {"/c", "Authorization: Basic dXNlcjpwdw==\r\n", {1, "/c", "", "user", "pw", "127.0.0.1", "", 0, 0}},
        {"/c", "authorization: basic YWJj\r\n", {1, "/c", "", "abc", "", "127.0.0.1", "", 0, 0}},
        {"/c", "Authorization: Basic abc\r\n", {1, "/c", "", "", "", "127.0.0.1", "", 0, 0}},
        {"/c",
         "Origin:  http://127.0.0.1 \r\nIf-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n",
         {1, "/c", "", "", "", "127.0.0.1", "http://127.0.0.1", 784111777, 0}},
    };
    CRawClient client(server.Port());
    ASSERT_TRUE(client.Ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target + " " + c.extra);
        ASSERT_TRUE(client.Send(Get(c.target, "GET", c.extra)));
        ASSERT_EQ(StatusOf(client.ReadReply()), 200);
        SeenRequest seen = server.Last();
        EXPECT_EQ(seen.method, c.want.method);
        EXPECT_EQ(seen.path, c.want.path);
        EXPECT_EQ(seen.query, c.want.query);
        EXPECT_EQ(seen.user, c.want.user);
        EXPECT_EQ(seen.password, c.want.password);
        EXPECT_EQ(seen.host, c.want.host);
        EXPECT_EQ(seen.origin, c.want.origin);
        EXPECT_EQ(seen.modifiedOnEntry, c.want.modifiedOnEntry);
        EXPECT_EQ(seen.peerAddress, 0x0100007Fu);
    }
}

// Input past the bounds: a 400 and the end of the connection, or the end
// alone, never a read of what the client announces.
TEST_F(HttpServerTest, BadAndOversizedRequestsEndTheConnection)
{
    std::string manyLines = "GET /x HTTP/1.1\r\n";
    for (int i = 0; i < 256; ++i) manyLines += "X-Line: " + std::to_string(i) + "\r\n";
    std::string atLimit = "GET /x HTTP/1.1\r\n";
    for (int i = 0; i < 255; ++i) atLimit += "X-Line: " + std::to_string(i) + "\r\n";
    struct Case {
        const char* what;
        std::string request;
        int status;  // 0: no reply at all
    } cases[] = {
        {"lone CR", "GET /x HTTP/1.1\rHost: a\r\n\r\n", 400},
        {"257 lines", manyLines + "\r\n", 400},
        {"huge Content-Length", "POST /post HTTP/1.1\r\nContent-Length: 4000000000\r\n\r\n", 400},
        {"just over the body bound", "POST /post HTTP/1.1\r\nContent-Length: 65537\r\n\r\n", 400},
        {"request line too long", "GET /" + std::string(16400, 'a') + " HTTP/1.1\r\n\r\n", 0},
        {"empty first line", "\r\n" + Get("/x"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CRawClient client(server.Port());
        ASSERT_TRUE(client.Ok());
        client.Send(c.request);
        std::string reply = client.ReadFor(zemtest::kWaitLimit);
        EXPECT_EQ(StatusOf(reply), c.status) << reply.substr(0, 200);
        if (c.status != 0) {
            EXPECT_EQ(HeaderOf(reply, "Content-Length"), "0");
        }
    }
    // At the bounds the request is served.
    CRawClient client(server.Port());
    ASSERT_TRUE(client.Send(atLimit + "\r\n"));
    EXPECT_EQ(StatusOf(client.ReadReply()), 200);
    std::string body(65536, 'b');
    ASSERT_TRUE(client.Send("POST /post HTTP/1.1\r\nContent-Length: 65536\r\n\r\n" + body));
    EXPECT_EQ(BodyOf(client.ReadReply()), body);
    EXPECT_EQ(server.Requests(), 2);
}

TEST_F(HttpServerTest, SlotsBoundTheClientsAndFreeOnClose)
{
    // Two addresses, each within its share of half the slots.
    std::vector<std::unique_ptr<CRawClient>> clients;
    for (int i = 0; i < 16; ++i) {
        clients.push_back(std::make_unique<CRawClient>(server.Port(), i < 8 ? "127.0.0.1" : "127.0.0.2"));
        ASSERT_TRUE(clients.back()->Ok());
    }
    ASSERT_TRUE(zemtest::WaitUntil([&] { return server.Opened() == 16; }, zemtest::kWaitLimit, "16 connections open"));
    // A client that has sent a whole request keeps its slot; with every slot
    // taken, the oldest of those that have not gives way to a newcomer from
    // any address.
    ASSERT_TRUE(clients[0]->Send(Get("/kept")));
    EXPECT_EQ(StatusOf(clients[0]->ReadReply()), 200);
    CRawClient extra(server.Port(), "127.0.0.3");
    ASSERT_TRUE(extra.Ok());
    EXPECT_TRUE(clients[1]->WaitClosed(zemtest::kWaitLimit));
    ASSERT_TRUE(extra.Send(Get("/x")));
    EXPECT_EQ(StatusOf(extra.ReadReply()), 200);
    for (int i = 2; i < 16; ++i) EXPECT_FALSE(clients[i]->WaitClosed(std::chrono::milliseconds(1))) << i;
    // Every slot still serves, and a closed one takes the next client.
    ASSERT_TRUE(clients[15]->Send(Get("/x")));
    EXPECT_EQ(StatusOf(clients[15]->ReadReply()), 200);
    clients[0].reset();
    // The slot goes free just after the close event: a client may be turned
    // away until then, never after.
    EXPECT_TRUE(zemtest::WaitUntil(
        [&] {
            CRawClient next(server.Port());
            return next.Send(Get("/y")) && StatusOf(next.ReadReply()) == 200;
        },
        zemtest::kWaitLimit, "a freed slot serves a new client"));
}

// Connections that send nothing from one address hold at most half the
// slots and go after the request limit: a client elsewhere is served at once.
TEST_F(HttpServerTest, OneAddressHoldsAtMostHalfTheSlots)
{
    std::vector<std::unique_ptr<CRawClient>> idle;
    for (int i = 0; i < 16; ++i) idle.push_back(std::make_unique<CRawClient>(server.Port(), "127.0.0.2"));
    ASSERT_TRUE(zemtest::WaitUntil([&] { return server.Opened() == 8; }, zemtest::kWaitLimit, "8 connections open"));
    int refused = 0;
    for (auto& client : idle) refused += client->WaitClosed(std::chrono::milliseconds(50)) ? 1 : 0;
    EXPECT_EQ(refused, 8);
    EXPECT_EQ(server.Opened(), 8);
    CRawClient other(server.Port());
    ASSERT_TRUE(other.Send(Get("/x")));
    EXPECT_EQ(StatusOf(other.ReadReply(false, zemtest::kWaitLimit)), 200);
}

// Unfinished heads from many connections, each within the head bound, add
// up past the process's budget: the connections whose heads began first are
// closed at once (long before the request limit), the newest keep theirs,
// and a whole request is still served.
TEST(HttpHeadBudget, TheOldestUnfinishedHeadsGiveWayPastTheBudget)
{
    const std::string head = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: " + std::string(16000, 'f') +
                             "\r\nX-B: " + std::string(15800, 'f');
    ASSERT_LT(head.size(), static_cast<size_t>(CHttpServer::kMaxHeadBytes));
    const int fitting = static_cast<int>(CHttpServer::kHeadBudgetBytes / head.size());
    const int count = fitting + 40;
    // Both ends of every connection live in this process.
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_cur < files.rlim_max && files.rlim_cur < static_cast<rlim_t>(4 * count)) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, static_cast<rlim_t>(4 * count));
        setrlimit(RLIMIT_NOFILE, &files);
    }
    ASSERT_GE(files.rlim_cur, static_cast<rlim_t>(2 * count + 64)) << "too few descriptors for the test";
    CTestServer big(static_cast<uint32_t>(2 * count + 16));
    ASSERT_TRUE(big.Started());
    std::vector<std::unique_ptr<CRawClient>> clients;
    const char* sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<CRawClient>(big.Port(), sources[i % 3]));
        ASSERT_TRUE(clients.back()->Ok()) << i;
        clients.back()->Send(head);
        // Each head is read (and charged) before the next begins, so that
        // the order of their first bytes is the order here.
        ASSERT_TRUE(zemtest::WaitUntil([&] { return big.Opened() == i + 1; }, zemtest::kWaitLimit, "opened"));
    }
    const auto sent = std::chrono::steady_clock::now();
    int oldestClosed = 0;
    for (int i = 0; i < 20; ++i) oldestClosed += clients[static_cast<size_t>(i)]->WaitClosed(std::chrono::seconds(5));
    EXPECT_EQ(oldestClosed, 20);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));
    int newestOpen = 0;
    for (int i = count - 20; i < count; ++i) {
        newestOpen += clients[static_cast<size_t>(i)]->WaitClosed(std::chrono::milliseconds(1)) ? 0 : 1;
    }
    EXPECT_EQ(newestOpen, 20);
    ASSERT_TRUE(clients.back()->Send("\r\n\r\n"));
    EXPECT_EQ(StatusOf(clients.back()->ReadReply()), 200);
    EXPECT_EQ(big.Requests(), 1);
}

TEST_F(HttpServerTest, RefusedConnectionIsClosedWithoutEvents)
{
    server.m_Refuse = true;
    CRawClient client(server.Port());
    ASSERT_TRUE(client.Ok());
    client.Send(Get("/x"));
    EXPECT_EQ(client.ReadFor(zemtest::kWaitLimit), "");
    EXPECT_EQ(server.Closed(), 0);
    EXPECT_EQ(server.Requests(), 0);
}

// The idle limit runs from the end of a reply; a client that has not sent a
// byte yet has the longer request limit (the slow tests show its end).
TEST_F(HttpServerTest, IdleLimitAfterAReplyButNotBeforeTheFirstByte)
{
    CRawClient silent(server.Port());
    CRawClient client(server.Port());
    ASSERT_TRUE(silent.Ok() && client.Ok());
    // The server counts from its reply, which comes after the request was
    // sent: the time since the send is a bound the close cannot beat.
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.Send(Get("/x")));
    ASSERT_EQ(StatusOf(client.ReadReply()), 200);
    EXPECT_FALSE(client.WaitClosed(1000ms));
    EXPECT_TRUE(client.WaitClosed(zemtest::kWaitLimit));
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 2000ms);
    EXPECT_FALSE(silent.WaitClosed(500ms));
    ASSERT_TRUE(silent.Send(Get("/late")));
    EXPECT_EQ(StatusOf(silent.ReadReply()), 200);
}

TEST(HttpServerLifecycle, StopEndsConnectionsAndClosesEverySocket)
{
    int descriptorsBefore = OpenDescriptors();
    auto server = std::make_unique<CTestServer>();
    ASSERT_TRUE(server->Started());
    {
        CRawClient a(server->Port());
        CRawClient b(server->Port());
        ASSERT_TRUE(a.Send(Get("/x")));
        ASSERT_EQ(StatusOf(a.ReadReply()), 200);
        ASSERT_TRUE(zemtest::WaitUntil([&] { return server->Opened() == 2; }, zemtest::kWaitLimit, "both open"));
        server->Server().Stop();
        EXPECT_TRUE(a.WaitClosed(zemtest::kWaitLimit));
        EXPECT_TRUE(b.WaitClosed(zemtest::kWaitLimit));
    }
    // Every socket the server had is closed once: none is left open.
    EXPECT_TRUE(zemtest::WaitUntil([&] { return OpenDescriptors() == descriptorsBefore; }, zemtest::kWaitLimit,
                                   "the server's sockets closed"));
    server.reset();
}

TEST(HttpServerLifecycle, StopThenStartAgainOnTheSamePort)
{
    CTestServer server;
    ASSERT_TRUE(server.Started());
    unsigned port = server.Port();
    CRawClient a(port);
    CRawClient b(port);
    ASSERT_TRUE(a.Send(Get("/x")));
    ASSERT_EQ(StatusOf(a.ReadReply()), 200);
    ASSERT_TRUE(zemtest::WaitUntil([&] { return server.Opened() == 2; }, zemtest::kWaitLimit, "both open"));
    server.Server().Stop();
    EXPECT_FALSE(server.Server().IsRunning());
    EXPECT_TRUE(a.WaitClosed(zemtest::kWaitLimit));
    EXPECT_TRUE(b.WaitClosed(zemtest::kWaitLimit));
    EXPECT_EQ(server.Closed(), 2);
    server.Server().Stop();  // a second Stop does nothing

    // The port is free again at once (SO_REUSEADDR), and taken it refuses a
    // second server.
    CHttpServer other;
    ASSERT_EQ(other.Start(
                  port, [](tagHttpRequest*) { return 1; }, "x", 1, nullptr),
              0);
    CHttpServer clash;
    EXPECT_EQ(clash.Start(
                  port, [](tagHttpRequest*) { return 1; }, "x", 1, nullptr),
              -1);
    EXPECT_FALSE(clash.IsRunning());
}

}  // namespace
