#pragma once
// Movies of a moving test picture written through WriteOpenZEM, and the
// pictures a decoder must give back for them.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace codectest {

// RGB32 frame i of a w x h picture: ramps, a moving block, a noisy band
// that changes every frame, and runs of frames that do not change.
std::vector<uint32_t> MovingFrame(int32_t w, int32_t h, int32_t i);

// How WriteMovie makes a movie: codec number, picture size, length, the
// spacing of key frames and empty chunks, the writer's mode and the sound.
struct MovieOptions {
    int32_t codec = 0;
    int32_t w = 160;
    int32_t h = 120;
    int32_t frames = 300;
    int32_t keyEvery = 30;
    int32_t emptyEvery = 47;  // frame i with i % emptyEvery == emptyEvery - 1 is NULL; 0 = none
    int32_t singleThreaded = 0;
    int32_t adpcm = 0;
    int32_t sound = 1;
    int32_t transformStage = 0;  // the transform (DCT) or the conversion on its own stage thread
    int32_t inputMode = 0;       // the layout WriteOpenZEM reads the frames in (0: RGB32)
};

// Writes the movie; the returned vector holds, for each frame, the index of
// the picture it shows (its own, or the last one before an empty chunk).
// Sound: one chunk of 16-bit stereo PCM per frame (ADPCM: one block).
bool WriteMovie(const std::string& path, const MovieOptions& options, std::vector<int32_t>* shows,
                std::vector<std::vector<uint8_t>>* pcm);

// The output-mode-0 picture a lossless codec gives back for frame i.
std::vector<uint32_t> Expected(int32_t codec, int32_t w, int32_t h, int32_t i);
// Whether two mode-0 frames are equal for the codec (the fourth byte of an
// RGB24 picture carries no meaning).
bool SamePicture(int32_t codec, const uint32_t* a, const uint32_t* b, size_t pixels);

}  // namespace codectest

namespace codectest {
// The output-mode-0 picture a lossless codec gives back for an RGB32 frame.
std::vector<uint32_t> ExpectedOf(int32_t codec, int32_t w, int32_t h, std::vector<uint32_t> frame);
}  // namespace codectest

namespace codectest {

struct Movie {
    MovieOptions options;
    std::vector<int32_t> shows;
    std::vector<std::vector<uint8_t>> pcm;
};

// Expected pictures by frame index, made once each.
class Expect {
public:
    Expect(int32_t codec, int32_t w, int32_t h) : m_Codec(codec), m_W(w), m_H(h) {}
    const std::vector<uint32_t>& Of(int32_t i)
    {
        auto it = m_Cache.find(i);
        if (it == m_Cache.end()) it = m_Cache.emplace(i, Expected(m_Codec, m_W, m_H, i)).first;
        return it->second;
    }

private:
    int32_t m_Codec, m_W, m_H;
    std::map<int32_t, std::vector<uint32_t>> m_Cache;
};

struct Variant {
    int32_t codec;
    int32_t single;  // writer mode
    int32_t adpcm;   // sound format
    int32_t w, h, frames;
    int32_t threads;  // decode threads
};

// Writes the variant's movie and checks every frame forward, backward and
// in random order against the pictures written, and every sound chunk.
void RoundTrip(const Variant& v);
std::string VariantName(const ::testing::TestParamInfo<Variant>& info);

struct DctCase {
    int32_t codec;
    int32_t single;
    int32_t adpcm;
    int32_t frames;
    int32_t w, h;
};
// DCT codecs: every frame within 25 dB PSNR of the source at quality 80;
// backward steps, random access and 4 decode threads give the pictures of
// sequential decoding.
void RoundTripDct(const DctCase& c);
std::string DctCaseName(const ::testing::TestParamInfo<DctCase>& info);

}  // namespace codectest
