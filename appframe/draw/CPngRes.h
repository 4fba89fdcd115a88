#pragma once
// CPngRes: the button images of a control bar, loaded from the resource
// folder's "PNG" folder and scaled for the screen. Lookups go by id; the
// table's index and id are independent.

#include <cstdint>

struct tagMyCGContextRef;

struct tagPngResDat {
    int32_t id;        // negative: end of the table
    const char* file;  // PNG file name in the "PNG" resource folder
};

// ZEMPlayer's control bar buttons.
extern const tagPngResDat g_PlayerPngResTable[];

class CPngRes {
public:
    CPngRes();
    ~CPngRes();
    CPngRes(const CPngRes&) = delete;
    CPngRes& operator=(const CPngRes&) = delete;

    void Free();
    // Keeps the table, makes n empty entries, stores the HiDPI ratio.
    void Init(const tagPngResDat* table, int n, double ratio);
    int GetIndex(int id) const;  // -1 when absent
    // Loads the id's file scaled by the ratio to (x, y). An id the table
    // lacks, or a file that cannot be read, leaves the entry empty.
    // nearestPixel scales by repeating pixels (crisp small icons) without
    // touching the process-wide smoothing flag that frame scalers read.
    void LoadPng(int id, int x, int y, bool nearestPixel = false);
    // A negative coordinate keeps the stored one.
    void SetPos(int id, int x, int y);
    void Draw(int id, tagMyCGContextRef* ctx);
    void DrawIndex(int index, tagMyCGContextRef* ctx, int x, int y);

    const tagPngResDat* m_PngResDat;
    double m_DrawRatio;
    int m_MaxNum;
    uint16_t* m_ResId;
    int* m_Width;
    int* m_Height;
    int* m_PosX;
    int* m_PosY;
    uint32_t** m_RawData;
    uint32_t** m_DrawBuf;  // for the owner's own compositing
    uint32_t** m_BackBuf;  // for the owner's own compositing
};
