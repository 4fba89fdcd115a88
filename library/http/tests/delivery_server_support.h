#pragma once
// A Delivery-profile CHttpServer on a free loopback port with a scripted
// callback, and the multipart bodies the upload tests send.
//
// Paths answered by the callback (GET and HEAD):
//   /res...        a 100-byte resource ("0123456789" ten times) that applies
//                  the range and then tells the total
//   /norange...    the same resource, ignoring the range
//   /file...       the file set with ServeFile, the range applied by seeking
//   /empty         200 with an empty body
//   /status/NNN    status NNN with no body ("/status/401" carries realm "zem")
//   anything else  200 with the body "body of <path>"
// POST: 200 with the body "stored <path>".

#include "CHttpServer.h"
#include "http_client_support.h"

#include <atomic>
#include <mutex>
#include <string>

namespace httptest {

struct DeliverySeen {
    std::string path;
    std::string query;
    std::string user;
    std::string password;
    std::string host;
    std::string origin;
    int64_t rangeStart = 0;
    int64_t rangeEnd = 0;
    uint32_t method = 0;
};

class CDeliveryTestServer {
public:
    explicit CDeliveryTestServer(uint32_t slots = 64);
    ~CDeliveryTestServer();
    bool Started() const { return m_Started; }
    unsigned Port() const { return m_Server.GetPort(); }
    CHttpServer& Server() { return m_Server; }
    void ServeFile(const std::string& path);

    DeliverySeen Last();
    int Requests() const { return m_Requests.load(); }
    int Opened() const { return m_Opened.load(); }

private:
    static int64_t Callback(tagHttpRequest* request);
    int64_t Answer(tagHttpRequest* request);

    CHttpServer m_Server{HttpProfile::Delivery};
    bool m_Started = false;
    std::mutex m_Mutex;
    DeliverySeen m_Last;
    std::string m_File;
    std::atomic<int> m_Requests{0};
    std::atomic<int> m_Opened{0};
};

// The 100-byte resource of /res.
std::string DeliveryResource();

// A multipart/form-data body with boundary "zemB0und" of one file part
// (`fileName` quoted as given), optionally followed by a text field part.
std::string MultipartBody(const std::string& fileName, const std::string& content, bool textField = false);
// The POST request head for such a body, with extra header lines.
std::string UploadHead(const std::string& path, size_t length, const std::string& extra = "");

}  // namespace httptest
