#include "harness_recdlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <atomic>
#include <memory>

#include "AppDelegate.h"
#include "DesktopFolder.h"
#include "DlgCapture.h"
#include "DlgCaptureEx.h"
#include "LevelMeterView.h"
#include "MyBaseView.h"
#include "ScrenvoGlobals.h"

namespace {

std::atomic<bool> g_ShowRecDialog{false};
std::shared_ptr<MyModalDialog> g_Shown;  // the dialog `dialog` opened

std::string Line(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(); }

// The named control of a shown dialog whose view no dialog thread has
// locked (the user could work it now).
QWidget* FindControl(const QString& name)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible() || !top->objectName().startsWith("Dlg")) continue;
        QWidget* w = top->findChild<QWidget*>(name);
        auto* view = top->findChild<MyBaseView*>();
        if (w && !(view && view->m_DisableView())) return w;
    }
    return nullptr;
}

// Waits up to 5 s for it, running the event loop (a dialog thread's end
// unlocks its view through the main queue).
QWidget* WaitControl(const QString& name)
{
    QElapsedTimer t;
    t.start();
    QWidget* w = nullptr;
    while (!(w = FindControl(name)) && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return w;
}

QJsonObject Describe(QWidget* w)
{
    QJsonObject o{{"ev", "dlg-control"},
                  {"name", w->objectName()},
                  {"enabled", w->isEnabled()},
                  {"visible", w->isVisible()}};
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        o["kind"] = "text";
        o["text"] = e->text();
    } else if (auto* c = qobject_cast<QCheckBox*>(w)) {
        o["kind"] = "check";
        o["text"] = c->text();
        o["state"] = c->isChecked() ? 1 : 0;
    } else if (auto* b = qobject_cast<QPushButton*>(w)) {
        o["kind"] = "button";
        o["text"] = b->text();
    } else if (auto* p = qobject_cast<QComboBox*>(w)) {
        o["kind"] = "popup";
        o["text"] = p->currentText();
        o["state"] = p->currentIndex();
        QJsonArray items;
        for (int i = 0; i < p->count(); ++i) items.append(p->itemText(i));
        o["items"] = items;
    } else if (auto* s = qobject_cast<QSlider*>(w)) {
        o["kind"] = "slider";
        o["state"] = s->value();
    } else if (auto* m = dynamic_cast<LevelView*>(w)) {
        o["kind"] = "meter";
        o["left"] = m->levelL();
        o["right"] = m->levelR();
    } else {
        o["kind"] = "view";
    }
    return o;
}

bool SetControl(QWidget* w, const QString& value)
{
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        e->setText(value);
    } else if (auto* c = qobject_cast<QCheckBox*>(w)) {
        if (c->isChecked() != (value.toInt() != 0)) c->click();
    } else if (auto* p = qobject_cast<QComboBox*>(w)) {
        int i = p->findText(value);
        bool number = false;
        if (i < 0) i = value.toInt(&number);
        if (i < 0 || i >= p->count() || (p->findText(value) < 0 && !number)) return false;
        p->setCurrentIndex(i);
        emit p->activated(i);
    } else if (auto* s = qobject_cast<QSlider*>(w)) {
        s->setValue(value.toInt());
    } else {
        return false;
    }
    return true;
}

}  // namespace

void AddRecDialogCalls(AppCalls& calls, HarnessEmit out)
{
    calls.recDialog = [out](tagRecMode& mode) {
        const int code = g_ShowRecDialog ? RunRecordingDialog(mode) : 1;
        out(Line({{"ev", "recdlg"}, {"code", code}, {"shown", bool(g_ShowRecDialog)}}));
        return code;
    };
}

void StartRecDialogLinks(AppDelegate& app)
{
    tagDlgCaptureLinks& l = DlgCaptureLinks();
    l.displayNames = RecTargetDisplayNames;
    l.systemSound = [&app] { return app.osMajorVersion() == kOsMajorWithSystemSound; };
    l.desktopFolder = DesktopFolder;
    l.dialogStyle = [] { return int(Basic_WindowBkType); };
}

void EndRecDialogVerbs()
{
    if (g_Shown && g_Shown->isWindowLoaded()) g_Shown->cancelEnd();
    g_Shown.reset();
    g_ModelessDlg.reset();
    DlgCaptureLinks() = {};
}

bool RunDialogVerb(const std::string& verb, const std::string& args, const HarnessEmit& out, std::string& error)
{
    static const char* const kVerbs[] = {"recdlg-show", "dialog", "dlg-set", "dlg-press", "dlg-dump"};
    if (std::find(std::begin(kVerbs), std::end(kVerbs), verb) == std::end(kVerbs)) return false;
    if (!QCoreApplication::instance()) {
        error = "needs launch";
        return true;
    }
    const QString a = QString::fromStdString(args).trimmed();
    if (verb == "recdlg-show") {
        g_ShowRecDialog = a.toInt() != 0;
        out(Line({{"ev", "recdlg-show"}, {"on", bool(g_ShowRecDialog)}}));
    } else if (verb == "dialog") {
        std::shared_ptr<MyModalDialog> dlg;
        if (a == "DlgCapture") {
            auto d = std::make_shared<DlgCapture>();
            if (g_AppDelegate) d->setM_RecMode(g_AppDelegate->settings().m_RecMode);
            dlg = d;
        } else if (a == "DlgCaptureEx") {
            auto d = std::make_shared<DlgCaptureEx>();
            if (g_AppDelegate) d->setM_RecMode(g_AppDelegate->settings().m_RecMode);
            dlg = d;
        } else {
            error = "dialog DlgCapture|DlgCaptureEx";
            return true;
        }
        if (g_Shown && g_Shown->isWindowLoaded()) g_Shown->cancelEnd();
        g_Shown = dlg;
        dlg->doModeless(nullptr);
        out(Line({{"ev", "dialog-open"}, {"class", a}}));
        // The end: the window is hidden by OK or Cancel.
        auto* poll = new QTimer(qApp);
        std::weak_ptr<MyModalDialog> weak = dlg;
        QObject::connect(poll, &QTimer::timeout, poll, [poll, weak, a, out] {
            auto d = weak.lock();
            if (d && d->m_MyWindow() && d->m_MyWindow()->isVisible()) return;
            poll->stop();
            poll->deleteLater();
            out(Line({{"ev", "dialog-end"}, {"class", a}, {"code", qint64(d ? d->m_ModelessResult.load() : 0)}}));
        });
        poll->start(20);
    } else if (verb == "dlg-set") {
        const qsizetype space = a.indexOf(' ');
        const QString name = space < 0 ? a : a.left(space);
        const QString value = space < 0 ? QString() : a.mid(space + 1);
        QWidget* w = name.isEmpty() ? nullptr : WaitControl(name);
        const bool ok = w && SetControl(w, value);
        out(Line({{"ev", "dlg-set"}, {"control", name}, {"ok", ok}}));
    } else if (verb == "dlg-press") {
        auto* b = qobject_cast<QAbstractButton*>(a.isEmpty() ? nullptr : WaitControl(a));
        const bool ok = b && b->isEnabled();
        out(Line({{"ev", "dlg-press"}, {"action", a}, {"ok", ok}}));
        if (ok) b->click();
    } else {
        // The dialog the user could work now, waiting up to 5 s for one.
        QWidget* top = nullptr;
        QElapsedTimer t;
        t.start();
        for (;;) {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->objectName().startsWith("Dlg")) {
                    auto* view = w->findChild<MyBaseView*>();
                    if (!top || !(view && view->m_DisableView())) top = w;
                }
            if (top || t.elapsed() >= 5000) break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        if (top)
            for (QWidget* w : top->findChildren<QWidget*>())
                if (!w->objectName().isEmpty() && !w->objectName().startsWith("qt_") && w->parentWidget() &&
                    !qobject_cast<QDialog*>(w))
                    if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractButton*>(w) ||
                        qobject_cast<QComboBox*>(w) || qobject_cast<QSlider*>(w) || w->objectName() == "outletLevel")
                        out(Line(Describe(w)));
        out(Line({{"ev", "dlg-dump"}, {"dialog", top ? top->objectName() : QString()}}));
    }
    return true;
}
