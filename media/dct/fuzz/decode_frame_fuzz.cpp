// The DCT decoder on hostile records: a sequence of records, each decoded
// as a whole frame, a coefficient-only step or a reverse step, on a decoder
// set up for a small size. The records are copied to buffers of their exact
// length, so any read past a record is caught.
//
// Input: byte 0 picks the set-up size and worker count; then records, each
// [flags][length lo][length hi][length bytes]. Flags bit 0 key, bit 1
// reverse, bit 2 coefficient-only, bits 3-5 the output layout.
#include "DctEnc.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1 << 18)) return 0;
    static const int kSizes[8][2] = {{32, 32}, {48, 16}, {16, 16}, {64, 48}, {40, 24}, {33, 17}, {96, 32}, {16, 64}};
    const int* wh = kSizes[data[0] & 7];
    CDctEnc dec;
    dec.InitDecode(wh[0], wh[1], (data[0] & 8) ? 3 : 1);
    std::vector<uint32_t> out(size_t(dec.m_Width) * dec.m_Height + 16);
    size_t at = 1;
    for (int frames = 0; frames < 16 && at + 3 <= size; ++frames) {
        const uint8_t flags = data[at];
        size_t len = size_t(data[at + 1]) | size_t(data[at + 2]) << 8;
        at += 3;
        if (len > size - at) len = size - at;
        std::vector<unsigned char> record(data + at, data + at + len);
        at += len;
        unsigned char* rec = record.empty() ? nullptr : record.data();
        const unsigned key = flags & 1, reverse = (flags >> 1) & 1;
        dec.SetOutputMode((flags >> 3) & 7);
        if (flags & 4)
            dec.DecodeDctBuf(rec, int(len), key, reverse);
        else
            dec.DecodeFrame(rec, int(len), out.data(), key, reverse);
    }
    dec.EndDecode();
    return 0;
}
