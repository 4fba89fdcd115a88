// The movie file reader: quick tests, ReadOpen, the OpenDML and idx1
// indexes, the read cache, time and seek, the raw sound feed and the levels.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "AviFile.h"
#include "AviFileDetail.h"
#include "FrameTime.h"
#include "MutexLock.h"

using namespace zemriff::detail;

namespace {

constexpr int32_t kMaxOtherSide = 32768;
// The side limit alone would let through 32768 x 32768, which is 2^30 pixels. This one holds the
// picture to 2^28, or 1 GiB at the four bytes a pixel that SetupVideoBuffers allocates.
constexpr int64_t kMaxOtherPixels = int64_t(1) << 28;
constexpr uint32_t kWorkBufExtra = 102400;
// Largest chunk ReadChunkToWorkBuf grows its buffer to.
constexpr uint32_t kMaxChunkLen = 0x7fffffffu;

// On failure, got still tells how many bytes arrived before the end of the file, which lets the
// read cache use a short block.
bool ReadAll(HANDLE h, uint8_t* p, uint32_t n, uint32_t* got)
{
    *got = 0;
    while (n > 0) {
        uint32_t done = 0;
        if (!ReadFile(h, p, n, &done) || done == 0) return false;
        p += done;
        n -= done;
        *got += done;
    }
    return true;
}

uint8_t* ItemData(tagAviItem* item) { return item ? item->data : nullptr; }

}  // namespace

// ---------------------------------------------------------------------------
// Quick tests

int32_t CAviFile::IsAviFile(const char* path)
{
    // A file shorter than 12 bytes fails the read and counts as no AVI file.
    HANDLE h = CreateFileW(path, 0);
    if (!h) return 0;
    uint8_t head[12];
    uint32_t got = 0;
    bool ok = ReadAll(h, head, 12, &got);
    CloseHandle(h);
    return ok && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "AVI ", 4) == 0;
}

int32_t CAviFile::IsZEMFile(const char* path)
{
    tagAviInfo* info = GetAviInfo(path);
    if (!info) return 0;
    int32_t r = IsZEM(info->videoFormat.biCompression);
    delete info;
    return r;
}

// The signature is tested first because ParseFile returns an empty tree, not null, for a file
// without RIFF. The info holds copies, so the tree can go at once; the caller deletes the info.
tagAviInfo* CAviFile::GetAviInfo(const char* path)
{
    if (!IsAviFile(path)) return nullptr;
    HANDLE h = CreateFileW(path, 0);
    if (!h) return nullptr;
    tagAviItem* tree = ParseFile(h, 0);
    CloseHandle(h);
    if (!tree) return nullptr;
    tagAviInfo* info = zemriff::AviInfoFromTree(tree);
    DelItem(tree);
    return info;
}

// Returns null unless avih and, for each of its one or two streams, both strh and strf were
// loaded. Each break leaves the block with ok still false, so the cleanup below is shared.
tagAviInfo* zemriff::AviInfoFromTree(tagAviItem* tree)
{
    auto* info = new tagAviInfo{};
    info->videoStreamNo = -1;
    info->audioStreamNo = -1;
    bool ok = false;
    do {
        tagAviItem* avih = CAviFile::SearchItem(tree, "avih", 0);
        if (!avih || !avih->data) break;
        std::memcpy(info->avih, avih->data, 56);
        uint32_t streams = Get32(avih->data + kAvihStreams);
        if (streams < 1 || streams > 2) break;
        bool missing = false;
        for (uint32_t s = 0; s < streams; ++s) {
            tagAviItem* strh = CAviFile::SearchItem(tree, "strh", static_cast<int32_t>(s));
            tagAviItem* strf = CAviFile::SearchItem(tree, "strf", static_cast<int32_t>(s));
            if (!strh || !strh->data || !strf || !strf->data) {
                missing = true;
                break;
            }
            // A stream that is not vids is taken as the sound stream whatever its type says. If
            // two streams are of one kind, the later one wins.
            if (std::memcmp(strh->data + kStrhType, "vids", 4) == 0) {
                info->videoStreamNo = static_cast<int32_t>(s);
                std::memcpy(info->videoStrh, strh->data, 56);
                std::memcpy(&info->videoFormat, strf->data, std::min<uint32_t>(strf->size, 40));
            } else {
                info->audioStreamNo = static_cast<int32_t>(s);
                std::memcpy(info->audioStrh, strh->data, 56);
                uint32_t n = std::min<uint32_t>(strf->size, 18);
                // The 16-bit field at 16 tells how many bytes follow the 18-byte base. An
                // extensible format has at least 22 of them, and 18 + 22 gives the 40 copied here.
                if (strf->size >= 18 && Get16(strf->data + 16) >= 22) n = std::min<uint32_t>(strf->size, 40);
                std::memcpy(info->audioFormat, strf->data, n);
            }
        }
        if (missing) break;
        tagAviItem* dmlh = CAviFile::SearchItem(tree, "dmlh", 0);
        // The total in dmlh is preferred; avih serves only files without a loaded dmlh.
        info->totalFrames = (dmlh && dmlh->data) ? Get32(dmlh->data) : Get32(avih->data + kAvihTotalFrames);
        ok = true;
    } while (false);
    if (!ok) {
        delete info;
        return nullptr;
    }
    return info;
}

// ---------------------------------------------------------------------------
// Opening

void CAviFile::ResetReaderState()
{
    // Clears values and pointers but frees neither the tree nor the buffers. m_MoviList, m_Idx1,
    // m_SuperIndex and m_BitmapInfoHeader point into the tree, so this has to accompany its
    // deletion.
    m_StreamNum = 0;
    m_VideoStrNo = -1;
    m_AudioStrNo = -1;
    m_VideoFrameNum = 0;
    m_AudioFrameNum = 0;
    for (int s = 0; s < 2; ++s) {
        // -1 means not counted yet, as opposed to 0 for an empty index; GetIndexNum counts on
        // demand.
        m_IndexNum[s] = -1;
        m_SuperIndex[s] = nullptr;
        m_StdIndex[s].Clear();
        m_Idx1Map[s].Clear();
        m_Idx1MapBuilt[s] = false;
    }
    m_IsAvi2 = 0;
    m_MoviList = nullptr;
    m_Idx1 = nullptr;
    m_BitmapInfoHeader = nullptr;
    m_FrameWidth = 0;
    m_FrameHeight = 0;
    m_MicroSecPerFrame = 0;
    m_CurAudioChunkNo = 0;
    m_CurVideoChunkNo = 0;
    m_VideoPlayIndexNo = 0;
    m_AudioPlayIndexNo = 0;
    m_AudioSeekOffset = 0;
    m_Idx1Offset = 0;
    ResetClipState();
}

// Parses the headers, picks the streams, loads the indexes, sets up buffers and decoder, and last
// works out the frame period and counts. Until m_FileHandle is set, errors go through fail, which
// undoes everything; later ones return with the file still held by the object.
int32_t CAviFile::ReadOpen(const char* path, int32_t cacheSize, int32_t cacheNum, int32_t outputMode)
{
    Close();
    ResetReaderState();
    // A path as long as the array is refused too, since the terminating zero needs a place.
    if (!path || std::strlen(path) >= sizeof(m_FilePath)) return kOpenNoFile;
    HANDLE h = CreateFileW(path, 0);
    if (!h) return kOpenNoFile;

    m_ReadCacheNum = cacheSize > 0 ? std::clamp(cacheNum, 0, 4) : 0;
    m_ReadCacheSize = m_ReadCacheNum > 0 ? cacheSize : 0;
    for (int32_t i = 0; i < m_ReadCacheNum; ++i) {
        m_ReadCache[i] = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(cacheSize)));
        // Marks the block as empty. For a cache size of 65536 the position is -65537 with length
        // 0, so no request at a position from 0 upwards can fall inside it.
        m_ReadCachePos[i] = -(static_cast<int64_t>(cacheSize) + 1);
        m_ReadCacheTime[i] = 0;
        m_ReadCacheLen[i] = 0;
        // Lowering the count also ends the loop, so the reader goes on with the blocks it got, or
        // with no cache at all.
        if (!m_ReadCache[i]) m_ReadCacheNum = i;
    }
    // Closes the local handle, because m_FileHandle does not hold it yet.
    auto fail = [&](int32_t code) {
        for (int32_t i = 0; i < 4; ++i) {
            std::free(m_ReadCache[i]);
            m_ReadCache[i] = nullptr;
        }
        m_ReadCacheNum = 0;
        DelItem(m_ItemRoot);
        m_ItemRoot = nullptr;
        std::free(m_WaveFormatEx);
        m_WaveFormatEx = nullptr;
        CloseHandle(h);
        ResetReaderState();
        return code;
    };

    m_ItemRoot = ParseFile(h, 0);
    if (!m_ItemRoot) return fail(kOpenBadFile);
    // The odml list is part of the headers, so the first parse, which stops at movi, already shows
    // whether the file is OpenDML. Without it the idx1 index is needed, which lies behind movi;
    // hence the second parse.
    if (!SearchItem("odml", 0)) {
        m_IsAvi2 = 0;
        DelItem(m_ItemRoot);
        m_ItemRoot = nullptr;
        if (!SetFilePointerEx(h, 0, nullptr, 0)) return fail(kOpenBadFile);
        m_ItemRoot = ParseFile(h, 1);
        if (!m_ItemRoot) return fail(kOpenBadFile);
        m_Idx1 = SearchItem("idx1", 0);
        if (!m_Idx1 || !m_Idx1->data) return fail(kOpenBadFile);
    } else {
        m_IsAvi2 = 1;
    }

    m_MoviList = SearchItem("movi", 0);
    tagAviItem* avih = SearchItem("avih", 0);
    if (!avih || !avih->data) return fail(kOpenNoAvih);
    // Streams past the second are ignored, as the index arrays have two places. GetAudioStreamNo
    // and GetVideoStreamNo search within this count, so it must be set first.
    m_StreamNum = static_cast<int32_t>(std::min<uint32_t>(Get32(avih->data + kAvihStreams), 2));

    m_AudioStrNo = GetAudioStreamNo();
    m_WaveFormatEx = GetAudioFormat();
    if (m_WaveFormatEx && Get16(m_WaveFormatEx) == 0xFFFE && m_WaveFormatExLen >= 40 &&
        IsSameGUID(m_WaveFormatEx + 24, kZemAdpcmGuid)) {
        // ZE-ADPCM is delivered decoded, so it is announced as 16-bit PCM.
        uint16_t ch = Get16(m_WaveFormatEx + 2);
        // This changes the private copy made by GetAudioFormat, not the tree. The format tag and
        // GUID stay as they were, and GetIndexPos and GetCurAudioLevel still recognise ADPCM by
        // them.
        Put16(m_WaveFormatEx + 14, 16);
        Put16(m_WaveFormatEx + 12, ch == 1 ? 2 : 4);
    }

    m_VideoStrNo = GetVideoStreamNo();
    if (m_VideoStrNo < 0) return fail(kOpenNoVideo);
    tagAviItem* strf = SearchItem("strf", m_VideoStrNo);
    if (!strf || !strf->data) return fail(kOpenNoVideo);
    // Points into the tree rather than at a copy, so SetItems has to renew it. Reading all fields
    // of a short strf works because AllocData hands out at least 64 zeroed bytes.
    m_BitmapInfoHeader = reinterpret_cast<BITMAPINFOHEADER*>(strf->data);
    {
        const int64_t w = m_BitmapInfoHeader->biWidth;
        const int64_t hh = m_BitmapInfoHeader->biHeight;
        if (IsZEM(m_BitmapInfoHeader->biCompression)) {
            // ZEM pictures are decoded into buffers sized from these fields.
            if (!zemriff::ZemFrameSizeAccepted(w, hh, strf->size)) return fail(kOpenBadVideo);
            m_FrameWidth = static_cast<int32_t>(w);
            m_FrameHeight = static_cast<int32_t>(hh);
        } else {
            // Pictures of other codecs are not decoded here: an odd size only
            // means there is no usable picture.
            const int64_t aw = std::llabs(w), ah = std::llabs(hh);
            // Negative sizes count by their absolute value. When the test fails, width and height
            // stay 0: no picture buffer is made, but the file opens and its chunks can be read.
            if (aw > 0 && ah > 0 && aw <= kMaxOtherSide && ah <= kMaxOtherSide && aw * ah <= kMaxOtherPixels) {
                m_FrameWidth = static_cast<int32_t>(aw);
                m_FrameHeight = static_cast<int32_t>(ah);
            }
        }
    }
    // Has to precede the index loading, which reads through GetFileData and so needs m_FileHandle.
    m_FileHandle = h;
    m_FileOpen = 1;
    m_WriteOpen = 0;
    std::strcpy(m_FilePath, path);

    for (int32_t s = 0; s < std::min(m_StreamNum, 2); ++s) {
        tagAviItem* indx = SearchItem("indx", s);
        // A stream without a super index keeps a null m_SuperIndex, and GetDataIndex then looks in
        // idx1 for it.
        if (!indx || !indx->data) continue;
        m_SuperIndex[s] = indx->data;
        if (LoadStdIndexes(s, false) < 0) return kOpenBadIndex;
    }
    if (!m_IsAvi2) {
        // Offsets are absolute when they lie beyond the movi list, else they
        // count from its list type.
        m_Idx1Offset = zemriff::Idx1Base(m_Idx1, m_MoviList ? m_MoviList->filePos : -1);
        FindIdx1Map(0);
        FindIdx1Map(1);
    }

    int32_t r = SetupVideoBuffers();
    if (r < 0) return r;
    r = OpenFrameDecoder();
    if (r == kOpenNoThread) Close();  // nothing of a half-started decoder stays
    if (r < 0) return r;

    int32_t us = static_cast<int32_t>(Get32(avih->data + kAvihMicroSec));
    // A stored value of 2^31 or more turns negative here and is treated like a missing period.
    if (us <= 0) {
        // No frame period in avih: take the video stream's rate instead.
        tagAviItem* strh = SearchItem("strh", m_VideoStrNo);
        uint32_t scale = strh ? Get32(strh->data + kStrhScale) : 0;
        uint32_t rate = strh ? Get32(strh->data + kStrhRate) : 0;
        // A scale of 1001 at a rate of 30000 gives 33366 microseconds, rounded down. If this fails
        // as well the period is 0, which makes GetFrameRate return 0 and GetIndexPos refuse video
        // times.
        int64_t v = rate ? static_cast<int64_t>(scale) * 1000000 / rate : 0;
        us = (v > 0 && v < 0x7fffffff) ? static_cast<int32_t>(v) : 0;
    }
    m_MicroSecPerFrame = us;
    m_VideoFrameNum = GetIndexNum(m_VideoStrNo);
    m_AudioFrameNum = m_AudioStrNo >= 0 ? GetIndexNum(m_AudioStrNo) : 0;
    m_OutputMode = outputMode;
    return kOpenOk;
}

// Returns 0 or kOpenBadVideo. On failure it frees nothing; what it did allocate stays in the
// members until CloseReader.
int32_t CAviFile::SetupVideoBuffers()
{
    const uint64_t frameBytes = static_cast<uint64_t>(m_FrameWidth) * static_cast<uint64_t>(m_FrameHeight) * 4;
    if (frameBytes > 0) {
        // Written before it is ever read (a picture kept for a repeat), so
        // it is not cleared: most readers never touch it.
        m_VideoFrame = static_cast<uint8_t*>(std::malloc(frameBytes));
        if (!m_VideoFrame) return kOpenBadVideo;
    }
    // -1 says that m_VideoFrame holds no picture yet.
    m_VideoFrameIndexNo = -1;
    // For 640 x 480 this is 1228800 + 102400 = 1331200 bytes. Without a usable picture just the
    // extra part remains, and ReadChunkToWorkBuf enlarges the buffer when a chunk needs more.
    m_WorkBufLen = static_cast<uint32_t>(frameBytes + kWorkBufExtra);
    m_WorkBuf = static_cast<uint8_t*>(std::malloc(m_WorkBufLen));
    if (!m_WorkBuf) {
        m_WorkBufLen = 0;
        return kOpenBadVideo;
    }
    return 0;
}

// Loads stream s's standard indexes, from the file (reader) or from the
// tree's "ix00"/"ix01" items (SetItems). -1 when one cannot be read.
int32_t CAviFile::LoadStdIndexes(int32_t s, bool fromTree)
{
    // Starting from an empty index makes repeated calls possible, as SetItems does for each new
    // tree.
    m_StdIndex[s].Clear();
    tagAviItem* indx = SearchItem("indx", s);
    std::vector<zemriff::IndexPiece> pieces;
    const bool valid = zemriff::SuperIndexPieces(m_SuperIndex[s], indx ? indx->size : 0, &pieces);
    if (!valid && !fromTree) return -1;
    // A piece that cannot be one stays an empty chunk when taken from the
    // tree (a writer's copy).
    for (size_t k = 0; k < pieces.size(); ++k) {
        const uint32_t len = pieces[k].len;
        std::unique_ptr<uint8_t[]> buf;
        if (len) {
            // The brackets zero the buffer, so whatever the tree item does not fill reads as 0.
            buf.reset(new (std::nothrow) uint8_t[len]());
            if (!buf) return -1;
            if (fromTree) {
                tagAviItem* ix = SearchItem(s == 0 ? "ix00" : "ix01", static_cast<int32_t>(k));
                // A piece's length includes the 8-byte chunk header, while a tree item stores the
                // data alone. The copy therefore starts at byte 8 and leaves the header zero. The
                // k-th ix item belongs to the k-th piece.
                if (ix && ix->data) std::memcpy(buf.get() + 8, ix->data, std::min(ix->size, len - 8));
            } else if (!GetFileData(static_cast<int64_t>(pieces[k].pos), len, buf.get())) {
                return -1;
            }
        }
        m_StdIndex[s].Add(std::move(buf), len);
    }
    m_IndexNum[s] = static_cast<int32_t>(std::min<int64_t>(m_StdIndex[s].Entries(), 0x7fffffff));
    return 0;
}

// The flag is set whatever the map contains, so a stream without entries is not searched again at
// each lookup.
void CAviFile::FindIdx1Map(int32_t stream)
{
    m_Idx1Map[stream].Build(m_Idx1, stream);
    m_Idx1MapBuilt[stream] = true;
}

// Takes ownership of the tree and frees the old one. All of it happens under the mutex, so a
// thread that holds the mutex never meets pointers into the deleted tree.
void CAviFile::SetItems(tagAviItem* tree)
{
    WaitForSingleObject(m_Mutex, INFINITE);
    DelItem(m_ItemRoot);
    m_ItemRoot = tree;
    // Everything that points into the tree follows it.
    m_MoviList = SearchItem("movi", 0);
    m_Idx1 = m_IsAvi2 ? nullptr : SearchItem("idx1", 0);
    for (int32_t s = 0; s < 2; ++s) {
        if (!m_IsAvi2) FindIdx1Map(s);
        tagAviItem* indx = SearchItem("indx", s);
        m_SuperIndex[s] = ItemData(indx);
        // If loading fails, the count stays -1 while m_SuperIndex is set, and GetIndexNum then
        // reports 0 entries.
        m_IndexNum[s] = -1;
        m_StdIndex[s].Clear();
        if (m_SuperIndex[s]) LoadStdIndexes(s, true);
    }
    if (m_VideoStrNo >= 0) {
        m_VideoFrameNum = GetIndexNum(m_VideoStrNo);
        tagAviItem* strf = SearchItem("strf", m_VideoStrNo);
        m_BitmapInfoHeader = strf && strf->data ? reinterpret_cast<BITMAPINFOHEADER*>(strf->data) : nullptr;
    }
    m_AudioFrameNum = m_AudioStrNo >= 0 ? GetIndexNum(m_AudioStrNo) : 0;
    ReleaseMutex(m_Mutex);
}

// ---------------------------------------------------------------------------
// Streams and formats

int32_t CAviFile::GetAudioStreamNo()
{
    // Streams are numbered by the order of their strh chunks in the tree; the first one marked as
    // sound is taken, or -1 if there is none.
    for (int32_t s = 0; s < m_StreamNum; ++s) {
        uint8_t* strh = ItemData(SearchItem("strh", s));
        if (strh && std::memcmp(strh, "auds", 4) == 0) return s;
    }
    return -1;
}

int32_t CAviFile::GetVideoStreamNo()
{
    for (int32_t s = 0; s < m_StreamNum; ++s) {
        uint8_t* strh = ItemData(SearchItem("strh", s));
        if (strh && std::memcmp(strh, "vids", 4) == 0) return s;
    }
    return -1;
}

// Returns a heap copy that the caller must free, and sets m_WaveFormatExLen as a side effect, to
// 40 or more. On failure the length is left alone.
uint8_t* CAviFile::GetAudioFormat()
{
    int32_t s = GetAudioStreamNo();
    if (s < 0) return nullptr;
    tagAviItem* strf = SearchItem("strf", s);
    if (!strf || !strf->data) return nullptr;
    // Short format chunks (16-byte PCM formats) are zero-filled to 40 bytes.
    const uint32_t n = std::max<uint32_t>(strf->size, 40);
    auto* copy = static_cast<uint8_t*>(std::calloc(n, 1));
    if (!copy) return nullptr;
    std::memcpy(copy, strf->data, strf->size);
    m_WaveFormatExLen = n;
    return copy;
}

// ---------------------------------------------------------------------------
// Index access

int32_t CAviFile::GetIndexNum(int32_t stream)
{
    if (stream < 0 || stream > 1) return 0;
    if (m_IndexNum[stream] >= 0) return m_IndexNum[stream];
    // A super index whose count is still -1 could not be loaded; idx1 is not tried in its place.
    if (m_SuperIndex[stream]) return 0;
    if (!m_Idx1MapBuilt[stream]) FindIdx1Map(stream);
    m_IndexNum[stream] = static_cast<int32_t>(std::min<int64_t>(m_Idx1Map[stream].Entries(), 0x7fffffff));
    return m_IndexNum[stream];
}

// The top bit of sizeWord is set for a frame that is not a key frame, and the low 31 bits are the
// size in bytes, so 0x80000400 is a 1024-byte non-key frame. A super index takes precedence over
// idx1.
int32_t CAviFile::GetDataIndex(int32_t stream, int32_t index, int64_t* position, uint32_t* sizeWord)
{
    if (stream < 0 || stream > 1 || index < 0) return 0;
    if (m_SuperIndex[stream]) {
        if (index >= GetIndexNum(stream)) return 0;
        return m_StdIndex[stream].Lookup(index, position, sizeWord) ? 1 : 0;
    }
    if (!m_Idx1) return 0;
    if (!m_Idx1MapBuilt[stream]) FindIdx1Map(stream);
    return m_Idx1Map[stream].Lookup(index, m_Idx1Offset, position, sizeWord) ? 1 : 0;
}

// Returns the number of bytes read, which is smaller than size at the end of the file, or -1 if
// the seek fails. It moves the shared file position, so the mutex must be held, as GetFileData
// does.
int32_t CAviFile::ReadDirect(int64_t position, uint32_t size, uint8_t* buffer)
{
    if (position < 0 || !SetFilePointerEx(m_FileHandle, position, nullptr, 0)) return -1;
    uint32_t got = 0;
    ReadAll(m_FileHandle, buffer, size, &got);
    return static_cast<int32_t>(got);
}

// Gives 1 only when all the bytes were delivered. A miss reads a full block ahead: with 65536-byte
// blocks, 1000 bytes wanted at 5000 load 5000 to 70535, and a later request at 60000 comes from
// memory.
int32_t CAviFile::GetFileData(int64_t position, uint32_t size, uint8_t* buffer)
{
    if (!m_FileHandle || position < 0 || (size > 0 && !buffer)) return 0;
    CMutexLock lock(m_Mutex);
    if (m_ReadCacheNum > 0) {
        // The times are ages in requests. They all grow here and a used block goes back to 0, so
        // the largest marks the block unused for longest.
        for (int32_t i = 0; i < m_ReadCacheNum; ++i) ++m_ReadCacheTime[i];
        const int64_t end = position + size;
        for (int32_t i = 0; i < m_ReadCacheNum; ++i) {
            // A request ending exactly at the block's end is not served.
            if (m_ReadCachePos[i] <= position && m_ReadCachePos[i] + m_ReadCacheLen[i] > end) {
                std::memcpy(buffer, m_ReadCache[i] + (position - m_ReadCachePos[i]), size);
                m_ReadCacheTime[i] = 0;
                return 1;
            }
        }
        // Requests of a block's size or more go straight to the file and leave the cached blocks
        // alone.
        if (size < static_cast<uint32_t>(m_ReadCacheSize)) {
            int32_t oldest = 0;
            for (int32_t i = 1; i < m_ReadCacheNum; ++i)
                if (m_ReadCacheTime[i] > m_ReadCacheTime[oldest]) oldest = i;
            int32_t got = ReadDirect(position, static_cast<uint32_t>(m_ReadCacheSize), m_ReadCache[oldest]);
            // A short block near the end of the file is fine as long as it covers the request.
            // Otherwise the old contents are already overwritten, so the block has to be marked
            // empty.
            if (got < 0 || static_cast<uint32_t>(got) < size) {
                m_ReadCachePos[oldest] = -(static_cast<int64_t>(m_ReadCacheSize) + 1);
                m_ReadCacheLen[oldest] = 0;
                return 0;
            }
            m_ReadCachePos[oldest] = position;
            m_ReadCacheLen[oldest] = static_cast<uint32_t>(got);
            m_ReadCacheTime[oldest] = 0;
            std::memcpy(buffer, m_ReadCache[oldest], size);
            return 1;
        }
    }
    return ReadDirect(position, size, buffer) == static_cast<int32_t>(size) ? 1 : 0;
}

// The bytes are in m_WorkBuf until the next call, which may also move the buffer, so pointers into
// it must not be kept. The size word is passed on with its key frame bit.
int32_t CAviFile::ReadChunkToWorkBuf(int32_t stream, int32_t index, uint32_t* sizeWord)
{
    int64_t pos = 0;
    uint32_t word = 0;
    if (!GetDataIndex(stream, index, &pos, &word)) return 0;
    const uint32_t size = word & 0x7fffffffu;
    if (size > kMaxChunkLen) return 0;
    if (size > m_WorkBufLen) {
        // Never read past the buffer: grow it, unless the file cannot hold
        // that many bytes after the position.
        int64_t fileSize = 0;
        {
            // The size is found by seeking: the file position is shared
            // with GetFileData on the follow-up player's other thread.
            CMutexLock lock(m_Mutex);
            GetFileSizeEx(m_FileHandle, &fileSize);
        }
        if (pos < 0 || pos > fileSize || static_cast<int64_t>(size) > fileSize - pos) return 0;
        // If this fails the old buffer is untouched and still belongs to m_WorkBuf, so only this
        // read is lost.
        auto* grown = static_cast<uint8_t*>(std::realloc(m_WorkBuf, size));
        if (!grown) return 0;
        m_WorkBuf = grown;
        m_WorkBufLen = size;
    }
    if (size > 0 && !GetFileData(pos, size, m_WorkBuf)) return 0;
    if (sizeWord) *sizeWord = word;
    return 1;
}

// Looks at most 9999 frames ahead. Getting the same index back means that no later key frame was
// found: with key frames at 0 and 30, a start at 5 gives 30 and a start at 30 gives 30 again.
int32_t CAviFile::GetNextKeyFrameNo(int32_t stream, int32_t index)
{
    int64_t pos = 0;
    uint32_t word = 0;
    for (int32_t i = index + 1; i <= index + 9999 && i > index; ++i) {
        if (!GetDataIndex(stream, i, &pos, &word)) break;
        if (!(word & 0x80000000u)) return i;
    }
    return index;
}

// ---------------------------------------------------------------------------
// Time and seek. Frame times use the avih frame period throughout: frame k
// starts at k x period; a time finds the frame on screen at it (FrameTime.h).

double CAviFile::GetFrameRate() { return m_MicroSecPerFrame > 0 ? 1000000.0 / m_MicroSecPerFrame : 0.0; }

// The length of the whole file, without regard to a clip window: 300 frames of 33333 microseconds
// make 9.9999 seconds.
double CAviFile::GetAllSec()
{
    uint8_t* dmlh = ItemData(SearchItem("dmlh", 0));
    uint8_t* avih = ItemData(SearchItem("avih", 0));
    uint32_t total = dmlh ? Get32(dmlh) : (avih ? Get32(avih + kAvihTotalFrames) : 0);
    return static_cast<double>(m_MicroSecPerFrame) * total / 1000000.0;
}

// Finds the chunk that covers a time, or -1 if the time lies beyond the stream or cannot be
// placed. startSec receives the time at which that chunk begins and is written only on success.
// Video goes by frame period, ADPCM by samples and other sound by bytes.
int32_t CAviFile::GetIndexPos(int32_t stream, double seconds, int32_t keyBack, double* startSec)
{
    // Written as a negation so that a NaN is refused along with negative times.
    if (stream < 0 || !(seconds >= 0)) return -1;
    const int32_t n = GetIndexNum(stream);
    if (n <= 0) return -1;
    int64_t pos = 0;
    uint32_t word = 0;
    if (stream == m_VideoStrNo) {
        if (m_MicroSecPerFrame <= 0) return -1;
        const double period = m_MicroSecPerFrame;
        // The same rate as the reader reports (GetFrameRate), so that a
        // caller placing frames by that rate finds the frame found here.
        const int64_t k = FrameAtTime(seconds, 1000000.0 / period);
        if (k >= n) return -1;
        int32_t idx = static_cast<int32_t>(k);
        // Goes back to the key frame that decoding must start from: if frame 37 is asked for and
        // the last key frame is 30, the result is 30, and startSec is the time of frame 30.
        if (keyBack) {
            while (idx >= 0 && GetDataIndex(stream, idx, &pos, &word) && (word & 0x80000000u)) --idx;
            if (idx < 0) return -1;
        }
        if (startSec) *startSec = static_cast<double>(idx) * period / 1000000.0;
        return idx;
    }
    // ZE-ADPCM sound is placed by the sample frames each block holds: its
    // header rate is a whole number of bytes a second, a little below the
    // true one (44186 for 44186.13 at 44.1 kHz), so a place by bytes drifts
    // away from the samples as the stream goes on.
    if (stream == m_AudioStrNo && m_WaveFormatEx && Get16(m_WaveFormatEx) == 0xFFFE && m_WaveFormatExLen >= 40 &&
        IsSameGUID(m_WaveFormatEx + 24, kZemAdpcmGuid)) {
        const uint32_t sampleRate = Get32(m_WaveFormatEx + 4);
        if (!sampleRate) return -1;
        const int channels = Get16(m_WaveFormatEx + 2) == 2 ? 2 : 1;
        const double t = seconds * static_cast<double>(sampleRate);
        // Beyond this the value would not fit a 64-bit integer, and the conversion would be
        // undefined.
        if (t > 9.0e18) return -1;
        const int64_t target = static_cast<int64_t>(t);
        int64_t frames = 0;
        for (int32_t i = 0; i < n; ++i) {
            if (!GetDataIndex(stream, i, &pos, &word)) return -1;
            const int64_t before = frames;
            // A block is 4 header bytes a channel, then two codes a byte.
            const int64_t codes = static_cast<int64_t>(word & 0x7fffffffu) - 4 * channels;
            // A mono block of 2052 bytes has 2048 code bytes and so 4096 sample frames; a stereo
            // block of 2056 bytes has 2048 frames. For target 5000 in such mono blocks, the first
            // reaches 4096 and the second 8192, so index 1 is returned with a start of 4096
            // frames.
            if (codes > 0) frames += codes * 2 / channels;
            if (frames >= target) {
                if (startSec) *startSec = static_cast<double>(before) / static_cast<double>(sampleRate);
                return i;
            }
        }
        return -1;
    }
    // Sound: in the stream's own byte base. Without a sample size or rate the
    // stream cannot be placed by time.
    uint8_t* strh = ItemData(SearchItem("strh", stream));
    if (!strh) return -1;
    const uint32_t sampleSize = Get32(strh + kStrhSampleSize);
    const uint32_t rate = Get32(strh + kStrhRate);
    const uint32_t scale = Get32(strh + kStrhScale);
    if (!sampleSize || !rate || !scale) return -1;
    // 16-bit stereo PCM with a sample size of 4, rate 44100 and scale 1 gives 176400 bytes a
    // second.
    const int64_t bytesPerSec = static_cast<int64_t>(sampleSize) * rate / scale;
    if (bytesPerSec <= 0) return -1;
    const double t = seconds * static_cast<double>(bytesPerSec);
    if (t > 9.0e18) return -1;
    const int64_t target = static_cast<int64_t>(t);
    int64_t sum = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (!GetDataIndex(stream, i, &pos, &word)) return -1;
        const int64_t before = sum;
        sum += word & 0x7fffffffu;
        // A time exactly on a boundary belongs to the earlier chunk, as in the ADPCM search above.
        if (sum >= target) {
            if (startSec) *startSec = static_cast<double>(before) / static_cast<double>(bytesPerSec);
            return i;
        }
    }
    return -1;
}

// Sets the play positions and reads no data. Either index becomes -1 when its stream has nothing
// at that time, and the video index may be a frame that is not a key frame.
void CAviFile::SeekTo(double seconds)
{
    // Clip time: the window's start is added (none for the whole file).
    const double clipStart = m_StartSec;
    if (clipStart > 0) seconds += clipStart;
    double start = 0;
    m_VideoPlayIndexNo = GetIndexPos(m_VideoStrNo, seconds, 0, &start);
    if (m_StreamNum == 2 && m_AudioStrNo >= 0) {
        start = 0;
        m_AudioPlayIndexNo = GetIndexPos(m_AudioStrNo, seconds, 0, &start);
        // How far the wanted time lies inside the chunk: for 1.00 s in a chunk that starts at 0.93
        // s it is 0.07, the part playback has to leave out.
        m_AudioSeekOffset = m_AudioPlayIndexNo >= 0 ? seconds - start : 0;
    }
}

// Only the video index moves on by one; the sound stays at the given time. From the last frame the
// index ends up one past the end.
void CAviFile::SeekToNextFrame(double seconds)
{
    SeekTo(seconds);
    if (m_VideoPlayIndexNo >= 0) ++m_VideoPlayIndexNo;
}

// Frame 0 stays where it is, and so does -1 from a failed seek.
void CAviFile::SeekToBeforeFrame(double seconds)
{
    SeekTo(seconds);
    if (m_VideoPlayIndexNo > 0) --m_VideoPlayIndexNo;
}

double CAviFile::GetCurSec()
{
    // Whole milliseconds, rounded down: frame 10 with a period of 33333 microseconds gives 333, so
    // 0.333 s. Taking off the clip start undoes what SeekTo added.
    const int64_t ms = static_cast<int64_t>(m_VideoPlayIndexNo) * m_MicroSecPerFrame / 1000;
    return static_cast<double>(ms) / 1000.0 - m_StartSec;
}

// ---------------------------------------------------------------------------
// Raw sound feed and levels

int32_t CAviFile::AddAudioChunkToRingBuf()
{
    int64_t pos = 0;
    uint32_t word = 0;
    if (m_AudioStrNo < 0 || !GetDataIndex(m_AudioStrNo, m_CurAudioChunkNo, &pos, &word)) return 0;
    const uint32_t size = word & 0x7fffffffu;
    // The chunk goes in whole or not at all. The chunk number advances only after a successful
    // write, so a chunk refused for lack of room is tried again on the next call.
    if (size > static_cast<uint32_t>(m_AudioRingBuf.GetFreeSize())) return 0;
    std::vector<uint8_t> chunk(size);
    if (size > 0 && !GetFileData(pos, size, chunk.data())) return 0;
    if (size > 0 && !m_AudioRingBuf.Write(chunk.data(), static_cast<int32_t>(size), 0)) return 0;
    ++m_CurAudioChunkNo;
    return 1;
}

// Delivers the chunk bytes as stored, without decoding. When the sound ends or no further chunk
// can be added, the caller gets what is there, possibly 0 bytes.
int32_t CAviFile::GetAudioData(int32_t size, uint8_t* buffer)
{
    if (size <= 0 || !buffer) return 0;
    while (m_AudioRingBuf.GetValidSize() < size) {
        if (!AddAudioChunkToRingBuf()) break;
    }
    const int32_t n = std::min(m_AudioRingBuf.GetValidSize(), size);
    return n > 0 ? m_AudioRingBuf.Read(buffer, n, 0) : 0;
}

// Gives the peaks of the chunk at the sound play position as 0 to 100. A return of 0 means the
// chunk could not be had; a file without sound, or with an extensible format other than ADPCM,
// returns 1 with both levels at 0.
int32_t CAviFile::GetCurAudioLevel(uint32_t* left, uint32_t* right)
{
    *left = 0;
    *right = 0;
    if (!m_WaveFormatEx) return 1;
    // GetFileData takes the same mutex again further down, which works because a Windows mutex can
    // be re-entered by the thread that owns it.
    CMutexLock lock(m_Mutex);
    int32_t result = 0;
    int64_t pos = 0;
    uint32_t word = 0;
    do {
        if (!GetDataIndex(m_AudioStrNo, m_AudioPlayIndexNo, &pos, &word)) break;
        const uint32_t size = word & 0x7fffffffu;
        if (size > (64u << 20)) break;
        std::vector<uint8_t> chunk(size);
        if (size > 0 && !GetFileData(pos, size, chunk.data())) break;
        const int channels = Get16(m_WaveFormatEx + 2) == 1 ? 1 : 2;
        int bits = Get16(m_WaveFormatEx + 14);
        std::vector<uint8_t> pcm;
        if (Get16(m_WaveFormatEx) == 0xFFFE) {
            if (m_WaveFormatExLen < 40 || !IsSameGUID(m_WaveFormatEx + 24, kZemAdpcmGuid)) {
                result = 1;
                break;
            }
            // Each code byte holds two codes and each code becomes a 16-bit sample, hence the
            // factor 4: a mono chunk of 2052 bytes decodes to 8192.
            const int64_t out = (static_cast<int64_t>(size) - 4 * channels) * 4;
            if (out > 0) {
                pcm.resize(static_cast<size_t>(out));
                m_Adpcm.Decode(chunk.data(), static_cast<int>(size), channels, pcm.data());
            }
            bits = 16;
        } else {
            pcm.swap(chunk);
        }
        uint32_t peak[2] = {0, 0};
        if (bits == 16) {
            const size_t samples = pcm.size() / 2;
            for (size_t i = 0; i < samples; ++i) {
                int v = static_cast<int16_t>(Get16(pcm.data() + 2 * i));
                uint32_t a = static_cast<uint32_t>(v < 0 ? -v : v);
                uint32_t& p = peak[channels == 2 ? (i & 1) : 0];
                p = std::max(p, a);
            }
            // For 16 bits full scale is 32768, so a sample of -32768 gives 100 and one of 16384
            // gives 50.
            if (channels == 1) peak[1] = peak[0];
            *left = peak[0] * 100 >> 15;
            *right = peak[1] * 100 >> 15;
        } else if (bits == 8) {
            for (size_t i = 0; i < pcm.size(); ++i) {
                // 8-bit samples are unsigned with silence at 128, so the peak is at most 128 and
                // the shift below is 7 instead of 15.
                int v = static_cast<int>(pcm[i]) - 128;
                uint32_t a = static_cast<uint32_t>(v < 0 ? -v : v);
                uint32_t& p = peak[channels == 2 ? (i & 1) : 0];
                p = std::max(p, a);
            }
            if (channels == 1) peak[1] = peak[0];
            *left = peak[0] * 100 >> 7;
            *right = peak[1] * 100 >> 7;
        }
        // Other bit depths arrive here too, with both levels still 0.
        result = 1;
    } while (false);
    return result;
}

// ---------------------------------------------------------------------------
// Closing a reader

void CAviFile::CloseReader()
{
    // The decoder goes first, before the mutex is taken and before the buffers, tree and file
    // handle are released.
    CloseFrameDecoder();
    WaitForSingleObject(m_Mutex, INFINITE);
    CloseHandle(m_FileHandle);
    m_FileHandle = nullptr;
    std::free(m_WaveFormatEx);
    m_WaveFormatEx = nullptr;
    m_WaveFormatExLen = 0;
    std::free(m_VideoFrame);
    m_VideoFrame = nullptr;
    std::free(m_WorkBuf);
    m_WorkBuf = nullptr;
    m_WorkBufLen = 0;
    // Goes over all four places rather than m_ReadCacheNum; the unused ones are null, which free
    // ignores.
    for (int32_t i = 0; i < 4; ++i) {
        std::free(m_ReadCache[i]);
        m_ReadCache[i] = nullptr;
    }
    m_ReadCacheNum = 0;
    DelItem(m_ItemRoot);
    m_ItemRoot = nullptr;
    // Follows the deletion of the tree directly, so that no member still points into it when the
    // mutex is released.
    ResetReaderState();
    m_AudioRingBuf.Reset();
    m_FileOpen = 0;
    ReleaseMutex(m_Mutex);
}
