#include "PlayerState.h"

namespace zemplayer {

tagPlayerState& PlayerState()
{
    // Never destroyed: the device and connection threads may still reach
    // it while the process ends, after any static order at exit.
    static tagPlayerState* state = new tagPlayerState;
    return *state;
}

}  // namespace zemplayer
