#pragma once
// ZEM movies for the reader's tests, written by the media library's writer,
// and small helpers to damage them.

#include <cstdint>
#include <string>
#include <vector>

namespace readertest {

struct MovieOptions {
    int32_t codec = 1;
    int32_t w = 64;
    int32_t h = 48;
    double fps = 30.0;
    int32_t frames = 40;
    int32_t keyEvery = 10;
    int32_t emptyEvery = 7;     // frame i with i % emptyEvery == emptyEvery - 1 is empty; 0 none
    int32_t sampleRate = 8000;  // 0 = no sound
    int32_t adpcm = 0;
};

// RGB32 frame i: ramps and a block that moves every frame.
std::vector<uint32_t> MovingFrame(int32_t w, int32_t h, int32_t i);
// Writes the movie; false when the writer refused. Sound: one chunk of
// 16-bit stereo per frame, a saw of rising amplitude.
bool WriteMovie(const std::string& path, const MovieOptions& opts);

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Offset of the n-th (from 0) occurrence of a four-byte tag; -1 none.
int64_t FindTag(const std::vector<uint8_t>& bytes, const char* tag, int32_t n = 0);
void Put32At(std::vector<uint8_t>& bytes, int64_t at, uint32_t v);
uint32_t Get32At(const std::vector<uint8_t>& bytes, int64_t at);

// A folder of its own per test, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::string Path(const char* name) const { return m_Dir + "/" + name; }

private:
    std::string m_Dir;
};

}  // namespace readertest

namespace readertest {

// Colour bytes (three a pixel) of every frame's picture, rows top-down.
using Picture = std::vector<uint8_t>;
// Colour bytes of a w x h picture stored bottom-up or top-down.
Picture ColourBytes(const uint32_t* px, int32_t w, int32_t h, bool bottomUp);
// Every frame's picture as the media library's reader decodes them in
// order (output mode 0 keeps the file's bottom-up rows).
std::vector<Picture> MediaPictures(const std::string& path);
// The player's reader writes its pictures top row first.
inline Picture FromReader(const uint32_t* px, int32_t w, int32_t h) { return ColourBytes(px, w, h, false); }

}  // namespace readertest
