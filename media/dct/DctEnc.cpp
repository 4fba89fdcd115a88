// CDctEnc: construction, codec modes and the quantiser tables.

#include "DctEnc.h"

#include <cmath>
#include <cstring>

#include "winport.h"

// Sets up the codec object, maps codec numbers to mode flags and keeps the quantiser tables for
// the current quality. SetQuality fills the tables that the decoder multiplies by and from which
// MakeForwardFactors takes its reciprocals. One finished set per table type is kept in a slot, so
// frames that alternate between the types need no recalculation while each type's quality stays
// the same.
CDctEnc::CDctEnc()
    : m_pDctData(nullptr), m_pDctDataNew(nullptr), m_ForcedKey(0), m_NotKeyCount(0), m_DctMode(0), m_Quality(-1000),
      m_QuantType(0xFFFFFFFFu), m_UserQuality(75), m_Width(0), m_Height(0), m_SrcWidth(0), m_SrcHeight(0), m_Header{},
      m_VectorX(nullptr), m_VectorY(nullptr), m_EncodeQue(new CQue[size_t(ZemWorkerCap())]),
      m_DecodeQue(new CQue[size_t(ZemWorkerCap())]), m_EncodeThreadNum(0), m_DecodeThreadNum(0), m_Decoded(0),
      m_NoVectorNum(0), m_OutputMode(0), m_InputMode(0), m_OwnBuffers(0), m_EndCodec(nullptr)
{
    for (int p = 0; p < 3; ++p) {
        m_DecPlane[p] = nullptr;
        m_DecRefPlane[p] = nullptr;
        m_InPlane[p] = nullptr;
        m_RefPlane[p] = nullptr;
        m_ReconPlane[p] = nullptr;
        m_DecodeMap[p] = nullptr;
    }
    std::memset(m_WriteBitData, 0, sizeof(m_WriteBitData));
    std::memset(m_QuantSlot, 0, sizeof(m_QuantSlot));
    m_SlotQuality[0] = -1000;
    m_SlotQuality[1] = -1000;
    MakeDctTbl();
    MakeBitCountTbl();
    SetQuality(75, 0);
    // The first later call computes its tables afresh.
    m_SlotQuality[0] = -1000;
    m_SlotQuality[1] = -1000;
}

CDctEnc::~CDctEnc()
{
    // The active mode shuts down through its own end method, which may stop workers, so the queues
    // are deleted only afterwards.
    if (m_EndCodec) (this->*m_EndCodec)();
    delete[] m_EncodeQue;
    delete[] m_DecodeQue;
}

int CDctEnc::DctModeOfCodec(int codec)
{
    switch (codec) {
    case 2: return 0;
    case 3: return int(kModePlus);
    case 6: return int(kModeZem3);
    case 7: return int(kModeZem3 | kModePlus);
    default: return -1;
    }
}

int CDctEnc::CodecOfDctMode(uint32_t mode)
{
    // As the inverse of DctModeOfCodec, this order relies on kModeZem3 being 1 and kModePlus being
    // 2.
    static const int codecs[4] = {2, 6, 3, 7};
    return codecs[mode & 3];
}

// kModePlus does not affect the scan. In the row orders, one coefficient is coded for all blocks
// of a row before the next coefficient; in the raster orders, each block is finished first.
CDctEnc::ScanOrder CDctEnc::ScanOrderOf(uint32_t mode, bool isKey)
{
    const bool rows = mode & kModeZem3;
    if (isKey) return rows ? ScanKeyRows : ScanKeyRaster;
    return rows ? ScanNotKeyRows : ScanNotKeyRaster;
}

namespace {

// The double-precision rule of the format: trunc toward zero, results below
// 2 become 1. Qualities outside 0..100 (a damaged header) give values kept
// inside the 16-bit range instead of overflowing.
short QuantValue(double v)
{
    v = std::trunc(v);
    // The floor of 1 also keeps the divisors in MakeForwardFactors from being zero.
    if (v < 2.0) return 1;
    if (v > 32767.0) return 32767;
    return short(v);
}

}  // namespace

void CDctEnc::SetQuality(int quality, unsigned int type)
{
    const uint32_t t = type ? 1u : 0u;
    if (t == m_QuantType && quality == m_Quality) return;
    short* tables[4] = {m_QuantY, m_QuantC, m_QuantYNatural, m_QuantCNatural};
    if (m_SlotQuality[t] == quality) {
        for (int i = 0; i < 4; ++i) std::memcpy(tables[i], m_QuantSlot[t][i], sizeof(short) * 64);
    } else {
        // s runs from -1 at quality 0 through 0 at 50 to 1 at 100. For type 0, a base of 16 gives
        // 8 at quality 75, and 255 - 239 * 0.5 = 135.5, cut to 135, at 25.
        const double s = double(2 * int64_t(quality) - 100) / 100.0;
        for (int v = 0; v < 8; ++v) {
            for (int u = 0; u < 8; ++u) {
                const int natural = v * 8 + u;
                const int base = u * 8 + v;  // the tables are applied transposed
                if (t == 0) {
                    const int qy = m_quantumybase[base];
                    const int qc = m_quantumbbase[base];
                    m_QuantYNatural[natural] = QuantValue(s >= 0 ? qy * (1.0 - s) : 255.0 - (255 - qy) * (1.0 + s));
                    m_QuantCNatural[natural] = QuantValue(s >= 0 ? qc * (1.0 - s) : 255.0 - (255 - qc) * (1.0 + s));
                } else {
                    // Type 1 ignores the base tables: every entry is 48 at quality 0, 16 at 50 and
                    // 1 at 100.
                    const short flat = QuantValue(s >= 0 ? (1.0 - s) * 16.0 : -32.0 * s + 16.0);
                    m_QuantYNatural[natural] = flat;
                    m_QuantCNatural[natural] = flat;
                }
            }
        }
        for (int k = 0; k < 64; ++k) {
            // These copies are in scan order, so the decoder can index them by k while it places
            // the value at ZigZag[k][2].
            m_QuantY[k] = m_QuantYNatural[ZigZag[k][2]];
            m_QuantC[k] = m_QuantCNatural[ZigZag[k][2]];
        }
        for (int i = 0; i < 4; ++i) std::memcpy(m_QuantSlot[t][i], tables[i], sizeof(short) * 64);
        m_SlotQuality[t] = quality;
    }
    m_Quality = quality;
    m_QuantType = t;
}

void CDctEnc::SetUserQuality(int quality)
{
    m_UserQuality = quality;
    SetQuality(quality, 0);
}

// The factors are in natural order and follow the last SetQuality call, so they must be made again
// after the quality or type changes.
void CDctEnc::MakeForwardFactors(float* luma, float* chroma) const
{
    for (int i = 0; i < 64; ++i) {
        luma[i] = 1.0f / (float(m_QuantYNatural[i]) * 1048576.0f);
        chroma[i] = 1.0f / (float(m_QuantCNatural[i]) * 1048576.0f);
    }
}
