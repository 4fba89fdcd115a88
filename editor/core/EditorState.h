#pragma once
// ZEMCut's run-time state in one object: the settings as the settings file
// holds them, the queues and sound objects the threads share, the launch
// document and the switches of the main thread. One per process; main()
// and each test build its objects with EditorStateInit() and end them with
// EditorStateShutdown(), so a test starts from a fresh set.
//
// Order of set-up (tear-down runs in reverse): m_CmdQue, m_DrawQue,
// m_SoundRingBuf (no storage: the launch gives it its 192,000 bytes),
// m_PlayWave, the mixer m_MixAudio (a CMixAudio with an empty list). The
// settings are zeroed; the launch fills them. Commands still queued at the
// tear-down are freed without running. The picture chain's steps, the sound
// output's format and the counters live as long as the process.
//
// Threads: the settings are written on the main thread and the dialog
// threads (the dialogs update them while open) and read there; whoever
// writes them calls PublishEditorConfig() after the change. Worker threads
// (the sound thread, the preview's drawing, timeline playback, an export's
// pacing, the command thread) never read m_Config: they read the published
// copy, so a dialog's change still reaches them at once, at the start of
// their next block or frame. An export copies the settings when it starts.
// A worker that sets settings fields itself (a movie list dropped on the
// window, read on the command thread) hands them over: they are published
// at once and written into m_Config on the main thread.
// The atomics are read and written on any thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "CPublished.h"
#include "EditorConfig.h"
#include "PictureChain.h"

class CQue;
class CRingBuf;

namespace zemcut {

class AppDelegate;
class CBilateralFilter;
class CEditWave;
class CMixAudio;
class IMixAudio;

// Size of the launch document's path buffer.
constexpr int kLaunchDocSize = 1024;

struct tagEditorState {
    // The settings file's record: the writers' own (main thread, dialogs).
    tagEditorConfig m_Config;
    // m_Config as last published, whole: what the worker threads read.
    CPublished<tagEditorConfig> m_PublishedConfig;
    // Fields a worker thread has set, bytes [begin, end) of `from`, in the
    // order set, until the main thread writes them into m_Config. Every
    // publication holds them; the lock orders the publications.
    struct tagConfigHandOver {
        size_t begin;
        size_t end;
        tagEditorConfig from;
    };
    std::mutex m_ConfigHandOverLock;
    std::vector<tagConfigHandOver> m_ConfigHandOver;  // guarded by m_ConfigHandOverLock
    // The program's controller (not owned); set while it lives.
    AppDelegate* m_AppDelegate = nullptr;

    CQue* m_CmdQue = nullptr;            // commands to the command thread
    CQue* m_DrawQue = nullptr;           // decoded frames to the preview
    CRingBuf* m_SoundRingBuf = nullptr;  // playback sound
    CEditWave* m_PlayWave = nullptr;     // host of the playback's sound processors
    // Mixer of the edit list; never NULL between Init and Shutdown. Tests
    // may point it elsewhere for a while, so the owner is kept apart.
    IMixAudio* m_MixAudio = nullptr;
    CMixAudio* m_OwnMixAudio = nullptr;
    // True from the start of a play until the preview's consumer of
    // m_DrawQue has ended.
    std::atomic<bool> m_PreviewDrawRunning{false};

    // Document handed to the program at launch (UTF-8) and whether there
    // is one.
    char m_LaunchDocPath[kLaunchDocSize] = "";
    bool m_LaunchDocFlag = false;
    // True while a menu of the menu bar is open (main thread only).
    bool m_MenuTracking = false;
    // Rotation for movies opened next, 0..4; readers on any thread read it
    // (an export copies it when it starts).
    std::atomic<int32_t> m_ForceRotation{0};
    // Output format chosen in the last output dialog: the popup index, plus
    // 128 for a movie of the video track only. Written by a dialog thread,
    // read by the block it posts to the main thread.
    std::atomic<int32_t> m_OutputType{0};

    // The picture chain's registered steps, guarded by m_PictureStepsLock;
    // the filter its noise step runs (not owned).
    std::mutex m_PictureStepsLock;
    tagPictureChainSteps m_PictureSteps;
    std::atomic<CBilateralFilter*> m_NoiseStepFilter{nullptr};
    // Whether the chain has said that a step is not built (it says so once).
    std::atomic<bool> m_SaidNoZoom{false};
    std::atomic<bool> m_SaidNoComposition{false};
    std::atomic<bool> m_SaidNoNoise{false};
    // How many YV12 frames the chain has converted to RGB32 (tests).
    std::atomic<int64_t> m_PictureChainConversions{0};
    // The sound output stream of the last start, shared by every player.
    std::atomic<double> m_SoundOutputRate{44100.0};
    std::atomic<uint32_t> m_SoundOutputChannels{2};
    // Readers the still grabber has opened (tests).
    std::atomic<uint32_t> m_GrabberReaderOpens{0};
    // Test seam: run when the file information dialog's repair starts.
    std::function<void()> m_RepairStartHook;
    // Test seam: called on the joining thread with the part files and the
    // index of the one it is about to join (each part is joined once it and
    // the parts before it are complete, while later ones may still encode; a
    // test removes one to see the join fail cleanly). Empty in the program;
    // set it only while no export runs.
    std::function<void(const std::vector<std::string>& parts, int32_t next)> m_ZemBeforeJoin;
};

// The program's state.
tagEditorState& EditorState();

void EditorStateInit();
void EditorStateShutdown();

// Publishes the state's m_Config for the worker threads. Every writer of
// m_Config calls it after its change (a dialog's handler, a menu, the
// settings' load); a worker takes the new copy at its next block or frame.
void PublishEditorConfig();

// A worker thread's change of the settings: the fields at bytes [begin,
// end) of the record, taken from `from`. The workers see it at once (it is
// published over the copy published last, and every later publication
// keeps it); m_Config takes it when the main thread calls
// TakeEditorConfigHandOver(), which the caller posts there. Any thread.
void HandOverEditorConfig(size_t begin, size_t end, const tagEditorConfig& from);
// Main thread: the fields handed over so far go into m_Config, in the order
// they were set, and the settings are published (nothing when none wait).
void TakeEditorConfigHandOver();

// Records the launch document; false (nothing recorded) when the path does
// not fit the 1024-byte buffer.
bool SetLaunchDocument(const char* path);

}  // namespace zemcut
