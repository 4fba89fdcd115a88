#pragma once
// The library view's context menus and the dialog threads their items start.
// The view decides the target under the pointer; this builds the menu for it
// (anew each time), shows it and runs the chosen item's handler.

#include <QPoint>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CFileObj;
class QWidget;

namespace zemplayer {

class ThumbnailView;

// target: an entry index of the shown folder, or ThumbnailView::kObjNone for
// empty space. globalPos: where the menu opens, in screen coordinates.
void ShowLibraryContextMenu(ThumbnailView* view, int target, QPoint globalPos);

// A dialog thread of the library view runs (the view then ignores the
// pointer). Any thread.
bool LibraryDialogThreadRunning();

// Files dropped on the view from other programs: a dialog thread asks how
// they join the library (copy, move or link) and posts the command.
void StartLibraryDropChoice(ThumbnailView* view, std::vector<std::string> paths);

// What the menus need of the view's pointer code (the cut-or-copy list and
// its paste); each view holds its own (ThumbnailView::SetMenuHooks). Unset
// hooks hide "貼り付け" and make cut, copy and paste do nothing.
struct LibraryMenuHooks {
    std::function<bool(ThumbnailView*)> hasCutOrCopy;
    std::function<void(ThumbnailView*, int target)> cut;
    std::function<void(ThumbnailView*, int target)> copy;
    std::function<void(ThumbnailView*)> paste;
};

// ---- the menus as data ----
enum class LibraryMenuKind { NoTarget, OpenMovie, File, Folder, OnlineServer, OfflineServer };

enum class LibraryMenuAction {
    Separator,
    PlayView,
    AlwaysOnTop,
    ToolTip,
    MakeFolder,
    Sort,
    Paste,
    AddToLib,
    Finder,
    FullScreenOn,
    FullScreenOff,
    UpdateItem,
    MakeThumbnail,
    Suspend,
    Divide,
    Close,
    FileInfo,
    Rename,
    RenameFolder,
    Select,
    MultiSel,
    Cut,
    Copy,
    Delete,
    Output,
    ChangeThumbnail,
    CreateLink,
    Convert,
    FixZEM,
    Open,
    ServerInfo,
    MakeSleep,
    MakeOnline,
};

struct LibraryMenuState {
    LibraryMenuKind kind = LibraryMenuKind::NoTarget;
    bool fullScreen = false;
    bool alwaysOnTop = false;
    bool toolTip = false;
    bool hasCutOrCopy = false;
    bool localFolder = true;         // the shown folder is on this computer
    bool openIsZEMOrSystem = false;  // the open movie is a ZEM or system-decoded movie
    int protocolVersion = 3;         // of the item's computer
    bool isLink = false;             // the item is a link file
    bool needsRepair = false;        // the item is a ZEM file in need of repair
};

struct LibraryMenuItem {
    std::string title;  // empty for a separator
    LibraryMenuAction action = LibraryMenuAction::Separator;
    bool checked = false;
};

std::vector<LibraryMenuItem> BuildLibraryMenuItems(const LibraryMenuState& state);
// Runs one item's handler for the target, as choosing it in the menu does
// (main thread).
void RunLibraryMenuAction(ThumbnailView* view, int target, LibraryMenuAction action);

// ---- pieces of the handlers ----
// The folder background behind a thumbnail picture.
constexpr uint32_t kLibraryBackColor = 0xFF4040C0;
// Every pixel with alpha below 255 becomes opaque over the background: each
// channel trunc(bg (1 - a/255)) + trunc(px a/255).
void FlattenOnBackground(uint32_t* pixels, size_t count, uint32_t background);
// The thumbnail time of the current play position, in milliseconds.
int ThumbnailTimeMs(double seconds);
// "公開名: ...\nIPアドレス: ..." (+ "\nプロトコル: N" for a live computer).
std::string ServerInfoText(const CFileObj& server);
// The sleep question (with flags 18) or, for a computer without a protocol
// letter, the explanation (flags 1); cut at 1023 bytes.
std::string SleepQuestionText(const CFileObj& server, uint32_t* flags);
// "オンライン化" of a stored server: CMD_MAKE_ONLINE with a copy of it, or,
// when its MAC address was never learnt, a message that explains (main
// thread).
void MakeOnlineOrExplain(const CFileObj& server, QWidget* parent);
// A new folder `name` in dir; false for a name that is not a plain name or
// when the folder cannot be made.
bool MakeLibraryFolder(const CFileObj* dir, const char* name);
// Renames the item within dir; false for a name that is not a plain name or
// when the rename fails.
bool RenameLibraryEntry(const CFileObj* dir, CFileObj* item, const char* newName);

// The delete dialog thread's work: the question(s), the removals and the
// failure messages. `selection` tells whether the entries are the selection
// (one question for all) or the single item under the pointer. message
// answers 1 for the first button. True when the folder may have changed.
struct LibraryDeleteServices {
    std::function<int(const std::string& text, uint32_t flags)> message;
    std::function<void(const CFileObj* folder)> deleteDir;
};
bool DeleteLibraryEntries(const std::vector<CFileObj*>& entries, bool selection, const LibraryDeleteServices& services);

}  // namespace zemplayer
