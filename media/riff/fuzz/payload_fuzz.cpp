// Fuzz target: ZEM video payloads. Byte 0 picks the path: even values decode
// one payload (both Huffman headers, one thread and eight, then the
// run-length expansion of what came out); odd values write the rest as the
// chunks of a small movie of codec (byte 1 % 9) and play it forward, back
// and out of order through GetVideoFrame32.

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "AviCodecDetail.h"
#include "AviFile.h"

namespace {

void DecodeOne(const uint8_t* data, size_t size)
{
    if (size < 2) return;
    const uint32_t capacity = (data[0] | (data[1] << 8)) & 0x3fff;
    const uint8_t* p = data + 2;
    const auto n = static_cast<uint32_t>(size - 2);
    std::vector<uint8_t> out(capacity);
    static zemriff::codec::JobPool pool(8);
    CHuffman huff;
    for (bool freq : {false, true}) {
        int64_t got = zemriff::codec::DecodePayload(p, n, out.data(), capacity, freq, huff, nullptr);
        zemriff::codec::DecodePayload(p, n, out.data(), capacity, freq, huff, &pool);
        if (got > 0) {
            std::vector<uint8_t> words(capacity + 64);
            CAviFile::ZEMRunLengthExpand(out.data(), static_cast<uint32_t>(got / 4), words.data(),
                                         static_cast<uint32_t>(words.size() / 4));
        }
    }
}

void PlayMovie(const uint8_t* data, size_t size)
{
    if (size < 2) return;
    const int32_t codec = data[1] % 9;
    if (codec == 2 || codec == 3 || codec == 6 || codec == 7) return;
    static const std::string path = "/tmp/zem_payload_fuzz_" + std::to_string(getpid()) + ".avi";
    // Chunks are separated by the byte pair 0xFE 0xFF; byte 0 of each says
    // key (even) or not.
    std::vector<std::vector<uint8_t>> chunks(1);
    for (size_t i = 2; i < size; ++i) {
        if (i + 1 < size && data[i] == 0xFE && data[i + 1] == 0xFF && chunks.size() < 12) {
            chunks.emplace_back();
            ++i;
        } else {
            chunks.back().push_back(data[i]);
        }
    }
    {
        CAviFile w;
        if (!w.WriteOpenZEMContainer(path.c_str(), 6, 4, 25.0, codec, 0, 0, 0, 0)) return;
        for (const auto& c : chunks) {
            const bool key = c.empty() || !(c[0] & 1);
            w.WriteStream(0, key ? 1 : 0, c.size() > 1 ? static_cast<uint32_t>(c.size() - 1) : 0,
                          c.size() > 1 ? c.data() + 1 : nullptr);
        }
        w.Close();
    }
    CAviFile r;
    r.SetHuffmanDecodeThreadWish(data[0] & 2 ? 2 : 0);
    if (r.ReadOpen(path.c_str(), 1 << 16, 1, 0) != CAviFile::kOpenOk) return;
    std::vector<uint8_t> frame(6 * 4 * 4);
    const int32_t n = static_cast<int32_t>(chunks.size());
    const int32_t order[] = {0, 1, 2, 1, 0, n - 1, 3, 2, -1, 5, 4, 7};
    for (int32_t mode : {0, 1}) {
        r.SetOutputMode(mode == 0 ? 3 : (data[0] >> 2) % 5);
        if (data[0] & 4) r.SetTrimming(1, 1, 8, 2);
        for (int32_t i : order) {
            r.m_VideoPlayIndexNo = i;
            r.GetVideoFrame32(frame.data());
        }
    }
    r.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536) return 0;
    if (data[0] & 1)
        PlayMovie(data, size);
    else
        DecodeOne(data + 1, size - 1);
    return 0;
}
