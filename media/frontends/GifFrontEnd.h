#pragma once
// GIF_ verbs: animated GIF files through CGifObj.
//
// Reader: a movie of constant frame rate set by the shortest frame delay;
// each movie frame shows the GIF page on screen at that moment (RGB32,
// rows top-down, the logical screen's size). A delay of 0 counts as 10
// hundredths, as common viewers show it. GIF files have no sound.
//
// Writer: a GIF89a with one constant delay, frames reduced to the default
// 256-colour global table with error diffusion.
#include <cstdint>

struct tagGIFReadObj;
struct tagGIFWriteObj;

// Hundredths of a second a frame delay of `delay` is shown for.
int32_t GifShownDelay(int32_t delay);

// NULL when the file is not a GIF or cannot be loaded.
tagGIFReadObj* GIF_ReadOpen(const char* path);
// Codec 254, the screen size and the frame rate; 0.
int32_t GIF_GetVideoParam(tagGIFReadObj* h, uint32_t* codec, uint32_t* width, uint32_t* height, double* fps);
double GIF_GetAllSec(tagGIFReadObj* h);
// 1 when seconds lies in [0, total); 0 and no change otherwise.
int32_t GIF_ReadSeek(tagGIFReadObj* h, double seconds);
void GIF_StartDecode(tagGIFReadObj* h, int32_t mode);
void GIF_StopDecode(tagGIFReadObj* h);
void GIF_GetDecodeStat(tagGIFReadObj* h, uint8_t* videoEnd, double* videoSec);
// Composes the page of the current movie frame into frame (screen width x
// height x 4 bytes) and moves on one frame. Always 1.
int32_t GIF_GetVideo(tagGIFReadObj* h, void* frame);
void GIF_ReadClose(tagGIFReadObj* h);

// The delay in hundredths of a second the writer gives frames at fps:
// trunc(1 / fps x 100); -1 when fps is no rate or the delay does not fit the
// file's 16-bit field (fps below 100 / 65535).
int32_t GifWriteDelay(double fps);
// loop < 1 plays endlessly, else loop + 1 plays in all; delay
// GifWriteDelay(fps). NULL when the rate cannot be written or the file
// cannot be created.
tagGIFWriteObj* GIF_WriteOpen(const char* path, int32_t width, int32_t height, int32_t loop, double fps);
void GIF_StartEncode(tagGIFWriteObj* h, int32_t mode);
int32_t GIF_WriteVideoReady(tagGIFWriteObj* h);
// Sets every alpha byte of the caller's RGB32 frame to 0xFF, then codes
// and writes it (on the writer's coder thread, from a copy: the caller's
// frame is free again on return). 1, or 0 once a write has failed (a
// failure of the coder thread shows at a later frame and at the close).
int32_t GIF_WriteVideo(tagGIFWriteObj* h, void* pixels);
// Writes the trailer and frees the writer: 1, or 0 when the file is
// incomplete. NULL does nothing (0).
int32_t GIF_WriteClose(tagGIFWriteObj* h);
// Delay in hundredths of a second the writer puts on every frame.
int32_t GIF_GetWriteDelay(tagGIFWriteObj* h);
