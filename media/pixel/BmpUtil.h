#pragma once
// CBmpUtil: the pixel library. Every operation is static; no object is made.
// Pixel layouts, the two YUV conventions and the row-order flag `bottomUp`
// are described at the declarations below. Pixel operations never report
// failure; frames have rows without gaps; positions are (column, row) from
// the top-left pixel.

#include <cstdint>

#include "Que.h"
#include "winport.h"

// Pixel layouts of the library (see the formats region of CBmpUtil).
enum class PixelLayout : int32_t {
    RGB32,       // 4 bytes per pixel: blue, green, red, alpha (u32 0xAARRGGBB)
    RGB24,       // 3 bytes per pixel: blue, green, red
    PackedYV12,  // 6 bytes per 2x2 block: Y tl, Y tr, Y bl, Y br, Cr, Cb
    YV12S,       // planes Y, Cb, Cr in one buffer
    YV12G,       // planes Y, Cr, Cb in one buffer
    YV12A,       // Y plane, then (Cb, Cr) pairs: the platform's bi-planar 4:2:0
    NV12,        // Y plane, then 16-bit chroma pairs
    YUY2,        // 4 bytes per 2 pixels; only moved whole
};

// The two YUV conventions. Internal frames (packed YV12, YV12S, YV12G, every
// frame on disk) take byte 0 of an RGB32 pixel as R; platform frames (YV12A)
// take byte 2 as R, i.e. they hold the true YUV of the picture. Both are
// BT.601 studio range (black 16, white 235); a conversion between them keeps
// the levels, so a grey is the same number in both.
enum class YuvRoles : int32_t { Internal = 0, Platform = 2 };

// One command of the conversion worker pool. Record i belongs to worker i;
// the pool owns the records, a job borrows them through YV12JobPost.
struct tagYV12Cmd {
    int32_t command;   // command code (see CBmpUtil::YV12Command*)
    int32_t firstRow;  // first row of the band (add/subtract: first byte)
    int32_t lastRow;   // last row of the band, inclusive
    int32_t rowCount;  // number of rows (scalers)
    CQue* ownerQue;    // where the record goes back after the band
    HANDLE event;      // set by the worker for the barrier and stop commands
    int32_t workerIndex;
    uint32_t bottomUp;
    void* src;
    int32_t srcW, srcH;  // add/subtract: srcW is the byte count of a share
    void* dst;
    int32_t dstW, dstH;
    void* table;       // resampling table of the 8-bit plane shrinker
    void* plane[12];   // planes of the planar commands (per command)
    int32_t param[4];  // further integers a command needs (per command)
};
using YV12CmdFn = void (*)(tagYV12Cmd* cmd);

// Rectangle with inclusive bounds: right and bottom belong to it.
struct RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// Precomputed two-tap shrink of 32-bit images (Raw_SetShrinkDat). Weights
// are 7-bit: weight0 + weight1 = 128 per column and per row. Owns its arrays.
struct tagShrinkDat {
    int32_t srcW;
    int32_t srcH;
    int32_t dstW;      // <= srcW
    int32_t dstH;      // <= srcH
    uint32_t* colTab;  // left tap per destination column
    uint32_t* rowTab;  // upper tap per destination row
    uint8_t* colW0;
    uint8_t* colW1;
    uint8_t* rowW0;
    uint8_t* rowW1;
};

// Precomputed two-tap shrink of one 8-bit plane; 3-bit weights (pairs sum to 8).
struct tagShrinkDat8Bit {
    int32_t srcW;
    int32_t srcH;
    int32_t dstW;
    int32_t dstH;
    uint32_t* colTab;
    uint32_t* rowTab;
    uint16_t (*colW)[2];  // (left, right) per destination column
    uint16_t (*rowW)[2];  // (upper, lower) per destination row
};

// Planar 4:2:0 shrink: luma table, then one table for both chroma planes
// (half sizes). The chroma column arrays stay NULL when dstW < 2, the chroma
// row arrays when dstH < 2. Owns its eight arrays.
struct tagShrinkDatYV12 {
    tagShrinkDat8Bit luma;
    tagShrinkDat8Bit chroma;
};

class CBmpUtil {
public:
    virtual ~CBmpUtil();

    // ==== formats, conversion pool, codec frame conversions, frame add/subtract,
    //      platform-buffer conversions ====
    //
    // Geometry: a frame is w x h pixels, rows follow each other without gap;
    // the chroma planes of the 4:2:0 layouts are w/2 x h/2. `bottomUp` != 0
    // sends source row y to destination row H - 1 - y. The 4:2:0 conversions
    // work on row pairs and column pairs: an odd last column is not converted
    // by the encoders; see each group for odd heights.
    //
    // ---- Conversion worker pool ----
    // A static pool of command workers runs conversions and scalers in
    // horizontal bands. One banded job runs at a time across the process,
    // under the recursive m_ThreadMutex. Start and End take that mutex too, so
    // they are safe against a concurrent job: End waits for a running job to
    // pass its barrier, and a job that finds the pool stopped starts it again.
    // When the system refuses a worker thread the pool runs with those that
    // started; with none, the job's bands run on the job's own thread and
    // the next job tries to start the workers again. The bands stay those
    // of the full pool, so the results do not change.
    //
    // How another file adds a banded command (the scalers do this):
    //   1. Pick a code: 0, 1, 2, 6, 7, 8, 9 are the scalers'; 3..5, 10..16,
    //      20, 21 are taken here; 17..19 and 22..254 are free.
    //   2. Register the band routine once per process (any thread, cheap and
    //      idempotent; do it at the top of the pooled entry):
    //        CBmpUtil::YV12CommandRegister(code, &MyBand);
    //      MyBand(tagYV12Cmd* c) runs on a worker: it reads the band from
    //      c->firstRow..c->lastRow (and c->rowCount), the arguments from the
    //      other fields, writes only its own rows, and must not call any
    //      pooled operation (the job's caller holds the pool).
    //   3. Run the job, either in even bands as the conversions do:
    //        tagYV12Cmd args{}; args.command = code; ...fill arguments...
    //        CBmpUtil::YV12RunBanded(args, rows);
    //      or with bands of your own:
    //        CBmpUtil::YV12JobBegin();       // starts the pool, takes the lock
    //        for (...) CBmpUtil::YV12JobPost(args, first, last);
    //        CBmpUtil::YV12JobEnd();         // barrier, then releases the lock
    //      YV12JobPost copies `args` into a free record (waiting for one when
    //      every worker is busy) and posts it; YV12JobEnd returns when every
    //      posted band is done. The Begin/End pair may be held around a whole
    //      frame (it is recursive on the same thread), never on a worker.
    static constexpr int32_t kYV12MaxWorkers = 16;
    // A scaled frame is cut into the bands of this many workers whatever
    // the pool's size: a band's start shapes the scaler's accumulated
    // positions, so the bytes of a scaled picture are the same on any
    // number of processors.
    static constexpr int32_t kScaleBandWorkers = 8;
    static constexpr int32_t kYV12CommandCodes = 255;  // registrable codes 0..254
    static constexpr int32_t YV12CommandBarrier = 255;
    static constexpr int32_t YV12CommandStop = 256;

    static void YV12CommandThread_Start();
    static void* YV12CommandThread(void* queue);  // worker routine; returns 0 when it ends
    static void YV12CommandThread_End();
    static void YV12CommandRegister(int32_t code, YV12CmdFn fn);
    static void YV12JobBegin();
    static void YV12JobPost(const tagYV12Cmd& args, int32_t firstRow, int32_t lastRow);
    static void YV12JobEnd();
    // Even bands of at least 2 rows over `rows`: h / m_threadnum rounded down
    // to even, the last band taking the remainder. Returns when all are done.
    static void YV12RunBanded(const tagYV12Cmd& args, int32_t rows);
    // Band height the pool uses for `rows` rows with the current workers
    // (or with `workers`, when above 0).
    static int32_t YV12BandRows(int32_t rows, int32_t workers = 0);
    // Workers the pool has, or would start with when it is stopped: the
    // bands of a job run on the calling thread follow it, so they are the
    // pool's bands.
    static int32_t YV12PoolWorkers();
    // Rows firstRow..lastRow of a job run here, as a worker would run them.
    static void YV12RunBandHere(const tagYV12Cmd& args, int32_t firstRow, int32_t lastRow);
    // Tests: worker count for the next start (1..16; 0 = processors capped by
    // the program). Stops the pool; the next job starts it with that count.
    static void YV12CommandThread_SetWorkersForTest(int32_t workers);
    // Conversions of fewer pixels than this run as one band on the calling
    // thread: waking the workers costs more than the work (at 640x360 one
    // band converted 2 to 4 times faster than the pool, measured with
    // bench_pixel_conv). A conversion's rows come out the same for any band
    // split, so only the time changes.
    static constexpr int64_t kYV12CallerPixels = 640 * 480;
    static bool YV12ConvertsOnCaller(int64_t pixels);
    // Scalers below these sizes run the pool's own bands one after the
    // other on the calling thread (their bands shape the results, so the
    // split stays that of the pool). Measured with bench_pixel_scale: the
    // frame stretch wins on the caller up to a larger frame (source or
    // destination) of about 320x240; the table shrink, many short bands
    // on the pool, up to a destination of about 1024x576.
    static constexpr int64_t kYV12ScaleCallerPixels = 320 * 240;
    static constexpr int64_t kYV12ShrinkCallerPixels = 1024 * 576;
    static bool YV12ScalesOnCaller(int64_t largerFramePixels);
    static bool YV12ShrinksOnCaller(int64_t destinationPixels);
    // Frame add and subtract of fewer bytes than this run on the calling
    // thread (byte arithmetic: any split gives the same bytes). Bound by
    // memory, one thread adds 3 to 12 times faster than the pool up to a
    // 1080p frame (bench_pixel_conv), so every frame up to 1080p RGB32 does.
    static constexpr int64_t kYV12AddSubCallerBytes = 1920 * 1080 * 4 + 1;
    static bool YV12AddsOnCaller(int64_t bytes);
    // Tests: one limit for all four above (0: every job on the pool;
    // negative: each its default again).
    static void YV12SetCallerPixelsForTest(int64_t pixels);

    // The pool's state. Made once and never replaced: m_ThreadMutex and the
    // queues (thread-safe objects). Guarded by m_ThreadMutex: the rest; a
    // record handed to a worker is the worker's until it comes back to
    // m_freethreadque.
    static int32_t m_yv12threadstarted;      // 1 while workers run
    static int32_t m_threadnum;              // workers the pool is sized for; the bands follow it
    static HANDLE m_ThreadMutex;             // the pool's start, size and queues (see BmpUtil.cpp)
    static CQue* m_freethreadque;            // free command records
    static CQue* m_cmdque[kYV12MaxWorkers];  // worker i takes from element i
    static tagYV12Cmd m_yv12cmd[kYV12MaxWorkers];

    // ---- RGB32 and packed YV12 (internal convention) ----
    // Packed encoders convert (w/2)*(h/2) blocks; an odd last row or column is
    // not converted. Results are sizes computed from w and h.
    static int32_t Raw_RGBtoYV12(uint32_t* src, int32_t w, int32_t h, uint8_t* dst, uint32_t bottomUp);
    static int32_t Raw_RGBtoYV12Multi(uint32_t* src, int32_t w, int32_t h, uint8_t* dst, uint32_t bottomUp,
                                      int32_t firstRow, int32_t lastRow);
    // Alpha 255. Rows have stride w; with an odd width the last pixel of a row
    // repeats its left neighbour.
    static void Raw_YV12toRGB(uint8_t* src, uint32_t* dst, int32_t w, int32_t h, uint32_t bottomUp);
    // The edge of an odd-sized packed frame, stored after its (w/2)*(h/2)
    // blocks so the frame fills w*h + 2*ceil(w/2)*ceil(h/2) bytes: with an odd
    // width one unit (Y top, Y bottom, Cr, Cb) per row pair for the last
    // column, with an odd height one unit (Y left, Y right, Cr, Cb) per column
    // pair for the last row, then with both odd the corner (Y, Cr, Cb). Each
    // unit is E1 of its pixels taken twice. Result: the bytes of the edge.
    static int32_t Raw_RGBtoYV12Edge(const uint32_t* src, int32_t w, int32_t h, uint8_t* dst, uint32_t bottomUp);
    // Writes the last column and row of an odd-sized frame from that edge; a
    // unit of luma 0 (never made by E1: a frame of an older writer, which left
    // the edge unset) is skipped.
    static void Raw_YV12EdgeToRGB(const uint8_t* src, uint32_t* dst, int32_t w, int32_t h, uint32_t bottomUp);
    static void Raw_YV12toRGBMulti(uint8_t* src, uint32_t* dst, int32_t w, int32_t h, uint32_t bottomUp,
                                   int32_t firstRow, int32_t lastRow);
    static int32_t Raw_YV12StoYV12(uint32_t* src, int32_t w, int32_t h, uint8_t* dst, uint32_t bottomUp);
    static void Raw_YV12toYV12S(uint8_t* src, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t w, int32_t h,
                                uint32_t bottomUp);
    static void Raw_YV12toYV12SMulti(uint8_t* src, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t w, int32_t h,
                                     uint32_t bottomUp, int32_t firstRow, int32_t lastRow);
    static int32_t Raw_YV12GtoYV12(uint32_t* src, int32_t w, int32_t h, uint8_t* dst, uint32_t bottomUp);
    // Packed YV12 to one YV12G buffer laid out at dstY (dstP2 = Cr plane,
    // dstP3 = Cb plane), rows reversed.
    static void Raw_YV12toYV12G(uint8_t* src, uint8_t* dstY, uint8_t* dstP2, uint8_t* dstP3, int32_t w, int32_t h);

    // ---- Planar 4:2:0 and RGB32 (internal convention) ----
    static void RGBtoYV12(uint32_t* src, int32_t w, int32_t h, uint8_t* dst, uint32_t bottomUp);
    // w x h into planes of dw x dh (dw >= w, dh >= h). An odd last source row
    // is paired with itself; its chroma is written when the plane has the row.
    static int32_t RGBtoYV12(uint32_t* src, int32_t w, int32_t h, int32_t dw, int32_t dh, uint8_t* dstY, uint8_t* dstCb,
                             uint8_t* dstCr, uint32_t bottomUp);
    static int32_t RGBtoYV12Multi(uint32_t* src, int32_t w, int32_t h, int32_t dw, int32_t dh, uint8_t* dstY,
                                  uint8_t* dstCb, uint8_t* dstCr, uint32_t bottomUp, int32_t firstRow, int32_t lastRow);
    // Alpha 0. dw <= w. endRow is exclusive for the row pairs' first rows.
    static void YV12toRGB(uint8_t* src, uint32_t* dst, int32_t w, int32_t h, int32_t dw, int32_t dh, uint32_t bottomUp);
    static void YV12toRGB(uint8_t* srcY, uint8_t* srcCb, uint8_t* srcCr, uint8_t* dst, int32_t w, int32_t h, int32_t dw,
                          int32_t dh, uint32_t bottomUp);
    static void YV12toRGB0(uint8_t* srcY, uint8_t* srcCb, uint8_t* srcCr, uint32_t* dst, int32_t w, int32_t h,
                           int32_t dw, int32_t dh, uint32_t bottomUp, int32_t firstRow, int32_t endRow);

    // ---- YV12G family (internal convention; YV12G = Y, Cr, Cb) ----
    // RGB32 to YV12G in one buffer / in three planes (Y, Cr plane, Cb plane).
    static int32_t RGBtoYV12G(uint32_t* src, int32_t w, int32_t h, uint8_t* dst, uint32_t bottomUp);
    static int32_t RGBtoYV12G(uint32_t* src, int32_t w, int32_t h, uint8_t* dstY, uint8_t* dstP2, uint8_t* dstP3,
                              uint32_t bottomUp);
    // Plane copy: the top-left min(w,dw) x min(h,dh) window of three planes
    // (strides w, w/2) into three planes (strides dw, dw/2). The nine-argument
    // form writes one YV12G buffer of dw x dh.
    static void YV12toYV12G(uint8_t* srcY, uint8_t* srcCb, uint8_t* srcCr, uint8_t* dst, int32_t w, int32_t h,
                            int32_t dw, int32_t dh, uint32_t bottomUp);
    static void YV12toYV12G(uint8_t* srcY, uint8_t* srcCb, uint8_t* srcCr, uint8_t* dstY, uint8_t* dstCb,
                            uint8_t* dstCr, int32_t w, int32_t h, int32_t dw, int32_t dh, uint32_t bottomUp);
    static void YV12toYV12G(uint8_t* srcY, uint8_t* srcCb, uint8_t* srcCr, uint8_t* dstY, uint8_t* dstCb,
                            uint8_t* dstCr, int32_t w, int32_t h, int32_t dw, int32_t dh, uint32_t bottomUp,
                            int32_t firstRow, int32_t lastRow);
    // YV12G buffer (w x h) to three planes Y, Cb, Cr (strides w, w/2) / to
    // planes of dw x dh.
    static void YV12GtoYV12(uint8_t* src, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t w, int32_t h,
                            uint32_t bottomUp);
    static void YV12GtoYV12(uint8_t* src, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t w, int32_t h,
                            int32_t dw, int32_t dh, uint32_t bottomUp);
    // YV12G to RGB32 with D, alpha 255, bytes in the internal roles.
    static void YV12GtoRGB32(uint8_t* src, uint32_t* dst, int32_t w, int32_t h, uint32_t bottomUp);
    static void YV12GtoRGB32(uint8_t* srcY, uint8_t* srcCr, uint8_t* srcCb, uint32_t* dst, int32_t w, int32_t h,
                             int32_t dw, int32_t dh, uint32_t bottomUp);
    // I420-ordered planes (Y, Cb, Cr in one buffer) to RGB32, alpha 255.
    static void I420GtoRGB32(uint8_t* src, uint32_t* dst, int32_t w, int32_t h, uint32_t bottomUp);
    // RGB24 rows of 3*w bytes without padding.
    static int32_t Raw_YV12GtoRGB24(uint32_t* src, int32_t w, int32_t h, uint8_t* dst, uint32_t bottomUp);

    // ---- RGB24 ----
    static int32_t Raw_RGBtoRGB24(uint32_t* src, int32_t w, int32_t h, uint8_t* dst, uint32_t bottomUp);
    static int32_t Raw_RGBtoRGB24Multi(uint32_t* src, int32_t w, int32_t h, uint8_t* dst, uint32_t bottomUp,
                                       int32_t firstRow, int32_t lastRow);
    // Alpha 255 (callers may not rely on it).
    static int32_t Raw_RGB24toRGB(uint8_t* src, int32_t w, int32_t h, uint32_t* dst, uint32_t bottomUp);
    static int32_t Raw_RGB24toRGBMulti(uint8_t* src, int32_t w, int32_t h, uint32_t* dst, uint32_t bottomUp,
                                       int32_t firstRow, int32_t lastRow);
    static int32_t Raw_YV12StoRGB24(uint32_t* src, int32_t w, int32_t h, uint8_t* dst, uint32_t bottomUp);
    // Rows padded to a multiple of 4 bytes; the padding is not written.
    static void Raw_RGB32To24(uint32_t* src, int32_t w, int32_t h, uint8_t* dst);

    // ---- Frame add and subtract (bytes, modulo 256) ----
    // a and b may overlap at any offset; dst may be a or b, but must not
    // overlap them at another position. The add wants 16-byte aligned
    // buffers in the callers' contract; this implementation does not rely on it.
    static void Raw_SubSIMD(uint8_t* a, uint8_t* b, uint8_t* dst, int32_t count);
    static void Raw_AddSIMD(uint8_t* a, uint8_t* b, uint8_t* dst, int32_t count);
    static int32_t Raw_SubSIMDMulti(uint8_t* a, uint8_t* b, uint8_t* dst, int32_t count, int32_t start);
    static void Raw_AddSIMDMulti(uint8_t* a, uint8_t* b, uint8_t* dst, int32_t count, int32_t start);

    // ---- YV12A (platform convention) and the internal layouts ----
    static void YV12AtoYV12(uint8_t* src, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t w, int32_t h,
                            int32_t dw, int32_t dh, uint32_t bottomUp);
    static void YV12AtoYV12(uint8_t* srcY, uint8_t* srcUV, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, int32_t w,
                            int32_t h, int32_t dw, int32_t dh, uint32_t bottomUp, int32_t firstRow, int32_t lastRow);
    static int32_t Raw_YV12AtoYV12(uint32_t* src, int32_t w, int32_t h, uint8_t* dst, uint32_t bottomUp);
    static void YV12toYV12A(uint8_t* srcY, uint8_t* srcCb, uint8_t* srcCr, uint8_t* dst, int32_t w, int32_t h,
                            int32_t dw, int32_t dh, uint32_t bottomUp);
    // The same into a Y plane and a (Cb, Cr) plane apart (an encoder's
    // NV12 picture), rows dw and dw & ~1 bytes apart.
    static void YV12toYV12A(uint8_t* srcY, uint8_t* srcCb, uint8_t* srcCr, uint8_t* dstY, uint8_t* dstUV, int32_t w,
                            int32_t h, int32_t dw, int32_t dh, uint32_t bottomUp);
    static void YV12toYV12A(uint8_t* srcY, uint8_t* srcCb, uint8_t* srcCr, uint8_t* dstY, uint8_t* dstUV, int32_t w,
                            int32_t h, int32_t dw, int32_t dh, uint32_t bottomUp, int32_t firstRow, int32_t lastRow);
    static void Raw_YV12toYV12A(uint8_t* src, uint8_t* dstY, uint8_t* dstUV, int32_t w, int32_t h);

    // ---- RGB32 and YV12A ----
    static int32_t RGBtoYV12A(uint32_t* src, int32_t w, int32_t h, uint8_t* dst, uint32_t bottomUp);
    static int32_t RGBtoYV12A(uint32_t* src, int32_t w, int32_t h, uint8_t* dstY, uint8_t* dstUV, uint32_t bottomUp);
    static void YV12AtoRGB24(uint8_t* srcY, uint8_t* srcUV, uint8_t* dst, int32_t w, int32_t h, int32_t dw, int32_t dh,
                             uint32_t bottomUp);
    static int32_t Raw_YV12AtoRGB24(uint32_t* src, int32_t w, int32_t h, uint8_t* dst, uint32_t bottomUp);
    static void YV12AtoRGB32(uint8_t* srcY, uint8_t* srcUV, uint8_t* dst, int32_t w, int32_t h, int32_t dw, int32_t dh,
                             uint32_t bottomUp);

    // ---- Plane copies and row reversal (byte moves) ----
    static void CopyToYV12(uint8_t* srcY, uint8_t* srcCb, uint8_t* srcCr, uint8_t* dst, int32_t w, int32_t h,
                           int32_t dw, int32_t dh, uint32_t bottomUp);
    // The same for the source rows firstRow .. lastRow and the chroma rows
    // of the even ones; bands of rows starting on even rows never share a
    // destination byte.
    static void CopyToYV12(uint8_t* srcY, uint8_t* srcCb, uint8_t* srcCr, uint8_t* dst, int32_t w, int32_t h,
                           int32_t dw, int32_t dh, uint32_t bottomUp, int32_t firstRow, int32_t lastRow);
    static void CopyFromYV12(uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, uint8_t* src, int32_t w, int32_t h,
                             int32_t dw, int32_t dh, uint32_t bottomUp);
    // Pair i = (third plane sample i, second plane sample i).
    static void CopyFromYV12ToNV12(uint8_t* src, uint8_t* dst, int32_t w, int32_t h);
    static void ReverseY_RGB32(uint32_t* dst, uint32_t* src, int32_t w, int32_t h);
    static void ReverseY_YUY2(uint32_t* dst, uint32_t* src, int32_t w, int32_t h);
    static void ReverseY_YV12(uint8_t* dst, uint8_t* src, int32_t w, int32_t h);

    // ---- Reduced-precision packed YV12 decoders (RGB32 top-down, alpha 255) ----
    static void Raw_YV12toRGBCR0(uint8_t* src, uint32_t* dst, int32_t w, int32_t h);
    static void Raw_YV12toRGBCR1(uint8_t* src, uint32_t* dst, int32_t w, int32_t h);

    // ==== end formats ====

    // ==== stretch, shrink, frame scalers, drawing ====
    //
    // ---- RGB32 image stretch (calling thread; no lock, no state) ----
    // Images are w x h 32-bit pixels with rows of exactly w pixels; the four
    // bytes are four channels treated alike (alpha included). Source and
    // destination must not overlap. A zero or negative size writes nothing.
    // Nonzero: Raw_Stretch and Raw_StretchX sample the nearest pixel. Set once
    // by a program (never cleared); only read here.
    static int32_t m_NoSmoothing;
    // Any size to any size: copy, nearest, exact halving, one-pass bilinear
    // enlargement when both directions grow, else two separable passes
    // through one temporary image (interpolating where a direction grows,
    // averaging covered pixels where it shrinks; at most 257 source pixels per
    // destination pixel and direction keep the 16-bit sums exact).
    static void Raw_Stretch(const uint32_t* src, int32_t srcW, int32_t srcH, uint32_t* dst, int32_t dstW, int32_t dstH);
    // Horizontal pass only: the destination is dstW x srcH (dstW x dstH when
    // the sizes are equal or in nearest mode).
    static void Raw_StretchX(const uint32_t* src, int32_t srcW, int32_t srcH, uint32_t* dst, int32_t dstW,
                             int32_t dstH);
    // 2x2 average into ceil(srcW/2) x ceil(srcH/2). An odd last column is
    // dropped and the last pixel of each destination row is left unwritten;
    // an odd last row is dropped and the last destination row repeats the one
    // above. A one-row source averages its pixel pairs ((a + b) >> 1).
    static void Raw_HalfSIMD(const uint32_t* src, int32_t srcW, int32_t srcH, uint32_t* dst);
    // Bilinear with 8-bit positions. A one-pixel-wide source uses its one
    // column as both columns of the pair (vertical interpolation only).
    static void Raw_EnLargeSIMD(const uint32_t* src, int32_t srcW, int32_t srcH, uint32_t* dst, int32_t dstW,
                                int32_t dstH);
    // Portable forms of the four (the same results; used when vector
    // instructions are off, and as the reference of the vector forms).
    static void NOSIMD_Raw_Stretch(const uint32_t* src, int32_t srcW, int32_t srcH, uint32_t* dst, int32_t dstW,
                                   int32_t dstH);
    static void NOSIMD_Raw_StretchX(const uint32_t* src, int32_t srcW, int32_t srcH, uint32_t* dst, int32_t dstW,
                                    int32_t dstH);
    static void NOSIMD_Raw_HalfSIMD(const uint32_t* src, int32_t srcW, int32_t srcH, uint32_t* dst);
    static void NOSIMD_Raw_EnLargeSIMD(const uint32_t* src, int32_t srcW, int32_t srcH, uint32_t* dst, int32_t dstW,
                                       int32_t dstH);

    // ---- Table-driven shrink ----
    // Set-up: *table is the caller's pointer (NULL at first). Same sizes as
    // the table held: 1, table kept. Otherwise the held table is freed and
    // NULL stored; a destination larger than the source in either direction
    // (or a negative size) returns 0 and leaves NULL; else a new table is
    // stored and 1 returned. Must not run while another thread shrinks with
    // the table it replaces; a finished table is read-only and shareable.
    static int32_t Raw_SetShrinkDat(int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH, tagShrinkDat** table);
    static void Raw_DelShrinkDat(tagShrinkDat* table);
    // Both directions / horizontally only (destination row y from source row
    // y, dstH rows). Calling thread.
    static void Raw_Shrink(const uint32_t* src, uint32_t* dst, const tagShrinkDat* table);
    static void Raw_ShrinkX(const uint32_t* src, uint32_t* dst, const tagShrinkDat* table);
    static void NOSIMD_Raw_Shrink(const uint32_t* src, uint32_t* dst, const tagShrinkDat* table);
    static void NOSIMD_Raw_ShrinkX(const uint32_t* src, uint32_t* dst, const tagShrinkDat* table);
    static int32_t Raw_SetShrinkDatYV12(int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH,
                                        tagShrinkDatYV12** table);
    static void Raw_DelShrinkDatYV12(tagShrinkDatYV12* table);
    // Planar 4:2:0 in one buffer (Y, then two chroma planes of w/2 x h/2).
    // Runs on the worker pool and holds it for the whole frame: never call it
    // from a pool worker.
    static void Raw_ShrinkYV12(const void* src, void* dst, const tagShrinkDatYV12* table);
    // Destination rows first .. first + count - 1 of one plane (pool command 2).
    static void Raw_Shrink8Bit(const void* src, void* dst, const tagShrinkDat8Bit* table, int32_t first, int32_t count);
    static void NOSIMD_Raw_Shrink8Bit(const void* src, void* dst, const tagShrinkDat8Bit* table, int32_t first,
                                      int32_t count);

    // ---- Frame scalers (single precision, on the worker pool) ----
    // Planar 4:2:0 (Y, two chroma planes), YV12A (Y, Cb/Cr pairs) and 32-bit
    // frames (bytes 0..2 computed, byte 3 = 255). Order: equal sizes copy;
    // equal halves copy (4:2:0 layouts only); mixed directions go through one
    // temporary frame; otherwise the pool, area average when dstH < srcH and
    // bilinear otherwise.
    // These hold the pool's lock for a whole frame (other callers wait), so
    // they must never be called from a pool worker: that would deadlock.
    static void StretchYV12(const void* src, int32_t srcW, int32_t srcH, void* dst, int32_t dstW, int32_t dstH);
    static void StretchYV12A(const void* src, int32_t srcW, int32_t srcH, void* dst, int32_t dstW, int32_t dstH);
    static void StretchRGB32(const void* src, int32_t srcW, int32_t srcH, void* dst, int32_t dstW, int32_t dstH);
    // Copies `pixels` 32-bit pixels with byte 3 set to 255 on the calling
    // thread (dst may be src): a captured picture, whose fourth byte the X
    // server leaves undefined, made opaque.
    static void CopyOpaqueRGB32(const void* src, void* dst, size_t pixels);
    // Row kernels for one band of destination rows [first, first + count)
    // (pool commands 0, 6, 8 and 1, 7, 9). 4:2:0 bands start on even rows.
    static void ShrinkYV12(const void* src, int32_t srcW, int32_t srcH, void* dst, int32_t dstW, int32_t dstH,
                           int32_t first, int32_t count);
    static void ShrinkYV12A(const void* src, int32_t srcW, int32_t srcH, void* dst, int32_t dstW, int32_t dstH,
                            int32_t first, int32_t count);
    static void ShrinkRGB32(const void* src, int32_t srcW, int32_t srcH, void* dst, int32_t dstW, int32_t dstH,
                            int32_t first, int32_t count);
    static void EnlargeYV12(const void* src, int32_t srcW, int32_t srcH, void* dst, int32_t dstW, int32_t dstH,
                            int32_t first, int32_t count);
    static void EnlargeYV12A(const void* src, int32_t srcW, int32_t srcH, void* dst, int32_t dstW, int32_t dstH,
                             int32_t first, int32_t count);
    static void EnlargeRGB32(const void* src, int32_t srcW, int32_t srcH, void* dst, int32_t dstW, int32_t dstH,
                             int32_t first, int32_t count);

    // ---- Planar copies (calling thread) ----
    // w x h crop of a 4:2:0 frame at (x, y) rounded down to even. Parts of the
    // rectangle outside the source are not read (destination left as it was).
    static void TrimmingYV12(const void* src, int32_t srcW, int32_t srcH, void* dst, int32_t x, int32_t y, int32_t w,
                             int32_t h);
    // Top-left dstW x dstH part of the source; a destination larger than the
    // source gets only the part the source has.
    static void VideoFrameCopyYV12(const void* src, int32_t srcW, int32_t srcH, void* dst, int32_t dstW, int32_t dstH);
    static void VideoFrameCopyYUY2(const void* src, int32_t srcW, int32_t srcH, void* dst, int32_t dstW, int32_t dstH);
    static void VideoFrameCopyRGB32(const void* src, int32_t srcW, int32_t srcH, void* dst, int32_t dstW, int32_t dstH);
    // Black destination, then the source at ((x/2)*2, (y/2)*2); what lies
    // outside the destination is skipped.
    static void DrawMemYV12(const void* src, int32_t srcW, int32_t srcH, int32_t x, int32_t y, void* dst, int32_t dstW,
                            int32_t dstH);

    // ---- Drawing on 32-bit images with alpha (calling thread) ----
    // Pixel rule: source alpha 255 replaces the destination pixel, 0 leaves
    // it, otherwise each colour byte becomes (s*a + d*(255-a)) >> 8 and alpha
    // 255. Positions are the source's top-left in picture rows from the top.
    // Parts of the source that fall outside the destination are skipped.
    static void Raw_DrawMem24(const uint32_t* src, int32_t srcW, int32_t srcH, int32_t x, int32_t y, uint32_t* dst,
                              int32_t dstW, int32_t dstH);
    // dstH < 0: bottom-up destination of -dstH rows.
    static void Raw_DrawMem32(const uint32_t* src, int32_t srcW, int32_t srcH, int32_t x, int32_t y, uint32_t* dst,
                              int32_t dstW, int32_t dstH);
    static void Raw_DrawMem32R(const uint32_t* src, int32_t srcW, int32_t srcH, int32_t x, int32_t y, uint32_t* dst,
                               int32_t dstW, int32_t dstH);
    // Only inside the inclusive clip, compared as unsigned numbers: a source
    // starting left of or above the clip (negative index) draws nothing.
    // Columns at or past dstW are skipped too; the function knows no image
    // height, so the clip's bottom must lie inside the image.
    static void Raw_DrawMem(const uint32_t* src, int32_t srcW, int32_t srcH, int32_t x, int32_t y, uint32_t* dst,
                            int32_t dstW, RECT clip);
    // Plain copy (no alpha rule), cut at the destination's edges.
    static void Raw_PutMem(const uint32_t* src, int32_t srcW, int32_t srcH, int32_t x, int32_t y, uint32_t* dst,
                           int32_t dstW, int32_t dstH);
    // w x h rectangle at (x, y) of the source; destination pixels whose source
    // lies outside the source image keep their value.
    static void Raw_CopyRect(const uint32_t* src, int32_t srcW, int32_t srcH, int32_t x, int32_t y, int32_t w,
                             int32_t h, uint32_t* dst);
    // Inclusive rectangle in rows of w pixels, not clipped to the row (a right
    // edge past w runs on into the next row); pixels outside the w*h buffer
    // are skipped.
    static void Raw_FillRect(uint32_t* img, int32_t w, int32_t h, const RECT* rect, uint32_t colour);
    // Box blur, window (2r+1)^2 with edge pixels repeated; radius 0 copies.
    static void Raw_Shading(const uint32_t* src, int32_t w, int32_t h, uint32_t* dst, uint8_t radius);
    // Background (colour, or with pattern != 0 the inverted opaque colour on
    // diagonal lines every 8 pixels) under the image, in place.
    static void Raw_SetBackForAlpha(uint32_t* img, int32_t w, int32_t h, uint32_t colour, uint32_t pattern);
    // Rotates the hue of 0x??RRGGBB in place; the result is opaque.
    static void Raw_ChgHSVColor(int32_t degrees, uint32_t* colour);
    // Bytes 0 and 2 exchanged.
    static uint32_t GetInternalColor(uint32_t colour);
    // ==== end scalers and drawing ====
};
