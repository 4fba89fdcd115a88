#pragma once
// The DCT codec's code reader, inline for the entropy decoding loops (the
// CDctEnc::Input... entries wrap it for everyone else).

#include <cstdint>
#include <cstring>

namespace dctbits {

// Returned as the run field once a reader stands past the end of its buffer:
// the caller's walk ends at once and its end check reports the overrun.
inline constexpr int kPastEndRun = 0x3fffffff;

inline uint32_t Peek(const unsigned char* buf, int64_t bufBytes, int64_t pos)
{
    const int64_t byte = pos >> 3;
    uint32_t w = 0;
    if (byte + 4 <= bufBytes) {
        std::memcpy(&w, buf + byte, 4);
    } else {
        for (int i = 0; i < 4 && byte + i < bufBytes; ++i) w |= uint32_t(buf[byte + i]) << (8 * i);
    }
    return w >> (pos & 7);
}

// Selector: low 4 bits of a value code -> significant bits n (15: 10 or 11 by
// the fifth bit); 0 for the run codes (low 2 bits 0).
inline constexpr int8_t kBitsOfPrefix[16] = {0, 1, 3, 7, 0, 2, 4, 8, 0, 1, 5, 9, 0, 2, 6, 10};

// One code at *pos: a value (non-zero), or 0 with the run field in *run.
inline int ReadCode(int* pos, const unsigned char* buf, int* run, int bufBytes, bool familyB)
{
    const int64_t p = *pos;
    if (p > int64_t(bufBytes) * 8) {
        *run = kPastEndRun;
        return 0;
    }
    const uint32_t w = Peek(buf, bufBytes, p);
    if ((w & 3) == 0) {
        if (!familyB) {
            if (w & 4) {
                *run = int((w >> 3) & 1023);
                *pos += 13;
            } else {
                *run = int((w >> 3) & 15);
                *pos += 7;
            }
        } else if (!(w & 4)) {
            *run = 0;
            *pos += 3;
        } else {
            const int f = int((w >> 3) & 15);
            if (f == 0) {
                *run = int((w >> 7) & 1023);
                *pos += 17;
            } else if (f == 1) {
                *run = int((w >> 7) & 65535);
                *pos += 23;
            } else {
                *run = f;
                *pos += 7;
            }
        }
        return 0;
    }
    const int sel = int(w & 15);
    int n = kBitsOfPrefix[sel];
    int prefix = (sel & 3) == 1 ? 3 : 4;
    if (sel == 15) {
        n = (w & 16) ? 11 : 10;
        prefix = 5;
    }
    const int f = int((w >> prefix) & ((1u << n) - 1));
    *pos += prefix + n;
    return (f >> (n - 1)) ? f : -(f + (1 << (n - 1)));
}

}  // namespace dctbits
