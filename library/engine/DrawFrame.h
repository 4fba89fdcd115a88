#pragma once
// The picture record between the movie readers and the draw side. Two
// records per open movie circulate between a free-frame queue (pool) and a
// draw queue; the producer owns the pixel buffer and reallocates it when
// the picture size changes. The consumer may exchange the buffer for another
// of the same length (DrawFrameWords, made by new[]) before it gives the
// record back, so that a frame is handed on without a copy.
//
// A record may instead carry a reader's own picture record (`record`): its
// pixels are then that record's, cx x cy words, handed on from the decoder's
// colour conversion to the screen without a copy, and the record goes back
// with FreeVideoQue (which keeps it for the reader's next picture).

#include <cstddef>
#include <cstdint>

#include "VideoQue.h"

class CQue;

struct tagDrawFrame {
    int32_t cx = 0;
    int32_t cy = 0;
    double time = 0;                // presentation time in seconds
    uint32_t* pixels = nullptr;     // (cx + 16) x (cy + 16) words, new[]; or record's
    CQue* pool = nullptr;           // where the consumer gives the record back
    tagVideoQUE* record = nullptr;  // set: pixels are this reader record's
};

// Frees a record's pixels, whichever kind they are.
inline void FreeDrawFramePixels(tagDrawFrame* rec)
{
    if (rec->record != nullptr)
        FreeVideoQue(rec->record);
    else
        delete[] rec->pixels;
    rec->record = nullptr;
    rec->pixels = nullptr;
}

// The length in words of a record's pixel buffer for a cx x cy picture.
inline size_t DrawFrameWords(int32_t cx, int32_t cy)
{
    return static_cast<size_t>(cx + 16) * static_cast<size_t>(cy + 16);
}
