#pragma once
// WindowLibrary: the library browser in a window of its own under the main
// window ("ファイルセレクタ"). It borrows the main window's library view:
// shows it inside itself while open and gives it back, hidden, when it
// closes. The first opening puts it under the main window, as wide, 210
// points high; a closing by the program (ExeClose) keeps its frame for the
// next opening, a closing by the user does not.
//
// show, ExeClose and the closing run on the main thread; called from another
// thread they send themselves there without waiting.

#include <QRect>
#include <QWidget>
#include <functional>

namespace zemplayer {

class WindowLibrary : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFirstHeight = 210;

    // view: the library view it borrows; layout lays that view out for a
    // width and height in points (may be empty).
    WindowLibrary(QWidget* view, std::function<void(int, int)> layout);
    ~WindowLibrary() override;

    // Opens under (or where it was left beside) the parent window.
    void show(QWidget* parent);
    void ExeClose();
    void setTitle(const char* utf8);
    // Repaints the borrowed view.
    void Invalidate();

    // The open window (NULL while closed); main thread.
    static WindowLibrary* Current();
    // Forgets the kept frame (tests).
    static void ForgetSavedFrame();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Moves the view into the window again and lays it out for its size.
    void Relayout();

    QWidget* m_View;
    QWidget* m_ViewHome = nullptr;  // where the view goes back to
    QWidget* m_ParentWindow = nullptr;
    std::function<void(int, int)> m_Layout;
};

}  // namespace zemplayer
