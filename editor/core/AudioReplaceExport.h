#pragma once
// The audio replacement export: a new ZEM file whose picture is the marked
// range of the edit list's ZEM clips, copied chunk by chunk as the lossless
// cut does (re-encoded up to the first key frame), and whose sound is the
// editor mixer's output, repeated when it is shorter than the range and
// passed through the equalizer, normalisation and automatic level of the
// ZEM settings. The clips' own sound is never read.
//
// Threads: onOutAudioChange and exeAudioChangeOutput on the main thread;
// the export on a thread of its own, the mixer's thread feeding its ring.

#include <cstdint>
#include <string>

namespace zemcut {

class AppDelegate;
class MenuActions;
struct tagEditorConfig;

extern const char kReplaceProgress[];       // "音声差替出力中"
extern const char kReplaceLevelProgress[];  // "音量確認中"
constexpr uint32_t kReplaceProgressColor = 0xFFFFFF00;
constexpr uint32_t kReplaceLevelColor = 0xFF0000FF;
// Size of the ring the mixer fills.
constexpr int32_t kReplaceRingBytes = 192000;

class AudioReplaceExport {
public:
    explicit AudioReplaceExport(AppDelegate& app) : m_App(app) {}

    // Registers onOutAudioChange as the action of "音声差し替え...".
    void install(MenuActions& menu);

    void onOutAudioChange();
    // Deletes a file at path and starts the export into it. 1 started; 0
    // when an operation runs or the path is empty.
    int32_t exeAudioChangeOutput(const char* path);

private:
    AppDelegate& m_App;
};

// The export itself on the calling thread, into outPath (a CutBody).
std::string audioChangeOutputThreadFunc(AppDelegate& app, const tagEditorConfig& settings, const char* outPath,
                                        bool* written);

}  // namespace zemcut
