// The controller's zoom list: the picture chain zooms with the controller's
// items, the dialog's list changes keep the array whole, and frames zoomed
// on other threads while the list is added to, cut, reordered and replaced
// never read a freed array.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ControllerFixture.h"
#include "EditorState.h"
#include "PictureChain.h"
#include "TestSupport.h"
#include "ZoomArea.h"

using namespace zemcut;

namespace {

class ZoomListTest : public ControllerTest<> {};

std::vector<uint32_t> Frame(int32_t cx, int32_t cy)
{
    std::vector<uint32_t> f(static_cast<size_t>(cx) * cy);
    // A repeatable scrambled pattern under a fixed top byte: pixel 0 is 0xFF000000 and pixel 1 is
    // 0xFF9E3779. Neighbours differ, so a zoom visibly moves pixels.
    for (size_t i = 0; i < f.size(); ++i) f[i] = 0xff000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
    return f;
}

// Returns a new[] array that the tests hand to updateZoomArea and do not delete afterwards.
tagZoomAreaItem* Items(std::initializer_list<tagZoomAreaItem> list)
{
    auto* a = new tagZoomAreaItem[list.size()];
    std::copy(list.begin(), list.end(), a);
    return a;
}

}  // namespace

TEST_F(ZoomListTest, ChainZoomsWithTheControllersItems)
{
    tagZoomAreaItem a = MakeZoomItem(1, 1, 5);
    a.in = 0;
    tagZoomAreaItem b = MakeZoomItem(2, 2, 3);
    b.in = 0;
    b.ratioS = 3;
    b.centerXS = 20;
    app->updateZoomArea(2, Items({a, b}));
    const std::vector<uint32_t> in = Frame(64, 48);
    struct Row {
        double t;
        std::vector<const tagZoomAreaItem*> applied;
    };
    // The rows pin down the edges: an item applies at its start time but no longer at its end.
    // Item a covers 1 to 5 and b covers 2 to 3, so at 3.0 only a is left.
    const Row rows[] = {{0.5, {}}, {1.0, {&a}}, {2.5, {&a, &b}}, {3.0, {&a}}, {5.0, {}}};
    for (const Row& row : rows) {
        std::vector<uint32_t> got = in, want = in;
        app->exeFilterWithTelop(EditorState().m_Config, got.data(), 64, 48, kFrameRGB32TopDown, row.t);
        // Each item works on the result of the one before, so where both apply, list order shapes
        // the expected picture.
        for (const tagZoomAreaItem* it : row.applied) ExeZoomItem(*it, want.data(), 64, 48, row.t);
        EXPECT_EQ(got, want) << row.t;
    }
    // While the dialog shows item 0's rectangle no item is applied.
    app->m_TelopAreaReq = true;
    app->m_ZoomTestNo = 0;
    std::vector<uint32_t> got = in;
    // At 2.5 both items would normally apply, so an unchanged frame shows that they are held back.
    app->exeFilterWithTelop(EditorState().m_Config, got.data(), 64, 48, kFrameRGB32TopDown, 2.5);
    EXPECT_EQ(got, in);
    app->m_TelopAreaReq = false;

    // A controller that goes takes its step with it.
    app.reset();
    EXPECT_EQ(GetPictureChainSteps().zoom, nullptr);
    // Puts a working controller back in the fixture, and shows that a new one registers its zoom
    // step again.
    app = std::make_unique<AppDelegate>(&host);
    app->initProperty();
    EXPECT_NE(GetPictureChainSteps().zoom, nullptr);
}

TEST_F(ZoomListTest, DialogChangesKeepTheArrayWhole)
{
    // Works on the controller's own array under the controller's mutex, so the checks below can
    // look at m_ZoomArea directly.
    ZoomListAccess list(&app->m_ZoomArea, app->m_Mutex);
    EXPECT_EQ(list.count(), 0);
    EXPECT_FALSE(list.erase(0));
    EXPECT_FALSE(list.swap(0, 1));
    // append returns the new count, here 1, 2 and 3.
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(list.append(MakeZoomItem(i, i, i + 1)), i);
    tagZoomAreaItem it;
    ASSERT_TRUE(list.get(2, &it));
    EXPECT_STREQ(it.name, "ズーム領域3");
    EXPECT_FALSE(list.get(3, &it));
    EXPECT_FALSE(list.get(-1, &it));
    EXPECT_TRUE(list.swap(0, 2));
    EXPECT_STREQ(app->m_ZoomArea.items[0].name, "ズーム領域3");
    // The swap made the order 3, 2, 1; removing the middle leaves 3, 1.
    EXPECT_TRUE(list.erase(1));
    ASSERT_EQ(app->m_ZoomArea.num, 2);
    EXPECT_STREQ(app->m_ZoomArea.items[1].name, "ズーム領域1");
    it.start = 42;
    EXPECT_TRUE(list.store(1, it));
    // Two items are left, so index 2 is just past the end and must be refused.
    EXPECT_FALSE(list.store(2, it));
    EXPECT_EQ(app->m_ZoomArea.items[1].start, 42);
    EXPECT_TRUE(list.erase(0));
    // The same index works twice because the remaining item moves down to 0.
    EXPECT_TRUE(list.erase(0));
    EXPECT_EQ(app->m_ZoomArea.num, 0);
    EXPECT_EQ(app->m_ZoomArea.items, nullptr);
    list.replace(0, new tagZoomAreaItem[1]);  // an empty count frees the array
    EXPECT_EQ(app->m_ZoomArea.items, nullptr);
}

TEST_F(ZoomListTest, FramesZoomWhileTheListChanges)
{
    std::atomic<bool> stop{false};
    std::atomic<int64_t> frames{0};
    std::vector<std::thread> painters;
    for (int k = 0; k < 3; ++k) {
        // k is captured by value since the loop goes on changing it; stop and frames are shared by
        // reference and must outlive the threads.
        painters.emplace_back([&, k] {
            std::vector<uint32_t> f = Frame(96, 64);
            double t = k * 0.37;
            while (!stop) {
                // The frame is reused without a reset: its content does not matter here, only that
                // zooming reads a live array. Painter 1 covers the bottom-up layout.
                app->exeFilterWithTelop(EditorState().m_Config, f.data(), 96, 64,
                                        k == 1 ? kFrameRGB32BottomUp : kFrameRGB32TopDown, t);
                t = t >= 30.0 ? 0.0 : t + 0.11;
                frames.fetch_add(1);
            }
        });
    }
    ZoomListAccess list(&app->m_ZoomArea, app->m_Mutex);
    const std::string path = ::testing::TempDir() + "/zoom_list_race.zezl";
    {
        tagZoomAreaItem three[3] = {MakeZoomItem(1, 0, 12), MakeZoomItem(2, 8, 20), MakeZoomItem(3, 15, 30)};
        ASSERT_TRUE(SaveZoomListFile(path.c_str(), 3, three));
    }
    // At least 200 rounds, and on until a painter has drawn (a busy machine
    // may not start one within the rounds), within the common wait limit.
    const auto deadline = std::chrono::steady_clock::now() + zemtest::kWaitLimit;
    for (int round = 0; round < 200 || (frames.load() == 0 && std::chrono::steady_clock::now() < deadline); ++round) {
        list.append(MakeZoomItem(round, round % 30, round % 30 + 5));
        // This item spans nearly the whole range of painter times, so painters usually have
        // something to apply.
        list.append(MakeZoomItem(round, 0, 30));
        tagZoomAreaItem it;
        if (list.get(0, &it)) {
            it.ratioS = 1.0 + round % 4;
            // get and store are separate calls, but this thread alone changes the list, so index 0
            // is still the same item.
            list.store(0, it);
        }
        list.swap(0, list.count() - 1);
        // max keeps the modulo from dividing by zero if the list is empty.
        list.erase(round % std::max(1, list.count()));
        if (round % 10 == 0) {
            int32_t n = 0;
            tagZoomAreaItem* items = nullptr;
            ASSERT_TRUE(LoadZoomListFile(path.c_str(), &n, &items));
            list.replace(n, items);
        }
        if (round % 25 == 0) app->updateZoomArea(1, Items({MakeZoomItem(9, 0, 30)}));
        // Clearing last makes the next round append to an empty list.
        if (round % 50 == 0) list.clear();
        app->sendZoomMarks();
        std::this_thread::yield();
    }
    stop = true;
    // Painters use the controller and the locals above, so they must end before either goes away.
    for (std::thread& t : painters) t.join();
    EXPECT_GT(frames.load(), 0);
    std::remove(path.c_str());
}
