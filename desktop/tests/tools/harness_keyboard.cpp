// On-screen keyboard verbs of screnvo-harness:
//   osk show|hide          shows or hides the keyboard window
//   osk-key N down|up|right  a left press, a left release (N ignored) or a
//                          right click on key N, as the view's mouse does
//   osk-state              "osk-state": shown, kana mode, every key's state,
//                          and the window's content rectangle in root
//                          coordinates (x, y, w, h)
//   osk-run MS             runs the event loop MS milliseconds (clicks that
//                          xdotool made reach the window then)

#include "harness_keyboard.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "ScreenKeyTable.h"
#include "ScreenKeyboard.h"
#include "ScrenvoState.h"
#include "ViewScreenKey.h"
#include "winport.h"

using namespace screnvo;

namespace {

std::unique_ptr<ScreenKeyboard>& Keyboard()
{
    static std::unique_ptr<ScreenKeyboard> keyboard;
    return keyboard;
}

void EmitState(const std::function<void(const std::string&)>& report)
{
    ScreenKeyboard* kb = Keyboard().get();
    std::ostringstream out;
    out << "{\"ev\":\"osk-state\",\"shown\":" << (kb && kb->shown() ? "true" : "false")
        << ",\"kana\":" << g_Screnvo.ScreenKeys.KanaMode << ",\"states\":[";
    for (int k = 0; k < kScreenKeyCount; ++k) out << (k ? "," : "") << g_Screnvo.ScreenKeys.State[k];
    out << "]";
    if (kb && kb->view()) {
        const ViewScreenKey* v = kb->view();
        const QPoint at = v->mapToGlobal(QPoint(0, 0));
        out << ",\"x\":" << at.x() << ",\"y\":" << at.y() << ",\"w\":" << v->width() << ",\"h\":" << v->height();
    }
    out << "}";
    report(out.str());
}

}  // namespace

IScreenKeyboard* HarnessScreenKeyboard(std::function<void()> updateMenu)
{
    if (!Keyboard()) Keyboard() = std::make_unique<ScreenKeyboard>(std::move(updateMenu));
    return Keyboard().get();
}

void EndKeyboardVerbs() { Keyboard().reset(); }

bool RunKeyboardVerb(const std::string& verb, const std::string& args,
                     const std::function<void(const std::string&)>& report, std::string& error)
{
    if (verb != "osk" && verb != "osk-key" && verb != "osk-state" && verb != "osk-run") return false;
    std::istringstream in(args);
    if (verb == "osk-run") {
        const long ms = std::clamp(atol(args.c_str()), 0L, 60000L);
        QElapsedTimer t;
        t.start();
        while (QCoreApplication::instance() && t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return true;
    }
    ScreenKeyboard* kb = Keyboard().get();
    if (!kb) {
        error = "no keyboard: launch first";
        return true;
    }
    if (verb == "osk-state") {
        EmitState(report);
        return true;
    }
    std::string word;
    if (verb == "osk") {
        in >> word;
        if (word != "show" && word != "hide") {
            error = "osk show|hide";
            return true;
        }
        kb->show(word == "show");
        report(std::string("{\"ev\":\"osk\",\"shown\":") + (kb->shown() ? "true" : "false") + "}");
        return true;
    }
    int key = -2;
    in >> key >> word;
    if (key < -1 || key >= kScreenKeyCount || (word != "down" && word != "up" && word != "right")) {
        error = "osk-key N down|up|right (N from -1 to 78)";
        return true;
    }
    if (word == "down") ScreenKeyMouseDown(key, GetTickCount());
    if (word == "up") ScreenKeyMouseUp();
    if (word == "right") ScreenKeyRightMouseDown(key);
    if (kb->view()) kb->view()->update();
    report("{\"ev\":\"osk-key\",\"key\":" + std::to_string(key) +
           ",\"state\":" + std::to_string(key >= 0 ? g_Screnvo.ScreenKeys.State[key] : 0) + "}");
    return true;
}
