#pragma once
// Analysis files: the marked range measured into ".zeaa" (the sound's peak
// of every tenth of a second) or ".zeav" (the colour sum of every output
// frame) by four workers, each on a quarter of the range through the
// export machinery; the last worker to end joins the values and writes the
// file. The format and its reader are in AnalysisGraph.h.
//
// Threads: the starters run on the caller's thread (a menu action) and
// start four detached workers; m_EncodeMutex serialises their item opens,
// their progress and their ends. A worker touches only its own slot, its
// environment and its value list; the last one reads the others' lists.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AnalysisGraph.h"
#include "ZemExport.h"  // tagZemPart
#include "winport.h"

namespace zemcut {

class AppDelegate;
class AudioExport;

constexpr int32_t kAnalysisThreads = 4;
constexpr int64_t kAnalysisSoundMax = 32768;
constexpr double kAnalysisSoundRate = 10.0;  // sound values per second

extern const char kAnalysisSoundProgress[];  // "音声分析ファイル作成中"
extern const char kAnalysisVideoProgress[];  // "映像分析ファイル作成中"
extern const char kAnalysisWriteFailed[];    // "書き込みに失敗しました"

// The range [s, e] cut into four parts laid end to end: for sound each but
// the last a whole number of tenths of a second, for pictures a whole
// number of sound blocks of `zemFreq` (as the split ZEM export cuts);
// the last part ends at e.
std::vector<tagZemPart> AnalysisSplitParts(double s, double e, int32_t type, int32_t zemFreq);

// Largest |sample| of 16-bit samples (both channels; -32768 counts as 32768).
uint64_t AnaAudioPeak(const int16_t* samples, int32_t bytes);
// Appends the peak of a block at index when it is below `room`.
void AddAnaAudioPeak(const int16_t* samples, int32_t bytes, uint64_t* values, uint32_t* index, uint32_t room);
// Sum of bytes 0-2 (blue, green, red) of every 32-bit pixel; 0 without rows.
uint64_t AnaFrameSum(const uint32_t* pixels, int32_t width, int32_t height);
void AddAnaFrameSum(const uint32_t* pixels, int32_t width, int32_t height, uint64_t* values, uint32_t* index,
                    uint32_t room);

// Writes the header and the values under a temporary name in the target's
// folder and renames it over the target, so a failed write leaves any old
// file of that name as it was. 1 written, 0 failed.
int32_t WriteAnalysisFile(const char* path, int32_t type, uint32_t count, int64_t maxVal, const uint64_t* values,
                          double rate, double startSec, double periodSec);

class Analysis {
public:
    explicit Analysis(AppDelegate& app);
    // Stops a running analysis (nothing is written) and joins its workers.
    ~Analysis();
    Analysis(const Analysis&) = delete;
    Analysis& operator=(const Analysis&) = delete;

    // Split the marked range and start the four workers writing to `path`.
    // 0 when nothing was started (an operation runs or the list is empty).
    int32_t exeMakeAudioAnaData(const char* path);
    int32_t exeMakeVideoAnaData(const char* path);

    // The workers' bodies (run on their threads; public for the thread entries).
    void MakeAudioAnaDataThreadFunc(int32_t i);
    void MakeVideoAnaDataThreadFunc(int32_t i);
    // Ends worker i; the last of the four writes the file unless stopped,
    // then ends the progress display.
    void EndMakeAnaData(int32_t i, int32_t type, int64_t maxVal, double rate);

    // The values a worker made so far (tests).
    const std::vector<uint64_t>& values(int32_t i) const { return m_Values[i]; }

private:
    int32_t start(int32_t type, const char* path);
    // Joins the workers of the last run (ended, or ending).
    void joinWorkers();

    AppDelegate& m_App;
    // The running analysis's reader of the list's sound and its engine,
    // made at its start with the settings as they were then; the workers
    // share it.
    std::unique_ptr<AudioExport> m_Run;
    std::string m_Path;       // the file being made
    int32_t m_Remaining = 0;  // workers not yet ended; under m_EncodeMutex
    std::vector<uint64_t> m_Values[kAnalysisThreads];
    // The workers' threads, joined at the next start and by the destructor;
    // used by the thread that starts and ends analyses only.
    HANDLE m_Thread[kAnalysisThreads] = {};
};

// Puts the makers behind the menu's analysis actions.
class MenuActions;
void RegisterAnalysis(MenuActions& menu, Analysis& analysis);

}  // namespace zemcut
