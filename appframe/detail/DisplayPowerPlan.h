#pragma once
// What one display power request asks of the X server, decided from what the
// server reports, apart from the X calls so that the choice can be tested
// without a server that has DPMS.

// DPMS is driven only when the user has it enabled. Forcing a level needs
// DPMS enabled, but enabling it here would switch display power saving back
// on for a user who turned it off, and keep it on after the request. With
// DPMS off the display is not powered down by it, so the screen saver alone
// blanks and wakes it.
struct tagDisplayPowerPlan {
    enum class Dpms { Leave, ForceOn, ForceStandby };
    Dpms dpms;
    // true activates the core screen saver (blanks), false resets it (wakes).
    bool activateSaver;
};

// on: wake (true) or let go to stand-by (false). dpmsCapable: the server has
// the DPMS extension and says it can drive the display; dpmsEnabled: DPMS is
// enabled now (the user's setting, as DPMSInfo reports it).
tagDisplayPowerPlan PlanDisplayPower(bool on, bool dpmsCapable, bool dpmsEnabled);
