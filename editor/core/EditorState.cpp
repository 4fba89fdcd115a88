#include "EditorState.h"

#include <cstring>

#include "CommandThread.h"
#include "EditWave.h"
#include "MixAudio.h"
#include "MixAudioApi.h"
#include "Que.h"
#include "RingBuf.h"

namespace zemcut {

tagEditorState& EditorState()
{
    // Never destroyed: a reader thread may still reach it while the process
    // ends, after any static order at exit.
    // Value-initialised: the settings records are plain bytes that start
    // as zeros, as the files they are read from do.
    static tagEditorState* state = new tagEditorState();
    return *state;
}

void EditorStateInit()
{
    tagEditorState& s = EditorState();
    std::memset(&s.m_Config, 0, sizeof(s.m_Config));
    {
        std::lock_guard<std::mutex> lock(s.m_ConfigHandOverLock);
        s.m_ConfigHandOver.clear();
    }
    PublishEditorConfig();
    s.m_CmdQue = new CQue;
    s.m_DrawQue = new CQue;
    s.m_SoundRingBuf = new CRingBuf;
    s.m_PlayWave = new CEditWave;
    s.m_OwnMixAudio = new CMixAudio;
    s.m_MixAudio = s.m_OwnMixAudio;
    s.m_LaunchDocPath[0] = '\0';
    s.m_LaunchDocFlag = false;
    s.m_MenuTracking = false;
    s.m_ForceRotation = 0;
    s.m_OutputType = 0;
    s.m_PreviewDrawRunning = false;
}

void EditorStateShutdown()
{
    tagEditorState& s = EditorState();
    s.m_MixAudio = nullptr;
    // Stopped before the rings it writes into go.
    if (s.m_OwnMixAudio) s.m_OwnMixAudio->StopMix();
    delete s.m_OwnMixAudio;
    s.m_OwnMixAudio = nullptr;
    delete s.m_PlayWave;
    s.m_PlayWave = nullptr;
    delete s.m_SoundRingBuf;
    s.m_SoundRingBuf = nullptr;
    delete s.m_DrawQue;
    s.m_DrawQue = nullptr;
    // Commands posted after the thread ended are freed, not run.
    if (s.m_CmdQue) DiscardEditCmds(s.m_CmdQue);
    delete s.m_CmdQue;
    s.m_CmdQue = nullptr;
    s.m_AppDelegate = nullptr;
}

namespace {

void Overlay(tagEditorConfig& to, const tagEditorState::tagConfigHandOver& h)
{
    std::memcpy(reinterpret_cast<char*>(&to) + h.begin, reinterpret_cast<const char*>(&h.from) + h.begin,
                h.end - h.begin);
}

}  // namespace

void PublishEditorConfig()
{
    tagEditorState& s = EditorState();
    std::lock_guard<std::mutex> lock(s.m_ConfigHandOverLock);
    if (s.m_ConfigHandOver.empty()) {
        s.m_PublishedConfig.Publish(s.m_Config);
        return;
    }
    // What a worker has set and the main thread not yet taken stays in what
    // the workers read.
    tagEditorConfig copy = s.m_Config;
    for (const tagEditorState::tagConfigHandOver& h : s.m_ConfigHandOver) Overlay(copy, h);
    s.m_PublishedConfig.Publish(copy);
}

void HandOverEditorConfig(size_t begin, size_t end, const tagEditorConfig& from)
{
    if (end > sizeof(tagEditorConfig) || begin >= end) return;
    tagEditorState& s = EditorState();
    std::lock_guard<std::mutex> lock(s.m_ConfigHandOverLock);
    s.m_ConfigHandOver.push_back({begin, end, from});
    // The copy published last is the writers' m_Config with the earlier
    // hand-overs over it: no publication can come between.
    tagEditorConfig copy = *s.m_PublishedConfig.Get();
    Overlay(copy, s.m_ConfigHandOver.back());
    s.m_PublishedConfig.Publish(copy);
}

void TakeEditorConfigHandOver()
{
    tagEditorState& s = EditorState();
    std::lock_guard<std::mutex> lock(s.m_ConfigHandOverLock);
    if (s.m_ConfigHandOver.empty()) return;  // taken already
    for (const tagEditorState::tagConfigHandOver& h : s.m_ConfigHandOver) Overlay(s.m_Config, h);
    s.m_ConfigHandOver.clear();
    s.m_PublishedConfig.Publish(s.m_Config);
}

bool SetLaunchDocument(const char* path)
{
    tagEditorState& s = EditorState();
    if (!path || std::strlen(path) >= sizeof(s.m_LaunchDocPath)) return false;
    std::strcpy(s.m_LaunchDocPath, path);
    s.m_LaunchDocFlag = true;
    return true;
}

}  // namespace zemcut
