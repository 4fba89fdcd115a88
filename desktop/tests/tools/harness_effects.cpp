// Mouse-effect verbs of screnvo-harness, over the launched controller's
// mouse tools (the process's input layer: the X display of DISPLAY). Raw
// clicks, grabbed buttons and timers are handled only while the event loop
// runs: run it with effects-run.
//   effects on|off       the click effects (Basic_Effect and the watching),
//                        as the menu item does without saving
//   effects-apply        the button mapping and the wheel reversal from
//                        the settings, as after the preferences
//   effects-run MS       runs the event loop for MS milliseconds
//   effects-dialogs N    sets the count of dialogs shown (g_DialogCount)
//   effect-state         the overlay (geometry, blended or shaped, redraws),
//                        busy kinds and counts, the timers, the button
//                        mapping and the wheel ("on", "off", "not available")
//   click-timer          starts the emulated middle click (as hot-key
//                        function 9); "started" false when one waits

#include "harness_effects.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <memory>

#include "ControllerEffects.h"
#include "InputLayer.h"
#include "MyModalDialog.h"
#include "ScrenvoState.h"
#include "TransparentWindow.h"

using namespace screnvo;

namespace {

std::unique_ptr<ControllerEffects> g_Effects;

std::string Bool(bool b) { return b ? "true" : "false"; }

template <typename T>
std::string Array(const T (&values)[kEffectKinds])
{
    std::string s = "[";
    for (int k = 0; k < kEffectKinds; ++k) s += (k ? "," : "") + std::to_string(int(values[k]));
    return s + "]";
}

std::string StateJson()
{
    CMouseEffects& fx = g_Effects->effects();
    std::string s = "{\"ev\":\"effect-state\",\"effects\":" + Bool(g_Screnvo.Basic.Effect != 0) +
                    ",\"monitor\":" + Bool(fx.clickMonitorOn()) + ",\"overlay\":";
    if (screnvo::TransparentWindow* o = g_Effects->overlay()) {
        const QRect g = o->view()->geometry();
        CClickRings& r = o->rings();
        s += "{\"x\":" + std::to_string(g.x()) + ",\"y\":" + std::to_string(g.y()) +
             ",\"w\":" + std::to_string(g.width()) + ",\"h\":" + std::to_string(g.height()) +
             ",\"translucent\":" + Bool(o->view()->translucent()) +
             ",\"redraws\":" + std::to_string(o->view()->redraws()) + ",\"busy\":" + Array(r.m_Busy) +
             ",\"counts\":" + Array(r.m_ClickCount) + ",\"held\":" + Array(r.m_OnStat) + "}";
    } else {
        s += "null";
    }
    return s + ",\"effectTimer\":" + Bool(fx.effectTimerRunning()) + ",\"clickTimer\":" + Bool(fx.clickTimerRunning()) +
           ",\"buttons\":" + Bool(fx.buttonMappingOn()) + ",\"wheel\":\"" + fx.wheelState() + "\"}";
}

}  // namespace

void AddHarnessEffectsCalls(AppCalls& calls, IScrenvoHost& host)
{
    g_Effects = std::make_unique<ControllerEffects>(zem::input::Input(), host);
    calls.mouse = g_Effects.get();
}

void EndHarnessEffects() { g_Effects.reset(); }

bool RunEffectsVerb(const std::string& verb, const std::string& args,
                    const std::function<void(const std::string&)>& say, std::string& error)
{
    if (verb != "effects" && verb.rfind("effects-", 0) != 0 && verb != "effect-state" && verb != "click-timer")
        return false;
    if (!g_Effects) {
        error = "launch first";
        return true;
    }
    CMouseEffects& fx = g_Effects->effects();
    if (verb == "effects") {
        if (args != "on" && args != "off") {
            error = "on or off is needed";
            return true;
        }
        g_Screnvo.Basic.Effect = args == "on" ? 1 : 0;
        fx.setMouseClickMonitor(g_Screnvo.Basic.Effect != 0);
        say("{\"ev\":\"effects\",\"on\":" + Bool(g_Screnvo.Basic.Effect != 0) + "}");
    } else if (verb == "effects-apply") {
        fx.evaluate();
        say("{\"ev\":\"effects-applied\",\"buttons\":" + Bool(fx.buttonMappingOn()) + ",\"wheel\":\"" +
            fx.wheelState() + "\"}");
    } else if (verb == "effects-run") {
        const long ms = std::clamp(atol(args.c_str()), 0L, 60000L);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        say("{\"ev\":\"effects-ran\",\"ms\":" + std::to_string(t.elapsed()) + "}");
    } else if (verb == "effects-dialogs") {
        g_DialogCount = std::clamp(atoi(args.c_str()), 0, 100);
        say("{\"ev\":\"effects-dialogs\",\"count\":" + std::to_string(g_DialogCount.load()) + "}");
    } else if (verb == "effect-state") {
        say(StateJson());
    } else if (verb == "click-timer") {
        const bool idle = !fx.clickTimerRunning();
        if (idle) fx.startClickTimer();
        say("{\"ev\":\"click-timer\",\"started\":" + Bool(idle) + "}");
    } else {
        return false;
    }
    return true;
}
