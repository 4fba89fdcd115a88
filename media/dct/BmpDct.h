#pragma once
// CBmpDct: the 8x8 integer DCT and IDCT block kernels of the DCT codec.
// They belong to the codec's family: the pixel library neither uses nor
// declares them.
//
// Each call transforms one block; no alignment is needed; no state, so any
// number of threads may call them at once. Coefficient blocks are 64 int16
// in natural row-major order (row = vertical frequency). h works along the
// rows of a block, v along its columns: forward kernels get (A, A), inverse
// kernels (A^T, A^T). The arithmetic (32-bit wrapping sums, sign
// corrections, float quantisation with truncation, 16-bit wrapping
// dequantisation) is the codec's format: the scalar and vector forms agree
// to the bit. Each entry dispatches to the kernel table of the processor
// (BmpDctKernels.h).

class CBmpDct {
public:
    static void Dct_Basic(const unsigned char* src, short* dst, int stride, const float* quant, const short* h,
                          const short* v, const short* level);
    static void Dct_DifKey(const unsigned char* src, short* dst, int stride, const float* quant, const short* h,
                           const short* v);
    static void Dct_DifWithStaticQuantum(const unsigned char* src, short* dst, int stride, float quant, const short* h,
                                         const short* v);
    static void Dct_DifWithStaticQuantum16(const unsigned char* src, const unsigned char* ref, short* dst, int stride,
                                           float quant, const short* h, const short* v);
    // The forwards the encoder rebuilds from: values stored clamped to the
    // value codes' range; true when any is not 0.
    static bool Dct_DifKeyClamped(const unsigned char* src, short* dst, int stride, const float* quant, const short* h,
                                  const short* v);
    static bool Dct_DifWithStaticQuantumClamped(const unsigned char* src, short* dst, int stride, float quant,
                                                const short* h, const short* v);
    static bool Dct_DifWithStaticQuantum16Clamped(const unsigned char* src, const unsigned char* ref, short* dst,
                                                  int stride, float quant, const short* h, const short* v);
    static void IDct_Frame(const short* coef, unsigned char* dst, int stride, const short* h, const short* v);
    static void IDct_FrameWithMul(const short* coef, const short* mul, unsigned char* dst, int stride, const short* h,
                                  const short* v);
    static void IDctWithAdd(const short* coef, unsigned char* dst, int stride, const short* h, const short* v);
    static void IDctWithOldAdd(const short* coef, unsigned char* dst, int dstStride, int refStride, const short* h,
                               const short* v, const unsigned char* ref);
    static void IDctWithOldAddWithMul(const short* coef, const short* mul, unsigned char* dst, int dstStride,
                                      int refStride, const short* h, const short* v, const unsigned char* ref);
    static void MakeCopyOfBlock8(unsigned char* dst, const unsigned char* src, int stride);
    static int SaturationU8(int value);     // 0..255
    static int SaturationShort(int value);  // -32767..32767
};
