#pragma once
// WAV_ verbs: WAV files through CWave. The reader converts the file's PCM
// to the asked format on the caller's thread (low-pass filter when the rate
// goes down, then the converter). The converter itself reads WAV inputs
// through the platform reader; this reader serves other callers.
#include <cstdint>

struct tagWAVReadObj;
struct tagWAVWriteObj;

// NULL when the file cannot be opened or its header is refused.
tagWAVReadObj* WAV_ReadOpen(const char* path);
int32_t WAV_GetAudioParam(tagWAVReadObj* h, uint32_t* rate, uint32_t* channels, uint32_t* bits);
double WAV_GetAllSec(tagWAVReadObj* h);
int32_t WAV_ReadSeek(tagWAVReadObj* h, double seconds);
// Negative values keep the file's. 1, or 0 when the asked format cannot be
// converted to (then the file's own format is delivered).
int32_t WAV_StartDecode(tagWAVReadObj* h, int32_t rate, int32_t channels, int32_t bits);
// 1 when len bytes were delivered; 0 at the end of the sound (fewer than
// len bytes left stay undelivered).
int32_t WAV_GetAudio(tagWAVReadObj* h, void* data, int32_t len);
void WAV_ReadClose(tagWAVReadObj* h);

// NULL when the file cannot be created or the format is refused.
tagWAVWriteObj* WAV_WriteOpen(const char* path, int32_t rate, int32_t channels, int32_t bits);
// 1 when all len bytes were written.
int32_t WAV_WriteAudio(tagWAVWriteObj* h, const void* data, int32_t len);
// Completes the header and frees the writer: 1, or 0 when the file is
// incomplete (a failed flush or header rewrite). NULL does nothing (0).
int32_t WAV_WriteClose(tagWAVWriteObj* h);
