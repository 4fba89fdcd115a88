/*
 * Paints a drawing context's bitmap stretched to the widget's size, and frees that context when
 * another replaces it or the view is destroyed.
 */
#include "TransparentView.h"

#include <QPainter>
#include <memory>

#include "MyCGContext.h"

TransparentView::TransparentView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

TransparentView::~TransparentView() { DeleteMyCGContext(m_MemCtx); }

void TransparentView::setMemCtx(tagMyCGContextRef* ctx)
{
    // Setting the same context again must not free it, or the view would keep a dangling pointer.
    if (ctx == m_MemCtx) return;
    DeleteMyCGContext(m_MemCtx);
    m_MemCtx = ctx;
    update();
}

void TransparentView::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (!m_MemCtx) return;
    std::unique_ptr<QImage> snapshot(CreateMyCGContextImage(m_MemCtx));
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QRect(QPoint(0, 0), size()), *snapshot);
}
