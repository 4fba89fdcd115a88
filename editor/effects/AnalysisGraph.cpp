// The analysis viewer's file reader and drawing, free of any window.

#include "AnalysisGraph.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "EditList.h"

namespace zemcut {

const char kAnalysisOpenFailed[] = "分析情報ファイルのオーブに失敗しました";

namespace {

// trunc(v) within the 64-bit range (NaN counts as 0): the sums below are
// bounded by the header checks, this only keeps a cast defined.
int64_t TruncI64(double v)
{
    // NaN is the one value that is not equal to itself.
    if (!(v == v)) return 0;
    // Slightly below 2^63 (about 9.223e18), so both limits convert without overflow.
    constexpr double kLimit = 9.2e18;
    return static_cast<int64_t>(std::clamp(v, -kLimit, kLimit));
}

int32_t TruncI32(double v)
{
    // Goes through 64 bits and then saturates: 1e12 becomes 2147483647 rather than an undefined
    // cast.
    return static_cast<int32_t>(std::clamp<int64_t>(TruncI64(v), std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

bool AnalysisHeaderUsable(const tagAnalyzeHeader& h, uint64_t fileSize)
{
    // Must come first: the subtraction in the next check is unsigned and would wrap for a shorter
    // file.
    if (fileSize < sizeof(tagAnalyzeHeader)) return false;
    // Dividing the remaining size avoids multiplying the count. With 80 bytes after the header, at
    // most 10 values are accepted, which also bounds the later allocation.
    if ((fileSize - sizeof(tagAnalyzeHeader)) / 8 < h.datanum) return false;
    if (!std::isfinite(h.frate) || !std::isfinite(h.startsec) || !std::isfinite(h.periodsec)) return false;
    // Both are used as divisors or spans later, so zero and negative values are refused.
    if (!(h.frate > 0.0) || !(h.periodsec > 0.0)) return false;
    if (h.frate > kAnalysisMaxRate) return false;
    if (std::fabs(h.startsec) > kAnalysisMaxSeconds || h.periodsec > kAnalysisMaxSeconds) return false;
    return true;
}

bool ParseAnalysisData(const uint8_t* data, size_t size, tagAnalyzeHeader* h, std::vector<int64_t>* values)
{
    if (!data || size < sizeof(tagAnalyzeHeader)) return false;
    tagAnalyzeHeader head;
    // Copied out because data may not be aligned for the header type.
    std::memcpy(&head, data, sizeof head);
    if (!AnalysisHeaderUsable(head, size)) return false;
    values->resize(head.datanum);
    if (head.datanum > 0)
        std::memcpy(values->data(), data + sizeof head, static_cast<size_t>(head.datanum) * sizeof(int64_t));
    *h = head;
    return true;
}

bool LoadAnalysisFile(const char* path, tagAnalyzeHeader* h, std::vector<int64_t>* values)
{
    std::unique_ptr<FILE, FileCloser> f(IsRegularFile(path) ? std::fopen(path, "rb") : nullptr);
    if (!f) return false;
    struct stat st {};
    // Type and size are taken from the open handle, so they describe the very file that is read
    // below.
    if (fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return false;
    tagAnalyzeHeader head;
    if (std::fread(&head, sizeof head, 1, f.get()) != 1) return false;
    if (!AnalysisHeaderUsable(head, static_cast<uint64_t>(st.st_size))) return false;
    // Filled locally first, so a short read leaves the caller's header and values untouched.
    std::vector<int64_t> v(head.datanum);
    if (std::fread(v.data(), sizeof(int64_t), v.size(), f.get()) != v.size()) return false;
    *h = head;
    *values = std::move(v);
    return true;
}

// Modes 1 to 4 halve the period each time: 60 seconds become 30, 15, 7.5 and 3.75. Mode 5 shows
// kGraphCX values, about one per column, and can be longer than the data.
double AnalysisZoomPeriod(const tagAnalyzeHeader& h, int32_t mode)
{
    switch (mode) {
    case 1: return h.periodsec * 0.5;
    case 2: return h.periodsec * 0.25;
    case 3: return h.periodsec * 0.125;
    case 4: return h.periodsec * 0.0625;
    case 5: return kGraphCX / h.frate;
    default: return h.periodsec;
    }
}

double ClampAnalysisStart(const tagAnalyzeHeader& h, double start, double period)
{
    // The end is clamped before the start so that the start wins. For data from 0 to 10, start 8
    // with period 4 becomes 6; with period 20 it becomes -10 and then 0.
    if (start + period >= h.startsec + h.periodsec) start = h.startsec + h.periodsec - period;
    if (start < h.startsec) start = h.startsec;
    return start;
}

void MakeAnalysisGraph(const tagAnalyzeHeader& h, const int64_t* values, double start, double period, double point,
                       uint32_t* out)
{
    const int64_t i0 = TruncI64((start - h.startsec) * h.frate);
    // Counted from the truncated i0 so that the number of values stays steady while scrolling:
    // rate 30, period 2 and i0 15 give i1 75 and n 60.
    const int64_t i1 = TruncI64(h.frate * period + static_cast<double>(i0));
    const int64_t n = i1 - i0;

    // Starting from 0 means that columns without data and negative values draw no bar.
    int64_t column[kGraphCX] = {};
    if (n > 0 && values) {
        // Only the j whose value lies in the data change a column.
        const int64_t jFirst = std::max<int64_t>(0, -i0);
        const int64_t jEnd = std::min<int64_t>(n, static_cast<int64_t>(h.datanum) - i0);
        for (int64_t j = jFirst; j < jEnd; ++j) {
            // Dividing by n + 1 keeps the last column index below kGraphCX. When several values
            // share a column, the largest one wins.
            const auto c = static_cast<size_t>(static_cast<__int128>(j) * kGraphCX / (n + 1));
            column[c] = std::max(column[c], values[i0 + j]);
        }
    }

    for (int32_t c = 0; c < kGraphCX; ++c) {
        int32_t height = 0;
        if (h.maxanalyzeval > 0) {
            // Formed in 128 bits: a value near 2^63 times 128 stays exact.
            const __int128 v = static_cast<__int128>(column[c]) * kGraphCY / h.maxanalyzeval;
            // A value above the header's maximum fills the column instead of running off the top;
            // a quarter of the maximum gives a quarter of kGraphCY.
            height = static_cast<int32_t>(std::clamp<__int128>(v, 0, kGraphCY));
        }
        for (int32_t y = 0; y < kGraphCY; ++y)
            out[static_cast<size_t>(y) * kGraphCX + c] = y >= kGraphCY - height ? kGraphBar : kGraphBack;
    }

    if (period > 0.0 && start <= point && point <= start + period) {
        // A point at the very end of the period falls in the last column.
        const int32_t x = std::clamp<int32_t>(TruncI32((point - start) * kGraphCX / period), 0, kGraphCX - 1);
        for (int32_t y = 0; y < kGraphCY; ++y) {
            uint32_t& px = out[static_cast<size_t>(y) * kGraphCX + x];
            // Tells bar from background by the top bit of the colour channels. This needs
            // kGraphBack to have all three bits clear and kGraphBar at least one set.
            px = (px & 0x00808080u) == 0 ? kGraphMarkOnBack : kGraphMarkOnBar;
        }
    }
}

// 3725 seconds gives 01:02:05. Hours are not wrapped at 24 and take more digits from 100 on.
std::string AnalysisTimeStr(double seconds)
{
    const int64_t s = TruncI64(seconds);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    return buf;
}

std::string AnalysisFileName(const char* path)
{
    if (!path) return {};
    const char* slash = std::strrchr(path, '/');
    // A path without a slash is returned whole, and one ending in a slash gives an empty name.
    return slash ? slash + 1 : path;
}

std::string AnalysisTitle(int32_t type, const char* path)
{
    return std::string(type == 0 ? "分析情報 [音声] - " : "分析情報 [映像] - ") + AnalysisFileName(path);
}

tagScrollKnob AnalysisScrollKnob(double imgStart, double imgPeriod, double scrollStart, double scrollPeriod)
{
    tagScrollKnob k;
    if (!(scrollPeriod > 0.0)) return k;
    // At least 16 columns wide, however short the visible period. The start ignores this minimum,
    // so the knob can reach past the right edge; drawing clips it.
    k.width = std::max(16, TruncI32(imgPeriod / scrollPeriod * kGraphCX));
    k.start = TruncI32((imgStart - scrollStart) / scrollPeriod * kGraphCX);
    return k;
}

void DrawAnalysisScrollBar(uint32_t* out, int32_t mode, const tagScrollKnob& knob, bool inDrag)
{
    // Mode 0 shows the whole period, so there is nothing to scroll and the buffer is left as it
    // is.
    if (mode == 0) return;
    std::fill(out, out + static_cast<size_t>(kGraphCX) * kScrollBarCY, kScrollBack);
    const int32_t x0 = std::clamp(knob.start, 0, kGraphCX);
    // Added in 64 bits, since start and width can each be near the 32-bit limit.
    const int32_t x1 = static_cast<int32_t>(std::clamp<int64_t>(int64_t{knob.start} + knob.width, 0, kGraphCX));
    // The fixed rows 2 to 13 need kScrollBarCY to be at least 14.
    for (int32_t y = 2; y < 14; ++y)
        std::fill(out + static_cast<size_t>(y) * kGraphCX + x0, out + static_cast<size_t>(y) * kGraphCX + x1,
                  inDrag ? kScrollKnobDrag : kScrollKnob);
}

// Returns -1 for no part, 0 for the graph, 1 left of the knob, 2 on it and 3 right of it.
int32_t AnalysisGraphPart(double x, double y, double viewCX, double viewCY, int32_t mode, const tagScrollKnob& knob)
{
    if (!(viewCX > 0.0) || x < 0.0 || y < 0.0 || x >= viewCX || y >= viewCY) return -1;
    if (y < viewCY - kScrollBarCY) return 0;
    if (mode == 0) return -1;
    // The knob is measured in graph columns, so the view position is scaled first: in a view twice
    // as wide as the graph, x 100 is column 50.
    const int32_t p = TruncI32(x / viewCX * kGraphCX);
    if (p < knob.start) return 1;
    if (p < int64_t{knob.start} + knob.width) return 2;
    return 3;
}

double AnalysisPointSec(double x, double viewCX, double imgStart, double imgPeriod)
{
    if (!(viewCX > 0.0)) return imgStart;
    // Truncating to a column first snaps the result to the time at which that column begins.
    return TruncI32(x / viewCX * kGraphCX) * imgPeriod / kGraphCX + imgStart;
}

AnalysisViewModel::AnalysisViewModel(const tagAnalyzeHeader& h, std::vector<int64_t> values)
    : m_Header(h), m_Data(std::move(values))
{
    // Never trust the count beyond what was read.
    m_Header.datanum = static_cast<uint32_t>(std::min<size_t>(m_Data.size(), m_Header.datanum));
    // The buffer must have its full size before the first rebuild, which writes through its raw
    // pointer.
    m_Draw.graph.assign(static_cast<size_t>(kGraphCX) * kGraphCY, kGraphBack);
    m_Draw.startSec = m_Draw.pointSec = m_Header.startsec;
    std::lock_guard hold(m_Lock);
    setDrawModeLocked(0);
}

void AnalysisViewModel::setDrawMode(int32_t mode)
{
    std::lock_guard hold(m_Lock);
    setDrawModeLocked(mode);
}

// The caller must hold m_Lock. The start time is kept across a mode change, and rebuild clamps it
// to the new period.
void AnalysisViewModel::setDrawModeLocked(int32_t mode)
{
    m_Draw.mode = mode;
    m_Draw.periodSec = AnalysisZoomPeriod(m_Header, mode);
    rebuild();
}

void AnalysisViewModel::command(int32_t cmd, int32_t arg, double sec)
{
    std::lock_guard hold(m_Lock);
    switch (cmd) {
    // Returns at once because the mode change has already rebuilt the graph.
    case kSetMode: setDrawModeLocked(arg); return;
    case kSetPoint: m_Draw.pointSec = sec; break;
    case kSetStart: m_Draw.startSec = sec; break;
    default: break;
    }
    rebuild();
}

void AnalysisViewModel::sync(double t)
{
    std::lock_guard hold(m_Lock);
    const double start = m_Draw.startSec;
    const double period = m_Draw.periodSec;
    m_Draw.pointSec = t;
    // A time on or outside either edge recentres the view: with start 10 and period 4, t = 14
    // moves the start to 12.
    if (!(start < t && t < start + period)) m_Draw.startSec = t - period / 2;
    rebuild();
}

double AnalysisViewModel::pointSec() const
{
    std::lock_guard hold(m_Lock);
    return m_Draw.pointSec;
}

tagAnalysisDraw AnalysisViewModel::snapshot() const
{
    std::lock_guard hold(m_Lock);
    // Returns a copy made under the lock, so the caller can draw from it while other calls change
    // the model.
    return m_Draw;
}

// The caller must hold m_Lock. The start is settled before drawing, so the stored start and the
// graph agree.
void AnalysisViewModel::rebuild()
{
    // A start that is not a number would stay so for good: back to the first value.
    if (!std::isfinite(m_Draw.startSec)) m_Draw.startSec = m_Header.startsec;
    m_Draw.startSec = ClampAnalysisStart(m_Header, m_Draw.startSec, m_Draw.periodSec);
    MakeAnalysisGraph(m_Header, m_Data.data(), m_Draw.startSec, m_Draw.periodSec, m_Draw.pointSec, m_Draw.graph.data());
}

}  // namespace zemcut
