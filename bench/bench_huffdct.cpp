// Byte Huffman coder on frame payloads (single stream and eight parts),
// beside zlib's Huffman-only deflate on the same bytes; DCT/IDCT kernels in
// blocks per second, scalar and vector.
//
// Frame data: a 1280x720 YV12 picture made of gradients, discs, fine stripes
// and mild noise (a stand-in for camera and screen content), its planes as
// a key payload and the byte difference to the next picture (the scene
// moved by 3 pixels) as a non-key payload.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BmpDct.h"
#include "BmpDctKernels.h"
#include "DctEnc.h"
#include "Huffman.h"

namespace {

// Both sides are multiples of 8, so the DCT loops cover the Y plane with 160 x 90 whole blocks,
// and both are even, so the chroma planes are exactly half as wide and high.
constexpr int kW = 1280;
constexpr int kH = 720;

// The generator gets the same seed on every call and is drawn from in the same order, so a given
// shift always yields the same bytes. Two pictures with different shifts also carry the same noise
// at each position, which leaves mostly the movement in their difference. The buffer holds 1280 *
// 720 * 3 / 2 = 1,382,400 bytes.
std::vector<unsigned char> Picture(int shift)
{
    std::vector<unsigned char> yuv(size_t(kW) * kH * 3 / 2);
    std::mt19937 rng(42);
    auto luma = [&](int x, int y) {
        // Sampling further right moves the scene to the left by shift pixels.
        x += shift;
        double v = 60 + 0.08 * x + 0.05 * y;
        const double dx = x - 500, dy = y - 300;
        if (dx * dx + dy * dy < 150 * 150) v = 200 - 0.2 * std::sqrt(dx * dx + dy * dy);
        if (y > 550 && y < 620 && (x / 3) % 5 == 0) v = 30;  // text-like stripes
        if (x > 900 && x < 1100 && y > 100 && y < 400) v = 128 + 40 * std::sin(x * 0.3) * std::cos(y * 0.2);
        return v;
    };
    // The noise adds -2 to 2, and the clamp keeps the sum within a byte before the cast.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            yuv[size_t(y) * kW + x] = uint8_t(std::clamp(luma(x, y) + int(rng() % 5) - 2, 0.0, 255.0));
    unsigned char* u = yuv.data() + size_t(kW) * kH;
    unsigned char* v = u + size_t(kW / 2) * (kH / 2);
    for (int y = 0; y < kH / 2; ++y)
        for (int x = 0; x < kW / 2; ++x) {
            // Chroma has half the width, so the shift is halved too: 3 luma pixels become 1 here.
            // The values stay between 117 and 160 for the shifts used, so no clamp is needed.
            u[size_t(y) * (kW / 2) + x] = uint8_t(128 + (x + shift / 2) / 20 - y / 30);
            v[size_t(y) * (kW / 2) + x] = uint8_t(120 + y / 25 + int(rng() % 3));
        }
    return yuv;
}

// Both payloads are built once, on the first call, and shared by all benchmarks. Since key is
// declared before diff, it is ready when diff is computed from it.
const std::vector<unsigned char>& Payload(int kind)
{
    static const std::vector<unsigned char> key = Picture(0);
    static const std::vector<unsigned char> diff = [] {
        std::vector<unsigned char> next = Picture(3), d(key.size());
        // The subtraction wraps modulo 256: 10 in the next picture against 12 in the key gives
        // 254.
        for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(next[i] - key[i]);
        return d;
    }();
    return kind == 0 ? key : diff;
}

struct Coded {
    std::vector<unsigned char> bytes;
    // One entry per part in each list: the first coded byte, the number of source bytes, and the
    // coded bits with the header included.
    std::vector<int> partStart, partLen, partBits;
    // Coded bytes in use. The buffer is sized for the worst case, so bytes.size() is not the coded
    // length.
    int used = 0;
};

// Codes the payload in `parts` pieces, each with its own bit-length header,
// one after the other in c.bytes (allocated by the first call only).
void EncodeParts(const std::vector<unsigned char>& data, int parts, CHuffman& h, Coded& c)
{
    // Room for the worst case of the whole payload plus one largest header for each part. The
    // buffer only grows, so repeated calls with the same data and parts do not allocate it again.
    const size_t room = size_t(CHuffman::MaxEncodedBytes(int64_t(data.size()))) +
                        size_t(parts) * CHuffman::kMaxBitLenHeaderBytes;
    if (c.bytes.size() < room) c.bytes.resize(room);
    c.partStart.clear();
    c.partLen.clear();
    c.partBits.clear();
    int offset = 0;
    const int partBytes = int(data.size()) / parts;
    for (int p = 0; p < parts; ++p) {
        const int begin = p * partBytes;
        // The last part takes the remainder: 10 bytes in 3 parts would be cut as 3, 3 and 4. The
        // payloads here divide evenly by 8, into 172,800 bytes each.
        const int len = p == parts - 1 ? int(data.size()) - begin : partBytes;
        CODEDATA table[256];
        // This must come first, as it sets up both the table used for the data and the state in h
        // from which the header is written.
        h.Init8BitEncode(data.data() + begin, len, 1, table);
        // Positions are counted in bits. The header and data writers both move pos on, so the data
        // follows the header directly.
        int pos = offset * 8;
        h.WriteBitLenTable(c.bytes.data(), &pos);
        CHuffman::WriteEncodeData(c.bytes.data(), &pos, data.data() + begin, len, table);
        c.partStart.push_back(offset);
        c.partLen.push_back(len);
        c.partBits.push_back(pos - offset * 8);
        // Rounds up to a whole byte so that the next part starts on a byte boundary: after bit 17
        // it starts at byte 3.
        offset = (pos + 7) / 8;
    }
    c.used = offset;
}

// zlib Huffman-only deflate and inflate of the whole payload, MB/s, measured
// once per payload kind.
struct ZlibRate {
    double encodeMBs = 0;
    double decodeMBs = 0;
    // Coded size over source size, so smaller is better.
    double ratio = 0;
};

// The order matters: timing the encoder also fills out and outLen, which the decoder then reads.
ZlibRate MeasureZlib(int kind)
{
    const std::vector<unsigned char>& data = Payload(kind);
    std::vector<unsigned char> out(compressBound(uLong(data.size()))), back(data.size());
    ZlibRate r;
    uLongf outLen = 0;
    auto encode = [&] {
        z_stream zs{};
        // Z_HUFFMAN_ONLY turns off string matching, leaving entropy coding alone to compare with.
        // The 15 window bits select the zlib wrapper that uncompress expects. Setup and teardown
        // are inside the lambda and so are timed.
        deflateInit2(&zs, 1, Z_DEFLATED, 15, 8, Z_HUFFMAN_ONLY);
        zs.next_in = const_cast<Bytef*>(data.data());
        zs.avail_in = uInt(data.size());
        zs.next_out = out.data();
        zs.avail_out = uInt(out.size());
        deflate(&zs, Z_FINISH);
        outLen = zs.total_out;
        deflateEnd(&zs);
    };
    auto decode = [&] {
        uLongf n = uLongf(back.size());
        uncompress(back.data(), &n, out.data(), outLen);
    };
    auto rate = [&](auto fn) {
        // One untimed call warms caches and buffers. The loop then runs at least once and until
        // 0.3 s have passed; 100 runs over 1,382,400 bytes in 0.3 s would give 460.8 MB/s.
        fn();
        const auto t0 = std::chrono::steady_clock::now();
        int runs = 0;
        double secs = 0;
        do {
            fn();
            ++runs;
            secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        } while (secs < 0.3);
        return double(data.size()) * runs / secs / 1e6;
    };
    r.encodeMBs = rate(encode);
    r.decodeMBs = rate(decode);
    r.ratio = double(outLen) / double(data.size());
    return r;
}

const ZlibRate& Zlib(int kind)
{
    // The first call measures both kinds, and later calls only look up the result. The benchmarks
    // call this after their timed loops, so the measuring does not enter their own times.
    static const ZlibRate rates[2] = {MeasureZlib(0), MeasureZlib(1)};
    return rates[kind];
}

void BM_HuffmanEncode(benchmark::State& state)
{
    const int kind = int(state.range(0));
    const int parts = int(state.range(1));
    const std::vector<unsigned char>& data = Payload(kind);
    CHuffman h;
    Coded c;
    // h and c live outside the loop, so only the first iteration pays for growing the buffers.
    for (auto _ : state) {
        EncodeParts(data, parts, h, c);
        benchmark::DoNotOptimize(c.bytes.data());
    }
    const size_t coded = size_t(c.used);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
    const double mbs = double(data.size()) * double(state.iterations()) / 1e6;
    // mbs is the total over all iterations; kIsRate makes the library divide it by the elapsed
    // time.
    state.counters["MB/s"] = benchmark::Counter(mbs, benchmark::Counter::kIsRate);
    state.counters["ratio"] = double(coded) / double(data.size());
    state.counters["zlib_MB/s"] = Zlib(kind).encodeMBs;
    state.counters["zlib_ratio"] = Zlib(kind).ratio;
    state.SetLabel(kind == 0 ? "key planes" : "frame difference");
}

void BM_HuffmanDecode(benchmark::State& state)
{
    const int kind = int(state.range(0));
    const int parts = int(state.range(1));
    const std::vector<unsigned char>& data = Payload(kind);
    CHuffman enc;
    Coded c;
    // Encoding happens once, before the timed loop, with a coder object separate from the decoder.
    EncodeParts(data, parts, enc, c);
    std::vector<unsigned char> out(data.size());
    CHuffman h;
    for (auto _ : state) {
        int done = 0;
        for (size_t p = 0; p < c.partStart.size(); ++p) {
            // The start is a byte offset and the coder works in bits. Reading the header moves pos
            // to the first data bit, so each part needs its table initialised before its data is
            // decoded.
            int pos = c.partStart[p] * 8;
            h.InitDecodeFromBitLenTable(256, c.bytes.data(), &pos, c.used);
            h.GetDecodeData(c.bytes.data(), pos, out.data() + done, c.partLen[p], c.used);
            // Parts are decoded back to back, so the sum of the lengths so far is the next part's
            // place in the output.
            done += c.partLen[p];
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Checked outside the loop to keep the comparison out of the timing; it sees the output of the
    // last iteration.
    if (out != data) state.SkipWithError("decoded bytes differ");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
    const double mbs = double(data.size()) * double(state.iterations()) / 1e6;
    state.counters["MB/s"] = benchmark::Counter(mbs, benchmark::Counter::kIsRate);
    state.counters["zlib_MB/s"] = Zlib(kind).decodeMBs;
    state.SetLabel(kind == 0 ? "key planes" : "frame difference");
}

// The product gives four runs each: key and difference payload, as a single stream and as eight
// parts.
BENCHMARK(BM_HuffmanEncode)->ArgsProduct({{0, 1}, {1, 8}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HuffmanDecode)->ArgsProduct({{0, 1}, {1, 8}})->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// DCT kernels over the Y plane of the picture: 14,400 blocks per pass.

const tagDctKernelTable* TableOf(int which) { return which == 0 ? &DctKernelsScalar() : DctKernelsFor(GetSimdLevel()); }

// Kernel selects the call at compile time, so the inner loop holds no branch for it. The run's
// argument picks the table, 0 for scalar and anything else for the vector kernels.
template <int Kernel>
void BM_DctKernel(benchmark::State& state)
{
    const tagDctKernelTable* t = TableOf(int(state.range(0)));
    // The vector table can be null, in which case the run is reported as skipped with this message
    // and not timed.
    if (!t) {
        state.SkipWithError("no vector kernels on this processor");
        return;
    }
    const std::vector<unsigned char>& pic = Payload(0);
    CDctEnc codec;
    codec.SetQuality(80, 0);
    float factors[64], chroma[64];
    codec.MakeForwardFactors(factors, chroma);
    std::vector<short> coef(size_t(kW) * kH);
    std::vector<unsigned char> out(size_t(kW) * kH);
    // Fills coef with real coefficients before timing, because kernels 2 and 3 take them as input
    // and would otherwise work on zeros. Pixels are addressed by row but coefficients by block, 64
    // in a row: block bx 2, by 1 starts at pixel 10,256 and at coefficient 10,368.
    for (int by = 0; by < kH / 8; ++by)
        for (int bx = 0; bx < kW / 8; ++bx)
            t->Dct_Basic(pic.data() + by * 8 * kW + bx * 8, coef.data() + (by * (kW / 8) + bx) * 64, kW, factors,
                         codec.m_DctTbl, codec.m_DctTbl, codec.m_Level128);
    for (auto _ : state) {
        for (int by = 0; by < kH / 8; ++by) {
            for (int bx = 0; bx < kW / 8; ++bx) {
                const unsigned char* src = pic.data() + by * 8 * kW + bx * 8;
                short* c = coef.data() + (by * (kW / 8) + bx) * 64;
                unsigned char* d = out.data() + by * 8 * kW + bx * 8;
                if constexpr (Kernel == 0)
                    t->Dct_Basic(src, c, kW, factors, codec.m_DctTbl, codec.m_DctTbl, codec.m_Level128);
                if constexpr (Kernel == 1)
                    t->Dct_DifWithStaticQuantum16(src, d, c, kW, factors[0], codec.m_DctTbl, codec.m_DctTbl);
                if constexpr (Kernel == 2) t->IDctWithAdd(c, d, kW, codec.m_DctTblT, codec.m_IDctTbl);
                if constexpr (Kernel == 3)
                    t->IDctWithOldAddWithMul(c, codec.m_QuantYNatural, d, kW, kW, codec.m_DctTblT, codec.m_IDctTbl,
                                             src);
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(coef.data());
    }
    // Each iteration covers 160 * 90 = 14,400 blocks, so 100 iterations count as 1,440,000.
    const double blocks = double(kW / 8) * (kH / 8) * double(state.iterations());
    state.counters["blocks/s"] = benchmark::Counter(blocks, benchmark::Counter::kIsRate);
    state.SetLabel(t->name);
}

BENCHMARK_TEMPLATE(BM_DctKernel, 0)->Name("Dct_Basic")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DctKernel, 1)->Name("Dct_DifWithStaticQuantum16")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DctKernel, 2)->Name("IDctWithAdd")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DctKernel, 3)->Name("IDctWithOldAddWithMul")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// The non-key plane coder on the Y plane of the residual between the picture
// and the next one (no motion compensation, so denser than a DCT+ frame),
// quantised at quality 80 with the flat non-key quantiser: ZEM2 (block
// order) and ZEM3 (row-interleaved order) of the DCT+ variant.

void BM_NotKeyPlane(benchmark::State& state)
{
    CDctEnc codec;
    // The argument, 2 or 3, is set before the codec is prepared; all later steps are the same for
    // both.
    codec.m_DctMode = int32_t(state.range(0));
    codec.MakeWriteBitData();
    codec.SetQuality(80, 1);
    float factors[64], chroma[64];
    codec.MakeForwardFactors(factors, chroma);
    static const std::vector<unsigned char> next = Picture(3);
    const std::vector<unsigned char>& pic = Payload(0);
    std::vector<short> coef(size_t(kW) * kH);
    for (int by = 0; by < kH / 8; ++by)
        for (int bx = 0; bx < kW / 8; ++bx) {
            // Coefficients are stored block after block, while the two pictures are read at the
            // same offset in their row layout.
            short* c = coef.data() + (by * (kW / 8) + bx) * 64;
            const size_t at = size_t(by) * 8 * kW + size_t(bx) * 8;
            CBmpDct::Dct_DifWithStaticQuantum16(next.data() + at, pic.data() + at, c, kW, factors[0], codec.m_DctTbl,
                                                codec.m_IDctTblT);
            // Values are limited to the codec's range before they reach the coder. Like the
            // transform, this is done ahead of the timed loop, so only the coding is measured.
            for (int i = 0; i < 64; ++i) c[i] = short(CDctEnc::ClampCodeValue(c[i]));
        }
    // The share of non-zero coefficients goes into the label, because the coder's speed and output
    // size depend on how dense the data is.
    int64_t nonZero = 0;
    for (short v : coef) nonZero += v != 0;
    // Two bytes per coefficient plus 64 spare, 1,843,264 bytes in all.
    std::vector<unsigned char> out(coef.size() * 2 + 64);
    int bits = 0;
    for (auto _ : state) {
        bits = codec.EncodeNotKeyBuf(coef.data(), nullptr, kW, kH, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["coef/s"] = benchmark::Counter(double(coef.size()) * double(state.iterations()),
                                                  benchmark::Counter::kIsRate);
    // The result is in bits and the division rounds down: 100,007 bits show as 12,500 bytes.
    // Cutting the percentage to four characters turns 12.345678 into 12.3 and 5.250000 into 5.25.
    state.SetLabel(std::to_string(100.0 * double(nonZero) / double(coef.size())).substr(0, 4) + "% non-zero, " +
                   std::to_string(bits / 8) + " bytes");
}

BENCHMARK(BM_NotKeyPlane)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace
