// Fuzz target: any bytes as a movie file through open, decode and close,
// in the platform reader and in the editor's clip-window reader.
// The file goes to a temporary path (the reader takes paths); the first
// byte picks the layout and sound format asked for.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "AvfClipReader.h"
#include "AvfMovie.h"
#include "VideoQue.h"
#include "winport.h"

namespace {

// Open on a window, seek, start and stop, single picture and level.
void ClipReaderRound(const std::string& path, uint8_t pick)
{
    tagAVFClipReadObj* h = AVF_ReadOpen(path.c_str(), (pick & 2) ? 0.5 : -1, (pick & 4) ? 1.5 : -1, (pick >> 1) % 5);
    if (!h) return;
    uint32_t w = 0, hh = 0;
    const bool video = AVF_GetVideoParam(h, nullptr, &w, &hh, nullptr) == 0;
    if (pick & 8) AVF_SetTrimming(h, 1, 1, 40, 30);
    AVF_ReadSeek(h, (pick & 0x40) ? 0.25 : 0);
    if (video) {
        std::vector<uint32_t> pic((pick & 8) ? 40 * 30 : static_cast<size_t>(w) * hh);
        AVF_GetVideoFrame(h, pic.data());
    }
    int32_t l = 0, r = 0;
    AVF_GetCurAudioLevel(h, &l, &r);
    CQue que;
    CRingBuf ring;
    ring.AllocBuf(1 << 16);
    const int32_t modes[4] = {0, 4, 1, 3};
    AVF_StartDecode(h, &que, &ring, 0, modes[(pick >> 4) & 3], -1, -1, (pick & 0x80) ? 8 : 16, 0);
    for (int i = 0; i < 200; ++i) {
        if (auto* q = static_cast<tagVideoQUE*>(que.GetContent(1))) FreeVideoQue(q);
        uint8_t pcm[4096];
        if (ring.GetValidSize() > 0) ring.Read(pcm, std::min<int32_t>(ring.GetValidSize(), sizeof pcm), 0);
    }
    AVF_StopPlay(h);
    while (auto* q = static_cast<tagVideoQUE*>(que.GetContent(0))) FreeVideoQue(q);
    AVF_ReadClose(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > (1u << 20)) return 0;
    static const std::string path = [] {
        char tmpl[] = "/tmp/avf_fuzz_XXXXXX";
        const int fd = mkstemp(tmpl);
        if (fd >= 0) close(fd);
        return std::string(tmpl);
    }();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);

    const uint8_t pick = data[0];
    if (pick & 1) {
        ClipReaderRound(path, pick);
        return 0;
    }
    g_RotationMode = pick % 5;
    tagAVFReadObj* h = AVF_ReadOpen(path.c_str());
    if (!h) return 0;
    uint32_t w = 0, hh = 0;
    const int32_t mode = (pick & 0x10) ? 3 : (pick & 0x20) ? 255 : 0;
    const bool video = AVF_GetVideoParam(h, nullptr, &w, &hh, nullptr) == 0;
    const int32_t bits[4] = {8, 16, 24, 32};
    AVF_ReadSeek(h, (pick & 0x40) ? 0.5 : 0);
    AVF_StartDecode(h, (pick & 0x80) ? 22050 : -1, (pick & 8) ? 1 : -1, bits[(pick >> 1) & 3], 4096, mode);
    std::vector<uint8_t> frame(video && mode != 255 ? static_cast<size_t>(AvfFrameBytes(mode, w, hh)) : 1);
    std::vector<uint8_t> pcm(4096);
    // A bounded drain: the fuzzer wants many inputs, not long ones.
    for (int i = 0, idle = 0; i < 400 && idle < 200; ++i) {
        const int got = AVF_GetVideo(h, frame.data()) + AVF_GetAudio(h, pcm.data(), 4096);
        uint8_t vEnd = 0, aEnd = 0;
        AVF_GetDecodeStat(h, &vEnd, &aEnd, nullptr, nullptr);
        if (vEnd && aEnd) break;
        if (!got) {
            ++idle;
            Sleep(1);
        }
    }
    AVF_ReadClose(h);
    return 0;
}
