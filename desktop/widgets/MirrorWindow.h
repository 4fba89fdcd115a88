#pragma once
// The magnifier window: a top-level window holding the MirrorView, placed
// at load from the stored frame (or centred), kept on top and on every
// desktop as the settings say, in full screen or not (Basic_MirrorF
// follows the window's state). Made anew at each opening by the
// controller (CMirrorController), which owns it. Main thread.

#include <QWidget>
#include <functional>
#include <memory>

#include "Tools.h"

namespace screnvo {

class CMirrorController;
class MirrorView;
class MyOpenGLView;

class MirrorWindow final : public QWidget, public IMirrorWindow {
public:
    explicit MirrorWindow(CMirrorController& controller);
    ~MirrorWindow() override;

    // IMirrorWindow.
    void frame(int32_t& x, int32_t& y, int32_t& w, int32_t& h) const override;
    void setFrame(int32_t x, int32_t y, int32_t w, int32_t h) override;
    bool isFullScreen() const override { return QWidget::isFullScreen(); }
    void orderFront() override;
    void minimize() override;
    void close() override;
    void updateDisplay() override;
    void updateStyle() override;
    void viewSize(int32_t& w, int32_t& h, int32_t& pointsW, int32_t& pointsH, bool& hiDpi) const override;

    // The context menu's actions.
    void onMenuFullScreen();
    // "ウインドウ設定": the position dialog on a dialog thread; the window's
    // close, minimise and full screen wait until it ends.
    void onMenuWindowPos();
    MirrorView* controlView() const { return m_ControlView; }
    MyOpenGLView* glView() const { return m_GLView; }

protected:
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void windowDidLoad();

    CMirrorController& m_Controller;
    MyOpenGLView* m_GLView;
    MirrorView* m_ControlView;
    bool m_Closing = false;
    bool m_OnTop = false;
};

// The window size of a new magnifier without a stored frame.
constexpr int kMirrorDefaultWidth = 400;
constexpr int kMirrorDefaultHeight = 300;

class IAppMirror;

// The program's magnifier controller: windows of this class, the main
// queue, the clipboard and the delivery server's channel 2 (`putFrame`
// replaces the server's call, for the test harness).
std::unique_ptr<CMirrorController>
MakeMirrorController(std::function<void()> saveConfig, std::function<void()> updateMenu,
                     std::function<void(int channel, const uint32_t* pixels, int w, int h)> putFrame = {});
// The magnifier as the controller reaches it; `mirror` must outlive it.
std::unique_ptr<IAppMirror> MakeAppMirror(CMirrorController& mirror);

}  // namespace screnvo
