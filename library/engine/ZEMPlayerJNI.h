#pragma once
// CZEMPlayerJNI: the player's movie-handle object. This header carries its
// decoder part: the ZEM frame decoders ("ZEM0".."ZEM8") with their Huffman
// stage on up to eight threads, the DCT decoder driver, and the colour
// adjustment the video view runs on every drawn frame.
//
// Threads: one decoding thread per object at a time (the owner's reader or
// engine thread) calls the Decode*, Init/EndDctDecode and StopHuffmanThreads
// members. AdjustColor is static and reentrant.
//
// Frame payloads are the ones CAviFile writes (ZemPayload.h). Every size in
// a payload is checked against the payload length and the buffers; a
// damaged payload fails that frame only (-1) and never touches memory
// outside the buffers given.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "AviFile.h"  // BITMAPINFOHEADER, WAVEFORMATEX
#include "DctEnc.h"
#include "Huffman.h"
#include "winport.h"

class CQue;
struct tagMyHandleObj;
struct tagVideoQUE;

class CZEMPlayerJNI {
public:
    CZEMPlayerJNI();
    virtual ~CZEMPlayerJNI();
    CZEMPlayerJNI(const CZEMPlayerJNI&) = delete;
    CZEMPlayerJNI& operator=(const CZEMPlayerJNI&) = delete;

    // One frame of "ZEM0", "ZEM1", "ZEM4", "ZEM5" or "ZEM8" (other FourCCs,
    // the DCT ones included, are ignored and give 0). payloadLen bytes of
    // payload. workBuf (workBufLen bytes, at least the codec's content size
    // for width x height) holds the decoded content of the previous frame:
    // a key frame replaces it, a delta frame (keyFlag 0) is added to it.
    // outBuf holds width x height x 4 bytes; it is scratch for delta frames
    // (whose words may also need a buffer of the object's for frames of a
    // few pixels) and, with outFlag set, receives the picture as 32-bit pixels, rows in
    // the order the player draws (bottom-up). outFlag 0 only brings workBuf
    // up to date. 0 = decoded, -1 = damaged payload or buffers too small
    // (that frame only: workBuf is unchanged after a failed delta frame and
    // undefined after a failed key frame, so the caller goes on from a key
    // frame).
    int32_t DecodeFrame(uint32_t fourcc, int32_t keyFlag, const uint8_t* payload, uint32_t payloadLen, uint8_t* workBuf,
                        uint32_t workBufLen, uint8_t* outBuf, int32_t width, int32_t height, int32_t outFlag);
    // One frame of "ZEM2", "ZEM3", "ZEM6" or "ZEM7" (other FourCCs give 0)
    // at the size of InitDctDecode into outBuf (outBufLen bytes, at least
    // width x height x 4), which also takes the Huffman-decoded record.
    // With outFlag 0 only the decoder's reference is brought up to date (no
    // picture: outBuf is scratch), for the frames before a sought one.
    // 0 = decoded, -1 = damaged (or not set up); after a failed frame delta
    // frames are refused (-1) until a key frame decodes.
    int32_t DecodeDctFrame(uint32_t fourcc, int32_t keyFlag, const uint8_t* payload, uint32_t payloadLen,
                           uint8_t* outBuf, uint32_t outBufLen, int32_t outFlag = 1);
    // Sets up DCT decoding for width x height with a worker per processor;
    // the picture comes out as 32-bit pixels, bottom-up. 0 ok, -1 failed (a
    // size the decoder refuses, no memory, a worker that would not start).
    int32_t InitDctDecode(int32_t width, int32_t height);
    void EndDctDecode();

    // Huffman stage: the data at src + headerSize (dataLen bytes, within
    // srcLen bytes of src) holds the decoded size, the table and the codes;
    // multiPart set: the eight part starts follow the data. tableKind 0 the
    // frequency table, 1 the bit-length table. Decodes at most decodedSize
    // bytes into dst. Starts the decode threads when they are not running.
    // 0 or -1 (damaged, or more than decodedSize bytes).
    int32_t DecodeHuffman(const uint8_t* src, int32_t headerSize, uint8_t* dst, uint32_t decodedSize, uint32_t dataLen,
                          int32_t multiPart, int32_t tableKind, uint32_t srcLen);

    // Colour adjustment in place on the first three bytes of each pixel:
    // brightness, contrast, saturation, temperature (each pair: on flag,
    // value -100..100), in that order. The fourth byte is left alone.
    static void AdjustColor(uint32_t* pixels, int32_t width, int32_t height, int32_t bOn, int32_t b, int32_t cOn,
                            int32_t c, int32_t sOn, int32_t s, int32_t tOn, int32_t t);

    // Ends the Huffman decode threads; the next Huffman-coded frame starts
    // them again. Close and the destructor call it.
    void StopHuffmanThreads();
    // Test hook: the decode thread count of objects made from now on as if
    // the machine had n processors; -1 = the real processor count.
    static void SetDecodeThreadCountForTest(int32_t n);
    // Threads this object splits eight-part frames over (0, 2, 4 or 8).
    int32_t DecodeThreadCount() const { return m_DecodeThreadNum; }

    // Body of a Huffman decode thread; arg is its tagThreadArg.
    static void* HuffmanDecodeThreadFunc(void* arg);

    // ==== movie handles (ZEMPlayerJNIHandles.cpp) ====
    // Any movie or sound file by a small integer handle: ZEM files through
    // CZEUtil, the rest through the system decoder's CAFUtil; decoding into
    // the slot's frame queue and PCM ring, and for a peer's stream a network
    // frame encoder and ZE-ADPCM. 17 slots; when all are taken, the oldest
    // slot that is neither running nor in use by a reader thread is taken
    // over, and when there is none the open fails (-1).
    //
    // Threads: any thread may call any of these at any time. One mutex
    // guards the slot table; a slot's objects live as long as a call uses
    // them, so a close or a take-over never pulls them from under a reader
    // blocked in GetVideoFrame, GetAudio or GetEncodedVideo (those calls end
    // as soon as their handle stops running). A handle that names no open
    // slot makes a call return its failure value (0, -1 or 0.0).
    static constexpr int32_t kHandleSlots = 17;
    static constexpr int32_t kPcmRingBytes = 1048576;
    // Result of the opens: 1 pictures, 3 pictures and sound (a sound-only
    // file shows the still picture), -1 not opened (the slot is released).
    // rotation: the system decoder's rotation value (0 the movie's own,
    // 1 none, 2..4 force 90, 180, 270 degrees); -1 the player's setting
    // (CAFUtil::SetRotationSetting). A server passes its own flag, so two
    // servers opening at once never share one.
    int32_t Open(const char* path, int32_t* handle, int32_t rotation = -1);
    // The servers' order (system decoder first, 4:2:0 frames for the
    // frame encoder).
    int32_t OpenForStream(const char* path, int32_t* handle, int32_t rotation = -1);
    // A new handle on a slot of its own (see above); -1 when every slot is
    // running or in use.
    int32_t AllocHandle();
    int32_t FindHandle(int32_t handle);
    void FreeHandle(int32_t handle);
    // 1 when a ZEM file, or a file the system decoder reads with pictures or
    // sound; 0 otherwise. Uses no slot.
    static int32_t IsSupported(const char* path);
    // The frame period in seconds (0.04 at 25 fps), from the ZEM reader or
    // else the system decoder; 0.0 without pictures. Uses no slot.
    static double GetFrameRate(const char* path);
    // The sound format; the u32 is the file's own format tag for a ZEM file
    // and 0 for the system decoder. 1, or 0 for a bad handle.
    int32_t GetAudioFormat(int32_t handle, WAVEFORMATEX* format, uint32_t* fileTag);
    int32_t GetAudioBits(int32_t handle);
    int32_t GetAudioChannels(int32_t handle);
    // The picture format; while a frame encoder exists its output size.
    int32_t GetVideoFormat(int32_t handle, BITMAPINFOHEADER* format, uint32_t* fourcc);
    double GetAllSec(int32_t handle);
    double GetCurSec(int32_t handle);
    // Seeks and makes the next encoded packet a key frame.
    void SeekTo(int32_t handle, double seconds);
    // The picture at the current position (encoder output size while one
    // exists) into pixels; 1, or 0.
    int32_t GetVideoFrame32(int32_t handle, uint32_t* pixels);
    int32_t GetCurAudioLevel(int32_t handle, uint32_t* left, uint32_t* right);
    void StartPlay(int32_t handle);
    uint32_t IsPlaying(int32_t handle);
    // 1 once the playing source has put the last of its sound into the
    // slot's ring (at once for a source without sound); 0 before, and for
    // a bad handle.
    int32_t IsSoundEnded(int32_t handle);
    void StopPlay(int32_t handle);
    // Stops, closes and releases the slot, and ends the Huffman threads.
    void Close(int32_t handle);
    // The next decoded frame (width x height x 4 bytes, at most bufferBytes
    // copied) into pixels: 1; -1 after 2000 ms without one, when the handle
    // stops running, or when the frame is larger than the buffer.
    // time, when given, receives the frame's presentation time in seconds.
    int32_t GetVideoFrame(int32_t handle, uint32_t* pixels, int64_t bufferBytes, double* time = nullptr);
    // As GetVideoFrame without the copy: the reader's record itself (its
    // pixels in the reader's output layout), which the caller owns and frees
    // with FreeVideoQue; NULL where GetVideoFrame gives -1 before its copy.
    tagVideoQUE* TakeVideoRecord(int32_t handle);
    // Exactly bytes bytes of PCM: the count; the last of the sound when
    // shorter; -1 at once when the whole sound has been taken, after 2000 ms
    // without sound, or when the handle stops running.
    int32_t GetAudio(int32_t handle, uint8_t* buffer, int32_t bytes);
    // Starts the slot's network frame encoder (mode, quality, output height,
    // frames per second limit, 0 = none). 1, or 0.
    int32_t StartEncode(int32_t handle, int32_t mode, int32_t quality, int32_t outHeight, int32_t rateLimit);
    // The next encoded packet from its time field on (u32 ms, u32 kind, u32
    // size, data: size + 12 bytes): 1; -1 after 2000 ms without one, when
    // the handle stops running, or when the packet is larger than
    // bufferBytes (it is dropped).
    int32_t GetEncodedVideo(int32_t handle, uint8_t* buffer, int32_t bufferBytes);
    // One ZE-ADPCM block of bytes bytes of the slot's PCM (8-bit widened to
    // 16), always coded as two channels, at out + offset: the block size, or
    // 0 for a bad handle.
    int32_t EncodeAudioADPCM(int32_t handle, const uint8_t* pcm, int32_t bytes, uint8_t* out, int32_t offset);

    // Set by the owner; copied to the slot's source at each start.
    std::atomic<double> m_Speed{1.0};

private:
    class HuffmanThreadSet;
    struct tagThreadArg {
        CZEMPlayerJNI* owner;
        int32_t threadNo;
    };

    // Starts the decode threads when the count is not 0 and they are not
    // running; on a refused start the ones started are stopped again and
    // frames decode on the calling thread.
    void StartHuffmanThreads();
    // Payload content into dst (at most capacity bytes), Huffman stage
    // included; the decoded size or -1.
    int64_t DecodeContent(const uint8_t* payload, uint32_t payloadLen, uint8_t* dst, uint32_t capacity,
                          int32_t tableKind, bool dct);

    std::unique_ptr<CDctEnc> m_Dct;  // set up per movie by InitDctDecode
    int32_t m_DctWidth = 0;          // size of the DCT set-up, 0 = none
    int32_t m_DctHeight = 0;
    bool m_DctNeedKey = false;               // a frame failed: deltas are refused until a key frame decodes
    CHuffman m_Huffman;                      // shared by the decode threads, which only read its table
    CQue* m_DecodeQue[8] = {};               // NULL while the threads are stopped
    tagMyHandleObj* m_DecodeEvent[8] = {};   // each thread's completion event
    tagMyHandleObj* m_DecodeThread[8] = {};  // each thread, joined by StopHuffmanThreads
    tagThreadArg m_ThreadArg[8] = {};
    int32_t m_DecodeThreadNum = 0;  // fixed at construction
    std::unique_ptr<HuffmanThreadSet> m_PartThreads;
    std::vector<uint8_t> m_DeltaScratch;  // delta words longer than the output buffer

    // ---- movie handles ----
    struct tagHandleTbl {
        uint32_t used;
        uint32_t handle;
        uint32_t allocTick;
        int32_t type;  // 1 CAFUtil, 3 CZEUtil, 0 none
    };
    struct tagHandleSlot;  // the slot's objects (ZEMPlayerJNIHandles.cpp)
    // The slot of a handle and its objects, taken under m_HandleMutex.
    std::shared_ptr<tagHandleSlot> UseSlot(int32_t handle, int32_t* index = nullptr, int32_t* type = nullptr);
    void ReleaseSlot(int32_t index, const std::shared_ptr<tagHandleSlot>& slot);
    // AllocHandle's work: the new slot comes back marked as being opened,
    // which keeps it from a take-over until the caller clears the mark.
    int32_t AllocSlot(std::shared_ptr<tagHandleSlot>* slot, int32_t* index);
    template <class Fn>
    int32_t OpenWith(const char* path, int32_t* handle, Fn order);

    std::mutex m_HandleMutex;  // m_HandleTbl, m_Slots
    tagHandleTbl m_HandleTbl[kHandleSlots] = {};
    std::shared_ptr<tagHandleSlot> m_Slots[kHandleSlots];
    uint32_t m_HandleCounter = GetTickCount();  // m_HandleMutex
};
