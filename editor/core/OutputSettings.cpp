/*
 * Converts stored rates, bit rates and volume flags to popup indexes and back, and resets one
 * export's settings at a time. Unlisted values fall to a fallback entry, so a round trip can
 * change them. The resets share one helper that copies a byte range from a freshly built default
 * block, so they depend on the field order of tagEditorConfig.
 */
#include "OutputSettings.h"

#include <cstddef>
#include <cstring>

#include "EditorConfig.h"

namespace zemcut {

int FullRateIndex(int64_t rate)
{
    switch (rate) {
    case 48000: return 0;
    case 32000: return 2;
    case 22050: return 3;
    case 11025: return 4;
    case 8000: return 5;
    default: return 1;
    }
}

int32_t FullRateFromIndex(int index) { return index >= 0 && index < 6 ? kOutputRates[index] : 44100; }

int ShortRateIndex(int64_t rate) { return rate == 48000 ? 0 : 1; }

int32_t ShortRateFromIndex(int index) { return index == 0 ? 48000 : 44100; }

int AudioBitrateIndex(int64_t bitsPerSecond)
{
    for (int i = 0; i < 5; ++i)
        if (bitsPerSecond == kOutputAudioBitrates[i]) return i;
    // One past the table: a stored 100000 gives 5, which AudioBitrateFromIndex turns into 96000.
    return 5;
}

int32_t AudioBitrateFromIndex(int index)
{
    return index >= 0 && index < 5 ? kOutputAudioBitrates[index] : kOutputLowAudioBitrate;
}

int VolumeIndex(int64_t normalize, int64_t autoVolume)
{
    // Normalising wins when both flags are set, so that pair comes back as (1, 0).
    if (normalize != 0) return 1;
    return autoVolume != 0 ? 2 : 0;
}

tagVolumePair VolumeFromIndex(int index) { return {index == 1 ? 1 : 0, index == 0 || index == 1 ? 0 : 1}; }

namespace {

// The export's fields of the new settings block, copied over the same
// fields of `c`: the defaults have one home, MakeDefaultConfig.
void CopyDefaults(tagEditorConfig& c, size_t begin, size_t end)
{
    tagEditorConfig d;
    MakeDefaultConfig(d, 1024, 768);
    // The end offset is exclusive; every field lying between the two offsets is overwritten,
    // including one added there later.
    std::memcpy(reinterpret_cast<uint8_t*>(&c) + begin, reinterpret_cast<const uint8_t*>(&d) + begin, end - begin);
}

}  // namespace

void SetZemOutputDefaults(tagEditorConfig& c)
{
    CopyDefaults(c, offsetof(tagEditorConfig, m_ZemCompress), offsetof(tagEditorConfig, m_ZemSplitNum) + 1);
}

void SetMp4OutputDefaults(tagEditorConfig& c)
{
    // Stops just before m_WavFreq, leaving the WAV settings untouched.
    CopyDefaults(c, offsetof(tagEditorConfig, m_Mp4Quality), offsetof(tagEditorConfig, m_WavFreq));
    // Hardware encoding on.
    c.m_Mp4SoftEncode = 0;
}

void SetWavOutputDefaults(tagEditorConfig& c)
{
    CopyDefaults(c, offsetof(tagEditorConfig, m_WavFreq), offsetof(tagEditorConfig, m_M4aFreq));
}

void SetM4aOutputDefaults(tagEditorConfig& c)
{
    CopyDefaults(c, offsetof(tagEditorConfig, m_M4aFreq), offsetof(tagEditorConfig, m_M4aAutoVolume) + sizeof(int32_t));
}

}  // namespace zemcut
