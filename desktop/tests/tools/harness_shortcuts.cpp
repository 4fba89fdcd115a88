// Dialog verbs of screnvo-harness: the dialogs run modeless on the main
// thread, and the verbs reach their controls by object name (the outlet
// names) in every dialog window shown, the newest first, so a dialog that
// another opened (the display-mode picker) is reached the same way.
//   dialog CLASS          opens DlgSetupShortcut, DlgSysShortcut,
//                         DlgResMenuSetup or DlgResolutionSel
//   dlg-set NAME VALUE    a pop-up's item (its text, or #N for index N),
//                         a check box (0 or 1) or a text field's text
//   dlg-press NAME        clicks a button (OK, Cancel or an action's name)
//                         and runs the event loop until its dialog thread
//                         is done (at most 5 s)
//   dlg-dump              one "dlg-control" event per named control: its
//                         kind, whether enabled, its value and items
// A control is looked up in the window opened over another first.
// Questions are answered by `answer DlgMessage CODE`; a "dlg-end" event
// gives each dialog's end code.

#include "harness_shortcuts.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <memory>
#include <sstream>
#include <vector>

#include "AppDelegate.h"
#include "DlgResMenuSetup.h"
#include "DlgResolutionSel.h"
#include "DlgSetupShortcut.h"
#include "DlgSysShortcut.h"
#include "HotKeys.h"
#include "JsonText.h"
#include "MyBaseView.h"
#include "ScrenvoGlobals.h"
#include "harness_hotkeys.h"

namespace {

std::vector<std::shared_ptr<MyModalDialog>> g_Open;
char g_SysName[kSysShortcutNameBuf];

std::string Json(const std::string& text)
{
    std::string out = "\"";
    CJsonText::AppendEscaped(out, text.c_str());
    return out + "\"";
}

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

// The controls of one window, not those of the windows over it.
std::vector<QWidget*> Controls(QDialog* d)
{
    std::vector<QWidget*> out;
    for (QWidget* w : d->findChildren<QWidget*>())
        if (w->window() == d && !w->objectName().isEmpty() && w->objectName() != QStringLiteral("baseView"))
            out.push_back(w);
    return out;
}

QWidget* Control(const QString& name)
{
    for (QDialog* d : Windows())
        for (QWidget* w : Controls(d))
            if (w->objectName() == name) return w;
    return nullptr;
}

// Runs the event loop until no dialog thread holds a view, at most 5 s.
void Settle()
{
    QElapsedTimer t;
    t.start();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    auto busy = [] {
        for (QDialog* d : Windows())
            for (auto* v : d->findChildren<MyBaseView*>())
                if (v->m_DisableView()) return true;
        return false;
    };
    while (busy() && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

void ReportEnds(const std::function<void(const std::string&)>& put)
{
    for (auto it = g_Open.begin(); it != g_Open.end();) {
        QDialog* w = (*it)->m_MyWindow();
        if (w && w->isVisible()) {
            ++it;
            continue;
        }
        std::string extra;
        if (auto* sel = dynamic_cast<DlgResolutionSel*>(it->get()))
            extra = ",\"monitor\":" + std::to_string(sel->m_SelectedMonitor) +
                    ",\"resolution\":" + std::to_string(sel->m_SelectedResolution);
        if (auto* sys = dynamic_cast<DlgSysShortcut*>(it->get()))
            extra = ",\"mask\":" + std::to_string(sys->m_ModeKey) + ",\"keycode\":" + std::to_string(sys->m_KeyCode) +
                    ",\"name\":" + Json(g_SysName);
        put("{\"ev\":\"dlg-end\",\"code\":" + std::to_string((*it)->m_ModelessResult.load()) + extra + "}");
        it = g_Open.erase(it);
    }
}

}  // namespace

bool RunDialogVerb(const std::string& verb, const std::string& args, const std::function<void(const std::string&)>& put,
                   const std::function<int(const char*, int)>& messageBox, std::string& error)
{
    if (verb != "dialog" && verb != "dlg-set" && verb != "dlg-press" && verb != "dlg-dump") return false;
    if (!QApplication::instance()) {
        error = "launch first";
        return true;
    }
    std::istringstream in(args);
    std::string name;
    in >> name;
    if (verb == "dialog") {
        std::shared_ptr<MyModalDialog> dlg;
        if (name == "DlgSetupShortcut") {
            // The tables' hot keys: the controller's when it has them, else
            // those of the hot-key verbs.
            ShortcutSetupCalls calls = ShortcutSetupCalls::Defaults();
            if (!g_AppDelegate || !g_AppDelegate->hotKeys()) {
                calls.installHotkey = [] { HarnessHotKeys().installHotkey(); };
                calls.uninstallHotkey = [] { HarnessHotKeys().uninstallHotkey(); };
            }
            auto d = std::make_shared<DlgSetupShortcut>(std::move(calls));
            d->m_Ask = [messageBox](const char* text, uint32_t flags) { return messageBox(text, int(flags & 0xF)); };
            dlg = d;
        } else if (name == "DlgSysShortcut") {
            auto d = std::make_shared<DlgSysShortcut>();
            d->m_Name = g_SysName;
            dlg = d;
        } else if (name == "DlgResMenuSetup") {
            dlg = std::make_shared<DlgResMenuSetup>();
        } else if (name == "DlgResolutionSel") {
            dlg = std::make_shared<DlgResolutionSel>();
        } else {
            error = "dialog CLASS: DlgSetupShortcut, DlgSysShortcut, DlgResMenuSetup or DlgResolutionSel";
            return true;
        }
        g_Open.push_back(dlg);
        dlg->doModeless(nullptr);
        put("{\"ev\":\"dialog-open\",\"class\":" + Json(name) + "}");
        return true;
    }
    if (verb == "dlg-dump") {
        for (QDialog* d : Windows())
            for (QWidget* w : Controls(d)) {
                const std::string n = w->objectName().toStdString();
                std::string kind, value, items;
                if (auto* c = qobject_cast<QComboBox*>(w)) {
                    kind = "popup";
                    value = Json(c->currentText().toStdString()) + ",\"index\":" + std::to_string(c->currentIndex());
                    for (int i = 0; i < c->count(); ++i) items += (i ? "," : "") + Json(c->itemText(i).toStdString());
                    items = ",\"items\":[" + items + "]";
                } else if (auto* b = qobject_cast<QCheckBox*>(w)) {
                    kind = "check";
                    value = b->isChecked() ? "1" : "0";
                } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
                    kind = "text";
                    value = Json(e->text().toStdString());
                } else if (qobject_cast<QPushButton*>(w)) {
                    kind = "button";
                    value = "null";
                } else {
                    continue;
                }
                put("{\"ev\":\"dlg-control\",\"dialog\":" + Json(d->windowTitle().toStdString()) +
                    ",\"name\":" + Json(n) + ",\"kind\":\"" + kind +
                    "\",\"enabled\":" + (w->isEnabled() ? "true" : "false") + ",\"value\":" + value + items + "}");
            }
        return true;
    }
    QWidget* w = Control(QString::fromStdString(name));
    if (!w) {
        error = verb + " NAME: no control of that name in a dialog shown";
        return true;
    }
    if (verb == "dlg-press") {
        auto* b = qobject_cast<QPushButton*>(w);
        if (!b) {
            error = "dlg-press NAME: not a button";
            return true;
        }
        b->click();
        Settle();
        ReportEnds(put);
        return true;
    }
    std::string value;
    std::getline(in >> std::ws, value);
    const QString v = QString::fromStdString(value);
    if (auto* c = qobject_cast<QComboBox*>(w)) {
        const int index = v.startsWith('#') ? v.mid(1).toInt() : c->findText(v);
        if (index < 0 || index >= c->count()) {
            error = "dlg-set: no such item";
            return true;
        }
        c->setCurrentIndex(index);
        emit c->activated(index);  // as the user's choice
    } else if (auto* b = qobject_cast<QCheckBox*>(w)) {
        b->setChecked(v.toInt() != 0);
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
        e->setText(v);
    } else {
        error = "dlg-set: not a pop-up, check box or text field";
    }
    return true;
}

void EndDialogVerbs()
{
    for (auto& d : g_Open)
        if (QDialog* w = d->m_MyWindow(); w && w->isVisible()) d->cancelEnd();
    g_Open.clear();
}
