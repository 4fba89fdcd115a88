#pragma once
// The recorder's MPEG-4 writer: H.264 pictures, each stamped with the time
// its caller gives in milliseconds, and AAC sound from 16-bit PCM of any
// length. Unlike the AVF_ writer (a constant frame rate), a recorder can
// leave gaps where no picture came; the movie ends at the last picture's
// time, and sound after it is left out.
//
// One thread uses a handle from RecMP4_WriteOpen to RecMP4_WriteClose.
// Encoding runs on that thread, so the inputs are always ready and nothing
// waits without limit.

#include <cstdint>

struct tagRecMP4WriteObj;

// Never NULL: a writer that cannot be made (no path, a size that is not
// even from 2 to 16384, a bad frame rate, an encoder refusal, a file that
// cannot be created) gives a failed handle whose writes return false and
// whose close removes a file that never got its header; AVF_GetLastError
// (AvfMovie.h) says why.
// bitrate >= 1 is the average picture bit rate; else the pictures are
// encoded at the constant quality RecMP4_RateFactor(quality), with
// AvfVideoBitRate of quality as the ceiling over a second. keyint >= 1 is
// the longest key-frame interval; abitrate < 0 means 192,000 b/s; fps is
// used only for negative frame times.
tagRecMP4WriteObj* RecMP4_WriteOpen(const char* path, uint32_t video, uint32_t width, uint32_t height, uint32_t quality,
                                    uint32_t bitrate, uint32_t keyint, uint8_t audio, int32_t rate, uint32_t channels,
                                    int32_t abitrate, double fps);
// Before the start, for a caller whose pictures come on the frame rate's
// slots (a recorder): the file keeps the rate, constant where no slot is
// left out. A time in milliseconds stands for the slot whose start it
// truncates (slot x 1000 / fps, truncated), a slot already taken for the
// next one, and the last picture lasts its slot. False when the writer has
// failed, has started or has no picture track.
bool RecMP4_KeepFrameRate(tagRecMP4WriteObj* h);
// mode 0: pictures are 32-bit B, G, R, A rows top-down (the only mode).
// Writes the file's header; false on failure.
bool RecMP4_StartEncode(tagRecMP4WriteObj* h, uint32_t mode);
// Whether the input exists and takes data now (always, while it exists).
bool RecMP4_WriteVideoReady(tagRecMP4WriteObj* h);
bool RecMP4_WriteAudioReady(tagRecMP4WriteObj* h);
// One picture at `ms` milliseconds; a negative time means frame number /
// fps. A time not above the previous picture's is moved to 1 ms after it.
// NULL pixels count a frame and write nothing. False when refused.
bool RecMP4_WriteVideo(tagRecMP4WriteObj* h, const void* pixels, int64_t ms);
// Interleaved 16-bit PCM of any length, encoded in blocks of channels x
// 2048 bytes stamped by the sample frames before them; a shorter rest waits
// for the next call and is dropped at the close. False when refused.
bool RecMP4_WriteAudio(tagRecMP4WriteObj* h, const void* pcm, int32_t len);
// Finishes the file and frees the handle; NULL does nothing. True when the
// file is complete.
bool RecMP4_WriteClose(tagRecMP4WriteObj* h);

// x264's constant rate factor for a quality of 0-100: 24 at the default
// 90, lower (better, larger) for a higher quality, from about 36 at 0 to
// about 23 at 100.
double RecMP4_RateFactor(uint32_t quality);

// What the writer gave its encoders (for checks): the picture bit rate (the
// average, or the ceiling under a rate factor), the rate factor (0 when the
// caller gave a bit rate), the sound bit rate, and the PCM bytes waiting
// for a full block.
int64_t RecMP4_VideoBitRate(const tagRecMP4WriteObj* h);
double RecMP4_VideoRateFactor(const tagRecMP4WriteObj* h);
int64_t RecMP4_AudioBitRate(const tagRecMP4WriteObj* h);
int32_t RecMP4_PendingSoundBytes(const tagRecMP4WriteObj* h);
int32_t RecMP4_SoundBlocksWritten(const tagRecMP4WriteObj* h);
// Bytes of the header and of every packet handed to the file so far: the
// file's size without its closing index, whether or not the output buffers
// have reached the disk yet (the size on disk lags by up to their size).
int64_t RecMP4_BytesWritten(const tagRecMP4WriteObj* h);
