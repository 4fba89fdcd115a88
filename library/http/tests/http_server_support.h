#pragma once
// A CHttpServer on a free loopback port with a recording test callback.
//
// Paths answered by the callback:
//   /empty           200 with an empty body (the server turns it into 404)
//   /status/NNN      status NNN with no body ("/status/401" carries realm "zem")
//   /expires         200 with Last-Modified 0 and Expires 86400
//   /typed           200 with the content type "application/x-test"
//   POST /post       200 echoing the body; POST elsewhere: no status set
//   anything else    200 with the body "body of <path>"

#include "CHttpServer.h"
#include "http_client_support.h"

#include <atomic>
#include <mutex>
#include <string>

namespace httptest {

struct SeenRequest {
    uint32_t method = 0;
    std::string path;
    std::string query;
    std::string user;
    std::string password;
    std::string host;
    std::string origin;
    int64_t modifiedOnEntry = 0;
    uint32_t peerAddress = 0;
};

class CTestServer {
public:
    explicit CTestServer(uint32_t slots = 16);
    ~CTestServer();
    bool Started() const { return m_Started; }
    unsigned Port() const { return m_Server.GetPort(); }
    CHttpServer& Server() { return m_Server; }

    SeenRequest Last();
    int Requests() const { return m_Requests.load(); }
    int Opened() const { return m_Opened.load(); }
    int Closed() const { return m_Closed.load(); }
    std::atomic<bool> m_Refuse{false};

private:
    static int Callback(tagHttpRequest* request);
    int Answer(tagHttpRequest* request);

    CHttpServer m_Server;
    bool m_Started = false;
    std::mutex m_Mutex;
    SeenRequest m_Last;
    std::atomic<int> m_Requests{0};
    std::atomic<int> m_Opened{0};
    std::atomic<int> m_Closed{0};
};

}  // namespace httptest
