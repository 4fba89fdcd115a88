// ZEM movies of the DCT codecs through the frame encoder and decoder: both
// writer modes, the picture within a fixed PSNR floor of the source, random
// access and backward steps equal to sequential decoding, decode thread
// counts equal.

#include <gtest/gtest.h>

#include "codec_movie_support.h"

namespace {

using codectest::DctCase;

class DecodeDct : public ::testing::TestWithParam<DctCase> {};

// Quality 80 on the moving picture (its noise band is the hard part):
// every frame at least 25 dB.
TEST_P(DecodeDct, WithinPsnrAndEveryAccessOrderAgrees) { codectest::RoundTripDct(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Codecs, DecodeDct,
                         // 300 frames for the plain variants; the motion-searching DCT+ variants
                         // run 300 frames in the slow tests.
                         ::testing::Values(DctCase{2, 0, 0, 300, 96, 64}, DctCase{3, 1, 1, 45, 160, 120},
                                           DctCase{6, 1, 0, 300, 96, 64}, DctCase{7, 0, 1, 45, 160, 120},
                                           DctCase{2, 1, 1, 60, 96, 64}, DctCase{3, 0, 0, 30, 96, 64},
                                           DctCase{6, 0, 1, 60, 96, 64}, DctCase{7, 1, 0, 30, 96, 64}),
                         codectest::DctCaseName);

}  // namespace
