#pragma once
// The edit list: the editor's document, an ordered run of items laid end to
// end on one timeline. A movie item is a clip of a ZEM file (kind 1) or of
// any other movie or sound file (kind 2); a transition (kind 100) stands
// between two movie items and overlaps both, so each neighbour gives up
// the transition's length of its own timeline.
//
// EditList keeps the items and their timeline arithmetic only; the
// controller (AppDelegate) owns one, guards it with its timeline lock and
// tells the control bar and the readers about each change.
//
// Also here: the file probe that turns a path into an item, the caption of
// the control bar and the data records of the zoom and composition lists.

#include <cstdint>
#include <string>
#include <vector>

#include "EditorConfig.h"

class CAviFile;

namespace zemcut {

constexpr int kPlayListPathSize = 1024;

enum : int32_t {
    kItemZEM = 1,          // ZEM file, read by CAviFile
    kItemMovie = 2,        // any other movie or sound file, read by the clip reader
    kItemTransition = 100  // between two movie items
};

struct tagPlayList {
    char m_FilePath[kPlayListPathSize];  // UTF-8; a transition's display text
    int32_t m_Kind;
    int32_t m_TransitionType;           // 0..21; -1 for movie items
    char m_SubPath[kPlayListPathSize];  // GIF mask of a transition; else empty
    int32_t m_VideoCodec;
    int32_t m_AudioRate;
    int32_t m_AudioCh;
    int32_t m_AudioBits;
    int32_t m_StreamFlags;  // bit 0 video, bit 1 sound
    int32_t m_Width;
    int32_t m_Height;
    double m_FramePeriod;  // seconds per frame
    double m_StartSec;     // timeline
    double m_EndSec;
    double m_ClipStartSec;  // within the file
    double m_ClipEndSec;
    double m_FileSec;  // file length; a transition's duration
};

struct tagaddPlayListParam {
    const char* path;
    double clipStart;
    double clipEnd;
    double fileSec;
    int32_t kind;
    int32_t codec;
    int32_t rate;
    int32_t channels;
    int32_t bits;
    int32_t flags;
    double framePeriod;
    int32_t width;
    int32_t height;
};

struct taginsPlayListParam {
    int32_t type;                     // transition type
    char gifPath[kPlayListPathSize];  // empty: no mask
    int32_t after;                    // the movie item the transition follows
    double seconds;                   // its duration
};

// ---- zoom list ----
struct tagZoomAreaItem {
    char name[1024];
    double start;
    double end;
    double in;
    double out;
    double ratioS;
    double centerXS;
    double centerYS;
    double ratioE;
    double centerXE;
    double centerYE;
};

struct tagZoomArea {
    int32_t num;
    tagZoomAreaItem* items;  // new[]; NULL when empty
};

// ---- composition list ----
struct tagTelopPicItem {
    char path[1024];
    int32_t kind;  // 0 still picture, else a ZEM movie
    int32_t x;
    int32_t y;
    double start;
    double end;
    double fadeIn;
    double fadeOut;
    int32_t cx;
    int32_t cy;
    uint32_t* picture;  // new[] pixels, or NULL
    CAviFile* movie;    // the movie's own reader, or NULL
};

struct tagTelopPic {
    int32_t num;
    tagTelopPicItem* items;  // new[]; NULL when empty
};

// Fills the run-time fields (reader, picture, size) of a composition list
// that was just installed, and releases them again.
void OpenTelopPicItems(tagTelopPicItem* items, int32_t n);
void FreeTelopPicItems(tagTelopPicItem* items, int32_t n);
// Closes and deletes one item's reader and frees its buffer.
void CloseTelopPicItem(tagTelopPicItem& item);

// "< トランジション - %.3lf秒: %s >" with the transition's name, or the
// mask's file name when a GIF mask is given.
std::string TransitionDisplayText(double seconds, int32_t type, const char* gifPath);

// The control bar's caption for an item path and the settings that apply.
// mixingAudioPath: the replacement sound's path, or NULL when none is used.
std::string BuildEditCaption(const char* path, const tagEditorConfig& config, const char* mixingAudioPath);

// True for a regular file (links followed). Anything else (a FIFO, a
// device, a socket, a folder) is never opened: opening a FIFO waits for a
// writer for good, and a device can answer reads without end. It opens
// nothing itself (a stat), so it never waits: every open of a file the user
// named goes through it first.
bool IsRegularFile(const char* path);

// Reads what an item needs of a file. false when the editor cannot use it:
// not a regular file, an AVI that is not ZEM, a file neither reader opens,
// a path that does not fit an item, a length that is not above 0 or a
// period that is not finite.
bool ProbeEditFile(const char* path, int32_t rotationMode, tagaddPlayListParam* out);

// The text of the refusal message for a path.
std::string RefusedFileMessage(const char* path);

class EditList {
public:
    int32_t count() const { return static_cast<int32_t>(m_Items.size()); }
    bool empty() const { return m_Items.empty(); }
    const tagPlayList& operator[](int32_t i) const { return m_Items[static_cast<size_t>(i)]; }
    const tagPlayList* data() const { return m_Items.data(); }

    // Appends a movie item after the last one (the path is cut to 1023
    // bytes; callers refuse longer ones before).
    void add(const tagaddPlayListParam& param);
    // Inserts a transition after movie item `after`. false (list unchanged)
    // without a movie item on both sides, or for seconds that are not
    // finite, not above 0 or not below either neighbour's timeline length.
    bool insertTransition(const taginsPlayListParam& param);
    // Deletes item `index`; false (unchanged) when there is none, or for a
    // transition without its two neighbours.
    bool remove(int32_t index);
    void clear() { m_Items.clear(); }

    // Timeline end of the last item, 0 when empty.
    double totalSec() const { return m_Items.empty() ? 0.0 : m_Items.back().m_EndSec; }
    // Timeline ends of all items but the last.
    std::vector<double> blockMarks() const;
    // The first item with start <= t < end, else the last; -1 when empty.
    // A t that is not a number counts as 0.
    int32_t itemAt(double t) const;

private:
    void relayFrom(size_t first);
    std::vector<tagPlayList> m_Items;
};

// Stepping targets over a list, from position p; marks below 0 are unset.
enum class EditStep { NextFrame, BeforeFrame, Next1Sec, Before1Sec, NextLine, BeforeLine };
double EditStepTarget(const EditList& list, int32_t current, double p, double startMark, double endMark, EditStep step);

// u reduced into one mixer period: u - n x period with n = trunc(u / period).
double ReduceToPeriod(double u, double period);
// Whether a mixer period can be looped at all: finite and at least 0.01 s.
bool UsableMixPeriod(double period);

}  // namespace zemcut
