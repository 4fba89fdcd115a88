// Random bytes through the zoom list reader: it must never read or write
// outside its buffers, and a list it accepts must be one it can hold.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ZoomArea.h"

using namespace zemcut;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!f) return 0;
    int32_t num = -1;
    tagZoomAreaItem* items = nullptr;
    const bool ok = ReadZoomList(f, &num, &items);
    std::fclose(f);
    std::unique_ptr<tagZoomAreaItem[]> own(items);
    if (!ok) {
        if (items || num != -1) __builtin_trap();
        return 0;
    }
    // Every item takes at least four bytes of the file.
    if (num < 0 || static_cast<size_t>(num) * 4 > size || (num > 0) != (items != nullptr)) __builtin_trap();
    for (int32_t i = 0; i < num; ++i) {
        if (strnlen(items[i].name, sizeof(items[i].name)) >= sizeof(items[i].name)) __builtin_trap();
        uint32_t frame[6 * 4] = {};
        ExeZoomItem(items[i], frame, 6, 4, items[i].start + items[i].in);
    }
    return 0;
}
