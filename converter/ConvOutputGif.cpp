// Animated GIF output: the pictures of every input joined in order, from
// -ss for -t, re-timed to the output rate.
#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "ConvConvertShared.h"
#include "ConvDrivers.h"
#include "GifFrontEnd.h"

namespace zemconv {

namespace {

// Closes the writer on early returns and when an exception unwinds. The normal end releases the
// handle first and calls GIF_WriteClose itself, because its result decides success there.
struct GifWriterClose {
    void operator()(tagGIFWriteObj* h) const { GIF_WriteClose(h); }
};

}  // namespace

namespace {

// Settles everything that can be refused before the writer is opened, then pulls pictures in one
// loop. One picture is always held back: how often it is written depends on when its successor
// starts, or on where its input ends. Returns 0, or -1 after a failure.
int32_t RunOutputGif(tagConvParam* p)
{
    const int32_t inputs = std::min(p->innum, kConvMaxInputs);
    std::vector<double> secs(static_cast<size_t>(std::max(inputs, 0)));
    double total = 0;
    ConvReader first;
    if (!ConvInputSecs(p, true, secs.data(), &total, &first)) return -1;
    const double planned = ConvPlannedSec(p, total);
    uint32_t codec = 0, w0 = 0, h0 = 0;
    double inFps = 0;
    if (!first) {
        OutputErrStr("Open Failed (%s)\n", p->inpath[0]);
        return -1;
    }
    if (MOV_GetVideoParam(first.get(), &codec, &w0, &h0, &inFps) != 0) {
        OutputErrStr("No Video Track(%s)\n", p->inpath[0]);
        return -1;
    }
    // Without a rate of its own the output takes that of the first input, even when the start time
    // skips that input.
    const double fps = p->fps > 0 ? p->fps : inFps;
    if (GifWriteDelay(fps) < 0) {
        OutputErrStr("Illegal -r value\n");
        return -1;
    }
    // Only an exact 0 is refused here; a negative aspect means "not given".
    if (p->aspect == 0) {
        OutputErrStr("Illegal -aspect value\n");
        return -1;
    }
    int32_t outWidth = 0, outHeight = 0;
    if (!ConvOutputSize(p, static_cast<int32_t>(w0), static_cast<int32_t>(h0), &outWidth, &outHeight)) return -1;
    double start = 0;
    // The start time may fall in a later input: no is the index of that input and start the
    // position inside it.
    int32_t no = ConvStartEntry(p, secs.data(), inputs, &start);
    if (no < 0) return -1;
    // The kept reader belongs to input 0 and serves no other, so it is closed when the output
    // begins later.
    if (no != 0) first.reset();
    // Comes after the checks of inputs, rate, aspect, size and start, so a run they refuse never
    // reaches the output path.
    if (!ConvPrepareOutput(p)) return -1;

    std::unique_ptr<tagGIFWriteObj, GifWriterClose> writer(GIF_WriteOpen(p->outpath, outWidth, outHeight, p->loop,
                                                                         fps));
    if (!writer) {
        OutputErrStr("Open Failed (%s)\n", p->outpath);
        return -1;
    }
    GIF_StartEncode(writer.get(), 0);

    CConvRetimer retimer(fps, p->durationsec);
    CConvPictureClock clock;
    CConvProgress progress;
    CConvStallWatch stall;
    ConvReader h;
    ZeroBuf held, next, scaled;
    int32_t width = 0, height = 0;
    // heldMade: the held picture's pixels were asked for (a picture known
    // to be written no time is taken without them).
    bool haveHeld = false, heldMade = false, heldScaled = false, ok = true;

    // Makes input i the current one: at is the position to read it from, offset the output time at
    // which it begins. Replaces h, both picture buffers and the clock's state, and prints its own
    // error before returning false.
    auto open = [&](int32_t i, double at, double offset) {
        // The first input's reader from the duration pass, still unused.
        if (i == 0 && first)
            h = std::move(first);
        else
            h.reset(MOV_ReadOpen(p->inpath[i]));
        if (!h) {
            OutputErrStr("Open Fail (%s)\n", p->inpath[i]);
            return false;
        }
        uint32_t c = 0, w = 0, hh = 0;
        double f = 0;
        if (MOV_GetVideoParam(h.get(), &c, &w, &hh, &f) != 0 || !ConvPictureSizeOk(w, hh)) {
            OutputErrStr("No Video Track(%s)\n", p->inpath[i]);
            return false;
        }
        width = static_cast<int32_t>(w);
        height = static_cast<int32_t>(hh);
        const size_t bytes = static_cast<size_t>(width) * height * 4;
        // Inputs may differ in size, so the buffers are made anew for each; a failed allocation
        // leaves through ConvGuard in OutputGif.
        if (!held.Make(bytes) || !next.Make(bytes)) throw std::bad_alloc();
        // The aspect applies only when the size changes anyway.
        if (width != outWidth || height != outHeight) {
            // A non-empty scaled buffer is what tells writeHeld to stretch, so it must be cleared
            // for an input that already has the output size.
            if (!scaled.Make(static_cast<size_t>(outWidth) * outHeight * 4)) throw std::bad_alloc();
        } else {
            scaled.Clear();
        }
        haveHeld = false;
        clock.Begin(MOV_GetReadKind(h.get()), f, at, offset, secs[static_cast<size_t>(i)]);
        MOV_ReadSeek(h.get(), at);
        MOV_SetPictureOnDemand(h.get(), 1);
        if (!MOV_StartDecode(h.get(), 0, 0, 0, 0, 0)) {
            OutputErrStr("Decode Start Error (%s)\n", p->inpath[i]);
            return false;
        }
        stall.Progress();
        return true;
    };
    // Writes the held picture n times; 0 is normal and costs no scaling. A picture lasting 0.1 s
    // at 20 output pictures a second is due about twice, but stretched once.
    auto writeHeld = [&](int64_t n) {
        // An unwanted picture was never swapped in, so held still has the pixels of an older one;
        // writing them would show the wrong picture.
        if (n > 0 && !heldMade) {
            OutputErrStr("Video Write Error\n");
            return false;
        }
        for (int64_t k = 0; k < n; ++k) {
            void* px = held.data();
            if (!scaled.empty()) {
                if (!heldScaled)
                    StretchImage(held.data(), width, height, scaled.data(), outWidth, outHeight, p->aspect);
                heldScaled = true;
                px = scaled.data();
            }
            if (!GIF_WriteVideo(writer.get(), px)) {
                OutputErrStr("Video Write Error\n");
                return false;
            }
            // Each write must be counted at once, since DueBefore and LimitReached work from what
            // was written so far.
            retimer.Wrote();
        }
        return true;
    };

    ok = open(no, start, 0);
    progress.Start();
    while (ok && !retimer.LimitReached()) {
        uint8_t end = 0;
        MOV_GetDecodeStat(h.get(), &end, nullptr, nullptr, nullptr);
        if (end) {
            // The last picture of an input has no successor to end it, so it stays until the end
            // of the input. That same time is the offset of the next input, which keeps the joined
            // timeline continuous.
            const double fileEnd = clock.End();
            if (haveHeld && !(ok = writeHeld(retimer.DueBefore(fileEnd)))) break;
            h.reset();
            if (no == inputs - 1) break;
            ok = open(++no, 0, fileEnd);
            continue;
        }
        progress.Update(retimer.OutSec(), planned);
        // Most decoded pictures are replaced before they are due: whether
        // the next one is written at all is known from when the one after
        // it starts, so the reader converts only those that are.
        double nextSec = 0, afterSec = 0;
        const int32_t peek = MOV_PeekVideo(h.get(), &nextSec, &afterSec);
        bool wanted = true;
        if (peek > 0) {
            // The look-ahead runs on copies of the clock and the retimer, so trying out the next
            // two start times leaves the real ones as they were.
            CConvPictureClock c = clock;
            const double atNext = c.Took(nextSec);
            const double atAfter = c.Took(afterSec);
            CConvRetimer r = retimer;
            // The writes still owed to the held picture are counted off first; otherwise its share
            // would make the next picture look due.
            if (haveHeld)
                for (int64_t n = r.DueBefore(atNext); n > 0; --n) r.Wrote();
            wanted = r.DueBefore(atAfter) > 0;
        }
        // A peek of 0 goes straight to the stall check. A negative one still tries to take a
        // picture, with pixels, because wanted stayed true. A null buffer takes the picture
        // without its pixels.
        if (peek != 0 && MOV_GetVideo(h.get(), wanted ? next.data() : nullptr)) {
            double t = 0;
            MOV_GetDecodeStat(h.get(), nullptr, nullptr, &t, nullptr);
            const double at = clock.Took(t);
            // The new picture's start ends the held one, so the held one must be written before
            // the swap below replaces it.
            if (haveHeld && !(ok = writeHeld(retimer.DueBefore(at)))) break;
            if (wanted) swap(held, next);
            haveHeld = true;
            heldMade = wanted;
            heldScaled = false;
            stall.Progress();
        } else if (stall.IdlePass()) {
            OutputErrStr("Decode Stalled (%s)\n", p->inpath[no]);
            ok = false;
        }
    }
    h.reset();
    // release() keeps the deleter from closing a second time. The close runs after a failure too,
    // but its error is printed only when none came before.
    if (!GIF_WriteClose(writer.release()) && ok) {
        OutputErrStr("Output File Write Error(%s)\n", p->outpath);
        ok = false;
    }
    if (!ok) return -1;
    progress.Finish();
    return 0;
}

}  // namespace

int32_t OutputGif(tagConvParam* p)
{
    return ConvGuard([&] { return RunOutputGif(p); });
}

}  // namespace zemconv
