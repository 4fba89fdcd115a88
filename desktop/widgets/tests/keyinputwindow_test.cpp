// The key-input dialog: keys typed into its window are stored into the
// recording buffer by the macro rules (modifier keys as changes of their
// state, a release before any press dropped), the count is shown, keys
// trigger no button; OK marks the end, and closing the window ends with
// Cancel and leaves every macro as it was.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <cstring>
#include <memory>

#include "InputLayer.h"
#include "KeyInputWindow.h"
#include "MyModalDialog.h"
#include "ScrenvoState.h"
#include "qapp_support.h"

using namespace screnvo;

namespace {

// X keycodes of the evdev keyboard the synthetic layer has.
constexpr quint32 kXa = 38, kXShift = 50, kXReturn = 36;

void Type(QWidget* w, quint32 xKeycode, bool down, int qtKey)
{
    QKeyEvent e(down ? QEvent::KeyPress : QEvent::KeyRelease, qtKey, Qt::NoModifier, xKeycode, 0, 0);
    QCoreApplication::sendEvent(w, &e);
}

struct Dialog {
    std::shared_ptr<KeyInputWindow> dlg = std::make_shared<KeyInputWindow>();
    Dialog()
    {
        App();
        zem::input::ReplaceInput(std::make_unique<zem::input::SyntheticInput>());
        initKeyMacro("/nonexistent/macro.dat");
        dlg->doModeless(nullptr);
    }
    ~Dialog()
    {
        g_ModelessDlg.reset();
        zem::input::ReplaceInput(nullptr);
    }
    QDialog* window() { return dlg->m_MyWindow(); }
};

TEST(KeyInputWindow, TypedKeysFillTheBuffer)
{
    Dialog d;
    ASSERT_NE(d.window(), nullptr);
    Type(d.window(), kXa, false, Qt::Key_A);  // released before any press
    EXPECT_EQ(g_Screnvo.KeyMacro[kKeyMacroBuffer].count, 0u);
    const struct {
        quint32 x;
        bool down;
        int key;
    } typed[] = {{kXShift, true, Qt::Key_Shift},  {kXa, true, Qt::Key_A},           {kXa, false, Qt::Key_A},
                 {kXShift, false, Qt::Key_Shift}, {kXReturn, true, Qt::Key_Return}, {kXReturn, false, Qt::Key_Return}};
    for (const auto& t : typed) Type(d.window(), t.x, t.down, t.key);
    const tagKeyMacro& b = g_Screnvo.KeyMacro[kKeyMacroBuffer];
    ASSERT_EQ(b.count, 6u);
    const uint32_t shift = zem::input::kFlagShift;
    const uint32_t want[6][3] = {{56, 1, shift}, {0, 1, shift}, {0, 0, shift}, {56, 0, 0}, {36, 1, 0}, {36, 0, 0}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(b.keycode[i], want[i][0]) << i;
        EXPECT_EQ(b.down[i], want[i][1]) << i;
        EXPECT_EQ(b.flags[i], want[i][2]) << i;
    }
    EXPECT_EQ(d.dlg->m_TextInputNum->text(), QStringLiteral("6"));
    // Return pressed no button: the dialog still runs.
    EXPECT_TRUE(d.window()->isVisible());
    EXPECT_EQ(d.dlg->m_OkEnd, 0);

    d.window()->findChild<QPushButton*>(QStringLiteral("OK"))->click();
    EXPECT_EQ(d.dlg->m_OkEnd, 1);
    EXPECT_EQ(d.dlg->m_ModelessResult.load(), 1);
    // Keys after the end are not stored.
    Type(d.window(), kXa, true, Qt::Key_A);
    EXPECT_EQ(g_Screnvo.KeyMacro[kKeyMacroBuffer].count, 6u);
}

TEST(KeyInputWindow, ClosingLeavesTheMacros)
{
    Dialog d;
    static tagKeyMacro before[kKeyMacroCount];
    memcpy(before, g_Screnvo.KeyMacro, sizeof before);
    Type(d.window(), kXa, true, Qt::Key_A);
    Type(d.window(), kXa, false, Qt::Key_A);
    d.window()->close();
    EXPECT_FALSE(d.window()->isVisible());
    EXPECT_EQ(d.dlg->m_OkEnd, 0);
    EXPECT_EQ(d.dlg->m_ModelessResult.load(), 0);
    EXPECT_EQ(memcmp(before, g_Screnvo.KeyMacro, sizeof before), 0);
}

}  // namespace
