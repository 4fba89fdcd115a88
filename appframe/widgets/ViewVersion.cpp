/*
 * Draws one line of underlined text as a link and reacts to the mouse over it. setText measures
 * the text, and the rectangle built from those measurements serves both painting and hit testing.
 * The mouse handlers pick the colour and keep the link's state between events, which decides
 * whether a release opens the address.
 */
#include "ViewVersion.h"

#include <QDesktopServices>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

namespace {

constexpr int kOriginX = 10;
constexpr int kOriginY = 25;  // from the bottom edge
constexpr int kFontPoints = 12;

}  // namespace

ViewVersion::ViewVersion(QWidget* parent) : QWidget(parent)
{
    // Without tracking, Qt sends move events only while a button is held, so merely pointing at
    // the link would not recolour it.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    m_Font = font();
    m_Font.setPointSize(kFontPoints);
    m_Font.setUnderline(true);
    m_TextColor = getTextColor(1);
}

QColor ViewVersion::getTextColor(int state) const
{
    switch (state) {
    case 2: return QColor(0xFF, 0x00, 0xFF);
    case 3: return QColor(0xFF, 0x00, 0x00);
    default:
        // No colour-scheme query here: a dark window colour means a dark look.
        return palette().color(QPalette::Window).lightness() < 128 ? QColor(0x00, 0xFF, 0xFF)
                                                                   : QColor(0x00, 0x00, 0xFF);
    }
}

void ViewVersion::setText(const QString& url)
{
    m_TextColor = getTextColor(1);
    m_TextColorMode = 0;
    m_WebUrl = url;
    // Measured with the font that paintEvent uses, so the clickable area matches the drawn text.
    const QSizeF size = QFontMetricsF(m_Font).size(Qt::TextSingleLine, url);
    m_TextWidth = static_cast<int>(size.width());
    m_TextHeight = static_cast<int>(size.height());
    updateGeometry();
    update();
}

QSize ViewVersion::sizeHint() const { return QSize(kOriginX * 2 + m_TextWidth, kOriginY + m_TextHeight + 4); }

QRectF ViewVersion::TextRect() const
{
    // In a view 100 high with text 15 high, the top is 100 - 25 - 15 = 60 and the bottom 75.
    return QRectF(kOriginX, height() - kOriginY - m_TextHeight, m_TextWidth, m_TextHeight);
}

bool ViewVersion::isTextPos(QPointF pos) const
{
    const QRectF r = TextRect();
    return pos.x() > r.left() && pos.x() < r.right() && pos.y() > r.top() && pos.y() < r.bottom();
}

void ViewVersion::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter p(this);
    p.setFont(m_Font);
    p.setPen(m_TextColor);
    p.drawText(TextRect(), Qt::AlignLeft | Qt::AlignVCenter, m_WebUrl);
}

void ViewVersion::mouseMoveEvent(QMouseEvent* event)
{
    const int inside = isTextPos(event->position()) ? 1 : 0;
    // Skips the repaint while the pointer stays on one side of the link's edge. After a press the
    // mode is 2, which equals neither value, so the next move always sets the colour.
    if (m_TextColorMode == inside) return;
    m_TextColor = getTextColor(inside ? 2 : 1);
    m_TextColorMode = inside;
    update();
}

void ViewVersion::mousePressEvent(QMouseEvent* event)
{
    if (!isTextPos(event->position())) return;
    m_TextColor = getTextColor(3);
    m_TextColorMode = 2;
    update();
}

void ViewVersion::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_TextColorMode == 2 && isTextPos(event->position())) {
        if (m_Opener)
            m_Opener(m_WebUrl);
        else
            QDesktopServices::openUrl(QUrl(m_WebUrl));
    }
    m_TextColor = getTextColor(1);
    update();
}
