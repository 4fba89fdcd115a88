#pragma once
// The sound-only exports of the editor (WAV through the WAV writer, M4A
// through the platform writer): the marked range walked item by item for
// its own sound only, shaped block by block (speed, pitch, equalizer,
// volume) and written. The same walk measures the range's peak for
// normalisation.
//
// Threads: one export thread per run, on its own environment; the readers'
// decode threads fill the environment's ring. m_StopReq is polled.

#include <cstdint>
#include <functional>

#include "EditorState.h"
#include "ExportEngine.h"
#include "Worker.h"

namespace zemcut {

class AppDelegate;
class DialogThreads;
class ExportOutput;
struct tagEncodeParam;

// One sound-only export's working state: the movie environment's readers,
// ring and buffers, plus the positions of the sound read.
struct tagAudioEnEnv : tagEncodeEnv {
    double itemEnd = 0.0;  // end of the current item's share, from the item's start
    int32_t indexCount = 0;
    double totalPos = 0.0;        // seconds of output sound read over the export
    double itemPos = 0.0;         // and within the current item
    int64_t itemBytes = 0;        // output-format bytes of the current item read so far
    int64_t picturesDropped = 0;  // pictures a reader delivered all the same (none while soundOnly)
};

constexpr int32_t kAudioEncodeIdleLimit = 19999;

// Each block of the export as it is finished; false refuses it.
using AudioBlockSink = std::function<bool(const uint8_t* data, int32_t bytes)>;

class AudioExport {
public:
    // The export reads the settings as they are now: an export started by
    // exeAudioEncode as they are when it starts.
    explicit AudioExport(AppDelegate& app) : m_App(app), m_Engine(app, EditorState().m_Config) {}
    // With the settings of an export already running.
    AudioExport(AppDelegate& app, const tagEditorConfig& settings) : m_App(app), m_Engine(app, settings) {}

    // Type 0 WAV, else M4A: runs the export into `path` on a new thread
    // (written beside it, renamed over it once complete; refused with a
    // message when `path` is one of the inputs). 0 when the thread could
    // not start.
    int32_t exeAudioEncode(int32_t type, const char* path);
    // The export itself on the calling thread (the thread body): into the
    // output's temporary file, moved over the output when complete; without
    // an output straight into m_OutputPath.
    void runAudioEncode(int32_t type, ExportOutput* output = nullptr);

    // The caller sets normalize, autoLevel and audioDef first.
    void initAudioEncodeCommonEnv(tagAudioEnEnv* env);
    // The same over one slot's range instead of the marks'.
    void initAudioPartEnv(tagAudioEnEnv* env, tagEncodeParam& param) { initRange(env, param); }
    void setupAudioPlayEnv(tagAudioEnEnv* env);
    // Bytes read into audioBuf, 0 none yet, -1 the item's end.
    int32_t getAudioPlayData(tagAudioEnEnv* env);
    void audioPlayEndOp(tagAudioEnEnv* env);
    void finishAudioEncodeCommonEnv(tagAudioEnEnv* env);

    // Walks the range into `sink` with the speed factor (1.0: none) and the
    // peak `maxLevel` for normalisation. 0 done, 1 stopped or refused.
    int32_t walkRange(tagAudioEnEnv* env, double speed, uint32_t maxLevel, const AudioBlockSink& sink);

    // The edit list's own sound over [startSec, endSec) in the format, as
    // the picture exports' loop reads and speeds it: from each item's start
    // in reads of `blockBytes` (the item's last shorter, silence for what
    // its source lacks), each read changed to `speed` on its own, handed to
    // `sink` in order until it returns false. false when the walk stopped
    // before the range's end for any other reason (a stop request).
    bool walkSpedSound(double startSec, double endSec, const tagAudioDef& def, int32_t blockBytes, double speed,
                       const AudioBlockSink& sink);

    // Peak of the edit list's own sound over [startSec, endSec) in the
    // given format, equalizer applied when on; 0 when stopped.
    uint32_t measurePeak(double startSec, double endSec, const tagAudioDef& def);

    // The engine this exporter walks the list with.
    ExportEngine& engine() { return m_Engine; }

private:
    // Writes the sound left in the block after the range's last whole
    // block (treated as a block padded with silence).
    void flushPartialBlock(tagAudioEnEnv* env, uint32_t maxLevel, const AudioBlockSink& sink);
    // The environment over a given range (the marks' or any other).
    void initRange(tagAudioEnEnv* env, tagEncodeParam& param);
    // The same over [startSec, endSec) in the format `def`.
    void initSpan(tagAudioEnEnv* env, double startSec, double endSec, const tagAudioDef& def);

    AppDelegate& m_App;
    ExportEngine m_Engine;
    // The encode threads exeAudioEncode starts: each is joined at the next
    // start once it has ended, and by the destructor.
    zem::CWorkerSet m_Threads;
};

// Registers the sound-only exports (WAV and M4A) with the output dialogs.
void RegisterAudioExport(DialogThreads& threads, AudioExport& exporter);

}  // namespace zemcut
