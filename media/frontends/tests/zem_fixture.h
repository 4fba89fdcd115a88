#pragma once
// Small ZEM and AVI files made through the container alone: the headers of
// a real file with stand-in chunk payloads, enough for everything that
// reads headers and indexes.
#include <cstdint>
#include <string>
#include <vector>

#include "AviFile.h"

namespace fronttest {

// frames video chunks of 16 bytes (every 4th a key frame) and, with a rate,
// one sound chunk of `soundBytes` per frame. codec 0..8; bits 4 = ZE-ADPCM.
inline bool WriteZemFixture(const std::string& path, int32_t codec, int32_t width, int32_t height, double fps,
                            int32_t frames, int32_t rate, int32_t channels, int32_t bits, uint32_t soundBytes = 64)
{
    CAviFile w;
    const int32_t adpcm = bits == 4 ? 1 : 0;
    if (w.WriteOpenZEMContainer(path.c_str(), width, height, fps, codec, rate, channels, adpcm ? 16 : bits, adpcm) != 1)
        return false;
    std::vector<uint8_t> video(16), sound(soundBytes);
    bool ok = true;
    for (int32_t i = 0; i < frames && ok; ++i) {
        for (size_t k = 0; k < video.size(); ++k) video[k] = static_cast<uint8_t>(i * 16 + k);
        ok = w.WriteStream(0, i % 4 == 0, static_cast<uint32_t>(video.size()), video.data()) == 1;
        if (rate > 0 && ok) ok = w.WriteStream(1, 1, soundBytes, sound.data()) == 1;
    }
    return w.Close() == 0 && ok;
}

}  // namespace fronttest
