/*
 * Runs the playback commands taken from the queue: opening, playing, seeking, speed, sound and
 * moving through a folder. ExecutePlaybackCommand gathers the controller, views, filer and engine
 * into a tagCmdContext and hands it to one function per command. Larger actions are built by
 * posting further commands, such as stop, open and play entry, whose order in the queue matters.
 * Settings shared with other threads are changed through ChangeSoundSettings, while the play-all
 * flag and the resume path are written directly.
 */
#include "detail/PlaybackCommands.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "CFileObj.h"
#include "IAppDelegate.h"
#include "IControlView.h"
#include "IQrvFiler.h"
#include "IThumbnailView.h"
#include "IVideoFile.h"
#include "IVideoView.h"
#include "PlayerCommands.h"
#include "PlayerConfig.h"
#include "PlayerFolderHost.h"
#include "PlayerState.h"
#include "PlayerStrings.h"
#include "StrUtil.h"

namespace zemplayer {

namespace {

constexpr const char* kResumeOpenFailed =
    "レジューム再生の対象ファイルを開けませんでした\n\n再生のレジューム処理は行われません";
constexpr const char* kOpenFailed = "ファイルを開けませんでした\n\nサポート対象の動画ファイルを指定してください";
constexpr const char* kCustomEqualizer = "カスタム";

// What one command works with, gathered once per command.
struct tagCmdContext {
    CQue* que;
    IAppDelegate* app;
    IControlView* control;
    IVideoView* video;
    IThumbnailView* library;
    IQrvFiler* filer;
    IVideoFile* engine;
};

// The new int belongs to the CmdParam from here on; the caller has nothing to free.
void PostNewInt(CQue* que, int32_t code, int32_t value) { PostCmd(que, code, CmdParam(new int32_t(value))); }

}  // namespace

// True for back ends 1 and 2 when the movie has a picture. Such movies get the first
// kLimitedSpeedCount entries of the speed table, others get kSpeedCount.
bool HasLimitedSpeeds(IVideoFile* engine)
{
    int backEnd = engine->GetBackEnd();
    return (backEnd == 1 || backEnd == 2) && !engine->IsAudioOnly();
}

namespace {

void ApplySpeedIndex(const tagCmdContext& c)
{
    double speed = SpeedOfIndex(PlayerState().m_Config.m_SpeedIndex);
    c.control->SetSpeedVal(speed);
    c.engine->SetSpeed(speed);
    // The play thread keeps its own clock: restart it where it has got to.
    if (c.app->m_DrawThreadBusy) c.app->seekto(c.engine->GetPlayingSec());
}

// The speed control a freshly opened movie gets. applyLimit: whether an
// index cut to the limited range is applied at once or only stored.
void SpeedControlOnOpen(const tagCmdContext& c, const CFileObj* file, bool applyLimit)
{
    if (!HasLimitedSpeeds(c.engine)) {
        c.control->SetDrawSpeed(true);
        return;
    }
    if (file->GetProtocolVersion() < 3) {
        // Peers of older protocols stream at normal speed only.
        c.control->SetDrawSpeed(false);
        c.control->SetSpeedVal(1.0);
        c.engine->SetSpeed(1.0);
        const int32_t reset = c.app->m_SpeedResetPos;
        ChangeSoundSettings([reset](tagPlayerConfig& cfg) { cfg.m_SpeedIndex = reset; });
        return;
    }
    // The index was chosen for an earlier movie and may lie beyond the shorter range. It is cut to
    // the last usable entry, kLimitedSpeedCount - 1.
    if (PlayerState().m_Config.m_SpeedIndex >= kLimitedSpeedCount) {
        ChangeSoundSettings([](tagPlayerConfig& cfg) { cfg.m_SpeedIndex = kLimitedSpeedCount - 1; });
        if (applyLimit) ApplySpeedIndex(c);
    }
    c.control->SetDrawSpeed(true);
}

void SetOpenMarks(const tagCmdContext& c)
{
    c.library->setM_OpenObj(c.app->m_FileObj);
    c.library->setM_OpenZEM(c.app->m_IsZEM);
    c.library->setM_OpenWMV(c.app->m_IsWMV);
    c.library->setM_OpenSec(c.engine->GetCurSec());
}

// Clearing m_LastPlay and setting m_LastPlaySec to -1 tells a later CMD_SHOW_VIDEO that there is
// no movie to reopen or resume.
void CloseMovie(const tagCmdContext& c, bool repaintVideo)
{
    c.app->close();
    c.app->m_LastPlay = false;
    c.app->m_LastPlaySec = -1.0;
    c.control->Reset();
    c.library->setM_OpenObj(nullptr);
    c.library->repaint();
    if (repaintVideo) c.video->repaint();
}

void SetPlaying(const tagCmdContext& c, int playing)
{
    c.control->SetPlayStat(playing);
    c.control->updateBitmap();
}

// The controller keeps its own copy of the file; the parameter is freed by
// the table of parameter kinds after the command.
void CmdOpen(const tagCmdContext& c, CFileObj* file)
{
    // The mark was set from the controller's m_FileObj, which open deletes when it closes the
    // previous movie, so the mark goes first.
    c.library->setM_OpenObj(nullptr);
    if (file == nullptr || c.app->open(file) < 0) {
        // Release the library's play-start thread first: its CMD_SYNC is
        // among the commands dropped below.
        SetEvent(c.library->CmdWaitEvent());
        c.app->ShowMessageBox(PlayerState().m_Config.m_ResumePath[0] != '\0' ? kResumeOpenFailed : kOpenFailed, 1);
        c.app->ClearCmdQue();
        // A CMD_SYNC posted while the message box was up has just been dropped with the rest of
        // the queue, so its waiter is released here once more.
        SetEvent(c.library->CmdWaitEvent());
        return;
    }
    // The resume path counts for one successful open. Cleared here, it makes a later failure show
    // the ordinary message.
    PlayerState().m_Config.m_ResumePath[0] = '\0';
    c.control->setM_AllLen(c.engine->GetAllSec());
    c.control->SetCurPos(0.0);
    SpeedControlOnOpen(c, file, true);
    // A bare file name (no folder part) has no name after a separator.
    const char* name = file->GetName();
    c.control->SetText(MakeDispName(name != nullptr ? name : file->GetPath(), file->IsLink()));
    c.control->updateBitmap();
    c.app->setMyTitle();
    c.video->ClearRawData();
    c.app->setTargetView(0);
}

void CmdPlayOpened(const tagCmdContext& c)
{
    tagPlayerConfig& cfg = PlayerState().m_Config;
    // This path reads no record from the filer. With individual settings on, the movie therefore
    // starts with the equalizer off and its eleven gains at zero; volume, mute and speed stay as
    // they were.
    if (cfg.m_Individual) {
        ChangeSoundSettings([](tagPlayerConfig& config) {
            tagSoundSettings& sound = config.m_Sound;
            sound.m_EqualizerOn = 0;
            StrCopyN(sound.m_EqualizerName, kCustomEqualizer, sizeof(sound.m_EqualizerName));
            for (int i = 0; i < 11; ++i) sound.m_EqualizerGain[i] = 0.0;
        });
    }
    cfg.m_PlayAll = 0;
    SetPlaying(c, 1);
    c.app->play();
}

// Plays a library entry that a preceding CMD_OPEN has opened. The index is the filer's entry
// index, which differs from the play number: GetFileNo turns the first into the second, and
// GetFileIndex goes the other way.
void CmdPlayEntry(const tagCmdContext& c, int32_t index)
{
    tagPlayerConfig& cfg = PlayerState().m_Config;
    SetPlaying(c, 1);
    if (cfg.m_Continue) {
        cfg.m_PlayAll = 1;
        c.app->m_AutoPlayAllNum = c.filer->GetFileCount();
        const int32_t no = c.filer->GetFileNo(index);
        ChangeSoundSettings([no](tagPlayerConfig& config) { config.m_PlayAllNo = no; });
        const char* name = MakeDispName(c.filer->GetDispName(index), c.filer->IsLinkEntry(index));
        // Entry clip.mp4 with play number 3 in a folder of 12 files shows as "clip.mp4 (3/12)".
        // The number is read after the change above has stored it.
        std::string text = std::string(name) + " (" + std::to_string(cfg.m_PlayAllNo) + "/" +
                           std::to_string(c.app->m_AutoPlayAllNum) + ")";
        char shown[1024];
        StrSubCopyUTF8(text.c_str(), 0, static_cast<int>(sizeof(shown)) - 2, shown);
        c.control->SetText(shown);
    } else {
        cfg.m_PlayAll = 0;
    }
    int64_t suspendMs = c.filer->GetSuspendPos(index);
    if (suspendMs > 0) {
        // The stored position is used once: it is set to -1 before the seek, so the next play of
        // this entry starts at the beginning. A stored 12500 seeks to 12.5 seconds; zero counts as
        // no position.
        c.filer->SetSuspendPos(index, -1);
        c.engine->SeekTo(static_cast<double>(suspendMs) / 1000.0);
    }
    if (cfg.m_Individual) {
        // The file's own settings, the sound run among them: one write of
        // the run (the filer only reads its record, under no lock).
        tagSoundSettings sound;
        ChangeSoundSettings([&c, index, &sound](tagPlayerConfig& config) {
            // The record is read over the current settings, so a field that GetPlayParam leaves
            // alone is written back unchanged.
            tagPlayParam param = PlayParamOf(config);
            c.filer->GetPlayParam(index, &param);
            ApplyPlayParam(param, &config);
            // Of what the record brings only the sound run has rules; the
            // block's other fields (the library folder among them) are
            // the dialogs' and are left alone.
            ValidateSoundSettings(&config.m_Sound);
            sound = config.m_Sound;
        });
        // The control view gets the values that passed the check, from the copy taken inside the
        // change, and not the raw ones of the record.
        c.control->SetMute(sound.m_Mute != 0);
        c.control->SetVolume(sound.m_Volume);
    }
    c.app->play();
    if (c.app->IsLibraryWindowOpen()) {
        SetOpenMarks(c);
        c.app->InvalidateLibraryWindow();
    }
    const char* folder = c.filer->GetCurDirName();
    // CmdPlayNextAtEnd compares this folder with the library's current one to tell whether play
    // numbers still refer to the same list.
    StrCopyN(PlayerState().m_PlayAllFolder, folder ? folder : "", sizeof(PlayerState().m_PlayAllFolder));
    c.app->setMyTitle();
}

// Posts the open and play of entry `index` when it names a file object;
// false when it names none.
bool PostPlayFileIndex(const tagCmdContext& c, int index)
{
    const CFileObj* file = index >= 0 ? c.filer->GetFileObj(index) : nullptr;
    if (file == nullptr) return false;
    // The command carries its own copy of the file object, since the library may show another
    // folder by the time it runs. The open has to be queued before the play, which works on the
    // movie then open.
    PostCmd(c.que, CMD_OPEN, CmdParam(new CFileObj(*file)));
    PostNewInt(c.que, CMD_PLAY_ENTRY, index);
    return true;
}

// Goes on to the next play number when a movie ends. The stop is queued first, so it runs before
// the open and play of the next file. If the library shows another folder, the stop is all that is
// posted. After file 12 of 12, number 13 has no file and play-all is switched off.
void CmdPlayNextAtEnd(const tagCmdContext& c)
{
    PostCmd(c.que, CMD_STOP);
    // Without a current folder the library has left the played one.
    const char* folder = c.filer->GetCurDirName();
    if (folder == nullptr || strcmp(folder, PlayerState().m_PlayAllFolder) != 0) return;
    if (!PostPlayFileIndex(c, c.filer->GetFileIndex(PlayerState().m_Config.m_PlayAllNo + 1)))
        PlayerState().m_Config.m_PlayAll = 0;
}

void CmdPlayNeighbour(const tagCmdContext& c, int step)
{
    PostCmd(c.que, CMD_STOP);
    int no = PlayerState().m_Config.m_PlayAllNo;
    int index = c.filer->GetFileIndex(no + step);
    // At either end of the list the current file is taken instead, so a step back from the first
    // file plays that file again.
    if (index < 0) index = c.filer->GetFileIndex(no);
    // A folder without such a file: the stop is all that happens.
    PostPlayFileIndex(c, index);
}

// Drops the fraction of a millisecond: 12.3456 seconds gives 12345. The test is written as a
// negation so that NaN, for which every comparison is false, also returns 0. The limit lies below
// the largest int64_t, which keeps the cast defined.
int64_t Milliseconds(double seconds)
{
    double ms = std::trunc(seconds * 1000.0);
    // An engine position is never this far out; a broken one stores nothing.
    if (!(std::fabs(ms) < 9.0e18)) return 0;
    return static_cast<int64_t>(ms);
}

void CmdSuspend(const tagCmdContext& c, int32_t index)
{
    // The position is read before CloseMovie, which closes the engine it comes from.
    c.filer->SetSuspendPos(index, Milliseconds(c.engine->GetCurSec()));
    CloseMovie(c, false);
}

void CmdSeekStart(const tagCmdContext& c, double seconds)
{
    if (c.app->m_PlayStat == 1) {
        c.app->stop();
        // stop leaves its own value in m_PlayStat. The 2 set over it records that the seek
        // interrupted playing, and CmdSeek resumes on it.
        c.app->m_PlayStat = 2;
    }
    c.app->ExeSeek(seconds);
    c.app->draw(true);
}

void CmdSeek(const tagCmdContext& c, double seconds)
{
    // A negative position means stay where you are: DoubleParam returns -1.0 for a command without
    // a parameter, and such a CMD_SEEK just resumes or redraws.
    if (seconds >= 0.0) {
        c.app->ExeSeek(seconds);
        c.control->setM_CurPos(seconds);
    }
    if (c.app->m_PlayStat == 2) {
        c.app->play();
    } else {
        c.app->draw(true);
    }
    c.control->updateBitmap();
}

void CmdStep(const tagCmdContext& c, int32_t step)
{
    if (c.app->m_FileObj == nullptr || c.app->m_DrawThreadBusy) return;
    double delta;
    if (PlayerState().m_Config.m_WheelSeek) {
        // With wheel seek on, the step is a number of seconds. Otherwise its sign alone counts: at
        // 33333 microseconds per frame, a step of 3 moves 0.033333 seconds forward, one frame.
        delta = step;
    } else {
        double frame = c.engine->GetMicroSecPerFrame() * 1e-6;
        delta = step > 0 ? frame : -frame;
    }
    double pos = c.control->GetCurPos() + delta;
    // Written this way, the test sends NaN to the start as well as a position before it.
    if (!(pos > 0.0)) pos = 0.0;
    c.engine->SeekTo(pos);
    c.app->draw(true);
    c.control->SetCurPos(pos);
}

void CmdSpeed(const tagCmdContext& c, int32_t code)
{
    int index = PlayerState().m_Config.m_SpeedIndex;
    if (code == CMD_SPEED_RESET) {
        index = c.app->m_SpeedResetPos;
    } else if (code == CMD_SPEED_UP) {
        int count = HasLimitedSpeeds(c.engine) ? kLimitedSpeedCount : kSpeedCount;
        // The index stops at both ends and does not wrap: speed up at the last entry stays there,
        // as speed down does at entry 0.
        index = index + 1 < count ? index + 1 : count - 1;
    } else {
        index = index > 0 ? index - 1 : 0;
    }
    ChangeSoundSettings([index](tagPlayerConfig& cfg) { cfg.m_SpeedIndex = index; });
    ApplySpeedIndex(c);
}

// A speed index from outside (the web remote), held to the speeds the open
// movie can play.
void CmdSpeedSet(const tagCmdContext& c, int32_t index)
{
    // The engine is asked for its limits when a movie is open; without one the full table is
    // allowed. An index of -5 becomes 0, and one past the end becomes the last usable entry.
    const int usable = c.app->m_FileObj != nullptr && HasLimitedSpeeds(c.engine) ? kLimitedSpeedCount : kSpeedCount;
    const int32_t held = index < 0 ? 0 : index >= usable ? usable - 1 : index;
    ChangeSoundSettings([held](tagPlayerConfig& cfg) { cfg.m_SpeedIndex = held; });
    ApplySpeedIndex(c);
}

void CmdShowVideo(const tagCmdContext& c)
{
    CFileObj* file = c.app->m_FileObj;
    // A last position of zero or more together with a kept file object means that the engine has
    // to open the movie again and return to that second.
    if (c.app->m_LastPlaySec >= 0.0 && file != nullptr) {
        if (c.engine->Open(file) < 0) {
            // No message: the second CMD_SHOW_VIDEO finds nothing to reopen
            // and only shows the (empty) video view.
            PostCmd(c.que, CMD_CLOSE);
            PostCmd(c.que, CMD_SHOW_VIDEO);
            return;
        }
        SpeedControlOnOpen(c, file, false);
        c.engine->SeekTo(c.app->m_LastPlaySec);
    }
    c.app->setTargetView(0);
    if (c.app->m_LastPlay) {
        if (PlayerState().m_Config.m_PlayAll) {
            // The library is brought back to the open movie's folder first, because the index
            // posted next is looked up in the filer's current list.
            if (const CFileObj* open = c.library->GetOpenObj()) c.library->syncToFilePath(open);
            PostNewInt(c.que, CMD_PLAY_ENTRY, c.filer->GetFileIndex(PlayerState().m_Config.m_PlayAllNo));
        } else {
            PostCmd(c.que, CMD_PLAY);
        }
    }
    // Cleared after the play-all branch, which still needs the library's open object to find the
    // folder.
    c.library->setM_OpenObj(nullptr);
    c.app->setMyTitle();
}

double VolumeOf(double volume)
{
    // NaN and infinities become full volume. Finite values are held to 0 to 1, so 1.3 gives 1.0
    // and -0.2 gives 0.0.
    if (!std::isfinite(volume)) return 1.0;
    return volume < 0.0 ? 0.0 : (volume > 1.0 ? 1.0 : volume);
}

int32_t IntParam(const tagCmdQueItem* item)
{
    const int32_t* p = CmdParamPtr<int32_t>(item);
    return p ? *p : 0;
}

double DoubleParam(const tagCmdQueItem* item)
{
    const double* p = CmdParamPtr<double>(item);
    return p ? *p : -1.0;
}

}  // namespace

// Tells which codes ExecutePlaybackCommand handles. A new playback command has to be added to both
// switches: listed here alone, it would reach the default case there and do nothing.
bool IsPlaybackCommand(int32_t code)
{
    switch (code) {
    case CMD_SHOW_VIDEO:
    case CMD_MUTE_ON:
    case CMD_MUTE_OFF:
    case CMD_VOLUME:
    case CMD_STEP:
    case CMD_SPEED_RESET:
    case CMD_SPEED_UP:
    case CMD_SPEED_DOWN:
    case CMD_SPEED_SET:
    case CMD_OPEN:
    case CMD_SEEK_START:
    case CMD_SEEK:
    case CMD_PLAY_OPENED:
    case CMD_PLAY_ENTRY:
    case CMD_PLAY_NEXT_AT_END:
    case CMD_PLAY:
    case CMD_STOP:
    case CMD_CLOSE:
    case CMD_SUSPEND:
    case CMD_TOGGLE_PLAY:
    case CMD_SYNC:
    case CMD_REDRAW:
    case CMD_PLAY_NEXT:
    case CMD_PLAY_PREV: return true;
    default: return false;
    }
}

// Runs one command to its end on the calling thread. CMD_SYNC is answered before anything else is
// looked at; other commands are dropped without a message while the controller, the engine, a view
// or the filer is missing. The item keeps ownership of its parameter, so the handlers copy what
// they need beyond the call.
void ExecutePlaybackCommand(CQue* que, const tagCmdQueItem* item)
{
    if (item->m_Cmd == CMD_SYNC) {
        // Needs no collaborator: a poster may wait before the views exist.
        SetEvent(CmdParamPtr<tagMyHandleObj>(item));
        return;
    }
    IAppDelegate* app = PlayerState().m_AppDelegate;
    if (app == nullptr || g_VideoFile == nullptr) return;
    // The filer stays null at first because it comes from the library view, which has to pass the
    // null check below before it can be asked.
    tagCmdContext c{que, app, app->ControlView(), app->VideoView(), app->ThumbnailView(), nullptr, g_VideoFile};
    if (c.control == nullptr || c.video == nullptr || c.library == nullptr) return;
    c.filer = c.library->Filer();
    if (c.filer == nullptr) return;

    switch (item->m_Cmd) {
    case CMD_SHOW_VIDEO: CmdShowVideo(c); break;
    case CMD_MUTE_ON:
    case CMD_MUTE_OFF: {
        bool mute = item->m_Cmd == CMD_MUTE_ON;
        c.control->SetMute(mute);
        ChangeSoundSettings([mute](tagPlayerConfig& config) { config.m_Sound.m_Mute = mute ? 1 : 0; });
        break;
    }
    case CMD_VOLUME: {
        // The command carries no value: the control already holds the new volume, and it is
        // brought into range before it is stored.
        const double volume = VolumeOf(c.control->GetVolume());
        ChangeSoundSettings([volume](tagPlayerConfig& config) { config.m_Sound.m_Volume = volume; });
        break;
    }
    case CMD_STEP: CmdStep(c, IntParam(item)); break;
    case CMD_SPEED_RESET:
    case CMD_SPEED_UP:
    case CMD_SPEED_DOWN: CmdSpeed(c, item->m_Cmd); break;
    case CMD_SPEED_SET: CmdSpeedSet(c, IntParam(item)); break;
    case CMD_OPEN: CmdOpen(c, CmdParamPtr<CFileObj>(item)); break;
    case CMD_SEEK_START: CmdSeekStart(c, DoubleParam(item)); break;
    case CMD_SEEK: CmdSeek(c, DoubleParam(item)); break;
    case CMD_PLAY_OPENED: CmdPlayOpened(c); break;
    case CMD_PLAY_ENTRY: CmdPlayEntry(c, IntParam(item)); break;
    case CMD_PLAY_NEXT_AT_END: CmdPlayNextAtEnd(c); break;
    case CMD_PLAY:
        SetPlaying(c, 1);
        c.app->play();
        break;
    case CMD_STOP:
        SetPlaying(c, 0);
        c.app->stop();
        break;
    case CMD_CLOSE: CloseMovie(c, true); break;
    case CMD_SUSPEND: CmdSuspend(c, IntParam(item)); break;
    // Posts the stop or play as a command of its own, so that it takes the same path as one sent
    // directly.
    case CMD_TOGGLE_PLAY: PostCmd(que, c.control->InPlay() ? CMD_STOP : CMD_PLAY); break;
    // Without decoding, the video view may repaint the picture it kept; the controller fetches a
    // frame from the engine if there is none.
    case CMD_REDRAW: c.app->draw(false); break;
    case CMD_PLAY_NEXT: CmdPlayNeighbour(c, 1); break;
    case CMD_PLAY_PREV: CmdPlayNeighbour(c, -1); break;
    default: break;
    }
}

}  // namespace zemplayer
