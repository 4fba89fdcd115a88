#pragma once
// The program's dialogs as the controller reaches them: the preferences and
// the function enable dialog; the recording dialog and the area selection,
// overlays over the display table (translucent with a compositing manager,
// else over a still picture of the display), the saved-areas dialog and
// the trimming dialog in the dialog style of the settings.

#include "AppDelegate.h"
#include "DesktopWindow.h"
#include "DlgSetup.h"

namespace screnvo {

// What an overlay of the program reads and reports; `app` is read whenever
// a call runs (null until the controller exists).
DesktopWindowLinks ProgramOverlayLinks(AppDelegate* const& app);

class ControllerDialogs final : public IAppPreferences, public IAppFunctionSwitches {
public:
    // The preferences over `setup`.
    explicit ControllerDialogs(DlgSetupCalls setup) : m_Setup(std::move(setup)) {}

    int setupDialog() override;
    int funcEnableDialog(int funcNo, bool& checked) override;

private:
    DlgSetupCalls m_Setup;
};

class ControllerRecDialogs : public IRecDialogs {
public:
    // `app` is read whenever a dialog runs (null until the controller
    // exists).
    explicit ControllerRecDialogs(AppDelegate* const& app) : m_App(app) {}

    int recDialog(tagRecMode& mode) override;
    std::unique_ptr<IRecAreaOverlay> makeOverlay() override;
    RecAreaChoice areaSelDialog(IRecAreaOverlay* parent) override;
    int trimmingDialog(IRecAreaOverlay& overlay, double rect[4]) override;

private:
    AppDelegate* const& m_App;
};

}  // namespace screnvo
