#pragma once
// The converter's drivers, chosen by the output file's extension. Each
// returns 0, or -1 after printing a message.
#include "ConvParam.h"

namespace zemconv {

int32_t Convert(tagConvParam* param);
int32_t ZEMCopy(tagConvParam* param);
int32_t OutputSound(tagConvParam* param, int32_t isM4A);
int32_t OutputGif(tagConvParam* param);
int32_t SnapShot(tagConvParam* param, int32_t isJPEG);

}  // namespace zemconv
