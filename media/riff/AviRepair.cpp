// Movie repair: a ZEM file whose recording ended abnormally (headers and
// indexes never completed) is rebuilt into a new file. The damaged file is
// scanned chunk by chunk without trusting any index or list size; every data
// chunk of its video and sound streams is then copied, as it is, through the
// writer, which makes fresh headers and indexes.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "AviFile.h"
#include "AviFileDetail.h"

using namespace zemriff::detail;

namespace {

bool ReadExact(HANDLE h, void* buf, uint32_t n)
{
    uint32_t got = 0;
    return ReadFile(h, buf, n, &got, nullptr) && got == n;
}

// Codec number of a FourCC the repair accepts; -1 otherwise. Raw RGB32
// ("ZEM8") is never rebuilt.
int32_t RemakeCodec(uint32_t fcc)
{
    static const struct {
        const char* fcc;
        int32_t codec;
    } kTable[] = {{"ZEM0", 1}, {"ZEM1", 0}, {"3333", 0}, {"ZEM2", 2}, {"ZEM3", 3},
                  {"ZEM5", 4}, {"ZEM4", 5}, {"ZEM6", 6}, {"ZEM7", 7}};
    for (const auto& e : kTable)
        if (fcc == FCC(e.fcc)) return e.codec;
    return -1;
}

bool IsDataChunk(const char* id, uint32_t* stream, uint32_t* video, uint32_t* key)
{
    if ((id[0] != '0') || (id[1] != '0' && id[1] != '1')) return false;
    const bool db = id[2] == 'd' && id[3] == 'b';
    const bool dc = id[2] == 'd' && id[3] == 'c';
    const bool wb = id[2] == 'w' && id[3] == 'b';
    if (!db && !dc && !wb) return false;
    *stream = static_cast<uint32_t>(id[1] - '0');
    *video = wb ? 0 : 1;
    *key = dc ? 0 : 1;
    return true;
}

// One repair: its chunk records and its caller's flags, alive for one
// MakeRemakeData call. The damaged file is scanned without trusting any list
// size; every record is kept, or the job fails as a whole, since a copy
// missing chunks in its middle would pass for a whole movie.
class RemakeJob {
public:
    struct Record {
        uint32_t stream;  // from the chunk id
        uint32_t video;   // 1 for "db"/"dc"
        uint32_t key;     // 1 for "db"/"wb"
        int64_t dataPos;  // file position of the chunk data
        uint32_t size;
    };
    enum class Scan { Done, NotAvi, NoMemory };

    RemakeJob(std::atomic<int32_t>* stop, std::atomic<int32_t>* progress, int32_t recordLimit)
        : m_Stop(stop), m_Progress(progress), m_Limit(recordLimit)
    {
    }
    RemakeJob(const RemakeJob&) = delete;
    RemakeJob& operator=(const RemakeJob&) = delete;

    bool Stopped() const { return m_Stop && m_Stop->load() != 0; }
    void SetProgress(int32_t v) const
    {
        if (m_Progress) m_Progress->store(v);
    }
    // Records every data chunk of a file of fileSize bytes, from its start.
    // A stop ends the scan early with Done (the caller checks Stopped).
    Scan ScanFile(HANDLE file, int64_t fileSize);
    int32_t Count() const { return m_Num; }
    const Record& At(int32_t i) const { return m_Records.get()[i]; }

private:
    struct FreeDeleter {
        void operator()(Record* p) const { std::free(p); }
    };
    void ScanItems(HANDLE file, int64_t remaining);
    // false when the record cannot be kept: the limit is reached or the
    // records cannot grow.
    bool Add(const Record& r);

    std::atomic<int32_t>* m_Stop;
    std::atomic<int32_t>* m_Progress;
    int32_t m_Limit;
    std::unique_ptr<Record, FreeDeleter> m_Records;
    int32_t m_Num = 0;
    int32_t m_Alloc = 0;
    int64_t m_FileSize = 0;
    bool m_NoMemory = false;
};

bool RemakeJob::Add(const Record& r)
{
    if (m_Num == m_Alloc) {
        const int32_t grown = static_cast<int32_t>(std::min<int64_t>(int64_t(m_Alloc) + 1000, m_Limit));
        Record* p = grown > m_Alloc ? static_cast<Record*>(std::realloc(m_Records.get(), sizeof(Record) * grown))
                                    : nullptr;
        if (!p) {
            m_NoMemory = true;
            return false;
        }
        (void)m_Records.release();
        m_Records.reset(p);
        m_Alloc = grown;
    }
    m_Records.get()[m_Num++] = r;
    return true;
}

RemakeJob::Scan RemakeJob::ScanFile(HANDLE file, int64_t fileSize)
{
    m_FileSize = fileSize;
    char id[4];
    uint32_t size = 0;
    if (!ReadExact(file, id, 4)) return Scan::Done;
    while (!Is(id, "RIFF")) {
        if (!ReadExact(file, &size, 4)) return Scan::Done;
        if (!SetFilePointerEx(file, static_cast<int64_t>(size) + (size & 1), nullptr, 1)) return Scan::Done;
        if (!ReadExact(file, id, 4)) return Scan::Done;
    }
    char form[4];
    if (!ReadExact(file, &size, 4) || !ReadExact(file, form, 4) || !Is(form, "AVI ")) return Scan::NotAvi;
    int64_t here = 0;
    SetFilePointerEx(file, 0, &here, 1);
    ScanItems(file, m_FileSize - here);
    return m_NoMemory ? Scan::NoMemory : Scan::Done;
}

void RemakeJob::ScanItems(HANDLE file, int64_t remaining)
{
    const int64_t fileSize = std::max<int64_t>(m_FileSize, 1);
    int32_t lastP = -1;
    SetProgress(0);
    while (remaining > 0) {
        if (Stopped()) return;
        const int32_t p = static_cast<int32_t>(std::clamp<int64_t>((fileSize - remaining) * 100 / fileSize, 0, 100));
        if (p != lastP) {
            lastP = p;
            SetProgress(p / 2);
        }
        char id[4];
        uint32_t size = 0;
        if (!ReadExact(file, id, 4)) return;
        if (!ReadExact(file, &size, 4)) return;
        if (Is(id, "LIST")) {
            char type[4];
            if (!ReadExact(file, type, 4)) return;
            remaining -= 12;
            continue;  // the list's contents follow
        }
        if (Is(id, "RIFF")) {
            // A continuation. Its size is 12 while its recording runs and the
            // real size once a close or flush copy rewrote it; either way its
            // contents follow its form type, so the scan steps into it rather
            // than trusting the size.
            char form[4];
            if (!ReadExact(file, form, 4)) return;
            remaining -= 12;
            continue;
        }
        int64_t dataPos = 0;
        SetFilePointerEx(file, 0, &dataPos, 1);
        if ((Is(id, "avih") || Is(id, "strh")) && size != 56) return;
        uint32_t stream = 0, video = 0, key = 0;
        if (IsDataChunk(id, &stream, &video, &key) && !Add(Record{stream, video, key, dataPos, size})) return;
        const int64_t next = dataPos + size + (size & 1);
        if (!SetFilePointerEx(file, next, nullptr, 0)) return;
        remaining -= static_cast<int64_t>(size) + (size & 1) + 8;
        if (remaining < 1) return;
    }
}

}  // namespace

int32_t CAviFile::MakeRemakeData(const char* srcPath, const char* dstPath, std::atomic<int32_t>* stopFlag,
                                 std::atomic<int32_t>* progress)
{
    if (!srcPath || !dstPath || m_FileOpen) return 0;
    RemakeJob job(stopFlag, progress, m_RemakeRecordLimit);
    job.SetProgress(0);

    tagAviInfo* info = GetAviInfo(srcPath);
    if (!info) return 0;
    const int32_t us = static_cast<int32_t>(Get32(info->avih + kAvihMicroSec));
    const int32_t width = info->videoFormat.biWidth;
    const int32_t height = info->videoFormat.biHeight;
    const int32_t codec = RemakeCodec(info->videoFormat.biCompression);
    const int32_t videoStream = info->videoStreamNo;
    const int32_t audioStream = info->audioStreamNo;
    int32_t rate = 0, channels = 0, bits = 0, adpcm = 0;
    if (audioStream >= 0) {
        const uint8_t* fmt = info->audioFormat;
        rate = static_cast<int32_t>(std::min<uint32_t>(Get32(fmt + 4), 0x7fffffff));
        channels = Get16(fmt + 2);
        bits = Get16(fmt + 14);
        adpcm = Get16(fmt) == 0xFFFE && Get16(fmt + 16) >= 22 && IsSameGUID(fmt + 24, kZemAdpcmGuid) ? 1 : 0;
        if (adpcm) bits = 16;
    }
    delete info;
    // Every value the destination is built from comes from the damaged file:
    // a frame period or sound format that cannot be right is refused here
    // rather than divided by.
    if (codec < 0 || videoStream < 0 || us <= 0 || width < 1 || height < 1) return 0;
    if (audioStream >= 0 && (rate < 1 || rate > 768000 || channels < 1 || channels > 2 ||
                             (bits != 8 && bits != 16 && bits != 24 && bits != 32)))
        return 0;

    HANDLE src = CreateFileW(srcPath, 0);
    if (!src) return 0;
    int64_t fileSize = 0;
    GetFileSizeEx(src, &fileSize);
    // A record that cannot be kept fails the repair here, before anything
    // is written.
    if (job.ScanFile(src, fileSize) != RemakeJob::Scan::Done || job.Stopped()) {
        CloseHandle(src);
        return 0;
    }

    job.SetProgress(50);
    // The chunks are copied as they are, so only the container half of the
    // ZEM writer is needed (no encoder, whatever the codec).
    if (!WriteOpenZEMContainer(dstPath, width, height, 1000000.0 / us, codec, audioStream >= 0 ? rate : 0, channels,
                               bits, adpcm)) {
        CloseHandle(src);
        return 0;
    }
    std::vector<uint8_t> buf;
    int32_t lastP = 50;
    int32_t result = 1;
    const int32_t n = job.Count();
    for (int32_t i = 0; i < n; ++i) {
        const int32_t p = static_cast<int32_t>((int64_t(i) * 100 / n) / 2 + 50);
        if (p != lastP) {
            lastP = p;
            job.SetProgress(p);
        }
        if (job.Stopped()) {
            result = 0;
            break;
        }
        const RemakeJob::Record& r = job.At(i);
        // Destination streams go by kind: video is stream 0, sound stream 1,
        // whatever numbers the damaged file used.
        int32_t out;
        if (r.video && static_cast<int32_t>(r.stream) == videoStream)
            out = 0;
        else if (!r.video && static_cast<int32_t>(r.stream) == audioStream)
            out = 1;
        else
            continue;
        if (r.size == 0) {
            WriteStream(out, static_cast<int32_t>(r.key), 0, nullptr);
            continue;
        }
        if (r.dataPos < 0 || static_cast<int64_t>(r.size) > fileSize - r.dataPos) break;  // cut inside this chunk
        buf.resize(r.size);
        if (!SetFilePointerEx(src, r.dataPos, nullptr, 0) || !ReadExact(src, buf.data(), r.size)) break;
        if (!WriteStream(out, static_cast<int32_t>(r.key), r.size, buf.data())) {
            result = 0;
            break;
        }
    }
    if (Close() != 0) result = 0;
    CloseHandle(src);
    if (result) job.SetProgress(100);
    return result;
}
