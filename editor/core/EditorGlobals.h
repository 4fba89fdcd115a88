#pragma once
// The editor's program-wide objects, defined in one place. main() and each
// test build them with EditorGlobalsInit() and end them with
// EditorGlobalsShutdown(), so a test starts from a fresh set.
//
// Order of set-up (tear-down runs in reverse): g_CmdQue, g_DrawQue,
// g_SoundRingBuf (no storage: the launch gives it its 192,000 bytes),
// g_PlayWave, the mixer g_MixAudio (a CMixAudio with an empty list). The
// settings block g_Config is zeroed; the launch fills it.
// Commands still queued at the tear-down are freed without running.

#include <atomic>
#include <cstdint>

#include "EditorConfig.h"

class CQue;
class CRingBuf;

namespace zemcut {

class AppDelegate;
class CEditWave;
class IMixAudio;

extern AppDelegate* g_AppDelegate;
extern CQue* g_CmdQue;            // commands to the command thread
extern CQue* g_DrawQue;           // decoded frames to the preview
extern CRingBuf* g_SoundRingBuf;  // playback sound
extern CEditWave* g_PlayWave;     // host of the playback's sound processors
extern IMixAudio* g_MixAudio;     // mixer of the edit list; never NULL between Init and Shutdown
// True from the start of a play until the preview's consumer of g_DrawQue
// has ended.
extern std::atomic<bool> g_PreviewDrawRunning;

// Document handed to the program at launch (UTF-8) and whether there is one.
constexpr int kLaunchDocSize = 1024;
extern char g_LaunchDocPath[kLaunchDocSize];
extern bool g_LaunchDocFlag;
// True while a menu of the menu bar is open (main thread only).
extern bool g_MenuTracking;
// Rotation for movies opened next, 0..4; readers on any thread read it.
extern std::atomic<int32_t> g_ForceRotation;
// Output format chosen in the last output dialog: the popup index, plus 128
// for a movie of the video track only. Written by a dialog thread, read by
// the block it posts to the main thread.
extern std::atomic<int32_t> g_OutputType;

void EditorGlobalsInit();
void EditorGlobalsShutdown();

// Records the launch document; false (nothing recorded) when the path does
// not fit the 1024-byte buffer.
bool SetLaunchDocument(const char* path);

}  // namespace zemcut
