/*
 * Starts movie, sound and still exports as the output dialog would, adds mixer files and waits for
 * an export to end. Each handler parses its words, writes the choice into the shared editor state
 * and controller, starts the exporter and returns one JSON line. Starting and waiting are separate
 * commands, so progress stages noted meanwhile collect in a locked list that the wait command
 * prints. The exporters live in a static holder, because the export goes on after the handler has
 * returned.
 */
#include "harness_exports.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AppDelegate.h"
#include "AudioExport.h"
#include "EditorState.h"
#include "MixAudioApi.h"
#include "Mp4Export.h"
#include "StillExport.h"
#include "harness_export.h"

using namespace zemcut;

namespace {

constexpr int32_t kPictureOnly = 0x80;

std::mutex g_StagesLock;            // guards g_Stages
std::vector<std::string> g_Stages;  // progress stages started, not yet reported

std::vector<std::string> TakeStages()
{
    std::lock_guard<std::mutex> hold(g_StagesLock);
    // Swaps the list out under the lock, so printing happens without it and a thread noting a
    // stage is not held up by output.
    return std::exchange(g_Stages, {});
}

// The exporters the program's main() owns beside the controller. They
// outlive every verb; at exit the finished export thread is joined first,
// so nothing touches the controller once it is gone.
struct Exporters {
    AppDelegate* app = nullptr;
    std::unique_ptr<Mp4Export> mp4;
    std::unique_ptr<AudioExport> audio;
    ~Exporters()
    {
        // Runs before the members are destroyed, so both exporters still exist while the thread
        // finishes.
        if (mp4) mp4->join();
    }
};

Exporters& ExportersFor(AppDelegate& app)
{
    static Exporters e;
    // Builds the exporters on first use and again for a different controller. The old export is
    // joined before its exporter is replaced.
    if (e.app != &app) {
        if (e.mp4) e.mp4->join();
        e.app = &app;
        e.mp4 = std::make_unique<Mp4Export>(app);
        e.mp4->install(nullptr);
        e.audio = std::make_unique<AudioExport>(app);
    }
    return e;
}

// A JSON string through Qt's writer (texts are Japanese UTF-8).
std::string Quote(const std::string& s)
{
    const QByteArray a = QJsonDocument(QJsonArray{QString::fromStdString(s)}).toJson(QJsonDocument::Compact);
    // The writer is given a one-element array, and the brackets are cut off again: ["a"] has 5
    // bytes, and the 3 from index 1 are the quoted string.
    return a.mid(1, a.size() - 2).toStdString();
}

std::string Num(double v)
{
    char buf[40];
    // Nine significant digits: 0.1 prints as 0.1 and 1234.56789012 as 1234.56789.
    std::snprintf(buf, sizeof(buf), "%.9g", v);
    return buf;
}

bool ToNumber(const std::string& s, double* v)
{
    char* end = nullptr;
    *v = std::strtod(s.c_str(), &end);
    // The whole word has to be a number: "12x" and the empty word fail. The target is written even
    // then, so callers must not use it after false.
    return end != s.c_str() && *end == '\0';
}

struct Options {
    bool pictureOnly = false;
    bool pitch = false;
    double speed = 1.0;
    int32_t parts = 0;  // 0: the settings' own
    int32_t codec = -1;
};

// Words after OUT; false on one it does not know.
bool ParseOptions(const std::vector<std::string>& w, bool movie, Options* o)
{
    // Words 0 to 2 are "export", the kind and the output path. Options may come in any order, and
    // a repeated one overrides the earlier.
    for (size_t i = 3; i < w.size(); ++i) {
        const std::string& a = w[i];
        double v = 0;
        if (movie && a == "video-only") {
            o->pictureOnly = true;
        } else if (a == "pitch") {
            o->pitch = true;
        } else if (a.rfind("speed=", 0) == 0 && ToNumber(a.substr(6), &v) && v > 0) {
            o->speed = v;
        } else if (w[1] == "zem" && a.rfind("n=", 0) == 0 && ToNumber(a.substr(2), &v) && v >= 1 && v <= 16) {
            // The range is checked before the cast, which drops the fraction: "n=2.7" gives 2
            // parts.
            o->parts = static_cast<int32_t>(v);
        } else if (w[1] == "zem" && a.rfind("codec=", 0) == 0 && ToNumber(a.substr(6), &v) && v >= 0 && v <= 255) {
            o->codec = static_cast<int32_t>(v);
        } else {
            // Also reached by a known option in the wrong place, such as video-only for sound or
            // n= for mp4, and by a value out of range. Options read before it stay in the struct,
            // so callers drop it.
            return false;
        }
    }
    return true;
}

// What the output dialog's OK leaves behind before the export starts.
void ApplyChoice(AppDelegate& app, int32_t type, const Options& o)
{
    // The picture-only flag shares the number with the type: type 1 with video-only is 0x81,
    // without it 1.
    EditorState().m_OutputType = type | (o.pictureOnly ? kPictureOnly : 0);
    // "speed=1" gives exactly 1.0 and counts as no change. All three values are written each time,
    // so nothing carries over from the export before.
    app.m_EncodeSpeedChange = o.speed != 1.0;
    app.m_EncodeSpeedPitch = o.pitch;
    app.m_EncodeSpeed = o.speed;
}

std::string Parts(AppDelegate& app)
{
    std::string s = "[";
    // The thread count is held to the array's size, so a count outside it cannot lead the loop
    // past the slots.
    const int32_t n = std::clamp<int32_t>(app.m_EncodeThreadNum, 0, static_cast<int32_t>(std::size(app.m_EncodeParam)));
    for (int32_t i = 0; i < n; ++i) {
        if (i) s += ",";
        s += "[" + Num(app.m_EncodeParam[i].startSec) + "," + Num(app.m_EncodeParam[i].endSec) + "]";
    }
    return s + "]";
}

std::string Started(AppDelegate& app, const std::string& kind, bool started)
{
    return "{\"ev\":\"export-start\",\"kind\":" + Quote(kind) + ",\"started\":" + (started ? "true" : "false") +
           ",\"parts\":" + Parts(app) + "}";
}

std::string MovieVerb(AppDelegate& app, const std::vector<std::string>& w)
{
    Options o;
    if (w.size() < 3 || !ParseOptions(w, true, &o)) return {};
    const int32_t type = w[1] == "zem" ? 0 : 1;
    if (type == 0) {
        // Zero means that no n= was given, and the settings stay as they are. "n=1" turns
        // splitting off, "n=4" turns it on with 4 parts. The values remain in the configuration
        // for later exports.
        if (o.parts > 0) {
            EditorState().m_Config.m_ZemSplitEncode = o.parts > 1 ? 1 : 0;
            EditorState().m_Config.m_ZemSplitNum = static_cast<decltype(EditorState().m_Config.m_ZemSplitNum)>(o.parts);
        }
        if (o.codec >= 0)
            EditorState().m_Config.m_ZemCompress = static_cast<decltype(EditorState().m_Config.m_ZemCompress)>(o.codec);
        // Published after both settings are written and before the export starts, even if neither
        // option was given.
        PublishEditorConfig();
    } else {
        // Called for its effect: the first use creates and installs the MP4 exporter, which has to
        // happen before the controller is asked to encode.
        ExportersFor(app);
    }
    ApplyChoice(app, type, o);
    const int32_t rc = app.exeMovieEncode(EditorState().m_OutputType, w[2].c_str());
    return Started(app, w[1], rc == 1);
}

std::string SoundVerb(AppDelegate& app, const std::vector<std::string>& w)
{
    Options o;
    if (w.size() < 3 || !ParseOptions(w, false, &o)) return {};
    const int32_t type = w[1] == "wav" ? 0 : 1;
    ApplyChoice(app, type, o);
    const int32_t rc = ExportersFor(app).audio->exeAudioEncode(type, w[2].c_str());
    // The export thread enters progress mode itself: wait until it has, so
    // a following wait does not see the idle state before the start.
    QElapsedTimer t;
    t.start();
    // A refused start skips the wait. The two-second limit also covers an export that has left
    // progress mode before the first look.
    while (rc == 1 && !app.m_ProgressMode.load() && t.elapsed() < 2000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return Started(app, w[1], rc == 1);
}

std::string StillVerb(AppDelegate& app, const std::vector<std::string>& w)
{
    if (w.size() < 3 || w.size() > 4) return {};
    int32_t format = 0;
    if (w.size() == 4) {
        if (w[3] == "jpeg")
            format = 0;
        else if (w[3] == "png")
            format = 1;
        else if (w[3] == "bmp")
            format = 2;
        else
            return {};
    }
    // The save runs on a dialog thread in the program; its message needs
    // the main thread's events meanwhile.
    std::atomic<int> result{-1};
    // Together with the result this is captured by reference, so the join below has to come before
    // the function returns. A result of -1 means the save is still running; there is no time
    // limit.
    const std::string path = w[2];
    std::thread saver([&] { result = SaveCurrentPicture(app, path.c_str(), format) ? 1 : 0; });
    while (result.load() < 0) QApplication::processEvents(QEventLoop::AllEvents, 5);
    saver.join();
    return std::string("{\"ev\":\"still\",\"ok\":") + (result.load() == 1 ? "true" : "false") + "}";
}

// The MP4 export measures the peak before its progress mode starts, and
// every movie export holds its slots while it writes.
bool AnySlotRunning(AppDelegate& app)
{
    for (const tagEncodeParam& p : app.m_EncodeParam)
        if (p.running.load() != 0) return true;
    return false;
}

std::string WaitVerb(AppDelegate& app, const std::vector<std::string>& w)
{
    double limit = 600.0;
    // Written as a negated test so that NaN, for which every comparison is false, is refused along
    // with negative limits.
    if (w.size() == 3 && !(ToNumber(w[2], &limit) && limit >= 0)) return {};
    if (w.size() > 3) return {};
    QElapsedTimer clock;
    clock.start();
    bool idle = false;
    // When each part's thread left its slot (ms from the wait's start, to
    // the wait's step): a split export's parts and its join apart.
    constexpr size_t kSlots = AppDelegate::kEncodeSlots;
    std::vector<int64_t> partEnds(kSlots, -1);
    while (true) {
        // Only the first idle look at a slot is recorded. A slot that was idle when the wait began
        // gets about 0, and one still running at the time limit keeps -1.
        for (size_t i = 0; i < kSlots; ++i)
            if (partEnds[i] < 0 && app.m_EncodeParam[i].running.load() == 0) partEnds[i] = clock.elapsed();
        // Read before the stages are taken: a stage noted before the export became idle is then
        // still printed in the last round.
        idle = app.m_InOperation.load() == 0 && !app.m_ProgressMode.load() && !AnySlotRunning(app);
        for (const std::string& name : TakeStages()) {
            std::printf("{\"ev\":\"progress\",\"text\":%s}\n", Quote(name).c_str());
            // Flushed at once so that a reader of the pipe sees progress while the export runs,
            // ahead of this command's own answer.
            std::fflush(stdout);
        }
        // Leaving through the time limit keeps idle false, which is reported as "ok":false; the
        // export itself is not stopped.
        if (idle || clock.elapsed() > limit * 1000.0) break;
        PumpEventsFor(20);
    }
    // Messages posted as the export ended.
    for (int k = 0; k < 5; ++k) QApplication::processEvents(QEventLoop::AllEvents, 10);
    // This list and the one below are left open here; their closing brackets come with the text
    // after them in the return statement.
    std::string levels = "[";
    const int32_t n = std::clamp<int32_t>(app.m_EncodeThreadNum, 0, static_cast<int32_t>(std::size(app.m_EncodeParam)));
    std::string ends = "[";
    for (int32_t i = 0; i < n; ++i) {
        levels += (i ? "," : "") + std::to_string(app.m_EncodeParam[i].maxLevel);
        ends += (i ? "," : "") + std::to_string(partEnds[static_cast<size_t>(i)]);
    }
    return "{\"ev\":\"export-end\",\"ok\":" + std::string(idle ? "true" : "false") + ",\"maxLevel\":" + levels +
           "],\"parts\":" + Parts(app) + ",\"partMs\":" + ends +
           "],\"stalled\":" + (app.m_EncodeStalled.load() ? "true" : "false") +
           ",\"ms\":" + std::to_string(clock.elapsed()) + "}";
}

std::string MixVerb(AppDelegate& app, const std::vector<std::string>& w)
{
    if (w.size() < 3 || w.size() > 5) return {};
    double start = 0.0;
    double volume = 100.0;
    if (w.size() > 3 && !ToNumber(w[3], &start)) return {};
    if (w.size() > 4 && !ToNumber(w[4], &volume)) return {};
    const bool ok = EditorState().m_MixAudio->AddFile(w[2].c_str(), -1.0);
    if (ok) {
        // The new file is taken to be the last one, so with three files its index is 2.
        const int32_t n = EditorState().m_MixAudio->GetFileNum() - 1;
        EditorState().m_MixAudio->SetStartSec(n, start);
        EditorState().m_MixAudio->SetVolume(n, static_cast<int32_t>(volume));
        // The end is read only after the start position is set. A failed add skips this block and
        // is still answered with "ok":false, not as a usage error.
        app.setAudio(w[2].c_str(), EditorState().m_MixAudio->GetEndSec());
    }
    return std::string("{\"ev\":\"mix\",\"ok\":") + (ok ? "true" : "false") +
           ",\"endSec\":" + Num(EditorState().m_MixAudio->GetEndSec()) + "}";
}

// Registration always returns true, so the chain reaches its last entry; a false would cut off the
// kinds after it. Handlers serving two kinds tell them apart by w[1].
[[maybe_unused]] const bool registered = RegisterExportVerb("zem", &MovieVerb,
                                                            "zem OUT [n=N] [codec=C] [video-only] [speed=S] [pitch]") &&
                                         RegisterExportVerb("mp4", &MovieVerb,
                                                            "mp4 OUT [video-only] [speed=S] [pitch]") &&
                                         RegisterExportVerb("wav", &SoundVerb, "wav OUT [speed=S] [pitch]") &&
                                         RegisterExportVerb("m4a", &SoundVerb, "m4a OUT [speed=S] [pitch]") &&
                                         RegisterExportVerb("still", &StillVerb, "still OUT [jpeg|png|bmp]") &&
                                         RegisterExportVerb("wait", &WaitVerb, "wait [SECONDS]") &&
                                         RegisterExportVerb("mix", &MixVerb, "mix PATH [START] [VOLUME]");

}  // namespace

void NoteProgressStage(const char* name)
{
    // May be called from any thread. The name is copied into a string, so the caller's buffer need
    // not last, and it stays queued until a wait command prints it.
    std::lock_guard<std::mutex> hold(g_StagesLock);
    g_Stages.emplace_back(name);
}
