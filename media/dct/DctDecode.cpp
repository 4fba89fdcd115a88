// The decoding half of CDctEnc: frame records back into pictures. Entropy
// decoding runs on the owner's thread; the inverse transform of the rows it
// has passed (and then the output of the luma rows) runs on the decode
// workers meanwhile.

#include "DctEnc.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "BmpDct.h"
#include "BmpUtil.h"
#include "DctReadCode.h"

int CDctEnc::InitDecode(int width, int height, int threads)
{
    if (m_EndCodec) (this->*m_EndCodec)();
    m_DctMode = 0;
    SetFrameSize(width, height);
    const size_t luma = size_t(m_Width) * size_t(m_Height);
    const size_t chroma = luma / 4;
    // Two picture sets, each plane 16 bytes longer, then the change maps.
    const size_t planeBytes[3] = {luma + 16, chroma + 16, chroma + 16};
    const size_t mapBytes[3] = {luma / 64, chroma / 64, chroma / 64};
    size_t total = 0;
    for (int p = 0; p < 3; ++p) total += 2 * planeBytes[p] + mapBytes[p];
    m_EndCodec = &CDctEnc::EndDecode;
    if (!SizeFits(width, height)) return -1;  // every decode then refuses with -1
    m_DecAlloc = static_cast<unsigned char*>(std::malloc(total));
    m_pDctData = static_cast<short*>(std::calloc(luma + 2 * chroma, sizeof(short)));
    if (!m_DecAlloc || !m_pDctData) {
        FreeDecodePlanes();  // every decode then refuses with -1
        return -1;
    }
    unsigned char* at = m_DecAlloc;
    for (unsigned char** set : {m_DecPlane, m_DecRefPlane}) {
        for (int p = 0; p < 3; ++p) {
            set[p] = at;
            std::memset(at, p == 0 ? 0 : 128, planeBytes[p]);
            at += planeBytes[p];
        }
    }
    for (int p = 0; p < 3; ++p) {
        m_DecodeMap[p] = at;
        std::memset(at, 0, mapBytes[p]);
        at += mapBytes[p];
    }
    const size_t mbCount = luma / 256;
    m_VectorX = new short[mbCount]();
    m_VectorY = new short[mbCount]();
    m_Decoded = 0;
    m_NeedKey = 0;
    m_DecCoefClear = true;  // calloc'd
    m_OutputMode = 0;
    const int n = std::min(std::max(threads, 1), std::min(ZemWorkerCap(), m_QueCount));
    if (n >= 2 && !StartWorkers(false, n)) {
        FreeDecodePlanes();  // as for no memory: every decode refuses with -1
        return -1;
    }
    m_DecodeThreadNum = n;
    return 0;
}

void CDctEnc::SetOutputMode(int mode) { m_OutputMode = uint8_t(mode); }

void CDctEnc::EndDecode()
{
    if (m_DecodeThreadNum >= 2) StopWorkers(false);
    m_DecodeThreadNum = 0;
    FreeDecodePlanes();
    m_EndCodec = nullptr;
}

void CDctEnc::FreeDecodePlanes()
{
    std::free(m_DecAlloc);
    m_DecAlloc = nullptr;
    for (int p = 0; p < 3; ++p) m_DecPlane[p] = m_DecRefPlane[p] = m_DecodeMap[p] = nullptr;
    std::free(m_pDctData);
    m_pDctData = nullptr;
    delete[] m_VectorX;
    delete[] m_VectorY;
    m_VectorX = m_VectorY = nullptr;
}

void CDctEnc::IDct(short* coefficients, unsigned char* dst, int stride)
{
    CBmpDct::IDct_Frame(coefficients, dst, stride, m_DctTblT, m_IDctTbl);
}

void CDctEnc::IDctWithAdd(short* coefficients, unsigned char* dst, int stride)
{
    CBmpDct::IDctWithAdd(coefficients, dst, stride, m_DctTblT, m_IDctTbl);
}

// ---------------------------------------------------------------------------
// Header and vectors

namespace {

// Every vector but the intra mark must keep its 16 x 16 area inside the
// reference plane (the chroma blocks then stay inside theirs too).
bool VectorsInside(const short* vx, const short* vy, int pW, int pH)
{
    const int cols = pW / 16, rows = pH / 16;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const int i = r * cols + c;
            if (vx[i] == CDctEnc::kIntraMark) continue;  // its dy means nothing
            const int x = 16 * c + vx[i], y = 16 * r + vy[i];
            if (x < 0 || y < 0 || x + 16 > pW || y + 16 > pH) return false;
        }
    }
    return true;
}

}  // namespace

int CDctEnc::DecodeDctBufWithMap1(unsigned char* record, int recordBytes, unsigned int isKey, tagDctRecordView* view)
{
    if (!m_DecAlloc) return -1;
    const int mbCount = (m_Width / 16) * (m_Height / 16);
    tagDctRecordView v;
    if (ReadFrameRecord(record, recordBytes, isKey != 0, &v, m_VectorX, m_VectorY, mbCount) != 0) return -1;
    if (v.header.Width != m_Width || v.header.Height != m_Height) return -1;
    if (v.header.Quality < 0 || v.header.Quality > 100) return -1;
    const bool motion = !isKey && (v.mode & kModePlus);
    if (motion && !VectorsInside(m_VectorX, m_VectorY, m_Width, m_Height)) return -1;
    m_Header = v.header;
    m_DctMode = int32_t(v.mode);
    SetQuality(v.header.Quality, motion ? 1 : 0);
    *view = v;
    return 0;
}

int CDctEnc::DecodeDctBuf1(unsigned char* record, int recordBytes, unsigned int isKey, tagDctRecordView* view)
{
    m_Decoded = 0;
    return DecodeDctBufWithMap1(record, recordBytes, isKey, view);
}

// ---------------------------------------------------------------------------
// Entropy decoding of one plane

namespace {

// Pending zeros of a stream and the next value in scan order.
struct Reader {
    const unsigned char* buf;
    int bytes;
    int pos;
    int64_t skip;
    bool familyB;
    // The value at the next position: 0 while a run lasts.
    int Next()
    {
        if (skip > 0) {
            --skip;
            return 0;
        }
        int run = 0;
        const int v = dctbits::ReadCode(&pos, buf, &run, bytes, familyB);
        if (!v) skip = run;
        return v;
    }
    // Passes over up to n positions of a run at once; returns how many.
    int Skip(int n)
    {
        const int s = int(std::min<int64_t>(skip, n));
        skip -= s;
        return s;
    }
    bool Ok() const { return skip == 0 && int64_t(pos) <= int64_t(bytes) * 8; }
};

enum class Apply { Set, Add, Sub };

// Entropy decoding of one plane, a run of block rows at a time: the scans
// run row after row of blocks, so the rows decoded so far are final while
// the reader goes on (the transform of a frame's first rows may start then).
class PlaneDecoder {
public:
    // clearCoefficients: set-apply frames start from zero coefficients;
    // false when the caller knows they are zero already.
    PlaneDecoder(const CDctEnc& codec, const unsigned char* stream, int streamBytes, int width, int height,
                 short* coefficients, unsigned char* map, unsigned int isKey, const short* deq, unsigned int reverse,
                 bool clearCoefficients)
        : m_Rows(codec.m_DctMode & CDctEnc::kModeZem3), m_Key(isKey != 0), m_BlocksPerRow(width / 8),
          m_BlockRows(height / 8), m_Coef(coefficients), m_Map(map && !isKey ? map : nullptr),
          m_Deq(deq), m_Rd{stream, streamBytes, 0, 0, m_Rows}
    {
        const bool plus = codec.m_DctMode & CDctEnc::kModePlus;
        m_How = (isKey || plus) ? Apply::Set : reverse ? Apply::Sub : Apply::Add;
        if ((isKey || plus) && clearCoefficients)
            std::memset(coefficients, 0, size_t(int64_t(width) * height) * sizeof(short));
        if (m_Map) std::memset(m_Map, 0, size_t(m_BlocksPerRow) * m_BlockRows);
    }
    int BlockRows() const { return m_BlockRows; }
    // Block rows first .. end - 1, in order after the ones decoded before.
    void Rows(int first, int end)
    {
        for (int br = first; br < end; ++br) Row(br);
    }
    bool Ok() const { return m_Rd.Ok(); }

private:
    void Put(short* block, int k, int v, unsigned char* mark)
    {
        short& c = block[CDctEnc::ZigZag[k][2]];
        const short d = short(v * m_Deq[k]);
        if (m_How == Apply::Set)
            c = d;
        else if (m_How == Apply::Add)
            c = short(c + d);
        else
            c = short(c - d);
        if (mark) *mark = 1;
    }
    // The running DC sum of key frames goes through the whole plane.
    void KeyDc(short* block)
    {
        m_Dc = int16_t(m_Dc + m_Rd.Next());
        block[0] = short(m_Deq[0] * m_Dc);
    }
    void Row(int br)
    {
        Reader& rd = m_Rd;
        const int blocksPerRow = m_BlocksPerRow;
        short* row = m_Coef + int64_t(br) * blocksPerRow * 64;
        unsigned char* rowMap = m_Map ? m_Map + int64_t(br) * blocksPerRow : nullptr;
        const int k0 = m_Key ? 1 : 0;
        if (!m_Rows) {
            for (int b = 0; b < blocksPerRow; ++b) {
                short* block = row + b * 64;
                if (m_Key) KeyDc(block);
                for (int k = k0; k < 64;) {
                    if (rd.skip > 0) {
                        k += rd.Skip(64 - k);
                        continue;
                    }
                    const int v = rd.Next();
                    if (v) Put(block, k, v, rowMap ? rowMap + b : nullptr);
                    ++k;
                }
            }
            return;
        }
        if (m_Key)
            for (int b = 0; b < blocksPerRow; ++b) KeyDc(row + b * 64);
        for (int k = k0; k < 64; ++k) {
            for (int b = 0; b < blocksPerRow;) {
                if (rd.skip > 0) {
                    b += rd.Skip(blocksPerRow - b);
                    continue;
                }
                const int v = rd.Next();
                if (v) Put(row + b * 64, k, v, rowMap ? rowMap + b : nullptr);
                ++b;
            }
        }
    }

    bool m_Rows;
    bool m_Key;
    int m_BlocksPerRow;
    int m_BlockRows;
    short* m_Coef;
    unsigned char* m_Map;
    const short* m_Deq;
    Reader m_Rd;
    Apply m_How = Apply::Set;
    int16_t m_Dc = 0;
};

}  // namespace

int CDctEnc::DecodeWithMap(const unsigned char* stream, int streamBytes, int width, int height, short* coefficients,
                           unsigned char* map, unsigned int isKey, const short* deq, unsigned int reverse)
{
    m_DecCoefClear = false;  // the caller's coefficients may be these
    PlaneDecoder d(*this, stream, streamBytes, width, height, coefficients, map, isKey, deq, reverse, true);
    d.Rows(0, d.BlockRows());
    return d.Ok() ? 0 : -1;
}

int CDctEnc::Decode(const unsigned char* stream, int streamBytes, int width, int height, short* coefficients,
                    unsigned int isKey, const short* deq, unsigned int reverse)
{
    return DecodeWithMap(stream, streamBytes, width, height, coefficients, nullptr, isKey, deq, reverse);
}

// ---------------------------------------------------------------------------
// Inverse transform of one band

void CDctEnc::ExeIDct(tagIDCTRequest* r, unsigned int isKey, int plane)
{
    const int stride = r->Width;
    const int blocksPerRow = stride / 8;
    const bool plus = m_DctMode & kModePlus;
    const int mbPerRow = m_Width / 16;
    for (int br = 0; br < r->Height / 8; ++br) {
        const int y = r->StartY + br * 8;
        unsigned char* dstRow = r->pDst + int64_t(br) * 8 * stride;
        const short* coefRow = r->pCoef + int64_t(br) * blocksPerRow * 64;
        const unsigned char* mapRow = r->pMap ? r->pMap + int64_t(br) * blocksPerRow : nullptr;
        for (int bc = 0; bc < blocksPerRow; ++bc) {
            unsigned char* dst = dstRow + bc * 8;
            short* coef = const_cast<short*>(coefRow + bc * 64);
            const bool changed = !mapRow || mapRow[bc];
            if (!plus) {
                if (changed) CBmpDct::IDctWithAdd(coef, dst, stride, m_DctTblT, m_IDctTbl);
                continue;
            }
            // A DCT+ frame sets every coefficient it codes: a used block is
            // cleared here, in cache, so that the next frame need not clear
            // the planes.
            if (isKey) {
                CBmpDct::IDct_Frame(coef, dst, stride, m_DctTblT, m_IDctTbl);
                std::memset(coef, 0, 64 * sizeof(short));
                continue;
            }
            const int x = bc * 8;
            const int mb = plane == 0 ? (y / 16) * mbPerRow + x / 16 : (y / 8) * mbPerRow + x / 8;
            int dx = m_VectorX[mb], dy = m_VectorY[mb];
            if (dx == kIntraMark) {
                CBmpDct::IDct_Frame(coef, dst, stride, m_DctTblT, m_IDctTbl);
                if (changed) std::memset(coef, 0, 64 * sizeof(short));
                continue;
            }
            if (plane != 0) {
                dx /= 2;  // toward zero
                dy /= 2;
            }
            const unsigned char* ref = m_DecRefPlane[plane] + (int64_t(y) + dy) * stride + x + dx;
            if (changed) {
                CBmpDct::IDctWithOldAdd(coef, dst, stride, stride, m_DctTblT, m_IDctTbl, ref);
                std::memset(coef, 0, 64 * sizeof(short));
            } else {
                CBmpDct::MakeCopyOfBlock8(dst, ref, stride);
            }
        }
    }
}

void CDctEnc::ExeDecodeRequest(tagIDCTRequest* r)
{
    ExeIDct(r, r->IsKey, r->Plane);
    if (!r->pOut) return;
    r->pOutGo->wait(0);
    if (r->pOutGo->load() == 1) OutputRows(r->pOut, r->StartY, r->StartY + r->Height - 1);
}

void CDctEnc::OutputRows(unsigned char* out, int firstRow, int lastRow)
{
    uint8_t** d = m_DecPlane;
    const int pW = m_Width, pH = m_Height, W = m_SrcWidth, H = m_SrcHeight;
    // As the whole-picture conversions cut their bands: rows of H, pairs
    // starting before the exclusive end lastRow.
    lastRow = std::min(lastRow, H - 1);
    switch (m_OutputMode) {
    case 0:
    case 3:
        if (W > 0 && firstRow <= lastRow)
            CBmpUtil::YV12toRGB0(d[0], d[1], d[2], reinterpret_cast<uint32_t*>(out), pW, pH, W, H,
                                 m_OutputMode == 3 ? 1 : 0, firstRow, lastRow);
        break;
    case 1: CBmpUtil::CopyToYV12(d[0], d[1], d[2], out, pW, pH, W, H, 1, firstRow, lastRow); break;
    default: break;
    }
}

// ---------------------------------------------------------------------------
// Whole frames

namespace {

// Parts of a frame in flight on the decode workers: each plane is cut into
// runs of block rows; the luma runs are handed over as soon as the entropy
// decoding has passed them, and the output rows of each go to the same worker
// after it. Any cut gives the same bytes: every block is worked alone. Each
// hand-over wakes a thread, which costs more than a finer cut gains: a luma
// run per worker, two runs per chroma plane (one thread transforms a chroma
// plane about as fast as the entropy decoding of the next plane goes).
constexpr int kLumaParts = 16;
constexpr int kChromaParts = 2;

}  // namespace

int CDctEnc::DecodeFrame(unsigned char* record, int recordBytes, unsigned int* out, unsigned int isKey,
                         unsigned int reverse)
{
    if (!m_DecAlloc) return -1;
    tagDCTFileHeader h;
    uint32_t mode = 0;
    if (ReadFrameHeader(record, recordBytes, &h, &mode) != 0) {
        m_NeedKey = 1;
        return -1;
    }
    if (!isKey) {
        // A non-key DCT+ record predicts from the picture shown last: refused
        // when there is none (or it was never rebuilt) and for a reverse step.
        if (m_NeedKey) return -1;
        if ((mode & kModePlus) && (reverse || !m_Decoded)) return -1;
    }
    const bool full = reverse || !m_Decoded;
    tagDctRecordView view;
    const int rc = full ? DecodeDctBuf1(record, recordBytes, isKey, &view)
                        : DecodeDctBufWithMap1(record, recordBytes, isKey, &view);
    if (rc != 0) {
        m_NeedKey = 1;
        m_Decoded = 0;
        return -1;
    }
    const bool plus = m_DctMode & kModePlus;
    if (plus) {
        for (int p = 0; p < 3; ++p) std::swap(m_DecPlane[p], m_DecRefPlane[p]);
    }
    const int pW = m_Width, pH = m_Height;
    const int64_t luma = int64_t(pW) * pH;
    short* planeCoef[3] = {m_pDctData, m_pDctData + luma, m_pDctData + luma + luma / 4};
    const int planeW[3] = {pW, pW / 2, pW / 2};
    const int planeH[3] = {pH, pH / 2, pH / 2};
    const short* deq[3] = {m_QuantY, m_QuantC, m_QuantC};
    const bool mapped = !isKey && !full;
    const int n = m_DecodeThreadNum;
    const bool clear = !(plus && m_DecCoefClear);
    m_DecCoefClear = false;

    CQue backChroma, backLuma;
    int pendingChroma = 0, pendingLuma = 0;
    std::array<tagIDCTRequest, 2 * kChromaParts> chromaReq{};
    std::array<tagIDCTRequest, kLumaParts> lumaReq{};
    // Rows of the output by the workers, each after its own luma run, or
    // the whole picture by GetLastFrame below.
    const bool rowOutput = n >= 2 && out && OutputByRows();
    std::atomic<int32_t> outputGo{0};
    // Block rows firstBlockRow .. endBlockRow - 1 of plane p as a request.
    auto fill = [&](tagIDCTRequest& r, int p, int firstBlockRow, int endBlockRow, CQue* back) {
        const int first = firstBlockRow * 8;
        r.pDst = m_DecPlane[p] + int64_t(first) * planeW[p];
        r.Width = planeW[p];
        r.Height = (endBlockRow - firstBlockRow) * 8;
        r.pCoef = planeCoef[p] + int64_t(firstBlockRow) * (planeW[p] / 8) * 64;
        r.pMap = mapped ? m_DecodeMap[p] + int64_t(firstBlockRow) * (planeW[p] / 8) : nullptr;
        r.IsKey = isKey;
        r.pRetQue = back;
        r.StartY = first;
        r.Plane = p;
        r.pOut = rowOutput && p == 0 ? reinterpret_cast<unsigned char*>(out) : nullptr;
        r.pOutGo = &outputGo;
    };
    auto send = [&](tagIDCTRequest& r, int worker, int& pending) {
        if (n < 2) {
            ExeDecodeRequest(&r);
            return;
        }
        m_DecodeQue[worker % n].SetContent(&r);
        ++pending;
    };
    auto drain = [](CQue& back, int& pending) {
        for (; pending > 0; --pending) back.GetContent(INFINITE);
    };
    auto decoder = [&](int p) {
        return PlaneDecoder(*this, view.stream[p], view.streamBytes[p], planeW[p], planeH[p], planeCoef[p],
                            mapped ? m_DecodeMap[p] : nullptr, isKey, deq[p], mapped ? 0 : reverse, clear);
    };

    bool damaged = false;
    int chromaCount = 0;
    for (int p = 1; p < 3 && !damaged; ++p) {
        PlaneDecoder d = decoder(p);
        const int rows = d.BlockRows();
        d.Rows(0, rows);
        damaged = !d.Ok();
        if (damaged) break;
        const int parts = std::clamp(std::min(n, rows), 1, kChromaParts);
        for (int i = 0; i < parts; ++i) {
            tagIDCTRequest& r = chromaReq[size_t(chromaCount)];
            fill(r, p, i * rows / parts, (i + 1) * rows / parts, &backChroma);
            send(r, chromaCount++, pendingChroma);
        }
    }
    int lumaParts = 0;
    if (!damaged) {
        PlaneDecoder d = decoder(0);
        const int rows = d.BlockRows();
        // On the calling thread, runs of a few rows keep the coefficients in
        // cache between the entropy decoding and the transform.
        lumaParts = std::clamp(std::min(n < 2 ? kLumaParts : n, rows), 1, kLumaParts);
        for (int i = 0; i < lumaParts; ++i) {
            const int first = i * rows / lumaParts, end = (i + 1) * rows / lumaParts;
            d.Rows(first, end);
            fill(lumaReq[size_t(i)], 0, first, end, &backLuma);
            send(lumaReq[size_t(i)], i, pendingLuma);
        }
        damaged = !d.Ok();
    }
    drain(backChroma, pendingChroma);
    outputGo.store(damaged ? 2 : 1);
    outputGo.notify_all();
    drain(backLuma, pendingLuma);
    if (damaged) {
        m_NeedKey = 1;
        m_Decoded = 0;
        return -1;
    }
    if (isKey) m_NeedKey = 0;
    m_DecCoefClear = plus;
    if (!rowOutput) GetLastFrame(reinterpret_cast<unsigned char*>(out));
    m_Decoded = 1;
    return pW * pH * 4;
}

void CDctEnc::GetLastFrame(unsigned char* out)
{
    if (!m_DecAlloc || !out) return;
    uint8_t** d = m_DecPlane;
    const int pW = m_Width, pH = m_Height, W = m_SrcWidth, H = m_SrcHeight;
    switch (m_OutputMode) {
    case 0: CBmpUtil::YV12toRGB(d[0], d[1], d[2], out, pW, pH, W, H, 0); break;
    case 1: CBmpUtil::CopyToYV12(d[0], d[1], d[2], out, pW, pH, W, H, 1); break;
    case 2: CBmpUtil::YV12toYV12G(d[0], d[1], d[2], out, pW, pH, W, H, 1); break;
    case 3: CBmpUtil::YV12toRGB(d[0], d[1], d[2], out, pW, pH, W, H, 1); break;
    case 4: CBmpUtil::YV12toYV12A(d[0], d[1], d[2], out, pW, pH, W, H, 1); break;
    default: break;
    }
}

int CDctEnc::DecodeRecordPlanes(unsigned char* record, int recordBytes, unsigned int isKey, unsigned int reverse,
                                bool withMap)
{
    m_DecCoefClear = false;
    tagDctRecordView view;
    const int rc = withMap ? DecodeDctBufWithMap1(record, recordBytes, isKey, &view)
                           : DecodeDctBuf1(record, recordBytes, isKey, &view);
    if (rc != 0 || (!isKey && m_NeedKey)) {
        m_NeedKey = 1;
        m_Decoded = 0;
        return -1;
    }
    const int pW = m_Width, pH = m_Height;
    const int64_t luma = int64_t(pW) * pH;
    short* planeCoef[3] = {m_pDctData, m_pDctData + luma, m_pDctData + luma + luma / 4};
    for (int p = 0; p < 3; ++p) {
        const int w = p ? pW / 2 : pW, h = p ? pH / 2 : pH;
        const short* deq = p ? m_QuantC : m_QuantY;
        const int r = withMap ? DecodeWithMap(view.stream[p], view.streamBytes[p], w, h, planeCoef[p], m_DecodeMap[p],
                                              isKey, deq, 0)
                              : Decode(view.stream[p], view.streamBytes[p], w, h, planeCoef[p], isKey, deq, reverse);
        if (r != 0) {
            m_NeedKey = 1;
            m_Decoded = 0;
            return -1;
        }
    }
    if (isKey) m_NeedKey = 0;
    return 0;
}

int CDctEnc::DecodeDctBuf(unsigned char* record, int recordBytes, unsigned int isKey, unsigned int reverse)
{
    return DecodeRecordPlanes(record, recordBytes, isKey, reverse, false);
}

int CDctEnc::DecodeDctBufWithMap(unsigned char* record, int recordBytes, unsigned int isKey, unsigned int reverse)
{
    if (reverse) return -1;  // change maps serve forward decoding only
    return DecodeRecordPlanes(record, recordBytes, isKey, 0, true);
}
