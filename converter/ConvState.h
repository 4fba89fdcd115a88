#pragma once
// ZEMConv's run-time state: what the options set for the whole run and the
// converters read. One per process (the program runs one conversion).

#include <cstdint>

namespace zemconv {

struct tagConvState {
    uint8_t verbose = 0;   // -v: the drivers' progress lines
    uint32_t stallMs = 0;  // the stall bound in ms; 0: kConvStallMs (tests shorten it)
};

// The run's state.
tagConvState& ConvState();

}  // namespace zemconv
