/*
 * Starts the audio and picture analysis exports and opens the audio viewer, turning each result
 * into one JSON event line. The two export handlers are put in the shared verb table during static
 * initialisation and both pass through one start routine, which uses a single lazily made
 * controller. The viewer verb is called directly and runs the event loop itself until the window
 * shows, goes away or five seconds pass. A wrong word count gives an empty string.
 */
#include "harness_analysis.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <cstdio>
#include <memory>

#include "Analysis.h"
#include "AppDelegate.h"
#include "AudioExport.h"
#include "WindowAudioViewer.h"
#include "harness_export.h"

using namespace zemcut;

namespace {

std::string Quote(const std::string& s)
{
    // Escapes only what JSON requires: quotes, backslashes and control bytes. UTF-8 bytes of 0x80
    // and above pass through as they are; the unsigned cast keeps them from looking negative and
    // so below 0x20.
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// One maker for the harness's controller, made on first use.
Analysis& Maker(AppDelegate& app)
{
    static std::unique_ptr<Analysis> analysis;
    if (!analysis) {
        analysis = std::make_unique<Analysis>(app);
    }
    return *analysis;
}

std::string Start(AppDelegate& app, const std::vector<std::string>& w, int type)
{
    // The words are "export", the kind and the output path.
    if (w.size() != 3) return {};
    Analysis& a = Maker(app);
    const int32_t started = type == 0 ? a.exeMakeAudioAnaData(w[2].c_str()) : a.exeMakeVideoAnaData(w[2].c_str());
    std::string parts = "[";
    // The slots are read after the start call and printed even when it returned 0, so "parts"
    // alone does not show that an export runs.
    for (int i = 0; i < kAnalysisThreads; ++i) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "%s[%.6f,%.6f]", i ? "," : "", app.m_EncodeParam[i].startSec,
                      app.m_EncodeParam[i].endSec);
        parts += buf;
    }
    parts += "]";
    return "{\"ev\":\"export\",\"kind\":" + Quote(w[1]) + ",\"path\":" + Quote(w[2]) +
           ",\"started\":" + (started ? "true" : "false") + ",\"parts\":" + parts + "}";
}

std::string AudioVerb(AppDelegate& app, const std::vector<std::string>& w) { return Start(app, w, 0); }
std::string VideoVerb(AppDelegate& app, const std::vector<std::string>& w) { return Start(app, w, 1); }

const bool registeredAudio = RegisterExportVerb("ana-audio", &AudioVerb, "ana-audio OUT");
const bool registeredVideo = RegisterExportVerb("ana-video", &VideoVerb, "ana-video OUT");

}  // namespace

std::string RunViewerVerb(AppDelegate& app, QWidget* mainWindow, const std::vector<std::string>& w)
{
    if (w.size() != 2) return {};
    auto* viewer = new WindowAudioViewer(&app, mainWindow);
    // Becomes null if the window is deleted while events run, so every later use has to check it
    // first.
    QPointer<WindowAudioViewer> v(viewer);
    viewer->setPath(w[1].c_str());
    viewer->show(mainWindow);
    QElapsedTimer clock;
    clock.start();
    // Shown at once, or closed once the refusal's close has run.
    while (v && !v->isVisible() && clock.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 10);
    for (int k = 0; k < 3; ++k) QApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!v || !v->isVisible()) return "{\"ev\":\"viewer\",\"path\":" + Quote(w[1]) + ",\"ok\":false}";
    char sum[32];
    std::snprintf(sum, sizeof sum, "%016llx", static_cast<unsigned long long>(v->graphChecksum()));
    return "{\"ev\":\"viewer\",\"path\":" + Quote(w[1]) +
           ",\"ok\":true,\"title\":" + Quote(v->windowTitle().toStdString()) +
           ",\"all\":" + Quote(v->infoLine(0).toStdString()) + ",\"disp\":" + Quote(v->infoLine(1).toStdString()) +
           ",\"point\":" + Quote(v->infoLine(2).toStdString()) + ",\"checksum\":\"" + sum + "\"}";
}
