#pragma once
// The saved capture areas: named rectangles in "~/.Screnvo_Area.dat" that
// area recordings reuse. The file is little-endian: an i32 count, then
// that many 144-byte records (a 128-byte UTF-8 name, then x, y, width and
// height as i32, in the overlay's selection coordinates: relative to the
// display's top-left corner, or to the window's for a window area).
//
// The file is read afresh by every call; nothing is cached. Main thread
// (the dialogs that use it run one at a time).

#include <cstdint>
#include <string>

namespace screnvo {

struct tagAreaListItem {
    char name[128];  // zero-terminated (byte 127 is always 0 after a read)
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};
static_assert(sizeof(tagAreaListItem) == 144, "the file's record size");

struct tagAreaList {
    int count = 0;
    tagAreaListItem* item = nullptr;  // count records, nullptr when count is 0
};

// A reader takes at most this many records; a larger count reads as none.
constexpr int kAreaListMax = 1024;

// Shown when a new name would make the 1025th record.
extern const char kAreaListFull[];

// "<home folder>/.Screnvo_Area.dat".
std::string AreaList_Path();

// The list in the file; never null. A missing or unreadable file, one
// shorter than the count, and a count above kAreaListMax (negative counts
// included) give an empty list; records missing at the end of a short file
// are all zero. Free it with AreaList_Free.
tagAreaList* AreaList_Read();
// Replaces the file by the list through a temporary file renamed over it,
// so a failure leaves the old file whole. Nothing is reported.
void AreaList_Write(const tagAreaList* list);
// Frees the records and the list (null is ignored).
void AreaList_Free(tagAreaList* list);

enum class AreaReplaceResult {
    Replaced,  // the first record with the same name got the rectangle
    Appended,  // a new record at the end
    Full,      // a new record would pass kAreaListMax; the file is unchanged
};
// Stores one rectangle under `name` (compared byte for byte with the whole
// name). A new record's name is cut to 127 bytes on a UTF-8 character
// boundary.
AreaReplaceResult AreaList_Replace(const char* name, int32_t x, int32_t y, int32_t width, int32_t height);

}  // namespace screnvo
