#include "MixAudioApi.h"

namespace {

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

}  // namespace

IMixAudio* NoMixAudio()
{
    static CNoMixAudio none;
    return &none;
}
