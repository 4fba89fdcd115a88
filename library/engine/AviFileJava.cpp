// The player's ZEM reader over the file layer: open, index, seek, frame
// decoding with one frame read ahead, and the video and audio threads.

#include "AviFileJava.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "CFileObj.h"
#include "DctEnc.h"
#include "MutexLock.h"
#include "Que.h"
#include "RiffBytes.h"
#include "RingBuf.h"

using namespace zemriff::bytes;

namespace {

// Top bit of an index size word: set for a frame that is not a key frame. The other 31 bits are
// the length, so 0x80000400 is a delta frame of 1024 bytes.
constexpr uint32_t kNotKey = 0x80000000u;
constexpr uint32_t kSizeMask = 0x7fffffffu;
// Microseconds per frame, about 29.97 frames per second; used when neither the avih header nor the
// video stream header gives a usable period.
constexpr int32_t kDefaultMicroSecPerFrame = 33366;
constexpr uint32_t kAudioBufBytes = 192000;
constexpr uint32_t kWaitForever = 0x7FFFFFFF;
constexpr uint16_t kExtensible = 0xFFFE;

// True for ZEM0 to ZEM8. SetupBuffers decides separately how the buffers for each code are laid
// out.
bool IsZemFourCC(uint32_t fcc)
{
    for (char d = '0'; d <= '8'; ++d) {
        const char s[4] = {'Z', 'E', 'M', d};
        if (fcc == FCC(s)) return true;
    }
    return false;
}

std::atomic<uint32_t (*)()> g_TickSource{nullptr};

// The due frame of a time: the container's rule, with min(1 ms, half a
// frame) of slack so that a time truncated to whole milliseconds (GetCurSec,
// the engine's resume and suspend positions) still finds its own frame.
int64_t FrameOfTime(double seconds, double periodSec)
{
    // Example with a period of 0.033366 s: frame 1 is reported as 0.033, which alone divides to
    // 0.989 and would floor to frame 0. With 1 ms added it is 0.034, or 1.019, and gives frame 1.
    const double slack = std::min(0.001, periodSec / 2);
    const double k = std::floor((seconds + slack) / periodSec);
    // Written as a negated comparison so that a NaN time is refused together with a negative one.
    if (!(k > -1)) return -1;
    // The cap keeps a huge or infinite quotient within the range of the integer cast.
    return k < 9e15 ? static_cast<int64_t>(k) : static_cast<int64_t>(9e15);
}

}  // namespace

// Reads of the caller's file object, serialized under the reader's file
// mutex (the video, audio and read-ahead threads share one CFileObj).
class CAviFileJava::FileSource : public zemriff::IByteSource {
public:
    // The file must already be open: its size is read once here and bounds the later reads.
    // Neither the file object nor the mutex is owned, so both must outlive this source.
    FileSource(CFileObj* file, HANDLE mutex) : m_File(file), m_Mutex(mutex), m_Size(file->GetSize()) {}
    int64_t Size() override { return m_Size; }
    bool ReadAt(int64_t pos, void* buf, uint32_t n) override
    {
        if (n == 0) return true;
        // Comparing with the bytes left avoids computing pos + n, which could overflow. A position
        // beyond the end leaves a negative rest, so it fails too. The upper limit is there because
        // the read below takes a signed 32-bit count.
        if (pos < 0 || n > 0x7fffffffu || static_cast<int64_t>(n) > m_Size - pos) return false;
        CMutexLock lock(m_Mutex);
        // A short read counts as a failure, so a caller that gets true has all n bytes.
        return m_File->ReadAt(static_cast<uint64_t>(pos), buf, 0, static_cast<int32_t>(n), 0) ==
               static_cast<int32_t>(n);
    }
    // One request for several pieces; false unless every byte came.
    bool ReadMulti(const std::vector<zemriff::IndexPiece>& pieces, uint8_t* buf, uint64_t total)
    {
        // Each piece takes 12 bytes in the request: the position as 8 bytes and the length as 4,
        // low byte first. The caller makes sure that total fits 31 bits and that buf holds it.
        std::vector<uint8_t> list(12 * pieces.size());
        for (size_t k = 0; k < pieces.size(); ++k) {
            for (int i = 0; i < 8; ++i) list[12 * k + i] = static_cast<uint8_t>(pieces[k].pos >> (8 * i));
            for (int i = 0; i < 4; ++i) list[12 * k + 8 + i] = static_cast<uint8_t>(pieces[k].len >> (8 * i));
        }
        CMutexLock lock(m_Mutex);
        return m_File->ReadMulti(list.data(), static_cast<uint32_t>(list.size()), buf, static_cast<uint32_t>(total)) ==
               static_cast<int32_t>(total);
    }

private:
    CFileObj* m_File;
    HANDLE m_Mutex;
    int64_t m_Size;
};

// Frees the old block before asking for the new one, so a failure leaves an empty buffer with n at
// 0 and not the former contents. Alloc(0) is the way to release. The new bytes are zeroed.
bool CAviFileJava::Buf::Alloc(uint64_t bytes)
{
    p.reset();
    n = 0;
    if (bytes == 0) return true;
    if (bytes > 0x7fffffffu) return false;
    p.reset(new (std::nothrow) uint8_t[bytes]());
    if (!p) return false;
    n = static_cast<uint32_t>(bytes);
    return true;
}

CAviFileJava::CAviFileJava() { m_FileMutex = CreateMutex(nullptr, 0, nullptr); }

CAviFileJava::~CAviFileJava()
{
    // The threads and the file source use m_FileMutex, so they must be gone before its handle is
    // closed.
    Close();
    CloseHandle(m_FileMutex);
}

// The clock of both play threads. Callers subtract ticks as unsigned 32-bit values, so a wrap
// between two readings still gives the right distance.
uint32_t CAviFileJava::Tick()
{
    uint32_t (*tick)() = g_TickSource.load();
    return tick ? tick() : GetTickCount();
}

void CAviFileJava::SetTickSourceForTest(uint32_t (*tick)()) { g_TickSource.store(tick); }

// ---------------------------------------------------------------------------
// Static checks

tagAviInfo* CAviFileJava::GetAviInfo(CFileObj* file)
{
    if (!file) return nullptr;
    // Works on a copy, so the caller's file object is not the one opened and closed here.
    CFileObj copy(*file);
    if (!copy.OpenRead()) return nullptr;
    HANDLE mutex = CreateMutex(nullptr, 0, nullptr);
    tagAviInfo* info = nullptr;
    {
        // The inner block ends the source's life before the file and mutex it points to are
        // closed.
        FileSource src(&copy, mutex);
        uint8_t head[12];
        if (src.ReadAt(0, head, 12) && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "AVI ", 4) == 0) {
            tagAviItem* tree = zemriff::ParseRiff(src, false, nullptr);
            // The result is built from the tree, which is deleted right after; the caller owns the
            // result and deletes it, as IsZEMFile does.
            if (tree) info = zemriff::AviInfoFromTree(tree);
            CAviFile::DelItem(tree);
        }
    }
    copy.Close();
    CloseHandle(mutex);
    return info;
}

int32_t CAviFileJava::IsZEMFile(CFileObj* file)
{
    tagAviInfo* info = GetAviInfo(file);
    if (!info) return 0;
    const int32_t r = IsZemFourCC(info->videoFormat.biCompression) ? 1 : 0;
    delete info;
    return r;
}

// ---------------------------------------------------------------------------
// Opening and closing

int32_t CAviFileJava::ReadOpen(CFileObj* file) { return Open(file, false); }

int32_t CAviFileJava::ReadOpenHeader(CFileObj* file) { return Open(file, true); }

// Deletes the tree of an earlier parse, so a pointer taken into m_Root before this call is dead
// after it. Open therefore takes its lasting pointers after the last parse.
int32_t CAviFileJava::ParseFile(bool pastMovi)
{
    CAviFile::DelItem(m_Root);
    bool badHeader = false;
    m_Root = zemriff::ParseRiff(*m_Source, pastMovi, &badHeader);
    if (!m_Root || badHeader || m_Root->childNum == 0) return kOpenBadFile;
    return kOpenOk;
}

int32_t CAviFileJava::Open(CFileObj* file, bool headerOnly)
{
    // ReleaseAll does not touch this flag, so it is cleared here; after Close the verdict on the
    // last file can still be read.
    m_Damaged = 0;
    Close();
    if (!file) return kOpenNoFile;
    m_File.reset(new CFileObj(*file));
    if (!m_File->OpenRead()) {
        m_File.reset();
        return kOpenNoFile;
    }
    m_Source.reset(new FileSource(m_File.get(), m_FileMutex));
    // Each failure after this point goes through here, so a failed open releases the file, tree
    // and buffers and leaves m_Open at 0.
    auto fail = [&](int32_t code) {
        ReleaseAll();
        return code;
    };

    if (ParseFile(false) != kOpenOk) return fail(kOpenBadFile);
    m_OpenDML = CAviFile::SearchItem(m_Root, "odml", 0) ? 1 : 0;
    // Without an odml list the index is an idx1 chunk, which lies behind the movie data, so the
    // file is parsed again past that data. A header-only open needs no index and spares this
    // second pass.
    if (!m_OpenDML && !headerOnly) {
        if (ParseFile(true) != kOpenOk) return fail(kOpenBadFile);
        m_Idx1 = CAviFile::SearchItem(m_Root, "idx1", 0);
        if (!m_Idx1 || !m_Idx1->data) return fail(kOpenBadFile);
    }
    m_Movi = CAviFile::SearchItem(m_Root, "movi", 0);
    tagAviItem* avih = CAviFile::SearchItem(m_Root, "avih", 0);
    if (!avih || !avih->data) return fail(kOpenNoAvih);
    // The stream count from avih, capped at 2 because the index tables here have two places.
    m_StreamCount = static_cast<int32_t>(std::min<uint32_t>(Get32(avih->data + 24), 2));

    for (int32_t s = 0; s < m_StreamCount; ++s) {
        tagAviItem* strh = CAviFile::SearchItem(m_Root, "strh", s);
        tagAviItem* strf = CAviFile::SearchItem(m_Root, "strf", s);
        if (!strh || !strh->data || !strf || !strf->data) continue;
        // The first sound stream and the first picture stream win. Either may be stream 0 or 1, so
        // the numbers found here are what later lookups use.
        if (m_AudioStream < 0 && std::memcmp(strh->data, "auds", 4) == 0) {
            m_AudioStream = s;
            // Zero-filled to 40 bytes: short PCM formats read as such.
            const uint32_t n = std::max<uint32_t>(strf->size, 40);
            m_AudioFormat.reset(new uint8_t[n]());
            std::memcpy(m_AudioFormat.get(), strf->data, strf->size);
            uint8_t* f = m_AudioFormat.get();
            if (Get16(f) == kExtensible && strf->size >= 40 && CAviFile::IsSameGUID(f + 24, kZemAdpcmGuid)) {
                // Delivered decoded: 16-bit PCM, the tag stays.
                const uint16_t ch = Get16(f + 2);
                // The stored samples are compressed, but readers of this format see what comes
                // out: 16 bits, with a block of 2 bytes for one channel and 4 for two.
                // AudioThreadFunc decodes by the unchanged tag.
                Put16(f + 14, 16);
                Put16(f + 12, ch == 1 ? 2 : 4);
            }
        } else if (m_VideoStream < 0 && std::memcmp(strh->data, "vids", 4) == 0) {
            m_VideoStream = s;
            // Points into the tree's data and is not a copy: it is valid until m_Root is deleted,
            // which is why ReleaseAll clears it together with the tree.
            if (strf->size >= 40) m_Bih = reinterpret_cast<BITMAPINFOHEADER*>(strf->data);
        }
    }
    // Checked before buffers are sized, since SetupBuffers multiplies width and height as unsigned
    // numbers.
    if (m_Bih && !zemriff::ZemFrameSizeAccepted(m_Bih->biWidth, m_Bih->biHeight, 40)) return fail(kOpenBadVideo);

    // Read as signed, so a value with the top bit set is treated like a missing period.
    int32_t us = static_cast<int32_t>(Get32(avih->data));
    if (us <= 0) {
        // No period in avih: the video stream's rate, else the engine's.
        tagAviItem* strh = m_VideoStream >= 0 ? CAviFile::SearchItem(m_Root, "strh", m_VideoStream) : nullptr;
        const uint32_t scale = strh ? Get32(strh->data + 20) : 0;
        const uint32_t rate = strh ? Get32(strh->data + 24) : 0;
        // Scale over rate is the length of one frame in seconds: 1001 over 30000 gives 33366
        // microseconds, the fraction cut off.
        const int64_t v = rate ? static_cast<int64_t>(scale) * 1000000 / rate : 0;
        us = (v > 0 && v < 0x7fffffff) ? static_cast<int32_t>(v) : kDefaultMicroSecPerFrame;
    }
    m_MicroSecPerFrame = us;
    m_Damaged = Get32(avih->data + zemriff::kAvihAbnormalOffset) == 1 ? 1 : 0;
    if (headerOnly) {
        // A header-only open has no frame counts and no decode buffers, so GetVideoFrame32 answers
        // 0 for it.
        m_Open = 1;
        return kOpenOk;
    }

    for (int32_t s = 0; s < std::min(m_StreamCount, 2); ++s) {
        tagAviItem* indx = CAviFile::SearchItem(m_Root, "indx", s);
        if (!indx || !indx->data) continue;
        // A non-null entry marks the stream as indexed through its own super index; GetIndexNum
        // and GetDataIndex choose the table by it.
        m_SuperIndex[s] = indx->data;
        if (LoadStdIndexes(s) < 0) return fail(kOpenBadIndex);
    }
    if (!m_OpenDML) {
        m_Idx1Base = zemriff::Idx1Base(m_Idx1, m_Movi ? m_Movi->filePos : -1);
        for (int32_t s = 0; s < 2; ++s) m_Idx1Table[s].Build(m_Idx1, s);
    }
    const int32_t r = SetupBuffers();
    if (r != kOpenOk) return fail(r);
    m_CurFrame = 0;
    m_CurAudioChunk = 0;
    m_LastDecoded = -1;
    m_StillNo = -1;
    m_Prefetched = -1;
    m_FrameNum[0] = GetIndexNum(0);
    m_FrameNum[1] = GetIndexNum(1);
    for (auto& rec : m_Records) {
        // These records go round between the free queue and the draw queue. Their pixels are
        // allocated in TakeFreeRecord, when the first one is needed; pool names the queue a record
        // belongs to.
        rec = new tagDrawFrame;
        rec->pool = m_FreeQue;
        if (m_FreeQue) m_FreeQue->SetContent(rec);
    }
    m_Open = 1;
    return kOpenOk;
}

// Reads all index pieces of the stream in one request and then splits them into blocks that
// m_StdIndex takes over. Returns 0 on success, also with no pieces, and -1 otherwise, which makes
// the open fail.
int32_t CAviFileJava::LoadStdIndexes(int32_t s)
{
    tagAviItem* indx = CAviFile::SearchItem(m_Root, "indx", s);
    std::vector<zemriff::IndexPiece> pieces;
    if (!zemriff::SuperIndexPieces(m_SuperIndex[s], indx->size, &pieces)) return -1;
    // Every piece inside the file, and all of them together no more than
    // the file holds: a claim beyond it is never allocated.
    const int64_t fileSize = m_Source->Size();
    uint64_t total = 0;
    for (const auto& p : pieces) {
        // The length is compared with what is left behind the position, so a large length cannot
        // wrap the sum. In a file of 1000 bytes a piece at 900 may have at most 100.
        if (p.pos > static_cast<uint64_t>(fileSize) || p.len > static_cast<uint64_t>(fileSize) - p.pos) return -1;
        total += p.len;
    }
    if (total > static_cast<uint64_t>(fileSize) || total > 0x7fffffffu) return -1;
    // m_IndexNum stays -1 here; GetIndexNum then answers 0 because the stream has a super index.
    if (pieces.empty()) return 0;
    std::unique_ptr<uint8_t[]> all(new (std::nothrow) uint8_t[total]);
    if (!all || !m_Source->ReadMulti(pieces, all.get(), total)) return -1;
    uint64_t at = 0;
    for (const auto& p : pieces) {
        std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[p.len]);
        if (!chunk) return -1;
        std::memcpy(chunk.get(), all.get() + at, p.len);
        at += p.len;
        m_StdIndex[s].Add(std::move(chunk), p.len);
    }
    m_IndexNum[s] = static_cast<int32_t>(std::min<int64_t>(m_StdIndex[s].Entries(), 0x7fffffff));
    return 0;
}

int32_t CAviFileJava::SetupBuffers()
{
    // Sizes the buffers by codec. They also set the limit for a stored frame, since ReadFrame
    // refuses a size word larger than its target. Without a picture format there is nothing to
    // allocate and the open succeeds.
    m_PrefetchOn = 0;
    m_Dct = false;
    if (!m_Bih) return kOpenOk;
    const uint64_t w = static_cast<uint64_t>(m_Bih->biWidth);
    const uint64_t h = static_cast<uint64_t>(m_Bih->biHeight);
    const uint32_t fcc = m_Bih->biCompression;
    bool ok = true;
    if (CAviFile::IsZEMDCT(fcc)) {
        m_Dct = true;
        // The worst-case record of the codec at this size, as stored in a
        // payload (header words, part table and pad).
        uint64_t record = 0;
        {
            CDctEnc probe;
            if (probe.InitDecode(static_cast<int>(w), static_cast<int>(h), 1) == 0)
                record = static_cast<uint64_t>(probe.RecordBufferBytes());
            probe.EndDecode();
        }
        // Takes the larger of a raw 32-bit picture and the codec's record with 64 bytes to spare.
        // If the probe failed, record is 0 and the picture size decides.
        ok = m_FrameBuf.Alloc(std::max(w * h * 4, record + 64));
        if (ok && m_Decoder.InitDctDecode(static_cast<int32_t>(w), static_cast<int32_t>(h)) != 0) ok = false;
        // Remembers that the decoder was started, so ReleaseAll ends it exactly when there is
        // something to end.
        m_DctInit = ok;
    } else if (fcc == FCC("ZEM1") || fcc == FCC("ZEM5")) {
        // For 640 x 360 this is 1282 * 361 = 462802 bytes. The first two buffers must be equal in
        // size because FetchFrame swaps them; the third is the decoder's work space.
        const uint64_t n = (2 * w + 2) * (h + 1);
        ok = m_FrameBuf.Alloc(n) && m_SecondBuf.Alloc(n) && m_WorkBuf.Alloc(n);
        m_PrefetchOn = 1;
    } else if (fcc == FCC("ZEM0") || fcc == FCC("ZEM4") || fcc == FCC("ZEM8")) {
        ok = m_FrameBuf.Alloc(w * h * 5) && m_SecondBuf.Alloc(w * h * 5) && m_WorkBuf.Alloc(w * h * 4 + 4);
        m_PrefetchOn = 1;
    } else {
        // Other codes get neither a second buffer nor read-ahead; their frames are read when they
        // are due.
        ok = m_FrameBuf.Alloc(w * h * 4);
    }
    return ok ? kOpenOk : kOpenBadVideo;
}

void CAviFileJava::DrainQue(CQue* que)
{
    if (!que) return;
    // Empties the queue, but frees just the records found in m_Records and clears their entry, so
    // the same record is not freed twice. A record from elsewhere is taken out and left alone.
    while (que->GetContentNum() > 0) {
        auto* rec = static_cast<tagDrawFrame*>(que->GetContent(0));
        for (auto& mine : m_Records) {
            if (rec && rec == mine) {
                delete[] rec->pixels;
                delete rec;
                mine = nullptr;
            }
        }
    }
}

void CAviFileJava::ReleaseAll()
{
    // The read-ahead thread reads through m_Source into m_SecondBuf, so it has to end before
    // either is released.
    WaitPrefetch();
    if (m_File) m_File->Close();
    m_Source.reset();
    m_File.reset();
    CAviFile::DelItem(m_Root);
    m_Root = nullptr;
    m_AudioFormat.reset();
    m_Bih = nullptr;
    m_Idx1 = nullptr;
    m_Movi = nullptr;
    for (int32_t s = 0; s < 2; ++s) {
        m_StdIndex[s].Clear();
        m_Idx1Table[s].Clear();
        m_SuperIndex[s] = nullptr;
        // -1 means not counted yet, where 0 would be taken as a known empty index.
        m_IndexNum[s] = -1;
        m_FrameNum[s] = 0;
    }
    m_FrameBuf.Alloc(0);
    m_SecondBuf.Alloc(0);
    m_WorkBuf.Alloc(0);
    if (m_DctInit) m_Decoder.EndDctDecode();
    m_DctInit = false;
    m_VideoStream = -1;
    m_AudioStream = -1;
    m_StreamCount = 0;
    m_OpenDML = 0;
    m_Prefetched = -1;
    m_LastDecoded = -1;
    m_StillNo = -1;
    m_StillPixels = {};
    m_CurFrame = 0;
    m_CurAudioChunk = 0;
    m_Open = 0;
}

void CAviFileJava::Close()
{
    // Must come first: the play threads use the file and the records, and StopPlay ends with a
    // seek that still needs the index. The queues are drained once no thread here can put a record
    // back.
    StopPlay();
    ReleaseAll();
    DrainQue(m_FreeQue);
    DrainQue(m_DrawQue);
    m_DrawQue = nullptr;
    m_SoundRing = nullptr;
}

// ---------------------------------------------------------------------------
// Index

int32_t CAviFileJava::GetIndexNum(int32_t stream)
{
    if (stream < 0 || stream > 1) return 0;
    // The count is worked out once and kept until ReleaseAll. An idx1 count is filled in on the
    // first ask, a super index count while loading.
    if (m_IndexNum[stream] >= 0) return m_IndexNum[stream];
    if (m_SuperIndex[stream]) return 0;
    m_IndexNum[stream] = static_cast<int32_t>(std::min<int64_t>(m_Idx1Table[stream].Entries(), 0x7fffffff));
    return m_IndexNum[stream];
}

int32_t CAviFileJava::GetDataIndex(int32_t stream, int32_t index, int64_t* position, uint32_t* sizeWord)
{
    // On success position is a file offset and sizeWord still carries the key bit, so callers mask
    // it with kSizeMask before using it as a length.
    if (stream < 0 || stream > 1 || index < 0 || index >= GetIndexNum(stream)) return 0;
    const bool ok = m_SuperIndex[stream] ? m_StdIndex[stream].Lookup(index, position, sizeWord)
                                         : m_Idx1Table[stream].Lookup(index, m_Idx1Base, position, sizeWord);
    return ok ? 1 : 0;
}

int32_t CAviFileJava::GetFileData(int64_t position, uint32_t size, uint8_t* buffer)
{
    return m_Source && m_Source->ReadAt(position, buffer, size) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Time and seek

int32_t CAviFileJava::GetIndexPos(int32_t stream, double seconds, int32_t keyMode, double* startSec)
{
    // The negated comparison also refuses NaN. A missing stream has the number -1 and is answered
    // here too.
    if (stream < 0 || !(seconds >= 0)) return -1;
    const int32_t n = GetIndexNum(stream);
    int64_t pos = 0;
    uint32_t word = 0;
    if (stream == m_VideoStream) {
        const double period = m_MicroSecPerFrame / 1000000.0;
        const int64_t k = FrameOfTime(seconds, period);
        if (k < 0 || k >= n) return -1;
        int32_t idx = static_cast<int32_t>(k);
        if (!GetDataIndex(stream, idx, &pos, &word)) return -1;
        // Walks back to the nearest key frame. With key frames 0 and 30, a time in frame 42 gives
        // 30, and startSec becomes the time of frame 30, not the time asked for.
        if (keyMode) {
            while (idx >= 0 && GetDataIndex(stream, idx, &pos, &word) && (word & kNotKey)) --idx;
            if (idx < 0) return -1;
        }
        if (startSec) *startSec = idx * period;
        return idx;
    }
    tagAviItem* strh = CAviFile::SearchItem(m_Root, "strh", stream);
    if (!strh || !strh->data) return -1;
    const uint32_t scale = Get32(strh->data + 20);
    const uint32_t rate = Get32(strh->data + 24);
    const uint32_t sampleSize = Get32(strh->data + 44);
    // Without any of the three the stream cannot be placed by time.
    if (!scale || !rate || !sampleSize) return -1;
    // Sample size 4 at rate 44100 and scale 1 gives 176400 bytes per second.
    const double bytesPerSec = static_cast<double>(sampleSize) * rate / scale;
    const double target = seconds * bytesPerSec;
    double sum = 0;
    // Adds up chunk sizes until the target byte is reached. With chunks of 17640 bytes at 176400
    // bytes per second, 0.25 s is byte 44100; the sums run 17640, 35280, 52920, so chunk 2 is
    // returned with a start of 0.2 s. The chunk thus begins at or before the time asked for.
    for (int32_t i = 0; i < n; ++i) {
        if (!GetDataIndex(stream, i, &pos, &word)) return -1;
        const double before = sum;
        sum += word & kSizeMask;
        if (sum >= target) {
            if (startSec) *startSec = before / bytesPerSec;
            return i;
        }
    }
    return -1;
}

void CAviFileJava::SeekCommon(double seconds, int32_t keyMode)
{
    double start = 0;
    m_CurFrame = GetIndexPos(m_VideoStream, seconds, keyMode, &start);
    // Sound is placed by the time asked for, even when the picture moved back to a key frame. A
    // time behind the end of the sound gives -1 here.
    if (m_StreamCount == 2 && m_AudioStream >= 0) m_CurAudioChunk = GetIndexPos(m_AudioStream, seconds, 0, &start);
    if (m_CurFrame == -1) {
        // Past the end: the last frame and chunk.
        m_CurFrame = std::max(m_FrameNum[0] - 1, 0);
        if (m_StreamCount == 2) m_CurAudioChunk = std::max(m_FrameNum[1] - 1, 0);
    }
    // The time of the frame chosen, not the seconds passed in; the play threads restart their
    // clocks from it.
    m_CurTime.store(static_cast<double>(m_CurFrame) * m_MicroSecPerFrame / 1000000.0);
}

void CAviFileJava::SeekTo(double seconds) { SeekCommon(seconds, 0); }

void CAviFileJava::SeekToKeyFrame(double seconds) { SeekCommon(seconds, 1); }

double CAviFileJava::GetAllSec()
{
    tagAviItem* dmlh = CAviFile::SearchItem(m_Root, "dmlh", 0);
    tagAviItem* avih = CAviFile::SearchItem(m_Root, "avih", 0);
    // The frame count in dmlh is preferred, as the one in avih covers just the first part of a
    // large OpenDML file. For example, 900 frames of 33366 microseconds last 30.0294 s.
    const uint32_t total = dmlh && dmlh->data ? Get32(dmlh->data) : (avih && avih->data ? Get32(avih->data + 16) : 0);
    return static_cast<double>(m_MicroSecPerFrame) * total / 1000000.0;
}

double CAviFileJava::GetCurSec()
{
    // Cuts to whole milliseconds, so frame 1 at 33366 microseconds reads 0.033; FrameOfTime has
    // the slack that leads it back to frame 1. The product is taken in 64 bits since it passes 32
    // bits after about 36 minutes.
    const int64_t ms = static_cast<int64_t>(m_CurFrame) * m_MicroSecPerFrame / 1000;
    return static_cast<double>(ms) / 1000.0;
}

// Abnormal means no frames are counted in the headers, or the mark in avih was set when the file
// was opened.
int32_t CAviFileJava::IsAbnormal() { return GetAllSec() == 0 || m_Damaged ? 1 : 0; }

// ---------------------------------------------------------------------------
// Frames

bool CAviFileJava::ReadFrame(int32_t n, Buf& into, uint32_t* sizeWord)
{
    int64_t pos = 0;
    uint32_t word = 0;
    if (!GetDataIndex(m_VideoStream, n, &pos, &word)) return false;
    const uint32_t size = word & kSizeMask;
    // A size word beyond the buffer is a damaged index, never a long read.
    if (size > into.n) return false;
    // An empty frame is a success without a read; the caller learns of it from the size word.
    if (size > 0 && !GetFileData(pos, size, into.p.get())) return false;
    *sizeWord = word;
    return true;
}

void* CAviFileJava::PrefetchEntry(void* param)
{
    auto* self = static_cast<CAviFileJava*>(param);
    uint32_t word = 0;
    // While this thread runs it owns m_SecondBuf, m_PrefetchSize and m_Prefetched. They carry no
    // lock: others join through WaitPrefetch before they look at them.
    const bool ok = self->ReadFrame(self->m_PrefetchTarget, self->m_SecondBuf, &word);
    self->m_PrefetchSize = word;
    self->m_Prefetched = ok ? self->m_PrefetchTarget : -1;
    return nullptr;
}

void CAviFileJava::WaitPrefetch()
{
    // Closing a joinable thread's handle joins it.
    CloseHandle(m_PrefetchThread);
    m_PrefetchThread = nullptr;
}

void CAviFileJava::StartPrefetch(int32_t n)
{
    if (!m_PrefetchOn || m_FrameNum[0] <= 0) return;
    WaitPrefetch();
    // Kept to the last frame, so at the end of the movie the last frame is read once more instead
    // of one beyond it.
    m_PrefetchTarget = std::min(n, m_FrameNum[0] - 1);
    // Cleared before the thread starts, so a thread that could not be created leaves no stale
    // frame number behind.
    m_Prefetched = -1;
    // NULL: no read-ahead; the frame is read when it is due.
    m_PrefetchThread = CreateJoinableThread(PrefetchEntry, this);
}

bool CAviFileJava::FetchFrame(int32_t n, uint32_t* sizeWord, bool* fromPrefetch)
{
    *fromPrefetch = false;
    if (m_PrefetchOn) {
        // Also needed when another frame is wanted, because m_Prefetched may be read only after
        // the thread has ended.
        WaitPrefetch();
        if (m_Prefetched == n) {
            // Exchanges the buffers instead of copying; the former frame buffer becomes the target
            // of the next read-ahead.
            std::swap(m_FrameBuf, m_SecondBuf);
            m_Prefetched = -1;
            *sizeWord = m_PrefetchSize;
            *fromPrefetch = true;
            return true;
        }
    }
    return ReadFrame(n, m_FrameBuf, sizeWord);
}

int32_t CAviFileJava::DecodeData(const uint8_t* data, uint32_t len, int32_t key, uint32_t* pixels, int32_t output)
{
    const int32_t w = m_Bih->biWidth;
    const int32_t h = m_Bih->biHeight;
    const uint32_t fcc = m_Bih->biCompression;
    auto* out = reinterpret_cast<uint8_t*>(pixels);
    if (m_Dct) {
        // The DCT decoder keeps its own planes; without output it only
        // brings them up to date, `pixels` its scratch.
        const uint32_t outLen = static_cast<uint32_t>((w + 16) * (h + 16) * 4);
        // The decoder is told it may use (w + 16) * (h + 16) words, so pixels must have that room
        // and not just w * h: for 640 x 360 that is 656 * 376 = 246656 words.
        return m_Decoder.DecodeDctFrame(fcc, key, data, len, out, outLen, output);
    }
    return m_Decoder.DecodeFrame(fcc, key, data, len, m_WorkBuf.p.get(), m_WorkBuf.n, out, w, h, output);
}

int32_t CAviFileJava::GetVideoFrame32(uint32_t* pixels, int32_t output)
{
    // Returns 1 when pixels holds the current frame's picture, or, with output 0, when the decoder
    // has been brought up to it. Returns 0 on an error, which is also noted by SetReadError, and
    // for an empty frame in sequence, where the caller keeps the picture it has.
    if (!m_Open || !m_Bih || m_FrameNum[0] <= 0 || !m_FrameBuf.p) return 0;
    // The current frame equals the count at the end of the movie, so it is brought back to the
    // last frame.
    const int32_t n = std::clamp(m_CurFrame.load(), 0, m_FrameNum[0] - 1);
    auto failed = [&]() {
        SetReadError();
        return 0;
    };
    int64_t pos = 0;
    uint32_t word = 0;
    bool pre = false;
    if (!GetDataIndex(m_VideoStream, n, &pos, &word)) return failed();
    const size_t still = static_cast<size_t>(std::max(m_Bih->biWidth, 0)) *
                         static_cast<size_t>(std::abs(m_Bih->biHeight));
    // The same frame asked for again, as a paused player does: decoding a delta a second time
    // would mean a replay from the key frame, so the kept copy is handed out.
    if (output && n == m_StillNo && n == m_LastDecoded && m_StillPixels.size() == still) {
        std::memcpy(pixels, m_StillPixels.data(), still * 4);
        return 1;
    }
    m_StillNo = -1;
    // A delta frame needs the decoder to stand at the frame just before it. At the start
    // m_LastDecoded is -1, which makes frame 0 in sequence.
    const bool inSequence = n == m_LastDecoded + 1;
    if ((word & kNotKey) && !inSequence) {
        // A jump onto a delta frame: replay from the key frame before it.
        int32_t k = n;
        uint32_t kw = word;
        while (k > 0 && (kw & kNotKey)) {
            --k;
            if (!GetDataIndex(m_VideoStream, k, &pos, &kw)) return failed();
        }
        // An empty target shows the picture before it, so each frame of the replay is written out.
        // With key frame 30, delta 31 and empty 32, asking for 32 leaves the picture of 31 in
        // pixels. Otherwise just the last step is written.
        const bool targetEmpty = (word & kSizeMask) == 0;
        // A frame read ahead belongs to the old place, and the replay fills m_FrameBuf by itself;
        // the result is dropped.
        WaitPrefetch();
        m_Prefetched = -1;
        for (int32_t i = k; i <= n; ++i) {
            uint32_t iw = 0;
            if (!ReadFrame(i, m_FrameBuf, &iw)) return failed();
            if ((iw & kSizeMask) == 0) continue;
            const int32_t write = output && (i == n || targetEmpty) ? 1 : 0;
            // The walk back stops at frame 0 even if that is not marked as a key, so the mark is
            // checked again before the decoder is told so.
            const int32_t key = i == k && !(iw & kNotKey) ? 1 : 0;
            if (DecodeData(m_FrameBuf.p.get(), iw & kSizeMask, key, pixels, write) != 0) return failed();
        }
        m_LastDecoded = n;
        if (output) {
            // The copy is made after a jump, not during play in sequence, where it would cost a
            // picture copy per frame.
            m_StillPixels.assign(pixels, pixels + still);
            m_StillNo = n;
        }
        return 1;
    }
    if ((word & kNotKey) && (word & kSizeMask) == 0) {
        // The previous picture again.
        m_LastDecoded = n;
        return 0;
    }
    if (!FetchFrame(n, &word, &pre)) return failed();
    // Comes after FetchFrame has swapped the buffers: the thread fills m_SecondBuf while this
    // frame is decoded from m_FrameBuf.
    StartPrefetch(n + 1);
    const int32_t key = (word & kNotKey) ? 0 : 1;
    const uint32_t size = word & kSizeMask;
    if (size == 0) {
        m_LastDecoded = n;
        return 0;
    }
    const uint8_t* data = m_FrameBuf.p.get();
    // On failure m_LastDecoded keeps its old value, so the next delta frame is out of sequence and
    // is rebuilt from its key frame.
    if (DecodeData(data, size, key, pixels, output) != 0) return failed();
    m_LastDecoded = n;
    return 1;
}

// ---------------------------------------------------------------------------
// Playing

tagDrawFrame* CAviFileJava::TakeFreeRecord(const std::atomic<uint32_t>* stopFlag)
{
    if (!m_FreeQue) return nullptr;
    tagDrawFrame* rec = nullptr;
    if (!stopFlag) {
        rec = static_cast<tagDrawFrame*>(m_FreeQue->GetContent(kWaitForever));
    } else {
        // The video thread waits without limit too, but in slices, so that a
        // stop while the draw side holds both records ends the thread.
        while (!rec && !stopFlag->load()) rec = static_cast<tagDrawFrame*>(m_FreeQue->GetContent(50));
    }
    if (!rec) return nullptr;
    const int32_t w = m_Bih->biWidth;
    const int32_t h = m_Bih->biHeight;
    // Pixels are allocated on first use and again after a size change. If that fails the record is
    // still returned, with null pixels and size 0, so callers test pixels and put the record back.
    if (rec->cx != w || rec->cy != h || !rec->pixels) {
        delete[] rec->pixels;
        rec->pixels = new (std::nothrow) uint32_t[DrawFrameWords(w, h)]();
        rec->cx = rec->pixels ? w : 0;
        rec->cy = rec->pixels ? h : 0;
    }
    return rec;
}

int32_t CAviFileJava::StartPlay(CQue* drawQue, CRingBuf* soundRing)
{
    if (!m_Open || !m_Bih || m_Playing) return 0;
    m_DrawQue = drawQue;
    m_SoundRing = soundRing;
    m_AudioStop.store(0);
    m_VideoStop.store(0);
    m_ReadError.store(0);
    m_CurTime.store(static_cast<double>(m_CurFrame) * m_MicroSecPerFrame / 1000000.0);
    // The same millisecond time GetCurSec gives, kept apart from m_CurTime because the video
    // thread changes that one while the audio thread is starting.
    m_PlayStartSec = static_cast<double>(static_cast<int64_t>(m_CurFrame) * m_MicroSecPerFrame / 1000) / 1000.0;
    if (m_CurFrame != m_LastDecoded + 1 && m_CurFrame > 0) {
        // Decode the frame before without output, so the first frame shown
        // follows in sequence.
        tagDrawFrame* rec = TakeFreeRecord(nullptr);
        if (rec) {
            const int32_t cur = m_CurFrame;
            // The current frame is moved back for one decode and then restored. That works here
            // because neither play thread is running yet.
            m_CurFrame = cur - 1;
            if (rec->pixels) GetVideoFrame32(rec->pixels, 0);
            m_CurFrame = cur;
            m_FreeQue->SetContent(rec);
        }
    }
    m_AudioThread = CreateJoinableThread(AudioEntry, this);
    m_VideoThread = CreateJoinableThread(VideoEntry, this);
    // Set before the threads are checked, since StopPlay returns at once when it is 0 and could
    // not clean up a half-started pair.
    m_Playing = 1;
    if (!m_AudioThread || !m_VideoThread) {
        StopPlay();
        return 0;
    }
    return 1;
}

void CAviFileJava::StopPlay()
{
    if (!m_Playing) return;
    // Both flags are raised before either thread is joined, so the two wind down at the same time.
    m_AudioStop.store(1);
    m_VideoStop.store(1);
    // Closing a joinable thread's handle joins it.
    CloseHandle(m_AudioThread);
    CloseHandle(m_VideoThread);
    m_AudioThread = m_VideoThread = nullptr;
    m_AudioStop.store(0);
    m_VideoStop.store(0);
    m_Playing = 0;
    // The sound is fed ahead of the picture, so the chunk position is put back in line with the
    // current frame. This has to follow the joins, as both threads write these positions.
    SeekTo(GetCurSec());
}

void* CAviFileJava::VideoEntry(void* param)
{
    static_cast<CAviFileJava*>(param)->VideoThreadFunc();
    return nullptr;
}

void* CAviFileJava::AudioEntry(void* param)
{
    static_cast<CAviFileJava*>(param)->AudioThreadFunc();
    return nullptr;
}

CAviFileJava::VideoRun CAviFileJava::BeginVideoRun()
{
    VideoRun run;
    // A run ties a tick to a frame; the frames due are counted from this pair until VideoPass
    // starts a new one.
    run.startTick = Tick();
    run.lastTick = run.startTick;
    run.startFrame = m_CurFrame;
    run.speed = m_Speed.load();
    return run;
}

int32_t CAviFileJava::GetNextBestKeyFrameNo(int32_t index, int32_t target)
{
    int32_t best = -1;
    int64_t pos = 0;
    uint32_t word = 0;
    // Finds the last key frame after index that is not beyond target. It is returned once a later
    // key frame has been seen: with keys 30, 60 and 90, index 20 and target 70 give 60. If the
    // index or the search range ends first the answer is -1.
    for (int32_t i = index + 1; i <= index + 9999 && i > index; ++i) {
        if (!GetDataIndex(m_VideoStream, i, &pos, &word)) return -1;
        if (word & kNotKey) continue;
        if (i > target) return best;
        best = i;
    }
    return -1;
}

CAviFileJava::VideoPassResult CAviFileJava::VideoPass(VideoRun& run)
{
    VideoPassResult result;
    const int64_t us = m_MicroSecPerFrame;
    const uint32_t now = Tick();
    const double speed = m_Speed.load();
    // A new run at the current time: the speed changed, or the clock jumped
    // or the thread stalled (a pass more than 5 s after the previous one)
    // and racing to catch up would only drop frames.
    if (speed != run.speed || static_cast<uint32_t>(now - run.lastTick) > 5000) {
        run.startTick = now;
        // The new run starts at the clock's frame, which may lie ahead of the frame last decoded,
        // so the counters start at 0 and no backlog is carried over.
        run.startFrame = static_cast<int32_t>(m_CurTime.load() * 1000000.0 / static_cast<double>(us));
        m_CurFrame = run.startFrame;
        run.advanced = 0;
        run.skipFlag = 0;
        run.speed = speed;
    }
    run.lastTick = now;
    // The wall time is scaled by the speed: 500 ms at speed 2 count as 1000 ms of movie. The
    // unsigned difference holds across a tick wrap.
    const int64_t elapsedMs = static_cast<int64_t>(static_cast<double>(static_cast<uint32_t>(now - run.startTick)) *
                                                   speed);
    const int64_t elapsed = elapsedMs * 1000;
    // Milliseconds until the current frame is due; 0 or negative when it is due or late.
    const int64_t ahead = (run.advanced * us - elapsed) / 1000;
    const int32_t count = m_FrameNum[0];
    if (m_CurFrame < count && m_CurFrame >= 0 && run.advanced * us <= elapsed) {
        // After 200000 microseconds at 33366 a frame, 5 frames are due, so the target is the start
        // frame plus 5.
        const int64_t due = elapsed / us;
        const int32_t target = static_cast<int32_t>(run.startFrame + due);
        const int32_t late = target - m_CurFrame;
        bool skip = false;
        // Skipping thins out the display in steps. Six or more frames late, two of three are not
        // shown; three to five late, every other one. Showing a frame resets both counters, so the
        // picture keeps moving.
        if (late >= 6)
            skip = run.skips < 2;
        else if (late >= 3)
            skip = run.skipFlag == 0;
        result.frame = m_CurFrame;
        tagDrawFrame* rec = TakeFreeRecord(&m_VideoStop);
        if (rec && rec->pixels) {
            if (skip) {
                // A skipped frame is still decoded, without output, because the delta frames after
                // it build on it.
                GetVideoFrame32(rec->pixels, 0);
                m_FreeQue->SetContent(rec);
                ++run.skips;
                run.skipFlag = 1;
            } else {
                if (GetVideoFrame32(rec->pixels, 1) && m_DrawQue) {
                    rec->time = static_cast<double>(m_CurFrame) * static_cast<double>(us) / 1000000.0;
                    // From here the record is the draw side's; this thread gets a record back
                    // through the free queue.
                    m_DrawQue->SetContent(rec);
                    result.shown = true;
                } else {
                    m_FreeQue->SetContent(rec);
                }
                run.skips = 0;
                run.skipFlag = 0;
            }
        } else if (rec) {
            m_FreeQue->SetContent(rec);
        }
        // The clock's frame, not the one just shown, so the audio thread follows real time even
        // when the picture lags.
        m_CurTime.store(static_cast<double>(target) * static_cast<double>(us) / 1000000.0);
        int32_t key = -1;
        // Decoding each frame no longer keeps up: at 200 ms behind, which is 6 frames of 33366
        // microseconds, it jumps to a key frame. At least 15 frames must pass between jumps.
        if ((due - run.advanced) * us >= 200000 && run.sinceJump >= 15) key = GetNextBestKeyFrameNo(m_CurFrame, target);
        if (key >= 0) {
            // Grows by the same distance as the frame number, so the start frame plus advanced
            // remains the current frame.
            run.advanced += key - m_CurFrame.load();
            m_CurFrame = key;
            run.sinceJump = 0;
            // Both values rule out a skip in the next pass, so the key frame jumped to is shown.
            run.skips = 10;
            run.skipFlag = 1;
            result.jumped = true;
        } else {
            ++m_CurFrame;
            ++run.advanced;
            ++run.sinceJump;
        }
        if (m_CurFrame >= count) m_CurFrame = count;
    }
    if (speed > 2.0) result.sleepMs += 10;
    // The sleep is capped at 50 ms per pass, so a stop or a speed change is noticed soon even when
    // the next frame is far off.
    if (ahead >= 2) result.sleepMs += static_cast<uint32_t>(std::min<int64_t>(ahead, 50));
    return result;
}

void CAviFileJava::VideoThreadFunc()
{
    VideoRun run = BeginVideoRun();
    while (!m_VideoStop.load()) {
        const VideoPassResult r = VideoPass(run);
        // A pass with nothing due and no time ahead (the end of the movie)
        // still yields, so the thread never spins.
        Sleep(r.sleepMs > 0 ? r.sleepMs : (r.frame < 0 ? 1 : 0));
    }
    m_VideoStop.store(0);
}

void CAviFileJava::AudioThreadFunc()
{
    // Allocation failure is tested inside the feeding loop; the thread then idles until it is
    // stopped instead of ending early.
    std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[kAudioBufBytes]);
    std::unique_ptr<uint8_t[]> pcm(new (std::nothrow) uint8_t[kAudioBufBytes]);
    const WAVEFORMATEX* f = GetAudioFormat();
    const bool adpcm = f && f->wFormatTag == kExtensible;
    const int64_t bits = adpcm ? 16 : (f ? f->wBitsPerSample : 0);
    // Counted in decoded bytes, as the ring gets them: two channels of 16 bits at 44100 give
    // 176400 per second.
    const int64_t bytesPerSec = f ? static_cast<int64_t>(f->nChannels) * bits * f->nSamplesPerSec / 8 : 0;
    const int32_t channels = f ? f->nChannels : 0;
    const int32_t count = m_FrameNum[1];
    // Two positions in movie time, each from a base of its own: the clock
    // (the wall clock scaled by the speed since the run began) and the fed
    // position (the end of the sound handed to the ring). A resync moves
    // the fed position to the clock and never the clock itself: the clock
    // moved with a stale tick base would count the time since the run began
    // twice, run ahead, and every later pass would skip more of the sound.
    // The time StartPlay began at: the video thread may have moved the
    // current frame on before this thread runs.
    double clockStart = m_PlayStartSec;
    double runSpeed = m_Speed.load();
    uint32_t startTick = Tick();
    uint32_t lastTick = startTick;
    int32_t chunkPos = m_CurAudioChunk;
    // The first chunk begins at or before the picture: the fed position
    // starts at the chunk's own time.
    double fedStart = clockStart;
    // Looks the chunk up again from the start time to learn the time it begins at, which
    // m_CurAudioChunk alone does not tell. If the lookup fails, the stored chunk is kept.
    if (m_AudioStream >= 0 && count > 0) {
        double at = 0;
        const int32_t first = GetIndexPos(m_AudioStream, clockStart, 0, &at);
        if (first >= 0) {
            chunkPos = first;
            fedStart = at;
        }
    }
    int64_t fed = 0;
    int32_t lookedUp = -1;
    int64_t chunkOffset = 0;
    uint32_t chunkWord = 0;
    m_Adpcm.InitAdpcm();
    // Movie time of the end of the sound fed: 88200 bytes at 176400 per second from a base of 10 s
    // give 10.5 s.
    const auto fedPos = [&] { return static_cast<double>(fed) / static_cast<double>(bytesPerSec) + fedStart; };
    while (!m_AudioStop.load()) {
        const uint32_t now = Tick();
        const double speed = m_Speed.load();
        if (speed != runSpeed || static_cast<uint32_t>(now - lastTick) > 5000) {
            // A new run: the clock restarts at the picture's time; the fed
            // position stays where the sound really is.
            if (bytesPerSec > 0) {
                // Folds the bytes fed so far into the base before the count goes back to 0; in the
                // other order that time would be lost.
                fedStart = fedPos();
                fed = 0;
            }
            clockStart = m_CurTime.load();
            startTick = now;
            runSpeed = speed;
        }
        lastTick = now;
        // The sound runs ahead of the clock by kSoundLeadSec of playing
        // time at any speed (the device's period and the sound thread's
        // step fit in it many times over); it resyncs only when it has
        // fallen further behind than that, which no gapless output allows.
        const double lead = kSoundLeadSec * speed;
        const double behindLimit = kSoundLeadSec * std::max(1.0, speed);
        // Every chunk due is fed in this pass, as far as the ring has room:
        // handing over one chunk a pass, or one each time the sound thread
        // has emptied the ring, starves the output on a busy machine and at
        // the fast speeds (ten milliseconds at speed 4 are 40 ms of sound).
        while (!m_AudioStop.load()) {
            if (m_AudioStream < 0 || !m_SoundRing || bytesPerSec <= 0 || !chunk || !pcm) break;
            const double clock = static_cast<uint32_t>(Tick() - startTick) / 1000.0 * speed + clockStart;
            if (fedPos() >= clock + lead) break;
            if (clock - fedPos() > behindLimit) {
                double at = 0;
                const int32_t c = GetIndexPos(m_AudioStream, clock, 0, &at);
                // A clock beyond the last chunk sets the position to count, which ends feeding,
                // and the fed position to the clock, so the resync is not tried again at once.
                chunkPos = c >= 0 ? c : count;
                fedStart = c >= 0 ? at : clock;
                fed = 0;
            }
            if (chunkPos < 0 || chunkPos >= count) break;
            // A chunk waiting for room is met again on later passes; its index entry is kept so
            // that it is looked up once.
            if (lookedUp != chunkPos) {
                if (!GetDataIndex(m_AudioStream, chunkPos, &chunkOffset, &chunkWord)) {
                    SetReadError();
                    break;
                }
                lookedUp = chunkPos;
            }
            const uint32_t size = chunkWord & kSizeMask;
            // Each compressed byte becomes 4 bytes of PCM, except a header of 4 bytes per channel.
            // A stereo chunk of 1032 bytes decodes to 4096, while the room asked for is the
            // simpler upper bound of 4128.
            const uint64_t need = adpcm ? 4ull * size : size;
            const uint64_t decoded = adpcm ? 4ull * (size > 4u * channels ? size - 4u * channels : 0) : size;
            const bool noRoom = static_cast<uint64_t>(m_SoundRing->GetFreeSize()) <= need;
            if (size > kAudioBufBytes || decoded > kAudioBufBytes || (noRoom && m_SoundRing->GetValidSize() == 0)) {
                // A chunk that the buffers or the empty ring cannot hold
                // never fits: a read error ends playback instead of an
                // endless wait.
                SetReadError();
                break;
            }
            // No room yet: the sound thread empties the ring soon.
            if (noRoom) break;
            // Read after the room check, so a chunk that has to wait is not read from the file on
            // each pass.
            if (size > 0 && !GetFileData(chunkOffset, size, chunk.get())) {
                SetReadError();
                break;
            }
            int32_t written = 0;
            if (adpcm) {
                const int n = size > 0 ? m_Adpcm.Decode(chunk.get(), static_cast<int>(size), channels, pcm.get()) : 0;
                if (n > 0 && m_SoundRing->Write(pcm.get(), n, 100)) written = n;
            } else if (size > 0 && m_SoundRing->Write(chunk.get(), static_cast<int32_t>(size), 10)) {
                written = static_cast<int32_t>(size);
            }
            ++chunkPos;
            // Counts the bytes the ring accepted, in decoded form, to match bytesPerSec.
            fed += written;
        }
        if (chunkPos > count) chunkPos = count;
        // The exchange tells whether the position moved, so a waiting party is notified on
        // progress and not on each idle pass.
        if (m_CurAudioChunk.exchange(chunkPos) != chunkPos && m_Progress) m_Progress->Notify();
        Sleep(10);
    }
    m_AudioStop.store(0);
}

int32_t CAviFileJava::GetCurAudioLevel(uint32_t* left, uint32_t* right)
{
    *left = 0;
    *right = 0;
    // Levels run from 0 to 100 and are the peaks over the whole chunk at the current audio
    // position. A file without sound returns 1 with both levels 0, while an unreadable or empty
    // chunk returns 0.
    const WAVEFORMATEX* f = GetAudioFormat();
    if (m_AudioStream < 0 || !f) return 1;
    int64_t pos = 0;
    uint32_t word = 0;
    if (!GetDataIndex(m_AudioStream, m_CurAudioChunk, &pos, &word)) return 0;
    const uint32_t size = word & kSizeMask;
    if (size == 0 || size > kAudioBufBytes) return 0;
    std::vector<uint8_t> data(size);
    if (!GetFileData(pos, size, data.data())) return 0;
    const bool stereo = f->nChannels == 2;
    std::vector<uint8_t> decoded;
    const uint8_t* s = data.data();
    size_t n = size;
    int32_t bits = f->wBitsPerSample;
    if (f->wFormatTag == kExtensible) {
        if (!CAviFile::IsSameGUID(m_AudioFormat.get() + 24, kZemAdpcmGuid)) return 1;
        const uint32_t header = 4u * (stereo ? 2 : 1);
        if (size <= header) return 0;
        // Four output bytes for each byte behind the header, plus 16 to spare.
        decoded.resize(static_cast<size_t>(size - header) * 4 + 16);
        CAdpcm level;  // its own state: the audio thread may be using m_Adpcm
        const int got = level.Decode(data.data(), static_cast<int>(size), f->nChannels, decoded.data());
        if (got <= 0) return 0;
        s = decoded.data();
        n = static_cast<size_t>(got);
        bits = 16;
    }
    uint32_t peak[2] = {0, 0};
    if (bits == 8) {
        for (size_t i = 0; i < n; ++i) {
            // 8-bit samples are unsigned with silence at 128: a byte of 192 is 64 away and gives
            // 50, a byte of 0 gives 100.
            const uint32_t v = static_cast<uint32_t>(std::abs(static_cast<int32_t>(s[i]) - 128)) * 100 >> 7;
            uint32_t& p = peak[stereo ? i & 1 : 0];
            p = std::max(p, v);
        }
    } else if (bits == 16) {
        // Stops before an odd last byte, which is no whole sample. In stereo, even samples go to
        // the left peak and odd ones to the right.
        for (size_t i = 0; i + 1 < n; i += 2) {
            const int16_t sample = static_cast<int16_t>(Get16(s + i));
            // The sample is widened before its absolute value is taken, because -32768 has no
            // positive 16-bit form; it gives 100, and 16384 gives 50.
            const uint32_t v = static_cast<uint32_t>(std::abs(static_cast<int32_t>(sample))) * 100 >> 15;
            uint32_t& p = peak[stereo ? (i / 2) & 1 : 0];
            p = std::max(p, v);
        }
    }
    *left = peak[0];
    *right = stereo ? peak[1] : peak[0];
    return 1;
}
