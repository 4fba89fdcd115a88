#pragma once
// What the playback engine reads of the program's settings: how a peer's
// movie travels (the transfer settings of the network settings). The
// program that owns those settings registers a source once, before any
// movie opens; the engine asks it anew at every open, so a changed setting
// counts from the next movie. Without a source every field is 0.
//
// The sound settings the engine's sound chain reads are tagSoundSettings
// (SoundSettings.h, the shared sound library).

#include <cstdint>

struct tagTransferSettings {
    int32_t m_TransCode = 0;  // 0, 1: ZE-ADPCM sound; 2 and above PCM
    int32_t m_TransSize = 0;
    int32_t m_TransRate = 0;
    uint32_t m_TransZEM = 0;  // 1: a peer's ZEM movie is streamed, not read as a file
};

using TransferSettingsSource = tagTransferSettings (*)();

// Registered at program start-up (not thread-safe against a running engine).
void SetTransferSettingsSource(TransferSettingsSource source);
tagTransferSettings CurrentTransferSettings();
