// Any bytes as a movie file opened through the movie dispatcher: the ZEM
// reader's header values and direct chunk access, and the GIF reader's
// frame timing and page composition.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "GifFrontEnd.h"
#include "MovFrontEnd.h"
#include "ZemFrontEnd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 256 * 1024) return 0;
    static const std::string path = "/tmp/front_read_fuzz_" + std::to_string(getpid());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    tagMOVReadObj* h = MOV_ReadOpen(path.c_str());
    if (!h) return 0;
    uint32_t codec = 0, w = 0, ht = 0, rate = 0, ch = 0, bits = 0;
    double fps = 0;
    const int32_t video = MOV_GetVideoParam(h, &codec, &w, &ht, &fps);
    MOV_GetAudioParam_Native(h, &rate, &ch, &bits);
    const double total = MOV_GetAllSec(h);
    if (MOV_GetReadKind(h) == kMovKindGif && video == 0 && uint64_t(w) * ht <= (1u << 20)) {
        std::vector<uint8_t> frame(size_t(MovFrameBytes(0, int32_t(w), int32_t(ht))));
        MOV_ReadSeek(h, total / 3);
        MOV_StartDecode(h, -1, -1, -1, 4096, 0);
        for (int i = 0; i < 32; ++i) {
            uint8_t end = 0;
            MOV_GetDecodeStat(h, &end, nullptr, nullptr, nullptr);
            if (end) break;
            MOV_GetVideo(h, frame.data());
        }
    }
    MOV_ReadClose(h);

    // The ZEM reader's index and raw chunks, as a stream copy reads them.
    if (tagZEMReadObj* z = ZEM_ReadOpen(path.c_str())) {
        std::vector<uint8_t> buf;
        for (int32_t stream = 0; stream < 2; ++stream) {
            for (int32_t i = 0; i < 16; ++i) {
                int64_t pos = 0;
                uint32_t sz = 0;
                if (!ZEM_GetDataIndex(z, stream, i, &pos, &sz)) break;
                sz &= 0x7fffffffu;
                if (sz > (1u << 20)) continue;
                buf.resize(sz);
                ZEM_GetFileData(z, pos, sz, buf.data());
            }
        }
        ZEM_ReadSeek(z, 1.0);
        ZEM_GetVideoFramePos(z);
        ZEM_ReadClose(z);
    }
    return 0;
}
