// The engine's ZEM frame decoders against the media library's reader, the
// run-length and running-sum rules on hand-made payloads, damaged payloads
// (an error for that frame only, nothing written outside the buffers), the
// decode thread counts and the colour adjustment.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AviFile.h"
#include "Huffman.h"
#include "TestSupport.h"
#include "ThreadJoin.h"
#include "ZEMPlayerJNI.h"
#include "ZemPayload.h"
#include "winport.h"
#include "zem_movie_fixture.h"

using zemtest::TempDir;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 64;

uint32_t Fcc(int32_t codec) { return CAviFile::ZEMCodecFourCC(codec); }

bool IsDct(int32_t codec) { return codec == 2 || codec == 3 || codec == 6 || codec == 7; }

uint32_t Get32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void Put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

using zemfixture::Chunk;
using zemfixture::Picture;

// A ZEM movie written by the media library: key frames at 0 and 6, an
// empty chunk at 4 (the previous picture again).
void SaveMovie(const std::string& path, int32_t codec, int32_t w, int32_t h, int32_t frames)
{
    ASSERT_TRUE(zemfixture::WriteMovie(path, {codec, w, h, frames, 6, 4, false})) << "codec " << codec;
}

void LoadMovie(const std::string& path, int32_t w, int32_t h, std::vector<Chunk>* chunks, std::vector<Bytes>* pictures)
{
    ASSERT_TRUE(zemfixture::ReadMovie(path, w, h, chunks, pictures)) << path;
}

// Buffers with guard bytes after their useful length.
struct Guarded {
    Bytes b;
    size_t n;
    explicit Guarded(size_t len) : b(len + kGuardBytes, kGuard), n(len)
    {
        std::fill(b.begin(), b.begin() + static_cast<long>(len), 0);
    }
    uint8_t* data() { return b.data(); }
    bool GuardIntact() const
    {
        for (size_t i = n; i < b.size(); ++i)
            if (b[i] != kGuard) return false;
        return true;
    }
};

// Decodes every chunk in order as the player's reader does; an empty chunk
// keeps the picture. Returns the pictures.
std::vector<Bytes> DecodeAll(CZEMPlayerJNI& jni, int32_t codec, int32_t w, int32_t h, const std::vector<Chunk>& chunks)
{
    std::vector<Bytes> out;
    const size_t outBytes = static_cast<size_t>(w) * h * 4;
    Guarded work(static_cast<size_t>(std::max<int64_t>(CAviFile::ZEMContentSize(codec, w, h), 1)));
    Guarded pic(outBytes);
    if (IsDct(codec)) {
        EXPECT_EQ(jni.InitDctDecode(w, h), 0);
    }
    for (size_t i = 0; i < chunks.size(); ++i) {
        const Chunk& c = chunks[i];
        if (!c.payload.empty()) {
            const int32_t rc = IsDct(codec) ? jni.DecodeDctFrame(Fcc(codec), c.key, c.payload.data(),
                                                                 static_cast<uint32_t>(c.payload.size()), pic.data(),
                                                                 static_cast<uint32_t>(outBytes))
                                            : jni.DecodeFrame(Fcc(codec), c.key, c.payload.data(),
                                                              static_cast<uint32_t>(c.payload.size()), work.data(),
                                                              static_cast<uint32_t>(work.n), pic.data(), w, h, 1);
            EXPECT_EQ(rc, 0) << "codec " << codec << " frame " << i;
        }
        out.push_back(Bytes(pic.b.begin(), pic.b.begin() + static_cast<long>(outBytes)));
        EXPECT_TRUE(work.GuardIntact() && pic.GuardIntact());
    }
    if (IsDct(codec)) jni.EndDctDecode();
    return out;
}

class ThreadCountScope {
public:
    explicit ThreadCountScope(int32_t n) { CZEMPlayerJNI::SetDecodeThreadCountForTest(n); }
    ~ThreadCountScope() { CZEMPlayerJNI::SetDecodeThreadCountForTest(-1); }
};

}  // namespace

// Every codec, an even and an odd size, on 0, 2, 4 and 8 decode threads:
// the same pictures as the library's reader, frame by frame.
TEST(JniDecode, MatchesLibraryReaderForEveryCodecAndThreadCount)
{
    TempDir dir;
    struct Size {
        int32_t w, h;
    };
    for (const Size sz : {Size{96, 64}, Size{37, 21}}) {
        for (int32_t codec = 0; codec <= 8; ++codec) {
            SCOPED_TRACE("codec " + std::to_string(codec) + " size " + std::to_string(sz.w) + "x" +
                         std::to_string(sz.h));
            const std::string path = dir / ("m" + std::to_string(codec) + ".avi");
            SaveMovie(path, codec, sz.w, sz.h, 10);
            std::vector<Chunk> chunks;
            std::vector<Bytes> want;
            LoadMovie(path, sz.w, sz.h, &chunks, &want);
            ASSERT_EQ(chunks.size(), 10u);
            if (!IsDct(codec) && sz.w == 96) {
                // The eight-part form is what the threads split.
                ASSERT_EQ(Get32(chunks[0].payload.data()), 8u);
            }
            for (int32_t threads : {0, 2, 4, 8}) {
                ThreadCountScope scope(threads);
                CZEMPlayerJNI jni;
                ASSERT_EQ(jni.DecodeThreadCount(), threads);
                const std::vector<Bytes> got = DecodeAll(jni, codec, sz.w, sz.h, chunks);
                for (size_t i = 0; i < got.size(); ++i)
                    ASSERT_EQ(got[i], want[i]) << "frame " << i << " threads " << threads;
            }
        }
    }
}

// Files the converter writes (codecs 0-7, from an RGB source the library
// writes) decode to the library reader's pictures.
TEST(JniDecode, ConverterFilesMatchLibraryReader)
{
    const std::string zemconv = std::string(ZEM_BINARY_DIR) + "/converter/zemconv";
    if (!zemtest::FileExists(zemconv)) GTEST_SKIP() << "no " << zemconv;
    TempDir dir;
    const int32_t w = 64, h = 48;
    const std::string src = dir / "src.zem";
    SaveMovie(src, 1, w, h, 12);
    const struct {
        const char* name;
        int32_t codec;
    } cases[] = {{"ZEM2-YV12", 0}, {"ZEM2-RGB", 1}, {"ZEM2-DCT", 2}, {"ZEM2-DCT+", 3},
                 {"ZEM3-YV12", 4}, {"ZEM3-RGB", 5}, {"ZEM3-DCT", 6}, {"ZEM3-DCT+", 7}};
    // The conversions mostly wait: run them side by side.
    std::vector<int> rc(std::size(cases), -1);
    std::vector<std::string> log(std::size(cases));
    {
        std::vector<std::thread> runs;
        for (size_t k = 0; k < std::size(cases); ++k) {
            runs.emplace_back([&, k] {
                const std::string out = dir / (std::string(cases[k].name) + ".zem");
                rc[k] = zemtest::RunTool({zemconv, "-y", "-i", src, "-vcodec", cases[k].name, "-vk", "5", out},
                                         &log[k]);
            });
        }
        for (auto& t : runs) t.join();
    }
    for (size_t k = 0; k < std::size(cases); ++k) {
        const auto& c = cases[k];
        SCOPED_TRACE(c.name);
        ASSERT_EQ(rc[k], 0) << log[k];
        std::vector<Chunk> chunks;
        std::vector<Bytes> want;
        LoadMovie(dir / (std::string(c.name) + ".zem"), w, h, &chunks, &want);
        ASSERT_GE(chunks.size(), 10u);
        ThreadCountScope scope(8);
        CZEMPlayerJNI jni;
        const std::vector<Bytes> got = DecodeAll(jni, c.codec, w, h, chunks);
        for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << "frame " << i;
    }
}

// The decode threads end with their owner: stopping them (and destroying
// the decoder after a restart) joins every one, none is left to finish on
// its own after the queues and events it uses are gone.
TEST(JniDecode, DecodeThreadsAreJoinedByTheirOwner)
{
    TempDir dir;
    const int32_t w = 96, h = 64;
    const std::string path = dir / "m.avi";
    SaveMovie(path, 0, w, h, 4);
    std::vector<Chunk> chunks;
    std::vector<Bytes> want;
    LoadMovie(path, w, h, &chunks, &want);
    for (int32_t threads : {2, 8}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        ThreadCountScope scope(threads);
        const int before = zemtest::ProcessThreadCount();
        const uint64_t detachedBefore = DetachedThreadStartsForTest();
        {
            CZEMPlayerJNI jni;
            for (int round = 0; round < 3; ++round) {
                ASSERT_EQ(DecodeAll(jni, 0, w, h, chunks), want);
                jni.StopHuffmanThreads();
            }
            ASSERT_EQ(DecodeAll(jni, 0, w, h, chunks), want);
        }
        EXPECT_EQ(DetachedThreadStartsForTest(), detachedBefore);
        EXPECT_TRUE(zemtest::WaitUntil([&] { return zemtest::ProcessThreadCount() <= before; }, zemtest::kWaitLimit,
                                       "the decode threads are reaped"));
    }
}

TEST(JniDecode, ThreadCountFollowsProcessorCount)
{
    const struct {
        int32_t processors, threads;
    } cases[] = {{0, 0}, {1, 0}, {2, 2}, {3, 2}, {4, 4}, {7, 4}, {8, 8}, {64, 8}};
    for (const auto& c : cases) {
        ThreadCountScope scope(c.processors);
        CZEMPlayerJNI jni;
        EXPECT_EQ(jni.DecodeThreadCount(), c.threads) << c.processors << " processors";
    }
}

// Threads stop on request and start again with the next Huffman-coded frame.
TEST(JniDecode, HuffmanThreadsRestartAfterStop)
{
    ThreadCountScope scope(8);
    const int32_t w = 96, h = 64, codec = 1;
    const std::vector<uint32_t> px = Picture(w, h, 0);
    const Bytes rgb24 = zemfixture::Rgb24(px);
    const Bytes payload = zemfixture::KeyPayload(rgb24, true);
    ASSERT_EQ(Get32(payload.data()), 8u);
    CZEMPlayerJNI jni;
    Bytes work(rgb24.size()), out(px.size() * 4);
    for (int round = 0; round < 3; ++round) {
        std::fill(work.begin(), work.end(), 0);
        ASSERT_EQ(jni.DecodeFrame(Fcc(codec), 1, payload.data(), static_cast<uint32_t>(payload.size()), work.data(),
                                  static_cast<uint32_t>(work.size()), out.data(), w, h, 0),
                  0);
        EXPECT_EQ(work, rgb24);
        jni.StopHuffmanThreads();
    }
}

namespace {

Bytes Stored(const std::vector<uint32_t>& words, uint32_t flags = 0)
{
    Bytes p;
    Put32(p, 0);
    Put32(p, static_cast<uint32_t>(words.size() * 4) | flags);
    for (uint32_t w : words) Put32(p, w);
    return p;
}

}  // namespace

// A decode thread the system refuses to start: the threads that did start
// are stopped again and frames decode on the calling thread; the next
// Huffman-coded frame tries again. The DCT set-up reports a refused worker.
TEST(JniDecode, RefusedThreadStartsFallBackOrFail)
{
    ThreadCountScope scope(8);
    const int32_t w = 96, h = 64;
    const std::vector<uint32_t> px = Picture(w, h, 0);
    const Bytes rgb24 = zemfixture::Rgb24(px);
    const Bytes payload = zemfixture::KeyPayload(rgb24, true);
    CZEMPlayerJNI jni;
    Bytes work(rgb24.size()), out(px.size() * 4);
    auto decode = [&] {
        std::fill(work.begin(), work.end(), 0);
        return jni.DecodeFrame(Fcc(1), 1, payload.data(), static_cast<uint32_t>(payload.size()), work.data(),
                               static_cast<uint32_t>(work.size()), out.data(), w, h, 1);
    };
    {
        CThreadStartRefusalForTest refuse(1, 3);  // the fourth start fails
        EXPECT_EQ(decode(), 0);
        EXPECT_EQ(work, rgb24);
    }
    EXPECT_EQ(decode(), 0);
    EXPECT_EQ(work, rgb24);
    {
        CThreadStartRefusalForTest refuse(-1);
        EXPECT_EQ(jni.InitDctDecode(w, h), -1);
        Bytes any = Stored({1, 2});
        EXPECT_EQ(jni.DecodeDctFrame(Fcc(2), 1, any.data(), static_cast<uint32_t>(any.size()), out.data(),
                                     static_cast<uint32_t>(out.size())),
                  -1);
    }
    EXPECT_EQ(jni.InitDctDecode(w, h), 0);
}

// Delta frames of "ZEM8" (4 x 1 pixels, four 4-byte groups) over a known
// previous frame: literal words, runs, the run of 0 that skips, the escaped
// literal, and words that do not fit (refused, work buffer unchanged).
TEST(JniDecode, DeltaRunWordsApplyToTheWorkBuffer)
{
    const std::vector<uint32_t> prev = {0x10101010, 0x20202020, 0x30303030, 0x40404040};
    const struct {
        const char* name;
        std::vector<uint32_t> words;
        int32_t rc;
        std::vector<uint32_t> after;
    } cases[] = {
        {"literals", {0x01010101, 0x02020202, 0xFFFFFFFF, 0}, 0, {0x11111111, 0x22222222, 0x2F2F2F2F, 0x40404040}},
        {"run then literal", {0x77000003, 0x01020304, 0x00000001}, 0, {0x11121314, 0x21222324, 0x31323334, 0x40404041}},
        {"run of 0 skips", {0x77000003, 0, 0x05050505}, 0, {0x10101010, 0x20202020, 0x30303030, 0x45454545}},
        {"escaped literal",
         {0x77000001, 0x77000000, 0x77000002, 0x01000000},
         0,
         {0x87101010, 0x21202020, 0x31303030, 0x40404040}},
        {"short frame", {0x01010101}, 0, {0x11111111, 0x20202020, 0x30303030, 0x40404040}},
        {"run too long", {0x77000005, 0x01010101}, -1, prev},
        {"run lacks its word", {0x01010101, 0x77000002}, -1, prev},
        {"too many words", {1, 1, 1, 1, 1}, -1, prev},
        {"run past literals", {1, 1, 0x77000003, 1}, -1, prev},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes payload = Stored(c.words);
        Guarded work(16), out(16);
        std::memcpy(work.data(), prev.data(), 16);
        CZEMPlayerJNI jni;
        EXPECT_EQ(jni.DecodeFrame(Fcc(8), 0, payload.data(), static_cast<uint32_t>(payload.size()), work.data(), 16,
                                  out.data(), 4, 1, 1),
                  c.rc);
        std::vector<uint32_t> got(4);
        std::memcpy(got.data(), work.data(), 16);
        EXPECT_EQ(got, c.after);
        if (c.rc == 0) {
            EXPECT_EQ(0, std::memcmp(out.data(), work.data(), 16));  // one row: the picture
        }
        EXPECT_TRUE(work.GuardIntact() && out.GuardIntact());
    }
}

// Key frames of "ZEM4" and "ZEM5" carry byte differences at a distance of 3
// and 6 bytes; the running sum goes on across row ends and, for "ZEM5",
// leaves a frame shorter than one group alone. A content length that is
// not a multiple of 4 takes only its own bytes from the last delta word.
TEST(JniDecode, KeyRunningSumsAndPartialLastGroup)
{
    const struct {
        const char* name;
        int32_t codec, w, h;
        size_t stride;  // 0: no running sum
    } cases[] = {
        {"ZEM4 2x2 across the row end", 5, 2, 2, 3},
        {"ZEM5 4x2", 4, 4, 2, 6},
        {"ZEM5 1x1 shorter than a group", 4, 1, 1, 0},
        {"ZEM0 3x1 (9 bytes)", 1, 3, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto n = static_cast<size_t>(CAviFile::ZEMContentSize(c.codec, c.w, c.h));
        Bytes payload;
        Put32(payload, 0);
        Put32(payload, static_cast<uint32_t>(n) | zemriff::codec::kKeyBit);
        for (size_t i = 0; i < n; ++i) payload.push_back(1);
        Guarded work(n), out(static_cast<size_t>(c.w) * c.h * 4);
        CZEMPlayerJNI jni;
        ASSERT_EQ(jni.DecodeFrame(Fcc(c.codec), 1, payload.data(), static_cast<uint32_t>(payload.size()), work.data(),
                                  static_cast<uint32_t>(n), out.data(), c.w, c.h, 1),
                  0);
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(work.b[i], c.stride ? 1 + i / c.stride : 1) << "byte " << i;
        // A delta of one run adding 1 to every group touches the content only.
        const Bytes delta = Stored({0x77000000u | static_cast<uint32_t>((n + 3) / 4), 0x01010101});
        ASSERT_EQ(jni.DecodeFrame(Fcc(c.codec), 0, delta.data(), static_cast<uint32_t>(delta.size()), work.data(),
                                  static_cast<uint32_t>(n), out.data(), c.w, c.h, 0),
                  0);
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(work.b[i], (c.stride ? 1 + i / c.stride : 1) + 1) << "byte " << i;
        EXPECT_TRUE(work.GuardIntact() && out.GuardIntact());
    }
}

// Damaged payloads of every kind fail that frame with -1, write nothing
// outside the buffers, and the next key frame decodes as before.
TEST(JniDecode, DamagedPayloadFailsThatFrameOnly)
{
    const int32_t w = 64, h = 32;
    const std::vector<uint32_t> px = Picture(w, h, 3);
    Bytes rgb32(px.size() * 4);
    std::memcpy(rgb32.data(), px.data(), rgb32.size());
    const auto n = static_cast<uint32_t>(rgb32.size());
    CHuffman huff;
    Bytes good(zemriff::codec::PayloadCapacity(n));
    good.resize(zemriff::codec::BuildPayload(huff, rgb32.data(), n, zemriff::codec::kKeyBit, false, good.data()));
    ASSERT_EQ(Get32(good.data()), 8u);
    const uint32_t length = Get32(good.data() + 4) & zemriff::codec::kLengthMask;
    const size_t table = 8 + length;
    auto set32 = [](Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); };

    const struct {
        const char* name;
        int32_t key;
        std::function<void(Bytes&, uint32_t&)> damage;  // payload, payload length
        uint32_t workLen;
    } cases[] = {
        {"shorter than its header", 1, [](Bytes&, uint32_t& len) { len = 7; }, n},
        {"length past the payload", 1, [&](Bytes&, uint32_t& len) { len = static_cast<uint32_t>(table) - 1; }, n},
        {"part table cut off", 1, [&](Bytes&, uint32_t& len) { len = static_cast<uint32_t>(table) + 16; }, n},
        {"raw length beyond the work buffer", 1, [&](Bytes& p, uint32_t&) { set32(p, 8, n + 1); }, n},
        {"work buffer smaller than a frame", 1, [](Bytes&, uint32_t&) {}, n - 1},
        {"part start past the data", 1, [&](Bytes& p, uint32_t&) { set32(p, table + 12, 64 + 8 * length + 8); }, n},
        {"part starts out of order", 1,
         [&](Bytes& p, uint32_t&) {
             const uint32_t a = Get32(p.data() + table + 8), b = Get32(p.data() + table + 12);
             set32(p, table + 8, b);
             set32(p, table + 12, a);
         },
         n},
        {"part count 5", 1, [&](Bytes& p, uint32_t&) { set32(p, 0, 5); }, n},
        {"one stream cut short", 1,
         [&](Bytes& p, uint32_t& len) {
             p.resize(zemriff::codec::PayloadCapacity(n));
             zemriff::codec::BuildPayload(huff, rgb32.data(), n, zemriff::codec::kKeyBit, false, p.data(), false, 1);
             const uint32_t half = (Get32(p.data() + 4) & zemriff::codec::kLengthMask) / 2;
             set32(p, 4, half | zemriff::codec::kHuffmanBit | zemriff::codec::kKeyBit);
             len = 8 + half;
         },
         n},
        {"table header garbage", 1, [&](Bytes& p, uint32_t&) { std::memset(p.data() + 12, 0xFF, 40); }, n},
        {"stored length past the work buffer", 1,
         [&](Bytes& p, uint32_t& len) {
             p.assign(8 + n + 4, 0);
             set32(p, 4, n + 4);
             len = static_cast<uint32_t>(p.size());
         },
         n},
        {"delta raw length beyond any run-length words of a frame", 0,
         [&](Bytes& p, uint32_t&) {
             set32(p, 4, (Get32(p.data() + 4) & ~zemriff::codec::kKeyBit));
             set32(p, 8, static_cast<uint32_t>(zemriff::codec::RunLengthCapacity(n)) + 1);
         },
         n},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bad = good;
        uint32_t len = static_cast<uint32_t>(bad.size());
        c.damage(bad, len);
        Guarded work(n), out(n);
        CZEMPlayerJNI jni;
        EXPECT_EQ(jni.DecodeFrame(Fcc(8), c.key, bad.data(), len, work.data(), c.workLen, out.data(), w, h, 1), -1);
        EXPECT_TRUE(work.GuardIntact() && out.GuardIntact());
        ASSERT_EQ(jni.DecodeFrame(Fcc(8), 1, good.data(), static_cast<uint32_t>(good.size()), work.data(), n,
                                  out.data(), w, h, 1),
                  0);
        EXPECT_EQ(0, std::memcmp(work.data(), rgb32.data(), n));
    }
}

// A damaged DCT record fails its frame; deltas are then refused until a
// key frame decodes, which gives the picture of undamaged decoding.
TEST(JniDecode, DamagedDctRecordRecoversAtTheNextKeyFrame)
{
    TempDir dir;
    const int32_t w = 96, h = 64;
    for (int32_t codec : {2, 3, 6, 7}) {
        SCOPED_TRACE("codec " + std::to_string(codec));
        const std::string path = dir / "d.avi";
        SaveMovie(path, codec, w, h, 8);
        std::vector<Chunk> chunks;
        std::vector<Bytes> want;
        LoadMovie(path, w, h, &chunks, &want);
        CZEMPlayerJNI jni;
        ASSERT_EQ(jni.InitDctDecode(w, h), 0);
        const uint32_t outBytes = static_cast<uint32_t>(w) * h * 4;
        Guarded out(outBytes);
        auto decode = [&](const Bytes& p, bool key, uint32_t outLen) {
            return jni.DecodeDctFrame(Fcc(codec), key, p.data(), static_cast<uint32_t>(p.size()), out.data(), outLen);
        };
        ASSERT_EQ(decode(chunks[0].payload, true, outBytes), 0);
        Bytes bad = chunks[1].payload;
        bad.resize(bad.size() / 2);
        if (Get32(bad.data()) == 0) std::memcpy(bad.data() + 4, "\xFF\xFF\xFF\x00", 4);
        EXPECT_EQ(decode(bad, false, outBytes), -1);
        EXPECT_EQ(decode(chunks[2].payload, false, outBytes), -1);     // no reference until a key frame
        EXPECT_EQ(decode(chunks[0].payload, true, outBytes - 1), -1);  // output too small
        EXPECT_TRUE(out.GuardIntact());
        ASSERT_EQ(decode(chunks[6].payload, true, outBytes), 0);
        EXPECT_EQ(Bytes(out.b.begin(), out.b.begin() + outBytes), want[6]);
        EXPECT_EQ(decode(chunks[7].payload, false, outBytes), 0);
        EXPECT_EQ(Bytes(out.b.begin(), out.b.begin() + outBytes), want[7]);
    }
}

TEST(JniDecode, OtherFourCCsAreIgnored)
{
    CZEMPlayerJNI jni;
    Bytes p = Stored({1, 2, 3, 4}), work(16, 7), out(16, 7);
    EXPECT_EQ(jni.DecodeFrame(0x34363248u /* H264 */, 1, p.data(), static_cast<uint32_t>(p.size()), work.data(), 16,
                              out.data(), 4, 1, 1),
              0);
    EXPECT_EQ(
        jni.DecodeFrame(Fcc(2), 1, p.data(), static_cast<uint32_t>(p.size()), work.data(), 16, out.data(), 4, 1, 1), 0);
    EXPECT_EQ(jni.DecodeDctFrame(Fcc(8), 1, p.data(), static_cast<uint32_t>(p.size()), out.data(), 16), 0);
    EXPECT_EQ(work, Bytes(16, 7));
    EXPECT_EQ(out, Bytes(16, 7));
}

// One row per rule: each step alone, the order of two steps (the contrast
// product rounds down), the truncated inner division of saturation, and
// clamping at both ends. Byte 3 never changes.
TEST(JniAdjustColor, StepsRoundAndClamp)
{
    struct Px {
        uint8_t c[4];
    };
    const struct {
        const char* name;
        Px in;
        int32_t bOn, b, cOn, c, sOn, s, tOn, t;
        Px want;
    } cases[] = {
        {"brightness 100 adds 127", {{10, 20, 30, 40}}, 1, 100, 0, 0, 0, 0, 0, 0, {{137, 147, 157, 40}}},
        {"brightness -100 clamps at 0", {{100, 200, 50, 9}}, 1, -100, 0, 0, 0, 0, 0, 0, {{0, 73, 0, 9}}},
        {"brightness 100 clamps at 255", {{200, 128, 129, 9}}, 1, 100, 0, 0, 0, 0, 0, 0, {{255, 255, 255, 9}}},
        {"contrast 0 leaves bytes", {{0, 77, 255, 9}}, 0, 0, 1, 0, 0, 0, 0, 0, {{0, 77, 255, 9}}},
        {"contrast 100 clamps both ends", {{200, 20, 128, 9}}, 0, 0, 1, 100, 0, 0, 0, 0, {{255, 0, 128, 9}}},
        {"brightness then contrast rounding down",
         {{100, 100, 100, 9}},
         1,
         20,
         1,
         50,
         0,
         0,
         0,
         0,
         {{123, 123, 123, 9}}},
        {"saturation -100 gives gray", {{30, 60, 90, 9}}, 0, 0, 0, 0, 1, -100, 0, 0, {{60, 60, 60, 9}}},
        {"saturation -33 truncates inside", {{0, 0, 255, 9}}, 0, 0, 0, 0, 1, -33, 0, 0, {{27, 27, 199, 9}}},
        {"saturation 100 clamps", {{0, 128, 255, 9}}, 0, 0, 0, 0, 1, 100, 0, 0, {{0, 129, 255, 9}}},
        {"temperature 100", {{200, 77, 200, 9}}, 0, 0, 0, 0, 0, 0, 1, 100, {{119, 77, 239, 9}}},
        {"temperature -100 clamps", {{200, 77, 200, 9}}, 0, 0, 0, 0, 0, 0, 1, -100, {{255, 77, 159, 9}}},
        {"all off", {{1, 2, 3, 4}}, 0, 100, 0, 100, 0, 100, 0, 100, {{1, 2, 3, 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Three pixels and a row of two: every pixel of the picture is done.
        std::vector<uint32_t> px(6);
        for (uint32_t& p : px) std::memcpy(&p, c.in.c, 4);
        CZEMPlayerJNI::AdjustColor(px.data(), 3, 2, c.bOn, c.b, c.cOn, c.c, c.sOn, c.s, c.tOn, c.t);
        for (const uint32_t p : px) {
            uint8_t got[4];
            std::memcpy(got, &p, 4);
            EXPECT_EQ(std::vector<int>(got, got + 4), std::vector<int>(c.want.c, c.want.c + 4));
        }
    }
}
