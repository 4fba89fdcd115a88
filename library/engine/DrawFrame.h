#pragma once
// The picture record between the movie readers and the draw side. Two
// records per open movie circulate between a free-frame queue (pool) and a
// draw queue; the producer owns the pixel buffer and reallocates it when
// the picture size changes.

#include <cstdint>

class CQue;

struct tagDrawFrame {
    int32_t cx = 0;
    int32_t cy = 0;
    double time = 0;             // presentation time in seconds
    uint32_t* pixels = nullptr;  // (cx + 16) x (cy + 16) words, new[]
    CQue* pool = nullptr;        // where the consumer gives the record back
};
