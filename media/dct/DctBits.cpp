// The DCT codec's bit stream: the value code, the two zero-run families,
// the vector section and the frame record header.

#include "DctEnc.h"
#include "DctReadCode.h"

#include <climits>
#include <cstring>
#include <initializer_list>

// Packs and unpacks the codec's bit streams, lowest bit first, and the frame records that carry
// them. Writers put codes one after another through WriteBit and advance a bit position by the
// returned length; readers pass theirs to dctbits::ReadCode, which reports a zero together with
// the zeros still to follow. A record is a header, a vector section if it is a non-key kModePlus
// frame, then the Y, U and V streams.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the bit streams use little-endian word access");

namespace {

constexpr int kRunMaxA = 1024;
constexpr int kRunMaxB = 65536;
constexpr int kMaxPlaneSide = 16384;
}  // namespace

// Only the byte holding pos is merged; the next three are overwritten, with zeros above the code.
// Codes must therefore go in ascending order, the first byte must be cleared beforehand, and the
// buffer needs four writable bytes from there. With a shift of up to 7, codes of up to 25 bits fit
// the word.
int CDctEnc::WriteBit(int pos, unsigned char* buf, int code, int len)
{
    unsigned char* p = buf + (pos >> 3);
    const uint32_t word = uint32_t(p[0]) | (uint32_t(code) << (pos & 7));
    std::memcpy(p, &word, 4);
    return len;
}

void CDctEnc::WriteEncodeInfo(unsigned char* buf, int* pos, int code, int len)
{
    *pos += WriteBit(*pos, buf, code, len);
}

// Low bits 000 announce a 4-bit count and 100 a 10-bit one, both storing zeros - 1, so zeros must
// be 1 to 1024.
int CDctEnc::WriteRunA(unsigned char* buf, int pos, int zeros)
{
    if (zeros <= 16) return WriteBit(pos, buf, (zeros - 1) << 3, 7);
    return WriteBit(pos, buf, (zeros - 1) << 3 | 4, 13);
}

int CDctEnc::WriteRunB(unsigned char* buf, int pos, int zeros)
{
    if (zeros == 1) return WriteBit(pos, buf, 0, 3);
    // Two zeros are simply two one-zero codes. This leaves counts 0 and 1 of the 7-bit form free
    // as escapes: low bits 4 announce a 10-bit count, 12 a 16-bit one. So 1000 zeros become 999 <<
    // 7 | 4 in 17 bits.
    if (zeros == 2) return WriteBit(pos, buf, 0, 6);
    if (zeros <= 16) return WriteBit(pos, buf, (zeros - 1) << 3 | 4, 7);
    if (zeros <= 1024) return WriteBit(pos, buf, (zeros - 1) << 7 | 4, 17);
    return WriteBit(pos, buf, (zeros - 1) << 7 | 12, 23);
}

// Cuts a run into pieces its family can hold; the caller advances pos by the result. In family A,
// 2500 zeros become 1024, 1024 and 452, 39 bits in all.
int CDctEnc::FlushRun(unsigned char* buf, int pos, int64_t zeros, bool familyB)
{
    const int max = familyB ? kRunMaxB : kRunMaxA;
    int bits = 0;
    while (zeros > 0) {
        const int r = zeros > max ? max : int(zeros);
        bits += familyB ? WriteRunB(buf, pos + bits, r) : WriteRunA(buf, pos + bits, r);
        zeros -= r;
    }
    return bits;
}

int CDctEnc::Input(int* pos, const unsigned char* buf, int* run, int bufBytes)
{
    return dctbits::ReadCode(pos, buf, run, bufBytes, false);
}

int CDctEnc::InputWithMul(int* pos, const unsigned char* buf, int* run, short mul, int bufBytes)
{
    return dctbits::ReadCode(pos, buf, run, bufBytes, false) * mul;
}

int CDctEnc::InputHiCompress(int* pos, const unsigned char* buf, int* run, int bufBytes)
{
    return dctbits::ReadCode(pos, buf, run, bufBytes, true);
}

int CDctEnc::InputHiCompressWithMul(int* pos, const unsigned char* buf, int* run, short mul, int bufBytes)
{
    return dctbits::ReadCode(pos, buf, run, bufBytes, true) * mul;
}

int CDctEnc::InputHiCompressWithMapMul(int* pos, const unsigned char* buf, int* run, unsigned char* map, short mul,
                                       int bufBytes)
{
    const int v = dctbits::ReadCode(pos, buf, run, bufBytes, true);
    // The mark is set but never cleared here, so the caller has to reset the map first.
    if (v) *map = 1;
    return v * mul;
}

// ---------------------------------------------------------------------------
// Vector section

int CDctEnc::WriteVectorSection(unsigned char* out, const short* vx, const short* vy, int count) const
{
    out[0] = 0;
    int pos = 0;
    for (const short* seq : {vx, vy}) {
        int pending = 0;
        for (int i = 0; i < count; ++i) {
            const int c = seq[i];
            if (c == 0) {
                // A full run waits for the next component; a zero then
                // follows as its own one-zero code.
                if (pending == kRunMaxB) {
                    pos += WriteRunB(out, pos, pending);
                    pending = 0;
                    const tagWriteBitData& z = ValueCode(0);
                    WriteEncodeInfo(out, &pos, z.code, z.length);
                    continue;
                }
                ++pending;
                continue;
            }
            if (pending) pos += WriteRunB(out, pos, pending);
            pending = 0;
            const tagWriteBitData& e = ValueCode(c);
            WriteEncodeInfo(out, &pos, e.code, e.length);
        }
        if (pending) pos += WriteRunB(out, pos, pending);
    }
    // One byte more than the full ones, even at a byte boundary: 16 bits give 3 bytes.
    // ReadVectorSection must use the same formula, or the Y stream would be looked for at the
    // wrong offset.
    return pos / 8 + 1;
}

int CDctEnc::ReadVectorSection(const unsigned char* in, int bufBytes, short* vx, short* vy, int count,
                               int* sectionBytes)
{
    if (count < 0 || bufBytes < 1) return -1;
    int pos = 0;
    for (short* seq : {vx, vy}) {
        for (int i = 0; i < count;) {
            int run = 0;
            const int v = InputHiCompress(&pos, in, &run, bufBytes);
            if (v) {
                seq[i++] = short(v);
                continue;
            }
            // A run counts the zeros after the one just read, hence the + 1. It may not reach past
            // the end of its own sequence, from vx into vy.
            if (int64_t(i) + run + 1 > count) return -1;
            for (int z = 0; z <= run; ++z) seq[i++] = 0;
        }
    }
    const int64_t bytes = pos / 8 + 1;
    if (bytes > bufBytes) return -1;
    *sectionBytes = int(bytes);
    return 0;
}

// ---------------------------------------------------------------------------
// Frame record

namespace {

inline void Put32(unsigned char* p, int32_t v) { std::memcpy(p, &v, 4); }
inline int32_t Get32(const unsigned char* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

void CDctEnc::WriteFrameHeader(unsigned char* out, uint32_t mode, int pW, int pH, int quality, int lengthY, int lengthU,
                               int lengthV)
{
    // The mode flags travel as signs: 640 x 480 with only kModePlus is stored as -640 and 480.
    // Both sizes must be positive for this to work.
    Put32(out + 0, (mode & kModePlus) ? -pW : pW);
    Put32(out + 4, (mode & kModeZem3) ? -pH : pH);
    Put32(out + 8, quality);
    Put32(out + 12, lengthY);
    Put32(out + 16, lengthU);
    Put32(out + 20, lengthV);
}

int CDctEnc::ReadFrameHeader(const unsigned char* record, int recordBytes, tagDCTFileHeader* header, uint32_t* mode)
{
    if (!record || recordBytes < int(sizeof(tagDCTFileHeader))) return -1;
    tagDCTFileHeader h;
    h.Width = Get32(record + 0);
    h.Height = Get32(record + 4);
    h.Quality = Get32(record + 8);
    h.LengthY = Get32(record + 12);
    h.LengthU = Get32(record + 16);
    h.LengthV = Get32(record + 20);
    // Negating INT_MIN would overflow, so it is refused before the signs are removed.
    if (h.Width == INT_MIN || h.Height == INT_MIN) return -1;
    uint32_t m = 0;
    if (h.Width < 0) {
        m |= kModePlus;
        h.Width = -h.Width;
    }
    if (h.Height < 0) {
        m |= kModeZem3;
        h.Height = -h.Height;
    }
    if (h.Width == 0 || h.Height == 0 || h.Width % 16 || h.Height % 16 || h.Width > kMaxPlaneSide ||
        h.Height > kMaxPlaneSide)
        return -1;
    if (h.LengthY < 0 || h.LengthU < 0 || h.LengthV < 0) return -1;
    if (int64_t(sizeof(tagDCTFileHeader)) + h.LengthY + h.LengthU + h.LengthV > recordBytes) return -1;
    *header = h;
    *mode = m;
    return 0;
}

// The view points into record, which must outlive it. It is filled in only on success, whereas vx
// and vy may be partly overwritten after a failure.
int CDctEnc::ReadFrameRecord(const unsigned char* record, int recordBytes, bool isKey, tagDctRecordView* view,
                             short* vx, short* vy, int vectorCapacity)
{
    tagDctRecordView r{};
    if (ReadFrameHeader(record, recordBytes, &r.header, &r.mode) != 0) return -1;
    int offset = int(sizeof(tagDCTFileHeader));
    if (!isKey && (r.mode & kModePlus)) {
        const int count = (r.header.Width / 16) * (r.header.Height / 16);
        if (count > vectorCapacity || !vx || !vy) return -1;
        int bytes = 0;
        if (ReadVectorSection(record + offset, recordBytes - offset, vx, vy, count, &bytes) != 0) return -1;
        r.vectors = record + offset;
        r.vectorBytes = bytes;
        offset += bytes;
    }
    const int32_t lengths[3] = {r.header.LengthY, r.header.LengthU, r.header.LengthV};
    // The header check did not count the vector section, so the lengths are tested again from the
    // offset behind it.
    if (int64_t(offset) + lengths[0] + lengths[1] + lengths[2] > recordBytes) return -1;
    for (int p = 0; p < 3; ++p) {
        r.stream[p] = record + offset;
        r.streamBytes[p] = lengths[p];
        offset += lengths[p];
    }
    *view = r;
    return 0;
}
