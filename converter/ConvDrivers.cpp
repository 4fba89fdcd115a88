/*
 * Holds the helpers the conversion drivers share, from measuring the inputs and clearing the
 * output path to timing pictures and reporting progress. For the pictures, a clock turns what a
 * reader delivers into an output time, and the retimer turns that time into a number of output
 * frames still due. Begin must run before the first Took of a file, and Wrote after each frame
 * written, because DueBefore subtracts the frames counted so far. The stall bound comes from the
 * shared ConvState(), so a change there reaches watches that already exist.
 */
#include "ConvDrivers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "ConvConvertShared.h"
#include "ConvState.h"
#include "FileTree.h"
#include "FrameTime.h"
#include "MovFrontEnd.h"
#include "winport.h"

namespace zemconv {

namespace {

constexpr int32_t kMaxSide = 16384;

}  // namespace

bool ConvInputSecs(const tagConvParam* p, bool needPicture, double* secs, double* total, ConvReader* first)
{
    *total = 0;
    // The smaller of the two counts keeps the loop inside inpath and inside the caller's secs
    // array.
    for (int32_t i = 0; i < std::min(p->innum, kConvMaxInputs); ++i) {
        ConvReader h(MOV_ReadOpen(p->inpath[i]));
        if (!h) {
            OutputErrStr("Open Fail (%s)\n", p->inpath[i]);
            return false;
        }
        uint32_t c = 0, w = 0, hh = 0;
        double f = 0;
        if (needPicture && (MOV_GetVideoParam(h.get(), &c, &w, &hh, &f) != 0 || !ConvPictureSizeOk(w, hh))) {
            OutputErrStr("No Video Track(%s)\n", p->inpath[i]);
            return false;
        }
        const double s = MOV_GetAllSec(h.get());
        // A negative, infinite or NaN duration counts as 0. That keeps the total finite, and
        // ConvStartEntry then walks past the entry, since 0 is never greater than a start point.
        secs[i] = s >= 0 && std::isfinite(s) ? s : 0.0;
        *total += secs[i];
        // The reader is moved out last, after its duration has been read. When a later input
        // fails, *first still holds this open reader.
        if (i == 0 && first) *first = std::move(h);
    }
    return true;
}

// -t takes precedence over -ss. With a total of 60 and -ss 20 the plan is 40 seconds. A start past
// the total gives a negative plan, which CConvProgress::Update shows as 0 percent.
double ConvPlannedSec(const tagConvParam* p, double total)
{
    if (p->durationsec >= 0) return std::min(p->durationsec, total);
    if (p->startsec >= 0) return total - p->startsec;
    return total;
}

int32_t ConvStartEntry(const tagConvParam* p, const double* secs, int32_t count, double* start, bool report)
{
    // A negative startsec means no -ss and starts at 0. With durations 10 and 20 and -ss 12, the
    // first entry is passed, leaving 2, and the result is entry 1 with *start = 2.
    double s = std::max(p->startsec, 0.0);
    for (int32_t i = 0; i < count; ++i) {
        // The comparison is strict, so a start of exactly 10 in a 10-second entry moves on to the
        // next entry at time 0.
        if (secs[i] > s) {
            *start = s;
            return i;
        }
        s -= secs[i];
    }
    // On this path *start keeps the caller's value.
    if (report) OutputErrStr("Illegal Start Time %.2lf Sec\n", p->startsec);
    return -1;
}

namespace {

// The output names one of the inputs (the same file whatever its names
// look like): writing it would destroy the input while it is read.
bool OutputIsAnInput(const tagConvParam* p)
{
    const char* inputs[kConvMaxInputs];
    const int32_t n = std::clamp(p->innum, 0, kConvMaxInputs);
    for (int32_t i = 0; i < n; ++i) inputs[i] = p->inpath[i];
    return PathIsOneOf(p->outpath, inputs, n);
}

}  // namespace

int32_t ConvPrepareOutput(const tagConvParam* p)
{
    // This test comes before the -y rule, so that -y can't lead to the removal of an input.
    if (OutputIsAnInput(p)) {
        OutputErrStr("Output File Is An Input File(%s)\n", p->outpath);
        return 0;
    }
    struct stat st;
    // lstat looks at the link itself, so a link whose target is missing still counts as an
    // existing output.
    if (::lstat(p->outpath, &st) != 0) return 1;
    if (!p->overwrite) {
        OutputErrStr("Output File Already Exist(%s)\n", p->outpath);
        return 0;
    }
    if (S_ISDIR(st.st_mode)) {
        OutputErrStr("Output Path Is A Folder(%s)\n", p->outpath);
        return 0;
    }
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        OutputErrStr("Output Path Is Not A File(%s)\n", p->outpath);
        return 0;
    }
    DeleteFile(p->outpath);
    return 1;
}

// Taken unsigned, so a header value above INT32_MAX fails the upper bound instead of turning
// negative.
bool ConvPictureSizeOk(uint32_t width, uint32_t height)
{
    return width >= 1 && height >= 1 && width <= static_cast<uint32_t>(kMaxSide) &&
           height <= static_cast<uint32_t>(kMaxSide);
}

int32_t ConvOutputSize(const tagConvParam* p, int32_t inWidth, int32_t inHeight, int32_t* width, int32_t* height)
{
    // A negative part means "not given"; a 0 is given but makes no picture.
    if (p->width < 0 || p->height < 0) {
        *width = inWidth;
        *height = inHeight;
        return 1;
    }
    // The limit itself is allowed: 16384 passes and 16385 is refused.
    if (p->width == 0 || p->height == 0 || p->width > kMaxSide || p->height > kMaxSide) {
        OutputErrStr("Illegal -s value\n");
        return 0;
    }
    *width = p->width;
    *height = p->height;
    return 1;
}

// ---- progress ----

void CConvProgress::Start()
{
    m_startMs = GetTickCount64();
    // -1 matches no percentage, so the first Update prints a line even at 0 percent.
    m_lastPercent = -1;
    OutputStr("Function Start\n");
}

void CConvProgress::Print(int32_t percent)
{
    char line[64];
    SetProgressStr(static_cast<int64_t>((GetTickCount64() - m_startMs) / 1000), percent, line);
    OutputStr("%s", line);
    m_lastPercent = percent;
}

void CConvProgress::Update(double seconds, double planned)
{
    // 7.5 seconds of a planned 60 give 12.5, cut to 12. No new line appears until the value
    // reaches 13.
    double pc = planned > 0 ? std::trunc(seconds * 100.0 / planned) : 0.0;
    // Written as a negated comparison so that NaN becomes 0 along with negative values. The cap at
    // 100 below comes before the cast, which keeps the conversion in range.
    if (!(pc >= 0)) pc = 0;
    const int32_t percent = static_cast<int32_t>(std::min(pc, 100.0));
    if (percent != m_lastPercent) Print(percent);
}

void CConvProgress::Finish()
{
    Print(100);
    OutputStr("Function End\n");
}

// ---- stall bound ----

void SetConvStallMsForTest(uint32_t ms) { ConvState().stallMs = ms; }

CConvStallWatch::CConvStallWatch() : m_lastMs(GetTickCount64()) {}

void CConvStallWatch::Progress()
{
    m_lastMs = GetTickCount64();
    m_pauseUs = kFirstPauseUs;
}

// Successive empty passes sleep 50, 100, 200, 400, 800 and then 1000 microseconds. The time is
// measured from the last Progress, or from construction when there was none.
bool CConvStallWatch::IdlePass()
{
    usleep(m_pauseUs);
    m_pauseUs = std::min(m_pauseUs * 2, kLongestPauseUs);
    const uint32_t bound = ConvState().stallMs;
    return GetTickCount64() - m_lastMs >= (bound ? bound : kConvStallMs);
}

// ---- picture timing ----

void CConvPictureClock::Begin(int32_t kind, double fps, double fileStart, double offset, double fileSec)
{
    m_kind = kind;
    m_fps = fps;
    m_fileStart = fileStart;
    m_offset = offset;
    // Kept relative to the seek point, like m_lastRel and m_lastEnd: a 10-second file entered at 4
    // ends at 6.
    m_fileEnd = fileSec > 0 && std::isfinite(fileSec) ? fileSec - fileStart : -1;
    m_taken = 0;
    // Below any relative start Took can compute, so the first picture's own time is used.
    m_lastRel = -1;
    m_lastEnd = 0;
    // The ZEM reader starts at the frame its seek finds, by the same rule
    // and the same rate.
    m_first = fps > 0 ? FrameAtTime(fileStart, fps) : 0;
}

// Counts from the number of pictures taken, so rounding doesn't add up. For a GIF at 10 fps
// entered at 3 seconds, the third picture starts at 3 + 2/10 = 3.2, which is 0.2 after the seek
// point. Other kinds, or a file without a rate, use the reported time.
double CConvPictureClock::Took(double reported)
{
    double start = reported;
    if (m_fps > 0) {
        if (m_kind == kMovKindZem)
            start = static_cast<double>(m_first + m_taken) / m_fps;
        else if (m_kind == kMovKindGif)
            start = m_fileStart + static_cast<double>(m_taken) / m_fps;
    }
    ++m_taken;
    // The picture on screen at the seek point may start before it.
    const double rel = std::max(start - m_fileStart, 0.0);
    // The end is taken from the unclamped start: at 25 fps, a picture that began 0.02 before the
    // seek point ends 0.02 after it, not 0.04.
    m_lastEnd = std::max(rel, start - m_fileStart + (m_fps > 0 ? 1.0 / m_fps : 0.0));
    // A time stamp that goes backwards is held at the latest start so far, so the times returned
    // for one file never decrease.
    m_lastRel = std::max(rel, m_lastRel);
    return m_offset + m_lastRel;
}

double CConvPictureClock::End() const
{
    if (m_taken == 0) return m_offset;
    // The last picture's length is not known from a variable-rate file's
    // rate: it ends with the file at the latest.
    const double end = m_fileEnd >= 0 ? std::min(m_lastEnd, m_fileEnd) : m_lastEnd;
    // The end is never put before the last picture's start, even when the file's stated duration
    // is shorter than that.
    return m_offset + std::max(end, m_lastRel);
}

// A rate of 0 or less becomes 1, since OutSec divides by it.
CConvRetimer::CConvRetimer(double outFps, double limitSec) : m_fps(outFps > 0 ? outFps : 1.0)
{
    if (limitSec >= 0) m_limitFrames = FramesBefore(limitSec);
}

int64_t CConvRetimer::FramesBefore(double sec) const { return FramesBeforeTime(sec, m_fps); }

// With 7 frames before outSec and 5 written, 2 are due; with a limit of 6 frames, 1. When the
// output is already past outSec the result is 0, and the held picture gets no frame.
int64_t CConvRetimer::DueBefore(double outSec) const
{
    int64_t n = FramesBefore(outSec);
    if (m_limitFrames >= 0) n = std::min(n, m_limitFrames);
    return std::max<int64_t>(n - m_written, 0);
}

ConvReader OpenSoundReader(const char* path, double at, int32_t rate, int32_t channels, int32_t bits, int32_t block,
                           ConvReader opened)
{
    // When a reader is handed in, path serves only the messages.
    ConvReader h = opened ? std::move(opened) : ConvReader(MOV_ReadOpen(path));
    if (!h) {
        OutputErrStr("Open Fail (%s)\n", path);
        return h;
    }
    MOV_ReadSeek(h.get(), at);
    if (!MOV_StartDecode(h.get(), rate, channels, bits, block, 255)) {
        OutputErrStr("Decode Start Error (%s)\n", path);
        // The reset stops and closes the reader through ConvReaderClose, so the caller gets an
        // empty handle.
        h.reset();
    }
    return h;
}

}  // namespace zemconv
