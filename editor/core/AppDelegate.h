#pragma once
// ZEMCut's controller: the program's shared state, the launch and the quit,
// the main window's three presentations (normal with the control bar, simple
// display without it, system full screen with an auto-hiding bar) and the
// command thread's start. It reaches the window only through IEditorHost.
// It is the command thread's target (EditCommandTargets.h); the playback,
// edit-list and sound calls there are stand-ins until those parts exist.
//
// Threads: every method runs on the main thread unless it says otherwise.
// m_InOperation and m_StopReq are flags between the main thread and a
// long operation's worker.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CPublished.h"
#include "EditCommandTargets.h"
#include "EditList.h"
#include "EditorConfig.h"
#include "EditorHost.h"
#include "ExportEngine.h"
#include "FullScreenAutoHide.h"
#include "MovieListFile.h"
#include "PreviewRender.h"
#include "ProgressMode.h"
#include "Worker.h"
#include "winport.h"

class CAviFile;
class CWave;
struct tagAVFClipReadObj;
struct tagEqualizerPara;
struct tagVideoQUE;

namespace zemcut {

class CBilateralFilter;
class CSound;
struct tagVFObj;
struct tagGetMovieImageObj;
class ExportFrameShaper;
struct tagSoundShaper;

// One export slot, shared by the starter and one export thread. The starter
// fills it before the thread starts; the thread clears `running` at its end.
struct tagEncodeParam {
    HANDLE m_Event = nullptr;  // auto-reset, unsignalled at start
    HANDLE m_Mutex = nullptr;  // the controller's shared m_EncodeMutex
    char path[1024] = {};      // this part's output
    double startSec = 0.0;     // the part's range on the timeline
    double endSec = 0.0;
    int32_t startNo = 0;  // item holding startSec, and startSec minus its start
    double startOffset = 0.0;
    int32_t endNo = 0;
    double endOffset = 0.0;
    uint32_t maxLevel = 0;  // peak of the range (16-bit scale), 0 when not measured
    int32_t progress = 0;   // percent; under m_EncodeMutex
    uint32_t anaNum = 0;
    int64_t* anaData = nullptr;
    std::atomic<int32_t> running{0};
};

// The frames and states one layout pass gives the window's two views.
struct tagEditorLayout {
    tagWindowFrame bar;
    tagWindowFrame preview;
    bool barVisible = true;
    int level = 0;
    EditorFocus focus = EditorFocus::ControlBar;
};

// Layout of a content area of cx x cy (y from the top): the bar is the
// bottom 64 rows; in full screen and in simple display the preview takes
// everything.
tagEditorLayout ComputeEditorLayout(int cx, int cy, bool fullScreen, bool fullWindow);

// True when the launch document is a movie list: its last four characters
// are '.' and M, V, L in either case.
bool IsMovieListName(const char* path);

class AppDelegate : public IEditCommandTarget {
public:
    static constexpr int kEncodeSlots = 16;
    static constexpr int kSoundRingBytes = 192000;

    explicit AppDelegate(IEditorHost* host);
    ~AppDelegate() override;
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // ---- launch and quit ----
    // The launch: initial state, the sound ring, the settings (loaded, or
    // the defaults; then repaired), background activity, rotation, the
    // launch document and the window's first presentation.
    void applicationDidFinishLaunching();
    void initProperty();
    // Opens the launch document when there is one (after the settings).
    void openLaunchDocument();
    // Shows the window in its stored presentation and starts the command thread.
    void launchBlock();
    // Closing the window or the quit item: false while an operation runs
    // (the close dialog is asked instead), else the application is asked to
    // end and true returned.
    bool windowShouldClose();
    void onTerminateRequest() { windowShouldClose(); }
    void ExeTerminate();
    // The quit: stop request and wait for a running operation, end the
    // command thread, store the frame and full-screen state, save. Then
    // waits for the command thread to end, handling main-thread events.
    void applicationWillTerminate();

    // ---- settings ----
    int loadConfig();
    int saveConfig();
    void setDefaultConfig();
    // loadConfig, else setDefaultConfig; then the repair of damaged fields
    // (one stderr line each); binds the framework's settings record to
    // the block. Returns loadConfig's result.
    int loadOrDefaultConfig();
    static char* getStrVal(const char* text, int position) { return GetColonField(text, position); }
    static int getIntVal(const char* text, int position) { return GetColonInt(text, position); }
    static double getDoubleVal(const char* text, int position) { return GetColonDouble(text, position); }

    // ---- documents (built by later parts; until then they fail) ----
    bool fileOpen(const char* path) override;
    bool fileAdd(const char* path) override;
    // Replaces the edit list with a movie list's (MovieListFile.h); a file
    // that is not a list changes nothing. The caller's thread.
    bool listOpen(const char* path) override;

    // ---- movie lists (MovieListFile.cpp) ----
    // The choice of the last save-options dialog.
    tagSaveOption m_SaveOption{};
    // The first path without a relative form to folder under the options,
    // "" when none. Any thread.
    std::string GetErrorRelativePath(const char* folder, const tagSaveOption& option);
    // Saves the edit as a movie list at path with m_SaveOption; a refusal
    // or a failure is told in a message box and no file is made. Main thread.
    bool onFileListOut1(const char* path);

    // ---- the edit list (any thread: each call takes the timeline lock,
    // so list changes, seeks, starts and stops run one after another) ----
    // 1 when the item was added / inserted / deleted, else 0 (unchanged).
    int32_t addPlayList(const tagaddPlayListParam* param);
    int32_t insPlayList(const taginsPlayListParam* param);
    // Negative: the current item.
    int32_t delPlayList(int32_t index);
    void clearPlayList();
    // Both take ownership of the array (new[]).
    void updateTelopPic(int32_t n, tagTelopPicItem* items);
    void updateZoomArea(int32_t n, tagZoomAreaItem* items);
    // The control bar's composition marks, made anew from the list.
    void sendTelopPicMarks();
    // The control bar's zoom marks, made anew from the list. Any thread.
    void sendZoomMarks();
    // The replacement sound: with a path, its name for the caption and its
    // period in seconds, and mixing on; NULL: mixing off, period -1. Then
    // the caption. Any thread.
    void setAudio(const char* path, double seconds);
    void SetMixSoundOff() { setAudio(nullptr, 0.0); }
    // The open reader's crop from the trimming settings: the rectangle when
    // trimming is on, else none. Any thread.
    void applyCropToReaders();
    // The control bar's caption and the window title.
    void setControlWndText();
    int32_t editListCount() override;
    // A copy of the list and the current item, taken under the lock.
    EditList editListSnapshot(int32_t* current = nullptr);

    // ---- timeline playback (any thread but the clock's, which is main) ----
    void playStart(bool excludeAudio) override;
    void playStop(bool excludeAudio) override;
    // The play item of the menu: stop while playing, else start; the check
    // and the call under one hold of the timeline lock.
    void playToggle();
    void exeSeek(double seconds, bool excludeAudio) override;
    // Drops queued preview frames and, unless excludeAudio, queued sound.
    void clearBuffers(bool excludeAudio);
    // The playback clock, every 30 ms on the main thread while playing.
    void onTimer0();
    void goto_NextFrame() override { step(EditStep::NextFrame); }
    void goto_BeforeFrame() override { step(EditStep::BeforeFrame); }
    void goto_Next1Sec() override { step(EditStep::Next1Sec); }
    void goto_Before1Sec() override { step(EditStep::Before1Sec); }
    void goto_NextLine() override { step(EditStep::NextLine); }
    void goto_BeforeLine() override { step(EditStep::BeforeLine); }
    // To the start or end mark; nothing while it is unset.
    void goto_StartMark() { gotoMark(0); }
    void goto_EndMark() { gotoMark(1); }
    // The current reader's sound level into the sound output's level fields.
    void getCurVolumeLevel();
    // The ten band gains of the settings into eq (and the boost unless
    // skipBoost).
    static void SetupOutputEqualizer(const tagEditorConfig& settings, CWave* wave, tagEqualizerPara* eq,
                                     bool skipBoost);
    // The current reader's picture at its position (RGB32, top row first)
    // into out, sized to it; false without a reader or picture. The pixels
    // a reader does not deliver keep `fill`.
    bool grabCurrentFrame(std::vector<uint32_t>& out, int32_t& cx, int32_t& cy, uint32_t fill = 0);

    // ---- the seek preview's frame grabber (main thread) ----
    // the settings' m_SeekPreview: bit 0 the time, bit 1 the picture.
    int32_t getSeekPreviewMode();
    // A grabber for the item holding the timeline time, or NULL when none
    // does or it has no video. A reader that cannot be opened gives a
    // grabber without pictures.
    tagGetMovieImageObj* makeGetMovieImageObj(double sec);
    // The picture at a timeline time as new[] w x h pixels, top row first,
    // alpha 0xFF (the caller frees it); NULL when the time lies in another
    // item than the grabber's, or no picture can be read.
    uint32_t* getMovieImage(tagGetMovieImageObj* obj, double sec, int32_t* width, int32_t* height);
    void deleteGetMovieImageObj(tagGetMovieImageObj* obj);
    // Which reader is open for the current item (tests): 0 none, else the kind.
    int32_t openReaderKind();
    CSound* sound() { return m_Sound.get(); }
    // No sound output exists yet: the volume has nowhere to go.
    void setSoundVolume(double) override {}
    void setM_TelopAreaX(int32_t x) override { m_TelopAreaX = x; }
    void setM_TelopAreaY(int32_t y) override { m_TelopAreaY = y; }

    // The control bar's model, set by the window once its bar exists (any
    // thread may read it).
    void setControlBar(IControlBarModel* bar) { m_ControlBar = bar; }
    IControlBarModel* controlBar() override { return m_ControlBar.load(); }
    void commandTaken(int32_t cmd, int32_t arg) override;

    // ---- window notifications ----
    void windowDidResize();
    void windowWillEnterFullScreen();
    void windowDidChangeBackingProperties();
    void onFullScreenTimer();

    // ---- window blocks the command thread asks for (main thread) ----
    void enterSimpleDisplay() override;
    void leaveSimpleDisplay() override;
    void fullScreen() override;
    void toggleFullScreenKeepingLevel() override;
    void redrawControlBar() override;
    void dispCurFrame() override;

    // ---- dialog threads ----
    // Starts a detached thread running `selector` (a dialog and what follows
    // it) while the main window refuses to close; at its end a block on the
    // main thread clears m_ModelessDlgExist and runs endDlgThread. One at a
    // time: false, nothing started, while one runs or when the system
    // refuses the thread. Main thread.
    bool startDlgThread(std::function<void()> selector);
    // The window closes again; it is laid out anew and raised. Main thread.
    void endDlgThread();
    // ---- preview (PreviewRender.cpp) ----
    // The draw thread of a play: takes the state's m_DrawQue's frames into the preview
    // until a NULL record, then clears the state's m_PreviewDrawRunning; on m_PreviewDraw.
    static void PreviewDrawThreadProc(AppDelegate* self);
    // With m_Mutex held, any thread: copies p (cx x cy, top row first; NULL
    // for none) into the preview buffer, runs the picture chain and the
    // overlays on it and asks for a redraw. The buffer is replaced only when
    // the size changes.
    void drawRawData(const uint32_t* p, int32_t cx, int32_t cy);
    // The picture chain on one frame of layout `type` (PictureChain.h).
    // An export passes the settings it started with; the preview its copy
    // of the published ones.
    void exeFilterWithTelop(const tagEditorConfig& settings, void* frame, int32_t cx, int32_t cy, int32_t type,
                            double sec);
    void addTelopArea(uint32_t* frame, int32_t cx, int32_t cy);
    void addVolume(uint32_t* frame, int32_t cx, int32_t cy);
    void addProgress(uint32_t* frame, int32_t cx, int32_t cy);
    PreviewBuffer* previewBuffer() { return &m_Preview; }
    // ---- output frame and sound shaping (ExportShaping.cpp; export threads) ----
    // The picture chain, the aspect step and the fit step on one frame with
    // this thread's shaper: the picture to write, the record sized to it;
    // NULL for a frame without a picture (ExportFrameShaper::shape).
    uint8_t* makeOutFrameForEncode(tagVideoQUE* frame, ExportFrameShaper* shaper, const tagEditorConfig& settings);
    // Equalizer and volume of the shaper's block with the range's peak; the
    // block is emptied.
    static void makeOutAudioForEncode(tagSoundShaper* shaper, uint32_t maxLevel);
    static void MakeSpeedChangeData(int32_t channels, double speed, const int16_t* in, int32_t inBytes, int16_t* out,
                                    int32_t outBytes);
    static void changeAudioLevel(uint32_t normalize, uint32_t agc, int32_t bits, uint8_t* buf, int32_t bytes,
                                 int32_t maxLevel, double* gain);
    static uint32_t getAudioMaxLevel(const uint8_t* buf, int32_t bytes, int32_t bits);
    // Peak of the edit list's mixed sound between two timeline seconds, with
    // the output equalizer when it is on, measured on a private copy of the
    // mixer's list; progress into m_LastProgress, ends early on m_StopReq.
    // 0 without mixer files.
    // An export passes the settings it started with.
    uint32_t GetMixAudioMaxLevel(const tagEditorConfig& settings, int32_t rate, int32_t channels, int32_t bits,
                                 double startSec, double endSec);
    // Peak of the timeline range as the export will hear it (44,100 Hz,
    // stereo, 16 bits; no speed change or pitch): the mixed sound when it
    // replaces the edit list's, unless `ownSound` asks for the edit list's
    // own sound (the sound-only exports, which never write the mix). The
    // export shows its "音量確認中" progress around the call; 0 when stopped.
    uint32_t allAudioMaxLevel(const tagEditorConfig& settings, double startSec, double endSec, bool ownSound = false);
    // The area the zoom and composition dialogs show over the preview (set
    // by those dialogs, cleared by their threads), and the zoom item whose
    // rectangle the zoom dialog shows.
    std::atomic<bool> m_TelopAreaReq{false};
    std::atomic<int32_t> m_TelopAreaCX{0};
    std::atomic<int32_t> m_TelopAreaCY{0};
    std::atomic<int32_t> m_ZoomTestNo{0};
    // Progress display of a running export: on/off, the blink step 0..9,
    // percent done, the bar's colour (0x00RRGGBB) and text (m_ProgressStr).
    std::atomic<bool> m_ProgressMode{false};
    std::atomic<int32_t> m_ProgressStep{0};
    std::atomic<int32_t> m_LastProgress{0};
    uint32_t m_ProgressColor = 0x3399FF;

    // ---- movie export: the controller starts an export kind and shows its
    // progress; the loop, the readers and the shaping are the ExportEngine's
    // (ExportEngine.h). encSub_Progress and encSub_ReportStalledSources run
    // on an export thread as well ----
    // Bit 7 of type: picture only; low seven bits 0 the ZEM export, else
    // MP4. 0 when that export is not available.
    int32_t exeMovieEncode(int32_t type, const char* path);
    // The export kinds, registered by their writers; empty: not offered.
    std::function<int32_t(const char* path)> m_ZEMEncode;
    std::function<int32_t(const char* path)> m_MP4Encode;
    int32_t exeZEMEncode(const char* path) { return m_ZEMEncode ? m_ZEMEncode(path) : 0; }
    int32_t exeMP4Encode(const char* path) { return m_MP4Encode ? m_MP4Encode(path) : 0; }
    // The marked range: start mark or 0, end mark or the list's end.
    void encSub_MakeAreaData(double* sSec, double* eSec, int32_t* sNo, double* sOffset, int32_t* eNo, double* eOffset);
    void encSub_MakeAreaData1(double sSec, double eSec, int32_t* sNo, double* sOffset, int32_t* eNo, double* eOffset);
    // Publishes slot `slot`'s progress (the mean of all slots goes to
    // setProgress); 1 when a stop was asked for.
    int32_t encSub_Progress(int32_t slot, double curSec, double allSec);
    // After an export has ended: tells the user when a source stopped
    // delivering or could not be opened (main thread or export thread).
    void encSub_ReportStalledSources();

    int32_t m_EncodeThreadNum = 1;
    int32_t m_FirstTargetNo = 0;
    std::atomic<bool> m_OnlyVideoEncode{false};
    // A source of the running export stopped delivering or did not open.
    // An export clears it before its parts start and reports it through
    // encSub_ReportStalledSources once they have all ended.
    std::atomic<bool> m_EncodeStalled{false};
    // The export's tick and 1 ms sleep (tests drive them).
    tagPacingClock m_EncodeClock = SystemPacingClock();
    // The export's private mixer: a copy of the editor mixer's file list;
    // NULL when none can be made (the export then has no mixed sound).
    std::function<std::unique_ptr<IMixAudio>()> m_MakeEncodeMixer;
    // Readers the export opened so far, and open now (tests).
    std::atomic<int32_t> m_EncodeReaderOpens{0};
    std::atomic<int32_t> m_EncodeReadersOpen{0};
    // The sound-only export's kind: 0 WAV, 1 M4A (AudioExport.cpp).
    int32_t m_Encode_Type = 0;

    // ---- progress mode (ProgressMode.cpp) ----
    // Any thread (an export's worker as a rule): the fields are set at once,
    // so m_InOperation is 1 when the call returns; the 0.1 s blink timer is
    // started on the main thread through a queued call. name must outlive
    // the mode (a literal as a rule).
    void startProgressMode(const char* name, uint32_t color);
    // The worker's report: paces it by the published settings' m_LoadLimit (it may sleep
    // here, up to about 3 s), then the text "name p%" with p capped at 100.
    void setProgress(int32_t percent);
    // Any thread: mode off and m_InOperation 0 at once; the timer stops and
    // the preview is redrawn without the overlay on the main thread.
    void endProgressMode();
    // The blink timer's tick (main thread).
    void onTimer1();
    const char* m_ProgressName = "";
    std::atomic<uint32_t> m_ProgressStartTick{0};
    // The pacing's tick and sleep; tests set their own before the mode starts.
    tagPacingClock m_PacingClock = SystemPacingClock();

    IEditorHost* host() const override { return m_Host; }
    // Whether the caller runs on the thread that made the controller: the
    // main thread, where the settings record is written.
    bool onMainThread() const { return std::this_thread::get_id() == m_MainThread; }
    bool configLoaded() const { return m_ConfigLoaded; }
    bool commandThreadRunning() const { return m_CmdThreadRunning.load(); }

    // ---- state (m_PlayStat, m_GotoCmdWaitNum, m_InOperation and
    // m_StopReq come with the command target) ----
    double m_HiDpiRatio = 1.0;
    bool m_FullWindow = false;  // simple display
    bool m_ControlHide = false;
    bool m_InitEnd = false;
    tagAutoHideState m_AutoHide;
    bool m_ModelessDlgExist = false;
    bool m_LButtonOn = false;  // the control bar's left button is held
    uint32_t m_UseMixingAudio = 0;
    double m_AudioSec = 0.0;
    // The area the zoom and composition dialogs show (command thread).
    std::atomic<int32_t> m_TelopAreaX{0};
    std::atomic<int32_t> m_TelopAreaY{0};
    // The current item's reader: one of the three, or none.
    std::unique_ptr<CAviFile> m_AviFile;
    tagAVFClipReadObj* m_AVFObj = nullptr;
    tagVFObj* m_VFObj = nullptr;
    int32_t m_PlayListNow = -1;
    std::atomic<int32_t> m_PlayStopReq{0};
    int32_t m_AudioLoopPos = 0;
    tagTelopPic m_TelopPic{};
    tagZoomArea m_ZoomArea{};
    HANDLE m_Mutex = nullptr;  // recursive; guards the preview drawing
    char m_AudioTrackPath[1024] = {};
    char m_OutputPath[1024] = {};
    char m_ProgressStr[1024] = {};
    char m_WorkDir[1024] = {};
    const char* m_EncodeTempFileName = "ZEMCutTmp";
    tagEncodeParam m_EncodeParam[kEncodeSlots];
    HANDLE m_EncodeMutex = nullptr;

    // The close dialog (built by a later part). Empty: a close while an
    // operation runs is refused with one stderr line.
    std::function<void()> m_ShouldCloseDialog;
    // Speed change of the next export, pitch kept, speed factor (set by the
    // output dialog threads; the export applies the factor only with the
    // change on).
    std::atomic<bool> m_EncodeSpeedChange{false};
    std::atomic<bool> m_EncodeSpeedPitch{false};
    std::atomic<double> m_EncodeSpeed{0.0};
    // Trimming and aspect switches as they were when the trimming dialog
    // was first opened (set by its menu action, restored by its thread).
    bool m_BackupTrimmingUse = false;
    bool m_BackupAspectUse = false;
    // Called with the command of each item the command thread takes, before
    // it runs (the harness watches it). Set before the launch.
    std::function<void(int cmd, int arg)> m_CommandObserver;
    // Told of every document call before it runs (name of the call, path).
    std::function<void(const char* call, const char* path)> m_OpenObserver;
    // Told of each progress stage as it starts (its name), on the thread
    // that starts it; a stage too short for any look at the text is still
    // told. Set before the launch.
    std::function<void(const char* name)> m_ProgressObserver;

private:
    void step(EditStep which);
    void gotoMark(int32_t which);
    void closeReaders();
    void openReader(int32_t index);
    void seekReader(double itemSec);
    // The reader's position within the current item, seconds.
    double readerItemSec();
    void showRefusal(const char* path);
    bool probeOrRefuse(const char* path, tagaddPlayListParam* param);
    void updateBarForList();
    // Whether the replacement sound is in use with a period that can loop.
    bool mixing() const;

    // Guards the edit list and the playback state: m_EditList, m_PlayListNow,
    // the readers (m_AviFile, m_AVFObj, m_VFObj) and the sound and clock
    // members below up to m_EndPosted (m_Bilateral is m_Mutex's).
    // Taken by every edit-list and playback entry, always before m_Mutex and
    // never by the preview drawing; nothing waits for the main thread while
    // holding it. Recursive: the entries call each other under it (fileAdd
    // calls fileOpen, which calls playStop, clearPlayList and addPlayList,
    // and addPlayList calls exeSeek and dispCurFrame).
    std::recursive_mutex m_TimelineLock;
    EditList m_EditList;
    std::unique_ptr<CSound> m_Sound;
    // The noise filter's drivers and tables (made with m_Mutex; the picture
    // chain's noise step).
    std::unique_ptr<CBilateralFilter> m_Bilateral;
    bool m_SoundRunning = false;
    // An item whose file no longer opens plays by wall time: its position
    // at the start and when that was.
    double m_WallBaseSec = 0.0;
    std::chrono::steady_clock::time_point m_WallStart;
    double m_NoReaderSec = 0.0;  // position within a reader-less item when idle
    // Counts the readers' opens, closes and seeks: a reader's position reads
    // the same after a seek until its next picture is decoded, so a kept
    // preview picture tells a seek by this.
    std::atomic<uint32_t> m_ReaderMoves{0};
    // The clock posted its end-of-list or loop command for this play.
    bool m_EndPosted = false;

    // The preview's copy of the published settings (EditorState.h), under
    // m_Mutex: taken anew at the start of each frame (drawRawData,
    // dispCurFrame) when a change was published, so a picture dialog is
    // seen while it is open without the drawing reading what it writes.
    CPublishedCopy<tagEditorConfig> m_PreviewSettings;
    // The preview's buffer (the view reads it) and the progress pictures,
    // rebuilt at the start of each blink cycle under m_Mutex.
    PreviewBuffer m_Preview;
    std::atomic<bool> m_PreviewHasVideo{false};
    std::unique_ptr<uint32_t[]> m_ProgressText;
    int32_t m_ProgressTextCX = 0;
    int32_t m_ProgressTextCY = 0;
    int32_t m_ProgressTextFont = 0;
    std::unique_ptr<uint32_t[]> m_ProgressBar;
    int32_t m_ProgressBarCX = 0;
    int32_t m_ProgressBarCY = 0;
    int32_t m_ProgressCacheCX = 0;
    int32_t m_ProgressCacheCY = 0;
    // The darkened frame under the progress text and bar (the full display
    // only), kept for the export under m_Mutex, and what it was made from.
    std::vector<uint32_t> m_ProgressBase;
    tagProgressBaseKey m_ProgressBaseKey;
    bool m_ProgressBaseValid = false;
    int32_t m_ProgressBaseCX = 0;
    int32_t m_ProgressBaseCY = 0;
    bool m_KeepProgressBase = false;  // the next addProgress keeps its darkened frame
    void progressBaseKey(int32_t cur, int32_t cx, int32_t cy, tagProgressBaseKey* key);
    bool drawKeptProgressBase(const tagProgressBaseKey& key);
    void addProgressOverlay(uint32_t* frame, int32_t cx, int32_t cy);

    // The command thread's entry: CommandThreadProc on the state's m_CmdQue.
    static void* CommandThreadEntry(void* self);
    void storeFrame(bool fullWindow);
    void applyLayout(const tagEditorLayout& layout);

    IEditorHost* m_Host;
    const std::thread::id m_MainThread = std::this_thread::get_id();
    bool m_ConfigLoaded = false;
    bool m_PropertyDone = false;
    std::atomic<bool> m_CmdThreadRunning{false};
    HANDLE m_CmdThread = nullptr;  // the command thread; joined at the end of the quit
    std::atomic<IControlBarModel*> m_ControlBar{nullptr};
    // The draw thread of a play (PreviewDrawThreadProc): started by
    // playStart, joined by playStop after the NULL record (the destructor
    // stops a play first). Last, so that it goes before what it uses.
    zem::CWorker m_PreviewDraw;

public:
    // The threads of a running export or cut (LosslessCut, ZemExport): each
    // is joined once it has ended, at the latest by the destructor before
    // anything they use goes.
    zem::CWorkerSet m_OperationThreads;
};

}  // namespace zemcut
