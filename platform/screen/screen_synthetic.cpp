// Displays described by a test: outputs, EDID bytes, mode lists and
// positions, so the display logic runs without a display server and with
// HiDPI displays X cannot show.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "ScreenCapture.h"
#include "ScreenDisplays.h"
#include "detail/ScreenGrabber.h"

namespace zem::screen {

namespace {

// Shared between the displays and their grabbers, which may outlive a
// replaced backend on their capture threads.
struct CaptureControl {
    std::atomic<int> refuse{0};        // starts still to refuse
    std::atomic<uint32_t> failEra{0};  // raised: running captures fail
    // The pointer as the rectangle readers see it (they run on a capture
    // thread and must not read the displays' own fields).
    std::atomic<int32_t> pointerX{0};
    std::atomic<int32_t> pointerY{0};
    std::atomic<bool> hasPointer{false};
};

// Pictures of the root by position: blue and green carry the low 7 bits of
// the root pixel's x and y, red the picture's number, every colour byte at
// 0x80 or above, so a test can tell which rectangle was read and where
// black was filled in. Reads outside the outputs' union fail.
class CSyntheticRectCapture final : public IRectCapture {
public:
    // m_era copies the counter at opening, so a capture opened after failEra was raised works
    // while the older ones fail. It reads through m_control, which is declared and so initialised
    // first; the moved-from parameter is empty by then.
    CSyntheticRectCapture(std::shared_ptr<CaptureControl> control, int32_t rootWidth, int32_t rootHeight)
        : m_control(std::move(control)), m_era(m_control->failEra.load()), m_rootWidth(rootWidth),
          m_rootHeight(rootHeight)
    {
    }

    // dst must hold w * h * 4 bytes, with rows packed without padding. A refused read leaves dst
    // and the picture number untouched.
    bool CaptureRect(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t* dst) override
    {
        if (m_control->failEra.load() != m_era) return false;
        // The sums are taken in 64 bits, as x + w near the int32_t maximum would overflow and
        // could pass the test.
        if (w < 1 || h < 1 || x < 0 || y < 0 || int64_t(x) + w > m_rootWidth || int64_t(y) + h > m_rootHeight)
            return false;
        // The number wraps after 128 pictures: the first gives 0x80, the 128th 0xFF and the 129th
        // 0x80 again.
        const uint8_t n = uint8_t(0x80 | (m_count++ & 0x7F));
        for (int32_t j = 0; j < h; ++j) {
            uint8_t* row = dst + size_t(j) * size_t(w) * 4;
            for (int32_t i = 0; i < w; ++i) {
                // Colours follow root coordinates, not the rectangle's own: with x = 100, column
                // 30 is root column 130, 130 & 0x7F is 2 and the byte becomes 0x82. Root columns
                // 128 apart look alike.
                row[i * 4 + 0] = uint8_t(0x80 | ((x + i) & 0x7F));
                row[i * 4 + 1] = uint8_t(0x80 | ((y + j) & 0x7F));
                row[i * 4 + 2] = n;
                row[i * 4 + 3] = 255;
            }
        }
        return true;
    }

    bool PointerPosition(int32_t& x, int32_t& y) override
    {
        if (!m_control->hasPointer.load()) return false;
        x = m_control->pointerX.load();
        y = m_control->pointerY.load();
        return true;
    }

private:
    std::shared_ptr<CaptureControl> m_control;
    const uint32_t m_era;
    const int32_t m_rootWidth;
    const int32_t m_rootHeight;
    uint32_t m_count = 0;
};

// Numbered pictures: every byte at 0x80 or above (nothing is black), the
// blue byte the picture's number, so a test sees the frames advance.
class CSyntheticGrabber final : public detail::IScreenGrabber {
public:
    CSyntheticGrabber(std::shared_ptr<CaptureControl> control, int32_t w, int32_t h)
        : m_control(std::move(control)), m_era(m_control->failEra.load()), m_width(w), m_height(h)
    {
    }

    // The grabber is not told its place on the root, so green and red count from the picture's own
    // corner, unlike the rectangle reader's. Once failEra has moved past m_era, a Grab fails
    // before it touches dst.
    bool Grab(uint8_t* dst) override
    {
        if (m_control->failEra.load() != m_era) return false;
        const uint8_t n = uint8_t(0x80 | (m_count++ & 0x7F));
        for (int32_t y = 0; y < m_height; ++y) {
            uint8_t* row = dst + size_t(y) * size_t(m_width) * 4;
            for (int32_t x = 0; x < m_width; ++x) {
                row[x * 4 + 0] = n;
                row[x * 4 + 1] = uint8_t(0x80 | (x & 0x7F));
                row[x * 4 + 2] = uint8_t(0x80 | (y & 0x7F));
                row[x * 4 + 3] = 255;
            }
        }
        return true;
    }

private:
    std::shared_ptr<CaptureControl> m_control;
    const uint32_t m_era;
    const int32_t m_width;
    const int32_t m_height;
    uint32_t m_count = 0;
};

// Where an output stood and which index in its modes it used when SetEnabled switched it off, so
// that switching it on can restore both.
struct Remembered {
    int32_t x = 0;
    int32_t y = 0;
    int mode = 0;
};

class CSyntheticDisplays final : public IScreenDisplays {
public:
    std::vector<ScreenOutput> outputs;
    int32_t pointerX = 0;
    int32_t pointerY = 0;
    bool hasPointer = false;

    std::vector<ScreenOutput> ListOutputs() override
    {
        std::vector<ScreenOutput> list;
        for (const auto& o : outputs)
            if (o.connected && list.size() < size_t(kMaxOutputs)) list.push_back(o);
        return list;
    }

    // A negative number selects mode 0, while one past the end is an error. Inactive outputs are
    // refused, as Apply would give them a current mode while they are off.
    int SetMode(uint32_t id, int modeNo) override
    {
        ScreenOutput* o = Find(id);
        if (!o || !o->active || o->modes.empty()) return -1;
        modeNo = std::max(modeNo, 0);
        if (modeNo >= int(o->modes.size())) return -1;
        Apply(*o, modeNo);
        Changed();
        return 0;
    }

    int SetEnabled(uint32_t id, bool on) override
    {
        ScreenOutput* o = Find(id);
        if (!o || !o->connected) return -1;
        // An output already in the wanted state counts as success and posts no change.
        if (o->active == on) return 0;
        if (!on) {
            // The count includes this output, so a count of one means it is the last active one,
            // which must stay on.
            if (std::count_if(outputs.begin(), outputs.end(), [](const auto& p) { return p.active; }) <= 1) return -1;
            // Saved before currentMode becomes -1, or the mode to return to would be lost.
            m_off[id] = Remembered{o->x, o->y, o->currentMode};
            o->active = false;
            o->currentMode = -1;
            Changed();
            return 0;
        }
        if (o->modes.empty()) return -1;
        auto it = m_off.find(id);
        // The place for an output we did not switch off: right of the active ones, in mode 0. With
        // active outputs at x 0, width 1920, and x 1920, width 1280, it gets x 3200. RightEdge
        // runs while this output is still inactive, so its own old place does not count.
        Remembered r{RightEdge(), 0, 0};
        if (it != m_off.end()) {
            r = it->second;
            m_off.erase(it);
        }
        o->active = true;
        o->x = r.x;
        o->y = r.y;
        // The mode list may have shrunk since the output was switched off, as RemoveCustomMode can
        // erase entries: a remembered 5 with 3 modes left becomes 2.
        Apply(*o, std::clamp(r.mode, 0, int(o->modes.size()) - 1));
        Changed();
        return 0;
    }

    std::vector<uint32_t> SwitchedOffByUs() override
    {
        std::vector<uint32_t> ids;
        for (const auto& o : outputs)
            if (m_off.count(o.id)) ids.push_back(o.id);
        return ids;
    }

    // x and y are written even when the answer is false, so callers must go by the return value.
    bool PointerPosition(int32_t& x, int32_t& y) override
    {
        x = pointerX;
        y = pointerY;
        return hasPointer;
    }

    // With `post`, every change (ours and those from outside) is posted as
    // a server's would be. Without it only changes from outside
    // (SyntheticExternalEnable) call it, at once: such tests drive the
    // handler of their own requests themselves.
    void SetChangeCallback(std::function<void()> onChange, std::function<void(std::function<void()>)> post) override
    {
        m_onChange = std::move(onChange);
        m_post = std::move(post);
    }

    std::unique_ptr<detail::IScreenGrabber> OpenGrabber(int32_t, int32_t, int32_t w, int32_t h, bool,
                                                        std::string* error) override
    {
        int left = capture->refuse.load();
        // Takes one refusal by compare-and-swap, so that two threads opening at once cannot use up
        // the same one or push the count below zero. A failed exchange reloads left. With refuse
        // at 2, two calls fail and the third gets a grabber.
        while (left > 0 && !capture->refuse.compare_exchange_weak(left, left - 1)) {
        }
        if (left > 0) {
            if (error) *error = "synthetic capture told to refuse";
            return nullptr;
        }
        return std::make_unique<CSyntheticGrabber>(capture, w, h);
    }

    // The root is the union of the active outputs in pixels.
    std::unique_ptr<IRectCapture> OpenRectCapture(bool, std::string* error) override
    {
        int32_t right = 0;
        int32_t bottom = 0;
        for (const auto& o : outputs) {
            // A zero size would divide by zero in the scale below.
            if (!o.active || o.width == 0 || o.height == 0) continue;
            const double sx = double(o.pixelWidth) / o.width;
            const double sy = double(o.pixelHeight) / o.height;
            // Positions are in layout units and are scaled by the output's own pixel ratio: at x
            // 1280 with width 1280 and pixelWidth 2560 the ratio is 2, so the right edge is 2560 +
            // 2560 = 5120.
            right = std::max(right, int32_t(o.x * sx) + int32_t(o.pixelWidth));
            bottom = std::max(bottom, int32_t(o.y * sy) + int32_t(o.pixelHeight));
        }
        if (right < 1 || bottom < 1) {
            if (error) *error = "no active synthetic display";
            return nullptr;
        }
        // The root size is fixed here; a later change of the outputs does not reach a reader
        // already open.
        return std::make_unique<CSyntheticRectCapture>(capture, right, bottom);
    }

    std::shared_ptr<CaptureControl> capture = std::make_shared<CaptureControl>();
    uint32_t maxWidth = 8192;
    uint32_t maxHeight = 8192;
    std::set<uint32_t> refusesModes;  // outputs given newmodes=0

    int AddCustomMode(uint32_t id, uint32_t w, uint32_t h) override
    {
        ScreenOutput* o = Find(id);
        CustomModeTiming t;
        if (!o || refusesModes.count(id) || !MakeCustomModeTiming(w, h, t)) return -1;
        // Adding the same size twice succeeds without a second mode and without a change notice.
        if (m_custom.count({id, w, h})) return 0;
        if (o->modes.size() >= size_t(kMaxModes)) return -1;
        ScreenMode m;
        // Custom ids start at 0x10000, apart from the parser's, which count up from 1 within each
        // output.
        m.id = m_nextModeId++;
        m.width = w;
        m.height = h;
        m.refresh = RefreshRate(t.dotClock, t.htotal, t.vtotal, false, false);
        o->modes.push_back(m);
        m_custom.insert({id, w, h});
        Changed();
        return 0;
    }

    int RemoveCustomMode(uint32_t id, uint32_t w, uint32_t h) override
    {
        ScreenOutput* o = Find(id);
        if (!o) return -1;
        // A size we did not add is left alone, even if the output has a mode like it, and still
        // counts as success.
        if (!m_custom.count({id, w, h})) return 0;
        // Ours are the last modes of that size.
        for (int i = int(o->modes.size()) - 1; i >= 0; --i) {
            const ScreenMode& m = o->modes[size_t(i)];
            if (m.width != w || m.height != h || m.density != 1.0f) continue;
            // The mode in use cannot just vanish: the output first moves to mode 0, or to mode 1
            // when mode 0 is the one to go. If it is the only mode, nothing changes and the call
            // fails.
            if (o->currentMode == i) {
                if (o->modes.size() < 2) return -1;
                Apply(*o, i == 0 ? 1 : 0);
            }
            o->modes.erase(o->modes.begin() + i);
            // Erasing shifts the later modes down by one: current 4 with 2 erased becomes 3. After
            // a move from mode 0 to 1, the current index ends at 0 again.
            if (o->currentMode > i) --o->currentMode;
            break;
        }
        m_custom.erase({id, w, h});
        Changed();
        return 0;
    }

    bool ScreenSizeMax(uint32_t& w, uint32_t& h) override
    {
        w = maxWidth;
        h = maxHeight;
        return true;
    }

    // Plays a change made by someone else: it leaves m_off alone and may switch off even the last
    // active output. The callback runs for a known output even if its state was already as asked.
    bool ExternalEnable(uint32_t id, bool on)
    {
        ScreenOutput* o = Find(id);
        if (!o) return false;
        if (on && !o->active && !o->modes.empty()) {
            o->active = true;
            // Switching off left currentMode at -1, so an output coming back starts in mode 0.
            Apply(*o, std::max(o->currentMode, 0));
        } else if (!on) {
            o->active = false;
            o->currentMode = -1;
        }
        if (m_post)
            Changed();
        else if (m_onChange)
            m_onChange();
        return true;
    }

private:
    std::map<uint32_t, Remembered> m_off;
    std::set<std::tuple<uint32_t, uint32_t, uint32_t>> m_custom;  // output, width, height
    uint32_t m_nextModeId = 0x10000;
    std::function<void()> m_onChange;
    std::function<void(std::function<void()>)> m_post;

    void Changed()
    {
        if (m_post && m_onChange) m_post(m_onChange);
    }

    // The pointer goes into outputs and holds only until that vector grows or shrinks.
    ScreenOutput* Find(uint32_t id)
    {
        for (auto& o : outputs)
            if (o.id == id) return &o;
        return nullptr;
    }

    int32_t RightEdge() const
    {
        int32_t right = 0;
        for (const auto& o : outputs)
            if (o.active) right = std::max(right, o.x + int32_t(o.width));
        return right;
    }

    // Sets the current mode and both sizes together: 2560x1440 at density 2 gives 2560x1440 pixels
    // and 1280x720 layout units. modeNo must already be in range; a density of zero or less counts
    // as 1.
    static void Apply(ScreenOutput& o, int modeNo)
    {
        const ScreenMode& m = o.modes[modeNo];
        const float d = m.density > 0 ? m.density : 1.0f;
        o.currentMode = modeNo;
        o.pixelWidth = m.width;
        o.pixelHeight = m.height;
        o.width = uint32_t(m.width / d);
        o.height = uint32_t(m.height / d);
    }
};

// Appends one byte for each two digits, so "0aff" gives 0x0A and 0xFF. On false, out may already
// hold the bytes before the bad one.
bool ParseHex(const std::string& hex, std::vector<uint8_t>& out)
{
    if (hex.size() % 2) return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        char* end = nullptr;
        const std::string two = hex.substr(i, 2);
        const long v = strtol(two.c_str(), &end, 16);
        if (*end) return false;
        out.push_back(uint8_t(v));
    }
    return out.size() <= kEdidBytes;
}

// key=value words after the fixed ones; false on a word without '='.
bool ParseKeys(std::istringstream& in, std::map<std::string, std::string>& keys)
{
    std::string word;
    while (in >> word) {
        // The split is at the first '=', so a value may hold more of them; a repeated key keeps
        // its last value.
        const size_t eq = word.find('=');
        if (eq == std::string::npos) return false;
        keys[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return true;
}

// The fallback stands in only for a missing key; a value that does not start with a number reads
// as 0.
double Num(const std::map<std::string, std::string>& keys, const char* key, double fallback)
{
    auto it = keys.find(key);
    return it == keys.end() ? fallback : strtod(it->second.c_str(), nullptr);
}

}  // namespace

std::unique_ptr<IScreenDisplays> CreateSyntheticDisplays(const std::string& text, std::string* error)
{
    auto d = std::make_unique<CSyntheticDisplays>();
    std::istringstream lines(text);
    std::string line;
    int lineNo = 0;
    // Captures lineNo by reference, so the message names the line being parsed when it is called.
    auto fail = [&](const char* what) {
        if (error) *error = "line " + std::to_string(lineNo) + ": " + what;
        return nullptr;
    };
    while (std::getline(lines, line)) {
        ++lineNo;
        // Without a '#', find gives npos and substr keeps the whole line. Lines left blank are
        // skipped below but still counted.
        line = line.substr(0, line.find('#'));
        std::istringstream in(line);
        std::string kind;
        if (!(in >> kind)) continue;
        std::map<std::string, std::string> keys;
        if (kind == "output") {
            ScreenOutput o;
            if (!(in >> o.id >> o.name) || !ParseKeys(in, keys)) return fail("output ID NAME key=value...");
            // Stream extraction cannot read an empty word, so "-" stands for an output without a
            // name.
            if (o.name == "-") o.name.clear();
            o.connected = Num(keys, "connected", 1) != 0;
            o.active = o.connected && Num(keys, "active", 1) != 0;
            o.primary = Num(keys, "primary", 0) != 0;
            o.x = int32_t(Num(keys, "x", 0));
            o.y = int32_t(Num(keys, "y", 0));
            o.width = uint32_t(Num(keys, "w", 0));
            o.height = uint32_t(Num(keys, "h", 0));
            // Without pw and ph the pixel size equals the layout size, a scale of 1.
            o.pixelWidth = uint32_t(Num(keys, "pw", o.width));
            o.pixelHeight = uint32_t(Num(keys, "ph", o.height));
            o.currentMode = o.active ? int(Num(keys, "cur", 0)) : -1;
            if (keys.count("edid") && !ParseHex(keys["edid"], o.edid)) return fail("edid: at most 256 hex bytes");
            if (Num(keys, "newmodes", 1) == 0) d->refusesModes.insert(o.id);
            d->outputs.push_back(o);
        } else if (kind == "mode" || kind == "modes") {
            // A mode line belongs to the output line last read before it.
            if (d->outputs.empty()) return fail("mode before any output");
            auto& modes = d->outputs.back().modes;
            long count = 1;
            ScreenMode m;
            if (kind == "modes" && !(in >> count)) return fail("modes N W H");
            if (!(in >> m.width >> m.height) || !ParseKeys(in, keys) || count < 0) return fail("mode W H key=value...");
            m.refresh = uint16_t(Num(keys, "hz", 60));
            m.depthCode = uint32_t(Num(keys, "depth", 4));
            m.density = float(Num(keys, "density", 1.0));
            m.flags = kModeUsable | (Num(keys, "i", 0) != 0 ? kModeInterlaced : 0);
            m.flags = uint32_t(Num(keys, "flags", m.flags));
            // Each further mode is one pixel wider, so the sizes differ: "modes 3 800 600" gives
            // 800x600, 801x600 and 802x600. Modes beyond kMaxModes are dropped without an error.
            for (long i = 0; i < count && modes.size() < size_t(kMaxModes); ++i, ++m.width) {
                m.id = uint32_t(modes.size() + 1);
                modes.push_back(m);
            }
        } else if (kind == "screen-max") {
            if (!(in >> d->maxWidth >> d->maxHeight)) return fail("screen-max W H");
        } else if (kind == "pointer") {
            if (!(in >> d->pointerX >> d->pointerY)) return fail("pointer X Y");
            d->hasPointer = true;
            // The pointer is kept twice: the displays' own fields answer PointerPosition there,
            // and the shared atomics answer the rectangle readers. Both must be set together, as
            // SyntheticSetPointer does too.
            d->capture->pointerX = d->pointerX;
            d->capture->pointerY = d->pointerY;
            d->capture->hasPointer = true;
        } else {
            return fail("unknown item");
        }
    }
    return d;
}

bool SyntheticSetPointer(IScreenDisplays& displays, int32_t x, int32_t y)
{
    auto* d = dynamic_cast<CSyntheticDisplays*>(&displays);
    if (!d) return false;
    d->pointerX = x;
    d->pointerY = y;
    d->hasPointer = true;
    d->capture->pointerX = x;
    d->capture->pointerY = y;
    d->capture->hasPointer = true;
    return true;
}

bool SyntheticExternalEnable(IScreenDisplays& displays, uint32_t outputId, bool on)
{
    auto* d = dynamic_cast<CSyntheticDisplays*>(&displays);
    return d && d->ExternalEnable(outputId, on);
}

bool SyntheticRefuseCaptures(IScreenDisplays& displays, int count)
{
    auto* d = dynamic_cast<CSyntheticDisplays*>(&displays);
    if (!d) return false;
    d->capture->refuse = std::max(count, 0);
    return true;
}

bool SyntheticFailRunningCaptures(IScreenDisplays& displays)
{
    auto* d = dynamic_cast<CSyntheticDisplays*>(&displays);
    if (!d) return false;
    // Running captures hold the old value and fail from their next read on; those opened
    // afterwards copy the new one and work.
    ++d->capture->failEra;
    return true;
}

}  // namespace zem::screen
