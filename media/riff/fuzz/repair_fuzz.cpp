// Fuzz target: any bytes repaired as a damaged recording, then the result
// opened and its chunks read; also a decode thread run over the input when
// the reader takes it.

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "AviFile.h"
#include "VideoQue.h"

namespace {

std::string TempPath(const char* what) { return "/tmp/zem_repair_fuzz_" + std::to_string(getpid()) + what; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    const std::string src = TempPath(".src"), dst = TempPath(".dst");
    FILE* f = std::fopen(src.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);

    std::atomic<int32_t> stop{0}, progress{0};
    int32_t repaired = 0;
    {
        CAviFile a;
        repaired = a.MakeRemakeData(src.c_str(), dst.c_str(), &stop, &progress);
    }
    if (repaired) {
        CAviFile r;
        if (r.ReadOpen(dst.c_str(), 0, 0, 0) == 0) {
            uint32_t word = 0;
            for (int s = 0; s < 2; ++s)
                for (int i = 0; i < r.GetIndexNum(s) && i < 64; ++i) r.ReadChunkToWorkBuf(s, i, &word);
        }
    }
    // The decode thread over the raw input, sound converted.
    CAviFile r;
    if (r.ReadOpen(src.c_str(), 0, 0, 0) == 0) {
        CQue que;
        CRingBuf ring;
        ring.AllocBuf(192000);
        std::vector<uint8_t> pcm(192000);
        r.StartPlay(&que, &ring, 0, 0, 22050, 1, 16, 1, 0.3);
        for (int pass = 0; pass < 20000 && !r.IsDecodeEndOfFile(); ++pass) {
            while (auto* q = static_cast<tagVideoQUE*>(que.GetContent(0))) FreeVideoQue(q);
            if (ring.Read(pcm.data(), static_cast<int32_t>(pcm.size()), 0) == 0) usleep(50);
        }
        r.StopPlay();
        while (auto* q = static_cast<tagVideoQUE*>(que.GetContent(0))) FreeVideoQue(q);
    }
    unlink(src.c_str());
    unlink(dst.c_str());
    return 0;
}
