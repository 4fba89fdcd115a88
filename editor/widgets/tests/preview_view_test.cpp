// The preview view: the fitting, the tint and the colour word as plain
// functions, and the view's drawing, mouse, drop and menu handling with
// events sent to it on the offscreen platform.
#include "PreviewView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <memory>
#include <string>
#include <vector>

#include "AppDelegate.h"
#include "CommandThread.h"
#include "EditCmdItem.h"
#include "EditorState.h"
#include "EditorTestHome.h"
#include "FakeEditorHost.h"
#include "Que.h"

using namespace zemcut;

namespace {

TEST(PreviewFit, FramesFitWithTheirAspect)
{
    struct Row {
        const char* name;
        int32_t cx, cy;
        bool noEnlarge;
        double aspectH, aspectV;  // 0: the frame's own
        double bw, bh;
        tagPreviewViewport want;
    };
    const Row rows[] = {
        {"no enlarging: 1:1 in the centre", 320, 240, true, 0, 0, 1280, 720, {480, 240, 320, 240}},
        {"enlarged to the height", 320, 240, false, 0, 0, 1280, 720, {160, 0, 960, 720}},
        {"16:9 makes 640 x 480 853 wide", 640, 480, true, 16, 9, 1000, 480, {73, 0, 853, 480}},
        {"a broken aspect is the frame's own", 640, 480, true, 16, 0, 640, 480, {0, 0, 640, 480}},
        {"no frame", 0, 0, false, 0, 0, 640, 480, {0, 0, 0, 0}},
    };
    for (const Row& r : rows) {
        tagEditorConfig cfg{};
        cfg.m_NoEnlarge = r.noEnlarge;
        // Only the horizontal part switches the aspect on, so the 16:0 row still asks for a forced
        // aspect and reaches the fallback to the frame's own.
        cfg.m_AspectUse = r.aspectH > 0;
        cfg.m_AspectH = r.aspectH;
        cfg.m_AspectV = r.aspectV;
        const tagPreviewViewport v = FitPreviewFrame(r.cx, r.cy, cfg, r.bw, r.bh);
        // Compared as whole vectors, so a failure prints all four numbers together.
        EXPECT_EQ(std::vector<int32_t>({v.x, v.y, v.cx, v.cy}),
                  std::vector<int32_t>({r.want.x, r.want.y, r.want.cx, r.want.cy}))
            << r.name;
    }
}

TEST(PreviewFit, TintAndColourWord)
{
    // The top bytes differ on purpose: a tinted pixel comes out with 0xFF there, while an untinted
    // one keeps its own top byte.
    const uint32_t src[4] = {0x00C80A0Au, 0x000A0A0Au, 0x11223344u, 0x55667788u};
    uint32_t out[4] = {};
    // The rectangle covers the upper row only. Red becomes min(red, 127) + 128, so it lands in 128
    // to 255; green and blue stay.
    DrawTrimmingTint(src, out, 2, 2, QRectF(0, 0, 2, 1));
    EXPECT_EQ(out[0], 0xFFFF0A0Au) << "(200, 10, 10) becomes (255, 10, 10)";
    EXPECT_EQ(out[1], 0xFF8A0A0Au) << "(10, 10, 10) becomes (138, 10, 10)";
    EXPECT_EQ(out[2], src[2]);
    EXPECT_EQ(out[3], src[3]);
    // A rectangle past the frame is clipped to it.
    DrawTrimmingTint(src, out, 2, 2, QRectF(1, 1, 50, 50));
    // The first call left this pixel tinted, so getting the source value back shows that each call
    // rewrites the whole output, not just the rectangle.
    EXPECT_EQ(out[0], src[0]);
    EXPECT_EQ(out[3], 0xFFE67788u);
    // Each part is scaled by 255: 0.2 gives 51 = 0x33, 0.4 gives 0x66, 0.6 gives 0x99, under a
    // full top byte.
    EXPECT_EQ(BackColorFromPanel(0.2, 0.4, 0.6), 0xFF336699u);
}

class PreviewViewTest : public EditorTestHome {
protected:
    void SetUp() override
    {
        EditorTestHome::SetUp();
        app = std::make_unique<AppDelegate>(&host);
        app->initProperty();
        view = std::make_unique<OpenGLVideoView>();
        view->setController(app.get());
        // Messages are collected here, so a test can count them and compare their text.
        view->m_ShowMessage = [this](const QString& t) { messages.push_back(t.toStdString()); };
        // The pixel positions in the tests below are worked out for this size.
        view->resize(1280, 720);
    }
    void TearDown() override
    {
        // The view was given a plain pointer to the controller, so it goes first; the controller
        // in turn points to the host, which outlives both as a member.
        view.reset();
        app.reset();
        // Commands a test never fetched with Posted() would otherwise stay in the shared queue.
        DiscardEditCmds(EditorState().m_CmdQue);
        EditorTestHome::TearDown();
    }
    void Show(uint32_t colour, int32_t cx, int32_t cy)
    {
        // Widened before multiplying, so the pixel count is not computed in 32 bits.
        std::vector<uint32_t> f(size_t(cx) * cy, colour);
        // The frame is handed over with the controller's mutex held, and the caller must not
        // expect it to be drawn yet: a test grabs the view for that.
        WaitForSingleObject(app->m_Mutex, INFINITE);
        app->drawRawData(f.data(), cx, cy);
        ReleaseMutex(app->m_Mutex);
    }
    // The commands posted so far: (cmd, path of a drop or "").
    std::vector<std::pair<int32_t, std::string>> Posted()
    {
        std::vector<std::pair<int32_t, std::string>> v;
        // Draining relies on GetContent(0) taking the entry off the queue. A second call therefore
        // returns only what was posted since the first.
        while (EditorState().m_CmdQue->GetContentNum() > 0) {
            auto* item = static_cast<tagEditCmdItem*>(EditorState().m_CmdQue->GetContent(0));
            if (!item) continue;
            // Only a drop's data is read as text, and it is copied before the buffer is freed
            // below.
            std::string path = item->cmd == kEditCmdDrop ? static_cast<char*>(item->data) : "";
            v.emplace_back(item->cmd, path);
            if (item->cmd == kEditCmdDrop) delete[] static_cast<char*>(item->data);
            delete item;
        }
        return v;
    }
    void Mouse(QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::LeftButton)
    {
        // The held buttons are empty on a release, as Qt reports them, and otherwise equal the
        // button given. A move sent with Qt::NoButton is thus a move with nothing held.
        QMouseEvent e(type, at, view->mapToGlobal(at), button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &e);
    }

    FakeEditorHost host;
    std::unique_ptr<AppDelegate> app;
    std::unique_ptr<OpenGLVideoView> view;
    std::vector<std::string> messages;
};

TEST_F(PreviewViewTest, DrawsTheFrameCentredOnTheBackground)
{
    EditorState().m_Config.m_BackColor = 0x00204060u;
    QImage empty = view->grab().toImage();
    EXPECT_EQ(empty.pixel(0, 0) & 0xFFFFFFu, 0x204060u);
    EXPECT_EQ(empty.pixel(640, 360) & 0xFFFFFFu, 0x204060u) << "no frame: background only";
    // At 1:1 the picture covers columns 480 to 799 and rows 240 to 479, so the probes below sit
    // just inside and just outside its left and right edges.
    EditorState().m_Config.m_NoEnlarge = 1;
    Show(0xFFC08000u, 320, 240);
    const QImage shot = view->grab().toImage();
    EXPECT_EQ(shot.pixel(480, 240) & 0xFFFFFFu, 0xC08000u);
    EXPECT_EQ(shot.pixel(799, 479) & 0xFFFFFFu, 0xC08000u);
    EXPECT_EQ(shot.pixel(479, 240) & 0xFFFFFFu, 0x204060u);
    EXPECT_EQ(shot.pixel(800, 479) & 0xFFFFFFu, 0x204060u);
    EXPECT_FALSE(app->previewBuffer()->m_UpdateRawData) << "the frame was taken";
}

TEST_F(PreviewViewTest, TrimmingDragTowardsTheUpperLeftGivesOnePixel)
{
    Show(0xFF808080u, 1280, 720);  // one frame pixel per view pixel
    bool reopened = false;
    view->m_OnTrimmingDone = [&] { reopened = true; };
    view->setTrimmingSetup(true);
    Mouse(QEvent::MouseButtonPress, {100, 80});
    EXPECT_TRUE(view->trimmingArea());
    Mouse(QEvent::MouseMove, {40, 30}, Qt::NoButton);
    // The pressed point stays the anchor: moving up or left of it shrinks the area to one pixel
    // instead of turning it over.
    EXPECT_EQ(view->trimmingRect(), QRectF(100, 80, 1, 1));
    Mouse(QEvent::MouseMove, {150, 100}, Qt::NoButton);
    // Both end pixels count: 150 - 100 + 1 = 51 and 100 - 80 + 1 = 21.
    EXPECT_EQ(view->trimmingRect(), QRectF(100, 80, 51, 21));
    Mouse(QEvent::MouseMove, {20, 10}, Qt::NoButton);
    Mouse(QEvent::MouseButtonRelease, {20, 10});
    // The release writes the area to the configuration, ends the setup and calls the callback.
    EXPECT_EQ(std::vector<int32_t>({EditorState().m_Config.m_TrimmingX, EditorState().m_Config.m_TrimmingY,
                                    EditorState().m_Config.m_TrimmingCX, EditorState().m_Config.m_TrimmingCY}),
              std::vector<int32_t>({100, 80, 1, 1}));
    EXPECT_FALSE(view->trimmingSetup());
    EXPECT_FALSE(view->trimmingArea());
    EXPECT_TRUE(reopened);
    EXPECT_NE(view->cursor().shape(), Qt::CrossCursor);
    view->setTrimmingSetup(true);
    EXPECT_EQ(view->cursor().shape(), Qt::CrossCursor);
}

TEST_F(PreviewViewTest, DoubleClickDropsAndModelessDialogs)
{
    host.focus = EditorFocus::Preview;
    // The order Qt delivers for a double click; the whole sequence must post one command only.
    Mouse(QEvent::MouseButtonPress, {10, 10});
    Mouse(QEvent::MouseButtonRelease, {10, 10});
    Mouse(QEvent::MouseButtonDblClick, {10, 10});
    Mouse(QEvent::MouseButtonRelease, {10, 10});
    EXPECT_EQ(Posted(), (std::vector<std::pair<int32_t, std::string>>{{kEditCmdFullScreenOn, ""}}));
    EXPECT_EQ(host.focus, EditorFocus::ControlBar);

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile("/tmp/one.mp4"), QUrl::fromLocalFile("/tmp/two.mp4"),
                  QUrl::fromLocalFile("/tmp/three.mp4")});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &drop);
    // Of the three files only the first is posted.
    EXPECT_EQ(Posted(), (std::vector<std::pair<int32_t, std::string>>{{kEditCmdDrop, "/tmp/one.mp4"}}));

    // 5 + 1095 = 1100 characters: too long, so the path is reported in a message and not posted.
    const std::string longPath = "/tmp/" + std::string(1095, 'a');
    view->dropPaths({QString::fromStdString(longPath)});
    EXPECT_TRUE(Posted().empty());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "以下のファイルは本ソフトでは扱えません\n\n" + longPath);

    // While a modeless dialog is open the view takes no mouse input.
    app->m_ModelessDlgExist = true;
    // The same double click posted a full screen command earlier in this test.
    Mouse(QEvent::MouseButtonDblClick, {10, 10});
    Mouse(QEvent::MouseButtonRelease, {10, 10});
    EXPECT_TRUE(Posted().empty());
}

TEST_F(PreviewViewTest, MenuEntriesAndColour)
{
    QMenu* menu = view->popupMenu();
    ASSERT_EQ(menu->actions().size(), OpenGLVideoView::kMenuEntries);
    EXPECT_EQ(menu->actions()[0]->text().toStdString(), "ドロップで追加");
    EXPECT_EQ(menu->actions()[17]->text().toStdString(), "再生開始/終了");
    EXPECT_FALSE(menu->actions()[17]->isEnabled()) << "empty list";
    EXPECT_TRUE(menu->actions()[12]->isEnabled());
    EditorState().m_Config.m_LoopPlay = 0;
    // Triggering the entry flips the setting and asks for a redraw of the bar; the next
    // popupMenu() call shows the new check mark.
    menu->actions()[3]->trigger();
    EXPECT_EQ(EditorState().m_Config.m_LoopPlay, 1);
    EXPECT_EQ(Posted(), (std::vector<std::pair<int32_t, std::string>>{{kEditCmdRedrawBar, ""}}));
    EXPECT_TRUE(view->popupMenu()->actions()[3]->isChecked());

    QWidget window;
    view->setParent(&window);
    window.showFullScreen();
    QApplication::processEvents();
    // The platform may not grant full screen, so the check runs only when it did.
    if (window.isFullScreen()) {
        EXPECT_FALSE(view->popupMenu()->actions()[12]->isEnabled()) << "in full screen";
    }
    // Detached before the window is destroyed: a parent deletes its children, and the fixture's
    // unique_ptr would then delete the view again.
    view->setParent(nullptr);

    view->changeColor(QColor(0x33, 0x66, 0x99));
    EXPECT_EQ(EditorState().m_Config.m_BackColor, 0xFF336699u);
}

}  // namespace
