#pragma once
// TransparentView: shows a drawing context's bitmap as the view's content.
// The owner creates the context over its own buffer, sets it once (the view
// then owns it) and calls update() when the bitmap changes.

#include <QWidget>

struct tagMyCGContextRef;

class TransparentView : public QWidget {
    Q_OBJECT
public:
    explicit TransparentView(QWidget* parent);
    ~TransparentView() override;
    void setMemCtx(tagMyCGContextRef* ctx);
    tagMyCGContextRef* m_MemCtx = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;
};
