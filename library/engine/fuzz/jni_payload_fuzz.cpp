// Fuzz target: the player's ZEM frame decoders. A movie's frames in a row,
// decoded with buffers of exactly the size each call is promised, so that
// any access past them is caught.
//
// Byte 0: codec (% 9) in bits 0-3, Huffman decode threads 0/2/4/8 in bits
// 4-5, DCT workers 0/2 in bit 6 (the DCT decoder's own target covers more).
// Bytes 1, 2: width and height (1 + value % 48). Then the frames, each a
// flag byte (bit 0 key, bit 1 output), a u16 payload length (cut to what
// is left) and the payload.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "AviFile.h"
#include "ZEMPlayerJNI.h"

namespace {

CZEMPlayerJNI& Decoder(int32_t threads)
{
    static std::unique_ptr<CZEMPlayerJNI> objects[4];
    const int32_t counts[4] = {0, 2, 4, 8};
    auto& o = objects[threads];
    if (!o) {
        CZEMPlayerJNI::SetDecodeThreadCountForTest(counts[threads]);
        o = std::make_unique<CZEMPlayerJNI>();
    }
    return *o;
}

bool IsDct(int32_t codec) { return codec == 2 || codec == 3 || codec == 6 || codec == 7; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || size > 65536) return 0;
    const int32_t codec = (data[0] & 15) % 9;
    CZEMPlayerJNI& jni = Decoder((data[0] >> 4) & 3);
    const int32_t w = 1 + data[1] % 48, h = 1 + data[2] % 48;
    const uint32_t fcc = CAviFile::ZEMCodecFourCC(codec);
    const auto outBytes = static_cast<size_t>(w) * h * 4;
    std::vector<uint8_t> work(static_cast<size_t>(CAviFile::ZEMContentSize(codec, w, h)));
    std::vector<uint8_t> out(outBytes);
    if (IsDct(codec)) {
        CZEMPlayerJNI::SetDecodeThreadCountForTest(data[0] & 64 ? 2 : 0);
        if (jni.InitDctDecode(w, h) != 0) return 0;
    }
    size_t at = 3;
    while (at + 3 <= size) {
        const uint8_t flags = data[at];
        const size_t len = std::min<size_t>(data[at + 1] | data[at + 2] << 8, size - at - 3);
        // A copy of exactly the payload's length.
        std::vector<uint8_t> payload(data + at + 3, data + at + 3 + len);
        const auto n = static_cast<uint32_t>(payload.size());
        if (IsDct(codec))
            jni.DecodeDctFrame(fcc, flags & 1, payload.data(), n, out.data(), static_cast<uint32_t>(out.size()));
        else
            jni.DecodeFrame(fcc, flags & 1, payload.data(), n, work.data(), static_cast<uint32_t>(work.size()),
                            out.data(), w, h, (flags >> 1) & 1);
        at += 3 + len;
    }
    if (IsDct(codec)) jni.EndDctDecode();
    return 0;
}
