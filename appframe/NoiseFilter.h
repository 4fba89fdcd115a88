#pragma once
// CNoiseFilter: the edge-preserving (bilateral) smoothing of the conversion
// jobs, shared by the player's jobs and the editor. Each output pixel is the
// weighted mean of a (2r + 1) x (2r + 1) window; a neighbour's weight is a
// spatial Gaussian of its distance times a range Gaussian of its colour
// difference from the centre. Horizontal stripes run on worker threads.
//
// Threads: one frame at a time per object (the owner's thread); the
// workers it starts read the frame and write disjoint rows of the object's
// work buffer, and are joined before the call returns.

#include <cstdint>
#include <vector>

#include "winport.h"

// One worker's share of a frame.
struct tagNoiseFilterStripe {
    int32_t r;
    int32_t width;  // row stride in pixels
    int32_t firstRow;
    int32_t endRow;  // exclusive
    int32_t firstCol;
    int32_t endCol;  // exclusive
    const uint8_t* src;
    uint8_t* dst;  // the work buffer, same layout as src
    const float* spatial;
    const float* range;
    // The editor's drivers: each output byte is sum / weight sum (the
    // conversion jobs multiply by the reciprocal, which can land one below),
    // and `done` (an event, may be NULL) is signalled when the stripe ends.
    bool exactQuotient = false;
    HANDLE done = nullptr;
};
// The editor's name for the same record.
using tagBilateralStripe = tagNoiseFilterStripe;

// Thread entries for one stripe (the argument is a tagBilateralStripe*):
// RGB32 (bytes 0-2 of each destination pixel written, byte 3 untouched) and
// one 8-bit plane. Each signals the record's event when done; returns NULL.
void* BilateralFilterThread(void* stripe);
void* BilateralFilterThreadYV12(void* stripe);

class CNoiseFilter {
public:
    static constexpr int32_t kRangeEntries = 768;
    static constexpr int32_t kMaxThreads = 8;
    static constexpr int32_t kMaxRadius = 5;

    // Radius r (0 = off), strength S and edge E. A radius outside
    // 0..kMaxRadius switches the filter off: the settings reach here
    // unchecked, and a negative or huge window would read outside the frame
    // or exhaust memory.
    void SetParams(int32_t radius, int32_t strength, int32_t edge);
    int32_t Radius() const { return m_Radius; }

    // In place; the border of r pixels and frames whose side is at most 2r
    // stay unchanged. The colour variant filters the first three bytes of
    // each 4-byte pixel and keeps the fourth byte.
    void FilterRGB32(uint8_t* pixels, int32_t width, int32_t height);
    void FilterPlane(uint8_t* plane, int32_t width, int32_t height);

    // Stripe bodies. FilterStripe32 takes the four-lane vector form when the
    // CPU level allows (GetSimdLevel) and the scalar twin otherwise; the two
    // give the same bytes. The RGB32 bodies also copy byte 3 of each pixel
    // from the source unless the stripe is exactQuotient.
    static void FilterStripe32(const tagNoiseFilterStripe& s);
    static void FilterStripe32Scalar(const tagNoiseFilterStripe& s);
    static void FilterStripe32Vector(const tagNoiseFilterStripe& s);
    static void FilterStripe8(const tagNoiseFilterStripe& s);

    // Worker count: min(online processors, 8), or n (1..8) when set; 0
    // returns to the processor count.
    void SetThreadCount(int32_t n) { m_ThreadWish = n; }
    int32_t ThreadCount() const;

    // The tables of the current parameters (built on demand).
    const std::vector<float>& RangeTable();
    const std::vector<float>& SpatialKernel();
    static float SigmaRange(int32_t edge) { return static_cast<float>(404 - 4 * edge); }
    static float SigmaSpatial(int32_t strength) { return static_cast<float>(strength) / 50.0f + 0.01f; }

private:
    void BuildTables();
    void Run(uint8_t* pixels, int32_t width, int32_t height, int32_t bytesPerPixel);

    int32_t m_Radius = 0;
    int32_t m_Strength = 75;
    int32_t m_Edge = 75;
    int32_t m_ThreadWish = 0;
    // Tables and the parameters they were made for (radius - 1, S, E).
    bool m_TablesValid = false;
    int32_t m_TableRadiusM1 = 0;
    int32_t m_TableStrength = 0;
    int32_t m_TableEdge = 0;
    std::vector<float> m_Range;
    std::vector<float> m_Spatial;
    // Work buffer, reused while the frame size stays.
    std::vector<uint8_t> m_Work;
    int32_t m_WorkWidth = 0;
    int32_t m_WorkHeight = 0;
};
