#include "Adpcm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> Pcm16(const std::vector<int>& samples)
{
    std::vector<uint8_t> out(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        out[2 * i] = static_cast<uint8_t>(samples[i]);
        out[2 * i + 1] = static_cast<uint8_t>(samples[i] >> 8);
    }
    return out;
}

std::vector<int> Samples16(const std::vector<uint8_t>& bytes, size_t count)
{
    std::vector<int> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return out;
}

// Hand-worked blocks from a fresh coder: every header, code and decoded value
// below was computed on paper from the step rules, so a change to rounding,
// thresholds or the step table shows up here.
struct KnownBlock {
    const char* name;
    int channels;
    std::vector<int> input;
    std::vector<uint8_t> block;
    std::vector<int> decoded;
};

TEST(Adpcm, KnownBlocksEncodeAndDecode)
{
    const KnownBlock cases[] = {
        // 1000: code 7 (d 238, step 127 -> 303); 1000 again: code 7 (d 568).
        {"mono rising", 1, {1000, 1000}, {0x7F, 0, 0, 0, 0x77}, {238, 806}},
        // -100: code 8+3 (d 111, step 113 floored to 127); 0: code 3 (d 111).
        {"mono fall and floor", 1, {-100, 0}, {0x7F, 0, 0, 0, 0x3B}, {-111, 0}},
        // One stereo pair: left in the low nibble, right in the high nibble.
        {"stereo pair", 2, {1000, -100}, {0x7F, 0, 0, 0, 0x7F, 0, 0, 0, 0xB7}, {238, -111}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CAdpcm enc;
        ASSERT_EQ(enc.InitAdpcm(), 0);
        auto pcm = Pcm16(c.input);
        std::vector<uint8_t> block(c.block.size() + 8, 0xEE);
        EXPECT_EQ(enc.Encode(pcm.data(), static_cast<int>(pcm.size()), c.channels, block.data()),
                  static_cast<int>(c.block.size()));
        EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + c.block.size()), c.block);
        EXPECT_EQ(block[c.block.size()], 0xEE) << "wrote past the block";

        CAdpcm dec;
        std::vector<uint8_t> out(pcm.size());
        EXPECT_EQ(dec.Decode(c.block.data(), static_cast<int>(c.block.size()), c.channels, out.data()),
                  static_cast<int>(pcm.size()));
        EXPECT_EQ(Samples16(out, c.input.size()), c.decoded);
        // The encoder tracked the decoder's reconstruction exactly.
        EXPECT_EQ(enc.m_LastVal[0], dec.m_LastVal[0]);
        EXPECT_EQ(enc.m_Predict[0], dec.m_Predict[0]);
    }
}

TEST(Adpcm, StepSizeRulesIncludingTheSigned16BitWrap)
{
    struct Row {
        int step;
        int code;
        int newStep;
    } rows[] = {
        {24576, 4, 24576},                       // 29568 clipped to the ceiling
        {24576, 5, 127},                         // 39168 reads as negative: falls to the floor
        {24576, 6, 127},                         // 49152
        {24576, 7, 127},                         // 58752
        {24576, 8 + 7, 127}, {20000, 5, 24576},  // 31875 still positive: ceiling
        {127, 0, 127},                           // 113 floored
        {1000, 3, 890},      {1000, 4, 1203},   {1000, 6, 2000}, {1000, 7, 2390},
    };
    for (const auto& r : rows) {
        CAdpcm a;
        a.InitAdpcm();
        a.m_Predict[1] = static_cast<int16_t>(r.step);
        a.GetPCMVal(1, r.code);
        EXPECT_EQ(a.m_Predict[1], r.newStep) << "step " << r.step << " code " << r.code;
        EXPECT_EQ(a.m_Predict[0], 127) << "other channel untouched";
    }
}

TEST(Adpcm, SaturatesSymmetrically)
{
    for (int level : {32767, -32768}) {
        CAdpcm a;
        a.InitAdpcm();
        std::vector<int> in(4096, level);
        auto pcm = Pcm16(in);
        std::vector<uint8_t> block(CAdpcm::BlockBytes(4096, 1));
        a.Encode(pcm.data(), static_cast<int>(pcm.size()), 1, block.data());
        std::vector<uint8_t> out(pcm.size());
        CAdpcm d;
        ASSERT_EQ(d.Decode(block.data(), static_cast<int>(block.size()), 1, out.data()), 8192);
        auto dec = Samples16(out, in.size());
        const int expect = level > 0 ? 32767 : -32767;
        for (size_t i = 2048; i < dec.size(); ++i) ASSERT_EQ(dec[i], expect) << "sample " << i;
        for (int v : dec) ASSERT_GE(v, -32767);
    }
}

TEST(Adpcm, BlockSizesAndEmptyBlocks)
{
    CAdpcm a;
    a.InitAdpcm();
    std::vector<uint8_t> pcm(16384);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 37 >> 3);
    std::vector<uint8_t> block(4104);
    EXPECT_EQ(a.Encode(pcm.data(), 16384, 2, block.data()), 4104);
    EXPECT_EQ(CAdpcm::BlockBytes(4096, 2), 4104);
    std::vector<uint8_t> out(16384);
    EXPECT_EQ(a.Decode(block.data(), 4104, 2, out.data()), 16384);

    // Header-only and short blocks give nothing and touch no output.
    std::vector<uint8_t> guard(16, 0x55);
    const uint8_t header[4] = {0x7F, 0, 0, 0};
    EXPECT_EQ(a.Decode(header, 4, 1, guard.data()), 0);
    EXPECT_LT(a.Decode(header, 4, 2, guard.data()), 0);
    EXPECT_LT(a.Decode(header, 1, 1, guard.data()), 0);
    for (uint8_t b : guard) EXPECT_EQ(b, 0x55);
}

// Each block carries its start state: the second block's header is the
// state after the first, and decoding it alone gives the same samples as
// decoding the stream in order.
TEST(Adpcm, BlocksDecodeIndependently)
{
    CAdpcm enc;
    enc.InitAdpcm();
    std::vector<int> s(2 * 2 * 512);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int>(12000 * std::sin(i * 0.05) + (i % 7) * 300);
    auto pcm = Pcm16(s);
    const int half = static_cast<int>(pcm.size() / 2);
    std::vector<uint8_t> b1(CAdpcm::BlockBytes(512, 2)), b2(b1.size());
    enc.Encode(pcm.data(), half, 2, b1.data());
    const int16_t lastL = enc.m_LastVal[0], lastR = enc.m_LastVal[1];
    enc.Encode(pcm.data() + half, half, 2, b2.data());
    EXPECT_EQ(static_cast<int16_t>(b2[2] | b2[3] << 8), lastL);
    EXPECT_EQ(static_cast<int16_t>(b2[6] | b2[7] << 8), lastR);

    CAdpcm seq, alone;
    std::vector<uint8_t> o1(half), o2(half), o3(half);
    seq.Decode(b1.data(), static_cast<int>(b1.size()), 2, o1.data());
    seq.Decode(b2.data(), static_cast<int>(b2.size()), 2, o2.data());
    alone.Decode(b2.data(), static_cast<int>(b2.size()), 2, o3.data());
    EXPECT_EQ(o2, o3);
}

// A 1 kHz tone at 44.1 kHz, 16-bit stereo, through the coder in 4096-frame
// blocks as the movie writer sends it. The measured SNR is printed; the bound
// is set a few dB under it so a coding change that costs quality fails.
TEST(Adpcm, SineSnr)
{
    const int frames = 44100;
    std::vector<int> s(frames * 2);
    for (int i = 0; i < frames; ++i) {
        const int v = static_cast<int>(std::lround(16000 * std::sin(2 * 3.141592653589793 * 1000 * i / 44100.0)));
        s[2 * i] = v;
        s[2 * i + 1] = -v / 2;
    }
    auto pcm = Pcm16(s);
    CAdpcm enc, dec;
    enc.InitAdpcm();
    std::vector<uint8_t> out(pcm.size());
    std::vector<uint8_t> block(CAdpcm::BlockBytes(4096, 2));
    for (size_t off = 0; off < pcm.size(); off += 16384) {
        const int n = static_cast<int>(std::min<size_t>(16384, pcm.size() - off));
        const int bb = enc.Encode(pcm.data() + off, n, 2, block.data());
        ASSERT_EQ(dec.Decode(block.data(), bb, 2, out.data() + off), n / 4 * 4);
    }
    auto d = Samples16(out, s.size());
    double sig[2] = {0, 0}, err[2] = {0, 0};
    for (size_t i = 0; i < s.size(); ++i) {
        sig[i & 1] += double(s[i]) * s[i];
        err[i & 1] += double(s[i] - d[i]) * (s[i] - d[i]);
    }
    const double snrL = 10 * std::log10(sig[0] / err[0]);
    const double snrR = 10 * std::log10(sig[1] / err[1]);
    std::printf("ZE-ADPCM 1 kHz SNR: left %.2f dB, right %.2f dB\n", snrL, snrR);
    EXPECT_GT(snrL, 35.0);
    EXPECT_GT(snrR, 35.0);
}

}  // namespace
