// ZEM codec table and frame payloads: run-length words, key-frame deltas,
// the stored and Huffman payload forms, and the worker pool of the Huffman
// decode.

#include <algorithm>
#include <cstring>
#include <functional>
#include <type_traits>
#include <vector>

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "AviCodecDetail.h"
#include "AviFileDetail.h"
#include "BmpUtil.h"
#include "CpuLevel.h"

using zemriff::detail::FCC;
using zemriff::detail::Get32;
using zemriff::detail::Put32;

namespace zemriff::codec {

Content ContentOfCodec(int32_t codec)
{
    switch (codec) {
    case 0:
    case 4: return Content::YV12;
    case 1:
    case 5: return Content::RGB24;
    case 8: return Content::RGB32;
    case 2:
    case 3:
    case 6:
    case 7: return Content::Dct;
    default: return Content::None;
    }
}

bool UsesFreqTable(int32_t codec) { return codec == 0 || codec == 1; }

int32_t CodecOfFourCC(uint32_t fcc)
{
    for (int32_t c = 0; c <= 8; ++c)
        if (CAviFile::ZEMCodecFourCC(c) == fcc) return c;
    return -1;
}

size_t PayloadCapacity(size_t contentBytes) { return contentBytes + 8 + 32 + 1 + CHuffman::kMaxFreqHeaderBytes + 64; }

size_t RunLengthCapacity(size_t contentBytes) { return 8 * ((contentBytes + 3) / 4) + 16; }

namespace {

// Below this size the Huffman header alone outweighs any gain.
constexpr uint32_t kMinHuffmanBytes = 64;

// Builds the code of content (counts: its byte counts, or null to count
// them here) and writes its header at bit 96 of out. Returns the eight-part
// payload size the codes would give.
uint64_t PrepareHuffman(CHuffman& huff, const uint8_t* content, uint32_t n, bool freqTable, uint8_t* out,
                        CODEDATA* table, int* headerEnd, const uint64_t* counts)
{
    uint64_t own[256];
    if (!counts) CHuffman::CountBytes(content, n, own);
    const uint64_t* hist = counts ? counts : own;
    huff.Init8BitEncodeFromCounts(hist, freqTable ? 0u : 1u, table);
    int bitPos = 96;
    if (freqTable)
        huff.WriteFreq8Bit(out, &bitPos);
    else
        huff.WriteBitLenTable(out, &bitPos);
    *headerEnd = bitPos;
    uint64_t bits = static_cast<uint64_t>(bitPos);
    for (int s = 0; s < 256; ++s) bits += hist[s] * table[s].length;
    const uint64_t used = (bits + 7) / 8;  // 8 + L
    return used + 32 + (used & 1);
}

}  // namespace

uint32_t EstimatePayload(CHuffman& huff, const uint8_t* content, uint32_t n, bool freqTable, uint64_t* counts)
{
    if (counts) CHuffman::CountBytes(content, n, counts);
    if (n < kMinHuffmanBytes) return UINT32_MAX;
    CODEDATA table[256];
    uint8_t header[16 + CHuffman::kMaxFreqHeaderBytes];
    int headerEnd = 0;
    const uint64_t size = PrepareHuffman(huff, content, n, freqTable, header, table, &headerEnd, counts);
    return size < static_cast<uint64_t>(n) + 8 ? static_cast<uint32_t>(size) : UINT32_MAX;
}

uint32_t BuildPayload(CHuffman& huff, const uint8_t* content, uint32_t n, uint32_t flags, bool freqTable, uint8_t* out,
                      bool dct, uint32_t parts, bool pad, const uint64_t* counts)
{
    if (n >= kMinHuffmanBytes) {
        CODEDATA table[256];
        int bitPos = 0;
        const uint64_t size = PrepareHuffman(huff, content, n, freqTable, out, table, &bitPos, counts);
        if (size < static_cast<uint64_t>(n) + 8) {
            if (parts == 1) {
                CHuffman::WriteEncodeData(out, &bitPos, content, static_cast<int>(n), table);
                const uint32_t used = static_cast<uint32_t>((static_cast<uint64_t>(bitPos) + 7) / 8);
                Put32(out, 1);
                Put32(out + 4, (used - 8) | flags | (dct ? 0 : kHuffmanBit));
                Put32(out + 8, n);
                return used;
            }
            uint32_t starts[8];
            const uint32_t q = n / 8;
            for (uint32_t k = 0; k < 8; ++k) {
                starts[k] = static_cast<uint32_t>(bitPos);
                const uint32_t len = k < 7 ? q : n - 7 * q;
                if (len > 0)
                    CHuffman::WriteEncodeData(out, &bitPos, content + static_cast<size_t>(k) * q, static_cast<int>(len),
                                              table);
            }
            const uint32_t used = static_cast<uint32_t>((static_cast<uint64_t>(bitPos) + 7) / 8);
            const uint32_t length = used - 8;
            Put32(out, 8);
            Put32(out + 4, length | flags | (dct ? 0 : kHuffmanBit));
            Put32(out + 8, n);
            for (uint32_t k = 0; k < 8; ++k) Put32(out + used + 4 * k, starts[k]);
            uint32_t total = used + 32;
            if (pad && (used & 1)) out[total++] = 0;
            return total;
        }
    }
    return StoredPayload(content, n, flags, out);
}

uint32_t StoredPayload(const uint8_t* content, uint32_t n, uint32_t flags, uint8_t* out)
{
    Put32(out, 0);
    Put32(out + 4, n | flags);
    if (n) std::memmove(out + 8, content, n);
    return n + 8;
}

namespace {
constexpr size_t kPoolBytes = size_t(1) << 20;
}

void SubBytes(const uint8_t* a, const uint8_t* b, uint8_t* dst, size_t n, bool onCaller)
{
    auto* pa = const_cast<uint8_t*>(a);
    auto* pb = const_cast<uint8_t*>(b);
    if (!onCaller && n >= kPoolBytes) {
        CBmpUtil::Raw_SubSIMD(pa, pb, dst, static_cast<int32_t>(n));
        return;
    }
    const size_t done = static_cast<size_t>(CBmpUtil::Raw_SubSIMDMulti(pa, pb, dst, static_cast<int32_t>(n), 0));
    for (size_t i = done; i < n; ++i) dst[i] = static_cast<uint8_t>(a[i] - b[i]);
}

void AddBytes(const uint8_t* a, const uint8_t* b, uint8_t* dst, size_t n, bool onCaller)
{
    auto* pa = const_cast<uint8_t*>(a);
    auto* pb = const_cast<uint8_t*>(b);
    if (!onCaller && n >= kPoolBytes)
        CBmpUtil::Raw_AddSIMD(pa, pb, dst, static_cast<int32_t>(n));
    else
        CBmpUtil::Raw_AddSIMDMulti(pa, pb, dst, static_cast<int32_t>(n), 0);
}

namespace {
// Whether the run-length words and the key deltas go through the vector
// loops; the portable loops make the same bytes (ZEM_SIMD=none keeps to
// them).
bool VectorWords()
{
#if defined(__x86_64__) || defined(_M_X64)
    return GetSimdLevel() != SimdLevel::None;
#else
    return false;
#endif
}
}  // namespace

void MakeKeyDeltas(const uint8_t* in, uint8_t* out, size_t n, size_t group)
{
    const size_t head = std::min(n, group);
    std::memcpy(out, in, head);
    size_t i = group;
#if defined(__x86_64__) || defined(_M_X64)
    // Sixteen bytes a step; out never overlaps in, so every step reads the
    // source bytes themselves.
    if (VectorWords()) {
        for (; i + 16 <= n; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i - group));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(a, b));
        }
    }
#endif
    for (; i < n; ++i) out[i] = static_cast<uint8_t>(in[i] - in[i - group]);
}

namespace {

#if defined(__x86_64__) || defined(_M_X64)
// The running sums of UndoKeyDeltas sixteen bytes a step: within a step by
// shifted adds (each byte gathers the deltas G, 2G, ... places back), then
// each byte adds the last finished byte of its own place in the group,
// taken from the step before. Returns where the byte loop goes on.
template <int G>
size_t UndoKeyDeltasVector(uint8_t* buf, size_t n)
{
    static_assert(G > 0 && G < 16);
    auto spread = [](__m128i v) {  // adds v shifted by G, 2G, 4G ... bytes
        v = _mm_add_epi8(v, _mm_slli_si128(v, G));
        if constexpr (2 * G < 16) v = _mm_add_epi8(v, _mm_slli_si128(v, 2 * G));
        if constexpr (4 * G < 16) v = _mm_add_epi8(v, _mm_slli_si128(v, 4 * G));
        if constexpr (8 * G < 16) v = _mm_add_epi8(v, _mm_slli_si128(v, 8 * G));
        return v;
    };
    size_t i = G;
    uint8_t head[16] = {};
    std::memcpy(head, buf, G);
    __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(head));  // bytes 0..G-1: the G finished ones
    for (; i + 16 <= n; i += 16) {
        const __m128i sums = spread(_mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + i)));
        // The G finished bytes repeat across the step (they hold no other
        // bytes, so the spreading adds place copies only).
        const __m128i out = _mm_add_epi8(sums, spread(last));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + i), out);
        last = _mm_srli_si128(out, 16 - G);
    }
    return i;
}
#endif

}  // namespace

void UndoKeyDeltas(uint8_t* buf, size_t n, size_t group)
{
    size_t i = group;
#if defined(__x86_64__) || defined(_M_X64)
    if (VectorWords() && n >= group) {
        if (group == 3) i = UndoKeyDeltasVector<3>(buf, n);
        if (group == 6) i = UndoKeyDeltasVector<6>(buf, n);
    }
#endif
    for (; i < n; ++i) buf[i] = static_cast<uint8_t>(buf[i] + buf[i - group]);
}

namespace {

// buf[i] += pattern[i % group] for i < n: the carry of the running sums
// before a piece of UndoKeyDeltasOnPool.
void AddRepeating(uint8_t* buf, size_t n, const uint8_t* pattern, size_t group)
{
    size_t i = 0;
#if defined(__x86_64__) || defined(_M_X64)
    // 48 bytes a step, a whole number of groups of 3 or 6.
    constexpr size_t kStep = 48;
    if (VectorWords() && kStep % group == 0) {
        uint8_t wide[kStep];
        for (size_t k = 0; k < kStep; ++k) wide[k] = pattern[k % group];
        __m128i p[3];
        for (int k = 0; k < 3; ++k) p[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wide + 16 * k));
        for (; i + kStep <= n; i += kStep) {
            for (int k = 0; k < 3; ++k) {
                auto* at = reinterpret_cast<__m128i*>(buf + i + 16 * k);
                _mm_storeu_si128(at, _mm_add_epi8(_mm_loadu_si128(at), p[k]));
            }
        }
    }
#endif
    for (size_t phase = i % group; i < n; ++i) {
        buf[i] = static_cast<uint8_t>(buf[i] + pattern[phase]);
        if (++phase == group) phase = 0;
    }
}

}  // namespace

void UndoKeyDeltasOnPool(JobPool& pool, uint8_t* buf, size_t n, size_t group)
{
    // Pieces too small to pay for two hand-offs stay on the caller.
    constexpr size_t kMinPiece = 64 * 1024;
    const size_t threads = static_cast<size_t>(pool.Size());
    const size_t piece = threads ? n / threads : 0;
    if (threads < 2 || threads > 8 || piece < kMinPiece || group == 0 || group > 8) {
        UndoKeyDeltas(buf, n, group);
        return;
    }
    auto begin = [&](size_t g) { return g * piece; };
    auto length = [&](size_t g) { return g + 1 < threads ? piece : n - begin(g); };
    // Each piece's running sums as if the bytes before it were 0: worker g
    // takes the bytes the decode of part g left in its cache.
    std::vector<std::function<void()>> jobs;
    for (size_t g = 0; g < threads; ++g) jobs.emplace_back([=] { UndoKeyDeltas(buf + begin(g), length(g), group); });
    pool.Run(jobs);
    // Byte i of piece g (from o) then lacks the finished byte
    // o - group + (i - o) % group: carry[g] holds those group bytes, found
    // from the last bytes of piece g - 1 and its own carry.
    uint8_t carry[8][8] = {};
    for (size_t g = 1; g < threads; ++g) {
        for (size_t j = 0; j < group; ++j) {
            const size_t at = begin(g) - group + j;
            const uint8_t before = g > 1 ? carry[g - 1][(at - begin(g - 1)) % group] : 0;
            carry[g][j] = static_cast<uint8_t>(buf[at] + before);
        }
    }
    jobs.clear();
    for (size_t g = 1; g < threads; ++g)
        jobs.emplace_back([=, &carry] { AddRepeating(buf + begin(g), length(g), carry[g], group); });
    pool.Run(jobs);
}

JobPool::JobPool(int32_t threads) : m_Job(static_cast<size_t>(threads), nullptr)
{
    for (int32_t k = 0; k < threads; ++k) {
        if (!m_Threads.Start("huffman decoder", [this, k] { Loop(static_cast<size_t>(k)); })) {
            Stop();
            return;
        }
    }
    m_Size = threads;
}

JobPool::~JobPool() { Stop(); }

void JobPool::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Stop = true;
    }
    m_Wake.notify_all();
    m_Threads.WaitAll();
    m_Size = 0;
}

void JobPool::Run(std::vector<std::function<void()>>& jobs)
{
    std::unique_lock<std::mutex> lock(m_Lock);
    for (size_t k = 0; k < jobs.size() && k < m_Job.size(); ++k) {
        m_Job[k] = &jobs[k];
        ++m_Pending;
    }
    m_Wake.notify_all();
    m_Done.wait(lock, [this] { return m_Pending == 0; });
}

void JobPool::Loop(size_t k)
{
    std::unique_lock<std::mutex> lock(m_Lock);
    for (;;) {
        m_Wake.wait(lock, [this, k] { return m_Stop || m_Job[k] != nullptr; });
        if (m_Stop) return;
        std::function<void()>* job = m_Job[k];
        lock.unlock();
        (*job)();
        lock.lock();
        m_Job[k] = nullptr;
        if (--m_Pending == 0) m_Done.notify_all();
    }
}

bool JobPool::DecodeParts(CHuffman& huff, const uint8_t* data, int32_t dataBytes, uint8_t* out,
                          const HuffmanPart* parts, int32_t count)
{
    std::vector<std::function<void()>> jobs;
    std::vector<int> results(static_cast<size_t>(count), 0);
    for (int32_t g = 0; g < count; ++g) {
        const HuffmanPart part = parts[g];
        jobs.emplace_back([&, g, part] {
            results[static_cast<size_t>(g)] = huff.GetDecodeData(data, static_cast<int>(part.startBit),
                                                                 out + part.outOffset, static_cast<int>(part.count),
                                                                 dataBytes);
        });
    }
    Run(jobs);
    for (int r : results)
        if (r != 0) return false;
    return true;
}

namespace {

inline uint32_t WordAt(const uint8_t* in, size_t i)
{
    uint32_t w;
    std::memcpy(&w, in + 4 * i, 4);
    return w;
}

// The words the run-length coder reads: the bytes of one buffer, or the
// byte differences of two (cur - prev), made as the coder reads them so
// that the difference never goes through memory.
struct PlainWords {
    const uint8_t* in;
    uint32_t Word(size_t i) const { return WordAt(in, i); }
#if defined(__x86_64__) || defined(_M_X64)
    __m128i Block(size_t i) const { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i)); }
#endif
};

struct DiffWords {
    const uint8_t* cur;
    const uint8_t* prev;
    // Byte-wise cur - prev of a word: the low 7 bits of each byte subtract
    // with the top bit set as a borrow stop, the top bits by xor.
    uint32_t Word(size_t i) const
    {
        const uint32_t a = WordAt(cur, i), b = WordAt(prev, i);
        return ((a | 0x80808080u) - (b & 0x7F7F7F7Fu)) ^ ((a ^ ~b) & 0x80808080u);
    }
#if defined(__x86_64__) || defined(_M_X64)
    __m128i Block(size_t i) const
    {
        return _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + 4 * i)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + 4 * i)));
    }
#endif
};

// What CopyPlainWords does with the words that stand for themselves: only
// counts them, copies them out, or adds them byte-wise to the groups at out
// (or takes them off again).
enum class PlainOp { Count, Copy, Add, Sub };

// Copies (counts, adds, subtracts) the leading words of src's words [from,
// from + count) that stand for themselves, four at a time: none has the
// run mark in its top byte and, with `distinct`, none equals the word after
// it (word from + count must then be readable). The first block that fails
// stops it, after its words before the first that does not stand for
// itself (no group past them is read or written). Returns the words taken.
template <PlainOp Op = PlainOp::Copy, class Src>
size_t CopyPlainWords(const Src& src, size_t from, size_t count, bool distinct, uint8_t* out)
{
    size_t k = 0;
#if defined(__x86_64__) || defined(_M_X64)
    const __m128i mark = _mm_set1_epi32(static_cast<int>(kRunMark >> 24));
    for (; k + 4 <= count; k += 4) {
        const __m128i a = src.Block(from + k);
        __m128i hit = _mm_cmpeq_epi32(_mm_srli_epi32(a, 24), mark);
        if (distinct) hit = _mm_or_si128(hit, _mm_cmpeq_epi32(a, src.Block(from + k + 1)));
        if (const int m = _mm_movemask_epi8(hit); m != 0) {
            const size_t lead = static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(m))) / 4;
            if constexpr (Op == PlainOp::Copy) {
                // The block's other groups are written back as they were.
                auto* to = reinterpret_cast<__m128i*>(out + 4 * k);
                const __m128i lanes = _mm_cmpgt_epi32(_mm_set1_epi32(static_cast<int>(lead)),
                                                      _mm_setr_epi32(0, 1, 2, 3));
                _mm_storeu_si128(to,
                                 _mm_or_si128(_mm_and_si128(lanes, a), _mm_andnot_si128(lanes, _mm_loadu_si128(to))));
            } else if constexpr (Op != PlainOp::Count) {
                // Byte by byte: the groups past the words taken may be
                // another thread's (an add split over a pool).
                uint8_t bytes[16];
                _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), a);
                uint8_t* d = out + 4 * k;
                for (size_t j = 0; j < 4 * lead; ++j)
                    d[j] = static_cast<uint8_t>(Op == PlainOp::Add ? d[j] + bytes[j] : d[j] - bytes[j]);
            }
            return k + lead;
        }
        auto* to = reinterpret_cast<__m128i*>(out + 4 * k);
        if constexpr (Op == PlainOp::Copy) _mm_storeu_si128(to, a);
        if constexpr (Op == PlainOp::Add) _mm_storeu_si128(to, _mm_add_epi8(_mm_loadu_si128(to), a));
        if constexpr (Op == PlainOp::Sub) _mm_storeu_si128(to, _mm_sub_epi8(_mm_loadu_si128(to), a));
    }
#else
    (void)src, (void)from, (void)count, (void)distinct, (void)out;
#endif
    return k;
}

// Words of src's [from, from + count) equal to w before the first that is
// not, counted four at a time while whole blocks remain.
template <class Src>
size_t SameWords(const Src& src, size_t from, size_t count, uint32_t w)
{
    // Most words of a moving picture differ from the next: that one word is
    // looked at before a block is read.
    if (count == 0 || src.Word(from) != w) return 0;
    size_t k = 1;
#if defined(__x86_64__) || defined(_M_X64)
    const __m128i v = _mm_set1_epi32(static_cast<int>(w));
    for (; k + 4 <= count; k += 4) {
        const int m = _mm_movemask_epi8(_mm_cmpeq_epi32(src.Block(from + k), v));
        if (m != 0xFFFF) return k + static_cast<size_t>(__builtin_ctz(~static_cast<unsigned>(m))) / 4;
    }
#endif
    while (k < count && src.Word(from + k) == w) ++k;
    return k;
}

// The run-length words of `words` groups of src; vector or not, the same
// words.
template <class Src>
uint32_t RunLengthCode(const Src& src, uint32_t words, uint8_t* out, bool vector)
{
    uint32_t o = 0;
    auto put = [&](uint32_t v) {
        std::memcpy(out + 4 * static_cast<size_t>(o), &v, 4);
        ++o;
    };
    uint32_t i = 0;
    while (i < words) {
        if (vector && words - i > 4) {
            // Stretches of words unlike their neighbours (noise, moving
            // pictures) go out as they are, four at a time.
            const auto n = static_cast<uint32_t>(CopyPlainWords(src, i, words - i - 1, true,
                                                                out + 4 * static_cast<size_t>(o)));
            i += n;
            o += n;
        }
        const uint32_t w = src.Word(i);
        // A long run is split into consecutive pairs of at most kMaxRun words.
        const uint32_t limit = words - i > kMaxRun ? i + kMaxRun : words;
        uint32_t j = i + 1;
        if (vector)
            j += static_cast<uint32_t>(SameWords(src, j, limit - j, w));
        else
            while (j < limit && src.Word(j) == w) ++j;
        const uint32_t n = j - i;
        if (n >= 2 || (w >> 24) == 0x77) {
            put(kRunMark | n);
            put(w);
        } else {
            put(w);
        }
        i = j;
    }
    return o;
}

}  // namespace

uint32_t RunLengthCodeDifference(const uint8_t* cur, const uint8_t* prev, uint32_t words, uint8_t* out)
{
    return RunLengthCode(DiffWords{cur, prev}, words, out, VectorWords());
}

namespace {
// Below this many words an add stays on the calling thread.
constexpr uint32_t kPoolWords = 1u << 16;
// Runs this close (in plain words between them) are taken by ShortItems.
constexpr size_t kDenseRuns = 4;

// Takes the run-length words [i, end) to the groups from o on, up to
// limit, through a small buffer, 64 words at a time: one pass finds the
// words with the run mark's top byte, and from there each stretch of
// words that stand for themselves is copied to the buffer in 16-byte
// blocks and each run stores its word there in 16-byte blocks, what lies
// past an item's own groups overwritten by the next. A noisy picture's
// difference (runs of two or three among short plain stretches) then
// costs a few steps per run instead of one branch per word, and the
// buffer goes to the target (added, taken off; a count writes nothing) in
// whole blocks, each group getting the word the one-word step would give
// it. Stops at a run longer than the buffer, at limit, or when fewer than
// a window and its block past it remain. Returns the word it stopped at; o
// moves past the groups taken.
template <PlainOp Op>
uint32_t ShortItems(const uint8_t* in, uint32_t i, uint32_t end, size_t& o, size_t limit, uint8_t* target)
{
#if defined(__x86_64__) || defined(_M_X64)
    constexpr size_t kWindow = 64;
    constexpr size_t kDirect = 32;
    constexpr bool kWrites = Op == PlainOp::Add || Op == PlainOp::Sub;
    // A count keeps no buffer: its room is all groups up to limit.
    constexpr size_t kRoom = kWrites ? 1024 : SIZE_MAX;
    // Plain stretches and runs store whole blocks of four groups, and the
    // first four blocks of a stretch always: room past the last group.
    alignas(16) uint8_t buf[kWrites ? 4 * kRoom + 64 : 16];
    size_t n = 0;  // groups in the buffer
    auto step = [](__m128i t, __m128i a) { return Op == PlainOp::Add ? _mm_add_epi8(t, a) : _mm_sub_epi8(t, a); };
    auto flush = [&] {
        if constexpr (kWrites) {
            uint8_t* t = target + 4 * o;
            const size_t bytes = 4 * n;
            size_t b = 0;
            for (; b + 16 <= bytes; b += 16) {
                auto* to = reinterpret_cast<__m128i*>(t + b);
                _mm_storeu_si128(to,
                                 step(_mm_loadu_si128(to), _mm_load_si128(reinterpret_cast<const __m128i*>(buf + b))));
            }
            for (; b < bytes; b += 4) {
                int32_t d, a;
                std::memcpy(&d, t + b, 4);
                std::memcpy(&a, buf + b, 4);
                d = _mm_cvtsi128_si32(step(_mm_cvtsi32_si128(d), _mm_cvtsi32_si128(a)));
                std::memcpy(t + b, &d, 4);
            }
        }
        o += n;
        n = 0;
    };
    auto store = [&](size_t at, __m128i v) {
        if constexpr (kWrites) _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + 4 * at), v);
    };
    auto block = [in](size_t w) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * w)); };
    const __m128i mark = _mm_set1_epi32(static_cast<int>(kRunMark >> 24));
    // The window's words and four blocks past its last one are read.
    while (o < limit && end - i >= kWindow + 16) {
        uint64_t marks = 0;
        for (size_t q = 0; q < kWindow; q += 16) {
            __m128i e[4];
            for (size_t r = 0; r < 4; ++r) e[r] = _mm_cmpeq_epi32(_mm_srli_epi32(block(i + q + 4 * r), 24), mark);
            const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(e[0], e[1]), _mm_packs_epi32(e[2], e[3]));
            marks |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(bytes))) << q;
        }
        // A window of plain words (a noisy picture's difference of few
        // runs): CopyPlainWords takes them to the target straight away.
        if (marks == 0) break;
        size_t j = 0;
        bool stop = false;
        while (j < kWindow) {
            const uint64_t rest = marks >> j;
            size_t p = rest ? static_cast<size_t>(__builtin_ctzll(rest)) : kWindow - j;
            if (p > std::min(kRoom, limit - o) - n) {
                flush();
                if (o >= limit || p > std::min(kRoom, limit - o)) {
                    stop = true;
                    break;
                }
            }
            if (kWrites && p >= kDirect && limit - o >= n + p) {
                // A long plain stretch goes to the target straight away but
                // for its last (p % 4) words.
                flush();
                const size_t whole = p & ~size_t{3};
                for (size_t k = 0; k < whole; k += 4) {
                    auto* to = reinterpret_cast<__m128i*>(target + 4 * (o + k));
                    _mm_storeu_si128(to, step(_mm_loadu_si128(to), block(i + j + k)));
                }
                o += whole;
                j += whole;
                p -= whole;
            }
            if constexpr (kWrites) {
                // Four blocks always: most stretches are shorter, and the
                // loop's exit is then seldom mispredicted.
                for (size_t k = 0; k < 16; k += 4) store(n + k, block(i + j + k));
                for (size_t k = 16; k < p; k += 4) store(n + k, block(i + j + k));
            }
            n += p;
            j += p;
            if (j >= kWindow) break;
            const size_t c = WordAt(in, i + j) & kMaxRun;
            if (c > std::min(kRoom, limit - o) - n) {
                flush();
                if (o >= limit || c > std::min(kRoom, limit - o)) {
                    stop = true;
                    break;
                }
            }
            if constexpr (kWrites) {
                const __m128i v = _mm_set1_epi32(static_cast<int>(WordAt(in, i + j + 1)));
                store(n, v);
                for (size_t k = 4; k < c; k += 4) store(n + k, v);
            }
            n += c;
            j += 2;
        }
        i += static_cast<uint32_t>(j);
        if (stop) break;
    }
    flush();
#else
    (void)in, (void)end, (void)o, (void)limit, (void)target;
#endif
    return i;
}
}  // namespace

int64_t ApplyRunLength(const uint8_t* in, uint32_t words, uint8_t* target, size_t targetBytes, RunOp op, JobPool* pool)
{
    const size_t groups = (targetBytes + 3) / 4;
    auto word = [in](uint32_t i) {
        uint32_t w;
        std::memcpy(&w, in + 4 * static_cast<size_t>(i), 4);
        return w;
    };
    const size_t whole = targetBytes / 4;  // groups of 4 bytes
    // The words [begin, end) from group o on: the group after them, or -1
    // when a run lacks its word or the words overrun the target.
    // Plain: with the vector loops, words that stand for themselves are
    // taken to whole groups four at a time (counted, copied, added or taken
    // off), as the single-word step would take them.
    const bool vector = VectorWords();
    // Groups from limit on are not written through the buffer of
    // ShortItems (another thread's, or the last, short group).
    auto walk = [&]<PlainOp Plain>(auto&& apply, std::integral_constant<PlainOp, Plain>, uint32_t begin, uint32_t end,
                                   size_t o, size_t limit) -> int64_t {
        for (uint32_t i = begin; i < end; ++i) {
            // A count writes nothing: it may take the last, short group too.
            const size_t reach = Plain == PlainOp::Count ? groups : whole;
            if (vector && o < reach) {
                const size_t n = CopyPlainWords<Plain>(PlainWords{in}, i, std::min<size_t>(end - i, reach - o), false,
                                                       target + 4 * o);
                i += static_cast<uint32_t>(n);
                o += n;
                if (i >= end) break;
                // Runs close together (a short plain stretch before this
                // one) go through ShortItems; between rare runs the steps
                // here cost less than its windows.
                if constexpr (Plain != PlainOp::Copy) {
                    if (n < kDenseRuns) i = ShortItems<Plain>(in, i, end, o, std::min(limit, reach), target);
                    if (i >= end) break;
                }
            }
            const uint32_t w = word(i);
            if ((w >> 24) == 0x77) {
                const size_t c = w & kMaxRun;
                if (++i >= end || c > groups - o) return -1;
                apply(o, c, word(i));
                o += c;
            } else {
                if (o >= groups) return -1;
                apply(o, 1, w);
                ++o;
            }
        }
        return static_cast<int64_t>(o);
    };
    auto bytesOf = [targetBytes](size_t group) { return std::min<size_t>(4, targetBytes - 4 * group); };
    if (op == RunOp::Expand) {
        return walk(
            [&](size_t at, size_t c, uint32_t v) {
                uint8_t* d = target + 4 * at;
                if (v == 0 || c == 0) {
                    if (c) std::memset(d, 0, 4 * (c - 1) + bytesOf(at + c - 1));
                    return;
                }
                for (size_t k = 0; k < c; ++k) std::memcpy(d + 4 * k, &v, bytesOf(at + k));
            },
            std::integral_constant<PlainOp, PlainOp::Copy>{}, 0, words, 0, whole);
    }
    // Byte-wise sum (or difference) of two words in one: the low 7 bits of
    // each byte add without reaching the next byte (subtract with the top
    // bit as a borrow stop), the top bits go by xor.
    auto addBytes = [](uint32_t a, uint32_t b, bool sub) {
        return sub ? ((a | 0x80808080u) - (b & 0x7F7F7F7Fu)) ^ ((a ^ ~b) & 0x80808080u)
                   : ((a & 0x7F7F7F7Fu) + (b & 0x7F7F7F7Fu)) ^ ((a ^ b) & 0x80808080u);
    };
    auto addRun = [&](size_t at, size_t c, uint32_t v, bool sub) {
        if (v == 0) return;  // a run of 0 skips its groups
        for (size_t k = 0; k < c; ++k) {
            uint8_t* d = target + 4 * (at + k);
            if (at + k < whole) {
                uint32_t t;
                std::memcpy(&t, d, 4);
                t = addBytes(t, v, sub);
                std::memcpy(d, &t, 4);
            } else {
                uint8_t add[4];
                std::memcpy(add, &v, 4);
                for (size_t j = 0; j < bytesOf(at + k); ++j)
                    d[j] = static_cast<uint8_t>(sub ? d[j] - add[j] : d[j] + add[j]);
            }
        }
    };
    // Adds (sub: takes off) the words [begin, end) from group o on.
    auto add = [&](uint32_t begin, uint32_t end, size_t o, size_t limit, bool sub) {
        if (sub)
            return walk([&](size_t at, size_t c, uint32_t v) { addRun(at, c, v, true); },
                        std::integral_constant<PlainOp, PlainOp::Sub>{}, begin, end, o, limit);
        return walk([&](size_t at, size_t c, uint32_t v) { addRun(at, c, v, false); },
                    std::integral_constant<PlainOp, PlainOp::Add>{}, begin, end, o, limit);
    };
    const bool sub = op == RunOp::Sub;
    const size_t threads = pool ? static_cast<size_t>(pool->Size()) : 0;
    if (threads < 2 || words < kPoolWords) {
        // One pass; words that turn out damaged are undone again by a
        // second walk the other way, which stops where the first did,
        // before the failing word.
        const int64_t got = add(0, words, 0, whole, sub);
        if (got < 0) add(0, words, 0, whole, !sub);
        return got;
    }
    // Over the pool: the words in pieces that each start at a word read on
    // its own (not a run's word), each piece's groups counted, then each
    // piece added from where the pieces before it end. Every group takes
    // the same word whatever the split; damaged words are found by the
    // count, before anything is written.
    std::vector<uint32_t> start(threads + 1, words);
    start[0] = 0;
    for (size_t k = 1; k < threads; ++k) {
        auto s = static_cast<uint32_t>(static_cast<uint64_t>(words) * k / threads);
        s = std::max(s, start[k - 1]);
        // The word after a word that is no run mark is read on its own; from
        // there marks and their words alternate, so s is a run's word when
        // an odd number of run-mark-like words stand right before it.
        uint32_t marks = 0;
        while (s - marks > start[k - 1] && (word(s - marks - 1) >> 24) == 0x77) ++marks;
        if (marks & 1) ++s;
        start[k] = std::min(s, words);
    }
    std::vector<int64_t> counted(threads, 0);
    std::vector<std::function<void()>> jobs;
    for (size_t k = 0; k < threads; ++k)
        jobs.emplace_back([&, k] {
            counted[k] = walk([](size_t, size_t, uint32_t) {}, std::integral_constant<PlainOp, PlainOp::Count>{},
                              start[k], start[k + 1], 0, groups);
        });
    pool->Run(jobs);
    std::vector<size_t> from(threads + 1, 0);
    for (size_t k = 0; k < threads; ++k) {
        if (counted[k] < 0) return -1;
        from[k + 1] = from[k] + static_cast<size_t>(counted[k]);
    }
    if (from[threads] > groups) return -1;
    for (size_t k = 0; k < threads; ++k) jobs[k] = [&, k] { add(start[k], start[k + 1], from[k], from[k + 1], sub); };
    pool->Run(jobs);
    return static_cast<int64_t>(from[threads]);
}

int64_t DecodeHuffmanBody(const uint8_t* data, uint32_t dataBytes, const uint8_t* partTable, uint8_t* out,
                          uint32_t capacity, int32_t tableKind, CHuffman& huff, PartDecoder* pool)
{
    if (dataBytes < 4 || dataBytes > 0x7FFFFFFFu) return -1;
    const int inBytes = static_cast<int>(dataBytes);
    const uint32_t raw = Get32(data);
    if (raw > capacity || raw > 0x7FFFFFFFu) return -1;
    int bitPos = 32;
    const int ok = tableKind == 0 ? huff.InitDecode(256, data, &bitPos, inBytes)
                                  : huff.InitDecodeFromBitLenTable(256, data, &bitPos, inBytes);
    if (!ok) return -1;
    if (raw == 0) return 0;
    if (partTable) {
        uint32_t starts[8];
        const uint64_t endBit = static_cast<uint64_t>(dataBytes) * 8;
        for (int k = 0; k < 8; ++k) {
            const uint32_t v = Get32(partTable + 4 * k);
            if (v < 64 || v - 64 < static_cast<uint32_t>(bitPos) || v - 64 > endBit) return -1;
            starts[k] = v - 64;
            if (k > 0 && starts[k] < starts[k - 1]) return -1;
        }
        if (starts[0] != static_cast<uint32_t>(bitPos)) return -1;
        const int32_t threads = pool ? pool->PartThreads() : 0;
        if (threads == 2 || threads == 4 || threads == 8) {
            // Thread g decodes parts [g * step, (g + 1) * step) as one run; the
            // last one takes the remainder of the raw length.
            const uint32_t step = static_cast<uint32_t>(8 / threads);
            const uint32_t q = raw / 8;
            HuffmanPart parts[8];
            for (int32_t g = 0; g < threads; ++g) {
                const uint32_t first = static_cast<uint32_t>(g) * step;
                const uint32_t off = first * q;
                parts[g] = {off, starts[first], g + 1 < threads ? step * q : raw - off};
            }
            return pool->DecodeParts(huff, data, inBytes, out, parts, threads) ? static_cast<int64_t>(raw) : -1;
        }
        // No threads: parts k and k + 4 side by side, as the threads would
        // decode them from their starts.
        const uint32_t q = raw / 8;
        for (uint32_t k = 0; k < 4; ++k) {
            const int at[2] = {static_cast<int>(starts[k]), static_cast<int>(starts[k + 4])};
            unsigned char* const to[2] = {out + k * q, out + (k + 4) * q};
            const int count[2] = {static_cast<int>(q), static_cast<int>(k == 3 ? raw - 7 * q : q)};
            if (huff.GetDecodeData2(data, at, to, count, inBytes) != 0) return -1;
        }
        return raw;
    }
    // One stream: the codes of all bytes in turn.
    if (huff.GetDecodeData(data, bitPos, out, static_cast<int>(raw), inBytes) != 0) return -1;
    return raw;
}

int64_t DecodePayload(const uint8_t* p, uint32_t size, uint8_t* out, uint32_t capacity, bool freqTable, CHuffman& huff,
                      PartDecoder* pool, bool dct)
{
    if (size < 8) return -1;
    const uint32_t parts = Get32(p);
    const uint32_t word = Get32(p + 4);
    const uint32_t length = word & kLengthMask;
    if (length > size - 8) return -1;
    if (dct ? parts == 0 : !(word & kHuffmanBit)) {
        if (length > capacity) return -1;
        if (length) std::memcpy(out, p + 8, length);
        return length;
    }
    if (parts != 0 && parts != 1 && parts != 8) return -1;
    const uint8_t* table = nullptr;
    if (parts == 8) {
        if (static_cast<uint64_t>(length) + 8 + 32 > size) return -1;
        table = p + 8 + length;
    }
    return DecodeHuffmanBody(p + 8, length, table, out, capacity, freqTable ? 0 : 1, huff, pool);
}

}  // namespace zemriff::codec

using namespace zemriff::codec;

int32_t CAviFile::EncoderSupportYV12Input(int32_t codec)
{
    return codec >= 0 && codec <= 7 && codec != 1 && codec != 5 ? 1 : 0;
}

int64_t CAviFile::ZEMContentSize(int32_t codec, int32_t width, int32_t height)
{
    const int64_t w = width, h = height;
    if (w < 1 || h < 1) return 0;
    switch (ContentOfCodec(codec)) {
    case Content::YV12: return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
    case Content::RGB24: return w * h * 3;
    case Content::RGB32: return w * h * 4;
    default: return 0;
    }
}

uint32_t CAviFile::ZEMRunLengthCode(const uint8_t* in, uint32_t words, uint8_t* out)
{
    return RunLengthCode(PlainWords{in}, words, out, VectorWords());
}

int64_t CAviFile::ZEMRunLengthExpand(const uint8_t* in, uint32_t words, uint8_t* out, uint32_t outWords)
{
    return ApplyRunLength(in, words, out, 4 * static_cast<size_t>(outWords), RunOp::Expand);
}

int64_t CAviFile::DecodeZEMPayload(const uint8_t* payload, uint32_t size, uint8_t* out, uint32_t capacity,
                                   int32_t freqTable)
{
    CHuffman huff;
    return DecodePayload(payload, size, out, capacity, freqTable != 0, huff, nullptr);
}

void CAviFile::ZemCodecStateFree::operator()(tagZemCodecState* state) const { delete state; }

CAviFile::tagZemCodecState& CAviFile::ZemCodec()
{
    if (!m_ZemCodec) m_ZemCodec.reset(new tagZemCodecState);
    return *m_ZemCodec;
}
