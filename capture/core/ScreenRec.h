#pragma once
// The screen recorder: pictures handed in at irregular moments and sound in
// blocks of any length become a movie of constant frame rate, an MP4 file
// (RecMp4Writer) or a ZEM file (CAviFile). Every recorded frame goes to the
// recording monitor; the statistics are kept in the state record; a running
// ZEM recording can have its index rewritten so that the file on disk is
// readable while the recording goes on.
//
// One recording at a time: ScreenRec_Open fills the one static state record
// and starts the recording thread; the capture side feeds it; the
// controller reads the statistics and the file size; ScreenRec_Close stops
// it. Pictures are 32-bit B, G, R, A pixels, rows top-down; sound is
// interleaved 16-bit stereo PCM at 44100 Hz.

#include <atomic>
#include <cstdint>
#include <functional>

class CQue;
class CRingBuf;
struct tagRecMP4WriteObj;

namespace screnvo {

// The recording monitor: gets each frame the recording thread takes, on
// that thread (output width x output height pixels, valid during the call).
class IRecFrameSink {
public:
    virtual ~IRecFrameSink() = default;
    virtual void drawBitmap(const uint8_t* pixels, int32_t width, int32_t height) = 0;
};

// What the recorder reaches of the controller. Set before a recording
// opens; any member may be empty (no monitor, only-preview off, no call).
// The slots of a recording start this long before its first picture: a
// source taking a picture at the start of every frame stamps it on a
// millisecond clock that rounds down, and one frame later may read a
// millisecond short of a whole frame; counted from slightly earlier, each
// picture still falls in a frame of its own.
constexpr uint32_t kScreenRecSlotLeadMs = 2;

struct ScreenRecLinks {
    IRecFrameSink* monitor = nullptr;
    // The controller's m_RecMode.onlypreview: the monitor gets the
    // pictures, no file is written. Asked once, by ScreenRec_Open on its
    // caller's thread; the recording keeps the answer.
    std::function<bool()> onlyPreview;
    // The controller's dataFlushEnd, called on the rewrite's thread.
    std::function<void()> dataFlushEnd;
    // Called on the rewrite's thread once an index rewrite has reached the
    // file, before another can start (tests: a kill right after one).
    std::function<void()> indexRewritten;
    // Called on the recording thread before each slot's frame is written
    // (tests: a slow writer).
    std::function<void(int64_t slot)> beforeWrite;
    // Called on the MP4 writer's encoder thread before each picture is
    // encoded (tests: a slow encoder).
    std::function<void()> beforeEncode;
    // The recording's millisecond clock, GetTickCount when empty (tests: a
    // clock they move on). Picture ticks handed in must be on it.
    std::function<uint32_t()> tick;
};
void ScreenRec_SetLinks(const ScreenRecLinks& links);

struct tagScreenRecState {
    char path[1024];
    int32_t outWidth, outHeight;
    int32_t srcWidth, srcHeight;
    int32_t windowWidth, windowHeight;
    uint8_t* scaleInBuf;   // source size; absent when the sizes are equal
    uint8_t* scaleOutBuf;  // output size; absent when the sizes are equal
    double frameRate;
    int32_t quality;
    uint8_t audio;
    int32_t zemType;  // codec 0..7, -1 = MP4
    uint8_t adpcm;
    CQue* freeFrames;
    CQue* filledFrames;
    CRingBuf* soundRing;
    std::atomic<uint8_t> stopRequest;
    std::atomic<uint8_t> busy;
    tagRecMP4WriteObj* mp4Writer;
    std::atomic<int32_t> framesWritten;  // ZEM: frames including empty ones
    uint32_t windowId;
    double areaRect[4];
    int32_t displayNo;
    uint8_t hiDpi;
    std::atomic<uint8_t> captureStopRequest;
    std::atomic<uint8_t> windowCaptureActive;
    std::atomic<uint8_t> windowChanged;
    std::atomic<int32_t> sizeFd;
    // MP4: bytes the writer has handed to the file (RecMP4_BytesWritten);
    // the file on disk lags behind it by the writer's buffers.
    std::atomic<int64_t> mp4Bytes;
    // Where the sound lies on the pictures' clock: microseconds after the
    // start tick at which the first byte ever stored was captured, as the
    // arrival of the blocks around the sound written last says (a late block
    // moves nothing, lost samples move it on); valid once soundArrived is
    // set. The recording thread checks every sound block against it.
    std::atomic<int64_t> soundOriginUs;
    std::atomic<int64_t> soundBytesIn;  // bytes stored in the ring in all
    std::atomic<uint8_t> soundArrived;
    // Sound corrections: silence put in and captured sound left out (bytes)
    // to keep the track on the clock after the first placing.
    std::atomic<int64_t> soundInserted;
    std::atomic<int64_t> soundSkipped;
    uint32_t startTick;
    std::atomic<uint32_t> droppedSlots;
    uint32_t lastStatTick;
    uint32_t droppedAtLastStat;
    double worstFrameRate;
    double bestFrameRate;
    double averageFrameRate;
    double currentFrameRate;
    std::atomic<uint32_t> idleWaits;
    std::atomic<uint32_t> writtenSlots;
    // Set for good once the writer could not be opened or refused a write
    // (a full disk): the recording timer ends the recording with a message.
    std::atomic<uint8_t> writeFailed;
    // The recording's time limit in ms (0: none): the movie ends at that
    // length, pictures and sound, however late the recording timer comes to
    // end the recording on a busy machine.
    std::atomic<int64_t> limitMs;
    // Set for the whole recording by ScreenRec_Open (the links'
    // onlyPreview): no file, the monitor only.
    uint8_t onlyPreview;
    // The window area cut out by ScreenRec_PutAreaFrame: x, y, width,
    // height in pixels of the captured picture; width 0 = the whole picture.
    double cropRect[4];
};

// Starts a recording; the address of the state record, or NULL when the
// sizes or the rate are unusable (below 1) or the thread cannot start.
tagScreenRecState* ScreenRec_Open(const char* path, int32_t srcWidth, int32_t srcHeight, int32_t outWidth,
                                  int32_t outHeight, int32_t quality, uint8_t audio, int32_t zemType, uint8_t adpcm,
                                  double frameRate);
// Ends the movie at `ms` of recording (0: no limit); the recording thread
// writes nothing after it while it waits to be closed.
void ScreenRec_SetTimeLimit(tagScreenRecState* st, int64_t ms);
// Hands in one picture of the source size (picWidth x picHeight as it was
// delivered; only what both sizes cover is read), stride in bytes, tick =
// GetTickCount at capture. While every buffer waits for the writer, the
// oldest waiting picture gives way to it (without a count).
void ScreenRec_PutFrame(tagScreenRecState* st, const void* pixels, int32_t stride, uint32_t tick, int32_t picWidth,
                        int32_t picHeight);
// The same for a picture whose fourth byte is undefined (a display capture
// handed on as the X server wrote it): alpha is set to 255 as the picture is
// copied in, so no separate pass over it is needed.
void ScreenRec_PutRawFrame(tagScreenRecState* st, const void* pixels, int32_t stride, uint32_t tick, int32_t picWidth,
                           int32_t picHeight);
// A window capture's picture: the crop rectangle (clamped to the picture)
// is cut out and handed in with the current tick.
void ScreenRec_PutAreaFrame(tagScreenRecState* st, const void* pixels, int32_t stride, int32_t picWidth,
                            int32_t picHeight);
// Appends PCM to the sound ring (several seconds, so a writer that stalls
// loses nothing), waiting at most 10 ms for room; false when the block was
// dropped. The blocks' arrival ticks place the sound on the pictures' clock:
// silence fills the time before it, and a drift or a loss is corrected at a
// block edge.
bool ScreenRec_PutSound(tagScreenRecState* st, const void* pcm, int32_t len);
// Stops the recording thread, waits for it and frees what the recording
// owns (a running index rewrite is waited for).
void ScreenRec_Close(tagScreenRecState* st);
// The state record of the running or the last recording (its statistics
// stay after the close); NULL before the first recording started. The
// statistics doubles are the main thread's (the recording timer).
const tagScreenRecState* ScreenRec_LastState();
// Starts an index rewrite of the running ZEM recording. While one runs it
// does nothing; with no ZEM recording to rewrite it calls dataFlushEnd at
// once, so the controller's flushing state ends.
void ScreenRec_StartFlush();
// Bytes of the output file now (for MP4, what the writer has handed to it,
// buffered or not); 0 without a file.
int64_t ScreenRec_GetFileSize(tagScreenRecState* st);
// "%.1fGB" above 999,999,999 bytes, "%.1fMB" above 999,999, else "%.1fkB"
// (1000-based); a buffer of this thread, valid until its next call.
const char* ScreenRec_FormatSize(int64_t bytes);

void* ScreenRec_MP4Thread(void* state);
void* ScreenRec_ZEMThread(void* state);
void* ScreenRec_FlushThread(void* unused);

}  // namespace screnvo
