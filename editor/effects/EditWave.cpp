// The editor's pitch records over the shared pitch shifter.

#include "EditWave.h"

#include <cmath>
#include <cstring>

#include "PitchShift.h"

namespace zemcut {

// The returned record owns its shifter, and DelPitch frees both.
zemcut::tagPitchPara* CEditWave::SetPitch(int32_t channels, int32_t rate, int32_t bits, double pitch, double speed)
{
    // Infinity would pass the comparison with 0, so finiteness is tested separately.
    if (!std::isfinite(pitch) || !(pitch > 0) || !std::isfinite(speed) || !(speed > 0)) return nullptr;
    if ((channels != 1 && channels != 2) || rate <= 0) return nullptr;
    if (!CPitchShift::PcmBitsSupported(bits)) return nullptr;
    auto* shifter = new CPitchShift(channels, rate, pitch);
    // Pitch and PitchLatencyFrames use the shifter unchecked, so no record is made around an
    // invalid one.
    if (!shifter->Valid()) {
        delete shifter;
        return nullptr;
    }
    return new zemcut::tagPitchPara{channels, rate, bits, pitch, shifter};
}

int32_t CEditWave::Pitch(zemcut::tagPitchPara* p, void* inV, void* outV, int32_t bytes)
{
    if (!p || !inV || !outV || bytes <= 0) return 0;
    // Not zero, as SetPitch admits only 1 or 2 channels and 8 to 32 bits.
    const int32_t frameBytes = p->channels * (p->bits / 8);
    const int32_t frames = bytes / frameBytes;
    auto* out = static_cast<uint8_t*>(outV);
    p->shifter->ProcessPcm(static_cast<const uint8_t*>(inV), out, frames, p->bits);
    const int32_t done = frames * frameBytes;
    // For 1026 bytes of 16-bit stereo, 256 frames fill 1024 and the last 2 become zero; unsigned
    // 8-bit sound is centred on 128.
    std::memset(out + done, p->bits == 8 ? 128 : 0, static_cast<size_t>(bytes - done));
    return bytes;
}

void CEditWave::DelPitch(zemcut::tagPitchPara* p)
{
    if (!p) return;
    // Must precede freeing the record, which holds the pointer.
    delete p->shifter;
    delete p;
}

int32_t CEditWave::PitchLatencyFrames(const zemcut::tagPitchPara* p) { return p ? p->shifter->LatencyFrames() : 0; }

}  // namespace zemcut
