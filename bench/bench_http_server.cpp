// The HTTP server core as the web remote uses it, for bench/http_bench.sh:
// serves /favicon.ico from a file and /vcontroller.json built per request
// under one mutex (as the player's state replies are), on 0.0.0.0:PORT with
// 16 slots, for at most SECONDS, then stops.
//
//   bench_http_server PORT SECONDS FAVICON_FILE

#include "CHttpServer.h"
#include "HttpRequestGuard.h"
#include "JsonText.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Filled in main before the server starts and only read afterwards, so the handler uses it without
// the mutex.
std::string g_Favicon;
std::mutex g_StateMutex;
// Set during static initialisation, before main runs, so cursec counts from program start and not
// from the first request.
const auto g_Start = std::chrono::steady_clock::now();

// A request of kind 0 is answered with 1 before anything else in it is looked at. For other kinds
// the machine check comes first, so a refused request gets 403 and reaches neither the path test
// nor the lock.
int OnRequest(tagHttpRequest* request)
{
    if (request->m_Kind == 0) return 1;
    if (!IsHttpRequestForThisMachine(request)) {
        request->m_Status = 403;
        request->m_StatusText = "Forbidden";
        return 0;
    }
    // Success is assumed here for both known paths; an unknown path falls through to the end,
    // where 404 replaces it.
    request->m_Status = 200;
    request->m_StatusText = "OK";
    *request->m_ModifiedTime = -1;
    *request->m_ExpiresTime = -1;
    std::string path = request->m_Path;
    if (path == "/favicon.ico") return SetHttpReplyBody(request, g_Favicon.data(), g_Favicon.size());
    if (path == "/vcontroller.json") {
        // Held until the function returns, so building the text and handing it over are one step
        // and concurrent state requests queue here.
        std::lock_guard<std::mutex> lock(g_StateMutex);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - g_Start).count();
        CJsonText json;
        json.Add("targetview", "0");
        json.Add("libFolder", "/Music/Live");
        json.Add("fileopen", "1");
        json.AddSeconds("allsec", 3600.0);
        json.AddSeconds("cursec", seconds);
        json.Add("inplay", "1");
        // The quotation marks in this name have to be escaped to keep the reply valid JSON.
        json.Add("file", "concert \"2024\" <encore>.zem");
        json.Add("islibrary", "1");
        json.Add("folder", "/Music/Live");
        json.Add("shortfolder", "Live");
        json.Add("fileno", "3");
        json.Add("filenum", "12");
        // The reference is used while json is still in scope, as the reply body is set before the
        // return destroys it.
        const std::string& text = json.Finish();
        return SetHttpReplyBody(request, text.data(), text.size());
    }
    request->m_Status = 404;
    request->m_StatusText = "Not Found";
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_http_server PORT SECONDS FAVICON_FILE\n");
        return 2;
    }
    std::ifstream in(argv[3], std::ios::binary);
    g_Favicon.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (g_Favicon.empty()) {
        std::fprintf(stderr, "bench_http_server: cannot read %s\n", argv[3]);
        return 1;
    }
    int seconds = std::atoi(argv[2]);
    // Out-of-range values become 60 and are not clamped: 900 gives 60, and so does text that atoi
    // reads as 0.
    if (seconds < 1 || seconds > 600) seconds = 60;
    CHttpServer server;
    if (server.Start(static_cast<uint32_t>(std::atoi(argv[1])), OnRequest, "Screnvo/1.00", 16, nullptr) != 0) {
        std::fprintf(stderr, "bench_http_server: cannot listen on port %s\n", argv[1]);
        return 1;
    }
    std::printf("listening on %u\n", server.GetPort());
    // Output to a pipe is normally block-buffered, so without the flush a waiting script would not
    // see the port line until exit.
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    server.Stop();
    return 0;
}
