// The clip viewer, offscreen: shown sizes and scroll bars by mode, centring,
// bounded huge sizes, damaged stored values, drops, auto update, clearing,
// delivery on channel 3, saving as PNG, the context menu and the stored
// frame.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>

#include "ClipViewer.h"
#include "ClipViewerCore.h"
#include "DesktopFrame.h"
#include "FilePanels.h"
#include "MyModalDialog.h"
#include "ScrenvoState.h"
#include "qapp_support.h"

using namespace screnvo;

namespace {

// The fixture opens a viewer of 800 x 600 whose links write into the test's own counters and list
// of frames. Tests set the mode and ratio in g_Screnvo, put a picture on the clipboard and compare
// the size of the image view. Copy calls updateClip itself, so those tests need not wait for the
// poll; Offer with Pump leaves the work to the timer and the worker thread. Menu items are run by
// calling their handlers on the clip view.
struct Frame {
    int channel;
    int w, h;
    bool empty;
    uint32_t first;
};

// One half-transparent pixel at the origin in an otherwise opaque picture: the saving test finds
// it again as alpha 128.
QImage Picture(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(QColor(10, 200, 30, 255));
    image.setPixel(0, 0, qRgba(255, 0, 0, 128));
    return image;
}

// Colour gradients, so that a stretch has something to average.
QImage Gradient(int w, int h, int shift = 0)
{
    QImage image(w, h, QImage::Format_ARGB32);
    // The shift changes the colours and not the size: pixel (0, 0) is (0, 0, 0) with shift 0 and
    // (1, 0, 2) with shift 1. Pictures of one size can so be told apart.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgba((x + shift) % 256, (y * 3) % 256, (x + y + 2 * shift) % 256, 255));
    return image;
}

QByteArray Png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The clipboard as another program fills it: PNG data beside a picture in
// Qt's own form (the other formats a program offers).
void Offer(const QByteArray& png, const QImage& other)
{
    // Not deleted here: the clipboard takes ownership in setMimeData.
    auto* mime = new QMimeData;
    mime->setData(QStringLiteral("image/png"), png);
    mime->setImageData(other);
    QGuiApplication::clipboard()->setMimeData(mime);
}

// Runs the event loop until done() holds or ms have passed. done() is called again at the end, so
// a condition met in the last pass still counts; it is called many times and must not change
// anything.
template <class F>
bool Pump(F done, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Only visible boxes count, since a closed one may still be among the top-level widgets until it
// is deleted.
int VisibleMessages()
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("DlgMessage") && w->isVisible()) ++n;
    return n;
}

// Each test gets fresh state, an empty clipboard and a shown viewer. The order in SetUp and
// TearDown matters, because the viewer uses g_Screnvo and the links point back into the fixture.
class ClipViewerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        ScrenvoStateInit();
        // Set after ScrenvoStateInit, so that each test starts from ratio 1 with auto update on,
        // whatever the defaults are.
        g_Screnvo.ClipViewer.DispRatio = 1.0f;
        g_Screnvo.ClipViewer.AutoUpdate = 1;
        ClipViewerLinks links;
        links.updateMenu = [this] { ++menus; };
        links.saveConfig = [this] { ++saves; };
        links.putFrame = [this](int channel, const uint32_t* pixels, int w, int h) {
            // A null pointer is the notice that clears the channel, so the first pixel is read
            // only when there is one. The pixels themselves are not kept.
            frames.push_back({channel, w, h, pixels == nullptr, pixels ? pixels[0] : 0});
        };
        viewer = std::make_unique<ClipViewer>(std::move(links));
        // Emptied before the viewer is shown, or a picture left by an earlier test could appear in
        // it.
        QGuiApplication::clipboard()->clear();
        viewer->show(true);
        // Resized after show, which places the window at its stored frame. The sizes expected in
        // the fit modes are worked out from 800 x 600.
        viewer->resize(800, 600);
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        // Taken out first: a driver set by a test holds references to that test's local variables,
        // which are gone by now.
        SetFilePanelDriverForTest(nullptr);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("DlgMessage") && w->isVisible()) w->close();
        g_ModelessDlg.reset();
        // Released here, while the counters and the list of frames still exist and before the
        // state is shut down. As the first member, the viewer would otherwise be destroyed after
        // the things its links write to.
        viewer.reset();
        QGuiApplication::clipboard()->clear();
        ScrenvoStateShutdown();
    }
    void Copy(const QImage& image)
    {
        QGuiApplication::clipboard()->setImage(image);
        viewer->updateClip();
    }
    QSize Shown() const
    {
        // Without an image view the size is the invalid QSize(), which equals no real size, so a
        // comparison fails instead of reading through null.
        NSMyImageView* v = viewer->imageView();
        return v ? v->size() : QSize();
    }
    // Reads the policy and not the visibility, so the answer does not depend on a layout pass.
    bool HBar() const { return viewer->clipView()->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn; }
    bool VBar() const { return viewer->clipView()->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn; }
    void Drop(const QString& path)
    {
        // Can live on the stack, as sendEvent returns only after the event was handled. A scroll
        // area gets its drag events through the viewport, hence the target.
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(path)});
        QWidget* target = viewer->clipView()->viewport();
        // The enter event comes first and must be accepted, as in a real drag, where a refused
        // enter means that no drop follows.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
    }

    // Declared before the members its links use; TearDown must release it by hand.
    std::unique_ptr<ClipViewer> viewer;
    std::vector<Frame> frames;
    int menus = 0;
    int saves = 0;
};

}  // namespace

TEST_F(ClipViewerTest, ShowsTheClipboardPictureByMode)
{
    ASSERT_EQ(viewer->clipView()->size(), QSize(800, 600));
    EXPECT_EQ(g_Screnvo.Basic.ClipViewer, 1);
    EXPECT_TRUE(viewer->timerActive());
    struct Case {
        const char* name;
        int w, h;
        int32_t mode;
        float ratio;
        QSize shown;
        bool hBar, vBar;
    };
    // Fit window takes the smaller of 800 / 4000 and 600 / 3000, both 0.2, so the picture fills
    // the view exactly and no bar is needed. At ratio 0.5 it is 2000 x 1500, larger than the view
    // both ways. An unknown mode is shown as fit window, and ratio 0 counts as 1.
    const Case cases[] = {
        {"fit window", 4000, 3000, 0, 1.0f, QSize(800, 600), false, false},
        {"fit width", 4000, 3000, 1, 1.0f, QSize(800, 600), false, false},
        {"real size", 4000, 3000, 3, 1.0f, QSize(4000, 3000), true, true},
        {"ratio 0.5", 4000, 3000, 4, 0.5f, QSize(2000, 1500), true, true},
        {"small at real size", 200, 100, 3, 1.0f, QSize(200, 100), false, false},
        {"damaged mode 7", 4000, 3000, 7, 1.0f, QSize(800, 600), false, false},
        {"ratio 0 in mode 4", 200, 100, 4, 0.0f, QSize(200, 100), false, false},
    };
    for (const Case& c : cases) {
        // Mode and ratio are written straight to the settings, so they must be in place before
        // Copy draws the picture.
        g_Screnvo.ClipViewer.DispMode = c.mode;
        g_Screnvo.ClipViewer.DispRatio = c.ratio;
        Copy(Picture(c.w, c.h));
        EXPECT_EQ(Shown(), c.shown) << c.name;
        EXPECT_EQ(HBar(), c.hBar) << c.name;
        EXPECT_EQ(VBar(), c.vBar) << c.name;
        // The kept picture has the clipboard's size whatever size is shown.
        EXPECT_EQ(viewer->picture().size(), QSize(c.w, c.h)) << c.name;
    }
    // The small picture is centred.
    g_Screnvo.ClipViewer.DispMode = kClipRealSize;
    Copy(Picture(200, 100));
    QCoreApplication::processEvents();
    // (800 - 200) / 2 is 300 and (600 - 100) / 2 is 250.
    EXPECT_EQ(viewer->imageView()->geometry(), QRect(300, 250, 200, 100));
    // Mode and ratio changes redraw the same picture.
    viewer->setDispRatio(2.0f);
    // The mode was real size before, so the doubled size shows that setting a ratio is enough to
    // have it used.
    EXPECT_EQ(Shown(), QSize(400, 200));
    viewer->setDispMode(kClipFitHeight);
    // 600 / 100 gives a factor of 6, so the width becomes 1200. That is wider than the view, while
    // the height fits exactly: only the horizontal bar is on.
    EXPECT_EQ(Shown(), QSize(1200, 600));
    EXPECT_TRUE(HBar());
    EXPECT_FALSE(VBar());
}

TEST_F(ClipViewerTest, HugeRatioIsBoundedAndATooSmallSizeKeepsThePicture)
{
    g_Screnvo.ClipViewer.DispMode = kClipRatio;
    g_Screnvo.ClipViewer.DispRatio = 5.0f;
    Copy(Picture(4000, 4000));
    // 4000 x 5 would be 20000 a side, which is cut to 8192. The tolerance of 1 leaves room for
    // rounding.
    EXPECT_NEAR(Shown().width(), 8192, 1);
    EXPECT_NEAR(Shown().height(), 8192, 1);
    // The bound applies to what is drawn; the ratio the user chose stays stored.
    EXPECT_FLOAT_EQ(g_Screnvo.ClipViewer.DispRatio, 5.0f);

    viewer->setDispRatio(0.25f);
    // 3 x 0.25 is less than one pixel, so there is nothing to show. The picture itself is kept,
    // and the next ratio draws it again without a new copy.
    Copy(Picture(1000, 3));
    EXPECT_EQ(viewer->imageView(), nullptr);
    EXPECT_TRUE(viewer->haveImage());
    viewer->setDispRatio(1.0f);
    EXPECT_EQ(Shown(), QSize(1000, 3));
}

TEST_F(ClipViewerTest, ClipboardWithoutAPictureKeepsTheShownOne)
{
    Copy(Picture(200, 100));
    QGuiApplication::clipboard()->setText(QStringLiteral("text"));
    viewer->updateClip();
    EXPECT_EQ(viewer->picture().size(), QSize(200, 100));
    // The clip taken from the clipboard and the shown picture are held separately: dropping the
    // clip leaves the picture.
    viewer->delClip();
    EXPECT_TRUE(viewer->haveImage());
    EXPECT_FALSE(viewer->haveClip());
}

TEST_F(ClipViewerTest, DropsPutPicturesOnTheClipboardAndRefuseOtherFiles)
{
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("drop.png"));
    ASSERT_TRUE(Picture(320, 240).save(png, "PNG"));
    const QString text = dir.filePath(QStringLiteral("notes.txt"));
    {
        // The inner block closes the file, so its text is on disk before the drop reads it.
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a picture\n");
    }
    g_Screnvo.ClipViewer.DispMode = kClipRealSize;
    Drop(png);
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(320, 240));
    EXPECT_EQ(Shown(), QSize(320, 240));
    EXPECT_EQ(VisibleMessages(), 0);

    // The count tells a clipboard left alone from one that was written again with the same
    // picture.
    const int64_t before = viewer->changeCount();
    Drop(text);
    EXPECT_EQ(VisibleMessages(), 1);
    EXPECT_EQ(viewer->changeCount(), before);
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(320, 240));
    EXPECT_EQ(Shown(), QSize(320, 240));
}

TEST_F(ClipViewerTest, AutoUpdateOffWaitsUntilSwitchedOn)
{
    g_Screnvo.ClipViewer.DispMode = kClipRealSize;
    Copy(Picture(200, 100));
    viewer->clipView()->onMenuAutoUpdate();
    EXPECT_EQ(g_Screnvo.ClipViewer.AutoUpdate, 0);
    // Set on the clipboard directly, because Copy would call updateClip as well. Here the poll
    // alone has to decide.
    QGuiApplication::clipboard()->setImage(Picture(300, 150));
    viewer->onTimer();
    EXPECT_EQ(Shown(), QSize(200, 100));
    viewer->clipView()->onMenuAutoUpdate();
    // The change made while auto update was off is still seen as new: the poll must not mark it as
    // handled while it is switched off.
    viewer->onTimer();
    EXPECT_EQ(Shown(), QSize(300, 150));
}

TEST_F(ClipViewerTest, ClearingEmptiesTheViewUntilTheClipboardChanges)
{
    g_Screnvo.ClipViewer.DispMode = kClipRealSize;
    const QImage image = Picture(200, 100);
    Copy(image);
    viewer->clipView()->onMenuClear();
    EXPECT_FALSE(viewer->haveImage());
    EXPECT_EQ(viewer->imageView(), nullptr);
    // The clipboard still holds the cleared picture, and the poll must not bring it back.
    viewer->onTimer();
    EXPECT_EQ(viewer->imageView(), nullptr);
    // The same picture copied again is a new clipboard change and is shown: the change counts, not
    // the content.
    Copy(image);
    EXPECT_EQ(Shown(), QSize(200, 100));
}

TEST_F(ClipViewerTest, DeliveryHandsThePictureToChannelThreeAndClearsIt)
{
    Copy(Picture(200, 100));
    EXPECT_TRUE(frames.empty());
    // Switching delivery on sends the picture already shown at once, without waiting for the next
    // change.
    viewer->clipView()->onMenuDelivery();
    EXPECT_EQ(g_Screnvo.Basic.DeliveryClip, 1);
    // An ASSERT, since the lines below index into the list.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].channel, 3);
    EXPECT_EQ(frames[0].w, 200);
    EXPECT_EQ(frames[0].h, 100);
    EXPECT_FALSE(frames[0].empty);
    // A new picture is delivered as it comes.
    Copy(Picture(50, 40));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].w, 50);
    // Switching off sends one more frame, without pixels, so that the channel does not keep the
    // old picture. The window goes on showing it.
    viewer->clipView()->onMenuDelivery();
    EXPECT_EQ(g_Screnvo.Basic.DeliveryClip, 0);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_TRUE(frames[2].empty);
    EXPECT_EQ(frames[2].channel, 3);
    EXPECT_TRUE(viewer->haveImage());
}

TEST_F(ClipViewerTest, SavesTheUnscaledPictureAsPngWithAlpha)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.png"));
    g_Screnvo.ClipViewer.DispMode = kClipFitWindow;
    Copy(Picture(1600, 1200));
    // Shown at half size, so a save taken from the scaled image would give 800 x 600 below.
    ASSERT_EQ(Shown(), QSize(800, 600));
    QString proposed;
    // Called with the file panel in place of a user: it notes the proposed name, picks the path
    // and accepts.
    SetFilePanelDriverForTest([&](QFileDialog* panel) {
        proposed = panel->selectedFiles().value(0);
        panel->selectFile(path);
        // accept is protected in QFileDialog and public in QDialog, hence the cast.
        static_cast<QDialog*>(panel)->accept();
    });
    viewer->clipView()->onMenuOutToFile();
    EXPECT_TRUE(proposed.endsWith(QStringLiteral("ScrenvoClip.png"))) << proposed.toStdString();
    const QImage saved(path);
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.size(), QSize(1600, 1200));
    EXPECT_EQ(qAlpha(saved.pixel(0, 0)), 128);

    // A cancelled panel writes nothing.
    const QString other = dir.filePath(QStringLiteral("other.png"));
    SetFilePanelDriverForTest([&other](QFileDialog* panel) {
        panel->selectFile(other);
        panel->reject();
    });
    viewer->outToFile();
    EXPECT_FALSE(QFile::exists(other));
}

TEST_F(ClipViewerTest, ContextMenuListsTheItemsInOrder)
{
    auto titles = [this] {
        // The caller owns the menu. It is built anew for each call, so its marks follow the
        // settings of that moment.
        std::unique_ptr<QMenu> menu(viewer->clipView()->makeMenu());
        EXPECT_EQ(menu->title(), QStringLiteral("Contextual Menu"));
        QStringList out;
        // Each item becomes its title, with a star when it is checked, and a separator becomes a
        // dash, so one comparison covers order, grouping and marks.
        for (QAction* a : menu->actions())
            out << (a->isSeparator() ? QStringLiteral("-")
                                     : a->text() + (a->isChecked() ? QStringLiteral("*") : QString()));
        return out.join(QLatin1Char('|'));
    };
    g_Screnvo.ClipViewer.DispMode = kClipFitWidth;
    // There is no picture yet, so the items for saving and clearing are left out.
    EXPECT_EQ(titles(), QStringLiteral("フルスクリーン|-|自動更新*|-|画像を配信|-|ウインドウに合わせる|幅に合わせる*|"
                                       "高さに合わせる|等倍表示|表示倍率指定"));
    Copy(Picture(20, 10));
    // Mode 9 does not exist; the menu marks fit window, which is also what the view draws for an
    // unknown mode.
    g_Screnvo.ClipViewer.DispMode = 9;
    g_Screnvo.ClipViewer.AutoUpdate = 0;
    g_Screnvo.Basic.DeliveryClip = 1;
    EXPECT_EQ(titles(),
              QStringLiteral("フルスクリーン|-|画像ファイルに出力|-|現在の表示を消去|-|自動更新|-|画像を配信*|-|"
                             "ウインドウに合わせる*|幅に合わせる|高さに合わせる|等倍表示|表示倍率指定"));
}

TEST_F(ClipViewerTest, DoubleClickInFitModeShrinksTheWindowToThePicture)
{
    g_Screnvo.ClipViewer.DispMode = kClipFitWindow;
    Copy(Picture(400, 100));
    // The smaller of 800 / 400 and 600 / 100 is 2, which leaves empty space below the picture.
    ASSERT_EQ(Shown(), QSize(800, 200));
    const QPoint topLeft = viewer->geometry().topLeft();
    // Only the height has to shrink, from 600 to 200, and the top left corner must stay where it
    // is.
    viewer->clipView()->fitWindowToPicture();
    QCoreApplication::processEvents();
    EXPECT_EQ(viewer->size(), QSize(800, 200));
    EXPECT_EQ(viewer->geometry().topLeft(), topLeft);
}

TEST_F(ClipViewerTest, ClosingStoresTheFrameAndReopeningUsesIt)
{
    viewer->setGeometry(QRect(40, 60, 700, 500));
    QCoreApplication::processEvents();
    // With delivery on, closing the window must also clear the channel, which the last frame
    // shows.
    g_Screnvo.Basic.DeliveryClip = 1;
    ASSERT_TRUE(viewer->show(false));
    EXPECT_EQ(g_Screnvo.Basic.ClipViewer, 0);
    EXPECT_FALSE(viewer->timerActive());
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(frames.back().empty);
    int32_t x, y, w, h;
    // The stored position is in desktop coordinates, so Qt's rectangle is converted with the main
    // screen before it is compared. Width and height are stored as they are.
    QtToDesktopFrame(QRect(40, 60, 700, 500), MainScreenGeometry(), x, y, w, h);
    EXPECT_EQ(g_Screnvo.Basic.ClipViewerX, x);
    EXPECT_EQ(g_Screnvo.Basic.ClipViewerY, y);
    EXPECT_EQ(g_Screnvo.Basic.ClipViewerW, 700);
    EXPECT_EQ(g_Screnvo.Basic.ClipViewerH, 500);

    // A new viewer (the next launch) is placed at the stored frame.
    ClipViewer next(ClipViewerLinks{});
    // All its links are empty, so showing and closing have to work without them.
    next.show(true);
    EXPECT_EQ(next.geometry(), QRect(40, 60, 700, 500));
    next.show(false);
}

// The ratio dialog runs on its own thread: the window will not close while
// it is open, OK applies the chosen ratio, and full screen is still
// followed in Basic_ClipViewerF afterwards.
TEST_F(ClipViewerTest, RatioDialogAppliesItsRatioAndFullScreenIsStillFollowed)
{
    Copy(Picture(200, 100));
    g_Screnvo.ClipViewer.DispRatio = 1.0f;
    viewer->clipView()->onMenuFitRatio();
    EXPECT_TRUE(viewer->clipView()->dialogRunning());
    QDialog* dlg = nullptr;
    QElapsedTimer t;
    t.start();
    // The dialog is opened from another thread, so the event loop must keep running here until it
    // appears, for three seconds at most.
    while (!dlg && t.elapsed() < 3000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("DlgInputRatio") && w->isVisible()) dlg = static_cast<QDialog*>(w);
    }
    ASSERT_TRUE(dlg);
    // close() is refused while the ratio dialog runs, since that dialog's thread still works with
    // this window.
    viewer->close();
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_EQ(g_Screnvo.Basic.ClipViewer, 1);
    auto* select = dlg->findChild<QComboBox*>(QStringLiteral("outletSelect"));
    ASSERT_TRUE(select);
    // The list opens at the entry for the present ratio: index 9 is 1.0, and index 4, chosen next,
    // is 2.0.
    EXPECT_EQ(select->currentIndex(), 9);
    select->setCurrentIndex(4);
    dlg->findChild<QPushButton*>(QStringLiteral("OK"))->click();
    t.restart();
    // Events are still handled while waiting, because a thread that needs the main thread to
    // finish would otherwise never end.
    while (viewer->clipView()->dialogRunning() && t.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(g_Screnvo.ClipViewer.DispMode, kClipRatio);
    EXPECT_FLOAT_EQ(g_Screnvo.ClipViewer.DispRatio, 2.0f);
    EXPECT_EQ(Shown(), QSize(400, 200));

    viewer->toggleFullScreen();
    QCoreApplication::processEvents();
    EXPECT_EQ(g_Screnvo.Basic.ClipViewerF, 1);
    EXPECT_EQ(saves, 1);  // the frame stored before full screen
    // Leaves full screen through Qt and not through toggleFullScreen, so the setting has to follow
    // the window's own state.
    viewer->showNormal();
    QCoreApplication::processEvents();
    EXPECT_EQ(g_Screnvo.Basic.ClipViewerF, 0);
}

// A PNG another program offers is fetched when the clipboard changes and
// decoded and stretched on the worker thread; the poll shows it pixel for
// pixel as a read in place does. Quick changes show the newest picture, the
// memory of a picture let go of is reused only when nothing else holds it,
// PNG data that does not decode falls back to the other formats, and with
// auto update off nothing is fetched until it is switched on.
TEST_F(ClipViewerTest, PicturesDecodedAheadShowAsReadInPlace)
{
    g_Screnvo.ClipViewer.DispMode = kClipFitWindow;
    const QImage gradient = Gradient(1603, 1201);
    Copy(gradient);
    ASSERT_TRUE(viewer->imageView());
    // A deep copy, so that later pictures cannot change the pixels used for the comparison.
    const QImage inPlace = viewer->imageView()->image().copy();
    ASSERT_EQ(viewer->decodedAhead(), 0);

    // The other format holds a 10 x 10 picture, so a fallback to it could not pass for the decoded
    // PNG.
    Offer(Png(gradient), Picture(10, 10));
    ASSERT_TRUE(Pump([&] { return viewer->decodedAhead() == 1; }));
    ASSERT_TRUE(viewer->imageView());
    EXPECT_EQ(viewer->imageView()->image(), inPlace);
    EXPECT_EQ(viewer->picture(), gradient);
    // The decoded picture is booked under the current change, so the next poll does not fetch it
    // again.
    EXPECT_EQ(viewer->lastChangeCount(), viewer->changeCount());

    // Two changes before the poll: the second picture.
    g_Screnvo.ClipViewer.DispMode = kClipRealSize;
    Offer(Png(Gradient(300, 200)), Picture(10, 10));
    Offer(Png(Gradient(320, 240)), Picture(10, 10));
    ASSERT_TRUE(Pump([&] { return Shown() == QSize(320, 240); }));
    EXPECT_EQ(viewer->picture(), Gradient(320, 240));

    // Pictures of one size in a row: the memory of one the viewer let go
    // of is reused, never that of one still held elsewhere.
    const QImage held = viewer->picture();
    // All three have the size of the held picture, which makes its memory a fitting candidate for
    // reuse. Only the colours show which picture has arrived.
    for (int shift : {1, 2, 3}) {
        Offer(Png(Gradient(320, 240, shift)), Picture(10, 10));
        ASSERT_TRUE(Pump([&] { return viewer->picture() == Gradient(320, 240, shift); })) << shift;
        EXPECT_EQ(viewer->imageView()->image(), Gradient(320, 240, shift)) << shift;
    }
    // Still shift 0 after three newer pictures: its memory was not written to.
    EXPECT_EQ(held, Gradient(320, 240));

    // Not a PNG after all: the picture in the other format.
    const int64_t ahead = viewer->decodedAhead();
    Offer(QByteArray("not a picture"), Picture(50, 40));
    ASSERT_TRUE(Pump([&] { return Shown() == QSize(50, 40); }));
    // Data that failed to decode is not counted as decoded ahead.
    EXPECT_EQ(viewer->decodedAhead(), ahead);

    // Auto update off: nothing fetched or shown until it is on again.
    viewer->clipView()->onMenuAutoUpdate();
    Offer(Png(Gradient(64, 48)), Picture(10, 10));
    // Pump is expected to run out here: for 400 ms the shown size must not change.
    EXPECT_FALSE(Pump([&] { return Shown() != QSize(50, 40); }, 400));
    viewer->clipView()->onMenuAutoUpdate();
    ASSERT_TRUE(Pump([&] { return Shown() == QSize(64, 48); }));
    EXPECT_EQ(viewer->picture(), Gradient(64, 48));

    // Closed with a large picture being decoded: the thread ends with the
    // window.
    Offer(Png(Gradient(2000, 1500)), Picture(10, 10));
    // One pass over the events, so that the fetch can begin before the window goes. TearDown then
    // resets an empty pointer, which does nothing.
    QCoreApplication::processEvents();
    viewer.reset();
}
