// Custom-mode timings against cvt's numbers, and the synthetic backend's
// adding and removing of them.

#include <gtest/gtest.h>

#include "ScreenDisplays.h"

using namespace zem::screen;

TEST(CustomModeTiming, MatchesCvtReducedBlanking)
{
    struct Case {
        uint32_t w, h;
        uint64_t clock;  // Hz
        uint16_t hs, he, ht, vs, ve, vt;
    };
    // `cvt -r W H 60` of xcvt 0.1.2; 1001 keeps the timings of 1000, the
    // width libxcvt takes for it.
    const Case cases[] = {
        {1000, 700, 50000000, 1048, 1080, 1160, 703, 713, 720},
        {1001, 701, 50000000, 1048, 1080, 1160, 704, 714, 721},
        {1920, 1080, 138500000, 1968, 2000, 2080, 1083, 1088, 1111},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        CustomModeTiming t;
        ASSERT_TRUE(MakeCustomModeTiming(c.w, c.h, t));
        EXPECT_EQ(t.width, c.w);
        EXPECT_EQ(t.height, c.h);
        EXPECT_EQ(t.dotClock, c.clock);
        EXPECT_EQ(t.hsyncStart, c.hs);
        EXPECT_EQ(t.hsyncEnd, c.he);
        EXPECT_EQ(t.htotal, c.ht);
        EXPECT_EQ(t.vsyncStart, c.vs);
        EXPECT_EQ(t.vsyncEnd, c.ve);
        EXPECT_EQ(t.vtotal, c.vt);
        EXPECT_TRUE(t.hsyncPositive);
        EXPECT_FALSE(t.vsyncPositive);
    }
    CustomModeTiming t;
    for (auto [w, h] : {std::pair{0u, 700u}, {1000u, 0u}, {32768u, 700u}, {1000u, 40000u}})
        EXPECT_FALSE(MakeCustomModeTiming(w, h, t)) << w << "x" << h;
    EXPECT_EQ(CustomModeName(1000, 700), "1000x700_screnvo");
}

TEST(CustomModeSynthetic, AddsOnceRefusesWhereToldAndRemovesOnlyItsOwn)
{
    std::string error;
    auto d = CreateSyntheticDisplays("screen-max 3840 2160\n"
                                     "output 1 A w=1280 h=720 primary=1\nmode 1280 720\nmode 1000 700\n"
                                     "output 2 B x=1280 w=1280 h=720 newmodes=0\nmode 1280 720\n",
                                     &error);
    ASSERT_TRUE(d) << error;
    uint32_t mw = 0, mh = 0;
    ASSERT_TRUE(d->ScreenSizeMax(mw, mh));
    EXPECT_EQ(mw, 3840u);
    EXPECT_EQ(mh, 2160u);

    EXPECT_EQ(d->AddCustomMode(1, 1600, 900), 0);
    EXPECT_EQ(d->AddCustomMode(1, 1600, 900), 0);  // already there: nothing new
    EXPECT_EQ(d->AddCustomMode(2, 1600, 900), -1);
    EXPECT_EQ(d->AddCustomMode(9, 1600, 900), -1);
    auto outs = d->ListOutputs();
    ASSERT_EQ(outs[0].modes.size(), 3u);
    EXPECT_EQ(outs[0].modes[2].width, 1600u);
    EXPECT_EQ(outs[0].modes[2].refresh, 60);
    EXPECT_EQ(outs[1].modes.size(), 1u);

    // Shown when removed: the output goes back to another mode first.
    ASSERT_EQ(d->SetMode(1, 2), 0);
    EXPECT_EQ(d->RemoveCustomMode(1, 1600, 900), 0);
    outs = d->ListOutputs();
    EXPECT_EQ(outs[0].modes.size(), 2u);
    EXPECT_EQ(outs[0].currentMode, 0);
    EXPECT_EQ(outs[0].width, 1280u);
    // A mode it did not add stays.
    EXPECT_EQ(d->RemoveCustomMode(1, 1000, 700), 0);
    EXPECT_EQ(d->ListOutputs()[0].modes.size(), 2u);
}
