// Recorder verbs of screnvo-harness: a recording fed by the synthetic
// source (numbered stripe pictures at the recording's rate, a tone when
// sound is on), with a monitor that counts the frames it is handed and the
// flush's end counted as the controller would see it.
//   rec-open PATH [W H [RATE [CODEC]]] [sound]
//                 starts a recording of W x H (default 320 x 240) at RATE
//                 (default 30) frames per second; CODEC -1 is MP4, 0..7 a
//                 ZEM codec (default: 0 for a ".zem" PATH, else -1);
//                 "rec-open" with ok false when the recorder refuses it
//   rec-state     "rec-state": open, frames, slots, dropped, sent, monitor
//                 (frames the monitor was handed in this recording),
//                 shown (the picture number of the monitor's last frame),
//                 size (bytes now), sizeText, writeFailed
//   rec-flush [MS] starts an index rewrite and waits up to MS (default
//                 5000) for its end: "rec-flush" with ended
//   rec-close     stops the source and the recording: "rec-closed" with
//                 frames, size (the file on disk, -1 when there is none)
//                 and writeFailed

#include "harness_rec.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <fstream>

#include "AppDelegate.h"
#include "ScreenRec.h"
#include "rec_source_support.h"

using namespace screnvo;

namespace {

// The recording monitor: counts its frames and reads the last one's number
// (a copy of every frame would grow without bound in a long script).
class CountingSink : public IRecFrameSink {
public:
    void drawBitmap(const uint8_t* pixels, int32_t width, int32_t height) override
    {
        m_Shown = rectest::ReadStripes(pixels, width, height);
        ++m_Count;
    }
    void Reset()
    {
        m_Count = 0;
        m_Shown = 0;
    }
    uint32_t Count() const { return m_Count.load(); }
    uint32_t Shown() const { return m_Shown.load(); }

private:
    std::atomic<uint32_t> m_Count{0};
    std::atomic<uint32_t> m_Shown{0};
};

struct RecHarness {
    tagScreenRecState* st = nullptr;
    std::string path;
    std::unique_ptr<rectest::StripeSource> source;
    CountingSink sink;
    std::atomic<bool> onlyPreview{false};
    std::atomic<int> flushEnds{0};

    void Link()
    {
        ScreenRecLinks l;
        l.monitor = &sink;
        l.onlyPreview = [this] { return onlyPreview.load(); };
        l.dataFlushEnd = [this] { ++flushEnds; };
        ScreenRec_SetLinks(l);
    }

    void Close()
    {
        if (!st) return;
        source.reset();
        ScreenRec_Close(st);
        st = nullptr;
    }
};

RecHarness& State()
{
    static RecHarness h;
    return h;
}

std::string Json(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) continue;
        out += c;
    }
    return out + "\"";
}

const char* Bool(bool b) { return b ? "true" : "false"; }

bool EndsWith(const std::string& s, const std::string& end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// rec-open's arguments; false (with `error`) on a malformed line.
struct OpenArgs {
    std::string path;
    int32_t width = 320;
    int32_t height = 240;
    double rate = 30;
    int32_t codec = -1;
    bool sound = false;
};

bool ParseOpen(const std::string& args, OpenArgs& a, std::string& error)
{
    std::istringstream in(args);
    std::vector<std::string> words;
    for (std::string w; in >> w;) {
        if (w == "sound")
            a.sound = true;
        else
            words.push_back(w);
    }
    if (words.empty() || words.size() == 2 || words.size() > 5) {
        error = "rec-open PATH [W H [RATE [CODEC]]] [sound]";
        return false;
    }
    a.path = words[0];
    a.codec = EndsWith(a.path, ".zem") ? 0 : -1;
    try {
        if (words.size() >= 3) {
            a.width = std::stoi(words[1]);
            a.height = std::stoi(words[2]);
        }
        if (words.size() >= 4) a.rate = std::stod(words[3]);
        if (words.size() >= 5) a.codec = std::stoi(words[4]);
    } catch (const std::exception&) {
        error = "sizes, rate and codec are numbers";
        return false;
    }
    if (a.codec < -1 || a.codec > 7) {
        error = "the codec is -1 (MP4) or 0..7";
        return false;
    }
    return true;
}

void Open(RecHarness& h, const OpenArgs& a, const std::function<void(const std::string&)>& emit)
{
    h.sink.Reset();
    h.Link();
    h.st = ScreenRec_Open(a.path.c_str(), a.width, a.height, a.width, a.height, 50, a.sound ? 1 : 0, a.codec,
                          a.sound ? 1 : 0, a.rate);
    if (h.st) {
        h.path = a.path;
        rectest::StripeSource::Options o;
        o.rate = a.rate;
        o.sound = a.sound;
        h.source = std::make_unique<rectest::StripeSource>(h.st, o);
    }
    std::ostringstream rate;
    rate << a.rate;
    emit(std::string("{\"ev\":\"rec-open\",\"ok\":") + Bool(h.st != nullptr) + ",\"path\":" + Json(a.path) +
         ",\"width\":" + std::to_string(a.width) + ",\"height\":" + std::to_string(a.height) +
         ",\"rate\":" + rate.str() + ",\"codec\":" + std::to_string(a.codec) + ",\"sound\":" + Bool(a.sound) + "}");
}

void EmitState(RecHarness& h, const std::function<void(const std::string&)>& emit)
{
    tagScreenRecState* st = h.st;
    const int64_t size = st ? ScreenRec_GetFileSize(st) : 0;
    emit(std::string("{\"ev\":\"rec-state\",\"open\":") + Bool(st != nullptr) +
         ",\"frames\":" + std::to_string(st ? st->framesWritten.load() : 0) +
         ",\"slots\":" + std::to_string(st ? st->writtenSlots.load() : 0) +
         ",\"dropped\":" + std::to_string(st ? st->droppedSlots.load() : 0) +
         ",\"sent\":" + std::to_string(h.source ? h.source->Sent() : 0) +
         ",\"monitor\":" + std::to_string(h.sink.Count()) + ",\"shown\":" + std::to_string(h.sink.Shown()) +
         ",\"size\":" + std::to_string(size) + ",\"sizeText\":" + Json(ScreenRec_FormatSize(size)) +
         ",\"writeFailed\":" + Bool(st && st->writeFailed.load() != 0) + "}");
}

}  // namespace

bool RunRecVerb(const std::string& verb, const std::string& args, bool onlyPreview,
                const std::function<void(const std::string&)>& emit, std::string& error)
{
    if (verb.rfind("rec-", 0) != 0) return false;
    RecHarness& h = State();
    h.onlyPreview = onlyPreview;
    if (verb == "rec-open") {
        OpenArgs a;
        if (h.st)
            error = "a recording is open";
        else if (ParseOpen(args, a, error))
            Open(h, a, emit);
    } else if (verb == "rec-state") {
        EmitState(h, emit);
    } else if (verb == "rec-flush") {
        const long ms = args.empty() ? 5000 : std::clamp(atol(args.c_str()), 0L, 60000L);
        if (!h.st) h.Link();
        const int before = h.flushEnds.load();
        ScreenRec_StartFlush();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (h.flushEnds.load() == before && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        emit(std::string("{\"ev\":\"rec-flush\",\"ended\":") + Bool(h.flushEnds.load() != before) + "}");
    } else if (verb == "rec-close") {
        if (!h.st) {
            error = "no recording is open";
            return true;
        }
        tagScreenRecState* st = h.st;
        h.Close();
        struct stat sb {};
        const long long size = stat(h.path.c_str(), &sb) == 0 ? static_cast<long long>(sb.st_size) : -1;
        // The state record is the recorder's one static record: its counts
        // stay readable after the close.
        emit("{\"ev\":\"rec-closed\",\"frames\":" + std::to_string(st->framesWritten.load()) +
             ",\"slots\":" + std::to_string(st->writtenSlots.load()) + ",\"size\":" + std::to_string(size) +
             ",\"writeFailed\":" + Bool(st->writeFailed.load() != 0) + "}");
    } else {
        return false;
    }
    return true;
}

void EndRecVerbs()
{
    RecHarness& h = State();
    h.Close();
    ScreenRec_SetLinks({});
}

namespace {

// Runs the event loop (`pump` runs it for a moment) until `done` holds or
// `ms` passed.
bool RunEvents(const std::function<void()>& pump, const std::function<bool()>& done, long ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < end) pump();
    return done();
}

void EmitStarted(AppDelegate& app, const std::function<void()>& pump,
                 const std::function<void(const std::string&)>& emit)
{
    const bool ok = RunEvents(
        pump, [&] { return app.isScreenRecording(); }, 5000);
    emit(std::string("{\"ev\":\"rec-started\",\"ok\":") + Bool(ok) + ",\"path\":" + Json(app.screenRec().outputPath()) +
         "}");
}

}  // namespace

bool RunRecControlVerb(AppDelegate* app, const std::string& verb, const std::string& args,
                       const std::function<void()>& pump, const std::function<void(const std::string&)>& emit,
                       std::string& error)
{
    static const char* const kVerbs[] = {"rec-start", "rec-area", "rec-stop", "rec-run", "rec-state", "xfer"};
    if (!app || std::find(std::begin(kVerbs), std::end(kVerbs), verb) == std::end(kVerbs)) return false;
    ScreenRecControl& rec = app->screenRec();
    std::istringstream in(args);
    if (verb == "rec-start") {
        app->screenRec_Start();
        EmitStarted(*app, pump, emit);
    } else if (verb == "rec-area") {
        double r[4];
        if (!(in >> r[0] >> r[1] >> r[2] >> r[3])) {
            error = "rec-area X Y W H";
            return true;
        }
        app->screenRec_StartDisplayAreaRec(r);
        EmitStarted(*app, pump, emit);
    } else if (verb == "rec-stop") {
        const std::string path = rec.outputPath();
        app->screenRec_End();
        struct stat sb {};
        const long long size = stat(path.c_str(), &sb) == 0 ? static_cast<long long>(sb.st_size) : -1;
        emit("{\"ev\":\"rec-stopped\",\"path\":" + Json(path) + ",\"size\":" + std::to_string(size) + "}");
    } else if (verb == "rec-run") {
        // rec-run MS [SLOTS]: MS of recording, then on until SLOTS pictures
        // are written (a slow machine writes fewer in the same time).
        long ms = 0, slots = 0;
        in >> ms >> slots;
        RunEvents(
            pump, [] { return false; }, std::clamp(ms, 0L, 600000L));
        if (slots > 0) {
            constexpr long kSlotsLimitMs = 60000;
            RunEvents(
                pump,
                [&] {
                    tagScreenRecState* st = rec.recState();
                    return !st || st->writtenSlots.load() >= static_cast<uint32_t>(slots);
                },
                kSlotsLimitMs);
        }
        emit("{\"ev\":\"rec-ran\",\"recording\":" + std::string(Bool(app->isScreenRecording())) + "}");
    } else if (verb == "rec-state") {
        const RecStatistics s = rec.statistics();
        tagScreenRecState* st = rec.recState();
        std::string old = "[";
        for (const std::string& f : rec.oldFiles()) old += (old.size() > 1 ? "," : "") + Json(f);
        std::ostringstream rates;
        rates << ",\"current\":" << s.current << ",\"worst\":" << s.worst << ",\"best\":" << s.best
              << ",\"average\":" << s.average;
        emit(std::string("{\"ev\":\"rec-state\",\"recording\":") + Bool(rec.isRecording()) +
             ",\"kind\":" + std::to_string(rec.recKind()) + ",\"path\":" + Json(rec.outputPath()) +
             ",\"size\":" + std::to_string(rec.fileSize()) + rates.str() +
             ",\"dropped\":" + std::to_string(st ? st->droppedSlots.load() : 0) + ",\"oldFiles\":" + old + "]}");
    } else if (verb == "xfer") {
        int source = 0;
        std::string file;
        if (!(in >> source >> file)) {
            error = "xfer SOURCE FILE";
            return true;
        }
        std::ifstream f(file, std::ios::binary);
        const std::vector<char> pcm((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        constexpr size_t kBlock = 1764;  // 10 ms of 44100 Hz stereo 16-bit
        for (size_t at = 0; at < pcm.size(); at += kBlock)
            app->xferSound(source, pcm.data() + at, uint32_t(std::min(kBlock, pcm.size() - at)));
        emit("{\"ev\":\"xfer\",\"source\":" + std::to_string(source) + ",\"bytes\":" + std::to_string(pcm.size()) +
             "}");
    }
    return true;
}
