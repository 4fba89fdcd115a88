// The web player over loopback: a user opens a movie of the library, plays,
// seeks, moves through its folder, suspends and resumes; the picture sizes
// under the options, the sound blocks, the end states and many users at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Adpcm.h"
#include "CFileObj.h"
#include "CQrvFiler.h"
#include "CQrvImage.h"
#include "DeliveryPlayer.h"
#include "DeliveryServer.h"
#include "PlayerServices.h"
#include "ServerGlue.h"
#include "VideoFile.h"
#include "avf_test_support.h"
#include "delivery_test_support.h"
#include "http_client_support.h"

using namespace screnvo;

namespace fs = std::filesystem;
using deliverytest::DeliveryServerTest;
using deliverytest::ParseFlatJson;
using httptest::BodyOf;
using httptest::StatusOf;

namespace {

bool MakePlayerMovies(const std::string& dir)
{
    auto at = [&dir](const char* name) { return dir + "/" + name; };
    using avftest::Ffmpeg;
    auto movie = [](const std::string& out, const char* seconds) {
        return avftest::Ffmpeg({"-f",      "lavfi",     "-i",       "testsrc=size=640x360:rate=25",
                                "-f",      "lavfi",     "-i",       "sine=frequency=1000:sample_rate=48000",
                                "-t",      seconds,     "-c:v",     "libx264",
                                "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                "-c:a",    "aac",       "-ac",      "2",
                                out});
    };
    fs::create_directories(dir + "/three");
    return movie(at("long.mp4"), "20") && movie(at("three/1.mp4"), "3") && movie(at("three/2.mp4"), "3") &&
           movie(at("three/3.mp4"), "3") &&
           Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100", "-t", "6", "-ac", "2", "-c:a", "aac",
                   at("tone.m4a")});
}

std::string PlayerMovies()
{
    static const std::string dir = [] {
        if (avftest::FindTool("ffmpeg").empty()) return std::string();
        return avftest::FixtureDir("screnvo_player_movies_1", MakePlayerMovies);
    }();
    return dir;
}

// Width and height of a baseline or progressive JPEG; 0 x 0 for anything else.
std::pair<int, int> JpegSize(const std::string& jpeg)
{
    for (size_t i = 2; i + 9 < jpeg.size();) {
        if (static_cast<uint8_t>(jpeg[i]) != 0xFF) return {0, 0};
        const uint8_t marker = static_cast<uint8_t>(jpeg[i + 1]);
        const size_t length = static_cast<uint8_t>(jpeg[i + 2]) * 256 + static_cast<uint8_t>(jpeg[i + 3]);
        if (marker == 0xC0 || marker == 0xC2) {
            const int h = static_cast<uint8_t>(jpeg[i + 5]) * 256 + static_cast<uint8_t>(jpeg[i + 6]);
            const int w = static_cast<uint8_t>(jpeg[i + 7]) * 256 + static_cast<uint8_t>(jpeg[i + 8]);
            return {w, h};
        }
        i += 2 + length;
    }
    return {0, 0};
}

class DeliveryPlayerTest : public DeliveryServerTest {
protected:
    void SetUp() override
    {
        if (PlayerMovies().empty()) GTEST_SKIP() << "ffmpeg is missing";
        DeliveryServerTest::SetUp();
        RegisterPlayerEngineServices();
        fs::copy(PlayerMovies(), m_Library + "/movies", fs::copy_options::recursive);
        ASSERT_TRUE(zemtest::WriteFileText(m_WebData + "/vplayer.html", "<html>player</html>"));
        ASSERT_TRUE(zemtest::WriteFileText(m_WebData + "/voption.html", "<html>options</html>"));
        m_Setting.zemwebserverquality = 80;
        m_Setting.zemwebserveradpcm = 1;
        m_Setting.option[kOptSpeed] = 3;
        m_Setting.option[kOptBooster] = 6;
        m_Setting.option[kOptAudioEffect] = 1;
    }
    void TearDown() override
    {
        DeliveryServerTest::TearDown();
        SetPlayerServices(tagPlayerServices{});
        CQrvFiler::SetRepairProbe(nullptr);
    }

    std::map<std::string, std::string> Json(const std::string& target)
    {
        std::map<std::string, std::string> members;
        const std::string reply = Get(target);
        EXPECT_TRUE(ParseFlatJson(BodyOf(reply), &members)) << target << ": " << reply;
        return members;
    }
    // A user on a library path, its player page opened.
    std::string OpenUser(const std::string& path)
    {
        const std::string id = Json("/makeuser.json?D=" + path)["UserID"];
        EXPECT_EQ(id.size(), 16u);
        EXPECT_EQ(BodyOf(Get("/vplayer?D=" + id)), "<html>player</html>");
        return id;
    }
    std::map<std::string, std::string> State(const std::string& id) { return Json("/player.json?U=" + id); }
    double CurSec(const std::string& id) { return std::stod(State(id)["cursec"]); }
    std::string Control(const std::string& id, const std::string& command)
    {
        return Json("/vcontrol?U=" + id + "&D=" + command)["ControlStat"];
    }
    std::pair<int, int> PictureSize(const std::string& id) { return JpegSize(BodyOf(Get("/virtualimg.jpg?U=" + id))); }
    // Polls the state (as a page does) until `done` or 10 s.
    bool PollUntil(const std::string& id, const std::function<bool(std::map<std::string, std::string>&)>& done)
    {
        for (int i = 0; i < 200; i++) {
            auto state = State(id);
            if (done(state)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

}  // namespace

TEST(DeliveryPlayerOptions, TablesAndPacking)
{
    struct SizeCase {
        int w, h;
        uint32_t resolution, aspect;
        int outW, outH;
    };
    const SizeCase sizes[] = {
        {640, 360, 0, 0, 640, 360}, {640, 360, 4, 0, 1280, 720}, {640, 360, 2, 2, 480, 360},
        {640, 360, 2, 0, 640, 360}, {640, 360, 1, 1, 426, 240},  {1920, 1080, 3, 0, 853, 480},
        {720, 480, 0, 1, 853, 480}, {640, 360, 9, 0, 640, 360},
    };
    for (const SizeCase& c : sizes) {
        int w = 0;
        int h = 0;
        PlayerPictureSize(c.w, c.h, c.resolution, c.aspect, &w, &h);
        EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.outW, c.outH)) << c.w << "x" << c.h << " " << c.resolution;
    }
    EXPECT_EQ(PlayerSpeedOf(0), 0.25);
    EXPECT_EQ(PlayerSpeedOf(7), 2.0);
    EXPECT_EQ(PlayerWaitMsOf(0), 0);
    EXPECT_EQ(PlayerWaitMsOf(6), 200);
    EXPECT_EQ(PlayerWaitMsOf(12), 8);
    EXPECT_EQ(PlayerBoosterDbOf(0), 18);
    EXPECT_EQ(PlayerBoosterDbOf(6), 0);
    EXPECT_EQ(PlayerBoosterDbOf(11), -15);

    uint32_t option[10] = {3, 1, 2, 0, 1, 1, 0, 1, 0, 0};
    const uint32_t packed = PackPlayerOptions(option);
    EXPECT_EQ(packed, 0x31201101u);
    uint32_t back[10] = {};
    UnpackPlayerOptions(packed, back);
    EXPECT_TRUE(std::equal(option, option + 8, back));
    UnpackPlayerOptions(805306368u, back);
    EXPECT_EQ(back[0], 3u);
    for (int i = 1; i < 8; i++) EXPECT_EQ(back[i], 0u) << i;
}

TEST(DeliveryPlayerPicture, SoundOnlyPictureShowsTheSpectrum)
{
    std::vector<uint32_t> pixels(640 * 360);
    CSoundSpectrum spectrum;
    auto at = [&pixels](int x, int y) { return pixels[static_cast<size_t>(y) * 640 + x]; };
    auto greenIn = [&](int x0) {
        int green = 0;
        for (int y = 21; y < 219; y++) {
            for (int x = x0 + 1; x < x0 + 249; x++) green += at(x, y) == 0xFF00FF00u ? 1 : 0;
        }
        return green;
    };
    DrawPlayerAudioPicture(pixels.data(), spectrum, nullptr, 0, 0);
    EXPECT_EQ(at(5, 5), 0xFF000080u);
    for (int x0 : {55, 345}) {
        EXPECT_EQ(at(x0 + 10, 20), 0xFFC0C0C0u);   // top of the frame
        EXPECT_EQ(at(x0 + 10, 219), 0xFFC0C0C0u);  // bottom
        EXPECT_EQ(at(x0, 100), 0xFFC0C0C0u);
        EXPECT_EQ(at(x0 + 249, 100), 0xFFC0C0C0u);
        EXPECT_EQ(at(x0 + 10, 100), 0xFF000000u);
        EXPECT_EQ(greenIn(x0), 0);  // silence: no bars yet
    }
    // A loud tone, two pieces (the bars lag one piece behind).
    std::vector<int16_t> tone(2 * 4096);
    for (size_t i = 0; i < tone.size() / 2; i++) {
        const auto v = static_cast<int16_t>(20000 * std::sin(2 * M_PI * 2000.0 * static_cast<double>(i) / 44100.0));
        tone[2 * i] = v;
        tone[2 * i + 1] = v;
    }
    spectrum.Update(2, tone.data(), static_cast<int32_t>(tone.size() * 2));
    spectrum.Update(2, tone.data(), static_cast<int32_t>(tone.size() * 2));
    const uint32_t image[4] = {0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u};
    DrawPlayerAudioPicture(pixels.data(), spectrum, image, 2, 2);
    EXPECT_EQ(at(10, 10), 0xFFFF0000u);
    EXPECT_EQ(at(5, 5), 0xFF000080u);
    EXPECT_GT(greenIn(55), 0);
    EXPECT_GT(greenIn(345), 0);
    // Bars grow from the bottom of the graph.
    bool bottom = false;
    for (int x = 56; x < 304; x++) bottom = bottom || at(x, 218) == 0xFF00FF00u;
    EXPECT_TRUE(bottom);
}

// A stand-in for the drawing helpers: every character a cell half the
// size wide and the size high, its top third white, the rest background.
struct FakeTextDrawer {
    std::mutex mutex;
    std::vector<std::pair<std::string, int>> asked;
    bool Draw(const std::string& text, int size, uint32_t background, std::vector<uint32_t>& pixels, int& width,
              int& height)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            asked.emplace_back(text, size);
        }
        int characters = 0;
        for (char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
        width = characters * size / 2;
        height = size;
        pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), background);
        std::fill_n(pixels.begin(), static_cast<size_t>(width) * static_cast<size_t>(height / 3), 0xFFFFFFFFu);
        return width > 0;
    }
    auto Link()
    {
        return [this](const std::string& text, int size, uint32_t background, std::vector<uint32_t>& pixels, int& width,
                      int& height) { return Draw(text, size, background, pixels, width, height); };
    }
    bool Asked(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::any_of(asked.begin(), asked.end(), [&text](const auto& a) { return a.first == text; });
    }
};

TEST(DeliveryPlayerPicture, TextsAreCutScaledAndDrawnUprightFromTheTop)
{
    EXPECT_EQ(PlayerTimeText(3725.9, 7322.0), "01:02:05/02:02:02");
    EXPECT_EQ(PlayerTimeText(-1.0, 5.5), "00:00:00/00:00:05");

    FakeTextDrawer drawer;
    const decltype(DeliveryLinks::drawText) link = drawer.Link();
    tagPlayerText name;
    tagPlayerText time;
    // Fifty three-byte characters at 24 pixels (12 wide each) are 600 wide:
    // 34 of them and "..." fill 444 of the 450 pixels.
    std::string longName;
    for (int i = 0; i < 50; i++) longName += "あ";
    MakePlayerText(link, longName, 24, 450, &name);
    EXPECT_EQ(name.width, 444);
    EXPECT_EQ(name.height, 24);
    std::string kept;
    for (int i = 0; i < 34; i++) kept += "あ";
    EXPECT_TRUE(drawer.Asked(kept + "..."));
    for (const auto& [text, size] : drawer.asked) {
        EXPECT_EQ(size, 72) << "drawn at three times the size";
        const size_t dots = text.rfind("...");
        const size_t body = dots == std::string::npos || dots + 3 != text.size() ? text.size() : dots;
        EXPECT_EQ(body % 3, 0u) << "a character split: " << text;
    }
    // The same text again is not drawn again.
    const size_t calls = drawer.asked.size();
    MakePlayerText(link, longName, 24, 450, &name);
    EXPECT_EQ(drawer.asked.size(), calls);
    MakePlayerText(link, "01:02:03/04:05:06", 32, 0, &time);
    EXPECT_EQ(time.width, 17 * 16);
    EXPECT_EQ(time.height, 32);

    std::vector<uint32_t> pixels(640 * 360);
    auto at = [&pixels](int x, int y) { return pixels[static_cast<size_t>(y) * 640 + x]; };
    CSoundSpectrum spectrum;
    DrawPlayerAudioPicture(pixels.data(), spectrum, nullptr, 0, 0, &name, &time);
    // Top-left corners at 150, 300 and 200, 250 counted from the top row; the
    // white third on top, as drawn (the scaling may round a step).
    auto white = [&at](int x, int y) { return (at(x, y) & 0xFFF0F0F0u) == 0xFFF0F0F0u; };
    auto blue = [&at](int x, int y) {
        const uint32_t p = at(x, y);
        return (p & 0xFFF0F000u) == 0xFF000000u && (p & 0xFF) >= 0x78 && (p & 0xFF) <= 0x88;
    };
    EXPECT_TRUE(blue(149, 301));
    EXPECT_TRUE(white(150, 300));
    EXPECT_TRUE(white(150 + 443, 306));
    EXPECT_TRUE(blue(150 + 444, 301));
    EXPECT_TRUE(blue(160, 315));
    EXPECT_TRUE(blue(160, 299));
    EXPECT_TRUE(white(200, 250));
    EXPECT_TRUE(white(200 + 271, 259));
    EXPECT_TRUE(blue(210, 270));
    EXPECT_TRUE(blue(210, 249));
    EXPECT_EQ(at(5, 5), 0xFF000080u);
    EXPECT_EQ(at(65, 20), 0xFFC0C0C0u);

    // Without the drawing link, or when it draws nothing, no texts.
    tagPlayerText none;
    MakePlayerText({}, "name.m4a", 24, 450, &none);
    EXPECT_TRUE(none.pixels.empty());
    MakePlayerText(link, "", 24, 450, &none);
    EXPECT_TRUE(none.pixels.empty());
    DrawPlayerAudioPicture(pixels.data(), spectrum, nullptr, 0, 0, &none, &none);
    EXPECT_EQ(at(150, 300), 0xFF000080u);
    EXPECT_EQ(at(200, 250), 0xFF000080u);
}

TEST_F(DeliveryPlayerTest, OpensPlaysSeeksAndSizesThePicture)
{
    ASSERT_TRUE(StartServer());
    EXPECT_EQ(StatusOf(Get("/vplayer?D=12345678")), 404);
    EXPECT_EQ(BodyOf(Get("/voption")), "<html>options</html>");
    const std::string id = OpenUser("/movies/long.mp4");
    auto state = State(id);
    EXPECT_EQ(state["folder"], "/movies");
    EXPECT_EQ(state["shortfolder"], "movies");
    EXPECT_EQ(state["file"], "long.mp4");
    EXPECT_EQ(state["playstat"], "0");
    EXPECT_EQ(state["waitms"], "40");
    EXPECT_NEAR(std::stod(state["allsec"]), 20.0, 0.2);
    EXPECT_EQ(PictureSize(id), std::make_pair(640, 360));
    EXPECT_NE(state["imgpath"].find("virtualimg.jpg?U=" + id + "&P="), std::string::npos);

    struct Case {
        const char* d;
        const char* e;
        std::pair<int, int> size;
    };
    // Speed 1.0 in bits 28-31, resolution in 24-27, aspect in 16-19.
    const Case cases[] = {{"872415232", "1536", {1280, 720}},  // resolution 4
                          {"838991872", "1536", {480, 360}},   // resolution 2, aspect 2
                          {"805306368", "1536", {640, 360}}};  // the rest 0
    for (const Case& c : cases) {
        auto options = Json(std::string("/setcuroption.json?U=") + id + "&D=" + c.d + "&E=" + c.e);
        EXPECT_EQ(options["optionval"], c.d);
        EXPECT_EQ(options["equalizerval"], "0");
        EXPECT_EQ(options["boosterval"], "6");
        EXPECT_EQ(Control(id, "seekto:1.0"), "Ok");
        EXPECT_EQ(PictureSize(id), c.size) << c.d;
    }
    EXPECT_EQ(StatusOf(Get("/setcuroption.json?U=" + id + "&D=805306368&E=x")), 404);
    EXPECT_EQ(StatusOf(Get("/setcuroption.json?U=" + id + "&D=&E=1536")), 404);

    EXPECT_EQ(Control(id, "play"), "Ok");
    const double start = CurSec(id);
    EXPECT_TRUE(PollUntil(id,
                          [start](auto& s) { return s["playstat"] == "1" && std::stod(s["cursec"]) > start + 0.5; }));
    // The movie plays on after the seek: the position read back may be
    // ahead of 12.5 by as long as the seek and the reading took.
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(Control(id, "seekto:12.5"), "Ok");
    const double landed = CurSec(id);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    EXPECT_GE(landed, 12.5 - 0.2);
    EXPECT_LE(landed, 12.5 + took + 0.2);
    EXPECT_EQ(Control(id, "pause"), "Ok");
    EXPECT_EQ(State(id)["playstat"], "0");
    EXPECT_EQ(Control(id, "nonsense"), "Ok");
    EXPECT_EQ(StatusOf(Get("/vcontrol?U=00000001&D=play")), 404);
}

TEST_F(DeliveryPlayerTest, SoundBlocksCarryTheToneAndTheirFlags)
{
    for (int adpcm : {1, 0}) {
        m_Setting.zemwebserveradpcm = static_cast<uint8_t>(adpcm);
        ASSERT_TRUE(StartServer());
        const std::string id = OpenUser("/movies/long.mp4");
        const std::string noD = BodyOf(Get("/wavdata1.wav?U=" + id));
        EXPECT_EQ(noD, std::string("\0\x01", 2));
        EXPECT_EQ(Control(id, "play"), "Ok");
        std::string block;
        for (int i = 0; i < 100 && block.size() <= 2; i++) {
            block = BodyOf(Get("/wavdata1.wav?U=" + id + "&D=0"));
            State(id);
        }
        ASSERT_GT(block.size(), 6u);
        EXPECT_EQ(block[0], 1);
        const int flags = static_cast<uint8_t>(block[1]);
        std::vector<int16_t> pcm;
        if (adpcm != 0) {
            EXPECT_EQ(flags, 0x81);
            EXPECT_EQ(block.size(), 6u + 32768 / 4 + 8);
            CAdpcm coder;
            pcm.resize(32768 / 2);
            coder.Decode(block.data() + 6, static_cast<int>(block.size() - 6), 2, pcm.data());
        } else {
            EXPECT_EQ(flags, 0x01);
            EXPECT_EQ(block.size(), 6u + 32768);
            pcm.resize(32768 / 2);
            std::memcpy(pcm.data(), block.data() + 6, 32768);
        }
        // The 1 kHz tone at 44100 Hz: about 2 x 1000 / 44100 sign changes a
        // sample on the left channel.
        int changes = 0;
        for (size_t i = 2; i + 1 < pcm.size(); i += 2) changes += (pcm[i] >= 0) != (pcm[i - 2] >= 0) ? 1 : 0;
        const double hz = changes / 2.0 / (pcm.size() / 2.0) * 44100.0;
        EXPECT_NEAR(hz, 1000.0, 60.0) << "adpcm " << adpcm;
        const int peak = static_cast<uint8_t>(block[2]) | (static_cast<uint8_t>(block[3]) << 8);
        EXPECT_GT(peak, 1000);
        DeliveryServer_Stop();
    }
}

TEST_F(DeliveryPlayerTest, PlayEndsWithoutPollsAndAtTheEnd)
{
    // The server's clock, moved by the test; just short of wrapping, so
    // that the poll stamps wrap on the way past the limit.
    auto now = std::make_shared<std::atomic<uint64_t>>(0xFFFFFF00u);
    m_Links.tick = [now] { return now->load(); };
    DeliveryServer_SetLinks(m_Links);
    ASSERT_TRUE(StartServer());
    std::shared_ptr<CDeliveryServer> server = DeliveryServer_Get();
    ASSERT_NE(server, nullptr);
    const std::string id = OpenUser("/movies/three/3.mp4");
    EXPECT_EQ(Control(id, "play"), "Ok");
    // No polls past the limit: stopped for want of them. The state is read
    // beside the pages, so that reading it is no poll.
    *now += 2600;
    EXPECT_TRUE(zemtest::WaitUntil([&] { return server->GetPlayStateForTest(id) == 3; }, zemtest::kWaitLimit,
                                   "the player stops for want of polls"));
    EXPECT_EQ(State(id)["playstat"], "3");
    EXPECT_EQ(Control(id, "top0"), "Ok");
    EXPECT_EQ(Control(id, "play"), "Ok");
    EXPECT_TRUE(PollUntil(id, [](auto& s) { return s["playstat"] == "2"; }));
}

TEST_F(DeliveryPlayerTest, MovesThroughTheFolder)
{
    ASSERT_TRUE(StartServer());
    const std::string id = OpenUser("/movies/three/3.mp4");
    auto state = State(id);
    EXPECT_EQ(state["fileno"], "3");
    EXPECT_EQ(state["filenum"], "3");
    EXPECT_EQ(Control(id, "end1"), "Ok");  // the last: near its end
    EXPECT_EQ(State(id)["file"], "3.mp4");
    EXPECT_NEAR(CurSec(id), std::stod(state["allsec"]) - 0.2, 0.15);
    EXPECT_EQ(Control(id, "top1"), "Ok");
    state = State(id);
    EXPECT_EQ(state["file"], "2.mp4");
    EXPECT_EQ(state["fileno"], "2");
    EXPECT_EQ(Control(id, "top1"), "Ok");
    EXPECT_EQ(State(id)["file"], "1.mp4");
    EXPECT_EQ(Control(id, "seekto:2"), "Ok");
    EXPECT_EQ(Control(id, "top1"), "Ok");  // the first: back to 0
    state = State(id);
    EXPECT_EQ(state["file"], "1.mp4");
    EXPECT_NEAR(std::stod(state["cursec"]), 0.0, 0.05);
    EXPECT_EQ(Control(id, "end1"), "Ok");
    EXPECT_EQ(State(id)["file"], "2.mp4");

    // A link leading out of the library is not opened: the user goes.
    const std::string outside = m_Temp / "outside/9.mp4";
    fs::create_directories(m_Library + "/movies/linked");
    fs::copy_file(m_Library + "/movies/three/1.mp4", outside);
    fs::copy_file(m_Library + "/movies/three/1.mp4", m_Library + "/movies/linked/1.mp4");
    fs::create_symlink(outside, m_Library + "/movies/linked/2.mp4");
    const std::string linked = OpenUser("/movies/linked/1.mp4");
    EXPECT_EQ(State(linked)["filenum"], "2");
    EXPECT_EQ(StatusOf(Get("/vcontrol?U=" + linked + "&D=end1")), 404);
    EXPECT_EQ(StatusOf(Get("/player.json?U=" + linked)), 404);
}

TEST_F(DeliveryPlayerTest, SuspendStoresTheResumePointForTheNextUser)
{
    ASSERT_TRUE(StartServer());
    const std::string first = OpenUser("/movies/long.mp4");
    EXPECT_EQ(Control(first, "seekto:7.5"), "Ok");
    EXPECT_NEAR(CurSec(first), 7.5, 0.05);
    EXPECT_EQ(Control(first, "suspend"), "Ok");
    EXPECT_EQ(State(first)["cursec"], "0.000000");
    {
        CQrvImage icon(0, 0, 0u);
        CFileObj top(m_Library.c_str());
        CQrvFiler filer(nullptr, &icon, &icon, &icon);
        filer.SetTopDir(&top);
        filer.SetDir((m_Library + "/movies").c_str());
        CFileObj movie((m_Library + "/movies/long.mp4").c_str());
        EXPECT_EQ(filer.GetSuspendPos(filer.FindEntry(&movie)), 7500);
    }
    const std::string second = OpenUser("/movies/long.mp4");
    EXPECT_NEAR(CurSec(second), 7.5, 0.1);
    // Used once: a third user starts at the beginning.
    EXPECT_EQ(Control(second, "close"), "Ok");
    const std::string third = OpenUser("/movies/long.mp4");
    EXPECT_NEAR(CurSec(third), 0.0, 0.05);
}

TEST_F(DeliveryPlayerTest, DefaultOptionsAreStored)
{
    int saved = 0;
    m_Links.saveConfig = [&saved] { saved++; };
    DeliveryServer_SetLinks(m_Links);
    ASSERT_TRUE(StartServer());
    const std::string id = OpenUser("/movies/long.mp4");
    auto options = Json("/setdefaultoption.json?U=" + id + "&D=" + std::to_string(0x31201101u) +
                        "&E=" + std::to_string(5 * 256 + 12));
    EXPECT_EQ(options["optionval"], std::to_string(0x31201101u));
    EXPECT_EQ(options["equalizerval"], "12");
    EXPECT_EQ(options["boosterval"], "5");
    const int32_t expected[10] = {3, 1, 2, 0, 1, 1, 0, 1, 12, 5};
    EXPECT_TRUE(std::equal(expected, expected + 10, m_Setting.option));
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(Json("/getoption.json?U=" + id)["equalizerval"], "12");
    // A new user starts from the stored defaults.
    const std::string other = Json("/makeuser.json?D=/movies/long.mp4")["UserID"];
    EXPECT_EQ(Json("/getoption.json?U=" + other)["optionval"], std::to_string(0x31201101u));
}

// The record is the settings dialogs': with a main thread, the stored
// options reach it and its file there, after the reply if need be.
TEST_F(DeliveryPlayerTest, DefaultOptionsAreStoredOnTheMainThread)
{
    deliverytest::MainQueue main;
    std::thread::id mainThread;
    main.Post([&mainThread] { mainThread = std::this_thread::get_id(); });
    main.Drain();
    std::vector<std::thread::id> savedOn;
    m_Links.postToMain = [&main](std::function<void()> block) { main.Post(std::move(block)); };
    m_Links.saveConfig = [&savedOn] { savedOn.push_back(std::this_thread::get_id()); };
    DeliveryServer_SetLinks(m_Links);
    ASSERT_TRUE(StartServer());
    const std::string id = OpenUser("/movies/long.mp4");
    Json("/setdefaultoption.json?U=" + id + "&D=" + std::to_string(0x31201101u) + "&E=" + std::to_string(5 * 256 + 12));
    main.Drain();
    const int32_t expected[10] = {3, 1, 2, 0, 1, 1, 0, 1, 12, 5};
    EXPECT_TRUE(std::equal(expected, expected + 10, m_Setting.option));
    EXPECT_EQ(savedOn, std::vector<std::thread::id>{mainThread});
    DeliveryServer_Stop();
    DeliveryServer_SetLinks({});
    main.Drain();
}

TEST_F(DeliveryPlayerTest, SoundOnlyFilesGetADrawnPicture)
{
    FakeTextDrawer drawer;
    m_Links.drawText = drawer.Link();
    DeliveryServer_SetLinks(m_Links);
    ASSERT_TRUE(StartServer());
    const std::string id = OpenUser("/movies/tone.m4a");
    EXPECT_EQ(PictureSize(id), std::make_pair(640, 360));
    // The file name and the time are drawn on it.
    EXPECT_TRUE(drawer.Asked("tone.m4a"));
    EXPECT_TRUE(drawer.Asked("00:00:00/00:00:06"));
    EXPECT_EQ(State(id)["waitms"], "100");
    EXPECT_EQ(Control(id, "play"), "Ok");
    EXPECT_TRUE(PollUntil(id, [](auto& s) { return std::stod(s["cursec"]) > 1.0; }));
    EXPECT_EQ(PictureSize(id), std::make_pair(640, 360));
    // The time is drawn with the next picture the video thread takes, which
    // a busy machine may bring after the position passed a second.
    EXPECT_TRUE(zemtest::WaitUntil([&] { return drawer.Asked("00:00:01/00:00:06"); }, zemtest::kWaitLimit,
                                   "the time at a second drawn"));
    EXPECT_EQ(Control(id, "pause"), "Ok");

    Json("/setcuroption.json?U=" + id + "&D=805306368&E=1536");  // audio effect off
    const std::string path = State(id)["imgpath"];
    EXPECT_EQ(path, "virtualimg.jpg?U=" + id);
}

TEST_F(DeliveryPlayerTest, ManyUsersPlayAndTheServerStops)
{
    // The server's clock stands still until the test moves it: no player
    // stops for want of polls however slowly the pages come round.
    auto now = std::make_shared<std::atomic<uint64_t>>(1000000);
    m_Links.tick = [now] { return now->load(); };
    DeliveryServer_SetLinks(m_Links);
    ASSERT_TRUE(StartServer());
    std::vector<std::string> ids;
    for (int i = 0; i < 16; i++) ids.push_back(OpenUser(i % 2 == 0 ? "/movies/long.mp4" : "/movies/three/1.mp4"));
    // All start at once, as pages opened together do (the decoders start
    // side by side), and each page polls its state until its picture moves
    // on, however slowly its decoder starts among the others. Twenty seconds
    // is the optimised build's bound; under a sanitizer sixteen decoders
    // starting together on a busy machine take minutes, and the check is
    // that every picture moves at all.
    const auto patience = zemtest::UnderSanitizer() ? std::chrono::seconds(150) : std::chrono::seconds(20);
    std::atomic<int> moved{0};
    std::mutex stuckLock;
    std::string stuck;  // the users whose picture did not move, with their play state
    {
        std::vector<std::thread> pages;
        for (const std::string& id : ids) {
            pages.emplace_back([this, id, &moved, &stuck, &stuckLock, patience] {
                // The picture before the play: on a slow server a short
                // movie may have played to its end before the first poll
                // after the play is answered.
                const std::string first = State(id)["imgpath"];
                EXPECT_EQ(Control(id, "play"), "Ok");
                const auto deadline = std::chrono::steady_clock::now() + patience;
                while (std::chrono::steady_clock::now() < deadline) {
                    if (State(id)["imgpath"] != first) {
                        moved++;
                        return;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                auto state = State(id);
                std::lock_guard<std::mutex> lock(stuckLock);
                stuck += " " + id + " playstat " + state["playstat"] + " cursec " + state["cursec"] + ";";
            });
        }
        for (std::thread& page : pages) page.join();
    }
    EXPECT_EQ(moved.load(), 16) << "users whose picture moved on; not moved:" << stuck;
    // The 17th evicts the least recently polled.
    *now += 100;
    for (size_t i = 1; i < ids.size(); i++) State(ids[i]);
    const std::string extra = OpenUser("/movies/long.mp4");
    EXPECT_EQ(Control(extra, "play"), "Ok");
    EXPECT_EQ(StatusOf(Get("/player.json?U=" + ids[0])), 404);
    EXPECT_EQ(StatusOf(Get("/player.json?U=" + ids[1])), 200);
    EXPECT_EQ(State(extra)["playstat"], "1");
    DeliveryServer_Stop();
}

namespace {

// Starts and stops the server 200 times, some of the times with a movie
// playing: every thread of a run (accept, watchdog, connections, the
// players' video, effects and stop threads) must have ended with the stop,
// leaving the thread count where it was, and no stop may hang.
TEST_F(DeliveryPlayerTest, StartStopCyclesWithPlayersEndEveryThread)
{
    // Counted after a first run, so that threads a process makes once (the
    // sanitizer's own, the media libraries' pools) are not taken for left ones.
    int before = -1;
    for (int i = 0; i < 200; i++) {
        if (i == 1) before = zemtest::ProcessThreadCount();
        ASSERT_TRUE(StartServer());
        if (i % 25 == 0) {
            const std::string id = OpenUser("/movies/three/3.mp4");
            EXPECT_EQ(Control(id, "play"), "Ok");
            // Stopped at once or once a picture has come, as it happens.
            if (i % 50 == 0) PictureSize(id);
        } else {
            EXPECT_EQ(StatusOf(Get("/player.json?U=0")), 404);
        }
        DeliveryServer_Stop();
    }
    // Connection threads end on their own after Stop's deadline; here each
    // ended with its socket.
    EXPECT_TRUE(zemtest::WaitUntil([&] { return zemtest::ProcessThreadCount() <= before; }, zemtest::kWaitLimit,
                                   "the threads of the runs have ended"));
}

}  // namespace
