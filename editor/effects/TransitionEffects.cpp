#include "TransitionEffects.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "BmpUtil.h"
#include "EditorDrawing.h"
#include "GifObj.h"
#include "MyCGContext.h"

namespace zemcut {

namespace {

// The constants the transitions were tuned with; the pictures depend on
// these exact values, not on the true pi.
constexpr double kPi = 3.141592;
constexpr double kHalfPi = 1.570796;
constexpr double kQuarterPi = 0.785398;
constexpr double kThreeQuarterPi = 2.3561940000000003;

constexpr std::array<const char*, 23> kNames = {
    "クロスディゾルブ", "黒にフェード",     "白にフェード",   "モザイク",         "左にワイプ",   "右にワイプ",
    "上へワイプ",       "下へワイプ",       "左へスライド",   "右へスライド",     "上へスライド", "下へスライド",
    "ボックス(開く)",   "ボックス(閉じる)", "サークル(開く)", "サークル(閉じる)", "クロック",     "3D横回転",
    "3D縦回転",         "キューブ横回転",   "キューブ縦回転", "gifマスク",        nullptr};

inline uint32_t Channel(uint32_t p, int shift) { return (p >> shift) & 0xFFu; }

// trunc(a x wa + b x wb) per colour channel, alpha 255. The weights of every
// caller sum to at most 1, so no channel leaves 0..255.
inline uint32_t Blend(uint32_t a, uint32_t b, double wa, double wb)
{
    uint32_t out = 0xFF000000u;
    for (int shift = 0; shift <= 16; shift += 8) {
        const double v = std::trunc(Channel(a, shift) * wa + Channel(b, shift) * wb);
        out |= (static_cast<uint32_t>(v) & 0xFFu) << shift;
    }
    return out;
}

// Blend with one pair of weights over a whole frame. On a large frame every
// channel result comes from a table of all 256 x 256 pairs, made with the
// very same expression, so the picture is the same byte for byte.
void BlendAll(const uint32_t* a, const uint32_t* b, uint32_t* out, size_t n, double wa, double wb)
{
    if (n < 256 * 256) {
        for (size_t i = 0; i < n; ++i) out[i] = Blend(a[i], b[i], wa, wb);
        return;
    }
    std::vector<uint8_t> table(256 * 256);
    for (uint32_t x = 0; x < 256; ++x) {
        for (uint32_t y = 0; y < 256; ++y) {
            table[x << 8 | y] = static_cast<uint8_t>(static_cast<uint32_t>(std::trunc(x * wa + y * wb)) & 0xFFu);
        }
    }
    for (size_t i = 0; i < n; ++i) {
        const uint32_t pa = a[i];
        const uint32_t pb = b[i];
        out[i] = 0xFF000000u | static_cast<uint32_t>(table[(pa & 0xFF) << 8 | (pb & 0xFF)]) |
                 static_cast<uint32_t>(table[(pa & 0xFF00) | (pb >> 8 & 0xFF)]) << 8 |
                 static_cast<uint32_t>(table[(pa >> 8 & 0xFF00) | (pb >> 16 & 0xFF)]) << 16;
    }
}

// One pass of the mosaic: runs of `run` pixels, `stride` apart, each set to
// the run's mean colour (sum div count); every pixel keeps its own alpha.
void MeanRuns(const uint32_t* src, uint32_t* dst, int count, int stride, int run)
{
    for (int start = 0; start < count; start += run) {
        const int n = std::min(run, count - start);
        uint32_t sum[3] = {0, 0, 0};
        for (int i = 0; i < n; ++i) {
            const uint32_t p = src[static_cast<size_t>(start + i) * stride];
            sum[0] += Channel(p, 0);
            sum[1] += Channel(p, 8);
            sum[2] += Channel(p, 16);
        }
        const uint32_t mean = (sum[0] / n) | ((sum[1] / n) << 8) | ((sum[2] / n) << 16);
        for (int i = 0; i < n; ++i) {
            const size_t at = static_cast<size_t>(start + i) * stride;
            dst[at] = (src[at] & 0xFF000000u) | mean;
        }
    }
}

void Mosaic(const uint32_t* a, const uint32_t* b, uint32_t* out, int w, int h, double r)
{
    const double f = 2.0 * (r < 0.5 ? r : 1.0 - r);
    const uint32_t* src = r < 0.5 ? a : b;
    int bw = static_cast<int>(std::trunc((w / 8) * f));
    int bh = static_cast<int>(std::trunc((h / 8) * f));
    if (bw < 2) bw = 1;
    if (bh < 2) bh = 1;
    // Every pixel of the scratch frame is written by the row pass.
    std::unique_ptr<uint32_t[]> scratch(new uint32_t[static_cast<size_t>(w) * h]);
    for (int y = 0; y < h; ++y) {
        const size_t row = static_cast<size_t>(y) * w;
        MeanRuns(src + row, scratch.get() + row, w, 1, bw);
    }
    // The column pass walks rows, summing every column of a run of rows at
    // once: the same sums and divisions as column by column, in memory order.
    std::vector<uint32_t> sums(static_cast<size_t>(w) * 3);
    for (int start = 0; start < h; start += bh) {
        const int count = std::min(bh, h - start);
        std::fill(sums.begin(), sums.end(), 0u);
        for (int y = start; y < start + count; ++y) {
            const uint32_t* row = scratch.get() + static_cast<size_t>(y) * w;
            for (int x = 0; x < w; ++x) {
                sums[3 * x] += Channel(row[x], 0);
                sums[3 * x + 1] += Channel(row[x], 8);
                sums[3 * x + 2] += Channel(row[x], 16);
            }
        }
        for (int x = 0; x < w; ++x) {
            const uint32_t n = static_cast<uint32_t>(count);
            sums[3 * x] = (sums[3 * x] / n) | ((sums[3 * x + 1] / n) << 8) | ((sums[3 * x + 2] / n) << 16);
        }
        for (int y = start; y < start + count; ++y) {
            const size_t row = static_cast<size_t>(y) * w;
            for (int x = 0; x < w; ++x) out[row + x] = (scratch[row + x] & 0xFF000000u) | sums[3 * x];
        }
    }
}

// The soft wipes: the edge runs to 105 % of the size, so its soft zone has
// left the frame by the end. A zone of 0 pixels (frames under 20 pixels)
// makes the edge hard instead of dividing by zero. The weight depends on the
// column (4, 5) or the row (6, 7) only, so it is worked out once for each.
void SoftWipe(int type, const uint32_t* a, const uint32_t* b, uint32_t* out, int w, int h, double r)
{
    const bool across = type == 4 || type == 5;
    const int size = across ? w : h;
    const double p = std::trunc(size * r * 1.05);
    const int e = across ? w / 20 : h / 20;
    auto weight = [e](double d) { return e > 0 ? std::min(1.0, d / e) : 1.0; };
    // -1: A as it is; otherwise B's weight f of blend(A, B, 1 - f, f).
    std::vector<double> f(static_cast<size_t>(size), -1.0);
    for (int q = 0; q < size; ++q) {
        switch (type) {
        case 4:
            if (q >= w - p) f[q] = weight(p - w + q);
            break;
        case 5:
        case 7:
            if (q <= p) f[q] = weight(p - q);
            break;
        default:
            if (q >= h - p) f[q] = weight(q - (h - p));
            break;
        }
    }
    for (int y = 0; y < h; ++y) {
        const size_t row = static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            const double fx = f[static_cast<size_t>(across ? x : y)];
            const size_t i = row + x;
            if (fx < 0) {
                out[i] = a[i];
            } else if (fx == 1.0) {
                out[i] = 0xFF000000u | b[i];  // trunc(A x 0 + B x 1) is B
            } else {
                out[i] = Blend(a[i], b[i], 1.0 - fx, fx);
            }
        }
    }
}

void Slide(int type, const uint32_t* a, const uint32_t* b, uint32_t* out, int w, int h, double r)
{
    const int p = type <= 9 ? std::min(w, static_cast<int>(std::trunc(w * r)))
                            : std::min(h, static_cast<int>(std::trunc(h * r)));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            int bx = -1;
            int by = y;
            switch (type) {
            case 8:
                if (x >= w - p) bx = x - (w - p);
                break;
            case 9:
                if (x < p) bx = (w - p) + x;
                break;
            case 10:
                if (y >= h - p) {
                    bx = x;
                    by = y - (h - p);
                }
                break;
            default:
                if (y < p) {
                    bx = x;
                    by = (h - p) + y;
                }
                break;
            }
            out[i] = bx >= 0 ? b[static_cast<size_t>(by) * w + bx] : a[i];
        }
    }
}

// Boxes, circles and the clock: the shape is drawn antialiased into a mask
// and each pixel is chosen by the mask's blue. Boxes and circles are blue on
// red, so a pixel the shape covers even partly is inside; the clock's sector
// is black on magenta, so only pixels it covers completely are.
void Shape(int type, const uint32_t* a, const uint32_t* b, uint32_t* out, int w, int h, double r)
{
    if (type == 16 && r == 0) {
        std::memcpy(out, a, static_cast<size_t>(w) * h * sizeof(uint32_t));
        return;
    }
    std::vector<uint32_t> mask(static_cast<size_t>(w) * h);
    tagMyCGContextRef* ctx = CreateMyCGContext(w, h, mask.data());
    if (ctx == nullptr) return;
    constexpr uint32_t kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu, kMagenta = 0xFFFF00FFu, kBlack = 0xFF000000u;
    const uint32_t* inside = b;
    const uint32_t* outside = a;
    bool clock = false;
    if (type == 12 || type == 13) {
        const double s = type == 12 ? r : 1.0 - r;
        const int bw = static_cast<int>(std::trunc(w * s));
        const int bh = static_cast<int>(std::trunc(h * s));
        FillMyCGContextRect(ctx, 0, 0, w, h, kRed);
        FillMyCGContextRect(ctx, (w - bw) / 2, (h - bh) / 2, bw, bh, kBlue);
        if (type == 13) std::swap(inside, outside);
    } else if (type == 14 || type == 15) {
        const double s = type == 14 ? r : 1.0 - r;
        const int d = static_cast<int>(std::trunc(std::max(w, h) * s * 1.2));
        FillMyCGContextRect(ctx, 0, 0, w, h, kRed);
        FillMyCGContextEllipse(ctx, (w - d) / 2, (h - d) / 2, d, d, kBlue);
        if (type == 15) std::swap(inside, outside);
    } else {
        clock = true;
        FillMyCGContextRect(ctx, 0, 0, w, h, kMagenta);
        // The sector still to be swept: from 12 o'clock round the long way
        // to the hand, so B grows clockwise from 12 o'clock.
        FillMyCGContextArc(ctx, w / 2, h / 2, kBlack, std::max(w, h) * 1.2, kHalfPi, kHalfPi - 2 * kPi * r);
        std::swap(inside, outside);
    }
    DeleteMyCGContext(ctx);
    const size_t n = static_cast<size_t>(w) * h;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t blue = mask[i] & 0xFFu;
        const bool in = clock ? blue == 0 : blue > 0;
        out[i] = in ? inside[i] : outside[i];
    }
}

void FillBlack(uint32_t* out, int w, int h) { std::fill_n(out, static_cast<size_t>(w) * h, 0xFF000000u); }

void Turn3D(int type, const uint32_t* a, const uint32_t* b, uint32_t* out, int w, int h, double r)
{
    FillBlack(out, w, h);
    const double phi = kPi * r;
    if (type == 17) {
        const double half = w / 2;
        if (r < 0.5) {
            ProjectPictureH(out, a, w, h, std::cos(kPi - phi) * half, w + std::sin(kPi - phi) * half,
                            std::cos(phi) * half, w - std::sin(phi) * half);
        } else {
            const double t = kPi * (r - 0.5);
            ProjectPictureH(out, b, w, h, std::cos(-kHalfPi - t) * half, w + std::sin(-kHalfPi - t) * half,
                            std::cos(kHalfPi - t) * half, w + std::sin(kHalfPi - t) * half);
        }
        return;
    }
    const double half = h / 2;
    if (r < 0.5) {
        ProjectPictureV(out, a, w, h, -half * std::cos(phi), w + half * std::sin(phi), -half * std::cos(phi + kPi),
                        w + half * std::sin(phi + kPi));
    } else {
        ProjectPictureV(out, b, w, h, -half * std::cos(kPi + phi), w + half * std::sin(kPi + phi),
                        -half * std::cos(phi), w + half * std::sin(phi));
    }
}

void Cube(int type, const uint32_t* a, const uint32_t* b, uint32_t* out, int w, int h, double r)
{
    FillBlack(out, w, h);
    const double theta = -kHalfPi * r;
    const int half = type == 19 ? w / 2 : h / 2;
    const double radius = std::sqrt(static_cast<double>(half) * (2 * half));
    const double axis = w + half;
    auto x = [&](double alpha) { return std::cos(alpha + theta) * radius; };
    auto z = [&](double alpha) { return std::sin(alpha + theta) * radius + axis; };
    auto draw = type == 19 ? ProjectPictureH : ProjectPictureV;
    draw(out, a, w, h, x(-kThreeQuarterPi), z(-kThreeQuarterPi), x(-kQuarterPi), z(-kQuarterPi));
    draw(out, b, w, h, x(-kQuarterPi), z(-kQuarterPi), x(kQuarterPi), z(kQuarterPi));
}

void GifMask(CGifObj* gif, const uint32_t* a, const uint32_t* b, uint32_t* out, int w, int h, double r)
{
    const size_t n = static_cast<size_t>(w) * h;
    const int frames = gif != nullptr ? gif->GetImageNum() : 0;
    const int64_t sw = gif != nullptr ? gif->m_screenWidth : 0;
    const int64_t sh = gif != nullptr ? gif->m_screenHeight : 0;
    if (frames <= 0 || sw <= 0 || sh <= 0 || sw * sh > CGifObj::kMaxFramePixels) {
        std::memcpy(out, a, n * sizeof(uint32_t));
        return;
    }
    // The animation runs once over the transition: the frame whose running
    // sum of delays (in ms) first reaches the position.
    int64_t total = 0;
    for (int i = 0; i < frames; ++i) total += static_cast<int64_t>(gif->GetImageObj(i)->delay) * 10;
    const double target = std::trunc(r * static_cast<double>(total));
    int chosen = frames - 1;
    int64_t running = 0;
    for (int i = 0; i < frames; ++i) {
        running += static_cast<int64_t>(gif->GetImageObj(i)->delay) * 10;
        if (static_cast<double>(running) >= target) {
            chosen = i;
            break;
        }
    }
    std::vector<uint32_t> page(static_cast<size_t>(sw * sh));
    int32_t alpha = 0;
    if (gif->MakeDrawPage(chosen, 0, page.data(), &alpha) != 0) {
        std::memcpy(out, a, n * sizeof(uint32_t));
        return;
    }
    std::vector<uint32_t> mask(n);
    CBmpUtil::Raw_Stretch(page.data(), static_cast<int32_t>(sw), static_cast<int32_t>(sh), mask.data(), w, h);
    for (size_t i = 0; i < n; ++i) {
        const double red = Channel(mask[i], 16);
        const double blue = Channel(mask[i], 0);
        if (red + blue == 0) {
            out[i] = 0xFF000000u;
            continue;
        }
        const double wa = red / (red + blue);
        const double wb = blue / (red + blue);
        uint32_t p = 0xFF000000u;
        for (int shift = 0; shift <= 16; shift += 8) {
            const double v = std::min(255.0, std::trunc(Channel(a[i], shift) * wa + Channel(b[i], shift) * wb));
            p |= static_cast<uint32_t>(v) << shift;
        }
        out[i] = p;
    }
}

}  // namespace

int GetTransitionTypeNum() { return static_cast<int>(kNames.size()) - 1; }

const char* GetTransitionTypeName(int n)
{
    return n >= 0 && n < static_cast<int>(kNames.size()) ? kNames[static_cast<size_t>(n)] : nullptr;
}

namespace {

// One perspective drawing for both axes. "Along" is the axis the two edges
// lie on (columns for a turn about the vertical axis, rows for the other),
// "across" the other one; the picture stands at depth z, seen from D = w.
void ProjectPicture(bool vertical, uint32_t* out, const uint32_t* src, int w, int h, double e1, double z1, double e2,
                    double z2)
{
    if (!(e1 < e2) || w <= 0 || h <= 0) return;
    const int along = vertical ? h : w;
    const int across = vertical ? w : h;
    const double depth = w;
    const int centreAlong = along / 2;
    const int centreAcross = across / 2;
    const double k1 = depth / z1;
    const double k2 = depth / z2;
    const double s1 = e1 * k1 + centreAlong;
    const double s2 = e2 * k2 + centreAlong;
    if (!std::isfinite(s1) || !std::isfinite(s2) || !(s2 > s1)) return;
    auto at = [w, vertical](int i, int j) {
        return vertical ? static_cast<size_t>(i) * w + j : static_cast<size_t>(j) * w + i;
    };
    const int first = static_cast<int>(std::clamp(std::trunc(s1), 0.0, static_cast<double>(along)));
    for (int i = first; i < along && i < s2; ++i) {
        // The extent across at this line, interpolated between the edges'.
        const double span = k1 * across + (i - s1) * (k2 * across - k1 * across) / (s2 - s1);
        if (!(span > 0)) continue;
        const double start = centreAcross - span / 2;
        const double end = centreAcross + span / 2;
        const double model = (i - centreAlong) * across / span;
        const int srcAlong = static_cast<int>(std::clamp(std::trunc((model - e1) * along / (e2 - e1)), 0.0,
                                                         along - 1.0));
        const int j0 = static_cast<int>(std::clamp(std::trunc(start), 0.0, static_cast<double>(across)));
        for (int j = j0; j < across && j < end; ++j) {
            const int srcAcross = static_cast<int>(std::clamp(std::trunc((j - start) / span * across), 0.0,
                                                              across - 1.0));
            out[at(i, j)] = src[at(srcAlong, srcAcross)];
        }
    }
}

}  // namespace

void ProjectPictureH(uint32_t* out, const uint32_t* src, int w, int h, double x1, double z1, double x2, double z2)
{
    ProjectPicture(false, out, src, w, h, x1, z1, x2, z2);
}

void ProjectPictureV(uint32_t* out, const uint32_t* src, int w, int h, double y1, double z1, double y2, double z2)
{
    ProjectPicture(true, out, src, w, h, y1, z1, y2, z2);
}

void VF_MakeTransitionFrame(int type, CGifObj* gif, int w, int h, const uint32_t* a, const uint32_t* b, uint32_t* out,
                            double T, double t)
{
    if (type < 0 || type >= GetTransitionTypeNum() || w <= 0 || h <= 0 || a == nullptr || b == nullptr ||
        out == nullptr) {
        return;
    }
    const size_t n = static_cast<size_t>(w) * h;
    if (!(T > 0) || !std::isfinite(T)) {
        std::memcpy(out, b, n * sizeof(uint32_t));
        return;
    }
    const double tp = std::min(T, std::max(0.0, t));
    const double r = tp / T;
    switch (type) {
    case 0: BlendAll(a, b, out, n, (T - tp) / T, r); break;
    case 1:
    case 2: {
        const double half = T / 2;
        const double wa = tp < half ? (half - tp) / half : 0.0;
        const double wb = tp >= half ? (tp - half) / half : 0.0;
        if (type == 1) {
            BlendAll(a, b, out, n, wa, wb);
            break;
        }
        for (size_t i = 0; i < n; ++i) {
            uint32_t p = 0xFF000000u;
            for (int shift = 0; shift <= 16; shift += 8) {
                double v = 255;
                if (wa != 0) {
                    v = std::trunc(Channel(a[i], shift) * wa + (1 - wa) * 255);
                } else if (wb != 0) {
                    v = std::trunc(Channel(b[i], shift) * wb + (1 - wb) * 255);
                }
                p |= static_cast<uint32_t>(v) << shift;
            }
            out[i] = p;
        }
        break;
    }
    case 3: Mosaic(a, b, out, w, h, r); break;
    case 4:
    case 5:
    case 6:
    case 7: SoftWipe(type, a, b, out, w, h, r); break;
    case 8:
    case 9:
    case 10:
    case 11: Slide(type, a, b, out, w, h, r); break;
    case 12:
    case 13:
    case 14:
    case 15:
    case 16: Shape(type, a, b, out, w, h, r); break;
    case 17:
    case 18: Turn3D(type, a, b, out, w, h, r); break;
    case 19:
    case 20: Cube(type, a, b, out, w, h, r); break;
    default: GifMask(gif, a, b, out, w, h, r); break;
    }
}

}  // namespace zemcut
