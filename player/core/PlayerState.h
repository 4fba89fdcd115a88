#pragma once
// ZEMPlayer's run-time state in one object: the settings as the settings
// files hold them, the job slot, the web server's switches, files and the
// sound formats the threads share, the stored server list and the library
// window's place. One per process.
//
// Threads: the settings are written on the main thread (the dialogs, the
// settings files) and read there and on the command thread; a worker that
// reads them copies what it needs when its job starts. The sound run
// (m_Config.m_Sound) is written on the main thread, the command thread and
// the web server's threads while the sound plays: each writer goes through
// ChangeSoundSettings, which publishes the run after the change, and the
// sound thread and the other workers read the published copy, never the
// run. The fields the web remote shows and sets beside the run (the speed,
// the picture's ratio and aspect, the playing file's number) are written
// under the same lock and read under it by every thread but their writer
// (LockedRemoteView). The library folder, this computer's name and the
// switch that mounts the other computers' libraries, which the web
// server's threads read too, are written and read under m_SharedNamesLock.
// The atomics are read and written on any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "CPublished.h"
#include "LibraryCommands.h"
#include "LibraryOperations.h"
#include "LibrarySharing.h"
#include "PlayerConfig.h"
#include "PlayerJobs.h"
#include "ServerInfo.h"
#include "Sound.h"
#include "SoundInput.h"
#include "WebAudio.h"
#include "WebData.h"

class CRemoteLibClient;

namespace zemplayer {

class CLibrarySharing;
class CSoundInput;
class CZEMEncode;
class IAppDelegate;
class IFileQuestions;
class IPeerDirectory;
class WindowLibrary;

struct tagPlayerState {
    // The program's controller (not owned); set before the command thread
    // starts.
    IAppDelegate* m_AppDelegate = nullptr;

    // The settings files' records.
    tagPlayerConfig m_Config;
    tagNetConfig m_NetConfig;
    // The writers of the sound run (m_Config.m_Sound) take turns under this
    // lock: each holds it around its write and the publication that follows
    // (ChangeSoundSettings), so the published copies come in the order of
    // the writes and none is taken of a run half written.
    std::mutex m_SoundWriteLock;
    // The sound run as last published: what the sound thread (once per
    // block), the start of the sound and the web remote read. A change is
    // heard from the block after its publication.
    CPublished<tagSoundSettings> m_PublishedSound;
    // Held while the library folder (m_Config.m_LibPath), this computer's
    // name (m_NetConfig.m_MyName) or the mount switch (m_NetConfig.m_Mount)
    // is written once the web server may run (a dialog's OK on the main
    // thread, the library's first use on the command thread), while a web
    // connection copies the names as its request starts, and while the
    // folder model reads the switch to list the library's top (on a web
    // connection's thread too): none is read half written or mid-write.
    std::mutex m_SharedNamesLock;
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
    // Where the sound output sends what the web page plays, held while the
    // sink runs.
    std::mutex m_WebSinkLock;
    WebSoundSink m_WebSink = nullptr;  // guarded by m_WebSinkLock
    void* m_WebSinkUser = nullptr;     // guarded by m_WebSinkLock

    // Who the file routines ask their questions (NULL: the defaults).
    IFileQuestions* m_Questions = nullptr;
    // The library commands' host, the sharing they reach the servers
    // through (the null one while none is set) and their routines (NULL:
    // the program's own).
    std::atomic<ILibraryCommandHost*> m_LibraryHost{nullptr};
    NullLibrarySharing m_NullSharing;
    std::atomic<ILibrarySharing*> m_Sharing{&m_NullSharing};
    std::atomic<const tagLibraryRoutines*> m_Routines{nullptr};
    // The one sharing object and remote library client the wake-up services
    // reach (plain function pointers); set while they live.
    std::atomic<CLibrarySharing*> m_NetSharing{nullptr};
    std::atomic<CRemoteLibClient*> m_RemoteClient{nullptr};
    // What waking a server needs of the remote library client.
    tagWakeServices m_Wake;
    // The peers the server list looks live servers up in; orders the
    // writers of the server list's file, so the last change is the last
    // written.
    std::atomic<IPeerDirectory*> m_PeerDirectory{nullptr};
    std::mutex m_ServerSaveMutex;
    // The stored server list and the file layer's view of it; any thread,
    // under its own lock (ServerInfo.h).
    CServerTable m_ServerTable;

    // The web application's files: loaded on the main thread before the web
    // server starts, then only read, by its connection threads.
    tagWebFile m_WebData[kWebDataCount];

    // The library window (main thread): the open one (NULL while closed)
    // and the frame a closing by the program keeps for the next opening
    // (x, y, width, height; none while the width or height is 0).
    WindowLibrary* m_LibraryWindow = nullptr;
    int m_LibraryWindowFrame[4] = {0, 0, 0, 0};
    // A dialog thread of the library view's menus runs: one at a time; set
    // and read on any thread.
    std::atomic<bool> m_LibraryDialogThread{false};

    // Test seams: the library operations' sleep and clock, the sound
    // input's maker, a job source's stall and the bound a job waits for
    // its source, the video view's leave to draw with software OpenGL and
    // the network dialog's host-name lookup (none: the system's; set on
    // the test's thread, called on the dialog thread).
    std::atomic<void (*)(uint32_t)> m_OperationSleep{nullptr};
    std::atomic<uint32_t (*)()> m_OperationTick{nullptr};
    std::atomic<CSoundInput* (*)()> m_SoundInputFactory{nullptr};
    std::atomic<int32_t> m_SourceStallMs{0};
    std::atomic<int32_t> m_StallLimitMs{30000};
    std::atomic<bool> m_SoftwareOpenGL{false};
    std::mutex m_ResolverLock;
    std::function<bool(const char*, uint32_t*)> m_Resolver;  // guarded by m_ResolverLock
};

// The program's state.
tagPlayerState& PlayerState();

// Publishes the sound run as it stands; the caller holds m_SoundWriteLock
// and has just written the run.
void PublishSoundSettings(const std::lock_guard<std::mutex>& writing);

// A write of the sound run or of the fields the web remote reads (any
// thread): `change` gets the settings block and runs under
// m_SoundWriteLock, then the run is published before the lock is let go.
// `change` may write other fields of the block beside the run (a whole
// block loaded, the per-file settings); it takes no other lock and calls
// no view.
template <class Change>
void ChangeSoundSettings(Change&& change)
{
    tagPlayerState& state = PlayerState();
    const std::lock_guard<std::mutex> writing(state.m_SoundWriteLock);
    change(state.m_Config);
    PublishSoundSettings(writing);
}

// The sound run read under the writers' lock, for the threads that also
// write it (the main thread, the command thread): what they and the others
// wrote last, never a run half written.
tagSoundSettings LockedSoundSettings();

// The settings the web remote shows beside the sound run, read under the
// writers' lock: the web server's threads, and the main thread, whose
// picture follows the ratio and aspect a page may set.
struct tagRemoteView {
    int32_t speedIndex = 0;
    int32_t videoRatio = 0;
    int32_t videoAspect = 0;
    int32_t playAllNo = 0;
};
tagRemoteView LockedRemoteView();

}  // namespace zemplayer
