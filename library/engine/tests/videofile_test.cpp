#include "VideoFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Adpcm.h"
#include "CFileData.h"
#include "CFileObj.h"
#include "CQrvFiler.h"
#include "CQrvImage.h"
#include "EngineSettings.h"
#include "FakeRemoteLibClient.h"
#include "PlayerServices.h"
#include "RemoteLibRequests.h"
#include "TestSupport.h"
#include "avifilejava_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// A movie in a peer's library, as the folder model names it: the peer's root,
// then the path inside it (written out whole: GCC 12 warns falsely at -O1 on
// a string joined from the root).
const char* const kRootMovie = "/lib\\Study<0A01A8C0:D967\\movies\\m.zem";

// The picture pacing clock jumps a long way on every reading, so every
// frame is late and a shown frame never waits.
std::atomic<uint32_t> g_Now{0};
uint32_t RacingTick() { return g_Now += 5000; }

// The transfer settings the engine asks for at every open, as a program's
// network settings would give them.
tagTransferSettings g_Transfer{};
tagTransferSettings TestTransfer() { return g_Transfer; }

// A clock that moves only when the test moves it.
std::atomic<uint32_t> g_Manual{0};
uint32_t ManualTick() { return g_Manual.load(); }

template <typename F>
bool WaitFor(F cond, int ms = 5000)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void Put32(std::vector<uint8_t>& v, uint32_t x)
{
    const size_t at = v.size();
    v.resize(at + 4);
    std::memcpy(v.data() + at, &x, 4);
}

// One picture record of the peer's stream.
void AddFrame(std::vector<uint8_t>& reply, uint32_t ms, uint32_t key, uint32_t len)
{
    Put32(reply, ms);
    Put32(reply, key);
    Put32(reply, len);
    reply.resize(reply.size() + (len < 4096 ? len : 0), 0x5C);
}

// One sound record: {unused, coding} and the block.
std::vector<uint8_t> SoundRecord(uint32_t coding, const std::vector<uint8_t>& block)
{
    std::vector<uint8_t> r;
    Put32(r, 0);
    Put32(r, coding);
    r.insert(r.end(), block.begin(), block.end());
    return r;
}

struct Format {
    uint16_t channels = 1;
    uint16_t bits = 16;
    uint32_t rate = 8000;
    int32_t w = 64;
    int32_t h = 48;
};

class StreamEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        CFileObj::SetTopDir("/lib");
        fake.client.livePeers.push_back(StudyPeer());
        fake.client.files["\\movies\\m.zem"].data = "RIFF";
        SetTransferSettingsSource(TestTransfer);
        g_Transfer = tagTransferSettings{};
        g_Transfer.m_TransZEM = 1;
        g_Transfer.m_TransCode = 2;  // PCM sound unless a test asks for ZE-ADPCM
        fake.client.stream.scripted = true;
        SetFormat(Format{});
        m_Ring.AllocBuf(1 << 20);
        CVideoFile::SetTickSourceForTest(RacingTick);
    }
    void TearDown() override
    {
        ReturnShown();
        engine.reset();
        CVideoFile::SetTickSourceForTest(nullptr);
        g_Transfer = tagTransferSettings{};
        SetTransferSettingsSource(nullptr);
    }

    void SetFormat(const Format& f)
    {
        auto& s = fake.client.stream;
        WAVEFORMATEX wf{};
        wf.nChannels = f.channels;
        wf.wBitsPerSample = f.bits;
        wf.nSamplesPerSec = f.rate;
        std::memcpy(s.audioFormat, &wf, sizeof(wf));
        BITMAPINFOHEADER bih{};
        bih.biSize = 40;
        bih.biWidth = f.w;
        bih.biHeight = f.h;
        bih.biBitCount = 32;
        std::memcpy(s.videoFormat, &bih, sizeof(bih));
        std::memcpy(&s.fourcc, "ZEM2", 4);
    }

    int Open()
    {
        engine = std::make_unique<CVideoFile>();
        file = std::make_unique<CFileObj>(kRootMovie);
        return engine->Open(file.get());
    }

    // Gives back the records still in the draw queue, as the draw thread does.
    void ReturnShown()
    {
        if (engine) engine->StopPlay();
        while (auto* rec = static_cast<tagDrawFrame*>(m_Draw.GetContent(0))) rec->pool->SetContent(rec);
    }

    void Start() { ASSERT_EQ(engine->StartPlay(&m_Draw, &m_Ring), 1); }

    // Takes the pictures the engine shows, giving each record back.
    std::vector<double> TakeShown(size_t count)
    {
        std::vector<double> times;
        const auto end = Clock::now() + std::chrono::seconds(5);
        while (times.size() < count && Clock::now() < end) {
            auto* rec = static_cast<tagDrawFrame*>(m_Draw.GetContent(20));
            if (rec == nullptr) continue;
            times.push_back(rec->time);
            rec->pool->SetContent(rec);
        }
        return times;
    }

    ScopedFakeClient fake;
    std::unique_ptr<CFileObj> file;
    std::unique_ptr<CVideoFile> engine;
    CQue m_Draw;
    CRingBuf m_Ring;
};

TEST_F(StreamEngine, OpenTakesFormatsLengthAndFrameDuration)
{
    struct Case {
        double period;
        uint32_t us;
    };
    for (const Case& c : {Case{0.04, 40000}, Case{0.0, 33366}, Case{-1.0, 33366}}) {
        fake.client.stream.frameRate = c.period;
        fake.client.stream.length = 12.5;
        fake.client.stream.pos = 3.0;
        fake.client.stream.audioTag = 0x77;
        ASSERT_EQ(Open(), 0);
        EXPECT_EQ(engine->GetBackEnd(), 2);
        EXPECT_EQ(engine->GetMicroSecPerFrame(), static_cast<int32_t>(c.us)) << c.period;
        EXPECT_DOUBLE_EQ(engine->GetAllSec(), 12.5);
        EXPECT_DOUBLE_EQ(engine->GetCurSec(), 3.0);
        ASSERT_NE(engine->GetAudioFormat(), nullptr);
        EXPECT_EQ(engine->GetAudioFormat()->wFormatTag, 0x77);
        EXPECT_EQ(std::memcmp(&engine->GetVideoFormat()->biCompression, "ZEM2", 4), 0);
        EXPECT_TRUE(engine->HasAudio());
        EXPECT_TRUE(engine->HasVideo());
        EXPECT_EQ(engine->GetEncoderAnswer(), 1);
        engine->Close();
        // The position outlives the close.
        EXPECT_DOUBLE_EQ(engine->GetCurSec(), 3.0);
    }
}

TEST_F(StreamEngine, RefusedOpenKeepsNothing)
{
    fake.client.stream.openFlags = 0;
    EXPECT_EQ(Open(), -1);
    EXPECT_FALSE(engine->IsOpen());
    EXPECT_EQ(engine->GetAudioFormat(), nullptr);
}

TEST_F(StreamEngine, OpenInfoStartsNoEncoder)
{
    engine = std::make_unique<CVideoFile>();
    file = std::make_unique<CFileObj>(kRootMovie);
    ASSERT_EQ(engine->OpenInfo(file.get()), 0);
    EXPECT_EQ(engine->GetEncoderAnswer(), -1);
    for (const FakeRequest& r : fake.client.requests) EXPECT_NE(r.code, NETREQ_STARTENCODE);
    // No picture records: delivery cannot start.
    EXPECT_EQ(engine->StartPlay(&m_Draw, &m_Ring), 0);
}

TEST_F(StreamEngine, SeekStoresThePositionAtOnceAndPlayStartsThere)
{
    fake.client.stream.openFlags = 1;
    ASSERT_EQ(Open(), 0);
    engine->SeekTo(42.5);
    EXPECT_DOUBLE_EQ(engine->GetCurSec(), 42.5);
    fake.client.Clear();
    Start();
    engine->StopPlay();
    ASSERT_GE(fake.client.requests.size(), 2u);
    EXPECT_EQ(fake.client.requests[0].code, NETREQ_SEEKTO);
    EXPECT_EQ(fake.client.requests[0].payload, NetReqPayload::SeekTo(7, 42.5));
    EXPECT_EQ(fake.client.requests[1].code, NETREQ_STARTPLAY);
}

TEST_F(StreamEngine, SlowDecoderShowsEveryFourthLateFrame)
{
    fake.client.stream.openFlags = 1;
    std::vector<uint8_t> reply;
    for (uint32_t i = 0; i < 12; ++i) AddFrame(reply, 1000 + 40 * i, i == 0, 64);
    fake.client.stream.video.push_back(reply);
    ASSERT_EQ(Open(), 0);
    Start();
    const std::vector<double> shown = TakeShown(3);
    ASSERT_TRUE(WaitFor([&] { return engine->GetCurSec() >= 1.44 - 1e-9; }));
    engine->StopPlay();
    EXPECT_EQ(shown, (std::vector<double>{1.12, 1.28, 1.44}));
    EXPECT_EQ(m_Draw.GetContentNum(), 0);
}

// The sound decoder hands over blocks behind the picture clock never, and
// runs at most two blocks ahead of it.
TEST_F(StreamEngine, SoundFollowsThePictureClock)
{
    fake.client.stream.endAnswer = 0;
    std::vector<uint8_t> reply;
    AddFrame(reply, 5000, 1, 64);
    AddFrame(reply, 6000, 0, 64);
    fake.client.stream.video.push_back(reply);
    ASSERT_EQ(Open(), 0);
    const uint32_t block = CVideoFile::SoundBlockBytes(8000, 2);
    ASSERT_EQ(block, 2048u);  // 0.128 s
    Start();
    ASSERT_TRUE(WaitFor([&] { return engine->GetCurSec() >= 6.0; }));
    {
        std::lock_guard<std::mutex> guard(fake.client.streamLock);
        for (uint8_t i = 0; i < 11; ++i)
            fake.client.stream.audio.push_back(SoundRecord(0, std::vector<uint8_t>(block, i)));
    }
    // Blocks 0-6 end at or before the clock's 1.0 s; 7, 8 and 9 reach up to
    // two blocks past it; 10 waits.
    std::vector<uint8_t> got;
    std::vector<uint8_t> buf(block);
    WaitFor([&] {
        const int32_t n = m_Ring.Read(buf.data(), static_cast<int32_t>(block), 10);
        got.insert(got.end(), buf.begin(), buf.begin() + n);
        return got.size() >= 3 * block;
    });
    ASSERT_EQ(got.size(), 3 * block);
    EXPECT_EQ(got[0], 7);
    EXPECT_EQ(got[block], 8);
    EXPECT_EQ(got[2 * block], 9);
    EXPECT_FALSE(WaitFor([&] { return m_Ring.GetValidSize() > 0; }, 300));
    engine->StopPlay();
}

// A player slow to take its first sound block (its sound thread starting on
// a busy machine) while the pictures run on: no block is lost, and the clock
// restarts with the sound, so the pictures wait for it.
TEST_F(StreamEngine, SoundBeginsWhenThePlayerTakesItAndLosesNoBlock)
{
    CVideoFile::SetTickSourceForTest(ManualTick);
    fake.client.stream.endAnswer = 0;
    std::vector<uint8_t> reply;
    for (uint32_t i = 0; i < 50; ++i) AddFrame(reply, 40 * i, i == 0, 64);
    fake.client.stream.video.push_back(reply);
    const uint32_t block = CVideoFile::SoundBlockBytes(8000, 2);  // 0.128 s
    for (uint8_t i = 0; i < 16; ++i) fake.client.stream.audio.push_back(SoundRecord(0, std::vector<uint8_t>(block, i)));
    ASSERT_EQ(Open(), 0);
    Start();
    auto giveBack = [&] {
        while (auto* rec = static_cast<tagDrawFrame*>(m_Draw.GetContent(0))) rec->pool->SetContent(rec);
    };
    ASSERT_TRUE(WaitFor([&] { return m_Ring.GetValidSize() >= static_cast<int32_t>(block); }));
    // A second passes with the first block still untaken.
    g_Manual += 1000;
    ASSERT_TRUE(WaitFor([&] {
        giveBack();
        return engine->GetCurSec() >= 1.0;
    }));
    std::vector<uint8_t> got;
    std::vector<uint8_t> buf(block);
    WaitFor([&] {
        giveBack();
        if (m_Ring.Read(buf.data(), static_cast<int32_t>(block), 10) == static_cast<int32_t>(block))
            got.push_back(buf[0]);
        return got.size() >= 8;
    });
    EXPECT_EQ(got, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    // The clock now reads about 0.2 s: the picture after 1.0 s waits.
    g_Manual += 200;
    EXPECT_FALSE(WaitFor(
        [&] {
            giveBack();
            return engine->GetCurSec() > 1.0 + 1e-9;
        },
        300));
    engine->StopPlay();
}

// The sound of a stream keeps the coding its peer's encoder was started
// with: settings changed while it plays (the next play start or a seek
// restarts the sound threads) do not make it read or decode another.
class StreamSoundCoding : public StreamEngine, public ::testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(SettingsAfterOpen, StreamSoundCoding, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Changed" : "Kept"; });

TEST_P(StreamSoundCoding, EightBitSoundTravelsAsAdpcmAndComesOutEightBit)
{
    g_Transfer.m_TransCode = 0;
    Format f;
    f.bits = 8;
    SetFormat(f);
    fake.client.stream.openFlags = 2;
    // 16-bit samples as the peer widened them, coded as two channels.
    const uint32_t block = CVideoFile::SoundBlockBytes(8000, 2);
    std::vector<int16_t> wide(block / 2);
    for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<int16_t>((static_cast<int>(i % 64) - 32) * 700);
    CAdpcm enc;
    enc.InitAdpcm();
    std::vector<uint8_t> coded(block / 4 + 8);
    ASSERT_EQ(enc.Encode(wide.data(), static_cast<int>(block), 2, coded.data()), static_cast<int>(coded.size()));
    fake.client.stream.audio.push_back(SoundRecord(1, coded));
    ASSERT_EQ(Open(), 0);
    if (GetParam()) g_Transfer.m_TransCode = 2;  // PCM asked for after the open
    Start();
    std::vector<uint8_t> got(block / 2);
    int32_t n = 0;
    WaitFor([&] {
        n += m_Ring.Read(got.data() + n, static_cast<int32_t>(got.size()) - n, 10);
        return n == static_cast<int32_t>(got.size());
    });
    engine->StopPlay();
    ASSERT_EQ(n, static_cast<int32_t>(block / 2));
    // The request asks for the source's own bytes: half the decoder's block.
    bool asked = false;
    for (const FakeRequest& r : fake.client.requests) {
        if (r.code == NETREQ_GETAUDIO) asked = r.payload == NetReqPayload::GetAudio(7, block / 2, 1);
    }
    EXPECT_TRUE(asked);
    CAdpcm dec;
    dec.InitAdpcm();
    std::vector<int16_t> back(block / 2);
    dec.Decode(coded.data(), static_cast<int>(coded.size()), 2, back.data());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<uint8_t>(back[i] / 256 + 128)) << i;
}

// A peer's broken records and formats end or refuse the stream with the
// play error; they never read or write past a buffer.
TEST_F(StreamEngine, BrokenPeerEndsOrRefusesTheStream)
{
    struct Case {
        const char* name;
        int32_t flags;
        Format format;
        std::vector<uint8_t> video;
        std::vector<uint8_t> audio;
        bool hasVideo;
        bool hasAudio;
        bool playError;
        int32_t endAnswer = 0;  // after the script: 0 nothing yet, -1 no reply
    };
    std::vector<uint8_t> huge;
    AddFrame(huge, 0, 1, 0x7FFFFFFF);
    std::vector<uint8_t> truncated;
    AddFrame(truncated, 0, 1, 64);
    truncated.resize(truncated.size() - 10);
    std::vector<uint8_t> shortSound = SoundRecord(0, std::vector<uint8_t>(100, 1));
    Format noChannels;
    noChannels.channels = 0;
    Format bigPicture;
    bigPicture.w = 100000;
    bigPicture.h = 100000;
    Format fastRate;
    fastRate.rate = 400000;
    const std::vector<Case> cases = {
        {"record length 0x7FFFFFFF", 1, {}, huge, {}, true, false, true},
        {"frame data cut short", 1, {}, truncated, {}, true, false, true},
        {"sound record cut short", 2, {}, {}, shortSound, false, true, true},
        {"no channels", 3, noChannels, huge, {}, true, false, true},
        {"100000 x 100000 pixels", 3, bigPicture, {}, shortSound, false, true, true},
        {"rate beyond 192 kHz", 2, fastRate, {}, {}, false, false, false},
        {"peer stops answering", 3, {}, {}, {}, true, true, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.client.stream.openFlags = c.flags;
        fake.client.stream.endAnswer = c.endAnswer;
        fake.client.stream.video.clear();
        fake.client.stream.audio.clear();
        if (!c.video.empty()) fake.client.stream.video.push_back(c.video);
        if (!c.audio.empty()) fake.client.stream.audio.push_back(c.audio);
        SetFormat(c.format);
        ASSERT_EQ(Open(), 0);
        EXPECT_EQ(engine->HasVideo(), c.hasVideo);
        EXPECT_EQ(engine->HasAudio(), c.hasAudio);
        Start();
        if (c.playError)
            EXPECT_TRUE(WaitFor([&] { return engine->IsPlayError(); }));
        else
            EXPECT_FALSE(engine->IsPlayError());
        ReturnShown();
        engine->Close();
    }
}

// The peer's stream runs out at the movie's end: the position reaches the
// length and no play error is raised, even when the sound ran out before the
// pictures; pictures that stop short of the end are a broken stream.
TEST_F(StreamEngine, StreamEndsAtTheMoviesEnd)
{
    struct Case {
        const char* name;
        int32_t flags;
        uint32_t frames;
        double length;
        int32_t endAnswer;
        bool playError;
    };
    // Sound for the first tenth of a second only; one picture per reply, so
    // that the pictures are still being fetched long after the sound ended.
    const uint32_t block = CVideoFile::SoundBlockBytes(8000, 2);
    const std::vector<Case> cases = {
        {"sound ends before the pictures", 3, 1000, 40.0, 0, false},
        {"peer fails requests past the last picture", 1, 50, 2.0, -1, false},
        {"pictures stop halfway", 1, 25, 2.0, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.client.stream.openFlags = c.flags;
        fake.client.stream.length = c.length;
        fake.client.stream.endAnswer = c.endAnswer;
        fake.client.stream.video.clear();
        fake.client.stream.audio.clear();
        for (uint32_t i = 0; i < c.frames; ++i) {
            std::vector<uint8_t> reply;
            AddFrame(reply, 40 * i, i == 0, 64);
            fake.client.stream.video.push_back(reply);
        }
        fake.client.stream.audio.push_back(SoundRecord(0, std::vector<uint8_t>(block, 3)));
        ASSERT_EQ(Open(), 0);
        Start();
        std::vector<uint8_t> sink(block);
        const bool settled = WaitFor(
            [&] {
                // Play the sound and give the pictures back, as the player does.
                m_Ring.Read(sink.data(), static_cast<int32_t>(block), 0);
                while (auto* rec = static_cast<tagDrawFrame*>(m_Draw.GetContent(0))) rec->pool->SetContent(rec);
                return engine->IsPlayError() || engine->GetCurSec() >= c.length;
            },
            20000);
        EXPECT_TRUE(settled) << "stuck at " << engine->GetCurSec();
        EXPECT_EQ(engine->IsPlayError(), c.playError);
        if (!c.playError) {
            EXPECT_DOUBLE_EQ(engine->GetCurSec(), c.length);
        }
        ReturnShown();
        engine->Close();
    }
}

// ---- back ends 0 and 1 over local files ----

class LocalEngine : public ::testing::Test {
protected:
    void SetUp() override { RegisterPlayerEngineServices(); }
    void TearDown() override
    {
        SetPlayerServices(tagPlayerServices{});
        CQrvFiler::SetRepairProbe(nullptr);
    }
    readertest::TempDir dir;
};

TEST_F(LocalEngine, ZemMoviePlaysThroughTheReader)
{
    readertest::MovieOptions opts;
    opts.frames = 12;
    opts.adpcm = 1;
    const std::string path = dir.Path("m.avi");
    ASSERT_TRUE(readertest::WriteMovie(path, opts));
    CFileObj file(path.c_str());
    EXPECT_TRUE(CVideoFile::IsSupported(&file));
    CVideoFile engine;
    ASSERT_EQ(engine.Open(&file), 0);
    EXPECT_EQ(engine.GetBackEnd(), 0);
    EXPECT_EQ(engine.GetWidth(), 64);
    EXPECT_EQ(engine.GetMicroSecPerFrame(), 33333);
    EXPECT_TRUE(engine.HasAudio());
    EXPECT_NEAR(engine.GetAllSec(), 0.4, 0.01);
    CQue draw;
    CRingBuf ring;
    ring.AllocBuf(1 << 20);
    ASSERT_EQ(engine.StartPlay(&draw, &ring), 1);
    int frames = 0;
    WaitFor([&] {
        if (auto* rec = static_cast<tagDrawFrame*>(draw.GetContent(10))) {
            ++frames;
            rec->pool->SetContent(rec);
        }
        return frames >= 3;
    });
    engine.StopPlay();
    EXPECT_GE(frames, 3);
    engine.Close();
    EXPECT_FALSE(engine.IsOpen());
}

// The file layer makes local thumbnails with the engine it was given.
TEST_F(LocalEngine, ThumbnailComesFromTheRegisteredEngine)
{
    readertest::MovieOptions opts;
    opts.frames = 4;
    opts.sampleRate = 0;
    const std::string movie = dir.Path("t.avi");
    ASSERT_TRUE(readertest::WriteMovie(movie, opts));
    const std::string text = dir.Path("t.txt");
    std::ofstream(text) << "text\n";
    struct Case {
        std::string path;
        int w, h;
        bool picture;
    };
    for (const Case& c : {Case{movie, 32, 24, true}, Case{text, 32, 12, false}}) {
        CFileObj file(c.path.c_str());
        std::unique_ptr<CQrvImage> image(file.MakeThumbnail(32, 24, -1));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->GetWidth(), c.w) << c.path;
        EXPECT_EQ(image->GetHeight(), c.h) << c.path;
        const uint32_t* px = image->GetPixels();
        ASSERT_NE(px, nullptr);
        bool coloured = false;
        for (int i = 0; i < c.w * c.h; ++i) coloured = coloured || (px[i] & 0xFFFFFFu) != 0;
        EXPECT_EQ(coloured, c.picture) << c.path;
    }
}

// The folder model offers repair for a recording whose writer was killed
// (the unfinished mark left in its header) or that holds no frame, through
// the reader's check the registration hands it.
TEST_F(LocalEngine, FolderModelFindsUnfinishedRecordingsThroughTheReader)
{
    readertest::MovieOptions opts;
    opts.frames = 8;
    const std::string good = dir.Path("good.zem");
    ASSERT_TRUE(readertest::WriteMovie(good, opts));
    std::vector<uint8_t> killed = readertest::ReadBytes(good);
    readertest::Put32At(killed, readertest::FindTag(killed, "avih") + 8 + 40, 1);
    readertest::WriteBytes(dir.Path("killed.zem"), killed);
    readertest::MovieOptions none = opts;
    none.frames = 0;
    ASSERT_TRUE(readertest::WriteMovie(dir.Path("empty.zem"), none));
    // A file that only looks like a ZEM movie by its name never reads.
    std::ofstream(dir.Path("text.zem")) << "not a movie\n";

    CQrvFiler filer(nullptr, nullptr, nullptr, nullptr);  // no other computers, no play settings
    filer.SetThumbnailSize(64, 64);
    filer.SetDir(dir.Path("").c_str());
    std::map<std::string, int> repair;
    for (int i = 0; i < filer.GetCount(); ++i) {
        EXPECT_EQ(filer.GetMovieType(i), 1) << filer.GetEntry(i)->m_Name;
        repair[filer.GetEntry(i)->m_Name] = filer.NeedsRepair(i);
    }
    const std::map<std::string, int> expected{{"good.zem", 0}, {"killed.zem", 1}, {"empty.zem", 1}};
    EXPECT_EQ(repair, expected);
}

TEST_F(LocalEngine, TextFileIsNotSupportedAndDoesNotOpen)
{
    const std::string path = dir.Path("notes.txt");
    std::ofstream(path) << "not a movie\n";
    CFileObj file(path.c_str());
    EXPECT_FALSE(CVideoFile::IsSupported(&file));
    CVideoFile engine;
    EXPECT_EQ(engine.Open(&file), -1);
    EXPECT_FALSE(engine.IsOpen());
    EXPECT_DOUBLE_EQ(engine.GetAllSec(), 0);
}

// A second of 96x64 H.264 at 25 fps with 44.1 kHz stereo AAC; false when
// ffmpeg cannot make it.
bool MakeMp4Clip(const std::string& path)
{
    const std::string make = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=96x64:rate=25 -f lavfi -i "
                             "sine=frequency=440:sample_rate=44100 -t 1 -c:v libx264 -pix_fmt yuv420p -c:a aac -ac 2 " +
                             path + " 2>/dev/null";
    return std::system(make.c_str()) == 0;
}

TEST_F(LocalEngine, SystemDecoderMoviePlaysThroughAHandle)
{
    const std::string path = dir.Path("clip.mp4");
    if (!MakeMp4Clip(path)) GTEST_SKIP() << "ffmpeg cannot make the clip";
    CFileObj file(path.c_str());
    EXPECT_TRUE(CVideoFile::IsSupported(&file));
    CVideoFile engine;
    ASSERT_EQ(engine.Open(&file), 0);
    EXPECT_EQ(engine.GetBackEnd(), 1);
    EXPECT_EQ(engine.GetMicroSecPerFrame(), 40000);
    EXPECT_EQ(engine.GetWidth(), 96);
    EXPECT_TRUE(engine.HasAudio());
    EXPECT_EQ(engine.GetAudioChannels(), 2);
    EXPECT_EQ(engine.GetAudioBits(), 16);
    EXPECT_FALSE(engine.IsAudioOnly());
    engine.SetSpeed(4.0);
    CQue draw;
    CRingBuf ring;
    ring.AllocBuf(1 << 20);
    ASSERT_EQ(engine.StartPlay(&draw, &ring), 1);
    std::vector<double> times;
    std::vector<uint8_t> pcm(65536);
    int64_t pcmBytes = 0;
    WaitFor([&] {
        if (auto* rec = static_cast<tagDrawFrame*>(draw.GetContent(5))) {
            times.push_back(rec->time);
            rec->pool->SetContent(rec);
        }
        pcmBytes += ring.Read(pcm.data(), static_cast<int32_t>(pcm.size()), 0);
        return engine.IsPlayError() && draw.GetContentNum() == 0;
    });
    engine.StopPlay();
    engine.SetSpeed(1.0);
    // The pictures in order, each with its own time on the movie's 40 ms
    // grid (a machine too busy to keep up at speed 4 skips late pictures, so
    // the count is not fixed); the whole second of sound, its last short
    // block included (within one AAC frame: the reader leaves out the
    // encoder's padding).
    ASSERT_FALSE(times.empty());
    ASSERT_LE(times.size(), 25u);
    EXPECT_NEAR(times[0], 0.0, 1e-6);
    for (size_t i = 0; i < times.size(); ++i) {
        const double frame = std::round(times[i] / 0.04);
        EXPECT_NEAR(times[i], 0.04 * frame, 1e-6) << i;
        if (i > 0) {
            EXPECT_GT(times[i], times[i - 1]) << i;
        }
    }
    EXPECT_NEAR(static_cast<double>(pcmBytes), 176400.0, 4096.0);
    engine.Close();
    EXPECT_GT(engine.GetCurSec(), 0.9);
}

// The pictures of a handle go to the draw queue as the reader's own records,
// not copied: each carries the same bytes as the picture a paused seek to
// its time shows, while the consumer keeps some records (as the video view
// does, giving back the one it kept before) and gives others straight back.
TEST_F(LocalEngine, HandlePicturesTravelInTheReadersRecordsUnchanged)
{
    const std::string path = dir.Path("clip.mp4");
    if (!MakeMp4Clip(path)) GTEST_SKIP() << "ffmpeg cannot make the clip";
    CFileObj file(path.c_str());
    CVideoFile engine;
    ASSERT_EQ(engine.Open(&file), 0);
    CQue draw;
    CRingBuf ring;
    ring.AllocBuf(1 << 20);
    ASSERT_EQ(engine.StartPlay(&draw, &ring), 1);
    struct Shown {
        double time;
        std::vector<uint32_t> pixels;
    };
    std::vector<Shown> shown;
    tagVideoQUE* held = nullptr;  // the consumer's kept record
    std::vector<uint8_t> pcm(65536);
    WaitFor([&] {
        if (auto* rec = static_cast<tagDrawFrame*>(draw.GetContent(5))) {
            EXPECT_NE(rec->record, nullptr) << "handed on without a copy";
            EXPECT_EQ(rec->cx, 96);
            EXPECT_EQ(rec->cy, 64);
            if (rec->pixels != nullptr)
                shown.push_back({rec->time, std::vector<uint32_t>(rec->pixels, rec->pixels + 96 * 64)});
            if (rec->record != nullptr && shown.size() % 2 == 0) {
                // Kept: the record held before goes back with this one.
                std::swap(held, rec->record);
                rec->pixels = rec->record ? reinterpret_cast<uint32_t*>(rec->record->Pixels()) : nullptr;
            }
            rec->pool->SetContent(rec);
        }
        ring.Read(pcm.data(), static_cast<int32_t>(pcm.size()), 0);
        return engine.IsPlayError() && draw.GetContentNum() == 0;
    });
    engine.StopPlay();
    FreeVideoQue(held);
    engine.Close();
    // A busy machine (or a sanitizer build) skips late pictures; a few kept
    // and a few given back are enough to compare.
    ASSERT_GE(shown.size(), 4u);
    CVideoFile still;
    ASSERT_EQ(still.Open(&file), 0);
    std::vector<uint32_t> want(DrawFrameWords(96, 64));
    for (const Shown& s : shown) {
        still.SeekTo(s.time);
        ASSERT_EQ(still.GetVideoFrame32(want.data(), 1), 1);
        EXPECT_EQ(std::memcmp(s.pixels.data(), want.data(), s.pixels.size() * 4), 0) << "picture at " << s.time;
    }
}

// The end of the sound is announced, not polled for: WaitSoundDelivered
// returns once the sound thread has handed over the last block (the ring
// then holds the whole second), and gives up at its deadline while the
// player's ring has no room for the block the thread holds.
TEST_F(LocalEngine, WaitSoundDeliveredEndsWithTheLastBlockOrAtItsDeadline)
{
    const std::string path = dir.Path("clip.mp4");
    if (!MakeMp4Clip(path)) GTEST_SKIP() << "ffmpeg cannot make the clip";
    struct Row {
        int32_t ringBytes;
        bool delivered;
    };
    // 65,536 bytes hold one 32 KB block of the thread's, not two.
    const Row rows[] = {{1 << 20, true}, {65536, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.ringBytes) + "-byte ring");
        CFileObj file(path.c_str());
        CVideoFile engine;
        ASSERT_EQ(engine.Open(&file), 0);
        engine.SetSpeed(1.0);
        CQue draw;
        CRingBuf ring;
        ring.AllocBuf(row.ringBytes);
        ASSERT_EQ(engine.StartPlay(&draw, &ring), 1);
        const uint32_t limit = row.delivered ? static_cast<uint32_t>(zemtest::kWaitLimit.count()) : 300;
        EXPECT_EQ(engine.WaitSoundDelivered(limit), row.delivered);
        EXPECT_EQ(engine.IsSoundDelivered(), row.delivered);
        if (row.delivered) {
            // Nothing was taken: every block is still in the ring, the last
            // short one included (within one AAC frame).
            EXPECT_NEAR(static_cast<double>(ring.GetValidSize()), 176400.0, 4096.0);
        }
        engine.StopPlay();
        while (auto* rec = static_cast<tagDrawFrame*>(draw.GetContent(0))) rec->pool->SetContent(rec);
        engine.Close();
    }
}

}  // namespace
