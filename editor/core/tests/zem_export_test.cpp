// The ZEM export: the split of the range, the frame layouts, and whole
// exports of a two-item edit list read back from the written file (frame
// numbers in order, the sound's length), in one part and split over
// parts joined afterwards, and the failures that must leave nothing.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AviFile.h"
#include "BmpUtil.h"
#include "ControllerFixture.h"
#include "DialogThreads.h"
#include "EditorState.h"
#include "SplitColourZem.h"
#include "TestSupport.h"
#include "ZemExport.h"
#include "avf_test_support.h"
#ifndef ZEMCONV_PATH
#define ZEMCONV_PATH "zemconv"
#endif
#include "../../../converter/tests/drivers_support.h"

using namespace zemcut;

namespace fs = std::filesystem;

namespace {

constexpr double kBlockSec = 4096.0 / 44100.0;

bool MakeZemExportFixtures(const std::string& dir)
{
    // 90 numbered pictures at 30 fps with 3 s of stereo sound (a sine at
    // an eighth of full scale); 1 s of 3840 x 2160 noise with sound; 3 frames of 641 x 481, red left and blue right.
    return avftest::Ffmpeg({"-f", "lavfi", "-i", drvtest::NumberedPictures(30, 90), "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=44100:d=3", "-ac", "2", "-c:a", "pcm_s16le", "-c:v",
                            "libx264", "-g", "10", "-pix_fmt", "yuv420p", dir + "/n90s.mov"}) &&
           avftest::Ffmpeg({"-f",
                            "lavfi",
                            "-i",
                            "testsrc2=s=3840x2160:r=30:d=1,noise=alls=30:allf=t",
                            "-f",
                            "lavfi",
                            "-i",
                            "sine=frequency=440:sample_rate=44100:d=1",
                            "-ac",
                            "2",
                            "-c:a",
                            "pcm_s16le",
                            "-c:v",
                            "libx264",
                            "-preset",
                            "ultrafast",
                            "-crf",
                            "30",
                            "-pix_fmt",
                            "yuv420p",
                            dir + "/noise4k.mov"}) &&
           WriteSplitColourZem(dir + "/odd.zem", 641, 481, 0xFFFF0000u, 0xFF0000FFu);
}

// `frames` numbered pictures (64 x 48, 30 fps, codec `codec`; eight stripes
// 8 pixels wide carry the bits of the number, white for 1) with a key frame
// only every `keyEvery`, and a stereo sound whose samples follow no block
// pattern, written in one chunk per frame.
bool WriteNumberedZem(const std::string& path, int32_t codec, int32_t frames, int32_t keyEvery)
{
    constexpr int32_t kW = 64, kH = 48;
    CAviFile avi;
    if (!avi.WriteOpenZEM(path.c_str(), kW, kH, 30.0, codec, 90, 44100, 2, 16, 0, 0, 1)) return false;
    std::vector<uint32_t> px(static_cast<size_t>(kW) * kH);
    std::vector<int16_t> pcm(44100 / 30 * 2);
    int64_t sample = 0;
    for (int32_t f = 0; f < frames; ++f) {
        for (size_t i = 0; i < pcm.size(); i += 2, ++sample) {
            pcm[i] = static_cast<int16_t>(sample % 30011 - 15000);
            pcm[i + 1] = static_cast<int16_t>(-(sample % 20011));
        }
        if (avi.WriteZEMAudio(pcm.data(), static_cast<int32_t>(pcm.size() * 2)) != 1) return false;
        for (int32_t x = 0; x < kW; ++x) {
            const uint32_t c = (f >> (x / 8)) & 1 ? 0xFFFFFFFFu : 0xFF000000u;
            for (int32_t y = 0; y < kH; ++y) px[static_cast<size_t>(y) * kW + x] = c;
        }
        avi.WriteZEMVideo(px.data(), f % keyEvery == 0 ? 1 : 0);
    }
    return avi.CloseZEM() == 0;
}

// A function, not a constant: code after a skip that is known at compile
// time would be unreachable to the compiler.
bool UnderAddressSanitizer()
{
    bool on = false;
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    on = true;
#endif
#endif
    return on;
}

std::string Fixture(const std::string& name)
{
    static const std::string dir = avftest::FixtureDir("zem_export_fixtures_v7", MakeZemExportFixtures);
    return dir.empty() ? "" : dir + "/" + name;
}

// What a written ZEM file holds: the picture numbers of its frames (in
// chunk order, repeats included) and the bytes of its sound.
struct ZemContent {
    bool ok = false;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<int> numbers;
    int64_t soundBytes = 0;
    std::vector<uint8_t> pcm;
    bool hasSound = false;
    std::vector<uint32_t> firstPicture;  // decoded, width x height
};

ZemContent ReadBack(const std::string& path)
{
    ZemContent c;
    CAviFile avi;
    if (avi.ReadOpen(path.c_str(), 0, 0, 0) != CAviFile::kOpenOk) return c;
    std::unique_ptr<tagAviInfo> info(CAviFile::GetAviInfo(path.c_str()));
    if (!info) return c;
    c.width = std::abs(info->videoFormat.biWidth);
    c.height = std::abs(info->videoFormat.biHeight);
    const int32_t frames = avi.GetIndexNum(info->videoStreamNo);
    const double fps = avi.GetFrameRate();
    std::vector<uint32_t> px(static_cast<size_t>(c.width) * c.height);
    for (int32_t k = 0; k < frames; ++k) {
        avi.SeekTo((k + 0.5) / fps);
        if (!avi.GetVideoFrame32_Raw(reinterpret_cast<uint8_t*>(px.data()))) return c;
        if (k == 0) c.firstPicture = px;
        // Stripes 8 pixels wide carry the bits of the number; any row.
        const uint32_t* row = px.data() + static_cast<size_t>(c.height / 2) * c.width;
        int n = 0;
        for (int b = 0; b < 8 && b * 8 + 4 < c.width; ++b)
            if (((row[b * 8 + 4] >> 8) & 0xFF) > 128) n |= 1 << b;
        c.numbers.push_back(n);
    }
    c.hasSound = info->audioStreamNo >= 0;
    if (c.hasSound) {
        for (int32_t i = 0; i < avi.GetIndexNum(info->audioStreamNo); ++i) {
            int64_t pos = 0;
            uint32_t size = 0;
            if (!avi.GetDataIndex(info->audioStreamNo, i, &pos, &size)) continue;
            size &= 0x7FFFFFFF;
            c.soundBytes += size;
            const size_t at = c.pcm.size();
            c.pcm.resize(at + size);
            if (size > 0 && !avi.GetFileData(pos, size, c.pcm.data() + at)) return c;
        }
    }
    c.ok = true;
    return c;
}

// Size and digest (FNV-1a) of every chunk of one stream, in file order:
// enough to compare pictures of 25 MB without holding them.
std::vector<std::pair<uint32_t, uint64_t>> ChunkDigests(const std::string& path, int32_t stream)
{
    std::vector<std::pair<uint32_t, uint64_t>> out;
    CAviFile avi;
    if (avi.ReadOpen(path.c_str(), 0, 0, 0) != CAviFile::kOpenOk) return out;
    std::vector<uint8_t> buf;
    for (int32_t i = 0; i < avi.GetIndexNum(stream); ++i) {
        int64_t pos = 0;
        uint32_t size = 0;
        if (!avi.GetDataIndex(stream, i, &pos, &size)) return {};
        size &= 0x7FFFFFFF;
        buf.resize(size);
        if (size > 0 && !avi.GetFileData(pos, size, buf.data())) return {};
        uint64_t h = 1469598103934665603ull;
        for (uint8_t b : buf) h = (h ^ b) * 1099511628211ull;
        out.emplace_back(size, h);
    }
    return out;
}

class ZemExport : public ControllerTest<> {
protected:
    void SetUp() override
    {
        ControllerTest<>::SetUp();
        std::string t = (fs::temp_directory_path() / "zem-export-XXXXXX").string();
        dir = mkdtemp(t.data());
        std::snprintf(app->m_WorkDir, sizeof(app->m_WorkDir), "%s", dir.c_str());
        EditorState().m_Config.m_LoadLimit = 0;
        EditorState().m_Config.m_TrimmingUse = 0;
        EditorState().m_Config.m_AspectUse = 0;
        EditorState().m_Config.m_EqualizerUse = 0;
        EditorState().m_Config.m_ZemCompress = 1;  // lossless RGB: the numbers read back exactly
        EditorState().m_Config.m_ZemQuality = 90;
        EditorState().m_Config.m_ZemKeyInterval = 10;
        EditorState().m_Config.m_ZemFreq = 44100;
        EditorState().m_Config.m_ZemChannels = 2;
        EditorState().m_Config.m_ZemBits = 16;
        EditorState().m_Config.m_ZemAdpcm = 0;
        EditorState().m_Config.m_ZemSizeUse = 0;
        EditorState().m_Config.m_ZemFpsUse = 0;
        EditorState().m_Config.m_ZemNormalize = 0;
        EditorState().m_Config.m_ZemAutoVolume = 0;
        EditorState().m_Config.m_ZemSplitEncode = 0;
        EditorState().m_Config.m_ZemSplitNum = 1;
        app->m_EncodeSpeedChange = false;
        app->m_OnlyVideoEncode = false;
    }
    void TearDown() override
    {
        WaitIdle();
        ControllerTest<>::TearDown();
        fs::remove_all(dir);
    }

    // Items: frames 0..29 (0 to 1 s of the clip), then 60..89 (2 to 3 s).
    bool AddTwoItems()
    {
        const std::string clip = Fixture("n90s.mov");
        if (clip.empty()) return false;
        for (double start : {0.0, 2.0}) {
            tagaddPlayListParam p{};
            if (!ProbeEditFile(clip.c_str(), 1, &p)) return false;
            p.clipStart = start;
            p.clipEnd = start + 1.0;
            if (app->addPlayList(&p) != 1) return false;
        }
        return true;
    }

    static void SetParts(int parts)
    {
        EditorState().m_Config.m_ZemSplitEncode = parts > 1;
        EditorState().m_Config.m_ZemSplitNum = static_cast<uint8_t>(parts);
    }

    bool WaitIdle()
    {
        // A guard against an export that never ends: a 4K export under the
        // thread sanitizer on a busy machine has taken over a minute.
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::seconds(zemtest::UnderSanitizer() ? 300 : 60);
        while (app->m_InOperation) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Exports the range in `parts` parts to `name` in the work folder and
    // reads the output back; ok is false when the export did not end or
    // told the user something.
    ZemContent ExportAndRead(int parts, const std::string& name, int32_t type = 0)
    {
        SetParts(parts);
        const std::string out = dir + "/" + name;
        if (app->exeMovieEncode(type, out.c_str()) != 1 || !WaitIdle() || !host.Messages().empty()) return {};
        return ReadBack(out);
    }

    // Entries left in the work folder (part folders, part files).
    std::vector<std::string> Leftovers()
    {
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().rfind("ZEMCutTmp", 0) == 0) left.push_back(e.path().string());
        return left;
    }

    std::string dir;
};

// The pictures in order, each repeat counted once.
std::vector<int> Distinct(std::vector<int> numbers)
{
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

std::vector<int> Range(int from, int to)
{
    std::vector<int> v;
    for (int i = from; i <= to; ++i) v.push_back(i);
    return v;
}

TEST(ZemSplit, PartsAreWholeBlocksLaidEndToEnd)
{
    const double l3 = std::floor((100.0 / 3) / kBlockSec) * kBlockSec;
    struct Row {
        double s0, e;
        int32_t n;
        std::vector<tagZemPart> parts;
    };
    const Row rows[] = {
        {0.0, 100.0, 3, {{0.0, l3}, {l3, 2 * l3}, {2 * l3, 100.0}}},
        {5.0, 7.5, 1, {{5.0, 7.5}}},
        // Shorter than n blocks: empty parts, the last takes everything.
        {1.0, 1.1, 3, {{1.0, 1.0}, {1.0, 1.0}, {1.0, 1.1}}},
        // Out-of-range counts are clamped.
        {0.0, 1.0, 0, {{0.0, 1.0}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.n) + " parts over " + std::to_string(r.e - r.s0));
        const std::vector<tagZemPart> got = ZemSplitParts(r.s0, r.e, r.n, 44100);
        ASSERT_EQ(got.size(), r.parts.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].startSec, r.parts[i].startSec, 1e-9);
            EXPECT_NEAR(got[i].endSec, r.parts[i].endSec, 1e-9);
        }
    }
    EXPECT_EQ(ZemSplitParts(0.0, 100.0, 40, 44100).size(), 16u);
}

// An inner boundary moves back onto the blocks of its item; each item's
// sound ends on its last sample, so a part's output starts after the items
// before it at their own lengths.
TEST(ZemSplit, BoundariesFollowTheBlocksOfTheirItem)
{
    const double b = kBlockSec;
    std::vector<tagPlayList> items(3);
    const double bounds[][2] = {{0.0, 1.0}, {1.0, 2.0}, {2.0, 2.5}};
    for (size_t i = 0; i < items.size(); ++i) {
        items[i].m_Kind = kItemMovie;
        items[i].m_StreamFlags = 3;
        items[i].m_StartSec = bounds[i][0];
        items[i].m_EndSec = bounds[i][1];
        items[i].m_FramePeriod = 1.0 / 30;
    }
    std::vector<tagPlayList> silent = items;
    silent[0].m_StreamFlags = 1;
    struct Row {
        const char* name;
        const std::vector<tagPlayList>* items;
        double s0, e;
        int32_t n;
        bool sound;
        std::vector<tagZemPart> parts;
        bool mixing = false;
        double mixPeriod = 0.0;
    };
    const Row rows[] = {
        // 1 s is 10.77 blocks, written as 10.77.
        {"two items", &items, 0.0, 2.0, 3, true, {{0, 7 * b, 0}, {7 * b, 1 + 3 * b, 7 * b}, {1 + 3 * b, 2, 1 + 3 * b}}},
        // In the range's first item the blocks count from the range's start.
        {"from 0.5 s", &items, 0.5, 2.5, 2, true, {{0.5, 1 + 4 * b, 0}, {1 + 4 * b, 2.5, 0.5 + 4 * b}}},
        {"across three items", &items, 0.0, 2.5, 2, true, {{0, 1 + 2 * b, 0}, {1 + 2 * b, 2.5, 1 + 2 * b}}},
        // 12 blocks end 0.11 s into the second item; a whole block back,
        // 0.09 s, would make the part's first picture late: the part
        // starts with the item.
        {"close to an item's start", &items, 0.0, 2.4, 2, true, {{0, 1, 0}, {1, 2.4, 1.0}}},
        // An item without sound: nothing moves in it.
        {"first item silent",
         &silent,
         0.0,
         2.0,
         3,
         true,
         {{0, 7 * b, 0}, {7 * b, 1 + 3 * b, 7 * b}, {1 + 3 * b, 2, 1.0 + 3 * b}}},
        // Without sound nothing moves.
        {"picture only", &items, 0.0, 2.0, 3, false, {{0, 7 * b, 0}, {7 * b, 14 * b, 7 * b}, {14 * b, 2, 14 * b}}},
        // The loop's reads of a 0.5 s mix start over where it does: the
        // boundary at 7 blocks goes onto the blocks from 0.5 s.
        {"mixed sound",
         &items,
         0.0,
         2.0,
         3,
         true,
         {{0, 0.5 + b, 0}, {0.5 + b, 1 + 3 * b, 0.5 + b}, {1 + 3 * b, 2, 1 + 3 * b}},
         true,
         0.5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<tagZemPart> got = ZemSplitParts(r.s0, r.e, r.n, 44100);
        ZemAlignPartsToItems(got, r.items->data(), static_cast<int32_t>(r.items->size()), 44100, r.sound, r.mixing,
                             r.mixPeriod);
        ASSERT_EQ(got.size(), r.parts.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].startSec, r.parts[i].startSec, 1e-9) << i;
            EXPECT_NEAR(got[i].endSec, r.parts[i].endSec, 1e-9) << i;
            EXPECT_NEAR(got[i].outSec, r.parts[i].outSec, 1e-9) << i;
        }
    }
}

TEST(ZemSplit, PartsStartOnTheRangesFrameGrid)
{
    struct Row {
        double offset, fps, speed, gridStart;
    };
    const Row rows[] = {
        {0.0, 30.0, 1.0, 0.0},
        {1.0, 30.0, 1.0, 0.0},                                    // on a grid point
        {10 * kBlockSec, 30.0, 1.0, 28.0 / 30 - 10 * kBlockSec},  // between points 27 and 28
        {0.5, 30.0, 2.0, 8 * 2.0 / 30 - 0.5},                     // grid points every 2 / 30 s
    };
    for (const Row& r : rows)
        EXPECT_NEAR(ZemPartGridStart(r.offset, r.fps, r.speed), r.gridStart, 1e-9) << r.offset << " " << r.speed;
}

TEST(ZemSplit, FrameLayoutsFollowTransitionsCropAndCodec)
{
    std::vector<tagPlayList> items(3);
    for (tagPlayList& it : items) it.m_Kind = kItemMovie;
    items[1].m_Kind = kItemTransition;
    struct Row {
        int32_t startNo, endNo;
        bool crop;
        int32_t codec;
        int32_t in, out;
    };
    const Row rows[] = {
        {0, 2, false, 0, 4, 3},  // a transition inside the range
        {2, 2, false, 0, 1, 1},  // 4:2:0 codec without crop
        {2, 2, true, 0, 0, 0},   // cropping needs 32-bit frames
        {2, 2, false, 1, 0, 0},  // RGB codec
    };
    for (const Row& r : rows) {
        int32_t in = -1, out = -1;
        SetInOutModeForZEMEncode(items, r.startNo, r.endNo, r.crop, r.codec, 0, &in, &out);
        EXPECT_EQ(in, r.in) << r.startNo << " " << r.codec;
        EXPECT_EQ(out, r.out) << r.startNo << " " << r.codec;
    }
}

TEST_F(ZemExport, MenuOffersTheZemChoice)
{
    DialogThreads threads(*app);
    EXPECT_TRUE(threads.outputChoices(DlgThreadId::OutEncode) & 0b01u);
}

// One part written straight to the output, and the same range split over
// parts that are joined: the same pictures in order, the sound's length,
// no part files left behind.
TEST_F(ZemExport, TwoItemsReadBackInOrderWholeAndSplit)
{
    ASSERT_TRUE(AddTwoItems());
    std::vector<int> expected = Range(0, 29);
    for (int v : Range(60, 89)) expected.push_back(v);
    for (int parts : {1, 2, 4}) {
        SCOPED_TRACE(std::to_string(parts) + " parts");
        SetParts(parts);
        const std::string out = dir + "/out" + std::to_string(parts) + ".zem";
        ASSERT_EQ(app->exeMovieEncode(0, out.c_str()), 1);
        ASSERT_TRUE(WaitIdle());
        EXPECT_TRUE(host.Messages().empty());
        const ZemContent c = ReadBack(out);
        ASSERT_TRUE(c.ok);
        EXPECT_EQ(c.width, 64);
        EXPECT_EQ(c.height, 48);
        // The first item's sound ends on a whole block after its last
        // picture, which the picture holds for one more frame; otherwise
        // every picture once, in order.
        std::vector<int> distinct = c.numbers;
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        EXPECT_EQ(distinct, expected);
        EXPECT_LE(c.numbers.size(), expected.size() + 2 * parts);
        ASSERT_TRUE(c.hasSound);
        EXPECT_NEAR(c.soundBytes / 176400.0, 2.0, kBlockSec * parts);
        EXPECT_TRUE(Leftovers().empty());
    }
}

// Within one item the parts joined are the one-part export: the same
// pictures and the same sound, byte for byte.
TEST_F(ZemExport, SplitExportEqualsTheWholeOne)
{
    const std::string clip = Fixture("n90s.mov");
    ASSERT_FALSE(clip.empty());
    tagaddPlayListParam p{};
    ASSERT_TRUE(ProbeEditFile(clip.c_str(), 1, &p));
    ASSERT_EQ(app->addPlayList(&p), 1);
    bar.marks[0] = 0.4;
    bar.marks[1] = 2.6;
    ZemContent whole;
    for (int parts : {1, 4}) {
        SCOPED_TRACE(std::to_string(parts) + " parts");
        SetParts(parts);
        const std::string out = dir + "/range" + std::to_string(parts) + ".zem";
        ASSERT_EQ(app->exeMovieEncode(0, out.c_str()), 1);
        ASSERT_TRUE(WaitIdle());
        const ZemContent c = ReadBack(out);
        ASSERT_TRUE(c.ok);
        if (parts == 1) {
            whole = c;
            std::vector<int> distinct = c.numbers;
            distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
            EXPECT_EQ(distinct, Range(12, 77));
            continue;
        }
        EXPECT_EQ(c.numbers, whole.numbers);
        EXPECT_EQ(c.soundBytes, whole.soundBytes);
        EXPECT_TRUE(c.pcm == whole.pcm);
        EXPECT_TRUE(Leftovers().empty());
    }
}

// Split exports that meet what a part must carry over from the part before
// it: a ZEM source with a key frame only every 30 pictures (parts start
// between keys), and two items whose sound is not a whole number of blocks
// (a boundary inside the second item, also one close to its start). The
// parts joined are the one-part export: the same pictures and the same
// sound, byte for byte.
TEST_F(ZemExport, SplitExportEqualsTheWholeOneAcrossKeysAndItems)
{
    struct Row {
        const char* name;
        int32_t codec;  // of the numbered ZEM source; -1: the two movie items
        int parts;
        int32_t outCodec;  // 0 takes 4:2:0 pictures from the reader, 1 RGB
        double cutAt;      // > 0: the ZEM source as two items cut there
    };
    // Codec 1 codes differences of whole pictures, codec 3 of DCT
    // coefficients: the reader rebuilds a picture between keys either way.
    // Cut at 1.55 s, 5 parts: a boundary 0.11 s into the second item.
    const Row rows[] = {{"sparse keys, codec 1", 1, 4, 1, 0.0},
                        {"sparse keys, codec 3", 3, 4, 1, 0.0},
                        {"sparse keys, codec 0, 4:2:0 pictures", 0, 4, 0, 0.0},
                        {"sparse keys, codec 6, 4:2:0 pictures", 6, 4, 0, 0.0},
                        {"two movie items", -1, 3, 1, 0.0},
                        {"two ZEM items", 1, 5, 1, 1.55}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        app->clearPlayList();
        EditorState().m_Config.m_ZemCompress = static_cast<uint16_t>(r.outCodec);
        std::vector<int> expected = Range(0, 89);
        if (r.codec >= 0) {
            const std::string sparse = dir + "/sparse" + std::to_string(r.codec) + ".zem";
            ASSERT_TRUE(WriteNumberedZem(sparse, r.codec, 90, 30));
            tagaddPlayListParam p{};
            ASSERT_TRUE(ProbeEditFile(sparse.c_str(), 1, &p));
            ASSERT_EQ(p.kind, kItemZEM);
            if (r.cutAt > 0.0) {
                p.clipEnd = r.cutAt;
                ASSERT_EQ(app->addPlayList(&p), 1);
                p.clipStart = r.cutAt;
                p.clipEnd = 3.0;
            }
            ASSERT_EQ(app->addPlayList(&p), 1);
        } else {
            ASSERT_TRUE(AddTwoItems());
            expected.erase(expected.begin() + 30, expected.begin() + 60);
        }
        const ZemContent whole = ExportAndRead(1, "whole.zem");
        ASSERT_TRUE(whole.ok);
        ASSERT_TRUE(whole.hasSound);
        EXPECT_EQ(Distinct(whole.numbers), expected);
        const ZemContent split = ExportAndRead(r.parts, "split.zem");
        ASSERT_TRUE(split.ok);
        EXPECT_EQ(split.numbers, whole.numbers);
        EXPECT_EQ(split.soundBytes, whole.soundBytes);
        EXPECT_TRUE(split.pcm == whole.pcm);
        EXPECT_TRUE(Leftovers().empty());
    }
}

TEST_F(ZemExport, PictureOnlyHasNoSoundAndEveryFrame)
{
    ASSERT_TRUE(AddTwoItems());
    for (int parts : {1, 3}) {
        SetParts(parts);
        const std::string out = dir + "/video" + std::to_string(parts) + ".zem";
        ASSERT_EQ(app->exeMovieEncode(0x80, out.c_str()), 1);
        ASSERT_TRUE(WaitIdle());
        const ZemContent c = ReadBack(out);
        ASSERT_TRUE(c.ok);
        EXPECT_FALSE(c.hasSound);
        EXPECT_EQ(c.numbers.size(), 60u) << parts;
        EXPECT_TRUE(Leftovers().empty());
    }
}

TEST_F(ZemExport, OpenFailureLeavesNothingAndSaysSo)
{
    ASSERT_TRUE(AddTwoItems());
    for (int parts : {1, 2}) {
        SCOPED_TRACE(std::to_string(parts) + " parts");
        SetParts(parts);
        const std::string out = dir + "/missing/out.zem";
        const size_t before = host.Messages().size();
        ASSERT_EQ(app->exeMovieEncode(0, out.c_str()), 1);
        ASSERT_TRUE(WaitIdle());
        const auto messages = host.Messages();
        ASSERT_EQ(messages.size(), before + 1);
        EXPECT_EQ(messages.back().first, kZemOpenFailed);
        EXPECT_FALSE(fs::exists(out));
        EXPECT_TRUE(Leftovers().empty());
    }
}

// A stop in a split export ends every part and leaves neither the reserved
// output nor any part file; in one part the output keeps what was written.
TEST_F(ZemExport, StopLeavesNoSplitOutput)
{
    ASSERT_TRUE(AddTwoItems());
    for (int parts : {4, 1}) {
        SCOPED_TRACE(std::to_string(parts) + " parts");
        SetParts(parts);
        const std::string out = dir + "/stop" + std::to_string(parts) + ".zem";
        const size_t before = host.Messages().size();
        ASSERT_EQ(app->exeMovieEncode(0, out.c_str()), 1);
        app->m_StopReq = true;
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(host.Messages().size(), before);
        EXPECT_TRUE(Leftovers().empty());
        if (parts > 1) {
            EXPECT_FALSE(fs::exists(out));
        } else if (fs::exists(out)) {
            EXPECT_TRUE(ReadBack(out).ok);  // closed properly
        }
    }
}

// A full disk (a file-size limit here) fails the writes: the user is told
// once, and neither the output nor a part file is left.
TEST_F(ZemExport, WriteFailureRemovesEverything)
{
    ASSERT_TRUE(AddTwoItems());
    ASSERT_FALSE(Fixture("n90s.mov").empty());  // made before the limit
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    for (int parts : {1, 2}) {
        SCOPED_TRACE(std::to_string(parts) + " parts");
        SetParts(parts);
        const std::string out = dir + "/full" + std::to_string(parts) + ".zem";
        const size_t before = host.Messages().size();
        rlimit small = saved;
        small.rlim_cur = 400000;  // the output needs about 1.1 MB, a part 550 KB
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const int32_t started = app->exeMovieEncode(0, out.c_str());
        const bool idle = WaitIdle();
        setrlimit(RLIMIT_FSIZE, &saved);
        ASSERT_EQ(started, 1);
        ASSERT_TRUE(idle);
        const auto messages = host.Messages();
        ASSERT_EQ(messages.size(), before + 1);
        EXPECT_EQ(messages.back().first, kZemWriteFailed);
        EXPECT_FALSE(fs::exists(out));
        EXPECT_TRUE(Leftovers().empty());
    }
    sigaction(SIGXFSZ, &old, nullptr);
}

// A second export while one runs is refused.
TEST_F(ZemExport, OneExportAtATime)
{
    ASSERT_TRUE(AddTwoItems());
    SetParts(2);
    const std::string out = dir + "/first.zem";
    ASSERT_EQ(app->exeMovieEncode(0, out.c_str()), 1);
    EXPECT_EQ(app->exeMovieEncode(0, (dir + "/second.zem").c_str()), 0);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(ReadBack(out).ok);
    EXPECT_FALSE(fs::exists(dir + "/second.zem"));
}

// A zero key interval would divide by zero: every frame becomes a key.
TEST_F(ZemExport, ZeroKeyIntervalMakesEveryFrameAKey)
{
    ASSERT_TRUE(AddTwoItems());
    EditorState().m_Config.m_ZemKeyInterval = 0;
    const std::string out = dir + "/keys.zem";
    ASSERT_EQ(app->exeMovieEncode(0x80, out.c_str()), 1);
    ASSERT_TRUE(WaitIdle());
    CAviFile avi;
    ASSERT_EQ(avi.ReadOpen(out.c_str(), 0, 0, 0), CAviFile::kOpenOk);
    ASSERT_GT(avi.GetIndexNum(0), 0);
    for (int32_t i = 0; i < avi.GetIndexNum(0); ++i) {
        int64_t pos = 0;
        uint32_t size = 0;
        ASSERT_TRUE(avi.GetDataIndex(0, i, &pos, &size));
        if ((size & 0x7FFFFFFF) != 0) {
            EXPECT_EQ(size & 0x80000000u, 0u) << i;
        }
    }
}

// Normalisation measures the range as the export hears it, the cross-fade
// of a transition included: the sound written is the plain export's sound
// scaled so that the range's peak is exactly full scale, nothing clipped or
// wrapped, in one part and split. (A part that starts inside the
// transition steps its per-block fade at other times, so each split export
// is compared with the plain export split the same way.)
TEST_F(ZemExport, NormalisedSoundPeaksAtFullScaleAcrossATransition)
{
    ASSERT_TRUE(AddTwoItems());
    taginsPlayListParam t{};
    t.type = 0;
    t.after = 0;
    t.seconds = 0.5;
    ASSERT_EQ(app->insPlayList(&t), 1);
    const auto exportSound = [&](int parts, bool normalise, std::vector<int16_t>* samples) {
        EditorState().m_Config.m_ZemNormalize = normalise;
        SetParts(parts);
        const std::string out = dir + "/norm" + std::to_string(parts) + (normalise ? "n" : "") + ".zem";
        ASSERT_EQ(app->exeMovieEncode(0, out.c_str()), 1);
        ASSERT_TRUE(WaitIdle());
        EXPECT_TRUE(host.Messages().empty());
        const ZemContent c = ReadBack(out);
        ASSERT_TRUE(c.ok);
        ASSERT_TRUE(c.hasSound);
        samples->resize(c.pcm.size() / 2);
        std::memcpy(samples->data(), c.pcm.data(), samples->size() * 2);
        ASSERT_GT(samples->size(), 44100u * 2);
    };
    int peak = 0;
    for (int parts : {1, 2}) {
        SCOPED_TRACE(std::to_string(parts) + " parts");
        std::vector<int16_t> plain, normalised;
        exportSound(parts, false, &plain);
        exportSound(parts, true, &normalised);
        if (parts == 1) {
            for (int16_t v : plain) peak = std::max(peak, std::abs(static_cast<int>(v)));
            ASSERT_GT(peak, 1000);
            ASSERT_LT(peak, 16384);
        }
        ASSERT_EQ(normalised.size(), plain.size());
        size_t off = 0;
        int top = 0;
        for (size_t i = 0; i < normalised.size(); ++i) {
            const int want = static_cast<int>(std::trunc(plain[i] * 32767.0 / peak));
            if (std::abs(normalised[i] - want) > 1) ++off;
            top = std::max(top, std::abs(static_cast<int>(normalised[i])));
        }
        EXPECT_EQ(off, 0u);
        if (parts == 1) {
            EXPECT_EQ(top, 32767);
        }
        EXPECT_TRUE(Leftovers().empty());
    }
}

// A 3840 x 2160 noise picture in the lossless RGB codec is a chunk well
// over the join's 8 MB buffer: the split export's output holds every chunk
// of its part files byte for byte, in order, and decodes to the one-part
// export's pictures and sound.
TEST_F(ZemExport, SplitJoinCopiesPicturesLargerThanTheBuffer)
{
    // Minutes of 4K pictures under the sanitizer; the plain build runs it.
    if (UnderAddressSanitizer()) GTEST_SKIP() << "too slow under AddressSanitizer";
    const std::string clip = Fixture("noise4k.mov");
    ASSERT_FALSE(clip.empty());
    tagaddPlayListParam p{};
    ASSERT_TRUE(ProbeEditFile(clip.c_str(), 1, &p));
    ASSERT_EQ(app->addPlayList(&p), 1);
    bar.marks[0] = 0.3;  // six pictures, two sound blocks: both parts get some
    bar.marks[1] = 0.5;
    std::vector<std::pair<uint32_t, uint64_t>> partChunks;
    EditorState().m_ZemBeforeJoin = [&partChunks](const std::vector<std::string>& parts, int32_t next) {
        const auto c = ChunkDigests(parts[static_cast<size_t>(next)], 0);
        partChunks.insert(partChunks.end(), c.begin(), c.end());
    };
    ZemContent whole;
    for (int parts : {1, 2}) {
        SCOPED_TRACE(std::to_string(parts) + " parts");
        SetParts(parts);
        const std::string out = dir + "/big" + std::to_string(parts) + ".zem";
        const int32_t started = app->exeMovieEncode(0, out.c_str());
        const bool idle = WaitIdle();
        ASSERT_EQ(started, 1);
        ASSERT_TRUE(idle);
        EXPECT_TRUE(host.Messages().empty());
        const auto chunks = ChunkDigests(out, 0);
        ASSERT_GE(chunks.size(), 6u);
        EXPECT_GT(chunks.front().first, 8388608u);
        const ZemContent c = ReadBack(out);
        ASSERT_TRUE(c.ok);
        EXPECT_EQ(c.width, 3840);
        EXPECT_EQ(c.height, 2160);
        if (parts == 1) {
            whole = c;
            continue;
        }
        EXPECT_TRUE(chunks == partChunks);
        // Each part starts on a key, so a chunk can differ from the one-part
        // file's; the pictures cannot.
        EXPECT_TRUE(c.firstPicture == whole.firstPicture);
        EXPECT_TRUE(c.pcm == whole.pcm);
        EXPECT_TRUE(Leftovers().empty());
    }
    EditorState().m_ZemBeforeJoin = nullptr;
}

// The parts of a split export convert their pictures on their own threads
// rather than taking turns for the one conversion pool; once the export is
// over, the pool takes large jobs again.
TEST_F(ZemExport, SplitPartsConvertOnTheirOwnThreads)
{
    ASSERT_TRUE(AddTwoItems());
    SetParts(3);
    constexpr int64_t kLarge = int64_t(1) << 40;
    bool duringParts = false;
    EditorState().m_ZemBeforeJoin = [&duringParts](const std::vector<std::string>&, int32_t next) {
        if (next == 0) duringParts = CBmpUtil::YV12ConvertsOnCaller(kLarge);
    };
    const int32_t started = app->exeMovieEncode(0, (dir + "/split.zem").c_str());
    const bool idle = WaitIdle();
    EditorState().m_ZemBeforeJoin = nullptr;
    ASSERT_EQ(started, 1);
    ASSERT_TRUE(idle);
    EXPECT_TRUE(duringParts);
    EXPECT_FALSE(CBmpUtil::YV12ConvertsOnCaller(kLarge));
}

// Each part is joined as soon as it and the ones before it are complete,
// not after the last: a quick first part (small pictures) goes into the
// output while the second (4K pictures to decode) still encodes, and the
// output is whole.
TEST_F(ZemExport, SplitJoinsEachPartAsItEnds)
{
    const std::string small = Fixture("n90s.mov");
    const std::string big = Fixture("noise4k.mov");
    ASSERT_FALSE(small.empty());
    for (const std::string& clip : {small, big}) {
        tagaddPlayListParam p{};
        ASSERT_TRUE(ProbeEditFile(clip.c_str(), 1, &p));
        p.clipStart = 0.0;
        p.clipEnd = 1.0;
        ASSERT_EQ(app->addPlayList(&p), 1);
    }
    SetParts(2);
    std::vector<int32_t> joinedWhileRunning;
    EditorState().m_ZemBeforeJoin = [this, &joinedWhileRunning](const std::vector<std::string>&, int32_t next) {
        joinedWhileRunning.push_back(next == 0 ? app->m_EncodeParam[1].running.load() : -1);
    };
    const std::string out = dir + "/asitends.zem";
    const int32_t started = app->exeMovieEncode(0, out.c_str());
    const bool idle = WaitIdle();
    EditorState().m_ZemBeforeJoin = nullptr;
    ASSERT_EQ(started, 1);
    ASSERT_TRUE(idle);
    EXPECT_TRUE(host.Messages().empty());
    EXPECT_EQ(joinedWhileRunning, (std::vector<int32_t>{1, -1}));
    const ZemContent c = ReadBack(out);
    ASSERT_TRUE(c.ok);
    EXPECT_NEAR(static_cast<double>(c.pcm.size()) / 176400.0, 2.0, 1.0 / 30);
    EXPECT_TRUE(Leftovers().empty());
}

// A part gone before the join (here the first, then the last) fails the
// join: the user is told, and neither the output nor a part is left.
TEST_F(ZemExport, PartMissingAtTheJoinFailsCleanly)
{
    ASSERT_TRUE(AddTwoItems());
    SetParts(3);
    for (size_t gone : {0u, 2u}) {
        SCOPED_TRACE("part " + std::to_string(gone));
        EditorState().m_ZemBeforeJoin = [gone](const std::vector<std::string>& parts, int32_t next) {
            ASSERT_EQ(parts.size(), 3u);
            if (static_cast<size_t>(next) == gone) {
                ASSERT_TRUE(fs::remove(parts[gone]));
            }
        };
        const std::string out = dir + "/joined.zem";
        const size_t before = host.Messages().size();
        const int32_t started = app->exeMovieEncode(0, out.c_str());
        const bool idle = WaitIdle();
        EditorState().m_ZemBeforeJoin = nullptr;
        ASSERT_EQ(started, 1);
        ASSERT_TRUE(idle);
        const auto messages = host.Messages();
        ASSERT_EQ(messages.size(), before + 1);
        EXPECT_EQ(messages.back().first, kZemJoinFailed);
        EXPECT_FALSE(fs::exists(out));
        EXPECT_TRUE(Leftovers().empty());
    }
}

// The codec that needs even sides writes a 641 x 481 source at 640 x 480,
// the picture scaled whole (red on the left, blue on the right; the
// resampler's top row takes some black from outside the picture).
TEST_F(ZemExport, OddSourceSizeComesOutEven)
{
    const std::string clip = Fixture("odd.zem");
    ASSERT_FALSE(clip.empty());
    tagaddPlayListParam p{};
    ASSERT_TRUE(ProbeEditFile(clip.c_str(), 1, &p));
    ASSERT_EQ(app->addPlayList(&p), 1);
    EditorState().m_Config.m_ZemCompress = 0;
    const std::string out = dir + "/even.zem";
    ASSERT_EQ(app->exeMovieEncode(0x80, out.c_str()), 1);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(host.Messages().empty());
    const ZemContent c = ReadBack(out);
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.width, 640);
    EXPECT_EQ(c.height, 480);
    ASSERT_EQ(c.firstPicture.size(), 640u * 480u);
    const auto near = [](uint32_t px, uint32_t want) {
        for (int shift : {0, 8, 16})
            if (std::abs(static_cast<int>((px >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF)) > 24)
                return false;
        return true;
    };
    for (int y : {2, 240, 479}) {
        EXPECT_TRUE(near(c.firstPicture[static_cast<size_t>(y) * 640 + 10], 0xFF0000u)) << y;
        EXPECT_TRUE(near(c.firstPicture[static_cast<size_t>(y) * 640 + 629], 0x0000FFu)) << y;
    }
}

// Two copies of the program exporting at once with the same home folder:
// each split export makes its part files in a folder of its own, so both
// finish with every picture and leave nothing behind. The copies are this
// test program run again for the test below.
TEST_F(ZemExport, TwoProcessesExportAtOnce)
{
    ASSERT_FALSE(Fixture("n90s.mov").empty());  // made once, before the children
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
        const std::string out = "ZEM_EXPORT_CHILD_OUT=" + dir + "/child" + std::to_string(i) + ".zem";
        const std::string home = "ZEM_EXPORT_CHILD_HOME=" + dir;
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.push_back(out);
        env.push_back(home);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string self = fs::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=ZemExportChild.DISABLED_OneOfTwoProcesses";
        std::string disabled = "--gtest_also_run_disabled_tests";
        char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::vector<int> expected = Range(0, 29);
    for (int v : Range(60, 89)) expected.push_back(v);
    for (int i = 0; i < 2; ++i) {
        const ZemContent c = ReadBack(dir + "/child" + std::to_string(i) + ".zem");
        ASSERT_TRUE(c.ok) << i;
        std::vector<int> distinct = c.numbers;
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        EXPECT_EQ(distinct, expected) << i;
        EXPECT_NEAR(c.soundBytes / 176400.0, 2.0, kBlockSec * 4);
    }
    EXPECT_TRUE(Leftovers().empty());
}

// One of the two copies above: run only by TwoProcessesExportAtOnce (a
// disabled child, never a test of its own).
class ZemExportChild : public ZemExport {};

TEST_F(ZemExportChild, DISABLED_OneOfTwoProcesses)
{
    const char* out = std::getenv("ZEM_EXPORT_CHILD_OUT");
    const char* home = std::getenv("ZEM_EXPORT_CHILD_HOME");
    ASSERT_TRUE(out && home) << "run by ZemExport.TwoProcessesExportAtOnce";
    std::snprintf(app->m_WorkDir, sizeof(app->m_WorkDir), "%s", home);
    ASSERT_TRUE(AddTwoItems());
    SetParts(4);
    ASSERT_EQ(app->exeMovieEncode(0, out), 1);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(host.Messages().empty());
}

}  // namespace
