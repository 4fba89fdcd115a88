#include "ConvDrivers.h"

// The conversion drivers are not part of this build yet: every conversion
// says so and fails, so that no caller mistakes it for a written file.
namespace {
int32_t NotBuilt(const char* what)
{
    OutputErrStr("%s is not built yet\n", what);
    return -1;
}
}  // namespace

int32_t Convert(tagConvParam*) { return NotBuilt("Movie conversion"); }
int32_t ZEMCopy(tagConvParam*) { return NotBuilt("ZEM stream copy"); }
int32_t OutputSound(tagConvParam*, int32_t) { return NotBuilt("Sound output"); }
int32_t OutputGif(tagConvParam*) { return NotBuilt("GIF output"); }
int32_t SnapShot(tagConvParam*, int32_t) { return NotBuilt("Image output"); }
