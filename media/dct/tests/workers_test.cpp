// Worker counts against plane sizes, and starting and stopping workers.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "TestSupport.h"
#include "codec_support.h"
#include "winport.h"

using namespace dcttest;

// Planes with fewer block rows than workers: the first bands are empty and
// the last takes the plane; records and pictures stay those of one worker.
TEST(DctWorkers, SmallPlanesGiveTheSameResultOnAnyWorkerCount)
{
    SetZemProgram(ZemProgram::Screnvo);
    struct Size {
        int w, h;
    };
    for (const Size s : {Size{16, 16}, Size{40, 8}, Size{48, 24}, Size{24, 40}}) {
        for (int mode = 0; mode < 4; ++mode) {
            SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " mode " << mode);
            std::vector<Bytes> expect;
            const std::vector<Coded> one = EncodeDirect(mode, s.w, s.h, 1, 85, 6, 0, &expect);
            const std::vector<Coded> many = EncodeDirect(mode, s.w, s.h, 16, 85, 6, 0);
            auto dec = MakeDecoder(s.w, s.h, 16);
            std::vector<uint32_t> out(size_t(s.w) * s.h);
            for (size_t f = 0; f < one.size(); ++f) {
                ASSERT_EQ(many[f].record, one[f].record) << "frame " << f;
                Bytes rec = one[f].record;
                ASSERT_GT(dec->DecodeFrame(rec.data(), int(rec.size()), out.data(), one[f].key, 0), 0);
                ASSERT_EQ(DecodedPlanes(*dec), expect[f]) << "frame " << f;
            }
        }
    }
    SetZemProgram(ZemProgram::ZEMConv);
}

TEST(DctWorkers, CountsFollowTheProgramsCap)
{
    struct Case {
        ZemProgram program;
        int threads, encode, decode;
    };
    const Case cases[] = {{ZemProgram::ZEMConv, 32, 8, 8},
                          {ZemProgram::ZEMPlayer, 32, 16, 16},
                          {ZemProgram::ZEMConv, 1, 1, 1},
                          {ZemProgram::ZEMCut, 0, 0, 1}};
    for (const Case& c : cases) {
        SetZemProgram(c.program);
        {
            CDctEnc enc;
            enc.InitEncode(64, 64, c.threads, 3, 0, 1, 0);
            EXPECT_EQ(enc.m_EncodeThreadNum, c.encode);
            enc.EndEncode(1);
            EXPECT_EQ(enc.m_EncodeThreadNum, 0);
        }
        {
            // One decode worker runs nothing apart: all on the calling
            // thread, and stopping posts nothing.
            CDctEnc dec;
            dec.InitDecode(64, 64, c.threads);
            EXPECT_EQ(dec.m_DecodeThreadNum, c.decode);
            dec.EndDecode();
            EXPECT_EQ(dec.m_DecodeThreadNum, 0);
        }
    }
    SetZemProgram(ZemProgram::ZEMConv);
}

// Objects destroyed right after their workers were stopped, set up again
// in between and left to the destructor: while they run the workers do the
// object's work (the records and pictures of a run without workers), and
// once the objects are gone every worker has ended (the sanitizer build
// also sees any late access to a destroyed object).
TEST(DctWorkers, StoppedWorkersNeverTouchTheObjectAgain)
{
    auto keyRecord = [](CDctEnc& enc, int round) {
        std::vector<uint32_t> pic = MovingPicture(round, 32, 32);
        EXPECT_EQ(enc.ExeDCTAsKeyFrame(pic.data()), enc.CoefBytes());
        Bytes out(size_t(enc.RecordBufferBytes()));
        const int n = enc.ExeEncodeAsKeyFrame(out.data());
        EXPECT_GT(n, 0);
        out.resize(size_t(std::max(n, 0)));
        return out;
    };
    auto decoded = [](CDctEnc& dec, Bytes record) {
        std::vector<uint32_t> out(32 * 32);
        EXPECT_GT(dec.DecodeFrame(record.data(), int(record.size()), out.data(), 1, 0), 0);
        return DecodedPlanes(dec);
    };
    // Each round's key frame coded and decoded on the calling thread alone.
    struct Want {
        Bytes record, planes;
    };
    std::vector<Want> want;
    for (int round = 0; round < 4; ++round) {
        CDctEnc enc;
        enc.InitEncode(32, 32, 0, unsigned(round), 0, 1, 0);
        Want w;
        w.record = keyRecord(enc, round);
        w.planes = decoded(*MakeDecoder(32, 32, 1), w.record);
        want.push_back(w);
    }

    // From here on the codec objects' workers (and the thread below) are the
    // only threads started. A stop that never returns is a fault of its
    // own: the rounds run on a thread that must end within the wait limit.
    // The thread sanitizer's runtime starts a helper thread of its own at
    // the process's first thread start, and keeps it: start one first, so
    // that the count below holds only what the rounds start.
    std::thread([] {}).join();
    const int threadsBefore = zemtest::ProcessThreadCount();
    zemtest::TestThread rounds([&] {
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(testing::Message() << "round " << round);
            auto enc = std::make_unique<CDctEnc>();
            enc->InitEncode(48, 32, 8, unsigned(round), 0, 1, 0);
            enc->InitEncode(32, 32, 3, unsigned(round), 0, 1, 0);  // a second set-up ends the first
            EXPECT_EQ(enc->m_EncodeThreadNum, 3);
            EXPECT_EQ(keyRecord(*enc, round), want[size_t(round)].record);
            if (round % 2) {
                enc->EndEncode(1);
                EXPECT_EQ(enc->m_EncodeThreadNum, 0);
            }
            enc.reset();
            auto dec = std::make_unique<CDctEnc>();
            dec->InitDecode(32, 32, 5);
            EXPECT_EQ(dec->m_DecodeThreadNum, 5);
            EXPECT_EQ(decoded(*dec, want[size_t(round)].record), want[size_t(round)].planes);
            if (round % 2) {
                dec->EndDecode();
                EXPECT_EQ(dec->m_DecodeThreadNum, 0);
            }
            dec.reset();
        }
    });
    rounds.Join(zemtest::kWaitLimit, "setting up, using, stopping and destroying the codec objects");
    EXPECT_TRUE(zemtest::WaitUntil([&] { return zemtest::ProcessThreadCount() <= threadsBefore; }, zemtest::kWaitLimit,
                                   "every worker of the destroyed codec objects ends"));
}
