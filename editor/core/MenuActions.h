#pragma once
// ZEMCut's main menu as logic: one entry per menu item in menu order (its
// outlet and action names, its menu and its Japanese title), the rule that
// enables each item and sets its check mark (validateMenuItem), and the
// actions themselves. The window builds its menu bar from the same table
// and asks validateMenuItem before a menu opens.
//
// The action table: every item has an action slot. The controller's own
// actions are filled here; an item whose dialog thread is empty, or whose
// export or tool belongs to a part that registers it later (registerAction
// or one of the typed targets below), has none and stays disabled.
//
// Threads: main thread only; the actions call the controller directly
// (its edit-list and playback entries take the timeline lock).

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace zemcut {

class AppDelegate;
class DialogThreads;
class EditList;
struct tagNewFileActions;
enum class DlgThreadId : int;

enum class MenuItem : int {
    Terminate,
    Version,
    FileNew,
    FileOpen,
    FileClose,
    FileAdd,
    FileCloseThis,
    FileAudioViewer,
    FileTransition,
    FileTelopPic,
    FileZoom,
    FileListIn,
    FileListOut,
    FileInfo,
    FileChangeAudio,
    FileAudioMix,
    OpNextFrame,
    OpBeforeFrame,
    OpNext1Sec,
    OpBefore1Sec,
    OpNextLine,
    OpBeforeLine,
    OpStartMark,
    OpEndMark,
    OpStopReq,
    OpPlay,
    OutAudioAna,
    OutVideoAna,
    OutClip,
    OutPicture,
    OutSound,
    OutVideo,
    OutCut,
    OutEncode,
    OutReverse,
    OutAudioChange,
    OptionZEM,
    OptionMP4,
    OptionWAV,
    OptionM4A,
    OptionLoad100,
    OptionLoad90,
    OptionLoad80,
    OptionLoad70,
    OptionLoad60,
    OptionLoad50,
    OptionLoad40,
    OptionLoad30,
    OptionLoad20,
    OptionLoad10,
    OptionSeekPreview0,
    OptionSeekPreview1,
    OptionSeekPreview2,
    OptionSeekPreview3,
    OptionTrimming,
    OptionAspect,
    OptionVideo,
    OptionNoiseF,
    OptionEqualizer,
    OptionAudioDelay,
    OptionNoUse,
    HelpOnline,
    Count
};
constexpr int kMenuItemCount = static_cast<int>(MenuItem::Count);

// The menus of the bar, left to right.
enum class MenuGroup : int { App, File, Operation, Output, Option, Help, Count };

struct tagMenuItemDef {
    MenuItem id;
    const char* outlet;  // "outletFileOpen"
    const char* action;  // "onFileOpen"
    MenuGroup menu;
    const char* title;     // UTF-8
    bool checkable;        // a radio item of the load or seek-preview group
    bool separatorBefore;  // a line above it in its menu
};

// The table in menu order (kMenuItemCount entries) and the menus' titles.
const tagMenuItemDef& MenuItemDef(MenuItem id);
const char* MenuGroupTitle(MenuGroup group);
// By outlet or action name (a trailing ':' is ignored); false when none.
bool FindMenuItem(const std::string& name, MenuItem* out);

struct tagMenuItemState {
    bool enabled = false;
    bool checked = false;
};

// The online help page; the one place its address is kept.
extern const char kHelpOnlineUrl[];
extern const char kOpenPanelTitle[];      // "開く"
extern const char kAudioAnaFileName[];    // "新しい音声分析ファイル.zeaa"
extern const char kVideoAnaFileName[];    // "新しい映像分析ファイル.zeav"
extern const char kAudioFileNotUsable[];  // "指定されたファイルは扱えません"

// The marked range as the exports use it: S the first item ending after
// max(start mark, 0); E the first ending at or after the end mark (the
// list's total when the end mark is unset). Either is 0 when no item
// qualifies. S > E is an empty range, which satisfies every condition on
// all its items.
void MarkedRange(const EditList& list, double startMark, double endMark, int32_t* s, int32_t* e);

// The edit options (trimming, aspect, picture filters, noise filter,
// equalizer, audio delay) back to their defaults; every other field,
// output settings included, stays byte for byte.
struct tagEditorConfig;
void ResetEditOptions(tagEditorConfig& config);

class MenuActions {
public:
    // threads may be NULL (then every dialog-thread item is disabled).
    MenuActions(AppDelegate& app, DialogThreads* threads);

    tagMenuItemState validateMenuItem(MenuItem id);
    // Runs the item's action when validateMenuItem enables it. false when
    // it was disabled (nothing ran).
    bool perform(MenuItem id);

    // ---- registrations of later parts ----
    // The action of an item; `rule` (may be empty) is asked in addition to
    // the item's own rule. An empty action unregisters.
    void registerAction(MenuItem id, std::function<void()> action, std::function<bool()> rule = {});
    bool registered(MenuItem id);
    // The analysis viewer over the main window for a chosen file.
    std::function<void(const char* path)> m_OpenAudioViewer;
    // The analysis file makers; the chosen path is in m_AnaPath.
    std::function<void()> m_MakeAudioAnaData;
    std::function<void()> m_MakeVideoAnaData;
    // Whether the audio-change tool can read a file (by default a CAudioConv
    // opened and closed again).
    std::function<bool(const char* path)> m_ProbeChangeAudio;
    char m_AnaPath[1024] = {};
    char m_ChangeAudioPath[1024] = {};

    // ---- the actions ----
    void onFileOpen();
    void onFileAdd();
    void onFileClose();
    void onFileCloseThis();
    void onFileAudioViewer();
    void onFileListIn();
    void onFileChangeAudio();
    void onOpPlay();
    // The menu steps the new-file dialog runs (ApplyNewFile).
    tagNewFileActions newFileActions();
    void onOutAudioAna();
    void onOutVideoAna();
    // false when nothing was put on the clipboard.
    bool onOutClip();
    void onOptionLoad(int32_t limit);
    void onOptionSeekPreview(int32_t mode);
    // fromPreviewRectangle: the preview view reopens the dialog after the
    // user drew the rectangle; the switches saved at the first opening stay.
    void onOptionTrimming(bool fromPreviewRectangle = false);
    void onOptionNoUse();
    void onHelpOnline();

private:
    bool baseRule(MenuItem id, const EditList& list, int32_t current);
    bool hasTarget(MenuItem id);
    // The dialog thread an item starts, or false when it starts none.
    static bool DialogThreadOf(MenuItem id, DlgThreadId* out);
    void chooseAnalysisFile(const char* name, const std::function<void()>& maker);

    AppDelegate& m_App;
    DialogThreads* m_Threads;
    std::array<std::function<void()>, kMenuItemCount> m_Actions;
    std::array<std::function<bool()>, kMenuItemCount> m_Rules;
};

}  // namespace zemcut
