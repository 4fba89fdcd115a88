#pragma once
// Movie lists (".mvl"): the editor's project file. A UTF-8 text, LF only,
// holding the edit list and, on request, the sound, the composition and
// zoom lists and the edit options of the settings block.
//
// The writer builds the whole text in memory from a snapshot, so a refused
// save (a path without a relative form, a path holding a line feed) never
// creates the file. The reader takes the file line by line through an
// IMovieListTarget (the controller, or a recording one in tests and the
// fuzzer); a file is hostile input: every line, path, count and value is
// checked before it is used, and a damaged file stops the reading with
// what was read before it kept.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "EditList.h"
#include "EditorConfig.h"

namespace zemcut {

class IMixAudio;

// What a save holds besides the items (each 0 or 1).
struct tagSaveOption {
    char audio;     // the replacement or mixed sound
    char video;     // the composition list
    char zoom;      // the zoom areas
    char option;    // aspect, trimming, picture filters, noise, equalizer, audio delay
    char relative;  // clip and mixer paths relative to the list's folder
};

extern const char kMovieListHeader100[];    // "- ZE-ムービーカッター Movie List Ver1.00 -"
extern const char kMovieListHeader101[];    // "- ZE-ムービーカッター Movie List Ver1.01 -"
extern const char kMovieListDefaultName[];  // "新しいムービーリスト.mvl"
extern const char kListReadFailed[];        // "読み込みに失敗しました"
extern const char kListWriteFailed[];       // "書き込みに失敗しました"

// ---- path functions ----
// Each returns a 1024-byte buffer of the calling thread that stays valid
// until that thread's next call of the same function (a list dropped on the
// window is read on the command thread while the main thread may save).
//
// The folder with its trailing '/' ("/" when the only '/' is the first
// character); NULL for an empty path or one without '/'.
const char* GetDir(const char* path);
// The path unchanged for an empty folder or a path starting with '<'; NULL
// unless the path starts with the folder byte for byte and is longer; else
// the rest after the folder.
const char* GetRelativePath(const char* folder, const char* path);
// The folder followed by the path (the path alone for an empty folder);
// NULL when the result would not fit 1023 bytes.
const char* GetAbsolutePath(const char* folder, const char* path);

// What the writer saves: a snapshot taken under the controller's timeline
// lock (the pointers stay valid while the text is built).
struct tagMovieListContent {
    const EditList* list = nullptr;
    IMixAudio* mix = nullptr;
    uint32_t useMixing = 0;
    const tagTelopPic* telop = nullptr;
    const tagZoomArea* zoom = nullptr;
    const tagEditorConfig* config = nullptr;
};

// A copy of the first path that has no relative form, or "" when all have
// one: the items' paths and mask paths, then with `audio` the mixer's files,
// with `video` the composition paths. A relative form that would start with
// '*', '<', '#' or '>' reads back as something else, so it counts as none.
std::string GetErrorRelativePath(const char* folder, const tagMovieListContent& content, const tagSaveOption& option);

enum class MovieListWrite {
    Ok,
    NoRelativeForm,  // *badPath has no relative form; nothing to write
    LineFeed,        // a path or name holds a line feed; nothing to write
};
// The text of the list to be saved at listPath.
MovieListWrite FormatMovieList(const char* listPath, const tagMovieListContent& content, const tagSaveOption& option,
                               std::string* text, std::string* badPath);
// The refusal message naming a path without a relative form (at most 1023 bytes).
std::string RelativeRefusedMessage(const char* path);

// What the reader changes. The controller implements it; tests record.
class IMovieListTarget {
public:
    virtual ~IMovieListTarget() = default;
    // The file looks like a list: stop playback, empty the edit list,
    // close the readers.
    virtual void clearForList() = 0;
    virtual bool fileAdd(const char* path) = 0;
    virtual int32_t editListCount() = 0;
    virtual int32_t insPlayList(const taginsPlayListParam* param) = 0;
    virtual void SetMixSoundOff() = 0;
    virtual void setAudio(const char* path, double seconds) = 0;
    virtual void setUseMixingAudio(bool on) = 0;
    // The control bar's position, 0 without a bar.
    virtual double curPos() = 0;
    // The mixer and the sound ring its output goes to.
    virtual IMixAudio* mixer() = 0;
    virtual void attachMixerOutput() = 0;
    // The length of a sound file; false when it cannot be opened.
    virtual bool measureAudio(const char* path, double* seconds) = 0;
    // Whether a composition file opens for reading.
    virtual bool fileReadable(const char* path) = 0;
    // Both take the new[] array.
    virtual void updateTelopPic(int32_t n, tagTelopPicItem* items) = 0;
    virtual void updateZoomArea(int32_t n, tagZoomAreaItem* items) = 0;
    // The settings the sections are written into.
    virtual tagEditorConfig& config() = 0;
    // Told after a section, bytes [begin, end) of config(), has been
    // written, before anything uses it (the program publishes its settings
    // for the worker threads).
    virtual void configChanged(size_t /*begin*/, size_t /*end*/) {}
    // The trimming settings onto the open readers.
    virtual void applyCrop() = 0;
    // A message box with one button (never waits while a lock is held).
    virtual void showMessage(const char* text) = 0;
    // The end of a reading, failed or not: first item, seek to 0, redraw.
    virtual void finishList() = 0;
};

// Reads a list from an open file (listPath gives the folder of relative
// paths). Nothing changes unless the header (and mode line) are right.
// false after a failure; the messages have been shown.
bool ReadMovieList(FILE* file, const char* listPath, IMovieListTarget& target);
// Opens and reads the list at path.
bool ReadMovieListFile(const char* path, IMovieListTarget& target);

}  // namespace zemcut
