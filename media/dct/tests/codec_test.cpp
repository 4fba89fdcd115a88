// Encoder and decoder together: what the decoder rebuilds is what the
// encoder predicted from, in every mode, way and worker count.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "TestSupport.h"
#include "codec_support.h"
#include "winport.h"

using namespace dcttest;

namespace {

constexpr int kW = 176, kH = 144;

struct ModeCase {
    int mode;
    const char* name;
};
const ModeCase kModes[] = {{0, "ZEM2-DCT"}, {1, "ZEM3-DCT"}, {2, "ZEM2-DCT+"}, {3, "ZEM3-DCT+"}};

}  // namespace

// 300 frames of a moving picture with a key frame every 100: the decoder
// shows, bit for bit, the encoder's reconstruction (DCT+) or the inverse
// transform of the encoder's dequantised coefficients (plain DCT).
TEST(DctCodec, ThreeHundredFramesDecodeToTheEncodersPicture)
{
    for (const ModeCase& m : kModes) {
        SCOPED_TRACE(m.name);
        std::vector<Bytes> expect;
        const std::vector<Coded> coded = EncodeDirect(m.mode, kW, kH, 4, 70, 300, 100, &expect);
        auto dec = MakeDecoder(kW, kH, 4);
        std::vector<uint32_t> out(size_t(kW) * kH);
        int keys = 0;
        for (size_t f = 0; f < coded.size(); ++f) {
            keys += coded[f].key;
            Bytes rec = coded[f].record;
            ASSERT_EQ(dec->DecodeFrame(rec.data(), int(rec.size()), out.data(), coded[f].key, 0), kW * kH * 4)
                << "frame " << f;
            ASSERT_EQ(DecodedPlanes(*dec), expect[f]) << "frame " << f;
        }
        EXPECT_EQ(keys, 3);  // the moving picture never needs a forced key frame
    }
}

// Plain DCT: frames shown after frames only advanced in their coefficients,
// and reverse steps, give the pictures of straight decoding.
TEST(DctCodec, CoefficientOnlyAndReverseStepsAgreeWithStraightDecoding)
{
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        std::vector<Bytes> expect;
        const std::vector<Coded> coded = EncodeDirect(mode, kW, kH, 2, 60, 24, 0, &expect);
        auto dec = MakeDecoder(kW, kH, 3);
        std::vector<uint32_t> out(size_t(kW) * kH);
        auto decode = [&](size_t f, unsigned reverse) {
            Bytes rec = coded[f].record;
            return dec->DecodeFrame(rec.data(), int(rec.size()), out.data(), coded[f].key, reverse);
        };
        ASSERT_GT(decode(0, 0), 0);
        for (size_t f = 1; f < 10; ++f) {
            Bytes rec = coded[f].record;
            ASSERT_EQ(dec->DecodeDctBuf(rec.data(), int(rec.size()), 0, 0), 0);
        }
        ASSERT_GT(decode(10, 0), 0);
        EXPECT_EQ(DecodedPlanes(*dec), expect[10]);
        for (size_t f = 11; f < 24; ++f) {
            ASSERT_GT(decode(f, 0), 0);
            ASSERT_EQ(DecodedPlanes(*dec), expect[f]);
        }
        // Back from 23 to 20, each step with the record of the frame shown.
        for (size_t f = 23; f > 20; --f) {
            ASSERT_GT(decode(f, 1), 0);
            ASSERT_EQ(DecodedPlanes(*dec), expect[f - 1]) << "after reversing " << f;
        }
        // Forward again from there uses change maps on the rebuilt state.
        ASSERT_GT(decode(21, 0), 0);
        EXPECT_EQ(DecodedPlanes(*dec), expect[21]);
        // The coefficient-only form with change maps leaves the picture alone.
        Bytes before = DecodedPlanes(*dec);
        Bytes rec = coded[22].record;
        ASSERT_EQ(dec->DecodeDctBufWithMap(rec.data(), int(rec.size()), 0, 0), 0);
        EXPECT_EQ(DecodedPlanes(*dec), before);
        EXPECT_EQ(dec->DecodeDctBufWithMap(rec.data(), int(rec.size()), 0, 1), -1);
    }
}

// Moving pictures with a cut to noise every sixth frame: DCT+ refuses the
// noise and the frame after it (a half-searched frame the key frame redoes).
namespace {
std::vector<uint32_t> PictureWithCuts(int frame, int w, int h)
{
    return frame % 6 == 5 ? NoisePicture(uint32_t(frame), w, h) : MovingPicture(frame, w, h);
}
}  // namespace

// The records do not depend on the number of encode workers or on the way
// (direct or pipelined), nor pictures on the number of decode workers.
TEST(DctCodec, RecordsIdenticalForAnyWorkerCount)
{
    SetZemProgram(ZemProgram::ZEMPlayer);  // a window program: up to 16 workers
    struct Size {
        int w, h;
    };
    // More macroblock rows than workers, fewer (a tall narrow and a wide
    // short plane), and sizes padded to 16.
    for (const Size s : {Size{kW, kH}, Size{360, 200}, Size{24, 520}, Size{650, 40}}) {
        for (const ModeCase& m : kModes) {
            SCOPED_TRACE(testing::Message() << m.name << " " << s.w << "x" << s.h);
            std::vector<Bytes> planes0;
            const std::vector<Coded> none = EncodeDirect(m.mode, s.w, s.h, 0, 75, 18, 0, &planes0, PictureWithCuts);
            if (m.mode & CDctEnc::kModePlus) {
                for (int f : {5, 6, 11, 12, 17}) EXPECT_TRUE(none[size_t(f)].key) << "frame " << f;
            }
            for (int threads : {1, 3, 16}) {
                SCOPED_TRACE(threads);
                const std::vector<Coded> many = EncodeDirect(m.mode, s.w, s.h, threads, 75, 18, 0, nullptr,
                                                             PictureWithCuts);
                ASSERT_EQ(many.size(), none.size());
                for (size_t f = 0; f < none.size(); ++f) ASSERT_EQ(many[f].record, none[f].record) << "frame " << f;
                auto dec = MakeDecoder(s.w, s.h, threads);
                std::vector<uint32_t> out(size_t(s.w) * s.h);
                for (size_t f = 0; f < none.size(); ++f) {
                    Bytes rec = none[f].record;
                    ASSERT_GT(dec->DecodeFrame(rec.data(), int(rec.size()), out.data(), none[f].key, 0), 0);
                    ASSERT_EQ(DecodedPlanes(*dec), planes0[f]) << "frame " << f;
                }
            }
        }
    }
    SetZemProgram(ZemProgram::ZEMConv);
}

// The movie writer's threaded way: the transform stage fills owner buffers,
// and the entropy stage runs on other threads, several frames at once.
TEST(DctCodec, PipelinedRecordsEqualDirectOnesWithConcurrentEntropyCoding)
{
    for (const ModeCase& m : kModes) {
        SCOPED_TRACE(m.name);
        const int frames = 20;
        const std::vector<Coded> direct = EncodeDirect(m.mode, kW, kH, 3, 80, frames, 0);
        CDctEnc enc;
        enc.InitEncode(kW, kH, 3, unsigned(m.mode), 0, 0, 0);
        enc.SetUserQuality(80);
        EXPECT_EQ(enc.m_pDctData, nullptr);
        std::vector<std::vector<short>> bufs(frames, std::vector<short>(size_t(enc.CoefBufferBytes()) / 2 + 1));
        std::vector<bool> keys(frames);
        for (int f = 0; f < frames; ++f) {
            std::vector<uint32_t> pic = MovingPicture(f, kW, kH);
            bool key = f == 0;
            if (!key) {
                enc.m_pDctDataNew = bufs[f].data();
                if (enc.ExeDCTAsNotKeyFrame(pic.data()) < 0) {
                    enc.m_ForcedKey = 1;
                    key = true;
                }
            }
            if (key) {
                enc.m_NotKeyCount = 0;
                enc.m_pDctData = bufs[f].data();
                ASSERT_EQ(enc.ExeDCTAsKeyFrame(pic.data()), enc.CoefBytes());
                enc.m_ForcedKey = 0;
            }
            keys[f] = key;
        }
        std::vector<Bytes> records(frames);
        std::vector<std::unique_ptr<zemtest::TestThread>> coders;
        for (int t = 0; t < 4; ++t) {
            coders.push_back(std::make_unique<zemtest::TestThread>([&, t] {
                Bytes out(size_t(enc.RecordBufferBytes()));
                for (int f = t; f < frames; f += 4) {
                    const int n = keys[f]
                                      ? enc.ExeEncodeAsKeyFrameIn(bufs[f].data(), out.data())
                                      : enc.ExeEncodeAsNotKeyFrameIn(bufs[f].data(), bufs[f - 1].data(), out.data());
                    records[f].assign(out.begin(), out.begin() + n);
                }
            }));
        }
        for (auto& t : coders) t->Join(zemtest::kWaitLimit, "an entropy coder");
        for (int f = 0; f < frames; ++f) {
            EXPECT_EQ(keys[f], direct[f].key);
            EXPECT_EQ(records[f], direct[f].record) << "frame " << f;
        }
        enc.EndEncode(0);
    }
}

// The transform stage's way: the owner converts the next picture into a set
// of its own while another thread transforms. With workers, the RGB
// layouts convert in pieces the workers claim beside the transform's; the
// sets are those of a conversion without workers, in every size (odd ones,
// more and fewer rows than a piece) and both row orders.
TEST(DctCodec, ConversionOnTheWorkersDuringTransformsGivesTheSameSets)
{
    struct Size {
        int w, h;
    };
    for (const Size s : {Size{131, 77}, Size{2, 3}, Size{64, 31}, Size{176, 144}, Size{33, 200}}) {
        for (const int inputMode : {0, 4}) {
            SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " input mode " << inputMode);
            CDctEnc plain;
            ASSERT_EQ(plain.InitEncode(s.w, s.h, 0, 3, inputMode, 1, 0), 0);
            CDctEnc enc;
            ASSERT_EQ(enc.InitEncode(s.w, s.h, 4, 3, inputMode, 1, 0), 0);
            enc.SetUserQuality(80);
            const size_t bytes = enc.InputPlaneBytes();
            Bytes expect(bytes), got(bytes);
            std::atomic<bool> stop{false};
            // Transforms of the object's own planes all the while.
            zemtest::TestThread transforms([&] {
                while (!stop.load()) {
                    enc.m_NotKeyCount = 0;
                    enc.ExeDCTAsKeyFrame(nullptr);
                    enc.ExeDCTAsNotKeyFrame(nullptr);
                }
            });
            bool same = true;
            for (int f = 0; f < 6 && same; ++f) {
                std::vector<uint32_t> pic = f % 2 ? NoisePicture(uint32_t(f), s.w, s.h) : MovingPicture(f, s.w, s.h);
                plain.InitInputPlanes(expect.data());
                plain.ConvertPicture(pic.data(), expect.data());
                enc.InitInputPlanes(got.data());
                enc.ConvertPicture(pic.data(), got.data());
                same = got == expect;
            }
            stop = true;
            transforms.Join(zemtest::kWaitLimit, "the transforms");
            EXPECT_EQ(got, expect);
            enc.EndEncode(1);
            plain.EndEncode(1);
        }
    }
}

// Pictures whose size is not a multiple of 16 come back cut from the padded
// planes, in every output layout.
TEST(DctCodec, OutputLayoutsCutTheFrameFromThePaddedPlanes)
{
    const int w = 50, h = 30;  // padded 64 x 32
    const std::vector<Coded> coded = EncodeDirect(3, w, h, 2, 90, 1, 0);
    auto dec = MakeDecoder(w, h, 2);
    Bytes rec = coded[0].record;
    struct Layout {
        int mode;
        size_t bytes;
    };
    const Layout layouts[] = {{0, size_t(w) * h * 4},
                              {1, size_t(w) * h * 3 / 2},
                              {2, size_t(w) * h * 3 / 2},
                              {3, size_t(w) * h * 4},
                              {4, size_t(w) * h * 3 / 2}};
    std::vector<Bytes> outs;
    for (const Layout& l : layouts) {
        dec->SetOutputMode(l.mode);
        Bytes out(size_t(64) * 32 * 4 + 64, 0xEE);
        ASSERT_EQ(dec->DecodeFrame(rec.data(), int(rec.size()), reinterpret_cast<unsigned*>(out.data()), 1, 0),
                  64 * 32 * 4);
        for (size_t i = l.bytes; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << "layout " << l.mode << " byte " << i;
        outs.push_back(out);
        Bytes again(out.size(), 0xEE);
        dec->GetLastFrame(again.data());
        EXPECT_EQ(again, out);
    }
    // Bottom-up RGB is the top-down one with the rows in the other order.
    for (int y = 0; y < h; ++y)
        EXPECT_EQ(std::memcmp(&outs[0][size_t(y) * w * 4], &outs[3][size_t(h - 1 - y) * w * 4], size_t(w) * 4), 0);
    // Planar Y is the decoder's Y plane cut to w x h, rows in the other
    // order as the planar input layout has them.
    for (int y = 0; y < h; ++y)
        EXPECT_EQ(std::memcmp(&outs[1][size_t(h - 1 - y) * w], dec->m_DecPlane[0] + size_t(y) * 64, size_t(w)), 0);
}
