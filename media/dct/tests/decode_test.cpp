// The decoder on damaged and hand-made records, change maps and refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>

#include "TestSupport.h"
#include "codec_support.h"

using namespace dcttest;

namespace {

// Drives CDctEnc's decoding side with records built by hand or made by the encoder, then compares
// return values, output pixels and decoded planes. ZeroRecord writes records without coefficients,
// so a test can pick the vectors and damage one field at a time, and Decoder pairs a codec object
// with a pre-filled output picture so that unwanted writes show. The tests rely on the decoder's
// state between calls: a non-key record is decoded only after a key record has succeeded, and a
// failed decode breaks that chain. Planes are compared as one byte string holding Y, then U, then
// V.
constexpr int kSide = 32;  // 2 x 2 macroblocks

// A record whose planes are all zero: each stream one run per plane (plus
// 'extraU' zeros in the U run), vectors as given for non-key DCT+ records.
Bytes ZeroRecord(int mode, bool key, const std::vector<short>& vx = {}, const std::vector<short>& vy = {},
                 int extraU = 0, int side = kSide, int quality = 50)
{
    // This object is needed only for WriteVectorSection, whose bit tables are set up by
    // MakeWriteBitData; FlushRun and WriteFrameHeader are called as statics.
    CDctEnc codec;
    codec.MakeWriteBitData();
    Bytes rec(4096, 0);
    // The first 24 bytes are left free for the header, so the vector section or the first stream
    // starts right behind it.
    int offset = 24;
    // Only non-key DCT+ records carry vectors; in other modes the arguments are ignored, which
    // lets callers pass the same ones for each mode.
    if (!key && (mode & CDctEnc::kModePlus))
        offset += codec.WriteVectorSection(rec.data() + offset, vx.data(), vy.data(), int(vx.size()));
    int lengths[3];
    for (int p = 0; p < 3; ++p) {
        // With side 32 the Y run covers 1024 coefficients and each chroma run 256. An extraU of 1
        // makes the U run 257, one too many, and -200 leaves it at 56.
        const int count = p ? side * side / 4 + (p == 1 ? extraU : 0) : side * side;
        rec[offset] = 0;
        const int bits = CDctEnc::FlushRun(rec.data() + offset, 0, count, mode & CDctEnc::kModeZem3);
        // FlushRun returns bits, while streams start on whole bytes, so the length is rounded up:
        // 9 bits take 2 bytes.
        lengths[p] = (bits + 7) / 8;
        offset += lengths[p];
    }
    // The header comes last because the three stream lengths are known only once the streams are
    // written.
    CDctEnc::WriteFrameHeader(rec.data(), uint32_t(mode), side, side, quality, lengths[0], lengths[1], lengths[2]);
    rec.resize(size_t(offset));
    return rec;
}

std::vector<uint32_t> GrayPicture(int, int w, int h) { return std::vector<uint32_t>(size_t(w) * h, 0xff808080u); }

// Owns a decoder and a picture filled with 0x12345678, a value the tests look for afterwards to
// prove that a refused frame wrote nothing.
struct Decoder {
    std::unique_ptr<CDctEnc> dec;
    std::vector<uint32_t> out;
    Decoder(int threads, int side = kSide)
        : dec(MakeDecoder(side, side, threads)), out(size_t(side) * side, 0x12345678u)
    {
    }
    // Takes the record by value, so the decoder works on a private copy and the caller's record
    // can be used again. A negative 'bytes' means the whole record; a smaller count simulates a
    // cut one.
    int Frame(Bytes rec, bool key, int bytes = -1, unsigned reverse = 0)
    {
        return dec->DecodeFrame(rec.data(), bytes < 0 ? int(rec.size()) : bytes, out.data(), key, reverse);
    }
};

}  // namespace

// Damage of every kind gives -1 without writing the output, and non-key
// records are refused until a key record decodes again.
TEST(DctDecode, DamagedRecordsAreRefused)
{
    struct Case {
        const char* name;
        std::function<int(Decoder&)> run;
    };
    const std::vector<short> zero(4, 0);
    // Gives macroblock mb the vector (dx, dy) and leaves the other three at zero, so only that
    // vector can cause the refusal.
    auto outside = [](int mb, short dx, short dy) {
        std::vector<short> vx(4, 0), vy(4, 0);
        vx[size_t(mb)] = dx;
        vy[size_t(mb)] = dy;
        return std::make_pair(vx, vy);
    };
    for (int mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(mode);
        const bool plus = mode & CDctEnc::kModePlus;
        const Bytes good = ZeroRecord(mode, false, zero, zero);
        // The lambdas refer to good, zero and mode by reference, which works because the cases are
        // run within the same pass of the mode loop. A count of 23 is one byte less than the
        // 24-byte header.
        std::vector<Case> cases = {
            {"one byte short", [&](Decoder& d) { return d.Frame(good, false, int(good.size()) - 1); }},
            {"shorter than a header", [&](Decoder& d) { return d.Frame(good, false, 23); }},
            {"other size", [&](Decoder& d) { return d.Frame(ZeroRecord(mode, false, zero, zero, 0, 48), false); }},
            {"quality 101",
             [&](Decoder& d) { return d.Frame(ZeroRecord(mode, false, zero, zero, 0, kSide, 101), false); }},
            {"run past the plane", [&](Decoder& d) { return d.Frame(ZeroRecord(mode, false, zero, zero, 1), false); }},
            {"stream ends early",
             [&](Decoder& d) {
                 // The U run now covers 56 of the 256 coefficients, so the stream is used up
                 // before its plane is full.
                 Bytes rec = ZeroRecord(mode, false, zero, zero, -200);
                 return d.Frame(rec, false);
             }},
            {"negative length",
             [&](Decoder& d) {
                 Bytes rec = good;
                 const int32_t bad = -1;
                 // The stream lengths sit at bytes 12, 16 and 20 of the header in Y, U, V order;
                 // this overwrites the one for U.
                 std::memcpy(rec.data() + 16, &bad, 4);
                 return d.Frame(rec, false);
             }},
        };
        if (plus) {
            // Vectors are added to the macroblock's position. Macroblock 0 lies at (0, 0), so any
            // negative component leaves the picture; macroblock 3 lies at (16, 16), so dx 1
            // reaches column 32; macroblock 1 lies at (16, 0), so dx 17 covers columns 33 to 48.
            for (auto [mb, dx, dy] : {std::tuple{0, -1, 0}, std::tuple{0, 0, -3}, std::tuple{3, 1, 0},
                                      std::tuple{3, 0, 2}, std::tuple{1, 17, 0}}) {
                auto v = outside(mb, short(dx), short(dy));
                // v is captured by value because it ends with this loop pass, before the case is
                // run.
                cases.push_back({"vector outside", [&, v](Decoder& d) {
                                     return d.Frame(ZeroRecord(mode, false, v.first, v.second), false);
                                 }});
            }
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Decoder d(2);
            ASSERT_EQ(d.Frame(ZeroRecord(mode, true), true), kSide * kSide * 4);
            // The undamaged non-key record must decode first; otherwise the -1 below could come
            // from something other than the damage.
            ASSERT_EQ(d.Frame(good, false), kSide * kSide * 4);
            // The two good frames have written the picture, so the marker value is put back before
            // the damaged record is tried.
            std::fill(d.out.begin(), d.out.end(), 0x12345678u);
            EXPECT_EQ(c.run(d), -1);
            for (uint32_t px : d.out) ASSERT_EQ(px, 0x12345678u);
            // The same record decoded a moment ago; it is refused now because the failed frame
            // left no state to build on.
            EXPECT_EQ(d.Frame(good, false), -1) << "non-key after damage";
            EXPECT_EQ(d.Frame(ZeroRecord(mode, true), true), kSide * kSide * 4);
            EXPECT_EQ(d.Frame(good, false), kSide * kSide * 4);
        }
    }
}

// The intra mark is known by its horizontal component alone; an intra
// macroblock without coefficients shows the inverse transform of zeros, the
// others copy the reference.
TEST(DctDecode, IntraMacroblockWithoutCoefficients)
{
    // A gray key picture gives luma well away from zero, so a copied macroblock cannot be mistaken
    // for an intra one.
    const std::vector<Coded> key = EncodeDirect(3, kSide, kSide, 1, 90, 1, 0, nullptr, GrayPicture);
    std::vector<short> vx(4, 0), vy(4, 0);
    // Index 1 is the top right macroblock, as macroblocks are numbered row by row, two to a row.
    vx[1] = CDctEnc::kIntraMark;
    vy[1] = 99;  // not a vertical component: never range-checked
    const Bytes rec = ZeroRecord(3, false, vx, vy);
    for (int threads : {1, 4}) {
        Decoder d(threads);
        ASSERT_GT(d.Frame(key[0].record, true), 0);
        const Bytes before = DecodedPlanes(*d.dec);
        ASSERT_EQ(d.Frame(rec, false), kSide * kSide * 4);
        const Bytes after = DecodedPlanes(*d.dec);
        for (int p = 0; p < 3; ++p) {
            const int w = p ? kSide / 2 : kSide;
            // Offsets into the joined planes: Y at 0, U at 1024 and V at 1024 + 256 = 1280.
            const size_t at = p == 0 ? 0 : p == 1 ? kSide * kSide : kSide * kSide * 5 / 4;
            const int mbSide = p ? 8 : 16;
            for (int y = 0; y < w; ++y) {
                for (int x = 0; x < w; ++x) {
                    const size_t i = at + size_t(y) * w + x;
                    // Macroblock 1 covers x from 16 and y below 16 in luma, and x from 8 and y
                    // below 8 in chroma.
                    const bool intra = y < mbSide && x >= mbSide;
                    ASSERT_EQ(after[i], intra ? 0 : before[i]) << "plane " << p << " at " << x << "," << y;
                }
            }
        }
    }
}

// A non-key DCT+ record needs the picture shown last: refused, planes
// untouched, when there is none, after a coefficient-only decode, and for
// a reverse step.
TEST(DctDecode, DctPlusNonKeyWithoutReferenceIsRefused)
{
    const std::vector<short> zero(4, 0);
    const Bytes key = ZeroRecord(3, true), notKey = ZeroRecord(3, false, zero, zero);
    Decoder d(2);
    const Bytes fresh = DecodedPlanes(*d.dec);
    EXPECT_EQ(d.Frame(notKey, false), -1);
    EXPECT_EQ(DecodedPlanes(*d.dec), fresh);
    ASSERT_GT(d.Frame(key, true), 0);
    const Bytes shown = DecodedPlanes(*d.dec);
    // The last argument asks for a reverse step; the key picture is present here, so the step
    // alone is the reason for the refusal.
    EXPECT_EQ(d.Frame(notKey, false, -1, 1), -1);
    EXPECT_EQ(DecodedPlanes(*d.dec), shown);
    EXPECT_EQ(d.Frame(notKey, false), kSide * kSide * 4);  // the refusal changed nothing
    Bytes k = key;
    // Decodes coefficients without making a picture, so the planes no longer match the newest
    // frame and cannot serve as the reference.
    ASSERT_EQ(d.dec->DecodeDctBuf(k.data(), int(k.size()), 1, 0), 0);
    EXPECT_EQ(d.Frame(notKey, false), -1);
    ASSERT_GT(d.Frame(key, true), 0);
    EXPECT_GT(d.Frame(notKey, false), 0);
}

// Plain DCT: a still picture changes no map byte; a change in one 8 x 8
// area marks only that block, and the picture equals a full decode.
TEST(DctDecode, ChangeMapsMarkOnlyChangedBlocks)
{
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        const int w = 64, h = 48;
        CDctEnc enc;
        // Input layout 5 lets the test fill m_InPlane itself, which is why the transform calls
        // below get no source picture.
        enc.InitEncode(w, h, 2, unsigned(mode), 5, 1, 0);
        enc.SetUserQuality(80);
        for (int i = 0; i < w * h; ++i) enc.m_InPlane[0][i] = uint8_t(i * 37 % 200 + 20);
        Bytes out(size_t(enc.RecordBufferBytes()));
        // The transform must run before the entropy coding that writes its coefficients. Both
        // records go through the same buffer, so a copy is returned.
        auto code = [&](bool key) {
            if (key) {
                enc.ExeDCTAsKeyFrame(nullptr);
                return Bytes(out.begin(), out.begin() + enc.ExeEncodeAsKeyFrame(out.data()));
            }
            enc.ExeDCTAsNotKeyFrame(nullptr);
            return Bytes(out.begin(), out.begin() + enc.ExeEncodeAsNotKeyFrame(out.data()));
        };
        // A braced list is evaluated from left to right, so the key frame is coded before the
        // still one.
        std::vector<Bytes> recs = {code(true), code(false)};
        // Inverts the block in column 2 of row 1. No sample keeps its value, since v = 255 - v has
        // no whole solution, and the results stay within 36 to 235.
        for (int y = 8; y < 16; ++y)
            for (int x = 16; x < 24; ++x) enc.m_InPlane[0][y * w + x] = uint8_t(255 - enc.m_InPlane[0][y * w + x]);
        recs.push_back(code(false));
        enc.EndEncode(1);

        auto dec = MakeDecoder(w, h, 3);
        std::vector<uint32_t> pic(size_t(w) * h);
        ASSERT_GT(dec->DecodeFrame(recs[0].data(), int(recs[0].size()), pic.data(), 1, 0), 0);
        const Bytes first = DecodedPlanes(*dec);
        ASSERT_GT(dec->DecodeFrame(recs[1].data(), int(recs[1].size()), pic.data(), 0, 0), 0);
        EXPECT_EQ(DecodedPlanes(*dec), first);
        // The maps hold one byte per 8 x 8 block: 64 x 48 gives 48 for luma and 12 for each chroma
        // plane.
        for (int p = 0; p < 3; ++p)
            for (int i = 0; i < (p ? w * h / 256 : w * h / 64); ++i) ASSERT_EQ(dec->m_DecodeMap[p][i], 0);
        ASSERT_GT(dec->DecodeFrame(recs[2].data(), int(recs[2].size()), pic.data(), 0, 0), 0);
        // Block row 1, column 2 has index 1 * 8 + 2 = 10; the other luma bytes must be zero.
        for (int i = 0; i < w * h / 64; ++i) ASSERT_EQ(dec->m_DecodeMap[0][i], i == 1 * (w / 8) + 2) << i;
        // The same frame transformed in full after a coefficient-only step.
        auto full = MakeDecoder(w, h, 1);
        ASSERT_GT(full->DecodeFrame(recs[0].data(), int(recs[0].size()), pic.data(), 1, 0), 0);
        // Takes in the still frame's coefficients only, so the next DecodeFrame cannot rely on the
        // change map and has to rebuild the whole picture.
        ASSERT_EQ(full->DecodeDctBuf(recs[1].data(), int(recs[1].size()), 0, 0), 0);
        ASSERT_GT(full->DecodeFrame(recs[2].data(), int(recs[2].size()), pic.data(), 0, 0), 0);
        EXPECT_EQ(DecodedPlanes(*full), DecodedPlanes(*dec));
        // Guards against a comparison that passes because neither decoder applied the change.
        EXPECT_NE(DecodedPlanes(*dec), first);
    }
}

// Chroma blocks move by the luma vector halved toward zero: (-3, -1) moves
// them by (-1, 0), not (-2, -1).
TEST(DctDecode, ChromaVectorsAreHalvedTowardZero)
{
    // Neighbouring pixels differ in both directions, so a block fetched one sample off is noticed.
    // With a side of 32 the channels peak at 248, 248 and 217 and never spill into each other.
    auto ramp = [](int, int w, int h) {
        std::vector<uint32_t> p(size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                p[size_t(y) * w + x] = 0xff000000u | uint32_t(x * 8) << 16 | uint32_t(y * 8) << 8 |
                                       uint32_t(x * 4 + y * 3);
        return p;
    };
    const std::vector<Coded> key = EncodeDirect(3, kSide, kSide, 1, 100, 1, 0, nullptr, ramp);
    std::vector<short> vx(4, 0), vy(4, 0);
    // Macroblock 3 is the bottom right one; moving it up and left reads columns 13 to 28 and rows
    // 15 to 30, inside the picture.
    vx[3] = -3;
    vy[3] = -1;
    Decoder d(1);
    ASSERT_GT(d.Frame(key[0].record, true), 0);
    const Bytes ref = DecodedPlanes(*d.dec);
    ASSERT_GT(d.Frame(ZeroRecord(3, false, vx, vy), false), 0);
    const Bytes now = DecodedPlanes(*d.dec);
    for (int y = 16; y < 32; ++y)
        for (int x = 16; x < 32; ++x) ASSERT_EQ(now[size_t(y) * kSide + x], ref[size_t(y - 1) * kSide + x - 3]);
    // Macroblock 3 covers samples 8 to 15 in chroma planes 16 wide. Halving -3 gives -1 and
    // halving -1 gives 0, so the source is one column to the left in the same row.
    for (size_t plane : {size_t(kSide * kSide), size_t(kSide * kSide * 5 / 4)}) {
        for (int y = 8; y < 16; ++y)
            for (int x = 8; x < 16; ++x)
                ASSERT_EQ(now[plane + size_t(y) * 16 + x], ref[plane + size_t(y) * 16 + x - 1]) << x << "," << y;
    }
}

// Sizes no record can describe set nothing up; every later step refuses.
TEST(DctDecode, ImpossibleSizesRefuseEverything)
{
    const Bytes key = ZeroRecord(3, true);
    // Zero, negative and too large sizes; for the last, 16 x 2^30 pixels would overflow a 32-bit
    // count.
    for (auto [w, h] : {std::pair{0, 32}, std::pair{32, -5}, std::pair{16385, 16}, std::pair{16, 1 << 30}}) {
        CDctEnc dec;
        dec.InitDecode(w, h, 4);
        Bytes rec = key;
        std::vector<uint32_t> out(64 * 64, 7);
        EXPECT_EQ(dec.DecodeFrame(rec.data(), int(rec.size()), out.data(), 1, 0), -1);
        EXPECT_EQ(dec.DecodeDctBuf(rec.data(), int(rec.size()), 1, 0), -1);
        // The call's result is not looked at, so the refusal is shown by the 7s staying in place.
        dec.GetLastFrame(reinterpret_cast<unsigned char*>(out.data()));
        for (uint32_t px : out) ASSERT_EQ(px, 7u);
        CDctEnc enc;
        enc.InitEncode(w, h, 2, 3, 0, 1, 0);
        EXPECT_EQ(enc.ExeDCTAsKeyFrame(out.data()), -1);
        EXPECT_EQ(enc.ExeDCTAsNotKeyFrame(out.data()), -1);
        Bytes buf(1024);
        EXPECT_EQ(enc.ExeEncodeAsKeyFrame(buf.data()), -1);
        EXPECT_EQ(enc.ExeEncodeAsNotKeyFrame(buf.data()), -1);
    }
}

// Runs of block rows are transformed and put out on the workers while the
// entropy decoding goes on: any worker count gives the pictures and the
// output of one thread, in every layout, for key and difference frames of
// sizes that fill their padded planes in part, and planes of fewer block
// rows than workers.
TEST(DctDecode, WorkersGiveTheSingleThreadPictures)
{
    // This setting is shared by the whole process, so it is set back at the end. The test body
    // uses only EXPECT checks, which do not return early and skip that.
    SetZemProgram(ZemProgram::ZEMPlayer);  // up to 16 workers
    struct Size {
        int w, h;
    };
    for (const Size s : {Size{50, 30}, Size{33, 17}, Size{17, 9}, Size{96, 200}, Size{200, 24}}) {
        for (int mode = 0; mode < 4; ++mode) {
            SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " mode " << mode);
            const std::vector<Coded> coded = EncodeDirect(mode, s.w, s.h, 1, 80, 7, 4);
            // Room for four bytes per pixel of the padded picture plus 64 spare bytes, which are
            // compared as well.
            const size_t outBytes = size_t(CDctEnc::PadSize(s.w)) * size_t(CDctEnc::PadSize(s.h)) * 4 + 64;
            // Decodes the sequence on a new decoder and returns, for each frame, the output
            // followed by the planes, so one comparison covers both.
            auto decodeAll = [&](int threads, int layout) {
                auto dec = MakeDecoder(s.w, s.h, threads);
                dec->SetOutputMode(layout);
                std::vector<Bytes> seen;
                for (const Coded& c : coded) {
                    Bytes rec = c.record;
                    // Bytes a layout leaves unwritten keep 0xEE, so a stray write by a worker
                    // shows up as a difference.
                    Bytes out(outBytes, 0xEE);
                    // ASSERT_GT would not compile here: it returns without a value, and this
                    // lambda returns a vector.
                    EXPECT_GT(dec->DecodeFrame(rec.data(), int(rec.size()), reinterpret_cast<unsigned*>(out.data()),
                                               c.key, 0),
                              0);
                    seen.push_back(out);
                    seen.push_back(DecodedPlanes(*dec));
                }
                return seen;
            };
            for (int layout = 0; layout < 5; ++layout) {
                const std::vector<Bytes> one = decodeAll(1, layout);
                for (int threads : {2, 3, 16})
                    EXPECT_EQ(decodeAll(threads, layout), one) << "layout " << layout << ", " << threads << " workers";
            }
        }
    }
    SetZemProgram(ZemProgram::ZEMConv);
}

// A luma stream that ends early shows only after runs of its rows went to
// the workers: the output stays unwritten all the same, and the next key
// frame decodes as on a fresh decoder.
TEST(DctDecode, LumaStreamEndingEarlyLeavesTheOutputUnwritten)
{
    const int w = 96, h = 96, macroblocks = 36;
    for (int mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE(mode);
        // Three frames: a key frame, a non-key frame to damage and another key frame to recover
        // with.
        const std::vector<Coded> coded = EncodeDirect(mode, w, h, 1, 80, 3, 2);
        ASSERT_FALSE(coded[1].key);
        Bytes good = coded[1].record;
        tagDctRecordView view;
        std::vector<short> vx(macroblocks), vy(macroblocks);
        // Parsing is used to find where the streams lie. The view points into good, so good must
        // not be resized or destroyed while the view is in use.
        ASSERT_EQ(CDctEnc::ReadFrameRecord(good.data(), int(good.size()), false, &view, vx.data(), vy.data(),
                                           macroblocks),
                  0);
        // Half of the Y stream is kept, enough for rows to be decoded before the end is met.
        const int32_t lengthY = view.streamBytes[0] / 2;
        const size_t yAt = size_t(view.stream[0] - good.data());
        // Keeps all up to the middle of the Y stream, then appends the U and V streams whole. With
        // the Y length corrected below, header and record size agree again, so only the entropy
        // decoding can find the fault.
        Bytes bad(good.begin(), good.begin() + std::ptrdiff_t(yAt + size_t(lengthY)));
        bad.insert(bad.end(), good.begin() + std::ptrdiff_t(view.stream[1] - good.data()), good.end());
        std::memcpy(bad.data() + 12, &lengthY, 4);
        for (int threads : {1, 4}) {
            SCOPED_TRACE(threads);
            auto dec = MakeDecoder(w, h, threads);
            // This decoder sees only the last key frame, so equal results show that nothing of the
            // failed frame is left in the other one.
            auto fresh = MakeDecoder(w, h, 1);
            std::vector<uint32_t> out(size_t(w) * h, 0x12345678u), expect(out.size());
            Bytes key = coded[0].record, next = coded[2].record;
            ASSERT_GT(dec->DecodeFrame(key.data(), int(key.size()), out.data(), 1, 0), 0);
            std::fill(out.begin(), out.end(), 0x12345678u);
            EXPECT_EQ(dec->DecodeFrame(bad.data(), int(bad.size()), out.data(), 0, 0), -1);
            for (uint32_t px : out) ASSERT_EQ(px, 0x12345678u);
            ASSERT_TRUE(coded[2].key);
            ASSERT_GT(dec->DecodeFrame(next.data(), int(next.size()), out.data(), 1, 0), 0);
            ASSERT_GT(fresh->DecodeFrame(next.data(), int(next.size()), expect.data(), 1, 0), 0);
            EXPECT_EQ(out, expect);
            EXPECT_EQ(DecodedPlanes(*dec), DecodedPlanes(*fresh));
        }
    }
}
