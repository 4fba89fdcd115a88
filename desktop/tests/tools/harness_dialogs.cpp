// Dialog verbs of screnvo-harness: the dialogs that `dialog` opens run
// modeless on the main thread; dialogs the controller or another dialog
// opens (a dialog thread's window over its parent) are reached the same
// way, by the object names of their controls.

#include "harness_dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <algorithm>
#include <map>
#include <vector>

#include "MyBaseView.h"
#include "MyModalDialog.h"

namespace {

constexpr qint64 kWaitMs = 5000;

struct OpenDialog {
    std::string name;
    std::shared_ptr<MyModalDialog> dialog;
};

std::map<std::string, HarnessDialogClass>& Classes()
{
    static std::map<std::string, HarnessDialogClass> classes;
    return classes;
}

std::vector<OpenDialog> g_Open;  // opened by `dialog`, their end not yet printed
QPointer<QTimer> g_EndPoll;

std::string Line(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(); }

int Depth(const QWidget* w)
{
    int n = 0;
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget()) ++n;
    return n;
}

// Dialog windows on screen, one opened over another first.
std::vector<QDialog*> Windows()
{
    std::vector<QDialog*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) out.push_back(d);
    std::stable_sort(out.begin(), out.end(), [](QDialog* a, QDialog* b) { return Depth(a) > Depth(b); });
    return out;
}

// A dialog thread of the window holds its view: the user cannot work it.
bool Locked(QDialog* d)
{
    for (auto* v : d->findChildren<MyBaseView*>())
        if (v->window() == d && v->m_DisableView()) return true;
    return false;
}

bool IsOver(const QWidget* upper, const QWidget* lower)
{
    for (const QWidget* p = upper->parentWidget(); p; p = p->parentWidget())
        if (p == lower) return true;
    return false;
}

// The named controls of one window, not those of the windows over it.
std::vector<QWidget*> Controls(QDialog* d)
{
    std::vector<QWidget*> out;
    for (QWidget* w : d->findChildren<QWidget*>()) {
        const QString name = w->objectName();
        if (w->window() == d && !name.isEmpty() && !name.startsWith(QStringLiteral("qt_")) &&
            name != QStringLiteral("baseView"))
            out.push_back(w);
    }
    return out;
}

// Runs the event loop until `found` gives something, at most 5 s.
template <typename Find>
auto WaitFor(Find found)
{
    QElapsedTimer t;
    t.start();
    auto got = found();
    while (!got && t.elapsed() < kWaitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        got = found();
    }
    return got;
}

QWidget* WaitControl(const QString& name)
{
    return WaitFor([&name]() -> QWidget* {
        for (QDialog* d : Windows())
            if (!Locked(d))
                for (QWidget* w : Controls(d))
                    if (w->objectName() == name) return w;
        return nullptr;
    });
}

// The dialog the user could work now; a locked one when there is none.
QDialog* WaitTopDialog()
{
    QDialog* top = WaitFor([]() -> QDialog* {
        for (QDialog* d : Windows())
            if (!Locked(d)) return d;
        return nullptr;
    });
    if (top) return top;
    const auto shown = Windows();
    return shown.empty() ? nullptr : shown.front();
}

// Every locked window has a window the user can work over it, or one that
// was not there before: the dialog thread is done or waits for that window.
bool Settled(const std::vector<QDialog*>& before)
{
    const auto shown = Windows();
    for (QDialog* d : shown) {
        if (!Locked(d)) continue;
        const bool answered = std::any_of(shown.begin(), shown.end(), [&](QDialog* o) {
            return o != d && !Locked(o) && (IsOver(o, d) || std::find(before.begin(), before.end(), o) == before.end());
        });
        if (!answered) return false;
    }
    return true;
}

void Settle(const std::vector<QDialog*>& before)
{
    QElapsedTimer t;
    t.start();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    while (!Settled(before) && t.elapsed() < kWaitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

void ReportEnds(const HarnessEmit& out)
{
    for (auto it = g_Open.begin(); it != g_Open.end();) {
        QDialog* w = it->dialog->m_MyWindow();
        if (w && w->isVisible()) {
            ++it;
            continue;
        }
        QJsonObject o{{"ev", "dialog-end"},
                      {"class", QString::fromStdString(it->name)},
                      {"code", qint64(it->dialog->m_ModelessResult.load())}};
        auto c = Classes().find(it->name);
        if (c != Classes().end() && c->second.endFields) c->second.endFields(*it->dialog, o);
        it = g_Open.erase(it);
        out(Line(o));
    }
    if (g_Open.empty() && g_EndPoll) g_EndPoll->stop();
}

// Ends that come without a press (a window closed) are seen by a poll
// while the event loop runs.
void WatchEnds(const HarnessEmit& out)
{
    if (!g_EndPoll) {
        g_EndPoll = new QTimer(qApp);
        QObject::connect(g_EndPoll, &QTimer::timeout, g_EndPoll, [out] { ReportEnds(out); });
    }
    g_EndPoll->start(20);
}

QJsonObject Describe(QDialog* d, QWidget* w)
{
    QJsonObject o{{"ev", "dlg-control"},
                  {"dialog", d->objectName()},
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
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        o["kind"] = "button";
        o["text"] = b->text();
        if (b->isCheckable()) o["state"] = b->isChecked() ? 1 : 0;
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
    } else {
        for (const auto& [name, dialogClass] : Classes())
            if (dialogClass.describe && dialogClass.describe(w, o)) return o;
        return {};
    }
    return o;
}

// A pop-up's item: its title, else #N or N for index N; -1 when none.
int ItemIndex(const QComboBox& p, const QString& value)
{
    int i = p.findText(value);
    if (i >= 0) return i;
    bool number = false;
    i = (value.startsWith('#') ? value.mid(1) : value).toInt(&number);
    return number && i >= 0 && i < p.count() ? i : -1;
}

// Sets a control as the user would; false (with `error`) when it cannot be.
bool SetControl(QWidget* w, const QString& value, std::string& error)
{
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        e->setText(value);
    } else if (auto* c = qobject_cast<QCheckBox*>(w)) {
        if (c->isChecked() != (value.toInt() != 0)) c->click();
        return c->isChecked() == (value.toInt() != 0);
    } else if (auto* p = qobject_cast<QComboBox*>(w)) {
        const int i = ItemIndex(*p, value);
        if (i < 0) {
            error = "dlg-set: no such item";
            return false;
        }
        p->setCurrentIndex(i);
        emit p->activated(i);  // as the user's choice
    } else if (auto* s = qobject_cast<QSlider*>(w)) {
        s->setValue(value.toInt());
    } else {
        error = "dlg-set: not a text field, check box, pop-up or slider";
        return false;
    }
    return true;
}

}  // namespace

void AddHarnessDialog(const std::string& name, HarnessDialogClass dialogClass)
{
    Classes()[name] = std::move(dialogClass);
}

bool RunDialogVerb(const std::string& verb, const std::string& args, const HarnessEmit& out, std::string& error)
{
    if (verb != "dialog" && verb != "dlg-set" && verb != "dlg-press" && verb != "dlg-dump") return false;
    if (!QApplication::instance()) {
        error = "launch first";
        return true;
    }
    const QString a = QString::fromStdString(args).trimmed();
    if (verb == "dialog") {
        auto c = Classes().find(a.toStdString());
        if (c == Classes().end() || !c->second.make) {
            error = "dialog CLASS: one of";
            for (const auto& [name, dialogClass] : Classes()) error += " " + name;
            return true;
        }
        std::shared_ptr<MyModalDialog> dlg = c->second.make();
        g_Open.push_back({c->first, dlg});
        dlg->doModeless(nullptr);
        out(Line({{"ev", "dialog-open"}, {"class", a}}));
        WatchEnds(out);
    } else if (verb == "dlg-dump") {
        QDialog* top = WaitTopDialog();
        if (top)
            for (QWidget* w : Controls(top))
                if (QJsonObject o = Describe(top, w); !o.isEmpty()) out(Line(o));
        out(Line({{"ev", "dlg-dump"}, {"dialog", top ? top->objectName() : QString()}}));
    } else {
        const qsizetype space = a.indexOf(' ');
        const QString name = space < 0 ? a : a.left(space);
        QWidget* w = name.isEmpty() ? nullptr : WaitControl(name);
        if (!w) {
            error = verb + " CONTROL: no control of that name in a dialog the user could work";
            return true;
        }
        if (verb == "dlg-set") {
            const bool ok = SetControl(w, space < 0 ? QString() : a.mid(space + 1), error);
            if (error.empty()) out(Line({{"ev", "dlg-set"}, {"control", name}, {"ok", ok}}));
            return true;
        }
        auto* b = qobject_cast<QAbstractButton*>(w);
        if (!b) {
            error = "dlg-press CONTROL: not a button";
            return true;
        }
        const bool ok = b->isEnabled();
        out(Line({{"ev", "dlg-press"}, {"control", name}, {"ok", ok}}));
        if (ok) {
            const auto before = Windows();
            b->click();
            Settle(before);
            ReportEnds(out);
        }
    }
    return true;
}

void EndDialogVerbs()
{
    for (auto& d : g_Open)
        if (QDialog* w = d.dialog->m_MyWindow(); w && w->isVisible()) d.dialog->cancelEnd();
    g_Open.clear();
    delete g_EndPoll.data();
    g_ModelessDlg.reset();
}
