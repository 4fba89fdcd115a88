// ZEM movies of larger frames: every codec, both writer modes with
// PCM and with ZE-ADPCM sound, 300 frames each, every access order.

#include <gtest/gtest.h>

#include "codec_movie_support.h"

using codectest::Variant;

namespace {

class DecodeMovieLarge : public ::testing::TestWithParam<Variant> {};

TEST_P(DecodeMovieLarge, RoundTripsInEveryAccessOrder) { codectest::RoundTrip(GetParam()); }

// The 20 grid cases are every mix of five codecs, two writer modes and two sound formats; the DCT
// codecs are left to DctCases.
std::vector<Variant> Variants()
{
    std::vector<Variant> out;
    const int32_t threads[] = {8, 4, 2, 0};
    // Four counts match the four inner cases, so each codec repeats the same pairing: single 0
    // gets 8 then 4 threads, single 1 gets 2 then 0. Reordering the loops or the array changes
    // which mode meets which count.
    int k = 0;
    for (int32_t codec : {0, 1, 4, 5, 8})
        for (int32_t single : {0, 1})
            for (int32_t adpcm : {0, 1}) out.push_back({codec, single, adpcm, 640, 480, 300, threads[k++ % 4]});
    // Odd width and height, which the 640x480 grid never reaches.
    out.push_back({4, 0, 1, 1279, 719, 60, 8});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Codecs, DecodeMovieLarge, ::testing::ValuesIn(Variants()), codectest::VariantName);

class DecodeDctLarge : public ::testing::TestWithParam<codectest::DctCase> {};

TEST_P(DecodeDctLarge, WithinPsnrAndEveryAccessOrderAgrees) { codectest::RoundTripDct(GetParam()); }

std::vector<codectest::DctCase> DctCases()
{
    std::vector<codectest::DctCase> out;
    // One flag fills two fields, so they vary together: 8 cases, not 16. DctCase takes the frame
    // count before the size, unlike Variant.
    for (int32_t codec : {2, 3, 6, 7})
        for (int32_t single : {0, 1}) out.push_back({codec, single, single, 300, 640, 480});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Codecs, DecodeDctLarge, ::testing::ValuesIn(DctCases()), codectest::DctCaseName);

}  // namespace
