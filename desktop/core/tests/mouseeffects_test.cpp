// Mouse effects over the synthetic input layer, a fake overlay and timers
// the test fires: the ring drawing, the click watching, the extra buttons
// as keys, the emulated middle click and the reversed wheel.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "InputLayer.h"
#include "MemoryDefaultsStore.h"
#include "MouseEffects.h"
#include "PointerDevices.h"
#include "ScrenvoState.h"
#include "Settings.h"

using namespace screnvo;

using zem::input::InputEvent;
using zem::input::InputEventKind;
using zem::input::SyntheticInput;

namespace {

// Every effect at its default, all kinds on.
void EffectsOn()
{
    g_Screnvo.Basic.Effect = 1;
    for (int k = 0; k < kEffectKinds; ++k) {
        g_Screnvo.Effect.On[k] = 1;
        g_Screnvo.Effect.Color[k] = EffectColorRow(k);
    }
    g_Screnvo.Effect.Color[kEffectLeft] = 1;
    g_Screnvo.Effect.Color[kEffectRight] = 6;
    g_Screnvo.Effect.Color[kEffectCentre] = 4;
    g_Screnvo.Effect.Color[kEffectShortcut] = 2;
    for (int k = 0; k < 3; ++k) {
        g_Screnvo.Effect.Speed[k] = 2;
        g_Screnvo.Effect.Size[k] = 2;
    }
    g_Screnvo.Effect.Speed[kEffectShortcut] = 0;
    g_Screnvo.Effect.Size[kEffectShortcut] = 4;
}

// The view of a W x H overlay: the frame side each setClick asked for and
// the frame timer's state.
struct FakeView {
    std::vector<int> sides;
    bool timer = false;
    int repaints = 0;
    ClickRingsCalls Calls()
    {
        ClickRingsCalls c;
        c.setFrameSide = [this](int side) { sides.push_back(side); };
        c.frameTimer = [this](bool run) { timer = run; };
        c.needsDisplay = [this] { ++repaints; };
        return c;
    }
};

class RingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ScrenvoStateInit();
        EffectsOn();
    }
    void TearDown() override { ScrenvoStateShutdown(); }
    FakeView view;
    CClickRings rings{view.Calls()};
};

TEST_F(RingsTest, PressDrawsAFullDotAndReleaseGrowsAndFadesTheRing)
{
    rings.setClick(kEffectLeft, true);
    EXPECT_EQ(view.sides, std::vector<int>{kOverlayHeldSide});
    EXPECT_TRUE(view.timer);
    EXPECT_TRUE(rings.isBusy());
    // Held: a 10 x 10 ellipse with a 10-wide line in the middle of the
    // 20 x 20 window, at full alpha, however often it is redrawn.
    for (int i = 0; i < 3; ++i) {
        const auto s = rings.draw(20, 20);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_DOUBLE_EQ(s[0].x, 5);
        EXPECT_DOUBLE_EQ(s[0].width, 10);
        EXPECT_FLOAT_EQ(s[0].alpha, 1.0f);
        EXPECT_FLOAT_EQ(s[0].color.red, 1.0f);
        EXPECT_FLOAT_EQ(s[0].color.blue, 0.0f);
    }
    rings.setClick(kEffectLeft, false);
    EXPECT_EQ(view.sides.back(), kOverlayRingSide);
    // Speed row 2: n = 20, size row 2: 0.2 of the side. The j-th redraw
    // after the release draws k = j + 1.
    struct Row {
        int redraw;
        double diameter;
        float alpha;
    };
    const Row rows[] = {{1, 400 * 0.2f * 2 / 20, 18 / 20.f}, {9, 40, 0.5f}, {19, 80, 0.0f}};
    int done = 0;
    for (const Row& r : rows) {
        std::vector<RingStroke> s;
        while (done < r.redraw) {
            s = rings.draw(400, 400);
            ++done;
        }
        SCOPED_TRACE(r.redraw);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_NEAR(s[0].width, r.diameter, 1e-4);
        EXPECT_NEAR(s[0].x, (400 - r.diameter) / 2, 1e-4);
        EXPECT_FLOAT_EQ(s[0].alpha, r.alpha);
        EXPECT_TRUE(view.timer);
    }
    // The 20th redraw ends it: nothing drawn, idle, timer stopped.
    EXPECT_TRUE(rings.draw(400, 400).empty());
    EXPECT_EQ(rings.m_ClickCount[kEffectLeft], 0);
    EXPECT_FALSE(rings.isBusy());
    EXPECT_FALSE(view.timer);
}

TEST_F(RingsTest, KindsShareTheOverlayAndALostReleaseCountsAsOne)
{
    rings.setClick(kEffectLeft, true);
    rings.setClick(kEffectRight, true);
    // The frame follows the latest event of either kind.
    rings.setClick(kEffectLeft, false);
    EXPECT_EQ(view.sides, (std::vector<int>{20, 20, 400}));
    auto s = rings.draw(400, 400);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].kind, kEffectLeft);
    EXPECT_EQ(rings.m_ClickCount[kEffectLeft], 2);  // growing
    EXPECT_LT(s[0].alpha, 1.0f);
    EXPECT_EQ(s[1].kind, kEffectRight);
    EXPECT_DOUBLE_EQ(s[1].width, 10);  // still held: the dot, sized in the big frame
    EXPECT_FLOAT_EQ(s[1].color.blue, 1.0f);
    // A second press of the held right button is its release.
    rings.setClick(kEffectRight, true);
    EXPECT_EQ(rings.m_OnStat[kEffectRight], 0);
    EXPECT_EQ(view.sides.back(), 400);
    s = rings.draw(400, 400);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(rings.m_ClickCount[kEffectRight], 2);
    EXPECT_LT(s[1].alpha, 1.0f);
    // A release with no press draws nothing and starts no timer.
    CClickRings fresh{view.Calls()};
    view.timer = false;
    fresh.setClick(kEffectCentre, false);
    EXPECT_TRUE(fresh.draw(400, 400).empty());
    EXPECT_FALSE(fresh.isBusy());
    EXPECT_FALSE(view.timer);
    // Kinds outside 0..3 are ignored.
    fresh.setClick(4, true);
    fresh.setClick(-1, true);
    EXPECT_FALSE(fresh.isBusy());
}

TEST_F(RingsTest, RowsOutsideTheTablesReadAsTheKindsDefaults)
{
    struct Row {
        int32_t color, speed, size;
        int expectColor, expectSpeed, expectSize;
    };
    const Row rows[] = {
        {7, 0, 4, 7, 0, 4},     // the last rows are valid
        {8, 5, 5, 1, 2, 2},     // one past
        {-1, -1, -1, 1, 2, 2},  // negative
        {12, 9, 1000000, 1, 2, 2},
    };
    for (const Row& r : rows) {
        g_Screnvo.Effect.Color[kEffectLeft] = r.color;
        g_Screnvo.Effect.Speed[kEffectLeft] = r.speed;
        g_Screnvo.Effect.Size[kEffectLeft] = r.size;
        EXPECT_EQ(EffectColorRow(kEffectLeft), r.expectColor) << r.color;
        EXPECT_EQ(EffectSpeedRow(kEffectLeft), r.expectSpeed) << r.speed;
        EXPECT_EQ(EffectSizeRow(kEffectLeft), r.expectSize) << r.size;
    }
    // From a damaged settings file: the L ring is red and ends after 20
    // redraws.
    MemoryDefaultsStore store;
    store.setInt("Effect_LOn", 1);
    store.setInt("Effect_LColor", 12);
    store.setInt("Effect_LSpeed", 9);
    SettingsStore settings(store);
    settings.initConfig();
    CClickRings r{view.Calls()};
    r.setClick(kEffectLeft, true);
    r.setClick(kEffectLeft, false);
    int redraws = 0;
    for (;;) {
        const auto s = r.draw(400, 400);
        ++redraws;
        if (s.empty()) break;
        EXPECT_FLOAT_EQ(s[0].color.red, 1.0f);
        EXPECT_FLOAT_EQ(s[0].color.green, 0.0f);
        ASSERT_LT(redraws, 100);
    }
    EXPECT_EQ(redraws, 20);
}

// ---- The controller's tools ----

struct FakeOverlay : IMouseOverlay {
    explicit FakeOverlay(FakeView& v, std::vector<std::string>& log) : view(v), log(log), r(v.Calls()) {}
    ~FakeOverlay() override { log.push_back("close"); }
    CClickRings& rings() override { return r; }
    void moveCentreTo(int32_t x, int32_t y) override
    {
        log.push_back("move " + std::to_string(x) + " " + std::to_string(y));
    }
    FakeView& view;
    std::vector<std::string>& log;
    CClickRings r;
};

class EffectsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ScrenvoStateInit();
        EffectsOn();
        input.SetPointer(500, 400);
        fx = std::make_unique<CMouseEffects>(Calls(), input, &devices);
    }
    void TearDown() override
    {
        fx.reset();
        ScrenvoStateShutdown();
    }

    MouseEffectsCalls Calls()
    {
        MouseEffectsCalls c;
        c.postToMainThread = [this](std::function<void()> fn) { queue.push_back(std::move(fn)); };
        c.dialogCount = [this] { return dialogs; };
        c.openOverlay = [this](int32_t x, int32_t y) -> std::unique_ptr<IMouseOverlay> {
            log.push_back("open " + std::to_string(x) + " " + std::to_string(y));
            auto o = std::make_unique<FakeOverlay>(view, log);
            overlay = o.get();
            return o;
        };
        c.overOwnWindow = [this](int32_t x, int32_t y) {
            return x >= own[0] && x < own[2] && y >= own[1] && y < own[3];
        };
        c.startTimer = [this](int ms, std::function<void()> tick) {
            timers[++lastTimer] = {ms, std::move(tick)};
            return lastTimer;
        };
        c.stopTimer = [this](int id) { timers.erase(id); };
        return c;
    }

    // A raw click as the input thread reports it, then the main queue.
    void Raw(int button, bool down, int32_t x = 500, int32_t y = 400)
    {
        InputEvent e;
        e.kind = down ? InputEventKind::RawButtonDown : InputEventKind::RawButtonUp;
        e.button = button;
        e.x = x;
        e.y = y;
        input.Inject(e);
        RunQueue();
    }
    void Grabbed(int button, bool down)
    {
        InputEvent e;
        e.kind = down ? InputEventKind::ButtonDown : InputEventKind::ButtonUp;
        e.button = button;
        input.Inject(e);
        RunQueue();
    }
    void RunQueue()
    {
        while (!queue.empty()) {
            auto fn = std::move(queue.front());
            queue.pop_front();
            fn();
        }
    }
    // Fires the timer of that period once (a copy: a tick may stop it).
    bool Fire(int ms)
    {
        for (auto& [id, t] : timers)
            if (t.first == ms) {
                auto tick = t.second;
                tick();
                return true;
            }
        return false;
    }
    bool HasTimer(int ms) const
    {
        return std::any_of(timers.begin(), timers.end(), [ms](const auto& t) { return t.second.first == ms; });
    }

    SyntheticInput input;
    zem::input::FakePointerDevices devices;
    FakeView view;
    std::vector<std::string> log;
    FakeOverlay* overlay = nullptr;
    std::deque<std::function<void()>> queue;
    std::map<int, std::pair<int, std::function<void()>>> timers;
    int lastTimer = 0;
    int dialogs = 0;
    int32_t own[4] = {0, 0, 0, 0};  // left, top, right, bottom of our own window
    std::unique_ptr<CMouseEffects> fx;
};

TEST_F(EffectsTest, ClicksOpenTheOverlayWhichClosesWhenTheRingEnds)
{
    fx->setMouseClickMonitor(true);
    EXPECT_EQ(input.RawWatchers(InputEventKind::RawButtonDown), 1);
    Raw(1, true);
    EXPECT_EQ(log, std::vector<std::string>{"open 500 400"});
    EXPECT_TRUE(HasTimer(kEffectTimerMs));
    EXPECT_EQ(input.RawWatchers(InputEventKind::RawMotion), 1);
    // Moves are coalesced: two reports before the main thread runs, one move.
    InputEvent m;
    m.kind = InputEventKind::RawMotion;
    m.x = 510;
    m.y = 405;
    input.Inject(m);
    m.x = 520;
    m.y = 410;
    input.Inject(m);
    RunQueue();
    EXPECT_EQ(log.back(), "move 520 410");
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& s) { return s.rfind("move", 0) == 0; }), 1);
    Raw(1, false);
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(view.sides, (std::vector<int>{20, 400}));
    // Busy while the ring grows; closed by the next effect tick after it ends.
    EXPECT_TRUE(Fire(kEffectTimerMs));
    EXPECT_EQ(log.back(), "move 520 410");
    for (int i = 0; i < 20; ++i) overlay->r.draw(400, 400);
    EXPECT_FALSE(overlay->r.isBusy());
    EXPECT_TRUE(Fire(kEffectTimerMs));
    EXPECT_EQ(log.back(), "close");
    EXPECT_EQ(fx->mouseWindow(), nullptr);
    EXPECT_FALSE(HasTimer(kEffectTimerMs));
    EXPECT_EQ(input.RawWatchers(InputEventKind::RawMotion), 0);
    fx->setMouseClickMonitor(false);
    EXPECT_EQ(input.RawWatchers(InputEventKind::RawButtonDown), 0);
}

TEST_F(EffectsTest, ClicksThatShowNothing)
{
    struct Row {
        const char* what;
        int button;
        bool monitor;
        uint8_t effect;
        uint8_t kindOn;
        int dialogs;
        bool overOwn;
        bool opens;
        int kind;
    };
    const Row rows[] = {
        {"left", 1, true, 1, 1, 0, false, true, kEffectLeft},
        {"right", 3, true, 1, 1, 0, false, true, kEffectRight},
        {"middle", 2, true, 1, 1, 0, false, true, kEffectCentre},
        {"monitor off", 1, false, 1, 1, 0, false, false, 0},
        {"effects off", 1, true, 0, 1, 0, false, false, 0},
        {"kind off", 3, true, 1, 0, 0, false, false, kEffectRight},
        {"dialog open", 1, true, 1, 1, 1, false, false, 0},
        {"press on our window", 1, true, 1, 1, 0, true, false, 0},
        {"wheel", 4, true, 1, 1, 0, false, false, 0},
        {"back button", 8, true, 1, 1, 0, false, false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fx.reset();
        log.clear();
        overlay = nullptr;
        EffectsOn();
        fx = std::make_unique<CMouseEffects>(Calls(), input, &devices);
        fx->setMouseClickMonitor(r.monitor);
        g_Screnvo.Basic.Effect = r.effect;
        g_Screnvo.Effect.On[r.kind] = r.kindOn;
        dialogs = r.dialogs;
        if (r.overOwn) {
            own[0] = 400;
            own[1] = 300;
            own[2] = 600;
            own[3] = 500;
        } else {
            own[2] = own[0];
        }
        Raw(r.button, true);
        EXPECT_EQ(fx->mouseWindow() != nullptr, r.opens);
        if (r.opens) {
            EXPECT_EQ(overlay->r.m_OnStat[r.kind], 1);
        }
        // The release on our own window still opens the overlay, which
        // finds no ring and closes at the next tick.
        Raw(r.button, false);
        if (r.overOwn) {
            ASSERT_NE(fx->mouseWindow(), nullptr);
            EXPECT_FALSE(fx->mouseWindow()->rings().isBusy());
            Fire(kEffectTimerMs);
            EXPECT_EQ(fx->mouseWindow(), nullptr);
        }
        dialogs = 0;
    }
}

TEST_F(EffectsTest, ShortcutEffectShowsTheSRingAtOnce)
{
    fx->showShortcutEffect();
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(view.sides, (std::vector<int>{20, 400}));
    const auto s = overlay->r.draw(400, 400);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].kind, kEffectShortcut);
    // Yellow, speed row 0 (n = 60), size row 4 (0.6): k = 2.
    EXPECT_FLOAT_EQ(s[0].color.red, 1.0f);
    EXPECT_FLOAT_EQ(s[0].color.green, 1.0f);
    EXPECT_NEAR(s[0].width, 2.0 / 60 * 0.6 * 400, 1e-3);
    // Off: nothing.
    fx.reset();
    overlay = nullptr;
    g_Screnvo.Effect.On[kEffectShortcut] = 0;
    fx = std::make_unique<CMouseEffects>(Calls(), input, &devices);
    fx->showShortcutEffect();
    EXPECT_EQ(overlay, nullptr);
}

TEST_F(EffectsTest, ExtraButtonsTypeTheirKeysAndTheMiddleButtonIsLeftAlone)
{
    g_Screnvo.Basic.UseMouseButton = 1;
    g_Screnvo.Basic.Button4Keycode = 0x10000 | 30;  // only 16 bits count
    g_Screnvo.Basic.Button4Flags = 0x100000;        // command: Super
    g_Screnvo.Basic.Button5Keycode = 42;
    g_Screnvo.Basic.Button5Flags = 0;
    fx->evaluate();
    EXPECT_EQ(input.GrabbedButtons(), (std::vector<int>{8, 9, 10, 11, 12, 13, 14, 15}));
    // Keycodes: "]" 35, backslash 51, Super_L 133.
    struct Row {
        int button;
        std::vector<std::string> log;
    };
    const Row rows[] = {
        {8, {"key 133 down", "key 35 down", "key 133 up", "key 133 down", "key 35 up", "key 133 up"}},
        {9, {"key 51 down", "key 51 up"}},
        {10, {"key 51 down", "key 51 up"}},
        {15, {"key 51 down", "key 51 up"}},
        {2, {}},
        {1, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.button);
        input.ClearLog();
        Grabbed(r.button, true);
        Grabbed(r.button, false);
        EXPECT_EQ(input.Log(), r.log);
    }
    // Off: the grabs go and a button press types nothing.
    g_Screnvo.Basic.UseMouseButton = 0;
    fx->evaluate();
    EXPECT_TRUE(input.GrabbedButtons().empty());
    input.ClearLog();
    Grabbed(8, true);
    EXPECT_TRUE(input.Log().empty());
}

TEST_F(EffectsTest, AButtonHeldElsewhereLeavesTheMappingOffUntilTheNextEvaluation)
{
    g_Screnvo.Basic.UseMouseButton = 1;
    input.HoldButtonElsewhere(12);
    fx->evaluate();
    EXPECT_FALSE(fx->buttonMappingOn());
    EXPECT_TRUE(input.GrabbedButtons().empty());
    input.ClearLog();
    Grabbed(8, true);
    EXPECT_TRUE(input.Log().empty());
    // The other program ends; the preferences close.
    input.HoldButtonElsewhere(12, false);
    fx->evaluate();
    EXPECT_TRUE(fx->buttonMappingOn());
    EXPECT_EQ(input.GrabbedButtons().size(), 8u);
    // Turning the mapping on after the reversal was on works at once.
    g_Screnvo.Basic.UseMouseButton = 0;
    g_Screnvo.Basic.ReverseWheel = 1;
    fx->evaluate();
    EXPECT_FALSE(fx->buttonMappingOn());
    g_Screnvo.Basic.UseMouseButton = 1;
    fx->evaluate();
    EXPECT_TRUE(fx->buttonMappingOn());
    // Ending the object frees the buttons.
    fx.reset();
    EXPECT_TRUE(input.GrabbedButtons().empty());
}

TEST_F(EffectsTest, MiddleClickLandsWhereThePointerIsHalfASecondLater)
{
    fx->startClickTimer();
    fx->startClickTimer();  // a second start while waiting adds nothing
    EXPECT_EQ(timers.size(), 1u);
    EXPECT_TRUE(fx->clickTimerRunning());
    input.SetPointer(700, 300);
    input.ClearLog();
    EXPECT_TRUE(Fire(kClickTimerMs));
    EXPECT_EQ(input.Log(), (std::vector<std::string>{"button 1 down 700 300", "button 1 up 700 300"}));
    EXPECT_FALSE(fx->clickTimerRunning());
    EXPECT_TRUE(timers.empty());
    fx->startClickTimer();
    EXPECT_TRUE(fx->clickTimerRunning());
}

TEST_F(EffectsTest, ReversalTurnsOnNaturalScrollingOfMiceOnlyAndPutsItBack)
{
    using zem::input::PointerDevice;
    devices.Add(PointerDevice{6, "USB Mouse", true, false, false});
    devices.Add(PointerDevice{7, "Touchpad", true, true, false});
    devices.Add(PointerDevice{8, "Trackball already natural", true, false, true});
    devices.Add(PointerDevice{9, "evdev mouse", false, false, false});
    EXPECT_EQ(fx->wheelState(), "off");
    g_Screnvo.Basic.ReverseWheel = 1;
    fx->evaluate();
    EXPECT_EQ(fx->wheelState(), "on");
    EXPECT_TRUE(devices.Find(6)->naturalScroll);
    EXPECT_FALSE(devices.Find(7)->naturalScroll);
    EXPECT_TRUE(devices.Find(8)->naturalScroll);
    // A second evaluation keeps the first remembered values.
    fx->evaluate();
    g_Screnvo.Basic.ReverseWheel = 0;
    fx->evaluate();
    EXPECT_FALSE(devices.Find(6)->naturalScroll);
    EXPECT_TRUE(devices.Find(8)->naturalScroll);  // its own value, put back
    EXPECT_FALSE(devices.Find(7)->naturalScroll);
    EXPECT_EQ(fx->wheelState(), "off");
    // Quit with the setting on puts the values back too.
    g_Screnvo.Basic.ReverseWheel = 1;
    fx->evaluate();
    EXPECT_TRUE(devices.Find(6)->naturalScroll);
    fx.reset();
    EXPECT_FALSE(devices.Find(6)->naturalScroll);
    EXPECT_TRUE(devices.Find(8)->naturalScroll);
}

TEST_F(EffectsTest, NoDeviceWithThePropertyChangesNothing)
{
    zem::input::FakePointerDevices plain;
    plain.Add(zem::input::PointerDevice{4, "Virtual core XTEST pointer", false, false, false});
    plain.Add(zem::input::PointerDevice{5, "Touchpad", true, true, false});
    fx.reset();
    fx = std::make_unique<CMouseEffects>(Calls(), input, &plain);
    g_Screnvo.Basic.ReverseWheel = 1;
    fx->evaluate();
    EXPECT_EQ(plain.writes(), 0);
    EXPECT_EQ(fx->wheelState(), "not available");
    CMouseEffects none(Calls(), input, nullptr);
    none.evaluate();
    EXPECT_EQ(none.wheelState(), "not available");
}

}  // namespace
