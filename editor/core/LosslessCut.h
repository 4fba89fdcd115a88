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
#include <vector>

class CAviFile;

namespace zemcut {

class AppDelegate;
class MenuActions;
struct tagEditorConfig;

extern const char kCutProgress[];        // "無劣化出力中"
extern const char kOutputNotWritable[];  // DialogThreads.cpp
extern const char kCutNewFileName[];     // "新しいZEMファイル.zem"
extern const char kCutSourceFailed[];    // "以下のファイルの読み込みに失敗しました\n%s"
constexpr uint32_t kCutProgressColor = 0xFFFFFF00;

// Codec number of a ZEM video FourCC by its digit ("ZEM0".."ZEM8" through
// {1, 0, 2, 3, 5, 4, 6, 7, 8}); 0 for anything else.
int32_t CutCodecOfFourCC(uint32_t fcc);

// The save panel proposing "新しいZEMファイル.zem" and the creation test of
// the chosen path (a file made beside it and removed again; a file at the
// path itself is not touched). true with the path; false when the panel
// was cancelled, the path is one of the inputs or no file can be made
// there (the user is told).
bool AskNewZemPath(AppDelegate& app, std::string* path);

// The body of a cut-like export: writes into outPath with `settings` (the
// editor's as they were when it started), returns the message to show at
// its end (empty: none) and sets *written when it opened the output (and
// closed it again with what it wrote).
using CutBody = std::string (*)(AppDelegate& app, const tagEditorConfig& settings, const char* outPath, bool* written);

// Starts `body` on a thread of its own, with a copy of the editor's settings
// taken here, for an export into `path` (refused
// with a message when the path is one of the inputs, or with `notWritable`
// when no file can be made beside it; the path in app.m_OutputPath, the
// progress display on). The body writes a temporary file beside `path`,
// which replaces `path` when the body ends without a message; one that
// failed part way is kept only where no file is at `path`. The progress
// mode is ended after it. 1 started or refused with a message; 0 when an
// operation runs or the path is empty.
int32_t StartCutThread(AppDelegate& app, const char* path, const char* progress, uint32_t color, CutBody body,
                       const char* notWritable = kOutputNotWritable);

// The user message of a clip that cannot be read.
std::string CutSourceMessage(const char* path);

// Chunk `index` of a stream into buf (grown to it): 1 with its size word,
// 0 when it cannot be read.
int32_t ReadCutChunk(CAviFile& clip, int32_t stream, int32_t index, std::vector<uint8_t>& buf, uint32_t* word);

// The picture of a cut: chunks copied with their key flags, except those
// before the first key chunk at the cut's start, which are decoded and
// encoded again with the clip reader's encoder (the first as a key frame).
struct tagCutPicture {
    int32_t mode = 0;  // 0 copy, 1 the next frame becomes a key, 2 further frames are differences
    std::vector<uint8_t> copy;
    std::vector<uint32_t> frame;
    std::vector<uint8_t> payload;

    // Sets the clip reader's encoder up; mode 1 when it could be.
    void startReencode(CAviFile& clip, int32_t width, int32_t height, int32_t codec, int32_t quality);
    // Ends re-encoding (the encoder goes).
    void endReencode(CAviFile& clip);
    // Picture chunk `index` of the clip to the output: 1 written, 0 the
    // chunk cannot be read or decoded, -1 the write was refused.
    int32_t copy1(CAviFile& clip, int32_t stream, int32_t index, CAviFile& out, int32_t outStream);
};

class LosslessCut {
public:
    explicit LosslessCut(AppDelegate& app) : m_App(app) {}

    // Registers onOutCut as the action of "無劣化カット...".
    void install(MenuActions& menu);

    void onOutCut();
    // Starts the cut into path (replaced once the cut is complete). 1
    // started; 0 when an operation runs or the path is empty.
    int32_t exeZEMOutput(const char* path);

private:
    AppDelegate& m_App;
};

// The cut itself on the calling thread, into outPath (a CutBody).
std::string zemOutputThreadFunc(AppDelegate& app, const tagEditorConfig& settings, const char* outPath, bool* written);

}  // namespace zemcut
