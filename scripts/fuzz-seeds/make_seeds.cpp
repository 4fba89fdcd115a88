// Writes the seed files of the fuzz targets whose inputs are the library's
// own formats: ZEM movies and cut recordings, video payloads and chunks,
// DCT records, Huffman streams, ZE-ADPCM blocks, GIF files and LZW streams.
// Each seed goes through the writers the programs use, and the formats with
// a decoder at hand are decoded back here, so a seed that no longer reads
// (after a format change) stops the script instead of going stale.
//
//   make_fuzz_seeds SOURCE_ROOT     (scripts/make-fuzz-seeds.sh runs it)
//
// Seeds stay small (a few hundred bytes, a few KB for a movie): the fuzzer
// grows inputs itself, and small seeds keep every execution cheap.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Adpcm.h"
#include "AviFile.h"
#include "GifObj.h"
#include "Huffman.h"
#include "codec_support.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

std::string g_root;
int g_failures = 0;

void Fail(const std::string& what)
{
    std::fprintf(stderr, "make_fuzz_seeds: %s\n", what.c_str());
    ++g_failures;
}

void Put(const std::string& corpus, const std::string& name, const Bytes& data)
{
    const fs::path dir = fs::path(g_root) / corpus;
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

Bytes ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A smooth RGB32 picture with an edge that moves by frame, so that
// difference frames have something to code and Huffman forms pay off.
std::vector<uint32_t> Picture(int w, int h, int frame)
{
    std::vector<uint32_t> p(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t r = uint32_t(x * 255 / (w > 1 ? w - 1 : 1));
            const uint32_t g = uint32_t(y * 255 / (h > 1 ? h - 1 : 1));
            const uint32_t b = x > (frame * 3) % w ? 0xC0u : 0x20u;
            p[size_t(y) * size_t(w) + size_t(x)] = 0xFF000000u | r << 16 | g << 8 | b;
        }
    return p;
}

struct Movie {
    int w = 8;
    int h = 8;
    int codec = 1;
    int frames = 3;
    int rate = 0;  // 0: no sound
    int bits = 16;
    int adpcm = 0;
};

// A ZEM file through the writer; an empty repeat chunk as the last frame.
bool WriteMovie(const std::string& path, const Movie& m)
{
    CAviFile avi;
    if (!avi.WriteOpenZEM(path.c_str(), m.w, m.h, 25.0, m.codec, 80, m.rate, 1, m.bits, m.adpcm, 0, 1)) return false;
    const int32_t samples = m.adpcm ? zemriff::AdpcmBlockSamples(m.rate) : m.rate / 25;
    for (int i = 0; i < m.frames; ++i) {
        if (i == m.frames - 1 && i > 1) {
            avi.WriteZEMVideo(nullptr, 0);
        } else {
            const std::vector<uint32_t> f = Picture(m.w, m.h, i);
            avi.WriteZEMVideo(f.data(), i == 0 ? 1 : 0);
        }
        if (m.rate) {
            Bytes pcm(size_t(samples) * size_t(m.bits / 8));
            for (size_t k = 0; k < pcm.size(); ++k) pcm[k] = uint8_t((k * 37 + size_t(i) * 11) & 0x7F);
            avi.WriteZEMAudio(pcm.data(), int32_t(pcm.size()));
        }
    }
    return avi.CloseZEM() == 0;
}

// The chunks of a stream as stored, with their key flags.
std::vector<std::pair<Bytes, bool>> Chunks(const std::string& path, int stream)
{
    std::vector<std::pair<Bytes, bool>> out;
    CAviFile r;
    if (r.ReadOpen(path.c_str(), 0, 0, 0) != CAviFile::kOpenOk) return out;
    const Bytes file = ReadAll(path);
    for (int i = 0; i < r.GetIndexNum(stream); ++i) {
        int64_t pos = 0;
        uint32_t word = 0;
        if (!r.GetDataIndex(stream, i, &pos, &word)) break;
        const uint32_t size = word & 0x7FFFFFFFu;
        if (pos < 0 || uint64_t(pos) + size > file.size()) break;
        out.push_back({Bytes(file.begin() + pos, file.begin() + pos + size), !(word & 0x80000000u)});
    }
    r.Close();
    return out;
}

std::string Scratch(const std::string& name)
{
    return (fs::temp_directory_path() / ("zem_seeds_" + std::to_string(getpid()) + "_" + name)).string();
}

uint32_t Get32(const Bytes& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

uint16_t Get16(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

void Set32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

uint64_t Get64(const Bytes& b, size_t at) { return Get32(b, at) | uint64_t(Get32(b, at + 4)) << 32; }

void Set64(Bytes& b, size_t at, uint64_t v)
{
    Set32(b, at, uint32_t(v));
    Set32(b, at + 4, uint32_t(v >> 32));
}

// The writer reserves 32 KB for every OpenDML index chunk (indx, ix##);
// a seed keeps only the entries in use. Every chunk moves up by what was
// cut before it; the offsets the indexes hold move with their chunks.
class IndexCompactor {
public:
    explicit IndexCompactor(const Bytes& in) : m_in(in) {}

    Bytes Run()
    {
        Parse(0, m_in.size(), m_root);
        Bytes out;
        Emit(m_root, out);
        for (const Node* n : m_order) Patch(*n, out);
        return out;
    }

private:
    struct Node {
        size_t oldAt = 0;  // chunk header offset
        size_t newAt = 0;
        uint32_t fcc = 0;
        uint32_t size = 0;  // payload size as found
        uint32_t keep = 0;  // payload bytes kept
        bool list = false;
        std::vector<Node> children;
    };

    static uint32_t Fcc(const char* s)
    {
        return uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24;
    }
    static bool IsIndex(uint32_t fcc) { return fcc == Fcc("indx") || (fcc & 0xFFFF) == (Fcc("ix00") & 0xFFFF); }

    void Parse(size_t at, size_t end, Node& parent)
    {
        while (at + 8 <= end) {
            Node n;
            n.oldAt = at;
            n.fcc = Get32(m_in, at);
            n.size = Get32(m_in, at + 4);
            const size_t bodyEnd = std::min(end, at + 8 + size_t(n.size));
            n.list = n.fcc == Fcc("RIFF") || n.fcc == Fcc("LIST");
            n.keep = uint32_t(bodyEnd - at - 8);
            if (n.list) {
                Parse(at + 12, bodyEnd, n);
            } else if (IsIndex(n.fcc) && n.keep >= 24) {
                const uint32_t used = 24 + Get32(m_in, at + 12) * Get16(m_in, at + 8) * 4u;
                n.keep = std::min(n.keep, used);
            }
            parent.children.push_back(std::move(n));
            at += 8 + size_t(n.size) + (n.size & 1);
        }
    }

    void Emit(Node& n, Bytes& out)
    {
        for (Node& c : n.children) {
            c.newAt = out.size();
            out.insert(out.end(), m_in.begin() + long(c.oldAt),
                       m_in.begin() + long(c.oldAt) + (c.list ? 12 : 8 + c.keep));
            if (c.list) Emit(c, out);
            if (!c.list && (c.keep & 1)) out.push_back(0);
            Set32(out, c.newAt + 4, uint32_t(out.size() - c.newAt - 8 - (!c.list && (c.keep & 1))));
            m_order.push_back(&c);
        }
    }

    // New offset of an old file offset: moved with the deepest chunk that
    // holds it.
    uint64_t Remap(uint64_t at, const Node& n) const
    {
        for (const Node& c : n.children) {
            if (at >= c.oldAt && at < c.oldAt + 8 + c.size) return c.list ? Remap(at, c) : at - c.oldAt + c.newAt;
        }
        return at - n.oldAt + n.newAt;
    }
    uint64_t Remap(uint64_t at) const { return Remap(at, m_root); }

    const Node* At(uint64_t oldAt, const Node& n) const
    {
        for (const Node& c : n.children) {
            if (c.oldAt == oldAt) return &c;
            if (const Node* f = c.list ? At(oldAt, c) : nullptr) return f;
        }
        return nullptr;
    }

    const Node* Find(uint32_t list, const Node& n) const
    {
        for (const Node& c : n.children) {
            if (c.list && Get32(m_in, c.oldAt + 8) == list) return &c;
            if (c.list)
                if (const Node* f = Find(list, c)) return f;
        }
        return nullptr;
    }

    void Patch(const Node& n, Bytes& out) const
    {
        const size_t at = n.newAt + 8;
        if (n.fcc == Fcc("indx")) {
            for (uint32_t i = 0; i < Get32(out, at + 4) && 24 + 16 * (i + 1) <= n.keep; ++i) {
                const size_t e = at + 24 + 16 * size_t(i);
                const uint64_t old = Get64(out, e);
                Set64(out, e, Remap(old));
                // The entry's size counts the index chunk, header included.
                if (const Node* ix = At(old, m_root)) Set32(out, e + 8, Get32(out, e + 8) - ix->size + ix->keep);
            }
        } else if (!n.list && IsIndex(n.fcc)) {
            const uint64_t base = Get64(out, at + 12);
            const uint64_t newBase = Remap(base);
            Set64(out, at + 12, newBase);
            for (uint32_t i = 0; i < Get32(out, at + 4) && 24 + 8 * (i + 1) <= n.keep; ++i) {
                const size_t e = at + 24 + 8 * size_t(i);
                Set32(out, e, uint32_t(Remap(base + Get32(out, e)) - newBase));
            }
        } else if (n.fcc == Fcc("idx1")) {
            const Node* movi = Find(Fcc("movi"), m_root);
            if (!movi) return;
            const uint64_t oldMovi = movi->oldAt + 8, newMovi = movi->newAt + 8;
            for (size_t e = at; e + 16 <= at + n.keep; e += 16) {
                const uint64_t off = Get32(out, e + 8);
                const bool relative = oldMovi + off + 4 <= m_in.size() &&
                                      Get32(m_in, size_t(oldMovi + off)) == Get32(out, e);
                Set32(out, e + 8, uint32_t(relative ? Remap(oldMovi + off) - newMovi : Remap(off)));
            }
        }
    }

    const Bytes& m_in;
    Node m_root;
    std::vector<const Node*> m_order;
};

void MovieSeeds()
{
    const Movie raw{.w = 8, .h = 8, .codec = 1, .frames = 3, .rate = 8000, .bits = 8};
    const Movie dct{.w = 16, .h = 16, .codec = 3, .frames = 3, .rate = 8000, .bits = 16, .adpcm = 1};
    const Movie yv12{.w = 8, .h = 6, .codec = 4, .frames = 4, .rate = 8000, .bits = 16};
    for (const auto& [name, m] : {std::pair{"raw_pcm8.zem", raw}, {"dct_adpcm.zem", dct}, {"yv12_pcm16.zem", yv12}}) {
        const std::string path = Scratch(name);
        if (!WriteMovie(path, m)) {
            Fail(std::string("cannot write ") + name);
            continue;
        }
        const Bytes file = IndexCompactor(ReadAll(path)).Run();
        const std::string small = Scratch(std::string("small_") + name);
        std::ofstream(small, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), long(file.size()));
        for (int s = 0; s < 2; ++s)
            if (Chunks(small, s) != Chunks(path, s)) Fail(std::string("compacted movie reads otherwise: ") + name);
        unlink(small.c_str());
        Put("media/riff/fuzz/corpus/avi_read_fuzz", name, file);
        if (m.codec == 4) Put("media/frontends/fuzz/corpus/front_read_fuzz", name, file);
        // A recording cut short: no index, the last chunk incomplete.
        Put("media/riff/fuzz/corpus/repair_fuzz", std::string("cut_") + name,
            Bytes(file.begin(), file.begin() + long(file.size() * 3 / 4)));
        unlink(path.c_str());
    }
}

// Even first byte: one payload decoded into a buffer of the given capacity.
// Odd first byte: the chunks of a 6x4 movie of the codec (byte 1), each
// behind a key flag byte and separated by FE FF.
void PayloadSeeds()
{
    for (int codec : {0, 1, 4, 5, 8}) {
        const std::string path = Scratch("payload.zem");
        const Movie big{.w = 32, .h = 24, .codec = codec, .frames = 2};
        if (!WriteMovie(path, big)) {
            Fail("cannot write payload movie of codec " + std::to_string(codec));
            continue;
        }
        const auto chunks = Chunks(path, 0);
        const int64_t content = CAviFile::ZEMContentSize(codec, big.w, big.h);
        for (size_t i = 0; i < chunks.size() && i < 2; ++i) {
            const Bytes head{0, uint8_t(content & 0xFF), uint8_t((content >> 8) & 0x3F)};
            Put("media/riff/fuzz/corpus/payload_fuzz",
                "decode_codec" + std::to_string(codec) + (chunks[i].second ? "_key" : "_diff"),
                Cat({head, chunks[i].first}));
        }
        const Movie small{.w = 6, .h = 4, .codec = codec, .frames = 3};
        if (!WriteMovie(path, small)) {
            Fail("cannot write 6x4 movie of codec " + std::to_string(codec));
            continue;
        }
        Bytes play{uint8_t(1 | (codec & 1) << 1 | (codec == 8 ? 4 : 0)), uint8_t(codec)};
        bool first = true;
        for (const auto& [chunk, key] : Chunks(path, 0)) {
            if (!first) play.insert(play.end(), {0xFE, 0xFF});
            first = false;
            play.push_back(key ? 0 : 1);
            play.insert(play.end(), chunk.begin(), chunk.end());
        }
        Put("media/riff/fuzz/corpus/payload_fuzz", "play_codec" + std::to_string(codec), play);
        unlink(path.c_str());
    }
}

// The player's frame decoders: every codec's chunks of a small movie, each
// behind a flag byte (key, output) and its u16 length; the header gives
// the codec, the decode threads and the size.
void PlayerDecoderSeeds()
{
    for (int codec = 0; codec <= 8; ++codec) {
        const std::string path = Scratch("jni.zem");
        const Movie m{.w = 32, .h = 24, .codec = codec, .frames = 3};
        if (!WriteMovie(path, m)) {
            Fail("cannot write player decoder movie of codec " + std::to_string(codec));
            continue;
        }
        Bytes seed{uint8_t(codec | (codec % 4) << 4), uint8_t(m.w), uint8_t(m.h)};
        for (const auto& [chunk, key] : Chunks(path, 0)) {
            if (chunk.size() > 0xFFFF) Fail("player decoder seed chunk too long");
            seed.insert(seed.end(),
                        {uint8_t((key ? 1 : 0) | 2), uint8_t(chunk.size() & 0xFF), uint8_t(chunk.size() >> 8)});
            seed.insert(seed.end(), chunk.begin(), chunk.end());
        }
        Put("player/fuzz/corpus/jni_payload_fuzz", "codec" + std::to_string(codec), seed);
        unlink(path.c_str());
    }
}

// DCT records of a small moving picture for every mode, coded as the
// codec tests code them: key and non-key.
void DctSeeds()
{
    for (int mode = 0; mode < 4; ++mode) {
        const std::vector<dcttest::Coded> coded = dcttest::EncodeDirect(mode, 32, 32, 0, 60, 3, 0);
        Bytes sequence{0};  // set-up size 32x32, one thread
        for (size_t f = 0; f < coded.size(); ++f) {
            const Bytes& record = coded[f].record;
            const bool key = coded[f].key;
            if (record.empty() || record.size() > 0xFFFF) {
                Fail("DCT encoder gave no record, mode " + std::to_string(mode));
                break;
            }
            if (f < 2) {
                Put("media/dct/fuzz/corpus/dct_record_fuzz", "mode" + std::to_string(mode) + (key ? "_key" : "_diff"),
                    Cat({{uint8_t(key)}, record}));
            }
            // The last record is decoded as coefficients only.
            const uint8_t flags = uint8_t((key ? 1 : 0) | (f == 2 ? 4 : 0));
            sequence.insert(sequence.end(), {flags, uint8_t(record.size() & 0xFF), uint8_t(record.size() >> 8)});
            sequence.insert(sequence.end(), record.begin(), record.end());
        }
        Put("media/dct/fuzz/corpus/decode_frame_fuzz", "mode" + std::to_string(mode), sequence);
    }
}

// Byte 0: bit 0 canonical (bit-length table), bit 1 step decoder; bytes 1-2
// the count; then header and codes from bit 0.
void HuffmanSeeds()
{
    const std::string text = "abracadabra, a bird in the hand is worth two in the bush; zzzzzzzzzzzz";
    Bytes skewed(300);
    for (size_t i = 0; i < skewed.size(); ++i) skewed[i] = uint8_t(i % 7 == 0 ? i : i % 3);
    for (const auto& [name, content] : {std::pair{"text", Bytes(text.begin(), text.end())}, {"skewed", skewed}}) {
        for (unsigned canonical : {0u, 1u}) {
            CHuffman h;
            CODEDATA table[256];
            h.Init8BitEncode(content.data(), int(content.size()), canonical, table);
            Bytes out(size_t(CHuffman::kMaxFreqHeaderBytes + CHuffman::MaxEncodedBytes(int64_t(content.size()))));
            int pos = 0;
            if (canonical)
                h.WriteBitLenTable(out.data(), &pos);
            else
                h.WriteFreq8Bit(out.data(), &pos);
            CHuffman::WriteEncodeData(out.data(), &pos, content.data(), int(content.size()), table);
            out.resize(size_t((pos + 7) / 8));
            // Decoded back as the target does.
            CHuffman d;
            int at = 0;
            const int ok = canonical ? d.InitDecodeFromBitLenTable(256, out.data(), &at, int(out.size()))
                                     : d.InitDecode(256, out.data(), &at, int(out.size()));
            Bytes back(content.size());
            if (ok) d.GetDecodeData(out.data(), at, back.data(), int(back.size()), int(out.size()));
            if (!ok || back != content) Fail(std::string("Huffman seed does not decode: ") + name);
            const uint8_t n0 = uint8_t(content.size() & 0xFF), n1 = uint8_t(content.size() >> 8);
            const std::string kind = canonical ? "_bitlen" : "_freq";
            Put("media/huffman/fuzz/corpus/huffman_decode_fuzz", std::string(name) + kind,
                Cat({{uint8_t(canonical), n0, n1}, out}));
            Put("media/huffman/fuzz/corpus/huffman_decode_fuzz", std::string(name) + kind + "_step",
                Cat({{uint8_t(canonical | 2), n0, n1}, out}));
        }
    }
}

// Byte 0: channels (low two bits); then one block.
void AdpcmSeeds()
{
    for (int channels : {1, 2}) {
        std::vector<int16_t> pcm(size_t(160 * channels));
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(((i * 523) % 2000) * 12 - 12000);
        CAdpcm a;
        Bytes block(pcm.size() * 2 / 4 + 16);
        const int n = a.Encode(pcm.data(), int(pcm.size() * 2), channels, block.data());
        block.resize(size_t(n));
        Put("media/audio/fuzz/corpus/adpcm_fuzz", channels == 1 ? "mono" : "stereo", Cat({{uint8_t(channels)}, block}));
    }
}

void AddFrame(CGifObj& gif, int left, int top, int w, int h, int colours, int seed)
{
    tagImageObj* img = gif.AddImageObj();
    img->left = left;
    img->top = top;
    img->width = w;
    img->height = h;
    img->delay = 5;
    img->index.resize(size_t(w) * size_t(h));
    for (size_t i = 0; i < img->index.size(); ++i) img->index[i] = uint8_t((i / 3 + size_t(seed)) % size_t(colours));
    img->decoded = true;
}

// GIF files (two frames: global table, then a local table, transparency,
// interlace and restore-to-background) and raw LZW streams behind 'L'.
void GifSeeds()
{
    CGifObj gif;
    gif.m_screenWidth = 12;
    gif.m_screenHeight = 10;
    gif.m_loopCount = 0;
    gif.MakeDefaultColorTbl(-1, 2, 0);
    AddFrame(gif, 0, 0, 12, 10, 4, 0);
    AddFrame(gif, 2, 3, 7, 5, 2, 1);
    gif.MakeGrayScaleColorTbl(1, 1);
    tagImageObj* second = gif.GetImageObj(1);
    second->transparent = 1;
    second->interlace = 1;
    second->disposal = 2 << 2;
    const std::string path = Scratch("anim.gif");
    if (gif.SaveFile(path.c_str()) != 0) {
        Fail("cannot write the GIF seed");
    } else {
        const Bytes file = ReadAll(path);
        CGifObj back;
        back.LoadMemory(file.data(), file.size());
        if (back.GetImageNum() != 2 || !back.DecodeImage(1)) Fail("GIF seed does not read back");
        Put("media/gif/fuzz/corpus/gif_load_fuzz", "anim.gif", file);
        Put("media/frontends/fuzz/corpus/front_read_fuzz", "anim.gif", file);
        unlink(path.c_str());
    }
    // 'L', the minimum code size, the output size / 64, the code stream; the
    // long run makes the code size grow past 9 bits.
    for (int m : {2, 8}) {
        Bytes index(700);
        for (size_t i = 0; i < index.size(); ++i) index[i] = uint8_t(i < 400 ? (i / 5) % (1u << m) : i % 3);
        CGifObj lzw;
        Bytes code;
        lzw.Encode(index.data(), int64_t(index.size()), code, m);
        Put("media/gif/fuzz/corpus/gif_load_fuzz", "lzw_m" + std::to_string(m),
            Cat({{'L', uint8_t(m), uint8_t(index.size() / 64)}, code}));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds SOURCE_ROOT\n");
        return 2;
    }
    g_root = argv[1];
    MovieSeeds();
    PayloadSeeds();
    DctSeeds();
    PlayerDecoderSeeds();
    HuffmanSeeds();
    AdpcmSeeds();
    GifSeeds();
    return g_failures ? 1 : 0;
}
