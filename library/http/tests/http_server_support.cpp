/*
 * Runs a CHttpServer whose callback records what it is handed and answers by method and path.
 * Start is given the object itself, which comes back as m_Owner, so the static Callback can reach
 * Answer. The counters are atomic and m_Last is copied under m_Mutex, because a test may read them
 * while the server is answering.
 */
#include "http_server_support.h"

#include "HttpRequestGuard.h"

#include <cstdlib>

namespace httptest {

CTestServer::CTestServer(uint32_t slots)
{
    m_Started = m_Server.Start(0, &CTestServer::Callback, "ZemTest/1.0", slots, this) == 0;
}

// Stop has to come while the mutex and counters still exist; m_Server is declared first, so its
// own destructor runs after theirs.
CTestServer::~CTestServer() { m_Server.Stop(); }

SeenRequest CTestServer::Last()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Last;
}

int CTestServer::Callback(tagHttpRequest* request)
{
    return static_cast<CTestServer*>(request->m_Owner)->Answer(request);
}

int CTestServer::Answer(tagHttpRequest* request)
{
    if (request->m_Kind == 0) {
        if (request->m_StateOrPort == 1) {
            // Returning 0 turns the connection away before it is counted as opened.
            if (m_Refuse.load()) return 0;
            m_Opened.fetch_add(1);
        } else {
            m_Closed.fetch_add(1);
        }
        return 1;
    }
    std::string path = request->m_Path;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Last.method = request->m_Method;
        m_Last.path = path;
        m_Last.query = request->m_Query;
        m_Last.user = request->m_User;
        m_Last.password = request->m_Password;
        m_Last.host = request->m_Host;
        m_Last.origin = request->m_Origin;
        m_Last.modifiedOnEntry = *request->m_ModifiedTime;
        m_Last.peerAddress = request->m_PeerAddress;
    }
    // Counted after m_Last is stored, so a test that sees the new count finds this request or a
    // later one in Last().
    m_Requests.fetch_add(1);
    if (request->m_Method == 2) {
        if (path != "/post") return 0;
        request->m_Status = 200;
        request->m_StatusText = "OK";
        std::string echo = request->m_Query;
        return SetHttpReplyBody(request, echo.data(), echo.size());
    }
    if (path.rfind("/status/", 0) == 0) {
        // The prefix is 8 characters long, so "/status/401" is read from "401".
        request->m_Status = std::atoi(path.c_str() + 8);
        request->m_StatusText = "Test Status";
        request->m_Realm = "zem";
        return 0;
    }
    request->m_Status = 200;
    request->m_StatusText = "OK";
    *request->m_ModifiedTime = -1;
    *request->m_ExpiresTime = -1;
    if (path == "/empty") return 0;
    if (path == "/expires") {
        *request->m_ModifiedTime = 0;
        *request->m_ExpiresTime = 86400;
    }
    if (path == "/typed") *request->m_ContentType = "application/x-test";
    std::string body = "body of " + path;
    return SetHttpReplyBody(request, body.data(), body.size());
}

}  // namespace httptest
