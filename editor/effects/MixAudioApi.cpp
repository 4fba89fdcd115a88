/*
 * Hands out one shared mixer that holds nothing, built on first use.
 */
#include "MixAudioApi.h"

namespace zemcut {

IMixAudio* NoMixAudio()
{
    static CNoMixAudio none;
    return &none;
}

}  // namespace zemcut
