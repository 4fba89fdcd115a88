#include "PlayerState.h"

namespace zemplayer {

tagPlayerState& PlayerState()
{
    static tagPlayerState state;
    return state;
}

}  // namespace zemplayer
