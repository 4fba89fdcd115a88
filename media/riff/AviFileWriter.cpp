// The movie file writer: the standard header tree on disk, data chunks with
// their standard-index entries, AVIX continuations, idx1, the header rewrite
// at close, the two write buffers with their disk-write thread, and the
// crash-safe flush copy.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "AviFile.h"
#include "AviFileDetail.h"
#include "AviThreadDetail.h"
#include "FrameTime.h"
#include "MutexLock.h"
#include "ZemFrameCoder.h"

using namespace zemriff::detail;

namespace {

// Full buffers travel through the same queue as the values 1 and 2, so this value only has to
// differ from those two.
constexpr uintptr_t kDiskWriteStop = 101;  // queue item that ends the disk-write thread
// A buffer holding this much goes to the disk-write thread early when that
// thread is idle: the file grows while the caller works (a short movie no
// longer waits for its whole length to be written at the close), and the
// same pages are filled again instead of new ones faulted in. A busy disk
// still lets the buffer fill to its full length.
constexpr uint32_t kDiskEarlyHandOff = 1u << 20;

// Opens an existing file for reading and writing without truncating it.
HANDLE OpenForUpdate(const char* path)
{
    FILE* f = std::fopen(path, "r+b");
    if (!f) return nullptr;
    auto* h = new (std::nothrow) tagMyHandleObj{kHandleFile, f};
    // The handle object is what owns the open FILE from here on. Without one nobody could close
    // the stream later, so it is closed at once and the caller sees null.
    if (!h) std::fclose(f);
    return h;
}

const char* IndexChunkId(int32_t stream) { return stream == 0 ? "ix00" : "ix01"; }

}  // namespace

// ---------------------------------------------------------------------------
// Buffered output and the disk-write thread

void CAviFile::ClearWriteStats()
{
    m_LastWriteTick = 0;
    // Zero tells the disk-write thread that there is no earlier write to measure from. The thread
    // updates these fields without a lock, so they are cleared while it is not running.
    m_LastWriteSize = 0;
    m_TotalPermitWriteTime = 0;
    m_MaxNeedWritePerMSec = 0;
    m_WriteSize = 0;
}

// Sets up two buffers, each with an event that works as its ownership token: whoever has waited on
// the event may touch that buffer and its fill position, and SetEvent gives it back. Returns 1
// when everything is ready, or 0 after releasing whatever part had been made.
int32_t CAviFile::StartDiskWriter(uint32_t bufLen)
{
    // Large blocks: the buffers' pages are first touched while frames are
    // written, one fault per large page in place of one per small page.
    m_DiskWriteBufLen = bufLen;
    for (int32_t b = 0; b < 2; ++b) {
        try {
            m_DiskWriteBuf[b] = static_cast<uint8_t*>(zemriff::codec::AllocBlock(bufLen));
        } catch (const std::bad_alloc&) {
            // A failed allocation is turned into a null pointer so that both slots are filled in
            // before the joint test below, and the cleanup can run over both of them.
            m_DiskWriteBuf[b] = nullptr;
        }
        m_DiskWriteBufPos[b] = 0;
        m_DiskWriteBufFreeEvent[b] = CreateEvent1(nullptr, 0, 0, nullptr);
    }
    if (!m_DiskWriteBuf[0] || !m_DiskWriteBuf[1] || !m_DiskWriteBufFreeEvent[0] || !m_DiskWriteBufFreeEvent[1]) {
        StopDiskWriter();
        return 0;
    }
    m_CurDiskWriteBuf = 0;
    // The events are created unsignalled, so both tokens are put out here. Without this the first
    // WriteData would wait forever.
    SetEvent(m_DiskWriteBufFreeEvent[0]);
    SetEvent(m_DiskWriteBufFreeEvent[1]);
    m_DiskWriteQue.ResetContent();
    m_DiskWriteThread = zemriff::detail::StartThread("disk writer", DiskWriteThread, this);
    if (!m_DiskWriteThread) {
        StopDiskWriter();
        return 0;
    }
    return 1;
}

// Ends the thread before the events and buffers it uses are released. Bytes still in the current
// buffer are not queued here, so a caller that wants them on disk must call FlushWriteBuf first.
// It also cleans up after a start that failed halfway, when there is no thread to join.
void CAviFile::StopDiskWriter()
{
    if (m_DiskWriteThread) {
        // Queued after the buffers handed over before it: they are written first.
        m_DiskWriteQue.SetContent(reinterpret_cast<void*>(kDiskWriteStop));
        zemriff::detail::JoinThread(&m_DiskWriteThread);
    }
    for (int32_t b = 0; b < 2; ++b) {
        CloseHandle(m_DiskWriteBufFreeEvent[b]);
        m_DiskWriteBufFreeEvent[b] = nullptr;
        zemriff::codec::FreeBlock(m_DiskWriteBuf[b], m_DiskWriteBufLen);
        m_DiskWriteBuf[b] = nullptr;
        m_DiskWriteBufPos[b] = 0;
    }
}

// Takes buffer numbers from the queue and writes the buffers in that order. It does not wait on a
// buffer's event: the sender took the token before queueing and leaves it taken, and this thread
// gives it back once the bytes are out.
void* CAviFile::DiskWriteThread(void* param)
{
    auto* self = static_cast<CAviFile*>(param);
    for (;;) {
        const auto item = reinterpret_cast<uintptr_t>(self->m_DiskWriteQue.GetContent(static_cast<int32_t>(INFINITE)));
        if (item == kDiskWriteStop) break;
        if (item < 1 || item > 2) continue;
        const int32_t b = static_cast<int32_t>(item - 1);
        const uint32_t now = GetTickCount();
        // The rate is worked out one buffer late, over the time from one write's start to the
        // next. If the last buffer held 1,000,000 bytes and this one arrives 500 ms later, the
        // rate is 2000 bytes per ms.
        if (self->m_LastWriteSize) {
            // Unsigned subtraction keeps the interval right when the tick count wraps around to
            // zero between the two writes.
            const uint32_t ms = now - self->m_LastWriteTick;
            if (ms) self->m_MaxNeedWritePerMSec = std::max(self->m_MaxNeedWritePerMSec, self->m_LastWriteSize / ms);
            self->m_TotalPermitWriteTime += ms;
            self->m_WriteSize += self->m_LastWriteSize;
        }
        const uint32_t n = self->m_DiskWriteBufPos[b];
        self->m_LastWriteTick = now;
        self->m_LastWriteSize = n;
        bool ok = true;
        const uint8_t* p = self->m_DiskWriteBuf[b];
        uint32_t left = n;
        while (ok && left > 0) {
            uint32_t done = 0;
            // A write may take only part of the bytes, so the loop goes on with the rest. Zero
            // bytes written counts as a failure, otherwise a stalled file would keep the loop
            // spinning.
            ok = WriteFile(self->m_FileHandle, p, left, &done) && done > 0;
            p += done;
            left -= done;
        }
        // A relative seek pushes the stream's own buffer to the file, so a
        // full disk shows here and a flush copy sees every written byte.
        if (ok && n > 0) ok = SetFilePointerEx(self->m_FileHandle, 0, nullptr, 1) != 0;
        // The error stays set until the writer is closed or opened again, so one lost buffer makes
        // later WriteData calls return 0.
        if (!ok) self->m_WriteError = 1;
        // The token is returned after a failed write too, because the writing side would otherwise
        // block for good on this buffer.
        SetEvent(self->m_DiskWriteBufFreeEvent[b]);
    }
    return nullptr;
}

// Appends bytes to the output. A piece longer than what the current buffer
// has room for is split over the buffers, so no piece is ever too long.
int32_t CAviFile::WriteData(const void* buffer, size_t length)
{
    const auto* p = static_cast<const uint8_t*>(buffer);
    while (length > 0) {
        const int32_t b = m_CurDiskWriteBuf;
        WaitForSingleObject(m_DiskWriteBufFreeEvent[b], INFINITE);
        const size_t room = m_DiskWriteBufLen - m_DiskWriteBufPos[b];
        // With 100 bytes of room and a piece of 250, this round copies 100 and hands the buffer
        // over, and the next round puts the remaining 150 into the other buffer.
        const size_t n = std::min(room, length);
        std::memcpy(m_DiskWriteBuf[b] + m_DiskWriteBufPos[b], p, n);
        m_DiskWriteBufPos[b] += static_cast<uint32_t>(n);
        p += n;
        length -= n;
        // This position counts bytes as soon as they are buffered, so it runs ahead of the file's
        // real position until the buffers are written.
        m_CurSeekPos += static_cast<int64_t>(n);
        const int32_t other = b ^ 1;
        const bool full = m_DiskWriteBufPos[b] == m_DiskWriteBufLen;
        // When the buffer is full the test stops there and the other buffer's token is still to be
        // taken. On the early path the zero-length wait has already taken it, which is why only
        // the full case waits again below.
        if (full || (m_DiskWriteBufPos[b] >= kDiskEarlyHandOff &&
                     WaitForSingleObject(m_DiskWriteBufFreeEvent[other], 0) == WAIT_OBJECT_0)) {
            // The token of buffer b is deliberately not set after this: it now belongs to the
            // disk-write thread, which sets it when the buffer has been written.
            m_DiskWriteQue.SetContent(reinterpret_cast<void*>(static_cast<uintptr_t>(b + 1)));
            m_CurDiskWriteBuf = other;
            if (full) WaitForSingleObject(m_DiskWriteBufFreeEvent[other], INFINITE);
            m_DiskWriteBufPos[other] = 0;
            SetEvent(m_DiskWriteBufFreeEvent[other]);
        } else {
            SetEvent(m_DiskWriteBufFreeEvent[b]);
        }
    }
    return m_WriteError ? 0 : 1;
}

// Sends the current buffer to the thread and waits until it is written. The other buffer, if still
// pending, was queued earlier and so is finished first. An empty buffer is queued as well, since
// the round trip itself is what proves that the thread has caught up. Afterwards m_WriteError
// covers everything written so far.
void CAviFile::FlushWriteBuf()
{
    if (!m_DiskWriteBuf[0]) return;
    const int32_t b = m_CurDiskWriteBuf;
    WaitForSingleObject(m_DiskWriteBufFreeEvent[b], INFINITE);
    m_DiskWriteQue.SetContent(reinterpret_cast<void*>(static_cast<uintptr_t>(b + 1)));
    WaitForSingleObject(m_DiskWriteBufFreeEvent[b], INFINITE);
    // Both tokens can be reset because nothing is in the queue any more. Setting an event that is
    // already set changes nothing.
    m_DiskWriteBufPos[0] = 0;
    m_DiskWriteBufPos[1] = 0;
    m_CurDiskWriteBuf = 0;
    SetEvent(m_DiskWriteBufFreeEvent[0]);
    SetEvent(m_DiskWriteBufFreeEvent[1]);
}

// For callers that do not hold m_Mutex, so that the flush cannot fall in the middle of a chunk
// WriteStream is putting together.
void CAviFile::FlushWriteBufSafe()
{
    CMutexLock lock(m_Mutex);
    FlushWriteBuf();
}

// First half of a flush in two steps: the current buffer is queued and the caller can go on
// without waiting. WaitFlushDiskWriteEnd must follow before more data is written, because the fill
// position is still the old one and the same bytes would go out twice.
void CAviFile::FlushAll()
{
    if (!m_WriteOpen || !m_DiskWriteBuf[0]) return;
    WaitHuffmanWriteIdle();
    const int32_t b = m_CurDiskWriteBuf;
    WaitForSingleObject(m_DiskWriteBufFreeEvent[b], INFINITE);
    m_DiskWriteQue.SetContent(reinterpret_cast<void*>(static_cast<uintptr_t>(b + 1)));
}

// Second half of the flush begun by FlushAll. It sets both fill positions to zero, so calling it
// without FlushAll before it would throw away bytes that were never queued.
void CAviFile::WaitFlushDiskWriteEnd()
{
    if (!m_WriteOpen || !m_DiskWriteBuf[0]) return;
    WaitForSingleObject(m_DiskWriteBufFreeEvent[m_CurDiskWriteBuf], INFINITE);
    m_DiskWriteBufPos[0] = 0;
    m_DiskWriteBufPos[1] = 0;
    m_CurDiskWriteBuf = 0;
    SetEvent(m_DiskWriteBufFreeEvent[0]);
    SetEvent(m_DiskWriteBufFreeEvent[1]);
}

int32_t CAviFile::SeekFile(int64_t position)
{
    // Appending chunk after chunk lands here with the position already right, so no flush is
    // needed and the buffers can fill.
    if (m_CurSeekPos == position) return 1;
    // The disk-write thread writes at the file's own position, so everything buffered for the old
    // place has to be out before that position moves.
    FlushWriteBuf();
    m_CurSeekPos = position;
    return SetFilePointerEx(m_FileHandle, position, nullptr, 0) ? 1 : 0;
}

// Writes an item at its position: a list with children as a list, a chunk
// only when it has data (with its pad byte).
int32_t CAviFile::WriteItems(tagAviItem* item)
{
    if (item->childNum > 0) {
        if (!WriteItemHeader(item)) return 0;
        for (int32_t i = 0; i < item->childNum; ++i)
            if (!WriteItems(item->child[i])) return 0;
        return 1;
    }
    if (!item->data) return 1;
    uint8_t head[8];
    std::memcpy(head, item->chunkId, 4);
    Put32(head + 4, item->size);
    static const uint8_t kPad = 0;
    if (!SeekFile(item->filePos) || !WriteData(head, 8) || !WriteData(item->data, item->size)) return 0;
    if ((item->size & 1) && !WriteData(&kPad, 1)) return 0;
    return 1;
}

// Writes the 12 bytes that open a list: id, size and list type. The size is the one known now, and
// WriteHeaderAndIndex puts in the final one.
int32_t CAviFile::WriteItemHeader(tagAviItem* item)
{
    uint8_t head[12];
    std::memcpy(head, item->chunkId, 4);
    Put32(head + 4, item->size);
    std::memcpy(head + 8, item->listType, 4);
    return SeekFile(item->filePos) && WriteData(head, 12);
}

// ---------------------------------------------------------------------------
// Opening

void CAviFile::FindWriterHeaders()
{
    // These pointers go straight into the data of the item tree, so patching a header field
    // changes what the next header write puts on disk. They are valid only as long as that tree,
    // and this must run again whenever the tree is replaced.
    m_AviHeader = SearchItem("avih", 0) ? SearchItem("avih", 0)->data : nullptr;
    m_DmlHeader = SearchItem("dmlh", 0) ? SearchItem("dmlh", 0)->data : nullptr;
    for (int32_t s = 0; s < 2; ++s) {
        tagAviItem* strh = s < m_StreamNum ? SearchItem("strh", s) : nullptr;
        tagAviItem* indx = s < m_StreamNum ? SearchItem("indx", s) : nullptr;
        m_StrHeader[s] = strh ? strh->data : nullptr;
        m_AviSuperIndex[s] = indx ? indx->data : nullptr;
        m_LastCurStdIndex[s] = -1;
        m_CurStdIndexPtr[s] = nullptr;
    }
    // No RIFF has this number, so the next CurrentMoviList looks the list up afresh.
    m_CurMoviListRiff = -1;
}

// Returns 0 on success and -1 on failure, unlike the other two opening methods, which return 1 and
// 0. A file that was already open is closed first, even if the arguments are then refused.
int32_t CAviFile::WriteOpen(const char* path, tagAviItem* tmpl, int32_t streamNum, int32_t soundFirst,
                            int32_t extensibleSound, int32_t largeBuffers)
{
    Close();
    if (!path || std::strlen(path) >= sizeof(m_WriteOpenPath) || streamNum < 1 || streamNum > 2) return -1;
    ClearWriteStats();
    m_WriteError = 0;
    // The disk-write thread starts before the file is created, so that a
    // refused start leaves a file already at the path as it was.
    if (!StartDiskWriter(largeBuffers ? zemriff::kLargeWriteBuf : zemriff::kSmallWriteBuf)) return -1;
    HANDLE h = CreateFileW(path, 1);
    if (!h) {
        StopDiskWriter();
        return -1;
    }
    m_FileHandle = h;
    std::strcpy(m_WriteOpenPath, path);
    m_CurRiff = 0;
    m_CurStdIndex[0] = m_CurStdIndex[1] = 0;
    m_StreamNum = streamNum;
    // Two streams with sound first give video 1 and audio 0, otherwise video 0 and audio 1. A
    // movie with one stream has audio -1, which the code below takes as no sound.
    m_VideoStrNo = soundFirst && streamNum == 2 ? 1 : 0;
    m_AudioStrNo = streamNum == 2 ? (soundFirst ? 0 : 1) : -1;
    m_CurSeekPos = 0;
    m_ItemRoot = MakeStdHeaderItem(tmpl, extensibleSound);
    WriteItems(m_ItemRoot->child[0]);

    if (m_AudioStrNo >= 0) {
        tagAviItem* strf = SearchItem("strf", m_AudioStrNo);
        // The copy has at least 40 bytes, zeroed by calloc, so a shorter format chunk is followed
        // by zeros.
        m_WaveFormatExLen = std::max<uint32_t>(strf->size, 40);
        m_WaveFormatEx = static_cast<uint8_t*>(std::calloc(m_WaveFormatExLen, 1));
        if (m_WaveFormatEx) std::memcpy(m_WaveFormatEx, strf->data, strf->size);
    }
    m_FileOpen = 1;
    m_WriteOpen = 1;
    FindWriterHeaders();
    m_SuggestedBufferSize[0] = m_SuggestedBufferSize[1] = 0;
    std::strcpy(m_FilePath, path);
    return 0;
}

// Checks the parameters, builds the two format structures, opens the file and fills in the
// headers, then writes them out. The checks come before WriteOpen, so refused parameters leave
// both an open movie and the file at the path alone.
int32_t CAviFile::WriteOpenZEMContainer(const char* path, int32_t width, int32_t height, double fps, int32_t codec,
                                        int32_t sampleRate, int32_t channels, int32_t bits, int32_t adpcm)
{
    if (width < 1 || height < 1 || width > 16384 || height > 16384 ||
        static_cast<int64_t>(width) * height > (int64_t(1) << 27))
        return 0;
    if (!ZemFrameRateFits(fps)) return 0;
    if (codec < 0 || codec > 8) return 0;
    const bool sound = sampleRate > 0;
    if (sound) {
        if (channels < 1 || channels > 2 || sampleRate > 768000) return 0;
        if (adpcm ? bits != 16 : (bits != 8 && bits != 16 && bits != 24 && bits != 32)) return 0;
    }
    adpcm = sound && adpcm ? 1 : 0;
    const uint32_t fcc = ZEMCodecFourCC(codec);
    const uint32_t pixels = static_cast<uint32_t>(width) * static_cast<uint32_t>(height);

    m_BitmapInfoHeaderCopy = BITMAPINFOHEADER{40, width, height, 1, 32, fcc, pixels * 4, 0, 0, 0, 0};
    const int32_t n = zemriff::AdpcmBlockSamples(sampleRate);
    // Codes take 4 bits per sample and each channel adds 4 bytes of its own. With n = 1024 and two
    // channels that is 1024 + 8 = 1032 bytes.
    const uint32_t blockSize = static_cast<uint32_t>(n * channels / 2 + 4 * channels);
    if (sound && adpcm) {
        // The plain code rate is scaled up by the extra 4 bytes per channel. With n = 1024, stereo
        // at 48000 Hz, this gives 516 * 48000 / 512 = 48375 bytes per second.
        const uint32_t avg = static_cast<uint32_t>((static_cast<int64_t>(n / 2 + 4) * (channels * sampleRate / 2)) /
                                                   (n / 2));
        m_WaveFormatExCopy = WAVEFORMATEX{0xFFFE, static_cast<uint16_t>(channels),  static_cast<uint32_t>(sampleRate),
                                          avg,    static_cast<uint16_t>(blockSize), 4,
                                          0};
    } else if (sound) {
        // Bytes in one sample of all channels: 24-bit stereo gives 6, and at 48000 Hz that makes
        // 288000 bytes per second.
        const uint16_t align = static_cast<uint16_t>(bits * channels / 8);
        m_WaveFormatExCopy = WAVEFORMATEX{1,
                                          static_cast<uint16_t>(channels),
                                          static_cast<uint32_t>(sampleRate),
                                          static_cast<uint32_t>(sampleRate) * align,
                                          align,
                                          static_cast<uint16_t>(bits),
                                          0};
    } else {
        m_WaveFormatExCopy = WAVEFORMATEX{};
    }

    // Sound is never first here, so the video is stream 0 and the sound stream 1, which the direct
    // indexes below rely on. Frames with more pixels than 1920 x 1080 get the large buffers; that
    // size itself still gets the small ones.
    if (WriteOpen(path, nullptr, sound ? 2 : 1, 0, adpcm, pixels > 2073600u) != 0) return 0;

    uint8_t* avih = m_AviHeader;
    Put32(avih + kAvihMicroSec, static_cast<uint32_t>(1000000.0 / fps));
    Put32(avih + kAvihMaxBytes, pixels * 3);
    Put32(avih + 8, 0);
    Put32(avih + kAvihFlags, 0x810);
    Put32(avih + kAvihTotalFrames, 0);
    Put32(avih + kAvihInitialFrames, 0);
    Put32(avih + kAvihStreams, sound ? 2 : 1);
    Put32(avih + kAvihSuggested, pixels * 3);
    Put32(avih + kAvihWidth, static_cast<uint32_t>(width));
    Put32(avih + kAvihHeight, static_cast<uint32_t>(height));

    uint8_t* vs = m_StrHeader[0];
    std::memset(vs, 0, 56);
    std::memcpy(vs + kStrhType, "vids", 4);
    std::memcpy(vs + kStrhHandler, codec <= 2 ? "ZEM0" : "ZEM4", 4);
    // The frame rate is kept as rate over scale. At 25 fps the scale is 400000 and 10000000 /
    // 400000 is exactly 25; at 30 fps it is cut to 333333, which gives a hair over 30.
    Put32(vs + kStrhScale, static_cast<uint32_t>(10000000.0 / fps));
    Put32(vs + kStrhRate, 10000000);
    std::memcpy(SearchItem("strf", 0)->data, &m_BitmapInfoHeaderCopy, 40);

    if (sound) {
        uint8_t* as = m_StrHeader[1];
        std::memset(as, 0, 56);
        std::memcpy(as + kStrhType, "auds", 4);
        const int64_t rate = sampleRate;
        if (adpcm) {
            Put32(as + kStrhScale, blockSize);
            const int64_t codeBytes = static_cast<int64_t>(n) * channels / 2;
            // Rate over scale must come out as blocks per second. With n = 1024, stereo at 48000
            // Hz, the rate is 48375 and the scale 1032, so 46.875 blocks, which is 48000 / 1024.
            Put32(as + kStrhRate, static_cast<uint32_t>((rate * blockSize / codeBytes) * channels / 2));
            Put32(as + kStrhSampleSize, blockSize);
        } else {
            Put32(as + kStrhScale, 4);
            Put32(as + kStrhRate, static_cast<uint32_t>(rate * 4));
            // WriteStream divides each sound chunk's size by this value to get its length. For
            // 16-bit stereo it is 4, so a chunk of 4800 bytes counts as 1200.
            Put32(as + kStrhSampleSize, static_cast<uint32_t>(channels * bits / 8));
        }
        // One fifth of a second of sound, rounded down to an even number: 2 * 48000 * 16 / 40 =
        // 38400 bytes. WriteHeaderAndIndex raises it if a larger chunk was written.
        Put32(as + kStrhSuggested, static_cast<uint32_t>(channels * rate * bits / 40) & ~1u);
        tagAviItem* strf = SearchItem("strf", 1);
        std::memcpy(strf->data, &m_WaveFormatExCopy, 18);
        if (adpcm) {
            // The 22 counts the bytes that follow this field: 2 here, 4 at offset 20 and 16 at
            // offset 24. Together with the first 18 they need a 40-byte chunk, which is why
            // WriteOpen was told that the sound format is the extended one.
            Put16(strf->data + 16, 22);
            Put16(strf->data + 18, 4);
            Put32(strf->data + 20, channels == 1 ? 1 : 3);
            std::memcpy(strf->data + 24, kZemAdpcmGuid, 16);
        }
        // WriteOpen made its copy before the format was filled in, so the copy is brought up to
        // date here.
        std::memcpy(m_WaveFormatEx, strf->data, strf->size);
    }
    m_FrameRate = fps;
    m_AdpcmEncodeMode = adpcm ? channels : 0;
    if (adpcm) m_Adpcm.InitAdpcm();

    // The finished header goes to disk before the first frame; idx1 belongs
    // to the end of the file and is left for the close.
    const uint32_t oldHeader = m_WriteOldHeader;
    m_WriteOldHeader = 0;
    const int32_t headers = WriteHeaderAndIndex();
    m_WriteOldHeader = oldHeader;
    FlushWriteBuf();
    // The flush has waited for the disk-write thread, so a disk that refused the header is noticed
    // here rather than at the first frame.
    if (m_WriteError || !headers) {
        Close();
        return 0;
    }
    return 1;
}

// Opens a file that already exists and builds a header tree for it in memory, but writes nothing.
// SetItemsForFlush then swaps in the real tree, and StartWriteHeader writes it to the file.
int32_t CAviFile::WriteOpenForFlush(const char* path, int32_t streamNum)
{
    Close();
    if (!path || std::strlen(path) >= sizeof(m_WriteOpenPath) || streamNum < 1 || streamNum > 2) return 0;
    ClearWriteStats();
    m_WriteError = 0;
    HANDLE h = OpenForUpdate(path);
    if (!h) return 0;
    if (!StartDiskWriter(zemriff::kSmallWriteBuf)) {
        CloseHandle(h);
        return 0;
    }
    m_FileHandle = h;
    std::strcpy(m_WriteOpenPath, path);
    m_CurRiff = 0;
    m_CurStdIndex[0] = m_CurStdIndex[1] = 0;
    m_StreamNum = streamNum;
    m_VideoStrNo = 0;
    m_AudioStrNo = streamNum == 2 ? 1 : -1;
    m_CurSeekPos = 0;
    m_ItemRoot = MakeStdHeaderItem(nullptr, 0);
    m_FileOpen = 1;
    m_WriteOpen = 1;
    FindWriterHeaders();
    m_SuggestedBufferSize[0] = m_SuggestedBufferSize[1] = 0;
    std::strcpy(m_FilePath, path);
    return 1;
}

// The writer takes over the tree and frees it when it closes, so the caller must not free it or
// hand it to another writer. It must have the stream layout given at opening, since the header
// lookup goes by m_StreamNum.
void CAviFile::SetItemsForFlush(tagAviItem* tree)
{
    CMutexLock lock(m_Mutex);
    DelItem(m_ItemRoot);
    m_ItemRoot = tree;
    // The header pointers must follow the new tree, or the rewrite would
    // patch freed memory.
    FindWriterHeaders();
}

void* CAviFile::WriteHeaderThread(void* param)
{
    auto* self = static_cast<CAviFile*>(param);
    // With this off no idx1 is added. It would go right behind the last chunk, where a recording
    // that is still running puts its next one.
    self->m_WriteOldHeader = 0;
    // The mark has to be set before the close, which writes the header tree out and then frees it.
    self->SetAbnormalFlg();
    self->Close();
    self->m_InFlush = 0;
    return nullptr;
}

int32_t CAviFile::StartWriteHeader()
{
    zemriff::detail::JoinThread(&m_HeaderThread);  // a copy's earlier flush
    // Set before the thread starts, because the thread clears it at its end. Set afterwards, it
    // could stay at 1 when the thread finishes quickly.
    m_InFlush = 1;
    m_HeaderThread = zemriff::detail::StartThread("header writer", WriteHeaderThread, this);
    if (m_HeaderThread) return 1;
    // Nothing of the copy has gone to the file yet: dropped unwritten, it
    // leaves the recording's file as it was.
    if (m_WriteOpen) CloseWriter(false);
    m_InFlush = 0;
    return 0;
}

void CAviFile::SetAbnormalFlg()
{
    CMutexLock lock(m_Mutex);
    if (m_AviHeader) Put32(m_AviHeader + zemriff::kAvihAbnormalOffset, 1);
}

// Sets the initial frame count and takes the same number off the video length and the frame
// totals, stopping at zero: a length of 100 with n = 3 becomes 97. The counts are lowered again on
// each call, so it should run once per movie. Only memory changes until the headers are next
// written.
void CAviFile::SetInitialFrames(int32_t n)
{
    if (n < 0 || !m_AviHeader) return;
    CMutexLock lock(m_Mutex);
    auto lower = [n](uint8_t* p) {
        uint32_t v = Get32(p);
        Put32(p, v > static_cast<uint32_t>(n) ? v - static_cast<uint32_t>(n) : 0);
    };
    uint8_t* vs = m_VideoStrNo >= 0 ? m_StrHeader[m_VideoStrNo] : nullptr;
    if (vs) {
        Put32(vs + kStrhInitialFrames, static_cast<uint32_t>(n));
        lower(vs + kStrhLength);
    }
    Put32(m_AviHeader + kAvihInitialFrames, static_cast<uint32_t>(n));
    lower(m_AviHeader + kAvihTotalFrames);
    if (m_DmlHeader) lower(m_DmlHeader);
}

void CAviFile::WriteBlockStart()
{
    // Video is taken before audio, and other code that needs both must use the same order or the
    // two could block each other. Each call needs a matching WriteBlockEnd.
    WaitForSingleObject(m_VideoWriteMutex, INFINITE);
    WaitForSingleObject(m_AudioWriteMutex, INFINITE);
}

void CAviFile::WriteBlockEnd()
{
    ReleaseMutex(m_AudioWriteMutex);
    ReleaseMutex(m_VideoWriteMutex);
}

// ---------------------------------------------------------------------------
// Chunks and indexes

tagAviItem* CAviFile::CurrentMoviList()
{
    // The search through the tree is repeated only after m_CurRiff has moved on or the cached list
    // was cleared, so ordinary appends skip it.
    if (m_CurMoviListRiff != m_CurRiff || !m_MoviList) {
        tagAviItem* riff = m_CurRiff < m_ItemRoot->childNum ? m_ItemRoot->child[m_CurRiff] : nullptr;
        m_MoviList = riff ? SearchItem(riff, "movi", 0) : nullptr;
        m_CurMoviListRiff = m_CurRiff;
    }
    return m_MoviList;
}

void CAviFile::RefreshStdIndexPtr(int32_t stream)
{
    // Both the number and the pointer must match, since the pointer alone could still refer to the
    // previous, full index chunk.
    if (m_LastCurStdIndex[stream] == m_CurStdIndex[stream] && m_CurStdIndexPtr[stream]) return;
    tagAviItem* ix = SearchItem(IndexChunkId(stream), m_CurStdIndex[stream]);
    m_CurStdIndexPtr[stream] = ix ? ix->data : nullptr;
    m_LastCurStdIndex[stream] = m_CurStdIndex[stream];
}

// Adds a new standard-index chunk for a stream to the current movi list.
int32_t CAviFile::AddStdIndexChunk(int32_t stream)
{
    uint8_t* super = m_AviSuperIndex[stream];
    const uint32_t used = Get32(super + 4);
    if (used >= zemriff::kSuperIndexEntries) return 0;
    tagAviItem* ix = MakeChunk(IndexChunkId(stream), zemriff::kIndexChunkSize, 1);
    if (!ix) return 0;
    AddItem(m_MoviList, ix);
    // The file position of the new chunk exists only after this layout pass, and both the super
    // index and the chunk's own base offset need it. The root has no bytes in the file, so
    // starting it at -12, one list header early, puts the first RIFF at 0.
    SetListLenAndPos(m_ItemRoot, -12);
    uint8_t* e = super + kIndexHeader + 16 * used;
    Put64(e, static_cast<uint64_t>(ix->filePos));
    Put32(e + 8, zemriff::kIndexChunkSize + 8);
    Put32(e + 12, 0);
    Put32(super + 4, used + 1);
    uint8_t* d = ix->data;
    Put16(d, 2);
    d[2] = 0;
    d[3] = 1;
    Put32(d + 4, 0);
    std::memcpy(d + 8, super + 8, 4);
    Put64(d + 12, static_cast<uint64_t>(ix->filePos));
    ++m_CurStdIndex[stream];
    return WriteItems(ix);
}

int32_t CAviFile::WriteStream(int32_t stream, int32_t key, uint32_t size, const void* data)
{
    // The top bit of an index entry's size word marks a chunk that is not a key frame, so sizes
    // must stay clear of it.
    if (!m_WriteOpen || stream < 0 || stream >= m_StreamNum || (size > 0 && !data) || size > 0x7ffffff0u) return 0;
    CMutexLock lock(m_Mutex);
    int32_t result = 0;
    // A loop that runs once: each break leaves with result 0, and the lock is released on the way
    // out.
    do {
        if (m_WriteError || !m_AviSuperIndex[stream]) break;
        m_SuggestedBufferSize[stream] = std::max(m_SuggestedBufferSize[stream], size);
        tagAviItem* movi = CurrentMoviList();
        if (!movi) break;
        // The size is tested before the append, so a movi list can pass the limit by the last
        // chunk put into it.
        const bool newRiff = movi->size >= zemriff::kRiffLimit;
        RefreshStdIndexPtr(stream);
        if (!m_CurStdIndexPtr[stream]) break;
        // Tested on the chunk held before a RIFF change, so a stream whose
        // last chunk was full then gets two new ones.
        const bool fullBefore = Get32(m_CurStdIndexPtr[stream] + 4) >= zemriff::kStdIndexEntries;
        // Stop cleanly when a super index has no room left.
        bool room = true;
        for (int32_t s = 0; s < m_StreamNum; ++s) {
            // A new RIFF costs each stream one super index entry, and a full index chunk costs the
            // writing stream one more. If both happen at once, this stream needs 2 and the other
            // 1. The test runs before anything is changed.
            const uint32_t need = (newRiff ? 1u : 0u) + (s == stream && fullBefore ? 1u : 0u);
            if (Get32(m_AviSuperIndex[s] + 4) + need > zemriff::kSuperIndexEntries) room = false;
        }
        if (!room) break;

        if (newRiff) {
            // The old index belongs to the first RIFF and has to be placed while that is still the
            // end of the file, because the next RIFF starts right behind it.
            if (m_CurRiff == 0 && !SearchItem(m_ItemRoot->child[0], "idx1", 0)) WriteOldIndex();
            tagAviItem* riff = MakeList("RIFF", "AVIX", 4);
            tagAviItem* list = MakeList("LIST", "movi", 4);
            if (!riff || !list) {
                DelItem(riff);
                DelItem(list);
                break;
            }
            AddItem(riff, list);
            AddItem(m_ItemRoot, riff);
            SetListLenAndPos(m_ItemRoot, -12);
            // The number must go up first: it is what makes CurrentMoviList drop the old list and
            // find the new one, into which AddStdIndexChunk then puts its chunks.
            ++m_CurRiff;
            movi = CurrentMoviList();
            if (!WriteItemHeader(riff) || !WriteItemHeader(list)) break;
            bool ok = true;
            for (int32_t s = 0; s < m_StreamNum; ++s) ok = AddStdIndexChunk(s) && ok;
            if (!ok) break;
        }
        if (fullBefore && !AddStdIndexChunk(stream)) break;
        RefreshStdIndexPtr(stream);
        uint8_t* ix = m_CurStdIndexPtr[stream];
        if (!ix) break;

        // The position follows from the previous chunk, so an append costs
        // no layout pass.
        int64_t pos = movi->filePos + 12;
        if (movi->childNum > 0) {
            const tagAviItem* prev = movi->child[movi->childNum - 1];
            // A previous chunk at 1000 with 5 data bytes ends after its 8-byte header and one pad
            // byte, so the next one starts at 1014.
            pos = prev->filePos + prev->size + (prev->size & 1) + 8;
        }
        if (!SeekFile(pos)) break;

        const bool video = stream == m_VideoStrNo;
        // With video as stream 0 and sound as stream 1, key frames become 00db, other frames 00dc
        // and sound 01wb.
        char id[4] = {'0', stream == 0 ? '0' : '1', video ? 'd' : 'w', video && !key ? 'c' : 'b'};
        uint32_t units = 1;
        if (video) {
            // The main header counts only the frames of the first RIFF, while the dmlh count
            // covers the whole movie. DropChunksBeyond takes frames off by the same rule.
            if (m_CurRiff == 0) Put32(m_AviHeader + kAvihTotalFrames, Get32(m_AviHeader + kAvihTotalFrames) + 1);
            if (m_DmlHeader) Put32(m_DmlHeader, Get32(m_DmlHeader) + 1);
        } else {
            const uint32_t sampleSize = Get32(m_StrHeader[stream] + kStrhSampleSize);
            units = sampleSize ? size / sampleSize : 0;
        }
        Put32(m_StrHeader[stream] + kStrhLength, Get32(m_StrHeader[stream] + kStrhLength) + units);
        uint8_t* super = m_AviSuperIndex[stream];
        // The last used super index entry belongs to the index chunk being filled, so its duration
        // grows along with that chunk.
        uint8_t* entry = super + kIndexHeader + 16 * (Get32(super + 4) - 1);
        Put32(entry + 12, Get32(entry + 12) + units);

        // The item records only id, size and position. The media bytes go to the output below and
        // are not kept in the tree.
        tagAviItem* item = MakeChunk(id, size, 0);
        if (!item) break;
        AddItem(movi, item);
        item->filePos = pos;
        if (movi->childNum == 1) SetListLenAndPos(m_ItemRoot, -12);

        uint8_t head[8];
        std::memcpy(head, id, 4);
        Put32(head + 4, size);
        static const uint8_t kPad = 0;
        bool ok = WriteData(head, 8) && (size == 0 || WriteData(data, size)) && (!(size & 1) || WriteData(&kPad, 1));
        // The first chunk of a list gets its size from the layout pass above, later ones are added
        // by hand, so each is counted once. The enclosing RIFF size catches up at the next layout
        // pass.
        if (movi->childNum >= 2) movi->size += size + (size & 1) + 8;

        const uint32_t n = Get32(ix + 4);
        const uint64_t base = Get64(ix + 12);
        uint8_t* e = ix + kIndexHeader + 8 * n;
        // Offsets are relative to the base and point at the data, past the 8-byte header: a chunk
        // at 70000 with base 4096 is stored as 65912.
        Put32(e, static_cast<uint32_t>(static_cast<uint64_t>(pos) - base + 8));
        Put32(e + 4, size | (key ? 0u : 0x80000000u));
        Put32(ix + 4, n + 1);
        result = ok ? 1 : 0;
    } while (false);
    return result;
}

// Builds idx1 for the first RIFF by merging the standard indexes of both streams in file order.
// Each stream's entries are already sorted by position, so the lower of the two next entries is
// always the right one to take.
int32_t CAviFile::WriteOldIndex()
{
    SetListLenAndPos(m_ItemRoot, -12);
    tagAviItem* riff0 = m_ItemRoot->child[0];
    tagAviItem* movi0 = SearchItem(riff0, "movi", 0);
    if (!movi0) return 0;
    struct Cursor {
        std::vector<const uint8_t*> chunks;
        size_t chunk = 0;
        uint32_t entry = 0;
    } cur[2];
    uint64_t total = 0;
    tagAviItem* firstIx00 = nullptr;
    for (int32_t i = 0; i < movi0->childNum; ++i) {
        tagAviItem* c = movi0->child[i];
        for (int32_t s = 0; s < 2; ++s) {
            if (!Is(c->chunkId, IndexChunkId(s)) || !c->data) continue;
            if (s == 0 && !firstIx00) firstIx00 = c;
            cur[s].chunks.push_back(c->data);
            total += std::min(Get32(c->data + 4), zemriff::kStdIndexEntries);
        }
    }
    // One 16-byte record more than there are chunks, for the leading record that holds the
    // position of the first ix00 chunk. Three media chunks give 64 bytes.
    tagAviItem* idx1 = MakeChunk("idx1", static_cast<uint32_t>((total + 1) * 16), 1);
    if (!idx1) return 0;
    uint8_t* out = idx1->data;
    std::memcpy(out, "7Fxx", 4);
    Put32(out + 8, firstIx00 ? static_cast<uint32_t>(firstIx00->filePos) : 0);
    out += 16;
    // Looks at a stream's next entry without using it up, stepping over index chunks that are
    // finished or empty. Only the stream that is chosen has its cursor moved on, at the end of the
    // round.
    auto next = [&](int32_t s, uint64_t* dataPos, uint32_t* word) {
        Cursor& c = cur[s];
        while (c.chunk < c.chunks.size()) {
            const uint8_t* d = c.chunks[c.chunk];
            if (c.entry < std::min(Get32(d + 4), zemriff::kStdIndexEntries)) {
                const uint8_t* e = d + kIndexHeader + 8 * c.entry;
                *dataPos = Get64(d + 12) + Get32(e);
                *word = Get32(e + 4);
                return true;
            }
            ++c.chunk;
            c.entry = 0;
        }
        return false;
    };
    for (uint64_t k = 0; k < total; ++k) {
        uint64_t p[2] = {0, 0};
        uint32_t w[2] = {0, 0};
        const bool has0 = next(0, &p[0], &w[0]);
        const bool has1 = next(1, &p[1], &w[1]);
        if (!has0 && !has1) break;
        const int32_t s = !has0 ? 1 : !has1 ? 0 : (p[1] <= p[0] ? 1 : 0);
        const bool video = s == m_VideoStrNo;
        const bool keyChunk = !(w[s] & 0x80000000u);
        char id[4] = {'0', s == 0 ? '0' : '1', video ? 'd' : 'w', video && !keyChunk ? 'c' : 'b'};
        std::memcpy(out, id, 4);
        Put32(out + 4, !video || keyChunk ? 0x10 : 0);
        // The standard index points at the data, while this record points at the chunk header 8
        // bytes earlier, counted from the start of the file.
        Put32(out + 8, static_cast<uint32_t>(p[s] - 8));
        Put32(out + 12, w[s] & 0x7fffffffu);
        out += 16;
        ++cur[s].entry;
    }
    AddItem(riff0, idx1);
    // Adding idx1 changes the size of the RIFF and gives the new chunk its position, which
    // WriteItems needs. The new RIFF size reaches the disk with the next WriteHeaderAndIndex.
    SetListLenAndPos(m_ItemRoot, -12);
    return WriteItems(idx1);
}

int32_t CAviFile::WriteHeaderAndIndex()
{
    CMutexLock lock(m_Mutex);
    // This covers a movie that stayed within one RIFF; a longer one got its idx1 when WriteStream
    // began the second. It comes before the sizes are written because it makes the first RIFF
    // longer.
    if (m_WriteOldHeader && m_ItemRoot->childNum == 1 && !SearchItem(m_ItemRoot->child[0], "idx1", 0)) WriteOldIndex();
    SetListLenAndPos(m_ItemRoot, -12);
    for (int32_t s = 0; s < 2; ++s) {
        // The value is only ever raised, to the largest chunk the stream has seen, so a larger one
        // set at opening stays.
        if (m_StrHeader[s] && m_SuggestedBufferSize[s] > Get32(m_StrHeader[s] + kStrhSuggested))
            Put32(m_StrHeader[s] + kStrhSuggested, m_SuggestedBufferSize[s]);
    }
    bool ok = true;
    for (int32_t r = 0; r < m_ItemRoot->childNum; ++r) {
        tagAviItem* riff = m_ItemRoot->child[r];
        uint8_t head[8];
        std::memcpy(head, riff->chunkId, 4);
        Put32(head + 4, riff->size);
        // Only id and size are rewritten, as the list type behind them does not change. The call
        // stands before ok, so after a failure the remaining parts are still tried.
        ok = SeekFile(riff->filePos) && WriteData(head, 8) && ok;
        for (int32_t i = 0; i < riff->childNum; ++i) {
            tagAviItem* list = riff->child[i];
            if (Is(list->listType, "hdrl") && list->childNum > 0) {
                ok = WriteItems(list) && ok;
            } else if (Is(list->chunkId, "LIST") && Is(list->listType, "movi")) {
                std::memcpy(head, "LIST", 4);
                Put32(head + 4, list->size);
                ok = SeekFile(list->filePos) && WriteData(head, 8) && ok;
                for (int32_t k = 0; k < list->childNum; ++k) {
                    tagAviItem* c = list->child[k];
                    // Index chunks are the part of a movi list whose contents are kept in memory.
                    // Media chunks are passed over, so the cost depends on the number of index
                    // chunks and not on the length of the movie.
                    if ((Is(c->chunkId, "ix00") || Is(c->chunkId, "ix01")) && c->data) ok = WriteItems(c) && ok;
                }
            }
        }
    }
    return ok ? 1 : 0;
}

// Takes chunks that do not lie wholly within fileSize out of the tree, from the end backwards, and
// stops at the first one that fits. Returns the number of media chunks removed. The file itself is
// not touched.
int32_t CAviFile::DropChunksBeyond(int64_t fileSize)
{
    if (!m_WriteOpen || !m_ItemRoot) return 0;
    CMutexLock lock(m_Mutex);
    // The std index chunks of each stream in file order: entry k of a
    // stream's super index describes its k-th one.
    std::vector<tagAviItem*> ix[2];
    for (int32_t r = 0; r < m_ItemRoot->childNum; ++r)
        if (tagAviItem* movi = SearchItem(m_ItemRoot->child[r], "movi", 0))
            for (int32_t i = 0; i < movi->childNum; ++i)
                for (int32_t st = 0; st < 2; ++st)
                    if (Is(movi->child[i]->chunkId, IndexChunkId(st)) && movi->child[i]->data)
                        ix[st].push_back(movi->child[i]);
    int32_t dropped = 0;
    for (int32_t r = m_ItemRoot->childNum - 1; r >= 0; --r) {
        tagAviItem* movi = SearchItem(m_ItemRoot->child[r], "movi", 0);
        if (!movi) continue;
        bool reached = false;
        while (movi->childNum > 0) {
            tagAviItem* c = movi->child[movi->childNum - 1];
            // The pad byte counts too: a chunk at 5000 with 101 bytes ends at 5110, so a file of
            // 5109 bytes loses it.
            if (c->filePos + 8 + c->size + (c->size & 1) <= fileSize) {
                reached = true;
                break;
            }
            const int32_t st = c->chunkId[1] == '1' ? 1 : 0;
            if (Is(c->chunkId, IndexChunkId(st))) {
                // Every chunk after it went before it: it holds no entry.
                if (!ix[st].empty() && ix[st].back() == c) ix[st].pop_back();
                if (uint8_t* super = m_AviSuperIndex[st]; super && Get32(super + 4) > 0)
                    Put32(super + 4, Get32(super + 4) - 1);
            } else if (c->chunkId[0] == '0' && st < m_StreamNum && m_StrHeader[st]) {
                // The stream's last entry: out of its std index, its super
                // index entry's duration and the frame counts.
                const bool video = st == m_VideoStrNo;
                const uint32_t sampleSize = Get32(m_StrHeader[st] + kStrhSampleSize);
                // The same units that WriteStream added for this chunk, so that taking them off
                // restores the earlier length.
                const uint32_t units = video ? 1 : (sampleSize ? c->size / sampleSize : 0);
                auto lower = [](uint8_t* p, uint32_t by) { Put32(p, Get32(p) > by ? Get32(p) - by : 0); };
                while (!ix[st].empty() && Get32(ix[st].back()->data + 4) == 0) ix[st].pop_back();
                if (!ix[st].empty()) {
                    uint8_t* d = ix[st].back()->data;
                    // Chunks are removed in the reverse of the order they were written, so the
                    // newest entry is the one for this chunk and lowering the count is enough.
                    Put32(d + 4, Get32(d + 4) - 1);
                    if (uint8_t* super = m_AviSuperIndex[st])
                        lower(super + kIndexHeader + 16 * (ix[st].size() - 1) + 12, units);
                }
                lower(m_StrHeader[st] + kStrhLength, units);
                if (video) {
                    if (r == 0) lower(m_AviHeader + kAvihTotalFrames, 1);
                    if (m_DmlHeader) lower(m_DmlHeader, 1);
                }
                ++dropped;
            }
            DelItem(c);
            --movi->childNum;
        }
        // If this RIFF has lost all its chunks the search goes on into the one before it. The
        // emptied RIFF stays in the tree.
        if (reached) break;
    }
    // The cached pointers may refer to chunks just freed, so the next write has to look them up
    // again.
    m_MoviList = nullptr;
    for (int32_t st = 0; st < 2; ++st) m_CurStdIndexPtr[st] = nullptr, m_LastCurStdIndex[st] = -1;
    SetListLenAndPos(m_ItemRoot, -12);
    return dropped;
}

// ---------------------------------------------------------------------------
// Closing a writer

int32_t CAviFile::CloseWriter(bool finish)
{
    // These threads must have ended before the headers are written and the tree is freed.
    StopHuffmanWriteThreads();
    const int32_t headers = finish ? WriteHeaderAndIndex() : 1;
    if (finish) FlushWriteBuf();
    StopDiskWriter();
    // Read after the disk-write thread has been joined, so that its last write is included, and
    // before the flag is cleared below.
    const int32_t result = (m_WriteError || !headers) ? -1 : 0;
    CloseHandle(m_FileHandle);
    m_FileHandle = nullptr;
    std::free(m_WaveFormatEx);
    m_WaveFormatEx = nullptr;
    m_WaveFormatExLen = 0;
    // The tree and the pointers into it go away under one lock, so a method that takes m_Mutex
    // finds either all of them or none.
    WaitForSingleObject(m_Mutex, INFINITE);
    DelItem(m_ItemRoot);
    m_ItemRoot = nullptr;
    m_MoviList = nullptr;
    m_AviHeader = m_DmlHeader = nullptr;
    for (int32_t s = 0; s < 2; ++s) {
        m_StrHeader[s] = m_AviSuperIndex[s] = m_CurStdIndexPtr[s] = nullptr;
        m_LastCurStdIndex[s] = -1;
    }
    ReleaseMutex(m_Mutex);
    m_AudioRingBuf.Reset();
    m_FileOpen = 0;
    m_WriteOpen = 0;
    m_WriteError = 0;
    return result;
}
