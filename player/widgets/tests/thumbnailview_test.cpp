// The library view offscreen over fixture folders made by the tests: grid
// arithmetic, the drawn bitmap against goldens at s = 1 and s = 2, the hit
// test, the header path, the wait overlay and the thumbnail requests.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWheelEvent>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "CFileData.h"
#include "CFileObj.h"
#include "CQrvFiler.h"
#include "CQrvImage.h"
#include "PlayerConfig.h"
#include "PlayerState.h"
#include "TestSupport.h"
#include "ThumbnailView.h"
#include "folder_test_support.h"
#include "view_test_support.h"

using namespace zemplayer;

namespace {

using zemtest::TempDir;

constexpr uint32_t kLocalBack = 0xFF4040C0;

// The library path, restored after the test.
class ScopedLibPath {
public:
    explicit ScopedLibPath(const std::string& path)
    {
        std::memcpy(m_Old, PlayerState().m_Config.m_LibPath, sizeof m_Old);
        std::snprintf(PlayerState().m_Config.m_LibPath, sizeof PlayerState().m_Config.m_LibPath, "%s", path.c_str());
    }
    ~ScopedLibPath() { std::memcpy(PlayerState().m_Config.m_LibPath, m_Old, sizeof m_Old); }
    ScopedLibPath(const ScopedLibPath&) = delete;
    ScopedLibPath& operator=(const ScopedLibPath&) = delete;

private:
    char m_Old[sizeof PlayerState().m_Config.m_LibPath];
};

// A command as the command thread would see it, with its parameter read
// out; the item is then discarded (a CMD_SYNC's event is set).
struct Cmd {
    int32_t code = 0;
    std::string path;           // CMD_OPEN, CMD_ENTER_FOLDER
    std::vector<int64_t> ints;  // CMD_UP_FOLDER, CMD_PLAY_ENTRY, CMD_MOVE
    bool operator==(const Cmd& o) const { return code == o.code && path == o.path && ints == o.ints; }
};

std::ostream& operator<<(std::ostream& os, const Cmd& c)
{
    os << c.code << " '" << c.path << "'";
    for (int64_t v : c.ints) os << " " << v;
    return os;
}

std::vector<Cmd> TakeCmds()
{
    std::vector<Cmd> out;
    while (g_PlayerCmdQue->GetContentNum() > 0) {
        auto* item = static_cast<tagCmdQueItem*>(g_PlayerCmdQue->GetContent(0));
        if (item == nullptr) break;
        Cmd c;
        c.code = item->m_Cmd;
        switch (GetCmdParamKind(c.code)) {
        case CmdParamKind::PlainInt: c.ints.push_back(item->m_Param); break;
        case CmdParamKind::NewInt: c.ints.push_back(*CmdParamPtr<int32_t>(item)); break;
        case CmdParamKind::NewInt2: c.ints = {CmdParamPtr<int32_t>(item)[0], CmdParamPtr<int32_t>(item)[1]}; break;
        case CmdParamKind::NewFileObj: c.path = CmdParamPtr<CFileObj>(item)->GetPath(); break;
        default: break;
        }
        ReleaseCmdParam(item, true);
        delete item;
        out.push_back(c);
    }
    // The main-queue blocks waiting for the CMD_SYNCs now run.
    QApplication::processEvents();
    return out;
}

// A press, moves and a release as the window delivers them (points).
void Press(QWidget* w, QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QMouseEvent e(QEvent::MouseButtonPress, p, w->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, mods);
    QApplication::sendEvent(w, &e);
}
void Move(QWidget* w, QPoint p, bool held)
{
    QMouseEvent e(QEvent::MouseMove, p, w->mapToGlobal(p), Qt::NoButton, held ? Qt::LeftButton : Qt::NoButton,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}
void Release(QWidget* w, QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QMouseEvent e(QEvent::MouseButtonRelease, p, w->mapToGlobal(p), Qt::LeftButton, Qt::NoButton, mods);
    QApplication::sendEvent(w, &e);
}
void Click(QWidget* w, QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    Press(w, p, mods);
    Release(w, p, mods);
}

int IndexOf(ThumbnailView& view, const std::string& name)
{
    CQrvFiler* filer = view.Model();
    for (int i = 0; i < filer->GetCount(); ++i) {
        if (filer->GetFileObjAt(i) != nullptr && name == filer->GetFileObjAt(i)->GetName()) return i;
    }
    return -1;
}

// A view at ratio s over `dir`, laid out at w x h points.
struct ViewUnderTest {
    ViewUnderTest(double s, const TempDir& dir, int w, int h) : ratio(s), lib(dir.Dir())
    {
        view = std::make_unique<ThumbnailView>(nullptr);
        view->setTopDir(dir.Dir().c_str());
        view->exeLayout(w, h);
    }
    ~ViewUnderTest() { TakeCmds(); }
    ScopedDrawRatio ratio;
    ScopedPlayerServices services;
    ScopedLibPath lib;
    std::unique_ptr<ThumbnailView> view;
};

void WriteMovies(const TempDir& dir, int count)
{
    for (int i = 0; i < count; ++i) zemtest::WriteFileText(dir / ("m" + std::to_string(100 + i)), MovieBytes(1));
}

// The library of the goldens: a folder, movies with landscape and portrait
// thumbnails, one without, the open one, one with a suspend position, a
// selected one, a long Japanese name and a movie for the system's decoders.
void MakeGoldenLibrary(const TempDir& dir)
{
    ASSERT_TRUE(CFileObj((dir / "2024").c_str()).MkDir());
    zemtest::WriteFileText(dir / "a wide", MovieBytes(1));
    zemtest::WriteFileText(dir / "b tall", MovieBytes(1));
    zemtest::WriteFileText(dir / "c none", MovieBytes(1));
    zemtest::WriteFileText(dir / "d open", MovieBytes(1));
    zemtest::WriteFileText(dir / "e resume", MovieBytes(1));
    zemtest::WriteFileText(dir / "f chosen", MovieBytes(1));
    zemtest::WriteFileText(dir / "g とても長い名前の動画ファイルです", MovieBytes(1));
    zemtest::WriteFileText(dir / "h system", MovieBytes(2));
}

void DressGoldenLibrary(ThumbnailView& view)
{
    CQrvFiler* filer = view.Model();
    const std::vector<uint32_t> wide = GradientPixels(256, 144);
    const std::vector<uint32_t> tall = GradientPixels(90, 160);
    for (const char* name :
         {"a wide", "d open", "e resume", "f chosen", "g とても長い名前の動画ファイルです", "h system"})
        filer->SetThumbnailImage(IndexOf(view, name), wide.data(), 256, 144);
    filer->SetThumbnailImage(IndexOf(view, "b tall"), tall.data(), 90, 160);
    filer->SetSuspendPos(IndexOf(view, "e resume"), 5000);
    view.addToSelectedObj(IndexOf(view, "f chosen"));
    CFileObj open(filer->GetFileObjAt(IndexOf(view, "d open"))->GetPath());
    view.setM_OpenObj(&open);
    view.SetLevelName(1, "Movies<peer>");
    view.SetLevelName(2, "2024");
    view.SetCurLevel(2);
}

// The goldens' library, dressed, in a 700 x 400 view at s = 1.
class DressedLibrary {
public:
    DressedLibrary()
    {
        MakeGoldenLibrary(m_Dir);
        m_View = std::make_unique<ViewUnderTest>(1.0, m_Dir, 700, 400);
        DressGoldenLibrary(View());
    }
    ThumbnailView& View() { return *m_View->view; }

private:
    TempDir m_Dir;
    std::unique_ptr<ViewUnderTest> m_View;
};

// x (points) of the first column of each header level at s = 1, scanning
// the header left to right; -1 entries for x left of level 0.
std::vector<int> HeaderRuns(ThumbnailView& view, int width)
{
    std::vector<int> levels;
    for (int x = 0; x < width; ++x) {
        int level = view.getFolderLevelFromHeader(x);
        if (levels.empty() || levels.back() != level) levels.push_back(level);
    }
    return levels;
}

}  // namespace

TEST(ThumbnailViewLayout, CellsColumnsRowsAndMarginFollowTheRatioAndWidth)
{
    struct Row {
        double s;
        int w, h, count;
        int cellCx, cellCy, x, y, spaceCx;
    };
    const Row rows[] = {
        {1.0, 700, 2000, 9, 148, 158, 4, 3, 46},  // tall: no scroll bar
        {1.0, 700, 300, 9, 148, 158, 4, 3, 38},   // the scroll bar narrows the margin
        {2.0, 700, 2000, 9, 296, 316, 4, 3, 92},  {1.5, 700, 2000, 9, 222, 237, 4, 3, 69},
        {1.0, 100, 2000, 9, 148, 158, 1, 9, -32},  // narrower than a cell: still one column
        {1.0, 700, 2000, 0, 148, 158, 4, 0, 46},  {1.0, 1, 1, 9, 148, 158, 1, 9, -89},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("s " + std::to_string(r.s) + " " + std::to_string(r.w) + "x" + std::to_string(r.h) + " n " +
                     std::to_string(r.count));
        TempDir dir;
        WriteMovies(dir, r.count);
        ViewUnderTest t(r.s, dir, r.w, r.h);
        ThumbnailView& v = *t.view;
        EXPECT_EQ(v.InfoBoxCX(), r.cellCx);
        EXPECT_EQ(v.InfoBoxCY(), r.cellCy);
        EXPECT_EQ(v.DispInfoNumX(), r.x);
        EXPECT_EQ(v.DispInfoNumY(), r.y);
        EXPECT_EQ(v.SpaceCX(), r.spaceCx);
    }
}

TEST(ThumbnailViewLayout, ScrollingIsClampedToTheContentAndFollowsTheChosenItem)
{
    TempDir dir;
    WriteMovies(dir, 20);  // 5 rows of 158 = 790 pixels under a 25-pixel header
    ViewUnderTest t(1.0, dir, 700, 400);
    ThumbnailView& v = *t.view;
    ASSERT_FALSE(v.drawBitmap().isNull());
    EXPECT_EQ(v.getMaxYPos(), 25 + 790 - 400);
    v.scroll(-50);
    EXPECT_EQ(v.StartYPos(), 0);
    v.scroll(10000);
    EXPECT_EQ(v.StartYPos(), 415);
    // A taller view clamps the position again on layout.
    v.exeLayout(700, 700);
    EXPECT_EQ(v.StartYPos(), 115);
    v.exeLayout(700, 400);
    v.setM_CurObj(0);
    v.ExeAutoScrol();
    EXPECT_EQ(v.StartYPos(), 0);
    v.setM_CurObj(19);  // last row: its bottom 790 must show in 375 visible pixels
    v.ExeAutoScrol();
    EXPECT_EQ(v.StartYPos(), 415);
}

TEST(ThumbnailViewDraw, FixtureLibraryMatchesGoldensAtBothRatios)
{
    for (double s : {1.0, 2.0}) {
        SCOPED_TRACE("s " + std::to_string(s));
        TempDir dir;
        MakeGoldenLibrary(dir);
        ViewUnderTest t(s, dir, 700, 490);  // the third row's captions show; the bar too
        ThumbnailView& v = *t.view;
        ASSERT_EQ(v.Model()->GetCount(), 9);
        EXPECT_EQ(v.DispInfoNumX(), 4);
        EXPECT_EQ(v.DispInfoNumY(), 3);
        DressGoldenLibrary(v);
        ASSERT_FALSE(v.drawBitmap().isNull());  // the first drawing makes the fonts
        // The pointer on the separator before "Movies" (its name is cut at "<").
        const std::vector<int> runs = HeaderRuns(v, 700);
        ASSERT_EQ(runs, (std::vector<int>{-1, 0, 1, 2, -1}));
        int firstOfMovies = 0;
        while (v.getFolderLevelFromHeader(static_cast<int>(s * firstOfMovies)) != 1) ++firstOfMovies;
        v.setM_CurObj(ThumbnailView::kObjHeader);
        v.setMousePos(firstOfMovies + 1, 10, false);
        const QImage image = v.drawBitmap();
        ASSERT_EQ(image.width(), static_cast<int>(700 * s));
        ASSERT_EQ(image.height(), static_cast<int>(490 * s));
        EXPECT_EQ(CompareGolden(image, s == 1.0 ? "thumbview_library_s1.png" : "thumbview_library_s2.png"), "");
    }
}

TEST(ThumbnailViewDraw, HeaderHighlightsOnlyTheLevelUnderThePointer)
{
    DressedLibrary lib;
    ThumbnailView& v = lib.View();
    ASSERT_FALSE(v.drawBitmap().isNull());
    auto greenColumns = [&](int pointerX) {
        v.setM_CurObj(ThumbnailView::kObjHeader);
        v.setMousePos(pointerX, 10, false);
        const QImage image = v.drawBitmap();
        std::vector<int> levels;
        for (int x = 0; x < image.width(); ++x) {
            for (int y = 0; y < 25; ++y) {
                const QRgb p = image.pixel(x, y);
                if (qGreen(p) > 200 && qRed(p) < 80 && qBlue(p) < 80) {
                    levels.push_back(v.getFolderLevelFromHeader(x));
                    break;
                }
            }
        }
        return levels;
    };
    int x = 0;
    while (v.getFolderLevelFromHeader(x) != 2) ++x;
    for (int pointer : {x - 1, x + 3}) {  // the last column of "Movies", then "2024"
        const int level = v.getFolderLevelFromHeader(pointer);
        const std::vector<int> green = greenColumns(pointer);
        ASSERT_FALSE(green.empty());
        for (int l : green) EXPECT_EQ(l, level);
    }
    EXPECT_TRUE(greenColumns(650).empty());  // right of the path: nothing is lit
}

TEST(ThumbnailViewDraw, EmptyFolderDrawsBackgroundAndHeaderOnly)
{
    TempDir dir;
    ViewUnderTest t(1.0, dir, 300, 200);
    const QImage image = t.view->drawBitmap();
    ASSERT_FALSE(image.isNull());
    int header = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (y >= 25)
                ASSERT_EQ(image.pixel(x, y), kLocalBack) << x << "," << y;
            else if (image.pixel(x, y) != kLocalBack)
                ++header;
        }
    }
    EXPECT_EQ(header, 300 * 25);  // the band covers the header
    EXPECT_TRUE(TakePosted().empty());
}

TEST(ThumbnailViewDraw, NothingIsDrawnBeforeARealLayoutOrWithoutALibrary)
{
    TempDir dir;
    WriteMovies(dir, 3);
    ViewUnderTest t(1.0, dir, 1, 1);
    EXPECT_TRUE(t.view->drawBitmap().isNull());
    t.view->exeLayout(0, 300);  // ignored
    EXPECT_TRUE(t.view->drawBitmap().isNull());
    t.view->exeLayout(300, 300);
    EXPECT_FALSE(t.view->drawBitmap().isNull());
    PlayerState().m_Config.m_LibPath[0] = 0;
    EXPECT_TRUE(t.view->drawBitmap().isNull());
}

TEST(ThumbnailViewDraw, OneThumbnailRequestIsPostedWhilePending)
{
    TempDir dir;
    WriteMovies(dir, 3);  // none has a thumbnail
    ViewUnderTest t(1.0, dir, 700, 400);
    ThumbnailView& v = *t.view;
    TakePosted();
    const std::vector<int32_t> one = {CMD_MAKE_THUMBNAIL};
    v.drawBitmap();
    EXPECT_EQ(Codes(TakePosted()), one);
    v.drawBitmap();
    EXPECT_TRUE(TakePosted().empty());
    v.setM_ThumbnailReq(false);  // the command thread made one
    v.drawBitmap();
    EXPECT_EQ(Codes(TakePosted()), one);
}

TEST(ThumbnailViewHitTest, PicturesGapsPortraitSidesAndScrollBar)
{
    DressedLibrary lib;
    ThumbnailView& v = lib.View();
    v.scroll(0);
    ASSERT_FALSE(v.drawBitmap().isNull());
    // Every pixel of each drawn picture hits its entry, the pixel beyond it
    // does not.
    for (int i = 0; i < v.Model()->GetCount(); ++i) {
        SCOPED_TRACE(v.Model()->GetDispName(i));
        CQrvImage* image = v.Model()->GetImage(i);
        CQrvImage placeholder(102, 76, 0xFF000000u);
        int w = 0;
        int h = 0;
        v.getThumbnailDrawSize(image != nullptr ? image : &placeholder, &w, &h);
        int x0 = 0;
        int y0 = 0;
        v.BoxOrigin(i, &x0, &y0);
        const int left = x0 + (128 - w) / 2;
        const int top = y0 + (128 - h) / 2;
        for (int y = std::max(top, 25); y < std::min(top + h, 400); ++y) {
            for (int x = left; x < left + w; ++x) ASSERT_EQ(v.getSelectedObj(x, y), i) << x << "," << y;
        }
        if (top + h < 400) {
            EXPECT_EQ(v.getSelectedObj(left + w / 2, top + h), ThumbnailView::kObjNone);
        }
        if (w < 128) {
            EXPECT_EQ(v.getSelectedObj(left - 1, top + h / 2), ThumbnailView::kObjNone);
        }
    }
    // The gap between the first two cells and the space beside the portrait.
    int x0 = 0;
    int y0 = 0;
    v.BoxOrigin(1, &x0, &y0);
    EXPECT_EQ(v.getSelectedObj(x0 - 5, y0 + 64), ThumbnailView::kObjNone);
    const int tall = IndexOf(v, "b tall");
    v.BoxOrigin(tall, &x0, &y0);
    EXPECT_EQ(v.getSelectedObj(x0 + 2, y0 + 64), ThumbnailView::kObjNone);

    // The scroll bar with the knob moved down: 400 - 25 visible of 474.
    v.scroll(60);
    ASSERT_FALSE(v.drawBitmap().isNull());
    const double ratio = 375.0 / 474.0;
    const int knobTop = static_cast<int>(60 * ratio + 25);
    const int knobBottom = knobTop + static_cast<int>(375 * ratio);
    struct Probe {
        int x, y, code;
    };
    const Probe probes[] = {
        {690, 10, ThumbnailView::kObjHeader},
        {690, knobTop - 1, ThumbnailView::kObjScrollAbove},
        {690, knobTop, ThumbnailView::kObjScrollKnob},
        {699, knobBottom - 1, ThumbnailView::kObjScrollKnob},
        {690, knobBottom, ThumbnailView::kObjScrollBelow},
        {684, knobTop - 1, ThumbnailView::kObjNone},  // left of the bar
    };
    for (const Probe& p : probes) EXPECT_EQ(v.getSelectedObj(p.x, p.y), p.code) << p.x << "," << p.y;
}

TEST(ThumbnailViewWait, OverlayShowsTextProgressAndStopButtonAndHidesEverything)
{
    DressedLibrary lib;
    ThumbnailView& v = lib.View();
    v.setWait(true, "コピー中", true);
    EXPECT_EQ(v.CursorKind(), 3);
    v.setM_WaitStatProgress(40);
    // The ticker counts on; any count but a multiple of 8 draws the same.
    v.setM_WaitStatTick(1);
    const QImage image = v.drawBitmap();
    for (int x : {0, 100, 350, 699}) {
        for (int y : {0, 12, 100, 399}) EXPECT_EQ(v.getSelectedObj(x, y), ThumbnailView::kObjNone) << x << "," << y;
    }
    v.setWait(false, nullptr, false);
    EXPECT_EQ(v.CursorKind(), 1);
    EXPECT_EQ(CompareGolden(image, "thumbview_wait_s1.png"), "");
    EXPECT_EQ(v.getSelectedObj(5, 5), ThumbnailView::kObjHeader);
}

namespace {

// The centre of entry i's thumbnail box, in points at s = 1.
QPoint Centre(ThumbnailView& v, int i)
{
    int x0 = 0;
    int y0 = 0;
    v.BoxOrigin(i, &x0, &y0);
    return {x0 + 64, y0 + 64};
}

std::vector<std::string> Names(ThumbnailView& v)
{
    std::vector<std::string> names;
    for (int i = 0; i < v.Model()->GetCount(); ++i) names.push_back(v.Model()->GetFileObjAt(i)->GetName());
    return names;
}

// top/A/B/C with a movie at each depth, a second folder Z and two movies in
// the top.
void MakeNestedLibrary(const TempDir& dir)
{
    std::string path = dir.Dir();
    for (const char* name : {"A", "B", "C"}) {
        path += std::string("/") + name;
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        zemtest::WriteFileText(path + "/movie", MovieBytes(1));
    }
    ASSERT_EQ(mkdir((dir / "Z").c_str(), 0755), 0);
    zemtest::WriteFileText(dir / "m1", MovieBytes(1));
    zemtest::WriteFileText(dir / "m2", MovieBytes(1));
}

}  // namespace

TEST(ThumbnailViewNavigation, EnterFoldersGoUpAndSyncToFiles)
{
    TempDir dir;
    MakeNestedLibrary(dir);
    ViewUnderTest t(1.0, dir, 700, 500);
    ThumbnailView& v = *t.view;
    ASSERT_EQ(Names(v), (std::vector<std::string>{"A", "Z", "m1", "m2"}));
    for (const char* name : {"A", "B", "C"}) {
        CFileObj folder(v.Model()->GetFileObjAt(IndexOf(v, name))->GetPath());
        ASSERT_EQ(v.cmdfunc_setdir(&folder), 1);
    }
    EXPECT_EQ(v.CurLevel(), 3);
    EXPECT_EQ(Names(v), std::vector<std::string>{"movie"});
    v.addToSelectedObj(0);
    v.cmdfunc_moveToUpFolder(1);
    EXPECT_EQ(v.CurLevel(), 1);
    EXPECT_EQ(Names(v), (std::vector<std::string>{"B", "movie"}));
    EXPECT_TRUE(v.Selected().empty());

    struct Row {
        std::string path;
        bool shown;
        int level;
        std::vector<std::string> names;
    };
    const Row rows[] = {
        {dir / "A/B/movie", true, 2, {"C", "movie"}},
        {dir / "m1", true, 0, {"A", "Z", "m1", "m2"}},
        {"/tmp", false, 0, {"A", "Z", "m1", "m2"}},             // outside: nothing changes
        {dir.Dir() + "x/m", false, 0, {"A", "Z", "m1", "m2"}},  // a sibling sharing the prefix
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        CFileObj file(r.path.c_str());
        EXPECT_EQ(v.syncToFile(&file), r.shown);
        EXPECT_EQ(v.CurLevel(), r.level);
        EXPECT_EQ(Names(v), r.names);
    }
    CFileObj folderB((dir / "A/B").c_str());
    EXPECT_TRUE(v.syncToFolderPath(&folderB));
    EXPECT_EQ(v.CurLevel(), 2);
    EXPECT_EQ(Names(v), (std::vector<std::string>{"C", "movie"}));
}

TEST(ThumbnailViewNavigation, FolderDeeperThanTheHeaderStopsAtTheLastLevel)
{
    TempDir dir;
    std::string path = dir.Dir();
    for (int i = 0; i < 130; ++i) {
        path += "/d";
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    zemtest::WriteFileText(path + "/deep", MovieBytes(1));
    ViewUnderTest t(1.0, dir, 700, 500);
    ThumbnailView& v = *t.view;
    int entered = 0;
    while (v.Model()->GetCount() > 0 && v.Model()->IsFolderEntry(0) != 0) {
        CFileObj folder(v.Model()->GetFileObjAt(0)->GetPath());
        if (v.cmdfunc_setdir(&folder) == 0) break;
        ++entered;
    }
    EXPECT_EQ(entered, ThumbnailView::kMaxLevels - 1);
    EXPECT_EQ(v.CurLevel(), ThumbnailView::kMaxLevels - 1);
    EXPECT_FALSE(v.drawBitmap().isNull());
    CFileObj deep((path + "/deep").c_str());
    EXPECT_FALSE(v.syncToFile(&deep));  // 130 levels do not fit
    EXPECT_EQ(v.CurLevel(), ThumbnailView::kMaxLevels - 1);
}

TEST(ThumbnailViewPointer, ClicksEnterFoldersGoUpAndStartPlayback)
{
    TempDir dir;
    MakeNestedLibrary(dir);
    ViewUnderTest t(1.0, dir, 700, 500);
    ThumbnailView& v = *t.view;
    ASSERT_FALSE(v.drawBitmap().isNull());
    TakeCmds();

    Click(&v, Centre(v, IndexOf(v, "A")));
    EXPECT_EQ(TakeCmds(), (std::vector<Cmd>{{CMD_ENTER_FOLDER, dir / "A", {}}, {CMD_SYNC, "", {}}}));
    EXPECT_EQ(v.CursorKind(), 2);  // after the command thread's CMD_SYNC

    const int m1 = IndexOf(v, "m1");
    Click(&v, Centre(v, m1));
    EXPECT_EQ(TakeCmds(),
              (std::vector<Cmd>{{CMD_OPEN, dir / "m1", {}}, {CMD_PLAY_ENTRY, "", {m1}}, {CMD_SYNC, "", {}}}));
    EXPECT_EQ(v.CursorKind(), 1);
    CFileObj open((dir / "m1").c_str());
    v.setM_OpenObj(&open);
    Click(&v, Centre(v, m1));
    EXPECT_EQ(TakeCmds(), (std::vector<Cmd>{{CMD_SHOW_VIDEO, "", {}}, {CMD_SYNC, "", {}}}));
    // With the library in its own window the open movie stops and closes;
    // another one follows the close.
    tagThumbnailViewHooks hooks;
    hooks.libraryWindowOpen = [] { return true; };
    v.SetHooks(hooks);
    Click(&v, Centre(v, m1));
    EXPECT_EQ(TakeCmds(), (std::vector<Cmd>{{CMD_STOP, "", {}}, {CMD_CLOSE, "", {}}, {CMD_SYNC, "", {}}}));
    const int m2 = IndexOf(v, "m2");
    Click(&v, Centre(v, m2));
    EXPECT_EQ(TakeCmds(), (std::vector<Cmd>{{CMD_STOP, "", {}},
                                            {CMD_CLOSE, "", {}},
                                            {CMD_OPEN, dir / "m2", {}},
                                            {CMD_PLAY_ENTRY, "", {m2}},
                                            {CMD_SYNC, "", {}}}));
    v.SetHooks({});

    // The header: down to level 3, then a click on "A" asks for level 1.
    for (const char* name : {"A", "B", "C"}) {
        CFileObj folder(v.Model()->GetFileObjAt(IndexOf(v, name))->GetPath());
        v.cmdfunc_setdir(&folder);
    }
    ASSERT_FALSE(v.drawBitmap().isNull());
    int x = 0;
    while (v.getFolderLevelFromHeader(x) != 1) ++x;
    Click(&v, QPoint(x + 2, 10));
    EXPECT_EQ(TakeCmds(), (std::vector<Cmd>{{CMD_UP_FOLDER, "", {1}}, {CMD_SYNC, "", {}}}));
    // Empty space and the header's right end post nothing.
    Click(&v, QPoint(690, 480));
    Click(&v, QPoint(690, 10));
    EXPECT_TRUE(TakeCmds().empty());
}

TEST(ThumbnailViewPointer, ShiftAndControlClicksSelectRangesAndToggle)
{
    struct Row {
        std::vector<int> before;  // Control-clicked first
        int shiftOn;
        std::vector<int> want;
    };
    const Row rows[] = {
        {{2}, 7, {2, 3, 4, 5, 6, 7}},
        {{}, 7, {0, 1, 2, 3, 4, 5, 6, 7}},
        {{9}, 6, {9, 6, 7, 8}},  // from above: i up to, not including, the last
        {{1, 4}, 4, {1, 4}},
    };
    for (const Row& r : rows) {
        TempDir dir;
        WriteMovies(dir, 12);
        ViewUnderTest t(1.0, dir, 700, 800);
        ThumbnailView& v = *t.view;
        ASSERT_FALSE(v.drawBitmap().isNull());
        TakeCmds();  // the first thumbnail request
        for (int i : r.before) Click(&v, Centre(v, i), Qt::ControlModifier);
        Click(&v, Centre(v, r.shiftOn), Qt::ShiftModifier);
        EXPECT_EQ(v.Selected(), r.want);
        EXPECT_TRUE(TakeCmds().empty());
    }
    TempDir dir;
    WriteMovies(dir, 12);
    ViewUnderTest t(1.0, dir, 700, 800);
    ThumbnailView& v = *t.view;
    ASSERT_FALSE(v.drawBitmap().isNull());
    CFileObj open(v.Model()->GetFileObjAt(3)->GetPath());
    v.setM_OpenObj(&open);
    Click(&v, Centre(v, 5), Qt::ControlModifier);
    Click(&v, Centre(v, 3), Qt::ControlModifier);  // the open movie: never selected
    Click(&v, Centre(v, 1), Qt::ShiftModifier);
    EXPECT_EQ(v.Selected(), (std::vector<int>{5, 1, 2, 4}));
    Click(&v, Centre(v, 2), Qt::ControlModifier);  // selected: removed
    EXPECT_EQ(v.Selected(), (std::vector<int>{5, 1, 4}));
}

TEST(ThumbnailViewPointer, DragsReorderMoveIntoFoldersOrChangeNothing)
{
    struct Row {
        const char* dragged;
        const char* target;  // NULL: released over empty space
        bool moveCmd;
        std::vector<std::string> order;
    };
    // Sorted: folders F1 F2, then m100 .. m107.
    const std::vector<std::string> start = {"F1", "F2", "m100", "m101", "m102", "m103", "m104", "m105", "m106", "m107"};
    const Row rows[] = {
        {"m101", "m106", false, {"F1", "F2", "m100", "m102", "m103", "m104", "m105", "m106", "m101", "m107"}},
        {"m101", "F2", true, start},
        {"F1", "F2", false, {"F2", "F1", "m100", "m101", "m102", "m103", "m104", "m105", "m106", "m107"}},
        {"m101", nullptr, false, start},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.dragged) + " onto " + (r.target ? r.target : "nothing"));
        TempDir dir;
        WriteMovies(dir, 8);
        ASSERT_EQ(mkdir((dir / "F1").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir / "F2").c_str(), 0755), 0);
        ViewUnderTest t(1.0, dir, 700, 800);
        ThumbnailView& v = *t.view;
        ASSERT_EQ(Names(v), start);
        ASSERT_FALSE(v.drawBitmap().isNull());
        TakeCmds();
        const int from = IndexOf(v, r.dragged);
        const int to = r.target ? IndexOf(v, r.target) : -1;
        const QPoint end = r.target ? Centre(v, to) : QPoint(690, 790);
        Press(&v, Centre(v, from));
        Move(&v, Centre(v, from) + QPoint(5, 5), true);
        Move(&v, end, true);
        Release(&v, end);
        EXPECT_EQ(Names(v), r.order);
        const std::vector<Cmd> want = r.moveCmd ? std::vector<Cmd>{{CMD_MOVE, "", {from, to}}} : std::vector<Cmd>{};
        EXPECT_EQ(TakeCmds(), want);
        // The cache holds the new order: a fresh view lists it.
        if (r.target) {
            ViewUnderTest again(1.0, dir, 700, 800);
            EXPECT_EQ(Names(*again.view), r.order);
        }
    }
}

TEST(ThumbnailViewThumbnails, MissingThumbnailsAreMadeOneAtATimeInListOrder)
{
    TempDir dir;
    WriteMovies(dir, 4);
    ASSERT_EQ(mkdir((dir / "F").c_str(), 0755), 0);
    ViewUnderTest t(1.0, dir, 700, 500);
    ThumbnailView& v = *t.view;
    for (int made = 1; made <= 4; ++made) {
        v.setM_ThumbnailReq(true);
        EXPECT_EQ(v.UpdateThumbnail(), 1);
        EXPECT_FALSE(v.ThumbnailReqPending());
        for (int i = 1; i <= 4; ++i) EXPECT_EQ(v.Model()->GetImage(i) != nullptr, i <= made) << i;
    }
    v.setM_ThumbnailReq(true);
    EXPECT_EQ(v.UpdateThumbnail(), 0);
    EXPECT_FALSE(v.ThumbnailReqPending());
    std::string json = ReadCacheWithTool(dir / CQrvFiler::kInfoFileName);
    if (json.empty()) GTEST_SKIP() << "python3 or zemcache.py missing";
    EXPECT_EQ(JsonInts(json, "count"), std::vector<long long>{5});
}

TEST(ThumbnailViewThumbnails, FirstPaintShowsCachedOnesPackedAndTheCommandThreadFillsThem)
{
    TempDir dir;
    WriteMovies(dir, 3);
    {
        // The cache a first visit leaves: a thumbnail for every movie.
        ViewUnderTest visit(1.0, dir, 700, 400);
        CQrvFiler* filer = visit.view->Model();
        const std::vector<uint32_t> px = GradientPixels(256, 144);
        for (int i = 0; i < filer->GetCount(); ++i) filer->SetThumbnailImage(i, px.data(), 256, 144);
        filer->SaveInfoFile();
    }
    ViewUnderTest t(1.0, dir, 700, 400);
    ThumbnailView& v = *t.view;
    TakePosted();
    auto unpacked = [&] {
        std::vector<bool> out;
        for (int i = 0; i < v.Model()->GetCount(); ++i) {
            CQrvImage* image = v.Model()->GetImage(i);
            out.push_back(image != nullptr && image->HasPixels());
        }
        return out;
    };
    ASSERT_EQ(v.Model()->GetCount(), 3);
    const QImage first = v.drawBitmap();
    ASSERT_FALSE(first.isNull());
    // Nothing was decoded for the first paint; one request goes out.
    EXPECT_EQ(unpacked(), std::vector<bool>(3, false));
    EXPECT_EQ(Codes(TakePosted()), std::vector<int32_t>{CMD_MAKE_THUMBNAIL});
    EXPECT_EQ(v.UpdateThumbnail(), 1);
    EXPECT_FALSE(v.ThumbnailReqPending());
    EXPECT_EQ(unpacked(), std::vector<bool>(3, true));
    const QImage filled = v.drawBitmap();
    EXPECT_TRUE(TakePosted().empty());
    EXPECT_NE(first, filled);
    // Drawn as the pictures a draw unpacking them itself gives.
    TakePosted();
    ViewUnderTest again(1.0, dir, 700, 400);
    ThumbnailView& w = *again.view;
    w.drawBitmap();
    for (int i = 0; i < 3; ++i) {
        if (w.Model()->GetImage(i) != nullptr) w.Model()->GetImage(i)->GetPixels();
    }
    EXPECT_EQ(w.UpdateThumbnail(), 0);  // nothing left to unpack or make
    EXPECT_EQ(w.drawBitmap(), filled);
    // With everything shown unpacked, the requests make missing ones again.
    EXPECT_EQ(v.UpdateThumbnail(), 0);
}

TEST(ThumbnailViewPointer, HoldingTheButtonBelowTheKnobRepeatsScrollSteps)
{
    TempDir dir;
    WriteMovies(dir, 40);  // 10 rows
    ViewUnderTest t(1.0, dir, 700, 400);
    ThumbnailView& v = *t.view;
    ASSERT_FALSE(v.drawBitmap().isNull());
    const QPoint below(695, 390);
    ASSERT_EQ(v.getSelectedObj(below.x(), below.y()), ThumbnailView::kObjScrollBelow);
    Press(&v, below);
    std::vector<int> seen;
    zemtest::WaitUntil(
        [&] {
            const int pos = v.StartYPos();
            if (seen.empty() || seen.back() != pos) seen.push_back(pos);
            return pos >= 3 * 32;
        },
        zemtest::kWaitLimit, "three repeated steps");
    Release(&v, QPoint(10, 390));  // released elsewhere: the repeat ends, nothing else
    const int held = v.StartYPos();
    for (int pos : seen) EXPECT_EQ(pos % 32, 0) << pos;
    EXPECT_GE(held, 96);
    QApplication::processEvents();
    EXPECT_EQ(v.StartYPos(), held);
}

TEST(ThumbnailViewPointer, WheelAndKnobDragScroll)
{
    TempDir dir;
    WriteMovies(dir, 40);  // 10 rows of 158 under a 25-point header: 1605 of content
    ViewUnderTest t(1.0, dir, 700, 400);
    ThumbnailView& v = *t.view;
    ASSERT_FALSE(v.drawBitmap().isNull());
    auto wheel = [&](int dy) {
        QWheelEvent e(QPointF(300, 200), QPointF(300, 200), QPoint(), QPoint(0, dy), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(&v, &e);
    };
    wheel(-120);  // towards the user: down the list
    wheel(-120);
    EXPECT_EQ(v.StartYPos(), 64);
    wheel(120);
    EXPECT_EQ(v.StartYPos(), 32);
    wheel(120);
    wheel(120);
    EXPECT_EQ(v.StartYPos(), 0);

    // The knob follows the pointer: 375 visible of 1580, so 30 points of
    // knob travel are trunc(30 / (375 / 1580)) = 126 pixels of content.
    ASSERT_FALSE(v.drawBitmap().isNull());
    const QPoint knob(695, 40);
    ASSERT_EQ(v.getSelectedObj(knob.x(), knob.y()), ThumbnailView::kObjScrollKnob);
    Press(&v, knob);
    Move(&v, knob + QPoint(0, 30), true);
    EXPECT_EQ(v.StartYPos(), 126);
    Move(&v, knob + QPoint(0, 1000), true);  // clamped to the end
    EXPECT_EQ(v.StartYPos(), v.getMaxYPos());
    Release(&v, knob + QPoint(0, 1000));
    EXPECT_EQ(v.StartYPos(), v.getMaxYPos());
    EXPECT_TRUE(v.Selected().empty());
}

// The cut or copy list: the selection and the current item are copied in;
// a second Copy replaces the first; cut entries are marked; Paste posts the
// list itself by its kind and the list stays until the command clears it.
TEST(ThumbnailViewCutList, CopiesReplaceCutsMarkAndPastePostsTheList)
{
    TempDir dir;
    WriteMovies(dir, 6);
    ViewUnderTest t(1.0, dir, 700, 400);
    ThumbnailView& v = *t.view;
    auto names = [&] {
        std::vector<std::string> out;
        for (int i = 0; i < v.Model()->GetCount(); ++i)
            if (v.isCutObj(i)) out.push_back(v.Model()->GetFileObjAt(i)->GetName());
        return out;
    };
    EXPECT_FALSE(v.Paste()) << "an empty list is not pasted";
    v.addToSelectedObj(IndexOf(v, "m101"));
    v.setM_CurObj(IndexOf(v, "m103"));
    ASSERT_TRUE(v.CutOrCopy(ThumbnailView::kCopyOp));
    EXPECT_EQ(names(), (std::vector<std::string>{"m101", "m103"}));
    EXPECT_TRUE(v.Selected().empty());
    v.setM_CurObj(IndexOf(v, "m104"));
    ASSERT_TRUE(v.CutOrCopy(ThumbnailView::kCopyOp));
    EXPECT_EQ(names(), std::vector<std::string>{"m104"}) << "only the second set";
    EXPECT_EQ(v.CutObjNum(), 1);

    v.setM_CurObj(IndexOf(v, "m102"));
    v.addToSelectedObj(IndexOf(v, "m102"));
    ASSERT_TRUE(v.CutOrCopy(ThumbnailView::kCutOp));
    EXPECT_EQ(v.CutObjNum(), 1) << "the same file once";
    EXPECT_EQ(v.InCutOrCopyOp(), ThumbnailView::kCutOp);

    // Paste hands over the list; it stays the view's until cleared.
    for (int op : {ThumbnailView::kCutOp, ThumbnailView::kCopyOp}) {
        SCOPED_TRACE(op);
        v.setM_CurObj(IndexOf(v, "m100"));
        ASSERT_TRUE(v.CutOrCopy(op));
        ASSERT_TRUE(v.Paste());
        EXPECT_FALSE(v.Paste()) << "one paste at a time";
        EXPECT_FALSE(v.CutOrCopy(op)) << "the list is in use";
        auto* item = static_cast<tagCmdQueItem*>(g_PlayerCmdQue->GetContent(0));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->m_Cmd, op == ThumbnailView::kCopyOp ? CMD_PASTE : CMD_PASTE_AFTER_CUT);
        CFileData* const* list = CmdParamPtr<CFileData*>(item);
        ASSERT_NE(list[0], nullptr);
        EXPECT_STREQ(list[0]->m_File->GetName(), "m100");
        EXPECT_EQ(list[1], nullptr);
        delete item;
        v.clearCutObj();
        EXPECT_EQ(v.CutObjNum(), 0);
    }
}

// Tool tips name the entry under the pointer while they are on; keys and
// the menu target follow the current item.
TEST(ThumbnailViewPointer, ToolTipsReturnKeyAndMenuTargets)
{
    TempDir dir;
    MakeNestedLibrary(dir);
    ViewUnderTest t(1.0, dir, 700, 500);
    ThumbnailView& v = *t.view;
    ASSERT_FALSE(v.drawBitmap().isNull());
    TakeCmds();
    const int m1 = IndexOf(v, "m1");
    const int a = IndexOf(v, "A");
    for (uint8_t on : {uint8_t{1}, uint8_t{0}}) {
        SCOPED_TRACE(on);
        PlayerState().m_Config.m_ToolTip = on;
        Move(&v, Centre(v, m1), false);
        EXPECT_EQ(v.ToolTipText().toStdString(), on != 0 ? "m1" : "");
        Move(&v, QPoint(690, 480), false);
        EXPECT_TRUE(v.ToolTipText().isEmpty());
    }

    struct Row {
        const char* name;
        int current;
        bool shift;
        bool control;
        std::vector<Cmd> posted;
        std::vector<int> selected;
    };
    const Row rows[] = {
        {"return on a folder", a, false, false, {{CMD_ENTER_FOLDER, dir / "A", {}}, {CMD_SYNC, "", {}}}, {}},
        {"shift extends", m1, true, false, {}, {}},
        {"control toggles", m1, false, true, {}, {m1}},
        {"nothing current", ThumbnailView::kObjNone, false, false, {}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        v.clearSelectedObj();
        v.setM_CurObj(r.current);
        v.ExeKeyDown_SelObj(r.shift, r.control);
        EXPECT_EQ(TakeCmds(), r.posted);
        if (r.shift) {
            EXPECT_EQ(static_cast<int>(v.Selected().size()), m1 + 1) << "0 to the item";
        } else {
            EXPECT_EQ(v.Selected(), r.selected);
        }
    }

    CFileObj open((dir / "m1").c_str());
    v.setM_OpenObj(&open);
    EXPECT_EQ(v.MenuTargetOf(m1), LibraryMenuKind::OpenMovie);
    EXPECT_EQ(v.MenuTargetOf(a), LibraryMenuKind::Folder);
    EXPECT_EQ(v.MenuTargetOf(IndexOf(v, "m2")), LibraryMenuKind::File);
    EXPECT_EQ(v.MenuTargetOf(ThumbnailView::kObjNone), LibraryMenuKind::NoTarget);
    EXPECT_EQ(v.MenuTargetOf(99), LibraryMenuKind::NoTarget);
}

// Dragging an entry to the bottom edge scrolls after the first half second;
// the release ends the edge scroll.
TEST(ThumbnailViewPointer, DraggingToTheEdgeScrolls)
{
    TempDir dir;
    WriteMovies(dir, 40);
    ViewUnderTest t(1.0, dir, 700, 400);
    ThumbnailView& v = *t.view;
    ASSERT_FALSE(v.drawBitmap().isNull());
    const QPoint first = Centre(v, 0);
    Press(&v, first);
    Move(&v, QPoint(300, 390), true);
    zemtest::WaitUntil([&] { return v.StartYPos() >= 64; }, zemtest::kWaitLimit, "two edge steps");
    Release(&v, QPoint(690, 390));
    const int held = v.StartYPos();
    EXPECT_EQ(held % 32, 0);
    QApplication::processEvents();
    EXPECT_EQ(v.StartYPos(), held);
    TakeCmds();
}

// Cut entries are drawn half transparent with grey captions; the dragged
// entry's picture follows the pointer at 0.7 over everything else.
TEST(ThumbnailViewDraw, CutEntriesAndTheDraggedPictureMatchGoldens)
{
    for (double s : {1.0, 2.0}) {
        SCOPED_TRACE("s " + std::to_string(s));
        TempDir dir;
        MakeGoldenLibrary(dir);
        ViewUnderTest t(s, dir, 700, 400);
        ThumbnailView& v = *t.view;
        DressGoldenLibrary(v);
        v.clearSelectedObj();
        v.addToSelectedObj(IndexOf(v, "b tall"));
        v.setM_CurObj(IndexOf(v, "e resume"));
        ASSERT_TRUE(v.CutOrCopy(ThumbnailView::kCutOp));
        ASSERT_EQ(v.CutObjNum(), 2);
        ASSERT_FALSE(v.drawBitmap().isNull());
        const QImage still = v.drawBitmap().copy();

        // "a wide" dragged to a point between the rows.
        int x0 = 0;
        int y0 = 0;
        v.BoxOrigin(IndexOf(v, "a wide"), &x0, &y0);  // pixels
        const QPoint from(static_cast<int>(x0 / s) + 64, static_cast<int>(y0 / s) + 64);
        const QPoint to(330, 170);
        Press(&v, from);
        Move(&v, from + QPoint(5, 5), true);
        Move(&v, to, true);
        const QImage image = v.drawBitmap();
        EXPECT_EQ(CompareGolden(image, s == 1.0 ? "thumbview_drag_s1.png" : "thumbview_drag_s2.png"), "");
        // The dragged picture lets the bitmap under it show through.
        const QPoint c(static_cast<int>(s * to.x()), static_cast<int>(s * to.y()));
        EXPECT_NE(image.pixel(c), still.pixel(c));
        Release(&v, QPoint(690, 390));
        v.setM_CurObj(IndexOf(v, "e resume"));
        EXPECT_EQ(v.drawBitmap(), still) << "a drop on empty space leaves the same drawing";
        v.clearCutObj();
    }
}

// While a dialog of a dialog thread is up, the view takes no pointer input
// of any kind: a press and release on a movie, a folder or the header, and
// the wheel, change nothing and post nothing.
TEST(ThumbnailViewPointer, IgnoredWhileADialogThreadRuns)
{
    TempDir dir;
    MakeNestedLibrary(dir);
    WriteMovies(dir, 30);
    ViewUnderTest t(1.0, dir, 700, 400);
    ThumbnailView& v = *t.view;
    ASSERT_FALSE(v.drawBitmap().isNull());
    TakeCmds();
    bool appDialog = false;
    tagThumbnailViewHooks hooks;
    hooks.appDialogShown = [&] { return appDialog; };
    v.SetHooks(hooks);
    struct Source {
        const char* name;
        std::function<void(bool)> set;
    };
    const Source sources[] = {
        {"the controller's dialog", [&](bool on) { appDialog = on; }},
        {"a modeless dialog", [&](bool on) { v.setM_ModelessDlgExist(on); }},
    };
    for (const Source& src : sources) {
        SCOPED_TRACE(src.name);
        src.set(true);
        Click(&v, Centre(v, IndexOf(v, "m1")));
        Click(&v, Centre(v, IndexOf(v, "A")));
        Click(&v, Centre(v, IndexOf(v, "m2")), Qt::ShiftModifier);
        Click(&v, QPoint(30, 10));
        QWheelEvent e(QPointF(300, 200), QPointF(300, 200), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(&v, &e);
        EXPECT_TRUE(TakeCmds().empty());
        EXPECT_TRUE(v.Selected().empty());
        EXPECT_EQ(v.StartYPos(), 0);
        src.set(false);
        // The same click afterwards starts the movie.
        Click(&v, Centre(v, IndexOf(v, "m1")));
        EXPECT_EQ(TakeCmds().size(), 3u);
    }
    v.SetHooks({});
}
