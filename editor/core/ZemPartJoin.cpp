/*
 * Joins parts by copying their stored chunks, with no decoding, into one output. The first part
 * given to add fixes the stream layout and supplies the header items, and each later part must
 * carry the same stream numbers. copyPart walks a part's picture and sound indexes side by side
 * and picks the next chunk by running time. m_Result latches a failure: fail closes and removes
 * the output, and later calls to add or finish return that same result. The order is add for each
 * part in timeline order, then finish; concat_AVI runs that sequence for a whole list.
 */
#include "ZemPartJoin.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AviFile.h"

namespace zemcut {

namespace {

// A chunk larger than this is no chunk our writer makes (a raw 32-bit frame
// of the largest picture is 512 MB).
constexpr uint32_t kMaxChunkBytes = 0x40000000;
// The top bit of an index word marks a chunk that is not a key; the other 31 bits are its size.
// 0x80000400 is a 1024-byte chunk without the key flag.
constexpr uint32_t kNotKeyBit = 0x80000000u;

uint32_t Get32(const uint8_t* p)
{
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more shifted by
    // 24 would not fit. Bytes 40 9C 00 00 give 40000 on any host.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// What the join takes of a part's headers.
struct PartLayout {
    int32_t streams = 0;
    int32_t videoStream = -1;
    int32_t audioStream = -1;
    double fps = 0.0;
    double blocksPerSec = 0.0;  // sound: rate / scale
    uint32_t sampleSize = 0;    // sound: bytes of one block
};

// The reader must already be open on the same path: the stream numbers come from it, the rates and
// sizes from the headers read here. With one stream the sound fields stay zero.
bool ReadLayout(const char* path, CAviFile& reader, PartLayout& out)
{
    std::unique_ptr<tagAviInfo> info(CAviFile::GetAviInfo(path));
    if (!info) return false;
    out.videoStream = reader.GetVideoStreamNo();
    out.audioStream = reader.GetAudioStreamNo();
    out.streams = static_cast<int32_t>(Get32(info->avih + 24));
    const uint32_t usPerFrame = Get32(info->avih);
    if (usPerFrame == 0 || out.videoStream < 0) return false;
    // 40000 microseconds give 25 fps. The join uses this only to interleave and to report
    // progress.
    out.fps = 1000000.0 / usPerFrame;
    if (out.streams == 1) return true;
    if (out.streams != 2 || out.audioStream < 0) return false;
    const uint32_t scale = Get32(info->audioStrh + 20);
    const uint32_t rate = Get32(info->audioStrh + 24);
    out.sampleSize = Get32(info->audioStrh + 44);
    // No block size or rate: the sound's time cannot be told, so the
    // picture could not be interleaved with it.
    if (scale == 0 || rate == 0 || out.sampleSize == 0) return false;
    out.blocksPerSec = static_cast<double>(rate) / scale;
    return true;
}

}  // namespace

class ZemPartJoiner::Impl {
public:
    Impl(const char* outPath, double allSec, const tagZemJoinHooks& hooks)
        : m_OutPath(outPath ? outPath : ""), m_AllSec(allSec), m_Hooks(hooks)
    {
    }
    ~Impl()
    {
        // Unfinished: nothing but a complete output is left.
        if (m_Result == kZemJoinOk && !m_Finished && m_Started) fail(kZemJoinStopped);
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    int32_t add(const char* part)
    {
        if (m_Result != kZemJoinOk) return m_Result;
        if (m_Finished) return fail(kZemJoinWriteFailed);
        if (!m_Started) {
            m_Started = true;
            if (m_OutPath.empty()) return fail(kZemJoinWriteFailed);
            if (!part) return fail(kZemJoinBadPart);
            // Opened only for its headers; copyPart opens the same part again, so the first part
            // passes the same checks as the rest.
            CAviFile first;
            if (first.ReadOpen(part, 0, 0, 0) != CAviFile::kOpenOk || !ReadLayout(part, first, m_Layout))
                return fail(kZemJoinBadPart);
            // The output must number its streams as the first part does, because copyPart writes
            // each chunk under those numbers.
            const int32_t soundFirst = m_Layout.streams == 2 && m_Layout.audioStream == 0 ? 1 : 0;
            if (m_Out.WriteOpen(m_OutPath.c_str(), first.m_ItemRoot, m_Layout.streams, soundFirst, 0, 0) != 0)
                return fail(kZemJoinWriteFailed);
            m_Open = true;
        }
        const int32_t r = copyPart(part);
        return r == kZemJoinOk ? r : fail(r);
    }

    int32_t finish()
    {
        if (m_Result != kZemJoinOk) return m_Result;
        if (!m_Started) return fail(kZemJoinBadPart);
        m_Finished = true;
        m_Out.SetInitialFrames(0);
        // Cleared before Close so that fail, should Close report an error, does not close the
        // output a second time.
        m_Open = false;
        if (m_Out.Close() != 0) return fail(kZemJoinWriteFailed);
        return kZemJoinOk;
    }

    void setProgress(std::function<void(int32_t percent)> progress) { m_Hooks.progress = std::move(progress); }

private:
    int32_t fail(int32_t result)
    {
        if (m_Open) m_Out.Close();
        m_Open = false;
        if (!m_OutPath.empty()) std::remove(m_OutPath.c_str());
        m_Result = result;
        return result;
    }

    bool stopped() const { return m_Hooks.stopReq && m_Hooks.stopReq->load(); }

    // 1 copied, 0 the chunk cannot be read, -1 the write failed.
    // fileBytes: the part's length, which every chunk must lie within.
    int32_t copyChunk(CAviFile& part, int64_t fileBytes, int32_t stream, int32_t index, int32_t outStream,
                      uint32_t* bytes)
    {
        int64_t pos = 0;
        uint32_t word = 0;
        if (!part.GetDataIndex(stream, index, &pos, &word)) return 0;
        // The test below subtracts pos only once it is known to lie in 0..fileBytes, so the
        // difference cannot go negative. In a 1000-byte part, a chunk of 101 bytes at 900 is
        // refused, since only 100 remain.
        const uint32_t size = word & ~kNotKeyBit;
        // Checked before the buffer grows: a damaged index entry must not
        // make the join take a gigabyte for a chunk the file cannot hold.
        if (size > kMaxChunkBytes || pos < 0 || pos > fileBytes || size > fileBytes - pos) return 0;
        // Grown to the chunk: a key frame of a raw codec can be larger than
        // any fixed buffer.
        if (m_Buf.size() < size) m_Buf.resize(size);
        // An empty chunk has nothing to read but is still written, so it keeps its place in the
        // stream.
        if (size > 0 && !part.GetFileData(pos, size, m_Buf.data())) return 0;
        const int32_t key = (word & kNotKeyBit) ? 0 : 1;
        if (!m_Out.WriteStream(outStream, key, size, m_Buf.data()) || m_Out.HasWriteError()) return -1;
        *bytes = size;
        return 1;
    }

    int32_t copyPart(const char* path)
    {
        if (!path) return kZemJoinBadPart;
        CAviFile part;
        if (part.ReadOpen(path, 0, 0, 0) != CAviFile::kOpenOk) return kZemJoinBadPart;
        struct stat st {};
        if (stat(path, &st) != 0) return kZemJoinBadPart;
        const int64_t fileBytes = st.st_size;
        PartLayout layout;
        if (!ReadLayout(path, part, layout) || layout.streams != m_Layout.streams ||
            layout.videoStream != m_Layout.videoStream || layout.audioStream != m_Layout.audioStream)
            return kZemJoinBadPart;

        const int32_t vs = layout.videoStream;
        const int32_t as = layout.audioStream;
        const int32_t videoNum = part.GetIndexNum(vs);
        const int32_t audioNum = layout.streams == 2 ? part.GetIndexNum(as) : 0;
        int32_t vi = 0;
        int32_t ai = 0;
        // Both clocks restart with each part; only m_ElapsedSec runs on across parts.
        double videoSec = 0.0;
        double audioSec = 0.0;
        while (vi < videoNum || ai < audioNum) {
            if (stopped()) return kZemJoinStopped;
            // On a tie sound goes first, and once one stream runs out the other drains. With 25
            // fps and 0.1 s sound chunks the order starts sound, three pictures (to 0.12 s),
            // sound.
            const bool sound = ai < audioNum && (vi >= videoNum || videoSec >= audioSec);
            uint32_t bytes = 0;
            const int32_t r = sound ? copyChunk(part, fileBytes, as, ai, m_Layout.audioStream, &bytes)
                                    : copyChunk(part, fileBytes, vs, vi, m_Layout.videoStream, &bytes);
            if (r < 0) return kZemJoinWriteFailed;
            // An unreadable chunk would leave a hole in the output's timeline.
            if (r == 0) return kZemJoinBadPart;
            if (sound) {
                // Only whole blocks count: 19200 bytes of 4-byte blocks at 48000 per second add
                // 0.1 s. A picture-only part never gets here, so its zero sampleSize is never a
                // divisor.
                audioSec += static_cast<double>(bytes / layout.sampleSize) / layout.blocksPerSec;
                ++ai;
            } else {
                videoSec += 1.0 / layout.fps;
                // Counted even without a hook, so one set later by setProgress starts from the
                // true position in the whole join.
                m_ElapsedSec += 1.0 / layout.fps;
                ++vi;
                if (m_Hooks.progress && m_AllSec > 0.0)
                    m_Hooks.progress(static_cast<int32_t>(m_ElapsedSec * 100.0 / m_AllSec));
            }
        }
        return part.Close() == 0 ? kZemJoinOk : kZemJoinBadPart;
    }

    std::string m_OutPath;
    double m_AllSec;
    tagZemJoinHooks m_Hooks;
    PartLayout m_Layout;
    CAviFile m_Out;
    bool m_Open = false;
    bool m_Started = false;
    bool m_Finished = false;
    int32_t m_Result = kZemJoinOk;
    // Kept between chunks and parts; it grows to the largest chunk so far and never shrinks.
    std::vector<uint8_t> m_Buf;
    double m_ElapsedSec = 0.0;
};

ZemPartJoiner::ZemPartJoiner(const char* outPath, double allSec, const tagZemJoinHooks& hooks)
    : m_Impl(std::make_unique<Impl>(outPath, allSec, hooks))
{
}

// Defined here because unique_ptr needs the complete Impl to delete it.
ZemPartJoiner::~ZemPartJoiner() = default;

int32_t ZemPartJoiner::add(const char* part) { return m_Impl->add(part); }

int32_t ZemPartJoiner::finish() { return m_Impl->finish(); }

void ZemPartJoiner::setProgress(std::function<void(int32_t percent)> progress)
{
    m_Impl->setProgress(std::move(progress));
}

int32_t concat_AVI(int32_t n, const char* const* parts, const char* outPath, double allSec,
                   const tagZemJoinHooks& hooks)
{
    if (!outPath) return kZemJoinWriteFailed;
    if (n < 1 || !parts) return kZemJoinBadPart;
    ZemPartJoiner joiner(outPath, allSec, hooks);
    for (int32_t i = 0; i < n; ++i) {
        // A failed add has already removed the output, so returning at once leaves nothing to
        // clean up.
        const int32_t r = joiner.add(parts[i]);
        if (r != kZemJoinOk) return r;
    }
    return joiner.finish();
}

}  // namespace zemcut
