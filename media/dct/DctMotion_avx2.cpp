// AVX2 forms of the motion search's SAD kernels: two candidates per 256-bit
// vpsadbw, the block's row broadcast to both halves.

#include <immintrin.h>

#include "DctEnc.h"

namespace {

// Sums of absolute differences of N candidates; candidate 2p in the low
// half of pair p, 2p + 1 in the high half (an odd last one is scored twice).
template <int N>
inline void SadRows(const unsigned char* cur, const unsigned char* ref, int stride, const int* offsets, int* out)
{
    constexpr int P = (N + 1) / 2;
    __m256i acc[P];
    for (int p = 0; p < P; ++p) acc[p] = _mm256_setzero_si256();
    for (int j = 0; j < 16; ++j) {
        const __m256i a = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cur)));
        for (int p = 0; p < P; ++p) {
            const int hi = 2 * p + 1 < N ? 2 * p + 1 : 2 * p;
            const __m256i b =
                _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(
                                            reinterpret_cast<const __m128i*>(ref + offsets[2 * p]))),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + offsets[hi])), 1);
            acc[p] = _mm256_add_epi32(acc[p], _mm256_sad_epu8(a, b));
        }
        cur += stride;
        ref += stride;
    }
    for (int p = 0; p < P; ++p) {
        const __m128i lo = _mm256_castsi256_si128(acc[p]);
        const __m128i hi = _mm256_extracti128_si256(acc[p], 1);
        out[2 * p] = _mm_cvtsi128_si32(lo) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(lo, lo));
        if (2 * p + 1 < N) out[2 * p + 1] = _mm_cvtsi128_si32(hi) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(hi, hi));
    }
}

void AVX2_Sads(const unsigned char* c, const unsigned char* r, int s, const int* offsets, int count, int* out)
{
    int o9[9] = {};
    int s9[9];
    for (int i = 0; i < count; ++i) o9[i] = offsets[i];
    if (count > 6)
        SadRows<9>(c, r, s, o9, s9);
    else if (count > 2)
        SadRows<6>(c, r, s, o9, s9);
    else
        SadRows<2>(c, r, s, o9, s9);
    for (int i = 0; i < count; ++i) out[i] = s9[i];
}

} // namespace

const CDctEnc::tagSadKernels& CDctEnc::SadKernelsAvx2()
{
    // The single-candidate SAD gains nothing from wider vectors.
    static const tagSadKernels t = {"avx2", SadKernelsSse2().Sad, AVX2_Sads};
    return t;
}
