/*
 * Lets a test script choose between the real recording dialog and an automatic OK, and registers
 * both dialog classes so they can be opened by name. One switch, set by `recdlg-show`, is read
 * whenever the controller asks for a recording mode, so a script can change it between recordings.
 * The links given to the dialog borrow the controller and have to be cleared before it goes.
 */
#include "harness_recdlg.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <atomic>
#include <memory>

#include "AppDelegate.h"
#include "ControllerAreas.h"
#include "DesktopFolder.h"
#include "DlgCapture.h"
#include "DlgCaptureEx.h"
#include "LevelMeterView.h"
#include "ScrenvoState.h"

using namespace screnvo;

namespace {

std::atomic<bool> g_ShowRecDialog{false};

std::string Line(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(); }

// A recording dialog over the controller's recording settings.
template <typename Dialog>
HarnessDialogClass RecDialogClass()
{
    HarnessDialogClass c;
    c.make = [] {
        auto d = std::make_shared<Dialog>();
        // Without a controller the dialog keeps the mode it was constructed with.
        if (g_Screnvo.Controller.App) d->setM_RecMode(g_Screnvo.Controller.App->settings().m_RecMode);
        return d;
    };
    c.describe = [](QWidget* w, QJsonObject& o) {
        auto* m = dynamic_cast<LevelView*>(w);
        if (!m) return false;
        o["kind"] = "meter";
        o["left"] = m->levelL();
        o["right"] = m->levelR();
        return true;
    };
    return c;
}

}  // namespace

void AddRecDialogCalls(AppCalls& calls, HarnessEmit out, AppDelegate* const& app)
{
    // The program's overlay and area dialogs; the recording dialog shown
    // only when a test asks for it, and its answer reported.
    class Dialogs final : public ControllerRecDialogs {
    public:
        Dialogs(HarnessEmit out, AppDelegate* const& app) : ControllerRecDialogs(app), m_Out(std::move(out)) {}
        int recDialog(tagRecMode& mode) override
        {
            // With the switch off, `mode` stays untouched and 1 (OK) is returned, so the recording
            // goes on with the stored settings.
            const int code = g_ShowRecDialog ? RunRecordingDialog(mode) : 1;
            m_Out(Line({{"ev", "recdlg"}, {"code", code}, {"shown", bool(g_ShowRecDialog)}}));
            return code;
        }

    private:
        HarnessEmit m_Out;
    };
    static std::unique_ptr<Dialogs> dialogs;
    // `calls` gets only a raw pointer; the static owns the object, and a second call destroys the
    // earlier one.
    dialogs = std::make_unique<Dialogs>(std::move(out), app);
    calls.recDialogs = dialogs.get();
}

void StartRecDialogLinks(AppDelegate& app)
{
    tagDlgCaptureLinks& l = DlgCaptureLinks();
    l.displayNames = RecTargetDisplayNames;
    // Captures the controller by reference, so this link must not run after the controller is
    // destroyed.
    l.systemSound = [&app] { return app.osMajorVersion() == kOsMajorWithSystemSound; };
    l.desktopFolder = DesktopFolder;
    l.dialogStyle = [] { return int(g_Screnvo.Basic.WindowBkType); };
}

// Assigning an empty set drops every link, including the one that refers to the controller.
void EndRecDialogVerbs() { DlgCaptureLinks() = {}; }

void AddRecDialogClasses()
{
    AddHarnessDialog("DlgCapture", RecDialogClass<DlgCapture>());
    AddHarnessDialog("DlgCaptureEx", RecDialogClass<DlgCaptureEx>());
}

bool RunRecDialogVerb(const std::string& verb, const std::string& args, const HarnessEmit& out, std::string& error)
{
    if (verb != "recdlg-show") return false;
    error.clear();
    // Text that is not a number converts to 0 and turns the dialog off; any other nonzero number,
    // such as 2, turns it on.
    g_ShowRecDialog = QString::fromStdString(args).trimmed().toInt() != 0;
    out(Line({{"ev", "recdlg-show"}, {"on", bool(g_ShowRecDialog)}}));
    return true;
}
