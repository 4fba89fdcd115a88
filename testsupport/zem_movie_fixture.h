#pragma once
// ZEM movies made by the media library for the engine's decoder tests and
// benchmark: a moving test picture, the writer, and the chunks and
// pictures as the library's reader gives them.

#include <cstdint>
#include <string>
#include <vector>

namespace zemfixture {

using Bytes = std::vector<uint8_t>;

// A moving picture that codes well but changes every frame: a gradient, a
// square that travels and a band of fine texture (smooth: a band of a
// moving ramp, which lossy coding keeps well). Top-down RGB32.
std::vector<uint32_t> Picture(int32_t w, int32_t h, int32_t frame, bool smooth = false);

// RGB24 content (the first three bytes of each pixel) of a picture.
Bytes Rgb24(const std::vector<uint32_t>& px);
// A key-frame payload of content as the writer makes it: eight Huffman
// parts (frequency or bit-length table) when that is smaller, else stored.
Bytes KeyPayload(const Bytes& content, bool freqTable);

struct MovieSpec {
    int32_t codec = 1;
    int32_t w = 64;
    int32_t h = 48;
    int32_t frames = 10;
    int32_t keyEvery = 6;   // key frames at 0, keyEvery, 2 keyEvery, ...
    int32_t emptyAt = -1;   // frame written as an empty chunk, -1 none
    bool threaded = false;  // the writer's Huffman threads
};
bool WriteMovie(const std::string& path, const MovieSpec& spec);

struct Chunk {
    Bytes payload;
    bool key;
};
// The video chunks as stored and, when pictures is given, each frame's
// picture from CAviFile::GetVideoFrame32 (32-bit, bottom-up). False when
// the file does not read.
bool ReadMovie(const std::string& path, int32_t w, int32_t h, std::vector<Chunk>* chunks, std::vector<Bytes>* pictures);

}  // namespace zemfixture
