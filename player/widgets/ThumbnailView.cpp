/*
 * Draws a library folder as a grid of thumbnails in an off-screen bitmap and turns pointer, key
 * and drop input into scrolling, selection and player commands. exeLayout works out the grid from
 * the widget's size, DrawLocked paints with those numbers, and getSelectedObj maps a point back
 * through them. Slow work goes to the command queue, where a CMD_SYNC event tells the view that
 * the commands before it are done. List, selection and layout share the recursive m_Mutex, which
 * the scroll threads take too. Redraws are asked for through repaint, which merges the requests
 * into one update on the main thread.
 */
#include "ThumbnailView.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QToolTip>
#include <QUrl>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "CFileData.h"
#include "CFileObj.h"
#include "CQrvFiler.h"
#include "CQrvImage.h"
#include "DlgMessage.h"
#include "FrameworkServices.h"
#include "ImageHelpers.h"
#include "MainQueue.h"
#include "MyCGContext.h"
#include "PlayerCommands.h"
#include "PlayerConfig.h"
#include "PlayerFolderHost.h"
#include "PlayerState.h"
#include "PlayerStrings.h"
#include "winport.h"

namespace zemplayer {

namespace {

constexpr uint32_t kHeaderColour = 0xC0808080;
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr const char* kStopLabel = "処理の中止";
constexpr const char* kPlayingPrefix = "[再生中] - ";

// An icon of the "PNG" resources; NULL when it cannot be read.
std::unique_ptr<CQrvImage> LoadIcon(const char* name)
{
    int w = 0;
    int h = 0;
    uint32_t* pixels = LoadPngResource(name, &w, &h);
    if (pixels == nullptr) return nullptr;
    auto image = std::make_unique<CQrvImage>(w, h, pixels);
    // The buffer from LoadPngResource is released with free, not delete[], and only after the
    // image has been built from it.
    std::free(pixels);
    return image;
}

// A stored server known to be offline was clicked: the message goes on the
// view's window, or on the main window while the library has its own.
void ShowOfflineMessage(QWidget* view, bool libraryWindowOpen)
{
    QWidget* parent = libraryWindowOpen && AppControllerState().window != nullptr ? AppControllerState().window
                                                                                  : view->window();
    ShowMessageBox(parent, "サーバーはオフライン状態です", 1, true);
}

// Length of the text cut back by one byte, never inside a UTF-8 character.
size_t CutOneByte(const std::string& text, size_t len)
{
    if (len == 0) return 0;
    // With the 4 bytes of "aあ" and len 4, bytes 3 and 2 are continuation bytes and byte 1 is the
    // lead byte, so the result is 1 and the whole last character goes.
    --len;
    while (len > 0 && (static_cast<unsigned char>(text[len]) & 0xC0) == 0x80) --len;
    return len;
}

}  // namespace

ThumbnailView::ThumbnailView(QWidget* parent, IVideoFile* engine) : QWidget(parent)
{
    // A ratio that is not positive falls back to 1.0, because the cell sizes made from it are
    // divisors later. At 1.5 a thumbnail cell is 192 pixels wide, at 1.0 it is 128.
    m_S = AppControllerState().hiDpiRatio > 0 ? AppControllerState().hiDpiRatio : 1.0;
    m_DCX = static_cast<int>(128 * m_S);
    m_DCY = static_cast<int>(128 * m_S);
    std::unique_ptr<CQrvImage> folder = LoadIcon("folder.png");
    std::unique_ptr<CQrvImage> live = LoadIcon("folder1.png");
    std::unique_ptr<CQrvImage> offline = LoadIcon("folder2.png");
    m_Filer = std::make_unique<CQrvFiler>(new CPlayerFolderHost(engine), folder.get(), live.get(), offline.get());
    m_Filer->SetThumbnailSize(m_DCX, m_DCY);
    // One event serves each call of PlayStart, which resets it before posting.
    m_CmdWaitEvent = CreateEvent1(nullptr, 0, 0, nullptr);
    // The placeholder keeps the proportions of a thumbnail of the data size.
    m_NullImage = std::make_unique<CQrvImage>(static_cast<int>(0.8 * 128), static_cast<int>(0.6 * 128), 0xFF000000u);
    m_LevelName[0] = "ライブラリ";
    // Reads m_DCX and m_DCY, so it has to follow their assignment.
    initRes(m_S);
    setMouseTracking(true);
    // Qt no longer clears the background, so paintEvent has to cover the whole widget itself, also
    // when there is no bitmap yet.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
    // The list is read as an array that ends in null, so an empty list is one null and not zero
    // elements.
    m_CutList.assign(1, nullptr);
    // While a tool tip shows, the library window's view keeps the keys.
    m_Timer = new QTimer(this);
    connect(m_Timer, &QTimer::timeout, this, [this] {
        if (LibraryWindowOpen()) setFocus();
    });
}

ThumbnailView::~ThumbnailView()
{
    // The worker threads call scroll and repaint on this object, so they are joined before
    // anything they use is freed. m_Mutex is not held here, as a tick may be waiting for it.
    StopWaitThread();
    StopScrollRepeat();
    StopDragScroll();
    // The context goes before the fonts, because one of them is still selected in it.
    if (m_MemCtx != nullptr) DeleteMyCGContext(m_MemCtx);
    for (tagMyCGContextFont* font : {m_font, m_fontbold, m_fontbig}) {
        if (font != nullptr) DeleteMyCGContextFont(font);
    }
    // The model's current folder refers to m_TopDir: the model goes first.
    m_Filer.reset();
    if (m_CmdWaitEvent != nullptr) CloseHandle(m_CmdWaitEvent);
}

IQrvFiler* ThumbnailView::Filer() { return m_Filer.get(); }

void ThumbnailView::setM_OpenObj(const CFileObj* file)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    // Keeps a copy of its own, so the caller's object may go afterwards. Null means that no movie
    // is open.
    m_OpenObj.reset(file != nullptr ? new CFileObj(*file) : nullptr);
}

const CFileObj* ThumbnailView::GetOpenObj()
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return m_OpenObj.get();
}

std::string ThumbnailView::OutputFolder()
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return m_OutputFolder;
}

void ThumbnailView::setM_OutputFolder(const char* path)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_OutputFolder = path != nullptr ? path : "";
}

std::string ThumbnailView::OpenPath()
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return m_OpenObj ? m_OpenObj->GetPath() : "";
}

// Hides QWidget::repaint and does not paint at once. The first call posts a block to the main
// thread, and further calls return early until that block has run, so ten scroll ticks during a
// busy moment cost one paint. The flag has its own mutex, held just for the test, so a caller need
// not hold m_Mutex.
void ThumbnailView::repaint()
{
    {
        std::lock_guard<std::mutex> lock(m_RepaintMutex);
        if (m_RepaintPending) return;
        m_RepaintPending = true;
    }
    PostToMainThread([view = QPointer<ThumbnailView>(this)] {
        if (!view) return;
        {
            std::lock_guard<std::mutex> lock(view->m_RepaintMutex);
            // Cleared before update(): a change that arrives from here on posts a new block and is
            // not lost.
            view->m_RepaintPending = false;
        }
        view->update();
    });
}

void ThumbnailView::setTopDir(const char* path)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (path == nullptr) return;
    // The filer keeps a pointer to the top folder, so its list is emptied before the next line
    // frees the old object, and it gets the new pointer right after that.
    m_Filer->ClearList();
    m_TopDir = std::make_unique<CFileObj>(path);
    m_Filer->SetTopDir(m_TopDir.get());
    m_Filer->SetDir(path);
    ListLoaded();
    m_CurLevel = 0;
    m_StartYPos = 0;
    // The selection and the current entry are indices into the old list; in the new one the same
    // numbers would name other files.
    m_SelectedObj.clear();
    m_CurObj = kObjNone;
    exeLayout(m_DisplayCX, m_DisplayCY);
}

void ThumbnailView::SetLevelName(int level, const char* name)
{
    if (level < 0 || level >= kMaxLevels) return;
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_LevelName[static_cast<size_t>(level)] = name != nullptr ? name : "";
}

void ThumbnailView::SetCurLevel(int level)
{
    if (level < 0 || level >= kMaxLevels) return;
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_CurLevel = level;
}

// Turns sizes in points into bitmap pixels, dropping fractions. At s = 1.5 the header is 37 pixels
// high (37.5 cut), and with cells of 192 pixels a box is 192 + 30 = 222 wide and 192 + 45 = 237
// high.
void ThumbnailView::initRes(double s)
{
    CONTENTXPOS = static_cast<int>(8 * s);
    CONTENTYPOS = static_cast<int>(25 * s);
    SCROLLBARWIDTH = static_cast<int>(16 * s);
    HEADERLEFTSPACE = static_cast<int>(8 * s);
    PROGRESSBARCY = static_cast<int>(20 * s);
    PROGRESSBARPOSY = static_cast<int>(30 * s);
    m_InfoBoxCX = static_cast<int>(m_DCX + 20 * s);
    m_InfoBoxCY = static_cast<int>(m_DCY + 30 * s);
}

int ThumbnailView::EntryCount() { return m_Filer->GetCount(); }

// Takes the widget's size in points and computes the grid in bitmap pixels. At scale 1, 800 x 600
// with 12 entries gives (800 - 16) / 148 = 5 columns and 3 rows. The rows need 474 pixels and 575
// are visible, so there is no scroll bar, and (800 - 756) / 2 = 22 pixels are left free on each
// side.
void ThumbnailView::exeLayout(int w, int h)
{
    // A zero size keeps the last layout.
    if (w == 0 || h == 0) return;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        m_DisplayCX = w;
        m_DisplayCY = h;
        // A 1 x 1 request comes before the window is shown: nothing is drawn
        // until a real size is laid out.
        if (w > 1 || h > 1) m_LaidOut = true;
        const int W = static_cast<int>(m_S * w);
        const int count = EntryCount();
        // At least one column, even in a very narrow view: the column count is a divisor here, in
        // BoxOrigin and in ExeAutoScrol.
        m_DispInfoNum_X = std::max(1, (W - 2 * CONTENTXPOS) / m_InfoBoxCX);
        m_DispInfoNum_Y = count / m_DispInfoNum_X + (count % m_DispInfoNum_X != 0 ? 1 : 0);
        int used = m_DispInfoNum_X * m_InfoBoxCX + 2 * CONTENTXPOS;
        // Needs the row count from above. A bar takes its width from the free space, so the grid
        // stays centred in what remains.
        if (IsScrollBarNeed()) used += SCROLLBARWIDTH;
        m_SpaceCX = (W - used) / 2;
        // The old scroll position may lie past the end once the list is shorter or the view
        // taller, so it is brought back into range with each layout.
        if (m_StartYPos < 0) m_StartYPos = 0;
        const int maxY = getMaxYPos();
        m_StartYPos = maxY < 1 ? 0 : std::min(m_StartYPos, maxY);
    }
    repaint();
}

// The scroll position at which the last row ends at the lower edge. At scale 1, 6 rows of 158
// under a header of 25 in a view of 600 give 25 + 948 - 600 = 373. It is zero or negative when all
// rows fit, so callers clamp it.
int ThumbnailView::getMaxYPos()
{
    return static_cast<int>(CONTENTYPOS + m_DispInfoNum_Y * m_InfoBoxCY - m_S * m_DisplayCY);
}

bool ThumbnailView::IsScrollBarNeed()
{
    double ratio = 1.0;
    return ScrollBarRatio(&ratio);
}

// True when a scroll bar is needed; ratio = visible height / content height.
bool ThumbnailView::ScrollBarRatio(double* ratio)
{
    const int content = m_DispInfoNum_Y * m_InfoBoxCY;
    if (content <= 0) return false;  // an empty folder never scrolls
    *ratio = (m_S * m_DisplayCY - CONTENTYPOS) / content;
    // The header is taken off the view first: 575 visible of 948 pixels give about 0.61 and a bar.
    // Exactly 1.0 still fits without one.
    return *ratio < 1.0;
}

// Moves by d bitmap pixels, held between 0 and getMaxYPos. It relies on m_ScrollBarOn, which
// drawScrollBar sets while drawing, so nothing moves before a scrollable folder has been drawn
// once. It takes the lock itself because the repeat threads call it without holding it.
void ThumbnailView::scroll(int d)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (!m_ScrollBarOn) return;
    m_StartYPos = std::max(0, m_StartYPos + d);
    m_StartYPos = std::min(m_StartYPos, std::max(0, getMaxYPos()));
}

// Scrolls in steps of 32 points until the current entry's row is wholly in view. At scale 1 with 5
// columns, entry 27 is in row 5, from 790 to 948; starting at 0 with 575 pixels visible, the
// twelfth step would reach 384 and is held at 373, where the row just fits.
void ThumbnailView::ExeAutoScrol()
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (m_CurObj < 0) return;
    const int step = static_cast<int>(32 * m_S);
    const int top = (m_CurObj / m_DispInfoNum_X) * m_InfoBoxCY;
    while (m_StartYPos > top) {
        const int before = m_StartYPos;
        scroll(-step);
        // scroll may refuse to move, at a limit or without a scroll bar; without this test the
        // loop would not end.
        if (m_StartYPos == before) break;
    }
    while (m_StartYPos + static_cast<int>(m_S * m_DisplayCY - CONTENTYPOS) < top + m_InfoBoxCY) {
        const int before = m_StartYPos;
        scroll(step);
        if (m_StartYPos == before) break;
    }
}

// Fits the picture into the cell with its proportions kept, enlarging small ones. For 320 x 240 in
// a cell of 128, the width is the tighter side (0.4 against 0.53), so the result is 128 x 96. A
// size of 0 counts as 1 to keep the divisions defined.
void ThumbnailView::getThumbnailDrawSize(const CQrvImage* image, int* w, int* h) const
{
    const double iw = image->GetWidth() > 0 ? image->GetWidth() : 1;
    const double ih = image->GetHeight() > 0 ? image->GetHeight() : 1;
    if (m_DCY / ih > m_DCX / iw) {
        *w = m_DCX;
        *h = static_cast<int>(m_DCX / iw * ih);
    } else {
        *w = static_cast<int>(m_DCY / ih * iw);
        *h = m_DCY;
    }
}

// The top left corner of an entry's thumbnail cell in the bitmap, scrolling included. Drawing and
// hit test both use it, so a click meets what is seen. With 5 columns at scale 1, 22 pixels of
// side space and no scrolling, entry 7 is column 2 of row 1: x = 22 + 8 + 296 + 10 = 336, y = 25 +
// 158 = 183.
void ThumbnailView::BoxOrigin(int i, int* x0, int* y0) const
{
    const int col = i % m_DispInfoNum_X;
    const int row = i / m_DispInfoNum_X;
    *x0 = m_SpaceCX + CONTENTXPOS + col * m_InfoBoxCX + (m_InfoBoxCX - m_DCX) / 2;
    *y0 = CONTENTYPOS + row * m_InfoBoxCY - m_StartYPos;
}

// Kind 2 is the hand, 3 the forbidden sign, anything else the arrow. The widget's cursor is set in
// a block on the main thread, where Qt wants it, and the QPointer covers a view that is gone by
// then.
void ThumbnailView::setMyCursor(int kind)
{
    m_CurMouseCursor = kind;
    PostToMainThread([view = QPointer<ThumbnailView>(this), kind] {
        if (!view) return;
        view->setCursor(kind == 2 ? Qt::PointingHandCursor : kind == 3 ? Qt::ForbiddenCursor : Qt::ArrowCursor);
    });
}

void ThumbnailView::setMousePos(int x, int y, bool buttonDown)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_MouseX = x;
    m_MouseY = y;
    m_MouseOn = buttonDown;
}

// ---------------------------------------------------------------------------
// Folders

int ThumbnailView::cmdfunc_setdir(const CFileObj* folder)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        // The header holds kMaxLevels names: a deeper folder (a peer may
        // serve one) is not entered.
        if (folder == nullptr || m_CurLevel + 1 >= kMaxLevels) return 0;
        // The order counts: SetDir changes the list, ListLoaded marks its thumbnails as still
        // packed and restarts a running unpack loop, and exeLayout then counts the new entries.
        m_Filer->SetDir(folder->GetRealPath());
        ListLoaded();
        ++m_CurLevel;
        const char* name = m_Filer->GetCurDirName();
        m_LevelName[static_cast<size_t>(m_CurLevel)] = name != nullptr ? name : "";
        m_StartYPos = 0;
        m_CurObj = kObjNone;
        exeLayout(m_DisplayCX, m_DisplayCY);
    }
    repaint();
    return 1;
}

// Rebuilds header and path from the names below the top folder: with top /lib and the names a and
// b, levels 1 and 2 become a and b and /lib/a/b is shown. No names means the top folder itself.
// The caller holds m_Mutex, has checked m_TopDir and passes fewer than kMaxLevels names, since the
// index n + 1 is not tested here.
void ThumbnailView::ShowLevels(const std::vector<std::string>& names)
{
    std::string path = m_TopDir->GetRealPath();
    for (size_t n = 0; n < names.size(); ++n) {
        m_LevelName[n + 1] = names[n];
        path += "/" + names[n];
    }
    m_CurLevel = static_cast<int>(names.size());
    m_Filer->SetDir(path.c_str());
    ListLoaded();
    m_StartYPos = 0;
    m_CurObj = kObjNone;
    exeLayout(m_DisplayCX, m_DisplayCY);
}

void ThumbnailView::cmdfunc_moveToUpFolder(int level)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        if (!m_TopDir || level < 0 || level > m_CurLevel) return;
        // Levels 1 to level are copied out first, because ShowLevels writes to the same array.
        // Level 0 gives no names and leads to the top folder; the current level loads its folder
        // again.
        std::vector<std::string> names(m_LevelName.begin() + 1, m_LevelName.begin() + 1 + level);
        m_SelectedObj.clear();
        ShowLevels(names);
    }
    repaint();
}

bool ThumbnailView::isLibraryFile(const CFileObj* file)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return m_TopDir && file != nullptr && file->IsUnder(m_TopDir.get());
}

namespace {

// The components of `path` after `top`, split at '/' and '\'.
std::vector<std::string> ComponentsBelow(const char* path, const char* top)
{
    // With top /lib, the path /lib/a//b.mp4 gives a and b.mp4, as empty pieces are dropped. The
    // prefix is compared as plain text, so both callers first check that the path belongs to the
    // library.
    std::vector<std::string> parts;
    const size_t topLen = std::strlen(top);
    if (std::strncmp(path, top, topLen) != 0) return parts;
    std::string part;
    for (const char* p = path + topLen; *p != 0; ++p) {
        if (*p == '/' || *p == '\\') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += *p;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

}  // namespace

// Shows the folder that holds the file. On false the view stays as it was.
bool ThumbnailView::syncToFile(const CFileObj* file)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        if (!isLibraryFile(file)) return false;
        std::vector<std::string> names = ComponentsBelow(file->GetPath(), m_TopDir->GetRealPath());
        // Nothing comes back when the file's path does not begin with the text of the top folder's
        // real path; there is then no folder to rebuild.
        if (names.empty()) return false;
        names.pop_back();  // the file itself
        // Level 0 belongs to the top folder, so at most kMaxLevels - 1 folder names fit below it.
        if (names.size() >= static_cast<size_t>(kMaxLevels)) return false;
        ShowLevels(names);
    }
    repaint();
    return true;
}

bool ThumbnailView::syncToFolderPath(CFileObj* folder)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        if (folder == nullptr || !m_TopDir || !folder->Exists()) return false;
        // Here the top folder itself is a valid target: it gives no names, and ShowLevels then
        // goes to level 0. In syncToFile an empty result is a failure.
        const bool top = std::strcmp(folder->GetRealPath(), m_TopDir->GetRealPath()) == 0;
        if (!top && !folder->IsUnder(m_TopDir.get())) return false;
        std::vector<std::string> names = ComponentsBelow(folder->GetRealPath(), m_TopDir->GetRealPath());
        if (names.size() >= static_cast<size_t>(kMaxLevels)) return false;
        ShowLevels(names);
    }
    repaint();
    return true;
}

void ThumbnailView::updateDisplay()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        // The scroll position is kept over the refresh; exeLayout pulls it back if the list became
        // shorter.
        m_Filer->Refresh();
        exeLayout(m_DisplayCX, m_DisplayCY);
    }
    repaint();
}

// Gives the range of entries whose rows may reach into a view of this height, end not included. At
// scale 1 with 5 columns, scrolled by 200 in a height of 600, rows 200 / 158 = 1 to 800 / 158 = 5
// count, so entries 5 to 29. The header's height is not taken off, so the last row can lie just
// below the edge; drawInfoBox tests for that.
void ThumbnailView::ShownEntries(int height, int* first, int64_t* end)
{
    const int firstRow = std::max(0, m_StartYPos / m_InfoBoxCY);
    const int lastRow = (m_StartYPos + height) / m_InfoBoxCY;
    *first = firstRow * m_DispInfoNum_X;
    *end = std::min<int64_t>(EntryCount(), static_cast<int64_t>(lastRow + 1) * m_DispInfoNum_X);
}

// Has to follow each SetDir, under the lock. The flag makes drawing show placeholders for packed
// thumbnails, and the new generation tells UnpackShownThumbnails that its index belongs to an old
// list.
void ThumbnailView::ListLoaded()
{
    m_UnpackLater = true;
    ++m_ListGeneration;
}

// Unpacks the thumbnails in view one after the other and then ends the placeholder phase that
// ListLoaded began. False means that there was nothing to unpack, and UpdateThumbnail goes on to
// make a missing thumbnail.
bool ThumbnailView::UnpackShownThumbnails()
{
    uint64_t generation = 0;
    int i = 0;
    bool any = false;
    for (;;) {
        {
            // One thumbnail per hold of the lock: the main thread draws
            // between them, and each one shows at the next repaint.
            std::lock_guard<std::recursive_mutex> lock(m_Mutex);
            if (!m_UnpackLater || m_InfoBoxCY <= 0) return false;
            // The folder may have changed while the lock was free, so the walk starts again for
            // the new list.
            if (generation != m_ListGeneration) {
                generation = m_ListGeneration;
                i = 0;
            }
            int first = 0;
            int64_t end = 0;
            ShownEntries(m_MemCtx != nullptr ? m_MemCtx->height : static_cast<int>(m_S * m_DisplayCY), &first, &end);
            // Goes on where the last hold stopped, but jumps ahead when the user has scrolled
            // down, so rows that left the view are not unpacked.
            i = std::max(i, first);
            CQrvImage* picture = nullptr;
            for (; i < end && picture == nullptr; ++i) {
                CQrvImage* candidate = m_Filer->IsFolderEntry(i) != 0 ? nullptr : m_Filer->GetImage(i);
                if (candidate != nullptr && !candidate->HasPixels()) picture = candidate;
            }
            if (picture == nullptr) {
                // A damaged packed form stays without pixels; drawing it
                // again shows nothing, as it always did.
                m_UnpackLater = false;
                // With something unpacked, this call was the answer to the request, and the next
                // draw may post another. Otherwise the flag stays set until UpdateThumbnail has
                // done its part.
                if (any) m_ThumbnailReq = false;
                return any;
            }
            picture->GetPixels();
            any = true;
        }
        repaint();
    }
}

// Answers one CMD_MAKE_THUMBNAIL and makes at most one thumbnail, so other commands get their turn
// in between. Returns 1 when it did some work.
int ThumbnailView::UpdateThumbnail()
{
    if (UnpackShownThumbnails()) return 1;
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    int made = 0;
    for (int i = 0; i < m_Filer->GetCount(); ++i) {
        if (m_Filer->IsFolderEntry(i) != 0 || m_Filer->GetImage(i) != nullptr) continue;
        m_Filer->MakeThumbnail(i);
        m_Filer->SaveInfoFile();
        made = 1;
        break;
    }
    // Cleared even if nothing was made, so that a later draw can ask again.
    m_ThumbnailReq = false;
    return made;
}

// ---------------------------------------------------------------------------
// Selection

bool ThumbnailView::isSelectedObj(int i)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return std::find(m_SelectedObj.begin(), m_SelectedObj.end(), i) != m_SelectedObj.end();
}

void ThumbnailView::addToSelectedObj(int i)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (i < 0 || isSelectedObj(i)) return;
    // The open movie is kept out of the selection; single picks and ranges both come through here.
    if (m_OpenObj && m_Filer->IsSameFile(i, m_OpenObj.get()) != 0) return;
    m_SelectedObj.push_back(i);
}

void ThumbnailView::delFromSelectedObj(int i)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_SelectedObj.erase(std::remove(m_SelectedObj.begin(), m_SelectedObj.end(), i), m_SelectedObj.end());
}

void ThumbnailView::exeSel(int i)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (isSelectedObj(i))
        delFromSelectedObj(i);
    else
        addToSelectedObj(i);
    repaint();
}

// Selects from the entry added last, or from entry 0 without a selection, to i. With 3 selected,
// choosing 6 adds 4 to 6, while choosing 1 adds 1 and 2. The next range starts at the entry added
// last: 6 in the first case, 2 in the second.
void ThumbnailView::exeMultiSel(int i)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const int from = m_SelectedObj.empty() ? 0 : m_SelectedObj.back();
    if (from < i) {
        for (int k = from; k <= i; ++k) addToSelectedObj(k);
    } else {
        for (int k = i; k < from; ++k) addToSelectedObj(k);
    }
    repaint();
}

// ---------------------------------------------------------------------------
// Cut or copy list

bool ThumbnailView::isCutObj(int i)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    // Compared by file and not by index, because the list outlives a change of folder, where the
    // same index is another entry.
    for (const auto& rec : m_CutOwned) {
        if (rec->m_File != nullptr && m_Filer->IsSameFile(i, rec->m_File) != 0) return true;
    }
    return false;
}

void ThumbnailView::addToCutObj(int i)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const CFileData* entry = m_Filer->GetEntry(i);
    if (entry == nullptr || isCutObj(i)) return;
    // A copy, since the filer's entries change with the folder while the list waits for its paste.
    auto copy = std::make_unique<CFileData>();
    copy->Copy(entry);
    // The closing null is overwritten and a new one added: [a, null] becomes [a, b, null].
    // m_CutList holds bare pointers for the command thread, and m_CutOwned keeps the copies alive.
    m_CutList.back() = copy.get();
    m_CutList.push_back(nullptr);
    m_CutOwned.push_back(std::move(copy));
}

void ThumbnailView::clearCutObj()
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_CutList.assign(1, nullptr);
    m_CutOwned.clear();
    // Ends a pending paste too; until then CutOrCopy and Paste both refuse.
    m_PastePending = false;
}

int ThumbnailView::CutObjNum()
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    return static_cast<int>(m_CutOwned.size());
}

bool ThumbnailView::CutOrCopy(int op)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        // The command thread reads the list of a posted paste until it
        // clears it: a new list waits for that.
        if (m_PastePending) return false;
        clearCutObj();
        for (int i : m_SelectedObj) addToCutObj(i);
        // The current entry goes along even when it is not selected. addToCutObj leaves it out if
        // it is already listed.
        if (m_CurObj >= 0) addToCutObj(m_CurObj);
        m_SelectedObj.clear();
        m_InCutOrCopyOp = op;
    }
    repaint();
    return true;
}

bool ThumbnailView::Paste()
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (m_CutOwned.empty() || m_PastePending) return false;
    // The command gets the address of m_CutList's own array, not a copy. This flag keeps CutOrCopy
    // from rebuilding the array while the command thread may still read it.
    m_PastePending = true;
    setMyCursor(3);
    // Anything other than kCopyOp is pasted as a cut.
    PostCmd(g_PlayerCmdQue, m_InCutOrCopyOp == kCopyOp ? CMD_PASTE : CMD_PASTE_AFTER_CUT, CmdParam(m_CutList.data()));
    return true;
}

// ---------------------------------------------------------------------------
// Drawing

QImage ThumbnailView::drawBitmap()
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const QImage* drawn = DrawLocked();
    // A deep copy, because the next draw paints over the shared bitmap. Without a drawing the
    // result is a null image.
    return drawn != nullptr ? drawn->copy() : QImage();
}

// Paints the whole view and returns the bitmap, which belongs to m_MemCtx and holds until the next
// draw. The caller keeps m_Mutex while it uses the image. Null comes back before a real size is
// laid out, without a library folder in the settings, or without a context.
const QImage* ThumbnailView::DrawLocked()
{
    if (!m_LaidOut || PlayerState().m_Config.m_LibPath[0] == 0) return nullptr;
    if (m_DisplayCX != m_Cx || m_DisplayCY != m_Cy || m_MemCtx == nullptr) {
        // The context draws into m_Pixels, so it is deleted before that buffer is replaced. The
        // fonts follow it, as one of them is selected in it.
        if (m_MemCtx != nullptr) DeleteMyCGContext(m_MemCtx);
        m_MemCtx = nullptr;
        m_Cx = m_DisplayCX;
        m_Cy = m_DisplayCY;
        const int pw = std::max(1, static_cast<int>(m_S * m_Cx));
        const int ph = std::max(1, static_cast<int>(m_S * m_Cy));
        m_Pixels.reset(new uint32_t[static_cast<size_t>(pw) * static_cast<size_t>(ph)]);
        m_MemCtx = CreateMyCGContext(pw, ph, m_Pixels.get());
        for (tagMyCGContextFont* font : {m_font, m_fontbold, m_fontbig}) {
            if (font != nullptr) DeleteMyCGContextFont(font);
        }
        m_font = CreateMyCGContextFont(static_cast<int>(12 * m_S), false);
        m_fontbold = CreateMyCGContextFont(static_cast<int>(12 * m_S), true);
        m_fontbig = CreateMyCGContextFont(static_cast<int>(20 * m_S), true);
        initRes(m_S);
        m_ResInitEnd = true;
    }
    if (m_MemCtx == nullptr) return nullptr;
    SelectMyCGContextFont(m_MemCtx, m_font);
    CFileObj* cur = m_Filer->GetCurDir();
    const uint32_t back = cur != nullptr && cur->IsRemote() ? m_BackColorServer : m_BackColor;
    FillMyCGContextRect(m_MemCtx, 0, 0, m_MemCtx->width, m_MemCtx->height, back);
    SetMyCGContextTextColor(m_MemCtx, kWhite);
    // Only the rows that reach into the bitmap: a folder of thousands costs
    // what one screen costs (their thumbnails stay packed).
    const int count = EntryCount();
    int first = 0;
    int64_t end = 0;
    ShownEntries(m_MemCtx->height, &first, &end);
    for (int i = first; i < end; ++i) drawInfoBox(i);
    // Drawn after the boxes, so that the header lies over a row that is scrolled partly under it.
    FillMyCGContextRect(m_MemCtx, 0, 0, static_cast<int>(m_S * m_DisplayCX), CONTENTYPOS, kHeaderColour);
    drawHeaderStr();
    drawScrollBar();
    // m_CurObj may still hold an index from a longer list, hence the test against count.
    if (m_InDrag && m_CurObj >= 0 && m_CurObj < count) {
        CQrvImage* picture = m_Filer->GetImage(m_CurObj);
        if (picture == nullptr) picture = m_NullImage.get();
        int w = 0;
        int h = 0;
        getThumbnailDrawSize(picture, &w, &h);
        // The pointer is kept in points and the bitmap is in pixels, so the position is scaled and
        // then moved by half the picture to centre it.
        drawPicture(picture, static_cast<int>(m_S * m_MouseX - w / 2), static_cast<int>(m_S * m_MouseY - h / 2), w, h,
                    0.7);
    }
    // Last, because it darkens everything drawn before, header and scroll bar included.
    if (m_WaitStat) drawWaitStat();
    return m_MemCtx->image;
}

void ThumbnailView::drawPicture(CQrvImage* image, int x, int y, int w, int h, double alpha)
{
    image->Draw(m_MemCtx, x, y, w, h, alpha);
}

void ThumbnailView::drawInfoBox(int i)
{
    int x0 = 0;
    int y0 = 0;
    BoxOrigin(i, &x0, &y0);
    const bool hovered = m_CurObj == i;
    const bool pressed = hovered && m_MouseOn;
    const bool folder = m_Filer->IsFolderEntry(i) != 0;
    const bool open = m_OpenObj && m_Filer->IsSameFile(i, m_OpenObj.get()) != 0;
    const int64_t suspend = m_Filer->GetSuspendPos(i);
    const bool selected = isSelectedObj(i);
    // Cut entries alone are drawn faded; copied ones look as usual, though both kinds are in the
    // same list.
    const bool cut = m_InCutOrCopyOp == kCutOp && isCutObj(i);

    CQrvImage* picture = m_Filer->GetImage(i);
    // Right after a folder is loaded, a packed picture is not unpacked here, which would hold up
    // the main thread for each box. The placeholder stands in until UnpackShownThumbnails has
    // finished.
    const bool packed = !folder && picture != nullptr && m_UnpackLater && !picture->HasPixels();
    if (!folder && (picture == nullptr || packed)) {
        picture = m_NullImage.get();
        // One request at a time: the command thread unpacks the shown ones
        // a folder's first paint left packed, or makes the first missing
        // thumbnail, and asks again through the next redraw.
        if (!m_ThumbnailReq.exchange(true)) PostCmd(g_PlayerCmdQue, CMD_MAKE_THUMBNAIL);
    }
    // Rows wholly outside the bitmap cost nothing.
    if (y0 + m_InfoBoxCY < CONTENTYPOS || y0 > m_MemCtx->height) return;
    if (picture != nullptr) {
        int w = 0;
        int h = 0;
        getThumbnailDrawSize(picture, &w, &h);
        const int px = x0 + (m_DCX - w) / 2;
        const int py = y0 + (m_DCY - h) / 2;
        if (folder) {
            // The folder under the pointer looks raised: a faint copy is moved 2 pixels down and
            // right as its shadow, the full one 2 pixels up and left. Pressing it sets it flat
            // again.
            if (hovered && !pressed) {
                drawPicture(picture, px + 2, py + 2, w, h, 0.5);
                drawPicture(picture, px - 2, py - 2, w, h, 1.0);
            } else {
                drawPicture(picture, px, py, w, h, 1.0);
            }
        } else if (cut && !(pressed && !m_ControlOn)) {
            drawPicture(picture, px - 2, py - 2, w, h, 0.5);
        } else if (pressed && !m_ControlOn) {
            // A press pushes the picture down like a button. With Control held the press only
            // toggles the selection, so the box keeps its hover look.
            drawPicture(picture, px + 2, py + 2, w, h, 1.0);
        } else if (hovered) {
            FillMyCGContextRect(m_MemCtx, px + 8, py + 8, w, h, 0x40000000);
            drawPicture(picture, px - 2, py - 2, w, h, 1.0);
        } else {
            FillMyCGContextRect(m_MemCtx, px + 6, py + 6, w, h, 0x80000000);
            drawPicture(picture, px, py, w, h, 1.0);
        }
    }

    // The first match wins, in the order cut, selected, pressed, hovered, open, suspended: a
    // selected entry stays red under the pointer. A suspend position of 0 counts as one; a
    // negative value means none.
    uint32_t colour = kWhite;
    if (cut) {
        colour = 0xFF808080;
    } else if (selected) {
        colour = 0xFFFF0000;
    } else if (pressed) {
        colour = 0xFF00FF00;
    } else if (hovered) {
        colour = open ? 0xFFFFFF00 : suspend >= 0 ? 0xFF00FFFF : kWhite;
    } else if (open) {
        colour = 0xFFD0D000;
    } else if (suspend >= 0) {
        colour = 0xFF00D0D0;
    } else if (folder || m_Filer->GetMovieType(i) == 1) {
        colour = 0xFFD0D0D0;
    } else {
        colour = 0xFF40C040;
    }
    const char* name = m_Filer->GetDispName(i);
    const char* shown = MakeDispName(name != nullptr ? name : "", m_Filer->IsLinkEntry(i) ? 1 : 0);
    std::string text = open ? std::string(kPlayingPrefix) + shown : std::string(shown);
    int tw = 0;
    int th = 0;
    GetMyCGContextTextSize(m_MemCtx, text.c_str(), &tw, &th);
    // The name loses one character at a time until it fits with "..." and at least 2 pixels to
    // spare. The playing prefix counts as part of the text, so an open movie shows less of its
    // name.
    if (tw > m_DCX + 1) {
        std::string base = text;
        size_t len = base.size();
        while (true) {
            const size_t shorter = CutOneByte(base, len);
            // At least 3 bytes are kept, even if the text is then still too wide.
            if (shorter < 3) break;
            len = shorter;
            text = base.substr(0, len) + "...";
            GetMyCGContextTextSize(m_MemCtx, text.c_str(), &tw, &th);
            if (m_DCX - tw > 1) break;
        }
    }
    SetMyCGContextTextColor(m_MemCtx, colour);
    DrawMyCGContextText(m_MemCtx, x0 + (m_DCX - tw) / 2, y0 + m_DCY + th / 2, text.c_str());
}

// The text of one level: the name up to its first '<', or all of it without one, with a separator
// before each level but the top one. A level 1 name of "Films<x" gives " - Films". Drawing and hit
// test both measure this text, so their spans agree.
std::string ThumbnailView::HeaderPart(int level) const
{
    const std::string& name = m_LevelName[static_cast<size_t>(level)];
    return (level > 0 ? " - " : "") + name.substr(0, name.find('<'));
}

void ThumbnailView::drawHeaderStr()
{
    SelectMyCGContextFont(m_MemCtx, m_fontbold);
    const int hot = m_CurObj == kObjHeader ? getFolderLevelFromHeader(static_cast<int>(m_S * m_MouseX)) : -1;
    int x = HEADERLEFTSPACE;
    for (int level = 0; level <= m_CurLevel; ++level) {
        // A level's span is its separator and its name, lit together.
        const std::string part = HeaderPart(level);
        int w = 0;
        int h = 0;
        GetMyCGContextTextSize(m_MemCtx, part.c_str(), &w, &h);
        SetMyCGContextTextColor(m_MemCtx, level == hot ? 0xFF00FF00 : kWhite);
        DrawMyCGContextText(m_MemCtx, x, CONTENTYPOS / 2, part.c_str());
        x += w;
    }
    SelectMyCGContextFont(m_MemCtx, m_font);
}

// Adds up the widths of the header parts, in the same bold font as drawHeaderStr, until x falls
// into one. With parts of 60 and 50 pixels starting at 8, x = 70 lies between 68 and 118 and gives
// level 1. The result is -1 beside the names, and before the first draw has made the font.
int ThumbnailView::getFolderLevelFromHeader(int x)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (m_fontbold == nullptr || x < HEADERLEFTSPACE) return -1;
    int left = HEADERLEFTSPACE;
    for (int level = 0; level <= m_CurLevel; ++level) {
        int w = 0;
        int h = 0;
        GetFontTextSize(m_fontbold, HeaderPart(level).c_str(), &w, &h);
        left += w;
        if (x < left) return level;
    }
    return -1;
}

void ThumbnailView::drawScrollBar()
{
    double ratio = 1.0;
    // Kept for scroll and for the hit test, as is the knob's place below; both therefore work with
    // the state of the last draw.
    m_ScrollBarOn = ScrollBarRatio(&ratio);
    if (!m_ScrollBarOn) return;
    const int H = static_cast<int>(m_S * m_DisplayCY);
    const int W = static_cast<int>(m_S * m_DisplayCX);
    // Content pixels become bar pixels through the ratio. At scale 1 with 575 of 948 pixels
    // visible and the largest scroll position of 373, the knob starts at 226 + 25 = 251 and is 348
    // high, so it ends at the lower edge of a view of 600, give or take the cut fractions.
    m_ScrollBar_StartY = static_cast<int>(m_StartYPos * ratio + CONTENTYPOS);
    m_ScrollBar_Height = static_cast<int>((H - CONTENTYPOS) * ratio);
    FillMyCGContextRect(m_MemCtx, W - SCROLLBARWIDTH, CONTENTYPOS, SCROLLBARWIDTH, H - CONTENTYPOS, kHeaderColour);
    FillMyCGContextRect(m_MemCtx, W - SCROLLBARWIDTH + 1, m_ScrollBar_StartY, SCROLLBARWIDTH - 3, m_ScrollBar_Height,
                        0xC0000000);
    FillMyCGContextRect(m_MemCtx, W - SCROLLBARWIDTH + 2, m_ScrollBar_StartY + 1, SCROLLBARWIDTH - 5,
                        m_ScrollBar_Height - 2, m_CurObj == kObjScrollKnob ? 0xFFC0C0C0 : 0xC0C0C0C0);
}

void ThumbnailView::drawWaitStat()
{
    const int W = static_cast<int>(m_S * m_DisplayCX);
    const int H = static_cast<int>(m_S * m_DisplayCY);
    FillMyCGContextRect(m_MemCtx, 0, 0, m_MemCtx->width, m_MemCtx->height, 0xC0000000);
    // Every eighth tick leaves the text out: with ticks of 250 ms it vanishes for a quarter of a
    // second every 2 seconds.
    if (m_WaitStatTick % 8 != 0) {
        SelectMyCGContextFont(m_MemCtx, m_fontbig);
        int tw = 0;
        int th = 0;
        GetMyCGContextTextSize(m_MemCtx, m_WaitStatString.c_str(), &tw, &th);
        SetMyCGContextTextColor(m_MemCtx, kWhite);
        DrawMyCGContextText(m_MemCtx, (W - tw) / 2, H / 2, m_WaitStatString.c_str());
    }
    SelectMyCGContextFont(m_MemCtx, m_font);
    int bw = 0;
    int bh = 0;
    GetMyCGContextTextSize(m_MemCtx, kStopLabel, &bw, &bh);
    const int top = H - PROGRESSBARPOSY;
    const int labelX = static_cast<int>(W - bw - 16 * m_S);
    // The button's box is stored before inStopButtonArea reads it below; the mouse handlers use it
    // later as well.
    m_WaitStatStopX = static_cast<int>(labelX - 8 * m_S);
    m_WaitStatStopY = top;
    m_WaitStatStopWidth = static_cast<int>(bw + 16 * m_S);
    m_WaitStatStopHeight = PROGRESSBARCY;
    FillMyCGContextRect(m_MemCtx, m_WaitStatStopX, top, m_WaitStatStopWidth, m_WaitStatStopHeight, kWhite);
    const bool on = inStopButtonArea(m_MouseX, m_MouseY);
    const uint32_t inner = on && m_MouseOn ? 0xFFC000C0 : on ? 0xFFC00000 : 0xFF600000;
    FillMyCGContextRect(m_MemCtx, m_WaitStatStopX + 1, static_cast<int>(top + m_S),
                        static_cast<int>(m_WaitStatStopWidth - 2 * m_S),
                        static_cast<int>(m_WaitStatStopHeight - 2 * m_S), inner);
    SetMyCGContextTextColor(m_MemCtx, kWhite);
    DrawMyCGContextText(m_MemCtx, labelX, static_cast<int>(top + 8 * m_S), kStopLabel);
    const int barX = static_cast<int>(16 * m_S);
    const int B = static_cast<int>(m_WaitStatStopX - 32 * m_S);
    // In a narrow view the button leaves no room for the bar.
    if (B <= 0) return;
    // Progress is a percentage: 25 with a bar of 400 fills 100 pixels. Clamping keeps a value
    // outside 0 to 100 from drawing past the frame.
    const int done = std::clamp(m_WaitStatProgress.load(), 0, 100) * B / 100;
    FillMyCGContextRect(m_MemCtx, barX, top, done, PROGRESSBARCY, 0x8000FF00);
    FillMyCGContextRect(m_MemCtx, barX + done, top, B - done, PROGRESSBARCY, 0x80000000);
    DrawMyCGContextFrame(m_MemCtx, barX, top, B, PROGRESSBARCY, kWhite);
}

// ---------------------------------------------------------------------------
// Hit test

int ThumbnailView::getSelectedObj(int px, int py)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (m_WaitStat) return kObjNone;
    const int x = static_cast<int>(m_S * px);
    const int y = static_cast<int>(m_S * py);
    if (y >= 0 && y < CONTENTYPOS) return kObjHeader;
    // Asked before the grid, so the bar wins where it lies over a box. The knob's place comes from
    // the last draw.
    if (m_ScrollBarOn && x > m_S * m_DisplayCX - SCROLLBARWIDTH) {
        if (y < m_ScrollBar_StartY) return kObjScrollAbove;
        if (y >= m_ScrollBar_StartY + m_ScrollBar_Height) return kObjScrollBelow;
        return kObjScrollKnob;
    }
    const int gx = x - (m_SpaceCX + CONTENTXPOS);
    const int gy = y - CONTENTYPOS + m_StartYPos;
    // Tested before the division, which rounds towards zero: -5 / 148 is 0, so a point left of the
    // grid would otherwise count as column 0.
    if (gx < 0 || gy < 0) return kObjNone;
    const int col = gx / m_InfoBoxCX;
    const int row = gy / m_InfoBoxCY;
    // Without this, a point right of the last column would hit the first entry of the next row.
    if (col >= m_DispInfoNum_X) return kObjNone;
    const int i = row * m_DispInfoNum_X + col;
    if (i >= EntryCount()) return kObjNone;
    CQrvImage* picture = m_Filer->GetImage(i);
    if (picture == nullptr) picture = m_NullImage.get();
    int w = 0;
    int h = 0;
    getThumbnailDrawSize(picture, &w, &h);
    int x0 = 0;
    int y0 = 0;
    BoxOrigin(i, &x0, &y0);
    const int left = x0 + (m_DCX - w) / 2;
    const int top = y0 + (m_DCY - h) / 2;
    // Only the picture counts, not the whole box: the space around it and the name below it give
    // kObjNone.
    if (x >= left && x < left + w && y >= top && y < top + h) return i;
    return kObjNone;
}

// ---------------------------------------------------------------------------
// Pointer

void ThumbnailView::PostSyncAndWait(int after)
{
    // Each call has its own event, so two waits cannot take each other's signal. The posted block
    // closes it, even when the view is gone.
    HANDLE event = CreateEvent1(nullptr, 0, 0, nullptr);
    PostCmd(g_PlayerCmdQue, CMD_SYNC, CmdParam(event));
    // The wait runs in a block on the main queue, never in the event
    // handler: the command thread sets the event at the CMD_SYNC, and a
    // discarded CMD_SYNC sets it too.
    PostToMainThread([view = QPointer<ThumbnailView>(this), event, after] {
        // Holds up the main queue until the command thread reaches the CMD_SYNC, so clicks made
        // meanwhile meet the finished state.
        WaitForSingleObject(event, INFINITE);
        CloseHandle(event);
        if (view) view->setMyCursor(after);
    });
}

void ThumbnailView::PlayStart(int i)
{
    // One start at a time: press, move and release leave early while this is set, and the block
    // posted at the end clears it.
    if (m_InPlayStartThread) return;
    const CFileObj* file = m_Filer->GetFileObjAt(i);
    if (file == nullptr) return;
    m_InPlayStartThread = true;
    setMyCursor(3);
    // In its own window the library plays beside the movie: the open one
    // stops and closes first (a click on it only does that).
    const bool windowOpen = LibraryWindowOpen();
    if (windowOpen) {
        PostCmd(g_PlayerCmdQue, CMD_STOP);
        PostCmd(g_PlayerCmdQue, CMD_CLOSE);
    }
    if (m_OpenObj == nullptr || m_Filer->IsSameFile(i, m_OpenObj.get()) == 0) {
        // The commands are carried out after this call has returned, so file and index travel as
        // heap copies. The index goes along because CMD_OPEN carries the file alone.
        PostCmd(g_PlayerCmdQue, CMD_OPEN, CmdParam(new CFileObj(*file)));
        PostCmd(g_PlayerCmdQue, CMD_PLAY_ENTRY, CmdParam(new int32_t(i)));
    } else if (!windowOpen) {
        PostCmd(g_PlayerCmdQue, CMD_SHOW_VIDEO);
    }
    // The event is used again and again; a signal left over from an earlier start would end the
    // wait at once.
    ResetEvent(m_CmdWaitEvent);
    PostCmd(g_PlayerCmdQue, CMD_SYNC, CmdParam(m_CmdWaitEvent));
    PostToMainThread([view = QPointer<ThumbnailView>(this), event = m_CmdWaitEvent] {
        WaitForSingleObject(event, INFINITE);
        if (!view) return;
        view->setMyCursor(1);
        view->m_InPlayStartThread = false;
    });
}

void ThumbnailView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || PointerIgnored()) return;
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    m_MouseOn = true;
    if (m_InPlayStartThread) return;
    m_MouseX = static_cast<int>(event->position().x());
    m_MouseY = static_cast<int>(event->position().y());
    if (!m_WaitStat) {
        m_ShiftOn = (event->modifiers() & Qt::ShiftModifier) != 0;
        m_ControlOn = (event->modifiers() & Qt::ControlModifier) != 0;
        // A plain press drops the selection. With Shift or Control it stays, so that the release
        // can extend it or toggle an entry.
        if (!m_ShiftOn && !m_ControlOn) m_SelectedObj.clear();
        m_CurObj = getSelectedObj(m_MouseX, m_MouseY);
        // What the drag began with is kept apart from m_CurObj: EndDrag needs the entry, and
        // dragging the knob needs the pointer and scroll position of the press.
        m_DragObj = m_CurObj;
        m_DragStartYPos = m_MouseY;
        m_StartYPosOfDragStart = m_StartYPos;
        if (m_CurObj == kObjScrollAbove || m_CurObj == kObjScrollBelow) StartScrollRepeat(m_CurObj);
    }
    repaint();
}

// Runs tick on a new thread, first after delayMs and then every periodMs, until *stop is set or
// tick returns false. The worker's earlier thread must have been joined, since assigning to a
// joinable std::thread ends the program. The thread reads *stop to its end, so the flag has to
// outlive it.
void ThumbnailView::StartRepeating(std::thread* worker, std::atomic<bool>* stop, int delayMs, int periodMs,
                                   std::function<bool()> tick)
{
    *stop = false;
    *worker = std::thread([stop, delayMs, periodMs, tick = std::move(tick)] {
        // Naps of 10 ms between the ticks, so that a stop request ends the
        // thread promptly.
        auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
        while (!*stop) {
            while (!*stop && std::chrono::steady_clock::now() < next)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (*stop || !tick()) break;
            // Counted from the planned time and not from now, so the length of a tick does not add
            // up to a drift.
            next += std::chrono::milliseconds(periodMs);
        }
    });
}

void ThumbnailView::StartScrollRepeat(int code)
{
    StopScrollRepeat();
    const int step = code == kObjScrollAbove ? -32 : 32;
    // After 200 ms, one step every 50 ms while the button is held.
    StartRepeating(&m_ScrollThread, &m_ScrollThreadStopReq, 200, 50, [this, step] {
        // Returning false ends the thread, so the list does not scroll under the wait overlay.
        if (m_WaitStat) return false;
        if (m_MouseOn) {
            scroll(step);
            repaint();
        }
        return true;
    });
}

// Joins the thread, whose tick takes m_Mutex in scroll. If the caller held the lock while a repeat
// runs, each could wait for the other.
void ThumbnailView::StopScrollRepeat()
{
    m_ScrollThreadStopReq = true;
    if (m_ScrollThread.joinable()) m_ScrollThread.join();
}

void ThumbnailView::mouseMoveEvent(QMouseEvent* event)
{
    if (PointerIgnored()) return;
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const int x = static_cast<int>(event->position().x());
    const int y = static_cast<int>(event->position().y());
    // A move event without any travel must not turn a click into a drag.
    if (m_MouseOn && x == m_MouseX && y == m_MouseY) return;
    m_MouseX = x;
    m_MouseY = y;
    if (m_InPlayStartThread) return;
    // In the library window only the scroll knob can be dragged.
    if (m_MouseOn && (!LibraryWindowOpen() || m_DragObj == kObjScrollKnob)) m_InDrag = true;
    if (!m_InDrag) {
        if (m_WaitStat) {
            setMyCursor(inStopButtonArea(x, y) ? 2 : 3);
            ShowToolTipFor(kObjNone);
            return;
        }
        const int code = getSelectedObj(x, y);
        // Over the header the work goes on although the code is the same, because the level to
        // light changes with x.
        if (code == m_CurObj && code != kObjHeader) return;
        setMyCursor(code == kObjNone ? 1 : 2);
        ShowToolTipFor(code);
        m_CurObj = code;
        repaint();
        return;
    }
    if (m_WaitStat) return;
    // The first move of a drag starts the scrolling at the edges; the release ends it.
    if (!m_DragThread.joinable()) StartDragScroll();
    if (m_DragObj == kObjScrollKnob && m_DispInfoNum_Y > 0) {
        // Pointer travel scaled by the knob's ratio, as the bar is drawn.
        const double ratio = (m_DisplayCY - CONTENTYPOS) / static_cast<double>(m_InfoBoxCY * m_DispInfoNum_Y);
        // At scale 1 with a ratio of 575 / 948, pulling the knob 50 points down moves the content
        // by 82 pixels. It is counted from the press and not from the last move, so rounding does
        // not add up.
        const int pos = std::max(0, m_StartYPosOfDragStart - static_cast<int>((m_DragStartYPos - y) / ratio));
        m_StartYPos = std::min(pos, std::max(0, getMaxYPos()));
    }
    repaint();
}

// Finishes the drag of an entry; the caller holds m_Mutex. A target below 0, such as the header or
// empty space, changes nothing.
void ThumbnailView::EndDrag(int target)
{
    if (m_DragObj >= 0 && target >= 0) {
        // A file dropped on a folder is moved there by the command thread, which gets both indices
        // as a heap array. Any other pair, a folder on a folder included, only changes the order
        // of the list.
        if (m_Filer->IsFolderEntry(target) != 0 && m_Filer->IsFolderEntry(m_DragObj) == 0) {
            PostCmd(g_PlayerCmdQue, CMD_MOVE, CmdParam(new int32_t[2]{m_DragObj, target}));
        } else {
            m_Filer->MoveEntry(m_DragObj, target);
        }
        m_Filer->SaveInfoFile();
    }
    m_InDrag = false;
    repaint();
}

void ThumbnailView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return;
    // Before the lock: the repeat and edge threads scroll under it.
    m_MouseOn = false;
    StopScrollRepeat();
    StopDragScroll();
    // A unique_lock, because it has to be let go before the offline message further down.
    std::unique_lock<std::recursive_mutex> lock(m_Mutex);
    if (m_InPlayStartThread) return;
    // The press was ignored, or the dialog came up while the button was
    // held: this release must not start a movie or end a drag.
    if (PointerIgnored()) {
        m_InDrag = false;
        return;
    }
    const int x = static_cast<int>(event->position().x());
    const int y = static_cast<int>(event->position().y());
    if (m_WaitStat) {
        if (inStopButtonArea(x, y))
            m_StopReq = true;
        else
            setMyCursor(3);
        return;
    }
    const int code = getSelectedObj(x, y);
    if (m_InDrag && m_DragObj >= 0) {
        EndDrag(code);
        return;
    }
    m_CurObj = code;
    // A drag that did not begin on an entry, such as one of the knob, just ends; the release must
    // not count as a click.
    if (m_InDrag) {
        m_InDrag = false;
        repaint();
        return;
    }
    if (code == kObjScrollBelow || code == kObjScrollAbove) {
        // One step for the release itself, so a click shorter than the repeat's 200 ms delay still
        // scrolls.
        scroll(static_cast<int>(32 * m_S) * (code == kObjScrollBelow ? 1 : -1));
        repaint();
        return;
    }
    if (code == kObjHeader) {
        const int level = getFolderLevelFromHeader(static_cast<int>(m_S * x));
        if (level >= 0) {
            PostCmd(g_PlayerCmdQue, CMD_UP_FOLDER, level);
            setMyCursor(3);
            PostSyncAndWait(2);
        }
        repaint();
        return;
    }
    if (ActivateItem(code, m_ShiftOn, m_ControlOn)) {
        // The message stays up until the user answers; holding the lock that long would stop the
        // command thread wherever it needs the view.
        lock.unlock();
        ShowOfflineMessage(this, LibraryWindowOpen());
        return;
    }
    repaint();
}

// Does what a click or key on an entry means: Shift selects a range, Control toggles one entry,
// and without them a file plays and a folder opens. With both keys Shift wins. True has a single
// meaning, an offline server, for which the caller shows the message once it holds no lock.
bool ThumbnailView::ActivateItem(int code, bool shift, bool control)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (shift && code >= 0) {
        // While the library has its own window, nothing can be selected.
        if (!LibraryWindowOpen()) exeMultiSel(code);
        return false;
    }
    if (control && code >= 0) {
        if (!LibraryWindowOpen()) exeSel(code);
        return false;
    }
    // Shift or Control beside the entries keeps the selection as it is.
    if (shift || control) return false;
    m_SelectedObj.clear();
    const CFileObj* file = code >= 0 ? m_Filer->GetFileObjAt(code) : nullptr;
    if (file == nullptr) return false;
    int live = 0;
    if (m_Filer->IsFolderEntry(code) == 0) {
        PlayStart(code);
    } else if (m_Filer->IsServerEntry(code, &live) != 0 && live == 0) {
        return true;
    } else {
        PostCmd(g_PlayerCmdQue, CMD_ENTER_FOLDER, CmdParam(new CFileObj(*file)));
        setMyCursor(3);
        PostSyncAndWait(2);
    }
    return false;
}

void ThumbnailView::ExeKeyDown_SelObj(bool shift, bool control)
{
    int code = kObjNone;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        // Only the read needs the lock; it is free again when the message comes up.
        code = m_CurObj;
    }
    if (ActivateItem(code, shift, control)) {
        ShowOfflineMessage(this, LibraryWindowOpen());
        return;
    }
    repaint();
}

void ThumbnailView::wheelEvent(QWheelEvent* event)
{
    const int d = event->angleDelta().y();
    if (d == 0 || PointerIgnored()) return;
    // Each event is one step of 32 bitmap pixels, however large its delta.
    scroll(d < 0 ? 32 : -32);
    repaint();
}

void ThumbnailView::StartDragScroll()
{
    StopDragScroll();
    // After 500 ms, a step every 100 ms while the pointer is within 32
    // points of the top or the bottom.
    StartRepeating(&m_DragThread, &m_DragCheckThreadStopReq, 500, 100, [this] {
        int step = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(m_Mutex);
            // Points, like m_MouseY itself. The step is applied after the lock is released, as
            // scroll takes it again.
            if (m_MouseY < 32) step = -32;
            if (m_MouseY >= m_DisplayCY - 32) step = 32;
        }
        if (step != 0) {
            scroll(step);
            repaint();
        }
        // Goes on for the whole drag, also while the pointer is away from the edges;
        // StopDragScroll ends it.
        return true;
    });
}

void ThumbnailView::StopDragScroll()
{
    m_DragCheckThreadStopReq = true;
    if (m_DragThread.joinable()) m_DragThread.join();
}

void ThumbnailView::ShowToolTipFor(int code)
{
    QString text;
    if (code >= 0 && PlayerState().m_Config.m_ToolTip != 0) {
        const char* name = m_Filer->GetDispName(code);
        text = QString::fromUtf8(MakeDispName(name != nullptr ? name : "", m_Filer->IsLinkEntry(code) ? 1 : 0));
    }
    setToolTip(text);
    if (text.isEmpty()) {
        m_Timer->stop();
        QToolTip::hideText();
    } else {
        // Runs for as long as a tip is set; an empty text stops it above, and the focus is then
        // left alone.
        m_Timer->start(10);
    }
}

// The first match decides the menu: the open movie goes before everything else, and a server
// before a folder, because ActivateItem shows that server entries count as folders too.
LibraryMenuKind ThumbnailView::MenuTargetOf(int obj)
{
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    if (obj < 0 || obj >= EntryCount()) return LibraryMenuKind::NoTarget;
    if (m_OpenObj && m_Filer->IsSameFile(obj, m_OpenObj.get()) != 0) return LibraryMenuKind::OpenMovie;
    int live = 0;
    if (m_Filer->IsServerEntry(obj, &live) != 0)
        return live != 0 ? LibraryMenuKind::OnlineServer : LibraryMenuKind::OfflineServer;
    return m_Filer->IsFolderEntry(obj) != 0 ? LibraryMenuKind::Folder : LibraryMenuKind::File;
}

void ThumbnailView::ContextMenuChoice(QPoint pos, bool fromKeyboard)
{
    if (m_InPlayStartThread || m_WaitStat || LibraryWindowOpen()) return;
    setToolTip(QString());
    QToolTip::hideText();
    int obj = kObjNone;
    {
        // Read under the lock but used without it, so the open menu does not hold up other
        // threads.
        std::lock_guard<std::recursive_mutex> lock(m_Mutex);
        obj = m_CurObj;
    }
    (void)fromKeyboard;
    ShowLibraryContextMenu(this, obj, mapToGlobal(pos));
}

// There is no pointer position for a key, so the menu opens at the lower left corner. Its target
// is the current entry, as with the mouse.
void ThumbnailView::ExePopupMenu() { ContextMenuChoice(QPoint(0, height() - 1), true); }

void ThumbnailView::contextMenuEvent(QContextMenuEvent* event)
{
    if (PointerIgnored()) return;
    ContextMenuChoice(event->pos(), false);
}

void ThumbnailView::keyPressEvent(QKeyEvent* event)
{
    m_ShiftOn = (event->modifiers() & Qt::ShiftModifier) != 0;
    m_ControlOn = (event->modifiers() & Qt::ControlModifier) != 0;
    // Without a hook the key is ignored, and Qt offers it to the parent widget.
    if (!m_Hooks.key) {
        event->ignore();
        return;
    }
    m_Hooks.key(event->key());
}

void ThumbnailView::keyReleaseEvent(QKeyEvent* event)
{
    m_ShiftOn = (event->modifiers() & Qt::ShiftModifier) != 0;
    m_ControlOn = (event->modifiers() & Qt::ControlModifier) != 0;
    event->ignore();
}

// Anything with URLs is let in here; dropEvent sorts out those that are not local files.
void ThumbnailView::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void ThumbnailView::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void ThumbnailView::dropEvent(QDropEvent* event)
{
    // Local files only: other URLs are not files of this computer.
    std::vector<std::string> paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    }
    // Left before the action is accepted when no local file is among the URLs.
    if (paths.empty()) return;
    event->acceptProposedAction();
    activateWindow();
    StartLibraryDropChoice(this, std::move(paths));
}

// ---------------------------------------------------------------------------
// Wait overlay

void ThumbnailView::setWait(bool wait, const char* text, bool init)
{
    if (wait) {
        m_WaitStat = true;
        // A further call while the overlay is up changes the text but neither restarts the ticker
        // nor resets the progress.
        if (!m_WaitThread.joinable()) {
            m_WaitStatProgress = 0;
            m_WaitStatTick = 0;
            // The blink ticker: one tick every 250 ms.
            StartRepeating(&m_WaitThread, &m_WaitStatCheckThreadStopReq, 250, 250, [this] {
                ++m_WaitStatTick;
                repaint();
                return true;
            });
        }
        {
            std::lock_guard<std::recursive_mutex> lock(m_Mutex);
            if (text != nullptr) m_WaitStatString = text;
            // Entry, drag origin and drag are dropped, so that nothing begun before the overlay is
            // carried out under it.
            m_CurObj = kObjNone;
            m_DragObj = kObjNone;
            m_InDrag = false;
        }
        // Only a call that begins a job clears the stop request; a mere change of text must not
        // undo a click on the stop button.
        if (init) {
            m_StopReq = false;
            setMyCursor(3);
        }
        if (m_Hooks.mainMenuEnable) m_Hooks.mainMenuEnable(false);
    } else {
        StopWaitThread();
        m_WaitStat = false;
        setMyCursor(1);
        if (m_Hooks.mainMenuEnable) m_Hooks.mainMenuEnable(true);
    }
    repaint();
}

// Takes points and compares them in bitmap pixels with the box that drawWaitStat stored last.
// Without the overlay the answer is false, since that box may be an old one.
bool ThumbnailView::inStopButtonArea(int x, int y) const
{
    const int px = static_cast<int>(m_S * x);
    const int py = static_cast<int>(m_S * y);
    return m_WaitStat && px >= m_WaitStatStopX && px <= m_WaitStatStopX + m_WaitStatStopWidth &&
           py >= m_WaitStatStopY && py <= m_WaitStatStopY + m_WaitStatStopHeight;
}

void ThumbnailView::StopWaitThread()
{
    // The tick returns true each time, so this flag is what ends the ticker.
    m_WaitStatCheckThreadStopReq = true;
    if (m_WaitThread.joinable()) m_WaitThread.join();
}

// ---------------------------------------------------------------------------
// Qt

void ThumbnailView::resizeEvent(QResizeEvent* event) { exeLayout(event->size().width(), event->size().height()); }

void ThumbnailView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Held until the painting is done, because the image below shares its pixels with the bitmap.
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    const QImage* drawn = DrawLocked();
    if (drawn == nullptr) {
        painter.fillRect(rect(), QColor::fromRgba(m_BackColor));
        return;
    }
    // The bitmap itself, without a copy: it is only redrawn under the lock.
    QImage image(drawn->constBits(), drawn->width(), drawn->height(), drawn->bytesPerLine(), drawn->format());
    // The bitmap is in device pixels: with a ratio of 1.5, 1200 of them cover 800 points.
    image.setDevicePixelRatio(m_S);
    // Replaces the widget's pixels, alpha included, instead of blending with what was there.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPoint(0, 0), image);
}

}  // namespace zemplayer
