/*
 * Builds request payloads as plain byte vectors. The builders turn texts into UTF-16LE with
 * Utf8ToUtf16LE, lay numbers down through Words, PutU32 and PutU64, and join the pieces with
 * Append. The order of the appends is the wire layout, so moving one changes what the peer reads.
 * No request code is added here.
 */
#include "RemoteLibRequests.h"

#include <cmath>

#include "TextConv.h"

namespace {

void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    // Shifting out the low byte first gives little-endian on every host: 400 becomes 90 01 00 00
    // in hex.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutU64(std::vector<uint8_t>& out, uint64_t v)
{
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A payload of 32-bit words (signed values in two's complement).
template <typename... T>
std::vector<uint8_t> Words(T... values)
{
    // The comma fold below runs left to right, so the words land in argument order.
    std::vector<uint8_t> out;
    (PutU32(out, static_cast<uint32_t>(values)), ...);
    return out;
}

void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

void Append(std::vector<uint8_t>& out, const uint8_t* data, uint32_t length)
{
    out.insert(out.end(), data, data + length);
}

int32_t Rounded(double v) { return static_cast<int32_t>(std::lround(v)); }

}  // namespace

namespace NetReqPayload {

std::vector<uint8_t> Path(const char* path) { return Utf8ToUtf16LE(path); }

std::vector<uint8_t> Rename(const char* oldPath, const char* newPath)
{
    std::vector<uint8_t> a = Utf8ToUtf16LE(oldPath);
    std::vector<uint8_t> b = Utf8ToUtf16LE(newPath);
    // Both lengths count bytes, not characters, and let the reader find where the first text ends.
    // Renaming "\a" to "\bc" sends 4, 6 and then 10 bytes of text, 18 in all.
    std::vector<uint8_t> out = Words(a.size(), b.size());
    Append(out, a);
    Append(out, b);
    return out;
}

std::vector<uint8_t> Thumbnail(const char* path, uint32_t w, uint32_t h, int32_t ms)
{
    // No length before the path: a server takes the path as the payload
    // less its last 12 bytes.
    std::vector<uint8_t> out = Utf8ToUtf16LE(path);
    Append(out, Words(w, h, ms));
    return out;
}

std::vector<uint8_t> Seek(uint32_t handle, uint64_t offset)
{
    std::vector<uint8_t> out = Words(handle);
    PutU64(out, offset);
    return out;
}

std::vector<uint8_t> ReadAt(uint32_t handle, uint64_t offset, uint32_t length)
{
    // A read starts with the same 12 bytes as a seek, so a change to Seek's layout changes this
    // request too.
    std::vector<uint8_t> out = Seek(handle, offset);
    PutU32(out, length);
    return out;
}

std::vector<uint8_t> ReadMulti(uint32_t handle, uint32_t bufferSize, const uint8_t* list, uint32_t listBytes)
{
    std::vector<uint8_t> out = Words(handle, bufferSize);
    Append(out, list, listBytes);
    return out;
}

std::vector<uint8_t> Write(uint32_t handle, const uint8_t* data, uint32_t length)
{
    std::vector<uint8_t> out = Words(handle, length);
    Append(out, data, length);
    return out;
}

std::vector<uint8_t> StartEncode(uint32_t handle, int32_t codec, int32_t size, int32_t rate)
{
    return Words(handle, codec, size, rate);
}

std::vector<uint8_t> StartPlay(uint32_t handle, double speed, char protocolLetter)
{
    // Rounding matters because 0.29 * 100.0 falls just below 29 in binary, and truncation would
    // send 28.
    return protocolLetter >= 'C' ? Words(handle, Rounded(speed * 100.0)) : Words(handle);
}

std::vector<uint8_t> GetAudio(uint32_t handle, uint32_t length, uint32_t flag) { return Words(handle, length, flag); }

std::vector<uint8_t> GetEncodedVideo(uint32_t handle, uint32_t length) { return Words(handle, length); }

// The time in whole milliseconds, truncated as servers expect.
std::vector<uint8_t> SeekTo(uint32_t handle, double seconds)
{
    // Zero, negative and NaN times all fail the comparison and are sent as 0, which keeps the
    // conversion to unsigned defined for them. 1.2345 seconds is sent as 1234.
    return Words(handle, static_cast<uint32_t>(seconds > 0.0 ? seconds * 1000.0 : 0.0));
}

std::vector<uint8_t> Handle(uint32_t handle) { return Words(handle); }

}  // namespace NetReqPayload
