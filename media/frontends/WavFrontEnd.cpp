/*
 * Reads and writes PCM sound files through CWave behind opaque handles. A reader pulls blocks from
 * the file, passes them through an optional filter and converter, and collects the result in a
 * pending buffer from which the caller takes pieces of its own size. WAV_StartDecode sets up those
 * two stages; without it the file's own format is delivered. The writer hands PCM straight to
 * CWave, and its close reports whether the file was finished.
 */
#include "WavFrontEnd.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "FrontEndFile.h"
#include "Wave.h"

namespace {

constexpr int32_t kReadBlock = 4096;

// CWave takes a writable path; paths of 1024 bytes or more are refused.
bool CopyPath(const char* path, char (&buf)[1024])
{
    if (!path) return false;
    const size_t n = std::strlen(path);
    if (n >= sizeof(buf)) return false;
    std::memcpy(buf, path, n + 1);
    return true;
}

}  // namespace

struct tagWAVReadObj {
    CWave wave;
    int32_t rate = 0;
    int32_t channels = 0;
    int32_t bits = 0;
    int64_t length = 0;
    std::vector<uint8_t> readBuf = std::vector<uint8_t>(kReadBlock);
    // Converted PCM not yet delivered. Kept in a growing buffer rather than
    // a fixed ring: a strong upsampling can turn one 4096-byte read into
    // more than any fixed ring holds, and the reader runs on one thread, so
    // a full ring could never drain.
    std::vector<uint8_t> pending;
    // Bytes of pending already handed out; moving this mark avoids shifting the buffer at each
    // delivery.
    size_t pendingPos = 0;
    // Null while the file's own format is delivered.
    tagConvertPara* convert = nullptr;
    std::vector<uint8_t> convertBuf;
    tagFilterPara* filter = nullptr;
    std::vector<uint8_t> filterBuf;
};

struct tagWAVWriteObj {
    CWave wave;
};

tagWAVReadObj* WAV_ReadOpen(const char* path)
{
    char buf[1024];
    // CopyPath goes first: it rejects a null path and fills buf for the second test.
    if (!CopyPath(path, buf) || !FrontEndIsPlainFile(buf)) return nullptr;
    auto* h = new (std::nothrow) tagWAVReadObj;
    if (!h) return nullptr;
    if (h->wave.Open(buf, 0) != 0) {
        h->wave.Close();
        delete h;
        return nullptr;
    }
    h->wave.GetFormat(&h->channels, &h->rate, &h->bits, &h->length);
    return h;
}

int32_t WAV_GetAudioParam(tagWAVReadObj* h, uint32_t* rate, uint32_t* channels, uint32_t* bits)
{
    if (rate) *rate = static_cast<uint32_t>(h->rate);
    if (channels) *channels = static_cast<uint32_t>(h->channels);
    if (bits) *bits = static_cast<uint32_t>(h->bits);
    return 0;
}

double WAV_GetAllSec(tagWAVReadObj* h)
{
    // Bytes per second, multiplied in 64 bits: 2 channels x 44100 x 16 / 8 = 176400, so a length
    // of 176400 bytes gives 1.0.
    const int64_t perSec = static_cast<int64_t>(h->channels) * h->rate * h->bits / 8;
    return perSec > 0 ? static_cast<double>(h->length) / static_cast<double>(perSec) : 0.0;
}

int32_t WAV_ReadSeek(tagWAVReadObj* h, double seconds)
{
    h->wave.SeekTo(seconds);
    // Pending bytes come from the old position and must not be delivered after the move.
    h->pending.clear();
    h->pendingPos = 0;
    return 1;
}

int32_t WAV_StartDecode(tagWAVReadObj* h, int32_t rate, int32_t channels, int32_t bits)
{
    const int32_t r = rate < 0 ? h->rate : rate;
    const int32_t c = channels < 0 ? h->channels : channels;
    const int32_t b = bits < 0 ? h->bits : (bits == 4 ? 16 : bits);
    // An existing converter is kept, so a later call asking for another format changes nothing and
    // still answers 1.
    if (h->convert || (r == h->rate && c == h->channels && b == h->bits)) return 1;
    if (r < h->rate) {
        // Half the target rate is the highest frequency it can carry: 11025 for 22050. Filtering
        // runs in the file's format, before conversion.
        h->filter = h->wave.SetFilter(h->channels, h->rate, h->bits, r * 0.5, -1.0, 20);
        if (h->filter) h->filterBuf.resize(kReadBlock);
    }
    h->convert = h->wave.SetConvert(h->channels, h->rate, h->bits, c, r, b);
    if (!h->convert) {
        // Without a converter the filter must go too, or WAV_GetAudio would deliver filtered sound
        // at the file's rate.
        if (h->filter) h->wave.DelFilter(h->filter);
        h->filter = nullptr;
        return 0;
    }
    // One read block of the file's frames gives at most in / step + 2 frames.
    const int64_t inFrames = kReadBlock / std::max(1, h->channels * h->bits / 8);
    // 16-bit stereo at 44100 gives 1024 frames a block; for 48000 that is 1114 + 4 = 1118 frames,
    // or 8944 bytes at 32-bit stereo.
    const int64_t outFrames = inFrames * r / std::max(1, h->rate) + 4;
    h->convertBuf.resize(static_cast<size_t>(outFrames * c * std::max(1, b / 8)));
    return 1;
}

int32_t WAV_GetAudio(tagWAVReadObj* h, void* data, int32_t len)
{
    if (len <= 0) return 0;
    for (;;) {
        if (h->pending.size() - h->pendingPos >= static_cast<size_t>(len)) {
            std::memcpy(data, h->pending.data() + h->pendingPos, static_cast<size_t>(len));
            h->pendingPos += static_cast<size_t>(len);
            if (h->pendingPos == h->pending.size()) {
                h->pending.clear();
                h->pendingPos = 0;
            }
            return 1;
        }
        const int32_t got = h->wave.Read(h->readBuf.data(), kReadBlock);
        // The leftover stays pending, so a later call with a smaller len can still fetch it.
        if (got <= 0) return 0;
        uint8_t* p = h->readBuf.data();
        int32_t n = got;
        if (h->filter) {
            n = h->wave.Filter(h->filter, p, h->filterBuf.data(), n);
            p = h->filterBuf.data();
        }
        if (h->convert) {
            n = h->wave.Convert(h->convert, p, h->convertBuf.data(), n);
            p = h->convertBuf.data();
        }
        // Drop delivered bytes before appending, so pending grows only by what is unread. With len
        // 1000, a 4096-byte block serves four calls; the last 96 bytes move to the front and the
        // next block makes 4192.
        if (h->pendingPos > 0) {
            h->pending.erase(h->pending.begin(), h->pending.begin() + static_cast<std::ptrdiff_t>(h->pendingPos));
            h->pendingPos = 0;
        }
        h->pending.insert(h->pending.end(), p, p + n);
    }
}

void WAV_ReadClose(tagWAVReadObj* h)
{
    if (!h) return;
    h->wave.Close();
    // Both stages are released through wave, so this must precede the delete that destroys it.
    if (h->convert) h->wave.DelConvert(h->convert);
    if (h->filter) h->wave.DelFilter(h->filter);
    delete h;
}

tagWAVWriteObj* WAV_WriteOpen(const char* path, int32_t rate, int32_t channels, int32_t bits)
{
    char buf[1024];
    if (!CopyPath(path, buf)) return nullptr;
    auto* h = new (std::nothrow) tagWAVWriteObj;
    if (!h) return nullptr;
    if (h->wave.Open(buf, 1) != 0) {
        delete h;
        return nullptr;
    }
    if (h->wave.SetFormat(channels, rate, bits) != 0) {
        // A file with no valid format would stay an empty header: remove it.
        h->wave.Close();
        h->wave.Remove();
        delete h;
        return nullptr;
    }
    return h;
}

int32_t WAV_WriteAudio(tagWAVWriteObj* h, const void* data, int32_t len)
{
    // An empty write succeeds without touching the file; a negative length fails.
    if (len <= 0) return len == 0 ? 1 : 0;
    return h->wave.Write(static_cast<uint8_t*>(const_cast<void*>(data)), len) == len ? 1 : 0;
}

int32_t WAV_WriteClose(tagWAVWriteObj* h)
{
    if (!h) return 0;
    // The handle is freed whatever Close returns, so a failed close cannot be retried.
    const int32_t ok = h->wave.Close() == 0 ? 1 : 0;
    delete h;
    return ok;
}
