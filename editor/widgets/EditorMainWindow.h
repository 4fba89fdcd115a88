#pragma once
// ZEMCut's main window: the preview area above the 64-pixel control bar,
// both laid out by the controller (AppDelegate::windowDidResize) through
// EditorHost. The window turns its own events into the controller's
// notifications: resize and window-state changes into the layout, a screen
// change into the backing-scale update, a close into windowShouldClose.

#include <QMainWindow>
#include <QRect>
#include <QTimer>

namespace zemcut {

class AppDelegate;
class ControlView;
class EditorMenus;
class MenuActions;
class OpenGLVideoView;

class EditorMainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit EditorMainWindow(QWidget* parent = nullptr);

    // The controller that gets the window's notifications; none until set.
    // The controller also gets the control bar as its bar model.
    void setDelegate(AppDelegate* delegate);

    QWidget* previewArea() const { return m_Preview; }
    QWidget* controlBarArea() const { return m_ControlBar; }
    ControlView* controlView() const { return m_ControlView; }
    OpenGLVideoView* previewView() const { return m_PreviewView; }
    QTimer& fullScreenTimer() { return m_FullScreenTimer; }
    // Size the preview and the bar share: the window less its menu bar.
    QSize contentSize() const;
    // Times the control bar was told to rebuild its bitmaps.
    int controlBarResets() const { return m_ControlBarResets; }
    void resetControlBar();
    // The menu bar over these actions (built once; the actions outlive the
    // window). The preview's drawn trimming rectangle reopens the trimming
    // dialog through them.
    void setMenuActions(MenuActions* actions);
    EditorMenus* menus() const { return m_Menus; }
    // The menu bar belongs to the normal presentation: simple display and
    // full screen show the picture alone. Called before the content is
    // measured for a layout.
    void syncMenuBar();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    AppDelegate* m_Delegate = nullptr;
    QWidget* m_Preview = nullptr;
    QWidget* m_ControlBar = nullptr;
    ControlView* m_ControlView = nullptr;
    OpenGLVideoView* m_PreviewView = nullptr;
    EditorMenus* m_Menus = nullptr;
    QTimer m_FullScreenTimer;
    int m_ControlBarResets = 0;
    bool m_ScreenWatched = false;
};

}  // namespace zemcut
