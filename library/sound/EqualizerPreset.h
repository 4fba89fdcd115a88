#pragma once
// The equalizer's named presets and their file (the user's
// ".ZEMPlayer.equalizer" in the home folder and exported ".zemeq" files
// share one format, little-endian, no header):
//   i32 count; then per preset: u8 name length (1..255), the UTF-8 name
//   without NUL, 11 x i32 gains in thousandths of a dB (truncated toward
//   zero when written).
// No Qt: the equalizer dialog and the tests use it alike. Any thread; a
// list is owned by its caller.

#include <cstddef>
#include <cstdint>
#include <vector>

struct tagEqualizerPreset {
    char name[256];   // UTF-8, NUL-ended
    double gain[11];  // dB: bands 32 Hz .. 16 kHz, then the overall gain
};

// The fewest bytes one preset takes in a file: length byte, one name byte,
// eleven gains. A count the file cannot hold is refused before any
// allocation.
constexpr size_t kEqualizerPresetMinBytes = 1 + 1 + 11 * 4;
// m_EqualizerName holds 127 bytes and its NUL.
constexpr size_t kEqualizerNameMax = 127;

// The 23 built-in presets, "Flat" first and the custom entry "カスタム" last.
std::vector<tagEqualizerPreset> BuiltinEqualizerPresets();

// Reads a whole preset file into *out. true only when every preset was read
// and there is at least one (an empty list would leave the dialog without
// its custom entry); on false *out is untouched.
bool LoadEqualizerPresets(const char* path, std::vector<tagEqualizerPreset>* out);

// Writes the list to `path` through a temporary file in the same folder
// renamed over it, so an interrupted or short write leaves the old file as
// it was. true when every write and the rename succeeded.
bool SaveEqualizerPresets(const char* path, const std::vector<tagEqualizerPreset>& list);

// Copies a preset name into a settings field of `size` bytes (NUL
// included), cut at a UTF-8 character boundary when it is longer.
void CopyEqualizerName(char* dst, size_t size, const char* name);
