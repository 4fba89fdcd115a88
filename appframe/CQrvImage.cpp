#include "CQrvImage.h"

#include <algorithm>

namespace {
int NonNegative(int v) { return v < 0 ? 0 : v; }
}  // namespace

CQrvImage::CQrvImage(int width, int height, const unsigned int* pixels)
    : m_Width(NonNegative(width)), m_Height(NonNegative(height)),
      m_Pixels(static_cast<size_t>(m_Width) * static_cast<size_t>(m_Height))
{
    if (pixels != nullptr) std::copy(pixels, pixels + m_Pixels.size(), m_Pixels.begin());
}

CQrvImage::CQrvImage(int width, int height, unsigned int colour)
    : m_Width(NonNegative(width)), m_Height(NonNegative(height)),
      m_Pixels(static_cast<size_t>(m_Width) * static_cast<size_t>(m_Height), colour)
{
}
