// Throughput of the thread queue and the byte ring between two threads.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "Que.h"
#include "RingBuf.h"

static void BM_QueTwoThreads(benchmark::State& state)
{
    const int64_t items = 200000;
    for (auto _ : state) {
        CQue q;
        std::thread producer([&] {
            // The numbers travel as pointer values and a null ends the consumer's loop below, so
            // counting starts at 1; a 0 here would stop the consumer early.
            for (int64_t i = 1; i <= items; ++i) q.SetContent(reinterpret_cast<void*>(i));
            q.SetContent(nullptr);
        });
        while (q.GetContent(INFINITE)) {
        }
        producer.join();
    }
    state.SetItemsProcessed(state.iterations() * items);
}
BENCHMARK(BM_QueTwoThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_RingBufTwoThreads(benchmark::State& state)
{
    const int64_t block = state.range(0);
    const int64_t total = 64ll * 1024 * 1024;
    std::vector<uint8_t> in(static_cast<size_t>(block), 0x5a);
    std::vector<uint8_t> out(static_cast<size_t>(block));
    for (auto _ : state) {
        CRingBuf r;
        r.AllocBuf(192000);
        std::thread writer([&] {
            // A refused Write is tried again with the same block, so no block is skipped. Both
            // block sizes divide 64 MiB exactly (16384 blocks of 4096, 4096 of 16384), so the
            // writer sends exactly what the reader waits for.
            for (int64_t sent = 0; sent < total; sent += block)
                while (!r.Write(in.data(), static_cast<int32_t>(block), 100)) {
                }
        });
        // A Read may return less than a block, so the bytes are summed.
        int64_t got = 0;
        while (got < total) got += r.Read(out.data(), static_cast<int32_t>(block), 100);
        writer.join();
    }
    state.SetBytesProcessed(state.iterations() * total);
}
BENCHMARK(BM_RingBufTwoThreads)->Arg(4096)->Arg(16384)->Unit(benchmark::kMillisecond)->UseRealTime();
