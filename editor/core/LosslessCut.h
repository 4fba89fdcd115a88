#pragma once
// The lossless cut: the marked range of an edit list of ZEM clips into a
// new ZEM file, chunks copied as they are. Only the frames from the start
// mark up to the next key frame are decoded and encoded again, so the cut
// starts at the mark; PCM sound starts at the exact sample, ZE-ADPCM sound
// at its chunk. Gaps between the streams at item ends are padded with
// silence or empty frames. The output takes the first clip's headers.
//
// Threads: onOutCut and exeZEMOutput on the main thread; the cut on a
// thread of its own (progress mode for its whole run).

#include <cstdint>
#include <string>

class AppDelegate;
class MenuActions;

extern const char kCutProgress[];      // "無劣化出力中"
extern const char kCutNewFileName[];   // "新しいZEMファイル.zem"
extern const char kCutSourceFailed[];  // "以下のファイルの読み込みに失敗しました\n%s"
constexpr uint32_t kCutProgressColor = 0xFFFFFF00;

// Codec number of a ZEM video FourCC by its digit ("ZEM0".."ZEM8" through
// {1, 0, 2, 3, 5, 4, 6, 7, 8}); 0 for anything else.
int32_t CutCodecOfFourCC(uint32_t fcc);

// The save panel proposing "新しいZEMファイル.zem" and the creation test of
// the chosen path (made and deleted again). true with the path; false when
// the panel was cancelled or the path cannot be created (the user is told).
bool AskNewZemPath(AppDelegate& app, std::string* path);

// The user message of a clip that cannot be read.
std::string CutSourceMessage(const char* path);

class LosslessCut {
public:
    explicit LosslessCut(AppDelegate& app) : m_App(app) {}

    // Registers onOutCut as the action of "無劣化カット...".
    void install(MenuActions& menu);

    void onOutCut();
    // Deletes a file at path and starts the cut into it. 1 started; 0 when
    // an operation runs or the path is empty.
    int32_t exeZEMOutput(const char* path);

private:
    AppDelegate& m_App;
};

// The cut itself on the calling thread, into app.m_OutputPath (the
// progress mode must be on; it is ended on return).
void zemOutputThreadFunc(AppDelegate& app);
