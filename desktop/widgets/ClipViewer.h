#pragma once
// The clip viewer: a tool window showing the picture on the clipboard (the
// CLIPBOARD selection), following it while it changes, scaled by one of
// five display modes (ClipDispMode), saved as PNG, taking image files
// dropped on it onto the clipboard, and delivering the picture as picture
// channel 3 while Basic_DeliveryClip is set.
//
// The clipboard has no change count on X11: the viewer raises its own on
// every change Qt reports (other programs' changes arrive through XFixes)
// and its 0.1 s timer polls that count, so the picture is read, converted
// and scaled only when the clipboard moved, the window was resized (outside
// mode 3) or the mode or ratio changed.
//
// A large picture takes longer to decode than the poll's period. So while
// the window is shown and follows the clipboard, a PNG that another program
// puts there is fetched as soon as Qt reports the change, then decoded and
// scaled on a worker thread. The poll still decides when a picture is
// taken: it shows one that is ready at once, one still being decoded as
// soon as it arrives. Our own pictures, other formats and explicit updates
// are read in place.
//
// Made once at launch by the program; the window is placed on its first
// show. Main thread, except the ratio dialog's thread.

#include <QImage>
#include <QScrollArea>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "ClipViewerCore.h"
#include "Tools.h"

class QMenu;

namespace screnvo {

class ClipViewer;
class ClipPictureWorker;
struct ClipDecoded;

// The picture view, the scroll area's widget: draws the scaled picture and
// takes dropped files.
class NSMyImageView final : public QWidget {
public:
    NSMyImageView(ClipViewer& viewer, const QImage& image);
    const QImage& image() const { return m_Picture; }
    // Times the view was painted (the harness waits for the first).
    int paintCount() const { return m_Paints; }

protected:
    void paintEvent(QPaintEvent*) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    ClipViewer& m_Viewer;
    QImage m_Picture;
    int m_Paints = 0;
};

// The clip view: the scroll area with the context menu, the double click
// that fits the window to the picture, the ratio dialog and drops.
class ClipViewerView final : public QScrollArea {
public:
    ClipViewerView(ClipViewer& viewer, QWidget* parent);

    // The context menu as it would open now ("Contextual Menu"); owned by
    // the caller.
    QMenu* makeMenu();
    void onMenuFullScreen();
    void onMenuOutToFile();
    void onMenuClear();
    void onMenuAutoUpdate();
    void onMenuDelivery();
    void onMenuFitWindow();
    void onMenuFitWidth();
    void onMenuFitHeight();
    void onMenuRealRatio();
    // The ratio dialog on the view's dialog thread; the ratio applies on
    // the main thread after OK.
    void onMenuFitRatio();
    void onMenuDelClip();
    // The ratio dialog is running: the window's close is refused.
    bool dialogRunning() const { return m_DialogRunning; }
    // Mode 0's double click: the window shrinks by the empty space around
    // the picture, its top-left corner kept.
    void fitWindowToPicture();

protected:
    void contextMenuEvent(QContextMenuEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    ClipViewer& m_Viewer;
    bool m_DialogRunning = false;
};

struct ClipViewerLinks {
    std::function<void()> updateMenu;
    std::function<void()> saveConfig;
    // Picture channel 3 (default: the delivery server); null pixels clear it.
    std::function<void(int channel, const uint32_t* pixels, int w, int h)> putFrame;
};

class ClipViewer final : public QWidget, public IClipViewer {
public:
    explicit ClipViewer(ClipViewerLinks links);
    ~ClipViewer() override;

    // IClipViewer.
    bool show(bool on) override;
    void toggleFullScreen() override;

    void updateClip();
    void drawClip();
    void screenResize();
    void setDispMode(int32_t mode);
    void setDispRatio(float ratio);
    void setScrollBarH(bool on);
    void setScrollBarV(bool on);
    bool haveImage() const { return !m_Image.isNull(); }
    bool haveClip() const;
    // Puts the image file on the clipboard and shows it; a file that is not
    // a picture: a message on this window, the clipboard left alone.
    bool setToClip(const QString& path);
    void delClip();
    void clearClip();
    void deliveryClip();
    // Empties picture channel 3.
    void clearDelivery();
    void outToFile();
    // Stores the window's frame unless in full screen, and saves.
    void setClipViewerPos();
    void onTimer();

    // The clipboard's changes seen since launch, and the one last read.
    int64_t changeCount() const { return m_ChangeCount; }
    int64_t lastChangeCount() const { return m_LastChangeCount; }
    const QImage& picture() const { return m_Image; }
    ClipViewerView* clipView() const { return m_ClipView; }
    NSMyImageView* imageView() const;
    bool timerActive() const { return m_Timer.isActive(); }
    // Pictures shown since launch that were fetched at the clipboard's
    // change and decoded on the worker thread.
    int64_t decodedAhead() const { return m_DecodedAhead; }

protected:
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void windowDidLoad();
    void windowWillClose();
    void storeFrame();
    void putFrame(const uint32_t* pixels, int w, int h);
    // The clipboard changed: fetches its PNG and has it decoded ahead of
    // the poll while the window follows the clipboard.
    void fetchAhead();
    // Reads the clipboard when it changed since the last read. A picture
    // decoded ahead for this change is waited for with `wait`, else shown
    // when it arrives.
    void readClip(bool wait);
    // Reads, decodes and shows the clipboard's picture on this thread; no
    // picture or one that cannot be decoded leaves the shown one.
    void readInPlace();
    // A picture decoded ahead has arrived (queued by the worker).
    void onDecoded();
    // Replaces m_Image; the worker may reuse the old one's memory.
    void setPicture(QImage image);
    // Shows a decoded picture: the stretched pixels come along when they
    // were made for the current view size, mode and ratio.
    void showDecoded(ClipDecoded& decoded);
    // Shows `pixels` (shown.w x shown.h words), taking them over as
    // m_RawDataBuf; an empty size drops the view and keeps the picture.
    void showScaled(const ClipShown& shown, std::vector<uint32_t>& pixels);

    ClipViewerLinks m_Links;
    ClipViewerView* m_ClipView;
    QImage m_Image;
    QSize m_DrawSize;
    int64_t m_ChangeCount = 0;
    int64_t m_LastChangeCount = -1;
    std::vector<uint32_t> m_RawDataBuf;
    QTimer m_Timer;
    bool m_InitEnd = false;
    bool m_Closing = false;
    bool m_FetchQueued = false;
    int64_t m_DecodedAhead = 0;
    // Null when no thread could be started: everything is read in place.
    std::unique_ptr<ClipPictureWorker> m_Worker;
};

// The clip viewer's default window size, before a frame is stored.
constexpr int kClipViewerDefaultWidth = 640;
constexpr int kClipViewerDefaultHeight = 480;

}  // namespace screnvo
