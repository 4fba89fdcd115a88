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

#include <atomic>
#include <cstdint>
#include <vector>

#include "Que.h"
#include "winport.h"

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
    tagDCTFileHeader header;       // sizes positive
    uint32_t mode;                 // DCT mode from the header's signs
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
    // Index of the 8x8 block (row, col) of a plane planeWidth samples wide;
    // its coefficients start at 64 times it.
    static int BlockIndex(int row, int col, int planeWidth) { return row * (planeWidth / 8) + col; }
    // Macroblock (numbered row * (pW / 16) + column) of block (row, col) of a
    // plane (0 Y, 1 U, 2 V): a Y block by the 16x16 area holding it, a chroma
    // block by its own row and column.
    static int MacroblockOfBlock(int plane, int row, int col, int pW)
    {
        return plane == 0 ? (row / 2) * (pW / 16) + col / 2 : row * (pW / 16) + col;
    }
    // Vector component for the chroma blocks: halved toward zero.
    static int ChromaVector(int component) { return component / 2; }

    // Scan orders of one plane stream.
    enum ScanOrder : int {
        ScanKeyRaster = 1,     // ZEM2 key: per block DC difference, then positions 1..63; run written per block row
        ScanKeyRows = 2,       // ZEM3 key: per block row, the DC differences, then position k of every block
        ScanNotKeyRaster = 3,  // ZEM2 non-key: per block positions 0..63; one run through the plane
        ScanNotKeyRows = 4,    // ZEM3 non-key: per block row, position k of every block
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
    static int ClampCodeValue(int v)
    {
        return v < -kMaxCodeValue ? -kMaxCodeValue : v > kMaxCodeValue ? kMaxCodeValue : v;
    }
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
    static int ReadFrameHeader(const unsigned char* record, int recordBytes, tagDCTFileHeader* header, uint32_t* mode);
    // Header, vector section (non-key DCT+ records, into vx / vy of
    // (pW/16)*(pH/16) entries each) and the streams, all checked against
    // recordBytes. 0 or -1.
    static int ReadFrameRecord(const unsigned char* record, int recordBytes, bool isKey, tagDctRecordView* view,
                               short* vx, short* vy, int vectorCapacity);

    // Members, in order. Which helper owns which buffer is said at InitEncode
    // and InitDecode.
    // Threads: every member belongs to the owner's thread, except where a
    // line below says otherwise. The workers read the tables, sizes and
    // planes and write the bands of their requests only while the owner
    // waits for those requests; the hand-over through the queues orders
    // these accesses, so they need no lock of their own.
    short* m_pDctData;      // coefficient planes A
    short* m_pDctDataNew;   // coefficient planes B (encoder, non-key)
    uint32_t m_ForcedKey;   // the owner's: 1 around a key frame replacing a failed non-key frame
    int32_t m_NotKeyCount;  // non-key frames since the owner's last reset
    short m_QuantY[64];     // luma dequantisers, scan order
    short m_QuantC[64];     // chroma dequantisers, scan order
    short m_QuantYNatural[64];
    short m_QuantCNatural[64];
    short m_QuantSlot[2][4][64];  // SetQuality's memory: per type, the four tables above
    int32_t m_DctMode;
    int32_t m_BitCount[4096];              // significant bits of 0..4095
    tagWriteBitData m_WriteBitData[8193];  // entry v + 4095
    int32_t m_Quality;
    int32_t m_SlotQuality[2];  // quality of each slot, -1000 = none
    uint32_t m_QuantType;
    int32_t m_UserQuality;
    int32_t m_Width;  // padded size pW, pH
    int32_t m_Height;
    int32_t m_SrcWidth;  // frame size W, H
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
    CQue* m_EncodeQue;          // ZemWorkerCap() queues, one per encode worker (thread-safe)
    CQue* m_DecodeQue;          // ZemWorkerCap() queues, one per decode worker (thread-safe)
    int32_t m_EncodeThreadNum;  // workers running, owner's thread only
    int32_t m_DecodeThreadNum;
    std::vector<HANDLE> m_EncodeThreads;  // the running workers, joined by StopWorkers (owner's thread only)
    std::vector<HANDLE> m_DecodeThreads;
    unsigned char* m_DecodeMap[3];
    uint32_t m_Decoded;
    std::atomic<int32_t> m_NoVectorNum;  // counted by the search workers together
    uint8_t m_OutputMode;
    uint8_t m_InputMode;
    uint32_t m_OwnBuffers;
    // Set by InitEncode / InitDecode to the operation that ends them (stops
    // the workers and frees the planes); the destructor calls it when set.
    void (CDctEnc::*m_EndCodec)();

    // ==== end shared ====

    // ==== encoder, decoder, worker threads, motion search ====

    // ---- Encoder ----
    // Two ways of use, chosen by ownBuffers at InitEncode:
    //  - direct (1): the object owns two coefficient planes; ExeEncodeAs...(out)
    //    code from them with the current quality, and a non-key frame
    //    exchanges them afterwards.
    //  - pipelined (0): before each transform the owner points m_pDctData (key)
    //    or m_pDctDataNew (non-key) at a buffer of its own, of at least
    //    CoefBufferBytes(); the transform appends a trailer (i32 quality; for
    //    non-key DCT+ frames the vectors, all x then all y, i16 each). The
    //    ...In entropy forms take everything from the buffers and read only
    //    the value-code table, the mode and the sizes: several threads may run
    //    them at once for different frames, also during the next transform.
    // The transform stage and every direct form run on one thread at a time.
    // threads < 1 runs the bands on the calling thread. A size outside
    // 1..16384, no memory, or a worker the system would not start sets up
    // nothing: InitEncode returns -1 and every later step returns -1 too.
    // 0 when set up.
    int InitEncode(int width, int height, int threads, unsigned int mode, int inputMode, unsigned int ownBuffers,
                   int spare);
    void SetInputMode(unsigned char mode);
    void EndEncode(unsigned int freeBuffers);
    // Byte size of the three coefficient arrays, and with the largest trailer.
    int CoefBytes() const;
    int CoefBufferBytes() const;
    // Longest record the entropy stage can write for this size, with the 3
    // bytes of room the writer needs after it.
    int RecordBufferBytes() const;
    // Transform stage; the picture is read by m_InputMode (5 and above: the
    // owner filled m_InPlane). Return the coefficient bytes; the non-key form
    // returns -1 when a DCT+ frame is unfit for prediction (code it as a key
    // frame then).
    int ExeDCTAsKeyFrame(unsigned int* picture);
    int ExeDCTAsNotKeyFrame(unsigned int* picture);
    // Input planes of the owner's (pipelined use): the owner converts the
    // next picture into a set of its own while the transform of an earlier
    // one runs on another thread, then points the transform at the set with
    // UseInputPlanes and calls ExeDCTAs...(nullptr). A set is
    // InputPlaneBytes() long and starts as InitInputPlanes makes it (the
    // padding outside the picture as the object's own set has it).
    // ConvertPicture reads only the sizes and m_InputMode, so it may run
    // during a transform of another set; m_InputMode must not change then.
    // With encode workers, an RGB picture is converted in pieces the
    // workers claim beside the transform's (a round of its own, so the two
    // may run at once from two threads).
    size_t InputPlaneBytes() const;
    void InitInputPlanes(unsigned char* set) const;
    void ConvertPicture(unsigned int* picture, unsigned char* set);
    // The set the next transforms read; nullptr: the object's own again.
    void UseInputPlanes(unsigned char* set);
    // Entropy stage; out needs RecordBufferBytes(). Return the record bytes,
    // or -1 without a set-up or coefficients (or, for the plain variants,
    // without previous coefficients).
    int ExeEncodeAsKeyFrame(unsigned char* out);
    int ExeEncodeAsNotKeyFrame(unsigned char* out);
    int ExeEncodeAsKeyFrameIn(short* coefficients, unsigned char* out) const;
    int ExeEncodeAsNotKeyFrameIn(short* coefficients, short* previous, unsigned char* out) const;
    // One plane in the scan order of m_DctMode; return the bits written.
    // The non-key form codes coefficients - previous for the plain variants
    // (previous is not read by the DCT+ variants).
    int EncodeKeyBuf(short* coefficients, int width, int height, unsigned char* out) const;
    int EncodeNotKeyBuf(short* coefficients, short* previous, int width, int height, unsigned char* out) const;
    void Dct8(unsigned char* src, short* dst, int stride, float* factors);
    // The frame's quality by the schedule (key or non-key); bumps
    // m_NotKeyCount for non-key frames. Returns the quality, *type the
    // quantiser table type.
    int ScheduleQuality(bool isKey, unsigned int* type);

    // ---- Decoder ----
    // 0 when set up; -1 (and every decode refuses with -1) for a size outside
    // 1..16384, no memory, or a worker the system would not start.
    int InitDecode(int width, int height, int threads);
    void SetOutputMode(int mode);
    // Decodes a record of recordBytes bytes into out (by m_OutputMode) and
    // returns pW * pH * 4, or -1 without writing out when the record is
    // damaged (bad header, a size other than the set-up one, a stream or a
    // run that ends outside its plane, a vector outside the reference), or
    // when a non-key DCT+ record has no reference picture (nothing decoded
    // since set-up, a damaged frame or a coefficient-only decode) or asks for
    // a reverse step. After a damaged record every non-key record is refused
    // until a key record decodes.
    int DecodeFrame(unsigned char* record, int recordBytes, unsigned int* out, unsigned int isKey,
                    unsigned int reverse);
    void GetLastFrame(unsigned char* out);
    // Coefficient planes only; 0 or -1 (damage) as DecodeFrame.
    int DecodeDctBuf(unsigned char* record, int recordBytes, unsigned int isKey, unsigned int reverse);
    int DecodeDctBufWithMap(unsigned char* record, int recordBytes, unsigned int isKey, unsigned int reverse);
    // Header and vectors; return 0 with the Y, U, V streams in view, or -1.
    int DecodeDctBuf1(unsigned char* record, int recordBytes, unsigned int isKey, tagDctRecordView* view);
    int DecodeDctBufWithMap1(unsigned char* record, int recordBytes, unsigned int isKey, tagDctRecordView* view);
    // Entropy decoding of one plane of streamBytes bytes; 0, or -1 when the
    // stream ends early or a run reaches past the plane.
    int Decode(const unsigned char* stream, int streamBytes, int width, int height, short* coefficients,
               unsigned int isKey, const short* deq, unsigned int reverse);
    int DecodeWithMap(const unsigned char* stream, int streamBytes, int width, int height, short* coefficients,
                      unsigned char* map, unsigned int isKey, const short* deq, unsigned int reverse);
    void IDct(short* coefficients, unsigned char* dst, int stride);
    void IDctWithAdd(short* coefficients, unsigned char* dst, int stride);
    void EndDecode();

    // ---- Worker threads ----
    struct tagDCTEncodeRequest {
        // 0 transform a band, 3 search macroblock rows, 4 search and
        // transform them, 5 a worker's call to claim pieces of the rounds
        // of m_Claims[Plane], 6 convert picture rows into a set
        int32_t Kind;
        CQue* pRetQue;
        int32_t ThreadNo;
        int32_t Motion;       // kind 0: motion-compensated; kind 3: first picture row
        int32_t Plane;        // kind 0: 0 Y, 1 U, 2 V; kind 3: last picture row
        unsigned char* pSrc;  // kind 0: source plane; kind 6: the set; kind 3: unused (sizes from the object)
        int32_t Offset;       // kind 0: byte offset of the band's first row
        int32_t Stride;
        int32_t Rows;    // multiple of 8, 0 allowed
        short* pDst;     // coefficients of the band's first block
        float* pFactor;  // 64 forward factors; [0] is the flat factor
        // A round of RunClaimed: Items pieces of work, each taken by
        // whichever thread claims it next: macroblock rows, for kinds 0 and
        // 4 the rows of all three planes (Motion as above, coefficients from
        // pCoef); for kind 6 kConvertRows picture rows of pPicture. Every
        // piece is worked exactly as its own request would be.
        int32_t Items;
        short* pCoef;
        unsigned int* pPicture;
    };
    struct tagIDCTRequest {
        unsigned char* pDst;
        int32_t Width;
        int32_t Height;
        short* pCoef;
        unsigned char* pMap;  // nullptr: every block
        uint32_t IsKey;
        CQue* pRetQue;
        int32_t StartY;
        int32_t Plane;
        // Set: after the transform the worker waits until *pOutGo is not 0;
        // at 1 the band's rows of the finished planes then go to pOut (by
        // m_OutputMode). The owner sets it once the record proved whole and
        // every other plane is done, so the band's own wake-up serves both.
        unsigned char* pOut = nullptr;
        const std::atomic<int32_t>* pOutGo = nullptr;
    };
    static void* DctEncodeThread(void* start);
    static void* DctDecodeThread(void* start);
    // One request's work on the calling thread (what a worker does).
    void ExeDctRequest(tagDCTEncodeRequest* request);
    void ExeIDct(tagIDCTRequest* request, unsigned int isKey, int plane);
    // What a decode worker does with a request: the transform, then the
    // output rows the request carries.
    void ExeDecodeRequest(tagIDCTRequest* request);
    // Starts count workers of one direction and sets the count. When the
    // system refuses one, the workers already started are stopped again, the
    // count stays 0 and the result is false.
    bool StartWorkers(bool encode, int count);
    // Stops the workers StartWorkers started (none: nothing to wait for).
    void StopWorkers(bool encode);

    // ---- Motion search ----
    void GetVector(unsigned char* reference, unsigned char* current, unsigned char*, unsigned char*, unsigned char*,
                   unsigned char*, int width, int height, int x, int y, int* dx, int* dy);
    int GetVector_Multi();
    // SAD of 16x16 blocks: current against reference + candidate offsets on
    // the same row; the multi-candidate forms give the smallest SAD and the
    // lowest index reaching it.
    static int GetDifOfBlockY(const unsigned char* cur, const unsigned char* ref, int stride);
    static void GetDifOfBlockYx9_1(const unsigned char* cur, const unsigned char* ref, int stride, int* sad, int* idx);
    static void GetDifOfBlockYx9_4(const unsigned char* cur, const unsigned char* ref, int stride, int* sad, int* idx);
    static void GetDifOfBlockYx6_4(const unsigned char* cur, const unsigned char* ref, int stride, int* sad, int* idx);
    static void GetDifOfBlockYx5_1(const unsigned char* cur, const unsigned char* ref, int stride, int* sad, int* idx);
    // The kernels behind those entries: a portable table and one vector table
    // per instruction set, chosen once by the processor level (SimdLevel as
    // int; nullptr when this build or processor has none for it).
    struct tagSadKernels {
        const char* name;
        int (*Sad)(const unsigned char* cur, const unsigned char* ref, int stride);
        // The SADs of count (1 to 9) candidates at ref + offsets[c].
        void (*Sads)(const unsigned char* cur, const unsigned char* ref, int stride, const int* offsets, int count,
                     int* out);
    };
    static const tagSadKernels& SadKernelsScalar();
    static const tagSadKernels* SadKernelsFor(int simdLevel);
    static const tagSadKernels& SadKernelsActive();
    static const tagSadKernels& SadKernelsSse2();
    static const tagSadKernels& SadKernelsAvx2();
    static const tagSadKernels& SadKernelsNeon();

private:
    // Transforms every plane, macroblock row by macroblock row; search: each
    // row's vectors are searched just before it is transformed, and once
    // UnfitCount() macroblocks have no vector the rows left are skipped (the
    // frame is unfit for prediction whatever they hold).
    void EncodeBands(bool motion, bool search, short* coef);
    int UnfitCount() const { return ((m_Width / 16) * m_Height) / 64; }
    // Searches the vectors of macroblock rows first..last.
    void SearchRows(int first, int last);
    // The block rows of a plane's coefficients lying in macroblock row mbRow.
    void FillBand(tagDCTEncodeRequest* r, bool motion, short* coef, int plane, int mbRow);
    // Makes the round the current one, wakes the workers not yet woken and
    // claims pieces on the calling thread too; returns when every piece is
    // done, without waiting for workers that found nothing left to claim.
    // claims: 0 the transform's rounds, 1 the input conversion's.
    void RunClaimed(const tagDCTEncodeRequest& round, int claims = 0);
    // Claims and works pieces of the current round until none is left.
    void ClaimPieces(int claims);
    void WorkPiece(const tagDCTEncodeRequest& round, int piece);
    void DecodeSetQualityFor(const tagDctRecordView& view, bool isKey);
    int DecodeRecordPlanes(unsigned char* record, int recordBytes, unsigned int isKey, unsigned int reverse,
                           bool withMap);
    int EncodeRecord(const short* coef, const short* previous, const short* vx, const short* vy, int quality,
                     bool isKey, unsigned char* out) const;
    void FreeEncodePlanes(bool freeBuffers);
    void FreeDecodePlanes();
    // The output layouts GetLastFrame makes that also convert by bands of
    // rows, and rows firstRow .. lastRow (firstRow even) of one of them.
    bool OutputByRows() const { return m_OutputMode <= 1 || m_OutputMode == 3; }
    void OutputRows(unsigned char* out, int firstRow, int lastRow);
    void EndEncodeOwned() { EndEncode(m_OwnBuffers); }
    void SetFrameSize(int width, int height);
    // The Y, U and V planes of a set of InputPlaneBytes().
    void SplitPlanes(unsigned char* set, unsigned char** planes) const;
    static bool SizeFits(int width, int height)
    {
        return width >= 1 && height >= 1 && width <= 16384 && height <= 16384;
    }
    unsigned char* m_EncAlloc = nullptr;  // one block for the nine encoder planes
    unsigned char* m_DecAlloc = nullptr;  // one block for the decoder planes and maps
    uint32_t m_NeedKey = 0;               // decoder: a damaged record was seen
    // Decoder: every DCT+ coefficient is zero (each transformed block is
    // cleared after use), so a frame's entropy decoding need not clear them.
    bool m_DecCoefClear = false;
    int32_t m_QueCount = ZemWorkerCap();  // queues the constructor built, per direction
    float m_FactorY[64] = {};
    float m_FactorC[64] = {};
    // Rounds the encode workers claim pieces of, one round at a time per
    // tagClaims: round g is described in round[g & 1]; claim holds g (bits
    // 48 to 63), the round's piece count (bits 32 to 47) and the next piece
    // to claim. A worker woken late claims from whatever round is current,
    // or finds nothing left.
    static constexpr int kMaxWorkers = 16;
    static constexpr int kConvertRows = 32;
    struct tagClaims {
        std::atomic<uint64_t> claim{0};
        std::atomic<int32_t> done{0};  // pieces of the current round done
        tagDCTEncodeRequest round[2] = {};
        tagDCTEncodeRequest ticket[kMaxWorkers] = {};  // what wakes worker i (kind 5)
        std::atomic<bool> woken[kMaxWorkers] = {};     // a ticket is queued for worker i
    };
    tagClaims m_Claims[2];

public:
    // ==== end encoder, decoder, worker threads, motion search ====
};
