// The video view: viewport rule, frame buffers, colour adjustment, the
// sound-only picture with its texts and spectrum, and the QPainter path.

#include <QApplication>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "BmpUtil.h"
#include "ControlView.h"
#include "DrawFrame.h"
#include "PlayerConfig.h"
#include "PlayerFakes.h"
#include "PlayerState.h"
#include "SoundBands.h"
#include "VideoView.h"
#include "ZEMPlayerJNI.h"
#include "view_test_support.h"

using namespace zemplayer;

namespace {

// Pixels are 32-bit words with alpha in the top byte, then red, green and blue. kBlue is the
// ground of the sound-only picture, kFrame the border of its spectrum panels, kGreen the bars.
// kBlack is the ground inside a panel and also what the painter test expects around the frame.
constexpr uint32_t kBlue = 0xFF000080;
constexpr uint32_t kFrame = 0xFFC0C0C0;
constexpr uint32_t kGreen = 0xFF00FF00;
constexpr uint32_t kBlack = 0xFF000000;

// Makes a repeatable, fully opaque test picture. The unsigned product wraps modulo 2^32, and the
// shift by 8 leaves 24 bits, so the colour never reaches the alpha byte. For i = 1 and seed 1 the
// sum is 0x9E3779B2, which gives the pixel 0xFF9E3779. For i = 0 a seed below 256 gives
// 0xFF000000.
std::vector<uint32_t> Pattern(int32_t cx, int32_t cy, uint32_t seed)
{
    std::vector<uint32_t> px(static_cast<size_t>(cx) * cy);
    for (size_t i = 0; i < px.size(); ++i) px[i] = 0xFF000000u | ((static_cast<uint32_t>(i) * 2654435761u + seed) >> 8);
    return px;
}

// Copies the shown picture while the view's buffer lock is held, so pointer, width and height
// belong together. With no picture the result is an empty vector, which lets tests compare whole
// pictures with one EXPECT_EQ.
std::vector<uint32_t> RawCopy(VideoView& view)
{
    view.lockBuffer();
    std::vector<uint32_t> out;
    if (view.GetRawData())
        out.assign(view.GetRawData(),
                   view.GetRawData() + static_cast<size_t>(view.GetRawDataCX()) * view.GetRawDataCY());
    view.unlockBuffer();
    return out;
}

// Pixel of the 640 x 360 picture, y measured upwards from its bottom line.
uint32_t Up(const std::vector<uint32_t>& pic, int x, int y) { return pic[static_cast<size_t>(359 - y) * 640 + x]; }

// Stereo 16-bit blocks of a sine of a frequency in FFT bins of 256 points.
std::vector<int16_t> SineBlock(int frames, double bin, double amplitude)
{
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    for (int n = 0; n < frames; ++n) {
        // bin counts whole periods per 256 samples, so bin 6 repeats every 256 / 6 samples. The
        // amplitude must stay within 32767, or the rounded value no longer fits 16 bits.
        const auto v = static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * M_PI * bin * n / 256.0)));
        pcm[static_cast<size_t>(n) * 2] = v;
        pcm[static_cast<size_t>(n) * 2 + 1] = v;
    }
    return pcm;
}

// The length in bytes over all channels, as Update and UpdateSpectrum are given it: 100 stereo
// frames are 200 samples and so 400 bytes.
int32_t Bytes(const std::vector<int16_t>& pcm) { return static_cast<int32_t>(pcm.size() * 2); }

// The configuration is reached through PlayerState() and outlives a single test, so the fixture
// copies it before a test changes it and puts it back afterwards. Tests can therefore set ratio,
// aspect and colour values freely without undoing them.
class VideoViewTest : public testing::Test {
protected:
    void SetUp() override
    {
        saved = PlayerState().m_Config;
        app.Install();
    }
    void TearDown() override
    {
        PlayerState().m_Config = saved;
        // Runs what is still queued before the next test starts. The views are locals of the test
        // body and already destroyed, while app and que still exist, because members go only after
        // TearDown.
        QCoreApplication::processEvents();
    }
    tagPlayerConfig saved{};
    // Must be declared before app, which is given its address: members are built in this order and
    // destroyed in reverse, so the queue outlives the delegate that points to it.
    CQue que;
    FakeAppDelegate app{&que};
    ScopedDrawRatio ratio{1.0};
};

}  // namespace

TEST(VideoViewport, FollowsRatioAndAspect)
{
    struct Row {
        const char* what;
        int w, h, viewW, viewH, ratio, aspect;
        VideoView::Viewport want;
    };
    // Columns are frame size, view size, ratio, aspect, then the wanted x, y, width and height.
    // Fractions are cut: 480 x 16 / 9 = 853.3 becomes 853, and its left edge is (1000 - 853) / 2 =
    // 73. Filling 400 x 600 from 640 x 360 gives a width of 1066 and x = (400 - 1066) / 2 = -333,
    // so a negative origin means the picture overhangs the view.
    const Row rows[] = {
        {"fit, same shape", 640, 480, 800, 600, 0, 0, {0, 0, 800, 600}},
        {"fit, wide frame in a square view", 1920, 1080, 800, 800, 0, 0, {0, 175, 800, 450}},
        {"fit, tall view", 640, 480, 400, 900, 0, 0, {0, 300, 400, 300}},
        {"16:9 of 640 x 480 at 1:1 is 853 x 480", 640, 480, 1000, 600, 3, 2, {73, 60, 853, 480}},
        {"16:9 fitted", 640, 480, 1280, 600, 0, 2, {107, 0, 1066, 600}},
        {"4:3 of 640 x 360", 640, 360, 960, 720, 0, 1, {0, 0, 960, 720}},
        {"other aspect values keep the frame", 640, 480, 640, 480, 0, 7, {0, 0, 640, 480}},
        {"stretch fills both ways", 640, 360, 800, 800, 1, 0, {0, 0, 800, 800}},
        {"stretch ignores the aspect's shape", 640, 480, 500, 300, 1, 2, {0, 0, 500, 300}},
        {"fill overhangs and is cut", 640, 360, 320, 720, 2, 0, {-480, 0, 1280, 720}},
        {"fill in single precision", 640, 360, 400, 600, 2, 0, {-333, 0, 1066, 600}},
        {"ratio 3 is 1:1, centred", 640, 480, 800, 600, 3, 0, {80, 60, 640, 480}},
        {"1:1 larger than the view", 640, 480, 320, 240, 5, 0, {-160, -120, 640, 480}},
        {"no frame", 0, 0, 800, 600, 0, 0, {0, 0, 0, 0}},
    };
    for (const Row& row : rows) {
        const VideoView::Viewport got = VideoView::ComputeViewport(row.w, row.h, row.viewW, row.viewH, row.ratio,
                                                                   row.aspect);
        EXPECT_EQ(got, row.want) << row.what << ": got " << got.x << "," << got.y << " " << got.cx << "x" << got.cy;
    }
}

// The draw thread's hand-over: two draw records circulate as the engine's
// pool does, each decoded into and then given to the view. The view keeps
// the record's buffer (no copy) and gives back another of the same length,
// which the next decode overwrites whole without touching the shown picture.
TEST_F(VideoViewTest, DrawRecordsHandOverTheirBuffersWithoutACopy)
{
    VideoView view(nullptr);
    struct Record {
        int32_t cx = 0, cy = 0;
        uint32_t* pixels = nullptr;
    };
    // Each record owns its pixels, and cx and cy say for which size they were allocated. That must
    // stay true after a hand-over, as the buffer that comes back is reused under the same size.
    Record recs[2];
    auto decode = [](Record& r, int32_t cx, int32_t cy, uint32_t seed) {
        // A new buffer is made only for a new size or an empty record. Otherwise the decode writes
        // into whatever the view gave back, which is how the buffers circulate. The delete[] here
        // can meet a buffer that came from the view, so that one must have been made with new[]
        // too.
        if (r.cx != cx || r.cy != cy || !r.pixels) {
            delete[] r.pixels;
            r.pixels = new uint32_t[DrawFrameWords(cx, cy)];
            r.cx = cx;
            r.cy = cy;
        }
        const std::vector<uint32_t> px = Pattern(cx, cy, seed);
        std::memcpy(r.pixels, px.data(), px.size() * 4);
        return px;
    };
    struct Step {
        const char* what;
        int32_t cx, cy;
        bool save;
    };
    const Step steps[] = {
        {"first frame", 6, 4, false}, {"second record", 6, 4, false},          {"first record again", 6, 4, true},
        {"new size", 5, 3, false},    {"new size, other record", 5, 3, false}, {"back to the old size", 6, 4, false},
    };
    std::vector<uint32_t> kept;
    uint32_t seed = 1;
    for (const Step& step : steps) {
        // The record is chosen before seed++ runs, so the steps alternate: seed 1 uses recs[1],
        // seed 2 recs[0], seed 3 recs[1] again. The third step therefore decodes into a buffer
        // that has already been through the view.
        Record& r = recs[seed % 2];
        const std::vector<uint32_t> decoded = decode(r, step.cx, step.cy, seed++);
        // Remembered before the call, because DrawRawDataTake replaces r.pixels with the buffer it
        // gives back.
        uint32_t* const handed = r.pixels;
        view.DrawRawDataTake(r.pixels, DrawFrameWords(r.cx, r.cy), r.cx, r.cy, step.save);
        ASSERT_NE(r.pixels, nullptr) << step.what;
        EXPECT_EQ(view.GetRawData(), handed) << step.what << ": the record's buffer is shown, not copied";
        EXPECT_NE(r.pixels, handed) << step.what;
        // Just the third step saves. The three after it change the size twice without saving, so
        // the still has to survive both changes until RedrawLastRawData below.
        if (step.save) kept = decoded;
        // The producer writes the whole buffer it got back (as a decoder
        // may, margin included).
        std::fill(r.pixels, r.pixels + DrawFrameWords(r.cx, r.cy), 0xDEADBEEFu);
        EXPECT_EQ(RawCopy(view), decoded) << step.what;
        EXPECT_EQ(view.GetRawDataCX(), step.cx) << step.what;
        EXPECT_TRUE(view.TakeUpdateRawData()) << step.what;
    }
    ASSERT_FALSE(kept.empty());
    ASSERT_TRUE(view.RedrawLastRawData());
    EXPECT_EQ(RawCopy(view), kept) << "the still is the frame as decoded";

    // A copy between hand-overs, then a hand-over again; bad input changes
    // nothing and keeps the caller's buffer.
    const std::vector<uint32_t> copied = Pattern(6, 4, 99);
    view.DrawRawData(copied.data(), 6, 4, false);
    Record& r = recs[0];
    // recs[0] was last used by the final step at 6 x 4, so this decode reuses the returned buffer
    // instead of allocating.
    const std::vector<uint32_t> decoded = decode(r, 6, 4, 100);
    view.DrawRawDataTake(r.pixels, DrawFrameWords(6, 4), 6, 4, false);
    EXPECT_EQ(RawCopy(view), decoded);
    uint32_t* const before = r.pixels;
    // The second argument is the buffer length in words: 3 is less than the 24 pixels of a 6 x 4
    // frame, so the call has to refuse and leave the pointer with the caller.
    view.DrawRawDataTake(r.pixels, 3, 6, 4, false);
    EXPECT_EQ(r.pixels, before) << "a buffer shorter than the frame is never taken";
    EXPECT_EQ(RawCopy(view), decoded);
    // Ownership ends in two places: the records' buffers belong to the test and are deleted here,
    // the one on show belongs to the view and goes with FreeRawData.
    for (Record& rec : recs) delete[] rec.pixels;
    view.FreeRawData();
    EXPECT_EQ(view.GetRawData(), nullptr);
}

// The reader's own picture records handed on without a copy: each step
// shows exactly what the copying path shows for the same picture (after the
// colour adjustment, and on the screen), the record shown before comes back
// to be reused, and buffers of the other kinds mix in between.
TEST_F(VideoViewTest, ReaderRecordsAreShownAsTheCopiedFrameWouldBe)
{
    VideoView view(nullptr);
    // The reference: it gets every picture through DrawRawData, whatever way the other view gets
    // it. Both read the same configuration, so a difference between them can come only from the
    // hand-over.
    VideoView copying(nullptr);
    PlayerState().m_Config.m_VideoRatio = 0;
    PlayerState().m_Config.m_Bright = 30;
    PlayerState().m_Config.m_Contrast = -20;
    struct Step {
        const char* what;
        int32_t cx, cy;
        bool save, adjust;
        int kind;  // 0 reader record, 1 draw record (new[]), 2 copy
    };
    const Step steps[] = {
        {"first record", 64, 36, false, false, 0},
        {"second record", 64, 36, true, false, 0},
        {"adjusted", 64, 36, false, true, 0},
        {"new size", 48, 30, false, false, 0},
        {"a draw record between", 48, 30, false, false, 1},
        {"record after it", 48, 30, true, true, 0},
        {"a copy between", 64, 36, false, false, 2},
        {"record after the copy", 64, 36, false, false, 0},
    };
    // Used for comparing addresses and never for freeing, since the record it names belongs to the
    // view. It is null whenever the view shows a buffer that is not a reader record.
    tagVideoQUE* shown = nullptr;  // the record the view holds
    uint32_t seed = 7;
    std::vector<uint32_t> kept;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        PlayerState().m_Config.m_BrightOn = step.adjust ? 1 : 0;
        PlayerState().m_Config.m_ContrastOn = step.adjust ? 1 : 0;
        const std::vector<uint32_t> px = Pattern(step.cx, step.cy, seed++);
        const size_t bytes = px.size() * 4;
        copying.DrawRawData(px.data(), step.cx, step.cy, step.save);
        if (step.kind == 0) {
            tagVideoQUE* rec = AllocVideoQue(step.cx, step.cy, bytes);
            ASSERT_NE(rec, nullptr);
            std::memcpy(rec->Pixels(), px.data(), bytes);
            // The call overwrites rec with the record that comes back, so the address handed in is
            // kept for the checks and for the next step.
            tagVideoQUE* handed = rec;
            view.DrawRawDataTakeRecord(rec, step.cx, step.cy, step.save);
            EXPECT_EQ(view.GetRawData(), reinterpret_cast<uint32_t*>(handed->Pixels())) << "shown without a copy";
            EXPECT_EQ(rec, shown) << "the record shown before comes back (none after another kind)";
            // What came back is the caller's to free. On the first step, and after a draw record
            // or a copy, rec is null here.
            FreeVideoQue(rec);
            shown = handed;
        } else if (step.kind == 1) {
            auto* buf = new uint32_t[DrawFrameWords(step.cx, step.cy)];
            std::memcpy(buf, px.data(), bytes);
            view.DrawRawDataTake(buf, DrawFrameWords(step.cx, step.cy), step.cx, step.cy, step.save);
            // The view was showing a reader record just before this step, yet it must answer with
            // a buffer from new[], because the next line frees it with delete[]. Giving back the
            // record's own memory would break that.
            ASSERT_NE(buf, nullptr);
            delete[] buf;
            shown = nullptr;
        } else {
            view.DrawRawData(px.data(), step.cx, step.cy, step.save);
            shown = nullptr;
        }
        // Stores the picture before adjustment. The last saving step also has brightness and
        // contrast on, so the check after the loop fails if the still were taken from adjusted
        // pixels.
        if (step.save) kept = px;
        EXPECT_EQ(RawCopy(view), RawCopy(copying));
        const QImage got = view.RenderImage(40, 30);
        const QImage want = copying.RenderImage(40, 30);
        EXPECT_EQ(std::memcmp(got.constBits(), want.constBits(), static_cast<size_t>(got.sizeInBytes())), 0)
            << "the same bytes on the screen";
    }
    ASSERT_TRUE(view.RedrawLastRawData());
    EXPECT_EQ(std::memcmp(view.GetLastRawData(), kept.data(), kept.size() * 4), 0) << "the still as decoded";
    view.FreeRawData();
    EXPECT_EQ(view.GetRawData(), nullptr);
    // After a free the view holds no record to give back.
    tagVideoQUE* rec = AllocVideoQue(8, 4, 8 * 4 * 4);
    ASSERT_NE(rec, nullptr);
    std::memset(rec->Pixels(), 0x40, 8 * 4 * 4);
    view.DrawRawDataTakeRecord(rec, 8, 4, false);
    EXPECT_EQ(rec, nullptr);
    // A record too small for the size it claims is neither read nor kept.
    const std::vector<uint32_t> before = RawCopy(view);
    // A 3 x 2 picture needs 3 x 2 x 4 = 24 bytes and this record has 16, so the view must compare
    // the record's size with the claimed one before it touches the pixels.
    tagVideoQUE* small = AllocVideoQue(3, 2, 16);
    ASSERT_NE(small, nullptr);
    tagVideoQUE* const given = small;
    view.DrawRawDataTakeRecord(small, 3, 2, false);
    EXPECT_EQ(small, given);
    EXPECT_EQ(RawCopy(view), before);
    // A refused record still belongs to the caller, so it is freed here and not by the view.
    FreeVideoQue(small);
    view.FreeRawData();
}

TEST_F(VideoViewTest, FramesAreCopiedAndReallocatedOnlyForANewSize)
{
    VideoView view(nullptr);
    std::vector<uint32_t> a = Pattern(4, 2, 1);
    view.DrawRawData(a.data(), 4, 2, true);
    // The two addresses are kept to tell a reused buffer from a new one later; the contents alone
    // could not show that.
    const uint32_t* raw = view.GetRawData();
    const uint32_t* last = view.GetLastRawData();
    ASSERT_NE(raw, nullptr);
    ASSERT_NE(last, nullptr);
    std::vector<uint32_t> shown = RawCopy(view);
    a[0] = 0;  // the caller's buffer is free again after the call
    // a[0] was opaque black, 0xFF000000, and is now 0. The shown picture must still hold the old
    // value, which proves that the view has a copy and does not point into the caller's vector.
    EXPECT_NE(RawCopy(view), a);
    EXPECT_EQ(std::memcmp(view.GetLastRawData(), shown.data(), shown.size() * 4), 0);
    EXPECT_TRUE(view.GetUpdateRawData());

    const std::vector<uint32_t> b = Pattern(4, 2, 2);
    view.DrawRawData(b.data(), 4, 2, false);
    EXPECT_EQ(view.GetRawData(), raw) << "same size: no new buffer";
    EXPECT_EQ(RawCopy(view), b);
    EXPECT_EQ(std::memcmp(view.GetLastRawData(), shown.data(), shown.size() * 4), 0) << "kept without save";

    const std::vector<uint32_t> c = Pattern(3, 5, 3);
    view.DrawRawData(c.data(), 3, 5, false);
    EXPECT_EQ(view.GetRawDataCX(), 3);
    EXPECT_EQ(view.GetRawDataCY(), 5);
    EXPECT_EQ(RawCopy(view), c);
    EXPECT_EQ(view.GetLastRawData(), last);
    EXPECT_EQ(view.GetLastRawDataCX(), 4) << "the kept picture is reallocated only with save";
    view.DrawRawData(c.data(), 3, 5, true);
    EXPECT_EQ(view.GetLastRawDataCX(), 3);
    EXPECT_EQ(view.GetLastRawDataCY(), 5);

    // The kept still comes back; bad input changes nothing.
    view.DrawRawData(b.data(), 4, 2, false);
    // The view shows the 4 x 2 picture at this moment and the still is 3 x 5, so bringing it back
    // has to change the shown size along with the pixels.
    EXPECT_TRUE(view.RedrawLastRawData());
    EXPECT_EQ(RawCopy(view), c);
    // Null pixels, a zero width and a negative height are each refused. All three ask for save as
    // well, so a late check could harm both buffers.
    view.DrawRawData(nullptr, 4, 2, true);
    view.DrawRawData(b.data(), 0, 2, true);
    view.DrawRawData(b.data(), 4, -1, true);
    EXPECT_EQ(RawCopy(view), c);

    // Drops the kept still and leaves the shown picture alone; FreeRawData below is the call that
    // drops the shown one. After the first, RedrawLastRawData has nothing to bring back and
    // answers false.
    view.ClearRawData();
    EXPECT_EQ(view.GetLastRawData(), nullptr);
    EXPECT_EQ(view.GetLastRawDataCX(), 0);
    EXPECT_FALSE(view.RedrawLastRawData());
    EXPECT_EQ(RawCopy(view), c) << "the shown picture stays";
    view.FreeRawData();
    EXPECT_EQ(view.GetRawData(), nullptr);
    EXPECT_EQ(view.GetRawDataCX(), 0);
}

TEST_F(VideoViewTest, ColourAdjustmentAppliesToTheShownPictureOnly)
{
    VideoView view(nullptr);
    // Tall enough for the pooled bands (odd sizes: the last band takes the
    // rest); the one-pass adjustment is the reference.
    const int32_t cx = 37;
    const int32_t cy = 301;
    const std::vector<uint32_t> frame = Pattern(cx, cy, 7);
    struct Row {
        const char* what;
        uint32_t bOn, cOn, sOn, tOn;
    };
    const Row rows[] = {
        {"none", 0, 0, 0, 0},       {"brightness", 1, 0, 0, 0},  {"contrast", 0, 1, 0, 0},
        {"saturation", 0, 0, 1, 0}, {"temperature", 0, 0, 0, 1}, {"all four", 1, 1, 1, 1},
    };
    // All four amounts are non-zero for every row, so the switches alone decide what is applied.
    // The same numbers stand as literals in the AdjustColor call below and must be changed
    // together with these.
    PlayerState().m_Config.m_Bright = 30;
    PlayerState().m_Config.m_Contrast = -20;
    PlayerState().m_Config.m_Saturation = 40;
    PlayerState().m_Config.m_Temp = 25;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PlayerState().m_Config.m_BrightOn = row.bOn;
        PlayerState().m_Config.m_ContrastOn = row.cOn;
        PlayerState().m_Config.m_SaturationOn = row.sOn;
        PlayerState().m_Config.m_TempOn = row.tOn;
        std::vector<uint32_t> want = frame;
        CZEMPlayerJNI::AdjustColor(want.data(), cx, cy, row.bOn, 30, row.cOn, -20, row.sOn, 40, row.tOn, 25);
        view.DrawRawData(frame.data(), cx, cy, true);
        EXPECT_EQ(RawCopy(view), want);
        // The still must hold the frame before adjustment. If it held the adjusted one, redrawing
        // it would apply the colours a second time.
        EXPECT_EQ(std::memcmp(view.GetLastRawData(), frame.data(), frame.size() * 4), 0);
        // The two sides agree only when the picture is unchanged exactly in the row with no switch
        // on. Without this, an adjustment that did nothing would still pass the comparison with
        // want.
        EXPECT_EQ(RawCopy(view) == frame, row.bOn + row.cOn + row.sOn + row.tOn == 0);
    }
}

TEST_F(VideoViewTest, SoundOnlyFilesGetTheirOwnPicture)
{
    // Supplies position and length for the time text drawn into the picture.
    ControlView bar(nullptr);
    bar.setM_AllLen(7200.0);
    bar.setM_CurPos(3725.9);
    VideoView view(nullptr);
    view.SetControlView(&bar);
    std::vector<uint32_t> icon(160 * 90, 0xFFFF00FF);
    icon[0] = 0x00000000;  // transparent corner keeps the background
    view.SetAudioIcon(icon.data(), 160, 90);
    const std::vector<uint32_t> still(640 * 360, 0xFF123456);

    // A movie, or the setting off: the frame as it came.
    app.m_Engine.m_AudioOnly = false;
    PlayerState().m_Config.m_AudioVideo = 1;
    view.DrawRawData(still.data(), 640, 360, true);
    EXPECT_EQ(RawCopy(view), still);
    // Both conditions are needed for the composed picture. The first draw had the setting on but a
    // movie, this one has a sound-only file but the setting off, and each must show the still
    // untouched.
    app.m_Engine.m_AudioOnly = true;
    PlayerState().m_Config.m_AudioVideo = 0;
    view.DrawRawData(still.data(), 640, 360, true);
    EXPECT_EQ(RawCopy(view), still);

    PlayerState().m_Config.m_AudioVideo = 1;
    view.DrawRawData(still.data(), 640, 360, true);
    std::vector<uint32_t> pic = RawCopy(view);
    ASSERT_EQ(pic.size(), 640u * 360u);
    EXPECT_EQ(pic[0], kBlue);
    EXPECT_EQ(pic[10 * 640 + 10], kBlue) << "the icon's transparent corner";
    EXPECT_EQ(pic[10 * 640 + 11], 0xFFFF00FFu) << "icon at 10,10";
    // The last icon pixel: placed at 10,10 with 160 x 90 pixels it covers columns 10 to 169 and
    // rows 10 to 99. These indices count rows from the top, while Up counts from the bottom.
    EXPECT_EQ(pic[99 * 640 + 169], 0xFFFF00FFu);
    EXPECT_EQ(pic[100 * 640 + 170], kBlue);
    EXPECT_EQ(Up(pic, 60, 100), kBlue) << "no spectrum before the second block";
    EXPECT_EQ(std::memcmp(view.GetLastRawData(), still.data(), still.size() * 4), 0) << "the still is kept as it came";
    // The time text (white on blue) lies right of x 200 above y 250.
    int white = 0;
    // The blue channel tells text from ground: kBlue has 0x80 there, white 0xFF. The test icon has
    // 0xFF as well and shares some of these rows, but it ends at column 169, so starting at x 200
    // keeps it out of the count.
    for (int y = 250; y < 300; ++y)
        for (int x = 200; x < 640; ++x) white += (Up(pic, x, y) & 0xFF) > 0xE0;
    EXPECT_GT(white, 50);

    const std::vector<int16_t> quiet(100 * 2, 0);
    // Two calls are needed, as the first block is merely kept and the second makes the bands
    // available.
    view.UpdateSpectrum(2, quiet.data(), Bytes(quiet));
    view.UpdateSpectrum(2, quiet.data(), Bytes(quiet));
    view.DrawRawData(still.data(), 640, 360, true);
    pic = RawCopy(view);
    // The left edges of the two panels. The lower left frame is two pixels thick, so x0 + 2, 22 is
    // already panel ground, and the right edge is at x0 + 236.
    for (int x0 : {55, 345}) {
        SCOPED_TRACE(x0);
        EXPECT_EQ(Up(pic, x0, 20), kFrame);
        EXPECT_EQ(Up(pic, x0 + 1, 21), kFrame);
        EXPECT_EQ(Up(pic, x0 + 236, 219), kFrame) << "right frame at x0 + g + 32c + 11";
        EXPECT_EQ(Up(pic, x0 + 100, 220), kFrame) << "top frame row y0 + 200";
        EXPECT_EQ(Up(pic, x0 + 237, 100), kBlue);
        EXPECT_EQ(Up(pic, x0 + 2, 22), kBlack) << "panel background";
        EXPECT_EQ(Up(pic, x0 + 234, 218), kBlack);
        // Short blocks give zero bands: bars of one row at y0 + 5.
        for (int i : {0, 6, 31}) {
            // Bars repeat every 7 pixels and start 6 right of the panel's edge. In the panel at
            // 55, bar 0 covers columns 61 to 65 and bar 31 columns 278 to 282, still inside the
            // frame at 291.
            const int bx = x0 + 1 + 5 + i * 7;
            EXPECT_EQ(Up(pic, bx, 25), kGreen) << "bar " << i;
            EXPECT_EQ(Up(pic, bx + 4, 25), kGreen) << "bar width c - 2g = 5";
            EXPECT_EQ(Up(pic, bx + 5, 25), kBlack) << "gap";
            EXPECT_EQ(Up(pic, bx, 26), kBlack) << "length 1";
        }
    }

    // A still of another size: the same composition, scaled.
    std::vector<uint32_t> want(320 * 200);
    // pic is the full-size composition from the last draw. Position and bands have not changed
    // since, so the smaller picture must equal it after the same stretch, pixel for pixel.
    CBmpUtil::Raw_Stretch(pic.data(), 640, 360, want.data(), 320, 200);
    const std::vector<uint32_t> small(320 * 200, 0xFF654321);
    view.DrawRawData(small.data(), 320, 200, true);
    EXPECT_EQ(RawCopy(view), want);

    // The icon from the resources: a quarter of audio.png, its transparent
    // margin blended away.
    VideoView other(nullptr);
    other.SetControlView(&bar);
    ASSERT_TRUE(other.LoadAudioIcon());
    other.DrawRawData(still.data(), 640, 360, false);
    pic = RawCopy(other);
    EXPECT_NE(pic[55 * 640 + 90], kBlue) << "the icon's middle";
    EXPECT_EQ(pic[11 * 640 + 11], kBlue) << "its transparent margin";
}

TEST(SoundSpectrum, BandsLagOneBlockAndMeasureASineAtItsBin)
{
    CSoundSpectrum spectrum;
    const std::vector<int16_t> sine = SineBlock(2048, 6.0, 32767.0);  // 6 x 44100 / 256 Hz
    spectrum.Update(2, sine.data(), Bytes(sine));
    EXPECT_FALSE(spectrum.HasBands()) << "the first block is only kept";
    const std::vector<int16_t> silence(2048 * 2, 0);
    // This call analyses the sine kept by the one before and keeps the silence in its turn. Every
    // check below reads the result of the block given one call earlier.
    spectrum.Update(2, silence.data(), Bytes(silence));
    ASSERT_TRUE(spectrum.HasBands());
    for (int ch : {0, 1}) {
        EXPECT_NEAR(spectrum.Band(ch, 6), 1.0, 0.001) << "channel " << ch;
        // Bands 5 and 7 can be this close to zero because the sine fits exactly six periods into
        // 256 points, so nothing spreads into its neighbours.
        for (int i : {0, 5, 7, 31}) EXPECT_LT(spectrum.Band(ch, i), 0.001) << "band " << i;
    }
    // The silent block shows one block later; a block shorter than 256
    // frames gives zero bands.
    const std::vector<int16_t> shortSine = SineBlock(200, 6.0, 32767.0);
    spectrum.Update(2, shortSine.data(), Bytes(shortSine));
    EXPECT_LT(spectrum.Band(0, 6), 0.001);
    spectrum.Update(2, sine.data(), Bytes(sine));
    // Exactly zero, unlike the tolerance for the silent block: the block now analysed is the
    // 200-frame one, too short for a 256-point transform.
    EXPECT_EQ(spectrum.Band(0, 6), 0.0);
    EXPECT_EQ(spectrum.Band(1, 6), 0.0);

    // Mono goes to the left bands; a half-scale sine at bin 3 gives 0.5;
    // later channels go right.
    CSoundSpectrum mono;
    std::vector<int16_t> half = SineBlock(512, 3.0, 16384.0);
    std::vector<int16_t> left(512);
    // Takes each second sample, the left channel of the stereo block, to get the same sine as a
    // one-channel block.
    for (size_t i = 0; i < left.size(); ++i) left[i] = half[i * 2];
    mono.Update(1, left.data(), static_cast<int32_t>(left.size() * 2));
    mono.Update(1, left.data(), static_cast<int32_t>(left.size() * 2));
    EXPECT_NEAR(mono.Band(0, 3), 0.5, 0.001);
    EXPECT_EQ(mono.Band(1, 3), 0.0);
    // No channels, no block: nothing analysed, no crash.
    mono.Update(0, nullptr, 0);
    mono.Update(2, nullptr, 0);
    // The band still has the value from before the two empty calls, so they neither clear nor
    // replace the last result.
    EXPECT_NEAR(mono.Band(0, 3), 0.5, 0.001);
}

TEST(VideoViewText, TimeTextSplitsHoursMinutesSeconds)
{
    struct Row {
        double pos, len;
        const char* want;
    };
    // Seconds are cut, not rounded: 3725.9 becomes 3725 = 1 x 3600 + 2 x 60 + 5, and 59.99 stays
    // at 59. Hours are padded to two digits but may grow, as 360000 s is 100 hours.
    const Row rows[] = {
        {3725.9, 7200.0, "01:02:05/02:00:00"}, {0.0, 0.0, "00:00:00/00:00:00"},
        {59.99, 60.0, "00:00:59/00:01:00"},    {3599.5, 86399.0, "00:59:59/23:59:59"},
        {360000.0, 0.0, "100:00:00/00:00:00"},
    };
    for (const Row& row : rows) {
        char text[64];
        ControlView::FormatTimeText(row.pos, row.len, text, sizeof text);
        EXPECT_STREQ(text, row.want);
    }
}

TEST_F(VideoViewTest, TitleBitmapsAreCutWithDotsAndAtMost450Wide)
{
    std::string kana;
    // Two characters of three bytes each, repeated 60 times. A cut at an arbitrary byte would
    // mostly land inside a character, which is what the check for whole characters looks for.
    for (int i = 0; i < 60; ++i) kana += "\xE6\x98\xA0\xE7\x94\xBB";  // 360 bytes
    struct Row {
        const char* what;
        std::string text;
        bool cut;
    };
    const Row rows[] = {
        {"short", "song.m4a", false},
        {"long ASCII", std::string(200, 'W'), true},
        {"long kana", kana, true},
        {"1500 bytes", std::string(1500, 'm'), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        int32_t cx = 0;
        int32_t cy = 0;
        std::string shown;
        auto bmp = VideoView::MakeTextBitmap(row.text.c_str(), 24, &cx, &cy, &shown);
        ASSERT_NE(bmp, nullptr);
        EXPECT_GT(cx, 0);
        EXPECT_GT(cy, 10);
        EXPECT_LE(cx, 450);
        if (!row.cut) {
            EXPECT_EQ(shown, row.text);
            continue;
        }
        ASSERT_GE(shown.size(), 4u);
        EXPECT_EQ(shown.substr(shown.size() - 3), "...");
        const std::string kept = shown.substr(0, shown.size() - 3);
        EXPECT_EQ(row.text.compare(0, kept.size(), kept), 0);
        // Qt turns an incomplete UTF-8 sequence into a replacement character, so text cut inside a
        // character would not come back as the same bytes.
        EXPECT_EQ(QString::fromUtf8(kept.c_str()).toUtf8().toStdString(), kept) << "whole characters only";
        EXPECT_GT(cx, 400) << "cut no further than needed";
    }
    // Bottom-up rows: the text's top line (blue margin above the glyphs) is
    // the last row, its first glyph rows lie in the upper half.
    int32_t cx = 0;
    int32_t cy = 0;
    auto bmp = VideoView::MakeTextBitmap("TTTT", 24, &cx, &cy);
    ASSERT_NE(bmp, nullptr);
    int bottomWhite = 0;
    int topWhite = 0;
    for (int32_t x = 0; x < cx; ++x) {
        // The crossbar of T sits high in the text: in the high rows of a
        // bottom-up bitmap.
        for (int32_t y = 0; y < cy / 2; ++y) bottomWhite += (bmp[static_cast<size_t>(y) * cx + x] & 0xFF) > 0xC0;
        // With an odd height the middle row counts here. Were the rows stored top-down, the
        // crossbars would fall into the other half and the comparison below would fail.
        for (int32_t y = cy / 2; y < cy; ++y) topWhite += (bmp[static_cast<size_t>(y) * cx + x] & 0xFF) > 0xC0;
    }
    EXPECT_GT(topWhite, bottomWhite);
}

TEST_F(VideoViewTest, PainterPathDrawsTheFrameInTheViewport)
{
    VideoView view(nullptr);
    const std::vector<uint32_t> frame = Pattern(4, 2, 9);
    view.DrawRawData(frame.data(), 4, 2, false);
    PlayerState().m_Config.m_VideoRatio = 3;  // 1:1
    PlayerState().m_Config.m_VideoAspect = 0;
    // 8 x 5: the picture is 2 from the left and 1 from the bottom, so its
    // top row is row 2 counted from the top.
    const QImage image = view.RenderImage(8, 5);
    EXPECT_EQ(view.GetCurViewPort(), (VideoView::Viewport{2, 1, 4, 2}));
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 8; ++x) {
            // The viewport 2,1 with 4 x 2 pixels in a view 5 high: columns 2 to 5, and rows 5 - 1
            // - 2 = 2 to 3 from the top. All other pixels must be black.
            const bool inside = x >= 2 && x < 6 && y >= 2 && y < 4;
            const uint32_t want = inside ? frame[static_cast<size_t>(y - 2) * 4 + (x - 2)] | 0xFF000000u : kBlack;
            EXPECT_EQ(image.pixel(x, y), want) << x << "," << y;
        }
    }
    // Painting has to take up the new frame, so the flag that DrawRawData raised is down again.
    EXPECT_FALSE(view.GetUpdateRawData());
    view.FreeRawData();
    const QImage black = view.RenderImage(8, 5);
    // This pixel lay inside the picture before the free, so black here shows that nothing of the
    // old frame is painted any more.
    EXPECT_EQ(black.pixel(4, 2), kBlack);
}
