#pragma once
// A delivery server on a free loopback port over a fixture made by the
// test: a WebData folder (the program's index.html and noimage pictures, a
// 20 MB file, a link out of it), a sibling "WebData2", a user folder, an
// upload folder and a movie library with a link leading out of it.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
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

// Runs posted blocks in order on one thread, as the main queue does.
class MainQueue {
public:
    MainQueue()
        : m_Thread([this] {
              std::unique_lock<std::mutex> lock(m_Mutex);
              for (;;) {
                  m_Cv.wait(lock, [this] { return m_Quit || !m_Blocks.empty(); });
                  if (m_Blocks.empty()) return;
                  auto block = std::move(m_Blocks.front());
                  m_Blocks.pop_front();
                  lock.unlock();
                  block();
                  lock.lock();
                  m_Ran++;
                  m_Cv.notify_all();
              }
          })
    {
    }
    ~MainQueue()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Quit = true;
        }
        m_Cv.notify_all();
        m_Thread.join();
    }
    void Post(std::function<void()> block)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Blocks.push_back(std::move(block));
        m_Posted++;
        m_Cv.notify_all();
    }
    // Waits until every block posted so far ran.
    void Drain()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        const uint64_t target = m_Posted;
        m_Cv.wait(lock, [&] { return m_Ran >= target; });
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cv;
    std::deque<std::function<void()>> m_Blocks;
    uint64_t m_Posted = 0;
    uint64_t m_Ran = 0;
    bool m_Quit = false;
    std::thread m_Thread;
};

}  // namespace deliverytest
