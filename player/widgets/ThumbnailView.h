#pragma once
// ThumbnailView: the library browser. A grid of the current library
// folder's entries (thumbnails, folder and server icons, captions) under a
// header with the folder path, a scroll bar, and during long library
// operations a wait overlay with a progress bar and a stop button. The view
// draws into its own bitmap with the drawing helpers and copies it to the
// screen in one step.
//
// Geometry is in bitmap pixels: points times s, the framework's HiDPI ratio
// (AppControllerState().hiDpiRatio) when the view is made. The thumbnail box
// is DCX x DCY = trunc(128 s) each.
//
// Threads: m_Mutex (recursive) guards the folder model, the layout and the
// bitmap; the command thread takes it through Lock() while it changes the
// folder, the main thread while it lays out and draws. repaint() may be
// called from any thread; drawing runs on the main thread. The marks of the
// open movie are guarded by m_Mutex too.

#include <QTimer>
#include <QWidget>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ILibraryView.h"
#include "ThumbnailViewMenus.h"
#include "Worker.h"

class CFileData;
class CFileObj;
class CQrvFiler;
class CQrvImage;
class IVideoFile;
struct tagMyCGContextFont;
struct tagMyCGContextRef;

namespace zemplayer {

// What the view asks of the program's controller (each may be empty).
struct tagThumbnailViewHooks {
    // A key the view received (a Qt::Key), for the library's key table.
    std::function<void(int qtKey)> key;
    // The controller shows a dialog of a dialog thread: the pointer is ignored.
    std::function<bool()> appDialogShown;
    // The library is in its own window.
    std::function<bool()> libraryWindowOpen;
    // The main menu is enabled again (true) or disabled while the wait
    // status shows (false). Any thread.
    std::function<void(bool)> mainMenuEnable;
};

class ThumbnailView : public QWidget, public ILibraryView {
    Q_OBJECT
public:
    // Codes of getSelectedObj besides entry indexes.
    enum : int32_t {
        kObjHeader = -1,
        kObjScrollAbove = -4,
        kObjScrollKnob = -5,
        kObjScrollBelow = -6,
        kObjNone = -1000,
    };
    // Depths of the header path, the top (level 0) included.
    static constexpr int kMaxLevels = 128;

    // Takes ownership of the engine handed to the folder model (may be NULL).
    explicit ThumbnailView(QWidget* parent, IVideoFile* engine = nullptr);
    ~ThumbnailView() override;

    // ---- IThumbnailView (command thread) ----
    IQrvFiler* Filer() override;
    void setM_OpenObj(const CFileObj* file) override;
    const CFileObj* GetOpenObj() override;
    void setM_OpenZEM(bool isZEM) override { m_OpenZEM = isZEM; }
    void setM_OpenWMV(bool isWMV) override { m_OpenWMV = isWMV; }
    void setM_OpenSec(double seconds) override { m_OpenSec = seconds; }
    double GetOpenSec() const override { return m_OpenSec; }
    // The open movie's path ("" when none).
    std::string OpenPath();
    void syncToFilePath(const CFileObj* file) override { syncToFile(file); }
    // Merges requests: one redraw is posted while none is pending.
    void repaint() override;
    // Drops the cut or copy list (the command thread, after a paste).
    void clearCutObj() override;
    HANDLE CmdWaitEvent() override { return m_CmdWaitEvent; }

    // The model itself; use it under Lock().
    CQrvFiler* Model() override { return m_Filer.get(); }
    std::unique_lock<std::recursive_mutex> Lock() { return std::unique_lock<std::recursive_mutex>(m_Mutex); }

    // ---- folders ----
    // Shows the library top `path` at level 0 (the view keeps its own object).
    void setTopDir(const char* path) override;
    // Enters `folder` one level down (the caller keeps and frees the
    // object). Nothing at the deepest level the header holds; returns 1 when
    // entered.
    int cmdfunc_setdir(const CFileObj* folder) override;
    // Shows header level `level` (0 .. the current level) and empties the
    // selection.
    void cmdfunc_moveToUpFolder(int level) override;
    // Show the folder holding `file`, or `folder` itself, when it lies below
    // the top; false (nothing changes) for one elsewhere, with no top, or of
    // more levels than the header holds.
    bool syncToFile(const CFileObj* file);
    bool syncToFolderPath(CFileObj* folder) override;
    bool isLibraryFile(const CFileObj* file);
    // Re-reads the shown folder and lays out.
    void updateDisplay() override;
    // Unpacks the shown thumbnails that the first paint of a folder left as
    // placeholders (1), or else makes the first missing thumbnail in list
    // order and saves the cache (1 when one was made, 0 when none is
    // missing). Clears the request mark.
    int UpdateThumbnail() override;
    // The header name of `level` (0 .. kMaxLevels - 1); a name is cut before
    // its first "<" when drawn. Out-of-range levels are ignored.
    void SetLevelName(int level, const char* name);
    int CurLevel() const { return m_CurLevel; }
    void SetCurLevel(int level);

    // ---- layout and drawing (main thread) ----
    // w, h in points; nothing when either is 0.
    void exeLayout(int w, int h);
    // Draws the bitmap as drawRect does and returns a copy of it (null when
    // nothing may be drawn yet: no real layout, or no library path).
    QImage drawBitmap();
    // The code under a point in view coordinates (points, origin top left).
    int getSelectedObj(int x, int y);
    // The header level under x (pixels), or -1.
    int getFolderLevelFromHeader(int x);
    void scroll(int d);
    int getMaxYPos();
    bool IsScrollBarNeed();
    void ExeAutoScrol();
    // The thumbnail `image` fitted into DCX x DCY.
    void getThumbnailDrawSize(const CQrvImage* image, int* w, int* h) const;
    void setMyCursor(int kind) override;

    // ---- wait overlay ----
    void setWait(bool wait, const char* text, bool init) override;
    bool m_WaitStatOn() const { return m_WaitStat; }
    // Waits until the long operation has cleared the wait status, at most
    // `limit`; true when it has.
    bool WaitStatEnd(std::chrono::milliseconds limit) { return m_WaitStat.WaitClear(limit); }
    bool IsWaitStatShown() override { return m_WaitStat; }
    // m_OutputFolder: the folder last chosen for Output.
    std::string OutputFolder() override;
    void setM_OutputFolder(const char* path);
    void setM_WaitStatProgress(int percent) override { m_WaitStatProgress = percent; }
    bool GetStopReq() override { return m_StopReq; }
    void setM_StopReq(bool req) override { m_StopReq = req; }
    std::recursive_mutex& Mutex() override { return m_Mutex; }
    void setM_WaitStatTick(int64_t tick) { m_WaitStatTick = tick; }

    // ---- state the pointer code and the tests set and read ----
    int m_CurObjValue() const { return m_CurObj; }
    void setM_CurObj(int obj) { m_CurObj = obj; }
    void setMousePos(int x, int y, bool buttonDown);
    // ---- selection (entry indexes in the order they were added) ----
    // Selection calls take m_Mutex: the command thread empties the
    // selection when it goes up the header.
    bool isSelectedObj(int i);
    // Nothing for i < 0, the open movie, or an entry selected already.
    void addToSelectedObj(int i);
    void delFromSelectedObj(int i);
    void clearSelectedObj()
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        m_SelectedObj.clear();
    }
    void exeSel(int i);
    // The range from the last selected entry (0 when none) to i.
    void exeMultiSel(int i);
    const std::vector<int>& Selected() const { return m_SelectedObj; }

    void SetHooks(tagThumbnailViewHooks hooks) { m_Hooks = std::move(hooks); }
    const tagThumbnailViewHooks& Hooks() const { return m_Hooks; }
    // The context menus' cut, copy and paste; set and read on the main
    // thread.
    void SetMenuHooks(LibraryMenuHooks hooks) { m_MenuHooks = std::move(hooks); }
    const LibraryMenuHooks& MenuHooks() const { return m_MenuHooks; }
    // A dialog thread of the view runs: the pointer is ignored meanwhile.
    void setM_ModelessDlgExist(bool on) { m_ModelessDlgExist = on; }
    bool ModelessDlgExist() const { return m_ModelessDlgExist; }
    bool PlayStartRunning() const { return m_InPlayStartThread; }

    // Return on the current item: Shift extends the selection to it,
    // Control toggles it (both only while the library window is closed);
    // without either the selection empties and the item is activated as by
    // a click.
    void ExeKeyDown_SelObj(bool shift, bool control);
    // The context menu of the current item from the keyboard.
    void ExePopupMenu();
    // The menu target of an item code (an entry index or a negative code).
    LibraryMenuKind MenuTargetOf(int obj);
    // The tool tip the pointer shows now ("" none).
    QString ToolTipText() const { return toolTip(); }

    // ---- cut or copy list: deep copies of entry records ----
    static constexpr int kCutOp = 1;
    static constexpr int kCopyOp = 2;
    // An entry of the list is entry i's file.
    bool isCutObj(int i);
    // Appends a copy of entry i's record unless the list holds its file.
    void addToCutObj(int i);
    int CutObjNum();
    int InCutOrCopyOp() const { return m_InCutOrCopyOp; }
    // Cut ("切り取り", kCutOp) or Copy ("コピー", kCopyOp): the selected
    // entries and the current item become the list; the selection empties.
    // false (nothing changes) while a paste of the list is still running.
    bool CutOrCopy(int op);
    // "貼り付け": posts CMD_PASTE (copy) or CMD_PASTE_AFTER_CUT with the
    // list itself, which the command thread clears when done. false for an
    // empty list or one being pasted.
    bool Paste();
    int DispInfoNumX() const { return m_DispInfoNum_X; }
    int DispInfoNumY() const { return m_DispInfoNum_Y; }
    int StartYPos() const { return m_StartYPos; }
    int SpaceCX() const { return m_SpaceCX; }
    int InfoBoxCX() const { return m_InfoBoxCX; }
    int InfoBoxCY() const { return m_InfoBoxCY; }
    int CursorKind() const { return m_CurMouseCursor; }
    // Shift held, as the pointer and the library keys saw it.
    bool ShiftOn() const { return m_ShiftOn; }
    void setM_ShiftOn(bool on) { m_ShiftOn = on; }
    bool ThumbnailReqPending() const { return m_ThumbnailReq; }
    void setM_ThumbnailReq(bool req) override { m_ThumbnailReq = req; }
    // The thumbnail box of entry i in pixels (x0, y0 of the cell geometry).
    void BoxOrigin(int i, int* x0, int* y0) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void initRes(double s);
    // Draws into the bitmap under m_Mutex (held by the caller); NULL when
    // nothing may be drawn yet.
    const QImage* DrawLocked();
    int EntryCount();
    void drawInfoBox(int i);
    // The entries whose rows reach into a bitmap `height` pixels high at
    // the scroll position: [*first, *end). Under m_Mutex.
    void ShownEntries(int height, int* first, int64_t* end);
    // A folder was entered: its first paint leaves the cached thumbnails
    // packed (a refresh of the shown folder keeps drawing them at once, so
    // that it never flickers). Under m_Mutex.
    void ListLoaded();
    // UpdateThumbnail's first part: false when nothing waits to be unpacked.
    bool UnpackShownThumbnails();
    void drawHeaderStr();
    void drawScrollBar();
    void drawWaitStat();
    void drawPicture(CQrvImage* image, int x, int y, int w, int h, double alpha);
    // " - " and the level's name cut before its first "<" (level 0: the name).
    std::string HeaderPart(int level) const;
    bool ScrollBarRatio(double* ratio);
    void StopWaitThread();
    // The scroll-arrow repeat while the button is held above (-4) or below
    // (-6) the knob; joined when the button is released.
    void StartScrollRepeat(int code);
    void StopScrollRepeat();
    // Runs tick on *worker after delayMs, then every periodMs, until *stop is
    // set or tick answers false. The caller joins the thread after a stop.
    static void StartRepeating(std::thread* worker, std::atomic<bool>* stop, int delayMs, int periodMs,
                               std::function<bool()> tick);
    // The pointer (points) on the stop button of the shown overlay, edges
    // included.
    bool inStopButtonArea(int x, int y) const;
    // Shows the folder of `names` (levels 1 .. count) below the top.
    void ShowLevels(const std::vector<std::string>& names);
    // Posts CMD_SYNC with a new event and, on the main queue, waits for it,
    // closes it and shows cursor `after`.
    void PostSyncAndWait(int after);
    void PlayStart(int i);
    void EndDrag(int target);
    // Step 5 of a click: the selection keys, or the entry's activation.
    // true when the entry is a stored server known to be offline (the
    // caller shows the message once it holds no lock).
    bool ActivateItem(int code, bool shift, bool control);
    bool LibraryWindowOpen() const { return m_Hooks.libraryWindowOpen && m_Hooks.libraryWindowOpen(); }
    bool PointerIgnored() const
    {
        return m_ModelessDlgExist || LibraryDialogThreadRunning() ||
               (m_Hooks.appDialogShown && m_Hooks.appDialogShown());
    }
    void ContextMenuChoice(QPoint pos, bool fromKeyboard);
    // The edge scroll while an entry is dragged; joined when the drag ends.
    void StartDragScroll();
    void StopDragScroll();
    void ShowToolTipFor(int code);

    // The folder model's lock (Lock(), Mutex()): guards m_Filer and the
    // records it hands out, m_TopDir, the levels, m_OpenObj,
    // m_OutputFolder, the layout and the selection below. Recursive: the
    // library routines hold it and call updateDisplay, which takes it again
    // (RefreshCurrent, EndOperation), and the view's own entries call each
    // other under it (exeSel calls isSelectedObj and addToSelectedObj;
    // updateDisplay and cmdfunc_setdir call exeLayout).
    std::recursive_mutex m_Mutex;
    std::mutex m_RepaintMutex;  // guards m_RepaintPending
    bool m_RepaintPending = false;

    std::unique_ptr<CQrvFiler> m_Filer;
    std::unique_ptr<CFileObj> m_TopDir;
    std::unique_ptr<CQrvImage> m_NullImage;
    // While set, drawing shows a cached thumbnail that is still packed as
    // the placeholder and leaves its unpacking to the command thread
    // (UpdateThumbnail): a folder's first screen costs no decoding.
    bool m_UnpackLater = false;
    uint64_t m_ListGeneration = 0;  // raised by ListLoaded
    std::array<std::string, kMaxLevels> m_LevelName;
    int m_CurLevel = 0;

    // The open movie's marks.
    std::unique_ptr<CFileObj> m_OpenObj;
    std::atomic<bool> m_OpenZEM{false};
    std::atomic<bool> m_OpenWMV{false};
    std::atomic<double> m_OpenSec{0.0};

    double m_S = 1.0;
    int m_DCX = 128;
    int m_DCY = 128;
    int m_CurObj = kObjNone;
    int m_DispInfoNum_X = 1;
    int m_DispInfoNum_Y = 0;
    int m_SpaceCX = 0;
    int m_StartYPos = 0;
    int m_DisplayCX = 1;
    int m_DisplayCY = 1;
    int m_Cx = 0;
    int m_Cy = 0;
    tagMyCGContextRef* m_MemCtx = nullptr;  // owned, over m_Pixels
    std::unique_ptr<uint32_t[]> m_Pixels;
    tagMyCGContextFont* m_font = nullptr;  // owned
    tagMyCGContextFont* m_fontbold = nullptr;
    tagMyCGContextFont* m_fontbig = nullptr;
    uint32_t m_BackColor = 0xFF4040C0;
    uint32_t m_BackColorServer = 0xFFA040A0;
    bool m_ScrollBarOn = false;
    int m_ScrollBar_StartY = 0;
    int m_ScrollBar_Height = 0;
    int m_MouseX = 0;
    int m_MouseY = 0;
    std::atomic<bool> m_MouseOn{false};
    bool m_ControlOn = false;
    int m_CurMouseCursor = 1;
    std::vector<int> m_SelectedObj;
    int m_DragObj = kObjNone;
    int m_DragStartYPos = 0;
    int m_StartYPosOfDragStart = 0;
    bool m_InDrag = false;
    bool m_ShiftOn = false;
    std::atomic<bool> m_InPlayStartThread{false};
    std::atomic<bool> m_ThumbnailReq{false};

    zem::CWaitFlag m_WaitStat;  // 1 while a long operation shows the wait status (setWait)
    std::string m_WaitStatString;
    std::atomic<int> m_WaitStatProgress{0};
    std::atomic<int64_t> m_WaitStatTick{0};
    int m_WaitStatStopX = 0;
    int m_WaitStatStopY = 0;
    int m_WaitStatStopWidth = 0;
    int m_WaitStatStopHeight = 0;
    std::atomic<bool> m_StopReq{false};
    std::thread m_WaitThread;  // the overlay's blink ticker, joined when stopped
    std::atomic<bool> m_WaitStatCheckThreadStopReq{false};
    std::thread m_ScrollThread;
    std::atomic<bool> m_ScrollThreadStopReq{false};
    std::thread m_DragThread;
    std::atomic<bool> m_DragCheckThreadStopReq{false};
    std::atomic<bool> m_ModelessDlgExist{false};
    tagThumbnailViewHooks m_Hooks;
    LibraryMenuHooks m_MenuHooks;
    QTimer* m_Timer = nullptr;  // the tool tip's focus timer

    bool m_ResInitEnd = false;
    bool m_LaidOut = false;  // a real (not 1 x 1) layout happened
    int m_InfoBoxCX = 0;
    int m_InfoBoxCY = 0;
    int CONTENTXPOS = 8;
    int CONTENTYPOS = 25;
    int SCROLLBARWIDTH = 16;
    int HEADERLEFTSPACE = 8;
    int PROGRESSBARCY = 20;
    int PROGRESSBARPOSY = 30;

    HANDLE m_CmdWaitEvent = nullptr;
    std::string m_OutputFolder;  // guarded by m_Mutex
    // The cut or copy list: owned records and the NULL-terminated array a
    // paste hands over (guarded by m_Mutex).
    std::vector<std::unique_ptr<CFileData>> m_CutOwned;
    std::vector<CFileData*> m_CutList{nullptr};
    int m_InCutOrCopyOp = 0;
    bool m_PastePending = false;
};

}  // namespace zemplayer
