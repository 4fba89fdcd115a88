/*
 * Builds little-endian WAV images in memory: a format body goes into Chunk, and the joined chunks
 * go through Riff, which adds the outer header. Noise supplies repeatable sample bytes.
 */
#include "SoundTestUtil.h"

namespace soundtest {

void Put16(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Chunk(Bytes& b, const char* id, const Bytes& body, uint32_t sizeOverride)
{
    b.insert(b.end(), id, id + 4);
    // 0xFFFFFFFE selects the real body size; any other value is written as given, while the body
    // still follows whole.
    Put32(b, sizeOverride == 0xFFFFFFFEu ? static_cast<uint32_t>(body.size()) : sizeOverride);
    b.insert(b.end(), body.begin(), body.end());
}

Bytes PcmFmt(int channels, int rate, int bits)
{
    Bytes f;
    Put16(f, 1);
    Put16(f, channels);
    Put32(f, rate);
    Put32(f, rate * channels * bits / 8);
    Put16(f, channels * bits / 8);
    Put16(f, bits);
    return f;
}

Bytes ExtFmt(int channels, int rate, int bits, uint32_t mask, int cbSize, bool floatSub)
{
    Bytes f = PcmFmt(channels, rate, bits);
    f[0] = 0xFE;
    f[1] = 0xFF;
    // cbSize is written unchecked; 22 bytes follow it whatever it says.
    Put16(f, cbSize);
    Put16(f, bits);
    Put32(f, mask);
    const uint8_t guid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                              0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    f.insert(f.end(), guid, guid + 16);
    // The GUID starts at 16 + 2 + 2 + 4 = 24, so this changes its first byte.
    if (floatSub) f[24] = 0x03;
    return f;
}

Bytes Riff(const Bytes& chunks)
{
    Bytes b = {'R', 'I', 'F', 'F'};
    // The 4 counts the WAVE tag: 24 bytes of chunks give 28.
    Put32(b, static_cast<uint32_t>(4 + chunks.size()));
    b.insert(b.end(), {'W', 'A', 'V', 'E'});
    b.insert(b.end(), chunks.begin(), chunks.end());
    return b;
}

Bytes Noise(size_t n, uint32_t seed)
{
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& v : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = static_cast<uint8_t>(x >> 7);
    }
    return b;
}

}  // namespace soundtest
