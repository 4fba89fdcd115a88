// Larger pictures through the whole codec.

#include <gtest/gtest.h>

#include "codec_support.h"
#include "winport.h"

using namespace dcttest;

// With keyEvery 0 only frame 0 is a planned key, so nearly every frame can build on the one
// before. Comparing whole planes after each step shows the first frame at which decoder and
// encoder drift apart.
TEST(DctCodecSlow, VgaThreeHundredFramesEveryMode)
{
    const int w = 640, h = 480;
    for (int mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE(mode);
        std::vector<Bytes> expect;
        const std::vector<Coded> coded = EncodeDirect(mode, w, h, 8, 70, 300, 0, &expect);
        auto dec = MakeDecoder(w, h, 8);
        std::vector<uint32_t> out(size_t(w) * h);
        for (size_t f = 0; f < coded.size(); ++f) {
            Bytes rec = coded[f].record;
            ASSERT_GT(dec->DecodeFrame(rec.data(), int(rec.size()), out.data(), coded[f].key, 0), 0) << f;
            ASSERT_EQ(DecodedPlanes(*dec), expect[f]) << "frame " << f;
        }
    }
}

// Workers claim macroblock rows in no fixed order, so equal bytes for 1 and 16 workers show that
// the records do not depend on which thread took which row.
TEST(DctCodecSlow, FullHdRecordsIdenticalForOneAndSixteenWorkers)
{
    SetZemProgram(ZemProgram::ZEMPlayer);
    const int w = 1920, h = 1080;
    for (int mode : {1, 3}) {
        const std::vector<Coded> one = EncodeDirect(mode, w, h, 1, 85, 8, 0);
        const std::vector<Coded> many = EncodeDirect(mode, w, h, 16, 85, 8, 0);
        for (size_t f = 0; f < one.size(); ++f) ASSERT_EQ(many[f].record, one[f].record) << "frame " << f;
    }
    SetZemProgram(ZemProgram::ZEMConv);
}
