// Stand-in for the sound-input monitor's sound entry until the monitor
// exists: the blocks are dropped.

#include "RecMon.h"

void RecMon_PutSound(const void*, uint32_t) {}
