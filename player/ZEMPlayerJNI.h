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

#include <cstdint>
#include <memory>
#include <vector>

#include "DctEnc.h"
#include "Huffman.h"

class CQue;
struct tagMyHandleObj;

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
    // 0 = decoded, -1 = damaged (or not set up); after a failed frame delta
    // frames are refused (-1) until a key frame decodes.
    int32_t DecodeDctFrame(uint32_t fourcc, int32_t keyFlag, const uint8_t* payload, uint32_t payloadLen,
                           uint8_t* outBuf, uint32_t outBufLen);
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
    bool m_DctNeedKey = false;              // a frame failed: deltas are refused until a key frame decodes
    CHuffman m_Huffman;                     // shared by the decode threads, which only read its table
    CQue* m_DecodeQue[8] = {};              // NULL while the threads are stopped
    tagMyHandleObj* m_DecodeEvent[8] = {};  // each thread's completion event
    tagThreadArg m_ThreadArg[8] = {};
    int32_t m_DecodeThreadNum = 0;  // fixed at construction
    std::unique_ptr<HuffmanThreadSet> m_PartThreads;
    std::vector<uint8_t> m_DeltaScratch;  // delta words longer than the output buffer
};
