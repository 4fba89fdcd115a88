// The web player of the delivery server under loopback users.
//
//   bench_delivery_player USERS SECONDS MOVIE
//       USERS users each open MOVIE (copied into a library of its own),
//       play it and poll as the player page does (the state, then the
//       picture when its name changed, then the state's wait): pictures a
//       second per user and the server's CPU share (the process less the
//       users' threads), in percent of one core.
//
// A 1280 x 720 30 fps movie for it:
//   ffmpeg -f lavfi -i testsrc=size=1280x720:rate=30 -f lavfi -i sine=frequency=1000
//          -t 60 -c:v libx264 -pix_fmt yuv420p -c:a aac movie.mp4   (one line)
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "DeliveryServer.h"
#include "ServerGlue.h"
#include "SettingsRecords.h"
#include "VideoFile.h"
#include "http_client_support.h"

using namespace screnvo;

namespace {

namespace fs = std::filesystem;

double ThreadCpu()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double ProcessCpu()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string Fetch(unsigned port, const std::string& path)
{
    httptest::CRawClient client(port);
    if (!client.Ok() || !client.Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")) {
        return "";
    }
    return httptest::BodyOf(client.ReadReply());
}

std::string Value(const std::string& json, const std::string& key)
{
    const std::string mark = "\"" + key + "\" : \"";
    const size_t at = json.find(mark);
    if (at == std::string::npos) return "";
    const size_t end = json.find('"', at + mark.size());
    return json.substr(at + mark.size(), end - at - mark.size());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s USERS SECONDS MOVIE\n", argv[0]);
        return 2;
    }
    const int users = std::atoi(argv[1]);
    const int seconds = std::atoi(argv[2]);
    const fs::path root = fs::temp_directory_path() / ("zem-bench-player-" + std::to_string(getpid()));
    fs::create_directories(root / "res/WebData");
    fs::create_directories(root / "library");
    fs::copy_file(argv[3], root / "library/movie.mp4");
    std::FILE* page = std::fopen((root / "res/WebData/vplayer.html").c_str(), "w");
    if (page != nullptr) {
        std::fputs("<html></html>", page);
        std::fclose(page);
    }
    RegisterPlayerEngineServices();
    tagServerSetting setting{};
    setting.usezemwebserver = 1;
    setting.zemwebserverquality = 75;
    setting.zemwebserveradpcm = 1;
    setting.option[0] = 3;
    setting.option[9] = 6;
    std::snprintf(setting.zemwebserverpath, sizeof(setting.zemwebserverpath), "%s", (root / "library").c_str());
    DeliveryLinks links;
    links.settings = &setting;
    const std::string res = root / "res";
    links.resourceFolder = [res] { return res; };
    DeliveryServer_SetLinks(links);
    if (DeliveryServer_Start() != 1) return 1;
    const unsigned port = DeliveryServer_Get()->GetPort();

    std::atomic<bool> stop{false};
    std::vector<int> pictures(static_cast<size_t>(users), 0);
    std::vector<double> userCpu(static_cast<size_t>(users), 0);
    std::vector<std::string> states(static_cast<size_t>(users));
    std::vector<std::string> ids;
    for (int u = 0; u < users; u++) {
        const std::string id = Value(Fetch(port, "/makeuser.json?D=/movie.mp4"), "UserID");
        Fetch(port, "/vplayer?D=" + id);
        ids.push_back(id);
    }
    const double cpu0 = ProcessCpu();
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int u = 0; u < users; u++) {
        threads.emplace_back([&, u] {
            const std::string& id = ids[static_cast<size_t>(u)];
            Fetch(port, "/vcontrol?U=" + id + "&D=play");
            std::string last;
            while (!stop.load()) {
                const std::string json = Fetch(port, "/player.json?U=" + id);
                const std::string path = Value(json, "imgpath");
                if (!path.empty() && path != last && Fetch(port, "/" + path).size() > 1000) {
                    pictures[static_cast<size_t>(u)]++;
                    last = path;
                }
                const int wait = std::atoi(Value(json, "waitms").c_str());
                std::this_thread::sleep_for(std::chrono::milliseconds(wait > 0 ? wait : 33));
            }
            states[static_cast<size_t>(u)] = Value(Fetch(port, "/player.json?U=" + id), "playstat");
            userCpu[static_cast<size_t>(u)] = ThreadCpu();
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double clients = 0;
    for (double c : userCpu) clients += c;
    const double server = ProcessCpu() - cpu0 - clients;
    int least = pictures.empty() ? 0 : pictures[0];
    int total = 0;
    for (int p : pictures) {
        least = std::min(least, p);
        total += p;
    }
    // Per user: pictures and the play state at the end (1 still playing).
    for (int u = 0; u < users; u++) {
        std::printf("user %2d: %5d pictures, state %s\n", u, pictures[static_cast<size_t>(u)],
                    states[static_cast<size_t>(u)].c_str());
    }
    std::printf("users %d: pictures/s per user mean %.1f, least %.1f; server CPU %.0f%% of one core\n", users,
                total / wall / users, least / wall, server / wall * 100.0);
    DeliveryServer_Stop();
    DeliveryServer_SetLinks({});
    fs::remove_all(root);
    return 0;
}
