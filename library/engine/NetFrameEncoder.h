#pragma once
// CNetFrameEncoder: turns a stream of frames into ZEM video frame records
// for network streams and re-encoding jobs. Each record is
//   {u32 key flag; u32 chunk size; chunk}
// where the chunk has the layout of a ZEM frame payload (ZemPayload.h), so
// CZEMPlayerJNI::DecodeFrame / DecodeDctFrame read it with the mode's
// FourCC. Modes and their FourCCs:
//   0 "ZEM1" (YV12)   1 "ZEM0" (RGB24)   2 "ZEM2" (DCT)   3 "ZEM3" (DCT+)
//   4 "ZEM5" (YV12, key frames with byte differences)
//   5 "ZEM4" (RGB24, key frames with byte differences)
//   6 "ZEM6" (DCT, Huffman-packed)   7 "ZEM7" (DCT+, Huffman-packed)
// The mode number is the ZEM codec number of the same FourCC.
//
// One thread at a time per object. Buffers are allocated by InitEncode;
// Encode allocates nothing.

#include <cstdint>
#include <memory>
#include <vector>

#include "DctEnc.h"
#include "ZemFrameCoder.h"

struct tagShrinkDatYV12;

class CNetFrameEncoder {
public:
    CNetFrameEncoder();
    ~CNetFrameEncoder();
    CNetFrameEncoder(const CNetFrameEncoder&) = delete;
    CNetFrameEncoder& operator=(const CNetFrameEncoder&) = delete;

    // Frames of srcWidth x srcHeight in the input layout (the DCT coder's
    // input modes: 0 RGB32 top-down, 4 RGB32 bottom-up, 1-3 the YV12
    // layouts, which only the DCT modes 2, 3, 6, 7 take). outHeight 0 keeps
    // the source size; else the output is outHeight rows and
    // trunc(outHeight / srcHeight x srcWidth) columns rounded down to even.
    // quality 0-100 for the DCT modes. 1 when ready, 0 when refused (a mode,
    // size or layout outside those, no memory, a DCT worker that would not
    // start); any earlier set-up is ended first.
    int32_t InitEncode(int32_t srcWidth, int32_t srcHeight, int32_t mode, int32_t quality, int32_t outHeight,
                       int32_t inputLayout);
    void EndEncode();
    // Encodes one frame into out (RecordCapacity() bytes): a key frame when
    // forceKey is set or no frame came before, else what the mode prefers.
    // Returns 1 for a key frame, 0 for a delta frame; 0 without a frame or
    // set-up (out untouched then). The record's key flag is forceKey for a
    // forced key frame, else 1 or 0.
    int32_t Encode(const void* frame, int32_t forceKey, uint8_t* out);

    uint32_t RecordCapacity() const { return m_RecordCapacity; }
    int32_t GetOutputWidth() const { return m_OutWidth; }
    int32_t GetOutputHeight() const { return m_OutHeight; }
    static uint32_t FourCCOfMode(int32_t mode);
    // The output size rule of InitEncode; 0 x 0 for sizes it refuses.
    static void OutputSize(int32_t srcWidth, int32_t srcHeight, int32_t outHeight, int32_t* width, int32_t* height);

private:
    bool IsDctMode() const { return m_Mode == 2 || m_Mode == 3 || m_Mode == 6 || m_Mode == 7; }
    // The frame at the output size: the source, or the scaled copy.
    const void* Scaled(const void* frame);
    uint32_t EncodeRaw(const void* picture, bool* key, uint8_t* chunk);
    uint32_t EncodeDct(const void* picture, bool* key, uint8_t* chunk);

    int32_t m_SrcWidth = 0;
    int32_t m_SrcHeight = 0;
    int32_t m_OutWidth = 0;
    int32_t m_OutHeight = 0;
    int32_t m_Mode = -1;  // -1 = not set up
    int32_t m_InputLayout = 0;
    uint32_t m_ContentBytes = 0;  // raw modes: converted frame bytes
    uint32_t m_RecordCapacity = 0;
    int32_t m_Toggle = 0;         // which frame buffer holds the current frame
    bool m_HavePrevious = false;  // a frame was encoded since set-up
    std::vector<uint8_t> m_Frame[2];
    std::vector<uint8_t> m_ScaledFrame;
    zemriff::codec::EncodeWork m_Work;  // Huffman coder and payload buffers
    std::unique_ptr<CDctEnc> m_Dct;
    std::vector<uint8_t> m_Record[2];      // DCT records: non-key and key candidates
    tagShrinkDatYV12* m_Shrink = nullptr;  // planar YV12 shrink, prepared per size pair
};
