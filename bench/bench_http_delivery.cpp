// The HTTP server core's Delivery profile as Screnvo's web server uses it,
// for bench/http_delivery_bench.sh: serves every file of ROOT by its path
// as an open file (ranges applied), with 65536 slots, on 0.0.0.0:PORT for
// at most SECONDS, then stops.
//
//   bench_http_delivery PORT SECONDS ROOT

#include "CHttpServer.h"
#include "HttpRequestGuard.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

std::string g_Root;

int64_t OnRequest(tagHttpRequest* request)
{
    if (request->m_Kind == 0) return 1;
    std::string path;
    request->m_Status = 404;
    request->m_StatusText = "Not Found";
    if (!IsHttpRequestForThisMachine(request) || !ConfinePathBelow(g_Root.c_str(), request->m_Path, &path)) return 0;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return 0;
    if (fseeko(file, 0, SEEK_END) != 0) {
        std::fclose(file);
        return 0;
    }
    int64_t size = ftello(file);
    int64_t first = request->m_RangeStart < 0 ? 0 : request->m_RangeStart;
    int64_t last = request->m_RangeEnd < 0 || request->m_RangeEnd >= size ? size - 1 : request->m_RangeEnd;
    if (request->m_RangeStart >= 0) *request->m_TotalLength = size;
    fseeko(file, first, SEEK_SET);
    *request->m_BodyFile = file;
    request->m_Status = 200;
    request->m_StatusText = "OK";
    *request->m_ModifiedTime = -1;
    *request->m_ExpiresTime = -1;
    return last >= first ? last - first + 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_http_delivery PORT SECONDS ROOT\n");
        return 2;
    }
    g_Root = argv[3];
    int seconds = std::atoi(argv[2]);
    if (seconds < 1 || seconds > 600) seconds = 60;
    CHttpServer server(HttpProfile::Delivery);
    if (server.Start(static_cast<uint32_t>(std::atoi(argv[1])), OnRequest, "Screnvo/1.00", 65536, nullptr, nullptr) !=
        0) {
        std::fprintf(stderr, "bench_http_delivery: cannot listen on port %s\n", argv[1]);
        return 1;
    }
    std::printf("listening on %u\n", server.GetPort());
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    server.Stop();
    return 0;
}
