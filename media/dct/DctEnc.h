#pragma once
// CDctEnc: the ZEM DCT video codec ("ZEM2-DCT", "ZEM2-DCT+", "ZEM3-DCT",
// "ZEM3-DCT+"). One object serves one direction: an owner encodes with one
// object and decodes with another.
//
// Frame record (little-endian), as stored in a ZEM video chunk:
//   0  i32  pW, negated for the DCT+ variants (mode bit 1)
//   4  i32  pH, negated for the ZEM3 generation (mode bit 0)
//   8  i32  quality 0..100 the frame's quantisers were made from
//  12  i32  Y stream bytes   16  i32  U stream bytes   20  i32  V stream bytes
//  24  non-key DCT+ frames only: the vector section, floor(bits / 8) + 1
//      bytes, its length stored nowhere
//  then the Y, U and V streams, each ceil(bits / 8) bytes.
// The record does not say whether it is a key frame: the container does.
//
// Bit streams are least significant bit first. Writers store 32-bit words
// (3 bytes of room after the last byte written); readers here take the
// buffer's length and never read past it.

#include <cstdint>

#include "Que.h"

// One entry of the value-code table: code bits (first sent in bit 0), length.
struct tagWriteBitData {
    uint16_t code;
    uint16_t length;
};

// The 24-byte record header; the decoder's copy keeps the sizes positive.
struct tagDCTFileHeader {
    int32_t Width;
    int32_t Height;
    int32_t Quality;
    int32_t LengthY;
    int32_t LengthU;
    int32_t LengthV;
};
static_assert(sizeof(tagDCTFileHeader) == 24);

// Where the parts of one checked record lie.
struct tagDctRecordView {
    tagDCTFileHeader header;  // sizes positive
    uint32_t mode;            // DCT mode from the header's signs
    const unsigned char* vectors;  // vector section, or nullptr
    int32_t vectorBytes;
    const unsigned char* stream[3];  // Y, U, V
    int32_t streamBytes[3];
};

class CDctEnc {
public:
    // ==== shared: modes, tables, quality, value code, scan orders, vectors, frame record ====

    // DCT modes: bit 0 the ZEM3 generation (zero-run family B, row-interleaved
    // scans), bit 1 the DCT+ variants (motion compensation).
    static constexpr uint32_t kModeZem3 = 1;
    static constexpr uint32_t kModePlus = 2;
    // Codec number (2, 3, 6, 7) to DCT mode, -1 for other codecs.
    static int DctModeOfCodec(int codec);
    static int CodecOfDctMode(uint32_t mode);
    // Each dimension rounded up to a multiple of 16.
    static int PadSize(int size) { return (size + 15) & ~15; }

    // Scan orders of one plane stream.
    enum ScanOrder : int {
        ScanKeyRaster = 1,       // ZEM2 key: per block DC difference, then positions 1..63; run written per block row
        ScanKeyRows = 2,         // ZEM3 key: per block row, the DC differences, then position k of every block
        ScanNotKeyRaster = 3,    // ZEM2 non-key: per block positions 0..63; one run through the plane
        ScanNotKeyRows = 4,      // ZEM3 non-key: per block row, position k of every block
    };
    static ScanOrder ScanOrderOf(uint32_t mode, bool isKey);

    // Zigzag order: {row, column, row * 8 + column}; scan position k stands
    // for natural index ZigZag[k][2].
    static const int ZigZag[64][3];
    // Quantisation tables K.1 (luminance) and K.2 (chrominance) of the JPEG
    // standard, row by row as printed; applied transposed.
    static const int m_quantumybase[64];
    static const int m_quantumbbase[64];

    CDctEnc();
    ~CDctEnc();
    CDctEnc(const CDctEnc&) = delete;
    CDctEnc& operator=(const CDctEnc&) = delete;

    // Makes the current quantiser tables for quality and type (0: scaled base
    // tables, any other value: the flat table of the DCT+ non-key frames),
    // through the two-slot memory. Must not run while a transform or an
    // entropy decode of this object uses the tables.
    void SetQuality(int quality, unsigned int type);
    void SetUserQuality(int quality);
    // 1.0f / (natural[i] * 2^20) for the current luma and chroma tables; the
    // forward kernels' quantiser tables (flat tables: every entry the same).
    void MakeForwardFactors(float* luma, float* chroma) const;

    void MakeDctTbl();
    void MakeBitCountTbl();
    void MakeWriteBitData();

    // Value code. Values of magnitude 2048 or more have no code (a decoder
    // would read their prefix as a zero run); the writer saturates them to
    // +-2047 (ClampCodeValue), and the table entries for 2048..4095 hold the
    // +-2047 codes. So that the encoder's own state stays what a decoder
    // rebuilds, encoders clamp quantised coefficients with ClampCodeValue
    // before they rebuild a block from them, and the plain DCT variants keep
    // as the previous frame's coefficient the previous one plus the coded
    // (saturated) difference.
    static constexpr int kMaxCodeValue = 2047;
    static int ClampCodeValue(int v) { return v < -kMaxCodeValue ? -kMaxCodeValue : v > kMaxCodeValue ? kMaxCodeValue : v; }
    // Table entry of v (any int; saturated). Needs MakeWriteBitData.
    const tagWriteBitData& ValueCode(int v) const { return m_WriteBitData[ClampCodeValue(v) + 4095]; }

    // Bit writers: store (byte at pos / 8) | code << (pos % 8) as one 32-bit
    // word, clearing the 3 bytes after; WriteBit returns len, WriteEncodeInfo
    // advances *pos by len.
    static int WriteBit(int pos, unsigned char* buf, int code, int len);
    static void WriteEncodeInfo(unsigned char* buf, int* pos, int code, int len);
    // One zero-run code: family A for 1..1024 zeros, family B for 1..65536.
    // Returns the bits written.
    static int WriteRunA(unsigned char* buf, int pos, int zeros);
    static int WriteRunB(unsigned char* buf, int pos, int zeros);
    // A pending run of any length as the codes the encoders write (full codes
    // of 1024 / 65536 first). Returns the bits written.
    static int FlushRun(unsigned char* buf, int pos, int64_t zeros, bool familyB);

    // Readers: the value of a value code, or 0 after a run code with
    // (zeros - 1) in *run. bufBytes bytes from buf are readable; bits past
    // them read as 0, so a caller checks *pos <= bufBytes * 8 at the end of
    // its unit (a stream that was cut off reads as zero runs).
    static int Input(int* pos, const unsigned char* buf, int* run, int bufBytes);
    static int InputWithMul(int* pos, const unsigned char* buf, int* run, short mul, int bufBytes);
    static int InputHiCompress(int* pos, const unsigned char* buf, int* run, int bufBytes);
    static int InputHiCompressWithMul(int* pos, const unsigned char* buf, int* run, short mul, int bufBytes);
    static int InputHiCompressWithMapMul(int* pos, const unsigned char* buf, int* run, unsigned char* map, short mul,
                                         int bufBytes);

    // Vector section: the horizontal components, then the vertical ones,
    // value codes and family-B runs. Writes at out (its first byte cleared
    // first) and returns the section's bytes, floor(bits / 8) + 1.
    int WriteVectorSection(unsigned char* out, const short* vx, const short* vy, int count) const;
    // Reads count components of each kind into vx and vy; the section's
    // bytes in *sectionBytes. 0, or -1 when the section runs past bufBytes or
    // a run reaches past the end of a sequence.
    static int ReadVectorSection(const unsigned char* in, int bufBytes, short* vx, short* vy, int count,
                                 int* sectionBytes);
    static constexpr short kIntraMark = -34;

    // Record header with the signs of the mode.
    static void WriteFrameHeader(unsigned char* out, uint32_t mode, int pW, int pH, int quality, int lengthY,
                                 int lengthU, int lengthV);
    // Header of a record of recordBytes bytes: 0 when it is 24 bytes or more,
    // the sizes are positive multiples of 16 (at most 32768) and the three
    // streams fit the record; else -1. Sizes come back positive.
    static int ReadFrameHeader(const unsigned char* record, int recordBytes, tagDCTFileHeader* header,
                               uint32_t* mode);
    // Header, vector section (non-key DCT+ records, into vx / vy of
    // (pW/16)*(pH/16) entries each) and the streams, all checked against
    // recordBytes. 0 or -1.
    static int ReadFrameRecord(const unsigned char* record, int recordBytes, bool isKey, tagDctRecordView* view,
                               short* vx, short* vy, int vectorCapacity);

    // Members, in order. Which helper owns which buffer is said at InitEncode
    // and InitDecode.
    short* m_pDctData;       // coefficient planes A
    short* m_pDctDataNew;    // coefficient planes B (encoder, non-key)
    uint32_t m_ForcedKey;    // the owner's: 1 around a key frame replacing a failed non-key frame
    int32_t m_NotKeyCount;   // non-key frames since the owner's last reset
    short m_QuantY[64];      // luma dequantisers, scan order
    short m_QuantC[64];      // chroma dequantisers, scan order
    short m_QuantYNatural[64];
    short m_QuantCNatural[64];
    short m_QuantSlot[2][4][64];  // SetQuality's memory: per type, the four tables above
    int32_t m_DctMode;
    int32_t m_BitCount[4096];     // significant bits of 0..4095
    tagWriteBitData m_WriteBitData[8193];  // entry v + 4095
    int32_t m_Quality;
    int32_t m_SlotQuality[2];     // quality of each slot, -1000 = none
    uint32_t m_QuantType;
    int32_t m_UserQuality;
    int32_t m_Width;              // padded size pW, pH
    int32_t m_Height;
    int32_t m_SrcWidth;           // frame size W, H
    int32_t m_SrcHeight;
    unsigned char* m_DecPlane[3];
    unsigned char* m_DecRefPlane[3];
    unsigned char* m_InPlane[3];
    unsigned char* m_RefPlane[3];
    unsigned char* m_ReconPlane[3];
    tagDCTFileHeader m_Header;
    alignas(16) short m_DctTbl[64];    // A
    alignas(16) short m_DctTblT[64];   // A transposed
    alignas(16) short m_IDctTbl[64];   // A transposed
    alignas(16) short m_IDctTblT[64];  // A
    alignas(16) short m_Level128[16];
    alignas(16) short m_Zero16[16];
    short* m_VectorX;
    short* m_VectorY;
    CQue* m_EncodeQue;            // ZemWorkerCap() queues, one per encode worker
    CQue* m_DecodeQue;            // ZemWorkerCap() queues, one per decode worker
    int32_t m_EncodeThreadNum;
    int32_t m_DecodeThreadNum;
    unsigned char* m_DecodeMap[3];
    uint32_t m_Decoded;
    volatile uint32_t m_ThreadExit;
    int32_t m_NoVectorNum;
    uint8_t m_OutputMode;
    uint8_t m_InputMode;
    uint32_t m_OwnBuffers;
    // Set by InitEncode / InitDecode to the operation that ends them (stops
    // the workers and frees the planes); the destructor calls it when set.
    void (CDctEnc::*m_EndCodec)();

    // ==== end shared ====

    // ==== encoder, decoder, worker threads, motion search ====
    // ==== end encoder, decoder, worker threads, motion search ====
};
