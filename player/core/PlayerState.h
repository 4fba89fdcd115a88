#pragma once
// ZEMPlayer's run-time state in one object: the settings as the settings
// files hold them, the job slot, the web server's switches and the sound
// formats the threads share. One per process.
//
// Threads: the settings are written on the main thread (the dialogs, the
// settings files) and read there and on the command thread; a worker that
// reads them copies what it needs when its job starts. The atomics are read
// and written on any thread.

#include <atomic>
#include <cstdint>

#include "PlayerConfig.h"
#include "PlayerJobs.h"
#include "SoundInput.h"
#include "WebAudio.h"

namespace zemplayer {

class CZEMEncode;
class IAppDelegate;

struct tagPlayerState {
    // The program's controller (not owned); set before the command thread
    // starts.
    IAppDelegate* m_AppDelegate = nullptr;

    // The settings files' records.
    tagPlayerConfig m_Config;
    tagNetConfig m_NetConfig;
    // The desktop's size the window's saved frame is held inside; 0 until
    // the window reads it.
    int m_DisplayWidth = 0;
    int m_DisplayHeight = 0;

    // The library folder that was current when CMD_PLAY_ENTRY last started
    // a file ("" when there was none). Command thread only.
    char m_PlayAllFolder[1024] = "";

    // The current job object (or NULL) and the noise filter values handed
    // to every DCT and MP4 job; the command thread only.
    CZEMEncode* m_ZEMEncode = nullptr;
    int32_t m_JobFilterType = 0;
    int32_t m_JobFilterStrength = 75;
    int32_t m_JobFilterEdge = 75;
    // The result of the last job whose object was deleted (an aborted
    // job's object goes at once), so that GetJobResult still answers.
    int32_t m_LastJobResult = CPlayerJobs::kJobNone;

    // The record dialog's last settings.
    tagRecordSettings m_RecordDialog;

    // The web server's switches and the sound format of its listening page.
    std::atomic<uint32_t> m_WebRemoteOn{0};
    std::atomic<uint32_t> m_WebAudioOn{0};
    std::atomic<uint32_t> m_WebAudioRunning{0};
    tagWebAudioParam m_WebAudioFormat;
};

// The program's state.
tagPlayerState& PlayerState();

}  // namespace zemplayer
