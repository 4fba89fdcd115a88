#pragma once
// The mixer list file ".zeal": the audio mixer's entries (path, start
// second, volume) as UTF-8 text with LF line ends. A fixed first line, the
// entry count, then per entry "#path" and ">start:volume:".
//
// The reader fills the mixer as it goes: a file whose first two lines are
// bad leaves the mixer untouched; once the count is read the list is
// emptied and the entries read before a later failure stay.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace zemcut {

class IMixAudio;

// "- ZE-ムービーカッター Audio Mixer List Ver1.00 -": 56 bytes and its NUL.
extern const char kMixListHeader[];
constexpr int kMixListHeaderBytes = 56;
// Lines longer than this less one byte are read as missing.
constexpr int kMixListLineBytes = 4096;

enum class MixListRead {
    Ok,
    Refused,      // header or count bad: the mixer is untouched
    Failed,       // a missing or malformed line after the count
    MissingFile,  // a listed file cannot be opened: loading stopped there
};

// The length of a listed file in seconds, negative when it cannot be opened.
using MixFileMeasure = std::function<double(const char* path)>;
// The default measure: a temporary sound reader opened without a ring.
double MeasureMixFile(const char* path);

// A volume field as the mixer holds it: truncated toward zero and limited to
// the 32-bit range, NaN giving 0.
int32_t MixVolumeFromField(double value);

// Writes the mixer's list to an open file. false when a write fails.
bool WriteMixList(FILE* file, IMixAudio& mix);
// Creates path and writes the list; false when it cannot be opened, written
// or closed.
bool SaveMixListFile(const char* path, IMixAudio& mix);

// Reads a list from an open file into mix (see above). *failedPath gets the
// path of a file that could not be opened (MissingFile).
MixListRead ReadMixList(FILE* file, IMixAudio& mix, std::string* failedPath,
                        const MixFileMeasure& measure = MeasureMixFile);
MixListRead LoadMixListFile(const char* path, IMixAudio& mix, std::string* failedPath,
                            const MixFileMeasure& measure = MeasureMixFile);

}  // namespace zemcut
