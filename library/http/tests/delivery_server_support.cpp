/*
 * Runs a test server whose replies depend on the request path, and builds multipart uploads to
 * send to it. The static Callback passes each call to Answer on the object given to Start; Answer
 * records the request for Last and then picks a reply. The mutex guards m_Last and m_File, which
 * the test and the callback share.
 */
#include "delivery_server_support.h"

#include "HttpRequestGuard.h"

#include <cstdio>
#include <cstdlib>

namespace httptest {

std::string DeliveryResource()
{
    std::string text;
    for (int i = 0; i < 10; ++i) text += "0123456789";
    return text;
}

CDeliveryTestServer::CDeliveryTestServer(uint32_t slots)
{
    m_Started = m_Server.Start(0, &CDeliveryTestServer::Callback, "ZemTest/1.0", slots, nullptr, this) == 0;
}

// Stops the server while the mutex and counters that Answer uses still exist; members are
// destroyed only after this body.
CDeliveryTestServer::~CDeliveryTestServer() { m_Server.Stop(); }

void CDeliveryTestServer::ServeFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_File = path;
}

DeliverySeen CDeliveryTestServer::Last()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Last;
}

int64_t CDeliveryTestServer::Callback(tagHttpRequest* request)
{
    return static_cast<CDeliveryTestServer*>(request->m_Owner)->Answer(request);
}

int64_t CDeliveryTestServer::Answer(tagHttpRequest* request)
{
    if (request->m_Kind == 0) {
        if (request->m_StateOrPort == 1) m_Opened.fetch_add(1);
        return 1;
    }
    std::string path = request->m_Path;
    std::string file;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Last = {path,
                  request->m_Query,
                  request->m_User,
                  request->m_Password,
                  request->m_Host,
                  request->m_Origin,
                  request->m_RangeStart,
                  request->m_RangeEnd,
                  request->m_Method};
        file = m_File;
    }
    // Raised after m_Last is written, so whoever sees the new count finds this request or a later
    // one in Last().
    m_Requests.fetch_add(1);
    request->m_StatusText = "OK";
    request->m_Status = 200;
    *request->m_ModifiedTime = -1;
    *request->m_ExpiresTime = -1;
    if (request->m_Method == 2) {
        std::string body = "stored " + path;
        return SetHttpReplyBody(request, body.data(), body.size());
    }
    if (path.rfind("/status/", 0) == 0) {
        // Skips the 8 characters of "/status/", so "/status/404" answers 404.
        request->m_Status = std::atoi(path.c_str() + 8);
        request->m_StatusText = "Test Status";
        request->m_Realm = "zem";
        return 0;
    }
    if (path == "/empty") return 0;
    int64_t start = request->m_RangeStart;
    int64_t end = request->m_RangeEnd;
    if (path.rfind("/res", 0) == 0 || path.rfind("/norange", 0) == 0) {
        std::string whole = DeliveryResource();
        if (path.rfind("/res", 0) != 0 || start < 0) return SetHttpReplyBody(request, whole.data(), whole.size());
        // Cuts the end to the last of the 100 bytes: a range from 90 to 200 sends bytes 90 to 99,
        // 10 in all. A start of 100 or more gets no body.
        int64_t last = end < 0 || end > 99 ? 99 : end;
        if (start > last) return 0;
        *request->m_TotalLength = 100;
        return SetHttpReplyBody(request, whole.data() + start, static_cast<size_t>(last - start + 1));
    }
    if (path.rfind("/file", 0) == 0) {
        FILE* f = std::fopen(file.c_str(), "rb");
        if (f == nullptr || fseeko(f, 0, SEEK_END) != 0) {
            if (f != nullptr) std::fclose(f);
            return 0;
        }
        int64_t size = ftello(f);
        int64_t first = start < 0 ? 0 : start;
        // For a file of 100 bytes, a range from 10 to 19 returns 10, one from 10 without an end
        // returns 90, and no range returns 100. On this path f stays open and is handed on through
        // m_BodyFile.
        int64_t last = start < 0 || end < 0 || end >= size ? size - 1 : end;
        if (start >= 0) *request->m_TotalLength = size;
        fseeko(f, first, SEEK_SET);
        *request->m_BodyFile = f;
        return last - first + 1;
    }
    std::string body = "body of " + path;
    return SetHttpReplyBody(request, body.data(), body.size());
}

// The CR LF after the content belongs to the next delimiter, so a stored file should equal content
// exactly. The boundary must match the one in UploadHead.
std::string MultipartBody(const std::string& fileName, const std::string& content, bool textField)
{
    std::string body = "--zemB0und\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + fileName +
                       "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
    if (textField) body += "--zemB0und\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\na text field\r\n";
    return body + "--zemB0und--\r\n";
}

// The length is the caller's, so a test can announce more than it sends. Lines in extra must each
// end in CR LF, as the final CR LF here forms the blank line that ends the head.
std::string UploadHead(const std::string& path, size_t length, const std::string& extra)
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=zemB0und\r\n" +
           "Content-Length: " + std::to_string(length) + "\r\n" + extra + "\r\n";
}

}  // namespace httptest
