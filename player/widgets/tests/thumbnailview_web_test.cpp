// The web remote's library routes answered through the library view: a
// browser's folder listing shows that folder in the view with its header
// levels, and an open from the browser finds the entry the view shows.
// Loopback only.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "CFileObj.h"
#include "CQrvFiler.h"
#include "PlayerCommands.h"
#include "PlayerConfig.h"
#include "PlayerFakes.h"
#include "PlayerState.h"
#include "TestSupport.h"
#include "ThumbnailView.h"
#include "ThumbnailViewWebLibrary.h"
#include "WebServer.h"
#include "folder_test_support.h"
#include "http_client_support.h"
#include "view_test_support.h"

using namespace zemplayer;

namespace {

using zemtest::TempDir;

// The FileListNum value of a listing; -1 when absent.
int ListCount(const std::string& json)
{
    const size_t key = json.find("\"FileListNum\"");
    if (key == std::string::npos) return -1;
    const size_t digit = json.find_first_of("0123456789", key);
    return digit == std::string::npos ? -1 : std::atoi(json.c_str() + digit);
}

class ThumbnailViewWebTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setDefaultConfig();
        ASSERT_TRUE(CFileObj((m_Lib / "sub").c_str()).MkDir());
        ASSERT_TRUE(CFileObj((m_Lib / "sub/deeper").c_str()).MkDir());
        ASSERT_TRUE(zemtest::WriteFileText(m_Lib / "sub/a.zem", MovieBytes(1)));
        ASSERT_TRUE(zemtest::WriteFileText(m_Lib / "top.zem", MovieBytes(1)));
        std::snprintf(PlayerState().m_Config.m_LibPath, sizeof PlayerState().m_Config.m_LibPath, "%s",
                      m_Lib.Dir().c_str());
        m_App.Install();
        m_View.setTopDir(m_Lib.Dir().c_str());
        m_View.exeLayout(700, 400);
        PlayerState().m_WebRemoteOn = 1;
        ASSERT_TRUE(m_Web.Start(0, 4));
    }
    void TearDown() override
    {
        m_Client.reset();
        m_Web.Stop();
        PlayerState().m_WebRemoteOn = 0;
        DiscardQueuedCommands(&m_Que);
        setDefaultConfig();
    }
    // Every request on one kept-open connection, as a browser's page sends
    // them: a new connection for each would count against the address's
    // share of the few slots until the server has seen the last one close.
    std::string Body(const std::string& target)
    {
        if (!m_Client) m_Client = std::make_unique<httptest::CRawClient>(m_Web.GetPort());
        httptest::CRawClient& client = *m_Client;
        EXPECT_TRUE(client.Ok());
        client.Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        const std::string reply = client.ReadReply();
        EXPECT_EQ(httptest::StatusOf(reply), 200) << target;
        return httptest::BodyOf(reply);
    }

    ScopedDrawRatio m_Ratio{1.0};
    ScopedPlayerServices m_Services;
    TempDir m_Lib;
    CQue m_Que;
    FakeAppDelegate m_App{&m_Que};
    ThumbnailView m_View{nullptr};
    ThumbnailViewWebLibrary m_Library{&m_View};
    CWebServer m_Web{&m_App, &m_App.m_Engine, &m_Que, &m_Library};
    std::unique_ptr<httptest::CRawClient> m_Client;
};

TEST_F(ThumbnailViewWebTest, ListingAFolderShowsItInTheView)
{
    struct Row {
        const char* target;
        int level;
        std::string shown;
        int count;
    };
    const Row rows[] = {
        {"/zemplayer.json?D=D=%2Fsub", 1, m_Lib / "sub", 2},
        {"/zemplayer.json?D=D=%2Fsub%2Fdeeper", 2, m_Lib / "sub/deeper", 0},
        {"/zemplayer.json", 0, m_Lib.Dir(), 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.target);
        const std::string json = Body(r.target);
        EXPECT_EQ(ListCount(json), r.count) << json;
        EXPECT_EQ(m_View.CurLevel(), r.level);
        auto lock = m_View.Lock();
        ASSERT_NE(m_View.Model()->GetCurDir(), nullptr);
        EXPECT_EQ(std::string(m_View.Model()->GetCurDir()->GetPath()), r.shown);
    }
    const std::string json = Body("/zemplayer.json?D=D=%2Fsub");
    EXPECT_NE(json.find("a.zem"), std::string::npos) << json;
    EXPECT_NE(json.find("deeper"), std::string::npos) << json;
}

}  // namespace
