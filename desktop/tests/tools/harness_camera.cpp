// Camera verbs: one camera window of its own (the synthetic camera when
// SCRENVO_TEST_CAMERA is set), its lists, selections and enabled states,
// its controls set by name, and its frame counts.
#include "harness_camera.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "DesktopFolder.h"
#include "LevelMeterView.h"
#include "ScrenvoState.h"
#include "WebCamera.h"
#include "WebCameraLinks.h"
#include "WebCameraView.h"

using namespace screnvo;

namespace {

// The one window shared by the camera verbs. It starts empty, RunCameraVerb fills it and
// EndCameraVerbs empties it; both need the reference to the pointer itself, not a copy.
std::unique_ptr<WebCamera>& Camera()
{
    static std::unique_ptr<WebCamera> camera;
    return camera;
}

std::string Line(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(); }

// "selected" is the combo box's index, -1 when nothing is chosen, so it can be used on "items"
// only after that check.
QJsonObject List(QComboBox* box)
{
    QJsonArray items;
    for (int i = 0; i < box->count(); ++i) items.append(box->itemText(i));
    return {{"items", items}, {"selected", box->currentIndex()}, {"enabled", box->isEnabled()}};
}

QJsonObject Box(QAbstractButton* b) { return {{"checked", b->isChecked()}, {"enabled", b->isEnabled()}}; }

// Reads the widgets as they stand and runs no events, so what still waits in the event queue does
// not show; camera-stats with a time lets it arrive first.
void Dump(WebCamera& c, const std::function<void(const std::string&)>& out)
{
    QJsonObject o{{"ev", "camera-dump"},
                  {"device", List(c.outletDevice)},
                  {"video", List(c.outletVideo)},
                  {"audio", List(c.outletAudio)},
                  {"boost", List(c.outletBoost)},
                  {"telop", Box(c.outletCheckTelop)},
                  {"fpsLimit", Box(c.outletCheckFPS)},
                  {"fps", QJsonObject{{"text", c.outletFPS->text()}, {"enabled", c.outletFPS->isEnabled()}}},
                  {"sound", Box(c.outletCheckAudio)},
                  {"volume", QJsonObject{{"value", c.outletVolume->value()}, {"enabled", c.outletVolume->isEnabled()}}},
                  {"path", c.outletPath->text()},
                  {"pathDate", Box(c.outletCheckPath)},
                  {"delivery", Box(c.outletDeliverySetup)},
                  {"levels", QJsonArray{c.outletLevel->levelL(), c.outletLevel->levelR()}},
                  {"visible", c.isVisible()}};
    out(Line(o));
}

// Sets one control as the user would and sends its action.
bool Set(WebCamera& c, const std::string& control, const std::string& value)
{
    const QString v = QString::fromStdString(value);
    // findText needs the whole text in the same case. An entry that is not listed leaves the box
    // alone and returns false, which camera-set turns into its error. setCurrentIndex does not
    // send the `activated` signal of a user's pick, so the action is called by hand, even if the
    // entry was already current.
    auto choose = [&](QComboBox* box, void (WebCamera::*action)()) {
        const int i = box->findText(v);
        if (i < 0) return false;
        box->setCurrentIndex(i);
        (c.*action)();
        return true;
    };
    // Only "1" checks the box; "0", "true" or an empty value clears it. setChecked sends no
    // `clicked`, hence the direct call.
    auto check = [&](QCheckBox* box, void (WebCamera::*action)()) {
        box->setChecked(value == "1");
        (c.*action)();
        return true;
    };
    if (control == "device") return choose(c.outletDevice, &WebCamera::onDeviceChange);
    if (control == "video") return choose(c.outletVideo, &WebCamera::onVideoChange);
    if (control == "audio") return choose(c.outletAudio, &WebCamera::onAudioChange);
    if (control == "boost") return choose(c.outletBoost, &WebCamera::onBoostChange);
    if (control == "telop") return check(c.outletCheckTelop, &WebCamera::onCheckTelop);
    if (control == "fpsLimit") return check(c.outletCheckFPS, &WebCamera::onCheckFPS);
    if (control == "sound") return check(c.outletCheckAudio, &WebCamera::onCheckAudio);
    if (control == "pathDate") return check(c.outletCheckPath, &WebCamera::onCheckDate);
    if (control == "delivery") return check(c.outletDeliverySetup, &WebCamera::onDeliverySetup);
    if (control == "fps") {
        c.outletFPS->setText(v);
        c.onFPSChange();
        return true;
    }
    // Text that is not a number becomes 0. Unlike the other controls no action is called here;
    // only what the slider's own value change sets off runs.
    if (control == "volume") {
        c.outletVolume->setValue(v.toInt());
        return true;
    }
    if (control == "path") {
        c.outletPath->setText(v);
        c.onPathChange();
        return true;
    }
    return false;
}

// Runs the event loop `args` milliseconds (at most `limit`), so frames and
// dialog-thread results reach the window.
void RunEvents(const std::string& args, long limit)
{
    QElapsedTimer t;
    t.start();
    // atol gives 0 for empty or non-numeric text. With a limit of 60000, "-5" becomes 0 and
    // "90000" becomes 60000.
    const long ms = std::clamp(std::atol(args.c_str()), 0L, limit);
    // The test comes last, so even 0 ms gives one pass over the waiting events. processEvents
    // returns once nothing is pending, so the loop keeps polling until the time is up.
    do QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    while (t.elapsed() < ms);
}

}  // namespace

// Returns true for every verb that starts with "camera-", failed and unknown ones included; those
// are told apart by `error`.
bool RunCameraVerb(const std::string& verb, const std::string& args, const std::function<void(const std::string&)>& out,
                   std::string& error)
{
    if (verb.rfind("camera-", 0) != 0) return false;
    // Qt widgets cannot be built before the application object exists, so this check must stay
    // ahead of the window's creation.
    if (!QCoreApplication::instance()) {
        error = "launch first";
        return true;
    }
    auto& cam = Camera();
    // Runs for the first camera verb, whichever it is. Later verbs skip it, so values changed by
    // camera-set are not put back to these defaults.
    if (!cam) {
        cam = std::make_unique<WebCamera>();
        tagWebCam wc{};
        wc.maxfps = 15;
        wc.boostratio = 1;
        wc.volume = 100;
        std::snprintf(wc.path, sizeof wc.path, "%s/ScrenvoCam", DesktopFolder().c_str());
        cam->setM_WebCam(wc);
        WebCamLinks().desktopFolder = DesktopFolder;
        // The setting is read at each call, not stored, so a later change to it is seen.
        WebCamLinks().dialogStyle = [] { return int(g_Screnvo.Basic.WindowBkType); };
    }
    if (verb == "camera-show" || verb == "camera-hide") {
        const bool ok = cam->show(verb == "camera-show");
        out(Line({{"ev", QString::fromStdString(verb)}, {"ok", ok}}));
    } else if (verb == "camera-dump") {
        Dump(*cam, out);
    } else if (verb == "camera-set") {
        // Only the first blank separates, so a value may hold blanks: "path /tmp/my cam" sets
        // "path" to "/tmp/my cam". A missing blank, an unknown control and an unlisted entry all
        // give the same error.
        const auto space = args.find(' ');
        if (space == std::string::npos || !Set(*cam, args.substr(0, space), args.substr(space + 1))) {
            error = "camera-set CONTROL VALUE";
            return true;
        }
        out(Line({{"ev", "camera-set"}, {"control", QString::fromStdString(args.substr(0, space))}}));
    } else if (verb == "camera-stats") {
        // camera-stats MS first runs the event loop that long, so frames
        // reach the window.
        RunEvents(args, 60000);
        // Taken after the event loop has run, so frames handled during the wait are counted.
        // "delivered" is asked of the view class, not of this window.
        const auto s = cam->stats();
        out(Line({{"ev", "camera-stats"},
                  {"arrived", qint64(s.arrived)},
                  {"taken", qint64(s.taken)},
                  {"dropped", qint64(s.dropped)},
                  {"delivered", qint64(WebCameraView::DeliveredFrames())}}));
    } else if (verb == "camera-movie") {
        // The reply says only that the action was called; camera-rec-state shows what came of it.
        cam->onMovie();
        out(Line({{"ev", "camera-movie"}}));
    } else if (verb == "camera-still") {
        cam->onStillVideo();
        out(Line({{"ev", "camera-still"}}));
    } else if (verb == "camera-rec-state") {
        // camera-rec-state MS first runs the event loop that long.
        RunEvents(args, 600000);
        const auto s = cam->recState();
        out(Line({{"ev", "camera-rec-state"},
                  {"recording", s.recording},
                  {"busy", s.busy},
                  {"starting", s.starting},
                  {"stillPending", s.stillPending},
                  {"dialogThread", s.dialogThread},
                  {"writeFailed", s.writeFailed},
                  {"framesWritten", qint64(s.framesWritten)},
                  {"framesQueued", qint64(s.framesQueued)},
                  {"peakWaiting", s.peakWaiting},
                  {"audioBytes", qint64(s.audioBytes)},
                  {"elapsedMs", qint64(s.elapsedMs)},
                  {"movieButton", cam->outletMovie->text()},
                  {"movieEnabled", cam->outletMovie->isEnabled()},
                  {"stillEnabled", cam->outletStillVideo->isEnabled()},
                  {"status", cam->outletStatus->text()}}));
    } else {
        error = "unknown camera verb";
    }
    return true;
}

// Destroys the window now instead of at process exit, when the static would go after main has
// returned. Call it while the Qt application still exists. It does nothing if no window was made,
// and a later camera verb would build a new one.
void EndCameraVerbs() { Camera().reset(); }
