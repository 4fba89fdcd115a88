// CGifObj: page composition and the text dump.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "GifObj.h"
#include "GifObjDetail.h"

namespace {

// The part of a frame's rectangle that lies on the screen.
struct Clip {
    int32_t x0, y0, x1, y1;  // frame coordinates, [x0, x1) x [y0, y1)
    bool Empty() const { return x0 >= x1 || y0 >= y1; }
};

// left may be negative or past the screen. On a 100-wide screen, a 50-wide frame at left -10 keeps
// columns 10 to 49, one at 80 keeps 0 to 19, and one at 120 keeps none.
Clip ClipFrame(const tagImageObj& img, int32_t sw, int32_t sh)
{
    Clip c;
    c.x0 = std::max(0, -img.left);
    c.y0 = std::max(0, -img.top);
    c.x1 = int32_t(std::clamp<int64_t>(int64_t(sw) - img.left, 0, img.width));
    c.y1 = int32_t(std::clamp<int64_t>(int64_t(sh) - img.top, 0, img.height));
    return c;
}

}  // namespace

void CGifObj::DrawFrame(const tagImageObj& img, const uint32_t lut[256])
{
    // The index image must hold exactly width x height entries, since the loops below read it
    // without further checks. An undecoded frame leaves the canvas as it was.
    if (!img.decoded || img.index.size() != size_t(int64_t(img.width) * img.height)) {
        return;
    }
    Clip c = ClipFrame(img, m_screenWidth, m_screenHeight);
    if (c.Empty()) {
        return;
    }
    // A negative value equals no uint8_t, so without a transparent index the whole clip is drawn.
    int32_t t = img.transparent;
    for (int32_t y = c.y0; y < c.y1; y++) {
        const uint8_t* src = &img.index[size_t(y) * size_t(img.width)];
        uint32_t* dst = &m_canvas[size_t(y + img.top) * size_t(m_screenWidth) + size_t(img.left)];
        for (int32_t x = c.x0; x < c.x1; x++) {
            if (src[x] != t) {
                dst[x] = lut[src[x]];
            }
        }
    }
}

// Needs no decoded pixels; the screen under transparent parts is filled too.
void CGifObj::FillRect(const tagImageObj& img, uint32_t bg)
{
    Clip c = ClipFrame(img, m_screenWidth, m_screenHeight);
    if (c.Empty()) {
        return;
    }
    for (int32_t y = c.y0; y < c.y1; y++) {
        uint32_t* dst = &m_canvas[size_t(y + img.top) * size_t(m_screenWidth) + size_t(img.left)];
        std::fill(dst + c.x0, dst + c.x1, bg);
    }
}

void CGifObj::SaveRect(const tagImageObj& img)
{
    m_savedRect.clear();
    if (!img.decoded) {
        return;
    }
    // The copy has the full frame size and frame coordinates, so RestoreRect can index it like
    // img.index. Parts off the screen stay 0 and are not read back.
    m_savedRect.assign(size_t(int64_t(img.width) * img.height), 0);
    Clip c = ClipFrame(img, m_screenWidth, m_screenHeight);
    if (c.Empty()) {
        return;
    }
    for (int32_t y = c.y0; y < c.y1; y++) {
        const uint32_t* src = &m_canvas[size_t(y + img.top) * size_t(m_screenWidth) + size_t(img.left)];
        std::copy(src + c.x0, src + c.x1, &m_savedRect[size_t(y) * size_t(img.width)]);
    }
}

void CGifObj::RestoreRect(const tagImageObj& img)
{
    if (!img.decoded || m_savedRect.size() != img.index.size()) {
        m_savedRect.clear();
        return;
    }
    Clip c = ClipFrame(img, m_screenWidth, m_screenHeight);
    for (int32_t y = c.y0; y < c.y1 && !c.Empty(); y++) {
        const uint8_t* idx = &img.index[size_t(y) * size_t(img.width)];
        const uint32_t* src = &m_savedRect[size_t(y) * size_t(img.width)];
        uint32_t* dst = &m_canvas[size_t(y + img.top) * size_t(m_screenWidth) + size_t(img.left)];
        for (int32_t x = c.x0; x < c.x1; x++) {
            // DrawFrame left the transparent pixels alone, so only the others need their old
            // colour back.
            if (idx[x] != img.transparent) {
                dst[x] = src[x];
            }
        }
    }
    m_savedRect.clear();
}

// m_canvas keeps the last page made, so going forward costs only the frames between. From page 1
// to page 4, frame 1 is disposed of, frames 2 and 3 are applied, then 4 is drawn. Going back
// starts again from frame 0.
int32_t CGifObj::MakeDrawPage(int32_t n, uint32_t bg, uint32_t* out, int32_t* alpha)
{
    if (n < 0 || n >= GetImageNum()) {
        return -1;
    }
    int64_t area = int64_t(m_screenWidth) * m_screenHeight;
    if (area > kMaxFramePixels) {
        return -1;
    }
    // A new screen size voids the canvas, and with it the page number and saved rectangle that
    // refer to it.
    if (m_canvas.size() != size_t(area)) {
        m_canvas.assign(size_t(area), 0);
        m_pageOnCanvas = -1;
        m_savedRect.clear();
    }
    if (m_pageOnCanvas != n) {
        int32_t start = 0;
        int32_t p = m_pageOnCanvas;
        if (p >= 0 && p < n) {
            const tagImageObj& prev = *m_images[size_t(p)];
            // Disposal 8 clears the frame's rectangle and 12 puts back what it covered. This waits
            // until a later page is wanted, so page p itself still shows the frame.
            if (prev.disposal == 8) {
                FillRect(prev, bg);
            } else if (prev.disposal == 12) {
                RestoreRect(prev);
            }
            start = p + 1;
        } else if (p > n) {
            std::fill(m_canvas.begin(), m_canvas.end(), bg);
            m_pageOnCanvas = -1;
            m_savedRect.clear();
        }
        tagImageObj& cur = *m_images[size_t(n)];
        // An opaque frame that covers the screen overwrites every pixel, so the frames between
        // need no drawing. If its decode fails, start stays and they are drawn after all.
        if (cur.left == 0 && cur.top == 0 && cur.width == m_screenWidth && cur.height == m_screenHeight &&
            cur.transparent < 0 && DecodeImage(n)) {
            start = n;
        }
        uint32_t lut[256];
        for (int32_t i = start; i < n; i++) {
            tagImageObj& img = *m_images[size_t(i)];
            // Seen from a later page, a disposal 12 frame leaves no trace and a disposal 8 frame
            // just a cleared rectangle, so neither is decoded.
            if (img.disposal == 12) {
                continue;
            }
            if (img.disposal == 8) {
                FillRect(img, bg);
                continue;
            }
            DecodeImage(i);
            MakeLut(img, true, false, lut);
            DrawFrame(img, lut);
        }
        DecodeImage(n);
        // Must run before DrawFrame: it keeps the pixels the frame is about to cover.
        if (cur.disposal == 12) {
            SaveRect(cur);
        }
        MakeLut(cur, true, false, lut);
        DrawFrame(cur, lut);
    }
    if (out) {
        std::copy(m_canvas.begin(), m_canvas.end(), out);
    }
    m_pageOnCanvas = n;
    if (alpha) {
        *alpha = std::any_of(m_canvas.begin(), m_canvas.end(), [](uint32_t v) { return v < 0xFF000000u; }) ? 1 : 0;
    }
    return 0;
}

// Maps a single frame without clipping or disposal; out needs width x height pixels. A bad index
// returns -1, as does a frame without a transparent index. A failed decode leaves out untouched.
int32_t CGifObj::MakeRawPage(int32_t index, uint32_t* out)
{
    tagImageObj* img = GetImageObj(index);
    if (!img) {
        return -1;
    }
    if (out && DecodeImage(index)) {
        uint32_t lut[256];
        MakeLut(*img, true, true, lut);
        for (size_t i = 0; i < img->index.size(); i++) {
            out[i] = lut[img->index[i]];
        }
    }
    return img->transparent;
}

// ---------------------------------------------------------------------------
// Trace

void CGifObj::SetTrace(int32_t n)
{
    // 0 stops tracing but keeps the text. A negative value empties a log that holds text and
    // leaves the flag alone.
    if (n >= 0) {
        m_traceFlag = n;
    } else if (!m_trace.empty()) {
        m_trace.clear();
        m_trace.shrink_to_fit();
    } else {
        m_traceFlag = n;
    }
}

void CGifObj::Trace(const char* text)
{
    if (m_traceFlag && text) {
        m_trace.append(text, strnlen(text, sizeof(m_format) - 1));
    }
}

// The format strings are this file's own constants, never file data.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void CGifObj::Trace(const char* fmt, int32_t a)
{
    if (m_traceFlag) {
        // snprintf returns the length it wanted, which may exceed the buffer, or a negative value
        // on error. The clamp appends just what was stored.
        int k = std::snprintf(m_format, sizeof(m_format), fmt, a);
        m_trace.append(m_format, size_t(std::clamp(k, 0, int(sizeof(m_format)) - 1)));
    }
}

void CGifObj::Trace(const char* fmt, int32_t a, int32_t b)
{
    if (m_traceFlag) {
        int k = std::snprintf(m_format, sizeof(m_format), fmt, a, b);
        m_trace.append(m_format, size_t(std::clamp(k, 0, int(sizeof(m_format)) - 1)));
    }
}

void CGifObj::Trace(const char* fmt, int32_t a, int32_t b, int32_t c)
{
    if (m_traceFlag) {
        int k = std::snprintf(m_format, sizeof(m_format), fmt, a, b, c);
        m_trace.append(m_format, size_t(std::clamp(k, 0, int(sizeof(m_format)) - 1)));
    }
}
#pragma GCC diagnostic pop
