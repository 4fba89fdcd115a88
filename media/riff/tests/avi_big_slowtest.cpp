// A recording past 2 GiB: the first RIFF closes with idx1 at 0x7f000000 bytes
// of movie data, an AVIX continuation follows, and every chunk is found
// again by the reader and listed by ffprobe.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AviFile.h"
#include "avi_test_support.h"

namespace {

TEST(AviBigFile, OverTwoGigabytesKeepsEveryChunk)
{
    avitest::TempDir dir;
    const std::string path = dir.Path("big.zem");
    const int frames = 2150;
    const uint32_t videoSize = 1024 * 1024 + 1;  // odd: every chunk is padded
    const uint32_t soundSize = 7056;             // 1/25 s of 44.1 kHz stereo
    std::vector<uint8_t> video = avitest::ChunkBytes(0, 0, videoSize);
    std::vector<uint8_t> sound = avitest::ChunkBytes(1, 0, soundSize);
    auto stamp = [](std::vector<uint8_t>& b, int i) { std::memcpy(b.data(), &i, sizeof(i)); };
    {
        CAviFile w;
        ASSERT_EQ(w.WriteOpenZEMContainer(path.c_str(), 640, 480, 25.0, 8, 44100, 2, 16, 0), 1);
        for (int i = 0; i < frames; ++i) {
            stamp(video, i);
            stamp(sound, i);
            ASSERT_EQ(w.WriteStream(0, i % 10 == 0, videoSize, video.data()), 1) << i;
            ASSERT_EQ(w.WriteStream(1, 1, soundSize, sound.data()), 1) << i;
        }
        ASSERT_EQ(w.Close(), 0);
    }

    CAviFile r;
    ASSERT_EQ(r.ReadOpen(path.c_str(), 0, 0, 0), 0);
    ASSERT_EQ(r.GetIndexNum(0), frames);
    ASSERT_EQ(r.GetIndexNum(1), frames);
    EXPECT_GE(r.GetStdIndexChunkNum(0), 2);
    // The first RIFF ends with idx1 and is followed by "AVIX".
    uint8_t head[12];
    ASSERT_EQ(r.GetFileData(0, 8, head), 1);
    const int64_t riffEnd = 8 + int64_t(head[4] | (head[5] << 8) | (head[6] << 16) | (uint32_t(head[7]) << 24));
    ASSERT_EQ(r.GetFileData(riffEnd, 12, head), 1);
    EXPECT_EQ(std::memcmp(head, "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(head + 8, "AVIX", 4), 0);
    {
        HANDLE h = CreateFileW(path.c_str(), 0);
        ASSERT_NE(h, nullptr);
        tagAviItem* tree = CAviFile::ParseFile(h, 1);
        CloseHandle(h);
        ASSERT_NE(tree, nullptr);
        tagAviItem* idx1 = CAviFile::SearchItem(tree, "idx1", 0);
        ASSERT_NE(idx1, nullptr);
        const int64_t moviChunks = CAviFile::SearchItem(tree, "movi", 0)->childNum;
        EXPECT_EQ(idx1->size / 16, moviChunks - 2 + 1);  // all but ix00 and ix01, plus "7Fxx"
        EXPECT_EQ(idx1->filePos + 8 + idx1->size, riffEnd);
        CAviFile::DelItem(tree);
    }
    int64_t lastPos = 0;
    for (int s = 0; s < 2; ++s) {
        for (int i = 0; i < frames; ++i) {
            int64_t pos = 0;
            uint32_t word = 0;
            ASSERT_EQ(r.GetDataIndex(s, i, &pos, &word), 1);
            ASSERT_EQ(word & 0x7fffffffu, s == 0 ? videoSize : soundSize);
            if (s == 0) {
                ASSERT_EQ((word & 0x80000000u) == 0, i % 10 == 0);
            }
            int got = -1;
            ASSERT_EQ(r.GetFileData(pos, 4, reinterpret_cast<uint8_t*>(&got)), 1);
            ASSERT_EQ(got, i) << s;
            lastPos = std::max(lastPos, pos);
        }
    }
    EXPECT_GT(lastPos, int64_t(1) << 31);

    std::vector<avitest::ProbePacket> packets;
    if (!avitest::ProbePackets(path, false, &packets)) GTEST_SKIP() << "ffprobe not installed";
    int video0 = 0;
    int64_t soundBytes = 0;
    for (const auto& p : packets) {
        if (p.stream == 0) {
            EXPECT_EQ(p.size, videoSize);
            EXPECT_EQ(p.key, video0 % 10 == 0) << video0;
            ++video0;
        } else {
            soundBytes += p.size;
        }
    }
    EXPECT_EQ(video0, frames);
    EXPECT_EQ(soundBytes, int64_t(frames) * soundSize);
}

}  // namespace

namespace {

// An OpenDML file of another tool (ffmpeg turns a file past 1 GiB into one,
// with super indexes and a continuation) is read through its indexes: every
// packet ffprobe lists is found at the same position with the same size.
TEST(AviBigFile, OpenDmlFileOfAnotherTool)
{
    const std::string ffmpeg = avitest::FindTool("ffmpeg");
    if (ffmpeg.empty() || avitest::FindTool("ffprobe").empty()) GTEST_SKIP() << "ffmpeg not installed";
    avitest::TempDir dir;
    const std::string path = dir.Path("odml.avi");
    ASSERT_EQ(avitest::RunTool({ffmpeg,     "-v",    "error", "-y",
                                "-f",       "lavfi", "-i",    "testsrc=size=1280x720:rate=30",
                                "-f",       "lavfi", "-i",    "sine=sample_rate=44100",
                                "-t",       "13",    "-c:v",  "rawvideo",
                                "-pix_fmt", "bgr24", "-c:a",  "pcm_s16le",
                                path},
                               nullptr),
              0);
    CAviFile r;
    ASSERT_EQ(r.ReadOpen(path.c_str(), 0, 0, 0), 0);
    EXPECT_EQ(r.m_IsAvi2, 1u);
    std::vector<avitest::ProbePacket> packets;
    ASSERT_TRUE(avitest::ProbePackets(path, false, &packets));
    int next[2] = {0, 0};
    for (const auto& p : packets) {
        ASSERT_TRUE(p.stream == 0 || p.stream == 1);
        int64_t pos = 0;
        uint32_t word = 0;
        const int i = next[p.stream]++;
        ASSERT_EQ(r.GetDataIndex(p.stream, i, &pos, &word), 1) << p.stream << " " << i;
        EXPECT_EQ(pos, p.pos) << p.stream << " " << i;
        EXPECT_EQ(int64_t(word & 0x7fffffffu), p.size) << p.stream << " " << i;
        if (p.stream == 0) {
            EXPECT_EQ((word & 0x80000000u) == 0, p.key) << i;
        }
    }
    EXPECT_EQ(next[0], r.GetIndexNum(0));
    EXPECT_EQ(next[1], r.GetIndexNum(1));
}

}  // namespace
