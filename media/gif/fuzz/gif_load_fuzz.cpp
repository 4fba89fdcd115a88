// libFuzzer target: the GIF reader from memory, frame decoding, page
// composition, writing what was read, and the LZW decoder on raw input
// (with an encode/decode round trip of what it produced).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "GifObj.h"

namespace {

// Keeps each input cheap: frames and screens above this are not composed.
constexpr int64_t kAreaCap = int64_t(1) << 18;

void FuzzFile(const uint8_t* data, size_t size)
{
    CGifObj gif;
    gif.SetTrace(1);
    gif.LoadMemory(data, size);
    int64_t screen = int64_t(gif.m_screenWidth) * gif.m_screenHeight;
    int n = gif.GetImageNum();
    for (int i = 0; i < n && i < 16; i++) {
        tagImageObj* img = gif.GetImageObj(i);
        int64_t area = int64_t(img->width) * img->height;
        if (area > kAreaCap) {
            continue;
        }
        // Worker threads are slow to start under the sanitizers: the
        // threaded conversion runs on the first frame only.
        if (i == 0) {
            gif.GetRawImage(i);
        }
        if (gif.DecodeImage(i)) {
            std::vector<uint32_t> page(static_cast<size_t>(area));
            gif.MakeRawPage(i, page.data());
        }
        if (screen <= kAreaCap) {
            int32_t alpha = 0;
            gif.MakeDrawPage(i, 0x11223344u, nullptr, &alpha);
        }
    }
    if (screen <= kAreaCap && n > 1) {
        gif.MakeDrawPage(0, 0, nullptr, nullptr);  // restart from an earlier page
    }
    // Writing what was read, undecodable frames included.
    int64_t total = 0;
    for (int i = 0; i < n; i++) {
        tagImageObj* img = gif.GetImageObj(i);
        total += int64_t(img->width) * img->height;
    }
    if (n <= 16 && total <= kAreaCap) {
        gif.SaveFile("/dev/null");
    }
}

void FuzzLzw(const uint8_t* data, size_t size)
{
    if (size < 3) {
        return;
    }
    int m = data[0] % 13;  // 12 is refused
    size_t outSize = size_t(data[1]) * 64 + 1;
    std::vector<uint8_t> out(outSize, 0);
    CGifObj gif;
    gif.DecodeBuf(data + 2, int64_t(size - 2), m, out.data(), int64_t(out.size()));
    std::vector<uint8_t> code;
    gif.Encode(out.data(), int64_t(out.size()), code, 8);
    std::vector<uint8_t> back(out.size(), 0);
    gif.DecodeBuf(code.data(), int64_t(code.size()), 8, back.data(), int64_t(back.size()));
    if (back != out) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 20)) {
        return 0;
    }
    if (size > 0 && data[0] == 'L') {
        FuzzLzw(data + 1, size - 1);
    } else {
        FuzzFile(data, size);
    }
    return 0;
}
