// Motion search of the DCT+ variants: a staged block-matching search on sums
// of absolute differences, and the SAD kernels it runs on.

#include "DctEnc.h"

#include <cstdlib>
#include <initializer_list>

#include "CpuLevel.h"

namespace {

inline int Sad16(const unsigned char* cur, const unsigned char* ref, int stride)
{
    int sum = 0;
    for (int j = 0; j < 16; ++j) {
        for (int i = 0; i < 16; ++i) sum += std::abs(int(cur[i]) - int(ref[i]));
        cur += stride;
        ref += stride;
    }
    return sum;
}

void NOSIMD_Sads(const unsigned char* cur, const unsigned char* ref, int stride, const int* offsets, int count,
                 int* out)
{
    for (int c = 0; c < count; ++c) out[c] = Sad16(cur, ref + offsets[c], stride);
}

constexpr int kOff9_1[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
constexpr int kOff9_4[9] = {0, 4, 8, 12, 16, 20, 24, 28, 32};
constexpr int kOff6_4[6] = {0, 4, 8, 24, 28, 32};
constexpr int kIdx6_4[6] = {0, 1, 2, 6, 7, 8};

// Candidates visited in ascending order; a later one wins only when strictly
// smaller, so the lowest index of the minimum is kept.
void Pick(const unsigned char* cur, const unsigned char* ref, int stride, const int* offsets, const int* index,
          int count, int* sad, int* idx)
{
    int sads[9];
    CDctEnc::SadKernelsActive().Sads(cur, ref, stride, offsets, count, sads);
    int best = sads[0], bestIdx = index[0];
    for (int c = 1; c < count; ++c) {
        if (sads[c] < best) {
            best = sads[c];
            bestIdx = index[c];
        }
    }
    *sad = best;
    *idx = bestIdx;
}

}  // namespace

const CDctEnc::tagSadKernels& CDctEnc::SadKernelsScalar()
{
    static const tagSadKernels t = {"scalar", Sad16, NOSIMD_Sads};
    return t;
}

const CDctEnc::tagSadKernels* CDctEnc::SadKernelsFor(int simdLevel)
{
    const SimdLevel level = SimdLevel(simdLevel);
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (level == SimdLevel::AVX2 && __builtin_cpu_supports("avx2")) return &SadKernelsAvx2();
    if (level != SimdLevel::None) return &SadKernelsSse2();  // every x86-64 has SSE2
#elif defined(__aarch64__)
    if (level == SimdLevel::NEON) return &SadKernelsNeon();
#else
    (void)level;
#endif
    return nullptr;
}

const CDctEnc::tagSadKernels& CDctEnc::SadKernelsActive()
{
    static const tagSadKernels* active = [] {
        const tagSadKernels* t = SadKernelsFor(int(GetSimdLevel()));
        return t ? t : &SadKernelsScalar();
    }();
    return *active;
}

int CDctEnc::GetDifOfBlockY(const unsigned char* cur, const unsigned char* ref, int stride)
{
    return SadKernelsActive().Sad(cur, ref, stride);
}
void CDctEnc::GetDifOfBlockYx9_1(const unsigned char* cur, const unsigned char* ref, int stride, int* sad, int* idx)
{
    Pick(cur, ref, stride, kOff9_1, kOff9_1, 9, sad, idx);
}
void CDctEnc::GetDifOfBlockYx9_4(const unsigned char* cur, const unsigned char* ref, int stride, int* sad, int* idx)
{
    Pick(cur, ref, stride, kOff9_4, kOff9_1, 9, sad, idx);
}
void CDctEnc::GetDifOfBlockYx6_4(const unsigned char* cur, const unsigned char* ref, int stride, int* sad, int* idx)
{
    Pick(cur, ref, stride, kOff6_4, kIdx6_4, 6, sad, idx);
}
void CDctEnc::GetDifOfBlockYx5_1(const unsigned char* cur, const unsigned char* ref, int stride, int* sad, int* idx)
{
    Pick(cur, ref, stride, kOff9_1, kOff9_1, 5, sad, idx);
}

namespace {

constexpr int kStopSad = 512;    // good enough: stop searching
constexpr int kIntraSad = 6144;  // nothing matches: code the macroblock from its own pixels

// One axis of a search window around offset 0 (or a centre) for the block at
// pos in a plane of size: bounds kept inside the plane and off its last
// column (row). fits says no bound had to move.
struct Axis {
    int lo, hi;
    bool fits;
};

Axis Bound(int lo, int hi, int pos, int size, bool lowFromPos)
{
    Axis a{lo, hi, true};
    if (lowFromPos && pos < -lo) {
        a.lo = -pos;
        a.fits = false;
    }
    for (int* b : {&a.lo, &a.hi}) {
        if (!lowFromPos && pos + *b < 0) {
            *b = -pos;
            a.fits = false;
        } else if (pos + *b + 16 >= size) {
            *b = size - pos - 17;
            a.fits = false;
        }
    }
    // A plane of one macroblock leaves no room at all: never point outside.
    if (a.lo < -pos) a.lo = -pos;
    if (a.hi > size - pos - 16) a.hi = size - pos - 16;
    return a;
}

struct Search {
    const unsigned char* ref;
    const unsigned char* cur;  // the macroblock
    int width, x, y;
    int best, bx, by;

    int Sad(int dx, int dy) const
    {
        return CDctEnc::GetDifOfBlockY(cur, ref + int64_t(y + dy) * width + x + dx, width);
    }
    const unsigned char* RefAt(int dx, int dy) const { return ref + int64_t(y + dy) * width + x + dx; }
    bool Offer(int sad, int dx, int dy)
    {
        if (sad >= best) return false;
        best = sad;
        bx = dx;
        by = dy;
        return true;
    }
    bool Every(const Axis& h, const Axis& v, int step)
    {
        bool better = false;
        for (int dy = v.lo; dy <= v.hi; dy += step)
            for (int dx = h.lo; dx <= h.hi; dx += step) better |= Offer(Sad(dx, dy), dx, dy);
        return better;
    }
};

}  // namespace

void CDctEnc::GetVector(unsigned char* reference, unsigned char* current, unsigned char*, unsigned char*,
                        unsigned char*, unsigned char*, int width, int height, int x, int y, int* dx, int* dy)
{
    Search s{reference, current + int64_t(y) * width + x, width, x, y, 0, 0, 0};
    s.best = s.Sad(0, 0);
    if (s.best <= kStopSad) {
        *dx = 0;
        *dy = 0;
        return;
    }
    // Reach 4, step 1.
    {
        const Axis h = Bound(-4, 4, x, width, true);
        const Axis v = Bound(-4, 4, y, height, true);
        if (h.fits && v.fits) {
            for (int j = -4; j <= 4; ++j) {
                int sad, k;
                GetDifOfBlockYx9_1(s.cur, s.RefAt(-4, j), width, &sad, &k);
                s.Offer(sad, -4 + k, j);
            }
        } else {
            s.Every(h, v, 1);
        }
    }
    bool improved = false;
    if (s.best > kStopSad) {
        // Reach 16, step 4; rows -4, 0 and 4 skip what reach 4 covered.
        const Axis h = Bound(-16, 16, x, width, true);
        const Axis v = Bound(-16, 16, y, height, true);
        if (h.fits && v.fits) {
            for (int j = -16; j <= 16; j += 4) {
                int sad, k;
                if (j >= -4 && j <= 4)
                    GetDifOfBlockYx6_4(s.cur, s.RefAt(-16, j), width, &sad, &k);
                else
                    GetDifOfBlockYx9_4(s.cur, s.RefAt(-16, j), width, &sad, &k);
                improved |= s.Offer(sad, -16 + 4 * k, j);
            }
        } else {
            improved = s.Every(h, v, 4);
        }
        // Refine around a better coarse vector, reach 2.
        if (improved) {
            const int cx = s.bx, cy = s.by;
            const Axis h2 = Bound(cx - 2, cx + 2, x, width, false);
            const Axis v2 = Bound(cy - 2, cy + 2, y, height, false);
            if (h2.fits && v2.fits) {
                for (int j = cy - 2; j <= cy + 2; ++j) {
                    int sad, k;
                    GetDifOfBlockYx5_1(s.cur, s.RefAt(cx - 2, j), width, &sad, &k);
                    s.Offer(sad, cx - 2 + k, j);
                }
            } else {
                s.Every(h2, v2, 1);
            }
        }
    }
    if (s.best >= kIntraSad) {
        *dx = kIntraMark;
        *dy = 0;
        m_NoVectorNum.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    *dx = s.bx;
    *dy = s.by;
}
