// ZEM frame decoder: GetVideoFrame32 and the decode family.
//
// The reference (ref) holds the content of the frame m_VideoFrameIndexNo
// names: packed YV12, RGB24 or RGB32 as the FourCC says. The next frame
// costs one chunk, one frame back one chunk (the difference is taken off
// again), any other frame a walk from the key frame at or before it, with
// output made only for the wanted frame. A damaged chunk fails that frame
// and drops the reference, so the next request starts from a key frame.
//
// Files this writer never makes still decode: a movie whose first chunks
// are differences or empty decodes them against an all-zero reference (a
// DCT movie has no picture before its first key frame); a payload of one
// Huffman part, or of no part table, is one stream; an odd-sized packed
// YV12 content may be W*H + 2*(W/2)*(H/2) bytes (older writers) or the
// full W*H + 2*ceil(W/2)*ceil(H/2).

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "AviCodecDetail.h"
#include "AviFileDetail.h"
#include "BmpUtil.h"

using namespace zemriff::codec;
using zemriff::detail::FCC;

namespace {

enum class Op { Key, Add, Sub };

// Frames of fewer pixels than this decode on the reader's own thread: at
// 640x360 one thread decodes a frame as fast as the eight-part pool does
// (bench_zemcodec), and every open of a reader (a conversion opens the
// same file several times) would start and end the pool's threads for
// nothing. The parts decode to the same bytes on any thread.
constexpr int64_t kDecodePoolPixels = 640 * 480;

int32_t DecodeThreadsFor(int32_t wish, int64_t pixels)
{
    if (wish < 0) {
        if (pixels < kDecodePoolPixels) return 0;
        SYSTEM_INFO info{};
        GetSystemInfo(&info);
        wish = static_cast<int32_t>(info.dwNumberOfProcessors);
    }
    return wish >= 8 ? 8 : wish >= 4 ? 4 : wish >= 2 ? 2 : 0;
}

// Window (x, y, w, h) of a plane of sw x sh samples of bps bytes into dst
// (w x h samples); samples outside the plane are `fill`.
void CropPlane(const uint8_t* src, int32_t sw, int32_t sh, uint8_t* dst, int32_t x, int32_t y, int32_t w, int32_t h,
               int32_t bps, uint8_t fill)
{
    for (int32_t r = 0; r < h; ++r) {
        uint8_t* d = dst + static_cast<size_t>(r) * w * bps;
        const int32_t sy = y + r;
        for (int32_t c = 0; c < w; ++c) {
            const int32_t sx = x + c;
            if (sy >= 0 && sy < sh && sx >= 0 && sx < sw)
                std::memcpy(d + c * bps, src + (static_cast<size_t>(sy) * sw + sx) * bps, static_cast<size_t>(bps));
            else
                std::memset(d + c * bps, fill, static_cast<size_t>(bps));
        }
    }
}

}  // namespace

bool CAviFile::StartDecodePool(tagZemCodecState& st, int32_t threads)
{
    st.decodePool.reset();
    m_HuffmanDecodeThreadNum = 0;
    if (threads == 0) return true;
    auto pool = std::make_unique<JobPool>(threads);
    if (pool->Size() != threads) return false;
    st.decodePool = std::move(pool);
    m_HuffmanDecodeThreadNum = threads;
    return true;
}

int32_t CAviFile::OpenFrameDecoder()
{
    tagZemCodecState& st = ZemCodec();
    st.kind = Content::None;
    st.videoFrameMode = -1;
    if (!m_BitmapInfoHeader || m_FrameWidth < 1 || m_FrameHeight < 1) return 0;
    st.fcc = m_BitmapInfoHeader->biCompression;
    const int32_t codec = CodecOfFourCC(st.fcc);
    st.kind = ContentOfCodec(codec);
    if (st.kind == Content::None) return 0;  // other tools' video
    const int64_t pixels = static_cast<int64_t>(m_FrameWidth) * m_FrameHeight;
    const int32_t threads = DecodeThreadsFor(m_HuffmanDecodeThreadWish, pixels);
    if (st.kind == Content::Dct) {
        st.dctDec = std::make_unique<CDctEnc>();
        const bool large = pixels >= kDecodePoolPixels;
        if (st.dctDec->InitDecode(m_FrameWidth, m_FrameHeight, large ? threads : 0) != 0) {
            // Its band workers would not start (or no memory): nothing decodes.
            st.dctDec.reset();
            st.kind = Content::None;
            return kOpenNoThread;
        }
        // Records are at most a few bytes per pixel; a Huffman raw length
        // beyond this is damage.
        st.codedCapacity = static_cast<size_t>(m_FrameWidth) * m_FrameHeight * 8 + 65536;
        return StartDecodePool(st, threads) ? 0 : kOpenNoThread;
    }
    st.freqTable = UsesFreqTable(codec);
    const int64_t bytes = ZEMContentSize(codec, m_FrameWidth, m_FrameHeight);
    if (bytes <= 0 || bytes > 0x1FFFFFFF) {
        st.kind = Content::None;
        return kOpenBadVideo;
    }
    st.refBytes = static_cast<uint32_t>(bytes);
    const size_t words = (static_cast<size_t>(bytes) + 3) / 4;
    st.ref.GetZeroed(4 * words + 4);
    st.codedCapacity = RunLengthCapacity(static_cast<size_t>(bytes));
    st.coded.Get(st.codedCapacity + 8);
    return StartDecodePool(st, threads) ? 0 : kOpenNoThread;
}

void CAviFile::CloseFrameDecoder()
{
    if (!m_ZemCodec) return;
    tagZemCodecState& st = *m_ZemCodec;
    st.decodePool.reset();
    if (st.dctDec) st.dctDec->EndDecode();
    st.dctDec.reset();
    st.dctScratch = Bytes{};
    st.kind = Content::None;
    st.ref = Bytes{};
    st.coded = Bytes{};
    st.widen = Bytes{};
    st.crop = Bytes{};
    m_HuffmanDecodeThreadNum = 0;
}

void CAviFile::SetOutputMode(int32_t mode) { m_OutputMode = mode; }

void CAviFile::SetTrimming(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    // The clip form's crop is not capped at the frame: a rectangle whose
    // size no frame record could hold is refused.
    if (m_ClipForm && (std::abs(int64_t(x1) - x0) + 1 > kMaxClipCrop || std::abs(int64_t(y1) - y0) + 1 > kMaxClipCrop))
        return;
    m_TrimmingStartPoint[0] = std::min(x0, x1);
    m_TrimmingStartPoint[1] = std::min(y0, y1);
    m_TrimmingEndPoint[0] = std::max(x0, x1);
    m_TrimmingEndPoint[1] = std::max(y0, y1);
    m_Trimming = 1;
}

void CAviFile::ResetTrimming() { m_Trimming = 0; }

// Applies the chunk in m_WorkBuf to the reference: a key frame replaces
// it, a difference is added (or, one frame back, taken off). 1 or 0.
int32_t CAviFile::DecodeZEChunk(uint32_t sizeWord, uint8_t* buffer, int32_t op)
{
    (void)buffer;
    tagZemCodecState& st = *m_ZemCodec;
    const uint32_t size = sizeWord & 0x7fffffffu;
    uint8_t* ref = st.ref.p.get();
    if (static_cast<Op>(op) == Op::Key) {
        const int64_t n = DecodePayload(m_WorkBuf, size, ref, st.refBytes, st.freqTable, st.decodeHuff,
                                        st.decodePool.get());
        if (n < 0) return 0;
        if (n < st.refBytes) std::memset(ref + n, 0, st.refBytes - static_cast<size_t>(n));
        const size_t group = st.fcc == FCC("ZEM5") ? 6 : st.fcc == FCC("ZEM4") ? 3 : 0;
        if (group && st.decodePool)
            UndoKeyDeltasOnPool(*st.decodePool, ref, static_cast<size_t>(n), group);
        else if (group)
            UndoKeyDeltas(ref, static_cast<size_t>(n), group);
        return 1;
    }
    uint8_t* coded = st.coded.p.get();
    const int64_t n = DecodePayload(m_WorkBuf, size, coded, static_cast<uint32_t>(st.codedCapacity), st.freqTable,
                                    st.decodeHuff, st.decodePool.get());
    if (n < 0) return 0;
    std::memset(coded + n, 0, 4);
    // The words are added to the reference (or taken off it, a step back)
    // in place: no expanded difference in memory; damaged words leave it
    // untouched. One pass on this thread: while a conversion's encoder
    // keeps every core busy, two more rounds on the decode pool cost more
    // than they save.
    const RunOp apply = static_cast<Op>(op) == Op::Add ? RunOp::Add : RunOp::Sub;
    return ApplyRunLength(coded, static_cast<uint32_t>((n + 3) / 4), ref, st.refBytes, apply, nullptr) < 0 ? 0 : 1;
}

void CAviFile::OutputZEContent(uint8_t* buffer)
{
    tagZemCodecState& st = *m_ZemCodec;
    const int32_t w = m_FrameWidth, h = m_FrameHeight;
    const size_t pixels = static_cast<size_t>(w) * h;
    uint8_t* ref = st.ref.p.get();
    auto* out32 = reinterpret_cast<uint32_t*>(buffer);
    uint8_t* u = buffer + pixels;
    uint8_t* v = u + static_cast<size_t>(w / 2) * (h / 2);
    int32_t mode = m_OutputMode;
    if (mode < 0 || mode > 4) mode = 3;
    if (st.kind == Content::YV12) {
        switch (mode) {
        case 0:
            CBmpUtil::Raw_YV12toRGB(ref, out32, w, h, 0);
            CBmpUtil::Raw_YV12EdgeToRGB(ref, out32, w, h, 0);
            break;
        case 1: CBmpUtil::Raw_YV12toYV12S(ref, buffer, u, v, w, h, 1); break;
        case 2: CBmpUtil::Raw_YV12toYV12G(ref, buffer, u, v, w, h); break;
        case 4: CBmpUtil::Raw_YV12toYV12A(ref, buffer, u, w, h); break;
        default:
            CBmpUtil::Raw_YV12toRGB(ref, out32, w, h, 1);
            CBmpUtil::Raw_YV12EdgeToRGB(ref, out32, w, h, 1);
            break;
        }
        return;
    }
    uint32_t* rgb = reinterpret_cast<uint32_t*>(ref);
    if (st.kind == Content::RGB24) {
        if (mode == 0 || mode == 3) {
            CBmpUtil::Raw_RGB24toRGB(ref, w, h, out32, mode == 3 ? 1 : 0);
            return;
        }
        rgb = reinterpret_cast<uint32_t*>(st.widen.Get(pixels * 4));
        CBmpUtil::Raw_RGB24toRGB(ref, w, h, rgb, 0);
    }
    switch (mode) {
    case 0: std::memcpy(buffer, rgb, pixels * 4); break;
    case 1: CBmpUtil::RGBtoYV12(rgb, w, h, buffer, 1); break;
    case 2: CBmpUtil::RGBtoYV12G(rgb, w, h, buffer, 1); break;
    case 4: CBmpUtil::RGBtoYV12A(rgb, w, h, buffer, 1); break;
    default: CBmpUtil::ReverseY_RGB32(out32, rgb, w, h); break;
    }
}

int32_t CAviFile::GetVideoFrame32_Raw(uint8_t* buffer)
{
    if (!buffer || !m_FileOpen || m_WriteOpen || !m_ZemCodec || m_ZemCodec->kind == Content::None) return 0;
    tagZemCodecState& st = *m_ZemCodec;
    const int32_t n = m_VideoFrameNum;
    if (n <= 0) return 0;
    int32_t idx = m_VideoPlayIndexNo;
    if (idx < 0 || idx >= n) idx = n - 1;
    const int32_t held = m_VideoFrameIndexNo;
    const int32_t stream = m_VideoStrNo;
    int64_t pos = 0;
    uint32_t word = 0;
    if (!GetDataIndex(stream, idx, &pos, &word)) return 0;
    if (st.kind == Content::Dct) return GetDctFrame(buffer, idx);
    const bool empty = (word & 0x7fffffffu) == 0;
    const bool key = !(word & 0x80000000u) && !empty;

    // Reads chunk j and applies it; on failure the reference is dropped.
    auto apply = [&](int32_t j, Op op) {
        uint32_t w = 0;
        if (!ReadChunkToWorkBuf(stream, j, &w) || !DecodeZEChunk(w, buffer, static_cast<int32_t>(op))) {
            m_VideoFrameIndexNo = -1;
            st.videoFrameMode = -1;
            return false;
        }
        return true;
    };

    bool done = false;
    if (idx == held) {
        done = true;
    } else if (key) {
        if (!apply(idx, Op::Key)) return 0;
        done = true;
    } else if (held >= 0 && idx == held + 1) {
        if (!empty && !apply(idx, Op::Add)) return 0;
        done = true;
    } else if (held >= 1 && idx == held - 1) {
        uint32_t next = 0;
        if (!GetDataIndex(stream, held, &pos, &next)) return 0;
        if ((next & 0x7fffffffu) == 0) {
            done = true;
        } else if (next & 0x80000000u) {
            if (!apply(held, Op::Sub)) return 0;
            done = true;
        }
    }
    if (!done) {
        // From the key frame at or before idx; a file that does not start
        // with a key frame decodes its first chunks against a zero picture.
        int32_t k = idx;
        uint32_t kw = word;
        while (k > 0 && ((kw & 0x80000000u) || (kw & 0x7fffffffu) == 0)) {
            --k;
            if (!GetDataIndex(stream, k, &pos, &kw)) return 0;
        }
        const bool kKey = !(kw & 0x80000000u) && (kw & 0x7fffffffu) != 0;
        if (!kKey) std::memset(st.ref.p.get(), 0, st.refBytes);
        for (int32_t j = k; j <= idx; ++j) {
            uint32_t jw = 0;
            if (!GetDataIndex(stream, j, &pos, &jw)) return 0;
            if ((jw & 0x7fffffffu) == 0) continue;
            if (!apply(j, (jw & 0x80000000u) ? Op::Add : Op::Key)) return 0;
        }
    }
    const bool same = idx == held;
    m_VideoFrameIndexNo = idx;
    // An empty chunk repeats the picture before it, or is an error when the
    // caller asked for one.
    if (empty && m_UseNullFrameError) return 0;
    // The picture is kept only once it is asked for again (an empty chunk,
    // a paused player), so a run of new pictures costs no extra copy; the
    // reference still holds the content it is made from.
    const bool keep = same && !m_UseNullFrameError && m_VideoFrame && (m_OutputMode == 0 || m_OutputMode == 3);
    const size_t pictureBytes = static_cast<size_t>(m_FrameWidth) * m_FrameHeight * 4;
    if (keep && st.videoFrameMode == m_OutputMode) {
        std::memcpy(buffer, m_VideoFrame, pictureBytes);
        return 1;
    }
    OutputZEContent(buffer);
    st.videoFrameMode = -1;
    if (keep) {
        std::memcpy(m_VideoFrame, buffer, pictureBytes);
        st.videoFrameMode = m_OutputMode;
    }
    return 1;
}

// DCT codecs: the DCT decoder keeps the reference and makes the output.
// An empty chunk always repeats its last picture.
int32_t CAviFile::GetDctFrame(uint8_t* buffer, int32_t idx)
{
    tagZemCodecState& st = *m_ZemCodec;
    CDctEnc& dec = *st.dctDec;
    dec.SetOutputMode(m_OutputMode);
    const int32_t stream = m_VideoStrNo;
    const int32_t held = m_VideoFrameIndexNo;
    const bool plus = IsZEMDDCT(st.fcc) != 0;
    int64_t pos = 0;
    auto wordOf = [&](int32_t j, uint32_t* w) { return GetDataIndex(stream, j, &pos, w) != 0; };
    auto isEmpty = [](uint32_t w) { return (w & 0x7fffffffu) == 0; };
    auto isKey = [](uint32_t w) { return !(w & 0x80000000u) && (w & 0x7fffffffu) != 0; };
    // Chunk j into the decoder, with output into out (or coefficients only).
    auto decode = [&](int32_t j, bool key, uint8_t* out, bool reverse) {
        uint32_t w = 0;
        bool ok = ReadChunkToWorkBuf(stream, j, &w) != 0;
        const uint32_t size = w & 0x7fffffffu;
        int64_t len = -1;
        uint8_t* rec = nullptr;
        if (ok && size >= 8) {
            const uint32_t parts = zemriff::detail::Get32(m_WorkBuf);
            if (parts == 0) {
                len = zemriff::detail::Get32(m_WorkBuf + 4) & kLengthMask;
                if (len > size - 8) len = -1;
                rec = m_WorkBuf + 8;
            } else {
                uint8_t* to = st.coded.Get(st.codedCapacity + 16);
                len = DecodePayload(m_WorkBuf, size, to, static_cast<uint32_t>(st.codedCapacity), false, st.decodeHuff,
                                    parts == 8 ? st.decodePool.get() : nullptr, true);
                rec = to;
            }
        }
        ok = len >= 0;
        if (ok && out)
            ok = dec.DecodeFrame(rec, static_cast<int>(len), reinterpret_cast<unsigned int*>(out), key ? 1u : 0u,
                                 reverse ? 1u : 0u) >= 0;
        else if (ok)
            ok = dec.DecodeDctBuf(rec, static_cast<int>(len), key ? 1u : 0u, reverse ? 1u : 0u) >= 0;
        if (!ok) m_VideoFrameIndexNo = -1;
        return ok;
    };
    uint32_t word = 0;
    if (!wordOf(idx, &word)) return 0;
    bool done = false;
    if (idx == held) {
        dec.GetLastFrame(buffer);
        done = true;
    } else if (isKey(word)) {
        if (!decode(idx, true, buffer, false)) return 0;
        done = true;
    } else if (held >= 0 && idx == held + 1) {
        if (isEmpty(word))
            dec.GetLastFrame(buffer);
        else if (!decode(idx, false, buffer, false))
            return 0;
        done = true;
    } else if (held >= 1 && idx == held - 1 && !plus) {
        uint32_t next = 0;
        if (!wordOf(held, &next)) return 0;
        if (isEmpty(next)) {
            dec.GetLastFrame(buffer);
            done = true;
        } else if (!isKey(next)) {
            if (!decode(held, false, buffer, true)) return 0;
            done = true;
        }
    }
    if (!done) {
        int32_t k = idx;
        uint32_t kw = word;
        while (k > 0 && !isKey(kw)) {
            --k;
            if (!wordOf(k, &kw)) return 0;
        }
        if (!isKey(kw)) return 0;  // no key frame to start from
        int32_t last = idx;
        uint32_t lw = word;
        while (last > k && isEmpty(lw)) {
            --last;
            if (!wordOf(last, &lw)) return 0;
        }
        uint8_t* scratch = plus ? st.dctScratch.Get(static_cast<size_t>(m_FrameWidth) * m_FrameHeight * 4) : nullptr;
        for (int32_t j = k; j <= last; ++j) {
            uint32_t jw = 0;
            if (!wordOf(j, &jw)) return 0;
            if (isEmpty(jw)) continue;
            if (!decode(j, j == k, j == last ? buffer : scratch, false)) return 0;
        }
    }
    m_VideoFrameIndexNo = idx;
    return 1;
}

int32_t CAviFile::GetVideoFrame32(uint8_t* buffer)
{
    // The clip form turns and crops 32-bit frames its own way; planar
    // layouts keep the plain crop.
    if (m_ClipForm && (m_OutputMode == 0 || m_OutputMode == 3) && (m_Trimming || m_VideoRotation))
        return GetClipFrame32(buffer);
    if (!m_Trimming) return GetVideoFrame32_Raw(buffer);
    if (!buffer || !m_ZemCodec) return 0;
    tagZemCodecState& st = *m_ZemCodec;
    const int32_t w = m_FrameWidth, h = m_FrameHeight;
    uint8_t* frame = st.crop.Get(static_cast<size_t>(w) * h * 4 + 16);
    const int32_t r = GetVideoFrame32_Raw(frame);
    if (!r) return 0;
    const int32_t x0 = m_TrimmingStartPoint[0], y0 = m_TrimmingStartPoint[1];
    const int32_t x1 = m_TrimmingEndPoint[0], y1 = m_TrimmingEndPoint[1];
    const int32_t cw = static_cast<int32_t>(std::min<int64_t>(int64_t(x1) - x0 + 1, w));
    const int32_t ch = static_cast<int32_t>(std::min<int64_t>(int64_t(y1) - y0 + 1, h));
    const int32_t mode = m_OutputMode;
    if (mode == 1 || mode == 2 || mode == 4) {
        // Planar layouts: the window from the even corner at or before
        // (x0, y0), in the planes' own row order; outside the frame Y = 0
        // and chroma = 128.
        const int32_t ex = x0 & ~1, ey = y0 & ~1;
        const int32_t ew = cw & ~1, eh = ch & ~1;
        if (ew < 2 || eh < 2) return r;
        uint8_t* dy = buffer;
        uint8_t* dc = buffer + static_cast<size_t>(ew) * eh;
        const uint8_t* sc = frame + static_cast<size_t>(w) * h;
        CropPlane(frame, w, h, dy, ex, ey, ew, eh, 1, 0);
        if (mode == 4) {
            CropPlane(sc, w / 2, h / 2, dc, ex / 2, ey / 2, ew / 2, eh / 2, 2, 128);
        } else {
            const size_t plane = static_cast<size_t>(w / 2) * (h / 2);
            const size_t dplane = static_cast<size_t>(ew / 2) * (eh / 2);
            CropPlane(sc, w / 2, h / 2, dc, ex / 2, ey / 2, ew / 2, eh / 2, 1, 128);
            CropPlane(sc + plane, w / 2, h / 2, dc + dplane, ex / 2, ey / 2, ew / 2, eh / 2, 1, 128);
        }
        return r;
    }
    // RGB32: mode 0 rows are stored bottom-up, so the crop's first row is
    // stored row H - 1 - y1; mode 3 rows are top-down.
    const auto* src = reinterpret_cast<const uint32_t*>(frame);
    auto* dst = reinterpret_cast<uint32_t*>(buffer);
    for (int32_t row = 0; row < ch; ++row) {
        const int64_t sr = mode == 0 ? int64_t(h) - 1 - y1 + row : int64_t(y0) + row;
        for (int32_t c = 0; c < cw; ++c) {
            const int64_t sc = int64_t(x0) + c;
            dst[static_cast<size_t>(row) * cw + c] = sr >= 0 && sr < h && sc >= 0 && sc < w
                                                         ? src[static_cast<size_t>(sr) * w + sc]
                                                         : 0xff000000u;
        }
    }
    return r;
}
