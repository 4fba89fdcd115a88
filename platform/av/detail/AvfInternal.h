#pragma once
// Pieces shared by the platform reader and writer; not part of the AVF_ API.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CRingBuf;
struct AVCodecContext;
struct AVDictionary;
struct AVFormatContext;
struct AVFrame;
struct AVStream;
struct SwsContext;
struct tagAVFReadObj;
struct tagAVFWriteObj;

namespace avf {

// Quietens FFmpeg's own logging once per process, so encoder statistics,
// probe chatter and complaints about damaged data do not reach the
// converter's output; failures reach callers through AVF_GetLastError.
void InitFfmpegLogging();

// Records the failure text returned by AVF_GetLastError on this thread.
void SetLastError(const std::string& text);
// "what: FFmpeg's text for err".
std::string FfmpegError(const char* what, int err);

// The URL under which FFmpeg takes a file-system path literally: a name
// such as "concat:a|b" or "http://x" stays a file name, never a protocol.
std::string FileUrl(const std::string& path);
// Options that keep FFmpeg to local files (also for anything a file
// refers to); the caller frees the dictionary.
AVDictionary* FileOnlyOptions();

// Rotations of a W x H source into a destination with rows of the rotated
// width (H for 90 and 270, W otherwise); degrees clockwise. Elements are 1
// (luma), 2 (Cb, Cr pairs) or 4 (RGB32) bytes; srcStride in bytes.
void RotatePlane(const uint8_t* src, int64_t srcStride, int32_t w, int32_t h, int32_t elemBytes, int32_t degrees,
                 uint8_t* dst);

// ---------------------------------------------------------------------------
// The reader's seam for the player's additions (AvfPlay.cpp).

// What a program adds to a reader handle. The handle owns it; AVF_ReadClose
// destroys it before anything else, so threads it runs may use the handle
// until its destructor has stopped them.
class ReaderExtension {
public:
    virtual ~ReaderExtension() = default;
};
void SetExtension(tagAVFReadObj* h, std::unique_ptr<ReaderExtension> ext);
ReaderExtension* GetExtension(tagAVFReadObj* h);  // NULL for a NULL or plain handle

// Decoding without the reader's decode thread: the calls below must not
// overlap each other on one handle, nor run beside AVF_StartDecode's thread.
// OpenDecoders opens the sound decoder (rate > 0; channels 1-8, bits 8, 16,
// 24 or 32) and the picture decoder (mode 0 RGB32, 255 none, any other YV12A)
// from the handle's seek time. 1, or 0 when a wanted track could not be
// opened (AVF_GetLastError says why; that stream then reports its end).
int32_t OpenDecoders(tagAVFReadObj* h, int32_t rate, int32_t channels, int32_t bits, int32_t mode);
void CloseDecoders(tagAVFReadObj* h);
// Threads of each decoder opened after the call (0: as many as the
// processors this process may run on). Decoders already open keep theirs.
void SetDecodeThreads(tagAVFReadObj* h, int32_t threads);
// The threads of each of `sharers` decoders that run at once so that
// together they fill the processors once: 0 (the default) for one, else
// the processors divided among them, at least 1.
int32_t DecodeThreadsForShare(int32_t sharers);
// Threads of the open picture decoder; 0 without one.
int32_t PictureDecodeThreads(const tagAVFReadObj* h);
// 1 with the next picture in pixels (AvfFrameBytes of the mode, output size)
// and its media time in seconds; 0 at the end or when decoding failed.
// With `skip`: a picture whose media time it answers true for is decoded
// (later pictures may refer to it) but not converted, pixels untouched:
// 2 with its time.
int32_t DecodePicture(tagAVFReadObj* h, uint8_t* pixels, double* seconds, const std::function<bool(double)>& skip = {});
// A picture that ends this little after a time still counts as ending
// before it (time stamps turned into seconds are not exact).
constexpr double kDropSlack = 1e-6;
// The picture shown at `seconds` (media time): the first one that does not
// end before it, converted as DecodePicture converts, into pixels; *end is
// the picture's time plus its duration. The picture decoder must have been
// opened (OpenDecoders, mode 0 or YV12A). A later time in the group of
// pictures the decoder has already reached is decoded on from the last
// picture (moving along a timeline); any other time opens the picture track
// again at the key frame a seek there finds (the decoder kept, moved back
// and emptied, where the demuxer can seek). Pictures before the time that
// no other picture refers to are not decoded. 1, or 0 when there is no
// picture there (past the end, damaged, or the file can no longer be
// opened).
int32_t DecodePictureAt(tagAVFReadObj* h, double seconds, uint8_t* pixels, double* end);
// Moves `from`'s open picture decoder, where it stands, to `to` (a handle
// on the same file with none of its own) as DecodePictureAt's in RGB32: a
// stopped play thread's decoder, its threads and buffers made, serves the
// next single picture without the cost of a new one. false, nothing moved,
// when `from` has none or its pictures failed.
bool MovePictureTrack(tagAVFReadObj* from, tagAVFReadObj* to);
// Times the picture track has been opened or moved back to a key frame
// (tests).
uint32_t PictureTrackStarts(const tagAVFReadObj* h);
// Up to cap bytes of the next PCM (whole sample frames) and the media time
// of its first sample; -1 at the end.
int32_t DecodeSound(tagAVFReadObj* h, uint8_t* buf, int32_t cap, double* seconds);
// A new handle on the same file and tracks with nothing shared with h: no
// decoders, no extension, times 0. Closed with AVF_ReadClose. h may be in
// use by another thread (what is copied is fixed after the open).
tagAVFReadObj* CloneReader(const tagAVFReadObj* h);
// The rotation (clockwise degrees) and the picture track's stored size.
void ReaderGeometry(const tagAVFReadObj* h, int32_t* rotation, int32_t* naturalWidth, int32_t* naturalHeight);
// The times AVF_GetDecodeStat reports; any thread may read them.
void SetVideoSec(tagAVFReadObj* h, double seconds);
void SetAudioSec(tagAVFReadObj* h, double seconds);

// ---------------------------------------------------------------------------
// The writer's seam for the player's additions.

// AVF_WriteOpen, with `hardware` asking for the VA-API H.264 encoder first
// (libx264 when it cannot run).
tagAVFWriteObj* WriteOpen(const char* path, uint8_t video, int32_t width, int32_t height, int32_t quality,
                          int32_t bitrate, int32_t keyint, uint8_t audio, int32_t rate, int32_t channels,
                          int32_t abitrate, double fps, bool hardware);
// The H.264 encoder that runs ("" without a picture track or when none
// opened), and a line saying so and why the hardware one does not run.
const char* WriterEncoderName(const tagAVFWriteObj* h);
const char* WriterEncoderNote(const tagAVFWriteObj* h);

// The first failure of a writer handle (the handle is dead once it is set),
// also reported through AVF_GetLastError.
struct FirstFailure {
    std::string error;
    bool Failed() const { return !error.empty(); }
    void Fail(const std::string& text)
    {
        if (error.empty()) error = text;
        SetLastError(error);
    }
};

// Interleaved 16-bit PCM of any length gathered into fixed blocks for the
// sound encoder. Each full block is handed on at once, so a call longer than
// the ring is taken in ring-sized pieces and nothing waits for room; a rest
// shorter than a block waits for the next call.
class PcmBlocks {
public:
    PcmBlocks() = default;
    ~PcmBlocks();
    PcmBlocks(const PcmBlocks&) = delete;
    PcmBlocks& operator=(const PcmBlocks&) = delete;
    void Start(int32_t ringBytes, int32_t blockBytes);
    // False as soon as `encode` refuses a block.
    bool Put(const uint8_t* data, int32_t len, const std::function<bool(const uint8_t* block)>& encode);
    int32_t Pending() const;
    // The bytes waiting (less than a block), taken out: the end of the sound.
    std::vector<uint8_t> TakeRest();

private:
    CRingBuf* m_Ring = nullptr;
    std::vector<uint8_t> m_Block;
};

// ---------------------------------------------------------------------------
// Encoder and muxer set-up shared by the AVF_ writer and the recorder's
// writer (RecMp4Writer): an MPEG-4 file, libx264 pictures in NV12 with a
// 1/1,000,000 time base, AAC sound from 16-bit PCM blocks.

// The MPEG-4 muxer for path, whatever its extension; nullptr with `why` set.
AVFormatContext* NewMp4Output(const char* path, std::string& why);
// Opens path for writing into oc->pb, local files only. 0 or FFmpeg's error.
int OpenOutputFile(AVFormatContext* oc, const char* path);
// Size limits of the H.264 track: even sizes from 2 to 16384.
bool H264SizeOk(int32_t width, int32_t height);
// The settings every H.264 encoder gets (size, time base, rate, colour).
void SetH264Params(AVCodecContext* c, AVFormatContext* oc, int32_t width, int32_t height, double fps, int64_t bitRate,
                   int32_t keyint);
// libx264 (else FFmpeg's H.264 encoder) at preset veryfast; live (a
// recording) asks for frame threads and no B-frames: packets leave in
// presentation order, a few frames behind the pictures sent. rateFactor > 0
// (libx264 only) encodes at that constant rate factor with bitRate as the
// ceiling over one second; else bitRate is the average. The context, or
// nullptr with `why` set.
AVCodecContext* OpenX264(AVFormatContext* oc, int32_t width, int32_t height, double fps, int64_t bitRate,
                         double rateFactor, int32_t keyint, bool live, std::string& why);
// The AAC encoder for 16-bit sound of rate and channels (mono and stereo
// layouts; wider sound its usual layout); abitrate < 0 is 192,000 b/s.
AVCodecContext* OpenAac(AVFormatContext* oc, int32_t rate, int32_t channels, int32_t abitrate, std::string& why);
// A stream of oc for the encoder, with its time base; nullptr on failure.
AVStream* AddStream(AVFormatContext* oc, AVCodecContext* enc);
// A writable picture frame of the encoder's NV12, or an AAC frame of
// `samples` float-planar samples; nullptr with `why` set.
AVFrame* NewNv12Frame(int32_t width, int32_t height, std::string& why);
AVFrame* NewAacFrame(AVCodecContext* enc, int32_t samples, std::string& why);
// The processors this process may run on (its affinity, as a `taskset` or
// a container's CPU set limits it; at least 1): the count the encoders'
// threads follow, since more threads than that only wait for each other.
int32_t UsableProcessors();
// BGRA pictures of one size into the encoder's NV12 (bilinear chroma), the
// rows cut into `threads` slices converted at once: the same picture for
// any count. nullptr when swscale refuses the sizes.
SwsContext* NewBgraToNv12(int32_t width, int32_t height, int32_t threads);
// One picture of `stride`-byte rows into dst, a writable NV12 frame of
// the context's size. false when swscale fails.
bool BgraToNv12(SwsContext* sws, const uint8_t* pixels, int32_t stride, AVFrame* dst);
// Interleaved 16-bit PCM (frame->nb_samples sample frames) into the AAC
// frame's float planes, stamped pts (the encoder's 1/rate) and sent to the
// encoder: "" or why it failed.
std::string SendAacBlock(AVCodecContext* enc, AVFrame* frame, const uint8_t* pcm, int32_t channels, int64_t pts);
// The end of the sound, shorter than a block, sent as a short last frame
// (the encoder pads it inside its frame; its packets' durations, and so the
// file's end trim, keep the true length), then the encoder is told the
// sound has ended. Whole sample frames of `bytes` are sent. "" or why it
// failed.
std::string EndAacSound(AVCodecContext* enc, const std::vector<uint8_t>& rest, int32_t channels, int64_t pts);

}  // namespace avf
