// The web remote beside the command thread: browsers poll the remote's
// state and send it seeks while the command thread closes, opens and plays
// movies one after another, over the real controller and engine. Every
// reply names one movie with that movie's own length, or no movie; the
// thread sanitizer's pass runs this family, where a read of a movie that
// is being closed shows as a race.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CFileObj.h"
#include "HeadlessController.h"
#include "PlayerCommands.h"
#include "PlayerConfig.h"
#include "PlayerFakes.h"
#include "PlayerServices.h"
#include "PlayerState.h"
#include "VideoFile.h"
#include "WebServer.h"
#include "avifilejava_support.h"
#include "http_client_support.h"
#include "player_test_support.h"

using namespace zemplayer;

namespace {

class RemoteController final : public CHeadlessController {
public:
    RemoteController(CVideoFile* engine, CQue* que) : CHeadlessController(engine, que, &m_Video), m_Video(&m_Log) {}
    ~RemoteController() override { close(); }
    FakeVideoView m_Video;
};

// The string value of a member of a reply; "<absent>" when it has none.
std::string Member(const std::string& json, const std::string& key)
{
    const std::string open = "\"" + key + "\" : \"";
    const size_t at = json.find(open);
    if (at == std::string::npos) return "<absent>";
    const size_t begin = at + open.size();
    return json.substr(begin, json.find('"', begin) - begin);
}

struct tagPollCount {
    std::atomic<int> open{0};
    std::atomic<int> closed{0};
};

TEST(RemoteWhileClosing, RepliesNameOneMovieWithItsOwnLengthWhileMoviesCloseAndOpen)
{
    ScopedPlayerHome home;
    RegisterPlayerEngineServices();
    ChangeSoundSettings([](tagPlayerConfig& c) { c.m_Sound.m_Mute = 1; });  // nothing reaches a real device
    readertest::TempDir dir;
    // Movies of different lengths on both local back ends: two ZEM movies
    // (the ZEM reader) and a sound file (a movie handle, with its threads).
    std::vector<std::string> paths;
    for (const auto& [name, frames] :
         std::vector<std::pair<const char*, int32_t>>{{"short.avi", 60}, {"long.avi", 90}}) {
        readertest::MovieOptions opts;
        opts.frames = frames;
        paths.push_back(dir.Path(name));
        ASSERT_TRUE(readertest::WriteMovie(paths.back(), opts));
    }
    paths.push_back(dir.Path("tone.wav"));
    const std::string tone =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=8000 -t 4 " + paths.back();
    ASSERT_EQ(std::system(tone.c_str()), 0) << "ffmpeg makes the sound file";

    CVideoFile engine;
    CQue que;
    RemoteController app(&engine, &que);
    PlayerState().m_AppDelegate = &app;
    g_VideoFile = &engine;
    // Each movie's length as the engine reports it, in the replies' form.
    std::map<std::string, std::string> lengths;
    for (const std::string& path : paths) {
        CFileObj file(path.c_str());
        ASSERT_EQ(app.open(&file), 0) << path;
        char text[64];
        std::snprintf(text, sizeof text, "%f", engine.GetAllSec());
        lengths[file.GetName()] = text;
    }
    app.close();
    ASSERT_EQ(lengths.size(), 3u);

    CommandThreadRunner runner(&que);
    CWebServer web(&app, &engine, &que, nullptr);
    PlayerState().m_WebRemoteOn = 1;
    ASSERT_TRUE(web.Start(0, 16));

    std::atomic<bool> done{false};
    tagPollCount count;
    std::vector<std::string> wrong;
    std::mutex wrongLock;
    auto poll = [&](const std::string& target) {
        while (!done) {
            httptest::CRawClient client(web.GetPort());
            if (!client.Ok() || !client.Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) continue;
            const std::string reply = client.ReadReply();
            const int status = httptest::StatusOf(reply);
            const std::string body = httptest::BodyOf(reply);
            const std::string file = Member(body, "file");
            // /vcontrol answers 404 with no movie open; /vcontroller.json
            // says "fileopen" 0. A request that waited behind a seek past
            // the server's deadline gets no reply at all, which is no
            // wrong reply.
            bool ok = false;
            if (reply.empty()) {
                ok = true;
            } else if (file == "<absent>") {
                ok = status == 404 || Member(body, "fileopen") == "0";
                ++count.closed;
            } else {
                const auto it = lengths.find(file);
                ok = status == 200 && it != lengths.end() && Member(body, "allsec") == it->second;
                ++count.open;
            }
            if (!ok) {
                std::lock_guard<std::mutex> lock(wrongLock);
                wrong.push_back(target + ": " + reply);
            }
        }
    };
    std::vector<std::thread> pollers;
    pollers.emplace_back(poll, "/vcontroller.json");
    pollers.emplace_back(poll, "/vcontroller.json");
    // The seek reads the movie's length to hold the time within it.
    pollers.emplace_back(poll, "/vcontrol?D=seekto:0.2");

    constexpr int kRounds = 15;
    for (int i = 0; i < kRounds; ++i) {
        PostCmd(&que, CMD_CLOSE);
        PostCmd(&que, CMD_OPEN, CmdParam(new CFileObj(paths[static_cast<size_t>(i) % paths.size()].c_str())));
        PostCmd(&que, CMD_PLAY);
        ASSERT_TRUE(PostSyncAndWait(&que, 30000)) << "round " << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + (i % 4) * 10));
    }
    PostCmd(&que, CMD_CLOSE);
    ASSERT_TRUE(PostSyncAndWait(&que, 30000));
    // A last round of polls sees no movie.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    done = true;
    for (std::thread& t : pollers) t.join();
    web.Stop();
    PlayerState().m_WebRemoteOn = 0;

    EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong replies, the first: " << wrong.front();
    // Both states were seen often enough for the polls to have met closes.
    EXPECT_GT(count.open.load(), kRounds);
    EXPECT_GT(count.closed.load(), 0);
    PlayerState().m_AppDelegate = nullptr;
    g_VideoFile = nullptr;
    SetPlayerServices(tagPlayerServices{});
}

}  // namespace
