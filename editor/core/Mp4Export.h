#pragma once
// The MPEG-4 export: the marked range rendered as one H.264/AAC file by
// one export thread through the movie writer of the format front ends.

#include <cstdint>
#include <thread>

#include "ExportEngine.h"

struct tagAVFWriteObj;

namespace zemcut {

class AppDelegate;
class DialogThreads;
class ExportOutput;
struct tagEncodeParam;

extern const char kMp4StartFailed[];  // "エンコードを開始できませんでした\n\n..."
extern const char kMp4WriteFailed[];  // "書き込みに失敗しました"

// The export loop's writer over an MPEG-4 file: frames, repeated pictures,
// tail fillers (a frame time with no picture) and sound blocks.
class Mp4Writer : public ExportWriter {
public:
    // `settings`: the running export's.
    Mp4Writer(AppDelegate& app, const tagEditorConfig& settings) : m_App(app), m_Settings(settings) {}
    ~Mp4Writer() override;
    // Fixes the output size (even, or the settings' fixed size) and rate,
    // then opens and starts the file; false (the user told) when it cannot.
    bool open(tagEncodeEnv& env) override;
    bool writeFrame(tagEncodeEnv& env, int64_t frameNo, const void* picture, const tagVideoQUE* rec) override;
    bool writeFiller(tagEncodeEnv& env, int64_t frameNo) override;
    bool writeBlock(tagEncodeEnv& env, const uint8_t* data, int32_t bytes) override;
    void close(tagEncodeEnv& env) override;

    // Set before open: frames are 4:2:0 (layout 1 YV12S, 5 YV12A) or 32-bit
    // top row first.
    int32_t m_Layout = 1;
    // Set before open: the file carries sound.
    bool m_Sound = false;
    // Set before open: mixed sound, when in use, makes the file carry sound.
    bool m_SoundWithMix = false;
    // A write or the finishing of the file failed (the user was told once).
    bool m_Failed = false;

private:
    // The last picture written (the loop's shaped frame, valid until the
    // next): what a filler repeats.
    const void* m_Last = nullptr;
    bool fail();
    AppDelegate& m_App;
    const tagEditorConfig& m_Settings;
    tagAVFWriteObj* m_Obj = nullptr;
};

// The reader layout of an MP4 export of the slot's range: 5 (the decoder's
// 4:2:0, no RGB on the way) when the picture is left as it is - nothing
// changes it (`pictureChanged`: crop, aspect, rotation, filters, zoom,
// composition) and every item of the range is a movie clip of the output
// size (even sides); else 3 (32-bit RGB, what every picture step takes).
int32_t Mp4OutMode(const tagPlayList* list, int32_t n, const tagEncodeParam& param, int32_t outCX, int32_t outCY,
                   bool pictureChanged);
// The output picture size of an MP4 export whose first item is `first`
// without crop or aspect: the settings' fixed size or the item's, made even.
void Mp4OutputSize(const tagEditorConfig& settings, const tagPlayList* list, int32_t n, int32_t first, int32_t* cx,
                   int32_t* cy);

// Runs MP4 exports, one at a time, each on its own thread; a destroyed
// exporter stops and waits for its export.
class Mp4Export {
public:
    explicit Mp4Export(AppDelegate& app) : m_App(app) {}
    ~Mp4Export();
    Mp4Export(const Mp4Export&) = delete;
    Mp4Export& operator=(const Mp4Export&) = delete;

    // Starts the export of the marked range into path and returns at once:
    // 1 started, 0 not.
    int32_t exeMP4Encode(const char* path);
    // Waits for the running export, if any.
    void join();
    // Registers the export with the controller and the output thread.
    void install(DialogThreads* threads);

private:
    void threadFunc(ExportOutput& output, ExportEngine& engine);
    AppDelegate& m_App;
    std::thread m_Thread;
};

}  // namespace zemcut
