// Screnvo's ZEM server: the served movie handles with each server's
// rotation, the variant's answers through the request handling, and the
// server the glue starts, driven over loopback by the player's client.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AFUtil.h"
#include "CFileObj.h"
#include "CQrvImage.h"
#include "CRemoteLibClient.h"
#include "RemoteLibRequests.h"
#include "RingBuf.h"
#include "ScrenvoZEMServer.h"
#include "ServerGlue.h"
#include "ServerMovies.h"
#include "SettingsRecords.h"
#include "SysUtil.h"
#include "TestSupport.h"
#include "TextConv.h"
#include "VideoFile.h"
#include "ZEMPlayerJNI.h"
#include "avf_test_support.h"
#include "detail/RequestHarness.h"

using namespace screnvo;

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kLoopback = 0x0100007F;
constexpr uint32_t kStillFourCC = 0x2D2D2D2D;  // "----"

bool MakeMovies(const std::string& dir)
{
    auto at = [&dir](const char* name) { return dir + "/" + name; };
    using avftest::Ffmpeg;
    return Ffmpeg({"-f",          "lavfi",     "-i",       "testsrc=size=320x240:rate=30",
                   "-f",          "lavfi",     "-i",       "sine=frequency=1000:sample_rate=44100",
                   "-t",          "2",         "-c:v",     "libx264",
                   "-preset",     "ultrafast", "-pix_fmt", "yuv420p",
                   "-c:a",        "aac",       "-ac",      "2",
                   at("av30.mp4")}) &&
           Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x96:rate=25", "-t", "1", "-c:v", "libx264", "-preset",
                   "ultrafast", "-pix_fmt", "yuv420p", at("video25.mp4")}) &&
           // The display matrix survives only a stream copy.
           Ffmpeg({"-i", at("video25.mp4"), "-c", "copy", "-metadata:s:v", "rotate=90", at("rot90.mp4")}) &&
           Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "1.5", "-ac", "2", "-c:a", "aac",
                   at("tone.m4a")});
}

std::string Movies()
{
    static const std::string dir = [] {
        if (avftest::FindTool("ffmpeg").empty()) return std::string();
        return avftest::FixtureDir("screnvo_zem_movies_1", MakeMovies);
    }();
    return dir;
}

std::string Movie(const char* name) { return Movies() + "/" + name; }

// A wait for something a working server does at once.
bool WaitFor(const std::function<bool()>& cond, const char* what)
{
    return zemtest::WaitUntil(cond, zemtest::kWaitLimit, what);
}

struct Format {
    int32_t width = 0;
    int32_t height = 0;
    uint32_t fourcc = 0;
};

Format VideoFormat(IZEMServerMovies& m, uint32_t h)
{
    uint8_t header[40] = {};
    Format f;
    if (!m.GetVideoFormat(h, header, &f.fourcc)) return f;
    std::memcpy(&f.width, header + 4, 4);
    std::memcpy(&f.height, header + 8, 4);
    return f;
}

class ServedMovies : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (Movies().empty()) GTEST_SKIP() << "ffmpeg is missing";
    }
    void TearDown() override { ServedMovies_SetZEMRotation(0); }
};

}  // namespace

// Each kind of file the servers stream: flags, the size sent, the FourCC,
// and (for the sound-only file) the still in the place of pictures.
TEST_F(ServedMovies, OpensEachKindOfFileForStreaming)
{
    struct Case {
        const char* name;
        int32_t flags;
        Format format;
        double period;
    } const cases[] = {
        {"av30.mp4", 3, {320, 240, 0}, 1.0 / 30},
        {"video25.mp4", 1, {160, 96, 0}, 0.04},
        {"tone.m4a", 3, {640, 360, kStillFourCC}, 0.0},
    };
    CScrenvoZEMServer server;  // stands beside the stream layer below, never started
    CServerMovies movies([] { return ServedMovies_ZEMRotation(); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t h = 0;
        ASSERT_EQ(movies.OpenForStream(Movie(c.name).c_str(), &h), c.flags);
        const Format f = VideoFormat(movies, h);
        EXPECT_EQ(f.width, c.format.width);
        EXPECT_EQ(f.height, c.format.height);
        EXPECT_EQ(f.fourcc, c.format.fourcc);
        // The system decoder's audio coding is 0; its PCM is 16-bit.
        uint8_t wf[18] = {};
        uint32_t coding = 99;
        ASSERT_TRUE(movies.GetAudioFormat(h, wf, &coding));
        EXPECT_EQ(coding, 0u);
        if (c.flags & 2) {
            uint16_t tag = 0, bits = 0;
            std::memcpy(&tag, wf, 2);
            std::memcpy(&bits, wf + 14, 2);
            EXPECT_EQ(tag, 1);
            EXPECT_EQ(bits, 16);
        }
        EXPECT_NEAR(movies.GetFrameRate(Movie(c.name).c_str()), c.period, 1e-3);
        movies.CloseStream(h);
    }
    // Probes: sound makes 3, pictures alone 1; the rest 0.
    EXPECT_EQ(CAFUtil::IsSupported(Movie("tone.m4a").c_str()), 3);
    EXPECT_EQ(CAFUtil::IsSupported(Movie("video25.mp4").c_str()), 1);
    EXPECT_EQ(CAFUtil::IsSupported("/nonexistent.mp4"), 0);
    uint32_t none = 0;
    EXPECT_EQ(movies.OpenForStream("/nonexistent.mp4", &none), -1);
}

// The sound-only file's every picture is the audio picture over black.
TEST_F(ServedMovies, SoundOnlyFilesShowTheAudioPicture)
{
    std::vector<uint32_t> picture(640 * 360, 0xFF2080C0u);
    CAFUtil::SetAudioBitmap(picture.data(), 640, 360);
    CServerMovies movies([] { return ServedMovies_ZEMRotation(); });
    uint32_t h = 0;
    ASSERT_EQ(movies.OpenForStream(Movie("tone.m4a").c_str(), &h), 3);
    std::unique_ptr<CQrvImage> frame(movies.CurrentFrame(h));
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->GetWidth(), 640);
    ASSERT_EQ(frame->GetHeight(), 360);
    const uint32_t* px = frame->GetPixels();
    for (int i : {0, 640 * 180 + 320, 640 * 360 - 1}) EXPECT_EQ(px[i], 0xFF2080C0u) << i;
    movies.CloseStream(h);
    CAFUtil::SetAudioBitmap(nullptr, 0, 0);
}

// The ZEM server's flag decides the turn of a 90-degree movie: 0 turns it
// (height x width), 1 keeps the stored size; two servers opening it at
// once with different flags each get their own.
TEST_F(ServedMovies, EachServerOpensWithItsOwnRotation)
{
    ServedMovies_SetZEMRotation(0);
    CServerMovies zem([] { return ServedMovies_ZEMRotation(); });
    uint32_t h = 0;
    ASSERT_EQ(zem.OpenForStream(Movie("rot90.mp4").c_str(), &h), 1);
    EXPECT_EQ(VideoFormat(zem, h).width, 96);
    EXPECT_EQ(VideoFormat(zem, h).height, 160);
    zem.CloseStream(h);
    ServedMovies_SetZEMRotation(1);
    ASSERT_EQ(zem.OpenForStream(Movie("rot90.mp4").c_str(), &h), 1);
    EXPECT_EQ(VideoFormat(zem, h).width, 160);
    zem.CloseStream(h);

    CServerMovies kept([] { return 1; });
    CServerMovies turned([] { return 0; });
    std::atomic<int> mismatches{0};
    auto run = [&](CServerMovies& m, int32_t wantWidth) {
        for (int i = 0; i < 6; ++i) {
            uint32_t sh = 0;
            if (m.OpenForStream(Movie("rot90.mp4").c_str(), &sh) != 1 || VideoFormat(m, sh).width != wantWidth)
                ++mismatches;
            m.CloseStream(sh);
        }
    };
    std::thread a([&] { run(kept, 160); });
    std::thread b([&] { run(turned, 96); });
    a.join();
    b.join();
    EXPECT_EQ(mismatches, 0);

    // The layer's other open (the virtual player's order) takes a flag too.
    CZEMPlayerJNI jni;
    int32_t jh = -1;
    ASSERT_EQ(jni.Open(Movie("rot90.mp4").c_str(), &jh, 0), 1);
    BITMAPINFOHEADER bi = {};
    uint32_t fcc = 0;
    ASSERT_EQ(jni.GetVideoFormat(jh, &bi, &fcc), 1);
    EXPECT_EQ(bi.biWidth, 96);
    jni.Close(jh);
}

// Sound is handed out in whole blocks only: more than arrives in the wait
// fails, and so does a handle that does not play or is not open.
TEST_F(ServedMovies, SoundComesInWholeBlocksOrNotAtAll)
{
    CServerMovies movies;
    uint32_t h = 0;
    ASSERT_EQ(movies.OpenForStream(Movie("tone.m4a").c_str(), &h), 3);
    std::vector<uint8_t> out;
    EXPECT_FALSE(movies.GetAudio(h, 4096, false, &out));  // not playing
    movies.StartPlay(h, 1.0);
    // 1.5 s of 44,100 Hz stereo is 264,600 bytes: 900,000 never arrive.
    EXPECT_FALSE(movies.GetAudio(h, 900000, false, &out));
    movies.StopPlay(h);
    movies.StartPlay(h, 1.0);
    ASSERT_TRUE(movies.GetAudio(h, 4096, false, &out));
    EXPECT_EQ(out.size(), 4096u);
    ASSERT_TRUE(movies.GetAudio(h, 4096, true, &out));
    EXPECT_GT(out.size(), 0u);
    EXPECT_LT(out.size(), 4096u);
    movies.CloseStream(h);
    EXPECT_FALSE(movies.GetAudio(h, 4096, false, &out));
    EXPECT_FALSE(movies.GetEncodedVideo(h, &out));
    EXPECT_EQ(VideoFormat(movies, h).width, 0);
    EXPECT_EQ(movies.GetAllSec(h), 0.0);
}

namespace {

// The server's request handling with Screnvo's variant, over a library the
// test makes, with the real movie handles.
class ScrenvoRequests : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir / "sub");
        std::ofstream(dir / "note.txt") << "not a movie";
        if (!Movies().empty()) {
            fs::copy_file(Movie("av30.mp4"), dir / "av30.mp4");
            fs::copy_file(Movie("video25.mp4"), dir / "video25.mp4");
        }
        variant.onPeerMessage = [this] { ++activity; };
        variant.systemSleep = [this] {
            ++sleeps;
            return 0;
        };
        RegisterPlayerEngineServices();  // as Screnvo's server does
        harness = std::make_unique<CRequestHarness>(dir.c_str(), variant);
        ASSERT_TRUE(harness->ready);
        harness->SetMovies(&movies);
    }

    std::vector<tagRecordedReply> AskPath(uint32_t code, const char* path)
    {
        const std::vector<uint8_t> wide = Utf8ToUtf16LE(path);
        return harness->Ask(code, wide.data(), static_cast<uint32_t>(wide.size()));
    }

    zemtest::TempDir tmp;
    fs::path dir{tmp.Dir()};
    std::atomic<int> activity{0};
    std::atomic<int> sleeps{0};
    tagZEMServerVariant variant = ScrenvoZEMServerVariant({});
    CServerMovies movies;
    std::unique_ptr<CRequestHarness> harness;
};

}  // namespace

TEST_F(ScrenvoRequests, AnswersAsTheVariantSays)
{
    // Every message of a peer declares activity, answered or not.
    auto r = AskPath(NETREQ_GETDIR, "\\missing");
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].data.size(), 4u);  // {0}
    EXPECT_EQ(r[0].data, std::vector<uint8_t>(4, 0));
    testing::internal::CaptureStdout();
    r = harness->Ask(0x3F0, nullptr, 0, 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(r.empty());
    EXPECT_NE(printed.find("NETREQ_??????"), std::string::npos);
    EXPECT_EQ(activity, 2);

    // A thumbnail of a file that is no movie: opaque black, half the height.
    std::vector<uint8_t> req = Utf8ToUtf16LE("\\note.txt");
    const uint32_t tail[3] = {64, 48, 0xFFFFFFFFu};
    req.insert(req.end(), reinterpret_cast<const uint8_t*>(tail), reinterpret_cast<const uint8_t*>(tail) + 12);
    r = harness->Ask(NETREQ_THUMBNAIL, req.data(), static_cast<uint32_t>(req.size()));
    ASSERT_EQ(r.size(), 1u);
    ASSERT_TRUE(r[0].hasData);
    CQrvImage thumb(64, 48, r[0].data.data(), 0, static_cast<int>(r[0].data.size()));
    EXPECT_EQ(thumb.GetWidth(), 64);
    EXPECT_EQ(thumb.GetHeight(), 24);
    ASSERT_NE(thumb.GetPixels(), nullptr);
    // The packed form is lossy: black within a step or two.
    const uint32_t px = thumb.GetPixels()[64 * 12 + 32];
    EXPECT_EQ(px >> 24, 0xFFu);
    for (int shift : {0, 8, 16}) EXPECT_LE((px >> shift) & 0xFF, 4u) << shift;

    // Sleep: answered 0 first, then the program's sleep once.
    r = harness->Ask(NETREQ_SLEEP, nullptr, 0, 0);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].value, 0u);
    EXPECT_EQ(sleeps, 1);
}

TEST_F(ScrenvoRequests, StreamsWithThePlayersFrameRateAndEncoderValues)
{
    if (Movies().empty()) GTEST_SKIP() << "ffmpeg is missing";
    // The frame period travels as the player's server sends it.
    struct {
        const char* path;
        uint32_t fine;
        uint32_t coarse;
    } const rates[] = {{"\\av30.mp4", 33333, 0}, {"\\video25.mp4", 40000, 40}, {"\\note.txt", 0, 0}};
    for (const auto& c : rates) {
        SCOPED_TRACE(c.path);
        const auto r = AskPath(NETREQ_FRAMERATE, c.path);
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[0].type, 800u);
        EXPECT_NEAR(static_cast<double>(r[0].value), c.fine, 2.0);
        EXPECT_EQ(r[1].type, NETREQ_FRAMERATE + 1);
        EXPECT_EQ(r[1].value, c.coarse);
    }

    // A thumbnail at a negative time of a movie shorter than 5 s is a
    // picture of it, not black.
    {
        std::vector<uint8_t> req = Utf8ToUtf16LE("\\av30.mp4");
        const uint32_t tail[3] = {64, 48, 0xFFFFFFFFu};
        req.insert(req.end(), reinterpret_cast<const uint8_t*>(tail), reinterpret_cast<const uint8_t*>(tail) + 12);
        const auto t = harness->Ask(NETREQ_THUMBNAIL, req.data(), static_cast<uint32_t>(req.size()));
        ASSERT_EQ(t.size(), 1u);
        ASSERT_TRUE(t[0].hasData);
        CQrvImage thumb(64, 48, t[0].data.data(), 0, static_cast<int>(t[0].data.size()));
        ASSERT_NE(thumb.GetPixels(), nullptr);
        EXPECT_EQ(thumb.GetHeight(), 48);
        uint32_t brightest = 0;
        for (int i = 0; i < thumb.GetWidth() * thumb.GetHeight(); ++i)
            brightest = std::max(brightest, thumb.GetPixels()[i] & 0xFF);
        EXPECT_GT(brightest, 64u);
    }

    auto r = AskPath(NETREQ_OPENSTREAM, "\\av30.mp4");
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].data.size(), 8u);
    uint32_t flags = 0, h = 0;
    std::memcpy(&flags, r[0].data.data(), 4);
    std::memcpy(&h, r[0].data.data() + 4, 4);
    EXPECT_EQ(flags, 3u);

    // Before play no picture comes: the failure reply carries 0.
    const uint32_t getVideo[2] = {h, 1 << 20};
    r = harness->Ask(NETREQ_GETVIDEO, getVideo, 8);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type, NETREQ_GETVIDEO + 1);
    EXPECT_FALSE(r[0].hasData);
    EXPECT_EQ(r[0].value, 0u);
    EXPECT_EQ(r[0].fromUser, 2u);

    // DCT+ at size 3 (480 lines), rate 2: answered 0; the format follows.
    const uint32_t encode[4] = {h, 2, 3, 2};
    r = harness->Ask(NETREQ_STARTENCODE, encode, 16);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].value, 0u);
    r = harness->Ask(NETREQ_VIDEOFORMAT, nullptr, 0, h);
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].data.size(), 44u);
    int32_t height = 0;
    std::memcpy(&height, r[0].data.data() + 4 + 8, 4);
    EXPECT_EQ(height, 480);

    // Played, pictures come encoded; closed, the handle answers nothing.
    r = harness->Ask(NETREQ_STARTPLAY, nullptr, 0, h);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].value, 1u);
    r = harness->Ask(NETREQ_GETVIDEO, getVideo, 8);
    ASSERT_EQ(r.size(), 1u);
    ASSERT_TRUE(r[0].hasData);
    uint32_t chunk = 0;
    std::memcpy(&chunk, r[0].data.data() + 8, 4);
    EXPECT_EQ(r[0].data.size(), 12u + (chunk & 0x0FFFFFFF));
    harness->Ask(NETREQ_CLOSESTREAM, nullptr, 0, h);
    r = harness->Ask(NETREQ_GETALLSEC, nullptr, 0, h);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].value, 0u);
}

namespace {

// The server the glue starts, with the settings of a test and the sleep
// command a stub that records its call.
class ScrenvoServerOnLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("ZEM_NET_LOOPBACK_ONLY", "1", 1);
        lib = dir / "lib";
        fs::create_directories(lib / "sub");
        std::ofstream(lib / "a.txt") << "alpha";
        std::vector<char> big(300000);
        for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 8));
        std::ofstream(lib / "sub" / "big.bin", std::ios::binary)
            .write(big.data(), static_cast<std::streamsize>(big.size()));
        stub = dir / "suspend.sh";
        mark = dir / "called";
        std::ofstream(stub) << "#!/bin/sh\necho x >> '" << mark.string() << "'\n";
        fs::permissions(stub, fs::perms::owner_all);

        std::memset(&settings, 0, sizeof settings);
        std::snprintf(settings.zemservername, sizeof settings.zemservername, "%s", "スクリーン");
        std::snprintf(settings.zemservercommunity, sizeof settings.zemservercommunity, "%s", "ZEMPlayer");
        std::snprintf(settings.libfolderpath, sizeof settings.libfolderpath, "%s", lib.c_str());
        settings.zemserverportno = 0;  // the first free port
        DeliveryLinks links;
        links.settings = &settings;
        const std::string command = stub.string();
        links.suspendCommand = [command] { return command; };
        DeliveryServer_SetLinks(links);
        ASSERT_TRUE(ZEMServer_Start());
        ASSERT_TRUE(ZEMServer_Get().IsRunning());
        LogOn(client);
    }
    void TearDown() override
    {
        client.Logoff();
        ZEMServer_Stop();
        DeliveryServer_SetLinks({});
    }
    void LogOn(CRemoteLibClient& c)
    {
        const uint32_t addr = kLoopback;
        ASSERT_EQ(c.Logon("ZEMPlayer", "ZEMPlayer", ZEMServer_Get().GetPort(), &addr, 1), 1);
        ASSERT_TRUE(WaitFor([&] { return c.FindLivePeer(kLoopback, ZEMServer_Get().GetPort(), &peer); },
                            "the server answered the logon"));
    }

    zemtest::TempDir tmp;
    fs::path dir{tmp.Dir()};
    fs::path lib, stub, mark;
    tagServerSetting settings;
    CRemoteLibClient client;
    tagNetPlayerInfo peer = {};
};

std::vector<std::string> Names(CRemoteLibClient& c, const tagNetPlayerInfo& peer, const char* path)
{
    CFileObj parent(&peer);
    CFileObj** list = nullptr;
    uint32_t count = 0;
    c.GetDir(peer, path, &parent, &list, &count);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i) {
        names.push_back(list[i]->GetName());
        delete list[i];
    }
    delete[] list;
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST_F(ScrenvoServerOnLoopback, SharesTheLibraryAndSleepsOnRequest)
{
    EXPECT_EQ(Names(client, peer, "\\"), (std::vector<std::string>{"a.txt", "sub"}));
    // Movie types come from the player's probes: a text file is none.
    EXPECT_EQ(client.GetMovieType(peer, "\\a.txt"), 0);
    if (!Movies().empty()) {
        fs::copy_file(Movie("video25.mp4"), lib / "sub" / "v.mp4");
        EXPECT_EQ(client.GetMovieType(peer, "\\sub\\v.mp4"), 2);
        fs::remove(lib / "sub" / "v.mp4");
    }
    EXPECT_EQ(Names(client, peer, "\\sub\\"), Names(client, peer, "\\sub"));

    // A file read whole, and written back as a copy, byte for byte.
    const std::vector<uint8_t> want = avftest::ReadAll((lib / "sub" / "big.bin").string());
    int32_t h = -1;
    ASSERT_EQ(client.OpenRead(peer, "\\sub\\big.bin", &h), 1);
    std::vector<uint8_t> got(want.size());
    ASSERT_EQ(client.ReadAt(peer, h, 0, got.data(), 0, static_cast<int32_t>(got.size()), 1),
              static_cast<int32_t>(want.size()));
    EXPECT_EQ(got, want);
    client.Close(peer, h);
    int32_t w = -1;
    ASSERT_EQ(client.OpenWrite(peer, "\\copy.bin", &w), 1);
    for (size_t off = 0; off < got.size(); off += 60000) {
        const auto n = static_cast<int32_t>(std::min<size_t>(60000, got.size() - off));
        ASSERT_EQ(client.Write(peer, w, got.data() + off, 0, n), n);
    }
    client.Close(peer, w);
    EXPECT_EQ(avftest::ReadAll((lib / "copy.bin").string()), want);

    // Sleep: answered, the command run once, everyone logged off; a logon
    // a moment later is not answered.
    EXPECT_EQ(client.RequestSleep(peer), 1);
    EXPECT_TRUE(WaitFor([&] { return fs::exists(mark); }, "the sleep command ran"));
    EXPECT_TRUE(WaitFor([&] { return !client.FindLivePeer(kLoopback, ZEMServer_Get().GetPort(), nullptr); },
                        "the server logged the client off"));
    CRemoteLibClient late;
    const uint32_t addr = kLoopback;
    ASSERT_EQ(late.Logon("ZEMPlayer", "ZEMPlayer", ZEMServer_Get().GetPort(), &addr, 1), 1);
    Sleep(1500);
    EXPECT_FALSE(late.FindLivePeer(kLoopback, ZEMServer_Get().GetPort(), nullptr));
    late.Logoff();
    EXPECT_EQ(avftest::ReadAll(mark.string()).size(), 2u);  // one call: "x\n"
}

TEST(ScrenvoZEMGlue, StartFailsWithoutSettingsOrFolder)
{
    DeliveryServer_SetLinks({});
    EXPECT_FALSE(ZEMServer_Start());
    tagServerSetting settings = {};
    std::snprintf(settings.libfolderpath, sizeof settings.libfolderpath, "%s", "/nonexistent/library");
    DeliveryLinks links;
    links.settings = &settings;
    DeliveryServer_SetLinks(links);
    EXPECT_FALSE(ZEMServer_Start());
    EXPECT_FALSE(ZEMServer_Get().IsRunning());
    ZEMServer_Stop();
    DeliveryServer_SetLinks({});
}

// Peers may write into the delivery server's upload folder: the one the
// settings held when the ZEM server started or the settings were last
// applied, never a folder a settings dialog is still editing.
TEST(ScrenvoZEMGlue, PeersWriteIntoTheAppliedUploadFolder)
{
    const tagZEMServerVariant variant = ScrenvoZEMServerVariant({});
    ASSERT_TRUE(variant.writableFolders);
    tagServerSetting settings = {};
    std::snprintf(settings.uploaderpath, sizeof settings.uploaderpath, "%s", "/srv/first");
    std::snprintf(settings.libfolderpath, sizeof settings.libfolderpath, "%s", "/nonexistent/library");
    DeliveryLinks links;
    links.settings = &settings;
    DeliveryServer_SetLinks(links);
    EXPECT_FALSE(ZEMServer_Start());  // no library: the folder is taken all the same
    EXPECT_EQ(variant.writableFolders(), std::vector<std::string>{"/srv/first"});
    std::snprintf(settings.uploaderpath, sizeof settings.uploaderpath, "%s", "/srv/edited");
    EXPECT_EQ(variant.writableFolders(), std::vector<std::string>{"/srv/first"});
    DeliveryServer_ApplySetting();
    EXPECT_EQ(variant.writableFolders(), std::vector<std::string>{"/srv/edited"});
    ZEMServer_Stop();
    DeliveryServer_SetLinks({});
}
