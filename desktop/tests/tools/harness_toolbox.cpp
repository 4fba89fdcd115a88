// Tool box verbs of screnvo-harness:
//   toolbox show|hide        shows or closes the tool box; prints "toolbox"
//                            with shown and the frame (x, y, w, h) in Qt's
//                            coordinates
//   toolbox-list             "toolbox-list": rows (text, kind, index), the
//                            selected row, whether delete is enabled, the
//                            sleep box, and the execute button's centre in
//                            root coordinates (bx, by)
//   toolbox-select ROW       selects a row (-1: none)
//   toolbox-run ROW          selects the row and runs it as the execute
//                            button does
//   toolbox-check basic|res|script|system on|off   a category box, clicked
//   toolbox-sleep on|off     clicks the sleep box when it differs, waits for
//                            the switch; prints "toolbox-sleep" with the
//                            setting, the box and whether the lock is held
//   toolbox-add-system KEYCODE MASK NAME   the add button, the new system
//                            shortcut dialog answered with these values
//   toolbox-del              the delete button (its question is answered by
//                            `answer DlgMessage N`)
//   toolbox-display-sleep    the display sleep button (the same); the sleep
//                            itself prints "display-sleep"
// Built-in functions run from the list print "toolbox-func" and run as the
// controller's hot-key functions do.

#include "harness_toolbox.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QPushButton>
#include <cstdio>
#include <memory>
#include <sstream>

#include "ControllerHotKeys.h"
#include "ControllerMacros.h"
#include "ControllerToolBox.h"
#include "DlgNameInput.h"
#include "DlgScriptSample.h"
#include "DlgScriptSetup.h"
#include "HotKeys.h"
#include "JsonText.h"
#include "ScrenvoState.h"
#include "ScriptSetup.h"
#include "harness_dialogs.h"

using namespace screnvo;

namespace {

struct ToolBoxHarness {
    SleepLock lock{false};
    std::unique_ptr<WindowToolBox> window;
    AppCalls appCalls;
    std::unique_ptr<ControllerHotKeyCalls> hotCalls;
    std::unique_ptr<CHotKeys> hot;
    CScriptRunner* runner = nullptr;
    // The next answer of the new system shortcut dialog.
    bool haveSystem = false;
    std::string systemName;
    uint32_t systemKey = 0;
    uint32_t systemMask = 0;
};

ToolBoxHarness& State()
{
    static ToolBoxHarness h;
    return h;
}

std::string Json(const std::string& text)
{
    std::string out = "\"";
    CJsonText::AppendEscaped(out, text.c_str());
    return out + "\"";
}

void Pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void EmitList(const std::function<void(const std::string&)>& report)
{
    WindowToolBox& w = *State().window;
    std::ostringstream out;
    out << "{\"ev\":\"toolbox-list\",\"rows\":[";
    for (size_t i = 0; i < w.rows().size(); ++i) {
        const tagShortcutTableItem& r = w.rows()[i];
        out << (i ? "," : "") << "{\"text\":" << Json(r.text) << ",\"kind\":" << r.kind << ",\"index\":" << r.index
            << "}";
    }
    const QPoint centre = w.m_ButtonExe->mapToGlobal(w.m_ButtonExe->rect().center());
    out << "],\"selected\":" << w.selectedRow() << ",\"delEnabled\":" << (w.m_ButtonDel->isEnabled() ? "true" : "false")
        << ",\"sleepBox\":" << (w.m_CheckDisableSleep->isChecked() ? "true" : "false")
        << ",\"appNapVisible\":" << (w.m_CheckDisableAppNap->isVisible() ? "true" : "false")
        << ",\"count\":" << g_Screnvo.Shortcut.SystemNum << ",\"bx\":" << centre.x() << ",\"by\":" << centre.y() << "}";
    report(out.str());
}

}  // namespace

IToolBox* HarnessToolBox(AppDelegate& app, IScrenvoHost& host, ControllerMacros& macros,
                         std::function<void(const std::string&)> report)
{
    ToolBoxHarness& h = State();
    if (h.window) return h.window.get();
    h.runner = &macros.scripts();
    ToolBoxLinks links = ControllerToolBoxLinks(app, host, macros.scripts(), h.lock, zem::input::Input(), [report] {
        report("{\"ev\":\"display-sleep\"}");
        return true;
    });
    // The controller's own hot-key functions (the harness's controller has
    // no global hot keys of its own); nothing is grabbed.
    h.hotCalls = std::make_unique<ControllerHotKeyCalls>(app, host, h.appCalls);
    h.hot = std::make_unique<CHotKeys>(h.hotCalls->calls(), zem::input::Input());
    links.run.exeNormalHotkeyFunc = [report, hot = h.hot.get()](int no) {
        report("{\"ev\":\"toolbox-func\",\"no\":" + std::to_string(no) + "}");
        hot->exeNormalHotkeyFunc(no, false);
    };
    links.sysShortcutDialog = [](std::string& name, uint32_t& key, uint32_t& mask) {
        ToolBoxHarness& s = State();
        if (!s.haveSystem) return false;
        s.haveSystem = false;
        name = s.systemName;
        key = s.systemKey;
        mask = s.systemMask;
        return true;
    };
    h.window = std::make_unique<WindowToolBox>(std::move(links));
    WindowToolBox* w = h.window.get();
    macros.setUpdateToolBox([w] { w->updateDialog(); });
    return w;
}

void RestoreHarnessSleepLock(AppDelegate& app, IScrenvoHost& host, ControllerMacros& macros)
{
    ToolBoxHarness& h = State();
    if (h.window) RestoreSleepLock(app, host, macros.scripts(), h.lock, *h.window);
}

void AddScriptDialogClasses()
{
    HarnessDialogClass setup;
    setup.make = [] {
        return std::make_shared<DlgScriptSetup>(ShortcutSetupCalls::Defaults(), [] {
            if (g_Screnvo.Controller.App) g_Screnvo.Controller.App->updateMenu();
        });
    };
    AddHarnessDialog("DlgScriptSetup", std::move(setup));

    // The two inner dialogs on their own, over buffers of the harness.
    static char name[kScriptDlgBuf];
    static char text[kScriptDlgBuf];
    HarnessDialogClass input;
    input.make = [] {
        auto d = std::make_shared<DlgNameInput>();
        snprintf(name, sizeof name, "%s", kScriptNewName);
        text[0] = '\0';
        d->m_ScriptNameBuf = name;
        d->m_ScriptTextBuf = text;
        return d;
    };
    input.endFields = [](MyModalDialog& d, QJsonObject& o) {
        o["name"] = QString::fromUtf8(name);
        o["text"] = QString::fromUtf8(text);
        o["admin"] = static_cast<DlgNameInput&>(d).m_NeedAdmin;
    };
    AddHarnessDialog("DlgNameInput", std::move(input));

    HarnessDialogClass sample;
    sample.make = [] {
        auto d = std::make_shared<DlgScriptSample>();
        name[0] = text[0] = '\0';
        d->m_SampleName = name;
        d->m_SampleText = text;
        return d;
    };
    sample.endFields = [](MyModalDialog& d, QJsonObject& o) {
        o["name"] = QString::fromUtf8(name);
        o["text"] = QString::fromUtf8(text);
        o["admin"] = static_cast<DlgScriptSample&>(d).m_NeedAdmin;
    };
    AddHarnessDialog("DlgScriptSample", std::move(sample));
}

void EndToolBoxVerbs(ControllerMacros* macros)
{
    ToolBoxHarness& h = State();
    if (macros) macros->setUpdateToolBox({});
    if (h.runner) h.runner->waitIdle(15000);
    h.window.reset();
    h.hot.reset();
    h.runner = nullptr;
    h.lock.release();
}

bool RunToolBoxVerb(const std::string& verb, const std::string& args,
                    const std::function<void(const std::string&)>& report, std::string& error)
{
    if (verb != "toolbox" && verb.rfind("toolbox-", 0) != 0) return false;
    ToolBoxHarness& h = State();
    if (!h.window) {
        error = "no tool box: launch first";
        return true;
    }
    WindowToolBox& w = *h.window;
    std::istringstream in(args);
    std::string word;
    if (verb == "toolbox") {
        in >> word;
        if (word != "show" && word != "hide") {
            error = "toolbox show|hide";
            return true;
        }
        w.show(word == "show");
        Pump(100);
        const QRect g = w.geometry();
        report(std::string("{\"ev\":\"toolbox\",\"shown\":") + (w.isVisible() ? "true" : "false") +
               ",\"x\":" + std::to_string(g.x()) + ",\"y\":" + std::to_string(g.y()) +
               ",\"w\":" + std::to_string(g.width()) + ",\"h\":" + std::to_string(g.height()) + "}");
        return true;
    }
    if (verb == "toolbox-list") {
        EmitList(report);
        return true;
    }
    if (verb == "toolbox-select" || verb == "toolbox-run") {
        int row = -2;
        in >> row;
        if (row < -1 || row >= int(w.rows().size())) {
            error = verb + " ROW (a row of the list)";
            return true;
        }
        w.selectRow(row);
        if (verb == "toolbox-run") w.onButtonExeInternal();
        Pump(50);
        return true;
    }
    if (verb == "toolbox-check") {
        std::string state;
        in >> word >> state;
        QCheckBox* box = word == "basic"    ? w.m_CheckBasic
                         : word == "res"    ? w.m_CheckRes
                         : word == "script" ? w.m_CheckScript
                         : word == "system" ? w.m_CheckSystem
                                            : nullptr;
        if (!box || (state != "on" && state != "off")) {
            error = "toolbox-check basic|res|script|system on|off";
            return true;
        }
        if (box->isChecked() != (state == "on")) box->click();
        return true;
    }
    if (verb == "toolbox-sleep") {
        in >> word;
        if (word != "on" && word != "off") {
            error = "toolbox-sleep on|off";
            return true;
        }
        if (w.m_CheckDisableSleep->isChecked() != (word == "on")) w.m_CheckDisableSleep->click();
        if (h.runner) h.runner->waitIdle(15000);
        Pump(200);
        report(std::string("{\"ev\":\"toolbox-sleep\",\"Basic_SleepOff\":") + std::to_string(g_Screnvo.Basic.SleepOff) +
               ",\"box\":" + (w.m_CheckDisableSleep->isChecked() ? "true" : "false") +
               ",\"held\":" + (h.lock.held() ? "true" : "false") + ",\"why\":" + Json(h.lock.lastError()) + "}");
        return true;
    }
    if (verb == "toolbox-add-system") {
        long key = -1, mask = -1;
        in >> key >> mask;
        std::string name;
        std::getline(in >> std::ws, name);
        if (key < 0 || mask < 0) {
            error = "toolbox-add-system KEYCODE MASK NAME";
            return true;
        }
        h.haveSystem = true;
        h.systemKey = uint32_t(key);
        h.systemMask = uint32_t(mask);
        h.systemName = name;
        w.onButtonAddSystem();
        Pump(100);
        h.haveSystem = false;
        return true;
    }
    if (verb == "toolbox-del") {
        w.onButtonDelSystem();
        return true;
    }
    if (verb == "toolbox-display-sleep") {
        w.onButtonDisplaySleep();
        if (h.runner) h.runner->waitIdle(5000);
        return true;
    }
    error = "unknown tool box verb";
    return true;
}
