// SSE2 forms of the motion search's SAD kernels: one pass over the 16 rows
// of the block scores every candidate with psadbw.

#include <emmintrin.h>

#include "DctEnc.h"

namespace {

template <int N>
inline void SadRows(const unsigned char* cur, const unsigned char* ref, int stride, const int* offsets, int* out)
{
    __m128i acc[N];
    for (int c = 0; c < N; ++c) acc[c] = _mm_setzero_si128();
    for (int j = 0; j < 16; ++j) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur));
        for (int c = 0; c < N; ++c) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + offsets[c]));
            acc[c] = _mm_add_epi32(acc[c], _mm_sad_epu8(a, b));
        }
        cur += stride;
        ref += stride;
    }
    for (int c = 0; c < N; ++c)
        out[c] = _mm_cvtsi128_si32(acc[c]) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(acc[c], acc[c]));
}

int SSE2_Sad(const unsigned char* c, const unsigned char* r, int s)
{
    static constexpr int zero[1] = {0};
    int out[1];
    SadRows<1>(c, r, s, zero, out);
    return out[0];
}

// Fixed candidate counts keep every sum in a register.
void SSE2_Sads(const unsigned char* c, const unsigned char* r, int s, const int* offsets, int count, int* out)
{
    int o9[9] = {};
    int s9[9];
    for (int i = 0; i < count; ++i) o9[i] = offsets[i];
    if (count > 6)
        SadRows<9>(c, r, s, o9, s9);
    else if (count > 5)
        SadRows<6>(c, r, s, o9, s9);
    else
        SadRows<5>(c, r, s, o9, s9);
    for (int i = 0; i < count; ++i) out[i] = s9[i];
}

}  // namespace

const CDctEnc::tagSadKernels& CDctEnc::SadKernelsSse2()
{
    static const tagSadKernels t = {"sse2", SSE2_Sad, SSE2_Sads};
    return t;
}
