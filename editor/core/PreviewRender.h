#pragma once
// The preview's frame buffer and the pictures the preview path draws over a
// frame (the progress text and bar). The controller's preview methods
// (drawRawData, dispCurFrame, the draw thread and the overlays) are in
// PreviewRender.cpp; the view that shows the buffer is a widget.
//
// Locks, always in this order: the controller's m_Mutex (held around each
// frame by the draw thread and dispCurFrame), then the buffer's lock (held
// while the buffer is replaced or written, and by the view while it reads).

#include <cstdint>
#include <memory>
#include <mutex>

namespace zemcut {

// The frame the preview shows: cx x cy pixels 0xAARRGGBB, top row first.
// Written by the preview path on any thread, read by the view on the main
// thread; every field is guarded by lockBuffer / unlockBuffer.
class PreviewBuffer {
public:
    void lockBuffer() { m_BufferMutex.lock(); }
    void unlockBuffer() { m_BufferMutex.unlock(); }
    // With the lock held: gives the buffer the size cx x cy (a new block
    // only when the size changes; none for an empty size). Returns the pixels
    // or NULL.
    uint32_t* resize(int32_t cx, int32_t cy);

    std::unique_ptr<uint32_t[]> m_RawData;
    int32_t m_RawDataCX = 0;
    int32_t m_RawDataCY = 0;
    bool m_UpdateRawData = false;  // holds a frame the view has not taken yet
    int64_t m_Allocations = 0;     // blocks made so far (tests count them)

private:
    // Guards the fields above. Not recursive: drawRawData,
    // drawKeptProgressBase and dispCurFrame hold it only around the buffer
    // and the overlays drawn into it, and the view only while it reads;
    // nothing called under it takes it again (the redraw is asked for after
    // it is let go).
    std::mutex m_BufferMutex;
};

// Renders one line of UTF-8 text as a picture with a soft shadow: white
// glyphs (grey at their edges), the shadow a little right and below,
// transparent elsewhere; rows bottom row first. Renders at three times
// fontHeight and shrinks to a third. Returns the picture (new[]; the
// caller deletes it) with its size, or NULL for an empty size.
uint32_t* makeTextRawData(const char* text, int32_t fontHeight, int32_t* width, int32_t* height);

// The progress text for a cx x cy frame: rendered at font height
// (cy / 15) x k / 10 for k = 10, 9, ... 1, the first picture narrower than
// cx (else the last one made). NULL when none could be made.
uint32_t* makeFittedTextRawData(const char* text, int32_t cx, int32_t cy, int32_t* width, int32_t* height,
                                int32_t* fontHeight);

// A w x h progress bar into out (w x h words, bottom row first): a white
// border, the progress colour for percent x (w - 2) / 100 columns inside,
// black for the rest. Every pixel gets alpha `alpha`, except pure black,
// which becomes 0x80000000. Nothing for an empty size.
void makeGraphRawData(int32_t w, int32_t h, int32_t percent, int32_t alpha, uint32_t color, uint32_t* out);

// What the darkened picture under an export's progress display was made
// from: while none of it changes, the display reuses that picture instead of
// fetching, filtering and darkening the frame again for each redraw.
struct tagProgressBaseKey {
    int32_t item = -1;
    int32_t items = 0;
    const void* reader = nullptr;
    uint32_t readerMoves = 0;  // the readers' opens, closes and seeks so far
    double itemSec = 0.0;      // the reader's position in the item (moves while playing)
    double sec = 0.0;          // the bar's position, the picture chain's time
    int32_t cx = 0;
    int32_t cy = 0;
    bool hasVideo = false;
    int32_t volumeL = 0;
    int32_t volumeR = 0;
    bool telopArea = false;
    int32_t telopRect[4] = {};
    int32_t zoomTest = 0;
    bool operator==(const tagProgressBaseKey&) const = default;
};

// The shadow offset of a text picture of font height h: (dx, dy).
void TextShadowOffset(int32_t h, int32_t* dx, int32_t* dy);

}  // namespace zemcut
