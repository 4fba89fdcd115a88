#pragma once
// The editor's 22 transitions between two clips: pure functions rendering
// one output frame from a frame of the outgoing clip A, one of the incoming
// clip B and the position t within a transition of T seconds.
//
// Frames are RGB32 words (blue in bits 0-7, green 8-15, red 16-23, alpha
// 24-31), w x h pixels, rows top-down and contiguous; A, B and the output
// have the same size. All arithmetic is in double precision, truncated
// toward zero, so the pictures are the same on every machine.

#include <cstdint>

class CGifObj;

namespace zemcut {

// Number of transition types (22).
int GetTransitionTypeNum();
// UTF-8 display name of type n (0..21); NULL for 22, which ends lists
// built from the table.
const char* GetTransitionTypeName(int n);

// Renders transition `type` at position t of T seconds (t is held to
// [0, T]). `gif` is the mask of the GIF type (NULL: a copy of A). A type of
// 22 or more leaves `out` untouched; a length T that is not above 0 or not
// finite gives B, so a damaged list never divides by zero.
void VF_MakeTransitionFrame(int type, CGifObj* gif, int w, int h, const uint32_t* a, const uint32_t* b, uint32_t* out,
                            double T, double t);

// The perspective drawing of the 3D and cube turns: the picture `src`
// (w x h) standing between the edges (x1, z1) and (x2, z2) of a plane seen
// from the distance D = w, drawn into `out` (nothing when x1 >= x2).
// ProjectPictureH turns about the vertical axis (edges are columns),
// ProjectPictureV about the horizontal one (edges are rows).
void ProjectPictureH(uint32_t* out, const uint32_t* src, int w, int h, double x1, double z1, double x2, double z2);
void ProjectPictureV(uint32_t* out, const uint32_t* src, int w, int h, double y1, double z1, double y2, double z2);

}  // namespace zemcut
