#pragma once
// The video view (VideoView) as the command thread, the draw thread and the
// sound thread see it.

#include <cstddef>
#include <cstdint>

#include "VideoQue.h"

namespace zemplayer {

class IVideoView {
public:
    virtual ~IVideoView() = default;
    // Drops the last picture.
    virtual void ClearRawData() = 0;
    // Asks for a redraw (posted to the main thread; never waits for it).
    virtual void repaint() = 0;

    // A decoded frame of cx x cy 0xAARRGGBB words (rows of cx words). The
    // view copies it; save also keeps it as the still picture shown while
    // stopped. Draw thread while playing, command thread while stopped.
    virtual void DrawRawData(const uint32_t* pixels, int32_t cx, int32_t cy, bool save) = 0;
    // As DrawRawData, for a frame in a buffer of `words` words made by new[]
    // (a draw record's). The view may keep that buffer instead of copying
    // it; it then puts in *pixels a buffer of the same length, also made by
    // new[], that the caller owns from then on (its contents are undefined).
    // The view never touches a buffer it gave away. The default copies.
    virtual void DrawRawDataTake(uint32_t*& pixels, size_t words, int32_t cx, int32_t cy, bool save)
    {
        (void)words;
        DrawRawData(pixels, cx, cy, save);
    }
    // As DrawRawDataTake, for a frame in a reader's picture record (its
    // pixels cx x cy words, freed with FreeVideoQue). The view may keep the
    // record instead of copying it; it then puts in *record a record it kept
    // before, or NULL, which the caller owns from then on. The default
    // copies and leaves the record to the caller.
    virtual void DrawRawDataTakeRecord(tagVideoQUE*& record, int32_t cx, int32_t cy, bool save)
    {
        DrawRawData(reinterpret_cast<const uint32_t*>(record->Pixels()), cx, cy, save);
    }
    // Draws the kept still picture again (as DrawRawData with save off);
    // false when no picture is kept.
    virtual bool RedrawLastRawData() = 0;
    // Frees the current and the kept picture and sets their sizes to 0.
    virtual void FreeRawData() = 0;
    // Sound thread, once per block written to the output (after volume and
    // mute): 16-bit interleaved samples.
    virtual void UpdateSpectrum(int32_t channels, const int16_t* pcm, int32_t bytes) = 0;
    // Sound thread, once per block: the level meter (m_LastVolumeL,
    // m_LastVolumeR), 0 to 100 per channel, measured before mute and volume.
    virtual void SetVolumeLevel(int32_t left, int32_t right)
    {
        (void)left;
        (void)right;
    }
};

}  // namespace zemplayer
