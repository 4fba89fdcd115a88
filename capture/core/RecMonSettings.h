#pragma once
// The equalizer settings the sound-input monitor plays by (the
// controller's Equalizer_ values as last published): the writers (the
// monitor dialog, the settings load) publish a copy after each change; the
// monitor's sound path takes it at its start and at the start of each
// block, so a slider moved in the dialog is heard from the next block.

#include <cstdint>

#include "CPublished.h"

namespace screnvo {

struct tagRecMonSettings {
    int32_t sel = 0;      // 0: equalizer off
    int16_t db[11] = {};  // 10 bands and the boost, in 0.1 dB
    int32_t autoVol = 0;  // automatic gain on
    int32_t stereo = 0;   // stereo widening on
};
using RecMonSettingsSource = CPublished<tagRecMonSettings>;

}  // namespace screnvo
