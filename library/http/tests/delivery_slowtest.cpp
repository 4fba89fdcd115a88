// The Delivery profile's time limits and large transfers, which take more
// than ten seconds to show: silence before the first request, a stalled
// request head, a stalled upload body, a 100 MB upload and a slow upload on
// a kept-alive connection.

#include "delivery_server_support.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace httptest;
using namespace std::chrono_literals;

namespace {

class DeliverySlowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Started());
        server.Server().SetUploadFolder(folder.Dir().c_str(), true);
    }
    CDeliveryTestServer server;
    zemtest::TempDir folder;
};

TEST_F(DeliverySlowTest, StalledHeadsBodiesAndSilenceEnd)
{
    CRawClient silent(server.Port());
    CRawClient halfLine(server.Port());
    CRawClient stalledBody(server.Port());
    auto begun = std::chrono::steady_clock::now();
    ASSERT_TRUE(halfLine.Send("GET /ha"));
    std::string body = "--zemB0und\r\nContent-Disposition: form-data; filename=\"stall.bin\"\r\n\r\nsome bytes";
    ASSERT_TRUE(stalledBody.Send(UploadHead("/upload", 10LL * 1024 * 1024 * 1024) + body));
    EXPECT_TRUE(halfLine.WaitClosed(zemtest::kWaitLimit));
    EXPECT_GE(std::chrono::steady_clock::now() - begun, 9500ms);
    EXPECT_TRUE(stalledBody.WaitClosed(zemtest::kWaitLimit));
    // The socket is shut down first; the connection thread then removes the
    // partial file.
    EXPECT_TRUE(zemtest::WaitUntil([&] { return !zemtest::FileExists(folder / "stall.bin"); }, zemtest::kWaitLimit,
                                   "the partial file removed"));

    // Silence ends at the request limit, counted from the accept.
    EXPECT_TRUE(silent.WaitClosed(zemtest::kWaitLimit));
    EXPECT_GE(std::chrono::steady_clock::now() - begun, 9500ms);
    CRawClient late(server.Port());
    ASSERT_TRUE(late.Send("GET /late HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(BodyOf(late.ReadReply()), "body of /late");
    EXPECT_EQ(server.Requests(), 1);
}

// 5 MB at 1 MB/s on a connection that first fetched a page: the idle limit
// of 2 s stops at the first byte of the upload.
TEST_F(DeliverySlowTest, ASlowUploadOnAKeptAliveConnectionArrivesWhole)
{
    CRawClient client(server.Port());
    ASSERT_TRUE(client.Send("GET /page.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_EQ(StatusOf(client.ReadReply()), 200);
    std::string content = TestPattern(5 * 1024 * 1024);
    std::string body = MultipartBody("slow.bin", content);
    std::string request = UploadHead("/upload", body.size()) + body;
    const size_t piece = 100 * 1024;
    for (size_t at = 0; at < request.size(); at += piece) {
        ASSERT_TRUE(client.Send(request.substr(at, piece)));
        std::this_thread::sleep_for(100ms);  // pacing the sender, not waiting for a result
    }
    EXPECT_EQ(BodyOf(client.ReadReply()), "stored /upload");
    EXPECT_TRUE(zemtest::ReadFileText(folder / "slow.bin") == content);
}

TEST_F(DeliverySlowTest, AHundredMegabyteUploadIsStoredExactly)
{
    std::string curl = zemtest::FindTool("curl");
    if (curl.empty()) GTEST_SKIP() << "curl is not installed";
    zemtest::TempDir source;
    std::string content = TestPattern(100 * 1024 * 1024);
    ASSERT_TRUE(zemtest::WriteFileText(source / "big.bin", content));
    std::string out;
    ASSERT_EQ(zemtest::RunTool({curl, "-s", "-F", "file=@" + source.Path("big.bin"),
                                "http://127.0.0.1:" + std::to_string(server.Port()) + "/upload"},
                               &out),
              0);
    EXPECT_EQ(out, "stored /upload");
    EXPECT_TRUE(zemtest::ReadFileText(folder / "big.bin") == content);
}

}  // namespace
