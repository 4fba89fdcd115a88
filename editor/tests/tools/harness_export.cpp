#include "harness_export.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdlib>
#include <map>

#include "AppDelegate.h"

using namespace zemcut;

namespace {

struct ExportKind {
    ExportVerbFn fn;
    std::string usage;
};

// A function-local table: registrations run from other files' static
// initialisers, in no fixed order.
std::map<std::string, ExportKind>& Kinds()
{
    static std::map<std::string, ExportKind> kinds;
    return kinds;
}

}  // namespace

bool RegisterExportVerb(const char* kind, ExportVerbFn fn, const char* usage)
{
    Kinds()[kind] = ExportKind{fn, usage};
    return true;
}

void PumpEventsFor(int ms)
{
    QEventLoop pause;
    QTimer::singleShot(ms, &pause, &QEventLoop::quit);
    pause.exec();
}

std::string ExportVerbsUsage()
{
    std::string text = "wait-idle [SECONDS]";
    for (const auto& [kind, k] : Kinds()) text += ", export " + k.usage;
    return text;
}

namespace {

// Runs the event loop until the export (or any operation in progress mode)
// has ended, so messages it posts to the main thread are shown first.
std::string WaitIdle(AppDelegate& app, const std::vector<std::string>& w)
{
    double limit = 600.0;
    if (w.size() == 2) {
        char* end = nullptr;
        limit = std::strtod(w[1].c_str(), &end);
        if (end == w[1].c_str() || *end != '\0' || !(limit >= 0.0)) return {};
    } else if (w.size() > 2) {
        return {};
    }
    QElapsedTimer clock;
    clock.start();
    bool idle = false;
    while (true) {
        idle = app.m_InOperation.load() == 0 && !app.m_ProgressMode.load();
        if (idle || clock.elapsed() > limit * 1000.0) break;
        PumpEventsFor(20);
    }
    // Messages posted as the export ended.
    for (int k = 0; k < 5; ++k) QApplication::processEvents(QEventLoop::AllEvents, 10);
    return "{\"ev\":\"idle\",\"ok\":" + std::string(idle ? "true" : "false") +
           ",\"ms\":" + std::to_string(clock.elapsed()) + "}";
}

}  // namespace

std::string RunExportVerb(AppDelegate& app, const std::vector<std::string>& w)
{
    if (!w.empty() && w[0] == "wait-idle") return WaitIdle(app, w);
    if (w.size() < 2 || w[0] != "export") return {};
    auto it = Kinds().find(w[1]);
    if (it == Kinds().end()) return {};
    return it->second.fn(app, w);
}
