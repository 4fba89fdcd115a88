#pragma once
// ViewVersion: the version dialog's web address, drawn underlined as a
// link. Pointing at it turns it magenta, pressing red, and releasing on it
// opens the page in the default browser; it is blue again after every
// release (cyan on a dark palette).

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>
#include <functional>

class ViewVersion : public QWidget {
    Q_OBJECT
public:
    explicit ViewVersion(QWidget* parent);
    void setText(const QString& url);
    const QString& Text() const { return m_WebUrl; }
    // The link's colour for a state: 1 normal, 2 pointed, 3 pressed.
    QColor getTextColor(int state) const;
    QColor TextColor() const { return m_TextColor; }
    // The point (view coordinates) lies on the link, edges excluded.
    bool isTextPos(QPointF pos) const;
    // What opens the address (QDesktopServices by default; tests record).
    void SetOpener(std::function<void(const QString&)> opener) { m_Opener = std::move(opener); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // The link's rectangle: its left at x = 10 and its bottom 25 points
    // above the view's bottom edge.
    QRectF TextRect() const;

    QString m_WebUrl;
    QFont m_Font;
    QColor m_TextColor;
    int m_TextColorMode = 0;  // 0 outside, 1 pointed, 2 pressed
    int m_TextWidth = 0;
    int m_TextHeight = 0;
    std::function<void(const QString&)> m_Opener;
};
