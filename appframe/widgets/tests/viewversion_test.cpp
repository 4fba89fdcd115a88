// The version dialog's link: colours by pointer state, opening only on a
// release on the link, the link's edges, and the dark palette's colour.

#include <QApplication>
#include <QMouseEvent>
#include <QPalette>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "ViewVersion.h"

namespace {

// Delivers the event at once, so the caller can check the view as soon as this returns. As in Qt,
// a move names no button and a release no longer lists the released one. A move sent between press
// and release also reports no held button.
void Send(ViewVersion& view, QEvent::Type type, QPointF pos)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::MouseButtons(Qt::LeftButton)
                                                                      : Qt::MouseButtons(Qt::NoButton);
    QMouseEvent event(type, pos, view.mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&view, &event);
}

}  // namespace

TEST(ViewVersion, PointPressAndReleaseOnTheLink)
{
    ViewVersion view(nullptr);
    // The link's colours depend on the window colour, so a light one is fixed here instead of
    // relying on the platform's palette.
    QPalette light = view.palette();
    light.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0));
    view.setPalette(light);
    view.resize(400, 80);
    view.setText(QStringLiteral("https://zem-suite.example/"));
    std::vector<std::string> opened;
    // Collects the addresses in place of opening them, so the test can count them.
    view.SetOpener([&opened](const QString& url) { opened.push_back(url.toStdString()); });
    const QColor blue(0, 0, 255);
    const QColor magenta(255, 0, 255);
    const QColor red(255, 0, 0);
    // The link's bottom line is at 80 - 25 = 55, so this point is at height 50.
    const QPointF on(20, 80 - 25 - 5);  // a little above the link's bottom line
    const QPointF off(300, 10);
    // Checked first, so that a failing step below means wrong behaviour and not a badly placed
    // point.
    ASSERT_TRUE(view.isTextPos(on));
    ASSERT_FALSE(view.isTextPos(off));

    struct Step {
        const char* what;
        QEvent::Type type;
        QPointF pos;
        QColor colour;
        size_t opens;
    };
    // One sequence on one view: each step starts from the state the last one left, so the order
    // matters. The opens are a running total. The last two steps show that a release on the link
    // counts only after a press on it.
    const Step steps[] = {
        {"pointed", QEvent::MouseMove, on, magenta, 0},
        {"pressed", QEvent::MouseButtonPress, on, red, 0},
        {"released on the link opens it", QEvent::MouseButtonRelease, on, blue, 1},
        {"pressed again", QEvent::MouseButtonPress, on, red, 1},
        {"dragged off the link turns blue", QEvent::MouseMove, off, blue, 1},
        {"released off the link opens nothing", QEvent::MouseButtonRelease, off, blue, 1},
        {"a press off the link does nothing", QEvent::MouseButtonPress, off, blue, 1},
        {"nor its release on the link", QEvent::MouseButtonRelease, on, blue, 1},
    };
    for (const Step& s : steps) {
        Send(view, s.type, s.pos);
        EXPECT_EQ(view.TextColor(), s.colour) << s.what;
        EXPECT_EQ(opened.size(), s.opens) << s.what;
    }
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "https://zem-suite.example/");
}

TEST(ViewVersion, EdgesAreOutsideAndTheDarkLookIsCyan)
{
    ViewVersion view(nullptr);
    view.resize(400, 80);
    view.setText(QStringLiteral("https://zem-suite.example/"));
    // The hint adds 10 on each side of the text, so the link spans 10 to 10 + w.
    const int w = view.sizeHint().width() - 20;  // the text's width
    ASSERT_GT(w, 0);
    const double y = 80 - 25 - 2;
    // The edges themselves are outside: 10 misses and 10.5 hits, and both 10 + w and the bottom
    // line at 55 miss.
    EXPECT_FALSE(view.isTextPos(QPointF(10, y))) << "left edge";
    EXPECT_TRUE(view.isTextPos(QPointF(10.5, y)));
    EXPECT_FALSE(view.isTextPos(QPointF(10 + w, y))) << "right edge";
    EXPECT_FALSE(view.isTextPos(QPointF(20, 80 - 25))) << "bottom line";

    QPalette dark = view.palette();
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    view.setPalette(dark);
    // Only the resting colour changes with a dark window, from blue to cyan; the pointed and
    // pressed colours stay magenta and red.
    EXPECT_EQ(view.getTextColor(1), QColor(0, 255, 255));
    EXPECT_EQ(view.getTextColor(2), QColor(255, 0, 255));
    EXPECT_EQ(view.getTextColor(3), QColor(255, 0, 0));
}
