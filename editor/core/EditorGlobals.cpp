#include "EditorGlobals.h"

#include <cstring>

#include "CommandThread.h"
#include "EditWave.h"
#include "MixAudio.h"
#include "MixAudioApi.h"
#include "Que.h"
#include "RingBuf.h"

namespace zemcut {

tagEditorConfig g_Config;
AppDelegate* g_AppDelegate = nullptr;
CQue* g_CmdQue = nullptr;
CQue* g_DrawQue = nullptr;
CRingBuf* g_SoundRingBuf = nullptr;
CEditWave* g_PlayWave = nullptr;
IMixAudio* g_MixAudio = nullptr;
char g_LaunchDocPath[kLaunchDocSize];
bool g_LaunchDocFlag = false;
bool g_MenuTracking = false;
std::atomic<int32_t> g_ForceRotation{0};
std::atomic<int32_t> g_OutputType{0};
std::atomic<bool> g_PreviewDrawRunning{false};

namespace {
// The mixer g_MixAudio points at; tests may point g_MixAudio elsewhere for
// a while, so the owner is kept apart.
CMixAudio* s_MixAudio = nullptr;
}  // namespace

void EditorGlobalsInit()
{
    std::memset(&g_Config, 0, sizeof(g_Config));
    g_CmdQue = new CQue;
    g_DrawQue = new CQue;
    g_SoundRingBuf = new CRingBuf;
    g_PlayWave = new CEditWave;
    s_MixAudio = new CMixAudio;
    g_MixAudio = s_MixAudio;
    g_LaunchDocPath[0] = '\0';
    g_LaunchDocFlag = false;
    g_MenuTracking = false;
    g_ForceRotation = 0;
    g_OutputType = 0;
    g_PreviewDrawRunning = false;
}

void EditorGlobalsShutdown()
{
    g_MixAudio = nullptr;
    // Stopped before the rings it writes into go.
    if (s_MixAudio) s_MixAudio->StopMix();
    delete s_MixAudio;
    s_MixAudio = nullptr;
    delete g_PlayWave;
    g_PlayWave = nullptr;
    delete g_SoundRingBuf;
    g_SoundRingBuf = nullptr;
    delete g_DrawQue;
    g_DrawQue = nullptr;
    // Commands posted after the thread ended are freed, not run.
    if (g_CmdQue) DiscardEditCmds(g_CmdQue);
    delete g_CmdQue;
    g_CmdQue = nullptr;
    g_AppDelegate = nullptr;
}

bool SetLaunchDocument(const char* path)
{
    if (!path || std::strlen(path) >= sizeof(g_LaunchDocPath)) return false;
    std::strcpy(g_LaunchDocPath, path);
    g_LaunchDocFlag = true;
    return true;
}

}  // namespace zemcut
