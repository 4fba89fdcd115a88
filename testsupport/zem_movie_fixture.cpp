/*
 * Draws test pictures, turns them into payloads or whole movies, and reads movies back in two
 * forms. Reading opens the file twice: CAviFile supplies the index and the decoded pictures, while
 * a plain FILE fetches the stored chunk bytes at the indexed positions. A payload can also be
 * built straight from a picture's bytes, with no file.
 */
#include "zem_movie_fixture.h"

#include <cstdio>
#include <cstring>

#include "AviFile.h"
#include "Huffman.h"
#include "ZemPayload.h"

namespace zemfixture {

std::vector<uint32_t> Picture(int32_t w, int32_t h, int32_t frame, bool smooth)
{
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            uint32_t r = static_cast<uint32_t>(x * 255 / w), g = static_cast<uint32_t>(y * 255 / h), b = 90;
            // The start wraps but the square is cut at the right edge: at width 64, frame 20 shows
            // only columns 60 to 63 and frame 22 starts at 2.
            if (x >= frame * 3 % w && x < frame * 3 % w + w / 4 && y >= h / 4 && y < h / 2) r = g = b = 230;
            // Only blue varies here: neighbouring pixels differ by 37 in the fine texture but by 1
            // when smooth, modulo 256.
            if (y > 3 * h / 4) b = static_cast<uint32_t>(((smooth ? x + y : x * 37 + y * 11) + frame * 5) & 0xFF);
            px[static_cast<size_t>(y) * w + x] = 0xFF000000u | r << 16 | g << 8 | b;
        }
    }
    return px;
}

Bytes Rgb24(const std::vector<uint32_t>& px)
{
    Bytes rgb(px.size() * 3);
    for (size_t i = 0; i < px.size(); ++i) std::memcpy(&rgb[3 * i], &px[i], 3);
    return rgb;
}

Bytes KeyPayload(const Bytes& content, bool freqTable)
{
    CHuffman huff;
    Bytes payload(zemriff::codec::PayloadCapacity(content.size()));
    // The buffer starts at full capacity because BuildPayload writes into it before its returned
    // size trims it.
    payload.resize(zemriff::codec::BuildPayload(huff, content.data(), static_cast<uint32_t>(content.size()),
                                                zemriff::codec::kKeyBit, freqTable, payload.data()));
    return payload;
}

bool WriteMovie(const std::string& path, const MovieSpec& s)
{
    CAviFile wr;
    if (!wr.WriteOpenZEM(path.c_str(), s.w, s.h, 30.0, s.codec, 80, 0, 0, 0, 0, 0, s.threaded ? 0 : 1)) return false;
    for (int32_t f = 0; f < s.frames; ++f) {
        const std::vector<uint32_t> px = Picture(s.w, s.h, f);
        // Frames count from 0, so the default emptyAt of -1 matches none.
        wr.WriteZEMVideo(f == s.emptyAt ? nullptr : px.data(), f % s.keyEvery == 0);
    }
    return wr.CloseZEM() == 0;
}

// Appends to chunks, which must not be null, and to pictures if given. w and h must be the movie's
// own size, since they alone size the decode buffer. The first failure ends the loop, leaving
// earlier entries in place.
bool ReadMovie(const std::string& path, int32_t w, int32_t h, std::vector<Chunk>* chunks, std::vector<Bytes>* pictures)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    CAviFile r;
    bool ok = r.ReadOpen(path.c_str(), 0, 0, 0) == CAviFile::kOpenOk;
    r.SetOutputMode(3);
    for (int32_t i = 0; ok && i < r.GetIndexNum(0); ++i) {
        int64_t pos = 0;
        uint32_t word = 0;
        Bytes b;
        ok = r.GetDataIndex(0, i, &pos, &word) != 0;
        if (ok) {
            // The low 31 bits are the length and a set top bit marks a non-key chunk: 0x80000010
            // is 16 bytes, not key.
            b.resize(word & 0x7FFFFFFFu);
            ok = fseeko(f, pos, SEEK_SET) == 0 && std::fread(b.data(), 1, b.size(), f) == b.size();
        }
        if (ok) chunks->push_back({std::move(b), !(word & 0x80000000u)});
        if (ok && pictures) {
            Bytes pic(static_cast<size_t>(w) * h * 4);
            r.m_VideoPlayIndexNo = i;
            ok = r.GetVideoFrame32(pic.data()) == 1;
            pictures->push_back(std::move(pic));
        }
    }
    r.Close();
    std::fclose(f);
    return ok;
}

}  // namespace zemfixture
