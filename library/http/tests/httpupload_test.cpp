// The upload store fed from memory: what the head of a POST says of its
// body, the first part stored exactly however the bytes are cut into
// pieces, and the names it takes.

#include "CHttpServer.h"
#include "HttpUpload.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <set>

namespace {

// Each row hands the parser a request line and its header lines, with the line ends already
// removed. The first Content-Length decides, so 12 wins over a later 99. A value that is negative,
// empty, followed by letters or one above INT64_MAX marks the length invalid and leaves it 0. The
// first Content-Type decides too: after text/plain, a later multipart line gives no boundary.
TEST(HttpBodyHead, LengthAndBoundary)
{
    struct Case {
        std::vector<std::string> lines;
        bool valid;
        int64_t length;
        // An empty string stands for no form-data boundary. Quotes around a boundary are kept as
        // part of it.
        const char* boundary;
    } cases[] = {
        {{"POST / HTTP/1.1"}, true, 0, ""},
        {{"POST / HTTP/1.1", "Content-Length: 12", "Content-Length: 99"}, true, 12, ""},
        {{"POST / HTTP/1.1", "content-length:  10737418240 "}, true, 10737418240LL, ""},
        {{"POST / HTTP/1.1", "Content-Length: 9223372036854775807"}, true, INT64_MAX, ""},
        {{"POST / HTTP/1.1", "Content-Length: 9223372036854775808"}, false, 0, ""},
        {{"POST / HTTP/1.1", "Content-Length: -5"}, false, 0, ""},
        {{"POST / HTTP/1.1", "Content-Length: 12ab"}, false, 0, ""},
        {{"POST / HTTP/1.1", "Content-Length: "}, false, 0, ""},
        {{"POST / HTTP/1.1", "Content-Type: Multipart/Form-Data; boundary=----abc"}, true, 0, "----abc"},
        {{"POST / HTTP/1.1", "Content-Type: multipart/form-data;boundary=\"q\""}, true, 0, "\"q\""},
        {{"POST / HTTP/1.1", "Content-Type: text/plain; boundary=x", "Content-Type: multipart/form-data; boundary=y"},
         true,
         0,
         ""},
    };
    for (const Case& c : cases) {
        // A fresh head for each row, so that a length or boundary from the row before cannot make
        // this one pass.
        HttpBodyHead head;
        ReadHttpBodyHead(c.lines, &head);
        SCOPED_TRACE(c.lines.back());
        EXPECT_EQ(head.lengthValid, c.valid);
        EXPECT_EQ(head.length, c.length);
        EXPECT_EQ(head.boundary, c.boundary);
    }
}

// Wraps the content as the first part of a form with boundary "bnd" and adds a second, empty part.
// The CRLF before a delimiter belongs to the delimiter: for content "x" the stored file must hold
// one byte, and nothing of the second part may reach it.
std::string Body(const std::string& header, const std::string& content)
{
    return "--bnd\r\n" + header + "\r\n\r\n" + content +
           "\r\n--bnd\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\n" + "\r\n--bnd\r\n--bnd--\r\n";
}

// Every piece size from 1 byte up: a delimiter cut anywhere is still found,
// and near-delimiters in the data are data.
TEST(HttpUploadStore, TheFirstPartIsStoredExactlyHoweverTheBytesArrive)
{
    zemtest::TempDir folder;
    // One descriptor serves every store in the loop, and the test closes it at the end.
    int dirFd = open(folder.Dir().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dirFd, 0);
    // The full delimiter is "\r\n--bnd". These contents stop one byte short of it, start it
    // several times in a row, or end in a CR right before the real one, so a failed match must
    // give back its bytes and start again at the right place.
    const std::string contents[] = {
        "", "x", "\r\n--bn", "\r\n--bn\r\n--bnX", "a\r\n-\r\n--b\r\n--bnX\r", std::string(5000, '\r')};
    int file = 0;
    for (const std::string& content : contents) {
        // The sizes are 1 to 16 one by one, then 32, 48 and 64.
        for (size_t piece = 1; piece <= 64; piece += piece < 16 ? 1 : 16) {
            // A new name for each upload: a repeated one would be stored under a number, and
            // Name() would differ from what was sent.
            std::string name = "f" + std::to_string(file++);
            std::string body = Body("Content-Disposition: form-data; name=\"f\"; filename=\"" + name + "\"", content);
            {
                // The store is gone before the file is read back, so this also shows that its
                // destructor keeps a finished upload.
                CHttpUploadStore store(dirFd, folder.Dir().size(), "bnd");
                for (size_t at = 0; at < body.size(); at += piece) {
                    ASSERT_TRUE(store.Feed(reinterpret_cast<const uint8_t*>(body.data()) + at,
                                           std::min(piece, body.size() - at)));
                }
                ASSERT_TRUE(store.Finish());
                EXPECT_EQ(store.Name(), name);
            }
            // Compared inside EXPECT_TRUE, a mismatch prints the name and the piece size and not
            // 5000 bytes of content.
            EXPECT_TRUE(zemtest::ReadFileText(folder / name) == content) << name << " piece " << piece;
        }
    }
    close(dirFd);
}

// Names: the last path element, free names numbered, and what is refused.
TEST(HttpUploadStore, NamesAndRefusals)
{
    zemtest::TempDir folder;
    int dirFd = open(folder.Dir().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dirFd, 0);
    ASSERT_TRUE(zemtest::WriteFileText(folder / "taken.txt", "old"));
    // Together with full.x below, this takes the plain name and the numbers 1 to 998. The row for
    // full.x then expects a refusal, not a number 999.
    for (int n = 1; n < 999; ++n)
        ASSERT_TRUE(zemtest::WriteFileText(folder / ("full (" + std::to_string(n) + ").x"), ""));
    ASSERT_TRUE(zemtest::WriteFileText(folder / "full.x", ""));
    // A directory takes a name just as a file does. With no extension to put the number before,
    // the result still ends in a dot: "dir (1).".
    std::filesystem::create_directory(folder / "dir");
    // The parameter is matched in lower case only, and a name without its closing quote runs to
    // the end of the header. The last row makes folder path and name 1100 characters together.
    struct Case {
        std::string header;
        const char* stored;  // "" refused
    } cases[] = {
        {"Content-Disposition: form-data; filename=\"taken.txt\"", "taken (1).txt"},
        {"Content-Disposition: form-data; filename=\"dir\"", "dir (1)."},
        {"Content-Disposition: form-data; filename=\"/abs/path/p.txt\"", "p.txt"},
        {"Content-Disposition: form-data; name=\"a\"; filename=\"last\"", "last"},  // the name ends the header
        {"Content-Disposition: form-data; filename=\"open", "open"},
        {"Content-Disposition: form-data; filename=\"..\"", ""},
        {"Content-Disposition: form-data; filename=\"a/.\"", ""},
        {"Content-Disposition: form-data; filename=\"\"", ""},
        {"Content-Disposition: form-data; filename=\"tab\there\"", ""},
        {"Content-Disposition: form-data; FILENAME=\"upper\"", ""},
        {"Content-Disposition: form-data; filename=\"full.x\"", ""},
        {"Content-Disposition: form-data; filename=\"" + std::string(1100 - folder.Dir().size(), 'n') + "\"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header.substr(0, 80));
        std::set<std::string> before;
        for (const auto& e : std::filesystem::directory_iterator(folder.Dir())) before.insert(e.path().filename());
        std::string body = Body(c.header, "content");
        bool stored = false;
        {
            CHttpUploadStore store(dirFd, folder.Dir().size(), "bnd");
            // Finish is asked only when Feed took the whole body, so a refusal at either step
            // counts as not stored.
            stored = store.Feed(reinterpret_cast<const uint8_t*>(body.data()), body.size()) && store.Finish();
        }
        EXPECT_EQ(stored, c.stored[0] != '\0');
        std::set<std::string> after;
        for (const auto& e : std::filesystem::directory_iterator(folder.Dir())) after.insert(e.path().filename());
        if (stored) {
            EXPECT_EQ(zemtest::ReadFileText(folder / c.stored), "content");
            // Removed so that the next row finds the folder as it was prepared.
            std::filesystem::remove(folder / c.stored);
        } else {
            // A refused upload must leave no new name behind. Only names are compared here; the
            // content of taken.txt is checked after the loop.
            EXPECT_EQ(after, before);
        }
    }
    EXPECT_EQ(zemtest::ReadFileText(folder / "taken.txt"), "old");
    close(dirFd);
}

// A store dropped before its last byte (the connection ended) removes the
// partial file; a header that does not end within its bound is refused.
TEST(HttpUploadStore, UnfinishedUploadsLeaveNothing)
{
    zemtest::TempDir folder;
    int dirFd = open(folder.Dir().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dirFd, 0);
    // Ends inside the data of the part, with no delimiter after it.
    std::string start = "--bnd\r\nContent-Disposition: form-data; filename=\"part.bin\"\r\n\r\nsome data";
    {
        CHttpUploadStore store(dirFd, folder.Dir().size(), "bnd");
        ASSERT_TRUE(store.Feed(reinterpret_cast<const uint8_t*>(start.data()), start.size()));
        // The file stands under its final name while data still arrives, which is why a dropped
        // store has to remove it.
        EXPECT_TRUE(zemtest::FileExists(folder / "part.bin"));
    }
    EXPECT_FALSE(zemtest::FileExists(folder / "part.bin"));
    {
        CHttpUploadStore store(dirFd, folder.Dir().size(), "bnd");
        ASSERT_TRUE(store.Feed(reinterpret_cast<const uint8_t*>(start.data()), start.size()));
        // Without a closing delimiter Finish reports failure, and the file must go all the same.
        EXPECT_FALSE(store.Finish());
    }
    // The file ended, but the body was cut off before its last byte.
    {
        std::string whole = start + "\r\n--bnd--\r\n";
        CHttpUploadStore store(dirFd, folder.Dir().size(), "bnd");
        // Even with the closing delimiter fed, the file stays only if Finish is called, and here
        // it is not.
        ASSERT_TRUE(store.Feed(reinterpret_cast<const uint8_t*>(whole.data()), whole.size()));
    }
    EXPECT_FALSE(zemtest::FileExists(folder / "part.bin"));
    // With "X: " in front, the header is over the bound by itself, and no blank line ends it.
    std::string header = "--bnd\r\nX: " + std::string(CHttpServer::kMaxUploadHeaderBytes, 'h');
    CHttpUploadStore store(dirFd, folder.Dir().size(), "bnd");
    EXPECT_FALSE(store.Feed(reinterpret_cast<const uint8_t*>(header.data()), header.size()));
    // The store still exists at this point, so the empty folder shows that no file is made before
    // the header is complete, not that the destructor cleaned up.
    EXPECT_TRUE(std::filesystem::is_empty(folder.Dir()));
    close(dirFd);
}

}  // namespace
