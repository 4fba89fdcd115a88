// Fuzz target: the delivery server's routes as a browser reaches them,
// after the request was read: remote commands and pictures, the picture
// and sound channels, the web player's commands, the listings,
// "/makeuser.json" and "/user/NAME", with whatever Host, Origin, Range and
// credentials the input brings. The server runs on a scratch folder tree
// (WebData, a user folder, a library with a link out of it); nothing is
// sent over a socket: the request goes straight to the server's callback.
//
// Input: lines of text. Line 1 the target (path and query), line 2 the
// Host, line 3 the Origin, line 4 "a-b" for a range, line 5 the method
// word ("POST" for a post, anything else a GET). A request that is not for
// this machine must be refused; any reply must be a whole one.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CHttpServer.h"
#include "DeliveryServer.h"
#include "HttpRequestGuard.h"
#include "ServerGlue.h"
#include "SettingsRecords.h"

using namespace screnvo;

namespace {

void WriteText(const std::string& path, const char* text)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    std::fputs(text, f);
    std::fclose(f);
}

struct Fixture {
    std::string root;
    tagServerSetting setting{};
    int32_t mode = 1;
    int32_t allowNum = 0;
    uint32_t allow[CDeliveryServer::kMaxAddresses] = {};
    int32_t denyNum = 0;
    uint32_t deny[CDeliveryServer::kMaxAddresses] = {};

    Fixture()
    {
        char pattern[] = "/tmp/delivery_routes_fuzz.XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        root = pattern;
        for (const char* dir :
             {"/res", "/res/WebData", "/user", "/upload", "/library", "/library/movies", "/outside"}) {
            mkdir((root + dir).c_str(), 0700);
        }
        WriteText(root + "/res/WebData/index.html", "<html>index</html>");
        WriteText(root + "/res/WebData/vplayer.html", "<html>player</html>");
        WriteText(root + "/user/plain.txt", "plain");
        WriteText(root + "/user/page.html", "<script>1</script>");
        WriteText(root + "/library/movies/a.mp4", "not a movie");
        WriteText(root + "/outside/secret.txt", "secret");
        if (symlink((root + "/outside").c_str(), (root + "/library/out").c_str()) != 0) std::abort();
        if (symlink((root + "/outside").c_str(), (root + "/res/WebData/out").c_str()) != 0) std::abort();

        setting.portno = 0;
        setting.usewebfolder = 1;
        std::snprintf(setting.webfolderpath, sizeof(setting.webfolderpath), "%s/user", root.c_str());
        setting.useuploader = 1;
        std::snprintf(setting.uploaderpath, sizeof(setting.uploaderpath), "%s/upload", root.c_str());
        setting.usezemwebserver = 1;
        std::snprintf(setting.zemwebserverpath, sizeof(setting.zemwebserverpath), "%s/library", root.c_str());
        setting.useremote = 1;
        for (uint32_t& ratio : setting.picratio) ratio = 100;

        DeliveryLinks links;
        links.settings = &setting;
        links.allowDenyMode = &mode;
        links.allowNum = &allowNum;
        links.allow = allow;
        links.denyNum = &denyNum;
        links.deny = deny;
        const std::string resources = root + "/res";
        links.resourceFolder = [resources] { return resources; };
        DeliveryServer_SetLinks(links);
        if (DeliveryServer_Start() != 1) std::abort();
        // Something in every channel, so that the routes have a frame and a
        // block to send and the sound replies do not wait for one.
        std::vector<uint32_t> frame(32 * 24, 0xFF336699u);
        for (int c = 0; c < kDeliveryPicChannels; c++) DeliveryServer_PutFrame(c, frame.data(), 32, 24);
        std::vector<uint8_t> pcm(44100 * 4 / 5, 7);
        for (int c = 0; c < kDeliverySoundChannels; c++) {
            DeliveryServer_Get()->PutSound(c, pcm.data(), static_cast<int>(pcm.size()), 44100, 2, 16);
        }
    }
};

std::string Line(const uint8_t*& p, const uint8_t* end)
{
    std::string line;
    while (p < end && *p != '\n') line.push_back(static_cast<char>(*p++));
    if (p < end) ++p;
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture* fixture = new Fixture();  // lives for the whole run
    (void)fixture;
    if (size > 8192) return 0;
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    const std::string target = Line(p, end);
    const std::string host = Line(p, end);
    const std::string origin = Line(p, end);
    const std::string range = Line(p, end);
    const std::string method = Line(p, end);

    std::string path;
    std::string query;
    SplitHttpTarget(target.c_str(), &path, &query);
    int64_t rangeStart = -1;
    int64_t rangeEnd = -1;
    if (!range.empty()) {
        long long a = -1;
        long long b = -1;
        if (std::sscanf(range.c_str(), "%lld-%lld", &a, &b) >= 1 && a >= 0) {
            rangeStart = a;
            rangeEnd = b;
        }
    }

    std::shared_ptr<CDeliveryServer> server = DeliveryServer_Get();
    if (server == nullptr) std::abort();
    char* body = nullptr;
    const char* type = nullptr;
    int64_t modified = 0;
    int64_t expires = -1;
    int64_t total = 0;
    FILE* file = nullptr;
    tagHttpRequest request{};
    request.m_Owner = server.get();
    request.m_Kind = 1;
    request.m_PeerAddress = 0x0100007F;
    request.m_Method = method == "POST" ? 2 : 1;
    request.m_Path = path.c_str();
    request.m_Query = query.c_str();
    request.m_User = "";
    request.m_Password = "";
    request.m_RangeStart = request.m_Method == 1 ? rangeStart : -1;
    request.m_RangeEnd = request.m_Method == 1 ? rangeEnd : -1;
    request.m_Body = &body;
    request.m_ContentType = &type;
    request.m_ModifiedTime = &modified;
    request.m_ExpiresTime = &expires;
    request.m_TotalLength = &total;
    request.m_BodyFile = &file;
    request.m_Host = host.c_str();
    request.m_Origin = origin.c_str();
    request.m_FetchSite = "";
    request.m_Referer = "";
    const int64_t length = CDeliveryServer::HttpCallback(&request);

    // A request naming another machine is refused before any route.
    if (!IsHttpRequestForThisMachine(&request) && request.m_Status != 403) std::abort();
    // A body handed over is as long as the reply says.
    if (file != nullptr) {
        struct stat info {};
        if (fstat(fileno(file), &info) != 0 || length < 0 || ftello(file) + length > info.st_size) std::abort();
        std::fclose(file);
    }
    delete[] body;
    return 0;
}
