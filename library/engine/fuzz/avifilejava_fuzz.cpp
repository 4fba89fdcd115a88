// Fuzz target: a movie opened by the player's file-layer reader from memory
// (a memory-backed file behind a CFileObj), its headers checked, its frames
// decoded in order and after seeks, and its sound levels read.

#include <cstdint>
#include <vector>

#include "AviFileJava.h"
#include "CFileObj.h"
#include "FuzzMemoryFile.h"
#include "Que.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (4u << 20)) return 0;
    const FuzzMemoryFile input(data, size);
    if (!input.IsOpen()) return 0;
    {
        CFileObj file(input.Path().c_str());
        delete CAviFileJava::GetAviInfo(&file);
        CAviFileJava::IsZEMFile(&file);
        CQue freeQue;
        CAviFileJava r;
        r.SetFreeFrameQue(&freeQue);
        // Pictures up to 4 M pixels: the frame buffers of the largest size
        // the reader accepts would pass the fuzzer's memory limit alone.
        int64_t pixels = 0;
        if (r.ReadOpenHeader(&file) == 0) {
            r.IsAbnormal();
            pixels = static_cast<int64_t>(r.GetWidth()) * r.GetHeight();
        }
        if (pixels <= (int64_t(1) << 22) && r.ReadOpen(&file) == 0) {
            r.IsAbnormal();
            r.GetAllSec();
            const int32_t w = r.GetWidth();
            const int32_t h = r.GetHeight();
            std::vector<uint32_t> px(static_cast<size_t>(w + 16) * (h + 16));
            const int32_t frames = r.GetFrameCount();
            const double period = r.GetMicroSecPerFrame() / 1000000.0;
            for (int32_t i = 0; i < frames && i < 40; ++i) {
                r.SeekTo(i * period);
                r.GetVideoFrame32(px.data(), 1);
                uint32_t left = 0, right = 0;
                r.GetCurAudioLevel(&left, &right);
            }
            // Jumps back and past the end replay from key frames.
            r.SeekTo(frames / 2 * period);
            r.GetVideoFrame32(px.data(), 1);
            r.SeekToKeyFrame(frames * period);
            r.GetVideoFrame32(px.data(), 0);
            r.SeekTo(1e9);
            r.GetVideoFrame32(px.data(), 1);
        }
        r.Close();
    }
    return 0;
}
