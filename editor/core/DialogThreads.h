#pragma once
// The editor's dialog threads: every dialog of the main window runs on a
// thread of its own started by a menu action (AppDelegate::startDlgThread),
// which shows the dialog modal or modeless by the dialog style and then
// applies its result, on that thread or in a block on the main thread.
//
// DialogThreads is the table of those threads, one entry per menu action:
// its thread function, or none while its dialog does not exist (the menu
// keeps that item disabled). The window layer fills the entries whose
// dialogs it has (InstallEditorDialogThreads); the two questions, stop and
// quit, need only the host's message box and are filled here.
//
// The Apply* functions are what follows a dialog, each tested without it:
// the dialog's thread calls them with the dialog's results.
//
// Exports the output threads start are registered as ExportHook entries;
// a popup entry whose export is not registered cannot be chosen, and an
// output thread with no registered choice stays empty (disabled).

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace zemcut {

class AppDelegate;
class IMixAudio;

enum class DlgThreadId : int {
    FileNew,
    TransitionAdd,
    TelopPic,
    Zoom,
    ChangeAudio,
    AudioMix,
    FileInfo,
    SetupZEM,
    MP4Enc,
    WAVEnc,
    M4AEnc,
    Trimming,
    Aspect,
    Filter,
    NoizeF,
    Equalizer,
    AudioDelay,
    OutPicture,
    OutSound,
    OutVideo,
    OutReverse,
    OutEncode,
    OpStopReq,
    ShouldClose,
    FileListOut,
    Version,
    Count
};
constexpr int kDlgThreadCount = static_cast<int>(DlgThreadId::Count);

struct tagDlgThreadEntry {
    const char* name;    // "DlgThread_Version"
    const char* action;  // the menu action that starts it, "onAppAbout"
    std::function<void()> thread;
};

// An export as the output threads start it: run(type, UTF-8 path) on the
// main thread; bit n of `choices` set when popup choice n is built.
struct tagExportHook {
    std::function<void(int32_t type, const char* path)> run;
    uint32_t choices = 0;
};

// The inputs of an output thread's choice dialog and its save panel's
// default names by choice.
struct tagOutputChoiceTable {
    DlgThreadId id;
    const char* title;
    int32_t itemNum;
    const char* items[3];
    const char* defaultNames[3];
    // -1: the plain choice (no speed); else the pitch box is shown when 1.
    int32_t useAudio;
};

// What an output choice dialog gives back on OK.
struct tagOutputChoice {
    int32_t selectedNo = 0;
    bool useSpeed = false;
    bool usePitch = false;
    double speed = 0.0;
};

// The transition dialog's choice.
struct tagTransitionChoice {
    int32_t type = 0;
    double seconds = 0.0;
};

extern const char kOutputComment[];      // "出力形式を選択して下さい"
extern const char kTransitionTooLong[];  // "期間が長すぎます"
extern const char kOutputNotWritable[];  // "出力ファイルに書き込めません\n\n処理を中止します"
extern const char kAskStopOperation[];   // the stop question
extern const char kAskStopAndQuit[];     // the quit question
constexpr uint32_t kYesNoMessage = 18;   // two buttons, "はい" and "いいえ"
constexpr uint32_t kOneButtonMessage = 1;

// The title, choices and default file names of an output thread (OutPicture
// .. OutEncode); NULL for other threads.
const tagOutputChoiceTable* OutputChoiceTable(DlgThreadId id);

class DialogThreads {
public:
    // Fills the stop and quit questions and makes the controller's close
    // while an operation runs start the quit question.
    explicit DialogThreads(AppDelegate& app);
    ~DialogThreads();
    DialogThreads(const DialogThreads&) = delete;
    DialogThreads& operator=(const DialogThreads&) = delete;

    tagDlgThreadEntry& entry(DlgThreadId id) { return m_Entries[static_cast<size_t>(id)]; }
    // By thread name or menu action (with or without a trailing ':'); NULL
    // when none.
    tagDlgThreadEntry* find(const std::string& nameOrAction);
    void set(DlgThreadId id, std::function<void()> thread) { entry(id).thread = std::move(thread); }
    bool enabled(DlgThreadId id) { return static_cast<bool>(entry(id).thread); }
    // Starts the entry's thread. false when it is empty or a dialog thread
    // already runs. Main thread.
    bool start(DlgThreadId id);

    // ---- exports the output threads start ----
    tagExportHook saveFile;     // still picture: choice 0 jpg, 1 png, 2 bmp
    tagExportHook audioEncode;  // sound track: 0 WAV, 1 M4A
    tagExportHook movieEncode;  // movie: 0 ZEM, 1 MP4 (+128 video only)
    tagExportHook outReverse;   // reversed movie: 0 ZEM, 1 MP4
    // The choices of an output thread that can be made (bit n: choice n).
    uint32_t outputChoices(DlgThreadId id);

    // ---- the two questions (dialog thread) ----
    // "はい": stop request, then back only once the operation has ended
    // (polled every 10 ms).
    void DlgThread_OpStopReq();
    // "はい": stop request, wait (every 100 ms), then the main thread ends
    // the program (the quit saves the settings).
    void DlgThread_ShouldClose();

    // ---- output threads' results ----
    // OK of an output dialog (dialog thread): the choice into the state's m_OutputType
    // (+128 for the video track), the speed settings into the controller.
    void applyOutputChoice(DlgThreadId id, const tagOutputChoice& choice);
    // After the save panel (main thread): starts the thread's export with
    // the state's m_OutputType as it is now. A reversed movie's file is made empty
    // first; when that fails the user is told and nothing starts. false
    // when nothing started.
    bool startOutput(DlgThreadId id, const char* path);

    AppDelegate& app() { return m_App; }

private:
    tagExportHook* outputHook(DlgThreadId id);
    // Asks "はい" / "いいえ"; on yes sets the stop request and waits for the
    // operation's end (with a deadline). true on yes once it has ended.
    bool askStop(const char* text);

    AppDelegate& m_App;
    std::array<tagDlgThreadEntry, kDlgThreadCount> m_Entries;
};

// ---- what follows the dialogs (main thread unless said) ----

// Adds the chosen transition after the current item: stops playback; for
// the GIF-mask type asks `chooseGif` for the mask (false: cancelled, ends
// silently); refuses with "期間が長すぎます" a duration that is not above 0
// or not below the current timeline length of either neighbour. true when
// the transition was added.
bool ApplyTransitionAdd(AppDelegate& app, const tagTransitionChoice& choice,
                        const std::function<bool(std::string& path)>& chooseGif);
// After the composition dialog, whatever its result: the placement area
// off, the control bar's composition marks rebuilt from the list, the
// preview redrawn.
void ApplyTelopMarks(AppDelegate& app);
// After the zoom dialog, whatever its result: placement area off, redraw.
void ApplyZoomClosed(AppDelegate& app);
// After a settings dialog, whatever its result: the caption, and with
// `redraw` the preview (aspect, filter, noise filter; the equalizer and the
// audio delay change no picture).
void ApplySettingsClosed(AppDelegate& app, bool redraw);
// After the mixer dialog (on the dialog thread): with `use` off the mixed
// sound goes off; else the mixer feeds the sound ring and becomes the edit
// list's sound, named after its only file (`onlyFileName`, given by the
// caller when the mixer holds one) or "ミキシング音声", with its end as the
// period, and is moved to the current position within that period. A
// mixer whose end is not above 0 cannot loop: the mixed sound goes off.
void ApplyAudioMix(AppDelegate& app, IMixAudio& mix, bool use, const char* onlyFileName);
extern const char kMixedSoundName[];  // "ミキシング音声"

// The menu actions the new-file step runs; an empty one is skipped.
struct tagNewFileActions {
    std::function<void()> fileOpen;     // choose and open a movie
    std::function<void()> fileClose;    // stop and empty the edit list
    std::function<void()> optionNoUse;  // every edit option back to its default
};
// After the new-file dialog's OK: the rotation for movies opened next from
// the settings; the open action when `checkOpen`, else the close action;
// the mixed sound off; the composition list (with its readers and
// pictures) and the zoom list emptied with their marks; every option off.
void ApplyNewFile(AppDelegate& app, bool checkOpen, const tagNewFileActions& menu);

// The trimming dialog's results.
struct tagTrimmingResult {
    int64_t result = 0;  // 1: OK
    bool checkUse = false;
    int32_t x = 0;
    int32_t y = 0;
    int32_t cx = 0;
    int32_t cy = 0;
    bool mouseRequest = false;  // the user asked to draw the rectangle
};
// Before the trimming dialog (its menu action has turned trimming and
// aspect off and kept them in the backups): whether the dialog may offer
// the mouse (a current item with a picture); the preview is redrawn whole.
bool PrepareTrimming(AppDelegate& app);
// After the trimming dialog (dialog thread). Cancel: trimming as before.
// OK: trimming and the rectangle from the dialog. true: the user asked to
// draw the rectangle; the caller has the preview take it and the thread
// ends with the aspect still off (the dialog opens again after the
// drawing). Otherwise the aspect switch comes back, the open reader is
// cropped when trimming is on, and the caption and the preview follow on
// the main thread.
bool ApplyTrimmingResult(AppDelegate& app, const tagTrimmingResult& r);

// What the file information dialog is given of the current item.
struct tagFileInfoInputs {
    std::string path;
    int32_t kind = 0;
    double seconds = 0.0;  // its length on the timeline
    int32_t cx = 0;
    int32_t cy = 0;
};
// false when there is no current item.
bool FileInfoInputs(AppDelegate& app, tagFileInfoInputs* out);

}  // namespace zemcut
