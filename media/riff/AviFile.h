#pragma once
// CAviFile: the one class through which every program reads and writes ZEM
// and AVI movies. A ZEM movie is a RIFF AVI file with OpenDML (AVI 2.0)
// indexes; plain AVI files written by other tools are read through idx1.
//
// One object is either a reader (ReadOpen), a writer (WriteOpen,
// WriteOpenZEMContainer, WriteOpenForFlush) or closed. The container keeps
// every header of the file as a tree of tagAviItem nodes; the writer adds one
// item per data chunk and rewrites headers and indexes at close.
//
// The class is spread over the family's sources by concern: the container
// (AviFileContainer.cpp), reader and writer (AviFileReader.cpp,
// AviFileWriter.cpp), the frame codecs (AviCodec.cpp, AviDecode.cpp,
// AviEncode.cpp), the decode and play threads (AviPlay.cpp), the follow-up
// player (AviFollow.cpp) and the repair (AviRepair.cpp). Its state is kept
// in the same parts at the end of the class, each saying which thread may
// touch it and which lock guards it.
//
// Every thread it starts goes through CreateThread (AviThreadDetail.h): a
// start the system refuses fails the operation that needed it with that
// operation's error code, and leaves nothing running or waiting.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Adpcm.h"
#include "Que.h"
#include "RiffSource.h"
#include "RingBuf.h"
#include "winport.h"

#ifndef ZEM_HAVE_BITMAPINFOHEADER
#define ZEM_HAVE_BITMAPINFOHEADER
#pragma pack(push, 1)
// The 40-byte video format of an AVI strf chunk, as stored in the file.
struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;  // negative in top-down files of other tools
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;  // FourCC, file byte order
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40);
#endif

#ifndef ZEM_HAVE_WAVEFORMATEX
#define ZEM_HAVE_WAVEFORMATEX
#pragma pack(push, 1)
// The 18-byte sound format of a WAV fmt chunk or an AVI sound strf.
struct WAVEFORMATEX {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);
#endif

// One node of the chunk tree. Allocated on its own (MakeList / MakeChunk),
// owned by its parent; DelItem frees a subtree with all data.
struct tagAviItem {
    char chunkId[4];     // FourCC, or "LIST" / "RIFF" for a list
    uint32_t size;       // chunk data size; list size as in the file (4 + contents)
    char listType[4];    // "hdrl", "AVI ", ...; zero for chunks
    int64_t filePos;     // position of the item's 8-byte header
    int32_t childNum;    // children in use
    int32_t childAlloc;  // slots of `child`
    tagAviItem** child;  // owned children
    uint8_t* data;       // chunk data (size bytes, owned) or NULL
};

// Header summary returned by CAviFile::GetAviInfo (caller frees with delete).
#pragma pack(push, 1)
struct tagAviInfo {
    int32_t videoStreamNo;  // -1 = none
    int32_t audioStreamNo;  // -1 = none
    uint32_t totalFrames;   // dmlh total when present, else avih total
    uint8_t avih[56];
    uint8_t videoStrh[56];
    uint8_t audioStrh[56];
    uint8_t audioFormat[40];  // WAVEFORMATEX, with the extension when cbSize >= 22
    BITMAPINFOHEADER videoFormat;
};
#pragma pack(pop)

// Header sizes and file layout constants of a ZEM file.
namespace zemriff {
constexpr uint32_t kSuperIndexEntries = 2048;
constexpr uint32_t kStdIndexEntries = 4096;
constexpr uint32_t kIndexChunkSize = 24 + 16 * kSuperIndexEntries;  // 32792, also 24 + 8 * 4096
constexpr uint32_t kRiffLimit = 0x7f000000;                         // movi bytes after which a new RIFF starts
constexpr uint32_t kAvihAbnormalOffset = 40;                        // avih reserved word 0
constexpr uint32_t kSmallWriteBuf = 0x1000000;
constexpr uint32_t kLargeWriteBuf = 0x4000000;
// ZE-ADPCM block length N per channel: 2^k samples with k chosen from the
// sample rate like the FFT frame of the sound processors (4096 at 44.1/48 kHz).
int32_t AdpcmBlockSamples(int32_t sampleRate);
namespace codec {
struct WriteReq;
}
}  // namespace zemriff

// Turns a w x h RGB32 picture by 90, 180 or 270 degrees into dst (h x w
// for 90 and 270; clockwise in top-down rows). Other values leave dst
// untouched.
void RotateRGB32(int32_t degrees, const uint32_t* src, int32_t w, int32_t h, uint32_t* dst);

class CAviFile {
public:
    CAviFile();
    ~CAviFile();
    CAviFile(const CAviFile&) = delete;
    CAviFile& operator=(const CAviFile&) = delete;

    // ==== container: chunk tree (no locks unless noted) ====
    static tagAviItem* MakeList(const char* chunkId, const char* listType, uint32_t size);
    // With allocate set the data is allocated and zero-filled, else NULL.
    static tagAviItem* MakeChunk(const char* chunkId, uint32_t size, int32_t allocate);
    static void AddItem(tagAviItem* parent, tagAviItem* child);
    static void DelItem(tagAviItem* item);
    // Deep copy of this object's tree, taken under the file mutex.
    tagAviItem* CopyItems();
    // The (n+1)-th item, depth-first pre-order, whose chunk id (or, for a
    // list, whose list type) equals id. NULL when there is none or n < 0.
    static tagAviItem* SearchItem(tagAviItem* root, const char* id, int32_t n);
    tagAviItem* SearchItem(const char* id, int32_t n);
    // Lays a subtree out from `position`: sets sizes of lists and positions.
    static void SetListLenAndPos(tagAviItem* item, int64_t position);
    // Reads a file from its start into a new tree. An empty root when the file
    // does not start with "RIFF", NULL when its form type is not "AVI ".
    // Without parsePastMovi the movi list is not entered (headers only). A
    // list that claims more bytes than its parent has left ends with its
    // parent: what follows stays its parent's sibling.
    static tagAviItem* ParseFile(HANDLE file, int32_t parsePastMovi);
    static int32_t IsSameFCC(const void* a, const void* b);
    static int32_t IsSameGUID(const void* a, const void* b);
    static void PrintItems(tagAviItem* root);
    // Replaces the tree and rebuilds the index state derived from it.
    void SetItems(tagAviItem* tree);
    // Replaces the tree of a flush copy (WriteOpenForFlush) by a running
    // writer's copy; the header pointers are found again in the new tree.
    void SetItemsForFlush(tagAviItem* tree);
    // The standard header tree of a new file (two streams when m_StreamNum is 2).
    tagAviItem* MakeStdHeaderItem(tagAviItem* tmpl, int32_t extensibleAudio);

    // FourCC predicates (the four bytes in file order, little-endian u32).
    static int32_t IsZEM(uint32_t fcc);
    static int32_t IsZEMRGB(uint32_t fcc);
    static int32_t IsZEMDCT(uint32_t fcc);
    static int32_t IsZEMDDCT(uint32_t fcc);
    static int32_t GetZEMDCTCompType(uint32_t fcc);
    // FourCC written for a codec number 0..8 ("ZEM1", "ZEM0", ...), else 0.
    static uint32_t ZEMCodecFourCC(int32_t codec);

    // ==== reader ====
    static int32_t IsAviFile(const char* path);
    static int32_t IsZEMFile(const char* path);
    static tagAviInfo* GetAviInfo(const char* path);

    // Result codes of ReadOpen.
    static constexpr int32_t kOpenOk = 0;
    static constexpr int32_t kOpenNoFile = -1;   // cannot be opened, or path too long
    static constexpr int32_t kOpenBadFile = -2;  // cannot be parsed, no odml and no idx1
    static constexpr int32_t kOpenNoAvih = -3;
    static constexpr int32_t kOpenNoVideo = -4;   // no usable video stream format
    static constexpr int32_t kOpenBadVideo = -5;  // absurd frame size for a ZEM FourCC
    static constexpr int32_t kOpenBadIndex = -6;  // a standard-index chunk cannot be read
    static constexpr int32_t kOpenNoThread = -7;  // a decode thread could not be started
    // Opens a file for reading with `cacheNum` (0..4) read-cache blocks of
    // `cacheSize` bytes. On -5 and -6 the object stays open with what was
    // built (Close releases it); on -7 it is closed again.
    int32_t ReadOpen(const char* path, int32_t cacheSize, int32_t cacheNum, int32_t outputMode);
    int32_t GetAudioStreamNo();
    int32_t GetVideoStreamNo();
    // New copy of the sound strf (at least 40 bytes, zero-filled beyond the
    // chunk); the caller frees it with free(). NULL without sound.
    uint8_t* GetAudioFormat();
    int32_t GetIndexNum(int32_t stream);
    // Standard-index chunks loaded for a stream (0 for an idx1 file).
    int32_t GetStdIndexChunkNum(int32_t stream) const
    {
        return stream >= 0 && stream < 2 ? static_cast<int32_t>(m_StdIndex[stream].Chunks()) : 0;
    }
    // 1 with the data position and size word (bit 31 = not a key frame), 0
    // when index is outside the stream.
    int32_t GetDataIndex(int32_t stream, int32_t index, int64_t* position, uint32_t* sizeWord);
    // 1 when size bytes at position were read into buffer (cache first).
    // Any thread: the file position and the cache are taken under m_Mutex.
    int32_t GetFileData(int64_t position, uint32_t size, uint8_t* buffer);
    int32_t GetNextKeyFrameNo(int32_t stream, int32_t index);
    double GetFrameRate();
    double GetAllSec();
    // Index of the chunk holding `seconds` (key back: the key frame at or
    // before it), -1 when there is none; *startSec gets the chunk's time.
    int32_t GetIndexPos(int32_t stream, double seconds, int32_t keyBack, double* startSec);
    void SeekTo(double seconds);
    void SeekToNextFrame(double seconds);
    void SeekToBeforeFrame(double seconds);
    // Current time: the current frame's time truncated to milliseconds.
    double GetCurSec();
    int32_t AddAudioChunkToRingBuf();
    int32_t GetAudioData(int32_t size, uint8_t* buffer);
    int32_t GetCurAudioLevel(uint32_t* left, uint32_t* right);
    // Reads chunk `index` of `stream` whole into m_WorkBuf (growing it when
    // the chunk is larger); 1 with its size word, 0 when it is missing,
    // absurdly large or cannot be read.
    int32_t ReadChunkToWorkBuf(int32_t stream, int32_t index, uint32_t* sizeWord);
    // 0, or -1 when a writer's output failed (latched write error). Stops a
    // running play, decode or follow-up thread first.
    int32_t Close();

    // ==== writer ====
    // Creates the file and puts the standard header tree (values from tmpl
    // when given) on disk. 0 when open; -1 when the arguments are bad, the
    // file cannot be created or the disk-write thread cannot be started.
    // The thread is started before the file is created, so a refused start
    // leaves an existing file at the path untouched.
    int32_t WriteOpen(const char* path, tagAviItem* tmpl, int32_t streamNum, int32_t soundFirst,
                      int32_t extensibleSound, int32_t largeBuffers);
    // Container half of WriteOpenZEM: creates a ZEM file with the header
    // values of the codec and sound format and puts the finished header on
    // disk. codec 0..8; sampleRate 0 = no sound. 1 when open, 0 otherwise.
    int32_t WriteOpenZEMContainer(const char* path, int32_t width, int32_t height, double fps, int32_t codec,
                                  int32_t sampleRate, int32_t channels, int32_t bits, int32_t adpcm);
    // Appends one chunk. 1, or 0 when it was not written (seek or disk write
    // failed, or the super index is full).
    int32_t WriteStream(int32_t stream, int32_t key, uint32_t size, const void* data);
    // Opens an existing file for a crash-safe header rewrite (with
    // SetItemsForFlush and StartWriteHeader); nothing is written until then.
    // 1 when open; 0 when the file cannot be opened or the disk-write thread
    // cannot be started.
    int32_t WriteOpenForFlush(const char* path, int32_t streamNum);
    void WriteBlockStart();
    void WriteBlockEnd();
    void FlushAll();
    void WaitFlushDiskWriteEnd();
    void FlushWriteBuf();
    void FlushWriteBufSafe();
    // Rewrites a flush copy's headers and indexes on a thread of its own
    // and closes the copy; IsInFlush reads 1 until it is done. 1 when the
    // thread runs; 0 when it could not be started: the copy is then closed
    // without writing anything (the file stays as it was) and IsInFlush
    // reads 0.
    int32_t StartWriteHeader();
    void SetAbnormalFlg();
    void SetInitialFrames(int32_t n);
    int32_t WriteHeaderAndIndex();
    int32_t WriteOldIndex();
    // After a failed write (a full disk): leaves out of the headers and
    // indexes every chunk that does not lie wholly within the first
    // `fileSize` bytes, so that the next header rewrite describes what is
    // on disk. Nothing may be written after it but headers. The number of
    // data chunks left out.
    int32_t DropChunksBeyond(int64_t fileSize);
    // 1 while a flush copy rewrites its headers (StartWriteHeader).
    uint32_t IsInFlush() const { return m_InFlush.load(); }
    // 1 once an output write has failed; latched until the writer closes.
    uint32_t HasWriteError() const { return m_WriteError.load(); }

    // ==== the container's calls into the frame codecs ====
    // ReadOpen, after the frame buffers exist: decoder set-up (DCT decoder,
    // decoder buffers, Huffman decode threads). 0, or a negative code that
    // ReadOpen returns (kOpenNoThread when a decode thread did not start).
    int32_t OpenFrameDecoder();
    // Close of a reader: ends what OpenFrameDecoder started.
    void CloseFrameDecoder();
    // FlushAll of a writer: waits until the transform stage and every
    // Huffman write thread are idle.
    void WaitHuffmanWriteIdle();
    // Threaded mode, on the thread that writes video: runs the DCT
    // transform, or for the other codecs the conversion, of each picture on
    // a stage thread of its own, so that WriteZEMVideo returns once the
    // picture is converted (DCT) or copied. The file's bytes stay those of
    // the plain way. WriteZEMVideo then reports 1 for a frame asked as a key
    // frame and for the first picture, not for a non-key frame the coder
    // turns into a key frame. 1 when the stage runs; 0 in the
    // single-threaded mode, or for a thread the system would not start
    // (frames are then worked on the caller, as before).
    int32_t StartTransformStage();
    // Close of a writer, first step: stops the Huffman write threads after
    // every queued frame is written.
    void StopHuffmanWriteThreads();

    // ==== frame codecs: encoder and decoder ====
    // Chunks are read with ReadChunkToWorkBuf and written with WriteStream.
    // Codec numbers 0..8 (FourCCs "ZEM1", "ZEM0", "ZEM2", "ZEM3", "ZEM5",
    // "ZEM4", "ZEM6", "ZEM7", "ZEM8"); codecs 2, 3, 6 and 7 are the DCT
    // codecs.
    //
    // Writer. Video and sound may come from two threads (m_VideoWriteMutex,
    // m_AudioWriteMutex). 1 when the file is open, 0 otherwise (bad
    // arguments, the file cannot be made, or a Huffman write thread or the
    // disk-write thread cannot be started). The threads start before the
    // file is created: a refused start leaves nothing on disk.
    int32_t WriteOpenZEM(const char* path, int32_t width, int32_t height, double fps, int32_t codec, int32_t quality,
                         int32_t sampleRate, int32_t channels, int32_t bits, int32_t adpcm, int32_t inputMode,
                         int32_t singleThreaded);
    // Huffman write threads started by the next WriteOpenZEM: 0 (default)
    // one a processor, at most 16; n > 0 at most n. Each thread keeps coding
    // buffers of about three frames, so a writer that codes only a few
    // pictures holds less memory with fewer.
    void SetHuffmanWriteThreadWish(int32_t n) { m_HuffmanWriteThreadWish = n; }
    // Encodes and writes one frame in the input mode; NULL writes an empty
    // chunk (the previous picture again). 1 when written as a key frame.
    int32_t WriteZEMVideo(const void* frame, int32_t key);
    // One sound chunk: PCM as given, or one ZE-ADPCM block of it.
    int32_t WriteZEMAudio(const void* pcm, int32_t bytes);
    // Writes every queued frame, the headers and indexes; 0 or -1 as Close.
    int32_t CloseZEM();
    // Encoder of a reader object, for callers that copy chunks and encode a
    // few frames themselves (single-threaded, frames in input mode 0, what
    // output mode 0 delivers). It stays set up across Close and ReadOpen of
    // the object until EndZEEncode. 1 when set up; 0 on an open writer or
    // for a codec or size the encoder refuses.
    int32_t InitZEEncode(int32_t width, int32_t height, int32_t codec, int32_t quality);
    // One frame's complete chunk payload into out (capacity bytes, -1 =
    // unchecked: at least W*H*8 + 65536); to be written with WriteStream
    // and the key flag put in *key (the coder may turn a difference into a
    // key frame). The byte count, or -1 when no encoder is set up or the
    // payload does not fit.
    int32_t EncodeZEKeyFrameFull(const void* frame, void* out, int32_t capacity, int32_t* key = nullptr);
    int32_t EncodeZENotKeyFrameFull(const void* frame, void* out, int32_t capacity, int32_t* key = nullptr);
    void EndZEEncode();
    void SetInputMode(int32_t mode);
    static int32_t EncoderSupportYV12Input(int32_t codec);
    // Bytes of one frame's content for a codec: packed YV12
    // W*H + 2*ceil(W/2)*ceil(H/2), RGB24 W*H*3, RGB32 W*H*4; 0 for the DCT
    // codecs and unknown numbers.
    static int64_t ZEMContentSize(int32_t codec, int32_t width, int32_t height);

    // Reader. One caller thread at a time. buffer holds W*H*4 bytes.
    // 1 when buffer holds the current frame (m_VideoPlayIndexNo), 0 when
    // the frame cannot be read or decoded (or is an empty repeat with
    // SetUseNullFrameError).
    int32_t GetVideoFrame32(uint8_t* buffer);
    int32_t GetVideoFrame32_Raw(uint8_t* buffer);
    // In the clip form (see below) the crop is taken from the rotated frame
    // and is not capped at it, and a rectangle wider or higher than
    // kMaxClipCrop is ignored (the previous one stays).
    void SetOutputMode(int32_t mode);
    // Crop to the rectangle between two inclusive corners (x0, y0)-(x1, y1);
    // top-left origin. GetVideoFrame32 then delivers the crop size, packed
    // at the start of the buffer in the output mode's layout. Not while a
    // play, decode or follow-up thread runs: they size their frames by it.
    void SetTrimming(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
    void ResetTrimming();
    void SetUseNullFrameError(int32_t flag) { m_UseNullFrameError = flag ? 1 : 0; }
    // Huffman decode threads started by the next ReadOpen: 0, 2, 4 or 8;
    // -1 (default) chooses by processor count, and none for frames below
    // 640x480, which decode as fast on the reader's thread.
    void SetHuffmanDecodeThreadWish(int32_t n) { m_HuffmanDecodeThreadWish = n; }
    int32_t GetHuffmanDecodeThreadNum() const { return m_HuffmanDecodeThreadNum; }
    // Payload of one video frame to its content (tests and fuzzing):
    // frequency-table header when freqTable, else bit-length table. Returns
    // the content size, or -1 for a damaged payload. Never writes past
    // capacity bytes of out.
    static int64_t DecodeZEMPayload(const uint8_t* payload, uint32_t size, uint8_t* out, uint32_t capacity,
                                    int32_t freqTable);
    // Run-length words of `words` difference words into out (at most
    // 2 * words words); returns the word count. Expansion: the words
    // written, or -1 when the input would write more than outWords.
    // Words are little-endian u32 at any alignment.
    static uint32_t ZEMRunLengthCode(const uint8_t* in, uint32_t words, uint8_t* out);
    static int64_t ZEMRunLengthExpand(const uint8_t* in, uint32_t words, uint8_t* out, uint32_t outWords);

    // ==== decode and play threads ====
    // They place the current frame with SeekTo and GetIndexPos, whose frame
    // times are index x m_MicroSecPerFrame like GetCurSec. One worker per
    // object; the caller stops it (StopPlay / FollowUpPlayStop) before
    // seeking, opening, closing or destroying the object.
    //
    // timed 0: the decode thread (as fast as the consumer takes, at most 11
    // frames queued, sound converted to outRate/outCh/outBits, negative =
    // the source's value); timed 1: the play thread (frames on a clock running at m_PlaySpeed,
    // sound about two FFT blocks ahead in the source format). Frames arrive
    // as tagVideoQUE records (VideoQue.h) that the consumer frees; either
    // the queue or the ring may be NULL. 1 when the thread runs; 0 when the
    // object is no open reader or the thread could not be started (nothing
    // then runs, and IsDecodeEndOfFile reads 1).
    int32_t StartPlay(CQue* frameQue, CRingBuf* pcmRing, int32_t timed, int32_t outputMode, int32_t outRate,
                      int32_t outCh, int32_t outBits, int32_t audioDelayOn, double audioDelaySec);
    // Stops the thread and places sound and video again at the frame reached.
    void StopPlay();
    // 1 when every stream that was asked for has been delivered to its end.
    int32_t IsDecodeEndOfFile();
    // Sound lead-in of the decode thread, in bytes of silence in the output
    // format, for a delay of d seconds at time t (0 when there is none).
    static int64_t DecodeLeadInBytes(double d, double t, int32_t rate, int32_t channels, int32_t bits);

    // ==== the editor's clip reader ====
    // An object opened with the clip form of ReadOpen reads a window of the
    // file: every time it reports or accepts is clip time (file time minus
    // m_StartSec), frames are turned by the rotation chosen at open and then
    // cropped (the crop may reach beyond the frame: such pixels are opaque
    // black), and a running decode or play thread can be paused and handed
    // to another queue and ring without a restart. An object opened with
    // the plain ReadOpen keeps the whole-file window, no rotation and no
    // pause, and behaves as the plain reader does.
    //
    // Rotation modes: 2 = 90 degrees, 3 = 180, 4 = 270 (clockwise in
    // top-down rows); 0, 1 and anything else = none.
    static int32_t RotationDegrees(int32_t rotationMode);
    // The plain open and its codes first; then the window (a negative clip
    // start is 0; a negative clip end means the end of the file), the
    // rotation, and a seek to the clip start.
    int32_t ReadOpen(const char* path, int32_t cacheSize, int32_t cacheNum, int32_t outputMode, double clipStart,
                     double clipEnd, int32_t rotationMode);
    // GetAviInfo with width and height swapped for 90 and 270 degrees.
    static tagAviInfo* GetAviInfo(const char* path, int32_t rotationMode);
    // Length of the window: (clip end, or the file length) - clip start.
    double GetClipAllSec();
    // Chunks of a stream up to the clip end.
    int32_t GetClipIndexNum(int32_t stream);
    // GetIndexPos in clip time; *startSec gets the chunk's clip time.
    int32_t GetClipIndexPos(int32_t stream, double seconds, int32_t keyBack, double* startSec);
    // Re-targets a paused reader: queue, ring and window (the start is not
    // clamped), clears the end flags and lets the paused thread go on.
    void SetPlayEnv(CQue* frameQue, CRingBuf* pcmRing, double clipStart, double clipEnd);
    // Pause handshake of the decode thread. Nothing when the pause already
    // has that state. Pausing waits up to about a second for the thread to
    // acknowledge: 1 when it did (or for a resume), 0 when it did not (no
    // decode thread runs, or the play thread, which has no pause).
    int32_t SetDecodePause(int32_t pause);
    // Times a pause entered its wait for the acknowledgement (tests).
    uint32_t PauseWaitCount() const { return m_PauseWaitCount.load(); }
    // A delay given to the clip form is taken as 0 (with a line on stderr)
    // when it is not finite or beyond an hour either way.
    static double SaneAudioDelay(double seconds);
    // The clip form's widest or highest crop, in pixels.
    static constexpr int64_t kMaxClipCrop = 16384;

    // ==== follow-up player ====
    // Plays a file that may still be growing. The owner sets m_PlaySpeed
    // before FollowUpPlayStart (and at any time after) and hands the threads
    // a newer index with FollowUpUpdateItems. Frames arrive as
    // tagFollowUpFrame records that the consumer puts back into their
    // `owner` queue after use (two exist, so at most two frames are in
    // flight); frames come in output mode 0 whatever the codec.
    struct tagFollowUpFrame {
        int32_t cx = 0;
        int32_t cy = 0;
        double time = 0;
        uint8_t* pixels = nullptr;  // (cx + 16) x (cy + 16) x 4 bytes
        CQue* owner = nullptr;
    };
    // ReadOpen without read cache; the path is not recorded. Same codes.
    int32_t FollowUpOpen(const char* path);
    // Starts the sound and the video thread. 1 when both run; 0 when the
    // object is no open reader or a thread could not be started: a thread
    // that did start is stopped again, so nothing runs.
    int32_t FollowUpPlayStart(CQue* frameQue, CRingBuf* pcmRing);
    void FollowUpPlayStop();
    void FollowUpClose();
    // The owner's side of the update handshake: pauses both threads, hands
    // them the newer tree (SetItems, which takes it over) and lets them go on.
    void FollowUpUpdateItems(tagAviItem* tree);
    // The latest key frame after index and not after target; -1 when there
    // is none, or when the index ends before a key frame beyond target.
    int32_t GetNextBestKeyFrameNo(int32_t stream, int32_t index, int32_t target);

    // ==== movie repair ====
    // Rebuilds a ZEM file whose recording ended abnormally from a flat scan
    // of its chunks, copying them through the writer. progress runs 0..50
    // while scanning and 50..100 while copying; a non-zero stop flag ends the
    // work (the destination is then closed and readable with what was
    // copied). 1 when the destination was written, 0 on failure or stop. A
    // file with more chunks than the record limit fails before anything is
    // written. The object must be closed; one call at a time per object
    // (each call keeps its records to itself, so objects repair in parallel).
    int32_t MakeRemakeData(const char* srcPath, const char* dstPath, std::atomic<int32_t>* stopFlag,
                           std::atomic<int32_t>* progress);
    // Most chunk records a repair keeps (32 bytes each), which bounds its
    // memory. The default takes any file; a smaller limit makes the repair
    // of a larger file fail as cleanly as an allocation failure does.
    void SetRemakeRecordLimit(int32_t records) { m_RemakeRecordLimit = records > 0 ? records : 0; }

    // ======================================================================
    // State, in one part per concern. Members that callers read or set
    // directly are public; the rest is private. Beside each part: the thread
    // that may touch it and the lock that guards it.
    //
    // The three mutexes:
    //   m_Mutex (recursive, the file mutex): the chunk tree and everything
    //     pointing into it while it changes or is copied (SetItems,
    //     SetItemsForFlush, CopyItems, WriteStream's appends, the header
    //     rewrite, SetAbnormalFlg, SetInitialFrames), the writer's buffers
    //     and file position while a chunk goes out, and a reader's file
    //     position and read cache (GetFileData, GetCurAudioLevel).
    //   m_VideoWriteMutex: one WriteZEMVideo at a time (the encoder's frame
    //     buffers); WriteBlockStart holds it to keep frames out.
    //   m_AudioWriteMutex: one WriteZEMAudio at a time (the ADPCM encoder);
    //     WriteBlockStart holds it, after the video one, to keep sound out.
    // The Huffman write threads have locks of their own (AviCodecDetail.h).

    // ---- file and chunk tree ----
    // The owner's thread opens and closes. A writer's tree is changed under
    // m_Mutex (another thread may copy it for a flush copy); a reader's tree
    // changes only in SetItems, under m_Mutex, with no play thread running
    // (the follow-up player pauses its threads for it).
public:
    tagAviItem* m_ItemRoot;
    uint32_t m_FileOpen;
    int32_t m_AudioStrNo;
    uint8_t* m_WaveFormatEx;  // copy of the sound strf, NULL without sound
    uint32_t m_WaveFormatExLen;

private:
    HANDLE m_Mutex;       // the reader's file position and its reads (recursive)
    HANDLE m_FileHandle;  // file position: m_Mutex (reader), the disk-write hand-over (writer)
    uint32_t m_WriteOpen;
    char m_FilePath[1024];
    int32_t m_StreamNum;
    int32_t m_VideoStrNo;
    CAdpcm m_Adpcm;  // reader: GetCurAudioLevel (m_Mutex); writer: WriteZEMAudio (m_AudioWriteMutex)

    // ---- reader ----
    // Set by ReadOpen and SetItems on the owner's thread and read-only while
    // a play, decode or follow-up thread runs: the threads read the index
    // without a lock.
public:
    uint32_t m_IsAvi2;
    BITMAPINFOHEADER* m_BitmapInfoHeader;  // the video strf in the tree (not owned)
    int32_t m_FrameWidth;                  // |biWidth|, 0 when the format is unusable
    int32_t m_FrameHeight;                 // |biHeight|
    int32_t m_MicroSecPerFrame;            // avih time base (or the strh one when avih has none)
    int32_t m_VideoFrameNum;
    tagAviItem* m_MoviList;  // the first movi list (a writer: the current RIFF's, m_Mutex)
    tagAviItem* m_Idx1;
    // Chunk buffer of ReadChunkToWorkBuf: the owner's thread, or while one
    // runs, the thread that decodes (play, decode or follow-up video).
    uint8_t* m_WorkBuf;
    // The position. The owner's thread; from the start of a play or decode
    // thread until it has stopped, that thread's (the follow-up player: the
    // video index its video thread's, the sound index its sound thread's).
    // The video index is atomic because a clock on another thread reads it
    // (GetCurSec) while the thread moves it; only its owner writes it.
    std::atomic<int32_t> m_VideoPlayIndexNo;
    int32_t m_AudioPlayIndexNo;
    double m_AudioSeekOffset;

private:
    int32_t m_AudioFrameNum;
    int32_t m_IndexNum[2];
    uint8_t* m_SuperIndex[2];  // "indx" data in the tree, NULL when absent
    zemriff::StdIndexTable m_StdIndex[2];
    zemriff::Idx1Table m_Idx1Map[2];  // idx1 entries per stream
    bool m_Idx1MapBuilt[2];
    int64_t m_Idx1Offset;  // added to idx1 offsets for the chunk header
    uint32_t m_WorkBufLen;
    // Read cache: m_Mutex.
    uint8_t* m_ReadCache[4];
    int64_t m_ReadCachePos[4];
    int32_t m_ReadCacheTime[4];
    uint32_t m_ReadCacheLen[4];  // bytes a block really holds (short near the end)
    int32_t m_ReadCacheSize;
    int32_t m_ReadCacheNum;
    // Raw sound feed (AddAudioChunkToRingBuf, GetAudioData): the owner's thread.
    int32_t m_CurAudioChunkNo;
    int32_t m_CurVideoChunkNo;
    CRingBuf m_AudioRingBuf;
    // Decoder output, like m_WorkBuf: the thread that decodes.
    int32_t m_OutputMode;
    uint8_t* m_VideoFrame;  // width x height x 4, the held frame once asked for again
    int32_t m_VideoFrameIndexNo;

    void ResetReaderState();
    int32_t LoadStdIndexes(int32_t stream, bool fromTree);
    void FindIdx1Map(int32_t stream);
    int32_t ReadDirect(int64_t position, uint32_t size, uint8_t* buffer);
    int32_t SetupVideoBuffers();
    void CloseReader();

    // ---- writer ----
    // The owner's thread, the Huffman write threads (through WriteStream)
    // and the disk-write thread. The tree, the header pointers, the index
    // cursors and the current write buffer: m_Mutex. FlushAll and
    // WaitFlushDiskWriteEnd run with frames and sound held off
    // (WriteBlockStart) and the Huffman write threads idle instead.
public:
    uint8_t* m_AviSuperIndex[2];  // "indx" data of the writer's tree (m_Mutex)

private:
    char m_WriteOpenPath[1024];
    BITMAPINFOHEADER m_BitmapInfoHeaderCopy;
    WAVEFORMATEX m_WaveFormatExCopy;
    double m_FrameRate;
    int32_t m_InputMode;
    int32_t m_AdpcmEncodeMode;  // m_AudioWriteMutex
    int32_t m_CurRiff;
    int32_t m_CurStdIndex[2];
    int32_t m_LastCurStdIndex[2];
    uint8_t* m_CurStdIndexPtr[2];
    uint8_t* m_AviHeader;
    uint8_t* m_DmlHeader;
    uint8_t* m_StrHeader[2];
    uint32_t m_SuggestedBufferSize[2];
    int32_t m_CurMoviListRiff;  // the RIFF whose movi list m_MoviList holds
    int64_t m_CurSeekPos;
    uint32_t m_WriteOldHeader;
    // Two write buffers. A buffer belongs to the writer's side until it is
    // queued on m_DiskWriteQue, then to the disk-write thread until its free
    // event is set again; the file handle's position likewise (SeekFile
    // waits for the thread first).
    uint8_t* m_DiskWriteBuf[2];
    uint32_t m_DiskWriteBufPos[2];
    int32_t m_CurDiskWriteBuf;
    uint32_t m_DiskWriteBufLen;
    CQue m_DiskWriteQue;
    HANDLE m_DiskWriteBufFreeEvent[2];
    HANDLE m_DiskWriteThread = nullptr;  // joined by StopDiskWriter
    // Write statistics: the disk-write thread only (cleared before it starts).
    uint32_t m_LastWriteTick;
    uint32_t m_LastWriteSize;
    uint32_t m_TotalPermitWriteTime;
    uint32_t m_MaxNeedWritePerMSec;
    int64_t m_WriteSize;
    std::atomic<uint32_t> m_InFlush;
    std::atomic<uint32_t> m_WriteError;
    HANDLE m_AudioWriteMutex;  // one sound write at a time (the ADPCM coder and the stream)
    HANDLE m_VideoWriteMutex;  // one picture write at a time

    // Closes a writer: with finish, writes every queued frame, the headers
    // and indexes (Close); without, drops the copy unwritten.
    int32_t CloseWriter(bool finish);
    void FindWriterHeaders();
    void ClearWriteStats();
    // Write buffers and the disk-write thread; 0 when either cannot be had
    // (nothing is then left of them).
    int32_t StartDiskWriter(uint32_t bufLen);
    // Ends the disk-write thread (after what is queued) and frees the buffers.
    void StopDiskWriter();
    int32_t WriteData(const void* buffer, size_t length);
    int32_t SeekFile(int64_t position);
    int32_t WriteItems(tagAviItem* item);
    int32_t WriteItemHeader(tagAviItem* item);
    tagAviItem* CurrentMoviList();
    int32_t AddStdIndexChunk(int32_t stream);
    void RefreshStdIndexPtr(int32_t stream);
    static void* DiskWriteThread(void* param);
    static void* WriteHeaderThread(void* param);
    // The flush copy's header writer: joined by the next StartWriteHeader
    // and by the destructor (the owner's thread).
    HANDLE m_HeaderThread = nullptr;

    // ---- frame codecs ----
    // Encoder: the caller of WriteZEMVideo (m_VideoWriteMutex); the Huffman
    // write threads read the frame size and codec, set before they get a
    // frame. Decoder: the thread that decodes, as m_WorkBuf.
    struct tagZemCodecState;
    struct ZemCodecStateFree {
        void operator()(tagZemCodecState* state) const;
    };
    int32_t m_ZEEncodeCX = 0;
    int32_t m_ZEEncodeCY = 0;
    int32_t m_ZEEncodeMode = -1;  // codec number, -1 = not encoding
    int32_t m_ForFull = 0;        // 1 = single-threaded mode
    int32_t m_ZEEncodeBufNo = 0;
    int32_t m_HuffmanWriteThreadNum = 0;
    int32_t m_UseNullFrameError = 0;
    int32_t m_HuffmanDecodeThreadNum = 0;
    int32_t m_HuffmanDecodeThreadWish = -1;
    int32_t m_HuffmanWriteThreadWish = 0;
    int32_t m_Trimming = 0;
    int32_t m_TrimmingStartPoint[2] = {0, 0};
    int32_t m_TrimmingEndPoint[2] = {0, 0};
    // Buffers, coders and threads of both directions.
    std::unique_ptr<tagZemCodecState, ZemCodecStateFree> m_ZemCodec;

    tagZemCodecState& ZemCodec();
    int32_t InitZEEncode(int32_t width, int32_t height, int32_t codec, int32_t quality, int32_t inputMode,
                         int32_t singleThreaded);
    // Starts n Huffman write threads; 0 when one cannot be started (those
    // that did are stopped again).
    int32_t StartHuffmanWriteThreads(int32_t n);
    void HuffmanWriteThread(int32_t k);
    // Threaded mode: the request of one frame (picture false: an empty
    // chunk; a DCT frame with frame NULL reads the planes the stage set),
    // made on the caller or the transform stage; returns the key flag.
    int32_t MakeWriteRequest(const void* frame, bool picture, int32_t key, zemriff::codec::WriteReq* r);
    // Hands a request to the write threads, waiting while all are busy.
    void QueueWriteRequest(zemriff::codec::WriteReq&& r);
    void TransformStageThread();
    int32_t QueueTransform(const void* frame, int32_t key);
    void StopTransformStage();
    // The Huffman decode pool of a reader (none for 0 threads); false when
    // a thread could not be started (no pool is then kept).
    bool StartDecodePool(tagZemCodecState& st, int32_t threads);
    int32_t GetDctFrame(uint8_t* buffer, int32_t idx);
    int32_t WriteZEMVideoFull(const void* frame, int32_t key);
    // The single-threaded mode's payload of one frame (in the encoder's
    // work buffers, valid until the next frame): its size, *key updated.
    uint32_t EncodeFramePayloadFull(const void* frame, bool* key, const uint8_t** payload);
    uint32_t EncodeDctPayloadFull(const void* frame, bool* key, const uint8_t** payload);
    int32_t EncodeZEFrameFull(const void* frame, bool key, void* out, int32_t capacity, int32_t* keyOut);
    int32_t ConvertZEFrame(const void* frame, uint8_t* out);
    int32_t DecodeZEChunk(uint32_t sizeWord, uint8_t* buffer, int32_t op);
    void OutputZEContent(uint8_t* buffer);

    // ---- decode and play threads ----
    // m_ThreadBusy counts the running workers (the play or decode thread, or
    // the follow-up player's two); each stop flag is polled by its thread,
    // and the owner joins the threads (m_WorkerThread) at every stop and
    // before every start, also after they ended on their own.
    // The other members are set before a start and only read while a thread
    // runs. The frame queue and the ring lock themselves.
public:
    // Read by the running thread at every pass (a hand-over changes them).
    std::atomic<CQue*> m_PlayVideoQue{nullptr};
    std::atomic<CRingBuf*> m_PlayAudioRingBuf{nullptr};
    std::atomic<uint32_t> m_ThreadBusy{0};
    std::atomic<uint32_t> m_DecodeEndOfFileVideo{0};
    std::atomic<uint32_t> m_DecodeEndOfFileAudio{0};

private:
    std::atomic<uint32_t> m_StopReq{0};
    HANDLE m_WorkerThread[2] = {nullptr, nullptr};  // the owner's thread only
    int32_t m_OutFreq = 0;
    int32_t m_OutCh = 0;
    int32_t m_OutBits = 0;
    int32_t m_SetAudioDelay = 0;
    double m_AudioDelaySec = 0;

    static void* DecodeThreadEntry(void* param);
    static void* PlayThreadEntry(void* param);
    void DecodeThread();
    void PlayThread();
    // Places the sound at the current time minus the audio delay; returns
    // the lead-in in milliseconds (0 when the sound is not held back).
    int32_t ApplyAudioDelay();
    // Size of the decode buffer a frame record needs, and the picture size
    // it reports (the crop when one is set).
    void FrameRecordSize(int32_t* cx, int32_t* cy, size_t* bytes) const;
    // Asks every worker to stop and joins them (also those that ended).
    void StopWorkerThreads();

    // ---- clip window, rotation and pause (the editor's clip form) ----
    // Set at open on the owner's thread; the window and the pause flags are
    // also read by the running thread at every pass, and changed only while
    // it is paused or stopped (SetPlayEnv, the hand-over).
public:
    std::atomic<double> m_StartSec{0.0};  // file seconds; never negative after ReadOpen
    std::atomic<double> m_EndSec{-1.0};   // negative = the end of the file
    int32_t m_VideoRotation = 0;          // 0, 90, 180 or 270
    // The format consumers see (width and height swapped for 90 and 270);
    // m_BitmapInfoHeader points at it in the clip form.
    BITMAPINFOHEADER m_BitmapInfoHeaderOut{};
    BITMAPINFOHEADER* m_BitmapInfoHeaderRaw = nullptr;  // the stream's own, in the tree
    std::atomic<uint32_t> m_DecodePauseReq{0};
    std::atomic<uint32_t> m_DecodePause{0};

private:
    int32_t m_ClipForm = 0;
    std::atomic<uint32_t> m_PauseWaitCount{0};
    std::vector<uint8_t> m_ClipScratch;  // the decoded (rotated) frame, the decoding thread's
    std::vector<uint8_t> m_ClipRotated;

    void ResetClipState();
    int32_t GetClipFrame32(uint8_t* buffer);
    // Hand-over of a running thread to another queue and ring.
    void HandOver(CQue* frameQue, CRingBuf* pcmRing);
    // Ends a decode pause and wakes the paused decode thread.
    void EndDecodePause();
    // Sound bytes the decode thread keeps in the ring.
    int64_t DecodeRingTarget(int64_t sourceHalfSecond) const;

    // ---- follow-up player ----
    // Atomics shared by the owner and the two threads; the pooled frame
    // records belong to whoever took them from a queue last.
public:
    std::atomic<double> m_PlaySpeed{1.0};
    std::atomic<double> m_VideoTargetSec{0.0};
    std::atomic<uint32_t> m_StopReq1{0};  // sound thread
    std::atomic<uint32_t> m_StopReq2{0};  // video thread
    std::atomic<uint32_t> m_PlayError{0};

private:
    CQue m_FollowUpRes;
    std::atomic<uint32_t> m_FollowUpUpdateReq{0};
    std::atomic<uint32_t> m_FollowUpUpdateAck1{0};
    std::atomic<uint32_t> m_FollowUpUpdateAck2{0};
    // Guards the changes of the update request, the acknowledgements, the
    // follow-up stop flags and the follow-up thread count, and the ends of
    // a decode pause and of its request, so that a wait on m_FollowUpWake
    // for any of them never misses its wake-up.
    std::mutex m_FollowUpLock;
    std::condition_variable m_FollowUpWake;
    tagFollowUpFrame m_FollowUpFrame[2];

    static void* FollowUpSoundThreadEntry(void* param);
    static void* FollowUpVideoThreadEntry(void* param);
    void FollowUpSoundThread();
    void FollowUpVideoThread();
    // On a follow-up thread: acknowledges the owner's update request and
    // waits until the owner has set the new tree or `stop` is raised.
    void FollowUpHoldForUpdate(std::atomic<uint32_t>& ack, const std::atomic<uint32_t>& stop);
    // On a follow-up thread, as its last touch of the object: one thread less.
    void FollowUpThreadEnded();

    // ---- movie repair ----
    // The owner's thread. Each MakeRemakeData keeps its chunk records in a
    // job of its own (AviRepair.cpp). By default, more records than any file
    // of ours can justify (a record per 8 bytes of a 16 GiB file).
    int32_t m_RemakeRecordLimit = 0x7fffffff - 1000;
};
