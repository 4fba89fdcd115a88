// Start and stop in a row, on loopback: the delivery web server, the ZEM
// server and a peer client logging on to it and off again go through many
// rounds each. Every round must end in its own deadline and leave no thread
// behind; the sanitizer builds see what a stop leaves touching freed state.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "CRemoteLibClient.h"
#include "ScrenvoZEMServer.h"
#include "ServerGlue.h"
#include "TestSupport.h"
#include "delivery_test_support.h"

using namespace screnvo;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint32_t kStartStopLoopback = 0x0100007F;
// Rounds of each piece: a few seconds in the optimised build, and not
// minutes under the sanitizers, whose thread starts are many times slower.
constexpr int kStartStopRounds = zemtest::UnderSanitizer() ? 50 : 200;
// One start, a request or logon and one stop: far above what a round takes
// on a loaded machine, far below the test runner's time-out.
constexpr std::chrono::milliseconds kStartStopRoundLimit{30000};

class DeliveryStartStop : public deliverytest::DeliveryServerTest {};

TEST_F(DeliveryStartStop, WebServerStartsAnswersAndStops)
{
    const int done = zemtest::StartStopRounds(kStartStopRounds, kStartStopRoundLimit, "the delivery server",
                                              [this](int) {
                                                  ASSERT_TRUE(StartServer());
                                                  ASSERT_NE(Port(), 0u);
                                                  // A request on a connection of its own: the stop also ends the
                                                  // connection threads.
                                                  EXPECT_NE(Get("/index.html").find(" 200 "), std::string::npos);
                                                  DeliveryServer_Stop();
                                                  EXPECT_EQ(DeliveryServer_Get(), nullptr);
                                              });
    EXPECT_EQ(done, kStartStopRounds);
}

// The ZEM server the glue starts over a library folder, and a peer client.
class ZemServerStartStop : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("ZEM_NET_LOOPBACK_ONLY", "1", 1);
        fs::create_directories(m_Lib);
        std::memset(&m_Settings, 0, sizeof m_Settings);
        std::snprintf(m_Settings.zemservername, sizeof m_Settings.zemservername, "%s", "stress");
        std::snprintf(m_Settings.zemservercommunity, sizeof m_Settings.zemservercommunity, "%s", "ZEMPlayer");
        std::snprintf(m_Settings.libfolderpath, sizeof m_Settings.libfolderpath, "%s", m_Lib.c_str());
        m_Settings.zemserverportno = 0;  // the first free port
        DeliveryLinks links;
        links.settings = &m_Settings;
        DeliveryServer_SetLinks(links);
    }
    void TearDown() override
    {
        ZEMServer_Stop();
        DeliveryServer_SetLinks({});
    }

    zemtest::TempDir m_Tmp;
    std::string m_Lib = m_Tmp / "lib";
    tagServerSetting m_Settings;
};

TEST_F(ZemServerStartStop, ServerStartsAndStops)
{
    const int done = zemtest::StartStopRounds(kStartStopRounds, kStartStopRoundLimit, "the ZEM server", [](int) {
        ASSERT_TRUE(ZEMServer_Start());
        ASSERT_TRUE(ZEMServer_Get().IsRunning());
        ZEMServer_Stop();
        EXPECT_FALSE(ZEMServer_Get().IsRunning());
    });
    EXPECT_EQ(done, kStartStopRounds);
}

// A client logs on, sees the server answer, and logs off; the server runs on.
TEST_F(ZemServerStartStop, PeerClientLogsOnAndOff)
{
    ASSERT_TRUE(ZEMServer_Start());
    const uint16_t port = static_cast<uint16_t>(ZEMServer_Get().GetPort());
    const int done = zemtest::StartStopRounds(kStartStopRounds, kStartStopRoundLimit, "the peer client", [port](int) {
        CRemoteLibClient client;
        ASSERT_EQ(client.Logon("ZEMPlayer", "ZEMPlayer", port, &kStartStopLoopback, 1), 1);
        tagNetPlayerInfo peer = {};
        EXPECT_TRUE(zemtest::WaitUntil([&] { return client.FindLivePeer(kStartStopLoopback, port, &peer); },
                                       kStartStopRoundLimit, "the server answered the logon"));
        client.Logoff();
        EXPECT_FALSE(client.IsLogon());
    });
    EXPECT_EQ(done, kStartStopRounds);
}

}  // namespace
