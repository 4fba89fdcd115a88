#include "PlaybackController.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>

#include "CFileObj.h"
#include "IControlView.h"
#include "IQrvFiler.h"
#include "IThumbnailView.h"
#include "IVideoView.h"
#include "PlaybackThreads.h"
#include "PlayerCommands.h"
#include "PlayerConfig.h"
#include "PlayerState.h"
#include "VideoFile.h"
#include "winport.h"

namespace zemplayer {

const char CPlaybackController::kPlayErrorText[] = "エラーが発生したため、再生を停止しました";

namespace {

// The message box with one OK button.
constexpr uint32_t kOneOkButton = 1;
// stop waits this long for the draw thread to hand over the kept picture.
constexpr std::chrono::milliseconds kKeepWait{100};
// The end of a movie is recognised this long before its length.
constexpr double kEndMarginSec = 0.2;
// stop waits at most this long for the engine's last sound, and as long
// again for the device to play it out.
constexpr uint32_t kDrainLimitMs = 1500;
// What the device and a sound server hold after the last slice was taken.
constexpr uint32_t kDrainDeviceMs = 120;

}  // namespace

CPlaybackController::CPlaybackController(CVideoFile* engine, CQue* cmdQue) : m_CmdQue(cmdQue), m_Engine(engine)
{
    m_SoundRingBuf.AllocBuf(CSoundChain::kRingBytes);
}

CPlaybackController::~CPlaybackController()
{
    // The derived class has gone: only what needs no view is undone here.
    if (m_DrawThreadBusy) StopLocked();
    m_SoundChain.DeleteRecords();
    SetOpenFile(nullptr);
}

int CPlaybackController::open(CFileObj* file)
{
    if (file == nullptr) return -1;
    if (m_DrawThreadBusy) stop();
    if (m_FileObj != nullptr) close();
    if (!CVideoFile::IsSupported(file)) return -1;
    {
        // The web remote, the menus and the timers read the engine and the
        // file object under this lock: they see no movie or the whole one.
        const auto lock = LockMovie();
        if (m_Engine->Open(file) != 0) return -1;
        m_FileObj = new CFileObj(*file);
        ++m_OpenGeneration;
    }
    m_IsZEM = m_Engine->GetBackEnd() == 0;
    m_LastScreenCX = 0;
    m_LastScreenCY = 0;
    m_BitmapCX = 0;
    m_BitmapCY = 0;
    m_HasSound = false;
    m_AudioCh = 0;
    m_AudioFreq = 0;
    m_AudioBits = 0;
    const WAVEFORMATEX* format = m_Engine->GetAudioFormat();
    if (m_Engine->HasAudio() && format != nullptr) {
        m_HasSound = true;
        m_AudioCh = format->nChannels;
        m_AudioFreq = static_cast<int32_t>(format->nSamplesPerSec);
        m_AudioBits = format->wBitsPerSample;
    }
    return 0;
}

void CPlaybackController::play()
{
    if (m_FileObj == nullptr || m_DrawThreadBusy) return;
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_DrawThreadBusy = true;
    if (!StartPlaybackThread(m_DrawWorker, DrawThreadFunc, this)) {
        m_DrawThreadBusy = false;
        return;
    }
    m_SoundThreadRunning = false;
    if (m_HasSound) {
        // A format the output refuses leaves it closed: Write then drops the
        // blocks and the picture plays on.
        m_Sound.Open(2, m_AudioFreq, 16);
        // The records start from the settings as last published (the
        // command thread plays while a dialog may be writing them).
        m_SoundChain.MakeRecords(m_AudioCh, m_AudioFreq, m_AudioBits, *PlayerState().m_PublishedSound.Get());
        m_SoundThreadStopReq = false;
        m_SoundTailReq = false;
        m_SoundThreadRunning = StartPlaybackThread(m_SoundWorker, SoundThreadFunc, this);
    }
    m_DrawQue.ResetContent();
    m_SoundRingBuf.Reset();
    m_Engine->StartPlay(&m_DrawQue, &m_SoundRingBuf);
    setTimer(kPositionTimer, kPositionTimerMs);
    m_PlayStat = 1;
}

void CPlaybackController::stop()
{
    if (!m_DrawThreadBusy) return;
    killTimer(kPositionTimer);
    m_LastRawDataGetReq = true;
    m_DrawWorker.WaitFor(std::stop_token(), kKeepWait, [this] { return !m_LastRawDataGetReq; });
    m_LastRawDataGetReq = false;
    StopLocked();
    m_PlayStat = 3;
}

void CPlaybackController::StopLocked()
{
    // At the end of the movie the engine has delivered its sound ahead of
    // the picture: let the output play it out, or every movie would lose
    // its last fraction of a second when the output closes.
    if (m_SoundThreadRunning && m_Engine->GetCurSec() >= m_Engine->GetAllSec() - kEndMarginSec) DrainSound();
    m_Engine->StopPlay();
    if (m_SoundThreadRunning) {
        m_SoundThreadStopReq = true;
        const uint8_t wake = 0;
        m_SoundRingBuf.Write(&wake, 1, 0);
        m_SoundWorker.Join();
        m_SoundThreadStopReq = false;
        m_SoundThreadRunning = false;
    }
    m_DrawQue.SetContent(nullptr);
    m_DrawWorker.Join();
    m_DrawThreadBusy = false;
    m_SoundChain.DeleteRecords();
}

// The device takes whole slices: once the sound thread has written the
// engine's last sound, the output is told that the sound has ended, so that
// a remainder shorter than a slice plays with silence after it, and stop
// waits until the device and the sound server have played it all.
void CPlaybackController::DrainSound()
{
    const uint32_t start = GetTickCount();
    // The end is seen a little before the movie's length: the engine may
    // still be handing over its last sound, which stopping it would lose.
    m_Engine->WaitSoundDelivered(kDrainLimitMs);
    // The sound thread takes what the ring holds. A busy machine may keep
    // it from running for a while: only the deadline gives up on it, since
    // a stop after it drops what it has not taken.
    uint32_t spent = GetTickCount() - start;
    if (spent < kDrainLimitMs) {
        m_SoundWorker.WaitFor(std::stop_token(), std::chrono::milliseconds(kDrainLimitMs - spent),
                              [this] { return m_SoundRingBuf.GetValidSize() == 0; });
    }
    if (m_SoundRingBuf.GetValidSize() == 0) {
        // The sound chain's own delay: its last piece follows.
        m_SoundTailPending = 1;
        m_SoundTailReq = true;
        const uint8_t wake = 0;
        m_SoundRingBuf.Write(&wake, 1, 0);
        spent = GetTickCount() - start;
        if (spent < 2 * kDrainLimitMs)
            m_SoundTailPending.WaitClear(std::chrono::milliseconds(2 * kDrainLimitMs - spent));
        m_SoundTailReq = false;
        m_SoundTailPending = 0;
    }
    // A remainder shorter than a slice plays with silence after it, unless
    // the device ran dry waiting for it: the end is seen by the pictures,
    // which may come well after the sound ran out (pictures slower than the
    // machine), and the remainder would then play as a click after a
    // silence.
    if (!m_Sound.StarvedSinceWrite()) {
        m_Sound.PlayOut();
        m_Sound.WaitPlayed(kDrainLimitMs);
    } else {
        // The last slices taken are still in the device's and the sound
        // server's buffers, which closing discards.
        Sleep(kDrainDeviceMs + static_cast<uint32_t>(CSound::DeviceAheadMs()));
    }
}

void CPlaybackController::close()
{
    if (m_DrawThreadBusy) stop();
    LockLibrary();
    // The engine and the file object go together under the movie lock, so
    // that another thread never reads a closed engine beside a file that
    // still looks open, nor a freed file object.
    std::unique_ptr<CFileObj> closed;
    {
        const auto lock = LockMovie();
        m_Engine->Close();
        closed.reset(m_FileObj);
        m_FileObj = nullptr;
    }
    if (closed != nullptr && PlayerState().m_Config.m_Individual != 0) {
        const std::string folder = LibraryFolder();
        if (LibraryShowFile(closed.get())) {
            const int index = LibraryFindEntry(closed.get());
            if (index >= 0) LibraryStorePlayParam(index);
        }
        LibraryShowFolder(folder);
    }
    m_Sound.Close();
    closed.reset();
    m_HasSound = false;
    if (IVideoView* video = VideoView()) {
        video->FreeRawData();
        if (m_TargetView == 0) video->repaint();
    }
    UnlockLibrary();
}

void CPlaybackController::CloseEngineKeepFile()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto movie = LockMovie();
    m_Engine->Close();
}

void CPlaybackController::ExeSeek(double seconds)
{
    const int32_t before = m_PlayStat;
    if (before == 1) stop();
    m_Engine->SeekTo(seconds);
    if (before == 1) play();
}

void CPlaybackController::seekto(double seconds)
{
    stop();
    m_Engine->SeekTo(seconds);
    play();
}

void CPlaybackController::draw(bool decode)
{
    if (m_Finished || m_DrawThreadBusy || LibraryPlaysPreview()) return;
    std::lock_guard<std::mutex> lock(m_Mutex);
    IVideoView* video = VideoView();
    if (!m_Engine->IsOpen() || video == nullptr) return;
    if (!decode && video->RedrawLastRawData()) return;
    const int32_t cx = m_Engine->GetWidth();
    const int32_t cy = std::abs(m_Engine->GetHeight());
    if (cx <= 0 || cy <= 0) return;
    // A record of our own in place of one of the engine's pool: the pool
    // belongs to the engine's delivery, which does not run here.
    if (m_StillFrame.cx != cx || m_StillFrame.cy != cy || m_StillFrame.pixels == nullptr) {
        m_StillPixels = std::make_unique<uint32_t[]>(static_cast<size_t>(cx + 16) * (cy + 16));
        m_StillFrame.pixels = m_StillPixels.get();
        m_StillFrame.cx = cx;
        m_StillFrame.cy = cy;
    }
    if (m_Engine->GetVideoFrame32(m_StillFrame.pixels, 1) != 0) video->DrawRawData(m_StillFrame.pixels, cx, cy, true);
}

void CPlaybackController::ClearCmdQue() { DiscardQueuedCommands(m_CmdQue); }

void CPlaybackController::setTimer(int id, int32_t periodMs)
{
    if (id == kPositionTimer || id == kControlBarTimer) StartTimer(id, periodMs);
}

void CPlaybackController::killTimer(int id)
{
    if (id == kPositionTimer || id == kControlBarTimer) StopTimer(id);
}

void CPlaybackController::onTimer0()
{
    // The timer's thread is not the command thread, whose stop may come
    // after a tick was already due: the engine is read under the movie lock.
    double t = 0.0;
    double end = 0.0;
    bool error = false;
    bool nothing = false;
    {
        const auto lock = LockMovie();
        if (m_FileObj == nullptr) return;
        t = m_Engine->GetCurSec();
        end = m_Engine->GetAllSec();
        error = m_Engine->IsPlayError();
        // A movie that opens and then yields nothing (its reader at the end
        // at once, or failing) is an error, never a silent stop at the "end".
        nothing = m_Engine->IsPlayingNothing() && (t >= end - kEndMarginSec || error);
    }
    if (nothing) {
        PostCmd(m_CmdQue, CMD_STOP);
        killTimer(kPositionTimer);
        ShowMessageBox(kPlayErrorText, kOneOkButton);
        return;
    }
    if (t >= end - kEndMarginSec) {
        PostCmd(m_CmdQue, PlayerState().m_Config.m_PlayAll != 0 ? CMD_PLAY_NEXT_AT_END : CMD_STOP);
        killTimer(kPositionTimer);
        return;
    }
    if (IControlView* control = ControlView()) control->SetCurPos(t);
    if (error) {
        PostCmd(m_CmdQue, CMD_STOP);
        killTimer(kPositionTimer);
        ShowMessageBox(kPlayErrorText, kOneOkButton);
    }
}

void CPlaybackController::onTimer1()
{
    if (!m_FullScreenTimerOn) return;
    if (InMouseControl() || ControlBarShowsPreview()) {
        m_LastMouseOnTick = Tick();
        return;
    }
    if (m_TargetView == 1) {
        if (!m_HideCursor) {
            PostCmd(m_CmdQue, CMD_HIDE_CONTROL);
            m_HideCursor = true;
        }
        return;
    }
    if (Tick() - m_LastMouseOnTick < kHideControlAfterMs || m_HideCursor || ControlBarButtonHeld()) return;
    PostCmd(m_CmdQue, CMD_HIDE_CONTROL);
    m_HideCursor = true;
}

bool CPlaybackController::InMouseControl()
{
    if (!ControlBarShown()) return false;
    double px = 0;
    double py = 0;
    double ox = 0;
    double oy = 0;
    tagRect bar;
    if (!GetPointerPos(&px, &py) || !GetWindowOrigin(&ox, &oy) || !GetControlBarFrame(&bar)) return false;
    const double left = ox + bar.x;
    const double top = oy + bar.y;
    return px >= left && px <= left + bar.width && py >= top && py <= top + bar.height;
}

uint32_t CPlaybackController::Tick() { return GetTickCount(); }
bool CPlaybackController::GetPointerPos(double*, double*) { return false; }
bool CPlaybackController::GetWindowOrigin(double*, double*) { return false; }
bool CPlaybackController::GetControlBarFrame(tagRect*) { return false; }

std::string CPlaybackController::LibraryFolder()
{
    IThumbnailView* library = ThumbnailView();
    const char* name = library != nullptr ? library->Filer()->GetCurDirName() : nullptr;
    return name != nullptr ? name : "";
}

bool CPlaybackController::LibraryShowFile(const CFileObj* file)
{
    IThumbnailView* library = ThumbnailView();
    if (library == nullptr) return false;
    library->syncToFilePath(file);
    return true;
}

int CPlaybackController::LibraryFindEntry(const CFileObj* file)
{
    IThumbnailView* library = ThumbnailView();
    if (library == nullptr) return -1;
    IQrvFiler* filer = library->Filer();
    for (int no = 1; no <= filer->GetFileCount(); ++no) {
        const int index = filer->GetFileIndex(no);
        const CFileObj* entry = filer->GetFileObj(index);
        if (entry != nullptr && entry->IsSameLocation(file) && std::strcmp(entry->GetPath(), file->GetPath()) == 0)
            return index;
    }
    return -1;
}

int CPlaybackController::getSeekPreviewMode()
{
    // The control bar asks on its own thread.
    const auto lock = LockMovie();
    if (!m_Engine->IsOpen()) return 0;
    const bool remote = m_FileObj != nullptr && m_FileObj->IsRemote();
    const int stored = remote ? PlayerState().m_Config.m_SeekPreviewNet : PlayerState().m_Config.m_SeekPreviewLocal;
    int mode = stored > 0 ? stored - 1 : 0;
    bool noPicture = !m_Engine->HasVideo();
    if (remote) {
        const BITMAPINFOHEADER* video = m_Engine->GetVideoFormat();
        noPicture = noPicture || (video != nullptr && std::memcmp(&video->biCompression, "----", 4) == 0);
    } else {
        noPicture = noPicture || m_Engine->IsAudioOnly();
    }
    if (noPicture) mode &= ~2;
    return mode;
}

tagGetMovieImageObj* CPlaybackController::makeGetMovieImageObj()
{
    std::lock_guard<std::mutex> lock(m_PreviewMutex);
    // The control bar's thread: the open movie and its generation are read
    // together under the movie lock, and the preview opens a copy.
    std::unique_ptr<CFileObj> file;
    uint64_t generation = 0;
    {
        const auto movie = LockMovie();
        if (m_FileObj == nullptr) return nullptr;
        generation = m_OpenGeneration;
        if (!m_PreviewEngine || m_PreviewGeneration != generation) file = std::make_unique<CFileObj>(*m_FileObj);
    }
    if (file != nullptr) {
        auto engine = std::make_unique<CVideoFile>();
        m_PreviewEngine.reset();
        m_PreviewGeneration = 0;
        if (engine->Open(file.get()) != 0 || !engine->HasVideo() || engine->IsAudioOnly()) return nullptr;
        m_PreviewEngine = std::move(engine);
        m_PreviewGeneration = generation;
        ++m_PreviewOpens;
    }
    auto* obj = new tagGetMovieImageObj;
    obj->engine = m_PreviewEngine.get();
    return obj;
}

uint32_t* CPlaybackController::getMovieImage(tagGetMovieImageObj* obj, double seconds, int32_t* width, int32_t* height)
{
    if (obj == nullptr || obj->engine == nullptr) return nullptr;
    CVideoFile* engine = obj->engine;
    const int32_t cx = engine->GetWidth();
    const int32_t cy = std::abs(engine->GetHeight());
    if (cx <= 0 || cy <= 0) return nullptr;
    engine->SeekTo(seconds);
    // The decoders write into a picture with a margin of 16 on each side.
    // It is not zeroed first: a decoded picture fills it, and clearing a
    // 1080p picture for nothing costs the preview more than its scaling.
    // Only a picture that could not be made is cleared (black).
    const size_t count = static_cast<size_t>(cx + 16) * (cy + 16);
    auto* pixels = new uint32_t[count];
    if (engine->GetVideoFrame32(pixels, 1) == 0) std::fill(pixels, pixels + count, 0u);
    for (size_t i = 0; i < static_cast<size_t>(cx) * cy; ++i) pixels[i] |= 0xFF000000u;
    *width = cx;
    *height = cy;
    return pixels;
}

void CPlaybackController::deleteGetMovieImageObj(tagGetMovieImageObj* obj) { delete obj; }

void CPlaybackController::GetVolumeLevel(int32_t bits, int32_t channels, const uint8_t* buf, int32_t bytes)
{
    int32_t left = 0;
    int32_t right = 0;
    MeasureVolumeLevel(bits, channels, buf, bytes, &left, &right);
    if (IVideoView* video = VideoView()) video->SetVolumeLevel(left, right);
}

void CPlaybackController::SetupEqualizer(CWave* wave, tagEqualizerPara* para, int init)
{
    if (wave != nullptr) ::SetupEqualizer(*wave, para, init, *PlayerState().m_PublishedSound.Get());
}

}  // namespace zemplayer
