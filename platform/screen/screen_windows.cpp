// Window titles, the process-wide windows backend and the synthetic
// windows tests describe.

#include <algorithm>
#include <cmath>
#include <mutex>

#include "ScreenWindows.h"

namespace zem::screen {

namespace {

// Length of the valid UTF-8 sequence starting at s[i], 0 when it is not
// one (overlong forms, surrogates and code points above U+10FFFF included).
size_t Utf8SequenceLength(std::string_view s, size_t i)
{
    // The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative and
    // pass the ASCII test below.
    const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t c = b(i);
    if (c < 0x80) return 1;
    size_t n = 0;
    uint32_t cp = 0;
    // The lead byte gives the length and the top bits of the code point: 0xC3 0xA9 starts with n =
    // 2 and cp = 3, and the loop makes it 3 << 6 | 0x29 = 0xE9.
    if ((c & 0xE0) == 0xC0) {
        n = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the view is invalid; testing it here keeps the loop from
    // reading past the end.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (b(i + k) & 0x3F);
    }
    // Smallest code point that needs n bytes, indexed by n. 0xC0 0x80 decodes to 0, which is below
    // 0x80, and is refused as overlong.
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

// Copies whole valid sequences and drops the other bytes, so the result is valid UTF-8 of at most
// maxBytes bytes.
std::string WindowTitleUtf8(std::string_view bytes, size_t maxBytes)
{
    std::string out;
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = Utf8SequenceLength(bytes, i);
        if (n == 0) {
            // Skips a single byte, since the next one may start a valid sequence: 0xC3 followed by
            // 'A' still yields the 'A'.
            ++i;
            continue;
        }
        if (bytes[i] == '\0') break;  // a C string ends there
        // Cuts between characters: "abc" plus a two-byte character with maxBytes 4 gives "abc".
        // Stopping here also keeps a shorter later character from filling the gap.
        if (out.size() + n > maxBytes) break;
        out.append(bytes.substr(i, n));
        i += n;
    }
    return out;
}

// The rectangle is x, y, width, height in pixels, and null stands for the whole window. `out` is
// filled even when the result is false, so callers must test the result before using it.
bool WindowReadRect(const int32_t* rect, int32_t width, int32_t height, int32_t out[4])
{
    if (!rect) {
        out[0] = out[1] = 0;
        out[2] = width;
        out[3] = height;
        return width > 0 && height > 0;
    }
    std::copy(rect, rect + 4, out);
    // The sums are 64-bit because x + width may exceed int32_t. Touching the edge is allowed: in a
    // window 100 wide, x = 90 with width 10 passes and x = 91 does not.
    return rect[0] >= 0 && rect[1] >= 0 && rect[2] >= 1 && rect[3] >= 1 && int64_t(rect[0]) + rect[2] <= width &&
           int64_t(rect[1]) + rect[3] <= height;
}

// Latin-1 values equal the Unicode code points, so two bytes are enough for the upper half: 0xE9
// becomes 0xC3 0xA9.
std::string Latin1ToUtf8(std::string_view bytes)
{
    std::string out;
    for (char ch : bytes) {
        const auto c = static_cast<uint8_t>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

namespace {

// The windows and their generation numbers, shared with the readers, which
// run on capture threads.
struct SyntheticModel {
    std::mutex lock;  // guards everything below
    // Ordered bottom to top, as WindowAt searches from the end. Entry i belongs to eras[i], so
    // both vectors must change together.
    std::vector<ScreenWindow> windows;
    std::vector<uint32_t> eras;  // raised by a resize or close, per window
    WindowClickFn onClick;
};

// Reads one window as it was when opened: the id, era and pixel size are fixed, and Grab fails
// once the model no longer has that id with that era. Sharing the model lets a reader outlive the
// backend.
class CSyntheticWindowGrabber final : public IWindowGrabber {
public:
    CSyntheticWindowGrabber(std::shared_ptr<SyntheticModel> model, uint32_t id, uint32_t era, int32_t w, int32_t h)
        : m_model(std::move(model)), m_id(id), m_era(era), m_width(w), m_height(h)
    {
    }

    int32_t pixelWidth() const override { return m_width; }
    int32_t pixelHeight() const override { return m_height; }

    bool Grab(const int32_t* rect, std::vector<uint8_t>& out, int32_t& width, int32_t& height) override
    {
        // Failure is permanent, whether the window changed or the caller passed a bad rectangle; a
        // new reader has to be opened.
        if (m_failed || !Alive()) {
            m_failed = true;
            return false;
        }
        int32_t r[4];
        if (!WindowReadRect(rect, m_width, m_height, r)) {
            m_failed = true;
            return false;
        }
        const int32_t x0 = r[0], y0 = r[1], w = r[2], h = r[3];
        out.resize(size_t(w) * size_t(h) * 4);
        // The first byte of each pixel is the frame number modulo 256, the next two its position
        // in the window, not in the rectangle: with x0 = 250 and x = 10 the second byte is 260 -
        // 256 = 4.
        const uint8_t n = uint8_t(m_count++);
        for (int32_t y = 0; y < h; ++y) {
            uint8_t* row = out.data() + size_t(y) * size_t(w) * 4;
            for (int32_t x = 0; x < w; ++x) {
                row[x * 4 + 0] = n;
                row[x * 4 + 1] = uint8_t(x0 + x);
                row[x * 4 + 2] = uint8_t(y0 + y);
                row[x * 4 + 3] = 255;
            }
        }
        width = w;
        height = h;
        return true;
    }

private:
    // Takes the model's lock itself, so it must not be called with that lock held.
    bool Alive()
    {
        std::lock_guard<std::mutex> lock(m_model->lock);
        for (size_t i = 0; i < m_model->windows.size(); ++i)
            if (m_model->windows[i].id == m_id) return m_model->eras[i] == m_era;
        return false;
    }

    std::shared_ptr<SyntheticModel> m_model;
    const uint32_t m_id;
    const uint32_t m_era;
    const int32_t m_width;
    const int32_t m_height;
    uint32_t m_count = 0;
    bool m_failed = false;
};

class CSyntheticWindows final : public IScreenWindows {
public:
    // A scale of zero, below zero or NaN fails the comparison and becomes 1.0.
    CSyntheticWindows(std::vector<ScreenWindow> windows, double scale) : m_scale(scale > 0 ? scale : 1.0)
    {
        m_model->windows = std::move(windows);
        m_model->eras.assign(m_model->windows.size(), 0);
    }

    std::vector<ScreenWindow> List() override
    {
        std::lock_guard<std::mutex> lock(m_model->lock);
        return m_model->windows;
    }

    // Walks from the top window down; 0 means no window there. Right and bottom edges are
    // exclusive: x = 0 with width 100 covers 0 to 99.
    uint32_t WindowAt(int32_t x, int32_t y) override
    {
        std::lock_guard<std::mutex> lock(m_model->lock);
        const auto& ws = m_model->windows;
        for (auto it = ws.rbegin(); it != ws.rend(); ++it)
            if (x >= it->x && y >= it->y && x < it->x + it->width && y < it->y + it->height) return it->id;
        return 0;
    }

    std::unique_ptr<IWindowGrabber> OpenGrabber(uint32_t id, std::string* error) override
    {
        std::lock_guard<std::mutex> lock(m_model->lock);
        for (size_t i = 0; i < m_model->windows.size(); ++i) {
            const ScreenWindow& w = m_model->windows[i];
            if (w.id != id) continue;
            // The pixel size is rounded once, here: 101 units at scale 1.5 are 151.5, so 152
            // pixels. It cannot go stale unnoticed, because a resize raises the era.
            return std::make_unique<CSyntheticWindowGrabber>(m_model, id, m_model->eras[i],
                                                             int32_t(std::lround(w.width * m_scale)),
                                                             int32_t(std::lround(w.height * m_scale)));
        }
        if (error) *error = "no such window";
        return nullptr;
    }

    bool ReadsCoveredWindows() override { return true; }

    bool StartClickWatch(WindowClickFn onClick) override
    {
        std::lock_guard<std::mutex> lock(m_model->lock);
        m_model->onClick = std::move(onClick);
        return true;
    }

    void StopClickWatch() override
    {
        std::lock_guard<std::mutex> lock(m_model->lock);
        m_model->onClick = nullptr;
    }

    bool Click(int32_t x, int32_t y, bool shift)
    {
        // The callback is copied under the lock and run without it, so it may call back into this
        // object without a deadlock. A click already past the copy can therefore still arrive
        // after StopClickWatch.
        WindowClickFn fn;
        {
            std::lock_guard<std::mutex> lock(m_model->lock);
            fn = m_model->onClick;
        }
        if (!fn) return false;
        fn(x, y, shift);
        return true;
    }

    // Applies `change` to window `id`; `newEra` makes its readers fail.
    template <typename F>
    bool Change(uint32_t id, bool newEra, F change)
    {
        std::lock_guard<std::mutex> lock(m_model->lock);
        for (size_t i = 0; i < m_model->windows.size(); ++i) {
            if (m_model->windows[i].id != id) continue;
            // Must come before `change`: closing erases entry i, after which eras[i] would be the
            // next window's or past the end.
            if (newEra) ++m_model->eras[i];
            change(*m_model, i);
            return true;
        }
        return false;
    }

private:
    const double m_scale;
    std::shared_ptr<SyntheticModel> m_model = std::make_shared<SyntheticModel>();
};

std::unique_ptr<IScreenWindows>& Current()
{
    static std::unique_ptr<IScreenWindows> current;
    return current;
}

}  // namespace

std::unique_ptr<IScreenWindows> CreateSyntheticWindows(std::vector<ScreenWindow> windows, double scale)
{
    return std::make_unique<CSyntheticWindows>(std::move(windows), scale);
}

// Keeps the era, so open readers go on working. False for an unknown id or another kind of
// backend.
bool SyntheticMoveWindow(IScreenWindows& windows, uint32_t id, int32_t x, int32_t y)
{
    auto* s = dynamic_cast<CSyntheticWindows*>(&windows);
    return s && s->Change(id, false, [x, y](SyntheticModel& m, size_t i) {
        m.windows[i].x = x;
        m.windows[i].y = y;
    });
}

bool SyntheticResizeWindow(IScreenWindows& windows, uint32_t id, int32_t width, int32_t height)
{
    auto* s = dynamic_cast<CSyntheticWindows*>(&windows);
    return s && s->Change(id, true, [width, height](SyntheticModel& m, size_t i) {
        m.windows[i].width = width;
        m.windows[i].height = height;
    });
}

bool SyntheticCloseWindow(IScreenWindows& windows, uint32_t id)
{
    auto* s = dynamic_cast<CSyntheticWindows*>(&windows);
    return s && s->Change(id, true, [](SyntheticModel& m, size_t i) {
        // Both vectors lose the same index, which keeps the later windows paired with their eras.
        // Readers of the closed window fail because its id is no longer found.
        m.windows.erase(m.windows.begin() + std::ptrdiff_t(i));
        m.eras.erase(m.eras.begin() + std::ptrdiff_t(i));
    });
}

bool SyntheticClick(IScreenWindows& windows, int32_t x, int32_t y, bool shift)
{
    auto* s = dynamic_cast<CSyntheticWindows*>(&windows);
    return s && s->Click(x, y, shift);
}

IScreenWindows& Windows()
{
    auto& current = Current();
    // Created on first use, and again after ReplaceWindows was given null.
    if (!current) current = CreateXcbWindows();
    return *current;
}

// Destroys the previous backend, so references obtained earlier from Windows() are no longer
// valid.
void ReplaceWindows(std::unique_ptr<IScreenWindows> windows) { Current() = std::move(windows); }

}  // namespace zem::screen
