// Clip viewer verbs of screnvo-harness (the viewer is made at the first):
//   clip show|hide          shows or closes the viewer window
//   clip-mode N             the display mode (0..4, as the context menu)
//   clip-ratio R            mode 4 at ratio R (as the ratio dialog's OK)
//   clip-auto on|off        the context menu's auto update switch
//   clip-deliver on|off     the context menu's delivery switch
//   clip-clear              "現在の表示を消去"
//   clip-save PATH          "画像ファイルに出力", the save panel answered
//                           with PATH
//   clip-drop PATH          a drop of the file PATH on the view
//   clip-wait W H [MS]      runs the event loop until the shown picture is
//                           W x H and painted (at most MS, default 5000),
//                           then prints the state with "ms", the time that
//                           took
//   clip-state              "clip-state": shown, mode, ratio, auto update,
//                           delivery, the picture's and the shown size, the
//                           scroll bars, the change counts, the pictures
//                           decoded ahead of the poll, the stored
//                           frame, and the shown picture's root position
// Every call of picture channel 3 prints "put-frame" (channel, width,
// height, whether pixels came) before it reaches the delivery server.

#include "harness_clip.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <memory>
#include <sstream>

#include "ClipViewer.h"
#include "FilePanels.h"
#include "ScrenvoState.h"
#include "ServerGlue.h"

using namespace screnvo;

namespace {

std::unique_ptr<ClipViewer>& Viewer()
{
    static std::unique_ptr<ClipViewer> viewer;
    return viewer;
}

ClipViewer& Make(const std::function<void(const std::string&)>& report)
{
    if (!Viewer()) {
        ClipViewerLinks links;
        links.putFrame = [report](int channel, const uint32_t* pixels, int w, int h) {
            report("{\"ev\":\"put-frame\",\"channel\":" + std::to_string(channel) + ",\"w\":" + std::to_string(w) +
                   ",\"h\":" + std::to_string(h) + ",\"pixels\":" + (pixels ? "true" : "false") + "}");
            DeliveryServer_PutFrame(channel, pixels, w, h);
        };
        Viewer() = std::make_unique<ClipViewer>(std::move(links));
    }
    return *Viewer();
}

void EmitState(ClipViewer& v, const std::function<void(const std::string&)>& report, int64_t waitedMs = -1)
{
    std::ostringstream out;
    NSMyImageView* view = v.imageView();
    const QPoint at = view ? view->mapToGlobal(QPoint(0, 0)) : QPoint();
    auto policy = [](Qt::ScrollBarPolicy p) { return p == Qt::ScrollBarAlwaysOn ? "true" : "false"; };
    out << "{\"ev\":\"clip-state\",\"shown\":" << (g_Screnvo.Basic.ClipViewer ? "true" : "false")
        << ",\"mode\":" << g_Screnvo.ClipViewer.DispMode << ",\"ratio\":" << g_Screnvo.ClipViewer.DispRatio
        << ",\"auto\":" << int(g_Screnvo.ClipViewer.AutoUpdate) << ",\"deliver\":" << g_Screnvo.Basic.DeliveryClip
        << ",\"w\":" << v.picture().width() << ",\"h\":" << v.picture().height()
        << ",\"sw\":" << (view ? view->width() : 0) << ",\"sh\":" << (view ? view->height() : 0) << ",\"vx\":" << at.x()
        << ",\"vy\":" << at.y() << ",\"viewW\":" << v.clipView()->width() << ",\"viewH\":" << v.clipView()->height()
        << ",\"hbar\":" << policy(v.clipView()->horizontalScrollBarPolicy())
        << ",\"vbar\":" << policy(v.clipView()->verticalScrollBarPolicy()) << ",\"changes\":" << v.changeCount()
        << ",\"read\":" << v.lastChangeCount() << ",\"ahead\":" << v.decodedAhead()
        << ",\"x\":" << g_Screnvo.Basic.ClipViewerX << ",\"y\":" << g_Screnvo.Basic.ClipViewerY
        << ",\"fw\":" << g_Screnvo.Basic.ClipViewerW << ",\"fh\":" << g_Screnvo.Basic.ClipViewerH
        << ",\"ms\":" << waitedMs << "}";
    report(out.str());
}

bool OnOff(std::istringstream& in, bool& on)
{
    std::string word;
    in >> word;
    on = word == "on";
    return word == "on" || word == "off";
}

void Drop(ClipViewer& v, const QString& path)
{
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    QWidget* target = v.clipView()->viewport();
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
}

}  // namespace

void EndClipVerbs() { Viewer().reset(); }

bool RunClipVerb(const std::string& verb, const std::string& args,
                 const std::function<void(const std::string&)>& report, std::string& error)
{
    if (verb.rfind("clip", 0) != 0) return false;
    static const char* const verbs[] = {"clip",       "clip-mode", "clip-ratio", "clip-auto",  "clip-deliver",
                                        "clip-clear", "clip-save", "clip-drop",  "clip-state", "clip-wait"};
    if (std::none_of(std::begin(verbs), std::end(verbs), [&](const char* v) { return verb == v; })) return false;
    if (!QCoreApplication::instance()) {
        error = "no application: launch first";
        return true;
    }
    ClipViewer& v = Make(report);
    std::istringstream in(args);
    std::string rest;
    std::getline(in >> std::ws, rest);
    std::istringstream words(rest);
    bool on = false;
    int64_t waitedMs = -1;
    if (verb == "clip") {
        if (rest != "show" && rest != "hide") {
            error = "clip show|hide";
            return true;
        }
        v.show(rest == "show");
    } else if (verb == "clip-mode") {
        int mode = -1;
        if (!(words >> mode) || mode < 0 || mode > 4) {
            error = "clip-mode N: N from 0 to 4";
            return true;
        }
        v.setDispMode(mode);
    } else if (verb == "clip-ratio") {
        float ratio = 0;
        if (!(words >> ratio) || !(ratio > 0.0f && ratio <= 100.0f)) {
            error = "clip-ratio R: R above 0";
            return true;
        }
        v.setDispRatio(ratio);
    } else if (verb == "clip-auto") {
        if (!OnOff(words, on)) {
            error = "clip-auto on|off";
            return true;
        }
        if ((g_Screnvo.ClipViewer.AutoUpdate != 0) != on) v.clipView()->onMenuAutoUpdate();
    } else if (verb == "clip-deliver") {
        if (!OnOff(words, on)) {
            error = "clip-deliver on|off";
            return true;
        }
        if ((g_Screnvo.Basic.DeliveryClip != 0) != on) v.clipView()->onMenuDelivery();
    } else if (verb == "clip-clear") {
        v.clipView()->onMenuClear();
    } else if (verb == "clip-save" || verb == "clip-drop") {
        if (rest.empty()) {
            error = verb + " PATH";
            return true;
        }
        const QString path = QString::fromStdString(rest);
        if (verb == "clip-drop") {
            Drop(v, path);
        } else {
            SetFilePanelDriverForTest([path](QFileDialog* panel) {
                panel->selectFile(path);
                static_cast<QDialog*>(panel)->accept();
            });
            v.outToFile();
            SetFilePanelDriverForTest(nullptr);
            report("{\"ev\":\"clip-saved\"}");
        }
    } else if (verb == "clip-wait") {
        int w = 0, h = 0;
        long ms = 5000;
        if (!(words >> w >> h)) {
            error = "clip-wait W H [MS]";
            return true;
        }
        words >> ms;
        QElapsedTimer t;
        t.start();
        auto done = [&] {
            NSMyImageView* view = v.imageView();
            return view && view->size() == QSize(w, h) && (!view->isVisible() || view->paintCount() > 0);
        };
        // An event loop that sleeps between events, so that the wait
        // itself costs no CPU beside the viewer's.
        const long limit = std::clamp(ms, 0L, 60000L);
        if (!done() && limit > 0) {
            QEventLoop loop;
            QTimer check;
            QObject::connect(&check, &QTimer::timeout, &loop, [&] {
                if (done() || t.elapsed() >= limit) loop.quit();
            });
            check.start(w > 0 ? 2 : int(limit));
            loop.exec();
        }
        waitedMs = t.elapsed();
        // The first repaint of the new picture (and a newly mapped window's
        // first exposure).
        QElapsedTimer paint;
        paint.start();
        while (paint.elapsed() < 150) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EmitState(v, report, waitedMs);
    } else {
        EmitState(v, report);
    }
    return true;
}
