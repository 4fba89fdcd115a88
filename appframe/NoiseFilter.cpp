/*
 * Smooths a frame in place with weights looked up in two tables, one by position in the window and
 * one by colour difference. Run brings the tables up to date, cuts the rows that have a full
 * window into stripes, and lets worker threads and the calling thread filter them from the frame
 * into the work buffer. Only after all stripes have ended does it copy the result back, so every
 * window sees unfiltered pixels. The thread entries at the end run the same stripe bodies for
 * callers that manage their own threads and buffers.
 */
#include "NoiseFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "CpuLevel.h"
#include "winport.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void CNoiseFilter::SetParams(int32_t radius, int32_t strength, int32_t edge)
{
    m_Radius = radius >= 0 && radius <= kMaxRadius ? radius : 0;
    m_Strength = strength;
    m_Edge = edge;
}

int32_t CNoiseFilter::ThreadCount() const
{
    if (m_ThreadWish >= 1) return std::min(m_ThreadWish, kMaxThreads);
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    // The lower bound of 1 matters because Run divides the row count by this number.
    return std::clamp(static_cast<int32_t>(info.dwNumberOfProcessors), 1, kMaxThreads);
}

void CNoiseFilter::BuildTables()
{
    // SetParams only stores values; a change is noticed here, at the next use of the tables. Both
    // tables are rebuilt together when any of the three parameters differs.
    if (m_TablesValid && m_TableRadiusM1 == m_Radius - 1 && m_TableStrength == m_Strength && m_TableEdge == m_Edge)
        return;
    // The index is a sum of three byte differences, at most 3 x 255 = 765, so 768 entries cover
    // every lookup without a bounds check.
    m_Range.assign(kRangeEntries, 0.0f);
    // The width shrinks by 4 per step of edge: edge 75 gives 404 - 300 = 104, so a difference of
    // 104 weighs exp(-0.5), about 0.61. Edge 101 gives exactly 0.
    const float sr = SigmaRange(m_Edge);
    if (sr == 0.0f) {
        // The limit of the Gaussian as its width goes to 0: only an equal
        // colour counts, so the centre alone has weight and the frame passes
        // unchanged (0 / 0 would make every weight NaN).
        m_Range[0] = 1.0f;
    } else {
        for (int32_t i = 0; i < kRangeEntries; ++i) {
            const float fi = static_cast<float>(i);
            m_Range[i] = std::exp(-0.5f * fi * fi / (sr * sr));
        }
    }
    const int32_t r = std::max(m_Radius, 0);
    // Strength 75 gives a width of 1.51 pixels. The 0.01 in SigmaSpatial keeps the divisor below
    // from being 0 at strength 0, where neighbours then weigh practically nothing.
    const double ss = static_cast<double>(SigmaSpatial(m_Strength));
    m_Spatial.clear();
    m_Spatial.reserve(static_cast<size_t>(2 * r + 1) * (2 * r + 1));
    // Row by row, left to right: the stripe bodies walk this table with one running pointer and
    // must visit the window in the same order.
    for (int32_t dy = -r; dy <= r; ++dy)
        for (int32_t dx = -r; dx <= r; ++dx)
            m_Spatial.push_back(static_cast<float>(std::exp(-0.5 * (dx * dx + dy * dy) / (ss * ss))));
    m_TablesValid = true;
    m_TableRadiusM1 = m_Radius - 1;
    m_TableStrength = m_Strength;
    m_TableEdge = m_Edge;
}

const std::vector<float>& CNoiseFilter::RangeTable()
{
    BuildTables();
    return m_Range;
}

const std::vector<float>& CNoiseFilter::SpatialKernel()
{
    BuildTables();
    return m_Spatial;
}

// Reads r pixels beyond the stripe on each side without a bounds check, so the caller must keep
// firstRow, endRow, firstCol and endCol at least r away from the frame's borders.
void CNoiseFilter::FilterStripe32Scalar(const tagNoiseFilterStripe& s)
{
    const int32_t r = s.r;
    const size_t stride = static_cast<size_t>(s.width) * 4;
    for (int32_t y = s.firstRow; y < s.endRow; ++y) {
        for (int32_t x = s.firstCol; x < s.endCol; ++x) {
            const uint8_t* c = s.src + y * stride + static_cast<size_t>(x) * 4;
            float sum0 = 0, sum1 = 0, sum2 = 0, wsum = 0;
            const float* k = s.spatial;
            for (int32_t dy = -r; dy <= r; ++dy) {
                const uint8_t* row = s.src + (y + dy) * stride + static_cast<size_t>(x - r) * 4;
                for (int32_t dx = -r; dx <= r; ++dx, row += 4, ++k) {
                    // One difference for the whole pixel, so its three channels share a weight and
                    // an edge in one channel holds back all of them.
                    const int32_t d = std::abs(row[0] - c[0]) + std::abs(row[1] - c[1]) + std::abs(row[2] - c[2]);
                    const float w = *k * s.range[d];
                    wsum += w;
                    sum0 += w * row[0];
                    sum1 += w * row[1];
                    sum2 += w * row[2];
                }
            }
            uint8_t* o = s.dst + y * stride + static_cast<size_t>(x) * 4;
            // The centre has distance 0 and difference 0, so it adds a weight of 1 and wsum cannot
            // be 0 here. The casts cut the fraction off: a mean of 99.9 is stored as 99.
            if (s.exactQuotient) {
                o[0] = static_cast<uint8_t>(sum0 / wsum);
                o[1] = static_cast<uint8_t>(sum1 / wsum);
                o[2] = static_cast<uint8_t>(sum2 / wsum);
            } else {
                const float inv = 1.0f / wsum;
                o[0] = static_cast<uint8_t>(sum0 * inv);
                o[1] = static_cast<uint8_t>(sum1 * inv);
                o[2] = static_cast<uint8_t>(sum2 * inv);
                o[3] = c[3];
            }
        }
    }
}

void CNoiseFilter::FilterStripe32Vector(const tagNoiseFilterStripe& s)
{
#if defined(__SSE2__)
    // Lanes B, G, R and 1: the fourth lane of the sum is the weight sum.
    // Each lane does the scalar twin's multiply and add in the same order
    // (no fused forms: the tree builds with -ffp-contract=off), so the two
    // agree bit for bit.
    const int32_t r = s.r;
    const size_t stride = static_cast<size_t>(s.width) * 4;
    const __m128i zero = _mm_setzero_si128();
    // _mm_set_epi32 lists the highest lane first, so the 1 lands in lane 3, where the pixel's byte
    // 3 is masked out by keep3.
    const __m128i one3 = _mm_set_epi32(1, 0, 0, 0);
    const __m128i keep3 = _mm_set_epi32(0, -1, -1, -1);
    for (int32_t y = s.firstRow; y < s.endRow; ++y) {
        for (int32_t x = s.firstCol; x < s.endCol; ++x) {
            const uint8_t* c = s.src + y * stride + static_cast<size_t>(x) * 4;
            __m128 sum = _mm_setzero_ps();
            const float* k = s.spatial;
            for (int32_t dy = -r; dy <= r; ++dy) {
                const uint8_t* row = s.src + (y + dy) * stride + static_cast<size_t>(x - r) * 4;
                for (int32_t dx = -r; dx <= r; ++dx, row += 4, ++k) {
                    const int32_t d = std::abs(row[0] - c[0]) + std::abs(row[1] - c[1]) + std::abs(row[2] - c[2]);
                    const __m128 w = _mm_set1_ps(*k * s.range[d]);
                    uint32_t word;
                    // Copies exactly four bytes, so the load needs no alignment and does not reach
                    // past the last pixel of the frame.
                    std::memcpy(&word, row, 4);
                    __m128i v = _mm_unpacklo_epi16(
                        _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int32_t>(word)), zero), zero);
                    v = _mm_or_si128(_mm_and_si128(v, keep3), one3);
                    sum = _mm_add_ps(sum, _mm_mul_ps(w, _mm_cvtepi32_ps(v)));
                }
            }
            const __m128 wsum = _mm_shuffle_ps(sum, sum, _MM_SHUFFLE(3, 3, 3, 3));
            // The second form takes the reciprocal first and then multiplies, as the scalar body
            // does. Dividing directly would round differently and break the byte-for-byte match.
            const __m128 q = s.exactQuotient ? _mm_div_ps(sum, wsum)
                                             : _mm_mul_ps(sum, _mm_div_ps(_mm_set1_ps(1.0f), wsum));
            alignas(16) int32_t out[4];
            // The truncating conversion matches the scalar casts; _mm_cvtps_epi32 would round to
            // nearest instead.
            _mm_store_si128(reinterpret_cast<__m128i*>(out), _mm_cvttps_epi32(q));
            uint8_t* o = s.dst + y * stride + static_cast<size_t>(x) * 4;
            o[0] = static_cast<uint8_t>(out[0]);
            o[1] = static_cast<uint8_t>(out[1]);
            o[2] = static_cast<uint8_t>(out[2]);
            if (!s.exactQuotient) o[3] = c[3];
        }
    }
#else
    FilterStripe32Scalar(s);
#endif
}

void CNoiseFilter::FilterStripe32(const tagNoiseFilterStripe& s)
{
    if (GetSimdLevel() != SimdLevel::None)
        FilterStripe32Vector(s);
    else
        FilterStripe32Scalar(s);
}

void CNoiseFilter::FilterStripe8(const tagNoiseFilterStripe& s)
{
    const int32_t r = s.r;
    const size_t stride = static_cast<size_t>(s.width);
    for (int32_t y = s.firstRow; y < s.endRow; ++y) {
        for (int32_t x = s.firstCol; x < s.endCol; ++x) {
            const int32_t c = s.src[y * stride + x];
            float sum = 0, wsum = 0;
            const float* k = s.spatial;
            for (int32_t dy = -r; dy <= r; ++dy) {
                const uint8_t* row = s.src + (y + dy) * stride + (x - r);
                for (int32_t dx = -r; dx <= r; ++dx, ++row, ++k) {
                    // The single difference is tripled to fit the table's scale of three summed
                    // channels: a step of 10 looks up entry 30, as a grey RGB32 pixel with the
                    // same step would.
                    const float w = *k * s.range[3 * std::abs(*row - c)];
                    wsum += w;
                    sum += w * *row;
                }
            }
            s.dst[y * stride + x] = static_cast<uint8_t>(s.exactQuotient ? sum / wsum : sum * (1.0f / wsum));
        }
    }
}

void CNoiseFilter::Run(uint8_t* pixels, int32_t width, int32_t height, int32_t bpp)
{
    const int32_t r = m_Radius;
    if (r <= 0 || !pixels || width <= 2 * r || height <= 2 * r) return;
    // With a range width of 0 only equal colours count, so every output is
    // its centre; the weighted mean would get there only up to rounding
    // (trunc(c x w x (1 / w)) can give c - 1).
    if (SigmaRange(m_Edge) == 0.0f) return;
    BuildTables();
    // Sized at four bytes per pixel even for a plane, so colour and plane calls of the same frame
    // size share the buffer. Old contents do no harm, as only pixels written in this run are
    // copied back.
    if (width != m_WorkWidth || height != m_WorkHeight || m_Work.size() < static_cast<size_t>(width) * height * 4) {
        m_Work.assign(static_cast<size_t>(width) * height * 4, 0);
        m_WorkWidth = width;
        m_WorkHeight = height;
    }
    const int32_t rows = height - 2 * r;
    // No more threads than rows, so per is at least 1 and no stripe is empty.
    const int32_t threads = std::min(ThreadCount(), rows);
    const int32_t per = rows / threads;
    std::vector<tagNoiseFilterStripe> stripes(static_cast<size_t>(threads));
    for (int32_t k = 0; k < threads; ++k) {
        tagNoiseFilterStripe& s = stripes[static_cast<size_t>(k)];
        s.r = r;
        s.width = width;
        s.firstRow = r + k * per;
        // The last stripe takes the remainder. With height 100, r = 2 and 5 threads, 96 rows give
        // per = 19: the first stripe covers rows 2 to 20 and the last rows 78 to 97, 20 in all.
        s.endRow = k == threads - 1 ? height - r : r + (k + 1) * per;
        s.firstCol = r;
        s.endCol = width - r;
        s.src = pixels;
        s.dst = m_Work.data();
        s.spatial = m_Spatial.data();
        s.range = m_Range.data();
    }
    // The stripes keep exactQuotient false, so FilterStripe32 also fills byte 3, which the copy at
    // the end needs because it moves whole pixels.
    auto body = bpp == 4 ? &FilterStripe32 : &FilterStripe8;
    std::vector<std::thread> workers;
    // Workers hold references into stripes, which must therefore neither grow nor go away before
    // the joins.
    workers.reserve(stripes.size());
    for (size_t k = 1; k < stripes.size(); ++k) {
        // A worker the system refuses runs its stripe here instead.
        try {
            workers.emplace_back(body, std::cref(stripes[k]));
        } catch (...) {
            body(stripes[k]);
        }
    }
    // The calling thread does the first stripe itself, so one thread fewer is started than there
    // are stripes.
    body(stripes[0]);
    // The joins must come before the copy: workers still read neighbouring rows from pixels, and
    // writing there early would feed filtered values into their windows.
    for (auto& t : workers) t.join();
    const size_t rowBytes = static_cast<size_t>(width - 2 * r) * bpp;
    const size_t stride = static_cast<size_t>(width) * bpp;
    for (int32_t y = r; y < height - r; ++y)
        std::memcpy(pixels + y * stride + static_cast<size_t>(r) * bpp,
                    m_Work.data() + y * stride + static_cast<size_t>(r) * bpp, rowBytes);
}

void CNoiseFilter::FilterRGB32(uint8_t* pixels, int32_t width, int32_t height) { Run(pixels, width, height, 4); }

void CNoiseFilter::FilterPlane(uint8_t* plane, int32_t width, int32_t height) { Run(plane, width, height, 1); }

void* BilateralFilterThread(void* stripe)
{
    auto* s = static_cast<tagBilateralStripe*>(stripe);
    CNoiseFilter::FilterStripe32(*s);
    // Signalled after the last row is written. The record is not touched after this call, so a
    // waiter may then reuse it.
    if (s->done) SetEvent(s->done);
    return nullptr;
}

void* BilateralFilterThreadYV12(void* stripe)
{
    auto* s = static_cast<tagBilateralStripe*>(stripe);
    // FilterStripe8 treats src and dst as one byte per pixel, so width here is the plane's own row
    // length in bytes.
    CNoiseFilter::FilterStripe8(*s);
    if (s->done) SetEvent(s->done);
    return nullptr;
}
