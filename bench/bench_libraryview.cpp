// The library view over a folder of 5,000 movies whose thumbnails are in
// the folder's cache, at s = 2 in a 1280 x 800 (points) view:
//   first paint  entering the folder (cache read) and the view's paint
//                event for the first screen into the window's bitmap, its
//                thumbnails left packed (placeholders);
//   filled       the first paint, then the command thread's unpacking of
//                the shown thumbnails and the redraw that shows them;
//   redraw       drawing the same screen again (the best of many);
//   scroll       one step of 32 points and its redraw, through the whole
//                folder, average and worst.
// Targets: a redraw within 16 ms (one frame at 60 Hz), the first paint
// within 100 ms. Beside it, the same screen copied with QPainter from
// ready images, the least any drawing can cost.
//
// Usage: bench_libraryview [movies]   (QT_QPA_PLATFORM=offscreen)
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CFileObj.h"
#include "CQrvFiler.h"
#include "FrameworkServices.h"
#include "PlayerCommands.h"
#include "PlayerConfig.h"
#include "PlayerServices.h"
#include "PlayerState.h"
#include "ThumbnailView.h"

using namespace zemplayer;

namespace {

using Clock = std::chrono::steady_clock;

// Processor time of this thread, which a busy machine changes far less than
// the wall clock.
double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int IsZem(CFileObj* file)
{
    char head[3] = {};
    FILE* f = std::fopen(file->GetRealPath(), "rb");
    if (f == nullptr) return 0;
    const size_t n = std::fread(head, 1, 3, f);
    std::fclose(f);
    return n == 3 && std::memcmp(head, "ZEM", 3) == 0 ? 1 : 0;
}

std::vector<uint32_t> Picture(int w, int h)
{
    std::vector<uint32_t> px(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
                0xFF000000u | static_cast<uint32_t>((x * 255 / w) << 16) | static_cast<uint32_t>((y * 255 / h) << 8);
    return px;
}

// Drops the thumbnail requests drawing may post (none is expected).
void DrainQueue()
{
    while (g_PlayerCmdQue->GetContentNum() > 0) {
        auto* item = static_cast<tagCmdQueItem*>(g_PlayerCmdQue->GetContent(0));
        if (item == nullptr) break;
        ReleaseCmdParam(item, true);
        delete item;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int movies = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
    AppControllerState().hiDpiRatio = 2.0;
    tagPlayerServices services;
    services.isZEMFile = IsZem;
    SetPlayerServices(services);

    std::string tmpl = std::filesystem::temp_directory_path().string() + "/zem-libview-XXXXXX";
    const std::string dir = mkdtemp(tmpl.data());
    std::snprintf(PlayerState().m_Config.m_LibPath, sizeof PlayerState().m_Config.m_LibPath, "%s", dir.c_str());
    for (int i = 0; i < movies; ++i) {
        std::ofstream(dir + "/movie" + std::to_string(100000 + i) + ".zem", std::ios::binary)
            << "ZEM" << std::string(61, 'z');
    }
    {
        // The cache as a first visit leaves it: a thumbnail for every movie.
        CQrvFiler filer(nullptr, nullptr, nullptr, nullptr);
        filer.SetThumbnailSize(256, 256);
        filer.SetDir(dir.c_str());
        const std::vector<uint32_t> px = Picture(256, 144);
        for (int i = 0; i < filer.GetCount(); ++i) filer.SetThumbnailImage(i, px.data(), 256, 144);
        filer.SaveInfoFile();
    }

    ThumbnailView view(nullptr);
    view.resize(1280, 800);
    // The window's backing store, there before its first paint.
    QImage window(2560, 1600, QImage::Format_ARGB32_Premultiplied);
    window.setDevicePixelRatio(2.0);
    window.fill(0);
    const double firstCpu = ThreadCpuMs();
    const auto first = Clock::now();
    view.setTopDir(dir.c_str());
    view.exeLayout(1280, 800);
    const double enterMs = MsSince(first);
    const double enterCpuMs = ThreadCpuMs() - firstCpu;
    // The paint event, as the shown window runs it.
    view.render(&window);
    const double firstMs = MsSince(first);
    const double firstCpuMs = ThreadCpuMs() - firstCpu;
    // What the command thread does on the first paint's request, and the
    // paint that follows.
    DrainQueue();
    view.UpdateThumbnail();
    view.render(&window);
    const double filledMs = MsSince(first);
    const double filledCpuMs = ThreadCpuMs() - firstCpu;
    QImage shown = view.drawBitmap();
    if (shown.isNull()) {
        std::fprintf(stderr, "nothing drawn\n");
        return 1;
    }

    // "first" as the second argument stops after the first paint, so a
    // profile of the opening is not buried under the scroll-through.
    if (argc > 2 && std::strcmp(argv[2], "first") == 0) {
        std::error_code ec;
        const auto cacheBytes = std::filesystem::file_size(dir + "/.ZEMPlayerFolderInfo.dat", ec);
        std::printf("first paint %.2f ms (entering %.2f ms, filled %.2f ms); processor time %.2f ms (entering %.2f ms, "
                    "filled %.2f ms); cache %.1f MB\n",
                    firstMs, enterMs, filledMs, firstCpuMs, enterCpuMs, filledCpuMs, ec ? 0.0 : cacheBytes / 1e6);
        std::filesystem::remove_all(dir);
        return 0;
    }

    std::vector<double> redraws;
    for (int i = 0; i < 51; ++i) {
        const auto start = Clock::now();
        shown = view.drawBitmap();
        redraws.push_back(MsSince(start));
    }
    std::sort(redraws.begin(), redraws.end());
    const double redrawMs = redraws.front();

    // The least a screen costs: the same bitmap composed from ready images.
    QImage target(shown.size(), QImage::Format_ARGB32_Premultiplied);
    double copyMs = 1e30;
    for (int i = 0; i < 50; ++i) {
        const auto start = Clock::now();
        QPainter painter(&target);
        painter.drawImage(0, 0, shown);
        painter.end();
        copyMs = std::min(copyMs, MsSince(start));
    }

    int steps = 0;
    double scrollTotal = 0.0;
    double scrollWorst = 0.0;
    std::vector<double> stepMs;
    const auto scrollStart = Clock::now();
    for (;;) {
        const int before = view.StartYPos();
        const auto start = Clock::now();
        view.scroll(64);  // 32 points at s = 2
        view.drawBitmap();
        const double ms = MsSince(start);
        if (view.StartYPos() == before) break;
        ++steps;
        stepMs.push_back(ms);
        scrollTotal += ms;
        scrollWorst = std::max(scrollWorst, ms);
    }
    const double scrollAll = MsSince(scrollStart);
    std::sort(stepMs.begin(), stepMs.end());
    const double median = stepMs.empty() ? 0.0 : stepMs[stepMs.size() / 2];
    DrainQueue();
    QCoreApplication::processEvents();

    std::printf("library view, %d movies, 1280 x 800 points at s = 2 (%d x %d pixels, %d per row)\n", movies,
                shown.width(), shown.height(), view.DispInfoNumX());
    std::printf("  first paint (enter + draw)  %8.2f ms  (target 100 ms; entering alone %.2f ms)\n", firstMs, enterMs);
    std::printf("    processor time            %8.2f ms  (entering alone %.2f ms)\n", firstCpuMs, enterCpuMs);
    std::printf("  thumbnails filled           %8.2f ms  (processor time %.2f ms)\n", filledMs, filledCpuMs);
    std::printf("  redraw                      %8.2f ms best, %.2f ms median  (target 16 ms)\n", redrawMs,
                redraws[redraws.size() / 2]);
    std::printf("  QPainter copy of the screen %8.2f ms  (ratio redraw / copy %.1f)\n", copyMs,
                copyMs > 0 ? redrawMs / copyMs : 0.0);
    std::printf("  scroll through: %d steps, %.2f ms median, %.2f ms average, %.2f ms worst, %.0f ms in all\n", steps,
                median, steps > 0 ? scrollTotal / steps : 0.0, scrollWorst, scrollAll);
    SetPlayerServices(tagPlayerServices{});
    std::filesystem::remove_all(dir);
    return 0;
}
