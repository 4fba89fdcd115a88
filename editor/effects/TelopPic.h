#pragma once
// Picture composition: still pictures and ZEM movies laid over the edited
// picture for stretches of the timeline, with fades and per-pixel alpha.
// This file holds the composition step of the picture chain, the list as
// the composition dialog edits it, and the list file ".zeol" (UTF-8 text,
// LF line ends) with the reader of its older binary form.
//
// Threads: the composition runs on whichever thread draws a frame and holds
// the controller's m_Mutex for its whole run, since the items' movie
// readers and frame buffers are shared. Every change of the list takes the
// same mutex, and a reader or buffer is released only once its item has
// left the list under it, so no composition uses one that was freed. The
// file functions work on the caller's data only.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "EditList.h"
#include "winport.h"

namespace zemcut {

class AppDelegate;

// "- ZE-ムービーカッター Video Composition List Ver1.00 -": 62 bytes and its NUL.
extern const char kTelopListHeader[];
constexpr int kTelopListHeaderBytes = 62;
// "ZEMEDIT_TELOP_PIC" and its NUL: the first 18 bytes of an old binary list.
extern const char kTelopOldMagic[];
constexpr int kTelopOldMagicBytes = 18;
constexpr int kTelopOldRecordBytes = 1064;
constexpr int kTelopLineBytes = 4096;  // a line of this many bytes or more is refused

extern const char kTelopReadFailed[];       // "読み込みに失敗しました"
extern const char kTelopWriteFailed[];      // "書き込みに失敗しました"
extern const char kTelopDefaultFileName[];  // "新しい映像合成設定.zeol"
extern const char kTelopNotUsable[];        // "指定ファイルは合成用には利用できません"
extern const char kTelopAskDeleteAll[];     // "全ての合成映像設定を削除します"
extern const char kTelopMissingFile[];      // "以下のファイルの読み込みに失敗しました\n%s"
extern const char kTelopNoAccess[];         // "ファイルにアクセスできません\n(パス: %s)"
constexpr double kTelopMaxSec = 99999.0;    // a still's length, and the latest start or end

// The fade factor of an item at second t: fi = a / fadeIn while a < fadeIn
// (a = t - start), then times b / fadeOut while b < fadeOut (b = end - t).
double TelopFade(const tagTelopPicItem& item, double t);

// Composes every item with start <= t <= end onto the CX x CY RGB32 frame,
// in list order. reverse: the frame is stored bottom row first. A still
// covers rows y .. y + cy - 1 from the top; a movie, whose frames come
// bottom row first, rows y + 1 .. y + cy. The caller holds the mutex that
// guards the list.
void ComposeTelopPic(const tagTelopPic& list, uint32_t* frame, int32_t CX, int32_t CY, double t, bool reverse);

// The composition step on the controller's list, under its m_Mutex.
void addTelopPic(AppDelegate& app, uint32_t* frame, int32_t CX, int32_t CY, double t, bool reverse);
// Registers the step with the picture chain for this controller, and takes
// it out again when this controller goes (the other steps are kept).
void InstallTelopPicStep(AppDelegate* app);
void RemoveTelopPicStep(AppDelegate* app);

// Copies a path into an item, cut to at most 1023 bytes without splitting
// a UTF-8 character.
void SetTelopItemPath(tagTelopPicItem& item, const char* path);
// The table's name of an item: the part after the last "/", or the path
// from its second character when it has none.
std::string TelopItemName(const tagTelopPicItem& item);
// The message for a listed file that cannot be opened (at most 4095 bytes).
std::string TelopMissingFileText(const char* path);

// Writes the list to an open file. Write errors are not reported.
void WriteTelopPicList(FILE* file, int32_t num, const tagTelopPicItem* items);
// Opens path for writing and writes the list; false when it cannot be opened.
bool SaveTelopPicListFile(const char* path, int32_t num, const tagTelopPicItem* items);

// Reads a list, text or old binary, from an open file positioned at its
// start. On success *items holds a new[] array of *num items (NULL for 0)
// with only the stored fields set (no picture or reader yet) and *oldFormat
// tells which form it was; on failure nothing is allocated and the outputs
// are untouched. A count that is negative, not a number or larger than the
// file could hold fails before anything is allocated. `missing` (may be
// empty) is called for each listed path of a text list that cannot be
// opened for reading; the item is kept.
using TelopMissingFn = std::function<void(const char* path)>;
bool ReadTelopPicList(FILE* file, int32_t* num, tagTelopPicItem** items, bool* oldFormat,
                      const TelopMissingFn& missing = {});
bool LoadTelopPicListFile(const char* path, int32_t* num, tagTelopPicItem** items, bool* oldFormat,
                          const TelopMissingFn& missing = {});

// One new item for a chosen file, loaded: a picture when the image loader
// reads it (length kTelopMaxSec), else a ZEM movie that opens (length its
// clip length). false (nothing kept) for any other file or a path of 1024
// bytes or more.
bool MakeTelopItem(const char* path, tagTelopPicItem* item, double* length);
// Where an added item runs: from the start mark to the end mark or start +
// length, whichever is earlier, when both marks are set (not negative);
// else from the current position for `length`. Both limited to kTelopMaxSec.
void TelopItemTimes(double mark0, double mark1, double curPos, double length, double* start, double* end);

// The controller's composition list as the dialog edits it in place. Every
// read and change happens under the controller's mutex, which the
// composition holds while it runs; readers and buffers of items that leave
// the list are released after the mutex is let go, when no composition can
// reach them any more. Main thread.
class TelopListAccess {
public:
    TelopListAccess(tagTelopPic* list, HANDLE mutex) : m_List(list), m_Mutex(mutex) {}
    int32_t count() const;
    // A copy of item i (its pointers are not to be used); false when none.
    bool get(int32_t i, tagTelopPicItem* item) const;
    // Stores the fields the user edits into item i; false when none.
    bool storeFields(int32_t i, double start, double end, double fadeIn, double fadeOut, int32_t x, int32_t y);
    // Appends a loaded item (the list takes its reader and buffer). The new
    // count, or -1 when no memory was left (the item is then released).
    int32_t append(const tagTelopPicItem& item);
    // Removes item i and releases its reader and buffer; false (unchanged)
    // for an index outside the list or no memory.
    bool erase(int32_t i);
    bool swap(int32_t a, int32_t b);
    void clear();
    // Installs an array made with new[] whose items are loaded already
    // (NULL with 0), releasing the old items.
    void replace(int32_t n, tagTelopPicItem* items);

private:
    tagTelopPic* m_List;
    HANDLE m_Mutex;  // the list's array and count (the controller's, recursive)
};

}  // namespace zemcut
