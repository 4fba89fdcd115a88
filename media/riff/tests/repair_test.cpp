// Movie repair: recordings whose writer was killed, good files cut at random
// offsets, continuations with either size, video as stream 1, codec
// mapping and refusals, progress, and a stop during the copy. Every result
// is checked through the reader (chunk bytes in order) and, where
// installed, ffprobe.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

#include "AviFile.h"
#include "AviFileDetail.h"
#include "TestSupport.h"
#include "avi_test_support.h"
#include "codec_movie_support.h"
#include "play_support.h"

using zemriff::detail::FCC;
using zemriff::detail::Get32;

namespace {

struct Chunk {
    int stream;  // 0 video, 1 sound (as the repaired file numbers them)
    bool key;
    std::vector<uint8_t> bytes;
};

// Every chunk of a file through its reader, stream by stream.
bool ReadChunks(const std::string& path, std::vector<Chunk> out[2], uint32_t* fourcc = nullptr)
{
    CAviFile r;
    if (r.ReadOpen(path.c_str(), 0, 0, 0) != CAviFile::kOpenOk) return false;
    if (fourcc) *fourcc = r.m_BitmapInfoHeader->biCompression;
    const int32_t streams[2] = {r.GetVideoStreamNo(), r.GetAudioStreamNo()};
    for (int k = 0; k < 2; ++k) {
        if (streams[k] < 0) continue;
        for (int32_t i = 0; i < r.GetIndexNum(streams[k]); ++i) {
            uint32_t word = 0;
            if (!r.ReadChunkToWorkBuf(streams[k], i, &word)) return false;
            const uint32_t n = word & 0x7fffffffu;
            out[k].push_back({k, !(word & 0x80000000u), std::vector<uint8_t>(r.m_WorkBuf, r.m_WorkBuf + n)});
        }
    }
    return true;
}

// The repaired file holds a prefix of the original's chunks, in order, and
// ffprobe (when installed) lists as many packets.
void ExpectPrefix(const std::string& repaired, const std::vector<Chunk> original[2], size_t* videoCount = nullptr)
{
    std::vector<Chunk> got[2];
    ASSERT_TRUE(ReadChunks(repaired, got));
    for (int k = 0; k < 2; ++k) {
        ASSERT_LE(got[k].size(), original[k].size()) << "stream " << k;
        for (size_t i = 0; i < got[k].size(); ++i) {
            ASSERT_EQ(got[k][i].bytes, original[k][i].bytes) << "stream " << k << " chunk " << i;
            if (k == 0 && !got[k][i].bytes.empty()) {
                ASSERT_EQ(got[k][i].key, original[k][i].key) << i;
            }
        }
    }
    if (videoCount) *videoCount = got[0].size();
    if (avitest::FindTool("ffprobe").empty()) return;
    std::vector<avitest::ProbePacket> packets;
    ASSERT_TRUE(avitest::ProbePackets(repaired, false, &packets));
    size_t nonEmpty = 0;
    for (int k = 0; k < 2; ++k)
        for (const Chunk& c : got[k]) nonEmpty += c.bytes.empty() ? 0 : 1;
    EXPECT_EQ(packets.size(), nonEmpty);
    // ffprobe interleaves by time; within a stream the file order holds.
    int64_t last[2] = {-1, -1};
    for (const auto& p : packets) {
        ASSERT_TRUE(p.stream == 0 || p.stream == 1);
        EXPECT_GT(p.pos, last[p.stream]);
        last[p.stream] = p.pos;
    }
}

int32_t Repair(const std::string& src, const std::string& dst, std::atomic<int32_t>* stop = nullptr,
               std::atomic<int32_t>* progress = nullptr)
{
    std::atomic<int32_t> s{0}, p{0};
    CAviFile avi;
    return avi.MakeRemakeData(src.c_str(), dst.c_str(), stop ? stop : &s, progress ? progress : &p);
}

// The recording of RecordingKilledMidWay, run in its own process.
TEST(RecorderChild, DISABLED_SmallZem)
{
    std::string path;
    int ready = -1;
    if (!playtest::RecorderChild(&path, &ready)) GTEST_SKIP();
    CAviFile w;
    ASSERT_TRUE(w.WriteOpenZEM(path.c_str(), 64, 48, 30.0, 5, 80, 8000, 2, 16, 1, 0, 1));
    std::vector<uint8_t> pcm(1064);
    for (int32_t i = 0;; ++i) {
        auto f = codectest::MovingFrame(64, 48, i);
        w.WriteZEMVideo(f.data(), i % 10 == 0);
        for (size_t k = 0; k < pcm.size(); ++k) pcm[k] = static_cast<uint8_t>(k * 7 + i);
        w.WriteZEMAudio(pcm.data(), static_cast<int32_t>(pcm.size()));
        if (i % 30 == 29) playtest::FlushRecording(w);
        // Killed a little after the third flush, in mid-recording.
        const char c = 1;
        if (i == 89) {
            ASSERT_EQ(write(ready, &c, 1), 1);
        }
        if (i >= 89) usleep(200);
    }
}

// A recording killed with SIGKILL after some flushes: everything that
// reached the disk comes back, with its codec, frame rate and sound format.
TEST(Repair, RecordingKilledMidWay)
{
    avitest::TempDir dir;
    const std::string path = dir.Path("rec.zem");
    ASSERT_TRUE(playtest::KillRecorderWhenReady("RecorderChild.DISABLED_SmallZem", path));
    {
        CAviFile r;
        // Its headers were never completed: the reader does not see the frames.
        const bool opens = r.ReadOpen(path.c_str(), 0, 0, 0) == CAviFile::kOpenOk;
        EXPECT_FALSE(opens && r.GetIndexNum(0) >= 90);
    }

    const std::string fixed = dir.Path("fixed.zem");
    ASSERT_EQ(Repair(path, fixed), 1);
    CAviFile r;
    ASSERT_EQ(r.ReadOpen(fixed.c_str(), 0, 0, 0), CAviFile::kOpenOk);
    EXPECT_EQ(r.m_BitmapInfoHeader->biCompression, FCC("ZEM4"));  // codec 5
    EXPECT_EQ(r.m_MicroSecPerFrame, 33333);
    uint8_t* strh = CAviFile::SearchItem(r.m_ItemRoot, "strh", 0)->data;
    EXPECT_EQ(Get32(strh + 20), 333330u);  // scale at 30 fps
    EXPECT_EQ(r.m_WaveFormatEx[0] | r.m_WaveFormatEx[1] << 8, 0xFFFE);
    const int32_t frames = r.GetIndexNum(0);
    EXPECT_GE(frames, 90);
    EXPECT_GE(r.GetIndexNum(1), 90);
    std::vector<uint32_t> got(64 * 48);
    for (int32_t i = 0; i < frames; ++i) {
        r.m_VideoPlayIndexNo = i;
        ASSERT_EQ(r.GetVideoFrame32(reinterpret_cast<uint8_t*>(got.data())), 1) << i;
        const auto want = codectest::Expected(5, 64, 48, i);
        ASSERT_TRUE(codectest::SamePicture(5, got.data(), want.data(), got.size())) << "frame " << i;
    }
    if (!avitest::FindTool("ffprobe").empty()) {
        std::vector<avitest::ProbePacket> packets;
        ASSERT_TRUE(avitest::ProbePackets(fixed, false, &packets));
        EXPECT_EQ(packets.size(), static_cast<size_t>(frames + r.GetIndexNum(1)));
    }
}

// A good file cut at random offsets: the chunks before the cut come back in
// order, the one cut through is left out.
TEST(Repair, GoodFileCutAtRandomOffsets)
{
    avitest::TempDir dir;
    const std::string path = dir.Path("good.zem");
    playtest::SoundMovie m;
    m.codec = 1;
    m.frames = 120;
    m.adpcm = 1;
    ASSERT_TRUE(playtest::WriteSoundMovie(path, m, nullptr));
    std::vector<Chunk> original[2];
    ASSERT_TRUE(ReadChunks(path, original));
    const auto bytes = avitest::ReadFileBytes(path);
    std::mt19937 rng(11);
    // Cuts fall after the header: a file cut inside its header has no
    // usable header and is refused.
    HANDLE h = CreateFileW(path.c_str(), 0);
    tagAviItem* tree = CAviFile::ParseFile(h, 0);
    CloseHandle(h);
    const size_t movi = static_cast<size_t>(CAviFile::SearchItem(tree, "movi", 0)->filePos);
    CAviFile::DelItem(tree);
    ASSERT_TRUE(avitest::WriteFileBytes(dir.Path("head.zem"),
                                        std::vector<uint8_t>(bytes.begin(), bytes.begin() + 2000)));
    EXPECT_EQ(Repair(dir.Path("head.zem"), dir.Path("none.zem")), 0);
    std::uniform_int_distribution<size_t> at(movi, bytes.size() - 1);
    size_t whole = 0;
    for (int run = 0; run < 20; ++run) {
        const size_t cut = at(rng);
        const std::string src = dir.Path("cut.zem"), dst = dir.Path("fixed.zem");
        ASSERT_TRUE(avitest::WriteFileBytes(src, std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut)));
        ASSERT_EQ(Repair(src, dst), 1) << "cut at " << cut;
        size_t n = 0;
        ExpectPrefix(dst, original, &n);
        if (HasFatalFailure()) return;
        whole = std::max(whole, n);
    }
    EXPECT_GT(whole, 0u);
    // Uncut, every chunk comes back.
    ASSERT_EQ(Repair(path, dir.Path("all.zem")), 1);
    size_t n = 0;
    ExpectPrefix(dir.Path("all.zem"), original, &n);
    EXPECT_EQ(n, original[0].size());
}

// Serialises a tree item as it stands (lists by their children).
void Emit(const tagAviItem* item, std::vector<uint8_t>& out)
{
    auto put32 = [&out](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    const bool list = item->listType[0] != 0;
    out.insert(out.end(), item->chunkId, item->chunkId + 4);
    const size_t sizeAt = out.size();
    put32(0);
    if (list) {
        out.insert(out.end(), item->listType, item->listType + 4);
        for (int32_t i = 0; i < item->childNum; ++i) Emit(item->child[i], out);
    } else if (item->data) {
        out.insert(out.end(), item->data, item->data + item->size);
    } else {
        out.insert(out.end(), item->size, 0);
    }
    const uint32_t size = static_cast<uint32_t>(out.size() - sizeAt - 4);
    std::memcpy(out.data() + sizeAt, &size, 4);
    if (out.size() & 1) out.push_back(0);
}

void EmitChunk(const char* id, const std::vector<uint8_t>& data, std::vector<uint8_t>& out)
{
    out.insert(out.end(), id, id + 4);
    const uint32_t n = static_cast<uint32_t>(data.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    out.insert(out.end(), data.begin(), data.end());
    if (n & 1) out.push_back(0);
}

// A damaged recording made by hand: the header list of a real ZEM file
// (streams swapped when videoSecond), a first RIFF and one continuation
// whose size field is 12 (never rewritten) or its real size, and no index.
std::vector<uint8_t> HandMadeRecording(const std::string& headerSource, bool videoSecond, bool realAvixSize,
                                       std::vector<Chunk> expect[2])
{
    HANDLE h = CreateFileW(headerSource.c_str(), 0);
    tagAviItem* tree = CAviFile::ParseFile(h, 0);
    CloseHandle(h);
    tagAviItem* hdrl = CAviFile::SearchItem(tree, "hdrl", 0);
    if (videoSecond) {
        int32_t a = -1, b = -1;
        for (int32_t i = 0; i < hdrl->childNum; ++i)
            if (std::memcmp(hdrl->child[i]->listType, "strl", 4) == 0) (a < 0 ? a : b) = i;
        std::swap(hdrl->child[a], hdrl->child[b]);
    }
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '};
    Emit(hdrl, out);
    CAviFile::DelItem(tree);
    const char* vkey = videoSecond ? "01db" : "00db";
    const char* vdiff = videoSecond ? "01dc" : "00dc";
    const char* snd = videoSecond ? "00wb" : "01wb";
    auto movi = [&](int first, int count, std::vector<uint8_t>& o) {
        const size_t at = o.size();
        o.insert(o.end(), {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'm', 'o', 'v', 'i'});
        for (int i = first; i < first + count; ++i) {
            auto v = avitest::ChunkBytes(0, i, i == first + 3 ? 0 : static_cast<uint32_t>(100 + i));
            const bool key = i % 5 == 0;
            EmitChunk(key ? vkey : vdiff, v, o);
            expect[0].push_back({0, key, v});
            if (i % 7 == 0) EmitChunk("JUNK", std::vector<uint8_t>(9, 0), o);
            auto s = avitest::ChunkBytes(1, i, 64);
            EmitChunk(snd, s, o);
            expect[1].push_back({1, true, s});
        }
        (void)at;
    };
    movi(0, 20, out);
    const size_t riff1 = out.size() - 8;
    std::memcpy(out.data() + 4, &riff1, 4);
    const size_t avix = out.size();
    out.insert(out.end(), {'R', 'I', 'F', 'F', 12, 0, 0, 0, 'A', 'V', 'I', 'X'});
    movi(20, 15, out);
    if (realAvixSize) {
        const uint32_t s = static_cast<uint32_t>(out.size() - avix - 8);
        std::memcpy(out.data() + avix + 4, &s, 4);
    }
    return out;
}

TEST(Repair, ContinuationsVideoSecondAndEmptyChunks)
{
    avitest::TempDir dir;
    const std::string head = dir.Path("head.zem");
    {
        CAviFile w;
        ASSERT_EQ(w.WriteOpenZEMContainer(head.c_str(), 32, 16, 25.0, 1, 8000, 1, 16, 0), 1);
        ASSERT_EQ(w.Close(), 0);
    }
    for (bool videoSecond : {false, true})
        for (bool realSize : {false, true}) {
            std::vector<Chunk> expect[2];
            const auto bytes = HandMadeRecording(head, videoSecond, realSize, expect);
            const std::string src = dir.Path("hand.zem"), dst = dir.Path("fixed.zem");
            ASSERT_TRUE(avitest::WriteFileBytes(src, bytes));
            ASSERT_EQ(Repair(src, dst), 1) << videoSecond << realSize;
            std::vector<Chunk> got[2];
            ASSERT_TRUE(ReadChunks(dst, got));
            ASSERT_EQ(got[0].size(), expect[0].size()) << videoSecond << realSize;
            ASSERT_EQ(got[1].size(), expect[1].size());
            for (int k = 0; k < 2; ++k)
                for (size_t i = 0; i < got[k].size(); ++i) ASSERT_EQ(got[k][i].bytes, expect[k][i].bytes) << k << i;
            EXPECT_TRUE(got[0][3].bytes.empty());
            EXPECT_TRUE(got[0][5].key);
            EXPECT_FALSE(got[0][6].key);
        }
}

// The codec comes from the FourCC ("3333" is the old name of codec 0);
// raw RGB32, unknown FourCCs and header values that cannot be divided by
// are refused.
TEST(Repair, CodecMappingAndRefusals)
{
    avitest::TempDir dir;
    const std::string path = dir.Path("v.zem");
    playtest::SoundMovie m;
    m.codec = 1;
    m.frames = 12;
    ASSERT_TRUE(playtest::WriteSoundMovie(path, m, nullptr));
    const auto bytes = avitest::ReadFileBytes(path);
    HANDLE h = CreateFileW(path.c_str(), 0);
    tagAviItem* tree = CAviFile::ParseFile(h, 0);
    CloseHandle(h);
    const int64_t strfData = CAviFile::SearchItem(tree, "strf", 0)->filePos + 8;
    const int64_t avihData = CAviFile::SearchItem(tree, "avih", 0)->filePos + 8;
    const int64_t soundFmt = CAviFile::SearchItem(tree, "strf", 1)->filePos + 8;
    CAviFile::DelItem(tree);

    struct {
        const char* name;
        int64_t at;
        uint32_t value;
        int32_t result;
        const char* fourcc;
    } cases[] = {
        {"3333", strfData + 16, FCC("3333"), 1, "ZEM1"},
        {"ZEM5", strfData + 16, FCC("ZEM5"), 1, "ZEM5"},
        {"ZEM7", strfData + 16, FCC("ZEM7"), 1, "ZEM7"},
        {"ZEM8", strfData + 16, FCC("ZEM8"), 0, nullptr},
        {"XVID", strfData + 16, FCC("XVID"), 0, nullptr},
        {"no period", avihData, 0, 0, nullptr},
        {"negative period", avihData, 0x80000000u, 0, nullptr},
        {"no rate", soundFmt + 4, 0, 0, nullptr},
        {"no width", strfData + 4, 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        auto b = bytes;
        std::memcpy(b.data() + c.at, &c.value, 4);
        const std::string src = dir.Path("x.zem"), dst = dir.Path(std::string("out-") + c.name + ".zem");
        ASSERT_TRUE(avitest::WriteFileBytes(src, b));
        ASSERT_EQ(Repair(src, dst), c.result) << c.name;
        if (!c.fourcc) continue;
        uint32_t fcc = 0;
        std::vector<Chunk> got[2];
        ASSERT_TRUE(ReadChunks(dst, got, &fcc)) << c.name;
        EXPECT_EQ(fcc, FCC(c.fourcc)) << c.name;
        EXPECT_EQ(got[0].size(), 12u);
    }
    EXPECT_EQ(Repair(dir.Path("missing.zem"), dir.Path("o.zem")), 0);
}

// Many small chunks, so that the copy takes a while.
std::string ManyChunks(const avitest::TempDir& dir, std::vector<Chunk> original[2])
{
    const std::string path = dir.Path("many.zem");
    CAviFile w;
    EXPECT_EQ(w.WriteOpenZEMContainer(path.c_str(), 16, 16, 30.0, 1, 8000, 1, 8, 0), 1);
    for (int i = 0; i < 6000; ++i) {
        auto v = avitest::ChunkBytes(0, i, 40);
        auto s = avitest::ChunkBytes(1, i, 20);
        w.WriteStream(0, i % 30 == 0, 40, v.data());
        w.WriteStream(1, 1, 20, s.data());
    }
    EXPECT_EQ(w.Close(), 0);
    EXPECT_TRUE(ReadChunks(path, original));
    return path;
}

// Progress climbs from 0 to 50 while scanning and on to 100 while copying;
// a stop during the copy leaves a closed, readable file with the chunks
// copied so far and the repair returns 0.
TEST(Repair, ProgressAndStopDuringCopy)
{
    avitest::TempDir dir;
    std::vector<Chunk> original[2];
    const std::string src = ManyChunks(dir, original);

    std::atomic<int32_t> stop{0}, progress{-1};
    std::atomic<bool> done{false};
    std::vector<int32_t> seen;
    zemtest::TestThread watch([&] {
        int32_t last = -2;
        while (!done.load()) {
            const int32_t p = progress.load();
            if (p != last) seen.push_back(last = p);
        }
    });
    ASSERT_EQ(Repair(src, dir.Path("full.zem"), &stop, &progress), 1);
    done = true;
    watch.Join(zemtest::kWaitLimit, "the progress watcher");
    EXPECT_EQ(progress.load(), 100);
    bool copying = false;
    for (size_t i = 0; i < seen.size(); ++i) {
        ASSERT_GE(seen[i], -1);
        ASSERT_LE(seen[i], 100);
        if (seen[i] > 50) copying = true;
        if (copying)
            ASSERT_GE(seen[i], seen[i - 1]) << "copy progress went back";
        else
            ASSERT_LE(seen[i], 50);
    }

    // Stop once the copy is well under way. The stopper races the copy: on
    // a busy machine it may not run before the copy ends (the repair then
    // succeeds), so the stop is tried again until one lands mid-copy.
    int32_t r = 1;
    for (int attempt = 0; attempt < 50 && r == 1; ++attempt) {
        progress = 0;
        stop = 0;
        done = false;
        zemtest::TestThread stopper([&] {
            while (progress.load() < 70 && !done.load()) {
            }
            stop = 1;
        });
        r = Repair(src, dir.Path("part.zem"), &stop, &progress);
        done = true;
        stopper.Join(zemtest::kWaitLimit, "the stopper");
    }
    ASSERT_EQ(r, 0) << "no stop landed during the copy";
    size_t n = 0;
    ExpectPrefix(dir.Path("part.zem"), original, &n);
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, original[0].size());

    // A stop already set ends in the scan, with nothing written.
    stop = 1;
    EXPECT_EQ(Repair(src, dir.Path("none.zem"), &stop, &progress), 0);
    EXPECT_TRUE(avitest::ReadFileBytes(dir.Path("none.zem")).empty());
}

}  // namespace
