// A real client as the oracle: curl against the server on loopback.

#include "http_server_support.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace httptest;

namespace {

// Header lines of curl -si / -sI output turned into the "Name,Name" form,
// with the status line kept apart.
struct CurlReply {
    std::string statusLine;
    std::string names;
    std::string reply;
};

CurlReply Parse(const std::string& out)
{
    CurlReply r;
    r.reply = out;
    // With no line break in the output, find gives npos and the whole text becomes the status
    // line.
    r.statusLine = out.substr(0, out.find("\r\n"));
    r.names = HeaderNames(out);
    return r;
}

TEST(HttpServerWithCurl, RepliesAsARealClientSeesThem)
{
    std::string curl = zemtest::FindTool("curl");
    if (curl.empty()) GTEST_SKIP() << "curl is not installed";
    CTestServer server;
    ASSERT_TRUE(server.Started());
    std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
    // The HEAD row expects this same list, Content-Length included, with no body after it.
    const std::string full = "Date,Server,Last-Modified,Content-Type,Cache-Control,Content-Length";
    // The error replies, the 404 for an empty body among them, carry neither Last-Modified nor
    // Content-Type.
    const std::string none = "Date,Server,Cache-Control,Content-Length";
    // The bodies show the path as the callback got it: %E3%83%A9 arrives still encoded. A method
    // in lower case is served as GET, PUT is refused, and .WRL finds a type where .MP3 falls back
    // to text/html.
    struct Case {
        std::vector<std::string> args;
        const char* statusLine;
        std::string names;
        const char* type;
        const char* body;
    } cases[] = {
        {{"-si", base + "/index.html"}, "HTTP/1.1 200 OK", full, "text/html", "body of /index.html"},
        {{"-sI", base + "/index.html"}, "HTTP/1.1 200 OK", full, "text/html", ""},
        {{"-si", "-X", "PUT", base + "/index.html"}, "HTTP/1.1 400 Bad Request", none, "", ""},
        {{"-si", "-X", "get", base + "/index.html"}, "HTTP/1.1 200 OK", full, "text/html", "body of /index.html"},
        {{"-si", base + "/a.wav"}, "HTTP/1.1 200 OK", full, "audio/x-wav", "body of /a.wav"},
        {{"-si", base + "/x.json"}, "HTTP/1.1 200 OK", full, "text/html", "body of /x.json"},
        {{"-si", base + "/x.MP3"}, "HTTP/1.1 200 OK", full, "text/html", "body of /x.MP3"},
        {{"-si", base + "/x.WRL"}, "HTTP/1.1 200 OK", full, "x-world/x-vrml", "body of /x.WRL"},
        {{"-si", base + "/%E3%83%A9.html"}, "HTTP/1.1 200 OK", full, "text/html", "body of /%E3%83%A9.html"},
        {{"-si", "-u", "user:pw", base + "/auth"}, "HTTP/1.1 200 OK", full, "text/html", "body of /auth"},
        {{"-si", base + "/empty"}, "HTTP/1.1 404 Not Found", none, "", ""},
    };
    for (const Case& c : cases) {
        // The limit makes a server that never replies a failed row and not a hung test, since curl
        // then exits with 28 instead of 0.
        std::vector<std::string> argv = {curl, "--max-time", "20"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.back() + " " + c.args.front());
        std::string out;
        ASSERT_EQ(zemtest::RunTool(argv, &out), 0);
        CurlReply reply = Parse(out);
        EXPECT_EQ(reply.statusLine, c.statusLine);
        EXPECT_EQ(reply.names, c.names);
        // HeaderOf gives "" for a missing header, which is what the rows without a type expect.
        EXPECT_EQ(HeaderOf(out, "Content-Type"), c.type);
        EXPECT_EQ(BodyOf(out), c.body);
    }
    // Depends on /empty being the last row; it also shows that the callback was asked before the
    // server made its answer a 404.
    SeenRequest seen = server.Last();
    EXPECT_EQ(seen.path, "/empty");
    // The credentials of the "-u" row reached the callback.
    std::string out;
    ASSERT_EQ(zemtest::RunTool({curl, "-s", "-u", "user:pw", base + "/who"}, &out), 0);
    seen = server.Last();
    EXPECT_EQ(seen.user, "user");
    EXPECT_EQ(seen.password, "pw");

    // A POST with a query gets no reply at all: curl gives up (exit 28).
    int before = server.Requests();
    EXPECT_EQ(zemtest::RunTool({curl, "-s", "-m", "3", "-X", "POST", "-d", "a", base + "/x?y=1"}, &out), 28);
    EXPECT_EQ(out, "");
    // The count is unchanged, so the request never reached the callback.
    EXPECT_EQ(server.Requests(), before);
}

}  // namespace
