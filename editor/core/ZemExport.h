#pragma once
// The ZEM export: renders the marked range into one ZEM file. With split
// encoding the range is cut into parts of whole sound blocks, each part is
// rendered by a thread of its own into a part file inside a private folder,
// and the last thread to finish joins the parts chunk by chunk
// (ZemPartJoin). Every thread runs the shared export loop through a
// ZemExportWriter.
//
// Threads: StartZemExport on the main thread (or any caller); the parts on
// threads of their own; the join on the last of them.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "AviFile.h"
#include "ExportEngine.h"

namespace zemcut {

class AppDelegate;
struct tagPlayList;

extern const char kZemOpenFailed[];  // "エンコードを開始できませんでした\n\n出力ファイルに問題があるかもしれません"
extern const char kZemJoinFailed[];     // "ZEMファイルの結合に失敗しました"
extern const char kZemWriteFailed[];    // "書き込みに失敗しました"
extern const char kZemProgressOne[];    // "ZEMファイル出力中"
extern const char kZemProgressSplit[];  // "分割並列エンコード中(ZEM)"

// One part of the range on the timeline, and where its output begins in
// the whole range's output (source seconds from the range's start).
struct tagZemPart {
    double startSec;
    double endSec;
    double outSec = 0.0;
};

// Cuts [s0, e] into n parts laid end to end, each but the last a whole
// number of sound blocks (F / rate seconds, F the block's sample frames)
// long; the last part ends at e. n is clamped to 1..16.
std::vector<tagZemPart> ZemSplitParts(double s0, double e, int32_t n, int32_t rate);

// The loop pads each item's sound with silence to a whole block (counted
// from where the item's sound starts: its start, or s0 in the range's first
// item) and holds the picture over the padding, so the one-part output runs
// longer than the timeline by up to a block per item. For the parts joined
// to equal the one-part output, every inner boundary moves back onto the
// block grid of the item it falls in, and each part's outSec becomes its
// start in that output (the grid its frames keep to). Items: the edit list;
// `sound` is false for a picture-only export (nothing is padded), `mixing`
// when the mixer gives every item sound. The loop reads the mixed sound in
// blocks that start over where the mix does (each whole `mixPeriod` of the
// timeline), so with mixing a boundary goes onto that grid: at a speed,
// each read is changed on its own, and only reads that fall alike give the
// same samples.
void ZemAlignPartsToItems(std::vector<tagZemPart>& parts, const tagPlayList* items, int32_t count, int32_t rate,
                          bool sound, bool mixing, double mixPeriod = 0.0);

// Frame layouts of a part over items startNo..endNo: a transition in the
// range or a forced rotation (`rotation` not 0): reader 3 / writer 4; no crop and a codec that
// takes 4:2:0: 1 / 1; else 0 / 0.
void SetInOutModeForZEMEncode(const std::vector<tagPlayList>& items, int32_t startNo, int32_t endNo, bool cropping,
                              int32_t codec, int32_t rotation, int32_t* inMode, int32_t* outMode);

// What the writer is told besides the environment.
struct tagZemWriterSetup {
    std::string path;
    int32_t codec = 1;
    int32_t quality = 90;
    uint32_t keyInterval = 1;  // 0 counts as 1: every frame a key
    bool sound = false;        // the file gets a sound stream
    int32_t adpcm = 0;
    int32_t inMode = 0;
    bool sizeUse = false;  // replace the output size
    int32_t width = 0;
    int32_t height = 0;
    bool fpsUse = false;  // replace the frame rate
    double fps = 0.0;
    // Where the part starts in the whole range's output (source seconds,
    // tagZemPart::outSec) and the speed factor: the part's frames keep to
    // the whole range's grid.
    double partOffset = 0.0;
    double speed = 1.0;
    // Parts encoding at the same time: their coders share the processors
    // instead of each starting a coding thread (with its buffers) for every
    // processor.
    int32_t sharers = 1;
};

// Time of the first grid point (frames of `fps` at `speed`) at or after
// `offset`, less `offset`: the part time of a part's output frame 0.
double ZemPartGridStart(double offset, double fps, double speed);

// Writes the loop's frames and sound blocks with CAviFile's ZEM writer.
// Any failed write (a chunk not written, a latched write error, a failed
// close) is remembered: writeFailed() tells the export to discard the file.
class ZemExportWriter : public ExportWriter {
public:
    explicit ZemExportWriter(tagZemWriterSetup setup) : m_Setup(std::move(setup)) {}
    bool open(tagEncodeEnv& env) override;
    bool writeFrame(tagEncodeEnv& env, int64_t frameNo, const void* picture, const tagVideoQUE* rec) override;
    bool writeFiller(tagEncodeEnv& env, int64_t frameNo) override;
    bool writeBlock(tagEncodeEnv& env, const uint8_t* data, int32_t bytes) override;
    void close(tagEncodeEnv& env) override;

    bool writeFailed() const { return m_WriteFailed; }
    int32_t width() const { return m_Width; }
    int32_t height() const { return m_Height; }

private:
    bool checkWrite(bool ok);

    tagZemWriterSetup m_Setup;
    CAviFile m_Avi;
    bool m_Open = false;
    bool m_WriteFailed = false;
    uint32_t m_KeyCounter = 0;
    int32_t m_Width = 0;
    int32_t m_Height = 0;
};

// Starts the ZEM export of the marked range into `path` with the settings
// of the editor's settings and returns at once (1 started, 0 not: an export runs).
// The progress display runs until every part has ended.
int32_t StartZemExport(AppDelegate& app, const char* path);

}  // namespace zemcut
