/*
 * Runs the controller's dialogs and supplies recording overlays with what they need from the
 * program's state. makeOverlay gives each DesktopWindow its own set of links, callbacks that look
 * up the display table, the compositing manager and the controller when called, not when the
 * overlay is built. The area selection and the trimming dialog then work on an overlay, modal or
 * not as the settings say when they open.
 */
#include "ControllerAreas.h"

#include <QImage>
#include <vector>

#include "DlgAreaSel.h"
#include "DlgCapture.h"
#include "DlgFuncEnable.h"
#include "DlgTrimming.h"
#include "MainQueue.h"
#include "MyModalDialog.h"
#include "PointerDevices.h"
#include "ScreenCapture.h"
#include "ScreenDisplays.h"
#include "ScrenvoState.h"

namespace screnvo {

namespace {

QImage StillPicture(const QRect& root)
{
    // An empty rectangle, a capture that cannot be opened and a failed read all give a null image.
    if (root.width() <= 0 || root.height() <= 0) return {};
    std::string error;
    std::unique_ptr<zem::screen::IRectCapture> capture = zem::screen::OpenRectCapture(zem::screen::Displays(), false,
                                                                                      &error);
    if (!capture) return {};
    // B, G, R, A bytes: Qt's ARGB32 on a little-endian machine.
    QImage picture(root.width(), root.height(), QImage::Format_ARGB32);
    // No row stride is passed: at four bytes a pixel, QImage rows have no padding.
    if (!capture->CaptureRect(root.x(), root.y(), root.width(), root.height(), picture.bits())) return {};
    return picture.convertToFormat(QImage::Format_RGB32);
}

bool DialogsModal() { return IsModalDialogStyle(g_Screnvo.Basic.WindowBkType); }

}  // namespace

DesktopWindowLinks ProgramOverlayLinks(AppDelegate* const& app)
{
    DesktopWindowLinks l;
    l.displayEntry = [](int32_t no, tagDisplayTableItem& e) {
        if (no < 0 || no >= std::min(g_Screnvo.Displays.TableNum, kDisplayMax)) return false;
        // Entry 0 is the one mainDisplayHeight reads, so display 0 is Table[1].
        e = g_Screnvo.Displays.Table[no + 1];
        return true;
    };
    l.mainDisplayHeight = [] {
        const tagDisplayTableItem& main = g_Screnvo.Displays.Table[0];
        // A hidpi height of 2160 gives 1080.
        return main.hidpi ? main.height / 2 : main.height;
    };
    l.stillPicture = StillPicture;
    // Read for each overlay: a compositing manager may start or stop
    // between recordings.
    l.translucent = [] { return zem::input::CompositingManagerRunning(); };
    // Captures the caller's pointer variable, not its present value, so that variable must outlive
    // the links.
    l.windowSoundOnly = [&app] { return app != nullptr && app->windowRec().windowSoundOnly(); };
    l.desktopWindow = [&app] {
        if (app != nullptr) app->desktopWindow();
    };
    return l;
}

int ControllerDialogs::setupDialog() { return RunSetupDialog(m_Setup); }
int ControllerDialogs::funcEnableDialog(int funcNo, bool& checked) { return RunFuncEnableDialog(funcNo, checked); }

int ControllerRecDialogs::recDialog(tagRecMode& mode) { return RunRecordingDialog(mode); }

std::unique_ptr<IRecAreaOverlay> ControllerRecDialogs::makeOverlay()
{
    return std::make_unique<DesktopWindow>(ProgramOverlayLinks(m_App));
}

RecAreaChoice ControllerRecDialogs::areaSelDialog(IRecAreaOverlay* parent)
{
    // A display-area recording passes no overlay: the dialog previews on
    // the controller's current one, which carries the display.
    IRecAreaOverlay* overlay = parent;
    // The wait keeps the captured local valid; the overlay may still be null afterwards.
    if (overlay == nullptr && m_App != nullptr) RunOnMainThreadAndWait([&] { overlay = m_App->screenRec().overlay(); });
    return RunAreaSelDialog(overlay, DialogsModal());
}

int ControllerRecDialogs::trimmingDialog(IRecAreaOverlay& overlay, double rect[4])
{
    return RunTrimmingDialog(overlay, rect, DialogsModal());
}

}  // namespace screnvo
