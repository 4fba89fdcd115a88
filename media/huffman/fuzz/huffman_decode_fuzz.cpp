// Huffman headers and streams from hostile bytes: both header forms, the
// counted and the step decoder. Byte 0 picks the form, bytes 1-2 the count.
#include "Huffman.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || size > (1 << 20)) return 0;
    const bool canonical = data[0] & 1;
    const bool step = data[0] & 2;
    const int start = 8 * ((data[0] >> 2) & 3);
    const int count = data[1] | (data[2] << 8);
    const unsigned char* in = data + 3;
    const int inBytes = int(size - 3);

    CHuffman h;
    int pos = start;
    const int ok = canonical ? h.InitDecodeFromBitLenTable(256, in, &pos, inBytes)
                             : h.InitDecode(256, in, &pos, inBytes);
    if (!ok) return 0;
    if (!step) {
        std::vector<unsigned char> out(static_cast<size_t>(count));
        h.GetDecodeData(in, pos, out.data(), count, inBytes);
    } else {
        std::vector<unsigned char> out(static_cast<size_t>(count) + 3);
        int n = 0;
        while (n < count && h.GetDecodeData(in, &pos, out.data(), &n, inBytes) == 0) {
        }
    }
    return 0;
}
