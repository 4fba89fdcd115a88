// MJPEG frames come from the camera as the device sends them: a broken or
// hostile device can hand any bytes. The decoder must refuse what it cannot
// decode and never write past the width x height BGRA picture it is given.
// The first four bytes choose the expected size (kept small), the rest is
// the frame.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "CameraCapture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > (1u << 20)) return 0;
    const int32_t width = 1 + ((data[0] | data[1] << 8) % 256);
    const int32_t height = 1 + ((data[2] | data[3] << 8) % 256);
    // The frame in a buffer of its own size, so a read past it is seen.
    const std::vector<uint8_t> frame(data + 4, data + size);
    std::vector<uint8_t> bgra(size_t(width) * size_t(height) * 4);
    (void)zem::camera::DecodeMjpegToBgra(frame.data(), frame.size(), width, height, bgra.data());
    return 0;
}
