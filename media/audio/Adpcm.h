#pragma once
// CAdpcm: ZE-ADPCM, the suite's 4-bit adaptive differential coding of 16-bit
// PCM, mono or stereo. One block per sound chunk of a ZEM movie.
//
// Block layout (all little-endian):
//   mono:   i16 step, i16 value, codes (two samples per byte, earlier one in
//           the low nibble)
//   stereo: i16 step L, i16 value L, i16 step R, i16 value R, codes (one pair
//           per byte, left in the low nibble, right in the high nibble)
// The header holds each channel's state before the block's first sample, so a
// block decodes on its own. A block of n frames is n * channels / 2 +
// 4 * channels bytes. Stored files depend on this codec being bit-exact,
// including the signed 16-bit wrap of the step size: do not "tidy" it.
//
// Not locked: one thread at a time per object.

#include <cstdint>

// The sub-format GUID {6A1FEC82-DBCA-4519-BDE7-56D3B3EF981D} of the
// WAVE_FORMAT_EXTENSIBLE "strf" that announces ZE-ADPCM sound, as stored.
inline constexpr uint8_t kZemAdpcmGuid[16] = {0x82, 0xEC, 0x1F, 0x6A, 0xCA, 0xDB, 0x19, 0x45,
                                              0xBD, 0xE7, 0x56, 0xD3, 0xB3, 0xEF, 0x98, 0x1D};
inline constexpr const char* kZemAdpcmName = "ZE-ADPCM";

class CAdpcm {
public:
    // Coder state per channel (0 = left or mono, 1 = right).
    // A new coder starts in the InitAdpcm state, so no path reads garbage.
    int16_t m_LastVal[2] = {0, 0};      // reconstructed value of the last sample
    int16_t m_Predict[2] = {127, 127};  // step size, 127 to 24576

    // Both values 0, both steps 127. Returns 0.
    int InitAdpcm();

    // Codes `bytes` bytes of 16-bit PCM (interleaved when channels is 2) into
    // one block and returns the block size, bytes / 4 + 4 * channels. Any
    // channel count other than 2 is coded as mono (and sized as mono). Only
    // whole sample pairs (4 bytes) are coded; a tail of 1 to 3 bytes is
    // ignored. `block` must hold the returned size.
    int Encode(const void* pcm, int bytes, int channels, void* block);

    // Restores the state from the block header and decodes every code into
    // `pcm`, which must hold (blockBytes - 4 * channels) * 4 bytes. Returns
    // that count; it is 0 or less for a block with nothing after its header,
    // and then nothing is written (a block shorter than its header is not
    // read at all).
    int Decode(const void* block, int blockBytes, int channels, void* pcm);

    // Encoder step: the code (sign bit 8, magnitude 0-7) whose reconstruction
    // level is nearest to `sample` from the channel's state. State unchanged.
    int GetADPCMVal(int channel, int sample) const;

    // Shared step: applies one code to the channel's state and returns the
    // new value (-32767..32767).
    int GetPCMVal(int channel, int code);

    // Block size for `frames` frames per channel.
    static int BlockBytes(int frames, int channels) { return frames * channels / 2 + 4 * channels; }
};
