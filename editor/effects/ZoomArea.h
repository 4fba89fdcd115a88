#pragma once
// Zoom areas: stretches of the timeline where the picture zooms in from the
// full frame to a start rectangle, pans and zooms to an end rectangle and
// zooms back out. This file holds the per-frame zoom of one item, the test
// rectangle the zoom dialog shows on the preview, and the zoom list file
// ".zezl" (UTF-8 text, LF line ends) with its writer and reader.
//
// Threads: ExeZoomItem touches only the caller's frame and a crop buffer of
// its own, so any number of threads may zoom at once; the list it reads is
// the caller's to protect (the picture chain holds the controller's mutex).
// The file functions work on the caller's data only.

#include <cstdint>
#include <cstdio>

#include "EditList.h"
#include "winport.h"

namespace zemcut {

class AppDelegate;

// "- ZE-ムービーカッター Zoom List Ver1.00 -": 49 bytes and its NUL.
extern const char kZoomListHeader[];
constexpr int kZoomListHeaderBytes = 49;
constexpr int kZoomLineBytes = 4096;  // a line of this many bytes or more is refused
// A crop wider or taller than this leaves the frame unchanged.
constexpr int32_t kZoomMaxCrop = 16384;

extern const char kZoomReadFailed[];   // "読み込みに失敗しました"
extern const char kZoomWriteFailed[];  // "書き込みに失敗しました"

// The crop one item asks for at a second: w x h pixels with its top-left
// corner at (left, top) of the frame, rows counted from the first row in
// memory. false (nothing to do) when the magnification or the centre gives
// no usable rectangle: w or h below 1 or above kZoomMaxCrop, a magnification
// that is not a finite number, a centre outside the 32-bit range.
struct tagZoomRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t w = 0;
    int32_t h = 0;
};
bool ComputeZoomRect(const tagZoomAreaItem& item, int32_t cx, int32_t cy, double t, tagZoomRect* rect);

// Replaces the cx x cy RGB32 frame by the item's zoom at timeline second t:
// the crop (opaque black 0xff000000 where it leaves the frame) stretched
// back to cx x cy. A frame whose rectangle is unusable, or a crop that
// cannot be allocated, is left unchanged.
void ExeZoomItem(const tagZoomAreaItem& item, uint32_t* frame, int32_t cx, int32_t cy, double t);

// The rectangle the zoom dialog shows for a magnification and a centre (in
// percent) on an item of W x H: CX = trunc(W / ratio), CY = trunc(H / ratio),
// x = trunc(centreX x W / 100 - CX/2), y likewise. false when the ratio is
// not above 0 or not finite, or a value leaves the 32-bit range.
struct tagZoomTestRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t cx = 0;
    int32_t cy = 0;
};
bool ComputeZoomTestRect(double ratio, double centerX, double centerY, int32_t W, int32_t H, tagZoomTestRect* rect);

// Puts up the zoom dialog's test rectangle for item `zoomNo` on the picture
// of the current edit-list item: the controller's area size, m_ZoomTestNo
// and the request flag are set and the position goes to the command thread
// (command 200). false when the values give no rectangle: the request is
// then cleared. *shown gets the rectangle. Main thread.
bool PostZoomTestRect(AppDelegate& app, int32_t zoomNo, double ratio, double centerX, double centerY,
                      tagZoomTestRect* shown = nullptr);

// Copies a name into an item, cut to at most 1023 bytes without splitting a
// UTF-8 character.
void SetZoomItemName(tagZoomAreaItem& item, const char* name);
// A new item as the dialog adds it: the name "ズーム領域%d" with `count` (at
// most 255 bytes), start and end as given, in and out 0.5, both
// magnifications 2.0 and both centres at 50 %.
tagZoomAreaItem MakeZoomItem(int32_t count, double start, double end);

// Writes the list to an open file (header, count, "#name" and ">" with the
// ten values "%.3lf" each followed by ':'). Write errors are not reported.
void WriteZoomList(FILE* file, int32_t num, const tagZoomAreaItem* items);
// Opens path for writing and writes the list; false when it cannot be opened.
bool SaveZoomListFile(const char* path, int32_t num, const tagZoomAreaItem* items);

// Reads a zoom list from an open file. On success *items holds a new[] array
// of *num items (NULL for 0) owned by the caller; on failure nothing is
// allocated and *num, *items are untouched. A count that is negative, not a
// number, or larger than the rest of the file could hold (every item needs
// at least four bytes) fails before anything is allocated.
bool ReadZoomList(FILE* file, int32_t* num, tagZoomAreaItem** items);
bool LoadZoomListFile(const char* path, int32_t* num, tagZoomAreaItem** items);

// The controller's zoom list as the zoom dialog edits it in place. Every
// read and change of the list happens under the controller's mutex, which
// the picture chain holds while it zooms, so a frame in progress never
// reads an item array that was just replaced or freed. Nothing else is
// called while the mutex is held. Main thread.
class ZoomListAccess {
public:
    ZoomListAccess(tagZoomArea* list, HANDLE mutex) : m_List(list), m_Mutex(mutex) {}
    int32_t count() const;
    // A copy of item i; false when there is none.
    bool get(int32_t i, tagZoomAreaItem* item) const;
    // Stores item i's fields; false when there is none.
    bool store(int32_t i, const tagZoomAreaItem& item);
    // Appends a copy (the array replaced by one a item longer). The new
    // count, or -1 when no memory was left (the list is kept).
    int32_t append(const tagZoomAreaItem& item);
    // Removes item i; false (unchanged) for an index outside the list or no memory.
    bool erase(int32_t i);
    // Exchanges items a and b; false when either does not exist.
    bool swap(int32_t a, int32_t b);
    // Frees the array and empties the list.
    void clear();
    // Installs an array made with new[] (NULL with 0), freeing the old one.
    void replace(int32_t n, tagZoomAreaItem* items);

private:
    tagZoomArea* m_List;
    HANDLE m_Mutex;  // the list's array and count (the controller's, recursive)
};

// The zoom step of the picture chain: item `zoomNo` of the controller's list
// at second t. The caller holds the controller's mutex (the chain does).
void ExeZoom(AppDelegate& app, uint32_t* frame, int32_t cx, int32_t cy, int32_t zoomNo, double t);
// Registers the zoom step with the picture chain for this controller, and
// takes it out again when this controller goes (the other steps are kept).
void InstallZoomStep(AppDelegate* app);
void RemoveZoomStep(AppDelegate* app);

}  // namespace zemcut
