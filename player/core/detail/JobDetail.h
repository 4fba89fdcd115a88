#pragma once
// Helpers the job sources share (ZEMEncode.cpp, ZEMEncodeRange.cpp).

#include <cstdlib>
#include <cstring>

#include "AviFile.h"

namespace zemplayer {

namespace zemjob {

// The sound format of an open reader into *wf; false without sound.
// CAviFile::GetAudioFormat's copy comes from calloc.
inline bool ReadAudioFormat(CAviFile& avi, WAVEFORMATEX* wf)
{
    uint8_t* fmt = avi.GetAudioFormat();
    if (!fmt) return false;
    std::memcpy(wf, fmt, sizeof *wf);
    std::free(fmt);
    return true;
}

}  // namespace zemjob

}  // namespace zemplayer
