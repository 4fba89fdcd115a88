#include "TransparentWindow.h"

#include "FrameworkServices.h"
#include "MyCGContext.h"

TransparentWindow::TransparentWindow()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput |
                           Qt::WindowDoesNotAcceptFocus)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    m_View = new TransparentView(this);
}

TransparentWindow::~TransparentWindow()
{
    // The view frees its context before the pixels under it go.
    delete m_View;
}

void TransparentWindow::setSize(int w, int h) { setSize(w, h, AppControllerState().hiDpiRatio); }

void TransparentWindow::setSize(int w, int h, double r)
{
    const int cx = static_cast<int>(r * w);
    const int cy = static_cast<int>(r * h);
    if (cx <= 0 || cy <= 0) return;
    auto bits = std::make_unique<uint32_t[]>(static_cast<size_t>(cx) * static_cast<size_t>(cy));  // transparent
    tagMyCGContextRef* ctx = CreateMyCGContext(cx, cy, bits.get());
    if (!ctx) return;
    resize(w, h);
    m_View->setGeometry(0, 0, w, h);
    // The view frees its old context here; then its pixels may go.
    m_View->setMemCtx(ctx);
    m_Bits = std::move(bits);
}

void TransparentWindow::exeDraw() { m_View->update(); }
