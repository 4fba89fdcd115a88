#pragma once
// Pictures of the delivery pages in memory, without Qt: JPEG through
// libjpeg-turbo and PNG through libpng. Pixels are 32-bit words 0xAARRGGBB
// (bytes B, G, R, A in memory), width x height, rows top first and
// width x 4 bytes apart.

#include <cstdint>
#include <string>
#include <vector>

namespace screnvo {

// Quality 0.0 to 1.0 (as round(q x 100), kept within 1..100); a negative
// quality takes the library's default (75). On success *jpeg receives a
// new[] buffer of exactly *length bytes and 1 is returned; on failure 0,
// and both are left untouched. The fourth byte is ignored.
int EncodeJpegToMemory(const uint32_t* pixels, int width, int height, uint8_t** jpeg, uint32_t* length, double quality);
// The same as an opaque 8-bit RGBA PNG (alpha 255).
int EncodePngToMemory(const uint32_t* pixels, int width, int height, uint8_t** png, uint32_t* length);
// A PNG file as such pixels; false (and nothing changed) when it cannot be
// read.
bool DecodePngFile(const std::string& path, std::vector<uint32_t>* pixels, int* width, int* height);

}  // namespace screnvo
