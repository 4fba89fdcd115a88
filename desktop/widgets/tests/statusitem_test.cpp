// The status item without a tray host (the offscreen platform has none):
// the status window's place and width for each look, the menu made from
// the model, its enabling as it opens, and a menu rebuilt by its own action;
// and the host's one-shot timers, which own it.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QWidget>
#include <vector>

#include <QElapsedTimer>
#include <algorithm>
#include <string>

#include "ScrenvoHostQt.h"
#include "StatusItem.h"
#include "qapp_support.h"

using namespace screnvo;

namespace {

MenuItem Leaf(const char* title, int tag)
{
    MenuItem m;
    m.title = title;
    m.tag = tag;
    return m;
}

std::vector<MenuItem> Model()
{
    MenuItem sub;
    sub.title = "画面収録";
    sub.submenu = {Leaf("画面収録を開始...", 230000)};
    MenuItem sep;
    sep.separator = true;
    MenuItem checked = Leaf("拡大鏡", 210001);
    checked.checked = true;
    return {sub, sep, checked, Leaf("終了", 210007)};
}

}  // namespace

TEST(StatusItem, StatusWindowAtTopRight)
{
    App();
    StatusItem item({});
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    for (int length : {32, 112, 132, 222}) {
        StatusItemLook look;
        look.icon = "statusicon";
        look.length = length;
        item.setLook(look, true);
        ASSERT_FALSE(item.usesTray());
        QWidget* w = item.statusWindow();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->width(), length);
        EXPECT_EQ(w->geometry().right(), screen.right()) << length;
        EXPECT_EQ(w->y(), screen.top());
        EXPECT_TRUE(w->isVisible());
    }
}

TEST(StatusItem, MenuFromModelChoosesAndEnables)
{
    App();
    std::vector<int> chosen;
    StatusItem* self = nullptr;
    StatusItem::Hooks hooks;
    hooks.chosen = [&](int tag) {
        chosen.push_back(tag);
        // An action that rebuilds the menu it belongs to.
        self->setMenu(Model());
    };
    bool enabled = true;
    hooks.enabled = [&](int tag) { return enabled && tag != 210001; };
    StatusItem item(hooks);
    self = &item;
    item.setMenu(Model());
    QMenu* menu = item.menu();
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 4);
    ASSERT_NE(actions[0]->menu(), nullptr);
    EXPECT_EQ(actions[0]->menu()->actions().at(0)->text(), QStringLiteral("画面収録を開始..."));
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_TRUE(actions[2]->isChecked());
    EXPECT_FALSE(actions[3]->isChecked());

    emit menu->aboutToShow();
    EXPECT_FALSE(actions[2]->isEnabled());
    EXPECT_TRUE(actions[3]->isEnabled());
    enabled = false;
    emit menu->aboutToShow();
    EXPECT_FALSE(actions[3]->isEnabled());
    enabled = true;
    emit menu->aboutToShow();

    actions[0]->menu()->actions().at(0)->trigger();
    EXPECT_NE(item.menu(), menu);
    // The old menu goes once control is back in the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    item.menu()->actions().at(3)->trigger();
    EXPECT_EQ(chosen, (std::vector<int>{230000, 210007}));
}

TEST(ScrenvoHost, OneShotTimersFireOnceUnlessCancelled)
{
    App();
    ScrenvoHostQt host;
    std::string fired;
    const int a = host.startTimer(0.05, [&] { fired += "a"; });
    const int b = host.startTimer(0.02, [&] {
        fired += "b";
        // A timer may start the next one from its own run.
        host.startTimer(0.0, [&] { fired += "c"; });
    });
    const int gone = host.startTimer(0.01, [&] { fired += "x"; });
    EXPECT_NE(a, b);
    host.cancelTimer(gone);
    host.cancelTimer(gone);   // twice: ignored
    host.cancelTimer(12345);  // unknown: ignored
    QElapsedTimer t;
    t.start();
    while (fired.size() < 3 && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Let anything wrongly left pending fire too.
    while (t.elapsed() < 350) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Each once, the cancelled one never; the order of a and c depends on
    // how soon b ran.
    std::string each = fired;
    std::sort(each.begin(), each.end());
    EXPECT_EQ(each, "abc");
    EXPECT_LT(fired.find('b'), fired.find('c'));
    host.cancelTimer(a);  // already fired: ignored
}

// The web player's texts: white glyphs in the upper part of an opaque
// picture of the background colour, as wide as the line.
TEST(ScrenvoHost, DrawsALineOfWhiteTextOnTheBackground)
{
    App();
    ScrenvoHostQt host;
    std::vector<uint32_t> pixels;
    int w = 0;
    int h = 0;
    ASSERT_TRUE(host.drawText("00:01:02/00:03:04", 96, 0xFF000080u, pixels, w, h));
    ASSERT_EQ(pixels.size(), static_cast<size_t>(w) * static_cast<size_t>(h));
    EXPECT_GT(w, 17 * 96 / 4);
    EXPECT_GE(h, 96);
    int white = 0;
    int background = 0;
    int whiteTop = h;
    int whiteBottom = -1;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            const uint32_t p = pixels[static_cast<size_t>(y) * w + x];
            EXPECT_EQ(p >> 24, 0xFFu) << "opaque";
            if (p == 0xFFFFFFFFu) {
                white++;
                whiteTop = std::min(whiteTop, y);
                whiteBottom = std::max(whiteBottom, y);
            }
            background += p == 0xFF000080u ? 1 : 0;
        }
    }
    EXPECT_GT(white, w * h / 50);
    EXPECT_GT(background, w * h / 2);
    // Digits stand on the baseline: their ink is about a size high, not cut.
    EXPECT_GT(whiteTop, 0);
    EXPECT_GT(whiteBottom - whiteTop, 96 / 2);
    EXPECT_LT(whiteBottom, h - 1);
    // Longer text is wider; nothing to draw is refused.
    std::vector<uint32_t> more;
    int w2 = 0;
    int h2 = 0;
    ASSERT_TRUE(host.drawText("00:01:02/00:03:04 and more", 96, 0xFF000080u, more, w2, h2));
    EXPECT_GT(w2, w);
    EXPECT_FALSE(host.drawText("", 96, 0xFF000080u, more, w2, h2));
    EXPECT_FALSE(host.drawText("x", 0, 0xFF000080u, more, w2, h2));
}
