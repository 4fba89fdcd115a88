// Worker threads the system refuses to start: the set-up reports it, every
// later step refuses, nothing waits for a worker that never ran, and the
// object sets up normally once threads start again.

#include <gtest/gtest.h>

#include "codec_support.h"
#include "winport.h"

using namespace dcttest;

namespace {

struct Case {
    bool encode;
    int threads;
    int startedBeforeRefusal;  // workers that start before the refusal
};
const Case kCases[] = {{true, 4, 0}, {true, 4, 2}, {true, 1, 0}, {false, 4, 0}, {false, 4, 3}, {false, 2, 1}};

constexpr int kW = 48, kH = 32;

// A set-up whose worker is refused: -1, no workers counted, every step
// refused, and the end returns.
void ExpectSetUpRefused(CDctEnc& codec, const Case& c, const std::vector<uint32_t>& pic, Bytes record)
{
    if (c.encode) {
        EXPECT_EQ(codec.InitEncode(kW, kH, c.threads, 3, 0, 1, 0), -1);
        EXPECT_EQ(codec.m_EncodeThreadNum, 0);
        EXPECT_EQ(codec.ExeDCTAsKeyFrame(const_cast<uint32_t*>(pic.data())), -1);
        std::vector<unsigned char> out(size_t(codec.RecordBufferBytes()) + 64);
        EXPECT_EQ(codec.ExeEncodeAsKeyFrame(out.data()), -1);
        codec.EndEncode(1);
    } else {
        EXPECT_EQ(codec.InitDecode(kW, kH, c.threads), -1);
        EXPECT_EQ(codec.m_DecodeThreadNum, 0);
        std::vector<uint32_t> out(size_t(kW) * kH, 0xDEADBEEFu);
        EXPECT_EQ(codec.DecodeFrame(record.data(), int(record.size()), out.data(), 1, 0), -1);
        EXPECT_EQ(out[0], 0xDEADBEEFu) << "a refused decode writes nothing";
        codec.EndDecode();
    }
}

TEST(DctThreadStart, RefusedWorkerFailsTheSetUpAndEveryStep)
{
    const std::vector<uint32_t> pic = MovingPicture(0, kW, kH);
    const std::vector<Coded> good = EncodeDirect(3, kW, kH, 1, 80, 1, 0);
    ASSERT_EQ(good.size(), 1u);
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << (c.encode ? "encode" : "decode") << ", " << c.threads << " threads, "
                                        << c.startedBeforeRefusal << " started");
        CDctEnc codec;
        {
            CThreadStartRefusalForTest refusal(1, c.startedBeforeRefusal);
            ExpectSetUpRefused(codec, c, pic, good[0].record);
        }
        // Threads start again: the same object sets up and codes as usual.
        if (c.encode) {
            ASSERT_EQ(codec.InitEncode(kW, kH, c.threads, 3, 0, 1, 0), 0);
            EXPECT_EQ(codec.m_EncodeThreadNum, c.threads);
            EXPECT_GT(codec.ExeDCTAsKeyFrame(const_cast<uint32_t*>(pic.data())), 0);
        } else {
            ASSERT_EQ(codec.InitDecode(kW, kH, c.threads), 0);
            Bytes rec = good[0].record;
            std::vector<uint32_t> out(size_t(kW) * kH);
            EXPECT_GT(codec.DecodeFrame(rec.data(), int(rec.size()), out.data(), 1, 0), 0);
        }
    }
}

// Set-ups that start no worker at all are not touched by a refusal.
TEST(DctThreadStart, SetUpsWithoutWorkersNeedNoThread)
{
    CThreadStartRefusalForTest refusal(-1);
    CDctEnc enc;
    EXPECT_EQ(enc.InitEncode(kW, kH, 0, 3, 0, 1, 0), 0);
    const std::vector<uint32_t> pic = MovingPicture(0, kW, kH);
    EXPECT_GT(enc.ExeDCTAsKeyFrame(const_cast<uint32_t*>(pic.data())), 0);
    CDctEnc dec;
    EXPECT_EQ(dec.InitDecode(kW, kH, 1), 0);
    EXPECT_EQ(dec.m_DecodeThreadNum, 1);
}

}  // namespace
