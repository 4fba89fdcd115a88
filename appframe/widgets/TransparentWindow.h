#pragma once
// TransparentWindow: a borderless, translucent window above the others that
// never takes the pointer or the focus (the seek preview, the recorder's
// frames). Its content is a drawing context's bitmap shown by a
// TransparentView. Without a compositor the translucent parts show black.

#include <QWidget>
#include <cstdint>
#include <memory>

#include "TransparentView.h"

struct tagMyCGContextRef;

class TransparentWindow : public QWidget {
    Q_OBJECT
public:
    TransparentWindow();
    ~TransparentWindow() override;
    // A new int(r x w) x int(r x h) context (r the HiDPI factor), cleared
    // to transparent and handed to the view, which owns it and frees the
    // one it held: the window never frees a context itself.
    void setSize(int w, int h);
    // The same at a ratio of the caller's (a window of a program whose
    // controller keeps its own HiDPI factor).
    void setSize(int w, int h, double r);
    tagMyCGContextRef* getMemCtx() const { return m_View->m_MemCtx; }
    // Shows the bitmap as it is now.
    void exeDraw();
    TransparentView* View() const { return m_View; }

private:
    TransparentView* m_View;  // child
    // The pixels under the view's context (a context never owns them).
    std::unique_ptr<uint32_t[]> m_Bits;
};
