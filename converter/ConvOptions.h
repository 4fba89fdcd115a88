#pragma once
// ZEMConv's command line: `ZEMConv OPTIONS [OutputFile]`.
#include "ConvParam.h"

namespace zemconv {

// Value parsers. Numbers are read as the "%d" / "%lf" conversions read them:
// leading blanks skipped, characters after the number ignored. Each returns
// true when every part converted (no range check unless stated).
bool ScanInt(const char* text, int32_t* value);    // false also outside 32 bits
bool ScanDouble(const char* text, double* value);  // false also for inf / nan
// "WxH", split at the first 'x' or 'X'.
bool GetVideoSize(const char* text, int32_t* width, int32_t* height);
// "W:H", aspect = W / H; false also for a height of 0.
bool GetAspectRatio(const char* text, double* aspect);
// "file:stream".
bool GetMapValue(const char* text, int32_t* file, int32_t* stream);
// A number with an optional last 'k'/'K' (x 1000) or 'm'/'M' (x 1,000,000);
// false unless the product is above 0 and fits 32 bits.
bool GetBitRate(const char* text, int32_t* rate);

// Reads the options into param, printing what they ask for (help, version,
// format list) and every error. Returns 1 when the work goes on, else 0
// with the exit status in *status (0 or 255). Nothing is written to disk.
int32_t ReadConvOptions(int argc, const char* const* argv, tagConvParam* param, int32_t* status);

// The whole program: options, then the information listing or
// the driver of the output type. Returns the exit status (0 or 255).
int32_t RunZemConv(int argc, const char* const* argv, tagConvParam* param);

}  // namespace zemconv
