// The encoder of a reader object: payloads a caller writes with WriteStream
// must decode as the writer's own frames do.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "AviFile.h"
#include "avi_test_support.h"
#include "codec_movie_support.h"

namespace {

// Frames are numbered from 0, so with 12 frames and a key every 5, frames 0, 5 and 10 are asked
// for as key frames. The halfway point, frame 6, is then a non-key frame directly after a key,
// which puts the reader's close and reopen where the encoder's state from frame 5 still counts.
constexpr int32_t kW = 96, kH = 64, kFrames = 12, kKeyEvery = 5;

// Picks each frame by setting m_VideoPlayIndexNo before GetVideoFrame32. The buffer is sized from
// kW and kH, not from the opened movie, so use it only on movies of that size. A frame that fails
// to decode is reported but still added, which keeps later indexes in step.
std::vector<std::vector<uint32_t>> DecodeAll(const std::string& path)
{
    CAviFile avi;
    std::vector<std::vector<uint32_t>> out;
    EXPECT_EQ(avi.ReadOpen(path.c_str(), 1 << 20, 2, 0), CAviFile::kOpenOk) << path;
    for (int32_t i = 0; i < avi.GetIndexNum(avi.GetVideoStreamNo()); ++i) {
        std::vector<uint32_t> got(static_cast<size_t>(kW) * kH);
        avi.m_VideoPlayIndexNo = i;
        EXPECT_EQ(avi.GetVideoFrame32(reinterpret_cast<uint8_t*>(got.data())), 1) << path << " frame " << i;
        out.push_back(std::move(got));
    }
    avi.Close();
    return out;
}

// Compares the three low bytes of each pixel and ignores the top one. b must be at least as long
// as a. Equal pictures return 99, since the division below would otherwise be by zero.
double Psnr(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    double sum = 0;
    for (size_t k = 0; k < a.size(); ++k) {
        for (int s = 0; s < 24; s += 8) {
            const double d = double((a[k] >> s) & 0xff) - double((b[k] >> s) & 0xff);
            sum += d * d;
        }
    }
    if (sum == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 / (sum / (3.0 * a.size())));
}

class ReaderEncode : public ::testing::TestWithParam<int32_t> {};

// The writer's own frames, then the same frames through a reader object's
// encoder into a container of the same codec, the object closed and
// reopened on a file halfway (the encoder must survive that).
TEST_P(ReaderEncode, PayloadsDecodeLikeTheWritersFrames)
{
    const int32_t codec = GetParam();
    avitest::TempDir dir;
    const std::string own = dir / "own.zem", copied = dir / "copied.zem";
    {
        CAviFile writer;
        ASSERT_EQ(writer.WriteOpenZEM(own.c_str(), kW, kH, 25.0, codec, 80, 0, 0, 0, 0, 0, 1), 1);
        for (int32_t i = 0; i < kFrames; ++i)
            writer.WriteZEMVideo(codectest::MovingFrame(kW, kH, i).data(), i % kKeyEvery == 0 ? 1 : 0);
        ASSERT_EQ(writer.CloseZEM(), 0);
    }
    CAviFile reader;
    // Size, codec and the 80 match the writer's above, so both movies are encoded from the same
    // settings.
    ASSERT_EQ(reader.InitZEEncode(kW, kH, codec, 80), 1);
    CAviFile out;
    ASSERT_EQ(out.WriteOpenZEMContainer(copied.c_str(), kW, kH, 25.0, codec, 0, 0, 0, 0), 1);
    // For 96x64 this is 49,152 + 65,536 = 114,688 bytes, against 24,576 for the raw picture. The
    // room matters because the encode calls below pass -1 instead of a size limit.
    std::vector<uint8_t> payload(static_cast<size_t>(kW) * kH * 8 + 65536);
    for (int32_t i = 0; i < kFrames; ++i) {
        if (i == kFrames / 2) {
            ASSERT_EQ(reader.ReadOpen(own.c_str(), 1 << 20, 2, 0), CAviFile::kOpenOk);
            reader.Close();
        }
        const auto frame = codectest::MovingFrame(kW, kH, i);
        // Starts at a value that is not a valid flag, so a key frame call that leaves it unset
        // fails the check below. WriteStream gets the flag the encoder reported, not the one
        // requested.
        int32_t key = -1;
        const int32_t n = i % kKeyEvery == 0 ? reader.EncodeZEKeyFrameFull(frame.data(), payload.data(), -1, &key)
                                             : reader.EncodeZENotKeyFrameFull(frame.data(), payload.data(), -1, &key);
        ASSERT_GT(n, 0) << i;
        if (i % kKeyEvery == 0) {
            EXPECT_EQ(key, 1) << i;
        }
        ASSERT_EQ(out.WriteStream(0, key, static_cast<uint32_t>(n), payload.data()), 1);
    }
    reader.EndZEEncode();
    ASSERT_EQ(out.Close(), 0);

    const auto want = DecodeAll(own);
    const auto got = DecodeAll(copied);
    ASSERT_EQ(got.size(), want.size());
    // Without this, two movies that both came back empty would pass.
    ASSERT_EQ(got.size(), static_cast<size_t>(kFrames));
    const bool dct = codec == 2 || codec == 3 || codec == 6 || codec == 7;
    for (size_t i = 0; i < got.size(); ++i) {
        // 35 dB allows a mean squared error of about 20.6 per colour byte (65,025 / 10^3.5).
        if (dct)
            EXPECT_GE(Psnr(got[i], want[i]), 35.0) << "frame " << i;
        else
            EXPECT_TRUE(codectest::SamePicture(codec, got[i].data(), want[i].data(), got[i].size())) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, ReaderEncode, ::testing::Values(0, 1, 4, 5, 8, 6),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                             return "codec" + std::to_string(info.param);
                         });

// What the encoder refuses: no set-up, an open writer, a full buffer, and
// frames after EndZEEncode.
TEST(ReaderEncodeRefusals, NoEncoderWriterAndSmallBuffer)
{
    avitest::TempDir dir;
    const auto frame = codectest::MovingFrame(kW, kH, 0);
    std::vector<uint8_t> payload(static_cast<size_t>(kW) * kH * 8 + 65536);
    CAviFile idle;
    EXPECT_EQ(idle.EncodeZEKeyFrameFull(frame.data(), payload.data(), -1), -1);
    // Set-up reports refusal with 0, while the encode calls report it with -1.
    EXPECT_EQ(idle.InitZEEncode(kW, kH, 42, 80), 0);
    EXPECT_EQ(idle.InitZEEncode(0, kH, 1, 80), 0);

    CAviFile writer;
    ASSERT_EQ(writer.WriteOpenZEM((dir / "w.zem").c_str(), kW, kH, 25.0, 1, 80, 0, 0, 0, 0, 0, 1), 1);
    EXPECT_EQ(writer.InitZEEncode(kW, kH, 1, 80), 0);
    EXPECT_EQ(writer.EncodeZEKeyFrameFull(frame.data(), payload.data(), -1), -1);
    // The refused calls must leave the open writer able to close normally.
    EXPECT_EQ(writer.CloseZEM(), 0);

    CAviFile reader;
    ASSERT_EQ(reader.InitZEEncode(kW, kH, 1, 80), 1);
    EXPECT_EQ(reader.EncodeZEKeyFrameFull(frame.data(), payload.data(), 16), -1);
    // The same encoder must still work after the refusal, and a result above 16 proves that the
    // limit was really too small.
    EXPECT_GT(reader.EncodeZEKeyFrameFull(frame.data(), payload.data(), -1), 16);
    reader.EndZEEncode();
    EXPECT_EQ(reader.EncodeZENotKeyFrameFull(frame.data(), payload.data(), -1), -1);
}

}  // namespace
