#pragma once
// A delivery server on a free loopback port over a fixture made by the
// test: a WebData folder (the program's index.html and noimage pictures, a
// 20 MB file, a link out of it), a sibling "WebData2", a user folder, an
// upload folder and a movie library with a link leading out of it.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "DeliveryLinks.h"
#include "SettingsRecords.h"
#include "TestSupport.h"

using namespace screnvo;

namespace deliverytest {

// A reply object of one level whose values are all strings (the form of
// every JSON reply of the server), parsed strictly: false for anything
// else, a trailing ',' included.
bool ParseFlatJson(const std::string& text, std::map<std::string, std::string>* members);
// A ';'-joined list with each item %xx-decoded, as the pages read it.
std::vector<std::string> SplitList(const std::string& list);

class DeliveryServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts through the glue; false when it failed.
    bool StartServer();
    unsigned Port() const;
    // One request on a fresh connection from `source` (127.0.0.1 when
    // NULL): the reply, or "" when the server closed without one.
    std::string Request(const std::string& method, const std::string& target, const std::string& headers = "",
                        const char* source = nullptr);
    std::string Get(const std::string& target, const std::string& headers = "", const char* source = nullptr)
    {
        return Request("GET", target, headers, source);
    }

    zemtest::TempDir m_Temp;
    std::string m_WebData;
    std::string m_UserFolder;
    std::string m_Library;
    tagServerSetting m_Setting{};
    int32_t m_Mode = 0;
    int32_t m_AllowNum = 0;
    int32_t m_DenyNum = 0;
    uint32_t m_Allow[256] = {};
    uint32_t m_Deny[256] = {};
    int m_Answer = 1;
    std::vector<std::string> Questions();
    std::mutex m_QuestionMutex;
    std::vector<std::string> m_Questions;
    DeliveryLinks m_Links;
};

}  // namespace deliverytest
