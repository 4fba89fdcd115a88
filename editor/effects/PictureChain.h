#pragma once
// The picture chain every shown or written editor frame passes through: the
// zoom areas active at the frame's second, the five picture adjustments
// (brightness, contrast, saturation, colour temperature, colour, always in
// that order), the composition and the noise filter. Frames are changed in
// place. RGB32 pixels are 0xAARRGGBB words (bytes B, G, R, A in memory).
//
// Threads: any thread may run the chain (the preview's draw thread, export
// encoders, the main thread's clipboard copy). The adjustments touch only
// the caller's frame. The zoom list is read under the controller's mutex
// (recursive; the preview holds it already), and whoever changes or replaces
// the list takes it too, so no frame reads a freed item array.

#include <atomic>
#include <cstdint>

#include "EditList.h"
#include "EditorConfig.h"
#include "winport.h"

namespace zemcut {

// Frame layouts the chain takes (the readers' output modes).
constexpr int32_t kFrameRGB32BottomUp = 0;
constexpr int32_t kFrameYV12S = 1;
constexpr int32_t kFrameRGB32TopDown = 3;

// ---- the five adjustments: every one of the cx x cy pixels is rewritten;
// a frame with cx x cy below 1 is left alone. Values outside -100..100 are
// taken as they are (brightness saturates, the others clamp each byte). ----
void exeFilter_Bright(uint32_t* frame, int32_t cx, int32_t cy, int32_t value);
void exeFilter_Contrast(uint32_t* frame, int32_t cx, int32_t cy, int32_t value);
void exeFilter_Saturation(uint32_t* frame, int32_t cx, int32_t cy, int32_t value);
void exeFilter_Temp(uint32_t* frame, int32_t cx, int32_t cy, int32_t value);
void exeFilter_Color(uint32_t* frame, int32_t cx, int32_t cy, int32_t value);

// The brightness kernel on `count` pixels: the vector form of the CPU level
// in force (GetSimdLevel, capped by ZEM_SIMD) and its scalar twin. `add` is
// the byte amount 0..255 added (up) or subtracted (down), saturating; alpha
// bytes are kept.
void BrightPixels(uint32_t* pixels, int64_t count, uint32_t add, bool up);
void BrightPixelsScalar(uint32_t* pixels, int64_t count, uint32_t add, bool up);

// Blends a cx x cy source picture (rows from the top) onto a CX x CY RGB32
// frame with its top-left at (x, y): source row j lands on frame row y + j
// (TopDown) or CY - 1 - y - j (BottomUp, a frame stored bottom row first).
// Only target pixels inside the frame are written. The weight a is the low
// 8 bits of trunc(source alpha x f) with useAlpha, else trunc(255 x f);
// each colour becomes d x (255 - a) / 255 + s x a / 255 and alpha 255.
void BlendPictureTopDown(uint32_t* frame, int32_t CX, int32_t CY, const uint32_t* src, int32_t x, int32_t y, int32_t cx,
                         int32_t cy, bool useAlpha, double f);
void BlendPictureBottomUp(uint32_t* frame, int32_t CX, int32_t CY, const uint32_t* src, int32_t x, int32_t y,
                          int32_t cx, int32_t cy, bool useAlpha, double f);

// The steps that belong to the zoom, composition and noise-filter items.
// Each registers itself; the chain skips a step nobody registered (saying so
// once on stderr when a list or switch asks for it).
struct tagPictureChainSteps {
    // Replaces the RGB32 frame by item `index`'s zoom at second t.
    void (*zoom)(void* ctx, uint32_t* frame, int32_t cx, int32_t cy, int32_t index, double t) = nullptr;
    // Composes the list's pictures; reverse: the frame is stored bottom row first.
    void (*composition)(void* ctx, uint32_t* frame, int32_t cx, int32_t cy, double t, bool reverse) = nullptr;
    // Noise filter on an RGB32 frame (yv12 false) or a YV12S frame's Y plane.
    void (*noise)(void* ctx, uint8_t* frame, int32_t cx, int32_t cy, bool yv12, int32_t area, int32_t strength,
                  int32_t edge) = nullptr;
    void* ctx = nullptr;
};
void SetPictureChainSteps(const tagPictureChainSteps& steps);
tagPictureChainSteps GetPictureChainSteps();

// What the chain reads of the controller for one frame.
struct tagPictureChainInput {
    const tagEditorConfig* config = nullptr;
    const tagZoomArea* zoom = nullptr;
    const tagTelopPic* telop = nullptr;
    bool telopAreaReq = false;  // the zoom dialog shows item zoomTestNo's rectangle
    int32_t zoomTestNo = -1;
    HANDLE mutex = nullptr;  // the controller's m_Mutex (recursive); may be NULL
};

// The chain on one frame of layout `type` at timeline second t. Types other
// than 0, 1 and 3 are returned unchanged.
void RunPictureChain(const tagPictureChainInput& in, void* frame, int32_t cx, int32_t cy, int32_t type, double t);

}  // namespace zemcut
