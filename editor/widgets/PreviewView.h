#pragma once
// OpenGLVideoView: ZEMCut's preview. Shows the controller's preview buffer
// (PreviewRender.h) scaled to fit with the display aspect, centred on the
// background colour; lets the user draw the trimming rectangle, offers the
// display and sound switches in a context menu, takes a dropped file,
// toggles full screen on a double click and turns the wheel into steps.
// It acts on the edit list only through commands on the state's m_CmdQue.
//
// Where an OpenGL context can be made (Mesa's software one included) an
// OpenGL child covering the view draws the frame as one texture; elsewhere
// (the offscreen platform) the view paints it with QPainter. Both scale
// linearly into the same view port: the fitting, the tint and the point
// mapping are plain functions below, shared with the tests. All methods run
// on the main thread.

#include <QMenu>
#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "EditorConfig.h"

class GLFrameQuad;
class GLFrameSurface;
class QOpenGLWidget;

namespace zemcut {

class AppDelegate;
class PreviewBuffer;

// Where a cx x cy frame lands in a view of bw x bh pixels: a = the forced
// aspect (m_AspectH / m_AspectV with m_AspectUse) or cx / cy, w = trunc(a x cy),
// s = min(bw / w, bh / cy) (at most 1 with m_NoEnlarge), size trunc(s x w) x
// trunc(s x cy), centred with trunc((b - size) x 0.5). x and y from the
// top-left. Empty for an empty frame or view.
struct tagPreviewViewport {
    int32_t x = 0;
    int32_t y = 0;
    int32_t cx = 0;
    int32_t cy = 0;
};
tagPreviewViewport FitPreviewFrame(int32_t cx, int32_t cy, const tagEditorConfig& cfg, double bw, double bh);

// A point of the view (fw x fh, y from the top) to frame pixels of a cx x cy
// frame, not rounded, raised to 0 and lowered to cx - 1 / cy - 1.
QPointF PreviewClientToBitmap(QPointF p, double fw, double fh, int32_t cx, int32_t cy, bool noEnlarge);

// Copies src into out (both cx x cy) with the rectangle tinted: inside it
// alpha 0xFF and red = min(red, 127) + 128.
void DrawTrimmingTint(const uint32_t* src, uint32_t* out, int32_t cx, int32_t cy, const QRectF& rect);

// The colour panel's choice as the settings' background word.
uint32_t BackColorFromPanel(double r, double g, double b);

class OpenGLVideoView : public QWidget {
    Q_OBJECT
public:
    // Menu entries by index, as the context menu lays them out.
    static constexpr int kMenuEntries = 18;

    explicit OpenGLVideoView(QWidget* parent = nullptr);
    ~OpenGLVideoView() override;

    // The controller whose buffer is shown and whose state the menu reads.
    void setController(AppDelegate* app) { m_App = app; }

    void setTrimmingSetup(bool on);
    void setTrimmingArea(const QRectF& rect);
    void resetTrimmingArea();
    bool trimmingSetup() const { return m_TrimmingSetup; }
    bool trimmingArea() const { return m_TrimmingArea; }
    QRectF trimmingRect() const { return m_TrimmingRect; }
    QPointF clientToBitmap(QPointF p);
    // The cursor over the view: none while a menu is open; the crosshair
    // while the trimming rectangle is drawn; hidden in full screen while the
    // control bar is hidden; else the normal one.
    void resetCursorRects();
    // The colour panel's choice (also the "背景色設定" entry's end).
    void changeColor(const QColor& c);
    // Called after a trimming rectangle was drawn (reopens the trimming dialog).
    std::function<void()> m_OnTrimmingDone;
    // Shows a refusal; the message box by default (tests replace it).
    std::function<void(const QString&)> m_ShowMessage;

    // The context menu with its check marks and enabling set for now.
    QMenu* popupMenu();
    // The view port of the last paint (device pixels from the top-left).
    tagPreviewViewport lastViewport() const { return m_CurViewPort; }
    // The OpenGL child that draws the frame; NULL on the QPainter path.
    QOpenGLWidget* glSurface() const;
    // Takes a drop of these local paths (the first only): posts command 104,
    // or shows the refusal when the path does not fit the command's buffer.
    void dropPaths(const QStringList& paths);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void makePopupMenu();
    void updateMenuState();
    bool inputBlocked() const;
    bool windowFullScreen() const;
    // Buffer lock held: the frame to show (the tint copy while the trimming
    // rectangle is drawn), fitted into a bw x bh backing. NULL without one.
    const uint32_t* frameToShow(PreviewBuffer& b, double bw, double bh);
    void paintGL(GLFrameQuad& quad, int32_t W, int32_t H);

    AppDelegate* m_App = nullptr;
    bool m_TrimmingArea = false;
    bool m_TrimmingSetup = false;
    int32_t m_TrimmingSetupPhase = 0;
    int32_t m_ClickCount = 0;  // of the press being released
    QRectF m_TrimmingRect;
    // The tinted copy, reallocated only when the frame size changes.
    std::unique_ptr<uint32_t[]> m_RawDataOut;
    int32_t m_RawDataOutCX = 0;
    int32_t m_RawDataOutCY = 0;
    tagPreviewViewport m_CurViewPort;
    QMenu* m_PopupMenu = nullptr;
    QAction* m_Entries[kMenuEntries] = {};
    GLFrameSurface* m_GL = nullptr;  // child; NULL without OpenGL
    // The texture holds another picture than the buffer's (the tint came or
    // went): upload at the next OpenGL paint.
    bool m_UploadReq = true;
};

}  // namespace zemcut
