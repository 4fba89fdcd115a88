#pragma once
// The harness's playback verbs: the playback controller with recording
// views, timers on a thread of its own and the real engine, driven through
// the command queue as the program drives it.
//
//   open FILE         CMD_OPEN (the controller and the engine take over
//                     PlayerState().m_AppDelegate and g_VideoFile from the fakes)
//   play, stop        CMD_PLAY, CMD_STOP
//   seek S            CMD_SEEK to S seconds
//   speed INDEX       the speed of g_SpeedTable[INDEX] through CMD_SPEED_UP
//                     or CMD_SPEED_DOWN from the neighbouring index
//   mute [off]        CMD_MUTE_ON or CMD_MUTE_OFF
//   volume V          CMD_VOLUME with the control bar at V (0.0 .. 1.0)
//   play-all on|off   the play-all setting the position timer reads
//   wait-pos S [T]    waits (at most T seconds, 30 by default) until the
//                     engine's position has reached S seconds
//   pause MS          lets MS milliseconds pass (the user's pause between
//                     a stop and the next play)
//   picture-delay MS  every picture of the movie reader's play threads takes
//                     MS milliseconds longer to decode (a machine too slow
//                     for the movie); 0 ends it
//   wait-end [S]      waits (at most S seconds, 60 by default) until the
//                     position timer has ended playback (or an error did)
//                     and the controller stopped; prints the end's time,
//                     what the timer posted, the pictures shown and the
//                     blocks written and the output's underruns so far
//
// Each command verb answers with its own event once the command thread has
// run it: "ms" is how long that took (a stop waits for the sound output to
// give its device back), then the state after it.
// Events: {"event":"timer-end",...} when timer 0 stops itself,
// {"event":"message",...} for the controller's message box.

#include <functional>
#include <memory>
#include <string>
#include <vector>

class HarnessPlayer;

// text as a JSON string (quotes and backslashes escaped).
std::string Quoted(const std::string& text);

class HarnessPlayback {
public:
    // emit prints one JSON line; sync posts CMD_SYNC (starting the command
    // thread) and waits for it.
    HarnessPlayback(std::function<void(const std::string&)> emit, std::function<void()> sync);
    ~HarnessPlayback();
    // True when the verb was one of these.
    bool Run(const std::string& line, const std::vector<std::string>& words);
    // Closes the movie on the command thread before the harness quits.
    void Finish();

private:
    void Install();
    void WaitEnd(const std::vector<std::string>& words);
    void WaitPos(const std::vector<std::string>& words);

    std::function<void(const std::string&)> m_Emit;
    std::function<void()> m_Sync;
    std::unique_ptr<HarnessPlayer> m_Player;
};
