#include "scale_reference.h"

#include <algorithm>

namespace scale_ref {

namespace {

uint32_t Ch(uint32_t p, int k)
{
    return (p >> (8 * k)) & 255u;
}
uint32_t Pack(const uint32_t v[4])
{
    return v[0] | (v[1] << 8) | (v[2] << 16) | (v[3] << 24);
}
uint32_t Sat(int64_t v)
{
    return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 255));
}

// One line of the two-pass method: `get(i)` reads source element i (a pixel
// of a row or of a column); returns dn elements.
template <class Get> Pixels Line(Get get, int sn, int dn, bool vertical)
{
    Pixels out(dn);
    float s = static_cast<float>(dn) / static_cast<float>(sn);
    if (s >= 1.0f) {
        int32_t step = static_cast<int32_t>(((1.0f / s) * 256.0f) * 16.0f);
        int64_t p = 0;
        for (int x = 0; x < dn; ++x) {
            int64_t i = p >> 12;
            if (i + 1 < sn) {
                uint32_t f = (p >> 4) & 255;
                uint32_t v[4];
                for (int k = 0; k < 4; ++k)
                    v[k] = (Ch(get(i + 1), k) * f + Ch(get(i), k) * (256 - f)) >> 8;
                out[x] = Pack(v);
                p += step;
            } else {
                out[x] = get(i);
            }
        }
        return out;
    }
    int32_t step = static_cast<int32_t>(4096.0f / s);
    for (int x = 0; x < dn; ++x) {
        int64_t p0 = int64_t(x) * step, p1 = int64_t(x + 1) * step;
        int64_t i0 = p0 / 4096, i1 = std::min<int64_t>(p1 / 4096, sn - 1);
        int64_t c0 = 4096 - p0 % 4096, c1 = p1 - 4096 * i1;
        uint32_t v[4];
        if (i1 == i0 + 1) {
            int64_t w0 = c0 / 32, w1 = c1 / 32, inv = 65536 / (w0 + w1);
            for (int k = 0; k < 4; ++k) {
                int64_t sum = (Ch(get(i0), k) * w0 + Ch(get(i1), k) * w1) % 65536;
                v[k] = Sat(((sum * inv) >> 16) + 1);
            }
            out[x] = Pack(v);
            continue;
        }
        bool e0 = c0 >= 2048, e1 = c1 >= 2048;
        int64_t n = (i1 - i0 - 1) + e0 + e1;
        if (!e0 && !e1 && n == 1) {
            out[x] = get(i0 + 1);
            continue;
        }
        int64_t inv = 65536 / n;
        for (int k = 0; k < 4; ++k) {
            int64_t sum = 0;
            for (int64_t i = i0 + 1; i < i1; ++i)
                sum += Ch(get(i), k);
            if (e0)
                sum += Ch(get(i0), k);
            if (e1)
                sum += Ch(get(i1), k);
            sum %= 65536;
            v[k] = Sat(((sum * inv) >> 16) + (vertical ? 1 : 0));
        }
        out[x] = Pack(v);
    }
    return out;
}

Pixels HPass(const Pixels &src, int sw, int rows, int dw)
{
    Pixels out(size_t(dw) * rows);
    for (int y = 0; y < rows; ++y) {
        Pixels l = Line([&](int64_t i) { return src[size_t(y) * sw + i]; }, sw, dw, false);
        std::copy(l.begin(), l.end(), out.begin() + size_t(y) * dw);
    }
    return out;
}

Pixels Nearest(const Pixels &src, int sw, int sh, int dw, int dh)
{
    Pixels out(size_t(dw) * dh);
    int32_t stepX = static_cast<int32_t>(4096.0f / (float(dw) / float(sw)));
    int32_t stepY = static_cast<int32_t>(4096.0f / (float(dh) / float(sh)));
    int64_t rp = 0;
    for (int y = 0; y < dh; ++y, rp += stepY) {
        int64_t cp = 0;
        for (int x = 0; x < dw; ++x, cp += stepX)
            out[size_t(y) * dw + x] = src[size_t(rp >> 12) * sw + (cp >> 12)];
    }
    return out;
}

} // namespace

Pixels Half(const Pixels &src, int sw, int sh, uint32_t fill)
{
    int dw = (sw + 1) / 2, dh = (sh + 1) / 2;
    Pixels out(size_t(dw) * dh, fill);
    int pairs = sh == 1 ? 1 : sh / 2;
    for (int y = 0; y < pairs; ++y)
        for (int x = 0; x < sw / 2; ++x) {
            int r1 = sh == 1 ? 0 : 2 * y + 1;
            uint32_t v[4];
            for (int k = 0; k < 4; ++k)
                v[k] = (Ch(src[size_t(2 * y) * sw + 2 * x], k) + Ch(src[size_t(2 * y) * sw + 2 * x + 1], k) +
                        Ch(src[size_t(r1) * sw + 2 * x], k) + Ch(src[size_t(r1) * sw + 2 * x + 1], k)) >>
                       2;
            out[size_t(y) * dw + x] = Pack(v);
        }
    if (sh % 2 == 1 && sh > 1)
        std::copy_n(out.begin() + size_t(sh / 2 - 1) * dw, dw, out.begin() + size_t(sh / 2) * dw);
    return out;
}

Pixels EnLarge(const Pixels &src, int sw, int sh, int dw, int dh)
{
    if (sw == dw && sh == dh)
        return src;
    Pixels out(size_t(dw) * dh);
    int32_t stepX = static_cast<int32_t>((1.0f / (float(dw) / float(sw))) * 256.0f);
    int32_t stepY = static_cast<int32_t>((1.0f / (float(dh) / float(sh))) * 256.0f);
    int64_t rp = 0;
    for (int y = 0; y < dh; ++y, rp += stepY) {
        int64_t i = rp >> 8;
        int64_t t = std::min<int64_t>(i, sh - 1), b = std::min<int64_t>(i + 1, sh - 1);
        uint32_t fy = rp & 255;
        int64_t cp = 0;
        for (int x = 0; x < dw; ++x, cp += stepX) {
            int64_t c0 = std::max<int64_t>(0, std::min<int64_t>(cp >> 8, sw - 2));
            int64_t c1 = std::min<int64_t>(c0 + 1, sw - 1);
            uint32_t fx = cp & 255;
            uint32_t v[4];
            for (int k = 0; k < 4; ++k) {
                uint32_t vl = Ch(src[t * sw + c0], k) * (256 - fy) + Ch(src[b * sw + c0], k) * fy;
                uint32_t vr = Ch(src[t * sw + c1], k) * (256 - fy) + Ch(src[b * sw + c1], k) * fy;
                v[k] = Sat(((vl * (256 - fx)) >> 16) + ((vr * fx) >> 16));
            }
            out[size_t(y) * dw + x] = Pack(v);
        }
    }
    return out;
}

Pixels StretchX(const Pixels &src, int sw, int sh, int dw, int dh)
{
    if (sw == dw && sh == dh)
        return src;
    return HPass(src, sw, sh, dw);
}

Pixels Stretch(const Pixels &src, int sw, int sh, int dw, int dh, bool nearest)
{
    if (sw == dw && sh == dh)
        return src;
    if (nearest)
        return Nearest(src, sw, sh, dw, dh);
    float sx = float(dw) / float(sw), sy = float(dh) / float(sh);
    if (sx == 0.5f && sy == 0.5f)
        return Half(src, sw, sh, 0);
    if (sx > 1.0f && sy > 1.0f)
        return EnLarge(src, sw, sh, dw, dh);
    Pixels tmp = HPass(src, sw, sh, dw);
    Pixels out(size_t(dw) * dh);
    for (int x = 0; x < dw; ++x) {
        Pixels col = Line([&](int64_t i) { return tmp[size_t(i) * dw + x]; }, sh, dh, true);
        for (int y = 0; y < dh; ++y)
            out[size_t(y) * dw + x] = col[y];
    }
    return out;
}

Pixels Shrink32(const Pixels &src, int sw, int sh, int dw, int dh, bool vertical)
{
    auto taps = [](int x, int sn, int dn) {
        double s = x / (double(dn) / double(sn));
        int left = int(s);
        int w0 = int((double(left) - s + 1.0) * 128.0);
        return std::pair<int, int>(left, w0);
    };
    Pixels out(size_t(dw) * dh);
    for (int y = 0; y < dh; ++y) {
        auto [r, b0] = vertical ? taps(y, sh, dh) : std::pair<int, int>(y, 128);
        int b1 = 128 - b0;
        int r1 = r + 1 < sh ? r + 1 : r;
        for (int x = 0; x < dw; ++x) {
            auto [i, a0] = taps(x, sw, dw);
            int a1 = 128 - a0;
            int i1 = i + 1 < sw ? i + 1 : i;
            uint32_t v[4];
            for (int k = 0; k < 4; ++k) {
                uint32_t up = (Ch(src[size_t(r) * sw + i], k) * a0 + Ch(src[size_t(r) * sw + i1], k) * a1) >> 7;
                uint32_t lo = (Ch(src[size_t(r1) * sw + i], k) * a0 + Ch(src[size_t(r1) * sw + i1], k) * a1) >> 7;
                v[k] = vertical ? (lo * b1 + up * b0) >> 7 : up;
            }
            out[size_t(y) * dw + x] = Pack(v);
        }
    }
    return out;
}

Bytes Shrink8(const Bytes &src, int sw, int sh, int dw, int dh)
{
    auto taps = [](int x, int sn, int dn) {
        double s = x / (double(dn) / double(sn));
        int left = int(s);
        return std::pair<int, int>(left, int((double(left) - s + 1.0) * 8.0));
    };
    Bytes out(size_t(dw) * dh);
    for (int y = 0; y < dh; ++y) {
        auto [r, b0] = taps(y, sh, dh);
        int r1 = r + 1 < sh ? r + 1 : r;
        for (int x = 0; x < dw; ++x) {
            auto [i, a0] = taps(x, sw, dw);
            int i1 = i + 1 < sw ? i + 1 : i;
            int up = src[size_t(r) * sw + i] * a0 + src[size_t(r) * sw + i1] * (8 - a0);
            int lo = src[size_t(r1) * sw + i] * a0 + src[size_t(r1) * sw + i1] * (8 - a0);
            out[size_t(y) * dw + x] = uint8_t((up * b0 + lo * (8 - b0)) >> 6);
        }
    }
    return out;
}

size_t FrameBytes(int layout, int w, int h)
{
    if (layout == 2)
        return size_t(w) * h * 4;
    return size_t(w) * h + 2 * size_t(w / 2) * (h / 2);
}

namespace {

// One plane: elements of `bpp` bytes, `chans` of them computed.
struct PlaneRef {
    const uint8_t *s;
    int sw, sh;
    uint8_t *d;
    int dw;
    int bpp, chans;
    int at(int x, int y, int c) const { return s[(size_t(y) * sw + x) * bpp + c]; }
};

void AreaPlane(const PlaneRef &p, float sx, float sy, int r0, int r1, float fyA)
{
    float stepX = 1.0f / sx, stepY = 1.0f / sy;
    for (int y = r0; y < r1; ++y) {
        float fyB = fyA + stepY;
        // Odd sizes: positions from the full-size scale can pass the last
        // row of a half-size chroma plane; the first row is held inside.
        int iyA = std::min(int(fyA), p.sh - 1), iyB = int(fyB);
        float gA = fyA - int(fyA), gB = fyB - iyB;
        int iyBc = std::min(iyB, p.sh - 1);
        float fxA = 0.0f;
        for (int x = 0; x < p.dw; ++x) {
            float fxB = fxA + stepX;
            int ixA = std::min(int(fxA), p.sw - 1), ixB = int(fxB);
            float hA = fxA - int(fxA), hB = fxB - ixB;
            int ixBc = std::min(ixB, p.sw - 1);
            for (int c = 0; c < p.chans; ++c) {
                auto row = [&](int r) {
                    int whole = 0;
                    for (int i = ixA + 1; i < ixB; ++i)
                        whole += p.at(std::min(i, ixBc), r, c);
                    float v = (1.0f - hA) * float(p.at(ixA, r, c));
                    v = v + float(whole);
                    return v + hB * float(p.at(ixBc, r, c));
                };
                float total = (1.0f - gA) * row(iyA);
                for (int r = iyA + 1; r < iyB; ++r)
                    total = total + row(std::min(r, iyBc));
                total = total + gB * row(iyBc);
                p.d[(size_t(y) * p.dw + x) * p.bpp + c] = uint8_t(int((total * sx) * sy));
            }
            if (p.bpp == 4)
                p.d[(size_t(y) * p.dw + x) * 4 + 3] = 255;
            fxA = fxB;
        }
        fyA = fyB;
    }
}

void BilinearPlane(const PlaneRef &p, float sx, float sy, int r0, int r1, float fy, bool verticalOnly)
{
    float stepX = 1.0f / sx, stepY = 1.0f / sy;
    for (int y = r0; y < r1; ++y, fy += stepY) {
        int iy = int(fy);
        float wy = fy - iy;
        int lo = std::min(iy + 1, p.sh - 1);
        iy = std::min(iy, p.sh - 1); // odd sizes, as above
        float fx = 0.0f;
        for (int x = 0; x < p.dw; ++x, fx += stepX) {
            int ix = std::min(int(fx), p.sw - 1);
            int ir = std::min(ix + 1, p.sw - 1);
            float wx = fx - ix;
            for (int c = 0; c < p.chans; ++c) {
                float v;
                if (verticalOnly)
                    v = float(p.at(ix, iy, c)) * (1.0f - wy) + float(p.at(ix, lo, c)) * wy;
                else
                    v = (float(p.at(ix, iy, c)) * (1.0f - wx) + float(p.at(ir, iy, c)) * wx) * (1.0f - wy) +
                        (float(p.at(ix, lo, c)) * (1.0f - wx) + float(p.at(ir, lo, c)) * wx) * wy;
                p.d[(size_t(y) * p.dw + x) * p.bpp + c] = uint8_t(int(v));
            }
            if (p.bpp == 4)
                p.d[(size_t(y) * p.dw + x) * 4 + 3] = 255;
        }
    }
}

void Bands(int layout, const Bytes &src, int sw, int sh, Bytes &dst, int dw, int dh, int workers)
{
    float sx = float(dw) / float(sw), sy = float(dh) / float(sh);
    bool shrink = dh < sh;
    int b = std::max(2, (dh / workers) & ~1);
    for (int first = 0; first < dh; first += b) {
        int end = std::min(first + b, dh);
        float fy = first * (1.0f / sy);
        if (layout == 2) {
            PlaneRef p{src.data(), sw, sh, dst.data(), dw, 4, 3};
            shrink ? AreaPlane(p, sx, sy, first, end, fy) : BilinearPlane(p, sx, sy, first, end, fy, false);
            continue;
        }
        PlaneRef y{src.data(), sw, sh, dst.data(), dw, 1, 1};
        shrink ? AreaPlane(y, sx, sy, first, end, fy) : BilinearPlane(y, sx, sy, first, end, fy, false);
        int c0 = first / 2, c1 = end / 2;
        if (dw / 2 < 1)
            continue;
        float cfy = c0 * (1.0f / sy);
        int planes = layout == 0 ? 2 : 1, bpp = layout == 0 ? 1 : 2;
        for (int k = 0; k < planes; ++k) {
            PlaneRef c{src.data() + size_t(sw) * sh + size_t(k) * (sw / 2) * (sh / 2),
                       sw / 2,
                       sh / 2,
                       dst.data() + size_t(dw) * dh + size_t(k) * (dw / 2) * (dh / 2),
                       dw / 2,
                       bpp,
                       bpp};
            shrink ? AreaPlane(c, sx, sy, c0, c1, cfy) : BilinearPlane(c, sx, sy, c0, c1, cfy, true);
        }
    }
}

} // namespace

Bytes ScaleFrame(int layout, const Bytes &src, int sw, int sh, int dw, int dh, int workers)
{
    Bytes dst(FrameBytes(layout, dw, dh));
    if (sw == dw && sh == dh)
        return src;
    if (layout != 2 && dw / 2 == sw / 2 && dh / 2 == sh / 2) {
        // Equal halves: luma rows copied, chroma unchanged; a destination
        // one larger repeats the last source column or row.
        for (int y = 0; y < dh; ++y)
            for (int x = 0; x < dw; ++x)
                dst[size_t(y) * dw + x] = src[size_t(std::min(y, sh - 1)) * sw + std::min(x, sw - 1)];
        if (dh >= 2)
            std::copy(src.begin() + size_t(sw) * sh, src.end(), dst.begin() + size_t(dw) * dh);
        return dst;
    }
    if ((dw > sw && dh < sh) || (dw < sw && dh > sh)) {
        Bytes tmp = ScaleFrame(layout, src, sw, sh, dw, sh, workers);
        return ScaleFrame(layout, tmp, dw, sh, dw, dh, workers);
    }
    Bands(layout, src, sw, sh, dst, dw, dh, workers);
    return dst;
}

} // namespace scale_ref
