// AVX2 forms of the motion search's SAD kernels: two candidates per 256-bit
// vpsadbw, the block's row broadcast to both halves.

#include <immintrin.h>

#include <cstdint>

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
            const __m256i b = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + offsets[2 * p]))),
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

// Nine consecutive candidates (offsets o .. o + 8): vmpsadbw scores eight
// offsets of one 4-byte group per lane, so two of them cover the row's four
// groups for candidates 0..7, and one vpsadbw the ninth. Reads the bytes
// o .. o + 23 of each row, no more than the ninth candidate does.
void Consecutive9(const unsigned char* cur, const unsigned char* ref, int stride, int* out)
{
    __m256i acc = _mm256_setzero_si256();  // 16-bit sums: at most 2 x 4 x 255 x 16 per lane
    __m128i acc8 = _mm_setzero_si128();
    for (int j = 0; j < 16; ++j) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur));
        const __m128i r8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + 8));
        const __m256i cc = _mm256_broadcastsi128_si256(c);
        const __m256i a0 = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ref)));
        const __m256i a8 = _mm256_broadcastsi128_si256(r8);
        // Low lane: group 0 against bytes 0.., group 2 against bytes 8..;
        // high lane: group 1 against bytes 4.., group 3 against bytes 12...
        acc = _mm256_add_epi16(acc, _mm256_mpsadbw_epu8(a0, cc, 0 | (5 << 3)));
        acc = _mm256_add_epi16(acc, _mm256_mpsadbw_epu8(a8, cc, 2 | (7 << 3)));
        acc8 = _mm_add_epi32(acc8, _mm_sad_epu8(c, r8));
        cur += stride;
        ref += stride;
    }
    const __m128i sum16 = _mm_add_epi16(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    alignas(16) uint16_t v[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(v), sum16);
    for (int k = 0; k < 8; ++k) out[k] = v[k];
    out[8] = _mm_cvtsi128_si32(acc8) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(acc8, acc8));
}

void AVX2_Sads(const unsigned char* c, const unsigned char* r, int s, const int* offsets, int count, int* out)
{
    if (count == 9) {
        bool consecutive = true;
        for (int i = 1; i < 9; ++i) consecutive &= offsets[i] == offsets[0] + i;
        if (consecutive) {
            Consecutive9(c, r + offsets[0], s, out);
            return;
        }
    }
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

}  // namespace

const CDctEnc::tagSadKernels& CDctEnc::SadKernelsAvx2()
{
    // The single-candidate SAD gains nothing from wider vectors.
    static const tagSadKernels t = {"avx2", SadKernelsSse2().Sad, AVX2_Sads};
    return t;
}
