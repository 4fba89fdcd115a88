// The ZEM front end: header values, direct chunk access for stream copies,
// and a ZEM file written and decoded through the verbs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MovFrontEnd.h"
#include "ZemFrontEnd.h"
#include "avf_test_support.h"
#include "winport.h"
#include "zem_fixture.h"

namespace {

TEST(ZemFront, FourCCTable)
{
    auto fcc = [](const char* s) {
        return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
               uint32_t(uint8_t(s[3])) << 24;
    };
    const struct {
        const char* fourcc;
        int32_t codec;
    } cases[] = {{"ZEM0", 1}, {"ZEM1", 0}, {"ZEM2", 2},  {"ZEM3", 3},  {"ZEM4", 5},  {"ZEM5", 4},
                 {"ZEM6", 6}, {"ZEM7", 7}, {"ZEM8", -2}, {"ZEM9", -2}, {"zem1", -2}, {"MJPG", -2}};
    for (const auto& c : cases) EXPECT_EQ(ZemCodecFromFourCC(fcc(c.fourcc)), c.codec) << c.fourcc;
}

// Index entries and raw chunks as the stream copy reads them.
TEST(ZemFront, DirectAccess)
{
    const std::string path = avftest::Scratch("direct.zem");
    ASSERT_TRUE(fronttest::WriteZemFixture(path, 1, 64, 48, 10.0, 10, 44100, 2, 16, 100));
    tagZEMReadObj* h = ZEM_ReadOpen(path.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ZEM_GetVideoFrameNum(h), 10);
    EXPECT_DOUBLE_EQ(ZEM_GetAllSec(h), 1.0);
    EXPECT_EQ(ZEM_ReadSeek(h, 0.5), 1);
    EXPECT_EQ(ZEM_GetVideoFramePos(h), 5);
    ZEM_SeekDirect(h, 0, 7);
    EXPECT_EQ(ZEM_GetVideoFramePos(h), 7);
    for (int32_t i = 0; i < 10; ++i) {
        int64_t pos = 0;
        uint32_t size = 0;
        ASSERT_EQ(ZEM_GetDataIndex(h, 0, i, &pos, &size), 1);
        EXPECT_EQ((size >> 31) != 0, i % 4 != 0) << i;  // bit 31: not a key frame
        ASSERT_EQ(size & 0x7fffffffu, 16u);
        uint8_t chunk[16];
        ASSERT_EQ(ZEM_GetFileData(h, pos, 16, chunk), 1);
        for (int k = 0; k < 16; ++k) ASSERT_EQ(chunk[k], uint8_t(i * 16 + k));
        ASSERT_EQ(ZEM_GetDataIndex(h, 1, i, &pos, &size), 1);
        EXPECT_EQ(size, 100u);
    }
    int64_t pos = 0;
    uint32_t size = 0;
    EXPECT_EQ(ZEM_GetDataIndex(h, 0, 10, &pos, &size), 0);
    EXPECT_EQ(ZEM_GetDataIndex(h, 0, -1, &pos, &size), 0);
    ZEM_ReadClose(h);
    EXPECT_EQ(ZEM_ReadOpen(avftest::Scratch("missing.zem").c_str()), nullptr);
}

// Pictures and ZE-ADPCM sound written with ZEM_ and read back through the
// decode thread: key frames by the interval, every picture equal (RGB is
// stored losslessly), the sound's length, then both ends.
TEST(ZemFront, WriteAndDecode)
{
    if (!ZemFrontEndHasDecoder()) GTEST_SKIP() << "decode thread not built";
    const int32_t W = 64, H = 48, N = 12;
    const std::string path = avftest::Scratch("round.zem");
    tagZEMWriteObj* w = ZEM_WriteOpen(path.c_str(), W, H, 1, 90, 5, 44100, 2, 4, 10.0);
    ASSERT_NE(w, nullptr);
    const int32_t block = ZEM_GetAudioBlockLen(w);
    EXPECT_EQ(block, 2 * 2 * 4096);
    ZEM_StartEncode(w, 0);
    std::vector<std::vector<uint32_t>> pictures;
    std::vector<int16_t> pcm(size_t(block) / 2);
    for (int32_t f = 0; f < N; ++f) {
        std::vector<uint32_t> px(size_t(W) * H);
        for (int32_t i = 0; i < W * H; ++i) px[size_t(i)] = 0xFF000000u | uint32_t(i * 2654435761u + f * 977u) >> 8;
        pictures.push_back(px);
        EXPECT_EQ(ZEM_WriteVideo(w, px.data()), 1);
        if (f % 4 == 0) {
            for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t((i * 131) % 8000);
            EXPECT_EQ(ZEM_WriteAudio(w, pcm.data(), block), 1);
        }
    }
    EXPECT_EQ(ZEM_WriteClose(w), 1);

    tagZEMReadObj* h = ZEM_ReadOpen(path.c_str());
    ASSERT_NE(h, nullptr);
    uint32_t codec = 0, width = 0, height = 0, rate = 0, ch = 0, bits = 0;
    double fps = 0;
    ASSERT_EQ(ZEM_GetVideoParam(h, &codec, &width, &height, &fps), 0);
    EXPECT_EQ(codec, 1u);
    EXPECT_EQ(width, uint32_t(W));
    EXPECT_DOUBLE_EQ(fps, 10.0);
    ASSERT_EQ(ZEM_GetAudioParam(h, &rate, &ch, &bits), 0);
    EXPECT_EQ(bits, 4u);
    for (int32_t i = 0; i < N; ++i) {
        int64_t pos = 0;
        uint32_t size = 0;
        ASSERT_EQ(ZEM_GetDataIndex(h, 0, i, &pos, &size), 1);
        EXPECT_EQ((size >> 31) == 0, i % 5 == 0) << i;
    }
    const int32_t readBlock = 4000;
    ASSERT_EQ(ZEM_StartDecode(h, 44100, 2, 16, readBlock, 0), 1);
    std::vector<uint32_t> frame(size_t(W) * H);
    std::vector<uint8_t> sound(readBlock);
    std::vector<std::vector<uint32_t>> shown;
    int32_t sounds = 0;
    uint8_t vEnd = 0, aEnd = 0;
    EXPECT_TRUE(zemtest::PollUntilDone(
        [&] {
            ZEM_GetDecodeStat(h, &vEnd, &aEnd, nullptr, nullptr);
            if (vEnd && aEnd) return zemtest::Poll::Done;
            bool any = false;
            if (ZEM_GetVideo(h, frame.data())) shown.push_back(frame), any = true;
            if (ZEM_GetAudio(h, sound.data(), readBlock)) ++sounds, any = true;
            return any ? zemtest::Poll::Progress : zemtest::Poll::Idle;
        },
        zemtest::kWaitLimit, "the decode thread delivers both streams to their ends"));
    const int32_t frames = static_cast<int32_t>(shown.size());
    ASSERT_LE(frames, N);
    for (size_t f = 0; f < shown.size(); ++f)
        for (size_t i = 0; i < frame.size(); ++i)
            ASSERT_EQ(shown[f][i] & 0xFFFFFFu, pictures[f][i] & 0xFFFFFFu) << f << " " << i;
    EXPECT_TRUE(vEnd && aEnd);
    EXPECT_EQ(frames, N);
    EXPECT_EQ(sounds, 3 * block / readBlock);  // less than one block left ends the sound
    double vSec = 0, aSec = 0;
    ZEM_GetDecodeStat(h, nullptr, nullptr, &vSec, &aSec);
    EXPECT_NEAR(vSec, N / 10.0, 1e-9);
    EXPECT_NEAR(aSec, sounds * readBlock / (44100.0 * 4), 1e-9);
    ZEM_StopDecode(h);
    ZEM_ReadClose(h);
}

// Without a decode thread nothing is started or allocated and both streams
// count as ended, so a polling caller cannot wait for ever.
TEST(ZemFront, DecodeStatWithoutDecoder)
{
    const std::string path = avftest::Scratch("nosound.zem");
    ASSERT_TRUE(fronttest::WriteZemFixture(path, 4, 64, 48, 10.0, 3, 0, 0, 0));
    tagZEMReadObj* h = ZEM_ReadOpen(path.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ZEM_GetAudioParam(h, nullptr, nullptr, nullptr), -1);
    if (!ZemFrontEndHasDecoder()) {
        EXPECT_EQ(ZEM_StartDecode(h, -1, -1, -1, 4096, 0), 0);
    }
    uint8_t vEnd = 0, aEnd = 0;
    std::vector<uint8_t> frame(64 * 48 * 4);
    if (ZemFrontEndHasDecoder()) {
        // Sound only: the file has no sound, so it ends at once; no picture
        // ever arrives and the picture end comes when the reader ends.
        ASSERT_EQ(ZEM_StartDecode(h, -1, -1, -1, 4096, 255), 1);
        EXPECT_TRUE(zemtest::WaitUntil(
            [&] {
                EXPECT_EQ(ZEM_GetVideo(h, frame.data()), 0);
                ZEM_GetDecodeStat(h, &vEnd, &aEnd, nullptr, nullptr);
                EXPECT_EQ(aEnd, 1);
                return vEnd != 0;
            },
            zemtest::kWaitLimit, "the picture end comes with the reader's end"));
    }
    ZEM_GetDecodeStat(h, &vEnd, &aEnd, nullptr, nullptr);
    EXPECT_EQ(vEnd, 1);
    EXPECT_EQ(aEnd, 1);
    ZEM_ReadClose(h);
}

}  // namespace
