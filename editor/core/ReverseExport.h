#pragma once
// The reverse export: the marked range played backwards, picture and sound,
// written forward into a ZEM or an MPEG-4 file. The ZEM clips of the range
// are read from the end item back to the start item, on one clock: each
// output frame shows the picture on screen just before its time counted
// back from the item's end, and each item's sound is exactly the sample
// frames of its share of the range, read chunk by chunk from the last and
// reversed (silence where the clip has less, or none), so that picture and
// sound stay together across cuts. Speed change and the pitch shifter apply
// as in the other exports, the picture chain, crop, aspect, output size,
// equalizer and volume treatment do not.
//
// Threads: exeOutReverse on the main thread (or any caller); the export on
// a thread of its own.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "ExportOutput.h"

class CWave;
struct tagConvertPara;
struct tagFilterPara;

namespace zemcut {

class AppDelegate;
class DialogThreads;
struct tagAudioDef;
struct tagEditorConfig;

extern const char kReverseProgressMp4[];  // "逆再生出力中 (MP4)"
extern const char kReverseProgressZem[];  // "逆再生出力中 (ZEM)"
extern const char kReverseReadFailed[];   // "以下のファイルの読み込みに失敗しました\n%s"

// The sound format of a chunk as it leaves the reader (ZE-ADPCM already
// decoded to 16-bit PCM).
struct tagReverseSoundFormat {
    int32_t rate = 0;
    int32_t channels = 0;
    int32_t bits = 0;
};

// Reverses the order of the sample frames of `bytes` bytes of interleaved
// PCM in place (channels x bits / 8 bytes a frame); a tail short of one
// frame stays where it is.
void ReverseSampleFrames(uint8_t* data, int32_t bytes, int32_t channels, int32_t bits);

// Prepares the conversion of one clip's sound to the output format: frees
// an existing converter, clears both records; nothing more when the formats
// agree; else a low-pass filter at half the output rate when the source
// rate is higher, then a converter. The caller frees both with DelFilter
// and DelConvert.
void encSub_MakeWaveConvPara(CWave* wave, const tagReverseSoundFormat& src, const tagAudioDef& dst,
                             tagFilterPara** fPara, tagConvertPara** cPara);

// Runs reverse exports, one at a time, each on its own thread; a destroyed
// exporter stops and waits for its export.
class ReverseExport {
public:
    explicit ReverseExport(AppDelegate& app) : m_App(app) {}
    ~ReverseExport();
    ReverseExport(const ReverseExport&) = delete;
    ReverseExport& operator=(const ReverseExport&) = delete;

    // Starts the export of the marked range into `path` (type 0 ZEM, 1 MP4)
    // and returns at once: 1 started, 0 not (an operation runs, or the path
    // is empty or too long). An existing file at the path is deleted first.
    int32_t exeOutReverse(int32_t type, const char* path);
    // Waits for the running export, if any.
    void join();
    // Makes the reversed-movie output thread offer both choices and start
    // this export.
    void install(DialogThreads* threads);

private:
    void OutReverseThreadFunc(const tagEditorConfig& settings);

    AppDelegate& m_App;
    std::thread m_Thread;
    std::atomic<bool> m_Running{false};  // the thread has not ended yet
    int32_t m_EncodeType = 0;            // 0 ZEM, 1 MP4
    std::string m_Path;                  // the output's temporary file
    std::unique_ptr<ExportOutput> m_Output;
};

}  // namespace zemcut
