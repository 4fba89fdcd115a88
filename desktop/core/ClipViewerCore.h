#pragma once
// The clip viewer's sizing rules, apart from its window: the scale of each
// display mode, the shown size (bounded so that no ratio can ask for a
// picture of gigabytes) and which scroll bars the shown picture needs.
// Damaged stored values never make an empty or a huge picture: a mode
// outside 0..4 is taken as 0 (fit the window) and a ratio of 0 or less (or
// not a number) as 1.0.

#include <cstdint>
#include <vector>

namespace screnvo {

enum ClipDispMode : int32_t {
    kClipFitWindow = 0,
    kClipFitWidth = 1,
    kClipFitHeight = 2,
    kClipRealSize = 3,
    kClipRatio = 4,
};

// The shown size is kept within these, its proportions kept.
constexpr int32_t kClipShownSideMax = 16384;
constexpr int64_t kClipShownPixelsMax = 67108864;  // 256 MB of 32-bit pixels

int32_t ClipValidMode(int32_t mode);
float ClipValidRatio(float ratio);

// The scale for a W x H view and a w x h picture (w, h above 0).
float ClipScale(int32_t mode, float ratio, int32_t viewW, int32_t viewH, int32_t w, int32_t h);

struct ClipShown {
    int32_t w = 0;
    int32_t h = 0;
    bool horizontalBar = false;
    bool verticalBar = false;
};

// The shown size trunc(w x s) x trunc(h x s) in single precision, scaled
// down within the bounds above, and the scroll bars: one where the shown
// picture is larger than the view in that direction. A side that truncates
// to 0 gives an empty size (nothing to show).
ClipShown ClipShownSize(int32_t mode, float ratio, int32_t viewW, int32_t viewH, int32_t w, int32_t h);

// The picture (w x h colour words, rows exactly w apart) as the view shows
// it: the shown size of ClipShownSize and the picture stretched to it with
// CBmpUtil::Raw_Stretch into `pixels` (shown.w x shown.h words). Touches
// no shared state, so any thread may call it. false (with `pixels` empty)
// when there is no memory for the stretched picture; an empty shown size
// gives true with `pixels` empty (nothing to show).
bool ClipScalePicture(const uint32_t* picture, int32_t w, int32_t h, int32_t mode, float ratio, int32_t viewW,
                      int32_t viewH, ClipShown& shown, std::vector<uint32_t>& pixels);

}  // namespace screnvo
