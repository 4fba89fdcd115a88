// The magnifier: the following area and its clipping, the display under the
// pointer, the area copies, the saved positions, the capture thread over
// synthetic displays, and the controller with a fake window.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "Displays.h"
#include "MirrorArea.h"
#include "MirrorCapture.h"
#include "MirrorCore.h"
#include "ScreenCapture.h"
#include "ScreenDisplays.h"
#include "ScrenvoState.h"
#include "TestSupport.h"
#include "displays_support.h"
#include "winport.h"

using namespace screnvo;

namespace {

// left and top are the expected corner of the area after the second call, so each row gives how
// far the area was dragged from its starting corner (800, 350).
struct FollowCase {
    const char* name;
    double freeZone;
    int32_t px, py;  // pointer, after a first picture centred on (1000, 500)
    int32_t left, top;
};

}  // namespace

// The area moves only by what the pointer overshoots the free zone. At 1101 the pointer is 101
// from the centre and 100 are free, so left goes from 800 to 801; at y 580 the overshoot is 80 -
// 75 = 5, so top goes to 355. With zone 1.0 the free distance is half the area, 200 and 150, so
// (1210, 660) moves it by 10 both ways.
TEST(MirrorArea, FollowsThePointerWithTheDeadZone)
{
    // 800 x 600 at 2.0: a 400 x 300 area. With free zone 0.5 the pointer
    // moves 100 left or right and 75 up or down of the centre freely.
    const FollowCase cases[] = {
        {"half: inside to the right", 0.5, 1100, 500, 800, 350},
        {"half: one past the right", 0.5, 1101, 500, 801, 350},
        {"half: inside to the left and up", 0.5, 900, 425, 800, 350},
        {"half: past the bottom", 0.5, 1000, 580, 800, 355},
        {"none: always centred", 0.0, 1037, 411, 837, 261},
        {"whole: inside the area", 1.0, 1199, 649, 800, 350},
        {"whole: overshoot only", 1.0, 1210, 660, 810, 360},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The follow state carries the last corner from one call to the next, so each case needs a
        // fresh one; a shared one would start where the previous case ended.
        MirrorFollow f;
        // Centre the area on (1000, 500) first with a zero free zone.
        MirrorArea(f, 800, 600, 2.0, 0.0, 1000, 500, 4000, 4000);
        // The expected corners below hold only from this start: 1000 - 400 / 2 = 800 and 500 - 300
        // / 2 = 350.
        ASSERT_EQ(f.m_WindowLeft, 800);
        ASSERT_EQ(f.m_WindowTop, 350);
        const MirrorAreaRect a = MirrorArea(f, 800, 600, 2.0, c.freeZone, c.px, c.py, 4000, 4000);
        EXPECT_EQ(a.sw, 400);
        EXPECT_EQ(a.sh, 300);
        EXPECT_EQ(a.areaLeft, c.left);
        EXPECT_EQ(a.areaTop, c.top);
    }
}

TEST(MirrorArea, FirstPictureAndClippingToTheDisplay)
{
    struct Case {
        const char* name;
        int32_t W, H;
        double r;
        int32_t px, py, dw, dh;
        // Values in order: area size, its unclipped corner, the clipped source rectangle tx0..ty1
        // on the display, and the rectangle vx0..vy1 of the view that receives it. The unclipped
        // corner may be negative or lie so that the area runs past the display.
        MirrorAreaRect want;
    };
    // First picture: left = 1000 - 200 - 100 = 700 and top = 500 - 150 - 75 = 275. Left edge: left
    // is 0 - 300 = -300, so tx0 is clipped to 0 and vx0 becomes 300 x 2.0 = 600. Right and bottom:
    // 1519 + 533 and 779 + 400 pass the display and are cut to 1920 and 1080. In the last row 1 /
    // 2.0 truncates to 0, and an empty area gives zeros throughout.
    const Case cases[] = {
        // From -10000, -100000 the pointer lands on the free zone's
        // lower-right edge: mx = trunc(400 x 0.5 x 0.5) = 100.
        {"first picture",
         800,
         600,
         2.0,
         1000,
         500,
         1920,
         1080,
         {400, 300, 700, 275, 700, 275, 1100, 575, 0, 0, 800, 600}},
        // Left edge: tx0 = -200 + 100 = -100 -> a black strip of 200 pixels.
        {"left edge", 800, 600, 2.0, 0, 500, 1920, 1080, {400, 300, -300, 275, 0, 275, 100, 575, 600, 0, 800, 600}},
        {"right and bottom edges",
         800,
         600,
         1.5,
         1919,
         1079,
         1920,
         1080,
         {533, 400, 1519, 779, 1519, 779, 1920, 1080, 0, 0, 602, 451}},
        {"view below one source pixel", 1, 1, 2.0, 10, 10, 100, 100, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MirrorFollow f;
        const MirrorAreaRect a = MirrorArea(f, c.W, c.H, c.r, 0.5, c.px, c.py, c.dw, c.dh);
        // Flattened in declaration order so that a failure names the field by index, for example 4
        // for tx0 and 8 for vx0.
        const int32_t got[] = {a.sw,  a.sh,  a.areaLeft, a.areaTop, a.tx0, a.ty0,
                               a.tx1, a.ty1, a.vx0,      a.vy0,     a.vx1, a.vy1};
        const MirrorAreaRect& w = c.want;
        const int32_t want[] = {w.sw,  w.sh,  w.areaLeft, w.areaTop, w.tx0, w.ty0,
                                w.tx1, w.ty1, w.vx0,      w.vy0,     w.vx1, w.vy1};
        for (int i = 0; i < 12; ++i) EXPECT_EQ(got[i], want[i]) << "field " << i;
    }
}

// These indexes come from stored settings, so a value outside a table still has to give a usable
// number. Ratio and free zone fall to the nearest end of the range, while a bad interval mode
// gives the slow 1000 ms instead of the fastest rate.
TEST(MirrorArea, TablesIntervalsAndDamagedIndexes)
{
    EXPECT_EQ(MirrorRatioAt(7), 2.0);
    EXPECT_EQ(MirrorRatioAt(-3), 0.5);
    EXPECT_EQ(MirrorRatioAt(99), 5.0);
    EXPECT_EQ(MirrorFreeZoneAt(1), 0.5);
    EXPECT_EQ(MirrorFreeZoneAt(-1), 0.0);
    EXPECT_EQ(MirrorFreeZoneAt(7), 1.0);
    const int want[] = {16, 33, 66, 100, 200, 1000, 1000};
    const int modes[] = {0, 1, 2, 3, 4, 5, -1};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(MirrorIntervalMs(modes[i]), want[i]) << modes[i];
}

// The lookup turns desktop points with y upwards into a position counted down from the top left of
// the display found. On the main display y 1000 becomes 1080 - 1000 = 80; on the second one (2020,
// 980) becomes (100, 100) in points and, with HiDPI capture at density 2.0, (200, 200) in pixels.
TEST(MirrorArea, PointerDisplayOverSyntheticDisplays)
{
    // Display 0: 1920 x 1080 at the origin; display 1 a HiDPI 2880 x 1800
    // (1440 x 900 points) to its right, top edges aligned.
    UseSyntheticDisplays("output 1 MAIN primary=1 x=0 y=0 w=1920 h=1080\n mode 1920 1080\n"
                         "output 2 RETINA x=1920 y=0 w=1440 h=900 pw=2880 ph=1800\n mode 2880 1800 density=2.0\n");
    RebuildDisplayTables();
    ASSERT_EQ(g_Screnvo.Displays.TableNum, 2);
    struct Case {
        const char* name;
        bool hiDpiCapture;
        double px, py;  // desktop points, y upwards
        int display;
        int32_t x, y, dw, dh;
    };
    const Case cases[] = {
        {"main display", false, 100.5, 1000.0, 0, 100, 80, 1920, 1080},
        {"shared edge counts for the lower number", false, 1920, 500, 0, 1920, 580, 1920, 1080},
        {"HiDPI in points", false, 2020, 980, 1, 100, 100, 1440, 900},
        {"HiDPI in pixels", true, 2020, 980, 1, 200, 200, 2880, 1800},
        {"main display the same either way", true, 100.5, 1000.0, 0, 100, 80, 1920, 1080},
        {"no display keeps the outputs", false, 5000, 5000, 0, -7, -7, 1920, 1080},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the display list is taken, so the list and both lookups below see the same
        // setting.
        g_Screnvo.Mirror.HiDPICapture = c.hiDpiCapture;
        const MirrorDisplays ds = MirrorDisplaysNow(zem::screen::Displays());
        // Start values that no hit in the table produces; finding them again in the last case
        // proves the outputs were not written, although display 0 is still returned.
        int32_t x = -7, y = -7;
        const int d = MirrorGetPointerDisplay(ds, c.px, c.py, x, y);
        EXPECT_EQ(d, c.display);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        int32_t dw = 0, dh = 0;
        MirrorDisplaySize(ds, d, dw, dh);
        EXPECT_EQ(dw, c.dw);
        EXPECT_EQ(dh, c.dh);
    }
    // The display layer is reached through a global, so the synthetic one must not stay behind for
    // the tests that follow.
    zem::screen::ReplaceDisplays(nullptr);
}

// The copy is made at source size, not magnified: one output pixel for each source pixel of the
// area, with opaque black where the area leaves the display.
TEST(MirrorArea, CopiesTheAreaWithBlackOffTheDisplay)
{
    struct Case {
        const char* name;
        int32_t viewW, viewH;
        double r;
        bool doubled;
        int32_t px, py;  // pointer on a 300 x 200 display
        int32_t w, h;
        int32_t blackCols, blackRows;  // from the right and the bottom
    };
    // A 400 x 300 view at 2.0 copies 200 x 150; doubled, the view counts as 800 x 600 and the copy
    // is 400 x 300. In the last row the area starts at (199, 124), so 300 - 199 = 101 columns and
    // 200 - 124 = 76 rows are on the display, leaving 99 and 74 black.
    const Case cases[] = {
        {"inside", 400, 300, 2.0, false, 150, 100, 200, 150, 0, 0},
        {"doubled on a HiDPI window", 400, 300, 2.0, true, 150, 100, 400, 300, 0, 0},
        {"past the right and bottom edges", 400, 300, 2.0, false, 299, 199, 200, 150, 99, 74},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t w = 0, h = 0;
        MirrorCopySize(c.viewW, c.viewH, c.r, c.doubled, w, h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        // The capture rectangle as the view draws it (pixels of the view).
        const int32_t W = c.doubled ? c.viewW * 2 : c.viewW;
        const int32_t H = c.doubled ? c.viewH * 2 : c.viewH;
        MirrorFollow f;
        const MirrorAreaRect a = MirrorArea(f, W, H, c.r, 0.0, c.px, c.py, 300, 200);
        const int32_t tw = a.tx1 - a.tx0, th = a.ty1 - a.ty0;
        std::vector<uint8_t> pixels(size_t(tw) * th * 4);
        for (int32_t j = 0; j < th; ++j)
            for (int32_t i = 0; i < tw; ++i) {
                // Each pixel carries its own display position in the first two bytes, so a shift
                // by one column or row shows up in the comparison. Positions above 255 wrap, and
                // the check below wraps them the same way.
                uint8_t* p = &pixels[(size_t(j) * tw + i) * 4];
                p[0] = uint8_t(a.tx0 + i);
                p[1] = uint8_t(a.ty0 + j);
                p[2] = 0x80;
                p[3] = 0xFF;
            }
        std::vector<uint32_t> out;
        MirrorCopyArea(pixels.data(), a, w, h, out);
        ASSERT_EQ(out.size(), size_t(w) * h);
        int black = 0;
        for (int32_t j = 0; j < h; ++j)
            for (int32_t i = 0; i < w; ++i) {
                const uint32_t p = out[size_t(j) * w + i];
                // Back from the output pixel to the display position it must show; the corner used
                // is the unclipped one, so black pixels keep their place in the copy.
                const int32_t sx = a.areaLeft + i, sy = a.areaTop + j;
                if (sx >= a.tx1 || sy >= a.ty1 || sx < a.tx0 || sy < a.ty0) {
                    ++black;
                    EXPECT_EQ(p, 0xFF000000u) << i << "," << j;
                    continue;
                }
                // The bytes x, y, 0x80, 0xFF read as one little-endian word give 0xFF80yyxx.
                ASSERT_EQ(p, 0xFF800000u | uint32_t(uint8_t(sy)) << 8 | uint8_t(sx)) << i << "," << j;
            }
        // The doubled area is 400 x 300 on a 300 x 200 display and starts at (-50, -50), so it has
        // black on all four sides. The table counts only right and bottom, which leaves that case
        // to the check of each pixel above.
        if (!c.doubled) {
            // Black columns plus black rows, less the corner counted twice: 99 x 150 + 74 x 200 -
            // 99 x 74 = 22324.
            EXPECT_EQ(black, c.blackCols * h + c.blackRows * w - c.blackCols * c.blackRows);
        }
    }
    // Nothing captured: all black.
    std::vector<uint32_t> out;
    // With no pixels and an empty rectangle the output is still sized to 3 x 2 and filled, so
    // nothing from an earlier copy can remain.
    MirrorCopyArea(nullptr, MirrorAreaRect{}, 3, 2, out);
    EXPECT_EQ(out, std::vector<uint32_t>(6, 0xFF000000u));
}

// The search runs upwards from next to the first valid slot and leaves next one past it. When none
// is left it answers slot 0, valid or not, and sets next to 1. From 0 with slots 2 and 5 valid
// this gives 2, 5, 0 and then the same round again.
TEST(MirrorArea, NextSavedPositionVisitsTheValidOnesThenZero)
{
    uint8_t valid[8] = {0, 0, 1, 0, 0, 1, 0, 0};
    int32_t next = 0;
    std::vector<int> seen;
    for (int i = 0; i < 6; ++i) seen.push_back(MirrorNextPosition(next, valid, 8));
    EXPECT_EQ(seen, (std::vector<int>{2, 5, 0, 2, 5, 0}));
    // A damaged store: beyond the table or negative.
    next = 99;
    EXPECT_EQ(MirrorNextPosition(next, valid, 8), 0);
    EXPECT_EQ(next, 1);
    next = -5;
    EXPECT_EQ(MirrorNextPosition(next, valid, 8), 2);
    uint8_t none[8] = {};
    next = 0;
    EXPECT_EQ(MirrorNextPosition(next, none, 8), 0);
}

namespace {

// A reader that can be told to block, to show that stopping is bounded.
class BlockingReader : public zem::screen::IRectCapture {
public:
    // The flags are atomic because the test thread sets and reads them while the capture thread is
    // inside CaptureRect.
    std::atomic<bool> block{false};
    std::atomic<bool> release{false};
    std::atomic<bool> blocked{false};  // a read is held now
    bool CaptureRect(int32_t, int32_t, int32_t w, int32_t h, uint8_t* dst) override
    {
        if (block && !release) blocked = true;
        while (block && !release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Written only after the hold ends, so the destination buffer has to outlive a stop that
        // gave up waiting for this read.
        memset(dst, 0x90, size_t(w) * h * 4);
        return true;
    }
    bool PointerPosition(int32_t& x, int32_t& y) override
    {
        x = 50;
        y = 50;
        return true;
    }
};

// The capture runs on a thread of its own, so the tests poll for a state up to a limit; a fixed
// sleep would be either slow or too short on a busy machine.
template <typename Pred>
bool WaitFor(Pred pred, const std::string& what = "the capture reaches the awaited state")
{
    return zemtest::WaitUntil(pred, zemtest::kWaitLimit, what);
}

}  // namespace

TEST(MirrorCaptureThread, ReadsOnlyTheAreaOfTheDisplayUnderThePointer)
{
    // Display 1 lies right of display 0; the pointer on display 1 near its
    // left edge gives a picture of display 1 with a black strip.
    UseSyntheticDisplays("output 1 MAIN primary=1 x=0 y=0 w=640 h=480\n mode 640 480\n"
                         "output 2 SIDE x=640 y=0 w=800 h=600\n mode 800 600\n"
                         "pointer 650 300\n");
    RebuildDisplayTables();
    auto& layer = zem::screen::Displays();
    // The pointer at root x 650 is x 10 on display 1, which begins at 640. The parameters hold the
    // display list as it is now, so the tables are rebuilt first.
    MirrorCaptureParams params;
    params.displays = MirrorDisplaysNow(layer);
    params.intervalMs = 1;
    std::atomic<int> notices{0};
    // The counter is atomic since the notice can come from the capture thread, and it is declared
    // before the capture so that it outlives it.
    CMirrorCapture cap(zem::screen::OpenRectCapture(layer, false, nullptr), params, [&] { ++notices; });
    cap.setView(200, 100, 2.0, 0.0);
    ASSERT_TRUE(WaitFor([&] { return cap.pictures() >= 1; }));
    // One notice until the picture is taken, however many pictures follow.
    ASSERT_TRUE(WaitFor([&] { return cap.pictures() >= 3; }, "more pictures follow the first"));
    // Later pictures replace the waiting one without a further notice, so a slow receiver does not
    // pile up work.
    EXPECT_EQ(notices.load(), 1);
    bool isNew = false;
    auto pic = cap.takePicture(&isNew);
    ASSERT_TRUE(pic);
    EXPECT_TRUE(isNew);
    EXPECT_EQ(pic->display, 1);
    // 100 x 50 area centred on (10, 300) of display 1: x from -40.
    EXPECT_EQ(pic->rect.areaLeft, -40);
    EXPECT_EQ(pic->rect.areaTop, 275);
    EXPECT_EQ(pic->rect.tx0, 0);
    // The 40 columns left of the display are 40 x 2.0 = 80 view pixels of black.
    EXPECT_EQ(pic->rect.vx0, 80);
    const int32_t w = pic->rect.tx1 - pic->rect.tx0;
    ASSERT_EQ(w, 60);
    // Only the part on the display is read and stored: 60 of the 100 columns, 60 x 50 x 4 = 12000
    // bytes.
    ASSERT_EQ(pic->pixels.size(), size_t(w) * 50 * 4);
    // The synthetic reader paints the root position: display 1's column 0
    // is root x 640, row 275 is root y 275.
    EXPECT_EQ(pic->pixels[0], uint8_t(0x80 | (640 & 0x7F)));
    // 640 is 5 x 128, so the first byte is 0x80; 275 leaves 19, so the second is 0x93. Reading
    // from the wrong display or row would change them.
    EXPECT_EQ(pic->pixels[1], uint8_t(0x80 | (275 & 0x7F)));
    EXPECT_EQ(g_Screnvo.Controller.MirrorAreaLeft.load(), -40);
    // Taking the picture arms the notice again, so the next picture brings a second one.
    ASSERT_TRUE(WaitFor([&] { return notices.load() >= 2; }));
    // Stopped while the layer its reader was opened from is still in place; the replacement comes
    // after.
    cap.stop();
    zem::screen::ReplaceDisplays(nullptr);
}

TEST(MirrorCaptureThread, FailedReadsKeepTheLastPictureAndStopIsBounded)
{
    UseSyntheticDisplays("output 1 MAIN primary=1 x=0 y=0 w=640 h=480\n mode 640 480\npointer 100 100\n");
    RebuildDisplayTables();
    auto& layer = zem::screen::Displays();
    MirrorCaptureParams params;
    params.displays = MirrorDisplaysNow(layer);
    params.intervalMs = 1;
    {
        // The block ends this capture before the second half lists the running threads, so its
        // thread cannot be mistaken for the blocked one.
        CMirrorCapture cap(zem::screen::OpenRectCapture(layer, false, nullptr), params, nullptr);
        cap.setView(100, 100, 1.0, 0.5);
        ASSERT_TRUE(WaitFor([&] { return cap.pictures() >= 1; }));
        ASSERT_TRUE(zem::screen::SyntheticFailRunningCaptures(layer));
        const uint64_t before = cap.failedReads();
        ASSERT_TRUE(WaitFor([&] { return cap.failedReads() > before + 2; }));
        // Taken after several failures have been counted, so the comparison below shows that
        // failed reads add no picture, while the last good one can still be taken.
        const uint64_t kept = cap.pictures();
        auto pic = cap.takePicture();
        ASSERT_TRUE(pic);
        EXPECT_EQ(cap.pictures(), kept);
    }
    // A reader stuck in a read: stop returns after its bound and the late
    // picture is thrown away.
    const std::vector<pid_t> threadsBefore = zemtest::ProcessThreadIds();
    auto reader = std::make_unique<BlockingReader>();
    // The capture takes ownership of the reader; this plain pointer is kept to steer it and is
    // used only while the capture object exists.
    BlockingReader* raw = reader.get();
    auto cap = std::make_unique<CMirrorCapture>(std::move(reader), params, nullptr);
    cap->setView(100, 100, 1.0, 0.5);
    ASSERT_TRUE(WaitFor([&] { return cap->pictures() >= 1; }));
    raw->block = true;
    ASSERT_TRUE(WaitFor([&] { return raw->blocked.load(); }, "the reader holds a read"));
    const uint64_t n = cap->pictures();
    const auto t0 = std::chrono::steady_clock::now();
    // The read is held until release is set below, so a stop that simply joined the thread would
    // never return. The wait is 100 ms; the two seconds checked leave room for a loaded machine.
    cap->stop(100);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    raw->release = true;
    // The capture thread left to itself ends once its read returns.
    ASSERT_TRUE(WaitFor(
        [&] {
            // A thread id missing from the earlier list belongs to the capture thread, which means
            // it is still running.
            for (pid_t t : zemtest::ProcessThreadIds())
                if (std::find(threadsBefore.begin(), threadsBefore.end(), t) == threadsBefore.end()) return false;
            return true;
        },
        "the stopped capture thread ends"));
    // At most the one read that was under way may still be counted.
    EXPECT_LE(cap->pictures(), n + 1);
    cap.reset();
    zem::screen::ReplaceDisplays(nullptr);
}

namespace {

// The window writes into a log owned by the test, because the controller owns the window object
// and the test reads the results after it has been closed.
struct FakeWindow : IMirrorWindow {
    struct Log {
        int32_t x = 100, y = 100, w = 400, h = 300;
        bool fullScreen = false;
        int closed = 0, raised = 0, minimized = 0, redraws = 0;
        bool hiDpi = false;
    };
    explicit FakeWindow(Log& l) : log(l) {}
    Log& log;
    void frame(int32_t& x, int32_t& y, int32_t& w, int32_t& h) const override
    {
        x = log.x;
        y = log.y;
        w = log.w;
        h = log.h;
    }
    void setFrame(int32_t x, int32_t y, int32_t w, int32_t h) override
    {
        log.x = x;
        log.y = y;
        log.w = w;
        log.h = h;
    }
    bool isFullScreen() const override { return log.fullScreen; }
    void orderFront() override { ++log.raised; }
    void minimize() override { ++log.minimized; }
    void close() override { ++log.closed; }
    void updateDisplay() override { ++log.redraws; }
    void updateStyle() override {}
    void viewSize(int32_t& w, int32_t& h, int32_t& pw, int32_t& ph, bool& hiDpi) const override
    {
        // The drawing size doubles only when the window is HiDPI and the setting asks for pixels:
        // 400 x 300 becomes 800 x 600, while pw and ph stay 400 x 300.
        const int k = log.hiDpi && g_Screnvo.Mirror.HiDPIDisp ? 2 : 1;
        w = log.w * k;
        h = log.h * k;
        pw = log.w;
        ph = log.h;
        hiDpi = log.hiDpi;
    }
};

// Stands in for the application around the controller: each link counts or records its call. The
// controller is declared last, so it is destroyed first, while the members its links write to
// still exist.
struct ControllerRig {
    FakeWindow::Log win;
    std::deque<std::function<void()>> posted;
    std::mutex postedLock;
    int saves = 0, menus = 0;
    std::vector<std::pair<int, int>> clips;
    std::vector<std::tuple<int, bool, int, int>> frames;  // channel, has pixels, w, h
    std::unique_ptr<CMirrorController> ctl;

    ControllerRig()
    {
        MirrorLinks l;
        l.saveConfig = [this] { ++saves; };
        l.updateMenu = [this] { ++menus; };
        l.postToMainThread = [this](std::function<void()> fn) {
            // Notices are posted from the capture thread while the test thread drains the queue.
            std::lock_guard<std::mutex> g(postedLock);
            posted.push_back(std::move(fn));
        };
        l.makeWindow = [this] { return std::make_unique<FakeWindow>(win); };
        l.copyToClipboard = [this](const uint32_t*, int w, int h) { clips.emplace_back(w, h); };
        // A null pointer is how a channel is cleared, so only its presence and the size are
        // recorded.
        l.putFrame = [this](int ch, const uint32_t* p, int w, int h) { frames.emplace_back(ch, p != nullptr, w, h); };
        ctl = std::make_unique<CMirrorController>(std::move(l));
    }
    // Runs what was posted, as the main queue would.
    void RunPosted()
    {
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard<std::mutex> g(postedLock);
                if (posted.empty()) return;
                fn = std::move(posted.front());
                posted.pop_front();
            }
            // Called with the lock released, since a posted function may post another one and the
            // mutex is not recursive. The loop then runs that one too.
            fn();
        }
    }
    bool WaitForPicture(uint64_t count)
    {
        // The queue is drained inside the poll because pictures are put only by the posted
        // functions; waiting alone would never advance the count.
        return WaitFor([&] {
            RunPosted();
            return ctl->picturesPut() >= count;
        });
    }
};

}  // namespace

TEST(MirrorController, OpenCopyDeliverAndClose)
{
    UseSyntheticDisplays("output 1 MAIN primary=1 x=0 y=0 w=1280 h=720\n mode 1280 720\npointer 640 360\n");
    RebuildDisplayTables();
    g_Screnvo.Controller.MirrorMutex = CreateMutex();
    g_Screnvo.Mirror.Ratio = 7;  // 2.0
    g_Screnvo.Mirror.FPSMode = 0;
    struct Case {
        const char* name;
        bool hiDpiWindow;
        uint8_t hiDpiDisp;
        int w, h;
    };
    // The copy is the drawing size divided by the ratio 2.0: 400 x 300 gives 200 x 150, and 800 x
    // 600 gives 400 x 300.
    const Case cases[] = {
        {"plain window", false, 0, 200, 150},
        {"HiDPI window drawing in points", true, 0, 200, 150},
        {"HiDPI window drawing in pixels", true, 1, 400, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerRig rig;
        rig.win.hiDpi = c.hiDpiWindow;
        g_Screnvo.Mirror.HiDPIDisp = c.hiDpiDisp;
        g_Screnvo.Basic.DeliveryMirror = 1;
        rig.ctl->mirrorWindowStart();
        EXPECT_EQ(g_Screnvo.Basic.Mirror, 1);
        EXPECT_EQ(rig.menus, 1);
        rig.RunPosted();  // starts the capture
        // Opening the window only posts the start of the capture, so it runs once the queue has
        // been drained.
        ASSERT_TRUE(rig.ctl->capturing());
        // Pictures before the view's first draw are ignored.
        ASSERT_TRUE(WaitFor(
            [&] {
                std::lock_guard<std::mutex> g(rig.postedLock);
                return !rig.posted.empty();
            },
            "a picture's notice is posted"));
        rig.RunPosted();
        EXPECT_EQ(rig.ctl->picturesPut(), 0u);
        rig.ctl->viewReady();
        // One request gives one copy: it is cleared when served, so two pictures still leave a
        // single entry in the clipboard list.
        g_Screnvo.Controller.MirrorClipRequest = true;
        ASSERT_TRUE(rig.WaitForPicture(2));
        EXPECT_FALSE(g_Screnvo.Controller.MirrorClipRequest.load());
        ASSERT_EQ(rig.clips.size(), 1u);
        EXPECT_EQ(rig.clips[0], std::make_pair(c.w, c.h));
        ASSERT_GE(rig.frames.size(), 2u);
        EXPECT_EQ(rig.frames[0], std::make_tuple(2, true, c.w, c.h));
        EXPECT_GT(rig.win.redraws, 0);
        rig.ctl->mirrorWindowEnd();
        EXPECT_EQ(g_Screnvo.Basic.Mirror, 0);
        EXPECT_FALSE(rig.ctl->capturing());
        EXPECT_EQ(rig.win.closed, 1);
        // Closing sends an empty frame as the last one on channel 2, so receivers do not keep
        // showing an old picture.
        EXPECT_EQ(rig.frames.back(), std::make_tuple(2, false, 0, 0));
        // Nothing more arrives once closed.
        const size_t n = rig.frames.size();
        // Notices queued before the close still run here and must find nothing to put.
        rig.RunPosted();
        EXPECT_EQ(rig.frames.size(), n);
    }
    g_Screnvo.Basic.DeliveryMirror = 0;
    CloseHandle(g_Screnvo.Controller.MirrorMutex);
    g_Screnvo.Controller.MirrorMutex = nullptr;
    zem::screen::ReplaceDisplays(nullptr);
}

TEST(MirrorController, PositionsFullScreenAndTheCloseButton)
{
    UseSyntheticDisplays("output 1 MAIN primary=1 x=0 y=0 w=1280 h=720\n mode 1280 720\npointer 640 360\n");
    RebuildDisplayTables();
    ControllerRig rig;
    g_Screnvo.Mirror.V[2] = g_Screnvo.Mirror.V[5] = 1;
    // X is ten times the slot number, so the recorded window x tells which slot was used: 20, 50,
    // then 0 for the fallback to slot 0.
    for (int i = 0; i < 8; ++i) {
        g_Screnvo.Mirror.X[i] = i * 10;
        g_Screnvo.Mirror.Y[i] = i * 20;
        g_Screnvo.Mirror.W[i] = 300 + i;
        g_Screnvo.Mirror.H[i] = 200 + i;
    }
    g_Screnvo.Mirror.Next = 0;
    rig.ctl->mirrorWindowStart();
    std::vector<int32_t> xs;
    for (int i = 0; i < 3; ++i) {
        rig.ctl->mirrorMoveToNext();
        xs.push_back(rig.win.x);
    }
    EXPECT_EQ(xs, (std::vector<int32_t>{20, 50, 0}));
    // After falling back to slot 0 the search resumes at 1.
    EXPECT_EQ(g_Screnvo.Mirror.Next, 1);

    // Closing from full screen keeps the mark for the next opening and does
    // not store the full-screen frame.
    rig.win = FakeWindow::Log{};
    rig.win.x = 77;
    rig.ctl->setMirrorWindowPos();
    EXPECT_EQ(g_Screnvo.Basic.MirrorX, 77);
    g_Screnvo.Basic.MirrorF = 1;
    // Plays the part of the full-screen frame; storing it on close would overwrite the 77 saved
    // above.
    rig.win.x = 0;
    rig.ctl->mirrorWindowEnd();
    EXPECT_EQ(g_Screnvo.Basic.MirrorF, 1);
    EXPECT_EQ(g_Screnvo.Basic.MirrorX, 77);
    EXPECT_EQ(g_Screnvo.Basic.Mirror, 0);

    // The window manager's close button ends the magnifier: Basic_Mirror
    // never says open without a window. A second end does nothing.
    g_Screnvo.Basic.MirrorF = 0;
    rig.ctl->mirrorWindowStart();
    const int menus = rig.menus;
    rig.ctl->windowClosedByUser();
    EXPECT_EQ(g_Screnvo.Basic.Mirror, 0);
    EXPECT_EQ(rig.menus, menus + 1);
    // With the window already gone, ending and minimizing must return without touching the menu
    // again.
    rig.ctl->mirrorWindowEnd();
    rig.ctl->mirrorWindowMinimum();
    EXPECT_EQ(rig.menus, menus + 1);
    // The start posted by mirrorWindowStart is still queued at this point, so it has to check the
    // state when it runs, not when it was posted.
    rig.RunPosted();  // the posted capture start finds the magnifier closed
    EXPECT_FALSE(rig.ctl->capturing());

    // The delivery switch clears channel 2 when turned off.
    g_Screnvo.Basic.DeliveryMirror = 1;
    // The menu entry toggles: delivery goes from 1 to 0, and the clearing frame is sent even
    // though the magnifier is closed.
    rig.ctl->onMenuDeliverySetup();
    EXPECT_EQ(g_Screnvo.Basic.DeliveryMirror, 0);
    EXPECT_EQ(rig.frames.back(), std::make_tuple(2, false, 0, 0));
    zem::screen::ReplaceDisplays(nullptr);
}
