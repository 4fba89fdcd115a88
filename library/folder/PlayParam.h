#pragma once
// The play settings a folder entry keeps for its file: the picture
// adjustments and the sound run, laid out as the program's settings block
// holds them (packed to 4 bytes), so a program copies them in one piece.

#include <cstddef>
#include <cstdint>

#include "SoundSettings.h"

#pragma pack(push, 4)
struct tagPlayParam {
    uint32_t m_ReservedCC0;
    int32_t m_VideoRatio;   // 0..3; 3 = one pixel per pixel
    int32_t m_VideoAspect;  // 0..2; 0 = as the frame is
    uint32_t m_BrightOn;
    int32_t m_Bright;  // -100 .. 100
    uint32_t m_ContrastOn;
    int32_t m_Contrast;
    uint32_t m_SaturationOn;
    int32_t m_Saturation;
    uint32_t m_TempOn;
    int32_t m_Temp;
    tagSoundSettings m_Sound;
};
#pragma pack(pop)

static_assert(offsetof(tagPlayParam, m_Sound) == 44, "eleven picture words before the sound run");
static_assert(sizeof(tagPlayParam) == 44 + sizeof(tagSoundSettings));
