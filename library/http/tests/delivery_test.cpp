// The Delivery profile over loopback sockets: reply layout with ranges,
// 206 and file bodies, connection behaviour, credentials, uploads into a
// folder with their safe names, and hostile input.

#include "delivery_server_support.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

using namespace httptest;
using namespace std::chrono_literals;

namespace {

// Each line in `extra` must bring its own "\r\n". The last "\r\n" added here is the blank line
// that ends the head, and without it the server would go on waiting for header lines. No
// Content-Length is added, so a POST built here announces no body.
std::string Request(const std::string& target, const std::string& method = "GET", const std::string& extra = "")
{
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

// Lists the direct entries only. A symbolic link counts under its own name and is not followed, so
// a dangling link shows up too. A set lets the tests compare names without caring about the order
// the folder yields them in.
std::set<std::string> FolderNames(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

// gtest builds a new fixture for each test, so the request count starts at zero and the folder
// starts empty. The tests that expect exact file sets or no callback at all depend on that.
class DeliveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Started());
        ASSERT_FALSE(folder.Dir().empty());
        // Turns uploads on for each test. Tests that need them off, or need another size limit,
        // call this again on the running server before they connect.
        server.Server().SetUploadFolder(folder.Dir().c_str(), true);
    }
    CDeliveryTestServer server;
    zemtest::TempDir folder;
};

TEST_F(DeliveryTest, ReplyHeadersComeInOrderForEveryKindOfReply)
{
    // The header names of a reply that has content, in the order sent. Error replies lack
    // Last-Modified and Content-Type, a 206 adds Content-Range at the end, and a 401 puts
    // WWW-Authenticate first. The callback answers /empty with 200 and no body, and the server
    // makes a 404 of that.
    const std::string full = "Date,Server,Last-Modified,Content-Type,Accept-Ranges,Cache-Control,Content-Length";
    struct Case {
        std::string request;
        bool head;
        const char* statusLine;
        std::string names;
        const char* length;
    } cases[] = {
        {Request("/res.html"), false, "HTTP/1.1 200 OK", full, "100"},
        {Request("/res.html", "HEAD"), true, "HTTP/1.1 200 OK", full, "100"},
        {Request("/res.html", "GET", "Range: bytes=10-19\r\n"), false, "HTTP/1.1 206 Partial Content",
         full + ",Content-Range", "10"},
        {Request("/empty"), false, "HTTP/1.1 404 Not Found", "Date,Server,Accept-Ranges,Cache-Control,Content-Length",
         "0"},
        {Request("/status/401"), false, "HTTP/1.1 401 Test Status",
         "WWW-Authenticate,Date,Server,Accept-Ranges,Cache-Control,Content-Length", "0"},
        {Request("/x", "PUT"), false, "HTTP/1.1 400 Bad Request",
         "Date,Server,Accept-Ranges,Cache-Control,Content-Length", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        // A fresh connection per row, because the server closes after a GET that failed and the
        // next row would find no connection.
        CRawClient client(server.Port());
        ASSERT_TRUE(client.Send(c.request));
        // The reader has to be told about HEAD: that reply announces Content-Length 100, yet no
        // body comes after it.
        std::string reply = client.ReadReply(c.head);
        EXPECT_EQ(reply.substr(0, reply.find("\r\n")), c.statusLine);
        EXPECT_EQ(HeaderNames(reply), c.names);
        EXPECT_EQ(HeaderOf(reply, "Accept-Ranges"), "bytes");
        EXPECT_EQ(HeaderOf(reply, "Cache-Control"), "no-store");
        EXPECT_EQ(HeaderOf(reply, "Content-Length"), c.length);
        if (c.head) {
            EXPECT_EQ(client.ReadFor(300ms), "");  // no body follows a HEAD reply
        }
        if (StatusOf(reply) == 401) {
            EXPECT_EQ(HeaderOf(reply, "WWW-Authenticate"), "Basic realm=\"zem\"");
        }
    }
}

// The callback answers 10 bytes of a 100-byte resource; 206 only when it
// applied the range and told the total.
TEST_F(DeliveryTest, RangesGive206OnlyWhenTheRouteAppliedThem)
{
    // seenStart and seenEnd are what the callback was handed, with -1 for an absent value; first
    // and length cut the expected body out of the resource. "bytes=10-" arrives as 10 and -1 and
    // gives 90 bytes, "bytes=90-200" arrives unclipped as 90 and 200 and gives 10. A suffix range
    // and a line with no space after the colon count as no range, and of several ranges the first
    // is used.
    struct Case {
        const char* path;
        const char* rangeLine;
        int status;
        const char* contentRange;
        int64_t seenStart;
        int64_t seenEnd;
        size_t first;
        size_t length;
    } cases[] = {
        {"/res", "Range: bytes=10-19", 206, "bytes 10-19/100", 10, 19, 10, 10},
        {"/res", "Range: bytes=10-", 206, "bytes 10-99/100", 10, -1, 10, 90},
        {"/res", "range: bytes=0-0", 206, "bytes 0-0/100", 0, 0, 0, 1},
        {"/res", "Range: bytes=-5", 200, "", -1, -1, 0, 100},
        {"/res", "Range:bytes=10-19", 200, "", -1, -1, 0, 100},
        {"/res", "Range: bytes=20-29,40-49", 206, "bytes 20-29/100", 20, 29, 20, 10},
        // The route sends to the last byte; the header says so.
        {"/res", "Range: bytes=90-200", 206, "bytes 90-99/100", 90, 200, 90, 10},
        {"/norange", "Range: bytes=10-19", 200, "", 10, 19, 0, 100},
        {"/res", "X-None: 1", 200, "", -1, -1, 0, 100},
    };
    // One connection serves all rows, since every answer is a 200 or 206 and leaves it open. This
    // also shows that a range does not carry over: the rows without a usable range follow rows
    // with one and still see -1.
    CRawClient client(server.Port());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rangeLine);
        ASSERT_TRUE(client.Send(Request(c.path, "GET", std::string(c.rangeLine) + "\r\n")));
        std::string reply = client.ReadReply();
        EXPECT_EQ(StatusOf(reply), c.status);
        EXPECT_EQ(HeaderOf(reply, "Content-Range"), c.contentRange);
        EXPECT_EQ(BodyOf(reply), DeliveryResource().substr(c.first, c.length));
        // Read only after the reply has come, when the callback has already recorded this request.
        EXPECT_EQ(server.Last().rangeStart, c.seenStart);
        EXPECT_EQ(server.Last().rangeEnd, c.seenEnd);
    }
    // HEAD never hands a range on.
    ASSERT_TRUE(client.Send(Request("/res", "HEAD", "Range: bytes=10-19\r\n")));
    EXPECT_EQ(StatusOf(client.ReadReply(true)), 200);
    // The previous GET on this connection had no range either, so the 200 above is the second half
    // of the proof: the range line of the HEAD was not applied.
    EXPECT_EQ(server.Last().rangeStart, -1);
}

// A file handed over by the callback goes out from its position for the
// body length, whole or as a range, and the connection goes on after it.
TEST_F(DeliveryTest, FileBodiesAreStreamedFromTheirPosition)
{
    // 3145745 bytes: the odd 17 at the end make the size no multiple of a usual buffer size, so
    // the last piece sent is a short one.
    std::string content = TestPattern(3 * 1024 * 1024 + 17);
    std::string path = folder / "served.bin";
    ASSERT_TRUE(zemtest::WriteFileText(path, content));
    server.ServeFile(path);
    CRawClient client(server.Port());
    ASSERT_TRUE(client.Send(Request("/file.bin")));
    std::string reply = client.ReadReply();
    EXPECT_EQ(HeaderOf(reply, "Content-Type"), "application/octet-stream");
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of content.
    EXPECT_TRUE(BodyOf(reply) == content);
    ASSERT_TRUE(client.Send(Request("/file.bin", "GET", "Range: bytes=1000000-1000099\r\n")));
    reply = client.ReadReply();
    EXPECT_EQ(HeaderOf(reply, "Content-Range"), "bytes 1000000-1000099/" + std::to_string(content.size()));
    // Both ends of a range are inclusive: 1000000 to 1000099 is 100 bytes.
    EXPECT_EQ(BodyOf(reply), content.substr(1000000, 100));
    ASSERT_TRUE(client.Send(Request("/file.bin", "HEAD")));
    reply = client.ReadReply(true);
    EXPECT_EQ(HeaderOf(reply, "Content-Length"), std::to_string(content.size()));
    // If the HEAD reply had been followed by file bytes, they would be read here as the start of
    // this reply.
    ASSERT_TRUE(client.Send(Request("/next")));
    EXPECT_EQ(BodyOf(client.ReadReply()), "body of /next");
}

// The extension starts at the first dot, so "/a.min.js" is looked up as "min.js" and falls back to
// text/html, as do ".json" and a path with no dot. ".WRL" shows that case does not matter.
TEST_F(DeliveryTest, ContentTypesByTheTextAfterTheFirstDot)
{
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        {"/a.json", "text/html"},
        {"/a.min.js", "text/html"},
        {"/a.xls", "application/vnd.ms-excel"},
        {"/a.WRL", "x-world/x-vrml"},
        {"/a.bin", "application/octet-stream"},
        {"/noext", "text/html"},
        {"/a.wav", "audio/x-wav"},
    };
    CRawClient client(server.Port());
    for (const Case& c : cases) {
        ASSERT_TRUE(client.Send(Request(c.path)));
        EXPECT_EQ(HeaderOf(client.ReadReply(), "Content-Type"), c.type) << c.path;
    }
}

// One row per request on a fresh connection: the status, and whether the
// server then ends the connection (only after a GET that did not succeed).
TEST_F(DeliveryTest, MethodsStatusesAndWhenTheConnectionEnds)
{
    // The rows pair GET with HEAD for the same path: a 404 or 403 ends the connection after GET
    // but not after HEAD. A PUT gets 400 and the connection stays usable, and a lower-case "get"
    // is served like GET.
    struct Case {
        std::string request;
        bool head;
        int status;
        bool closes;
    } cases[] = {
        {Request("/x.html", "get"), false, 200, false}, {Request("/x.html", "PUT"), false, 400, false},
        {Request("/empty"), false, 404, true},          {Request("/empty", "HEAD"), true, 404, false},
        {Request("/status/403"), false, 403, true},     {Request("/status/403", "HEAD"), true, 403, false},
        {Request("/post", "POST"), false, 200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        CRawClient client(server.Port());
        ASSERT_TRUE(client.Send(c.request));
        EXPECT_EQ(StatusOf(client.ReadReply(c.head)), c.status);
        if (c.closes) {
            EXPECT_TRUE(client.WaitClosed(zemtest::kWaitLimit));
        } else {
            // A second request proves the connection is still in service, which a mere lack of a
            // close within some time would not.
            ASSERT_TRUE(client.Send(Request("/next")));
            EXPECT_EQ(BodyOf(client.ReadReply()), "body of /next");
        }
    }
    // A POST with a query gets no answer; the connection waits for the next.
    CRawClient client(server.Port());
    ASSERT_TRUE(client.Send(Request("/x?y=1", "POST")));
    // The wait is shorter than the 2 s idle limit. An empty result could also mean a closed
    // connection, so the request after it shows that the connection was still open.
    EXPECT_EQ(client.ReadFor(1500ms), "");
    ASSERT_TRUE(client.Send(Request("/after")));
    EXPECT_EQ(BodyOf(client.ReadReply()), "body of /after");
}

TEST_F(DeliveryTest, TheCallbackSeesCredentialsHostAndOrigin)
{
    // Credentials are split at the first colon, so the password may hold more of them. "abcde" is
    // five characters, which is no whole number of Base64 groups. Credentials that can't be used
    // do not refuse the request: the callback still runs and sees empty strings. A foreign Origin
    // is passed on here too, whereas an upload carrying it gets 403.
    struct Case {
        std::string extra;
        const char* user;
        const char* password;
        const char* origin;
    } cases[] = {
        {"Authorization: Basic YTpiOmM=\r\n", "a", "b:c", ""},  // "a:b:c"
        {"Authorization: Basic abcde\r\n", "", "", ""},
        {"Authorization: Basic " + std::string(172, 'Q') + "\r\n", "", "", ""},  // 129 bytes decoded, no ':'
        {"Origin: http://evil.example\r\n", "", "", "http://evil.example"},
    };
    // The rows share a connection on purpose: the empty user and password after the first row show
    // that nothing is left over from the request before.
    CRawClient client(server.Port());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        ASSERT_TRUE(client.Send(Request("/who", "GET", c.extra)));
        ASSERT_EQ(StatusOf(client.ReadReply()), 200);
        // One copy of the record, so the four checks below look at the same request.
        DeliverySeen seen = server.Last();
        EXPECT_EQ(seen.user, c.user);
        EXPECT_EQ(seen.password, c.password);
        EXPECT_EQ(seen.host, "127.0.0.1");
        EXPECT_EQ(seen.origin, c.origin);
    }
}

TEST_F(DeliveryTest, IdleLimitAfterAReplyButNotBeforeTheFirstByte)
{
    // Opened before the other client and left without a byte, so it has been silent for longer
    // than the idle limit by the time it is checked.
    CRawClient silent(server.Port());
    CRawClient client(server.Port());
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.Send(Request("/x")));
    ASSERT_EQ(StatusOf(client.ReadReply()), 200);
    EXPECT_TRUE(client.WaitClosed(zemtest::kWaitLimit));
    // The clock starts before the request is sent, so the span covers the reply as well as the
    // idle time after it and cannot come out shorter than the limit.
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 2000ms);
    // False means still open: more than 2 s of silence have not ended it, because it has had no
    // reply yet.
    EXPECT_FALSE(silent.WaitClosed(100ms));
    ASSERT_TRUE(silent.Send(Request("/late")));
    EXPECT_EQ(StatusOf(silent.ReadReply()), 200);
}

// Uploads on one kept-alive connection, each checked byte for byte: sizes,
// names as sent, taken names numbered, a path reduced to its last element,
// a text field after the file.
TEST_F(DeliveryTest, UploadsAreStoredWholeUnderFreeNames)
{
    // A dangling link: a test for existence that follows links would call "x" free, and opening it
    // for writing could create the target outside the folder. The row "../../x" is reduced to "x"
    // and must therefore become "x (1).".
    ASSERT_EQ(symlink("/nonexistent/target", (folder / "x").c_str()), 0);
    ASSERT_TRUE(zemtest::WriteFileText(folder / "y.txt", "kept"));
    // Writing through this link would overwrite y.txt. The row "link.txt" must get a new name, and
    // y.txt must still hold "kept" at the end.
    ASSERT_EQ(symlink((folder / "y.txt").c_str(), (folder / "link.txt").c_str()), 0);
    // The order of the rows matters, since a repeated name is only taken once its first row is
    // stored. The number goes before the extension, and a name without one ends in a dot: "noext"
    // becomes "noext (1).". The contents "\r" and "\r\n--zemB0un\r\n-" begin like the delimiter
    // but are not it, so they must reach the file unchanged.
    struct Case {
        std::string name;
        std::string content;
        bool textField;
        const char* stored;
    } cases[] = {
        {"a.txt", "first", false, "a.txt"},
        {"a.txt", "second", false, "a (1).txt"},
        {"noext", "n1", false, "noext"},
        {"noext", "n2", false, "noext (1)."},
        {"empty.bin", "", false, "empty.bin"},
        {"one.bin", "\r", false, "one.bin"},
        {"mega.bin", TestPattern(1024 * 1024), false, "mega.bin"},
        {"form.bin", "\r\n--zemB0un\r\n-", true, "form.bin"},
        {"../../x", "escaped", false, "x (1)."},
        {"C:\\Users\\me\\win.txt", "w", false, "win.txt"},
        {"link.txt", "through", false, "link (1).txt"},
    };
    CRawClient client(server.Port());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body = MultipartBody(c.name, c.content, c.textField);
        ASSERT_TRUE(client.Send(UploadHead("/upload", body.size()) + body));
        std::string reply = client.ReadReply();
        EXPECT_EQ(BodyOf(reply), "stored /upload");
        EXPECT_TRUE(zemtest::ReadFileText(folder / c.stored) == c.content);
        EXPECT_EQ(server.Last().method, 2u);
        EXPECT_EQ(server.Last().query, "");
    }
    EXPECT_EQ(zemtest::ReadFileText(folder / "y.txt"), "kept");
    std::error_code error;
    // The upload must leave the link itself in place, neither replaced nor followed.
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "x", error));
    // 11 rows, each with a file of its own, plus x, y.txt and link.txt make 14 entries. A
    // temporary file left behind would raise the count.
    EXPECT_EQ(FolderNames(folder.Dir()).size(), std::size(cases) + 3u);
}

// Uploads that must leave nothing behind. Each row on a fresh connection:
// what comes back (0: the connection ends without a reply).
TEST_F(DeliveryTest, RefusedAndBrokenUploadsLeaveNoFile)
{
    std::string body = MultipartBody("a.txt", "data");
    // A complete, well-formed part that has a field name but no filename.
    std::string noName = "--zemB0und\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\ndata\r\n--zemB0und--\r\n";
    // The dot ends the hexadecimal escape. A hex digit right after \x01 would be read as part of
    // the same character.
    std::string control = MultipartBody("a\x01.txt", "data");
    // The announced length matches these bytes, so the body arrives complete and only its closing
    // delimiter is absent.
    std::string noEnd = "--zemB0und\r\nContent-Disposition: form-data; filename=\"cut.txt\"\r\n\r\nno delimiter at all";
    std::string hugeHeader = "--zemB0und\r\nX-Fill: " + std::string(1024 * 1024, 'h') + "\r\n\r\n";
    std::string form = "multipart/form-data; boundary=zemB0und";
    // Refusals decided from the request head get a 403 or 400; a body that can't be used, or
    // uploads being off, ends the connection with no reply, shown as status 0. The 12 bytes of
    // "shorter than its boundary" are the opening delimiter line alone, and 99999999999999999999
    // does not fit in 64 bits.
    struct Case {
        const char* what;
        std::string request;
        bool enabled;
        int status;
    } cases[] = {
        {"uploads off", UploadHead("/upload", body.size()) + body, false, 0},
        {"foreign origin", UploadHead("/upload", body.size(), "Origin: http://evil.example\r\n") + body, true, 403},
        {"foreign host",
         "POST /upload HTTP/1.1\r\nHost: evil.example\r\nContent-Type: " + form +
             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
         true, 403},
        {"no file name", UploadHead("/upload", noName.size()) + noName, true, 0},
        {"control character", UploadHead("/upload", control.size()) + control, true, 0},
        {"no delimiter", UploadHead("/upload", noEnd.size()) + noEnd, true, 0},
        {"1 MB part header", UploadHead("/upload", hugeHeader.size()) + hugeHeader, true, 0},
        {"not a form", "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\n\r\ndata", true, 0},
        {"shorter than its boundary", UploadHead("/upload", 12) + "--zemB0und\r\n", true, 0},
        {"negative length", "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: -5\r\n\r\n", true, 400},
        {"unreadable length",
         "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 99999999999999999999\r\n\r\n", true, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.Server().SetUploadFolder(folder.Dir().c_str(), c.enabled);
        CRawClient client(server.Port());
        // The result is ignored because the server may close while the bytes are still being sent.
        client.Send(c.request);
        std::string reply = client.ReadFor(zemtest::kWaitLimit);  // until the server closes
        EXPECT_EQ(StatusOf(reply), c.status) << reply.substr(0, 100);
        EXPECT_TRUE(FolderNames(folder.Dir()).empty());
    }
    // The callback ran for none of the rows, so the 403 and 400 replies come from the server
    // itself.
    EXPECT_EQ(server.Requests(), 0);
}

// A body longer than the upload limit is refused (413) before a byte of it
// is stored, also when only its length has come; one at the limit is taken.
TEST_F(DeliveryTest, UploadsPastTheSizeLimitAreRefusedUnread)
{
    // The limit counts the whole multipart body, with delimiters and part header, not just the
    // four bytes of file content.
    const std::string body = MultipartBody("a.txt", "data");
    const auto size = static_cast<int64_t>(body.size());
    // files is the running total in the folder, not the number per row: the second row stores
    // a.txt, and the third, refused, still finds that one file.
    struct Case {
        int64_t limit;  // 0: the default
        int64_t announced;
        bool refused;
        size_t files;
    } cases[] = {
        {size - 1, size, true, 0},
        {size, size, false, 1},
        {0, CHttpServer::kDefaultUploadLimitBytes + 1, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.announced);
        server.Server().SetUploadFolder(folder.Dir().c_str(), true, c.limit);
        CRawClient client(server.Port());
        const std::string head = UploadHead("/upload", static_cast<size_t>(c.announced));
        // The default limit plus one byte is only announced. Sending the head alone shows that the
        // refusal does not wait for the body.
        client.Send(c.announced == size ? head + body : head);
        const std::string reply = client.ReadReply(false, zemtest::kWaitLimit);
        // Compares two truths: a refused row needs 413, an accepted one any other status. The file
        // count below then shows whether it was stored.
        EXPECT_EQ(StatusOf(reply) == 413, c.refused) << reply.substr(0, 100);
        if (c.refused) {
            EXPECT_TRUE(client.WaitClosed(zemtest::kWaitLimit));
        }
        EXPECT_EQ(FolderNames(folder.Dir()).size(), c.files);
    }
}

// A file-size limit makes the write fail halfway: the partial file goes.
TEST_F(DeliveryTest, AWriteFailureRemovesThePartialFile)
{
    // The limit holds for the whole process, and the server runs in the test's own process, so its
    // writes fail as well.
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // By default SIGXFSZ kills the process. When it is ignored, a write past the limit fails with
    // an error that the server can handle.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = before;
    // Only the soft limit is lowered, to 64 KB against 256 KB of content. The hard limit stays, so
    // the old value can be set again without privileges.
    limit.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::string body = MultipartBody("big.bin", TestPattern(256 * 1024));
    CRawClient client(server.Port());
    client.Send(UploadHead("/upload", body.size()) + body);
    std::string reply = client.ReadFor(zemtest::kWaitLimit);
    // Put back before the checks, so that later tests and any output written to files are not held
    // to 64 KB.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(reply, "");
    EXPECT_TRUE(FolderNames(folder.Dir()).empty());
}

TEST_F(DeliveryTest, UploadsWithCurl)
{
    std::string curl = zemtest::FindTool("curl");
    if (curl.empty()) GTEST_SKIP() << "curl is not installed";
    zemtest::TempDir source;
    std::string content = TestPattern(200000);
    ASSERT_TRUE(zemtest::WriteFileText(source / "a.txt", content));
    ASSERT_TRUE(zemtest::WriteFileText(source / "noext", "n"));
    std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/upload";
    // Each name is sent twice, so the second of each pair meets a taken name. The extra form field
    // follows the file and must not end up in it.
    for (const char* name : {"a.txt", "a.txt", "noext", "noext"}) {
        std::string out;
        ASSERT_EQ(zemtest::RunTool({curl, "-s", "-F", "file=@" + source.Path(name), "-F", "note=hello", url}, &out), 0);
        EXPECT_EQ(out, "stored /upload");
    }
    EXPECT_EQ(FolderNames(folder.Dir()), (std::set<std::string>{"a.txt", "a (1).txt", "noext", "noext (1)."}));
    EXPECT_TRUE(zemtest::ReadFileText(folder / "a (1).txt") == content);

    // Switched off on the running server: the next upload must be dropped and the four files stay
    // as they are.
    server.Server().SetUploadFolder(folder.Dir().c_str(), false);
    // Closed without a reply: while curl still sends (55) or waits (52, 56).
    int code = zemtest::RunTool({curl, "-s", "-F", "file=@" + source.Path("noext"), url});
    EXPECT_TRUE(code == 52 || code == 55 || code == 56) << code;
    EXPECT_EQ(FolderNames(folder.Dir()).size(), 4u);

    // A POST with a query is never answered.
    EXPECT_EQ(zemtest::RunTool({curl, "-s", "-m", "3", "-X", "POST", url + "?y=1"}), 28);
}

// Hostile clients hold their connections while another is served.
TEST_F(DeliveryTest, HostileInputEndsOnlyItsOwnConnection)
{
    // 300 header lines in a head that is complete, so the 400 is for their number and not for a
    // missing end.
    std::string manyLines = "GET /x HTTP/1.1\r\n";
    for (int i = 0; i < 300; ++i) manyLines += "X-Line: " + std::to_string(i) + "\r\n";
    std::string longLine = "GET /x HTTP/1.1\r\nX-Long: " + std::string(20000, 'l') + "\r\n\r\n";
    // Holding the clients here keeps their connections open. The last two stop inside a part
    // header after announcing 10 GB and 1 GB, so the server is left waiting for more.
    std::vector<std::unique_ptr<CRawClient>> hostile;
    for (const std::string& bytes : {manyLines + "\r\n", longLine,
                                     UploadHead("/upload", 10LL * 1024 * 1024 * 1024) +
                                         "--zemB0und\r\nContent-Disposition: form-data; filename=\"t\"",
                                     UploadHead("/upload", 1 << 30) + "--zemB0und\r\nX: " + std::string(100000, 'h')}) {
        hostile.push_back(std::make_unique<CRawClient>(server.Port()));
        hostile.back()->Send(bytes);
    }
    CRawClient other(server.Port());
    ASSERT_TRUE(other.Send(Request("/served")));
    EXPECT_EQ(BodyOf(other.ReadReply()), "body of /served");
    EXPECT_EQ(StatusOf(hostile[0]->ReadFor(zemtest::kWaitLimit)), 400);
    // The long line ends the head where it is cut; what is left of it is no
    // request, so the connection ends.
    EXPECT_TRUE(hostile[1]->WaitClosed(zemtest::kWaitLimit));
    hostile.clear();  // the uploads end with their clients: nothing is left
    // At most one, not exactly one: `other` has had its reply and may or may not have reached the
    // idle limit by now. The wait has to come before the folder check, as an upload still ending
    // could have its file there.
    EXPECT_TRUE(zemtest::WaitUntil([&] { return server.Server().GetConnectionCount() <= 1; }, zemtest::kWaitLimit,
                                   "the hostile connections ended"));
    EXPECT_TRUE(FolderNames(folder.Dir()).empty());
}

TEST(DeliveryLimits, AtMost256ConnectionsFromOneAddress)
{
    // 400 slots are more than the 300 connections tried, so a stop at 256 can only come from the
    // limit per address.
    CDeliveryTestServer server(400);
    ASSERT_TRUE(server.Started());
    std::vector<std::unique_ptr<CRawClient>> clients;
    int closed = 0;
    for (int i = 0; i < 300; ++i) {
        clients.push_back(std::make_unique<CRawClient>(server.Port()));
        ASSERT_TRUE(clients.back()->Ok());
        // One at a time: a burst would overflow the listen backlog of 20,
        // and the kernel would hold back the next ones for a second.
        CRawClient& client = *clients.back();
        // Up to the 256th connection only a higher count ends the wait. From there on a close by
        // the server does too, and the 1 ms it waits for one paces the polling.
        ASSERT_TRUE(zemtest::WaitUntil([&] { return server.Opened() == i + 1 || (i >= 256 && client.WaitClosed(1ms)); },
                                       zemtest::kWaitLimit, "the connection taken or closed"));
        closed += i >= 256 ? 1 : 0;
    }
    EXPECT_EQ(server.Opened(), 256);
    EXPECT_EQ(closed, 44);
    EXPECT_EQ(server.Server().GetConnectionCount(), 256u);
    // Connects from a second loopback address while the first still holds its 256, which shows
    // that the count is kept per address.
    CRawClient other(server.Port(), "127.0.0.2");
    ASSERT_TRUE(other.Ok());
    ASSERT_TRUE(other.Send(Request("/other")));
    EXPECT_EQ(BodyOf(other.ReadReply()), "body of /other");
}

TEST(DeliveryLimits, StopEndsAHundredConnectionsAndClosesTheirSockets)
{
    // Taken before the server exists, so its listening socket has to be gone as well for the count
    // to match at the end.
    int before = OpenDescriptors();
    auto server = std::make_unique<CDeliveryTestServer>(65536);
    ASSERT_TRUE(server->Started());
    std::vector<std::unique_ptr<CRawClient>> clients;
    for (int i = 0; i < 100; ++i) {
        clients.push_back(std::make_unique<CRawClient>(server->Port()));
        // Waits until the server has taken each one, so that Stop meets 100 live connections and
        // not some still in the listen queue.
        ASSERT_TRUE(zemtest::WaitUntil([&] { return server->Opened() == i + 1; }, zemtest::kWaitLimit, "taken"));
    }
    auto start = std::chrono::steady_clock::now();
    server->Server().Stop();
    // Silent connections would otherwise last until the request limit of about ten seconds, so
    // ending within 2 s shows that Stop itself ended them.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(server->Server().GetConnectionCount(), 0u);
    for (auto& client : clients) EXPECT_TRUE(client->WaitClosed(zemtest::kWaitLimit));
    // Client sockets belong to this process too. Both they and the server must go before the
    // descriptor count can return to its starting value.
    clients.clear();
    server.reset();
    EXPECT_TRUE(zemtest::WaitUntil([&] { return OpenDescriptors() == before; }, zemtest::kWaitLimit,
                                   "every socket closed"));
}

}  // namespace
