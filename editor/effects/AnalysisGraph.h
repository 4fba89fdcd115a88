#pragma once
// Analysis files (".zeaa" sound peaks, ".zeav" picture sums) as the viewer
// reads them, and everything the viewer draws that needs no window: the
// 600 x 128 bar graph, the scroll strip under it, the zoom table, the
// clamping of the visible start, the hit parts of the view and the
// information lines.
//
// Threads: the free functions touch only their arguments. Every member of
// AnalysisViewModel takes its lock, so the command thread may rebuild the
// graph while the window copies it or syncs from the main thread.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#pragma pack(push, 1)

namespace zemcut {

// The first 40 bytes of an analysis file, little-endian.
struct tagAnalyzeHeader {
    int32_t type;           // 0 sound, else pictures
    double frate;           // values per second
    double startsec;        // timeline second of the first value
    double periodsec;       // covered length in seconds
    uint32_t datanum;       // number of values that follow
    int64_t maxanalyzeval;  // the largest value a sample can take
};
#pragma pack(pop)
static_assert(offsetof(tagAnalyzeHeader, type) == 0);
static_assert(offsetof(tagAnalyzeHeader, frate) == 4);
static_assert(offsetof(tagAnalyzeHeader, startsec) == 12);
static_assert(offsetof(tagAnalyzeHeader, periodsec) == 20);
static_assert(offsetof(tagAnalyzeHeader, datanum) == 28);
static_assert(offsetof(tagAnalyzeHeader, maxanalyzeval) == 32);
static_assert(sizeof(tagAnalyzeHeader) == 40);

constexpr int32_t kGraphCX = 600;
constexpr int32_t kGraphCY = 128;
constexpr int32_t kScrollBarCY = 16;
// Bounds that keep the zoom and column sums finite and within 64 bits.
constexpr double kAnalysisMaxRate = 1000000.0;
constexpr double kAnalysisMaxSeconds = 1e9;

extern const char kAnalysisOpenFailed[];  // "分析情報ファイルのオーブに失敗しました"

// Pixels of the graph and the strip: 0xAARRGGBB, all opaque.
constexpr uint32_t kGraphBar = 0xFFFFFFFFu;
constexpr uint32_t kGraphBack = 0xFF000000u;
constexpr uint32_t kGraphMarkOnBack = 0xFFFF0000u;
constexpr uint32_t kGraphMarkOnBar = 0xFFFF8080u;
constexpr uint32_t kScrollBack = 0xFFF0F0F0u;
constexpr uint32_t kScrollKnob = 0xFFB0B0B0u;
constexpr uint32_t kScrollKnobDrag = 0xFF808080u;

// True when a header of a file of `fileSize` bytes can be drawn: all its
// values are in the file, and the rate, start and length are finite,
// positive where they divide, and small enough for 64-bit sums.
bool AnalysisHeaderUsable(const tagAnalyzeHeader& h, uint64_t fileSize);
// Reads a file from memory: the header and its values, checked before any
// room is taken. Values beyond `datanum` are ignored.
bool ParseAnalysisData(const uint8_t* data, size_t size, tagAnalyzeHeader* h, std::vector<int64_t>* values);
// Reads a file from disk the same way.
bool LoadAnalysisFile(const char* path, tagAnalyzeHeader* h, std::vector<int64_t>* values);

// The visible period of zoom mode 0..5 (others count as 0).
double AnalysisZoomPeriod(const tagAnalyzeHeader& h, int32_t mode);
// The visible start kept inside the data: the end bound first, then the start.
double ClampAnalysisStart(const tagAnalyzeHeader& h, double start, double period);

// Draws the graph of [start, start + period) into out (kGraphCX x kGraphCY,
// rows top to bottom) with the marker at `point` when it is visible.
// Values outside the data leave their columns empty; only the value
// indexes inside the data are visited, so a huge claimed count costs no
// time. A maxanalyzeval not above 0 gives an all-black graph.
void MakeAnalysisGraph(const tagAnalyzeHeader& h, const int64_t* values, double start, double period, double point,
                       uint32_t* out);

// "%02d:%02d:%02d" of trunc(seconds).
std::string AnalysisTimeStr(double seconds);
// The part after the last '/'.
std::string AnalysisFileName(const char* path);
// "分析情報 [音声] - NAME" for type 0, "分析情報 [映像] - NAME" for others.
std::string AnalysisTitle(int32_t type, const char* path);

// The scroll strip's knob: width and position in bitmap columns.
struct tagScrollKnob {
    int32_t start = 0;
    int32_t width = 0;
};
tagScrollKnob AnalysisScrollKnob(double imgStart, double imgPeriod, double scrollStart, double scrollPeriod);
// Draws the strip (kGraphCX x kScrollBarCY) for the knob; mode 0 draws nothing.
void DrawAnalysisScrollBar(uint32_t* out, int32_t mode, const tagScrollKnob& knob, bool inDrag);
// Part of the view under (x, y), y from the top: -1 outside (or in the
// strip of mode 0), 0 the graph, 1 strip before the knob, 2 the knob,
// 3 after it.
int32_t AnalysisGraphPart(double x, double y, double viewCX, double viewCY, int32_t mode, const tagScrollKnob& knob);
// Time of column x of a view viewCX wide showing [imgStart, + imgPeriod).
double AnalysisPointSec(double x, double viewCX, double imgStart, double imgPeriod);

// What the window shows, published by the command thread.
struct tagAnalysisDraw {
    double pointSec = 0.0;
    double startSec = 0.0;
    double periodSec = 0.0;
    int32_t mode = 0;
    std::vector<uint32_t> graph;  // kGraphCX x kGraphCY
};

// The viewer's state: the file, the visible period, the marked point and
// the bitmap. The commands are those the view sends to the window's
// command thread.
class AnalysisViewModel {
public:
    enum Command : int32_t { kSetMode = 1, kSetPoint = 2, kSetStart = 3 };

    // Starts on the whole file (mode 0), start and point at startsec.
    AnalysisViewModel(const tagAnalyzeHeader& h, std::vector<int64_t> values);
    const tagAnalyzeHeader& header() const { return m_Header; }

    // The zoom mode's period, the start clamped, the graph made anew.
    void setDrawMode(int32_t mode);
    // One command record; the start clamped, the graph made anew.
    void command(int32_t cmd, int32_t arg, double sec);
    // The editor's position t: inside the visible period only the point
    // moves, else the view is centred on it.
    void sync(double t);
    double pointSec() const;

    // A copy of the current state.
    tagAnalysisDraw snapshot() const;

private:
    void setDrawModeLocked(int32_t mode);
    void rebuild();  // with m_Lock held

    tagAnalyzeHeader m_Header;
    std::vector<int64_t> m_Data;
    mutable std::mutex m_Lock;  // guards m_Draw
    tagAnalysisDraw m_Draw;
};

}  // namespace zemcut
