// The controller's edit list and timeline playback: opening and appending
// files, transitions, deletions, the caption, seeking, playing item after
// item, the clock and stepping. The list arithmetic is EditList's.
//
// Every entry takes m_TimelineLock first (recursive: the entries call each
// other), so the command thread, the main thread's menus and clock and the
// dialog threads change readers one after another. While holding it nothing
// waits for the main thread: the clock and the messages are posted there.
//
// Playback runs on whichever thread calls it, so it never reads the record
// the dialogs write: each entry takes the published settings (EditorState.h)
// as it starts and reads that one copy. The dialogs publish every change, so
// the crop, the audio delay, the equalizer and the loop are still seen and
// heard as a dialog changes them, while it is open. The editor's mixer,
// played here, takes the settings as they are when it starts
// (CMixAudio::SetAudioDelay).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "AppDelegate.h"
#include "AvfClipReader.h"
#include "AviFile.h"
#include "CommandThread.h"
#include "EditWave.h"
#include "EditorSound.h"
#include "EditorState.h"
#include "MixAudioApi.h"
#include "Que.h"
#include "RingBuf.h"
#include "TransitionReader.h"
#include "VideoQue.h"

namespace zemcut {

namespace {

// The settings as last published: one entry's copy.
std::shared_ptr<const tagEditorConfig> PlaySettings() { return EditorState().m_PublishedConfig.Get(); }

}  // namespace

// The crop rectangle of the settings, inclusive corners; false when unused.
bool CropCorners(const tagEditorConfig& settings, int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2)
{
    // The four outputs are left untouched when there is no crop.
    if (!settings.m_TrimmingUse) return false;
    x1 = settings.m_TrimmingX;
    y1 = settings.m_TrimmingY;
    // The corner is the last pixel inside: X = 10 with a width of 100 gives 10 to 109.
    x2 = settings.m_TrimmingX + settings.m_TrimmingCX - 1;
    y2 = settings.m_TrimmingY + settings.m_TrimmingCY - 1;
    return true;
}

// Takes records out until the queue reports none, freeing each one. A NULL entry, such as the end
// mark from playStop, is taken out with nothing to free.
void DrainFrameQue(CQue* que)
{
    while (que->GetContentNum() > 0) {
        if (auto* rec = static_cast<tagVideoQUE*>(que->GetContent(100))) FreeVideoQue(rec);
    }
}

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

}  // namespace

// ---------------------------------------------------------------- edit list

bool AppDelegate::probeOrRefuse(const char* path, tagaddPlayListParam* param)
{
    // On success param->path still points at the caller's string, so path must stay valid until
    // addPlayList has copied it.
    if (ProbeEditFile(path, EditorState().m_ForceRotation.load(), param)) return true;
    showRefusal(path);
    return false;
}

void AppDelegate::showRefusal(const char* path)
{
    // Nobody reads the answer; posting keeps a thread that holds the
    // timeline lock from waiting for the main thread.
    IEditorHost* host = m_Host;
    // The posted function holds its own copy of the text, since path may be gone by the time the
    // main thread runs it.
    std::string text = RefusedFileMessage(path);
    // Also on stderr, where a launch from a terminal or a script sees it.
    std::fprintf(stderr, "ZEMCut: cannot open %s\n", path ? path : "");
    m_Host->PostToMain([host, text] { host->ShowMessage(text.c_str(), 0); });
}

// Replaces the whole document. The old list is cleared before the new file is probed, so a refused
// file leaves an empty, stopped editor and the return value false.
bool AppDelegate::fileOpen(const char* path)
{
    if (m_OpenObserver) m_OpenObserver("fileOpen", path);
    Lock lock(m_TimelineLock);
    // Read before playStop, which sets the state to 3; playback resumes at the end only if it was
    // running on entry.
    const bool wasPlaying = m_PlayStat == 1;
    playStop(false);
    clearPlayList();
    closeReaders();
    tagaddPlayListParam param{};
    if (!probeOrRefuse(path, &param)) return false;
    m_PlayListNow = -1;
    // Playback is stopped here, so addPlayList also seeks and draws the first picture.
    addPlayList(&param);
    if (wasPlaying) playStart(false);
    return true;
}

bool AppDelegate::fileAdd(const char* path)
{
    if (m_OpenObserver) m_OpenObserver("fileAdd", path);
    Lock lock(m_TimelineLock);
    // The first file of a document goes through fileOpen, which takes the same lock again; this
    // relies on the lock being recursive.
    if (m_EditList.empty()) return fileOpen(path);
    tagaddPlayListParam param{};
    if (!probeOrRefuse(path, &param)) return false;
    // A clip reader may go on playing while an item is added; the ZEM reader
    // is stopped first.
    if (param.kind == kItemZEM) playStop(false);
    addPlayList(&param);
    return true;
}

// Takes no lock itself: the caller must hold m_TimelineLock so that the length and the marks come
// from the same list.
void AppDelegate::updateBarForList()
{
    IControlBarModel* bar = controlBar();
    if (!bar) return;
    bar->setAllLen(m_EditList.totalSec());
    const std::vector<double> marks = m_EditList.blockMarks();
    // The bar copies the table, so the local vector may end with this call.
    bar->setBlockMark(static_cast<int32_t>(marks.size()), marks.empty() ? nullptr : marks.data());
}

// Returns 1 when the item was added and 0 for a missing or too long path. The length is checked
// again because EditList::add would cut the path without notice.
int32_t AppDelegate::addPlayList(const tagaddPlayListParam* param)
{
    if (!param || !param->path || std::strlen(param->path) >= static_cast<size_t>(kPlayListPathSize)) return 0;
    Lock lock(m_TimelineLock);
    m_EditList.add(*param);
    updateBarForList();
    // While playing, the open reader and the position are left alone and the bar just gets longer.
    // Otherwise the seek opens a reader for the item at the bar's position, which a first item
    // needs before it can be shown.
    if (m_PlayStat != 1) {
        IControlBarModel* bar = controlBar();
        exeSeek(bar ? bar->getCurPos() : 0.0, false);
        dispCurFrame();
    }
    return 1;
}

int32_t AppDelegate::insPlayList(const taginsPlayListParam* param)
{
    if (!param) return 0;
    Lock lock(m_TimelineLock);
    // A refusal changes neither the list nor the reader, so nothing has to be refreshed.
    if (!m_EditList.insertTransition(*param)) return 0;
    updateBarForList();
    // The items moved: the open reader belongs to another slot now.
    IControlBarModel* bar = controlBar();
    // An index of -1 differs from every real one, so exeSeek closes the old reader and opens a new
    // one even if the slot number comes out the same.
    m_PlayListNow = -1;
    exeSeek(bar ? bar->getCurPos() : 0.0, false);
    dispCurFrame();
    return 1;
}

// A negative index means the current item. Returns 0 with the list unchanged when there is no such
// item or EditList refuses the removal.
int32_t AppDelegate::delPlayList(int32_t index)
{
    Lock lock(m_TimelineLock);
    if (index < 0) index = m_PlayListNow;
    if (index < 0 || index >= m_EditList.count()) return 0;
    // Removing the sole item goes through clearPlayList, which also stops playback and resets
    // position, marks and caption.
    if (m_EditList.count() == 1) {
        clearPlayList();
        return 1;
    }
    if (!m_EditList.remove(index)) return 0;
    if (m_PlayListNow >= m_EditList.count()) m_PlayListNow = m_EditList.count() - 1;
    const double total = m_EditList.totalSec();
    IControlBarModel* bar = controlBar();
    if (bar) {
        bar->setAllLen(total);
        // The timeline may now end before the position or a mark. If the total falls from 18 to
        // 10, a position of 12 is pulled back to 10, while a mark at 12 is cleared.
        if (bar->getCurPos() >= total) bar->setCurPos(total);
        for (int32_t which = 0; which < 2; ++which) {
            if (bar->getMark(which) >= total) bar->setMark(which, -1.0);
        }
    }
    updateBarForList();
    // The slots moved, so the open reader may be another item's: reopen.
    m_PlayListNow = -1;
    exeSeek(bar ? bar->getCurPos() : 0.0, false);
    dispCurFrame();
    return 1;
}

// The order matters: playStop works through the open reader, so it comes before closeReaders, and
// the items go last. The bar is then set back to zero length with both marks unset.
void AppDelegate::clearPlayList()
{
    Lock lock(m_TimelineLock);
    playStop(false);
    closeReaders();
    m_EditList.clear();
    m_PlayListNow = -1;
    if (IControlBarModel* bar = controlBar()) {
        bar->setAllLen(0.0);
        bar->setCurPos(0.0);
        bar->setMark(0, -1.0);
        bar->setMark(1, -1.0);
        bar->setBlockMark(0, nullptr);
        bar->setPlayStat(0);
    }
    setControlWndText();
    clearBuffers(false);
    dispCurFrame();
}

int32_t AppDelegate::editListCount()
{
    Lock lock(m_TimelineLock);
    return m_EditList.count();
}

// Hands out a copy taken under the lock, so the caller can read it without holding anything. The
// current index is read under the same lock and fits that copy; it is -1 when no item is current.
EditList AppDelegate::editListSnapshot(int32_t* current)
{
    Lock lock(m_TimelineLock);
    if (current) *current = m_PlayListNow;
    return m_EditList;
}

namespace {

// An empty list is NULL with 0, whatever the caller passed.
template <class Item>
void NormaliseList(int32_t& n, Item*& items)
{
    // The array is owned from here on, so one that comes with a count of 0 or less is freed rather
    // than lost.
    if (n > 0 && items) return;
    delete[] items;
    n = 0;
    items = nullptr;
}

// The control bar's ranges of a list (new[], the bar takes them), NULL when empty.
template <class Mark, class Item, class F>
Mark* MakeMarks(const Item* items, int32_t n, F markOf)
{
    // The count must not be negative; callers pass 0 when the list pointer is NULL, so items is
    // not read then.
    Mark* marks = n ? new Mark[static_cast<size_t>(n)] : nullptr;
    for (int32_t i = 0; i < n; ++i) marks[i] = markOf(items[i]);
    return marks;
}

}  // namespace

// Takes ownership of items. The timeline lock is taken before m_Mutex, the same order as in
// exeSeek; taking them the other way round on another thread could lock both up.
void AppDelegate::updateTelopPic(int32_t n, tagTelopPicItem* items)
{
    NormaliseList(n, items);
    Lock lock(m_TimelineLock);
    // The picture chain reads the lists under m_Mutex.
    WaitForSingleObject(m_Mutex, INFINITE);
    // Freeing, swapping and opening happen within one hold of the mutex, so a reader of the list
    // under m_Mutex finds neither released items nor ones whose run-time fields are not yet
    // filled.
    FreeTelopPicItems(m_TelopPic.items, m_TelopPic.num);
    m_TelopPic = {n, items};
    OpenTelopPicItems(items, n);
    ReleaseMutex(m_Mutex);
    sendTelopPicMarks();
}

void AppDelegate::sendTelopPicMarks()
{
    Lock lock(m_TimelineLock);
    if (IControlBarModel* bar = controlBar()) {
        const int32_t n = m_TelopPic.items ? m_TelopPic.num : 0;
        // The bar becomes the owner of the new array; an empty list sends 0 with NULL, which
        // clears its ranges.
        bar->setTelopPicMark(static_cast<uint32_t>(n),
                             MakeMarks<tagTelopPicMark>(m_TelopPic.items, n, [](const auto& it) {
                                 return tagTelopPicMark{it.kind, it.start, it.end};
                             }));
    }
}

// Takes ownership of items and swaps them in as updateTelopPic does. Zoom items own nothing
// further, so deleting the array is enough.
void AppDelegate::updateZoomArea(int32_t n, tagZoomAreaItem* items)
{
    NormaliseList(n, items);
    Lock lock(m_TimelineLock);
    WaitForSingleObject(m_Mutex, INFINITE);
    delete[] m_ZoomArea.items;
    m_ZoomArea = {n, items};
    ReleaseMutex(m_Mutex);
    sendZoomMarks();
}

void AppDelegate::sendZoomMarks()
{
    IControlBarModel* bar = controlBar();
    if (!bar) return;
    // The zoom dialog changes the list in place on the main thread: the
    // marks are copied under the same mutex.
    WaitForSingleObject(m_Mutex, INFINITE);
    const int32_t n = m_ZoomArea.items ? m_ZoomArea.num : 0;
    tagZoomMark* marks = MakeMarks<tagZoomMark>(m_ZoomArea.items, n, [](const auto& it) {
        return tagZoomMark{it.start, it.end};
    });
    ReleaseMutex(m_Mutex);
    // Runs after the mutex is released: the marks are a separate copy that the bar now owns.
    bar->setZoomMark(static_cast<uint32_t>(n), marks);
}

// A path switches the replacement sound on, NULL switches it off. The seconds become the period at
// which the mix repeats, and mixing() ignores a period that cannot be looped. The fields change
// together under the lock, so a holder of the lock does not meet a new path with an old period.
void AppDelegate::setAudio(const char* path, double seconds)
{
    {
        Lock lock(m_TimelineLock);
        if (path) {
            std::snprintf(m_AudioTrackPath, sizeof(m_AudioTrackPath), "%s", path);
            m_UseMixingAudio = 1;
            m_AudioSec = seconds;
        } else {
            m_AudioTrackPath[0] = '\0';
            m_UseMixingAudio = 0;
            m_AudioSec = -1.0;
        }
    }
    setControlWndText();
}

void AppDelegate::setControlWndText()
{
    Lock lock(m_TimelineLock);
    std::string caption;
    std::string title = "ZE-ムービーカッター";
    if (!m_EditList.empty()) {
        // Before an item has become current, the first one gives the caption.
        const int32_t cur = m_PlayListNow >= 0 && m_PlayListNow < m_EditList.count() ? m_PlayListNow : 0;
        const char* path = m_EditList[cur].m_FilePath;
        caption = BuildEditCaption(path, *PlaySettings(), m_UseMixingAudio ? m_AudioTrackPath : nullptr);
        // The full window's title is built from a default settings record and no sound path, so it
        // does not follow the user's settings.
        if (m_FullWindow) title = BuildEditCaption(path, tagEditorConfig{}, nullptr);
    }
    if (IControlBarModel* bar = controlBar()) bar->setText(caption.c_str());
    m_Host->SetWindowTitle(title.c_str());
}

// ---------------------------------------------------------------- readers

void AppDelegate::closeReaders()
{
    // m_ReaderMoves goes up on each close, open and seek of a reader. Callers must close before
    // openReader, which overwrites the raw pointers without releasing what they held.
    ++m_ReaderMoves;
    if (m_AviFile) {
        m_AviFile->Close();
        m_AviFile.reset();
    }
    AVF_ReadClose(m_AVFObj);
    m_AVFObj = nullptr;
    VF_ReadClose(m_VFObj);
    m_VFObj = nullptr;
}

// Returns 0 when no reader is open, which includes a current item whose reader failed to open.
int32_t AppDelegate::openReaderKind()
{
    Lock lock(m_TimelineLock);
    if (m_AviFile) return kItemZEM;
    if (m_AVFObj) return kItemMovie;
    if (m_VFObj) return kItemTransition;
    return 0;
}

// Opens the reader that fits the item's kind; index must be valid and the previous reader closed.
// A failure is not reported: the pointers stay empty, and the item then passes by wall time
// through readerItemSec.
void AppDelegate::openReader(int32_t index)
{
    ++m_ReaderMoves;
    const tagPlayList& it = m_EditList[index];
    const int32_t rotation = EditorState().m_ForceRotation.load();
    switch (it.m_Kind) {
    case kItemMovie: m_AVFObj = AVF_ReadOpen(it.m_FilePath, it.m_ClipStartSec, it.m_ClipEndSec, rotation); break;
    case kItemZEM:
        m_AviFile = std::make_unique<CAviFile>();
        if (m_AviFile->ReadOpen(it.m_FilePath, 0, 0, 3, it.m_ClipStartSec, it.m_ClipEndSec, rotation) !=
            CAviFile::kOpenOk) {
            // A reader that failed to open is dropped at once, because the other methods take a
            // set m_AviFile as a working reader.
            m_AviFile->Close();
            m_AviFile.reset();
        }
        break;
    case kItemTransition:
        // A transition reads from the files on both sides; without two neighbours no reader is
        // opened. Its picture size is taken from item 0, as insertTransition does for the item
        // itself.
        if (index > 0 && index + 1 < m_EditList.count()) {
            m_VFObj = VF_ReadOpen(it.m_TransitionType, m_EditList[index - 1].m_FilePath,
                                  m_EditList[index + 1].m_FilePath, -1, -1, -1, m_EditList[0].m_Width,
                                  m_EditList[0].m_Height, it.m_SubPath, it.m_ClipStartSec, it.m_ClipEndSec,
                                  it.m_FileSec);
        }
        break;
    default: break;
    }
    // The crop belongs to the reader object, so it has to be set again on each newly opened one.
    applyCropToReaders();
}

// Called both for a new reader and for one already in use. The reset branch matters for the
// latter: it removes a crop that has been switched off.
void AppDelegate::applyCropToReaders()
{
    Lock lock(m_TimelineLock);
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    const bool crop = CropCorners(*PlaySettings(), x1, y1, x2, y2);
    if (m_AVFObj) {
        if (crop)
            AVF_SetTrimming(m_AVFObj, x1, y1, x2, y2);
        else
            AVF_ResetTrimming(m_AVFObj);
    }
    if (m_AviFile) {
        if (crop)
            m_AviFile->SetTrimming(x1, y1, x2, y2);
        else
            m_AviFile->ResetTrimming();
    }
    if (m_VFObj) {
        if (crop)
            VF_SetTrimming(m_VFObj, x1, y1, x2, y2);
        else
            VF_ResetTrimming(m_VFObj);
    }
}

// Takes seconds from the start of the item, not of the timeline.
void AppDelegate::seekReader(double itemSec)
{
    ++m_ReaderMoves;
    if (m_AVFObj)
        AVF_ReadSeek(m_AVFObj, itemSec);
    else if (m_AviFile)
        m_AviFile->SeekTo(itemSec);
    else if (m_VFObj)
        VF_ReadSeek(m_VFObj, itemSec);
    // Kept even while a reader is open, so readerItemSec and playStart have a position to go on
    // from if there is none.
    m_NoReaderSec = itemSec;
}

// Returns the position in seconds from the item's start, from whichever reader is open.
double AppDelegate::readerItemSec()
{
    // At the end of decoding the full clip length is given, so the end test in onTimer0 is met
    // even if the last frame's own time falls short of it.
    if (m_AviFile) return m_AviFile->IsDecodeEndOfFile() ? m_AviFile->GetClipAllSec() : m_AviFile->GetCurSec();
    if (m_AVFObj) return AVF_GetCurSec(m_AVFObj);
    if (m_VFObj) return m_VFObj->curSec.load();
    // No reader: the item passes by wall time while playing.
    if (m_PlayStat == 1) {
        // With a base of 2.0 and a start 1.5 s ago, the position is 3.5.
        const std::chrono::duration<double> since = std::chrono::steady_clock::now() - m_WallStart;
        return m_WallBaseSec + since.count();
    }
    return m_NoReaderSec;
}

// Copies the current picture into out. When the reader has no frame, the result is false, but out
// still has cx by cy pixels of the fill value; the early returns leave out as it was.
bool AppDelegate::grabCurrentFrame(std::vector<uint32_t>& out, int32_t& cx, int32_t& cy, uint32_t fill)
{
    Lock lock(m_TimelineLock);
    if (m_PlayListNow < 0 || m_PlayListNow >= m_EditList.count()) return false;
    cx = m_EditList[m_PlayListNow].m_Width;
    cy = m_EditList[m_PlayListNow].m_Height;
    // A cropping reader gives frames of the crop's size; the readers ignore
    // a rectangle beyond the largest frame.
    constexpr int32_t kMaxCrop = 16384;
    // One copy of the settings serves the checks and the size, so a change published in between
    // cannot mix old and new values.
    const std::shared_ptr<const tagEditorConfig> settings = PlaySettings();
    const bool cropUsable = settings->m_TrimmingCX >= 1 && settings->m_TrimmingCX <= kMaxCrop &&
                            settings->m_TrimmingCY >= 1 && settings->m_TrimmingCY <= kMaxCrop;
    if (settings->m_TrimmingUse && cropUsable) {
        cx = settings->m_TrimmingCX;
        cy = settings->m_TrimmingCY;
    }
    if (cx <= 0 || cy <= 0) return false;
    // Room for the item's full size too: a reader that refused the crop
    // delivers whole frames.
    const tagPlayList& item = m_EditList[m_PlayListNow];
    const size_t full = item.m_Width > 0 && item.m_Height > 0
                            ? static_cast<size_t>(item.m_Width) * static_cast<size_t>(item.m_Height)
                            : 0;
    const size_t want = static_cast<size_t>(cx) * static_cast<size_t>(cy);
    // For a 1920 x 1080 item cropped to 640 x 480, the buffer first holds 2073600 pixels and is
    // cut to 307200 after the read.
    out.assign(std::max(want, full), fill);
    bool got = false;
    if (m_AVFObj)
        got = AVF_GetVideoFrame(m_AVFObj, out.data()) == 1;
    else if (m_AviFile)
        got = m_AviFile->GetVideoFrame32(reinterpret_cast<uint8_t*>(out.data())) == 1;
    else if (m_VFObj)
        got = VF_GetVideo(m_VFObj, out.data()) == 1;
    out.resize(want);
    return got;
}

// The period check also protects the divisions by m_AudioSec in playStart and onTimer0, which run
// only when this is true.
bool AppDelegate::mixing() const { return m_UseMixingAudio && UsableMixPeriod(m_AudioSec); }

// ---------------------------------------------------------------- playback

void AppDelegate::exeSeek(double t, bool excludeAudio)
{
    Lock lock(m_TimelineLock);
    if (m_EditList.empty()) return;
    // A damaged mark may carry NaN; no reader is given it.
    if (std::isnan(t) || t < 0.0) t = 0.0;
    // Beyond the end is the end of the last item: no reader is sent past its clip.
    t = std::min(t, m_EditList.totalSec());
    // Remembered because playStop changes the state; the reader must not be decoding while it is
    // moved or replaced.
    const bool wasPlaying = m_PlayStat == 1;
    if (wasPlaying) playStop(excludeAudio);
    const int32_t target = m_EditList.itemAt(t);
    // Within the current item the open reader is just moved. Another item, or -1 set by a change
    // to the list, leads to a new reader. A t equal to the total gives the last item.
    if (target != m_PlayListNow) {
        WaitForSingleObject(m_Mutex, INFINITE);
        closeReaders();
        openReader(target);
        // Set before setControlWndText, which takes the caption from the current item.
        m_PlayListNow = target;
        setControlWndText();
        dispCurFrame();
        ReleaseMutex(m_Mutex);
    }
    // Converts timeline time to item time: t = 12 in an item starting at 10 seeks to 2.
    seekReader(t - m_EditList[target].m_StartSec);
    // The mix repeats every m_AudioSec: a seek to a whole period starts it
    // from its beginning.
    if (!excludeAudio && mixing()) EditorState().m_MixAudio->Seek(ReduceToPeriod(t, m_AudioSec));
    // Uses the same excludeAudio as the stop above, so sound that was left running is not set up
    // again.
    if (wasPlaying) playStart(excludeAudio);
}

// With excludeAudio the sound ring keeps its contents, so a mix that runs on across items is not
// interrupted.
void AppDelegate::clearBuffers(bool excludeAudio)
{
    if (EditorState().m_DrawQue) DrainFrameQue(EditorState().m_DrawQue);
    if (!excludeAudio && EditorState().m_SoundRingBuf) EditorState().m_SoundRingBuf->Reset();
}

// Starts, in this order, the draw thread, the sound output, the decoder and the clock. It does
// nothing for an empty list or while already playing. With excludeAudio the running sound output
// is kept as it is.
void AppDelegate::playStart(bool excludeAudio)
{
    Lock lock(m_TimelineLock);
    if (m_EditList.empty() || m_PlayStat == 1) return;
    // Without a current item there is no reader to start; the seek opens one at the bar's
    // position.
    if (m_PlayListNow < 0) {
        IControlBarModel* bar = controlBar();
        exeSeek(bar ? bar->getCurPos() : 0.0, false);
    }
    clearBuffers(excludeAudio);
    // Allows onTimer0 to post one end command again for this run.
    m_EndPosted = false;
    m_PreviewDraw.Join();  // one that ended without a stop (none normally)
    // Set before the thread starts, so the thread does not find it false; taken back if the start
    // fails.
    EditorState().m_PreviewDrawRunning = true;
    if (!m_PreviewDraw.Start([this](std::stop_token) { PreviewDrawThreadProc(this); }))
        EditorState().m_PreviewDrawRunning = false;

    if (!excludeAudio && !m_SoundRunning) {
        int32_t rate = 44100, ch = 2, bits = 16;
        bool have = false;
        // The replacement sound comes first and displaces the item's own; otherwise the format is
        // asked of the open reader. have stays false when there is no sound, and the output is
        // then not started.
        if (mixing()) {
            rate = EditorState().m_MixAudio->GetFreq();
            ch = EditorState().m_MixAudio->GetCh();
            bits = EditorState().m_MixAudio->GetBits();
            have = true;
            IControlBarModel* bar = controlBar();
            const double p = bar ? bar->getCurPos() : 0.0;
            // The number of whole periods already passed, against which onTimer0 compares:
            // position 25 with a period of 10 gives 2.
            m_AudioLoopPos = static_cast<int32_t>(std::trunc((std::isfinite(p) && p > 0 ? p : 0.0) / m_AudioSec));
            EditorState().m_SoundRingBuf->Reset();
            EditorState().m_MixAudio->StartMix(-1, -1, -1);
        } else if (m_AVFObj) {
            uint32_t r = 0, c = 0, b = 0;
            have = AVF_GetAudioParam(m_AVFObj, &r, &c, &b) == 0;
            rate = static_cast<int32_t>(r);
            ch = static_cast<int32_t>(c);
            bits = static_cast<int32_t>(b);
        } else if (m_AviFile) {
            if (m_AviFile->GetAudioStreamNo() >= 0) {
                if (uint8_t* fmt = m_AviFile->GetAudioFormat()) {
                    // The block has the WAVEFORMATEX layout: channels at byte 2, rate at 4 and
                    // bits at 14, low byte first. It belongs to the caller, hence the free.
                    ch = fmt[2] | (fmt[3] << 8);
                    rate = static_cast<int32_t>(fmt[4] | (fmt[5] << 8) | (fmt[6] << 16) |
                                                (static_cast<uint32_t>(fmt[7]) << 24));
                    bits = fmt[14] | (fmt[15] << 8);
                    std::free(fmt);
                    have = true;
                }
            }
        } else if (m_VFObj) {
            have = VF_GetAudioParam(m_VFObj, &rate, &ch, &bits) == 0;
        }
        // The sound output takes 8 or 16 bits in one or two channels; other
        // formats come only from foreign files and play silent.
        if (have && rate > 0 && (ch == 1 || ch == 2) && (bits == 8 || bits == 16)) {
            m_Sound->m_AudioCh = ch;
            m_Sound->m_AudioBits = bits;
            m_Sound->m_ByteData = bits == 8;
            m_Sound->m_StereoParam = EditorState().m_PlayWave->SetStereo(1, rate, bits);
            const std::shared_ptr<const tagEditorConfig> settings = PlaySettings();
            // The overall gain, slot 10, is given at creation, so the setup that follows is told
            // to skip it.
            m_Sound->m_EqualizerParam = EditorState().m_PlayWave->SetEqualizer(2, rate, bits,
                                                                               settings->m_EqualizerDB[10]);
            if (m_Sound->m_EqualizerParam)
                SetupOutputEqualizer(*settings, EditorState().m_PlayWave, m_Sound->m_EqualizerParam, true);
            // For a mix the ring was emptied before StartMix; doing it again here could throw away
            // sound already mixed.
            if (!mixing()) EditorState().m_SoundRingBuf->Reset();
            // playStop leaves this at 1, so it is cleared before the output starts.
            m_PlayStopReq = 0;
            m_Sound->Start(2, rate, bits, EditorState().m_SoundRingBuf, -1);
            m_SoundRunning = true;
        }
    }

    // The reader gets the ring only when the output runs and no mix fills it, so the ring has a
    // single source.
    CRingBuf* ring = m_SoundRunning && !mixing() ? EditorState().m_SoundRingBuf : nullptr;
    if (m_AviFile) {
        const std::shared_ptr<const tagEditorConfig> settings = PlaySettings();
        m_AviFile->StartPlay(EditorState().m_DrawQue, ring, 1, 3, -1, -1, -1, settings->m_AudioDelayUse,
                             settings->m_AudioDelaySec);
    } else if (m_AVFObj) {
        AVF_StartDecode(m_AVFObj, EditorState().m_DrawQue, ring, 1, 0, -1, -1, -1, -1.0);
    } else if (m_VFObj) {
        VF_StartDecode(m_VFObj, EditorState().m_DrawQue, ring, 1, 0);
    } else {
        // Without a reader the item's time runs from here: the last known position plus the wall
        // time since now.
        m_WallBaseSec = m_NoReaderSec;
        m_WallStart = std::chrono::steady_clock::now();
    }
    m_PlayStat = 1;
    if (IControlBarModel* bar = controlBar()) bar->setPlayStat(1);
    IEditorHost* host = m_Host;
    // Posted, because the caller may be the command thread. A tick that arrives after a stop is
    // turned away by the state check in onTimer0.
    m_Host->PostToMain([this, host] { host->StartPlayClock(30, [this] { onTimer0(); }); });
}

// Undoes playStart: clock, decoder, sound, then the draw thread. It returns at once only in state
// 3, so a playback paused by a slider drag is still fully stopped.
void AppDelegate::playStop(bool excludeAudio)
{
    Lock lock(m_TimelineLock);
    if (m_PlayStat == 3) return;
    IEditorHost* host = m_Host;
    m_Host->PostToMain([host] { host->StopPlayClock(); });
    if (m_AVFObj) {
        AVF_StopPlay(m_AVFObj);
    } else if (m_AviFile) {
        m_AviFile->StopPlay();
    } else if (m_VFObj) {
        VF_StopDecode(m_VFObj);
    } else {
        // Must be read while m_PlayStat is still 1, since readerItemSec counts wall time only in
        // that state.
        m_NoReaderSec = readerItemSec();
    }
    // With excludeAudio the mixer, the output and the ring run on, and m_SoundRunning stays true
    // so that the next playStart does not open the output again.
    if (!excludeAudio) {
        if (mixing()) EditorState().m_MixAudio->StopMix();
        m_PlayStopReq = 1;
        // The output is stopped before the stereo and equalizer records it was given are deleted
        // below.
        if (m_SoundRunning) m_Sound->Stop();
        m_SoundRunning = false;
        EditorState().m_SoundRingBuf->Reset();
        if (m_Sound->m_StereoParam) EditorState().m_PlayWave->DelStereo(m_Sound->m_StereoParam);
        if (m_Sound->m_EqualizerParam) EditorState().m_PlayWave->DelEqualizer(m_Sound->m_EqualizerParam);
        // Cleared so that another stop does not delete the same records twice.
        m_Sound->m_StereoParam = nullptr;
        m_Sound->m_EqualizerParam = nullptr;
    }
    if (IControlBarModel* bar = controlBar()) bar->setPlayStat(0);
    // Queued frames are freed, not just dropped, before the end mark.
    DrainFrameQue(EditorState().m_DrawQue);
    // NULL is the end mark for the draw thread. It goes in after the drain, which would otherwise
    // take it out again, and before the Join, which waits for the thread to end. The Join runs
    // with the timeline lock held, so the thread must be able to finish without that lock.
    EditorState().m_DrawQue->SetContent(nullptr);
    m_PreviewDraw.Join();
    m_PlayStat = 3;
}

// Anything but playing counts as stopped here, so a playback paused by a slider drag is started.
void AppDelegate::playToggle()
{
    Lock lock(m_TimelineLock);
    if (m_PlayStat == 1)
        playStop(false);
    else
        playStart(false);
}

// One tick of the play clock: keeps the mix in its loop, watches for the end mark and the end of
// the item, moves on to the next item and updates the bar's position.
void AppDelegate::onTimer0()
{
    Lock lock(m_TimelineLock);
    if (m_PlayStat != 1 || m_PlayListNow < 0 || m_PlayListNow >= m_EditList.count()) return;
    IControlBarModel* bar = controlBar();
    const std::shared_ptr<const tagEditorConfig> settings = PlaySettings();
    // An item without video brings no new pictures, so the volume display is redrawn from here.
    if (!(m_EditList[m_PlayListNow].m_StreamFlags & 1) && settings->m_VolumeTelop) dispCurFrame();
    if (mixing() && bar) {
        const double p = bar->getCurPos();
        const auto n = static_cast<int32_t>(std::trunc((std::isfinite(p) && p > 0 ? p : 0.0) / m_AudioSec));
        // The position has entered another period. With a period of 10, going from 19.9 to 20.1
        // changes the count from 1 to 2, and the mix is restarted at 0.1.
        if (n != m_AudioLoopPos) {
            EditorState().m_MixAudio->StopMix();
            EditorState().m_MixAudio->Seek(ReduceToPeriod(p, m_AudioSec));
            EditorState().m_MixAudio->StartMix(-1, -1, -1);
            m_AudioLoopPos = n;
        }
    }
    double c = readerItemSec();
    double start = m_EditList[m_PlayListNow].m_StartSec;
    const double len = m_EditList[m_PlayListNow].m_EndSec - start;
    const double endMark = bar ? bar->getMark(1) : -1.0;
    // The end mark is in timeline seconds, so the item's start is added: 10 plus 2.5 meets a mark
    // at 12.5. Without loop play the mark does not stop playback.
    if (settings->m_LoopPlay && endMark >= 0 && start + c >= endMark) {
        // Posted once per run, since later ticks may arrive before the command thread has carried
        // it out; playStart clears the flag.
        if (!m_EndPosted) PostEditCmd(kEditCmdSeekStartMark);
        m_EndPosted = true;
        return;
    }
    // The tolerance of 0.01 s lets an item of 8 s end at 7.99, as a reader's time need not reach
    // the exact length.
    if (c >= len - 0.01) {
        if (m_PlayListNow + 1 < m_EditList.count()) {
            // During a mix the sound is excluded, so it plays on across the boundary; otherwise
            // the output is restarted in the next item's format. exeSeek also changes
            // m_PlayListNow, so start is read again afterwards.
            exeSeek(m_EditList[m_PlayListNow + 1].m_StartSec, mixing());
            start = m_EditList[m_PlayListNow].m_StartSec;
            c = 0.0;
        } else {
            // One command per end: the toggle must not run twice.
            if (!m_EndPosted) PostEditCmd(settings->m_LoopPlay ? kEditCmdSeekStartMark : kEditCmdPlayToggle);
            m_EndPosted = true;
            // Shows the exact end rather than the reader's slightly shorter time.
            c = len;
        }
    }
    if (bar) bar->setCurPos(start + c);
}

// ---------------------------------------------------------------- stepping

void AppDelegate::step(EditStep which)
{
    Lock lock(m_TimelineLock);
    IControlBarModel* bar = controlBar();
    if (m_EditList.empty() || !bar) return;
    // The bar holds the position and both marks, which is why stepping needs one; the target
    // itself is worked out by EditStepTarget.
    const double t = EditStepTarget(m_EditList, m_PlayListNow, bar->getCurPos(), bar->getMark(0), bar->getMark(1),
                                    which);
    exeSeek(t, false);
    // exeSeek moves the reader but not the bar's position, so that is set here.
    bar->setCurPos(t);
    dispCurFrame();
}

// Jumps to the start mark for 0, else to the end mark; a negative mark is unset and leaves the
// position alone.
void AppDelegate::gotoMark(int32_t which)
{
    Lock lock(m_TimelineLock);
    IControlBarModel* bar = controlBar();
    if (m_EditList.empty() || !bar || bar->getMark(which) < 0) return;
    const double t = bar->getMark(which);
    exeSeek(t, false);
    bar->setCurPos(t);
    dispCurFrame();
}

// Leaves the levels in the sound object instead of returning them. Both are 0 when the volume
// display is off or no reader is open, so old values do not linger.
void AppDelegate::getCurVolumeLevel()
{
    Lock lock(m_TimelineLock);
    int32_t l = 0, r = 0;
    if (PlaySettings()->m_VolumeTelop) {
        if (m_AVFObj) {
            AVF_GetCurAudioLevel(m_AVFObj, &l, &r);
        } else if (m_AviFile) {
            uint32_t ul = 0, ur = 0;
            m_AviFile->GetCurAudioLevel(&ul, &ur);
            l = static_cast<int32_t>(ul);
            r = static_cast<int32_t>(ur);
        } else if (m_VFObj) {
            VF_GetCurVolumeLevel(m_VFObj, &l, &r);
        }
    }
    m_Sound->m_LastVolumeL = l;
    m_Sound->m_LastVolumeR = r;
}

// Applies the ten band gains to an equalizer and completes it. skipBoost is true for one just
// created with the overall gain in slot 10; otherwise that gain is changed first, and the bands go
// to the record ChangeEqualizer returns.
void AppDelegate::SetupOutputEqualizer(const tagEditorConfig& settings, CWave* wave, tagEqualizerPara* eq,
                                       bool skipBoost)
{
    static const double kBands[] = {31, 82, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
    if (!skipBoost) eq = wave->ChangeEqualizer(eq, settings.m_EqualizerDB[10]);
    for (int i = 0; i < 10; ++i) wave->AddEqualizerGain(eq, kBands[i], 0.3, settings.m_EqualizerDB[i]);
    // Comes after the last band, once all ten gains have been added.
    wave->FinishEqualizerGain(eq);
}

}  // namespace zemcut
