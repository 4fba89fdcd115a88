// ZEMCut's picture composition on 1920 x 1080 frames: one 640 x 360 still
// with per-pixel alpha (the aim is 5 ms or less per frame), and one ZEM
// movie item of 640 x 360 (codec 1; codec 6 with a key frame every 30) in
// ms per frame, each frame one step further into the movie. Then the
// picture chain with a still and a movie item on 1 and 8 threads at once in
// frames per second, as the export threads run it: the composition holds
// the controller's mutex for its whole run, so the threads take turns
// there. Beside it ffmpeg's overlay of the same sizes with one thread.
// A timing program, never a test.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppDelegate.h"
#include "AviFile.h"
#include "EditorState.h"
#include "FakeEditorHost.h"
#include "PictureChain.h"
#include "RingBuf.h"
#include "TelopPic.h"

using namespace zemcut;

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;
constexpr int kPicW = 640;
constexpr int kPicH = 360;

using Clock = std::chrono::steady_clock;

std::vector<uint32_t> Frame(int w, int h, bool alpha)
{
    std::vector<uint32_t> f(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t a = alpha ? static_cast<uint32_t>((x + y) & 0xFF) : 0xFFu;
            f[static_cast<size_t>(y) * w + x] = a << 24 | ((x & 0xFF) << 16) | ((y & 0xFF) << 8) | ((x ^ y) & 0xFF);
        }
    return f;
}

bool WriteMovie(const std::string& path, int codec)
{
    CAviFile avi;
    if (!avi.WriteOpenZEM(path.c_str(), kPicW, kPicH, 30.0, codec, 80, 0, 0, 0, 0, 0, 0)) return false;
    std::vector<uint32_t> f = Frame(kPicW, kPicH, false);
    for (int i = 0; i < 300; ++i) {
        for (size_t k = static_cast<size_t>(i) % 97; k < f.size(); k += 97) f[k] ^= 0x00FFFFFFu;
        avi.WriteZEMVideo(f.data(), i % 30 == 0);
    }
    return avi.CloseZEM() == 0;
}

double ComposeMs(tagTelopPicItem& item, const std::vector<uint32_t>& picture, int runs)
{
    std::vector<uint32_t> f(picture.size());
    double ms = 0.0;
    for (int i = 0; i < runs; ++i) {
        f = picture;
        const tagTelopPic list{1, &item};
        const auto t0 = Clock::now();
        ComposeTelopPic(list, f.data(), kW, kH, item.start + i / 30.0, false);
        ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
    return ms / runs;
}

double ChainFps(AppDelegate& app, const std::vector<uint32_t>& picture, int threads, int framesEach)
{
    const auto t0 = Clock::now();
    std::vector<std::thread> pool;
    for (int k = 0; k < threads; ++k) {
        pool.emplace_back([&, k] {
            std::vector<uint32_t> f(picture.size());
            for (int i = 0; i < framesEach; ++i) {
                f = picture;
                app.exeFilterWithTelop(EditorState().m_Config, f.data(), kW, kH, kFrameRGB32TopDown,
                                       (k * framesEach + i) % 300 / 30.0);
            }
        });
    }
    for (std::thread& t : pool) t.join();
    return threads * framesEach / std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main()
{
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    char dirTemplate[] = "/tmp/bench_telop_XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (!dir) return 1;
    const std::string movie1 = std::string(dir) + "/codec1.zem";
    const std::string movie6 = std::string(dir) + "/codec6.zem";
    if (!WriteMovie(movie1, 1) || !WriteMovie(movie6, 6)) {
        std::fprintf(stderr, "the movies could not be written\n");
        return 1;
    }
    const std::vector<uint32_t> picture = Frame(kW, kH, false);
    std::vector<uint32_t> still = Frame(kPicW, kPicH, true);

    tagTelopPicItem stillItem{};
    stillItem.picture = still.data();
    stillItem.cx = kPicW;
    stillItem.cy = kPicH;
    stillItem.x = 100;
    stillItem.y = 200;
    stillItem.end = 99999.0;
    std::printf("composition of a 640x360 still with alpha on 1920x1080: %.2f ms per frame (aim 5)\n",
                ComposeMs(stillItem, picture, 100));
    for (const auto& [path, name] : {std::pair{movie1, "codec 1"}, std::pair{movie6, "codec 6, key every 30"}}) {
        tagTelopPicItem it{};
        SetTelopItemPath(it, path.c_str());
        it.kind = 1;
        it.end = 99999.0;
        OpenTelopPicItems(&it, 1);
        if (!it.movie) continue;
        std::printf("composition of a 640x360 ZEM movie (%s) on 1920x1080: %.2f ms per frame\n", name,
                    ComposeMs(it, picture, 120));
        FreeTelopPicItems(new tagTelopPicItem[1]{it}, 1);
    }

    EditorStateInit();
    EditorState().m_SoundRingBuf->AllocBuf(AppDelegate::kSoundRingBytes);
    FakeEditorHost host;
    auto app = std::make_unique<AppDelegate>(&host);
    app->initProperty();
    auto* items = new tagTelopPicItem[2]{};
    items[0] = stillItem;
    items[0].picture = new uint32_t[still.size()];
    std::copy(still.begin(), still.end(), items[0].picture);
    SetTelopItemPath(items[1], movie1.c_str());
    items[1].kind = 1;
    items[1].end = 99999.0;
    OpenTelopPicItems(items + 1, 1);
    // Installed as the dialog installs a loaded list.
    TelopListAccess(&app->m_TelopPic, app->m_Mutex).replace(2, items);
    for (int threads : {1, 8})
        std::printf("picture chain with a still and a movie item, %d thread(s): %.1f frames/s\n", threads,
                    ChainFps(*app, picture, threads, threads == 1 ? 60 : 20));

    const auto t0 = Clock::now();
    const int rc = std::system(
        "ffmpeg -loglevel error -threads 1 -filter_threads 1 -f lavfi -i testsrc2=s=1920x1080:r=30:d=10 "
        "-f lavfi -i testsrc2=s=640x360:r=30:d=10,format=rgba,colorchannelmixer=aa=0.5 "
        "-filter_complex overlay=100:200,format=bgra -f null - </dev/null");
    const double all = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (rc == 0)
        std::printf("ffmpeg testsrc2 + overlay of 300 frames (generation included): %.2f ms per frame\n", all / 300);
    app.reset();
    EditorStateShutdown();
    std::filesystem::remove_all(dir);
    return 0;
}
