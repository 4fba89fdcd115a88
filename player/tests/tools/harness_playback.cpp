/*
 * Turns script verbs into player commands and reports, as JSON lines, what the real engine did
 * with them. Run posts a command to g_PlayerCmdQue, calls m_Sync so that the command thread has
 * got through it, and then reads the state for its answer. The playback verbs need an earlier
 * open, which creates the player through Install. The player runs the controller's two timers on a
 * thread of its own, and a position timer that has stopped itself leaves a line behind for
 * WaitEnd. The totals of the counting view are atomics, so WaitEnd can read them while playback
 * goes on.
 */
#include "harness_playback.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "AvfPlay.h"
#include "CFileObj.h"
#include "HeadlessController.h"
#include "IVideoFile.h"
#include "PlayerCommands.h"
#include "PlayerConfig.h"
#include "PlayerState.h"
#include "Sound.h"
#include "VideoFile.h"

using namespace zemplayer;

// Works byte by byte, which is harmless to UTF-8 because the bytes of its longer characters are
// never a quote or a backslash. The text a"b comes out as "a\"b", outer quotes included.
std::string Quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

namespace {

std::string Num(double v)
{
    // snprintf stays within buf and cuts off a number that needs more than 63 characters; 1.5
    // gives 1.500000.
    char buf[64];
    snprintf(buf, sizeof(buf), "%.6f", v);
    return buf;
}

// Counts what reaches the video view instead of logging every picture.
class CountingVideoView final : public IVideoView {
public:
    void ClearRawData() override {}
    void repaint() override {}
    void DrawRawData(const uint32_t*, int32_t, int32_t, bool save) override
    {
        ++m_Frames;
        if (save) m_Kept = true;
    }
    bool RedrawLastRawData() override
    {
        // A redraw counts as a picture only while one is kept: before the first saved picture, or
        // after FreeRawData, the answer is false and m_Frames stays as it was. The pixels are not
        // stored, only the fact that the caller asked to save them.
        if (m_Kept) ++m_Frames;
        return m_Kept;
    }
    void FreeRawData() override { m_Kept = false; }
    void UpdateSpectrum(int32_t, const int16_t*, int32_t bytes) override
    {
        ++m_Blocks;
        m_SoundBytes += bytes;
    }
    void SetVolumeLevel(int32_t left, int32_t right) override
    {
        m_LevelL = left;
        m_LevelR = right;
    }

    // These totals run from the creation of the player and a new open or play does not reset them,
    // so the pictures of one playback are the difference between two wait-end events.
    std::atomic<int64_t> m_Frames{0};
    std::atomic<int64_t> m_Blocks{0};
    std::atomic<int64_t> m_SoundBytes{0};
    std::atomic<int32_t> m_LevelL{0};
    std::atomic<int32_t> m_LevelR{0};
    std::atomic<bool> m_Kept{false};
};

// The engine lives longer than the controller that uses it.
struct EngineHolder {
    CVideoFile m_OwnEngine;
};

}  // namespace

// The order of the bases matters: EngineHolder is built first and destroyed last, so the engine
// exists when CHeadlessController receives its address and is still there while the controller is
// torn down. A plain member of this class would be built after the controller and destroyed before
// it.
class HarnessPlayer final : private EngineHolder, public CHeadlessController {
public:
    explicit HarnessPlayer(std::function<void(const std::string&)> emit)
        : CHeadlessController(&m_OwnEngine, g_PlayerCmdQue, &m_Video), m_Emit(std::move(emit))
    {
        // Started in the body, when the members are complete. m_TimerThread is declared before the
        // mutex, the condition variable and the timers, so a start from the initialiser list would
        // let TimerLoop use them before they exist.
        m_TimerThread = std::thread([this] { TimerLoop(); });
    }
    ~HarnessPlayer() override
    {
        {
            // m_Quit changes under the lock, so TimerLoop cannot miss it between its check and its
            // wait. The lock has to be released before the join, because the loop needs it to wake
            // up and leave.
            std::lock_guard<std::mutex> lock(m_TimerMutex);
            m_Quit = true;
        }
        m_TimerWake.notify_all();
        m_TimerThread.join();
        // Comes after the join, so no timer handler runs during the close, and while the overrides
        // and members of this class still exist.
        close();
    }

    CVideoFile& PlayEngine() { return m_OwnEngine; }
    int ShowMessageBox(const char* text, uint32_t flags) override
    {
        // There is nobody to press a button, so the text goes out as an event and the caller gets
        // 1 at once.
        m_Emit("{\"event\":\"message\",\"text\":" + Quoted(text) + ",\"flags\":" + std::to_string(flags) + "}");
        return 1;
    }

    CountingVideoView m_Video;
    // What the position timer did when it stopped itself.
    std::atomic<bool> m_TimerEnded{false};
    // The latest timer-end event, empty until there has been one. Fire writes it on the timer
    // thread and WaitEnd reads it on another, both under m_EndMutex.
    std::string m_EndLine;
    std::mutex m_EndMutex;

protected:
    void StartTimer(int id, int32_t periodMs) override
    {
        std::lock_guard<std::mutex> lock(m_TimerMutex);
        // id indexes m_Timers directly, so it has to be 0 or 1. Starting a timer that already runs
        // gives it the new period and counts that period from now.
        m_Timers[id].periodMs = periodMs;
        m_Timers[id].running = true;
        m_Timers[id].due = std::chrono::steady_clock::now() + std::chrono::milliseconds(periodMs);
        // A new start takes back the end of the previous playback; otherwise WaitEnd would return
        // at once on the old flag.
        if (id == kPositionTimer) m_TimerEnded = false;
        m_TimerWake.notify_all();
    }
    void StopTimer(int id) override
    {
        std::lock_guard<std::mutex> lock(m_TimerMutex);
        // Just clears the flag. TimerLoop skips the timer on its next pass, but a handler that is
        // already running is not waited for.
        m_Timers[id].running = false;
    }

private:
    struct Timer {
        bool running = false;
        int32_t periodMs = 0;
        std::chrono::steady_clock::time_point due;
    };

    // The main thread's run-loop timers of the program: the handlers run
    // here, one at a time, and may stop their own timer.
    void TimerLoop()
    {
        std::unique_lock<std::mutex> lock(m_TimerMutex);
        while (!m_Quit) {
            // With no timer due sooner, the loop still wakes after 50 ms and looks again.
            auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
            for (int id = 0; id < 2; ++id) {
                Timer& t = m_Timers[id];
                if (!t.running) continue;
                if (std::chrono::steady_clock::now() >= t.due) {
                    // The next time counts from the planned one, not from now, so lateness does
                    // not add up: with a period of 100 ms, a timer due at 1000 and served at 1030
                    // is due again at 1100. It is set before Fire, so a StartTimer call inside the
                    // handler has the last word.
                    t.due += std::chrono::milliseconds(t.periodMs);
                    // The handlers may call StartTimer or StopTimer, which take this same mutex,
                    // and Fire takes it too; holding it here would deadlock.
                    lock.unlock();
                    Fire(id);
                    lock.lock();
                }
                // running is read again because the handler may have stopped its own timer while
                // the lock was open.
                if (t.running && t.due < next) next = t.due;
            }
            m_TimerWake.wait_until(lock, next);
        }
    }

    void Fire(int id)
    {
        if (id == kControlBarTimer) {
            onTimer1();
            return;
        }
        // Read before onTimer0, so that the event describes the position the handler was about to
        // judge. Afterwards the command thread may already have acted on the posted command and
        // changed these values.
        const double cur = m_OwnEngine.GetCurSec();
        const double all = m_OwnEngine.GetAllSec();
        const bool error = m_OwnEngine.IsPlayError();
        onTimer0();
        bool stopped;
        {
            std::lock_guard<std::mutex> lock(m_TimerMutex);
            // onTimer0 returns nothing, so the flag tells what it did; while the timer is still
            // running there is no event.
            stopped = !m_Timers[kPositionTimer].running;
        }
        if (!stopped) return;
        // The last 0.2 seconds count as the end: of 10.0 seconds, 9.9 is at the end and 9.7 is
        // not. The command's name is worked out from this and m_PlayAll, not read from the queue.
        const bool atEnd = cur >= all - 0.2;
        const char* posted = atEnd && PlayerState().m_Config.m_PlayAll != 0 ? "CMD_PLAY_NEXT_AT_END" : "CMD_STOP";
        std::string line = std::string("{\"event\":\"timer-end\",\"posted\":\"") + posted + "\",\"sec\":" + Num(cur) +
                           ",\"all_sec\":" + Num(all) + ",\"at_end\":" + (atEnd ? "true" : "false") +
                           ",\"error\":" + (error ? "true" : "false") + "}";
        m_Emit(line);
        {
            std::lock_guard<std::mutex> lock(m_EndMutex);
            m_EndLine = line;
        }
        // Set last, so that a WaitEnd that sees the flag also finds the line belonging to it.
        m_TimerEnded = true;
    }

    std::function<void(const std::string&)> m_Emit;
    std::thread m_TimerThread;
    std::mutex m_TimerMutex;
    std::condition_variable m_TimerWake;
    Timer m_Timers[2];
    bool m_Quit = false;
};

HarnessPlayback::HarnessPlayback(std::function<void(const std::string&)> emit, std::function<void()> sync)
    : m_Emit(std::move(emit)), m_Sync(std::move(sync))
{
}

HarnessPlayback::~HarnessPlayback()
{
    // This body runs before m_Player is destroyed, so the globals let go of the player while it
    // still exists. If another delegate has taken its place, both pointers are left alone.
    if (m_Player && PlayerState().m_AppDelegate == m_Player.get()) {
        PlayerState().m_AppDelegate = nullptr;
        g_VideoFile = nullptr;
    }
}

void HarnessPlayback::Install()
{
    // A second open keeps the same player, with its engine, timers and totals.
    if (m_Player) return;
    RegisterPlayerEngineServices();
    // Without the load verb the settings are still all zero (volume 0).
    if (PlayerState().m_Config.m_Magic == 0) setDefaultConfig();
    m_Player = std::make_unique<HarnessPlayer>(m_Emit);
    PlayerState().m_AppDelegate = m_Player.get();
    g_VideoFile = &m_Player->PlayEngine();
}

void HarnessPlayback::Finish()
{
    if (!m_Player) return;
    // Sync makes Finish wait until the command thread has carried out the close.
    PostCmd(g_PlayerCmdQue, CMD_CLOSE);
    m_Sync();
}

bool HarnessPlayback::Run(const std::string& line, const std::vector<std::string>& words)
{
    const std::string& verb = words[0];
    if (verb == "open" && words.size() >= 2) {
        Install();
        // The file layer names only absolute paths.
        const std::string path = std::filesystem::absolute(line.substr(line.find(words[1]))).string();
        // The path is the rest of the line from the second word on, not that word alone, so a name
        // with spaces stays whole: "open my movie.zem" opens "my movie.zem".
        PostCmd(g_PlayerCmdQue, CMD_OPEN, CmdParam(new CFileObj(path.c_str())));
        m_Sync();
        CVideoFile& engine = m_Player->PlayEngine();
        // May be null, in which case the three audio fields are reported as 0.
        const WAVEFORMATEX* wf = engine.GetAudioFormat();
        m_Emit(std::string("{\"event\":\"open\",\"ok\":") + (m_Player->m_FileObj ? "true" : "false") +
               ",\"back_end\":" + std::to_string(engine.GetBackEnd()) + ",\"all_sec\":" + Num(engine.GetAllSec()) +
               ",\"width\":" + std::to_string(engine.GetWidth()) + ",\"height\":" + std::to_string(engine.GetHeight()) +
               ",\"audio_rate\":" + std::to_string(wf ? wf->nSamplesPerSec : 0) +
               ",\"audio_channels\":" + std::to_string(wf ? wf->nChannels : 0) +
               ",\"audio_bits\":" + std::to_string(wf ? wf->wBitsPerSample : 0) + "}");
        return true;
    }
    // pause and picture-delay are absent here because they do not touch m_Player.
    if (!m_Player && (verb == "play" || verb == "stop" || verb == "seek" || verb == "speed" || verb == "mute" ||
                      verb == "volume" || verb == "wait-end" || verb == "play-all" || verb == "wait-pos")) {
        m_Emit("{\"event\":\"error\",\"verb\":" + Quoted(verb) + ",\"message\":\"nothing opened\"}");
        return true;
    }
    int32_t code = 0;
    int64_t param = 0;
    if (verb == "play") {
        code = CMD_PLAY;
    } else if (verb == "stop") {
        code = CMD_STOP;
    } else if (verb == "seek" && words.size() >= 2) {
        code = CMD_SEEK;
        param = CmdParam(new double(std::atof(words[1].c_str())));
    } else if (verb == "speed" && words.size() >= 2) {
        // For index 5 the setting becomes 4 and CMD_SPEED_UP follows; index 0 has no lower
        // neighbour, so the setting becomes 1 and CMD_SPEED_DOWN follows. Text that is no number
        // counts as 0.
        const int index = std::atoi(words[1].c_str());
        // The command steps from the neighbour, so that its limits apply.
        PlayerState().m_Config.m_SpeedIndex = index > 0 ? index - 1 : 1;
        code = index > 0 ? CMD_SPEED_UP : CMD_SPEED_DOWN;
    } else if (verb == "mute") {
        code = words.size() >= 2 && words[1] == "off" ? CMD_MUTE_OFF : CMD_MUTE_ON;
    } else if (verb == "volume" && words.size() >= 2) {
        m_Player->m_Control.m_Volume = std::atof(words[1].c_str());
        code = CMD_VOLUME;
    } else if (verb == "play-all" && words.size() >= 2) {
        PlayerState().m_Config.m_PlayAll = words[1] == "on" ? 1 : 0;
        m_Emit("{\"event\":\"play-all\",\"on\":" + std::to_string(PlayerState().m_Config.m_PlayAll) + "}");
        return true;
    } else if (verb == "wait-end") {
        WaitEnd(words);
        return true;
    } else if (verb == "wait-pos" && words.size() >= 2) {
        WaitPos(words);
        return true;
    } else if (verb == "picture-delay" && words.size() >= 2) {
        AVF_SetPictureDelayForTest(std::atoi(words[1].c_str()));
        m_Emit("{\"event\":\"picture-delay\",\"ms\":" + std::to_string(std::atoi(words[1].c_str())) + "}");
        return true;
    } else if (verb == "pause" && words.size() >= 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(words[1].c_str())));
        m_Emit("{\"event\":\"pause\",\"ms\":" + std::to_string(std::atoi(words[1].c_str())) + "}");
        return true;
    } else {
        return false;
    }
    // The time runs until m_Sync returns, so it includes whatever was queued ahead of the command.
    const auto posted = std::chrono::steady_clock::now();
    PostCmd(g_PlayerCmdQue, code, param);
    m_Sync();
    // How long the command thread took over the command (a stop waits for
    // the output to give its device back).
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - posted).count();
    m_Emit("{\"event\":" + Quoted(verb) + ",\"ms\":" + std::to_string(tookMs) +
           ",\"play_stat\":" + std::to_string(m_Player->m_PlayStat.load()) + ",\"busy\":" +
           (m_Player->m_DrawThreadBusy ? "true" : "false") + ",\"speed\":" + Num(m_Player->PlayEngine().GetSpeed()) +
           ",\"mute\":" + std::to_string(PlayerState().m_Config.m_Sound.m_Mute) + ",\"volume\":" +
           Num(PlayerState().m_Config.m_Sound.m_Volume) + ",\"sec\":" + Num(m_Player->PlayEngine().GetCurSec()) + "}");
    return true;
}

void HarnessPlayback::WaitPos(const std::vector<std::string>& words)
{
    const double target = std::atof(words[1].c_str());
    const double limit = words.size() >= 3 ? std::atof(words[2].c_str()) : 30.0;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int64_t>(limit * 1000));
    CVideoFile& engine = m_Player->PlayEngine();
    bool reached = false;
    while (std::chrono::steady_clock::now() < deadline) {
        // The position is checked before each sleep, so one that is already past the target
        // returns at once. The event reads the position again and can show a little more than the
        // target.
        if (engine.GetCurSec() >= target) {
            reached = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    m_Emit(std::string("{\"event\":\"wait-pos\",\"reached\":") + (reached ? "true" : "false") +
           ",\"sec\":" + Num(engine.GetCurSec()) + "}");
}

void HarnessPlayback::WaitEnd(const std::vector<std::string>& words)
{
    const double limit = words.size() >= 2 ? std::atof(words[1].c_str()) : 60.0;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int64_t>(limit * 1000));
    HarnessPlayer& p = *m_Player;
    const auto start = std::chrono::steady_clock::now();
    bool ended = false;
    while (std::chrono::steady_clock::now() < deadline) {
        // The command thread runs what the timer posted: CMD_STOP stops, a
        // next-file command leaves the state to the library.
        if (p.m_TimerEnded && (!p.m_DrawThreadBusy || PlayerState().m_Config.m_PlayAll != 0)) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The timer may have just posted its command; after this sync the state printed below is the
    // one that command left.
    m_Sync();
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string endLine;
    {
        std::lock_guard<std::mutex> lock(p.m_EndMutex);
        // Without a timer-end event so far, the field holds a bare JSON null instead of an object.
        endLine = p.m_EndLine.empty() ? "null" : p.m_EndLine;
    }
    m_Emit(std::string("{\"event\":\"end\",\"ended\":") + (ended ? "true" : "false") + ",\"waited\":" + Num(waited) +
           ",\"play_stat\":" + std::to_string(p.m_PlayStat.load()) +
           ",\"frames\":" + std::to_string(p.m_Video.m_Frames.load()) +
           ",\"sound_blocks\":" + std::to_string(p.m_Video.m_Blocks.load()) +
           ",\"sound_bytes\":" + std::to_string(p.m_Video.m_SoundBytes.load()) +
           ",\"underruns\":" + std::to_string(CSound::GetUnderruns()) + ",\"timer\":" + endLine + "}");
}
