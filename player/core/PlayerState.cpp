#include "PlayerState.h"

namespace zemplayer {

tagPlayerState& PlayerState()
{
    // Never destroyed: the device and connection threads may still reach
    // it while the process ends, after any static order at exit.
    // Value-initialised: the settings records are plain bytes that start
    // as zeros, as the files they are read from do.
    static tagPlayerState* state = new tagPlayerState();
    return *state;
}

}  // namespace zemplayer
