#pragma once
// Pictures and codec drivers shared by the DCT codec tests.

#include <cstdint>
#include <memory>
#include <vector>

#include "DctEnc.h"

namespace dcttest {

using Bytes = std::vector<unsigned char>;

// A textured RGB32 picture of w x h moving by (vx, vy) pixels per frame, with
// a bright square crossing it the other way.
std::vector<uint32_t> MovingPicture(int frame, int w, int h, int vx = 2, int vy = 1);
// Random RGB32 noise (a scene cut against anything before it).
std::vector<uint32_t> NoisePicture(uint32_t seed, int w, int h);

// One coded frame.
struct Coded {
    Bytes record;
    bool key;
};

// Encodes like the movie writer's single-threaded way: the first frame and
// every 'keyEvery'-th is a key frame, a refused DCT+ non-key frame is coded
// again as a key frame with m_ForcedKey set. 'planes' (when given) gets the
// encoder's reconstruction (DCT+) or its dequantised-coefficient picture
// (plain DCT) after each frame, three planes of the padded size back to back.
std::vector<Coded> EncodeDirect(int mode, int w, int h, int threads, int quality, int frames, int keyEvery,
                                std::vector<Bytes>* planes = nullptr,
                                std::vector<uint32_t> (*picture)(int, int, int) = nullptr);

// Three planes of the codec's padded size, back to back.
Bytes PlanesOf(const CDctEnc& codec, unsigned char* const* planes);
// The decoder's current planes, back to back.
Bytes DecodedPlanes(const CDctEnc& dec);

std::unique_ptr<CDctEnc> MakeDecoder(int w, int h, int threads);

}  // namespace dcttest
