#include "MovieImageGrabber.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "AppDelegate.h"
#include "AvfClipReader.h"
#include "AviFile.h"
#include "EditorState.h"
#include "TransitionReader.h"

namespace zemcut {

namespace {

// The first item holding the time, as the grabber looks for it: none past
// the last item's end (unlike the playback, which then takes the last one).
int32_t ItemHolding(const EditList& list, double sec)
{
    for (int32_t i = 0; i < list.count(); ++i)
        if (list[i].m_StartSec <= sec && sec < list[i].m_EndSec) return i;
    return -1;
}

bool HasVideo(const tagPlayList& it) { return (it.m_StreamFlags & 1) != 0 && it.m_Width > 0 && it.m_Height > 0; }

}  // namespace

tagGetMovieImageObj::~tagGetMovieImageObj()
{
    if (m_AviFile) m_AviFile->Close();
    AVF_ReadClose(m_AvfHandle);
    VF_ReadClose(m_VFObj);
}

uint32_t MovieImageReaderOpenCount() { return EditorState().m_GrabberReaderOpens.load(); }

int32_t AppDelegate::getSeekPreviewMode() { return EditorState().m_Config.m_SeekPreview; }

// The list is read under the timeline lock; the grabber's own reader opens
// and decodes outside it, so a slow picture never holds up the playback.
tagGetMovieImageObj* AppDelegate::makeGetMovieImageObj(double sec)
{
    tagPlayList it;
    std::string prevPath, nextPath;
    int32_t index, firstW = 0, firstH = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_TimelineLock);
        index = ItemHolding(m_EditList, sec);
        if (index < 0 || !HasVideo(m_EditList[index])) return nullptr;
        it = m_EditList[index];
        if (index > 0 && index + 1 < m_EditList.count()) {
            prevPath = m_EditList[index - 1].m_FilePath;
            nextPath = m_EditList[index + 1].m_FilePath;
        }
        firstW = m_EditList[0].m_Width;
        firstH = m_EditList[0].m_Height;
    }
    auto obj = std::make_unique<tagGetMovieImageObj>();
    obj->m_PlayListIndex = index;
    obj->m_Kind = it.m_Kind;
    ++EditorState().m_GrabberReaderOpens;
    // A reader that cannot be opened (the file moved or was damaged since
    // it was added) leaves a grabber that gives no picture.
    switch (it.m_Kind) {
    case kItemMovie:
        obj->m_AvfHandle = AVF_ReadOpen(it.m_FilePath, it.m_ClipStartSec, it.m_ClipEndSec,
                                        EditorState().m_ForceRotation.load());
        break;
    case kItemZEM:
        obj->m_AviFile = std::make_unique<CAviFile>();
        if (obj->m_AviFile->ReadOpen(it.m_FilePath, 0, 0, 0, it.m_ClipStartSec, it.m_ClipEndSec,
                                     EditorState().m_ForceRotation.load()) != CAviFile::kOpenOk) {
            obj->m_AviFile->Close();
            obj->m_AviFile.reset();
        }
        break;
    default:
        if (!prevPath.empty() && !nextPath.empty())
            obj->m_VFObj = VF_ReadOpen(it.m_TransitionType, prevPath.c_str(), nextPath.c_str(), -1, -1, -1, firstW,
                                       firstH, it.m_SubPath, it.m_ClipStartSec, it.m_ClipEndSec, it.m_FileSec);
        break;
    }
    return obj.release();
}

uint32_t* AppDelegate::getMovieImage(tagGetMovieImageObj* obj, double sec, int32_t* width, int32_t* height)
{
    if (!obj) return nullptr;
    int32_t w, h;
    double local;
    {
        std::lock_guard<std::recursive_mutex> lock(m_TimelineLock);
        const int32_t index = ItemHolding(m_EditList, sec);
        if (index < 0 || index != obj->m_PlayListIndex || !HasVideo(m_EditList[index])) return nullptr;
        w = m_EditList[index].m_Width;
        h = m_EditList[index].m_Height;
        local = sec - m_EditList[index].m_StartSec;
    }
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    // The reader writes straight into the result (zero-filled first); the
    // rows and alpha are then put right in place: a 1080p picture is 8 MB.
    std::unique_ptr<uint32_t[]> out(new uint32_t[n]());
    bool got = false;
    bool bottomUp = false;
    if (obj->m_AvfHandle) {
        AVF_ReadSeek(obj->m_AvfHandle, local);
        got = AVF_GetVideoFrame(obj->m_AvfHandle, out.get()) == 1;
    } else if (obj->m_AviFile) {
        obj->m_AviFile->SeekTo(local);
        got = obj->m_AviFile->GetVideoFrame32(reinterpret_cast<uint8_t*>(out.get())) > 0;
        bottomUp = true;  // output mode 0
    } else if (obj->m_VFObj) {
        VF_ReadSeek(obj->m_VFObj, local);
        got = VF_GetVideo(obj->m_VFObj, out.get()) == 1;
    }
    if (!got) return nullptr;
    const auto row = [&](int32_t y) { return out.get() + static_cast<size_t>(y) * static_cast<size_t>(w); };
    if (bottomUp)
        for (int32_t y = 0; y < h / 2; ++y) std::swap_ranges(row(y), row(y) + w, row(h - 1 - y));
    for (size_t i = 0; i < n; ++i) out[i] |= 0xFF000000u;
    *width = w;
    *height = h;
    return out.release();
}

void AppDelegate::deleteGetMovieImageObj(tagGetMovieImageObj* obj) { delete obj; }

}  // namespace zemcut
