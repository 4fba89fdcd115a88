#pragma once
// The value tables of the output settings dialogs (ZEM, MP4, WAV, M4A) and
// their defaults: how a stored rate, bit rate or volume mode maps to a popup
// entry and back. No widgets; the dialogs and their tests share them.
//
// The index functions take what the settings block holds, which an edited
// settings file may have set to anything: every value maps to some entry.
// The value functions take a popup index, -1 included (no selection).

#include <cstdint>

namespace zemcut {

struct tagEditorConfig;

// The six sample rates of the full rate popup, by index.
inline constexpr int32_t kOutputRates[6] = {48000, 44100, 32000, 22050, 11025, 8000};
// The audio bit rates (bit/s) of the bit-rate popup; its last entry, and
// any index past these, is 96000.
inline constexpr int32_t kOutputAudioBitrates[5] = {320000, 256000, 192000, 160000, 128000};
inline constexpr int32_t kOutputLowAudioBitrate = 96000;

// Full rate popup: 48000 0, 32000 2, 22050 3, 11025 4, 8000 5, else 1.
int FullRateIndex(int64_t rate);
// The table's rate; 44100 for an index outside it.
int32_t FullRateFromIndex(int index);
// Short popup ("48000Hz", "44100Hz"): 0 for 48000, else 1; back: 48000 for
// index 0, else 44100.
int ShortRateIndex(int64_t rate);
int32_t ShortRateFromIndex(int index);
// Audio bit rate popup: the table's index, else 5 ("96kbps").
int AudioBitrateIndex(int64_t bitsPerSecond);
int32_t AudioBitrateFromIndex(int index);
// Volume popup: 1 when normalising, else 2 when automatic, else 0.
int VolumeIndex(int64_t normalize, int64_t autoVolume);
// Volume pair of an index: 0 (0, 0), 1 (1, 0), any other (0, 1). By value:
// the settings block is packed, its fields are not aligned.
struct tagVolumePair {
    int32_t normalize;
    int32_t autoVolume;
};
tagVolumePair VolumeFromIndex(int index);

// Each export's settings back to the defaults, written into `c`.
void SetZemOutputDefaults(tagEditorConfig& c);
void SetMp4OutputDefaults(tagEditorConfig& c);
void SetWavOutputDefaults(tagEditorConfig& c);
void SetM4aOutputDefaults(tagEditorConfig& c);

}  // namespace zemcut
