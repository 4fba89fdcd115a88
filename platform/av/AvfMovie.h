#pragma once
// The platform movie reader and writer (the AVF_ verbs) over FFmpeg.
//
// Reader: MPEG-4/QuickTime movies and sound files (mp4, mov, m4a, m4v, 3gp),
// MP3, WAV, AIFF, CAF, FLAC, AMR and raw AAC/AC-3 streams, decided by an
// allowlist of FFmpeg container formats; anything else (GIF, AVI, stills,
// text, raw video) is refused with NULL. The first picture track and the
// first sound track are decoded on a thread of the reader into at most two
// frames and about half a second of PCM.
//
// Writer: an MPEG-4 file (whatever the extension) with one H.264 picture
// track of constant frame rate and one AAC sound track.
//
// Every call of one handle comes from one caller thread (the reader's own
// decode thread aside). Frames are RGB32 (B, G, R, A bytes, rows top-down)
// or YV12A (Y plane, then interleaved Cb, Cr pairs: the "420v" layout, video
// range); see AvfFrameBytes.

#include <cstdint>

struct tagAVFReadObj;
struct tagAVFWriteObj;

// 0 = turn pictures upright by the track's display matrix; 1 = never rotate
// (-rn); 2, 3, 4 = always 90, 180, 270 degrees clockwise. Read at open.
extern int32_t g_RotationMode;

// Text of the last failure of an AVF_ call on this thread ("" when none):
// why an open returned NULL, why a write or close failed.
const char* AVF_GetLastError();

// Bytes of one frame of width x height in the given layout mode: 0 (and
// negative) RGB32, w*h*4; any other mode YV12A, w*h + (w/2)*(h/2)*2.
int64_t AvfFrameBytes(int32_t mode, int32_t width, int32_t height);

// Rotation in clockwise degrees of the 2x2 part of a display transform
// (a, b, c, d as in x' = a*x + c*y, y' = b*x + d*y, y pointing down);
// exact matches only, anything else is 0.
int32_t GetRotationVal(double a, double b, double c, double d);

// ---------------------------------------------------------------------------
// Reader.
// NULL when the file is not of the allowlisted formats, cannot be read, or
// has neither a decodable picture track nor a decodable sound track.
tagAVFReadObj* AVF_ReadOpen(const char* path);
// The same with the rotation mode given (as g_RotationMode) instead of read
// from the global.
tagAVFReadObj* AVF_ReadOpen(const char* path, int32_t rotationMode);
// -1 without a picture track; else codec 255, the size after rotation, the
// track's average frame rate, and 0.
int32_t AVF_GetVideoParam(tagAVFReadObj* h, uint32_t* codec, uint32_t* width, uint32_t* height, double* fps);
// -1 without a sound track; else the sound's rate, at most 2 channels, 16.
int32_t AVF_GetAudioParam(tagAVFReadObj* h, uint32_t* rate, uint32_t* channels, uint32_t* bits);
// -1 without a sound track; else the sound's own rate, channels and bits per
// sample (16 for compressed sound, which has none).
int32_t AVF_GetAudioParam_Native(tagAVFReadObj* h, uint32_t* rate, uint32_t* channels, uint32_t* bits);
double AVF_GetAllSec(tagAVFReadObj* h);
// Before AVF_StartDecode: decoding starts at the key frame before the time,
// and pictures and sound before it are dropped. Always 1.
int32_t AVF_ReadSeek(tagAVFReadObj* h, double seconds);
// rate/channels < 0 keep the source's (at most 2 channels); bits < 0 and 4
// mean 16 (8 is unsigned, 24 packed in 3 bytes, 32 signed); a rate of 0
// decodes no sound, mode 255 no pictures. 1 when the decode thread runs,
// 0 when a track could not be started (that stream then reports its end)
// or the system would not start the decode thread (both streams then report
// their end). AVF_GetLastError says why.
int32_t AVF_StartDecode(tagAVFReadObj* h, int32_t rate, int32_t channels, int32_t bits, int32_t block, int32_t mode);
// End flags are 1 only when the decoder reached the end and all it decoded
// was taken. The seconds are the media time of what was taken. Any pointer
// may be NULL.
void AVF_GetDecodeStat(tagAVFReadObj* h, uint8_t* videoEnd, uint8_t* audioEnd, double* videoSec, double* audioSec);
// 1 when a frame (AvfFrameBytes of the decode mode and the rotated size) was
// copied into frame; 0 when none is ready. Never waits.
int32_t AVF_GetVideo(tagAVFReadObj* h, void* frame);
// Pictures on demand (before AVF_StartDecode; off by default): the decode
// thread queues decoded pictures unconverted, and AVF_GetVideo converts a
// picture straight into the caller's frame on the caller's thread, or skips
// the conversion for a NULL frame. A picture that cannot be converted ends
// the picture track (AVF_GetVideo 0, the end flag up).
void AVF_SetPictureOnDemand(tagAVFReadObj* h, int32_t on);
// With pictures on demand: 1 with the media times of the next two pictures
// AVF_GetVideo takes; 0 while the second is not decoded yet; -1 when there
// is no second one (the track ended) or pictures are not on demand.
int32_t AVF_PeekVideo(tagAVFReadObj* h, double* nextSec, double* afterSec);
// 1 when len bytes were copied; 0 when that many are not ready. After the
// sound's end the last piece is delivered padded with zeros.
int32_t AVF_GetAudio(tagAVFReadObj* h, void* data, int32_t len);
// As AVF_GetAudio, but the last piece comes without padding: the bytes
// copied (len, or after the sound's end what is left up to len), 0 when
// none are ready.
int32_t AVF_GetAudioUpTo(tagAVFReadObj* h, void* data, int32_t len);
// Stops the decode thread and drops what it decoded; NULL does nothing.
void AVF_StopDecode(tagAVFReadObj* h);
// Stops decoding when needed and frees the handle; NULL does nothing.
void AVF_ReadClose(tagAVFReadObj* h);

// ---------------------------------------------------------------------------
// Writer.
// Average video bit rate: bitrate when at least 1, else
// trunc((quality * 0.0017499999999999998 + 0.05) * width * height * fps).
int64_t AvfVideoBitRate(int32_t quality, int32_t bitrate, int32_t width, int32_t height, double fps);

// 1 when the picture track can be written at fps: up to 1000 frames per
// second, and a frame time in the track's microseconds that a sample
// duration of the file holds (31 bits, so at most about 2147 s).
int32_t AVF_WriteFpsOk(double fps);

// The whole or NTSC (N x 1000 / 1001) rate that fps stands for: 1 with it
// as num / den when fps's frame time lies within a microsecond and 0.02 %
// of that rate's (a ZEM file keeps its frame time in whole microseconds, cut
// down, so 30 fps reads back as 30.0003), else 0. The writer keeps such a
// rate as that fraction.
int32_t AVF_NominalFrameRate(double fps, int32_t* num, int32_t* den);

// Never NULL: a writer that cannot be made (bad path, size, rate, encoder
// refusal) still gives a handle whose writes and close fail; AVF_GetLastError
// says why. keyint >= 1 is the longest key-frame interval, else the
// encoder's own; abitrate < 0 means 192,000 b/s.
tagAVFWriteObj* AVF_WriteOpen(const char* path, uint8_t video, int32_t width, int32_t height, int32_t quality,
                              int32_t bitrate, int32_t keyint, uint8_t audio, int32_t rate, int32_t channels,
                              int32_t abitrate, double fps);
// mode 1 YV12S, 3 YV12A, anything else RGB32 (rows top-down). Writes the
// file's header: 1, or 0 on failure.
int32_t AVF_StartEncode(tagAVFWriteObj* h, int32_t mode);
// 1 when the writer has that input (a failed writer too, so that the write
// itself reports the failure); 0 without it.
int32_t AVF_WriteVideoReady(tagAVFWriteObj* h);
int32_t AVF_WriteAudioReady(tagAVFWriteObj* h);
// One picture at frame number / fps; NULL leaves a gap of one frame time.
// The pixels are read during the call only (the caller may change or free
// them once it returns). 1 when taken, 0 when refused (the frame number then
// stays).
int32_t AVF_WriteVideo(tagAVFWriteObj* h, const void* pixels);
// Interleaved 16-bit PCM; encoded in blocks of channels x 2048 bytes, each
// stamped by the bytes before it. 1, or 0 when a block was refused.
int32_t AVF_WriteAudio(tagAVFWriteObj* h, const void* data, int32_t len);
// Finishes the file (sound short of one block is not written) and frees the
// handle. 1 when the file is complete, 0 otherwise; NULL does nothing (0).
int32_t AVF_WriteClose(tagAVFWriteObj* h);
