#pragma once
// CQrvImage: a thumbnail picture of 32-bit pixels (B, G, R, A in memory).
// This is the least the file layer needs (made from pixels or one colour,
// copied, read); the library grows it with its drawing.

#include <cstdint>
#include <vector>

class CQrvImage {
public:
    // An image over a copy of width x height pixels (negative sizes count as 0).
    CQrvImage(int width, int height, const unsigned int* pixels);
    // An image of one colour.
    CQrvImage(int width, int height, unsigned int colour);
    CQrvImage(const CQrvImage&) = default;
    CQrvImage& operator=(const CQrvImage&) = default;

    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    const uint32_t* GetPixels() const { return m_Pixels.data(); }

private:
    int m_Width;
    int m_Height;
    std::vector<uint32_t> m_Pixels;
};
