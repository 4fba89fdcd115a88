/*
 * Joins a range of ZEM edit-list items into one new file by copying their chunks, encoding anew
 * just the frames ahead of the first key chunk of the first item. StartCutThread runs a body such
 * as zemOutputThreadFunc on a worker and then commits, keeps or discards the output. That body
 * makes one Cut, which opens the output from the first item's headers, copies the items in list
 * order and closes it. Errors travel back as a message text, empty for none. Picture and sound
 * chunks pass through the same copy buffer, so its contents last only until the next read.
 */
#include "LosslessCut.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "Adpcm.h"
#include "AppDelegate.h"
#include "AviFile.h"
#include "DialogThreads.h"
#include "EditorState.h"
#include "ExportOutput.h"
#include "FileTree.h"
#include "MenuActions.h"
#include "ZemExport.h"

namespace zemcut {

const char kCutProgress[] = "無劣化出力中";
const char kCutNewFileName[] = "新しいZEMファイル.zem";
const char kCutSourceFailed[] = "以下のファイルの読み込みに失敗しました\n%s";

namespace {

// In an index word the top bit marks a chunk that is not a key chunk, and the low 31 bits are its
// size in bytes.
constexpr uint32_t kNotKeyBit = 0x80000000u;
// A chunk larger than this is no chunk a ZEM writer makes.
constexpr uint32_t kMaxChunkBytes = 0x40000000;
// A starting size that spares most regrowth; ReadCutChunk enlarges the buffer when a chunk is
// bigger.
constexpr size_t kCopyBufferBytes = 8388608;

uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The sound of the first clip as the cut writes it.
struct SoundLayout {
    double blocksPerSec = 0.0;  // rate / scale
    uint32_t sampleSize = 0;    // bytes of one block
    int32_t rate = 0;
    int32_t channels = 0;
    int32_t bits = 16;
    int32_t blockAlign = 0;
    bool pcm = false;
    bool adpcm = false;
};

// Serves a single run(): times, stream numbers and the failure flag build up in the members and
// are not reset.
class Cut {
public:
    // The application, the settings and the path are held by reference or pointer, not copied, so
    // they must outlive this object.
    Cut(AppDelegate& app, const tagEditorConfig& settings, const char* outPath)
        : m_App(app), m_Settings(settings), m_OutPath(outPath)
    {
    }

    void run()
    {
        double s = 0.0, e = 0.0;
        int32_t sNo = 0, eNo = 0;
        m_App.encSub_MakeAreaData(&s, &e, &sNo, &m_StartOffset, &eNo, &m_EndOffset);
        const EditList list = m_App.editListSnapshot();
        // The cut works from its own vector of items, so the indices checked below refer to the
        // same entries until the end.
        m_Items.assign(list.data(), list.data() + list.count());
        m_AllSec = e - s;
        // An empty or invalid range ends the run with no message and no output opened, which
        // leaves written() false.
        if (sNo < 0 || eNo < sNo || eNo >= static_cast<int32_t>(m_Items.size())) return;
        m_StartNo = sNo;
        m_EndNo = eNo;
        if (!openOutput()) return;
        m_Picture.copy.resize(kCopyBufferBytes);
        for (int32_t i = sNo; i <= eNo && !m_Failed; ++i) {
            // The stream count was fixed by the first item and selects the copy routine for the
            // whole range. A false result ends the loop, but finish() still runs, so what was
            // written gets closed.
            if (!(m_Streams == 1 ? copyPictureItem(i) : copyItem(i))) break;
            if (m_App.m_StopReq) break;
        }
        finish();
    }

    // The message to show once the cut has ended; empty for none.
    const std::string& message() const { return m_Message; }
    // The output was opened (and closed again with what was written).
    bool written() const { return m_Opened; }

private:
    const tagPlayList& item(int32_t i) const { return m_Items[static_cast<size_t>(i)]; }

    bool openClip(CAviFile& clip, int32_t i)
    {
        // The clip window handed to ReadOpen is what later makes the GetClip... calls count from
        // the item's start. An item of another kind is refused before its file is touched.
        const tagPlayList& it = item(i);
        // No rotation: the chunks are copied as the file holds them, so
        // re-encoded frames must keep the file's orientation too.
        if (it.m_Kind == kItemZEM &&
            clip.ReadOpen(it.m_FilePath, 0, 0, 0, it.m_ClipStartSec, it.m_ClipEndSec, 0) == CAviFile::kOpenOk)
            return true;
        clip.Close();
        m_Message = CutSourceMessage(it.m_FilePath);
        return false;
    }

    // The first item alone decides frame rate, picture size, codec, sound format and stream
    // numbers of the output; the items after it are copied under these values without being
    // compared to them.
    bool openOutput()
    {
        CAviFile clip;
        if (!openClip(clip, m_StartNo)) return false;
        std::unique_ptr<tagAviInfo> info(CAviFile::GetAviInfo(item(m_StartNo).m_FilePath));
        m_VideoStream = clip.GetVideoStreamNo();
        m_AudioStream = clip.GetAudioStreamNo();
        // The frame time is a divisor just below, so a header with 0 there is treated as
        // unreadable.
        if (!info || m_VideoStream < 0 || Get32(info->avih) == 0) {
            m_Message = CutSourceMessage(item(m_StartNo).m_FilePath);
            return false;
        }
        m_Fps = 1000000.0 / Get32(info->avih);
        m_Streams = static_cast<int32_t>(Get32(info->avih + 24));
        // A bitmap header may give a negative height for rows stored from the top, so the sizes
        // are taken without their sign.
        m_Width = std::abs(info->videoFormat.biWidth);
        m_Height = std::abs(info->videoFormat.biHeight);
        m_Codec = CutCodecOfFourCC(info->videoFormat.biCompression);
        // Sound is used when the header counts exactly two streams and a sound stream was found.
        // Otherwise the cut falls back to picture only.
        if (m_Streams == 2 && m_AudioStream >= 0) {
            const uint32_t scale = Get32(info->audioStrh + 20);
            const uint32_t rate = Get32(info->audioStrh + 24);
            m_Sound.sampleSize = Get32(info->audioStrh + 44);
            const uint8_t* f = info->audioFormat;
            m_Sound.channels = Get16(f + 2);
            m_Sound.rate = static_cast<int32_t>(Get32(f + 4));
            m_Sound.blockAlign = Get16(f + 12);
            m_Sound.bits = Get16(f + 14);
            m_Sound.pcm = Get16(f) == 1;
            // The tag alone is not enough: the extension must be at least 22 bytes long to contain
            // the GUID, which is then compared at offset 24.
            m_Sound.adpcm = Get16(f) == 0xFFFE && Get16(f + 16) >= 22 && std::memcmp(f + 24, kZemAdpcmGuid, 16) == 0;
            // Without a block size or rate the sound's time cannot be told.
            if (scale == 0 || rate == 0 || m_Sound.sampleSize == 0 || m_Sound.rate <= 0) {
                m_Message = CutSourceMessage(item(m_StartNo).m_FilePath);
                return false;
            }
            m_Sound.blocksPerSec = static_cast<double>(rate) / scale;
        } else {
            m_Streams = 1;
        }
        // Chunks are written under the source's own stream numbers, so the output has to be told
        // when sound is stream 0.
        const int32_t soundFirst = m_Streams == 2 && m_AudioStream == 0 ? 1 : 0;
        if (m_Out.WriteOpen(m_OutPath, clip.m_ItemRoot, m_Streams, soundFirst, 0, 0) != 0) {
            m_Message = kOutputNotWritable;
            return false;
        }
        m_Open = true;
        m_Opened = true;
        return true;
    }

    // A refused write or a latched write error stops the cut.
    bool checkWrite(int32_t written)
    {
        // Setting m_Failed here is what ends the copy loops and keeps finish() from replacing the
        // message.
        if (written && !m_Out.HasWriteError()) return true;
        m_Failed = true;
        m_Message = kZemWriteFailed;
        return false;
    }

    int32_t readChunk(CAviFile& clip, int32_t stream, int32_t index, uint32_t* word)
    {
        return ReadCutChunk(clip, stream, index, m_Picture.copy, word);
    }

    void progress()
    {
        // Progress is a percentage of the range, driven by picture chunks alone: 30 s copied of
        // 120 s gives 25. An empty range would divide by zero and is left out.
        if (m_AllSec > 0.0) m_App.setProgress(static_cast<int32_t>(m_ElapsedSec * 100.0 / m_AllSec));
    }

    // A search that finds no chunk answers with a negative index; the copy then starts at chunk 0.
    static int32_t firstIndex(int32_t index) { return index < 0 ? 0 : index; }

    // One past the last chunk that starts inside the clip window: every
    // chunk of the item, the one the window's end cuts through included.
    static int32_t itemEndIndex(CAviFile& clip, int32_t stream)
    {
        const int32_t all = clip.GetIndexNum(stream);
        const double end = clip.m_EndSec;
        // A negative window end means the clip is not limited, so the whole index is used.
        if (end < 0.0) return all;
        double t = 0.0;
        const int32_t k = clip.GetIndexPos(stream, end, 0, &t);
        if (k < 0) return all;
        // If the search gives chunk 25 starting at 1.00 s, an end of 1.00 returns 25 and leaves
        // that chunk out, while an end of 1.01 returns 26 and takes it in. The tolerance absorbs
        // rounding in the times.
        return t < end - 1e-6 ? k + 1 : k;
    }

    // The last item: the chunk holding `seconds` (not copied); an end at or
    // beyond the item's end, or one no chunk holds, takes the whole item.
    static int32_t endIndex(CAviFile& clip, int32_t stream, bool last, double seconds)
    {
        const int32_t itemEnd = itemEndIndex(clip, stream);
        if (!last || seconds >= clip.GetClipAllSec() - 1e-6) return itemEnd;
        double t = 0.0;
        const int32_t k = clip.GetClipIndexPos(stream, seconds, 0, &t);
        // The minimum keeps the range's end from reaching past the item's own window.
        return k < 0 ? itemEnd : std::min(k, itemEnd);
    }

    // Used when the output has one stream. Chunks go out with the key flags they had, and nothing
    // is encoded anew or padded.
    bool copyPictureItem(int32_t i)
    {
        CAviFile clip;
        if (!openClip(clip, i)) return false;
        double t = 0.0;
        const int32_t first = firstIndex(clip.GetClipIndexPos(m_VideoStream, i == m_StartNo ? m_StartOffset : 0.0, 1,
                                                              &t));
        const int32_t end = endIndex(clip, m_VideoStream, i == m_EndNo, m_EndOffset);
        for (int32_t k = first; k < end && !m_App.m_StopReq; ++k) {
            uint32_t word = 0;
            // An unreadable chunk is passed over and the copy goes on, whereas in copyItem it ends
            // the picture of that item.
            if (!readChunk(clip, m_VideoStream, k, &word)) continue;
            if (!checkWrite(m_Out.WriteStream(m_VideoStream, (word & kNotKeyBit) ? 0 : 1, word & ~kNotKeyBit,
                                              m_Picture.copy.data())))
                break;
            m_ElapsedSec += 1.0 / m_Fps;
            progress();
        }
        clip.Close();
        return !m_Failed;
    }

    // The integer division counts whole blocks. With 4-byte blocks at 44,100 per second, 35,280
    // bytes are 8,820 blocks or 0.2 s.
    double soundSec(uint32_t bytes) const { return (bytes / m_Sound.sampleSize) / m_Sound.blocksPerSec; }

    bool writeSound(const uint8_t* data, uint32_t bytes, double* soundTime)
    {
        if (!checkWrite(m_Out.WriteStream(m_AudioStream, 1, bytes, data))) return false;
        *soundTime += soundSec(bytes);
        return true;
    }

    // One block of `samples` sample frames of silence in the clip's format.
    std::vector<uint8_t> silence(int32_t samples)
    {
        std::vector<uint16_t> zeros(static_cast<size_t>(samples) * std::max(1, m_Sound.channels), 0);
        if (m_Sound.adpcm) {
            const int32_t bytes = static_cast<int32_t>(zeros.size() * 2);
            // The coder turns 16-bit samples into 4-bit ones, hence a quarter of the input plus
            // fixed extra room: 4,000 bytes of input reserve 1,024.
            std::vector<uint8_t> block(static_cast<size_t>(bytes) / 4 + 4 * 2 + 16);
            CAdpcm coder;
            const int n = coder.Encode(zeros.data(), bytes, m_Sound.channels, block.data());
            // Cut to the length the coder reports; a negative result leaves an empty block, which
            // padItemEnd checks for.
            block.resize(static_cast<size_t>(std::max(0, n)));
            return block;
        }
        const size_t bytes = static_cast<size_t>(samples) * static_cast<size_t>(std::max(1, m_Sound.blockAlign));
        // 8-bit PCM is unsigned and rests at 128; the wider formats rest at 0.
        return std::vector<uint8_t>(bytes, m_Sound.bits == 8 ? 128 : 0);
    }

    // Silence of d seconds at a clip's start: chunks of 0.2 s, the last one
    // holding the rest in whole sample frames. ZE-ADPCM in whole blocks.
    bool writeLeadIn(double d, double* soundTime)
    {
        if (m_Sound.adpcm) {
            const int32_t f = zemriff::AdpcmBlockSamples(m_Sound.rate);
            const auto block = silence(f);
            // Rounded to the nearest block, as a block cannot be split. 0.5 s at 44,100 Hz with
            // blocks of 1,000 samples would be 22.05, so 22 are written.
            const int64_t blocks = std::llround(d * m_Sound.rate / f);
            for (int64_t k = 0; k < blocks; ++k)
                if (!writeSound(block.data(), static_cast<uint32_t>(block.size()), soundTime)) return false;
            return true;
        }
        // For example, 0.5 s at 44,100 Hz is 22,050 sample frames, written as 8,820, 8,820 and
        // 4,410.
        int64_t left = static_cast<int64_t>(d * m_Sound.rate + 0.5);
        const int64_t chunk = static_cast<int64_t>(m_Sound.rate) / 5;
        while (left > 0) {
            const int64_t n = std::min(left, chunk);
            const auto data = silence(static_cast<int32_t>(n));
            if (!writeSound(data.data(), static_cast<uint32_t>(data.size()), soundTime)) return false;
            left -= n;
        }
        return true;
    }

    // Copies one item with sound. It settles the delay, finds the first and last chunk of both
    // streams, interleaves them by time and evens out their lengths, so the next item starts with
    // sound and picture together.
    bool copyItem(int32_t i)
    {
        CAviFile clip;
        if (!openClip(clip, i)) return false;
        const bool firstItem = i == m_StartNo;
        const bool lastItem = i == m_EndNo;
        double d = 0.0;
        if (m_Settings.m_AudioDelayUse && m_Settings.m_AudioDelayCut)
            d = CAviFile::SaneAudioDelay(m_Settings.m_AudioDelaySec);
        // A positive delay puts silence in front of the sound, a negative one starts reading it
        // further in. With -0.3 s and an offset of 1.0 s the sound is looked up at 1.3 s, the
        // picture still at 1.0 s.
        const double shift = d < 0.0 ? -d : 0.0;
        // Both clocks count from this item's start, not from that of the output, and decide which
        // stream is written next.
        double soundTime = 0.0;
        double videoTime = 0.0;
        if (d > 0.0 && !writeLeadIn(d, &soundTime)) return false;

        double offset = firstItem ? m_StartOffset : 0.0;
        double chunkSec = 0.0;
        const int32_t aFirst = firstIndex(clip.GetClipIndexPos(m_AudioStream, offset + shift, 1, &chunkSec));
        uint32_t drop = 0;
        if (m_Sound.adpcm) {
            // Compressed sound cannot be trimmed inside a chunk, so the picture start moves to the
            // sound chunk's start instead. A mark at 1.30 s with a chunk starting at 1.20 s and no
            // shift makes the offset 1.20 s.
            if (firstItem) offset = std::max(0.0, chunkSec - shift);
        } else if (m_Sound.pcm && m_Sound.blockAlign > 0) {
            // Whole sample frames; the small allowance keeps a mark on a
            // sample (1.3 s x 44,100) from losing it to rounding.
            const double frames = m_Sound.rate * (offset + shift - chunkSec) + 1e-6;
            // PCM can be trimmed, so the part before the mark is dropped: 0.1 s at 44,100 Hz is
            // 4,410 sample frames, or 17,640 bytes with a block of 4.
            if (frames > 0.0) drop = static_cast<uint32_t>(frames) * static_cast<uint32_t>(m_Sound.blockAlign);
        }
        int32_t vFirst = 0;
        double frameSec = 0.0;
        if (firstItem) {
            vFirst = firstIndex(clip.GetClipIndexPos(m_VideoStream, offset, 0, &frameSec));
            // Counts the whole frames between the chosen chunk and the wanted start. At 25 fps, an
            // offset of 1.10 s and a chunk at 0.84 s give 6.5, cut to 6, and the picture clock
            // starts at -0.24 s. Those frames are therefore written before the first sound, and
            // finish() reports their number.
            m_Leading = static_cast<int32_t>((offset - frameSec) * m_Fps);
            if (m_Leading < 0) m_Leading = 0;
            videoTime = -m_Leading / m_Fps;
            // The cut may start between key chunks, where a copied chunk would lack the frames it
            // builds on. Later items skip this step and are copied from their first chunk.
            m_Picture.startReencode(clip, m_Width, m_Height, m_Codec, m_Settings.m_ZemQuality);
        } else {
            vFirst = firstIndex(clip.GetClipIndexPos(m_VideoStream, 0.0, 1, &frameSec));
        }
        // The sound end moves by the same shift as its start, so a negative delay does not shorten
        // the sound.
        const int32_t aEnd = endIndex(clip, m_AudioStream, lastItem, m_EndOffset + shift);
        const int32_t vEnd = endIndex(clip, m_VideoStream, lastItem, m_EndOffset);

        int32_t ai = aFirst, vi = vFirst;
        bool soundOver = false, pictureOver = false;
        while (!m_Failed && !m_App.m_StopReq) {
            const bool soundLeft = !soundOver && ai < aEnd;
            const bool pictureLeft = !pictureOver && vi < vEnd;
            if (!soundLeft && !pictureLeft) break;
            // The stream that is behind goes next, and sound goes first on a tie. After a 0.2 s
            // sound chunk, picture chunks follow until their clock reaches 0.2 s. Once one stream
            // has run out, the other is written to its end.
            if (!soundLeft || (pictureLeft && videoTime < soundTime)) {
                const int32_t r = m_Picture.copy1(clip, m_VideoStream, vi, m_Out, m_VideoStream);
                // 0 means the frame could not be read, decoded or encoded: this item's picture
                // ends but its sound continues. A negative value is a failed write and stops the
                // cut.
                if (r == 0) {
                    pictureOver = true;
                    continue;
                }
                if (!checkWrite(r > 0)) break;
                ++vi;
                videoTime += 1.0 / m_Fps;
                m_ElapsedSec += 1.0 / m_Fps;
                progress();
            } else {
                uint32_t word = 0;
                if (!readChunk(clip, m_AudioStream, ai, &word)) {
                    soundOver = true;
                    continue;
                }
                ++ai;
                const uint32_t size = word & ~kNotKeyBit;
                // The amount to drop may span chunks. With 17,640 bytes to drop and chunks of
                // 8,000, two are skipped whole and the third loses its first 1,640 bytes. An empty
                // chunk is skipped here too, since 0 >= 0.
                if (drop >= size) {
                    drop -= size;
                    continue;
                }
                const uint32_t skip = drop;
                drop = 0;
                if (!writeSound(m_Picture.copy.data() + skip, size - skip, &soundTime)) break;
            }
        }
        // The encoder belongs to the clip, so it has to be ended before the clip closes. If a key
        // chunk ended it already, this does nothing.
        m_Picture.endReencode(clip);
        if (!m_Failed && !m_App.m_StopReq) padItemEnd(&soundTime, &videoTime);
        clip.Close();
        return !m_Failed;
    }

    // Silence until the sound reaches the picture, then empty frames while
    // the sound is ahead.
    void padItemEnd(double* soundTime, double* videoTime)
    {
        // Sums of chunk times: equal lengths may differ in the last bits.
        constexpr double kSame = 1e-6;
        if (*videoTime > *soundTime + kSame) {
            // Whole blocks are used for PCM as well, so the sound may end slightly past the
            // picture; the loop after this one then adds frames.
            const auto block = silence(zemriff::AdpcmBlockSamples(m_Sound.rate));
            // A block without duration would leave the clock standing and the loop below without
            // an end.
            if (soundSec(static_cast<uint32_t>(block.size())) <= 0.0) return;
            while (*videoTime > *soundTime + kSame)
                if (!writeSound(block.data(), static_cast<uint32_t>(block.size()), soundTime)) return;
        }
        while (*soundTime > *videoTime + kSame) {
            // An empty chunk without the key flag takes up one frame time without bringing new
            // picture data.
            if (!checkWrite(m_Out.WriteStream(m_VideoStream, 0, 0, nullptr))) return;
            *videoTime += 1.0 / m_Fps;
        }
    }

    void finish()
    {
        // Does nothing when the output was not opened, so run() can call it after an early break
        // as well.
        if (!m_Open) return;
        m_Out.SetInitialFrames(m_Leading);
        m_Open = false;
        // Closing can fail too, for instance on a full disk. After a failed write the message is
        // already set and stays.
        if (m_Out.Close() != 0 && !m_Failed) {
            m_Failed = true;
            m_Message = kZemWriteFailed;
        }
    }

    AppDelegate& m_App;
    const tagEditorConfig& m_Settings;
    std::vector<tagPlayList> m_Items;
    int32_t m_StartNo = 0;
    int32_t m_EndNo = 0;
    double m_StartOffset = 0.0;
    double m_EndOffset = 0.0;
    double m_AllSec = 0.0;
    double m_ElapsedSec = 0.0;
    CAviFile m_Out;
    bool m_Open = false;
    bool m_Failed = false;
    std::string m_Message;
    const char* m_OutPath;
    // Unlike m_Open, this stays true after finish(), because written() is asked once the output is
    // closed.
    bool m_Opened = false;
    int32_t m_Streams = 1;
    int32_t m_VideoStream = -1;
    int32_t m_AudioStream = -1;
    double m_Fps = 25.0;
    int32_t m_Width = 0;
    int32_t m_Height = 0;
    int32_t m_Codec = 0;
    int32_t m_Leading = 0;
    SoundLayout m_Sound;
    tagCutPicture m_Picture;
};

}  // namespace

// Returns 1 with the chunk in buf, or 0 when it is not indexed, too large or unreadable. The
// buffer grows but does not shrink, so the length must be taken from the low bits of word, not
// from buf.size().
int32_t ReadCutChunk(CAviFile& clip, int32_t stream, int32_t index, std::vector<uint8_t>& buf, uint32_t* word)
{
    int64_t pos = 0;
    if (!clip.GetDataIndex(stream, index, &pos, word)) return 0;
    const uint32_t size = *word & ~kNotKeyBit;
    if (size > kMaxChunkBytes) return 0;
    if (buf.size() < size) buf.resize(size);
    // An empty chunk counts as read without touching the file.
    return size == 0 || clip.GetFileData(pos, size, buf.data()) ? 1 : 0;
}

void tagCutPicture::startReencode(CAviFile& clip, int32_t width, int32_t height, int32_t codec, int32_t quality)
{
    // The mode steers copy1: 0 copies chunks, 1 encodes the next frame as a key frame, 2 encodes
    // the following ones as difference frames. If the encoder cannot be started it stays 0 and
    // chunks are copied from the start.
    mode = 0;
    if (!clip.InitZEEncode(width, height, codec, quality)) return;
    frame.assign(static_cast<size_t>(width) * height, 0);
    // Eight bytes a pixel, twice the decoded frame, plus 64 KiB. For 1920 x 1080 that is
    // 16,654,336 bytes. The cast makes the product size_t, so large pictures do not overflow an
    // int.
    payload.resize(static_cast<size_t>(width) * height * 8 + 65536);
    mode = 1;
}

void tagCutPicture::endReencode(CAviFile& clip)
{
    if (mode == 0) return;
    clip.EndZEEncode();
    mode = 0;
    // Swapping with an empty vector gives the memory back at once, where clear() would keep it
    // allocated.
    std::vector<uint32_t>().swap(frame);
    std::vector<uint8_t>().swap(payload);
}

// Writes one picture chunk, copied or encoded anew, and returns 1 when written, 0 when the frame
// could not be had and -1 when the write failed.
int32_t tagCutPicture::copy1(CAviFile& clip, int32_t stream, int32_t index, CAviFile& out, int32_t outStream)
{
    uint32_t word = 0;
    if (!ReadCutChunk(clip, stream, index, copy, &word)) return 0;
    const uint32_t size = word & ~kNotKeyBit;
    // An empty chunk has no picture of its own, so it does not count as a key even with the flag
    // bit clear.
    const bool key = !(word & kNotKeyBit) && size > 0;
    // The first key chunk ends re-encoding and is copied.
    if (mode != 0 && key) endReencode(clip);
    int32_t written = 0;
    if (mode != 0) {
        // GetVideoFrame32 takes no index; the frame to decode is chosen through this member, which
        // must be set first.
        clip.m_VideoPlayIndexNo = index;
        if (!clip.GetVideoFrame32(reinterpret_cast<uint8_t*>(frame.data()))) return 0;
        int32_t isKey = 0;
        const auto cap = static_cast<int32_t>(payload.size());
        const int32_t n = mode == 1 ? clip.EncodeZEKeyFrameFull(frame.data(), payload.data(), cap, &isKey)
                                    : clip.EncodeZENotKeyFrameFull(frame.data(), payload.data(), cap, &isKey);
        if (n < 0) return 0;
        // Changed after a successful encode, so the output's first encoded frame comes from the
        // key-frame call.
        mode = 2;
        written = out.WriteStream(outStream, isKey, static_cast<uint32_t>(n), payload.data());
    } else {
        written = out.WriteStream(outStream, (word & kNotKeyBit) ? 0 : 1, size, copy.data());
    }
    return written && !out.HasWriteError() ? 1 : -1;
}

int32_t CutCodecOfFourCC(uint32_t fcc)
{
    static constexpr int32_t kCodecOfDigit[9] = {1, 0, 2, 3, 5, 4, 6, 7, 8};
    // The fourth character sits in the top byte. "ZEM4" gives digit '4' and codec 5, "ZEM1" gives
    // 0, and a code that is not ZEM0 to ZEM8 also gives 0.
    const uint8_t digit = static_cast<uint8_t>(fcc >> 24);
    if ((fcc & 0x00FFFFFFu) != (uint32_t('Z') | uint32_t('E') << 8 | uint32_t('M') << 16)) return 0;
    if (digit < '0' || digit > '8') return 0;
    return kCodecOfDigit[digit - '0'];
}

std::string CutSourceMessage(const char* path)
{
    // The format's own "%s" is counted as well, so there is room for the whole path and the
    // terminator. A null path is treated as an empty one.
    std::vector<char> text(std::strlen(kCutSourceFailed) + std::strlen(path ? path : "") + 1);
    std::snprintf(text.data(), text.size(), kCutSourceFailed, path ? path : "");
    return text.data();
}

bool AskNewZemPath(AppDelegate& app, std::string* path)
{
    char chosen[1024] = {};
    // A cancelled dialog and an empty name both return false and leave the caller's path
    // unchanged.
    if (app.host()->ChooseSaveFile(kCutNewFileName, chosen) != 1 || chosen[0] == '\0') return false;
    // Whether a file can be made there, without touching one that is
    // there already (the export replaces it only once it is complete).
    ExportOutput probe;
    if (!probe.begin(app, chosen, kOutputNotWritable)) return false;
    probe.discard();
    *path = chosen;
    return true;
}

int32_t StartCutThread(AppDelegate& app, const char* path, const char* progress, uint32_t color, CutBody body,
                       const char* notWritable)
{
    // 0 means nothing was started: no path, or another operation is running. A failed begin()
    // below returns 1 instead.
    if (!path || !path[0] || app.m_InOperation) return 0;
    // Shared, because the worker uses the output after this function has returned, while this
    // function still needs it if the thread does not start.
    auto output = std::make_shared<ExportOutput>();
    if (!output->begin(app, path, notWritable)) return 1;
    std::snprintf(app.m_OutputPath, sizeof(app.m_OutputPath), "%s", path);
    // Entered before the thread starts, since the worker leaves progress mode at its end and could
    // otherwise do so first.
    app.startProgressMode(progress, color);
    app.setProgress(0);
    AppDelegate* target = &app;
    // The settings are copied into the closure, so changes made in the editor while the cut runs
    // do not reach it.
    const bool started = app.m_OperationThreads.Start([target, body, output,
                                                       settings = EditorState().m_Config](std::stop_token) {
        bool written = false;
        // The body writes to the work path; the chosen path is handled by commit().
        std::string message = body(*target, settings, output->workPath().c_str(), &written);
        // A stopped cut is complete too: what was copied, properly closed.
        // One that failed part way keeps what it wrote only where it
        // replaces nothing.
        if (written && message.empty()) {
            if (!output->commit()) message = kZemWriteFailed;
        } else if (written) {
            output->keepUnlessReplacing();
        }
        output->discard();
        if (!message.empty()) target->host()->ShowMessage(message.c_str(), kOneButtonMessage);
        target->endProgressMode();
    });
    if (!started) {
        // No worker will clean up in this case, so the output and progress mode are undone here.
        output->discard();
        app.endProgressMode();
        return 0;
    }
    return 1;
}

// The path pointer needs to stay valid just for this call, as the Cut that holds it ends with the
// function.
std::string zemOutputThreadFunc(AppDelegate& app, const tagEditorConfig& settings, const char* outPath, bool* written)
{
    Cut cut(app, settings, outPath);
    cut.run();
    if (written) *written = cut.written();
    return cut.message();
}

void LosslessCut::install(MenuActions& menu)
{
    // The action captures this, so the object must live as long as the menu can call it.
    menu.registerAction(MenuItem::OutCut, [this] { onOutCut(); });
}

void LosslessCut::onOutCut()
{
    std::string path;
    if (AskNewZemPath(m_App, &path)) exeZEMOutput(path.c_str());
}

int32_t LosslessCut::exeZEMOutput(const char* path)
{
    return StartCutThread(m_App, path, kCutProgress, kCutProgressColor, &zemOutputThreadFunc);
}

}  // namespace zemcut
