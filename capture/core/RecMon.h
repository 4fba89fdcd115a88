#pragma once
// The sound-input monitor's sound entry (the monitor plays what a sound
// input records). The monitor itself is not built yet: until it is, every
// block handed in is dropped.

#include <cstdint>

// Interleaved 16-bit stereo PCM at 44100 Hz; any thread.
void RecMon_PutSound(const void* pcm, uint32_t bytes);
