// Fixed tables of the DCT codec: coefficient order, base quantisers, the
// transform basis, bit counts and the value-code table.

#include "DctEnc.h"

#include <cmath>
#include <numbers>

// Each entry is row, column and 8 * row + column, so the third number must stay in step with the
// first two: {2, 1, 17}.
const int CDctEnc::ZigZag[64][3] = {
    {0, 0, 0},  {0, 1, 1},  {1, 0, 8},  {2, 0, 16}, {1, 1, 9},  {0, 2, 2},  {0, 3, 3},  {1, 2, 10},
    {2, 1, 17}, {3, 0, 24}, {4, 0, 32}, {3, 1, 25}, {2, 2, 18}, {1, 3, 11}, {0, 4, 4},  {0, 5, 5},
    {1, 4, 12}, {2, 3, 19}, {3, 2, 26}, {4, 1, 33}, {5, 0, 40}, {6, 0, 48}, {5, 1, 41}, {4, 2, 34},
    {3, 3, 27}, {2, 4, 20}, {1, 5, 13}, {0, 6, 6},  {0, 7, 7},  {1, 6, 14}, {2, 5, 21}, {3, 4, 28},
    {4, 3, 35}, {5, 2, 42}, {6, 1, 49}, {7, 0, 56}, {7, 1, 57}, {6, 2, 50}, {5, 3, 43}, {4, 4, 36},
    {3, 5, 29}, {2, 6, 22}, {1, 7, 15}, {2, 7, 23}, {3, 6, 30}, {4, 5, 37}, {5, 4, 44}, {6, 3, 51},
    {7, 2, 58}, {7, 3, 59}, {6, 4, 52}, {5, 5, 45}, {4, 6, 38}, {3, 7, 31}, {4, 7, 39}, {5, 6, 46},
    {6, 5, 53}, {7, 4, 60}, {7, 5, 61}, {6, 6, 54}, {5, 7, 47}, {6, 7, 55}, {7, 6, 62}, {7, 7, 63},
};

const int CDctEnc::m_quantumybase[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,   //
    12, 12, 14, 19, 26,  58,  60,  55,   //
    14, 13, 16, 24, 40,  57,  69,  56,   //
    14, 17, 22, 29, 51,  87,  80,  62,   //
    18, 22, 37, 56, 68,  109, 103, 77,   //
    24, 35, 55, 64, 81,  104, 113, 92,   //
    49, 64, 78, 87, 103, 121, 120, 101,  //
    72, 92, 95, 98, 112, 100, 103, 99,
};

const int CDctEnc::m_quantumbbase[64] = {
    17, 18, 24, 47, 99, 99, 99, 99,  //
    18, 21, 26, 66, 99, 99, 99, 99,  //
    24, 26, 56, 99, 99, 99, 99, 99,  //
    47, 66, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,  //
    99, 99, 99, 99, 99, 99, 99, 99,
};

namespace {

// Prefixes of the value code for n = 0..10 significant bits, and the offsets
// 2^(n-1) of the negative fields.
constexpr int kBitLenCode[11] = {0, 1, 5, 2, 6, 10, 14, 3, 7, 11, 15};
constexpr int kSubDat[12] = {0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024};

}  // namespace

// Row u is the frequency, column x the sample, with 15 fraction bits. Row 0 is 32768 / (2 * sqrt
// 2) cut to 11585. Truncation goes toward zero, so mirrored samples keep equal magnitudes: u = 1
// gives 16069 at x = 0 and -16069 at x = 7.
void CDctEnc::MakeDctTbl()
{
    short a[64];
    for (int u = 0; u < 8; ++u) {
        for (int x = 0; x < 8; ++x) {
            a[u * 8 + x] = u == 0 ? short(11585)
                                  : short(std::trunc(std::cos(double(u * (2 * x + 1)) * std::numbers::pi / 16.0) * 0.5 *
                                                     32768.0));
        }
    }
    // Only two layouts exist: the basis, which the workers pass to the forward transforms, and its
    // transpose, which they pass to the inverse ones.
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            m_DctTbl[r * 8 + c] = a[r * 8 + c];
            m_DctTblT[r * 8 + c] = a[c * 8 + r];
            m_IDctTbl[r * 8 + c] = a[c * 8 + r];
            m_IDctTblT[r * 8 + c] = a[r * 8 + c];
        }
    }
    for (int i = 0; i < 16; ++i) {
        m_Level128[i] = 128;
        m_Zero16[i] = 0;
    }
}

// Must run before MakeWriteBitData, which looks up its bit counts here: 1 gives 1, 5 gives 3, 2047
// gives 11.
void CDctEnc::MakeBitCountTbl()
{
    m_BitCount[0] = 0;
    for (int v = 1; v < 4096; ++v) {
        int n = 0;
        while ((v >> n) != 0) ++n;
        m_BitCount[v] = n;
    }
}

// Each code must invert ReadCode, with the prefix in the low bits and the field above. For -5, n
// is 3 and the field 5 - 4 = 1, so the code is 1 << 4 | 2 = 18 in 7 bits; ReadCode finds the
// field's top bit clear and returns -(1 + 4).
void CDctEnc::MakeWriteBitData()
{
    for (int v = -4095; v <= 4095; ++v) {
        // No code exists for 2048 and above: those entries hold the codes of
        // +-2047, so a table lookup saturates instead of writing the bits a
        // decoder would read as a zero run.
        const int cv = ClampCodeValue(v);
        tagWriteBitData& e = m_WriteBitData[v + 4095];
        // Family B of ReadCode takes these three zero bits as run 0; in the other family they only
        // begin a 7-bit run code.
        if (cv == 0) {
            e.code = 0;
            e.length = 3;
            continue;
        }
        const int mag = cv < 0 ? -cv : cv;
        const int n = m_BitCount[mag];
        const int f = cv > 0 ? cv : mag - kSubDat[n];
        if (n <= 2) {
            e.code = uint16_t(f << 3 | kBitLenCode[n]);
            e.length = uint16_t(n + 3);
        } else if (n <= 9) {
            e.code = uint16_t(f << 4 | kBitLenCode[n]);
            e.length = uint16_t(n + 4);
        } else {
            // The bit above the prefix tells 11 bits from 10. The largest value, 2047, gives 65535
            // in 16 bits, which just fills the code.
            e.code = uint16_t((2 * f + (n == 11 ? 1 : 0)) << 4 | 15);
            e.length = uint16_t(n + 5);
        }
    }
    m_WriteBitData[8191] = {0, 0};
    m_WriteBitData[8192] = {0, 0};
}
