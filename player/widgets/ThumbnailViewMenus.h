#pragma once
// The library view's context menus and what follows a drop of files: the
// menus, their items and the dialog threads live in the ThumbnailViewMenus
// sources; the view only decides the target and hands over.
//
// Threads: main thread.

#include <QPoint>

class CFileObj;
class ThumbnailView;

// What the menu is shown for: the item under the pointer (or the keys'
// current item, the view's m_CurObj).
enum class LibraryMenuTarget {
    Empty,          // no entry: the menu of the folder itself
    Playing,        // the open movie
    OnlineServer,   // another computer's library that is online
    OfflineServer,  // a stored server known to be offline
    Folder,
    File,
};

// Builds and shows the menu of `target` at `pos` (view coordinates, points).
// fromKeyboard: the menu pops up at the view's corner and every item's
// target is the view.
void ShowThumbnailViewMenu(ThumbnailView* view, LibraryMenuTarget target, QPoint pos, bool fromKeyboard);

// Files dropped onto the view. `list` is a NULL-terminated new[] array of
// new CFileObj, owned by the callee (the dialog that asks copy, move or link
// posts it with the chosen command, or frees it).
void ThumbnailViewDropFiles(ThumbnailView* view, CFileObj** list);
