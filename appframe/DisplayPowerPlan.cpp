/*
 * Picks the DPMS action and saver state; DPMS is left alone unless capable and enabled.
 */
#include "DisplayPowerPlan.h"

tagDisplayPowerPlan PlanDisplayPower(bool on, bool dpmsCapable, bool dpmsEnabled)
{
    using Dpms = tagDisplayPowerPlan::Dpms;
    tagDisplayPowerPlan plan{Dpms::Leave, !on};
    if (dpmsCapable && dpmsEnabled) plan.dpms = on ? Dpms::ForceOn : Dpms::ForceStandby;
    return plan;
}
