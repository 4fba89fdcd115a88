#pragma once
// The player's additions to the platform movie reader and writer: a reader
// that plays into a caller's frame queue and PCM ring at the playback speed,
// stops and starts again at the current time, grabs a picture or a sound
// level at the current time with a reader of its own, crops, and can show a
// still picture for a file without pictures; and a writer that may ask for
// the hardware H.264 encoder. The converter does not use this header.
//
// Handles come from AVF_ReadOpenPlay and are closed with AVF_ReadClose (which
// stops the play thread first). Every function below takes the handle's
// lock where it touches shared state, so a second thread may grab
// pictures and levels, crop and read the times while the first one starts
// and stops playing. AVF_StartDecode and its AVF_Get* verbs are not for these
// handles while they play.
//
// Frame records on the queue are tagVideoQUE (VideoQue.h): 32-byte header
// {cx, cy, size in bytes, time in seconds}, pixels after it, allocated with
// AllocVideoQue and freed by the consumer with FreeVideoQue (which keeps a few
// for the next pictures) or _aligned_free. Pixels are
// RGB32 (B, G, R, A bytes, rows top-down, upright) or packed 4:2:0 (Y plane,
// then the Cb and Cr planes of (w/2) x (h/2), the media library's own
// convention: CBmpUtil::YV12toRGB turns it into RGB32).

#include <atomic>
#include <cstdint>

#include "AvfMovie.h"

class CQue;
class CRingBuf;

// Speed of every play thread's clock (1.0 real time, 2.0 twice as fast);
// process-wide, read by the play threads on every pass.
extern std::atomic<double> g_AVFPlaySpeed;

// AVF_ReadOpen (g_RotationMode is read here) with the player's part. NULL
// when AVF_ReadOpen refuses the file (AVF_GetLastError says why).
tagAVFReadObj* AVF_ReadOpenPlay(const char* path);
// The same with the rotation mode given (as g_RotationMode) instead of read
// from the global, so that callers with settings of their own never race on it.
tagAVFReadObj* AVF_ReadOpenPlay(const char* path, int32_t rotationMode);

// Size and rate of the still picture: only for a reader without a picture
// track, before AVF_SetOutBuffer and while it does not play. 0, or -1 when
// refused (not a player handle, a picture track, bad size or rate, playing).
int32_t AVF_SetOutSize(tagAVFReadObj* h, int32_t width, int32_t height, double fps);
// The still picture (width x height RGB32 of AVF_SetOutSize), copied: the
// caller keeps its buffer. From then on the reader's pictures are this one,
// one per frame time, up to the sound's end. 0, or -1 when refused.
int32_t AVF_SetOutBuffer(tagAVFReadObj* h, const uint32_t* pixels);

// RGB32 pictures keep the pixels of the rectangle (inclusive corners, in
// the upright picture) and are opaque black (0xFF000000) outside it; the
// size stays the picture's. 4:2:0 pictures are not cropped.
void AVF_SetCropRect(tagAVFReadObj* h, int32_t left, int32_t top, int32_t right, int32_t bottom);
void AVF_ClearCropRect(tagAVFReadObj* h);

// Media time in seconds of the last picture queued (AVF_GetCurVideoSec) and
// of the last sound written to the ring (AVF_GetCurAudioSec); AVF_GetCurSec
// is the first, or the second for a reader with neither a picture track nor
// a still. After the end of a stream its time is the duration. 0 for NULL.
double AVF_GetCurSec(tagAVFReadObj* h);
double AVF_GetCurVideoSec(tagAVFReadObj* h);
double AVF_GetCurAudioSec(tagAVFReadObj* h);
// 1 once the play thread has written the last sound of the source to the
// ring (at once when the source has no sound), 0 while sound is still to
// come and while nothing plays. 1 for a reader that is not a player's.
int32_t AVF_IsSoundEnded(tagAVFReadObj* h);

// Starts the play threads from the current time: pictures (RGB32, or packed
// 4:2:0 when yv12 is 1) into queue, at most 3 waiting; interleaved 16-bit
// PCM at the reader's rate and output channels into ring, a second of
// playing time ahead of the ring's reader (as far as the ring holds it;
// the thread waits on the ring, not a poll), by a thread of its own, so
// that a picture slow to decode never holds the sound up. Either may be NULL. With pacing 1 a
// picture is queued no earlier than 0.03 s before its time on a clock that
// runs at g_AVFPlaySpeed from the start (up to three are decoded ahead of
// it, to make up for a slow one), and one decoded more than 0.06 s
// of real time after its time is dropped (every fourth such late picture is
// still queued, so that a machine too slow for the movie shows it moving);
// with 0 as fast as the queue takes them.
// A reader that plays is stopped first (AVF_StopPlay). Queue and ring stay
// the caller's; records the thread queued become the consumer's.
// 1 when the thread runs, 0 when not (AVF_GetLastError says why).
int32_t AVF_StartDecodePlay(tagAVFReadObj* h, CQue* queue, CRingBuf* ring, int32_t pacing, int32_t yv12);
// Each picture of every play thread takes this much longer to decode from
// now on (tests: a machine too slow for its movie); 0 ends it.
void AVF_SetPictureDelayForTest(int32_t ms);
// Stops the thread, frees the records still in the queue (the ring keeps
// its PCM), and sets the reader to start again at the current time. Does
// nothing when not playing.
void AVF_StopPlay(tagAVFReadObj* h);

// The next picture of the playing reader (the play thread calls it; another
// thread may only while none plays). Byte count (w*h*4, or
// w*h + 2*(w/2)*(h/2) for 4:2:0), -1 at the end. The still picture's time
// is the current video time plus one frame time.
int32_t AVFP_ReadNextVideo(tagAVFReadObj* h, uint8_t* pixels, double* time);

// The RGB32 picture at the current video time (the still, or one decoded by
// a reader of its own), cropped like the play thread's; kept so that asking
// again at the same time decodes nothing. 1, or 0 without a picture track
// and still, or when none could be decoded at that time.
int32_t AVF_GetVideoFrame(tagAVFReadObj* h, uint32_t* pixels);
// Peak levels in percent (|sample| x 100 >> 15: 0 to 100) of one piece of
// sound at the current time, read by a reader of its own; mono gives both
// sides the same. 1, or 0 without a sound track. At the end: 1 and 0, 0.
int32_t AVF_GetCurAudioLevel(tagAVFReadObj* h, int32_t* left, int32_t* right);

// ---------------------------------------------------------------------------
// Writer.

struct AvfPlayWriteSettings {
    // The player's hardware-encoding setting: 1 tries VA-API's h264_vaapi
    // first, libx264 when no device opens or it refuses the settings.
    int32_t hwEncode = 0;
    // Receives one line saying which H.264 encoder runs (and why not the
    // hardware one); NULL writes it to standard error.
    void (*log)(void* context, const char* line) = nullptr;
    void* logContext = nullptr;
};

// AVF_WriteOpen with the settings; every other writer verb is the same.
// Never NULL (a failed writer's writes and close fail).
tagAVFWriteObj* AVF_WriteOpenPlay(const char* path, uint8_t video, int32_t width, int32_t height, int32_t quality,
                                  int32_t bitrate, int32_t keyint, uint8_t audio, int32_t rate, int32_t channels,
                                  int32_t abitrate, double fps, const AvfPlayWriteSettings& settings);
// "h264_vaapi" or "libx264" (the encoder that runs); "" without pictures.
const char* AVF_GetVideoEncoderName(tagAVFWriteObj* h);
