#pragma once
// The magnifier window's content: the picture view with the title text over
// it (shown instead of the picture while the pointer is over the window),
// and the context menu. Main thread.

#include <QWidget>
#include <functional>

class QLabel;
class QMenu;

namespace screnvo {

class MyOpenGLView;

// What the context menu's items do (the window and the controller).
struct MirrorMenuActions {
    std::function<void()> fullScreen;
    std::function<void()> minimize;
    std::function<void()> windowPos;  // empty: the item is disabled
    std::function<void()> delivery;
    std::function<void()> close;
};

class MirrorView final : public QWidget {
public:
    MirrorView(MyOpenGLView* glView, MirrorMenuActions actions, QWidget* parent);

    // The menu as it would open now ("Contextual Menu", nine entries);
    // owned by the caller.
    QMenu* makeMenu();
    QLabel* titleText() const { return m_TitleTextPtr; }
    MyOpenGLView* glView() const { return m_GLViewPtr; }
    // The position dialog is open: the pointer no longer swaps picture and
    // title. Closing it shows the picture again.
    void setDialogOpen(bool open);
    // Close, minimise and full screen refused while a dialog runs.
    bool dialogOpen() const { return m_DialogOpen; }

protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void showTitle(bool on);

    MyOpenGLView* m_GLViewPtr;
    QLabel* m_TitleTextPtr;
    MirrorMenuActions m_Actions;
    bool m_DialogOpen = false;
};

}  // namespace screnvo
