#pragma once
// The item record of an 8 x 8 ZEM clip of `seconds` at 25 frames/s, as the
// edit list's tests add it without opening a file.

#include "EditList.h"

using namespace zemcut;

inline tagaddPlayListParam ZemClipParam(double seconds, const char* path = "clip.zem")
{
    tagaddPlayListParam p{};
    p.path = path;
    p.clipEnd = p.fileSec = seconds;
    p.kind = kItemZEM;
    p.flags = 1;
    p.framePeriod = 0.04;
    p.width = 8;
    p.height = 8;
    return p;
}
