// The request deadline, which takes more than ten seconds to show: a request
// that has begun must arrive whole within 10 s of its first byte, however
// its bytes trickle in, while a client that never sends a byte stays.

#include "http_server_support.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace httptest;
using namespace std::chrono_literals;

namespace {

TEST(HttpServerDeadline, BegunRequestsMustArriveWithinTenSeconds)
{
    CTestServer server;
    ASSERT_TRUE(server.Started());
    CRawClient silent(server.Port());
    CRawClient stalled(server.Port());
    CRawClient trickle(server.Port());
    ASSERT_TRUE(silent.Ok() && stalled.Ok() && trickle.Ok());

    auto begun = std::chrono::steady_clock::now();
    ASSERT_TRUE(stalled.Send("GET /half"));
    // One byte every 500 ms: each is progress, none completes the request.
    std::string slow = "GET /slow HTTP/1.1\r\nX-Padding: " + std::string(100, 'p');
    bool trickleClosed = false;
    for (size_t i = 0; i < slow.size() && !trickleClosed; ++i) {
        trickle.Send(slow.substr(i, 1));
        trickleClosed = trickle.WaitClosed(500ms);
        if (std::chrono::steady_clock::now() - begun > 30s) break;
    }
    EXPECT_TRUE(trickleClosed);
    EXPECT_TRUE(stalled.WaitClosed(zemtest::kWaitLimit));
    EXPECT_GE(std::chrono::steady_clock::now() - begun, 9500ms);
    EXPECT_EQ(server.Requests(), 0);

    // A connection that never sends a byte ends at the request limit too,
    // counted from its accept.
    EXPECT_TRUE(silent.WaitClosed(zemtest::kWaitLimit));
    EXPECT_GE(std::chrono::steady_clock::now() - begun, 9500ms);
    CRawClient fresh(server.Port());
    ASSERT_TRUE(fresh.Send("GET /fresh HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(BodyOf(fresh.ReadReply()), "body of /fresh");
}

}  // namespace
