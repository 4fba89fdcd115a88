// The transform stage: quality schedule, still pictures and scene cuts.

#include <gtest/gtest.h>

#include <cstring>

#include "codec_support.h"

using namespace dcttest;

namespace {

int RecordQuality(const Bytes& rec)
{
    int32_t q;
    std::memcpy(&q, rec.data() + 8, 4);
    return q;
}

// An encoder whose input planes the test fills (input layout 5): a still
// picture never needs a key frame of its own.
struct StillEncoder {
    CDctEnc enc;
    Bytes out;
    StillEncoder(int mode, int w, int h, int quality, int threads = 2)
    {
        enc.InitEncode(w, h, threads, unsigned(mode), 5, 1, 0);
        enc.SetUserQuality(quality);
        out.resize(size_t(enc.RecordBufferBytes()));
        const size_t luma = size_t(enc.m_Width) * enc.m_Height;
        for (size_t i = 0; i < luma; ++i) enc.m_InPlane[0][i] = uint8_t(40 + (i * 7 + i / enc.m_Width * 13) % 150);
    }
    ~StillEncoder() { enc.EndEncode(1); }
    Bytes Key()
    {
        enc.m_NotKeyCount = 0;
        enc.ExeDCTAsKeyFrame(nullptr);
        return Bytes(out.begin(), out.begin() + enc.ExeEncodeAsKeyFrame(out.data()));
    }
    Bytes NotKey()
    {
        if (enc.ExeDCTAsNotKeyFrame(nullptr) < 0) return {};
        return Bytes(out.begin(), out.begin() + enc.ExeEncodeAsNotKeyFrame(out.data()));
    }
};

}  // namespace

// Key, forced key, ordinary non-key and refresh (every 15th non-key frame
// after a key frame) qualities by variant, user quality and padded height.
TEST(DctEncode, QualitySchedule)
{
    struct Case {
        int mode, user, height;
        int key, forcedKey, notKey, refresh;
    };
    const Case cases[] = {
        {3, 70, 480, 90, 90, 80, 90},                                  // pH < 481: non-key frames 10 better
        {2, 70, 496, 90, 75, 70, 75},                                  // pH >= 481: forced keys and refreshes at 75
        {3, 80, 496, 90, 90, 80, 90},                                  // u >= 76 keeps 90
        {3, 95, 480, 95, 95, 100, 100},                                // above 90: no refresh
        {3, 95, 496, 95, 95, 95, 95},   {2, 40, 480, 90, 90, 50, 50},  // below 50: no refresh
        {0, 70, 496, 70, 70, 70, 70},                                  // plain DCT: the user quality throughout
        {1, 30, 480, 30, 30, 30, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " u " << c.user << " pH " << c.height);
        StillEncoder s(c.mode, 32, c.height, c.user);
        EXPECT_EQ(RecordQuality(s.Key()), c.key);
        for (int round = 0; round < 2; ++round) {  // counted again after each key frame
            for (int n = 1; n <= 16; ++n) {
                const Bytes rec = s.NotKey();
                ASSERT_FALSE(rec.empty());
                ASSERT_EQ(RecordQuality(rec), n == 15 ? c.refresh : c.notKey) << "non-key frame " << n;
            }
            s.enc.m_ForcedKey = 1;
            EXPECT_EQ(RecordQuality(s.Key()), c.forcedKey);
            s.enc.m_ForcedKey = 0;
        }
    }
}

TEST(DctEncode, NonKeyFramesOfDctPlusUseTheFlatQuantiser)
{
    StillEncoder s(3, 32, 480, 70);
    s.Key();
    s.NotKey();  // quality 80
    for (int i = 0; i < 64; ++i) ASSERT_EQ(s.enc.m_QuantYNatural[i], 6);
    for (int n = 2; n <= 15; ++n) s.NotKey();  // the refresh frame at 90
    for (int i = 0; i < 64; ++i) ASSERT_EQ(s.enc.m_QuantCNatural[i], 3);
}

// A picture equal to the reference planes: zero vectors, no intra mark and
// nothing but zero residuals.
TEST(DctEncode, PictureEqualToTheReferenceCodesNothing)
{
    for (int mode : {2, 3}) {
        StillEncoder s(mode, 96, 64, 60, 3);
        s.Key();
        const size_t luma = size_t(s.enc.m_Width) * s.enc.m_Height;
        std::memcpy(s.enc.m_InPlane[0], s.enc.m_RefPlane[0], luma);
        std::memcpy(s.enc.m_InPlane[1], s.enc.m_RefPlane[1], luma / 4);
        std::memcpy(s.enc.m_InPlane[2], s.enc.m_RefPlane[2], luma / 4);
        ASSERT_EQ(s.enc.ExeDCTAsNotKeyFrame(nullptr), s.enc.CoefBytes());
        EXPECT_EQ(s.enc.m_NoVectorNum, 0);
        const int mbs = (96 / 16) * (64 / 16);
        for (int m = 0; m < mbs; ++m) {
            ASSERT_EQ(s.enc.m_VectorX[m], 0);
            ASSERT_EQ(s.enc.m_VectorY[m], 0);
        }
        for (int i = 0; i < s.enc.CoefBytes() / 2; ++i) ASSERT_EQ(s.enc.m_pDctDataNew[i], 0) << i;
    }
}

// A scene cut: the non-key transform refuses the frame. The search and the
// transform run together, row by row, so the refused frame's own
// coefficients and reconstruction may be half written (the key frame that
// replaces it writes them again), but never the previous frame's
// coefficients or the reference picture.
TEST(DctEncode, SceneCutIsRefusedWithoutTouchingTheReference)
{
    const int w = 96, h = 64;
    CDctEnc enc;
    enc.InitEncode(w, h, 4, 3, 0, 1, 0);
    enc.SetUserQuality(75);
    std::vector<uint32_t> first = MovingPicture(0, w, h);
    enc.ExeDCTAsKeyFrame(first.data());
    const int coefBytes = enc.CoefBytes();
    const Bytes coefA(reinterpret_cast<unsigned char*>(enc.m_pDctData),
                      reinterpret_cast<unsigned char*>(enc.m_pDctData) + coefBytes);
    const Bytes ref = PlanesOf(enc, enc.m_RefPlane);
    unsigned char* refPtr = enc.m_RefPlane[0];
    std::vector<uint32_t> cut = NoisePicture(7, w, h);
    EXPECT_EQ(enc.ExeDCTAsNotKeyFrame(cut.data()), -1);
    // Rows left once a quarter of the macroblocks had no vector are skipped.
    EXPECT_GE(enc.m_NoVectorNum, (w / 16) * (h / 16) / 4);
    EXPECT_EQ(enc.m_NotKeyCount, 1);
    EXPECT_EQ(Bytes(reinterpret_cast<unsigned char*>(enc.m_pDctData),
                    reinterpret_cast<unsigned char*>(enc.m_pDctData) + coefBytes),
              coefA);
    EXPECT_EQ(enc.m_RefPlane[0], refPtr);
    EXPECT_EQ(PlanesOf(enc, enc.m_RefPlane), ref);
    EXPECT_NE(PlanesOf(enc, enc.m_InPlane), ref);
    // Just under a quarter of intra macroblocks is still a non-key frame:
    // 24 macroblocks, a quarter is 6; noise in 5 of them.
    enc.m_NotKeyCount = 0;
    enc.ExeDCTAsKeyFrame(first.data());
    std::vector<uint32_t> part = first;
    std::vector<uint32_t> noise = NoisePicture(9, w, h);
    for (int m = 0; m < 5; ++m)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                part[size_t(y + 16 * (m / 4)) * w + x + 16 * (m % 4)] = noise[size_t(y) * w + x];
    EXPECT_EQ(enc.ExeDCTAsNotKeyFrame(part.data()), coefBytes);
    EXPECT_EQ(enc.m_NoVectorNum, 5);
    enc.EndEncode(1);
}
