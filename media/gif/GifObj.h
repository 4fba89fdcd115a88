#pragma once
// CGifObj: one GIF image sequence in memory.
//
// Reads GIF87a/GIF89a files, decodes frames lazily with its own LZW decoder,
// composes display pages, writes animated GIF89a files and builds colour
// tables and index images for writing.
//
// Pixel byte orders: RGBA (byte 0 red ... byte 3 alpha, value 0xAABBGGRR) and
// BGRA (byte 0 blue ... byte 3 alpha, value 0xAARRGGBB, the system's RGB32).
// Colours read from a file get alpha 0xFF; a transparent pixel is 0.
//
// Threads: an object is used by one thread at a time. Some calls use worker
// threads internally and return only after every worker has finished. The
// LZW dictionary is shared by the decoder and the encoder, so one object
// never decodes and encodes at once.
//
// Hostile input: nothing a file holds makes the object read or write outside
// its buffers. Frames larger than kMaxFramePixels are refused (they decode to
// nothing and draw nothing).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "winport.h"

// A colour table, global or local.
struct tagColorObj {
    int32_t bits = 0;            // size exponent; 0 = no table
    int32_t count = 0;           // 2^bits entries
    int32_t mode = 1;            // 0 level cube, 1 list searched by distance, 2 four-colour table
    std::vector<uint32_t> rgba;  // count entries, RGBA order
    std::vector<uint32_t> bgra;  // count entries, BGRA order
    std::vector<uint8_t> level;  // 256 entries, mode 0 only

    void Clear();
    // Makes the BGRA table from the RGBA one.
    void SyncBgra();
};

// One frame.
struct tagImageObj {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t transparent = -1;  // transparent index, -1 for none
    int32_t disposal = 0;      // graphic-control packed field AND 0x1C
    int32_t interlace = 0;
    int32_t delay = 0;                // hundredths of a second
    tagColorObj local;                // bits 0: the frame uses the global table
    std::vector<uint8_t> compressed;  // data sub-blocks joined; freed once decoded
    int32_t lzwMinCodeSize = 0;
    int32_t compressedSize = 0;
    // width x height indexes in display row order; empty until made.
    std::vector<uint8_t> index;
    bool decoded = false;  // index is made (compressed data are gone)
};

// Palette entry used while a table is optimised.
struct tagColorEntry {
    uint32_t color = 0;
    int32_t pixels = 0;
    double error = 0;
    double sum[3] = {0, 0, 0};
};

// A pool of 256 palette entries; entries in use are the first `num`.
struct tagColorTbl {
    std::vector<std::unique_ptr<tagColorEntry>> entry;
    int32_t num = 0;
};

// One per distinct colour of the pixels being reduced.
struct tagImageCell {
    tagColorEntry* entry = nullptr;
    uint32_t color = 0;
    int32_t pixels = 0;
    int32_t dist = 0;
};

// One per 4-bit-per-component histogram cell.
struct tagRawColorCell {
    uint32_t color = 0;
    int32_t pixels = 0;
    int32_t dist = 0;
    double sum[3] = {0, 0, 0};
    tagRawColorCell* nearest = nullptr;
    tagRawColorCell* prev = nullptr;
    tagRawColorCell* next = nullptr;
};

class CGifObj {
public:
    // Largest frame or screen area accepted (pixels). Larger frames are
    // refused so a 13-byte file cannot ask for gigabytes.
    static constexpr int64_t kMaxFramePixels = int64_t(1) << 28;
    // Largest number of frames kept from one file.
    static constexpr int32_t kMaxImages = 1000000;

    CGifObj();
    ~CGifObj();
    CGifObj(const CGifObj&) = delete;
    CGifObj& operator=(const CGifObj&) = delete;

    // ---- object and image list ----
    // Frees everything; loop count -1, background 0; the trace flag becomes 1.
    void ClearAll();
    // Frees every image object; the image count becomes 0.
    void ClearImageObj();
    void DelImageObj(int32_t index);
    // Appends a new image object (transparent -1, local mode 1, rest 0).
    tagImageObj* AddImageObj();
    tagImageObj* GetImageObj(int32_t index);
    int32_t GetImageNum() const { return int32_t(m_images.size()); }

    // ---- reading ----
    // True when the file opens and starts with "GIF".
    static bool IsGif(const char* path);
    // 0 when the file was read (also when it ended abnormally; the trace
    // says so), -1 when it cannot be opened. Expects an object that holds no
    // file yet (it is emptied first).
    int32_t LoadFile(const char* path);
    // The same reading from memory (the bytes are not kept); 0.
    int32_t LoadMemory(const uint8_t* data, size_t size);
    static int32_t GetPower(int32_t n);

    // LZW-decodes `size` bytes with minimum code size `minCodeSize` into
    // `out`, which holds `outSize` indexes; output beyond it is dropped and
    // indexes not reached keep their value. 0, or -1 for a minimum code size
    // of 12 or more (nothing decoded).
    int32_t DecodeBuf(const uint8_t* data, int64_t size, int32_t minCodeSize, uint8_t* out, int64_t outSize);
    // Decodes frame `index` when not yet done; false when it cannot be.
    bool DecodeImage(int32_t index);

    // The frame's own rectangle as width x height RGBA pixels (transparent
    // index 0); empty for a bad frame index. Uses worker threads.
    std::vector<uint32_t> GetRawImage(int32_t index);
    // Replaces the colour bytes of the caller's width x height RGBA pixels
    // by the frame's colours, keeping each pixel's alpha byte.
    void SetRawImageWithAlpha(int32_t index, uint32_t* pixels);
    // Worker count of the last threaded call (for tests).
    int32_t GetLastWorkerCount() const { return m_lastWorkers; }

    // ---- pages ----
    // Composes page n on the canvas (BGRA). bg is the background colour in
    // BGRA order. Copies screen width x height pixels to `out` when given;
    // *alpha = 1 when any canvas pixel's alpha is below 0xFF. -1 for a bad
    // frame index or a screen too large, else 0.
    int32_t MakeDrawPage(int32_t n, uint32_t bg, uint32_t* out, int32_t* alpha);
    // The frame's width x height pixels in BGRA order (transparent 0);
    // returns the frame's transparent index (-1 for a bad frame index).
    int32_t MakeRawPage(int32_t index, uint32_t* out);
    const uint32_t* GetCanvas() const { return m_canvas.empty() ? nullptr : m_canvas.data(); }

    // ---- trace ----
    void SetTrace(int32_t n);
    void Trace(const char* text);
    void Trace(const char* fmt, int32_t a);
    void Trace(const char* fmt, int32_t a, int32_t b);
    void Trace(const char* fmt, int32_t a, int32_t b, int32_t c);
    const std::string& GetTraceText() const { return m_trace; }
    int32_t GetTraceFlag() const { return m_traceFlag; }

    // ---- writing ----
    // 0, or -1 when the file cannot be created.
    int32_t SaveFile(const char* path);
    int32_t Save_Header(const char* path);
    int32_t Save_ImageObj();
    int32_t Save_Close();
    // Encodes `count` indexes with minimum code size m into `out` (replaced);
    // returns the number of bytes.
    int32_t Encode(const uint8_t* index, int64_t count, std::vector<uint8_t>& out, int32_t m = 8);
    // Rows of a width x height index image in interlaced order.
    static std::vector<uint8_t> EncodeInterlace(const uint8_t* index, int32_t width, int32_t height);
    static void SetBit(uint8_t* buf, int64_t pos, uint32_t value, int32_t bits);
    int32_t AddDictionary(int32_t prefix, uint8_t value);

    // ---- colour tables ----
    // frame < 0 means the global table. Sizes are 1 to 8 bits (others are
    // clamped). Builders fill the RGBA table and make the BGRA one from it;
    // the dump lines go to the trace.
    tagColorObj* GetColorObj(int32_t frame);
    int32_t MakeDefaultColorTbl(int32_t frame, int32_t bits, int32_t webSafe);
    int32_t SetDefaultColorTbl(tagColorObj* tbl, int32_t bits, int32_t webSafe);
    int32_t MakeGrayScaleColorTbl(int32_t frame, int32_t bits);
    uint32_t* MakeRawColorTbl(int32_t frame, const uint32_t* pixels, int32_t width, int32_t height, int32_t bits);
    void MakeOptimalColorTbl(int32_t frame, const uint32_t* pixels, int32_t width, int32_t height, int32_t bits,
                             int32_t webSafe);
    void MakeFineColorTbl(int32_t frame, const uint32_t* pixels, int32_t width, int32_t height, int32_t bits,
                          int32_t webSafe);
    // Streamed refinement over many frames (pixels in BGRA order).
    void StartMakeFineColorTbl(int32_t frame, int32_t bits);
    void CountColorNum(const uint32_t* pixels, int32_t width, int32_t height);
    void FinishCountColorNum(int32_t frame);
    void AddToImageCell(const uint32_t* pixels, int32_t width, int32_t height);
    void FinishMakeFineColorTbl(int32_t frame);
    // Palette transfer: `palette` holds RGBA colours.
    int32_t GetColorTblData(int32_t frame, std::vector<uint32_t>& palette);
    int32_t SetColorTblData(int32_t frame, const std::vector<uint32_t>& palette);

    // ---- index images ----
    // Each builder gives frame `frame` (an image object, not -1) a new
    // width x height index image against its local table, or the global one
    // when it has none. The index image stays in display order; the
    // interlace flag only marks the frame, and the writer reorders its rows.
    // FromRawData takes BGRA pixels and works on the calling thread; the
    // others take RGBA pixels and map undithered frames on worker threads
    // (the same result at any thread count).
    void MakeImageCodeFromRawData(int32_t frame, const uint32_t* bgra, int32_t width, int32_t height, int32_t dither,
                                  int32_t interlace);
    void MakeImageCode(int32_t frame, const uint32_t* rgba, int32_t width, int32_t height, int32_t dither,
                       int32_t interlace);
    void MakeGrayScaleCode(int32_t frame, const uint32_t* rgba, int32_t width, int32_t height, int32_t dither,
                           int32_t interlace, int32_t colorFlag);
    // Nearest entry of `tbl` for an RGBA colour. `cache` (2^24 bytes, filled
    // with 255 by the caller) may be shared by threads.
    static int32_t GetColorIndex(uint32_t color, const tagColorObj& tbl, uint8_t* cache);
    int32_t GetColorIndex(int32_t frame, uint32_t color);
    static void AddError(uint32_t* pixel, const int32_t err[3], int32_t weight);
    // After an index image is made: pixels with alpha 0 get the least used
    // index, which becomes the frame's transparent index.
    void SetTransparent(int32_t frame, const uint32_t* rgba, int32_t width, int32_t height);
    static int32_t GetWebSafeColorIndex(uint32_t color);
    static int32_t GetNearPrime(int32_t n);

    // ---- public fields ----
    int32_t m_screenWidth = 0;
    int32_t m_screenHeight = 0;
    int32_t m_backgroundIndex = 0;
    std::string m_comment;
    int32_t m_loopCount = -1;  // -1 not set, 0 endless, n plays in all
    tagColorObj m_global;

    static uint32_t m_WebSafeColorTbl[216];
    static uint8_t m_WebSafeColorCheckTbl[256];

private:
    struct Reader;
    struct DictEntry {
        uint8_t value;
        uint16_t prefix;
    };

    int32_t LoadFrom(Reader& r);
    int32_t readColorTbl(tagColorObj& tbl, Reader& r);
    int32_t readApplicationExtension(Reader& r);
    int32_t readCommentExtension(Reader& r);
    int32_t readGraphicControlExtension(Reader& r);
    int32_t readPlainTextExtension(Reader& r);
    int32_t readNotSupportExtension(Reader& r, int32_t label);
    int32_t readImageDescriptor(Reader& r);
    int32_t readImageData(Reader& r);

    void InitDictionary(int32_t minCodeSize);
    int32_t Decode(int32_t code, uint8_t* out, int64_t& pos, int64_t outSize);
    int32_t GetRawData(int32_t code, uint8_t* out, int64_t pos, int64_t outSize);
    int32_t GetTopData(int32_t code);
    // The encoder's slot for the entry (prefix, value): the slot holding it,
    // or the empty one where it goes. Makes the table on first use.
    uint32_t* ChildSlot(int32_t prefix, uint8_t value);
    void DecodeInterlace(tagImageObj& img);

    // Index -> colour for a frame: 256 entries, indexes beyond the table
    // give entry 0, the transparent index gives 0 when `clearTransparent`.
    void MakeLut(const tagImageObj& img, bool bgra, bool clearTransparent, uint32_t lut[256]) const;
    void DrawFrame(const tagImageObj& img, const uint32_t lut[256]);
    void FillRect(const tagImageObj& img, uint32_t bg);
    void SaveRect(const tagImageObj& img);
    void RestoreRect(const tagImageObj& img);

    int32_t writeImage(int32_t index);
    int32_t writeDataSubBlocks(const uint8_t* data, int64_t length);
    bool Write(const void* data, size_t n);

    void BuildIndexImage(int32_t frame, std::vector<uint32_t>& rgba, int32_t width, int32_t height, int32_t dither,
                         int32_t interlace, int32_t colorFlag, bool threaded);
    tagColorObj& TableFor(tagImageObj& img);
    // The dithered index image of width x height RGBA pixels (left as they are).
    static void DitherRows(const std::vector<uint32_t>& px, int32_t width, int32_t height, const tagColorObj& tbl,
                           uint8_t* cache, uint8_t* index);

    // colour reduction helpers
    void InitColorReduction(int32_t bits);
    void OptimizeColorTbl(int32_t goal);
    int32_t MakeNewColor();
    void AdjustColorTbl();
    void DelNotUsedColor();
    tagColorEntry* GetColorCell(uint32_t color, int32_t* dist);
    void AnalizeRawColorCell(tagRawColorCell* cell, tagRawColorCell* head);
    void MakeWebSafeColorRank(const uint32_t* pixels, int64_t count, int32_t order[216]);
    void WebSafeSnap(tagColorObj& tbl, int32_t filled, const uint32_t* pixels, int64_t count, bool reductionLine);
    void AllocColorTbl();
    void DelColorTbl();
    void AssignCells(const uint32_t* rgbaOrBgra, int64_t count, bool swap);
    void CountColors(const uint32_t* pixels, int64_t count, bool swap);

    std::vector<std::unique_ptr<tagImageObj>> m_images;
    tagImageObj* m_current = nullptr;
    std::vector<uint32_t> m_canvas;
    int32_t m_pageOnCanvas = -1;
    std::vector<uint32_t> m_savedRect;
    std::string m_trace;
    int32_t m_traceFlag = 0;
    char m_format[2048] = {};
    int32_t m_lastWorkers = 0;

    // LZW state
    int32_t m_rootCount = 0;
    int32_t m_clearCode = 0;
    int32_t m_endCode = 0;
    int32_t m_codeSize = 0;
    int32_t m_codeLimit = 0;
    int32_t m_nextCode = 0;
    int32_t m_prevCode = -1;
    std::unique_ptr<DictEntry[]> m_dict;
    // Encoder only: (prefix << 8 | value) << 12 | code in an open-addressed
    // table, all ones for an empty slot. The decoder never needs it, so an
    // object that only reads keeps to the small dictionary above.
    std::unique_ptr<uint32_t[]> m_childTable;

    // colour-count work fields
    std::vector<uint8_t> m_presence;
    int32_t m_distinct = 0;
    std::vector<tagImageCell> m_cells;
    std::vector<int32_t> m_cellMap;  // 24-bit colour -> cell index, -1 none
    tagColorTbl m_palette;

    HANDLE m_out = nullptr;
    bool m_writeFailed = false;
};
