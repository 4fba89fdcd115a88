#pragma once
// The seek preview's bitmap, shared by the player and the editor: a small
// 160 x 90 point picture of the pointed moment framed in black inside a
// 156 x 86 box, with the time in a black box near its lower edge.

#include <cstdint>
#include <memory>

struct tagMyCGContextRef;

constexpr int kSeekPreviewWindowCX = 160;
constexpr int kSeekPreviewWindowCY = 90;
constexpr int kSeekPreviewBoxCX = 156;
constexpr int kSeekPreviewBoxCY = 86;

// The picture box for a w x h movie: pw x ph pixels at ratio r.
void SeekPreviewPictureSize(int32_t w, int32_t h, double r, int32_t* pw, int32_t* ph);
// A w x h picture scaled to its box at ratio r (pw x ph pixels); NULL for
// an empty one.
std::unique_ptr<uint32_t[]> ScaleSeekPreviewPicture(const uint32_t* picture, int32_t w, int32_t h, double r,
                                                    int32_t* pw, int32_t* ph);

// Draws one state of the preview into the int(160r) x int(90r) context:
// the picture (pw x ph pixels, NULL for none) framed in black and centred in
// its area, and with showTime the time box near the picture's bottom.
// textTop: the time is drawn with its top a tenth of its height above the
// box (the editor's placing); otherwise about the box's middle line.
void DrawSeekPreviewBitmap(tagMyCGContextRef* ctx, double r, const uint32_t* picture, int32_t pw, int32_t ph,
                           bool showTime, double seconds, bool textTop = false);
