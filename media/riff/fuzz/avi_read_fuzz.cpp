// Fuzz target: a file opened by the movie reader, its indexes walked, its
// chunks read, times sought and its sound fed, as the players do.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "AviFile.h"

namespace {

std::string TempPath()
{
    // Built once per process; the process id keeps parallel runs apart, while successive inputs
    // overwrite the same file.
    static const std::string path = "/tmp/zem_avi_fuzz_" + std::to_string(getpid()) + ".avi";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (4u << 20)) return 0;
    const std::string path = TempPath();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);

    // The returned info belongs to the caller; deleting a null result does nothing.
    delete CAviFile::GetAviInfo(path.c_str());
    CAviFile r;
    if (r.ReadOpen(path.c_str(), 4096, 2, 0) == 0) {
        for (int s = 0; s < 2; ++s) {
            const int n = r.GetIndexNum(s);
            int64_t pos = 0;
            uint32_t word = 0;
            // Index lookups stop at 20000 entries and chunk reads at 64, which bounds the work a
            // huge claimed count can cause.
            for (int i = 0; i < n && i < 20000; ++i) r.GetDataIndex(s, i, &pos, &word);
            for (int i = 0; i < n && i < 64; ++i) r.ReadChunkToWorkBuf(s, i, &word);
            r.GetNextKeyFrameNo(s, 0);
        }
        double start = 0;
        // Covers the start, a time inside an early frame, one second, a time far past any end and
        // a negative time.
        for (double t : {0.0, 0.04, 1.0, 1e9, -1.0}) {
            r.SeekTo(t);
            r.SeekToNextFrame(t);
            r.SeekToBeforeFrame(t);
            r.GetIndexPos(0, t, 1, &start);
            r.GetIndexPos(1, t, 0, &start);
        }
        r.GetCurSec();
        r.GetFrameRate();
        r.GetAllSec();
        uint32_t left = 0, right = 0;
        // Starts the level and sound reads at chunk 0, wherever the seeks left the position.
        r.m_AudioPlayIndexNo = 0;
        r.GetCurAudioLevel(&left, &right);
        uint8_t buf[8192];
        r.GetAudioData(sizeof(buf), buf);
        r.SetItems(r.CopyItems());
        for (int s = 0; s < 2; ++s) {
            int64_t pos = 0;
            uint32_t word = 0;
            // For a stream without entries this asks for index -1.
            r.GetDataIndex(s, r.GetIndexNum(s) - 1, &pos, &word);
        }
    }
    // Also reached when ReadOpen failed, so Close must cope with a reader that never opened.
    r.Close();
    unlink(path.c_str());
    return 0;
}
