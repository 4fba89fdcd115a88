// Worker threads of CDctEnc: encode workers transform and quantise bands of
// planes and search macroblock rows; decode workers inverse-transform bands.
// Each worker serves one queue of the object and hands every request back to
// the queue its sender named.

#include "DctEnc.h"

#include <algorithm>
#include <type_traits>
#include <vector>

#include "BmpDct.h"
#include "BmpDctKernels.h"
#include "BmpUtil.h"

namespace {

struct tagWorkerStart {
    CDctEnc* codec;
    int number;
};

// The clamped forwards keep the coded values inside the value codes' range,
// so that the encoder rebuilds from the values as coded.
static_assert(kDctCodeLimit == CDctEnc::kMaxCodeValue);

// A worker's life: serve queue 'number' of its direction until a null request.
template <class Request>
void* Serve(void* start)
{
    constexpr bool encode = std::is_same_v<Request, CDctEnc::tagDCTEncodeRequest>;
    auto* s = static_cast<tagWorkerStart*>(start);
    CDctEnc* self = s->codec;
    const int number = s->number;
    delete s;
    CQue& que = (encode ? self->m_EncodeQue : self->m_DecodeQue)[number];
    for (;;) {
        auto* r = static_cast<Request*>(que.GetContent(INFINITE));
        if (!r) return nullptr;  // StopWorkers joins the thread
        if constexpr (encode)
            self->ExeDctRequest(r);
        else
            self->ExeDecodeRequest(r);
        if (r->pRetQue) r->pRetQue->SetContent(r);
    }
}

}  // namespace

void* CDctEnc::DctEncodeThread(void* start) { return Serve<tagDCTEncodeRequest>(start); }

void* CDctEnc::DctDecodeThread(void* start) { return Serve<tagIDCTRequest>(start); }

bool CDctEnc::StartWorkers(bool encode, int count)
{
    int32_t& running = encode ? m_EncodeThreadNum : m_DecodeThreadNum;
    running = 0;
    if (encode) {
        count = std::min(count, kMaxWorkers);
        for (int c = 0; c < 2; ++c) {
            for (int i = 0; i < count; ++i) {
                m_Claims[c].ticket[i] = {};
                m_Claims[c].ticket[i].Kind = 5;
                m_Claims[c].ticket[i].ThreadNo = i;
                m_Claims[c].ticket[i].Plane = c;
                m_Claims[c].woken[i].store(false, std::memory_order_relaxed);
            }
        }
    }
    std::vector<HANDLE>& threads = encode ? m_EncodeThreads : m_DecodeThreads;
    threads.clear();
    for (int i = 0; i < count; ++i) {
        auto* start = new tagWorkerStart{this, i};
        HANDLE thread = CreateJoinableThread(encode ? DctEncodeThread : DctDecodeThread, start);
        if (!thread) {
            // Not started: the record is still ours, and only the workers
            // counted so far are waited for.
            delete start;
            StopWorkers(encode);
            return false;
        }
        threads.push_back(thread);
        ++running;
    }
    return true;
}

// Every started worker is told to end (a null request), then joined: none
// outlives the codec.
void CDctEnc::StopWorkers(bool encode)
{
    int32_t& count = encode ? m_EncodeThreadNum : m_DecodeThreadNum;
    std::vector<HANDLE>& threads = encode ? m_EncodeThreads : m_DecodeThreads;
    CQue* ques = encode ? m_EncodeQue : m_DecodeQue;
    for (size_t i = 0; i < threads.size(); ++i) ques[i].SetContent(nullptr);
    for (HANDLE thread : threads) CloseHandle(thread);
    threads.clear();
    count = 0;
}

void CDctEnc::ExeDctRequest(tagDCTEncodeRequest* r)
{
    if (r->Kind == 5) {
        // Cleared before the claims: either a claim sees a round made current
        // later, or that round's caller sees the flag clear and queues a new
        // ticket (both orders sequentially consistent).
        m_Claims[r->Plane].woken[r->ThreadNo].store(false);
        ClaimPieces(r->Plane);
        return;
    }
    if (r->Kind == 6) {
        unsigned char* planes[3];
        SplitPlanes(r->pSrc, planes);
        CBmpUtil::RGBtoYV12Multi(r->pPicture, m_SrcWidth, m_SrcHeight, m_Width, m_Height, planes[0], planes[1],
                                 planes[2], m_InputMode == 0 ? 0 : 1, r->Offset, r->Offset + r->Rows - 1);
        return;
    }
    if (r->Kind == 3) {
        SearchRows(r->Motion / 16, r->Plane / 16);
        return;
    }
    if (r->Kind != 0 || r->Rows <= 0) return;
    const int stride = r->Stride;
    const int blocksPerRow = stride / 8;
    const int firstBlockRow = r->Offset / stride / 8;
    const bool plus = m_DctMode & kModePlus;
    const short* natural = r->Plane == 0 ? m_QuantYNatural : m_QuantCNatural;
    short* coef = r->pDst;
    for (int br = 0; br < r->Rows / 8; ++br) {
        const int y = (firstBlockRow + br) * 8;
        for (int bc = 0; bc < blocksPerRow; ++bc, coef += 64) {
            const int x = bc * 8;
            const int64_t at = int64_t(y) * stride + x;
            unsigned char* src = r->pSrc + at;
            if (!r->Motion) {
                Dct8(src, coef, stride, r->pFactor);
                if (plus) {
                    CBmpDct::IDct_FrameWithMul(coef, natural, m_RefPlane[r->Plane] + at, stride, m_DctTblT, m_IDctTbl);
                }
                continue;
            }
            // The block's macroblock: Y blocks lie four to a macroblock, a
            // chroma block has its macroblock's row and column.
            const int mb = r->Plane == 0 ? (y / 16) * (m_Width / 16) + x / 16 : (y / 8) * (m_Width / 16) + x / 8;
            int dx = m_VectorX[mb];
            int dy = m_VectorY[mb];
            unsigned char* recon = m_ReconPlane[r->Plane] + at;
            if (dx == kIntraMark) {
                CBmpDct::Dct_DifWithStaticQuantumClamped(src, coef, stride, r->pFactor[0], m_DctTbl, m_IDctTblT);
                CBmpDct::IDct_FrameWithMul(coef, natural, recon, stride, m_DctTblT, m_IDctTbl);
                continue;
            }
            if (r->Plane != 0) {
                dx /= 2;  // toward zero, as the decoder halves them
                dy /= 2;
            }
            const unsigned char* ref = m_RefPlane[r->Plane] + (int64_t(y) + dy) * stride + x + dx;
            if (CBmpDct::Dct_DifWithStaticQuantum16Clamped(src, ref, coef, stride, r->pFactor[0], m_DctTbl, m_IDctTblT))
                CBmpDct::IDctWithOldAddWithMul(coef, natural, recon, stride, stride, m_DctTblT, m_IDctTbl, ref);
            else  // every sum of a zero block is 0, so the inverse gives the prediction itself
                CBmpDct::MakeCopyOfBlock8(recon, ref, stride);
        }
    }
}

void CDctEnc::SearchRows(int first, int last)
{
    const int mbPerRow = m_Width / 16;
    for (int row = first; row <= last; ++row) {
        for (int col = 0; col < mbPerRow; ++col) {
            int dx = 0, dy = 0;
            GetVector(m_RefPlane[0], m_InPlane[0], nullptr, nullptr, nullptr, nullptr, m_Width, m_Height, 16 * col,
                      16 * row, &dx, &dy);
            m_VectorX[row * mbPerRow + col] = short(dx);
            m_VectorY[row * mbPerRow + col] = short(dy);
        }
    }
}

// A macroblock row is two block rows of Y and one of U and V: the pieces the
// workers and the caller claim one at a time, so a worker the system holds
// back delays no more than one row, and the rows are small enough to share
// out evenly.
void CDctEnc::FillBand(tagDCTEncodeRequest* r, bool motion, short* coef, int plane, int mbRow)
{
    const int pW = m_Width, pH = m_Height;
    const int64_t lumaCount = int64_t(pW) * pH;
    short* planeCoef[3] = {coef, coef + lumaCount, coef + lumaCount + lumaCount / 4};
    const int planeW = plane == 0 ? pW : pW / 2;
    const int rows = plane == 0 ? 16 : 8;
    const int first = mbRow * rows;
    r->Kind = 0;
    r->Motion = motion ? 1 : 0;
    r->Plane = plane;
    r->pSrc = m_InPlane[plane];
    r->Offset = first * planeW;
    r->Stride = planeW;
    r->Rows = rows;
    r->pDst = planeCoef[plane] + int64_t(first / 8) * (planeW / 8) * 64;
    r->pFactor = plane == 0 ? m_FactorY : m_FactorC;
}

void CDctEnc::WorkPiece(const tagDCTEncodeRequest& round, int k)
{
    if (round.Kind == 6) {
        tagDCTEncodeRequest one = round;
        one.Offset = k * kConvertRows;
        one.Rows = kConvertRows;
        ExeDctRequest(&one);
        return;
    }
    if (round.Kind == 3) {
        SearchRows(k, k);
        return;
    }
    if (round.Kind == 4) {
        if (m_NoVectorNum.load(std::memory_order_relaxed) >= UnfitCount()) return;
        SearchRows(k, k);
    }
    for (int plane = 0; plane < 3; ++plane) {
        tagDCTEncodeRequest one{};
        FillBand(&one, round.Motion != 0, round.pCoef, plane, k);
        ExeDctRequest(&one);
    }
}

// A piece is claimed with one atomic add that also reads the round and its
// piece count, so a worker never reads the description of a round whose
// pieces are all taken: the caller rewrites a description only two rounds
// later, and each round ends only when its pieces are done.
void CDctEnc::ClaimPieces(int claims)
{
    tagClaims& t = m_Claims[claims];
    for (;;) {
        const uint64_t c = t.claim.fetch_add(1);
        const uint32_t items = uint32_t(c >> 32) & 0xFFFF;
        if (uint32_t(c) >= items) return;
        WorkPiece(t.round[(c >> 48) & 1], int(uint32_t(c)));
        if (t.done.fetch_add(1, std::memory_order_acq_rel) + 1 == int32_t(items)) t.done.notify_one();
    }
}

void CDctEnc::RunClaimed(const tagDCTEncodeRequest& round, int claims)
{
    tagClaims& t = m_Claims[claims];
    const uint64_t g = ((t.claim.load(std::memory_order_relaxed) >> 48) + 1) & 0xFFFF;
    t.round[g & 1] = round;
    t.done.store(0, std::memory_order_relaxed);
    const int32_t items = round.Items;
    t.claim.store(g << 48 | uint64_t(uint32_t(items)) << 32);
    for (int i = 0; i < m_EncodeThreadNum; ++i) {
        if (!t.woken[i].exchange(true)) m_EncodeQue[i].SetContent(&t.ticket[i]);
    }
    ClaimPieces(claims);
    for (int32_t d; (d = t.done.load(std::memory_order_acquire)) != items;) t.done.wait(d, std::memory_order_acquire);
}

void CDctEnc::EncodeBands(bool motion, bool search, short* coef)
{
    tagDCTEncodeRequest round{};
    round.Kind = search ? 4 : 0;
    round.Motion = motion ? 1 : 0;
    round.Items = m_Height / 16;
    round.pCoef = coef;
    RunClaimed(round);
}

int CDctEnc::GetVector_Multi()
{
    m_NoVectorNum.store(0, std::memory_order_relaxed);
    tagDCTEncodeRequest round{};
    round.Kind = 3;
    round.Items = m_Height / 16;
    RunClaimed(round);
    return m_NoVectorNum.load(std::memory_order_relaxed);
}
