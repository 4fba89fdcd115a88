#pragma once
// The texts of the file information dialog, made without a window: what
// the dialog shows of one file of the editor (an edit-list item, a
// composition item or a mixer item) and whether it offers a repair.
//
// The file types are the edit list's item kinds: 1 a ZEM file (read with
// the ZEM reader), 2 a movie or sound read through the clip reader, any
// other value a transition (a display name beginning with "<") or a still
// picture, shown with the size the caller gives.

#include <cstdint>
#include <string>

struct tagAviInfo;

namespace zemcut {

// What the caller knows of the file.
struct tagFileInfoSource {
    std::string path;  // UTF-8; a transition's display name begins with "<"
    int32_t fileType = 0;
    double fileSec = 0.0;   // its length, shown as given
    int32_t pictureCx = 0;  // used for types other than 1 and 2
    int32_t pictureCy = 0;
    int32_t rotationMode = 0;  // the editor's forced rotation (0-4)
};

struct tagFileInfoTexts {
    std::string path, size, time;
    std::string videoType, videoWidth, videoHeight, videoFPS, videoBitrate;
    std::string audioType, audioFreq, audioCh, audioBits, audioBitrate;
    bool videoBitrateShown = false;  // with its title
    bool audioBitrateShown = false;
    bool repairShown = false;
};

// "----": a value that is missing.
extern const char kFileInfoMissing[];

// Whole mebibytes of the file, "%dMB"; "0MB" when it cannot be opened.
std::string FileSizeText(const char* path);
// "%02d:%02d:%02d (%.2f秒)"; a length that is not finite shows as 0.
std::string FileLengthText(double seconds);
// The shown name of a ZEM video four-character code ("ZEM6" "ZEM3-DCT",
// "3333" "ZEM1"); any other code as its four characters.
std::string ZemCodecName(uint32_t fourcc);
// Picture and sound fields of a ZEM header record.
void ZemInfoTexts(const tagAviInfo& info, tagFileInfoTexts* t);
// A recording that did not end properly: no frames counted, or the
// writer's abnormal-end word set.
bool ZemNeedsRepair(const tagAviInfo& info);
// Everything the dialog shows; reads the file (ZEM header, clip reader).
// Any thread.
tagFileInfoTexts MakeFileInfoTexts(const tagFileInfoSource& s);

// True when the two paths name one file: the same text, or the same device
// and inode when both exist. A repair must never write over its source.
bool IsSameFile(const char* a, const char* b);

}  // namespace zemcut
