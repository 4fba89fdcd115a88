#pragma once
// What the editor's core asks of the audio mixer of the edit list's
// replacement sound. the state's m_MixAudio points at one; until a real mixer is set
// it is the "no mixer" object below: no files, an end of 0, AddFile fails.
//
// A running mix is moved only by StopMix, Seek and StartMix in that order.

#include <cstdint>

class CRingBuf;

namespace zemcut {

class IMixAudio {
public:
    virtual ~IMixAudio() = default;
    // Sets the output ring; the output format becomes 2 channels, 44,100 Hz,
    // 16 bits. 1.
    virtual int32_t SetOutput(CRingBuf* ring) = 0;
    // Negative rate: keep the output format. Nothing while mixing.
    virtual void StartMix(int32_t rate, int32_t channels, int32_t bits) = 0;
    virtual void Seek(double seconds) = 0;
    virtual void StopMix() = 0;
    virtual int32_t GetFreq() = 0;
    virtual int32_t GetCh() = 0;
    virtual int32_t GetBits() = 0;
    virtual double GetEndSec() = 0;
    virtual double GetCurSec() = 0;
    virtual int32_t GetFileNum() = 0;
    // false when the file cannot be read.
    virtual bool AddFile(const char* path, double lengthSec) = 0;
    virtual void DelAllFiles() = 0;
    virtual void Clear() = 0;
    // An export's mix waits for slow readers instead of keeping time (set
    // while idle); mixers without readers ignore it.
    virtual void SetWaitForReaders(bool /*wait*/) {}
    // Entry n's placement and file; an index outside the list changes
    // nothing and reads NULL or 0 (a mixer without entries has none).
    virtual void SetStartSec(int32_t /*n*/, double /*sec*/) {}
    virtual void SetVolume(int32_t /*n*/, int32_t /*percent*/) {}
    virtual const char* GetPath(int32_t /*n*/) const { return nullptr; }
    virtual double GetStartSec(int32_t /*n*/) const { return 0.0; }
    virtual int32_t GetVolume(int32_t /*n*/) const { return 0; }
};

// No files, an end of 0, AddFile fails; a base for mixers that stand in
// for the real one.
class CNoMixAudio : public IMixAudio {
public:
    int32_t SetOutput(CRingBuf*) override { return 1; }
    void StartMix(int32_t, int32_t, int32_t) override {}
    void Seek(double) override {}
    void StopMix() override {}
    int32_t GetFreq() override { return 44100; }
    int32_t GetCh() override { return 2; }
    int32_t GetBits() override { return 16; }
    double GetEndSec() override { return 0.0; }
    double GetCurSec() override { return 0.0; }
    int32_t GetFileNum() override { return 0; }
    bool AddFile(const char*, double) override { return false; }
    void DelAllFiles() override {}
    void Clear() override {}
};

// The shared "no mixer" object.
IMixAudio* NoMixAudio();

}  // namespace zemcut
