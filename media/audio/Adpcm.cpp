/*
 * Turns pairs of 16-bit samples into bytes of two 4-bit codes and back. Encoder and decoder both
 * advance the per-channel value and step through GetPCMVal, so they stay in lockstep as long as
 * codes are applied in the same order. Encode writes the current state as the header and carries
 * it on into the next block, whereas Decode replaces the state from each header it reads.
 */
#include "Adpcm.h"

namespace {

int16_t LoadI16(const uint8_t* p) { return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8))); }

void StoreI16(uint8_t* p, int v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Step multipliers in 1/64 by code magnitude.
constexpr int kStepFactor[8] = {57, 57, 57, 57, 77, 102, 128, 153};

}  // namespace

int CAdpcm::InitAdpcm()
{
    m_LastVal[0] = m_LastVal[1] = 0;
    m_Predict[0] = m_Predict[1] = 127;
    return 0;
}

int CAdpcm::GetPCMVal(int channel, int code)
{
    const int m = code & 7;
    const int s = m_Predict[channel];
    // Levels lie at odd eighths of the step: with step 127, magnitude 3 moves the value by 7 * 127
    // / 8 = 111.
    const int d = ((2 * m + 1) * s) / 8;
    int v = (code & 8) ? m_LastVal[channel] - d : m_LastVal[channel] + d;
    if (v < -32766) v = -32767;
    if (v > 32767) v = 32767;
    m_LastVal[channel] = static_cast<int16_t>(v);

    // The new step is read back as a signed 16-bit number: a large step that
    // grows past 32767 wraps negative and falls back to the floor. Decoders
    // of stored files rely on exactly this.
    int step = static_cast<int16_t>(static_cast<uint16_t>(s * kStepFactor[m] / 64));
    if (step < 127) step = 127;
    if (step > 24576) step = 24576;
    m_Predict[channel] = static_cast<int16_t>(step);
    return v;
}

int CAdpcm::GetADPCMVal(int channel, int sample) const
{
    const int v = m_LastVal[channel];
    const int s = m_Predict[channel];
    if (sample >= v) {
        // The limits are even eighths of the step, midway between levels. From value 0 and step
        // 127, sample 100 passes 31, 63 and 95 and stops at 127, giving code 3. Anything beyond
        // the last limit takes magnitude 7.
        for (int m = 0; m < 8; ++m)
            if (v + (2 * (m + 1) * s) / 8 >= sample) return m;
        return 7;
    }
    for (int k = 0; k < 8; ++k)
        if (v - (2 * (k + 1) * s) / 8 <= sample) return 8 + k;
    return 15;
}

int CAdpcm::Encode(const void* pcmIn, int bytes, int channels, void* blockOut)
{
    const uint8_t* pcm = static_cast<const uint8_t*>(pcmIn);
    uint8_t* block = static_cast<uint8_t*>(blockOut);
    const int ch = channels == 2 ? 2 : 1;
    for (int c = 0; c < ch; ++c) {
        StoreI16(block + 4 * c, m_Predict[c]);
        StoreI16(block + 4 * c + 2, m_LastVal[c]);
    }
    const int codeBytes = bytes > 0 ? bytes / 4 : 0;
    uint8_t* codes = block + 4 * ch;
    for (int i = 0; i < codeBytes; ++i) {
        const int a = LoadI16(pcm + 4 * i);
        const int b = LoadI16(pcm + 4 * i + 2);
        const int chB = ch - 1;  // mono: both samples on channel 0
        const int lo = GetADPCMVal(0, a);
        // Called for its effect on the state: in mono the second sample must be coded from the
        // value and step the first one leaves behind.
        GetPCMVal(0, lo);
        const int hi = GetADPCMVal(chB, b);
        GetPCMVal(chB, hi);
        codes[i] = static_cast<uint8_t>(lo | (hi << 4));
    }
    return codeBytes + 4 * ch;
}

int CAdpcm::Decode(const void* blockIn, int blockBytes, int channels, void* pcmOut)
{
    const uint8_t* block = static_cast<const uint8_t*>(blockIn);
    uint8_t* pcm = static_cast<uint8_t*>(pcmOut);
    const int ch = channels == 2 ? 2 : 1;
    const int codeBytes = blockBytes - 4 * ch;
    if (codeBytes < 0) return codeBytes * 4;  // not even a whole header: read nothing
    for (int c = 0; c < ch; ++c) {
        m_Predict[c] = LoadI16(block + 4 * c);
        m_LastVal[c] = LoadI16(block + 4 * c + 2);
    }
    const uint8_t* codes = block + 4 * ch;
    const int chB = ch - 1;
    for (int i = 0; i < codeBytes; ++i) {
        // The low nibble has to be decoded first, as in mono both nibbles advance the same
        // channel.
        StoreI16(pcm + 4 * i, GetPCMVal(0, codes[i] & 15));
        StoreI16(pcm + 4 * i + 2, GetPCMVal(chB, codes[i] >> 4));
    }
    return codeBytes * 4;
}
