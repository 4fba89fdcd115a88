// PCM conversion and resampling: rate (linear interpolation), channel count
// and depth in one pass. The fractional read position is carried from block
// to block by repeated addition of the step; no samples are carried, so the
// last frame of a block stands in for anything between it and the next block.

#include "Wave.h"

#include "WaveSample.h"

namespace {

using wavesample::Load;
using wavesample::Store;

// Moves a value from the scale of SB bits to that of DB bits (DB > 8).
template <int SB, int DB>
inline int64_t Rescale(int64_t v)
{
    // Widening multiplies because v may be negative. Narrowing uses an arithmetic shift and so
    // rounds down: from 24 to 16 bits, -1 stays -1 instead of becoming 0.
    if constexpr (DB > SB)
        return v * (int64_t{1} << (DB - SB));
    else
        return v >> (SB - DB);
}

// One block from SC channels of SB bits to DC channels of DB bits.
template <int SB, int SC, int DB, int DC>
int32_t ConvertBlock(tagConvertPara* para, const uint8_t* in, uint8_t* out, int32_t inBytes)
{
    // The division drops an incomplete frame at the end: 10 bytes of 16-bit stereo count as 2
    // frames, and the last 2 bytes are neither converted nor kept.
    const int64_t n = inBytes / ((SB / 8) * para->srcChannels);
    double p = para->position;
    // A step longer than the block can put the position beyond it. With step 4 and blocks of 2
    // frames, the first block leaves position 2, the second writes nothing and leaves 0, and the
    // third writes again. An empty block also ends here, so the loop below may read its first
    // frame unchecked.
    if (p >= n) {
        para->position = p - n;
        return 0;
    }
    const double step = para->step;
    int64_t written = 0;
    do {
        const int64_t i = static_cast<int64_t>(p);
        const double f = p - static_cast<double>(i);
        // Without this test the read of frame i + 1 would run past the end of the input.
        const bool last = i + 1 >= n;
        // Interpolated channel values: exact (double) and truncated.
        double xd[SC];
        int64_t x[SC];
        for (int c = 0; c < SC; ++c) {
            const int64_t a = Load(in, SB, i * SC + c);
            if (last) {
                xd[c] = static_cast<double>(a);
                x[c] = a;
            } else {
                const int64_t b = Load(in, SB, (i + 1) * SC + c);
                xd[c] = (1 - f) * static_cast<double>(a) + f * static_cast<double>(b);
                // The cast truncates toward zero: halfway between 100 and 201, xd holds 150.5 and
                // x holds 150.
                x[c] = static_cast<int64_t>(xd[c]);
            }
        }
        if constexpr (DC == 1) {
            int64_t y;
            // A mono source is only rescaled, a stereo pair is averaged. In the 32-bit case
            // 33554432 is 2 to the 25th: 24 places for the depth and one for the halving. There
            // 128 is added before the cast, so the truncation works on a value that is not
            // negative and rounds down.
            if constexpr (SC == 1) {
                if constexpr (DB == 8)
                    y = (x[0] >> (SB - 8)) + 128;
                else
                    y = Rescale<SB, DB>(x[0]);
            } else if constexpr (SB == 32) {
                // Formed in double from the untruncated values: no overflow.
                if constexpr (DB == 8)
                    y = static_cast<int64_t>((xd[0] + xd[1]) * (1.0 / 33554432.0) + 128);
                else
                    y = Rescale<SB, DB>(static_cast<int64_t>((xd[0] + xd[1]) * 0.5));
            } else {
                // One division both averages and reduces to 8 bits. For 16-bit input the divisor
                // is 512, so 1000 and 3000 give 7, stored as 135. It truncates toward zero, unlike
                // the shift used for mono sources.
                if constexpr (DB == 8)
                    y = (x[0] + x[1]) / (int64_t{1} << (SB - 7)) + 128;
                else
                    y = Rescale<SB, DB>((x[0] + x[1]) / 2);
            }
            if constexpr (DB == 8)
                out[written] = static_cast<uint8_t>(y);
            else
                Store(out, DB, written, y);
        } else {
            int64_t y[2];
            if constexpr (SC == 1) {
                if constexpr (DB == 8 && SB == 8) {
                    // Interpolated on the unsigned bytes themselves.
                    const int64_t a = in[i];
                    y[0] = last ? a : static_cast<int64_t>((1 - f) * static_cast<double>(a) + f * in[i + 1]);
                } else if constexpr (DB == 8) {
                    // 8-bit output is unsigned with its centre at 128: -32768 becomes 0 and 32767
                    // becomes 255.
                    y[0] = (x[0] >> (SB - 8)) + 128;
                } else {
                    y[0] = Rescale<SB, DB>(x[0]);
                }
                y[1] = y[0];
            } else {
                for (int c = 0; c < 2; ++c) {
                    if constexpr (DB == 8)
                        y[c] = (x[c] >> (SB - 8)) + 128;
                    else
                        y[c] = Rescale<SB, DB>(x[c]);
                }
            }
            for (int c = 0; c < 2; ++c) {
                if constexpr (DB == 8)
                    out[written * 2 + c] = static_cast<uint8_t>(y[c]);
                else
                    Store(out, DB, written * 2 + c, y[c]);
            }
        }
        // The count depends only on block length, position and step, and no output size is passed
        // in. The caller must provide room for about n / step frames plus a spare one.
        ++written;
        p += step;
    } while (p < n);
    // Rebased to the start of the next block: 3 frames at step 2 are read at 0 and 2, p ends at 4,
    // and the next block starts at its frame 1.
    para->position = p - n;
    return static_cast<int32_t>(written * DC * (DB / 8));
}

// Turns the source format found at run time into a template instance, so ConvertBlock makes no
// format decisions per sample.
template <int DB, int DC>
int32_t ConvertTo(tagConvertPara* para, void* inV, void* outV, int32_t inBytes)
{
    if (!para || !inV || !outV || inBytes <= 0) return 0;
    const uint8_t* in = static_cast<const uint8_t*>(inV);
    uint8_t* out = static_cast<uint8_t*>(outV);
    const bool stereo = para->srcChannels != 1;
    switch (para->srcBits) {
    case 8:
        return stereo ? ConvertBlock<8, 2, DB, DC>(para, in, out, inBytes)
                      : ConvertBlock<8, 1, DB, DC>(para, in, out, inBytes);
    case 16:
        return stereo ? ConvertBlock<16, 2, DB, DC>(para, in, out, inBytes)
                      : ConvertBlock<16, 1, DB, DC>(para, in, out, inBytes);
    case 24:
        return stereo ? ConvertBlock<24, 2, DB, DC>(para, in, out, inBytes)
                      : ConvertBlock<24, 1, DB, DC>(para, in, out, inBytes);
    case 32:
        return stereo ? ConvertBlock<32, 2, DB, DC>(para, in, out, inBytes)
                      : ConvertBlock<32, 1, DB, DC>(para, in, out, inBytes);
    // SetConvert does not check depths, so an unsupported one shows up only here or in Convert, as
    // 0 bytes with the position unchanged.
    default: return 0;
    }
}

}  // namespace

// The caller owns the record and releases it with DelConvert. It holds the read position, so each
// stream needs its own.
tagConvertPara* CWave::SetConvert(int32_t srcChannels, int32_t srcRate, int32_t srcBits, int32_t dstChannels,
                                  int32_t dstRate, int32_t dstBits)
{
    // Positive rates keep the step above zero, which the loop in ConvertBlock needs in order to
    // advance.
    if (srcRate <= 0 || dstRate <= 0) return nullptr;
    if ((srcChannels != 1 && srcChannels != 2) || (dstChannels != 1 && dstChannels != 2)) return nullptr;
    auto* p = new tagConvertPara;
    p->srcChannels = srcChannels;
    p->srcRate = srcRate;
    p->srcBits = srcBits;
    p->dstChannels = dstChannels;
    p->dstRate = dstRate;
    p->dstBits = dstBits;
    p->position = 0.0;
    // Source frames per output frame: 44100 to 22050 gives 2, 8000 to 16000 gives 0.5.
    p->step = static_cast<double>(srcRate) / static_cast<double>(dstRate);
    return p;
}

void CWave::DelConvert(tagConvertPara* para) { delete para; }

// Returns bytes written, not frames; 0 can mean a refused call or a block the position skipped.
// Use separate buffers when the output is larger than the input, or writes overtake samples still
// to be read.
int32_t CWave::Convert(tagConvertPara* para, void* in, void* out, int32_t inBytes)
{
    if (!para) return 0;
    const bool mono = para->dstChannels == 1;
    switch (para->dstBits) {
    case 8: return mono ? ConvertTo_1_8(para, in, out, inBytes) : ConvertTo_2_8(para, in, out, inBytes);
    case 16: return mono ? ConvertTo_1_16(para, in, out, inBytes) : ConvertTo_2_16(para, in, out, inBytes);
    case 24: return mono ? ConvertTo_1_24(para, in, out, inBytes) : ConvertTo_2_24(para, in, out, inBytes);
    case 32: return mono ? ConvertTo_1_32(para, in, out, inBytes) : ConvertTo_2_32(para, in, out, inBytes);
    default: return 0;
    }
}

// The name gives channels then depth, the template arguments the reverse. Called directly, these
// methods use their own output format and ignore dstChannels and dstBits.
int32_t CWave::ConvertTo_1_8(tagConvertPara* p, void* in, void* out, int32_t n)
{
    return ConvertTo<8, 1>(p, in, out, n);
}
int32_t CWave::ConvertTo_1_16(tagConvertPara* p, void* in, void* out, int32_t n)
{
    return ConvertTo<16, 1>(p, in, out, n);
}
int32_t CWave::ConvertTo_1_24(tagConvertPara* p, void* in, void* out, int32_t n)
{
    return ConvertTo<24, 1>(p, in, out, n);
}
int32_t CWave::ConvertTo_1_32(tagConvertPara* p, void* in, void* out, int32_t n)
{
    return ConvertTo<32, 1>(p, in, out, n);
}
// 8-bit mono input is interpolated here on unsigned bytes, so results can differ by one from
// ConvertTo_1_8: halfway between 100 and 101 this gives 100, the other 101.
int32_t CWave::ConvertTo_2_8(tagConvertPara* p, void* in, void* out, int32_t n)
{
    return ConvertTo<8, 2>(p, in, out, n);
}
int32_t CWave::ConvertTo_2_16(tagConvertPara* p, void* in, void* out, int32_t n)
{
    return ConvertTo<16, 2>(p, in, out, n);
}
int32_t CWave::ConvertTo_2_24(tagConvertPara* p, void* in, void* out, int32_t n)
{
    return ConvertTo<24, 2>(p, in, out, n);
}
int32_t CWave::ConvertTo_2_32(tagConvertPara* p, void* in, void* out, int32_t n)
{
    return ConvertTo<32, 2>(p, in, out, n);
}
