// The delivery server's live channels under loopback clients.
//
//   bench_delivery_channels pictures SECONDS WEBDATA
//       a 1280 x 720 channel fed 30 frames a second, 16 viewers polling it
//       as the viewer page does (JSON, then the picture when its name
//       changed, then the JSON's wait of 33 ms): pictures a second per
//       viewer and the server's CPU (the process less the viewers' threads)
//   bench_delivery_channels fetch PORT PATH SECONDS
//       16 clients fetching PATH with the same 33 ms pause (nginx beside)
//   bench_delivery_channels write-jpeg FILE
//       the JPEG the picture channel serves, for the file server
//   bench_delivery_channels sound SECONDS WEBDATA
//       44.1 kHz stereo fed in real time in 10 ms pieces, 1 and 16
//       listeners long-polling with D: the delay from a block's completion
//       to its arrival (median, 95th percentile)
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DeliveryServer.h"
#include "ImageEncode.h"
#include "ServerGlue.h"
#include "SettingsRecords.h"
#include "http_client_support.h"

using namespace screnvo;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kViewers = 16;
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// Counts the calling thread only, so a viewer has to read it itself, just before it ends.
// ProcessCpu covers all threads together.
double ThreadCpu()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

double ProcessCpu()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// Opens a new connection for each request and asks the server to close it, so connection set-up is
// part of the measured load. A failed connection or send gives an empty string, which the callers
// treat as nothing received.
std::string Fetch(unsigned port, const std::string& path)
{
    httptest::CRawClient client(port);
    if (!client.Ok() || !client.Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")) {
        return "";
    }
    return httptest::BodyOf(client.ReadReply());
}

// Finds the value by plain text search, so the spaces around the colon must match what the server
// writes: "imgpath" : "a/b.jpg" gives a/b.jpg. Escapes are not decoded, and a missing key gives an
// empty string.
std::string ImgPath(const std::string& json)
{
    const std::string key = "\"imgpath\" : \"";
    const size_t at = json.find(key);
    if (at == std::string::npos) return "";
    const size_t end = json.find('"', at + key.size());
    return json.substr(at + key.size(), end - at - key.size());
}

// A frame that changes every time, as a screen does.
void Paint(std::vector<uint32_t>& frame, int n)
{
    for (int y = 0; y < kHeight; y++) {
        for (int x = 0; x < kWidth; x++) {
            // Red moves 4 pixels and green one row with each frame, while the blue pattern stands
            // still; alpha is always full.
            frame[static_cast<size_t>(y) * kWidth + x] = 0xFF000000u |
                                                         static_cast<uint32_t>(((x + n * 4) & 255) << 16 |
                                                                               ((y + n) & 255) << 8 | ((x ^ y) & 255));
        }
    }
}

// Sets up the delivery server for one run and takes it down on leaving the scope, also on an early
// return. The links hold a pointer to setting, so the server is stopped first and the links are
// cleared after that, while the member still exists.
struct Server {
    tagServerSetting setting{};
    explicit Server(const std::string& webData)
    {
        // The parent of /x/WebData is /x, but with a trailing slash it would be /x/WebData, so the
        // path has to be given without one.
        const std::string res = std::filesystem::path(webData).parent_path().string();
        // Port 0 lets the system choose a free port; the callers read the real one with GetPort
        // after the start.
        setting.portno = 0;
        setting.ipcheck = 0;
        setting.audiofreqtype = 1;
        for (int c = 0; c < kServerPicChannels; c++) {
            setting.picratio[c] = 100;
            setting.polling[c] = 33;
        }
        DeliveryLinks links;
        links.settings = &setting;
        // The folder is captured by value because the local string is gone once the constructor
        // returns.
        links.resourceFolder = [res] { return res; };
        DeliveryServer_SetLinks(links);
    }
    ~Server()
    {
        DeliveryServer_Stop();
        DeliveryServer_SetLinks({});
    }
};

// WEBDATA must be a folder named WebData (its parent is the resource folder).
int Pictures(int seconds, const std::string& webData)
{
    Server s(webData);
    if (DeliveryServer_Start() != 1) return 1;
    const unsigned port = DeliveryServer_Get()->GetPort();
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        std::vector<uint32_t> frame(static_cast<size_t>(kWidth) * kHeight);
        auto next = Clock::now();
        for (int n = 0; !stop.load(); n++) {
            Paint(frame, n);
            DeliveryServer_PutFrame(0, frame.data(), kWidth, kHeight);
            // The next time is counted from the last planned one, not from now, so painting time
            // doesn't slow the rate. A late frame is followed at once by the next until the
            // schedule is caught up. Steps of 33 ms make about 30.3 frames a second.
            next += std::chrono::milliseconds(33);
            std::this_thread::sleep_until(next);
        }
    });
    // Each viewer writes only its own element, and the totals are read after the joins, so no lock
    // is needed.
    std::vector<int> pictures(kViewers, 0);
    std::vector<double> viewerCpu(kViewers, 0);
    const double cpu0 = ProcessCpu();
    const auto t0 = Clock::now();
    std::vector<std::thread> viewers;
    for (int v = 0; v < kViewers; v++) {
        viewers.emplace_back([&, v] {
            std::string last;
            while (!stop.load()) {
                const std::string path = ImgPath(Fetch(port, "/screenrec.json"));
                // The picture is fetched only when its name differs from the last one, so a viewer
                // that polls faster than frames arrive doesn't count a picture twice.
                if (!path.empty() && path != last) {
                    last = path;
                    // A body of 1000 bytes or less, such as an empty or short error reply, is not
                    // counted as a picture.
                    if (Fetch(port, "/" + path).size() > 1000) pictures[v]++;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(33));
            }
            viewerCpu[v] = ThreadCpu();
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    for (auto& t : viewers) t.join();
    producer.join();
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    double clients = 0;
    for (double c : viewerCpu) clients += c;
    // Only the viewers' time is taken off, so the figure still contains the producer thread, with
    // its painting.
    const double server = ProcessCpu() - cpu0 - clients;
    const int least = *std::min_element(pictures.begin(), pictures.end());
    double sum = 0;
    for (int p : pictures) sum += p;
    // The sum is divided by viewers and by time: 4800 pictures for 16 viewers in 10 s are 30 a
    // second each.
    std::printf("delivery channel: %.1f pictures/s per viewer (least %.1f), server CPU %.2f cores\n",
                sum / kViewers / wall, least / wall, server / wall);
    return 0;
}

// Unlike the viewers in Pictures, these clients ask for no JSON and count the same file again each
// time. The pause after each reply keeps a client at about 30 a second at most.
int FetchLoop(unsigned port, const std::string& path, int seconds)
{
    std::atomic<bool> stop{false};
    std::vector<int> count(kViewers, 0);
    const auto t0 = Clock::now();
    std::vector<std::thread> clients;
    for (int v = 0; v < kViewers; v++) {
        clients.emplace_back([&, v] {
            while (!stop.load()) {
                if (Fetch(port, path).size() > 1000) count[v]++;
                std::this_thread::sleep_for(std::chrono::milliseconds(33));
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    for (auto& t : clients) t.join();
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    double sum = 0;
    for (int c : count) sum += c;
    std::printf("file server: %.1f pictures/s per client\n", sum / kViewers / wall);
    return 0;
}

int WriteJpeg(const char* file)
{
    std::vector<uint32_t> frame(static_cast<size_t>(kWidth) * kHeight);
    Paint(frame, 1);
    uint8_t* jpeg = nullptr;
    uint32_t length = 0;
    if (EncodeJpegToMemory(frame.data(), kWidth, kHeight, &jpeg, &length, -1.0) != 1) return 1;
    FILE* f = std::fopen(file, "wb");
    if (f == nullptr) return 1;
    std::fwrite(jpeg, 1, length, f);
    std::fclose(f);
    // The encoder allocates the JPEG and leaves it to the caller to free.
    delete[] jpeg;
    return 0;
}

// Takes the list by value, so sorting leaves the caller's order alone. The index is rounded to the
// nearest rank: of 10 values, the median is the one at index 5 and the 95th percentile the one at
// index 9. An empty list gives NAN.
double Percentile(std::vector<double> v, double p)
{
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

int Sound(int seconds, const std::string& webData)
{
    // Each listener count gets a fresh server, which the destructor stops before the next round
    // starts.
    for (int listeners : {1, kViewers}) {
        Server s(webData);
        if (DeliveryServer_Start() != 1) return 1;
        const auto server = DeliveryServer_Get();
        const unsigned port = server->GetPort();
        // Each block as it was completed: its number and the time of the
        // piece that completed it; each arrival: the number and its time.
        using Event = std::pair<int, Clock::time_point>;
        std::mutex mutex;
        std::vector<Event> completed;
        std::vector<Event> arrived;
        std::atomic<bool> stop{false};
        std::thread feeder([&] {
            // 441 sample pairs of two 16-bit channels are 1764 bytes, 10 ms at 44.1 kHz.
            std::vector<uint8_t> piece(441 * 4);
            auto next = Clock::now();
            for (int n = 0; !stop.load(); n++) {
                for (int i = 0; i < 441; i++) {
                    // The phase counts on over all pieces, so the tone has no jump where two
                    // pieces meet.
                    const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000 * (n * 441 + i) / 44100.0));
                    std::memcpy(piece.data() + i * 4, &v, 2);
                    std::memcpy(piece.data() + i * 4 + 2, &v, 2);
                }
                // This thread is the one feeding sound, so a changed number after the call means
                // that this piece completed a block. The time is taken before the call, so the
                // delay includes the server's own work on the piece.
                const int before = server->GetSoundBlockNo(0);
                const auto at = Clock::now();
                DeliveryServer_PutSound(2, piece.data(), static_cast<int>(piece.size()), 44100, 2, 16);
                const int after = server->GetSoundBlockNo(0);
                if (after != before) {
                    std::lock_guard<std::mutex> lock(mutex);
                    completed.emplace_back(after, at);
                }
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
        });
        std::vector<std::thread> clients;
        for (int l = 0; l < listeners; l++) {
            clients.emplace_back([&] {
                int last = 0;
                while (!stop.load()) {
                    const std::string body = Fetch(port, "/wavdata.wav?D=" + std::to_string(last));
                    const auto at = Clock::now();
                    // A body under 6 bytes carries no block; the request is repeated with the same
                    // number.
                    if (body.size() < 6) continue;
                    // The body's first byte is the block number. The cast keeps numbers above 127
                    // from turning negative.
                    const int number = static_cast<uint8_t>(body[0]);
                    // The first request sends D=0, and its reply may be a block completed long
                    // before, so it only sets the starting number and isn't measured.
                    if (last != 0) {
                        std::lock_guard<std::mutex> lock(mutex);
                        arrived.emplace_back(number, at);
                    }
                    last = number;
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        stop = true;
        for (auto& t : clients) t.join();
        feeder.join();
        std::vector<double> delays;
        // Runs after the joins, so both lists are final and the lock isn't needed. The number is a
        // single byte and comes round again in a long run, which is why the search goes backwards
        // and ignores completions later than the arrival. An arrival without a match is left out.
        for (const Event& a : arrived) {
            // The latest completion of that number before the arrival.
            for (auto c = completed.rbegin(); c != completed.rend(); ++c) {
                if (c->first == a.first && c->second <= a.second) {
                    delays.push_back(std::chrono::duration<double, std::milli>(a.second - c->second).count());
                    break;
                }
            }
        }
        // Each listener adds its own arrivals, so with 16 listeners one block can be counted up to
        // 16 times.
        std::printf("sound, %2d listener(s): %zu blocks, delay median %.2f ms, 95th percentile %.2f ms\n", listeners,
                    delays.size(), Percentile(delays, 0.5), Percentile(delays, 0.95));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    // The argument count must fit the mode exactly, otherwise the usage text is printed and the
    // exit code is 2. Seconds that are missing a number or below 1 become 1.
    if (mode == "pictures" && argc == 4) return Pictures(std::max(1, std::atoi(argv[2])), argv[3]);
    if (mode == "sound" && argc == 4) return Sound(std::max(1, std::atoi(argv[2])), argv[3]);
    if (mode == "fetch" && argc == 5) return FetchLoop(std::atoi(argv[2]), argv[3], std::max(1, std::atoi(argv[4])));
    if (mode == "write-jpeg" && argc == 3) return WriteJpeg(argv[2]);
    std::fprintf(stderr, "usage: bench_delivery_channels pictures|sound SECONDS WEBDATA | fetch PORT PATH SECONDS | "
                         "write-jpeg FILE\n");
    return 2;
}
