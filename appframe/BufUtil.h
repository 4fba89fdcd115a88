#pragma once
// Little-endian accessors for the wire records of the peer protocol and the
// web servers. `off` is a byte offset into the buffer; the "Next" forms
// advance the caller's offset by the field size. The caller keeps every
// access inside its buffer.

#include <cstdint>

int64_t GetBufInt64(const uint8_t* buf, int off);
int32_t GetBufInt32(const uint8_t* buf, int off);
int32_t GetBufInt32Next(const uint8_t* buf, int* off);
int16_t GetBufInt16(const uint8_t* buf, int off);
void SetBufInt16(uint8_t* buf, int off, int16_t v);
void SetBufInt16Next(uint8_t* buf, int* off, int16_t v);
void SetBufInt32(uint8_t* buf, int off, int32_t v);
void SetBufInt32Next(uint8_t* buf, int* off, int32_t v);
void SetBufInt64(uint8_t* buf, int off, int64_t v);
void SetBufInt64Next(uint8_t* buf, int* off, int64_t v);
