// The synthetic camera of tests and build machines: numbered stripe frames
// at the asked rate, listed when SCRENVO_TEST_CAMERA is set ("1" for three
// formats, "WxH@FPS" for one).
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "CameraV4l2.h"

namespace zem::camera {
namespace {

std::atomic<bool> g_Paused{false};

// Bits of the frame number, as stripes across the top half of the picture.
constexpr int kStripes = 32;

// The still part of every frame: a colour ramp, so a frozen picture shows.
void DrawBackground(uint8_t* px, int32_t w, int32_t h)
{
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = px + size_t(y) * size_t(w) * 4;
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = row + size_t(x) * 4;
            p[0] = uint8_t(x * 255 / (w > 1 ? w - 1 : 1));
            p[1] = uint8_t(y * 255 / (h > 1 ? h - 1 : 1));
            p[2] = 64;
            p[3] = 255;
        }
    }
}

// The frame number as stripes over the top half: one row made, then copied.
void DrawNumber(uint8_t* px, int32_t w, int32_t h, uint64_t number)
{
    const int32_t stripeW = w / kStripes;
    if (stripeW < 1) return;
    const size_t rowBytes = size_t(stripeW) * kStripes * 4;
    for (int32_t x = 0; x < stripeW * kStripes; ++x) {
        const uint8_t v = (number >> (x / stripeW)) & 1 ? 255 : 0;
        uint8_t* p = px + size_t(x) * 4;
        p[0] = p[1] = p[2] = v;
        p[3] = 255;
    }
    for (int32_t y = 1; y < h / 2; ++y) std::memcpy(px + size_t(y) * size_t(w) * 4, px, rowBytes);
}

class SyntheticCapture final : public CameraThread {
public:
    SyntheticCapture(const tagCameraFormat& format, double rate)
        : m_Width(format.width), m_Height(format.height),
          m_Rate(rate > 0 && rate <= format.maxRate() ? rate : format.maxRate())
    {
    }
    ~SyntheticCapture() override { stop(); }
    double rate() const override { return m_Rate; }
    int32_t width() const override { return m_Width; }
    int32_t height() const override { return m_Height; }

private:
    void Run() override
    {
        std::vector<uint8_t> px(size_t(m_Width) * size_t(m_Height) * 4);
        DrawBackground(px.data(), m_Width, m_Height);
        const auto period = std::chrono::duration<double>(1.0 / m_Rate);
        auto next = std::chrono::steady_clock::now();
        uint64_t number = 0;
        while (!stopRequested()) {
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
            std::this_thread::sleep_until(next);
            if (g_Paused) continue;
            DrawNumber(px.data(), m_Width, m_Height, number++);
            deliver(px.data(), m_Width, m_Height);
        }
    }

    int32_t m_Width;
    int32_t m_Height;
    double m_Rate;
};

}  // namespace

bool SyntheticCameraEnabled()
{
    const char* v = std::getenv("SCRENVO_TEST_CAMERA");
    return v != nullptr && *v != '\0' && std::string(v) != "0";
}

namespace {

bool SaneSize(int w, int h) { return w >= 2 && h >= 1 && w <= 7680 && h <= 4320; }

// The variable's "WxH@FPS" format and, after '>', the size the fake driver
// answers with instead of WxH. Empty when the variable holds neither form.
struct SyntheticSetting {
    tagCameraFormat listed;
    int32_t deliverW = 0;
    int32_t deliverH = 0;
};

bool ParseSetting(SyntheticSetting& out)
{
    const char* v = std::getenv("SCRENVO_TEST_CAMERA");
    int w = 0;
    int h = 0;
    double fps = 0;
    int n = 0;
    if (!v || std::sscanf(v, "%dx%d@%lf%n", &w, &h, &fps, &n) != 3 || !SaneSize(w, h) || fps < 1 || fps > 240)
        return false;
    out.listed = {kPixYUYV, w, h, {{1000, uint32_t(fps * 1000 + 0.5)}}};
    out.deliverW = w;
    out.deliverH = h;
    const char* rest = v + n;
    if (*rest == '\0') return true;
    int dw = 0;
    int dh = 0;
    char tail = 0;
    if (std::sscanf(rest, ">%dx%d%c", &dw, &dh, &tail) != 2 || !SaneSize(dw, dh)) return false;
    out.deliverW = dw;
    out.deliverH = dh;
    return true;
}

}  // namespace

std::vector<tagCameraFormat> SyntheticCameraFormats()
{
    SyntheticSetting s;
    if (ParseSetting(s)) return {s.listed};
    return {{kPixYUYV, 1280, 720, {{1, 30}}}, {kPixYUYV, 640, 480, {{1, 30}}}, {kPixMJPG, 1920, 1080, {{1, 15}}}};
}

void PauseSyntheticCamera(bool paused) { g_Paused = paused; }

int64_t SyntheticFrameNumber(const uint8_t* bgra, int32_t width, int32_t height)
{
    const int32_t stripeW = width / kStripes;
    if (stripeW < 1 || height < 2) return -1;
    const uint8_t* row = bgra + size_t(height / 4) * size_t(width) * 4;
    uint64_t n = 0;
    for (int i = 0; i < kStripes; ++i) {
        const uint8_t* p = row + (size_t(i) * size_t(stripeW) + size_t(stripeW) / 2) * 4;
        if (p[0] > 128) n |= uint64_t(1) << i;
    }
    return int64_t(n);
}

std::unique_ptr<ICameraCapture> OpenSyntheticCamera(const tagCameraFormat& format, double rate)
{
    if (format.width < 2 || format.height < 1 || format.maxRate() <= 0) return nullptr;
    // As a driver answering the size request: a size it lists is taken (or
    // replaced by the variable's answer); any other gets the nearest listed.
    SyntheticSetting setting;
    const bool fixed = ParseSetting(setting);
    tagCameraFormat chosen = format;
    const auto formats = SyntheticCameraFormats();
    const tagCameraFormat* nearest = nullptr;
    int64_t best = INT64_MAX;
    for (const auto& f : formats) {
        const int64_t d = std::abs(int64_t(f.width) - format.width) + std::abs(int64_t(f.height) - format.height);
        if (d < best) {
            best = d;
            nearest = &f;
        }
    }
    if (nearest) {
        chosen.width = nearest->width;
        chosen.height = nearest->height;
    }
    if (fixed && chosen.width == setting.listed.width && chosen.height == setting.listed.height) {
        chosen.width = setting.deliverW;
        chosen.height = setting.deliverH;
    }
    return std::make_unique<SyntheticCapture>(chosen, rate);
}

}  // namespace zem::camera
