// NEON forms of the motion search's SAD kernels: one pass over the 16 rows
// of the block scores every candidate with vabd and pairwise widening adds.

#include <arm_neon.h>

#include "DctEnc.h"

namespace {

template <int N>
inline void SadRows(const unsigned char* cur, const unsigned char* ref, int stride, const int* offsets, int* out)
{
    uint16x8_t acc[N];
    for (int c = 0; c < N; ++c) acc[c] = vdupq_n_u16(0);
    // 16 rows of pairwise sums of differences stay below 2^16 per lane.
    for (int j = 0; j < 16; ++j) {
        const uint8x16_t a = vld1q_u8(cur);
        for (int c = 0; c < N; ++c) acc[c] = vpadalq_u8(acc[c], vabdq_u8(a, vld1q_u8(ref + offsets[c])));
        cur += stride;
        ref += stride;
    }
    for (int c = 0; c < N; ++c) out[c] = int(vaddlvq_u16(acc[c]));
}

int NEON_Sad(const unsigned char* c, const unsigned char* r, int s)
{
    static constexpr int zero[1] = {0};
    int out[1];
    SadRows<1>(c, r, s, zero, out);
    return out[0];
}

// Fixed candidate counts keep every sum in a register.
void NEON_Sads(const unsigned char* c, const unsigned char* r, int s, const int* offsets, int count, int* out)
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

const CDctEnc::tagSadKernels& CDctEnc::SadKernelsNeon()
{
    static const tagSadKernels t = {"neon", NEON_Sad, NEON_Sads};
    return t;
}
