// The join of a split ZEM export's part files: every chunk of every part,
// in order, with its key flag; nothing but a finished output is left.
#include "ZemPartJoin.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "AviFile.h"

using namespace zemcut;

namespace {

// Aggregate, so a test writes {frames, blocks} and may add w, h and noise; {2, 6} means two
// pictures and six sound blocks at 64 x 48.
struct PartLayout {
    int32_t frames;  // pictures; every third one is followed by an empty filler chunk
    int32_t blocks;  // sound blocks of 4096 stereo frames; -1: no sound stream
    int32_t w = 64;
    int32_t h = 48;
    bool noise = false;
};

// One part as an export thread writes it: codec 1 (raw RGB), 30 fps, sound
// 44,100 Hz stereo 16-bit. Pixels and samples carry the part and position.
bool WritePart(const std::string& path, int32_t partNo, const PartLayout& layout)
{
    CAviFile avi;
    // Zero blocks still declares a sound stream that stays empty, while -1 leaves the stream out
    // by passing zero rate, channels and bits.
    const bool sound = layout.blocks >= 0;
    if (!avi.WriteOpenZEM(path.c_str(), layout.w, layout.h, 30.0, 1, 80, sound ? 44100 : 0, sound ? 2 : 0,
                          sound ? 16 : 0, 0, 0, 1))
        return false;
    std::vector<uint32_t> pic(static_cast<size_t>(layout.w) * layout.h);
    // Seeding with the part number makes the noise differ between parts yet repeat from run to
    // run.
    std::mt19937 rng(static_cast<uint32_t>(partNo));
    std::vector<int16_t> pcm(4096 * 2);
    int32_t block = 0;
    // Runs until pictures and sound blocks are both used up. With {2, 6}, pass 1 writes the second
    // picture and block 0, and passes 2 to 6 write blocks 1 to 5 alone.
    for (int32_t i = 0; i < layout.frames || (sound && block < layout.blocks); ++i) {
        if (i < layout.frames) {
            // Part 2, picture 5 is filled with 0xFF020005, so a picture copied from the wrong part
            // or position compares unequal.
            for (auto& p : pic)
                p = layout.noise ? static_cast<uint32_t>(rng()) | 0xFF000000u
                                 : 0xFF000000u | static_cast<uint32_t>(partNo << 16 | i);
            // Pictures 0, 4, 8 and so on are flagged as keys, so a part with pictures begins with
            // a key and both flag values occur once there are two or more.
            avi.WriteZEMVideo(pic.data(), i % 4 == 0 ? 1 : 0);
            // Fillers come after pictures 2, 5, 8 and so on: nine pictures make twelve video
            // chunks. They check that the join keeps empty chunks too.
            if (i % 3 == 2) avi.WriteZEMVideo(nullptr, 0);
        }
        // While pictures last, sound goes in after the odd ones only, which interleaves the
        // streams; afterwards each pass writes one block. {9, 4} places its blocks after pictures
        // 1, 3, 5 and 7.
        if (sound && block < layout.blocks && (i % 2 == 1 || i >= layout.frames)) {
            // Part 1, block 2, sample 3 holds 1000 + 20 + 3 = 1023. Part numbers must stay small
            // enough for the sum to fit in 16 bits.
            for (size_t s = 0; s < pcm.size(); ++s) pcm[s] = static_cast<int16_t>(partNo * 1000 + block * 10 + s % 7);
            avi.WriteZEMAudio(pcm.data(), static_cast<int32_t>(pcm.size() * 2));
            ++block;
        }
    }
    return avi.CloseZEM() == 0;
}

struct Chunk {
    bool key;
    std::vector<uint8_t> bytes;
    // The key flag takes part in equality, so a join that copies the bytes but loses the flag
    // fails the comparison.
    bool operator==(const Chunk& o) const { return key == o.key && bytes == o.bytes; }
};

struct Chunks {
    std::vector<Chunk> video;
    std::vector<Chunk> audio;
    int32_t streams = 0;
};

// Every chunk of a ZEM file by kind, in file order of each stream.
bool ReadChunks(const std::string& path, Chunks& out)
{
    CAviFile avi;
    if (avi.ReadOpen(path.c_str(), 0, 0, 0) != CAviFile::kOpenOk) return false;
    const int32_t vs = avi.GetVideoStreamNo();
    const int32_t as = avi.GetAudioStreamNo();
    // Derived from the presence of sound alone; a video stream is taken for granted.
    out.streams = as >= 0 ? 2 : 1;
    for (int32_t stream : {vs, as}) {
        if (stream < 0) continue;
        auto& list = stream == vs ? out.video : out.audio;
        for (int32_t i = 0; i < avi.GetIndexNum(stream); ++i) {
            int64_t pos = 0;
            uint32_t word = 0;
            if (!avi.GetDataIndex(stream, i, &pos, &word)) return false;
            // The top bit of the index word marks a chunk that is not a key, and the other 31 bits
            // are its length. 0x00002400 is a key chunk of 9216 bytes; 0x80000000 is an empty
            // chunk without the key flag.
            Chunk c{(word & 0x80000000u) == 0, std::vector<uint8_t>(word & 0x7FFFFFFFu)};
            // An empty chunk has nothing to read but is still added to the list, so fillers count
            // in the comparison.
            if (!c.bytes.empty() && !avi.GetFileData(pos, static_cast<uint32_t>(c.bytes.size()), c.bytes.data()))
                return false;
            list.push_back(std::move(c));
        }
    }
    return true;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

class ZemPartJoin : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string t = ::testing::TempDir() + "zemjoin.XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs the string's own writable
        // buffer, and dir is taken from t only afterwards.
        ASSERT_NE(mkdtemp(t.data()), nullptr);
        dir = t;
        out = dir + "/out.zem";
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    // Writes the parts and returns their paths.
    std::vector<std::string> MakeParts(const std::vector<PartLayout>& layouts)
    {
        std::vector<std::string> paths;
        for (size_t i = 0; i < layouts.size(); ++i) {
            // The names depend only on the index, so a second call in the same test uses the same
            // paths again.
            paths.push_back(dir + "/ZEMCutTmp_" + std::to_string(i) + ".bin");
            // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used
            // in a function that returns one.
            EXPECT_TRUE(WritePart(paths.back(), static_cast<int32_t>(i), layouts[i]));
        }
        return paths;
    }

    int32_t Join(const std::vector<std::string>& paths, const tagZemJoinHooks& hooks = {})
    {
        // These pointers borrow from the strings in paths, which must stay alive and unchanged
        // during the call.
        std::vector<const char*> p;
        for (const auto& s : paths) p.push_back(s.c_str());
        return concat_AVI(static_cast<int32_t>(p.size()), p.data(), out.c_str(), 10.0, hooks);
    }

    std::string dir;
    std::string out;
};

}  // namespace

TEST_F(ZemPartJoin, CopiesEveryChunkOfEveryPartInOrder)
{
    struct Case {
        const char* name;
        std::vector<PartLayout> parts;
    };
    const Case cases[] = {
        {"picture and sound", {{9, 4}, {7, 3}, {10, 5}}},
        {"picture only", {{5, -1}, {6, -1}, {4, -1}}},
        {"one part", {{8, 4}}},
        {"sound running past the pictures", {{2, 6}, {3, 1}}},
        {"empty parts before the last", {{0, 0}, {0, 0}, {3, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> paths = MakeParts(c.parts);
        std::vector<int32_t> progress;
        tagZemJoinHooks hooks;
        hooks.progress = [&](int32_t p) { progress.push_back(p); };
        ASSERT_EQ(Join(paths, hooks), kZemJoinOk);

        // The expected result is each part read back with the same reader and appended in part
        // order, video and audio kept apart.
        Chunks expect;
        for (const auto& p : paths) {
            Chunks part;
            ASSERT_TRUE(ReadChunks(p, part));
            // Overwritten by each part, which works because the parts within one case either all
            // have a sound stream or all lack one.
            expect.streams = part.streams;
            expect.video.insert(expect.video.end(), part.video.begin(), part.video.end());
            expect.audio.insert(expect.audio.end(), part.audio.begin(), part.audio.end());
        }
        Chunks got;
        ASSERT_TRUE(ReadChunks(out, got));
        EXPECT_EQ(got.streams, expect.streams);
        // Sizes are compared with EXPECT_EQ so that a failure shows the counts; contents go
        // through EXPECT_TRUE so that it does not print chunk bytes.
        EXPECT_EQ(got.video.size(), expect.video.size());
        EXPECT_TRUE(got.video == expect.video);
        EXPECT_EQ(got.audio.size(), expect.audio.size());
        EXPECT_TRUE(got.audio == expect.audio);
        ASSERT_FALSE(progress.empty());
        // Progress may repeat a value but must not fall.
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

        CAviFile check, first;
        ASSERT_EQ(check.ReadOpen(out.c_str(), 0, 0, 0), CAviFile::kOpenOk);
        ASSERT_EQ(first.ReadOpen(paths[0].c_str(), 0, 0, 0), CAviFile::kOpenOk);
        EXPECT_DOUBLE_EQ(check.GetFrameRate(), first.GetFrameRate());
    }
}

TEST_F(ZemPartJoin, ChunkLargerThanEightMegabytes)
{
    // A raw key frame of noise at 2048 x 1536 is 9 MB.
    const std::vector<std::string> paths = MakeParts({{1, -1, 2048, 1536, true}, {1, -1, 2048, 1536, true}});
    ASSERT_EQ(Join(paths), kZemJoinOk);
    Chunks a, b, got;
    ASSERT_TRUE(ReadChunks(paths[0], a));
    ASSERT_TRUE(ReadChunks(paths[1], b));
    ASSERT_TRUE(ReadChunks(out, got));
    // Guards the premise of the test: 2048 x 1536 x 3 bytes is 9,437,184, above the 8,388,608
    // limit.
    ASSERT_GT(a.video[0].bytes.size(), 8388608u);
    ASSERT_EQ(got.video.size(), 2u);
    EXPECT_TRUE(got.video[0] == a.video[0]);
    EXPECT_TRUE(got.video[1] == b.video[0]);
}

TEST_F(ZemPartJoin, FailuresLeaveNoOutput)
{
    const std::vector<std::string> good = MakeParts({{4, 2}, {4, 2}});
    const std::string garbage = dir + "/garbage.bin";
    {
        FILE* f = std::fopen(garbage.c_str(), "wb");
        // The text starts with RIFF, so the first four letters alone must not be enough to accept
        // a part.
        std::fputs("RIFF not a movie", f);
        std::fclose(f);
    }
    const std::string silent = dir + "/silent.bin";
    ASSERT_TRUE(WritePart(silent, 5, {4, -1}));

    struct Case {
        const char* name;
        std::vector<std::string> parts;
        std::string outPath;
        bool stop;
        int32_t result;
    };
    const Case cases[] = {
        {"a part removed before the join", {good[0], dir + "/gone.bin"}, out, false, kZemJoinBadPart},
        {"the first part removed", {dir + "/gone.bin", good[1]}, out, false, kZemJoinBadPart},
        {"a part that is no movie", {good[0], garbage}, out, false, kZemJoinBadPart},
        {"a part without the sound stream", {good[0], silent}, out, false, kZemJoinBadPart},
        {"output in a missing folder", good, dir + "/missing/out.zem", false, kZemJoinWriteFailed},
        {"stopped", good, out, true, kZemJoinStopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The export reserves the name with an empty file first.
        if (FILE* f = std::fopen(c.outPath.c_str(), "wb")) std::fclose(f);
        // The flag is already set when the join starts in the stopped case, so the outcome does
        // not depend on timing.
        std::atomic<bool> stop{c.stop};
        tagZemJoinHooks hooks;
        hooks.stopReq = &stop;
        std::vector<const char*> p;
        for (const auto& s : c.parts) p.push_back(s.c_str());
        EXPECT_EQ(concat_AVI(static_cast<int32_t>(p.size()), p.data(), c.outPath.c_str(), 1.0, hooks), c.result);
        // The reserved empty file has to be gone as well, even when the join fails on its very
        // first part.
        EXPECT_FALSE(Exists(c.outPath));
    }
    EXPECT_EQ(concat_AVI(0, nullptr, out.c_str(), 1.0), kZemJoinBadPart);
}

TEST_F(ZemPartJoin, FullDiskFailsTheJoin)
{
    // A file-size limit below the output stands for a full disk; it is set
    // in a child process of its own (started afresh, so no thread of this
    // process is copied into it).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Written before the limit applies. Each part holds about 473,000 bytes of pictures and sound,
    // so the joined output must run past 256 KB.
    const std::vector<std::string> paths = MakeParts({{30, 12}, {30, 12}});
    auto limitedJoin = [&] {
        // By default this signal ends the process when the limit is passed; ignored, the write
        // returns an error that the join can report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{256 * 1024, 256 * 1024};
        setrlimit(RLIMIT_FSIZE, &lim);
        std::vector<const char*> p;
        for (const auto& s : paths) p.push_back(s.c_str());
        const int32_t r = concat_AVI(2, p.data(), out.c_str(), 1.0);
        const bool left = Exists(out);
        std::error_code ec;
        // _exit skips TearDown, so the child must remove its directory itself. Having been started
        // afresh, it ran SetUp again and owns a different directory from the parent's.
        std::filesystem::remove_all(dir, ec);
        // Any other outcome exits with 10 plus the join's result, which lets the exit code tell
        // what went wrong.
        _exit(r == kZemJoinWriteFailed && !left ? 0 : 10 + r);
    };
    EXPECT_EXIT(limitedJoin(), ::testing::ExitedWithCode(0), "");
}
