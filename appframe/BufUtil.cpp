/*
 * Reads and writes little-endian integers at byte offsets, whatever the byte order or alignment
 * rules of the host. The fixed-size accessors all go through one pair of byte loops, and the Next
 * forms add the field size to the caller's offset after the access.
 */
#include "BufUtil.h"

namespace {

uint64_t GetLE(const uint8_t* p, int bytes)
{
    uint64_t v = 0;
    // Starts at the highest byte, so the bytes 34 12 build 0x12 and then 0x1234.
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void SetLE(uint8_t* p, int bytes, uint64_t v)
{
    for (int i = 0; i < bytes; ++i) {
        p[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

}  // namespace

int64_t GetBufInt64(const uint8_t* buf, int off) { return static_cast<int64_t>(GetLE(buf + off, 8)); }
// The narrowing cast restores the sign: FF FF FF FF reads as -1, not 4294967295.
int32_t GetBufInt32(const uint8_t* buf, int off) { return static_cast<int32_t>(GetLE(buf + off, 4)); }
int16_t GetBufInt16(const uint8_t* buf, int off) { return static_cast<int16_t>(GetLE(buf + off, 2)); }

int32_t GetBufInt32Next(const uint8_t* buf, int* off)
{
    int32_t v = GetBufInt32(buf, *off);
    *off += 4;
    return v;
}

void SetBufInt16(uint8_t* buf, int off, int16_t v) { SetLE(buf + off, 2, static_cast<uint16_t>(v)); }
void SetBufInt32(uint8_t* buf, int off, int32_t v) { SetLE(buf + off, 4, static_cast<uint32_t>(v)); }
void SetBufInt64(uint8_t* buf, int off, int64_t v) { SetLE(buf + off, 8, static_cast<uint64_t>(v)); }

void SetBufInt16Next(uint8_t* buf, int* off, int16_t v)
{
    SetBufInt16(buf, *off, v);
    *off += 2;
}

void SetBufInt32Next(uint8_t* buf, int* off, int32_t v)
{
    SetBufInt32(buf, *off, v);
    *off += 4;
}

void SetBufInt64Next(uint8_t* buf, int* off, int64_t v)
{
    SetBufInt64(buf, *off, v);
    *off += 8;
}
