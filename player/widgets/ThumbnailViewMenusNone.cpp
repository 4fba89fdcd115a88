// The library view without its context menus: no menu shows and dropped
// files are let go. The program links the menus' own sources in place of
// this file once they exist.
#include "CFileObj.h"
#include "ThumbnailViewMenus.h"

void ShowThumbnailViewMenu(ThumbnailView*, LibraryMenuTarget, QPoint, bool) {}

void ThumbnailViewDropFiles(ThumbnailView*, CFileObj** list)
{
    if (list == nullptr) return;
    for (CFileObj** p = list; *p != nullptr; ++p) delete *p;
    delete[] list;
}
