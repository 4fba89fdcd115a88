#include "MixAudioApi.h"

IMixAudio* NoMixAudio()
{
    static CNoMixAudio none;
    return &none;
}
