// Request reading from memory, the header readings, Base64, dates and the
// content-type table.

#include "CHttpServer.h"
#include "FormatUtil.h"
#include "HttpContentTypes.h"
#include "HttpRequestReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

// A reader over bytes handed out `chunk` at a time, as a socket might.
struct MemoryInput {
    std::string bytes;
    size_t pos = 0;
    // The most one call hands out; 1 spreads every line break and body over separate reads.
    size_t chunk;
    explicit MemoryInput(std::string b, size_t c = 4096) : bytes(std::move(b)), chunk(c) {}
    // The returned function keeps a pointer to this object and moves pos, so the object must
    // outlive the reader and stay where it is. At the end of the bytes it returns 0, as recv does
    // for a closed connection.
    CHttpRequestReader::Fill Fill()
    {
        return [this](uint8_t* buffer, int size) -> long {
            size_t n = std::min({bytes.size() - pos, static_cast<size_t>(size), chunk});
            std::memcpy(buffer, bytes.data() + pos, n);
            pos += n;
            return static_cast<long>(n);
        };
    }
};

// Each row gives the result, the lines kept and the body. Lines read before a failure stay in
// Lines(), without the line that failed. A header line that is cut off or too long is dropped and
// the request still counts, while a request line that is too long gives None.
TEST(HttpRequestReader, LinesBodiesAndBounds)
{
    // Exactly the longest line accepted: the rows replace its first five characters with "GET /"
    // to keep that length, or add a "b" to go one over.
    std::string longLine(CHttpServer::kMaxLineChars, 'a');
    // Lines each within the line bound that add up to more than a head may
    // hold; the same head one line shorter fits.
    const std::string fill = "X: " + std::string(16000, 'f');
    const std::string twoFills = "GET / HTTP/1.1\r\n" + fill + "\r\n" + fill + "\r\n";
    // These two checks tie the head rows to the bound: 32026 + 2 = 32028 must be under
    // kMaxHeadBytes and 32026 + 16003 + 2 = 48031 over it. If the bound moves out of that range,
    // the fill length has to change.
    ASSERT_LT(twoFills.size() + 2, static_cast<size_t>(CHttpServer::kMaxHeadBytes));
    ASSERT_GT(twoFills.size() + fill.size() + 2, static_cast<size_t>(CHttpServer::kMaxHeadBytes));
    struct Case {
        const char* what;
        std::string input;
        HttpReadResult result;
        size_t lines;
        std::string lastLine;
        std::string body;
    } cases[] = {
        {"simple", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", HttpReadResult::Request, 2, "Host: h", ""},
        {"lone LF is data", "GET /a\nb HTTP/1.1\r\n\r\n", HttpReadResult::Request, 1, "GET /a\nb HTTP/1.1", ""},
        {"lone CR", "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", HttpReadResult::BadLine, 1, "GET / HTTP/1.1", ""},
        {"body", "POST / HTTP/1.1\r\ncontent-LENGTH:   3\r\n\r\nabcdef", HttpReadResult::Request, 2,
         "content-LENGTH:   3", "abc"},
        {"first Content-Length wins", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxy",
         HttpReadResult::Request, 3, "Content-Length: 2", "x"},
        {"name must match whole", "POST / HTTP/1.1\r\nX-Content-Length: 4\r\n\r\n", HttpReadResult::Request, 2,
         "X-Content-Length: 4", ""},
        {"negative length", "POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n", HttpReadResult::Request, 2,
         "Content-Length: -5", ""},
        {"length too large", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
         HttpReadResult::BodyTooLarge, 2, "Content-Length: 99999999999999999999999", ""},
        {"body cut", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", HttpReadResult::BodyCut, 2,
         "Content-Length: 10", ""},
        {"headers cut", "GET / HTTP/1.1\r\nHost: h", HttpReadResult::Request, 1, "GET / HTTP/1.1", ""},
        {"nothing", "", HttpReadResult::None, 0, "", ""},
        {"longest line", "GET /" + longLine.substr(5) + "\r\n\r\n", HttpReadResult::Request, 1,
         "GET /" + longLine.substr(5), ""},
        {"line too long", "GET / HTTP/1.1\r\n" + longLine + "b\r\n\r\n", HttpReadResult::Request, 1, "GET / HTTP/1.1",
         ""},
        {"request line too long", longLine + "b\r\n\r\n", HttpReadResult::None, 0, "", ""},
        {"head at its bound", twoFills + "\r\n", HttpReadResult::Request, 3, fill, ""},
        {"head too large", twoFills + fill + "\r\n\r\n", HttpReadResult::HeadTooLarge, 3, fill, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Whole and one byte at a time read alike.
        for (size_t chunk : {size_t(4096), size_t(1)}) {
            MemoryInput input(c.input, chunk);
            CHttpRequestReader reader(input.Fill());
            EXPECT_EQ(reader.Read(), c.result);
            // ASSERT, because back() below would be undefined on an unexpectedly empty list.
            ASSERT_EQ(reader.Lines().size(), c.lines);
            if (c.lines > 0) {
                EXPECT_EQ(reader.Lines().back(), c.lastLine);
            }
            if (c.result == HttpReadResult::Request) {
                EXPECT_EQ(std::string(reader.Body() != nullptr ? reader.Body() : ""), c.body);
                EXPECT_EQ(reader.BodyLength(), static_cast<int32_t>(c.body.size()));
            }
        }
    }
}

TEST(HttpRequestReader, RequestsFollowEachOtherAndLinesAreCounted)
{
    std::string input = "GET /1 HTTP/1.1\r\n\r\nPOST /2 HTTP/1.1\r\nContent-Length: 2\r\n\r\nxyGET /3 HTTP/1.1\r\n\r\n";
    std::string tooMany = "GET /4 HTTP/1.1\r\n";
    // Starts at 1 because the request line counts: with kMaxLines - 1 headers the head is exactly
    // at the bound, and the added "A: c" goes one over.
    for (int i = 1; i < CHttpServer::kMaxLines; ++i) tooMany += "A: b\r\n";
    input += tooMany + "\r\n" + tooMany + "A: c\r\n\r\n";
    // The first request is 19 bytes, so a third fill of 7 can hold its last five bytes and the
    // first two of the next: the reader has to keep what it read ahead.
    MemoryInput memory(input, 7);
    std::atomic<uint32_t> firstByte{0};
    CHttpRequestReader reader(memory.Fill(), &firstByte);
    const char* want[] = {"GET /1 HTTP/1.1", "POST /2 HTTP/1.1", "GET /3 HTTP/1.1", "GET /4 HTTP/1.1"};
    for (const char* line : want) {
        // Cleared before each read, so a nonzero value shows that this request set it and not the
        // one before.
        firstByte = 0;
        ASSERT_EQ(reader.Read(), HttpReadResult::Request);
        EXPECT_EQ(reader.Lines()[0], line);
        EXPECT_NE(firstByte.load(), 0u);
    }
    EXPECT_EQ(reader.Lines().size(), static_cast<size_t>(CHttpServer::kMaxLines));
    // The refused head ends at its extra line, with the closing empty line still to come; the next
    // Read meets that line alone and finds no request.
    EXPECT_EQ(reader.Read(), HttpReadResult::TooManyLines);
    EXPECT_EQ(reader.Read(), HttpReadResult::None);  // the empty line left over
    // At the end of the input no request has begun.
    firstByte = 0;
    EXPECT_EQ(reader.Read(), HttpReadResult::None);
    EXPECT_EQ(firstByte.load(), 0u);
}

// The method keeps its case, words are split at tabs or spaces, header names match in either case
// and the first Host wins. Credentials split at the first colon, so the password keeps later ones
// ("pw:pw2"); a scheme other than Basic or malformed Base64 gives none.
TEST(HttpRequestHead, WordsCredentialsAndHeaders)
{
    std::string longUser(128, 'u');
    // "u" x 128 + ":p" in Base64 is built below; the rest are fixed texts.
    struct Case {
        std::vector<std::string> lines;
        const char* method;
        const char* path;
        const char* user;
        const char* password;
        const char* host;
        const char* origin;
        int64_t since;
    } cases[] = {
        {{"get\t/x?y  HTTP/1.1"}, "get", "/x?y", "", "", "", "", 0},
        {{"GET / HTTP/1.1", "Authorization: Basic dXNlcjpwdzpwdzI="}, "GET", "/", "user", "pw:pw2", "", "", 0},
        {{"GET / HTTP/1.1", "Authorization: Basic Og=="}, "GET", "/", "", "", "", "", 0},
        {{"GET / HTTP/1.1", "Authorization: Basic dXNlcjpwd!=="}, "GET", "/", "", "", "", "", 0},
        {{"GET / HTTP/1.1", "Authorization: Digest dXNlcjpwdw=="}, "GET", "/", "", "", "", "", 0},
        {{"GET / HTTP/1.1", "HOST:\tMyHost:8080 ", "Host: second", "origin: http://MyHost:8080"},
         "GET",
         "/",
         "",
         "",
         "MyHost:8080",
         "http://MyHost:8080",
         0},
        {{"GET / HTTP/1.1", "If-Modified-Since: Thu, 01 Jan 1970 00:01:00 GMT"}, "GET", "/", "", "", "", "", 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.back());
        HttpRequestHead head;
        ParseHttpRequestHead(c.lines, &head);
        EXPECT_EQ(head.method, c.method);
        EXPECT_EQ(head.pathWord, c.path);
        EXPECT_EQ(head.user, c.user);
        EXPECT_EQ(head.password, c.password);
        EXPECT_EQ(head.host, c.host);
        EXPECT_EQ(head.origin, c.origin);
        EXPECT_EQ(head.ifModifiedSince, c.since);
    }
    // Credentials longer than 127 bytes are taken as none.
    for (size_t userBytes : {size_t(127), size_t(128)}) {
        // The texts are 129 and 130 bytes long and the first is accepted, so the 127 applies to
        // the user name and not to the joined text.
        std::string text = std::string(userBytes, 'u') + ":p";
        static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string encoded;
        for (size_t i = 0; i < text.size(); i += 3) {
            // Three bytes become 24 bits and then four 6-bit digits: "uuu" is 0x757575, digits 29,
            // 23, 21 and 53, so "dXV1".
            uint32_t bits = static_cast<uint8_t>(text[i]) << 16;
            if (i + 1 < text.size()) bits |= static_cast<uint8_t>(text[i + 1]) << 8;
            if (i + 2 < text.size()) bits |= static_cast<uint8_t>(text[i + 2]);
            encoded += kAlphabet[(bits >> 18) & 63];
            encoded += kAlphabet[(bits >> 12) & 63];
            encoded += i + 1 < text.size() ? kAlphabet[(bits >> 6) & 63] : '=';
            encoded += i + 2 < text.size() ? kAlphabet[bits & 63] : '=';
        }
        HttpRequestHead head;
        ParseHttpRequestHead({"GET / HTTP/1.1", "Authorization: Basic " + encoded}, &head);
        EXPECT_EQ(head.user, userBytes == 127 ? std::string(127, 'u') : "");
        EXPECT_EQ(head.password, userBytes == 127 ? "p" : "");
    }
}

// Decoding is strict: the length must be a multiple of four, "=" may stand only at the end, and a
// "-" or a trailing line break refuses the whole text. Empty text decodes to zero bytes.
TEST(HttpBase64, DecodesRfc4648AndRefusesTheRest)
{
    struct Case {
        const char* text;
        bool ok;
        std::string bytes;
    } cases[] = {
        {"", true, ""},
        {"Zg==", true, "f"},
        {"Zm8=", true, "fo"},
        {"Zm9v", true, "foo"},
        {"Zm9vYmFy", true, "foobar"},
        {"+/+/", true, "\xfb\xff\xbf"},
        {"AAEC", true, std::string("\0\1\2", 3)},
        {"abc", false, ""},
        {"Zm9=Zm9v", false, ""},
        {"Zg=a", false, ""},
        {"====", false, ""},
        {"Zm-v", false, ""},
        {"Zm9v\n", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::unique_ptr<char[]> out;
        int length = -1;
        ASSERT_EQ(CHttpServer::DecodeBase64(c.text, out, &length), c.ok);
        if (!c.ok) continue;
        // Built with the length, since "AAEC" decodes to a leading zero byte that would end a C
        // string at once.
        EXPECT_EQ(std::string(out.get(), static_cast<size_t>(length)), c.bytes);
        // A NUL follows the decoded bytes without being counted in length.
        EXPECT_EQ(out[length], '\0');
    }
}

// One row drives both directions: formatting and the framework's parser.
TEST(HttpDate, FormatsRfc7231InUtcAndParsesBack)
{
    // Tokyo is nine hours ahead of UTC, so a formatter using local time would give 09:00:00 for
    // the first row.
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    struct Case {
        // 951782400 is 11016 days: 10957 to the start of 2000, then 31 + 28, which lands on 29
        // February of a century year that is a leap year.
        int64_t seconds;
        const char* text;
    } cases[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
        {1798761599, "Thu, 31 Dec 2026 23:59:59 GMT"},
    };
    for (const Case& c : cases) {
        char text[32];
        FormatHttpDate(c.seconds, text);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(static_cast<int64_t>(ParseHttpDate(text)), c.seconds);
    }
    // TZ belongs to the whole process, and tzset must run again for the change to take hold.
    unsetenv("TZ");
    tzset();
}

// The lookup uses all that follows the first dot: "/a.b.css" looks for "b.css", finds nothing and
// falls back to text/html. Case can matter, so .MP3 falls back too, while .WRL is matched.
TEST(HttpContentType, FirstExactMatchOfTheTextAfterTheFirstDot)
{
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html"},
        {"/rc", "text/html"},
        {"/x.json", "text/html"},
        {"/control.css", "text/css"},
        {"/webimg.png", "image/png"},
        {"/favicon.ico", "image/x-icon"},
        {"/silent.m4a", "audio/mp4"},
        {"/wavdata.wav", "audio/x-wav"},
        {"/a.js", "application/x-javascript"},
        {"/p.jpg", "image/jpeg"},
        {"/p.gif", "image/gif"},
        {"/a.mp3", "audio/mpeg"},
        {"/x.MP3", "text/html"},
        {"/x.wrl", "x-world/x-vrml"},
        {"/x.WRL", "x-world/x-vrml"},
        {"/x.vrt", "x-world/x-vrt"},
        {"/a.b.css", "text/html"},
        {"/a.css.b", "text/html"},
        {"/x.", "text/html"},
        {"/x.asd", "application/astound"},
    };
    for (const Case& c : cases) EXPECT_STREQ(CHttpServer::GetContentType(c.path), c.type) << c.path;
    EXPECT_GT(CountHttpContentTypePairs(), 100u);
    EXPECT_LE(CountHttpContentTypePairs(), 1024u);
}

// The whole table: every row's extensions, an extension of two rows taking
// the earlier one.
TEST(HttpContentType, TheFullTableWithEarlierRowsWinning)
{
    // Adding or removing a pair changes this number, so it has to be updated with the table.
    EXPECT_EQ(CountHttpContentTypePairs(), 381u);
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        {"/a.xls", "application/vnd.ms-excel"},
        {"/a.xlc", "application/vnd.ms-excel"},
        {"/a.xlm", "application/vnd.ms-excel"},
        {"/a.xlw", "application/vnd.ms-excel"},
        {"/a.xll", "application/x-excel"},
        {"/a.mp3", "audio/mpeg"},
        {"/a.mp2", "audio/x-mpeg"},
        {"/a.3g2", "audio/3gpp2"},
        {"/a.3gp", "video/3gpp"},
        {"/a.sit", "application/x-stuffit"},
        {"/a.xsl", "text/xml"},
        {"/a.dot", "application/x-dot"},
        {"/a.AVB", "application/octet-stream"},
        {"/a.ttf", "application/octet-stream"},
        {"/a.mp4", "video/mp4"},
        {"/a.webm", "video/webm"},
        {"/a.m4a", "audio/mp4"},
        {"/a.ogg", "audio/ogg"},
        {"/a.WRZ", "x-world/x-vrml"},
        {"/a.svg", "image/svg-xml"},
        {"/a.lmlpack", "x-lml/x-lmlpack"},
        {"/a.vts", "workbook/formulaone"},
        {"/a.z", "x-compress"},
        {"/a.uue", "x-uuencode"},
        {"/a.zem", "text/html"},
        {"/a.zip", "application/zip"},
        {"/a.nar", "application/zip"},
        {"/a.json", "text/html"},
    };
    for (const Case& c : cases) EXPECT_STREQ(CHttpServer::GetContentType(c.path), c.type) << c.path;
}

}  // namespace
