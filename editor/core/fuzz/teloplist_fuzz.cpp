// Random bytes through the composition list reader, text and old binary:
// it must never read or write outside its buffers, and a list it accepts
// must be one it can hold.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "TelopPic.h"

using namespace zemcut;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!f) return 0;
    int32_t num = -1;
    tagTelopPicItem* items = nullptr;
    bool old = false;
    const bool ok = ReadTelopPicList(f, &num, &items, &old);
    std::fclose(f);
    std::unique_ptr<tagTelopPicItem[]> own(items);
    if (!ok) {
        if (items || num != -1) __builtin_trap();
        return 0;
    }
    // A text item takes at least four bytes of the file, an old record 1064.
    const size_t least = old ? kTelopOldRecordBytes : 4;
    if (num < 0 || static_cast<size_t>(num) * least > size || (num > 0) != (items != nullptr)) __builtin_trap();
    for (int32_t i = 0; i < num; ++i) {
        tagTelopPicItem& it = items[i];
        if (strnlen(it.path, sizeof(it.path)) >= sizeof(it.path)) __builtin_trap();
        if (it.picture || it.movie) __builtin_trap();
        // Composed with a small picture of its own at the item's place.
        uint32_t pic[3 * 2] = {0xff102030u, 0x80ffffffu, 0, 0xffffffffu, 0x01000000u, 0xff00ff00u};
        it.picture = pic;
        it.cx = 3;
        it.cy = 2;
        it.kind = 0;
        uint32_t frame[6 * 4] = {};
        const tagTelopPic list{1, &it};
        ComposeTelopPic(list, frame, 6, 4, it.start, (i & 1) != 0);
        it.picture = nullptr;
    }
    return 0;
}
