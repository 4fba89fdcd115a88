#pragma once
// What every movie export of the editor shares: the range between the
// marks located in the edit list, the per-thread working environment, and
// the export loop that walks the items of one part, places their frames on
// the output frame grid and gathers their sound in fixed blocks. The
// writers (ZEM, MP4) are ExportWriter implementations; the loop never
// knows which one it feeds.
//
// Threads: an environment belongs to one export thread. Several threads
// walk the list at once, each with its own environment and readers; the
// controller's m_EncodeMutex serialises reader opens and progress.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "AviFile.h"  // WAVEFORMATEX
#include "EditList.h"
#include "EditWave.h"
#include "EditorConfig.h"
#include "ExportShaping.h"
#include "MixAudioApi.h"
#include "Que.h"
#include "RingBuf.h"
#include "VideoQue.h"

struct tagAVFClipReadObj;
struct tagEqualizerPara;
struct tagShrinkDat;
struct tagShrinkDatYV12;

namespace zemcut {

class AppDelegate;
struct tagEncodeParam;
struct tagVFObj;

struct tagAudioDef {
    int32_t rate;
    int32_t channels;
    int32_t bits;
};

struct tagEncodePoint {
    int32_t x;
    int32_t y;
};

constexpr int32_t kEncodeAudioBufBytes = 2097152;
constexpr int32_t kEncodeRingBytes = 1048576;
// Consecutive empty passes after which an item ends as if finished, and
// the time without data that must have passed as well: a source that hands
// over nothing for this long has failed (the converter's bound); a slow
// seek (seconds for a long-GOP clip) is waited for.
constexpr int32_t kEncodeIdleLimit = 20000;
constexpr uint32_t kEncodeStallMs = 30000;
// A clip reader's position this close to its length counts as its end.
constexpr double kEncodeEndEpsilonSec = 1e-6;
// A frame time below this and below the item's start offset is taken as
// already relative to the offset.
constexpr double kEncodeEarlyFrameSec = 0.1;

// A clip reader of the export, a ZEM file's or a system movie's, behind one
// face: the loop, the sound-only walk and the transitions never ask which
// it is. Destroying a source stops and closes its reader.
class ExportMovieSource {
public:
    virtual ~ExportMovieSource() = default;
    // What a transition that takes the reader over is told it is
    // (TransitionReader.h's reader kinds).
    virtual uint32_t kind() const = 0;
    // The reader itself, for a transition to take over; once it has,
    // handOver: the source then closes nothing.
    virtual void* reader() const = 0;
    virtual void handOver() = 0;
    // Points the open reader at another stretch of its file, delivering to
    // new targets.
    virtual void retarget(CQue* pictures, CRingBuf* sound, double clipStart, double clipEnd) = 0;
    // Its sound's format; channels 0 without sound.
    virtual WAVEFORMATEX soundFormat() const = 0;
    // Ends the running decode; the reader stays open.
    virtual void stopDecode() = 0;
    // Whether the reader says by its own flags that the item is over: its
    // pictures have ended, and its sound unless `soundDone` (the item's
    // sound is complete or comes from elsewhere). Empty for a reader without
    // such flags, whose end is its position.
    virtual std::optional<bool> flaggedEnd(bool soundDone) const = 0;
    // Its position has reached its length.
    virtual bool positionAtEnd() const = 0;
    // Its sound has ended.
    virtual bool soundEnded() const = 0;
    // Index entries of its clip (a ZEM file's); 0 for others.
    virtual int32_t indexCount() const = 0;
};

// Sources over an open reader, which they take over.
std::unique_ptr<ExportMovieSource> ZemMovieSource(CAviFile* zem);
std::unique_ptr<ExportMovieSource> ClipMovieSource(tagAVFClipReadObj* clip);
// A reader a transition gave back (TransitionReader.h's kinds); NULL for
// none.
std::unique_ptr<ExportMovieSource> MovieSourceOfKind(uint32_t kind, void* reader);

// One export thread's working state. The caller sets outMode, inMode,
// normalize, autoLevel and audioDef before ExportEngine::prepare; everything
// else belongs to the engine.
struct tagEncodeEnv {
    int32_t outMode = 0;  // frames the readers deliver: 0 RGB32, 1 YV12S, 3 RGB32 in the other row order
    int32_t inMode = 0;   // frames the writer takes: 0 RGB32, 1 YV12S, 4 RGB32 in the other row order
    uint32_t transition = 0;
    int32_t startNo = 0;
    int32_t endNo = 0;
    int32_t curNo = 0;
    double startOffset = 0.0;
    double endOffset = 0.0;
    double fps = 0.0;
    double startSec = 0.0;
    double endSec = 0.0;
    uint32_t aspectUse = 0;
    int32_t aspectCX = 0;
    int32_t aspectCY = 0;
    int32_t outCX = 0;
    int32_t outCY = 0;
    int8_t trimming = 0;
    tagEncodePoint trimStart{};
    tagEncodePoint trimEnd{};
    // The frame shaping of this thread: its picture buffers (after the
    // aspect step, after the fit step) and its four scaler tables.
    ExportFrameShaper frameShaper;
    uint32_t normalize = 0;
    uint32_t autoLevel = 0;
    int32_t blockBytes = 0;
    tagEqualizerPara* equalizer = nullptr;
    WAVEFORMATEX srcFormat{};  // channels 0: the current source has no sound
    tagAudioDef audioDef{44100, 2, 16};
    std::vector<uint8_t> audioBuf;
    std::vector<uint8_t> audioBuf2;
    std::vector<uint8_t> blockBuf;
    CEditWave wave;
    // Pitch shifter of a speed change that keeps the pitch; set up by the
    // export kind, NULL when not used.
    zemcut::tagPitchPara* pitch = nullptr;
    std::vector<uint8_t> pitchBuf;   // the shifter's output (it works out of place)
    int64_t pitchDrop = 0;           // bytes of the shifter's output still to drop at the item's start
    bool pitchFed = false;           // sound has gone through the shifter since the last flush
    std::vector<uint8_t> pitchTail;  // the shifter's last input, up to its latency
    // A part of a split export: the input that follows the part's end in the
    // whole export (its latency's worth), which pushes out the sound the
    // shifter still holds instead of the mirrored tail; empty otherwise.
    std::vector<uint8_t> pitchAhead;
    CQue videoQue;
    // The sound-only walk: the readers get no picture queue, so they decode
    // no pictures at all.
    bool soundOnly = false;
    CRingBuf ringBuf;
    std::unique_ptr<IMixAudio> mixAudio;
    // The current item's clip reader, kept open for a transition after it
    // or taken back from one before it; a transition item's reader; and
    // the clip reader of the item before a transition, handed to it.
    std::unique_ptr<ExportMovieSource> clip;
    tagVFObj* vfObj = nullptr;
    std::unique_ptr<ExportMovieSource> handed;
    int32_t idleCount = 0;
    double itemBase = 0.0;
    double videoPos = 0.0;
    double duration = 0.0;
    uint32_t stallTick = 0;
    double audioPos = 0.0;
    int64_t audioBytes = 0;  // output-format bytes of the item's sound so far; audioPos counts them
    double agcLevel = 1.0;
    int32_t blockFill = 0;
    int32_t mixLoop = 0;
    // The output has a sound track: the whole export's choice, the same in
    // every part, set by the export kind before the environment is
    // prepared; -1 lets the preparation decide from this range's items and
    // mixer. With a track every item fills its share: an item without sound
    // with silence, so the sound after it stays under its own pictures.
    int8_t soundTrack = -1;

    // ---- the loop's own state (continues across items) ----
    double audioSec = 0.0;   // the mixer's length, this part's copy
    int64_t frameCount = 0;  // output frames written, fillers included
    // Part time (timeline seconds) of output frame 0: a part that does not
    // start on the whole range's frame grid begins at its next grid point,
    // so that joined parts keep one grid.
    double gridStart = 0.0;
    tagVideoQUE* held = nullptr;     // newest frame not yet past the grid
    bool heldWritten = false;        // `held` went out once; further grid points repeat it
    std::vector<tagPlayList> items;  // the edit list as it was when the part began

    tagEncodeEnv() = default;
    tagEncodeEnv(const tagEncodeEnv&) = delete;
    tagEncodeEnv& operator=(const tagEncodeEnv&) = delete;
    ~tagEncodeEnv();
};

// What an export kind gives the loop. Every call runs on the export
// thread; false from a write ends the export with m_StopReq (a full disk,
// a failed encoder).
class ExportWriter {
public:
    virtual ~ExportWriter() = default;
    // After the environment is prepared: output size, rate and format are
    // in env.
    virtual bool open(tagEncodeEnv& env) = 0;
    // Output frame `frameNo`: `picture` is the shaped picture in the
    // writer's layout (env.inMode, env.outCX x env.outCY), rec the source
    // record it came from, its time the output time.
    virtual bool writeFrame(tagEncodeEnv& env, int64_t frameNo, const void* picture, const tagVideoQUE* rec) = 0;
    // Output frame `frameNo` repeats the picture before it.
    virtual bool writeFiller(tagEncodeEnv& env, int64_t frameNo) = 0;
    // One treated sound block of env.blockBytes.
    virtual bool writeBlock(tagEncodeEnv& env, const uint8_t* data, int32_t bytes) = 0;
    virtual void close(tagEncodeEnv& env) = 0;
};

// Locates two timeline times in the list: the start item is the first whose
// end is above sSec, the end item the first whose end is at or above eSec;
// offsets from each item's start; 0 and 0 where no item qualifies.
void LocateEncodeRange(const tagPlayList* list, int32_t n, double sSec, double eSec, int32_t* sNo, double* sOffset,
                       int32_t* eNo, double* eOffset);
// The share of item `cur` in a part from item sNo to eNo over [sSec, eSec]:
// its duration; *sOffset is cleared where the share starts at the item's
// start.
double EncodeItemShare(const tagPlayList* list, int32_t cur, int32_t sNo, int32_t eNo, double sSec, double eSec,
                       double* sOffset);
// Whether an export of items sNo..eNo has a sound track: any of them has
// sound, or the mixer gives it.
bool ExportHasSound(const tagPlayList* list, int32_t n, int32_t sNo, int32_t eNo, bool mixing);
// Whether the walk fills item `cur`'s share with silence after the sound it
// read: with a sound track, an item without sound for all of its share, and
// an item whose sound ended early unless a transition takes its sound on.
bool PadsItemSound(const tagEncodeEnv& env, int32_t cur);
// Length of the mixed sound an export started now would use (it starts
// over after that); 0 without a usable mixer.
double ExportMixPeriod(AppDelegate& app, const tagEditorConfig& settings);
// An export's own mixer over the editor mixer's files, reading its ZEM
// sources with the audio delay of the export's settings (a dialog that
// changes the delay meanwhile does not change the export's sound); NULL
// when the editor's mixer is not the real one.
std::unique_ptr<IMixAudio> CopyEditorMixer(const tagEditorConfig& settings);
// Bytes of one sound block: one FFT frame of the output format.
int32_t EncodeBlockBytes(const tagAudioDef& def);
// Bytes per second of the output format; 0 for an unusable one.
double EncodeBytesPerSec(const tagAudioDef& def);
// Output-format bytes of the current item's sound: its duration in whole
// sample frames.
int64_t EncodeItemShareBytes(const tagEncodeEnv& env);
// Appends output-format sound to env's block; each block that fills up
// goes to `full` and the block starts again empty. false when `full`
// refused one.
bool AppendEncodeBlocks(tagEncodeEnv* env, const uint8_t* data, int32_t bytes, const std::function<bool()>& full);
// Sound at the output's speed into env's blocks as AppendEncodeBlocks;
// with the pitch kept, through the shifter first. The shifter's sound comes
// out its latency late: the output's sound starts on time and keeps its
// length when that much is taken off its front (StartPitchItem) and flushed
// out of its end (FlushPitchItem). The shifter runs on across the cuts
// between items, so that a join has neither a silent run nor a lost stretch.
// Every export kind that keeps the pitch goes this way.
bool AppendPitchedBlocks(tagEncodeEnv* env, const uint8_t* data, int32_t bytes, const std::function<bool()>& full);
// An item begins: on the output's first, the shifter's latency is still to
// be dropped; later items go on where the one before left the shifter.
void StartPitchItem(tagEncodeEnv* env);
// The output's sound is complete (after its last item): the input's last
// latency's worth, mirrored, pushes out the sound the shifter still holds,
// so that the output has as many frames as went in (less what an output
// shorter than the latency never made up). The next StartPitchItem begins a
// new output. false when `full` refused a block.
bool FlushPitchItem(tagEncodeEnv* env, const std::function<bool()>& full);
// A split export's part starts its shifter where the whole export's would
// be at the part's start: PrimePitchInput takes, in order, all the sound at
// the output's speed that the whole export feeds it before (run through,
// its output dropped), then PrimePitchDone the latency's worth that follows
// the part's end (`ahead`, empty for the last part), which FlushPitchItem
// feeds instead of the mirrored tail. The part then writes the very samples
// the whole export writes over its time.
void PrimePitchInput(tagEncodeEnv* env, const uint8_t* data, int32_t bytes);
void PrimePitchDone(tagEncodeEnv* env, std::vector<uint8_t> ahead);
// Bytes of input at the output's speed that PrimePitchDone wants ahead: the
// shifter's latency in sample frames.
int64_t PitchAheadBytes(const tagEncodeEnv& env);
// One read of the source's sound (`n` bytes) at `speed` into `out` (resized
// as needed), as the export loop changes each read: bytes made, 0 when the
// read is too short to give a sample frame.
int32_t SpeedChangeRead(tagEncodeEnv* env, double speed, const uint8_t* in, int32_t n, std::vector<uint8_t>* out);
// Counts `bytes` of output-format sound into the item's position. The
// position is whole sample frames over the rate, not summed seconds, and
// one within half a sample frame of the item's duration is the duration:
// a part that is a whole number of blocks ends exactly on its last block.
void AdvanceEncodeAudio(tagEncodeEnv* env, int32_t bytes);

// The movie export's engine: prepares an export thread's environment for
// its part, opens and walks the readers of each item, shapes each frame and
// sound block and hands them to the writer. The controller only starts it
// (the export kinds) and shows its progress; the engine asks it for the
// stop request, the progress display and the shared export mutex.
//
// The engine reads the settings it was given, a copy of the editor's taken
// when the export started, and the rotation for movies as it was then: a
// dialog that changes them during an export changes the next one.
class ExportEngine {
public:
    // Made on the thread that starts the export.
    ExportEngine(AppDelegate& app, const tagEditorConfig& settings);

    const tagEditorConfig& settings() const { return m_Settings; }
    // The rotation the readers open the clips with, 0..4.
    int32_t rotation() const { return m_Rotation; }

    // Prepares env from a slot (env's outMode, inMode, normalize, autoLevel
    // and audioDef set by the caller); release frees what it holds.
    void prepare(tagEncodeEnv* env, tagEncodeParam* param);
    void release(tagEncodeEnv* env);

    // The export loop of one part: every item from env's start item to its
    // end item read, its frames placed on the output grid and its sound
    // gathered in blocks, all handed to `writer`. 1 when stopped (by the
    // user or a failed write), else 0.
    int32_t runLoop(int32_t slot, tagEncodeEnv* env, ExportWriter* writer);
    // One part from start to end: the environment prepared for slot `slot`'s
    // range, the writer opened, the loop run, the writer closed and the
    // environment released. The loop's result, or -1 when the writer did not
    // open.
    int32_t runPart(int32_t slot, tagEncodeEnv* env, ExportWriter* writer);

    // Source walking (ExportSources.cpp): the current item's readers opened
    // or taken over, its next frame (in time order with its sound) and its
    // next sound read, whether it has ended (1), and its readers closed or
    // handed on to a following transition.
    void startItem(tagEncodeEnv* env);
    tagVideoQUE* takeFrame(tagEncodeEnv* env);
    int32_t takeSound(tagEncodeEnv* env);
    int32_t itemEnded(tagEncodeEnv* env);
    void endItem(tagEncodeEnv* env);

    // The frame shaping of env's thread on one record: the picture to
    // write; NULL when there is none.
    const void* shapeFrame(tagEncodeEnv* env, tagVideoQUE* rec);
    // Equalizer and volume of env's block with the range's peak; the block
    // is emptied.
    static void shapeSound(tagEncodeEnv* env, uint32_t maxLevel);
    // Sound of env's output format at `speed`: inLen bytes in, outLen out.
    static int32_t speedChange(const tagEncodeEnv* env, double speed, const uint8_t* in, int32_t inLen, uint8_t* out,
                               int32_t outLen);

private:
    AppDelegate& m_App;
    const tagEditorConfig m_Settings;
    const int32_t m_Rotation;
};

// Sets the environment's frame shaping anew for its current output size
// (an export that changes outCX or outCY after the set-up).
void SetupEncodeFrameShaper(tagEncodeEnv* env);

// The crop rectangle of the settings, inclusive corners; false when unused.
bool CropCorners(const tagEditorConfig& settings, int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2);
// Takes every frame record still queued and frees it.
void DrainFrameQue(CQue* que);

}  // namespace zemcut
