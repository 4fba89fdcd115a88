// The display power choice: DPMS is driven only when the user has it
// enabled, and a request never turns it on.
#include "DisplayPowerPlan.h"

#include <gtest/gtest.h>

namespace {

using Dpms = tagDisplayPowerPlan::Dpms;

TEST(DisplayPower, DpmsIsDrivenOnlyWhenTheUserHasItEnabled)
{
    const struct {
        bool on, capable, enabled;
        Dpms dpms;
        bool activateSaver;
    } cases[] = {
        {true, true, true, Dpms::ForceOn, false},
        {false, true, true, Dpms::ForceStandby, true},
        // Switched off by the user: left off, the screen saver does the work.
        {true, true, false, Dpms::Leave, false},
        {false, true, false, Dpms::Leave, true},
        // No DPMS on the server (a virtual server): screen saver only.
        {true, false, false, Dpms::Leave, false},
        {false, false, false, Dpms::Leave, true},
        {true, false, true, Dpms::Leave, false},
        {false, false, true, Dpms::Leave, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "on " << c.on << ", capable " << c.capable << ", enabled " << c.enabled);
        const tagDisplayPowerPlan plan = PlanDisplayPower(c.on, c.capable, c.enabled);
        EXPECT_EQ(plan.dpms, c.dpms);
        EXPECT_EQ(plan.activateSaver, c.activateSaver);
    }
}

}  // namespace
