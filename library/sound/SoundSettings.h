#pragma once
// The settings the sound chain reads for every block: equalizer on/off with
// its preset name and band gains, automatic volume, virtual stereo, volume
// and mute. The player keeps them in its settings block (which converts to
// this record); Screnvo's delivery player keeps one per listener.
//
// The record is laid out like the same run of fields in the player's
// settings file (packed to 4 bytes, 240 bytes), though it is never written
// as it stands.

#include <cstddef>
#include <cstdint>

#pragma pack(push, 4)
struct tagSoundSettings {
    uint32_t m_EqualizerOn;
    char m_EqualizerName[128];
    double m_EqualizerGain[11];  // dB: bands 32 Hz .. 16 kHz, then the overall gain
    uint32_t m_AutoVolume;
    uint32_t m_VirtualStereo;
    double m_Volume;  // 0.0 .. 1.0
    uint32_t m_Mute;
};
#pragma pack(pop)

static_assert(sizeof(tagSoundSettings) == 240, "sound settings are the 240 bytes of the settings block's sound run");
