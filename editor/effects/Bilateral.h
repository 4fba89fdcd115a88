#pragma once
// The editor's noise filter: edge-preserving (bilateral) smoothing of an
// RGB32 frame or of a YV12 frame's Y plane, the last step of the picture
// chain. Each driver keeps its own weight tables, rebuilt only when its
// area, strength or edge changes, and filters the frame's interior in
// horizontal stripes on worker threads (the shared stripe workers of the
// conversion jobs, in their exact-quotient form).
//
// Threads: any thread may call the drivers, several at once. The tables are
// compared and rebuilt under the controller's mutex; a caller keeps its own
// reference to the tables it filters with, so a change of parameters by
// another thread never frees them under its workers.

#include <cstdint>
#include <memory>
#include <vector>

#include "winport.h"

namespace zemcut {

class CBilateralFilter {
public:
    static constexpr int32_t kColorEntries = 768;
    static constexpr int32_t kMaxStripes = 8;

    // mutex: the controller's m_Mutex (recursive); NULL uses a private one.
    explicit CBilateralFilter(HANDLE mutex = nullptr);
    ~CBilateralFilter();
    CBilateralFilter(const CBilateralFilter&) = delete;
    CBilateralFilter& operator=(const CBilateralFilter&) = delete;

    // In place. Area 0..2 (window 3x3, 5x5, 7x7), strength and edge 0..100;
    // values outside are taken as the nearest end (the settings and movie
    // lists reach here unchecked). The border of r = area + 1 pixels stays,
    // and so does a frame of at most 2r columns or rows.
    void exeFilter_Bilateral(uint8_t* frame, int32_t cx, int32_t cy, int32_t area, int32_t strength, int32_t edge);
    // Only the first cx x cy bytes (the Y plane) are read and changed.
    void exeFilter_BilateralYV12(uint8_t* frame, int32_t cx, int32_t cy, int32_t area, int32_t strength, int32_t edge);

    // Stripe count: 0 (the default) takes min(processors, 8); 1..8 fixes it.
    void SetStripeCount(int32_t n) { m_StripeWish = n; }
    int32_t StripeCount() const;

    // The tables for one parameter set, already clamped (r = area + 1).
    struct tagWeights {
        int32_t area = 0, strength = 0, edge = 0;
        std::vector<float> color;  // kColorEntries
        std::vector<float> space;  // (2r + 1)^2, row-major over dy then dx from -r
    };
    static std::shared_ptr<const tagWeights> MakeWeights(int32_t area, int32_t strength, int32_t edge);
    // The clamped parameters the drivers use.
    static void ClampParams(int32_t& area, int32_t& strength, int32_t& edge);

    // Parameters of the tables now built (-1 before the first call).
    int32_t m_LastArea = -1, m_LastStrength = -1, m_LastEdge = -1;
    int32_t m_LastAreaYV12 = -1, m_LastStrengthYV12 = -1, m_LastEdgeYV12 = -1;

private:
    std::shared_ptr<const tagWeights> TakeWeights(bool yv12, int32_t area, int32_t strength, int32_t edge);
    void Run(uint8_t* frame, int32_t cx, int32_t cy, int32_t area, int32_t strength, int32_t edge, bool yv12);

    HANDLE m_Mutex = nullptr;  // the weights kept and the settings they were made for
    bool m_OwnMutex = false;
    int32_t m_StripeWish = 0;
    std::shared_ptr<const tagWeights> m_Weights;      // m_Color_Weight, m_Space_Weight
    std::shared_ptr<const tagWeights> m_WeightsYV12;  // m_Color_WeightYV12, m_Space_WeightYV12
};

// Makes `filter` the picture chain's noise step; NULL removes the step. The
// chain's other steps are kept.
void RegisterBilateralNoiseStep(CBilateralFilter* filter);

}  // namespace zemcut
