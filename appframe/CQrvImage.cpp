/*
 * Packs pictures as three byte planes, each cut into 8x8 blocks that go through a cosine
 * transform, a rounding division and run-length bit coding, and turns such data back into 32-bit
 * pixels. Pack splits the pixels into planes, sends each through QrvPackPlane and puts a header in
 * front; Unpack checks that header and runs QrvUnpackPlane on each plane. An image built from
 * packed bytes is decoded when GetPixels first needs it and is then scaled to the size fitted to
 * its box. Both directions share the tables from QrvTables, so changing a table changes how
 * existing packed data decodes. Scratch buffers are kept per thread, but the image object itself
 * takes no lock.
 */
#include "CQrvImage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "QrvCoder.h"
#include "ThumbStretch.h"

namespace {

// Eight 32-bit words: a zero, width, height, both sides rounded up to 8, and the byte lengths of
// the three planes.
constexpr int kHeaderBytes = 32;
constexpr int32_t kScale = 1048576;  // 2^20: the two basis factors of 1024 each

int NonNegative(int v) { return v < 0 ? 0 : v; }
// 16 stays 16 and 17 becomes 24. The argument must not be negative.
int RoundUp8(int v) { return (v % 8) == 0 ? v : (v / 8) * 8 + 8; }

// Assembles the value byte by byte, so the format is little-endian on every host and p needs no
// alignment.
uint32_t ReadU32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void WriteU32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// Fills the tables that packing and unpacking share. The basis is scaled by 1024, and 362 is 1024
// times the square root of 1/8, cut to an integer.
tagQrvTables BuildTables()
{
    tagQrvTables t{};
    for (int u = 0; u < 8; ++u) {
        for (int x = 0; x < 8; ++x) {
            // The constant stands as the coder has always used it: changing it
            // to the full value of pi would change every packed image.
            t.basis[u][x] = u == 0 ? 362 : static_cast<int32_t>(std::cos((2 * x + 1) * u * 3.141592 / 16) * 0.5 * 1024);
        }
    }
    // The transposed copy lets the forward transform read the eight factors of one x from adjacent
    // memory.
    for (int u = 0; u < 8; ++u) {
        for (int x = 0; x < 8; ++x) t.basisByX[x][u] = t.basis[u][x];
    }
    for (int v = 0; v < 8; ++v) {
        // Divisors grow with frequency, from 3 at the block average to 31 at the last coefficient,
        // so fine detail is rounded more coarsely.
        for (int u = 0; u < 8; ++u) t.quant[v][u] = 2 * (v + u + 1) + 1;
    }
    // Number of bits a magnitude needs: 1 gives 1, 5 gives 3, 1023 gives 10. Entry 0 stays 0, and
    // the packer never looks it up because zeros go into runs.
    for (int a = 1; a < 1024; ++a) {
        int n = 0;
        while ((a >> n) != 0) ++n;
        t.bitLength[a] = static_cast<uint8_t>(n);
    }
    // Maps a position in the stream to row * 8 + column in the block. Packer and unpacker must
    // walk the same order.
    static const uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                        12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                        35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                        58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    std::memcpy(t.zigzag, kZigzag, sizeof(kZigzag));
    return t;
}

// LSB-first bit writer over a buffer large enough for any plane (a symbol
// takes at most 14 bits per coefficient). The buffer is kept per thread:
// every byte of it up to the end is written before it is read.
class BitWriter {
public:
    // Only one writer may be in use per thread at a time, since all writers of a thread share the
    // same scratch bytes.
    explicit BitWriter(size_t capacityBytes) : m_Bytes(Scratch())
    {
        // Put does not check bounds, so the capacity has to cover everything written. The 8 spare
        // bytes leave room for the closing byte of Finish.
        if (m_Bytes.size() < capacityBytes + 8) m_Bytes.resize(capacityBytes + 8);
    }
    void Put(uint32_t value, int bits)
    {
        // Bits above the field width are masked off so they cannot spill into later fields. The
        // width must stay below 32 for the shift.
        m_Acc |= static_cast<uint64_t>(value & ((1u << bits) - 1)) << m_AccBits;
        m_AccBits += bits;
        // At most 7 bits stay behind after this loop, so the 64-bit accumulator has room for the
        // next field.
        while (m_AccBits >= 8) {
            m_Bytes[m_Pos++] = static_cast<uint8_t>(m_Acc);
            m_Acc >>= 8;
            m_AccBits -= 8;
        }
    }
    // The bytes up to and including the one that holds the next free bit.
    std::vector<uint8_t> Finish()
    {
        // A closing byte is written even when the bits end on a byte boundary: 8 bits give 2
        // bytes, and an empty plane gives a single zero byte.
        m_Bytes[m_Pos] = static_cast<uint8_t>(m_Acc);
        return std::vector<uint8_t>(m_Bytes.begin(), m_Bytes.begin() + static_cast<ptrdiff_t>(m_Pos + 1));
    }

private:
    static std::vector<uint8_t>& Scratch()
    {
        thread_local std::vector<uint8_t> bytes;
        return bytes;
    }
    std::vector<uint8_t>& m_Bytes;
    size_t m_Pos = 0;
    uint64_t m_Acc = 0;
    int m_AccBits = 0;
};

// LSB-first bit reader; bytes past the data read as zero.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t length) : m_Data(data), m_Length(length) {}
    // Takes the next field, lowest bit first, mirroring BitWriter::Put. Past the end it returns
    // zeros, which the unpacker reads as runs of one zero, so a short stream still ends and its
    // remaining blocks come out at 128.
    uint32_t Get(int bits)
    {
        while (m_AccBits < bits) {
            uint64_t byte = m_Pos < m_Length ? m_Data[m_Pos] : 0;
            ++m_Pos;
            m_Acc |= byte << m_AccBits;
            m_AccBits += 8;
        }
        uint32_t v = static_cast<uint32_t>(m_Acc & ((1u << bits) - 1));
        m_Acc >>= bits;
        m_AccBits -= bits;
        return v;
    }

private:
    const uint8_t* m_Data;
    size_t m_Length;
    size_t m_Pos = 0;
    uint64_t m_Acc = 0;
    int m_AccBits = 0;
};

}  // namespace

const tagQrvTables& QrvTables()
{
    // Built on the first call; C++ makes the initialization of a local static happen once even
    // when several threads arrive together.
    static const tagQrvTables tables = BuildTables();
    return tables;
}

// Codes one plane. A nonzero coefficient is written as a 4-bit length n and n value bits; a run of
// zeros is written as a 4-bit 0 and the run length minus one. Only whole 8x8 blocks are coded, so
// both sides should be multiples of 8.
std::vector<uint8_t> QrvPackPlane(const uint8_t* samples, int pw, int ph)
{
    const tagQrvTables& tb = QrvTables();
    BitWriter out(static_cast<size_t>(pw) * static_cast<size_t>(ph) * 2 + 16);
    int run = 0;  // zeros pending; counts across blocks, reset per plane
    // A block equal to the one before it has its coefficients: flat areas
    // (a placeholder picture is one colour) skip the transform.
    std::array<uint8_t, 64> last{};
    // Lives outside the block loops because a block equal to its predecessor reuses these
    // coefficients as they are.
    int32_t f[64];
    bool haveLast = false;
    for (int by = 0; by + 8 <= ph; by += 8) {
        for (int bx = 0; bx + 8 <= pw; bx += 8) {
            std::array<uint8_t, 64> block;
            for (int y = 0; y < 8; ++y)
                std::memcpy(block.data() + 8 * y, samples + static_cast<size_t>(by + y) * pw + bx, 8);
            const bool same = haveLast && block == last;
            last = block;
            haveLast = true;
            if (!same) {
                // The same sums as t[y][u] = sum over x of (s - 128) C[u][x] and
                // S[v][u] = sum over y of t[y][u] C[v][y], ordered so that the
                // inner loops run along u.
                int32_t t[8][8] = {};  // [y][u]
                for (int y = 0; y < 8; ++y) {
                    const uint8_t* row = block.data() + 8 * y;
                    for (int x = 0; x < 8; ++x) {
                        // Centres the samples on zero, giving -128 to 127; the unpacker adds the
                        // 128 back. This also keeps the sums within the bound the division below
                        // relies on.
                        int32_t sample = row[x] - 128;
                        for (int u = 0; u < 8; ++u) t[y][u] += sample * tb.basisByX[x][u];
                    }
                }
                int32_t sums[8][8] = {};  // [v][u]
                for (int v = 0; v < 8; ++v) {
                    for (int y = 0; y < 8; ++y) {
                        int32_t c = tb.basis[v][y];
                        for (int u = 0; u < 8; ++u) sums[v][u] += t[y][u] * c;
                    }
                }
                // (S / Q) / 2^20 with both divisions truncating is |S| / (Q 2^20)
                // truncated, with the sign of S; |S| stays below 2^30, so the
                // correctly rounded double quotient never crosses an integer the
                // exact one does not reach (and saves an integer division by a
                // variable per coefficient).
                for (int v = 0; v < 8; ++v) {
                    for (int u = 0; u < 8; ++u) {
                        int32_t sum = sums[v][u];
                        // A block filled with 255 has a first sum of 127 * 64 * 362 * 362 =
                        // 1065125632. Divided by 3 * 2^20 that is 338.59, stored as 338. Unpacking
                        // gives 338 * 3 * 362 * 362 / 2^20 = 126, plus 128, so the sample returns
                        // as 254.
                        double q = std::trunc(static_cast<double>(sum) /
                                              (static_cast<double>(tb.quant[v][u]) * kScale));
                        f[v * 8 + u] = static_cast<int32_t>(q);
                    }
                }
            }
            for (int k = 0; k < 64; ++k) {
                int32_t c = f[tb.zigzag[k]];
                if (c == 0) {
                    // The length field holds at most 15, meaning 16 zeros, so a full run is
                    // written at once. Twenty zeros become a run of 16 followed by one of 4, the
                    // latter coded as 0 and 3.
                    if (++run == 16) {
                        out.Put(0, 4);
                        out.Put(15, 4);
                        run = 0;
                    }
                    continue;
                }
                if (run > 0) {
                    out.Put(0, 4);
                    out.Put(static_cast<uint32_t>(run - 1), 4);
                    run = 0;
                }
                // The table is indexed without a check. The largest magnitude here is 341, from a
                // block of zeros: 64 * 128 * 362 * 362 / (3 * 2^20), truncated.
                int32_t mag = c < 0 ? -c : c;
                int n = tb.bitLength[mag];
                out.Put(static_cast<uint32_t>(n), 4);
                // The top bit of the field carries the sign. With n = 3, the value 5 is written as
                // 5, while -5 is written as 5 - 4 = 1, whose top bit is clear.
                out.Put(static_cast<uint32_t>(c > 0 ? c : mag - (1 << (n - 1))), n);
            }
        }
    }
    // Zeros still pending after the last block belong to no later coefficient and have to be
    // written here.
    if (run > 0) {
        out.Put(0, 4);
        out.Put(static_cast<uint32_t>(run - 1), 4);
    }
    return out.Finish();
}

// Reverses QrvPackPlane into pw * ph samples. Returns false on a field length it does not accept,
// by which time earlier blocks have already been written to samples.
bool QrvUnpackPlane(const uint8_t* data, size_t length, int pw, int ph, uint8_t* samples)
{
    const tagQrvTables& tb = QrvTables();
    BitReader in(data, length);
    // Declared outside the block loops because a run of zeros may continue from one block into the
    // next.
    int run = 0;
    for (int by = 0; by + 8 <= ph; by += 8) {
        for (int bx = 0; bx + 8 <= pw; bx += 8) {
            int32_t f[64] = {};
            unsigned rowsUsed = 0;  // bit v: row v of the block holds a coefficient
            for (int k = 0; k < 64; ++k) {
                if (run > 0) {
                    int skip = std::min(run, 64 - k);  // zeros, possibly into the next block
                    run -= skip;
                    // One less than skip, since the loop adds one itself. With k = 60 and run =
                    // 10, four zeros finish this block and six are left for the next.
                    k += skip - 1;
                    continue;
                }
                int n = static_cast<int>(in.Get(4));
                if (n == 0) {
                    // The stored number is the run length minus one. The current position is the
                    // extra zero, so only the remainder stays pending.
                    run = static_cast<int>(in.Get(4));
                    continue;
                }
                // A longer field would take the inverse transform past the
                // range its sums are made for.
                if (n > 10) return false;
                int32_t v = static_cast<int32_t>(in.Get(n));
                int32_t half = 1 << (n - 1);
                int pos = tb.zigzag[k];
                // A value with its top bit clear is negative. For n = 3, half is 4: a field of 5
                // stays 5, and a field of 1 becomes -(1 + 4) = -5.
                f[pos] = v >= half ? v : -(v + half);
                rowsUsed |= 1u << (pos >> 3);
            }
            // Only rows of coefficients that hold something contribute;
            // most blocks of a thumbnail have one or two.
            int32_t out[64] = {};
            int64_t wide[64];
            bool useWide;
            int32_t a[8][8];  // [v][x]
            int used[8];
            int usedCount = 0;
            int64_t peak = 0;
            for (int v = 0; v < 8; ++v) {
                if ((rowsUsed & (1u << v)) == 0) continue;
                for (int x = 0; x < 8; ++x) a[v][x] = 0;
                for (int u = 0; u < 8; ++u) {
                    // Multiplying by the divisor restores the scale but not the lost remainder.
                    // Magnitudes reach at most 1023 and divisors 31, so the eight-term row sums
                    // below fit in 32 bits.
                    int32_t fq = f[v * 8 + u] * tb.quant[v][u];
                    if (fq == 0) continue;
                    for (int x = 0; x < 8; ++x) a[v][x] += fq * tb.basis[u][x];
                }
                // Tracks the largest row sum, which decides between 32-bit and 64-bit arithmetic
                // for the column pass.
                for (int x = 0; x < 8; ++x) peak = std::max<int64_t>(peak, a[v][x] < 0 ? -int64_t{a[v][x]} : a[v][x]);
                used[usedCount++] = v;
            }
            // A real stream's sums stay inside 32 bits; a crafted one may not,
            // and takes the 64-bit way (8 rows of |C| below 512 each).
            useWide = peak * 8 * 512 > INT32_MAX;
            if (!useWide) {
                for (int k = 0; k < usedCount; ++k) {
                    int v = used[k];
                    for (int y = 0; y < 8; ++y) {
                        int32_t c = tb.basis[v][y];
                        for (int x = 0; x < 8; ++x) out[y * 8 + x] += a[v][x] * c;
                    }
                }
            } else {
                for (int64_t& w : wide) w = 0;
                for (int k = 0; k < usedCount; ++k) {
                    int v = used[k];
                    for (int y = 0; y < 8; ++y) {
                        for (int x = 0; x < 8; ++x) wide[y * 8 + x] += static_cast<int64_t>(a[v][x]) * tb.basis[v][y];
                    }
                }
            }
            for (int y = 0; y < 8; ++y) {
                uint8_t* row = samples + static_cast<size_t>(by + y) * pw + bx;
                if (!useWide) {
                    for (int x = 0; x < 8; ++x)
                        row[x] = static_cast<uint8_t>(std::clamp(out[y * 8 + x] / kScale + 128, 0, 255));
                } else {
                    for (int x = 0; x < 8; ++x) {
                        row[x] = static_cast<uint8_t>(std::clamp<int64_t>(wide[y * 8 + x] / kScale + 128, 0, 255));
                    }
                }
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------------------

CQrvImage::CQrvImage(int width, int height, const unsigned int* pixels)
    : m_Pixels(static_cast<size_t>(NonNegative(width)) * static_cast<size_t>(NonNegative(height))),
      m_Width(NonNegative(width)), m_Height(NonNegative(height))
{
    // With null pixels the image keeps its size and every pixel stays 0.
    if (pixels != nullptr) std::copy(pixels, pixels + m_Pixels.size(), m_Pixels.begin());
}

CQrvImage::CQrvImage(int width, int height, unsigned int colour)
    : m_Pixels(static_cast<size_t>(NonNegative(width)) * static_cast<size_t>(NonNegative(height)), colour),
      m_Width(NonNegative(width)), m_Height(NonNegative(height))
{
}

// Copies the packed bytes, so the caller may release buf afterwards. A null buffer, a negative
// offset or an empty length leaves the image without packed data.
CQrvImage::CQrvImage(int boxW, int boxH, const unsigned char* buf, int offset, int length)
{
    if (buf == nullptr || offset < 0 || length <= 0) return;
    const size_t n = static_cast<size_t>(length);
    SetPacked(boxW, boxH, OwnCopy(buf + offset, n), n);
}

// Shares the given bytes without copying them. Decoding happens later, so they must stay unchanged
// while the image uses them.
CQrvImage::CQrvImage(int boxW, int boxH, std::shared_ptr<const unsigned char> bytes, size_t length)
{
    if (bytes == nullptr || length == 0) return;
    SetPacked(boxW, boxH, std::move(bytes), length);
}

std::shared_ptr<const unsigned char> CQrvImage::OwnCopy(const unsigned char* bytes, size_t length)
{
    auto own = std::make_shared<std::vector<unsigned char>>(bytes, bytes + length);
    // The returned pointer addresses the first byte but shares ownership of the whole vector,
    // which lives until the last such pointer goes.
    return {own, own->data()};
}

void CQrvImage::SetPacked(int boxW, int boxH, std::shared_ptr<const unsigned char> bytes, size_t length)
{
    m_Packed = std::move(bytes);
    m_PackedSize = length;
    int pw = 0;
    int ph = 0;
    // Bytes that fail the check stay attached, but the size is not set from them and Unpack will
    // refuse them.
    if (!IsValidPacked(m_Packed.get(), m_PackedSize, &pw, &ph)) return;
    m_PackedWidth = pw;
    m_PackedHeight = ph;
    double rx = static_cast<double>(boxW) / pw;
    double ry = static_cast<double>(boxH) / ph;
    // The tighter side decides the scale, which keeps the proportions. A 200x100 picture in a
    // 50x50 box has ratios 0.25 and 0.5, so it becomes 50x25. A very thin picture can be truncated
    // to a side of 0, for which GetPixels returns null.
    if (ry > rx) {
        m_Width = boxW;
        m_Height = static_cast<int>(std::trunc(ph * rx));
    } else {
        m_Width = static_cast<int>(std::trunc(pw * ry));
        m_Height = boxH;
    }
    m_Width = NonNegative(m_Width);
    m_Height = NonNegative(m_Height);
}

CQrvImage::CQrvImage(const CQrvImage& other)
    : m_Pixels(other.m_Pixels), m_Width(other.m_Width), m_Height(other.m_Height), m_PackedSize(other.m_PackedSize)
{
    if (m_PackedSize != 0) {
        // The copy gets its own packed bytes, so the two images share no buffer.
        m_Packed = OwnCopy(other.m_Packed.get(), m_PackedSize);
        m_PackedWidth = other.m_Width;
        m_PackedHeight = other.m_Height;
    }
}

CQrvImage::~CQrvImage() = default;

// Checks the header against itself and against the length given, without looking into the planes.
// The width and height pointers may be null and are written only on success.
bool CQrvImage::IsValidPacked(const unsigned char* bytes, size_t length, int* width, int* height)
{
    if (bytes == nullptr || length < kHeaderBytes) return false;
    uint32_t w = ReadU32(bytes + 4);
    uint32_t h = ReadU32(bytes + 8);
    // The range is checked before the sides are cast to int and rounded up below.
    if (ReadU32(bytes) != 0 || w < 1 || w > kMaxPackedSide || h < 1 || h > kMaxPackedSide) return false;
    if (ReadU32(bytes + 12) != static_cast<uint32_t>(RoundUp8(static_cast<int>(w))) ||
        ReadU32(bytes + 16) != static_cast<uint32_t>(RoundUp8(static_cast<int>(h))))
        return false;
    // Summed in 64 bits, because three 32-bit lengths could wrap around and appear to fit. Extra
    // bytes after the planes are accepted.
    uint64_t total = uint64_t{kHeaderBytes} + ReadU32(bytes + 20) + ReadU32(bytes + 24) + ReadU32(bytes + 28);
    if (total > length) return false;
    if (width != nullptr) *width = static_cast<int>(w);
    if (height != nullptr) *height = static_cast<int>(h);
    return true;
}

// Adds the packed form and keeps the pixels. Once packed bytes exist it does nothing, so later
// changes to the pixels do not reach them.
void CQrvImage::Pack()
{
    if (m_PackedSize != 0) return;
    int pw = RoundUp8(m_Width);
    int ph = RoundUp8(m_Height);
    std::vector<uint8_t> planes[3];
    std::vector<uint8_t> samples(static_cast<size_t>(pw) * static_cast<size_t>(ph));
    for (int c = 0; c < 3; ++c) {
        if (m_Width > 0 && m_Height > 0) {
            for (int y = 0; y < ph; ++y) {
                // Positions beyond the picture repeat its last row and column. This fills whole
                // blocks without adding an artificial edge that would cost bits.
                const uint32_t* src = m_Pixels.data() + static_cast<size_t>(std::min(y, m_Height - 1)) * m_Width;
                uint8_t* dst = samples.data() + static_cast<size_t>(y) * pw;
                // Plane c takes byte c of each pixel, lowest first. The top byte is not stored.
                for (int x = 0; x < pw; ++x) dst[x] = static_cast<uint8_t>(src[std::min(x, m_Width - 1)] >> (8 * c));
            }
        }
        planes[c] = QrvPackPlane(samples.data(), pw, ph);
    }
    std::vector<uint8_t> packed(kHeaderBytes, 0);
    const uint32_t header[8] = {0,
                                static_cast<uint32_t>(m_Width),
                                static_cast<uint32_t>(m_Height),
                                static_cast<uint32_t>(pw),
                                static_cast<uint32_t>(ph),
                                static_cast<uint32_t>(planes[0].size()),
                                static_cast<uint32_t>(planes[1].size()),
                                static_cast<uint32_t>(planes[2].size())};
    for (int i = 0; i < 8; ++i) WriteU32(packed.data() + 4 * i, header[i]);
    for (const std::vector<uint8_t>& plane : planes) packed.insert(packed.end(), plane.begin(), plane.end());
    auto own = std::make_shared<std::vector<uint8_t>>(std::move(packed));
    m_PackedSize = own->size();
    m_Packed = {own, own->data()};
    m_PackedWidth = m_Width;
    m_PackedHeight = m_Height;
}

// Decodes at the packed size, not at the current width and height. With grow given, that vector is
// resized and receives the pixels, and out and capacityPixels are ignored. On failure neither
// destination has been touched, because pixels are written only after all three planes have
// decoded.
bool CQrvImage::Unpack(uint32_t* out, size_t capacityPixels, std::vector<uint32_t>* grow) const
{
    int w = 0;
    int h = 0;
    if (!IsValidPacked(m_Packed.get(), m_PackedSize, &w, &h)) return false;
    size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    if (grow == nullptr && count > capacityPixels) return false;
    int pw = RoundUp8(w);
    int ph = RoundUp8(h);
    size_t planeSize = static_cast<size_t>(pw) * static_cast<size_t>(ph);
    // Kept per thread: a fresh buffer of this size each time costs more in
    // page faults than the decoding itself.
    thread_local std::vector<uint8_t> planes;
    // The buffer only grows. Leftovers from an earlier picture do no harm, as both sides are
    // multiples of 8 and decoding overwrites each plane completely.
    if (planes.size() < planeSize * 3) planes.resize(planeSize * 3);
    size_t offset = kHeaderBytes;
    for (int c = 0; c < 3; ++c) {
        size_t length = ReadU32(m_Packed.get() + 20 + 4 * c);
        // The header check has already shown that the three lengths together fit in the packed
        // bytes, so offset stays within them.
        if (!QrvUnpackPlane(m_Packed.get() + offset, length, pw, ph, planes.data() + planeSize * c)) return false;
        offset += length;
    }
    if (grow != nullptr) {
        grow->resize(count);
        out = grow->data();
    }
    for (int y = 0; y < h; ++y) {
        const uint8_t* p0 = planes.data() + static_cast<size_t>(y) * pw;
        const uint8_t* p1 = p0 + planeSize;
        const uint8_t* p2 = p1 + planeSize;
        uint32_t* dst = out + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            // Recombines the planes in the byte order Pack used and sets the top byte to 255,
            // whatever it held before packing.
            dst[x] = 0xFF000000u | static_cast<uint32_t>(p2[x]) << 16 | static_cast<uint32_t>(p1[x]) << 8 | p0[x];
        }
    }
    return true;
}

// Decodes on the first call and returns the stored pixels afterwards. The image owns the memory,
// and a Resize that rescales replaces it, so earlier pointers must then be dropped. Returns null
// for an empty size or packed data that does not decode.
unsigned int* CQrvImage::GetPixels()
{
    if (!m_Pixels.empty()) return m_Pixels.data();
    if (m_Width <= 0 || m_Height <= 0) return nullptr;
    std::vector<uint32_t> decoded;
    int w = 0;
    int h = 0;
    if (!IsValidPacked(m_Packed.get(), m_PackedSize, &w, &h) || !Unpack(nullptr, 0, &decoded)) return nullptr;
    if (w == m_Width && h == m_Height) {
        m_Pixels = std::move(decoded);
    } else {
        m_Pixels.resize(static_cast<size_t>(m_Width) * static_cast<size_t>(m_Height));
        ThumbStretch(decoded.data(), w, h, m_Pixels.data(), m_Width, m_Height);
    }
    return m_Pixels.data();
}

// Writes the picture at its packed size and leaves the stored pixels alone. Returns 0 when out is
// null, the capacity is too small or the data does not decode.
int CQrvImage::DecodeTo(unsigned int* out, size_t capacityPixels)
{
    return out != nullptr && Unpack(out, capacityPixels, nullptr) ? 1 : 0;
}

// Sizes below 1 and the current size are ignored. The packed bytes are left as they are, so
// DecodeTo still delivers the packed size.
void CQrvImage::Resize(int w, int h)
{
    if (w < 1 || h < 1 || (w == m_Width && h == m_Height)) return;
    // Without decoded pixels only the target size changes; GetPixels later scales the decoded
    // picture straight to it, in one step.
    if (!m_Pixels.empty()) {
        std::vector<uint32_t> scaled(static_cast<size_t>(w) * static_cast<size_t>(h));
        ThumbStretch(m_Pixels.data(), m_Width, m_Height, scaled.data(), w, h);
        m_Pixels = std::move(scaled);
    }
    m_Width = w;
    m_Height = h;
    m_ScaledW = 0;  // the scaled copy was made from the old pixels
    m_ScaledH = 0;
}
