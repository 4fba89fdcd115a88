#include "CaptureState.h"

namespace screnvo {

tagCaptureState& CaptureState()
{
    // Made at its first use and destroyed at exit, as the recorder's
    // objects always were (the monitor's output and input stop there).
    // Static storage starts as zeros, the recorder's state record included.
    static tagCaptureState state;
    return state;
}

}  // namespace screnvo
