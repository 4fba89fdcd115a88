#pragma once
// What the converter's drivers share: the input lists, the output-file
// rule, progress lines, re-timing of decoded pictures to the output frame
// rate, the bound on a reader that stops answering, and the picture
// helpers (scaling with black bars, JPEG/PNG stills).
//
// Every function here serves the one driver thread.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

#include "ConvParam.h"
#include "MovFrontEnd.h"

namespace zemconv {

// A reader handle that stops and closes itself.
struct ConvReaderClose {
    void operator()(tagMOVReadObj* h) const
    {
        MOV_StopDecode(h);
        MOV_ReadClose(h);
    }
};
using ConvReader = std::unique_ptr<tagMOVReadObj, ConvReaderClose>;

// A cleared picture buffer. calloc hands large blocks over as fresh zero
// pages, so a page costs its first touch only when a picture reaches it,
// on the loop beside the decoder, not all at the open: a 4:2:0 picture
// leaves most of an RGB32-sized buffer untouched (and reading zeros).
class ZeroBuf {
public:
    // false without memory (the buffer is then empty).
    bool Make(size_t bytes)
    {
        m_p.reset(bytes ? static_cast<uint8_t*>(std::calloc(bytes, 1)) : nullptr);
        return bytes == 0 || m_p;
    }
    void Clear() { m_p.reset(); }
    uint8_t* data() const { return m_p.get(); }
    bool empty() const { return !m_p; }
    friend void swap(ZeroBuf& a, ZeroBuf& b) noexcept { std::swap(a.m_p, b.m_p); }

private:
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> m_p;
};

// Opens an input for its sound only, from `at` seconds, decoding PCM of the
// given format in blocks of `block` bytes. Prints "Open Fail (path)" and
// returns an empty reader when the file cannot be opened, "Decode Start
// Error (path)" when its decoding cannot start. An input without sound
// reports its end at once.
// An unused reader of the same path already open may be handed in.
ConvReader OpenSoundReader(const char* path, double at, int32_t rate, int32_t channels, int32_t bits, int32_t block,
                           ConvReader opened = {});

// Runs a driver body; a picture too large for memory (sizes come from the
// files' headers) is a failure with a message, not an abort.
template <class Body>
int32_t ConvGuard(Body body)
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        OutputErrStr("Out Of Memory\n");
        return -1;
    }
}

// ---- input lists ----
// Which inputs feed the pictures and which the sound (-map), each with its
// duration; total is the sum of the picture durations. The arrays hold
// kConvMaxInputs entries. 1, or 0 after printing a message naming the file.
int32_t MakeFileMap(tagConvParam* param, int32_t* pictureCount, char (*picturePaths)[kConvPathLen], double* pictureSecs,
                    int32_t* soundCount, char (*soundPaths)[kConvPathLen], double* soundSecs, double* total);

// The lists of MakeFileMap in one record (large: keep it off the stack).
struct tagConvFileList {
    int32_t num = 0;
    char path[kConvMaxInputs][kConvPathLen];
    double sec[kConvMaxInputs];
};

// Durations of every input in command-line order (the sound, GIF and
// still outputs take all inputs); with needPicture each must have a
// picture. Their sum in *total. false after printing a message. With
// first, the first input's reader is handed back open: opening a movie
// probes its streams (for H.264 by decoding pictures), so a driver that
// starts there need not open it again.
bool ConvInputSecs(const tagConvParam* param, bool needPicture, double* secs, double* total,
                   ConvReader* first = nullptr);

// Seconds the percentage is based on: -t when given (at most total), else
// total minus -ss, else total.
double ConvPlannedSec(const tagConvParam* param, double total);

// The -ss walk: the first list entry that holds start (which becomes the
// time inside that entry). -1 after printing "Illegal Start Time" when the
// start lies at or past the end of the last entry (printed only when
// report is set).
int32_t ConvStartEntry(const tagConvParam* param, const double* secs, int32_t count, double* start, bool report = true);

// ---- output file ----
// The overwrite rule: an output that is one of the inputs (the same file
// once links are resolved) is never touched ("Output File Is An Input
// File"); without -y an existing output stops the work ("Output File
// Already Exist"); with -y only a file (or a link) is replaced, never a
// folder or another kind of entry. 1 when the path is free to write (the
// old file removed), 0 after printing a message.
int32_t ConvPrepareOutput(const tagConvParam* param);

// A picture size the drivers take: 1 to 16384 on each side (headers of
// ZEM files can claim anything).
bool ConvPictureSizeOk(uint32_t width, uint32_t height);

// Output size of -s: 1 with the size (the input's when not given), 0 after
// printing "Illegal -s value" for a size of 0 or one past 16384 per side.
int32_t ConvOutputSize(const tagConvParam* param, int32_t inWidth, int32_t inHeight, int32_t* width, int32_t* height);

// ---- progress lines (verbose mode) ----
class CConvProgress {
public:
    // Takes the start time and prints "Function Start".
    void Start();
    // Prints the line when trunc(seconds x 100 / planned) changed.
    void Update(double seconds, double planned);
    // The line with 100 and "Function End".
    void Finish();

private:
    uint64_t m_startMs = 0;
    int32_t m_lastPercent = -1;
    void Print(int32_t percent);
};

// ---- readers that stop answering ----
// A reader that hands over nothing and reports no end for this long is a
// failure, not the end of its input. The bound is far above any decode of
// one frame or one sound block, also on a busy machine.
constexpr uint32_t kConvStallMs = 30000;
// Tests shorten the bound; 0 restores it.
void SetConvStallMsForTest(uint32_t ms);

class CConvStallWatch {
public:
    CConvStallWatch();
    // Something was taken, or a reader changed: the wait starts again.
    void Progress();
    // Pauses after an empty pass; true when the bound is over. The first
    // pause after progress is short, as a reader's next picture or sound is
    // usually a fraction of a millisecond away; each further one doubles,
    // up to 1 ms, so that a long wait costs no more wake-ups than before.
    bool IdlePass();

private:
    uint64_t m_lastMs = 0;
    uint32_t m_pauseUs = kFirstPauseUs;
    static constexpr uint32_t kFirstPauseUs = 50;
    static constexpr uint32_t kLongestPauseUs = 1000;
};

// ---- picture timing ----
// Output time of each picture a reader delivers, counted exactly: the
// frame's place in its file (ZEM and GIF readers: its position from the
// seek point at the file's constant rate; platform reader: the picture's
// own time stamp), offset by where the file starts in the output.
class CConvPictureClock {
public:
    // kind: the MOV_ reader kind; fps: the file's rate; fileStart: the
    // seek point inside the file; offset: output seconds before the file;
    // fileSec: the file's duration (0 or less: not known).
    void Begin(int32_t kind, double fps, double fileStart, double offset, double fileSec);
    // Output seconds at which the picture just taken starts; reported is
    // the reader's picture time right after the take.
    double Took(double reported);
    // Output seconds where the last taken picture ends (the offset when
    // none was taken): one frame time after its start, but not past the
    // file's end.
    double End() const;

private:
    int32_t m_kind = 0;
    double m_fps = 0;
    double m_fileStart = 0;
    double m_offset = 0;
    int64_t m_first = 0;  // frame index of the first picture (ZEM)
    int64_t m_taken = 0;
    double m_lastRel = -1;
    double m_lastEnd = 0;   // where the last picture ends, from the file start
    double m_fileEnd = -1;  // the file's end from the file start; < 0 not known
};

// Output frame k shows the input picture on screen at k / rate (the rule
// of FrameTime.h): the held picture is written for every output frame
// before the next picture's start, so a picture is written as many times
// as the rate needs (never when the output has passed it) and never moves
// in time. Frame 0 at time 0 comes before any later start, however low the
// rate.
class CConvRetimer {
public:
    // limitSec < 0: no -t.
    CConvRetimer(double outFps, double limitSec);
    // Output frames still to be written before outSec (the limit applied).
    int64_t DueBefore(double outSec) const;
    void Wrote() { ++m_written; }
    int64_t Written() const { return m_written; }
    double OutSec() const { return static_cast<double>(m_written) / m_fps; }
    // True once -t is filled.
    bool LimitReached() const { return m_limitFrames >= 0 && m_written >= m_limitFrames; }

private:
    double m_fps;
    int64_t m_limitFrames = -1;
    int64_t m_written = 0;
    int64_t FramesBefore(double sec) const;
};

// ---- pictures ----
// Scales RGB32 src into dst keeping the aspect (aspect >= 0 given, else the
// source's), with centred black bars (zero bytes) where it does not fill.
void StretchImage(const void* src, int32_t srcWidth, int32_t srcHeight, void* dst, int32_t dstWidth, int32_t dstHeight,
                  double aspect);
// Scales without keeping the aspect.
void BMP_Stretch(const void* src, int32_t srcWidth, int32_t srcHeight, void* dst, int32_t dstWidth, int32_t dstHeight);
// Writes an opaque JPEG (isJPEG) or PNG still of RGB32 pixels (mode 0) or
// a YV12S frame (mode 1). 1, or 0 when the file could not be written.
int32_t SaveImage(int32_t mode, int32_t isJPEG, const void* pixels, int32_t width, int32_t height, const char* path);

}  // namespace zemconv
