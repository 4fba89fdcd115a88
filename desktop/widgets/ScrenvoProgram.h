#pragma once
// Screnvo as the program runs it: the settings file, the host (status
// item), the controller and every tool, with the controller's calls, the
// hot keys, the dialogs' and the tools' links filled. main() makes one and
// runs the event loop around it; the wiring test makes one and reads the
// tables, so a slot that this file leaves empty is seen by that test.
//
// Made in this order and destroyed in reverse: the settings file, the
// host, the controller's parts (key macros, mouse effects, magnifier), the
// controller, the tools. Main thread; needs the QApplication and
// ScrenvoStateInit() before it is made.

#include <memory>

#include "DlgSetup.h"

namespace screnvo {

class AppDelegate;
class ScrenvoHostQt;
class WindowToolBox;
struct ClipViewerLinks;
struct ToolBoxLinks;

class ScrenvoProgram {
public:
    ScrenvoProgram();
    ~ScrenvoProgram();
    ScrenvoProgram(const ScrenvoProgram&) = delete;
    ScrenvoProgram& operator=(const ScrenvoProgram&) = delete;

    // The launch: the quit sequence tied to the event loop's end, the
    // controller's launch (start-up follows on the main queue) and the
    // tool box's sleep lock taken again.
    void launch();

    AppDelegate& app();
    ScrenvoHostQt& host();
    // Copies of the links handed to the preferences, the clip viewer and
    // the tool box, as they were given.
    const DlgSetupCalls& setupCalls() const;
    const ClipViewerLinks& clipViewerLinks() const;
    const ToolBoxLinks& toolBoxLinks() const;

private:
    struct Parts;
    std::unique_ptr<Parts> m;
};

}  // namespace screnvo
