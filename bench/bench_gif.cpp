// GIF encode and decode speed at 640x360 beside ffmpeg and ImageMagick.
//
// Ours: the converter's path (dithered index image against the fixed
// 216-colour cube, LZW, written to a file) and the reader's path (load,
// decode and compose every page). The tools get the same frames, the same
// palette (a 16x16 PNG of the cube) and Floyd-Steinberg dithering; their
// times include process start, so they are run on many frames.
//
// Usage: bench_gif [frames]   (default 60)
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "GifObj.h"
#include "gif_support.h"

namespace {

constexpr int kW = 640;
constexpr int kH = 360;

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::string Tool(const char* name) { return giftest::FindTool(name); }

// Seconds the command took, or -1 when it failed.
double Run(const std::vector<std::string>& argv)
{
    double t0 = Now();
    std::string out;
    bool ok = giftest::RunTool(argv, &out) == 0;
    double t = Now() - t0;
    return ok ? t : -1;
}

// Moving gradients with some texture, BGRA.
std::vector<uint32_t> MakeFrame(int n)
{
    std::vector<uint32_t> px(size_t(kW) * kH);
    for (int y = 0; y < kH; y++) {
        for (int x = 0; x < kW; x++) {
            int r = (x + n * 4) & 255;
            int g = (y * 2 + n * 3) & 255;
            int b = int(128 + 127 * std::sin((x + y + n * 5) * 0.03));
            px[size_t(y) * kW + size_t(x)] = 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
        }
    }
    return px;
}

void Report(const char* what, int frames, double ours, double theirs, const char* tool)
{
    double a = frames / ours;
    if (theirs > 0) {
        double b = frames / theirs;
        std::printf("%-28s ours %8.1f fps   %-12s %8.1f fps   ratio %.2f\n", what, a, tool, b, a / b);
    } else {
        std::printf("%-28s ours %8.1f fps   %-12s (not available)\n", what, a, tool);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    char dirTmpl[] = "/tmp/bench_gif_XXXXXX";
    std::string dir = mkdtemp(dirTmpl) ? dirTmpl : "/tmp";
    std::string ours = dir + "/ours.gif";
    std::string rawPath = dir + "/frames.bgra";

    std::vector<std::vector<uint32_t>> input;
    {
        std::ofstream raw(rawPath, std::ios::binary);
        for (int i = 0; i < frames; i++) {
            input.push_back(MakeFrame(i));
            raw.write(reinterpret_cast<const char*>(input.back().data()), std::streamsize(input.back().size() * 4));
        }
    }

    // Encode as the converter does.
    CGifObj gif;
    gif.ClearAll();
    gif.SetTrace(0);
    gif.m_screenWidth = kW;
    gif.m_screenHeight = kH;
    gif.m_loopCount = 0;
    gif.MakeDefaultColorTbl(-1, 8, 0);
    std::vector<uint32_t> work(size_t(kW) * kH);
    double t0 = Now();
    gif.Save_Header(ours.c_str());
    for (int i = 0; i < frames; i++) {
        work = input[size_t(i)];
        gif.AddImageObj();
        gif.MakeImageCodeFromRawData(gif.GetImageNum() - 1, work.data(), kW, kH, 1, 0);
        gif.GetImageObj(0)->disposal = 8;
        gif.GetImageObj(0)->delay = 4;
        gif.Save_ImageObj();
        gif.ClearImageObj();
    }
    gif.Save_Close();
    double encOurs = Now() - t0;

    // The same palette for the tools: the cube and 40 black entries.
    std::string palRgb = dir + "/pal.rgb";
    std::string palPng = dir + "/pal.png";
    {
        std::ofstream p(palRgb, std::ios::binary);
        for (uint32_t c : gif.m_global.rgba) {
            char rgb[3] = {char(c & 0xFF), char((c >> 8) & 0xFF), char((c >> 16) & 0xFF)};
            p.write(rgb, 3);
        }
    }
    std::string ffmpeg = Tool("ffmpeg");
    std::string convert = Tool("convert");
    double encFf = -1, encIm = -1, decFf = -1, decIm = -1;
    std::string size = std::to_string(kW) + "x" + std::to_string(kH);
    if (!convert.empty()) {
        Run({convert, "-size", "16x16", "-depth", "8", "rgb:" + palRgb, palPng});
    }
    if (!ffmpeg.empty()) {
        encFf = Run({ffmpeg,     "-y",     "-loglevel",
                     "error",    "-f",     "rawvideo",
                     "-pix_fmt", "bgra",   "-s",
                     size,       "-r",     "25",
                     "-i",       rawPath,  "-i",
                     palPng,     "-lavfi", "[0:v][1:v]paletteuse=dither=floyd_steinberg:diff_mode=none",
                     "-f",       "gif",    dir + "/ffmpeg.gif"});
        decFf = Run({ffmpeg, "-loglevel", "error", "-i", ours, "-f", "null", "-"});
    }
    if (!convert.empty()) {
        encIm = Run({convert, "-size", size, "-depth", "8", "bgra:" + rawPath, "-dither", "FloydSteinberg", "-remap",
                     palPng, dir + "/im.gif"});
        decIm = Run({convert, ours, "-coalesce", "-depth", "8", "rgba:" + dir + "/im.rgba"});
    }

    // Decode: load and compose every page.
    t0 = Now();
    CGifObj reader;
    reader.LoadFile(ours.c_str());
    std::vector<uint32_t> page(size_t(kW) * kH);
    int got = reader.GetImageNum();
    for (int i = 0; i < got; i++) {
        reader.MakeDrawPage(i, 0, page.data(), nullptr);
    }
    double decOurs = Now() - t0;

    std::printf("GIF %dx%d, %d frames, dithered to the 216-colour cube\n", kW, kH, frames);
    Report("encode (dithered)", frames, encOurs, encFf, "ffmpeg");
    Report("encode (dithered)", frames, encOurs, encIm, "ImageMagick");
    Report("decode + compose", got, decOurs, decFf, "ffmpeg");
    Report("decode + compose", got, decOurs, decIm, "ImageMagick");
    std::string cleanup = dir;
    for (const char* f : {"/ours.gif", "/frames.bgra", "/pal.rgb", "/pal.png", "/ffmpeg.gif", "/im.gif", "/im.rgba"}) {
        std::remove((cleanup + f).c_str());
    }
    rmdir(cleanup.c_str());
    return 0;
}
