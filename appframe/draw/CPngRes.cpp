/*
 * Holds the scaled button images of a control bar in parallel arrays that share one index, the row
 * of the id in the table. Init must come first, as it sizes the arrays; LoadPng then fills single
 * entries, and the draw methods skip those still empty. Ids are turned into indexes by GetIndex,
 * while DrawIndex takes the index itself. The object owns its arrays and pixel buffers but only
 * points to the table.
 */
#include "CPngRes.h"

#include <cstdlib>
#include <cstring>

#include "BmpUtil.h"
#include "ImageHelpers.h"
#include "MyCGContext.h"

// The row with id -1 ends the search in GetIndex, even if Init was given a larger n.
const tagPngResDat g_PlayerPngResTable[] = {
    {0, "play_disable.png"},
    {1, "play_highlight.png"},
    {2, "play_normal.png"},
    {3, "play_push.png"},
    {4, "speaker_highlight1.png"},
    {5, "speaker_highlight2.png"},
    {6, "speaker_normal1.png"},
    {7, "speaker_normal2.png"},
    {8, "stop_disable.png"},
    {9, "stop_highlight.png"},
    {10, "stop_normal.png"},
    {11, "stop_push.png"},
    {-1, nullptr},
};

CPngRes::CPngRes()
    : m_PngResDat(nullptr), m_DrawRatio(1.0), m_MaxNum(0), m_ResId(nullptr), m_Width(nullptr), m_Height(nullptr),
      m_PosX(nullptr), m_PosY(nullptr), m_RawData(nullptr), m_DrawBuf(nullptr), m_BackBuf(nullptr)
{
}

CPngRes::~CPngRes() { Free(); }

void CPngRes::Free()
{
    // The pixel buffers must go before the arrays that point to them, and while m_MaxNum still
    // holds the old count.
    for (int i = 0; i < m_MaxNum; ++i) {
        if (m_RawData) delete[] m_RawData[i];
        if (m_DrawBuf) delete[] m_DrawBuf[i];
        if (m_BackBuf) delete[] m_BackBuf[i];
    }
    delete[] m_ResId;
    delete[] m_Width;
    delete[] m_Height;
    delete[] m_PosX;
    delete[] m_PosY;
    delete[] m_RawData;
    delete[] m_DrawBuf;
    delete[] m_BackBuf;
    m_ResId = nullptr;
    m_Width = m_Height = m_PosX = m_PosY = nullptr;
    m_RawData = m_DrawBuf = m_BackBuf = nullptr;
    // With a count of 0, GetIndex finds nothing, so calls by id do nothing until the next Init.
    // This also makes a second Free harmless.
    m_MaxNum = 0;
}

void CPngRes::Init(const tagPngResDat* table, int n, double ratio)
{
    Free();
    // The table is not copied, so it must outlive this object or the next Init.
    m_PngResDat = table;
    if (n < 0) n = 0;
    m_MaxNum = n;
    m_ResId = new uint16_t[n]();
    m_Width = new int[n]();
    m_Height = new int[n]();
    m_PosX = new int[n]();
    m_PosY = new int[n]();
    // The trailing () sets the pointers to null, which marks entries as not loaded and makes
    // deleting them harmless.
    m_RawData = new uint32_t*[n]();
    m_DrawBuf = new uint32_t*[n]();
    m_BackBuf = new uint32_t*[n]();
    m_DrawRatio = ratio;
}

int CPngRes::GetIndex(int id) const
{
    if (!m_PngResDat) return -1;
    for (int i = 0; i < m_MaxNum && m_PngResDat[i].id >= 0; ++i)
        if (m_PngResDat[i].id == id) return i;
    return -1;
}

namespace {

void StretchNearest(const uint32_t* src, int sw, int sh, uint32_t* dst, int dw, int dh)
{
    for (int y = 0; y < dh; ++y) {
        // Rounding down keeps the source row below sh: from 2 rows to 4, rows 0 to 3 read 0, 0, 1,
        // 1. The 64-bit product avoids overflow; columns work the same way.
        const uint32_t* row = src + static_cast<size_t>(static_cast<int64_t>(y) * sh / dh) * sw;
        uint32_t* out = dst + static_cast<size_t>(y) * dw;
        for (int x = 0; x < dw; ++x) out[x] = row[static_cast<int64_t>(x) * sw / dw];
    }
}

}  // namespace

void CPngRes::LoadPng(int id, int x, int y, bool nearestPixel)
{
    int i = GetIndex(id);
    if (i < 0) return;
    int fw = 0;
    int fh = 0;
    uint32_t* file = LoadPngResource(m_PngResDat[i].file, &fw, &fh);
    if (!file) return;
    // The fraction is dropped: 15 pixels at ratio 1.5 become 22. If either side comes out as 0,
    // the entry keeps what it had.
    int w = static_cast<int>(fw * m_DrawRatio);
    int h = static_cast<int>(fh * m_DrawRatio);
    if (w > 0 && h > 0) {
        // Loading an id again replaces its buffers. All three are made the same size, so the owner
        // can composite without checking each one.
        delete[] m_RawData[i];
        delete[] m_DrawBuf[i];
        delete[] m_BackBuf[i];
        size_t n = static_cast<size_t>(w) * h;
        m_RawData[i] = new uint32_t[n]();
        m_DrawBuf[i] = new uint32_t[n]();
        m_BackBuf[i] = new uint32_t[n]();
        m_Width[i] = w;
        m_Height[i] = h;
        m_PosX[i] = x;
        m_PosY[i] = y;
        if (nearestPixel)
            StretchNearest(file, fw, fh, m_RawData[i], w, h);
        else
            CBmpUtil::Raw_Stretch(file, fw, fh, m_RawData[i], w, h);
    }
    // The decoded file is released with free, not delete[], and only after scaling has read it.
    std::free(file);
}

void CPngRes::SetPos(int id, int x, int y)
{
    int i = GetIndex(id);
    if (i < 0) return;
    // Works on entries without an image too, but a later LoadPng overwrites the position with its
    // own.
    if (x >= 0) m_PosX[i] = x;
    if (y >= 0) m_PosY[i] = y;
}

void CPngRes::Draw(int id, tagMyCGContextRef* ctx)
{
    int i = GetIndex(id);
    // An entry whose image was never loaded has a null pointer here and is skipped.
    if (i < 0 || !m_RawData[i]) return;
    DrawMyCGContextImage(ctx, m_PosX[i], m_PosY[i], m_RawData[i], m_Width[i], m_Height[i]);
}

// Draws at the given position and leaves the stored one unused and unchanged.
void CPngRes::DrawIndex(int index, tagMyCGContextRef* ctx, int x, int y)
{
    if (index < 0 || index >= m_MaxNum || !m_RawData[index]) return;
    DrawMyCGContextImage(ctx, x, y, m_RawData[index], m_Width[index], m_Height[index]);
}
