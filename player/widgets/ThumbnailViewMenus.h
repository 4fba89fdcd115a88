#pragma once
// The library view's context menus and the dialog threads their items start.
// The view decides the target under the pointer; this builds the menu for it
// (anew each time), shows it and runs the chosen item's handler.

#include <QPoint>

class ThumbnailView;

// target: an entry index of the shown folder, or ThumbnailView::kObjNone for
// empty space. globalPos: where the menu opens, in screen coordinates.
void ShowLibraryContextMenu(ThumbnailView* view, int target, QPoint globalPos);
