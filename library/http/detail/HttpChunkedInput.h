#pragma once
// The input of the request fuzz targets: the bytes after byte 0 handed out
// in chunks of the size byte 0 picks (1 to 64, or 4096 from 192 up), as a
// socket hands them out.

#include "HttpRequestReader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

// `data` must outlive the reader; size at least 1.
inline CHttpRequestReader::Fill MakeHttpChunkedFill(const uint8_t* data, size_t size)
{
    size_t chunk = data[0] >= 192 ? 4096 : static_cast<size_t>(data[0] % 64) + 1;
    const uint8_t* input = data + 1;
    size_t left = size - 1;
    return [=](uint8_t* buffer, int room) mutable -> long {
        size_t n = std::min({left, chunk, static_cast<size_t>(room)});
        std::memcpy(buffer, input, n);
        input += n;
        left -= n;
        return static_cast<long>(n);
    };
}
