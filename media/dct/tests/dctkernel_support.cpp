/*
 * Compares two kernel tables on random 8x8 blocks and reports the first mismatch as text. One
 * generator seeded by the caller supplies the sizes, pixels, matrices and factors, so running the
 * same seed again repeats a reported failure. For each block the forward kernels run first with
 * the codec's basis or random matrices, then the clamped forwards are checked against the plain
 * ones, and last the inverses run with the transposed matrices. The order of the random draws is
 * part of this: an added draw changes the blocks a given seed produces.
 */
#include "dctkernel_support.h"

#include <cstring>

#include "DctEnc.h"

// The matrices are copied out of a default-constructed CDctEnc, so the kernels are tested with the
// codec's own numbers and not with a second copy that could drift from them.
DctBasis::DctBasis()
{
    CDctEnc codec;
    std::memcpy(a, codec.m_DctTbl, sizeof(a));
    std::memcpy(at, codec.m_DctTblT, sizeof(at));
    for (int i = 0; i < 8; ++i) level[i] = 128;
}

namespace {

// Padded, poisoned buffers so that a kernel writing outside its 8x8 block
// (or reading past it, under AddressSanitizer) is caught.
struct Block8 {
    std::vector<unsigned char> bytes;
    // Points into the storage of bytes, which must be declared first because members are
    // initialised in declaration order. A copied Block8 would still point into the buffer of the
    // original.
    unsigned char* at;
    Block8(int stride, int offset, std::mt19937& rng)
        : bytes(size_t(stride) * 8 + size_t(offset) + 16), at(bytes.data() + offset)
    {
        for (auto& b : bytes) b = uint8_t(rng());
    }
};

// Picks with equal chance among small values (-32..31), medium ones (-1024..1023), the two ends of
// the short range, and any short.
short RandomCoef(std::mt19937& rng)
{
    switch (rng() % 4) {
    case 0: return short(int(rng() % 64) - 32);
    case 1: return short(int(rng() % 2048) - 1024);
    case 2: return short(rng() % 2 ? 32767 : -32768);
    default: return short(rng());
    }
}

}  // namespace

std::string CompareKernelTables(const tagDctKernelTable& ref, const tagDctKernelTable& simd, int blocks, uint32_t seed)
{
    std::mt19937 rng(seed);
    const DctBasis basis;
    for (int n = 0; n < blocks; ++n) {
        // Strides run from 8, where rows touch, to 47, and starts from 0 to 15 bytes into the
        // buffer. Both blocks share them, so one stride serves source and reference.
        const int stride = 8 + int(rng() % 40);
        const int offset = int(rng() % 16);
        Block8 src(stride, offset, rng), refPix(stride, offset, rng);
        // Pixel content: random, flat, or extreme.
        const int content = int(rng() % 4);
        // Contents 0 and 3 keep the random bytes from the constructor, so half of the blocks are
        // noise. The flat and extreme fills cover the surroundings too.
        if (content == 1) std::memset(src.bytes.data(), int(rng() % 256), src.bytes.size());
        if (content == 2)
            for (auto& b : src.bytes) b = (rng() % 2) ? 255 : 0;
        // Matrices: the codec's (most blocks) or random ones, which exercise
        // the wrapping sums and the saturations.
        short h[64], v[64], hi[64], vi[64], mul[64], coef[64], level[8];
        const bool codecMatrices = rng() % 4 != 0;
        for (int i = 0; i < 64; ++i) {
            h[i] = codecMatrices ? basis.a[i] : short(rng());
            v[i] = codecMatrices ? basis.a[i] : short(rng());
            hi[i] = codecMatrices ? basis.at[i] : short(rng());
            vi[i] = codecMatrices ? basis.at[i] : short(rng());
            // Two times in three a multiplier is 0..255, otherwise any short, negative ones
            // included.
            mul[i] = short(rng() % 3 ? rng() % 256 : rng());
            coef[i] = RandomCoef(rng);
        }
        for (short& l : level) l = rng() % 4 ? 128 : short(rng());
        float quant[64];
        // 1048576 is the divisor that MakeForwardFactors uses, so the first scale over 1..255
        // gives factors of the codec's own form. The last scale gives factors from about 39 to
        // 10000, far larger than those.
        const float scales[] = {1.0f / 1048576.0f, 1.0f / (3.0f * 1048576.0f), 1.0f / 64.0f, 1.0e4f};
        const float scale = scales[rng() % 4];
        for (float& q : quant) q = scale / float(1 + rng() % 255);
        const float staticQuant = quant[rng() % 64];

        // The eight extra shorts are guards. They hold the 0x5A pattern and take part in the
        // comparison, so a stray write by one table alone shows up.
        short outA[64 + 8], outB[64 + 8];
        auto fwd = [&](const char* name, auto call) -> std::string {
            std::memset(outA, 0x5A, sizeof(outA));
            std::memset(outB, 0x5A, sizeof(outB));
            call(ref, outA);
            call(simd, outB);
            if (std::memcmp(outA, outB, sizeof(outA)) != 0)
                return std::string(name) + " differs, seed " + std::to_string(seed) + " block " + std::to_string(n);
            return {};
        };
        // The lambdas below capture these pointers by reference, and they are pointed at the
        // transposed matrices before the inverse kernels run.
        const short* hh = h;
        const short* vv = v;
        std::string err;
        if (!(err = fwd("Dct_Basic", [&](const tagDctKernelTable& t, short* o) {
                  t.Dct_Basic(src.at, o, stride, quant, hh, vv, level);
              })).empty())
            return err;
        if (!(err = fwd("Dct_DifKey", [&](const tagDctKernelTable& t, short* o) {
                  t.Dct_DifKey(src.at, o, stride, quant, hh, vv);
              })).empty())
            return err;
        if (!(err = fwd("Dct_DifWithStaticQuantum", [&](const tagDctKernelTable& t, short* o) {
                  t.Dct_DifWithStaticQuantum(src.at, o, stride, staticQuant, hh, vv);
              })).empty())
            return err;
        if (!(err = fwd("Dct_DifWithStaticQuantum16", [&](const tagDctKernelTable& t, short* o) {
                  t.Dct_DifWithStaticQuantum16(src.at, refPix.at, o, stride, staticQuant, hh, vv);
              })).empty())
            return err;
        // The clamped forwards: the same values clamped to the code range,
        // and the flag says whether any is not 0, in every table.
        auto clamped = [&](const char* name, auto plain, auto call) -> std::string {
            // This pass compares the two tables with each other, guards included. The returned
            // flag is dropped here and checked in the loop below.
            if (!(err = fwd(name, [&](const tagDctKernelTable& t, short* o) { call(t, o); })).empty()) return err;
            short want[64], got[64 + 8];
            // The expected values come from the plain kernel of the reference table alone, so both
            // clamped kernels are held to one result.
            plain(ref, want);
            bool anyWanted = false;
            for (short& c : want) {
                c = c < -kDctCodeLimit ? -kDctCodeLimit : c > kDctCodeLimit ? kDctCodeLimit : c;
                anyWanted |= c != 0;
            }
            for (const tagDctKernelTable* t : {&ref, &simd}) {
                std::memset(got, 0x5A, sizeof(got));
                const bool any = call(*t, got);
                if (std::memcmp(got, want, sizeof(want)) != 0 || any != anyWanted)
                    return std::string(name) + " is not the clamped forward in " + t->name + ", seed " +
                           std::to_string(seed) + " block " + std::to_string(n);
            }
            return {};
        };
        if (!(err = clamped(
                  "Dct_DifKeyClamped",
                  [&](const tagDctKernelTable& t, short* o) { t.Dct_DifKey(src.at, o, stride, quant, hh, vv); },
                  [&](const tagDctKernelTable& t, short* o) {
                      return t.Dct_DifKeyClamped(src.at, o, stride, quant, hh, vv);
                  }))
                 .empty())
            return err;
        if (!(err = clamped(
                  "Dct_DifWithStaticQuantumClamped",
                  [&](const tagDctKernelTable& t, short* o) {
                      t.Dct_DifWithStaticQuantum(src.at, o, stride, staticQuant, hh, vv);
                  },
                  [&](const tagDctKernelTable& t, short* o) {
                      return t.Dct_DifWithStaticQuantumClamped(src.at, o, stride, staticQuant, hh, vv);
                  }))
                 .empty())
            return err;
        if (!(err = clamped(
                  "Dct_DifWithStaticQuantum16Clamped",
                  [&](const tagDctKernelTable& t, short* o) {
                      t.Dct_DifWithStaticQuantum16(src.at, refPix.at, o, stride, staticQuant, hh, vv);
                  },
                  [&](const tagDctKernelTable& t, short* o) {
                      return t.Dct_DifWithStaticQuantum16Clamped(src.at, refPix.at, o, stride, staticQuant, hh, vv);
                  }))
                 .empty())
            return err;

        // Inverse kernels: the destination is a copy of the poisoned source
        // buffer, so bytes outside the block must stay as they were.
        auto inv = [&](const char* name, auto call) -> std::string {
            // Each table gets its own copy, because the adding kernels read the destination as
            // well as write it, and the second must not start from the output of the first.
            std::vector<unsigned char> a = src.bytes, b = src.bytes;
            call(ref, a.data() + offset);
            call(simd, b.data() + offset);
            if (a != b)
                return std::string(name) + " differs, seed " + std::to_string(seed) + " block " + std::to_string(n);
            // Checking a is enough, since b was just found equal. With offset 5 and stride 20,
            // byte 30 has rel 25, which is row 1, column 5, and may change; byte 15 has rel 10,
            // which lies between rows and may not. rel is signed so that bytes before the block
            // come out negative.
            for (size_t i = 0; i < a.size(); ++i) {
                const int64_t rel = int64_t(i) - offset;
                const bool inside = rel >= 0 && rel < int64_t(stride) * 8 && rel % stride < 8;
                if (!inside && a[i] != src.bytes[i]) return std::string(name) + " wrote outside its block";
            }
            return {};
        };
        const unsigned char* rp = refPix.at;
        // From here on hh and vv are the transposes, or random matrices when codecMatrices is
        // false.
        hh = hi;
        vv = vi;
        if (!(err = inv("IDct_Frame", [&](const tagDctKernelTable& t, unsigned char* d) {
                  t.IDct_Frame(coef, d, stride, hh, vv);
              })).empty())
            return err;
        if (!(err = inv("IDct_FrameWithMul", [&](const tagDctKernelTable& t, unsigned char* d) {
                  t.IDct_FrameWithMul(coef, mul, d, stride, hh, vv);
              })).empty())
            return err;
        if (!(err = inv("IDctWithAdd", [&](const tagDctKernelTable& t, unsigned char* d) {
                  t.IDctWithAdd(coef, d, stride, hh, vv);
              })).empty())
            return err;
        if (!(err = inv("IDctWithOldAdd", [&](const tagDctKernelTable& t, unsigned char* d) {
                  t.IDctWithOldAdd(coef, d, stride, stride, hh, vv, rp);
              })).empty())
            return err;
        if (!(err = inv("IDctWithOldAddWithMul", [&](const tagDctKernelTable& t, unsigned char* d) {
                  t.IDctWithOldAddWithMul(coef, mul, d, stride, stride, hh, vv, rp);
              })).empty())
            return err;
    }
    return {};
}
