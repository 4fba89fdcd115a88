#pragma once
// CEditWave: the editor's CWave. Every CWave of the editor is one of these,
// so the exports, the audio change tool and the playback share its pitch
// shifter records. The shifting itself is the one of every program
// (CPitchShift): the frequencies times the pitch factor exactly and the
// length kept, so that a speed change by resampling followed by the pitch
// factor 1 / speed keeps the pitch. The editor's records refuse what no
// shifter can run and give exactly the bytes they are given.
//
// Threads: SetPitch, Pitch and DelPitch of one record run on one caller
// thread; records are independent of each other and of the object.

#include <cstdint>

#include "Wave.h"

class CPitchShift;

namespace zemcut {

// The editor's pitch record (SetPitch/Pitch/DelPitch of CEditWave).
struct tagPitchPara {
    int32_t channels;
    int32_t rate;
    int32_t bits;  // 8, 16, 24 or 32
    double pitch;  // 2.0 = one octave up
    CPitchShift* shifter;
};

class CEditWave : public CWave {
public:
    CEditWave() = default;
    ~CEditWave() override = default;

    // Null (no pitch processing) for a pitch or speed that is not finite and
    // above 0, channels other than 1 and 2, a rate not above 0, or bits
    // other than 8, 16, 24 and 32. The speed is checked only: the record
    // is the same for every speed.
    zemcut::tagPitchPara* SetPitch(int32_t channels, int32_t rate, int32_t bits, double pitch, double speed);
    // One block of interleaved PCM; writes exactly `bytes` bytes into out
    // (a partial frame at the end as silence) and returns `bytes` (0 for a
    // null record or buffer). in and out must not overlap.
    int32_t Pitch(zemcut::tagPitchPara* para, void* in, void* out, int32_t bytes);
    void DelPitch(zemcut::tagPitchPara* para);
    // How many frames the record's sound comes out late (its mean delay
    // behind the input); 0 for a null record.
    static int32_t PitchLatencyFrames(const zemcut::tagPitchPara* para);
};

}  // namespace zemcut
