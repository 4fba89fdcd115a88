#include "delivery_test_support.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "DeliveryServer.h"
#include "ServerGlue.h"
#include "http_client_support.h"

namespace deliverytest {

namespace fs = std::filesystem;

void DeliveryServerTest::SetUp()
{
    ASSERT_FALSE(m_Temp.Dir().empty());
    m_WebData = m_Temp / "res/WebData";
    m_UserFolder = m_Temp / "user";
    m_Library = m_Temp / "library";
    for (const std::string& dir : {m_WebData, m_Temp / "res/WebData2", m_Temp / "outside", m_UserFolder,
                                   m_Temp / "upload", m_Library + "/movies"}) {
        fs::create_directories(dir);
    }
    for (const char* name : {"index.html", "noimage.png", "noimage.jpg"}) {
        fs::copy_file(std::string(DELIVERY_WEBDATA) + "/" + name, m_WebData + "/" + name);
    }
    ASSERT_TRUE(zemtest::WriteFileText(m_Temp / "res/WebData2/x", "sibling"));
    ASSERT_TRUE(zemtest::WriteFileText(m_Temp / "outside/secret.txt", "secret"));
    ASSERT_TRUE(zemtest::WriteFileText(m_UserFolder + "/a b.txt", "spaced name"));
    ASSERT_TRUE(zemtest::WriteFileText(m_UserFolder + "/plain.txt", "plain"));
    fs::create_directory_symlink(m_Temp / "outside", m_WebData + "/out");
    fs::create_directory_symlink(m_Temp / "outside", m_Library + "/out");
    for (const char* name : {"a.mp4", "b.mp4", "c \"q<script>.mp4"}) {
        ASSERT_TRUE(zemtest::WriteFileText(m_Library + "/movies/" + name, "movie"));
    }

    m_Setting.portno = 0;
    m_Setting.usewebfolder = 1;
    std::snprintf(m_Setting.webfolderpath, sizeof(m_Setting.webfolderpath), "%s", m_UserFolder.c_str());
    m_Setting.useuploader = 1;
    std::snprintf(m_Setting.uploaderpath, sizeof(m_Setting.uploaderpath), "%s", (m_Temp / "upload").c_str());
    m_Setting.usezemwebserver = 1;
    std::snprintf(m_Setting.zemwebserverpath, sizeof(m_Setting.zemwebserverpath), "%s", m_Library.c_str());

    m_Links.settings = &m_Setting;
    m_Links.allowDenyMode = &m_Mode;
    m_Links.allowNum = &m_AllowNum;
    m_Links.allow = m_Allow;
    m_Links.denyNum = &m_DenyNum;
    m_Links.deny = m_Deny;
    m_Links.messageBox = [this](const char* text, int) {
        std::lock_guard<std::mutex> lock(m_QuestionMutex);
        m_Questions.emplace_back(text);
        return m_Answer;
    };
    const std::string resources = m_Temp / "res";
    m_Links.resourceFolder = [resources] { return resources; };
    DeliveryServer_SetLinks(m_Links);
}

void DeliveryServerTest::TearDown()
{
    DeliveryServer_Stop();
    DeliveryServer_SetLinks({});
    SetLocalAddressSource(nullptr);
}

bool DeliveryServerTest::StartServer() { return DeliveryServer_Start() == 1; }

unsigned DeliveryServerTest::Port() const
{
    const auto server = DeliveryServer_Get();
    return server != nullptr ? server->GetPort() : 0;
}

std::vector<std::string> DeliveryServerTest::Questions()
{
    std::lock_guard<std::mutex> lock(m_QuestionMutex);
    return m_Questions;
}

std::string DeliveryServerTest::Request(const std::string& method, const std::string& target,
                                        const std::string& headers, const char* source)
{
    std::unique_ptr<httptest::CRawClient> client = source != nullptr
                                                       ? std::make_unique<httptest::CRawClient>(Port(), source)
                                                       : std::make_unique<httptest::CRawClient>(Port());
    if (!client->Ok()) return "";
    std::string head = method + " " + target + " HTTP/1.1\r\n";
    if (headers.find("Host:") == std::string::npos) head += "Host: 127.0.0.1\r\n";
    head += headers + "Connection: close\r\n\r\n";
    if (!client->Send(head)) return "";
    return client->ReadReply(method == "HEAD");
}

}  // namespace deliverytest
