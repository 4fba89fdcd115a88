// zemcut-harness: runs ZEMCut's controller with its real window from a
// script of verbs and prints one JSON line per event. A test tool, never
// installed. Exit status 0; 1 when an expect verb failed; 2 on a usage error.
//
//   zemcut-harness [--home DIR] (-c 'verb; verb; ...' | --script FILE)
//
// Verbs: launch [FILE], load-config, save-config, dump-config,
// set FIELD VALUE, expect KEY VALUE, await KEY VALUE [MS], post CMD [ARG],
// sync, wait MS,
// window normal|simple|full, geometry, grab OUT.png, close, quit; the
// verbs of each subject's harness_*.h (dialogs, menus, movie lists, ...).
// KEY is a settings field (m_WindowX, m_EqualizerDB[3], ...) or a window
// key: frame.x frame.y frame.cx frame.cy, bar.*, preview.*, barVisible,
// level, fullscreen, simple, min.cx, min.cy.

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "AppDelegate.h"
#include "EditCmdItem.h"
#include "EditorMainWindow.h"
#include "EditorState.h"
#include "FrameworkServices.h"
#include "QtEditorHost.h"
#include "Que.h"
#include "harness_analysis.h"
#include "harness_bar.h"
#include "harness_dialogs.h"
#include "harness_export.h"
#include "harness_exports.h"
#include "harness_menus.h"
#include "harness_mixer.h"
#include "harness_movielist.h"
#include "harness_outdialogs.h"
#include "harness_playback.h"
#include "harness_preview.h"
#include "harness_settings.h"
#include "harness_timeline.h"
#include "harness_zoom.h"
#include "winport.h"

using namespace zemcut;

namespace {

struct FieldDef {
    const char* name;
    size_t offset;
    size_t size;
    char kind;  // I signed, U unsigned, D double
};

// Takes name, offset and size from the member itself, leaving only the kind to get right by hand.
// A renamed member stops the build; a new one has to be added to the table before scripts can
// reach it.
#define FIELD(name, kind)                                                                                              \
    {                                                                                                                  \
#name, offsetof(tagEditorConfig, name), sizeof(tagEditorConfig::name), kind                                    \
    }
// The order here is the order of dump-config's output. Array elements are written out singly, with
// the index in the name and in the offset: m_EqualizerDB[3] lies 12 bytes past the start of the
// array.
const FieldDef kFields[] = {
    FIELD(m_Version, 'U'),
    FIELD(m_LoopPlay, 'I'),
    FIELD(m_DropAdd, 'I'),
    FIELD(m_WheelSec, 'I'),
    FIELD(m_TimeSec, 'I'),
    FIELD(m_NoEnlarge, 'I'),
    FIELD(m_SimpleProgress, 'I'),
    FIELD(m_AutoVolume, 'I'),
    FIELD(m_PseudoStereo, 'I'),
    FIELD(m_VolumeTelop, 'I'),
    FIELD(m_FullScreen, 'I'),
    FIELD(m_WindowX, 'I'),
    FIELD(m_WindowY, 'I'),
    FIELD(m_WindowCX, 'I'),
    FIELD(m_WindowCY, 'I'),
    FIELD(m_FullWindowX, 'I'),
    FIELD(m_FullWindowY, 'I'),
    FIELD(m_FullWindowCX, 'I'),
    FIELD(m_FullWindowCY, 'I'),
    FIELD(m_BackColor, 'U'),
    FIELD(m_LoadLimit, 'I'),
    FIELD(m_TrimmingUse, 'I'),
    FIELD(m_TrimmingX, 'I'),
    FIELD(m_TrimmingY, 'I'),
    FIELD(m_TrimmingCX, 'I'),
    FIELD(m_TrimmingCY, 'I'),
    FIELD(m_AspectUse, 'I'),
    FIELD(m_AspectH, 'D'),
    FIELD(m_AspectV, 'D'),
    FIELD(m_BrightUse, 'I'),
    FIELD(m_ContrastUse, 'I'),
    FIELD(m_TempUse, 'I'),
    FIELD(m_SaturationUse, 'I'),
    FIELD(m_ColorUse, 'I'),
    FIELD(m_Bright, 'I'),
    FIELD(m_Contrast, 'I'),
    FIELD(m_Temp, 'I'),
    FIELD(m_Saturation, 'I'),
    FIELD(m_Color, 'I'),
    FIELD(m_NoiseUse, 'I'),
    FIELD(m_NoiseArea, 'I'),
    FIELD(m_NoiseStrength, 'I'),
    FIELD(m_NoiseEdge, 'I'),
    FIELD(m_EqualizerUse, 'I'),
    {"m_EqualizerDB[0]", offsetof(tagEditorConfig, m_EqualizerDB) + 0 * sizeof(int32_t), sizeof(int32_t), 'I'},
    {"m_EqualizerDB[1]", offsetof(tagEditorConfig, m_EqualizerDB) + 1 * sizeof(int32_t), sizeof(int32_t), 'I'},
    {"m_EqualizerDB[2]", offsetof(tagEditorConfig, m_EqualizerDB) + 2 * sizeof(int32_t), sizeof(int32_t), 'I'},
    {"m_EqualizerDB[3]", offsetof(tagEditorConfig, m_EqualizerDB) + 3 * sizeof(int32_t), sizeof(int32_t), 'I'},
    {"m_EqualizerDB[4]", offsetof(tagEditorConfig, m_EqualizerDB) + 4 * sizeof(int32_t), sizeof(int32_t), 'I'},
    {"m_EqualizerDB[5]", offsetof(tagEditorConfig, m_EqualizerDB) + 5 * sizeof(int32_t), sizeof(int32_t), 'I'},
    {"m_EqualizerDB[6]", offsetof(tagEditorConfig, m_EqualizerDB) + 6 * sizeof(int32_t), sizeof(int32_t), 'I'},
    {"m_EqualizerDB[7]", offsetof(tagEditorConfig, m_EqualizerDB) + 7 * sizeof(int32_t), sizeof(int32_t), 'I'},
    {"m_EqualizerDB[8]", offsetof(tagEditorConfig, m_EqualizerDB) + 8 * sizeof(int32_t), sizeof(int32_t), 'I'},
    {"m_EqualizerDB[9]", offsetof(tagEditorConfig, m_EqualizerDB) + 9 * sizeof(int32_t), sizeof(int32_t), 'I'},
    {"m_EqualizerDB[10]", offsetof(tagEditorConfig, m_EqualizerDB) + 10 * sizeof(int32_t), sizeof(int32_t), 'I'},
    FIELD(m_AudioDelayUse, 'I'),
    FIELD(m_AudioDelayCut, 'I'),
    FIELD(m_AudioDelaySec, 'D'),
    FIELD(m_ZemCompress, 'U'),
    FIELD(m_ZemQuality, 'U'),
    FIELD(m_ZemKeyInterval, 'U'),
    FIELD(m_ZemFreq, 'U'),
    FIELD(m_ZemChannels, 'U'),
    FIELD(m_ZemBits, 'U'),
    FIELD(m_ZemAdpcm, 'U'),
    FIELD(m_ZemSizeUse, 'I'),
    FIELD(m_ZemWidth, 'I'),
    FIELD(m_ZemHeight, 'I'),
    FIELD(m_ZemFpsUse, 'I'),
    FIELD(m_ZemFps, 'D'),
    FIELD(m_ZemNormalize, 'I'),
    FIELD(m_ZemAutoVolume, 'I'),
    FIELD(m_ZemSplitEncode, 'U'),
    FIELD(m_ZemSplitNum, 'U'),
    FIELD(m_Mp4Quality, 'I'),
    FIELD(m_Mp4Bitrate, 'I'),
    FIELD(m_Mp4BitrateUse, 'I'),
    FIELD(m_Mp4Freq, 'I'),
    FIELD(m_Mp4Channels, 'I'),
    FIELD(m_Mp4AudioBitrate, 'I'),
    FIELD(m_Mp4Normalize, 'I'),
    FIELD(m_Mp4AutoVolume, 'I'),
    FIELD(m_Mp4SizeUse, 'I'),
    FIELD(m_Mp4Width, 'I'),
    FIELD(m_Mp4Height, 'I'),
    FIELD(m_Mp4FpsUse, 'I'),
    FIELD(m_Mp4Fps, 'D'),
    FIELD(m_WavFreq, 'I'),
    FIELD(m_WavChannels, 'I'),
    FIELD(m_WavBits, 'I'),
    FIELD(m_WavNormalize, 'I'),
    FIELD(m_WavAutoVolume, 'I'),
    FIELD(m_M4aFreq, 'I'),
    FIELD(m_M4aChannels, 'I'),
    FIELD(m_M4aBitrate, 'I'),
    FIELD(m_M4aNormalize, 'I'),
    FIELD(m_M4aAutoVolume, 'I'),
    FIELD(m_SeekPreview, 'U'),
    FIELD(m_WindowStyle, 'U'),
    FIELD(m_CustomColor, 'U'),
    FIELD(m_NoAppNap, 'U'),
    FIELD(m_Mp4SoftEncode, 'I'),
    FIELD(m_ForceRotation, 'I'),
    FIELD(m_Magic, 'U'),
};
#undef FIELD

// Keeps each event on a line of its own even when Emit is called from several threads.
std::mutex g_OutMutex;

// Makes a JSON string. Control characters become four-digit hexadecimal escapes, so a line break
// in a path cannot split an event over two lines. Bytes from 0x80 up pass through, which keeps
// UTF-8 text intact.
std::string Quote(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof(buf), "\\u%04x", c);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

void Emit(const std::string& json)
{
    std::lock_guard<std::mutex> lock(g_OutMutex);
    std::printf("%s\n", json.c_str());
    // Flushed per line, so a reader on a pipe sees an event as it happens and a later crash does
    // not lose it.
    std::fflush(stdout);
}

const FieldDef* FindField(const std::string& name)
{
    for (const FieldDef& f : kFields)
        if (name == f.name) return &f;
    return nullptr;
}

// Returns a double for each kind, which holds any 32-bit integer exactly, so expect and await can
// compare with ==.
double ReadField(const FieldDef& f)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&EditorState().m_Config) + f.offset;
    if (f.kind == 'D') {
        double v;
        std::memcpy(&v, p, sizeof(v));
        return v;
    }
    if (f.kind == 'I') {
        int32_t v;
        std::memcpy(&v, p, sizeof(v));
        return v;
    }
    // Zeroed first because f.size may be under four bytes; on a little-endian machine the copied
    // bytes are then the low ones.
    uint32_t v = 0;
    std::memcpy(&v, p, f.size);
    return v;
}

void WriteField(const FieldDef& f, double value)
{
    auto* p = reinterpret_cast<uint8_t*>(&EditorState().m_Config) + f.offset;
    if (f.kind == 'D') {
        std::memcpy(p, &value, sizeof(value));
    } else if (f.kind == 'I') {
        // Going through long long lets a value above the int32_t range wrap: 4294967295 is stored
        // as -1.
        auto v = static_cast<int32_t>(static_cast<long long>(value));
        std::memcpy(p, &v, sizeof(v));
    } else {
        // By way of long long, -1 becomes 0xFFFFFFFF; converting a negative double straight to an
        // unsigned type is undefined.
        auto v = static_cast<uint32_t>(static_cast<long long>(value));
        std::memcpy(p, &v, f.size);
    }
    // As a dialog does: the worker threads read the published settings.
    PublishEditorConfig();
}

// Whole numbers print as integers, and the 1e15 bound keeps the cast to long long in range. Others
// get 17 digits, enough to read the same double back, so 0.1 prints as 0.10000000000000001. NaN
// and infinity are quoted because JSON has no such numbers.
std::string Number(double v)
{
    char buf[64];
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15)
        std::snprintf(buf, sizeof(buf), "%lld", static_cast<long long>(v));
    else if (std::isfinite(v))
        std::snprintf(buf, sizeof(buf), "%.17g", v);
    else
        std::snprintf(buf, sizeof(buf), "\"%s\"", std::isnan(v) ? "nan" : "inf");
    return buf;
}

// Splits on white space without any quoting, so a path given to a verb cannot contain a space.
std::vector<std::string> SplitWords(const std::string& verb)
{
    std::istringstream in(verb);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Semicolons and line breaks both end a verb, so -c text and script files read alike. Blank
// stretches come out as entries without words, which main skips; the text after the last separator
// is a verb too.
std::vector<std::string> SplitVerbs(const std::string& script)
{
    std::vector<std::string> verbs;
    std::string cur;
    for (char c : script) {
        if (c == ';' || c == '\n') {
            verbs.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    verbs.push_back(cur);
    return verbs;
}

// Handles events for at least ms milliseconds, with one pass even for 0. A pass may take up to 20
// ms, so short waits can run over. No application event loop runs between verbs, so timers, paints
// and queued calls advance only while a verb handles events.
void Settle(int ms)
{
    QElapsedTimer t;
    t.start();
    do {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    } while (t.elapsed() < ms);
}

// Owns the window, the host and the controller, and turns each verb into a call on them or on a
// subject's helper. Members are built in the order declared, and it matters: the host needs the
// window, the controller the host, the helpers the controller, and m_Menus the threads of
// m_Dialogs. They are destroyed in reverse, after the destructor's body has ended the command
// thread. One object serves the whole script, so what a verb sets lasts for the verbs after it.
class Harness {
public:
    Harness() : m_Host(&m_Window), m_App(&m_Host)
    {
        m_Window.setDelegate(&m_App);
        AppControllerState().window = &m_Window;
        // Notes the latest open call and whether the settings were loaded by that time; the launch
        // verb prints the notes afterwards.
        m_App.m_OpenObserver = [this](const char* call, const char* path) {
            m_LastCall = call;
            m_LastPath = path;
            m_SettingsBeforeOpen = m_App.configLoaded();
        };
        m_App.m_ProgressObserver = NoteProgressStage;
        m_App.m_CommandObserver = [](int cmd, int arg) {
            Emit("{\"ev\":\"cmd\",\"cmd\":" + std::to_string(cmd) + ",\"arg\":" + std::to_string(arg) + "}");
        };
    }
    ~Harness()
    {
        // The command thread must end while the controller still exists. A null item is queued to
        // stop it, and events are handled meanwhile, since the thread may hand work to this one
        // before it ends.
        if (m_App.commandThreadRunning()) {
            EditorState().m_CmdQue->SetContent(nullptr);
            while (m_App.commandThreadRunning()) Settle(5);
        }
        // The window is declared before the controller and so outlives it; it must not keep a
        // pointer to it.
        m_Window.setDelegate(nullptr);
        AppControllerState().window = nullptr;
    }

    // Returns false when an expect failed; throws nothing; usage errors set m_UsageError.
    bool Run(const std::vector<std::string>& w);
    bool quitDone() const { return m_Quit; }
    bool usageError() const { return m_UsageError; }

private:
    bool Value(const std::string& key, double& out);
    void Geometry();
    static std::string Rect(const QRect& r)
    {
        return "[" + std::to_string(r.x()) + "," + std::to_string(r.y()) + "," + std::to_string(r.width()) + "," +
               std::to_string(r.height()) + "]";
    }

    EditorMainWindow m_Window;
    QtEditorHost m_Host;
    AppDelegate m_App;
    HarnessDialogs m_Dialogs{m_App, &m_Window, Emit, Quote};
    HarnessMenus m_Menus{m_App, m_Dialogs.threads(), m_Window, Emit, Quote};
    HarnessMovieList m_MovieList{m_App, m_Window, Emit, Quote};
    HarnessOutDialogs m_OutDialogs{Emit, Quote};
    HarnessSettings m_SettingsDialogs{Emit, Quote};
    std::string m_LastCall;
    std::string m_LastPath;
    bool m_SettingsBeforeOpen = false;
    bool m_Quit = false;
    bool m_UsageError = false;
};

// Looks among the settings fields first and the window keys second; an unknown key returns false
// and leaves out unchanged. Values are read at the time of the call, which lets await poll them,
// and flags come back as 0 or 1.
bool Harness::Value(const std::string& key, double& out)
{
    if (const FieldDef* f = FindField(key)) {
        out = ReadField(*f);
        return true;
    }
    // Qt's geometry() leaves out the window manager's frame; for the bar and the preview it is
    // relative to their parent widget.
    const QRect frame = m_Window.geometry();
    const QRect bar = m_Window.controlBarArea()->geometry();
    const QRect preview = m_Window.previewArea()->geometry();
    const std::map<std::string, double> keys = {
        {"frame.x", frame.x()},
        {"frame.y", frame.y()},
        {"frame.cx", frame.width()},
        {"frame.cy", frame.height()},
        {"bar.x", bar.x()},
        {"bar.y", bar.y()},
        {"bar.cx", bar.width()},
        {"bar.cy", bar.height()},
        {"preview.x", preview.x()},
        {"preview.y", preview.y()},
        {"preview.cx", preview.width()},
        {"preview.cy", preview.height()},
        {"barVisible", m_Window.controlBarArea()->isVisible() ? 1 : 0},
        {"level", m_Host.windowLevel()},
        {"fullscreen", m_Window.isFullScreen() ? 1 : 0},
        {"simple", m_App.m_FullWindow ? 1 : 0},
        {"min.cx", m_Window.minimumWidth()},
        {"min.cy", m_Window.minimumHeight()},
    };
    auto it = keys.find(key);
    if (it == keys.end()) return false;
    out = it->second;
    return true;
}

// Prints in one event what Value offers key by key. Both take simple from m_FullWindow.
void Harness::Geometry()
{
    Emit("{\"ev\":\"geometry\",\"frame\":" + Rect(m_Window.geometry()) +
         ",\"bar\":" + Rect(m_Window.controlBarArea()->geometry()) +
         ",\"barVisible\":" + (m_Window.controlBarArea()->isVisible() ? "true" : "false") + ",\"preview\":" +
         Rect(m_Window.previewArea()->geometry()) + ",\"level\":" + std::to_string(m_Host.windowLevel()) +
         ",\"fullscreen\":" + (m_Window.isFullScreen() ? "true" : "false") +
         ",\"simple\":" + (m_App.m_FullWindow ? "true" : "false") + ",\"min\":[" +
         std::to_string(m_Window.minimumWidth()) + "," + std::to_string(m_Window.minimumHeight()) + "]}");
}

// Reads w[0] unchecked, so the caller must pass at least one word. The first matching branch wins,
// so verb names must not overlap between helpers; fill alone is shared, split by its third word.
bool Harness::Run(const std::vector<std::string>& w)
{
    const std::string& verb = w[0];
    // Returns true so that a usage error is not taken for a failed expect; main looks at
    // m_UsageError next.
    auto usage = [&](const char* why) {
        Emit("{\"ev\":\"error\",\"verb\":" + Quote(verb) + ",\"message\":" + Quote(why) + "}");
        m_UsageError = true;
        return true;
    };
    if (verb == "launch") {
        // Set before applicationDidFinishLaunching, so the document is in place when launching
        // starts.
        if (w.size() > 1 && !SetLaunchDocument(w[1].c_str())) return usage("path too long");
        m_App.applicationDidFinishLaunching();
        // Lets work that launching left in the event loop run before the observer's notes are
        // looked at.
        Settle(50);
        if (!m_LastCall.empty()) {
            // Until movies and lists can be read, both calls fail.
            Emit("{\"ev\":\"open\",\"call\":" + Quote(m_LastCall) + ",\"path\":" + Quote(m_LastPath) +
                 ",\"settingsLoaded\":" + (m_SettingsBeforeOpen ? "true" : "false") + ",\"ok\":false}");
        }
        Emit("{\"ev\":\"launch\"}");
    } else if (verb == "load-config") {
        int rc = m_App.loadOrDefaultConfig();
        Emit("{\"ev\":\"load-config\",\"rc\":" + std::to_string(rc) + "}");
    } else if (verb == "save-config") {
        int rc = m_App.saveConfig();
        Emit("{\"ev\":\"save-config\",\"rc\":" + std::to_string(rc) + "}");
    } else if (verb == "dump-config") {
        std::string json = "{\"ev\":\"config\"";
        for (const FieldDef& f : kFields) json += ",\"" + std::string(f.name) + "\":" + Number(ReadField(f));
        Emit(json + "}");
    } else if (verb == "set") {
        if (w.size() != 3) return usage("set FIELD VALUE");
        const FieldDef* f = FindField(w[1]);
        if (!f) return usage("unknown field");
        // Text that is not a number is written as 0. A successful set prints nothing; expect or
        // dump-config shows the result.
        WriteField(*f, std::strtod(w[2].c_str(), nullptr));
    } else if (verb == "expect") {
        if (w.size() != 3) return usage("expect KEY VALUE");
        double got = 0;
        if (!Value(w[1], got)) return usage("unknown key");
        const double want = std::strtod(w[2].c_str(), nullptr);
        // The comparison is exact: after set m_Mp4Fps 29.97, expect m_Mp4Fps 29.97 holds because
        // both texts parse to the same double. NaN differs even from itself, so it gets its own
        // test.
        const bool ok = got == want || (std::isnan(got) && std::isnan(want));
        Emit("{\"ev\":\"expect\",\"key\":" + Quote(w[1]) + ",\"want\":" + Number(want) + ",\"got\":" + Number(got) +
             ",\"ok\":" + (ok ? "true" : "false") + "}");
        return ok;
    } else if (verb == "await") {
        // What the command thread hands to the main thread lands after the
        // queue is empty ("sync"): events are handled until KEY has the
        // value, for at most MS (10 s), and the verb says how it ended.
        if (w.size() != 3 && w.size() != 4) return usage("await KEY VALUE [MS]");
        double got = 0;
        if (!Value(w[1], got)) return usage("unknown key");
        const double want = std::strtod(w[2].c_str(), nullptr);
        const int limit = w.size() == 4 ? std::atoi(w[3].c_str()) : 10000;
        QElapsedTimer t;
        t.start();
        // The value is tested before the first wait, so one that is already right ends the verb at
        // once.
        while (got != want && t.elapsed() < limit) {
            Settle(10);
            Value(w[1], got);
        }
        // Running out of time gives ok false here but leaves the exit status alone; a script that
        // must fail on it adds an expect.
        Emit("{\"ev\":\"await\",\"key\":" + Quote(w[1]) + ",\"got\":" + Number(got) +
             ",\"ms\":" + std::to_string(t.elapsed()) + ",\"ok\":" + (got == want ? "true" : "false") + "}");
    } else if (verb == "post") {
        if (w.size() < 2) return usage("post CMD [ARG]");
        // On the heap because the queue holds the pointer after this verb returns; nothing here
        // frees it. The verb does not wait for the command: that is left to sync or await.
        auto* item = new tagEditCmdItem;
        item->cmd = std::atoi(w[1].c_str());
        item->arg = w.size() > 2 ? std::atoi(w[2].c_str()) : 0;
        EditorState().m_CmdQue->SetContent(item);
    } else if (verb == "sync") {
        while (EditorState().m_CmdQue->GetContentNum() > 0) Settle(5);
        // An empty queue shows only that the last command was taken, so a little more time is
        // given for its events to arrive.
        Settle(20);
        Emit("{\"ev\":\"sync\"}");
    } else if (verb == "wait") {
        Settle(w.size() > 1 ? std::atoi(w[1].c_str()) : 100);
    } else if (verb == "window") {
        if (w.size() != 2) return usage("window normal|simple|full");
        // Each mode is entered only when it is not in force yet, so repeating a window verb does
        // not toggle it. m_FullWindow is the flag of the simple display, not of full screen.
        if (w[1] == "simple") {
            if (!m_App.m_FullWindow) m_App.enterSimpleDisplay();
        } else if (w[1] == "full") {
            if (!m_Window.isFullScreen()) m_App.fullScreen();
        } else if (w[1] == "normal") {
            // Both states may be on at once, so each is tested and left in turn, full screen
            // first.
            if (m_Window.isFullScreen()) m_App.toggleFullScreenKeepingLevel();
            if (m_App.m_FullWindow) m_App.leaveSimpleDisplay();
        } else {
            return usage("window normal|simple|full");
        }
        // Gives the window time to take its new size before a following geometry or expect reads
        // it.
        Settle(100);
        Emit("{\"ev\":\"window\",\"mode\":" + Quote(w[1]) + "}");
    } else if (verb == "bar") {
        const std::string ev = RunBarVerb(*m_Window.controlView(), w);
        if (ev.empty())
            return usage("bar len|pos|mark 0|1|play|mute|text VALUE, bar press|move|release X Y, bar state");
        Emit(ev);
    } else if (verb == "open" || verb == "add" || verb == "del" || verb == "seek" || verb == "play" || verb == "stop" ||
               verb == "step" || verb == "timeline") {
        const std::string ev = RunTimelineVerb(m_App, w);
        if (ev.empty()) return usage("open|add PATH, del N, seek T, play, stop, step WHICH, timeline");
        Emit(ev);
    } else if (verb == "save-options" || verb == "list-open" || verb == "drop" || verb == "drop-and-save") {
        // These helpers print their events themselves, so only a usage error comes back; the
        // Run...Verb functions return the line to print instead.
        bool bad = false;
        m_MovieList.Run(w, &bad);
        if (bad) return usage("save-options BOXES, list-open PATH, drop PATH, drop-and-save DROP SAVE");
    } else if (verb == "dialog" || verb == "answer" || verb == "panel" || verb == "fake-exports") {
        if (!m_Dialogs.Run(w)) return usage("dialog NAME, answer CLASS CODE, panel PATH|cancel, fake-exports");
    } else if (verb == "menu-state" || verb == "menu" || verb == "operation" || verb == "modeless" ||
               verb == "clipboard" || verb == "clipboard-mark" || verb == "unlink") {
        if (!m_Menus.Run(w))
            return usage("menu-state, menu NAME, operation N, modeless 0|1, clipboard, clipboard-mark, unlink PATH");
    } else if (verb == "fill" && w.size() >= 3 && (w[2] == "0" || w[2] == "1")) {
        // The settings dialogs' form: the end code, then NAME=VALUE pairs.
        if (!m_SettingsDialogs.Run(w)) return usage("fill CLASS 0|1 NAME=VALUE ...");
    } else if (verb == "press" || verb == "fill" || verb == "shot") {
        // A fill that names a control where the settings form has 0 or 1 falls through to here.
        if (!m_OutDialogs.Run(w)) return usage("press CLASS CONTROL, fill CLASS CONTROL VALUE, shot CLASS OUT.png");
    } else if (verb == "zoom") {
        const std::string ev = RunZoomVerb(m_App, w);
        if (ev.empty()) return usage("zoom add|clear|list|area N s|e|off|save PATH|load PATH|probe X Y ...");
        Emit(ev);
    } else if (verb == "mixer") {
        const std::string ev = RunMixerVerb(m_App, w);
        if (ev.empty()) return usage("mixer add PATH START VOL|clear|list|save PATH|load PATH|use 0|1|state");
        Emit(ev);
    } else if (verb == "preview" || verb == "preview-watch") {
        const std::string ev = RunPreviewVerb(m_App, w);
        if (ev.empty()) return usage("preview, preview-watch SECONDS");
        Emit(ev);
    } else if (verb == "write-zem" || verb == "transition" || verb == "play-watch") {
        const std::string ev = RunPlaybackVerb(m_App, w);
        if (ev.empty()) return usage("write-zem PATH FRAMES HZ, transition SECONDS [TYPE], play-watch SECONDS");
        Emit(ev);
    } else if (verb == "export" || verb == "wait-idle") {
        const std::string ev = RunExportVerb(m_App, w);
        // The temporary string lives until usage returns, and by then the message is printed.
        if (ev.empty()) return usage(ExportVerbsUsage().c_str());
        Emit(ev);
    } else if (verb == "viewer") {
        const std::string ev = RunViewerVerb(m_App, &m_Window, w);
        if (ev.empty()) return usage("viewer FILE");
        Emit(ev);
    } else if (verb == "geometry") {
        Geometry();
    } else if (verb == "grab") {
        if (w.size() != 2) return usage("grab OUT.png");
        // grab() renders the widget into a pixmap, so it also works on the offscreen platform. A
        // failed save gives ok false and is no usage error.
        bool ok = m_Window.grab().save(QString::fromStdString(w[1]), "PNG");
        Emit("{\"ev\":\"grab\",\"path\":" + Quote(w[1]) + ",\"ok\":" + (ok ? "true" : "false") + "}");
    } else if (verb == "close") {
        // closed is false when the close event was ignored. Later verbs can still run, as main
        // keeps the application from quitting with its last window.
        bool closed = m_Window.close();
        Emit(std::string("{\"ev\":\"close\",\"closed\":") + (closed ? "true" : "false") + "}");
    } else if (verb == "quit") {
        // A script that ends without quit does not make this call; the destructor then only stops
        // the command thread.
        m_App.applicationWillTerminate();
        m_Quit = true;
        Emit("{\"ev\":\"quit\"}");
    } else {
        return usage("unknown verb");
    }
    return true;
}

int Usage()
{
    std::fprintf(stderr, "usage: zemcut-harness [--home DIR] (-c 'verb; ...' | --script FILE)\n");
    return 2;
}

}  // namespace

// On a real X server the preview draws through OpenGL, and Mesa's driver,
// unloaded at exit, keeps a few blocks that the leak check cannot even name.
// No leak check at exit there; the offscreen runs, which draw without
// OpenGL, keep it for the controller and the widgets.
extern "C" int __lsan_is_turned_off()
{
    // main may have set this variable itself, so a run without a named display counts as
    // offscreen. 0 keeps the leak check and 1 turns it off; an unset variable turns it off too.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    return platform && std::strcmp(platform, "offscreen") == 0 ? 0 : 1;
}

// Reads the command line, prepares platform and state, runs the verbs in order and returns the
// status. If both -c and --script are given, the later one counts.
int main(int argc, char** argv)
{
    std::string script;
    bool haveScript = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--home" && i + 1 < argc) {
            // Set while parsing, ahead of EditorStateInit and QApplication, so both start with the
            // new home directory.
            setenv("HOME", argv[++i], 1);
        } else if (a == "-c" && i + 1 < argc) {
            script = argv[++i];
            haveScript = true;
        } else if (a == "--script" && i + 1 < argc) {
            std::ifstream in(argv[++i]);
            if (!in) return Usage();
            std::stringstream ss;
            ss << in.rdbuf();
            script = ss.str();
            haveScript = true;
        } else {
            // An option whose value is missing at the end of the line lands here too.
            return Usage();
        }
    }
    if (!haveScript) return Usage();

    SetZemProgram(ZemProgram::ZEMCut);
    // Headless unless a display is named.
    if (qgetenv("QT_QPA_PLATFORM").isEmpty() && qgetenv("DISPLAY").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Must come before the QApplication is made to take effect. Scale factors are rounded to whole
    // numbers, 1.25 to 1.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::Round);
    EditorStateInit();
    int status = 0;
    {
        // The block destroys the harness and the application before EditorStateShutdown, since the
        // harness's destructor still uses the command queue of the editor state. The application
        // object comes first because widgets cannot be made without it.
        QApplication qapp(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        Harness h;
        for (const std::string& verb : SplitVerbs(script)) {
            std::vector<std::string> words = SplitWords(verb);
            if (words.empty()) continue;
            // A failed expect is remembered and the script goes on, so one run can report several;
            // a later usage error replaces the status with 2 and stops.
            if (!h.Run(words)) status = 1;
            if (h.usageError()) {
                status = 2;
                break;
            }
            if (h.quitDone()) break;
        }
    }
    EditorStateShutdown();
    return status;
}
