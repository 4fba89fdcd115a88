// The clip viewer's work for one large picture, stage by stage: decoding a
// 4000 x 3000 PNG (colour gradients, as bench/clip_viewer_bench.py puts on
// the clipboard) with the viewer's own reader and with Qt's (then kept as
// ARGB32), stretching it to the fitted size of an 800 x 600 view, and
// drawing the stretched picture. Beside the decoders, zlib's inflate of the
// same data in the same run: the floor of any PNG decoder (the ratio
// column).
//
// Usage: bench_clipviewer [rounds]   (QT_QPA_PLATFORM=offscreen)
#include <zlib.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ClipPng.h"
#include "ClipViewerCore.h"

namespace {

constexpr int kW = 4000;
constexpr int kH = 3000;
constexpr int kViewW = 800;
constexpr int kViewH = 600;
int g_Rounds = 5;

double Ms(const std::function<void()>& fn)
{
    using Clock = std::chrono::steady_clock;
    double best = 1e30;
    for (int i = 0; i < g_Rounds; ++i) {
        const auto start = Clock::now();
        fn();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

void Chunk(std::string& out, const char* tag, const std::string& body)
{
    auto be32 = [&out](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(char((v >> s) & 255));
    };
    be32(uint32_t(body.size()));
    const std::string tagged = std::string(tag, 4) + body;
    out += tagged;
    be32(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(tagged.data()), uInt(tagged.size()))));
}

// RGB rows, filter byte 0, the same row repeated: the benchmark script's
// picture. `raw` gets the uncompressed rows, `idat` their zlib stream.
std::string GradientPng(std::string& raw, std::string& idat)
{
    std::string line(1, '\0');
    for (int x = 0; x < kW; ++x) {
        line.push_back(char(x % 256));
        line.push_back(char((x / 16) % 256));
        line.push_back(char(120));
    }
    raw.clear();
    for (int y = 0; y < kH; ++y) raw += line;
    uLongf n = compressBound(uLong(raw.size()));
    idat.assign(n, '\0');
    compress2(reinterpret_cast<Bytef*>(idat.data()), &n, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()),
              6);
    idat.resize(n);
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    for (uint32_t v : {uint32_t(kW), uint32_t(kH)})
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(char((v >> s) & 255));
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    Chunk(png, "IHDR", ihdr);
    Chunk(png, "IDAT", idat);
    Chunk(png, "IEND", "");
    return png;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc > 1) g_Rounds = std::max(1, std::atoi(argv[1]));
    std::string raw, idat;
    const std::string png = GradientPng(raw, idat);
    const QByteArray bytes(png.data(), qsizetype(png.size()));
    std::printf("%dx%d PNG, %zu bytes, fitted to %dx%d; best of %d rounds\n", kW, kH, png.size(), kViewW, kViewH,
                g_Rounds);

    std::vector<Bytef> out(raw.size());
    const double inflateMs = Ms([&] {
        uLongf n = uLongf(out.size());
        uncompress(out.data(), &n, reinterpret_cast<const Bytef*>(idat.data()), uLong(idat.size()));
    });
    QImage decoded;
    const double decodeMs = Ms([&] { decoded = QImage::fromData(bytes, "PNG"); });
    QImage own;
    const double ownMs = Ms([&] {
        DecodeClipPng(reinterpret_cast<const uint8_t*>(png.data()), png.size(), [&own](int32_t w, int32_t h) {
            own = QImage(w, h, QImage::Format_ARGB32);
            return reinterpret_cast<uint32_t*>(own.bits());
        });
    });
    // Into the memory of the previous picture of that size, as the viewer
    // reuses it: no first touch of fresh pages.
    const double reuseMs = Ms([&] {
        DecodeClipPng(reinterpret_cast<const uint8_t*>(png.data()), png.size(),
                      [&own](int32_t, int32_t) { return reinterpret_cast<uint32_t*>(own.bits()); });
    });
    // Qt's way: the decoded picture converted in place.
    QImage argb;
    const double convertMs = Ms([&] { argb = QImage::fromData(bytes, "PNG").convertToFormat(QImage::Format_ARGB32); });
    ClipShown shown;
    std::vector<uint32_t> pixels;
    const double stretchMs = Ms([&] {
        ClipScalePicture(reinterpret_cast<const uint32_t*>(argb.constBits()), kW, kH, kClipFitWindow, 1.0f, kViewW,
                         kViewH, shown, pixels);
    });
    const QImage scaled(reinterpret_cast<const uchar*>(pixels.data()), shown.w, shown.h, shown.w * 4,
                        QImage::Format_ARGB32);
    QImage backing(kViewW, kViewH, QImage::Format_RGB32);
    const double drawMs = Ms([&] {
        QPainter p(&backing);
        p.drawImage(0, 0, scaled);
    });
    std::printf("%-28s %8.1f ms\n", "zlib inflate (floor)", inflateMs);
    std::printf("%-28s %8.1f ms  (%.2fx inflate)\n", "PNG decode (QImage)", decodeMs, decodeMs / inflateMs);
    std::printf("%-28s %8.1f ms  (%.2fx inflate)\n", "PNG decode (ClipPng)", ownMs, ownMs / inflateMs);
    std::printf("%-28s %8.1f ms  (%.2fx inflate)\n", "  into reused memory", reuseMs, reuseMs / inflateMs);
    std::printf("%-28s %8.1f ms  (decoded as %s)\n", "Qt decode and to ARGB32", convertMs,
                decoded.format() == QImage::Format_RGB32 ? "RGB32" : "another format");
    std::printf("%-28s %8.1f ms  (%dx%d)\n", "stretch (Raw_Stretch)", stretchMs, shown.w, shown.h);
    std::printf("%-28s %8.1f ms\n", "draw stretched", drawMs);
    return 0;
}
