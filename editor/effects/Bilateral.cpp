/*
 * Smooths a picture in place while keeping its edges, weighting neighbouring pixels by distance
 * and by colour difference. Both public drivers go through Run, which clamps the settings, takes
 * the matching weight tables, splits the interior rows among stripe workers and copies the result
 * back once they have finished. Workers read the untouched frame and write to a separate buffer,
 * so no stripe sees another's output. RGB32 and YV12 keep separate tables under one mutex. At the
 * end, a filter can be hooked into the picture chain as its noise step.
 */
#include "Bilateral.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "EditorState.h"
#include "MutexLock.h"
#include "NoiseFilter.h"
#include "PictureChain.h"

namespace zemcut {

// A mutex passed in stays the caller's and must outlive the filter; the destructor closes just the
// one created here.
CBilateralFilter::CBilateralFilter(HANDLE mutex) : m_Mutex(mutex)
{
    if (!m_Mutex) {
        m_Mutex = CreateMutex();
        m_OwnMutex = true;
    }
}

CBilateralFilter::~CBilateralFilter()
{
    if (m_OwnMutex) CloseHandle(m_Mutex);
}

int32_t CBilateralFilter::StripeCount() const
{
    // Zero and negative wishes fall through to the processor count.
    if (m_StripeWish >= 1) return std::min(m_StripeWish, kMaxStripes);
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return std::clamp(static_cast<int32_t>(info.dwNumberOfProcessors), 1, kMaxStripes);
}

void CBilateralFilter::ClampParams(int32_t& area, int32_t& strength, int32_t& edge)
{
    // An edge above 100 makes the colour width 0 (NaN weights), a negative
    // area a negative window and a huge one a table beyond memory.
    area = std::clamp(area, 0, 2);
    // The spatial width is squared later, so an unclamped -50 (width -0.99) would smooth almost
    // like +50 (width 1.01).
    strength = std::clamp(strength, 0, 100);
    edge = std::clamp(edge, 0, 100);
}

std::shared_ptr<const CBilateralFilter::tagWeights> CBilateralFilter::MakeWeights(int32_t area, int32_t strength,
                                                                                  int32_t edge)
{
    ClampParams(area, strength, edge);
    auto w = std::make_shared<tagWeights>();
    w->area = area;
    w->strength = strength;
    w->edge = edge;
    const int32_t r = area + 1;
    // The added 0.01 keeps the width above zero. At strength 0 the factor becomes about -5000, so
    // every neighbour's weight underflows to 0 and the centre alone keeps weight 1.
    const float sigmaSpace = static_cast<float>(strength) / 50.0f + 0.01f;
    // Runs from 404 at edge 0 down to 4 at edge 100. A colour difference of 8 then weighs about
    // 0.9998 or exp(-2) = 0.135, so a higher edge value preserves finer contrasts.
    const float sigmaColor = static_cast<float>(404 - 4 * edge);
    const float colorFactor = -0.5f / (sigmaColor * sigmaColor);
    w->color.resize(kColorEntries);
    for (int32_t i = 0; i < kColorEntries; ++i) {
        const float sq = static_cast<float>(i * i);
        w->color[static_cast<size_t>(i)] = expf(sq * colorFactor);
    }
    const double spaceFactor = static_cast<double>(-0.5f / (sigmaSpace * sigmaSpace));
    w->space.reserve(static_cast<size_t>(2 * r + 1) * (2 * r + 1));
    for (int32_t dy = -r; dy <= r; ++dy)
        for (int32_t dx = -r; dx <= r; ++dx) {
            const double d = std::sqrt(static_cast<double>(dx * dx + dy * dy));
            // With strength 50 a direct neighbour gets about 0.61 and a diagonal one about 0.38.
            w->space.push_back(static_cast<float>(std::exp(d * d * spaceFactor)));
        }
    return w;
}

std::shared_ptr<const CBilateralFilter::tagWeights> CBilateralFilter::TakeWeights(bool yv12, int32_t area,
                                                                                  int32_t strength, int32_t edge)
{
    // Held through a rebuild too, so a second caller waits and then finds finished tables.
    CMutexLock lock(m_Mutex);
    std::shared_ptr<const tagWeights>& held = yv12 ? m_WeightsYV12 : m_Weights;
    int32_t& lastArea = yv12 ? m_LastAreaYV12 : m_LastArea;
    int32_t& lastStrength = yv12 ? m_LastStrengthYV12 : m_LastStrength;
    int32_t& lastEdge = yv12 ? m_LastEdgeYV12 : m_LastEdge;
    // Run passes clamped values, so areas 2 and 5 compare equal here and cause no rebuild.
    if (!held || lastArea != area || lastStrength != strength || lastEdge != edge) {
        held = MakeWeights(area, strength, edge);
        lastArea = area;
        lastStrength = strength;
        lastEdge = edge;
    }
    return held;
}

void CBilateralFilter::Run(uint8_t* frame, int32_t cx, int32_t cy, int32_t area, int32_t strength, int32_t edge,
                           bool yv12)
{
    ClampParams(area, strength, edge);
    const int32_t r = area + 1;
    // Also keeps rows below at 1 or more; with cy equal to 2r, n would be 0 and the division would
    // fail.
    if (!frame || cx <= 2 * r || cy <= 2 * r) return;
    const int32_t bpp = yv12 ? 1 : 4;
    const size_t bytes = static_cast<size_t>(cx) * cy * bpp;
    // The output starts as the frame, so bytes the workers do not write (the
    // fourth byte of each pixel) keep their values.
    std::vector<uint8_t> out(frame, frame + bytes);
    // Stripes hold raw pointers into these tables, so this reference has to last until the workers
    // are joined.
    const std::shared_ptr<const tagWeights> weights = TakeWeights(yv12, area, strength, edge);

    const int32_t rows = cy - 2 * r;
    // No more stripes than rows, so per is at least 1.
    const int32_t n = std::min(StripeCount(), rows);
    const int32_t per = rows / n;
    // Sized once and never grown, because workers keep the addresses of its elements.
    std::vector<tagBilateralStripe> stripes(static_cast<size_t>(n));
    int32_t start = r;
    for (int32_t k = 0; k < n; ++k) {
        tagBilateralStripe& s = stripes[static_cast<size_t>(k)];
        s.r = r;
        s.width = cx;
        s.firstRow = start;
        // The last stripe absorbs the remainder: cy 1080, r 3 and 8 stripes give 1074 rows, seven
        // stripes of 134 and a last one of 136.
        s.endRow = k == n - 1 ? cy - r : start + per;
        s.firstCol = r;
        s.endCol = cx - r;
        s.src = frame;
        s.dst = out.data();
        s.spatial = weights->space.data();
        s.range = weights->color.data();
        s.exactQuotient = true;
        s.done = CreateEvent1(nullptr, 0, 0, nullptr);
        start = s.endRow;
    }
    // Joined before the stripes and their events go: a worker may still be
    // returning from its SetEvent when the wait below sees the event.
    std::vector<HANDLE> threads(stripes.size(), nullptr);
    for (size_t k = 0; k < stripes.size(); ++k) {
        tagBilateralStripe& s = stripes[k];
        // A stripe without an event or a thread runs here: nothing waits for
        // a worker that never started.
        if (s.done) threads[k] = CreateJoinableThread(yv12 ? BilateralFilterThreadYV12 : BilateralFilterThread, &s);
        if (!threads[k]) {
            HANDLE ev = s.done;
            // A null event makes the wait loop skip this stripe, which is complete when the call
            // returns.
            s.done = nullptr;
            (yv12 ? BilateralFilterThreadYV12 : BilateralFilterThread)(&s);
            CloseHandle(ev);
        }
    }
    for (size_t k = 0; k < stripes.size(); ++k) {
        tagBilateralStripe& s = stripes[k];
        if (!s.done) continue;
        WaitForSingleObject(s.done, INFINITE);
        CloseHandle(threads[k]);  // joins
        CloseHandle(s.done);
        s.done = nullptr;
    }
    const size_t stride = static_cast<size_t>(cx) * bpp;
    const size_t rowBytes = static_cast<size_t>(cx - 2 * r) * bpp;
    // Writing back has to wait for all stripes, since they read rows beyond their own from frame.
    for (int32_t y = r; y < cy - r; ++y) {
        const size_t at = y * stride + static_cast<size_t>(r) * bpp;
        std::memcpy(frame + at, out.data() + at, rowBytes);
    }
}

void CBilateralFilter::exeFilter_Bilateral(uint8_t* frame, int32_t cx, int32_t cy, int32_t area, int32_t strength,
                                           int32_t edge)
{
    Run(frame, cx, cy, area, strength, edge, false);
}

void CBilateralFilter::exeFilter_BilateralYV12(uint8_t* frame, int32_t cx, int32_t cy, int32_t area, int32_t strength,
                                               int32_t edge)
{
    Run(frame, cx, cy, area, strength, edge, true);
}

namespace {

void NoiseStep(void*, uint8_t* frame, int32_t cx, int32_t cy, bool yv12, int32_t area, int32_t strength, int32_t edge)
{
    CBilateralFilter* f = EditorState().m_NoiseStepFilter.load();
    // Covers a chain still holding this step after removal has cleared the filter.
    if (!f) return;
    if (yv12)
        f->exeFilter_BilateralYV12(frame, cx, cy, area, strength, edge);
    else
        f->exeFilter_Bilateral(frame, cx, cy, area, strength, edge);
}

}  // namespace

void RegisterBilateralNoiseStep(CBilateralFilter* filter)
{
    tagPictureChainSteps steps = GetPictureChainSteps();
    if (filter) {
        // The filter is stored before the step is published below, so a chain that picks up the
        // step finds it.
        EditorState().m_NoiseStepFilter = filter;
        steps.noise = &NoiseStep;
    } else {
        steps.noise = nullptr;
        EditorState().m_NoiseStepFilter = nullptr;
    }
    SetPictureChainSteps(steps);
}

}  // namespace zemcut
