// Movie repair: a ZEM file whose recording ended abnormally (headers and
// indexes never completed) is rebuilt into a new file. The damaged file is
// scanned chunk by chunk without trusting any index or list size; every data
// chunk of its video and sound streams is then copied, as it is, through the
// writer, which makes fresh headers and indexes.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "AviFile.h"
#include "AviFileDetail.h"

using namespace zemriff::detail;

CAviFile::tagRemakeData* CAviFile::m_RemakeData = nullptr;
int32_t CAviFile::m_RemakeData_Num = 0;
int32_t CAviFile::m_RemakeData_AllocNum = 0;
int64_t CAviFile::m_RemakeData_FileSize = 0;
std::atomic<int32_t>* CAviFile::m_pStopReq = nullptr;
std::atomic<int32_t>* CAviFile::m_pProgress = nullptr;

namespace {

// The records and caller pointers are process-wide: one repair at a time.
std::mutex g_RemakeLock;

// Chunk records beyond this many would need more memory than any file of
// ours can justify (a record per 8 bytes of a 64 GiB file).
constexpr int32_t kMaxRemakeRecords = 0x7fffffff - 1000;

bool ReadExact(HANDLE h, void* buf, uint32_t n)
{
    uint32_t got = 0;
    return ReadFile(h, buf, n, &got, nullptr) && got == n;
}

bool StopSet() { return CAviFile::m_pStopReq && CAviFile::m_pStopReq->load() != 0; }

void SetProgress(int32_t v)
{
    if (CAviFile::m_pProgress) CAviFile::m_pProgress->store(v);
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

}  // namespace

void CAviFile::InitRemakeData()
{
    std::free(m_RemakeData);
    m_RemakeData = static_cast<tagRemakeData*>(std::malloc(sizeof(tagRemakeData) * 1000));
    m_RemakeData_AllocNum = m_RemakeData ? 1000 : 0;
    m_RemakeData_Num = 0;
}

void CAviFile::FreeRemakeData()
{
    std::free(m_RemakeData);
    m_RemakeData = nullptr;
    m_RemakeData_Num = 0;
    m_RemakeData_AllocNum = 0;
}

void CAviFile::AddRemakeData(uint32_t stream, uint32_t video, int64_t dataPos, uint32_t size, uint32_t key)
{
    if (m_RemakeData_Num >= m_RemakeData_AllocNum) {
        if (m_RemakeData_AllocNum >= kMaxRemakeRecords) return;
        const int32_t grown = m_RemakeData_AllocNum + 1000;
        auto* p = static_cast<tagRemakeData*>(std::realloc(m_RemakeData, sizeof(tagRemakeData) * grown));
        if (!p) return;
        m_RemakeData = p;
        m_RemakeData_AllocNum = grown;
    }
    m_RemakeData[m_RemakeData_Num++] = tagRemakeData{stream, video, key, dataPos, size};
}

tagAviItem* CAviFile::ParseFileWithData(HANDLE file)
{
    tagAviItem* root = MakeList("LIST", "ROOT", 4);
    char id[4];
    uint32_t size = 0;
    auto done = [&] {
        SetListLenAndPos(root, 0);
        return root;
    };
    if (!ReadExact(file, id, 4)) return done();
    while (!Is(id, "RIFF")) {
        if (!ReadExact(file, &size, 4)) return done();
        AddItem(root, MakeChunk(id, size, 0));
        if (!SetFilePointerEx(file, static_cast<int64_t>(size) + (size & 1), nullptr, 1)) return done();
        if (!ReadExact(file, id, 4)) return done();
    }
    char form[4];
    if (!ReadExact(file, &size, 4) || !ReadExact(file, form, 4) || !Is(form, "AVI ")) {
        DelItem(root);
        return nullptr;
    }
    tagAviItem* riff = MakeList("RIFF", "AVI ", size);
    int64_t here = 0;
    SetFilePointerEx(file, 0, &here, 1);
    ParseItemsWithData(file, riff, m_RemakeData_FileSize - here);
    AddItem(root, riff);
    return done();
}

int32_t CAviFile::ParseItemsWithData(HANDLE file, tagAviItem* list, int64_t remaining)
{
    const int64_t fileSize = std::max<int64_t>(m_RemakeData_FileSize, 1);
    int32_t lastP = -1;
    SetProgress(0);
    while (remaining > 0) {
        if (StopSet()) return 0;
        const int32_t p = static_cast<int32_t>(std::clamp<int64_t>((fileSize - remaining) * 100 / fileSize, 0, 100));
        if (p != lastP) {
            lastP = p;
            SetProgress(p / 2);
        }
        char id[4];
        uint32_t size = 0;
        if (!ReadExact(file, id, 4)) return -1;
        if (!ReadExact(file, &size, 4)) return -1;
        if (Is(id, "LIST")) {
            char type[4];
            if (!ReadExact(file, type, 4)) return -1;
            AddItem(list, MakeList("LIST", type, 0));
            remaining -= 12;
            continue;  // the list's contents follow
        }
        if (Is(id, "RIFF")) {
            // A continuation. Its size is 12 while its recording runs and the
            // real size once a close or flush copy rewrote it; either way its
            // contents follow its form type, so the scan steps into it rather
            // than trusting the size.
            char form[4];
            if (!ReadExact(file, form, 4)) return -1;
            remaining -= 12;
            continue;
        }
        int64_t dataPos = 0;
        SetFilePointerEx(file, 0, &dataPos, 1);
        const bool headerChunk = Is(id, "avih") || Is(id, "strh");
        if (headerChunk && size != 56) return -1;
        const bool load = headerChunk || Is(id, "strf") || Is(id, "indx") || Is(id, "dmlh") || Is(id, "ix00") ||
                          Is(id, "ix01") || Is(id, "idx1");
        uint32_t stream = 0, video = 0, key = 0;
        if (load && static_cast<int64_t>(size) <= m_RemakeData_FileSize - dataPos) {
            tagAviItem* item = MakeChunk(id, size, 1);
            if (item->data && size > 0 && !ReadExact(file, item->data, size)) {
                DelItem(item);
                return -1;
            }
            AddItem(list, item);
        } else {
            AddItem(list, MakeChunk(id, size, 0));
            if (IsDataChunk(id, &stream, &video, &key)) AddRemakeData(stream, video, dataPos, size, key);
        }
        const int64_t next = dataPos + size + (size & 1);
        if (!SetFilePointerEx(file, next, nullptr, 0)) return 0;
        remaining -= static_cast<int64_t>(size) + (size & 1) + 8;
        if (remaining < 1) return 0;
    }
    return 0;
}

int32_t CAviFile::MakeRemakeData(const char* srcPath, const char* dstPath, std::atomic<int32_t>* stopFlag,
                                 std::atomic<int32_t>* progress)
{
    std::unique_lock<std::mutex> one(g_RemakeLock, std::try_to_lock);
    if (!one.owns_lock() || !srcPath || !dstPath || m_FileOpen) return 0;
    m_pStopReq = stopFlag;
    m_pProgress = progress;
    SetProgress(0);
    auto finish = [](int32_t r) {
        FreeRemakeData();
        m_pStopReq = nullptr;
        m_pProgress = nullptr;
        return r;
    };

    tagAviInfo* info = GetAviInfo(srcPath);
    if (!info) return finish(0);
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
    if (codec < 0 || videoStream < 0 || us <= 0 || width < 1 || height < 1) return finish(0);
    if (audioStream >= 0 && (rate < 1 || rate > 768000 || channels < 1 || channels > 2 ||
                             (bits != 8 && bits != 16 && bits != 24 && bits != 32)))
        return finish(0);

    HANDLE src = CreateFileW(srcPath, 0);
    if (!src) return finish(0);
    int64_t fileSize = 0;
    GetFileSizeEx(src, &fileSize);
    m_RemakeData_FileSize = fileSize;
    InitRemakeData();
    tagAviItem* tree = ParseFileWithData(src);
    if (!tree || StopSet()) {
        DelItem(tree);
        CloseHandle(src);
        return finish(0);
    }
    DelItem(tree);

    SetProgress(50);
    // The chunks are copied as they are, so only the container half of the
    // ZEM writer is needed (no encoder, whatever the codec).
    if (!WriteOpenZEMContainer(dstPath, width, height, 1000000.0 / us, codec, audioStream >= 0 ? rate : 0, channels,
                               bits, adpcm)) {
        CloseHandle(src);
        return finish(0);
    }
    std::vector<uint8_t> buf;
    int32_t lastP = 50;
    int32_t result = 1;
    const int32_t n = m_RemakeData_Num;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t p = static_cast<int32_t>((int64_t(i) * 100 / n) / 2 + 50);
        if (p != lastP) {
            lastP = p;
            SetProgress(p);
        }
        if (StopSet()) {
            result = 0;
            break;
        }
        const tagRemakeData& r = m_RemakeData[i];
        // Destination streams go by kind: video is stream 0, sound stream 1,
        // whatever numbers the damaged file used.
        int32_t out;
        if (r.video && static_cast<int32_t>(r.stream) == videoStream) out = 0;
        else if (!r.video && static_cast<int32_t>(r.stream) == audioStream) out = 1;
        else continue;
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
    if (result) SetProgress(100);
    return finish(result);
}
