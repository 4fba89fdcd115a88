// Fuzz target: ZEM video payloads. Byte 0 picks the path: even values decode
// one payload (both Huffman headers, one thread and eight, then the
// run-length expansion of what came out); odd values write the rest as the
// chunks of a small movie of codec (byte 1 % 9) and play it forward, back
// and out of order through GetVideoFrame32.
//
// The movie is put together here rather than by the writer: the writer's
// two 16 MB disk buffers cost the sanitizer tens of milliseconds an input.
// Its headers are the writer's own (one empty movie per codec, written at
// first use), and at first use a movie put together here must show the
// same pictures as the writer's movie of the same chunks.

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "AviCodecDetail.h"
#include "AviFile.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kWidth = 6;
constexpr int32_t kHeight = 4;

void DecodeOne(const uint8_t* data, size_t size)
{
    if (size < 2) return;
    const uint32_t capacity = (data[0] | (data[1] << 8)) & 0x3fff;
    const uint8_t* p = data + 2;
    const auto n = static_cast<uint32_t>(size - 2);
    std::vector<uint8_t> out(capacity);
    static zemriff::codec::JobPool pool(8);
    CHuffman huff;
    for (bool freq : {false, true}) {
        int64_t got = zemriff::codec::DecodePayload(p, n, out.data(), capacity, freq, huff, nullptr);
        zemriff::codec::DecodePayload(p, n, out.data(), capacity, freq, huff, &pool);
        if (got > 0) {
            std::vector<uint8_t> words(capacity + 64);
            CAviFile::ZEMRunLengthExpand(out.data(), static_cast<uint32_t>(got / 4), words.data(),
                                         static_cast<uint32_t>(words.size() / 4));
        }
    }
}

std::string TempPath(const char* what) { return "/tmp/zem_payload_fuzz_" + std::to_string(getpid()) + what; }

Bytes ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool WriteAll(const std::string& path, const Bytes& b)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    return std::fclose(f) == 0 && ok;
}

uint32_t Get32(const Bytes& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

void Put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

void Set32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

void PutChunk(Bytes& out, const char* fcc, const uint8_t* data, size_t n)
{
    out.insert(out.end(), fcc, fcc + 4);
    Put32(out, uint32_t(n));
    if (n) out.insert(out.end(), data, data + n);
    if (n & 1) out.push_back(0);
}

// The writer's header list of an empty movie of the codec, without the
// OpenDML index and header (the movie put together here has an idx1), or
// nothing when the writer refuses the codec.
std::optional<Bytes> HeaderList(int32_t codec)
{
    const std::string path = TempPath(".hdr");
    {
        CAviFile w;
        if (!w.WriteOpenZEMContainer(path.c_str(), kWidth, kHeight, 25.0, codec, 0, 0, 0, 0)) return std::nullopt;
        w.Close();
    }
    const Bytes file = ReadAll(path);
    unlink(path.c_str());
    if (file.size() < 24 || std::memcmp(file.data() + 12, "LIST", 4) != 0 || std::memcmp(file.data() + 20, "hdrl", 4))
        return std::nullopt;
    const size_t end = std::min(file.size(), 20 + size_t(Get32(file, 16)));
    Bytes body;
    // Keeps avih and the video strl's strh and strf, in their order.
    for (size_t at = 24; at + 8 <= end;) {
        const size_t n = Get32(file, at + 4);
        if (at + 8 + n > end) break;
        if (std::memcmp(file.data() + at, "avih", 4) == 0) {
            body.insert(body.end(), file.begin() + long(at), file.begin() + long(at + 8 + n + (n & 1)));
        } else if (std::memcmp(file.data() + at, "LIST", 4) == 0 && std::memcmp(file.data() + at + 8, "strl", 4) == 0) {
            Bytes strl{'s', 't', 'r', 'l'};
            for (size_t c = at + 12; c + 8 <= at + 8 + n;) {
                const size_t m = Get32(file, c + 4);
                if (c + 8 + m > at + 8 + n) break;
                if (std::memcmp(file.data() + c, "strh", 4) == 0 || std::memcmp(file.data() + c, "strf", 4) == 0)
                    strl.insert(strl.end(), file.begin() + long(c), file.begin() + long(c + 8 + m + (m & 1)));
                c += 8 + m + (m & 1);
            }
            PutChunk(body, "LIST", strl.data(), strl.size());
        }
        at += 8 + n + (n & 1);
    }
    return body;
}

// A ZEM file of the chunks under the writer's headers, the frame counts
// patched: key chunks as "00db", others as "00dc", all listed in idx1.
Bytes MovieOf(const Bytes& headers, const std::vector<std::pair<Bytes, bool>>& chunks)
{
    Bytes hdrl{'h', 'd', 'r', 'l'};
    hdrl.insert(hdrl.end(), headers.begin(), headers.end());
    // avih's total frames (body offset 16), strh's length (body offset 32).
    const auto frames = uint32_t(chunks.size());
    for (size_t at = 4; at + 8 <= hdrl.size();) {
        const uint32_t n = Get32(hdrl, at + 4);
        if (std::memcmp(hdrl.data() + at, "avih", 4) == 0 && n >= 20) Set32(hdrl, at + 8 + 16, frames);
        if (std::memcmp(hdrl.data() + at, "LIST", 4) == 0 && n >= 4 + 8 + 36 &&
            std::memcmp(hdrl.data() + at + 12, "strh", 4) == 0)
            Set32(hdrl, at + 12 + 8 + 32, frames);
        at += 8 + n + (n & 1);
    }
    Bytes movi{'m', 'o', 'v', 'i'}, idx1;
    for (const auto& [data, key] : chunks) {
        Put32(idx1, key ? 0x62643030u : 0x63643030u);  // "00db" / "00dc"
        Put32(idx1, key ? 0x10u : 0u);
        Put32(idx1, uint32_t(movi.size()));
        Put32(idx1, uint32_t(data.size()));
        PutChunk(movi, key ? "00db" : "00dc", data.data(), data.size());
    }
    Bytes riff{'A', 'V', 'I', ' '};
    PutChunk(riff, "LIST", hdrl.data(), hdrl.size());
    PutChunk(riff, "LIST", movi.data(), movi.size());
    PutChunk(riff, "idx1", idx1.data(), idx1.size());
    Bytes file;
    PutChunk(file, "RIFF", riff.data(), riff.size());
    return file;
}

// Every picture of the movie at `path` as GetVideoFrame32 gives it.
std::vector<Bytes> Pictures(const std::string& path, int32_t frames)
{
    std::vector<Bytes> out;
    CAviFile r;
    if (r.ReadOpen(path.c_str(), 1 << 16, 1, 0) != CAviFile::kOpenOk) return out;
    r.SetOutputMode(3);
    for (int32_t i = 0; i < frames; ++i) {
        Bytes frame(kWidth * kHeight * 4);
        r.m_VideoPlayIndexNo = i;
        if (r.GetVideoFrame32(frame.data())) out.push_back(frame);
    }
    r.Close();
    return out;
}

// Headers for the codec, checked on first use against the writer: a movie
// of real chunks put together here shows what the writer's movie shows.
const Bytes* CheckedHeaders(int32_t codec)
{
    static std::array<std::optional<Bytes>, 9> cache;
    static std::array<bool, 9> made{};
    if (made[size_t(codec)]) return cache[size_t(codec)] ? &*cache[size_t(codec)] : nullptr;
    made[size_t(codec)] = true;
    std::optional<Bytes> headers = HeaderList(codec);
    if (!headers) return nullptr;
    const std::string written = TempPath(".ref"), ours = TempPath(".own");
    std::vector<std::pair<Bytes, bool>> chunks;
    {
        CAviFile w;
        if (!w.WriteOpenZEM(written.c_str(), kWidth, kHeight, 25.0, codec, 80, 0, 0, 0, 0, 0, 1)) return nullptr;
        for (int32_t f = 0; f < 2; ++f) {
            std::vector<uint32_t> picture(kWidth * kHeight);
            for (size_t i = 0; i < picture.size(); ++i)
                picture[i] = 0xFF000000u | uint32_t(i * 0x0A1B2C + size_t(f) * 0x203040);
            w.WriteZEMVideo(picture.data(), f == 0);
        }
        w.CloseZEM();
        CAviFile r;
        if (r.ReadOpen(written.c_str(), 0, 0, 0) != CAviFile::kOpenOk) std::abort();
        const Bytes file = ReadAll(written);
        for (int32_t i = 0; i < r.GetIndexNum(0); ++i) {
            int64_t pos = 0;
            uint32_t word = 0;
            r.GetDataIndex(0, i, &pos, &word);
            const uint32_t n = word & 0x7FFFFFFFu;
            if (pos < 0 || uint64_t(pos) + n > file.size()) std::abort();
            chunks.push_back({Bytes(file.begin() + pos, file.begin() + pos + n), !(word & 0x80000000u)});
        }
    }
    if (!WriteAll(ours, MovieOf(*headers, chunks))) std::abort();
    const std::vector<Bytes> want = Pictures(written, 2), got = Pictures(ours, 2);
    unlink(written.c_str());
    unlink(ours.c_str());
    if (want.size() != 2 || got != want) {
        std::fprintf(stderr, "payload_fuzz: a movie put together here no longer reads as the writer's (codec %d)\n",
                     codec);
        std::abort();
    }
    cache[size_t(codec)] = std::move(headers);
    return &*cache[size_t(codec)];
}

void PlayMovie(const uint8_t* data, size_t size)
{
    if (size < 2) return;
    const int32_t codec = data[1] % 9;
    if (codec == 2 || codec == 3 || codec == 6 || codec == 7) return;
    const Bytes* headers = CheckedHeaders(codec);
    if (!headers) return;
    static const std::string path = TempPath(".avi");
    // Chunks are separated by the byte pair 0xFE 0xFF; byte 0 of each says
    // key (even) or not.
    std::vector<std::vector<uint8_t>> chunks(1);
    for (size_t i = 2; i < size; ++i) {
        if (i + 1 < size && data[i] == 0xFE && data[i + 1] == 0xFF && chunks.size() < 12) {
            chunks.emplace_back();
            ++i;
        } else {
            chunks.back().push_back(data[i]);
        }
    }
    std::vector<std::pair<Bytes, bool>> stored;
    for (const auto& c : chunks)
        stored.push_back({c.size() > 1 ? Bytes(c.begin() + 1, c.end()) : Bytes(), c.empty() || !(c[0] & 1)});
    if (!WriteAll(path, MovieOf(*headers, stored))) return;
    // One reader serves every input: a new object makes (and the sanitizer
    // poisons) a 1 MB sound ring each time. ReadOpen starts from a closed
    // state; every setting the play uses is made again below.
    static CAviFile r;
    r.SetHuffmanDecodeThreadWish(data[0] & 2 ? 2 : 0);
    if (r.ReadOpen(path.c_str(), 1 << 16, 1, 0) != CAviFile::kOpenOk) {
        r.Close();
        return;
    }
    std::vector<uint8_t> frame(kWidth * kHeight * 4);
    const int32_t n = static_cast<int32_t>(chunks.size());
    const int32_t order[] = {0, 1, 2, 1, 0, n - 1, 3, 2, -1, 5, 4, 7};
    for (int32_t mode : {0, 1}) {
        r.SetOutputMode(mode == 0 ? 3 : (data[0] >> 2) % 5);
        if (data[0] & 4)
            r.SetTrimming(1, 1, 8, 2);
        else
            r.ResetTrimming();
        for (int32_t i : order) {
            r.m_VideoPlayIndexNo = i;
            r.GetVideoFrame32(frame.data());
        }
    }
    r.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536) return 0;
    if (data[0] & 1)
        PlayMovie(data, size);
    else
        DecodeOne(data + 1, size - 1);
    return 0;
}
