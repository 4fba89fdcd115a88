/*
 * Writes synthetic movies through CAviFile, reads their frames back, and edits files as raw bytes.
 * A damaged copy is made by loading the file, locating a tag, overwriting a 32-bit field near it
 * and writing the bytes out again. Decoded and generated pictures are both brought to one layout
 * of three bytes a pixel, top row first, so that they compare directly.
 */
#include "avifilejava_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "AviFile.h"

namespace readertest {

// The picture depends on the arguments alone, so a test can rebuild any frame. The 8 x 8 block
// wraps around: at 64 x 48, frame 20 has it at x = 60 % 56 = 4, y = 40 % 40 = 0. The max calls
// keep the divisors above zero for tiny pictures.
std::vector<uint32_t> MovingFrame(int32_t w, int32_t h, int32_t i)
{
    std::vector<uint32_t> f(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            uint32_t r = static_cast<uint32_t>(x * 255 / std::max(w - 1, 1));
            uint32_t g = static_cast<uint32_t>(y * 255 / std::max(h - 1, 1));
            uint32_t b = static_cast<uint32_t>((x + y + 3 * i) & 0xFF);
            const int32_t bx = (i * 3) % std::max(w - 8, 1);
            const int32_t by = (i * 2) % std::max(h - 8, 1);
            if (x >= bx && x < bx + 8 && y >= by && y < by + 8) r = g = b = 250;
            f[static_cast<size_t>(y) * w + x] = 0xFF000000u | (r << 16) | (g << 8) | b;
        }
    }
    return f;
}

bool WriteMovie(const std::string& path, const MovieOptions& s)
{
    CAviFile avi;
    if (!avi.WriteOpenZEM(path.c_str(), s.w, s.h, s.fps, s.codec, 80, s.sampleRate, 2, 16, s.adpcm, 0, 1)) return false;
    // Sound per video frame, rounded down: 8000 / 30 gives 266 samples. ADPCM takes its block size
    // instead.
    const int32_t samples = s.adpcm ? zemriff::AdpcmBlockSamples(s.sampleRate)
                                    : static_cast<int32_t>(s.sampleRate / s.fps);
    for (int32_t i = 0; i < s.frames; ++i) {
        // With the default 7, frames 6, 13, 20 and so on are empty. Frame 20 is also a multiple of
        // keyEvery 10, but the empty branch wins, so no key picture is written there.
        if (s.emptyEvery && i % s.emptyEvery == s.emptyEvery - 1) {
            avi.WriteZEMVideo(nullptr, 0);
        } else {
            auto f = MovingFrame(s.w, s.h, i);
            avi.WriteZEMVideo(f.data(), i % s.keyEvery == 0 ? 1 : 0);
        }
        if (s.sampleRate) {
            std::vector<uint8_t> p(static_cast<size_t>(samples) * 4);
            for (size_t k = 0; k < p.size() / 2; ++k) {
                const int32_t amp = 1000 + 300 * (i % 50);
                // The saw runs from -amp/2 to amp/2: for amp 1000, k = 0 gives -500 and k = 1
                // gives 70 - 500 = -430. The amplitude peaks at 15700, so the values fit 16 bits.
                const int16_t v = static_cast<int16_t>(amp * static_cast<int32_t>((k * 7) % 101) / 100 - amp / 2);
                std::memcpy(p.data() + 2 * k, &v, 2);
            }
            if (!avi.WriteZEMAudio(p.data(), static_cast<int32_t>(p.size()))) return false;
        }
    }
    return avi.CloseZEM() == 0;
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

int64_t FindTag(const std::vector<uint8_t>& bytes, const char* tag, int32_t n)
{
    for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
        // Every byte offset is tried, so a match inside chunk data counts too. n drops only on a
        // match, because the comparison comes first.
        if (std::memcmp(bytes.data() + i, tag, 4) == 0 && n-- == 0) return static_cast<int64_t>(i);
    }
    return -1;
}

// Stores the low byte first. There is no range check: at + 4 must lie within bytes, so rule out a
// -1 from FindTag first.
void Put32At(std::vector<uint8_t>& bytes, int64_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(at) + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Get32At(const std::vector<uint8_t>& bytes, int64_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes[static_cast<size_t>(at) + i]) << (8 * i);
    return v;
}

TempDir::TempDir()
{
    char tmpl[] = "/tmp/zem_reader_XXXXXX";
    const char* d = mkdtemp(tmpl);
    m_Dir = d ? d : "/tmp";
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The constructor falls back to the shared /tmp when mkdtemp fails, and that must not be
    // deleted.
    if (m_Dir != "/tmp") std::filesystem::remove_all(m_Dir, ec);
}

std::vector<Picture> MediaPictures(const std::string& path)
{
    std::vector<Picture> out;
    CAviFile avi;
    if (avi.ReadOpen(path.c_str(), 0, 0, 0) != 0) return out;
    const int32_t w = avi.m_FrameWidth;
    const int32_t h = avi.m_FrameHeight;
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    const int32_t n = avi.GetIndexNum(avi.GetVideoStreamNo());
    for (int32_t i = 0; i < n; ++i) {
        // The reader takes the frame number from this member, so it has to be set before each
        // decode.
        avi.m_VideoPlayIndexNo = i;
        avi.GetVideoFrame32(reinterpret_cast<uint8_t*>(px.data()));
        out.push_back(ColourBytes(px.data(), w, h, true));
    }
    return out;
}

Picture ColourBytes(const uint32_t* px, int32_t w, int32_t h, bool bottomUp)
{
    Picture p(static_cast<size_t>(w) * h * 3);
    for (int32_t y = 0; y < h; ++y) {
        // For a bottom-up source of 48 rows, output row 0 comes from stored row 47. Each pixel
        // then gives its low three bytes, blue first, and the top byte is dropped.
        const uint32_t* row = px + static_cast<size_t>(bottomUp ? h - 1 - y : y) * w;
        for (int32_t x = 0; x < w; ++x)
            for (int b = 0; b < 3; ++b)
                p[3 * (static_cast<size_t>(y) * w + x) + b] = static_cast<uint8_t>(row[x] >> (8 * b));
    }
    return p;
}

}  // namespace readertest
