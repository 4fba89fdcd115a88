// CNetFrameEncoder: every mode's records decode through the engine's frame
// decoders with the mode's FourCC (exactly for the lossless modes, as the
// pixel library's YV12 pair for the YV12 modes, 25 dB and more for DCT),
// the output size rule, scaling, the run-length words of a delta and the
// stored and packed DCT chunks.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "AviFile.h"
#include "BmpUtil.h"
#include "NetFrameEncoder.h"
#include "ZEMPlayerJNI.h"
#include "ZemPayload.h"
#include "zem_movie_fixture.h"

using Bytes = std::vector<uint8_t>;

namespace {

uint32_t Get32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Pictures lossy coding keeps well (the DCT modes are held to 25 dB).
std::vector<uint32_t> Picture(int32_t w, int32_t h, int32_t frame) { return zemfixture::Picture(w, h, frame, true); }

// Rows in the other order: what the decoders give for a top-down input.
std::vector<uint32_t> Flip(const std::vector<uint32_t>& px, int32_t w, int32_t h)
{
    std::vector<uint32_t> out(px.size());
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(&out[static_cast<size_t>(h - 1 - y) * w], &px[static_cast<size_t>(y) * w],
                    4 * static_cast<size_t>(w));
    return out;
}

// The colour bytes (0-2) of two pictures.
bool SameColours(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if ((a[i] ^ b[i]) & 0xFFFFFFu) return false;
    return true;
}

double Psnr(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        for (int c = 0; c < 3; ++c) {
            const double d = double((a[i] >> (8 * c)) & 0xFF) - double((b[i] >> (8 * c)) & 0xFF);
            se += d * d;
        }
    }
    const double mse = se / (3.0 * double(a.size()));
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

bool IsDctMode(int32_t mode) { return mode == 2 || mode == 3 || mode == 6 || mode == 7; }

// Decodes records of one mode in sequence, as a receiving player does.
class RecordDecoder {
public:
    RecordDecoder(int32_t mode, int32_t w, int32_t h)
        : m_Mode(mode), m_W(w), m_H(h), m_Work(static_cast<size_t>(CAviFile::ZEMContentSize(mode, w, h)) + 4),
          m_Out(static_cast<size_t>(w) * h)
    {
        if (IsDctMode(mode)) {
            EXPECT_EQ(m_Jni.InitDctDecode(w, h), 0);
        }
    }
    // The record's picture; empty when it did not decode.
    std::vector<uint32_t> Decode(const uint8_t* record)
    {
        const uint32_t fcc = CNetFrameEncoder::FourCCOfMode(m_Mode);
        const int32_t key = Get32(record) != 0;
        const uint32_t size = Get32(record + 4);
        auto* out = reinterpret_cast<uint8_t*>(m_Out.data());
        const int32_t rc = IsDctMode(m_Mode)
                               ? m_Jni.DecodeDctFrame(fcc, key, record + 8, size, out,
                                                      static_cast<uint32_t>(m_Out.size() * 4))
                               : m_Jni.DecodeFrame(fcc, key, record + 8, size, m_Work.data(),
                                                   static_cast<uint32_t>(m_Work.size()), out, m_W, m_H, 1);
        return rc == 0 ? m_Out : std::vector<uint32_t>();
    }

private:
    CZEMPlayerJNI m_Jni;
    int32_t m_Mode, m_W, m_H;
    Bytes m_Work;
    std::vector<uint32_t> m_Out;
};

// What the decoders show of a picture coded in mode m: the same colours,
// the pixel library's YV12 pair, or (DCT) the picture itself.
std::vector<uint32_t> Expected(int32_t mode, std::vector<uint32_t> px, int32_t w, int32_t h)
{
    if (mode == 0 || mode == 4) {
        Bytes yv12(static_cast<size_t>(CAviFile::ZEMContentSize(0, w, h)) + 16);
        CBmpUtil::Raw_RGBtoYV12(px.data(), w, h, yv12.data(), 0);
        std::vector<uint32_t> back(px.size());
        CBmpUtil::Raw_YV12toRGB(yv12.data(), back.data(), w, h, 1);
        return back;
    }
    return Flip(px, w, h);
}

}  // namespace

// Every mode at an even and an odd size: a forced key frame, deltas, a
// repeated frame and a second forced key frame all decode with the mode's
// FourCC. Lossless modes give the input's colours exactly, the YV12 modes
// what the conversion pair makes of it, DCT modes 25 dB or more.
TEST(NetFrameEncoder, EveryModeDecodesThroughThePlayersDecoders)
{
    struct Size {
        int32_t w, h;
    };
    for (int32_t mode = 0; mode <= 7; ++mode) {
        for (const Size sz : {Size{96, 64}, Size{38, 22}}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " " + std::to_string(sz.w) + "x" + std::to_string(sz.h));
            CNetFrameEncoder enc;
            ASSERT_EQ(enc.InitEncode(sz.w, sz.h, mode, 80, 0, 0), 1);
            ASSERT_EQ(enc.GetOutputWidth(), sz.w);
            Bytes record(enc.RecordCapacity());
            RecordDecoder dec(mode, sz.w, sz.h);
            const int32_t frames[] = {0, 1, 2, 2, 3, 4, 5};
            for (size_t i = 0; i < std::size(frames); ++i) {
                const std::vector<uint32_t> px = Picture(sz.w, sz.h, frames[i]);
                const int32_t force = i == 0 || i == 4 ? 1 : 0;
                const int32_t rc = enc.Encode(px.data(), force, record.data());
                ASSERT_LE(Get32(record.data() + 4) + 8, enc.RecordCapacity());
                if (force) {
                    EXPECT_EQ(rc, 1);
                }
                EXPECT_EQ(Get32(record.data()), static_cast<uint32_t>(rc));
                EXPECT_EQ((Get32(record.data() + 12) & zemriff::codec::kKeyBit) != 0, rc == 1) << "frame " << i;
                const std::vector<uint32_t> got = dec.Decode(record.data());
                ASSERT_FALSE(got.empty()) << "frame " << i;
                const std::vector<uint32_t> want = Expected(mode, px, sz.w, sz.h);
                if (IsDctMode(mode))
                    EXPECT_GE(Psnr(got, want), 25.0) << "frame " << i;
                else
                    EXPECT_TRUE(SameColours(got, want)) << "frame " << i;
            }
        }
    }
}

TEST(NetFrameEncoder, OutputSizeRule)
{
    const struct {
        int32_t srcW, srcH, outH, w, h;
    } cases[] = {
        {1920, 1080, 480, 852, 480},
        {1920, 1080, 0, 1920, 1080},
        {640, 480, 240, 320, 240},
        {101, 50, 25, 50, 25},  // 50.5 truncated
        {3, 1000, 1, 0, 0},     // no column left
        {0, 10, 0, 0, 0},
    };
    for (const auto& c : cases) {
        int32_t w = -1, h = -1;
        CNetFrameEncoder::OutputSize(c.srcW, c.srcH, c.outH, &w, &h);
        EXPECT_EQ(w, c.w) << c.srcW << "x" << c.srcH << " at " << c.outH;
        EXPECT_EQ(h, c.h) << c.srcW << "x" << c.srcH << " at " << c.outH;
        CNetFrameEncoder enc;
        EXPECT_EQ(enc.InitEncode(c.srcW, c.srcH, 1, 80, c.outH, 0), c.w > 0 ? 1 : 0);
    }
}

// A source of another size is scaled first: RGB32 with the pixel
// library's stretch (exact in the lossless mode), YV12 layouts shrunk or
// enlarged for the DCT modes.
TEST(NetFrameEncoder, ScalesToTheOutputSize)
{
    {
        const std::vector<uint32_t> px = Picture(128, 96, 1);
        CNetFrameEncoder enc;
        ASSERT_EQ(enc.InitEncode(128, 96, 1, 80, 48, 0), 1);
        ASSERT_EQ(enc.GetOutputWidth(), 64);
        Bytes record(enc.RecordCapacity());
        ASSERT_EQ(enc.Encode(px.data(), 1, record.data()), 1);
        std::vector<uint32_t> small(64 * 48);
        CBmpUtil::Raw_Stretch(px.data(), 128, 96, small.data(), 64, 48);
        RecordDecoder dec(1, 64, 48);
        EXPECT_TRUE(SameColours(dec.Decode(record.data()), Flip(small, 64, 48)));
    }
    const struct {
        int32_t srcW, srcH, outH, layout, mode;
    } cases[] = {{128, 96, 48, 1, 2}, {64, 48, 96, 1, 3}, {128, 96, 48, 2, 6}, {64, 48, 96, 3, 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE("layout " + std::to_string(c.layout) + " to height " + std::to_string(c.outH));
        // A flat grey frame in any 4:2:0 layout (Y, then chroma) gives the
        // grey of the same frame coded at the output size.
        auto grey = [&](int32_t w, int32_t h, int32_t outH) {
            Bytes yuv(static_cast<size_t>(w) * h * 3 / 2, 128);
            std::fill(yuv.begin(), yuv.begin() + w * h, 100);
            CNetFrameEncoder enc;
            EXPECT_EQ(enc.InitEncode(w, h, c.mode, 80, outH, c.layout), 1);
            Bytes record(enc.RecordCapacity());
            EXPECT_EQ(enc.Encode(yuv.data(), 1, record.data()), 1);
            RecordDecoder dec(c.mode, enc.GetOutputWidth(), enc.GetOutputHeight());
            return dec.Decode(record.data());
        };
        const std::vector<uint32_t> got = grey(c.srcW, c.srcH, c.outH);
        const int32_t w = c.srcW * c.outH / c.srcH, h = c.outH;
        const std::vector<uint32_t> want = grey(w, h, 0);
        ASSERT_EQ(got.size(), static_cast<size_t>(w) * h);
        EXPECT_TRUE(SameColours(got, want));
    }
}

// The run-length words of mode 1 deltas: a repeated frame is one run of 0;
// a lone difference word with top byte 0x77 is escaped as a run of 1.
TEST(NetFrameEncoder, DeltaRunLengthWords)
{
    const int32_t w = 8, h = 4;
    const uint32_t words = (w * h * 3 + 3) / 4;
    std::vector<uint32_t> a = Picture(w, h, 0), b = a;
    // Content byte 7 (pixel 2, byte 1) is the top byte of word 1.
    b[2] = (b[2] & ~0xFF00u) | ((((b[2] >> 8) & 0xFF) + 0x77) & 0xFF) << 8;
    const struct {
        const char* name;
        const std::vector<uint32_t>* second;
        std::vector<uint32_t> chunk;
    } cases[] = {
        {"repeated frame", &a, {0, 8, 0x77000000u | words, 0}},
        {"escaped word", &b, {0, 20, 0, 0x77000001u, 0x77000000u, 0x77000000u | (words - 2), 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CNetFrameEncoder enc;
        ASSERT_EQ(enc.InitEncode(w, h, 1, 80, 0, 0), 1);
        Bytes record(enc.RecordCapacity());
        RecordDecoder dec(1, w, h);
        ASSERT_EQ(enc.Encode(a.data(), 1, record.data()), 1);
        dec.Decode(record.data());
        ASSERT_EQ(enc.Encode(c.second->data(), 0, record.data()), 0);
        const uint32_t size = Get32(record.data() + 4);
        std::vector<uint32_t> got(size / 4);
        std::memcpy(got.data(), record.data() + 8, size);
        EXPECT_EQ(got, c.chunk);
        EXPECT_TRUE(SameColours(dec.Decode(record.data()), Flip(*c.second, w, h)));
    }
}

// DCT chunks of modes 6 and 7: records under 256 bytes are stored, larger
// ones are coded in eight parts with no pad byte after the part table.
TEST(NetFrameEncoder, DctChunksStoredOrPacked)
{
    const struct {
        int32_t mode, w, h;
        bool flat;
        uint32_t parts;
    } cases[] = {{6, 160, 120, false, 8}, {7, 160, 120, false, 8}, {6, 32, 32, true, 0}, {7, 32, 32, true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.flat ? " flat" : " detailed"));
        CNetFrameEncoder enc;
        ASSERT_EQ(enc.InitEncode(c.w, c.h, c.mode, 80, 0, 0), 1);
        Bytes record(enc.RecordCapacity());
        const std::vector<uint32_t> px = c.flat ? std::vector<uint32_t>(static_cast<size_t>(c.w) * c.h, 0xFF405060u)
                                                : Picture(c.w, c.h, 0);
        ASSERT_EQ(enc.Encode(px.data(), 1, record.data()), 1);
        const uint8_t* chunk = record.data() + 8;
        const uint32_t size = Get32(record.data() + 4);
        const uint32_t word = Get32(chunk + 4);
        ASSERT_EQ(Get32(chunk), c.parts);
        if (c.parts == 8) {
            EXPECT_TRUE(word & zemriff::codec::kHuffmanBit);
            EXPECT_EQ(size, (word & zemriff::codec::kLengthMask) + 8 + 32);
        } else {
            EXPECT_LT(word & zemriff::codec::kLengthMask, 256u);
            EXPECT_EQ(size, (word & zemriff::codec::kLengthMask) + 8);
        }
        RecordDecoder dec(c.mode, c.w, c.h);
        EXPECT_GE(Psnr(dec.Decode(record.data()), Flip(px, c.w, c.h)), 25.0);
    }
}

// Mode 6 sends a delta under a tenth of the output pixel count as a delta,
// and a scene change (a delta of at least that size whose key record is
// smaller) as a key frame.
TEST(NetFrameEncoder, Mode6KeyOrDelta)
{
    const int32_t w = 160, h = 120;
    CNetFrameEncoder enc;
    ASSERT_EQ(enc.InitEncode(w, h, 6, 80, 0, 0), 1);
    Bytes record(enc.RecordCapacity());
    RecordDecoder dec(6, w, h);
    // Fine texture: a large key record, and a large delta when it goes.
    const std::vector<uint32_t> a = zemfixture::Picture(w, h, 0);
    ASSERT_EQ(enc.Encode(a.data(), 1, record.data()), 1);
    ASSERT_FALSE(dec.Decode(record.data()).empty());
    ASSERT_EQ(enc.Encode(a.data(), 0, record.data()), 0);
    EXPECT_LT(Get32(record.data() + 4), static_cast<uint32_t>(w * h / 10));
    ASSERT_FALSE(dec.Decode(record.data()).empty());
    // A flat frame after a detailed one: the delta cancels every detail, the
    // key record of a flat frame is a few bytes.
    const std::vector<uint32_t> flat(static_cast<size_t>(w) * h, 0xFF808080u);
    EXPECT_EQ(enc.Encode(flat.data(), 0, record.data()), 1);
    EXPECT_EQ(Get32(record.data()), 1u);
    EXPECT_GE(Psnr(dec.Decode(record.data()), flat), 25.0);
}
