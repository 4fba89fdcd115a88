// The encoding half of CDctEnc: set-up, the transform stage (quality
// schedule, input conversion, bands on the encode workers, motion search and
// reconstruction) and the entropy stage that writes frame records.

#include "DctEnc.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "BmpDct.h"
#include "BmpUtil.h"

namespace {

// The bit writer of the format: one 32-bit store per code, clearing the
// three bytes after the current one.
struct BitOut {
    unsigned char* buf;
    int pos;
    void Put(uint32_t code, int len)
    {
        unsigned char* p = buf + (pos >> 3);
        const uint32_t word = uint32_t(p[0]) | (code << (pos & 7));
        std::memcpy(p, &word, 4);
        pos += len;
    }
};

// Values and zero runs of one plane stream.
struct Coder {
    const CDctEnc& codec;
    BitOut out;
    bool familyB;
    int64_t pending = 0;
    void Value(int v)
    {
        if (v == 0) {
            ++pending;
            return;
        }
        Flush();
        const tagWriteBitData& e = codec.ValueCode(v);
        out.Put(e.code, e.length);
    }
    void Zeros(int64_t n) { pending += n; }
    void Flush()
    {
        if (pending) out.pos += CDctEnc::FlushRun(out.buf, out.pos, pending, familyB);
        pending = 0;
    }
};

// Bit i set when natural coefficient i of the block (its difference to prev
// when prev is given) is not zero. Most blocks of a predicted frame are all
// zero, which the first, vectorisable test finds.
uint64_t NonZeroMask(const short* c, const short* prev)
{
    uint16_t any = 0;
    if (prev) {
        for (int i = 0; i < 64; ++i) any |= uint16_t(c[i] ^ prev[i]);
    } else {
        for (int i = 0; i < 64; ++i) any |= uint16_t(c[i]);
    }
    if (!any) return 0;
    // Four values per 64-bit word: the top bit of each 16-bit lane is set
    // when the lane is not zero, and one multiply gathers the four top bits
    // (their products land on distinct bits, so nothing carries).
    constexpr uint64_t kLow = 0x7FFF7FFF7FFF7FFFull;
    constexpr uint64_t kGather = (1ull << 48) | (1ull << 33) | (1ull << 18) | (1ull << 3);
    uint64_t m = 0;
    for (int i = 0; i < 64; i += 4) {
        uint64_t x;
        std::memcpy(&x, c + i, 8);
        if (prev) {
            uint64_t p;
            std::memcpy(&p, prev + i, 8);
            x ^= p;
        }
        const uint64_t top = ((x | ((x & kLow) + kLow)) & ~kLow) >> 15;
        m |= ((top * kGather) >> 48 & 15) << i;
    }
    return m;
}

}  // namespace

int CDctEnc::InitEncode(int width, int height, int threads, unsigned int mode, int inputMode, unsigned int ownBuffers,
                        int spare)
{
    (void)spare;
    if (m_EndCodec) (this->*m_EndCodec)();
    m_InputMode = uint8_t(inputMode);
    m_OwnBuffers = ownBuffers ? 1 : 0;
    m_DctMode = int32_t(mode & 3);
    SetFrameSize(width, height);
    const size_t luma = size_t(m_Width) * size_t(m_Height);
    const size_t chroma = luma / 4;
    const size_t set = luma + 2 * chroma;
    m_EndCodec = &CDctEnc::EndEncodeOwned;
    // Sizes outside what a record can describe, no memory, or workers the
    // system would not start: every transform and entropy step then
    // refuses with -1.
    if (!SizeFits(width, height)) return -1;
    const int n = std::min(threads, std::min(ZemWorkerCap(), m_QueCount));
    if (n >= 1 && !StartWorkers(true, n)) return -1;
    m_EncAlloc = static_cast<unsigned char*>(std::malloc(3 * set));
    if (!m_EncAlloc) return -1;
    unsigned char** sets[3] = {m_InPlane, m_RefPlane, m_ReconPlane};
    for (int s = 0; s < 3; ++s) {
        unsigned char* base = m_EncAlloc + s * set;
        InitInputPlanes(base);
        SplitPlanes(base, sets[s]);
    }
    const size_t mbCount = luma / 256;
    m_VectorX = new short[mbCount]();
    m_VectorY = new short[mbCount]();
    if (m_OwnBuffers) {
        m_pDctData = static_cast<short*>(std::calloc(set, 4));
        m_pDctDataNew = static_cast<short*>(std::calloc(set, 4));
    } else {
        m_pDctData = nullptr;
        m_pDctDataNew = nullptr;
    }
    m_NotKeyCount = 0;
    MakeWriteBitData();
    return 0;
}

size_t CDctEnc::InputPlaneBytes() const
{
    const size_t luma = size_t(m_Width) * size_t(m_Height);
    return luma + luma / 2;
}

void CDctEnc::InitInputPlanes(unsigned char* set) const
{
    const size_t luma = size_t(m_Width) * size_t(m_Height);
    std::memset(set, 0, luma);
    std::memset(set + luma, 128, luma / 2);
}

void CDctEnc::SplitPlanes(unsigned char* set, unsigned char** planes) const
{
    const size_t luma = size_t(m_Width) * size_t(m_Height);
    planes[0] = set;
    planes[1] = set + luma;
    planes[2] = set + luma + luma / 4;
}

void CDctEnc::UseInputPlanes(unsigned char* set)
{
    if (!m_EncAlloc) return;
    SplitPlanes(set ? set : m_EncAlloc, m_InPlane);
}

void CDctEnc::SetFrameSize(int width, int height)
{
    m_SrcWidth = width;
    m_SrcHeight = height;
    m_Width = SizeFits(width, height) ? PadSize(width) : 16;
    m_Height = SizeFits(width, height) ? PadSize(height) : 16;
}

void CDctEnc::SetInputMode(unsigned char mode) { m_InputMode = mode; }

void CDctEnc::EndEncode(unsigned int freeBuffers)
{
    StopWorkers(true);
    FreeEncodePlanes(freeBuffers != 0);
    m_EndCodec = nullptr;
}

void CDctEnc::FreeEncodePlanes(bool freeBuffers)
{
    std::free(m_EncAlloc);
    m_EncAlloc = nullptr;
    for (int p = 0; p < 3; ++p) m_InPlane[p] = m_RefPlane[p] = m_ReconPlane[p] = nullptr;
    delete[] m_VectorX;
    delete[] m_VectorY;
    m_VectorX = m_VectorY = nullptr;
    if (freeBuffers) {
        std::free(m_pDctData);
        std::free(m_pDctDataNew);
        m_pDctData = m_pDctDataNew = nullptr;
    }
}

int CDctEnc::CoefBytes() const { return 2 * (m_Width * m_Height + 2 * (m_Width / 2) * (m_Height / 2)); }

int CDctEnc::CoefBufferBytes() const { return CoefBytes() + 4 + 4 * (m_Width / 16) * (m_Height / 16); }

int CDctEnc::RecordBufferBytes() const
{
    // At most 16 bits per coefficient and per vector component.
    return 24 + CoefBytes() + 4 * (m_Width / 16) * (m_Height / 16) + 1 + 3 * 3 + 3;
}

int CDctEnc::ScheduleQuality(bool isKey, unsigned int* type)
{
    const int u = m_UserQuality;
    const bool plus = m_DctMode & kModePlus;
    const bool tall = m_Height >= 481;
    if (isKey) {
        *type = 0;
        if (plus && u <= 90) return (m_ForcedKey && tall && u < 76) ? 75 : 90;
        return u;
    }
    const int c = ++m_NotKeyCount;
    if (!plus) {
        *type = 0;
        return u;
    }
    *type = 1;
    if (u >= 50 && u <= 90 && c % 15 == 0) return (tall && u < 76) ? 75 : 90;
    return tall ? u : std::min(u + 10, 100);
}

void CDctEnc::Dct8(unsigned char* src, short* dst, int stride, float* factors)
{
    if (m_DctMode & kModePlus)  // rebuilt from: clamped as coded
        CBmpDct::Dct_DifKeyClamped(src, dst, stride, factors, m_DctTbl, m_IDctTblT);
    else
        CBmpDct::Dct_Basic(src, dst, stride, factors, m_DctTbl, m_IDctTblT, m_Level128);
}

namespace {

// The padded area past the picture repeats its last column and row: a
// block that reaches past the edge then codes the edge's own colour, where
// a black or stale pad would pull the last pixels toward it (and a picture
// smaller than one block toward grey). Decoders drop the pad, so the format
// and every size that is a multiple of 16 stay as they were. The RGB
// layouts give ceil(W/2) x ceil(H/2) chroma samples, the planar ones
// (W/2) x (H/2); a plane with nothing to repeat is neutral.
void PadPlane(uint8_t* plane, int stride, int rows, int w, int h, uint8_t neutral)
{
    if (w <= 0 || h <= 0) {
        std::memset(plane, neutral, static_cast<size_t>(stride) * rows);
        return;
    }
    for (int y = 0; y < h; ++y) {
        uint8_t* row = plane + static_cast<size_t>(y) * stride;
        std::memset(row + w, row[w - 1], static_cast<size_t>(stride - w));
    }
    for (int y = h; y < rows; ++y)
        std::memcpy(plane + static_cast<size_t>(y) * stride, plane + static_cast<size_t>(h - 1) * stride,
                    static_cast<size_t>(stride));
}

void PadPlanes(const CDctEnc& c, uint8_t* const* in)
{
    const int W = c.m_SrcWidth, H = c.m_SrcHeight, pW = c.m_Width, pH = c.m_Height;
    if (W >= pW && H >= pH) return;
    const bool rgb = c.m_InputMode == 0 || c.m_InputMode == 4;
    const int cw = rgb ? (W + 1) / 2 : W / 2, ch = rgb ? (H + 1) / 2 : H / 2;
    PadPlane(in[0], pW, pH, W, H, 16);
    PadPlane(in[1], pW / 2, pH / 2, cw, ch, 128);
    PadPlane(in[2], pW / 2, pH / 2, cw, ch, 128);
}

void ConvertInput(const CDctEnc& c, unsigned int* picture, uint8_t* const* in)
{
    if (!picture) return;
    const int W = c.m_SrcWidth, H = c.m_SrcHeight, pW = c.m_Width, pH = c.m_Height;
    auto* bytes = reinterpret_cast<uint8_t*>(picture);
    switch (c.m_InputMode) {
    case 0: CBmpUtil::RGBtoYV12(picture, W, H, pW, pH, in[0], in[1], in[2], 0); break;
    case 1: CBmpUtil::CopyFromYV12(in[0], in[1], in[2], bytes, W, H, pW, pH, 1); break;
    case 2: CBmpUtil::YV12AtoYV12(bytes, in[0], in[1], in[2], W, H, pW, pH, 1); break;
    case 3: CBmpUtil::YV12GtoYV12(bytes, in[0], in[1], in[2], W, H, pW, pH, 1); break;
    case 4: CBmpUtil::RGBtoYV12(picture, W, H, pW, pH, in[0], in[1], in[2], 1); break;
    default: return;  // the owner filled the input planes
    }
    PadPlanes(c, in);
}

}  // namespace

void CDctEnc::ConvertPicture(unsigned int* picture, unsigned char* set)
{
    // Row pairs of an RGB picture convert on their own: pieces on the
    // workers give the bytes of one pass.
    if (picture && m_EncodeThreadNum > 0 && (m_InputMode == 0 || m_InputMode == 4) && m_SrcWidth > 1) {
        tagDCTEncodeRequest round{};
        round.Kind = 6;
        round.pSrc = set;
        round.pPicture = picture;
        round.Items = (m_SrcHeight + kConvertRows - 1) / kConvertRows;
        RunClaimed(round, 1);
        unsigned char* planes[3];
        SplitPlanes(set, planes);
        PadPlanes(*this, planes);
        return;
    }
    unsigned char* planes[3];
    SplitPlanes(set, planes);
    ConvertInput(*this, picture, planes);
}

int CDctEnc::ExeDCTAsKeyFrame(unsigned int* picture)
{
    if (!m_EncAlloc || !m_pDctData) return -1;
    unsigned int type = 0;
    SetQuality(ScheduleQuality(true, &type), 0);
    ConvertInput(*this, picture, m_InPlane);
    MakeForwardFactors(m_FactorY, m_FactorC);
    EncodeBands(false, false, m_pDctData);
    if (!m_OwnBuffers) {
        const int32_t q = m_Quality;
        std::memcpy(reinterpret_cast<unsigned char*>(m_pDctData) + CoefBytes(), &q, 4);
    }
    return CoefBytes();
}

int CDctEnc::ExeDCTAsNotKeyFrame(unsigned int* picture)
{
    if (!m_EncAlloc || !m_pDctDataNew) return -1;
    const bool plus = m_DctMode & kModePlus;
    ConvertInput(*this, picture, m_InPlane);
    unsigned int type = 0;
    const int quality = ScheduleQuality(false, &type);
    SetQuality(quality, type);
    MakeForwardFactors(m_FactorY, m_FactorC);
    const int mbCount = (m_Width / 16) * (m_Height / 16);
    // A frame found unfit leaves coefficients and reconstruction half
    // written; the key frame that replaces it writes them all again.
    m_NoVectorNum.store(0, std::memory_order_relaxed);
    EncodeBands(plus, plus, m_pDctDataNew);
    if (plus && m_NoVectorNum.load(std::memory_order_relaxed) >= UnfitCount()) return -1;
    if (plus) {
        for (int p = 0; p < 3; ++p) std::swap(m_RefPlane[p], m_ReconPlane[p]);
    }
    if (!m_OwnBuffers) {
        unsigned char* trailer = reinterpret_cast<unsigned char*>(m_pDctDataNew) + CoefBytes();
        const int32_t q = m_Quality;
        std::memcpy(trailer, &q, 4);
        if (plus) {
            std::memcpy(trailer + 4, m_VectorX, sizeof(short) * mbCount);
            std::memcpy(trailer + 4 + 2 * mbCount, m_VectorY, sizeof(short) * mbCount);
        }
    }
    return CoefBytes();
}

int CDctEnc::EncodeKeyBuf(short* coefficients, int width, int height, unsigned char* out) const
{
    out[0] = 0;
    const bool rows = m_DctMode & kModeZem3;
    Coder c{*this, {out, 0}, rows};
    const int blocksPerRow = width / 8;
    int dc = 0;  // the DC prediction runs on across block rows
    auto dcDiff = [&](const short* block) {
        const int d = ClampCodeValue(block[0] - dc);
        dc += d;
        return d;
    };
    for (int br = 0; br < height / 8; ++br) {
        const short* row = coefficients + int64_t(br) * blocksPerRow * 64;
        if (!rows) {
            for (int b = 0; b < blocksPerRow; ++b) {
                const short* block = row + b * 64;
                c.Value(dcDiff(block));
                for (int k = 1; k < 64; ++k) c.Value(block[ZigZag[k][2]]);
            }
            c.Flush();  // a run never crosses a block row here
            continue;
        }
        for (int b = 0; b < blocksPerRow; ++b) c.Value(dcDiff(row + b * 64));
        for (int k = 1; k < 64; ++k) {
            const int z = ZigZag[k][2];
            for (int b = 0; b < blocksPerRow; ++b) c.Value(row[b * 64 + z]);
        }
    }
    c.Flush();
    return c.out.pos;
}

// The coefficients are read once, in order, into masks of the non-zero
// values; the scan then visits only those values and counts the zeros
// between them, instead of testing each coefficient in scan order (which in
// the row-interleaved order strides across a whole block row per step).
int CDctEnc::EncodeNotKeyBuf(short* coefficients, short* previous, int width, int height, unsigned char* out) const
{
    out[0] = 0;
    const bool rows = m_DctMode & kModeZem3;
    const bool diff = !(m_DctMode & kModePlus);
    Coder c{*this, {out, 0}, rows};
    const int blocksPerRow = width / 8;
    // Row order: per natural index z, a bit set of the blocks whose value is not zero.
    const int words = (blocksPerRow + 63) / 64;
    std::vector<uint64_t> blocksOf(rows ? size_t(64) * size_t(words) : 0, 0);
    // Block order: the scan position of each natural index.
    int scanOf[64];
    for (int k = 0; k < 64; ++k) scanOf[ZigZag[k][2]] = k;
    for (int br = 0; br < height / 8; ++br) {
        const int64_t base = int64_t(br) * blocksPerRow * 64;
        const short* row = coefficients + base;
        const short* prev = diff ? previous + base : nullptr;
        auto value = [&](int at) { return diff ? row[at] - prev[at] : int(row[at]); };
        if (!rows) {
            for (int b = 0; b < blocksPerRow; ++b) {
                uint64_t m = NonZeroMask(row + b * 64, prev ? prev + b * 64 : nullptr);
                uint64_t scan = 0;
                for (; m; m &= m - 1) scan |= uint64_t(1) << scanOf[std::countr_zero(m)];
                int next = 0;
                for (; scan; scan &= scan - 1) {
                    const int k = std::countr_zero(scan);
                    c.Zeros(k - next);
                    c.Value(value(b * 64 + ZigZag[k][2]));
                    next = k + 1;
                }
                c.Zeros(64 - next);
            }
            continue;
        }
        for (int b = 0; b < blocksPerRow; ++b) {
            const uint64_t bit = uint64_t(1) << (b & 63);
            uint64_t* word = blocksOf.data() + b / 64;
            for (uint64_t m = NonZeroMask(row + b * 64, prev ? prev + b * 64 : nullptr); m; m &= m - 1)
                word[size_t(std::countr_zero(m)) * size_t(words)] |= bit;
        }
        for (int k = 0; k < 64; ++k) {
            const int z = ZigZag[k][2];
            uint64_t* set = blocksOf.data() + size_t(z) * size_t(words);
            int next = 0;
            for (int w = 0; w < words; ++w) {
                for (uint64_t m = set[w]; m; m &= m - 1) {
                    const int b = w * 64 + std::countr_zero(m);
                    c.Zeros(b - next);
                    c.Value(value(b * 64 + z));
                    next = b + 1;
                }
                set[w] = 0;
            }
            c.Zeros(blocksPerRow - next);
        }
    }
    c.Flush();
    return c.out.pos;
}

int CDctEnc::EncodeRecord(const short* coef, const short* previous, const short* vx, const short* vy, int quality,
                          bool isKey, unsigned char* out) const
{
    const int pW = m_Width, pH = m_Height;
    int offset = 24;
    if (!isKey && (m_DctMode & kModePlus)) offset += WriteVectorSection(out + offset, vx, vy, (pW / 16) * (pH / 16));
    const int64_t luma = int64_t(pW) * pH;
    const int64_t planeAt[3] = {0, luma, luma + luma / 4};
    const int planeW[3] = {pW, pW / 2, pW / 2};
    const int planeH[3] = {pH, pH / 2, pH / 2};
    int lengths[3];
    for (int p = 0; p < 3; ++p) {
        short* c = const_cast<short*>(coef) + planeAt[p];
        const int bits = isKey ? EncodeKeyBuf(c, planeW[p], planeH[p], out + offset)
                               : EncodeNotKeyBuf(c, const_cast<short*>(previous) + (previous ? planeAt[p] : 0),
                                                 planeW[p], planeH[p], out + offset);
        lengths[p] = (bits + 7) / 8;
        offset += lengths[p];
    }
    WriteFrameHeader(out, uint32_t(m_DctMode), pW, pH, quality, lengths[0], lengths[1], lengths[2]);
    return offset;
}

int CDctEnc::ExeEncodeAsKeyFrame(unsigned char* out)
{
    if (!m_EncAlloc || !m_pDctData) return -1;
    return EncodeRecord(m_pDctData, nullptr, nullptr, nullptr, m_Quality, true, out);
}

int CDctEnc::ExeEncodeAsNotKeyFrame(unsigned char* out)
{
    if (!m_EncAlloc || !m_pDctData || !m_pDctDataNew) return -1;
    if (!(m_DctMode & kModePlus)) {
        // Keep as this frame's coefficients what the decoder rebuilds from
        // the coded (saturated) differences.
        const int64_t count = CoefBytes() / 2;
        for (int64_t i = 0; i < count; ++i) {
            const int d = m_pDctDataNew[i] - m_pDctData[i];
            if (d != ClampCodeValue(d)) m_pDctDataNew[i] = short(m_pDctData[i] + ClampCodeValue(d));
        }
    }
    const int bytes = EncodeRecord(m_pDctDataNew, m_pDctData, m_VectorX, m_VectorY, m_Quality, false, out);
    std::swap(m_pDctData, m_pDctDataNew);
    return bytes;
}

int CDctEnc::ExeEncodeAsKeyFrameIn(short* coefficients, unsigned char* out) const
{
    if (!m_EncAlloc || !coefficients) return -1;
    int32_t quality;
    std::memcpy(&quality, reinterpret_cast<const unsigned char*>(coefficients) + CoefBytes(), 4);
    return EncodeRecord(coefficients, nullptr, nullptr, nullptr, quality, true, out);
}

int CDctEnc::ExeEncodeAsNotKeyFrameIn(short* coefficients, short* previous, unsigned char* out) const
{
    const bool plus = m_DctMode & kModePlus;
    if (!m_EncAlloc || !coefficients || (!plus && !previous)) return -1;
    const unsigned char* trailer = reinterpret_cast<const unsigned char*>(coefficients) + CoefBytes();
    int32_t quality;
    std::memcpy(&quality, trailer, 4);
    const int mbCount = (m_Width / 16) * (m_Height / 16);
    const short* vx = reinterpret_cast<const short*>(trailer + 4);
    const short* vy = vx + mbCount;
    return EncodeRecord(coefficients, previous, plus ? vx : nullptr, plus ? vy : nullptr, quality, false, out);
}
