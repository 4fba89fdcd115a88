// Picture channels over loopback: the stored size, the picture bytes by
// type and extension, the placeholders of empty channels and the JSON texts
// that name the pictures.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "DeliveryServer.h"
#include "ImageEncode.h"
#include "ServerGlue.h"
#include "delivery_test_support.h"
#include "http_client_support.h"

using namespace screnvo;

using deliverytest::DeliveryServerTest;
using httptest::BodyOf;
using httptest::HeaderOf;
using httptest::StatusOf;

namespace {

std::vector<uint32_t> Frame(int w, int h, uint32_t seed = 0)
{
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = 0xFF000000u | static_cast<uint32_t>((i * 2654435761u) ^ seed);
    return pixels;
}

bool IsPng(const std::string& b) { return b.size() > 24 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0; }
bool IsJpeg(const std::string& b) { return b.size() > 4 && b.compare(0, 3, "\xff\xd8\xff") == 0; }

// The size a PNG (IHDR) or baseline/progressive JPEG (SOFn) declares;
// {0, 0} when neither is found.
std::pair<int, int> ImageSize(const std::string& b)
{
    const auto u8 = [&b](size_t i) { return static_cast<int>(static_cast<uint8_t>(b[i])); };
    if (IsPng(b)) {
        return {u8(16) << 24 | u8(17) << 16 | u8(18) << 8 | u8(19), u8(20) << 24 | u8(21) << 16 | u8(22) << 8 | u8(23)};
    }
    if (!IsJpeg(b)) return {0, 0};
    size_t i = 2;
    while (i + 9 < b.size() && u8(i) == 0xFF) {
        const int marker = u8(i + 1);
        const size_t length = static_cast<size_t>(u8(i + 2) << 8 | u8(i + 3));
        if (marker >= 0xC0 && marker <= 0xC2) return {u8(i + 7) << 8 | u8(i + 8), u8(i + 5) << 8 | u8(i + 6)};
        i += 2 + length;
    }
    return {0, 0};
}

// The members of a JSON reply in their order.
std::vector<std::pair<std::string, std::string>> Members(const std::string& json)
{
    std::vector<std::pair<std::string, std::string>> out;
    static const std::regex member("\"([^\"]*)\" : \"([^\"]*)\"");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), member); it != std::sregex_iterator(); ++it) {
        out.emplace_back((*it)[1], (*it)[2]);
    }
    return out;
}

std::string Value(const std::string& json, const std::string& key)
{
    for (const auto& [k, v] : Members(json)) {
        if (k == key) return v;
    }
    return "";
}

std::vector<std::string> Keys(const std::string& json)
{
    std::vector<std::string> keys;
    for (const auto& m : Members(json)) keys.push_back(m.first);
    return keys;
}

class PictureChannelTest : public DeliveryServerTest {
protected:
    void SetUp() override
    {
        DeliveryServerTest::SetUp();
        for (int c = 0; c < kDeliveryPicChannels; c++) {
            m_Setting.pictype[c] = 0;
            m_Setting.picratio[c] = 100;
            m_Setting.polling[c] = 40 + c;
        }
    }
    std::string Body(const std::string& target)
    {
        const std::string reply = Get(target);
        EXPECT_EQ(StatusOf(reply), 200) << target;
        return BodyOf(reply);
    }
};

}  // namespace

TEST_F(PictureChannelTest, FramesAreStoredAtTheChannelRatio)
{
    struct Case {
        uint32_t ratio;
        int w, h;
        int expectW, expectH;
    };
    const Case cases[] = {
        {50, 1920, 1080, 960, 540},
        {33, 1920, 1080, 633, 356},
        {100, 320, 200, 320, 200},
        {150, 101, 51, 151, 76},
    };
    for (const Case& c : cases) {
        m_Setting.picratio[0] = c.ratio;
        ASSERT_TRUE(StartServer());
        const auto server = DeliveryServer_Get();
        const std::vector<uint32_t> frame = Frame(c.w, c.h);
        EXPECT_EQ(server->PutFrame(0, frame.data(), c.w, c.h), 1);
        const std::string json = Body("/screenrec.json");
        EXPECT_EQ(Value(json, "imgcx"), std::to_string(c.expectW)) << c.ratio;
        EXPECT_EQ(Value(json, "imgcy"), std::to_string(c.expectH)) << c.ratio;
        EXPECT_EQ(Value(json, "waitms"), "40");
        const std::string picture = Body("/" + Value(json, "imgpath"));
        EXPECT_TRUE(IsJpeg(picture));
        EXPECT_EQ(ImageSize(picture), std::make_pair(c.expectW, c.expectH)) << c.ratio;
        DeliveryServer_Stop();
    }
}

TEST_F(PictureChannelTest, PictureBytesFollowTheChannelTypeAndAreEncodedOnce)
{
    m_Setting.pictype[0] = 1;
    ASSERT_TRUE(StartServer());
    const auto server = DeliveryServer_Get();
    const std::vector<uint32_t> frame = Frame(64, 48, 7);
    ASSERT_EQ(server->PutFrame(0, frame.data(), 64, 48), 1);
    ASSERT_EQ(server->PutFrame(2, frame.data(), 64, 48), 1);

    const std::string json = Body("/screenrec.json");
    EXPECT_TRUE(std::regex_match(Value(json, "imgpath"), std::regex("virtualimg0\\.png\\?P=\\d+_\\d+")))
        << Value(json, "imgpath");
    // The ".jpg" path of a PNG channel still answers PNG bytes, typed by
    // the extension asked for.
    const std::string reply = Get("/virtualimg0.jpg");
    EXPECT_TRUE(IsPng(BodyOf(reply)));
    EXPECT_NE(HeaderOf(reply, "Content-Type").find("jpeg"), std::string::npos);
    EXPECT_FALSE(HeaderOf(reply, "Last-Modified").empty());
    EXPECT_TRUE(HeaderOf(reply, "Expires").empty());

    // Polling the same frame gives the same bytes as one encoding.
    uint8_t* jpeg = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(EncodeJpegToMemory(frame.data(), 64, 48, &jpeg, &length, -1.0), 1);
    const std::string direct(reinterpret_cast<char*>(jpeg), length);
    delete[] jpeg;
    EXPECT_EQ(Body("/virtualimg2.png"), direct);
    EXPECT_EQ(Body("/virtualimg2.jpg"), direct);
    uint8_t* png = nullptr;
    ASSERT_EQ(EncodePngToMemory(frame.data(), 64, 48, &png, &length), 1);
    EXPECT_EQ(Body("/virtualimg0.png"), std::string(reinterpret_cast<char*>(png), length));
    delete[] png;
}

TEST_F(PictureChannelTest, EmptyChannelsServeThePlaceholdersAndRenameThemselves)
{
    ASSERT_TRUE(StartServer());
    const auto server = DeliveryServer_Get();
    const std::string noJpg = zemtest::ReadFileText(m_WebData + "/noimage.jpg");
    const std::string noPng = zemtest::ReadFileText(m_WebData + "/noimage.png");
    ASSERT_FALSE(noJpg.empty());

    std::string json = Body("/camera.json");
    EXPECT_EQ(Value(json, "imgcx"), "1280");
    EXPECT_EQ(Value(json, "imgcy"), "720");
    EXPECT_EQ(Value(json, "waitms"), "500");
    EXPECT_EQ(Value(json, "imgpath"), "virtualimg1.jpg?P=0_0");
    EXPECT_EQ(Body("/virtualimg1.jpg"), noJpg);
    EXPECT_EQ(Body("/virtualimg1.png"), noPng);
    // A placeholder sent gives the channel a new name.
    EXPECT_NE(Value(Body("/camera.json"), "imgpath"), "virtualimg1.jpg?P=0_0");

    // A frame, then the source stops: 1280 x 720 and time 0 again, until a
    // picture request names it anew.
    const std::vector<uint32_t> frame = Frame(32, 16);
    ASSERT_EQ(server->PutFrame(3, frame.data(), 32, 16), 1);
    json = Body("/clipviewer.json");
    EXPECT_EQ(Value(json, "imgcx"), "32");
    EXPECT_EQ(Value(json, "waitms"), "43");
    EXPECT_EQ(server->PutFrame(3, nullptr, 0, 0), 1);
    json = Body("/clipviewer.json");
    EXPECT_EQ(Value(json, "imgcx"), "1280");
    EXPECT_EQ(Value(json, "imgcy"), "720");
    EXPECT_EQ(Value(json, "waitms"), "500");
    EXPECT_EQ(Value(json, "imgpath"), "virtualimg3.jpg?P=0_0");
    EXPECT_EQ(Value(Body("/clipviewer.json"), "imgpath"), "virtualimg3.jpg?P=0_0");
    EXPECT_EQ(Body("/virtualimg3.jpg"), noJpg);
    EXPECT_NE(Value(Body("/clipviewer.json"), "imgpath"), "virtualimg3.jpg?P=0_0");
    // An empty frame on an empty channel changes nothing.
    const std::string named = Value(Body("/clipviewer.json"), "imgpath");
    EXPECT_EQ(server->PutFrame(3, nullptr, 0, 0), 1);
    EXPECT_EQ(Value(Body("/clipviewer.json"), "imgpath"), named);
}

TEST_F(PictureChannelTest, JsonTextsListTheirKeysInOrder)
{
    ASSERT_TRUE(StartServer());
    const std::vector<std::string> recorder = {"RecMode", "RecStat", "imgcx", "imgcy", "imgpath", "waitms"};
    const std::vector<std::string> viewer = {"imgcx", "imgcy", "waitms", "imgpath"};
    struct Case {
        const char* path;
        const std::vector<std::string>* keys;
    };
    const Case cases[] = {{"/screenrec.json", &recorder},
                          {"/camera.json", &recorder},
                          {"/magnifier.json", &viewer},
                          {"/clipviewer.json", &viewer}};
    for (const Case& c : cases) {
        const std::string reply = Get(c.path);
        ASSERT_EQ(StatusOf(reply), 200) << c.path;
        const std::string json = BodyOf(reply);
        EXPECT_EQ(Keys(json), *c.keys) << c.path;
        if (c.keys == &recorder) {
            // The text goes out escaped; parsed it ends in "</br>".
            EXPECT_TRUE(json.find("\"RecMode\" : \"") != std::string::npos);
            const std::string mode = Value(json, "RecMode");
            ASSERT_GE(mode.size(), 15u);
            EXPECT_EQ(mode.substr(mode.size() - 15), "\\u003c/br\\u003e") << mode;
        }
    }
}

TEST_F(PictureChannelTest, PutFrameRefusesBadChannelsSizesAndAStoppedServer)
{
    ASSERT_TRUE(StartServer());
    const auto server = DeliveryServer_Get();
    const std::vector<uint32_t> frame = Frame(8, 8);
    struct Case {
        int channel;
        const uint32_t* pixels;
        int w, h;
        int expect;
    };
    const Case cases[] = {
        {-1, frame.data(), 8, 8, 0}, {5, frame.data(), 8, 8, 0}, {0, frame.data(), 0, 8, 0},
        {0, frame.data(), 8, -1, 0}, {4, frame.data(), 8, 8, 1}, {4, nullptr, 0, 0, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(server->PutFrame(c.channel, c.pixels, c.w, c.h), c.expect) << c.channel;

    // Channel 4 counts its frames and signals each one.
    EXPECT_TRUE(server->WaitRemoteFrame(0));  // the frame above
    EXPECT_FALSE(server->WaitRemoteFrame(0));
    const uint32_t before = server->GetRemoteFrameCount();
    std::thread source([&] {
        // Later than the wait below begins, mostly: the frame then wakes a
        // waiting reader (one stored first is taken at once, as well).
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        server->PutFrame(4, frame.data(), 8, 8);
    });
    EXPECT_TRUE(server->WaitRemoteFrame(5000));
    source.join();
    EXPECT_EQ(server->GetRemoteFrameCount(), before + 1);
    EXPECT_FALSE(server->WaitRemoteFrame(0));

    DeliveryServer_Stop();
    EXPECT_EQ(server->PutFrame(0, frame.data(), 8, 8), 0);
}

// Producers change sizes while clients fetch: each picture decodes at one
// of the sizes sent, whichever JSON named it. The clients fetch until every
// channel gave kWholePerChannel pictures and ZEM_DELIVERY_STRESS_MS passed
// (1.5 s by default; the sanitizer runs by hand take 10 s): a loaded
// machine takes longer, never fewer pictures.
TEST_F(PictureChannelTest, ConcurrentProducersAndViewersSeeWholeFrames)
{
    m_Setting.picratio[1] = 50;
    m_Setting.pictype[2] = 1;
    ASSERT_TRUE(StartServer());
    const int sizes[][2] = {{64, 48}, {96, 40}, {30, 70}};
    std::set<std::pair<int, int>> allowed[4];
    for (int c = 0; c < 4; c++) {
        for (const auto& s : sizes) {
            const int div = c == 1 ? 2 : 1;
            allowed[c].insert({s[0] / div, s[1] / div});
        }
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < 4; c++) {
        threads.emplace_back([&, c] {
            std::vector<std::vector<uint32_t>> frames;
            for (const auto& s : sizes) frames.push_back(Frame(s[0], s[1], static_cast<uint32_t>(c)));
            for (int i = 0; !stop.load(); i++) {
                const int k = i % 3;
                DeliveryServer_PutFrame(c, frames[k].data(), sizes[k][0], sizes[k][1]);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a source's pace
            }
        });
    }
    constexpr int kWholePerChannel = 8;
    std::atomic<int> fetched{0};
    std::atomic<int> fetchedOf[4] = {0, 0, 0, 0};
    std::atomic<int> bad{0};
    const std::string placeholders[2] = {zemtest::ReadFileText(m_WebData + "/noimage.jpg"),
                                         zemtest::ReadFileText(m_WebData + "/noimage.png")};
    static const char* const kJson[] = {"/screenrec.json", "/camera.json", "/magnifier.json", "/clipviewer.json"};
    // A reply that is not a 200 (none at all on a loaded machine, a
    // refusal) says nothing about the pictures: it is counted apart and
    // told, never taken for a bad picture. A bad picture is a 200 whose
    // bytes are not a whole picture of one of the channel's sizes in its
    // format. For each kind the first few are described: the channel, the
    // statuses of the JSON text and of the picture, the path, the bytes
    // and the size read from them.
    std::atomic<int> unanswered{0};
    std::mutex seenMutex;
    std::vector<std::string> seenBad;
    std::vector<std::string> seenUnanswered;
    std::vector<std::thread> clients;
    for (int v = 0; v < 16; v++) {
        clients.emplace_back([&, v] {
            const int c = v % 4;
            while (!stop.load()) {
                const std::string jsonReply = Get(kJson[c]);
                const std::string path = Value(BodyOf(jsonReply), "imgpath");
                const std::string reply = StatusOf(jsonReply) == 200 ? Get("/" + path) : std::string();
                const std::string picture = BodyOf(reply);
                const bool answered = StatusOf(jsonReply) == 200 && StatusOf(reply) == 200;
                if (answered && (picture == placeholders[0] || picture == placeholders[1])) continue;
                const auto size = ImageSize(picture);
                const bool whole = answered && allowed[c].count(size) != 0 && (c == 2) == IsPng(picture);
                if (!whole) {
                    (answered ? bad : unanswered)++;
                    std::lock_guard<std::mutex> lock(seenMutex);
                    std::vector<std::string>& seen = answered ? seenBad : seenUnanswered;
                    if (seen.size() < 8) {
                        seen.push_back("channel " + std::to_string(c) + ": json " +
                                       std::to_string(StatusOf(jsonReply)) + ", picture " +
                                       std::to_string(StatusOf(reply)) + " of /" + path + ", " +
                                       std::to_string(picture.size()) + " bytes, " + (IsPng(picture) ? "PNG " : "") +
                                       std::to_string(size.first) + "x" + std::to_string(size.second));
                    }
                    continue;
                }
                fetched++;
                fetchedOf[c]++;
            }
        });
    }
    const char* ms = std::getenv("ZEM_DELIVERY_STRESS_MS");
    const auto least = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(ms && std::atoi(ms) > 0 ? std::atoi(ms) : 1500);
    zemtest::WaitUntil(
        [&] {
            for (const auto& n : fetchedOf)
                if (n.load() < kWholePerChannel) return false;
            return std::chrono::steady_clock::now() >= least;
        },
        zemtest::kWaitLimit, "every channel gave its pictures",
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
    stop = true;
    for (auto& t : clients) t.join();
    for (auto& t : threads) t.join();
    for (int c = 0; c < 4; c++) EXPECT_GE(fetchedOf[c].load(), kWholePerChannel) << c;
    EXPECT_GT(fetched.load(), 16);
    const auto told = [](const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) text += "\n  " + line;
        return text;
    };
    if (unanswered.load() > 0) {
        std::printf("%d requests got no 200 beside %d whole pictures:%s\n", unanswered.load(), fetched.load(),
                    told(seenUnanswered).c_str());
    }
    EXPECT_EQ(bad.load(), 0) << "beside " << fetched.load() << " whole pictures:" << told(seenBad);
}
