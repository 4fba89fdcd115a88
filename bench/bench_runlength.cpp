// Run-length words of ZEM difference frames, coded and expanded, with the
// vector scans and with the portable loops (the same words either way), on
// a 1920x1080 YV12 difference of two moving pictures (noise everywhere:
// almost every word stands alone) and of two equal pictures (one long run).
// Beside them the byte Huffman coder of the payloads on the moving
// difference and on a YV12 picture: counting, coding and decoding; and the
// key-frame deltas of a picture, made and undone.
//
// Arguments: {0 moving, 1 still, 2 moving RGB32} x {0 portable, 1 vector};
// the words added to a picture {0 moving, 2 moving RGB32} x {0 on the
// caller, 8 pool threads}; the moving difference coded {0 after it is
// made, 1 as it is made}; Huffman: {0 moving difference, 1 picture},
// decoding x {0 one stream at a time, 1 two side by side}; key deltas
// {0 made, 1 undone} x {0 portable, 1 vector}.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "AviCodecDetail.h"
#include "AviFile.h"
#include "BmpUtil.h"
#include "CpuLevel.h"
#include "Huffman.h"
#include "ZemPayload.h"
#include "bench_picture.h"

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;

std::vector<uint8_t> Yv12(int i)
{
    std::vector<uint32_t> rgb = bench::Frame(kW, kH, i);
    std::vector<uint8_t> out(static_cast<size_t>(kW) * kH * 3 / 2 + 4, 0);
    CBmpUtil::Raw_RGBtoYV12(rgb.data(), kW, kH, out.data(), 0);
    return out;
}

std::vector<uint8_t> Rgb32(int i)
{
    const std::vector<uint32_t> rgb = bench::Frame(kW, kH, i);
    std::vector<uint8_t> out(rgb.size() * 4);
    std::memcpy(out.data(), rgb.data(), out.size());
    return out;
}

// The byte difference of a moving (0) or a still (1) YV12 picture, or of a
// moving RGB32 picture (2, the "ZEM8" content), whole words.
const std::vector<uint8_t>& Difference(int kind)
{
    auto diff = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        std::vector<uint8_t> d(a.size());
        for (size_t i = 0; i < a.size(); ++i) d[i] = static_cast<uint8_t>(b[i] - a[i]);
        return d;
    };
    static const std::vector<uint8_t> moving = diff(Yv12(0), Yv12(1));
    static const std::vector<uint8_t> still(moving.size(), 0);
    static const std::vector<uint8_t> rgb = diff(Rgb32(0), Rgb32(1));
    return kind == 2 ? rgb : kind ? still : moving;
}

uint32_t Words(int kind) { return static_cast<uint32_t>(Difference(kind).size() / 4); }

// The level the process started with (ZEM_SIMD applies), or none.
void SetVector(bool on)
{
    static const SimdLevel start = GetSimdLevel();
    SetSimdLevelForTest(on ? start : SimdLevel::None);
}

void BM_RunLengthCode(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    const auto& d = Difference(kind);
    std::vector<uint8_t> out(2 * d.size() + 16);
    SetVector(state.range(1) != 0);
    uint32_t n = 0;
    for (auto _ : state) {
        n = CAviFile::ZEMRunLengthCode(d.data(), Words(kind), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    SetVector(true);
    state.counters["words out"] = n;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.size()));
}

// The words of a moving difference from the two pictures, as the encoder
// makes them: the difference first, then its words (0), or the difference
// made inside the run-length pass (1).
void BM_RunLengthCodeDifference(benchmark::State& state)
{
    static const std::vector<uint8_t> a = Yv12(0), b = Yv12(1);
    const uint32_t words = static_cast<uint32_t>(a.size() / 4);
    std::vector<uint8_t> diff(a.size()), out(2 * a.size() + 16);
    const bool fused = state.range(0) != 0;
    uint32_t n = 0;
    for (auto _ : state) {
        if (fused) {
            n = zemriff::codec::RunLengthCodeDifference(b.data(), a.data(), words, out.data());
        } else {
            zemriff::codec::SubBytes(b.data(), a.data(), diff.data(), 4 * static_cast<size_t>(words), true);
            n = CAviFile::ZEMRunLengthCode(diff.data(), words, out.data());
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["words out"] = n;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(a.size()));
}

void BM_RunLengthExpand(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    const auto& d = Difference(kind);
    std::vector<uint8_t> coded(2 * d.size() + 16), target(d.size());
    SetVector(false);
    const uint32_t n = CAviFile::ZEMRunLengthCode(d.data(), Words(kind), coded.data());
    SetVector(state.range(1) != 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(CAviFile::ZEMRunLengthExpand(coded.data(), n, target.data(), Words(kind)));
        benchmark::ClobberMemory();
    }
    SetVector(true);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.size()));
}

// The words of a moving difference added to a picture, as the decoder
// applies a difference frame: on the calling thread (0) or split over a
// pool of 8 threads (8).
void BM_RunLengthAdd(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    const auto& d = Difference(kind);
    std::vector<uint8_t> coded(2 * d.size() + 16), target(d.size());
    const uint32_t n = CAviFile::ZEMRunLengthCode(d.data(), Words(kind), coded.data());
    std::unique_ptr<zemriff::codec::JobPool> pool;
    if (state.range(1) > 0) pool = std::make_unique<zemriff::codec::JobPool>(static_cast<int32_t>(state.range(1)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(zemriff::codec::ApplyRunLength(coded.data(), n, target.data(), d.size(),
                                                                zemriff::codec::RunOp::Add, pool.get()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.size()));
}

const std::vector<uint8_t>& HuffmanInput(int kind)
{
    static const std::vector<uint8_t> picture = Yv12(0);
    return kind ? picture : Difference(0);
}

void BM_HuffmanCount(benchmark::State& state)
{
    const auto& d = HuffmanInput(static_cast<int>(state.range(0)));
    uint64_t counts[256];
    for (auto _ : state) {
        CHuffman::CountBytes(d.data(), d.size(), counts);
        benchmark::DoNotOptimize(counts);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.size()));
}

// The codes of the whole input after a frequency-table header.
struct HuffmanCoded {
    CHuffman huff;
    CODEDATA table[256];
    std::vector<uint8_t> out;
    int bodyBit = 0;
    int end = 0;
    explicit HuffmanCoded(const std::vector<uint8_t>& d)
        : out(static_cast<size_t>(CHuffman::MaxEncodedBytes(static_cast<int64_t>(d.size()))))
    {
        huff.Init8BitEncode(d.data(), static_cast<int>(d.size()), 0, table);
        huff.WriteFreq8Bit(out.data(), &bodyBit);
        end = bodyBit;
        CHuffman::WriteEncodeData(out.data(), &end, d.data(), static_cast<int>(d.size()), table);
    }
};

void BM_HuffmanEncode(benchmark::State& state)
{
    const auto& d = HuffmanInput(static_cast<int>(state.range(0)));
    HuffmanCoded c(d);
    for (auto _ : state) {
        int pos = c.bodyBit;
        CHuffman::WriteEncodeData(c.out.data(), &pos, d.data(), static_cast<int>(d.size()), c.table);
        benchmark::DoNotOptimize(pos);
        benchmark::ClobberMemory();
    }
    state.counters["bytes out"] = (c.end + 7) / 8;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.size()));
}

// Two decodes of the input a round: one after the other (0) or side by
// side (1).
void BM_HuffmanDecode(benchmark::State& state)
{
    const auto& d = HuffmanInput(static_cast<int>(state.range(0)));
    const bool together = state.range(1) != 0;
    HuffmanCoded c(d);
    CHuffman dec;
    int pos = 0;
    dec.InitDecode(256, c.out.data(), &pos, static_cast<int>(c.out.size()));
    std::vector<uint8_t> back[2] = {std::vector<uint8_t>(d.size()), std::vector<uint8_t>(d.size())};
    const int n = static_cast<int>(d.size());
    const int bytes = static_cast<int>(c.out.size());
    for (auto _ : state) {
        if (together) {
            const int starts[2] = {pos, pos};
            unsigned char* const outs[2] = {back[0].data(), back[1].data()};
            const int counts[2] = {n, n};
            benchmark::DoNotOptimize(dec.GetDecodeData2(c.out.data(), starts, outs, counts, bytes));
        } else {
            for (auto& b : back) benchmark::DoNotOptimize(dec.GetDecodeData(c.out.data(), pos, b.data(), n, bytes));
        }
        benchmark::ClobberMemory();
    }
    if (back[0] != d || back[1] != d) state.SkipWithError("decoded bytes differ");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * static_cast<int64_t>(d.size()));
}

// The key-frame deltas of a picture (codec 4's groups of 6) made (0) or
// undone (1), portable or vector.
void BM_KeyDeltas(benchmark::State& state)
{
    const auto& d = HuffmanInput(1);
    std::vector<uint8_t> out(d.size());
    const bool undo = state.range(0) != 0;
    SetVector(state.range(1) != 0);
    for (auto _ : state) {
        if (undo) {
            // The sums run in place: the same deltas every round.
            state.PauseTiming();
            std::copy(d.begin(), d.end(), out.begin());
            state.ResumeTiming();
            zemriff::codec::UndoKeyDeltas(out.data(), out.size(), 6);
        } else {
            zemriff::codec::MakeKeyDeltas(d.data(), out.data(), d.size(), 6);
        }
        benchmark::ClobberMemory();
    }
    SetVector(true);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.size()));
}

}  // namespace

BENCHMARK(BM_KeyDeltas)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HuffmanCount)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HuffmanEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HuffmanDecode)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RunLengthCode)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RunLengthCodeDifference)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RunLengthExpand)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RunLengthAdd)->ArgsProduct({{0, 2}, {0, 8}})->Unit(benchmark::kMicrosecond);
