#pragma once
// The seek preview's frame grabber: a reader of its own for one edit-list
// item, opened on the item's clip window, so the pictures under the
// pointer never move the playback's reader. Made, asked and freed by the
// controller on the main thread (AppDelegate::makeGetMovieImageObj:,
// getMovieImage:, deleteGetMovieImageObj:).

#include <cstdint>
#include <memory>

class CAviFile;
struct tagAVFClipReadObj;

namespace zemcut {

struct tagVFObj;

struct tagGetMovieImageObj {
    int32_t m_PlayListIndex = -1;  // the item it was opened for
    int32_t m_Kind = 0;            // that item's kind
    tagAVFClipReadObj* m_AvfHandle = nullptr;
    tagVFObj* m_VFObj = nullptr;
    std::unique_ptr<CAviFile> m_AviFile;
    ~tagGetMovieImageObj();
};

// Readers the grabbers have opened so far (tests: a grabber is replaced
// only when the pointer crosses into another item).
uint32_t MovieImageReaderOpenCount();

}  // namespace zemcut
