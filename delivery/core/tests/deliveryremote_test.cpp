// Remote control: mosaic shapes, the difference-picture replies, the key
// table, and over loopback the ids, the switch and the input the commands
// post (synthetic input layer, a queue thread standing in for the main
// thread).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include "DeliveryRemote.h"
#include "DeliveryServer.h"
#include "InputLayer.h"
#include "ServerGlue.h"
#include "delivery_test_support.h"
#include "http_client_support.h"
#include "winport.h"

using namespace screnvo;

using deliverytest::DeliveryServerTest;
using deliverytest::MainQueue;
using httptest::BodyOf;
using httptest::StatusOf;

namespace {

int U16(const std::string& b, size_t at) { return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8; }
int U16(const std::vector<uint8_t>& b, size_t at) { return b[at] | b[at + 1] << 8; }

// The size a baseline JPEG declares (SOF0..2); {0, 0} when none.
std::pair<int, int> JpegSize(const uint8_t* b, size_t size)
{
    if (size < 4 || b[0] != 0xFF || b[1] != 0xD8) return {0, 0};
    size_t i = 2;
    while (i + 9 < size && b[i] == 0xFF) {
        const int marker = b[i + 1];
        const size_t length = static_cast<size_t>(b[i + 2] << 8 | b[i + 3]);
        if (marker >= 0xC0 && marker <= 0xC2) return {b[i + 7] << 8 | b[i + 8], b[i + 5] << 8 | b[i + 6]};
        i += 2 + length;
    }
    return {0, 0};
}

// An independent shape search: every (columns, rows) up to 8 x 8 holding
// n; exact products first (most columns), else the fewest spare places
// with the fewest rows for each column count, most columns on a tie.
RemoteMosaicShape Search(int n)
{
    if (n <= 8) return {n, 1};
    for (int c = 8; c >= 1; c--) {
        if (n % c == 0 && n / c <= 8) return {c, n / c};
    }
    RemoteMosaicShape best{0, 0};
    int bestSpare = 1000;
    for (int c = 1; c <= 8; c++) {
        const int r = (n + c - 1) / c;
        if (r > 8) continue;
        const int spare = c * r - n;
        if (spare <= bestSpare) {
            bestSpare = spare;
            best = {c, r};
        }
    }
    return best;
}

std::vector<uint32_t> Pattern(int w, int h)
{
    std::vector<uint32_t> p(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            p[static_cast<size_t>(y * w + x)] = 0xFF000000u | static_cast<uint32_t>((x * 7) ^ (y * 13)) * 0x010101u;
    return p;
}

}  // namespace

TEST(RemoteMosaic, ShapesMatchAnIndependentSearch)
{
    for (int n = 1; n <= 64; n++) {
        const RemoteMosaicShape s = GetMosaicShape(n);
        const RemoteMosaicShape e = Search(n);
        EXPECT_EQ(s.columns, e.columns) << n;
        EXPECT_EQ(s.rows, e.rows) << n;
        EXPECT_GE(s.columns * s.rows, n) << n;
    }
    const struct {
        int n, c, r;
    } fixed[] = {{1, 1, 1}, {8, 8, 1}, {12, 6, 2}, {13, 7, 2}, {63, 8, 8}, {64, 8, 8}};
    for (const auto& f : fixed) {
        EXPECT_EQ(GetMosaicShape(f.n).columns, f.c) << f.n;
        EXPECT_EQ(GetMosaicShape(f.n).rows, f.r) << f.n;
    }
    EXPECT_EQ(GetMosaicShape(0).columns, 0);
    EXPECT_EQ(GetMosaicShape(65).columns, 0);
}

TEST(RemoteCoder, FullRectangleTileAndRefinementReplies)
{
    // 200 x 130: cells of 32 x 24, the last column and row only partly
    // inside the frame.
    const int w = 200;
    const int h = 130;
    CRemoteCapCoder coder;
    coder.UseSize(w, h);
    EXPECT_EQ(coder.CellWidth(), 32);
    EXPECT_EQ(coder.CellHeight(), 24);
    std::vector<uint32_t> frame = Pattern(w, h);
    std::vector<uint8_t> out;

    ASSERT_TRUE(coder.Compare(frame.data(), true));
    ASSERT_TRUE(coder.MakeReply(CRemoteCapCoder::Kind::Full, &out));
    ASSERT_GT(out.size(), 14u);
    const int fullHeader[] = {1, w, h, 0, w - 1, 0, h - 1};
    for (int i = 0; i < 7; i++) EXPECT_EQ(U16(out, static_cast<size_t>(i * 2)), fullHeader[i]) << i;
    EXPECT_EQ(JpegSize(out.data() + 14, out.size() - 14), std::make_pair(w, h));
    EXPECT_FALSE(coder.Pending());

    // Nothing changed.
    EXPECT_FALSE(coder.Compare(frame.data(), false));

    // One spot inside a cell: a rectangle around exactly its pixels.
    frame[static_cast<size_t>(40 * w + 50)] ^= 0xFFFFFFu;
    frame[static_cast<size_t>(42 * w + 53)] ^= 0xFFFFFFu;
    ASSERT_TRUE(coder.Compare(frame.data(), false));
    ASSERT_TRUE(coder.MakeReply(CRemoteCapCoder::Kind::Changed, &out));
    const int spot[] = {1, w, h, 50, 53, 40, 42};
    for (int i = 0; i < 7; i++) EXPECT_EQ(U16(out, static_cast<size_t>(i * 2)), spot[i]) << i;
    EXPECT_EQ(JpegSize(out.data() + 14, out.size() - 14), std::make_pair(4, 3));

    // The top-left cell and the partial cell holding the last pixel (the
    // grid's last column and row lie outside the frame): a 2 x 1 mosaic.
    frame[0] ^= 0xFFFFFFu;
    frame[static_cast<size_t>((h - 1) * w + (w - 1))] ^= 0xFFFFFFu;
    ASSERT_TRUE(coder.Compare(frame.data(), false));
    ASSERT_TRUE(coder.MakeReply(CRemoteCapCoder::Kind::Changed, &out));
    ASSERT_GT(out.size(), 78u);
    const int tile[] = {0, w, h, 32, 24, 2, 1};
    for (int i = 0; i < 7; i++) EXPECT_EQ(U16(out, static_cast<size_t>(i * 2)), tile[i]) << i;
    std::vector<uint8_t> flags(out.begin() + 14, out.begin() + 78);
    EXPECT_EQ(std::count(flags.begin(), flags.end(), 1), 2);
    EXPECT_EQ(flags[0], 1);
    EXPECT_EQ(flags[5 * 8 + 6], 1);
    EXPECT_EQ(JpegSize(out.data() + 78, out.size() - 78), std::make_pair(64, 24));

    // The still screen: every cell changed since the full picture, once,
    // at the default quality.
    ASSERT_TRUE(coder.Pending());
    ASSERT_TRUE(coder.MakeReply(CRemoteCapCoder::Kind::Refine, &out));
    flags.assign(out.begin() + 14, out.begin() + 78);
    EXPECT_EQ(std::count(flags.begin(), flags.end(), 1), 3);
    EXPECT_EQ(U16(out, 10), 3);
    EXPECT_EQ(U16(out, 12), 1);
    EXPECT_FALSE(coder.Pending());
    EXPECT_FALSE(coder.MakeReply(CRemoteCapCoder::Kind::Refine, &out));

    // A new size starts from a zeroed frame: everything differs.
    coder.UseSize(64, 64);
    std::vector<uint32_t> small = Pattern(64, 64);
    EXPECT_TRUE(coder.Compare(small.data(), false));
}

TEST(RemoteKeys, TableNamesShiftsAndExBind)
{
    const struct {
        const char* name;
        bool exBind;
        bool found;
        int code;
        bool shifted;
    } cases[] = {
        {"a", false, true, 0, false},          {"A", false, true, 0, true},      {"A", true, true, 0, false},
        {"%E3%81%A1", false, true, 0, false},  {"%22", false, true, 19, true},   {"\"", false, true, 19, true},
        {"%E3%81%81", false, true, 20, true},  {"=", false, true, 27, true},     {"%C2%A5", false, true, 93, false},
        {"|", false, true, 93, true},          {"+", false, true, 41, true},     {"%20", false, true, 49, false},
        {"Hiragana", false, true, 104, false}, {"F12", false, true, 111, false}, {"Nope", false, false, 0, false},
        {"", false, false, 0, false},
    };
    for (const auto& c : cases) {
        int code = -1;
        bool shifted = false;
        EXPECT_EQ(RemoteKeyLookup(c.name, c.exBind, &code, &shifted), c.found) << c.name;
        if (!c.found) continue;
        EXPECT_EQ(code, c.code) << c.name;
        EXPECT_EQ(shifted, c.shifted) << c.name;
    }
}

namespace {

class RemoteControlTest : public DeliveryServerTest {
protected:
    // The settings dialog's switch, set on the main thread and applied as
    // the dialog's OK applies it.
    void SetUseRemote(uint8_t on)
    {
        m_Main.Post([this, on] {
            m_Setting.useremote = on;
            DeliveryServer_ApplySetting();
        });
        m_Main.Drain();
    }
    void SetUp() override
    {
        DeliveryServerTest::SetUp();
        m_Setting.useremote = 1;
        for (uint32_t& ratio : m_Setting.picratio) ratio = 100;
        m_Links.remoteCapParam = &m_Param;
        m_Links.postToMain = [this](std::function<void()> block) { m_Main.Post(std::move(block)); };
        m_Links.tick = [clock = m_Clock] { return clock->Read(); };
        m_Links.remoteCapStart = [this] {
            m_Starts++;
            // A slow start: the time passes on the server's clock, and the
            // watchdog may look at the clock meanwhile.
            m_Clock->now += static_cast<uint64_t>(m_StartDelayMs.load());
            if (m_WatchDuringStart) WaitForWatchdogLook();
            if (m_Refuse) return false;
            m_Param.displayId = m_Display.id;
            m_Param.width = static_cast<uint32_t>(m_Display.width);
            m_Param.height = static_cast<uint32_t>(m_Display.height);
            return true;
        };
        m_Links.remoteCapEnd = [this] { m_Ends++; };
        m_Links.mainDisplay = [this] { return m_Display; };
        m_Links.input = [this] { return &m_Input; };
        DeliveryServer_SetLinks(m_Links);
        ASSERT_TRUE(StartServer());
    }
    void TearDown() override
    {
        DeliveryServer_Stop();
        m_Main.Drain();
        DeliveryServerTest::TearDown();
    }
    std::string Remote(uint64_t id, const std::string& d, int* status = nullptr)
    {
        const std::string reply = Get("/remote?U=" + std::to_string(id) + "&D=" + d);
        if (status != nullptr) *status = StatusOf(reply);
        return BodyOf(reply);
    }
    static std::string Member(const std::string& json, const std::string& key)
    {
        std::smatch m;
        const std::regex re("\"" + key + "\" *: *\"?([0-9-]*)");
        return std::regex_search(json, m, re) ? m[1].str() : "";
    }
    uint64_t Start(const std::string& option = "8225")
    {
        const std::string json = Remote(0, "start:" + option);
        return std::stoull("0" + Member(json, "userid"));
    }
    std::vector<std::string> Log()
    {
        m_Main.Drain();
        std::vector<std::string> log;
        m_Main.Post([&] { log = m_Input.Log(); });
        m_Main.Drain();
        return log;
    }
    void ClearLog()
    {
        m_Main.Post([this] { m_Input.ClearLog(); });
        m_Main.Drain();
    }

    // The server's clock, standing still until the test moves it. It keeps
    // its last reader, and can stand ahead for every reader but one.
    struct Clock {
        std::atomic<uint64_t> now{1000000};
        std::atomic<uint64_t> reads{0};
        std::atomic<std::thread::id> lastReader{};
        std::atomic<std::thread::id> notAhead{};
        std::atomic<uint64_t> ahead{0};
        uint64_t Read()
        {
            const std::thread::id me = std::this_thread::get_id();
            lastReader = me;
            reads++;
            return now.load() + (me == notAhead.load() ? 0 : ahead.load());
        }
    };
    // Until the clock was read twice more (or the control ended): while no
    // request runs the watchdog is its only reader, so it has then compared
    // the clock as it is now at least once and acted on what it saw.
    void WaitForWatchdogLook()
    {
        const uint64_t seen = m_Clock->reads.load();
        EXPECT_TRUE(zemtest::WaitUntil([&] { return m_Clock->reads.load() >= seen + 2 || m_Ends.load() > 0; },
                                       zemtest::kWaitLimit, "the watchdog looks at the clock"));
    }

    std::shared_ptr<Clock> m_Clock = std::make_shared<Clock>();
    std::atomic<bool> m_WatchDuringStart{false};
    MainQueue m_Main;
    tagRemoteCapParam m_Param;
    RemoteMainDisplay m_Display{100, 50, 640, 480, false, 7};
    zem::input::SyntheticInput m_Input;
    std::atomic<int> m_Starts{0};
    std::atomic<int> m_Ends{0};
    std::atomic<bool> m_Refuse{false};
    std::atomic<int> m_StartDelayMs{0};
};

}  // namespace

TEST_F(RemoteControlTest, IdsAndTheSwitchGuardEveryCommand)
{
    int status = 0;
    // Remote control off: nothing starts, input needs a running control.
    SetUseRemote(0);
    std::string json = Remote(0, "start:8225", &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(Member(json, "remoteenable"), "0");
    EXPECT_EQ(Member(json, "userid"), "0");
    EXPECT_EQ(m_Starts.load(), 0);
    Remote(0, "mousemove:10,10", &status);
    EXPECT_EQ(status, 409);
    EXPECT_TRUE(Log().empty());
    json = Remote(0, "getinfo", &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(Member(json, "remoteenable"), "0");
    Remote(0, "x", &status);
    EXPECT_EQ(StatusOf(Get("/remote?U=abc&D=getinfo")), 404);
    EXPECT_EQ(StatusOf(Get("/remote?D=getinfo")), 404);

    SetUseRemote(1);
    const uint64_t id = Start();
    ASSERT_NE(id, 0u);
    EXPECT_EQ(m_Starts.load(), 1);
    EXPECT_EQ(m_Setting.remoteoption, 8225);
    EXPECT_DOUBLE_EQ(m_Param.frameRate, 15.0);
    EXPECT_EQ(m_Param.soundChannels, 0u);
    EXPECT_EQ(m_Param.adpcm, 0);
    json = Remote(id, "getinfo");
    EXPECT_EQ(Member(json, "optionval"), "8225");
    EXPECT_EQ(Member(json, "userid"), std::to_string(id));
    Remote(id + 1, "mousemove:1,1", &status);
    EXPECT_EQ(status, 409);
    EXPECT_EQ(StatusOf(Get("/remotecap.bin?U=" + std::to_string(id + 1))), 409);

    // A second start hands out a new id; the old one is refused.
    const uint64_t second = Start("0");
    ASSERT_NE(second, 0u);
    ASSERT_NE(second, id);
    EXPECT_EQ(m_Param.soundChannels, 2u);
    EXPECT_EQ(m_Param.adpcm, 1);
    EXPECT_DOUBLE_EQ(m_Param.frameRate, 60.0);
    Remote(id, "mousemove:1,1", &status);
    EXPECT_EQ(status, 409);
    Remote(second, "end", &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(m_Ends.load(), 1);
    EXPECT_EQ(Member(Remote(0, "getinfo"), "userid"), "0");
    Remote(second, "mousemove:1,1", &status);
    EXPECT_EQ(status, 409);
}

// The id is a random 64-bit value that only its holder hears again; the
// screen goes only to it and is gone once the control ends, however it ends.
TEST_F(RemoteControlTest, TheIdAndTheScreenStayWithTheControlsHolder)
{
    // Held here: the stop below retires the glue's server.
    const std::shared_ptr<CDeliveryServer> server = DeliveryServer_Get();
    auto screenHeld = [&server] {
        uint32_t w = 0;
        uint32_t h = 0;
        uint32_t n = 0;
        return server->GetRemoteFrame(&w, &h, &n) != nullptr;
    };
    const std::vector<uint32_t> frame = Pattern(64, 48);
    bool wide = false;
    for (int round = 0; round < 3; round++) {
        const uint64_t id = Start();
        ASSERT_NE(id, 0u);
        wide = wide || id > 0xFFFFFFFFull;
        EXPECT_EQ(Member(Remote(0, "getinfo"), "userid"), "0");
        EXPECT_EQ(Member(Remote(id ^ 1, "getinfo"), "userid"), "0");
        EXPECT_EQ(Member(Remote(id, "getinfo"), "userid"), std::to_string(id));
        DeliveryServer_PutFrame(4, frame.data(), 64, 48);
        EXPECT_TRUE(screenHeld());
        for (const char* target : {"/virtualimg4.jpg", "/virtualimg4.png"}) EXPECT_EQ(StatusOf(Get(target)), 404);
        EXPECT_EQ(StatusOf(Get("/remotecap.bin?U=" + std::to_string(id) + "&D=1")), 200);
        // Its sound goes the same way: to the holder only.
        const std::vector<uint8_t> pcm(17640, 0x40);
        DeliveryServer_PutSound(4, pcm.data(), static_cast<int>(pcm.size()), 44100, 2, 16);
        EXPECT_GT(server->GetSoundBlockNo(3), 0) << round;
        for (const std::string& stranger :
             {std::string("/remote.wav"), std::string("/remote.wav?U=0"), "/remote.wav?U=" + std::to_string(id ^ 1)}) {
            EXPECT_EQ(StatusOf(Get(stranger)), 409) << stranger;
        }
        EXPECT_EQ(StatusOf(Get("/remote.wav?U=" + std::to_string(id))), 200);
        if (round == 0) {
            Remote(id, "end");
        } else if (round == 1) {
            // The setting switched off ends a running control.
            SetUseRemote(0);
            ASSERT_TRUE(zemtest::WaitUntil(
                [&] {
                    m_Main.Drain();
                    return m_Ends.load() == 2;
                },
                zemtest::kWaitLimit, "the control ended by the switch"));
            SetUseRemote(1);
        } else {
            DeliveryServer_Stop();
        }
        m_Main.Drain();
        EXPECT_EQ(m_Ends.load(), round + 1);
        EXPECT_FALSE(screenHeld()) << round;
        // Its sound is dropped with it, and its id opens nothing.
        EXPECT_EQ(server->GetSoundBuffered(3), 0) << round;
        EXPECT_EQ(StatusOf(Get("/remote.wav?U=" + std::to_string(id))), round == 2 ? 0 : 409);
        EXPECT_EQ(StatusOf(Get("/remotecap.bin?U=" + std::to_string(id) + "&D=1")), round == 2 ? 0 : 409);
    }
    EXPECT_TRUE(wide);
}

TEST_F(RemoteControlTest, FailedCaptureStartIsToldAfterTheReply)
{
    m_Refuse = true;
    Start();
    m_Main.Drain();
    const auto questions = Questions();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].find("リモート操作用画面キャプチャーの開始処理に失敗しました"), std::string::npos);
}

// The settings record and the capture record are the main thread's (the
// settings dialogs write the one, the capture reads the other): a start
// leaves both to it, while its reply already tells the options it took.
TEST_F(RemoteControlTest, AStartWritesTheRecordsOnlyOnTheMainThread)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> busy{false};
    m_Main.Post([&busy, released] {
        busy = true;
        released.wait();
    });
    ASSERT_TRUE(zemtest::WaitUntil([&] { return busy.load(); }, zemtest::kWaitLimit, "the main thread busy"));
    const int32_t optionBefore = m_Setting.remoteoption;
    // 30 fps, full pixels, one sound channel, PCM.
    const int32_t option = (1 << 12) | (1 << 8) | (1 << 4) | 1;
    uint64_t id = 0;
    std::thread starter([&] { id = Start(std::to_string(option)); });
    const bool told = zemtest::WaitUntil(
        [&] { return Member(Remote(0, "getinfo"), "optionval") == std::to_string(option); }, zemtest::kWaitLimit,
        "the start's options told");
    // Still waiting for the main thread: neither record has changed.
    EXPECT_EQ(m_Setting.remoteoption, optionBefore);
    EXPECT_DOUBLE_EQ(m_Param.frameRate, 5.0);
    EXPECT_EQ(m_Param.pixel, 0);
    EXPECT_EQ(m_Param.soundChannels, 0u);
    release.set_value();
    starter.join();
    ASSERT_TRUE(told);
    EXPECT_NE(id, 0u);
    m_Main.Drain();
    EXPECT_EQ(m_Setting.remoteoption, option);
    EXPECT_DOUBLE_EQ(m_Param.frameRate, 30.0);
    EXPECT_EQ(m_Param.pixel, 1);
    EXPECT_EQ(m_Param.soundChannels, 1u);
    EXPECT_EQ(m_Param.adpcm, 0);
    EXPECT_EQ(m_Starts.load(), 1);
}

TEST_F(RemoteControlTest, MouseWheelKeysAndTextReachTheInputLayer)
{
    const uint64_t id = Start();
    ASSERT_NE(id, 0u);
    ClearLog();
    Remote(id, "mousemove:100,200");
    Remote(id, "mousemove:9999,-5");  // clamped to the display
    Remote(id, "mousemove:1,x");      // no "%d,%d": nothing
    Remote(id, "mousedown:0,300,300");
    Remote(id, "mouseup:0,300,300");
    // Within 500 ms of the release: held back, then a quick second click.
    m_Clock->now += 499;
    Remote(id, "mousedown:0,300,300");
    EXPECT_EQ(Log().size(), 5u);
    Remote(id, "mouseup:0,300,300");
    Remote(id, "mousedown:1,300,300");
    Remote(id, "mouseup:1,300,300");
    Remote(id, "wheel:120");
    Remote(id, "hwheel:-30");
    const std::vector<std::string> expected = {
        "move 200 250",        "move 739 50",
        "move 400 350",        "button 0 down 400 350",
        "button 0 up 400 350", "button 0 down 400 350",
        "button 0 up 400 350", "button 1 down 400 350",
        "button 1 up 400 350", "scroll 5 3",
        "scroll 6 1",
    };
    EXPECT_EQ(Log(), expected);
    // 500 ms after a release a press goes out at once.
    ClearLog();
    m_Clock->now += 500;
    Remote(id, "mousedown:0,300,300");
    EXPECT_EQ(Log(), std::vector<std::string>{"button 0 down 400 350"});
    Remote(id, "mouseup:0,300,300");

    ClearLog();
    Remote(id, "text:%E3%81%82+a%FF");
    EXPECT_EQ(Log(), (std::vector<std::string>{"text 1003042", "text 20", "text 61"}));

    // Keys: the shift latch shifts "a"; kana names are unshifted.
    std::string shiftKey;
    {
        zem::input::SyntheticInput probe;
        probe.PostKey(56, true, 0);
        shiftKey = probe.Log().at(0).substr(0, probe.Log().at(0).find(" down"));
    }
    const auto keyLog = [&](const std::vector<std::string>& commands) {
        ClearLog();
        for (const std::string& c : commands) Remote(id, c);
        return Log();
    };
    const std::vector<std::string> aUnshifted = keyLog({"keydown:%E3%81%A1", "keyup:%E3%81%A1"});
    ASSERT_EQ(aUnshifted.size(), 2u);
    const std::vector<std::string> aShifted = keyLog({"keydown:A", "keyup:A"});
    EXPECT_GT(aShifted.size(), 2u);
    EXPECT_EQ(aShifted.front(), shiftKey + " down");
    const std::vector<std::string> latched = keyLog({"keydown:Shift", "keydown:a", "keyup:a", "keyup:Shift"});
    EXPECT_EQ(latched.front(), shiftKey + " down");
    EXPECT_EQ(std::count(latched.begin(), latched.end(), aUnshifted[0]), 1);
    EXPECT_TRUE(keyLog({"keydown:Nope"}).empty());
}

TEST_F(RemoteControlTest, PicturesFollowTheChannelFourFrames)
{
    const uint64_t id = Start();
    ASSERT_NE(id, 0u);
    const std::string u = std::to_string(id);
    EXPECT_EQ(StatusOf(Get("/remotecap.bin?U=" + u + "&D=1")), 404);  // no frame yet
    std::vector<uint32_t> frame = Pattern(640, 480);
    DeliveryServer_PutFrame(4, frame.data(), 640, 480);
    std::string reply = Get("/remotecap.bin?U=" + u + "&D=1");
    ASSERT_EQ(StatusOf(reply), 200);
    std::string body = BodyOf(reply);
    ASSERT_GT(body.size(), 14u);
    const int full[] = {1, 640, 480, 0, 639, 0, 479};
    for (int i = 0; i < 7; i++) EXPECT_EQ(U16(body, static_cast<size_t>(i * 2)), full[i]) << i;

    // No new frame: 404 after the wait.
    EXPECT_EQ(StatusOf(Get("/remotecap.bin?U=" + u)), 404);

    frame[static_cast<size_t>(10 * 640 + 10)] ^= 0xFFFFFFu;
    frame[static_cast<size_t>(470 * 640 + 630)] ^= 0xFFFFFFu;
    DeliveryServer_PutFrame(4, frame.data(), 640, 480);
    reply = Get("/remotecap.bin?U=" + u);
    ASSERT_EQ(StatusOf(reply), 200);
    body = BodyOf(reply);
    ASSERT_GT(body.size(), 78u);
    EXPECT_EQ(U16(body, 0), 0);
    EXPECT_EQ(U16(body, 10), 2);
    EXPECT_EQ(U16(body, 12), 1);
    // Still: the refinement of the two cells, also when the capture keeps
    // handing in the same picture.
    reply = Get("/remotecap.bin?U=" + u);
    ASSERT_EQ(StatusOf(reply), 200);
    EXPECT_EQ(U16(BodyOf(reply), 0), 0);
    EXPECT_EQ(StatusOf(Get("/remotecap.bin?U=" + u)), 404);
    frame[static_cast<size_t>(200 * 640 + 300)] ^= 0xFFFFFFu;
    DeliveryServer_PutFrame(4, frame.data(), 640, 480);
    ASSERT_EQ(StatusOf(Get("/remotecap.bin?U=" + u)), 200);
    DeliveryServer_PutFrame(4, frame.data(), 640, 480);
    reply = Get("/remotecap.bin?U=" + u);
    ASSERT_EQ(StatusOf(reply), 200);
    body = BodyOf(reply);
    ASSERT_GT(body.size(), 78u);
    EXPECT_EQ(U16(body, 0), 0);
    EXPECT_EQ(U16(body, 10), 1);
    DeliveryServer_PutFrame(4, frame.data(), 640, 480);
    EXPECT_EQ(StatusOf(Get("/remotecap.bin?U=" + u)), 404);

    // A changed main display restarts the capture first.
    m_Display.width = 320;
    m_Display.height = 240;
    const int before = m_Starts.load();
    Get("/remotecap.bin?U=" + u);
    EXPECT_EQ(m_Starts.load(), before + 1);
    EXPECT_EQ(m_Param.width, 320u);

    // The switch off: no pictures. Not found while the control still runs;
    // the watchdog ends it on the switch within its next look, and the
    // page's id is then refused as unknown.
    SetUseRemote(0);
    DeliveryServer_PutFrame(4, frame.data(), 640, 480);
    const int off = StatusOf(Get("/remotecap.bin?U=" + u + "&D=1"));
    EXPECT_TRUE(off == 404 || off == 409) << off;
}

TEST_F(RemoteControlTest, ASlowPictureRequestIsNoIdleness)
{
    const uint64_t id = Start();
    ASSERT_NE(id, 0u);
    // A changed display restarts the capture inside the request; the
    // restart takes longer than the idle limit, and the watchdog looks
    // while it runs.
    m_StartDelayMs = 5500;
    m_WatchDuringStart = true;
    m_Display.width = 320;
    m_Display.height = 240;
    EXPECT_EQ(StatusOf(Get("/remotecap.bin?U=" + std::to_string(id))), 404);
    EXPECT_EQ(m_Starts.load(), 2);
    WaitForWatchdogLook();
    m_Main.Drain();
    EXPECT_EQ(m_Ends.load(), 0);
    EXPECT_EQ(Member(Remote(id, "getinfo"), "userid"), std::to_string(id));
}

TEST_F(RemoteControlTest, AnAccessStampedAheadOfTheWatchdogsClockIsNoIdleness)
{
    const uint64_t id = Start();
    ASSERT_NE(id, 0u);
    // A picture request that stamps its access after the watchdog read the
    // clock leaves a stamp ahead of the watchdog's now; a clock ahead for
    // everyone but the watchdog makes that lasting.
    WaitForWatchdogLook();
    m_Clock->notAhead = m_Clock->lastReader.load();
    m_Clock->ahead = 60000;
    Get("/remotecap.bin?U=" + std::to_string(id));
    m_Clock->ahead = 0;
    WaitForWatchdogLook();
    m_Main.Drain();
    EXPECT_EQ(m_Ends.load(), 0);
    EXPECT_EQ(Member(Remote(id, "getinfo"), "userid"), std::to_string(id));
}

TEST_F(RemoteControlTest, IdleControlEndsAfterFiveSeconds)
{
    // A slow capture start (a loaded machine, a sound device opening) does
    // not eat into the page's five seconds: they count from the reply.
    m_StartDelayMs = 3000;
    const uint64_t id = Start();
    ASSERT_NE(id, 0u);
    const std::vector<uint32_t> frame = Pattern(64, 48);
    DeliveryServer_PutFrame(4, frame.data(), 64, 48);
    m_Clock->now += 4999;
    WaitForWatchdogLook();
    m_Main.Drain();
    EXPECT_EQ(m_Ends.load(), 0) << "ended before five idle seconds";
    m_Clock->now += 1;
    EXPECT_TRUE(zemtest::WaitUntil([&] { return m_Ends.load() == 1; }, zemtest::kWaitLimit, "the idle control ends"));
    m_Main.Drain();
    EXPECT_EQ(Member(Remote(id, "getinfo"), "userid"), "0");
    // The idle stop takes the screen with it.
    uint32_t w = 0;
    uint32_t h = 0;
    uint32_t n = 0;
    EXPECT_EQ(DeliveryServer_Get()->GetRemoteFrame(&w, &h, &n), nullptr);
}
